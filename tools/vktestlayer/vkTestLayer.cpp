// VK_LAYER_CORVEL_test: a Vulkan layer for the renderer's tests over any
// driver. Knobs, read from the environment at each call:
//   CORVEL_VKTEST_HIDE_EXTENSION  a device extension the device does not list
//   CORVEL_VKTEST_MAX_XFB_BUFFERS  lowers maxTransformFeedbackBuffers
//   CORVEL_VKTEST_MAX_VERTEX_BINDINGS  lowers maxVertexInputBindings
//   CORVEL_VKTEST_PHYSICAL_DEVICES  the instance lists this many physical
//                                   devices (the driver's, repeated)
//   CORVEL_VKTEST_FAIL_SHADER_MODULE  vkCreateShaderModule fails with
//                                     VK_ERROR_OUT_OF_HOST_MEMORY
//   CORVEL_VKTEST_FAIL_CREATE  the named vkCreate* call of VKTEST_LOGGED_CALLS
//                              fails with VK_ERROR_OUT_OF_HOST_MEMORY and
//                              makes nothing (its handles VK_NULL_HANDLE)
//   CORVEL_VKTEST_MAX_SAMPLER_ALLOCATIONS  reports maxSamplerAllocationCount
//   CORVEL_VKTEST_MAX_CUSTOM_BORDER_SAMPLERS  reports maxCustomBorderColorSamplers
//   CORVEL_VKTEST_MAX_SAMPLER_LOD_BIAS  reports maxSamplerLodBias
//   CORVEL_VKTEST_MAX_TEXEL_BUFFER_ELEMENTS  reports maxTexelBufferElements
//   CORVEL_VKTEST_TEXEL_BUFFER_ALIGNMENT  reports minTexelBufferOffsetAlignment
// It counts the device's vkAllocateMemory, vkFreeMemory, vkMapMemory and
// vkUnmapMemory calls; a test reads them through VkTestLayer_GetCounts
// (exported, found with dlsym on the loaded layer). It logs, in order, the
// names of the command-recording calls of VKTEST_LOGGED_CALLS, of
// vkQueueSubmit and of the creations listed there: VkTestLayer_GetCallLog copies the log out,
// VkTestLayer_ClearCallLog empties it. The create infos of samplers and
// buffer views are kept beside the log (VkTestLayer_GetSamplerInfos,
// VkTestLayer_GetBufferViewInfos, emptied with it); VkTestLayer_GetDestroys
// counts the destroy calls of samplers, image views and buffer views.
// Everything else passes through to the next layer or the driver.
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

#include "tools/vktestlayer/vkTestLayer.h"

