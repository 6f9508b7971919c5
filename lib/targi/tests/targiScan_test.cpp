// Scan pass, signature merge, compaction and the usage mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/tests/targiTestPools.h"
#include "public/targiEmit.h"

namespace {

// Adds nothing to the pool fixture. The alias below reuses it for a suite whose name ends in
// DeathTest, which GoogleTest runs ahead of the other suites.
class TARGIScan : public TARGIPoolTest {};
using TARGIScanDeathTest = TARGIScan;

// Raw program words from tokens.
std::vector<uint32_t> Program(uint32_t type, std::vector<uint32_t> body)
{
   // The header holds the body length without the two header words, so a three-word body gives a
   // program of five words.
   std::vector<uint32_t> v = {TARGIFormat_EncodeHeader0((uint32_t)body.size()), type};
   v.insert(v.end(), body.begin(), body.end());
   return v;
}

// The leading 2 is the token's length in words: the declaration and its range. DclSem uses 3, as
// it adds a semantic word.
std::vector<uint32_t> DclRange(uint32_t file, uint32_t first, uint32_t last, uint32_t mask = 15)
{
   return {TARGIFormat_EncodeDcl({2, file, mask, 0, false, false, false, false, 0}),
           TARGIFormat_EncodeRange(first, last)};
}

std::vector<uint32_t> DclSem(uint32_t file, uint32_t first, uint32_t last, uint32_t mask, uint32_t sem)
{
   return {TARGIFormat_EncodeDcl({3, file, mask, 0, false, false, true, false, 0}),
           TARGIFormat_EncodeRange(first, last), TARGIFormat_EncodeSemantic(sem, 0, 0)};
}

// Encodes the instruction word by hand, so registers and opcodes can be out of range. The length
// is one word plus two per source, placed at bit 3: one source gives 3. No destination is written,
// whatever the opcode normally takes.
std::vector<uint32_t> Src(uint32_t opcode, uint32_t file, int32_t index, uint32_t numSrc = 1)
{
   std::vector<uint32_t> v = {TARGI_TOKEN_INSTR | (1 + 2 * numSrc) << 3 | opcode << 11 | numSrc << 22};
   for (uint32_t i = 0; i < numSrc; i++) {
      v.push_back(TARGIFormat_EncodeSrc0({file, false, false, index, TARGI_SWIZZLE_XYZW, false, false, false}));
      v.push_back(0);
   }
   return v;
}

// The counterpart with one destination and no source, two words in all.
std::vector<uint32_t> Dst(uint32_t opcode, uint32_t file, int32_t index)
{
   return {TARGI_TOKEN_INSTR | 2u << 3 | opcode << 11 | 1u << 20,
           TARGIFormat_EncodeDst({file, 15, false, false, index})};
}

// Joins token lists in the order given, without touching the lengths inside them.
std::vector<uint32_t> Cat(std::initializer_list<std::vector<uint32_t>> parts)
{
   std::vector<uint32_t> v;
   for (const auto &p : parts) {
      v.insert(v.end(), p.begin(), p.end());
   }
   return v;
}

struct Emitted {
   std::vector<uint32_t> words;
};

// Runs the body against a real emitter context, for programs that need well-formed tokens. The
// words are copied out before the program is freed.
template <typename F>
std::vector<uint32_t> Emit(uint32_t type, F body)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(type);
   body(ctx);
   TARGIEmitOutput out{};
   TARGIEmit_Finish(ctx, &out, nullptr);
   TARGIEmit_Destroy(ctx);
   std::vector<uint32_t> w(out.program, out.program + TARGIFormat_ProgramLength(out.program));
   TARGIEmit_FreeProgram(out.program);
   return w;
}

