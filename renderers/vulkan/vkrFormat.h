// Surface formats of the Vulkan renderer: the SVGA3D-to-VkFormat table with
// its fallback chains and swizzles, the lookup that walks a chain against the
// device's support, and the per-format predicates the renderer asks.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;

// VK_KHR_maintenance5's alpha-only format (newer than the installed headers).
inline constexpr VkFormat VKR_FORMAT_A8_UNORM = static_cast<VkFormat>(1000470001);

// One row per SVGA3D format, indexed by the format id.
struct VKRFormatMapping {
   uint32_t svgaFormat;     // equals the row index
   uint32_t vkFormat;       // 0: go straight to the fallback
   uint32_t depthVkFormat;  // used instead with VKR_FMTREQ_DEPTH_STENCIL when non-zero
   uint32_t swizzle;        // index into VKRFormatSwizzles
   uint32_t storedAs;       // SVGA3D format whose texel layout the stored image has
   uint32_t fallback;       // SVGA3D format tried next (0: none)
   uint32_t fallbackSwizzle;
};
static_assert(sizeof(VKRFormatMapping) == 28);

inline constexpr uint32_t VKR_NUM_FORMAT_ROWS = 154;
inline constexpr uint32_t VKR_NUM_SWIZZLES = 14;
extern const VKRFormatMapping VKRFormatTable[VKR_NUM_FORMAT_ROWS];

// Requirement flags a caller builds from what the surface or view is used for.
enum : uint32_t {
   VKR_FMTREQ_TRANSFER_SRC = 0x1,
   VKR_FMTREQ_TRANSFER_DST = 0x2,
   VKR_FMTREQ_VERTEX = 0x4,
   VKR_FMTREQ_INDEX = 0x8,
   VKR_FMTREQ_TEXEL_BUFFER = 0x10,
   VKR_FMTREQ_COLOR_ATTACHMENT = 0x20,
   VKR_FMTREQ_BLEND = 0x40,
   VKR_FMTREQ_DEPTH_STENCIL = 0x80,
   VKR_FMTREQ_SAMPLED = 0x100,
   VKR_FMTREQ_MUTABLE = 0x200,
   VKR_FMTREQ_CUBE = 0x400,
   VKR_FMTREQ_2D_ARRAY = 0x800,
   VKR_FMTREQ_MIPS = 0x1000,
   VKR_FMTREQ_LAYERS = 0x2000,
   VKR_FMTREQ_STORAGE = 0x4000,
   VKR_FMTREQ_NO_YCBCR_CONVERSION = 0x8000,
};

// The support check the lookup asks; tests pass a scripted one.
typedef bool (*VKRFormatSupportFn)(const VKRDevice *dev, VkFormat format, VkImageType imageType,
                                   uint32_t requirements, uint32_t linearTiling);
// The device's own: VKR_Format_IsSupported on dev->physDevice.
bool VKR_Format_DeviceSupport(const VKRDevice *dev, VkFormat format, VkImageType imageType,
                              uint32_t requirements, uint32_t linearTiling);

void VKR_Format_Init(void);
void VKR_Format_Exit(void);

// The mapping walk: on success vkFormat is non-zero; on failure every output
// is 0 except linearTiling, which is 1. dev supplies the maintenance5 flag
// (and the physical device of the default support check); it may be NULL
// with a scripted support check, which then means "no maintenance5".
bool VKR_Format_Lookup(const VKRDevice *dev, uint32_t svgaFormat, VkImageType imageType,
                       uint32_t requirements, uint32_t *storedAs, VkFormat *vkFormat,
                       uint32_t *swizzle, uint32_t *linearTiling,
                       VKRFormatSupportFn support = VKR_Format_DeviceSupport);
bool VKR_Format_IsSupported(VkPhysicalDevice physDevice, VkFormat format, VkImageType imageType,
                            uint32_t requirements, uint32_t linearTiling);
// The image-format properties of a lookup's result for the given requirements
// (extent, mip, layer and sample limits); false when the query fails.
bool VKR_Format_ImageProperties(VkPhysicalDevice physDevice, VkFormat format,
                                VkImageType imageType, uint32_t requirements,
                                uint32_t linearTiling, VkImageFormatProperties *props);
VkImageUsageFlags VKR_Format_RequirementUsage(uint32_t requirements);
VkImageCreateFlags VKR_Format_RequirementCreateFlags(uint32_t requirements);

const VkComponentMapping &VKR_Format_GetSwizzle(uint32_t code);
uint32_t VKR_Format_SwizzleMatchCount(uint32_t codeA, uint32_t codeB);

uint32_t VKR_Format_BlockSize(VkFormat format);
// 1 float, 2 signed integer, 3 unsigned integer, 4 YCbCr, 5 depth or stencil.
enum : uint32_t {
   VKR_COMPONENT_FLOAT = 1,
   VKR_COMPONENT_SINT = 2,
   VKR_COMPONENT_UINT = 3,
   VKR_COMPONENT_YCBCR = 4,
   VKR_COMPONENT_DEPTH_STENCIL = 5,
};
uint32_t VKR_Format_ComponentClass(VkFormat format);
VkFormat VKR_Format_SRGBFormat(VkFormat format);
bool VKR_Format_HasDepth(VkFormat format);
bool VKR_Format_HasStencil(VkFormat format);
bool VKR_Format_IsDepthStencil(VkFormat format);
uint32_t VKR_Format_PlaneCount(VkFormat format);
bool VKR_Format_Is420(VkFormat format);
bool VKR_Format_Is422(VkFormat format);
bool VKR_Format_IsChromaSubsampled(VkFormat format);
VkImageAspectFlags VKR_Format_AspectMask(VkFormat format, uint32_t svgaFormat);
VkImageUsageFlags VKR_Format_FeatureUsage(VkPhysicalDevice physDevice, VkFormat format,
                                          uint32_t linearTiling, bool *sampleable);
void VKR_Format_RoundYCbCrExtent(VkFormat format, uint32_t *width, uint32_t *height);
bool VKR_Format_IsBlendable(uint32_t svgaFormat);
uint32_t VKR_Format_ChannelCount(uint32_t svgaFormat);
bool VKR_Format_IsShadowCompatible(uint32_t svgaFormat);
VkFormat VKR_Format_VertexFormat(uint32_t svgaFormat, bool integerInputs, bool *forceAlphaOne);
// Whether VKR_Format_VertexFormat takes the format (guest layouts check first).
bool VKR_Format_IsVertexFormat(uint32_t svgaFormat);
