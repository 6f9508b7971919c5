// Upload ring buffers.
#include "hostops/shim/shimRing.h"

#include "lib/svga/svga3dFormatTable.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"

// Appends uploads to GPU buffers, with nextOffset as each ring's write position. Init must come
// first: it records the size and bind flags from which the first Upload can define the surface.
// Destroy drops the surface but keeps both values, so a later Upload can define it anew.
QELSTAT_DEFINE_COUNTER(SHIM_RingBuffer_Define);
QELSTAT_DEFINE_COUNTER(SHIM_RingBuffer_Destroy);
QELSTAT_DEFINE_COUNTER(SHIM_RingBuffer_Upload_Synchronized);
QELSTAT_DEFINE_COUNTER(SHIM_RingBuffer_Upload_Unsynchronized);

void SHIM_RingBuffer_Init(SHIM_RingBuffer *ring, uint32_t size, uint32_t bindFlags)
{
   ring->sid = SHIM_RING_NO_SURFACE;
   ring->size = size;
   ring->nextOffset = 0;
   ring->bindFlags = bindFlags;
}

void SHIM_RingBuffer_Define(SHIM_RingBuffer *ring, uint32_t size, uint32_t bindFlags,
                            uint32_t extraFlags)
{
   QELSTAT_INC(SHIM_RingBuffer_Define);
   // The size argument packs the byte count into the low 32 bits and a height of 1 above them:
   // 0x18000 becomes 0x100018000.
   ring->sid = QELRenderOps_DefineSurfaceInternal(
      QELRenderOps_Renderer(), uint16_t(bindFlags), 0, QEL3D_SURFACE_DIM_BUFFER,
      uint16_t(extraFlags), QEL3D_SURFACE_TYPE_SHIM, SVGA3D_BUFFER, 1, 1, 0, 0,
      uint64_t(size) | uint64_t(1) << 32, 1, 1, 0);
   ring->size = size;
   ring->nextOffset = 0;
   ring->bindFlags = bindFlags;
}

void SHIM_RingBuffer_Destroy(SHIM_RingBuffer *ring)
{
   if (ring->sid == SHIM_RING_NO_SURFACE) {
      return;
   }
   QELSTAT_INC(SHIM_RingBuffer_Destroy);
   QELRenderOps_DestroySurfaceInternal(QELRenderOps_Renderer(), ring->sid);
   ring->sid = SHIM_RING_NO_SURFACE;
   ring->nextOffset = 0;
}

uint32_t SHIM_RingBuffer_Upload(SHIM_RingBuffer *ring, const void *data, uint32_t size)
{
   VERIFY(size <= ring->size);
   if (ring->sid == SHIM_RING_NO_SURFACE) {
      SHIM_RingBuffer_Define(ring, ring->size, ring->bindFlags, 0);
   }
   uint32_t offset;
   uint32_t flags;
   // The sum is 64-bit so that it cannot wrap. With 0x17FF0 of 0x18000 used, 0x20 more bytes would
   // end at 0x18010, so they go to offset 0.
   if (uint64_t(size) + ring->nextOffset > ring->size) {
      offset = 0;
      flags = SHIM_RING_UPLOAD_SYNC;
      QELSTAT_INC(SHIM_RingBuffer_Upload_Synchronized);
   } else {
      offset = ring->nextOffset;
      flags = SHIM_RING_UPLOAD_UNSYNC;
      QELSTAT_INC(SHIM_RingBuffer_Upload_Unsynchronized);
   }
   QELRenderOpsImage image = {ring->sid, 0, 0};
   QELRenderOpsTransfer t = {};
   t.box = {offset, 0, 0, size, 1, 1};
   t.sizeInBytes = size;
   t.rowPitch = size;
   t.slicePitch = size;
   t.format = SVGA3D_BUFFER;
   VERIFY(QELRenderOps_UploadSysMemToSurface(data, &image, flags, &t));
   // Rounded up to keep the next offset a multiple of 4: 10 bytes at offset 0 move it to 12.
   ring->nextOffset = offset + ((size + 3) & ~3u);
   return offset;
}
