// The generated texture-stage pixel program and the fixed-function geometry
// program on lavapipe: each drawn after the generated unlit vertex program
// (host linkage on: outputs and inputs at the fixed registers) and compared
// with the reference equations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/stateFFP/stateFFPTransFogSpecular.h"
#include "lib/stateFFP/stateFFPTransTnL.h"
#include "lib/stateFFP/tests/ffpRender.h"
#include "lib/stateFFP/tests/tssTestSupport.h"

namespace {

using namespace TSSTestSupport;

class TSSGpuTest : public TARGIPoolTest {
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

std::vector<uint8_t> FloatBytes(const std::vector<float> &v)
{
   std::vector<uint8_t> b(v.size() * 4);
   std::memcpy(b.data(), v.data(), b.size());
   return b;
}

// The unlit vertex program with position, both colours and the texture
// coordinate sets of `mask` (set i for stage i), at the fixed registers.
struct UnlitVS {
   std::vector<uint32_t> words;
   std::vector<std::array<float, 4>> scratch;
   uint32_t numScratch = 0;
   std::vector<uint32_t> sets;  // the coordinate sets, in element order after the colours
};
UnlitVS MakeUnlitVS(uint8_t mask, uint8_t vsFlags)
{
   UnlitVS u;
   StateFFPKey key{};
   uint32_t n = 0;
   StateFFPKey_Store32(key.vs.elements[n++], 4u | 0u << 8);    // POSITION
   StateFFPKey_Store32(key.vs.elements[n++], 4u | 10u << 8);   // COLOR 0
   StateFFPKey_Store32(key.vs.elements[n++], 4u | 10u << 8 | 1u << 16);  // COLOR 1
   for (uint32_t i = 0; i < 8; i++) {
      if (mask & (1u << i)) {
         StateFFPKey_Store32(key.vs.elements[n++], 4u | 5u << 8 | i << 16);  // TEXCOORD i
         StateFFPKey_Store32(key.vs.texCoords[i], i);
         u.sets.push_back(i);
      }
   }
   StateFFPKey_SetElementCount(&key, n);
   key.vs.texCoordReadMask = mask;
   key.vs.vsFlags = vsFlags;
   Shim3DHostCaps caps{};
   caps.ps2Linkage = 1;
   StateFFPTnLUsage usage[STATEFFP_TNL_USAGE_ENTRIES];
   std::memset(usage, STATEFFP_TNL_NO_INPUT, sizeof usage);
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   const bool ok = StateFFP_GenerateTnL(ctx, &key, &caps, usage);
   EXPECT_TRUE(ok);
   if (ok) {
      TARGIEmitOutput o{};
      TARGIEmit_Finish(ctx, &o, nullptr);
      u.words = TARGIWords(o.program);
      TARGIEmit_FreeProgram(o.program);
      u.numScratch = o.constRefs.numRefs;
      u.scratch.assign(u.numScratch + 1, {0, 0, 0, 0});
      for (uint32_t i = 0; i < o.constRefs.numRefs; i++) {
         const StateRef &r = o.constRefs.refs[i];
         EXPECT_EQ(r.kind, uint32_t(STATEREF_MATRIX));
         u.scratch[i][r.index] = 1.0f;  // every matrix the identity
      }
      StateRef_FreeDefConstants(&o.constRefs);
   }
   TARGIEmit_Destroy(ctx);
   return u;
}

// Texel of the 2D texture of stage s (x, y in 0..3): r and g in {-1, 0, 1}
// for bump offsets of whole texels, b and a spread over 0..1.
Vec4 Texel2D(uint32_t s, uint32_t x, uint32_t y)
{
   const double r = double(int((x + 2 * y + s) % 3) - 1), g = double(int((2 * x + y + s) % 3) - 1);
   return {r * 0.5 + 0.5 * ((x + s) % 2), g * 0.25 + 0.5, 0.1 + 0.2 * x + 0.02 * y + 0.03 * s,
           0.15 + 0.2 * y + 0.01 * x + 0.04 * s};
}

enum class Kind { Flat2D, Volume, Cube, Depth };

struct Row {
   const char *name;
   PsKey key;
   Kind kind0 = Kind::Flat2D;  // the texture of stage 0
};

TEST_F(TSSGpuTest, StageSetupsMatchReference)
{
   std::vector<Row> rows;
   rows.push_back({"modulate", PsKey{}.Tex(0).Stage(0, STATEFFP_TC_MODULATE, 0, TEX, DIF, STATEFFP_TC_SELECTARG1, 0,
                                                   TEX, 0)});
   rows.push_back({"modulate 2x then blend by texture alpha",
                   PsKey{}
                      .Tex(0)
                      .Tex(1)
                      .Stage(0, STATEFFP_TC_MODULATE2X, 0, TEX, DIF, STATEFFP_TC_MODULATE, 0, TEX, DIF)
                      .Stage(1, STATEFFP_TC_BLENDTEXTUREALPHA, 0, TEX, CUR, STATEFFP_TC_ADD, 0, CUR, TF)});
   rows.push_back({"dot product, constant, complement",
                   PsKey{}
                      .Tex(0)
                      .Tex(1)
                      .Stage(0, STATEFFP_TC_DOTPRODUCT3, 0, TEX, CON, STATEFFP_TC_DISABLE, 0, 0, 0)
                      .Stage(1, STATEFFP_TC_LERP, TEX | REP | INV, CUR, DIF, STATEFFP_TC_MULTIPLYADD, CON, TEX,
                             CUR)});
   rows.push_back({"premodulate",
                   PsKey{}
                      .Tex(0)
                      .Tex(1)
                      .Stage(0, STATEFFP_TC_PREMODULATE, 0, TEX, 0, STATEFFP_TC_SELECTARG1, 0, DIF, 0)
                      .Stage(1, STATEFFP_TC_ADDSMOOTH, 0, CUR, SPE, STATEFFP_TC_SELECTARG1, 0, CUR, 0)});
   rows.push_back({"bump offset then luminance",
                   PsKey{}
                      .Tex(0)
                      .Tex(1)
                      .Tex(2)
                      .Stage(0, STATEFFP_TC_DSDT, 0, TEX, 0, STATEFFP_TC_SELECTARG1, 0, DIF, 0)
                      .Stage(1, STATEFFP_TC_BUMPENVMAPLUMINANCE, 0, TEX, 0, STATEFFP_TC_SELECTARG1, 0, TEX, 0)
                      .Stage(2, STATEFFP_TC_MODULATE, 0, TEX, CUR, STATEFFP_TC_MODULATE, 0, TEX, CUR)});
   rows.push_back({"projected", PsKey{}.Tex(0).Projected(0).Stage(0, STATEFFP_TC_ADDSIGNED2X, 0, TEX, DIF,
                                                                 STATEFFP_TC_SUBTRACT, 0, TEX, TF)});
   rows.push_back({"flat colours", PsKey{}
                                      .Tex(0)
                                      .PSState(STATEFFPKEY_PSS_FLAT)
                                      .Stage(0, STATEFFP_TC_BLENDDIFFUSEALPHA, 0, TEX, SPE, STATEFFP_TC_SELECTARG2,
                                             0, TEX, DIF)});
   rows.push_back({"volume", PsKey{}.Tex(0, STATEFFP_TEXKIND_VOLUME).Stage(0, STATEFFP_TC_MODULATE, 0, TEX, DIF,
                                                                          STATEFFP_TC_SELECTARG1, 0, TEX, 0),
                   Kind::Volume});
   rows.push_back({"cube", PsKey{}.Tex(0, STATEFFP_TEXKIND_CUBE).Stage(0, STATEFFP_TC_ADD, 0, TEX, DIF,
                                                                      STATEFFP_TC_SELECTARG1, 0, TEX, 0),
                   Kind::Cube});
   rows.push_back({"depth compare", PsKey{}.Tex(0, STATEFFP_TEXKIND_DEPTH).Stage(0, STATEFFP_TC_MODULATE, 0, TEX, DIF,
                                                                                STATEFFP_TC_SELECTARG1, 0, TEX, 0),
                   Kind::Depth});

   const uint8_t vsFlags = STATEFFP_SPECULAR_ON;  // every row reads both colours
   for (Row &row : rows) {
      PsScene scene;
      for (uint32_t i = 0; i < 8; i++) {
         scene.bumpMat[i] = {0.25, 0.0, 0.0, 0.25};  // whole texels
      }
      row.key.Linkage();
      row.key.key.vs.vsFlags = vsFlags;
      uint32_t count = 0;
      const uint8_t mask = StateFFP_TSSAnalyzeStages(&row.key.key.ps, &count);
      PsProgram ps;
      GeneratePS(&ps, row.key.key, true);
      ASSERT_TRUE(ps.ok) << row.name;
      UnlitVS vs = MakeUnlitVS(mask, vsFlags);
      ASSERT_FALSE(vs.words.empty());

      // Per pixel: colours, and for stage s a texel centre (moved by the
      // pixel and the stage); cube coordinates point at the +x or -x face,
      // volume coordinates at a slice, depth coordinates carry the
      // reference in z.
      std::vector<std::array<Vec4, 8>> coords(16);
      std::vector<Vec4> diffuse(16), specular(16);
      for (uint32_t i = 0; i < 16; i++) {
         diffuse[i] = {0.2 + 0.05 * i, 0.9 - 0.04 * i, 0.5, 0.3 + 0.04 * i};
         specular[i] = {0.05 * (i % 4), 0.1, 0.02 * i, 0.5};
         for (uint32_t s = 0; s < 8; s++) {
            const uint32_t x = (i + s) % 4, y = (i / 4 + 2 * s) % 4;
            coords[i][s] = {(x + 0.5) / 4, (y + 0.5) / 4, (i % 3 + 0.5) / 4, 1.0};
            if ((row.key.key.vs.projectedMask >> s) & 1) {
               coords[i][s] = {coords[i][s][0] * 2, coords[i][s][1] * 2, coords[i][s][2] * 2, 2.0};
            }
         }
         if (row.kind0 == Kind::Cube) {
            coords[i][0] = i % 2 ? Vec4{-1.0, -0.25, 0.25, 0} : Vec4{1.0, -0.25, -0.25, 0};
         }
         if (row.kind0 == Kind::Depth) {
            coords[i][0][2] = (i % 4) * 0.25 + 0.125;  // against stored depths 0 .. 15/16
         }
      }
      // The textures and the reference's view of them.
      std::vector<FFPRenderTexture> textures;
      for (uint32_t s = 0; s < 8; s++) {
         if (((mask >> s) & 1) == 0) {
            continue;
         }
         FFPRenderTexture t;
         t.sampler = s;
         std::vector<float> data;
         if (s == 0 && row.kind0 == Kind::Volume) {
            t.image.viewType = 2;  // 3D
            t.image.depth = 4;
            for (uint32_t z = 0; z < 4; z++) {
               for (uint32_t y = 0; y < 4; y++) {
                  for (uint32_t x = 0; x < 4; x++) {
                     const Vec4 v = Texel2D(z + 3, x, y);
                     data.insert(data.end(), {float(v[0]), float(v[1]), float(v[2]), float(v[3])});
                  }
               }
            }
         } else if (s == 0 && row.kind0 == Kind::Cube) {
            t.image.viewType = 3;  // cube
            t.image.layers = 6;
            for (uint32_t f = 0; f < 6; f++) {
               for (uint32_t y = 0; y < 4; y++) {
                  for (uint32_t x = 0; x < 4; x++) {
                     const Vec4 v = Texel2D(f + 1, x, y);
                     data.insert(data.end(), {float(v[0]), float(v[1]), float(v[2]), float(v[3])});
                  }
               }
            }
         } else if (s == 0 && row.kind0 == Kind::Depth) {
            t.format = 126;  // D32_SFLOAT
            t.filter.compare = true;
            for (uint32_t k = 0; k < 16; k++) {
               data.push_back(float(k) / 16.0f);
            }
         } else {
            for (uint32_t y = 0; y < 4; y++) {
               for (uint32_t x = 0; x < 4; x++) {
                  const Vec4 v = Texel2D(s, x, y);
                  data.insert(data.end(), {float(v[0]), float(v[1]), float(v[2]), float(v[3])});
               }
            }
         }
         t.data = FloatBytes(data);
         textures.push_back(t);
      }
      auto sample = [&](uint32_t pixel, uint32_t s, double du, double dv) -> Vec4 {
         Vec4 c = coords[pixel][s];
         if ((row.key.key.vs.projectedMask >> s) & 1) {
            c = {c[0] / c[3], c[1] / c[3], c[2] / c[3], 1};
         }
         const uint32_t x = TexIndex(c[0] + du), y = TexIndex(c[1] + dv);
         if (s == 0 && row.kind0 == Kind::Volume) {
            return Texel2D(TexIndex(c[2]) + 3, x, y);
         }
         if (s == 0 && row.kind0 == Kind::Cube) {
            // (1, -0.25, -0.25) reads texel (2, 2) of face 0, (-1, -0.25,
            // 0.25) texel (2, 2) of face 1.
            return Texel2D(c[0] > 0 ? 1 : 2, 2, 2);
         }
         if (s == 0 && row.kind0 == Kind::Depth) {
            const double stored = double(x + 4 * y) / 16.0;
            const double pass = c[2] < stored ? 1.0 : 0.0;
            return {pass, pass, pass, pass};
         }
         return Texel2D(s, x, y);
      };

      // One point per pixel.
      const std::vector<std::array<float, 4>> psValues = scene.Values(ps.refs);
      FFPRenderVertexDraw d;
      d.vs.program = vs.words;
      d.vs.scratch = reinterpret_cast<const float(*)[4]>(vs.scratch.data());
      d.vs.numScratch = vs.numScratch;
      d.psProgram = ps.words;
      d.psScratch = reinterpret_cast<const float(*)[4]>(psValues.data());
      d.numPsScratch = ps.refs.numRefs;
      d.textures = textures;
      d.vertexCount = 16;
      auto f4 = [](const Vec4 &v) { return std::array<float, 4>{float(v[0]), float(v[1]), float(v[2]), float(v[3])}; };
      std::vector<std::array<float, 4>> pos, c0, c1;
      for (uint32_t i = 0; i < 16; i++) {
         pos.push_back({-0.75f + 0.5f * float(i % 4), -0.75f + 0.5f * float(i / 4), 0.5f, 1.0f});
         c0.push_back(f4(diffuse[i]));
         c1.push_back(f4(specular[i]));
      }
      d.inputs = {pos, c0, c1};
      for (uint32_t s : vs.sets) {
         std::vector<std::array<float, 4>> tc;
         for (uint32_t i = 0; i < 16; i++) {
            tc.push_back(f4(coords[i][s]));
         }
         d.inputs.push_back(tc);
      }
      const FFPRenderVertexResult r = FFPRender_DrawVertices(d);
      ASSERT_EQ(r.error, "") << row.name;
      ASSERT_EQ(r.pixels.size(), 16u) << row.name;
      for (uint32_t i = 0; i < 16; i++) {
         for (uint32_t k = 0; k < 8; k++) {
            row.key.ref[k].constant = scene.constant[k];
            row.key.ref[k].bumpMat = scene.bumpMat[k];
            row.key.ref[k].lumScale = scene.lumScale[k];
            row.key.ref[k].lumOffset = scene.lumOffset[k];
         }
         const Vec4 col = FFPRef::TextureStages(
            row.key.ref, count, FFPRef::StageColors{diffuse[i], specular[i], scene.tfactor},
            [&](uint32_t s, double du, double dv) { return sample(i, s, du, dv); });
         const Vec4 want = FFPRef::SpecularAdd(col, specular[i]);
         for (uint32_t c = 0; c < 4; c++) {
            EXPECT_NEAR(r.pixels[i][c], want[c], 1e-5) << row.name << " pixel " << i << " component " << c;
         }
      }
   }
}

}  // namespace
