/*
 * Runs one draw or one dispatch of caller-supplied shader words on the first Vulkan device, with
 * the validation layer on, and returns what the shaders wrote as plain bytes. One lazily made
 * instance, device, queue and command pool in gCtx serve the whole process, and each public call
 * that touches them holds gCtx.lock throughout. A run begins a command buffer, records the image
 * uploads while building its descriptors, records the work and the copies to host-visible buffers,
 * submits, waits for the queue to go idle, reads the buffers and frees everything it made.
 * Validation messages gathered on the way end up in the result's error text.
 */
#include "hostops/shim/testsupport/gpurun/gpuRun.h"

#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Width and height of each render target. The pixel copies, the buffer sizes and GpuRun_PixelFloat
// rely on it, so images, read-back and indexing change together.
constexpr uint32_t kSize = 4;
// Number of descriptor sets in each pipeline layout, used or not. A binding's set number is taken
// modulo this, so set 7 would land in set 2.
constexpr uint32_t kSets = 5;

// Process-wide Vulkan state. Init fills it once and Shutdown tears it down at exit; in between,
// the runs read it and share the queue, the pool and the message text, which is why `lock` is held
// for a whole run.
struct Context {
   // Set on the first attempt, whatever its outcome, so a machine without a usable device is
   // probed once and later calls fail at once.
   bool tried = false;
   // Why Init failed; it stays set, so later runs report the same reason.
   std::string why;
   VkInstance instance = VK_NULL_HANDLE;
   VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
   VkPhysicalDevice physical = VK_NULL_HANDLE;
   VkDevice device = VK_NULL_HANDLE;
   VkQueue queue = VK_NULL_HANDLE;
   uint32_t queueFamily = 0;
   VkCommandPool pool = VK_NULL_HANDLE;
   // Whether the device lists transform feedback. The three entry points below are loaded only
   // then, and GpuRun_Draw turns down a draw with feedback buffers without it.
   bool xfb = false;
   PFN_vkCmdBindTransformFeedbackBuffersEXT bindXfb = nullptr;
   PFN_vkCmdBeginTransformFeedbackEXT beginXfb = nullptr;
   PFN_vkCmdEndTransformFeedbackEXT endXfb = nullptr;
   std::mutex lock;
   std::string messages;  // validation messages of the current run
};

Context gCtx;

// Collects warnings and errors into the text of the current run. Returning VK_FALSE lets the
// Vulkan call that triggered the message carry on, so one run can gather several messages.
VKAPI_ATTR VkBool32 VKAPI_CALL OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                         VkDebugUtilsMessageTypeFlagsEXT,
                                         const VkDebugUtilsMessengerCallbackDataEXT *data, void *)
{
   if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
      gCtx.messages += data->pMessage;
      gCtx.messages += "\n";
   }
   return VK_FALSE;
}

// The loader unloads the driver when the instance goes; keeping it mapped
// lets leak reports name its frames.
void PinDriver()
{
   // The lvp driver is pinned only when the environment names it; the loader is pinned in either
   // case. The handles are dropped on purpose, since RTLD_NODELETE keeps a library mapped, and a
   // library that cannot be opened changes nothing.
   const char *icd = std::getenv("VK_ICD_FILENAMES");
   if (icd != nullptr && std::strstr(icd, "lvp") != nullptr) {
      dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
   }
   dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NODELETE);
}

// Runs at exit and copes with an Init that stopped halfway: each handle is checked before use.
// Children go before their parents, so the pool precedes the device, and the device and messenger
// precede the instance.
void Shutdown()
{
   Context &c = gCtx;
   if (c.device != VK_NULL_HANDLE) {
      vkDeviceWaitIdle(c.device);
      vkDestroyCommandPool(c.device, c.pool, nullptr);
      vkDestroyDevice(c.device, nullptr);
   }
   if (c.messenger != VK_NULL_HANDLE) {
      // Extension functions are not exported by the loader, so the destroy function is looked up
      // by name just as the create function was.
      auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
         vkGetInstanceProcAddr(c.instance, "vkDestroyDebugUtilsMessengerEXT"));
      destroy(c.instance, c.messenger, nullptr);
   }
   if (c.instance != VK_NULL_HANDLE) {
      vkDestroyInstance(c.instance, nullptr);
   }
}

