// The ps_2_0 to ps_3_0 translator at the TARGI level: the programs it makes
// for small streams, read back through the printer. Every accepted program
// is also validated and printed and parsed to the same words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/stateFFP/tests/sm13Spirv.h"
#include "lib/stateFFP/tests/sm13Translate.h"

namespace {

// The numbers passed to Op throughout are SM3 opcodes: 1 mov, 2 add, 4 mad, 12 slt, 20 m4x4, 23
// m3x3, 25 call, 27 loop, 28 ret, 29 endloop, 30 label, 40 if, 42 else, 43 endif, 44 break, 65
// texkill, 66 texld, 90 dp2add and 94 setp.
constexpr uint32_t kPS3 = SM3_Version(true, 3, 0);
constexpr uint32_t kPS2 = SM3_Version(true, 2, 0);
// Usage values as a dcl token carries them, numbered as in D3DDECLUSAGE.
constexpr uint32_t kUsageTexcoord = 5;
constexpr uint32_t kUsageColor = 10;

// A destination token; the default mask 0xF writes all four components.
uint32_t D(uint32_t type, uint32_t num, uint32_t mask = 0xF, uint32_t mod = 0) { return SM3_Dst(type, num, mask, mod); }
uint32_t S(uint32_t type, uint32_t num, uint32_t swz = SM3_SWZ_XYZW, uint32_t mod = 0)
{
   return SM3_Src(type, num, swz, mod);
}
// A source token with the relative flag set. The address register is a token of its own and has to
// come next in the operand list, so callers write Rel(...), kAL.
uint32_t Rel(uint32_t type, uint32_t num) { return SM3Asm_EncodeSrc({type, num, SM3_SWZ_XYZW, 0, true}); }
const uint32_t kOC0 = D(SM3_REG_COLOROUT, 0);
const uint32_t kAL = S(SM3_REG_LOOP, 0, SM3_SWZ_XXXX);

using KeyTweak = std::function<void(Sm13Key &)>;

// Translates one stream with a key derived from that same stream. Tests that need other state
// change the finished key through `tweak`, so they depend on what Sm13Keys_MakePS filled in for
// everything they leave alone.
Sm13PSResult PSRun(const std::vector<uint32_t> &tokens, const KeyTweak &tweak = nullptr,
                 Sm13Linkage linkage = Sm13Linkage::VertexShader)
{
   Sm13Key k;
   // A stream from which no key can be made still has to reach the translator, since the refusal
   // tests check the translator's own answer. It then runs with the validation key.
   if (!Sm13Keys_MakePS(tokens.data(), (uint32_t)tokens.size(), linkage, &k)) {
      Sm13Keys_ValidationKey(&k);
   }
   // Applied after either way of making the key, so a tweak overrides derived values and
   // validation values alike.
   if (tweak) {
      tweak(k);
   }
   Sm13PSResult r = Sm13_TranslatePS(tokens, k);
   // A refused stream has no program to check; the caller looks at r.ok.
   if (r.ok) {
      Driver_CheckProgram(DriverResult{r.ok, r.words, r.text}, "program");
   }
   return r;
}

// Tests index this list directly: entry 0 is the first instruction and the last entry is END. DCL
// and IMM lines are searched for in r.text instead.
std::vector<std::string> Lines(const Sm13PSResult &r) { return Driver_Instructions(r.text); }

// Index of the first line that starts with `prefix`, or -1.
int Find(const std::vector<std::string> &lines, const std::string &prefix, int from = 0)
{
   for (int i = from; i < (int)lines.size(); i++) {
      // rfind with position 0 can match only at the start of the line. It is a bare prefix test,
      // so "MOV" would also hit "MOVC" and "MOV_SAT"; callers add " TEMP[" or " OUT[0]" where that
      // matters.
      if (lines[i].rfind(prefix, 0) == 0) {
         return i;
      }
   }
   return -1;
}

int Count(const std::vector<std::string> &lines, const std::string &prefix)
{
   return (int)std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

// The four values of an immediate operand as the text prints it
// ("IMM[1].xxyy"), from the program's IMM lines; empty when not found.
std::vector<std::string> ImmValues(const std::string &text, const std::string &operand)
{
   // Searching instead of comparing the start lets a negated operand such as "-IMM[0]" work too;
   // the sign is dropped.
   size_t open = operand.find("IMM[");
   if (open == std::string::npos) {
      return {};
   }
   // stoi stops at the closing bracket, so "IMM[12].xyzw" gives 12.
   int index = std::stoi(operand.substr(open + 4));
   std::string swz = "xyzw";
   // An operand printed without a swizzle reads all four components in order, which is the default
   // set above.
   size_t dot = operand.find('.', open);
   if (dot != std::string::npos) {
      swz = operand.substr(dot + 1, 4);
   }
   size_t at = 0;
   // Declarations are matched as "IMM " with a space, which operands of the form "IMM[" do not
   // contain. Index 1 takes two passes and stops after the second declaration, so this relies on
   // them being printed in index order.
   for (int i = 0; i <= index; i++) {
      at = text.find("IMM ", at);
      if (at == std::string::npos) {
         return {};
      }
      at += 4;
   }
   size_t brace = text.find('{', at);
   size_t close = text.find('}', brace);
   std::vector<std::string> values;
   std::string body = text.substr(brace + 1, close - brace - 1);
   // Splits on ", ". The last value has no separator after it, and the break there is what ends
   // the loop.
   for (size_t p = 0; p <= body.size();) {
      size_t comma = body.find(", ", p);
      values.push_back(body.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
      if (comma == std::string::npos) {
         break;
      }
      p = comma + 2;
   }
   std::vector<std::string> out;
   for (char c : swz) {
      // With values {1, 2, 3, 4} and swizzle "xxyy" the result is 1, 1, 2, 2. A letter outside
      // xyzw, or a component the declaration does not have, gives "?", so the comparison in the
      // test fails instead of reading out of range.
      size_t k = std::string("xyzw").find(c);
      out.push_back(k < values.size() ? values[k] : "?");
   }
   return out;
}

// The source operand at position `n` (0 the first after the destination).
std::string Operand(const std::string &line, int n)
{
   // Starts at the space after the opcode and steps over n + 1 separators, the first being the one
   // behind the destination. For "ADD OUT[0], IN[7], IN[9]", n = 0 gives "IN[7]", n = 1 gives
   // "IN[9]" and n = 2 gives an empty string.
   size_t at = line.find(' ');
   for (int i = 0; i <= n; i++) {
      at = line.find(", ", at);
      if (at == std::string::npos) {
         return "";
      }
      at += 2;
   }
   size_t end = line.find(", ", at);
   return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

const std::vector<std::string> kZeroZeroZeroOne = {"0", "0", "0", "1"};

// Replaces vsFlags as a whole, so other flags in the key are lost. The shift binds tighter than
// the or, so only the fog code is shifted.
void Fog(Sm13Key &k) { k.key.vs.vsFlags = STATEFFP_FOG_ON | STATEFFP_FOG_LINEAR << STATEFFP_FOG_CODE_SHIFT; }
// Ors bits into the packed 64-bit state. It can't clear a field, so a value such as alpha function
// 2 comes out exact only if those bits were zero before.
void SetPSState(Sm13Key &k, uint64_t bits) { StateFFPKey_Store64(k.key.ps.psState, StateFFPKey_PSState(&k.key.ps) | bits); }

// ---------------------------------------------------------------- colour result and fix-ups

TEST(ShaderTransPS, ColourGoesStraightToTheOutputWithoutFixups)
{
   // def c0 followed by mov oC0, c0: the smallest program with a colour result, so each extra
   // instruction in the output comes from a fix-up.
   auto t = SM3Asm(kPS3).Def(0, 1, 2, 3, 4).Op(1, {kOC0, S(SM3_REG_CONST, 0)}).End();
   Sm13PSResult plain = PSRun(t);
   ASSERT_TRUE(plain.ok);
   EXPECT_EQ(Lines(plain), (std::vector<std::string>{"MOV OUT[0], IMM[0]", "END"}));

   Sm13PSResult fog = PSRun(t, Fog);
   ASSERT_TRUE(fog.ok);
   auto l = Lines(fog);
   ASSERT_GE(l.size(), 4u);
   EXPECT_EQ(l[0].rfind("MOV TEMP[", 0), 0u) << fog.text;
   // The last entry is END, so size - 2 is the final real instruction: the one copy from the
   // temporary to the output.
   EXPECT_EQ(l[l.size() - 2].rfind("MOV OUT[0], TEMP[", 0), 0u) << fog.text;
   EXPECT_GE(Find(l, "LRP"), 1) << fog.text;  // the fog blend between them
   EXPECT_LT(Find(l, "LRP"), (int)l.size() - 2);
}

// The colour result is a TEMP exactly when fog, an alpha function that
// compares (2..7) or sRGB output is on.
TEST(ShaderTransPS, ColourResultIsATempExactlyWhenAFixupReadsIt)
{
   // A null tweak leaves the derived key as it is. `temp` says whether the guest's mov is expected
   // to land in a TEMP.
   struct Case {
      const char *name;
      KeyTweak tweak;
      bool temp;
   };
   const Case cases[] = {
      {"nothing", nullptr, false},
      {"alpha never (1)", [](Sm13Key &k) { SetPSState(k, 1); }, false},
      {"alpha less (2)", [](Sm13Key &k) { SetPSState(k, 2); }, true},
      {"alpha always (7)", [](Sm13Key &k) { SetPSState(k, 7); }, true},
      {"srgb", [](Sm13Key &k) { SetPSState(k, STATEFFPKEY_PSS_SRGB_OUT); }, true},
      {"fog", Fog, true},
      {"specular bit alone", [](Sm13Key &k) { k.key.vs.vsFlags = STATEFFP_SPECULAR_ON; }, false},
   };
   auto t = SM3Asm(kPS2).Def(0, 1, 2, 3, 4).Op(1, {kOC0, S(SM3_REG_CONST, 0)}).End();
   for (const Case &c : cases) {
      Sm13PSResult r = PSRun(t, c.tweak);
      ASSERT_TRUE(r.ok) << c.name;
      auto l = Lines(r);
      // The guest's mov is the first instruction in both outcomes, so its destination alone shows
      // which path was taken.
      EXPECT_EQ(l[0].rfind("MOV TEMP[", 0) == 0, c.temp) << c.name << "\n" << r.text;
      // With or without the temporary, the output register is written by exactly one mov.
      EXPECT_EQ(Count(l, "MOV OUT[0]"), 1) << c.name;
   }
}

// With subroutines the fix-ups and the COLOR write go before the main
// program's ret, inside main, once.
TEST(ShaderTransPS, EpilogueGoesBeforeTheMainReturn)
{
   // The stream is call l3, ret, label l3, mov oC0, c0, ret. The colour is written only inside the
   // subroutine, so the fix-ups in main have to pick it up after the call returns.
   auto t = SM3Asm(kPS3).Def(0, 0.5f, 0.5f, 0.5f, 1).Op(25, {S(SM3_REG_LABEL, 3)}).Op(28, {})
               .Op(30, {S(SM3_REG_LABEL, 3)}).Op(1, {kOC0, S(SM3_REG_CONST, 0)}).Op(28, {}).End();
   Sm13PSResult r = PSRun(t, Fog);
   ASSERT_TRUE(r.ok);
   auto l = Lines(r);
   int out = Find(l, "MOV OUT[0]");
   // Subroutine bodies follow main in the output, so the first RET belongs to main.
   int firstRet = Find(l, "RET");
   int sub = Find(l, "BGNSUB");
   ASSERT_GE(out, 0) << r.text;
   EXPECT_EQ(Count(l, "MOV OUT[0]"), 1) << r.text;
   EXPECT_LT(out, firstRet) << r.text;
   EXPECT_LT(firstRet, sub) << r.text;
   EXPECT_LT(Find(l, "LRP"), out) << r.text;
   EXPECT_EQ(l.back(), "END");
   // ENDSUB directly before END shows that no epilogue code was put after the subroutine.
   EXPECT_EQ(l[l.size() - 2], "ENDSUB");
}

// ---------------------------------------------------------------- inputs and the linkage

TEST(ShaderTransPS, InputsTheVertexStageDoesNotFeedReadAsZeroZeroZeroOne)
{
   auto ps3 = SM3Asm(kPS3).Dcl(kUsageTexcoord, 0, D(SM3_REG_INPUT, 0)).Dcl(kUsageTexcoord, 1, D(SM3_REG_INPUT, 1))
                 .Op(1, {kOC0, S(SM3_REG_INPUT, 1)}).End();
   // ps3Linkage is indexed by guest register, so entry 1 is v1, the only input the program reads.
   // v0 stays linked.
   Sm13PSResult r = PSRun(ps3, [](Sm13Key &k) { k.key.ps.ps3Linkage[1] = SHADERTRANS_LINK_NONE; });
   ASSERT_TRUE(r.ok);
   EXPECT_EQ(ImmValues(r.text, Operand(Lines(r)[0], 0)), kZeroZeroZeroOne) << r.text;
   // An unlinked input must not be declared either, or the program would ask for a varying that
   // the vertex stage does not write.
   EXPECT_EQ(r.text.find("GENERIC[1]"), std::string::npos) << r.text;

   for (uint32_t type : {SM3_REG_INPUT, SM3_REG_ADDR}) {
      auto ps2 = SM3Asm(kPS2).Dcl(0, 0, D(type, 1)).Op(1, {kOC0, S(type, 1)}).End();
      // The ps_2 table holds both register kinds: v1 is entry 1 and t1 is entry 3. 255 marks an
      // entry as not fed.
      Sm13PSResult r2 = PSRun(ps2, [type](Sm13Key &k) { k.key.ps.ps2Linkage[type == SM3_REG_INPUT ? 1 : 3] = 255; });
      ASSERT_TRUE(r2.ok) << type;
      EXPECT_EQ(ImmValues(r2.text, Operand(Lines(r2)[0], 0)), kZeroZeroZeroOne) << r2.text;
      // Without byte 8 the input is declared by semantic.
      Sm13PSResult r3 = PSRun(ps2, [type](Sm13Key &k) {
         k.key.ps.ps2Linkage[type == SM3_REG_INPUT ? 1 : 3] = 255;
         // With this capability off the table is not consulted, so the same 255 no longer turns
         // the read into the constant.
         k.caps.ps2Linkage = 0;
      });
      ASSERT_TRUE(r3.ok);
      EXPECT_EQ(Lines(r3)[0].rfind("MOV OUT[0], IN[", 0), 0u) << r3.text;
   }
}

TEST(ShaderTransPS, InputsAreDeclaredAtTheirLayoutRegisters)
{
   // v2 is COLOR0 and v5 is TEXCOORD3. The 4 in the second destination is its modifier, which
   // shows up below as centroid interpolation.
   auto t = SM3Asm(kPS3).Dcl(kUsageColor, 0, D(SM3_REG_INPUT, 2)).Dcl(kUsageTexcoord, 3, SM3Asm_EncodeDst({SM3_REG_INPUT, 5, 0xF, 4, 0, false}))
               .Op(2, {kOC0, S(SM3_REG_INPUT, 2), S(SM3_REG_INPUT, 5)}).End();
   Sm13PSResult r = PSRun(t, [](Sm13Key &k) {
      k.key.ps.ps3Linkage[2] = 7;
      k.key.ps.ps3Linkage[5] = 9;
      // Flat shading touches only the colour input: IN[7] becomes CONSTANT while IN[9] stays
      // perspective.
      SetPSState(k, STATEFFPKEY_PSS_FLAT);
   });
   ASSERT_TRUE(r.ok);
   EXPECT_NE(r.text.find("DCL IN[7], COLOR, CONSTANT"), std::string::npos) << r.text;
   EXPECT_NE(r.text.find("DCL IN[9], GENERIC[3], PERSPECTIVE_CENTROID"), std::string::npos) << r.text;
   // Guest numbers 2 and 5 are gone from the program; the layout's 7 and 9 take their place in
   // declarations and operands alike.
   EXPECT_EQ(Lines(r)[0], "ADD OUT[0], IN[7], IN[9]");
}

TEST(ShaderTransPS, RelativeInputsReadTheInputArray)
{
   // i0 is (2, 0, 1, 0): two passes, starting at 0, step 1. aL is therefore 0 and then 1, and
   // v0[aL] reads v0 and v1.
   auto t = SM3Asm(kPS3).Defi(0, 2, 0, 1, 0).Dcl(kUsageTexcoord, 0, D(SM3_REG_INPUT, 0)).Dcl(kUsageTexcoord, 1, D(SM3_REG_INPUT, 1))
               .Op(27, {kAL, S(SM3_REG_CONSTINT, 0)}).Op(1, {kOC0, Rel(SM3_REG_INPUT, 0), kAL}).Op(29, {}).End();
   Sm13PSResult r = PSRun(t);
   ASSERT_TRUE(r.ok);
   auto l = Lines(r);
   // One entry for each of v0 to v9, whichever are declared, so that the guest register number can
   // serve as the array index.
   EXPECT_NE(r.text.find("DCL TEMPX[0][0..9]"), std::string::npos) << r.text;
   // The copies come first in the program, ahead of the loop that indexes the array. They also
   // undo the layout: v0 arrives in IN[1] and v1 in IN[2], but they are stored at 0 and 1.
   EXPECT_EQ(l[0], "MOV TEMPX[0][0], IN[1]") << r.text;
   EXPECT_EQ(l[1], "MOV TEMPX[0][1], IN[2]") << r.text;
   EXPECT_NE(r.text.find("TEMPX[0][TEMP["), std::string::npos) << r.text;

   // Without a layout the input itself is indexed.
   Sm13PSResult plain = PSRun(t, [](Sm13Key &k) { k.key.ps.linkageKind = 0; });
   ASSERT_TRUE(plain.ok);
   EXPECT_EQ(plain.text.find("TEMPX"), std::string::npos) << plain.text;
   EXPECT_NE(plain.text.find("IN[TEMP["), std::string::npos) << plain.text;
}

// ---------------------------------------------------------------- predication

TEST(ShaderTransPS, PredicatedMovWritesOneGroupPerPredicateComponent)
{
   struct Case {
      uint32_t swizzle;
      std::vector<std::string> masks;  // the kept destination's mask of each group
   };
   // The mov writes r0.xy. With the identity swizzle x depends on p0.x and y on p0.y, giving two
   // groups. With xxxx both depend on p0.x, so one group writes .xy. With (1, 0, 2, 3) x depends
   // on p0.y and y on p0.x; p0.x is handled first, so .y comes before .x.
   const Case cases[] = {
      {SM3_SWZ_XYZW, {".x", ".y"}},
      {SM3_SWZ_XXXX, {".xy"}},
      {SM3_Swizzle(1, 0, 2, 3), {".y", ".x"}},  // groups by predicate component x, y
   };
   for (const Case &c : cases) {
      // setp fills p0 from c0 and c1. The true in OpEx marks the next mov as predicated, and the
      // predicate token then sits between the destination and the ordinary source.
      auto t = SM3Asm(kPS2).Def(0, 1, 2, 3, 4).Def(1, 0, 0, 0, 0)
                  .Op(94, {D(SM3_REG_PREDICATE, 0), S(SM3_REG_CONST, 0), S(SM3_REG_CONST, 1)}, 1)
                  .OpEx({1, 0, 0, true}, {D(SM3_REG_TEMP, 0, 0x3), S(SM3_REG_PREDICATE, 0, c.swizzle), S(SM3_REG_CONST, 0)})
                  .Op(1, {kOC0, S(SM3_REG_TEMP, 0)}).End();
      Sm13PSResult r = PSRun(t);
      ASSERT_TRUE(r.ok);
      auto l = Lines(r);
      ASSERT_EQ(Count(l, "UIF"), (int)c.masks.size()) << r.text;
      int at = 0;
      for (const std::string &m : c.masks) {
         at = Find(l, "UIF", at);
         ASSERT_GE(at, 0);
         // Each group is a single masked mov from a temporary between UIF and ENDIF. The mask is
         // matched together with the comma after it, so ".x" can't be mistaken for a part of
         // ".xy".
         EXPECT_NE(l[at + 1].find(m + ", TEMP["), std::string::npos) << l[at + 1];
         EXPECT_EQ(l[at + 2], "ENDIF");
         // Moves past this UIF so that the next search finds the following group, which makes the
         // order of the masks part of the test.
         at++;
      }
   }
}

// ---------------------------------------------------------------- vPos, vFace, samplers, modifiers, constants

TEST(ShaderTransPS, PositionAndFace)
{
   // Misc register 0 is vPos and 1 is vFace. Adding them makes the program read both.
   auto t = SM3Asm(kPS3).Dcl(0, 0, D(SM3_REG_MISCTYPE, 0)).Dcl(0, 0, D(SM3_REG_MISCTYPE, 1))
               .Op(2, {kOC0, S(SM3_REG_MISCTYPE, 0), S(SM3_REG_MISCTYPE, 1, SM3_SWZ_XYZW)}).End();
   Sm13PSResult sign = PSRun(t, [](Sm13Key &k) { k.caps.ffpFlag4 = 1; });
   ASSERT_TRUE(sign.ok);
   auto l = Lines(sign);
   int add = Find(l, "ADD TEMP[");
   ASSERT_GE(add, 0) << sign.text;
   EXPECT_EQ(Operand(l[add], 0), "IN[0]") << sign.text;
   // The host position is at pixel centres while vPos counts whole pixels, so 10.5 has to become
   // 10. Only x and y are moved; z and w keep their values.
   EXPECT_EQ(ImmValues(sign.text, Operand(l[add], 1)), (std::vector<std::string>{"-0.5", "-0.5", "0", "0"}));
   // With this capability set, the face input only selects between +1 and -1, the sign convention
   // of vFace.
   int movc = Find(l, "MOVC TEMP[");
   ASSERT_GE(movc, 0) << sign.text;
   EXPECT_EQ(ImmValues(sign.text, Operand(l[movc], 1)), (std::vector<std::string>{"1", "1", "1", "1"}));
   EXPECT_EQ(ImmValues(sign.text, Operand(l[movc], 2)), (std::vector<std::string>{"-1", "-1", "-1", "-1"}));
   EXPECT_NE(sign.text.find("FACE"), std::string::npos) << sign.text;
   // vFace reads replicated from its first component.
   EXPECT_NE(l[Find(l, "ADD OUT[0]")].find(".xxxx"), std::string::npos) << sign.text;

   // With the capability left as derived, the face value is used without the select.
   Sm13PSResult raw = PSRun(t);
   ASSERT_TRUE(raw.ok);
   EXPECT_EQ(Find(Lines(raw), "MOVC"), -1) << raw.text;
}

TEST(ShaderTransPS, SamplerDimensionComesFromTheKey)
{
   // The stream declares s3 as an ordinary 2D sampler each time, so a different dimension in the
   // output can only come from the key.
   auto t = SM3Asm(kPS3).Dcl(kUsageTexcoord, 0, D(SM3_REG_INPUT, 0)).DclSampler(3, 2)
               .Op(66, {kOC0, S(SM3_REG_INPUT, 0), S(SM3_REG_SAMPLER, 3)}).End();
   struct Case {
      uint32_t kind;
      const char *dim;
      bool compare;
   };
   for (const Case &c : {Case{STATEFFP_TEXKIND_CUBE, "CUBE", false}, Case{STATEFFP_TEXKIND_VOLUME, "3D", false},
                         Case{STATEFFP_TEXKIND_DEPTH, "2D", true}, Case{STATEFFP_TEXKIND_NONE, "2D", false}}) {
      Sm13PSResult r = PSRun(t, [&](Sm13Key &k) {
         // Each stage has a three-bit kind field, so stage 3 starts 9 bits above the shift. The
         // field is cleared first because or-ing a new kind over an old one would mix the two.
         uint64_t st = StateFFPKey_PSState(&k.key.ps) & ~(7ull << (STATEFFPKEY_PSS_TEXKIND_SHIFT + 9));
         StateFFPKey_Store64(k.key.ps.psState, st | (uint64_t)c.kind << (STATEFFPKEY_PSS_TEXKIND_SHIFT + 9));
      });
      ASSERT_TRUE(r.ok) << c.dim;
      // A depth texture stays 2D and differs from the plain one only in the comparison sampler,
      // and a stage with no texture kind falls back to 2D.
      EXPECT_NE(r.text.find(std::string(", ") + c.dim), std::string::npos) << r.text;
      EXPECT_EQ(r.text.find("COMPARISON") != std::string::npos, c.compare) << r.text;
   }
}

TEST(ShaderTransPS, NotModifier)
{
   // On an ordinary register: 1 - x through a scratch temporary.
   auto reg = SM3Asm(kPS2).Def(0, 0.25f, 0, 1, 0).Op(1, {kOC0, S(SM3_REG_CONST, 0, SM3_SWZ_XYZW, 13)}).End();
   Sm13PSResult r = PSRun(reg);
   ASSERT_TRUE(r.ok);
   auto l = Lines(r);
   ASSERT_GE(l.size(), 2u);
   EXPECT_EQ(l[0].rfind("ADD TEMP[", 0), 0u);
   EXPECT_NE(l[0].find(", -IMM[0]"), std::string::npos) << r.text;
   EXPECT_EQ(l[1].rfind("MOV OUT[0], TEMP[", 0), 0u) << r.text;

   // On b#: the test sense flips, no arithmetic.
   auto b = SM3Asm(kPS3).Defb(2, true).Op(40, {S(SM3_REG_CONSTBOOL, 2, SM3_SWZ_XXXX, 13)}).Op(43, {}).End();
   Sm13PSResult rb = PSRun(b);
   ASSERT_TRUE(rb.ok);
   auto lb = Lines(rb);
   EXPECT_EQ(Count(lb, "ADD"), 0) << rb.text;
   EXPECT_EQ(lb[0].rfind("UIF", 0), 0u) << rb.text;
   // b2 comes from a defb, so the test reads an immediate rather than a constant buffer.
   EXPECT_NE(lb[0].find(" IMM["), std::string::npos) << rb.text;
   Sm13PSResult rb2 = PSRun(SM3Asm(kPS3).Defb(2, true).Op(40, {S(SM3_REG_CONSTBOOL, 2, SM3_SWZ_XXXX)}).Op(43, {}).End());
   ASSERT_TRUE(rb2.ok);
   // Only a difference between the two UIF lines is required, which leaves the translator free in
   // how it encodes the sense of the test.
   EXPECT_NE(Lines(rb2)[0], lb[0]) << "not must change the test";

   // On p0: the non-zero test is cleared.
   auto p = [](uint32_t mod) {
      // Both variants compare c0 with itself and differ only in the modifier on p0.x, so a
      // difference in the UIF comes from the not.
      return SM3Asm(kPS3).Def(0, 1, 1, 1, 1).Op(94, {D(SM3_REG_PREDICATE, 0), S(SM3_REG_CONST, 0), S(SM3_REG_CONST, 0)}, 2)
         .Op(40, {S(SM3_REG_PREDICATE, 0, SM3_SWZ_XXXX, mod)}).Op(43, {}).End();
   };
   Sm13PSResult yes = PSRun(p(0)), no = PSRun(p(13));
   ASSERT_TRUE(yes.ok && no.ok);
   EXPECT_NE(Lines(yes)[Find(Lines(yes), "UIF")], Lines(no)[Find(Lines(no), "UIF")]);
}

TEST(ShaderTransPS, DefReplacesTheGuestConstantFromThenOn)
{
   // c10 is read once before its def and once after. A def takes effect in stream order here: the
   // first read goes to the constant buffer, the second to the immediate.
   auto t = SM3Asm(kPS2).Op(1, {D(SM3_REG_TEMP, 0), S(SM3_REG_CONST, 10)}).Def(10, 1, 2, 3, 4)
               .Op(2, {kOC0, S(SM3_REG_TEMP, 0), S(SM3_REG_CONST, 10)}).End();
   Sm13PSResult r = PSRun(t);
   ASSERT_TRUE(r.ok);
   auto l = Lines(r);
   EXPECT_EQ(l[0].rfind("MOV TEMP[", 0), 0u);
   EXPECT_NE(l[0].find(", CONST["), std::string::npos) << r.text;
   EXPECT_NE(l[1].find("IMM[0]"), std::string::npos) << r.text;
}

TEST(ShaderTransPS, Dp2addAddsTheReplicatedThirdSource)
{
   // The third source is swizzled zyxw and dp2add uses its first component, here c1.z. The value
   // is 1*5 + 2*6 + 7 = 24.
   auto t = SM3Asm(kPS2).Def(0, 1, 2, 3, 4).Def(1, 5, 6, 7, 8)
               .Op(90, {kOC0, S(SM3_REG_CONST, 0), S(SM3_REG_CONST, 1), S(SM3_REG_CONST, 1, SM3_Swizzle(2, 1, 0, 3))}).End();
   Sm13PSResult r = PSRun(t);
   ASSERT_TRUE(r.ok);
   auto l = Lines(r);
   EXPECT_EQ(l[0].rfind("DP2 TEMP[", 0), 0u) << r.text;
   // The original swizzle and the replication are folded into one: zyxw replicated from its first
   // component is zzzz.
   EXPECT_NE(l[1].find("IMM[1].zzzz"), std::string::npos) << r.text;
}

// ---------------------------------------------------------------- the colour key after sampling

TEST(ShaderTransPS, ColourKeyFollowsKeyedSamplingOnly)
{
   // Both samplers are read, but the tweak below changes only sampler 1, so one discard means that
   // sampler 0 was left alone.
   auto t = SM3Asm(kPS2).Dcl(0, 0, D(SM3_REG_ADDR, 0)).DclSampler(0, 2).DclSampler(1, 2)
               .Op(66, {D(SM3_REG_TEMP, 0), S(SM3_REG_ADDR, 0), S(SM3_REG_SAMPLER, 0)})
               .Op(66, {D(SM3_REG_TEMP, 1), S(SM3_REG_ADDR, 0), S(SM3_REG_SAMPLER, 1)})
               .Op(2, {kOC0, S(SM3_REG_TEMP, 0), S(SM3_REG_TEMP, 1)}).End();
   auto keyed = [](uint32_t format, bool on) {
      return [format, on](Sm13Key &k) {
         uint32_t bits = StateFFPKey_Load32(k.key.ps.samplers[1].bits);
         bits |= (on ? uint32_t(STATEFFPKEY_TS_COLORKEY) : 0u) | format << STATEFFPKEY_TS_FORMAT_SHIFT;
         StateFFPKey_Store32(k.key.ps.samplers[1].bits, bits);
      };
   };
   // The key test needs both the colour key bit and a non-zero format: the bit with format 0 gives
   // no discard, nor does format 2 without the bit.
   for (auto [format, on, expect] : {std::tuple{2u, true, 1}, std::tuple{0u, true, 0}, std::tuple{2u, false, 0}}) {
      Sm13PSResult r = PSRun(t, keyed(format, on));
      ASSERT_TRUE(r.ok);
      auto l = Lines(r);
      EXPECT_EQ(Count(l, "DISCARDC"), expect) << format << on << "\n" << r.text;
      if (expect) {
         // The inner Find gives the first SAMPLE, the outer one the second. The discard has to
         // follow the second, because that is the keyed read.
         EXPECT_GT(Find(l, "DISCARDC"), Find(l, "SAMPLE", Find(l, "SAMPLE") + 1)) << r.text;
      }
   }
}

// A ps_3_0 texld straight into a colour output with the colour key on its
// stage: the key tests the sampled texel in a temporary, the output is
// written once from it, and the program gets a valid SPIR-V module (a
// module cannot read a colour output back).
TEST(ShaderTransPS, ColourKeyedReadIntoAColourOutputGetsAModule)
{
   auto keyed = [](Sm13Key &k) {
      uint32_t bits = StateFFPKey_Load32(k.key.ps.samplers[0].bits);
      bits |= uint32_t(STATEFFPKEY_TS_COLORKEY) | 2u << STATEFFPKEY_TS_FORMAT_SHIFT;
      StateFFPKey_Store32(k.key.ps.samplers[0].bits, bits);
   };
   const struct {
      // A full write, a partial mask and an output other than the first, since each of them could
      // otherwise tempt the key test to read the output register.
      const char *name;
      uint32_t dst;
   } cases[] = {{"oC0", kOC0}, {"oC0.xy", D(SM3_REG_COLOROUT, 0, 0x3)}, {"oC1", D(SM3_REG_COLOROUT, 1)}};
   for (const auto &c : cases) {
      auto t = SM3Asm(kPS3).Dcl(kUsageTexcoord, 0, D(SM3_REG_INPUT, 0)).DclSampler(0, 2)
                  .Op(66, {c.dst, S(SM3_REG_INPUT, 0), S(SM3_REG_SAMPLER, 0)}).End();
      Sm13PSResult r = PSRun(t, keyed);
      ASSERT_TRUE(r.ok) << c.name;
      auto l = Lines(r);
      const int sample = Find(l, "SAMPLE"), discard = Find(l, "DISCARDC");
      ASSERT_GE(sample, 0) << c.name << "\n" << r.text;
      EXPECT_GT(discard, sample) << c.name << "\n" << r.text;
      // Nothing reads an output register.
      for (const std::string &line : l) {
         // Everything after the first comma is a source, so OUT[ found there would be a read.
         // Lines without operands have no comma and pass.
         const size_t comma = line.find(',');
         EXPECT_TRUE(comma == std::string::npos || line.find("OUT[", comma) == std::string::npos)
            << c.name << ": " << line;
      }
      const Sm13SpirvResult spirv = Sm13_ToSpirv(r.words, SpirvProfile::Lavapipe);
      EXPECT_EQ(spirv.problem, "") << c.name;
      EXPECT_FALSE(spirv.words.empty()) << c.name << "\n" << r.text;
   }
}

// ---------------------------------------------------------------- refusals

struct RefusalCase {
   // Printed when a stream that should be refused is accepted.
   const char *name;
   std::vector<uint32_t> tokens;
   // Defaulted so that cases that are wrong in the tokens alone can leave it out.
   KeyTweak tweak = nullptr;
};

std::vector<RefusalCase> Refusals()
{
   std::vector<RefusalCase> c;
   auto ps3 = [] { return SM3Asm(kPS3); };
   c.push_back({"if without endif", ps3().Defb(0, true).Op(40, {S(SM3_REG_CONSTBOOL, 0)}).End()});
   c.push_back({"call to an undefined label", ps3().Op(25, {S(SM3_REG_LABEL, 5)}).Op(28, {}).End()});
   c.push_back({"else outside if", ps3().Op(42, {}).End()});
   c.push_back({"second else", ps3().Defb(0, true).Op(40, {S(SM3_REG_CONSTBOOL, 0)}).Op(42, {}).Op(42, {}).Op(43, {}).End()});
   c.push_back({"break outside a loop", ps3().Op(44, {}).End()});
   c.push_back({"ret inside an if", ps3().Defb(0, true).Op(40, {S(SM3_REG_CONSTBOOL, 0)}).Op(28, {}).Op(43, {}).End()});
   // Without a ret ahead of the label, main would run on into the subroutine.
   c.push_back({"label without a ret before it", ps3().Op(30, {S(SM3_REG_LABEL, 1)}).Op(28, {}).End()});
   c.push_back({"an instruction after ret", ps3().Op(28, {}).Op(1, {kOC0, S(SM3_REG_TEMP, 0)}).End()});
   // The loop around it is well formed, and RelativeInputsReadTheInputArray accepts the same shape
   // with v0. What is refused is indexing a constant.
   c.push_back({"c0[aL]", ps3().Defi(0, 1, 0, 1, 0).Op(27, {kAL, S(SM3_REG_CONSTINT, 0)})
                             .Op(1, {kOC0, Rel(SM3_REG_CONST, 0), kAL}).Op(29, {}).End()});
   // Inputs may be indexed, but only by aL; here the address register is c0.
   c.push_back({"v0[c0]", ps3().Dcl(kUsageTexcoord, 0, D(SM3_REG_INPUT, 0))
                             .Op(1, {kOC0, Rel(SM3_REG_INPUT, 0), S(SM3_REG_CONST, 0)}).End()});
   // m4x4 reads four consecutive registers, so it would need c254 to c257. c252 is the highest
   // start that fits.
   c.push_back({"m4x4 past c255", ps3().Op(20, {kOC0, S(SM3_REG_TEMP, 0), S(SM3_REG_CONST, 254)}).End()});
   // m3x3 reads three rows: r30, r31 and r32, the last of which does not exist.
   c.push_back({"m3x3 past r31", ps3().Op(23, {kOC0, S(SM3_REG_TEMP, 0), S(SM3_REG_TEMP, 30)}).End()});
   c.push_back({"input usage 14", ps3().Dcl(14, 0, D(SM3_REG_INPUT, 0)).End()});
   // ps_3_0 has ten inputs, v0 to v9.
   c.push_back({"input v10", ps3().Dcl(kUsageTexcoord, 0, D(SM3_REG_INPUT, 10)).End()});
   c.push_back({"undeclared input", ps3().Op(1, {kOC0, S(SM3_REG_INPUT, 0)}).End()});
   c.push_back({"ps_2 v2", SM3Asm(kPS2).Dcl(0, 0, D(SM3_REG_INPUT, 2)).End()});
   c.push_back({"t# in ps_3_0", ps3().Dcl(0, 0, D(SM3_REG_ADDR, 0)).End()});
   c.push_back({"vPos in ps_2", SM3Asm(kPS2).Dcl(0, 0, D(SM3_REG_MISCTYPE, 0)).End()});
   c.push_back({"misc index 2", ps3().Dcl(0, 0, D(SM3_REG_MISCTYPE, 2)).End()});
   c.push_back({"vFace twice", ps3().Dcl(0, 0, D(SM3_REG_MISCTYPE, 1)).Dcl(0, 0, D(SM3_REG_MISCTYPE, 1)).End()});
   c.push_back({"texld of an undeclared sampler",
                ps3().Dcl(kUsageTexcoord, 0, D(SM3_REG_INPUT, 0)).Op(66, {kOC0, S(SM3_REG_INPUT, 0), S(SM3_REG_SAMPLER, 2)}).End()});
   // s16 is declared here, so the refusal concerns the read and not a missing declaration.
   // Declaring an out-of-range sampler without reading it is accepted, see s20 in
   // AcceptedNeighbours.
   c.push_back({"texld of s16", ps3().Dcl(kUsageTexcoord, 0, D(SM3_REG_INPUT, 0)).DclSampler(16, 2)
                                   .Op(66, {kOC0, S(SM3_REG_INPUT, 0), S(SM3_REG_SAMPLER, 16)}).End()});
   c.push_back({"texld with a temp as sampler",
                ps3().Dcl(kUsageTexcoord, 0, D(SM3_REG_INPUT, 0)).Op(66, {kOC0, S(SM3_REG_INPUT, 0), S(SM3_REG_TEMP, 0)}).End()});
   c.push_back({"slt", ps3().Op(12, {kOC0, S(SM3_REG_TEMP, 0), S(SM3_REG_TEMP, 1)}).End()});
   // A sampler register is a source only as the sampler of a texture read.
   auto sampled = [&] { return ps3().Dcl(kUsageTexcoord, 0, D(SM3_REG_INPUT, 0)).DclSampler(0, 2); };
   c.push_back({"mov of a sampler", sampled().Op(1, {kOC0, S(SM3_REG_SAMPLER, 0)}).End()});
   c.push_back({"add with a sampler second", sampled().Op(2, {kOC0, S(SM3_REG_INPUT, 0), S(SM3_REG_SAMPLER, 0)}).End()});
   c.push_back({"mad with a sampler third",
                sampled().Op(4, {kOC0, S(SM3_REG_INPUT, 0), S(SM3_REG_INPUT, 0), S(SM3_REG_SAMPLER, 0)}).End()});
   c.push_back({"texld with a sampler as coordinate",
                sampled().Op(66, {kOC0, S(SM3_REG_SAMPLER, 0), S(SM3_REG_SAMPLER, 0)}).End()});
   // texkill names its register in a destination token, so this takes a different path from the
   // source operands above.
   c.push_back({"texkill of a sampler", sampled().Op(65, {D(SM3_REG_SAMPLER, 0)}).End()});
   c.push_back({"m4x4 rows from samplers", sampled().Op(20, {kOC0, S(SM3_REG_INPUT, 0), S(SM3_REG_SAMPLER, 0)}).End()});
   c.push_back({"phase", ps3().Raw(0xFFFD).End()});
   c.push_back({"write to c0", ps3().Op(1, {D(SM3_REG_CONST, 0), S(SM3_REG_TEMP, 0)}).End()});
   c.push_back({"oDepth index 1", ps3().Op(1, {D(SM3_REG_DEPTHOUT, 1), S(SM3_REG_TEMP, 0)}).End()});
   c.push_back({"oC4", ps3().Op(1, {D(SM3_REG_COLOROUT, 4), S(SM3_REG_TEMP, 0)}).End()});
   c.push_back({"defi i16", ps3().Defi(16, 1, 1, 1, 1).End()});
   c.push_back({"defb b16", ps3().Defb(16, true).End()});
   c.push_back({"no end token", [] {
                   auto t = SM3Asm(kPS3).Op(1, {kOC0, S(SM3_REG_TEMP, 0)}).End();
                   // Drops the end token from an otherwise complete stream.
                   t.pop_back();
                   return t;
                }()});
   c.push_back({"vertex version", SM3Asm(SM3_Version(false, 3, 0)).End()});
   // A layout marked valid without a register for a declared vPos or vFace.
   c.push_back({"vPos without a register", ps3().Dcl(0, 0, D(SM3_REG_MISCTYPE, 0)).End(),
                [](Sm13Key &k) { k.key.ps.ps3Linkage[11] = SHADERTRANS_LINK_NONE; }});
   c.push_back({"vFace without a register", ps3().Dcl(0, 0, D(SM3_REG_MISCTYPE, 1)).End(),
                [](Sm13Key &k) { k.key.ps.ps3Linkage[10] = SHADERTRANS_LINK_NONE; }});
   c.push_back({"v0[aL] with a layout that says no relative addressing",
                ps3().Defi(0, 1, 0, 1, 0).Dcl(kUsageTexcoord, 0, D(SM3_REG_INPUT, 0)).Op(27, {kAL, S(SM3_REG_CONSTINT, 0)})
                   .Op(1, {kOC0, Rel(SM3_REG_INPUT, 0), kAL}).Op(29, {}).End(),
                [](Sm13Key &k) { k.key.ps.ps3Linkage[12] = 0; }});
   return c;
}

TEST(ShaderTransPS, RefusedStreams)
{
   for (const RefusalCase &c : Refusals()) {
      EXPECT_FALSE(PSRun(c.tokens, c.tweak).ok) << c.name;
   }
}

// Repeated defs with new values reach the emitter's immediate limit; the
// translation stops before the emitter would.
TEST(ShaderTransPS, ManyDefinitionsFailBeforeTheImmediateLimit)
{
   SM3Asm a(kPS3);
   // Each def gives c0 a new x, so all the vectors differ and each needs its own immediate,
   // although only one guest register is involved. Eight more than the maximum goes clearly past
   // the limit.
   for (uint32_t i = 0; i < TARGI_MAX_IMMEDIATE_VECTORS + 8; i++) {
      a.Def(0, (float)i, 1, 2, 3);
   }
   EXPECT_FALSE(PSRun(a.Op(1, {kOC0, S(SM3_REG_CONST, 0)}).End()).ok);
}

// The edges the refusals sit next to are accepted.
TEST(ShaderTransPS, AcceptedNeighbours)
{
   struct Case {
      const char *name;
      std::vector<uint32_t> tokens;
   };
   // Entries 5 and 6 are used again by position after the loop; new cases belong at the end, or
   // those indices have to change.
   const Case cases[] = {
      {"m4x4 on c252", SM3Asm(kPS3).Op(20, {kOC0, S(SM3_REG_TEMP, 0), S(SM3_REG_CONST, 252)}).End()},
      {"texkill on an undeclared input is dropped", SM3Asm(kPS3).Op(65, {D(SM3_REG_INPUT, 3)}).End()},
      {"sampler declared twice", SM3Asm(kPS3).DclSampler(0, 2).DclSampler(0, 3).End()},
      {"sampler s20 is ignored", SM3Asm(kPS3).DclSampler(20, 2).End()},
      {"ps_2_x version", SM3Asm(SM3_Version(true, 2, 1)).Def(0, 1, 1, 1, 1).Op(1, {kOC0, S(SM3_REG_CONST, 0)}).End()},
      {"oDepth", SM3Asm(kPS3).Def(0, 1, 1, 1, 1).Op(1, {D(SM3_REG_DEPTHOUT, 0, 1), S(SM3_REG_CONST, 0)}).End()},
      {"oC3", SM3Asm(kPS3).Def(0, 1, 1, 1, 1).Op(1, {D(SM3_REG_COLOROUT, 3), S(SM3_REG_CONST, 0)}).End()},
   };
   for (const Case &c : cases) {
      Sm13PSResult r = PSRun(c.tokens);
      EXPECT_TRUE(r.ok) << c.name;
   }
   Sm13PSResult depth = PSRun(cases[5].tokens);
   // Depth is saturated on write, so a value such as 1.5 is stored as 1.
   EXPECT_NE(depth.text.find("MOV_SAT OUTDEPTH"), std::string::npos) << depth.text;
   Sm13PSResult oc3 = PSRun(cases[6].tokens);
   // The output keeps the guest's index even though oC0 to oC2 are not written.
   EXPECT_NE(oc3.text.find("DCL OUT[3], COLOR[3]"), std::string::npos) << oc3.text;
}

// StateFFP_ValidateShader's zero key and caps translate a ps_3_0 stream with
// inputs declared by semantic.
TEST(ShaderTransPS, ValidationKey)
{
   // v4 carries TEXCOORD2, so finding GENERIC[2] shows that the semantic index is used and not the
   // register number.
   auto t = SM3Asm(kPS3).Dcl(kUsageTexcoord, 2, D(SM3_REG_INPUT, 4)).Dcl(0, 0, D(SM3_REG_MISCTYPE, 0))
               .Op(2, {kOC0, S(SM3_REG_INPUT, 4), S(SM3_REG_MISCTYPE, 0)}).End();
   Sm13Key k;
   Sm13Keys_ValidationKey(&k);
   // Calls the translator directly, because PSRun would derive a key from the stream and use the
   // validation key only when that fails.
   Sm13PSResult r = Sm13_TranslatePS(t, k);
   ASSERT_TRUE(r.ok);
   EXPECT_NE(r.text.find("GENERIC[2]"), std::string::npos) << r.text;
   EXPECT_NE(r.text.find("POSITION"), std::string::npos) << r.text;
}

}  // namespace
