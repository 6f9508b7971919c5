// FakeHostOps: a host back end for Shim3D tests. Its static trampolines
// forward every host-ops slot to the current test's fake, which logs each
// call as {slot, arguments by value, copies of the records they point to}
// and, for the slots that take the context triple, deep copies of the draw
// and dirty state as the back end saw them.
//
// Behaviour, as a back end would have it:
//  - DefineContext hands out the lowest free id below 512 (or a forced id);
//  - define slots return distinct fake object pointers, or NULL for a slot
//    switched to refuse; destroy slots retire them (`live` holds the rest);
//  - GetCaps copies `caps`; GetSurfaceDimension answers from `dimensions`;
//  - draws and dispatches mark everything dirty with Shim3D_InitRenderState
//    when the context differs from the previous draw's, and reset the dirty
//    record with Shim3D_ResetRenderStateChanges after consuming it, as the
//    Vulkan back end does (switch off with `consumeDirty`).
//
// Test tool only; linked into tests, never into a program.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "public/shim3dHostOps.h"

struct FakeHostCall {
   uint32_t slot;
   std::vector<uint64_t> args;                // integers, bools, float bits, pointer values
   std::vector<std::vector<uint8_t>> pointee; // per argument: bytes of the record it points to
   std::shared_ptr<Shim3DDrawState> drawState; // context-triple slots only
   std::shared_ptr<Shim3DDirtyState> dirtyState;
   uint64_t result = 0; // the object a define slot answered

   template <typename T> T Pointee(size_t arg) const
   {
      T v{};
      if (arg < pointee.size() && pointee[arg].size() >= sizeof(T)) {
         memcpy(static_cast<void *>(&v), pointee[arg].data(), sizeof(T));
      }
      return v;
   }
   // The bytes an array argument pointed to (the first record only).
   const std::vector<uint8_t> &Bytes(size_t arg) const { return pointee.at(arg); }
};

class FakeHostOps {
 public:
   FakeHostOps();
   ~FakeHostOps();
   FakeHostOps(const FakeHostOps &) = delete;
   FakeHostOps &operator=(const FakeHostOps &) = delete;

   static FakeHostOps *Current();
   // The trampoline table; `without` lists slots left NULL.
   static HostOps Table(std::initializer_list<uint32_t> without = {});

   std::vector<FakeHostCall> calls;
   size_t Count(uint32_t slot) const;
   std::vector<FakeHostCall> CallsOf(uint32_t slot) const;
   // Slots of the calls in order.
   std::vector<uint32_t> Slots() const;

   // ---- scripted behaviour ----
   Shim3DHostCaps caps{};
   bool refuse[SHIM3D_HOSTOPS_NUM_SLOTS] = {}; // define slots answer NULL
   std::map<uint32_t, uint32_t> dimensions;    // GetSurfaceDimension by sid; DefineSurface adds
   bool strictSurfaces = false;                // DefineView of a surface not in `dimensions`: NULL
   uint32_t defaultDimension = SHIM3D_DIM_2D;
   int64_t forceContextId = -1;                // DefineContext answers this once
   bool consumeDirty = true;
   uint32_t structureCount = 0;                // ReadbackStructureCount writes it
   std::function<void(const FakeHostCall &)> onCall;
   // When set, a ClearRenderTargetViewBox on this host context whose box is
   // empty or not inside its view's mip level stops the process (a finding
   // for the fuzz targets).
   int64_t checkClearBoxContext = -1;

   // ---- back-end bookkeeping ----
   std::set<uint32_t> contexts;     // live host contexts
   std::set<const void *> live;     // live view, sampler, blend, stream-output objects
   std::set<uint32_t> shaders;      // live shader ids
   uint32_t lastDrawContext = 0xFFFFFFFFu;
   uintptr_t nextObject = 0x100000;
   std::map<uint32_t, std::array<uint32_t, 3>> extents; // by sid, from DefineSurface
   std::map<const void *, Shim3DViewDesc> views;       // live views and their descriptions

   void CheckClearBox(uint32_t cid, const void *view, const QELRenderOpsBox *box) const;

 private:
   template <uint32_t, typename> friend struct FakeTrampoline;
   template <typename R> R Answer(uint32_t slot, const FakeHostCall &c);
};
