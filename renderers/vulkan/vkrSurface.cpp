// Surface creation, memory and destruction.
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSharedSurface.h"

#include <unistd.h>

#include <algorithm>
#include <bit>

#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrSurfaceLayout.h"

// Builds surfaces from guest descriptions and tears them down. VKR_Surface_CreateExternal fills a
// zeroed record, then takes one of three paths: a plain buffer, a host-mapped staged buffer or an
// image. Those paths end in CreateBufferImpl or VKR_Surface_CreateImage, which create the object,
// get memory for it and bind the two. A failed path still returns the record, with null handles,
// so a non-null surface does not prove that a buffer or image exists. VKR_Surface_Destroy uses the
// same handles to decide what to release.
QELSTAT_DEFINE_COUNTER(VKR_Surface_BindingWithoutUsage);

namespace {

// The format number comes from the description, so it is checked against the table size before it
// is used as an index.
const char *FormatName(uint32_t format)
{
   return format < SVGA3D_FORMAT_COUNT ? SVGA3dFormatNameTable[format] : "SVGA3D_FORMAT_INVALID";
}

uint32_t BlockDesc(uint32_t format)
{
   return SVGA3dSurface_BlockDesc(format);
}

bool IsVideoFormat(uint32_t format)
{
   return format == SVGA3D_UYVY || format == SVGA3D_YUY2 || format == SVGA3D_NV12 ||
          format == SVGA3D_YV12 || format == SVGA3D_AYUV;
}

constexpr VkFormat kRGBAViews[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB};
constexpr VkFormat kBGRAViews[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB};

// Which formats are created mutable, and with which view-format list.
bool MutableFormat(uint32_t format, uint16_t bindFlags, const VkFormat **list, uint32_t *count)
{
   *list = nullptr;
   *count = 0;
   // A depth-stencil bind overrules every format below, so even a typeless format is not mutable
   // with it.
   if (bindFlags & QEL3D_SURFACE_BIND_DEPTH_STENCIL) {
      return false;
   }
   bool uav = (bindFlags & QEL3D_SURFACE_BIND_UAVIEW) != 0;
   switch (format) {
   case SVGA3D_R8G8B8A8_UNORM:
   case SVGA3D_R8G8B8A8_UNORM_SRGB:
      *list = kRGBAViews;
      *count = 2;
      return true;
   case SVGA3D_X8R8G8B8:
   case SVGA3D_A8R8G8B8:
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8X8_UNORM_SRGB:
   case SVGA3D_B8G8R8A8_UNORM:
   case SVGA3D_B8G8R8X8_UNORM:
      *list = kBGRAViews;
      *count = 2;
      return true;
   case SVGA3D_B8G8R8A8_TYPELESS:
   case SVGA3D_B8G8R8X8_TYPELESS:
      // With a UAV bind the image is still mutable but gets no list, because a list would limit
      // its views to the two formats named in it.
      if (!uav) {
         *list = kBGRAViews;
         *count = 2;
      }
      return true;
   case SVGA3D_A4R4G4B4:
   case SVGA3D_B4G4R4A4_UNORM:
      return true;
   default:
      break;
   }
   // Other formats are mutable only when typeless, compressed or video. They return no list, so
   // image creation sets the mutable flag without naming view formats.
   uint32_t desc = BlockDesc(format);
   return (desc & (SVGA3D_FMTDESC_TYPELESS | SVGA3D_FMTDESC_COMPRESSED)) != 0 ||
          IsVideoFormat(format);
}

void CreateBufferSurface(VKRDevice *dev, VKRSurface *s)
{
   s->linearTiling = 1;
   s->stateFlags = VKR_SURFACE_BUFFER | VKR_SURFACE_MUTABLE;
   s->storedAs = SVGA3D_BUFFER;
   // memoryFlags goes in as a request and comes back from VKR_Surface_CreateBuffer as the
   // properties of the memory obtained.
   s->memoryFlags = VKR_Surface_BufferMemoryRequest(s->bindFlags, s->usageKind, s->width);
   // Vulkan does not allow a buffer of size 0, so the surface stays without one.
   if (s->width == 0) {
      Warning("Vulkan Renderer: Failed to create buffer surface %u of 0 bytes.\n", s->id);
      return;
   }
   VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
   uint16_t b = s->bindFlags;
   if (b & QEL3D_SURFACE_BIND_VERTEX_BUFFER) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
   if (b & QEL3D_SURFACE_BIND_INDEX_BUFFER) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
   if (b & QEL3D_SURFACE_BIND_CONSTANT_BUFFER) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
   if (b & QEL3D_SURFACE_BIND_SHADER_RESOURCE) usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
   if (b & QEL3D_SURFACE_BIND_STREAM_OUTPUT) {
      usage |= VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT;
   }
   if (b & QEL3D_SURFACE_BIND_UAVIEW) {
      usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
   }
   if (s->miscFlags & QEL3D_SURFACE_MISC_DRAWINDIRECT_ARGS) {
      usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
   }
   // The transform feedback usage bit is valid only with its extension, so it is dropped here even
   // if the guest asked for stream output.
   if (!dev->ext.transformFeedback) {
      usage &= ~VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT;
   }
   VKR_Surface_CreateBuffer(dev, s->width, usage, &s->memoryFlags, &s->buffer, &s->allocation);
   // Transform feedback keeps its byte count in a 4-byte counter buffer, so that a later pass can
   // resume or a draw can take its vertex count from it. It is made only once the main buffer
   // exists.
   if ((b & QEL3D_SURFACE_BIND_STREAM_OUTPUT) && s->buffer != VK_NULL_HANDLE) {
      VkBufferUsageFlags counterUsage = VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT |
                                        VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                        VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
      if (dev->ext.transformFeedback) {
         counterUsage |= VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT;
      }
      uint32_t flags = VKR_MEMREQ_DEVICE_LOCAL;
      VKR_Surface_CreateBuffer(dev, 4, counterUsage, &flags, &s->counterBuffer,
                               &s->counterAllocation);
   }
}

// A staged surface is one linear buffer holding all mips and layers, mapped for the CPU until the
// surface is destroyed. On every exit buffer and stagedAddress are either both set or both null.
void CreateStagedSurface(VKRDevice *dev, VKRSurface *s)
{
   s->stateFlags |= VKR_SURFACE_STAGED;
   s->storedAs = s->format;
   // The staged layout is computed without a sample count, so the record says 1 whatever the guest
   // asked for.
   s->numSamples = 1;
   s->linearTiling = 1;
   s->memoryFlags = VKR_MEMREQ_HOST_COHERENT_CACHED;
   // A zero in any of these would describe a surface without texels, so it stops here before a
   // size is computed.
   if (s->width == 0 || s->height == 0 || s->depth == 0 || s->numMips == 0 ||
       s->arraySize == 0) {
      Warning("Vulkan Renderer: Failed to create surface %u: extent %u x %u x %u, %u mips, %u "
              "layers.\n",
              s->id, s->width, s->height, s->depth, s->numMips, s->arraySize);
      return;
   }
   uint64_t size = VKR_Surface_StagedSize(s);
   if (!VKR_Surface_CreateBuffer(dev, size,
                                 VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                 &s->memoryFlags, &s->buffer, &s->allocation)) {
      return;
   }
   // memoryFlags now describes the memory actually obtained, which may differ from the request;
   // mapping needs the host-visible bit.
   if (!(s->memoryFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
      Warning("Vulkan Renderer: Staged surface %u got memory the host cannot map.\n", s->id);
      VKR_Surface_DestroyBuffer(dev, &s->buffer, &s->allocation);
      return;
   }
   s->stagedAddress = static_cast<uint8_t *>(VKR_Memory_Map(dev, &s->allocation));
   if (s->stagedAddress == nullptr) {
      VKR_Surface_DestroyBuffer(dev, &s->buffer, &s->allocation);
   }
}

// Vulkan's sample count bits have the same value as the count, so 4 samples become
// VK_SAMPLE_COUNT_4_BIT, which is 4. Zero counts as one sample.
VkSampleCountFlagBits SampleBits(uint32_t samples)
{
   return static_cast<VkSampleCountFlagBits>(samples <= 1 ? 1 : samples);
}

// Turns bind flags into image usage and format requirements, looks up a Vulkan format, checks the
// shape against the device and creates the image. Mips, layers and samples arrive as the guest
// gave them, because the record holds clamped copies: 300 mips are stored as 255, and the check
// must see 300.
void CreateImageSurface(VKRDevice *dev, VKRSurface *s, uint32_t guestMips, uint32_t guestLayers,
                        uint32_t guestSamples)
{
   uint16_t b = s->bindFlags;
   if (BlockDesc(s->format) & SVGA3D_FMTDESC_COMPRESSED) {
      s->stateFlags |= VKR_SURFACE_BLOCK_COMPRESSED;
   }
   s->memoryFlags = VKR_MEMREQ_DEVICE_LOCAL;
   VkImageUsageFlags usage = 0;
   // usage is what Vulkan is told about the image, while req only steers the format lookup. The
   // two are built side by side from the same bind flags.
   uint32_t req = 0;
   if (b & QEL3D_SURFACE_BIND_SHADER_RESOURCE) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
   if (b & QEL3D_SURFACE_BIND_UAVIEW) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
   if (b & QEL3D_SURFACE_BIND_RENDER_TARGET) {
      usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
   }
   if (b & QEL3D_SURFACE_BIND_DEPTH_STENCIL) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
   if (b & QEL3D_SURFACE_BIND_TRANSFER_BUFFER) {
      usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
   }
   if (b == 0) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
   if (b & QEL3D_SURFACE_BIND_VERTEX_BUFFER) req |= VKR_FMTREQ_VERTEX;
   if (b & QEL3D_SURFACE_BIND_INDEX_BUFFER) req |= 0x40;
   if (b & QEL3D_SURFACE_BIND_SHADER_RESOURCE) req |= VKR_FMTREQ_SAMPLED;
   if (b & QEL3D_SURFACE_BIND_RENDER_TARGET) req |= VKR_FMTREQ_COLOR_ATTACHMENT;
   if (b & QEL3D_SURFACE_BIND_DEPTH_STENCIL) req |= VKR_FMTREQ_DEPTH_STENCIL;
   if (b & QEL3D_SURFACE_BIND_TRANSFER_BUFFER) {
      req |= VKR_FMTREQ_TRANSFER_SRC | VKR_FMTREQ_TRANSFER_DST;
   }
   // Without any of the binds above, the lookup starts from a format that can at least be copied
   // from.
   if (req == 0) req = VKR_FMTREQ_TRANSFER_SRC;

   VkImageType type = VK_IMAGE_TYPE_2D;
   VkImageCreateFlags flags = 0;
   switch (s->dimension) {
   case QEL3D_SURFACE_DIM_TEXTURE3D:
      type = VK_IMAGE_TYPE_3D;
      // Lets single slices of a 3D image be viewed as 2D images or 2D arrays, which rendering into
      // a slice needs.
      flags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
      req |= VKR_FMTREQ_2D_ARRAY;
      break;
   case QEL3D_SURFACE_DIM_TEXTURECUBE:
   case QEL3D_SURFACE_DIM_TEXTURE2D:
   case QEL3D_SURFACE_DIM_TEXTURE1D:
      // 1D, 2D and cube surfaces all become 2D images. The helper decides from dimension, layers,
      // extent and samples whether cube views must be possible.
      if (VKR_Surface_IsCubeCompatible(s->dimension, guestLayers, s->width, s->height,
                                       guestSamples)) {
         flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
         req |= VKR_FMTREQ_CUBE;
      }
      break;
   default:
      // A buffer dimension with an image format: no image can be made of it.
      Warning("Vulkan Renderer: Failed to create surface %u: dimension %u with format %s.\n",
              s->id, s->dimension, FormatName(s->format));
      return;
   }
   if (guestMips > 1) req |= VKR_FMTREQ_MIPS;
   if (guestLayers > 1) req |= VKR_FMTREQ_LAYERS;
   // NV12 is a two-plane format that cannot serve as a colour attachment here, so the lookup is
   // asked for a sampled format instead. The matching usage bit is removed further down.
   if (s->format == SVGA3D_NV12 && (b & QEL3D_SURFACE_BIND_RENDER_TARGET)) {
      req = (req & ~VKR_FMTREQ_COLOR_ATTACHMENT) | VKR_FMTREQ_SAMPLED;
   }
   bool depthBind = (b & QEL3D_SURFACE_BIND_DEPTH_STENCIL) != 0;
   // Custom sample positions on a multisampled depth image need this flag at creation, and the
   // flag is valid only with the extension.
   if (guestSamples > 1 && depthBind && dev->ext.sampleLocations) {
      flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
   }
   // YUY2 and NV12 are left out because their YCbCr formats lose storage usage below; requiring it
   // could only make the lookup fail.
   if ((b & QEL3D_SURFACE_BIND_UAVIEW) && s->format != SVGA3D_YUY2 && s->format != SVGA3D_NV12) {
      req |= VKR_FMTREQ_STORAGE;
   }
   const VkFormat *viewFormats = nullptr;
   uint32_t numViewFormats = 0;
   if (MutableFormat(s->format, b, &viewFormats, &numViewFormats)) {
      s->stateFlags |= VKR_SURFACE_MUTABLE;
      flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
      req |= VKR_FMTREQ_MUTABLE;
   }
   // Both the extension and its feature bit are needed before the lookup may rely on YCbCr
   // conversion.
   if (!(dev->ext.samplerYcbcrConversion && dev->ycbcrFeatures.samplerYcbcrConversion)) {
      req |= VKR_FMTREQ_NO_YCBCR_CONVERSION;
   }
   uint32_t storedAs = 0, swizzle = 0, linear = 1;
   VkFormat vkFormat = VK_FORMAT_UNDEFINED;
   // A failed lookup only warns at this point. The outputs are stored in the record as they are,
   // and the test for an undefined format below ends the creation.
   if (!VKR_Format_Lookup(dev, s->format, type, req, &storedAs, &vkFormat, &swizzle, &linear)) {
      Warning("Vulkan Renderer: Failed to create surface with format %s\n", FormatName(s->format));
   }
   s->vkFormat = vkFormat;
   s->storedAs = storedAs;
   s->swizzle = swizzle;
   s->linearTiling = static_cast<uint8_t>(linear);
   s->imageType = type;
   if (vkFormat == VK_FORMAT_UNDEFINED) {
      return; // no image can be made without a format
   }
   if (VKR_Format_IsDepthStencil(vkFormat)) {
      s->stateFlags |= VKR_SURFACE_DEPTH_STENCIL;
   }
   bool sampleable = false;
   // Usage grows beyond the bind flags by what the format reports for this tiling, plus both
   // transfer directions, so copies work without a transfer bind.
   usage |= VKR_Format_FeatureUsage(dev->physDevice, vkFormat, linear, &sampleable) |
            VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
   // The widening above can bring storage usage in, so it is kept only where the guest asked for a
   // UAV.
   if (!(b & QEL3D_SURFACE_BIND_UAVIEW)) {
      usage &= ~VK_IMAGE_USAGE_STORAGE_BIT;
   }
   // Removed before the support query, so that the query and vkCreateImage see the same usage;
   // VKR_Surface_CreateImage applies the same mask.
   if (vkFormat == VK_FORMAT_G8B8G8R8_422_UNORM || vkFormat == VK_FORMAT_G8_B8R8_2PLANE_420_UNORM) {
      usage &= ~(VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
   }
   // Subsampled formats need extents that fit their chroma blocks. Only these local copies are
   // adjusted, and the record keeps the guest's width and height.
   uint32_t width = s->width, height = s->height;
   VKR_Format_RoundYCbCrExtent(vkFormat, &width, &height);

   // The guest's extent, mips, layers and samples against what the device
   // can make of this format: a description it cannot make leaves the
   // surface image-less instead of reaching vkCreateImage.
   VkImageFormatProperties props{};
   VkResult r = VK.GetPhysicalDeviceImageFormatProperties(
      dev->physDevice, vkFormat, type, linear ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL,
      usage, flags, &props);
   VKRImageShape shape{type, flags, width, height, s->depth, guestMips, guestLayers,
                       guestSamples, linear != 0};
   // Names the reason in the warning: it stays "format" when the query itself fails, and the shape
   // check can point it at something more exact.
   const char *what = "format";
   if (r != VK_SUCCESS || !VKR_Surface_ImageShapeFits(shape, props, &what)) {
      Warning("Vulkan Renderer: Failed to create surface %u (%u x %u x %u numMips=%u "
              "arraySize=%u numSamples=%u format=%s): %s not supported.\n",
              s->id, s->width, s->height, s->depth, guestMips, guestLayers, guestSamples,
              FormatName(s->format), what);
      return;
   }
   VKRImageCreate ci{};
   ci.format = vkFormat;
   ci.type = type;
   ci.flags = flags;
   // Vulkan requires a depth of 1 for an image that is not 3D.
   ci.extent = {width, height, type == VK_IMAGE_TYPE_3D ? s->depth : 1};
   ci.mips = guestMips;
   ci.layers = guestLayers;
   ci.tiling = linear ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
   ci.usage = usage;
   ci.samples = SampleBits(guestSamples);
   // Points at the record's own copy, because VKR_Surface_CreateImage writes the descriptor and
   // its ownership back through it.
   ci.external = s->hasExternal ? &s->external : nullptr;
   ci.viewFormats = viewFormats;
   ci.numViewFormats = numViewFormats;
   s->imageUsage = usage;
   VKR_Surface_CreateImage(dev, ci, &s->memoryFlags, &s->image, &s->allocation);
   s->aspectMask = VKR_Format_HasStencil(vkFormat) ? (VK_IMAGE_ASPECT_DEPTH_BIT |
                                                      VK_IMAGE_ASPECT_STENCIL_BIT)
                   : VKR_Format_HasDepth(vkFormat) ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                   : VK_IMAGE_ASPECT_COLOR_BIT;
}

// Clamps instead of truncating: 256 cut to 8 bits would become 0 and look like an empty surface,
// whereas here it becomes 255.
uint8_t Saturate8(uint32_t v)
{
   return static_cast<uint8_t>(std::min<uint32_t>(v, 0xFF));
}
uint16_t Saturate16(uint32_t v)
{
   return static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF));
}

}  // namespace

