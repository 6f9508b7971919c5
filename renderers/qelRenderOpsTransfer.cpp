// Map and transfer wrappers: the map flag rule, the map count, the byte
// statistics and the bounds checks of guest-described transfers.
#include "lib/svga/svga3dSurface.h"
#include "lib/svga/svga3dUtil.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsFallback.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsStats.h"
#include "renderers/roPrivate.h"

namespace {

// Counts one map, upload or download of `box` (NULL: the whole mip level).
void ROCountMapBytes(const QELRenderOpsSurface &row, const QELRenderOpsImage *image,
                     const QELRenderOpsBox *box, uint32_t flags)
{
   // Outside the statistics block on purpose of behaviour: drawSinceUpload is cleared by writes in
   // every build.
   if (flags & QELRO_MAP_WRITE) {
      gQELRenderOpsState.drawSinceUpload = 0;
   }
#if QEL_BUILD_STATS
   using namespace QELRenderOpsCounter;
   ROFormatInfo fmt;
   uint64_t bytes = 0;
   // A format without info counts 0 bytes, but the operation itself is still counted below.
   if (ROFormat_GetInfo(row.format, &fmt)) {
      if (box != nullptr) {
         bytes = ROFormat_PackedBytes(fmt, box->w, box->h, box->d);
      } else {
         bytes = ROFormat_PackedBytes(fmt, SVGA3dSurface_MipDim(row.width, image->mip),
                                      SVGA3dSurface_MipDim(row.height, image->mip),
                                      SVGA3dSurface_MipDim(row.depth, image->mip));
      }
   }
   // Bytes of the samples beyond the first: 4 samples of 1000 bytes add 3000. The test also keeps
   // a sample count of 0 from wrapping the subtraction.
   QELRO_STAT_ADD(MapBytesMSExtra, row.sampleCount > 1 ? (row.sampleCount - 1) * bytes : 0);
   // Each operation is counted in two groups, the overall one and either the buffer or the texture
   // one.
   const uint32_t kindBase[2] = {MapBytes, row.format == ROFMT_BUFFER ? MapBufferBytes : MapTextureBytes};
   for (uint32_t base : kindBase) {
      // base + 0..4: Bytes {total, Read, Write, WriteUnsync, WriteNoFlags}; + 5..9: Count.
      QELRO_STAT_ADD_IDX(base, bytes);
      QELRO_STAT_ADD_IDX(base + 5, 1);
      if (flags & QELRO_MAP_READ) {
         QELRO_STAT_ADD_IDX(base + 1, bytes);
         QELRO_STAT_ADD_IDX(base + 6, 1);
      }
      if (flags & QELRO_MAP_WRITE) {
         // A 4096-byte write with NOWAIT adds 4096 at offsets 0, 2 and 3 and one at 5, 7 and 8;
         // without NOWAIT, offsets 4 and 9 replace 3 and 8.
         uint32_t sub = (flags & QELRO_MAP_NOWAIT) ? 3 : 4;
         QELRO_STAT_ADD_IDX(base + 2, bytes);
         QELRO_STAT_ADD_IDX(base + 7, 1);
         QELRO_STAT_ADD_IDX(base + sub, bytes);
         QELRO_STAT_ADD_IDX(base + 5 + sub, 1);
      }
   }
#else
   (void)row;
   (void)image;
   (void)box;
#endif
}

QELRenderOpsBox ROLevelBox(const QELRenderOpsSurface &row, uint32_t mip)
{
   return {0,
           0,
           0,
           SVGA3dSurface_MipDim(row.width, mip),
           SVGA3dSurface_MipDim(row.height, mip),
           SVGA3dSurface_MipDim(row.depth, mip)};
}

// A guest-described transfer: image inside the surface, box inside the mip
// level, memory large enough for the box at its pitches.
bool ROTransferFits(const QELRenderOpsSurface &row, const QELRenderOpsImage *image,
                    const QELRenderOpsTransfer &t)
{
   // Checked first, since the level box below only means something for a mip the surface has.
   if (image->mip >= row.mipLevels || image->face >= row.arraySize) {
      return false;
   }
   QELRenderOpsBox level = ROLevelBox(row, image->mip);
   if (!SVGA3dUtil_BoxFitsSize(t.box, {level.w, level.h, level.d})) {
      return false;
   }
   ROFormatInfo fmt;
   // A transfer format of 0 stands for the surface's own format.
   if (!ROFormat_GetInfo(t.format != 0 ? t.format : row.format, &fmt)) {
      return false;
   }
   uint64_t need = ROFormat_BoxBytes(fmt, t.box.w, t.box.h, t.box.d, t.rowPitch, t.slicePitch);
   // An empty transfer may come without memory; any other needs a pointer and a large enough size.
   return need <= t.sizeInBytes && (need == 0 || t.memory != nullptr);
}

// Returns false so that callers can count the rejection and leave in one statement.
bool RORejectTransfer(void)
{
   QELRO_STAT_INC(TransferRejected);
   return false;
}

} // namespace

