// Every built-in through the printer and the text parser and back, word for
// word, and through the reader's checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/targi/targiDump.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/targiText.h"
#include "lib/targi/tests/builtinCatalog.h"
#include "lib/targi/tests/targiDecoded.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

class TARGIShadersRoundTrip : public TARGIPoolTest {};

std::string Print(const uint32_t *words)
{
   // The dump returns a heap string that the caller frees. Null becomes an empty string, because
   // building a std::string from null is undefined.
   char *text = TARGIDump_ToStringPlain(words);
   std::string s = text != nullptr ? text : "";
   std::free(text);
   return s;
}

TEST_F(TARGIShadersRoundTrip, EveryBuiltinPrintsAndParsesBackWordForWord)
{
   for (const BuiltinShader &b : TARGIBuiltins_Catalog()) {
      TARGIProgram *p = b.build();
      ASSERT_NE(p, nullptr) << b.name;
      // The words are copied out before the program is freed, and the later steps work on the
      // copy.
      std::vector<uint32_t> words = TARGIWords(p);
      TARGIEmit_FreeProgram(p);
      EXPECT_EQ(TARGIFormat_ShaderType(words.data()), b.shaderType) << b.name;
      EXPECT_TRUE(TARGIParse_Validate(words.data(), (uint32_t)words.size())) << b.name;
      TARGIScanInfo scan;
      EXPECT_TRUE(TARGIScan_ScanProgram(words.data(), b.shaderType, &scan, nullptr, nullptr)) << b.name;

      std::string text = Print(words.data());
      TARGIProgram *back = TARGIText_Parse(text.c_str());
      // A parse failure ends the whole test, so later catalogue entries go unchecked; the message
      // carries the refused text.
      ASSERT_NE(back, nullptr) << b.name << "\n" << text;
      std::vector<uint32_t> again = TARGIWords(back);
      TARGIEmit_FreeProgram(back);
      // Comparing words rather than text catches whatever the printer leaves out, which two equal
      // printouts would hide.
      EXPECT_EQ(again, words) << b.name << "\n" << text;
      EXPECT_EQ(Print(again.data()), text) << b.name;
   }
}

}  // namespace
