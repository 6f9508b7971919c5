// The fix-up emitters: each inside a minimal frame, read back as text and
// run on the CPU evaluator against the fixed-function equations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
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
#include "lib/stateFFP/tests/targiEval.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/targi/targiDump.h"
#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiText.h"
#include "lib/targi/tests/targiDecoded.h"
#include "lib/targi/tests/targiTestPools.h"
#include "platform/qelbase/logCapture.h"
#include "public/qel3dContext.h"

namespace {

// Wraps each fix-up emitter in a small pixel or vertex program, then compares the instructions and
// computed results with the reference equations. A frame builder creates the context, calls the
// emitter, and hands over to Finish, which closes the program, moves its constants into a Built
// and checks that it survives a round trip through text. The fixture's Run then computes the
// constants from the render state and key and evaluates the program. The key and caps shape the
// code while it is emitted, whereas render states are read at run time. One built program can
// therefore be run many times with different states or inputs.
uint32_t Bits(float f)
{
   uint32_t u;
   std::memcpy(&u, &f, 4);
   return u;
}

// A finished program with its constant references and outputs.
struct Built {
   // The program is held as plain words, so it stays usable after the emitter's own program object
   // has been freed.
   std::vector<uint32_t> words;
   // The table may own constant storage, which the destructor releases. That is why a Built cannot
   // be copied: two copies would free the same storage.
   StateRefTable refs;
   TARGIOutputSignature sig;
   Built() { StateRef_Init(&refs); }
   ~Built() { StateRef_FreeDefConstants(&refs); }
   Built(const Built &) = delete;
   Built &operator=(const Built &) = delete;

   DecodedProgram Decoded() const { return TARGIDecode(words.data(), static_cast<uint32_t>(words.size())); }
   // The input register declared with a semantic, -1 when none.
   int32_t InputReg(uint32_t semantic, uint32_t index = 0) const
   {
      // The decoded program is kept in a local because the loop walks pointers to its
      // declarations. Calling DclsOf on a temporary would leave them dangling.
      const DecodedProgram decoded = Decoded();
      for (const DecodedDcl *d : decoded.DclsOf(TARGI_FILE_IN)) {
         if (d->hasSemantic && d->semantic == semantic && d->semanticIndex == index) {
            return static_cast<int32_t>(d->first);
         }
      }
      return -1;
   }
   // Holds instructions without declarations, so a bare pixel frame lists three lines: MOV, MOV
   // and END.
   std::vector<std::string> Listing() const { return Decoded().Listing(); }
};

using FixUp = std::function<void(TARGIEmitContext *ctx, const TARGIOperand &color)>;

// Every program passes validation and comes back word for word through the
// printer and the text parser.
void ExpectWellFormed(const std::vector<uint32_t> &words)
{
   // A failed validation does not stop the text round trip, so one run can report both problems.
   EXPECT_TRUE(TARGIParse_Validate(words.data(), static_cast<uint32_t>(words.size())));
   char *text = TARGIDump_ToStringPlain(words.data());
   // Without text there is nothing to parse, so this returns early. It leaves this helper alone;
   // the test that built the program carries on.
   ASSERT_NE(text, nullptr);
   TARGIProgram *back = TARGIText_Parse(text);
   EXPECT_NE(back, nullptr) << text;
   if (back != nullptr) {
      const std::vector<uint32_t> again = TARGIWords(back);
      // The comparison is word for word, so a difference in encoding fails even if both programs
      // would compute the same result.
      EXPECT_EQ(again, words) << text;
      TARGIEmit_FreeProgram(back);
   }
   // The printer's string is released with free, while the parsed program above needs the
   // emitter's own release function.
   std::free(text);
}

// Closes the program with END, as every producer does, and finishes it.
void Finish(TARGIEmitContext *ctx, Built *b)
{
   // END must be the last instruction, so the frame and the fix-up have to be complete before
   // Finish is called.
   TARGIEmit_Instruction(ctx, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   TARGIEmitOutput out{};
   TARGIEmit_Finish(ctx, &out, &b->sig);
   // The words are copied out before the next line frees the program they came from.
   b->words = TARGIWords(out.program);
   TARGIEmit_FreeProgram(out.program);
   // Ownership of the references passes to the Built, whose destructor frees them. The context is
   // destroyed right after, so a caller must not touch it once Finish returns.
   StateRef_Move(&out.constRefs, &b->refs);
   TARGIEmit_Destroy(ctx);
   ExpectWellFormed(b->words);
}

// Pixel frame: COLOR 0 input -> colour temporary -> fix-up -> COLOR output.
// With the fixed linkage the colour input sits at its fixed register 1.
void BuildPS(Built *b, const FixUp &fixup, bool linkage = false)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
   const TARGIOperand in =
      linkage ? TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_COLOR, 0, 1, TARGI_INTERP_LINEAR, TARGI_MASK_XYZW)
              : TARGIEmit_InputBySemantic(ctx, TARGI_SEM_COLOR, 0, TARGI_INTERP_LINEAR, TARGI_MASK_XYZW);
   // Fix-ups both read and write the colour, so they work on a temporary. The output is written
   // once, after the fix-up has run.
   const TARGIOperand c = TARGIEmit_Temp(TARGIEmit_AllocTemps(ctx, 1));
   TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &c, 1, &in, TARGIInstrExtras{});
   // An empty function gives the bare frame, which serves as the baseline for fix-ups that should
   // emit nothing.
   if (fixup) {
      fixup(ctx, c);
   }
   const TARGIOperand out = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
   TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &out, 1, &c, TARGIInstrExtras{});
   Finish(ctx, b);
}

