// A small SM1-3 translator for the tests of the shared core: it reads a
// stream with the SM1-3 reader and drives the nesting stack, the flow rules,
// the loops and the helpers the way the shader translators do. Registers are
// simplified: r#, v#, t# and the other outputs become TEMPs of one block, p0
// another TEMP, oC0-oC3 the outputs GENERIC[0-3], c#, i# and b# the constant files
// (b# the defb immediate after a defb), c#[aL] a CONST indexed by aL, s# the
// samplers, whose stage records and shadow flags the options give.
//
// The fuzz target uses it too, with SHADERTRANS_DRIVER_NO_GTEST defined: then
// an opcode the driver does not know only fails the shader, and the program
// checks are left out.
#pragma once

#ifndef SHADERTRANS_DRIVER_NO_GTEST
#include <gtest/gtest.h>
#define SHADERTRANS_DRIVER_UNKNOWN(opcode) ADD_FAILURE() << "driver has no case for opcode " << (opcode)
#else
#define SHADERTRANS_DRIVER_UNKNOWN(opcode) (void)(opcode)
#endif

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/tests/sm3Asm.h"
#include "lib/targi/targiDump.h"
#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiText.h"

struct DriverOptions {
   StateFFPKeyTexStage stages[16];
   uint16_t shadowMask;  // bit s: sampler s compares, when it is 2D
   // Test set-up emitted before the first instruction (GPU tests fill r0
   // per pixel); gets the emitter and the TEMP of r0.
   void (*prologue)(TARGIEmitContext *emitter, int32_t r0);
};

struct DriverState {
   ShaderTransContext base;  // leads, as in every translator state
   int32_t regBase;
   int32_t predReg;
   bool vs10;
   bool hasConstB[16];
   TARGIOperand constB[16];
   uint32_t samplerDim[16];
   DriverOptions options;
};

// As in the translators, only a 2D sampler compares: a depth texture is
// always sampled as 2D.
inline bool Driver_Compares(const DriverState *s, uint32_t sampler)
{
   sampler &= 15;
   return ((s->options.shadowMask >> sampler) & 1) != 0 && s->samplerDim[sampler] == TARGI_DIM_2D;
}

inline TARGIOperand Driver_Src(DriverState *s, uint32_t token, uint32_t relToken = 0)
{
   TARGIEmitContext *e = s->base.emitter;
   uint32_t type = ShaderTrans_RegisterType(token);
   uint32_t num = ShaderTrans_RegisterNumber(token);
   TARGIOperand op;
   switch (type) {
   case SM3_REG_CONST:
      op = TARGIEmit_ConstRegister(e, num);
      if ((token >> 13) & 1 && ShaderTrans_RegisterType(relToken) == SM3_REG_LOOP) {
         TARGIOperand aL = ShaderTrans_ReadLoopRegister(&s->base.loops, e);
         op.rel0.relative = 1;
         op.rel0.file = TARGI_FILE_TEMP;
         op.rel0.comp = 0;
         op.rel0.indexCount = 1;
         op.addrIndex0 = aL.index0;
      }
      break;
   case SM3_REG_CONSTINT: op = TARGIEmit_ConstIntRegister(e, num); break;
   case SM3_REG_CONSTBOOL:
      op = num < 16 && s->hasConstB[num] ? s->constB[num] : TARGIEmit_ConstBoolRegister(e, num);
      break;
   case SM3_REG_LOOP: op = ShaderTrans_ReadLoopRegister(&s->base.loops, e); break;
   case SM3_REG_SAMPLER: op = TARGIEmit_SamplerEx(e, num, Driver_Compares(s, num)); break;
   case SM3_REG_PREDICATE: op = TARGIEmit_Temp(s->predReg); break;
   default: op = TARGIEmit_Temp(s->regBase + (int32_t)(num % 32)); break;
   }
   op = ShaderTrans_Swizzle(op, (token >> 16) & 0xFF);
   uint32_t mod = (token >> 24) & 0xF;
   op.negate = mod == 1 || mod == 12;
   op.absolute = mod == 11 || mod == 12;
   return op;
}

