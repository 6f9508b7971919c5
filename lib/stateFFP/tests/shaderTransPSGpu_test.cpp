// Pixel shaders through the ps_2_0 to ps_3_0 translator and the SPIR-V
// translator, drawn on lavapipe over a full 4 x 4 target and compared pixel
// by pixel with the SM1-3 reference interpreter run on the same inputs.
//
// A pass-through vertex program puts each fed input at the register the
// key's layout gives it, as an affine function of the clip position, so
// that every pixel sees its own values (interpolation of an affine function
// gives its value at the pixel centre). Guest constants come from the
// legacy constant buffers; s0 is a 4 x 4 float texture sampled at texel
// centres. Only inputs that reach the SPIR-V interface (TEXCOORD, vPos,
// vFace) are fed.
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hostops/shim/testsupport/gpurun/gpuRun.h"
#include "lib/stateFFP/tests/d3d9Ref.h"
#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/stateFFP/tests/sm13Spirv.h"
#include "lib/stateFFP/tests/sm13Translate.h"
#include "lib/svga/tests/sm3CorpusUtil.h"
#include "lib/targi/tests/targiDecoded.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

constexpr uint32_t kPS3 = SM3_Version(true, 3, 0);
constexpr uint32_t kPS2 = SM3_Version(true, 2, 0);
constexpr uint32_t kTexcoord = 5;

uint32_t D(uint32_t type, uint32_t num, uint32_t mask = 0xF, uint32_t mod = 0) { return SM3_Dst(type, num, mask, mod); }
uint32_t S(uint32_t type, uint32_t num, uint32_t swz = SM3_SWZ_XYZW, uint32_t mod = 0)
{
   return SM3_Src(type, num, swz, mod);
}
const uint32_t kOC0 = D(SM3_REG_COLOROUT, 0);
const uint32_t kAL = S(SM3_REG_LOOP, 0, SM3_SWZ_XXXX);

// value = a * x + b * y + d, with (x, y) the clip position.
struct Affine {
   D3D9RefVec a{}, b{}, d{};
   D3D9RefVec At(float x, float y) const
   {
      D3D9RefVec v;
      for (int k = 0; k < 4; k++) {
         v[k] = a[k] * x + b[k] * y + d[k];
      }
      return v;
   }
};

// A texture coordinate that lands on the centre of the pixel's own texel.
const Affine kPixelTexel{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 1}};

struct GpuCase {
   GpuCase(std::string n, std::vector<uint32_t> t) : name(std::move(n)), tokens(std::move(t)) {}
   std::string name;
   std::vector<uint32_t> tokens;
   std::map<uint32_t, Affine> inputs;  // ps_3_0 v#, ps_2 t#
   std::array<D3D9RefVec, 256> c{};
   std::array<std::array<int32_t, 4>, 16> i{};
   std::array<bool, 16> b{};
   bool texture = false;
   bool uniformTexture = false;  // every texel the same: reads do not depend on the coordinate
   bool clockwise = false;  // draws the triangle as its front face
   bool depth = false;      // compares oDepth
   float tolerance = 1e-4f;
   std::function<void(Sm13Key &)> tweak;
};

// The texture: texel (x, y) holds distinct values in every channel.
D3D9RefVec Texel(int32_t x, int32_t y, bool uniform = false)
{
   if (uniform) {
      return {0.4f, 0.3f, 0.2f, 0.6f};
   }
   x &= 3;
   y &= 3;
   return {0.1f + 0.2f * (float)x, 0.1f + 0.2f * (float)y, 0.05f * (float)(x + 4 * y), 1.0f - 0.0625f * (float)(x + y)};
}

std::vector<uint8_t> Bytes(const void *p, size_t n)
{
   const uint8_t *b = static_cast<const uint8_t *>(p);
   return std::vector<uint8_t>(b, b + n);
}

std::string F4(const D3D9RefVec &v)
{
   char buf[128];
   std::snprintf(buf, sizeof buf, "{%g, %g, %g, %g}", v[0], v[1], v[2], v[3]);
   return buf;
}

