// Renderer state, start and stop, capabilities and the allocation callbacks.
#include "renderers/vulkan/vkrRenderer.h"

#include <cstring>

#include "hostops/shim/shim3d.h"
#include "lib/svga/svga3dFormatTable.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrStats.h"

// Holds the renderer's one global state and brings it up and down. VKR_RenderOps_Start loads
// Vulkan, creates the device, sets up the id slabs and format data, fills the capabilities and
// then starts the shim with the host ops; VKR_RenderOps_Stop stops the shim, syncs the encoder and
// tears the rest down. The lookups index the object tables in that state by id. Allocation
// callbacks, used when the configuration asks for them, route the driver's host memory to a pool
// of its own.
VKRendererState VKRenderer;

bool VKR_SharedSurface_IsSupported(void);

namespace {

void *VKAPI_PTR HostAllocate(void *, size_t size, size_t alignment, VkSystemAllocationScope)
{
   return QELMM_SafeMallocAligned(QELMM_POOL_VULKANDRIVER, size, alignment);
}

void VKAPI_PTR HostFree(void *, void *memory)
{
   QELMM_Free(QELMM_POOL_VULKANDRIVER, memory);
}

void *VKAPI_PTR HostReallocate(void *user, void *old, size_t size, size_t alignment,
                               VkSystemAllocationScope scope)
{
   // Vulkan defines both edge cases: a null original makes this a plain allocation, and a size of
   // 0 makes it a free that returns null.
   if (old == nullptr) {
      return HostAllocate(user, size, alignment, scope);
   }
   if (size == 0) {
      HostFree(user, old);
      return nullptr;
   }
   void *p = QELMM_SafeRealloc(QELMM_POOL_VULKANDRIVER, old, size);
   // The realloc call takes no alignment, so its result is checked. A block at 0x1010 with
   // alignment 64 leaves a remainder of 16 and is moved to an aligned one. Copying the full new
   // size is in bounds, since p has already been resized to it.
   if (alignment != 0 && reinterpret_cast<uintptr_t>(p) % alignment != 0) {
      void *fresh = QELMM_SafeMallocAligned(QELMM_POOL_VULKANDRIVER, size, alignment);
      memcpy(fresh, p, size);
      QELMM_Free(QELMM_POOL_VULKANDRIVER, p);
      p = fresh;
   }
   return p;
}

void VKAPI_PTR HostInternalNotify(void *, size_t, VkInternalAllocationType, VkSystemAllocationScope)
{
}

// Sample count flags have the value of the count, so the bit found is also the answer. A mask of
// 69 (1, 4 and 64 samples) gives 4; a mask with no bit from 1 to 16 gives 0.
uint32_t LargestPowerOfTwoAtMost16(uint32_t mask)
{
   for (uint32_t v = 16; v != 0; v >>= 1) {
      if (mask & v) {
         return v;
      }
   }
   return 0;
}

}  // namespace

const VkAllocationCallbacks VKRAllocationCallbacks = {
   nullptr, HostAllocate, HostReallocate, HostFree, HostInternalNotify, HostInternalNotify,
};

bool VKRenderer_Init(void)
{
   // The zeroed tables are what lets VKRenderer_Exit and the lookups take a null slot as empty.
   memset(&VKRenderer, 0, sizeof VKRenderer);
   // Id 0 is within the valid range, so the zeroed value could not mean that there is no last
   // context.
   VKRenderer.lastContextId = -1;
   if (!VKR_Vulkan_Load(QELConfig.qel_vk_useVkAllocationCallbacks ? &VKRAllocationCallbacks
                                                                  : nullptr)) {
      Warning("Failed to initialize Vulkan\n");
      VKR_Vulkan_Unload();
      return false;
   }
   VKRDevice *dev = VKRDeviceCreate();
   if (dev == nullptr) {
      VKR_Vulkan_Unload();
      return false;
   }
   VKRenderer.device = dev;
   VKRDevice_LogLimits(dev);
   VKR_Stats_InstallWrappers();
   // Both id ranges are sized by the same constants that VKR_LookupContext and VKR_LookupQuery
   // check against.
   SVGASlab_Init(&VKRenderer.contextIds, 1);
   SVGASlab_AddMemory(&VKRenderer.contextIds, 0, VKR_MAX_CONTEXTS, 16);
   SVGASlab_Init(&VKRenderer.queryIds, 1);
   SVGASlab_AddMemory(&VKRenderer.queryIds, 0, VKR_MAX_QUERIES, 256);
   return true;
}

