// Creating and destroying the one Vulkan device.
#include "renderers/vulkan/vkrDevice.h"

#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <vector>

#include "main/console/qelPciId.h"
#include "main/qelLocks.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/vthread.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"

// Brings up the Vulkan instance, picks a physical device, creates the logical device with the
// objects shared by the renderer, and tears them down again. Init works in stages that feed each
// other: layers and instance extensions, the choice of a device, its extension flags, the queries
// which those flags select, and the device with the features found. Results stay in the VKRDevice,
// while CreateState carries name lists for the length of Init. A fatal step returns false, and
// VKRDeviceInit then hands the half-built device to VKRDeviceDestroy, which has to cope with null
// handles.
QELSTAT_DEFINE_COUNTER(VKR_Device_DrawBoundsChecksForced);

namespace {

constexpr uint32_t kMaxNames = 64;
// The major version sits above the minor and the patch, so comparing integers orders versions:
// 1.0.200 is 0x4000C8 and falls below 0x401000.
constexpr uint32_t kApiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0); // 0x401000

// Stores pointers alone, so the strings must live until the instance or device has been created;
// the callers here pass literals. Names past the 64th are not added.
struct NameList {
   const char *names[kMaxNames];
   uint32_t count = 0;
   void Add(const char *n)
   {
      if (count < kMaxNames) {
         names[count++] = n;
      }
   }
};

// The available list describes one source at a time, first the instance and later the chosen
// device. The three name lists go to Vulkan as they stand.
struct CreateState {
   NameList layers;
   NameList instanceExts;
   NameList deviceExts;
   std::vector<VkExtensionProperties> available;
};

#define VKR_CHECK_CALL(call)                                                                       \
   do {                                                                                            \
      VkResult r_ = (call);                                                                        \
      if (QEL_BUILD_DEBUG && r_ != VK_SUCCESS) {                                                   \
         Log("Vulkan Renderer: %s call failed, result = %s\n", #call, VKR_EnumName(r_));          \
      }                                                                                            \
   } while (0)

// A layer that is not found is only reported and stays out of the list, because vkCreateInstance
// fails when it is given the name of an absent layer.
void EnableLayer(CreateState *cs, const char *name)
{
   uint32_t count = 0;
   VK.EnumerateInstanceLayerProperties(&count, nullptr);
   // Asks for at least one element, so a count of 0 still yields a block to pass on and free.
   auto *props = static_cast<VkLayerProperties *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANTRANSIENT, count ? count : 1, sizeof(VkLayerProperties)));
   VK.EnumerateInstanceLayerProperties(&count, props);
   bool found = false;
   for (uint32_t i = 0; i < count; i++) {
      if (strcmp(props[i].layerName, name) == 0) {
         // Unpacks the version from its bit fields: 0x4030FA prints as 1.3.250.
         uint32_t v = props[i].specVersion;
         Warning("Vulkan Renderer: Found %s layer (spec version %u.%u.%u, implementation version "
                 "%u).\n",
                 name, v >> 22, (v >> 12) & 0x3FF, v & 0xFFF, props[i].implementationVersion);
         cs->layers.Add(name);
         found = true;
         break;
      }
   }
   if (!found) {
      Warning("Vulkan Renderer: Unsupported layer: %s.\n", name);
   }
   QELMM_Free(QELMM_POOL_VULKANTRANSIENT, props);
}

// A null phys asks for the instance's extensions, another value for those of that device. After a
// failure or a count outside 1 to 2047 the list is empty, so later lookups report their extension
// as missing.
void FetchExtensions(CreateState *cs, VkPhysicalDevice phys)
{
   uint32_t count = 0;
   VkResult r = phys == VK_NULL_HANDLE
                   ? VK.EnumerateInstanceExtensionProperties(nullptr, &count, nullptr)
                   : VK.EnumerateDeviceExtensionProperties(phys, nullptr, &count, nullptr);
   // Cleared before the result is tested, so a failed query cannot leave the extensions of the
   // previous source behind.
   cs->available.clear();
   if (r != VK_SUCCESS || count < 1 || count > 2047) {
      return;
   }
   cs->available.resize(count);
   r = phys == VK_NULL_HANDLE
          ? VK.EnumerateInstanceExtensionProperties(nullptr, &count, cs->available.data())
          : VK.EnumerateDeviceExtensionProperties(phys, nullptr, &count, cs->available.data());
   // The second call writes back how many entries it filled. VK_INCOMPLETE still leaves that many
   // usable ones, so the list is cut to the count; another error empties it.
   cs->available.resize(r == VK_SUCCESS || r == VK_INCOMPLETE ? count : 0);
}

// Searches the result of the last FetchExtensions, so list must belong to the same source. Adding
// the name here is what later enables the extension, and the return value tells the caller whether
// features may build on it.
bool CheckExtension(CreateState *cs, NameList *list, const char *name, const char *reason)
{
   for (const VkExtensionProperties &p : cs->available) {
      if (strcmp(p.extensionName, name) == 0) {
         list->Add(name);
         return true;
      }
   }
   Warning("Vulkan Renderer: %s extension not supported. %s\n", name, reason);
   return false;
}

const char *TypeText(VkPhysicalDeviceType t)
{
   switch (t) {
   case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "Integrated";
   case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "Discrete";
   case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "Virtual";
   case VK_PHYSICAL_DEVICE_TYPE_CPU: return "CPU";
   default: return "Other";
   }
}

// The chosen device has a colon after its labels and the others an equals sign. With chosen below
// 0, no device gets the colon.
void LogDevices(const VKRDeviceCandidate *c, const bool *supported, uint32_t count, int32_t chosen)
{
   Log("Vulkan Renderer: Available Vulkan devices:\n");
   for (uint32_t i = 0; i < count; i++) {
      const VKRDeviceCandidate &d = c[i];
      char s = static_cast<int32_t>(i) == chosen ? ':' : '=';
      const char *vendor = d.vendorId == 0x10005 ? "Mesa" : QELPciId_VendorName(d.vendorId);
      Log("Vulkan Renderer: Vulkan Device %u:\n", i);
      Log("Vulkan Renderer:   Vendor%c '%s'\n", s, vendor);
      Log("Vulkan Renderer:   ID%c 0x%x\n", s, d.deviceId);
      Log("Vulkan Renderer:   Type%c 0x%x\n", s, static_cast<uint32_t>(d.type));
      Log("Vulkan Renderer:   Name%c '%s'\n", s, d.deviceName);
      Log("Vulkan Renderer:   GPU chip%c %s\n", s,
          QELPciId_FamilyName(QELPciId_GetGPUFamily(d.vendorId, d.deviceId)));
      Log("Vulkan Renderer:   GPU type%c %s\n", s, TypeText(d.type));
      Log("Vulkan Renderer:   Driver Name%c '%s'\n", s, d.driverName);
      Log("Vulkan Renderer:   Driver Version%c 0x%x\n", s, d.driverVersion);
      Log("Vulkan Renderer:   Driver Info%c '%s'\n", s, d.driverInfo[0] ? d.driverInfo : "0");
      Log("Vulkan Renderer:   API Version%c %d.%d.%d\n", s, VK_API_VERSION_MAJOR(d.apiVersion),
          VK_API_VERSION_MINOR(d.apiVersion), VK_API_VERSION_PATCH(d.apiVersion));
      Log("Vulkan Renderer:   Device supported%c %s\n", s,
          d.type != VK_PHYSICAL_DEVICE_TYPE_CPU && supported[i] ? "yes" : "no");
      Log("Vulkan Renderer:   Presentation support%c %s\n", s, d.canPresent ? "true" : "false");
   }
}