namespace {

// The next layer's or driver's entry points. CreateInstance fills the instance-level ones and
// CreateDevice the memory ones, each from the chain link the loader passes in, and the wrappers
// below do their counting or editing and then call through them. There is one set per process, so
// a later instance or device replaces the pointers of an earlier one.
PFN_vkGetInstanceProcAddr gNextGipa;
PFN_vkGetDeviceProcAddr gNextGdpa;
PFN_vkEnumerateDeviceExtensionProperties gNextEnumerate;
PFN_vkGetPhysicalDeviceProperties2 gNextProps2;
PFN_vkGetPhysicalDeviceProperties2KHR gNextProps2KHR;
PFN_vkEnumeratePhysicalDevices gNextEnumerateDevices;
PFN_vkAllocateMemory gNextAllocate;
PFN_vkFreeMemory gNextFree;
PFN_vkMapMemory gNextMap;
PFN_vkUnmapMemory gNextUnmap;
std::mutex gLock;
// Running totals of the memory calls. They are atomic because Vulkan lets several threads allocate
// and map at once. Nothing sets them back to zero, and clearing the call log leaves them alone.
std::atomic<uint32_t> gAllocs, gFrees, gMaps, gUnmaps;

// One list drives four things that must agree on order: the LoggedCall enum, kLoggedNames, the
// slots of gNextCalls and the wrappers chosen in GetDeviceProcAddr. Adding a call here is enough
// to have it logged, as long as the Vulkan headers declare a PFN_ type for it. Core and KHR
// spellings are separate entries, since a program looks each up by its own name.
#define VKTEST_LOGGED_CALLS(X)                                                                     \
   X(vkCmdDraw) X(vkCmdDrawIndexed) X(vkCmdDrawIndirect) X(vkCmdDrawIndexedIndirect)             \
   X(vkCmdDispatch) X(vkCmdDispatchIndirect) X(vkCmdSetViewport) X(vkCmdSetScissor)             \
   X(vkCmdSetDepthBias) X(vkCmdSetBlendConstants) X(vkCmdSetCullModeEXT)                        \
   X(vkCmdSetFrontFaceEXT) X(vkCmdSetStencilReference) X(vkCmdSetStencilWriteMask)              \
   X(vkCmdSetStencilCompareMask) X(vkCmdSetLineWidth) X(vkCmdSetLineStippleEXT)                 \
   X(vkCmdBindPipeline) X(vkCmdBindDescriptorSets) X(vkCmdBindVertexBuffers)                    \
   X(vkCmdBindIndexBuffer) X(vkCmdPushConstants) X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) \
   X(vkCmdBeginRendering) X(vkCmdEndRendering) X(vkCmdBeginRenderingKHR)                        \
   X(vkCmdEndRenderingKHR) X(vkCmdPipelineBarrier) X(vkCmdClearAttachments)                     \
   X(vkCmdClearColorImage) X(vkCmdFillBuffer) X(vkCmdCopyBuffer) X(vkCmdUpdateBuffer)           \
   X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdCopyImage) X(vkCmdBlitImage)      \
   X(vkCmdBeginQuery) X(vkCmdEndQuery) X(vkCmdResetQueryPool) X(vkCmdWriteTimestamp)            \
   X(vkCmdBeginQueryIndexedEXT) X(vkCmdEndQueryIndexedEXT)                                      \
   X(vkCmdBindTransformFeedbackBuffersEXT) X(vkCmdBeginTransformFeedbackEXT)                    \
   X(vkCmdEndTransformFeedbackEXT) X(vkCmdDrawIndirectByteCountEXT) X(vkQueueSubmit) \
   X(vkCreateShaderModule) X(vkCreateRenderPass) X(vkCreateFramebuffer)                          \
   X(vkCreateGraphicsPipelines) X(vkCreateComputePipelines) X(vkCreatePipelineLayout)            \
   X(vkCreateDescriptorSetLayout) X(vkCreateImageView) X(vkCreateBufferView) X(vkCreateSampler)

enum LoggedCall : uint32_t {
// Numbers follow list order: kCall_vkCmdDraw is 0, kCall_vkCmdDrawIndexed is 1, and
// kNumLoggedCalls, coming last, equals the length of the list and sizes the tables.
#define VKTEST_ENUM(name) kCall_##name,
   VKTEST_LOGGED_CALLS(VKTEST_ENUM)
#undef VKTEST_ENUM
   kNumLoggedCalls
};
const char *const kLoggedNames[kNumLoggedCalls] = {
#define VKTEST_NAME(name) #name,
   VKTEST_LOGGED_CALLS(VKTEST_NAME)
#undef VKTEST_NAME
};
// The next function for each logged call, indexed by LoggedCall. GetDeviceProcAddr stores a slot
// before it returns the matching wrapper, so a wrapper obtained there finds its slot filled. Slots
// are atomic because a name may be looked up again while another thread is inside the wrapper.
std::atomic<PFN_vkVoidFunction> gNextCalls[kNumLoggedCalls];
// Guards gCallLog, gSamplerInfos and gBufferViewInfos together. It is not recursive, so LogCall,
// RecordCreateInfo and CopyOut, which take it themselves, must not be called with it held.
std::mutex gLogLock;
// Holds LoggedCall numbers, not strings; VkTestLayer_GetCallLog turns them into names.
std::vector<uint32_t> gCallLog;
std::vector<VkTestLayerSampler> gSamplerInfos;
std::vector<VkTestLayerBufferView> gBufferViewInfos;
std::atomic<uint32_t> gDestroySamplers, gDestroyImageViews, gDestroyBufferViews;
PFN_vkDestroySampler gNextDestroySampler;
PFN_vkDestroyImageView gNextDestroyImageView;
PFN_vkDestroyBufferView gNextDestroyBufferView;