// Repeats the decision made at creation from the same format and bind flags, so the caller gets
// the list the image was created with. A count of 0 with a null list means that no list applies.
uint32_t VKR_Surface_ViewFormatList(const VKRDevice *dev, const VKRSurface *s,
                                    const VkFormat **list)
{
   uint32_t count = 0;
   if ((s->stateFlags & VKR_SURFACE_MUTABLE) == 0 || !dev->ext.imageFormatList ||
       !MutableFormat(s->format, s->bindFlags, list, &count)) {
      *list = nullptr;
      return 0;
   }
   return count;
}

VKRSurface *VKR_Surface_CreateExternal(VKRDevice *dev, const VKRSurfaceDesc *d,
                                       const VKRExternalInfo *external)
{
   // The zeroed record matters: every handle starts as VK_NULL_HANDLE, which is what the destroy
   // path tests.
   auto *s = static_cast<VKRSurface *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRSurface)));
   s->id = d->sid;
   s->format = d->format;
   s->dimension = d->dimension;
   s->usageKind = d->usage;
   s->bindFlags = d->bindFlags;
   s->miscFlags = d->miscFlags;
   // These 4-bit formats are always treated as render targets. The bit goes into the record, so
   // the staged test, the image usage and VKR_Surface_UsableAs all see it, while the caller's
   // description is unchanged.
   if (d->format == SVGA3D_A4R4G4B4 || d->format == SVGA3D_B4G4R4A4_UNORM) {
      s->bindFlags |= QEL3D_SURFACE_BIND_RENDER_TARGET;
   }
   s->width = d->width;
   s->height = d->height;
   s->depth = d->depth;
   s->numMips = Saturate8(d->mipLevels);
   s->arraySize = Saturate16(d->arraySize);
   s->structureStride = Saturate16(d->structureStride);
   s->numSamples = Saturate8(d->sampleCount == 0 ? 1 : d->sampleCount);
   s->centeredSamples = d->sampleCount > 1 && d->msPattern == 2 ? 1 : 0;
   // A format without a descriptor gets 0 bytes per block, so code dividing by this field must
   // check it.
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(d->format);
   s->bytesPerBlock = desc != nullptr ? static_cast<uint8_t>(desc->bytesPerBlock) : 0;
   // An import of descriptor 0 (or below) means no external memory.
   if (external != nullptr && !(external->handleType == 0 && external->fd <= 0)) {
      s->hasExternal = true;
      s->external = *external;
      // For an import (handle type 0) the record owns the descriptor until Vulkan takes it over.
      // While owned is set, VKR_Surface_Destroy closes it.
      s->external.owned = external->handleType == 0 && external->fd > 0;
   }
   if (d->format == SVGA3D_BUFFER) {
      CreateBufferSurface(dev, s);
   } else if (VKR_Surface_IsStaged(d->format, d->usage, s->bindFlags)) {
      CreateStagedSurface(dev, s);
   } else {
      CreateImageSurface(dev, s, d->mipLevels, d->arraySize,
                         d->sampleCount == 0 ? 1 : d->sampleCount);
   }
   return s;
}

