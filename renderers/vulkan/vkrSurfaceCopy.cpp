// The surface copier and the copy operations.
#include "renderers/vulkan/vkrSurfaceCopy.h"

#include <algorithm>
#include <cstring>

#include "hostops/shim/shim3d.h"
#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "lib/svga/svga3dUtil.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceLayout.h"
#include "renderers/vulkan/vkrSurfaceMap.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/vkrUtil.h"

// Copies texels and bytes between surfaces, and decides for each copy which mechanism can carry it
// out. The entry points look surfaces up by id, and copies are tested for fit, storage and kind
// before work is recorded. Buffers then take a plain buffer copy, staged surfaces go through
// CopyStaged, and image pairs take the method picked by VKR_Surface_ChooseCopyMethod or, for
// conversions, a raw image copy. GPU work is recorded into the command buffer returned by
// VKR_CommandEncoder_BeginTransfer, and image layouts are read from the tracked usage state after
// that call. Requests that break the guest-side rules are counted as guest errors and dropped, not
// passed on to Vulkan.
QELSTAT_DEFINE_ALWAYS_COUNTER(VKR_Surface_GuestErrors);
QELSTAT_DEFINE_COUNTER(VKR_Surface_CopyWithVulkanImageCopy);
QELSTAT_DEFINE_COUNTER(VKR_Surface_CopyWithVulkanBlit);
QELSTAT_DEFINE_COUNTER(VKR_Surface_CopyWithTempBuffer);
QELSTAT_DEFINE_COUNTER(VKR_Surface_CopyWithQuadBlit);
QELSTAT_DEFINE_TIMER(VKR_Surface_IntraSurfaceCopy);
QELSTAT_DEFINE_COUNTER(VKR_Surface_StagedCopyOnGPU);

namespace {

// Never null: a failed lookup yields one static fallback with one-texel blocks, so callers can
// keep the reference and divide by its block sizes without testing for an unknown format.
const SVGA3dFormatDesc &DescOf(uint32_t format)
{
   static constexpr SVGA3dFormatDesc kNone{0, 0, 1, 1, 1, 0, 0, {}, {}};
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   return d != nullptr ? *d : kNone;
}

// The bound check keeps a guest value past the table from indexing it; such formats print as the
// invalid name.
const char *FormatName(uint32_t format)
{
   return format < SVGA3D_FORMAT_COUNT ? SVGA3dFormatNameTable[format] : "SVGA3D_FORMAT_INVALID";
}

// Gathers what the copy method choice needs to know about one surface. A sample count of 0 is
// passed on as 1, so both spellings of single-sampled compare equal.
VKRCopySide SideOf(const VKRSurface *s)
{
   return VKRCopySide{s->format, s->storedAs, static_cast<VkFormat>(s->vkFormat), s->swizzle,
                      std::max<uint32_t>(s->numSamples, 1), s->imageUsage};
}

// A buffer is one row of `width` bytes with height and depth 1, whatever mip is asked for. That
// lets the copy code use the same box arithmetic for buffers and images.
SVGA3dSize MipExtent(const VKRSurface *s, uint32_t mip)
{
   if (VKR_Surface_IsBuffer(s)) {
      return {s->width, 1, 1};
   }
   return {VKR_Surface_MipWidth(s, mip), VKR_Surface_MipHeight(s, mip),
           VKR_Surface_MipDepth(s, mip)};
}

// One zero dimension is enough to make the box empty.
bool Empty(const SVGA3dBltBox &b)
{
   return b.w == 0 || b.h == 0 || b.d == 0;
}

// The throttle is one static shared by all operations that report here, so a flood from one can
// also hold back the messages of another.
void WarnNoStorage(const VKRSurface *s, const char *op)
{
   static LogThrottle throttle;
   WarningThrottled(&throttle, "Vulkan Renderer: %s on surface %u, which has no storage.\n", op,
                    s->id);
}

// For the entry points that are not handed a device; the helpers below take it as a parameter.
VKRDevice *Dev()
{
   return VKRenderer.device;
}

}  // namespace

uint64_t VKR_Surface_GuestErrors(void)
{
   return QELStatVar_VKR_Surface_GuestErrors[0];
}

// The counter goes up on every call, while only the log line is throttled. The count can therefore
// be compared before and after an operation even when nothing was printed.
void VKR_Surface_CountGuestError(const char *what)
{
   QELSTAT_ALWAYS_INC(VKR_Surface_GuestErrors);
   static LogThrottle throttle;
   WarningThrottled(&throttle, "Vulkan Renderer: guest error: %s.\n", what);
}