void RecordCreateInfo(const VkSamplerCreateInfo *i)
{
   // Zeroed first, so customBorder reads as four zeros when no custom border colour is chained.
   VkTestLayerSampler r{};
   r.magFilter = i->magFilter;
   r.minFilter = i->minFilter;
   r.mipmapMode = i->mipmapMode;
   r.addressU = i->addressModeU;
   r.addressV = i->addressModeV;
   r.addressW = i->addressModeW;
   r.mipLodBias = i->mipLodBias;
   r.anisotropyEnable = i->anisotropyEnable;
   r.maxAnisotropy = i->maxAnisotropy;
   r.compareEnable = i->compareEnable;
   r.compareOp = i->compareOp;
   r.borderColor = i->borderColor;
   r.flags = i->flags;
   // Extension structs hang off pNext in no fixed order. Each begins with sType and pNext, so the
   // chain can be walked through VkBaseInStructure and a struct cast to its real type once its
   // sType matches.
   for (auto *s = static_cast<const VkBaseInStructure *>(i->pNext); s != nullptr; s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT) {
         // customBorderColor is a union, and the copy takes its 16 bytes as they are. For an
         // integer border colour the floats in the record therefore carry the integers' bit
         // patterns, not their converted values.
         memcpy(r.customBorder,
                reinterpret_cast<const VkSamplerCustomBorderColorCreateInfoEXT *>(s)
                   ->customBorderColor.float32,
                sizeof r.customBorder);
      }
   }
   // The lock is taken only after the record is built, so just the append is serialised.
   std::lock_guard<std::mutex> g(gLogLock);
   gSamplerInfos.push_back(r);
}

void RecordCreateInfo(const VkBufferViewCreateInfo *i)
{
   std::lock_guard<std::mutex> g(gLogLock);
   gBufferViewInfos.push_back({static_cast<uint32_t>(i->format), i->offset, i->range});
}

template <typename T>
void RecordCreateInfo(const T *)
{
}

VKAPI_ATTR void VKAPI_CALL DestroySampler(VkDevice d, VkSampler s, const VkAllocationCallbacks *a)
{
   // Destroying VK_NULL_HANDLE is legal in Vulkan and does nothing, so it is forwarded but not
   // counted. The total then counts real objects and can be compared with the number of successful
   // creations. The image view and buffer view wrappers keep the same rule.
   if (s != VK_NULL_HANDLE) {
      gDestroySamplers++;
   }
   gNextDestroySampler(d, s, a);
}

VKAPI_ATTR void VKAPI_CALL DestroyImageView(VkDevice d, VkImageView v, const VkAllocationCallbacks *a)
{
   if (v != VK_NULL_HANDLE) {
      gDestroyImageViews++;
   }
   gNextDestroyImageView(d, v, a);
}

VKAPI_ATTR void VKAPI_CALL DestroyBufferView(VkDevice d, VkBufferView v,
                                             const VkAllocationCallbacks *a)
{
   if (v != VK_NULL_HANDLE) {
      gDestroyBufferViews++;
   }
   gNextDestroyBufferView(d, v, a);
}

// Wrappers call this before they forward, so the log keeps the order in which calls entered the
// layer, and a call that then fails is logged too.
void LogCall(uint32_t call)
{
   std::lock_guard<std::mutex> g(gLogLock);
   gCallLog.push_back(call);
}

// One wrapper per logged entry point, made from its PFN type: it logs the
// call and passes it on.
template <uint32_t I, typename F>
struct Logged;
const char *Knob(const char *name)
{
   const char *v = getenv(name);
   // A variable set to an empty string counts as unset, so a test can switch a knob off without
   // removing it from the environment.
   return v != nullptr && v[0] != '\0' ? v : nullptr;
}

// Whether the creation named by the knob is this call.
bool FailsCreate(const char *name)
{
   const char *fail = Knob("CORVEL_VKTEST_FAIL_CREATE");
   // The name must match in full. The prefix check limits the knob to creations: naming
   // vkQueueSubmit, which is also in the logged list and returns a VkResult, fails nothing.
   return fail != nullptr && strncmp(name, "vkCreate", 8) == 0 && strcmp(fail, name) == 0;
}

