// With a `Panic` that throws (as in the fuzz targets), the parser releases its
// context and its array rows on the way out.
#include <gtest/gtest.h>

#include <string>

#include "lib/targi/fuzz/targiFuzzPanic.h"
#include "lib/targi/targiText.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

class TARGITextStop : public TARGIPoolTest {};

TEST_F(TARGITextStop, AThrownStopLeavesNoBlock)
{
   std::string rows = "VERT DCL TEMP[0..3] IMM ARRAY32 {";
   for (int i = 0; i < 1025; i++) {
      rows += " {1, 2, 3, 4}";  // 4100 words: the emitter stops with its rows still held
   }
   rows += " }";
   const std::string texts[] = {
      "FRAG DCL TEMP[0] PROPERTY FS_KIND 3",
      rows,
      "COMP DCL UAV[0]",
      "VERT DCL IN[40], POSITION",
   };
   for (const std::string &t : texts) {
      std::string message;
      try {
         TARGIText_Parse(t.c_str());
      } catch (const TARGIFuzzStop &s) {
         message = s.message;
      }
      EXPECT_FALSE(message.empty()) << t;
   }
}

}  // namespace
