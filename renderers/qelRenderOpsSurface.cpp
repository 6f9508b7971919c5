// Surface ids and rows of the render-ops layer, context kinds, and the
// id-only take/return pair for renderer handles without a row.
#include <cstring>

#include "lib/svga/svga3dSurface.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsStats.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/roPrivate.h"

// Keeps the table of surface rows and the kind of each context. A surface id comes from the slab
// and indexes its row, and a nonzero format is what marks a row as defined. Defining takes an id,
// grows the table, fills the row and then calls the render-ops table; destroying calls the table
// first, then clears the row and frees the id. The take and return pair draws on the same slab but
// leaves the rows alone. Context kinds are held as two bits per context id.
QELSTAT_DEFINE_COUNTER(QELRenderOps_SurfaceBytesDestroyed);
QELSTAT_DEFINE_COUNTER(QELRenderOps_BufferBytesDestroyed);
QELSTAT_DEFINE_COUNTER(QELRenderOps_TextureBytesDestroyed);

namespace {

// Must stay ascending, since ROGrowRows takes the first step above the id.
constexpr uint32_t kRORowSteps[] = {256, 1024, 2048, 4096, 8192, 16384, 31449, 32768, 162521};

// Makes the row for an id usable by growing the used part of the table to the next step. With 256
// rows in use, id 300 raises it to 1024 and zeroes rows 256 to 1023.
void ROGrowRows(uint32_t id)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   if (id < s.surfaceRowsInUse) {
      return;
   }
   uint32_t step = 0;
   for (uint32_t v : kRORowSteps) {
      if (v > id) {
         step = v;
         break;
      }
   }
   // An id at or beyond the last step leaves step at 0 and fails here, as does a step beyond the
   // table's capacity.
   VERIFY(step != 0 && step <= s.surfaceCapacity);
   // Only the new rows are zeroed; live rows below keep their contents. Zero makes the new ones
   // read as undefined.
   memset(static_cast<void *>(s.surfaces + s.surfaceRowsInUse), 0,
          size_t(step - s.surfaceRowsInUse) * sizeof(QELRenderOpsSurface));
   s.surfaceRowsInUse = step;
}

// The common gate to a row. The range is checked first because rows beyond surfaceRowsInUse have
// not been zeroed yet, so their format means nothing.
QELRenderOpsSurface &RORowMutable(uint32_t sid)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   VERIFY(sid < s.surfaceRowsInUse);
   VERIFY(s.surfaces[sid].format != 0);
   return s.surfaces[sid];
}

// The sign is tested before the cast, which would turn a negative id into a large positive one.
bool ROContextIdValid(int32_t cid)
{
   return cid >= 0 && uint32_t(cid) < QELRO_MAX_CONTEXTS;
}

// Bit 70 is bit 6 of word 1. The 64-bit one is needed because the shift can reach 63.
void ROSetBit(uint64_t *bits, uint32_t n, bool on)
{
   if (on) {
      bits[n / 64] |= uint64_t(1) << (n % 64);
   } else {
      bits[n / 64] &= ~(uint64_t(1) << (n % 64));
   }
}

bool ROGetBit(const uint64_t *bits, uint32_t n)
{
   return (bits[n / 64] >> (n % 64) & 1) != 0;
}

// The map wrappers check image and box but not the format, so callers find out through the two
// Supports functions.
bool ROIsMappableFormat(uint32_t format)
{
   return format != ROFMT_NV12 && format != ROFMT_YV12 && format != ROFMT_Z_D24S8 &&
          format != ROFMT_Z_D15S1;
}

} // namespace

const QELRenderOpsSurface &ROSurface_Row(uint32_t sid)
{
   return RORowMutable(sid);
}

// The test to use for ids that may be undefined; ROSurface_Row fails a VERIFY on those.
bool ROSurface_IsDefined(uint32_t sid)
{
   const QELRenderOpsState &s = gQELRenderOpsState;
   return sid < s.surfaceRowsInUse && s.surfaces[sid].format != 0;
}