template <uint32_t I, typename R, typename... A>
struct Logged<I, R(VKAPI_PTR *)(A...)> {
   static R VKAPI_CALL Call(A... args)
   {
      LogCall(I);
      // Argument 1 of these two calls is the create info. It is recorded before the failure check,
      // so creations that the knob makes fail still show up among the infos.
      if constexpr (I == kCall_vkCreateSampler || I == kCall_vkCreateBufferView) {
         RecordCreateInfo(std::get<1>(std::forward_as_tuple(args...)));
      }
      // Decided at compile time, since the body reads a last argument as a pointer. The void
      // vkCmd* calls skip it entirely; vkQueueSubmit, which returns VkResult, does compile it.
      if constexpr (std::is_same_v<R, VkResult> && sizeof...(A) >= 2) {
         if (FailsCreate(kLoggedNames[I])) {
            // The created handles: the last argument (pipelines: an array).
            auto t = std::forward_as_tuple(args...);
            auto *out = std::get<sizeof...(A) - 1>(t);
            // Pipeline creation takes device, cache, count, infos, allocator and output array, so
            // argument 2 is the count. With a count of 3, out[0] to out[2] are all cleared.
            if constexpr (std::is_same_v<decltype(out), VkPipeline *>) {
               for (uint32_t i = 0; i < std::get<2>(t); i++) {
                  out[i] = VK_NULL_HANDLE;
               }
            } else if constexpr (std::is_pointer_v<std::remove_pointer_t<decltype(out)>>) {
               *out = VK_NULL_HANDLE;
            }
            // Returning here keeps the call from reaching the driver, so no object exists that
            // would have to be destroyed.
            return VK_ERROR_OUT_OF_HOST_MEMORY;
         }
      }
      // Slots hold the untyped PFN_vkVoidFunction, so the pointer is cast back to this call's own
      // type before use; calling through any other type would be undefined.
      return reinterpret_cast<R(VKAPI_PTR *)(A...)>(gNextCalls[I].load())(args...);
   }
};

// Written by hand instead of through Logged because it answers to a knob of its own. When that
// knob is set the call is logged, the driver is not reached and *module is left as the caller had
// it.
VKAPI_ATTR VkResult VKAPI_CALL CreateShaderModule(VkDevice device, const VkShaderModuleCreateInfo *info,
                                                  const VkAllocationCallbacks *alloc,
                                                  VkShaderModule *module)
{
   LogCall(kCall_vkCreateShaderModule);
   if (Knob("CORVEL_VKTEST_FAIL_SHADER_MODULE") != nullptr) {
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   auto next = reinterpret_cast<PFN_vkCreateShaderModule>(gNextCalls[kCall_vkCreateShaderModule].load());
   return next(device, info, alloc, module);
}

// Searches the create info's pNext chain for the loader's link entry. The loader may chain several
// structs with the same sType that differ in `function`, and only the VK_LAYER_LINK_INFO one
// carries pLayerInfo, so both are compared. `function` is read only after sType matches, because
// other structs have different fields there. Returns null when no link is present.
template <typename T>
const T *FindLinkInfo(const void *chain, VkStructureType type)
{
   for (auto *s = static_cast<const VkBaseInStructure *>(chain); s != nullptr; s = s->pNext) {
      auto *info = reinterpret_cast<const T *>(s);
      if (s->sType == type && info->function == VK_LAYER_LINK_INFO) {
         return info;
      }
   }
   return nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo *info,
                                              const VkAllocationCallbacks *alloc,
                                              VkInstance *instance)
{
   auto *link = const_cast<VkLayerInstanceCreateInfo *>(FindLinkInfo<VkLayerInstanceCreateInfo>(
      info->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO));
   if (link == nullptr) {
      return VK_ERROR_INITIALIZATION_FAILED;
   }
   PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
   // Moves the chain on by one link before calling down. The next layer reads pLayerInfo the same
   // way, and without this step it would find this layer's link and take the wrong next function.
   // The loader's protocol expects the edit, hence the const_cast above.
   link->u.pLayerInfo = link->u.pLayerInfo->pNext;
   {
      std::lock_guard<std::mutex> g(gLock);
      gNextGipa = next;
   }
   // No instance exists yet, so this lookup passes VK_NULL_HANDLE, which Vulkan allows for
   // vkCreateInstance.
   auto create = reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
   VkResult r = create(info, alloc, instance);
   // *instance is a usable handle only after success, and the lookups below need it. The core and
   // KHR property functions are fetched separately so that each wrapper forwards to the function
   // of its own name.
   if (r == VK_SUCCESS) {
      std::lock_guard<std::mutex> g(gLock);
      gNextEnumerate = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
         next(*instance, "vkEnumerateDeviceExtensionProperties"));
      gNextProps2 = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(
         next(*instance, "vkGetPhysicalDeviceProperties2"));
      gNextProps2KHR = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2KHR>(
         next(*instance, "vkGetPhysicalDeviceProperties2KHR"));
      gNextEnumerateDevices = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
         next(*instance, "vkEnumeratePhysicalDevices"));
   }
   return r;
}

