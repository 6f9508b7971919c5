// Device-owned shared objects and the small device helpers, and the
// device's limits log.
#include <algorithm>
#include <cmath>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrModules.h"

// Hands out the objects the device shares between modules, answers small questions about formats,
// query types and viewports, destroys the null resources and writes the device's limits to the
// log. The blitter, the change map and the YCbCr conversions are made on first request and then
// kept in VKRDevice, so callers borrow them. A video format travels through two steps:
// VKRDevice_YcbcrSlotForFormat turns format and filter into a slot, and
// VKRDevice_GetYcbcrConversion turns the slot into a conversion. The limits log reads mostly
// records already stored in the device, which must be filled in first.
VKRBlitter *VKR_Blit_CreateBlitter(VKRDevice *dev);
VKRChangeMap *VKR_ChangeMap_Create(VKRDevice *dev);
void VKR_DestroyNullResources(VKRDevice *dev);

namespace {

// One row serves two neighbouring slots, which share format, model and swizzle and differ only in
// the chroma filter asked for.
struct YcbcrSlotDesc {
   VkFormat format;
   VkSamplerYcbcrModelConversion model;
   // Exchanges the B and R channels before the colour model is applied, for layouts that store the
   // two chroma or colour samples in the opposite order from the Vulkan format.
   bool swapRB;
};

// Indexed by slot / 2, so the row order must follow the bases in VKRDevice_YcbcrSlotForFormat:
// NV12, YV12, YUY2, UYVY, then the two packed RGB formats. YV12 stores its V plane before U, hence
// the swap. The last two rows hold RGB with shared red and blue, so the identity model leaves out
// the colour matrix.
constexpr YcbcrSlotDesc kYcbcrSlots[VKR_NUM_YCBCR_SLOTS / 2] = {
   {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601, false},
   {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601, true},
   {VK_FORMAT_G8B8G8R8_422_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601, false},
   {VK_FORMAT_B8G8R8G8_422_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601, false},
   {VK_FORMAT_B8G8R8G8_422_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY, true},
   {VK_FORMAT_G8B8G8R8_422_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY, true},
};

}  // namespace

// Returns the stored handle as it is; unlike the blitter and the change map, nothing is created
// here.
VkSampler VKRDevice_GetDefaultSampler(VKRDevice *dev)
{
   return dev->defaultVkSampler;
}

VKRBlitter *VKRDevice_GetBlitter(VKRDevice *dev)
{
   // A null pointer means not made yet, so creation runs on the first call, and again if it ever
   // yielded null.
   if (dev->blitter == nullptr) {
      dev->blitter = VKR_Blit_CreateBlitter(dev);
   }
   return dev->blitter;
}

VKRChangeMap *VKRDevice_GetChangeMap(VKRDevice *dev)
{
   // Same pattern as the blitter: the device keeps the pointer and callers share one object.
   if (dev->changeMap == nullptr) {
      dev->changeMap = VKR_ChangeMap_Create(dev);
   }
   return dev->changeMap;
}

// The result doubles as the index into `dev->queryPools`, so the enum values and the order of that
// array must stay in step.
VKRQueryPoolKind VKRDevice_QueryPoolKind(uint32_t type)
{
   switch (type) {
   case 0: case 4: case 7: return VKR_QUERYPOOL_OCCLUSION;
   case 1: case 2: return VKR_QUERYPOOL_TIMESTAMP;
   case 3: return VKR_QUERYPOOL_PIPELINE_STATS;
   case 5: case 6: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
      return VKR_QUERYPOOL_TRANSFORM_FEEDBACK;
   // A type above 15 has no pool; stopping here keeps VKRDevice_GetQueryPool from indexing with an
   // undefined kind.
   default: NOT_REACHED();
   }
}

VkQueryPool VKRDevice_GetQueryPool(VKRDevice *dev, uint32_t type)
{
   // Type 3, for example, maps to VKR_QUERYPOOL_PIPELINE_STATS and so to entry 1, while types 1
   // and 2 share entry 2.
   return dev->queryPools[VKRDevice_QueryPoolKind(type)];
}

