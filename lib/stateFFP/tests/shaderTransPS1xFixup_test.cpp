// The fix-ups the ps_1_x translator calls after the shader and after keyed
// texture reads, through recording doubles of the fixed-function emitters:
// which are called, in which order, with which arguments. This program
// defines every function of the alpha-test, colour-key and fog/sRGB
// emitters, so the real ones are not linked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/stateFFP/stateFFPTransAlphaTest.h"
#include "lib/stateFFP/stateFFPTransColorKey.h"
#include "lib/stateFFP/stateFFPTransFogSpecular.h"
#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/stateFFP/tests/sm13Ps1x.h"
#include "public/shaderTransSM4.h"

namespace {

// The emitter functions defined here stand in for the fixed-function ones, and several of them
// append a record of their name, position and operands to gCalls instead of emitting anything.
// Translate builds a pixel-shader key, adds the state bits under test, clears gCalls and runs the
// ps_1_x translator. The tests then compare gCalls with the expected order and arguments. They
// also match the recorded positions against the instruction lines of the translated text, which
// works because a position is the number of instructions emitted so far.
struct Call {
   std::string name;
   uint32_t at;          // instructions emitted before the call
   TARGIOperand color;   // the colour (or the keyed value)
   TARGIOperand other;   // the specular operand, or the key colour
   uint32_t flags;       // fog flags, or the colour-key format
};
// Shared by the doubles and the tests. It holds the calls of the latest Translate only.
std::vector<Call> gCalls;

void Record(TARGIEmitContext *ctx, const char *name, const TARGIOperand &color, const TARGIOperand &other,
            uint32_t flags)
{
   // The count is taken at the time of the call, so it is also the index of the next instruction
   // to be emitted.
   gCalls.push_back({name, TARGIEmit_GetInstructionCount(ctx), color, other, flags});
}

}  // namespace

bool StateFFP_AlphaTestReadsAlpha(const StateFFPKeyPS *key)
{
   // Values 0 and 1 of the alpha function answer false, and 2 and above answer true.
   uint32_t f = (uint32_t)StateFFPKey_PSState(key) & STATEFFPKEY_PSS_ALPHAFUNC_MASK;
   return f >= 2;
}
// Records without looking at the key, so "alpha" appears even for a state of 0. The tests expect
// the translator to call it unconditionally.
void StateFFP_EmitAlphaTest(TARGIEmitContext *ctx, const StateFFPKeyPS *, const TARGIOperand &color)
{
   Record(ctx, "alpha", color, TARGIOperand{}, 0);
}
void StateFFP_EmitColorKeyDiscard(TARGIEmitContext *, uint32_t, const TARGIOperand &, const TARGIOperand &,
                                  const TARGIOperand &)
{
   // Calling the discard directly would bypass the entry that gets the format, so it counts as a
   // failure.
   ADD_FAILURE() << "the translator calls the colour-key entry, not the discard";
}
void SVGA3dGetEpsilonForFormat(uint32_t, float epsilon[4])
{
   epsilon[0] = epsilon[1] = epsilon[2] = epsilon[3] = 0.0f;
}
void StateFFP_EmitColorKey(TARGIEmitContext *ctx, uint32_t format, const TARGIOperand &value, const TARGIOperand &key)
{
   // The sampled value goes in color, the key colour in other and the format in flags.
   Record(ctx, "colorkey", value, key, format);
}
// Also true for the specular bit alone. The "specular bit alone" case expects no fog call, so the
// translator must drop that bit before it asks here.
bool StateFFP_FogSpecularEnabled(uint32_t flags) { return (flags & (STATEFFP_FOG_ON | STATEFFP_SPECULAR_ON)) != 0; }
void StateFFP_EmitFogFactor(TARGIEmitContext *, uint32_t, bool, const TARGIOperand &, const TARGIOperand &)
{
   ADD_FAILURE() << "fog factor called directly";
}
void StateFFP_EmitFogSpecular(TARGIEmitContext *ctx, uint32_t flags, const Shim3DHostCaps *, const TARGIOperand &color,
                              const TARGIOperand &spec)
{
   Record(ctx, "fog", color, spec, flags);
}
void StateFFP_EmitLinearToSRGB(TARGIEmitContext *ctx, const StateFFPKeyPS *, const TARGIOperand &color)
{
   Record(ctx, "srgb", color, TARGIOperand{}, 0);
}
void StateFFP_LinearToSRGB(float *) {}

