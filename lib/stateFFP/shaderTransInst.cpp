// SM1-3 instructions without a one-to-one TARGI counterpart: matrix products,
// compare-and-select, normalisation, the scalar functions with their zero
// cases, sincos, cross product, distance vector, pixel kill, labels and
// subroutines, and the predicate- and comparison-driven control flow.
//
// Every read of the caller's sources happens before or in the instruction
// that writes the caller's destination, so a destination may name a source
// (matrix products excepted: they write one component at a time).
#include <cfloat>
#include <initializer_list>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPStates.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/targi/targiOpcodes.h"
#include "platform/qelbase/panic.h"

// ---------------------------------------------------------------- operand shaping

TARGIOperand ShaderTrans_Replicate(TARGIOperand op, uint32_t slot)
{
   // A swizzle packs four 2-bit selectors, with x in the low bits. Multiplying one selector by
   // 0x55 copies it into all four: slot 3 of the identity swizzle gives selector 3, and 3 * 0x55 =
   // 0xFF, which is .wwww. The slot goes through the operand's own swizzle, so it names a
   // component as the shader sees it, not a register component.
   uint32_t sel = (op.swizzle >> (2 * (slot & 3))) & 3;
   op.swizzle = sel * 0x55;
   return op;
}

TARGIOperand ShaderTrans_Swizzle(TARGIOperand op, uint32_t swizzle)
{
   uint32_t own = op.swizzle;
   uint32_t out = 0;
   // Composes the two swizzles: result slot i is the operand's own selector at the slot that the
   // requested swizzle picks for i. An operand already reading .zxyy and asked for .yzxx ends up
   // as .xyzz. Replacing the swizzle instead of composing would lose the one written in the
   // shader.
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

// These two rotations pair up the factors of a cross product. kZWWW folds the upper half of a mask
// onto the lower one in the pixel kill. The fourth selector is filler, because neither use writes
// w through it.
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
   // The temporary belongs to the caller until TARGIEmit_FreeTemp. The mask is kept in the
   // operand, so the same value serves as the destination; reading it back goes through AsSource.
   TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(e, 1));
   t.mask = mask & TARGI_MASK_XYZW;
   return t;
}

TARGIOperand AsSource(TARGIOperand t)
{
   // Undoes the write mask and swizzle so that later Replicate or Swizzle calls start from the
   // identity. Only the components that were written hold a value, so the reader has to stay
   // within the mask given to NewTemp.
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
   // Result and zero test go to separate temporaries, and dst is written only by the final MOVC.
   // That lets dst be the same register as s, and applies dst's saturation to the selected value,
   // not to an intermediate one.
   TARGIOperand t = NewTemp(e, tempMask);
   TARGIOperand u = NewTemp(e, tempMask);
   Emit1(e, opcode, t, s);
   // The test runs per component and is true for -0.0 as well as 0.0, so both get zeroValue and
   // the sign of the zero is lost.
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
   // Row i produces destination component i, so a row whose component is masked out costs no
   // instruction, and components from `rows` upward are left untouched. Since src is read again
   // for each row, a dst that overlaps src would feed earlier results into later rows.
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
   // Testing "less than" and handing MOVC the sources in swapped order is what sends NaN to src1:
   // the comparison is false for NaN, and false takes the last operand. For src0 = -1 the test is
   // true and src2 is taken. A direct src0 >= 0 test would send NaN to src2.
   Emit2(emitter, TARGI_OP_LT, t, src0, Imm(emitter, 0.0f));
   Emit3(emitter, TARGI_OP_MOVC, dst, AsSource(t), src2, src1);
   TARGIEmit_FreeTemp(emitter, t);
}

void ShaderTrans_NRM(TARGIEmitContext *emitter, TARGIOperand dst, TARGIOperand src)
{
   // A single component carries the whole calculation: t.w first receives the squared length and
   // is then overwritten by its reciprocal square root. src is last read in the MUL that writes
   // dst, so dst may be src.
   TARGIOperand t = NewTemp(emitter, TARGI_MASK_W);
   TARGIOperand tw = ShaderTrans_Replicate(AsSource(t), 3);
   Emit2(emitter, TARGI_OP_DP3, t, src, src);
   Emit1(emitter, TARGI_OP_RSQ, t, tw);
   Emit2(emitter, TARGI_OP_MUL, dst, tw, src);
   TARGIEmit_FreeTemp(emitter, t);
}

void ShaderTrans_RCP(TARGIEmitContext *emitter, bool vs10, TARGIOperand dst, TARGIOperand src)
{
   // The operand is reduced to one scalar, taken from slot 3 for vs10 and from slot 0 otherwise,
   // and every written component of dst receives the same reciprocal. An input of 0 yields FLT_MAX
   // in place of infinity.
   TARGIOperand s = ShaderTrans_Replicate(src, vs10 ? 3 : 0);
   ScalarWithZeroCase(emitter, TARGI_OP_RCP, dst.mask, dst, s, FLT_MAX);
}

void ShaderTrans_RSQ(TARGIEmitContext *emitter, bool vs10, TARGIOperand dst, TARGIOperand src)
{
   // Outside vs10 the source keeps its own swizzle, so each destination component gets the
   // function of its own source component. This is why the temporaries are given the full mask.
   TARGIOperand s = vs10 ? ShaderTrans_Replicate(src, 3) : src;
   // The function works on the magnitude: forcing absolute and dropping negate makes -4 and 4 both
   // give 0.5. Without it, negative inputs would give NaN.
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
   // The instruction has two destinations, sine first and cosine second, whereas the shader wants
   // cosine in x and sine in y. An unwanted result goes to the null register, since both
   // destination slots must be filled.
   if (dst.mask & (TARGI_MASK_X | TARGI_MASK_Y)) {
      TARGIOperand out[2] = {NullRegister(), NullRegister()};
      if (dst.mask & TARGI_MASK_Y) {
         out[0] = ShaderTrans_WithMask(dst, TARGI_MASK_Y);  // sine
      }
      if (dst.mask & TARGI_MASK_X) {
         out[1] = ShaderTrans_WithMask(dst, TARGI_MASK_X);  // cosine
      }
      TARGIOperand angle = ShaderTrans_Replicate(src, 0);
      // Saturation is passed explicitly from dst because out[0] may be the null register, which
      // does not carry dst's flag.
      uint32_t pos = TARGIEmit_BeginInstruction(emitter, TARGI_OP_SINCOS, dst.saturate, angle.condNonZero, 2, 1,
                                                TARGIInstrExtras{});
      TARGIEmit_DstOperand(emitter, out[0]);
      TARGIEmit_DstOperand(emitter, out[1]);
      TARGIEmit_SrcOperand(emitter, angle);
      TARGIEmit_EndInstruction(emitter, pos);
   }
   // The constant components are written after the angle has been read. If they came first and dst
   // were the same register as src, an angle stored in z or w would be overwritten before use.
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
      // The subtracted half of the cross product goes to a temporary first, and the MAD below then
      // computes a.yzx * b.zxy - t. For a = (1,0,0) and b = (0,1,0), t.z = a.y * b.x = 0 and the
      // MAD gives z = a.x * b.y - 0 = 1. Both sources are read for the last time in the
      // instruction that writes dst.xyz, so dst may be either of them.
      Emit2(emitter, TARGI_OP_MUL, t, ShaderTrans_Swizzle(src[0], kZXYY), ShaderTrans_Swizzle(src[1], kYZXX));
      TARGIOperand negT = AsSource(t);
      negT.negate = 1;
      Emit3(emitter, TARGI_OP_MAD, ShaderTrans_WithMask(dst, dst.mask & TARGI_MASK_XYZ),
            ShaderTrans_Swizzle(src[0], kYZXX), ShaderTrans_Swizzle(src[1], kZXYY), negT);
      TARGIEmit_FreeTemp(emitter, t);
   }
   // w is not part of the cross product and is set to 1 when asked for. It comes last so that a
   // dst sharing a register with a source does not disturb the products.
   if (dst.mask & TARGI_MASK_W) {
      Emit1(emitter, TARGI_OP_MOV, ShaderTrans_WithMask(dst, TARGI_MASK_W), Imm(emitter, 1.0f));
   }
}