// Describes one copy between a staged surface's buffer and an image, in either direction, and
// returns whether Vulkan can do it without conversion. The region may be filled in even when the
// answer is false, so callers must test the result before using it.
bool VKR_Surface_StagedCopyRegion(const VKRSurface *staged, uint32_t slice, uint32_t mip,
                                  const SVGA3dBox &box, const VKRSurface *image,
                                  uint32_t imageSlice, uint32_t imageMip,
                                  const SVGA3dBox &imageBox, uint32_t sliceCount,
                                  VkBufferImageCopy *region)
{
   uint64_t offset = 0, row = 0, slicePitch = 0;
   // Without a layer to copy or a valid box in the staged layout there is no buffer offset to work
   // from, and the region is left untouched.
   if (sliceCount == 0 || !VKR_Surface_StagedBoxOffset(staged, box, slice, mip, &offset, &row,
                                                       &slicePitch)) {
      return false;
   }
   const SVGA3dFormatDesc &sd = DescOf(staged->format);
   const SVGA3dFormatDesc &id = DescOf(image->format);
   const bool stagedBlocks = sd.blockWidth > 1 || sd.blockHeight > 1;
   const bool imageBlocks = id.blockWidth > 1 || id.blockHeight > 1;
   // The pitches are turned from bytes into blocks, because Vulkan wants row length and image
   // height in texels. With 8-byte 4x4 blocks and a row of 512 bytes, rowBlocks is 64 and the row
   // length starts out as 256 texels.
   const uint64_t rowBlocks = row / std::max<uint32_t>(sd.bytesPerBlock, 1);
   const uint64_t blockRows = slicePitch / std::max<uint64_t>(row, 1);
   // The buffer's row length and image height in the image's texels; the
   // image extent in its texels too, a block on one side being a texel on
   // the other.
   uint64_t rowLength = rowBlocks * sd.blockWidth, imageHeight = blockRows * sd.blockHeight;
   uint64_t w = imageBox.w, h = imageBox.h;
   const SVGA3dSize extent = MipExtent(image, imageMip);
   // Staged blocks against an uncompressed image: each block becomes one texel. The 256-texel row
   // of 64 blocks becomes 64, and a box 10 texels wide becomes (10 + 3) / 4 = 3.
   if (stagedBlocks && !imageBlocks) {
      rowLength = rowBlocks;
      imageHeight = blockRows;
      w = (w + 3) / 4;
      h = (h + 3) / 4;
   } else if (!stagedBlocks && imageBlocks) {
      // The reverse case: each staged texel becomes a 4x4 block of the image, so a box 3 wide
      // covers 12 image texels. The box offset is not scaled; it is taken to be in image texels
      // already.
      rowLength = rowBlocks * 4;
      imageHeight = blockRows * 4;
      w *= 4;
      h *= 4;
   }
   // Small mips end inside a block, and Vulkan allows a partial block only where it meets the
   // mip's edge. A width of 12 at x = 0 in a mip 10 wide is cut to 10. A box starting at or past
   // the edge gets 0, which the final test refuses.
   w = std::min<uint64_t>(w, extent.width > imageBox.x ? extent.width - imageBox.x : 0);
   h = std::min<uint64_t>(h, extent.height > imageBox.y ? extent.height - imageBox.y : 0);
   const VkFormat vf = static_cast<VkFormat>(image->vkFormat);
   *region = VkBufferImageCopy{};
   region->bufferOffset = offset;
   // The clamp only keeps the narrowing cast from wrapping. The unclamped lengths are tested at
   // the end, so a clamped region is never reported as usable.
   region->bufferRowLength = static_cast<uint32_t>(std::min<uint64_t>(rowLength, UINT32_MAX));
   region->bufferImageHeight = static_cast<uint32_t>(std::min<uint64_t>(imageHeight, UINT32_MAX));
   region->imageSubresource = {static_cast<VkImageAspectFlags>(
                                  VKR_Format_HasDepth(vf) ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                          : VK_IMAGE_ASPECT_COLOR_BIT),
                               imageMip, imageSlice, sliceCount};
   region->imageOffset = {static_cast<int32_t>(imageBox.x), static_cast<int32_t>(imageBox.y),
                          static_cast<int32_t>(imageBox.z)};
   region->imageExtent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), imageBox.d};
   // As they are: a single-sampled colour image of one plane whose map
   // would not convert, texel blocks of the same size on both sides, and a
   // region Vulkan takes (offset on a block, lengths that fit).
   const uint32_t block = VKR_Format_BlockSize(vf);
   // The block size is tested for zero before it is used as a divisor, so the order of these
   // conditions matters. The last one is Vulkan's rule for 3D images: they have one array layer,
   // and depth is addressed through the z offset and extent.
   return image->image != VK_NULL_HANDLE && std::max<uint32_t>(image->numSamples, 1) == 1 &&
          !VKR_Format_IsDepthStencil(vf) && VKR_Format_PlaneCount(vf) <= 1 &&
          !VKR_Surface_MapNeedsConversion(image) && block != 0 && block == sd.bytesPerBlock &&
          offset % block == 0 && rowLength <= UINT32_MAX && imageHeight <= UINT32_MAX &&
          w != 0 && h != 0 && imageBox.d != 0 &&
          (image->imageType != VK_IMAGE_TYPE_3D || (imageSlice == 0 && sliceCount == 1));
}

