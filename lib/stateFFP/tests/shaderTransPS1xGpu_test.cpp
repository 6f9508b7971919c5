// ps_1_x pixel shaders through the ps_1_x translator and the SPIR-V
// translator, drawn on lavapipe over a full 4 x 4 target and compared pixel
// by pixel with the ps_1_x reference interpreter run on the same inputs.
//
// A pass-through vertex program puts each fed texture coordinate at the
// register the fixed-function ps_2 layout gives it, as an affine function of
// the clip position. Guest constants come from the legacy float buffer, the
// bump-environment constants from the scratch buffer. Every sampled stage
// reads one 4 x 4 float texture through a nearest, repeating sampler; each
// channel of each texel is itself the centre of a texel, so that dependent
// reads also land on texel centres.
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "hostops/shim/testsupport/gpurun/gpuRun.h"
#include "lib/stateFFP/tests/d3d9RefPS1x.h"
#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/stateFFP/tests/sm13Ps1x.h"
#include "lib/stateFFP/tests/sm13Spirv.h"
#include "lib/svga/tests/sm3CorpusUtil.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

// Each test describes a ps_1_x program and its inputs in a GpuCase and passes it to Run. Run
// translates the tokens to SPIR-V, builds a vertex program that feeds the texture coordinates,
// binds constants and textures, and draws a 4 x 4 image. It then evaluates the same tokens per
// pixel with the reference interpreter and compares colour and, on request, depth. Both sides must
// see identical inputs: Affine::At mirrors VertexText, and SampleRef mirrors the bound texture and
// its sampler. Coordinates are mostly chosen to hit texel centres, so small rounding differences
// do not select another texel.
constexpr uint32_t kPS11 = SM3_Version(true, 1, 1);
constexpr uint32_t kPS13 = SM3_Version(true, 1, 3);
constexpr uint32_t kPS14 = SM3_Version(true, 1, 4);

uint32_t D(uint32_t type, uint32_t num, uint32_t mask = 0xF, uint32_t mod = 0, uint32_t shift = 0)
{
   return SM3Asm_EncodeDst({type, num, mask, mod, shift, false});
}
// shift is the four-bit result shift of the destination token: 1, 2, 3 multiply by 2, 4, 8, and
// 13, 14, 15 stand for -3, -2, -1 and divide by 8, 4, 2.
uint32_t DR(uint32_t n, uint32_t mask = 0xF, uint32_t mod = 0, uint32_t shift = 0)
{
   return D(SM3_REG_TEMP, n, mask, mod, shift);
}
uint32_t DT(uint32_t n) { return D(SM3_REG_ADDR, n); }
uint32_t R(uint32_t n, uint32_t swz = SM3_SWZ_XYZW, uint32_t mod = 0) { return SM3_Src(SM3_REG_TEMP, n, swz, mod); }
uint32_t T(uint32_t n, uint32_t swz = SM3_SWZ_XYZW, uint32_t mod = 0) { return SM3_Src(SM3_REG_ADDR, n, swz, mod); }
uint32_t C(uint32_t n, uint32_t swz = SM3_SWZ_XYZW) { return SM3_Src(SM3_REG_CONST, n, swz); }

// value = a * x + b * y + d, with (x, y) the clip position.
struct Affine {
   D3D9RefVec a{}, b{}, d{};
   // Has to give what the two MADs of VertexText give. With w = 1 at all three vertices,
   // interpolation keeps the function affine over the whole target.
   D3D9RefVec At(float x, float y) const
   {
      D3D9RefVec v;
      for (int k = 0; k < 4; k++) {
         v[k] = a[k] * x + b[k] * y + d[k];
      }
      return v;
   }
};

// The centre of the pixel's own texel.
const Affine kPixelTexel{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 1}};
Affine Constant(float x, float y, float z, float w) { return {{}, {}, {x, y, z, w}}; }

struct GpuCase {
   GpuCase(std::string n, std::vector<uint32_t> t) : name(std::move(n)), tokens(std::move(t)) {}
   std::string name;
   std::vector<uint32_t> tokens;
   std::map<uint32_t, Affine> coords;  // stage -> texture coordinate
   std::array<D3D9RefVec, 8> c{};
   // Indexed by texture stage, like bumpLum. Run uploads the entry of one stage only, its
   // bumpStage argument.
   std::array<D3D9RefVec, 6> bumpMat{};
   std::array<D3D9RefVec, 6> bumpLum{};
   // One bit per stage, copied to both the translator's key and the reference inputs.
   uint8_t projected = 0;
   // Adds a depth buffer to the draw and a depth comparison for each pixel that is not killed.
   bool depth = false;
   // Scaled by 1 + |expected| in Run, so it works as an absolute bound near 0 and as a relative
   // one for large values.
   float tolerance = 1e-4f;
};