// Sets the input of a register found in the program; -1 (not declared) fails.
void SetIn(TARGIEvalInputs &in, int32_t reg, const TARGIEvalVec &v)
{
   // InputReg returns -1 for an input the program did not declare. Using that as an index would
   // write outside the array, so it becomes a test failure instead.
   if (reg < 0 || reg >= 32) {
      ADD_FAILURE() << "the program declares no such input";
      return;
   }
   in.in[reg] = v;
}

// Holds the render state, key and caps that emitters and constants read. They all start as zero
// bytes, so a test sets just the states it depends on and the rest count as 0 or off.
class FFPTransTest : public TARGIPoolTest {
public:
   void SetUp() override
   {
      TARGIPoolTest::SetUp();
      state = std::make_unique<QEL3dContext>();
      std::memset(state.get(), 0, sizeof *state);
      std::memset(&key, 0, sizeof key);
      std::memset(&caps, 0, sizeof caps);
   }
   // Render states are stored as raw 32-bit words, so a float goes in by its bits. Colours are
   // integers and are written to the array directly.
   void SetRS(uint32_t rs, float f) { state->renderStates[rs] = Bits(f); }
   // Replaces the whole pixel state word, so bits wanted together must be combined in one call.
   void SetPSState(uint64_t v) { StateFFPKey_Store64(key.ps.psState, v); }

   // Runs a program with its CONSTSCRATCH values computed from the state.
   TARGIEvalResult Run(const Built &b, TARGIEvalInputs in)
   {
      // A new cache for each run means nothing derived from an earlier state is reused after a
      // test changes a render state.
      StateRefMatrixCache cache;
      StateRef_InitMatrixCache(&cache);
      // Clearing the full table removes values left by a previous program that had more
      // references.
      scratch.assign(STATEREF_MAX_REFS, {0, 0, 0, 0});
      StateRef_ComputeValues(&b.refs, state.get(), &key, &cache,
                             reinterpret_cast<float(*)[4]>(scratch.data()));
      // Overrides are applied after the computed values and so replace them. They are keyed by
      // slot number, which depends on the order in which the emitter adds its references.
      for (const auto &o : overrides) {
         std::memcpy(scratch[o.first].data(), o.second.data(), 16);
      }
      in.constScratch = reinterpret_cast<const float(*)[4]>(scratch.data());
      in.numConstScratch = b.refs.numRefs;
      in.guest = state.get();
      TARGIEvalResult r = TARGIEval_Run(b.words.data(), in);
      EXPECT_TRUE(r.ok) << r.error;
      return r;
   }
   TARGIEvalResult Run(const Built &b, TARGIEvalInputs in, bool) = delete;

   std::unique_ptr<QEL3dContext> state;
   StateFFPKey key;
   Shim3DHostCaps caps;
   std::vector<std::array<float, 4>> scratch;
   // Entries last for the rest of the test and apply to each program run in it, whatever that
   // program keeps in the slot.
   std::vector<std::pair<uint32_t, std::array<float, 4>>> overrides;
};
using FFPTransDeathTest = FFPTransTest;

// ---- emits nothing ----

TEST_F(FFPTransTest, DisabledFixUpsEmitNothing)
{
   Built plain;
   BuildPS(&plain, nullptr);
   struct Row {
      const char *name;
      FixUp fixup;
   };
   // The lambdas run inside BuildPS, so the state they set is in place at the moment the emitter
   // reads the key.
   const Row rows[] = {
      {"alpha function 0", [this](TARGIEmitContext *ctx, const TARGIOperand &c) {
          SetPSState(STATEFFPKEY_PSS_SRGB_OUT);  // another bit: still no test
          StateFFP_EmitAlphaTest(ctx, &key.ps, c);
       }},
      {"sRGB bit clear", [this](TARGIEmitContext *ctx, const TARGIOperand &c) {
          SetPSState(5);  // an alpha function: not the sRGB bit
          StateFFP_EmitLinearToSRGB(ctx, &key.ps, c);
       }},
      {"fog and specular off", [this](TARGIEmitContext *ctx, const TARGIOperand &c) {
          // The fog code and its source are given but the fog enable bit is not, so the flags
          // alone must emit nothing. The empty specular operand is accepted here because specular
          // is off; with it on, the same operand aborts.
          StateFFP_EmitFogSpecular(ctx, STATEFFP_FOG_FROM_W | (3u << STATEFFP_FOG_CODE_SHIFT), &caps, c,
                                   TARGIOperand{});
       }},
   };
   for (const Row &r : rows) {
      Built b;
      BuildPS(&b, r.fixup);
      // Comparing words and not just instruction counts also catches a declaration left behind by
      // a disabled fix-up. The reference count does the same for constants.
      EXPECT_EQ(b.words, plain.words) << r.name;
      EXPECT_EQ(b.refs.numRefs, 0u) << r.name;
   }
   EXPECT_FALSE(StateFFP_FogSpecularEnabled(STATEFFP_FOG_FROM_W | (3u << STATEFFP_FOG_CODE_SHIFT)));
   EXPECT_TRUE(StateFFP_FogSpecularEnabled(STATEFFP_FOG_ON));
   EXPECT_TRUE(StateFFP_FogSpecularEnabled(STATEFFP_SPECULAR_ON));

   // A clip-plane mask of 0 declares and emits nothing.
   auto vs = [](uint32_t mask) {
      auto *b = new Built;
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
      const TARGIOperand pos = TARGIEmit_InputRegister(ctx, 0, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW);
      if (mask != 0xFFFF) {
         StateFFP_EmitClipPlanes(ctx, mask, false, pos);
      }
      Finish(ctx, b);
      return std::unique_ptr<Built>(b);
   };
   EXPECT_EQ(vs(0)->words, vs(0xFFFF)->words);
}

// ---- alpha test ----

