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
#include "lib/stateFFP/tests/gsTestSupport.h"
#include "lib/stateFFP/tests/tssTestSupport.h"

namespace {

using namespace TSSTestSupport;

// Tests using this fixture are skipped, with the reason as message, when no usable device is
// found; a skip in SetUp keeps the test body from running.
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
   // Four bytes per float in the host's own byte order, copied bit for bit so that negative values
   // and values above 1 survive.
   std::vector<uint8_t> b(v.size() * 4);
   std::memcpy(b.data(), v.data(), b.size());
   return b;
}

// The unlit vertex program with position, both colours and the texture
// coordinate sets of `mask` (set i for stage i), at the fixed registers.
struct UnlitVS {
   std::vector<uint32_t> words;
   TARGIOutputSignature sig{};
   // One vec4 for each constant reference of the program, in the order of the references.
   std::vector<std::array<float, 4>> scratch;
   uint32_t numScratch = 0;
   std::vector<uint32_t> sets;  // the coordinate sets, in element order after the colours
};
// Builds a key, generates the program from it and fills the constants so that positions and
// coordinates pass through unchanged. Elements are added as position, two colours, the sets of
// mask in rising order, then the point size; callers must supply their vertex inputs in that same
// order. If generation fails, words stays empty, which callers test for.
UnlitVS MakeUnlitVS(uint8_t mask, uint8_t vsFlags, bool psize = false)
{
   UnlitVS u;
   StateFFPKey key{};
   uint32_t n = 0;
   // Each element word is a component count of 4, the usage in bits 8-15 and the index in bits
   // 16-23; the second colour is thus 0x00010A04.
   StateFFPKey_Store32(key.vs.elements[n++], 4u | 0u << 8);    // POSITION
   StateFFPKey_Store32(key.vs.elements[n++], 4u | 10u << 8);   // COLOR 0
   StateFFPKey_Store32(key.vs.elements[n++], 4u | 10u << 8 | 1u << 16);  // COLOR 1
   for (uint32_t i = 0; i < 8; i++) {
      if (mask & (1u << i)) {
         StateFFPKey_Store32(key.vs.elements[n++], 4u | 5u << 8 | i << 16);  // TEXCOORD i
         // Stage i reads coordinate set i, so a set's number and its stage number can be used
         // interchangeably below.
         StateFFPKey_Store32(key.vs.texCoords[i], i);
         u.sets.push_back(i);
      }
   }
   if (psize) {
      StateFFPKey_Store32(key.vs.elements[n++], 1u | 4u << 8);  // PSIZE
   }
   // At most 3 + 8 + 1 = 12 elements, well within the key's 32.
   StateFFPKey_SetElementCount(&key, n);
   key.vs.texCoordReadMask = mask;
   key.vs.vsFlags = vsFlags;
   Shim3DHostCaps caps{};
   caps.ps2Linkage = 1;
   StateFFPTnLUsage usage[STATEFFP_TNL_USAGE_ENTRIES];
   std::memset(usage, STATEFFP_TNL_NO_INPUT, sizeof usage);
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   const bool ok = StateFFP_GenerateTnL(ctx, &key, &caps, usage);
   // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void; the
   // following branch handles the failure.
   EXPECT_TRUE(ok);
   if (ok) {
      TARGIEmitOutput o{};
      TARGIEmit_Finish(ctx, &o, &u.sig);
      u.words = TARGIWords(o.program);
      // The words have been copied into the result by now, so the program can be released.
      TARGIEmit_FreeProgram(o.program);
      u.numScratch = o.constRefs.numRefs;
      // One entry more than needed, so the pointer passed to the draw refers to real storage even
      // if the program has no constants.
      u.scratch.assign(u.numScratch + 1, {0, 0, 0, 0});
      for (uint32_t i = 0; i < o.constRefs.numRefs; i++) {
         const StateRef &r = o.constRefs.refs[i];
         if (r.kind == STATEREF_DERIVED && r.id == DERIVED_POINT_SIZE_MINMAX) {
            u.scratch[i] = {0.0f, 1e4f, 0.0f, 0.0f};  // the element's size unclamped
            continue;
         }
         EXPECT_EQ(r.kind, uint32_t(STATEREF_MATRIX));
         // Each reference names one row of a matrix, and row r gets a 1 in component r: row 2
         // becomes {0, 0, 1, 0}. Whatever matrices the program multiplies by, the input comes out
         // as it went in.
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
   // Both remainders are 0, 1 or 2, so r and g are -1, 0 or 1 before scaling. Red ends up between
   // -0.5 and 1, green at 0.25, 0.5 or 0.75. For s = 0, x = 1, y = 0 the texel is {0.5, 0.75, 0.3,
   // 0.16}.
   const double r = double(int((x + 2 * y + s) % 3) - 1), g = double(int((2 * x + y + s) % 3) - 1);
   return {r * 0.5 + 0.5 * ((x + s) % 2), g * 0.25 + 0.5, 0.1 + 0.2 * x + 0.02 * y + 0.03 * s,
           0.15 + 0.2 * y + 0.01 * x + 0.04 * s};
}

// Selects image layout, texture coordinates and reference lookup for stage 0; the other stages use
// 2D textures.
enum class Kind { Flat2D, Volume, Cube, Depth };

struct Row {
   const char *name;
   PsKey key;
   // Has to agree with the kind passed to Tex(0) in the key: the key shapes the generated program,
   // this field the bound image and the reference, and nothing ties the two together.
   Kind kind0 = Kind::Flat2D;  // the texture of stage 0
};

// For each row, draws 16 points that cover one pixel each of a 4 x 4 target, then evaluates the
// same stages on the CPU with the same colours, coordinates and constants and compares every
// pixel.
TEST_F(TSSGpuTest, StageSetupsMatchReference)
{
   std::vector<Row> rows;
   // Stage takes the stage number, the colour operation with three arguments, then the alpha
   // operation with three. The first argument of each group matters to three-operand operations
   // such as LERP and MULTIPLYADD and is 0 for the others.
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
   // Stage 1 names no texture argument, yet texture 1 is set up, because PREMODULATE in stage 0
   // multiplies by the texture of the stage after it.
   rows.push_back({"premodulate",
                   PsKey{}
                      .Tex(0)
                      .Tex(1)
                      .Stage(0, STATEFFP_TC_PREMODULATE, 0, TEX, 0, STATEFFP_TC_SELECTARG1, 0, DIF, 0)
                      .Stage(1, STATEFFP_TC_ADDSMOOTH, 0, CUR, SPE, STATEFFP_TC_SELECTARG1, 0, CUR, 0)});
   // Three textures are needed because BUMPENVMAPLUMINANCE in stage 1 acts on the lookup of the
   // following stage, so stage 2 is where its offset and luminance become visible.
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
      // The analysis yields the mask of sampled stages and the number of stages to run. The mask
      // then decides which coordinate sets the vertex program has and which textures are bound,
      // and the count bounds the reference, so all of them agree with the generated program.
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
         // The ranges stay inside 0..1 for all 16 pixels (red reaches 0.95, green falls to 0.3,
         // alpha reaches 0.9), so clamping a vertex colour would not alter it.
         diffuse[i] = {0.2 + 0.05 * i, 0.9 - 0.04 * i, 0.5, 0.3 + 0.04 * i};
         specular[i] = {0.05 * (i % 4), 0.1, 0.02 * i, 0.5};
         for (uint32_t s = 0; s < 8; s++) {
            // Neighbouring pixels and stages read different texels, which exposes a swapped stage
            // or axis. Pixel 5 in stage 1 gets x = 2 and y = (1 + 2) % 4 = 3, that is the centre
            // (0.625, 0.875).
            const uint32_t x = (i + s) % 4, y = (i / 4 + 2 * s) % 4;
            coords[i][s] = {(x + 0.5) / 4, (y + 0.5) / 4, (i % 3 + 0.5) / 4, 1.0};
            if ((row.key.key.vs.projectedMask >> s) & 1) {
               // Doubled with w = 2, the coordinate divides back to the same texel centre: (0.625,
               // 0.875) is sent as (1.25, 1.75). A program that skipped the division would read
               // elsewhere.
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
      // Only stages in the mask get a texture, bound at the sampler with the stage's number.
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
                     // The offset 3 gives each slice its own texels; the reference lookup must add
                     // the same 3.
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
            // The sampler returns the outcome of the depth comparison and not the stored depth.
            t.filter.compare = true;
            for (uint32_t k = 0; k < 16; k++) {
               // Texel (x, y) holds (x + 4y) / 16, which is the formula the reference uses.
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
      // The reference's view of a texture: divide by w for projected stages, then add the bump
      // offset in texture coordinates, then take the nearest texel. The order matters, as an
      // offset added before the division would be scaled by it.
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
            // The comparison is strict. Pixel 10 has the reference 2 * 0.25 + 0.125 = 0.625 and
            // reads stored 10 / 16 = 0.625, so it fails and gives 0; pixel 12 compares 0.125 with
            // 0.75 and gives 1.
            const double pass = c[2] < stored ? 1.0 : 0.0;
            return {pass, pass, pass, pass};
         }
         return Texel2D(s, x, y);
      };

      // One point per pixel.
      const std::vector<std::array<float, 4>> psValues = scene.Values(ps.refs);
      FFPRenderVertexDraw d;
      d.vs.program = vs.words;
      // The draw description holds bare pointers into vs.scratch and psValues, so both vectors
      // must stay alive and unresized until the draw returns.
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
         // Pixels of the 4 x 4 target are 0.5 wide in clip space, so these are pixel centres.
         // Point 6 lands at (0.25, -0.25), column 2 of row 1, and point i always fills pixel i.
         pos.push_back({-0.75f + 0.5f * float(i % 4), -0.75f + 0.5f * float(i / 4), 0.5f, 1.0f});
         c0.push_back(f4(diffuse[i]));
         c1.push_back(f4(specular[i]));
      }
      d.inputs = {pos, c0, c1};
      // Coordinate inputs follow the element order recorded by MakeUnlitVS, after position and
      // colours; another order would feed a stage the wrong set.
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
            // The reference gets the scene values that also filled the program's constants, so a
            // mismatch points to the program and not to the inputs.
            row.key.ref[k].constant = scene.constant[k];
            row.key.ref[k].bumpMat = scene.bumpMat[k];
            row.key.ref[k].lumScale = scene.lumScale[k];
            row.key.ref[k].lumOffset = scene.lumOffset[k];
         }
         const Vec4 col = FFPRef::TextureStages(
            row.key.ref, count, FFPRef::StageColors{diffuse[i], specular[i], scene.tfactor},
            [&](uint32_t s, double du, double dv) { return sample(i, s, du, dv); });
         // Specular is added after the last stage, as a separate step on top of the stage result.
         const Vec4 want = FFPRef::SpecularAdd(col, specular[i]);
         for (uint32_t c = 0; c < 4; c++) {
            EXPECT_NEAR(r.pixels[i][c], want[c], 1e-5) << row.name << " pixel " << i << " component " << c;
         }
      }
   }
}

