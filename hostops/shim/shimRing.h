// Upload ring buffers of the quad and video blits. (stubs/shimRingStandin.cpp
// until the ring module is built.)
#pragma once

#include <cstdint>

inline constexpr uint32_t SHIM_RING_VERTEX_SIZE = 0x18000;
inline constexpr uint32_t SHIM_RING_CONSTANT_SIZE = 0x20000;
inline constexpr uint32_t SHIM_RING_BIND_VERTEX = 1;
inline constexpr uint32_t SHIM_RING_BIND_CONSTANT = 4;

struct SHIM_RingBuffer {
   uint32_t sid; // -1 after destruction
   uint32_t size;
   uint32_t nextOffset;
};

void SHIM_RingBuffer_Define(SHIM_RingBuffer *ring, uint32_t size, uint32_t bindFlags,
                            uint32_t extraFlags);
void SHIM_RingBuffer_Destroy(SHIM_RingBuffer *ring);