// Follows the same steps as CreateInstance: find the link, take the next pointers, advance the
// link, create, then look up functions on the new handle. The device link supplies two lookups,
// one to find vkCreateDevice and one for the device's own functions.
VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice phys, const VkDeviceCreateInfo *info,
                                            const VkAllocationCallbacks *alloc, VkDevice *device)
{
   auto *link = const_cast<VkLayerDeviceCreateInfo *>(FindLinkInfo<VkLayerDeviceCreateInfo>(
      info->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO));
   if (link == nullptr) {
      return VK_ERROR_INITIALIZATION_FAILED;
   }
   PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
   PFN_vkGetDeviceProcAddr gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
   link->u.pLayerInfo = link->u.pLayerInfo->pNext;
   {
      std::lock_guard<std::mutex> g(gLock);
      gNextGdpa = gdpa;
   }
   auto create = reinterpret_cast<PFN_vkCreateDevice>(gipa(VK_NULL_HANDLE, "vkCreateDevice"));
   VkResult r = create(phys, info, alloc, device);
   if (r == VK_SUCCESS) {
      std::lock_guard<std::mutex> g(gLock);
      // The memory functions are resolved here because GetDeviceProcAddr returns their wrappers
      // from a fixed table without asking the next layer for them.
      gNextAllocate = reinterpret_cast<PFN_vkAllocateMemory>(gdpa(*device, "vkAllocateMemory"));
      gNextFree = reinterpret_cast<PFN_vkFreeMemory>(gdpa(*device, "vkFreeMemory"));
      gNextMap = reinterpret_cast<PFN_vkMapMemory>(gdpa(*device, "vkMapMemory"));
      gNextUnmap = reinterpret_cast<PFN_vkUnmapMemory>(gdpa(*device, "vkUnmapMemory"));
   }
   return r;
}

VKAPI_ATTR VkResult VKAPI_CALL AllocateMemory(VkDevice device, const VkMemoryAllocateInfo *info,
                                              const VkAllocationCallbacks *alloc,
                                              VkDeviceMemory *memory)
{
   VkResult r = gNextAllocate(device, info, alloc, memory);
   // Only successes count, and FreeMemory skips null handles, so allocations minus frees gives the
   // number of live allocations. For example, 5 calls with 1 failure and 3 frees leave 4 - 3 = 1.
   if (r == VK_SUCCESS) {
      gAllocs++;
   }
   return r;
}

VKAPI_ATTR void VKAPI_CALL FreeMemory(VkDevice device, VkDeviceMemory memory,
                                      const VkAllocationCallbacks *alloc)
{
   if (memory != VK_NULL_HANDLE) {
      gFrees++;
   }
   gNextFree(device, memory, alloc);
}

VKAPI_ATTR VkResult VKAPI_CALL MapMemory(VkDevice device, VkDeviceMemory memory,
                                         VkDeviceSize offset, VkDeviceSize size,
                                         VkMemoryMapFlags flags, void **data)
{
   VkResult r = gNextMap(device, memory, offset, size, flags, data);
   if (r == VK_SUCCESS) {
      gMaps++;
   }
   return r;
}

VKAPI_ATTR void VKAPI_CALL UnmapMemory(VkDevice device, VkDeviceMemory memory)
{
   gUnmaps++;
   gNextUnmap(device, memory);
}

VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(VkPhysicalDevice phys,
                                                                  const char *layer,
                                                                  uint32_t *count,
                                                                  VkExtensionProperties *props)
{
   // The loader can ask for the extensions of one layer by name. This layer adds none, so it
   // answers for itself with a count of zero instead of passing its own name down.
   if (layer != nullptr && strcmp(layer, "VK_LAYER_CORVEL_test") == 0) {
      *count = 0;
      return VK_SUCCESS;
   }
   PFN_vkEnumerateDeviceExtensionProperties next = gNextEnumerate;
   const char *hide = Knob("CORVEL_VKTEST_HIDE_EXTENSION");
   uint32_t all = 0;
   VkResult r = next(phys, layer, &all, nullptr);
   // With nothing to hide, or when the count query failed, the caller's arguments go down
   // unchanged and the next layer's answer is returned as it is.
   if (r != VK_SUCCESS || hide == nullptr) {
      return next(phys, layer, count, props);
   }
   // The whole list is fetched even if the caller asked only for a count or has a short array,
   // because the size of the filtered list is known only after every name has been compared. The
   // minimum of 1 avoids a zero-sized request, for which calloc may return null.
   auto *list = static_cast<VkExtensionProperties *>(calloc(all ? all : 1, sizeof(VkExtensionProperties)));
   next(phys, layer, &all, list);
   uint32_t kept = 0;
   for (uint32_t i = 0; i < all; i++) {
      if (strcmp(list[i].extensionName, hide) != 0) {
         // Compacts in place: kept never passes i, so an entry is not overwritten before it has
         // been read.
         list[kept++] = list[i];
      }
   }
   if (props == nullptr) {
      *count = kept;
   } else {
      // Repeats Vulkan's two-call convention on the filtered list. If the driver has 5 extensions
      // and one is hidden, kept is 4: a null props yields 4, room for 3 yields 3 entries and
      // VK_INCOMPLETE, and room for 4 or more yields 4 and VK_SUCCESS.
      uint32_t n = *count < kept ? *count : kept;
      memcpy(props, list, n * sizeof *list);
      r = n < kept ? VK_INCOMPLETE : VK_SUCCESS;
      *count = n;
   }
   free(list);
   return r;
}

