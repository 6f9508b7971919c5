// Vertex-shader instruction translation: the destination, predication and
// the dispatch by opcode with the arithmetic lowerings, flow control,
// declarations, constants and the texture fetch.
#include <cfloat>
#include <cstring>

#include "lib/stateFFP/shaderTransVSInt.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiScan.h"
#include "public/qelConfig.h"

using namespace shadertransvs;

namespace {

// SM1-3 opcodes of the dispatch (the shared core names the flow ones).
enum : uint32_t {
   OP_MOV = 1,
   OP_ADD = 2,
   OP_SUB = 3,
   OP_MAD = 4,
   OP_MUL = 5,
   OP_RCP = 6,
   OP_RSQ = 7,
   OP_DP3 = 8,
   OP_DP4 = 9,
   OP_MIN = 10,
   OP_MAX = 11,
   OP_SLT = 12,
   OP_SGE = 13,
   OP_EXP = 14,
   OP_LOG = 15,
   OP_LIT = 16,
   OP_DST = 17,
   OP_LRP = 18,
   OP_FRC = 19,
   OP_M4X4 = 20,
   OP_M3X2 = 24,
   OP_POW = 32,
   OP_CRS = 33,
   OP_SGN = 34,
   OP_ABS = 35,
   OP_NRM = 36,
   OP_SINCOS = 37,
   OP_MOVA = 46,
   OP_EXPP = 78,
   OP_LOGP = 79,
   OP_SETP = 94,
   OP_TEXLDL = 95,
};

constexpr uint32_t kRelativeBit = 1u << 13;
constexpr uint32_t kPredicatedBit = 1u << 28;

void Emit1(TARGIEmitContext *e, uint32_t opcode, const TARGIOperand &dst, const TARGIOperand &a)
{
   Emit(e, opcode, 1, &dst, 1, &a);
}

void Emit2(TARGIEmitContext *e, uint32_t opcode, const TARGIOperand &dst, const TARGIOperand &a,
           const TARGIOperand &b)
{
   const TARGIOperand src[2] = {a, b};
   Emit(e, opcode, 1, &dst, 2, src);
}

void Emit3(TARGIEmitContext *e, uint32_t opcode, const TARGIOperand &dst, const TARGIOperand &a,
           const TARGIOperand &b, const TARGIOperand &c)
{
   const TARGIOperand src[3] = {a, b, c};
   Emit(e, opcode, 1, &dst, 3, src);
}

void Emit0(TARGIEmitContext *e, uint32_t opcode)
{
   Emit(e, opcode, 0, nullptr, 0, nullptr);
}

TARGIOperand Imm(TARGIEmitContext *e, float v)
{
   return TARGIEmit_ImmFloat(e, &v, 1);
}

// A destination operand read back as a source: same register, identity
// swizzle, no modifiers.
TARGIOperand AsSource(TARGIOperand op)
{
   op.mask = TARGI_MASK_XYZW;
   op.saturate = 0;
   op.swizzle = TARGI_Swizzle(0, 1, 2, 3);
   return op;
}

// Selector i is i where m has component i, else the lowest component of m.
uint32_t ReadBackSwizzle(uint32_t m)
{
   // For a mask of y and w, the lowest component is 1 and the selectors become (1, 1, 1, 3), which
   // packs to 0xD5. Components the mask leaves out are therefore never read back, which matters
   // for a temp where they were not written.
   m &= TARGI_MASK_XYZW;
   if (m == 0) {
      return TARGI_Swizzle(0, 1, 2, 3);
   }
   uint32_t lowest = uint32_t(__builtin_ctz(m));
   uint32_t swz = 0;
   for (uint32_t i = 0; i < 4; i++) {
      swz |= ((m >> i & 1) ? i : lowest) << (2 * i);
   }
   return swz;
}

// ---------------------------------------------------------------- destination

bool ConvertDstReg(ShaderTransVSState *s, uint32_t token, TARGIOperand *op)
{
   // Temp, address and predicate registers get their TEMP the first time an instruction names them
   // and return at once. Output registers must exist already, so those cases only copy an operand
   // and leave the empty ones to the check at the end.
   TARGIEmitContext *e = s->base.emitter;
   const uint32_t type = ShaderTrans_RegisterType(token);
   const uint32_t n = ShaderTrans_RegisterNumber(token);
   switch (type) {
   case VSREG_TEMP:
      if (n >= SHADERTRANS_VS_TEMPS) {
         return SHADERTRANS_FAIL();
      }
      *op = TempOnFirstUse(e, &s->temps[n]);
      return true;
   case VSREG_ADDR:
      if (n != 0) {
         return SHADERTRANS_FAIL();
      }
      *op = TempOnFirstUse(e, &s->addr);
      return true;
   // Register numbers above 2 yield an empty operand, which the final check turns into a failure.
   case VSREG_RASTOUT:
      *op = n == 0 ? s->position : n == 1 ? s->fog : n == 2 ? s->pointSize : TARGIOperand{};
      break;
   case VSREG_ATTROUT:
   case VSREG_COLOROUT:
      *op = n < SHADERTRANS_VS_COLORS ? s->colors[n] : TARGIOperand{};
      break;
   case VSREG_OUTPUT:
      // The same register type means texture coordinates before vs_3_0 and the declared o#
      // registers from then on.
      if (!IsVS30(s)) {
         *op = n < SHADERTRANS_VS_TEXCOORDS ? s->texcoords[n] : TARGIOperand{};
      } else if (n >= SHADERTRANS_VS30_OUTPUTS || s->outputs[n].file == TARGI_FILE_NULL) {
         return SHADERTRANS_FAIL(); // above o11, or not declared
      } else if (s->outputsRelative) {
         *op = TARGIEmit_MakeOperand(TARGI_FILE_TEMPX, 2, int32_t(n));
         // When outputs are indexed, writes with a constant number go to the indexable array too,
         // so that both kinds of write reach the same storage.
         op->index1 = 0;
      } else {
         *op = s->outputs[n];
      }
      break;
   case VSREG_PREDICATE:
      *op = TempOnFirstUse(e, &s->pred);
      return true;
   default:
      return SHADERTRANS_FAIL();
   }
   // The pre-scan declared every output a destination names; anything still
   // empty is a register it refused or never saw.
   if (op->file == TARGI_FILE_NULL) {
      return SHADERTRANS_FAIL();
   }
   return true;
}

// Adds the token's write mask, saturate flag and relative index to the register that ConvertDstReg
// finds. On false, op may be partly filled and must not be used.
bool TranslateDstReg(ShaderTransVSState *s, const ShaderInstructionSM3 &inst, TARGIOperand *op)
{
   if (!ConvertDstReg(s, inst.dst, op)) {
      return false;
   }
   // An empty mask in the token is taken as x alone. The result is also cut down to the components
   // the register operand itself offers, so an instruction cannot widen it.
   const uint32_t tokenMask = (inst.dst >> 16) & 0xF;
   op->mask = op->mask & (tokenMask != 0 ? tokenMask : TARGI_MASK_X);
   if (inst.dst & (1u << 20)) {
      op->saturate = 1;
   }
   if (!(inst.dst & kRelativeBit)) {
      return true;
   }
   // Only the output file may be indexed by a destination, and only through loop register 0; other
   // combinations refuse the shader.
   if (ShaderTrans_RegisterType(inst.dst) != VSREG_OUTPUT) {
      return SHADERTRANS_FAIL();
   }
   if (ShaderTrans_RegisterType(inst.dstRel) != VSREG_LOOP) {
      return SHADERTRANS_FAIL();
   }
   if (ShaderTrans_RegisterNumber(inst.dstRel) != 0) {
      return SHADERTRANS_FAIL();
   }
   TARGIOperand rel;
   if (!ConvertSrcBaseReg(s, inst.dstRel, &rel)) {
      return false;
   }
   // The address is a scalar, so the first selector of its swizzle picks the component. The
   // register number already in op is left as it is, beside the address.
   op->rel0.file = rel.file;
   op->rel0.comp = rel.swizzle & 3;
   op->rel0.relative = 1;
   op->rel0.indexCount = rel.indexCount;
   op->addrIndex0 = rel.index0;
   if (op->indexCount < 1) {
      op->indexCount = 1;
   }
   return true;
}

// ---------------------------------------------------------------- one-to-one and arithmetic

void TranslateSimpleInstruction(TARGIEmitContext *e, uint32_t version, uint32_t opcode,
                                TARGIOperand *src, const ShaderOpcodeInfoSM3 &info,
                                const TARGIOperand &dst)
{
   const uint32_t numSrc = ShaderOpcodeInfoSM3_SrcCount(info);
   // In vs_1_0 the scalar operand of exp is taken from the fourth selector, which is w for an
   // unswizzled source.
   if (opcode == OP_EXP && version == SHADERTRANS_VS10) {
      src[0] = ShaderTrans_Replicate(src[0], 3);
   }
   // The base of pow is used as its absolute value. The negate flag has to go as well, or the base
   // would become -|x| and have no real logarithm.
   if (opcode == OP_POW) {
      src[0].absolute = 1;
      src[0].negate = 0;
   }
   // The opcode and operand counts come from the instruction table. The source count is capped at
   // 4, the size of the caller's array.
   Emit(e, ShaderOpcodeInfoSM3_TARGIOpcode(info), ShaderOpcodeInfoSM3_DstCount(info), &dst,
        numSrc < 4 ? numSrc : 4, src);
}

// Builds (1, max(x, 0), z, 1), where z is y to the power w if x and y are both positive, else 0.
// For x = 0.5, y = 0.25, w = 2 this gives (1, 0.5, 0.0625, 1). Work is emitted only for the
// components in the destination mask.
bool TranslateLIT(TARGIEmitContext *e, const TARGIOperand &d, const TARGIOperand &src)
{
   const uint32_t m = d.mask;
   TARGIOperand t{};
   if (m & (TARGI_MASK_Y | TARGI_MASK_Z)) {
      t = NewTemp(e);
   }
   if (m & TARGI_MASK_Z) {
      TARGIOperand p = ShaderTrans_Replicate(src, 3);
      // In strict mode the exponent is clamped to -127.9961..127.9961 first. The clamped value can
      // live in t.w because the final copy from t takes only y and z.
      if (QELConfig.qel_shim_strictSM3) {
         const TARGIOperand tw = ShaderTrans_WithMask(t, TARGI_MASK_W);
         TARGIOperand limit = Imm(e, 127.9961f);
         Emit2(e, TARGI_OP_MIN, tw, p, limit);
         // The same immediate serves as the lower bound once its sign is flipped, so this must
         // follow the MIN that uses it as the upper one.
         limit.negate = 1;
         Emit2(e, TARGI_OP_MAX, tw, ShaderTrans_Replicate(t, 3), limit);
         p = ShaderTrans_Replicate(t, 3);
      }
      const TARGIOperand tx = ShaderTrans_WithMask(t, TARGI_MASK_X);
      // The power is computed as 2^(w * log2 y). With y = 0.25 and w = 2 that is 2^(2 * -2) =
      // 0.0625.
      Emit1(e, TARGI_OP_LG2, tx, ShaderTrans_Replicate(src, 1));
      Emit2(e, TARGI_OP_MUL, tx, ShaderTrans_Replicate(t, 0), p);
      Emit1(e, TARGI_OP_EX2, tx, ShaderTrans_Replicate(t, 0));
      // The swizzle lines up x with t.y and y with t.z, so one compare leaves the mask for x > 0
      // in t.y and the mask for y > 0 in t.z.
      Emit2(e, TARGI_OP_LT, ShaderTrans_WithMask(t, TARGI_MASK_Y | TARGI_MASK_Z), Imm(e, 0.0f),
            ShaderTrans_Swizzle(src, TARGI_Swizzle(0, 0, 1, 0)));
      Emit2(e, TARGI_OP_AND, ShaderTrans_WithMask(t, TARGI_MASK_Y), ShaderTrans_Replicate(t, 1),
            ShaderTrans_Replicate(t, 2));
      // ANDing the power's bits with the joined mask keeps the value or yields 0.0. This also
      // discards whatever the logarithm gave for a y that is zero or negative.
      Emit2(e, TARGI_OP_AND, ShaderTrans_WithMask(t, TARGI_MASK_Z), ShaderTrans_Replicate(t, 0),
            ShaderTrans_Replicate(t, 1));
   }
   // This has to come after the z part, which uses t.y as scratch for its masks.
   if (m & TARGI_MASK_Y) {
      Emit2(e, TARGI_OP_MAX, ShaderTrans_WithMask(t, TARGI_MASK_Y), ShaderTrans_Replicate(src, 0),
            Imm(e, 0.0f));
   }
   // The destination is written only after the last read of src, since both may name the same
   // register.
   if (m & (TARGI_MASK_Y | TARGI_MASK_Z)) {
      Emit1(e, TARGI_OP_MOV, ShaderTrans_WithMask(d, m & (TARGI_MASK_Y | TARGI_MASK_Z)), t);
      TARGIEmit_FreeTemp(e, t);
   }
   if (m & (TARGI_MASK_X | TARGI_MASK_W)) {
      Emit1(e, TARGI_OP_MOV, ShaderTrans_WithMask(d, m & (TARGI_MASK_X | TARGI_MASK_W)),
            Imm(e, 1.0f));
   }
   return true;
}

// expp before vs_2_0: (2^floor(s), fraction(s), 2^s, 1).
void TranslateEXPP(TARGIEmitContext *e, const TARGIOperand &d, const TARGIOperand &scalar)
{
   // The caller passes a source with one component replicated. For 2.5 the results are x = 2^2 =
   // 4, y = 0.5 and z = about 5.657. They are gathered in a temp so that an early write cannot
   // change the scalar when source and destination are the same register.
   const uint32_t m = d.mask;
   if (m & TARGI_MASK_XYZ) {
      const TARGIOperand t = NewTemp(e);
      if (m & TARGI_MASK_X) {
         const TARGIOperand tx = ShaderTrans_WithMask(t, TARGI_MASK_X);
         Emit1(e, TARGI_OP_FLR, tx, scalar);
         Emit1(e, TARGI_OP_EX2, tx, ShaderTrans_Replicate(t, 0));
      }
      if (m & TARGI_MASK_Y) {
         Emit1(e, TARGI_OP_FRC, ShaderTrans_WithMask(t, TARGI_MASK_Y), scalar);
      }
      if (m & TARGI_MASK_Z) {
         Emit1(e, TARGI_OP_EX2, ShaderTrans_WithMask(t, TARGI_MASK_Z), scalar);
      }
      Emit1(e, TARGI_OP_MOV, ShaderTrans_WithMask(d, m & TARGI_MASK_XYZ), t);
      TARGIEmit_FreeTemp(e, t);
   }
   if (m & TARGI_MASK_W) {
      Emit1(e, TARGI_OP_MOV, ShaderTrans_WithMask(d, TARGI_MASK_W), Imm(e, 1.0f));
   }
}

// logp before vs_2_0: (exponent, mantissa, log2 |s|, 1); a zero source gives
// (-FLT_MAX, 0, -FLT_MAX, 1).
void TranslateLOGP(TARGIEmitContext *e, const TARGIOperand &d, TARGIOperand s)
{
   // Only the magnitude counts: the absolute flag is set and negate is cleared, so -10 and 10 give
   // the same result.
   s.absolute = 1;
   s.negate = 0;
   const uint32_t m = d.mask;
   if (m & TARGI_MASK_XYZ) {
      const TARGIOperand t = NewTemp(e);
      // The logarithm and the zero test are needed for each of x, y and z, so they are emitted
      // whichever of these the mask holds.
      Emit1(e, TARGI_OP_LG2, ShaderTrans_WithMask(t, TARGI_MASK_Z), s);
      Emit2(e, TARGI_OP_EQ, ShaderTrans_WithMask(t, TARGI_MASK_W), s, Imm(e, 0.0f));
      // The mantissa is derived from the exponent, so x is computed even when only y is asked for.
      if (m & (TARGI_MASK_X | TARGI_MASK_Y)) {
         Emit1(e, TARGI_OP_FLR, ShaderTrans_WithMask(t, TARGI_MASK_X), ShaderTrans_Replicate(t, 2));
      }
      if (m & TARGI_MASK_Y) {
         const TARGIOperand ty = ShaderTrans_WithMask(t, TARGI_MASK_Y);
         TARGIOperand negX = ShaderTrans_Replicate(t, 0);
         negX.negate = 1;
         // The mantissa is |s| * 2^-exponent. For s = 10, log2 is about 3.32, the exponent is 3
         // and the mantissa is 10 / 8 = 1.25.
         Emit1(e, TARGI_OP_EX2, ty, negX);
         Emit2(e, TARGI_OP_MUL, ty, s, ShaderTrans_Replicate(t, 1));
      }
      // Where the source was zero, t.w is all ones and the fixed vector is chosen, so the infinite
      // logarithm and what was computed from it do not reach the destination. The mask excludes w,
      // so the vector's 1.0 is not used here.
      Emit3(e, TARGI_OP_MOVC, ShaderTrans_WithMask(d, m & TARGI_MASK_XYZ),
            ShaderTrans_Replicate(t, 3), ImmFloat4(e, -FLT_MAX, 0.0f, -FLT_MAX, 1.0f), t);
      TARGIEmit_FreeTemp(e, t);
   }
   if (m & TARGI_MASK_W) {
      Emit1(e, TARGI_OP_MOV, ShaderTrans_WithMask(d, TARGI_MASK_W), Imm(e, 1.0f));
   }
}

// sge and slt: the comparison's all-ones masks become 1.0 where true.
void TranslateSetCompare(TARGIEmitContext *e, uint32_t opcode, const TARGIOperand &d,
                         const TARGIOperand *src)
{
   // The raw masks go to a temp first, because they are bit patterns and not yet the float values
   // the destination should receive.
   const TARGIOperand t = ShaderTrans_WithMask(NewTemp(e), d.mask);
   Emit2(e, opcode, t, src[0], src[1]);
   TARGIOperand readBack = AsSource(t);
   // Only components the compare has written may be read back: with a yw mask the swizzle becomes
   // yyyw.
   readBack.swizzle = ReadBackSwizzle(d.mask);
   Emit2(e, TARGI_OP_AND, d, readBack, Imm(e, 1.0f));
   TARGIEmit_FreeTemp(e, t);
}

// ---------------------------------------------------------------- declarations and constants

bool ConvertDclUsageToSemantic(uint32_t usage, uint32_t usageIndex, uint32_t *semantic,
                               uint32_t *semanticIndex)
{
   // The usage field is five bits wide and can hold values beyond the last known usage, so it is
   // checked before the mapping.
   if (usage > SHADERTRANS_USAGE_MAX) {
      return SHADERTRANS_FAIL();
   }
   TARGISemantic_FromUsage(usage, usageIndex, semantic, semanticIndex);
   return true;
}

// Records a declared input, output or sampler in the state, where later operand translation looks
// it up. The usage token is in dst and the register token in dstRel; register types other than
// these three refuse the shader.
bool TranslateDCL(ShaderTransVSState *s, const ShaderInstructionSM3 &inst)
{
   TARGIEmitContext *e = s->base.emitter;
   const uint32_t decl = inst.dst;
   const uint32_t reg = inst.dstRel;
   const uint32_t usage = decl & 0x1F;
   const uint32_t usageIndex = (decl >> 16) & 0xF;
   const uint32_t n = ShaderTrans_RegisterNumber(reg);
   switch (ShaderTrans_RegisterType(reg)) {
   case VSREG_INPUT: {
      // Each entry in the list stands for a different valid register, so a full list means they
      // have all been declared. The test comes first, so a surplus declaration is dropped without
      // its number being checked.
      if (s->numInputDecls >= SHADERTRANS_VS_INPUTS) {
         return true; // the list is full: ignored
      }
      if (n >= SHADERTRANS_VS_INPUTS) {
         return SHADERTRANS_FAIL();
      }
      if (s->inputs[n].file != TARGI_FILE_NULL) {
         return SHADERTRANS_FAIL(); // declared twice
      }
      s->inputDecls[s->numInputDecls][0] = decl;
      s->inputDecls[s->numInputDecls][1] = reg;
      s->numInputDecls++;
      const uint32_t inputMask = StateFFPKey_Load16(s->key->vs.inputMask);
      // An input the key does not supply reads as the constant (0, 0, 0, 1), and no program input
      // is declared for it. With a mask of 0x0005, for instance, only v0 and v2 become real
      // inputs.
      if (!(inputMask >> n & 1)) {
         s->inputs[n] = ImmFloat4(e, 0.0f, 0.0f, 0.0f, 1.0f);
         return true;
      }
      s->inputs[n] = TARGIEmit_InputRegister(e, n, TARGI_SEM_GENERIC, n, TARGI_MASK_XYZW);
      if (s->integerInputs) {
         if (s->inputsRelative) {
            const uint32_t count = StateFFPKey_ElementCount(s->key);
            // Only an element with this usage and index and a non-zero conversion field refuses
            // the shader. Elements that need no conversion can still be read through an index.
            for (uint32_t i = 0; i < count; i++) {
               const uint32_t el = StateFFPKey_Load32(s->key->vs.elements[i]);
               if (((el >> STATEFFPKEY_EL_USAGE_SHIFT) & 0xFF) == usage &&
                   ((el >> STATEFFPKEY_EL_INDEX_SHIFT) & 0xFF) == usageIndex &&
                   ((el >> STATEFFPKEY_EL_CONV_SHIFT) & 0x7) != 0) {
                  return SHADERTRANS_FAIL(); // an indexed read cannot reach a converted copy
               }
            }
         } else {
            // The converted operand replaces the raw one in the table, so later reads of this
            // register get the converted value.
            s->inputs[n] =
                ShaderTrans_ConvertVertexInput(e, s->key, usage, usageIndex, s->inputs[n]);
         }
      }
      return true;
   }
   case VSREG_OUTPUT: {
      if (!IsVS30(s) || n >= SHADERTRANS_VS30_OUTPUTS) {
         return SHADERTRANS_FAIL();
      }
      uint32_t semantic, semanticIndex;
      if (!ConvertDclUsageToSemantic(usage, usageIndex, &semantic, &semanticIndex)) {
         return false;
      }
      // With clip planes active, the position operand already held in the state is reused and no
      // output is declared here. This test must come before the general cases, which would declare
      // one.
      if (ClipPlaneMask(s) != 0 && semantic == TARGI_SEM_POSITION) {
         s->outputs[n] = s->position;
      } else if (semantic == TARGI_SEM_PSIZE) {
         // Point size is collected in a temp. The state's pointSize and the o# entry both refer to
         // it, so a write through the register is visible under either name.
         s->pointSize = NewTemp(e);
         s->outputs[n] = s->pointSize;
      } else if (s->linkage) {
         // With linkage the output is placed at the shader's own register number n; without it,
         // the output is declared by semantic alone.
         s->outputs[n] = TARGIEmit_OutputAtRegister(e, semantic, semanticIndex, n, TARGI_MASK_XYZW);
      } else {
         s->outputs[n] = TARGIEmit_OutputBySemantic(e, semantic, semanticIndex, TARGI_MASK_XYZW);
      }
      return true;
   }
   case VSREG_SAMPLER: {
      // The sampler type sits in bits 27 to 30. The first usable declaration wins: a repeat, an
      // out-of-range number or an unknown type leaves the state alone and does not fail.
      const uint32_t dim = ShaderTrans_SamplerTypeToDimension((decl >> 27) & 0xF);
      if (n >= SHADERTRANS_VS_SAMPLERS || s->samplerDim[n] != TARGI_DIM_UNKNOWN ||
          dim == TARGI_DIM_UNKNOWN) {
         return true; // ignored
      }
      s->samplerDim[n] = dim;
      // Type 5 marks a sampler that compares. The flag is stored so that the texture fetch can
      // pass it on later.
      s->samplerCompare[n] = ((decl >> 27) & 0xF) == 5 ? 1 : 0;
      s->samplers[n] = TARGIEmit_SamplerEx(e, n, s->samplerCompare[n] != 0);
      return true;
   }
   default:
      return SHADERTRANS_FAIL();
   }
}

bool TranslateDEF(ShaderTransVSState *s, const ShaderInstructionSM3 &inst)
{
   const uint32_t n = ShaderTrans_RegisterNumber(inst.dst);
   if (n >= SHADERTRANS_VS_CONSTS) {
      return SHADERTRANS_FAIL();
   }
   // The reader files the four value tokens under its operand fields, so x, y, z and w have to be
   // picked up in exactly this order.
   const uint32_t bits[4] = {inst.dstRel, inst.src[0].token, inst.src[0].rel, inst.src[1].token};
   if (s->constsRelative) {
      // Indexed reads of c# see the definition through the DEF list.
      TARGIEmit_AddDefConst(s->base.emitter, n, bits);
   }
   float values[4];
   // The tokens already hold float bit patterns, so they are copied without conversion: 0x3F800000
   // becomes 1.0. The immediate is stored even when the DEF list has the value too, for reads with
   // a constant index.
   std::memcpy(values, bits, sizeof values);
   s->defConsts[n] = TARGIEmit_ImmFloat(s->base.emitter, values, 4);
   return true;
}

bool TranslateDEFI(ShaderTransVSState *s, const ShaderInstructionSM3 &inst)
{
   const uint32_t n = ShaderTrans_RegisterNumber(inst.dst);
   if (n >= SHADERTRANS_VS_INTS) {
      return SHADERTRANS_FAIL();
   }
   // The token layout is that of TranslateDEF, but the bits are taken as signed integers.
   const int32_t values[4] = {int32_t(inst.dstRel), int32_t(inst.src[0].token),
                              int32_t(inst.src[0].rel), int32_t(inst.src[1].token)};
   s->intConsts[n] = TARGIEmit_ImmInt(s->base.emitter, values, 4);
   return true;
}

bool TranslateDEFB(ShaderTransVSState *s, const ShaderInstructionSM3 &inst)
{
   const uint32_t n = ShaderTrans_RegisterNumber(inst.dst);
   if (n >= SHADERTRANS_VS_BOOLS) {
      return SHADERTRANS_FAIL();
   }
   s->boolConsts[n] = TARGIEmit_ImmBool(s->base.emitter, (inst.dstRel & 0xFF) != 0);
   return true;
}

// ---------------------------------------------------------------- predicated write-back

void PredicatedWriteBack(ShaderTransVSState *s, const ShaderInstructionSM3 &inst,
                         const TARGIOperand &real, const TARGIOperand &t)
{
   // Copies the finished result in t to the real destination under the predicate. A predicate
   // component may guard several destination components, so those are grouped and at most four
   // conditional blocks are emitted. Takes over t and frees it.
   TARGIEmitContext *e = s->base.emitter;
   const TARGIOperand pred = TempOnFirstUse(e, &s->pred);
   // Source modifier 13 is logical not; with it a block runs when the predicate component is zero.
   const bool nonZero = ((inst.predicate >> 24) & 0xF) != 13;
   const uint32_t swz = (inst.predicate >> 16) & 0xFF;
   for (uint32_t c = 0; c < 4; c++) {
      uint32_t set = 0;
      for (uint32_t i = 0; i < 4; i++) {
         // Collects the destination components whose selector names c. A swizzle of 0x50 selects
         // x, x, y, y, so c = 0 collects x and y, and c = 1 collects z and w.
         if (((swz >> (2 * i)) & 3) == c) {
            set |= 1u << i;
         }
      }
      // Skips predicate components that guard nothing in the write mask, so that no empty block is
      // emitted.
      if ((set & real.mask) == 0) {
         continue;
      }
      TARGIOperand p = ShaderTrans_Replicate(pred, c);
      p.condNonZero = nonZero ? 1 : 0;
      Emit(e, TARGI_OP_UIF, 0, nullptr, 1, &p);
      // The real operand still carries its saturate flag and relative index, so both take effect
      // in this move and not while t was computed.
      Emit1(e, TARGI_OP_MOV, ShaderTrans_WithMask(real, set & real.mask), AsSource(t));
      Emit0(e, TARGI_OP_ENDIF);
   }
   TARGIEmit_FreeTemp(e, t);
}

// ---------------------------------------------------------------- flow control

bool TranslateRET(ShaderTransVSState *s)
{
   // A ret outside a subroutine ends the main program, so the epilogue has to be emitted before
   // the RET. Inside a subroutine it also closes the body.
   TARGIEmitContext *e = s->base.emitter;
   if (!s->base.inSubroutine) {
      // The flag is set before the checks, so it stays set even when the limits or the epilogue
      // fail.
      s->epilogueDone = 1;
      if (!ShaderTrans_CheckLimits(&s->base) || !ShaderTrans_EmitVSEpilogue(s)) {
         return false;
      }
   }
   Emit0(e, TARGI_OP_RET);
   if (s->base.inSubroutine) {
      Emit0(e, TARGI_OP_ENDSUB);
      // Clearing this marks the body as closed; a later ret is then treated as belonging to the
      // main program unless a subroutine has been opened again.
      s->base.inSubroutine = 0;
   }
   return true;
}

} // namespace