// Builds the shared device on the first call and afterwards only reports whether that worked. The
// caller must hold gCtx.lock. A failure leaves a reason in `why` and whatever was already created
// for Shutdown to release.
bool Init()
{
   Context &c = gCtx;
   if (c.tried) {
      return c.device != VK_NULL_HANDLE;
   }
   c.tried = true;
   PinDriver();
   // Registered before anything is created, so that early returns below are covered too. Exit
   // handlers run in reverse order of registration, so Shutdown runs before gCtx is destroyed,
   // given that gCtx was constructed before this call.
   std::atexit(Shutdown);
   VkApplicationInfo app{};
   app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
   // Version 1.1 makes vkGetPhysicalDeviceFeatures2, used below, a core function that needs no
   // extension.
   app.apiVersion = VK_API_VERSION_1_1;
   const char *layers[] = {"VK_LAYER_KHRONOS_validation"};
   const char *exts[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
   VkDebugUtilsMessengerCreateInfoEXT dbg{};
   dbg.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
   dbg.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
   dbg.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
   dbg.pfnUserCallback = OnMessage;
   VkInstanceCreateInfo ici{};
   ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
   // Chaining the messenger description here also reports problems in vkCreateInstance and
   // vkDestroyInstance, when the messenger object made below does not exist.
   ici.pNext = &dbg;
   ici.pApplicationInfo = &app;
   ici.enabledLayerCount = 1;
   ici.ppEnabledLayerNames = layers;
   ici.enabledExtensionCount = 1;
   ici.ppEnabledExtensionNames = exts;
   if (vkCreateInstance(&ici, nullptr, &c.instance) != VK_SUCCESS) {
      c.why = "no Vulkan instance with the validation layer";
      return false;
   }
   auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
      vkGetInstanceProcAddr(c.instance, "vkCreateDebugUtilsMessengerEXT"));
   createMessenger(c.instance, &dbg, nullptr, &c.messenger);
   // Room for one device, so the first one listed is taken. With several devices the call answers
   // VK_INCOMPLETE, which is therefore accepted as success.
   uint32_t n = 1;
   VkResult r = vkEnumeratePhysicalDevices(c.instance, &n, &c.physical);
   if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || n == 0) {
      c.why = "no Vulkan device";
      return false;
   }
   uint32_t qn = 0;
   vkGetPhysicalDeviceQueueFamilyProperties(c.physical, &qn, nullptr);
   std::vector<VkQueueFamilyProperties> qf(qn);
   vkGetPhysicalDeviceQueueFamilyProperties(c.physical, &qn, qf.data());
   // The first family with graphics is used. The dispatches go to the same queue, so there is a
   // single queue to wait on.
   for (uint32_t i = 0; i < qn; i++) {
      if (qf[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
         c.queueFamily = i;
         break;
      }
   }
   uint32_t en = 0;
   vkEnumerateDeviceExtensionProperties(c.physical, nullptr, &en, nullptr);
   std::vector<VkExtensionProperties> ext(en);
   vkEnumerateDeviceExtensionProperties(c.physical, nullptr, &en, ext.data());
   bool demote = false;
   for (const VkExtensionProperties &e : ext) {
      // The flags are gathered with |= because the loop visits every extension, and a later name
      // that doesn't match must not clear an earlier hit.
      c.xfb |= std::strcmp(e.extensionName, VK_EXT_TRANSFORM_FEEDBACK_EXTENSION_NAME) == 0;
      demote |= std::strcmp(e.extensionName, VK_EXT_SHADER_DEMOTE_TO_HELPER_INVOCATION_EXTENSION_NAME) == 0;
   }
   // Every feature the device has is enabled: the translated modules use
   // doubles, tessellation, geometry streams and draw parameters.
   VkPhysicalDeviceTransformFeedbackFeaturesEXT xfbFeatures{};
   xfbFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT;
   VkPhysicalDeviceShaderDemoteToHelperInvocationFeaturesEXT demoteFeatures{};
   demoteFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DEMOTE_TO_HELPER_INVOCATION_FEATURES_EXT;
   // The structures are chained only for extensions the device lists. With both present the chain
   // is features, v11, xfbFeatures, demoteFeatures; with demote alone v11 points straight at
   // demoteFeatures; with neither it ends at v11.
   xfbFeatures.pNext = demote ? &demoteFeatures : nullptr;
   VkPhysicalDeviceVulkan11Features v11{};
   v11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
   v11.pNext = c.xfb ? static_cast<void *>(&xfbFeatures)
                     : demote ? static_cast<void *>(&demoteFeatures) : nullptr;
   VkPhysicalDeviceFeatures2 features{};
   features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
   features.pNext = &v11;
   // The query fills the whole chain with what the device supports, and the same chain is then
   // handed to vkCreateDevice through pNext, which turns on exactly those features. An extension's
   // structure may be passed there only if the extension is enabled as well, hence the matching
   // tests on `xfb` and `demote` below.
   vkGetPhysicalDeviceFeatures2(c.physical, &features);
   float prio = 1.0f;
   VkDeviceQueueCreateInfo qci{};
   qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
   qci.queueFamilyIndex = c.queueFamily;
   qci.queueCount = 1;
   qci.pQueuePriorities = &prio;
   std::vector<const char *> devExts;
   if (c.xfb) {
      devExts.push_back(VK_EXT_TRANSFORM_FEEDBACK_EXTENSION_NAME);
   }
   if (demote) {
      devExts.push_back(VK_EXT_SHADER_DEMOTE_TO_HELPER_INVOCATION_EXTENSION_NAME);
   }
   VkDeviceCreateInfo dci{};
   dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
   dci.pNext = &features;
   dci.queueCreateInfoCount = 1;
   dci.pQueueCreateInfos = &qci;
   dci.enabledExtensionCount = (uint32_t)devExts.size();
   dci.ppEnabledExtensionNames = devExts.data();
   if (vkCreateDevice(c.physical, &dci, nullptr, &c.device) != VK_SUCCESS) {
      c.why = "no Vulkan device could be created";
      return false;
   }
   vkGetDeviceQueue(c.device, c.queueFamily, 0, &c.queue);
   VkCommandPoolCreateInfo pci{};
   pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
   pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
   pci.queueFamilyIndex = c.queueFamily;
   vkCreateCommandPool(c.device, &pci, nullptr, &c.pool);
   // These commands belong to an extension, so their addresses come from the device; they stay
   // null when it is absent.
   if (c.xfb) {
      c.bindXfb = reinterpret_cast<PFN_vkCmdBindTransformFeedbackBuffersEXT>(
         vkGetDeviceProcAddr(c.device, "vkCmdBindTransformFeedbackBuffersEXT"));
      c.beginXfb = reinterpret_cast<PFN_vkCmdBeginTransformFeedbackEXT>(
         vkGetDeviceProcAddr(c.device, "vkCmdBeginTransformFeedbackEXT"));
      c.endXfb = reinterpret_cast<PFN_vkCmdEndTransformFeedbackEXT>(
         vkGetDeviceProcAddr(c.device, "vkCmdEndTransformFeedbackEXT"));
   }
   return true;
}

// A buffer with its own memory. `view` is filled for texel buffers only, and `size` is the size
// really created, which for an empty request is not the size asked for.
struct Buffer {
   VkBuffer buffer = VK_NULL_HANDLE;
   VkDeviceMemory memory = VK_NULL_HANDLE;
   VkBufferView view = VK_NULL_HANDLE;
   VkDeviceSize size = 0;
};

// Picks the first memory type that the resource allows and that the host can map coherently. With
// bits 0b0110, where type 1 is device-local only and type 2 is host-visible and coherent, the
// answer is 2. Coherent memory is what lets MakeBuffer and ReadBuffer map and copy without flush
// or invalidate calls.
uint32_t HostVisibleType(uint32_t bits)
{
   VkPhysicalDeviceMemoryProperties mp;
   vkGetPhysicalDeviceMemoryProperties(gCtx.physical, &mp);
   for (uint32_t i = 0; i < mp.memoryTypeCount; i++) {
      VkMemoryPropertyFlags want =
         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      if ((bits >> i) & 1 && (mp.memoryTypes[i].propertyFlags & want) == want) {
         return i;
      }
   }
   return 0;
}

// Makes a mapped-memory buffer holding `data`, or zeros when `data` is null. The caller owns the
// result and releases it with FreeBuffer.
Buffer MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, const void *data)
{
   VkDevice d = gCtx.device;
   Buffer b;
   // Vulkan forbids buffers of size zero, so an empty binding gets 16 zero bytes. Those 16 bytes
   // also come back when such a buffer is read.
   b.size = size == 0 ? 16 : size;
   VkBufferCreateInfo bci{};
   bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
   bci.size = b.size;
   bci.usage = usage;
   vkCreateBuffer(d, &bci, nullptr, &b.buffer);
   VkMemoryRequirements req;
   vkGetBufferMemoryRequirements(d, b.buffer, &req);
   VkMemoryAllocateInfo mai{};
   mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
   // The required size can exceed the buffer's size because of alignment, so the allocation uses
   // the driver's figure while mapping and reading use b.size.
   mai.allocationSize = req.size;
   mai.memoryTypeIndex = HostVisibleType(req.memoryTypeBits);
   vkAllocateMemory(d, &mai, nullptr, &b.memory);
   vkBindBufferMemory(d, b.buffer, b.memory, 0);
   void *p;
   vkMapMemory(d, b.memory, 0, b.size, 0, &p);
   // Bytes that no shader writes read back as zero, which keeps results repeatable.
   std::memset(p, 0, b.size);
   if (data != nullptr) {
      // Copies the requested size, not b.size: for an empty request there are no source bytes to
      // fill the 16.
      std::memcpy(p, data, size);
   }
   vkUnmapMemory(d, b.memory);
   return b;
}

// Returns the whole buffer. The contents are meaningful once Submit has returned, because it waits
// for the queue, and the recorded memory barrier has made device writes visible to the host.
std::vector<uint8_t> ReadBuffer(const Buffer &b)
{
   std::vector<uint8_t> out(b.size);
   void *p;
   vkMapMemory(gCtx.device, b.memory, 0, b.size, 0, &p);
   std::memcpy(out.data(), p, b.size);
   vkUnmapMemory(gCtx.device, b.memory);
   return out;
}