// A condition operand as the translators convert it: "not" (modifier 13)
// inverts the negate flag of a boolean constant and clears the non-zero-test
// flag of the predicate, which is set otherwise.
inline TARGIOperand Driver_Cond(DriverState *s, uint32_t token)
{
   TARGIOperand op = Driver_Src(s, token);
   bool isNot = ((token >> 24) & 0xF) == 13;
   if (ShaderTrans_RegisterType(token) == SM3_REG_PREDICATE) {
      op.condNonZero = !isNot;
   } else if (isNot) {
      op.negate ^= 1;
   }
   return op;
}

inline TARGIOperand Driver_Dst(DriverState *s, uint32_t token)
{
   uint32_t type = ShaderTrans_RegisterType(token);
   uint32_t num = ShaderTrans_RegisterNumber(token);
   TARGIOperand op = type == SM3_REG_COLOROUT
                        ? TARGIEmit_OutputBySemantic(s->base.emitter, TARGI_SEM_GENERIC, num & 3, TARGI_MASK_XYZW)
                     : type == SM3_REG_PREDICATE ? TARGIEmit_Temp(s->predReg)
                                                 : TARGIEmit_Temp(s->regBase + (int32_t)(num % 32));
   op.mask = (token >> 16) & 0xF;
   op.saturate = ((token >> 20) & 1) != 0;
   return op;
}

inline void Driver_Emit(TARGIEmitContext *e, uint32_t opcode, std::vector<TARGIOperand> dst,
                        std::vector<TARGIOperand> src)
{
   TARGIEmit_Instruction(e, opcode, (uint32_t)dst.size(), dst.data(), (uint32_t)src.size(), src.data(),
                         TARGIInstrExtras{});
}