namespace shadertransvs {

// Translates one instruction: declarations and constants go straight to their handlers, while the
// rest pass an opcode filter, have their operands translated and are then lowered. Predicated
// results take a detour through a temp. A false return can leave part of the instruction in the
// emitter, so the caller must give up the program.
bool TranslateInstruction(ShaderTransVSState *s, const ShaderOpcodeInfoSM3 &info,
                          const ShaderInstructionSM3 &inst)
{
   TARGIEmitContext *e = s->base.emitter;
   const uint32_t opcode = inst.opcode & 0xFFFF;
   const uint32_t version = s->reader.version;

   // These return before operand translation because their tokens are not ordinary operands: the
   // dst of a dcl is a usage token, and the sources of a def are raw values.
   switch (opcode) {
   case SHADER_SM3_OP_NOP:
   case SHADER_SM3_OP_COMMENT:
   case SHADER_SM3_OP_END:
      return true;
   case SHADER_SM3_OP_DCL:
      return TranslateDCL(s, inst);
   case SHADER_SM3_OP_DEF:
      return TranslateDEF(s, inst);
   case SHADER_SM3_OP_DEFI:
      return TranslateDEFI(s, inst);
   case SHADER_SM3_OP_DEFB:
      return TranslateDEFB(s, inst);
   default:
      break;
   }
   // The filter runs before any operand is translated, so a refused opcode allocates no temp and
   // emits nothing.
   switch (opcode) {
   case OP_MOV:
   case OP_ADD:
   case OP_SUB:
   case OP_MAD:
   case OP_MUL:
   case OP_RCP:
   case OP_RSQ:
   case OP_DP3:
   case OP_DP4:
   case OP_MIN:
   case OP_MAX:
   case OP_SLT:
   case OP_SGE:
   case OP_EXP:
   case OP_LOG:
   case OP_LIT:
   case OP_DST:
   case OP_LRP:
   case OP_FRC:
   case OP_M4X4:
   case SHADER_SM3_OP_M4X3:
   case SHADER_SM3_OP_M3X4:
   case SHADER_SM3_OP_M3X3:
   case OP_M3X2:
   case SHADER_SM3_OP_CALL:
   case SHADER_SM3_OP_CALLNZ:
   case SHADER_SM3_OP_LOOP:
   case SHADER_SM3_OP_RET:
   case SHADER_SM3_OP_ENDLOOP:
   case SHADER_SM3_OP_LABEL:
   case OP_POW:
   case OP_CRS:
   case OP_SGN:
   case OP_ABS:
   case OP_NRM:
   case OP_SINCOS:
   case SHADER_SM3_OP_REP:
   case SHADER_SM3_OP_ENDREP:
   case SHADER_SM3_OP_IF:
   case SHADER_SM3_OP_IFC:
   case SHADER_SM3_OP_ELSE:
   case SHADER_SM3_OP_ENDIF:
   case SHADER_SM3_OP_BREAK:
   case SHADER_SM3_OP_BREAKC:
   case OP_MOVA:
   case OP_EXPP:
   case OP_LOGP:
   case OP_SETP:
   case OP_TEXLDL:
   case SHADER_SM3_OP_BREAKP:
      break;
   default:
      return SHADERTRANS_FAIL(); // pixel-shader and unknown opcodes
   }

   // Destination, predication, sources.
   const bool hasDst = ShaderOpcodeInfoSM3_DstCount(info) != 0;
   TARGIOperand d{};
   TARGIOperand real{};
   // The predicate bit counts only for instructions that write a register; on others it has no
   // effect here.
   const bool predicated = hasDst && (inst.opcode & kPredicatedBit) != 0;
   if (hasDst) {
      if (!TranslateDstReg(s, inst, &d)) {
         return false;
      }
      if (predicated) {
         // The lowerings below see only d, now a temp with the same mask, and need not know about
         // predication. The true destination waits in real.
         real = d;
         d = ShaderTrans_WithMask(NewTemp(e), real.mask);
      }
   }
   TARGIOperand src[4] = {};
   const uint32_t numSrc = ShaderOpcodeInfoSM3_SrcCount(info);
   for (uint32_t i = 0; i < numSrc && i < 4; i++) {
      // A source travels as one 64-bit value, with the register token in the low half and the
      // relative-address token in the high half.
      if (!TranslateSrcReg(s, uint64_t(inst.src[i].token) | uint64_t(inst.src[i].rel) << 32,
                           &src[i])) {
         return false;
      }
      // A sampler is accepted only in an operand position where this opcode takes one, so it
      // cannot end up in arithmetic.
      if (src[i].file == TARGI_FILE_SAMP && !ShaderTrans_SamplerSourceAllowed(opcode, i)) {
         return SHADERTRANS_FAIL();
      }
   }

   const bool vs10 = version == SHADERTRANS_VS10;
   switch (opcode) {
   case OP_ADD:
   case OP_MAD:
   case OP_MUL:
   case OP_DP3:
   case OP_DP4:
   case OP_MIN:
   case OP_MAX:
   case OP_EXP:
   case OP_LRP:
   case OP_FRC:
   case OP_POW:
   case SHADER_SM3_OP_ELSE:
      TranslateSimpleInstruction(e, version, opcode, src, info, d);
      break;
   case OP_MOV:
      // A mov to the address register rounds down, where mova rounds to the nearest integer: 1.7
      // gives 1 here and 2 there. The test uses the token because d may be the predication temp.
      if (ShaderTrans_RegisterType(inst.dst) == VSREG_ADDR) {
         Emit1(e, TARGI_OP_FLR, d, src[0]);
         Emit1(e, TARGI_OP_F2I, d, AsSource(d));
      } else {
         Emit1(e, TARGI_OP_MOV, d, src[0]);
      }
      break;
   case OP_MOVA:
      // The value is written as a float and then read back for the integer conversion, so d has to
      // be a TEMP.
      if (d.file != TARGI_FILE_TEMP) {
         return SHADERTRANS_FAIL();
      }
      Emit1(e, TARGI_OP_ROUND, d, src[0]);
      Emit1(e, TARGI_OP_F2I, d, AsSource(d));
      break;
   case OP_SUB: {
      TARGIOperand b = src[1];
      // The sign is flipped, not set, so subtracting an already negated operand adds it: a - (-b)
      // becomes a + b.
      b.negate ^= 1;
      Emit2(e, TARGI_OP_ADD, d, src[0], b);
      break;
   }
   case OP_SGE:
      TranslateSetCompare(e, TARGI_OP_GE, d, src);
      break;
   case OP_SLT:
      TranslateSetCompare(e, TARGI_OP_LT, d, src);
      break;
   case OP_ABS: {
      TARGIOperand a = src[0];
      // Clearing negate is needed because it would otherwise turn the absolute value into -|x|.
      a.absolute = 1;
      a.negate = 0;
      Emit1(e, TARGI_OP_MOV, d, a);
      break;
   }
   case OP_SGN:
      Emit1(e, TARGI_OP_SSG, d, src[0]);
      break;
   case OP_RCP:
      ShaderTrans_RCP(e, vs10, d, src[0]);
      break;
   case OP_RSQ:
      ShaderTrans_RSQ(e, vs10, d, src[0]);
      break;
   case OP_LOG:
      ShaderTrans_LOG(e, vs10, d, src[0]);
      break;
   case OP_EXPP:
      // Before vs_2_0 this opcode yields the four-part result; from then on it is a plain 2^x. The
      // scalar comes from the fourth selector in vs_1_0 and from the first in vs_1_1.
      if (version < SHADERTRANS_VS20) {
         TranslateEXPP(e, d, ShaderTrans_Replicate(src[0], vs10 ? 3 : 0));
      } else {
         Emit1(e, TARGI_OP_EX2, d, src[0]);
      }
      break;
   case OP_LOGP:
      // The version split is the same as for expp: four parts before vs_2_0, a plain logarithm
      // after.
      if (version < SHADERTRANS_VS20) {
         TranslateLOGP(e, d, ShaderTrans_Replicate(src[0], vs10 ? 3 : 0));
      } else {
         ShaderTrans_LOG(e, false, d, src[0]);
      }
      break;
   case OP_LIT:
      TranslateLIT(e, d, src[0]);
      break;
   case OP_DST:
      ShaderTrans_DST(e, d, src[0], src[1]);
      break;
   case OP_M4X4:
   case SHADER_SM3_OP_M4X3:
   case SHADER_SM3_OP_M3X4:
   case SHADER_SM3_OP_M3X3:
   case OP_M3X2: {
      static constexpr uint32_t kShape[5][2] = {
          {4, 4}, {4, 3}, {3, 4}, {3, 3}, {3, 2}}; // columns, rows
      // The five matrix opcodes are consecutive from 20 to 24, so the distance from the first one
      // selects the shape. The last, 24, gives row 4: three columns and two rows.
      const uint32_t *shape = kShape[opcode - OP_M4X4];
      TARGIOperand rows[4];
      const uint32_t token = inst.src[1].token;
      for (uint32_t r = 0; r < shape[1]; r++) {
         // The rows are consecutive registers starting at the second source, so a 4x4 matrix at c8
         // uses c8 to c11. Only the low 11 bits are advanced, and a carry out of them is dropped
         // so that it cannot alter the other token fields.
         const uint32_t rowToken = (token & ~0x7FFu) | ((token + r) & 0x7FF);
         if (!TranslateSrcReg(s, uint64_t(rowToken) | uint64_t(inst.src[1].rel) << 32, &rows[r])) {
            return false;
         }
         // Each row is translated anew from its own token, so each needs its own sampler check.
         if (rows[r].file == TARGI_FILE_SAMP) {
            return SHADERTRANS_FAIL();
         }
      }
      ShaderTrans_MATRIX(e, shape[0], shape[1], rows, d, src[0]);
      break;
   }
   case OP_SINCOS:
      ShaderTrans_SINCOS(e, d, src[0]);
      break;
   case OP_CRS:
      ShaderTrans_CRS(e, src, d);
      break;
   case OP_NRM:
      ShaderTrans_NRM(e, d, src[0]);
      break;
   case OP_TEXLDL: {
      // The number is taken from the token to index the sampler tables, so it is range-checked
      // even though src[1] is already known to be a sampler.
      const uint32_t n = ShaderTrans_RegisterNumber(inst.src[1].token);
      if (src[1].file != TARGI_FILE_SAMP || n >= SHADERTRANS_VS_SAMPLERS) {
         return SHADERTRANS_FAIL();
      }
      // A vertex fetch has no fixed-function texture stage, so a zeroed one is passed to the
      // shared fetch code.
      const StateFFPKeyTexStage noStage{};
      ShaderTrans_TEX(e, OP_TEXLDL, (inst.opcode >> 16) & 7, s->samplerDim[n], s->samplerCompare[n],
                      &noStage, d, src);
      break;
   }
   // Flow control.
   case SHADER_SM3_OP_IF:
      // The block is recorded before the IF is emitted, so a refused nesting stops the translation
      // without leaving an open IF behind.
      if (!ShaderTrans_OpenConditional(&s->base.cond, opcode)) {
         return false;
      }
      ShaderTrans_IF(e, inst.src[0].token, src[0]);
      break;
   case SHADER_SM3_OP_IFC:
      if (!ShaderTrans_OpenConditional(&s->base.cond, opcode)) {
         return false;
      }
      ShaderTrans_IFC(e, inst.opcode, src);
      break;
   case SHADER_SM3_OP_ENDIF:
      // The closing opcode is checked against the open blocks first, so an unmatched endif emits
      // nothing.
      if (!ShaderTrans_CloseConditional(&s->base.cond, opcode)) {
         return false;
      }
      TranslateSimpleInstruction(e, version, opcode, src, info, d);
      break;
   case SHADER_SM3_OP_BREAK:
      Emit0(e, TARGI_OP_BRK);
      break;
   case SHADER_SM3_OP_BREAKC:
      ShaderTrans_BREAKC(e, inst.opcode, src);
      break;
   case SHADER_SM3_OP_BREAKP:
      ShaderTrans_BREAKP(e, src[0]);
      break;
   case OP_SETP:
      ShaderTrans_SETP(e, inst.opcode, src, d);
      break;
   case SHADER_SM3_OP_LOOP:
      if (!ShaderTrans_OpenConditional(&s->base.cond, opcode)) {
         return false;
      }
      // A loop names its loop register in the first source and its integer constant in the second.
      // The result is returned directly, as there is no destination to write back.
      return ShaderTrans_BeginLoop(&s->base.loops, e, ShaderTrans_RegisterType(inst.src[0].token),
                                   ShaderTrans_RegisterNumber(inst.src[0].token), 1, src[1]);
   case SHADER_SM3_OP_REP:
      if (!ShaderTrans_OpenConditional(&s->base.cond, opcode)) {
         return false;
      }
      // A rep has no loop register, so zeros stand in for it and the count is the first source.
      return ShaderTrans_BeginLoop(&s->base.loops, e, 0, 0, 0, src[0]);
   case SHADER_SM3_OP_ENDLOOP:
   case SHADER_SM3_OP_ENDREP:
      if (!ShaderTrans_CloseConditional(&s->base.cond, opcode)) {
         return false;
      }
      // Both endings share this path; the last argument tells whether the opcode was endloop or
      // endrep.
      return ShaderTrans_EndLoop(&s->base.loops, e, opcode == SHADER_SM3_OP_ENDLOOP ? 1 : 0);
   case SHADER_SM3_OP_CALL:
      // The label token is passed raw, because it names a subroutine and not a value to read.
      return ShaderTrans_CALL(&s->base, inst.src[0].token);
   case SHADER_SM3_OP_CALLNZ:
      return ShaderTrans_CALLNZ(&s->base, inst.src[0].token, inst.src[1].token, src[1]);
   case SHADER_SM3_OP_LABEL:
      return ShaderTrans_LABEL(&s->base, inst);
   case SHADER_SM3_OP_RET:
      if (!TranslateRET(s)) {
         return false;
      }
      break;
   default:
      return SHADERTRANS_FAIL();
   }

   // By now d holds the complete result under the destination mask. The cases above that return
   // directly do not pass through here.
   if (predicated) {
      PredicatedWriteBack(s, inst, real, d);
   }
   return true;
}

} // namespace shadertransvs