void VKRenderer_Exit(void)
{
   VKR_Stats_RestoreDispatch();
   VKRDevice *dev = VKRenderer.device;
   // The encoder is asked again because the work may have finished since the device was marked
   // busy; in that case the normal teardown runs.
   if (dev != nullptr && dev->busyAtExit && !VKR_CommandEncoder_Idle(dev->encoder)) {
      // Destroying what running work uses is undefined, and waiting would
      // hold the exit for as long as the work runs: the renderer's objects,
      // the device and the driver stay as they are until the process ends,
      // reachable from the renderer's state.
      Log("Vulkan Renderer: The device is still busy at exit; its objects are left to the "
          "process's end.\n");
      VKR_Vulkan_LeaveDeviceBusy();
      return;
   }
   // Shaders, surfaces and contexts go before the device, as Vulkan requires a device's child
   // objects to be destroyed first. The driver is unloaded last, since the destroy calls go
   // through it.
   for (VKRShader *&s : VKRenderer.shaders) {
      if (s != nullptr) {
         VKR_Shader_Release(dev, s);
         s = nullptr;
      }
   }
   // maxSurfaceId is itself a valid id, hence the <=; the second test keeps the loop inside the
   // table.
   for (uint32_t id = 0; id <= VKRenderer.maxSurfaceId && id < VKR_MAX_SURFACES; id++) {
      if (VKRenderer.surfaces[id] != nullptr) {
         VKR_Surface_Destroy(dev, VKRenderer.surfaces[id]);
         VKRenderer.surfaces[id] = nullptr;
      }
   }
   for (VKRContext *&c : VKRenderer.contexts) {
      if (c != nullptr) {
         VKR_Context_Free(c);
         c = nullptr;
      }
   }
   SVGASlab_Destroy(&VKRenderer.contextIds);
   SVGASlab_Destroy(&VKRenderer.queryIds);
   VKRDeviceDestroy(dev);
   VKRenderer.device = nullptr;
   VKR_Vulkan_Unload();
}

void VKR_FillCaps(const VKRDevice *dev, QELRenderOpsCaps *caps)
{
   *caps = QELRenderOpsCaps{};
   const VkPhysicalDeviceLimits &l = dev->props.limits;
   bool sm5 = QELConfig.qel_vk_enableSM5 != 0;
   // A sample count is offered only if colour and depth targets and all the sampled image kinds
   // here support it. Masks of 15 and 5 leave 5: 4x is reported, 2x is not.
   uint32_t common = l.framebufferColorSampleCounts & l.framebufferDepthSampleCounts &
                     l.sampledImageColorSampleCounts & l.sampledImageIntegerSampleCounts &
                     l.sampledImageDepthSampleCounts;
   caps->has3D = 1;
   caps->maxPointSize = l.pointSizeRange[1];
   caps->maxTextureSize = l.maxImageDimension2D;
   caps->maxVolumeExtent = l.maxImageDimension3D;
   caps->maxAnisotropy = static_cast<uint32_t>(l.maxSamplerAnisotropy);
   caps->lineStipple = dev->ext.lineRasterization;
   caps->provokingVertex = dev->ext.provokingVertex;
   caps->maxConstantBuffers =
      l.maxPerStageDescriptorUniformBuffers < 15 ? l.maxPerStageDescriptorUniformBuffers : 15;
   caps->sm41 = 1;
   caps->sm5 = sm5;
   caps->multisample2x = (common & VK_SAMPLE_COUNT_2_BIT) != 0;
   caps->multisample4x = (common & VK_SAMPLE_COUNT_4_BIT) != 0;
   // Bit 0 is the single-sample count, so a value above 1 means that at least one real multisample
   // count is left.
   caps->msFullQuality = common > 1;
   caps->logicOps = 1;
   caps->logicBlendOps = 1;
   // Without SM5 this is 0 whatever the device supports.
   caps->maxForcedSampleCount =
      sm5 ? LargestPowerOfTwoAtMost16(l.framebufferNoAttachmentsSampleCounts) : 0;
   caps->gl43 = sm5;
}

bool VKR_RenderOps_Start(QELRenderOpsCaps *caps)
{
   if (!VKRenderer_Init()) {
      return false;
   }
   // The format data has to be ready before the video formats are looked up. The device and its
   // videoAsRGB must both be set before Shim3D_Start is given the host ops, because
   // VKR_HostOps_GetCaps reads them.
   VKR_Format_Init();
   VKRenderer.device->videoAsRGB = VKR_VideoFormatsKeptAsRGB(VKRenderer.device);
   VKR_FillCaps(VKRenderer.device, caps);
   Shim3D_Start(&VKRHostOps, caps);
   return true;
}

void VKR_RenderOps_Stop(void)
{
   Shim3D_Stop();
   // The sync needs the encoder, so it comes before VKRenderer_Exit, which destroys the device and
   // clears the pointer to it.
   VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
   VKRenderer_Exit();
   VKR_Format_Exit();
}