uint32_t QELRenderOps_DefineSurfaceInternal(const QELRenderOps *table, uint16_t bindFlags,
                                            uint32_t usage, uint32_t dimension, uint16_t miscFlags,
                                            uint32_t surfaceType, uint32_t format,
                                            uint32_t mipLevels, uint32_t sampleCount,
                                            uint32_t msPattern, uint32_t qualityLevel,
                                            uint64_t widthHeight, uint32_t depth,
                                            uint32_t arraySize, uint32_t bufferByteStride)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   // The type is checked before any id or count is touched.
   if (surfaceType >= QELRO_NUM_SURFACE_TYPES) {
      NOT_REACHED();
   }
   // Format 0 means undefined, so such a surface would be invisible to every row check.
   VERIFY(format != 0);
   uint64_t id64;
   VERIFY(SVGASlab_TryAlloc(&s.surfaceSlab, &id64));
   uint32_t id = uint32_t(id64);
   ROGrowRows(id);

   QELRenderOpsSurface &row = s.surfaces[id];
   row.format = format;
   // The width is in the low half and the height in the high half: 0x0000030000000400 is 1024 x
   // 768.
   row.width = uint32_t(widthHeight);
   row.height = uint32_t(widthHeight >> 32);
   row.depth = depth;
   row.mipLevels = mipLevels;
   row.arraySize = arraySize;
   row.bufferByteStride = bufferByteStride;
   row.surfaceType = surfaceType;
   row.bindFlags = bindFlags;
   row.miscFlags = miscFlags;
   row.usage = usage;
   row.dimension = dimension;
   row.sampleCount = sampleCount;
   row.msPattern = msPattern;
   row.qualityLevel = qualityLevel;
   // Fence 0 always counts as passed, so a new surface never waits for the previous user of its
   // id.
   row.lastUseFence = 0;
   s.surfaceTypeCounts[surfaceType]++;
   // Relies on the per-type counters following SurfaceType_Hosted in the order of the type values.
   QELRO_STAT_ADD_IDX(QELRenderOpsCounter::SurfaceType_Hosted + surfaceType, 1);

   QELRO_COUNTER_TIMER(timer, DefineSurfaceInternal);
   // The row is complete by now, so it can already be looked up by id during this call.
   table->DefineSurface(id, bindFlags, usage, dimension, miscFlags, surfaceType, format, mipLevels,
                        sampleCount, msPattern, qualityLevel, widthHeight, depth, arraySize,
                        bufferByteStride);
   return id;
}

// Uses an existing row as a template. The surface type comes from the argument, not from the spec,
// and lastUseFence is not carried over.
uint32_t QELRenderOps_DefineSurfaceFromSpec(const QELRenderOps *table,
                                            const QELRenderOpsSurface *spec, uint32_t surfaceType)
{
   uint64_t wh = uint64_t(spec->width) | uint64_t(spec->height) << 32;
   return QELRenderOps_DefineSurfaceInternal(table, spec->bindFlags, spec->usage, spec->dimension,
                                             spec->miscFlags, surfaceType, spec->format,
                                             spec->mipLevels, spec->sampleCount, spec->msPattern,
                                             spec->qualityLevel, wh, spec->depth, spec->arraySize,
                                             spec->bufferByteStride);
}

// The order matters: the table call needs the type and format still in the row, and the id is
// freed last so that it cannot be handed out while its row still looks defined.
void QELRenderOps_DestroySurfaceInternal(const QELRenderOps *table, uint32_t sid)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   QELRenderOpsSurface &row = RORowMutable(sid);
   VERIFY(s.surfaceTypeCounts[row.surfaceType] > 0);
   s.surfaceTypeCounts[row.surfaceType]--;
   {
      QELRO_COUNTER_TIMER(timer, DestroySurfaceInternal);
      table->DestroySurface(sid, sid, row.surfaceType, row.format);
   }
   row = QELRenderOpsSurface{};
   SVGASlab_Free(&s.surfaceSlab, sid);
}

void QELRenderOps_DestroySurface(uint32_t sid)
{
   const QELRenderOpsSurface &row = RORowMutable(sid);
   VERIFY(gQELRenderOpsState.surfaceTypeCounts[row.surfaceType] > 0);
#if QEL_BUILD_STATS
   // Measured before the destroy, which wipes the row. The total is counted once overall and once
   // more as either buffer or texture bytes.
   const uint32_t total = SVGA3dSurface_GetTotalSize(row.format, {row.width, row.height, row.depth},
                                                     row.mipLevels, row.arraySize, row.sampleCount, 0);
   QELSTAT_ADD(QELRenderOps_SurfaceBytesDestroyed, total);
   if (row.format == ROFMT_BUFFER) {
      QELSTAT_ADD(QELRenderOps_BufferBytesDestroyed, total);
   } else {
      QELSTAT_ADD(QELRenderOps_TextureBytesDestroyed, total);
   }
#endif
   QELRenderOps_DestroySurfaceInternal(QELRenderOps_Active(), sid);
}

// The pointer is to the live row: it reads as zeros after the surface is destroyed and describes
// another surface once the id is reused.
const QELRenderOpsSurface *QELRenderOps_GetSurfaceSpec(uint32_t sid)
{
   return &RORowMutable(sid);
}

bool QELRenderOps_SupportsMapSurface(uint32_t sid)
{
   return ROIsMappableFormat(RORowMutable(sid).format);
}

bool QELRenderOps_SupportsMapSurfaceBox(uint32_t sid)
{
   const QELRenderOpsSurface &row = RORowMutable(sid);
   // Box maps additionally need a depth of 1.
   return ROIsMappableFormat(row.format) && row.depth == 1;
}