// The vertex program: the clip position from attribute 0, and at each
// register in `feeds` the affine function of the clip position.
std::string VertexText(const std::map<uint32_t, Affine> &feeds)
{
   std::string dcl = "VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION DCL TEMP[0] ";
   std::string imm, code = "0: MOV OUT[0], IN[0] ";
   uint32_t n = 1, immIndex = 0;
   for (const auto &[reg, f] : feeds) {
      const std::string r = std::to_string(reg);
      dcl += "DCL OUT[" + r + "], GENERIC[" + r + "] ";
      for (const D3D9RefVec *v : {&f.a, &f.b, &f.d}) {
         imm += "IMM FLT32 " + F4(*v) + " ";
      }
      const std::string a = std::to_string(immIndex), b = std::to_string(immIndex + 1),
                        d = std::to_string(immIndex + 2);
      immIndex += 3;
      code += std::to_string(n++) + ": MAD TEMP[0], IN[0].yyyy, IMM[" + b + "], IMM[" + d + "] ";
      code += std::to_string(n++) + ": MAD OUT[" + r + "], IN[0].xxxx, IMM[" + a + "], TEMP[0] ";
   }
   return dcl + imm + code + std::to_string(n) + ": END";
}

class ShaderTransPSGpu : public TARGIPoolTest {
protected:
   void SetUp() override
   {
      TARGIPoolTest::SetUp();
      std::string why;
      if (!GpuRun_Available(&why)) {
         GTEST_SKIP() << why;
      }
   }