void QELRenderOps_MapSurfaceBox(const QELRenderOpsImage *image, const QELRenderOpsBox *box,
                                uint32_t flags, QELRenderOpsMapping *mapping)
{
   const QELRenderOpsSurface &row = ROSurface_Row(image->sid);
   // Maps come only from internal callers: a bad box is a fault of ours.
   VERIFY(image->mip < row.mipLevels && image->face < row.arraySize);
   QELRenderOpsBox level = ROLevelBox(row, image->mip);
   VERIFY(SVGA3dUtil_BoxFitsSize(*box, {level.w, level.h, level.d}));
   // Adjusted before counting, so the statistics and the mapping both show the flags really used.
   flags = QELRenderOps_AdjustMapFlags(flags);
   ROCountMapBytes(row, image, box, flags);
   // Each map must be matched by one unmap, which verifies that the count is above zero before
   // lowering it.
   gQELRenderOpsState.mapCount++;
   *mapping = QELRenderOpsMapping{};
   mapping->image = *image;
   mapping->box = *box;
   // Set by hand because the zeroing above would leave 0 rather than -1.
   mapping->asyncBufferId = -1;
   mapping->flags = flags;
   QELRenderOpsCall_MapSurfaceBox(mapping);
}

void QELRenderOps_UnmapSurfaceBox(QELRenderOpsMapping *mapping)
{
   VERIFY(gQELRenderOpsState.mapCount > 0);
   gQELRenderOpsState.mapCount--;
   QELRenderOpsCall_UnmapSurfaceBox(mapping);
}

// The same steps as QELRenderOps_MapSurfaceBox, but through a given table. Unmap with the same
// table through QELRenderOps_UnmapSurfaceBoxWith.
void QELRenderOps_MapSurfaceBoxWith(const QELRenderOps *table, const QELRenderOpsImage *image,
                                    const QELRenderOpsBox *box, uint32_t flags,
                                    QELRenderOpsMapping *mapping)
{
   const QELRenderOpsSurface &row = ROSurface_Row(image->sid);
   VERIFY(image->mip < row.mipLevels && image->face < row.arraySize);
   QELRenderOpsBox level = ROLevelBox(row, image->mip);
   VERIFY(SVGA3dUtil_BoxFitsSize(*box, {level.w, level.h, level.d}));
   // The unmap entry is required already here, so a map cannot succeed and then have no way to
   // end.
   VERIFY(table->MapSurfaceBox != nullptr && table->UnmapSurfaceBox != nullptr);
   flags = QELRenderOps_AdjustMapFlags(flags);
   ROCountMapBytes(row, image, box, flags);
   gQELRenderOpsState.mapCount++;
   *mapping = QELRenderOpsMapping{};
   mapping->image = *image;
   mapping->box = *box;
   mapping->asyncBufferId = -1;
   mapping->flags = flags;
   table->MapSurfaceBox(mapping);
}

void QELRenderOps_UnmapSurfaceBoxWith(const QELRenderOps *table, QELRenderOpsMapping *mapping)
{
   VERIFY(gQELRenderOpsState.mapCount > 0);
   gQELRenderOpsState.mapCount--;
   table->UnmapSurfaceBox(mapping);
}

// Maps the whole mip level; the checks and the counting happen in QELRenderOps_MapSurfaceBox.
void QELRenderOps_MapSurfaceBasic(const QELRenderOpsImage *image, uint32_t flags,
                                  QELRenderOpsMapping *mapping)
{
   const QELRenderOpsSurface &row = ROSurface_Row(image->sid);
   QELRenderOpsBox box = ROLevelBox(row, image->mip);
   QELRenderOps_MapSurfaceBox(image, &box, flags, mapping);
}

void QELRenderOps_UnmapSurfaceBasic(QELRenderOpsMapping *mapping)
{
   QELRenderOps_UnmapSurfaceBox(mapping);
}