// Needs a buffer the device has finished with. The view goes first because it refers to the
// buffer.
void FreeBuffer(const Buffer &b)
{
   if (b.view) {
      vkDestroyBufferView(gCtx.device, b.view, nullptr);
   }
   vkDestroyBuffer(gCtx.device, b.buffer, nullptr);
   vkFreeMemory(gCtx.device, b.memory, nullptr);
}

// A render target: image, memory and a view of its single level and layer.
struct Image {
   VkImage image = VK_NULL_HANDLE;
   VkDeviceMemory memory = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE;
};

// Makes a kSize by kSize attachment image in undefined layout; the render pass moves it to the
// layouts it needs.
Image MakeImage(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT)
{
   VkDevice d = gCtx.device;
   Image im;
   VkImageCreateInfo ici{};
   ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
   ici.imageType = VK_IMAGE_TYPE_2D;
   ici.format = format;
   ici.extent = {kSize, kSize, 1};
   ici.mipLevels = 1;
   ici.arrayLayers = 1;
   ici.samples = samples;
   ici.tiling = VK_IMAGE_TILING_OPTIMAL;
   // Single-sampled targets are copied to a buffer after the draw and need transfer-source usage.
   // A multisampled target is resolved inside the render pass and never copied, so it goes
   // without.
   ici.usage = samples == VK_SAMPLE_COUNT_1_BIT ? usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT : usage;
   vkCreateImage(d, &ici, nullptr, &im.image);
   VkMemoryRequirements req;
   vkGetImageMemoryRequirements(d, im.image, &req);
   VkPhysicalDeviceMemoryProperties mp;
   vkGetPhysicalDeviceMemoryProperties(gCtx.physical, &mp);
   uint32_t type = 0;
   // Attachments are not mapped, so the lowest type the image allows will do, whatever its
   // properties.
   for (uint32_t i = 0; i < mp.memoryTypeCount; i++) {
      if ((req.memoryTypeBits >> i) & 1) {
         type = i;
         break;
      }
   }
   VkMemoryAllocateInfo mai{};
   mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
   mai.allocationSize = req.size;
   mai.memoryTypeIndex = type;
   vkAllocateMemory(d, &mai, nullptr, &im.memory);
   vkBindImageMemory(d, im.image, im.memory, 0);
   VkImageViewCreateInfo vci{};
   vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
   vci.image = im.image;
   vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
   vci.format = format;
   vci.subresourceRange = {aspect, 0, 1, 0, 1};
   vkCreateImageView(d, &vci, nullptr, &im.view);
   return im;
}

void FreeImage(const Image &im)
{
   vkDestroyImageView(gCtx.device, im.view, nullptr);
   vkDestroyImage(gCtx.device, im.image, nullptr);
   vkFreeMemory(gCtx.device, im.memory, nullptr);
}

// Maps the stage numbers used by GpuShader: 0 vertex, 1 fragment, 2 geometry, 3 tessellation
// control, 4 tessellation evaluation. The table is indexed directly, so `stage` must be below 5.
VkShaderStageFlagBits StageBit(uint32_t stage)
{
   static constexpr VkShaderStageFlagBits kBits[5] = {
      VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
      VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT};
   return kBits[stage];
}

// Stage mask shared by the descriptor layouts, the push constant range and vkCmdPushConstants. The
// last two have to name the same stages, so keep using this constant in both places.
constexpr VkShaderStageFlags kGraphicsStages =
   VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_GEOMETRY_BIT |
   VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT | VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;

// Gives the descriptor type for a binding. The layout and the descriptor write both call it, which
// keeps the two types in agreement. Anything not listed counts as a sampler.
VkDescriptorType DescriptorType(GpuBindingKind k)
{
   switch (k) {
   case GpuBindingKind::UniformBuffer:
      return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
   case GpuBindingKind::UniformTexelBuffer:
      return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
   case GpuBindingKind::StorageTexelBuffer:
      return VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
   case GpuBindingKind::StorageBuffer:
      return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
   case GpuBindingKind::SampledImage:
      return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
   case GpuBindingKind::StorageImage:
      return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
   default:
      return VK_DESCRIPTOR_TYPE_SAMPLER;
   }
}

// The kinds a shader can write. ReadBindings adds one result entry for each such binding and none
// for the others.
bool ReadsBack(GpuBindingKind k)
{
   return k == GpuBindingKind::StorageTexelBuffer || k == GpuBindingKind::StorageBuffer ||
          k == GpuBindingKind::StorageImage;
}

// Index of the lowest bit set in `bits`, so 0b1100 gives 2. Memory properties are not looked at,
// which is fine for images that are filled and read through staging buffers.
uint32_t DeviceLocalType(uint32_t bits)
{
   for (uint32_t i = 0; i < 32; i++) {
      if ((bits >> i) & 1) {
         return i;
      }
   }
   return 0;
}

// Bytes per texel, used to lay out image data in the staging buffer. Unlisted formats count as 16
// bytes, so a smaller format needs its own case here before an image binding uses it, or the level
// offsets would be too large.
uint32_t TexelBytes(VkFormat f)
{
   switch (f) {
   case VK_FORMAT_R8_UNORM:
   case VK_FORMAT_R8_UINT:
      return 1;
   case VK_FORMAT_R8G8B8A8_UNORM:
   case VK_FORMAT_R32_UINT:
   case VK_FORMAT_R32_SINT:
   case VK_FORMAT_R32_SFLOAT:
   case VK_FORMAT_D32_SFLOAT:
      return 4;
   case VK_FORMAT_R32G32_SFLOAT:
      return 8;
   default:
      return 16;
   }
}

// An image binding's image: created, filled from `data` through a staging
// buffer and left in GENERAL layout.
struct BoundImage {
   // For a sampler binding only `sampler` is set; for an image binding everything but `sampler`
   // is. FreeBindings tells the two apart by testing the handles.
   VkImage image = VK_NULL_HANDLE;
   VkDeviceMemory memory = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE;
   VkSampler sampler = VK_NULL_HANDLE;
   Buffer staging;
   // Size of level 0 over all its layers, which is the part of the staging buffer that is handed
   // back.
   VkDeviceSize level0Bytes = 0;
};

// Cube, cube array and 2D array views are all made over 2D images, so they take the default.
VkImageType ImageTypeOf(uint32_t viewType)
{
   switch (viewType) {
   case VK_IMAGE_VIEW_TYPE_1D:
   case VK_IMAGE_VIEW_TYPE_1D_ARRAY:
      return VK_IMAGE_TYPE_1D;
   case VK_IMAGE_VIEW_TYPE_3D:
      return VK_IMAGE_TYPE_3D;
   default:
      return VK_IMAGE_TYPE_2D;
   }
}