// Presentation support: no device presents on this platform.
uint32_t PresentationMask(VkInstance, const VkPhysicalDevice *, uint32_t)
{
   // Bit i of the mask stands for device i in Init, so 0 makes canPresent false for every
   // candidate.
   return 0;
}

// The member pointer ties an extension's name to the flag it sets, so one table row is enough to
// add an extension without a branch of its own.
struct OptionalExt {
   const char *name;
   const char *reason;
   uint8_t VKRDeviceExtFlags::*flag;
};

#define VKR_EXT(name, reason, flag) {name, reason, &VKRDeviceExtFlags::flag}

// Writes the flag whether or not the extension was found, so later code can test dev->ext instead
// of searching names again.
bool Chosen(VKRDevice *dev, CreateState *cs, const OptionalExt &e)
{
   bool found = CheckExtension(cs, &cs->deviceExts, e.name, e.reason);
   dev->ext.*e.flag = found;
   return found;
}

// Needs the device's extension list and dev->vendor, which Init sets beforehand. What is looked up
// here is optional: a missing extension costs a warning and a cleared flag, not the start-up.
// Extensions skipped because of a setting or a missing prerequisite keep the 0 of the fresh
// VKRDevice.
void CheckDeviceExtensions(VKRDevice *dev, CreateState *cs)
{
   const OptionalExt first[] = {
      VKR_EXT("VK_EXT_4444_formats",
              "D3DFMT_A4R4G4B4/DXGI_FORMAT_B4G4R4A4_UNORM will be suboptimal.", ext4444Formats),
      VKR_EXT("VK_EXT_custom_border_color", "Custom border colors will not be correct.",
              customBorderColor),
      VKR_EXT("VK_EXT_depth_clip_enable", "DepthClamp will be ignored when used with DepthClip.",
              depthClipEnable),
   };
   for (const OptionalExt &e : first) {
      Chosen(dev, cs, e);
   }
   // With the setting off the extension is not looked up at all, so it is neither enabled nor
   // queried later.
   if (QELConfig.qel_vk_allowExtDynamicState) {
      Chosen(dev, cs, VKR_EXT("VK_EXT_extended_dynamic_state", "Optional, recommended.",
                              extendedDynamicState));
   }
   const OptionalExt second[] = {
      VKR_EXT("VK_EXT_line_rasterization", "Line stipple and smoothing may not work.",
              lineRasterization),
      VKR_EXT("VK_EXT_load_store_op_none",
              "Synchronization validation errors may occur in read-only DSV cases.",
              loadStoreOpNone),
      VKR_EXT("VK_EXT_non_seamless_cube_map", "VK_EXT_non_seamless_cube_map will not work.",
              nonSeamlessCubeMap),
      VKR_EXT("VK_EXT_primitive_topology_list_restart",
              "Primitive restart within list topologies will not work.",
              primitiveTopologyListRestart),
      VKR_EXT("VK_EXT_provoking_vertex", "May reduce performance of flat-shaded primitives.",
              provokingVertex),
      VKR_EXT("VK_EXT_robustness2", "Out-of-bounds loads/UavStore may not be correct.",
              robustness2),
      VKR_EXT("VK_EXT_sample_locations", "MSAA deactivation will not work.", sampleLocations),
      VKR_EXT("VK_EXT_shader_atomic_float", "Needed for imm_atomic_exch in R32_FLOAT UAVs.",
              shaderAtomicFloat),
      VKR_EXT("VK_EXT_shader_demote_to_helper_invocation",
              "Nonuniform discard with derivatives may not be correct.",
              shaderDemoteToHelperInvocation),
      VKR_EXT("VK_EXT_texel_buffer_alignment",
              "Texel buffer views with awkward alignments will not be correct.",
              texelBufferAlignment),
   };
   for (const OptionalExt &e : second) {
      Chosen(dev, cs, e);
   }
   // Init has already added the name and gives up without the extension, so just the flag is left
   // to set.
   dev->ext.transformFeedback = 1; // checked as required
   Chosen(dev, cs, VKR_EXT("VK_EXT_vertex_attribute_divisor", "Attribute divisors may not work.",
                           vertexAttributeDivisor));
   // Dynamic rendering builds on the two extensions before it, and && stops at the first one
   // missing. Those found up to that point stay enabled on their own.
   if (QELConfig.qel_vk_enableDynamicRendering &&
       Chosen(dev, cs, VKR_EXT("VK_KHR_create_renderpass2", "VK_KHR_dynamic_rendering will not work.",
                               createRenderpass2)) &&
       Chosen(dev, cs, VKR_EXT("VK_KHR_depth_stencil_resolve",
                               "VK_KHR_dynamic_rendering will not work.", depthStencilResolve))) {
      Chosen(dev, cs, VKR_EXT("VK_KHR_dynamic_rendering", "dynamic rendering will not work.",
                              dynamicRendering));
   }
   const OptionalExt third[] = {
      VKR_EXT("VK_KHR_external_memory_capabilities", "External memory capabilities not supported.",
              externalMemoryCapabilities),
      VKR_EXT("VK_KHR_external_fence_fd", "Shared fences (fd) not supported.", externalFenceFd),
      VKR_EXT("VK_KHR_external_memory_fd", "Shared images (fd) not supported.", externalMemoryFd),
      VKR_EXT("VK_KHR_external_semaphore_fd", "Shared semaphores (fd) not supported.",
              externalSemaphoreFd),
      VKR_EXT("VK_KHR_image_format_list", "", imageFormatList),
      VKR_EXT("VK_KHR_maintenance4", "Extra Vulkan validation warnings may be seen.", maintenance4),
      VKR_EXT("VK_KHR_maintenance5", "Border color with A8 unorm format may be incorrect.",
              maintenance5),
   };
   for (const OptionalExt &e : third) {
      Chosen(dev, cs, e);
   }
   // The image arrays extension depends on the conversion extension, so it is looked up only after
   // that one was found.
   if (Chosen(dev, cs, VKR_EXT("VK_KHR_sampler_ycbcr_conversion",
                               "YCbCr image formats may not work properly.", samplerYcbcrConversion))) {
      Chosen(dev, cs, VKR_EXT("VK_EXT_ycbcr_image_arrays", "YCbCr image arrays will not work.",
                              ycbcrImageArrays));
   }
   const OptionalExt fourth[] = {
      VKR_EXT("VK_KHR_shader_draw_parameters", "Shader Instance/Vertex ID may be incorrect.",
              shaderDrawParameters),
      VKR_EXT("VK_KHR_shader_float_controls",
              "Sign of shader Inf/Nan values may not be preserved.", shaderFloatControls),
      VKR_EXT("VK_KHR_swapchain", "optional for headless, required for presentation", swapchain),
   };
   for (const OptionalExt &e : fourth) {
      Chosen(dev, cs, e);
   }
   // Two vendor extensions serve the same purpose, so at most one of them is looked up; devices of
   // other vendors get neither.
   if (dev->vendor.nvidia) {
      Chosen(dev, cs, VKR_EXT("VK_NV_framebuffer_mixed_samples", "forced sample count will not work.",
                              nvFramebufferMixedSamples));
   } else if (dev->vendor.amd) {
      Chosen(dev, cs, VKR_EXT("VK_AMD_mixed_attachment_samples", "forced sample count will not work",
                              amdMixedAttachmentSamples));
   }
}

// Links `s` (whose first members are sType and pNext) behind `tail`.
template <typename T>
void Chain(void ***tail, T *s, VkStructureType type)
{
   // The caller's cursor points at the pNext slot to fill. Storing s there and moving the cursor
   // to the pNext of s keeps the list in call order and ended by null after each step. Linking A
   // and then B makes the root lead to A, A to B, and B to null.
   s->sType = type;
   s->pNext = nullptr;
   **tail = s;
   *tail = &s->pNext;
}

