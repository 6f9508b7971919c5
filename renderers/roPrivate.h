// Private helpers of the render-ops layer: page protection, the id
// allocator and the format facts the layer needs for its checks and
// statistics. Not for use outside renderers/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "public/qelRenderOps.h"
#include "public/qelRenderOpsState.h"

// DebugFill of the record table: does nothing.
void ROOps_EmptyDebugFill(const QELRenderOpsImage *image);

// Makes the page-aligned [addr, addr + len) read-only or writable again.
void ROPage_Protect(void *addr, size_t len, bool readOnly);


// Storage facts of a surface format.
struct ROFormatInfo {
   uint32_t blockWidth, blockHeight, blockDepth;
   uint32_t bytesPerBlock;
   uint32_t pitchBytesPerBlock; // what one block adds to a row pitch
   bool planar;                 // NV12, YV12: 3H/2 rows of the luma pitch
};
// FALSE for an id outside the format table or a format without storage.
bool ROFormat_GetInfo(uint32_t format, ROFormatInfo *info);

// Bytes that memory must hold for a box of w x h x d texels at the given
// pitches (64-bit; 0 for an empty box). Pitches of 0 mean tightly packed.
uint64_t ROFormat_BoxBytes(const ROFormatInfo &fmt, uint32_t w, uint32_t h, uint32_t d,
                           uint32_t rowPitch, uint32_t slicePitch);
// Tightly packed size of a box in the format (for the byte statistics).
uint64_t ROFormat_PackedBytes(const ROFormatInfo &fmt, uint32_t w, uint32_t h, uint32_t d);


// Format ids used by the layer's own rules.
enum : uint32_t {
   ROFMT_X8R8G8B8 = 1,
   ROFMT_A8R8G8B8 = 2,
   ROFMT_R5G6B5 = 3,
   ROFMT_X1R5G5B5 = 4,
   ROFMT_A1R5G5B5 = 5,
   ROFMT_Z_D24S8 = 9,
   ROFMT_Z_D15S1 = 10,
   ROFMT_UYVY = 42,
   ROFMT_YUY2 = 43,
   ROFMT_NV12 = 44,
   ROFMT_BUFFER = 37,
   ROFMT_P8 = 97,
   ROFMT_R8G8B8A8_UNORM = 68,
   ROFMT_YV12 = 121,
   ROFMT_B8G8R8A8_UNORM = 141,
   ROFMT_B8G8R8X8_UNORM = 142,
};
const QELRenderOpsSurface &ROSurface_Row(uint32_t sid); // VERIFY: id in use and row valid
bool ROSurface_IsDefined(uint32_t sid);                  // the id's row is in use and valid
