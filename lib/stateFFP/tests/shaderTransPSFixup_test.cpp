// The fix-ups the pixel translator calls after the shader and after keyed
// texture reads, through recording doubles of the fixed-function emitters:
// which are called, in which order, with which arguments. This program
// defines every function of the alpha-test, colour-key and fog/sRGB
// emitters and of the known-shader matcher, so the real ones are not linked
// (the shipped known-shader tables are empty).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/stateFFP/stateFFPTransAlphaTest.h"
#include "lib/stateFFP/stateFFPTransColorKey.h"
#include "lib/stateFFP/stateFFPTransFogSpecular.h"
#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/stateFFP/tests/sm13Translate.h"
#include "lib/targi/tests/targiDecoded.h"
#include "public/shaderTransSM4.h"

namespace {

struct Call {
   std::string name;
   uint32_t at;          // instructions emitted before the call
   TARGIOperand color;   // the colour (or the keyed value)
   TARGIOperand other;   // the specular operand, or the key colour
   uint32_t flags;       // fog flags, or the colour-key format
};
std::vector<Call> gCalls;

void Record(TARGIEmitContext *ctx, const char *name, const TARGIOperand &color, const TARGIOperand &other,
            uint32_t flags)
{
   gCalls.push_back({name, TARGIEmit_GetInstructionCount(ctx), color, other, flags});
}

}  // namespace

bool StateFFP_AlphaTestReadsAlpha(const StateFFPKeyPS *key)
{
   uint32_t f = (uint32_t)StateFFPKey_PSState(key) & STATEFFPKEY_PSS_ALPHAFUNC_MASK;
   return f >= 2;
}
void StateFFP_EmitAlphaTest(TARGIEmitContext *ctx, const StateFFPKeyPS *, const TARGIOperand &color)
{
   Record(ctx, "alpha", color, TARGIOperand{}, 0);
}
void StateFFP_EmitColorKeyDiscard(TARGIEmitContext *, uint32_t, const TARGIOperand &, const TARGIOperand &,
                                  const TARGIOperand &)
{
   ADD_FAILURE() << "the translator calls the colour-key entry, not the discard";
}
void SVGA3dGetEpsilonForFormat(uint32_t, float epsilon[4])
{
   epsilon[0] = epsilon[1] = epsilon[2] = epsilon[3] = 0.0f;
}
void StateFFP_EmitColorKey(TARGIEmitContext *ctx, uint32_t format, const TARGIOperand &value, const TARGIOperand &key)
{
   Record(ctx, "colorkey", value, key, format);
}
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
uint32_t gKnownId;
std::vector<std::pair<uint32_t, bool>> gMatches;  // token count, sm2 list
}  // namespace
uint32_t KnownShader_MatchIn(const KnownShaderTables &, const uint32_t *, uint32_t, bool) { return 0; }
uint32_t KnownShader_Match(const uint32_t *, uint32_t count, bool sm2)
{
   gMatches.push_back({count, sm2});
   return gKnownId;
}