// One instruction; false fails the shader.
inline bool Driver_Instruction(DriverState *s, const ShaderInstructionSM3 &inst)
{
   ShaderTransContext *ctx = &s->base;
   TARGIEmitContext *e = ctx->emitter;
   uint32_t opcode = inst.opcode & 0xFFFF;
   auto src = [&](int i) { return Driver_Src(s, inst.src[i].token, inst.src[i].rel); };
   auto dst = [&] { return Driver_Dst(s, inst.dst); };
   switch (opcode) {
   case SHADER_SM3_OP_DCL:
      if (ShaderTrans_RegisterType(inst.dstRel) == SM3_REG_SAMPLER && ShaderTrans_RegisterNumber(inst.dstRel) < 16) {
         s->samplerDim[ShaderTrans_RegisterNumber(inst.dstRel)] = ShaderTrans_SamplerTypeToDimension((inst.dst >> 27) & 0xF);
      }
      return true;
   case 66:
   case 93:
   case 95: {
      uint32_t sampler = ShaderTrans_RegisterNumber(inst.src[1].token);
      if (ShaderTrans_RegisterType(inst.src[1].token) != SM3_REG_SAMPLER || sampler > 15 ||
          s->samplerDim[sampler] == TARGI_DIM_UNKNOWN) {
         return false;  // as the translators refuse an undeclared sampler
      }
      TARGIOperand srcs[4] = {src(0), src(1), opcode == 93 ? src(2) : TARGIOperand{}, opcode == 93 ? src(3) : TARGIOperand{}};
      ShaderTrans_TEX(e, opcode, (inst.opcode >> 16) & 7, s->samplerDim[sampler], Driver_Compares(s, sampler),
                      &s->options.stages[sampler], dst(), srcs);
      return true;
   }
   case SHADER_SM3_OP_NOP:
   case SHADER_SM3_OP_COMMENT:
   case SHADER_SM3_OP_DEF:
   case SHADER_SM3_OP_DEFI: return true;
   case SHADER_SM3_OP_DEFB: {
      uint32_t num = ShaderTrans_RegisterNumber(inst.dst);
      if (num < 16) {
         s->constB[num] = TARGIEmit_ImmBool(e, inst.dstRel != 0);
         s->hasConstB[num] = true;
      }
      return true;
   }
   case 1: Driver_Emit(e, TARGI_OP_MOV, {dst()}, {src(0)}); return true;
   case 2: Driver_Emit(e, TARGI_OP_ADD, {dst()}, {src(0), src(1)}); return true;
   case 5: Driver_Emit(e, TARGI_OP_MUL, {dst()}, {src(0), src(1)}); return true;
   case 6: ShaderTrans_RCP(e, s->vs10, dst(), src(0)); return true;
   case 7: ShaderTrans_RSQ(e, s->vs10, dst(), src(0)); return true;
   case 15: ShaderTrans_LOG(e, s->vs10, dst(), src(0)); return true;
   case 17: ShaderTrans_DST(e, dst(), src(0), src(1)); return true;
   case 20:
   case 21:
   case 22:
   case 23:
   case 24: {
      static constexpr uint32_t kShape[5][2] = {{4, 4}, {4, 3}, {3, 4}, {3, 3}, {3, 2}};
      const uint32_t *shape = kShape[opcode - 20];
      uint32_t rowToken = inst.src[1].token;
      TARGIOperand rows[4];
      for (uint32_t i = 0; i < shape[1]; i++) {
         rows[i] = Driver_Src(s, (rowToken & ~0x7FFu) | ((rowToken + i) & 0x7FF));
      }
      ShaderTrans_MATRIX(e, shape[0], shape[1], rows, dst(), src(0));
      return true;
   }
   case 33: {
      TARGIOperand two[2] = {src(0), src(1)};
      ShaderTrans_CRS(e, two, dst());
      return true;
   }
   case 36: ShaderTrans_NRM(e, dst(), src(0)); return true;
   case 37: ShaderTrans_SINCOS(e, dst(), src(0)); return true;
   case 65:
      if (ShaderTrans_RegisterType(inst.dst) == SM3_REG_SAMPLER) {
         return false;  // as the translators: a sampler holds no value to test
      }
      ShaderTrans_TEXKILL(e, (inst.dst >> 16) & 0xF, Driver_Src(s, (inst.dst & ~0x00FF0000u) | SM3_SWZ_XYZW << 16)); return true;
   case 88: ShaderTrans_CMP(e, dst(), src(0), src(1), src(2)); return true;
   case 94: {
      TARGIOperand two[2] = {src(0), src(1)};
      ShaderTrans_SETP(e, inst.opcode, two, dst());
      return true;
   }
   case SHADER_SM3_OP_IF:
      if (!ShaderTrans_OpenConditional(&ctx->cond, opcode)) {
         return false;
      }
      ShaderTrans_IF(e, inst.src[0].token, Driver_Cond(s, inst.src[0].token));
      return true;
   case SHADER_SM3_OP_IFC: {
      if (!ShaderTrans_OpenConditional(&ctx->cond, opcode)) {
         return false;
      }
      TARGIOperand two[2] = {src(0), src(1)};
      ShaderTrans_IFC(e, inst.opcode, two);
      return true;
   }
   case SHADER_SM3_OP_ELSE: Driver_Emit(e, TARGI_OP_ELSE, {}, {}); return true;
   case SHADER_SM3_OP_ENDIF:
      if (!ShaderTrans_CloseConditional(&ctx->cond, opcode)) {
         return false;
      }
      Driver_Emit(e, TARGI_OP_ENDIF, {}, {});
      return true;
   case SHADER_SM3_OP_LOOP:
      if (!ShaderTrans_OpenConditional(&ctx->cond, opcode)) {
         return false;
      }
      return ShaderTrans_BeginLoop(&ctx->loops, e, ShaderTrans_RegisterType(inst.src[0].token),
                                   ShaderTrans_RegisterNumber(inst.src[0].token), 1, src(1));
   case SHADER_SM3_OP_REP:
      if (!ShaderTrans_OpenConditional(&ctx->cond, opcode)) {
         return false;
      }
      return ShaderTrans_BeginLoop(&ctx->loops, e, 0, 0, 0, src(0));
   case SHADER_SM3_OP_ENDLOOP:
   case SHADER_SM3_OP_ENDREP:
      if (!ShaderTrans_CloseConditional(&ctx->cond, opcode)) {
         return false;
      }
      return ShaderTrans_EndLoop(&ctx->loops, e, opcode == SHADER_SM3_OP_ENDLOOP ? 1 : 0);
   case SHADER_SM3_OP_BREAK: Driver_Emit(e, TARGI_OP_BRK, {}, {}); return true;
   case SHADER_SM3_OP_BREAKC: {
      TARGIOperand two[2] = {src(0), src(1)};
      ShaderTrans_BREAKC(e, inst.opcode, two);
      return true;
   }
   case SHADER_SM3_OP_BREAKP: ShaderTrans_BREAKP(e, Driver_Cond(s, inst.src[0].token)); return true;
   case SHADER_SM3_OP_CALL: return ShaderTrans_CALL(ctx, inst.src[0].token);
   case SHADER_SM3_OP_CALLNZ: return ShaderTrans_CALLNZ(ctx, inst.src[0].token, inst.src[1].token, Driver_Cond(s, inst.src[1].token));
   case SHADER_SM3_OP_LABEL: return ShaderTrans_LABEL(ctx, inst);
   case SHADER_SM3_OP_RET:
      if (ctx->inSubroutine) {
         Driver_Emit(e, TARGI_OP_ENDSUB, {}, {});
         ctx->inSubroutine = 0;
      } else {
         Driver_Emit(e, TARGI_OP_RET, {}, {});
      }
      return true;
   default: SHADERTRANS_DRIVER_UNKNOWN(opcode); return false;
   }
}

