/*
 * Stands in for the host operations in tests: calls made through its table are recorded and
 * answered from settings and bookkeeping held in a FakeHostOps. A table entry is a plain function
 * pointer with no object argument, so it finds the fake through gFakeCurrent, which the
 * constructor sets and the destructor clears. The trampoline for a slot copies the arguments and
 * what they point to, appends the record, fills outputs, runs the test's callback and then asks
 * Answer for the return value. Define calls register contexts, shaders, surfaces and objects, and
 * the destroy wrappers remove them. A fake must therefore be alive before an entry is called.
 */
#include "hostops/shim/testsupport/fakeHostOps.h"

#include <algorithm>
#include <tuple>
#include <type_traits>

#include "hostops/shim/shim3d.h"
#include "platform/qelbase/panic.h"
#include "public/shaderSM4.h"
#include "public/spirvShader.h"

namespace {
FakeHostOps *gFakeCurrent = nullptr;

// Widens an argument to 64 bits for the record. A float keeps its bit pattern, so 1.0f is stored
// as 0x3F800000, and a signed value is sign-extended, so -1 becomes all ones; expected values must
// be converted the same way.
template <typename T> uint64_t FakeArgValue(T v)
{
   if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<uintptr_t>(v);
   } else if constexpr (std::is_same_v<T, float>) {
      uint32_t bits;
      memcpy(&bits, &v, 4);
      return bits;
   } else if constexpr (std::is_signed_v<T>) {
      return static_cast<uint64_t>(static_cast<int64_t>(v));
   } else {
      return static_cast<uint64_t>(v);
   }
}

// Records are copied whole; the draw and dirty states go to their own copies.
template <typename T> std::vector<uint8_t> FakePointee(T v)
{
   // Non-pointers, null and void pointers give an empty vector rather than no entry, so an index
   // into pointee is also the argument's index.
   if constexpr (std::is_pointer_v<T>) {
      using U = std::remove_cv_t<std::remove_pointer_t<T>>;
      if constexpr (std::is_class_v<U> && !std::is_same_v<U, Shim3DDrawState> &&
                    !std::is_same_v<U, Shim3DDirtyState>) {
         static_assert(std::is_trivially_copyable_v<U>);
         if (v != nullptr) {
            const uint8_t *b = reinterpret_cast<const uint8_t *>(v);
            return std::vector<uint8_t>(b, b + sizeof(U));
         }
      } else if constexpr (std::is_arithmetic_v<U>) {
         // const: colour and value arrays of four; otherwise one result word
         constexpr size_t n = std::is_const_v<std::remove_pointer_t<T>> ? 4 : 1;
         // A const float pointer yields 16 bytes, so the caller must pass at least four elements;
         // a non-const uint32_t pointer yields 4.
         if (v != nullptr) {
            const uint8_t *b = reinterpret_cast<const uint8_t *>(v);
            return std::vector<uint8_t>(b, b + n * sizeof(U));
         }
      }
   }
   return {};
}

// Keeps the state as it was at the call, since the caller's copy may change afterwards. The
// pointer must not be null. Copies of a record share one snapshot.
template <typename T> void FakeCopyState(FakeHostCall &c, T v)
{
   if constexpr (std::is_same_v<T, Shim3DDrawState *>) {
      c.drawState = std::make_shared<Shim3DDrawState>(*v);
   } else if constexpr (std::is_same_v<T, Shim3DDirtyState *>) {
      c.dirtyState = std::make_shared<Shim3DDirtyState>(*v);
   }
}

// Relies on the draw and dispatch slots being numbered without a gap. The trampoline takes the
// context id from the first argument of such a slot and the dirty state from the third.
constexpr bool IsDrawOrDispatch(uint32_t slot)
{
   return slot >= HOSTOPS_SLOT_Draw && slot <= HOSTOPS_SLOT_DispatchIndirect;
}
} // namespace

// Left undefined, so that only function pointer types, matched by the specialisation below,
// compile.
template <uint32_t Slot, typename Fn> struct FakeTrampoline;

