// Shared helpers of the fixed-function fix-up emitters.
#pragma once

#include <cstdint>

#include "lib/targi/targiOpcodes.h"
#include "public/targiEmit.h"

namespace stateffp {

// op with the selector at position c of its own swizzle in all four places.
inline TARGIOperand Rep(TARGIOperand op, uint32_t c)
{
   const uint32_t s = (op.swizzle >> (2 * c)) & 3;
   op.swizzle = TARGI_Swizzle(s, s, s, s);
   return op;
}

inline TARGIOperand Masked(TARGIOperand op, uint32_t mask)
{
   op.mask = mask;
   return op;
}

inline TARGIOperand Sat(TARGIOperand op, bool saturate = true)
{
   op.saturate = saturate ? 1 : 0;
   return op;
}

inline TARGIOperand Abs(TARGIOperand op)
{
   op.absolute = 1;
   return op;
}

inline TARGIOperand Neg(TARGIOperand op)
{
   op.negate ^= 1;
   return op;
}

inline void Emit(TARGIEmitContext *ctx, uint32_t opcode, const TARGIOperand &dst, const TARGIOperand &a)
{
   TARGIEmit_Instruction(ctx, opcode, 1, &dst, 1, &a, TARGIInstrExtras{});
}

inline void Emit(TARGIEmitContext *ctx, uint32_t opcode, const TARGIOperand &dst, const TARGIOperand &a,
                 const TARGIOperand &b)
{
   const TARGIOperand src[2] = {a, b};
   TARGIEmit_Instruction(ctx, opcode, 1, &dst, 2, src, TARGIInstrExtras{});
}

inline void Emit(TARGIEmitContext *ctx, uint32_t opcode, const TARGIOperand &dst, const TARGIOperand &a,
                 const TARGIOperand &b, const TARGIOperand &c)
{
   const TARGIOperand src[3] = {a, b, c};
   TARGIEmit_Instruction(ctx, opcode, 1, &dst, 3, src, TARGIInstrExtras{});
}

// DISCARDC of the first component of cond; discards where it is non-zero
// (nonZero) or zero.
inline void Discard(TARGIEmitContext *ctx, TARGIOperand cond, bool nonZero)
{
   cond.condNonZero = nonZero ? 1 : 0;
   TARGIEmit_Instruction(ctx, TARGI_OP_DISCARDC, 0, nullptr, 1, &cond, TARGIInstrExtras{});
}

inline TARGIOperand NewTemp(TARGIEmitContext *ctx)
{
   return TARGIEmit_Temp(TARGIEmit_AllocTemps(ctx, 1));
}

inline TARGIOperand Imm(TARGIEmitContext *ctx, float v)
{
   return TARGIEmit_ImmFloat(ctx, &v, 1);
}

}  // namespace stateffp
