// The vertex-shader semantic scan, the ps_3_0 input scan, the four linkage
// layouts, the vertex-declaration input mask and the dumps.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/tests/sm3Asm.h"
#include "lib/svga/tests/sm3CorpusUtil.h"
#include "platform/qelbase/logCapture.h"

namespace {

// U marks a slot that holds no semantic. It needs its own value because usage 0 is already
// POSITION.
constexpr uint32_t U = SHADERTRANS_USAGE_UNUSED;
// These are the Direct3D 9 declaration usage numbers, as they stand in the tokens of a dcl
// instruction.
constexpr uint32_t POS = 0, PSIZE = 4, TEX = 5, COLOR = 10, FOG = 11, NORMAL = 3;
// Stands in a layout byte for a pixel shader register that no linkage register feeds.
constexpr uint8_t NONE = SHADERTRANS_LINK_NONE;

// Keeps the index as a 32-bit value for easy literals. The helpers below narrow it to the 8 bits
// of ShaderTransSemantic, so it must stay below 256.
struct Sem {
   uint32_t usage;
   uint32_t index;
};

using Outputs = std::array<ShaderTransSemantic, SHADERTRANS_VS_OUTPUTS>;
using Inputs = std::array<ShaderTransSemantic, SHADERTRANS_VS_INPUTS>;

// Builds a full output table from the few registers a case names. Registers not listed become {U,
// 0}. The register is not range checked, so it must be below SHADERTRANS_VS_OUTPUTS.
Outputs MakeOutputs(std::initializer_list<std::pair<uint32_t, Sem>> set)
{
   Outputs o;
   for (auto &e : o) {
      e = {U, 0};
   }
   for (auto &[r, s] : set) {
      o[r] = {s.usage, (uint8_t)s.index};
   }
   return o;
}

// Builds a ps_3_0 input signature by hand, both as the input of the layout functions and as the
// expected result of the scan. Inputs not listed are unused, and the three flags default to false.
PS3InputSignature MakeSignature(std::initializer_list<std::pair<uint32_t, Sem>> set, bool face = false,
                                bool pos = false, bool rel = false)
{
   PS3InputSignature s;
   std::memset(&s, 0, sizeof s);
   // After the memset each usage is 0, which means POSITION, so the unused mark has to be written
   // separately. Without this loop the layout functions would see ten POSITION0 inputs.
   for (auto &e : s.inputs) {
      e.usage = U;
   }
   for (auto &[r, sem] : set) {
      s.inputs[r] = {sem.usage, (uint8_t)sem.index};
   }
   s.faceDeclared = face;
   s.positionDeclared = pos;
   s.relativeAddressing = rel;
   return s;
}

// Turns a layout into raw bytes so that one comparison covers it whole. The comparison includes
// the size, so the struct must be exactly as long as the expected array, with no padding.
std::vector<uint8_t> Bytes(const PS3InputRegLayout &l)
{
   const uint8_t *p = reinterpret_cast<const uint8_t *>(&l);
   return {p, p + sizeof l};
}

// ------------------------------------------------------------ vertex-shader semantic scan

uint32_t VsDst(uint32_t type, uint32_t n) { return SM3_Dst(type, n); }
uint32_t Src(uint32_t type, uint32_t n) { return SM3_Src(type, n); }

// The maps name just the slots a case expects to be used. Rejected streams are checked too: their
// maps hold what was recorded before the scan gave up, as with o3, where the first declaration
// stays.
struct VsScanCase {
   const char *name;
   std::vector<uint32_t> tokens;
   bool addPSize;
   bool result;
   std::map<uint32_t, Sem> outputs;  // every other output slot unused
   std::map<uint32_t, Sem> inputs;
};

// In vs_2 the slot follows from the register: oPos is 0, oD0 and oD1 are 1 and 2, oT0 to oT7 are 3
// to 10, oFog is 11 and oPts is 12. So a write to oT2 lands in slot 5. In vs_3 the slot is the
// declared o register. A requested PSIZE0 takes the lowest unused slot unless the shader already
// has one: with slots 0, 2 and 5 used, it goes to 1.
std::vector<VsScanCase> VsScanCases()
{
   const uint32_t v20 = SM3_Version(false, 2, 0), v30 = SM3_Version(false, 3, 0);
   return {
      {"vs2 writes give fixed slots, PSIZE fills the first free",
       SM3Asm(v20)
          .Dcl(POS, 0, VsDst(SM3_REG_INPUT, 0))
          .Op(1, {VsDst(SM3_REG_RASTOUT, 0), Src(SM3_REG_INPUT, 0)})
          .Op(1, {VsDst(SM3_REG_ATTROUT, 1), Src(SM3_REG_INPUT, 0)})
          .Op(1, {VsDst(SM3_REG_OUTPUT, 2), Src(SM3_REG_INPUT, 0)})
          .End(),
       true, true, {{0, {POS, 0}}, {1, {PSIZE, 0}}, {2, {COLOR, 1}}, {5, {TEX, 2}}}, {{0, {POS, 0}}}},
      {"vs2 oFog and oPts, no request",
       SM3Asm(v20)
          .Op(1, {VsDst(SM3_REG_RASTOUT, 1), Src(SM3_REG_CONST, 0)})
          .Op(1, {VsDst(SM3_REG_RASTOUT, 2), Src(SM3_REG_CONST, 0)})
          .Op(1, {VsDst(SM3_REG_OUTPUT, 7), Src(SM3_REG_CONST, 0)})
          .End(),
       false, true, {{10, {TEX, 7}}, {11, {FOG, 0}}, {12, {PSIZE, 0}}}, {}},
      {"vs2 oPts present: no second PSIZE",
       SM3Asm(v20).Op(1, {VsDst(SM3_REG_RASTOUT, 2), Src(SM3_REG_CONST, 0)}).End(), true, true,
       {{12, {PSIZE, 0}}}, {}},
      {"vs3 two declarations of o3", 
       SM3Asm(v30).Dcl(TEX, 0, VsDst(SM3_REG_OUTPUT, 3)).Dcl(TEX, 1, VsDst(SM3_REG_OUTPUT, 3)).End(), false, false,
       {{3, {TEX, 0}}}, {}},
      {"vs2 output declaration", SM3Asm(v20).Dcl(TEX, 0, VsDst(SM3_REG_OUTPUT, 0)).End(), false, false, {}, {}},
      {"texcoord15 input keeps index 15", SM3Asm(v30).Dcl(TEX, 15, VsDst(SM3_REG_INPUT, 0)).End(), false, true, {},
       {{0, {TEX, 15}}}},
      {"input v16", SM3Asm(v30).Dcl(TEX, 0, VsDst(SM3_REG_INPUT, 16)).End(), false, false, {}, {}},
      {"vs3 output o12", SM3Asm(v30).Dcl(TEX, 0, VsDst(SM3_REG_OUTPUT, 12)).End(), false, false, {}, {}},
      {"usage 14", SM3Asm(v30).Dcl(14, 0, VsDst(SM3_REG_INPUT, 1)).End(), false, false, {}, {}},
      {"vs3 declares its own PSIZE",
       SM3Asm(v30).Dcl(POS, 0, VsDst(SM3_REG_OUTPUT, 0)).Dcl(PSIZE, 0, VsDst(SM3_REG_OUTPUT, 4)).End(), true, true,
       {{0, {POS, 0}}, {4, {PSIZE, 0}}}, {}},
      {"vs3 PSIZE1 is not PSIZE0", SM3Asm(v30).Dcl(PSIZE, 1, VsDst(SM3_REG_OUTPUT, 0)).End(), true, true,
       {{0, {PSIZE, 1}}, {1, {PSIZE, 0}}}, {}},
      {"vs2 rasteriser output 3", SM3Asm(v20).Op(1, {VsDst(SM3_REG_RASTOUT, 3), Src(SM3_REG_CONST, 0)}).End(), false,
       false, {}, {}},
      {"vs2 oD2", SM3Asm(v20).Op(1, {VsDst(SM3_REG_ATTROUT, 2), Src(SM3_REG_CONST, 0)}).End(), false, false, {}, {}},
      {"vs2 oT8", SM3Asm(v20).Op(1, {VsDst(SM3_REG_OUTPUT, 8), Src(SM3_REG_CONST, 0)}).End(), false, false, {}, {}},
      {"truncated stream", {v30, 0x0200001Fu}, false, false, {}, {}},
      {"pixel version token", SM3Asm(SM3_Version(true, 3, 0)).End(), false, false, {}, {}},
   };
}

TEST(ShaderTransScanVS, Table)
{
   for (const VsScanCase &c : VsScanCases()) {
      SCOPED_TRACE(c.name);
      Outputs out;
      Inputs in;
      // Filling the table with 0xCD shows up any output slot the scan fails to reset. This matters
      // for the rejected streams as well, since their unused slots must also read {U, 0}.
      std::memset(out.data(), 0xCD, sizeof out);
      bool ok = ShaderTrans_ScanVSSemantics((uint32_t)c.tokens.size(), c.tokens.data(), c.addPSize, out.data(),
                                            in.data());
      EXPECT_EQ(ok, c.result);
      for (uint32_t r = 0; r < SHADERTRANS_VS_OUTPUTS; r++) {
         auto it = c.outputs.find(r);
         // A slot missing from the map must be unused with index 0, so a stray extra semantic
         // fails the case just as a missing one does.
         Sem want = it != c.outputs.end() ? it->second : Sem{U, 0};
         EXPECT_EQ(out[r].usage, want.usage) << "output " << r;
         EXPECT_EQ(out[r].usageIndex, want.index) << "output " << r;
      }
      for (uint32_t r = 0; r < SHADERTRANS_VS_INPUTS; r++) {
         auto it = c.inputs.find(r);
         Sem want = it != c.inputs.end() ? it->second : Sem{U, 0};
         EXPECT_EQ(in[r].usage, want.usage) << "input " << r;
         EXPECT_EQ(in[r].usageIndex, want.index) << "input " << r;
      }
   }
}

// ------------------------------------------------------------ ps_3_0 input scan

struct PsScanCase {
   const char *name;
   std::vector<uint32_t> tokens;
   bool result;
   // For a rejected stream this is the state at the point of failure. When v2 is declared twice,
   // for example, the first declaration is expected to remain.
   PS3InputSignature want;
};

// A stream can be rejected after useful work: the one without an end token still holds a whole
// TEXCOORD0 declaration of v0, so the case expects failure together with that recorded input.
std::vector<PsScanCase> PsScanCases()
{
   const uint32_t p30 = SM3_Version(true, 3, 0);
   // The last field sets relative addressing, as in v0[aL]. Such an operand takes two tokens, the
   // register and then the address register, so relSrc and aL must stand next to each other in the
   // instruction.
   SM3SrcFields rel{SM3_REG_INPUT, 0, SM3_SWZ_XYZW, 0, true};
   uint32_t relSrc = SM3Asm_EncodeSrc(rel);
   uint32_t aL = SM3_Src(SM3_REG_LOOP, 0, SM3_SWZ_XXXX);
   return {
      {"usages, face, position",
       SM3Asm(p30)
          .Dcl(TEX, 3, SM3_Dst(SM3_REG_INPUT, 0))
          .Dcl(COLOR, 1, SM3_Dst(SM3_REG_INPUT, 9))
          .Dcl(0, 0, SM3_Dst(SM3_REG_MISCTYPE, 0))
          .Dcl(0, 0, SM3_Dst(SM3_REG_MISCTYPE, 1))
          .DclSampler(0, 2)
          .Op(1, {SM3_Dst(SM3_REG_COLOROUT, 0), SM3_Src(SM3_REG_INPUT, 0)})
          .End(),
       true, MakeSignature({{0, {TEX, 3}}, {9, {COLOR, 1}}}, true, true, false)},
      {"relative source sets the flag",
       SM3Asm(p30)
          .Dcl(TEX, 0, SM3_Dst(SM3_REG_INPUT, 0))
          .Op(1, {SM3_Dst(SM3_REG_COLOROUT, 0), relSrc, aL})
          .End(),
       true, MakeSignature({{0, {TEX, 0}}}, false, false, true)},
      {"v10", SM3Asm(p30).Dcl(TEX, 0, SM3_Dst(SM3_REG_INPUT, 10)).End(), false, MakeSignature({})},
      {"v2 twice", SM3Asm(p30).Dcl(TEX, 0, SM3_Dst(SM3_REG_INPUT, 2)).Dcl(TEX, 1, SM3_Dst(SM3_REG_INPUT, 2)).End(),
       false, MakeSignature({{2, {TEX, 0}}})},
      {"usage 14", SM3Asm(p30).Dcl(14, 0, SM3_Dst(SM3_REG_INPUT, 1)).End(), false, MakeSignature({})},
      {"vFace twice",
       SM3Asm(p30).Dcl(0, 0, SM3_Dst(SM3_REG_MISCTYPE, 1)).Dcl(0, 0, SM3_Dst(SM3_REG_MISCTYPE, 1)).End(), false,
       MakeSignature({}, true)},
      {"misc index 2", SM3Asm(p30).Dcl(0, 0, SM3_Dst(SM3_REG_MISCTYPE, 2)).End(), false, MakeSignature({})},
      {"end token missing", {p30, 0x0200001Fu, 0x80000005u, SM3_Dst(SM3_REG_INPUT, 0)}, false,
       MakeSignature({{0, {TEX, 0}}})},
      {"vertex version token", SM3Asm(SM3_Version(false, 3, 0)).End(), false, MakeSignature({})},
   };
}

TEST(ShaderTransScanPS3, Table)
{
   for (const PsScanCase &c : PsScanCases()) {
      SCOPED_TRACE(c.name);
      PS3InputSignature sig;
      // Poisoned so that the inputs and the three flags must really be written, even when the scan
      // rejects the stream.
      std::memset(&sig, 0xCD, sizeof sig);
      EXPECT_EQ(ShaderTrans_ScanPS3Inputs((uint32_t)c.tokens.size(), c.tokens.data(), &sig), c.result);
      for (uint32_t i = 0; i < SHADERTRANS_PS3_INPUTS; i++) {
         EXPECT_EQ(sig.inputs[i].usage, c.want.inputs[i].usage) << "v" << i;
         EXPECT_EQ(sig.inputs[i].usageIndex, c.want.inputs[i].usageIndex) << "v" << i;
      }
      EXPECT_EQ(sig.faceDeclared, c.want.faceDeclared);
      EXPECT_EQ(sig.positionDeclared, c.want.positionDeclared);
      EXPECT_EQ(sig.relativeAddressing, c.want.relativeAddressing);
   }
}

// ------------------------------------------------------------ layouts

struct PS3LayoutCase {
   const char *name;
   // Selects the function under test. With true, the layout for the fixed-function vertex stage is
   // made and the outputs field is not used.
   bool ffp;
   PS3InputSignature sig;
   Outputs outputs;
   // Bytes 0 to 9 are the registers for v0 to v9, byte 10 is vFace, byte 11 is vPos and byte 12 is
   // the relative addressing flag.
   std::array<uint8_t, 13> want;
   uint32_t warnings;  // "does not match" lines
};

// With a vertex shader, inputs that match an output by usage and index come first, then an
// unmatched TEXCOORD, then vPos, then vFace, the later ones taking the lowest register no pixel
// input has claimed. A register may count as free although the shader writes it: TEXCOORD3 gets 0,
// where POSITION0 is. With COLOR0 on 1, TEXCOORD0 on 2 and vPos on 0, vFace gets 3. In the
// fixed-function layout TEXCOORDn is 3 + n, and vFace takes 4 when 0 to 3 are claimed.
std::vector<PS3LayoutCase> PS3LayoutCases()
{
   Outputs none = MakeOutputs({});
   return {
      {"unmatched TEXCOORD3 takes the lowest free register, TEXCOORD5 stays unfed", false,
       MakeSignature({{0, {TEX, 3}}, {1, {TEX, 5}}}), MakeOutputs({{0, {POS, 0}}, {1, {TEX, 0}}}),
       {0, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 0}, 0},
      {"vPos and vFace after matched inputs", false, MakeSignature({{0, {COLOR, 0}}, {1, {TEX, 0}}}, true, true),
       MakeOutputs({{0, {POS, 0}}, {1, {COLOR, 0}}, {2, {TEX, 0}}}),
       {1, 2, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 3, 0, 0}, 0},
      {"two outputs with one semantic: the lower wins", false, MakeSignature({{4, {TEX, 1}}}),
       MakeOutputs({{6, {TEX, 1}}, {9, {TEX, 1}}}),
       {NONE, NONE, NONE, NONE, 6, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 0}, 0},
      {"unmatched COLOR stays unfed and is logged", false, MakeSignature({{0, {COLOR, 1}}, {1, {NORMAL, 0}}}, false,
       false, true),
       MakeOutputs({{0, {POS, 0}}}), {NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 1}, 2},
      {"POSITION input matched by usage and index", false, MakeSignature({{0, {POS, 1}}}),
       MakeOutputs({{0, {POS, 0}}, {3, {POS, 1}}}),
       {3, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 0}, 0},
      {"vPos without a POSITION0 output takes the lowest free register", false,
       MakeSignature({{0, {TEX, 0}}}, true, true), MakeOutputs({{0, {TEX, 0}}}),
       {0, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 2, 1, 0}, 0},
      {"vPos missing and an unmatched TEXCOORD", false, MakeSignature({{0, {TEX, 4}}}, false, true), none,
       {0, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 1, 0}, 0},
      {"FFP: vFace alone gets register 0", true, MakeSignature({}, true), none,
       {NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 0, NONE, 0}, 0},
      {"FFP: fixed registers, COLOR2 and POSITION unfed", true,
       MakeSignature({{0, {COLOR, 0}}, {1, {COLOR, 1}}, {2, {COLOR, 2}}, {3, {TEX, 7}}, {4, {FOG, 0}}, {5, {PSIZE, 0}},
                      {6, {POS, 0}}, {7, {TEX, 0}}},
                     true, true, true),
       none, {1, 2, NONE, 10, 11, 12, NONE, 3, NONE, NONE, 4, 0, 1}, 0},
   };
}

TEST(ShaderLinkSM3, Layouts)
{
   for (const PS3LayoutCase &c : PS3LayoutCases()) {
      SCOPED_TRACE(c.name);
      // Created anew for each case, so that messages from an earlier case do not add to this
      // count.
      LogCapture capture;
      PS3InputRegLayout layout;
      // A byte left unwritten must not pass by chance, as a zero would, because 0 is a valid
      // register number.
      std::memset(&layout, 0xCD, sizeof layout);
      if (c.ffp) {
         PS3InputRegLayoutForFFP(&c.sig, &layout);
      } else {
         PS3InputRegLayoutForVS(&c.sig, c.outputs.data(), &layout);
      }
      EXPECT_EQ(Bytes(layout), std::vector<uint8_t>(c.want.begin(), c.want.end()));
      // This also runs for the fixed-function cases, which expect 0: their unfed inputs, such as
      // COLOR2, must not produce this message.
      EXPECT_EQ(capture.Count("PS3InputRegLayoutForVS: ps input"), c.warnings);
   }
}

// Pins the full wording of the message. It names the semantic as usage number and index, here
// 10[1] for COLOR1, and not the register v2 that declares it.
TEST(ShaderLinkSM3, UnmatchedInputMessage)
{
   LogCapture capture;
   PS3InputSignature sig = MakeSignature({{2, {COLOR, 1}}});
   Outputs out = MakeOutputs({});
   PS3InputRegLayout layout;
   PS3InputRegLayoutForVS(&sig, out.data(), &layout);
   EXPECT_EQ(capture.Count("PS3InputRegLayoutForVS: ps input 10[1] does not match any vs output!"), 1u);
}

TEST(ShaderLinkSM2, Layouts)
{
   PS2InputRegLayout l;
   std::memset(&l, 0xCD, sizeof l);
   PS2InputRegLayoutForFFP(&l);
   // The order is the two colours, then the eight texture coordinates. The values equal the fixed
   // output slots of a vs_2 shader, so t0 reads 3 and t7 reads 10.
   const uint8_t ffp[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
   EXPECT_EQ(std::memcmp(&l, ffp, 10), 0);

   struct Case {
      const char *name;
      Outputs outputs;
      // Bytes 0 and 1 are v0 and v1, and bytes 2 to 9 are t0 to t7. TEXCOORD3 written by output 4
      // therefore puts a 4 into byte 5. TEXCOORD8 has no byte here and is dropped.
      std::array<uint8_t, 10> want;
   } cases[] = {
      {"no colour written", MakeOutputs({{0, {POS, 0}}, {3, {TEX, 0}}, {4, {TEX, 3}}}),
       {NONE, NONE, 3, NONE, NONE, 4, NONE, NONE, NONE, NONE}},
      {"colours and the lower of two TEXCOORD7",
       MakeOutputs({{2, {COLOR, 0}}, {1, {COLOR, 1}}, {14, {TEX, 7}}, {8, {TEX, 7}}, {5, {TEX, 8}}}),
       {2, 1, NONE, NONE, NONE, NONE, NONE, NONE, NONE, 8}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Poisoned again for each case, because the layout of the previous one would otherwise still
      // be there and could hide an unwritten byte.
      std::memset(&l, 0xCD, sizeof l);
      PS2InputRegLayoutForVS(c.outputs.data(), &l);
      EXPECT_EQ(std::memcmp(&l, c.want.data(), 10), 0);
   }
}

// Bit r of the mask is set when the semantic of input r occurs among the counted declaration
// elements. The inputs are scattered on purpose, so that the bit must come from the register
// number and not from the element order.
TEST(ShaderLinkSM2, VertexDeclMask)
{
   Inputs in;
   for (auto &e : in) {
      e = {U, 0};
   }
   in[7] = {TEX, 1};
   // No element supplies TEXCOORD2, so bit 2 must stay clear although the shader reads v2. The
   // usage alone is not enough, since TEXCOORD1 is present.
   in[2] = {TEX, 2};
   in[0] = {POS, 0};
   // v15 is the highest input the 16-bit mask can hold.
   in[15] = {NORMAL, 0};
   // Nine words per element: usage in the third, usage index in the fourth.
   std::vector<uint32_t> elements = {
      0, 0, TEX, 1, 0, 0, 0, 0, 0,  //
      0, 0, POS, 0, 0, 0, 0, 0, 0,  //
      0, 0, NORMAL, 0, 0, 0, 0, 0, 0,
   };
   // Starts with all bits set, so the function has to assign the mask. Merging bits into the old
   // value would leave 0xFFFF instead of 0x8081.
   uint16_t mask = 0xFFFF;
   VSInputRegMaskForVertexDecl(in.data(), 3, elements.data(), &mask);
   EXPECT_EQ(mask, (1u << 7) | 1u | (1u << 15));
   // Only the counted elements are read: the third (NORMAL) is past the count.
   VSInputRegMaskForVertexDecl(in.data(), 2, elements.data(), &mask);
   EXPECT_EQ(mask, (1u << 7) | 1u);
   // With a count of 0 the element pointer may be null, and the mask must still be written, as 0.
   VSInputRegMaskForVertexDecl(in.data(), 0, nullptr, &mask);
   EXPECT_EQ(mask, 0u);
}

TEST(ShaderLink, Dumps)
{
   LogCapture capture;
   PS2InputRegLayout l2;
   PS2InputRegLayoutForFFP(&l2);
   // The fixed-function layout feeds all ten registers, so one is cleared by hand to reach the
   // "unassigned" text.
   l2.texcoord[7] = NONE;
   PS2InputRegLayoutDump(&l2);
   // This signature serves two dumps. In the fixed-function layout TEXCOORD2 on v1 becomes
   // register 3 + 2 = 5, and vFace gets 0 because vPos is not declared and leaves it free.
   PS3InputSignature sig = MakeSignature({{1, {TEX, 2}}}, true, false, true);
   PS3InputSignatureDump(&sig);
   Outputs out = MakeOutputs({{0, {POS, 0}}, {12, {FOG, 0}}});
   VS3OutputSignatureDump(out.data());
   PS3InputRegLayout l3;
   PS3InputRegLayoutForFFP(&sig, &l3);
   PS3InputRegLayoutDump(&l3);
   // The four dumps share one capture and each text must occur exactly once, so the texts have to
   // tell the dumps apart: "v1 --> 2" is from the PS2 layout and "v1 --> 5" from the PS3 one. The
   // line end after vFace keeps the layout line "vFace --> 0" from matching.
   for (const char *line :
        {"PS2 input register layout:", "  v1 --> 2", "  t6 --> 9", "  t7 --> unassigned", "PS3 input signature:",
         "  v1 TEXCOORD2", "  vFace\n", "  relAddr yes", "VS3 output signature:", "  o0 POSITION0", "  o12 FOG0",
         "PS3 input register layout:", "  v1 --> 5", "  v0 --> unassigned", "  vFace --> 0",
         "  vPos --> unassigned", "  relAddr : 1"}) {
      EXPECT_EQ(capture.Count(line), 1u) << line;
   }
   // The signature dump leaves out an undeclared vPos. The line end is needed here because the
   // layout dump does print a vPos line, as unassigned.
   EXPECT_EQ(capture.Count("  vPos\n"), 0u);
}

// ------------------------------------------------------------ corpus

TEST(ShaderLinkCorpus, ScansAcceptValidStreams)
{
   // Keyed by shader version. Pixel shaders other than 3.0 are passed over, as the input scan
   // accepts ps_3_0 only.
   std::map<std::string, uint32_t> vsCount, psCount;
   bool found = SM3Corpus_ForEach(SM3Corpus_Dir(""), "valid", [&](const SM3CorpusEntry &e) {
      // Rounds down to whole tokens, so up to three trailing bytes are ignored. Copying also
      // avoids reading 32-bit words from a byte buffer that may not be aligned for them.
      std::vector<uint32_t> tokens(e.bytes.size() / 4);
      std::memcpy(tokens.data(), e.bytes.data(), tokens.size() * 4);
      if (e.stage == "vs") {
         // A valid stream must be accepted with and without the PSIZE request, so adding the
         // output may not turn into a failure.
         for (bool psize : {false, true}) {
            Outputs out;
            Inputs in;
            EXPECT_TRUE(ShaderTrans_ScanVSSemantics((uint32_t)tokens.size(), tokens.data(), psize, out.data(),
                                                    in.data()))
               << e.file << " psize " << psize;
         }
         vsCount[e.version]++;
      } else if (e.version == "3.0") {
         PS3InputSignature sig;
         // Inside the lambda a failed ASSERT returns from this entry alone. It keeps the unusable
         // signature from the layout checks below, while the walk goes on with the next stream.
         ASSERT_TRUE(ShaderTrans_ScanPS3Inputs((uint32_t)tokens.size(), tokens.data(), &sig)) << e.file;
         PS3InputRegLayout l;
         PS3InputRegLayoutForFFP(&sig, &l);
         // The fixed-function layout must give vFace a register exactly when the shader declares
         // it, and the next check asks the same of vPos.
         EXPECT_EQ(l.face != NONE, sig.faceDeclared != 0) << e.file;
         EXPECT_EQ(l.position != NONE, sig.positionDeclared != 0) << e.file;
         psCount[e.version]++;
      }
   });
   if (!found) {
      GTEST_SKIP() << "no corpus (set CORVEL_CORPUS_DIR)";
   }
   for (auto &[v, n] : vsCount) {
      std::printf("vs %s: %u streams scanned\n", v.c_str(), n);
   }
   for (auto &[v, n] : psCount) {
      std::printf("ps %s: %u streams scanned\n", v.c_str(), n);
   }
   // A corpus that exists but holds no valid vertex or ps_3_0 stream fails here, since the test
   // would otherwise pass without scanning anything.
   EXPECT_FALSE(vsCount.empty());
   EXPECT_FALSE(psCount.empty());
}

// Runs both scans on each stream not marked valid, whatever its stage. The results are dropped
// because either answer is acceptable: what is tested is that the scans return at all on malformed
// input.
TEST(ShaderLinkCorpus, OtherStreamsEndTrueOrFalse)
{
   uint32_t n = 0;
   // No expectation is passed as a filter here, so valid entries arrive too and the callback skips
   // them itself.
   bool found = SM3Corpus_ForEach(SM3Corpus_Dir(""), nullptr, [&](const SM3CorpusEntry &e) {
      if (e.expect == "valid") {
         return;
      }
      std::vector<uint32_t> tokens(e.bytes.size() / 4);
      std::memcpy(tokens.data(), e.bytes.data(), tokens.size() * 4);
      Outputs out;
      Inputs in;
      PS3InputSignature sig;
      (void)ShaderTrans_ScanVSSemantics((uint32_t)tokens.size(), tokens.data(), true, out.data(), in.data());
      (void)ShaderTrans_ScanPS3Inputs((uint32_t)tokens.size(), tokens.data(), &sig);
      n++;
   });
   if (!found) {
      GTEST_SKIP() << "no corpus (set CORVEL_CORPUS_DIR)";
   }
   // Guards against a corpus that has only valid streams, with which the loop would have tested
   // nothing.
   EXPECT_GT(n, 0u);
}

}  // namespace