void QELRenderOps_BeginRawUpload(const QELRenderOpsImage *image, const QELRenderOpsBox *box,
                                 uint32_t flags, uint32_t format, uint32_t rowPitch,
                                 QELRenderOpsMapping *mapping)
{
   const QELRenderOpsSurface &row = ROSurface_Row(image->sid);
   VERIFY(gQELRenderOpsState.active.BeginRawUpload != nullptr);
   // A raw upload is a discarding write whatever the caller passes, and the flags do not go
   // through QELRenderOps_AdjustMapFlags.
   flags |= QELRO_MAP_WRITE | QELRO_MAP_DISCARD;
   ROCountMapBytes(row, image, box, flags);
   gQELRenderOpsState.mapCount++;
   *mapping = QELRenderOpsMapping{};
   mapping->image = *image;
   mapping->box = *box;
   mapping->asyncBufferId = -1;
   mapping->flags = flags;
   mapping->format = format;
   mapping->width = box->w;
   mapping->height = box->h;
   mapping->depth = box->d;
   mapping->rowPitch = rowPitch;
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   VERIFY(desc != nullptr);
   // The slice pitch is derived from the box and the caller's row pitch, using the layout of the
   // given format rather than that of the surface.
   mapping->slicePitch = SVGA3dSurface_GetSlicePitch(desc, {box->w, box->h, box->d}, rowPitch);
   QELRenderOpsCall_BeginRawUpload(mapping);
}

// Ends what QELRenderOps_BeginRawUpload started and gives back its map count; the value is passed
// on unchanged.
void QELRenderOps_EndRawUpload(QELRenderOpsMapping *mapping, uint64_t value)
{
   VERIFY(gQELRenderOpsState.active.EndRawUpload != nullptr);
   QELRenderOpsCall_EndRawUpload(mapping, value);
   VERIFY(gQELRenderOpsState.mapCount > 0);
   gQELRenderOpsState.mapCount--;
}

bool QELRenderOps_UploadSysMemToSurface(const void *memory, const QELRenderOpsImage *image,
                                        uint32_t flags, const QELRenderOpsTransfer *transfer)
{
   const QELRenderOpsSurface &row = ROSurface_Row(image->sid);
   // Works on a copy, because the caller's descriptor is const and its memory field is replaced by
   // the separate argument.
   QELRenderOpsTransfer t = *transfer;
   t.memory = const_cast<void *>(memory);
   // A rejected transfer is not passed on; it touches neither the byte statistics nor
   // drawSinceUpload.
   if (!ROTransferFits(row, image, t)) {
      return RORejectTransfer();
   }
   flags |= QELRO_MAP_WRITE | QELRO_MAP_DISCARD;
   ROCountMapBytes(row, image, &t.box, flags);
   QELRenderOpsCall_UploadSysMemToSurface(image, flags, &t);
   return true;
}

bool QELRenderOps_DownloadSurfaceToSysMem(const QELRenderOpsImage *image, void *memory,
                                          const QELRenderOpsTransfer *transfer)
{
   const QELRenderOpsSurface &row = ROSurface_Row(image->sid);
   QELRenderOpsTransfer t = *transfer;
   t.memory = memory;
   if (!ROTransferFits(row, image, t)) {
      return RORejectTransfer();
   }
   // Counted as a read, so drawSinceUpload keeps its value.
   ROCountMapBytes(row, image, &t.box, QELRO_MAP_READ);
   QELRenderOpsCall_DownloadSurfaceToSysMem(image, &t);
   return true;
}

// Describes the whole level as one transfer with computed pitches, then leaves the mip, face and
// size checks to QELRenderOps_DownloadSurfaceToSysMem.
bool QELRenderOps_DownloadSurfaceLevelToSysMem(const QELRenderOpsImage *image, void *memory,
                                               uint32_t sizeInBytes)
{
   const QELRenderOpsSurface &row = ROSurface_Row(image->sid);
   QELRenderOpsTransfer t{};
   t.box = ROLevelBox(row, image->mip);
   t.memory = memory;
   t.sizeInBytes = sizeInBytes;
   t.format = row.format;
   ROFormatInfo fmt;
   if (ROFormat_GetInfo(row.format, &fmt)) {
      // The bytes of a box one texel high give the row pitch: 100 texels of a plain 4-byte format
      // make 400.
      uint64_t pitch = ROFormat_BoxBytes(fmt, t.box.w, 1, 1, 0, 0);
      // Rounded up to whole blocks: a height of 10 with blocks 4 high gives 3 rows.
      uint64_t rows = (uint64_t(t.box.h) + fmt.blockHeight - 1) / fmt.blockHeight;
      uint64_t sliceRows = rows;
      if (fmt.planar) {
         // The chroma planes follow the luma plane inside the one slice: the
         // image is pitch x rows x 3 (rows in blocks of two texel rows), as
         // the device model sizes it.
         pitch = (uint64_t(t.box.w) + fmt.blockWidth - 1) / fmt.blockWidth * fmt.pitchBytesPerBlock;
         // For a height of 480 and blocks of two rows, 240 block rows become 720: 480 luma lines
         // and 240 lines' worth of chroma.
         sliceRows = rows * 3;
      }
      // The transfer's pitches are 32 bits wide. Larger values are not truncated; the pitches then
      // stay 0.
      if (pitch <= 0xFFFFFFFFu && pitch * sliceRows <= 0xFFFFFFFFu) {
         t.rowPitch = uint32_t(pitch);
         t.slicePitch = uint32_t(pitch * sliceRows);
      }
   }
   return QELRenderOps_DownloadSurfaceToSysMem(image, memory, &t);
}

