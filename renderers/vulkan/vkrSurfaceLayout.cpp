// Surface arithmetic: memory requests, staging choice, cube compatibility and
// the staged layout, all in 64 bits.
#include "renderers/vulkan/vkrSurfaceLayout.h"

#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsUtil.h"

// Decides where a surface's memory should live and where each texel sits inside a staged surface,
// by arithmetic alone. The layout functions share one shape, built by VKR_Surface_StagedShape from
// the format table, and take their pitches from a single helper, so a buffer sized by the total
// function agrees with the offsets the others hand out. The mip and offset functions return false
// and zero their output when asked for something outside the surface.
uint32_t VKR_Surface_BufferMemoryRequest(uint32_t bindFlags, uint32_t usageKind, uint32_t width)
{
   // These binds are tested first, so they win over the usage kind: a dynamic render target buffer
   // is still device local.
   const uint32_t deviceBinds = QEL3D_SURFACE_BIND_STREAM_OUTPUT |
                                QEL3D_SURFACE_BIND_RENDER_TARGET |
                                QEL3D_SURFACE_BIND_DEPTH_STENCIL | QEL3D_SURFACE_BIND_UAVIEW;
   const uint32_t largeBinds = QEL3D_SURFACE_BIND_VERTEX_BUFFER |
                               QEL3D_SURFACE_BIND_INDEX_BUFFER |
                               QEL3D_SURFACE_BIND_SHADER_RESOURCE;
   if (bindFlags & deviceBinds) {
      return VKR_MEMREQ_DEVICE_LOCAL;
   }
   // The limit is 4194304 bytes. A dynamic vertex buffer of that size is device local, while one a
   // byte smaller falls through to the usage test and becomes host cached.
   if (width >= 0x400000 && (bindFlags & largeBinds)) {
      return VKR_MEMREQ_DEVICE_LOCAL;
   }
   if (usageKind == 5) {
      NOT_REACHED();
   }
   if (usageKind == QEL3D_SURFACE_USAGE_STAGING_COPY || usageKind == QEL3D_SURFACE_USAGE_DYNAMIC) {
      return VKR_MEMREQ_HOST_CACHED;
   }
   return VKR_MEMREQ_DEVICE_LOCAL;
}

bool VKR_Surface_IsStaged(uint32_t format, uint32_t usageKind, uint32_t bindFlags)
{
   if (usageKind != QEL3D_SURFACE_USAGE_STAGING_COPY || bindFlags != 0) {
      return false;
   }
   // This is a list of exclusions, so any format not named here, a block-compressed one included,
   // is staged.
   switch (format) {
   case SVGA3D_Z_D24S8:
   case SVGA3D_Z_D15S1:
   case SVGA3D_Z_D24X8:
   case SVGA3D_UYVY:
   case SVGA3D_YUY2:
   case SVGA3D_NV12:
   case SVGA3D_R32G8X24_TYPELESS:
   case SVGA3D_D32_FLOAT_S8X24_UINT:
   case SVGA3D_R32_FLOAT_X8X24:
   case SVGA3D_X32_G8X24_UINT:
   case SVGA3D_R24G8_TYPELESS:
   case SVGA3D_D24_UNORM_S8_UINT:
   case SVGA3D_R24_UNORM_X8:
   case SVGA3D_X24_G8_UINT:
   case SVGA3D_R8G8_B8G8_UNORM:
   case SVGA3D_G8R8_G8B8_UNORM:
   case SVGA3D_Z_DF24:
   case SVGA3D_Z_D24S8_INT:
   case SVGA3D_YV12:
      return false;
   default:
      return true;
   }
}

bool VKR_Surface_IsCubeCompatible(uint32_t dimension, uint32_t arraySize, uint32_t width,
                                  uint32_t height, uint32_t samples)
{
   if (dimension == QEL3D_SURFACE_DIM_TEXTURECUBE) {
      return true;
   }
   // Vulkan accepts the cube-compatible flag only on square, single-sampled 2D images with at
   // least 6 layers. A sample count of 0 passes as single-sampled.
   return dimension == QEL3D_SURFACE_DIM_TEXTURE2D && arraySize >= 6 && width == height &&
          samples <= 1;
}

