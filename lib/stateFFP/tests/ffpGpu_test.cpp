// The fix-ups drawn on lavapipe: one pixel per case, each with its own
// inputs, against the fixed-function equations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPStates.h"
#include "lib/stateFFP/stateFFPTrans.h"
#include "lib/stateFFP/stateFFPTransAlphaTest.h"
#include "lib/stateFFP/stateFFPTransColorKey.h"
#include "lib/stateFFP/stateFFPTransFogSpecular.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/stateFFP/tests/ffpReference.h"
#include "lib/stateFFP/tests/ffpRender.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/targi/targiOpcodes.h"
#include "lib/targi/tests/targiDecoded.h"
#include "lib/targi/tests/targiTestPools.h"
#include "public/qel3dContext.h"

namespace {

// Emits small TARGI shaders around one fix-up at a time, draws them and compares the pixels with
// FFPRef or with a listed result. BuildPS turns a fix-up into a PSProgram, which holds the program
// words and the table of state its constants refer to. FFPGpuTest::Draw fills those constants from
// the fixture's state and key, applies the overrides and renders. The key therefore has to be set
// before BuildPS, whose emitters read it, while render states only need to be set before Draw. The
// clip-plane test builds its own vertex stage and renders without Draw.
uint32_t Bits(float f)
{
   uint32_t u;
   std::memcpy(&u, &f, 4);
   return u;
}

using FixUp = void (*)(TARGIEmitContext *ctx, const TARGIOperand &color, const void *arg);

// GENERIC[0] at register 1 -> colour temporary -> fix-up -> GENERIC[0]
// output (the translator locates GENERIC registers only).
struct PSProgram {
   // Owns both halves of a finished shader: a copy of its words and the reference table, whose
   // definition constants the destructor frees. The table must be initialised before BuildPS moves
   // the emitter's table into it.
   std::vector<uint32_t> words;
   StateRefTable refs;
   PSProgram() { StateRef_Init(&refs); }
   ~PSProgram() { StateRef_FreeDefConstants(&refs); }
};

// A template, so that tests can pass lambdas that capture the key or a format. The fix-up runs
// between the copy into the temporary and the copy to the output, and sees the colour only through
// that temporary.
template <typename F> void BuildPS(PSProgram *p, F fixup)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
   // Constant interpolation hands the pixel's colour over unchanged, which lets the tests compare
   // kept pixels exactly.
   const TARGIOperand in =
      TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_GENERIC, 0, 1, TARGI_INTERP_CONSTANT, TARGI_MASK_XYZW);
   // Fix-ups change the colour in place, and an input register cannot be written, hence the
   // temporary.
   const TARGIOperand c = TARGIEmit_Temp(TARGIEmit_AllocTemps(ctx, 1));
   TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &c, 1, &in, TARGIInstrExtras{});
   fixup(ctx, c);
   const TARGIOperand out = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_GENERIC, 0, TARGI_MASK_XYZW);
   TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &out, 1, &c, TARGIInstrExtras{});
   TARGIEmit_Instruction(ctx, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   TARGIEmitOutput o{};
   TARGIEmit_Finish(ctx, &o, nullptr);
   // The words have to be copied before the program is freed on the next line.
   p->words = TARGIWords(o.program);
   TARGIEmit_FreeProgram(o.program);
   // The table leaves the emitter's output for p, whose destructor then frees it.
   StateRef_Move(&o.constRefs, &p->refs);
   TARGIEmit_Destroy(ctx);
}

class FFPGpuTest : public TARGIPoolTest {
public:
   void SetUp() override
   {
      TARGIPoolTest::SetUp();
      std::string why;
      // A skip here returns from SetUp before state is allocated, and gtest then does not run the
      // test body.
      if (!GpuRun_Available(&why)) {
         GTEST_SKIP() << why;
      }
      state = std::make_unique<QEL3dContext>();
      // Everything starts at zero, so a test sets only the states and key bits that its fix-up
      // depends on.
      std::memset(state.get(), 0, sizeof *state);
      std::memset(&key, 0, sizeof key);
      std::memset(&caps, 0, sizeof caps);
      caps.ps2Linkage = 1;
   }
   // For states that hold a float: the array stores 32-bit integers, so the float's bit pattern
   // goes in, not its converted value. Integer states such as the fog colour are assigned
   // directly.
   void SetRS(uint32_t rs, float f) { state->renderStates[rs] = Bits(f); }

