// Stretch blits and resolves between surfaces. The guest's subresources and
// boxes are checked first; a pair no method can take is a warning.
#include <algorithm>

#include "hostops/shim/shim3d.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dUtil.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceCopy.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

QELSTAT_DECLARE_COUNTER(VKR_Surface_CopyWithVulkanImageCopy);
QELSTAT_DECLARE_COUNTER(VKR_Surface_CopyWithVulkanBlit);
QELSTAT_DECLARE_COUNTER(VKR_Surface_CopyWithQuadBlit);

namespace {

VKRDevice *Dev()
{
   return VKRenderer.device;
}

const char *FormatName(uint32_t format)
{
   return format < SVGA3D_FORMAT_COUNT ? SVGA3dFormatNameTable[format] : "SVGA3D_FORMAT_INVALID";
}

// A stored sample count of 0 becomes 1 here, so the choosers see 0 and 1 as the same
// single-sampled case and can compare the two sides directly.
VKRCopySide SideOf(const VKRSurface *s)
{
   return VKRCopySide{s->format, s->storedAs, static_cast<VkFormat>(s->vkFormat), s->swizzle,
                      std::max<uint32_t>(s->numSamples, 1), s->imageUsage};
}

// An image subresource that exists, and (when given) a box inside its mip.
bool ImageRefOK(const VKRSurface *s, const QELRenderOpsImage &r, const QELRenderOpsBox *box)
{
   // Buffers are refused outright, since blits and resolves work on image subresources. The face
   // is compared with arraySize for volumes too; their slices are addressed by the box's z
   // instead.
   if (VKR_Surface_IsBuffer(s) || r.mip >= s->numMips || r.face >= s->arraySize) {
      return false;
   }
   SVGA3dSize e{VKR_Surface_MipWidth(s, r.mip), VKR_Surface_MipHeight(s, r.mip),
                VKR_Surface_MipDepth(s, r.mip)};
   // Without a box the subresource check alone decides, which is what the resolve needs because it
   // takes the whole source mip.
   return box == nullptr || SVGA3dUtil_BoxFitsSize(*box, e);
}

// The layout comes from the surface's usageState at the moment of the call. The callers here use
// it after VKR_CommandEncoder_BeginTransfer has been given the surface; keep that order when
// adding a command.
VkImageLayout LayoutOf(const VKRSurface *s)
{
   return VKR_Util_TransferLayout(VKR_SurfaceUsage_Layout(s->usageState));
}

void WarnNoStorage(const VKRSurface *s, const char *op)
{
   // One throttle serves all surfaces and both operations, so a flood from one surface can also
   // hold back the message of another.
   static LogThrottle throttle;
   WarningThrottled(&throttle, "Vulkan Renderer: %s on surface %u, which has no image.\n", op,
                    s->id);
}

}  // namespace

