/*
 * Implements a renderer for tests that keeps every surface as plain bytes in memory. The slot
 * functions have no object argument, so they reach the one live FallbackRenderOps through
 * gFallbackCurrent, which must exist before such a slot is called. Defining, mapping and copying
 * work directly on the image bytes. Another group counts the call and hands it to the layer's
 * fallback along with this same table, so the fallback can do its work through the slots here.
 * Remaining slots count and answer zero, and guard bytes around each image reveal writes outside
 * it.
 */
#include "renderers/testsupport/fallbackRenderOps.h"

#include <cstring>
#include <type_traits>

#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dSurface.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCaps.h"
#include "public/qelRenderOpsFallback.h"
#include "public/qelRenderOpsState.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace {

// Set by the constructor and cleared by the destructor. It does not own the object.
FallbackRenderOps *gFallbackCurrent = nullptr;

FallbackRenderOps &FR(void)
{
   // Stops at once when a slot is called with no object alive, before a null reference could be
   // formed.
   VERIFY(gFallbackCurrent != nullptr);
   return *gFallbackCurrent;
}

// A void slot has nothing to return. The if constexpr lets the macro below use the same return
// statement for void and for value types.
template <typename R> R FRZero(void)
{
   if constexpr (!std::is_void_v<R>) {
      return R{};
   }
}

// Every slot not listed below: counted, answers zero.
#define FR_GENERIC(slot, name, ret, kind, params)                                                  \
   ret FRAny_##name params                                                                          \
   {                                                                                               \
      FR().calls[slot]++;                                                                          \
      return FRZero<ret>();                                                                        \
   }
// Makes one function for each slot in the list, including those the table replaces later. A slot
// added to the list thus gets a counting default with no edit here.
QELRENDEROPS_SLOTS(FR_GENERIC)
#undef FR_GENERIC

const QELRenderOps *Self(void)
{
   // Goes through Table() because kFallbackTable is defined only further down, after the functions
   // that need it.
   return FallbackRenderOps::Table();
}

bool FR_Start(QELRenderOpsCaps *caps)
{
   FR().calls[QELRO_SLOT_Start]++;
   *caps = QELRenderOpsCaps{};
   // The struct was just reset, so every cap not set here reports zero.
   caps->has3D = 1;
   caps->maxTextureSize = 16384;
   caps->maxVolumeExtent = 2048;
   caps->maxConstantBuffers = 14;
   caps->sm41 = 1;
   return true;
}

bool FR_QueryQELCap(uint32_t cap)
{
   // The range test comes first so that the shift count stays below 32. With mask 0x5, cap 2 gives
   // 0x5 >> 2 = 1 and so true, while cap 1 gives 2, whose low bit is 0.
   return cap < 32 && (FR().qelCapMask >> cap & 1) != 0;
}

// Returns the current number and then advances it. Work here is finished when a slot returns, so
// every fence has passed and waiting does nothing. These three are not counted in calls.
uint64_t FR_InsertFenceAndFlush(void) { return FR().nextFence++; }
bool FR_HasFencePassed(uint64_t) { return true; }
void FR_SyncToFence(uint64_t) {}

