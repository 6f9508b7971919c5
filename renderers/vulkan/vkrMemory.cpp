// GPU memory heaps.
#include "renderers/vulkan/vkrMemory.h"

#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrDevice.h"

// Backs buffers and images with device memory and keeps the books on it. An allocation is either a
// chunk of a shared heap, kept in one linked list per memory type on the device, or a
// VkDeviceMemory of its own, and its heap pointer tells the two apart for freeing and mapping.
// Logical counters follow what callers hold, while physical ones follow the VkDeviceMemory objects
// behind it. Two 64 KB chunks in one 32 MB heap count as 2 logical allocations of 131072 bytes,
// but 1 physical allocation of 33554432. The counters and lists are changed without a lock here.
QELSTAT_DEFINE_COUNTER(VKR_GPU_Allocations);
QELSTAT_DEFINE_COUNTER(VKR_GPU_Allocated_Bytes);
QELSTAT_DEFINE_COUNTER(VKR_GPU_Deallocations);
QELSTAT_DEFINE_COUNTER(VKR_GPU_Deallocated_Bytes);

namespace {

// Keeps a high-water mark: max only ever grows, so it holds the peak after the current figure
// falls again.
template <typename T>
void Raise(T *max, T value)
{
   if (value > *max) {
      *max = value;
   }
}

// Called once per VkDeviceMemory, so a heap counts with its full size however little of it is
// handed out. PhysicalRemove must later get the same size or the totals drift.
void PhysicalAdd(VKRDevice *dev, uint64_t size)
{
   dev->physicalBytes += size;
   dev->physicalAllocs++;
   Raise(&dev->physicalMaxBytes, dev->physicalBytes);
   Raise(&dev->physicalMaxAllocs, dev->physicalAllocs);
   QELSTAT_INC(VKR_GPU_Allocations);
   QELSTAT_ADD(VKR_GPU_Allocated_Bytes, size);
}

void PhysicalRemove(VKRDevice *dev, uint64_t size)
{
   dev->physicalBytes -= size;
   dev->physicalAllocs--;
   QELSTAT_INC(VKR_GPU_Deallocations);
   QELSTAT_ADD(VKR_GPU_Deallocated_Bytes, size);
}

// The caller must have taken h out of its list first, since h itself is freed here. The size is
// read for the counters before SVGAHeap_Destroy tears down the range heap that holds it.
void DestroyHeap(VKRDevice *dev, VKRMemoryHeap *h)
{
   if (h->mapAddr != nullptr) {
      VK.UnmapMemory(dev->device, h->memory);
   }
   VK.FreeMemory(dev->device, h->memory, VK.allocator);
   PhysicalRemove(dev, h->heap.size);
   SVGAHeap_Destroy(&h->heap);
   QELMM_Free(QELMM_POOL_VULKANRENDERER, h);
}

// First fit over the type's existing heaps, then a new heap. False lets VKR_Memory_Alloc fall back
// to memory of its own for the request.
bool HeapAlloc(VKRDevice *dev, uint32_t type, uint64_t size, uint64_t alignment,
               VKRMemoryAllocation *out)
{
   for (VKRMemoryHeap *h = dev->heaps[type]; h != nullptr; h = h->next) {
      // The free-byte test cheaply skips heaps that cannot fit the request. Passing it is not
      // enough, because the free bytes may be fragmented or misaligned, so the range heap has the
      // last word.
      if (h->heap.size - h->heap.bytesInUse >= size &&
          SVGAHeap_AllocAligned(&h->heap, size, alignment, &out->chunk)) {
         out->memory = h->memory;
         out->offset = out->chunk.offset;
         out->heap = h;
         return true;
      }
   }
   uint64_t heapSize = VKR_Memory_HeapSize();
   // Zeroed memory matters: mapCount starts at 0 and mapAddr at null, which the mapping code and
   // DestroyHeap rely on.
   auto *h = static_cast<VKRMemoryHeap *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRMemoryHeap)));
   h->memoryType = type;
   VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
   ai.allocationSize = heapSize;
   ai.memoryTypeIndex = type;
   if (VK.AllocateMemory(dev->device, &ai, VK.allocator, &h->memory) != VK_SUCCESS) {
      Log("Vulkan Renderer: Failed to allocate GPU memory heap of size %lu\n",
          static_cast<unsigned long>(heapSize));
      QELMM_Free(QELMM_POOL_VULKANRENDERER, h);
      return false;
   }
   SVGAHeap_Init(&h->heap, heapSize);
   PhysicalAdd(dev, heapSize);
   dev->heapsAllocated++;
   // New heaps go to the front of the list, so the next request of this type tries the newest one
   // first.
   h->next = dev->heaps[type];
   dev->heaps[type] = h;
   if (!SVGAHeap_AllocAligned(&h->heap, size, alignment, &out->chunk)) {
      return false;
   }
   out->memory = h->memory;
   out->offset = out->chunk.offset;
   out->heap = h;
   return true;
}

}  // namespace