TEST_F(FFPTransTest, AlphaFunctionOneIsOneDiscardThatReadsNoColour)
{
   // Codes 0 and 1 ignore alpha, one because there is no test and the other because it rejects
   // everything. From 2 on the comparison needs the alpha value.
   for (uint32_t f = 0; f < 8; f++) {
      SetPSState(f);
      EXPECT_EQ(StateFFP_AlphaTestReadsAlpha(&key.ps), f >= 2) << f;
   }
   SetPSState(1);
   Built b;
   BuildPS(&b, [this](TARGIEmitContext *ctx, const TARGIOperand &c) { StateFFP_EmitAlphaTest(ctx, &key.ps, c); });
   const std::vector<std::string> l = b.Listing();
   ASSERT_EQ(l.size(), 4u);  // MOV, the test, MOV, END
   // The discard tests an immediate and not the colour, so the pixel is dropped whatever its
   // alpha. The run below uses alpha 1 to confirm it.
   EXPECT_EQ(l[1], "DISCARDC_Z IMM[0].xxxx");
   TARGIEvalInputs in;
   in.in[0] = {1, 1, 1, 1};
   EXPECT_TRUE(Run(b, in).discarded);
}

TEST_F(FFPTransTest, AlphaTestAgainstTheReference)
{
   // Alpha 0.5 against reference 0.5 is the equal case, which separates strict from inclusive
   // comparisons. The values 0.498 and 0.502 lie close on either side of it.
   const float alphas[] = {0, 0.498f, 0.5f, 0.502f, 1};
   const float refs[] = {0, 0.5f, 1};
   for (uint32_t f = 2; f <= 7; f++) {
      SetPSState(f);
      Built b;
      BuildPS(&b, [this](TARGIEmitContext *ctx, const TARGIOperand &c) { StateFFP_EmitAlphaTest(ctx, &key.ps, c); });
      // The alpha reference is a constant and not an immediate in the code. That is what lets one
      // program serve all three reference values in the loop below.
      ASSERT_EQ(b.refs.numRefs, 1u);
      EXPECT_EQ(b.refs.refs[0].id, DERIVED_ALPHAREF);
      for (float ref : refs) {
         SetRS(SVGA3D_RS_ALPHAREF, ref);
         for (float a : alphas) {
            TARGIEvalInputs in;
            SetIn(in, b.InputReg(TARGI_SEM_COLOR), {0.25f, 0.5f, 0.75f, a});
            const TARGIEvalResult r = Run(b, in);
            const bool keep = FFPRef::AlphaTestKeeps(f, a, ref);
            EXPECT_EQ(!r.discarded, keep) << "function " << f << " alpha " << a << " ref " << ref;
            // A discarded pixel has no meaningful output, so the colour is compared just for the
            // pixels that are kept.
            if (keep) {
               EXPECT_EQ(r.OutFloat(0), (TARGIEvalVec{0.25f, 0.5f, 0.75f, a}));  // the colour is not written
            }
         }
      }
   }
}

// ---- colour key ----

struct KeyFrame {
   Built b;
   int32_t texelReg = -1;
};

// Covers two entry points. The normal one derives its tolerance from the format and ignores
// discardOnMatch; the direct one uses a fixed tolerance of 0.01 and ignores the format.
void BuildColorKey(KeyFrame *k, uint32_t format, bool viaDiscard, uint32_t discardOnMatch)
{
   BuildPS(&k->b, [&](TARGIEmitContext *ctx, const TARGIOperand &) {
      // The texel arrives as a shader input instead of a texture sample, so a test can set values
      // that lie just inside or outside the tolerance.
      const TARGIOperand texel =
         TARGIEmit_InputBySemantic(ctx, TARGI_SEM_GENERIC, 0, TARGI_INTERP_CONSTANT, TARGI_MASK_XYZW);
      // This is the first constant the program refers to, so it lands in slot 0, where the tests
      // place their key colour. A reference added before it would move it and break those
      // overrides.
      const TARGIOperand keyColor = TARGIEmit_FFPCombiner(ctx, COMBINER_COLORKEY, 0);
      if (viaDiscard) {
         const float tol[4] = {0.01f, 0.01f, 0.01f, 0.01f};
         StateFFP_EmitColorKeyDiscard(ctx, discardOnMatch, texel, keyColor, TARGIEmit_ImmFloat(ctx, tol, 4));
      } else {
         StateFFP_EmitColorKey(ctx, format, texel, keyColor);
      }
   });
   k->texelReg = k->b.InputReg(TARGI_SEM_GENERIC);
}

