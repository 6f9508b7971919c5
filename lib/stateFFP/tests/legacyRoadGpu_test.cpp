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

// Skips each test when the GPU runner is not available. The base class is set up first, and a skip
// raised in SetUp keeps the test body from running.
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
   // An output without a program, such as the geometry stage of a draw that needs none, gives an
   // empty list.
   return o.program != nullptr ? std::vector<uint32_t>(o.program, o.program + TARGIFormat_ProgramLength(o.program))
                               : std::vector<uint32_t>{};
}

std::vector<V4> Values(const StateRefTable &t, const Scene &s, StateRefMatrixCache *cache)
{
   // At least one row, so that the pointer handed on is usable for a stage without references. The
   // cast below relies on V4 being four contiguous floats.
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
   // Sprite coordinates and point expansion need the geometry variant for whatever primitive class
   // the key has. Otherwise class 1 never needs it, and the other classes do when a wrap nibble is
   // set or the state word has a bit above the lowest two.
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
Road RunRoad(Scene &s, const std::vector<std::vector<V4>> &inputs, bool pixelTriangles = false,
             const std::vector<FFPRenderTexture> &textures = {}, bool unreadFog = false)
{
   Road road;
   // The scene's key is still zero and all its state is dirty, so the update must report a change.
   // The update also has to come first because each variant below is generated from the key.
   EXPECT_TRUE(s.Update()) << "a new context rebuilds its key";
   const bool ffpVS = StateFFPKey_VSId(&s.key) == STATEFFPKEY_NO_SHADER;
   TARGIEmitContext *e = TARGIEmit_Create(TARGI_SHADER_VERT);
   bool ok;
   if (ffpVS) {
      StateFFPTnLUsage usage[STATEFFP_TNL_USAGE_ENTRIES];
      // memset writes the marker into every byte, so each entry starts as not fed by an input
      // before the generator runs.
      std::memset(usage, STATEFFP_TNL_NO_INPUT, sizeof usage);
      ok = StateFFP_GenerateTnL(e, &s.key, &s.caps, usage);
   } else {
      uint8_t usage[SHADERTRANS_VS_INPUTS][2];
      std::memset(usage, SHADERTRANS_VS_INPUT_UNUSED, sizeof usage);
      const QEL3dShaderBinding &b = s.L.shaders[0];
      // The binding stores its length in bytes and the translator takes words. Slot 0 of the
      // shaders is the vertex shader, slot 1 the pixel shader.
      ok = ShaderTrans_TranslateVS(e, b.tokenBytes / 4, b.tokens, &s.key, &s.caps, usage);
   }
   // Zeroed, because the three free calls at the end run for all of them, including a geometry or
   // pixel stage that was not built.
   TARGIEmitOutput vs{}, gs{}, ps{};
   TARGIOutputSignature sig{};
   if (!ok) {
      // This early return frees just the emit context: the three outputs are still empty, as
      // StateFFP_FinishVS has not run.
      TARGIEmit_Destroy(e);
      road.error = "vertex variant refused";
      return road;
   }
   // Fills both the vertex program and its output signature. The signature is what the geometry
   // variant is built against, so this has to come before StateFFP_BuildGS.
   StateFFP_FinishVS(e, &vs, &sig);
   TARGIEmit_Destroy(e);
   const bool needsGS = NeedsGS(s.key);
   // The scene's key is passed for both key parameters, as it is for the pixel variant below. A
   // refusal is only recorded here; the later steps test the error and fall through to the frees.
   if (needsGS && !StateFFP_BuildGS(&s.key, &s.key, &s.caps, &gs, &sig)) {
      road.error = "geometry variant refused";
   }
   const QEL3dShaderBinding &p = s.L.shaders[1];
   const bool ffpPS = StateFFPKey_PSId(&s.key.ps) == STATEFFPKEY_NO_SHADER;
   // With no pixel shader bound, zero words and a null pointer are passed and the program comes
   // from the key alone.
   if (road.error.empty() &&
       !StateFFP_BuildPS(&s.key, &s.key.ps, ffpPS ? 0 : p.tokenBytes / 4, ffpPS ? nullptr : p.tokens, &ps, &s.caps)) {
      road.error = "pixel variant refused";
   }
   if (road.error.empty()) {
      StateRefMatrixCache cache;
      // One matrix cache serves all three stages, which is sound because the scene does not change
      // between the calls.
      StateRef_InitMatrixCache(&cache);
      // The stage structs below hold bare pointers into these vectors, so the vectors must live
      // until the draw has returned.
      const std::vector<V4> vsValues = Values(vs.constRefs, s, &cache);
      const std::vector<V4> gsValues = Values(gs.constRefs, s, &cache);
      const std::vector<V4> psValues = Values(ps.constRefs, s, &cache);
      if (pixelTriangles) {
         FFPRenderStage vsStage{Words(vs), reinterpret_cast<const float(*)[4]>(vsValues.data()),
                                vs.constRefs.numRefs};
         FFPRenderStage psStage{Words(ps), reinterpret_cast<const float(*)[4]>(psValues.data()),
                                ps.constRefs.numRefs};
         std::vector<FFPRenderPixel> pixels(16);
         // This path needs 16 values in both inputs. The runner places the triangles itself, so of
         // the position only z is used, and a geometry program would not be drawn.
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
      // All elements need as many values as the first one, whose length sets the vertex count.
      d.vertexCount = uint32_t(inputs[0].size());
      d.capturedVertices = needsGS ? 4 * d.vertexCount : 0; // point lists: one quad per point
      d.captureBuiltins = false;
      d.allowUnreadOutputs = unreadFog;
      d.textures = textures;
      const FFPRenderVertexResult r = FFPRender_DrawVertices(d);
      road.error = r.error;
      road.pixels = r.pixels;
   }
   // Shared exit for success and for a refused geometry or pixel variant.
   StateFFP_FreeVS(&vs);
   StateFFP_FreeGS(&gs);
   StateFFP_FreePS(&ps);
   return road;
}

// Pixel i of the 4 x 4 target: its centre in clip space.
V4 PixelPos(uint32_t i, float z = 0.5f)
{
   // The centres lie 0.5 apart, starting at -0.75. Pixel 6 is column 2 of row 1 and gives (0.25,
   // -0.25).
   return {-0.75f + 0.5f * float(i % 4), -0.75f + 0.5f * float(i / 4), z, 1.0f};
}

Vec4 ToVec(const V4 &v) { return {v[0], v[1], v[2], v[3]}; }

V4 Colour(uint32_t i)
{
   // Each pixel gets its own colour, with all components between 0 and 1 and none of them 0, so a
   // drawn pixel can't be mistaken for the clear colour. Alpha passes 0.5 between pixel 4 (0.47)
   // and pixel 5 (0.51), which the alpha test row uses.
   return {0.05f + 0.06f * float(i), 0.9f - 0.05f * float(i), 0.25f + 0.03f * float(i % 5), 0.31f + 0.04f * float(i)};
}

// Doubles as the mark for a pixel that must not be drawn, so a row can't expect a drawn pixel
// whose four components are all 0.
const Vec4 kClear = {0, 0, 0, 0};

using Setup = std::function<void(Scene &, std::vector<std::vector<V4>> &)>;
// One case of the table: setup fills a fresh scene and its vertex inputs, and want computes the
// expected colour of a pixel on its own from the reference equations. want is called several times
// per pixel, so it must give the same answer each time.
struct Row {
   // The defaults let a row leave out its trailing arguments; a plain case gives just name, setup
   // and want.
   Row(const char *n, Setup s, std::function<Vec4(uint32_t)> w, bool triangles = false,
       std::vector<FFPRenderTexture> t = {}, bool fog = false)
      : name(n), setup(std::move(s)), want(std::move(w)), pixelTriangles(triangles), textures(std::move(t)),
        unreadFog(fog)
   {
   }
   const char *name;
   Setup setup;
   std::function<Vec4(uint32_t pixel)> want; // kClear: discarded or clipped
   bool pixelTriangles;
   std::vector<FFPRenderTexture> textures;
   // Pixel fog: the vertex variant still writes its FOG output, which the
   // pixel variant (fog from its position) does not read.
   bool unreadFog;
};


uint32_t ARGB(const Vec4 &c)
{
   auto b = [](double v) { return uint32_t(std::lround(v * 255.0)) & 0xFF; };
   // Vec4 is in the order red, green, blue, alpha, while the state word has alpha on top. The
   // colour (0.2, 0.4, 0.8, 1) becomes 0xFF3366CC.
   return b(c[3]) << 24 | b(c[0]) << 16 | b(c[1]) << 8 | b(c[2]);
}

// Points, one per pixel, with a position and a diffuse colour.
void ColouredPoints(Scene &s, std::vector<std::vector<V4>> &in, float z = 0.5f)
{
   s.prim = 2;
   // The position takes 16 bytes, which is why the colour starts at offset 16. Inputs follow the
   // order of these elements: in[0] positions, in[1] colours.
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

// The 4 x 4 texture of the texture rows, texel (x, y), and the coordinate
// of pixel i's texel: a shuffled one, at its centre.
Vec4 Texel(uint32_t x, uint32_t y)
{
   // Alpha rises by 0.05 per texel from 0.25 to 1, so all sixteen texels differ and a fetch from
   // the wrong one shows in the result.
   return {0.1 + 0.2 * x, 0.8 - 0.15 * y, 0.3 + 0.1 * ((x + y) % 3), 0.25 + 0.05 * (x + 4 * y)};
}
// 7 is coprime to 16, so the sixteen pixels reach sixteen different texels: pixel 0 takes texel 3,
// pixel 1 texel 10, pixel 2 texel 1. A pixel drawn with its neighbour's coordinate is therefore
// noticed.
uint32_t TexelOf(uint32_t i) { return (i * 7 + 3) % 16; }
V4 TexCoord(uint32_t i)
{
   const uint32_t t = TexelOf(i);
   // Half a texel is added to hit the centre. Pixel 1 takes texel 10, column 2 of row 2, at
   // (0.625, 0.625).
   return {(float(t % 4) + 0.5f) / 4.0f, (float(t / 4) + 0.5f) / 4.0f, 0.0f, 1.0f};
}
const Vec4 kKeyRed = {1, 0, 0, 1}; // R5G6B5 0xF800
// The texel with index keyed, counted row by row, is replaced by the key colour. The default -1
// equals no index and leaves the pattern whole.
std::vector<FFPRenderTexture> Texture(int32_t keyed = -1)
{
   FFPRenderTexture t;
   std::vector<float> data;
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t x = 0; x < 4; x++) {
         const Vec4 v = int32_t(x + 4 * y) == keyed ? kKeyRed : Texel(x, y);
         data.insert(data.end(), {float(v[0]), float(v[1]), float(v[2]), float(v[3])});
      }
   }
   t.data.resize(data.size() * 4);
   // The floats are copied as raw bytes: 16 texels of 4 floats make 256 bytes, matching the
   // RGBA32F format that FFPRenderTexture has by default.
   std::memcpy(t.data.data(), data.data(), t.data.size());
   return {t};
}

// Coloured points with a texture coordinate, stage 0 sampling the texture.
void TexturedPoints(Scene &s, std::vector<std::vector<V4>> &in, uint32_t format = SVGA3D_A8R8G8B8)
{
   ColouredPoints(s, in);
   s.decl.push_back(Element(DECL_FLOAT2, USAGE_TEXCOORD, 0, 32));
   // The format given here only reaches the key. The texels drawn come from Texture(), which stays
   // RGBA32F whichever format a row names.
   s.Bind(0, 1, 2, format);
   in.push_back({});
   for (uint32_t i = 0; i < 16; i++) {
      in[2].push_back(TexCoord(i));
   }
}

// Takes its arguments in the same order as RefStage, so a row's setup and its expectation can be
// compared side by side.
void Stage(Scene &s, uint32_t i, uint32_t op, uint32_t a1, uint32_t a2, uint32_t aop, uint32_t aa1, uint32_t aa2)
{
   s.TS(i, SVGA3D_TS_COLOROP, op).TS(i, SVGA3D_TS_COLORARG1, a1).TS(i, SVGA3D_TS_COLORARG2, a2);
   s.TS(i, SVGA3D_TS_ALPHAOP, aop).TS(i, SVGA3D_TS_ALPHAARG1, aa1).TS(i, SVGA3D_TS_ALPHAARG2, aa2);
}

FFPRef::TexStage RefStage(uint32_t op, uint32_t a1, uint32_t a2, uint32_t aop, uint32_t aa1, uint32_t aa2)
{
   FFPRef::TexStage t{};
   t.colorOp = op;
   // The argument index follows the state names, ARG1 at 1 and ARG2 at 2; index 0 stays zero.
   t.colorArg[1] = a1;
   t.colorArg[2] = a2;
   t.alphaOp = aop;
   t.alphaArg[1] = aa1;
   t.alphaArg[2] = aa2;
   return t;
}

Vec4 Stages(uint32_t i, const std::vector<FFPRef::TexStage> &stages, const Vec4 &tfactor)
{
   const uint32_t t = TexelOf(i);
   const Vec4 c = FFPRef::TextureStages(stages.data(), uint32_t(stages.size()),
                                        FFPRef::StageColors{ToVec(Colour(i)), {0, 0, 0, 0}, tfactor},
                                        [&](uint32_t, double, double) { return Texel(t % 4, t / 4); });
   // The scenes switch specular on with no COLOR 1 element, hence the added colour of zero.
   return FFPRef::SpecularAdd(c, {0, 0, 0, 0});
}

enum : uint32_t { TA_TFACTOR = 1, TA_CURRENT = 2, TA_DIFFUSE = 3, TA_TEXTURE = 4 };
enum : uint32_t { TC_DISABLE = 1, TC_SELECTARG1 = 2, TC_MODULATE = 4, TC_ADD = 5, TC_DOTPRODUCT3 = 15 };

// One point at the corner of pixels 0, 1, 4 and 5 (pixel coordinates
// (1, 1)), which a size of 2 covers exactly.
void BigPoint(Scene &s, std::vector<std::vector<V4>> &in, float size)
{
   ColouredPoints(s, in);
   s.L.viewport = {0, 0, 4, 4};
   s.RSf(SVGA3D_RS_POINTSIZE, size);
   // Replaces the sixteen points by a single one. On the 4-pixel axis, clip -0.5 falls at (-0.5 +
   // 1) / 2 * 4 = 1, and a size of 2 then reaches from 0 to 2 in both directions.
   in[0] = {{-0.5f, -0.5f, 0.5f, 1.0f}};
   in[1] = {Colour(3)};
}
Vec4 BigPointPixel(uint32_t i) { return i == 0 || i == 1 || i == 4 || i == 5 ? ToVec(Colour(3)) : kClear; }

// Pixel fog from w: the projection makes w the eye z (and clip z half of
// it); each point sits at eye depth 1 + 0.2 i, its x and y scaled by it.
void PixelFogPoints(Scene &s, std::vector<std::vector<V4>> &in, uint32_t function)
{
   ColouredPoints(s, in);
   float *proj = s.L.transforms[SVGA3D_TRANSFORM_PROJECTION];
   // With a position w of 1, clip z becomes half the eye z and clip w the eye z itself, so the
   // depth after the divide is 0.5 for every point while w still varies.
   proj[10] = 0.5f;
   proj[11] = 1.0f;
   proj[15] = 0.0f;
   for (uint32_t i = 0; i < 16; i++) {
      const float z = 1.0f + 0.2f * float(i);
      const V4 p = PixelPos(i);
      // Scaling by z cancels the divide by w. Pixel 5 has z = 2 and centre (-0.25, -0.25): it is
      // sent as (-0.5, -0.5, 2) and lands on its centre again.
      in[0][i] = {p[0] * z, p[1] * z, z, 1.0f};
   }
   s.RS(SVGA3D_RS_FOGENABLE, 1).RS(SVGA3D_RS_FOGMODE, 0x01020000 | function).RS(SVGA3D_RS_FOGCOLOR, 0xFF336699);
   s.RSf(SVGA3D_RS_FOGDENSITY, 0.3f);
}
Vec4 PixelFog(uint32_t i, uint32_t code)
{
   // These numbers repeat the setup and must change with it: 0xFF336699 is (0.2, 0.4, 0.6, 1), the
   // density is 0.3, and the depth is the w of pixel i.
   return FFPRef::FogBlend(ToVec(Colour(i)), {0.2, 0.4, 0.6, 1}, FFPRef::FogFactor(code, 1.0 + 0.2 * i, 0, 1, 0.3));
}

// Lit points: a directional, a point and a spot light with specular, the
// material's colours, unit normals turning across the target.
Vec4 Normal(uint32_t i)
{
   // z is -1 before the division by the length, so the normals turn towards the lights, which sit
   // at z = -2 or shine towards positive z.
   const double x = -0.6 + 0.4 * (i % 4), y = -0.6 + 0.4 * (i / 4), z = -1.0;
   const double l = std::sqrt(x * x + y * y + z * z);
   return {x / l, y / l, z / l, 0};
}

// Describes each light twice, in the legacy context and in the reference's own form, from the same
// arrays. lights must have room for three, and a value changed in one description must be changed
// in the other.
void LitPoints(Scene &s, std::vector<std::vector<V4>> &in, FFPRef::Light lights[3])
{
   s.prim = 2;
   s.decl = {Element(DECL_FLOAT4, USAGE_POSITION), Element(DECL_FLOAT3, USAGE_NORMAL, 0, 16)};
   // With vertex materials off, the colours come from the material alone; the declaration has no
   // colour element. The ambient 0xFF102030 is repeated in the expectation of the lit row.
   s.RS(SVGA3D_RS_SPECULARENABLE, 1).RS(SVGA3D_RS_VERTEXMATERIALENABLE, 0).RS(SVGA3D_RS_AMBIENT, 0xFF102030);
   QEL3dMaterial &m = s.L.material;
   const float md[4] = {0.6f, 0.5f, 0.4f, 0.8f}, ma[4] = {0.2f, 0.2f, 0.3f, 1}, ms[4] = {0.7f, 0.7f, 0.7f, 1},
               me[4] = {0.05f, 0.0f, 0.1f, 0};
   std::memcpy(m.diffuse, md, 16);
   std::memcpy(m.ambient, ma, 16);
   std::memcpy(m.specular, ms, 16);
   std::memcpy(m.emissive, me, 16);
   m.shininess = 12.0f;
   // Light 0 directional, 1 point, 2 spot (type 3), in the order of the key:
   // point, spot, directional.
   const uint32_t types[3] = {4, 1, 3};
   // The position entry of the directional light and the direction entry of the point light are
   // placeholders that keep the arrays indexed by light.
   const float pos[3][4] = {{0, 0, 0, 1}, {0.5f, 0.5f, -2.0f, 1}, {-0.5f, 0.0f, -2.0f, 1}};
   const float dir[3][4] = {{0.3f, -0.2f, 1.0f, 0}, {0, 0, 1, 0}, {0.2f, 0.0f, 1.0f, 0}};
   for (uint32_t l = 0; l < 3; l++) {
      QEL3dLightData &d = s.L.lights[l].data;
      s.L.lights[l].enabled = 1;
      d.type = types[l];
      const float dif[4] = {0.8f - 0.2f * float(l), 0.6f, 0.3f + 0.2f * float(l), 1}, spe[4] = {0.5f, 0.5f, 0.4f, 1},
                  amb[4] = {0.05f, 0.05f * float(l), 0.1f, 1};
      std::memcpy(d.diffuse, dif, 16);
      std::memcpy(d.specular, spe, 16);
      std::memcpy(d.ambient, amb, 16);
      std::memcpy(d.position, pos[l], 16);
      std::memcpy(d.direction, dir[l], 16);
      d.range = 100.0f;
      d.attenuation0 = 1.0f;
      // Gives the three lights linear attenuations of 0, 0.1 and 0.2, so the distance term differs
      // between the point and the spot light.
      d.attenuation1 = 0.1f * float(l);
      d.attenuation2 = 0.0f;
      d.theta = 0.3f;
      d.phi = 0.9f;
      d.falloff = 1.0f;
      FFPRef::Light &r = lights[l];
      r.type = types[l];
      r.position = {pos[l][0], pos[l][1], pos[l][2], 1};
      r.direction = {dir[l][0], dir[l][1], dir[l][2], 0};
      r.diffuse = {dif[0], dif[1], dif[2], dif[3]};
      r.specular = {spe[0], spe[1], spe[2], spe[3]};
      r.ambient = {amb[0], amb[1], amb[2], amb[3]};
      r.att0 = 1.0;
      r.att1 = 0.1 * l;
      r.att2 = 0.0;
      r.range = 100.0;
      r.theta = 0.3;
      r.phi = 0.9;
      r.falloff = 1.0;
   }
   in.assign(2, {});
   for (uint32_t i = 0; i < 16; i++) {
      in[0].push_back(PixelPos(i));
      const Vec4 n = Normal(i);
      // The element is a FLOAT3; the fourth number only fills the V4.
      in[1].push_back({float(n[0]), float(n[1]), float(n[2]), 0.0f});
   }
}

std::vector<Row> Rows()
{
   // The rows that use this capture it by value, as their functions run after Rows has returned.
   const Vec4 fogColor = {0.2, 0.4, 0.8, 1.0};
   return {
      {"unlit coloured points", [](Scene &s, auto &in) { ColouredPoints(s, in); },
       [](uint32_t i) { return ToVec(Colour(i)); }},
      {"vertex LINEAR fog",
       [=](Scene &s, auto &in) {
          ColouredPoints(s, in);
          for (uint32_t i = 0; i < 16; i++) {
             // Depths run from 0 to 0.75 across a fog range of 0.1 to 0.6, which covers both
             // clamps and the slope: pixels 0 to 2 are unfogged, pixel 7 at 0.35 is half fogged,
             // and pixels 12 to 15 show the fog colour alone.
             in[0][i][2] = 0.05f * float(i);
          }
          s.RS(SVGA3D_RS_FOGENABLE, 1).RS(SVGA3D_RS_FOGMODE, 0x01010003).RS(SVGA3D_RS_FOGCOLOR, ARGB(fogColor));
          s.RSf(SVGA3D_RS_FOGSTART, 0.1f).RSf(SVGA3D_RS_FOGEND, 0.6f);
       },
       [=](uint32_t i) {
          return FFPRef::FogBlend(ToVec(Colour(i)), fogColor, FFPRef::FogFactor(1, 0.05 * i, 0.1, 0.6, 1.0));
       }},
      {"pixel EXP fog, projection not affine", [](Scene &s, auto &in) { PixelFogPoints(s, in, SVGA3D_FOGFUNC_EXP); },
       [](uint32_t i) { return PixelFog(i, 2); }, false, {}, true},
      {"pixel EXP2 fog, projection not affine", [](Scene &s, auto &in) { PixelFogPoints(s, in, SVGA3D_FOGFUNC_EXP2); },
       [](uint32_t i) { return PixelFog(i, 3); }, false, {}, true},
      {"lit: directional, point and spot lights with specular",
       [](Scene &s, auto &in) {
          FFPRef::Light lights[3];
          LitPoints(s, in, lights);
       },
       [](uint32_t i) {
          // Builds a scene of its own to get the same material and lights again. Its constructor
          // resets the shared surface table, which is harmless here because the draw is over when
          // expectations are computed.
          Scene s;
          std::vector<std::vector<V4>> in;
          FFPRef::Light lights[3];
          LitPoints(s, in, lights);
          const QEL3dMaterial &m = s.L.material;
          auto v = [](const float *f) { return Vec4{f[0], f[1], f[2], f[3]}; };
          const FFPRef::LitColors lit =
             FFPRef::Lighting(ToVec(PixelPos(i)), Normal(i), true, lights, 3, {0x10 / 255.0, 0x20 / 255.0, 0x30 / 255.0, 1},
                              v(m.ambient), v(m.diffuse), v(m.specular), v(m.emissive), m.shininess);
          return FFPRef::SpecularAdd(lit.diffuse, lit.specular);
       }},
      {"MODULATE(TEXTURE, DIFFUSE) then ADD(CURRENT, TFACTOR)",
       [](Scene &s, auto &in) {
          TexturedPoints(s, in);
          Stage(s, 0, TC_MODULATE, TA_TEXTURE, TA_DIFFUSE, TC_SELECTARG1, TA_TEXTURE, 0);
          Stage(s, 1, TC_ADD, TA_CURRENT, TA_TFACTOR, TC_SELECTARG1, TA_CURRENT, 0);
          s.RS(SVGA3D_RS_TEXTUREFACTOR, 0x40201008);
       },
       [](uint32_t i) {
          // The texture factor 0x40201008 is split as red 0x20, green 0x10, blue 0x08 and alpha
          // 0x40. Its alpha does not reach the result, since both alpha operations select their
          // first argument, starting with the texture.
          return Stages(i,
                        {RefStage(TC_MODULATE, TA_TEXTURE, TA_DIFFUSE, TC_SELECTARG1, TA_TEXTURE, 0),
                         RefStage(TC_ADD, TA_CURRENT, TA_TFACTOR, TC_SELECTARG1, TA_CURRENT, 0)},
                        {0x20 / 255.0, 0x10 / 255.0, 0x08 / 255.0, 0x40 / 255.0});
       },
       false, Texture()},
      {"DOTPRODUCT3(TEXTURE, DIFFUSE)",
       [](Scene &s, auto &in) {
          TexturedPoints(s, in);
          Stage(s, 0, TC_DOTPRODUCT3, TA_TEXTURE, TA_DIFFUSE, TC_SELECTARG1, TA_TEXTURE, 0);
       },
       [](uint32_t i) {
          return Stages(i, {RefStage(TC_DOTPRODUCT3, TA_TEXTURE, TA_DIFFUSE, TC_SELECTARG1, TA_TEXTURE, 0)}, {});
       },
       false, Texture()},
      {"colour key on an R5G6B5 texture",
       [](Scene &s, auto &in) {
          TexturedPoints(s, in, SVGA3D_R5G6B5);
          Stage(s, 0, TC_MODULATE, TA_TEXTURE, TA_DIFFUSE, TC_SELECTARG1, TA_TEXTURE, 0);
          s.TS(0, SVGA3D_TS_COLOR_KEY_ENABLE, 1).TS(0, SVGA3D_TS_COLOR_KEY, 0xF800);
       },
       [](uint32_t i) {
          const uint32_t t = TexelOf(i);
          // Texel 5 holds the key colour, and pixel 14 is the one that samples it: (14 * 7 + 3) %
          // 16 = 5. That pixel alone must be discarded.
          return t == 5 ? kClear
                        : Stages(i, {RefStage(TC_MODULATE, TA_TEXTURE, TA_DIFFUSE, TC_SELECTARG1, TA_TEXTURE, 0)}, {});
       },
       false, Texture(5)},
      {"guest vs_2_0 and ps_2_0 with linkage",
       [](Scene &s, auto &in) {
          // Static because the scene stores only a pointer to the tokens and is translated after
          // this function has returned. The same holds for the pixel shader below.
          static const std::vector<uint32_t> vs =
             SM3Asm(SM3_Version(false, 2, 0))
                .Dcl(USAGE_POSITION, 0, SM3_Dst(SM3_REG_INPUT, 0))
                .Dcl(USAGE_TEXCOORD, 0, SM3_Dst(SM3_REG_INPUT, 1))
                .Op(1, {SM3_Dst(SM3_REG_RASTOUT, 0), SM3_Src(SM3_REG_INPUT, 0)})
                .Op(1, {SM3_Dst(SM3_REG_OUTPUT, 0), SM3_Src(SM3_REG_INPUT, 1)})
                .End();
          static const std::vector<uint32_t> ps = SM3Asm(SM3_Version(true, 2, 0))
                                                     .Dcl(0, 0, SM3_Dst(SM3_REG_ADDR, 0))
                                                     .Op(1, {SM3_Dst(SM3_REG_COLOROUT, 0), SM3_Src(SM3_REG_ADDR, 0)})
                                                     .End();
          s.prim = 2;
          s.decl = {Element(DECL_FLOAT4, USAGE_POSITION), Element(DECL_FLOAT2, USAGE_TEXCOORD, 0, 16)};
          s.Shader(0, 7, vs).Shader(1, 8, ps);
          in.assign(2, {});
          for (uint32_t i = 0; i < 16; i++) {
             in[0].push_back(PixelPos(i));
             in[1].push_back(TexCoord(i));
          }
       },
       [](uint32_t i) { return ToVec(TexCoord(i)); }},
      {"points of size 2 expanded by the geometry variant",
       [](Scene &s, auto &in) { BigPoint(s, in, 2.0f); }, BigPointPixel},
      {"points of size 2 drawn natively", [](Scene &s, auto &in) {
          // The only setting that differs from the row before; the expected pixels are the same
          // four.
          s.caps.flag1 = 1;
          BigPoint(s, in, 2.0f);
       },
       BigPointPixel},
      {"point scale", [](Scene &s, auto &in) {
          s.caps.flag1 = 1;
          BigPoint(s, in, 2.0f);
          // size x viewport height / sqrt(A): 2 x 4 / 4.
          s.RS(SVGA3D_RS_POINTSCALEENABLE, 1).RSf(SVGA3D_RS_POINTSCALE_A, 16.0f).RSf(SVGA3D_RS_POINTSCALE_B, 0.0f);
       },
       BigPointPixel},
      {"point sprites of size 2 from the geometry variant",
       [](Scene &s, auto &in) {
          BigPoint(s, in, 2.0f);
          // The declaration has no texture coordinate, so the coordinates that stage 0 samples
          // with must come from the sprite.
          s.RS(SVGA3D_RS_POINTSPRITEENABLE, 1);
          s.Bind(0, 1, 2, SVGA3D_A8R8G8B8);
          Stage(s, 0, TC_MODULATE, TA_TEXTURE, TA_DIFFUSE, TC_SELECTARG1, TA_TEXTURE, 0);
       },
       [](uint32_t i) {
          if (BigPointPixel(i) == kClear) {
             return kClear;
          }
          // Sprite coordinates (0.25 or 0.75 per axis): u grows to the
          // right, v down the screen, whose bottom row is the runner's row 0
          // (as for pre-transformed vertices: no flipped viewport).
          const uint32_t tx = i % 4 == 0 ? 1 : 3, ty = i / 4 == 0 ? 3 : 1;
          const Vec4 t = Texel(tx, ty);
          const Vec4 c = ToVec(Colour(3));
          return Vec4{t[0] * c[0], t[1] * c[1], t[2] * c[2], t[3]};
       },
       false, Texture()},
      {"alpha test GREATER 0.5",
       [](Scene &s, auto &in) {
          ColouredPoints(s, in);
          s.RS(SVGA3D_RS_ALPHATESTENABLE, 1).RS(SVGA3D_RS_ALPHAFUNC, 5).RSf(SVGA3D_RS_ALPHAREF, 0.5f);
       },
       [](uint32_t i) { return Colour(i)[3] > 0.5f ? ToVec(Colour(i)) : kClear; }},
      {"sRGB output",
       [](Scene &s, auto &in) {
          ColouredPoints(s, in);
          // Surface 20 exists only for the key; the runner still draws to its float target, so the
          // result is not rounded to 5 or 6 bits.
          s.RSf(SVGA3D_RS_OUTPUTGAMMA, 2.2f).ColorTarget(20, SVGA3D_R5G6B5);
       },
       [](uint32_t i) {
          Vec4 c = ToVec(Colour(i));
          // Alpha is left out of the loop, as the conversion applies to the three colour
          // components alone.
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
          // Together with the coefficient above, the plane keeps x - 0.3 >= 0. The columns have
          // their centres at -0.75, -0.25, 0.25 and 0.75, so only the last one is drawn.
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
             // Positions are pixel centres in window units, for the 4 x 4 viewport set above:
             // pixel 0 is sent as (0.5, 3.5) and pixel 15 as (3.5, 0.5).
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
      // A fresh scene per row, so neither states nor surfaces carry over from the row before.
      Scene s;
      s.caps.ps2Linkage = 1; // the Vulkan host's fixed registers
      std::vector<std::vector<V4>> in;
      row.setup(s, in);
      if (row.pixelTriangles) {
         // Must follow setup, because ColouredPoints selects points, and precede RunRoad, whose
         // key update reads the primitive type.
         s.prim = 1;
      }
      const Road r = RunRoad(s, in, row.pixelTriangles, row.textures, row.unreadFog);
      // A failed assertion leaves the whole test, so later rows are not run. The size check below
      // it protects the indexing by pixel.
      ASSERT_EQ(r.error, "");
      ASSERT_EQ(r.pixels.size(), 16u);
      std::string covered, wanted;
      for (uint32_t i = 0; i < 16; i++) {
         // Draws a map of the covered pixels before any colour is compared, so a misplaced shape
         // is readable at once. The size 2 point should give "##..##..........".
         covered += r.pixels[i] == V4{0, 0, 0, 0} ? '.' : '#';
         wanted += row.want(i) == kClear ? '.' : '#';
      }
      EXPECT_EQ(covered, wanted) << "pixels drawn, row by row";
      for (uint32_t i = 0; i < 16; i++) {
         const Vec4 want = row.want(i);
         for (uint32_t c = 0; c < 4; c++) {
            // Undrawn pixels must hold the clear colour exactly, while drawn ones may differ by
            // 1e-4, since the reference computes in double and the GPU in float.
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