// Centres are 0.125, 0.375, 0.625 and 0.875. The mask wraps k, so Centre(5) equals Centre(1) =
// 0.375.
float Centre(int32_t k) { return 0.125f + 0.25f * (float)(k & 3); }

// The channels use different functions of x and y, so a lookup that mixes up channels tends to
// show. Texel (0, 0) is (0.375, 0.625, 0.125, 0.125), and a dependent read through its xy lands on
// texel (1, 2).
D3D9RefVec Texel(int32_t x, int32_t y)
{
   x &= 3;
   y &= 3;
   return {Centre(x + 1), Centre(y + 2), Centre(x + y), Centre(3 * x + y)};
}

// Nearest sampling with repeat. floor is needed because a plain cast rounds towards zero: -0.125 *
// 4 = -0.5 has to become -1, which wraps to texel 3, not 0.
D3D9RefVec SampleRef(const D3D9RefVec &coord)
{
   return Texel((int32_t)std::floor(coord[0] * 4.0f), (int32_t)std::floor(coord[1] * 4.0f));
}

std::vector<uint8_t> Bytes(const void *p, size_t n)
{
   const uint8_t *b = static_cast<const uint8_t *>(p);
   return std::vector<uint8_t>(b, b + n);
}

std::string F4(const D3D9RefVec &v)
{
   char buf[128];
   // Nine significant digits are enough to restore a float exactly, so the immediates equal the
   // values that Affine::At uses.
   std::snprintf(buf, sizeof buf, "{%.9g, %.9g, %.9g, %.9g}", v[0], v[1], v[2], v[3]);
   return buf;
}

std::string VertexText(const std::map<uint32_t, Affine> &feeds)
{
   std::string dcl = "VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION DCL TEMP[0] ";
   std::string imm, code = "0: MOV OUT[0], IN[0] ";
   // Instruction 0 is the position move, so the numbering of the feeds starts at 1.
   uint32_t n = 1, immIndex = 0;
   for (const auto &[reg, f] : feeds) {
      const std::string r = std::to_string(reg);
      dcl += "DCL OUT[" + r + "], GENERIC[" + r + "] ";
      // Each feed takes three immediates in the order a, b, d. The first uses IMM[0] to IMM[2] and
      // the second IMM[3] to IMM[5].
      for (const D3D9RefVec *v : {&f.a, &f.b, &f.d}) {
         imm += "IMM FLT32 " + F4(*v) + " ";
      }
      const std::string a = std::to_string(immIndex), b = std::to_string(immIndex + 1),
                        d = std::to_string(immIndex + 2);
      immIndex += 3;
      // Two steps per feed: TEMP[0] = y * b + d, then the output is x * a + TEMP[0]. TEMP[0] can
      // be reused because each feed finishes with it before the next begins.
      code += std::to_string(n++) + ": MAD TEMP[0], IN[0].yyyy, IMM[" + b + "], IMM[" + d + "] ";
      code += std::to_string(n++) + ": MAD OUT[" + r + "], IN[0].xxxx, IMM[" + a + "], TEMP[0] ";
   }
   return dcl + imm + code + std::to_string(n) + ": END";
}

// The scratch constants the program reads, from its text: the bump matrix
// of the stage where a MAD reads it unsaturated, the luminance where the
// saturating MAD does. Each row here bumps through one stage.
std::vector<D3D9RefVec> ScratchValues(const std::string &text, const GpuCase &c, uint32_t stage)
{
   std::vector<D3D9RefVec> values;
   std::regex ref(R"(CONSTSCRATCH\[(\d+)\])");
   for (const std::string &line : Driver_Instructions(text)) {
      for (std::sregex_iterator it(line.begin(), line.end(), ref), end; it != end; ++it) {
         size_t k = std::stoul((*it)[1]);
         // Slots turn up in the order the instructions mention them, so the vector grows to the
         // highest index seen.
         if (values.size() <= k) {
            values.resize(k + 1);
         }
         // The text is the only guide to what a slot means: a slot read by MAD_SAT gets the
         // luminance scale and offset, and one read by anything else gets the matrix.
         values[k] = line.rfind("MAD_SAT", 0) == 0 ? c.bumpLum[stage] : c.bumpMat[stage];
      }
   }
   return values;
}

class ShaderTransPS1xGpu : public TARGIPoolTest {
protected:
   void SetUp() override
   {
      TARGIPoolTest::SetUp();
      std::string why;
      if (!GpuRun_Available(&why)) {
         GTEST_SKIP() << why;
      }
   }

