/*
 * Each table slot leads to a static trampoline that finds the one live spy through a global,
 * builds a record of the arguments, runs the test's callback and then computes the scripted
 * answer. A spy must therefore exist before any slot is called, and a second one cannot be made
 * until the first is destroyed. Tables are copies of one constant and hold no link to a particular
 * spy.
 */
#include "renderers/testsupport/spyRenderOps.h"

#include <algorithm>

#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsState.h"

namespace {
SpyRenderOps *gSpyCurrent = nullptr;

template <typename T> uint64_t SpyArgValue(T v)
{
   if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<uintptr_t>(v);
   } else if constexpr (std::is_same_v<T, float>) {
      // Keeps the bit pattern rather than the rounded number: 1.0f is logged as 0x3F800000.
      uint32_t bits;
      memcpy(&bits, &v, 4);
      return bits;
   } else if constexpr (std::is_signed_v<T>) {
      // Sign-extends, so an int32_t of -1 is logged as 0xFFFFFFFFFFFFFFFF.
      return static_cast<uint64_t>(static_cast<int64_t>(v));
   } else {
      return static_cast<uint64_t>(v);
   }
}

template <typename T> std::vector<uint8_t> SpyPointee(T v)
{
   if constexpr (std::is_pointer_v<T>) {
      using U = std::remove_cv_t<std::remove_pointer_t<T>>;
      // Pointers to void, caps or scalars, and null pointers, yield an empty entry, which keeps
      // pointee indices in step with args. For an array only the first element is copied.
      if constexpr (!std::is_same_v<U, QELRenderOpsCaps> && !std::is_void_v<U>) {
         static_assert(std::is_trivially_copyable_v<U>);
         if (std::is_class_v<U> && v != nullptr) {
            const uint8_t *b = reinterpret_cast<const uint8_t *>(v);
            return std::vector<uint8_t>(b, b + sizeof(U));
         }
      }
   }
   return {};
}
} // namespace

template <uint32_t Slot, typename Fn> struct SpyTrampoline;

// Splits the slot's function pointer type into result and parameters, giving each slot a function
// of exactly its signature.
template <uint32_t Slot, typename R, typename... P> struct SpyTrampoline<Slot, R (*)(P...)> {
   static R Call(P... p)
   {
      SpyRenderOps *spy = gSpyCurrent;
      VERIFY(spy != nullptr);
      SpyCall c;
      c.slot = Slot;
      (c.args.push_back(SpyArgValue(p)), ...);
      (c.pointee.push_back(SpyPointee(p)), ...);
      if (spy->keepCalls) {
         spy->calls.push_back(c);
      }
      // Filled after the pointee copy, so the log holds the mapping as the caller passed it.
      if constexpr (Slot == QELRO_SLOT_MapSurfaceBox) {
         QELRenderOpsMapping *m = std::get<0>(std::forward_as_tuple(p...));
         m->format = spy->mapFill.format;
         m->width = spy->mapFill.width;
         m->height = spy->mapFill.height;
         m->depth = spy->mapFill.depth;
         m->rowPitch = spy->mapFill.rowPitch;
         m->slicePitch = spy->mapFill.slicePitch;
         m->data = spy->mapFill.data;
      }
      // Runs before the answer is computed, so the callback can still change the result of this
      // very call.
      if (spy->onCall) {
         spy->onCall(spy->keepCalls ? spy->calls.back() : c);
      }
      if constexpr (!std::is_void_v<R>) {
         return spy->template Answer<R>(Slot, c.args);
      }
   }
};

template <typename R> R SpyRenderOps::Answer(uint32_t slot, const std::vector<uint64_t> &args)
{
   switch (slot) {
   case QELRO_SLOT_Start: return R(startResult);
   case QELRO_SLOT_QueryQELCap: return R(args[0] < 32 && (qelCapMask >> args[0] & 1) != 0);
   case QELRO_SLOT_InsertFenceAndFlush: return R(nextFence++);
   case QELRO_SLOT_HasFencePassed: return R(args[0] <= completedUpTo);
   case QELRO_SLOT_DefineContext: return R(nextContextId++);
   default: break;
   }
   // Slots without a case above are answered by return type alone.
   if constexpr (std::is_same_v<R, bool>) {
      return boolResult;
   } else if constexpr (std::is_same_v<R, int32_t>) {
      return failDefines ? -1 : nextObjectId++;
   } else {
      return R{};
   }
}

// SyncToFence raises the completed value: the spy's GPU "finishes" the fence.
namespace {
template <uint32_t Slot, typename Fn> constexpr Fn SpyEntry()
{
   return &SpyTrampoline<Slot, Fn>::Call;
}

void SpySyncToFence(uint64_t fence)
{
   SpyTrampoline<QELRO_SLOT_SyncToFence, QELRenderOps_SyncToFenceFn>::Call(fence);
   SpyRenderOps *spy = SpyRenderOps::Current();
   // Syncing to an older fence must not take completion back: at 5, a sync to 3 leaves 5.
   spy->completedUpTo = std::max(spy->completedUpTo, fence);
}

const QELRenderOps kSpyTable = [] {
   QELRenderOps t{};
#define SPY_FILL(slot, name, ret, kind, params) t.name = SpyEntry<slot, QELRenderOps_##name##Fn>();
   QELRENDEROPS_SLOTS(SPY_FILL)
#undef SPY_FILL
   t.SyncToFence = SpySyncToFence;
   return t;
}();
} // namespace

SpyRenderOps::SpyRenderOps()
{
   VERIFY(gSpyCurrent == nullptr);
   gSpyCurrent = this;
}

SpyRenderOps::~SpyRenderOps()
{
   gSpyCurrent = nullptr;
}

SpyRenderOps *SpyRenderOps::Current()
{
   return gSpyCurrent;
}

QELRenderOps SpyRenderOps::Table(std::initializer_list<uint32_t> without)
{
   QELRenderOps t = kSpyTable;
   for (uint32_t slot : without) {
      VERIFY(slot < QELRENDEROPS_NUM_SLOTS);
      // Relies on slots being 8-byte pointers in slot order: slot 3 occupies bytes 24 to 31.
      memset(reinterpret_cast<uint8_t *>(&t) + slot * 8, 0, 8);
   }
   return t;
}

size_t SpyRenderOps::Count(uint32_t slot) const
{
   return std::count_if(calls.begin(), calls.end(), [&](const SpyCall &c) { return c.slot == slot; });
}

std::vector<SpyCall> SpyRenderOps::CallsOf(uint32_t slot) const
{
   std::vector<SpyCall> out;
   for (const SpyCall &c : calls) {
      if (c.slot == slot) {
         out.push_back(c);
      }
   }
   return out;
}
