// The Vulkan dispatch page `VK`: every Vulkan entry point the renderer calls,
// in one write-protected page of its own, filled in three stages (global
// entry points from the loader, instance and device entry points while the
// device is created). The renderer never links against Vulkan.
#pragma once

#include <cstddef>
#include <cstdint>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

// Vulkan structures are written {VK_STRUCTURE_TYPE_...} with the remaining
// members zero, in every file of the renderer.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct VKRDeviceExtFlags;

#ifndef VK_USE_PLATFORM_WIN32_KHR
// Win32 external memory is never enabled on this platform; its two fields
// keep their places in the page.
using PFN_vkGetMemoryWin32HandleKHR = PFN_vkVoidFunction;
using PFN_vkGetMemoryWin32HandlePropertiesKHR = PFN_vkVoidFunction;
#endif

// Fetch group of an entry point: which stage fetches it and, for the
// extension groups, which extension-enabled flag gates it.
enum VKRProcGroup : uint8_t {
   // Four entry points that work before any instance exists. VKR_Vulkan_Load stores them by hand
   // instead of walking the table, so a new row in this group also needs a line there; neither
   // later stage lists the group.
   VKR_PG_GLOBAL,    // vkGetInstanceProcAddr with no instance
   // Fetched first in the instance stage. GetDeviceProcAddr is among them, and the whole device
   // stage runs through it; so is DestroyInstance, which cannot be called through the page before
   // this group is in.
   VKR_PG_INSTANCE,  // the 12 core instance entry points
   // The messenger's create and destroy calls, gated by instanceDebugUtils. They act on an
   // instance and come from GetInstanceProcAddr, which is why they are kept apart from the labels
   // and names in VKR_PG_DEV_DEBUG.
   VKR_PG_INST_DEBUG,
   // Six physical-device queries with extensible structures. No flag gates them:
   // VKR_Vulkan_GroupEnabled answers true, so a single missing name fails the instance stage. The
   // rows mix KHR names with Vulkan 1.1 core names, and both spellings have to resolve.
   VKR_PG_INST_PROPS2,
   // Gated by the surface flag. The group holds the surface queries and DestroySurfaceKHR, but the
   // table has no call that creates a surface, so one has to come from an entry point outside the
   // page.
   VKR_PG_INST_SURFACE,
   // Fetched through GetDeviceProcAddr, so the pointers belong to the one device given to the
   // stage and must not be used with another device's objects. No flag can switch the group off,
   // and one missing name fails the stage.
   VKR_PG_DEVICE,    // the 100 core device entry points
   // Command buffer labels and object names, gated by deviceDebugUtils. While that flag is 0 the
   // stage skips the four fields and they stay null, so callers have to check before they label
   // anything.
   VKR_PG_DEV_DEBUG,
   // CmdSetCullModeEXT and CmdSetFrontFaceEXT. Their fields sit among the core commands, right
   // after CmdSetViewport, since a row's place in the page does not depend on its group.
   VKR_PG_EXT_DYNAMIC_STATE,
   // Holds CmdSetLineStippleEXT alone, gated by lineRasterization. CmdSetLineWidth is a core
   // command and remains available when this group is off.
   VKR_PG_LINE_RASTER,
   // Besides the begin, end and bind calls, this covers the indexed queries and
   // CmdDrawIndirectByteCountEXT, which come with the same extension. The six are fetched
   // together, so either all are usable or the stage fails.
   VKR_PG_TRANSFORM_FEEDBACK,
   // Fetched under the KHR names, so dynamicRendering has to mean that the extension is enabled; a
   // device that offers the feature only as part of core Vulkan need not answer to these names.
   VKR_PG_DYNAMIC_RENDERING,
   // Passes fences in and out as file descriptors. Ownership follows the Vulkan rules: a
   // successful import takes the descriptor over, so the caller must not close it afterwards,
   // while an exported descriptor belongs to the caller.
   VKR_PG_FENCE_FD,
   // Export of memory as a descriptor and the property query for a descriptor from elsewhere.
   // Import has no row of its own, because Vulkan does it through AllocateMemory with an import
   // structure in the pNext chain.
   VKR_PG_MEMORY_FD,
   // With externalMemoryWin32 at 0 the device stage skips both rows, and their fields keep the
   // null written by VKR_Vulkan_Load.
   VKR_PG_MEMORY_WIN32,
   // Import and export only. The matching capability query,
   // GetPhysicalDeviceExternalSemaphoreProperties, is in VKR_PG_INSTANCE: it takes a physical
   // device and can be called before a device exists, while the choice of extensions is still
   // open.
   VKR_PG_SEMAPHORE_FD,
   // Asks for KHR names, as VKR_PG_DYNAMIC_RENDERING does, so samplerYcbcrConversion has to stand
   // for the enabled extension and not just for a Vulkan version that includes the feature.
   VKR_PG_YCBCR,
   // Gated apart from VKR_PG_INST_SURFACE, because surfaces belong to an instance extension and
   // swapchains to a device extension; presenting to a surface needs both flags set.
   VKR_PG_SWAPCHAIN,
   // The number of groups and not a group itself: VKR_Vulkan_GroupEnabled ends in NOT_REACHED for
   // it. A new group goes above this line and needs a case in that switch and a place in the order
   // list of its stage, or its fields stay null.
   VKR_PG_COUNT,
};

