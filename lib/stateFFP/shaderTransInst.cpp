// SM1-3 instructions without a one-to-one TARGI counterpart: matrix products,
// compare-and-select, normalisation, the scalar functions with their zero
// cases, sincos, cross product, distance vector, pixel kill, labels and
// subroutines, and the predicate- and comparison-driven control flow.
//
// Every read of the caller's sources happens before or in the instruction
// that writes the caller's destination, so a destination may name a source
// (matrix products excepted: they write one component at a time).
#include <cfloat>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/targi/targiOpcodes.h"

// ---------------------------------------------------------------- operand shaping

TARGIOperand ShaderTrans_Replicate(TARGIOperand op, uint32_t slot)
{
   uint32_t sel = (op.swizzle >> (2 * (slot & 3))) & 3;
   op.swizzle = sel * 0x55;
   return op;
}

TARGIOperand ShaderTrans_Swizzle(TARGIOperand op, uint32_t swizzle)
{
   uint32_t own = op.swizzle;
   uint32_t out = 0;
   for (uint32_t i = 0; i < 4; i++) {
      uint32_t pick = (swizzle >> (2 * i)) & 3;
      out |= ((own >> (2 * pick)) & 3) << (2 * i);
   }
   op.swizzle = out;
   return op;
}

TARGIOperand ShaderTrans_WithMask(TARGIOperand op, uint32_t mask)
{
   op.mask = mask & TARGI_MASK_XYZW;
   return op;
}

namespace {

constexpr uint32_t kZXYY = TARGI_Swizzle(2, 0, 1, 1);
constexpr uint32_t kYZXX = TARGI_Swizzle(1, 2, 0, 0);
constexpr uint32_t kZWWW = TARGI_Swizzle(2, 3, 3, 3);

void Emit(TARGIEmitContext *e, uint32_t opcode, uint32_t numDst, const TARGIOperand *dst, uint32_t numSrc,
          const TARGIOperand *src)
{
   TARGIEmit_Instruction(e, opcode, numDst, dst, numSrc, src, TARGIInstrExtras{});
}

void Emit0(TARGIEmitContext *e, uint32_t opcode)
{
   Emit(e, opcode, 0, nullptr, 0, nullptr);
}

void Emit1(TARGIEmitContext *e, uint32_t opcode, const TARGIOperand &dst, const TARGIOperand &a)
{
   Emit(e, opcode, 1, &dst, 1, &a);
}

void Emit2(TARGIEmitContext *e, uint32_t opcode, const TARGIOperand &dst, const TARGIOperand &a,
           const TARGIOperand &b)
{
   TARGIOperand src[2] = {a, b};
   Emit(e, opcode, 1, &dst, 2, src);
}

void Emit3(TARGIEmitContext *e, uint32_t opcode, const TARGIOperand &dst, const TARGIOperand &a,
           const TARGIOperand &b, const TARGIOperand &c)
{
   TARGIOperand src[3] = {a, b, c};
   Emit(e, opcode, 1, &dst, 3, src);
}

TARGIOperand Imm(TARGIEmitContext *e, float v)
{
   return TARGIEmit_ImmFloat(e, &v, 1);
}

// A helper's own temporary: never saturated, identity swizzle.
TARGIOperand NewTemp(TARGIEmitContext *e, uint32_t mask)
{
   TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(e, 1));
   t.mask = mask & TARGI_MASK_XYZW;
   return t;
}

TARGIOperand AsSource(TARGIOperand t)
{
   t.mask = TARGI_MASK_XYZW;
   t.swizzle = TARGI_SWIZZLE_XYZW;
   return t;
}

TARGIOperand NullRegister()
{
   return TARGIEmit_MakeOperand(TARGI_FILE_NULL, 0, 0);
}

// Scalar function with a zero case: OP t, s; EQ u, s, 0; MOVC dst, u, zeroValue, t.
void ScalarWithZeroCase(TARGIEmitContext *e, uint32_t opcode, uint32_t tempMask, TARGIOperand dst,
                        TARGIOperand s, float zeroValue)
{
   TARGIOperand t = NewTemp(e, tempMask);
   TARGIOperand u = NewTemp(e, tempMask);
   Emit1(e, opcode, t, s);
   Emit2(e, TARGI_OP_EQ, u, s, Imm(e, 0.0f));
   Emit3(e, TARGI_OP_MOVC, dst, AsSource(u), Imm(e, zeroValue), AsSource(t));
   TARGIEmit_FreeTemp(e, t);
   TARGIEmit_FreeTemp(e, u);
}

}  // namespace

// ---------------------------------------------------------------- arithmetic