TEST_F(TARGIScan, AnotherTypeIsRefusedWithTheRecordCleared)
{
   auto p = Program(TARGI_SHADER_FRAG, DclSem(TARGI_FILE_IN, 0, 0, 15, TARGI_SEM_COLOR));
   TARGIScanInfo info;
   // A non-zero fill makes each field that the scan fails to clear visible in the checks below.
   std::memset(&info, 0x5A, sizeof info);
   EXPECT_FALSE(TARGIScan_ScanProgram(p.data(), TARGI_SHADER_VERT, &info, nullptr, nullptr));
   EXPECT_EQ(info.inputRegs, 0u);
   // The empty values of the record: -1 for no register in a file, 33 for a component without
   // semantic, 255 for the start of an unset index range.
   EXPECT_EQ(info.highestIndex[TARGI_FILE_IN], -1);
   EXPECT_EQ(info.inputSemantics[0][0], 33);
   EXPECT_EQ(info.indexRanges[0].first, 255);
   EXPECT_TRUE(TARGIScan_ScanProgram(p.data(), TARGI_SHADER_FRAG, &info, nullptr, nullptr));
   EXPECT_EQ(info.programLength, (uint32_t)p.size());
}

TEST_F(TARGIScan, InputDeclarationSetsBitsAndSemantics)
{
   auto p = Program(TARGI_SHADER_VERT, DclSem(TARGI_FILE_IN, 0, 1, TARGI_MASK_XY, TARGI_SEM_GENERIC));
   TARGIScanInfo info;
   ASSERT_TRUE(TARGIScan_ScanProgram(p.data(), TARGI_SHADER_VERT, &info, nullptr, nullptr));
   // Registers 0 and 1 give bits 0 and 1, so 3. The mask covers only x and y, and z and w keep the
   // value 33.
   EXPECT_EQ(info.inputRegs, 3u);
   EXPECT_EQ(info.highestIndex[TARGI_FILE_IN], 1);
   for (int r = 0; r < 2; r++) {
      EXPECT_EQ(info.inputSemantics[r][0], TARGI_SEM_GENERIC);
      EXPECT_EQ(info.inputSemantics[r][1], TARGI_SEM_GENERIC);
      EXPECT_EQ(info.inputSemantics[r][2], 33);
      EXPECT_EQ(info.inputSemantics[r][3], 33);
   }
}

TEST_F(TARGIScan, ResourcesAndSamplerPairs)
{
   auto p = Emit(TARGI_SHADER_FRAG, [](TARGIEmitContext *c) {
      TARGIOperand raw = TARGIEmit_ResourceRaw(c, 3);
      TARGIOperand r0 = TARGIEmit_ResourceTyped(c, 0, TARGI_DIM_2D, 4, 4, 4, 4, 0);
      TARGIOperand s0 = TARGIEmit_Sampler(c, 0), s1 = TARGIEmit_Sampler(c, 1);
      TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(c, 1));
      TARGIOperand a[3] = {t, r0, s0};
      TARGIEmit_Instruction(c, TARGI_OP_SAMPLE, 1, &t, 3, a, TARGIInstrExtras{});
      // Same resource with another sampler, which makes a second pair.
      a[2] = s1;
      TARGIEmit_Instruction(c, TARGI_OP_SAMPLE, 1, &t, 3, a, TARGIInstrExtras{});
      // Only the first two operands are passed, so this is a read of resource 0 without a sampler.
      // It adds no pair of its own, as the count of four below shows.
      TARGIEmit_Instruction(c, TARGI_OP_LOAD, 1, &t, 2, a, TARGIInstrExtras{});
      TARGIOperand cmp[4] = {t, r0, s1, t};
      TARGIEmit_Instruction(c, TARGI_OP_SAMPLE_C, 1, &t, 4, cmp, TARGIInstrExtras{});
      TARGIOperand l[2] = {t, raw};
      TARGIEmit_Instruction(c, TARGI_OP_LD_RAW, 1, &t, 2, l, TARGIInstrExtras{});
   });
   TARGIScanInfo info;
   TARGIScanResourceInfo res;
   ASSERT_TRUE(TARGIScan_ScanProgram(p.data(), TARGI_SHADER_FRAG, &info, nullptr, &res));
   EXPECT_EQ(info.resourceDims[3], TARGI_DIM_RAW_BUFFER);
   EXPECT_EQ(res.resourceReturnTypes[3], TARGI_RET_UINT);
   EXPECT_EQ(info.resourceDims[0], TARGI_DIM_2D);
   // Bit masks by slot: samplers 0 and 1 give 3, and resources 0 and 3 give the 9 checked at the
   // end.
   EXPECT_EQ(info.samplers, 3u);
   EXPECT_EQ(info.comparisonResources[0], 1u);
   ASSERT_EQ(res.pairCount, 4u);  // (0,0) (0,1) (0,1,cmp) (3,none)
   EXPECT_EQ(res.pairs[0].sampler, 0);
   EXPECT_EQ(res.pairs[1].sampler, 1);
   // The third pair repeats resource 0 and sampler 1; only the comparison flag sets it apart from
   // the second.
   EXPECT_EQ(res.pairs[2].comparison, 1);
   EXPECT_EQ(res.pairs[3].resource, 3);
   // 0xFF stands for no sampler: the raw buffer is read without one but still gets an entry.
   EXPECT_EQ(res.pairs[3].sampler, 0xFF);
   EXPECT_EQ(res.resourcesUsed[0], 9u);
}

