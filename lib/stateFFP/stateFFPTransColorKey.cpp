// Colour-key discard sequence.
#include "lib/stateFFP/stateFFPTransColorKey.h"

#include "lib/svga/svga3dFormatTable.h"
#include "lib/targi/targiOpcodes.h"
#include "platform/qelbase/log.h"

namespace {

// Emits a per-component distance test between a value and a colour key, and discards on the
// combined result. StateFFP_EmitColorKey looks up the tolerance for the format, loads it into a
// temporary and hands it to StateFFP_EmitColorKeyDiscard, which reduces four comparisons to one
// condition. The tolerance is chosen while the program is generated, so it is fixed in that
// program.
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
   // Toggling instead of setting keeps the subtraction right for a key operand that already
   // carries a negation.
   negKey.negate ^= 1;
   Emit(ctx, TARGI_OP_ADD, t, value, negKey);
   TARGIOperand absT = t;
   absT.absolute = 1;
   // All ones in each component where |value - key| <= tolerance.
   Emit(ctx, TARGI_OP_GE, t, tolerance, absT);
   TARGIOperand txy = t;
   txy.mask = TARGI_MASK_XY;
   // Folds z into x and w into y; the next AND folds y into x, leaving x set only if all four
   // components matched.
   Emit(ctx, TARGI_OP_AND, txy, t, Swizzled(t, 2, 3, 3, 3));
   TARGIOperand tx = t;
   tx.mask = TARGI_MASK_X;
   Emit(ctx, TARGI_OP_AND, tx, t, Swizzled(t, 1, 1, 1, 1));
   TARGIOperand cond = Swizzled(t, 0, 0, 0, 0);
   // With discardOnMatch zero the same x is tested for zero, so one component outside the
   // tolerance is enough to discard.
   cond.condNonZero = discardOnMatch != 0 ? 1 : 0;
   TARGIEmit_Instruction(ctx, TARGI_OP_DISCARDC, 0, nullptr, 1, &cond, TARGIInstrExtras{});
   TARGIEmit_FreeTemp(ctx, t);
}

void SVGA3dGetEpsilonForFormat(uint32_t format, float epsilon[4])
{
   // Neighbouring 8-bit levels lie 1/255 apart, about twice k8, so a texel one level off the key
   // does not match.
   constexpr float k8 = 1.0f / 512, k5 = 1.0f / 64;
   auto set = [epsilon](float x, float y, float z, float w) {
      epsilon[0] = x;
      epsilon[1] = y;
      epsilon[2] = z;
      epsilon[3] = w;
   };
   switch (format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_A8R8G8B8:
   case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE8_ALPHA8:
   case SVGA3D_B8G8R8X8_UNORM:
      set(k8, k8, k8, k8);
      return;
   case SVGA3D_R5G6B5:
      set(k5, 1.0f / 128, k5, k5);
      return;
   case SVGA3D_X1R5G5B5:
      set(k5, k5, k5, k5);
      return;
   case SVGA3D_A1R5G5B5:
      set(k5, k5, k5, 0.25f);
      return;
   case SVGA3D_A4R4G4B4:
      set(1.0f / 32, 1.0f / 32, 1.0f / 32, 1.0f / 32);
      return;
   default:
      // Logged once per generated keyed lookup, not per draw.
      Log("%s:: Format %u not handled. \n", "SVGA3dGetEpsilonForFormat", format);
      set(0, 0, 0, 0);
      return;
   }
}

void StateFFP_EmitColorKey(TARGIEmitContext *ctx, uint32_t format, const TARGIOperand &value, const TARGIOperand &key)
{
   float e[4];
   SVGA3dGetEpsilonForFormat(format, e);
   // This temporary must stay allocated until the discard sequence, which takes a second one, has
   // read it.
   TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(ctx, 1));
   const TARGIOperand imm = TARGIEmit_ImmFloat(ctx, e, 4);
   TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &t, 1, &imm, TARGIInstrExtras{});
   StateFFP_EmitColorKeyDiscard(ctx, 1, value, key, t);
   TARGIEmit_FreeTemp(ctx, t);
}