TEST_F(FFPTransTest, ColourKeyWithinTheFormatsTolerance)
{
   const uint32_t formats[] = {SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5,      SVGA3D_X1R5G5B5,
                               SVGA3D_A1R5G5B5, SVGA3D_A4R4G4B4, SVGA3D_LUMINANCE8, SVGA3D_LUMINANCE8_ALPHA8,
                               SVGA3D_B8G8R8X8_UNORM};
   const std::array<float, 4> keyColor = {0.5f, 0.25f, 0.75f, 1.0f};
   // The key colour is put directly into slot 0, so the test does not depend on how the state
   // would supply it.
   overrides = {{0, keyColor}};
   LogCapture capture;
   for (uint32_t format : formats) {
      KeyFrame k;
      BuildColorKey(&k, format, false, 1);
      const FFPRef::Vec4 tol = FFPRef::ColorKeyTolerance(format);
      for (int c = 0; c < 4; c++) {
         for (double eps : {-1e-4, 1e-4}) {
            TARGIEvalInputs in;
            std::array<float, 4> texel = keyColor;
            // One component at a time is moved just inside or just outside the tolerance while the
            // other three stay equal. This shows that each component is compared on its own, with
            // its own limit.
            texel[c] = static_cast<float>(keyColor[c] - (tol[c] + eps));
            SetIn(in, k.texelReg, {texel[0], texel[1], texel[2], texel[3]});
            const FFPRef::Vec4 v = {texel[0], texel[1], texel[2], texel[3]};
            const FFPRef::Vec4 kk = {keyColor[0], keyColor[1], keyColor[2], keyColor[3]};
            const bool match = FFPRef::ColorKeyMatches(format, v, kk);
            // Checks the reference before using it: the offset must really cross the limit.
            // Otherwise shader and reference could agree on a case that tests nothing.
            EXPECT_EQ(match, eps < 0) << "the reference itself, format " << format;
            EXPECT_EQ(Run(k.b, in).discarded, match) << "format " << format << " component " << c << " eps " << eps;
         }
      }
   }
   // Looking up the tolerance of a known format must not log the unhandled-format message.
   EXPECT_EQ(capture.Count("SVGA3dGetEpsilonForFormat"), 0u);

   // A1R5G5B5: equal colour with the other alpha bit differs by 1 in w.
   KeyFrame k;
   BuildColorKey(&k, SVGA3D_A1R5G5B5, false, 1);
   TARGIEvalInputs in;
   SetIn(in, k.texelReg, {0.5f, 0.25f, 0.75f, 0.0f});
   EXPECT_FALSE(Run(k.b, in).discarded);
   SetIn(in, k.texelReg, {0.5f, 0.25f, 0.75f, 1.0f});
   EXPECT_TRUE(Run(k.b, in).discarded);
}

TEST_F(FFPTransTest, AnUnknownKeyFormatMatchesOnlyExactlyAndLogsPerGeneration)
{
   const std::array<float, 4> keyColor = {0.5f, 0.25f, 0.75f, 1.0f};
   overrides = {{0, keyColor}};
   LogCapture capture;
   KeyFrame k;
   BuildColorKey(&k, SVGA3D_DXT1, false, 1);
   // The message appears while the program is generated. The two runs that follow add none, as the
   // count after the second build shows.
   EXPECT_EQ(capture.Count("SVGA3dGetEpsilonForFormat:: Format 15 not handled. \n"), 1u);
   TARGIEvalInputs in;
   SetIn(in, k.texelReg, {0.5f, 0.25f, 0.75f, 1.0f});
   EXPECT_TRUE(Run(k.b, in).discarded);
   // A difference of about 0.0001 is already a mismatch, so an unknown format leaves no usable
   // tolerance.
   SetIn(in, k.texelReg, {0.5f, 0.25f, 0.7501f, 1.0f});
   EXPECT_FALSE(Run(k.b, in).discarded);
   KeyFrame again;
   BuildColorKey(&again, SVGA3D_DXT1, false, 1);
   EXPECT_EQ(capture.Count("SVGA3dGetEpsilonForFormat"), 2u);  // once per generated lookup, unthrottled
}

TEST_F(FFPTransTest, ColourKeyDiscardFlagClearKeepsOnlyMatches)
{
   const std::array<float, 4> keyColor = {0.5f, 0.25f, 0.75f, 1.0f};
   overrides = {{0, keyColor}};
   KeyFrame k;
   BuildColorKey(&k, 0, true, 0);
   TARGIEvalInputs in;
   // The first component is off by 0.005, inside the 0.01 tolerance. That counts as a match, and
   // with the flag clear a match is kept.
   SetIn(in, k.texelReg, {0.505f, 0.25f, 0.75f, 1.0f});
   EXPECT_FALSE(Run(k.b, in).discarded);
   for (int c = 0; c < 4; c++) {
      std::array<float, 4> t = keyColor;
      // One component off by 0.02 is enough for a mismatch, so the pixel goes although the other
      // three are equal.
      t[c] += 0.02f;
      SetIn(in, k.texelReg, {t[0], t[1], t[2], t[3]});
      EXPECT_TRUE(Run(k.b, in).discarded) << c;
   }
}

// ---- fog factor ----

TEST_F(FFPTransTest, FogFactorAgainstTheReference)
{
   SetRS(SVGA3D_RS_FOGSTART, 2);
   SetRS(SVGA3D_RS_FOGEND, 10);
   SetRS(SVGA3D_RS_FOGDENSITY, 0.3f);
   // The linear factor is (10 - d) / 8, clamped: distance 5 gives 0.625, 0 gives 1.25 and becomes
   // 1, and 14 gives -0.5 and becomes 0. A depth of -3 counts as distance 3 and gives 0.875.
   const float ds[] = {0, 1, 2, 5, 9.5f, 10, 14, -3, -12};
   for (uint32_t code = 1; code <= 3; code++) {
      for (bool fromW : {false, true}) {
         Built b;
         {
            TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
            const TARGIOperand src = TARGIEmit_InputRegister(ctx, 0, TARGI_SEM_GENERIC, 0, TARGI_MASK_XYZW);
            TARGIOperand out = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
            // The output is declared with four components but narrowed to x here, since the factor
            // is a single number and is read back from component 0.
            out.mask = TARGI_MASK_X;
            StateFFP_EmitFogFactor(ctx, code, fromW, out, src);
            Finish(ctx, &b);
         }
         for (float d : ds) {
            if (fromW && d < 0) {
               continue;  // w is positive in front of the eye
            }
            TARGIEvalInputs in;
            // The distance sits in z or w, and the other of the two holds 99. An emitter that read
            // the wrong component would return the factor for 99 and fail for the nearer
            // distances.
            in.in[0] = fromW ? TARGIEvalVec{7, 7, 99, d} : TARGIEvalVec{7, 7, d, 99};
            // The depth form drops the sign, so a negative z still fogs by its distance. The w
            // form is used as it stands.
            const double dist = fromW ? d : std::fabs(d);
            const double want = FFPRef::FogFactor(code, dist, 2, 10, 0.3);
            const float got = Run(b, in).OutFloat(0)[0];
            EXPECT_NEAR(got, want, 1e-5) << "code " << code << " fromW " << fromW << " d " << d;
            EXPECT_GE(got, 0.0f);
            EXPECT_LE(got, 1.0f);
         }
      }
   }
}