// A pixel program writing diffuse plus specular (rgb; diffuse alpha), the
// colours read at their fixed registers 1 and 2.
std::vector<uint32_t> LitPS()
{
   // MOV copies all four diffuse components first, then ADD overwrites only xyz, so alpha stays
   // the diffuse alpha.
   const char *text = "FRAG DCL IN[1], COLOR[0], PERSPECTIVE DCL IN[2], COLOR[1], PERSPECTIVE "
                      "DCL OUT[0], COLOR[0] DCL TEMP[0] "
                      "0: MOV TEMP[0], IN[1] 1: ADD TEMP[0].xyz, IN[1], IN[2] 2: MOV OUT[0], TEMP[0] 3: END";
   TARGIProgram *prog = TARGIText_Parse(text);
   EXPECT_NE(prog, nullptr);
   // On a parse failure the result is empty and there is nothing to free.
   std::vector<uint32_t> words = prog ? TARGIWords(prog) : std::vector<uint32_t>{};
   if (prog) {
      TARGIEmit_FreeProgram(prog);
   }
   return words;
}

// ---- the geometry program, captured ----

using Regs = std::array<Vec4, 32>;

// A strip of vertices as transform feedback writes it: separate triangles,
// triangle i as vertices i, i + 1 + i % 2, i + 2 - i % 2.
std::vector<Regs> StripTriangles(const std::vector<Regs> &strip)
{
   std::vector<Regs> out;
   // Fewer than three vertices give no triangle. Odd triangles swap their last two vertices to
   // keep the winding: a strip of four becomes 0, 1, 2 and 1, 3, 2.
   for (size_t i = 0; i + 2 < strip.size(); i++) {
      if (i % 2 == 0) {
         out.insert(out.end(), {strip[i], strip[i + 1], strip[i + 2]});
      } else {
         out.insert(out.end(), {strip[i], strip[i + 2], strip[i + 1]});
      }
   }
   return out;
}