namespace {

constexpr uint32_t kPS3 = SM3_Version(true, 3, 0);
const uint32_t kOC0 = SM3_Dst(SM3_REG_COLOROUT, 0);

Sm13PSResult Translate(const std::vector<uint32_t> &t, uint64_t psState, uint8_t vsFlags)
{
   Sm13Key k;
   EXPECT_TRUE(Sm13Keys_MakePS(t.data(), (uint32_t)t.size(), Sm13Linkage::VertexShader, &k));
   StateFFPKey_Store64(k.key.ps.psState, StateFFPKey_PSState(&k.key.ps) | psState);
   k.key.vs.vsFlags = vsFlags;
   gCalls.clear();
   return Sm13_TranslatePS(t, k);
}

std::vector<std::string> Names()
{
   std::vector<std::string> n;
   for (const Call &c : gCalls) {
      n.push_back(c.name);
   }
   return n;
}

// Alpha test, fog and specular (bit 1 cleared, no specular colour), sRGB,
// then the COLOR write; the colour result is one TEMP throughout.
TEST(ShaderTransPSFixups, OrderAndArguments)
{
   struct Case {
      const char *name;
      uint64_t psState;
      uint8_t vsFlags;
      std::vector<std::string> calls;
      bool temp;
   };
   const uint8_t fog = STATEFFP_FOG_ON | STATEFFP_FOG_EXP << STATEFFP_FOG_CODE_SHIFT;
   const Case cases[] = {
      {"everything", 5 | STATEFFPKEY_PSS_SRGB_OUT, uint8_t(fog | STATEFFP_SPECULAR_ON), {"alpha", "fog", "srgb"}, true},
      {"fog alone", 0, fog, {"alpha", "fog", "srgb"}, true},
      {"specular bit alone", 0, STATEFFP_SPECULAR_ON, {"alpha", "srgb"}, false},
      {"alpha 2", 2, 0, {"alpha", "srgb"}, true},
      {"srgb", STATEFFPKEY_PSS_SRGB_OUT, 0, {"alpha", "srgb"}, true},
      {"none", 0, 0, {"alpha", "srgb"}, false},
   };
   auto t = SM3Asm(kPS3).Def(0, 1, 2, 3, 4).Op(1, {kOC0, SM3_Src(SM3_REG_CONST, 0)}).End();
   for (const Case &c : cases) {
      Sm13PSResult r = Translate(t, c.psState, c.vsFlags);
      ASSERT_TRUE(r.ok) << c.name;
      EXPECT_EQ(Names(), c.calls) << c.name;
      auto lines = Driver_Instructions(r.text);
      int out = -1;
      for (int i = 0; i < (int)lines.size(); i++) {
         if (lines[i].rfind("MOV OUT[0]", 0) == 0) {
            out = i;
         }
      }
      ASSERT_GE(out, 0) << r.text;
      for (const Call &call : gCalls) {
         EXPECT_EQ(call.color.file, c.temp ? (uint32_t)TARGI_FILE_TEMP : (uint32_t)TARGI_FILE_OUT) << c.name;
         EXPECT_EQ(call.color.index0, gCalls[0].color.index0) << c.name;
         // Before the copy of the colour result, or after the shader's own
         // write when there is no copy.
         if (c.temp) {
            EXPECT_LE((int)call.at, out) << c.name << " " << call.name;
         } else {
            EXPECT_GT((int)call.at, out) << c.name << " " << call.name;
         }
         if (call.name == "fog") {
            EXPECT_EQ(call.flags, (uint32_t)(c.vsFlags & ~STATEFFP_SPECULAR_ON)) << c.name;
            EXPECT_EQ(call.other.file, (uint32_t)TARGI_FILE_NULL) << c.name;
         }
      }
      EXPECT_EQ(lines[out] == "MOV OUT[0], TEMP[" + std::to_string(gCalls[0].color.index0) + "]", c.temp)
         << c.name << "\n" << r.text;
   }
}

// The colour key follows texld, texldd and texldl of a sampler whose record
// has the key on and a format, with the format, the sampled destination and
// the stage's key colour, in that order.
TEST(ShaderTransPSFixups, ColourKeyAfterKeyedReads)
{
   const uint32_t r2 = SM3_Dst(SM3_REG_TEMP, 2);
   const uint32_t coord = SM3_Src(SM3_REG_INPUT, 0);
   const uint32_t s1 = SM3_Src(SM3_REG_SAMPLER, 1);
   struct Case {
      const char *name;
      std::vector<uint32_t> tokens;
      uint32_t bits;
      bool keyed;
   };
   auto base = [&] { return SM3Asm(kPS3).Dcl(5, 0, SM3_Dst(SM3_REG_INPUT, 0)).DclSampler(1, 2); };
   const uint32_t on = STATEFFPKEY_TS_COLORKEY | 2u << STATEFFPKEY_TS_FORMAT_SHIFT;
   const Case cases[] = {
      {"texld", base().Op(66, {r2, coord, s1}).End(), on, true},
      {"texldp", base().Op(66, {r2, coord, s1}, 1).End(), on, true},
      {"texldd", base().Op(93, {r2, coord, s1, coord, coord}).End(), on, true},
      {"texldl", base().Op(95, {r2, coord, s1}).End(), on, true},
      {"format 0", base().Op(66, {r2, coord, s1}).End(), STATEFFPKEY_TS_COLORKEY, false},
      {"key off", base().Op(66, {r2, coord, s1}).End(), 2u << STATEFFPKEY_TS_FORMAT_SHIFT, false},
   };
   for (const Case &c : cases) {
      Sm13Key k;
      ASSERT_TRUE(Sm13Keys_MakePS(c.tokens.data(), (uint32_t)c.tokens.size(), Sm13Linkage::VertexShader, &k));
      StateFFPKey_Store32(k.key.ps.samplers[1].bits, StateFFPKey_Load32(k.key.ps.samplers[1].bits) | c.bits);
      gCalls.clear();
      Sm13PSResult r = Sm13_TranslatePS(c.tokens, k);
      ASSERT_TRUE(r.ok) << c.name;
      std::vector<std::string> expect = c.keyed ? std::vector<std::string>{"colorkey", "alpha", "srgb"}
                                                : std::vector<std::string>{"alpha", "srgb"};
      EXPECT_EQ(Names(), expect) << c.name;
      if (c.keyed) {
         const Call &key = gCalls[0];
         EXPECT_EQ(key.flags, 2u) << c.name;
         EXPECT_EQ(key.color.file, (uint32_t)TARGI_FILE_TEMP) << c.name;
         EXPECT_EQ(key.color.swizzle, (uint32_t)TARGI_SWIZZLE_XYZW) << c.name;
         EXPECT_EQ(key.other.file, (uint32_t)TARGI_FILE_CONSTSCRATCH) << c.name;
         EXPECT_GT(key.at, 0u) << c.name;  // after the read
      }
   }
}

// With caps byte 6 and neither alpha test, fog nor sRGB, the stream is looked
// up in the SM2 list and a match tags the program (checked on the decoded
// words: the text parser does not read the property).
TEST(ShaderTransPSFixups, KnownShaderTagsThePlainProgram)
{
   auto t = SM3Asm(kPS3).Def(0, 1, 2, 3, 4).Op(1, {kOC0, SM3_Src(SM3_REG_CONST, 0)}).End();
   struct Case {
      const char *name;
      uint8_t caps6;
      uint64_t psState;
      uint8_t vsFlags;
      uint32_t id;
      bool looked;
   };
   const Case cases[] = {
      {"match", 1, 0, 0, 7, true},
      {"no match", 1, 0, 0, 0, true},
      {"byte 6 clear", 0, 0, 0, 7, false},
      {"alpha test", 1, 3, 0, 7, false},
      {"fog", 1, 0, STATEFFP_FOG_ON | STATEFFP_FOG_LINEAR << STATEFFP_FOG_CODE_SHIFT, 7, false},
      {"srgb", 1, STATEFFPKEY_PSS_SRGB_OUT, 0, 7, false},
      {"specular bit alone", 1, 0, STATEFFP_SPECULAR_ON, 7, true},
   };
   for (const Case &c : cases) {
      Sm13Key k;
      ASSERT_TRUE(Sm13Keys_MakePS(t.data(), (uint32_t)t.size(), Sm13Linkage::VertexShader, &k));
      k.caps.matchKnownShaders = c.caps6;
      StateFFPKey_Store64(k.key.ps.psState, StateFFPKey_PSState(&k.key.ps) | c.psState);
      k.key.vs.vsFlags = c.vsFlags;
      gKnownId = c.id;
      gMatches.clear();
      Sm13PSResult r = Sm13_TranslatePS(t, k);
      ASSERT_TRUE(r.ok) << c.name;
      ASSERT_EQ(gMatches.size(), c.looked ? 1u : 0u) << c.name;
      if (c.looked) {
         EXPECT_EQ(gMatches[0].first, (uint32_t)t.size()) << c.name;
         EXPECT_TRUE(gMatches[0].second) << c.name;
      }
      DecodedProgram d = TARGIDecode(r.words.data(), (uint32_t)r.words.size());
      ASSERT_TRUE(d.ok) << c.name;
      std::vector<uint32_t> kinds;
      for (const DecodedProperty &p : d.props) {
         if (p.id == TARGI_PROP_FS_KIND) {
            kinds = p.values;
         }
      }
      bool tagged = c.looked && c.id != 0;
      EXPECT_EQ(kinds.empty(), !tagged) << c.name;
      if (tagged && !kinds.empty()) {
         EXPECT_EQ(kinds[0], c.id) << c.name;
      }
   }
}

}  // namespace
