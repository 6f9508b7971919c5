// Vertex-shader translator frame: the pre-scan, the fixed outputs and their
// initialisation, the instruction loop, the epilogue (outputs written
// through the indexable array, point size, user clip planes), the source
// operands and the report of the input declarations.
#include <cstring>
#include <memory>

#include "lib/state3d/shaderDump.h"
#include "lib/stateFFP/shaderTransVSInt.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTrans.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/targi/targiOpcodes.h"
#include "platform/qelbase/log.h"
#include "public/qelConfig.h"

namespace shadertransvs {

// A nonzero result has two effects that must agree: ShaderTrans_TranslateVS moves the position
// into a TEMP before the instruction loop, and the epilogue copies it to realPosition, which is
// set only in that case.
uint32_t ClipPlaneMask(const ShaderTransVSState *s)
{
   return (uint32_t(s->key->vs.vsOptions) >> STATEFFPKEY_VSO_CLIPPLANES_SHIFT) & 0x3F;
}

bool IsVS30(const ShaderTransVSState *s)
{
   // Reads the version from s->reader, so it holds only after ShaderParse_InitSM3 has filled that
   // reader.
   return s->reader.version >= SHADERTRANS_VS30;
}

TARGIOperand NewTemp(TARGIEmitContext *emitter)
{
   return TARGIEmit_Temp(TARGIEmit_AllocTemps(emitter, 1));
}

TARGIOperand TempOnFirstUse(TARGIEmitContext *emitter, TARGIOperand *slot)
{
   // A NULL file marks a slot without a register yet. The operand is returned by value, so callers
   // can change the swizzle or modifiers of their copy while the slot keeps the plain register.
   if (slot->file == TARGI_FILE_NULL) {
      *slot = NewTemp(emitter);
   }
   return *slot;
}

void Emit(TARGIEmitContext *e, uint32_t opcode, uint32_t numDst, const TARGIOperand *dst,
          uint32_t numSrc, const TARGIOperand *src)
{
   TARGIEmit_Instruction(e, opcode, numDst, dst, numSrc, src, TARGIInstrExtras{});
}

TARGIOperand ImmFloat4(TARGIEmitContext *e, float x, float y, float z, float w)
{
   const float v[4] = {x, y, z, w};
   return TARGIEmit_ImmFloat(e, v, 4);
}

} // namespace shadertransvs

using namespace shadertransvs;

