// The renderer's one global record, its start and stop, the capability
// answers, the Vulkan allocation callbacks, and the two tables through which
// calls enter the renderer: VKRRenderOps (render ops) and VKRHostOps (host
// ops for Shim3D).
#pragma once

#include <cstdint>

#include "lib/svga/svgaSlab.h"
#include "public/qelRenderOps.h"
#include "public/qelRenderOpsCaps.h"
#include "public/shim3dHostOps.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;
struct VKRContext;
struct VKRQuery;
struct VKRShader;
struct VKRSurface;
struct VKRPipelineCache;

inline constexpr uint32_t VKR_MAX_CONTEXTS = 512;
inline constexpr uint32_t VKR_MAX_QUERIES = 4096;
inline constexpr uint32_t VKR_MAX_SHADERS = 16384;
inline constexpr uint32_t VKR_MAX_SURFACES = 162521;

struct VKRendererState {
   VKRDevice *device;
   SVGASlab contextIds;
   VKRContext *contexts[VKR_MAX_CONTEXTS];
   SVGASlab queryIds;
   VKRQuery *queries[VKR_MAX_QUERIES];
   VKRShader *shaders[VKR_MAX_SHADERS];
   VKRSurface *surfaces[VKR_MAX_SURFACES];
   uint32_t maxSurfaceId;
   int32_t lastContextId;
   VKRPipelineCache *pipelineCache;
};
extern VKRendererState VKRenderer;

extern const QELRenderOps VKRRenderOps;
extern const HostOps VKRHostOps;
extern const VkAllocationCallbacks VKRAllocationCallbacks;

bool VKRenderer_Init(void);
void VKRenderer_Exit(void);
bool VKR_RenderOps_Start(QELRenderOpsCaps *caps);
void VKR_RenderOps_Stop(void);
bool VKR_RenderOps_QueryQELCap(uint32_t cap);
void VKR_HostOps_GetCaps(Shim3DHostCaps *caps);
// The SHIM3D_VIDEO_AS_RGB_* bits of the video formats this device keeps as
// RGB converted at upload (no YCbCr image of the format to sample).
uint8_t VKR_VideoFormatsKeptAsRGB(const VKRDevice *dev);
// Fills the caps record from the device (Start's second step).
void VKR_FillCaps(const VKRDevice *dev, QELRenderOpsCaps *caps);

// Checked lookups of the id tables: an id past its table is a VERIFY stop
// (callers are Shim3D and the render-ops layer); NULL when nothing is stored.
VKRContext *VKR_LookupContext(uint32_t id);
VKRQuery *VKR_LookupQuery(uint32_t id);
VKRShader *VKR_LookupShader(uint32_t id);
VKRSurface *VKR_LookupSurface(uint32_t id);

// Fences and flush semaphores.
uint64_t VKR_RenderOps_InsertFenceAndFlush(void);
void VKR_RenderOps_SyncToFence(uint64_t fence);
bool VKR_RenderOps_HasFencePassed(uint64_t fence);
void VKR_RenderOps_FlushSemaphoreDone(void *slot);
// Teardown of the flush-semaphore slots: removes each registered callback,
// logs and closes every descriptor still open.
void VKR_FlushSemaphores_CloseAll(VKRDevice *dev);

// The handlers this core implements.
uint32_t VKR_HostOps_DefineContext(bool dx);
void VKR_HostOps_DestroyContext(uint32_t cid);
void VKR_HostOps_DefineSurface(uint32_t sid, uint32_t format, uint32_t dimension, uint32_t usage,
                               uint16_t bindFlags, uint16_t miscFlags, uint32_t mipLevels,
                               uint32_t sampleCount, uint32_t msPattern, uint32_t qualityLevel,
                               uint32_t width, uint32_t height, uint32_t depth, uint32_t arraySize,
                               uint32_t bufferByteStride);
void VKR_HostOps_DestroySurface(uint32_t sid);
uint32_t VKR_HostOps_GetSurfaceDimension(uint32_t sid);
void VKR_RenderOps_GenerateMipmaps(uint32_t rendererSid, uint32_t filter);
void VKR_RenderOps_DXSetMinLOD(uint32_t rendererSid, uint32_t guestSid, float minLOD);