// X(Name, group, wrapped): field `Name` of type PFN_vkName, in page order.
// `wrapped` is 0 only for the one entry point that the statistics build does
// not time (it is used during device creation only).
#define VKR_VULKAN_PROCS(X)                                                                        \
   X(AllocateCommandBuffers, VKR_PG_DEVICE, 1)                                                     \
   X(AllocateDescriptorSets, VKR_PG_DEVICE, 1)                                                     \
   X(AllocateMemory, VKR_PG_DEVICE, 1)                                                             \
   X(BeginCommandBuffer, VKR_PG_DEVICE, 1)                                                         \
   X(BindBufferMemory, VKR_PG_DEVICE, 1)                                                           \
   X(BindImageMemory, VKR_PG_DEVICE, 1)                                                            \
   X(CmdBeginQuery, VKR_PG_DEVICE, 1)                                                              \
   X(CmdBeginRenderPass, VKR_PG_DEVICE, 1)                                                         \
   X(CmdBindDescriptorSets, VKR_PG_DEVICE, 1)                                                      \
   X(CmdBindIndexBuffer, VKR_PG_DEVICE, 1)                                                         \
   X(CmdBindPipeline, VKR_PG_DEVICE, 1)                                                            \
   X(CmdBindVertexBuffers, VKR_PG_DEVICE, 1)                                                       \
   X(CmdBlitImage, VKR_PG_DEVICE, 1)                                                               \
   X(CmdClearAttachments, VKR_PG_DEVICE, 1)                                                        \
   X(CmdClearColorImage, VKR_PG_DEVICE, 1)                                                         \
   X(CmdClearDepthStencilImage, VKR_PG_DEVICE, 1)                                                  \
   X(CmdCopyBuffer, VKR_PG_DEVICE, 1)                                                              \
   X(CmdCopyBufferToImage, VKR_PG_DEVICE, 1)                                                       \
   X(CmdCopyImageToBuffer, VKR_PG_DEVICE, 1)                                                       \
   X(CmdCopyImage, VKR_PG_DEVICE, 1)                                                               \
   X(CmdCopyQueryPoolResults, VKR_PG_DEVICE, 1)                                                    \
   X(CmdDispatch, VKR_PG_DEVICE, 1)                                                                \
   X(CmdDispatchIndirect, VKR_PG_DEVICE, 1)                                                        \
   X(CmdDraw, VKR_PG_DEVICE, 1)                                                                    \
   X(CmdDrawIndexed, VKR_PG_DEVICE, 1)                                                             \
   X(CmdDrawIndirect, VKR_PG_DEVICE, 1)                                                            \
   X(CmdDrawIndexedIndirect, VKR_PG_DEVICE, 1)                                                     \
   X(CmdEndQuery, VKR_PG_DEVICE, 1)                                                                \
   X(CmdEndRenderPass, VKR_PG_DEVICE, 1)                                                           \
   X(CmdFillBuffer, VKR_PG_DEVICE, 1)                                                              \
   X(CmdPipelineBarrier, VKR_PG_DEVICE, 1)                                                         \
   X(CmdPushConstants, VKR_PG_DEVICE, 1)                                                           \
   X(CmdResetQueryPool, VKR_PG_DEVICE, 1)                                                          \
   X(CmdResolveImage, VKR_PG_DEVICE, 1)                                                            \
   X(CmdSetBlendConstants, VKR_PG_DEVICE, 1)                                                       \
   X(CmdSetDepthBias, VKR_PG_DEVICE, 1)                                                            \
   X(CmdSetLineWidth, VKR_PG_DEVICE, 1)                                                            \
   X(CmdSetScissor, VKR_PG_DEVICE, 1)                                                              \
   X(CmdSetStencilCompareMask, VKR_PG_DEVICE, 1)                                                   \
   X(CmdSetStencilReference, VKR_PG_DEVICE, 1)                                                     \
   X(CmdSetStencilWriteMask, VKR_PG_DEVICE, 1)                                                     \
   X(CmdSetViewport, VKR_PG_DEVICE, 1)                                                             \
   X(CmdSetCullModeEXT, VKR_PG_EXT_DYNAMIC_STATE, 1)                                               \
   X(CmdSetFrontFaceEXT, VKR_PG_EXT_DYNAMIC_STATE, 1)                                              \
   X(CmdUpdateBuffer, VKR_PG_DEVICE, 1)                                                            \
   X(CmdWriteTimestamp, VKR_PG_DEVICE, 1)                                                          \
   X(CreateBuffer, VKR_PG_DEVICE, 1)                                                               \
   X(CreateBufferView, VKR_PG_DEVICE, 1)                                                           \
   X(CreateCommandPool, VKR_PG_DEVICE, 1)                                                          \
   X(CreateComputePipelines, VKR_PG_DEVICE, 1)                                                     \
   X(CreateDescriptorPool, VKR_PG_DEVICE, 1)                                                       \
   X(CreateDescriptorSetLayout, VKR_PG_DEVICE, 1)                                                  \
   X(CreateDevice, VKR_PG_INSTANCE, 1)                                                             \
   X(CreateFence, VKR_PG_DEVICE, 1)                                                                \
   X(CreateFramebuffer, VKR_PG_DEVICE, 1)                                                          \
   X(CreateGraphicsPipelines, VKR_PG_DEVICE, 1)                                                    \
   X(CreateImage, VKR_PG_DEVICE, 1)                                                                \
   X(CreateImageView, VKR_PG_DEVICE, 1)                                                            \
   X(CreateInstance, VKR_PG_GLOBAL, 1)                                                             \
   X(CreatePipelineLayout, VKR_PG_DEVICE, 1)                                                       \
   X(CreateQueryPool, VKR_PG_DEVICE, 1)                                                            \
   X(CreateRenderPass, VKR_PG_DEVICE, 1)                                                           \
   X(CreateSampler, VKR_PG_DEVICE, 1)                                                              \
   X(CreateSemaphore, VKR_PG_DEVICE, 1)                                                            \
   X(CreateShaderModule, VKR_PG_DEVICE, 1)                                                         \
   X(DestroyBuffer, VKR_PG_DEVICE, 1)                                                              \
   X(DestroyBufferView, VKR_PG_DEVICE, 1)                                                          \
   X(DestroyCommandPool, VKR_PG_DEVICE, 1)                                                         \
   X(DestroyDescriptorPool, VKR_PG_DEVICE, 1)                                                      \
   X(DestroyDescriptorSetLayout, VKR_PG_DEVICE, 1)                                                 \
   X(DestroyDevice, VKR_PG_DEVICE, 1)                                                              \
   X(DestroyFence, VKR_PG_DEVICE, 1)                                                               \
   X(DestroyFramebuffer, VKR_PG_DEVICE, 1)                                                         \
   X(DestroyImage, VKR_PG_DEVICE, 1)                                                               \
   X(DestroyImageView, VKR_PG_DEVICE, 1)                                                           \
   X(DestroyInstance, VKR_PG_INSTANCE, 1)                                                          \
   X(DestroyPipeline, VKR_PG_DEVICE, 1)                                                            \
   X(DestroyPipelineLayout, VKR_PG_DEVICE, 1)                                                      \
   X(DestroyQueryPool, VKR_PG_DEVICE, 1)                                                           \
   X(DestroyRenderPass, VKR_PG_DEVICE, 1)                                                          \
   X(DestroySampler, VKR_PG_DEVICE, 1)                                                             \
   X(DestroySemaphore, VKR_PG_DEVICE, 1)                                                           \
   X(DestroyShaderModule, VKR_PG_DEVICE, 1)                                                        \
   X(DeviceWaitIdle, VKR_PG_DEVICE, 1)                                                             \
   X(EndCommandBuffer, VKR_PG_DEVICE, 1)                                                           \
   X(EnumerateDeviceExtensionProperties, VKR_PG_INSTANCE, 1)                                       \
   X(EnumerateInstanceExtensionProperties, VKR_PG_GLOBAL, 1)                                       \
   X(EnumerateInstanceLayerProperties, VKR_PG_GLOBAL, 1)                                           \
   X(EnumeratePhysicalDevices, VKR_PG_INSTANCE, 1)                                                 \
   X(FlushMappedMemoryRanges, VKR_PG_DEVICE, 1)                                                    \
   X(FreeCommandBuffers, VKR_PG_DEVICE, 1)                                                         \
   X(FreeDescriptorSets, VKR_PG_DEVICE, 1)                                                         \
   X(FreeMemory, VKR_PG_DEVICE, 1)                                                                 \
   X(GetBufferMemoryRequirements2, VKR_PG_DEVICE, 1)                                               \
   X(GetDeviceProcAddr, VKR_PG_INSTANCE, 1)                                                        \
   X(GetDeviceQueue, VKR_PG_DEVICE, 1)                                                             \
   X(GetFenceStatus, VKR_PG_DEVICE, 1)                                                             \
   X(GetImageMemoryRequirements2, VKR_PG_DEVICE, 1)                                                \
   X(GetImageSubresourceLayout, VKR_PG_DEVICE, 1)                                                  \
   X(GetInstanceProcAddr, VKR_PG_GLOBAL, 1)                                                        \
   X(GetPhysicalDeviceExternalSemaphoreProperties, VKR_PG_INSTANCE, 0)                             \
   X(GetPhysicalDeviceFeatures, VKR_PG_INSTANCE, 1)                                                \
   X(GetPhysicalDeviceFormatProperties, VKR_PG_INSTANCE, 1)                                        \
   X(GetPhysicalDeviceImageFormatProperties, VKR_PG_INSTANCE, 1)                                   \
   X(GetPhysicalDeviceMemoryProperties, VKR_PG_INSTANCE, 1)                                        \
   X(GetPhysicalDeviceProperties, VKR_PG_INSTANCE, 1)                                              \
   X(GetPhysicalDeviceQueueFamilyProperties, VKR_PG_INSTANCE, 1)                                   \
   X(GetQueryPoolResults, VKR_PG_DEVICE, 1)                                                        \
   X(InvalidateMappedMemoryRanges, VKR_PG_DEVICE, 1)                                               \
   X(MapMemory, VKR_PG_DEVICE, 1)                                                                  \
   X(QueueSubmit, VKR_PG_DEVICE, 1)                                                                \
   X(QueueWaitIdle, VKR_PG_DEVICE, 1)                                                              \
   X(ResetCommandBuffer, VKR_PG_DEVICE, 1)                                                         \
   X(ResetDescriptorPool, VKR_PG_DEVICE, 1)                                                        \
   X(ResetFences, VKR_PG_DEVICE, 1)                                                                \
   X(UnmapMemory, VKR_PG_DEVICE, 1)                                                                \
   X(UpdateDescriptorSets, VKR_PG_DEVICE, 1)                                                       \
   X(WaitForFences, VKR_PG_DEVICE, 1)                                                              \
   X(CmdBeginRenderingKHR, VKR_PG_DYNAMIC_RENDERING, 1)                                            \
   X(CmdEndRenderingKHR, VKR_PG_DYNAMIC_RENDERING, 1)                                              \
   X(ImportFenceFdKHR, VKR_PG_FENCE_FD, 1)                                                         \
   X(GetFenceFdKHR, VKR_PG_FENCE_FD, 1)                                                            \
   X(GetMemoryFdKHR, VKR_PG_MEMORY_FD, 1)                                                          \
   X(GetMemoryFdPropertiesKHR, VKR_PG_MEMORY_FD, 1)                                                \
   X(ImportSemaphoreFdKHR, VKR_PG_SEMAPHORE_FD, 1)                                                 \
   X(GetSemaphoreFdKHR, VKR_PG_SEMAPHORE_FD, 1)                                                    \
   X(GetMemoryWin32HandleKHR, VKR_PG_MEMORY_WIN32, 1)                                              \
   X(GetMemoryWin32HandlePropertiesKHR, VKR_PG_MEMORY_WIN32, 1)                                    \
   X(DestroySurfaceKHR, VKR_PG_INST_SURFACE, 1)                                                    \
   X(GetPhysicalDeviceSurfaceCapabilitiesKHR, VKR_PG_INST_SURFACE, 1)                              \
   X(GetPhysicalDeviceSurfaceFormatsKHR, VKR_PG_INST_SURFACE, 1)                                   \
   X(GetPhysicalDeviceSurfacePresentModesKHR, VKR_PG_INST_SURFACE, 1)                              \
   X(GetPhysicalDeviceSurfaceSupportKHR, VKR_PG_INST_SURFACE, 1)                                   \
   X(CreateSamplerYcbcrConversionKHR, VKR_PG_YCBCR, 1)                                             \
   X(DestroySamplerYcbcrConversionKHR, VKR_PG_YCBCR, 1)                                            \
   X(GetPhysicalDeviceFeatures2KHR, VKR_PG_INST_PROPS2, 1)                                         \
   X(GetPhysicalDeviceProperties2KHR, VKR_PG_INST_PROPS2, 1)                                       \
   X(GetPhysicalDeviceFormatProperties2, VKR_PG_INST_PROPS2, 1)                                    \
   X(GetPhysicalDeviceImageFormatProperties2, VKR_PG_INST_PROPS2, 1)                               \
   X(GetPhysicalDeviceQueueFamilyProperties2, VKR_PG_INST_PROPS2, 1)                               \
   X(GetPhysicalDeviceMemoryProperties2, VKR_PG_INST_PROPS2, 1)                                    \
   X(CreateSwapchainKHR, VKR_PG_SWAPCHAIN, 1)                                                      \
   X(DestroySwapchainKHR, VKR_PG_SWAPCHAIN, 1)                                                     \
   X(GetSwapchainImagesKHR, VKR_PG_SWAPCHAIN, 1)                                                   \
   X(AcquireNextImageKHR, VKR_PG_SWAPCHAIN, 1)                                                     \
   X(QueuePresentKHR, VKR_PG_SWAPCHAIN, 1)                                                         \
   X(CmdSetLineStippleEXT, VKR_PG_LINE_RASTER, 1)                                                  \
   X(CmdBindTransformFeedbackBuffersEXT, VKR_PG_TRANSFORM_FEEDBACK, 1)                             \
   X(CmdBeginTransformFeedbackEXT, VKR_PG_TRANSFORM_FEEDBACK, 1)                                   \
   X(CmdEndTransformFeedbackEXT, VKR_PG_TRANSFORM_FEEDBACK, 1)                                     \
   X(CmdBeginQueryIndexedEXT, VKR_PG_TRANSFORM_FEEDBACK, 1)                                        \
   X(CmdEndQueryIndexedEXT, VKR_PG_TRANSFORM_FEEDBACK, 1)                                          \
   X(CmdDrawIndirectByteCountEXT, VKR_PG_TRANSFORM_FEEDBACK, 1)                                    \
   X(CreateDebugUtilsMessengerEXT, VKR_PG_INST_DEBUG, 1)                                           \
   X(DestroyDebugUtilsMessengerEXT, VKR_PG_INST_DEBUG, 1)                                          \
   X(CmdBeginDebugUtilsLabelEXT, VKR_PG_DEV_DEBUG, 1)                                              \
   X(CmdEndDebugUtilsLabelEXT, VKR_PG_DEV_DEBUG, 1)                                                \
   X(CmdInsertDebugUtilsLabelEXT, VKR_PG_DEV_DEBUG, 1)                                             \
   X(SetDebugUtilsObjectNameEXT, VKR_PG_DEV_DEBUG, 1)