void FR_DefineSurface(uint32_t sid, uint16_t, uint32_t, uint32_t, uint16_t, uint32_t, uint32_t format,
                      uint32_t mipLevels, uint32_t sampleCount, uint32_t, uint32_t, uint64_t widthHeight,
                      uint32_t depth, uint32_t arraySize, uint32_t)
{
   FallbackRenderOps &fr = FR();
   fr.calls[QELRO_SLOT_DefineSurface]++;
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   // An unknown format stops the test, since no pitch could be worked out for it.
   VERIFY(desc != nullptr);
   // A sample count of 0 is stored as 1. Multiplied in as 0 it would give images with no bytes.
   FallbackRenderOps::Surface s{format, mipLevels, arraySize, sampleCount ? sampleCount : 1, {}};
   // Undoes the packing of widthHeight: width is the low 32 bits and height the high 32 bits.
   const SVGA3dSize base = {uint32_t(widthHeight), uint32_t(widthHeight >> 32), depth};
   // Faces outside and mips inside. ImageOf computes its index from this order, so the two must
   // change together.
   for (uint32_t face = 0; face < arraySize; face++) {
      for (uint32_t mip = 0; mip < mipLevels; mip++) {
         FallbackRenderOps::Image img;
         SVGA3dSize size = SVGA3dSurface_MipSize(base, mip);
         img.format = format;
         img.width = size.width;
         img.height = size.height;
         img.depth = size.depth;
         img.rowPitch = SVGA3dSurface_CalculatePitch(desc, size);
         img.slicePitch = SVGA3dSurface_GetSlicePitch(desc, size, img.rowPitch);
         // Widened to 64 bits before multiplying, so that a large surface reaches the limit check
         // below and does not wrap to a small size.
         uint64_t bytes = uint64_t(img.slicePitch) * size.depth * s.samples;
         // Each image must stay below 256 MiB, so a wrong size fails here and not in a huge
         // allocation.
         VERIFY(bytes < (256u << 20));
         // The whole buffer is filled with the guard byte first and then the image part is zeroed.
         // What remains is a guard of kGuard bytes on either side.
         img.bytes.assign(size_t(bytes) + 2 * FallbackRenderOps::kGuard, FallbackRenderOps::kGuardByte);
         memset(img.Data(), 0, size_t(bytes));
         s.images.push_back(std::move(img));
      }
   }
   // Defining an id again replaces the old surface and frees its images, so earlier pointers into
   // them become invalid.
   fr.surfaces[sid] = std::move(s);
}

void FR_DestroySurface(uint32_t sid, uint32_t, uint32_t, uint32_t)
{
   FR().calls[QELRO_SLOT_DestroySurface]++;
   // Erasing an id that is not there does nothing.
   FR().surfaces.erase(sid);
}

// The lowest id the layer has free (it keeps 512).
int32_t FR_DefineContext(bool)
{
   FR().calls[QELRO_SLOT_DefineContext]++;
   for (int32_t id = 0; id < int32_t(QELRO_MAX_CONTEXTS); id++) {
      // Asks the layer which ids are in use and keeps no record of its own. Until the layer marks
      // an id as taken, a second call returns the same one. When all are taken the answer is -1.
      if (QELRenderOps_ContextKind(id) == 0) {
         return id;
      }
   }
   return -1;
}

SVGA3dBltImage FR_Blt(FallbackRenderOps::Image &img)
{
   // Describes the image without copying it. The descriptor points into the image's bytes and is
   // good only while the surface exists.
   return {img.format, img.width, img.height, img.depth, img.rowPitch, img.slicePitch, img.Data()};
}

void FR_MapSurfaceBox(QELRenderOpsMapping *m)
{
   FallbackRenderOps &fr = FR();
   fr.calls[QELRO_SLOT_MapSurfaceBox]++;
   fr.maps++;
   fr.openMaps++;
   // The highest number of maps open at one time, which a test can read after they are all closed.
   fr.maxOpenMaps = std::max(fr.maxOpenMaps, fr.openMaps);
   FallbackRenderOps::Image *img = fr.ImageOf(m->image.sid, m->image.face, m->image.mip);
   VERIFY(img != nullptr);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(img->format);
   // The address below is computed in whole blocks, so a box that starts inside a block cannot be
   // mapped.
   VERIFY(m->box.x % desc->blockWidth == 0 && m->box.y % desc->blockHeight == 0);
   m->format = img->format;
   // The sizes are those of the box but the pitches are those of the whole image, so stepping by
   // rowPitch lands on the same column of the next row.
   m->width = m->box.w;
   m->height = m->box.h;
   m->depth = m->box.d;
   m->rowPitch = img->rowPitch;
   m->slicePitch = img->slicePitch;
   // With 4 x 4 blocks of 8 bytes, a box at x = 8, y = 4 starts one block row down and 2 * 8 = 16
   // bytes in. The casts keep the products in 64 bits.
   uint8_t *data = img->Data() + uint64_t(m->box.z) * img->slicePitch +
                   uint64_t(m->box.y / desc->blockHeight) * img->rowPitch +
                   uint64_t(m->box.x / desc->blockWidth) * desc->bytesPerBlock;
   m->data = data;
   // Makes a caller fail visibly if it discards a box and then relies on old contents or leaves
   // part of it unwritten.
   if (fr.garbageOnDiscard && (m->flags & QELRO_MAP_DISCARD)) {
      // A discarded range comes back undefined: every row of the box.
      uint32_t rows = (m->box.h + desc->blockHeight - 1) / desc->blockHeight;
      // Rounds up to whole blocks: a width of 5 with blocks 4 wide covers 2 blocks. Only the bytes
      // of the box are spoiled, and the rest of each row is kept.
      uint32_t rowBytes = (m->box.w + desc->blockWidth - 1) / desc->blockWidth * desc->bytesPerBlock;
      for (uint32_t z = 0; z < m->box.d; z++) {
         for (uint32_t y = 0; y < rows; y++) {
            memset(data + uint64_t(z) * img->slicePitch + uint64_t(y) * img->rowPitch,
                   FallbackRenderOps::kGarbageByte, rowBytes);
         }
      }
   }
}