bool VKR_RenderOps_QueryQELCap(uint32_t cap)
{
   switch (cap) {
   case 0: case 1: case 6: case 8: case 9: return true;
   case 2: case 10: case 11: return false;
   case 3: case 4: return VKR_SharedSurface_IsSupported();
   // The answer is the inverse of the setting: the capability is there when cpuChangeMap is 0.
   case 5: return QELConfig.qel_vk_cpuChangeMap == 0;
   // This can be asked while there is no device, and the answer is then false.
   case 7: return VKRenderer.device != nullptr && VKRenderer.device->fenceNotify;
   default: NOT_REACHED();
   }
}

// Reads the limits and extensions of the current device, so it may be called only while
// VKRenderer.device is set.
void VKR_HostOps_GetCaps(Shim3DHostCaps *caps)
{
   const VKRDevice *dev = VKRenderer.device;
   caps->hostAlphaTest = 0;
   caps->flag1 = 1;
   caps->flag2 = 1;
   caps->ffpFlag4 = 1; // one SM4 pass is skipped
   caps->wantsBlitRings = 0;
   caps->matchKnownShaders = 0;
   caps->splitRegisterDecls = 0;
   caps->ps2Linkage = 1;
   caps->yuy2AsRGBA = 0;
   // A switch without a key: only the peer's settings block sets it (the
   // process's own reading leaves it 0, the renderer translating itself).
   caps->emitSPIRV = QELConfig.qel_vk_emitSPIRV != 0 ? 1 : 0;
   caps->maxLineWidth = dev->props.limits.lineWidthRange[1];
   // Smooth lines depend on the line rasterization extension; a width of 0 reports that there are
   // none.
   caps->maxSmoothLineWidth = dev->ext.lineRasterization ? caps->maxLineWidth : 0.0f;
   caps->videoAsRGB = dev->videoAsRGB;
}

// Returns one bit for each video format that the device would hold as a plain, single-plane image
// in a substitute format.
uint8_t VKR_VideoFormatsKeptAsRGB(const VKRDevice *dev)
{
   struct Row {
      uint32_t format;
      uint8_t bit;
   };
   static constexpr Row kRows[] = {
      {SVGA3D_NV12, SHIM3D_VIDEO_AS_RGB_NV12},
      {SVGA3D_YUY2, SHIM3D_VIDEO_AS_RGB_YUY2},
      {SVGA3D_UYVY, SHIM3D_VIDEO_AS_RGB_UYVY},
      {SVGA3D_YV12, SHIM3D_VIDEO_AS_RGB_YV12},
   };
   // The lookup a sampled 2D surface of the format makes at its definition.
   uint32_t req = VKR_FMTREQ_SAMPLED;
   // The extension being present is not enough; the device feature must be on as well. Otherwise
   // the lookup is told to do without conversion, which can change the format it picks.
   if (!(dev->ext.samplerYcbcrConversion && dev->ycbcrFeatures.samplerYcbcrConversion)) {
      req |= VKR_FMTREQ_NO_YCBCR_CONVERSION;
   }
   uint8_t bits = 0;
   for (const Row &r : kRows) {
      uint32_t storedAs = 0, swizzle = 0, linear = 0;
      VkFormat vk = VK_FORMAT_UNDEFINED;
      // NV12 stored as NV12 sets no bit, because storedAs equals the format asked for. If it is
      // stored as another format whose VkFormat has one plane and no chroma subsampling, its bit
      // is set.
      if (VKR_Format_Lookup(dev, r.format, VK_IMAGE_TYPE_2D, req, &storedAs, &vk,
                            &swizzle, &linear) &&
          storedAs != r.format && !VKR_Format_IsChromaSubsampled(vk) && VKR_Format_PlaneCount(vk) <= 1) {
         bits |= r.bit;
      }
   }
   return bits;
}

VKRContext *VKR_LookupContext(uint32_t id)
{
   // Only the range is verified. An id in range with no object behind it returns null, which
   // callers have to handle; the other lookups work the same way.
   VERIFY(id < VKR_MAX_CONTEXTS);
   return VKRenderer.contexts[id];
}

VKRQuery *VKR_LookupQuery(uint32_t id)
{
   VERIFY(id < VKR_MAX_QUERIES);
   return VKRenderer.queries[id];
}

VKRShader *VKR_LookupShader(uint32_t id)
{
   VERIFY(id < VKR_MAX_SHADERS);
   return VKRenderer.shaders[id];
}

VKRSurface *VKR_LookupSurface(uint32_t id)
{
   // The bound is the table size, not maxSurfaceId.
   VERIFY(id < VKR_MAX_SURFACES);
   return VKRenderer.surfaces[id];
}