uint32_t VKRDevice_YcbcrSlotForFormat(uint32_t format, uint32_t linear)
{
   uint32_t base;
   switch (format) {
   case SVGA3D_NV12: base = 0; break;
   case SVGA3D_YV12: base = 2; break;
   case SVGA3D_YUY2: base = 4; break;
   case SVGA3D_UYVY: base = 6; break;
   case SVGA3D_R8G8_B8G8_UNORM: base = 8; break;
   case SVGA3D_G8R8_G8B8_UNORM: base = 10; break;
   // VKR_YCBCR_NONE is 13, beyond the 12 slots, so passing it on to VKRDevice_GetYcbcrConversion
   // yields null instead of a wrong conversion.
   default: return VKR_YCBCR_NONE;
   }
   // Even slots ask for nearest chroma filtering, odd ones for linear. UYVY with any non-zero
   // `linear` gives 6 + 1 = 7, which the conversion lookup maps back to row 7 / 2 = 3.
   return base + (linear ? 1 : 0);
}

VkFormatFeatureFlags VKRDevice_GetFormatFeatures(const VKRDevice *dev, VkFormat format)
{
   VkFormatProperties p{};
   VK.GetPhysicalDeviceFormatProperties(dev->physDevice, format, &p);
   // The two tilings are merged, so a set bit says that at least one of them has the feature, not
   // that both do. Code that depends on a particular tiling must query it separately.
   VkFormatFeatureFlags f = p.linearTilingFeatures | p.optimalTilingFeatures;
   // These are the four distinct Vulkan formats used in kYcbcrSlots; the table's two RGB rows
   // reuse the 4:2:2 ones.
   bool ycbcr8 = format == VK_FORMAT_G8B8G8R8_422_UNORM || format == VK_FORMAT_B8G8R8G8_422_UNORM ||
                 format == VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM ||
                 format == VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
   // On Intel, a format that can be filtered linearly but has no separate reconstruction filter
   // gets the conversion's linear-filter bit added. Without the bit VKRDevice_GetYcbcrConversion
   // would pick nearest chroma filtering for the odd slots too.
   if (dev->vendor.intel && ycbcr8 && (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) &&
       !(f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_SEPARATE_RECONSTRUCTION_FILTER_BIT)) {
      f |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT;
   }
   return f;
}

const VkSamplerYcbcrConversionInfo *VKRDevice_GetYcbcrConversion(VKRDevice *dev, uint32_t slot,
                                                                 VkFormat *format,
                                                                 VkFormatFeatureFlags *features)
{
   // On this path `*format` and `*features` are left unwritten, so a caller must test the result
   // before reading them.
   if (slot >= VKR_NUM_YCBCR_SLOTS) {
      return nullptr;
   }
   // Slots 2 and 3 both land on row 1, the three-plane format used for YV12.
   const YcbcrSlotDesc &d = kYcbcrSlots[slot / 2];
   *format = d.format;
   *features = VKRDevice_GetFormatFeatures(dev, d.format);
   // The record lives in the device, so the returned pointer stays usable as long as the device
   // does, for instance in a pNext chain. The caller must not free it.
   VkSamplerYcbcrConversionInfo &info = dev->ycbcrConversions[slot];
   info.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO;
   info.pNext = nullptr;
   // The conversion is created once per slot and reused while its handle is non-null. With the
   // extension off nothing is created, but the record, format and features are still returned, so
   // callers must look at the handle as well.
   if (dev->ext.samplerYcbcrConversion && info.conversion == VK_NULL_HANDLE) {
      VkSamplerYcbcrConversionCreateInfo c{VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO};
      c.format = d.format;
      c.ycbcrModel = d.model;
      // Narrow range expands luma codes 16 to 235 to the full scale for the 601 rows. Vulkan
      // applies no range expansion under the RGB identity model, so the last two rows are
      // unaffected.
      c.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_NARROW;
      // Vulkan applies this swizzle ahead of the model conversion, so for YV12 it puts U and V in
      // the places the 601 matrix expects. Unswapped rows keep the zero value, which is the
      // identity swizzle.
      if (d.swapRB) {
         c.components = {VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_R,
                         VK_COMPONENT_SWIZZLE_A};
      }
      // Vulkan permits a chroma location only if the format reports the matching feature. Midpoint
      // is preferred when reported, cosited otherwise, and both axes use the same choice.
      VkChromaLocation loc = (*features & VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT)
                                ? VK_CHROMA_LOCATION_MIDPOINT
                                : VK_CHROMA_LOCATION_COSITED_EVEN;
      c.xChromaOffset = loc;
      c.yChromaOffset = loc;
      // Linear needs both an odd slot and the feature bit, since Vulkan forbids a linear chroma
      // filter on a format without it. An odd slot can therefore end up with nearest filtering:
      // slot 1 does so when NV12's features lack the bit.
      c.chromaFilter =
         (slot & 1) && (*features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT)
            ? VK_FILTER_LINEAR
            : VK_FILTER_NEAREST;
      VK.CreateSamplerYcbcrConversionKHR(dev->device, &c, VK.allocator, &info.conversion);
   }
   return &info;
}

