// Asynchronous buffers: 64 records of read-back buffers, their operations
// through the active table, and the staging-surface emulation a renderer can
// plug into its async-buffer slots (with the layer's internal DX context).
#include <cstring>

#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dSurface.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsFallback.h"
#include "renderers/roFallbackInt.h"
#include "renderers/roPrivate.h"

namespace {

// Turns an id into its record. A non-zero format marks a record as in use: define sets it and
// destroy clears it, so an id out of range, never defined or already destroyed stops the process.
QELRenderOpsAsyncBuffer &ROAsync(uint32_t asyncId)
{
   VERIFY(asyncId < QELRO_MAX_ASYNC_BUFFERS);
   QELRenderOpsAsyncBuffer &ab = gQELRenderOpsState.asyncBuffers[asyncId];
   VERIFY(ab.format != 0);
   return ab;
}

SVGA3dSize ROAsyncBase(const QELRenderOpsAsyncBuffer &ab)
{
   return {ab.width, ab.height, ab.depth};
}

// The layer's internal DX context, made on first use.
int32_t ROInternalDXContext(void)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   // The new context starts with nothing bound and everything dirty, so the first copy hands its
   // full state to the renderer.
   if (s.internalDXContextId == -1) {
      int32_t cid = QELRenderOps_DefineContext(true);
      VERIFY(cid != -1);
      s.internalDXContextId = cid;
      QEL3dDXContext_Init(&s.internalDXContext);
      QEL3dDXContext_MarkAllDirty(&s.internalDXContextDirty);
   }
   return s.internalDXContextId;
}

} // namespace

const QELRenderOpsAsyncBuffer *QELRenderOps_GetAsyncBuffer(uint32_t asyncId)
{
   return &ROAsync(asyncId);
}

// Takes a free record, copies the surface's shape into it and tells the renderer. Returns -1 when
// all records are taken; the renderer is then not called.
int32_t QELRenderOps_DefineAsyncBuffer(uint32_t sid, uint32_t mode)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   const QELRenderOpsSurface &row = ROSurface_Row(sid);
   uint64_t id;
   if (!SVGASlab_TryAlloc(&s.asyncSlab, &id)) {
      return -1;
   }
   VERIFY(id < QELRO_MAX_ASYNC_BUFFERS);
   QELRenderOpsAsyncBuffer &ab = s.asyncBuffers[id];
   // The record is complete before the renderer is called, because its slot may lead to
   // QELRenderOps_DefineAsyncBufferFallback, whose lookup stops the process on a zero format.
   ab = QELRenderOpsAsyncBuffer{};
   ab.format = row.format;
   ab.width = row.width;
   ab.height = row.height;
   ab.depth = row.depth;
   ab.mipLevels = row.mipLevels;
   ab.arraySize = row.arraySize;
   ab.dimension = row.dimension;
   ab.sampleCount = row.sampleCount;
   // A sample count of 0 is sized as 1. QELRenderOps_DownloadAsyncBuffer later holds this total
   // against the memory it is given.
   ab.totalBytes = SVGA3dSurface_GetTotalSize(row.format, ROAsyncBase(ab), row.mipLevels,
                                              row.arraySize, row.sampleCount ? row.sampleCount : 1, 0);
   ab.stagingSid = -1;
   ab.readbackFence = 0;
   QELRenderOpsSurface spec = row;
   QELRenderOpsCall_DefineAsyncBuffer(uint32_t(id), sid, mode, &spec);
   return int32_t(id);
}

// The id is signed like the result of QELRenderOps_DefineAsyncBuffer, so a failed define's -1 is
// caught here.
void QELRenderOps_DestroyAsyncBuffer(int32_t asyncId)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   VERIFY(asyncId >= 0);
   QELRenderOpsAsyncBuffer &ab = ROAsync(uint32_t(asyncId));
   // The renderer goes first, while the record is still valid: the fallback needs its stagingSid
   // to destroy the staging surface. Clearing the record afterwards makes the id unusable.
   QELRenderOpsCall_DestroyAsyncBuffer(uint32_t(asyncId), 0xFFFFFFFFu);
   SVGASlab_Free(&s.asyncSlab, uint64_t(asyncId));
   ab = QELRenderOpsAsyncBuffer{};
   ab.stagingSid = -1;
}

