// SM1-3 texture reads on lavapipe: ps_3_0 streams translated by the test
// driver, then to SPIR-V, and drawn over a 4x4 target whose pixel i reads
// its coordinate from c[i] (a test prologue indexes the constants by the
// pixel position). Results come back as RGBA32F and are compared with the
// texels, the reference sampler or the sRGB curve.
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <cmath>
#include <cstring>

#include "hostops/shim/testsupport/gpurun/gpuRun.h"
#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/stateFFP/tests/refSampler.h"
#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

constexpr uint32_t kPS30 = SM3_Version(true, 3, 0);
constexpr uint32_t kConstBinding = 8;

uint32_t B(float f)
{
   uint32_t u;
   std::memcpy(&u, &f, 4);
   return u;
}

float F(uint32_t u)
{
   float f;
   std::memcpy(&f, &u, 4);
   return f;
}

template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T> &v)
{
   std::vector<uint8_t> b(v.size() * sizeof(T));
   std::memcpy(b.data(), v.data(), b.size());
   return b;
}

class ShaderTransTexGpu : public TARGIPoolTest {
protected:
   void SetUp() override
   {
      TARGIPoolTest::SetUp();
      std::string why;
      if (!GpuRun_Available(&why)) {
         GTEST_SKIP() << why;
      }
   }
};

// r0 = c[x + 4y] for the pixel at (x, y).
void PixelCoordinates(TARGIEmitContext *e, int32_t r0)
{
   TARGIOperand pos = TARGIEmit_InputBySemantic(e, TARGI_SEM_POSITION, 0, TARGI_INTERP_LINEAR, TARGI_MASK_XY);
   TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(e, 1));
   TARGIOperand txy = t;
   txy.mask = TARGI_MASK_XY;
   TARGIEmit_Instruction(e, TARGI_OP_F2I, 1, &txy, 1, &pos, TARGIInstrExtras{});
   int32_t four = 4;
   TARGIOperand tx = t;
   tx.mask = TARGI_MASK_X;
   TARGIOperand umad[3] = {ShaderTrans_Replicate(t, 1), TARGIEmit_ImmInt(e, &four, 1), ShaderTrans_Replicate(t, 0)};
   TARGIEmit_Instruction(e, 56 /* UMAD */, 1, &tx, 3, umad, TARGIInstrExtras{});
   TARGIOperand c = TARGIEmit_ConstRegister(e, 0);
   c.rel0.relative = 1;
   c.rel0.file = TARGI_FILE_TEMP;
   c.rel0.comp = 0;
   c.rel0.indexCount = 1;
   c.addrIndex0 = t.index0;
   TARGIOperand dst = TARGIEmit_Temp(r0);
   TARGIEmit_Instruction(e, TARGI_OP_MOV, 1, &dst, 1, &c, TARGIInstrExtras{});
}

GpuShader PositionVS()
{
   SpirvProgram p = SpirvVariant_Parse("VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END");
   SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_VERT, p.scan, p.resources);
   key.vertexBufferAttribCount = 1;
   key.perVertexSlots[0] = 1;
   SpirvCall call;
   call.key = &key;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   EXPECT_EQ(t.problem, "");
   return {TARGI_SHADER_VERT, t.words};
}

struct Texture {
   uint32_t viewType = VK_IMAGE_VIEW_TYPE_2D;
   uint32_t format = VK_FORMAT_R32G32B32A32_SFLOAT;
   uint32_t width = 4, height = 4, depth = 1, layers = 1, levels = 1;
   std::vector<uint32_t> words;
   GpuSampler sampler{};
};

