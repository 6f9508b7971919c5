// Programs over every register path build modules that validate and parse
// under all three device profiles.
#include <gtest/gtest.h>

#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

// Checks translation without running anything: each program text goes through
// SpirvVariant_TranslateText once per profile, and it passes when module words come back with an
// empty problem string. Wrong values computed by a valid module would not show here. The fixture
// adds nothing to TARGIPoolTest, and no state is carried from one translation to the next in this
// test.
class Modules : public TARGIPoolTest {};

TEST_F(Modules, ValidUnderEveryProfile)
{
   // Neighbouring string literals join into one program and a comma ends it, so a dropped comma
   // would merge two programs into one text. The entries differ in the registers they reach: the
   // clip-distance program reads IN[0] without declaring it, and the IMMX program indexes its
   // constant array through TEMP[0].x.
   const char *texts[] = {
      "VERT DCL IN[0].xy, GENERIC[0] DCL OUT[0], POSITION DCL OUT[1].xy, GENERIC[1] DCL TEMP[0..1]\n"
      "0: MOV TEMP[1], IN[0].xyxy 1: MOV OUT[0], TEMP[1] 2: MOV OUT[1].xy, IN[0].yxxx 3: END",
      "FRAG DCL IN[0], POSITION, LINEAR DCL IN[1].x, GENERIC[0], CONSTANT DCL OUT[0], COLOR DCL OUT[1], GENERIC[0] 0: MOV OUT[0], IN[0].wwww 1: MOV OUT[1], IN[1].xxxx 2: END",
      "VERT DCL IN[0], VERTEXID DCL IN[1], INSTANCEID DCL OUT[0], POSITION DCL OUT[1], GENERIC[0] 0: MOV OUT[1].x, IN[0].xxxx 1: MOV OUT[1].y, IN[1].xxxx 2: END",
      "VERT DCL OUT[0], POSITION DCL OUT[1].yw, CLIP_DISTANCE[0] DCL OUT[2].yw, CLIP_DISTANCE[1] 0: MOV OUT[1].yw, IN[0] 1: MOV OUT[2].yw, IN[0] 2: END",
      "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0 PROPERTY GS_MAX_OUTPUT_VERTICES 3 DCL IN[][0], POSITION DCL OUT[0], POSITION 0: MOV OUT[0], IN[0][0] 1: EMIT_STREAM STREAM[0] 2: CUT_STREAM STREAM[0] 3: END",
      "VERT IMM DOUBLE {1.5, 0.25} DCL OUT[0], POSITION DCL OUT[1], GENERIC[0] 0: DMOV_SAT OUT[1], IMM[0] 1: END",
      "VERT IMM FLT32 {1, 2, 3, 4} IMM ARRAY32 { {1, 2, 3, 4} {5, 6, 7, 8} } DCL TEMP[0..0] DCL OUT[0], POSITION 0: MOV TEMP[0], IMM[0] 1: MOV OUT[0], IMMX[TEMP[0].x] 2: END",
      "VERT IMM INT32 {1, 2, 3, 4} DCL TEMP[0..3] DCL OUT[0], POSITION 0: UMUL TEMP[0], TEMP[1], IMM[0], IMM[0] "
      "1: UDIV TEMP[2], TEMP[3], TEMP[0], TEMP[1] 2: IBFE TEMP[0], IMM[0], IMM[0], TEMP[2] 3: BFI TEMP[1], IMM[0], "
      "IMM[0], TEMP[0], TEMP[3] 4: MSAD TEMP[2], TEMP[1], TEMP[0], IMM[0] 5: F32TOF16 TEMP[3], TEMP[2] "
      "6: DADD TEMP[0], TEMP[1], TEMP[2] 7: DTOF TEMP[1].zw, TEMP[0] 8: ITOD TEMP[2], TEMP[1] "
      "9: DEQ TEMP[3].xz, TEMP[2], TEMP[0] 10: MOV OUT[0], TEMP[3] 11: END",
      "COMP PROPERTY THREAD_GROUP_COUNT 4, 1, 1 IMM INT32 {0, 1, 5, 2} DCL TEMP[0..1] "
      "0: MOV TEMP[0], IMM[0].xxxx 1: BGNLOOP 2: USGE TEMP[1], TEMP[0], IMM[0].zzzz 3: BREAKC_NZ TEMP[1].xxxx "
      "4: SWITCH TEMP[0].xxxx 5: CASE IMM[0].wwww 6: CONT 7: DEFAULT 8: BRK 9: ENDSWITCH "
      "10: UADD TEMP[0], TEMP[0], IMM[0].yyyy 11: ENDLOOP 12: CAL :14 13: RET "
      "14: BGNSUB IMM[0].xxxx 15: RET 16: ENDSUB 17: END",
      "FRAG IMM FLT32 {0.5, 0.25, 0, 0} DCL RES[0], TYPED, 2D, FLOAT DCL SAMP[0] DCL OUT[0], GENERIC[0] "
      "0: LOD OUT[0], IMM[0], RES[0].yxzw, SAMP[0] 1: END",
   };
   for (auto *t : texts) {
      for (SpirvProfile pr : {SpirvProfile::Lavapipe, SpirvProfile::LavapipeNo64, SpirvProfile::Shim3D}) {
         // A fresh call for each translation sets just the profile; the key and the layout stay at
         // their defaults. The ten texts under three profiles make 30 translations.
         SpirvCall c; c.profile = pr;
         SpirvTranslation r = SpirvVariant_TranslateText(t, c);
         // EXPECT lets the loop go on after a failure, so one run lists the failing pairs of
         // program and profile.
         EXPECT_FALSE(r.words.empty()) << t << " profile " << (int)pr;
         EXPECT_EQ(r.problem, "") << t;
      }
   }
}

}  // namespace