   FFPRenderResult Draw(const PSProgram &p, const std::vector<FFPRenderPixel> &pixels)
   {
      StateRefMatrixCache cache;
      StateRef_InitMatrixCache(&cache);
      float values[STATEREF_MAX_REFS][4] = {};
      StateRef_ComputeValues(&p.refs, state.get(), &key, &cache, values);
      // Applied after the computed values so that an override wins. The first member is the
      // constant's slot and the 16 bytes are its four floats.
      for (const auto &o : overrides) {
         std::memcpy(values[o.first], o.second.data(), 16);
      }
      FFPRenderResult r = FFPRender_DrawPixels(p.words, values, p.refs.numRefs, pixels);
      // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
      // value. Callers check the pixel count themselves before they index the result.
      EXPECT_EQ(r.error, "");
      return r;
   }

   std::unique_ptr<QEL3dContext> state;
   StateFFPKey key;
   Shim3DHostCaps caps;
   std::vector<std::pair<uint32_t, std::array<float, 4>>> overrides;
};

// What the target holds where a pixel was discarded.
const std::array<float, 4> kClear = {0, 0, 0, 0};

TEST_F(FFPGpuTest, AlphaTestKeepsExactlyThePassingPixels)
{
   // The middle three straddle a rounding step. Times 255 they round to 127, 128 and 128, and the
   // reference 0.5 becomes 128 too, so 0.498 counts as less while 0.5 and 0.502 both count as
   // equal.
   const float alphas[] = {0, 0.498f, 0.5f, 0.502f, 1};
   const float refs[] = {0, 0.5f, 1};
   for (uint32_t f = 2; f <= 7; f++) {
      // The comparison function is baked into the program, so each one needs a new BuildPS. The
      // reference value is a constant, so one program serves all three.
      StateFFPKey_Store64(key.ps.psState, f);
      PSProgram p;
      BuildPS(&p, [this](TARGIEmitContext *ctx, const TARGIOperand &c) { StateFFP_EmitAlphaTest(ctx, &key.ps, c); });
      for (float ref : refs) {
         SetRS(SVGA3D_RS_ALPHAREF, ref);
         std::vector<FFPRenderPixel> px;
         for (float a : alphas) {
            FFPRenderPixel q;
            q.color = {0.25f, 0.5f, 0.75f, a};
            px.push_back(q);
         }
         const FFPRenderResult r = Draw(p, px);
         // The draw returns 16 pixels even when fewer are supplied; only the first px.size() are
         // compared.
         ASSERT_EQ(r.pixels.size(), 16u);
         for (size_t i = 0; i < px.size(); i++) {
            const bool keep = FFPRef::AlphaTestKeeps(f, alphas[i], ref);
            EXPECT_EQ(r.pixels[i], keep ? px[i].color : kClear)
               << "function " << f << " ref " << ref << " alpha " << alphas[i];
         }
      }
   }
}

