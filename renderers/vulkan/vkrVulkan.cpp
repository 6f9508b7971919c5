// Loading the Vulkan library and filling the dispatch page in its three
// stages.
#include "renderers/vulkan/vkrVulkan.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstring>

#include "main/qelHost.h"
#include "platform/qelbase/file.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "renderers/vulkan/vkrDevice.h"

// Opens the Vulkan library and fills the dispatch page VK, mostly by walking VKRProcTable. The
// stages must run in order: VKR_Vulkan_Load gets GetInstanceProcAddr and the other global calls,
// the instance stage uses that pointer to fetch GetDeviceProcAddr among others, and the device
// stage fetches through the latter. Each stage makes the page writable only around its own writes.
// A separate flag records that a device was left busy and steers the leak checker.
VKRDispatch VK;
const char *VKRVulkanLibraryName = "libvulkan.so.1";

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature; that test sits in a
// nested #if because a compiler without __has_feature could not parse the call.
#define VKR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VKR_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

void *gLibrary = nullptr;

#define VKR_PROC_COUNT(name, group, wrapped) +1
// The rows expand to 0 +1 +1 and so on, so a row added without raising VKR_NUM_PROCS stops the
// build.
static_assert(0 VKR_VULKAN_PROCS(VKR_PROC_COUNT) == VKR_NUM_PROCS);
#undef VKR_PROC_COUNT

void **Field(uint32_t index)
{
   return reinterpret_cast<void **>(reinterpret_cast<uint8_t *>(&VK) + VKRProcTable[index].offset);
}

void Protect(bool readOnly)
{
   QELHost_MemProtect(&VK, sizeof VK, readOnly);
}

// Fetches every entry point of the groups for which `want` holds, in page
// order; false at the first one the loader does not know.
template <typename Want, typename Fetch>
bool FetchGroups(Want want, Fetch fetch)
{
   for (uint32_t i = 0; i < VKR_NUM_PROCS; i++) {
      if (!want(VKRProcTable[i].group)) {
         continue;
      }
      void *p = fetch(VKRProcTable[i].name);
      // A miss ends the walk, but the pointers stored before it stay in the page.
      if (p == nullptr) {
         return false;
      }
      *Field(i) = p;
   }
   return true;
}

}  // namespace