// Turns a float rectangle into integer corners inside the device's viewport bounds. The origin is
// clamped first and the size applied from there, so a rectangle starting below the lower bound is
// moved, not cut: with bounds of -32768 to 32767, x = -40000 and width 100 give -32768 to -32668.
VKRViewportCorners VKRDevice_ClampViewport(const VKRDevice *dev, const VKRViewportRect *r)
{
   const float lo = dev->props.limits.viewportBoundsRange[0];
   const float hi = dev->props.limits.viewportBoundsRange[1];
   // std::clamp would pass a NaN through, and converting a NaN to int32_t is undefined, so it is
   // replaced by the lower bound.
   auto clamp = [lo, hi](float v) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); };
   float x0 = clamp(r->x);
   float y0 = clamp(r->y);
   // The comparison is false for NaN as well as for negative sizes, so both become an empty
   // extent.
   float w = r->width > 0.0f ? r->width : 0.0f;
   float h = r->height > 0.0f ? r->height : 0.0f;
   // Limiting the extent to the room left keeps the far corner in bounds, even for an infinite
   // width. With an upper bound of 32767, x = 32000 and width 2000 give 32000 + 767 = 32767.
   float x1 = x0 + std::min(w, hi - x0);
   float y1 = y0 + std::min(h, hi - y0);
   // The casts drop the fraction toward zero: 1.7 becomes 1 and -0.5 becomes 0.
   return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
           static_cast<int32_t>(y1)};
}

// Destroys views before the surfaces they look at. The pointers and the count are reset on the
// way, so a second call finds nothing to do and a getter called later would create its object
// anew.
void VKR_DestroyNullResources(VKRDevice *dev)
{
   VKRNullBuffers &n = dev->nulls;
   // Views go first because the thirteen kinds share the four surfaces in viewSurfaces; freeing a
   // surface with its first view would leave the others pointing at it.
   for (VKRResourceView *&v : n.views) {
      if (v != nullptr) {
         VKR_ResourceView_Destroy(dev, v);
         v = nullptr;
      }
   }
   // Entries below numStorageViews are taken as complete, with view and surface both set, and are
   // destroyed without a null test. Code that adds an entry must raise the count only once both
   // exist.
   for (uint32_t i = 0; i < n.numStorageViews; i++) {
      VKR_ResourceView_Destroy(dev, n.storageViews[i].view);
      VKR_Surface_Destroy(dev, n.storageViews[i].surface);
      n.storageViews[i] = {};
   }
   n.numStorageViews = 0;
   // patchView looks at patchBuffer, which is destroyed in the last loop, so it has to go before
   // that.
   if (n.patchView != nullptr) {
      VKR_ResourceView_Destroy(dev, n.patchView);
      n.patchView = nullptr;
   }
   for (VKRSurface *&s : n.viewSurfaces) {
      if (s != nullptr) {
         VKR_Surface_Destroy(dev, s);
         s = nullptr;
      }
   }
   // Iterates over the addresses of the four fields so that each one can be reset to null after
   // its surface is gone.
   for (VKRSurface **s : {&n.constantBuffer, &n.vertexBuffer, &n.streamOutputBuffer, &n.patchBuffer}) {
      if (*s != nullptr) {
         VKR_Surface_Destroy(dev, *s);
         *s = nullptr;
      }
   }
}