// Samplers are told apart by how they are used: slot 0 by a plain sample,
// slot 1 both ways, slot 2 only by comparing instructions (SAMPLE_C_LZ,
// GATHER4_C), slot 3 by a plain gather.
TEST_F(TARGIScan, SamplersUsedWithAndWithoutComparison)
{
   auto p = Emit(TARGI_SHADER_FRAG, [](TARGIEmitContext *c) {
      TARGIOperand r0 = TARGIEmit_ResourceTyped(c, 0, TARGI_DIM_2D, 4, 4, 4, 4, 0);
      TARGIOperand s[4] = {TARGIEmit_Sampler(c, 0), TARGIEmit_Sampler(c, 1),
                           TARGIEmit_Sampler(c, 2), TARGIEmit_Sampler(c, 3)};
      TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(c, 1));
      auto plain = [&](uint32_t op, TARGIOperand smp) {
         TARGIOperand a[3] = {t, r0, smp};
         TARGIEmit_Instruction(c, op, 1, &t, 3, a, TARGIInstrExtras{});
      };
      // Comparing instructions take a fourth source, the reference value.
      auto compare = [&](uint32_t op, TARGIOperand smp) {
         TARGIOperand a[4] = {t, r0, smp, t};
         TARGIEmit_Instruction(c, op, 1, &t, 4, a, TARGIInstrExtras{});
      };
      plain(TARGI_OP_SAMPLE, s[0]);
      plain(TARGI_OP_SAMPLE, s[1]);
      compare(TARGI_OP_SAMPLE_C, s[1]);
      compare(TARGI_OP_SAMPLE_C_LZ, s[2]);
      compare(TARGI_OP_GATHER4_C, s[2]);
      plain(TARGI_OP_GATHER4, s[3]);
   });
   TARGIScanInfo info;
   ASSERT_TRUE(TARGIScan_ScanProgram(p.data(), TARGI_SHADER_FRAG, &info, nullptr, nullptr));
   EXPECT_EQ(info.samplers, 0xFu);
   // Slots 1 and 2 give 0x6, and slots 0, 1 and 3 give 0xB. Slot 1 is in both masks because it is
   // used both ways.
   EXPECT_EQ(info.comparisonSamplers, 0x6u);
   EXPECT_EQ(info.plainSamplers, 0xBu);
}

// A guest program can pair its resources with more samplers than the pair
// table holds: 128 pairs scan, a 129th refuses the program (no stop).
TEST_F(TARGIScan, MoreResourceSamplerPairsThanTheTableHoldsRefuseTheProgram)
{
   for (uint32_t pairs : {128u, 129u}) {
      SCOPED_TRACE(pairs);
      auto p = Emit(TARGI_SHADER_FRAG, [pairs](TARGIEmitContext *c) {
         TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(c, 1));
         for (uint32_t i = 0; i < pairs; i++) {
            // Two samplers per resource make each pair new: 128 pairs use resources 0 to 63, and
            // the 129th is resource 64 with sampler 0. That is still a valid resource slot, so
            // only the full pair table can cause the refusal.
            TARGIOperand a[3] = {t, TARGIEmit_ResourceTyped(c, i / 2, TARGI_DIM_2D, 4, 4, 4, 4, 0),
                                 TARGIEmit_Sampler(c, i % 2)};
            TARGIEmit_Instruction(c, TARGI_OP_SAMPLE, 1, &t, 3, a, TARGIInstrExtras{});
         }
      });
      TARGIScanInfo info;
      TARGIScanResourceInfo res;
      // The resource record has to be passed, since it holds the pair table.
      EXPECT_EQ(TARGIScan_ScanProgram(p.data(), TARGI_SHADER_FRAG, &info, nullptr, &res), pairs <= 128);
   }
}