namespace {

constexpr uint32_t kPS11 = SM3_Version(true, 1, 1);
constexpr uint32_t kPS14 = SM3_Version(true, 1, 4);

Sm13PSResult Translate(const std::vector<uint32_t> &t, uint64_t psState, uint8_t vsFlags,
                       uint32_t samplerBits = 0)
{
   Sm13Key k;
   EXPECT_TRUE(Sm13Keys_MakePS(t.data(), (uint32_t)t.size(), Sm13Linkage::FixedFunction, &k));
   // The bits are ORed into what Sm13Keys_MakePS derived from the tokens, so the rest of the key
   // stays as it was.
   StateFFPKey_Store64(k.key.ps.psState, StateFFPKey_PSState(&k.key.ps) | psState);
   k.key.vs.vsFlags = vsFlags;
   // Every stage gets the same sampler bits, so in the colour-key test each stage that a program
   // samples is keyed.
   for (StateFFPKeyTexStage &st : k.key.ps.samplers) {
      StateFFPKey_Store32(st.bits, StateFFPKey_Load32(st.bits) | samplerBits);
   }
   // Cleared just before the translation, so records of an earlier case cannot leak into this one.
   gCalls.clear();
   return Sm13_TranslatePS1x(t, k);
}

std::vector<std::string> Names()
{
   std::vector<std::string> n;
   for (const Call &c : gCalls) {
      n.push_back(c.name);
   }
   return n;
}

// Returns the index of the first line with the prefix, or -1. The index can be compared with
// Call::at, as both count instructions from 0.
int Find(const std::vector<std::string> &lines, const std::string &prefix)
{
   for (int i = 0; i < (int)lines.size(); i++) {
      if (lines[i].rfind(prefix, 0) == 0) {
         return i;
      }
   }
   return -1;
}

// Alpha test, fog and specular (bit 1 cleared, no specular colour), sRGB,
// the clamp, then COLOR 0, all on r0; r0 untouched or written.
TEST(ShaderTransPS1xFixups, OrderAndArgumentsOnR0)
{
   const uint8_t fog = STATEFFP_FOG_ON | STATEFFP_FOG_EXP << STATEFFP_FOG_CODE_SHIFT;
   struct Case {
      const char *name;
      uint64_t psState;
      uint8_t vsFlags;
      std::vector<std::string> calls;
   };
   const Case cases[] = {
      {"everything", 5 | STATEFFPKEY_PSS_SRGB_OUT, uint8_t(fog | STATEFFP_SPECULAR_ON), {"alpha", "fog", "srgb"}},
      {"fog alone", 0, fog, {"alpha", "fog", "srgb"}},
      {"specular bit alone", 0, STATEFFP_SPECULAR_ON, {"alpha", "srgb"}},
      {"none", 0, 0, {"alpha", "srgb"}},
   };
   // The first stream never writes r0. The second computes r0 = v0 + v1 through r1, so r0 need not
   // be the first temporary in use.
   const std::vector<uint32_t> streams[] = {
      SM3Asm(kPS11).End(),
      SM3Asm(kPS11).Op(1, {SM3_Dst(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_INPUT, 0)})
         .Op(2, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_TEMP, 1), SM3_Src(SM3_REG_INPUT, 1)}).End(),
   };
   for (const std::vector<uint32_t> &t : streams) {
      for (const Case &c : cases) {
         SCOPED_TRACE(c.name);
         Sm13PSResult r = Translate(t, c.psState, c.vsFlags);
         ASSERT_TRUE(r.ok);
         EXPECT_EQ(Names(), c.calls);
         auto lines = Driver_Instructions(r.text);
         const int max = Find(lines, "MAX TEMP[");
         const int out = Find(lines, "MOV OUT[0]");
         ASSERT_GE(max, 0) << r.text;
         // The clamp is a MAX followed at once by a MIN, and the write to the colour output comes
         // right after, hence max + 2.
         ASSERT_EQ(out, max + 2) << r.text;
         ASSERT_FALSE(gCalls.empty());
         // The temporary that holds r0 is taken from the first recorded call, not assumed. All
         // later calls and the clamp have to use the same one.
         const std::string r0 = "TEMP[" + std::to_string(gCalls[0].color.index0) + "]";
         EXPECT_EQ(lines[max].rfind("MAX " + r0 + ", " + r0 + ", IMM", 0), 0u) << r.text;
         EXPECT_EQ(lines[max + 1].rfind("MIN " + r0 + ", " + r0 + ", IMM", 0), 0u) << r.text;
         EXPECT_EQ(lines[out], "MOV OUT[0], " + r0) << r.text;
         for (const Call &call : gCalls) {
            EXPECT_EQ(call.color.file, (uint32_t)TARGI_FILE_TEMP) << call.name;
            EXPECT_EQ(call.color.index0, gCalls[0].color.index0) << call.name;
            // Equality is allowed: a call made right before the MAX has seen exactly max
            // instructions.
            EXPECT_LE((int)call.at, max) << call.name;  // before the clamp
            if (call.name == "fog") {
               // The other fog bits must arrive unchanged, with a null operand in place of the
               // specular colour.
               EXPECT_EQ(call.flags, (uint32_t)(c.vsFlags & ~STATEFFP_SPECULAR_ON));
               EXPECT_EQ(call.other.file, (uint32_t)TARGI_FILE_NULL);
            }
         }
      }
   }
}

