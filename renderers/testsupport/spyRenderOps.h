// SpyRenderOps: a render-ops table for tests. Its static trampolines forward
// every slot to the current test's spy, which logs the call as {slot,
// arguments by value, copies of the records and structures the arguments
// point to at call time} and answers with scripted results.
//
// Test tool only; linked into tests, never into a program.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

#include "public/qelRenderOps.h"

struct SpyCall {
   uint32_t slot;
   std::vector<uint64_t> args;                // integers, bools, float bits, pointer values
   std::vector<std::vector<uint8_t>> pointee; // per argument: bytes of the struct it points to

   template <typename T> T Pointee(size_t arg) const
   {
      T v{};
      if (arg < pointee.size() && pointee[arg].size() == sizeof(T)) {
         memcpy(static_cast<void *>(&v), pointee[arg].data(), sizeof(T));
      }
      return v;
   }
};

class SpyRenderOps {
 public:
   SpyRenderOps();
   ~SpyRenderOps();
   SpyRenderOps(const SpyRenderOps &) = delete;
   SpyRenderOps &operator=(const SpyRenderOps &) = delete;

   static SpyRenderOps *Current();

   // A table with every slot set; `without` lists slots left NULL.
   static QELRenderOps Table(std::initializer_list<uint32_t> without = {});

   std::vector<SpyCall> calls;
   size_t Count(uint32_t slot) const;
   std::vector<SpyCall> CallsOf(uint32_t slot) const;

   // ---- scripted results ----
   bool startResult = true;
   uint32_t qelCapMask = 0;        // QueryQELCap(n) answers bit n
   uint64_t nextFence = 1;         // InsertFenceAndFlush returns 1, 2, 3 ...
   uint64_t completedUpTo = 0;     // HasFencePassed(f) = f <= completedUpTo; SyncToFence raises it
   int32_t nextContextId = 0;      // DefineContext
   int32_t nextObjectId = 0;       // DX defines, DefineQuery, shared handles
   bool failDefines = false;       // DX defines answer -1
   bool boolResult = true;         // other boolean slots
   QELRenderOpsMapping mapFill{};  // MapSurfaceBox copies format..data from here
   std::function<void(const SpyCall &)> onCall; // runs after the call is logged
   bool keepCalls = true;          // false: `calls` stays empty, onCall still sees each call

 private:
   template <uint32_t, typename> friend struct SpyTrampoline;
   template <typename R> R Answer(uint32_t slot, const std::vector<uint64_t> &args);
};
