// Stand-in for the upload ring buffers until they are built. Results: define
// records the size and an offset of 0 but makes no surface (id -1); destroy
// sets the id -1. Each call is logged.
#include "hostops/shim/shimRing.h"
#include "hostops/shim/shimStandinLog.h"

void SHIM_RingBuffer_Define(SHIM_RingBuffer *ring, uint32_t size, uint32_t, uint32_t)
{
   ShimStandin_Log("SHIM_RingBuffer_Define");
   ring->sid = 0xFFFFFFFFu;
   ring->size = size;
   ring->nextOffset = 0;
}

void SHIM_RingBuffer_Destroy(SHIM_RingBuffer *ring)
{
   ShimStandin_Log("SHIM_RingBuffer_Destroy");
   ring->sid = 0xFFFFFFFFu;
}