namespace {

constexpr uint32_t kRelativeBit = 1u << 13;

bool HasX(uint32_t token)
{
   // The write mask sits in bits 16 to 19. A mask of 0x2 (y only) gives false, 0x3 gives true.
   uint32_t mask = (token >> 16) & 0xF;
   return mask == 0 || (mask & TARGI_MASK_X) != 0; // a zero mask writes x
}

// With linkage each output goes to a fixed register, so both shader stages can agree by number:
// position 0, colours 1 and 2, texture coordinates 3 to 10, fog 11, point size 12. Without linkage
// `reg` is ignored and the semantic alone identifies the output.
TARGIOperand Output(ShaderTransVSState *s, uint32_t semantic, uint32_t index, uint32_t reg)
{
   TARGIEmitContext *e = s->base.emitter;
   return s->linkage ? TARGIEmit_OutputAtRegister(e, semantic, index, reg, TARGI_MASK_XYZW)
                     : TARGIEmit_OutputBySemantic(e, semantic, index, TARGI_MASK_XYZW);
}

// Declares the fixed outputs the shader writes and notes which register
// files are addressed relatively.
bool PrescanShader(ShaderTransVSState *s, uint32_t tokenCount, const uint32_t *tokens)
{
   // The scan walks the tokens with its own reader, so s->reader still stands at the first
   // instruction when the translation loop starts.
   ShaderReaderSM3 reader;
   if (!ShaderParse_InitSM3(tokens, (size_t)tokenCount * 4, false, &reader)) {
      return SHADERTRANS_FAIL();
   }
   const bool vs30 = IsVS30(s);
   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   while (ShaderParse_NextInstructionSM3(&reader, &inst, &info)) {
      // For a dcl the register token is taken from dstRel, not from dst.
      if ((inst.opcode & 0xFFFF) == SHADER_SM3_OP_DCL &&
          ShaderTrans_RegisterType(inst.dstRel) == VSREG_INPUT) {
         s->inputsDeclared = 1;
      }
      const uint32_t sources = ShaderOpcodeInfoSM3_SrcCount(info);
      // Both flags hold for the whole shader and are never cleared, so the search through the
      // sources ends once both are set.
      for (uint32_t i = 0; i < sources && i < 4 && !(s->constsRelative && s->inputsRelative); i++) {
         const uint32_t token = inst.src[i].token;
         if (token & kRelativeBit) {
            const uint32_t type = ShaderTrans_RegisterType(token);
            if (type == VSREG_INPUT) {
               s->inputsRelative = 1;
            } else if (type == VSREG_CONST) {
               // ConvertSrcBaseReg chooses how to reach every constant by this flag, so it has to
               // be final before the first instruction is translated; a relative read near the end
               // also changes how earlier reads are emitted.
               s->constsRelative = 1;
            }
         }
      }
      if (ShaderOpcodeInfoSM3_DstCount(info) == 0) {
         continue;
      }
      const uint32_t type = ShaderTrans_RegisterType(inst.dst);
      const uint32_t n = ShaderTrans_RegisterNumber(inst.dst);
      switch (type) {
      case VSREG_OUTPUT:
         // In vs_3_0 this file only has its relative writes noted here; the operands in s->outputs
         // are not created by the scan.
         if (vs30) {
            if (inst.dst & kRelativeBit) {
               s->outputsRelative = 1;
            }
            break;
         }
         if (n >= SHADERTRANS_VS_TEXCOORDS) {
            return SHADERTRANS_FAIL();
         }
         if (s->texcoords[n].file == TARGI_FILE_NULL) {
            // oT0 lands in register 3 and oT7 in register 10, between the two colours and the fog.
            // The NULL test above keeps a register written several times from being declared
            // again.
            s->texcoords[n] = Output(s, TARGI_SEM_GENERIC, n, n + 3);
         }
         break;
      case VSREG_RASTOUT:
         // Number 1 is the fog and 2 the point size. Number 0, the position, needs nothing here
         // because ShaderTrans_TranslateVS sets it up before the scan.
         if (n == 1 && s->fog.file == TARGI_FILE_NULL) {
            s->fog = Output(s, TARGI_SEM_FOG, 0, 11);
         } else if (n == 2) {
            if (!HasX(inst.dst)) {
               return SHADERTRANS_FAIL();
            }
            if (s->pointSize.file == TARGI_FILE_NULL) {
               // The point size is collected in a TEMP because the epilogue must still read it
               // back and clamp it before the real output is written.
               s->pointSize = ShaderTrans_WithMask(NewTemp(s->base.emitter), TARGI_MASK_X);
            }
         }
         break;
      case VSREG_ATTROUT:
      case VSREG_COLOROUT:
         if (n >= SHADERTRANS_VS_COLORS) {
            return SHADERTRANS_FAIL();
         }
         if (s->colors[n].file == TARGI_FILE_NULL) {
            s->colors[n] = Output(s, TARGI_SEM_COLOR, n, n + 1);
            // The flag stays on the stored operand, so each write made through it clamps to 0..1,
            // the initial value included.
            s->colors[n].saturate = 1;
         }
         break;
      default:
         break;
      }
   }
   // Reader errors are not examined here: ShaderTrans_TranslateVS tests the error flag of
   // s->reader after its own pass over the same tokens.
   return true;
}

// The register of the scanned vs_3_0 output slot (usage, 0), or -1.
int32_t ScannedSlot(const ShaderTransVSState *s, uint32_t usage)
{
   // The index into outputSemantics is the output register number. The table is meaningful only
   // after ShaderTrans_ScanVSSemantics has filled it. On -1 the position falls back to an
   // undeclared slot, while the point size fails the translation.
   for (uint32_t i = 0; i < SHADERTRANS_VS_OUTPUTS; i++) {
      if (s->outputSemantics[i].usage == usage && s->outputSemantics[i].usageIndex == 0) {
         return int32_t(i);
      }
   }
   return -1;
}

// The scan's table has more entries than vs_3_0 declares outputs (twelve,
// plus the point size), so one is always free.
int32_t FirstUndeclaredSlot(const ShaderTransVSState *s)
{
   for (uint32_t i = 0; i < SHADERTRANS_VS_OUTPUTS; i++) {
      if (s->outputSemantics[i].usage == SHADERTRANS_USAGE_UNUSED) {
         return int32_t(i);
      }
   }
   // The assertion keeps the fallback index, 12 + 1 = 13, inside the table, should the loop find
   // no unused entry.
   static_assert(SHADERTRANS_VS_OUTPUTS > SHADERTRANS_VS30_OUTPUTS + 1);
   return int32_t(SHADERTRANS_VS30_OUTPUTS + 1);
}

// Must run after the scan has created the operands and before the first translated instruction, or
// it would overwrite shader results. Components the shader leaves alone then have a defined value:
// a shader that writes only oT0.xy ends with z = 0 and w = 1.
void InitialiseOutputs(ShaderTransVSState *s)
{
   TARGIEmitContext *e = s->base.emitter;
   const TARGIOperand init = ImmFloat4(e, 0.0f, 0.0f, 0.0f, 1.0f);
   for (const TARGIOperand &o : s->texcoords) {
      if (o.file != TARGI_FILE_NULL) {
         Emit(e, TARGI_OP_MOV, 1, &o, 1, &init);
      }
   }
   for (const TARGIOperand &o : s->colors) {
      if (o.file != TARGI_FILE_NULL) {
         Emit(e, TARGI_OP_MOV, 1, &o, 1, &init);
      }
   }
   if (s->fog.file != TARGI_FILE_NULL) {
      Emit(e, TARGI_OP_MOV, 1, &s->fog, 1, &init);
   }
}

#if QEL_BUILD_DEBUG
void DumpInput(uint32_t tokenCount, const uint32_t *tokens)
{
   if (QELConfig.qel_shim_dumpShaders) {
      Log("--- input ---\n");
      ShaderDumpSM3_Log(tokens, tokenCount);
   }
}
#endif

} // namespace

