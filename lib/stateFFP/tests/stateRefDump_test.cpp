// The constant-reference dump: the lines for guest registers and
// fixed-function references, in the order and form the diagnosis reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "lib/stateFFP/stateRef.h"
#include "lib/stateFFP/tests/keyBuildScene.h"
#include "lib/targi/tests/targiTestPools.h"
#include "platform/qelbase/dynbuf.h"
#include "public/qelBuild.h"

namespace {

using namespace KeyBuildScene;

// getline drops the newline and reports no extra element after a trailing one, so an empty dump
// gives zero lines and the size checks count printed lines exactly.
std::vector<std::string> Lines(const std::string &text)
{
   std::vector<std::string> out;
   std::stringstream in(text);
   for (std::string l; std::getline(in, l);) {
      out.push_back(l);
   }
   return out;
}

std::string Vec(const float v[4])
{
   char b[160];
   std::snprintf(b, sizeof b, "{%f, %f, %f, %f}", double(v[0]), double(v[1]), double(v[2]), double(v[3]));
   return b;
}

// rfind with position 0 matches at the start of a line, so the prefix "iref" is not found further
// inside another line. The bool adds 0 or 1.
size_t CountPrefix(const std::vector<std::string> &lines, const std::string &prefix)
{
   size_t n = 0;
   for (const std::string &l : lines) {
      n += l.rfind(prefix, 0) == 0;
   }
   return n;
}

// table holds the references of the dumped shader, while vsTable supplies the vertex shader's
// defined constants. Both read the one Scene s, whose constants and transforms are set to
// recognisable values.
class StateRefDumpTest : public TARGIPoolTest {
protected:
   void SetUp() override
   {
      TARGIPoolTest::SetUp();
      StateRef_Init(&table);
      StateRef_Init(&vsTable);
      // Distinct matrices so the WVP row is not an identity row.
      for (uint32_t i = 0; i < 16; i++) {
         // Elements repeat with period 5 and gain 1 on the diagonal: row 0 is {1, 0.5, 1, 1.5} and
         // row 1 is {2, 1, 0.5, 1}.
         s.L.transforms[SVGA3D_TRANSFORM_WORLD][i] = float(i % 5) * 0.5f + (i % 5 == 0 ? 1.0f : 0.0f);
         s.L.transforms[SVGA3D_TRANSFORM_VIEW][i] = i % 4 == i / 4 ? 2.0f : 0.25f;
      }
      for (uint32_t r = 0; r < 256; r++) {
         for (uint32_t c = 0; c < 4; c++) {
            // The value names its register and component, e.g. register 6 component 2 is 6.5.
            // Quarters are exact in binary, so the printed text is exact too. Pixel constants are
            // negative, which shows a mix-up of the two blocks.
            s.L.vsConsts.f[r][c] = float(r) + 0.25f * float(c);
            s.L.psConsts.f[r][c] = -float(r);
         }
      }
   }
   void TearDown() override
   {
      // Definitions added by a test belong to the tables and are released before the base fixture
      // goes down, the reverse of SetUp.
      StateRef_FreeDefConstants(&table);
      StateRef_FreeDefConstants(&vsTable);
      TARGIPoolTest::TearDown();
   }
   std::string Dump(uint32_t stage)
   {
      const StateRefDumpSource guest = {&s.L, &vsTable};
      char *text = StateRef_Dump(stage, &table, &guest, &s.L, &s.key);
      // The dump returns a malloc'ed string owned by the caller, so it is copied before it is
      // freed.
      std::string t = text;
      std::free(text);
      return t;
   }
   Scene s;
   StateRefTable table;
   StateRefTable vsTable;
};

TEST_F(StateRefDumpTest, OneMatrixRowGivesOneReferenceLine)
{
   StateRef_Add(&table, {STATEREF_MATRIX, MATRIX_WVP, 2});
   const std::vector<std::string> lines = Lines(Dump(0));
   // Outside debug builds the vertex stage prints all 256 float registers. Debug builds print the
   // ones the table uses, here none, so the matrix line stands alone.
   const size_t floats = QEL_BUILD_DEBUG ? 0 : 256;
   ASSERT_EQ(lines.size(), floats + 1);
   // The expected row comes from a cache of its own, so it is computed from the present
   // transforms.
   StateRefMatrixCache cache;
   StateRef_InitMatrixCache(&cache);
   float row[4] = {};
   StateRef_MatrixValue(MATRIX_WVP, 2, &s.L, &cache, row);
   EXPECT_EQ(lines.back(), "sref[0] (MATRIX_WVP[2]) = " + Vec(row));
   // Guards against a row of zeros, which would match without proving much.
   EXPECT_NE(row[0], 0.0f);
   if (!QEL_BUILD_DEBUG) {
      EXPECT_EQ(lines[0], "ref[0] (VSCONST.FLOAT[0]) = {0.000000, 0.250000, 0.500000, 0.750000}");
      EXPECT_EQ(lines[255], "ref[255] (VSCONST.FLOAT[255]) = {255.000000, 255.250000, 255.500000, 255.750000}");
   }
   EXPECT_EQ(CountPrefix(lines, "iref"), 0u);
   EXPECT_EQ(CountPrefix(lines, "bref"), 0u);
}

TEST_F(StateRefDumpTest, LabelsAndValuesOfReferences)
{
   s.L.clipPlanes[3][0] = 1.5f;
   s.L.clipPlanes[3][3] = -2.0f;
   s.TS(1, SVGA3D_TS_BUMPENVLSCALE, FloatBits(0.5f)).TS(1, SVGA3D_TS_BUMPENVLOFFSET, FloatBits(0.125f));
   StateRef_Add(&table, {STATEREF_DERIVED, DERIVED_UCP_3, 0});
   StateRef_Add(&table, {STATEREF_COMBINER, COMBINER_BUMPENVL, 1});
   // Texture transform 7 keeps the scene's default, so row 1 prints as an identity row. The label
   // joins the texture number to the name and puts the row in brackets.
   StateRef_Add(&table, {STATEREF_MATRIX, MATRIX_TEXTURE0 + 7, 1});
   const std::vector<std::string> lines = Lines(Dump(2));
   ASSERT_EQ(lines.size(), 3u) << "stage 2 prints no guest lines";
   EXPECT_EQ(lines[0], "sref[0] (DERIVED_UCP_3) = {1.500000, 0.000000, 0.000000, -2.000000}");
   EXPECT_EQ(lines[1], "sref[1] (COMBINER_BUMPENVL[1]) = {0.500000, 0.125000, 0.000000, 0.000000}");
   EXPECT_EQ(lines[2], "sref[2] (MATRIX_TEXTURE7[1]) = {0.000000, 1.000000, 0.000000, 0.000000}");
}

TEST_F(StateRefDumpTest, GuestRegisters)
{
   StateRef_UseFloatConst(&table, {STATEREF_PSCONST, STATEREF_CONST_FLOAT, 7});
   StateRef_UseIntConst(&table, {STATEREF_PSCONST, STATEREF_CONST_INT, 1});
   StateRef_UseBoolConst(&table, {STATEREF_PSCONST, STATEREF_CONST_BOOL, 2});
   s.L.psConsts.i[1][0] = -3;
   s.L.psConsts.i[1][3] = 9;
   s.L.psConsts.b[1] = 1;
   const std::vector<std::string> lines = Lines(Dump(1));
   // Integer and boolean registers print from 0 up to the highest one used: using i1 gives two
   // lines and using b2 gives three, in every build.
   ASSERT_EQ(lines.size(), (QEL_BUILD_DEBUG ? 1u : 256u) + 2u + 3u);
   // A debug build prints register 7 as its sole float line, at index 0. Otherwise the line index
   // equals the register number.
   const size_t f = QEL_BUILD_DEBUG ? 0 : 7;
   EXPECT_EQ(lines[f], "ref[7] (PSCONST.FLOAT[7]) = {-7.000000, -7.000000, -7.000000, -7.000000}");
   // The two iref and three bref lines close the text, so counting back from the end works in both
   // builds.
   const size_t i = lines.size() - 5;
   EXPECT_EQ(lines[i], "iref[0] (PSCONST.INT[0]) = {0, 0, 0, 0}");
   EXPECT_EQ(lines[i + 1], "iref[1] (PSCONST.INT[1]) = {-3, 0, 0, 9}");
   EXPECT_EQ(lines[i + 2], "bref[0] (PSCONST.BOOL[0]) = false");
   EXPECT_EQ(lines[i + 3], "bref[1] (PSCONST.BOOL[1]) = true");
   EXPECT_EQ(lines[i + 4], "bref[2] (PSCONST.BOOL[2]) = false");
   // The geometry stage reads no guest register block.
   EXPECT_EQ(Lines(Dump(2)).size(), 0u);
}

TEST_F(StateRefDumpTest, DefinedRegistersShowTheDefinitionInTheVertexStage)
{
   // Both registers are marked as used so that debug builds print them as well.
   StateRef_UseFloatConst(&table, {STATEREF_VSCONST, STATEREF_CONST_FLOAT, 5});
   StateRef_UseFloatConst(&table, {STATEREF_VSCONST, STATEREF_CONST_FLOAT, 6});
   const uint32_t first[4] = {FloatBits(9.0f), FloatBits(9.0f), FloatBits(9.0f), FloatBits(9.0f)};
   const uint32_t last[4] = {FloatBits(1.0f), FloatBits(2.0f), FloatBits(3.0f), FloatBits(4.0f)};
   // Register 5 is defined twice and the later definition wins. Register 6 has none, so it shows
   // the context's 6 + 0.25 per component.
   StateRef_AddDefConstant(&vsTable, 5, first);
   StateRef_AddDefConstant(&vsTable, 5, last);
   const std::string text = Dump(0);
   EXPECT_NE(text.find("ref[5] (VSCONST.FLOAT[5]) = {1.000000, 2.000000, 3.000000, 4.000000}\n"), std::string::npos);
   EXPECT_NE(text.find("ref[6] (VSCONST.FLOAT[6]) = {6.000000, 6.250000, 6.500000, 6.750000}\n"), std::string::npos);
   // The pixel stage reads its own block, without the vertex definitions.
   StateRef_UseFloatConst(&table, {STATEREF_PSCONST, STATEREF_CONST_FLOAT, 5});
   EXPECT_NE(Dump(1).find("ref[5] (PSCONST.FLOAT[5]) = {-5.000000, -5.000000, -5.000000, -5.000000}\n"),
             std::string::npos);
}

TEST_F(StateRefDumpTest, TheContextsMatrixCacheIsUntouched)
{
   StateRef_Add(&table, {STATEREF_MATRIX, MATRIX_WV, 0});
   StateRefMatrixCache cache;
   StateRef_InitMatrixCache(&cache);
   float before[1][4] = {};
   // This first call fills the cache with the WV product that must survive the dump.
   StateRef_ComputeValues(&table, &s.L, &s.key, &cache, before);
   const StateRefMatrixCache kept = cache;
   // The world matrix changes without the cache being told: the dump
   // computes afresh, the context's cache keeps its (stale) product.
   s.L.transforms[SVGA3D_TRANSFORM_WORLD][0] = 10.0f;
   const std::string text = Dump(2);
   // Comparing all bytes covers the cached products as well as the dirty mask.
   EXPECT_EQ(0, std::memcmp(&kept, &cache, sizeof cache));
   float after[1][4] = {};
   StateRef_ComputeValues(&table, &s.L, &s.key, &cache, after);
   EXPECT_EQ(0, std::memcmp(before, after, sizeof before));
   // The old row must be absent from the text, which proves that the dump did not read the stale
   // product.
   EXPECT_EQ(text.find("sref[0] (MATRIX_WV[0]) = " + Vec(before[0])), std::string::npos) << text;
}

TEST(StateRefDumpPrintf, APieceIsCutAt255Characters)
{
   DynBuf b;
   DynBuf_Init(&b);
   // The limit applies to one call: 400 characters shrink to 255, yet the next piece is still
   // appended whole.
   const std::string longText(400, 'x');
   StateRef_DumpPrintf(&b, "%s", longText.c_str());
   StateRef_DumpPrintf(&b, "[%u]", 42u);
   char *text = DynBuf_DetachString(&b);
   EXPECT_EQ(std::string(text), std::string(255, 'x') + "[42]");
   std::free(text);
}

} // namespace
