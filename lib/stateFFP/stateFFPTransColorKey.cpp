// Colour-key discard sequence.
#include "lib/stateFFP/stateFFPTransColorKey.h"

#include "lib/targi/targiOpcodes.h"

namespace {

void Emit(TARGIEmitContext *ctx, uint32_t opcode, const TARGIOperand &dst, const TARGIOperand &a,
          const TARGIOperand &b)
{
   TARGIOperand src[2] = {a, b};
   TARGIEmit_Instruction(ctx, opcode, 1, &dst, 2, src, TARGIInstrExtras{});
}

TARGIOperand Swizzled(TARGIOperand op, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   op.swizzle = TARGI_Swizzle(x, y, z, w);
   return op;
}

}  // namespace

void StateFFP_EmitColorKeyDiscard(TARGIEmitContext *ctx, uint32_t discardOnMatch, const TARGIOperand &value,
                                  const TARGIOperand &key, const TARGIOperand &tolerance)
{
   TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(ctx, 1));
   TARGIOperand negKey = key;
   negKey.negate ^= 1;
   Emit(ctx, TARGI_OP_ADD, t, value, negKey);
   TARGIOperand absT = t;
   absT.absolute = 1;
   // All ones in each component where |value - key| <= tolerance.
   Emit(ctx, TARGI_OP_GE, t, tolerance, absT);
   TARGIOperand txy = t;
   txy.mask = TARGI_MASK_XY;
   Emit(ctx, TARGI_OP_AND, txy, t, Swizzled(t, 2, 3, 3, 3));
   TARGIOperand tx = t;
   tx.mask = TARGI_MASK_X;
   Emit(ctx, TARGI_OP_AND, tx, t, Swizzled(t, 1, 1, 1, 1));
   TARGIOperand cond = Swizzled(t, 0, 0, 0, 0);
   cond.condNonZero = discardOnMatch != 0 ? 1 : 0;
   TARGIEmit_Instruction(ctx, TARGI_OP_DISCARDC, 0, nullptr, 1, &cond, TARGIInstrExtras{});
   TARGIEmit_FreeTemp(ctx, t);
}