// ---------------------------------------------------------------- source operands

namespace shadertransvs {

// Works in two steps: the switch finds or creates the plain register, then the swizzle and source
// modifier of the token are applied to the copy in `op`, so the cached entries stay unmodified.
// The relative bit is ignored here; TranslateSrcReg adds the index afterwards.
bool ConvertSrcBaseReg(ShaderTransVSState *s, uint32_t token, TARGIOperand *op)
{
   TARGIEmitContext *e = s->base.emitter;
   const uint32_t type = ShaderTrans_RegisterType(token);
   const uint32_t n = ShaderTrans_RegisterNumber(token);
   switch (type) {
   case VSREG_TEMP:
      if (n >= SHADERTRANS_VS_TEMPS) {
         return SHADERTRANS_FAIL();
      }
      *op = TempOnFirstUse(e, &s->temps[n]);
      break;
   case VSREG_INPUT:
      if (n >= SHADERTRANS_VS_INPUTS) {
         return SHADERTRANS_FAIL();
      }
      if (s->inputs[n].file == TARGI_FILE_NULL) {
         // A stream without any input declaration (the older interface,
         // whose vertex declaration lives outside the shader) reads its
         // inputs by register number; otherwise an undeclared input is an
         // error.
         if (s->inputsDeclared) {
            return SHADERTRANS_FAIL();
         }
         // Bit n of inputMask says whether the vertex declaration supplies input n. With a mask of
         // 0x0005, v0 and v2 become input registers and v1 reads as (0, 0, 0, 1).
         s->inputs[n] = (StateFFPKey_Load16(s->key->vs.inputMask) >> n & 1)
                            ? TARGIEmit_InputRegister(e, n, TARGI_SEM_GENERIC, n, TARGI_MASK_XYZW)
                            : ImmFloat4(e, 0.0f, 0.0f, 0.0f, 1.0f);
      }
      *op = s->inputs[n];
      break;
   case VSREG_CONST:
      if (n >= SHADERTRANS_VS_CONSTS) {
         return SHADERTRANS_FAIL();
      }
      // The order matters: a def in the shader overrides the constant set from outside. After
      // that, a shader with indexed constants uses the plain register number, because the whole
      // range is declared, and otherwise each constant used gets its own reference, made once and
      // kept.
      if (s->defConsts[n].file != TARGI_FILE_NULL) {
         *op = s->defConsts[n];
      } else if (s->constsRelative) {
         *op = TARGIEmit_ConstRegister(e, n);
      } else {
         if (s->constRefs[n].file == TARGI_FILE_NULL) {
            s->constRefs[n] = TARGIEmit_VSConstRef(e, STATEREF_CONST_FLOAT, n);
         }
         *op = s->constRefs[n];
      }
      break;
   case VSREG_ADDR:
      if (n != 0) {
         return SHADERTRANS_FAIL();
      }
      *op = TempOnFirstUse(e, &s->addr);
      break;
   case VSREG_CONSTINT:
      if (n >= SHADERTRANS_VS_INTS) {
         return SHADERTRANS_FAIL();
      }
      if (s->intConsts[n].file == TARGI_FILE_NULL) {
         s->intConsts[n] = TARGIEmit_VSConstRef(e, STATEREF_CONST_INT, n);
      }
      *op = s->intConsts[n];
      break;
   case VSREG_SAMPLER:
      // Unlike the temporaries, a sampler slot is not filled on demand, so reading one that has no
      // entry yet is an error.
      if (n >= SHADERTRANS_VS_SAMPLERS || s->samplers[n].file == TARGI_FILE_NULL) {
         return SHADERTRANS_FAIL();
      }
      *op = s->samplers[n];
      return true; // no swizzle or modifier on a sampler
   case VSREG_CONSTBOOL:
      if (n >= SHADERTRANS_VS_BOOLS) {
         return SHADERTRANS_FAIL();
      }
      if (s->boolConsts[n].file == TARGI_FILE_NULL) {
         s->boolConsts[n] = TARGIEmit_VSConstRef(e, STATEREF_CONST_BOOL, n);
      }
      *op = s->boolConsts[n];
      break;
   case VSREG_LOOP:
      if (n != 0) {
         return SHADERTRANS_FAIL();
      }
      *op = ShaderTrans_ReadLoopRegister(&s->base.loops, e);
      break;
   case VSREG_LABEL: {
      // A label has no contents to read, so the operand is a scalar zero and the label number does
      // not reach `op`.
      const float zero = 0.0f;
      *op = TARGIEmit_ImmFloat(e, &zero, 1);
      break;
   }
   case VSREG_PREDICATE:
      *op = TempOnFirstUse(e, &s->pred);
      // The predicate is tested for nonzero by default; the NOT modifier below clears this flag to
      // invert the test without emitting an instruction.
      op->condNonZero = 1;
      break;
   default:
      return SHADERTRANS_FAIL();
   }

   *op = ShaderTrans_Swizzle(*op, (token >> 16) & 0xFF);
   switch ((token >> 24) & 0xF) {
   case SHADER_SM3_SRCMOD_NEG:
      // Toggled rather than set, so an operand that already carries a negation turns positive
      // again.
      op->negate ^= 1;
      break;
   case SHADER_SM3_SRCMOD_BIAS: {
      // Bias subtracts 0.5 from each component, so 0.75 becomes 0.25. The result lives in a
      // scratch TEMP that is valid only until ShaderTrans_ResetScratchTemps runs at the end of the
      // current instruction.
      TARGIOperand t = ShaderTrans_GetScratchTemp(&s->base);
      const TARGIOperand src[2] = {*op, ImmFloat4(e, -0.5f, -0.5f, -0.5f, -0.5f)};
      Emit(e, TARGI_OP_ADD, 1, &t, 2, src);
      *op = t;
      break;
   }
   case SHADER_SM3_SRCMOD_ABS:
      op->absolute = 1;
      // Under an absolute value an earlier sign has no meaning, so it is dropped here, and in the
      // next case it is replaced by the outer minus of -|x|.
      op->negate = 0;
      break;
   case SHADER_SM3_SRCMOD_ABS_NEG:
      op->absolute = 1;
      op->negate = 1;
      break;
   case SHADER_SM3_SRCMOD_NOT:
      if (type == VSREG_CONSTBOOL) {
         op->negate ^= 1;
      } else if (type == VSREG_PREDICATE) {
         op->condNonZero = 0;
      } else {
         // Other registers have no flag to invert, so NOT is computed as 1 - x: 1 gives 0 and 0
         // gives 1.
         TARGIOperand t = ShaderTrans_GetScratchTemp(&s->base);
         TARGIOperand neg = *op;
         neg.negate ^= 1;
         const TARGIOperand src[2] = {ImmFloat4(e, 1.0f, 1.0f, 1.0f, 1.0f), neg};
         Emit(e, TARGI_OP_ADD, 1, &t, 2, src);
         *op = t;
      }
      break;
   default:
      break;
   }
   return true;
}

bool TranslateSrcReg(ShaderTransVSState *s, uint64_t tokens, TARGIOperand *op)
{
   // The low half is the register token. The high half is the token of the index register and is
   // looked at only when the relative bit is set.
   const uint32_t token = uint32_t(tokens);
   const uint32_t relToken = uint32_t(tokens >> 32);
   if (!(token & kRelativeBit)) {
      return ConvertSrcBaseReg(s, token, op);
   }
   const uint32_t type = ShaderTrans_RegisterType(token);
   const uint32_t relType = ShaderTrans_RegisterType(relToken);
   // Only inputs and constants can be indexed, and only by register 0 of the loop or address file.
   if ((type != VSREG_INPUT && type != VSREG_CONST) ||
       (relType != VSREG_LOOP && relType != VSREG_ADDR) ||
       ShaderTrans_RegisterNumber(relToken) != 0) {
      return SHADERTRANS_FAIL();
   }
   if (type == VSREG_CONST && ShaderTrans_RegisterNumber(token) < SHADERTRANS_VS_CONSTS) {
      // An indexed read reaches the constant registers even where a def
      // gave this register an immediate: the def's value is in the DEF list.
      const uint32_t n = ShaderTrans_RegisterNumber(token);
      const TARGIOperand saved = s->defConsts[n];
      // With the entry emptied, ConvertSrcBaseReg takes its relative branch, as the scan has set
      // constsRelative because of such a token. The entry is put back before the result is tested,
      // so a later direct read of c5 still gets its def value even though c[a0.x + 5] does not.
      s->defConsts[n] = TARGIOperand{};
      const bool ok = ConvertSrcBaseReg(s, token, op);
      s->defConsts[n] = saved;
      if (!ok) {
         return false;
      }
   } else if (!ConvertSrcBaseReg(s, token, op)) {
      // Handles indexed inputs; a constant number of 256 or more also comes this way and is
      // refused by the range check.
      return false;
   }
   if (op->file == TARGI_FILE_IMM) {
      // An input the vertex declaration does not supply reads (0, 0, 0, 1)
      // at any index: the immediate carries no index to make relative.
      return true;
   }
   TARGIOperand addr;
   // The index register goes through the same conversion, so its swizzle is already applied when
   // the component is picked below.
   if (!ConvertSrcBaseReg(s, relToken, &addr)) {
      return false;
   }
   if (op->indexCount < 1) {
      op->indexCount = 1;
   }
   op->rel0.file = addr.file;
   // An index is a single scalar, so only the first swizzle selector counts: a .w replicate, 0xFF,
   // gives component 3.
   op->rel0.comp = addr.swizzle & 3;
   op->rel0.relative = 1;
   op->rel0.indexCount = addr.indexCount;
   op->addrIndex0 = addr.index0;
   return true;
}

} // namespace shadertransvs