template <uint32_t Slot, typename R, typename... P> struct FakeTrampoline<Slot, R (*)(P...)> {
   static R Call(P... p)
   {
      FakeHostOps *fake = gFakeCurrent;
      VERIFY(fake != nullptr);
      Shim3DDirtyState *dirty = nullptr;
      if constexpr (IsDrawOrDispatch(Slot)) {
         auto args = std::forward_as_tuple(p...);
         uint32_t cid = std::get<0>(args);
         dirty = std::get<2>(args);
         // Runs before the arguments are copied, so after a change of context the recorded dirty
         // state shows the initialised one.
         if (fake->consumeDirty && cid != fake->lastDrawContext) {
            Shim3D_InitRenderState(dirty);
         }
         fake->lastDrawContext = cid;
      }
      FakeHostCall c;
      c.slot = Slot;
      (c.args.push_back(FakeArgValue(p)), ...);
      (c.pointee.push_back(FakePointee(p)), ...);
      (FakeCopyState(c, p), ...);
      // The copies are taken before any output is written below, so pointee holds what the caller
      // passed in, not the answer.
      fake->calls.push_back(c);
      if constexpr (Slot == HOSTOPS_SLOT_GetCaps) {
         *std::get<0>(std::forward_as_tuple(p...)) = fake->caps;
      }
      if constexpr (Slot == HOSTOPS_SLOT_ClearRenderTargetViewBox) {
         auto args = std::forward_as_tuple(p...);
         fake->CheckClearBox(std::get<0>(args), std::get<3>(args), std::get<4>(args));
      }
      if constexpr (Slot == HOSTOPS_SLOT_ReadbackStructureCount) {
         *std::get<1>(std::forward_as_tuple(p...)) = fake->structureCount;
      }
      if (fake->onCall) {
         fake->onCall(fake->calls.back());
      }
      // Comes after the snapshot and the callback, so both still see the changes this draw
      // consumed.
      if (dirty != nullptr && fake->consumeDirty) {
         Shim3D_ResetRenderStateChanges(dirty);
      }
      if constexpr (!std::is_void_v<R>) {
         return fake->template Answer<R>(Slot, fake->calls.back());
      }
   }
};

void FakeHostOps::CheckClearBox(uint32_t cid, const void *view, const QELRenderOpsBox *box) const
{
   // A negative checkClearBoxContext turns the check off; otherwise only that one context is
   // checked.
   if (checkClearBoxContext < 0 || cid != uint64_t(checkClearBoxContext)) {
      return;
   }
   // Goes from the view to its surface id and then to the surface's size, so both must have been
   // defined through the table and not yet destroyed.
   auto v = views.find(view);
   VERIFY(v != views.end());
   auto e = extents.find(v->second.sid);
   VERIFY(e != extents.end());
   const uint32_t mip = v->second.firstMip;
   // Halves the size per mip and stops at 1: a base of 13 at mip 2 gives 3, a base of 5 at mip 3
   // gives 1. Shifting a 32-bit value by 32 or more is undefined, hence the test.
   auto level = [mip](uint32_t base) { return std::max<uint32_t>(mip < 32 ? base >> mip : 0, 1); };
   VERIFY(box->w > 0 && box->h > 0 && box->d > 0);
   // The sum is taken in 64 bits so that a large offset cannot wrap round and pass. A box that
   // ends exactly at the edge is accepted.
   VERIFY(uint64_t(box->x) + box->w <= level(e->second[0]));
   VERIFY(uint64_t(box->y) + box->h <= level(e->second[1]));
   VERIFY(uint64_t(box->z) + box->d <= level(e->second[2]));
}