// Compares against the shape copied at define time, so the buffer may serve surfaces other than
// the one it was defined from.
bool QELRenderOps_CompatibleAsyncBuffer(uint32_t asyncId, uint32_t sid)
{
   const QELRenderOpsAsyncBuffer &ab = ROAsync(asyncId);
   const QELRenderOpsSurface &row = ROSurface_Row(sid);
   return ab.format == row.format && ab.width == row.width && ab.height == row.height &&
          ab.depth == row.depth && ab.mipLevels == row.mipLevels && ab.dimension == row.dimension;
}

// Starts the copy and notes which fence will show that it is done.
// QELRenderOps_AsyncReadbackHasPassed and QELRenderOps_SyncToAsyncReadback both go by that number.
void QELRenderOps_AsyncReadback(uint32_t asyncId, uint32_t sid)
{
   QELRenderOpsAsyncBuffer &ab = ROAsync(asyncId);
   QELRenderOpsCall_AsyncReadback(asyncId, sid, nullptr);
   const QELRenderOpsFenceQueue &q = gQELRenderOpsState.fences;
   // Fences already inserted came before the copy, so only the next one covers it. With 10 retired
   // and 3 outstanding, that is fence 14. The queue is read after the call, so a fence inserted
   // during the call is counted too.
   ab.readbackFence = q.retired + q.outstanding + 1;
}

bool QELRenderOps_AsyncReadbackHasPassed(uint32_t asyncId)
{
   return QELRenderOps_CheckFence(ROAsync(asyncId).readbackFence);
}

void QELRenderOps_SyncToAsyncReadback(uint32_t asyncId)
{
   QELRenderOps_SyncInternal(ROAsync(asyncId).readbackFence);
}

// Describes one whole mip level of one face for reading, then lets the renderer fill in the data
// pointer and pitches. The mip and face must exist in the buffer.
void QELRenderOps_MapAsyncBuffer(uint32_t asyncId, uint32_t mip, uint32_t face,
                                 QELRenderOpsMapping *mapping)
{
   const QELRenderOpsAsyncBuffer &ab = ROAsync(asyncId);
   VERIFY(mip < ab.mipLevels && face < ab.arraySize);
   *mapping = QELRenderOpsMapping{};
   // An async buffer is not a surface, so the surface id is a filler. Face and mip do matter: the
   // staging fallback reads them from here.
   mapping->image = {0xFFFFFFFFu, face, mip};
   mapping->box = {0,
                   0,
                   0,
                   SVGA3dSurface_MipDim(ab.width, mip),
                   SVGA3dSurface_MipDim(ab.height, mip),
                   SVGA3dSurface_MipDim(ab.depth, mip)};
   // Has to be set before the call, since the fallback finds the buffer by it, and it must survive
   // until QELRenderOps_UnmapAsyncBuffer, which reads it again.
   mapping->asyncBufferId = int32_t(asyncId);
   mapping->flags = QELRO_MAP_READ;
   QELRenderOpsCall_MapAsyncBuffer(asyncId, 0xFFFFFFFFu, mapping);
}

void QELRenderOps_UnmapAsyncBuffer(QELRenderOpsMapping *mapping)
{
   QELRenderOpsCall_UnmapAsyncBuffer(uint32_t(mapping->asyncBufferId), 0xFFFFFFFFu, mapping);
}

// Copies every mip of every face into memory, in the layout that SVGA3dSurface_GetImageOffset
// gives. A buffer larger than count, or null memory, is reported as a guest error before a byte is
// written. The caller must see to it that the read-back has finished.
bool QELRenderOps_DownloadAsyncBuffer(uint32_t asyncId, uint8_t *memory, uint32_t count)
{
   const QELRenderOpsAsyncBuffer ab = ROAsync(asyncId);
   // The peer's memory was resolved for `count` bytes: a larger buffer
   // would write past it.
   if (ab.totalBytes > count || memory == nullptr) {
      ROFallback_GuestError();
      return false;
   }
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(ab.format);
   VERIFY(desc != nullptr);
   for (uint32_t mip = 0; mip < ab.mipLevels; mip++) {
      const SVGA3dSize size = SVGA3dSurface_MipSize(ROAsyncBase(ab), mip);
      // The row pitch on the memory side follows from format and size, while the mapping has a
      // pitch of the renderer's choosing. The two can differ, hence a blit and not one block copy.
      const uint32_t pitch = SVGA3dSurface_CalculatePitch(desc, size);
      for (uint32_t face = 0; face < ab.arraySize; face++) {
         uint32_t offset = SVGA3dSurface_GetImageOffset(ab.format, ROAsyncBase(ab), ab.mipLevels,
                                                        ab.arraySize, mip, face, 0, 0);
         QELRenderOpsMapping m;
         QELRenderOps_MapAsyncBuffer(asyncId, mip, face, &m);
         // Without data this image is skipped and its part of memory is left as it was. The unmap
         // below still runs, so each map has its pair.
         if (m.data != nullptr) {
            SVGA3dBltImage mem = {ab.format, size.width, size.height, size.depth, pitch, 0, memory + offset};
            // Fills in the slice pitch that was set to 0 just above.
            SVGA3dSurface_SetImageSlicePitch(&mem);
            SVGA3dBltImage map = {ab.format, size.width, size.height, size.depth, m.rowPitch,
                                  m.slicePitch, m.data};
            SVGA3dBltBox box = {0, 0, 0, size.width, size.height, size.depth, 0, 0, 0};
            SVGA3dBlt_Image(&map, &mem, &box);
         }
         QELRenderOps_UnmapAsyncBuffer(&m);
      }
   }
   return true;
}