TEST_F(FFPTransDeathTest, FogCodesOutsideOneToThreeDie)
{
   // The values just below and just above the legal range 1 to 3. The abort happens in the death
   // test's child process, so the context created there does not outlive it.
   for (uint32_t code : {0u, 4u}) {
      EXPECT_DEATH(
         {
            TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
            const TARGIOperand t = TARGIEmit_Temp(0);
            StateFFP_EmitFogFactor(ctx, code, false, t, t);
         },
         "VERIFY lib/stateFFP/stateFFPTransFogSpecular");
   }
}

// ---- fog blend and specular add ----

TEST_F(FFPTransTest, FogBlendAndSpecularAddChangeRgbOnly)
{
   SetRS(SVGA3D_RS_FOGSTART, 0);
   SetRS(SVGA3D_RS_FOGEND, 8);
   // Written straight to the array because a colour is an integer; going through SetRS would store
   // the bits of a float instead.
   state->renderStates[SVGA3D_RS_FOGCOLOR] = 0x00336699;
   const FFPRef::Vec4 fog = {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 0};
   const FFPRef::Vec4 col = {0.2, 0.4, 0.6, 0.3};
   const FFPRef::Vec4 spec = {0.1, 0.2, 0.05, 0.9};
   struct Row {
      const char *name;
      uint32_t flags;
      bool linkage;
      float fogIn;  // vertex fog input
      float z;      // pixel position z
   };
   // A fog code of 0 takes the factor from the vertex input, clamped to 0..1. Code 1 computes it
   // from the pixel's z: with start 0 and end 8, z 6 gives 0.25 and z 2 gives 0.75.
   const Row rows[] = {
      {"specular only", STATEFFP_SPECULAR_ON, false, 0, 0},
      {"vertex fog", STATEFFP_FOG_ON, false, 0.25f, 0},
      {"vertex fog clamped above", STATEFFP_FOG_ON, false, 1.5f, 0},
      {"vertex fog clamped below", STATEFFP_FOG_ON | STATEFFP_SPECULAR_ON, true, -0.5f, 0},
      {"pixel fog linear", STATEFFP_FOG_ON | (1u << STATEFFP_FOG_CODE_SHIFT), false, 0, 6},
      {"pixel fog linear with linkage and specular",
       STATEFFP_FOG_ON | STATEFFP_SPECULAR_ON | (1u << STATEFFP_FOG_CODE_SHIFT), true, 0, 2},
   };
   for (const Row &r : rows) {
      // The emitter reads the linkage from caps while the frame takes it as an argument. Both must
      // agree, or the colour and fog inputs would follow different register rules.
      caps.ps2Linkage = r.linkage ? 1 : 0;
      Built b;
      int32_t specReg = -1;
      BuildPS(&b, [&](TARGIEmitContext *ctx, const TARGIOperand &c) {
         TARGIOperand s{};
         if (r.flags & STATEFFP_SPECULAR_ON) {
            // Register 5 is requested explicitly, so it stays clear of the colour at 1 and, with
            // linkage, of position at 0 and fog at 11.
            s = TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_COLOR, 1, 5, TARGI_INTERP_LINEAR, TARGI_MASK_XYZW);
            specReg = 5;
         }
         StateFFP_EmitFogSpecular(ctx, r.flags, &caps, c, s);
      }, r.linkage);
      TARGIEvalInputs in;
      SetIn(in, b.InputReg(TARGI_SEM_COLOR), {float(col[0]), float(col[1]), float(col[2]), float(col[3])});
      if (specReg >= 0) {
         SetIn(in, specReg, {float(spec[0]), float(spec[1]), float(spec[2]), float(spec[3])});
      }
      const int32_t fogReg = b.InputReg(TARGI_SEM_FOG), posReg = b.InputReg(TARGI_SEM_POSITION);
      if (r.linkage) {
         // A row declares the fog input or the position depending on its fog code, so absence is
         // allowed. An input that is present must sit at its fixed register.
         EXPECT_TRUE(fogReg == -1 || fogReg == 11) << r.name;
         EXPECT_TRUE(posReg == -1 || posReg == 0) << r.name;
      }
      if (fogReg >= 0) {
         SetIn(in, fogReg, {r.fogIn, 0, 0, 0});
      }
      if (posReg >= 0) {
         // Only z takes part in this fog distance. The other components hold different values, so
         // a read of the wrong one changes the factor.
         SetIn(in, posReg, {3, 4, r.z, 1});
      }
      FFPRef::Vec4 want = col;
      if (r.flags & STATEFFP_SPECULAR_ON) {
         // Specular is added before the fog blend, so the highlight is fogged together with the
         // base colour. Swapping the two steps would give a different result.
         want = FFPRef::SpecularAdd(want, spec);
      }
      if (r.flags & STATEFFP_FOG_ON) {
         const double f = (r.flags >> STATEFFP_FOG_CODE_SHIFT) != 0 ? FFPRef::FogFactor(1, r.z, 0, 8, 0)
                                                                    : std::min(1.0, std::max(0.0, double(r.fogIn)));
         want = FFPRef::FogBlend(want, fog, f);
      }
      const TARGIEvalVec got = Run(b, in).OutFloat(0);
      for (int c = 0; c < 3; c++) {
         EXPECT_NEAR(got[c], want[c], 1e-5) << r.name << " component " << c;
      }
      // Compared exactly: the fix-up writes xyz alone, so alpha should arrive with its bits
      // unchanged, with no rounding to allow for.
      EXPECT_EQ(got[3], float(col[3])) << r.name << ": alpha is never written";
   }
}