   void Run(const GpuCase &c)
   {
      SCOPED_TRACE(c.name);
      Sm13Key key;
      ASSERT_TRUE(Sm13Keys_MakePS(c.tokens.data(), (uint32_t)c.tokens.size(), Sm13Linkage::VertexShader, &key));
      key.caps.ffpFlag4 = 1;  // vFace as +-1.0, as the Vulkan host sets it
      if (c.tweak) {
         c.tweak(key);
      }
      Sm13PSResult ps = Sm13_TranslatePS(c.tokens, key);
      ASSERT_TRUE(ps.ok);
      Driver_CheckProgram(DriverResult{ps.ok, ps.words, ps.text}, c.name);
      Sm13SpirvResult fs = Sm13_ToSpirv(ps.words, SpirvProfile::Lavapipe);
      ASSERT_FALSE(fs.words.empty()) << ps.text;
      ASSERT_EQ(fs.problem, "") << ps.text;

      // Which register carries which guest input.
      std::map<uint32_t, Affine> feeds;
      std::map<uint32_t, uint32_t> registerOf;  // guest input -> register
      for (const auto &[n, f] : c.inputs) {
         uint8_t reg = key.ps3 ? key.key.ps.ps3Linkage[n] : key.key.ps.ps2Linkage[2 + n];
         ASSERT_NE(reg, SHADERTRANS_LINK_NONE) << "input " << n;
         feeds[reg] = f;
         registerOf[n] = reg;
      }
      const DecodedProgram dp = TARGIDecode(ps.words.data(), (uint32_t)ps.words.size());
      for (const DecodedDcl *in : dp.DclsOf(TARGI_FILE_IN)) {
         if (in->hasSemantic && in->semantic == TARGI_SEM_GENERIC) {
            ASSERT_TRUE(feeds.count(in->first)) << "pixel input IN[" << in->first << "] is not fed";
         }
      }

      SpirvProgram vp = SpirvVariant_Parse(VertexText(feeds).c_str());
      ASSERT_TRUE(vp.scanned) << VertexText(feeds);
      SPIRVVariantKey vkey = SpirvVariant_GenericKey(TARGI_SHADER_VERT, vp.scan, vp.resources);
      vkey.vertexBufferAttribCount = 1;
      vkey.perVertexSlots[0] = 1;
      SpirvCall vcall;
      vcall.key = &vkey;
      SpirvTranslation vt = SpirvVariant_Translate(vp, vcall);
      ASSERT_EQ(vt.problem, "");
      ASSERT_FALSE(vt.words.empty());

      const float tri[12] = {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1};
      GpuDraw d;
      d.shaders = {{TARGI_SHADER_VERT, vt.words}, {TARGI_SHADER_FRAG, fs.words}};
      d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(tri, sizeof tri)}};
      const SPIRVBindingLayout &l = fs.layout;
      if (uint32_t n = l.extraCounts[SPIRV_EXTRA_FLOAT]) {
         d.bindings.push_back({GpuBindingKind::UniformBuffer, 1, l.extraBindings[SPIRV_EXTRA_FLOAT], 0,
                               Bytes(c.c.data(), 16 * std::min<size_t>(n, 256))});
      }
      if (uint32_t n = l.extraCounts[SPIRV_EXTRA_INT]) {
         d.bindings.push_back({GpuBindingKind::UniformBuffer, 1, l.extraBindings[SPIRV_EXTRA_INT], 0,
                               Bytes(c.i.data(), 16 * std::min<size_t>(n, 16))});
      }
      if (uint32_t n = l.extraCounts[SPIRV_EXTRA_BOOL]) {
         std::vector<uint32_t> words(4 * n, 0);
         for (uint32_t k = 0; k < n && k < 16; k++) {
            for (uint32_t j = 0; j < 4; j++) {
               words[4 * k + j] = c.b[k] ? 1u : 0u;
            }
         }
         d.bindings.push_back({GpuBindingKind::UniformBuffer, 1, l.extraBindings[SPIRV_EXTRA_BOOL], 0,
                               Bytes(words.data(), words.size() * 4)});
      }
      if (c.texture) {
         std::vector<float> texels;
         for (int32_t y = 0; y < 4; y++) {
            for (int32_t x = 0; x < 4; x++) {
               D3D9RefVec t = Texel(x, y, c.uniformTexture);
               texels.insert(texels.end(), t.begin(), t.end());
            }
         }
         GpuBinding image{GpuBindingKind::SampledImage, 1, l.firstTextureBinding, VK_FORMAT_R32G32B32A32_SFLOAT,
                          Bytes(texels.data(), texels.size() * 4)};
         GpuBinding sampler{GpuBindingKind::Sampler, 1, l.firstSamplerBinding, 0, {}};
         sampler.sampler.linear = true;
         sampler.sampler.addressMode = 0;  // repeat, as the key's wrap
         d.bindings.push_back(image);
         d.bindings.push_back(sampler);
      }
      d.target = GpuTarget::Rgba32Float;
      d.frontFaceClockwise = c.clockwise;
      d.depth = c.depth;
      GpuResult r = GpuRun_Draw(d);
      ASSERT_EQ(r.error, "");
      ASSERT_EQ(r.pixels.size(), 64u);

      for (uint32_t py = 0; py < 4; py++) {
         for (uint32_t px = 0; px < 4; px++) {
            const float x = ((float)px + 0.5f) / 2.0f - 1.0f;
            const float y = ((float)py + 0.5f) / 2.0f - 1.0f;
            D3D9RefInputs in;
            in.c = c.c;
            in.i = c.i;
            in.b = c.b;
            for (const auto &[n, f] : c.inputs) {
               (key.ps3 ? in.v[n] : in.t[n]) = f.At(x, y);
            }
            in.vPos = {(float)px, (float)py, 0.5f, 1.0f};
            in.vFace = c.clockwise ? 1.0f : -1.0f;  // the triangle winds clockwise on the target
            const bool uniform = c.uniformTexture;
            in.sample = [uniform](uint32_t, const D3D9RefVec &coord, uint32_t, float) {
               return Texel((int32_t)std::floor(coord[0] * 4.0f), (int32_t)std::floor(coord[1] * 4.0f), uniform);
            };
            D3D9RefResult want = D3D9Ref_Run(c.tokens, in);
            ASSERT_EQ(want.error, "");
            const std::string where = "pixel (" + std::to_string(px) + ", " + std::to_string(py) + ")";
            D3D9RefVec expect = want.killed ? D3D9RefVec{} : want.oC[0];
            for (uint32_t k = 0; k < 4; k++) {
               float got = GpuRun_PixelFloat(r, px, py, k);
               EXPECT_NEAR(got, expect[k], c.tolerance * (1.0f + std::fabs(expect[k])))
                  << where << " component " << k << (want.killed ? " (killed)" : "");
            }
            if (c.depth && !want.killed) {
               float clamped = std::fmin(std::fmax(want.depth, 0.0f), 1.0f);
               EXPECT_NEAR(r.depth[py * 4 + px], clamped, 1e-6f) << where << " depth";
            }
         }
      }
   }
};