// Makes the sampler or image for one binding. For an image it also records the upload into `cb`,
// so nothing is in the image until that command buffer has run, and the staging buffer has to stay
// alive until then.
BoundImage MakeBoundImage(const GpuBinding &b, VkCommandBuffer cb)
{
   VkDevice d = gCtx.device;
   BoundImage bi;
   if (b.kind == GpuBindingKind::Sampler) {
      VkSamplerCreateInfo sci{};
      sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
      sci.magFilter = sci.minFilter = b.sampler.linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
      sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
      sci.addressModeU = sci.addressModeV = sci.addressModeW =
         (VkSamplerAddressMode)b.sampler.addressMode;
      // Left at zero, maxLod would hold every lookup to level 0; 16 leaves room for the mip
      // levels.
      sci.maxLod = 16.0f;
      sci.compareEnable = b.sampler.compare;
      // Matters only when comparison is on: a lookup passes where the reference value is less than
      // the stored texel.
      sci.compareOp = VK_COMPARE_OP_LESS;
      vkCreateSampler(d, &sci, nullptr, &bi.sampler);
      return bi;
   }
   const GpuImage &g = b.image;
   VkFormat format = (VkFormat)b.format;
   const VkImageAspectFlags aspect =
      format == VK_FORMAT_D32_SFLOAT ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
   VkImageCreateInfo ici{};
   ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
   ici.imageType = ImageTypeOf(g.viewType);
   ici.format = format;
   ici.extent = {g.width, g.height, g.depth};
   ici.mipLevels = g.levels;
   ici.arrayLayers = g.layers;
   ici.samples = (VkSampleCountFlagBits)g.samples;
   ici.tiling = VK_IMAGE_TILING_OPTIMAL;
   // Transfer destination is for the upload or clear below, transfer source for the read-back in
   // CopyBackImage.
   ici.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
               (b.kind == GpuBindingKind::StorageImage ? VK_IMAGE_USAGE_STORAGE_BIT
                                                       : VK_IMAGE_USAGE_SAMPLED_BIT);
   // Vulkan accepts a cube view only over an image created with this flag.
   if (g.viewType == VK_IMAGE_VIEW_TYPE_CUBE || g.viewType == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY) {
      ici.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
   }
   vkCreateImage(d, &ici, nullptr, &bi.image);
   VkMemoryRequirements req;
   vkGetImageMemoryRequirements(d, bi.image, &req);
   VkMemoryAllocateInfo mai{};
   mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
   mai.allocationSize = req.size;
   mai.memoryTypeIndex = DeviceLocalType(req.memoryTypeBits);
   vkAllocateMemory(d, &mai, nullptr, &bi.memory);
   vkBindImageMemory(d, bi.image, bi.memory, 0);
   VkImageViewCreateInfo vci{};
   vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
   vci.image = bi.image;
   vci.viewType = (VkImageViewType)g.viewType;
   vci.format = format;
   // A viewLayers of 0 means the view covers every layer; any other value limits it to that many,
   // starting at layer 0, while the upload still fills them all.
   vci.subresourceRange = {aspect, 0, g.levels, 0, g.viewLayers == 0 ? g.layers : g.viewLayers};
   vkCreateImageView(d, &vci, nullptr, &bi.view);

   // Every level of every layer from the staging buffer; the buffer stays
   // for the read-back of level 0.
   uint32_t texel = TexelBytes(format);
   std::vector<VkBufferImageCopy> copies;
   VkDeviceSize offset = 0;
   for (uint32_t l = 0; l < g.levels; l++) {
      // Each level halves the one before and stops at 1 in each direction, so a 4x1 image has
      // levels 4x1, 2x1 and 1x1.
      uint32_t w = std::max(1u, g.width >> l), h = std::max(1u, g.height >> l),
               dd = std::max(1u, g.depth >> l);
      VkBufferImageCopy c{};
      // Levels lie back to back, each with all its layers and no row padding. For a 4x4 image with
      // one layer, three levels and 4-byte texels, the levels take 64, 16 and 4 bytes at offsets
      // 0, 64 and 80, and `offset` ends at 84.
      c.bufferOffset = offset;
      c.imageSubresource = {aspect, l, 0, g.layers};
      c.imageExtent = {w, h, dd};
      copies.push_back(c);
      VkDeviceSize bytes = (VkDeviceSize)w * h * dd * g.layers * texel;
      if (l == 0) {
         bi.level0Bytes = bytes;
      }
      offset += bytes;
   }
   // Short input is padded with zeros and surplus input is dropped, so the copies recorded below
   // stay inside the staging buffer.
   std::vector<uint8_t> init(offset);
   std::memcpy(init.data(), b.data.data(), std::min<size_t>(init.size(), b.data.size()));
   bi.staging = MakeBuffer(offset, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                           init.data());
   VkImageMemoryBarrier ib{};
   ib.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
   ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   ib.image = bi.image;
   ib.subresourceRange = {aspect, 0, g.levels, 0, g.layers};
   // Starting from UNDEFINED discards the old contents, which costs nothing since the image is
   // new. The range takes in all layers, even those that the view leaves out.
   ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
   ib.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
   ib.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
   vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                        nullptr, 0, nullptr, 1, &ib);
   // Buffer copies can't write a multisampled image, so every sample is cleared to one value
   // instead. The first 16 bytes of the data are read as four 32-bit components, not as a packed
   // texel; missing bytes stay zero.
   if (g.samples > 1) {
      VkClearColorValue clear{};
      std::memcpy(&clear, init.data(), std::min<size_t>(16, init.size()));
      VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, g.layers};
      vkCmdClearColorImage(cb, bi.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1, &range);
   } else {
      vkCmdCopyBufferToImage(cb, bi.staging.buffer, bi.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                             (uint32_t)copies.size(), copies.data());
   }
   ib.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
   // GENERAL suits both sampled and storage use and is the layout that MakeBindings writes into
   // the descriptor, so the two must agree.
   ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
   ib.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
   ib.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
   // The wait covers all commands because the binding may be read or written by any shader stage
   // of the run.
   vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                        nullptr, 0, nullptr, 1, &ib);
   return bi;
}

// Level 0 of a storage image back into its staging buffer.
void CopyBackImage(const GpuBinding &b, const BoundImage &bi, VkCommandBuffer cb)
{
   VkImageMemoryBarrier ib{};
   ib.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
   ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   ib.image = bi.image;
   ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, b.image.levels, 0, b.image.layers};
   ib.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
   ib.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
   // Makes the shader's image writes finish and become visible to the copy; without this the copy
   // could pick up old texels.
   ib.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
   ib.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
   vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                        nullptr, 0, nullptr, 1, &ib);
   VkBufferImageCopy c{};
   c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, b.image.layers};
   c.imageExtent = {b.image.width, b.image.height, b.image.depth};
   vkCmdCopyImageToBuffer(cb, bi.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, bi.staging.buffer, 1,
                          &c);
}

// Descriptor sets, buffers and images of a run's bindings.
struct Bindings {
   VkDescriptorSetLayout setLayouts[kSets]{};
   VkDescriptorPool pool = VK_NULL_HANDLE;
   VkDescriptorSet sets[kSets]{};
   std::vector<Buffer> buffers;       // per binding (empty for images and samplers)
   std::vector<BoundImage> images;    // per binding
};