TEST_F(FFPTransTest, SpecularOnlyIsOneUnsaturatedAddOfRgb)
{
   Built b;
   BuildPS(&b, [&](TARGIEmitContext *ctx, const TARGIOperand &c) {
      const TARGIOperand s = TARGIEmit_InputBySemantic(ctx, TARGI_SEM_COLOR, 1, TARGI_INTERP_LINEAR, TARGI_MASK_XYZW);
      StateFFP_EmitFogSpecular(ctx, STATEFFP_SPECULAR_ON, &caps, c, s);
   });
   const std::vector<std::string> l = b.Listing();
   ASSERT_EQ(l.size(), 4u);  // MOV, the add, MOV, END
   // The text fixes three things: the write mask leaves alpha out, the sum has no saturate
   // modifier, and the specular colour is read from the second declared input.
   EXPECT_EQ(l[1], "ADD TEMP[0].xyz, TEMP[0], IN[1]");
}

TEST_F(FFPTransTest, WithLinkageFogAndPositionSitAtFixedInputs)
{
   caps.ps2Linkage = 1;
   // One set takes vertex fog, the other exponential pixel fog from w. Between them they cover
   // both inputs that have a fixed register.
   for (uint32_t flags : std::initializer_list<uint32_t>{STATEFFP_FOG_ON, STATEFFP_FOG_ON | (2u << STATEFFP_FOG_CODE_SHIFT) | STATEFFP_FOG_FROM_W}) {
      Built b;
      BuildPS(&b, [&](TARGIEmitContext *ctx, const TARGIOperand &c) {
         // Inputs declared before the fix-up do not move the fixed ones.
         TARGIEmit_InputBySemantic(ctx, TARGI_SEM_GENERIC, 0, TARGI_INTERP_PERSPECTIVE, TARGI_MASK_XYZW);
         TARGIEmit_InputBySemantic(ctx, TARGI_SEM_GENERIC, 1, TARGI_INTERP_PERSPECTIVE, TARGI_MASK_XYZW);
         StateFFP_EmitFogSpecular(ctx, flags, &caps, c, TARGIOperand{});
      });
      // A nonzero fog code means the factor is computed from the pixel position; with code 0 it is
      // read from the fog input. So just one of the two is looked up.
      if (flags & (3u << STATEFFP_FOG_CODE_SHIFT)) {
         EXPECT_EQ(b.InputReg(TARGI_SEM_POSITION), 0) << flags;
      } else {
         EXPECT_EQ(b.InputReg(TARGI_SEM_FOG), 11) << flags;
      }
   }
}

TEST_F(FFPTransDeathTest, SpecularWithAnEmptyOperandDies)
{
   // The operand is required as soon as the specular bit is set. An empty one has to stop the
   // emitter instead of producing an instruction with an invalid source.
   EXPECT_DEATH(
      {
         TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
         StateFFP_EmitFogSpecular(ctx, STATEFFP_SPECULAR_ON, &caps, TARGIEmit_Temp(0), TARGIOperand{});
      },
      "VERIFY lib/stateFFP/stateFFPTransFogSpecular");
}

// ---- sRGB ----

TEST_F(FFPTransTest, LinearToSRGBShaderAndCpuAgree)
{
   SetPSState(STATEFFPKEY_PSS_SRGB_OUT);
   Built b;
   BuildPS(&b, [this](TARGIEmitContext *ctx, const TARGIOperand &c) { StateFFP_EmitLinearToSRGB(ctx, &key.ps, c); });
   const float threshold = 0.0031308f;
   // The curve changes from a straight line to a power at the threshold. Its two neighbouring
   // floats test both sides of the switch as closely as a float allows.
   const float values[] = {0, 1, 0.5f, threshold, std::nextafter(threshold, 0.0f), std::nextafter(threshold, 1.0f),
                           0.001f, 0.02f, 0.2f, 0.8f, 0.999f};
   // Eleven values are taken three at a time. The last group starts at index 9 and holds 0.8 and
   // 0.999, so its third component is filled with 0.7.
   for (size_t i = 0; i < sizeof values / sizeof values[0]; i += 3) {
      float rgb[4] = {values[i], i + 1 < 11 ? values[i + 1] : 0.3f, i + 2 < 11 ? values[i + 2] : 0.7f, 0.4f};
      TARGIEvalInputs in;
      SetIn(in, b.InputReg(TARGI_SEM_COLOR), {rgb[0], rgb[1], rgb[2], rgb[3]});
      const TARGIEvalVec got = Run(b, in).OutFloat(0);
      // The fourth value is far outside the colour range, so a conversion that touched alpha would
      // show at once.
      float cpu[4] = {rgb[0], rgb[1], rgb[2], 123.0f};
      StateFFP_LinearToSRGB(cpu);
      EXPECT_EQ(cpu[3], 123.0f);  // never touched
      for (int c = 0; c < 3; c++) {
         EXPECT_NEAR(got[c], FFPRef::LinearToSRGB(rgb[c], true), 1e-6) << rgb[c];
         EXPECT_NEAR(cpu[c], FFPRef::LinearToSRGB(rgb[c], false), 1e-6) << rgb[c];
         // The shader and the CPU function are matched with different reference variants, so at
         // the exact threshold they may differ by up to 1e-4. Elsewhere they must agree to 1e-6.
         EXPECT_NEAR(got[c], cpu[c], rgb[c] == threshold ? 1e-4 : 1e-6) << rgb[c];
      }
      EXPECT_EQ(got[3], 0.4f);
   }
   // Three floats are enough for the CPU conversion. If it began to use a fourth, these arrays
   // would be overrun.
   float edges[3] = {0, 1, 0.5f};
   StateFFP_LinearToSRGB(edges);
   EXPECT_EQ(edges[0], 0.0f);
   EXPECT_NEAR(edges[1], 1.0f, 1e-6);
   EXPECT_NEAR(edges[2], 0.7354f, 1e-4);
   float atThreshold[3] = {threshold, threshold, threshold};
   StateFFP_LinearToSRGB(atThreshold);
   // On the straight part the value is 12.92 times the input, and 12.92 * 0.0031308 is about
   // 0.04045.
   EXPECT_NEAR(atThreshold[0], 0.04045f, 1e-4);
}