bool QELRenderOps_IsPlain2DImageEx(uint32_t dimension, uint16_t miscFlags, uint32_t format,
                                   uint32_t mipLevels, uint32_t arraySize, uint32_t width,
                                   uint32_t height, uint32_t depth)
{
   static constexpr uint32_t kFormats[] = {
      ROFMT_X8R8G8B8, ROFMT_A8R8G8B8, ROFMT_R5G6B5,         ROFMT_X1R5G5B5,
      ROFMT_A1R5G5B5, ROFMT_UYVY,     ROFMT_YUY2,           ROFMT_R8G8B8A8_UNORM,
      ROFMT_P8,       ROFMT_YV12,     ROFMT_B8G8R8A8_UNORM, ROFMT_B8G8R8X8_UNORM,
      ROFMT_NV12,
   };
   bool known = false;
   for (uint32_t f : kFormats) {
      known |= f == format;
   }
   // The mask rejects bits 0, 7 and 10 to 15 of the misc flags: 0x0002 passes, 0x0080 does not.
   return dimension == QEL3D_SURFACE_DIM_TEXTURE2D && known && mipLevels == 1 && arraySize == 1 &&
          width != 0 && height != 0 && depth == 1 && (miscFlags & 0xFC81) == 0;
}

bool QELRenderOps_IsPlain2DImage(uint64_t svgaFlags, uint32_t format, uint32_t mipLevels,
                                 uint32_t arraySize, uint32_t width, uint32_t height,
                                 uint32_t depth, uint32_t sampleCount)
{
   // Stricter than the Ex form: NV12 is refused although it is in that list, and a sample count of
   // 0 fails as well.
   return format != ROFMT_NV12 && sampleCount == 1 &&
          QELRenderOps_IsPlain2DImageEx(ROUtil_SVGAFlagsToDimension(svgaFlags, format),
                                        ROUtil_SVGAFlagsToMiscFlags(svgaFlags), format, mipLevels,
                                        arraySize, width, height, depth);
}

bool QELRenderOps_AreFormatsCopyCompatible(uint32_t a, uint32_t b)
{
   static constexpr uint32_t kFormats[] = {
      ROFMT_X8R8G8B8, ROFMT_A8R8G8B8, ROFMT_R5G6B5,         ROFMT_X1R5G5B5,       ROFMT_A1R5G5B5,
      ROFMT_P8,       ROFMT_R8G8B8A8_UNORM, ROFMT_B8G8R8A8_UNORM, ROFMT_B8G8R8X8_UNORM,
   };
   bool inA = false, inB = false;
   for (uint32_t f : kFormats) {
      inA |= f == a;
      inB |= f == b;
   }
   // Two listed formats pass even when their texel sizes differ, such as R5G6B5 with A8R8G8B8.
   return SVGA3dSurface_IsCopyCompatible(a, b) || (inA && inB);
}

// Takes an id without growing or filling a row, so ROSurface_IsDefined stays false for it. It goes
// back through QELRenderOps_ReturnSurfaceId.
uint32_t QELRenderOps_TakeSurfaceId(void)
{
   uint64_t id;
   VERIFY(SVGASlab_TryAlloc(&gQELRenderOpsState.surfaceSlab, &id));
   return uint32_t(id);
}

void QELRenderOps_ReturnSurfaceId(uint32_t id)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   // Only ids without a row come back this way.
   VERIFY(id >= s.surfaceRowsInUse || s.surfaces[id].format == 0);
   SVGASlab_Free(&s.surfaceSlab, id);
}

int32_t QELRenderOps_DefineContext(bool dx)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   int32_t cid = QELRenderOpsCall_DefineContext(dx);
   VERIFY(ROContextIdValid(cid));
   // Both bits are written, so nothing remains from an earlier context with this id. Context 5
   // uses bit 10 for pre-DX and bit 11 for DX.
   ROSetBit(s.contextKinds, 2 * uint32_t(cid), !dx);
   ROSetBit(s.contextKinds, 2 * uint32_t(cid) + 1, dx);
   if (dx) {
      QELRO_STAT_INC(DefineContext_DX);
   } else {
      QELRO_STAT_INC(DefineContext_PreDX);
   }
   return cid;
}

void QELRenderOps_DestroyContext(int32_t cid)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   VERIFY(ROContextIdValid(cid));
   QELRenderOpsCall_DestroyContext(cid);
   ROSetBit(s.contextKinds, 2 * uint32_t(cid), false);
   ROSetBit(s.contextKinds, 2 * uint32_t(cid) + 1, false);
}

// Returns 2 for DX, 1 for pre-DX and 0 for an id with no context.
uint32_t QELRenderOps_ContextKind(int32_t cid)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   VERIFY(ROContextIdValid(cid));
   if (ROGetBit(s.contextKinds, 2 * uint32_t(cid) + 1)) {
      return 2;
   }
   return ROGetBit(s.contextKinds, 2 * uint32_t(cid)) ? 1 : 0;
}

void QELRenderOps_DestroyInternalDXContext(void)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   // The -1 marks that no context exists, so a second call does nothing.
   if (s.internalDXContextId != -1) {
      QELRenderOps_DestroyContext(s.internalDXContextId);
      s.internalDXContextId = -1;
   }
}