TEST_F(FFPGpuTest, ColourKeyDiscardsWithinTheTolerance)
{
   const std::array<float, 4> keyColor = {0.5f, 0.25f, 0.75f, 1.0f};
   // The key colour is the only constant this program refers to, so it sits in slot 0, and the
   // override supplies it without any texture state.
   overrides = {{0, keyColor}};
   for (uint32_t format : {SVGA3D_X8R8G8B8, SVGA3D_R5G6B5, SVGA3D_A1R5G5B5, SVGA3D_A4R4G4B4, SVGA3D_DXT1}) {
      PSProgram p;
      // The colour operand goes unused: the key is tested against a second input, fed from the
      // pixel's extra value, while the first carries the colour that should survive.
      BuildPS(&p, [format](TARGIEmitContext *ctx, const TARGIOperand &) {
         const TARGIOperand texel =
            TARGIEmit_InputBySemantic(ctx, TARGI_SEM_GENERIC, 1, TARGI_INTERP_CONSTANT, TARGI_MASK_XYZW);
         StateFFP_EmitColorKey(ctx, format, texel, TARGIEmit_FFPCombiner(ctx, COMBINER_COLORKEY, 0));
      });
      const FFPRef::Vec4 tol = FFPRef::ColorKeyTolerance(format);
      std::vector<FFPRenderPixel> px;
      std::vector<bool> discarded;
      for (int c = 0; c < 4; c++) {
         // One component at a time is moved just inside and just outside its tolerance. With 1/128
         // in green, 0.25 becomes about 0.24229, which is discarded, or 0.24209, which is kept.
         // With a tolerance of 0 both values differ from the key and both pixels stay.
         for (double eps : {-1e-4, 1e-4}) {
            FFPRenderPixel q;
            q.color = {0.1f, 0.2f, 0.3f, 0.4f};
            q.extra = keyColor;
            q.extra[c] = static_cast<float>(keyColor[c] - (tol[c] + eps));
            px.push_back(q);
            // Uses the value after rounding to float, the same one the shader receives.
            discarded.push_back(FFPRef::ColorKeyMatches(
               format, {q.extra[0], q.extra[1], q.extra[2], q.extra[3]},
               {keyColor[0], keyColor[1], keyColor[2], keyColor[3]}));
         }
      }
      const FFPRenderResult r = Draw(p, px);
      ASSERT_EQ(r.pixels.size(), 16u);
      for (size_t i = 0; i < px.size(); i++) {
         EXPECT_EQ(r.pixels[i], discarded[i] ? kClear : px[i].color) << "format " << format << " case " << i;
      }
   }
}

TEST_F(FFPGpuTest, PixelFogAndSRGBWithinTolerance)
{
   // LINEAR pixel fog from the pixel's depth: with start 0 and end 1 the
   // factor is 1 - z.
   SetRS(SVGA3D_RS_FOGSTART, 0);
   SetRS(SVGA3D_RS_FOGEND, 1);
   state->renderStates[SVGA3D_RS_FOGCOLOR] = 0x00336699;
   const FFPRef::Vec4 fog = {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 0};
   uint32_t flags = STATEFFP_FOG_ON | (STATEFFP_FOG_LINEAR << STATEFFP_FOG_CODE_SHIFT);
   for (bool srgb : {false, true}) {
      StateFFPKey_Store64(key.ps.psState, srgb ? uint64_t{STATEFFPKEY_PSS_SRGB_OUT} : uint64_t{0});
      PSProgram p;
      BuildPS(&p, [this, flags](TARGIEmitContext *ctx, const TARGIOperand &c) {
         // Fog comes before the sRGB conversion, and the expected value below is built in the same
         // order; swapping them would blend the fog colour in the wrong space.
         StateFFP_EmitFogSpecular(ctx, flags, &caps, c, TARGIOperand{});
         StateFFP_EmitLinearToSRGB(ctx, &key.ps, c);
      });
      std::vector<FFPRenderPixel> px;
      for (size_t i = 0; i < 16; i++) {
         FFPRenderPixel q;
         const float v = static_cast<float>(i) / 15.0f;
         q.color = {v, 1 - v, 0.5f * v, 0.3f};
         // Depth runs from 0.05 to 0.95, so the factor stays inside (0, 1) and the clamp never
         // hides an error. Pixel 5 has z 0.35 and factor 0.65, so its red is 0.65 / 3 + 0.35 *
         // 0.2, about 0.287.
         q.z = 0.05f + 0.06f * static_cast<float>(i);
         px.push_back(q);
      }
      const FFPRenderResult r = Draw(p, px);
      ASSERT_EQ(r.pixels.size(), 16u);
      for (size_t i = 0; i < px.size(); i++) {
         const double f = FFPRef::FogFactor(STATEFFP_FOG_LINEAR, px[i].z, 0, 1, 0);
         const FFPRef::Vec4 want =
            FFPRef::FogBlend({px[i].color[0], px[i].color[1], px[i].color[2], px[i].color[3]}, fog, f);
         for (int c = 0; c < 3; c++) {
            const double w = srgb ? FFPRef::LinearToSRGB(want[c], true) : want[c];
            EXPECT_NEAR(r.pixels[i][c], w, 1e-5) << "pixel " << i << " component " << c << " srgb " << srgb;
         }
         EXPECT_EQ(r.pixels[i][3], 0.3f) << "alpha is never written";
      }
   }
}

