// Helpers shared by the SM4 parser tests.
#pragma once

#include <cstdint>
#include <vector>

#include "main/qelMemMgr.h"
#include "public/shaderSM4.h"

namespace sm4test {

inline uint64_t ParsePoolBlocks()
{
   return QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE);
}

inline uint32_t Bytes(const std::vector<uint32_t> &w)
{
   return static_cast<uint32_t>(w.size() * 4);
}

// Validates a heap copy of exactly the stream's size, so that ASan sees any
// read past its end.
inline bool Validate(uint32_t expectedType, const std::vector<uint32_t> &w, uint32_t flags = 3)
{
   std::vector<uint32_t> exact(w);
   return ShaderParse_ValidateSM4(expectedType, exact.empty() ? nullptr : exact.data(), Bytes(exact),
                                  flags);
}

}  // namespace sm4test