TEST_F(TARGIScan, IndexRanges)
{
   auto p = Emit(TARGI_SHADER_HULL, [](TARGIEmitContext *c) {
      TARGIEmit_DeclareIndexRange(c, TARGI_FILE_IN, TARGI_MASK_XY, 4, 1);  // one register: no range
      // The last two arguments are first register and count, so this covers 2 to 4 and the next
      // one covers 1 and 2.
      TARGIEmit_DeclareIndexRange(c, TARGI_FILE_IN, TARGI_MASK_X, 2, 3);
      TARGIEmit_DeclareIndexRange(c, TARGI_FILE_IN, TARGI_MASK_Z, 1, 2);
      TARGIEmit_BeginSection(c, TARGI_SECTION_HS_FORK_PHASE);
      TARGIEmit_OutputAtRegister(c, TARGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR, 0, 0, TARGI_MASK_X);
      TARGIEmit_DeclareIndexRange(c, TARGI_FILE_OUT, TARGI_MASK_X, 0, 4);  // tess factors: left out
      TARGIEmit_DeclareIndexRange(c, TARGI_FILE_OUT, TARGI_MASK_Y, 5, 2);
   });
   TARGIScanInfo info;
   ASSERT_TRUE(TARGIScan_ScanProgram(p.data(), TARGI_SHADER_HULL, &info, nullptr, nullptr));
   // The two input ranges are merged into one: first is the lower start, end is one past the
   // highest register, and the masks are joined. The single-register range adds neither its mask
   // nor its register, so y stays out.
   EXPECT_EQ(info.indexRanges[0].first, 1);
   EXPECT_EQ(info.indexRanges[0].end, 5);
   EXPECT_EQ(info.indexRanges[0].mask, TARGI_MASK_X | TARGI_MASK_Z);
   EXPECT_EQ(info.indexRanges[1].first, 255);
   // Outputs declared in the fork phase land in entry 2, and entry 1 stays unset. Registers 5 and
   // 6 give first 5 and end 7.
   EXPECT_EQ(info.indexRanges[2].first, 5);
   EXPECT_EQ(info.indexRanges[2].end, 7);
   EXPECT_EQ(info.indexRangeFiles, (1ull << TARGI_FILE_IN) | (1ull << TARGI_FILE_OUT));
   auto one = Emit(TARGI_SHADER_VERT, [](TARGIEmitContext *c) {
      TARGIEmit_DeclareIndexRange(c, TARGI_FILE_IN, TARGI_MASK_XY, 0, 1);
   });
   ASSERT_TRUE(TARGIScan_ScanProgram(one.data(), TARGI_SHADER_VERT, &info, nullptr, nullptr));
   // The record is reused from the hull scan, so this also shows that a new scan drops the old
   // ranges.
   EXPECT_EQ(info.indexRanges[0].first, 255);
   EXPECT_EQ(info.indexRanges[0].end, 0);
}