// Has to equal the number of rows in VKR_VULKAN_PROCS and is raised by hand with each new row.
// Going from 159 to 160 would move the tail of the page from byte 1280 to 1288 and shrink it from
// 2816 to 2808 bytes.
inline constexpr uint32_t VKR_NUM_PROCS = 159;
// Both the size and the alignment of the dispatch page. Memory protection works on whole system
// pages, so VK has its pages to itself only where the system's page size is no larger than this.
inline constexpr size_t VKR_PAGE_SIZE = 4096;

// The alignment starts VK on a page boundary and the tail fills the rest of that page, so making
// it read-only stops stray writes to the pointers without freezing a neighbouring variable. With
// 8-byte pointers the layout is 8 bytes of allocator, 159 * 8 = 1272 bytes of entry points and
// 2816 unused bytes, together 4096.
struct alignas(VKR_PAGE_SIZE) VKRDispatch {
   // Set by VKR_Vulkan_Load and protected along with the pointers. Only the address is kept, so
   // the callbacks have to outlive every use of it; null selects Vulkan's default allocation.
   // Vulkan wants an object destroyed with callbacks compatible with those it was created with, so
   // this must not change while objects exist.
   const VkAllocationCallbacks *allocator;
// The row for CreateImage becomes the field PFN_vkCreateImage CreateImage, so a call reads
// VK.CreateImage(...). The group and the wrapped mark play no part in the layout.
#define VKR_PROC_FIELD(name, group, wrapped) PFN_vk##name name;
   // VKRProcTable is built from the same list, so moving a row moves its field and its table entry
   // together.
   VKR_VULKAN_PROCS(VKR_PROC_FIELD)
#undef VKR_PROC_FIELD
   uint8_t unused[VKR_PAGE_SIZE - (1 + VKR_NUM_PROCS) * sizeof(void *)];
};
// Catches a row count above VKR_NUM_PROCS: with 160 rows and a count of 159 the members take 1288
// + 2816 = 4104 bytes, which the alignment rounds up to 8192.
static_assert(sizeof(VKRDispatch) == VKR_PAGE_SIZE);
// Catches the opposite case, which the size check lets through: with 158 rows and a count of 159
// the members take 4088 bytes and still round up to 4096, but the tail then starts at 1272 instead
// of 1280.
static_assert(offsetof(VKRDispatch, unused) == (1 + VKR_NUM_PROCS) * sizeof(void *));
// The first entry point follows the allocator directly. The literal 8 also ties the layout to
// 64-bit pointers.
static_assert(offsetof(VKRDispatch, AllocateCommandBuffers) == 8);
// The last entry point is at 159 * 8 = 1272. A row appended after it fails this check even when
// the count is raised, so the name here has to follow the last row; a row inserted further up only
// needs the new count.
static_assert(offsetof(VKRDispatch, SetDebugUtilsObjectNameEXT) == VKR_NUM_PROCS * 8);

