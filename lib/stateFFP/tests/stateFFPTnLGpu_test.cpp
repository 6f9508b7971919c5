// The generated vertex program on lavapipe: a texture-coordinate transform
// drawn through the GPU runner and compared with the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTransTnL.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/stateFFP/tests/ffpReference.h"
#include "lib/stateFFP/tests/ffpRender.h"
#include "lib/targi/targiOpcodes.h"
#include "lib/targi/tests/targiDecoded.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

class TnLGpuTest : public TARGIPoolTest {
public:
   void SetUp() override
   {
      TARGIPoolTest::SetUp();
      std::string why;
      if (!GpuRun_Available(&why)) {
         GTEST_SKIP() << why;
      }
   }
};

// GENERIC[0] in at register 3, where the generated program declares it after
// the position and the two colours (the runner locates inputs by register).
std::vector<uint32_t> PassPS()
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
   const TARGIOperand in =
      TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_GENERIC, 0, 3, TARGI_INTERP_CONSTANT, TARGI_MASK_XYZW);
   const TARGIOperand out = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_GENERIC, 0, TARGI_MASK_XYZW);
   TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &out, 1, &in, TARGIInstrExtras{});
   TARGIEmit_Instruction(ctx, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   TARGIEmitOutput o{};
   TARGIEmit_Finish(ctx, &o, nullptr);
   std::vector<uint32_t> words = TARGIWords(o.program);
   TARGIEmit_FreeProgram(o.program);
   StateRef_FreeDefConstants(&o.constRefs);
   TARGIEmit_Destroy(ctx);
   return words;
}

TEST_F(TnLGpuTest, TextureTransformMatchesReference)
{
   // Position (identity WVP) and a four-component set transformed by the
   // stage's texture matrix, with and without projection of a 3-count.
   const FFPRef::Mat4 tex = {0.5, 0.1, 0.2, 0.05, -0.25, 0.75, 0.1, 0.2, 0.3, -0.1, 0.6, 0.1, 0.05, 0.1, 0.15, 1.0};
   struct Row {
      uint32_t flags, n;
      bool projected;
   };
   const Row rows[] = {{8, 4, false}, {4, 3, true}, {1, 2, false}};
   for (const Row &row : rows) {
      StateFFPKey key{};
      StateFFPKey_Store32(key.vs.elements[0], 4u | 0u << 8);  // POSITION
      StateFFPKey_Store32(key.vs.elements[1], 4u | 5u << 8);  // TEXCOORD 0
      StateFFPKey_SetElementCount(&key, 2);
      key.vs.texCoordReadMask = 1;
      key.vs.projectedMask = row.projected ? 1 : 0;
      StateFFPKey_Store32(key.vs.texCoords[0], row.flags << STATEFFPKEY_TC_TRANSFORM_SHIFT);
      Shim3DHostCaps caps{};
      StateFFPTnLUsage usage[STATEFFP_TNL_USAGE_ENTRIES];
      std::memset(usage, STATEFFP_TNL_NO_INPUT, sizeof usage);
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
      const bool ok = StateFFP_GenerateTnL(ctx, &key, &caps, usage);
      if (!ok) {
         TARGIEmit_Destroy(ctx);
      }
      ASSERT_TRUE(ok);
      TARGIEmitOutput o{};
      TARGIEmit_Finish(ctx, &o, nullptr);
      FFPRenderStage vs;
      vs.program = TARGIWords(o.program);
      TARGIEmit_FreeProgram(o.program);
      TARGIEmit_Destroy(ctx);
      float values[STATEREF_MAX_REFS][4] = {};
      for (uint32_t i = 0; i < o.constRefs.numRefs; i++) {
         const StateRef &r = o.constRefs.refs[i];
         ASSERT_EQ(r.kind, uint32_t(STATEREF_MATRIX));
         for (uint32_t c = 0; c < 4; c++) {
            values[i][c] = r.id == MATRIX_WVP ? (c == r.index ? 1.0f : 0.0f) : float(tex[4 * r.index + c]);
         }
      }
      vs.scratch = values;
      vs.numScratch = o.constRefs.numRefs;
      StateRef_FreeDefConstants(&o.constRefs);

      std::vector<FFPRenderPixel> px(16);
      for (size_t i = 0; i < 16; i++) {
         px[i].color = {0.05f * float(i), 1.0f - 0.03f * float(i), 0.5f, 0.25f + 0.02f * float(i)};
      }
      const FFPRenderResult r = FFPRender_Draw(vs, FFPRenderStage{PassPS(), nullptr, 0}, px);
      ASSERT_EQ(r.error, "") << row.n;
      ASSERT_EQ(r.pixels.size(), 16u);
      for (size_t i = 0; i < 16; i++) {
         const FFPRef::Vec4 c{px[i].color[0], px[i].color[1], px[i].color[2], px[i].color[3]};
         uint32_t written = 0;
         const FFPRef::Vec4 want = FFPRef::TexCoordTransform(c, 4, row.n, row.projected, tex, &written);
         for (uint32_t k = 0; k < 4; k++) {
            if (written & (1u << k)) {
               EXPECT_NEAR(r.pixels[i][k], want[k], 1e-4) << "count " << row.n << " pixel " << i << " comp " << k;
            }
         }
      }
   }
}