// The colour key follows tex, texld, texbem and texbeml of a keyed stage
// with the format, the sampled destination and the stage's key colour, and
// no other lookup.
TEST(ShaderTransPS1xFixups, ColourKeyAfterKeyedLookups)
{
   const uint32_t t0 = SM3_Src(SM3_REG_ADDR, 0);
   auto dt = [](uint32_t n) { return SM3_Dst(SM3_REG_ADDR, n); };
   struct Case {
      const char *name;
      std::vector<uint32_t> tokens;
      int keyed;  // colour-key calls
   };
   // texbem and texbeml count two, one for the tex on stage 0 and one for their own lookup. The
   // rows expecting 0 use texcoord or no earlier read at all, so an unwanted key call could only
   // come from the instruction under test.
   const Case cases[] = {
      {"tex", SM3Asm(kPS11).Op(66, {dt(0)}).End(), 1},
      {"texld", SM3Asm(kPS14).Op(66, {SM3_Dst(SM3_REG_TEMP, 0), t0}).End(), 1},
      {"texbem", SM3Asm(kPS11).Op(66, {dt(0)}).Op(67, {dt(1), t0}).End(), 2},
      {"texbeml", SM3Asm(kPS11).Op(66, {dt(0)}).Op(68, {dt(1), t0}).End(), 2},
      {"texreg2ar", SM3Asm(kPS11).Op(64, {dt(0)}).Op(69, {dt(1), t0}).End(), 0},
      {"texreg2gb", SM3Asm(kPS11).Op(64, {dt(0)}).Op(70, {dt(1), t0}).End(), 0},
      {"texreg2rgb", SM3Asm(SM3_Version(true, 1, 2)).Op(64, {dt(0)}).Op(82, {dt(1), t0}).End(), 0},
      {"texm3x2tex", SM3Asm(kPS11).Op(71, {dt(1), t0}).Op(72, {dt(2), t0}).End(), 0},
      {"texm3x3tex", SM3Asm(kPS11).Op(73, {dt(1), t0}).Op(73, {dt(2), t0}).Op(74, {dt(3), t0}).End(), 0},
      {"texdp3tex", SM3Asm(SM3_Version(true, 1, 2)).Op(83, {dt(1), t0}).End(), 0},
   };
   // Both parts are needed for a key call: the colour-key bit and a nonzero format, here 21.
   const uint32_t on = STATEFFPKEY_TS_COLORKEY | 21u << STATEFFPKEY_TS_FORMAT_SHIFT;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Sm13PSResult r = Translate(c.tokens, 0, 0, on);
      ASSERT_TRUE(r.ok);
      int keys = 0;
      for (const Call &call : gCalls) {
         if (call.name != "colorkey") {
            continue;
         }
         keys++;
         EXPECT_EQ(call.flags, 21u);
         EXPECT_EQ(call.color.file, (uint32_t)TARGI_FILE_TEMP);
         EXPECT_EQ(call.other.file, (uint32_t)TARGI_FILE_CONSTSCRATCH);
         // At least one instruction, the lookup itself, has to precede the key test.
         EXPECT_GT(call.at, 0u);
      }
      EXPECT_EQ(keys, c.keyed);
      // Key on without a format, or a format without the key: no call.
      for (uint32_t bits : {(uint32_t)STATEFFPKEY_TS_COLORKEY, 21u << STATEFFPKEY_TS_FORMAT_SHIFT}) {
         Translate(c.tokens, 0, 0, bits);
         EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "srgb"}));
      }
   }
}

}  // namespace