void ShaderTrans_DST(TARGIEmitContext *emitter, TARGIOperand dst, TARGIOperand src0, TARGIOperand src1)
{
   // The result is (1, src0.y * src1.y, src0.z, src1.w). With src0 = (-, d*d, d*d, -) and src1 =
   // (-, 1/d, -, 1/d) this becomes (1, d, d*d, 1/d).
   uint32_t rest = dst.mask & (TARGI_MASK_Y | TARGI_MASK_Z | TARGI_MASK_W);
   if (rest != 0) {
      // y, z and w are collected in a temporary and moved to dst together, because they come from
      // different sources. Writing dst.y directly would damage a later read whenever dst is src0
      // or src1 with a swizzle that picks y.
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
   // x needs no source, so it can be written after the collected components have been moved. If x
   // is the only component asked for, this is the one instruction emitted.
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
      // The comparison is made on the component the swizzle selects, not on the slot number. With
      // mask xyzw and swizzle .xxyy, slots 0 and 2 are kept and slots 1 and 3 are dropped, so kept
      // = 0b0101.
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
   // The pixel is killed by components strictly below zero. Zero, -0.0 and NaN fail this test and
   // let the pixel live.
   Emit2(emitter, TARGI_OP_LT, t, src, Imm(emitter, 0.0f));
   TARGIOperand ts = AsSource(t);
   uint32_t r = 0;
   // With all four components kept, two ORs are enough: the first folds zw onto xy, the second
   // folds y onto x. r stays 0, so the test below reads x.
   if (kept == TARGI_MASK_XYZW) {
      Emit2(emitter, TARGI_OP_OR, ShaderTrans_WithMask(t, TARGI_MASK_XY), ts, ShaderTrans_Swizzle(ts, kZWWW));
      Emit2(emitter, TARGI_OP_OR, ShaderTrans_WithMask(t, TARGI_MASK_X), ts, ShaderTrans_Replicate(ts, 1));
   } else {
      // Finds the lowest kept component, where the flags are gathered. The loop ends because kept
      // is not zero here. For kept = 0b0101, r is 0 and one OR merges z into x; for a single kept
      // component no OR is emitted.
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
   // The flag selects the test for a non-zero value, so the discard happens if at least one of the
   // merged comparison masks was set.
   test.condNonZero = 1;
   Emit(emitter, TARGI_OP_DISCARDC, 0, nullptr, 1, &test);
   TARGIEmit_FreeTemp(emitter, t);
}

// ---------------------------------------------------------------- flow control

void ShaderTrans_IF(TARGIEmitContext *emitter, uint32_t condToken, TARGIOperand cond)
{
   // Predicates hold comparison masks and boolean constants the integers 0
   // and 1, so both are tested as integers: as a float, 1 is a denormal that
   // a device flushing denormals reads as 0. A predicate's test sense is its
   // non-zero-test flag; a boolean constant comes with "not" as its negate
   // flag, which a float or integer negation would not turn into a zero test.
   TARGIOperand c = ShaderTrans_Replicate(cond, 0);
   if (ShaderTrans_RegisterType(condToken) != SHADER_SM3_REG_PREDICATE) {
      // For a boolean constant b, plain use tests for non-zero and "not b" tests for zero, so with
      // b = 0 the second form enters the block. The negate flag must be cleared once it has been
      // turned into the test sense. Absolute is cleared too, since the value is an integer and not
      // a float.
      c.condNonZero = c.negate ? 0 : 1;
      c.negate = 0;
      c.absolute = 0;
   }
   Emit(emitter, TARGI_OP_UIF, 0, nullptr, 1, &c);
}

void ShaderTrans_SETP(TARGIEmitContext *emitter, uint32_t instToken, const TARGIOperand src[2], TARGIOperand dst)
{
   // Greater-than and less-or-equal are made by swapping the operands, not by inverting the
   // opposite comparison. The difference shows with NaN: a <= b emitted as b >= a stays false,
   // while the inverse of a > b would be true.
   switch (ShaderTrans_Comparison(instToken)) {
   case SHADER_SM3_CMP_GT: Emit2(emitter, TARGI_OP_LT, dst, src[1], src[0]); break;
   case SHADER_SM3_CMP_EQ: Emit2(emitter, TARGI_OP_EQ, dst, src[0], src[1]); break;
   case SHADER_SM3_CMP_GE: Emit2(emitter, TARGI_OP_GE, dst, src[0], src[1]); break;
   case SHADER_SM3_CMP_NE: Emit2(emitter, TARGI_OP_NE, dst, src[0], src[1]); break;
   case SHADER_SM3_CMP_LE: Emit2(emitter, TARGI_OP_GE, dst, src[1], src[0]); break;
   default: Emit2(emitter, TARGI_OP_LT, dst, src[0], src[1]); break;  // lt, and 0 and 7
   }
}

void ShaderTrans_IFC(TARGIEmitContext *emitter, uint32_t instToken, const TARGIOperand src[2])
{
   // All four components are compared but only x is tested, so the branch depends on the first
   // component of each source after its swizzle. The block is left open, and the matching ENDIF
   // has to come from the caller or from a later instruction.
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
   // IFC opens the block, and the BRK and ENDIF that follow complete it, so the nesting depth is
   // unchanged afterwards.
   ShaderTrans_IFC(emitter, instToken, src);
   Emit0(emitter, TARGI_OP_BRK);
   Emit0(emitter, TARGI_OP_ENDIF);
}

void ShaderTrans_BREAKP(TARGIEmitContext *emitter, TARGIOperand pred)
{
   // The predicate is handed on as it comes, so its own swizzle and condNonZero flag decide which
   // component is tested and in which sense.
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
   // One bit per label number, in 64-bit words: label 70 is bit 6 of word 1. The bit is set only
   // after the emitter has accepted the label, so a failed definition leaves no mark.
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
   // Clearing functionEnded means another label is refused until this subroutine has ended in
   // turn. LABEL relies on this to keep functions from nesting or running into each other.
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
   // The loop register is read before the instruction is begun, so that whatever that read emits
   // does not land inside the open CAL. The target is recorded as a label reference, not an
   // address, because a subroutine starts only after the previous function has ended and its label
   // can therefore still be undefined here.
   uint32_t pos = TARGIEmit_BeginInstruction(e, TARGI_OP_CAL, false, false, 0, 0, TARGIInstrExtras{});
   TARGIEmit_AddLabelRef(e, pos, ShaderTrans_RegisterNumber(labelToken));
   TARGIEmit_EndInstruction(e, pos);
   // A loop in the subroutine may have changed the register behind aL, so the cached state has to
   // be dropped after the call and not before it.
   ShaderTrans_InvalidateLoopRegister(&ctx->loops);
   return true;
}

bool ShaderTrans_CALLNZ(ShaderTransContext *ctx, uint32_t labelToken, uint32_t condToken, TARGIOperand cond)
{
   // The conditional call is a plain call wrapped in an if block. IF decides the test sense from
   // condToken, and CALL must come between it and the ENDIF so that the subroutine runs just when
   // the condition holds.
   ShaderTrans_IF(ctx->emitter, condToken, cond);
   if (!ShaderTrans_CALL(ctx, labelToken)) {
      return false;
   }
   Emit0(ctx->emitter, TARGI_OP_ENDIF);
   return true;
}

// ---------------------------------------------------------------- texture sampling
//
// The emulated bump formats are read texel by texel: the addressing helpers
// below turn a normalised coordinate into two integer texel coordinates per
// axis (a "texel pair": x u of the first, y v of the first, z u of the second,
// w v of the second) and the weights of the second texels; the decoders turn
// raw texels into the format's values.

namespace {

// TARGI opcodes of the sampling path that the opcode header does not name.
enum : uint32_t {
   kOpU2F = 53,
   kOpSampleB = 72,
   kOpSampleD = 75,
   kOpSampleL = 76,
   kOpResInfo = 78,
   kOpSqrt = 87,
   kOpLod = 93,
};

// The first two components of these swizzles address the four taps in a texel pair: XYXY is (u1
// v1), XWXW is (u1 v2), ZYZY is (u2 v1) and ZWZW is (u2 v2). YZWX is a rotation, used to combine
// each axis flag with its neighbour.
constexpr uint32_t kXYXY = TARGI_Swizzle(0, 1, 0, 1);
constexpr uint32_t kZWZW = TARGI_Swizzle(2, 3, 2, 3);
constexpr uint32_t kXWXW = TARGI_Swizzle(0, 3, 0, 3);
constexpr uint32_t kZYZY = TARGI_Swizzle(2, 1, 2, 1);
constexpr uint32_t kYZWX = TARGI_Swizzle(1, 2, 3, 0);

// A register the helpers were handed, read whole with its own swizzle.
TARGIOperand Read(TARGIOperand op)
{
   // The swizzle and the sign modifiers are kept, so Read and Neg can be nested. Only the settings
   // that belong to a destination are reset.
   op.mask = TARGI_MASK_XYZW;
   op.saturate = 0;
   return op;
}

TARGIOperand ReadSw(TARGIOperand op, uint32_t swizzle)
{
   return ShaderTrans_Swizzle(Read(op), swizzle);
}

// A register the helpers write, limited to `mask`; helpers never saturate.
TARGIOperand Write(TARGIOperand op, uint32_t mask)
{
   // Clears everything that may be left from an earlier use as a source, so one operand value can
   // serve in both roles. The mask given here replaces the operand's own; a caller that must
   // respect the old mask has to intersect the two itself.
   op.mask = mask & TARGI_MASK_XYZW;
   op.saturate = 0;
   op.swizzle = TARGI_SWIZZLE_XYZW;
   op.negate = 0;
   op.absolute = 0;
   return op;
}

TARGIOperand Neg(TARGIOperand op)
{
   // Toggles the flag instead of setting it, so negating an already negated operand gives back the
   // original.
   op.negate ^= 1;
   return op;
}

TARGIOperand ImmF4(TARGIEmitContext *e, float x, float y, float z, float w)
{
   const float v[4] = {x, y, z, w};
   return TARGIEmit_ImmFloat(e, v, 4);
}

TARGIOperand ImmI(TARGIEmitContext *e, int32_t v)
{
   return TARGIEmit_ImmInt(e, &v, 1);
}

TARGIOperand Temp(TARGIEmitContext *e)
{
   return NewTemp(e, TARGI_MASK_XYZW);
}

void Free(TARGIEmitContext *e, const TARGIOperand &t)
{
   TARGIEmit_FreeTemp(e, t);
}

// d = t * a + b, the immediates made in that order.
void MadImm(TARGIEmitContext *e, const TARGIOperand &d, const TARGIOperand &t, float a, float b)
{
   // The immediates are made in separate statements because C++ leaves the evaluation order of
   // function arguments open. Created inside the call, they could reach the emitter in either
   // order.
   TARGIOperand ia = Imm(e, a);
   TARGIOperand ib = Imm(e, b);
   Emit3(e, TARGI_OP_MAD, d, Read(t), ia, ib);
}

}  // namespace

TARGIOperand ShaderTrans_RestrictSwizzleToMask(uint32_t mask, TARGIOperand op)
{
   mask &= TARGI_MASK_XYZW;
   if (mask == 0) {
      return op;
   }
   // Slots outside the mask repeat the selector of the lowest slot inside it, so the instruction
   // refers to no component it does not need. Mask yw with the identity swizzle becomes .yyyw. The
   // early return above is required, as __builtin_ctz is undefined for 0.
   uint32_t g = (uint32_t)__builtin_ctz(mask);
   uint32_t fill = (op.swizzle >> (2 * g)) & 3;
   uint32_t out = 0;
   for (uint32_t i = 0; i < 4; i++) {
      uint32_t sel = (mask >> i) & 1 ? (op.swizzle >> (2 * i)) & 3 : fill;
      out |= sel << (2 * i);
   }
   op.swizzle = out;
   return op;
}

void ShaderTrans_EmitTexelPair(TARGIEmitContext *e, uint32_t mask, TARGIOperand c, TARGIOperand s,
                               TARGIOperand first, TARGIOperand second, TARGIOperand weight)
{
   auto r = [mask](TARGIOperand op) { return ShaderTrans_RestrictSwizzleToMask(mask, Read(op)); };
   // Texel centres lie at half-integers, hence the -0.5. With c = 0.3 and a size of 8 the position
   // is 2.4 - 0.5 = 1.9, which gives first = 1, second = 2 and a weight of 0.9 for the second. The
   // fraction has to be taken before FLR overwrites `first`. The results are still floats and may
   // lie outside the texture; the addressing modes deal with that.
   Emit3(e, TARGI_OP_MAD, Write(first, mask), r(c), r(s), Imm(e, -0.5f));
   Emit1(e, TARGI_OP_FRC, Write(weight, mask), r(first));
   Emit1(e, TARGI_OP_FLR, Write(first, mask), r(first));
   Emit2(e, TARGI_OP_ADD, Write(second, mask), r(first), Imm(e, 1.0f));
}

void ShaderTrans_EmitWrapTexelPair(TARGIEmitContext *e, uint32_t mask, TARGIOperand c, TARGIOperand s,
                                   TARGIOperand first, TARGIOperand second, TARGIOperand weight)
{
   auto r = [mask](TARGIOperand op) { return ShaderTrans_RestrictSwizzleToMask(mask, Read(op)); };
   TARGIOperand t = Temp(e);
   ShaderTrans_EmitTexelPair(e, mask, c, s, first, second, weight);
   // Reduces each coordinate as x - floor(x / s) * s. For a size of 8, texel -1 gives
   // floor(-0.125) = -1 and so -1 + 8 = 7, where a remainder with the sign of x would stay
   // negative. The conversion to integer comes last, because the division needs floats.
   for (TARGIOperand x : {first, second}) {
      Emit2(e, TARGI_OP_DIV, Write(t, mask), r(x), r(s));
      Emit1(e, TARGI_OP_FLR, Write(t, mask), r(t));
      Emit2(e, TARGI_OP_MUL, Write(t, mask), r(t), r(s));
      Emit2(e, TARGI_OP_ADD, Write(x, mask), r(x), Neg(r(t)));
      Emit1(e, TARGI_OP_F2I, Write(x, mask), r(x));
   }
   Free(e, t);
}

void ShaderTrans_CopyXYToZW(TARGIEmitContext *e, uint32_t flags, TARGIOperand dst, TARGIOperand src)
{
   // The low two bits of flags stand for u and v, so axis masks such as 5, 10 and 15 can be passed
   // directly and their upper bits are ignored. A component also has to be in dst's mask to be
   // written. MOV carries integer texels as well as floats.
   if ((flags & 1) && (dst.mask & TARGI_MASK_Z)) {
      Emit1(e, TARGI_OP_MOV, Write(dst, TARGI_MASK_Z), ShaderTrans_Replicate(Read(src), 0));
   }
   if ((flags & 2) && (dst.mask & TARGI_MASK_W)) {
      Emit1(e, TARGI_OP_MOV, Write(dst, TARGI_MASK_W), ShaderTrans_Replicate(Read(src), 1));
   }
}

void ShaderTrans_EmitMirrorTexelPair(TARGIEmitContext *e, uint32_t axes, TARGIOperand c, TARGIOperand s,
                                     TARGIOperand pair, TARGIOperand weights)
{
   TARGIOperand t = Temp(e);
   TARGIOperand p = Temp(e);
   ShaderTrans_EmitTexelPair(e, axes & 3, c, s, pair, t, weights);
   ShaderTrans_CopyXYToZW(e, axes, pair, t);
   // Coordinates modulo the mirror period 2s, then folded back.
   TARGIOperand sxy = ReadSw(s, kXYXY);
   // p holds the period 2s, and the steps up to the next write of `pair` bring both coordinates
   // into [0, 2s). For a size of 8, texel 9 stays 9 and texel -1 becomes 15.
   Emit2(e, TARGI_OP_MUL, p, Imm(e, 2.0f), sxy);
   Emit2(e, TARGI_OP_DIV, t, Read(pair), Read(p));
   Emit1(e, TARGI_OP_FLR, t, Read(t));
   Emit2(e, TARGI_OP_MUL, t, Read(t), Read(p));
   Emit2(e, TARGI_OP_ADD, Write(pair, axes), Read(pair), Neg(Read(t)));
   // Folds with s - |trunc(x - (s - 0.5))| - 1. For a size of 8, texel 3 gives trunc(-4.5) = -4
   // and 8 - 4 - 1 = 3, while texel 9 gives trunc(1.5) = 1 and 8 - 1 - 1 = 6. Texels 7 and 8 both
   // truncate to 0 and give 7, so the edge texel is repeated as mirroring requires.
   Emit2(e, TARGI_OP_ADD, p, Imm(e, -0.5f), sxy);
   Emit2(e, TARGI_OP_ADD, p, Read(pair), Neg(Read(p)));
   Emit1(e, TARGI_OP_TRUNC, p, Read(p));
   TARGIOperand absP = Neg(Read(p));
   absP.absolute = 1;
   Emit2(e, TARGI_OP_ADD, p, sxy, absP);
   // The write is limited to `axes` because the temporaries are computed for all four components.
   // When u and v use different modes, the other axis' results already in `pair` must survive.
   Emit2(e, TARGI_OP_ADD, Write(pair, axes), Read(p), Imm(e, -1.0f));
   Emit1(e, TARGI_OP_F2I, Write(pair, axes), Read(pair));
   Free(e, t);
   Free(e, p);
}

void ShaderTrans_EmitClampTexelPair(TARGIEmitContext *e, uint32_t axes, TARGIOperand c, TARGIOperand s,
                                    TARGIOperand pair, TARGIOperand weights)
{
   TARGIOperand a = Temp(e);
   TARGIOperand b = Temp(e);
   const uint32_t xy = TARGI_MASK_XY, zw = TARGI_MASK_Z | TARGI_MASK_W;
   TARGIOperand cz = ReadSw(c, kXYXY), sz = ReadSw(s, kXYXY);
   // The coordinate is clamped before it is split into texels: at or above 1 the position becomes
   // s - 0.5, at or below 0 it becomes -0.5, and in between it is c * s - 0.5. The xy halves of a
   // and b hold the current value or test, the zw halves the candidates, so the order of these
   // writes matters.
   Emit2(e, TARGI_OP_GE, Write(a, xy), Read(c), ImmF4(e, 1, 1, 0, 0));
   Emit2(e, TARGI_OP_ADD, Write(a, zw), sz, ImmF4(e, 0, 0, -0.5f, -0.5f));
   Emit3(e, TARGI_OP_MAD, Write(b, zw), cz, sz, ImmF4(e, 0, 0, -0.5f, -0.5f));
   Emit3(e, TARGI_OP_MOVC, Write(a, xy), Read(a), ReadSw(a, kZWZW), ReadSw(b, kZWZW));
   Emit2(e, TARGI_OP_GE, Write(a, zw), ImmF4(e, 0, 0, 0, 0), cz);
   Emit3(e, TARGI_OP_MOVC, Write(a, xy), ReadSw(a, kZWZW), ImmF4(e, -0.5f, -0.5f, 0, 0), Read(a));
   // The unclamped floor stays in a.zw because the second texel is derived from it. At c = 0 the
   // floor is -1, so the first texel is raised to 0 and the second is -1 + 1 = 0. Adding 1 to the
   // raised value would wrongly give 1.
   Emit1(e, TARGI_OP_FLR, Write(a, zw), ReadSw(a, kXYXY));
   Emit1(e, TARGI_OP_FRC, Write(weights, axes & 3), Read(a));
   Emit2(e, TARGI_OP_MAX, Write(pair, axes & 3), ReadSw(a, kZWZW), ImmF4(e, 0, 0, 0, 0));
   Emit2(e, TARGI_OP_ADD, Write(b, zw), Read(a), ImmF4(e, 0, 0, 1, 1));
   // Limits the second texel to s - 1. For a size of 8 and c = 1 the position is 7.5, the first
   // texel 7, and the second 8 >= 8, so it is replaced by 7; both taps then read the edge texel.
   Emit2(e, TARGI_OP_GE, Write(a, zw), Read(b), sz);
   Emit2(e, TARGI_OP_ADD, Write(b, xy), Read(s), ImmF4(e, -1, -1, 0, 0));
   if (axes & 12) {
      Emit3(e, TARGI_OP_MOVC, Write(pair, axes & 12), Read(a), ReadSw(b, kXYXY), Read(b));
   }
   Emit1(e, TARGI_OP_F2I, Write(pair, axes), Read(pair));
   Free(e, a);
   Free(e, b);
}

void ShaderTrans_EmitBorderTexelPair(TARGIEmitContext *e, uint32_t axes, TARGIOperand c, TARGIOperand s,
                                     TARGIOperand pair, TARGIOperand weights, TARGIOperand outside)
{
   TARGIOperand t = Temp(e);
   ShaderTrans_EmitTexelPair(e, axes & 3, c, s, pair, t, weights);
   ShaderTrans_CopyXYToZW(e, axes, pair, t);
   // All four flags are cleared so that an axis using another address mode counts as inside.
   // Because of this the helper may run only once per lookup, which holds as two border axes are
   // handled in one call with axes = 15.
   Emit1(e, TARGI_OP_MOV, Write(outside, TARGI_MASK_XYZW), Imm(e, 0.0f));
   Emit2(e, TARGI_OP_ADD, t, Imm(e, -1.0f), ReadSw(s, kXYXY));
   Emit2(e, TARGI_OP_LT, Write(outside, axes), Read(t), Read(pair));  // beyond the last texel
   Emit2(e, TARGI_OP_LT, t, Read(pair), Imm(e, 0.0f));                // before the first
   Emit2(e, TARGI_OP_OR, Write(outside, axes), Read(t), Read(outside));
   // One flag per tap: (u1 v1), (u2 v1), (u2 v2), (u1 v2).
   Emit2(e, TARGI_OP_OR, Write(outside, TARGI_MASK_XYZW), Read(outside), ReadSw(outside, kYZWX));
   // The conversion follows the range tests, which compare floats. Texels outside the range keep
   // their invalid coordinates; the flags are what make the callers replace their values.
   Emit1(e, TARGI_OP_F2I, Write(pair, axes), Read(pair));
   Free(e, t);
}

void ShaderTrans_SelectNearestTexel(TARGIEmitContext *e, TARGIOperand pair, TARGIOperand weights)
{
   TARGIOperand t = Temp(e);
   // A weight of 0.5 or more means the sample point lies in the second texel: c = 0.3 with a size
   // of 8 has weight 0.9 and selects texel 2, and 2.4 does lie in [2, 3). The choice overwrites
   // the first texel in `pair`, so it must come after the filter taps have used it.
   Emit2(e, TARGI_OP_GE, Write(t, TARGI_MASK_XY), Read(weights), Imm(e, 0.5f));
   Emit3(e, TARGI_OP_MOVC, Write(pair, pair.mask & TARGI_MASK_XY), ReadSw(t, kXYXY), ReadSw(pair, kZWZW),
         ReadSw(pair, kXYXY));
   Free(e, t);
}

void ShaderTrans_DecodeX8L8V8U8(TARGIEmitContext *e, uint32_t mask, TARGIOperand t)
{
   if (mask & TARGI_MASK_XY) {
      TARGIOperand d = Write(t, t.mask & TARGI_MASK_XY);
      // Flipping the top bit turns an 8-bit two's complement value into an offset one, which is
      // then scaled by 1/128 and shifted by -1. Raw 0x80 becomes 0 and gives -1; raw 0xFF becomes
      // 127 and gives -1/128. The XOR needs the raw integer, so it must precede the conversion to
      // float.
      Emit2(e, TARGI_OP_XOR, d, Read(t), ImmI(e, 128));
      Emit1(e, kOpU2F, d, Read(t));
      MadImm(e, d, t, 0.0078125f, -1.0f);
   }
   if (mask & TARGI_MASK_Z) {
      TARGIOperand d = Write(t, t.mask & TARGI_MASK_Z);
      // The z channel is unsigned and scaled by 1/255, so 255 gives 1.
      Emit1(e, kOpU2F, d, Read(t));
      Emit2(e, TARGI_OP_MUL, d, Read(t), Imm(e, 0.00392156886f));
   }
   if (mask & TARGI_MASK_W) {
      Emit1(e, TARGI_OP_MOV, Write(t, t.mask & TARGI_MASK_W), Imm(e, 1.0f));
   }
}

void ShaderTrans_DecodeCxV8U8(TARGIEmitContext *e, uint32_t mask, TARGIOperand t)
{
   if (mask & TARGI_MASK_Z) {
      TARGIOperand d = Write(t, t.mask & TARGI_MASK_Z);
      // Rebuilds z from a unit vector as sqrt(1 - x*x - y*y); x = 0.6 and y = 0 give sqrt(0.64) =
      // 0.8. x and y are used as they arrive and are not converted. The MAX keeps vectors longer
      // than 1 from producing the square root of a negative number.
      Emit2(e, TARGI_OP_DP2, d, Read(t), Read(t));
      MadImm(e, d, t, -1.0f, 1.0f);
      Emit2(e, TARGI_OP_MAX, d, Read(t), Imm(e, 0.0f));
      Emit1(e, kOpSqrt, d, Read(t));
   }
   if (mask & TARGI_MASK_W) {
      Emit1(e, TARGI_OP_MOV, Write(t, t.mask & TARGI_MASK_W), Imm(e, 1.0f));
   }
}

void ShaderTrans_DecodeA2W10V10U10(TARGIEmitContext *e, uint32_t mask, TARGIOperand t)
{
   if (mask & TARGI_MASK_XYZ) {
      TARGIOperand d = Write(t, t.mask & TARGI_MASK_XYZ);
      // The same offset trick as for 8 bits, here with the top bit of a 10-bit field and a scale
      // of 1/512. Raw 1023 becomes 511 and gives -1/512.
      Emit2(e, TARGI_OP_XOR, d, Read(t), ImmI(e, 512));
      Emit1(e, kOpU2F, d, Read(t));
      MadImm(e, d, t, 0.001953125f, -1.0f);
   }
   if (mask & TARGI_MASK_W) {
      TARGIOperand d = Write(t, t.mask & TARGI_MASK_W);
      // The 2-bit field is unsigned and scaled by a third, so 0 to 3 cover the range 0 to 1.
      Emit1(e, kOpU2F, d, Read(t));
      Emit2(e, TARGI_OP_MUL, d, Read(t), Imm(e, 0.333333343f));
   }
}

namespace {

using DecodeFn = void (*)(TARGIEmitContext *, uint32_t, TARGIOperand);

// Everything one lookup needs, passed by reference through the plain, sRGB and emulated paths.
// `src` is the caller's full operand array; the explicit-gradient form reads entries 2 and 3 from
// it, so it has to outlive the lookup.
struct TexRead {
   TARGIEmitContext *e;
   uint32_t opcode;
   uint32_t control;
   bool compare;
   TARGIOperand c;    // the coordinate, projected when asked
   TARGIOperand res;  // with the sampler swizzle
   TARGIOperand samp;
   const TARGIOperand *src;
};

// The sampling instruction of the read into `d`.
void EmitSample(const TexRead &r, TARGIOperand d)
{
   TARGIOperand src[5] = {r.c, r.res, r.samp};
   uint32_t op, n = 3;
   // The comparison is checked first, and its reference value is the z of the coordinate, already
   // divided by w for a projected lookup. Forms other than TEX use the variant that reads level 0.
   if (r.compare) {
      op = r.opcode == SHADER_SM3_OP_TEX ? TARGI_OP_SAMPLE_C : TARGI_OP_SAMPLE_C_LZ;
      src[n++] = ShaderTrans_Replicate(r.c, 2);
   } else if (r.opcode == SHADER_SM3_OP_TEXLDL) {
      op = kOpSampleL;
      src[n++] = ShaderTrans_Replicate(r.c, 3);
   } else if (r.opcode == SHADER_SM3_OP_TEXLDD) {
      op = kOpSampleD;
      src[n++] = r.src[2];
      src[n++] = r.src[3];
   } else if (r.control == 2) {
      // With this control value the w of the coordinate is a level-of-detail bias. The
      // explicit-level form above takes its level from the same component.
      op = kOpSampleB;
      src[n++] = ShaderTrans_Replicate(r.c, 3);
   } else {
      op = TARGI_OP_SAMPLE;
   }
   Emit(r.e, op, 1, &d, n, src);
}

uint32_t StageBits(const StateFFPKeyTexStage *stage)
{
   return StateFFPKey_Load32(stage->bits);
}

void SRGBDecode(const TexRead &r, TARGIOperand dst, uint32_t convert)
{
   TARGIEmitContext *e = r.e;
   uint32_t dm = dst.mask;
   TARGIOperand t = Temp(e);
   EmitSample(r, Write(t, dm));
   TARGIOperand g = Temp(e);
   // Chooses between the two sRGB segments per component. The linear one is t * 0.077399; the
   // other is (t * 0.947867 + 0.052133) ^ 2.4, which takes 0.5 to about 0.214. Both are computed
   // and MOVC picks one, so no branch is needed.
   Emit2(e, TARGI_OP_GE, Write(g, convert), Imm(e, 0.04045f), Read(t));  // linear segment
   TARGIOperand x = Temp(e);
   MadImm(e, Write(x, convert), t, 0.947867f, 0.052133f);
   for (uint32_t i = 0; i < 4; i++) {
      if ((convert >> i) & 1) {
         Emit2(e, TARGI_OP_POW, Write(x, 1u << i), ShaderTrans_Replicate(Read(x), i), Imm(e, 2.4f));
      }
   }
   TARGIOperand l = Temp(e);
   Emit2(e, TARGI_OP_MUL, Write(l, convert), Read(t), Imm(e, 0.077399f));
   // dst is written only here and in the alpha move below, and both read temporaries alone. The
   // coordinate may therefore share dst's register, and dst's saturation applies to the final
   // colour.
   Emit3(e, TARGI_OP_MOVC, ShaderTrans_WithMask(dst, convert), Read(g), Read(l), Read(x));
   Free(e, l);
   Free(e, x);
   Free(e, g);
   if (dm != convert) {
      Emit1(e, TARGI_OP_MOV, ShaderTrans_WithMask(dst, dm & ~convert), Read(t));  // alpha passes unchanged
   }
   Free(e, t);
}

// Four taps of the current slice (A.z), fetched, converted, border-replaced
// and filtered; returns the filtered temporary.
TARGIOperand FilterSlice(const TexRead &r, DecodeFn decode, TARGIOperand a, TARGIOperand x, TARGIOperand wt,
                         const TARGIOperand *outside, TARGIOperand border)
{
   TARGIEmitContext *e = r.e;
   TARGIOperand res = r.res;
   auto tap = [&](uint32_t swizzle) {
      TARGIOperand t = Temp(e);
      // Only a.xy changes from tap to tap. The caller must have put the slice in a.z and the mip
      // level in a.w beforehand, as LOAD takes all of them from this register as integers.
      Emit1(e, TARGI_OP_MOV, Write(a, TARGI_MASK_XY), ReadSw(x, swizzle));
      Emit2(e, TARGI_OP_LOAD, t, Read(a), res);
      decode(e, TARGI_MASK_XYZW, t);
      return t;
   };
   TARGIOperand t00 = tap(kXYXY), t01 = tap(kXWXW), t10 = tap(kZYZY), t11 = tap(kZWZW);
   // The border replaces texels after decoding, because the border colour is already in final
   // float form. Flags 0 to 3 stand for (u1 v1), (u2 v1), (u2 v2) and (u1 v2), which is why t10
   // takes flag 1 and t01 takes flag 3.
   if (outside != nullptr) {
      const TARGIOperand f = Read(*outside);
      Emit3(e, TARGI_OP_MOVC, t00, ShaderTrans_Replicate(f, 0), border, Read(t00));
      Emit3(e, TARGI_OP_MOVC, t10, ShaderTrans_Replicate(f, 1), border, Read(t10));
      Emit3(e, TARGI_OP_MOVC, t11, ShaderTrans_Replicate(f, 2), border, Read(t11));
      Emit3(e, TARGI_OP_MOVC, t01, ShaderTrans_Replicate(f, 3), border, Read(t01));
   }
   TARGIOperand wx = ShaderTrans_Replicate(Read(wt), 0);
   // The weights belong to the second texel of each axis, so the u2 and v2 taps are the operands
   // scaled by them. The two rows are blended along u first, then with each other along v. t00
   // collects the result and passes to the caller, who must free it.
   Emit3(e, TARGI_OP_LRP, t00, wx, Read(t10), Read(t00));
   Free(e, t10);
   Emit3(e, TARGI_OP_LRP, t01, wx, Read(t11), Read(t01));
   Free(e, t11);
   Emit3(e, TARGI_OP_LRP, t00, ShaderTrans_Replicate(Read(wt), 1), Read(t01), Read(t00));
   Free(e, t01);
   return t00;
}

void Emulate(const TexRead &r, TARGIOperand dst, uint32_t dimension, uint32_t bits,
             const StateFFPKeyTexStage *stage)
{
   TARGIEmitContext *e = r.e;
   DecodeFn decode;
   switch ((bits >> STATEFFPKEY_TS_FORMAT_SHIFT) & 0xFF) {
   case SVGA3D_BUMPX8L8V8U8:
   case SVGA3D_X8L8V8U8: decode = ShaderTrans_DecodeX8L8V8U8; break;
   case SVGA3D_CxV8U8: decode = ShaderTrans_DecodeCxV8U8; break;
   case SVGA3D_A2W10V10U10: decode = ShaderTrans_DecodeA2W10V10U10; break;
   default: NOT_REACHED();  // the key marks only these formats
   }
   bool magPoint = ((bits >> STATEFFPKEY_TS_MAGFILTER_SHIFT) & 7) == 1;
   bool minPoint = ((bits >> STATEFFPKEY_TS_MINFILTER_SHIFT) & 7) == 1;

   // With point filtering in both directions no texels are blended, so the sampler can fetch the
   // raw texel itself and it only needs decoding.
   if (magPoint && minPoint) {
      TARGIOperand t = Temp(e);
      EmitSample(r, Write(t, dst.mask));
      decode(e, dst.mask, t);
      Emit1(e, TARGI_OP_MOV, dst, Read(t));
      Free(e, t);
      return;
   }

   if (dimension == TARGI_DIM_CUBE) {
      // The plain average of the gathered footprint.
      TARGIOperand k[4] = {Temp(e), Temp(e), Temp(e), Temp(e)};
      TARGIOperand q = Temp(e);
      for (uint32_t ch = 0; ch < 4; ch++) {
         TARGIOperand samp = r.samp;
         samp.swizzle = ch * 0x55;
         samp.singleComp = 1;
         TARGIOperand src[3] = {r.c, r.res, samp};
         // A gather returns one channel of four texels, while the decoders need all channels of
         // one texel. The loops transpose: component i of the gather for channel ch goes to
         // component ch of k[i].
         Emit(e, TARGI_OP_GATHER4, 1, &q, 3, src);
         for (uint32_t i = 0; i < 4; i++) {
            Emit1(e, TARGI_OP_MOV, Write(k[i], 1u << ch), ShaderTrans_Replicate(Read(q), i));
         }
      }
      Free(e, q);
      // Each texel is decoded before averaging. Averaging raw values would mix encodings that the
      // decoders treat bit by bit or non-linearly. Three blends at 0.5 then give each of the four
      // texels a weight of a quarter.
      for (TARGIOperand &t : k) {
         decode(e, TARGI_MASK_XYZW, t);
      }
      TARGIOperand wt = Temp(e);
      Emit1(e, TARGI_OP_MOV, Write(wt, TARGI_MASK_XY), Imm(e, 0.5f));
      Emit3(e, TARGI_OP_LRP, k[0], ShaderTrans_Replicate(Read(wt), 0), Read(k[2]), Read(k[0]));
      Free(e, k[2]);
      Emit3(e, TARGI_OP_LRP, k[1], ShaderTrans_Replicate(Read(wt), 0), Read(k[3]), Read(k[1]));
      Free(e, k[3]);
      Emit3(e, TARGI_OP_LRP, dst, ShaderTrans_Replicate(Read(wt), 1), Read(k[1]), Read(k[0]));
      Free(e, k[1]);
      Free(e, k[0]);
      Free(e, wt);
      return;
   }

   // Manual bilinear filtering at mip level 0, trilinear across the slices
   // of a volume texture.
   TARGIOperand s = Temp(e), wt = Temp(e), outside = Temp(e), x = Temp(e);
   TARGIOperand src2[2] = {Imm(e, 0.0f), r.res};
   Emit(e, kOpResInfo, 1, &s, 2, src2);
   // The size is needed as a float, since the addressing helpers multiply and divide by it.
   Emit1(e, kOpU2F, s, Read(s));
   TARGIOperand z0 = Temp(e), z1 = Temp(e);
   bool volume = dimension == TARGI_DIM_3D;
   if (volume) {
      // The third axis always wraps, whatever the stage's W mode.
      ShaderTrans_EmitWrapTexelPair(e, TARGI_MASK_Z, r.c, s, z0, z1, wt);
   } else {
      Emit1(e, TARGI_OP_MOV, Write(z0, TARGI_MASK_Z), ImmI(e, 0));
      Emit1(e, TARGI_OP_MOV, Write(z1, TARGI_MASK_Z), ImmI(e, 0));
   }
   uint32_t modeU = (bits >> STATEFFPKEY_TS_ADDRESSU_SHIFT) & 7;
   uint32_t modeV = (bits >> STATEFFPKEY_TS_ADDRESSV_SHIFT) & 7;
   // x receives the texel pair and wt the weights. `axes` marks pair components, so 5 is u (x and
   // z) and 10 is v (y and w), while `comps` names the same axes as coordinate components for the
   // wrap helper, which returns its two texels in separate registers. Modes not listed are treated
   // as clamp.
   auto address = [&](uint32_t mode, uint32_t axes, uint32_t comps) {
      switch (mode) {
      case SVGA3D_TEX_ADDRESS_WRAP: {
         TARGIOperand v = Temp(e);
         ShaderTrans_EmitWrapTexelPair(e, comps, r.c, s, x, v, wt);
         ShaderTrans_CopyXYToZW(e, axes, x, v);
         Free(e, v);
         break;
      }
      case SVGA3D_TEX_ADDRESS_MIRROR: ShaderTrans_EmitMirrorTexelPair(e, axes, r.c, s, x, wt); break;
      case SVGA3D_TEX_ADDRESS_BORDER: ShaderTrans_EmitBorderTexelPair(e, axes, r.c, s, x, wt, outside); break;
      default: ShaderTrans_EmitClampTexelPair(e, axes, r.c, s, x, wt); break;
      }
   };
   if (modeU == modeV) {
      address(modeU, 15, TARGI_MASK_XY);
   } else {
      address(modeU, 5, TARGI_MASK_X);
      address(modeV, 10, TARGI_MASK_Y);
   }
   bool border = modeU == 4 || modeV == 4;
   TARGIOperand borderColor{};
   if (border) {
      uint32_t v = StateFFPKey_Load32(stage->borderColor);
      // The key stores the colour with alpha in the top byte, then red, green and blue. 0x80FF0000
      // gives red = 1, green and blue = 0 and alpha = 128/255, about 0.5.
      borderColor = ImmF4(e, (float)((v >> 16) & 0xFF) / 255.0f, (float)((v >> 8) & 0xFF) / 255.0f,
                          (float)(v & 0xFF) / 255.0f, (float)(v >> 24) / 255.0f);
   }
   const TARGIOperand *flags = border ? &outside : nullptr;

   TARGIOperand a = Temp(e);
   // The mip level is an integer 0 and needs setting just once, because neither the taps nor the
   // slice changes write a.w.
   Emit1(e, TARGI_OP_MOV, Write(a, TARGI_MASK_W), ImmI(e, 0));
   Emit1(e, TARGI_OP_MOV, Write(a, TARGI_MASK_Z), Read(z0));
   TARGIOperand result = FilterSlice(r, decode, a, x, wt, flags, borderColor);
   if (volume) {
      // The second slice is filtered with the same u and v texels and weights, and only the slice
      // index differs. The two results are then blended by the weight along the third axis.
      Emit1(e, TARGI_OP_MOV, Write(a, TARGI_MASK_Z), Read(z1));
      TARGIOperand r1 = FilterSlice(r, decode, a, x, wt, flags, borderColor);
      Emit3(e, TARGI_OP_LRP, result, ShaderTrans_Replicate(Read(wt), 2), Read(r1), Read(result));
      Free(e, r1);
   }

   // One of the two filters is point and the other is not, so which one applies depends on the
   // level of detail at run time. Both results are computed and the right one is selected at the
   // end.
   if (magPoint != minPoint) {
      // The nearest texel, per axis the second when its weight is at least
      // 0.5; a volume's slice is chosen the same way, and a texel outside
      // along a border axis takes the border colour like the filter taps.
      TARGIOperand sel{}, out{};
      if (volume || border) {
         sel = Temp(e);
         Emit2(e, TARGI_OP_GE, Write(sel, TARGI_MASK_XYZ), Read(wt), Imm(e, 0.5f));
      }
      if (volume) {
         Emit3(e, TARGI_OP_MOVC, Write(a, TARGI_MASK_Z), ShaderTrans_Replicate(Read(sel), 2), Read(z1), Read(z0));
      }
      if (border) {
         out = Temp(e);
         TARGIOperand f = Read(outside);
         TARGIOperand su = ShaderTrans_Replicate(Read(sel), 0);
         // Narrows the four tap flags to the chosen texel. The u choice picks one flag in the v1
         // row and one in the v2 row, then the v choice picks between the rows. Weights (0.9, 0.2)
         // select u2 and v1, hence flag 1.
         Emit3(e, TARGI_OP_MOVC, Write(out, TARGI_MASK_X), su, ShaderTrans_Replicate(f, 1),
               ShaderTrans_Replicate(f, 0));
         Emit3(e, TARGI_OP_MOVC, Write(out, TARGI_MASK_Y), su, ShaderTrans_Replicate(f, 2),
               ShaderTrans_Replicate(f, 3));
         Emit3(e, TARGI_OP_MOVC, Write(out, TARGI_MASK_X), ShaderTrans_Replicate(Read(sel), 1),
               ShaderTrans_Replicate(Read(out), 1), ShaderTrans_Replicate(Read(out), 0));
      }
      if (volume || border) {
         Free(e, sel);
      }
      // This overwrites the first texel in x, so it has to stay behind the FilterSlice calls,
      // which read all four components.
      ShaderTrans_SelectNearestTexel(e, x, wt);
      Emit1(e, TARGI_OP_MOV, Write(a, TARGI_MASK_XY), ReadSw(x, kXYXY));
      TARGIOperand n = Temp(e);
      Emit2(e, TARGI_OP_LOAD, n, Read(a), r.res);
      decode(e, TARGI_MASK_XYZW, n);
      if (border) {
         Emit3(e, TARGI_OP_MOVC, n, ShaderTrans_Replicate(Read(out), 0), borderColor, Read(n));
         Free(e, out);
      }
      TARGIOperand ld = Temp(e);
      TARGIOperand lodRes = r.res;
      lodRes.swizzle = 0x55;  // the unclamped level of detail
      TARGIOperand src3[3] = {r.c, lodRes, r.samp};
      TARGIOperand ldx = Write(ld, TARGI_MASK_X);
      Emit(e, kOpLod, 1, &ldx, 3, src3);
      // A level of detail of 0 or less counts as magnification. The mask is spread over all
      // components so that the MOVC below selects whole texels: the nearest one goes to the
      // magnified case if magPoint is set, and to the minified case otherwise.
      Emit2(e, TARGI_OP_GE, ld, Imm(e, 0.0f), ShaderTrans_Replicate(Read(ld), 0));  // magnified
      if (magPoint) {
         Emit3(e, TARGI_OP_MOVC, result, Read(ld), Read(n), Read(result));
      } else {
         Emit3(e, TARGI_OP_MOVC, result, Read(ld), Read(result), Read(n));
      }
      Free(e, n);
      Free(e, ld);
   }
   // dst is first written here, after the last use of the coordinate, so it may share a register
   // with it. Its mask and saturation apply to the finished value.
   Emit1(e, TARGI_OP_MOV, dst, Read(result));
   for (const TARGIOperand &t : {result, a, z1, z0, x, outside, wt, s}) {
      Free(e, t);
   }
}

}  // namespace

void ShaderTrans_TEX(TARGIEmitContext *emitter, uint32_t opcode, uint32_t control, uint32_t dimension,
                     uint32_t compare, const StateFFPKeyTexStage *stage, TARGIOperand dst, const TARGIOperand *src)
{
   if (opcode != SHADER_SM3_OP_TEX && opcode != SHADER_SM3_OP_TEXLDD &&
       opcode != SHADER_SM3_OP_TEXLDL) {
      NOT_REACHED();  // the callers pass texld, texldd and texldl only
   }
   TexRead r{};
   r.e = emitter;
   r.opcode = opcode;
   r.control = control;
   r.compare = compare != 0;
   r.src = src;
   TARGIOperand sampler = src[1];
   r.res = TARGIEmit_ResourceTyped(emitter, (uint32_t)sampler.index0, dimension, TARGI_RET_FLOAT, TARGI_RET_FLOAT,
                                   TARGI_RET_FLOAT, TARGI_RET_FLOAT, 0);
   // The sampler's swizzle moves to the resource operand, where it reorders the fetched channels.
   // A comparison yields a single value, so the first selector is repeated to give it to all
   // components.
   r.res.swizzle = r.compare ? (sampler.swizzle & 3) * 0x55 : sampler.swizzle;
   r.samp = sampler;
   r.samp.swizzle = TARGI_SWIZZLE_XYZW;

   TARGIOperand p{};
   bool projected = opcode == SHADER_SM3_OP_TEX && control == 1;
   r.c = src[0];
   if (projected) {
      p = Temp(emitter);
      // The reciprocal of w goes to p.w before the MUL uses it for xyz. Dividing z too is needed
      // because a comparison takes its reference from there. A temporary is used so that the
      // caller's coordinate register stays unchanged.
      Emit1(emitter, TARGI_OP_RCP, Write(p, TARGI_MASK_W), ShaderTrans_Replicate(src[0], 3));
      Emit2(emitter, TARGI_OP_MUL, Write(p, TARGI_MASK_XYZ), src[0], ShaderTrans_Replicate(Read(p), 3));
      r.c = Read(p);
   }

   uint32_t bits = StageBits(stage);
   uint32_t convert = dst.mask;
   for (uint32_t i = 0; i < 4; i++) {
      // sRGB conversion applies to colour and not to alpha, and the test looks at the fetched
      // channel, not the destination slot. With a sampler swizzle of .wzyx it is destination x
      // that is left out.
      if (((r.res.swizzle >> (2 * i)) & 3) == 3) {
         convert &= ~(1u << i);  // comes from alpha
      }
   }
   // If only alpha is wanted, convert is 0 and the lookup falls through to the other paths. When a
   // stage asks for both sRGB and a format fix, the sRGB path is taken.
   if ((bits & STATEFFPKEY_TS_SRGB) && convert != 0) {
      SRGBDecode(r, dst, convert);
   } else if (!(bits & STATEFFPKEY_TS_FORMAT_FIX) || r.compare) {
      // A comparison has no emulated form; the key never marks a depth format.
      EmitSample(r, dst);
   } else {
      Emulate(r, dst, dimension, bits, stage);
   }
   if (projected) {
      Free(emitter, p);
   }
}

TARGIOperand ShaderTrans_ConvertVertexInput(TARGIEmitContext *emitter, const StateFFPKey *key, uint32_t usage,
                                            uint32_t usageIndex, TARGIOperand input)
{
   uint32_t count = StateFFPKey_ElementCount(key);
   for (uint32_t i = 0; i < count && i < STATEFFPKEY_NUM_ELEMENTS; i++) {
      uint32_t el = StateFFPKey_Load32(key->vs.elements[i]);
      // The first element whose usage and index match decides. An input without a matching element
      // is returned as it is.
      if (((el >> STATEFFPKEY_EL_USAGE_SHIFT) & 0xFF) != (usage & 0xFF) ||
          ((el >> STATEFFPKEY_EL_INDEX_SHIFT) & 0xFF) != (usageIndex & 0xFF)) {
         continue;
      }
      uint32_t conv = (el >> STATEFFPKEY_EL_CONV_SHIFT) & 7;
      if (conv == 0) {
         return input;
      }
      TARGIOperand t = Temp(emitter);
      // Bit 0 is tested first: it converts xyz from unsigned and sets w to 1. Bit 2 converts all
      // four components from unsigned. What remains, bit 1 alone, converts from signed.
      if (conv & 1) {
         Emit1(emitter, kOpU2F, Write(t, TARGI_MASK_XYZ), input);
         Emit1(emitter, TARGI_OP_MOV, Write(t, TARGI_MASK_W), Imm(emitter, 1.0f));
      } else if (conv & 4) {
         Emit1(emitter, kOpU2F, t, input);
      } else {
         Emit1(emitter, TARGI_OP_I2F, t, input);
      }
      // The temporary is not freed here, since the returned operand refers to it; it has to stay
      // allocated for as long as the input is read.
      return AsSource(t);
   }
   return input;
}
