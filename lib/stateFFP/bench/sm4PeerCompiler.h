// The system's vkd3d-shader library (a DXBC-to-SPIR-V compiler) as a
// benchmark baseline: opened at run time where it and its header are
// installed (tools/install-deps.sh --test), never a dependency of the
// program. Without SM4_BENCH_PEER, or without the library, Available() is
// false and nothing is compiled.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef SM4_BENCH_PEER
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>

#include <vkd3d_shader.h>
#endif

namespace sm4peer {

#ifdef SM4_BENCH_PEER
struct Compiler {
   decltype(&vkd3d_shader_compile) compile = nullptr;
   decltype(&vkd3d_shader_free_shader_code) freeCode = nullptr;
   decltype(&vkd3d_shader_free_messages) freeMessages = nullptr;
};

inline const Compiler &Get()
{
   static const Compiler peer = [] {
      Compiler p;
      setenv("VKD3D_SHADER_DEBUG", "none", 0);  // its notes on what it ignores would fill the report
      if (void *lib = dlopen("libvkd3d-shader.so.1", RTLD_NOW | RTLD_LOCAL)) {
         p.compile = reinterpret_cast<decltype(p.compile)>(dlsym(lib, "vkd3d_shader_compile"));
         p.freeCode = reinterpret_cast<decltype(p.freeCode)>(dlsym(lib, "vkd3d_shader_free_shader_code"));
         p.freeMessages = reinterpret_cast<decltype(p.freeMessages)>(dlsym(lib, "vkd3d_shader_free_messages"));
         if (p.freeCode == nullptr || p.freeMessages == nullptr) {
            p.compile = nullptr;
         }
      }
      return p;
   }();
   return peer;
}

inline bool Available()
{
   return Get().compile != nullptr;
}

// The peer's DXBC-to-SPIR-V compile of a whole container.
inline bool Compile(const uint8_t *container, size_t bytes)
{
   vkd3d_shader_compile_info info{};
   info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
   info.source.code = container;
   info.source.size = bytes;
   info.source_type = VKD3D_SHADER_SOURCE_DXBC_TPF;
   info.target_type = VKD3D_SHADER_TARGET_SPIRV_BINARY;
   info.log_level = VKD3D_SHADER_LOG_NONE;
   vkd3d_shader_code out{};
   char *messages = nullptr;
   const bool ok = Get().compile(&info, &out, &messages) >= 0;
   benchmark::DoNotOptimize(out.size);
   if (ok) {
      Get().freeCode(&out);
   }
   Get().freeMessages(messages);
   return ok;
}
#else
inline bool Available()
{
   return false;
}

inline bool Compile(const uint8_t *, size_t)
{
   return false;
}
#endif

}  // namespace sm4peer