// ---- clip planes ----

void BuildVSClip(Built *b, uint32_t mask, bool fixedRegisters)
{
   // The vertex frame copies the position to its output first and then emits the clip planes. The
   // distances are taken from the input operand, so they do not read an output register back.
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   const TARGIOperand pos = TARGIEmit_InputRegister(ctx, 0, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW);
   const TARGIOperand opos = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW);
   TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &opos, 1, &pos, TARGIInstrExtras{});
   StateFFP_EmitClipPlanes(ctx, mask, fixedRegisters, pos);
   Finish(ctx, b);
}

// The returned pointer refers to the signature inside b, so it is valid just as long as b is. Null
// means that this clip distance was not declared.
const TARGIOutputSignatureEntry *ClipEntry(const Built &b, uint32_t index)
{
   for (uint32_t i = 0; i < b.sig.count; i++) {
      if (b.sig.entries[i].semantic == TARGI_SEM_CLIP_DISTANCE && b.sig.entries[i].semanticIndex == index) {
         return &b.sig.entries[i];
      }
   }
   return nullptr;
}

TEST_F(FFPTransTest, ClipPlanesFromTheOutputSignature)
{
   struct Row {
      uint32_t mask;
      bool fixed;
      uint32_t mask0, mask1;  // 0: not declared
      int reg0, reg1;         // -1: any
   };
   // Enabled planes are packed without gaps. Mask 0x12 has planes 1 and 4 but fills x and y (0x3),
   // 0x20 puts plane 5 in x, and five planes fill the first register and spill one component into
   // the second.
   const Row rows[] = {
      {0x12, false, 0x3, 0, -1, -1}, {0x3F, false, 0xF, 0x3, -1, -1}, {0x20, false, 0x1, 0, -1, -1},
      {0x3F, true, 0xF, 0x3, 13, 14}, {0x1F, true, 0xF, 0x1, 13, 14}, {0x0F, true, 0xF, 0, 13, -1},
   };
   for (const Row &r : rows) {
      Built b;
      BuildVSClip(&b, r.mask, r.fixed);
      const TARGIOutputSignatureEntry *e0 = ClipEntry(b, 0), *e1 = ClipEntry(b, 1);
      ASSERT_NE(e0, nullptr) << r.mask;
      EXPECT_EQ(e0->mask, r.mask0) << r.mask;
      if (r.reg0 >= 0) {
         EXPECT_EQ(e0->reg, r.reg0);
      }
      if (r.mask1 == 0) {
         EXPECT_EQ(e1, nullptr) << r.mask;
      } else {
         ASSERT_NE(e1, nullptr) << r.mask;
         EXPECT_EQ(e1->mask, r.mask1) << r.mask;
         if (r.reg1 >= 0) {
            EXPECT_EQ(e1->reg, r.reg1);
         }
      }
      const uint32_t n = static_cast<uint32_t>(__builtin_popcount(r.mask));
      EXPECT_EQ(b.Decoded().Count(TARGI_OP_DP4), n) << r.mask;
      // One constant slot per enabled plane, so a disabled plane costs neither an instruction nor
      // a constant.
      EXPECT_EQ(b.refs.numRefs, n);
      EXPECT_EQ(b.refs.stateMask, STATEREF_DEP_CLIPPLANE);
      // References in enable order.
      uint32_t m = r.mask;
      for (uint32_t i = 0; i < n; i++) {
         // Takes the lowest set bit, and the next line clears it. Mask 0x12 therefore gives plane
         // 1 and then plane 4, in slots 0 and 1.
         const uint32_t p = static_cast<uint32_t>(__builtin_ctz(m));
         m &= m - 1;
         EXPECT_EQ(b.refs.refs[i].id, DERIVED_UCP_0 + p);
      }
   }

   // Planes 1 and 4: CLIP_DISTANCE 0 .x from plane 1 and .y from plane 4.
   Built b;
   BuildVSClip(&b, 0x12, false);
   const DecodedProgram d = b.Decoded();
   ASSERT_EQ(d.instrs.size(), 4u);  // MOV, two DP4, END
   const int32_t r = ClipEntry(b, 0)->reg;
   for (uint32_t i = 0; i < 2; i++) {
      const DecodedInstr &dp4 = d.instrs[1 + i];
      EXPECT_EQ(dp4.opcode, TARGI_OP_DP4);
      EXPECT_EQ(dp4.dst[0].file, TARGI_FILE_OUT);
      EXPECT_EQ(dp4.dst[0].index, r);
      // The component follows the count of planes emitted so far, not the plane number: plane 1
      // writes x and plane 4 writes y.
      EXPECT_EQ(dp4.dst[0].mask, 1u << i);
      EXPECT_EQ(dp4.src[0].file, TARGI_FILE_IN);
      EXPECT_EQ(dp4.src[1].file, TARGI_FILE_CONSTSCRATCH);
      EXPECT_EQ(dp4.src[1].index, static_cast<int32_t>(i));  // slot 0: plane 1, slot 1: plane 4
   }
}

