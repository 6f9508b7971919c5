// The legacy road of a draw on lavapipe: a legacy context from the device
// model's defaults, a declaration and vertices; the key update, the vertex
// variant (generated or translated, finished by StateFFP_FinishVS), the
// geometry variant when the draw needs one, the pixel variant, the
// reference values of each stage, and the draw. Each pixel is compared
// with the reference equations.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lib/stateFFP/shaderTransVS.h"
#include "lib/stateFFP/stateFFPTrans.h"
#include "lib/stateFFP/stateFFPTransTnL.h"
#include "lib/stateFFP/tests/ffpReference.h"
#include "lib/stateFFP/tests/ffpRender.h"
#include "lib/stateFFP/tests/keyBuildScene.h"
#include "lib/stateFFP/tests/sm3Asm.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

using namespace KeyBuildScene;
using FFPRef::Vec4;
using V4 = std::array<float, 4>;

class LegacyRoadGpuTest : public TARGIPoolTest {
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

std::vector<uint32_t> Words(const TARGIEmitOutput &o)
{
   return o.program != nullptr ? std::vector<uint32_t>(o.program, o.program + TARGIFormat_ProgramLength(o.program))
                               : std::vector<uint32_t>{};
}

std::vector<V4> Values(const StateRefTable &t, const Scene &s, StateRefMatrixCache *cache)
{
   std::vector<V4> v(std::max(t.numRefs, 1u), V4{0, 0, 0, 0});
   StateRef_ComputeValues(&t, &s.L, &s.key, cache, reinterpret_cast<float(*)[4]>(v.data()));
   return v;
}

// Shim3D's rule for a geometry variant.
bool NeedsGS(const StateFFPKey &key)
{
   const uint16_t gs = StateFFPKey_GSState(&key);
   uint32_t wrap = 0;
   for (uint8_t b : key.gs.wrapModes) {
      wrap |= b;
   }
   return (gs & (STATEFFPKEY_GSS_SPRITE_COORDS | STATEFFPKEY_GSS_EXPAND_POINTS)) != 0 ||
          ((gs & STATEFFPKEY_GSS_PRIM_MASK) != 1 && (wrap | (gs & ~3u)) != 0);
}

struct Road {
   std::string error;
   std::vector<V4> pixels;
};

// Runs the road on the scene: inputs[j] holds one value per vertex of
// declaration element j. With pixelTriangles the runner draws a small
// triangle around each pixel centre itself (elements: position, colour; the
// position's z from inputs[0]) and nothing is captured by transform
// feedback, whose copies of clip distances the pixel stage would not read.
Road RunRoad(Scene &s, const std::vector<std::vector<V4>> &inputs, bool pixelTriangles = false)
{
   Road road;
   EXPECT_TRUE(s.Update()) << "a new context rebuilds its key";
   const bool ffpVS = StateFFPKey_VSId(&s.key) == STATEFFPKEY_NO_SHADER;
   TARGIEmitContext *e = TARGIEmit_Create(TARGI_SHADER_VERT);
   bool ok;
   if (ffpVS) {
      StateFFPTnLUsage usage[STATEFFP_TNL_USAGE_ENTRIES];
      std::memset(usage, STATEFFP_TNL_NO_INPUT, sizeof usage);
      ok = StateFFP_GenerateTnL(e, &s.key, &s.caps, usage);
   } else {
      uint8_t usage[SHADERTRANS_VS_INPUTS][2];
      std::memset(usage, SHADERTRANS_VS_INPUT_UNUSED, sizeof usage);
      const QEL3dShaderBinding &b = s.L.shaders[0];
      ok = ShaderTrans_TranslateVS(e, b.tokenBytes / 4, b.tokens, &s.key, &s.caps, usage);
   }
   TARGIEmitOutput vs{}, gs{}, ps{};
   TARGIOutputSignature sig{};
   if (!ok) {
      TARGIEmit_Destroy(e);
      road.error = "vertex variant refused";
      return road;
   }
   StateFFP_FinishVS(e, &vs, &sig);
   TARGIEmit_Destroy(e);
   const bool needsGS = NeedsGS(s.key);
   if (needsGS && !StateFFP_BuildGS(&s.key, &s.key, &s.caps, &gs, &sig)) {
      road.error = "geometry variant refused";
   }
   const QEL3dShaderBinding &p = s.L.shaders[1];
   const bool ffpPS = StateFFPKey_PSId(&s.key.ps) == STATEFFPKEY_NO_SHADER;
   if (road.error.empty() &&
       !StateFFP_BuildPS(&s.key, &s.key.ps, ffpPS ? 0 : p.tokenBytes / 4, ffpPS ? nullptr : p.tokens, &ps, &s.caps)) {
      road.error = "pixel variant refused";
   }
   if (road.error.empty()) {
      StateRefMatrixCache cache;
      StateRef_InitMatrixCache(&cache);
      const std::vector<V4> vsValues = Values(vs.constRefs, s, &cache);
      const std::vector<V4> gsValues = Values(gs.constRefs, s, &cache);
      const std::vector<V4> psValues = Values(ps.constRefs, s, &cache);
      if (pixelTriangles) {
         FFPRenderStage vsStage{Words(vs), reinterpret_cast<const float(*)[4]>(vsValues.data()),
                                vs.constRefs.numRefs};
         FFPRenderStage psStage{Words(ps), reinterpret_cast<const float(*)[4]>(psValues.data()),
                                ps.constRefs.numRefs};
         std::vector<FFPRenderPixel> pixels(16);
         for (uint32_t i = 0; i < 16; i++) {
            pixels[i].color = inputs[1][i];
            pixels[i].z = inputs[0][i][2];
         }
         const FFPRenderResult r = FFPRender_Draw(vsStage, psStage, pixels);
         road.error = r.error;
         road.pixels = r.pixels;
      }
   }
   if (road.error.empty() && !pixelTriangles) {
      StateRefMatrixCache cache;
      StateRef_InitMatrixCache(&cache);
      const std::vector<V4> vsValues = Values(vs.constRefs, s, &cache);
      const std::vector<V4> gsValues = Values(gs.constRefs, s, &cache);
      const std::vector<V4> psValues = Values(ps.constRefs, s, &cache);
      FFPRenderVertexDraw d;
      d.vs.program = Words(vs);
      d.vs.scratch = reinterpret_cast<const float(*)[4]>(vsValues.data());
      d.vs.numScratch = vs.constRefs.numRefs;
      d.psProgram = Words(ps);
      d.psScratch = reinterpret_cast<const float(*)[4]>(psValues.data());
      d.numPsScratch = ps.constRefs.numRefs;
      if (needsGS) {
         d.gsProgram = Words(gs);
         d.gsScratch = reinterpret_cast<const float(*)[4]>(gsValues.data());
         d.numGsScratch = gs.constRefs.numRefs;
      }
      d.inputs = inputs;
      d.vertexCount = uint32_t(inputs[0].size());
      const FFPRenderVertexResult r = FFPRender_DrawVertices(d);
      road.error = r.error;
      road.pixels = r.pixels;
   }
   StateFFP_FreeVS(&vs);
   StateFFP_FreeGS(&gs);
   StateFFP_FreePS(&ps);
   return road;
}

// Pixel i of the 4 x 4 target: its centre in clip space.
V4 PixelPos(uint32_t i, float z = 0.5f)
{
   return {-0.75f + 0.5f * float(i % 4), -0.75f + 0.5f * float(i / 4), z, 1.0f};
}

Vec4 ToVec(const V4 &v) { return {v[0], v[1], v[2], v[3]}; }

V4 Colour(uint32_t i)
{
   return {0.05f + 0.06f * float(i), 0.9f - 0.05f * float(i), 0.25f + 0.03f * float(i % 5), 0.31f + 0.04f * float(i)};
}

const Vec4 kClear = {0, 0, 0, 0};

struct Row {
   const char *name;
   std::function<void(Scene &, std::vector<std::vector<V4>> &)> setup;
   std::function<Vec4(uint32_t pixel)> want; // kClear: discarded or clipped
   bool pixelTriangles = false;
};

uint32_t ARGB(const Vec4 &c)
{
   auto b = [](double v) { return uint32_t(std::lround(v * 255.0)) & 0xFF; };
   return b(c[3]) << 24 | b(c[0]) << 16 | b(c[1]) << 8 | b(c[2]);
}

// Points, one per pixel, with a position and a diffuse colour.
void ColouredPoints(Scene &s, std::vector<std::vector<V4>> &in, float z = 0.5f)
{
   s.prim = 2;
   s.decl = {Element(DECL_FLOAT4, USAGE_POSITION), Element(DECL_FLOAT4, USAGE_COLOR, 0, 16)};
   // Specular on (its colour is 0 without a COLOR 1 element): the generated
   // vertex program always writes the specular output, and the runner's
   // validation layer fails a pixel program that leaves it unread.
   s.RS(SVGA3D_RS_LIGHTINGENABLE, 0).RS(SVGA3D_RS_SPECULARENABLE, 1);
   in.assign(2, {});
   for (uint32_t i = 0; i < 16; i++) {
      in[0].push_back(PixelPos(i, z));
      in[1].push_back(Colour(i));
   }
}

std::vector<Row> Rows()
{
   const Vec4 fogColor = {0.2, 0.4, 0.8, 1.0};
   return {
      {"unlit coloured points", [](Scene &s, auto &in) { ColouredPoints(s, in); },
       [](uint32_t i) { return ToVec(Colour(i)); }},
      {"vertex LINEAR fog",
       [=](Scene &s, auto &in) {
          ColouredPoints(s, in);
          for (uint32_t i = 0; i < 16; i++) {
             in[0][i][2] = 0.05f * float(i);
          }
          s.RS(SVGA3D_RS_FOGENABLE, 1).RS(SVGA3D_RS_FOGMODE, 0x01010003).RS(SVGA3D_RS_FOGCOLOR, ARGB(fogColor));
          s.RSf(SVGA3D_RS_FOGSTART, 0.1f).RSf(SVGA3D_RS_FOGEND, 0.6f);
       },
       [=](uint32_t i) {
          return FFPRef::FogBlend(ToVec(Colour(i)), fogColor, FFPRef::FogFactor(1, 0.05 * i, 0.1, 0.6, 1.0));
       }},
      {"alpha test GREATER 0.5",
       [](Scene &s, auto &in) {
          ColouredPoints(s, in);
          s.RS(SVGA3D_RS_ALPHATESTENABLE, 1).RS(SVGA3D_RS_ALPHAFUNC, 5).RSf(SVGA3D_RS_ALPHAREF, 0.5f);
       },
       [](uint32_t i) { return Colour(i)[3] > 0.5f ? ToVec(Colour(i)) : kClear; }},
      {"sRGB output",
       [](Scene &s, auto &in) {
          ColouredPoints(s, in);
          s.RSf(SVGA3D_RS_OUTPUTGAMMA, 2.2f).ColorTarget(20, SVGA3D_R5G6B5);
       },
       [](uint32_t i) {
          Vec4 c = ToVec(Colour(i));
          for (uint32_t k = 0; k < 3; k++) {
             c[k] = FFPRef::LinearToSRGB(c[k], true);
          }
          return c;
       }},
      {"one clip plane",
       [](Scene &s, auto &in) {
          ColouredPoints(s, in);
          s.RS(SVGA3D_RS_CLIPPLANEENABLE, 1);
          s.L.clipPlanes[0][0] = 1.0f; // keeps x >= 0
          s.L.clipPlanes[0][3] = -0.3f;
       },
       [](uint32_t i) { return PixelPos(i)[0] >= 0.3f ? ToVec(Colour(i)) : kClear; }, true},
      {"pre-transformed vertices",
       [](Scene &s, auto &in) {
          ColouredPoints(s, in);
          s.decl[0] = Element(DECL_FLOAT4, USAGE_POSITIONT);
          s.pretransformed = true;
          s.L.viewport = {0, 0, 4, 4};
          // Window y grows downwards, clip y upwards; the runner's target
          // has no flipped viewport, so its row 0 is window row 3.
          for (uint32_t i = 0; i < 16; i++) {
             in[0][i] = {float(i % 4) + 0.5f, float(3 - i / 4) + 0.5f, 0.5f, 1.0f};
          }
       },
       [](uint32_t i) { return ToVec(Colour(i)); }},
   };
}

TEST_F(LegacyRoadGpuTest, LegacyStatesMatchTheReference)
{
   for (const Row &row : Rows()) {
      SCOPED_TRACE(row.name);
      Scene s;
      s.caps.ps2Linkage = 1; // the Vulkan host's fixed registers
      std::vector<std::vector<V4>> in;
      row.setup(s, in);
      if (row.pixelTriangles) {
         s.prim = 1;
      }
      const Road r = RunRoad(s, in, row.pixelTriangles);
      ASSERT_EQ(r.error, "");
      ASSERT_EQ(r.pixels.size(), 16u);
      for (uint32_t i = 0; i < 16; i++) {
         const Vec4 want = row.want(i);
         for (uint32_t c = 0; c < 4; c++) {
            if (want == kClear) {
               EXPECT_EQ(r.pixels[i][c], 0.0f) << "pixel " << i << " component " << c;
            } else {
               EXPECT_NEAR(r.pixels[i][c], want[c], 1e-4) << "pixel " << i << " component " << c;
            }
         }
      }
   }
}

} // namespace