   // bumpStage names the stage whose bumpMat and bumpLum entries are uploaded. An ASSERT that
   // fails here leaves Run only, so the calling test carries on with its next case.
   void Run(const GpuCase &c, uint32_t bumpStage = 1)
   {
      SCOPED_TRACE(c.name);
      Sm13Key key;
      ASSERT_TRUE(Sm13Keys_MakePS(c.tokens.data(), (uint32_t)c.tokens.size(), Sm13Linkage::FixedFunction, &key));
      // Must be set before the translation below, since the translator reads it from the key.
      key.key.vs.projectedMask = c.projected;
      Sm13PSResult ps = Sm13_TranslatePS1x(c.tokens, key);
      ASSERT_TRUE(ps.ok);
      Driver_CheckProgram(DriverResult{ps.ok, ps.words, ps.text}, c.name);
      Sm13SpirvResult fs = Sm13_ToSpirv(ps.words, SpirvProfile::Lavapipe);
      ASSERT_FALSE(fs.words.empty()) << ps.text;
      ASSERT_EQ(fs.problem, "") << ps.text;

      std::map<uint32_t, Affine> feeds;
      for (const auto &[n, f] : c.coords) {
         // Entries from index 2 on map texture coordinate n to its input register. Feeding a
         // coordinate that has no register fails here, so a case may list only coordinates its
         // program is linked to.
         uint8_t reg = key.key.ps.ps2Linkage[2 + n];
         ASSERT_NE(reg, SHADERTRANS_LINK_NONE) << "stage " << n;
         feeds[reg] = f;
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

      // One oversized triangle covers the target. Its z of 0.5 is the depth expected further down
      // when the shader writes none.
      const float tri[12] = {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1};
      GpuDraw d;
      d.shaders = {{TARGI_SHADER_VERT, vt.words}, {TARGI_SHADER_FRAG, fs.words}};
      d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(tri, sizeof tri)}};
      const SPIRVBindingLayout &l = fs.layout;
      if (uint32_t n = l.extraCounts[SPIRV_EXTRA_FLOAT]) {
         std::vector<D3D9RefVec> consts(std::max<uint32_t>(n, 8));
         // At least eight entries, so that all of c.c fits, but only the n registers the program
         // declares are uploaded.
         std::copy(c.c.begin(), c.c.end(), consts.begin());
         d.bindings.push_back({GpuBindingKind::UniformBuffer, 1, l.extraBindings[SPIRV_EXTRA_FLOAT], 0,
                               Bytes(consts.data(), 16 * n)});
      }
      if (uint32_t n = l.extraCounts[SPIRV_EXTRA_SCRATCH]) {
         std::vector<D3D9RefVec> values = ScratchValues(ps.text, c, bumpStage);
         // Padding up to n keeps the 16 * n byte copy inside the vector when the text mentions
         // fewer slots than the layout holds.
         values.resize(std::max<size_t>(values.size(), n));
         d.bindings.push_back({GpuBindingKind::UniformBuffer, 1, l.extraBindings[SPIRV_EXTRA_SCRATCH], 0,
                               Bytes(values.data(), 16 * n)});
      }
      // Every declared resource and sampler reads the same texture.
      uint32_t resources = 0;
      // The number of declarations gives the number of bindings: declaration k uses the kth
      // texture binding and the kth sampler binding.
      for (size_t at = ps.text.find("DCL RES["); at != std::string::npos; at = ps.text.find("DCL RES[", at + 1)) {
         resources++;
      }
      std::vector<float> texels;
      // Rows from y = 0 with x running fastest.
      for (int32_t y = 0; y < 4; y++) {
         for (int32_t x = 0; x < 4; x++) {
            D3D9RefVec t = Texel(x, y);
            texels.insert(texels.end(), t.begin(), t.end());
         }
      }
      for (uint32_t k = 0; k < resources; k++) {
         d.bindings.push_back({GpuBindingKind::SampledImage, 1, l.firstTextureBinding + k,
                               VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(texels.data(), texels.size() * 4)});
         GpuBinding sampler{GpuBindingKind::Sampler, 1, l.firstSamplerBinding + k, 0, {}};
         // Nearest filtering is required, because SampleRef picks a single texel and never blends.
         sampler.sampler.linear = false;
         sampler.sampler.addressMode = 0;  // repeat
         d.bindings.push_back(sampler);
      }
      d.target = GpuTarget::Rgba32Float;
      d.depth = c.depth;
      GpuResult r = GpuRun_Draw(d);
      ASSERT_EQ(r.error, "");
      ASSERT_EQ(r.pixels.size(), 64u);