// As the translators: a sampler is a source only as the sampler of a texture
// read, and a sampler read once with comparison and once without (its
// declared dimension changed between them) refuses the shader.
inline bool Driver_SamplerSources(DriverState *s, const ShaderInstructionSM3 &inst, const ShaderOpcodeInfoSM3 &info)
{
   const uint32_t n = ShaderOpcodeInfoSM3_SrcCount(info);
   for (uint32_t i = 0; i < n && i < 4; i++) {
      const uint32_t token = inst.src[i].token;
      if (ShaderTrans_RegisterType(token) != SM3_REG_SAMPLER) {
         continue;
      }
      const uint32_t num = ShaderTrans_RegisterNumber(token);
      if (!ShaderTrans_SamplerSourceAllowed(inst.opcode, i) ||
          TARGIEmit_SamplerDeclaredOtherwise(s->base.emitter, num, Driver_Compares(s, num))) {
         return false;
      }
   }
   return true;
}

// The result of one translation: ok, and the finished program when ok.
struct DriverResult {
   bool ok = false;
   std::vector<uint32_t> words;
   std::string text;  // the plain printer's text
};

inline DriverResult Driver_Translate(const std::vector<uint32_t> &tokens, const DriverOptions *options = nullptr)
{
   uint32_t shaderType = !tokens.empty() && (tokens[0] >> 16) == 0xFFFE ? TARGI_SHADER_VERT : TARGI_SHADER_FRAG;
   DriverResult res;
   DriverState s{};
   if (options != nullptr) {
      s.options = *options;
   }
   s.base.emitter = TARGIEmit_Create(shaderType);
   s.regBase = TARGIEmit_AllocTemps(s.base.emitter, 32);
   s.predReg = TARGIEmit_AllocTemps(s.base.emitter, 1);
   s.vs10 = !tokens.empty() && tokens[0] == 0xFFFE0100u;
   if (s.options.prologue != nullptr) {
      s.options.prologue(s.base.emitter, s.regBase);
   }
   ShaderReaderSM3 r;
   bool ok = ShaderParse_InitSM3(tokens.data(), tokens.size() * 4, shaderType == TARGI_SHADER_FRAG, &r);
   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   while (ok && ShaderParse_NextInstructionSM3(&r, &inst, &info)) {
      ok = ShaderTrans_CheckLimits(&s.base) && ShaderTrans_CheckFlow(&s.base, inst.opcode & 0xFFFF) &&
           Driver_SamplerSources(&s, inst, info) && Driver_Instruction(&s, inst);
      ShaderTrans_ResetScratchTemps(&s.base);
   }
   ok = ok && !(r.flags & SHADER_READER_SM3_ERROR) && ShaderTrans_CheckFlow(&s.base, SHADER_SM3_OP_END);
   if (ok) {
      Driver_Emit(s.base.emitter, TARGI_OP_END, {}, {});
      ok = ShaderTrans_AllLabelRefsResolved(s.base.emitter) && ShaderTrans_AllConditionalsClosed(&s.base.cond);
   }
   if (ok) {
      TARGIEmitOutput out{};
      TARGIOutputSignature sig{};
      TARGIEmit_Finish(s.base.emitter, &out, &sig);
      res.words.assign(out.program, out.program + TARGIFormat_ProgramLength(out.program));
      char *text = TARGIDump_ToStringPlain(out.program);
      res.text = text != nullptr ? text : "";
      std::free(text);
      TARGIEmit_FreeProgram(out.program);
      StateRef_FreeDefConstants(&out.constRefs);
   }
   TARGIEmit_Destroy(s.base.emitter);
   res.ok = ok;
   return res;
}