void FR_UnmapSurfaceBox(QELRenderOpsMapping *)
{
   FallbackRenderOps &fr = FR();
   fr.calls[QELRO_SLOT_UnmapSurfaceBox]++;
   // An unmap without an open map is an error. There is nothing to write back, because the mapping
   // pointed directly at the image bytes.
   VERIFY(fr.openMaps > 0);
   fr.openMaps--;
}

// Shared by both copy slots. It does not count, so that each caller counts under its own slot.
void FR_Copy(QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box)
{
   FallbackRenderOps &fr = FR();
   FallbackRenderOps::Image *s = fr.ImageOf(src->sid, src->face, src->mip);
   FallbackRenderOps::Image *d = fr.ImageOf(dst->sid, dst->face, dst->mip);
   VERIFY(s != nullptr && d != nullptr);
   SVGA3dBltImage a = FR_Blt(*s), b = FR_Blt(*d);
   SVGA3dBlt_Image(&a, &b, box);
}

void FR_BasicSurfaceCopy(QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box)
{
   FR().calls[QELRO_SLOT_BasicSurfaceCopy]++;
   FR_Copy(src, dst, box);
}

void FR_SurfaceCopy(QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box)
{
   FR().calls[QELRO_SLOT_SurfaceCopy]++;
   FR_Copy(src, dst, box);
}

// Every image of the source into the destination surface.
void FR_DXPredCopy(QELRO_DXCTX, uint32_t srcSid, uint32_t dstSid)
{
   // Copies without looking at any predicate.
   FallbackRenderOps &fr = FR();
   fr.calls[QELRO_SLOT_DXPredCopy]++;
   auto s = fr.surfaces.find(srcSid), d = fr.surfaces.find(dstSid);
   VERIFY(s != fr.surfaces.end() && d != fr.surfaces.end());
   // Images are paired by index, so both surfaces need the same number of them, and each pair the
   // same size, before memcpy may run.
   VERIFY(s->second.images.size() == d->second.images.size());
   for (size_t i = 0; i < s->second.images.size(); i++) {
      VERIFY(s->second.images[i].Size() == d->second.images[i].Size());
      memcpy(d->second.images[i].Data(), s->second.images[i].Data(), s->second.images[i].Size());
   }
}