      for (uint32_t py = 0; py < 4; py++) {
         for (uint32_t px = 0; px < 4; px++) {
            // Pixel centre to clip position: pixels 0 to 3 give -0.75, -0.25, 0.25 and 0.75.
            // Vulkan's clip y points down like the pixel rows, so y needs no flip.
            const float x = ((float)px + 0.5f) / 2.0f - 1.0f;
            const float y = ((float)py + 0.5f) / 2.0f - 1.0f;
            D3D9RefPS1xInputs in;
            in.c = c.c;
            in.bumpMat = c.bumpMat;
            in.bumpLum = c.bumpLum;
            in.projected = c.projected;
            for (const auto &[n, f] : c.coords) {
               in.t[n] = f.At(x, y);
            }
            // The stage number is ignored, as every stage is bound to the same texture.
            in.sample = [](uint32_t, const D3D9RefVec &coord) { return SampleRef(coord); };
            D3D9RefPS1xResult want = D3D9Ref_RunPS1x(c.tokens, in);
            ASSERT_EQ(want.error, "");
            const std::string where = "pixel (" + std::to_string(px) + ", " + std::to_string(py) + ")";
            // A killed pixel writes nothing, so the target has to show zero there.
            D3D9RefVec expect = want.killed ? D3D9RefVec{} : want.color;
            for (uint32_t k = 0; k < 4; k++) {
               EXPECT_NEAR(GpuRun_PixelFloat(r, px, py, k), expect[k], c.tolerance * (1.0f + std::fabs(expect[k])))
                  << where << " component " << k << (want.killed ? " (killed)" : "") << "\n" << ps.text;
            }
            if (c.depth && !want.killed) {
               // Without a depth write by the shader the interpolated z of the triangle stays,
               // which is 0.5.
               const float expectDepth = want.depthWritten ? want.depth : 0.5f;
               EXPECT_NEAR(r.depth[py * 4 + px], expectDepth, 1e-6f) << where << " depth";
            }
         }
      }
   }
};

// A coordinate in [0, 1] that varies over the target.
const Affine kRamp{{0.25f, 0.1f, -0.3f, 0}, {0.1f, 0.25f, 0.2f, 0.3f}, {0.5f, 0.45f, 0.5f, 0.6f}};

// ---------------------------------------------------------------- arithmetic

TEST_F(ShaderTransPS1xGpu, SourceModifiersAndShifts)
{
   struct Mod {
      const char *name;
      uint32_t mod;
   };
   // bias, bx2, complement, x2, negate (added to 1 to stay in range).
   for (const Mod &m : {Mod{"bias", 2}, Mod{"bx2", 4}, Mod{"complement", 6}, Mod{"x2", 7}, Mod{"negate", 1}}) {
      GpuCase c{m.name, SM3Asm(kPS11).Op(64, {DT(0)}).Op(2, {DR(0), T(0, SM3_SWZ_XYZW, m.mod), C(0)}).End()};
      c.coords[0] = kRamp;
      // Adding 0.5 lifts the modified value t: bias gives (t - 0.5) + 0.5 = t, and bx2 gives 2t -
      // 0.5.
      c.c[0] = {0.5f, 0.5f, 0.5f, 0.5f};
      Run(c);
   }
   // Each shift with and without saturate, on values around 0.5 and below 0.
   for (uint32_t shift : {1u, 2u, 3u, 13u, 14u, 15u}) {
      for (uint32_t sat : {0u, 1u}) {
         // r1 = t0 - 0.3 takes both signs over the target, so the shifted sum with c1 meets both
         // ends of the saturate range.
         GpuCase c{"shift " + std::to_string(shift) + (sat ? " sat" : ""),
                   SM3Asm(kPS11).Op(64, {DT(0)}).Op(3, {DR(1), T(0), C(0)})
                      .Op(1, {DR(0), R(1)}).Op(2, {DR(0, 0xF, sat, shift), R(1), C(1)}).End()};
         c.coords[0] = kRamp;
         c.c[0] = {0.3f, 0.3f, 0.3f, 0.3f};
         c.c[1] = {0.05f, -0.05f, 0.1f, 0.0f};
         if (!sat) {
            // Without saturate the colour is still clamped at the end; a
            // second instruction reads the unclamped value back.
            c.tokens = SM3Asm(kPS11).Op(64, {DT(0)}).Op(3, {DR(1), T(0), C(0)})
                          .Op(2, {DR(2, 0xF, 0, shift), R(1), C(1)}).Op(4, {DR(0), R(2), C(2), C(3)}).End();
            // r0 = 0.25 * r2 + 0.5 maps -2..2 onto 0..1, so a negative r2 such as -1.2 shows up as
            // 0.2 instead of being lost in the final clamp.
            c.c[2] = {0.25f, 0.25f, 0.25f, 0.25f};
            c.c[3] = {0.5f, 0.5f, 0.5f, 0.5f};
         }
         Run(c);
      }
   }
}