VKRSurface *VKR_Surface_Create(VKRDevice *dev, const VKRSurfaceDesc *desc, const void *)
{
   return VKR_Surface_CreateExternal(dev, desc, nullptr);
}

// Nothing here waits for the GPU, so the caller must first make sure that no submitted work still
// uses the surface. A null surface is ignored.
void VKR_Surface_Destroy(VKRDevice *dev, VKRSurface *s)
{
   if (s == nullptr) {
      return;
   }
   if (s->counterBuffer != VK_NULL_HANDLE) {
      VKR_Surface_DestroyBuffer(dev, &s->counterBuffer, &s->counterAllocation);
   }
   // Unmapping comes first, because the buffer's destruction below also frees the mapped memory.
   if (s->stagedAddress != nullptr) {
      VKR_Memory_Unmap(dev, &s->allocation);
      s->stagedAddress = nullptr;
   }
   if (s->buffer != VK_NULL_HANDLE) {
      VKR_Surface_DestroyBuffer(dev, &s->buffer, &s->allocation);
   }
   if (s->image != VK_NULL_HANDLE) {
      VKR_Surface_DestroyImage(dev, &s->image, &s->allocation);
   }
   // Usually the allocation was already freed and reset above, so this sees an empty record; it
   // counts when memory is left without a buffer or image.
   VKR_Memory_Free(dev, &s->allocation);
   // After a successful import owned is false, since Vulkan then holds the descriptor and closing
   // it here would be a second close.
   if (s->hasExternal && s->external.owned && s->external.fd > 0) {
      close(s->external.fd);
   }
   // A shared surface written by a submission that never completed (a lost
   // device) is still listed as pending; the list must not keep it.
   VKR_SharedSurface_Forget(s);
   QELMM_Free(QELMM_POOL_VULKANRENDERER, s);
}