VKAPI_ATTR VkResult VKAPI_CALL EnumeratePhysicalDevices(VkInstance instance, uint32_t *count,
                                                        VkPhysicalDevice *devices)
{
   PFN_vkEnumeratePhysicalDevices next = gNextEnumerateDevices;
   const char *knob = Knob("CORVEL_VKTEST_PHYSICAL_DEVICES");
   uint32_t real = 0;
   VkResult r = next(instance, &real, nullptr);
   // A driver without devices has nothing to repeat, and going on would make the modulo below
   // divide by zero.
   if (r != VK_SUCCESS || knob == nullptr || real == 0) {
      return next(instance, count, devices);
   }
   uint32_t want = static_cast<uint32_t>(atoi(knob));
   auto *list = static_cast<VkPhysicalDevice *>(calloc(real, sizeof(VkPhysicalDevice)));
   r = next(instance, &real, list);
   // VK_INCOMPLETE from the driver still leaves `real` usable handles in the list. It is turned
   // into success because completeness is judged below against the knob's number, not the
   // driver's.
   if (r == VK_SUCCESS || r == VK_INCOMPLETE) {
      r = VK_SUCCESS;
      if (devices == nullptr) {
         *count = want;
      } else {
         uint32_t n = *count < want ? *count : want;
         for (uint32_t i = 0; i < n; i++) {
            // Wraps around the driver's list. With 2 real devices and the knob at 5, the caller
            // sees devices 0, 1, 0, 1, 0, the repeats being the very same handles. A knob below
            // the real count shortens the list instead.
            devices[i] = list[i % real];
         }
         r = n < want ? VK_INCOMPLETE : VK_SUCCESS;
         *count = n;
      }
   }
   free(list);
   return r;
}

// Edits the properties after the driver has filled them in, so it must run after the forwarded
// call. A knob's number replaces the driver's value without being compared to it, and an unset
// knob leaves that value alone. atoi and atof turn text that is not a number into 0.
void LowerLimits(VkPhysicalDeviceProperties2 *p)
{
   VkPhysicalDeviceLimits &l = p->properties.limits;
   if (const char *v = Knob("CORVEL_VKTEST_MAX_VERTEX_BINDINGS")) {
      l.maxVertexInputBindings = static_cast<uint32_t>(atoi(v));
   }
   if (const char *v = Knob("CORVEL_VKTEST_MAX_SAMPLER_ALLOCATIONS")) {
      l.maxSamplerAllocationCount = static_cast<uint32_t>(atoi(v));
   }
   if (const char *v = Knob("CORVEL_VKTEST_MAX_SAMPLER_LOD_BIAS")) {
      l.maxSamplerLodBias = static_cast<float>(atof(v));
   }
   if (const char *v = Knob("CORVEL_VKTEST_MAX_TEXEL_BUFFER_ELEMENTS")) {
      l.maxTexelBufferElements = static_cast<uint32_t>(atoi(v));
   }
   if (const char *v = Knob("CORVEL_VKTEST_TEXEL_BUFFER_ALIGNMENT")) {
      l.minTexelBufferOffsetAlignment = static_cast<VkDeviceSize>(atoi(v));
   }
   // These two limits live in extension structs, so they change only when the caller chained the
   // struct in its query.
   for (auto *s = static_cast<VkBaseOutStructure *>(p->pNext); s != nullptr; s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_PROPERTIES_EXT) {
         if (const char *v = Knob("CORVEL_VKTEST_MAX_CUSTOM_BORDER_SAMPLERS")) {
            reinterpret_cast<VkPhysicalDeviceCustomBorderColorPropertiesEXT *>(s)
               ->maxCustomBorderColorSamplers = static_cast<uint32_t>(atoi(v));
         }
      }
      if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_PROPERTIES_EXT) {
         if (const char *v = Knob("CORVEL_VKTEST_MAX_XFB_BUFFERS")) {
            reinterpret_cast<VkPhysicalDeviceTransformFeedbackPropertiesEXT *>(s)
               ->maxTransformFeedbackBuffers = static_cast<uint32_t>(atoi(v));
         }
      }
   }
}

