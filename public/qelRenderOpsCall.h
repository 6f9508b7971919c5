// Call functions for the render ops: every caller above the renderer calls an
// operation through QELRenderOpsCall_<Op>(arguments), which carries the
// calling protocol:
//  1. the caller holds glLock (asserted in the debug build);
//  2. the entry is loaded from the active table at the time of the call;
//  3. the statistics build times the call on "QELRenderOps_<Op>";
//  4. draws bump QELRenderOps_DrawWithoutUpload when no write mapping came
//     since the previous draw, then mark a draw;
//  5. pre-DX draws and clears count their dirty bits before the call; after
//     every call that consumed a dirty record the record is cleared.
// Arguments are passed in the slot's order (public/qelRenderOps.h).
#pragma once

#include <tuple>
#include <type_traits>

#include "platform/qelbase/panic.h"
#include "public/qelBuild.h"
#include "public/qelRenderOps.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsStats.h"

// Counts a pre-DX dirty record into the QELRenderOps_Dirty counters.
void QELRenderOps_CountDirty(const QEL3dContextDirty *dirty);

template <typename Fn> struct QELRenderOpsCaller;

template <typename R, typename... P> struct QELRenderOpsCaller<R (*)(P...)> {
   using F = R (*)(P...);

   template <F QELRenderOps::*Member, uint32_t Slot> static inline R Call(P... args)
   {
      constexpr uint32_t kind = QELRenderOpsSlotKind[Slot];
      ASSERT(gQELRenderOpsSeams.glLockHeld());
      F fn = gQELRenderOpsState.active.*Member;
      QELRO_SLOT_TIMER(timer, Slot);
      if constexpr ((kind & QELRO_KIND_DRAW) != 0) {
         if (gQELRenderOpsState.drawSinceUpload) {
            QELRO_STAT_INC(DrawWithoutUpload);
         }
         gQELRenderOpsState.drawSinceUpload = 1;
      }
      if constexpr ((kind & QELRO_KIND_PREDX) != 0) {
#if QEL_BUILD_STATS
         QELRenderOps_CountDirty(std::get<2>(std::forward_as_tuple(args...)));
#endif
      }
      if constexpr ((kind & (QELRO_KIND_PREDX | QELRO_KIND_DX)) != 0) {
         auto *dirty = std::get<2>(std::forward_as_tuple(args...));
         fn(args...);
         if constexpr ((kind & QELRO_KIND_PREDX) != 0) {
            QEL3dContext_ClearDirty(dirty);
         } else {
            QEL3dDXContext_ClearDirty(dirty);
         }
         if constexpr (!std::is_void_v<R>) {
            static_assert(std::is_void_v<R>, "record-consuming slots return nothing");
         }
      } else {
         return fn(args...);
      }
   }
};

#define QELRO_DEFINE_CALL(slot, name, ret, kind, params)                                           \
   inline constexpr auto QELRenderOpsCall_##name =                                                 \
      &QELRenderOpsCaller<QELRenderOps_##name##Fn>::template Call<&QELRenderOps::name, slot>;
QELRENDEROPS_SLOTS(QELRO_DEFINE_CALL)
#undef QELRO_DEFINE_CALL