// Shared by the ordinary and the staging variant, which differ only in the own argument handed to
// VKR_Memory_Alloc. The object must exist before the allocation, because its memory requirements
// depend on it.
static bool CreateBufferImpl(VKRDevice *dev, uint64_t size, VkBufferUsageFlags usage,
                             uint32_t *memoryFlags, VkBuffer *buffer,
                             VKRMemoryAllocation *allocation, bool own)
{
   *buffer = VK_NULL_HANDLE;
   *allocation = VKRMemoryAllocation{};
   VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   bi.size = size;
   bi.usage = usage;
   bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
   VkResult r = VK.CreateBuffer(dev->device, &bi, VK.allocator, buffer);
   if (r != VK_SUCCESS) {
      *buffer = VK_NULL_HANDLE;
      Warning("Vulkan Renderer: VkResult=%s: Failed to create buffer (%llu bytes).\n",
              VKR_EnumName(r), static_cast<unsigned long long>(size));
      return false;
   }
   // Works on a copy, so that on failure the caller's request is unchanged and the warning can
   // still print it.
   VkMemoryPropertyFlags flags = *memoryFlags;
   r = static_cast<VkResult>(
      VKR_Memory_Alloc(dev, *buffer, VK_NULL_HANDLE, own, nullptr, &flags, allocation));
   if (r != VK_SUCCESS) {
      Warning("Vulkan Renderer: VkResult=%s: Failed to allocate buffer memory (%llu bytes)\n"
              "preferredDeviceLocal=%u.\n",
              VKR_EnumName(r), static_cast<unsigned long long>(size), *memoryFlags & 1);
      VK.DestroyBuffer(dev->device, *buffer, VK.allocator);
      *buffer = VK_NULL_HANDLE;
      return false;
   }
   if (VK.BindBufferMemory(dev->device, *buffer, allocation->memory, allocation->offset) !=
       VK_SUCCESS) {
      VKR_Memory_Free(dev, allocation);
      VK.DestroyBuffer(dev->device, *buffer, VK.allocator);
      *buffer = VK_NULL_HANDLE;
      return false;
   }
   *memoryFlags = flags;
   return true;
}