// ---------------------------------------------------------------- fixtures

TEST_F(ShaderTransPSGpu, PositionAndFace)
{
   GpuCase pos{"vPos", SM3Asm(kPS3).Def(0, 0.25f, 0.75f, 0, 0).Dcl(0, 0, D(SM3_REG_MISCTYPE, 0))
                          .Op(1, {D(SM3_REG_COLOROUT, 0, 0x3), S(SM3_REG_MISCTYPE, 0)})
                          .Op(1, {D(SM3_REG_COLOROUT, 0, 0xC), S(SM3_REG_CONST, 0)}).End()};
   Run(pos);
   for (bool clockwise : {false, true}) {
      GpuCase face{clockwise ? "vFace front" : "vFace back",
                   SM3Asm(kPS3).Def(0, 2, 3, 4, 5).Dcl(0, 0, D(SM3_REG_MISCTYPE, 1))
                      .Op(5, {kOC0, S(SM3_REG_MISCTYPE, 1), S(SM3_REG_CONST, 0)}).End()};
      face.clockwise = clockwise;
      Run(face);
   }
}

TEST_F(ShaderTransPSGpu, PredicatedMov)
{
   for (uint32_t swz : std::initializer_list<uint32_t>{SM3_SWZ_XYZW, SM3_SWZ_XXXX, SM3_Swizzle(1, 0, 3, 2)}) {
      // p0 = v0 > 0.5 per component; r0 = c1, then (p0) r0 = c2.
      GpuCase c{"predicate swizzle " + std::to_string(swz),
                SM3Asm(kPS3).Def(0, 0.5f, 0.5f, 0.5f, 0.5f).Def(1, 1, 2, 3, 4).Def(2, -1, -2, -3, -4)
                   .Dcl(kTexcoord, 0, D(SM3_REG_INPUT, 0))
                   .Op(94, {D(SM3_REG_PREDICATE, 0), S(SM3_REG_INPUT, 0), S(SM3_REG_CONST, 0)}, 1)
                   .Op(1, {D(SM3_REG_TEMP, 0), S(SM3_REG_CONST, 1)})
                   .OpEx({1, 0, 0, true}, {D(SM3_REG_TEMP, 0), S(SM3_REG_PREDICATE, 0, swz), S(SM3_REG_CONST, 2)})
                   .Op(1, {kOC0, S(SM3_REG_TEMP, 0)}).End()};
      c.inputs[0] = {{0.5f, 0, 0.5f, -0.5f}, {0, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}};
      Run(c);
   }
}

TEST_F(ShaderTransPSGpu, Dp2addTexkillAndDepth)
{
   GpuCase dp{"dp2add", SM3Asm(kPS2).Def(0, 2, -3, 0, 0).Def(1, 0.5f, 0.25f, 0.125f, 1).Dcl(0, 0, D(SM3_REG_ADDR, 0))
                           .Op(90, {kOC0, S(SM3_REG_ADDR, 0), S(SM3_REG_CONST, 0), S(SM3_REG_CONST, 1, SM3_SWZ_ZZZZ)}).End()};
   dp.inputs[0] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}};
   Run(dp);

   // Pixels whose t0.x or t0.y is negative are discarded.
   GpuCase kill{"texkill", SM3Asm(kPS2).Def(0, 0.25f, 0.5f, 0.75f, 1).Dcl(0, 0, D(SM3_REG_ADDR, 0))
                              .Op(65, {D(SM3_REG_ADDR, 0, 0x3)}).Op(1, {kOC0, S(SM3_REG_CONST, 0)}).End()};
   kill.inputs[0] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0.2f, -0.2f, -1, -1}};
   Run(kill);

   GpuCase depth{"oDepth", SM3Asm(kPS3).Def(0, 1, 1, 1, 1).Dcl(kTexcoord, 0, D(SM3_REG_INPUT, 0))
                              .Op(1, {D(SM3_REG_DEPTHOUT, 0, 0x1), S(SM3_REG_INPUT, 0, SM3_SWZ_XXXX)})
                              .Op(1, {kOC0, S(SM3_REG_CONST, 0)}).End()};
   depth.inputs[0] = {{0.25f, 0, 0, 0}, {0.125f, 0, 0, 0}, {0.5f, 0, 0, 0}};
   depth.depth = true;
   Run(depth);
}