// A texture read of sampler 0 per pixel: `body` is the stream after its
// dcl; coords[i] goes to c[i]. Returns the 16 pixels (4 floats each).
std::vector<RefVec> Draw(const std::vector<uint32_t> &stream, DriverOptions o, const std::vector<RefVec> &coords,
                         const Texture &tex, const std::string &name)
{
   o.prologue = PixelCoordinates;
   DriverResult dr = Driver_Translate(stream, &o);
   EXPECT_TRUE(dr.ok) << name;
   if (!dr.ok) {
      return {};
   }
   Driver_CheckProgram(dr, name);
   SpirvProgram p;
   p.program = dr.words;
   p.scanned = TARGIScan_ScanProgram(p.program.data(), TARGI_SHADER_FRAG, &p.scan, nullptr, &p.resources);
   EXPECT_TRUE(p.scanned) << name;
   SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_FRAG, p.scan, p.resources);
   SPIRVBindingLayout layout = SpirvVariant_DenseLayout(p.scan, key);
   layout.extraCounts[SPIRV_EXTRA_FLOAT] = 16;
   layout.extraBindings[SPIRV_EXTRA_FLOAT] = kConstBinding;
   SpirvCall call;
   call.key = &key;
   call.layout = &layout;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   EXPECT_EQ(t.problem, "") << name << "\n" << dr.text;
   if (t.words.empty()) {
      ADD_FAILURE() << name << ": refused\n" << dr.text;
      return {};
   }
   std::vector<RefVec> c(16, RefVec{});
   std::copy(coords.begin(), coords.end(), c.begin());
   const float tri[12] = {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1};
   GpuDraw d;
   d.shaders = {PositionVS(), {TARGI_SHADER_FRAG, t.words}};
   GpuBinding image{GpuBindingKind::SampledImage, 1, layout.firstTextureBinding, tex.format, Bytes(tex.words)};
   image.image.viewType = tex.viewType;
   image.image.width = tex.width;
   image.image.height = tex.height;
   image.image.depth = tex.depth;
   image.image.layers = tex.layers;
   image.image.levels = tex.levels;
   GpuBinding sampler{GpuBindingKind::Sampler, 1, layout.firstSamplerBinding, 0, {}};
   sampler.sampler = tex.sampler;
   std::vector<float> pos(tri, tri + 12);
   d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(pos)},
                 {GpuBindingKind::UniformBuffer, 1, kConstBinding, 0, Bytes(c)},
                 image,
                 sampler};
   GpuResult r = GpuRun_Draw(d);
   EXPECT_EQ(r.error, "") << name;
   std::vector<RefVec> out(16, RefVec{});
   if (r.pixels.size() == 64) {
      for (uint32_t i = 0; i < 16; i++) {
         for (uint32_t k = 0; k < 4; k++) {
            out[i][k] = F(r.pixels[i * 4 + k]);
         }
      }
   }
   return out;
}

std::vector<uint32_t> TexStream(uint32_t texType, uint32_t opcode = 66, uint32_t control = 0)
{
   SM3Asm a(kPS30);
   a.DclSampler(0, texType);
   if (opcode == 93) {
      // Gradients from c14 and c15.
      a.Op(opcode, {SM3_Dst(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_SAMPLER, 0),
                    SM3_Src(SM3_REG_CONST, 14), SM3_Src(SM3_REG_CONST, 15)});
   } else {
      a.Op(opcode, {SM3_Dst(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_SAMPLER, 0)}, control);
   }
   return a.Op(1, {SM3_Dst(SM3_REG_COLOROUT, 0), SM3_Src(SM3_REG_TEMP, 1)}).End();
}

void Near(const RefVec &got, const RefVec &want, float tolerance, const std::string &name, int *failures)
{
   for (int k = 0; k < 4; k++) {
      if (!(std::fabs(got[k] - want[k]) <= tolerance) && ++*failures <= 20) {
         ADD_FAILURE() << name << " component " << k << ": " << got[k] << ", expected " << want[k];
      }
   }
}

// ---------------------------------------------------------------- the plain path