// Writes a box of a single-sampled image into a buffer surface with tightly packed rows. False
// means that nothing was recorded, so the caller is free to try another way.
bool VKR_Surface_CopyImageToBufferSurface(VKRDevice *dev, QELRO_IMG src, const SVGA3dBox &box,
                                          VKRSurface *dst, uint64_t offset)
{
   VKRSurface *S = VKR_LookupSurface(src->sid);
   // The mip and face are checked here because the extent and the copy below both use them as they
   // come.
   if (S == nullptr || dst == nullptr || S->image == VK_NULL_HANDLE ||
       !VKR_Surface_IsBuffer(dst) || dst->buffer == VK_NULL_HANDLE ||
       std::max<uint32_t>(S->numSamples, 1) != 1 || src->mip >= S->numMips ||
       src->face >= S->arraySize) {
      return false;
   }
   const SVGA3dSize e = MipExtent(S, src->mip);
   // The sums are made in 64 bits so that a large origin plus size cannot wrap around and pass the
   // test.
   if (box.w == 0 || box.h == 0 || box.d == 0 || uint64_t{box.x} + box.w > e.width ||
       uint64_t{box.y} + box.h > e.height || uint64_t{box.z} + box.d > e.depth) {
      return false;
   }
   const VkFormat vf = static_cast<VkFormat>(S->vkFormat);
   const SVGA3dFormatDesc &d = DescOf(S->storedAs);
   const uint64_t bw = std::max<uint32_t>(d.blockWidth, 1), bh = std::max<uint32_t>(d.blockHeight, 1);
   // Partial blocks count as whole ones: a 10x10x1 box of 8-byte 4x4 blocks needs 3 * 3 * 1 * 8 =
   // 72 bytes. This must match the tight packing asked for in the copy, as it is what the end of
   // the buffer is checked against.
   const uint64_t bytes = (box.w + bw - 1) / bw * ((box.h + bh - 1) / bh) * box.d *
                          std::max<uint32_t>(VKR_Format_BlockSize(vf), 1);
   // The offset must be a multiple of the block size and at least of 4: a 2-byte format needs a
   // multiple of 4, a 16-byte one a multiple of 16. Testing the offset against the width first
   // keeps the subtraction after it from going below zero.
   if (VKR_Format_IsDepthStencil(vf) || VKR_Format_PlaneCount(vf) > 1 ||
       offset % std::max<uint32_t>(VKR_Format_BlockSize(vf), 4) != 0 || offset > dst->width ||
       bytes > dst->width - offset) {
      return false;
   }
   // Recording starts only once every check has passed.
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(dev->encoder, S, dst);
   VKR_Util_CopyImageToBuffer(cmd, vf, VKR_Format_AspectMask(vf, 0), S->image, src->mip, src->face,
                              VKRUtilBox{static_cast<int32_t>(box.x), static_cast<int32_t>(box.y),
                                         static_cast<int32_t>(box.z), box.w, box.h, box.d},
                              dst->buffer, offset, 0, 0);
   return true;
}