// Prints the core limits and features first, then one section per enabled extension, then the
// memory layout. An extension's records are read only behind its flag in `dev->ext`, because they
// describe nothing usable when the extension is off.
void VKRDevice_LogLimits(const VKRDevice *dev)
{
   const VkPhysicalDeviceLimits &l = dev->props.limits;
   const VkPhysicalDeviceFeatures &f = dev->features.features;
   Log("Vulkan Renderer: Physical Device Limits:\n");
   // Limits that fit one uint32_t share a table and one format string; ranges, floats and sample
   // masks are printed separately below. minUniformBufferOffsetAlignment is a 64-bit VkDeviceSize
   // and is narrowed to fit the table.
   const struct {
      const char *name;
      uint32_t value;
   } counts[] = {
      {"maxImageDimension2D", l.maxImageDimension2D},
      {"maxBoundDescriptorSets", l.maxBoundDescriptorSets},
      {"maxDescriptorSetUniformBuffers", l.maxDescriptorSetUniformBuffers},
      {"maxDescriptorSetUniformBuffersDyname", l.maxDescriptorSetUniformBuffersDynamic},
      {"minUniformBufferOffsetAlignment", static_cast<uint32_t>(l.minUniformBufferOffsetAlignment)},
      {"maxVertexInputAttributes", l.maxVertexInputAttributes},
      {"maxVertexOutputComponents", l.maxVertexOutputComponents},
      {"maxTessellationGenerationLevel", l.maxTessellationGenerationLevel},
      {"maxTessellationPatchSize", l.maxTessellationPatchSize},
      {"maxTessellationControlPerVertexInputComponents",
       l.maxTessellationControlPerVertexInputComponents},
      {"maxTessellationControlPerVertexOutputComponents",
       l.maxTessellationControlPerVertexOutputComponents},
      {"maxTessellationControlPerPatchOutputComponents",
       l.maxTessellationControlPerPatchOutputComponents},
      {"maxTessellationControlTotalOutputComponents", l.maxTessellationControlTotalOutputComponents},
      {"maxTessellationEvaluationInputComponents", l.maxTessellationEvaluationInputComponents},
      {"maxTessellationEvaluationOutputComponents", l.maxTessellationEvaluationOutputComponents},
      {"maxGeometryInputComponents", l.maxGeometryInputComponents},
      {"maxGeometryOutputComponents", l.maxGeometryOutputComponents},
      {"maxFragmentInputComponents", l.maxFragmentInputComponents},
      {"maxFragmentOutputAttachments", l.maxFragmentOutputAttachments},
   };
   for (const auto &c : counts) {
      Log("Vulkan Renderer:   %s=%u\n", c.name, c.value);
   }
   Log("Vulkan Renderer:   pointSizeRange = %f, %f\n", l.pointSizeRange[0], l.pointSizeRange[1]);
   Log("Vulkan Renderer:   pointSizeGranularity = %f\n", l.pointSizeGranularity);
   Log("Vulkan Renderer:   lineWidthRange = %f, %f\n", l.lineWidthRange[0], l.lineWidthRange[1]);
   Log("Vulkan Renderer:   lineWidthGranularity = %f\n", l.lineWidthGranularity);
   Log("Vulkan Renderer:   strictLines = %u\n", l.strictLines);
   Log("Vulkan Renderer:   standardSampleLocations = %u\n", l.standardSampleLocations);
   Log("Vulkan Renderer:   maxMemoryAllocationCount = %u\n", l.maxMemoryAllocationCount);
   Log("Vulkan Renderer:   maxPushConstantsSize = %u\n", l.maxPushConstantsSize);
   // Sample counts are bit masks in which each bit's value is the count it allows: 15 means that
   // 1, 2, 4 and 8 samples are supported.
   Log("Vulkan Renderer:   srvSampleFlags integerColor=%u, color=%u, depth=%u\n",
       l.sampledImageIntegerSampleCounts, l.sampledImageColorSampleCounts,
       l.sampledImageDepthSampleCounts);
   Log("Vulkan Renderer:   attachmentSampleFlags color=%u, depth=%u\n",
       l.framebufferColorSampleCounts, l.framebufferDepthSampleCounts);
   Log("Vulkan Renderer:   noAttachmentsSampleFlags=%u\n", l.framebufferNoAttachmentsSampleCounts);
   // These are the core features held in the device's record, printed as 0 or 1.
   const struct {
      const char *name;
      VkBool32 value;
   } feats[] = {
      {"robustBufferAccess", f.robustBufferAccess}, {"imageCubeArray", f.imageCubeArray},
      {"geometryShader", f.geometryShader},         {"tessellationShader", f.tessellationShader},
      {"wideLines", f.wideLines},                   {"largePoints", f.largePoints},
      {"samplerAnisotropy", f.samplerAnisotropy},   {"shaderFloat64", f.shaderFloat64},
   };
   for (const auto &x : feats) {
      Log("Vulkan Renderer:   %s=%u\n", x.name, x.value);
   }
   if (dev->ext.customBorderColor) {
      Log("Vulkan Renderer: VK_EXT_custom_border_color:\n");
      Log("Vulkan Renderer:   customBorderColorWithoutFormat=%u\n",
          dev->customBorderFeatures.customBorderColorWithoutFormat);
      Log("Vulkan Renderer:   maxCustomBorderColorSamplers=%u\n",
          dev->customBorderProps.maxCustomBorderColorSamplers);
   }
   // The six bits printed here are the kind of input from which VKRDevice_DeriveValues picks its
   // line modes, which helps explain a fallback seen in the log.
   if (dev->ext.lineRasterization) {
      const VkPhysicalDeviceLineRasterizationFeaturesEXT &lf = dev->lineFeatures;
      Log("Vulkan Renderer: VK_EXT_line_rasterization:\n");
      Log("Vulkan Renderer:   rectangularLines=%u, bresenhamLines=%u, smoothLines=%u\n",
          lf.rectangularLines, lf.bresenhamLines, lf.smoothLines);
      Log("Vulkan Renderer:   stippledRectangularLines=%u, stippledBresenhamLines=%u, "
          "stippledSmoothLines=%u\n",
          lf.stippledRectangularLines, lf.stippledBresenhamLines, lf.stippledSmoothLines);
      Log("Vulkan Renderer:   lineSubPixelPrecisionBits=%u\n",
          dev->lineProps.lineSubPixelPrecisionBits);
   }
   if (dev->ext.nonSeamlessCubeMap) {
      Log("Vulkan Renderer: VK_EXT_non_seamless_cube_map:\n");
      Log("Vulkan Renderer:   Support non-seamless cube map filtering = %s\n",
          dev->nonSeamlessFeatures.nonSeamlessCubeMap ? "true" : "false");
   }
   if (dev->ext.primitiveTopologyListRestart) {
      Log("Vulkan Renderer: VK_EXT_primitive_topology_list_restart:\n");
      Log("Vulkan Renderer:   primitiveTopologyListRestart=%u, "
          "primitiveTopologyPatchListRestart=%u\n",
          dev->listRestartFeatures.primitiveTopologyListRestart,
          dev->listRestartFeatures.primitiveTopologyPatchListRestart);
   }
   if (dev->ext.provokingVertex) {
      Log("Vulkan Renderer: VK_EXT_provoking_vertex:\n");
      Log("Vulkan Renderer:   provokingVertexLast=%u, transformFeedbackPreservesProvokingVertex=%u\n",
          dev->provokingFeatures.provokingVertexLast,
          dev->provokingFeatures.transformFeedbackPreservesProvokingVertex);
      Log("Vulkan Renderer:   provokingVertexModePerPipeline=%u, "
          "transformFeedbackPreservesTriangleFanProvokingVertex=%u\n",
          dev->provokingProps.provokingVertexModePerPipeline,
          dev->provokingProps.transformFeedbackPreservesTriangleFanProvokingVertex);
   }
   // nullDescriptor is the one to look at when dummy views turn up: they stand in for empty slots
   // on devices without null descriptors.
   if (dev->ext.robustness2) {
      Log("Vulkan Renderer: VK_EXT_robustness2:\n");
      Log("Vulkan Renderer:   robustBufferAccess2=%u, robustImageAccess2=%u, nullDescriptor=%u\n",
          dev->robustness2Features.robustBufferAccess2, dev->robustness2Features.robustImageAccess2,
          dev->robustness2Features.nullDescriptor);
      // The value is a 64-bit VkDeviceSize, whose underlying type differs between platforms, so
      // the cast makes it match %lu.
      Log("Vulkan Renderer:   robustUniformBufferAccessSizeAlignment=%lu\n",
          static_cast<unsigned long>(dev->robustness2Props.robustUniformBufferAccessSizeAlignment));
   }
   // Features and properties come from two separate records: the first line shows what can be
   // used, the other two the limits and optional abilities.
   if (dev->ext.transformFeedback) {
      const VkPhysicalDeviceTransformFeedbackPropertiesEXT &t = dev->xfbProps;
      Log("Vulkan Renderer: VK_EXT_transform_feedback:\n");
      Log("Vulkan Renderer:   transformFeedback=%u, geometryStreams=%u\n",
          dev->xfbFeatures.transformFeedback, dev->xfbFeatures.geometryStreams);
      Log("Vulkan Renderer:   maxTransformFeedbackStreams=%u, maxTransformFeedbackBuffers=%u\n",
          t.maxTransformFeedbackStreams, t.maxTransformFeedbackBuffers);
      Log("Vulkan Renderer:   transformFeedbackQueries=%u, transformFeedbackDraw=%u\n",
          t.transformFeedbackQueries, t.transformFeedbackDraw);
   }
   if (dev->ext.vertexAttributeDivisor) {
      Log("Vulkan Renderer: VK_EXT_vertex_attribute_divisor:\n");
      Log("Vulkan Renderer:   vertexAttributeInstanceRateDivisor=%u, "
          "vertexAttributeInstanceRateZeroDivisor=%u\n",
          dev->divisorFeatures.vertexAttributeInstanceRateDivisor,
          dev->divisorFeatures.vertexAttributeInstanceRateZeroDivisor);
      Log("Vulkan Renderer:   maxVertexAttribDivisor=%u\n", dev->divisorProps.maxVertexAttribDivisor);
   }
   if (dev->ext.ycbcrImageArrays) {
      Log("Vulkan Renderer: VK_EXT_ycbcr_image_arrays:\n");
      Log("Vulkan Renderer:   ycbcrImageArrays=%u\n", dev->ycbcrArraysFeatures.ycbcrImageArrays);
   }
   if (dev->ext.dynamicRendering) {
      Log("Vulkan Renderer: VK_KHR_dynamic_rendering:\n");
      Log("Vulkan Renderer:   dynamicRendering = %s\n",
          dev->dynRenderingFeatures.dynamicRendering ? "true" : "false");
   }
   if (dev->ext.samplerYcbcrConversion) {
      static constexpr struct {
         VkFormat format;
         const char *name;
      } kYcbcrFormats[] = {
         {VK_FORMAT_G8B8G8R8_422_UNORM, "VK_FORMAT_G8B8G8R8_422_UNORM"},
         {VK_FORMAT_B8G8R8G8_422_UNORM, "VK_FORMAT_B8G8R8G8_422_UNORM"},
         {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, "VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM"},
         {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, "VK_FORMAT_G8_B8R8_2PLANE_420_UNORM"},
      };
      Log("Vulkan Renderer: VK_KHR_sampler_ycbcr_conversion:\n");
      Log("Vulkan Renderer:   samplerYcbcrConversion=%u\n", dev->ycbcrFeatures.samplerYcbcrConversion);
      // The flags come from VKRDevice_GetFormatFeatures, so this queries the driver again and
      // shows the merged tilings with the Intel addition, not the driver's raw answer.
      for (const auto &y : kYcbcrFormats) {
         Log("Vulkan Renderer:   %s's PFF flags: %s\n", y.name,
             VKR_EnumName(VKRDevice_GetFormatFeatures(dev, y.format)));
      }
   }
   if (dev->ext.shaderFloatControls) {
      const VkPhysicalDeviceFloatControlsProperties &fc = dev->floatControlsProps;
      Log("Vulkan Renderer: VK_KHR_shader_float_controls:\n");
      Log("Vulkan Renderer:   denormBehaviorIndependence = %s\n",
          VKR_EnumName(static_cast<uint32_t>(fc.denormBehaviorIndependence)));
      Log("Vulkan Renderer:   roundingModeIndependence = %s\n",
          VKR_EnumName(static_cast<uint32_t>(fc.roundingModeIndependence)));
      // Each row holds one float control for 16, 32 and 64 bits, as a device may support it at
      // some widths only. The base name is printed three times per line with the width appended.
      const struct {
         const char *name;
         VkBool32 f16, f32, f64;
      } widths[] = {
         {"shaderSignedZeroInfNanPreserve", fc.shaderSignedZeroInfNanPreserveFloat16,
          fc.shaderSignedZeroInfNanPreserveFloat32, fc.shaderSignedZeroInfNanPreserveFloat64},
         {"shaderDenormPreserve", fc.shaderDenormPreserveFloat16, fc.shaderDenormPreserveFloat32,
          fc.shaderDenormPreserveFloat64},
         {"shaderDenormFlushToZero", fc.shaderDenormFlushToZeroFloat16,
          fc.shaderDenormFlushToZeroFloat32, fc.shaderDenormFlushToZeroFloat64},
         {"shaderRoundingModeRTE", fc.shaderRoundingModeRTEFloat16, fc.shaderRoundingModeRTEFloat32,
          fc.shaderRoundingModeRTEFloat64},
         {"shaderRoundingModeRTZ", fc.shaderRoundingModeRTZFloat16, fc.shaderRoundingModeRTZFloat32,
          fc.shaderRoundingModeRTZFloat64},
      };
      for (const auto &w : widths) {
         Log("Vulkan Renderer:   %sFloat16=%u, %sFloat32=%u, %sFloat64=%u\n", w.name, w.f16, w.name,
             w.f32, w.name, w.f64);
      }
   }
   // Shows what syncFdSemaphoreProps recorded about exporting and importing semaphores.
   if (dev->ext.externalSemaphoreFd) {
      const VkExternalSemaphoreProperties &sp = dev->syncFdSemaphoreProps;
      Log("Vulkan Renderer: VK_KHR_external_semaphore_fd:\n");
      Log("Vulkan Renderer:   exportFromImportedHandleTypes = %s\n",
          VKR_EnumName(sp.exportFromImportedHandleTypes));
      Log("Vulkan Renderer:   compatibleHandleTypes = %s\n", VKR_EnumName(sp.compatibleHandleTypes));
      Log("Vulkan Renderer:   externalSemaphoreFeatures = %s\n",
          VKR_EnumName(sp.externalSemaphoreFeatures));
   }
   const VkPhysicalDeviceMemoryProperties &m = dev->memProps;
   Log("Vulkan Renderer: Memory properties:\n");
   Log("Vulkan Renderer:   Memory Heaps:\n");
   for (uint32_t i = 0; i < m.memoryHeapCount; i++) {
      // Shifting by 20 turns bytes into units of 1048576: a heap of 8589934592 bytes prints as
      // 8192, and one smaller than a unit prints as 0.
      Log("Vulkan Renderer:     %2u: size = %lu MB  flags = %s\n", i,
          static_cast<unsigned long>(m.memoryHeaps[i].size >> 20), VKR_EnumName(m.memoryHeaps[i].flags));
   }
   Log("Vulkan Renderer:   Memory Types:\n");
   for (uint32_t i = 0; i < m.memoryTypeCount; i++) {
      // heapIndex refers to the numbers in the heap list above. Several types may name the same
      // heap and differ only in their property flags, so their sizes must not be added up per
      // type.
      Log("Vulkan Renderer:     %2u: heapIndex = %u  flags = %s\n", i, m.memoryTypes[i].heapIndex,
          VKR_EnumName(m.memoryTypes[i].propertyFlags));
   }
}