// Read from the setting at each call. Heaps made earlier keep the size they were created with,
// which is why other code uses h->heap.size for an existing heap.
uint64_t VKR_Memory_HeapSize(void)
{
   int32_t mb = QELConfig.qel_vk_gpuHeapSizeMB;
   if (mb <= 0) {
      static LogOnce logged;
      if (Log_FirstTime(&logged)) {
         Log("Vulkan Renderer: qel.vk.gpuHeapSizeMB=%d is not a size, using 32\n", mb);
      }
      mb = 32;
   }
   // Widened before the shift: 4096 MB becomes 4294967296 bytes, which does not fit in 32 bits.
   return static_cast<uint64_t>(mb) << 20;
}

// Three passes, from strict to loose: exactly the wished flags, then a superset without
// unasked-for HOST_CACHED, then any superset. Within a pass the lowest index wins. With a wish of
// HOST_VISIBLE and HOST_COHERENT, type 1 offering those plus HOST_CACHED and type 2 offering those
// plus DEVICE_LOCAL, pass 0 finds nothing, pass 1 skips type 1 and returns 2.
int32_t VKR_Memory_ChooseType(const VkPhysicalDeviceMemoryProperties *props, uint32_t allowed,
                              VkMemoryPropertyFlags wish)
{
   const VkMemoryPropertyFlags cached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
   for (int pass = 0; pass < 3; pass++) {
      // The bound of 32 keeps the shift of the 32-bit mask below defined.
      for (uint32_t i = 0; i < props->memoryTypeCount && i < 32; i++) {
         if (!((allowed >> i) & 1)) {
            continue;
         }
         VkMemoryPropertyFlags f = props->memoryTypes[i].propertyFlags;
         bool contains = (f & wish) == wish;
         if ((pass == 0 && f == wish) ||
             (pass == 1 && contains && !((f & cached) && !(wish & cached))) ||
             (pass == 2 && contains)) {
            return static_cast<int32_t>(i);
         }
      }
   }
   return -1;
}

