// Alpha test.
#include "lib/stateFFP/stateFFPTransAlphaTest.h"

#include "lib/stateFFP/stateFFPTransInt.h"
#include "lib/stateFFP/stateRef.h"

using namespace stateffp;

namespace {

// Turns the alpha function held in the pixel key into shader instructions that end in a
// conditional discard. One helper extracts the function number, and both public functions use it,
// so the answer on whether alpha is read agrees with the code emitted. The function is fixed when
// the program is generated, while the reference comes from a derived constant.
uint32_t AlphaFunc(const StateFFPKeyPS *key)
{
   return static_cast<uint32_t>(StateFFPKey_PSState(key)) & STATEFFPKEY_PSS_ALPHAFUNC_MASK;
}

}  // namespace

bool StateFFP_AlphaTestReadsAlpha(const StateFFPKeyPS *key)
{
   return AlphaFunc(key) >= 2;
}

void StateFFP_EmitAlphaTest(TARGIEmitContext *ctx, const StateFFPKeyPS *key, const TARGIOperand &color)
{
   const uint32_t f = AlphaFunc(key);
   if (f == 0) {
      return;
   }
   // The condition is a constant zero and the discard fires on zero, so no colour is read.
   if (f == 1) {
      const int32_t zero = 0;
      Discard(ctx, TARGIEmit_ImmInt(ctx, &zero, 1), false);
      return;
   }
   const TARGIOperand t = NewTemp(ctx);
   Emit(ctx, TARGI_OP_MUL, Masked(t, TARGI_MASK_X), Rep(color, 3), Imm(ctx, 255.0f));
   // Rounding puts alpha on whole steps before the comparison: 0.502 becomes 128.01, then 128,
   // which can equal a reference of 128.
   Emit(ctx, TARGI_OP_ROUND, Masked(t, TARGI_MASK_Y), Rep(t, 0));
   const TARGIOperand r = Rep(TARGIEmit_FFPDerived(ctx, DERIVED_ALPHAREF), 0);
   const TARGIOperand a = Rep(t, 1);
   const TARGIOperand tz = Masked(t, TARGI_MASK_Z);
   switch (f) {
   case 2:  // less
      Emit(ctx, TARGI_OP_LT, tz, a, r);
      break;
   case 3:  // equal
      Emit(ctx, TARGI_OP_EQ, tz, a, r);
      break;
   case 4:  // less or equal
      // Swapped operands express a <= r as r >= a.
      Emit(ctx, TARGI_OP_GE, tz, r, a);
      break;
   case 5:  // greater
      Emit(ctx, TARGI_OP_LT, tz, r, a);
      break;
   case 6:  // not equal
      Emit(ctx, TARGI_OP_NE, tz, a, r);
      break;
   default:  // 7, greater or equal
      Emit(ctx, TARGI_OP_GE, tz, a, r);
      break;
   }
   // The comparison holds when the pixel passes, so the discard fires on a zero result.
   Discard(ctx, Rep(t, 2), false);
   TARGIEmit_FreeTemp(ctx, t);
}
