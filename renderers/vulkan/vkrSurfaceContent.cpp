// Surface content operations: zero fills, uploads from and downloads to
// system memory, transfers from buffer surfaces and mip chains. The guest's
// subresources, boxes and pitches are checked before anything is recorded.
#include <algorithm>
#include <cstring>

#include "hostops/shim/shim3d.h"
#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "lib/svga/svga3dUtil.h"
#include "platform/qelbase/log.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceContent.h"
#include "renderers/vulkan/vkrSurfaceCopy.h"
#include "renderers/vulkan/vkrSurfaceMap.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

namespace {

const SVGA3dFormatDesc &DescOf(uint32_t format)
{
   static constexpr SVGA3dFormatDesc kNone{0, 0, 1, 1, 1, 0, 0, {}, {}};
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   return d != nullptr ? *d : kNone;
}

VKRDevice *Dev()
{
   return VKRenderer.device;
}

void WarnNoStorage(const VKRSurface *s, const char *op)
{
   static LogThrottle throttle;
   WarningThrottled(&throttle, "Vulkan Renderer: %s on surface %u, which has no storage.\n", op,
                    s->id);
}

// True when each texel can be addressed alone. Packed and compressed formats fail this, which
// decides below between clearing and mapping, and whether an upload must preserve neighbouring
// texels.
bool OneTexelBlocks(uint32_t format)
{
   const SVGA3dFormatDesc &d = DescOf(format);
   return d.blockWidth == 1 && d.blockHeight == 1 && d.blockDepth == 1;
}

// A buffer is a single row of width bytes with no mips; the same box checks then work for buffers
// and images.
SVGA3dSize MipExtent(const VKRSurface *s, uint32_t mip)
{
   if (VKR_Surface_IsBuffer(s)) {
      return {s->width, 1, 1};
   }
   return {VKR_Surface_MipWidth(s, mip), VKR_Surface_MipHeight(s, mip),
           VKR_Surface_MipDepth(s, mip)};
}

bool SubresourceOK(const VKRSurface *s, const QELRenderOpsImage &r)
{
   if (VKR_Surface_IsBuffer(s)) {
      return r.mip == 0 && r.face == 0;
   }
   return r.mip < s->numMips && r.face < s->arraySize;
}

// Zeroes one subresource through a discarding map.
void ZeroMapped(VKRDevice *dev, VKRSurface *s, uint32_t face, uint32_t mip)
{
   QELRenderOpsMapping m{};
   VKR_Surface_MapMip(dev, s, face, mip, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
   // The size is read after the map, which fills in the pitches. Row padding is zeroed along with
   // the texels, and a depth of 0 counts as one slice: a slice pitch of 65536 with depth 4 clears
   // 262144 bytes.
   uint64_t bytes = uint64_t{m.slicePitch} * std::max(m.depth, 1u);
   // A map that gave no memory is skipped, but the unmap below still runs so the two calls stay
   // paired.
   if (m.data != nullptr) {
      memset(m.data, 0, bytes);
   }
   VKR_Surface_Unmap(dev, s, &m);
}

}  // namespace

// Picks the route by the kind of storage: mapped memory for what the CPU can reach or the GPU
// cannot clear, a fill command for other buffers, and a clear command for the rest.
void VKR_Surface_Zero(VKRDevice *dev, VKRSurface *s)
{
   if (!VKR_Surface_HasStorage(s)) {
      WarnNoStorage(s, "Zero fill");
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   if (VKR_Surface_IsBuffer(s)) {
      // A buffer that cannot be mapped directly is filled on the GPU over its whole size, which
      // avoids a staging copy of nothing but zeros.
      if (!VKR_Surface_CanMapDirectly(dev, s)) {
         VKR_CommandEncoder_FillBuffer(enc, s, 0, VK_WHOLE_SIZE, 0);
         return;
      }
      ZeroMapped(dev, s, 0, 0);
      return;
   }
   // vkCmdClearColorImage does not take compressed formats, and a staged surface has no image to
   // clear. Both are zeroed one subresource at a time, so 3 mips of 6 faces take 18 maps.
   if (VKR_Surface_IsStagedSurface(s) || !OneTexelBlocks(s->format)) {
      for (uint32_t mip = 0; mip < s->numMips; mip++) {
         for (uint32_t face = 0; face < s->arraySize; face++) {
            ZeroMapped(dev, s, face, mip);
         }
      }
      return;
   }
   VkFormat f = static_cast<VkFormat>(s->vkFormat);
   // The range spans every mip and layer, so one command clears the surface. A 3D image has one
   // layer however deep it is.
   VkImageSubresourceRange range{VKR_Format_AspectMask(f, 0), 0, s->numMips, 0,
                                 s->imageType == VK_IMAGE_TYPE_3D ? 1u : s->arraySize};
   // Depth and stencil need a clear command of their own; the range's aspect mask covers whichever
   // of the two the format has.
   if (VKR_Format_IsDepthStencil(f)) {
      VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(enc, nullptr, s);
      VkClearDepthStencilValue zero{0.0f, 0};
      VK.CmdClearDepthStencilImage(
         cmd, s->image, VKR_Util_TransferLayout(VKR_SurfaceUsage_Layout(s->usageState)), &zero, 1,
         &range);
      // Where this device flag is set, the commands are flushed right after the depth clear.
      // Colour clears and fills do not do this.
      if (dev->derived.nvidiaZeroFillWorkaround) {
         VKR_CommandEncoder_Flush(enc);
      }
      return;
   }
   VkClearColorValue zero{};
   VKR_CommandEncoder_ClearColorImage(enc, s, zero, range);
}

void VKR_Surface_InitSurfaceContent(uint32_t rendererSid, uint32_t)
{
   if (VKRSurface *s = VKR_LookupSurface(rendererSid)) {
      VKR_Surface_Zero(Dev(), s);
   }
}

// Writes a memory image, read from its origin, to dstBox of one subresource. False means the guest
// named a place outside the surface; an empty box or missing storage still returns true, as
// neither is a mistake in the arguments.
bool VKR_Surface_UploadImage(VKRDevice *dev, VKRSurface *s, const QELRenderOpsImage &ref,
                             uint32_t flags, const SVGA3dBltImage &src, const SVGA3dBox &dstBox)
{
   SVGA3dSize mip = MipExtent(s, ref.mip);
   // The bounds are tested before the storage, so guest errors are counted even on a surface that
   // could not be made.
   if (!SubresourceOK(s, ref) || !SVGA3dUtil_BoxFitsSize(dstBox, mip)) {
      VKR_Surface_CountGuestError("upload outside its surface");
      return false;
   }
   if (!VKR_Surface_HasStorage(s)) {
      WarnNoStorage(s, "Upload");
      return true;
   }
   if (dstBox.w == 0 || dstBox.h == 0 || dstBox.d == 0) {
      return true;
   }
   const SVGA3dFormatDesc &d = DescOf(s->format);
   // An upload of the whole mip leaves no neighbouring texels to keep, so even a packed format can
   // then take the discarding map.
   bool wholeMip = dstBox.x == 0 && dstBox.y == 0 && dstBox.z == 0 && dstBox.w == mip.width &&
                   dstBox.h == mip.height && dstBox.d == mip.depth;
   bool blockCompressed = (d.blockDesc & SVGA3D_FMTDESC_COMPRESSED) != 0;
   QELRenderOpsMapping m{};
   m.image = ref;
   m.asyncBufferId = -1;
   // The first three values are the place in the mapped memory, filled in below by either branch.
   // The last three stay 0 because the source image starts at the box's first texel.
   SVGA3dBltBox box{0, 0, 0, dstBox.w, dstBox.h, dstBox.d, 0, 0, 0};
   // Everything in the mapped box is about to be replaced, so its old content may be discarded.
   // Compressed data arrives in whole blocks and qualifies as well.
   if (OneTexelBlocks(s->format) || blockCompressed || wholeMip) {
      m.box = dstBox;
      VKR_Surface_MapImage(dev, s, &m, flags | QELRO_MAP_WRITE | QELRO_MAP_DISCARD);
      // The map widens a box to whole blocks; the data sits at its origin.
      box.x = dstBox.x - m.box.x;
      box.y = dstBox.y - m.box.y;
      box.z = dstBox.z - m.box.z;
   } else {
      // Packed formats keep the texels of their blocks outside the box.
      m.box = {0, 0, 0, mip.width, mip.height, mip.depth};
      // Old texels must survive here: with blocks two texels wide, writing x 1 alone must not lose
      // x 0. The map therefore reads, and discard and no-wait are removed from the caller's flags,
      // since one would drop that content and the other might not wait for it.
      VKR_Surface_MapImage(dev, s, &m,
                           (flags & ~(QELRO_MAP_NOWAIT | QELRO_MAP_DISCARD)) | QELRO_MAP_WRITE |
                              QELRO_MAP_READ);
      // The whole mip is mapped in this branch, so the box's own coordinates are already the place
      // in the mapping.
      box.x = dstBox.x;
      box.y = dstBox.y;
      box.z = dstBox.z;
   }
   // The target is described by what the map returned, not by the surface, so its format and
   // pitches fit the memory actually written.
   SVGA3dBltImage dst{m.format, m.width, m.height, m.depth, m.rowPitch, m.slicePitch, m.data};
   SVGA3dBlt_Image(&src, &dst, &box);
   VKR_Surface_UnmapImage(dev, s, &m);
   return true;
}

namespace {

// A host memory image of a transfer: the box from origin 0 at the pitches.
bool TransferImage(const VKRSurface *s, const QELRenderOpsTransfer &t, SVGA3dBltImage *img)
{
   // A transfer format of 0 means the surface's own format.
   uint32_t format = t.format != 0 ? t.format : s->format;
   if (SVGA3dSurface_LookupDesc(format) == nullptr || t.memory == nullptr) {
      return false;
   }
   *img = SVGA3dBltImage{format, t.box.w, t.box.h, t.box.d, t.rowPitch, t.slicePitch, t.memory};
   // A pitch of 0 asks for the default. The row pitch is settled before the slice pitch, which is
   // worked out from the completed image.
   if (img->rowPitch == 0) {
      img->rowPitch = SVGA3dSurface_CalculatePitch(SVGA3dSurface_LookupDesc(format),
                                                   {t.box.w, t.box.h, t.box.d});
   }
   if (img->slicePitch == 0) {
      SVGA3dSurface_SetImageSlicePitch(img);
   }
   SVGA3dBltExtent e = SVGA3dBlt_ImageExtent(img, {0, 0, 0, t.box.w, t.box.h, t.box.d});
   // The last byte touched must lie inside the caller's memory: 16x16 texels of 4 bytes at a pitch
   // of 64 need 1024 bytes.
   return e.end <= t.sizeInBytes;
}

}  // namespace

// The transfer's box has two roles: its size describes the memory image, and its position says
// where in the surface it goes. The memory is checked here and the surface's bounds in
// VKR_Surface_UploadImage, which counts its own errors.
void VKR_Surface_UploadSysMemToSurface(QELRO_IMG image, uint32_t flags,
                                       const QELRenderOpsTransfer *transfer)
{
   VKRSurface *s = VKR_LookupSurface(image->sid);
   if (s == nullptr) {
      return;
   }
   SVGA3dBltImage src{};
   if (!TransferImage(s, *transfer, &src)) {
      VKR_Surface_CountGuestError("upload from too little memory");
      return;
   }
   VKR_Surface_UploadImage(Dev(), s, *image, flags, src, transfer->box);
}

void VKR_Surface_DownloadSurfaceToSysMem(QELRO_IMG image, const QELRenderOpsTransfer *transfer)
{
   VKRSurface *s = VKR_LookupSurface(image->sid);
   if (s == nullptr) {
      return;
   }
   const SVGA3dBox &b = transfer->box;
   SVGA3dBltImage dst{};
   // The order matters: the subresource and box are proven first, then the memory is measured for
   // that box. Nothing is mapped until all three hold.
   if (!SubresourceOK(s, *image) || !SVGA3dUtil_BoxFitsSize(b, MipExtent(s, image->mip)) ||
       !TransferImage(s, *transfer, &dst)) {
      VKR_Surface_CountGuestError("download outside its surface");
      return;
   }
   if (b.w == 0 || b.h == 0 || b.d == 0) {
      return;
   }
   QELRenderOpsMapping m{};
   m.image = *image;
   m.box = b;
   m.asyncBufferId = -1;
   VKR_Surface_MapImage(Dev(), s, &m, QELRO_MAP_READ);
   SVGA3dBltImage src{m.format, m.width, m.height, m.depth, m.rowPitch, m.slicePitch, m.data};
   // The map may return a box wider than asked for, so the source position is the difference of
   // the two origins: with blocks 4 wide, a request at x 5 mapped from x 4 starts at 1. The
   // destination begins at its own origin.
   SVGA3dBltBox box{0, 0, 0, b.w, b.h, b.d, b.x - m.box.x, b.y - m.box.y, b.z - m.box.z};
   SVGA3dBlt_Image(&src, &dst, &box);
   VKR_Surface_UnmapImage(Dev(), s, &m);
}

// Copies texels laid out in a buffer surface into an image. The GPU does it when the bytes can go
// in as they are; otherwise the buffer is mapped and its content goes through
// VKR_Surface_UploadImage.
void VKR_Surface_TransferFromBuffer(uint32_t srcSid, uint32_t srcOffset, uint32_t srcPitch,
                                    uint32_t srcSlicePitch, QELRO_IMG dst, QELRO_BOX box)
{
   VKRDevice *dev = Dev();
   VKRSurface *S = VKR_LookupSurface(srcSid);
   VKRSurface *D = VKR_LookupSurface(dst->sid);
   if (S == nullptr || D == nullptr) {
      return;
   }
   // The source must be a buffer and the destination a single-sampled surface that is not one;
   // Vulkan's buffer copies cannot write multisampled images.
   if (!VKR_Surface_IsBuffer(S) || VKR_Surface_IsBuffer(D) || D->numSamples > 1 ||
       !SubresourceOK(D, *dst) || !SVGA3dUtil_BoxFitsSize(*box, MipExtent(D, dst->mip))) {
      VKR_Surface_CountGuestError("transfer from a buffer outside its surfaces");
      return;
   }
   // The buffer's bytes are read as the destination's format, and its width is its size in bytes.
   VKRTransferCheck check = VKR_Surface_CheckTransferFromBuffer(D->format, S->width, srcOffset,
                                                                srcPitch, srcSlicePitch, *box);
   if (check == VKR_TRANSFER_EMPTY) {
      return;
   }
   if (check != VKR_TRANSFER_OK) {
      VKR_Surface_CountGuestError("transfer from a buffer with bad pitches or past its end");
      return;
   }
   if (!VKR_Surface_HasStorage(S) || !VKR_Surface_HasStorage(D)) {
      WarnNoStorage(VKR_Surface_HasStorage(S) ? D : S, "Transfer from buffer");
      return;
   }
   const SVGA3dFormatDesc &d = DescOf(D->format);
   // Vulkan wants these in texels, not bytes: blocks 4 wide of 8 bytes at a pitch of 256 give 32
   // blocks, or 128 texels. An image height of 0 tells it that the rows are packed by the copy's
   // extent, which suits a single slice whose pitch was not checked.
   uint32_t rowLength = d.blockWidth * (srcPitch / d.bytesPerBlock);
   uint32_t imageHeight = box->d > 1 ? d.blockHeight * (srcSlicePitch / srcPitch) : 0;
   VkFormat vf = static_cast<VkFormat>(D->vkFormat);
   VkImageAspectFlags aspect = VKR_Format_AspectMask(vf, D->format);
   bool sameLayout = D->format == D->storedAs || D->storedAs == SVGA3D_R8_UNORM;
   // The GPU copy needs the pitches in whole texel blocks and an aligned offset.
   bool gpuShaped = srcPitch % d.bytesPerBlock == 0 && srcOffset % d.bytesPerBlock == 0 &&
                    (box->d <= 1 || srcSlicePitch % srcPitch == 0) &&
                    VKR_Format_BlockSize(vf) == d.bytesPerBlock;
   // The CPU path takes what a raw copy cannot: data stored in another format, the listed depth
   // formats, unusual pitches, and staged surfaces, which have no image. Stencil is included
   // because a Vulkan buffer copy region addresses one aspect at a time.
   bool cpu = !sameLayout || D->format == SVGA3D_Z_D24X8 || D->format == SVGA3D_Z_DF24 ||
              (aspect & VK_IMAGE_ASPECT_STENCIL_BIT) || !gpuShaped ||
              VKR_Surface_IsStagedSurface(D);
   if (cpu) {
      // The buffer may still be written by earlier GPU work, so the encoder is synchronised to its
      // last use before the CPU reads it.
      VKR_CommandEncoder_SyncToSequence(dev->encoder, S->lastUseSequence, VKR_SYNC_CopySrcSurface);
      QELRenderOpsMapping m{};
      VKR_Surface_MapMip(dev, S, 0, 0, QELRO_MAP_READ, &m);
      // A slice pitch given for a single slice was not checked, so one is computed from the rows:
      // height 10 in blocks 4 high at a pitch of 256 gives 768.
      SVGA3dBltImage src{D->format,
                         std::max(rowLength, box->w),
                         box->h,
                         box->d,
                         srcPitch,
                         box->d > 1 ? srcSlicePitch : srcPitch * ((box->h + d.blockHeight - 1) /
                                                                  d.blockHeight),
                         static_cast<uint8_t *>(m.data) + srcOffset};
      // The upload reads straight from the mapped buffer, so the unmap has to wait until it is
      // done.
      VKR_Surface_UploadImage(dev, D, *dst, 0, src, *box);
      VKR_Surface_Unmap(dev, S, &m);
      return;
   }
   const SVGA3dSize mip = MipExtent(D, dst->mip);
   SVGA3dBltBox cb{box->x, box->y, box->z, box->w, box->h, box->d, box->x, box->y, box->z};
   // A buffer copy works in whole blocks, so a box that starts or ends inside one is refused. The
   // box is used for both sides because only its fit to the destination is in question.
   if (!SVGA3dUtil_IsCopyBoxBlockAligned(D->format, D->format, mip, mip, cb)) {
      VKR_Surface_CountGuestError("transfer from a buffer off its blocks");
      return;
   }
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(dev->encoder, S, D);
   bool volume = D->imageType == VK_IMAGE_TYPE_3D;
   // For a volume, z and depth choose the slices and the layer is 0. Otherwise the face chooses
   // the layer, and z is 0 with depth 1.
   VKRUtilBox ub{static_cast<int32_t>(box->x), static_cast<int32_t>(box->y),
                 static_cast<int32_t>(volume ? box->z : 0), box->w, box->h,
                 volume ? box->d : 1};
   VKR_Util_CopyBufferToImage(cmd, S->buffer, srcOffset, rowLength, imageHeight, D->image, vf,
                              aspect, dst->mip, volume ? 0 : dst->face, ub);
}

// The same transfer under predication: if the predicate says no, it returns before looking at any
// argument.
void VKR_Surface_PredTransferFromBuffer(SHIM3D_HOSTCTX, uint32_t srcSid, uint32_t srcOffset,
                                        uint32_t srcPitch, uint32_t srcSlicePitch, QELRO_IMG dst,
                                        QELRO_BOX box)
{
   (void)cid;
   (void)dirty;
   if (!VKR_CheckPredication(state)) {
      return;
   }
   VKR_Surface_TransferFromBuffer(srcSid, srcOffset, srcPitch, srcSlicePitch, dst, box);
}

// Fills each level from the one above it by halving blits, starting at firstMip, which must
// already hold its content. Each blit covers all the requested layers at once.
void VKR_Surface_GenerateMipmaps(VKRDevice *dev, VKRSurface *s, uint32_t firstLayer,
                                 uint32_t layers, uint32_t firstMip, uint32_t mips, bool linear)
{
   if (s->image == VK_NULL_HANDLE) {
      WarnNoStorage(s, "Mip generation");
      return;
   }
   // The sums are made in 64 bits, so a huge first index plus a small count cannot wrap to a value
   // that passes.
   if (uint64_t{firstLayer} + layers > s->arraySize || uint64_t{firstMip} + mips > s->numMips) {
      VKR_Surface_CountGuestError("mip generation outside its surface");
      return;
   }
   VkFormat f = static_cast<VkFormat>(s->vkFormat);
   VkFormatFeatureFlags features = VKRDevice_GetFormatFeatures(dev, f);
   const VkFormatFeatureFlags blit = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
   // Needs at least two levels, since the first is only read. Blits also rule out multisampled
   // images and need both the source and destination feature, as the image is both.
   if (mips < 2 || layers == 0 || s->numSamples > 1 || VKR_Format_HasStencil(f) ||
       (features & blit) != blit) {
      static LogThrottle throttle;
      WarningThrottled(&throttle, "Vulkan Renderer: Cannot generate mips of surface %u.\n", s->id);
      return;
   }
   // Linear filtering in a blit is a separate format feature; without it the mips are still made,
   // using nearest.
   if (!(features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)) {
      linear = false;
   }
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(dev->encoder, s, s);
   VkImageLayout layout = VKR_Util_TransferLayout(VKR_SurfaceUsage_Layout(s->usageState));
   VkImageAspectFlags aspect = VKR_Format_AspectMask(f, 0);
   bool volume = s->imageType == VK_IMAGE_TYPE_3D;
   for (uint32_t level = firstMip + 1; level < firstMip + mips; level++) {
      VkImageBlit b{};
      // A volume is one layer whose slices are reduced through the z offsets. Other images keep
      // their depth at 1 and name the layers instead.
      b.srcSubresource = {aspect, level - 1, volume ? 0 : firstLayer, volume ? 1 : layers};
      b.dstSubresource = {aspect, level, volume ? 0 : firstLayer, volume ? 1 : layers};
      // Only the far corners are set; the near ones stay at zero, so whole levels are scaled, for
      // example 256x64 into 128x32.
      b.srcOffsets[1] = {static_cast<int32_t>(VKR_Surface_MipWidth(s, level - 1)),
                         static_cast<int32_t>(VKR_Surface_MipHeight(s, level - 1)),
                         static_cast<int32_t>(volume ? VKR_Surface_MipDepth(s, level - 1) : 1)};
      b.dstOffsets[1] = {static_cast<int32_t>(VKR_Surface_MipWidth(s, level)),
                         static_cast<int32_t>(VKR_Surface_MipHeight(s, level)),
                         static_cast<int32_t>(volume ? VKR_Surface_MipDepth(s, level) : 1)};
      VK.CmdBlitImage(cmd, s->image, layout, s->image, layout, 1, &b,
                      linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
      // The next pass reads the level just written. Without this barrier it could read the level
      // before the write is visible, and the error would carry down the chain.
      VKR_Util_MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
   }
}
