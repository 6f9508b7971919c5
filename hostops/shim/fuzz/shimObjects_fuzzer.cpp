// Fuzzes Shim3D's handling of guest descriptions: the DX view, sampler,
// blend, stream-output and element-layout defines (every field the guest's),
// destroys of live handles, and the cache lookups with guest-derived keys,
// over a host that reads every description it is given and refuses some.
//
// Input: a sequence of operations, each one opcode byte followed by the bytes
// of its argument record (short records are zero-filled). Shim3D is started
// before and stopped after every input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "hostops/shim/shim3d.h"
#include "lib/lrucache/lrucache.h"
#include "public/qelRenderOpsState.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

// Runs Shim3D over a stub host table and replays the input against it. Host calls other than
// DefineContext land in a FuzzHost instance, which reads the argument records and answers a
// made-up object address, or null when gRefuse says so. Handles returned by the defines are kept
// in Live, so a destroy picks only from handles still in use. The context counter and the refusal
// mask restart at zero for each input, while the object counter runs on through the process.
uintptr_t gNextObject = 0x1000;
uint8_t gRefuse; // bit per define kind: the host answers NULL
volatile uint32_t gSink;

// Reads every byte of a record argument, as a back end would.
template <typename T> void Touch(T v)
{
   // Only pointers to the four record types below are read; other arguments are ignored, as their
   // extent is not known here.
   if constexpr (std::is_pointer_v<T>) {
      using U = std::remove_cv_t<std::remove_pointer_t<T>>;
      if constexpr (std::is_same_v<U, Shim3DViewDesc> || std::is_same_v<U, Shim3DSamplerDesc> ||
                    std::is_same_v<U, Shim3DBlendTarget> ||
                    std::is_same_v<U, QELDXStreamOutputDesc>) {
         if (v != nullptr) {
            const uint8_t *b = reinterpret_cast<const uint8_t *>(v);
            uint32_t sum = 0;
            for (size_t i = 0; i < sizeof(U); i++) {
               sum += b[i];
            }
            // The volatile sink keeps the compiler from dropping the byte reads, which let a
            // sanitizer notice a bad record.
            gSink = gSink + sum;
         }
      }
   }
}

template <uint32_t Slot, typename Fn> struct FuzzHost;
template <uint32_t Slot, typename R, typename... P> struct FuzzHost<Slot, R (*)(P...)> {
   static R Call(P... p)
   {
      (Touch(p), ...);
      if constexpr (std::is_pointer_v<R>) {
         // Slots eight apart share a bit: a mask of 0x04 refuses slots 2, 10, 18 and so on. Only
         // slots returning a pointer can refuse.
         if (gRefuse & (1u << (Slot % 8))) {
            return nullptr;
         }
         gNextObject += 16;
         return reinterpret_cast<R>(gNextObject);
      } else if constexpr (std::is_same_v<R, uint32_t>) {
         if constexpr (Slot == HOSTOPS_SLOT_GetSurfaceDimension) {
            // Gives 0 to 4 and moves on as objects are made: at 0x1010 the shift yields 257, and
            // 257 % 5 is 2.
            return uint32_t(gNextObject >> 4) % 5;
         }
         return R{};
      } else if constexpr (!std::is_void_v<R>) {
         return R{};
      }
   }
};

uint32_t gNextContext;
uint32_t FuzzDefineContext(bool)
{
   // Gives each context its own id; the generic stub would answer 0 every time.
   return gNextContext++;
}

const HostOps kFuzzHost = [] {
   HostOps t{};
#define FUZZ_FILL(slot, name, ret, params) t.name = &FuzzHost<slot, HostOps_##name##Fn>::Call;
   SHIM3D_HOSTOPS_SLOTS(FUZZ_FILL)
#undef FUZZ_FILL
   t.DefineContext = FuzzDefineContext;
   return t;
}();

// The index into handles is the define opcode, 0 to 7, and also the kind Destroy switches on, so
// the three numberings must change together.
struct Live {
   std::vector<int32_t> handles[8];
   std::vector<uint32_t> contexts;
};

void Destroy(uint32_t kind, int32_t h)
{
   switch (kind) {
   case 0: Shim3D_DXDestroyShaderResourceView(h); break;
   case 1: Shim3D_DXDestroyRenderTargetView(h); break;
   case 2: Shim3D_DXDestroyDepthStencilView(h); break;
   case 3: Shim3D_DXDestroyUAView(h); break;
   case 4: Shim3D_DXDestroySamplerState(h); break;
   case 5: Shim3D_DXDestroyBlendState(h); break;
   case 6: Shim3D_DXDestroyStreamOutput(h); break;
   case 7: Shim3D_DXDestroyElementLayout(h); break;
   }
}