VKRStagedShape VKR_Surface_StagedShape(uint32_t svgaFormat, uint32_t width, uint32_t height,
                                       uint32_t depth, uint32_t numMips, uint32_t arraySize)
{
   VKRStagedShape s{};
   s.width = width;
   s.height = height;
   s.depth = depth;
   s.numMips = numMips;
   s.arraySize = arraySize;
   s.blockWidth = s.blockHeight = 1;
   // A format beyond the table keeps 1 x 1 blocks and 0 bytes per block, so its pitches and sizes
   // come out as 0 without a division by zero.
   if (svgaFormat < SVGA3D_FORMAT_COUNT) {
      const SVGA3dFormatDesc &d = SVGA3dFormatDescTable[svgaFormat];
      s.bytesPerBlock = d.bytesPerBlock;
      if (d.blockDesc & SVGA3D_FMTDESC_COMPRESSED) {
         s.blockWidth = s.blockHeight = 4;
      }
      s.pitchRound4 = (d.blockDesc & (SVGA3D_FMTDESC_DEPTH | SVGA3D_FMTDESC_STENCIL)) != 0;
   }
   return s;
}

namespace {

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Fills everything but the offset. With 8-byte 4 x 4 blocks, a 10 x 10 mip has 3 blocks a row and
// 3 block rows: row pitch 24, slice pitch 72.
void Mip(const VKRStagedShape &s, uint32_t mip, VKRStagedImage *m)
{
   uint64_t w = SVGA3dSurface_MipDim(s.width, mip), h = SVGA3dSurface_MipDim(s.height, mip),
            d = SVGA3dSurface_MipDim(s.depth, mip);
   m->width = static_cast<uint32_t>(w);
   m->height = static_cast<uint32_t>(h);
   m->depth = static_cast<uint32_t>(d);
   uint64_t pitch = uint64_t{s.bytesPerBlock} * CeilDiv(w, s.blockWidth);
   if (s.pitchRound4) {
      // Rounds up to a multiple of 4: five 2-byte texels take 12 bytes, not 10.
      pitch = (pitch + 3) & ~uint64_t{3};
   }
   m->rowPitch = pitch;
   m->slicePitch = pitch * CeilDiv(h, s.blockHeight);
   m->imageSize = m->slicePitch * d;
}

}  // namespace

bool VKR_Surface_StagedMip(const VKRStagedShape &s, uint32_t slice, uint32_t mip,
                           VKRStagedImage *out)
{
   *out = VKRStagedImage{};
   // The block test catches a zero-initialised shape, which would otherwise divide by zero in Mip.
   if (mip >= s.numMips || slice >= s.arraySize || s.blockWidth == 0 || s.blockHeight == 0) {
      return false;
   }
   uint64_t before = 0;
   VKRStagedImage m{};
   for (uint32_t i = 0; i < mip; i++) {
      Mip(s, i, &m);
      before += m.imageSize;
   }
   Mip(s, mip, out);
   // All layers of the larger mips come first. For 3 layers of 4 x 4 texels at 4 bytes, mip 0 is
   // 64 bytes a layer and mip 1 is 16, so layer 2 of mip 1 starts at 3 * 64 + 2 * 16 = 224.
   out->offset = uint64_t{s.arraySize} * before + uint64_t{slice} * out->imageSize;
   return true;
}

bool VKR_Surface_StagedOffset(const VKRStagedShape &s, uint32_t x, uint32_t y, uint32_t z,
                              uint32_t slice, uint32_t mip, VKRStagedImage *out)
{
   if (!VKR_Surface_StagedMip(s, slice, mip, out)) {
      return false;
   }
   // Only the one texel is checked; a caller with a box must check its far corner too.
   if (x >= out->width || y >= out->height || z >= out->depth) {
      *out = VKRStagedImage{};
      return false;
   }
   // In the 10 x 10 mip of 8-byte blocks, texel (5, 9) lies in block (1, 2), at 2 * 24 + 8 = 56.
   out->offset += uint64_t{z} * out->slicePitch + uint64_t{y / s.blockHeight} * out->rowPitch +
                  uint64_t{x / s.blockWidth} * s.bytesPerBlock;
   return true;
}

uint64_t VKR_Surface_StagedTotalSize(const VKRStagedShape &s)
{
   uint64_t total = 0;
   VKRStagedImage m{};
   for (uint32_t i = 0; i < s.numMips; i++) {
      Mip(s, i, &m);
      total += m.imageSize;
   }
   return total * s.arraySize;
}
