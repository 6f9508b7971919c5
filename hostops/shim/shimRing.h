// Upload ring buffers of the quad and video blits and the multisample copies:
// each upload goes behind the previous one in a GPU buffer surface and the
// ring wraps to the start when the rest does not fit. Uploads before a wrap
// go unsynchronized; the one that wraps asks the back end to synchronize.
//
// A ring starts without a surface (id -1); the first upload into it defines
// the surface, so a ring that start did not create never writes into a
// surface of another owner.
#pragma once

#include <cstdint>

inline constexpr uint32_t SHIM_RING_VERTEX_SIZE = 0x18000;
inline constexpr uint32_t SHIM_RING_CONSTANT_SIZE = 0x20000;
inline constexpr uint32_t SHIM_RING_BIND_VERTEX = 1;
inline constexpr uint32_t SHIM_RING_BIND_CONSTANT = 4;
inline constexpr uint32_t SHIM_RING_NO_SURFACE = 0xFFFFFFFFu;

// Upload flags handed to the render-ops upload path.
inline constexpr uint32_t SHIM_RING_UPLOAD_SYNC = 0x2;   // write
inline constexpr uint32_t SHIM_RING_UPLOAD_UNSYNC = 0x6; // write, no wait

struct SHIM_RingBuffer {
   uint32_t sid; // SHIM_RING_NO_SURFACE while no surface exists
   uint32_t size;
   uint32_t nextOffset;
   uint32_t bindFlags;
};

// A ring of `size` bytes without a surface yet.
void SHIM_RingBuffer_Init(SHIM_RingBuffer *ring, uint32_t size, uint32_t bindFlags);
// Defines the ring's buffer surface (size x 1) through the renderer's own table.
void SHIM_RingBuffer_Define(SHIM_RingBuffer *ring, uint32_t size, uint32_t bindFlags,
                            uint32_t extraFlags);
// Destroys the surface when there is one; the ring keeps its size.
void SHIM_RingBuffer_Destroy(SHIM_RingBuffer *ring);
// Uploads `size` bytes (at most the ring's size: a VERIFY, the callers are
// internal) and returns the offset at which they lie.
uint32_t SHIM_RingBuffer_Upload(SHIM_RingBuffer *ring, const void *data, uint32_t size);