// Builds the layouts, allocates the sets, then creates and writes one resource per binding. `cb`
// must be recording and not yet inside a render pass, because image bindings record their uploads
// into it. Each binding is made visible to all of `stages`.
void MakeBindings(const std::vector<GpuBinding> &list, VkShaderStageFlags stages,
                  VkCommandBuffer cb, Bindings *out)
{
   VkDevice d = gCtx.device;
   std::vector<VkDescriptorSetLayoutBinding> perSet[kSets];
   for (const GpuBinding &b : list) {
      VkDescriptorSetLayoutBinding lb{};
      lb.binding = b.binding;
      lb.descriptorType = DescriptorType(b.kind);
      lb.descriptorCount = 1;
      lb.stageFlags = stages;
      perSet[b.set % kSets].push_back(lb);
   }
   // A set without bindings still gets a layout, with a count of zero, so the pipeline layout and
   // the bind call can cover all kSets without gaps.
   for (uint32_t s = 0; s < kSets; s++) {
      VkDescriptorSetLayoutCreateInfo lci{};
      lci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
      lci.bindingCount = (uint32_t)perSet[s].size();
      lci.pBindings = perSet[s].data();
      vkCreateDescriptorSetLayout(d, &lci, nullptr, &out->setLayouts[s]);
   }
   // Room for 16 descriptors of each type over all sets; a run with more bindings of one kind
   // needs larger numbers here.
   VkDescriptorPoolSize sizes[7] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 16},
                                    {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 16},
                                    {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 16},
                                    {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 16},
                                    {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 16},
                                    {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 16},
                                    {VK_DESCRIPTOR_TYPE_SAMPLER, 16}};
   VkDescriptorPoolCreateInfo dpci{};
   dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
   dpci.maxSets = kSets;
   dpci.poolSizeCount = 7;
   dpci.pPoolSizes = sizes;
   vkCreateDescriptorPool(d, &dpci, nullptr, &out->pool);
   VkDescriptorSetAllocateInfo dsai{};
   dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
   dsai.descriptorPool = out->pool;
   dsai.descriptorSetCount = kSets;
   dsai.pSetLayouts = out->setLayouts;
   vkAllocateDescriptorSets(d, &dsai, out->sets);

   for (const GpuBinding &b : list) {
      VkWriteDescriptorSet w{};
      w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      w.dstSet = out->sets[b.set % kSets];
      w.dstBinding = b.binding;
      w.descriptorCount = 1;
      w.descriptorType = DescriptorType(b.kind);
      // Fresh for each binding, so whichever of the two is not used keeps null handles and
      // FreeBindings skips it.
      Buffer buf;
      BoundImage img;
      VkDescriptorBufferInfo bi{};
      VkDescriptorImageInfo ii{};
      switch (b.kind) {
      case GpuBindingKind::UniformBuffer:
      case GpuBindingKind::StorageBuffer:
         buf = MakeBuffer(b.data.size(),
                          b.kind == GpuBindingKind::UniformBuffer ? VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT
                                                                  : VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                          b.data.data());
         bi = {buf.buffer, 0, VK_WHOLE_SIZE};
         w.pBufferInfo = &bi;
         break;
      case GpuBindingKind::UniformTexelBuffer:
      case GpuBindingKind::StorageTexelBuffer: {
         buf = MakeBuffer(b.data.size(),
                          b.kind == GpuBindingKind::UniformTexelBuffer
                             ? VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT
                             : VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT,
                          b.data.data());
         VkBufferViewCreateInfo bvci{};
         bvci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
         bvci.buffer = buf.buffer;
         bvci.format = (VkFormat)b.format;
         bvci.range = VK_WHOLE_SIZE;
         vkCreateBufferView(d, &bvci, nullptr, &buf.view);
         w.pTexelBufferView = &buf.view;
         break;
      }
      default:
         // Samplers and both image kinds share this path. The descriptor takes the sampler or the
         // view according to its type, and the other handle is null.
         img = MakeBoundImage(b, cb);
         ii.sampler = img.sampler;
         ii.imageView = img.view;
         ii.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
         w.pImageInfo = &ii;
         break;
      }
      // The write points at locals of this loop pass. Vulkan reads them during the call, so the
      // update has to happen here and not after the loop.
      vkUpdateDescriptorSets(d, 1, &w, 0, nullptr);
      // Both lists grow on each pass, even though one entry is empty; this keeps the indexes in
      // step with the binding list.
      out->buffers.push_back(buf);
      out->images.push_back(img);
   }
}

void ReadBindings(const std::vector<GpuBinding> &list, const Bindings &bs, GpuResult *result);

// Call this after the queue is idle or when the commands were never submitted. The sets are not
// freed one by one, since destroying the pool frees them.
void FreeBindings(Bindings *bs)
{
   VkDevice d = gCtx.device;
   for (const Buffer &b : bs->buffers) {
      if (b.buffer != VK_NULL_HANDLE) {
         FreeBuffer(b);
      }
   }
   for (const BoundImage &im : bs->images) {
      if (im.sampler != VK_NULL_HANDLE) {
         vkDestroySampler(d, im.sampler, nullptr);
      }
      if (im.image != VK_NULL_HANDLE) {
         vkDestroyImageView(d, im.view, nullptr);
         vkDestroyImage(d, im.image, nullptr);
         vkFreeMemory(d, im.memory, nullptr);
         FreeBuffer(im.staging);
      }
   }
   vkDestroyDescriptorPool(d, bs->pool, nullptr);
   for (uint32_t s = 0; s < kSets; s++) {
      vkDestroyDescriptorSetLayout(d, bs->setLayouts[s], nullptr);
   }
}

// Allocates a primary command buffer and starts recording at once, so that MakeBindings can put
// its uploads ahead of the run's own commands. The caller ends it and frees it back to the pool.
VkCommandBuffer BeginCommands()
{
   VkCommandBufferAllocateInfo cbai{};
   cbai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
   cbai.commandPool = gCtx.pool;
   cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   cbai.commandBufferCount = 1;
   VkCommandBuffer cb;
   vkAllocateCommandBuffers(gCtx.device, &cbai, &cb);
   VkCommandBufferBeginInfo cbbi{};
   cbbi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
   vkBeginCommandBuffer(cb, &cbbi);
   return cb;
}

// Submits and then blocks until the queue is idle. That wait is what allows the callers to map the
// read-back buffers and destroy the run's objects straight afterwards, with no fence.
void Submit(VkCommandBuffer cb)
{
   VkSubmitInfo si{};
   si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
   si.commandBufferCount = 1;
   si.pCommandBuffers = &cb;
   vkQueueSubmit(gCtx.queue, 1, &si, VK_NULL_HANDLE);
   vkQueueWaitIdle(gCtx.queue);
}

}  // namespace

// Makes the shared device if no call has done so yet. `why` is optional and is written only on
// failure.
bool GpuRun_Available(std::string *why)
{
   std::lock_guard<std::mutex> g(gCtx.lock);
   bool ok = Init();
   if (!ok && why != nullptr) {
      *why = gCtx.why;
   }
   return ok;
}

// Reads one component of the first colour target and reinterprets its bits as a float, so it suits
// the float target format. Pixel (1, 2), component 3 is word (2 * 4 + 1) * 4 + 3 = 39. Nothing is
// range-checked: x and y must be below kSize and c below 4. Target t would start 64 * t words
// further on.
float GpuRun_PixelFloat(const GpuResult &r, uint32_t x, uint32_t y, uint32_t c)
{
   float f;
   std::memcpy(&f, &r.pixels[(y * kSize + x) * 4 + c], 4);
   return f;
}

