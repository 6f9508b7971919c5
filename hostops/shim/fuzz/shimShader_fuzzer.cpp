// Fuzzes the guest DX shader path: a stream that the define-time validation
// accepts is parsed, translated to TARGI and defined, over the TARGI path or,
// with host caps byte 11, the SPIR-V path (scan, dense bindings, the SPIR-V
// translator); a defined shader is destroyed again.
//
// Input: one byte of host caps bits (0: SPIR-V, 1: split declarations,
// 2: known-shader matching), then the token stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "hostops/shim/shim3d.h"
#include "public/qelRenderOpsState.h"
#include "public/shaderSM4.h"

namespace {

uintptr_t gNextObject = 0x1000;

template <uint32_t Slot, typename Fn> struct FuzzHost;
template <uint32_t Slot, typename R, typename... P> struct FuzzHost<Slot, R (*)(P...)> {
   static R Call(P...)
   {
      if constexpr (std::is_pointer_v<R>) {
         gNextObject += 16;
         return reinterpret_cast<R>(gNextObject);
      } else if constexpr (!std::is_void_v<R>) {
         return R{};
      }
   }
};

const HostOps kFuzzHost = [] {
   HostOps t{};
#define FUZZ_FILL(slot, name, ret, params) t.name = &FuzzHost<slot, HostOps_##name##Fn>::Call;
   SHIM3D_HOSTOPS_SLOTS(FUZZ_FILL)
#undef FUZZ_FILL
   return t;
}();

struct Setup {
   QELRenderOps table{};
   Setup()
   {
      QELRenderOps_PowerOn();
      table.DefineContext = Shim3D_DefineContext;
      table.DestroyContext = Shim3D_DestroyContext;
      QELRenderOps_SetOps(&table);
   }
};

// The token's program-type field in SM4Program's numbering.
uint32_t ProgramType(uint32_t versionToken)
{
   uint32_t field = versionToken >> 16;
   return field == 0 ? SM4_PROGRAM_PIXEL : field == 1 ? SM4_PROGRAM_VERTEX : field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static Setup setup;
   if (size < 1 + 8) {
      return 0;
   }
   uint8_t flags = data[0];
   std::vector<uint32_t> words((size - 1) / 4);
   memcpy(words.data(), data + 1, words.size() * 4);
   uint32_t bytes = uint32_t(words.size() * 4);
   if (!ShaderParse_ValidateSM4(ProgramType(words[0]), words.data(), bytes, 3)) {
      return 0;
   }
   Shim3D_Start(&kFuzzHost, nullptr);
   auto *caps = const_cast<Shim3DHostCaps *>(Shim3D_HostCaps());
   caps->emitSPIRV = flags & 1;
   caps->splitRegisterDecls = (flags >> 1) & 1;
   caps->matchKnownShaders = (flags >> 2) & 1;
   int32_t id = Shim3D_DXDefineShader(0, bytes, words.data());
   Shim3D_DXDestroyShader(id);
   Shim3D_Stop();
   return 0;
}
