// Hosts for Shim3D's benchmarks: every slot does nothing and the defines hand
// out fake objects, so a benchmark measures Shim3D's own side alone.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <type_traits>

#include "hostops/shim/shim3d.h"

namespace shimbench {

inline uintptr_t gNextObject = 0x1000;
inline uint32_t gNextContext;

template <uint32_t Slot, typename Fn> struct NoOpSlot;
template <uint32_t Slot, typename R, typename... P> struct NoOpSlot<Slot, R (*)(P...)> {
   __attribute__((noinline)) static R Call(P...)
   {
      if constexpr (std::is_pointer_v<R>) {
         gNextObject += 16;
         return reinterpret_cast<R>(gNextObject);
      } else if constexpr (!std::is_void_v<R>) {
         return R{};
      }
   }
};

__attribute__((noinline)) inline void NoOpDraw(uint32_t, Shim3DDrawState *state,
                                               Shim3DDirtyState *dirty, uint32_t vertexCount,
                                               uint32_t)
{
   benchmark::DoNotOptimize(state);
   benchmark::DoNotOptimize(dirty->flags += vertexCount);
}

// Context ids within the host's 512.
inline uint32_t DefineContext(bool)
{
   return gNextContext++ % 512;
}

}  // namespace shimbench

// Every slot a no-op; defines return fake objects, DefineContext 0.
inline HostOps ShimBench_NoOpHost(void)
{
   HostOps t{};
#define SHIMBENCH_FILL(slot, name, ret, params) \
   t.name = &shimbench::NoOpSlot<slot, HostOps_##name##Fn>::Call;
   SHIM3D_HOSTOPS_SLOTS(SHIMBENCH_FILL)
#undef SHIMBENCH_FILL
   return t;
}

// The no-op host whose draws touch their state (so that they are not
// optimised away) and whose contexts get distinct ids.
inline HostOps ShimBench_DrawingHost(void)
{
   HostOps t = ShimBench_NoOpHost();
   t.Draw = shimbench::NoOpDraw;
   t.DefineContext = shimbench::DefineContext;
   return t;
}

// The GL lock seam of a single-threaded benchmark: always held.
inline bool ShimBench_GLHeld(void)
{
   return true;
}