bool VKR_Surface_CreateBuffer(VKRDevice *dev, uint64_t size, VkBufferUsageFlags usage,
                              uint32_t *memoryFlags, VkBuffer *buffer,
                              VKRMemoryAllocation *allocation)
{
   return CreateBufferImpl(dev, size, usage, memoryFlags, buffer, allocation, false);
}

bool VKR_Surface_CreateStagingBuffer(VKRDevice *dev, uint64_t size, VkBufferUsageFlags usage,
                                     uint32_t *memoryFlags, VkBuffer *buffer,
                                     VKRMemoryAllocation *allocation)
{
   return CreateBufferImpl(dev, size, usage, memoryFlags, buffer, allocation, true);
}

// Accepts a null buffer and frees the allocation either way. Both are reset, so calling it again
// finds nothing left to release.
void VKR_Surface_DestroyBuffer(VKRDevice *dev, VkBuffer *buffer, VKRMemoryAllocation *allocation)
{
   if (*buffer != VK_NULL_HANDLE) {
      VK.DestroyBuffer(dev->device, *buffer, VK.allocator);
      *buffer = VK_NULL_HANDLE;
   }
   VKR_Memory_Free(dev, allocation);
   *allocation = VKRMemoryAllocation{};
}

namespace {

// An imported descriptor must hold the image's memory: when its size is
// known (the end of the file) and smaller, the import is refused and the
// descriptor stays the surface's.
bool ImportFits(VKRDevice *dev, VkImage image, int32_t fd)
{
   if (fd <= 0) {
      return false;
   }
   VkImageMemoryRequirementsInfo2 ri{VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2};
   ri.image = image;
   VkMemoryRequirements2 req{VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
   VK.GetImageMemoryRequirements2(dev->device, &ri, &req);
   // Seeking to the end yields the size where the descriptor supports it. A negative result means
   // the size is unknown, and the import goes ahead.
   off_t end = lseek(fd, 0, SEEK_END);
   if (end >= 0) {
      // The file position is shared with duplicates of the descriptor, so it is put back to the
      // start.
      lseek(fd, 0, SEEK_SET);
      if (static_cast<uint64_t>(end) < req.memoryRequirements.size) {
         Warning("Vulkan Renderer: Refusing to import %lld bytes of memory for an image of "
                 "%llu bytes.\n",
                 static_cast<long long>(end),
                 static_cast<unsigned long long>(req.memoryRequirements.size));
         return false;
      }
   }
   return true;
}

}  // namespace

// Memory is allocated only when the allocation passed in has none; otherwise the image is bound to
// the memory already there. If that bind fails, the allocation is freed and reset in both cases.
bool VKR_Surface_CreateImage(VKRDevice *dev, const VKRImageCreate &info, uint32_t *memoryFlags,
                             VkImage *image, VKRMemoryAllocation *allocation)
{
   *image = VK_NULL_HANDLE;
   VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
   ii.flags = info.flags;
   ii.imageType = info.type;
   ii.format = info.format;
   ii.extent = info.extent;
   ii.mipLevels = info.mips;
   ii.arrayLayers = info.layers;
   ii.samples = info.samples;
   ii.tiling = info.tiling;
   ii.usage = info.usage;
   if (info.format == VK_FORMAT_G8B8G8R8_422_UNORM ||
       info.format == VK_FORMAT_G8_B8R8_2PLANE_420_UNORM) {
      ii.usage &= ~(VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
   }
   ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
   ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
   // This structure and extInfo are declared at function scope because the create info points to
   // them until vkCreateImage returns.
   VkImageFormatListCreateInfo listInfo{VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO};
   // The list promises the driver that views use only these formats, which can let it keep
   // compression that a freely mutable image would lose.
   if ((info.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) && info.numViewFormats > 0 &&
       dev->ext.imageFormatList) {
      listInfo.viewFormatCount = info.numViewFormats;
      listInfo.pViewFormats = info.viewFormats;
      ii.pNext = &listInfo;
   }
   VkExternalMemoryImageCreateInfo extInfo{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO};
   if (info.external != nullptr) {
      extInfo.handleTypes =
         dev->externalHandleType == 1 ? VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT : 0;
      // Linked in front of whatever is already chained, so a format list set above stays
      // reachable.
      extInfo.pNext = ii.pNext;
      ii.pNext = &extInfo;
   }
   VkResult r = VK.CreateImage(dev->device, &ii, VK.allocator, image);
   if (r != VK_SUCCESS) {
      *image = VK_NULL_HANDLE;
      Warning("Vulkan Renderer: VkResult=%s: Failed to create image.\n", VKR_EnumName(r));
      return false;
   }
   // The check sits between two steps: the image must exist to report its size, and the allocation
   // that would consume the descriptor must not have happened yet.
   if (info.external != nullptr && info.external->handleType == 0 &&
       !ImportFits(dev, *image, info.external->fd)) {
      VK.DestroyImage(dev->device, *image, VK.allocator);
      *image = VK_NULL_HANDLE;
      return false;
   }
   if (allocation->memory == VK_NULL_HANDLE) {
      VKRExternalRequest request{};
      if (info.external != nullptr) {
         request.fd = info.external->fd;
         request.mode = info.external->handleType;
      }
      // As with buffers, the properties obtained are written back only after success.
      VkMemoryPropertyFlags flags = *memoryFlags;
      r = static_cast<VkResult>(VKR_Memory_Alloc(dev, VK_NULL_HANDLE, *image, false,
                                                 info.external != nullptr ? &request : nullptr,
                                                 &flags, allocation));
      if (r != VK_SUCCESS) {
         Warning("Vulkan Renderer: VkResult=%s: Failed to allocate image memory (%u x %u x %u "
                 "numMips=%u numSamples=%u format=%s) preferredDeviceLocal=%u.\n",
                 VKR_EnumName(r), info.extent.width, info.extent.height, info.extent.depth,
                 info.mips, static_cast<uint32_t>(info.samples),
                 VKR_EnumName(static_cast<uint32_t>(info.format)), *memoryFlags & 1);
         VK.DestroyImage(dev->device, *image, VK.allocator);
         *image = VK_NULL_HANDLE;
         return false;
      }
      *memoryFlags = flags;
      if (info.external != nullptr) {
         if (info.external->handleType == 0) {
            // A successful import hands the descriptor to Vulkan.
            info.external->owned = false;
         } else if (info.external->handleType == 1) {
            // Handle type 1 is the export case: the new memory is turned into a descriptor that
            // others can import. Vulkan gives ownership of it to the caller, so the record must
            // close it later.
            VkMemoryGetFdInfoKHR gi{VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR};
            gi.memory = allocation->memory;
            gi.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
            int fd = -1;
            // The entry point may be absent. A failed export does not fail the image, and the
            // descriptor fields keep their earlier values.
            if (VK.GetMemoryFdKHR != nullptr &&
                VK.GetMemoryFdKHR(dev->device, &gi, &fd) == VK_SUCCESS) {
               info.external->fd = fd;
               info.external->owned = fd > 0;
            }
         }
      }
   }
   if (VK.BindImageMemory(dev->device, *image, allocation->memory, allocation->offset) !=
       VK_SUCCESS) {
      VK.DestroyImage(dev->device, *image, VK.allocator);
      *image = VK_NULL_HANDLE;
      VKR_Memory_Free(dev, allocation);
      *allocation = VKRMemoryAllocation{};
      return false;
   }
   return true;
}

void VKR_Surface_DestroyImage(VKRDevice *dev, VkImage *image, VKRMemoryAllocation *allocation)
{
   if (*image != VK_NULL_HANDLE) {
      VK.DestroyImage(dev->device, *image, VK.allocator);
      *image = VK_NULL_HANDLE;
   }
   VKR_Memory_Free(dev, allocation);
   *allocation = VKRMemoryAllocation{};
}

namespace {
// Size and offset queries both take their shape from the same record fields, so offsets refer to
// the layout the buffer was sized for.
VKRStagedShape ShapeOf(const VKRSurface *s)
{
   return VKR_Surface_StagedShape(s->format, s->width, s->height, s->depth, s->numMips,
                                  s->arraySize);
}
}  // namespace

uint64_t VKR_Surface_StagedSize(const VKRSurface *s)
{
   return VKR_Surface_StagedTotalSize(ShapeOf(s));
}

// Returns false when the layout code rejects the position, and then leaves all three outputs
// untouched.
bool VKR_Surface_StagedBoxOffset(const VKRSurface *s, const SVGA3dBox &box, uint32_t slice,
                                 uint32_t mip, uint64_t *offset, uint64_t *rowPitch,
                                 uint64_t *slicePitch)
{
   VKRStagedImage img{};
   if (!VKR_Surface_StagedOffset(ShapeOf(s), box.x, box.y, box.z, slice, mip, &img)) {
      return false;
   }
   *offset = img.offset;
   *rowPitch = img.rowPitch;
   *slicePitch = img.slicePitch;
   return true;
}


// Accessors the renderer's core uses.
uint32_t VKR_Surface_Dimension(const VKRSurface *s)
{
   return s->dimension;
}
uint32_t VKR_Surface_NumMips(const VKRSurface *s)
{
   return s->numMips;
}
uint32_t VKR_Surface_ArraySize(const VKRSurface *s)
{
   return s->arraySize;
}
// Hands out the field's address, so callers can change the value as well as read it; the pointer
// is valid only as long as the surface.
float *VKR_Surface_MinLOD(VKRSurface *s)
{
   return &s->minLod;
}
// The counter part is zero except for stream output buffers.
uint64_t VKR_Surface_TotalSize(const VKRSurface *s)
{
   return s->allocation.size + s->counterAllocation.size;
}
uint64_t VKR_Surface_LastUse(const VKRSurface *s)
{
   return s->lastUseSequence;
}
VkFormat VKR_Surface_VkFormat(const VKRSurface *s)
{
   return static_cast<VkFormat>(s->vkFormat);
}

// Every requested bit must be present: asking for 0x3 on a surface with 0x1 fails, and a mask of 0
// asks for nothing and passes.
bool VKR_Surface_UsableAs(const VKRSurface *s, uint16_t bind, uint16_t misc, const char *what)
{
   if ((s->bindFlags & bind) == bind && (s->miscFlags & misc) == misc) {
      return true;
   }
   QELSTAT_INC(VKR_Surface_BindingWithoutUsage);
   // One throttle serves all surfaces, so a noisy surface can hide the messages of another, while
   // the counter above still records each miss.
   static LogThrottle throttle;
   WarningThrottled(&throttle, "Vulkan Renderer: surface %u bound as %s without that use in its "
                               "bind flags (0x%x, misc 0x%x); it reads as unbound.\n",
                    s->id, what, s->bindFlags, s->miscFlags);
   return false;
}