TEST_F(FFPTransTest, ClipDistancesAreTheDotProducts)
{
   const float planes[6][4] = {{1, 0, 0, 0}, {0, -1, 0, 0.5f}, {0.3f, 0.4f, 0.5f, -0.2f},
                               {0, 0, 1, 1},  {-1, -1, 0, 2},  {2, 0, -1, 0}};
   // The planes are read from the state when Run computes the constants, so one setup serves all
   // three masks.
   std::memcpy(state->clipPlanes, planes, sizeof planes);
   for (uint32_t mask : {0x3Fu, 0x12u, 0x21u}) {
      Built b;
      BuildVSClip(&b, mask, true);
      const TARGIEvalVec pos = {0.25f, -0.75f, 0.5f, 1.0f};
      TARGIEvalInputs in;
      in.in[0] = pos;
      const TARGIEvalResult r = Run(b, in);
      uint32_t m = mask, i = 0;
      while (m != 0) {
         const uint32_t p = static_cast<uint32_t>(__builtin_ctz(m));
         m &= m - 1;
         const double want = FFPRef::ClipDistance({pos[0], pos[1], pos[2], pos[3]},
                                                  {planes[p][0], planes[p][1], planes[p][2], planes[p][3]});
         // i counts enabled planes, so plane 5 is at register 13, y, for mask 0x21 but at register
         // 14, y, for mask 0x3F. For mask 0x12 the distances are 1.25 for plane 1 and 2.5 for
         // plane 4.
         EXPECT_NEAR(r.OutFloat(13 + i / 4)[i % 4], want, 1e-6) << "mask " << mask << " plane " << p;
         i++;
      }
   }
}

TEST_F(FFPTransDeathTest, AClipMaskAboveSixPlanesDies)
{
   EXPECT_DEATH(
      {
         Built b;
         BuildVSClip(&b, 0x40, false);
      },
      "VERIFY lib/stateFFP/stateFFPTrans");
}

// ---- the fix-up order on one colour ----

TEST_F(FFPTransTest, FixUpsInOrderOnOneColour)
{
   // The alpha function sits in the low bits and the sRGB flag in its own bit, so both are set in
   // one call. A second call would erase the first.
   SetPSState(7 | STATEFFPKEY_PSS_SRGB_OUT);  // alpha >= ref, then sRGB
   SetRS(SVGA3D_RS_ALPHAREF, 0.5f);
   state->renderStates[SVGA3D_RS_FOGCOLOR] = 0x00FFFFFF;
   const uint32_t flags = STATEFFP_FOG_ON | STATEFFP_SPECULAR_ON;
   Built b;
   BuildPS(&b, [&](TARGIEmitContext *ctx, const TARGIOperand &c) {
      StateFFP_EmitAlphaTest(ctx, &key.ps, c);
      const TARGIOperand s = TARGIEmit_InputBySemantic(ctx, TARGI_SEM_COLOR, 1, TARGI_INTERP_LINEAR, TARGI_MASK_XYZW);
      StateFFP_EmitFogSpecular(ctx, flags, &caps, c, s);
      StateFFP_EmitLinearToSRGB(ctx, &key.ps, c);
   });
   const DecodedProgram d = b.Decoded();
   std::vector<uint32_t> order;
   for (const DecodedInstr &in : d.instrs) {
      // One opcode marks each step: DISCARDC the alpha test, ADD the specular, LRP the fog and
      // MOVC the sRGB choice. Other instructions are skipped, and the exact comparison also
      // requires each marker to appear once.
      if (in.opcode == TARGI_OP_DISCARDC || in.opcode == TARGI_OP_ADD || in.opcode == TARGI_OP_LRP ||
          in.opcode == TARGI_OP_MOVC) {
         order.push_back(in.opcode);
      }
   }
   EXPECT_EQ(order, (std::vector<uint32_t>{TARGI_OP_DISCARDC, TARGI_OP_ADD, TARGI_OP_LRP, TARGI_OP_MOVC}));

   TARGIEvalInputs in;
   SetIn(in, b.InputReg(TARGI_SEM_COLOR, 0), {0.1f, 0.2f, 0.3f, 0.75f});
   SetIn(in, b.InputReg(TARGI_SEM_COLOR, 1), {0.05f, 0.05f, 0.05f, 0});
   SetIn(in, b.InputReg(TARGI_SEM_FOG), {0.5f, 0, 0, 0});
   const TARGIEvalVec got = Run(b, in).OutFloat(0);
   // For red, 0.1 + 0.05 gives 0.15, and half of that with half white fog gives 0.575. The sRGB
   // curve comes last, so fog and specular are combined in linear space.
   FFPRef::Vec4 want = FFPRef::FogBlend(FFPRef::SpecularAdd({0.1, 0.2, 0.3, 0.75}, {0.05, 0.05, 0.05, 0}),
                                        {1, 1, 1, 0}, 0.5);
   for (int c = 0; c < 3; c++) {
      EXPECT_NEAR(got[c], FFPRef::LinearToSRGB(want[c], true), 1e-5) << c;
   }
   // Alpha 0.75 passes the test against 0.5 and then goes through all three colour steps
   // unchanged.
   EXPECT_EQ(got[3], 0.75f);
   SetIn(in, b.InputReg(TARGI_SEM_COLOR, 0), {0.1f, 0.2f, 0.3f, 0.25f});  // fails the alpha test first
   EXPECT_TRUE(Run(b, in).discarded);
}

}  // namespace
