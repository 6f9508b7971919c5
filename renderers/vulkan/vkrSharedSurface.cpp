// Shared surfaces and the ready protocol.
#include "renderers/vulkan/vkrSharedSurface.h"

#include <unordered_set>

#include "lib/svga/svga3dFormatTable.h"
#include "main/qelAction.h"
#include "platform/qelbase/log.h"
#include "public/qelRenderOpsState.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceCopy.h"

namespace {

// Lets a peer create shared surfaces, copy whole images into and out of them, and ask whether a
// copy into one has been submitted. Peer ids are resolved through a table that also holds ordinary
// renderer surfaces, and an id that fails gets a throttled warning. A blit into a shared surface
// raises sharedPending and puts the surface in gTouched; a submission then walks that set, lowers
// the flags and posts the ready action. The set holds raw pointers, so a surface has to leave it
// before being freed.
constexpr uint32_t kActionSharedSurfaceReady = 1u << QELACTION_SHARED_SURFACE_READY;

// Shared surfaces moved into a writing state by the active buffer.
std::unordered_set<VKRSurface *> gTouched;

VKRDevice *Dev()
{
   return VKRenderer.device;
}

void WarnBadId(const char *op, uint32_t id)
{
   // One throttle serves every operation, so a flood of bad ids from one of them can also hold
   // back warnings about another.
   static LogThrottle throttle;
   WarningThrottled(&throttle, "Vulkan Renderer: %s: %u is not a shared surface.\n", op, id);
}

// Copies the whole of mip 0 of the source into mip 0 of the destination.
void Copy(VKRSurface *src, uint32_t dstId)
{
   QELRenderOpsImage s{src->id, 0, 0}, d{dstId, 0, 0};
   // The extent comes from the source: a 640x480 source of depth 1 covers 640x480x1 from the
   // origin of both images.
   SVGA3dBltBox box{0, 0, 0, src->width, src->height, src->depth, 0, 0, 0};
   VKR_Surface_CopyBox(Dev(), &s, &d, &box, true);
}

}  // namespace

VKRSurface *VKR_SharedSurface_Lookup(uint32_t id)
{
   if (id >= VKR_MAX_SURFACES) {
      return nullptr;
   }
   VKRSurface *s = VKRenderer.surfaces[id];
   // An ordinary surface in the slot also gives null, which keeps a peer from reaching renderer
   // surfaces through the shared calls.
   return s != nullptr && s->shared ? s : nullptr;
}

int32_t VKR_SharedSurface_Define(uint32_t format, uint32_t width, uint32_t height,
                                 uint32_t depth, int32_t fd)
{
   // Ids come from the surface-id slab and are never given back, so that a
   // fence queued for a destroyed shared surface cannot reach a newer one.
   uint32_t id = QELRenderOps_TakeSurfaceId();
   if (id >= VKR_MAX_SURFACES || VKRenderer.surfaces[id] != nullptr) {
      Warning("Vulkan Renderer: No surface id for a shared surface.\n");
      return -1;
   }
   VKRSurfaceDesc d{};
   d.sid = id;
   d.format = format;
   d.dimension = QEL3D_SURFACE_DIM_TEXTURE2D;
   d.usage = QEL3D_SURFACE_USAGE_DEFAULT;
   d.bindFlags = QEL3D_SURFACE_BIND_SHADER_RESOURCE | QEL3D_SURFACE_BIND_RENDER_TARGET;
   d.mipLevels = 1;
   d.sampleCount = 1;
   d.width = width;
   d.height = height;
   d.depth = depth;
   d.arraySize = 1;
   VKRSurface *s;
   if (fd > 0) {
      VKRExternalInfo ext{fd, 0, 0, true};
      s = VKR_Surface_CreateExternal(Dev(), &d, &ext);
   } else {
      s = VKR_Surface_Create(Dev(), &d, nullptr);
   }
   // The flag is what makes Lookup accept the surface once it is in the table.
   s->shared = true;
   VKRenderer.surfaces[id] = s;
   if (id > VKRenderer.maxSurfaceId) {
      VKRenderer.maxSurfaceId = id;
   }
   return static_cast<int32_t>(id);
}

int32_t VKR_SharedSurface_DefineSharedSurfaceHandle(uint32_t width, uint32_t height,
                                                    uint32_t format)
{
   // The format comes last here but first in Define, and all are uint32_t, so the compiler would
   // not catch a swap.
   return VKR_SharedSurface_Define(format, width, height, 1, 0);
}