// Compares the vertices that the geometry program emits, register by register, with a list built
// on the CPU. This checks corners, wrapping and flat colours directly, where an image could look
// the same for different vertices.
TEST_F(TSSGpuTest, GeometryProgramCaptured)
{
   using GSTestSupport::GSKey;
   using GSTestSupport::GSScene;
   struct Row {
      const char *name;
      // 1 for points, 2 for lines, 3 for triangles, so it doubles as the number of vertices per
      // primitive.
      uint32_t primClass;
      uint16_t bits;
      bool texcoord, psize;
      // As used below: x and y mirror the expanded corners, a negative z flips sprites, and w = 1
      // selects flat colours.
      Vec4 rendering;
      // One bit per coordinate component to be wrapped; 0xF wraps all four.
      uint32_t wrap;
   };
   const uint16_t slot3 = 3u << STATEFFPKEY_GSS_SPRITE_SLOT_SHIFT;
   const Row rows[] = {
      {"points passed through", 1, 0, true, false, {1, 1, 1, 0}, 0},
      {"lines passed through, wrapped", 2, 0, true, false, {1, 1, 1, 0}, 3},
      {"triangles passed through, wrapped, flat", 3, 0, true, false, {1, 1, 1, 1}, 0xF},
      {"points expanded", 1, STATEFFPKEY_GSS_EXPAND_POINTS, true, false, {1, 1, 1, 0}, 0},
      {"sprites over GENERIC 0, flipped", 1, STATEFFPKEY_GSS_SPRITE_COORDS, true, true, {1, 1, -1, 0}, 0},
      {"sprites at the key's slot", 1, uint16_t(STATEFFPKEY_GSS_SPRITE_COORDS | slot3), false, true, {1, 1, 1, 0},
       0},
      {"point-filled triangle, flat", 3, STATEFFPKEY_GSS_EXPAND_POINTS, true, false, {1, -1, 1, 1}, 0},
      {"point-filled triangle, smooth", 3, STATEFFPKEY_GSS_EXPAND_POINTS, true, false, {1, 1, 1, 0}, 0},
   };
   for (const Row &row : rows) {
      const uint32_t n = row.primClass;  // vertices per primitive
      UnlitVS vs = MakeUnlitVS(row.texcoord ? 1 : 0, 0, row.psize);
      ASSERT_FALSE(vs.words.empty());
      StateFFPKey key = GSKey(row.primClass, row.bits);
      GSTestSupport::SetWrap(&key, 0, row.wrap);
      GSTestSupport::GSProgram gs;
      // The geometry program takes its inputs from the vertex program's output signature, so the
      // vertex program has to be generated first.
      GSTestSupport::GenerateGSProgram(&gs, key, vs.sig, true);
      ASSERT_TRUE(gs.ok) << row.name;
      GSScene scene;
      scene.rendering = row.rendering;
      const std::vector<std::array<float, 4>> gsValues = scene.Values(gs.refs);

      // Two primitives; vertex inputs at the VS elements' registers.
      const uint32_t vertices = 2 * n;
      std::vector<Regs> in(vertices);
      for (uint32_t v = 0; v < vertices; v++) {
         Regs &r = in[v];
         const double a = 0.7 * v;
         // w varies between 1 and 1.5, so corner offsets that ignore w give wrong positions.
         r[0] = {0.5 * std::cos(a), 0.5 * std::sin(a) - 0.1 * v, 0.25 + 0.05 * v, 1.0 + 0.25 * (v % 3)};
         r[1] = {0.1 * v, 0.9 - 0.1 * v, 0.5, 0.25 + 0.1 * v};
         r[2] = {0.3, 0.05 * v, 0.7 - 0.05 * v, 0.6};
         // Across a triangle the first component runs from 0.9 to 0.2 and the second from 0.15 to
         // 0.75. Both spans exceed one half, which is where wrapping changes a coordinate.
         r[3] = {0.9 - 0.35 * (v % 3), 0.15 + 0.3 * (v % 3), 0.5, 0.8};  // texture coordinate 0
         r[4] = {3.0 + 2.0 * v, 0, 0, 0};                                // PSIZE element value
      }
      FFPRenderVertexDraw d;
      d.vs.program = vs.words;
      d.vs.scratch = reinterpret_cast<const float(*)[4]>(vs.scratch.data());
      d.vs.numScratch = vs.numScratch;
      d.gsProgram = gs.words;
      d.gsScratch = reinterpret_cast<const float(*)[4]>(gsValues.data());
      d.numGsScratch = gs.refs.numRefs;
      d.topology = n == 1 ? 0 : (n == 2 ? 1 : 3);  // point, line, triangle list
      d.vertexCount = vertices;
      const bool expand = (row.bits & (STATEFFPKEY_GSS_EXPAND_POINTS | STATEFFPKEY_GSS_SPRITE_COORDS)) != 0;
      auto f4 = [](const Vec4 &v) { return std::array<float, 4>{float(v[0]), float(v[1]), float(v[2]), float(v[3])}; };
      const uint32_t elements = 3 + (row.texcoord ? 1 : 0) + (row.psize ? 1 : 0);
      for (uint32_t e = 0; e < elements; e++) {
         // Maps the element number to the register of the prepared inputs. Elements 0 to 2 map
         // directly; element 3 is the texture coordinate if there is one, otherwise the point size
         // in register 4.
         const uint32_t src = e < 3 ? e : (e == 3 && row.texcoord ? 3 : 4);
         std::vector<std::array<float, 4>> col;
         for (uint32_t v = 0; v < vertices; v++) {
            col.push_back(f4(in[v][src]));
         }
         d.inputs.push_back(col);
      }

      // The reference vertex list, primitive by primitive.
      const int32_t posReg = gs.Out(TARGI_SEM_POSITION, 0);
      const int32_t c0 = gs.Out(TARGI_SEM_COLOR, 0), c1 = gs.Out(TARGI_SEM_COLOR, 1);
      const int32_t tc = gs.Out(TARGI_SEM_GENERIC, 0), ps = gs.Out(TARGI_SEM_PSIZE, 0);
      // The reference below writes the position to register 0 directly, so that placement is
      // checked first. Texture coordinate and point size may be missing, in which case their
      // register is negative and they are skipped.
      ASSERT_EQ(posReg, 0);
      std::vector<Regs> want;
      for (uint32_t prim = 0; prim < 2; prim++) {
         const Regs *pv = &in[prim * n];
         // The largest value of each coordinate component within this primitive, needed by the
         // wrap reference; it starts far below any input and is reset for each primitive.
         Vec4 max{-1e9, -1e9, -1e9, -1e9};
         for (uint32_t v = 0; v < n; v++) {
            for (int c = 0; c < 4; c++) {
               max[c] = std::max(max[c], pv[v][3][c]);
            }
         }
         Vec4 clip[3];
         for (uint32_t v = 0; v < n; v++) {
            clip[v] = pv[v][0];
         }
         // Only a triangle has an orientation; points and lines use 1.
         const double f = n == 3 ? GSTestSupport::Orientation(clip) : 1.0;
         std::vector<Regs> prims;
         for (uint32_t v = 0; v < n; v++) {
            std::vector<Regs> strip;
            for (uint32_t k = 0; k < (expand ? 4u : 1u); k++) {
               Regs o{};
               // Flat shading takes both colours from the first vertex of the triangle; position,
               // coordinates and size still come from the vertex itself.
               const uint32_t from = (n == 3 && row.rendering[3] == 1.0) ? 0 : v;
               o[c0] = pv[from][1];
               o[c1] = pv[from][2];
               o[0] = pv[v][0];
               if (tc >= 0) {
                  o[tc] = n > 1 && row.wrap ? FFPRef::Wrap(pv[v][3], max, row.wrap) : pv[v][3];
               }
               if (ps >= 0) {
                  o[ps] = pv[v][4];
               }
               if (expand) {
                  double dx, dy, u, sv;
                  FFPRef::SpriteCorner(k, row.rendering[2] < 0, &dx, &dy, &u, &sv);
                  const double size = row.psize ? pv[v][4][0] : scene.pointSize;
                  // Squares at triangle corners are mirrored in y by rendering.y times the
                  // triangle's orientation, point sprites by rendering.z.
                  const double mirrorY = n == 3 ? row.rendering[1] * f : row.rendering[2];
                  o[0] = FFPRef::PointCorner(pv[v][0], dx, dy, size, scene.minSize, scene.maxSize, scene.width,
                                             scene.height, row.rendering[0], mirrorY);
                  if (row.bits & STATEFFPKEY_GSS_SPRITE_COORDS) {
                     // Comes after the pass-through copy above, because sprite coordinates replace
                     // the vertex's own in that register.
                     o[tc] = {u, sv, 0, 1};
                  }
               }
               strip.push_back(o);
            }
            if (expand) {
               // Capture stores separate triangles, so a four-corner strip counts as six vertices:
               // two point-filled triangles make 2 * 3 * 6 = 36.
               const std::vector<Regs> t = StripTriangles(strip);
               prims.insert(prims.end(), t.begin(), t.end());
            } else {
               prims.push_back(strip[0]);
            }
         }
         want.insert(want.end(), prims.begin(), prims.end());
      }
      // The capture size must be given before drawing, which is why the expected list is built
      // first.
      d.capturedVertices = uint32_t(want.size());
      const FFPRenderVertexResult r = FFPRender_DrawVertices(d);
      ASSERT_EQ(r.error, "") << row.name;
      ASSERT_EQ(r.outputs.size(), want.size()) << row.name;
      if (row.bits & STATEFFPKEY_GSS_SPRITE_COORDS && !row.texcoord) {
         EXPECT_EQ(tc, 3) << "the key's sprite slot";
      }
      for (size_t i = 0; i < want.size(); i++) {
         for (uint32_t reg = 0; reg < 32; reg++) {
            for (uint32_t c = 0; c < 4; c++) {
               // Components that the program does not write have no defined captured value, so
               // only those in the mask are compared.
               if (r.outputMasks[reg] & (1u << c)) {
                  // The tolerance is absolute up to a magnitude of 1 and relative above it.
                  EXPECT_NEAR(r.outputs[i][reg][c], want[i][reg][c], 1e-5 * std::max(1.0, std::fabs(want[i][reg][c])))
                     << row.name << " vertex " << i << " register " << reg << " component " << c;
               }
            }
         }
      }
   }
}