// Texel (x, y) of level l of a w x h RGBA32F image: (x, y, l, 100 + x + 8y).
std::vector<uint32_t> Pattern(uint32_t w, uint32_t h, uint32_t levels, uint32_t layers = 1)
{
   std::vector<uint32_t> out;
   for (uint32_t l = 0; l < levels; l++) {
      for (uint32_t a = 0; a < layers; a++) {
         for (uint32_t y = 0; y < std::max(h >> l, 1u); y++) {
            for (uint32_t x = 0; x < std::max(w >> l, 1u); x++) {
               for (float f : {(float)x, (float)y, (float)(l + 10 * a), 100.0f + x + 8 * y}) {
                  out.push_back(B(f));
               }
            }
         }
      }
   }
   return out;
}

RefVec Texel(uint32_t x, uint32_t y, uint32_t l, uint32_t a = 0)
{
   return {(float)x, (float)y, (float)(l + 10 * a), 100.0f + x + 8 * y};
}

TEST_F(ShaderTransTexGpu, SamplingInstructions)
{
   Texture mipped;
   mipped.levels = 2;
   mipped.words = Pattern(4, 4, 2);
   int failures = 0;
   // The coordinate of pixel 0 addresses texel (1, 2); level-1 texel (0, 1).
   const RefVec at12 = {0.375f, 0.625f, 0.0f, 1.0f};
   struct Row {
      const char *name;
      std::vector<uint32_t> stream;
      RefVec coord;
      RefVec want;
   } rows[] = {
      {"texld", TexStream(2), at12, Texel(1, 2, 0)},
      // Constant coordinates have no derivatives: the bias leaves level 0.
      {"texldb", TexStream(2, 66, 2), {0.375f, 0.625f, 0.0f, 1.0f}, Texel(1, 2, 0)},
      {"texldl level 1", TexStream(2, 95), at12, Texel(0, 1, 1)},
      // Gradients of half the texture per pixel: level 1.
      {"texldd", TexStream(2, 93), at12, Texel(0, 1, 1)},
      // (0.75, 1.25, -, 2) projects to (0.375, 0.625).
      {"texldp", TexStream(2, 66, 1), {0.75f, 1.25f, 0.0f, 2.0f}, Texel(1, 2, 0)},
   };
   for (const Row &row : rows) {
      std::vector<RefVec> c(16, row.coord);
      c[14] = {0.5f, 0.0f, 0.0f, 0.0f};
      c[15] = {0.0f, 0.5f, 0.0f, 0.0f};
      std::vector<RefVec> got = Draw(row.stream, {}, c, mipped, row.name);
      if (!got.empty()) {
         Near(got[0], row.want, 0.0f, row.name, &failures);
      }
   }

   // A volume (texel (1, 2, 1)) and the +x and -x faces of a cube.
   Texture vol;
   vol.viewType = VK_IMAGE_VIEW_TYPE_3D;
   vol.depth = 2;
   vol.words = Pattern(4, 4, 1, 2);
   std::vector<RefVec> got = Draw(TexStream(4), {}, {{0.375f, 0.625f, 0.75f, 0.0f}}, vol, "volume");
   if (!got.empty()) {
      Near(got[0], Texel(1, 2, 0, 1), 0.0f, "volume", &failures);
   }
   Texture cube;
   cube.viewType = VK_IMAGE_VIEW_TYPE_CUBE;
   cube.layers = 6;
   cube.words = Pattern(4, 4, 1, 6);
   got = Draw(TexStream(3), {}, {{1.0f, -0.25f, -0.25f, 0.0f}, {-1.0f, -0.25f, 0.25f, 0.0f}}, cube, "cube");
   if (!got.empty()) {
      Near(got[0], Texel(2, 2, 0, 0), 0.0f, "+x face", &failures);
      Near(got[1], Texel(2, 2, 0, 1), 0.0f, "-x face", &failures);
   }
   EXPECT_EQ(failures, 0);
}

