// SM4/5 disassembler: exact text of small programs, partial programs from
// the parser's dump hook, and the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/dxbc/dxbcEmit.h"
#include "lib/dxbc/tests/dxbcTestUtil.h"
#include "lib/stateFFP/shaderDumpSM4.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "public/qelBuild.h"

namespace {

SM4Operand Reg(uint32_t type, uint32_t index)
{
   return DXBCEmit_Index0(index, DXBCEmit_Operand(type));
}

std::string Dump(const SM4Program &p)
{
   char *text = ShaderDumpSM4_Program(&p);
   std::string s(text);
   std::free(text);
   return s;
}

struct Program {
   std::vector<SM4Instruction> code;
   std::vector<SM4SignatureEntry> inputs;
   SM4Program p{};
   const SM4Program &Get(uint32_t type, uint32_t version)
   {
      p.type = type;
      p.version = version;
      p.instructions = code.empty() ? nullptr : code.data();
      p.numInstructions = static_cast<uint32_t>(code.size());
      p.inputSignature = inputs.empty() ? nullptr : inputs.data();
      p.numInputSignature = static_cast<uint32_t>(inputs.size());
      return p;
   }
};

struct TextCase {
   const char *name;
   uint32_t type;
   uint32_t version;
   std::function<void(Program *)> build;
   const char *text;
};

void PrintTo(const TextCase &c, std::ostream *os)
{
   *os << c.name;
}

uint32_t gIcbWords[20];
uint32_t gBodies[2] = {4, 7};

const TextCase kTextCases[] = {
   {"one mov in a vs_4_0 without signatures: two lines", SM4_PROGRAM_VERTEX, 40,
    [](Program *p) {
       p->code.push_back(DXBCEmit_Instr(54, DXBCEmit_Dst(DXBCEmit_WithMask(0xF, Reg(SM4_OPERAND_OUTPUT, 0))),
                                        DXBCEmit_Swizzle(0, 1, 2, 3, Reg(SM4_OPERAND_INPUT, 0))));
    },
    "vs_4_0\nmov o[0].xyzw, v[0].xyzw\n"},
   {"modifiers and two indices", SM4_PROGRAM_PIXEL, 50,
    [](Program *p) {
       SM4Operand cb = DXBCEmit_Index1(3, Reg(SM4_OPERAND_CONSTANT_BUFFER, 0));
       p->code.push_back(DXBCEmit_Instr(54, DXBCEmit_Dst(DXBCEmit_WithMask(0x3, Reg(SM4_OPERAND_OUTPUT, 2))),
                                        DXBCEmit_Neg(DXBCEmit_Abs(DXBCEmit_Swizzle(2, 2, 2, 0, cb)))));
    },
    "ps_5_0\nmov o[2].xy, -|cb[0][3].zzzx|\n"},
   {"relative index with an immediate part", SM4_PROGRAM_VERTEX, 41,
    [](Program *p) {
       SM4Operand cb = DXBCEmit_Index1Relative(4, Reg(SM4_OPERAND_CONSTANT_BUFFER, 0),
                                               DXBCEmit_Select(0, Reg(SM4_OPERAND_TEMP, 1)));
       SM4Instruction add = DXBCEmit_Instr(0, DXBCEmit_Dst(DXBCEmit_WithMask(0x1, Reg(SM4_OPERAND_TEMP, 0))),
                                           DXBCEmit_Select(1, cb), DXBCEmit_ImmFloat(0.5f));
       DXBCEmit_SetSaturate(&add, true);
       p->code.push_back(add);
    },
    "vs_4_1\nadd_sat r[0].x, cb[0][r[1].x + 4].y, 0.5\n"},
   {"immediate constant buffer of 20 words", SM4_PROGRAM_PIXEL, 40,
    [](Program *p) {
       for (uint32_t i = 0; i < 20; i++) {
          gIcbWords[i] = i;
       }
       SM4Instruction icb = DXBCEmit_Instr(53);
       icb.opData[0] = 3;
       icb.opData[4] = 20;
       icb.payload = gIcbWords;
       p->code.push_back(icb);
    },
    "ps_4_0\ncustomdata dcl_immediateConstantBuffer\n"
    "00000000,00000001,00000002,00000003,00000004,00000005,00000006,00000007,00000008,00000009,"
    "0000000a,0000000b,0000000c,0000000d,0000000e,0000000f,\n00000010,00000011,00000012,00000013,\n"},
   {"a null payload prints no words", SM4_PROGRAM_PIXEL, 50,
    [](Program *p) {
       SM4Instruction icb = DXBCEmit_Instr(53);
       icb.opData[0] = 3;
       icb.opData[4] = 8;
       p->code.push_back(icb);
       SM4Instruction table = DXBCEmit_Instr(145);
       table.opData[0] = 3;
       table.opData[1] = 2;
       p->code.push_back(table);
       table.payload = gBodies;
       p->code.push_back(table);
    },
    "ps_5_0\ncustomdata dcl_immediateConstantBuffer\ndcl_function_table ft3 = {}\n"
    "dcl_function_table ft3 = {fb4, fb7}\n"},
   {"system names above 22 and other out-of-table values", SM4_PROGRAM_VERTEX, 50,
    [](Program *p) {
       SM4Instruction siv = DXBCEmit_Instr(103, DXBCEmit_Dst(DXBCEmit_WithMask(0xF, Reg(SM4_OPERAND_OUTPUT, 0))));
       DXBCEmit_SetSystemValue(&siv, 23);
       p->code.push_back(siv);
       SM4Instruction res = DXBCEmit_Instr(88, Reg(SM4_OPERAND_RESOURCE, 1));
       res.opData[0] = 13;
       res.opData[2] = 10;
       res.opData[3] = 1;
       res.opData[4] = 5;
       res.opData[5] = 9;
       p->code.push_back(res);
       SM4Instruction ifz = DXBCEmit_Instr(31, DXBCEmit_Select(0, Reg(SM4_OPERAND_TEMP, 0)));
       ifz.opData[0] = 2;
       p->code.push_back(ifz);
       p->code.push_back(DXBCEmit_Instr(300));
       SM4Operand odd = Reg(60, 0);
       odd.modifier = 7;
       p->code.push_back(DXBCEmit_Instr(54, DXBCEmit_Dst(DXBCEmit_WithMask(1, Reg(SM4_OPERAND_TEMP, 0))), odd));
    },
    "vs_5_0\ndcl_output_siv o[0].xyzw, UNKNOWN_SYSTEM_NAME_23\n"
    "dcl_resource t[1], UNKNOWN_DIMENSION_13, {UNKNOWN_RETURN_TYPE_10, unorm, float, <unused>}\n"
    "if_UNKNOWN_TEST_2 r[0].x\nUNKNOWN_OPCODE_300\nmov r[0].x, (UNKNOWN_MODIFIER_7)UNKNOWN_OPERAND_60[0]\n"},
   {"at most four component letters and two indices", SM4_PROGRAM_VERTEX, 40,
    [](Program *p) {
       SM4Instruction x = DXBCEmit_Instr(105);
       x.opData[0] = 2;
       x.opData[1] = 16;
       x.opData[2] = 7;
       p->code.push_back(x);
       SM4Operand deep = DXBCEmit_Index1(1, Reg(SM4_OPERAND_CONSTANT_BUFFER, 0));
       deep.indexDimension = 3;
       p->code.push_back(DXBCEmit_Instr(54, DXBCEmit_Dst(DXBCEmit_WithMask(1, Reg(SM4_OPERAND_TEMP, 0))),
                                        DXBCEmit_Select(0, deep)));
    },
    "vs_4_0\ndcl_indexableTemp x[2][16].xyzw\nmov r[0].x, cb[UNKNOWN_OPERAND_INDEX_3].x\n"},
   {"signatures, declarations and 5.0 extended tokens", SM4_PROGRAM_COMPUTE, 50,
    [](Program *p) {
       p->inputs = {{0, 1, 0xF, 0, 0}, {0xFFFFFFFF, 30, 1, 3, 0}};
       SM4Instruction tg = DXBCEmit_Instr(155);
       tg.opData[0] = 8;
       tg.opData[1] = 4;
       tg.opData[2] = 1;
       p->code.push_back(tg);
       SM4Instruction uav = DXBCEmit_Instr(158, Reg(SM4_OPERAND_UAV, 0));
       uav.opData[0] = 0x101;
       uav.opData[1] = 16;
       p->code.push_back(uav);
       SM4Instruction sync = DXBCEmit_Instr(190);
       sync.opData[0] = 0x00010001;
       p->code.push_back(sync);
       SM4Instruction ld = DXBCEmit_Instr(45, DXBCEmit_Dst(DXBCEmit_WithMask(0xF, Reg(SM4_OPERAND_TEMP, 0))),
                                          DXBCEmit_ImmUint4(1, 2, 3, 4),
                                          DXBCEmit_Swizzle(0, 1, 2, 3, Reg(SM4_OPERAND_RESOURCE, 0)));
       DXBCEmit_SetTexelOffsets(&ld, -1, 0, 7);
       ld.hasResourceDim = 1;
       ld.resourceDim = 3;
       ld.hasReturnType = 1;
       ld.returnType[0] = ld.returnType[1] = ld.returnType[2] = ld.returnType[3] = 5;
       p->code.push_back(ld);
    },
    "input signatures:\n"
    "                             position: registerIndex=0, semanticName= 1, mask=0xf, "
    "componentType=0, minPrecision=0\n"
    "               UNKNOWN_SYSTEM_NAME_30: registerIndex=4294967295, semanticName=30, mask=0x1, "
    "componentType=3, minPrecision=0\n"
    "cs_5_0\ndcl_thread_group 8 4 1\ndcl_uav_structured u[0]_glc_opc, 16\nsync_uglobal_g\n"
    "ld_AOFFIMMI(-1, 0, 7) r[0].xyzw, {1, 2, 3, 4}, t[0].xyzw, texture2d, {float, float, float, float}\n"},
};

class DumpSM4Text : public ::testing::TestWithParam<TextCase> {};

TEST_P(DumpSM4Text, PrintsExactly)
{
   Program p;
   GetParam().build(&p);
   EXPECT_EQ(Dump(p.Get(GetParam().type, GetParam().version)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, DumpSM4Text, ::testing::ValuesIn(kTextCases));

// ---- the parser's dump hook ----------------------------------------------------

std::string gHookText;
uint32_t gHookCount;
const uint32_t *gHookPayload;

void CaptureHook(const SM4Program *program)
{
   gHookText = Dump(*program);
   const SM4Instruction &last = program->instructions[program->numInstructions - 1];
   gHookCount = last.opData[1];
   gHookPayload = last.payload;
}

TEST(DumpSM4Hook, PrintsThePartlyParsedProgramOfARejection)
{
   if (!QEL_BUILD_DEBUG) {
      GTEST_SKIP() << "the parser calls its dump hook in the debug build only";
   }
   ShaderParse_SetDumpHookSM4(CaptureHook);
   ShaderParse_SetShaderInterfacesSM4(true);
   // ps_5_0: dcl_function_body fb0, then a function table that names three
   // bodies but holds one word: rejected at the table.
   const std::vector<uint32_t> stream = {
      0x00000050, 8, 0x02000090, 0, 0x04000091, 5, 3, 0,
   };
   gHookText.clear();
   EXPECT_FALSE(ShaderParse_ValidateSM4(SM4_PROGRAM_PIXEL, stream.data(), stream.size() * 4, 3));
   EXPECT_EQ(gHookText, "ps_5_0\ndcl_function_body fb0\ndcl_function_table ft5 = {}\n");
   // The half-filled record names no words it does not hold.
   EXPECT_EQ(gHookCount, 0u);
   EXPECT_EQ(gHookPayload, nullptr);
   // A table rejected at an undeclared body keeps the words read so far.
   const std::vector<uint32_t> undeclared = {
      0x00000050, 10, 0x02000090, 0, 0x06000091, 5, 3, 0, 9, 0,
   };
   EXPECT_FALSE(ShaderParse_ValidateSM4(SM4_PROGRAM_PIXEL, undeclared.data(), undeclared.size() * 4, 3));
   EXPECT_EQ(gHookText, "ps_5_0\ndcl_function_body fb0\ndcl_function_table ft5 = {fb0, fb9, fb0}\n");
   EXPECT_EQ(gHookCount, 3u);
   ShaderParse_SetShaderInterfacesSM4(false);
   ShaderParse_SetDumpHookSM4(nullptr);
}

// ---- corpus ------------------------------------------------------------------

struct ManifestRow {
   std::string file, stage, version;
};

std::vector<ManifestRow> ReadManifest(const std::filesystem::path &dir)
{
   std::vector<ManifestRow> rows;
   std::ifstream in(dir / "manifest.tsv");
   std::string line;
   std::getline(in, line);
   while (std::getline(in, line)) {
      std::vector<std::string> cols;
      std::stringstream ss(line);
      std::string col;
      while (std::getline(ss, col, '\t')) {
         cols.push_back(col);
      }
      if (cols.size() >= 4 && cols[1] == "dxbc") {
         rows.push_back({cols[0], cols[2], cols[3]});
      }
   }
   return rows;
}

TEST(DumpSM4Corpus, AcceptedShadersPrintTheirVersionAndNoUnknownText)
{
   const std::filesystem::path dir = dxbctest::CorpusDir();
   if (!std::filesystem::exists(dir / "manifest.tsv")) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   uint32_t printed = 0;
   for (const ManifestRow &row : ReadManifest(dir)) {
      const auto shader = sm4test::ReadDxbc(dxbctest::ReadFile(dir / row.file));
      if (!shader) {
         continue;
      }
      const uint32_t type = sm4test::ProgramTypeOfField(shader->programTypeField);
      const std::vector<uint32_t> &s = shader->stream;
      if (!ShaderParse_ValidateSM4(type, s.data(), s.size() * 4, 3)) {
         continue;
      }
      SM4Program program;
      ASSERT_TRUE(ShaderParse_ParseSM4(s.data(), s.size() * 4, 3, &program));
      const std::string text = Dump(program);
      ShaderParse_FreeSM4(&program);
      std::string version = row.version;
      std::replace(version.begin(), version.end(), '.', '_');
      const std::string line = row.stage + "_" + version + "\n";
      EXPECT_TRUE(text.rfind(line, 0) == 0 || text.find("\n" + line) != std::string::npos)
         << row.file << " does not print " << line;
      // No accepted shader of the corpus holds an out-of-table value.
      EXPECT_EQ(text.find("UNKNOWN_"), std::string::npos) << row.file << "\n" << text;
      EXPECT_EQ(text.find("UNEXPECTED_"), std::string::npos) << row.file << "\n" << text;
      printed++;
   }
   EXPECT_GT(printed, 1000u);
}

}  // namespace