// ---------------------------------------------------------------- epilogue

bool ShaderTrans_EmitVSPointSize(ShaderTransVSState *s)
{
   // Emits min(max(size, minmax.x), minmax.y). With limits (1, 64), a size of 100 comes out as 64
   // and a size of 0 as 1. The only failure is a vs_3_0 shader with linkage for which the scan has
   // no point-size slot.
   TARGIEmitContext *e = s->base.emitter;
   TARGIOperand out;
   if (!s->linkage) {
      out = TARGIEmit_OutputBySemantic(e, TARGI_SEM_PSIZE, 0, TARGI_MASK_X);
   } else if (IsVS30(s)) {
      // A vs_3_0 shader whose point size has a usage index other than 0
      // leaves no (PSIZE, 0) slot unless the key asked for one.
      const int32_t slot = ScannedSlot(s, SHADERTRANS_USAGE_PSIZE);
      if (slot < 0) {
         return SHADERTRANS_FAIL();
      }
      out = TARGIEmit_OutputAtRegister(e, TARGI_SEM_PSIZE, 0, uint32_t(slot), TARGI_MASK_X);
   } else {
      out = TARGIEmit_OutputAtRegister(e, TARGI_SEM_PSIZE, 0, 12, TARGI_MASK_X);
   }
   out.mask = TARGI_MASK_X;
   const TARGIOperand minmax = TARGIEmit_FFPDerived(e, DERIVED_POINT_SIZE_MINMAX);
   TARGIOperand size = s->pointSize;
   // The shader wrote no point size but the key asks for one, so the size comes from the derived
   // fixed-function state.
   if (size.file == TARGI_FILE_NULL) {
      size = NewTemp(e);
      const TARGIOperand dst = ShaderTrans_WithMask(size, TARGI_MASK_X);
      const TARGIOperand src =
          ShaderTrans_Replicate(TARGIEmit_FFPDerived(e, DERIVED_POINT_SIZE), 0);
      Emit(e, TARGI_OP_MOV, 1, &dst, 1, &src);
   }
   const TARGIOperand sizeX = ShaderTrans_Replicate(size, 0);
   const TARGIOperand maxSrc[2] = {sizeX, ShaderTrans_Replicate(minmax, 0)};
   // The result goes back into the TEMP that sizeX names, so the MIN below reads the value already
   // raised to the lower limit. As MIN comes last, the upper limit wins if the two conflict.
   Emit(e, TARGI_OP_MAX, 1, &size, 2, maxSrc);
   const TARGIOperand minSrc[2] = {sizeX, ShaderTrans_Replicate(minmax, 1)};
   Emit(e, TARGI_OP_MIN, 1, &out, 2, minSrc);
   return true;
}