TEST_F(ShaderTransPS1xGpu, ConstantsAreClamped)
{
   const float nan = std::numeric_limits<float>::quiet_NaN();
   GpuCase guest{"guest c3 = 1.5", SM3Asm(kPS11).Op(5, {DR(0), C(3), C(4)}).End()};
   // Clamped to -1..1, c3 times c4 is (0.5, 0.5, 0.75, 0.25), and unclamped it would be 0.75 in
   // all four. Both lie within 0..1, so the final colour clamp cannot hide the difference.
   guest.c[3] = {1.5f, -1.5f, 0.75f, 3.0f};
   guest.c[4] = {0.5f, -0.5f, 1.0f, 0.25f};
   Run(guest);
   GpuCase def{"def (2, -3, 0.5, NaN)",
               SM3Asm(kPS11).Def(0, 2.0f, -3.0f, 0.5f, nan).Op(4, {DR(0), C(0), C(1), C(1)}).End()};
   // The program computes c0 * c1 + c1. In x an unclamped 2 would give 0.75, but a value clamped
   // to 1 gives 0.5.
   def.c[1] = {0.25f, -0.25f, 0.5f, 0.25f};
   Run(def);
}

TEST_F(ShaderTransPS1xGpu, CndAndCmp)
{
   // Values around 0.5 and 0 from the ramp (minus 0.5 for cmp), and
   // exactly 0.5 and 0 from constants.
   GpuCase cnd{"cnd", SM3Asm(kPS14).Op(64, {DR(1), T(0)}).Op(80, {DR(0), R(1), C(0), C(1)}).End()};
   cnd.coords[0] = kRamp;
   // c0 and c1 differ in every component, so the result shows which source was selected for each
   // one.
   cnd.c[0] = {1.0f, 0.75f, 0.5f, 0.25f};
   cnd.c[1] = {0.0f, 0.125f, 0.375f, 0.625f};
   Run(cnd);
   GpuCase cmp{"cmp", SM3Asm(kPS14).Op(64, {DR(1), T(0)}).Op(2, {DR(1), R(1), C(2)})
                         .Op(88, {DR(0), R(1), C(0), C(1)}).End()};
   cmp.coords[0] = kRamp;
   cmp.c[0] = cnd.c[0];
   cmp.c[1] = cnd.c[1];
   cmp.c[2] = {-0.5f, -0.5f, -0.5f, -0.5f};
   Run(cmp);
   // cnd writes xy and takes c1, as 0.5 > 0.5 is false. cmp writes zw and takes c0, as 0 >= 0 is
   // true. The expected colour is (0, 0.125, 0.5, 0.25).
   GpuCase exact{"cnd at 0.5, cmp at 0",
                 SM3Asm(kPS14).Def(2, 0.5f, 0.5f, 0.0f, 0.0f).Op(80, {DR(0, 0x3), C(2), C(0), C(1)})
                    .Op(88, {DR(0, 0xC), C(2), C(0), C(1)}).End()};
   exact.c[0] = cnd.c[0];
   exact.c[1] = cnd.c[1];
   Run(exact);
}

TEST_F(ShaderTransPS1xGpu, CoissuedPairReadsTheOldValue)
{
   SM3InstrFields co;
   co.opcode = 1;
   // Pairs the mov with the mul before it. Both read their sources before either one writes.
   co.coissue = true;
   GpuCase c{"mul r0.rgb + mov r0.a, r0.b",
             SM3Asm(kPS11).Op(64, {DT(0)}).Op(1, {DR(0), T(0)}).Op(5, {DR(0, 0x7), R(0), C(0)})
                .OpEx(co, {DR(0, 0x8), R(0, SM3_SWZ_ZZZZ)}).End()};
   c.coords[0] = kRamp;
   // The alpha must be the blue value from before the mul. Run one after the other, the mov would
   // see it already multiplied by 0.125.
   c.c[0] = {0.5f, 0.25f, 0.125f, 1.0f};
   Run(c);
}

TEST_F(ShaderTransPS1xGpu, ColourResultClamp)
{
   GpuCase over{"r0 above 1 and below 0", SM3Asm(kPS11).Op(64, {DT(0)}).Op(2, {DR(0), T(0, SM3_SWZ_XYZW, 7), C(0)}).End()};
   over.coords[0] = kRamp;
   // Modifier 7 doubles t0. Adding 0.5 pushes red above 1 on part of the target, and adding -1
   // pushes green below 0.
   over.c[0] = {0.5f, -1.0f, 0.0f, -0.5f};
   Run(over);
   GpuCase untouched{"r0 untouched", SM3Asm(kPS11).Op(64, {DT(0)}).Op(1, {DR(1), T(0)}).End()};
   untouched.coords[0] = kRamp;
   Run(untouched);
}

// ---------------------------------------------------------------- texture addressing