// not on r# (values 0 and 1, where logical not and 1 - x agree), on b# and on p0.
TEST_F(ShaderTransPSGpu, NotModifier)
{
   GpuCase c{"not r, b, p",
             SM3Asm(kPS3).Def(0, 0.5f, 0.5f, 0.5f, 0.5f).Def(1, 0, 1, 0, 1).Def(2, 10, 20, 30, 40).Def(3, 0, 0, 0, 0)
                .Dcl(kTexcoord, 0, D(SM3_REG_INPUT, 0))
                .Op(94, {D(SM3_REG_PREDICATE, 0), S(SM3_REG_INPUT, 0), S(SM3_REG_CONST, 0)}, 1)
                .Op(1, {D(SM3_REG_TEMP, 1), S(SM3_REG_CONST, 1)})
                .Op(1, {D(SM3_REG_TEMP, 0), S(SM3_REG_TEMP, 1, SM3_SWZ_XYZW, 13)})
                .Op(40, {S(SM3_REG_CONSTBOOL, 0, SM3_SWZ_XXXX, 13)})
                .Op(2, {D(SM3_REG_TEMP, 0, 0x1), S(SM3_REG_TEMP, 0), S(SM3_REG_CONST, 2)})
                .Op(43, {})
                .Op(40, {S(SM3_REG_CONSTBOOL, 1, SM3_SWZ_XXXX, 13)})
                .Op(2, {D(SM3_REG_TEMP, 0, 0x2), S(SM3_REG_TEMP, 0), S(SM3_REG_CONST, 2)})
                .Op(43, {})
                .OpEx({1, 0, 0, true}, {D(SM3_REG_TEMP, 0, 0x4), S(SM3_REG_PREDICATE, 0, SM3_SWZ_XXXX, 13), S(SM3_REG_CONST, 2, SM3_SWZ_ZZZZ)})
                .Op(40, {S(SM3_REG_PREDICATE, 0, SM3_SWZ_YYYY, 13)})
                .Op(2, {D(SM3_REG_TEMP, 0, 0x8), S(SM3_REG_TEMP, 0), S(SM3_REG_CONST, 2)})
                .Op(43, {})
                .Op(1, {kOC0, S(SM3_REG_TEMP, 0)}).End()};
   c.inputs[0] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}};
   c.b[0] = true;
   c.b[1] = false;
   Run(c);
}

// A def wins over the guest's value of the same register; other registers
// read the guest's values; i# and b# come from their buffers.
TEST_F(ShaderTransPSGpu, DefOverGuestConstant)
{
   GpuCase c{"def over c3", SM3Asm(kPS3).Def(3, 1, 2, 3, 4)
                               .Op(2, {D(SM3_REG_TEMP, 0), S(SM3_REG_CONST, 3), S(SM3_REG_CONST, 7)})
                               .Op(38, {S(SM3_REG_CONSTINT, 2)})
                               .Op(2, {D(SM3_REG_TEMP, 0), S(SM3_REG_TEMP, 0), S(SM3_REG_CONST, 5)})
                               .Op(39, {})
                               .Op(40, {S(SM3_REG_CONSTBOOL, 4, SM3_SWZ_XXXX)})
                               .Op(5, {D(SM3_REG_TEMP, 0), S(SM3_REG_TEMP, 0), S(SM3_REG_CONST, 5, SM3_SWZ_WWWW)})
                               .Op(43, {})
                               .Op(1, {kOC0, S(SM3_REG_TEMP, 0)}).End()};
   c.c[3] = {100, 100, 100, 100};
   c.c[5] = {0.5f, 0.25f, 0.125f, 2};
   c.c[7] = {10, 20, 30, 40};
   c.i[2] = {3, 0, 0, 0};
   c.b[4] = true;
   Run(c);
}

