// The SM4/5 translator's own refusals: operand forms, a label defined twice,
// a source swizzle mode and an unknown extended opcode that the parser's
// checks keep away from it are still refused by the translator (the shader
// gets no program), never a stop. The instructions are built by hand, as a
// parser that let them through would hand them over. Also: idiv's extended
// form with immediate sources, and a sampler declared in both modes, through
// the whole path from the token stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/stateFFP/shaderTransSM4Int.h"
#include "lib/stateFFP/tests/sm4TransTestUtil.h"

using namespace sm4enc;

namespace {

class SM4TransRefusal : public ::testing::Test {
protected:
   void SetUp() override
   {
      QELMemMgr_Init();
      emit_ = sm4test::EmitPoolBlocks();
   }
   void TearDown() override { EXPECT_EQ(sm4test::EmitPoolBlocks(), emit_) << "Shim3DEmit blocks outstanding"; }

private:
   uint64_t emit_ = 0;
};

SM4Operand Operand(uint32_t type, uint32_t components, uint32_t dims, uint32_t selection = SM4_SELECT_MASK)
{
   SM4Operand o{};
   o.type = type;
   o.numComponents = components;
   o.indexDimension = dims;
   o.selectionMode = selection;
   o.swizzle[0] = selection == SM4_SELECT_MASK ? 0xF : 0;
   if (selection == SM4_SELECT_SWIZZLE) {
      for (uint32_t k = 0; k < 4; k++) {
         o.swizzle[k] = k;
      }
   }
   return o;
}

SM4Instruction Instruction(uint32_t opcode, std::vector<SM4Operand> dst, std::vector<SM4Operand> src,
                           uint32_t sub = 0)
{
   SM4Instruction inst{};
   inst.opcode = opcode;
   inst.numDst = (uint32_t)dst.size();
   inst.numSrc = (uint32_t)src.size();
   inst.opData[0] = sub;
   for (size_t i = 0; i < dst.size(); i++) {
      inst.dst[i] = dst[i];
   }
   for (size_t i = 0; i < src.size(); i++) {
      inst.src[i] = src[i];
   }
   return inst;
}

struct RefusalCase {
   const char *name;
   uint32_t shaderType;
   bool declaration;  // through the declaration pass, else the instruction pass
   SM4Instruction inst;
};

std::vector<RefusalCase> Cases()
{
   const SM4Operand r0 = Operand(SM4_OPERAND_TEMP, SM4_COMPONENTS_FOUR, 1);
   const SM4Operand r1 = Operand(SM4_OPERAND_TEMP, SM4_COMPONENTS_FOUR, 1, SM4_SELECT_SWIZZLE);
   return {
      {"dcl_input of a component-less register that is no system value", TARGI_SHADER_COMP, true,
       Instruction(95, {Operand(SM4_OPERAND_INPUT_DOMAIN_POINT, SM4_COMPONENTS_NONE, 0)}, {})},
      {"dcl_input of a one-component register other than the coverage mask", TARGI_SHADER_COMP, true,
       Instruction(95, {Operand(SM4_OPERAND_INPUT_THREAD_ID, SM4_COMPONENTS_ONE, 0)}, {})},
      {"dcl_input of an unindexed four-component temporary", TARGI_SHADER_COMP, true,
       Instruction(95, {Operand(SM4_OPERAND_TEMP, SM4_COMPONENTS_FOUR, 0)}, {})},
      {"dcl_input of a two-index output", TARGI_SHADER_GEOM, true,
       Instruction(95, {Operand(SM4_OPERAND_OUTPUT, SM4_COMPONENTS_FOUR, 2)}, {})},
      {"dcl_input of a one-index output", TARGI_SHADER_VERT, true,
       Instruction(95, {Operand(SM4_OPERAND_OUTPUT, SM4_COMPONENTS_FOUR, 1)}, {})},
      {"an unindexed destination with four components", TARGI_SHADER_VERT, false,
       Instruction(54, {Operand(SM4_OPERAND_TEMP, SM4_COMPONENTS_FOUR, 0)}, {r1})},
      {"an unindexed source of the temporary file", TARGI_SHADER_VERT, false,
       Instruction(54, {r0}, {Operand(SM4_OPERAND_TEMP, SM4_COMPONENTS_FOUR, 0, SM4_SELECT_SWIZZLE)})},
      {"a four-component source in mask mode", TARGI_SHADER_VERT, false,
       Instruction(54, {r0}, {Operand(SM4_OPERAND_TEMP, SM4_COMPONENTS_FOUR, 1, SM4_SELECT_MASK)})},
      {"a four-component source in the undefined selection mode", TARGI_SHADER_VERT, false,
       Instruction(54, {r0}, {Operand(SM4_OPERAND_TEMP, SM4_COMPONENTS_FOUR, 1, 3)})},
      {"an extended opcode past drsq", TARGI_SHADER_VERT, false, Instruction(107, {r0}, {r1}, 3)},
   };
}

TEST_F(SM4TransRefusal, FormsThatReachTheTranslatorAreRefused)
{
   for (const RefusalCase &c : Cases()) {
      ShaderTransSM4State st{};
      st.emitter = TARGIEmit_Create(c.shaderType);
      st.shaderType = c.shaderType;
      st.tempBase = (uint32_t)TARGIEmit_AllocTemps(st.emitter, 4);
      if (c.declaration) {
         ShaderTransSM4_Declaration(&st, c.inst);
      } else {
         EXPECT_TRUE(ShaderTransSM4_TranslateOne(&st, c.inst)) << c.name;
      }
      EXPECT_TRUE(st.failed) << c.name;
      TARGIEmit_Destroy(st.emitter);
   }
}

// A stream that defines one label twice: the translator's label table holds
// the id once, the second definition refuses the shader.
TEST_F(SM4TransRefusal, ALabelDefinedTwiceIsRefused)
{
   ShaderTransSM4State st{};
   st.emitter = TARGIEmit_Create(TARGI_SHADER_VERT);
   st.shaderType = TARGI_SHADER_VERT;
   SM4LabelSlot slot{7, 0, false};
   st.labels = &slot;
   st.numLabelSlots = 1;
   SM4Operand label{};
   label.type = SM4_OPERAND_LABEL;
   label.indexDimension = 1;
   label.index[0].value = 7;
   const SM4Instruction define = Instruction(44, {}, {label});
   EXPECT_TRUE(ShaderTransSM4_TranslateOne(&st, define));
   EXPECT_FALSE(st.failed) << "the first definition";
   EXPECT_TRUE(slot.defined);
   EXPECT_TRUE(ShaderTransSM4_TranslateOne(&st, define));
   EXPECT_TRUE(st.failed) << "the second definition";
   // An id the table never collected.
   ShaderTransSM4State other{};
   other.emitter = TARGIEmit_Create(TARGI_SHADER_VERT);
   other.labels = &slot;
   other.numLabelSlots = 1;
   label.index[0].value = 8;
   EXPECT_TRUE(ShaderTransSM4_TranslateOne(&other, Instruction(44, {}, {label})));
   EXPECT_TRUE(other.failed);
   TARGIEmit_Destroy(other.emitter);
   TARGIEmit_Destroy(st.emitter);
}

// The same through the parser: a stream with one label twice never gets a
// program.
TEST_F(SM4TransRefusal, AStreamDefiningALabelTwiceGetsNoProgram)
{
   Words w{0x00010040, 0};
   Append(w, I(kCall, {Bare(SM4_OPERAND_LABEL, 0)}));
   Append(w, Ret());
   for (int twice = 0; twice < 2; twice++) {
      Append(w, I(kLabel, {Bare(SM4_OPERAND_LABEL, 0)}));
      Append(w, Ret());
   }
   w[1] = static_cast<uint32_t>(w.size());
   const sm4test::Translation t = sm4test::TranslateStream(w, sm4test::Caps(true));
   EXPECT_FALSE(t.translated) << t.text;
}

// idiv (the extended opcode's first form) with immediate sources divides
// the integers the stream holds.
TEST_F(SM4TransRefusal, IdivWithImmediateSourcesReadsIntegerImmediates)
{
   const Words w = Program(kVertex, 0x50,
                           {IW(104, {2}),
                            I(107, {Dst(SM4_OPERAND_TEMP, 0, "x"), Dst0(SM4_OPERAND_NULL, 0), Imm(17), Imm(5)}, 0),
                            I(107, {Dst(SM4_OPERAND_TEMP, 1, "xy"), Dst0(SM4_OPERAND_NULL, 0),
                                    Imm4((uint32_t)-9, 4, 0, 0), Src(SM4_OPERAND_TEMP, 0, "xxxx")},
                              0),
                            Ret()});
   const sm4test::Translation t = sm4test::TranslateStream(w, sm4test::Caps(true));
   ASSERT_TRUE(t.translated);
   // The emitter packs the two scalars into one vector.
   EXPECT_TRUE(t.Has("IMM INT32 {17, 5, 0, 0}")) << t.text;
   EXPECT_TRUE(t.Has("IMM INT32 {-9, 4, 0, 0}")) << t.text;
   EXPECT_TRUE(t.Has("IDIV TEMP[0].x, IMM[0].xxxx, IMM[0].yyyy")) << t.text;
   EXPECT_TRUE(t.Has("IDIV TEMP[1].xy, IMM[1].xyzz, TEMP[0].xxxx")) << t.text;
   EXPECT_FALSE(t.Has("NULL")) << t.text;
}

// One sampler declared in default mode and again in comparison mode: a
// program cannot declare both. The parser refuses a register declared twice;
// the translator refuses the second declaration of the other mode too. One
// declaration in either mode is kept.
TEST_F(SM4TransRefusal, ASamplerDeclaredInBothModesIsRefused)
{
   for (uint32_t first = 0; first < 2; first++) {
      const Words both = Program(kPixel, 0x40,
                                 {I(kDclSampler, {Bare(SM4_OPERAND_SAMPLER, 2)}, first),
                                  I(kDclSampler, {Bare(SM4_OPERAND_SAMPLER, 2)}, 1 - first), Ret()});
      EXPECT_FALSE(sm4test::TranslateStream(both, sm4test::Caps(true)).translated) << first;
      const Words once = Program(kPixel, 0x40, {I(kDclSampler, {Bare(SM4_OPERAND_SAMPLER, 2)}, first), Ret()});
      const sm4test::Translation t = sm4test::TranslateStream(once, sm4test::Caps(true));
      ASSERT_TRUE(t.translated) << first;
      EXPECT_EQ(t.Has("COMPARISON"), first == 1) << t.text;

      ShaderTransSM4State st{};
      st.emitter = TARGIEmit_Create(TARGI_SHADER_FRAG);
      st.shaderType = TARGI_SHADER_FRAG;
      SM4Instruction dcl = Instruction(kDclSampler, {}, {Operand(SM4_OPERAND_SAMPLER, SM4_COMPONENTS_NONE, 1)}, first);
      dcl.src[0].index[0].value = 2;
      ShaderTransSM4_Declaration(&st, dcl);
      EXPECT_FALSE(st.failed) << first;
      ShaderTransSM4_Declaration(&st, dcl);
      EXPECT_FALSE(st.failed) << "the same mode again";
      dcl.opData[0] = 1 - first;
      ShaderTransSM4_Declaration(&st, dcl);
      EXPECT_TRUE(st.failed) << "the other mode";
      TARGIEmit_Destroy(st.emitter);
   }
}

}  // namespace