struct QueryChains {
   void **features;
   void **props;
};

// Builds two lists side by side, f for features and p for properties, since each goes to its own
// query. A struct joins only if its extension was found, because Vulkan does not define the answer
// for others; those left out keep their zeros and read as unsupported. The structs live in dev, so
// the answers remain after the links are removed.
void BuildQueryChain(VKRDevice *dev, VkPhysicalDeviceProperties2 *props2)
{
   const VKRDeviceExtFlags &x = dev->ext;
   dev->features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
   dev->features.pNext = nullptr;
   props2->sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
   props2->pNext = nullptr;
   void **f = &dev->features.pNext;
   void **p = &props2->pNext;
   if (x.shaderAtomicFloat) {
      Chain(&f, &dev->atomicFloatFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_FLOAT_FEATURES_EXT);
   }
   if (x.ext4444Formats) {
      Chain(&f, &dev->formats4444Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_4444_FORMATS_FEATURES_EXT);
   }
   if (x.customBorderColor) {
      Chain(&f, &dev->customBorderFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT);
      Chain(&p, &dev->customBorderProps,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_PROPERTIES_EXT);
   }
   if (x.depthClipEnable) {
      Chain(&f, &dev->depthClipFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_ENABLE_FEATURES_EXT);
   }
   if (x.extendedDynamicState) {
      Chain(&f, &dev->extDynamicStateFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT);
   }
   if (x.lineRasterization) {
      Chain(&f, &dev->lineFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT);
      Chain(&p, &dev->lineProps, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_PROPERTIES_EXT);
   }
   if (x.nonSeamlessCubeMap) {
      Chain(&f, &dev->nonSeamlessFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_NON_SEAMLESS_CUBE_MAP_FEATURES_EXT);
   }
   if (x.primitiveTopologyListRestart) {
      Chain(&f, &dev->listRestartFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIMITIVE_TOPOLOGY_LIST_RESTART_FEATURES_EXT);
   }
   if (x.provokingVertex) {
      Chain(&f, &dev->provokingFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT);
      Chain(&p, &dev->provokingProps, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_PROPERTIES_EXT);
   }
   if (x.robustness2) {
      Chain(&f, &dev->robustness2Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
      Chain(&p, &dev->robustness2Props, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_PROPERTIES_EXT);
   }
   if (x.shaderDemoteToHelperInvocation) {
      Chain(&f, &dev->demoteFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DEMOTE_TO_HELPER_INVOCATION_FEATURES_EXT);
   }
   if (x.texelBufferAlignment) {
      Chain(&f, &dev->texelAlignFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TEXEL_BUFFER_ALIGNMENT_FEATURES_EXT);
      Chain(&p, &dev->texelAlignProps,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TEXEL_BUFFER_ALIGNMENT_PROPERTIES_EXT);
   }
   // Linked without a flag test, since Init does not get this far without transform feedback.
   Chain(&f, &dev->xfbFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT);
   Chain(&p, &dev->xfbProps, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_PROPERTIES_EXT);
   if (x.vertexAttributeDivisor) {
      Chain(&f, &dev->divisorFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT);
      Chain(&p, &dev->divisorProps,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_PROPERTIES_EXT);
   }
   if (x.ycbcrImageArrays) {
      Chain(&f, &dev->ycbcrArraysFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_YCBCR_IMAGE_ARRAYS_FEATURES_EXT);
   }
   if (x.dynamicRendering) {
      Chain(&f, &dev->dynRenderingFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES_KHR);
   }
   if (x.maintenance4) {
      Chain(&f, &dev->maintenance4Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_FEATURES_KHR);
   }
   if (x.samplerYcbcrConversion) {
      Chain(&f, &dev->ycbcrFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES);
   }
   if (x.shaderFloatControls) {
      Chain(&p, &dev->floatControlsProps, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FLOAT_CONTROLS_PROPERTIES);
   }
   if (x.externalMemoryCapabilities) {
      Chain(&p, &dev->idProps, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES);
   }
}

template <typename T>
void Unlink(T *s)
{
   s->pNext = nullptr;
}

// Leaves the stored structs as plain values without pointers to each other. It runs after the
// queries and again after vkCreateDevice, because CreateDevice links its own selection. A struct
// newly added to either chain needs its line here too, or it would keep a stale link.
void UnlinkAll(VKRDevice *dev)
{
   dev->features.pNext = nullptr;
   Unlink(&dev->atomicFloatFeatures);
   Unlink(&dev->formats4444Features);
   Unlink(&dev->customBorderFeatures);
   Unlink(&dev->customBorderProps);
   Unlink(&dev->depthClipFeatures);
   Unlink(&dev->extDynamicStateFeatures);
   Unlink(&dev->lineFeatures);
   Unlink(&dev->lineProps);
   Unlink(&dev->nonSeamlessFeatures);
   Unlink(&dev->listRestartFeatures);
   Unlink(&dev->provokingFeatures);
   Unlink(&dev->provokingProps);
   Unlink(&dev->robustness2Features);
   Unlink(&dev->robustness2Props);
   Unlink(&dev->demoteFeatures);
   Unlink(&dev->texelAlignFeatures);
   Unlink(&dev->texelAlignProps);
   Unlink(&dev->xfbFeatures);
   Unlink(&dev->xfbProps);
   Unlink(&dev->divisorFeatures);
   Unlink(&dev->divisorProps);
   Unlink(&dev->ycbcrArraysFeatures);
   Unlink(&dev->dynRenderingFeatures);
   Unlink(&dev->maintenance4Features);
   Unlink(&dev->ycbcrFeatures);
   Unlink(&dev->floatControlsProps);
   Unlink(&dev->idProps);
}

// Pairs the printed name of a limit with a pointer to its field, so one loop can check the whole
// table.
struct LimitMin {
   const char *name;
   uint32_t VkPhysicalDeviceLimits::*field;
   uint32_t minimum;
};

// Only warns, and a device below a minimum is still used. With 8 viewports, for instance, the
// message says that maxViewports=8 is supported and 16 needed.
void WarnLimits(const VkPhysicalDeviceLimits &l)
{
   const LimitMin mins[] = {
      {"maxVertexInputAttributes", &VkPhysicalDeviceLimits::maxVertexInputAttributes, 32},
      {"maxVertexOutputComponents", &VkPhysicalDeviceLimits::maxVertexOutputComponents, 128},
      {"maxFragmentInputComponents", &VkPhysicalDeviceLimits::maxFragmentInputComponents, 128},
      {"maxFragmentOutputAttachments", &VkPhysicalDeviceLimits::maxFragmentOutputAttachments, 8},
      {"maxGeometryInputComponents", &VkPhysicalDeviceLimits::maxGeometryInputComponents, 128},
      {"maxGeometryOutputComponents", &VkPhysicalDeviceLimits::maxGeometryOutputComponents, 128},
      {"maxGeometryOutputVertices", &VkPhysicalDeviceLimits::maxGeometryOutputVertices, 256},
      {"maxGeometryTotalOutputComponents",
       &VkPhysicalDeviceLimits::maxGeometryTotalOutputComponents, 1024},
      {"maxGeometryShaderInvocations", &VkPhysicalDeviceLimits::maxGeometryShaderInvocations, 32},
      {"maxTessellationControlPerVertexInputComponents",
       &VkPhysicalDeviceLimits::maxTessellationControlPerVertexInputComponents, 128},
      {"maxTessellationControlPerVertexOutputComponents",
       &VkPhysicalDeviceLimits::maxTessellationControlPerVertexOutputComponents, 128},
      {"maxTessellationEvaluationInputComponents",
       &VkPhysicalDeviceLimits::maxTessellationEvaluationInputComponents, 128},
      {"maxTessellationEvaluationOutputComponents",
       &VkPhysicalDeviceLimits::maxTessellationEvaluationOutputComponents, 128},
      {"maxPerStageDescriptorUniformBuffers",
       &VkPhysicalDeviceLimits::maxPerStageDescriptorUniformBuffers, 15},
      {"maxViewports", &VkPhysicalDeviceLimits::maxViewports, 16},
   };
   for (const LimitMin &m : mins) {
      if (l.*m.field < m.minimum) {
         Warning("Vulkan Renderer: Warning: device supports %s=%u, %u needed.\n", m.name, l.*m.field,
                 m.minimum);
      }
   }
}

// Requests the wanted features that the driver has, links the extension structs and creates the
// device with a single queue. It needs the query results in dev and a valid dev->queueFamily. On
// success the device's functions have been loaded as well.
bool CreateDevice(VKRDevice *dev, CreateState *cs)
{
   const VkPhysicalDeviceFeatures &have = dev->features.features;
   VkPhysicalDeviceFeatures on{};
   on.robustBufferAccess = VK_TRUE;
   on.imageCubeArray = VK_TRUE;
   on.independentBlend = VK_TRUE;
   on.geometryShader = VK_TRUE;
   on.tessellationShader = VK_TRUE;
   on.sampleRateShading = VK_TRUE;
   on.dualSrcBlend = VK_TRUE;
   on.logicOp = VK_TRUE;
   on.depthClamp = VK_TRUE;
   on.depthBiasClamp = VK_TRUE;
   on.fillModeNonSolid = VK_TRUE;
   on.wideLines = VK_TRUE;
   on.largePoints = VK_TRUE;
   on.multiViewport = VK_TRUE;
   on.samplerAnisotropy = VK_TRUE;
   on.textureCompressionBC = VK_TRUE;
   on.occlusionQueryPrecise = VK_TRUE;
   on.pipelineStatisticsQuery = VK_TRUE;
   on.vertexPipelineStoresAndAtomics = VK_TRUE;
   on.fragmentStoresAndAtomics = VK_TRUE;
   on.shaderTessellationAndGeometryPointSize = VK_TRUE;
   on.shaderImageGatherExtended = VK_TRUE;
   // Kept off for llvmpipe even when that driver reports the feature.
   on.shaderStorageImageExtendedFormats = dev->vendor.llvmpipe ? VK_FALSE : VK_TRUE;
   on.shaderStorageImageWriteWithoutFormat = VK_TRUE;
   on.shaderClipDistance = VK_TRUE;
   on.shaderCullDistance = VK_TRUE;
   // These three follow the driver's report directly. Init stores the same answers in dev, so the
   // rest of the renderer can ask for them.
   on.shaderFloat64 = have.shaderFloat64;
   on.shaderInt64 = have.shaderInt64;
   on.shaderResourceMinLod = have.shaderResourceMinLod;
   if (!have.shaderFloat64) {
      Warning("Vulkan Renderer: shaderFloat64 not supported.  Emulated double precision shader "
              "arithmetic will not be completely accurate.\n");
   }
   // Features the driver does not report stay off, so that creation does
   // not ask for more than there is.
   const VkBool32 *haveBits = reinterpret_cast<const VkBool32 *>(&have);
   // VkPhysicalDeviceFeatures consists of VkBool32 members alone, so both structs can be walked as
   // arrays of equal length. A feature that is reported but was not switched on above stays 0 as
   // well.
   VkBool32 *onBits = reinterpret_cast<VkBool32 *>(&on);
   for (size_t i = 0; i < sizeof on / sizeof(VkBool32); i++) {
      onBits[i] = onBits[i] && haveBits[i];
   }

   // The core features travel in this struct through pNext. That is why pEnabledFeatures of the
   // create info stays null: Vulkan does not allow both to be given.
   VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, nullptr, on};
   const VKRDeviceExtFlags &x = dev->ext;
   void **t = &features2.pNext;
   if (x.shaderAtomicFloat) {
      // The structs go back as the driver filled them, so linking one requests what it reported.
      // This one is left out when image atomics are absent, while the extension itself stays in
      // the enabled list.
      if (dev->shaderImageFloat32Atomics) {
         Chain(&t, &dev->atomicFloatFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_FLOAT_FEATURES_EXT);
      } else {
         Log("Vulkan Renderer: Feature shaderImageFloat32Atomics is 0\n");
      }
   }
   if (x.ext4444Formats && dev->formats4444Features.formatA4R4G4B4) {
      // Just the A4R4G4B4 half is wanted, so the other is cleared before the struct is sent. The
      // stored copy reads false for it from here on.
      dev->formats4444Features.formatA4B4G4R4 = VK_FALSE;
      Chain(&t, &dev->formats4444Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_4444_FORMATS_FEATURES_EXT);
   }
   if (x.customBorderColor && dev->customBorderFeatures.customBorderColorWithoutFormat) {
      // The budget is set only if border colours may be used without naming a format. Otherwise it
      // keeps its initial value and the feature is not requested.
      dev->customBorderColorBudget = dev->customBorderProps.maxCustomBorderColorSamplers;
      Chain(&t, &dev->customBorderFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT);
   }
   if (x.extendedDynamicState && dev->extDynamicStateFeatures.extendedDynamicState) {
      Chain(&t, &dev->extDynamicStateFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT);
   }
   // Needs no test of a member: a feature reported as false is passed as false and therefore not
   // requested.
   if (x.lineRasterization) {
      Chain(&t, &dev->lineFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT);
   }
   if (x.nonSeamlessCubeMap) {
      Chain(&t, &dev->nonSeamlessFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_NON_SEAMLESS_CUBE_MAP_FEATURES_EXT);
   }
   if (x.primitiveTopologyListRestart) {
      Chain(&t, &dev->listRestartFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIMITIVE_TOPOLOGY_LIST_RESTART_FEATURES_EXT);
   }
   if (x.provokingVertex) {
      Chain(&t, &dev->provokingFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT);
   }
   if (x.robustness2) {
      Chain(&t, &dev->robustness2Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
   }
   if (x.shaderDemoteToHelperInvocation && dev->demoteFeatures.shaderDemoteToHelperInvocation) {
      Chain(&t, &dev->demoteFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DEMOTE_TO_HELPER_INVOCATION_FEATURES_EXT);
   }
   if (x.texelBufferAlignment && dev->texelAlignFeatures.texelBufferAlignment) {
      Chain(&t, &dev->texelAlignFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TEXEL_BUFFER_ALIGNMENT_FEATURES_EXT);
   }
   Chain(&t, &dev->xfbFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT);
   if (x.vertexAttributeDivisor) {
      Chain(&t, &dev->divisorFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT);
   }
   if (x.ycbcrImageArrays && dev->ycbcrArraysFeatures.ycbcrImageArrays) {
      Chain(&t, &dev->ycbcrArraysFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_YCBCR_IMAGE_ARRAYS_FEATURES_EXT);
   }
   if (x.dynamicRendering) {
      Chain(&t, &dev->dynRenderingFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES_KHR);
   }
   if (x.maintenance4) {
      Chain(&t, &dev->maintenance4Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_FEATURES_KHR);
   }
   if (x.samplerYcbcrConversion) {
      Chain(&t, &dev->ycbcrFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES);
   }
   // This is the same condition that sets dev->depthClipEnable in Init, so the flag is true
   // exactly when the feature is requested. A change to one has to be made to the other.
   if (x.depthClipEnable && dev->depthClipFeatures.depthClipEnable) {
      Chain(&t, &dev->depthClipFeatures,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_ENABLE_FEATURES_EXT);
   }

   // One queue of the family that Init chose, which CreateSharedObjects fetches as index 0. Vulkan
   // expects a priority for each queue, even for a single one.
   float priority = 1.0f;
   VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
   queue.queueFamilyIndex = dev->queueFamily;
   queue.queueCount = 1;
   queue.pQueuePriorities = &priority;
   VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
   info.pNext = &features2;
   info.queueCreateInfoCount = 1;
   info.pQueueCreateInfos = &queue;
   info.enabledExtensionCount = cs->deviceExts.count;
   info.ppEnabledExtensionNames = cs->deviceExts.names;
   VkResult r = VK.CreateDevice(dev->physDevice, &info, VK.allocator, &dev->device);
   // Comes before the result is looked at, so the links are removed on success and on failure
   // alike.
   UnlinkAll(dev);
   if (r != VK_SUCCESS) {
      Log("Vulkan Renderer: VkCreateDevice failed (%s)\n", VKR_EnumName(r));
      // A null device makes VKRDeviceDestroy skip the calls that need one.
      dev->device = VK_NULL_HANDLE;
      return false;
   }
   if (!VKR_Vulkan_LoadDeviceProcs(dev->device, &dev->ext)) {
      Log("Vulkan Renderer: VkCreateDevice failed (%s)\n", VKR_EnumName(VK_ERROR_INITIALIZATION_FAILED));
      return false;
   }
   // The wanted features were masked above, so this reflects what was really enabled. Both levels
   // of robust access must be there before out-of-range fetches are left to the device: a GPU with
   // the extension but without robustBufferAccess2 still gets the checks. A CPU device gets them
   // in either case.
   const bool robust = on.robustBufferAccess && x.robustness2 && dev->robustness2Features.robustBufferAccess2;
   dev->forceDrawBoundsChecks = dev->props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU || !robust;
   if (dev->forceDrawBoundsChecks) {
      QELSTAT_INC(VKR_Device_DrawBoundsChecksForced);
      static LogOnce logged;
      // The counter rises for each such device, while the static marker limits the message to the
      // first one.
      if (Log_FirstTime(&logged)) {
         Log("Vulkan Renderer: the device may fault on out-of-range index or vertex fetches (%s, "
             "robust buffer access %s): draws are checked against their buffers.\n",
             dev->props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU ? "a CPU device" : "a GPU",
             robust ? "on" : "off");
      }
   }
   return true;
}

// Finds out whether a common kind of 2D colour image can share its memory through an opaque file
// descriptor, and whether semaphores work with sync files. Neither answer stops the start-up; the
// results are left in dev for later code to test.
void QueryExternal(VKRDevice *dev)
{
   // Chained into the format query, this narrows the question to images with the given handle
   // type. The matching answer arrives in the struct chained to out.
   VkPhysicalDeviceExternalImageFormatInfo extInfo{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO};
   extInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
   VkPhysicalDeviceImageFormatInfo2 fmt{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2};
   fmt.pNext = &extInfo;
   fmt.format = VK_FORMAT_B8G8R8A8_UNORM;
   fmt.type = VK_IMAGE_TYPE_2D;
   fmt.tiling = VK_IMAGE_TILING_OPTIMAL;
   fmt.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
               VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   fmt.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
   dev->externalImageFormat = {VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES};
   VkImageFormatProperties2 out{VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2};
   out.pNext = &dev->externalImageFormat;
   VkResult r = VK.GetPhysicalDeviceImageFormatProperties2(dev->physDevice, &fmt, &out);
   dev->externalImageFormat.pNext = nullptr;
   const VkExternalMemoryProperties &m = dev->externalImageFormat.externalMemoryProperties;
   if (r == VK_SUCCESS) {
      Warning("Vulkan Renderer: Using external handle %x externalMemoryFeatures = 0x%x, "
              "compatibleHandleTypes = 0x%x\n",
              1u, m.externalMemoryFeatures, m.compatibleHandleTypes);
      // The value equals VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT, the type asked about above.
      // If the query fails, the field keeps its initial value.
      dev->externalHandleType = 1;
   } else {
      Log("Vulkan Renderer: Unable to find any usable external handles, compatibleHandleTypes = "
          "0x%x\n",
          m.compatibleHandleTypes);
   }
   if (dev->ext.externalSemaphoreFd) {
      VkPhysicalDeviceExternalSemaphoreInfo si{
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_SEMAPHORE_INFO};
      si.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
      dev->syncFdSemaphoreProps = {VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES};
      VK.GetPhysicalDeviceExternalSemaphoreProperties(dev->physDevice, &si,
                                                      &dev->syncFdSemaphoreProps);
      dev->syncFdSemaphoreProps.pNext = nullptr;
      const VkExternalSemaphoreProperties &p = dev->syncFdSemaphoreProps;
      const uint32_t sync = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
      const uint32_t both = VK_EXTERNAL_SEMAPHORE_FEATURE_EXPORTABLE_BIT |
                            VK_EXTERNAL_SEMAPHORE_FEATURE_IMPORTABLE_BIT;
      // Usable means that semaphores can be exported and imported and that a payload imported from
      // a sync file can be exported again. A driver that offers export alone yields 1 where both
      // is 3, so it is turned down.
      dev->syncFdSemaphoresUsable = (p.exportFromImportedHandleTypes & sync) &&
                                    (p.compatibleHandleTypes & sync) &&
                                    (p.externalSemaphoreFeatures & both) == both;
   }
}

// Needs the device and its loaded functions. A failure returns at once and leaves the objects not
// yet made null; those already made stay in dev for VKRDeviceDestroy to release.
bool CreateSharedObjects(VKRDevice *dev)
{
   VK.GetDeviceQueue(dev->device, dev->queueFamily, 0, &dev->queue);
   VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   // Allows single command buffers to be reset; without this flag Vulkan only permits resetting
   // the pool as a whole.
   pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
   pool.queueFamilyIndex = dev->queueFamily;
   if (VK.CreateCommandPool(dev->device, &pool, VK.allocator, &dev->cmdPool) != VK_SUCCESS) {
      Log("Vulkan Renderer: Failed to create the command pool.\n");
      return false;
   }
   // Indexed by pool number, so the order has to match the VKR_QUERYPOOL constants tested in the
   // loop.
   const VkQueryType types[VKR_NUM_QUERY_POOLS] = {
      VK_QUERY_TYPE_OCCLUSION, VK_QUERY_TYPE_PIPELINE_STATISTICS, VK_QUERY_TYPE_TIMESTAMP,
      VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT};
   for (uint32_t i = 0; i < VKR_NUM_QUERY_POOLS; i++) {
      if (i == VKR_QUERYPOOL_TRANSFORM_FEEDBACK && !dev->ext.transformFeedback) {
         continue;
      }
      VkQueryPoolCreateInfo q{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      q.queryType = types[i];
      q.queryCount = VKR_QUERIES_PER_POOL;
      if (i == VKR_QUERYPOOL_PIPELINE_STATS) {
         // Sets the eleven lowest bits, one for each statistic of core Vulkan, so each query of
         // this pool yields eleven values.
         q.pipelineStatistics = 0x7FF;
      }
      if (VK.CreateQueryPool(dev->device, &q, VK.allocator, &dev->queryPools[i]) != VK_SUCCESS) {
         Log("Vulkan Renderer: Failed to create a query pool.\n");
         return false;
      }
   }
   dev->viewCache = VKR_ResourceView_CreateCache();
   // With the binding count left at 0, the layout describes a set without descriptors.
   VkDescriptorSetLayoutCreateInfo dsl{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
   if (VK.CreateDescriptorSetLayout(dev->device, &dsl, VK.allocator,
                                    &dev->emptyDescriptorSetLayout) != VK_SUCCESS) {
      Log("Vulkan Renderer: Failed to create the empty descriptor set layout.\n");
      return false;
   }
   return true;
}

// Gathers identity, limits and settings into one input struct, so VKRDevice_DeriveValues works
// from these values and not from the VKRDevice. It runs after CreateDevice, when the stored
// features have their final values.
void DeriveValues(VKRDevice *dev)
{
   VKRDerivedInput in{};
   in.vendor = dev->vendor;
   in.vendorId = dev->props.vendorID;
   in.deviceId = dev->props.deviceID;
   in.driverVersion = dev->props.driverVersion;
   in.driverInfo = dev->driverProps.driverInfo;
   in.miscInstructionWorkaround = QELConfig.qel_vk_miscInstructionWorkaround;
   in.minBufferMemoryAlignment = static_cast<uint32_t>(QELConfig.qel_vk_minBufferMemoryAlignment);
   in.maxPushConstantsSize = dev->props.limits.maxPushConstantsSize;
   // The extension is tested first, because without it lineFeatures was never queried.
   in.smoothLines = dev->ext.lineRasterization && dev->lineFeatures.smoothLines;
   in.lineRasterization = dev->ext.lineRasterization;
   in.lineFeatures = dev->lineFeatures;
   VKRDevice_DeriveValues(&in, &dev->derived);
}

// Fields not set here stay 0, so there is no comparison and no anisotropy, and maxAnisotropy has
// no effect. A range from -FLT_MAX to FLT_MAX leaves the mip level unclamped, and with clamp to
// edge the border colour is not sampled.
bool CreateDefaultSampler(VKRDevice *dev)
{
   VkSamplerCreateInfo s{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
   s.magFilter = VK_FILTER_LINEAR;
   s.minFilter = VK_FILTER_LINEAR;
   s.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
   s.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
   s.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
   s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
   s.maxAnisotropy = 1.0f;
   s.minLod = -FLT_MAX;
   s.maxLod = FLT_MAX;
   s.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
   return VK.CreateSampler(dev->device, &s, VK.allocator, &dev->defaultVkSampler) == VK_SUCCESS;
}

// Runs the start-up in an order on which the steps depend. It does not clean up on failure: what
// has been created so far stays in dev, and the caller has to pass it to VKRDeviceDestroy.
bool Init(VKRDevice *dev)
{
   CreateState cs;
   // Layers are a property of the instance, so they have to be collected before it is created.
   if (QELConfig.qel_vk_validate) {
      EnableLayer(&cs, "VK_LAYER_KHRONOS_validation");
   }
   if (QELConfig.qel_vk_certification) {
      // Set before the instance exists, so that a driver loaded along with it finds the variable.
      // The last argument makes it replace a value already present.
      setenv("LP_DEBUG", "accurate_a0", 1);
   }
   if (QELConfig.qel_vk_simulateVulkanDevice) {
      EnableLayer(&cs, "VK_LAYER_LUNARG_device_simulation");
   }
   dev->validationEnabled = cs.layers.count > 0 && QELConfig.qel_vk_validate;

   FetchExtensions(&cs, VK_NULL_HANDLE);
   dev->ext.surface = CheckExtension(&cs, &cs.instanceExts, "VK_KHR_surface",
                                     "optional for headless, required for presentation");
   // Required because the queries below use the KHR entry points that come with this extension.
   if (!CheckExtension(&cs, &cs.instanceExts, "VK_KHR_get_physical_device_properties2", "required")) {
      Log("Vulkan Renderer: Unable to start the Vulkan renderer.\n");
      return false;
   }
   if (VKR_DebugMessages_Wanted()) {
      // Searched directly and not through CheckExtension, so a missing debug extension causes no
      // warning.
      for (const VkExtensionProperties &p : cs.available) {
         if (strcmp(p.extensionName, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0) {
            cs.instanceExts.Add(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
            dev->ext.instanceDebugUtils = 1;
            break;
         }
      }
   }

   VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
   app.pApplicationName = "Vulkan Renderer";
   app.applicationVersion = 1;
   app.apiVersion = kApiVersion;
   VkInstanceCreateInfo ii{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
   ii.pApplicationInfo = &app;
   ii.enabledLayerCount = cs.layers.count;
   ii.ppEnabledLayerNames = cs.layers.names;
   ii.enabledExtensionCount = cs.instanceExts.count;
   ii.ppEnabledExtensionNames = cs.instanceExts.names;
   VkResult r = VK.CreateInstance(&ii, VK.allocator, &dev->instance);
   if (r != VK_SUCCESS) {
      Log("Vulkan Renderer: vkCreateInstance failed with %s\n", VKR_EnumName(r));
      // Keeps VKRDeviceDestroy from destroying an instance that was never created.
      dev->instance = VK_NULL_HANDLE;
      return false;
   }
   VKR_Vulkan_PinDrivers();
   // Vulkan looks up instance functions through the instance, so this has to follow its creation
   // and come before the devices are enumerated.
   if (!VKR_Vulkan_LoadInstanceProcs(dev->instance, &dev->ext)) {
      Log("Vulkan Renderer: Failed to load Vulkan instance procs.\n");
      return false;
   }
   VKR_DebugMessages_Register(dev);

   // The first call gets the count and the second the handles. Finding no device is treated as an
   // error, so the vector below has at least one element.
   uint32_t count = 0;
   r = VK.EnumeratePhysicalDevices(dev->instance, &count, nullptr);
   if (r != VK_SUCCESS || count == 0) {
      Log("Vulkan Renderer: Failed to enumerate physical devices (%s).\n", VKR_EnumName(r));
      return false;
   }
   std::vector<VkPhysicalDevice> phys(count);
   r = VK.EnumeratePhysicalDevices(dev->instance, &count, phys.data());
   // VK_INCOMPLETE means that more devices turned up between the two calls; the handles returned
   // are still good.
   if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
      Log("Vulkan Renderer: Failed to enumerate physical devices (%s).\n", VKR_EnumName(r));
      return false;
   }
   // The arrays below have a fixed size, so devices beyond it are ignored and cannot be chosen.
   if (count > VKR_MAX_PHYSICAL_DEVICES) {
      Log("Vulkan Renderer: Number of physical devices = %u, clamping to %u\n", count,
          VKR_MAX_PHYSICAL_DEVICES);
      count = VKR_MAX_PHYSICAL_DEVICES;
   }
   uint32_t present = PresentationMask(dev->instance, phys.data(), count);
   VKRDeviceCandidate cand[VKR_MAX_PHYSICAL_DEVICES]{};
   VkPhysicalDeviceProperties props[VKR_MAX_PHYSICAL_DEVICES];
   VkPhysicalDeviceDriverProperties driver[VKR_MAX_PHYSICAL_DEVICES];
   for (uint32_t i = 0; i < count; i++) {
      // The remaining members are zeroed, so a driver that does not know this struct leaves empty
      // names behind and not random bytes.
      driver[i] = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
      VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &driver[i]};
      VK.GetPhysicalDeviceProperties2KHR(phys[i], &p2);
      driver[i].pNext = nullptr;
      props[i] = p2.properties;
      VKRDeviceCandidate &c = cand[i];
      c.vendorId = props[i].vendorID;
      c.deviceId = props[i].deviceID;
      c.type = props[i].deviceType;
      c.driverVersion = props[i].driverVersion;
      c.driverId = driver[i].driverID;
      // snprintf shortens a name that does not fit and still terminates it.
      snprintf(c.deviceName, sizeof c.deviceName, "%s", props[i].deviceName);
      snprintf(c.driverName, sizeof c.driverName, "%s", driver[i].driverName);
      snprintf(c.driverInfo, sizeof c.driverInfo, "%s", driver[i].driverInfo);
      c.apiVersion = props[i].apiVersion;
      c.canPresent = (present >> i) & 1;
   }
   VKRChoiceSettings choice{QELConfig.qel_vk_forceDevice, QELConfig.qel_vk_allowUnsupportedDevices != 0,
                            QELConfig.qel_forceDiscreteGPU != 0};
   bool supported[VKR_MAX_PHYSICAL_DEVICES]{};
   bool forced = false;
   int32_t chosen = VKRDevice_Choose(cand, count, &choice, supported, &forced);
   // Logged before the result is tested, so the list can also be read when no device qualifies.
   LogDevices(cand, supported, count, chosen);
   if (chosen < 0) {
      Log("Vulkan Renderer: No supported Vulkan device/driver found (See "
          "qel.vk.allowUnsupportedDevices or qel.vk.forceDevice configuration options).\n");
      return false;
   }
   Log("Vulkan Renderer: Using device %u of %u\n", static_cast<uint32_t>(chosen), count);

   // The handle, properties and driver arrays were filled in step, so one index selects matching
   // entries from the three.
   dev->physDevice = phys[chosen];
   dev->props = props[chosen];
   dev->driverProps = driver[chosen];
   if (dev->validationEnabled) {
      Log("Vulkan Renderer: Validation Layer is enabled.\n");
   }
   // Must be known before CheckDeviceExtensions, which picks the mixed samples extension by
   // vendor, and before CreateDevice, which treats llvmpipe differently.
   dev->vendor = VKRDevice_VendorFlags(dev->props.vendorID, dev->driverProps.driverID,
                                       dev->driverProps.driverName);

   // Replaces the instance's list with that of the chosen device. Lookups of instance extensions
   // have to be finished by now.
   FetchExtensions(&cs, dev->physDevice);
   bool haveXfb = CheckExtension(&cs, &cs.deviceExts, "VK_EXT_transform_feedback",
                                 "Cannot run without it.");
   bool haveMirror = CheckExtension(&cs, &cs.deviceExts, "VK_KHR_sampler_mirror_clamp_to_edge",
                                    "Cannot run without it.");
   // Both lookups are made before this test, so the log names each missing extension and not just
   // the first.
   if (!haveXfb || !haveMirror) {
      Log("Vulkan Renderer: Unable to start the Vulkan renderer.\n");
      return false;
   }
   CheckDeviceExtensions(dev, &cs);

   VkPhysicalDeviceProperties2 props2;
   // The flags set by CheckDeviceExtensions decide which structs are chained, so the chain can
   // only be built now. The fields read below are meaningful once both queries have run.
   BuildQueryChain(dev, &props2);
   VK.GetPhysicalDeviceFeatures2KHR(dev->physDevice, &dev->features);
   VK.GetPhysicalDeviceProperties2KHR(dev->physDevice, &props2);
   const VkPhysicalDeviceFeatures &feat = dev->features.features;
   dev->shaderFloat64 = feat.shaderFloat64;
   dev->shaderInt64 = feat.shaderInt64;
   dev->shaderResourceMinLod = feat.shaderResourceMinLod;
   // A driver can offer the extension with its feature off, so both are tested; the same goes for
   // the atomics below.
   dev->depthClipEnable = dev->ext.depthClipEnable && dev->depthClipFeatures.depthClipEnable;
   dev->shaderImageFloat32Atomics =
      dev->ext.shaderAtomicFloat && dev->atomicFloatFeatures.shaderImageFloat32Atomics;
   const VkPhysicalDeviceLimits &lim = dev->props.limits;
   if (dev->ext.texelBufferAlignment) {
      const VkPhysicalDeviceTexelBufferAlignmentPropertiesEXT &t = dev->texelAlignProps;
      // Stores 1 if the driver accepts alignment to a single texel and the byte count otherwise,
      // so false with 16 bytes gives 16. Without the extension one general limit serves both kinds
      // of texel buffer.
      dev->uniformTexelAlignment = static_cast<uint16_t>(
         t.uniformTexelBufferOffsetSingleTexelAlignment ? 1 : t.uniformTexelBufferOffsetAlignmentBytes);
      dev->storageTexelAlignment = static_cast<uint16_t>(
         t.storageTexelBufferOffsetSingleTexelAlignment ? 1 : t.storageTexelBufferOffsetAlignmentBytes);
   } else {
      dev->uniformTexelAlignment = static_cast<uint16_t>(lim.minTexelBufferOffsetAlignment);
      dev->storageTexelAlignment = static_cast<uint16_t>(lim.minTexelBufferOffsetAlignment);
   }
   // CreateDevice builds a different chain from the same structs, so the links made for the
   // queries end here.
   UnlinkAll(dev);

   // Compares packed versions. This is the device's own version, which can be lower than what the
   // instance accepted.
   if (dev->props.apiVersion < kApiVersion) {
      Log("Vulkan Renderer: Vulkan version 0x%X is required, but only 0x%X is available.\n",
          kApiVersion, dev->props.apiVersion);
      return false;
   }
   // Collected in a flag, so both features are reported before giving up.
   bool missing = false;
   if (!feat.geometryShader) {
      Log("Vulkan Renderer: Required Vulkan feature geometryShader not supported\n");
      missing = true;
   }
   if (!feat.independentBlend) {
      Log("Vulkan Renderer: Required Vulkan feature independentBlend not supported\n");
      missing = true;
   }
   if (missing) {
      Log("Vulkan Renderer: Cannot start Vulkan renderer because of missing driver feature.\n");
      return false;
   }
   if (!feat.drawIndirectFirstInstance) {
      Warning("Vulkan Renderer: Instanced indirect drawing doesn't support non-zero firstInstance.\n");
   }
   WarnLimits(lim);
   if (!lim.timestampComputeAndGraphics) {
      Log("Vulkan Renderer: Warning: device does not support timestamps.\n");
   }
   // Having the extension is not enough: at least four buffers, the queries and draws from a
   // captured byte count are required too.
   if (!dev->xfbFeatures.transformFeedback || dev->xfbProps.maxTransformFeedbackBuffers < 4 ||
       !dev->xfbProps.transformFeedbackQueries || !dev->xfbProps.transformFeedbackDraw) {
      Log("Vulkan Renderer: Cannot start Vulkan renderer because of missing driver feature.\n");
      return false;
   }
   if (dev->ext.vertexAttributeDivisor && !dev->divisorFeatures.vertexAttributeInstanceRateZeroDivisor) {
      Log("Vulkan Renderer: Instance rate zero not supported.\n");
   }

   // Takes the first family that offers graphics and compute together, since the device gets one
   // queue for both kinds of work.
   uint32_t families = 0;
   VK.GetPhysicalDeviceQueueFamilyProperties(dev->physDevice, &families, nullptr);
   std::vector<VkQueueFamilyProperties> fam(families);
   VK.GetPhysicalDeviceQueueFamilyProperties(dev->physDevice, &families, fam.data());
   bool foundFamily = false;
   for (uint32_t i = 0; i < families; i++) {
      const VkQueueFlags want = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
      // Comparing with want demands both bits; testing for a non-zero result would accept a family
      // with compute alone.
      if ((fam[i].queueFlags & want) == want) {
         dev->queueFamily = i;
         foundFamily = true;
         break;
      }
   }
   if (!foundFamily) {
      Log("Failed to get Vulkan graphics+compute queue family index.\n");
      return false;
   }

   if (!CreateDevice(dev, &cs)) {
      return false;
   }
   VK.GetPhysicalDeviceMemoryProperties(dev->physDevice, &dev->memProps);
   QueryExternal(dev);
   if (!CreateSharedObjects(dev)) {
      return false;
   }
   DeriveValues(dev);
   dev->viewportCount = 1;
   dev->spirvOptions = VKR_CreateTranslateOptions(dev);
   dev->encoder = VKR_CommandEncoder_Create(dev);
   VERIFY(dev->encoder != nullptr);
   VkCommandBuffer cmd = VKR_CommandEncoder_GetCommandBuffer(dev->encoder);
   // Vulkan requires queries to be reset before their first use. The resets go into the command
   // buffer supplied by the new encoder, ahead of queries recorded after Init. Pools that were not
   // created are skipped.
   for (uint32_t i = 0; i < VKR_NUM_QUERY_POOLS; i++) {
      if (dev->queryPools[i] != VK_NULL_HANDLE) {
         VK.CmdResetQueryPool(cmd, dev->queryPools[i], 0, VKR_QUERIES_PER_POOL);
      }
   }
   if (!CreateDefaultSampler(dev)) {
      Log("Vulkan Renderer: Failed to create the default sampler.\n");
      return false;
   }

   if (QELConfig.qel_vk_fenceNotify) {
      // The setting takes effect only with usable sync file semaphores. Otherwise the flag stays
      // off and the start-up goes on with a message.
      dev->fenceNotify = dev->syncFdSemaphoresUsable;
      if (!dev->fenceNotify) {
         Log("Vulkan Renderer: qel.vk.fenceNotify is set but not enough features tosupport it\n");
      }
   }
   dev->flushFreeMask.store(0xFFFFFFFFu);
   for (auto &fd : dev->flushFds) {
      fd.store(-1);
   }
   // The LUID bytes have a meaning only when the driver sets the valid flag. memcpy turns the
   // eight bytes into one number without alignment or aliasing trouble.
   if (dev->ext.externalMemoryCapabilities && dev->idProps.deviceLUIDValid) {
      uint64_t luid;
      memcpy(&luid, dev->idProps.deviceLUID, sizeof luid);
      Log("Vulkan Renderer: Created with LUID: 0x%016lx\n", static_cast<unsigned long>(luid));
      QELSandbox_SetRendererLUID(luid);
   }
   return true;
}

}  // namespace

// Placement new starts the lifetime of the object in the zeroed block, and VKRDeviceDestroy
// matches it with an explicit destructor call and QELMM_Free. On failure the device is already
// released when null is returned, so the caller has nothing to clean up.
VKRDevice *VKRDeviceInit(void)
{
   auto *dev = static_cast<VKRDevice *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRDevice)));
   new (dev) VKRDevice{};
   // Done before Init, which may fail early and lead to VKR_FlushSemaphores_CloseAll. A field left
   // at 0 would name a real file descriptor, while -1 names none.
   for (auto &fd : dev->flushFds) {
      fd.store(-1);
   }
   // Recorded before Init, because VKRDeviceDestroy compares it before it destroys the instance,
   // also after a failed start.
   dev->creatorThread = VThreadBase_CurID();
   if (!Init(dev)) {
      VKRDeviceDestroy(dev);
      return nullptr;
   }
   return dev;
}

// Holds the lock for the whole start-up. If that fails, VKRDeviceDestroy takes it again on the
// same thread, so the lock has to allow nesting.
VKRDevice *VKRDeviceCreate(void)
{
   QEL_Lock();
   VKRDevice *dev = VKRDeviceInit();
   QEL_Unlock();
   return dev;
}

// Accepts null as well as a device that Init left half built. Objects made from the device go
// first, then the device, the instance and finally the memory, since Vulkan requires children to
// be destroyed before their parent.
void VKRDeviceDestroy(VKRDevice *dev)
{
   if (dev == nullptr) {
      return;
   }
   QEL_Lock();
   // A copy, so that the tests further down can still tell whether there was a device once it has
   // been destroyed.
   VkDevice d = dev->device;
   if (dev->spirvOptions != nullptr) {
      VKR_FreeTranslateOptions(dev->spirvOptions);
      dev->spirvOptions = nullptr;
   }
   if (d != VK_NULL_HANDLE) {
      for (uint32_t i = 0; i < VKR_NUM_YCBCR_SLOTS; i++) {
         // The sampler is released before the conversion of the same slot is destroyed, and both
         // fields are cleared so that neither can be released twice.
         if (dev->ycbcrSamplers[i] != nullptr) {
            VKR_Sampler_Release(dev, dev->ycbcrSamplers[i]);
            dev->ycbcrSamplers[i] = nullptr;
         }
         if (dev->ycbcrConversions[i].conversion != VK_NULL_HANDLE) {
            VK.DestroySamplerYcbcrConversionKHR(d, dev->ycbcrConversions[i].conversion, VK.allocator);
            dev->ycbcrConversions[i].conversion = VK_NULL_HANDLE;
         }
      }
      VKR_DestroyNullResources(dev);
      if (dev->defaultVkSampler != VK_NULL_HANDLE) {
         VK.DestroySampler(d, dev->defaultVkSampler, VK.allocator);
      }
      if (dev->emptyDescriptorSetLayout != VK_NULL_HANDLE) {
         VK.DestroyDescriptorSetLayout(d, dev->emptyDescriptorSetLayout, VK.allocator);
      }
   }
   if (dev->blitter != nullptr) {
      VKR_Blit_DestroyBlitter(dev->blitter);
   }
   if (dev->changeMap != nullptr) {
      VKR_ChangeMap_Destroy(dev->changeMap);
   }
   if (dev->viewCache != nullptr) {
      VKR_ResourceView_DestroyCache(dev->viewCache);
   }
   // Goes before the command and query pools, since Init recorded resets of those query pools into
   // the encoder's command buffer.
   if (dev->encoder != nullptr) {
      VKR_CommandEncoder_Destroy(dev->encoder);
      dev->encoder = nullptr;
   }
   if (d != VK_NULL_HANDLE) {
      if (dev->cmdPool != VK_NULL_HANDLE) {
         VK.DestroyCommandPool(d, dev->cmdPool, VK.allocator);
      }
      for (VkQueryPool q : dev->queryPools) {
         // An entry is null if CreateSharedObjects stopped before reaching it.
         if (q != VK_NULL_HANDLE) {
            VK.DestroyQueryPool(d, q, VK.allocator);
         }
      }
      for (VkSemaphore s : dev->flushSemaphores) {
         if (s != VK_NULL_HANDLE) {
            VK.DestroySemaphore(d, s, VK.allocator);
         }
      }
   }
   // Placed outside the device test, so it also runs when Init failed before creating a device. It
   // relies on the -1 values stored by VKRDeviceInit.
   VKR_FlushSemaphores_CloseAll(dev);
   if (d != VK_NULL_HANDLE) {
      // The heaps follow the objects released above and come before the device, because memory has
      // to be returned while its device still exists.
      VKR_Memory_DestroyHeaps(dev);
      VK.DestroyDevice(d, VK.allocator);
   }
   if (dev->instance != VK_NULL_HANDLE) {
      // On a thread other than the creator's, the instance is left alive and a message is logged.
      // The debug messages are unregistered first, because they depend on the instance.
      if (dev->creatorThread == VThreadBase_CurID()) {
         VKR_DebugMessages_Unregister(dev);
         VK.DestroyInstance(dev->instance, VK.allocator);
      } else {
         Log("Vulkan Renderer: VKRDevice create/destroy thread mismatch\n");
      }
   }
   if (d != VK_NULL_HANDLE) {
      // Takes dev, so it has to come before the destructor, though the Vulkan device is already
      // gone. It is skipped when no device was ever created.
      VKR_Memory_LogStatistics(dev);
   }
   // Ends the lifetime begun by placement new in VKRDeviceInit. The block then returns to the same
   // memory pool it was taken from.
   dev->~VKRDevice();
   QELMM_Free(QELMM_POOL_VULKANRENDERER, dev);
   QEL_Unlock();
}