struct Setup {
   QELRenderOps table{};
   // Runs once per process, through the static in the entry point, so the registered table
   // outlives every input.
   Setup()
   {
      QELRenderOps_PowerOn();
      table.DefineContext = Shim3D_DefineContext;
      table.DestroyContext = Shim3D_DestroyContext;
      QELRenderOps_SetOps(&table);
   }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static Setup setup;
   // Both resets precede Shim3D_Start, so host calls made during start meet no refusals left by
   // the previous input.
   gNextContext = 0;
   gRefuse = 0;
   Shim3D_Start(&kFuzzHost, nullptr);
   FuzzReader r{data, size};
   Live live;
   while (!r.Empty()) {
      uint8_t op = r.U8();
      int32_t h = -1;
      uint32_t kind = op % 16;
      switch (kind) {
      case 0: {
         auto d = r.Take<QELDXSRViewDesc>();
         h = Shim3D_DXDefineShaderResourceView(r.U8(), &d);
         break;
      }
      case 1: {
         auto d = r.Take<QELDXRTViewDesc>();
         h = Shim3D_DXDefineRenderTargetView(r.U8(), &d);
         break;
      }
      case 2: {
         auto d = r.Take<QELDXDSViewDesc>();
         h = Shim3D_DXDefineDepthStencilView(r.U8(), &d);
         break;
      }
      case 3: {
         auto d = r.Take<QELDXUAViewDesc>();
         h = Shim3D_DXDefineUAView(r.U8(), &d);
         break;
      }
      case 4: {
         auto d = r.Take<QELDXSamplerStateDesc>();
         h = Shim3D_DXDefineSamplerState(&d);
         break;
      }
      case 5: {
         auto d = r.Take<QELDXBlendStateDesc>();
         h = Shim3D_DXDefineBlendState(&d);
         break;
      }
      case 6: {
         auto d = r.Take<QELDXStreamOutputDesc>();
         h = Shim3D_DXDefineStreamOutput(&d);
         break;
      }
      case 7: {
         // Any count from 0 to 255 goes through unclamped, whatever the record's array holds;
         // bounding it is left to the define.
         uint32_t count = r.U8();
         auto d = r.Take<QELDXElementLayoutDesc>();
         h = Shim3D_DXDefineElementLayout(count, d.elements);
         break;
      }
      case 8: { // destroy a live handle
         uint32_t k = r.U8() % 8;
         if (!live.handles[k].empty()) {
            size_t i = r.U8() % live.handles[k].size();
            Destroy(k, live.handles[k][i]);
            // Dropping the handle here prevents a second destroy of it, unless a later define
            // returns the same number.
            live.handles[k].erase(live.handles[k].begin() + long(i));
         }
         break;
      }
      case 9: {
         auto k = r.Take<Shim3DViewKey>();
         gSink = gSink + (Shim3D_LookupView(k.kind % 3, k.sid, k.format, k.callerFlag, k.firstMip,
                                            k.mipCount, k.firstLayer, k.layerCount) != nullptr);
         break;
      }
      case 10: {
         auto k = r.Take<Shim3DBlendKey>();
         Shim3D_LookupBlend(k.enable & 1, k.src, k.dst, k.op, k.pad[0] & 1, k.srcAlpha, k.dstAlpha,
                            k.opAlpha, k.writeMasks);
         break;
      }
      case 11: {
         auto s = r.Take<Shim3DLegacySampler>();
         // Separate reads fix the byte order; several reads inside one argument list could run in
         // any order, and an input would then mean different things under different compilers.
         uint32_t format = r.U8();
         uint32_t dim = r.U8();
         uint32_t cid = Shim3D_DefaultContextId();
         if (!live.contexts.empty()) {
            // No operation destroys a context, so the newest id is still live when
            // Shim3D_GetContext looks it up.
            cid = live.contexts.back();
         }
         Shim3D_LookupSampler(Shim3DContext_SamplerCache(Shim3D_GetContext(cid)), &s, format, dim,
                              r.U8());
         break;
      }
      case 12: Shim3D_ForgetViewsOfSurface(r.U8()); break;
      case 13:
         // The counter holds the ids handed out so far, so the last context made here gets id 511
         // at most.
         if (gNextContext < SHIM3D_MAX_CONTEXTS) {
            live.contexts.push_back(uint32_t(Shim3D_DefineContext(r.U8() & 1)));
         }
         break;
      case 14:
         if (!live.contexts.empty()) {
            Shim3D_ReserveCacheEntries(Shim3D_GetContext(live.contexts.back()));
         }
         break;
      // The mask holds until the next such operation or the end of the input.
      case 15: gRefuse = r.U8(); break;
      }
      if (kind < 8 && h >= 0) {
         live.handles[kind].push_back(h);
      }
   }
   // Handles and contexts not destroyed by the input are still live here, so stopping with objects
   // left over is exercised too.
   Shim3D_Stop();
   return 0;
}