bool ShaderTrans_EmitVSEpilogue(ShaderTransVSState *s)
{
   TARGIEmitContext *e = s->base.emitter;
   if (s->outputsRelative) {
      // Relative writes went to the indexable array, so each declared output is copied from its
      // element: index0 selects element n and index1 array 0, the one ShaderTrans_TranslateVS
      // declares. Registers without a declared output are skipped.
      for (uint32_t n = 0; n < SHADERTRANS_VS30_OUTPUTS; n++) {
         if (s->outputs[n].file == TARGI_FILE_NULL) {
            continue;
         }
         TARGIOperand element = TARGIEmit_MakeOperand(TARGI_FILE_TEMPX, 2, int32_t(n));
         element.index1 = 0;
         Emit(e, TARGI_OP_MOV, 1, &s->outputs[n], 1, &element);
      }
   }
   // Either reason is enough: the shader wrote a size, which must still be clamped, or the key
   // wants one from a shader that wrote none.
   if (s->pointSize.file != TARGI_FILE_NULL ||
       (s->key->vs.vsOptions & STATEFFPKEY_VSO_POINT_SIZE)) {
      if (!ShaderTrans_EmitVSPointSize(s)) {
         return false;
      }
   }
   const uint32_t planes = ClipPlaneMask(s);
   if (planes != 0) {
      // With clip planes the shader's position writes went to a TEMP, which the plane code can
      // read. This copy is what finally fills the position output; without planes the writes reach
      // it directly.
      Emit(e, TARGI_OP_MOV, 1, &s->realPosition, 1, &s->position);
      StateFFP_EmitClipPlanes(e, planes, s->linkage != 0, s->position);
   }
   return true;
}