TEST_F(ShaderTransPS1xGpu, CoordinatesAndLookups)
{
   GpuCase texcoord{"texcoord", SM3Asm(kPS11).Op(64, {DT(0)}).Op(1, {DR(0), T(0)}).End()};
   // u runs from 0.8 * -0.75 + 0.5 = -0.1 to 1.1 and w is 5, so both ends of the clamp to 0..1 are
   // used.
   texcoord.coords[0] = {{0.8f, 0, 0, 0}, {0, 0.8f, 0, 0}, {0.5f, 0.5f, 0.25f, 5.0f}};  // saturated
   Run(texcoord);
   for (uint8_t projected : {0, 1}) {
      GpuCase tex{projected ? "tex projected" : "tex", SM3Asm(kPS11).Op(66, {DT(0)}).Op(1, {DR(0), T(0)}).End()};
      // With the projected bit the coordinate is (2u, 2v, 0, 2).
      tex.coords[0] = projected ? Affine{{1.0f, 0, 0, 0}, {0, 1.0f, 0, 0}, {1.0f, 1.0f, 0, 2.0f}} : kPixelTexel;
      tex.projected = projected;
      Run(tex);
   }
   // texcrd and texld with _dz and _dw: the coordinate is (u, v) times z or w.
   const Affine scaled{{1.0f, 0, 0, 0}, {0, 1.0f, 0, 0}, {1.0f, 1.0f, 2.0f, 2.0f}};
   for (uint32_t mod : {9u, 10u}) {
      GpuCase crd{mod == 9 ? "texcrd _dz" : "texcrd _dw",
                  SM3Asm(kPS14).Op(64, {DR(0), T(0, SM3_SWZ_XYZW, mod)}).End()};
      // z is 2 and w is 4, so dividing by the wrong component would give half or double the
      // expected result.
      crd.coords[0] = {{1.0f, 0, 0, 0}, {0, 1.0f, 0, 0}, {1.0f, 1.0f, 2.0f, 4.0f}};
      crd.tolerance = 1e-3f;
      Run(crd);
      // The destination r0 selects texture stage 0 while the coordinate comes from t1, hence
      // coords[1].
      GpuCase ld{mod == 9 ? "texld _dz" : "texld _dw", SM3Asm(kPS14).Op(66, {DR(0), T(1, SM3_SWZ_XYZW, mod)}).End()};
      ld.coords[1] = mod == 9 ? Affine{{1.0f, 0, 0, 0}, {0, 1.0f, 0, 0}, {1.0f, 1.0f, 2.0f, 7.0f}} : scaled;
      Run(ld);
   }
   GpuCase ld{"texld, projected bit ignored", SM3Asm(kPS14).Op(66, {DR(0), T(0)}).End()};
   // w = 2 would halve the coordinate if the projected bit were obeyed: in the last column 0.875
   // would become 0.4375 and read texel 1 instead of 3.
   ld.coords[0] = {{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 2.0f}};
   ld.projected = 1;
   Run(ld);
   // texkill on t0: pixels with a negative x, y or z are discarded; w is not tested.
   GpuCase kill{"texkill", SM3Asm(kPS11).Op(65, {DT(0)}).Op(1, {DR(0), C(0)}).End()};
   // x is the clip x + 0.2 and z is the clip y - 0.2, so only the four pixels with column and row
   // 2 or 3 survive. w is -1 everywhere, and testing it would discard the whole image.
   kill.coords[0] = {{1.0f, 0, 0, 0}, {0, 0, 1.0f, 0}, {0.2f, 0.5f, -0.2f, -1.0f}};
   kill.c[0] = {0.25f, 0.5f, 0.75f, 1.0f};
   Run(kill);
}

TEST_F(ShaderTransPS1xGpu, BumpAndRegisterLookups)
{
   // The bump values in t0 are (du, dv) = (0.25, 0.5) everywhere.
   const Affine bump = Constant(0.25f, 0.5f, 0.5f, 1.0f);
   GpuCase identity{"texbem identity", SM3Asm(kPS11).Op(64, {DT(0)}).Op(67, {DT(1), T(0)}).Op(1, {DR(0), T(1)}).End()};
   identity.coords[0] = bump;
   identity.coords[1] = kPixelTexel;
   // The offset is (0.25, 0.5), one texel across and two down, so the shifted coordinate still
   // falls on a texel centre.
   identity.bumpMat[1] = {1, 0, 0, 1};
   Run(identity);
   GpuCase rotation = identity;
   rotation.name = "texbem rotation";
   // The off-diagonal entries have opposite signs, so exchanging rows and columns moves v the
   // other way by a quarter and reads another texel. The identity matrix cannot show that.
   rotation.bumpMat[1] = {0, 1, -1, 0};
   Run(rotation);
   GpuCase lum{"texbeml", SM3Asm(kPS11).Op(64, {DT(0)}).Op(68, {DT(1), T(0)}).Op(1, {DR(0), T(1)}).End()};
   lum.coords[0] = bump;
   lum.coords[1] = kPixelTexel;
   lum.bumpMat[1] = {0, 1, -1, 0};
   // The sampled colour is scaled by z * 1.5 - 0.25. With z = 0.5 in t0 the factor is 0.5.
   lum.bumpLum[1] = {1.5f, -0.25f, 0, 0};
   Run(lum);
   // The sampled t0 holds texel centres in every channel.
   for (uint32_t op : {69u, 70u, 82u}) {
      GpuCase reg{op == 69 ? "texreg2ar" : op == 70 ? "texreg2gb" : "texreg2rgb",
                  SM3Asm(SM3_Version(true, 1, 2)).Op(66, {DT(0)}).Op(op, {DT(1), T(0)}).Op(1, {DR(0), T(1)}).End()};
      // At texel (0, 0), t0 is (0.375, 0.625, 0.125, 0.125). texreg2ar then reads (0.125, 0.375),
      // which is texel (0, 1), and texreg2gb reads (0.625, 0.125), which is texel (2, 0).
      reg.coords[0] = kPixelTexel;
      Run(reg);
   }
   // bem r1.xy = r0 + M r2, then texld through it.
   GpuCase bem{"bem", SM3Asm(kPS14).Op(64, {DR(0), T(0)}).Op(64, {DR(2), T(1)}).Op(89, {DR(1, 0x3), R(0), R(2)})
                         .Op(SHADER_SM3_OP_PHASE, {}).Op(66, {DR(0), R(1)}).End()};
   bem.coords[0] = kPixelTexel;
   bem.coords[1] = bump;
   // Entry 1 is used because bem takes the matrix of the stage with its destination's number, here
   // r1.
   bem.bumpMat[1] = {0, 1, -1, 0};
   Run(bem);
}

