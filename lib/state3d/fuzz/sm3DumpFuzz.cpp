// Fuzz target: arbitrary SM1-3 token streams through the disassembler, on
// an exact-size copy.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/state3d/shaderDump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size > (1u << 20)) {
      return 0;
   }
   std::vector<uint32_t> tokens(size / 4);
   if (!tokens.empty()) {
      std::memcpy(tokens.data(), data, tokens.size() * 4);
   }
   std::free(ShaderDumpSM3_Program(tokens.empty() ? nullptr : tokens.data(),
                                   static_cast<uint32_t>(tokens.size())));
   return 0;
}