TEST_F(TnLGpuTest, GeneratedCoordinatesMatchReference)
{
   // Eye-space normal (normalised), reflection and sphere map of a normal
   // input; without a local viewer they do not depend on the position, so
   // the flat-shaded pixel sees one value. Every matrix but the texture's
   // is the identity.
   const uint32_t gens[] = {2, 3, 4};
   for (uint32_t gen : gens) {
      StateFFPKey key{};
      StateFFPKey_Store32(key.vs.elements[0], 4u | 0u << 8);  // POSITION
      StateFFPKey_Store32(key.vs.elements[1], 4u | 5u << 8);  // TEXCOORD 0 (unused by the stage)
      StateFFPKey_Store32(key.vs.elements[2], 3u | 3u << 8);  // NORMAL
      StateFFPKey_Store32(key.vs.vsState, STATEFFPKEY_VSS_NORMALIZE);
      StateFFPKey_SetElementCount(&key, 3);
      key.vs.texCoordReadMask = 1;
      StateFFPKey_Store32(key.vs.texCoords[0], gen << STATEFFPKEY_TC_GEN_SHIFT);
      Shim3DHostCaps caps{};
      StateFFPTnLUsage usage[STATEFFP_TNL_USAGE_ENTRIES];
      std::memset(usage, STATEFFP_TNL_NO_INPUT, sizeof usage);
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
      const bool ok = StateFFP_GenerateTnL(ctx, &key, &caps, usage);
      if (!ok) {
         TARGIEmit_Destroy(ctx);
      }
      ASSERT_TRUE(ok);
      TARGIEmitOutput o{};
      TARGIEmit_Finish(ctx, &o, nullptr);
      FFPRenderStage vs;
      vs.program = TARGIWords(o.program);
      TARGIEmit_FreeProgram(o.program);
      TARGIEmit_Destroy(ctx);
      float values[STATEREF_MAX_REFS][4] = {};
      for (uint32_t i = 0; i < o.constRefs.numRefs; i++) {
         const StateRef &r = o.constRefs.refs[i];
         ASSERT_EQ(r.kind, uint32_t(STATEREF_MATRIX));
         values[i][r.index] = 1.0f;
      }
      vs.scratch = values;
      vs.numScratch = o.constRefs.numRefs;
      StateRef_FreeDefConstants(&o.constRefs);

      std::vector<FFPRenderPixel> px(16);
      for (size_t i = 0; i < 16; i++) {
         px[i].extra = {0.2f + 0.1f * float(i % 4), -0.5f + 0.07f * float(i), -1.0f + 0.05f * float(i), 0.0f};
      }
      const FFPRenderResult r = FFPRender_Draw(vs, FFPRenderStage{PassPS(), nullptr, 0}, px);
      ASSERT_EQ(r.error, "") << gen;
      ASSERT_EQ(r.pixels.size(), 16u);
      for (size_t i = 0; i < 16; i++) {
         const FFPRef::Vec4 n{px[i].extra[0], px[i].extra[1], px[i].extra[2], 0.0};
         const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
         const FFPRef::Vec4 N{n[0] / len, n[1] / len, n[2] / len, 1.0 / len};
         const FFPRef::Vec4 R = FFPRef::Reflection(N, FFPRef::Vec4{0, 0, -1, 0});
         const FFPRef::Vec4 want = gen == 2 ? N : (gen == 3 ? R : FFPRef::SphereMap(R));
         for (uint32_t k = 0; k < 4; k++) {
            EXPECT_NEAR(r.pixels[i][k], want[k], 1e-4 * std::max(1.0, std::fabs(want[k])))
               << "generation " << gen << " pixel " << i << " comp " << k;
         }
      }
   }
}

}  // namespace