// ---- emulation with a staging surface ----

void QELRenderOps_DefineAsyncBufferFallback(const QELRenderOps *table, uint32_t asyncId,
                                            uint32_t sid, uint32_t surfaceType)
{
   QELRenderOpsAsyncBuffer &ab = ROAsync(asyncId);
   // Starts from a copy of the surface's row, so the staging surface gets the same shape and
   // format while the row itself stays unchanged. The bind and misc flags are dropped because a
   // staging surface is only copied to and mapped.
   QELRenderOpsSurface spec = ROSurface_Row(sid);
   spec.bindFlags = 0;
   spec.miscFlags = 0;
   spec.usage = 4; // staging copy
   ab.stagingSid = int32_t(QELRenderOps_DefineSurfaceFromSpec(table, &spec, surfaceType));
   ab.readbackFence = 0;
}

// Does nothing for the renderer if no staging surface was made, and the reset to -1 lets it be
// called twice.
void QELRenderOps_DestroyAsyncBufferFallback(const QELRenderOps *table, uint32_t asyncId)
{
   QELRenderOpsAsyncBuffer &ab = ROAsync(asyncId);
   if (ab.stagingSid != -1) {
      QELRenderOps_DestroySurfaceInternal(table, uint32_t(ab.stagingSid));
   }
   ab.stagingSid = -1;
}

// Copies the surface into the staging surface with the layer's own context, so no other context's
// state is involved. The staging surface must exist already.
void QELRenderOps_AsyncReadbackFallback(const QELRenderOps *table, uint32_t asyncId, uint32_t sid)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   const QELRenderOpsAsyncBuffer &ab = ROAsync(asyncId);
   VERIFY(ab.stagingSid != -1);
   // This call also prepares the context and its dirty record, so it must come before both are
   // passed on.
   int32_t cid = ROInternalDXContext();
   table->DXPredCopy(cid, &s.internalDXContext, &s.internalDXContextDirty, sid, uint32_t(ab.stagingSid));
   // The renderer has now been given the state, so later copies pass nothing as dirty.
   QEL3dDXContext_ClearDirty(&s.internalDXContextDirty);
}

// Serves the map from the staging surface, using the face and mip that QELRenderOps_MapAsyncBuffer
// left in the mapping.
void QELRenderOps_MapAsyncBufferFallback(const QELRenderOps *table, QELRenderOpsMapping *mapping)
{
   const QELRenderOpsAsyncBuffer &ab = ROAsync(uint32_t(mapping->asyncBufferId));
   VERIFY(ab.stagingSid != -1);
   QELRenderOpsImage image = {uint32_t(ab.stagingSid), mapping->image.face, mapping->image.mip};
   const QELRenderOpsSurface &row = ROSurface_Row(image.sid);
   QELRenderOpsBox level = ROFallback_LevelBox(row, image.mip);
   // The surface map takes the same mapping as its output, so the buffer id is kept aside and put
   // back; the unmap needs it.
   int32_t asyncId = mapping->asyncBufferId;
   QELRenderOps_MapSurfaceBoxWith(table, &image, &level, QELRO_MAP_READ, mapping);
   mapping->asyncBufferId = asyncId;
}

void QELRenderOps_UnmapAsyncBufferFallback(const QELRenderOps *table, QELRenderOpsMapping *mapping)
{
   QELRenderOps_UnmapSurfaceBoxWith(table, mapping);
}