// v0[aL] reads the input array; reads past v9 give 0.
TEST_F(ShaderTransPSGpu, RelativeInputs)
{
   for (int32_t start : {0, 1, 8, 10}) {
      auto t = SM3Asm(kPS3).Defi(0, 3, start, 1, 0).Def(0, 0, 0, 0, 0)
                  .Dcl(kTexcoord, 0, D(SM3_REG_INPUT, 0)).Dcl(kTexcoord, 1, D(SM3_REG_INPUT, 1))
                  .Dcl(kTexcoord, 2, D(SM3_REG_INPUT, 2)).Dcl(kTexcoord, 3, D(SM3_REG_INPUT, 9))
                  .Dcl(kTexcoord, 4, D(SM3_REG_INPUT, 8))
                  .Op(1, {D(SM3_REG_TEMP, 0), S(SM3_REG_CONST, 0)})
                  .Op(27, {kAL, S(SM3_REG_CONSTINT, 0)})
                  .Op(2, {D(SM3_REG_TEMP, 0), S(SM3_REG_TEMP, 0), SM3Asm_EncodeSrc({SM3_REG_INPUT, 0, SM3_SWZ_XYZW, 0, true}), kAL})
                  .Op(29, {})
                  .Op(1, {kOC0, S(SM3_REG_TEMP, 0)}).End();
      GpuCase c{"v0[aL] from " + std::to_string(start), t};
      // Only registers the loop reads are checked; every declared input is fed.
      for (uint32_t n : {0u, 1u, 2u, 8u, 9u}) {
         float k = (float)n + 1;
         c.inputs[n] = {{0.01f * k, 0, 0, 0}, {0, 0.02f * k, 0, 0}, {k, 2 * k, 3 * k, 4 * k}};
      }
      Run(c);
   }
}

// ---------------------------------------------------------------- corpus streams

std::vector<uint32_t> CorpusStream(const std::string &file)
{
   std::vector<uint32_t> tokens;
   SM3Corpus_ForEach(SM3Corpus_Dir(""), "valid", [&](const SM3CorpusEntry &e) {
      if (e.file == file) {
         tokens.resize(e.bytes.size() / 4);
         std::memcpy(tokens.data(), e.bytes.data(), tokens.size() * 4);
      }
   });
   return tokens;
}

// ps_2_0 with texld, mad, cmp and texkill.
TEST_F(ShaderTransPSGpu, CorpusPS20)
{
   std::vector<uint32_t> t = CorpusStream("sm1_3/4fae352c8502.d3dbc");
   if (t.empty()) {
      GTEST_SKIP() << "no corpus (set CORVEL_CORPUS_DIR)";
   }
   GpuCase c{"sm1_3/4fae352c8502", t};
   c.inputs[0] = {{0.3f, 0, 0.1f, 0.4f}, {0, -0.3f, 0.2f, 0.5f}, {0.5f, 0.6f, 0.7f, 0.45f}};
   c.inputs[1] = kPixelTexel;
   c.c[0] = {0.35f, 0, 0.0f, 1.0f};
   c.texture = true;
   Run(c);
}

// ps_3_0 with rep, breakc, sincos, dp2add and texldl.
TEST_F(ShaderTransPSGpu, CorpusPS30)
{
   std::vector<uint32_t> t = CorpusStream("sm1_3/2485de6ccb67.d3dbc");
   if (t.empty()) {
      GTEST_SKIP() << "no corpus (set CORVEL_CORPUS_DIR)";
   }
   GpuCase c{"sm1_3/2485de6ccb67", t};
   c.inputs[0] = kPixelTexel;
   c.c[0] = {0, 0, 1.5f, 0.3f};
   c.c[2] = {0, 0.2f, 0.1f, 0.9f};
   c.c[3] = {4.0f, 0, 0, 0.5f};
   c.c[4] = {0.7f, 0, 1.3f, 0};
   c.c[5] = {0.05f, 0.05f, 0, 0};
   c.texture = true;
   c.uniformTexture = true;  // the loop's offsets come from a hash of the coordinate
   c.tolerance = 2e-3f;
   Run(c);
}

}  // namespace