TEST_F(TARGIScan, InstructionFeatures)
{
   auto p = Emit(TARGI_SHADER_COMP, [](TARGIEmitContext *c) {
      TARGIOperand u = TARGIEmit_UAVRaw(c, 5, false);
      TARGIOperand v = TARGIEmit_UAVRaw(c, 6, false);
      TARGIOperand t = TARGIEmit_Temp(0);
      // The allocation takes the view as a source and marks view 5 as using a counter.
      TARGIEmit_Instruction(c, TARGI_OP_IMM_ATOMIC_ALLOC, 1, &t, 1, &u, TARGIInstrExtras{});
      // The atomic that returns a value has two destinations, and the view is the second one.
      TARGIOperand d2[2] = {t, v};
      TARGIOperand s2[2] = {t, t};
      TARGIEmit_Instruction(c, TARGI_OP_IMM_ATOMIC_IADD, 2, d2, 2, s2, TARGIInstrExtras{});
      TARGIEmit_Instruction(c, TARGI_OP_ATOMIC_AND, 1, &u, 2, s2, TARGIInstrExtras{});
      TARGIEmit_Instruction(c, TARGI_OP_DISCARDC, 0, nullptr, 1, &t, TARGIInstrExtras{});
      TARGIEmit_Instruction(c, TARGI_OP_CALLC, 0, nullptr, 1, &t, TARGIInstrExtras{});
      TARGIEmit_Instruction(c, TARGI_OP_CAL, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
      TARGIEmit_BeginSub(c, false, 1);
      // A rasterizer operand has no index at all, yet the file's highest index is expected to
      // become 0.
      TARGIOperand rast = TARGIEmit_MakeOperand(TARGI_FILE_RASTERIZER, 0, 0);
      TARGIOperand sp[2] = {rast, t};
      TARGIEmit_Instruction(c, TARGI_OP_SAMPLE_POS, 1, &t, 2, sp, TARGIInstrExtras{});
      TARGIEmit_DeclareFunctionBody(c, 0);
   });
   TARGIScanInfo info;
   ASSERT_TRUE(TARGIScan_ScanProgram(p.data(), TARGI_SHADER_COMP, &info, nullptr, nullptr));
   EXPECT_EQ(info.viewCounters, 1ull << 5);
   EXPECT_EQ(info.viewAtomics, (1ull << 5) | (1ull << 6));
   EXPECT_EQ(info.viewsUsed, (1ull << 5) | (1ull << 6));
   EXPECT_EQ(info.discard, 1);
   // CAL and CALLC both count as calls, and CALLC alone counts as conditional.
   EXPECT_EQ(info.calls, 2u);
   EXPECT_EQ(info.conditionalCalls, 1u);
   EXPECT_EQ(info.subroutines, 1u);
   EXPECT_EQ(info.samplePosition, 1);
   EXPECT_EQ(info.rasterizerSamplePosition, 1);
   EXPECT_EQ(info.highestIndex[TARGI_FILE_RASTERIZER], 0);
   EXPECT_EQ(info.interfaces, 1);
   EXPECT_EQ(info.viewDims[5], TARGI_DIM_RAW_BUFFER);
}

// One refused program. The type goes into the header and is also the type asked for, so a type
// mismatch can't be the reason for the refusal.
struct BoundsCase {
   const char *name;
   uint32_t type;
   std::vector<uint32_t> body;
};

TEST_F(TARGIScan, RegistersOutsideTheRecordAreRefused)
{
   // The slot is a third word behind the range, so the declared length is 3 and the bad value is
   // the slot, not the range.
   auto cb = [](uint32_t slot) {
      return std::vector<uint32_t>{TARGIFormat_EncodeDcl({3, TARGI_FILE_CB, 15, 0, false, true, false, false, 0}),
                                   TARGIFormat_EncodeRange(0, 3), slot};
   };
   // A property token of five words with first register and count. Registers 30 with count 3 end
   // at 33, past the 32 registers of the record. First 1 with count 0xFFFFFFFF wraps to 0 in 32
   // bits, so a check on the sum alone would let it through.
   auto indexRange = [](uint32_t file, uint32_t first, uint32_t count) {
      return std::vector<uint32_t>{TARGIFormat_EncodeProperty(5, TARGI_PROP_INDEX_RANGE),
                                   TARGIFormat_EncodeIndexRange0(file, 15, false), first, 0, count};
   };
   const BoundsCase cases[] = {
      {"DCL IN 32", 0, DclRange(TARGI_FILE_IN, 32, 32)},
      {"DCL IN 0..40", 0, DclRange(TARGI_FILE_IN, 0, 40)},
      {"DCL OUT 32", 0, DclRange(TARGI_FILE_OUT, 32, 32)},
      {"DCL INPUT_CONTROL_POINT 32", 3, DclRange(TARGI_FILE_INPUT_CONTROL_POINT, 32, 32)},
      {"DCL INPUT_PATCH_CONSTANT 32", 4, DclRange(TARGI_FILE_INPUT_PATCH_CONSTANT, 32, 32)},
      {"DCL OUTPUT_CONTROL_POINT 32", 3, DclRange(TARGI_FILE_OUTPUT_CONTROL_POINT, 32, 32)},
      {"DCL CB slot 16", 0, cb(16)},
      {"DCL RES 128", 1, Cat({DclRange(TARGI_FILE_RES, 128, 128), {0, 0}})},
      {"DCL UAV 64", 5, Cat({DclRange(TARGI_FILE_UAV, 64, 64), {0, 0}})},
      {"DCL file 40", 0, DclRange(40, 0, 0)},
      {"UAV source 64", 5, Src(TARGI_OP_IMM_ATOMIC_ALLOC, TARGI_FILE_UAV, 64)},
      {"UAV destination 64", 5, Dst(TARGI_OP_STORE_RAW, TARGI_FILE_UAV, 64)},
      {"UAV destination -1", 5, Dst(TARGI_OP_STORE_RAW, TARGI_FILE_UAV, -1)},
      {"SAMP source 16", 1, Src(TARGI_OP_MOV, TARGI_FILE_SAMP, 16)},
      {"SAMP source -1", 1, Src(TARGI_OP_MOV, TARGI_FILE_SAMP, -1)},
      {"RES source 128", 1, Src(TARGI_OP_MOV, TARGI_FILE_RES, 128)},
      {"RES source -3", 1, Src(TARGI_OP_MOV, TARGI_FILE_RES, -3)},
      {"IN source 32", 0, Src(TARGI_OP_MOV, TARGI_FILE_IN, 32)},
      {"IN source -1", 0, Src(TARGI_OP_MOV, TARGI_FILE_IN, -1)},
      {"opcode 171", 0, {TARGI_TOKEN_INSTR | 1u << 3 | 171u << 11}},
      {"INDEX_RANGE file 40", 0, indexRange(40, 0, 2)},
      {"INDEX_RANGE past register 31", 0, indexRange(TARGI_FILE_IN, 30, 3)},
      {"INDEX_RANGE of a huge count", 0, indexRange(TARGI_FILE_IN, 1, 0xFFFFFFFF)},
      // A guest's SM4 stream reaches the scan with ranges of other files.
      {"INDEX_RANGE of temporaries", 0, indexRange(TARGI_FILE_TEMP, 0, 2)},
      {"INDEX_RANGE of constants", 1, indexRange(TARGI_FILE_CONST, 0, 2)},
   };
   for (const BoundsCase &c : cases) {
      auto p = Program(c.type, c.body);
      // An allocation of exactly the program's size, without the spare capacity a vector may have,
      // lets a memory checker notice a read past the last word.
      auto *exact = new uint32_t[p.size()];
      std::copy(p.begin(), p.end(), exact);
      TARGIScanInfo info;
      TARGIScanResourceInfo res;
      TARGIScanInterfaceInfo iface;
      // All the optional records are passed, so the parts of the scan that fill them run as well.
      // EXPECT rather than ASSERT lets the loop reach the delete and the remaining cases.
      EXPECT_FALSE(TARGIScan_ScanProgram(exact, c.type, &info, &iface, &res)) << c.name;
      delete[] exact;
   }
}

TEST_F(TARGIScan, InterfaceRecordStopsAt256)
{
   auto p = Emit(TARGI_SHADER_FRAG, [](TARGIEmitContext *c) {
      // 253 interfaces here and 10 in the next section make 263, but the record holds 256. The
      // last three places go to numbers 300, 301 and 302, and the scan drops the rest without
      // refusing the program.
      for (uint32_t i = 0; i < 253; i++) {
         TARGIEmit_DeclareInterface(c, false, i, 1, 0, 2, nullptr);
      }
      TARGIEmit_BeginSection(c, 1);
      for (uint32_t i = 0; i < 10; i++) {
         TARGIEmit_DeclareInterface(c, true, 300 + i, 1, 0, 2, nullptr);
      }
      TARGIEmit_DeclareFunctionTable(c, 0, 0, nullptr);
   });
   TARGIScanInfo info;
   auto *iface = new TARGIScanInterfaceInfo;
   ASSERT_TRUE(TARGIScan_ScanProgram(p.data(), TARGI_SHADER_FRAG, &info, iface, nullptr));
   EXPECT_EQ(iface->count, 256u);
   EXPECT_EQ(iface->entries[255].number, 302u);
   EXPECT_EQ(iface->entries[0].arrayLength, 2u);
   EXPECT_EQ(iface->functionTableCount, 1u);
   delete iface;
}

// ---------------------------------------------------------------- signature merge

TEST_F(TARGIScan, PixelSignaturePositionMarksTheWholeRegister)
{
   auto p = Program(TARGI_SHADER_FRAG, Cat({DclSem(TARGI_FILE_IN, 0, 0, 15, TARGI_SEM_COLOR),
                                            DclSem(TARGI_FILE_IN, 1, 1, TARGI_MASK_XY, TARGI_SEM_GENERIC),
                                            DclSem(TARGI_FILE_IN, 2, 2, 15, TARGI_SEM_GENERIC)}));
   TARGIScanInfo info;
   ASSERT_TRUE(TARGIScan_ScanProgram(p.data(), TARGI_SHADER_FRAG, &info, nullptr, nullptr));
   auto *sig = new TARGILinkageSignature{};
   sig->count[TARGI_SIG_IN] = 3;
   // The program declares only x and y of register 1, but the position entry is expected to mark
   // all four of its components.
   sig->entries[TARGI_SIG_IN][0] = {1, TARGI_SV_POSITION, 15};
   sig->entries[TARGI_SIG_IN][1] = {40, TARGI_SV_POSITION, 15};  // outside the record: skipped
   sig->entries[TARGI_SIG_IN][2] = {2, 6, 15};                    // VERTEX_ID: not mapped
   // Starts non-zero to show that the patch constant map is cleared for a pixel shader too.
   uint32_t map[4] = {1, 1, 1, 1};
   TARGIScan_ApplySignature(sig, TARGI_SHADER_FRAG, &info, map);
   for (int c = 0; c < 4; c++) {
      EXPECT_EQ(info.inputSemantics[1][c], TARGI_SEM_POSITION) << c;
      EXPECT_EQ(info.inputSemantics[0][c], TARGI_SEM_GENERIC) << c;  // COLOR becomes GENERIC
   }
   // Only register 2 counts as generic. Register 0 also ends up with GENERIC semantics, but it was
   // declared as COLOR and is not in the mask.
   EXPECT_EQ(info.genericInputRegs, 1u << 2);
   EXPECT_EQ(map[0] | map[1] | map[2] | map[3], 0u);
   delete sig;
}

TEST_F(TARGIScan, HullPatchConstantMap)
{
   TARGIScanInfo info;
   auto p = Program(TARGI_SHADER_HULL, {});
   ASSERT_TRUE(TARGIScan_ScanProgram(p.data(), TARGI_SHADER_HULL, &info, nullptr, nullptr));
   auto *sig = new TARGILinkageSignature{};
   sig->count[TARGI_SIG_PC] = 4;
   sig->entries[TARGI_SIG_PC][0] = {0, 11, TARGI_MASK_X};
   sig->entries[TARGI_SIG_PC][1] = {9, 0, TARGI_MASK_Y | TARGI_MASK_W};
   sig->entries[TARGI_SIG_PC][2] = {31, 0, 15};
   sig->entries[TARGI_SIG_PC][3] = {32, 0, 15};  // skipped
   sig->count[TARGI_SIG_IN] = 1;
   sig->entries[TARGI_SIG_IN][0] = {3, TARGI_SV_UNDEFINED, TARGI_MASK_X};
   // Left uninitialised, so the zero expected in map[2] has to be written by the call.
   uint32_t map[4];
   TARGIScan_ApplySignature(sig, TARGI_SHADER_HULL, &info, map);
   EXPECT_EQ(map[0], 1u);
   // Each register takes four bits and each word holds eight registers. Register 9 is therefore in
   // word 1 at bit 4, and y with w gives 0xA. Register 31 is in word 3 at bit 28, while register
   // 32 would need a fifth word.
   EXPECT_EQ(map[1], 0xAu << 4);
   EXPECT_EQ(map[2], 0u);
   EXPECT_EQ(map[3], 0xFu << 28);
   EXPECT_EQ(info.inputSemantics[3][0], TARGI_SEM_GENERIC);  // an unused hull input takes GENERIC
   // The program itself is empty, so this index comes from the signature entry alone.
   EXPECT_EQ(info.highestIndex[TARGI_FILE_IN], 3);
   delete sig;
}

// Semantics before and after compaction, four components to a register, and the expected mask with
// one bit per register.
struct CompactCase {
   std::vector<uint8_t> in;
   bool vertex;
   std::vector<uint8_t> out;
   uint32_t mask;
};

TEST_F(TARGIScan, CompactMasks)
{
   const uint8_t P = TARGI_SEM_POSITION, G = TARGI_SEM_GENERIC, C = TARGI_SEM_COLOR, Z = TARGI_SEM_PSIZE,
                 U = 33, F = TARGI_SEM_FOG, L = TARGI_SEM_CLIP_DISTANCE;
   // The mask counts registers that were GENERIC on input. In the second case both registers end
   // as GENERIC, but register 0 was COLOR, so the mask is 2. Outside vertex shaders, a POSITION
   // component spreads over the used components of its register and leaves unused ones alone, as
   // the last case shows. In the vertex case POSITION itself becomes GENERIC and sets no bit.
   const CompactCase cases[] = {
      {{G, G, U, U}, false, {G, G, U, U}, 1},
      {{C, C, C, C, G, G, G, G}, false, {G, G, G, G, G, G, G, G}, 2},
      {{P, C, C, C, G, U, U, U}, false, {P, P, P, P, G, U, U, U}, 2},
      {{P, P, P, P}, true, {G, G, G, G}, 0},
      {{Z, F, L, U}, false, {Z, G, L, U}, 0},
      {{P, U, U, U, P, G, G, G}, false, {P, U, U, U, P, P, P, P}, 0},
   };
   for (const CompactCase &c : cases) {
      std::vector<uint8_t> s = c.in;
      EXPECT_EQ(TARGIScan_CompactMasks(s.data(), (uint32_t)s.size(), c.vertex), c.mask);
      EXPECT_EQ(s, c.out);
   }
}

TEST_F(TARGIScanDeathTest, CompactingMoreThan128ComponentsStops)
{
   TARGIScanInfo info{};
   // A highest index of 32 means 33 registers, or 132 components, which is over the limit of 128.
   // The null signature shows that compaction runs without one.
   info.highestIndex[TARGI_FILE_IN] = 32;
   uint32_t map[4];
   EXPECT_DEATH(TARGIScan_ApplySignature(nullptr, TARGI_SHADER_VERT, &info, map), "VERIFY lib/targi/targiSemantic");
}

TEST_F(TARGIScan, FromUsage)
{
   // The row is the usage number, followed by the semantic and the index expected for usage index
   // 5. Rows 4 and 9 ignore the given index and yield 0.
   const uint32_t expected[14][2] = {
      {TARGI_SEM_POSITION, 5}, {TARGI_SEM_BLENDWEIGHT, 5}, {TARGI_SEM_BLENDINDICES, 5}, {TARGI_SEM_NORMAL, 5},
      {TARGI_SEM_PSIZE, 0},    {TARGI_SEM_GENERIC, 5},     {TARGI_SEM_TANGENT, 5},      {TARGI_SEM_BINORMAL, 5},
      {TARGI_SEM_TESSFACTOR, 5}, {TARGI_SEM_POSITION, 0},  {TARGI_SEM_COLOR, 5},        {TARGI_SEM_FOG, 5},
      {TARGI_SEM_DEPTH, 5},    {TARGI_SEM_SAMPLE, 5},
   };
   for (uint32_t u = 0; u < 14; u++) {
      // 99 appears nowhere in the table, so an output left unwritten fails the check.
      uint32_t sem = 99, idx = 99;
      TARGISemantic_FromUsage(u, 5, &sem, &idx);
      EXPECT_EQ(sem, expected[u][0]) << u;
      EXPECT_EQ(idx, expected[u][1]) << u;
   }
   uint32_t sem, idx;
   // 14 is the first usage past the table, and it must stop the program instead of returning a
   // value.
   EXPECT_DEATH(TARGISemantic_FromUsage(14, 0, &sem, &idx), "NOT_REACHED lib/targi/targiSemantic");
}

}  // namespace