void ShaderTrans_MATRIX(TARGIEmitContext *emitter, uint32_t columns, uint32_t rows, const TARGIOperand *rowOps,
                        TARGIOperand dst, TARGIOperand src)
{
   uint32_t opcode = columns == 3 ? TARGI_OP_DP3 : TARGI_OP_DP4;
   for (uint32_t i = 0; i < rows && i < 4; i++) {
      if ((dst.mask >> i & 1) == 0) {
         continue;
      }
      Emit2(emitter, opcode, ShaderTrans_WithMask(dst, 1u << i), src, rowOps[i]);
   }
}

void ShaderTrans_CMP(TARGIEmitContext *emitter, TARGIOperand dst, TARGIOperand src0, TARGIOperand src1,
                     TARGIOperand src2)
{
   // dst = src0 >= 0 ? src1 : src2; -0.0 and NaN select src1.
   TARGIOperand t = NewTemp(emitter, dst.mask);
   Emit2(emitter, TARGI_OP_LT, t, src0, Imm(emitter, 0.0f));
   Emit3(emitter, TARGI_OP_MOVC, dst, AsSource(t), src2, src1);
   TARGIEmit_FreeTemp(emitter, t);
}

void ShaderTrans_NRM(TARGIEmitContext *emitter, TARGIOperand dst, TARGIOperand src)
{
   TARGIOperand t = NewTemp(emitter, TARGI_MASK_W);
   TARGIOperand tw = ShaderTrans_Replicate(AsSource(t), 3);
   Emit2(emitter, TARGI_OP_DP3, t, src, src);
   Emit1(emitter, TARGI_OP_RSQ, t, tw);
   Emit2(emitter, TARGI_OP_MUL, dst, tw, src);
   TARGIEmit_FreeTemp(emitter, t);
}

void ShaderTrans_RCP(TARGIEmitContext *emitter, bool vs10, TARGIOperand dst, TARGIOperand src)
{
   TARGIOperand s = ShaderTrans_Replicate(src, vs10 ? 3 : 0);
   ScalarWithZeroCase(emitter, TARGI_OP_RCP, dst.mask, dst, s, FLT_MAX);
}

void ShaderTrans_RSQ(TARGIEmitContext *emitter, bool vs10, TARGIOperand dst, TARGIOperand src)
{
   TARGIOperand s = vs10 ? ShaderTrans_Replicate(src, 3) : src;
   s.absolute = 1;
   s.negate = 0;
   ScalarWithZeroCase(emitter, TARGI_OP_RSQ, TARGI_MASK_XYZW, dst, s, FLT_MAX);
}

void ShaderTrans_LOG(TARGIEmitContext *emitter, bool vs10, TARGIOperand dst, TARGIOperand src)
{
   TARGIOperand s = vs10 ? ShaderTrans_Replicate(src, 3) : src;
   s.absolute = 1;
   s.negate = 0;
   ScalarWithZeroCase(emitter, TARGI_OP_LG2, TARGI_MASK_XYZW, dst, s, -FLT_MAX);
}

void ShaderTrans_SINCOS(TARGIEmitContext *emitter, TARGIOperand dst, TARGIOperand src)
{
   if (dst.mask & (TARGI_MASK_X | TARGI_MASK_Y)) {
      TARGIOperand out[2] = {NullRegister(), NullRegister()};
      if (dst.mask & TARGI_MASK_Y) {
         out[0] = ShaderTrans_WithMask(dst, TARGI_MASK_Y);  // sine
      }
      if (dst.mask & TARGI_MASK_X) {
         out[1] = ShaderTrans_WithMask(dst, TARGI_MASK_X);  // cosine
      }
      TARGIOperand angle = ShaderTrans_Replicate(src, 0);
      uint32_t pos = TARGIEmit_BeginInstruction(emitter, TARGI_OP_SINCOS, dst.saturate, angle.condNonZero, 2, 1,
                                                TARGIInstrExtras{});
      TARGIEmit_DstOperand(emitter, out[0]);
      TARGIEmit_DstOperand(emitter, out[1]);
      TARGIEmit_SrcOperand(emitter, angle);
      TARGIEmit_EndInstruction(emitter, pos);
   }
   if (dst.mask & TARGI_MASK_Z) {
      Emit1(emitter, TARGI_OP_MOV, ShaderTrans_WithMask(dst, TARGI_MASK_Z), Imm(emitter, 0.0f));
   }
   if (dst.mask & TARGI_MASK_W) {
      Emit1(emitter, TARGI_OP_MOV, ShaderTrans_WithMask(dst, TARGI_MASK_W), Imm(emitter, 1.0f));
   }
}