// ---- the slots that borrow the layer's fallbacks ----
void FR_ZeroSurface(uint32_t sid, uint32_t)
{
   FR().calls[QELRO_SLOT_ZeroSurface]++;
   // Passes this table and not the layer's active one, so whatever the fallback calls arrives here
   // and is counted on the same object. The other slots in this group do the same.
   QELRenderOps_ZeroSurfaceFallback(Self(), sid);
}
void FR_DebugFill(QELRO_IMG image)
{
   FR().calls[QELRO_SLOT_DebugFill]++;
   QELRenderOps_DebugFillFallback(Self(), image);
}
void FR_BasicColorFill(QELRO_IMG dst, uint32_t color, const QELRenderOpsRect *rect, uint32_t, uint32_t)
{
   FR().calls[QELRO_SLOT_BasicColorFill]++;
   // The last two arguments of the slot are not passed on, as the fallback takes only the
   // destination, color and rectangle.
   QELRenderOps_BasicColorFillFallback(Self(), dst, color, rect);
}
void FR_BasicStretchBlt(QELRO_IMG src, QELRO_IMG dst, const QELRenderOpsSignedRect *s,
                        const QELRenderOpsSignedRect *d, uint32_t mode)
{
   FR().calls[QELRO_SLOT_BasicStretchBlt]++;
   QELRenderOps_BasicStretchBltFallback(Self(), src, dst, s, d, mode);
}
void FR_IntraSurfaceCopy(QELRO_IMG image, QELRO_CBOX box)
{
   FR().calls[QELRO_SLOT_IntraSurfaceCopy]++;
   QELRenderOps_IntraSurfaceCopyFallback(Self(), image, box);
}
void FR_DownloadSurfaceToSysMem(QELRO_IMG image, const QELRenderOpsTransfer *t)
{
   FR().calls[QELRO_SLOT_DownloadSurfaceToSysMem]++;
   QELRenderOps_DownloadSurfaceToSysMemFallback(Self(), image, t);
}
void FR_UploadSysMemToSurface(QELRO_IMG image, uint32_t flags, const QELRenderOpsTransfer *t)
{
   FR().calls[QELRO_SLOT_UploadSysMemToSurface]++;
   QELRenderOps_UploadSysMemToSurfaceFallback(Self(), image, flags, t);
}
void FR_PaletteBlt(QELRO_IMG src, QELRO_IMG palette, QELRO_IMG dst, const void *area)
{
   FR().calls[QELRO_SLOT_PaletteBlt]++;
   QELRenderOps_PaletteBltFallback(Self(), src, palette, dst, area);
}
void FR_BasicApplyColorKey(QELRO_IMG a, QELRO_IMG b, QELRO_IMG c, uint32_t value, uint64_t point,
                           const uint8_t *rect)
{
   FR().calls[QELRO_SLOT_BasicApplyColorKey]++;
   QELRenderOps_BasicApplyColorKeyFallback(Self(), a, b, c, value, point, rect);
}
void FR_BasicApplyChangeMap(QELRO_IMG ref, QELRO_IMG cur, const void *region, int32_t kind, void *cm,
                            uint32_t cmSize, uint32_t *len, void *image, uint32_t imageSize, uint32_t pitch)
{
   FR().calls[QELRO_SLOT_BasicApplyChangeMap]++;
   QELRenderOps_BasicApplyChangeMapFallback(Self(), ref, cur, region, kind, cm, cmSize, len, image,
                                            imageSize, pitch);
}
void FR_DefineAsyncBuffer(uint32_t id, uint32_t sid, uint32_t mode, const QELRenderOpsSurface *)
{
   FR().calls[QELRO_SLOT_DefineAsyncBuffer]++;
   // The surface record is ignored. The fallback gets only the ids and the mode.
   QELRenderOps_DefineAsyncBufferFallback(Self(), id, sid, mode);
}
void FR_DestroyAsyncBuffer(uint32_t id, uint32_t)
{
   FR().calls[QELRO_SLOT_DestroyAsyncBuffer]++;
   QELRenderOps_DestroyAsyncBufferFallback(Self(), id);
}
void FR_AsyncReadback(uint32_t id, uint32_t sid, QELRO_BOX)
{
   FR().calls[QELRO_SLOT_AsyncReadback]++;
   // The box is dropped, so the fallback is told which surface to read but not which part.
   QELRenderOps_AsyncReadbackFallback(Self(), id, sid);
}
void FR_MapAsyncBuffer(uint32_t, uint32_t, QELRenderOpsMapping *m)
{
   FR().calls[QELRO_SLOT_MapAsyncBuffer]++;
   // The fallback gets only the mapping, without the two ids of the slot.
   QELRenderOps_MapAsyncBufferFallback(Self(), m);
}
void FR_UnmapAsyncBuffer(uint32_t, uint32_t, QELRenderOpsMapping *m)
{
   FR().calls[QELRO_SLOT_UnmapAsyncBuffer]++;
   QELRenderOps_UnmapAsyncBufferFallback(Self(), m);
}