const VKRProcInfo VKRProcTable[VKR_NUM_PROCS] = {
#define VKR_PROC_ROW(name, group, wrapped)                                                         \
   {"vk" #name, static_cast<uint16_t>(offsetof(VKRDispatch, name)), group, wrapped != 0},
   VKR_VULKAN_PROCS(VKR_PROC_ROW)
#undef VKR_PROC_ROW
};

bool VKR_Vulkan_GroupEnabled(VKRProcGroup group, const VKRDeviceExtFlags *f)
{
   // Without a default label, compilers can warn when a new group has no case. The flags are read
   // only for the gated groups; VKR_PG_INST_PROPS2 is not one of them.
   switch (group) {
   case VKR_PG_GLOBAL:
   case VKR_PG_INSTANCE:
   case VKR_PG_INST_PROPS2:
   case VKR_PG_DEVICE:
      return true;
   case VKR_PG_INST_DEBUG: return f->instanceDebugUtils != 0;
   case VKR_PG_INST_SURFACE: return f->surface != 0;
   case VKR_PG_DEV_DEBUG: return f->deviceDebugUtils != 0;
   case VKR_PG_EXT_DYNAMIC_STATE: return f->extendedDynamicState != 0;
   case VKR_PG_LINE_RASTER: return f->lineRasterization != 0;
   case VKR_PG_TRANSFORM_FEEDBACK: return f->transformFeedback != 0;
   case VKR_PG_DYNAMIC_RENDERING: return f->dynamicRendering != 0;
   case VKR_PG_FENCE_FD: return f->externalFenceFd != 0;
   case VKR_PG_MEMORY_FD: return f->externalMemoryFd != 0;
   case VKR_PG_MEMORY_WIN32: return f->externalMemoryWin32 != 0;
   case VKR_PG_SEMAPHORE_FD: return f->externalSemaphoreFd != 0;
   case VKR_PG_YCBCR: return f->samplerYcbcrConversion != 0;
   case VKR_PG_SWAPCHAIN: return f->swapchain != 0;
   case VKR_PG_COUNT: break;
   }
   NOT_REACHED();
}

bool VKR_Vulkan_Load(const VkAllocationCallbacks *allocator)
{
   gLibrary = Posix_Dlopen(VKRVulkanLibraryName, RTLD_LAZY | RTLD_GLOBAL); // 0x101
   if (gLibrary == nullptr) {
      // dlerror may return null, which must not reach the %s below.
      const char *err = dlerror();
      Warning("Vulkan Renderer: Failed to open %s library: %s\n", VKRVulkanLibraryName,
              err != nullptr ? err : "");
      return false;
   }
   Protect(false);
   // Drops the pointers of an earlier load, so the fields of a group that stays disabled are null.
   memset(&VK, 0, sizeof VK);
   void *gipa = dlsym(gLibrary, "vkGetInstanceProcAddr");
   if (gipa == nullptr) {
      Warning("Vulkan Renderer: Could not find vkGetInstanceProcAddr in %s\n", VKRVulkanLibraryName);
      Protect(true);
      return false;
   }
   // Looked up with dlsym because the other pointers are all fetched through it, directly or by
   // way of GetDeviceProcAddr.
   VK.GetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(gipa);
   const char *const globals[] = {"vkCreateInstance", "vkEnumerateInstanceExtensionProperties",
                                  "vkEnumerateInstanceLayerProperties"};
   // Paired with globals by index: both lists must keep the same order, and the loop count must
   // follow their length.
   void **fields[] = {reinterpret_cast<void **>(&VK.CreateInstance),
                      reinterpret_cast<void **>(&VK.EnumerateInstanceExtensionProperties),
                      reinterpret_cast<void **>(&VK.EnumerateInstanceLayerProperties)};
   for (size_t i = 0; i < 3; i++) {
      void *p = reinterpret_cast<void *>(VK.GetInstanceProcAddr(VK_NULL_HANDLE, globals[i]));
      if (p == nullptr) {
         Protect(true);
         return false;
      }
      *fields[i] = p;
   }
   VK.allocator = allocator;
   Protect(true);
   return true;
}

bool VKR_Vulkan_LoadInstanceProcs(VkInstance instance, const VKRDeviceExtFlags *flags)
{
   Protect(false);
   auto fetch = [instance](const char *name) {
      return reinterpret_cast<void *>(VK.GetInstanceProcAddr(instance, name));
   };
   // Core first, then debug utils, the properties2 family and the surface
   // queries, each group only when its flag is set.
   const VKRProcGroup order[] = {VKR_PG_INSTANCE, VKR_PG_INST_DEBUG, VKR_PG_INST_PROPS2,
                                 VKR_PG_INST_SURFACE};
   bool ok = true;
   // Each enabled group takes its own pass over the table, so the groups are fetched in this order
   // whatever the row order is.
   for (VKRProcGroup g : order) {
      if (!VKR_Vulkan_GroupEnabled(g, flags)) {
         continue;
      }
      if (!FetchGroups([g](VKRProcGroup x) { return x == g; }, fetch)) {
         ok = false;
         break;
      }
   }
   Protect(true);
   return ok;
}

bool VKR_Vulkan_LoadDeviceProcs(VkDevice device, const VKRDeviceExtFlags *flags)
{
   Protect(false);
   auto fetch = [device](const char *name) {
      return reinterpret_cast<void *>(VK.GetDeviceProcAddr(device, name));
   };
   const VKRProcGroup order[] = {
      VKR_PG_DEVICE,        VKR_PG_DEV_DEBUG,          VKR_PG_EXT_DYNAMIC_STATE,
      VKR_PG_LINE_RASTER,   VKR_PG_TRANSFORM_FEEDBACK, VKR_PG_DYNAMIC_RENDERING,
      VKR_PG_FENCE_FD,      VKR_PG_MEMORY_FD,          VKR_PG_MEMORY_WIN32,
      VKR_PG_SEMAPHORE_FD,  VKR_PG_YCBCR,              VKR_PG_SWAPCHAIN,
   };
   bool ok = true;
   for (VKRProcGroup g : order) {
      if (!VKR_Vulkan_GroupEnabled(g, flags)) {
         continue;
      }
      // GetDeviceProcAddr gives null for a command whose extension is not enabled on the device,
      // so a flag set without its extension fails the whole stage.
      if (!FetchGroups([g](VKRProcGroup x) { return x == g; }, fetch)) {
         ok = false;
         break;
      }
   }
   Protect(true);
   return ok;
}

void VKR_Vulkan_Unload(void)
{
   // The test, with the reset below, makes a repeated call do nothing.
   if (gLibrary != nullptr) {
      dlclose(gLibrary);
      gLibrary = nullptr;
   }
}

void VKR_Vulkan_PinDrivers(void)
{
#if defined(VKR_ADDRESS_SANITIZER)
   // Drivers are the loaded modules named "libvulkan_<driver>.so...".
   dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *) {
         // The main program can be listed with an empty name, which fails the prefix test. The
         // loader, libvulkan.so.1, fails it too, as its tenth character is a dot and not an
         // underscore.
         const char *path = info->dlpi_name;
         const char *base = path != nullptr ? strrchr(path, '/') : nullptr;
         base = base != nullptr ? base + 1 : path;
         if (base != nullptr && strncmp(base, "libvulkan_", 10) == 0) {
            // A second reference that is never dropped; RTLD_NODELETE
            // keeps the module through the loader's dlclose.
            dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
         }
         // Zero continues the iteration; any other value would stop it at this module and leave
         // later drivers unpinned.
         return 0;
      },
      nullptr);
#endif
}

namespace {
// Starts false and is only ever set to true; atomic, so one thread may set it while another reads
// it.
std::atomic<bool> gDeviceLeftBusy;
}  // namespace

void VKR_Vulkan_LeaveDeviceBusy(void)
{
   gDeviceLeftBusy = true;
}

bool VKR_Vulkan_DeviceLeftBusy(void)
{
   return gDeviceLeftBusy;
}

#if defined(VKR_ADDRESS_SANITIZER)
// Read by the leak checker when it first checks, at the process's end.
extern "C" const char *__lsan_default_suppressions(void)
{
   // The pattern matches part of a module name, and its underscore keeps the loader's own
   // libvulkan.so.1 outside the suppression.
   return gDeviceLeftBusy ? "leak:libvulkan_\n" : "";
}
#endif

bool VKR_Vulkan_IsLoaded(void)
{
   return gLibrary != nullptr;
}