void ShaderTrans_CRS(TARGIEmitContext *emitter, const TARGIOperand src[2], TARGIOperand dst)
{
   if (dst.mask & TARGI_MASK_XYZ) {
      TARGIOperand t = NewTemp(emitter, TARGI_MASK_XYZ);
      Emit2(emitter, TARGI_OP_MUL, t, ShaderTrans_Swizzle(src[0], kZXYY), ShaderTrans_Swizzle(src[1], kYZXX));
      TARGIOperand negT = AsSource(t);
      negT.negate = 1;
      Emit3(emitter, TARGI_OP_MAD, ShaderTrans_WithMask(dst, dst.mask & TARGI_MASK_XYZ),
            ShaderTrans_Swizzle(src[0], kYZXX), ShaderTrans_Swizzle(src[1], kZXYY), negT);
      TARGIEmit_FreeTemp(emitter, t);
   }
   if (dst.mask & TARGI_MASK_W) {
      Emit1(emitter, TARGI_OP_MOV, ShaderTrans_WithMask(dst, TARGI_MASK_W), Imm(emitter, 1.0f));
   }
}

void ShaderTrans_DST(TARGIEmitContext *emitter, TARGIOperand dst, TARGIOperand src0, TARGIOperand src1)
{
   uint32_t rest = dst.mask & (TARGI_MASK_Y | TARGI_MASK_Z | TARGI_MASK_W);
   if (rest != 0) {
      TARGIOperand t = NewTemp(emitter, TARGI_MASK_XYZW);
      if (rest & TARGI_MASK_Y) {
         Emit2(emitter, TARGI_OP_MUL, ShaderTrans_WithMask(t, TARGI_MASK_Y), ShaderTrans_Replicate(src0, 1),
               ShaderTrans_Replicate(src1, 1));
      }
      if (rest & TARGI_MASK_Z) {
         Emit1(emitter, TARGI_OP_MOV, ShaderTrans_WithMask(t, TARGI_MASK_Z), ShaderTrans_Replicate(src0, 2));
      }
      if (rest & TARGI_MASK_W) {
         Emit1(emitter, TARGI_OP_MOV, ShaderTrans_WithMask(t, TARGI_MASK_W), ShaderTrans_Replicate(src1, 3));
      }
      Emit1(emitter, TARGI_OP_MOV, ShaderTrans_WithMask(dst, rest), AsSource(t));
      TARGIEmit_FreeTemp(emitter, t);
   }
   if (dst.mask & TARGI_MASK_X) {
      Emit1(emitter, TARGI_OP_MOV, ShaderTrans_WithMask(dst, TARGI_MASK_X), Imm(emitter, 1.0f));
   }
}

void ShaderTrans_TEXKILL(TARGIEmitContext *emitter, uint32_t mask, TARGIOperand src)
{
   // A component whose swizzle repeats an earlier tested one adds nothing.
   uint32_t kept = 0;
   uint32_t selectors = 0;  // bit per source component already tested
   for (uint32_t i = 0; i < 4; i++) {
      if ((mask >> i & 1) == 0) {
         continue;
      }
      uint32_t sel = (src.swizzle >> (2 * i)) & 3;
      if (selectors >> sel & 1) {
         continue;
      }
      selectors |= 1u << sel;
      kept |= 1u << i;
   }
   if (kept == 0) {
      return;
   }
   TARGIOperand t = NewTemp(emitter, kept);
   Emit2(emitter, TARGI_OP_LT, t, src, Imm(emitter, 0.0f));
   TARGIOperand ts = AsSource(t);
   uint32_t r = 0;
   if (kept == TARGI_MASK_XYZW) {
      Emit2(emitter, TARGI_OP_OR, ShaderTrans_WithMask(t, TARGI_MASK_XY), ts, ShaderTrans_Swizzle(ts, kZWWW));
      Emit2(emitter, TARGI_OP_OR, ShaderTrans_WithMask(t, TARGI_MASK_X), ts, ShaderTrans_Replicate(ts, 1));
   } else {
      while ((kept >> r & 1) == 0) {
         r++;
      }
      for (uint32_t i = r + 1; i < 4; i++) {
         if (kept >> i & 1) {
            Emit2(emitter, TARGI_OP_OR, ShaderTrans_WithMask(t, 1u << r), ShaderTrans_Replicate(ts, r),
                  ShaderTrans_Replicate(ts, i));
         }
      }
   }
   TARGIOperand test = ShaderTrans_Replicate(ts, r);
   test.condNonZero = 1;
   Emit(emitter, TARGI_OP_DISCARDC, 0, nullptr, 1, &test);
   TARGIEmit_FreeTemp(emitter, t);
}

// ---------------------------------------------------------------- flow control

