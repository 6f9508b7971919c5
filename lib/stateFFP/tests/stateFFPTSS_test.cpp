// The generated texture-stage pixel program: the stage analysis, the
// program's shape for a table of keys, and its colour on the CPU evaluator
// against the texture-stage equations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/stateFFP/stateFFPTransFogSpecular.h"
#include "lib/stateFFP/tests/targiEval.h"
#include "lib/stateFFP/tests/tssTestSupport.h"
#include "lib/targi/targiOpcodes.h"

namespace {

using namespace TSSTestSupport;

// Builds fixed-function stage keys, generates a pixel program from each, and compares its
// structure or computed colour with what the key calls for. In the colour tests a key goes through
// GeneratePS, Run executes the words on the CPU evaluator with inputs and constants from the
// fixture's scene, and ExpectColor compares the result with scene.Expected or a hand-worked value.
// Since Run and Expected read the same scene, a test that alters it must do so before both calls.
// The analysis tests call StateFFP_TSSAnalyzeStages directly, and others inspect only the decoded
// instructions and declarations.
class TSSTest : public TARGIPoolTest {
protected:
   // Runs the program; the colour written to COLOR 0.
   TARGIEvalVec Run(const PsProgram &p, bool *discarded = nullptr)
   {
      // Kept in a member because the evaluator inputs hold only a pointer into this storage, which
      // has to stay valid while the program runs. Each call overwrites it with the constants this
      // program refers to.
      values = scene.Values(p.refs);
      TARGIEvalInputs in;
      const int32_t d = p.In(TARGI_SEM_COLOR, 0), s = p.In(TARGI_SEM_COLOR, 1);
      auto set = [&](int32_t reg, const Vec4 &v) {
         // A negative register means the program has no such input, as the linkage test shows with
         // -1. Skipping it keeps the write from indexing in front of the array.
         if (reg >= 0) {
            for (int c = 0; c < 4; c++) {
               in.in[reg][c] = float(v[c]);
            }
         }
      };
      set(d, scene.diffuse);
      set(s, scene.specular);
      for (uint32_t i = 0; i < 8; i++) {
         set(p.In(TARGI_SEM_GENERIC, i), scene.coords[i]);
      }
      // The cast views each std::array of four floats as one float[4] row, so values has to stay a
      // vector of four-float elements.
      in.constScratch = reinterpret_cast<const float(*)[4]>(values.data());
      in.numConstScratch = p.refs.numRefs;
      // The callback uses the resource index and the first two coordinates, and ignores the
      // sampler index. Any projective divide or bump offset must therefore already be done by the
      // program's own instructions before it samples.
      in.sample = [](uint32_t resource, uint32_t, const TARGIEvalVec &c) {
         const Vec4 t = SampleAt(resource, c[0], c[1]);
         return TARGIEvalVec{float(t[0]), float(t[1]), float(t[2]), float(t[3])};
      };
      const TARGIEvalResult r = TARGIEval_RunWords(p.words.data(), uint32_t(p.words.size()), in);
      EXPECT_TRUE(r.ok) << r.error;
      if (discarded) {
         *discarded = r.discarded;
      }
      // The output register is looked up by its COLOR 0 semantic, not assumed to be register 0. If
      // no declaration matches, the test fails here and a default vector is returned, so OutFloat
      // is never called with -1 turned into a huge index.
      int32_t out = -1;
      const DecodedProgram dp = p.Decoded();
      for (const DecodedDcl *dcl : dp.DclsOf(TARGI_FILE_OUT)) {
         if (dcl->hasSemantic && dcl->semantic == TARGI_SEM_COLOR && dcl->semanticIndex == 0) {
            out = int32_t(dcl->first);
         }
      }
      EXPECT_GE(out, 0);
      return out >= 0 ? r.OutFloat(uint32_t(out)) : TARGIEvalVec{};
   }
   // The evaluator works in float while the reference is in double, hence a tolerance instead of
   // equality. The checks are non-fatal, so one failure still reports the remaining components.
   void ExpectColor(const TARGIEvalVec &got, const Vec4 &want, const std::string &what, double tol = 1e-5)
   {
      for (int c = 0; c < 4; c++) {
         EXPECT_NEAR(got[c], want[c], tol) << what << " component " << c;
      }
   }
   // Source of inputs, constants and expected colours. GoogleTest builds a new fixture for each
   // test, so changes to it last until the end of one test but do carry over between loop passes
   // inside it.
   PsScene scene;
   std::vector<std::array<float, 4>> values;
};

// ---- stage analysis ----

TEST_F(TSSTest, StageAnalysis)
{
   struct Row {
      const char *name;
      PsKey key;
      // Bit i stands for the texture of stage i, so reading the textures of stages 0 and 1 gives 1
      // | 2 = 3.
      uint8_t mask;
      // Number of active stages, counted from stage 0 up to the first inactive one.
      uint32_t count;
   };
   std::vector<Row> rows;
   rows.push_back({"stage 0 disabled", PsKey{}.Stage(0, STATEFFP_TC_DISABLE, 0, 0, 0, 0, 0, 0, 0), 0, 0});
   rows.push_back({"modulate of a missing texture",
                   PsKey{}.Stage(0, STATEFFP_TC_MODULATE, 0, TEX, DIF, STATEFFP_TC_SELECTARG1, 0, DIF, 0), 0, 0});
   rows.push_back({"modulate of a missing texture as argument 2",
                   PsKey{}.Stage(0, STATEFFP_TC_MODULATE, 0, DIF, TEX, STATEFFP_TC_SELECTARG1, 0, DIF, 0), 0, 0});
   // TEX is argument 2 here, which SELECTARG1 does not read, so the missing texture does not end
   // the cascade: one active stage and an empty texture mask. The next row selects argument 2
   // instead and drops to zero stages.
   rows.push_back({"select diffuse without a texture",
                   PsKey{}.Stage(0, STATEFFP_TC_SELECTARG1, 0, DIF, TEX, STATEFFP_TC_SELECTARG1, 0, DIF, 0), 0, 1});
   rows.push_back({"select argument 2 of a missing texture",
                   PsKey{}.Stage(0, STATEFFP_TC_SELECTARG2, 0, DIF, TEX, STATEFFP_TC_SELECTARG1, 0, DIF, 0), 0, 0});
   rows.push_back({"texture read through the alpha operation",
                   PsKey{}.Tex(0).Stage(0, STATEFFP_TC_SELECTARG1, 0, DIF, 0, STATEFFP_TC_SELECTARG1, 0, TEX, 0), 1,
                   1});
   // Stage 1 names only CURRENT, yet its texture bit is expected: PREMODULATE in stage 0 makes the
   // following stage read its texture. A mask built from the named arguments alone would give 1
   // instead of 3.
   rows.push_back({"after premodulate",
                   PsKey{}
                      .Tex(0)
                      .Tex(1)
                      .Stage(0, STATEFFP_TC_PREMODULATE, 0, TEX, 0, STATEFFP_TC_SELECTARG1, 0, DIF, 0)
                      .Stage(1, STATEFFP_TC_SELECTARG1, 0, CUR, 0, STATEFFP_TC_SELECTARG1, 0, CUR, 0),
                   3, 2});
   PsKey eight;
   for (uint32_t i = 0; i < 8; i++) {
      eight.Tex(i).Stage(i, STATEFFP_TC_MODULATE, 0, TEX, CUR, STATEFFP_TC_SELECTARG1, 0, CUR, 0);
   }
   rows.push_back({"eight stages", eight, 0xFF, 8});
   for (const Row &row : rows) {
      // Starts at a value that no row expects, so an analysis that leaves the count unwritten
      // fails even in the rows that expect 0.
      uint32_t count = 99;
      EXPECT_EQ(StateFFP_TSSAnalyzeStages(&row.key.key.ps, &count), row.mask) << row.name;
      EXPECT_EQ(count, row.count) << row.name;
   }
}

// ---- sequences ----

TEST_F(TSSTest, DisabledStageZeroCopiesDiffuse)
{
   PsKey k;
   k.Stage(0, STATEFFP_TC_DISABLE, 0, 0, 0, 0, 0, 0, 0);
   PsProgram p;
   GeneratePS(&p, k.key);
   ASSERT_TRUE(p.ok);
   const DecodedProgram d = p.Decoded();
   // The exact length matters: one move loads the diffuse input, one writes the output, then END.
   // Any leftover stage arithmetic would raise the count. The check is fatal because the lines
   // below index these three instructions.
   ASSERT_EQ(d.instrs.size(), 3u);
   EXPECT_EQ(d.instrs[0].opcode, uint32_t(TARGI_OP_MOV));
   EXPECT_EQ(d.instrs[0].src[0].file, uint32_t(TARGI_FILE_IN));
   EXPECT_EQ(d.instrs[0].src[0].index, p.In(TARGI_SEM_COLOR, 0));
   EXPECT_EQ(d.instrs[1].opcode, uint32_t(TARGI_OP_MOV));
   EXPECT_EQ(d.instrs[1].dst[0].file, uint32_t(TARGI_FILE_OUT));
   EXPECT_EQ(d.instrs[2].opcode, uint32_t(TARGI_OP_END));
   ExpectColor(Run(p), scene.diffuse, "disabled");
}

TEST_F(TSSTest, Interpolation)
{
   for (bool flat : {false, true}) {
      PsKey k;
      // The key reads the texture, diffuse and specular, so both colour inputs and a texture
      // coordinate are in use. Flat shading must change the colours alone; coordinates stay
      // perspective-interpolated in both passes.
      k.Tex(0).Stage(0, STATEFFP_TC_MODULATE, 0, TEX, DIF, STATEFFP_TC_ADD, 0, SPE, DIF);
      if (flat) {
         k.PSState(STATEFFPKEY_PSS_FLAT);
      }
      PsProgram p;
      GeneratePS(&p, k.key);
      ASSERT_TRUE(p.ok);
      const DecodedProgram dp = p.Decoded();
      for (const DecodedDcl *dcl : dp.DclsOf(TARGI_FILE_IN)) {
         const uint32_t want = dcl->semantic == TARGI_SEM_COLOR
                                  ? (flat ? TARGI_INTERP_CONSTANT : TARGI_INTERP_PERSPECTIVE_CENTROID)
                                  : TARGI_INTERP_PERSPECTIVE;
         EXPECT_EQ(dcl->interpolation, want) << "flat " << flat << " semantic " << dcl->semantic;
      }
   }
}

TEST_F(TSSTest, OnlyNamedArgumentsAreEvaluated)
{
   struct Row {
      uint32_t op, arg1, arg2;
      bool ok;
   };
   // An argument value that cannot be resolved makes generation fail only if the operation reads
   // it. With SELECTARG1 a 7 in argument 2 is harmless, while MODULATE reads both arguments and
   // fails on the same 7. Value 0 is rejected in the same way once it is read.
   const Row rows[] = {
      {STATEFFP_TC_SELECTARG1, DIF, 7, true},  {STATEFFP_TC_MODULATE, DIF, 7, false},
      {STATEFFP_TC_MODULATE, DIF, 15, false},  {STATEFFP_TC_MODULATE, 0, DIF, false},
      {STATEFFP_TC_SELECTARG2, 9, DIF, true},  {STATEFFP_TC_SELECTARG1, 0, DIF, false},
   };
   for (const Row &row : rows) {
      PsKey k;
      k.Stage(0, row.op, 0, row.arg1, row.arg2, STATEFFP_TC_SELECTARG1, 0, DIF, 0);
      PsProgram p;
      GeneratePS(&p, k.key);
      EXPECT_EQ(p.ok, row.ok) << row.op << " " << row.arg1 << " " << row.arg2;
   }
   // The alpha set is resolved for alpha operations the same way.
   PsKey k;
   // The colour half is valid, so the failure can come only from the 12 that the alpha ADD reads
   // as its second argument.
   k.Stage(0, STATEFFP_TC_SELECTARG1, 0, DIF, 0, STATEFFP_TC_ADD, 0, DIF, 12);
   PsProgram p;
   GeneratePS(&p, k.key);
   EXPECT_FALSE(p.ok);
}

TEST_F(TSSTest, DotProductCoversAlpha)
{
   PsKey k;
   // The alpha operation is set to ADD so that it would be visible if emitted: the program would
   // then hold three ADDs instead of the two that bias the arguments. The dot product replaces it
   // by writing all four components itself.
   k.Tex(0).Stage(0, STATEFFP_TC_DOTPRODUCT3, 0, TEX, DIF, STATEFFP_TC_ADD, 0, TEX, DIF);
   PsProgram p;
   GeneratePS(&p, k.key);
   ASSERT_TRUE(p.ok);
   const DecodedProgram d = p.Decoded();
   EXPECT_EQ(d.Count(TARGI_OP_DP3), 1u);
   // Two biases; no ADD of the alpha operation beyond them.
   EXPECT_EQ(d.Count(TARGI_OP_ADD), 2u);
   for (const DecodedInstr &i : d.instrs) {
      if (i.opcode == TARGI_OP_DP3) {
         EXPECT_EQ(i.dst[0].mask, uint32_t(TARGI_MASK_XYZW));
         EXPECT_FALSE(i.saturate);
      }
   }
   ExpectColor(Run(p), scene.Expected(k, 1), "dot product");
}

TEST_F(TSSTest, JunkAfterTheFirstInactiveStageChangesNothing)
{
   PsKey a;
   a.Tex(0).Stage(0, STATEFFP_TC_MODULATE, 0, TEX, DIF, STATEFFP_TC_SELECTARG1, 0, TEX, 0);
   a.Stage(1, STATEFFP_TC_DISABLE, 0, 0, 0, 0, 0, 0, 0);
   PsKey b = a;
   for (uint32_t i = 2; i < 8; i++) {
      // Fills stages 2 to 7 with a different bit pattern each. Stage 1 is disabled and ends the
      // cascade, so these bits must not influence the result, and the two programs have to match
      // word for word, not just in colour.
      StateFFPKey_Store64(b.key.ps.stages[i], 0x0123456789ABCDEFull * (i + 1));
      b.Tex(i, i % 5);
   }
   PsProgram pa, pb;
   GeneratePS(&pa, a.key);
   GeneratePS(&pb, b.key);
   ASSERT_TRUE(pa.ok);
   ASSERT_TRUE(pb.ok);
   EXPECT_EQ(pa.words, pb.words);
}

// ---- numbers ----

TEST_F(TSSTest, EveryCombinerAsColourAndAlphaOperation)
{
   // Products past 1: the texel's alpha 0.75 with the diffuse alpha 0.75
   // (MODULATE2X as alpha operation saturates after scaling), the texel's
   // blue 0.44 with the diffuse blue 0.9 under MODULATE4X.
   for (uint32_t op = 0; op < 32; op++) {
      for (bool asAlpha : {false, true}) {
         if (!asAlpha && op == STATEFFP_TC_DISABLE) {
            continue;  // the stage would be inactive
         }
         PsKey k;
         k.Tex(0);
         if (asAlpha) {
            // The colour half selects specular, which needs no texture and keeps the stage active
            // whatever the alpha operation is. That is why DISABLE can be tested as an alpha
            // operation but is skipped as a colour one.
            k.Stage(0, STATEFFP_TC_SELECTARG1, 0, SPE, 0, op, CON, TEX, DIF);
         } else {
            k.Stage(0, op, CON, TEX, DIF, STATEFFP_TC_SELECTARG1, 0, DIF, 0);
         }
         PsProgram p;
         GeneratePS(&p, k.key);
         ASSERT_TRUE(p.ok) << op;
         const std::string what = std::string(asAlpha ? "alpha" : "colour") + " op " + std::to_string(op);
         ExpectColor(Run(p), scene.Expected(k, 1), what);
      }
   }
}

TEST_F(TSSTest, ArgumentSourcesAndModifiers)
{
   // Starts at 1 because a source of 0 fails to generate when it is read. Each source is run
   // plain, with either modifier and with both, through the colour and alpha halves alike.
   for (uint32_t src = 1; src <= 6; src++) {
      for (uint32_t mods : {0u, uint32_t(REP), uint32_t(INV), uint32_t(REP | INV)}) {
         PsKey k;
         k.Tex(0).Stage(0, STATEFFP_TC_SELECTARG1, 0, src | mods, 0, STATEFFP_TC_SELECTARG1, 0, src | mods, 0);
         PsProgram p;
         GeneratePS(&p, k.key);
         ASSERT_TRUE(p.ok);
         const std::string what = "source " + std::to_string(src) + " modifiers " + std::to_string(mods);
         ExpectColor(Run(p), scene.Expected(k, 1), what);
      }
   }
   // TEXTURE with both bits is one minus the texel's alpha everywhere.
   PsKey k;
   k.Tex(0).Stage(0, STATEFFP_TC_SELECTARG1, 0, TEX | REP | INV, 0, STATEFFP_TC_SELECTARG1, 0, TEX | REP | INV, 0);
   PsProgram p;
   GeneratePS(&p, k.key);
   // The expected value is computed directly from the texel instead of through scene.Expected,
   // which pins the order of the modifiers: alpha is replicated first and then complemented. An
   // alpha of 0.75 would give 0.25 in all four components.
   const double a = 1.0 - SampleAt(0, scene.coords[0][0], scene.coords[0][1])[3];
   ExpectColor(Run(p), Vec4{a, a, a, a}, "1 - texture alpha");
   // PREVIOUS at stage 0 is the diffuse colour.
   PsKey c;
   c.Stage(0, STATEFFP_TC_SELECTARG1, 0, CUR, 0, STATEFFP_TC_SELECTARG1, 0, CUR, 0);
   PsProgram pc;
   GeneratePS(&pc, c.key);
   ExpectColor(Run(pc), scene.diffuse, "previous at stage 0");
}

TEST_F(TSSTest, Cascades)
{
   const double rot = 0.5;
   struct Row {
      const char *name;
      PsKey key;
      // Expected number of active stages, also passed to scene.Expected as the number of stages to
      // evaluate.
      uint32_t count;
      bool rotate;
   };
   std::vector<Row> rows;
   rows.push_back({"modulate then add the texture factor",
                   PsKey{}
                      .Tex(0)
                      .Stage(0, STATEFFP_TC_MODULATE, 0, TEX, DIF, STATEFFP_TC_MODULATE, 0, TEX, DIF)
                      .Stage(1, STATEFFP_TC_ADD, 0, CUR, TF, STATEFFP_TC_ADD, 0, CUR, TF),
                   2, false});
   rows.push_back({"alpha disable keeps the alpha of CURRENT",
                   PsKey{}
                      .Tex(0)
                      .Tex(1)
                      .Stage(0, STATEFFP_TC_SELECTARG1, 0, TEX, 0, STATEFFP_TC_SELECTARG1, 0, TEX, 0)
                      .Stage(1, STATEFFP_TC_MODULATE, 0, CUR, TEX, STATEFFP_TC_DISABLE, 0, 0, 0),
                   2, false});
   rows.push_back({"premodulate chain",
                   PsKey{}
                      .Tex(0)
                      .Tex(1)
                      .Tex(2)
                      .Stage(0, STATEFFP_TC_PREMODULATE, 0, DIF, 0, STATEFFP_TC_PREMODULATE, 0, DIF, 0)
                      .Stage(1, STATEFFP_TC_PREMODULATE, 0, CUR, 0, STATEFFP_TC_BLENDCURRENTALPHA, 0, TF, CUR)
                      .Stage(2, STATEFFP_TC_ADD, 0, CUR, DIF, STATEFFP_TC_SELECTARG1, 0, CUR, 0),
                   3, false});
   rows.push_back({"bump offset, identity",
                   PsKey{}
                      .Tex(0)
                      .Tex(1)
                      .Stage(0, STATEFFP_TC_DSDT, 0, TEX, 0, STATEFFP_TC_SELECTARG1, 0, DIF, 0)
                      .Stage(1, STATEFFP_TC_MODULATE, 0, TEX, CUR, STATEFFP_TC_SELECTARG1, 0, TEX, 0),
                   2, false});
   rows.push_back({"bump offset, rotation, projected",
                   PsKey{}
                      .Tex(0)
                      .Tex(1)
                      .Projected(1)
                      .Stage(0, STATEFFP_TC_DSDT, 0, TEX, 0, STATEFFP_TC_SELECTARG1, 0, DIF, 0)
                      .Stage(1, STATEFFP_TC_SELECTARG1, 0, TEX, 0, STATEFFP_TC_SELECTARG1, 0, TEX, 0),
                   2, true});
   rows.push_back({"two bump stages, luminance",
                   PsKey{}
                      .Tex(0)
                      .Tex(1)
                      .Tex(2)
                      .Stage(0, STATEFFP_TC_DSDT, 0, TEX, 0, STATEFFP_TC_SELECTARG1, 0, DIF, 0)
                      .Stage(1, STATEFFP_TC_BUMPENVMAPLUMINANCE, 0, TEX, 0, STATEFFP_TC_SELECTARG1, 0, TEX, 0)
                      .Stage(2, STATEFFP_TC_MODULATE, 0, TEX, CUR, STATEFFP_TC_SELECTARG1, 0, TEX, 0),
                   3, true});
   rows.push_back({"bump luminance, alpha disabled",
                   PsKey{}
                      .Tex(0)
                      .Tex(1)
                      .Stage(0, STATEFFP_TC_BUMPENVMAPLUMINANCE, 0, TEX, 0, STATEFFP_TC_DSDT, 0, TEX, 0)
                      .Stage(1, STATEFFP_TC_SELECTARG1, 0, TEX, 0, STATEFFP_TC_DISABLE, 0, 0, 0),
                   2, false});
   PsKey eight;
   for (uint32_t i = 0; i < 8; i++) {
      const uint32_t op = i % 2 ? STATEFFP_TC_ADDSIGNED : STATEFFP_TC_MODULATE2X;
      eight.Tex(i).Stage(i, op, 0, TEX, CUR, STATEFFP_TC_BLENDCURRENTALPHA, 0, TEX, CUR);
   }
   rows.push_back({"eight stages", eight, 8, false});
   for (Row &row : rows) {
      // The copy is put back at the end of the pass, so a rotated matrix or changed coordinate
      // does not reach the rows that follow.
      PsScene saved = scene;
      if (row.rotate) {
         for (Vec4 &m : scene.bumpMat) {
            // An angle of 0.5 gives about 0.878, 0.479, -0.479, 0.878. The unequal off-diagonal
            // terms make a transposed matrix produce a different offset, which the identity rows
            // cannot show.
            m = {std::cos(rot), std::sin(rot), -std::sin(rot), std::cos(rot)};
         }
         scene.coords[1][3] = 2.0;  // projected: divided before the offset
      }
      PsProgram p;
      GeneratePS(&p, row.key.key);
      ASSERT_TRUE(p.ok) << row.name;
      uint32_t count = 0;
      StateFFP_TSSAnalyzeStages(&row.key.key.ps, &count);
      EXPECT_EQ(count, row.count) << row.name;
      ExpectColor(Run(p), scene.Expected(row.key, row.count), row.name);
      scene = saved;
   }
}

TEST_F(TSSTest, LinkageSlots)
{
   // Slot 255 reads (0, 0, 0, 1) for a colour and samples at (0, 0, 0, 1).
   PsKey k;
   // With linkage the input registers come from the key's table: the two inputs land in registers
   // 1 and 3 instead of being packed from 0. GeneratePS has to be told as well, through its last
   // argument.
   k.Linkage().Tex(0).Stage(0, STATEFFP_TC_ADD, 0, TEX, DIF, STATEFFP_TC_ADD, 0, TEX, DIF);
   PsProgram p;
   GeneratePS(&p, k.key, true);
   ASSERT_TRUE(p.ok);
   EXPECT_EQ(p.In(TARGI_SEM_COLOR, 0), 1);
   EXPECT_EQ(p.In(TARGI_SEM_GENERIC, 0), 3);
   ExpectColor(Run(p), scene.Expected(k, 1), "linked");
   // Entry 0 serves COLOR 0 and entry 2 serves GENERIC 0. With 255 in both, neither input is
   // declared, so In returns -1 and Run supplies nothing for them.
   k.key.ps.ps2Linkage[0] = 255;
   k.key.ps.ps2Linkage[2] = 255;
   PsProgram q;
   GeneratePS(&q, k.key, true);
   ASSERT_TRUE(q.ok);
   EXPECT_EQ(q.In(TARGI_SEM_COLOR, 0), -1);
   EXPECT_EQ(q.In(TARGI_SEM_GENERIC, 0), -1);
   const Vec4 t = SampleAt(0, 0, 0);
   // Adding the default colour (0, 0, 0, 1) leaves the texel's red, green and blue as they are and
   // raises alpha by 1, which saturates: 0.75 + 1 becomes 1.
   ExpectColor(Run(q), Vec4{std::min(t[0], 1.0), std::min(t[1], 1.0), std::min(t[2], 1.0), std::min(t[3] + 1, 1.0)},
               "slot 255");
}

TEST_F(TSSTest, ColourKeyDiscards)
{
   // The non-matching pass must come first, because the matching pass overwrites the scene's
   // colour key and nothing restores it within the loop.
   for (bool match : {false, true}) {
      PsKey k;
      k.Tex(0).ColorKey(0, 2).Stage(0, STATEFFP_TC_SELECTARG1, 0, TEX, 0, STATEFFP_TC_SELECTARG1, 0, TEX, 0);
      if (match) {
         // Takes the key from the same texel that the program will sample at stage 0, so the
         // comparison is an exact hit.
         scene.colorKey[0] = SampleAt(0, scene.coords[0][0], scene.coords[0][1]);
      }
      PsProgram p;
      GeneratePS(&p, k.key);
      ASSERT_TRUE(p.ok);
      bool discarded = false;
      Run(p, &discarded);
      EXPECT_EQ(discarded, match);
   }
}

// Every key of the table gives a well-formed program (GeneratePS checks
// validation and the round trip), including texture kinds, projection,
// fix-ups and linkage.
TEST_F(TSSTest, KeyTableWellFormed)
{
   for (uint32_t kind = 1; kind <= 4; kind++) {
      for (bool projected : {false, true}) {
         for (bool linkage : {false, true}) {
            // The two bits of fix switch the output state and the fog and specular state
            // separately, so 0 to 3 covers neither, each alone and both. Together with four kinds,
            // projection and linkage this makes 4 * 2 * 2 * 4 = 64 keys.
            for (uint32_t fix = 0; fix < 4; fix++) {
               PsKey k;
               k.Tex(0, kind).Tex(1).Stage(0, STATEFFP_TC_MODULATE, 0, TEX, DIF, STATEFFP_TC_SELECTARG1, 0, TEX, 0);
               k.Stage(1, STATEFFP_TC_BLENDTEXTUREALPHA, 0, TEX, CUR, STATEFFP_TC_MODULATE2X, 0, CUR, SPE);
               if (projected) {
                  k.Projected(0);
               }
               if (linkage) {
                  k.Linkage();
               }
               if (fix & 1) {
                  k.PSState(5 | STATEFFPKEY_PSS_SRGB_OUT);  // alpha test, sRGB
               }
               if (fix & 2) {
                  k.key.vs.vsFlags = uint8_t(STATEFFP_FOG_ON | STATEFFP_SPECULAR_ON | STATEFFP_FOG_LINEAR << 3);
               }
               PsProgram p;
               GeneratePS(&p, k.key, linkage);
               EXPECT_TRUE(p.ok) << kind << projected << linkage << fix;
               const DecodedProgram d = p.Decoded();
               // Each stage uses its texture more than once, stage 1 for instance as an argument
               // and as the blend factor, yet must sample it a single time. Both opcodes are
               // summed so that the check holds whichever form a texture kind needs.
               EXPECT_EQ(d.Count(TARGI_OP_SAMPLE) + d.Count(TARGI_OP_SAMPLE_C), 2u);
            }
         }
      }
   }
}

}  // namespace