TEST_F(FFPGpuTest, AClipPlaneThroughTheMiddleDropsTheNegativeSide)
{
   // Vertex program: position and colour passed on, then the clip planes.
   struct Case {
      uint32_t mask;
      std::array<float, 4> plane;   // in the plane's slot
      // The 16 pixels form rows of four, so i % 4 is the column. The column centres lie at x =
      // -0.75, -0.25, 0.25 and 0.75, and none falls on a plane.
      bool keepColumn[4];
   };
   const Case cases[] = {
      {0x01, {1, 0, 0, 0}, {false, false, true, true}},   // x >= 0
      {0x08, {-1, 0, 0, 0}, {true, true, false, false}},  // x <= 0, plane 3
      {0x24, {1, 0, 0, 0.5f}, {false, true, true, true}}, // x >= -0.5 (plane 2); plane 5 keeps all
   };
   PSProgram ps;
   BuildPS(&ps, [](TARGIEmitContext *, const TARGIOperand &) {});
   for (const Case &c : cases) {
      // Cleared for each case, or a plane from the case before would stay in its slot.
      std::memset(state->clipPlanes, 0, sizeof state->clipPlanes);
      for (uint32_t p = 0; p < 6; p++) {
         if (c.mask & (1u << p)) {
            std::memcpy(state->clipPlanes[p], c.plane.data(), 16);
            if (c.mask == 0x24 && p == 5) {
               const float all[4] = {0, 0, 0, 1};  // 1 everywhere: keeps every pixel
               std::memcpy(state->clipPlanes[p], all, 16);
            }
         }
      }
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
      const TARGIOperand pos = TARGIEmit_InputRegister(ctx, 0, TARGI_SEM_GENERIC, 0, TARGI_MASK_XYZW);
      const TARGIOperand col = TARGIEmit_InputRegister(ctx, 1, TARGI_SEM_GENERIC, 1, TARGI_MASK_XYZW);
      const TARGIOperand opos = TARGIEmit_OutputAtRegister(ctx, TARGI_SEM_POSITION, 0, 0, TARGI_MASK_XYZW);
      // Register 1 matches the input register that BuildPS gives the pixel shader's colour.
      const TARGIOperand ocol = TARGIEmit_OutputAtRegister(ctx, TARGI_SEM_GENERIC, 0, 1, TARGI_MASK_XYZW);
      TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &opos, 1, &pos, TARGIInstrExtras{});
      TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &ocol, 1, &col, TARGIInstrExtras{});
      StateFFP_EmitClipPlanes(ctx, c.mask, true, pos);
      TARGIEmit_Instruction(ctx, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
      TARGIEmitOutput o{};
      TARGIEmit_Finish(ctx, &o, nullptr);
      FFPRenderStage vs;
      vs.program = TARGIWords(o.program);
      TARGIEmit_FreeProgram(o.program);
      TARGIEmit_Destroy(ctx);
      StateRefMatrixCache cache;
      StateRef_InitMatrixCache(&cache);
      float values[STATEREF_MAX_REFS][4] = {};
      StateRef_ComputeValues(&o.constRefs, state.get(), &key, &cache, values);
      // Only a pointer is stored, so values has to stay alive until the draw below.
      vs.scratch = values;
      vs.numScratch = o.constRefs.numRefs;
      StateRef_FreeDefConstants(&o.constRefs);

      std::vector<FFPRenderPixel> px(16);
      for (size_t i = 0; i < 16; i++) {
         px[i].color = {0.1f * static_cast<float>(i), 1, 0.5f, 1};
      }
      const FFPRenderResult r = FFPRender_Draw(vs, FFPRenderStage{ps.words, nullptr, 0}, px);
      ASSERT_EQ(r.error, "") << c.mask;
      ASSERT_EQ(r.pixels.size(), 16u);
      for (size_t i = 0; i < 16; i++) {
         EXPECT_EQ(r.pixels[i], c.keepColumn[i % 4] ? px[i].color : kClear) << "mask " << c.mask << " pixel " << i;
      }
   }
}

}  // namespace