// Renders one draw into fresh targets and returns pixels, depth, transform feedback and the
// writable bindings. A request turned down by the checks returns before any per-run object exists;
// after them, control always reaches the clean-up at the end, even if the pipeline can't be made.
GpuResult GpuRun_Draw(const GpuDraw &draw)
{
   std::lock_guard<std::mutex> g(gCtx.lock);
   GpuResult result;
   if (!Init()) {
      result.error = gCtx.why;
      return result;
   }
   if (!draw.xfbBufferSizes.empty() && !gCtx.xfb) {
      result.error = "no transform feedback";
      return result;
   }
   // The multisampled path uses attachment 1 for the multisampled image, the slot that further
   // colour targets or depth would need, so those combinations are refused.
   if (draw.samples > 1 && (draw.depth || draw.target != GpuTarget::Rgba32Float || draw.colorTargets != 1)) {
      result.error = "multisampled draws resolve one float target without depth";
      return result;
   }
   if (draw.colorTargets < 1 || draw.colorTargets > 8) {
      result.error = "one to eight colour targets";
      return result;
   }
   // Cleared after Init, so messages from device creation or an earlier run don't count against
   // this draw.
   gCtx.messages.clear();
   VkDevice d = gCtx.device;

   // Image uploads go first in the draw's command buffer.
   VkCommandBuffer cb = BeginCommands();
   Bindings bs;
   MakeBindings(draw.bindings, kGraphicsStages, cb, &bs);
   VkPushConstantRange pcr{kGraphicsStages, 0, (uint32_t)draw.pushConstants.size()};
   VkPipelineLayoutCreateInfo plci{};
   plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
   plci.setLayoutCount = kSets;
   plci.pSetLayouts = bs.setLayouts;
   // A push constant range of size zero is not allowed, so the range is left out when there is no
   // data.
   plci.pushConstantRangeCount = draw.pushConstants.empty() ? 0 : 1;
   plci.pPushConstantRanges = &pcr;
   VkPipelineLayout pipelineLayout;
   vkCreatePipelineLayout(d, &plci, nullptr, &pipelineLayout);
   VkDescriptorSet *sets = bs.sets;

   // All three formats hold four 32-bit components, so each pixel takes 16 bytes and the read-back
   // is the same for all of them.
   VkFormat colorFormat = draw.target == GpuTarget::Rgba32Float  ? VK_FORMAT_R32G32B32A32_SFLOAT
                          : draw.target == GpuTarget::Rgba32Sint ? VK_FORMAT_R32G32B32A32_SINT
                                                                 : VK_FORMAT_R32G32B32A32_UINT;
   const bool ms = draw.samples > 1;
   const VkSampleCountFlagBits samples = (VkSampleCountFlagBits)draw.samples;
   const uint32_t targets = draw.colorTargets;
   // The first target is the one read back in both modes: drawn to directly, or filled by the
   // resolve when multisampled.
   Image color = MakeImage(colorFormat, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
   // Targets after the first, attachments 1.. (depth after them).
   std::vector<Image> moreColor;
   for (uint32_t t = 1; t < targets; t++) {
      moreColor.push_back(MakeImage(colorFormat, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT));
   }
   Image msColor;
   if (ms) {
      msColor = MakeImage(colorFormat, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                          samples);
   }
   Image depth;
   if (draw.depth) {
      depth = MakeImage(VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                        VK_IMAGE_ASPECT_DEPTH_BIT);
   }
   // Nine slots hold up to eight colour targets and one more attachment. With three targets and
   // depth, 0 to 2 are colour and 3 is depth; in a multisampled draw 0 is the resolve target and 1
   // the multisampled image.
   VkAttachmentDescription att[9]{};
   att[0].format = colorFormat;
   att[0].samples = VK_SAMPLE_COUNT_1_BIT;
   att[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
   att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
   att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
   att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
   att[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
   // The render pass leaves the images ready to be copied from, so no layout barrier for them is
   // recorded afterwards.
   att[0].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
   for (uint32_t t = 1; t < targets; t++) {
      att[t] = att[0];
   }
   // Filled in whether or not the draw has depth; the attachment count below decides if it is
   // used.
   att[targets] = att[0];
   att[targets].format = VK_FORMAT_D32_SFLOAT;
   VkAttachmentReference colorRefs[8];
   for (uint32_t t = 0; t < targets; t++) {
      colorRefs[t] = {t, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
   }
   // A reference, not a copy: the multisampled branch redirects colorRefs[0] through it.
   VkAttachmentReference &colorRef = colorRefs[0];
   VkAttachmentReference depthRef{targets, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
   VkAttachmentReference resolveRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
   if (ms) {
      // Attachment 0 is the resolve target (read back), 1 the multisampled one.
      att[1] = att[0];
      att[1].samples = samples;
      att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      att[1].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      // The resolve overwrites the whole image, so clearing it first would be wasted.
      att[0].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      colorRef.attachment = 1;
   }
   VkSubpassDescription sub{};
   sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
   sub.colorAttachmentCount = targets;
   sub.pColorAttachments = colorRefs;
   sub.pResolveAttachments = ms ? &resolveRef : nullptr;
   sub.pDepthStencilAttachment = draw.depth ? &depthRef : nullptr;
   VkRenderPassCreateInfo rpci{};
   rpci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
   // One plain target gives 1, three targets with depth give 4, a multisampled draw gives 2. The
   // framebuffer and the clear values repeat this sum, and the render pass requires the
   // framebuffer's count to match.
   rpci.attachmentCount = targets + (draw.depth || ms ? 1 : 0);
   rpci.pAttachments = att;
   rpci.subpassCount = 1;
   rpci.pSubpasses = &sub;
   VkRenderPass renderPass;
   vkCreateRenderPass(d, &rpci, nullptr, &renderPass);
   VkImageView views[9] = {color.view};
   for (uint32_t t = 1; t < targets; t++) {
      views[t] = moreColor[t - 1].view;
   }
   // Null when the draw has neither depth nor multisampling; the attachment count then stops short
   // of this entry.
   views[targets] = ms ? msColor.view : depth.view;
   VkFramebufferCreateInfo fci{};
   fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
   fci.renderPass = renderPass;
   fci.attachmentCount = targets + (draw.depth || ms ? 1 : 0);
   fci.pAttachments = views;
   fci.width = kSize;
   fci.height = kSize;
   fci.layers = 1;
   VkFramebuffer framebuffer;
   vkCreateFramebuffer(d, &fci, nullptr, &framebuffer);

   std::vector<VkShaderModule> modules;
   std::vector<VkPipelineShaderStageCreateInfo> stages;
   for (const GpuShader &s : draw.shaders) {
      VkShaderModuleCreateInfo smci{};
      smci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
      // Vulkan wants the code size in bytes, and the shader is held as 32-bit words.
      smci.codeSize = s.words.size() * 4;
      smci.pCode = s.words.data();
      VkShaderModule m;
      vkCreateShaderModule(d, &smci, nullptr, &m);
      modules.push_back(m);
      VkPipelineShaderStageCreateInfo ssci{};
      ssci.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      ssci.stage = StageBit(s.stage);
      ssci.module = m;
      ssci.pName = "main";
      stages.push_back(ssci);
   }
   VkPipelineVertexInputStateCreateInfo vis{};
   vis.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
   // All attributes come from one interleaved buffer at binding 0 that advances once per vertex.
   const VkVertexInputBindingDescription vertexBinding{0, draw.vertexStride, VK_VERTEX_INPUT_RATE_VERTEX};
   std::vector<VkVertexInputAttributeDescription> vertexAttributes;
   for (const GpuVertexAttribute &a : draw.vertexAttributes) {
      vertexAttributes.push_back({a.location, 0, (VkFormat)a.format, a.offset});
   }
   // Without vertex data no attributes are declared, even if the draw lists some; the shader then
   // has to work from its vertex index or its bindings.
   if (!draw.vertexData.empty()) {
      vis.vertexBindingDescriptionCount = 1;
      vis.pVertexBindingDescriptions = &vertexBinding;
      vis.vertexAttributeDescriptionCount = (uint32_t)vertexAttributes.size();
      vis.pVertexAttributeDescriptions = vertexAttributes.data();
   }
   VkPipelineInputAssemblyStateCreateInfo ias{};
   ias.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
   ias.topology = (VkPrimitiveTopology)draw.topology;
   VkPipelineTessellationStateCreateInfo tes{};
   tes.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO;
   tes.patchControlPoints = draw.patchControlPoints;
   // With this viewport row 0 is at y = -1 in normalised coordinates. The centre of column 0 is at
   // x = -0.75, since (-0.75 + 1) * 2 = 0.5.
   VkViewport vp{0, 0, (float)kSize, (float)kSize, 0, 1};
   VkRect2D scissor{{0, 0}, {kSize, kSize}};
   VkPipelineViewportStateCreateInfo vps{};
   vps.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
   vps.viewportCount = 1;
   vps.pViewports = &vp;
   vps.scissorCount = 1;
   vps.pScissors = &scissor;
   VkPipelineRasterizationStateCreateInfo rs{};
   rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
   rs.rasterizerDiscardEnable = draw.rasterizerDiscard;
   rs.polygonMode = VK_POLYGON_MODE_FILL;
   rs.cullMode = VK_CULL_MODE_NONE;
   rs.frontFace = draw.frontFaceClockwise ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
   rs.lineWidth = 1.0f;
   VkPipelineMultisampleStateCreateInfo mss{};
   mss.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
   mss.rasterizationSamples = samples;
   VkPipelineDepthStencilStateCreateInfo ds{};
   ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
   // Vulkan writes depth only while the depth test is on, so the test is enabled with a comparison
   // that always passes. No fragment is rejected, and the depth read back is that of the last one
   // written.
   ds.depthTestEnable = VK_TRUE;
   ds.depthWriteEnable = VK_TRUE;
   ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
   VkPipelineColorBlendAttachmentState cba[8]{};
   for (uint32_t t = 0; t < 8; t++) {
      // Bit t of writtenTargets opens target t for writing. With 0b101, targets 0 and 2 receive
      // the shader's output and target 1 keeps its cleared zeros.
      cba[t].colorWriteMask = (draw.writtenTargets >> t) & 1 ? 0xF : 0;
   }
   VkPipelineColorBlendStateCreateInfo cbs{};
   cbs.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
   cbs.attachmentCount = targets;
   cbs.pAttachments = cba;
   VkGraphicsPipelineCreateInfo gpci{};
   gpci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
   gpci.stageCount = (uint32_t)stages.size();
   gpci.pStages = stages.data();
   gpci.pVertexInputState = &vis;
   gpci.pInputAssemblyState = &ias;
   // Tessellation state is given only for patch draws, which are recognised by a non-zero control
   // point count.
   gpci.pTessellationState = draw.patchControlPoints ? &tes : nullptr;
   gpci.pViewportState = &vps;
   gpci.pRasterizationState = &rs;
   gpci.pMultisampleState = &mss;
   gpci.pDepthStencilState = draw.depth ? &ds : nullptr;
   gpci.pColorBlendState = &cbs;
   gpci.layout = pipelineLayout;
   gpci.renderPass = renderPass;
   VkPipeline pipeline = VK_NULL_HANDLE;
   // On failure the handle stays null, and destroying a null pipeline later is allowed, so both
   // outcomes share the clean-up.
   VkResult pr = vkCreateGraphicsPipelines(d, VK_NULL_HANDLE, 1, &gpci, nullptr, &pipeline);

   Buffer vertexBuf{};
   if (!draw.vertexData.empty()) {
      vertexBuf = MakeBuffer(draw.vertexData.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, draw.vertexData.data());
   }
   std::vector<Buffer> xfb;
   for (uint32_t size : draw.xfbBufferSizes) {
      xfb.push_back(MakeBuffer(size, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT, nullptr));
   }
   // 4 * 4 * 16 = 256 bytes per target, so three targets take 768.
   VkDeviceSize pixelBytes = VkDeviceSize(kSize) * kSize * 16 * targets;
   Buffer pixelBuf = MakeBuffer(pixelBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, nullptr);
   Buffer depthBuf = MakeBuffer(kSize * kSize * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, nullptr);

   if (pr == VK_SUCCESS) {
      VkClearValue clears[9];
      std::memset(clears, 0, sizeof clears);
      // Colour attachments clear to zero and depth to 1. In a multisampled draw the entry after
      // the targets is the multisampled colour image, which has to stay at zero.
      if (!ms) {
         clears[targets].depthStencil = {1.0f, 0};
      }
      VkRenderPassBeginInfo rpbi{};
      rpbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
      rpbi.renderPass = renderPass;
      rpbi.framebuffer = framebuffer;
      rpbi.renderArea = scissor;
      rpbi.clearValueCount = targets + (draw.depth || ms ? 1 : 0);
      rpbi.pClearValues = clears;
      vkCmdBeginRenderPass(cb, &rpbi, VK_SUBPASS_CONTENTS_INLINE);
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout, 0, kSets, sets, 0,
                              nullptr);
      if (!draw.pushConstants.empty()) {
         vkCmdPushConstants(cb, pipelineLayout, kGraphicsStages, 0,
                            (uint32_t)draw.pushConstants.size(), draw.pushConstants.data());
      }
      if (!draw.vertexData.empty()) {
         const VkDeviceSize zero = 0;
         vkCmdBindVertexBuffers(cb, 0, 1, &vertexBuf.buffer, &zero);
      }
      if (!xfb.empty()) {
         std::vector<VkBuffer> xb;
         std::vector<VkDeviceSize> offsets, sizesX;
         for (const Buffer &b : xfb) {
            xb.push_back(b.buffer);
            offsets.push_back(0);
            sizesX.push_back(b.size);
         }
         gCtx.bindXfb(cb, 0, (uint32_t)xb.size(), xb.data(), offsets.data(), sizesX.data());
         // No counter buffers are passed, so capture starts at the beginning of each buffer. It
         // must begin after the pipeline is bound and end before the render pass does.
         gCtx.beginXfb(cb, 0, 0, nullptr, nullptr);
      }
      vkCmdDraw(cb, draw.vertexCount, draw.instanceCount, draw.firstVertex, draw.firstInstance);
      if (!xfb.empty()) {
         gCtx.endXfb(cb, 0, 0, nullptr, nullptr);
      }
      // The image copies and barriers that follow are transfer work, which can't be recorded
      // inside a render pass.
      vkCmdEndRenderPass(cb);
      VkBufferImageCopy copy{};
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageExtent = {kSize, kSize, 1};
      vkCmdCopyImageToBuffer(cb, color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, pixelBuf.buffer,
                             1, &copy);
      for (uint32_t t = 1; t < targets; t++) {
         // Targets are packed one after another: target 2 starts at byte 512.
         copy.bufferOffset = VkDeviceSize(kSize) * kSize * 16 * t;
         vkCmdCopyImageToBuffer(cb, moreColor[t - 1].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                pixelBuf.buffer, 1, &copy);
      }
      // Depth has a buffer of its own, so the offset left over from the colour copies has to go
      // back to zero.
      copy.bufferOffset = 0;
      if (draw.depth) {
         copy.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
         vkCmdCopyImageToBuffer(cb, depth.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                depthBuf.buffer, 1, &copy);
      }
      for (size_t i = 0; i < draw.bindings.size(); i++) {
         if (draw.bindings[i].kind == GpuBindingKind::StorageImage) {
            CopyBackImage(draw.bindings[i], bs.images[i], cb);
         }
      }
      // Makes the writes of the copies, the shaders and transform feedback visible to host reads;
      // waiting for the queue alone does not promise that.
      VkMemoryBarrier mb{};
      mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
      mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
      mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                           &mb, 0, nullptr, 0, nullptr);
      vkEndCommandBuffer(cb);
      Submit(cb);

      std::vector<uint8_t> px = ReadBuffer(pixelBuf);
      // Four words per pixel, targets in order, so the vector holds exactly the bytes of pixelBuf.
      result.pixels.resize(size_t(kSize) * kSize * 4 * targets);
      std::memcpy(result.pixels.data(), px.data(), px.size());
      if (draw.depth) {
         std::vector<uint8_t> dp = ReadBuffer(depthBuf);
         result.depth.resize(kSize * kSize);
         std::memcpy(result.depth.data(), dp.data(), dp.size());
      }
      for (const Buffer &b : xfb) {
         result.xfb.push_back(ReadBuffer(b));
      }
      ReadBindings(draw.bindings, bs, &result);
   } else {
      // The command buffer is ended but not submitted, so the recorded uploads never run and the
      // result carries no pixels.
      vkEndCommandBuffer(cb);
      result.error = "pipeline creation failed\n";
   }
   // The command buffer goes first, because it refers to the objects destroyed below.
   vkFreeCommandBuffers(d, gCtx.pool, 1, &cb);

   vkDestroyPipeline(d, pipeline, nullptr);
   for (VkShaderModule m : modules) {
      vkDestroyShaderModule(d, m, nullptr);
   }
   FreeBuffer(pixelBuf);
   FreeBuffer(depthBuf);
   if (!draw.vertexData.empty()) {
      FreeBuffer(vertexBuf);
   }
   for (const Buffer &b : xfb) {
      FreeBuffer(b);
   }
   vkDestroyFramebuffer(d, framebuffer, nullptr);
   vkDestroyRenderPass(d, renderPass, nullptr);
   FreeImage(color);
   for (const Image &im : moreColor) {
      FreeImage(im);
   }
   if (draw.depth) {
      FreeImage(depth);
   }
   if (ms) {
      FreeImage(msColor);
   }
   vkDestroyPipelineLayout(d, pipelineLayout, nullptr);
   FreeBindings(&bs);
   // Appended last, so messages raised while destroying objects are included. An empty error
   // therefore means the pipeline was made and validation reported no warning or error during the
   // run.
   result.error += gCtx.messages;
   return result;
}

namespace {

// Adds one entry per writable binding to result->storage, in list order. The index counts those
// bindings only: in a list of uniform buffer, storage buffer and storage image, the buffer is
// entry 0 and the image entry 1.
void ReadBindings(const std::vector<GpuBinding> &list, const Bindings &bs, GpuResult *result)
{
   for (size_t i = 0; i < list.size(); i++) {
      if (list[i].kind == GpuBindingKind::StorageImage) {
         // The staging buffer still holds the uploaded data of the smaller levels behind level 0,
         // so the copy is cut to level0Bytes.
         std::vector<uint8_t> all = ReadBuffer(bs.images[i].staging);
         all.resize(bs.images[i].level0Bytes);
         result->storage.push_back(all);
      } else if (ReadsBack(list[i].kind)) {
         result->storage.push_back(ReadBuffer(bs.buffers[i]));
      }
   }
}

}  // namespace

// The compute counterpart of GpuRun_Draw, with the same order of steps but no render pass, targets
// or push constants. Its results are the writable bindings alone, so a shader has to store its
// output in one of them.
GpuResult GpuRun_Dispatch(const GpuDispatch &dispatch)
{
   std::lock_guard<std::mutex> g(gCtx.lock);
   GpuResult result;
   if (!Init()) {
      result.error = gCtx.why;
      return result;
   }
   gCtx.messages.clear();
   VkDevice d = gCtx.device;
   VkCommandBuffer cb = BeginCommands();
   Bindings bs;
   MakeBindings(dispatch.bindings, VK_SHADER_STAGE_COMPUTE_BIT, cb, &bs);
   VkPipelineLayoutCreateInfo plci{};
   plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
   plci.setLayoutCount = kSets;
   plci.pSetLayouts = bs.setLayouts;
   VkPipelineLayout pipelineLayout;
   vkCreatePipelineLayout(d, &plci, nullptr, &pipelineLayout);
   VkShaderModuleCreateInfo smci{};
   smci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
   smci.codeSize = dispatch.words.size() * 4;
   smci.pCode = dispatch.words.data();
   VkShaderModule module;
   vkCreateShaderModule(d, &smci, nullptr, &module);
   VkComputePipelineCreateInfo cpci{};
   cpci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
   cpci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
   cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
   cpci.stage.module = module;
   cpci.stage.pName = "main";
   cpci.layout = pipelineLayout;
   VkPipeline pipeline = VK_NULL_HANDLE;
   VkResult pr = vkCreateComputePipelines(d, VK_NULL_HANDLE, 1, &cpci, nullptr, &pipeline);
   if (pr == VK_SUCCESS) {
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, kSets, bs.sets,
                              0, nullptr);
      vkCmdDispatch(cb, dispatch.groups[0], dispatch.groups[1], dispatch.groups[2]);
      // CopyBackImage waits for the shader's writes itself, so no separate barrier is needed
      // between the dispatch and these copies.
      for (size_t i = 0; i < dispatch.bindings.size(); i++) {
         if (dispatch.bindings[i].kind == GpuBindingKind::StorageImage) {
            CopyBackImage(dispatch.bindings[i], bs.images[i], cb);
         }
      }
      // Storage buffers are read straight from their own memory, so this barrier has to cover the
      // shader's writes as well as the image copies.
      VkMemoryBarrier mb{};
      mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
      mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
      mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                           &mb, 0, nullptr, 0, nullptr);
      vkEndCommandBuffer(cb);
      Submit(cb);
      ReadBindings(dispatch.bindings, bs, &result);
   } else {
      // Ended without being submitted, as in a failed draw; `storage` stays empty and the clean-up
      // below still runs.
      vkEndCommandBuffer(cb);
      result.error = "pipeline creation failed\n";
   }
   vkFreeCommandBuffers(d, gCtx.pool, 1, &cb);
   vkDestroyPipeline(d, pipeline, nullptr);
   vkDestroyShaderModule(d, module, nullptr);
   vkDestroyPipelineLayout(d, pipelineLayout, nullptr);
   FreeBindings(&bs);
   result.error += gCtx.messages;
   return result;
}