void ShaderTrans_IF(TARGIEmitContext *emitter, uint32_t /*condToken*/, TARGIOperand cond)
{
   // Predicates hold comparison masks and boolean constants the integers 0
   // and 1, so both are tested as integers: as a float, 1 is a denormal that
   // a device flushing denormals reads as 0. The operand's non-zero-test flag
   // gives the sense.
   TARGIOperand c = ShaderTrans_Replicate(cond, 0);
   Emit(emitter, TARGI_OP_UIF, 0, nullptr, 1, &c);
}

void ShaderTrans_SETP(TARGIEmitContext *emitter, uint32_t instToken, const TARGIOperand src[2], TARGIOperand dst)
{
   switch (ShaderTrans_Comparison(instToken)) {
   case 1: Emit2(emitter, TARGI_OP_LT, dst, src[1], src[0]); break;  // gt
   case 2: Emit2(emitter, TARGI_OP_EQ, dst, src[0], src[1]); break;
   case 3: Emit2(emitter, TARGI_OP_GE, dst, src[0], src[1]); break;
   case 5: Emit2(emitter, TARGI_OP_NE, dst, src[0], src[1]); break;
   case 6: Emit2(emitter, TARGI_OP_GE, dst, src[1], src[0]); break;  // le
   default: Emit2(emitter, TARGI_OP_LT, dst, src[0], src[1]); break;  // lt, and 0 and 7
   }
}

void ShaderTrans_IFC(TARGIEmitContext *emitter, uint32_t instToken, const TARGIOperand src[2])
{
   TARGIOperand t = NewTemp(emitter, TARGI_MASK_XYZW);
   ShaderTrans_SETP(emitter, instToken, src, t);
   TARGIOperand test = ShaderTrans_Replicate(AsSource(t), 0);
   test.condNonZero = 1;
   Emit(emitter, TARGI_OP_UIF, 0, nullptr, 1, &test);
   // The block that follows may reuse the register.
   TARGIEmit_FreeTemp(emitter, t);
}

void ShaderTrans_BREAKC(TARGIEmitContext *emitter, uint32_t instToken, const TARGIOperand src[2])
{
   ShaderTrans_IFC(emitter, instToken, src);
   Emit0(emitter, TARGI_OP_BRK);
   Emit0(emitter, TARGI_OP_ENDIF);
}

void ShaderTrans_BREAKP(TARGIEmitContext *emitter, TARGIOperand pred)
{
   Emit(emitter, TARGI_OP_UIF, 0, nullptr, 1, &pred);
   Emit0(emitter, TARGI_OP_BRK);
   Emit0(emitter, TARGI_OP_ENDIF);
}

// ---------------------------------------------------------------- labels and subroutines

bool ShaderTrans_LABEL(ShaderTransContext *ctx, const ShaderInstructionSM3 &inst)
{
   uint32_t label = ShaderTrans_RegisterNumber(inst.src[0].token);
   // A subroutine starts only where the previous function has ended with its
   // ret and no block is open.
   if (!ctx->functionEnded || ctx->cond.depth != 0) {
      return SHADERTRANS_FAIL();
   }
   uint64_t bit = 1ull << (label % 64);
   if (ctx->labelsDefined[label / 64] & bit) {
      return SHADERTRANS_FAIL();  // defined twice
   }
   if (!TARGIEmit_DefineLabel(ctx->emitter, label)) {
      return SHADERTRANS_FAIL();
   }
   ctx->labelsDefined[label / 64] |= bit;
   TARGIEmit_BeginSub(ctx->emitter, false, 0);
   ctx->inSubroutine = 1;
   ctx->functionEnded = 0;
   return true;
}

bool ShaderTrans_CALL(ShaderTransContext *ctx, uint32_t labelToken)
{
   if (ShaderTrans_RegisterType(labelToken) != SHADER_SM3_REG_LABEL) {
      return SHADERTRANS_FAIL();
   }
   TARGIEmitContext *e = ctx->emitter;
   // The subroutine sees the current aL, and may run loops of its own.
   ShaderTrans_ReadLoopRegister(&ctx->loops, e);
   uint32_t pos = TARGIEmit_BeginInstruction(e, TARGI_OP_CAL, false, false, 0, 0, TARGIInstrExtras{});
   TARGIEmit_AddLabelRef(e, pos, ShaderTrans_RegisterNumber(labelToken));
   TARGIEmit_EndInstruction(e, pos);
   ShaderTrans_InvalidateLoopRegister(&ctx->loops);
   return true;
}

bool ShaderTrans_CALLNZ(ShaderTransContext *ctx, uint32_t labelToken, uint32_t condToken, TARGIOperand cond)
{
   ShaderTrans_IF(ctx->emitter, condToken, cond);
   if (!ShaderTrans_CALL(ctx, labelToken)) {
      return false;
   }
   Emit0(ctx->emitter, TARGI_OP_ENDIF);
   return true;
}
