// Timed wrappers of the Vulkan entry points.
#include "renderers/vulkan/vkrStats.h"

#include <cstring>
#include <type_traits>

#include "main/qelHost.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"

namespace {

// Replaces the global dispatch table VK with a page of timing wrappers and can put the original
// back. Installing copies VK into gSaved, fills a second page with wrapper pointers and copies
// that page over VK. Each wrapper then finds the driver's function in gSaved by byte offset, so
// gSaved has to be filled before VK is overwritten. Without QEL_BUILD_STATS both calls are empty
// and gInstalled stays false.
alignas(VKR_PAGE_SIZE) VKRDispatch gSaved;
bool gInstalled;

}  // namespace

#if QEL_BUILD_STATS

namespace {

template <typename Fn, size_t Offset, uint64_t *Counter>
struct VKRWrapper;

// Offset and Counter are template arguments, so each entry point gets its own plain function with
// the driver's exact signature, which can be stored directly in the table.
template <typename R, typename... A, size_t Offset, uint64_t *Counter>
struct VKRWrapper<R(VKAPI_PTR *)(A...), Offset, Counter> {
   static R VKAPI_PTR Call(A... args)
   {
      QELStatsTimer timer{Counter, 0, 0, nullptr};
      QELStats_TimerStart(&timer);
      R(VKAPI_PTR * fn)(A...);
      memcpy(&fn, reinterpret_cast<const uint8_t *>(&gSaved) + Offset, sizeof fn);
      // A void entry point has no result to hold while the timer stops, hence two branches.
      if constexpr (std::is_void_v<R>) {
         fn(args...);
         QELStats_TimerStop(&timer);
      } else {
         R r = fn(args...);
         QELStats_TimerStop(&timer);
         return r;
      }
   }
};

}  // namespace

// One timer per wrapped entry point, named after the wrapper; the fields
// GetPhysicalDeviceFeatures2KHR and GetPhysicalDeviceProperties2KHR are
// counted without their KHR suffix.
QELSTAT_DEFINE_TIMER(VKR_vkGetPhysicalDeviceFeatures2);
QELSTAT_DEFINE_TIMER(VKR_vkGetPhysicalDeviceProperties2);
#define VKR_COUNTER_GetPhysicalDeviceFeatures2KHR QELStatVar_VKR_vkGetPhysicalDeviceFeatures2
#define VKR_COUNTER_GetPhysicalDeviceProperties2KHR QELStatVar_VKR_vkGetPhysicalDeviceProperties2
#include "renderers/vulkan/vkrStatsTimers.inc"

namespace {

// The wrapper page, in page order; the unwrapped entry point stays NULL.
void FillWrappers(VKRDispatch *page)
{
#define VKR_STORE_WRAPPER(name, group, wrapped) VKR_STORE_WRAPPER_##wrapped(name)
#define VKR_STORE_WRAPPER_0(name) page->name = nullptr;
#define VKR_STORE_WRAPPER_1(name)                                                                  \
   page->name = VKRWrapper<PFN_vk##name, offsetof(VKRDispatch, name), VKR_COUNTER(name)>::Call;
   VKR_VULKAN_PROCS(VKR_STORE_WRAPPER)
#undef VKR_STORE_WRAPPER
#undef VKR_STORE_WRAPPER_0
#undef VKR_STORE_WRAPPER_1
}

}  // namespace

// Must run while VK holds the driver's entry points, because whatever VK holds here is what the
// wrappers will call.
void VKR_Stats_InstallWrappers(void)
{
   QELHost_MemProtect(&gSaved, sizeof gSaved, false);
   memcpy(&gSaved, &VK, sizeof VK);
   QELHost_MemProtect(&gSaved, sizeof gSaved, true);
   VERIFY(memcmp(&gSaved, &VK, sizeof VK) == 0);
   alignas(VKR_PAGE_SIZE) static VKRDispatch page;
   memset(&page, 0, sizeof page);
   FillWrappers(&page);
   // The memset cleared this field and callers pass VK.allocator to Vulkan, so it is carried over
   // unwrapped.
   page.allocator = VK.allocator;
   QELHost_MemProtect(&VK, sizeof VK, false);
   memcpy(&VK, &page, sizeof VK);
   QELHost_MemProtect(&VK, sizeof VK, true);
   VERIFY(memcmp(&VK, &page, sizeof VK) == 0);
   gInstalled = true;
}

void VKR_Stats_RestoreDispatch(void)
{
   // Before an install gSaved is all zero, and copying it would wipe VK.
   if (!gInstalled) {
      return;
   }
   QELHost_MemProtect(&VK, sizeof VK, false);
   memcpy(&VK, &gSaved, sizeof VK);
   QELHost_MemProtect(&VK, sizeof VK, true);
   gInstalled = false;
}

#else

void VKR_Stats_InstallWrappers(void) {}
void VKR_Stats_RestoreDispatch(void) {}

#endif

const VKRDispatch *VKR_Stats_SavedPage(void)
{
   return &gSaved;
}

bool VKR_Stats_Installed(void)
{
   return gInstalled;
}