TEST_F(ShaderTransPS1xGpu, MatrixLookups)
{
   // t0 = (u, v, 1, 1) per pixel.
   const Affine uv1{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0.5f, 0.5f, 1.0f, 1.0f}};
   GpuCase m2{"texm3x2tex", SM3Asm(kPS11).Op(64, {DT(0)}).Op(71, {DT(1), T(0)}).Op(72, {DT(2), T(0)})
                               .Op(1, {DR(0), T(2)}).End()};
   m2.coords[0] = uv1;
   m2.coords[1] = Constant(0, 1, 0, 0);  // u' = v
   m2.coords[2] = Constant(1, 0, 0.25f, 0);  // v' = u + 0.25
   Run(m2);
   GpuCase m3{"texm3x3tex", SM3Asm(kPS11).Op(64, {DT(0)}).Op(73, {DT(1), T(0)}).Op(73, {DT(2), T(0)})
                               .Op(74, {DT(3), T(0)}).Op(1, {DR(0), T(3)}).End()};
   m3.coords[0] = uv1;
   // The three rows give (v + 0.5, u, 1). The texture is two-dimensional, so only the first two
   // choose the texel.
   m3.coords[1] = Constant(0, 1, 0.5f, 0);
   m3.coords[2] = Constant(1, 0, 0, 0);
   m3.coords[3] = Constant(0, 0, 1, 0);
   Run(m3);
   // N = (0, 0, 1) from the rows; R = 2 (N.E) / (N.N) N - E = (-e.x, -e.y, e.z).
   GpuCase spec{"texm3x3spec", SM3Asm(kPS11).Op(64, {DT(0)}).Op(73, {DT(1), T(0)}).Op(73, {DT(2), T(0)})
                                  .Op(76, {DT(3), T(0), C(0)}).Op(1, {DR(0), T(3)}).End()};
   spec.coords[0] = uv1;
   spec.coords[1] = Constant(0, 0, 0, 0);
   spec.coords[2] = Constant(0, 0, 0, 0);
   spec.coords[3] = Constant(0, 0, 1, 0);
   // E = (-0.375, -0.625, 1) gives R = (0, 0, 2) - E = (0.375, 0.625, 1), the centre of texel (1,
   // 2) for every pixel.
   spec.c[0] = {-0.375f, -0.625f, 1.0f, 0.0f};
   Run(spec);
   // The eye vector from the w components: E = (-u, -v, 1), so R = (u, v, 1).
   GpuCase vspec{"texm3x3vspec", SM3Asm(kPS11).Op(64, {DT(0)}).Op(73, {DT(1), T(0)}).Op(73, {DT(2), T(0)})
                                    .Op(77, {DT(3), T(0)}).Op(1, {DR(0), T(3)}).End()};
   vspec.coords[0] = Constant(0, 0, 1, 1);
   // The xyz parts stay zero so that the normal is (0, 0, 1). w is -0.5 * x - 0.5, which is -u.
   vspec.coords[1] = {{0, 0, 0, -0.5f}, {}, {0, 0, 0, -0.5f}};
   vspec.coords[2] = {{}, {0, 0, 0, -0.5f}, {0, 0, 0, -0.5f}};
   vspec.coords[3] = Constant(0, 0, 1, 1);
   Run(vspec);
}

