// User clip planes of the generated and translated vertex programs.
#include "lib/stateFFP/stateFFPTrans.h"

#include <algorithm>
#include <bit>

#include "lib/stateFFP/stateFFPTransInt.h"
#include "lib/stateFFP/stateRef.h"
#include "platform/qelbase/panic.h"

using namespace stateffp;

// Declares one or two clip-distance outputs sized to the number of enabled planes, then writes one
// dot product per plane into consecutive components. The position must be in the same space as the
// plane constants. A zero mask declares and emits nothing.
void StateFFP_EmitClipPlanes(TARGIEmitContext *ctx, uint32_t planeMask, bool fixedRegisters, TARGIOperand position)
{
   VERIFY(planeMask <= 0x3F);
   const uint32_t n = static_cast<uint32_t>(std::popcount(planeMask));
   TARGIOperand out[2] = {};
   for (uint32_t k = 0; k < 2; k++) {
      if (n > 4 * k) {
         // Five planes give mask 0xF for k = 0 and 0x1 for k = 1; the guard above keeps the
         // unsigned subtraction from wrapping.
         const uint32_t mask = (1u << std::min(n - 4 * k, 4u)) - 1;
         out[k] = fixedRegisters ? TARGIEmit_OutputAtRegister(ctx, TARGI_SEM_CLIP_DISTANCE, k, 13 + k, mask)
                                 : TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_CLIP_DISTANCE, k, mask);
      }
   }
   uint32_t remaining = planeMask;
   for (uint32_t i = 0; i < n; i++) {
      const uint32_t p = static_cast<uint32_t>(std::countr_zero(remaining));
      // Clears the lowest set bit, so 0x12 yields plane 1, then 0x10 yields plane 4.
      remaining &= remaining - 1;
      const TARGIOperand plane = TARGIEmit_FFPDerived(ctx, DERIVED_UCP_0 + p);
      Emit(ctx, TARGI_OP_DP4, Masked(out[i / 4], 1u << (i % 4)), position, plane);
   }
}