// Drawn through the geometry program: a point sprite of two pixels whose
// sprite coordinates sample a 2 x 2 texture in the generated pixel program,
// plain and flipped; and a point-filled triangle's three squares, flat and
// smooth. The 4 x 4 target has its pixel edges at multiples of 0.5 in clip
// space, so a square of size 2 centred on a pixel corner covers exactly four
// pixels. (A negative POINT_RENDERING.z mirrors the quad and flips the
// sprite coordinates, so the image is the same: the corners are checked one
// by one in GeometryProgramCaptured.)
TEST_F(TSSGpuTest, SpritesAndPointFilledTrianglesRendered)
{
   using GSTestSupport::GSKey;
   auto f4 = [](const Vec4 &v) { return std::array<float, 4>{float(v[0]), float(v[1]), float(v[2]), float(v[3])}; };
   GSTestSupport::GSScene scene;
   // The program turns sizes in pixels into clip space with these dimensions, so they must equal
   // the target's. A size of 2 on 4 pixels spans 2 * 2 / 4 = 1 in clip space, half a unit to each
   // side.
   scene.width = scene.height = 4;  // the target
   scene.pointSize = 2;
   scene.minSize = 1;
   scene.maxSize = 64;
   // Covered pixel (x, y) of a square whose top-left pixel is (x0, y0).
   auto inSquare = [](uint32_t x, uint32_t y, uint32_t x0, uint32_t y0) {
      return x >= x0 && x < x0 + 2 && y >= y0 && y < y0 + 2;
   };

   for (bool flipped : {false, true}) {
      scene.rendering = {1, 1, flipped ? -1.0 : 1.0, 0};
      const uint8_t vsFlags = STATEFFP_SPECULAR_ON;
      UnlitVS vs = MakeUnlitVS(0, vsFlags);
      // The vertex program has no coordinate set here, so the sprite coordinates go to the slot in
      // the key, and the pixel program samples stage 0 with them.
      StateFFPKey gkey = GSKey(1, uint16_t(STATEFFPKEY_GSS_SPRITE_COORDS | 3u << STATEFFPKEY_GSS_SPRITE_SLOT_SHIFT));
      GSTestSupport::GSProgram gs;
      GSTestSupport::GenerateGSProgram(&gs, gkey, vs.sig, true);
      ASSERT_TRUE(gs.ok);
      PsKey pk;
      pk.Linkage().Tex(0).Stage(0, STATEFFP_TC_MODULATE, 0, TEX, DIF, STATEFFP_TC_MODULATE, 0, TEX, DIF);
      // Both programs must be generated with the same VS flags, or the pixel program would expect
      // other colours than the vertex program supplies.
      pk.key.vs.vsFlags = vsFlags;
      PsProgram ps;
      GeneratePS(&ps, pk.key, true);
      ASSERT_TRUE(ps.ok);
      const PsScene psScene;
      const std::vector<std::array<float, 4>> psValues = psScene.Values(ps.refs);
      const std::vector<std::array<float, 4>> gsValues = scene.Values(gs.refs);
      FFPRenderTexture tex;
      tex.sampler = 0;
      tex.image.width = tex.image.height = 2;
      std::vector<float> data;
      for (uint32_t y = 0; y < 2; y++) {
         for (uint32_t x = 0; x < 2; x++) {
            const Vec4 t = Texel2D(5, x, y);
            data.insert(data.end(), {float(t[0]), float(t[1]), float(t[2]), float(t[3])});
         }
      }
      tex.data = FloatBytes(data);
      FFPRenderVertexDraw d;
      d.vs.program = vs.words;
      d.vs.scratch = reinterpret_cast<const float(*)[4]>(vs.scratch.data());
      d.vs.numScratch = vs.numScratch;
      d.gsProgram = gs.words;
      d.gsScratch = reinterpret_cast<const float(*)[4]>(gsValues.data());
      d.numGsScratch = gs.refs.numRefs;
      d.psProgram = ps.words;
      d.psScratch = reinterpret_cast<const float(*)[4]>(psValues.data());
      d.numPsScratch = ps.refs.numRefs;
      d.textures = {tex};
      d.vertexCount = 1;
      d.capturedVertices = 6;  // one strip of two triangles
      // One point in the middle of the target, covering pixels 1 and 2 on both axes. White diffuse
      // and zero specular leave the texel unchanged apart from clamping.
      d.inputs = {{{0.0f, 0.0f, 0.5f, 1.0f}}, {{1, 1, 1, 1}}, {{0, 0, 0, 0}}};
      const FFPRenderVertexResult r = FFPRender_DrawVertices(d);
      ASSERT_EQ(r.error, "") << flipped;
      ASSERT_EQ(r.pixels.size(), 16u);
      for (uint32_t i = 0; i < 16; i++) {
         const uint32_t x = i % 4, y = i / 4;
         Vec4 want{0, 0, 0, 0};
         if (inSquare(x, y, 1, 1)) {
            // The pixel nearest to the corner whose offset, mirrored by
            // POINT_RENDERING.z, points its way reads the corner's texel.
            for (uint32_t k = 0; k < 4; k++) {
               double dx, dy, u, v;
               FFPRef::SpriteCorner(k, flipped, &dx, &dy, &u, &v);
               const bool left = dx < 0, upper = dy * scene.rendering[2] < 0;
               // Exactly one of the four corners matches each covered pixel, so the texel is
               // assigned once; pixels outside the square keep the zero of the cleared target.
               if (left == (x == 1) && upper == (y == 1)) {
                  const Vec4 t = Texel2D(5, uint32_t(u), uint32_t(v));
                  // MODULATE clamps to 0..1, and the texels go beyond that: texel (1, 0) has red
                  // -0.5, which is drawn as 0.
                  auto sat = [](double a) { return std::min(std::max(a, 0.0), 1.0); };
                  want = {sat(t[0]), sat(t[1]), sat(t[2]), sat(t[3])};  // MODULATE with a white diffuse
               }
            }
         }
         for (uint32_t c = 0; c < 4; c++) {
            EXPECT_NEAR(r.pixels[i][c], want[c], 1e-5) << (flipped ? "flipped" : "plain") << " pixel " << i
                                                       << " component " << c;
         }
      }
   }

   for (bool flat : {false, true}) {
      scene.rendering = {1, 1, 1, flat ? 1.0 : 0.0};
      UnlitVS vs = MakeUnlitVS(0, 0);
      GSTestSupport::GSProgram gs;
      GSTestSupport::GenerateGSProgram(&gs, GSKey(3, STATEFFPKEY_GSS_EXPAND_POINTS), vs.sig, true);
      ASSERT_TRUE(gs.ok);
      const std::vector<std::array<float, 4>> gsValues = scene.Values(gs.refs);
      FFPRenderVertexDraw d;
      d.vs.program = vs.words;
      d.vs.scratch = reinterpret_cast<const float(*)[4]>(vs.scratch.data());
      d.vs.numScratch = vs.numScratch;
      d.gsProgram = gs.words;
      d.gsScratch = reinterpret_cast<const float(*)[4]>(gsValues.data());
      d.numGsScratch = gs.refs.numRefs;
      // A hand-written program without constants, so no pixel constants are passed; it shows the
      // interpolated colours directly.
      d.psProgram = LitPS();
      d.topology = 3;  // triangle list
      d.vertexCount = 3;
      d.capturedVertices = 18;  // three strips of two triangles
      // Each vertex sits on a pixel corner, so its square covers whole pixels: (-0.5, -0.5) covers
      // columns and rows 0 and 1.
      const Vec4 pos[3] = {{-0.5, -0.5, 0.5, 1}, {0.5, -0.5, 0.5, 1}, {-0.5, 0.5, 0.5, 1}};
      const Vec4 dif[3] = {{0.9, 0.1, 0.2, 0.6}, {0.1, 0.8, 0.3, 0.7}, {0.2, 0.3, 0.7, 0.8}};
      const Vec4 spe[3] = {{0.05, 0.0, 0.1, 0.0}, {0.0, 0.1, 0.0, 0.0}, {0.1, 0.1, 0.1, 0.0}};
      d.inputs.resize(3);
      for (uint32_t v = 0; v < 3; v++) {
         d.inputs[0].push_back(f4(pos[v]));
         d.inputs[1].push_back(f4(dif[v]));
         d.inputs[2].push_back(f4(spe[v]));
      }
      const FFPRenderVertexResult r = FFPRender_DrawVertices(d);
      ASSERT_EQ(r.error, "") << flat;
      ASSERT_EQ(r.pixels.size(), 16u);
      // Top-left pixels of the three squares. They do not overlap, so drawing order has no effect,
      // and the lower right quarter stays zero.
      const uint32_t corner[3][2] = {{0, 0}, {2, 0}, {0, 2}};
      for (uint32_t i = 0; i < 16; i++) {
         const uint32_t x = i % 4, y = i / 4;
         Vec4 want{0, 0, 0, 0};
         for (uint32_t v = 0; v < 3; v++) {
            if (inSquare(x, y, corner[v][0], corner[v][1])) {
               // Flat shading gives all three squares the first vertex's colours. The square of
               // vertex 1 is {0.1, 0.9, 0.3, 0.7} when smooth and {0.95, 0.1, 0.3, 0.6} when flat.
               const uint32_t from = flat ? 0 : v;
               want = {dif[from][0] + spe[from][0], dif[from][1] + spe[from][1], dif[from][2] + spe[from][2],
                       dif[from][3]};
            }
         }
         for (uint32_t c = 0; c < 4; c++) {
            EXPECT_NEAR(r.pixels[i][c], want[c], 1e-5) << (flat ? "flat" : "smooth") << " pixel " << i
                                                       << " component " << c;
         }
      }
   }
}

}  // namespace