// The page. Read-only except while a stage writes it.
extern VKRDispatch VK;

// One row per entry point, in page order.
struct VKRProcInfo {
   const char *name; // "vkCreateImage"
   // Sixteen bits are ample, as the greatest offset is 1272. The loader adds it to the address of
   // VK to find the slot to write.
   uint16_t offset;  // of the field in the page
   // Compared with the group being fetched; rows of other groups are passed over in that walk.
   VKRProcGroup group;
   // False for GetPhysicalDeviceExternalSemaphoreProperties alone. The loading stages do not look
   // at it, so it has no effect on which entry points are fetched.
   bool wrapped;
};
// Row i describes the entry point at byte 8 + 8 * i of the page, so row 0 is
// AllocateCommandBuffers at 8 and row 158 is SetDebugUtilsObjectNameEXT at 1272.
extern const VKRProcInfo VKRProcTable[VKR_NUM_PROCS];

// The library name ("libvulkan.so.1"); tests point it elsewhere before a load.
extern const char *VKRVulkanLibraryName;

// First stage; the library name must be set before it. It clears the whole page, including
// pointers from the later stages, so no other thread may call through VK meanwhile, and both later
// stages have to run again after it. False means that the library did not open or that a global
// entry point was missing; in the second case the library stays open until VKR_Vulkan_Unload.
bool VKR_Vulkan_Load(const VkAllocationCallbacks *allocator);
// Second stage, to be run once CreateInstance has given an instance and the instance flags are
// filled in. The flags must not be null, because the debug and surface groups are looked up in
// them. After false the page is read-only again but only partly filled: fields behind the missing
// one, DestroyInstance possibly among them, may still be null.
bool VKR_Vulkan_LoadInstanceProcs(VkInstance instance, const VKRDeviceExtFlags *flags);
// Third stage, which needs the second to have succeeded, since it calls through
// VK.GetDeviceProcAddr. The flags should match the extensions enabled on this device. On false the
// same caution holds: DestroyDevice may not have been reached yet.
bool VKR_Vulkan_LoadDeviceProcs(VkDevice device, const VKRDeviceExtFlags *flags);
// Closes the library but leaves the page as it is, so the pointers in VK are stale afterwards and
// must not be called until a new load has replaced them. Destroy devices and the instance first,
// as their destroy calls go through the page.
void VKR_Vulkan_Unload(void);
// In address-sanitizer builds, keeps every Vulkan driver the loader has
// opened loaded until the process ends: the loader closes them when the
// instance goes, and the leak checker could then name no module for what a
// driver keeps until exit. Nothing in other builds.
void VKR_Vulkan_PinDrivers(void);
// The renderer leaves a device with work still running to the process's end
// (nothing destroyed, the driver kept loaded). What the running work holds
// inside the driver is never freed: in address-sanitizer builds the leak
// checker is told to pass over allocations made inside a Vulkan driver, from
// this call on and only then. Every other leak is still reported.
void VKR_Vulkan_LeaveDeviceBusy(void);
// True once VKR_Vulkan_LeaveDeviceBusy has been called, and for the rest of the process, since
// nothing clears the flag.
bool VKR_Vulkan_DeviceLeftBusy(void);
// Tells whether the library is open, not how far the stages got: it is already true before any
// instance or device entry point has been fetched, and turns false in VKR_Vulkan_Unload.
bool VKR_Vulkan_IsLoaded(void);
// Whether the extension flags enable a fetch group (global, instance and
// device core groups are always enabled).
bool VKR_Vulkan_GroupEnabled(VKRProcGroup group, const VKRDeviceExtFlags *flags);