#ifndef SHADERTRANS_DRIVER_NO_GTEST
// Every program the core makes reads back, and prints and parses to the same words.
inline void Driver_CheckProgram(const DriverResult &res, const std::string &name)
{
   ASSERT_TRUE(TARGIParse_Validate(res.words.data(), (uint32_t)res.words.size())) << name;
   TARGIProgram *again = TARGIText_Parse(res.text.c_str());
   ASSERT_NE(again, nullptr) << name << "\n" << res.text;
   std::vector<uint32_t> words(again, again + TARGIFormat_ProgramLength(again));
   TARGIEmit_FreeProgram(again);
   EXPECT_EQ(words.size(), res.words.size()) << name << "\n" << res.text;
   // The text form has no syntax for comparison samplers: a declaration
   // printed with ", COMPARISON" parses back without the flag (bit 24).
   bool comparison = res.text.find("DCL SAMP") != std::string::npos && res.text.find(", COMPARISON") != std::string::npos;
   for (size_t i = 0; i < words.size() && i < res.words.size(); i++) {
      if (comparison && (words[i] ^ res.words[i]) == 1u << 24) {
         continue;
      }
      if (words[i] != res.words[i]) {
         ADD_FAILURE() << name << ": word " << i << " is 0x" << std::hex << res.words[i] << ", printed and parsed 0x"
                       << words[i] << std::dec << "\n" << res.text;
         break;
      }
   }
}

// The instruction lines of a printed program, declarations left out.
inline std::vector<std::string> Driver_Instructions(const std::string &text)
{
   std::vector<std::string> lines;
   size_t at = 0;
   while (at < text.size()) {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      size_t first = line.find_first_not_of(' ');
      if (first == std::string::npos) {
         continue;
      }
      line = line.substr(first);
      size_t colon = line.find(": ");
      if (colon != std::string::npos && line.find_first_not_of("0123456789") == colon) {
         line = line.substr(line.find_first_not_of(' ', colon + 1));
      } else {
         continue;  // declarations, immediates, the header
      }
      if (line.rfind("DCL", 0) == 0 || line.rfind("IMM", 0) == 0 || line.rfind("PROPERTY", 0) == 0 ||
          line.rfind("PS", 0) == 0 || line.rfind("VS", 0) == 0) {
         continue;
      }
      lines.push_back(line);
   }
   return lines;
}
#endif