// ---------------------------------------------------------------- the translation

bool ShaderTrans_TranslateVS(TARGIEmitContext *emitter, uint32_t tokenCount, const uint32_t *tokens,
                             const StateFFPKey *key, const Shim3DHostCaps *caps,
                             uint8_t inputUsage[SHADERTRANS_VS_INPUTS][2])
{
   // Zero-filled defaults replace a null key or caps, so the code below can read both without
   // further tests.
   static const StateFFPKey kZeroKey{};
   static const Shim3DHostCaps kZeroCaps{};
#if QEL_BUILD_DEBUG
   DumpInput(tokenCount, tokens);
#endif
   // About 20 KB of operand tables: kept off the stack.
   std::unique_ptr<ShaderTransVSState> state = std::make_unique<ShaderTransVSState>();
   // make_unique value-initialises the state, so flags and counts start at zero.
   ShaderTransVSState *s = state.get();
   s->base.emitter = emitter;
   s->key = key != nullptr ? key : &kZeroKey;
   caps = caps != nullptr ? caps : &kZeroCaps;
   s->linkage = StateFFPHostCaps_vsPsLinkage(caps) ? 1 : 0;
   s->integerInputs = StateFFPHostCaps_vsIntegerInputs(caps) ? 1 : 0;

   // Besides rejecting a null or malformed stream, this sets the version that IsVS30 needs for the
   // choice of the position register.
   if (tokens == nullptr ||
       !ShaderParse_InitSM3(tokens, (size_t)tokenCount * 4, false, &s->reader)) {
      return SHADERTRANS_FAIL();
   }

   // Position.
   if (!s->linkage) {
      s->position = TARGIEmit_OutputBySemantic(emitter, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW);
   } else if (IsVS30(s)) {
      ShaderTransSemantic inputs[SHADERTRANS_VS_INPUTS];
      // The third argument makes the scan provide for a point size when the key asks for one;
      // ShaderTrans_EmitVSPointSize later looks up that slot.
      if (!ShaderTrans_ScanVSSemantics(tokenCount, tokens,
                                       (s->key->vs.vsOptions & STATEFFPKEY_VSO_POINT_SIZE) != 0,
                                       s->outputSemantics, inputs)) {
         return SHADERTRANS_FAIL();
      }
      // Where the declarations put POSITION; without one, the first register
      // no declared output (nor the point size the scan may add) takes, so
      // that the position never shares a register with a guest output.
      int32_t slot = ScannedSlot(s, SHADERTRANS_USAGE_POSITION);
      if (slot < 0) {
         slot = FirstUndeclaredSlot(s);
      }
      s->position = TARGIEmit_OutputAtRegister(emitter, TARGI_SEM_POSITION, 0, uint32_t(slot), TARGI_MASK_XYZW);
   } else {
      // Before vs_3_0 the numbers are fixed, and register 0 is free because Output numbers its
      // registers from 1 up.
      s->position = TARGIEmit_OutputAtRegister(emitter, TARGI_SEM_POSITION, 0, 0, TARGI_MASK_XYZW);
   }

   if (!PrescanShader(s, tokenCount, tokens)) {
      return false;
   }
   // The index is known only when the shader runs, so all 256 constants must be declared, not just
   // those named in the tokens.
   if (s->constsRelative) {
      TARGIEmit_DeclareVSConstRange(emitter, 0, SHADERTRANS_VS_CONSTS);
   }
   if (s->outputsRelative) {
      TARGIEmit_DeclareIndexableTemp(emitter, 0, SHADERTRANS_VS30_OUTPUTS, TARGI_MASK_XYZW);
   }
   // The swap must come before the instruction loop, so that oPos writes already go to the TEMP,
   // and after the position output has been created, since realPosition keeps that operand.
   if (ClipPlaneMask(s) != 0) {
      s->realPosition = s->position;
      s->position = NewTemp(emitter);
   }
   InitialiseOutputs(s);

   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   while (ShaderParse_NextInstructionSM3(&s->reader, &inst, &info)) {
      // The tests run in this order and stop at the first failure, so no instruction is translated
      // once a limit or the flow check has failed.
      if (!ShaderTrans_CheckLimits(&s->base) ||
          !ShaderTrans_CheckFlow(&s->base, inst.opcode & 0xFFFF) ||
          !TranslateInstruction(s, info, inst)) {
         return false;
      }
      // Scratch TEMPs made for source modifiers are released after each instruction; nothing may
      // hold on to one across this call.
      ShaderTrans_ResetScratchTemps(&s->base);
   }
   // The loop ends in the same way at the end of the stream and at a malformed token; this flag
   // tells the two apart.
   if (s->reader.flags & SHADER_READER_SM3_ERROR) {
      return SHADERTRANS_FAIL();
   }
   // The end of the stream passes through the same flow check as an ordinary opcode.
   if (!ShaderTrans_CheckFlow(&s->base, SHADER_SM3_OP_END)) {
      return false;
   }
   // Skipped if the flag was already set during the instruction loop, so the epilogue is not
   // emitted twice.
   if (!s->epilogueDone) {
      if (!ShaderTrans_CheckLimits(&s->base) || !ShaderTrans_EmitVSEpilogue(s)) {
         return false;
      }
      s->epilogueDone = 1;
   }
   Emit(emitter, TARGI_OP_END, 0, nullptr, 0, nullptr);
   // Labels and conditionals can be judged only now: until the last instruction, a forward
   // reference could still be resolved or an open block closed.
   if (!ShaderTrans_AllLabelRefsResolved(emitter) ||
       !ShaderTrans_AllConditionalsClosed(&s->base.cond)) {
      return SHADERTRANS_FAIL();
   }
   // inputUsage is written only on success, and registers without a declaration keep what the
   // caller put there. A declaration token 0x80020005 gives usage 5 and usage index 2. If a
   // register is declared twice, the later declaration wins.
   for (uint32_t i = 0; i < s->numInputDecls; i++) {
      const uint32_t reg = ShaderTrans_RegisterNumber(s->inputDecls[i][1]);
      if (reg < SHADERTRANS_VS_INPUTS) {
         inputUsage[reg][0] = uint8_t(s->inputDecls[i][0] & 0x1F);
         inputUsage[reg][1] = uint8_t((s->inputDecls[i][0] >> 16) & 0xF);
      }
   }
   return true;
}