// Takes a buffer or an image, the other being null. On entry *flags holds the wished properties;
// on success it holds those of the type really chosen, which can lack or add DEVICE_LOCAL, so
// callers must look at it again. On failure it is left alone, *out is zeroed and a VkResult comes
// back; 0 is success. Binding the memory is left to the caller.
int VKR_Memory_Alloc(VKRDevice *dev, VkBuffer buffer, VkImage image, bool forceOwn,
                     const VKRExternalRequest *external, VkMemoryPropertyFlags *flags,
                     VKRMemoryAllocation *out)
{
   *out = VKRMemoryAllocation{};
   VkMemoryDedicatedRequirements dedicatedReq{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS};
   // dedicatedReq is chained in so that the same query also reports whether the driver wants a
   // dedicated allocation.
   VkMemoryRequirements2 req{VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2, &dedicatedReq};
   if (buffer != VK_NULL_HANDLE) {
      VkBufferMemoryRequirementsInfo2 bi{VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2};
      bi.buffer = buffer;
      VK.GetBufferMemoryRequirements2(dev->device, &bi, &req);
   } else {
      VkImageMemoryRequirementsInfo2 ii{VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2};
      ii.image = image;
      VK.GetImageMemoryRequirements2(dev->device, &ii, &req);
   }
   // Built back to front: each structure points at the chain so far and becomes its new head. A
   // non-null chain also rules out a heap below, because these structures describe a whole
   // VkDeviceMemory.
   const void *chain = nullptr;
   VkMemoryDedicatedAllocateInfo dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
   if (dedicatedReq.prefersDedicatedAllocation || dedicatedReq.requiresDedicatedAllocation ||
       forceOwn) {
      dev->dedicatedAllocs++;
      dedicated.buffer = buffer;
      dedicated.image = image;
      chain = &dedicated;
   }
   VkExportMemoryAllocateInfo exportInfo{VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO};
   VkImportMemoryFdInfoKHR importInfo{VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR};
   if (external != nullptr) {
      dev->externalAllocs++;
      if (external->mode == 1) {
         exportInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
         exportInfo.pNext = chain;
         chain = &exportInfo;
      } else if (external->mode == 0) {
         importInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
         importInfo.fd = external->fd;
         importInfo.pNext = chain;
         chain = &importInfo;
      }
   }
   uint64_t alignment = req.memoryRequirements.alignment;
   // Only buffers are raised to the device's minimum: with a minimum of 256, a buffer asking for
   // 64 gets 256, while an image keeps its own figure.
   if (buffer != VK_NULL_HANDLE && dev->derived.minBufferMemoryAlignment > alignment) {
      alignment = dev->derived.minBufferMemoryAlignment;
   }
   VkMemoryPropertyFlags wish = *flags;
   uint64_t heapSize = VKR_Memory_HeapSize();
   // The second attempt flips DEVICE_LOCAL in the wish, dropping it if it was asked for and adding
   // it if not. The flip sits in the loop header so that it also happens on continue.
   for (int attempt = 0; attempt < 2; attempt++, wish ^= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) {
      int32_t type = VKR_Memory_ChooseType(&dev->memProps, req.memoryRequirements.memoryTypeBits,
                                           wish);
      if (type < 0) {
         continue;
      }
      VkMemoryPropertyFlags got = dev->memProps.memoryTypes[type].propertyFlags;
      uint64_t size = req.memoryRequirements.size;
      // Flushes and invalidates of non-coherent memory work in units of nonCoherentAtomSize, so
      // the size is rounded up to whole atoms: 100 bytes with an atom of 64 become 128.
      if ((got & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) && !(got & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
         uint64_t atom = dev->props.limits.nonCoherentAtomSize;
         size = atom ? (size + atom - 1) / atom * atom : size;
      }
      // A failed heap allocation is not final: the else branch then asks for just this size, which
      // may succeed where a whole heap did not.
      if (chain == nullptr && size <= heapSize &&
          HeapAlloc(dev, static_cast<uint32_t>(type), size, alignment ? alignment : 1, out)) {
         // sub-allocated
      } else {
         VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, chain};
         ai.allocationSize = size;
         ai.memoryTypeIndex = static_cast<uint32_t>(type);
         VkResult r = VK.AllocateMemory(dev->device, &ai, VK.allocator, &out->memory);
         if (r != VK_SUCCESS) {
            out->memory = VK_NULL_HANDLE;
            if (attempt == 1) {
               *out = VKRMemoryAllocation{};
               return r;
            }
            continue;
         }
         out->offset = 0;
         out->heap = nullptr;
         PhysicalAdd(dev, size);
      }
      *flags = got;
      // The rounded size is stored, and VKR_Memory_Free subtracts this same figure.
      out->size = size;
      dev->logicalBytes += size;
      dev->logicalAllocs++;
      Raise(&dev->logicalMaxBytes, dev->logicalBytes);
      Raise(&dev->logicalMaxAllocs, dev->logicalAllocs);
      return 0;
   }
   *out = VKRMemoryAllocation{};
   return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// Does nothing for an allocation without memory; as the structure is zeroed at the end, freeing it
// twice is harmless.
void VKR_Memory_Free(VKRDevice *dev, VKRMemoryAllocation *a)
{
   if (a->memory == VK_NULL_HANDLE) {
      return;
   }
   if (a->heap != nullptr) {
      VKRMemoryHeap *h = a->heap;
      SVGAHeap_Free(&h->heap, &a->chunk);
      // The last chunk takes its heap with it, so empty heaps are not kept for reuse. The walk has
      // no null check because a heap with chunks is always in the list of its memoryType.
      if (h->heap.bytesInUse == 0) {
         VKRMemoryHeap **link = &dev->heaps[h->memoryType];
         while (*link != h) {
            link = &(*link)->next;
         }
         *link = h->next;
         DestroyHeap(dev, h);
      }
   } else {
      if (a->mapped != nullptr) {
         VK.UnmapMemory(dev->device, a->memory);
      }
      VK.FreeMemory(dev->device, a->memory, VK.allocator);
      PhysicalRemove(dev, a->size);
   }
   dev->logicalBytes -= a->size;
   dev->logicalAllocs--;
   *a = VKRMemoryAllocation{};
}

// Vulkan forbids mapping a VkDeviceMemory that is already mapped, so a heap is mapped whole by its
// first user and the others share that address plus their offset. Each call on a heap allocation
// needs its own VKR_Memory_Unmap to balance mapCount.
void *VKR_Memory_Map(VKRDevice *dev, VKRMemoryAllocation *a)
{
   if (a->heap != nullptr) {
      VKRMemoryHeap *h = a->heap;
      if (h->mapCount++ == 0) {
         VK.MapMemory(dev->device, h->memory, 0, VK_WHOLE_SIZE, 0, &h->mapAddr);
      }
      return static_cast<uint8_t *>(h->mapAddr) + a->offset;
   }
   VK.MapMemory(dev->device, a->memory, a->offset, a->size, 0, &a->mapped);
   return a->mapped;
}

void VKR_Memory_Unmap(VKRDevice *dev, VKRMemoryAllocation *a)
{
   if (a->heap != nullptr) {
      VKRMemoryHeap *h = a->heap;
      // Other allocations may still use the shared mapping, so only the last user removes it.
      if (--h->mapCount == 0) {
         VK.UnmapMemory(dev->device, h->memory);
         h->mapAddr = nullptr;
      }
      return;
   }
   VK.UnmapMemory(dev->device, a->memory);
   a->mapped = nullptr;
}

// Frees heaps whatever chunks remain in them, so allocations still pointing into one must not be
// used or freed afterwards. The logical counters are not touched and still show what was never
// freed.
void VKR_Memory_DestroyHeaps(VKRDevice *dev)
{
   // A reference to the list head, so moving it on before DestroyHeap frees h also leaves the
   // device's array empty.
   for (VKRMemoryHeap *&list : dev->heaps) {
      while (VKRMemoryHeap *h = list) {
         list = h->next;
         DestroyHeap(dev, h);
      }
   }
}

void VKR_Memory_LogStatistics(const VKRDevice *dev)
{
   Log("Vulkan Renderer: Logical max GPU memory used: %lu\n", (unsigned long)dev->logicalMaxBytes);
   Log("Vulkan Renderer: Logical GPU memory in use at exit: %lu bytes\n",
       (unsigned long)dev->logicalBytes);
   // The lines without "at exit" for logical and physical allocations print the peak number alive
   // at once, not a running total. The heap, external and dedicated figures below are running
   // totals.
   Log("Vulkan Renderer: Logical GPU allocations: %u\n", dev->logicalMaxAllocs);
   Log("Vulkan Renderer: Logical GPU allocations at exit: %u\n", dev->logicalAllocs);
   Log("Vulkan Renderer: Physical max GPU memory used: %lu\n", (unsigned long)dev->physicalMaxBytes);
   Log("Vulkan Renderer: Physical GPU memory in use at exit: %lu bytes\n",
       (unsigned long)dev->physicalBytes);
   Log("Vulkan Renderer: Physical GPU allocations: %u\n", dev->physicalMaxAllocs);
   Log("Vulkan Renderer: Physical GPU allocations at exit: %u\n", dev->physicalAllocs);
   Log("Vulkan Renderer: Physical GPU heaps allocated: %u\n", dev->heapsAllocated);
   Log("Vulkan Renderer: External GPU allocations: %u\n", dev->externalAllocs);
   Log("Vulkan Renderer: Dedicated GPU allocations: %u\n", dev->dedicatedAllocs);
}
