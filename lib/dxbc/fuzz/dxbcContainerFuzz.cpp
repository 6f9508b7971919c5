// Fuzz target: arbitrary bytes as a DXBC container through the program-chunk
// reader (an exact-size copy, so that a read past it is caught), and the
// checksum over them.
#include <cstdint>
#include <vector>

#include "lib/dxbc/dxbcSerialize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size > (1u << 20)) {
      return 0;
   }
   const std::vector<uint8_t> exact(data, data + size);
   const uint8_t *bytes = exact.empty() ? nullptr : exact.data();
   const uint32_t n = static_cast<uint32_t>(size);
   uint32_t chunkSize = 0;
   const uint8_t *chunk = DXBCSerialize_FindShaderChunk(bytes, n, &chunkSize);
   if (chunk != nullptr && (chunk < bytes || chunk + chunkSize > bytes + size)) {
      __builtin_trap();
   }
   // A container found at its own size is not found at any other.
   if (chunk != nullptr && DXBCSerialize_FindShaderChunk(bytes, n - 1, &chunkSize) != nullptr) {
      __builtin_trap();
   }
   if (size > 20) {
      uint32_t checksum[4];
      DXBCSerialize_Checksum(bytes + 20, n - 20, checksum);
   }
   return 0;
}
