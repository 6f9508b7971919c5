// Real guest pixel shaders through the ps_2_0 to ps_3_0 translator: every
// valid ps 2.0, 2.1 and 3.0 stream of the shared corpus (read in place
// through CORVEL_CORPUS_DIR) is translated under the keys the key build
// makes and under the validation key, finished, read back, printed and
// parsed to the same words and text, then translated to SPIR-V with both
// lavapipe profiles and validated. Invalid and unknown streams end true or
// false.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "lib/stateFFP/tests/sm13Spirv.h"
#include "lib/stateFFP/tests/sm13Translate.h"
#include "lib/svga/tests/sm3CorpusUtil.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiText.h"

namespace {

// Valid streams the translator refuses on purpose, with the rule that
// refuses them. None at present.
struct KnownRefusal {
   const char *file;
   const char *rule;
};
const std::vector<KnownRefusal> kKnownRefusals = {};

bool Listed(const std::string &file)
{
   for (const KnownRefusal &k : kKnownRefusals) {
      if (file == k.file) {
         return true;
      }
   }
   return false;
}

std::vector<uint32_t> Tokens(const std::vector<uint8_t> &bytes)
{
   std::vector<uint32_t> t(bytes.size() / 4);
   if (!t.empty()) {
      std::memcpy(t.data(), bytes.data(), t.size() * 4);
   }
   return t;
}

// The finished program reads back, and prints and parses to the same words
// and the same text.
std::string RoundTrip(const Sm13PSResult &r)
{
   if (!TARGIParse_Validate(r.words.data(), (uint32_t)r.words.size())) {
      return "program fails validation";
   }
   TARGIProgram *again = TARGIText_Parse(r.text.c_str());
   if (again == nullptr) {
      return "printed text does not parse";
   }
   std::vector<uint32_t> words(again, again + TARGIFormat_ProgramLength(again));
   char *text = TARGIDump_ToStringPlain(again);
   std::string second = text != nullptr ? text : "";
   std::free(text);
   TARGIEmit_FreeProgram(again);
   if (words != r.words) {
      return "printed and parsed words differ";
   }
   if (second != r.text) {
      return "second print differs";
   }
   return "";
}

const char *const kProfileNames[] = {"lavapipe", "lavapipe-no64"};
const SpirvProfile kProfiles[] = {SpirvProfile::Lavapipe, SpirvProfile::LavapipeNo64};

enum class KeyKind { KeyBuild, FixedFunctionLinkage, Validation };

// One test per key, so that ctest runs them side by side.
class Sm13CorpusValid : public ::testing::TestWithParam<KeyKind> {};

TEST_P(Sm13CorpusValid, PixelStreamsTranslate)
{
   const KeyKind kind = GetParam();
   std::map<std::string, int> counts;
   std::string failures;
   bool found = SM3Corpus_ForEach(SM3Corpus_Dir(""), "valid", [&](const SM3CorpusEntry &e) {
      if (e.stage != "ps" || (e.version != "2.0" && e.version != "2.1" && e.version != "3.0")) {
         return;
      }
      if (kind == KeyKind::FixedFunctionLinkage && e.version != "3.0") {
         return;  // the ps_2 layout is the same either way
      }
      std::vector<uint32_t> tokens = Tokens(e.bytes);
      Sm13Key key;
      if (kind == KeyKind::Validation) {
         Sm13Keys_ValidationKey(&key);
      } else {
         Sm13Linkage l = kind == KeyKind::KeyBuild ? Sm13Linkage::VertexShader : Sm13Linkage::FixedFunction;
         ASSERT_TRUE(Sm13Keys_MakePS(tokens.data(), (uint32_t)tokens.size(), l, &key)) << e.file;
      }
      counts[e.version]++;
      Sm13PSResult r = Sm13_TranslatePS(tokens, key);
      if (!r.ok) {
         if (!Listed(e.file)) {
            failures += e.file + ": refused\n";
         }
         return;
      }
      if (Listed(e.file)) {
         failures += e.file + ": listed as refused, now translated\n";
      }
      std::string trip = RoundTrip(r);
      if (!trip.empty()) {
         failures += e.file + ": " + trip + "\n";
         return;
      }
      for (size_t p = 0; p < 2; p++) {
         Sm13SpirvResult s = Sm13_ToSpirv(r.words, kProfiles[p]);
         if (!s.scanned || s.words.empty() || !s.problem.empty()) {
            failures += e.file + " (" + kProfileNames[p] + "): " +
                        (!s.scanned ? "scan refused" : s.words.empty() ? "SPIR-V refused" : s.problem) + "\n";
         }
      }
   });
   if (!found) {
      GTEST_SKIP() << "no corpus (set CORVEL_CORPUS_DIR)";
   }
   for (const auto &[version, n] : counts) {
      std::printf("ps %s: %d streams\n", version.c_str(), n);
   }
   EXPECT_GT(counts["3.0"], 0);
   EXPECT_EQ(failures, "");
}

INSTANTIATE_TEST_SUITE_P(Keys, Sm13CorpusValid,
                         ::testing::Values(KeyKind::KeyBuild, KeyKind::FixedFunctionLinkage, KeyKind::Validation),
                         [](const ::testing::TestParamInfo<KeyKind> &i) {
                            return i.param == KeyKind::KeyBuild               ? std::string("KeyBuild")
                                   : i.param == KeyKind::FixedFunctionLinkage ? std::string("FixedFunctionLinkage")
                                                                              : std::string("ValidationKey");
                         });

TEST(Sm13Corpus, OtherPixelStreamsEndTrueOrFalse)
{
   int n = 0;
   bool found = SM3Corpus_ForEach(SM3Corpus_Dir(""), nullptr, [&](const SM3CorpusEntry &e) {
      if (e.stage != "ps" || e.expect == "valid") {
         return;
      }
      std::vector<uint32_t> tokens = Tokens(e.bytes);
      for (Sm13Linkage l : {Sm13Linkage::VertexShader, Sm13Linkage::FixedFunction}) {
         Sm13Key k;
         if (!Sm13Keys_MakePS(tokens.data(), (uint32_t)tokens.size(), l, &k)) {
            Sm13Keys_ValidationKey(&k);
         }
         Sm13PSResult r = Sm13_TranslatePS(tokens, k);
         if (r.ok) {
            EXPECT_TRUE(TARGIParse_Validate(r.words.data(), (uint32_t)r.words.size())) << e.file;
         }
      }
      n++;
   });
   if (!found) {
      GTEST_SKIP() << "no corpus (set CORVEL_CORPUS_DIR)";
   }
   std::printf("%d invalid or unknown pixel streams ended\n", n);
}

}  // namespace