// Built once by a lambda that is called on the spot, which allows the table to be const.
const QELRenderOps kFallbackTable = [] {
   QELRenderOps t{};
#define FR_SET(slot, name, ret, kind, params) t.name = FRAny_##name;
   // Every slot gets its counting default first. The assignments below must stay after this line,
   // or the defaults would overwrite them.
   QELRENDEROPS_SLOTS(FR_SET)
#undef FR_SET
   t.Start = FR_Start;
   t.QueryQELCap = FR_QueryQELCap;
   t.InsertFenceAndFlush = FR_InsertFenceAndFlush;
   t.HasFencePassed = FR_HasFencePassed;
   t.SyncToFence = FR_SyncToFence;
   // Puts back the null that the fill above replaced, so the slot reads as absent. The raw upload
   // pair below is treated the same way.
   t.Reserved7 = nullptr;
   t.DefineSurface = FR_DefineSurface;
   t.DestroySurface = FR_DestroySurface;
   t.ZeroSurface = FR_ZeroSurface;
   t.DebugFill = FR_DebugFill;
   t.BasicSurfaceCopy = FR_BasicSurfaceCopy;
   t.SurfaceCopy = FR_SurfaceCopy;
   t.IntraSurfaceCopy = FR_IntraSurfaceCopy;
   t.BasicStretchBlt = FR_BasicStretchBlt;
   t.PaletteBlt = FR_PaletteBlt;
   t.BasicColorFill = FR_BasicColorFill;
   t.BasicApplyColorKey = FR_BasicApplyColorKey;
   t.BasicApplyChangeMap = FR_BasicApplyChangeMap;
   t.UploadSysMemToSurface = FR_UploadSysMemToSurface;
   t.DownloadSurfaceToSysMem = FR_DownloadSurfaceToSysMem;
   t.MapSurfaceBox = FR_MapSurfaceBox;
   t.UnmapSurfaceBox = FR_UnmapSurfaceBox;
   t.BeginRawUpload = nullptr;
   t.EndRawUpload = nullptr;
   t.DefineContext = FR_DefineContext;
   t.DXPredCopy = FR_DXPredCopy;
   t.DefineAsyncBuffer = FR_DefineAsyncBuffer;
   t.DestroyAsyncBuffer = FR_DestroyAsyncBuffer;
   t.AsyncReadback = FR_AsyncReadback;
   t.MapAsyncBuffer = FR_MapAsyncBuffer;
   t.UnmapAsyncBuffer = FR_UnmapAsyncBuffer;
   return t;
}();

} // namespace

FallbackRenderOps::FallbackRenderOps()
{
   // Two objects alive at once would share the one pointer, and the calls of both would land in
   // the newer one.
   VERIFY(gFallbackCurrent == nullptr);
   gFallbackCurrent = this;
}

FallbackRenderOps::~FallbackRenderOps()
{
   // From here on a slot that needs the object stops in FR() and does not touch freed memory.
   gFallbackCurrent = nullptr;
}

FallbackRenderOps *FallbackRenderOps::Current()
{
   return gFallbackCurrent;
}

const QELRenderOps *FallbackRenderOps::Table()
{
   return &kFallbackTable;
}

// Returns null for an unknown surface or a face or mip out of range. With 3 mips, face 1 and mip 2
// give index 1 * 3 + 2 = 5. The pointer holds until the surface is destroyed or defined again.
FallbackRenderOps::Image *FallbackRenderOps::ImageOf(uint32_t sid, uint32_t face, uint32_t mip)
{
   auto it = surfaces.find(sid);
   if (it == surfaces.end() || face >= it->second.arraySize || mip >= it->second.mips) {
      return nullptr;
   }
   return &it->second.images[size_t(face) * it->second.mips + mip];
}

// Only surfaces that still exist are looked at, so a test has to ask before it destroys them. With
// none defined the answer is true.
bool FallbackRenderOps::GuardsIntact() const
{
   for (const auto &[sid, s] : surfaces) {
      for (const Image &img : s.images) {
         for (uint32_t i = 0; i < kGuard; i++) {
            // Walks inwards from both ends at once. The buffer always has at least 2 * kGuard
            // bytes, so neither index can leave it.
            if (img.bytes[i] != kGuardByte || img.bytes[img.bytes.size() - 1 - i] != kGuardByte) {
               return false;
            }
         }
      }
   }
   return true;
}