namespace {

// Reads the usage state at the time of the call, so it belongs after BeginTransfer for the same
// surface, as in all uses here.
VkImageLayout LayoutOf(const VKRSurface *s)
{
   return VKR_Util_TransferLayout(VKR_SurfaceUsage_Layout(s->usageState));
}

// An image box as Vulkan takes it: 2D arrays address the slice by layer.
void RecordImageCopy(VkCommandBuffer cmd, VKRSurface *S, const QELRenderOpsImage &sr,
                     VKRSurface *D, const QELRenderOpsImage &dr, const SVGA3dBltBox &b)
{
   // Source and destination share one extent and differ only in origin, mip and face. Each side
   // gets the aspect mask of its own Vulkan format.
   VkFormat sf = static_cast<VkFormat>(S->vkFormat), df = static_cast<VkFormat>(D->vkFormat);
   VKR_Util_CopyImage(cmd, S->image, sf, LayoutOf(S), VKR_Format_AspectMask(sf, 0), sr.mip,
                      sr.face, static_cast<int32_t>(b.srcx), static_cast<int32_t>(b.srcy),
                      static_cast<int32_t>(b.srcz), D->image, df, LayoutOf(D),
                      VKR_Format_AspectMask(df, 0), dr.mip, dr.face, static_cast<int32_t>(b.x),
                      static_cast<int32_t>(b.y), static_cast<int32_t>(b.z), b.w, b.h, b.d);
}

// Both rectangles have the same size, so the blit never scales; it is used for the format
// conversion that a plain image copy does not do.
void RecordBlit(VkCommandBuffer cmd, VKRSurface *S, const QELRenderOpsImage &sr, VKRSurface *D,
                const QELRenderOpsImage &dr, const SVGA3dBltBox &b)
{
   auto i32 = [](uint64_t v) { return static_cast<int32_t>(v); };
   // A blit takes two corners, not an origin and a size, and the second corner is exclusive. A 2D
   // box with z = 0 and d = 1 gives z from 0 to 1, as Vulkan requires for 2D images.
   VkOffset3D sc[2] = {{i32(b.srcx), i32(b.srcy), i32(b.srcz)},
                       {i32(uint64_t{b.srcx} + b.w), i32(uint64_t{b.srcy} + b.h),
                        i32(uint64_t{b.srcz} + b.d)}};
   VkOffset3D dc[2] = {{i32(b.x), i32(b.y), i32(b.z)},
                       {i32(uint64_t{b.x} + b.w), i32(uint64_t{b.y} + b.h),
                        i32(uint64_t{b.z} + b.d)}};
   VkFormat sf = static_cast<VkFormat>(S->vkFormat);
   VKR_Util_BlitImage(cmd, S->image, LayoutOf(S), VKR_Format_AspectMask(sf, 0), sr.mip, sr.face,
                      sc, D->image, LayoutOf(D), dr.mip, dr.face, dc, VK_FILTER_NEAREST);
}

// Copies image to buffer to image, for pairs that can share bytes but take neither a direct copy
// nor a blit.
void RecordTempBufferCopy(VKRDevice *dev, VkCommandBuffer cmd, VKRSurface *S,
                          const QELRenderOpsImage &sr, VKRSurface *D,
                          const QELRenderOpsImage &dr, const SVGA3dBltBox &b)
{
   VkFormat sf = static_cast<VkFormat>(S->vkFormat), df = static_cast<VkFormat>(D->vkFormat);
   const SVGA3dFormatDesc &d = DescOf(S->storedAs);
   // Sized by the source's blocks, rounded up: a 5x5x1 box of 16-byte 4x4 blocks takes 2 * 2 * 16
   // = 64 bytes.
   uint64_t blocksW = (uint64_t{b.w} + d.blockWidth - 1) / std::max(d.blockWidth, 1u);
   uint64_t blocksH = (uint64_t{b.h} + d.blockHeight - 1) / std::max(d.blockHeight, 1u);
   uint64_t size = blocksW * blocksH * b.d * std::max<uint32_t>(VKR_Format_BlockSize(sf), 1);
   // Stencil is held apart from depth in the buffer, at one byte per texel: a 100x50x1 box adds
   // 5000 bytes.
   if (VKR_Format_HasStencil(sf)) {
      size += uint64_t{b.w} * b.h * b.d;
   }
   VkBuffer buffer = VK_NULL_HANDLE;
   VKRMemoryAllocation alloc{};
   uint32_t flags = VKR_MEMREQ_DEVICE_LOCAL;
   // If the buffer cannot be created the copy is dropped and the destination keeps its contents.
   if (!VKR_Surface_CreateBuffer(dev, size,
                                 VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                 &flags, &buffer, &alloc)) {
      return;
   }
   VKRUtilBox sb{static_cast<int32_t>(b.srcx), static_cast<int32_t>(b.srcy),
                 static_cast<int32_t>(b.srcz), b.w, b.h, b.d};
   VKRUtilBox db{static_cast<int32_t>(b.x), static_cast<int32_t>(b.y), static_cast<int32_t>(b.z),
                 b.w, b.h, b.d};
   VKR_Util_CopyImageToBuffer(cmd, sf, VKR_Format_AspectMask(sf, S->format), S->image, sr.mip,
                              sr.face, sb, buffer, 0, 0, 0);
   // Both halves are in the same command buffer, so without this barrier the second copy could
   // read the buffer before the first has written it.
   VKR_Util_BufferBarrier(cmd, buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
   VKR_Util_CopyBufferToImage(cmd, buffer, 0, 0, 0, D->image, df,
                              VKR_Format_AspectMask(df, D->format), dr.mip, dr.face, db);
   // The recorded commands still refer to the buffer, so the sync has to come before it is
   // destroyed. This makes the path costlier than the other copy methods.
   VKR_CommandEncoder_Sync(dev->encoder, VKR_SYNC_CopySrcSurface);
   VKR_Surface_DestroyBuffer(dev, &buffer, &alloc);
}

// A staged surface and an image whose bytes need no conversion: one GPU
// copy between the staged buffer and the image. False when the pair has to
// go through a map.
bool CopyStagedOnGPU(VKRDevice *dev, VKRSurface *S, const QELRenderOpsImage &sr, VKRSurface *D,
                     const QELRenderOpsImage &dr, const SVGA3dBltBox &b)
{
   const bool toImage = VKR_Surface_IsStagedSurface(S);
   // Equal answers mean that both are staged or neither is, and this path needs exactly one of
   // each.
   if (toImage == VKR_Surface_IsStagedSurface(D)) {
      return false;
   }
   const SVGA3dBox sbox{b.srcx, b.srcy, b.srcz, b.w, b.h, b.d}, dbox{b.x, b.y, b.z, b.w, b.h, b.d};
   VkBufferImageCopy region{};
   // The staged side is passed first in both directions, because Vulkan describes buffer-to-image
   // and image-to-buffer copies with the same structure.
   if (toImage ? !VKR_Surface_StagedCopyRegion(S, sr.face, sr.mip, sbox, D, dr.face, dr.mip, dbox, 1,
                                               &region)
               : !VKR_Surface_StagedCopyRegion(D, dr.face, dr.mip, dbox, S, sr.face, sr.mip, sbox, 1,
                                               &region)) {
      return false;
   }
   // Begun only after the region is accepted, so a false return leaves nothing recorded and the
   // caller can fall back to the CPU.
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(dev->encoder, S, D);
   if (toImage) {
      VK.CmdCopyBufferToImage(cmd, S->buffer, D->image, LayoutOf(D), 1, &region);
   } else {
      VK.CmdCopyImageToBuffer(cmd, S->image, LayoutOf(S), D->buffer, 1, &region);
      // The staged surface is read by the CPU after its last use.
      VKR_Util_BufferBarrier(cmd, D->buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                             VK_ACCESS_HOST_READ_BIT | VK_ACCESS_HOST_WRITE_BIT);
   }
   return true;
}

// Staged copies: both staged copy row by row on the CPU; a staged surface
// and an image copy on the GPU when the bytes need no conversion, else
// through a map of the image (the map converts).
void CopyStaged(VKRDevice *dev, VKRSurface *S, const QELRenderOpsImage &sr, VKRSurface *D,
                const QELRenderOpsImage &dr, const SVGA3dBltBox &b)
{
   // Both boxes must already lie inside their surfaces; the callers test this with
   // VKR_Surface_CopyFits beforehand.
   VKRCommandEncoder *enc = dev->encoder;
   if (CopyStagedOnGPU(dev, S, sr, D, dr, b)) {
      QELSTAT_INC(VKR_Surface_StagedCopyOnGPU);
      return;
   }
   auto stagedImage = [&](VKRSurface *s, const QELRenderOpsImage &r, uint32_t x, uint32_t y,
                          uint32_t z, VKRSyncReason reason, SVGA3dBltImage *img) {
      // The CPU is about to touch the staged memory directly, so the GPU's last use of this
      // surface must have finished.
      VKR_CommandEncoder_SyncToSequence(enc, s->lastUseSequence, reason);
      SVGA3dBox box{x, y, z, b.w, b.h, b.d};
      uint64_t offset = 0, row = 0, slice = 0;
      // This gives the offset of the box, but SVGA3dBlt_Image applies the box position itself, so
      // the position is taken off again below. For x = 4, y = 8, z = 1 with 8-byte 4x4 blocks, a
      // row of 128 and a slice of 2048, that is 2048 + 2 * 128 + 1 * 8 = 2312 bytes.
      VKR_Surface_StagedBoxOffset(s, box, r.face, r.mip, &offset, &row, &slice);
      SVGA3dSize mip = MipExtent(s, r.mip);
      // The image description starts at the mip's first texel of the slice.
      uint64_t base = offset - (uint64_t{z} * slice + uint64_t{y / std::max(DescOf(s->format).blockHeight, 1u)} * row +
                                uint64_t{x / std::max(DescOf(s->format).blockWidth, 1u)} *
                                   DescOf(s->format).bytesPerBlock);
      *img = SVGA3dBltImage{s->format, mip.width, mip.height, mip.depth,
                            static_cast<uint32_t>(row), static_cast<uint32_t>(slice),
                            s->stagedAddress + base};
   };
   auto mappedImage = [&](VKRSurface *s, const QELRenderOpsImage &r, uint32_t flags,
                          QELRenderOpsMapping *m, SVGA3dBltImage *img) {
      *m = QELRenderOpsMapping{};
      m->image = r;
      // The box starts at the origin and asks for the largest size, so the whole mip is mapped and
      // the copy box's coordinates apply to the mapped data unchanged.
      m->box = {0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
      m->asyncBufferId = -1;
      VKR_Surface_MapImage(dev, s, m, flags);
      *img = SVGA3dBltImage{m->format, m->width, m->height, m->depth, m->rowPitch, m->slicePitch,
                            m->data};
   };
   // Each side is described as plain CPU memory, staged or mapped, so that one blit serves every
   // combination. The flags remember which sides need an unmap.
   SVGA3dBltImage si{}, di{};
   QELRenderOpsMapping sm{}, dm{};
   bool srcMapped = false, dstMapped = false;
   if (VKR_Surface_IsStagedSurface(S)) {
      stagedImage(S, sr, b.srcx, b.srcy, b.srcz, VKR_SYNC_MapSurfaceRead, &si);
   } else {
      mappedImage(S, sr, QELRO_MAP_READ, &sm, &si);
      srcMapped = true;
   }
   if (VKR_Surface_IsStagedSurface(D)) {
      stagedImage(D, dr, b.x, b.y, b.z, VKR_SYNC_MapSurfaceWrite, &di);
   } else {
      // The whole mip is read back so that the texels outside the box are kept.
      mappedImage(D, dr, QELRO_MAP_READ | QELRO_MAP_WRITE, &dm, &di);
      dstMapped = true;
   }
   // The unmaps must follow this call, since the image descriptions point into the mapped data.
   SVGA3dBlt_Image(&si, &di, &b);
   if (srcMapped) {
      VKR_Surface_UnmapImage(dev, S, &sm);
   }
   if (dstMapped) {
      VKR_Surface_UnmapImage(dev, D, &dm);
   }
}

}  // namespace

// Copies one box between two subresources. Boxes that do not fit, mixed kinds and incompatible
// pairs count as guest errors; missing storage and unsupported pairs only give a warning.
void VKR_Surface_CopyBox(VKRDevice *dev, QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box,
                         bool sizeCompatible)
{
   VKRSurface *S = VKR_LookupSurface(src->sid);
   VKRSurface *D = VKR_LookupSurface(dst->sid);
   if (S == nullptr || D == nullptr) {
      return;
   }
   // Comes before the test for an empty box, so an empty box that does not fit is still counted as
   // an error.
   if (!VKR_Surface_CopyFits(S, *src, D, *dst, *box)) {
      VKR_Surface_CountGuestError("surface copy outside its surfaces");
      return;
   }
   if (!VKR_Surface_HasStorage(S) || !VKR_Surface_HasStorage(D)) {
      WarnNoStorage(VKR_Surface_HasStorage(S) ? D : S, "Surface copy");
      return;
   }
   if (Empty(*box)) {
      return;
   }
   // From here on both surfaces are of the same kind, which is why testing S alone is enough
   // below.
   if (VKR_Surface_IsBuffer(S) != VKR_Surface_IsBuffer(D)) {
      VKR_Surface_CountGuestError("surface copy between a buffer and an image");
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   if (VKR_Surface_IsBuffer(S)) {
      VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(enc, S, D);
      // Buffers are one-dimensional: only the x origins and the width matter, and they are in
      // bytes.
      VKR_Util_CopyBuffer(cmd, S->buffer, box->srcx, D->buffer, box->x, box->w);
      return;
   }
   // Staged surfaces leave before the image type, alignment and method tests, which concern only
   // pairs of Vulkan images.
   if (VKR_Surface_IsStagedSurface(S) || VKR_Surface_IsStagedSurface(D)) {
      CopyStaged(dev, S, *src, D, *dst, *box);
      return;
   }
   if (S->imageType != D->imageType) {
      VKR_Surface_CountGuestError("surface copy between a volume and a 2D image");
      return;
   }
   const SVGA3dSize se = MipExtent(S, src->mip), de = MipExtent(D, dst->mip);
   if (!SVGA3dUtil_IsCopyBoxBlockAligned(S->format, D->format, se, de, *box)) {
      VKR_Surface_CountGuestError("surface copy box not on block boundaries");
      return;
   }
   // Applies to AMD's own driver only: RADV is left out, and the config option can turn the rule
   // off.
   bool amdRule = dev->vendor.amdDriver && !dev->vendor.radv &&
                  QELConfig.qel_vk_amdvlkDSCopyWorkaround;
   VKRCopyChoice c = VKR_Surface_ChooseCopyMethod(SideOf(S), SideOf(D), sizeCompatible, amdRule);
   if (c.method == VKR_COPY_INVALID) {
      VKR_Surface_CountGuestError("surface copy between incompatible surfaces");
      return;
   }
   // Unlike an invalid pair this is a limit of the renderer, so it is logged with both format
   // names and not counted against the guest.
   if (c.method == VKR_COPY_UNSUPPORTED) {
      Warning("Vulkan Renderer: Unsupported surface copy from  %s to %s\n", FormatName(S->format),
              FormatName(D->format));
      return;
   }
   // On devices with this flag, earlier work on both surfaces must be finished before the copy
   // starts, and the copy itself is synced at the end.
   if (dev->derived.intelExtraSync) {
      VKR_CommandEncoder_SyncToSequence(enc, S->lastUseSequence, VKR_SYNC_CopySrcSurface);
      VKR_CommandEncoder_SyncToSequence(enc, D->lastUseSequence, VKR_SYNC_CopyDstSurface);
   }
   if (c.method == VKR_COPY_QUAD) {
      QELSTAT_INC(VKR_Surface_CopyWithQuadBlit);
      QELRenderOpsBox sb{box->srcx, box->srcy, box->srcz, box->w, box->h, 1};
      QELRenderOpsBox db{box->x, box->y, box->z, box->w, box->h, 1};
      // A quad covers one slice, so a volume box is drawn slice by slice with both z origins
      // moving together. With d = 3, srcz = 2 and z = 0, source slices 2, 3 and 4 go to 0, 1 and
      // 2.
      for (uint32_t z = 0; z < box->d; z++, sb.z++, db.z++) {
         VKR_Blit_QuadBlit(dev, src, dst, nullptr, VKR_BLIT_KIND_FILTERED, c.quadFlag, 0, 255, 1, 0,
                           &sb, &db, &db);
      }
   } else {
      VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(enc, S, S == D ? S : D);
      if (c.method == VKR_COPY_IMAGE) {
         QELSTAT_INC(VKR_Surface_CopyWithVulkanImageCopy);
         RecordImageCopy(cmd, S, *src, D, *dst, *box);
      } else if (c.method == VKR_COPY_BLIT) {
         QELSTAT_INC(VKR_Surface_CopyWithVulkanBlit);
         RecordBlit(cmd, S, *src, D, *dst, *box);
      } else {
         QELSTAT_INC(VKR_Surface_CopyWithTempBuffer);
         RecordTempBufferCopy(dev, cmd, S, *src, D, *dst, *box);
      }
   }
   if (dev->derived.intelExtraSync) {
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_Debug);
   }
}

// Copies within one subresource, where source and destination may overlap. Vulkan's copy commands
// do not allow overlapping regions, so those cases are done on the CPU.
void VKR_Surface_IntraSurfaceCopy(QELRO_IMG image, QELRO_CBOX box)
{
   QELSTAT_SCOPED_TIMER(VKR_Surface_IntraSurfaceCopy);
   VKRDevice *dev = Dev();
   VKRSurface *s = VKR_LookupSurface(image->sid);
   if (s == nullptr) {
      return;
   }
   if (!VKR_Surface_CopyFits(s, *image, s, *image, *box)) {
      VKR_Surface_CountGuestError("intra-surface copy outside its surface");
      return;
   }
   if (!VKR_Surface_HasStorage(s)) {
      WarnNoStorage(s, "Intra-surface copy");
      return;
   }
   if (Empty(*box)) {
      return;
   }
   bool overlap = SVGA3dUtil_CopyBoxOverlaps(*box);
   // An overlapping copy would need a map, which is not attempted for multisampled surfaces; the
   // copy is dropped with a warning.
   if (overlap && s->numSamples > 1) {
      Warning("Vulkan Renderer: Unsupported intrasurface copy.\n");
      return;
   }
   if (overlap || VKR_Surface_IsStagedSurface(s)) {
      // Through a map of the whole mip.
      QELRenderOpsMapping m{};
      // Mapped for reading and writing because the same memory is both source and destination, and
      // texels outside the box must survive.
      VKR_Surface_MapMip(dev, s, image->face, image->mip, QELRO_MAP_READ | QELRO_MAP_WRITE, &m);
      SVGA3dBltImage img{m.format, m.width, m.height, m.depth, m.rowPitch, m.slicePitch, m.data};
      SVGA3dBlt_OverlappingImage(&img, box);
      VKR_Surface_Unmap(dev, s, &m);
      return;
   }
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(dev->encoder, s, s);
   // The boxes are known not to overlap here, so a plain buffer copy within the same buffer is
   // valid.
   if (VKR_Surface_IsBuffer(s)) {
      VKR_Util_CopyBuffer(cmd, s->buffer, box->srcx, s->buffer, box->x, box->w);
      return;
   }
   const SVGA3dSize e = MipExtent(s, image->mip);
   if (!SVGA3dUtil_IsCopyBoxBlockAligned(s->format, s->format, e, e, *box)) {
      VKR_Surface_CountGuestError("intra-surface copy box not on block boundaries");
      return;
   }
   RecordImageCopy(cmd, s, *image, s, *image, *box);
}

// Only an identical surface, face and mip can overlap. Copies between two mips or faces of one
// surface take the general path, where S and D are then the same surface.
void VKR_Surface_DXCopyRegion(QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box)
{
   if (src->sid == dst->sid && src->face == dst->face && src->mip == dst->mip) {
      VKR_Surface_IntraSurfaceCopy(src, box);
      return;
   }
   VKR_Surface_CopyBox(Dev(), src, dst, box, true);
}

void VKR_Surface_CopyRegion(SHIM3D_HOSTCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box, bool)
{
   (void)cid;
   (void)dirty;
   // When predication fails the copy is skipped entirely, without being checked or counted.
   if (!VKR_CheckPredication(state)) {
      return;
   }
   VKR_Surface_DXCopyRegion(src, dst, box);
}

// Copies each mip and slice of the source to the same place in the destination. The source's shape
// drives the loops, and CopyBox checks every subresource by itself, so one that does not fit is
// refused while the others are still copied.
void VKR_Surface_Copy(SHIM3D_HOSTCTX, uint32_t srcSid, uint32_t dstSid)
{
   (void)cid;
   (void)dirty;
   if (!VKR_CheckPredication(state)) {
      return;
   }
   VKRSurface *S = VKR_LookupSurface(srcSid);
   VKRSurface *D = VKR_LookupSurface(dstSid);
   if (S == nullptr || D == nullptr) {
      return;
   }
   // A buffer is copied as a single box of its full width.
   uint32_t mips = VKR_Surface_IsBuffer(S) ? 1 : S->numMips;
   uint32_t slices = VKR_Surface_IsBuffer(S) ? 1 : S->arraySize;
   for (uint32_t mip = 0; mip < mips; mip++) {
      SVGA3dSize e = MipExtent(S, mip);
      for (uint32_t face = 0; face < slices; face++) {
         QELRenderOpsImage sr{srcSid, face, mip}, dr{dstSid, face, mip};
         SVGA3dBltBox b{0, 0, 0, e.width, e.height, e.depth, 0, 0, 0};
         VKR_Surface_CopyBox(Dev(), &sr, &dr, &b, true);
      }
   }
}

namespace {

// Format-converting copies: vkCmdCopyImage between formats of one block
// size, in batches of 20 regions.
void CopyImageRegions(VKRSurface *S, VKRSurface *D, const VkImageCopy *regions, uint32_t n)
{
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(Dev()->encoder, S, S == D ? S : D);
   VkImageLayout sl = LayoutOf(S), dl = LayoutOf(D);
   // With 45 regions this records three commands, of 20, 20 and 5 regions.
   for (uint32_t i = 0; i < n; i += 20) {
      VK.CmdCopyImage(cmd, S->image, sl, D->image, dl, std::min(20u, n - i), regions + i);
   }
}

// Vulkan's image copy moves bits without converting them, so it needs equal block sizes and sample
// counts. The aspects must also be equal, because callers use the source's mask for both sides.
bool ConvertPairOK(const VKRSurface *S, const VKRSurface *D)
{
   return !VKR_Surface_IsBuffer(S) && !VKR_Surface_IsBuffer(D) && S->image != VK_NULL_HANDLE &&
          D->image != VK_NULL_HANDLE && S->numSamples == D->numSamples &&
          S->imageType == D->imageType &&
          VKR_Format_BlockSize(static_cast<VkFormat>(S->vkFormat)) ==
             VKR_Format_BlockSize(static_cast<VkFormat>(D->vkFormat)) &&
          VKR_Format_AspectMask(static_cast<VkFormat>(S->vkFormat), 0) ==
             VKR_Format_AspectMask(static_cast<VkFormat>(D->vkFormat), 0);
}

}  // namespace

void VKR_Surface_ConvertRegion(SHIM3D_HOSTCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox,
                               QELRO_BOX dstBox)
{
   (void)cid;
   (void)dirty;
   if (!VKR_CheckPredication(state)) {
      return;
   }
   VKRSurface *S = VKR_LookupSurface(src->sid);
   VKRSurface *D = VKR_LookupSurface(dst->sid);
   if (S == nullptr || D == nullptr) {
      return;
   }
   // The size comes from the source box alone; the destination box supplies only its origin.
   SVGA3dBltBox b{dstBox->x, dstBox->y, dstBox->z, srcBox->w, srcBox->h, srcBox->d,
                  srcBox->x, srcBox->y, srcBox->z};
   if (!VKR_Surface_CopyFits(S, *src, D, *dst, b)) {
      VKR_Surface_CountGuestError("convert outside its surfaces");
      return;
   }
   if (!VKR_Surface_HasStorage(S) || !VKR_Surface_HasStorage(D)) {
      WarnNoStorage(VKR_Surface_HasStorage(S) ? D : S, "Convert");
      return;
   }
   if (Empty(b)) {
      return;
   }
   if (VKR_Surface_IsStagedSurface(S) || VKR_Surface_IsStagedSurface(D)) {
      CopyStaged(Dev(), S, *src, D, *dst, b);
      return;
   }
   if (!ConvertPairOK(S, D) ||
       !SVGA3dUtil_IsCopyBoxBlockAligned(S->format, D->format, MipExtent(S, src->mip),
                                         MipExtent(D, dst->mip), b)) {
      VKR_Surface_CountGuestError("convert between incompatible surfaces");
      return;
   }
   // A volume has one layer and is addressed by z, so its layer is fixed at 0. For arrays and
   // cubes the face selects the layer.
   bool volume = S->imageType == VK_IMAGE_TYPE_3D;
   VkImageCopy r{};
   r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, src->mip, volume ? 0 : src->face, 1};
   r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, dst->mip, volume ? 0 : dst->face, 1};
   // Replaces the colour aspect set above, so that depth formats copy the right aspect.
   r.srcSubresource.aspectMask = r.dstSubresource.aspectMask =
      VKR_Format_AspectMask(static_cast<VkFormat>(S->vkFormat), 0);
   r.srcOffset = {static_cast<int32_t>(b.srcx), static_cast<int32_t>(b.srcy),
                  static_cast<int32_t>(b.srcz)};
   r.dstOffset = {static_cast<int32_t>(b.x), static_cast<int32_t>(b.y), static_cast<int32_t>(b.z)};
   r.extent = {b.w, b.h, b.d};
   CopyImageRegions(S, D, &r, 1);
}