void VKR_SharedSurface_DestroySharedSurfaceHandle(uint32_t id)
{
   VKRSurface *s = VKR_SharedSurface_Lookup(id);
   if (s == nullptr) {
      WarnBadId("DestroySharedSurfaceHandle", id);
      return;
   }
   // Submitted writes through the pointers in the set, so the surface is taken out before it is
   // handed over for release. Clearing the table slot makes later lookups of the id fail.
   gTouched.erase(s);
   VKRenderer.surfaces[id] = nullptr;
   VKR_CommandEncoder_ReleaseSurface(Dev()->encoder, s);
}

void VKR_SharedSurface_BlitSharedSurfaceToSurface(uint32_t sharedId, uint32_t rendererSid)
{
   VKRSurface *s = VKR_SharedSurface_Lookup(sharedId);
   if (s == nullptr || rendererSid >= VKR_MAX_SURFACES ||
       VKRenderer.surfaces[rendererSid] == nullptr) {
      WarnBadId("BlitSharedSurfaceToSurface", s == nullptr ? sharedId : rendererSid);
      return;
   }
   Copy(s, rendererSid);
   VKR_CommandEncoder_Flush(Dev()->encoder);
}

void VKR_SharedSurface_BlitSurfaceToSharedSurface(uint32_t rendererSid, uint32_t sharedId)
{
   VKRSurface *s = VKR_SharedSurface_Lookup(sharedId);
   VKRSurface *src = rendererSid < VKR_MAX_SURFACES ? VKRenderer.surfaces[rendererSid] : nullptr;
   if (s == nullptr || src == nullptr) {
      WarnBadId("BlitSurfaceToSharedSurface", s == nullptr ? sharedId : rendererSid);
      return;
   }
   VKRCommandEncoder *enc = Dev()->encoder;
   // Marked before the copy and the flush, because Submitted only lowers the flag of surfaces
   // already in the set. Marked afterwards, the surface would stay not ready until some later
   // submission.
   s->sharedPending = 1;
   gTouched.insert(s);
   Copy(src, sharedId);
   VKR_CommandEncoder_Flush(enc); // its submission makes the surface ready
}

bool VKR_SharedSurface_IsSharedSurfaceReady(uint32_t sharedId)
{
   VKRSurface *s = VKR_SharedSurface_Lookup(sharedId);
   if (s == nullptr) {
      // Lets a fence queued for a destroyed surface drain.
      WarnBadId("IsSharedSurfaceReady", sharedId);
      return true;
   }
   return s->sharedPending == 0;
}

void VKR_SharedSurface_SyncToSharedSurfaceReady(uint32_t sharedId)
{
   if (VKR_SharedSurface_Lookup(sharedId) == nullptr) {
      WarnBadId("SyncToSharedSurfaceReady", sharedId);
      return;
   }
   // Ready means submitted, so a flush is all that is asked for. It is issued even if this surface
   // has nothing pending.
   VKR_CommandEncoder_Flush(Dev()->encoder);
}

bool VKR_SharedSurface_IsSupported(void)
{
   const VKRDevice *dev = Dev();
   // The null test has to come first, as the device may not exist yet. Importable memory is
   // required because Define can be given a descriptor to import.
   return dev != nullptr && dev->externalHandleType != 0 &&
          (dev->externalImageFormat.externalMemoryProperties.externalMemoryFeatures &
           VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT) != 0;
}

void VKR_SharedSurface_NoteWrite(VKRCommandEncoder *, VKRSurface *surface)
{
   if (surface->shared) {
      // Only joins the set and leaves sharedPending alone, so the next submission posts the ready
      // action but IsSharedSurfaceReady does not turn false. A repeated insert changes nothing.
      gTouched.insert(surface);
   }
}

void VKR_SharedSurface_Forget(VKRSurface *surface)
{
   gTouched.erase(surface);
}

uint32_t VKR_SharedSurface_NumPending(void)
{
   return static_cast<uint32_t>(gTouched.size());
}

void VKR_SharedSurface_Submitted(VKRCommandEncoder *)
{
   if (gTouched.empty()) {
      return;
   }
   for (VKRSurface *s : gTouched) {
      // Flags are lowered before the action is posted, so a handler that polls in response finds
      // the surfaces ready.
      s->sharedPending = 0;
   }
   gTouched.clear();
   QELThread_PostActions(kActionSharedSurfaceReady, false);
}