namespace {
// Bytes of all samples of one image of the surface (64-bit).
bool ROMSImageBytes(const QELRenderOpsSurface &row, const QELRenderOpsImage *image, uint64_t *bytes)
{
   ROFormatInfo fmt;
   // On failure the output is left unset, so callers must test the result before using it.
   if (image->mip >= row.mipLevels || image->face >= row.arraySize ||
       !ROFormat_GetInfo(row.format, &fmt)) {
      return false;
   }
   // A sample count of 0 is treated as 1. A 64 x 64 level at 4 bytes per texel with 4 samples
   // comes to 65536 bytes.
   QELRenderOpsBox level = ROLevelBox(row, image->mip);
   *bytes = ROFormat_PackedBytes(fmt, level.w, level.h, level.d) * (row.sampleCount ? row.sampleCount : 1);
   return true;
}
} // namespace

bool QELRenderOps_UploadSysMemToSurfaceMS(const void *memory, uint32_t size,
                                          const QELRenderOpsImage *image)
{
   const QELRenderOpsSurface &row = ROSurface_Row(image->sid);
   uint64_t bytes;
   // The test order matters: bytes is only set once ROMSImageBytes has succeeded.
   if (!ROMSImageBytes(row, image, &bytes) || bytes > size || memory == nullptr) {
      return RORejectTransfer();
   }
   // Cleared here because this path does not go through ROCountMapBytes.
   gQELRenderOpsState.drawSinceUpload = 0;
   QELRO_STAT_ADD(MSUploadBytes, bytes);
   QELRenderOpsCall_UploadSysMemToSurfaceMS(memory, size, image);
   return true;
}

// The reverse of the multisample upload, with the same size rule: the buffer must hold all samples
// of the image.
bool QELRenderOps_DownloadSurfaceToSysMemMS(const QELRenderOpsImage *image, void *memory,
                                            uint32_t size)
{
   const QELRenderOpsSurface &row = ROSurface_Row(image->sid);
   uint64_t bytes;
   if (!ROMSImageBytes(row, image, &bytes) || bytes > size || memory == nullptr) {
      return RORejectTransfer();
   }
   QELRO_STAT_ADD(MSDownloadBytes, bytes);
   QELRenderOpsCall_DownloadSurfaceToSysMemMS(image, memory, size);
   return true;
}

// Settles whether a map may skip waiting, and records which fence covers a write. NOWAIT survives
// only if the surface's last recorded fence has passed, or is made to pass by a sync here.
void QELRenderOps_MarkMap(uint32_t sid, uint32_t *flags, bool allowDrop)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   // ROSurface_Row gives a const view of the live row; the cast is needed to store the fence
   // number in it.
   QELRenderOpsSurface &row = const_cast<QELRenderOpsSurface &>(ROSurface_Row(sid));
   QELRO_STAT_INC(MarkMap);
   // QELRenderOps_CheckFence also retires fences that have passed, which may post their queued
   // actions.
   if ((*flags & QELRO_MAP_NOWAIT) && !QELRenderOps_CheckFence(row.lastUseFence)) {
      if (allowDrop) {
         *flags &= ~QELRO_MAP_NOWAIT;
      } else {
         QELRO_COUNTER_TIMER(stall, MapStall);
         // The recorded number may be that of a fence not yet inserted; the sync then inserts it
         // before waiting.
         QELRenderOps_SyncInternal(row.lastUseFence);
      }
   }
   // Tested after the block above, so a write that just lost NOWAIT is recorded too. With 5 fences
   // retired and 2 outstanding it stores 8, the number the next inserted fence will get.
   if ((*flags & (QELRO_MAP_WRITE | QELRO_MAP_NOWAIT)) == QELRO_MAP_WRITE) {
      row.lastUseFence = s.fences.retired + s.fences.outstanding + 1;
   }
}