// Converts whole surfaces. With a staged surface involved, whatever fits is copied; between two
// images it is all or nothing.
void VKR_Surface_Convert(SHIM3D_HOSTCTX, uint32_t srcSid, uint32_t dstSid)
{
   (void)cid;
   (void)dirty;
   if (!VKR_CheckPredication(state)) {
      return;
   }
   VKRSurface *S = VKR_LookupSurface(srcSid);
   VKRSurface *D = VKR_LookupSurface(dstSid);
   if (S == nullptr || D == nullptr) {
      return;
   }
   if (!VKR_Surface_HasStorage(S) || !VKR_Surface_HasStorage(D)) {
      WarnNoStorage(VKR_Surface_HasStorage(S) ? D : S, "Convert");
      return;
   }
   if (VKR_Surface_IsStagedSurface(S) || VKR_Surface_IsStagedSurface(D)) {
      // Only the mips and slices that both surfaces have: 10 mips against 8 copies 8.
      uint32_t mips = std::min(S->numMips, D->numMips);
      uint32_t slices = std::min(S->arraySize, D->arraySize);
      for (uint32_t mip = 0; mip < mips; mip++) {
         SVGA3dSize e = MipExtent(S, mip);
         for (uint32_t face = 0; face < slices; face++) {
            QELRenderOpsImage sr{srcSid, face, mip}, dr{dstSid, face, mip};
            SVGA3dBltBox b{0, 0, 0, e.width, e.height, e.depth, 0, 0, 0};
            // A subresource that does not fit is skipped without being counted as a guest error.
            if (VKR_Surface_CopyFits(S, sr, D, dr, b)) {
               CopyStaged(Dev(), S, sr, D, dr, b);
            }
         }
      }
      return;
   }
   // Every mip and layer of the source into the same subresources of the
   // destination: both must have them, at the same extents.
   bool same = ConvertPairOK(S, D) && S->numMips <= D->numMips && S->arraySize <= D->arraySize;
   // The loop stops at the first mismatch, and does not run at all if the destination has fewer
   // mips than the source, so no mip missing from the destination is measured.
   for (uint32_t mip = 0; same && mip < S->numMips; mip++) {
      SVGA3dSize a = MipExtent(S, mip), c = MipExtent(D, mip);
      same = a.width == c.width && a.height == c.height && a.depth == c.depth;
   }
   if (!same) {
      VKR_Surface_CountGuestError("convert between surfaces of different shapes");
      return;
   }
   bool volume = S->imageType == VK_IMAGE_TYPE_3D;
   VkImageAspectFlags aspect = VKR_Format_AspectMask(static_cast<VkFormat>(S->vkFormat), 0);
   // One region per mip is enough, since a region can span all layers: a cube with 12 mips needs
   // 12 regions of 6 layers each, which fit in one batch.
   std::vector<VkImageCopy> regions(S->numMips);
   for (uint32_t mip = 0; mip < S->numMips; mip++) {
      SVGA3dSize e = MipExtent(S, mip);
      VkImageCopy &r = regions[mip];
      r = VkImageCopy{};
      // A volume gives a layer count of 1 and covers its slices through the depth of the extent.
      // Source and destination use the same subresource, and the offsets stay zero because whole
      // mips are copied.
      r.srcSubresource = {aspect, mip, 0, volume ? 1u : S->arraySize};
      r.dstSubresource = r.srcSubresource;
      r.extent = {e.width, e.height, e.depth};
   }
   CopyImageRegions(S, D, regions.data(), S->numMips);
}