// Tries the cheapest method the chooser allows: an image copy or blit recorded here, or a quad
// drawn by the blit module. The boxes may differ in size, in which case the content is scaled.
void VKR_Surface_StretchBlt(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox,
                            uint32_t mode, const QELRenderOpsSignedRect *)
{
   VKRSurface *S = VKR_LookupSurface(src->sid);
   VKRSurface *D = VKR_LookupSurface(dst->sid);
   if (S == nullptr || D == nullptr) {
      return;
   }
   if (!ImageRefOK(S, *src, srcBox) || !ImageRefOK(D, *dst, dstBox)) {
      VKR_Surface_CountGuestError("stretch blit outside its surfaces");
      return;
   }
   // This comes after the guest's own mistakes are counted, so a bad box is reported even on an
   // image-less surface. Staged surfaces keep their content in a buffer and so stop here too.
   if (S->image == VK_NULL_HANDLE || D->image == VK_NULL_HANDLE) {
      WarnNoStorage(S->image == VK_NULL_HANDLE ? S : D, "Stretch blit");
      return;
   }
   // An empty box is a legal request with nothing to do. It has to leave before recording, because
   // Vulkan copies do not accept a zero extent.
   if (srcBox->w == 0 || srcBox->h == 0 || srcBox->d == 0 || dstBox->w == 0 || dstBox->h == 0 ||
       dstBox->d == 0) {
      return;
   }
   // One differing axis is enough: 64x64x1 to 32x64x1 counts as scaling and rules out a plain
   // copy.
   bool scaling = srcBox->w != dstBox->w || srcBox->h != dstBox->h || srcBox->d != dstBox->d;
   VKRCopyChoice c = VKR_Surface_ChooseStretchMethod(SideOf(S), SideOf(D), scaling, mode);
   VkFormat sf = static_cast<VkFormat>(S->vkFormat);
   // The chooser decides largely from guest formats, while vkCmdCopyImage needs matching aspects
   // and texel block sizes of the real Vulkan formats. The image types must match as well, since
   // the copy below takes the source's volume flag for both subresources.
   if (c.method == VKR_COPY_IMAGE &&
       (VKR_Format_AspectMask(sf, 0) !=
           VKR_Format_AspectMask(static_cast<VkFormat>(D->vkFormat), 0) ||
        VKR_Format_BlockSize(sf) != VKR_Format_BlockSize(static_cast<VkFormat>(D->vkFormat)) ||
        S->imageType != D->imageType)) {
      c.method = VKR_COPY_UNSUPPORTED;
   }
   if (c.method == VKR_COPY_UNSUPPORTED) {
      Warning("Vulkan Renderer: Unsupported stretch blit from  %s to %s\n", FormatName(S->format),
              FormatName(D->format));
      return;
   }
   // The quad is recorded by the blit module, so this path returns before a transfer is begun.
   // quadFlag carries the mode bits, plus bit 2 when the source is sRGB and the destination is
   // not.
   if (c.method == VKR_COPY_QUAD) {
      QELSTAT_INC(VKR_Surface_CopyWithQuadBlit);
      VKR_Blit_QuadBlit(Dev(), src, dst, nullptr, VKR_BLIT_KIND_FILTERED, c.quadFlag, 0, 255, 1, 0,
                        srcBox, dstBox, dstBox);
      return;
   }
   // Every refusal has returned by now, so a transfer is begun only when exactly one command
   // follows it.
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(Dev()->encoder, S, S == D ? S : D);
   VkImageAspectFlags aspect = VKR_Format_AspectMask(sf, S->format);
   // A 3D image has a single array layer. Its slices are selected by the z offset, so the layer is
   // forced to 0 for volumes.
   bool volume = S->imageType == VK_IMAGE_TYPE_3D;
   auto i32 = [](uint64_t v) { return static_cast<int32_t>(v); };
   if (c.method == VKR_COPY_IMAGE) {
      QELSTAT_INC(VKR_Surface_CopyWithVulkanImageCopy);
      VkImageCopy r{};
      r.srcSubresource = {aspect, src->mip, volume ? 0 : src->face, 1};
      r.dstSubresource = {aspect, dst->mip, volume ? 0 : dst->face, 1};
      r.srcOffset = {i32(srcBox->x), i32(srcBox->y), i32(srcBox->z)};
      r.dstOffset = {i32(dstBox->x), i32(dstBox->y), i32(dstBox->z)};
      // The copy method is chosen only without scaling, so both boxes have the same size here and
      // either could give the extent.
      r.extent = {dstBox->w, dstBox->h, dstBox->d};
      VK.CmdCopyImage(cmd, S->image, LayoutOf(S), D->image, LayoutOf(D), 1, &r);
      return;
   }
   QELSTAT_INC(VKR_Surface_CopyWithVulkanBlit);
   // Vulkan does not allow linear filtering of integer formats, nor of depth or stencil aspects.
   // Bit 0 of mode asks for linear, and such images fall back to nearest.
   bool integer = VKR_Format_ComponentClass(sf) == VKR_COMPONENT_SINT ||
                  VKR_Format_ComponentClass(sf) == VKR_COMPONENT_UINT;
   bool linear = (mode & 1) && aspect == VK_IMAGE_ASPECT_COLOR_BIT && !integer;
   VkImageBlit b{};
   b.srcSubresource = {aspect, src->mip, volume ? 0 : src->face, 1};
   b.dstSubresource = {aspect, dst->mip, volume ? 0 : dst->face, 1};
   b.srcOffsets[0] = {i32(srcBox->x), i32(srcBox->y), i32(srcBox->z)};
   // A blit takes two corners rather than an origin and a size: x 16 with w 32 gives 16 and 48.
   // The sum is made in 64 bits before it is narrowed to the signed offset.
   b.srcOffsets[1] = {i32(uint64_t{srcBox->x} + srcBox->w), i32(uint64_t{srcBox->y} + srcBox->h),
                      i32(uint64_t{srcBox->z} + srcBox->d)};
   b.dstOffsets[0] = {i32(dstBox->x), i32(dstBox->y), i32(dstBox->z)};
   b.dstOffsets[1] = {i32(uint64_t{dstBox->x} + dstBox->w), i32(uint64_t{dstBox->y} + dstBox->h),
                      i32(uint64_t{dstBox->z} + dstBox->d)};
   VK.CmdBlitImage(cmd, S->image, LayoutOf(S), D->image, LayoutOf(D), 1, &b,
                   linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

// Resolves the whole source mip into the top left of the destination mip. vkCmdResolveImage is
// used when both images already have the format that copyFormat maps to; otherwise a quad does the
// resolve.
void VKR_Surface_DXResolveCopy(QELRO_IMG src, QELRO_IMG dst, uint32_t copyFormat)
{
   VKRDevice *dev = Dev();
   VKRSurface *S = VKR_LookupSurface(src->sid);
   VKRSurface *D = VKR_LookupSurface(dst->sid);
   if (S == nullptr || D == nullptr) {
      return;
   }
   if (!ImageRefOK(S, *src, nullptr) || !ImageRefOK(D, *dst, nullptr)) {
      VKR_Surface_CountGuestError("resolve outside its surfaces");
      return;
   }
   if (S->image == VK_NULL_HANDLE || D->image == VK_NULL_HANDLE) {
      WarnNoStorage(S->image == VK_NULL_HANDLE ? S : D, "Resolve");
      return;
   }
   uint32_t w = VKR_Surface_MipWidth(S, src->mip), h = VKR_Surface_MipHeight(S, src->mip);
   // The destination may be larger than the source mip but not smaller: 1024x512 fits into
   // 1024x1024, where the lower half is left untouched.
   if (S->numSamples <= 1 || D->numSamples != 1 || w > VKR_Surface_MipWidth(D, dst->mip) ||
       h > VKR_Surface_MipHeight(D, dst->mip)) {
      VKR_Surface_CountGuestError("resolve between surfaces of other samples or extents");
      return;
   }
   VkFormat df = static_cast<VkFormat>(D->vkFormat);
   // vkCmdResolveImage handles colour only, and the aspect below is fixed to colour, so depth and
   // stencil destinations are turned away with a warning.
   if (VKR_Format_IsDepthStencil(df)) {
      Warning("Vulkan Renderer: Unsupported resolve copy to %s depth/stencil format\n",
              VKR_EnumName(static_cast<uint32_t>(df)));
      return;
   }
   uint32_t storedAs = 0, swizzle = 0, linear = 0;
   VkFormat vf = VK_FORMAT_UNDEFINED;
   // Only vf is used afterwards; the other results are needed just to make the call. It starts as
   // undefined, so a lookup that leaves it so matches neither real format and does not reach the
   // direct resolve.
   VKR_Format_Lookup(dev, copyFormat, VK_IMAGE_TYPE_2D,
                     VKR_FMTREQ_TRANSFER_SRC | VKR_FMTREQ_TRANSFER_DST |
                        VKR_FMTREQ_COLOR_ATTACHMENT,
                     &storedAs, &vf, &swizzle, &linear);
   // The direct resolve needs one format on both sides. If the images agree with each other but
   // copyFormat maps to another format, the quad is still taken, because it is given copyFormat to
   // resolve with.
   if (vf != static_cast<VkFormat>(S->vkFormat) || vf != df) {
      // The same box serves as source and destination, so the quad resolves without scaling.
      QELRenderOpsBox box{0, 0, 0, w, h, VKR_Surface_MipDepth(S, src->mip)};
      VKR_Blit_QuadBlit(dev, src, dst, nullptr, VKR_BLIT_KIND_RESOLVE, 0, copyFormat, 0, 1, 0, &box,
                        &box, nullptr);
      return;
   }
   VkCommandBuffer cmd = VKR_CommandEncoder_BeginTransfer(dev->encoder, S, D);
   VkImageResolve r{};
   r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, src->mip, src->face, 1};
   r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, dst->mip, dst->face, 1};
   // Both offsets stay at zero from the initialisation, which places the result at the
   // destination's origin.
   r.extent = {w, h, 1};
   VK.CmdResolveImage(cmd, S->image, LayoutOf(S), D->image, LayoutOf(D), 1, &r);
}

// The resolve under predication: when the context's predicate says no, nothing is looked up,
// checked or counted.
void VKR_Surface_ResolveCopy(SHIM3D_HOSTCTX, QELRO_IMG src, QELRO_IMG dst, uint32_t copyFormat)
{
   (void)cid;
   (void)dirty;
   if (!VKR_CheckPredication(state)) {
      return;
   }
   VKR_Surface_DXResolveCopy(src, dst, copyFormat);
}