template <typename R> R FakeHostOps::Answer(uint32_t slot, const FakeHostCall &c)
{
   if constexpr (std::is_integral_v<R>) {
      if (slot == HOSTOPS_SLOT_DefineContext) {
         uint32_t id = 0;
         // A forced id serves one call and is then reset. Otherwise the lowest free id is taken:
         // with 0, 1 and 3 in use, the next is 2.
         if (forceContextId >= 0) {
            id = uint32_t(forceContextId);
            forceContextId = -1;
         } else {
            while (contexts.count(id) != 0) {
               id++;
            }
         }
         contexts.insert(id);
         return R(id);
      }
      if (slot == HOSTOPS_SLOT_GetSurfaceDimension) {
         auto it = dimensions.find(uint32_t(c.args[0]));
         return R(it == dimensions.end() ? defaultDimension : it->second);
      }
   }
   if constexpr (std::is_pointer_v<R>) {
      // Refusals return before anything is registered, so they leave no object behind, though the
      // call itself is already recorded.
      if (refuse[slot]) {
         return nullptr;
      }
      if (slot == HOSTOPS_SLOT_DefineView && strictSurfaces &&
          dimensions.count(c.Pointee<Shim3DViewDesc>(0).sid) == 0) {
         return nullptr;
      }
      // Handles are just numbers 16 apart with no storage behind them; they may be compared but
      // not dereferenced.
      nextObject += 16;
      void *object = reinterpret_cast<void *>(nextObject);
      // Shaders are tracked by the id in the second argument because they are destroyed by id;
      // other objects are tracked by handle.
      if (slot == HOSTOPS_SLOT_DefineShader || slot == HOSTOPS_SLOT_DefineSPIRVShader) {
         shaders.insert(uint32_t(c.args[1]));
      } else {
         live.insert(object);
      }
      // The record is an element of the non-const calls vector, so writing through the cast is
      // valid. The callback has already run and does not see this result.
      const_cast<FakeHostCall &>(c).result = reinterpret_cast<uintptr_t>(object);
      if (slot == HOSTOPS_SLOT_DefineView) {
         views[object] = c.Pointee<Shim3DViewDesc>(0);
      }
      return static_cast<R>(object);
   } else {
      return R{};
   }
}