// The knobs act through this query and its KHR twin. The older vkGetPhysicalDeviceProperties is
// not in the table of GetInstanceProcAddr, so it reports the driver's own limits.
VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties2(VkPhysicalDevice phys,
                                                        VkPhysicalDeviceProperties2 *p)
{
   gNextProps2(phys, p);
   LowerLimits(p);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties2KHR(VkPhysicalDevice phys,
                                                           VkPhysicalDeviceProperties2 *p)
{
   gNextProps2KHR(phys, p);
   LowerLimits(p);
}

// Declared ahead because the table in GetInstanceProcAddr returns it.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char *name);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char *name)
{
   struct {
      const char *name;
      PFN_vkVoidFunction fn;
   } const own[] = {
      {"vkGetInstanceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(GetInstanceProcAddr)},
      {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(GetDeviceProcAddr)},
      {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(CreateInstance)},
      {"vkCreateDevice", reinterpret_cast<PFN_vkVoidFunction>(CreateDevice)},
      {"vkEnumerateDeviceExtensionProperties",
       reinterpret_cast<PFN_vkVoidFunction>(EnumerateDeviceExtensionProperties)},
      {"vkEnumeratePhysicalDevices", reinterpret_cast<PFN_vkVoidFunction>(EnumeratePhysicalDevices)},
      {"vkGetPhysicalDeviceProperties2",
       reinterpret_cast<PFN_vkVoidFunction>(GetPhysicalDeviceProperties2)},
      {"vkGetPhysicalDeviceProperties2KHR",
       reinterpret_cast<PFN_vkVoidFunction>(GetPhysicalDeviceProperties2KHR)},
   };
   // The layer's own functions are matched before gNextGipa is looked at, since vkCreateInstance
   // has to be found while no instance, and so no next pointer, exists. Any other name asked for
   // at that stage yields null.
   for (const auto &o : own) {
      if (strcmp(name, o.name) == 0) {
         return o.fn;
      }
   }
   return gNextGipa != nullptr ? gNextGipa(instance, name) : nullptr;
}

// Besides finding functions, this is where the logging is set up: looking up a logged or destroy
// call stores the next pointer and returns the wrapper. The memory wrappers come from the table
// instead, their next pointers having been set by CreateDevice.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char *name)
{
   struct {
      const char *name;
      PFN_vkVoidFunction fn;
   } const own[] = {
      {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(GetDeviceProcAddr)},
      {"vkAllocateMemory", reinterpret_cast<PFN_vkVoidFunction>(AllocateMemory)},
      {"vkFreeMemory", reinterpret_cast<PFN_vkVoidFunction>(FreeMemory)},
      {"vkMapMemory", reinterpret_cast<PFN_vkVoidFunction>(MapMemory)},
      {"vkUnmapMemory", reinterpret_cast<PFN_vkVoidFunction>(UnmapMemory)},
   };
   for (const auto &o : own) {
      if (strcmp(name, o.name) == 0) {
         return o.fn;
      }
   }
   if (gNextGdpa == nullptr) {
      return nullptr;
   }
   PFN_vkVoidFunction next = gNextGdpa(device, name);
   // A function the driver does not offer stays null. Returning a wrapper for it would make the
   // program believe it exists, and the wrapper would have nothing to call.
   if (next == nullptr) {
      return nullptr;
   }
   if (strcmp(name, "vkDestroySampler") == 0) {
      // The next pointer is stored before the wrapper is returned, as the wrapper calls it without
      // a check.
      gNextDestroySampler = reinterpret_cast<PFN_vkDestroySampler>(next);
      return reinterpret_cast<PFN_vkVoidFunction>(DestroySampler);
   }
   if (strcmp(name, "vkDestroyImageView") == 0) {
      gNextDestroyImageView = reinterpret_cast<PFN_vkDestroyImageView>(next);
      return reinterpret_cast<PFN_vkVoidFunction>(DestroyImageView);
   }
   if (strcmp(name, "vkDestroyBufferView") == 0) {
      gNextDestroyBufferView = reinterpret_cast<PFN_vkDestroyBufferView>(next);
      return reinterpret_cast<PFN_vkVoidFunction>(DestroyBufferView);
   }
   // Must stay ahead of the VKTEST_WRAP chain. The list contains this name too, and the generic
   // wrapper does not read CORVEL_VKTEST_FAIL_SHADER_MODULE.
   if (strcmp(name, "vkCreateShaderModule") == 0) {
      gNextCalls[kCall_vkCreateShaderModule] = next;
      return reinterpret_cast<PFN_vkVoidFunction>(CreateShaderModule);
   }
// Expands to one name comparison per listed call. A name that matches none of them gets the next
// function itself, so such calls bypass the layer.
#define VKTEST_WRAP(fn)                                                                             \
   if (strcmp(name, #fn) == 0) {                                                                    \
      gNextCalls[kCall_##fn] = next;                                                                \
      return reinterpret_cast<PFN_vkVoidFunction>(Logged<kCall_##fn, PFN_##fn>::Call);             \
   }
   VKTEST_LOGGED_CALLS(VKTEST_WRAP)
#undef VKTEST_WRAP
   return next;
}

}  // namespace

extern "C" VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface *v)
{
   // Interface version 2 is the first with this negotiation, so an older loader is refused.
   // Writing 2 back settles the version for both sides, even if the loader offered a higher one.
   if (v->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT || v->loaderLayerInterfaceVersion < 2) {
      return VK_ERROR_INITIALIZATION_FAILED;
   }
   v->loaderLayerInterfaceVersion = 2;
   v->pfnGetInstanceProcAddr = GetInstanceProcAddr;
   v->pfnGetDeviceProcAddr = GetDeviceProcAddr;
   // Null tells the loader that the layer has no separate lookup for physical-device functions.
   v->pfnGetPhysicalDeviceProcAddr = nullptr;
   return VK_SUCCESS;
}

// Each counter is read on its own, so the four numbers form a consistent set only while no other
// thread makes memory calls. The totals run from the loading of the layer; a test interested in
// one stretch subtracts an earlier reading.
extern "C" VKAPI_ATTR void VkTestLayer_GetCounts(VkTestLayerCounts *out)
{
   out->allocateMemory = gAllocs;
   out->freeMemory = gFrees;
   out->mapMemory = gMaps;
   out->unmapMemory = gUnmaps;
}

extern "C" VKAPI_ATTR uint32_t VkTestLayer_GetCallLog(const char **names, uint32_t max)
{
   std::lock_guard<std::mutex> g(gLogLock);
   uint32_t n = 0;
   for (uint32_t call : gCallLog) {
      // Counting goes on past max so the caller learns the full length: with 5 calls logged and
      // max 3, three names are copied and 5 is returned. With max 0 `names` is not touched. The
      // copied pointers refer to string constants, so they outlive a clear of the log.
      if (n < max) {
         names[n] = kLoggedNames[call];
      }
      n++;
   }
   return n;
}

// Empties the log and both info lists under one lock, so they cover the same stretch of calls. The
// memory and destroy totals keep running.
extern "C" VKAPI_ATTR void VkTestLayer_ClearCallLog(void)
{
   std::lock_guard<std::mutex> g(gLogLock);
   gCallLog.clear();
   gSamplerInfos.clear();
   gBufferViewInfos.clear();
}

namespace {

// Shared by the two info getters. It takes gLogLock itself and reads the size under it, so records
// cannot be added or cleared during the copy. A null `out` just asks for the count; with 4 records
// and max 2, the two oldest are copied and 4 is returned.
template <typename T>
uint32_t CopyOut(const std::vector<T> &from, T *out, uint32_t max)
{
   std::lock_guard<std::mutex> g(gLogLock);
   const auto n = static_cast<uint32_t>(from.size());
   for (uint32_t i = 0; i < n && i < max && out != nullptr; i++) {
      out[i] = from[i];
   }
   return n;
}

}  // namespace

extern "C" VKAPI_ATTR uint32_t VkTestLayer_GetSamplerInfos(VkTestLayerSampler *out, uint32_t max)
{
   return CopyOut(gSamplerInfos, out, max);
}

extern "C" VKAPI_ATTR uint32_t VkTestLayer_GetBufferViewInfos(VkTestLayerBufferView *out,
                                                              uint32_t max)
{
   return CopyOut(gBufferViewInfos, out, max);
}

// These totals are not reset by VkTestLayer_ClearCallLog, unlike the creation infos, so compare
// them with a reading taken at the time of the clear.
extern "C" VKAPI_ATTR void VkTestLayer_GetDestroys(VkTestLayerDestroys *out)
{
   out->samplers = gDestroySamplers;
   out->imageViews = gDestroyImageViews;
   out->bufferViews = gDestroyBufferViews;
}