TEST_F(ShaderTransTexGpu, DepthComparisons)
{
   // Depth (x + 4y) / 16; texel (1, 2) holds 9/16.
   Texture shadow;
   shadow.format = VK_FORMAT_D32_SFLOAT;
   for (uint32_t i = 0; i < 16; i++) {
      shadow.words.push_back(B((float)i / 16.0f));
   }
   shadow.sampler.compare = true;  // LESS: the reference below the stored depth passes
   DriverOptions o{};
   o.shadowMask = 1;
   int failures = 0;
   for (uint32_t opcode : {66u, 95u}) {
      std::string name = opcode == 66 ? "SAMPLE_C" : "SAMPLE_C_LZ";
      std::vector<RefVec> got =
         Draw(TexStream(2, opcode), o, {{0.375f, 0.625f, 0.5f, 0.0f}, {0.375f, 0.625f, 0.75f, 0.0f}}, shadow, name);
      if (!got.empty()) {
         Near(got[0], {1, 1, 1, 1}, 0.0f, name + " 0.5", &failures);
         Near(got[1], {0, 0, 0, 0}, 0.0f, name + " 0.75", &failures);
      }
   }
   EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------- sRGB

TEST_F(ShaderTransTexGpu, SRGBDecodeFollowsTheCurve)
{
   // A 4x4 texture whose texel i holds (i/15, i/30, 0.04045 * i/15, i/15);
   // pixel i reads texel i.
   Texture t;
   std::vector<RefVec> coords;
   for (uint32_t i = 0; i < 16; i++) {
      float v = (float)i / 15.0f;
      for (float f : {v, v * 0.5f, 0.04045f * v * 2.0f, v}) {
         t.words.push_back(B(f));
      }
      coords.push_back({((float)(i % 4) + 0.5f) / 4, ((float)(i / 4) + 0.5f) / 4, 0, 0});
   }
   DriverOptions o{};
   uint32_t bits = STATEFFPKEY_TS_SRGB;
   std::memcpy(o.stages[0].bits, &bits, 4);
   std::vector<RefVec> got = Draw(TexStream(2), o, coords, t, "sRGB");
   ASSERT_EQ(got.size(), 16u);
   auto iec = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
   int failures = 0;
   for (uint32_t i = 0; i < 16; i++) {
      float v = (float)i / 15.0f;
      RefVec want = {(float)iec(v), (float)iec(v * 0.5f), (float)iec(0.04045f * v * 2.0f), v};
      Near(got[i], want, 1e-5f, "texel " + std::to_string(i), &failures);
   }
   EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------- emulated formats

// The raw texels as lavapipe is fed them: RGBA32F images whose words are the
// unsigned channel values (22, 30, 31) or the signed normalised values (29).
Texture Emulated(const RefTexture &ref)
{
   Texture t;
   t.width = ref.width;
   t.height = ref.height;
   t.depth = ref.depth;
   t.viewType = ref.depth > 1 ? VK_IMAGE_VIEW_TYPE_3D : VK_IMAGE_VIEW_TYPE_2D;
   for (const RefTexel &x : ref.texels) {
      t.words.insert(t.words.end(), x.begin(), x.end());
   }
   return t;
}

RefTexture Raw(uint32_t format, uint32_t w, uint32_t h, uint32_t d)
{
   RefTexture t;
   t.width = w;
   t.height = h;
   t.depth = d;
   t.format = format;
   for (uint32_t i = 0; i < w * h * d; i++) {
      uint32_t k = i * 37 + 11;
      if (format == REF_FORMAT_CXV8U8) {
         t.texels.push_back({B((float)((int32_t)(k % 255) - 127) / 127.0f),
                             B((float)((int32_t)((k * 7) % 255) - 127) / 127.0f), 0, 0});
      } else if (format == REF_FORMAT_A2W10V10U10) {
         t.texels.push_back({(k * 13) & 0x3FF, (k * 29) & 0x3FF, (k * 53) & 0x3FF, k & 3});
      } else {
         t.texels.push_back({(k * 13) & 0xFF, (k * 29) & 0xFF, (k * 53) & 0xFF, 0});
      }
   }
   return t;
}

constexpr uint32_t kBorder = 0x80FF4020u;
const RefVec kBorderColor = {1.0f, 64.0f / 255, 32.0f / 255, 128.0f / 255};
const float kCoords[] = {-0.3f, 0.0f, 0.05f, 0.5f, 1.0f, 1.2f};

DriverOptions EmulatedOptions(uint32_t format, uint32_t u, uint32_t v, uint32_t mag, uint32_t min)
{
   DriverOptions o{};
   uint32_t bits = mag << STATEFFPKEY_TS_MAGFILTER_SHIFT | min << STATEFFPKEY_TS_MINFILTER_SHIFT |
                   u << STATEFFPKEY_TS_ADDRESSU_SHIFT | v << STATEFFPKEY_TS_ADDRESSV_SHIFT |
                   3u << STATEFFPKEY_TS_ADDRESSW_SHIFT | STATEFFPKEY_TS_FORMAT_FIX |
                   format << STATEFFPKEY_TS_FORMAT_SHIFT;
   std::memcpy(o.stages[0].bits, &bits, 4);
   std::memcpy(o.stages[0].borderColor, &kBorder, 4);
   return o;
}

// Every (u, v) of the coordinate list, 16 per draw, against the reference.
void CheckEmulated(const RefTexture &ref, uint32_t u, uint32_t v, uint32_t mag, uint32_t min, int *failures)
{
   bool volume = ref.depth > 1;
   DriverOptions o = EmulatedOptions(ref.format, u, v, mag, min);
   RefSamplerState s;
   s.addressU = u;
   s.addressV = v;
   s.border = kBorderColor;
   s.volume = volume;
   std::vector<RefVec> all;
   for (float cu : kCoords) {
      for (float cv : kCoords) {
         all.push_back({cu, cv, volume ? cu * 0.7f + 0.1f : 0.0f, 0.0f});
      }
   }
   std::string name = "format " + std::to_string(ref.format) + (volume ? " volume" : " 2D") + " U " +
                      std::to_string(u) + " V " + std::to_string(v) + " mag " + std::to_string(mag) + " min " +
                      std::to_string(min);
   std::vector<uint32_t> stream = TexStream(volume ? 4 : 2);
   // With one point filter the level of detail matters: each coordinate is
   // drawn alone over the whole target, where it has no derivatives and the
   // texture counts as magnified. Otherwise 16 coordinates a draw.
   bool onePoint = mag != min;
   for (size_t first = 0; first < all.size(); first += onePoint ? 1 : 16) {
      std::vector<RefVec> part(all.begin() + (long)first, all.begin() + (long)std::min(first + 16, all.size()));
      if (onePoint) {
         part.assign(16, all[first]);
      }
      std::vector<RefVec> got = Draw(stream, o, part, Emulated(ref), name);
      if (got.empty()) {
         ++*failures;
         return;
      }
      for (size_t i = 0; i < part.size(); i++) {
         const RefVec &c = part[i];
         // Constant coordinates: the level of detail says magnified, so a
         // point magnification filter gives the nearest texel.
         RefVec want = mag == 1 ? RefSampler_Nearest(ref, s, c[0], c[1], c[2]) : RefSampler_Linear(ref, s, c[0], c[1], c[2]);
         Near(got[i], want, 1e-5f,
              name + " at (" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")",
              failures);
      }
   }
}

TEST_F(ShaderTransTexGpu, EmulatedBilinearEveryAddressPair)
{
   int failures = 0;
   RefTexture ref = Raw(REF_FORMAT_X8L8V8U8, 5, 3, 1);
   for (uint32_t u : {1u, 2u, 3u, 4u}) {
      for (uint32_t v : {1u, 2u, 3u, 4u}) {
         CheckEmulated(ref, u, v, 2, 2, &failures);
      }
   }
   EXPECT_EQ(failures, 0);
}

TEST_F(ShaderTransTexGpu, EmulatedFormatsVolumeAndPointFilters)
{
   int failures = 0;
   for (uint32_t format : {22u, 29u, 31u}) {
      CheckEmulated(Raw(format, 5, 3, 1), 1, 4, 2, 2, &failures);
   }
   // Trilinear: the third axis wraps though the stage says clamp.
   CheckEmulated(Raw(REF_FORMAT_A2W10V10U10, 4, 4, 3), 4, 2, 2, 2, &failures);
   // One point filter: magnification point (the nearest texel, border and
   // slice included), minification point (the linear result here).
   CheckEmulated(Raw(REF_FORMAT_X8L8V8U8, 5, 3, 1), 4, 4, 1, 2, &failures);
   CheckEmulated(Raw(REF_FORMAT_X8L8V8U8, 4, 4, 3), 3, 1, 1, 2, &failures);
   CheckEmulated(Raw(REF_FORMAT_X8L8V8U8, 5, 3, 1), 2, 3, 2, 1, &failures);
   EXPECT_EQ(failures, 0);
}

TEST_F(ShaderTransTexGpu, EmulatedBothPointKeepsTheRawWords)
{
   // A point sample returns the raw words unchanged (denormal floats as
   // lavapipe sees them), and the decode gives the format's values.
   int failures = 0;
   for (uint32_t format : {22u, 29u, 30u, 31u}) {
      RefTexture ref = Raw(format, 5, 3, 1);
      Texture t = Emulated(ref);
      std::vector<RefVec> coords;
      for (uint32_t i = 0; i < 15; i++) {
         coords.push_back({((float)(i % 5) + 0.5f) / 5, ((float)(i / 5) + 0.5f) / 3, 0, 0});
      }
      std::vector<RefVec> got = Draw(TexStream(2), EmulatedOptions(format, 3, 3, 1, 1), coords, t,
                                     "point " + std::to_string(format));
      ASSERT_EQ(got.size(), 16u);
      for (uint32_t i = 0; i < 15; i++) {
         Near(got[i], RefSampler_Decode(format, ref.texels[i]), 1e-6f,
              "format " + std::to_string(format) + " texel " + std::to_string(i), &failures);
      }
   }
   EXPECT_EQ(failures, 0);
}

TEST_F(ShaderTransTexGpu, EmulatedCubeAveragesTheFootprint)
{
   // Every face holds the same 4x4 raw texels; at the centre of the +x face
   // the footprint is texels (1..2, 1..2).
   RefTexture face = Raw(REF_FORMAT_X8L8V8U8, 4, 4, 1);
   Texture t;
   t.viewType = VK_IMAGE_VIEW_TYPE_CUBE;
   t.layers = 6;
   for (int f = 0; f < 6; f++) {
      for (const RefTexel &x : face.texels) {
         t.words.insert(t.words.end(), x.begin(), x.end());
      }
   }
   std::vector<RefVec> got = Draw(TexStream(3), EmulatedOptions(REF_FORMAT_X8L8V8U8, 3, 3, 2, 2),
                                  {{1.0f, 0.0f, 0.0f, 0.0f}}, t, "cube");
   ASSERT_FALSE(got.empty());
   RefVec want{};
   for (int y = 1; y <= 2; y++) {
      for (int x = 1; x <= 2; x++) {
         RefVec d = RefSampler_Decode(REF_FORMAT_X8L8V8U8, face.At(x, y, 0));
         for (int k = 0; k < 4; k++) {
            want[k] += d[k] / 4;
         }
      }
   }
   int failures = 0;
   Near(got[0], want, 1e-5f, "cube centre", &failures);
   EXPECT_EQ(failures, 0);
}

}  // namespace