TEST_F(ShaderTransPS1xGpu, DepthOutputs)
{
   // Depth = row 1 / row 2, and 1.0 where row 2 is 0.
   GpuCase m2{"texm3x2depth", SM3Asm(kPS13).Op(64, {DT(0)}).Op(71, {DT(1), T(0)}).Op(84, {DT(2), T(0)})
                                 .Op(1, {DR(0), C(0)}).End()};
   // The rows select x and y of t0, so the depth is (0.25x + 0.5) / (0.5y + 0.5). At x = 0.25, y =
   // 0.75 that is 0.5625 / 0.875, about 0.643.
   m2.coords[0] = {{0.25f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 1}};
   m2.coords[1] = Constant(1, 0, 0, 0);
   m2.coords[2] = Constant(0, 1, 0, 0);
   m2.c[0] = {0.25f, 0.5f, 0.75f, 1.0f};
   m2.depth = true;
   m2.tolerance = 1e-4f;
   Run(m2);
   for (float y : {0.0f, 0.8f}) {
      GpuCase td{y == 0.0f ? "texdepth r5.y = 0" : "texdepth", SM3Asm(kPS14).Op(64, {DR(5), T(0)}).Op(87, {DR(5)})
                                                                   .Op(1, {DR(0), C(0)}).End()};
      // The depth is r5.x / r5.y. For y = 0.8 the first column gives 0.2125 / 0.8 = 0.265625, and
      // for y = 0 the result has to be 1.0 with no division by zero.
      td.coords[0] = {{0.25f, 0, 0, 0}, {}, {0.4f, y, 0, 0}};
      td.c[0] = {0.25f, 0.5f, 0.75f, 1.0f};
      td.depth = true;
      Run(td);
   }
}

// Corpus ps_1_x streams that read only texture coordinates and constants
// (COLOR inputs reach no SPIR-V interface variable), drawn with every
// stage's coordinate on its pixel's texel centre.
TEST_F(ShaderTransPS1xGpu, CorpusStreams)
{
   int drawn = 0;
   bool found = SM3Corpus_ForEach(SM3Corpus_Dir(""), "valid", [&](const SM3CorpusEntry &e) {
      // Keeps pixel shaders with a three-character version that starts with 1. A return in this
      // callback skips just the current entry.
      if (e.stage != "ps" || e.version.size() != 3 || e.version[0] != '1') {
         return;
      }
      std::vector<uint32_t> tokens(e.bytes.size() / 4);
      std::memcpy(tokens.data(), e.bytes.data(), tokens.size() * 4);
      ShaderReaderSM3 reader;
      ASSERT_TRUE(ShaderParse_InitSM3(tokens.data(), tokens.size() * 4, true, &reader));
      ShaderInstructionSM3 inst;
      ShaderOpcodeInfoSM3 info;
      bool readsColour = false, bump = false;
      while (ShaderParse_NextInstructionSM3(&reader, &inst, &info)) {
         const uint32_t op = inst.opcode & 0xFFFF;
         // Besides the bump instructions this excludes the matrix and depth ones, whose inputs the
         // shared per-stage coordinate does not suit.
         bump |= op == 67 || op == 68 || op == 89 || (op >= 71 && op <= 77) || (op >= 83 && op <= 87);
         // The second bound keeps i within four source operands, whatever count the opcode
         // information gives.
         for (uint32_t i = 0; i < ShaderOpcodeInfoSM3_SrcCount(info) && i < 4; i++) {
            readsColour |= ShaderTrans_RegisterType(inst.src[i].token) == SM3_REG_INPUT;
         }
      }
      if (readsColour || bump) {
         return;
      }
      GpuCase c{e.file, tokens};
      // Only the coordinates the program reads are fed.
      Sm13Key key;
      ASSERT_TRUE(Sm13Keys_MakePS(tokens.data(), (uint32_t)tokens.size(), Sm13Linkage::FixedFunction, &key));
      // Translated once just for its text, which shows the inputs it declares. Run rejects a
      // coordinate without a register, so the others must not be fed.
      const std::string text = Sm13_TranslatePS1x(tokens, key).text;
      for (uint32_t s = 0; s < 6; s++) {
         if (text.find("GENERIC[" + std::to_string(s) + "]") != std::string::npos) {
            c.coords[s] = kPixelTexel;
         }
      }
      for (uint32_t k = 0; k < 8; k++) {
         // The first two components vary with the register number: c0 starts (0, 0.5) and c7
         // starts (0.875, 0.0625). Reading a wrong register therefore changes the colour.
         c.c[k] = {0.125f * (float)k, 0.5f - 0.0625f * (float)k, 0.25f, 0.75f};
      }
      c.tolerance = 1e-3f;
      Run(c);
      drawn++;
   });
   // An absent corpus skips the test, but a corpus from which nothing was drawn fails it below, so
   // filters that reject everything do not go unnoticed.
   if (!found) {
      GTEST_SKIP() << "no corpus (set CORVEL_CORPUS_DIR)";
   }
   std::printf("%d corpus ps_1_x streams drawn\n", drawn);
   EXPECT_GT(drawn, 0);
}

}  // namespace
