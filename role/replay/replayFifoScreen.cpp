// Shared surfaces, screens and the end of frame.
//
// The peer shows the guest's output by blitting guest surfaces into surfaces
// it shares with this process; fence domain 2 tells it when such a blit has
// completed. A renderer without shared surfaces (NULL slots) refuses the
// blits and the destroy; the screen commands refuse a screen id above 15 or a
// slot without a backing surface, and clip what they draw to that surface.
#include "role/replay/replayFifoScreen.h"

#include <algorithm>
#include <cstring>

#include "lib/svga/svga3dSurface.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"
#include "role/replay/replayFence.h"
#include "role/svga/cmd/replayCmdInt.h"

namespace {

using replaycmd::Refuse;

constexpr uint32_t kScreenFormat = 2;  // A8R8G8B8
constexpr uint32_t kBlack = 0xFF000000u;

template <typename T> T Body(const uint8_t *body) { return replaycmd::Read<T>(body); }

// ---- default hooks: no screen backend ----
QELReplayScreen gOwnScreens[kQELReplayScreenSlots];

void NoLock(void) {}
SWBScreen *NoScreen(uint32_t) { return nullptr; }
void StopDefine(const SWBScreenDef *) { VERIFY(false); }
void StopDestroy(SWBScreen *) { VERIFY(false); }
void NoRect(uint32_t, const QRect *) {}
void OnlyNone(uint32_t, uint32_t sid) { VERIFY(sid == 0xFFFFFFFFu); }
void NoFrame(void) {}

ReplayScreenHooks DefaultHooks(void)
{
   for (QELReplayScreen &s : gOwnScreens) {
      s = QELReplayScreen{0, -1, 0, 0, nullptr};
   }
   return ReplayScreenHooks{gOwnScreens, &NoLock,    &NoLock,   &NoScreen, &StopDefine,
                            &StopDestroy, &NoRect,   &OnlyNone, &NoFrame};
}

ReplayScreenHooks gHooks = DefaultHooks();

struct QELScope {
   QELScope() { gHooks.lockQEL(); }
   ~QELScope() { gHooks.unlockQEL(); }
   QELScope(const QELScope &) = delete;
   QELScope &operator=(const QELScope &) = delete;
};

// ---- shared surfaces ----

uint32_t CmdBlitSurfaceToShared(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplaySandboxBlitShared>(body);
   // The slot first: a renderer without it may hold no surface either.
   if (gQELRenderOpsState.active.BlitSurfaceToSharedSurface == nullptr) {
      return Refuse();
   }
   QSVGASurface *s = replaycmd::LoadedSurface(b.sid);
   if (s == nullptr) {
      return Refuse();
   }
   QELRenderOpsCall_BlitSurfaceToSharedSurface(uint32_t(s->rendererHandle), b.sharedId);
   ReplayFence_QueueSharedSurface(b.sharedId);
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdBlitSharedToSurface(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplaySandboxBlitShared>(body);
   if (gQELRenderOpsState.active.BlitSharedSurfaceToSurface == nullptr) {
      return Refuse();
   }
   QSVGASurface *s = replaycmd::LoadedSurface(b.sid);
   if (s == nullptr) {
      return Refuse();
   }
   QELRenderOpsCall_BlitSharedSurfaceToSurface(b.sharedId, uint32_t(s->rendererHandle));
   ReplayFence_QueueSharedSurface(b.sharedId);
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdDestroySharedHandle(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayId>(body);
   if (gQELRenderOpsState.active.DestroySharedSurfaceHandle == nullptr) {
      return Refuse();
   }
   QELRenderOpsCall_DestroySharedSurfaceHandle(b.id);
   return REPLAY_STATUS_HANDLED;
}

// Importing a surface from the peer is not available in this process: the
// data buffer is resolved (the channel stops on a range it does not accept),
// then the process stops.
uint32_t CmdDefineSharedHandle(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplaySandboxDefineSharedSurfaceHandle>(body);
   ReplayFence_ResolveDataBuffer(b.handle, b.dataSize);
   VERIFY(false);
   return REPLAY_STATUS_UNSUPPORTED;
}

// ---- screens ----

uint32_t CmdManageScreen(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplaySandboxManageScreen>(body);
   QELScope qel;
   VERIFY(b.screenId < kQELReplayScreenSlots);
   if (b.destroy != 0) {
      SWBScreen *screen = gHooks.getScreen(b.screenId);
      if (screen == nullptr) {
         return Refuse();
      }
      gHooks.destroyScreen(screen);
      return REPLAY_STATUS_HANDLED;
   }
   SWBScreenDef def = {b.screenId, 0, b.width, b.height, b.xRoot, b.yRoot};
   gHooks.defineScreen(&def);
   return REPLAY_STATUS_HANDLED;
}

// An edge's extent: 0 when hi is not beyond lo, 0x7FFFFFFF when it overflows.
uint32_t Extent(int32_t lo, int32_t hi)
{
   if (hi <= lo) {
      return 0;
   }
   int64_t d = int64_t(hi) - lo;
   return d > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(d);
}

// [lo, lo + extent) clipped to [0, limit): its origin and extent.
void Clip(int32_t lo, uint32_t extent, uint32_t limit, uint32_t *origin, uint32_t *clipped)
{
   int64_t a = std::clamp<int64_t>(lo, 0, limit);
   int64_t b = std::clamp<int64_t>(int64_t(lo) + extent, 0, limit);
   *origin = uint32_t(a);
   *clipped = b > a ? uint32_t(b - a) : 0;
}

uint32_t CmdUpdateScreen(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplaySandboxUpdateScreen>(body);
   if (b.screenId >= kQELReplayScreenSlots) {
      return Refuse();
   }
   const QELReplayScreen &slot = gHooks.screens[b.screenId];
   if (slot.rendererSid == -1) {
      return Refuse();
   }
   const QELRenderOpsSurface *backing = QELRenderOps_GetSurfaceSpec(uint32_t(slot.rendererSid));
   uint32_t limitW = backing->width, limitH = backing->height;
   QSVGASurface *src = nullptr;
   if (b.sid != replaycmd::kNoId) {
      src = replaycmd::LoadedSurface(b.sid);
      if (src == nullptr) {
         return Refuse();
      }
      // The copy reads the same rectangle of the guest surface.
      limitW = std::min(limitW, src->size.width);
      limitH = std::min(limitH, src->size.height);
   }
   const ReplaySignedRect &r = b.dirty;
   uint32_t x, y, w, h;
   Clip(r.left, Extent(r.left, r.right), limitW, &x, &w);
   Clip(r.top, Extent(r.top, r.bottom), limitH, &y, &h);
   const QELRenderOpsImage dst = {uint32_t(slot.rendererSid), 0, 0};
   if (src == nullptr) {
      QELRenderOpsRect rect = {x, y, w, h};
      QELRenderOpsCall_BasicColorFill(&dst, kBlack, &rect, 0, 0);
   } else {
      const QELRenderOpsImage from = {uint32_t(src->rendererHandle), 0, 0};
      QELRenderOpsCopyBox box = {x, y, 0, w, h, 1, x, y, 0};
      QELRenderOpsCall_BasicSurfaceCopy(&from, &dst, &box);
   }
   QRect rect = {r.left, r.top, r.right, r.bottom};
   gHooks.updateRect(b.screenId, &rect);
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdEndFrame(const uint8_t *, uint32_t)
{
   gHooks.endFrame();
   return REPLAY_STATUS_HANDLED;
}

constexpr ReplayFifoCmdRegistration kScreen[] = {
   {REPLAY_CONTROL_SANDBOX_DEFINE_SHARED_SURFACE_HANDLE, CmdDefineSharedHandle, 0},
   {REPLAY_CONTROL_SANDBOX_DESTROY_SHARED_SURFACE_HANDLE, CmdDestroySharedHandle, 0},
   {REPLAY_CONTROL_SANDBOX_BLIT_SURFACE_TO_SHARED_SURFACE, CmdBlitSurfaceToShared, 0},
   {REPLAY_CONTROL_SANDBOX_BLIT_SHARED_SURFACE_TO_SURFACE, CmdBlitSharedToSurface, 0},
   {REPLAY_CONTROL_SANDBOX_MANAGE_SCREEN, CmdManageScreen, 0},
   {REPLAY_CONTROL_SANDBOX_UPDATE_SCREEN, CmdUpdateScreen, 0},
   {REPLAY_CONTROL_SANDBOX_END_FRAME, CmdEndFrame, 0},
};

}  // namespace

void ReplayScreen_SetHooks(const ReplayScreenHooks &hooks)
{
   VERIFY(hooks.screens != nullptr && hooks.lockQEL != nullptr && hooks.unlockQEL != nullptr &&
          hooks.getScreen != nullptr && hooks.defineScreen != nullptr && hooks.destroyScreen != nullptr &&
          hooks.updateRect != nullptr && hooks.setScreenSurface != nullptr && hooks.endFrame != nullptr);
   gHooks = hooks;
}

void ReplayScreen_ResetHooks(void) { gHooks = DefaultHooks(); }

void ReplayScreen_SetScreenSurface(uint32_t index)
{
   VERIFY(index < kQELReplayScreenSlots);
   QELReplayScreen &slot = gHooks.screens[index];
   if (slot.rendererSid != -1) {
      const QELRenderOpsSurface *row = QELRenderOps_GetSurfaceSpec(uint32_t(slot.rendererSid));
      if (row->width == slot.width && row->height == slot.height) {
         return;
      }
      QELRenderOps_DestroySurfaceInternal(QELRenderOps_Active(), uint32_t(slot.rendererSid));
      slot.rendererSid = -1;
   }
   // The layer stops the process when no surface id is left.
   uint32_t sid = QELRenderOps_DefineSurfaceInternal(
      QELRenderOps_Active(), QEL3D_SURFACE_BIND_SHADER_RESOURCE | QEL3D_SURFACE_BIND_RENDER_TARGET, 0,
      QEL3D_SURFACE_DIM_TEXTURE2D, 0, QEL3D_SURFACE_TYPE_SVGA_SCREEN, kScreenFormat, 1, 1, 0, 0,
      uint64_t(slot.height) << 32 | slot.width, 1, 1, 0);
   slot.rendererSid = int32_t(sid);
   if (slot.savedContent != nullptr) {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(kScreenFormat);
      SVGA3dSize size = {slot.width, slot.height, 1};
      uint32_t pitch = SVGA3dSurface_CalculatePitch(desc, size);
      QELRenderOpsTransfer t{};
      t.box = {0, 0, 0, slot.width, slot.height, 1};
      t.memory = slot.savedContent;
      t.sizeInBytes = SVGA3dSurface_GetImageSize(desc, size, pitch);
      t.rowPitch = pitch;
      t.slicePitch = SVGA3dSurface_GetSlicePitch(desc, size, pitch);
      t.format = kScreenFormat;
      const QELRenderOpsImage image = {sid, 0, 0};
      QELRenderOps_UploadSysMemToSurface(slot.savedContent, &image, 0, &t);
      QELMM_Free(QELMM_POOL_REPLAYFIFO, slot.savedContent);
      slot.savedContent = nullptr;
   } else {
      QELRenderOpsCall_InitSurfaceContent(sid, replaycmd::kNoId);
   }
   QELScope qel;
   gHooks.setScreenSurface(index, sid);
}

std::span<const ReplayFifoCmdRegistration> ReplayScreen_Registrations(void)
{
   return kScreen;
}