namespace {
template <uint32_t Slot, typename Fn> constexpr Fn FakeEntry()
{
   return &FakeTrampoline<Slot, Fn>::Call;
}

// Destroy slots also retire what they name.
void FakeDestroyContext(uint32_t cid)
{
   // The call is recorded before the id is retired, so the callback still finds the context
   // registered. The other destroy wrappers keep this order.
   FakeTrampoline<HOSTOPS_SLOT_DestroyContext, HostOps_DestroyContextFn>::Call(cid);
   FakeHostOps::Current()->contexts.erase(cid);
}
void FakeDestroyShader(uint32_t id)
{
   FakeTrampoline<HOSTOPS_SLOT_DestroyShader, HostOps_DestroyShaderFn>::Call(id);
   FakeHostOps::Current()->shaders.erase(id); // an unknown id is harmless
}
void FakeDefineSurface(uint32_t sid, uint32_t format, uint32_t dimension, uint32_t usage,
                       uint16_t bindFlags, uint16_t miscFlags, uint32_t mipLevels,
                       uint32_t sampleCount, uint32_t msPattern, uint32_t qualityLevel,
                       uint32_t width, uint32_t height, uint32_t depth, uint32_t arraySize,
                       uint32_t bufferByteStride)
{
   FakeTrampoline<HOSTOPS_SLOT_DefineSurface, HostOps_DefineSurfaceFn>::Call(
      sid, format, dimension, usage, bindFlags, miscFlags, mipLevels, sampleCount, msPattern,
      qualityLevel, width, height, depth, arraySize, bufferByteStride);
   // Answer reads the dimension and CheckClearBox the extents. Defining the same id again replaces
   // both.
   FakeHostOps::Current()->dimensions[sid] = dimension;
   FakeHostOps::Current()->extents[sid] = {width, height, depth};
}
void FakeDestroySurface(uint32_t sid)
{
   FakeTrampoline<HOSTOPS_SLOT_DestroySurface, HostOps_DestroySurfaceFn>::Call(sid);
   FakeHostOps::Current()->dimensions.erase(sid);
   FakeHostOps::Current()->extents.erase(sid);
}
void FakeDestroySampler(void *o)
{
   FakeTrampoline<HOSTOPS_SLOT_DestroySampler, HostOps_DestroySamplerFn>::Call(o);
   FakeHostOps::Current()->live.erase(o);
}
void FakeDestroyView(void *o)
{
   FakeTrampoline<HOSTOPS_SLOT_DestroyView, HostOps_DestroyViewFn>::Call(o);
   FakeHostOps::Current()->live.erase(o);
   // Without this, CheckClearBox would go on accepting a destroyed view.
   FakeHostOps::Current()->views.erase(o);
}
void FakeDestroyStreamOutput(void *o)
{
   FakeTrampoline<HOSTOPS_SLOT_DestroyStreamOutput, HostOps_DestroyStreamOutputFn>::Call(o);
   FakeHostOps::Current()->live.erase(o);
}
void FakeDestroyBlendState(void *o)
{
   FakeTrampoline<HOSTOPS_SLOT_DestroyBlendState, HostOps_DestroyBlendStateFn>::Call(o);
   FakeHostOps::Current()->live.erase(o);
}

// The macro first gives every listed slot its plain trampoline. The wrappers must be assigned
// afterwards, or the fill would overwrite them and the bookkeeping would stop.
const HostOps kFakeTable = [] {
   HostOps t{};
#define FAKE_FILL(slot, name, ret, params) t.name = FakeEntry<slot, HostOps_##name##Fn>();
   SHIM3D_HOSTOPS_SLOTS(FAKE_FILL)
#undef FAKE_FILL
   t.DestroyContext = FakeDestroyContext;
   t.DestroyShader = FakeDestroyShader;
   t.DefineSurface = FakeDefineSurface;
   t.DestroySurface = FakeDestroySurface;
   t.DestroySampler = FakeDestroySampler;
   t.DestroyView = FakeDestroyView;
   t.DestroyStreamOutput = FakeDestroyStreamOutput;
   t.DestroyBlendState = FakeDestroyBlendState;
   return t;
}();
} // namespace

FakeHostOps::FakeHostOps()
{
   // Two fakes cannot overlap, as the table entries could not tell which one to record into.
   VERIFY(gFakeCurrent == nullptr);
   gFakeCurrent = this;
}

FakeHostOps::~FakeHostOps()
{
   gFakeCurrent = nullptr;
}

FakeHostOps *FakeHostOps::Current()
{
   return gFakeCurrent;
}

HostOps FakeHostOps::Table(std::initializer_list<uint32_t> without)
{
   HostOps t = kFakeTable;
   for (uint32_t slot : without) {
      VERIFY(slot < SHIM3D_HOSTOPS_NUM_SLOTS);
      // Treats the table as 8-byte pointers in slot order, so slot 3 clears bytes 24 to 31. Only
      // the returned copy changes.
      memset(reinterpret_cast<uint8_t *>(&t) + slot * 8, 0, 8);
   }
   return t;
}

// Refused calls count too, since recording comes before the answer.
size_t FakeHostOps::Count(uint32_t slot) const
{
   return std::count_if(calls.begin(), calls.end(), [&](const FakeHostCall &c) { return c.slot == slot; });
}

// Returns copies in call order, which stay valid when later calls make the vector grow.
std::vector<FakeHostCall> FakeHostOps::CallsOf(uint32_t slot) const
{
   std::vector<FakeHostCall> out;
   for (const FakeHostCall &c : calls) {
      if (c.slot == slot) {
         out.push_back(c);
      }
   }
   return out;
}

// Keeps order and repeats, so a test can compare a whole call sequence.
std::vector<uint32_t> FakeHostOps::Slots() const
{
   std::vector<uint32_t> out;
   for (const FakeHostCall &c : calls) {
      out.push_back(c.slot);
   }
   return out;
}
