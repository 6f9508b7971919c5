// The async-buffer commands: 64 guest slots, each mapped to a render-ops
// async buffer when the renderer has them (QEL capability 9). With the
// capability a readback is a GPU copy whose completion a domain-1 fence entry
// reports; without it the readback downloads every image at once.
//
// The abid, sid, handle and size are the peer's: a slot outside the 64, a
// free slot, a surface that cannot be loaded, a buffer that does not fit the
// surface or a data range too small for it is refused before anything is
// queued, resolved or written.
#include <cstring>

#include "lib/svga/svga3dSurface.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsFallback.h"
#include "public/qelRenderOpsState.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifoAsync.h"
#include "role/replay/replayFifoImage.h"
#include "role/replay/replayFifoState.h"
#include "role/svga/cmd/replayCmdInt.h"

namespace {

using replaycmd::Refuse;

constexpr uint32_t kAsyncCap = 9;
constexpr uint32_t kAsyncMode = 15;          // the staging surface's type
constexpr uint64_t kHandleOffsetLimit = 1ull << 56;

template <typename T> T Body(const uint8_t *body) { return replaycmd::Read<T>(body); }

bool HasAsyncCap(void) { return QELRenderOps_GetQELCap(kAsyncCap); }

// The slot of an abid in use; NULL for an abid of 64 or above or a free slot.
ReplayFifoAsyncSlot *SlotInUse(uint32_t abid)
{
   if (abid >= kReplayFifoAsyncSlots || !gReplayFifo.asyncSlots[abid].inUse) {
      return nullptr;
   }
   return &gReplayFifo.asyncSlots[abid];
}

// Gives the slot's renderer buffer back once no readback into it is queued.
void DestroyRendererBuffer(ReplayFifoAsyncSlot &s)
{
   if (s.rendererId == -1) {
      return;
   }
   ReplayFence_WaitAsyncReadbacks(uint32_t(s.rendererId));
   QELRenderOps_DestroyAsyncBuffer(s.rendererId);
   s.rendererId = -1;
}

uint32_t CmdDefineAsyncBuffer(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayDefineAsyncBuffer>(body);
   if (b.abid >= kReplayFifoAsyncSlots) {
      return Refuse();
   }
   ReplayFifoAsyncSlot &s = gReplayFifo.asyncSlots[b.abid];
   if (!HasAsyncCap()) {
      s.inUse = 1;
      return REPLAY_STATUS_HANDLED;
   }
   QSVGASurface *surface = replaycmd::LoadedSurface(b.sid);
   if (surface == nullptr) {
      return Refuse();
   }
   // A slot defined again gives its old buffer back first, as a destroy
   // would: the 64 render-ops ids are never leaked.
   DestroyRendererBuffer(s);
   s.inUse = 1;
   s.switching = 0;
   int32_t id = QELRenderOps_DefineAsyncBuffer(uint32_t(surface->rendererHandle), kAsyncMode);
   VERIFY(id != -1);
   s.rendererId = id;
   s.sid = b.sid;
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdDestroyAsyncBuffer(const uint8_t *body, uint32_t)
{
   ReplayFifoAsyncSlot *s = SlotInUse(Body<ReplayId>(body).id);
   if (s == nullptr) {
      return Refuse();
   }
   s->inUse = 0;
   s->switching = 0;
   if (HasAsyncCap()) {
      DestroyRendererBuffer(*s);
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdInvalidateAsyncBuffer(const uint8_t *body, uint32_t)
{
   ReplayFifoAsyncSlot *s = SlotInUse(Body<ReplayId>(body).id);
   if (s == nullptr) {
      return Refuse();
   }
   if (HasAsyncCap() && s->rendererId != -1) {
      QELRenderOpsCall_InvalidateAsyncBuffer(uint32_t(s->rendererId), 0xFFFFFFFFu);
   }
   return REPLAY_STATUS_HANDLED;
}

// Without the capability: every image of the surface, mip-major, downloaded
// at once at its offset in the surface's linear layout. Every offset is
// checked before the first download.
uint32_t ReadbackNow(const QSVGASurface *surface, uint64_t handle)
{
   const uint32_t mips = QSVGASurface_MipCount(surface), faces = surface->arraySize;
   const uint64_t base = handle >> 8;
   for (uint32_t mip = 0; mip < mips; mip++) {
      for (uint32_t face = 0; face < faces; face++) {
         uint64_t offset = SVGA3dSurface_GetImageOffset(surface->format, surface->size, mips, faces, mip, face, 0, 0);
         if (base + offset >= kHandleOffsetLimit) {
            return Refuse();
         }
      }
   }
   for (uint32_t mip = 0; mip < mips; mip++) {
      for (uint32_t face = 0; face < faces; face++) {
         uint64_t offset = SVGA3dSurface_GetImageOffset(surface->format, surface->size, mips, faces, mip, face, 0, 0);
         if (!ReplayImage_DownloadWholeImage(surface->sid, face, mip, handle + (offset << 8))) {
            return Refuse();
         }
      }
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdSandboxAsyncReadback(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplaySandboxAsyncReadback>(body);
   ReplayFifoAsyncSlot *s = SlotInUse(b.abid);
   QSVGASurface *surface = s == nullptr ? nullptr : replaycmd::LoadedSurface(b.sid);
   if (surface == nullptr) {
      return Refuse();
   }
   if (!HasAsyncCap()) {
      return ReadbackNow(surface, b.handle);
   }
   // The retire writes the buffer's total bytes into the range resolved for
   // sizeInBytes: a buffer of another shape, or a range too small, is refused
   // here and nothing is queued.
   uint32_t rsid = uint32_t(surface->rendererHandle);
   if (s->rendererId == -1 || !QELRenderOps_CompatibleAsyncBuffer(uint32_t(s->rendererId), rsid) ||
       b.sizeInBytes < QELRenderOps_GetAsyncBuffer(uint32_t(s->rendererId))->totalBytes) {
      return Refuse();
   }
   // The range is resolved now as well as at the retire, so that a handle
   // the channel does not accept stops the process at this command.
   ReplayFence_ResolveDataBuffer(b.handle, b.sizeInBytes);
   QELRenderOps_AsyncReadback(uint32_t(s->rendererId), rsid);
   ReplayFence_QueueAsyncReadback(uint32_t(s->rendererId), b.handle, b.sizeInBytes);
   return REPLAY_STATUS_HANDLED;
}

constexpr ReplayFifoCmdRegistration kAsync[] = {
   {REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, CmdDefineAsyncBuffer, 0},
   {REPLAY_CONTROL_DESTROY_ASYNC_BUFFER, CmdDestroyAsyncBuffer, 0},
   {REPLAY_CONTROL_INVALIDATE_ASYNC_BUFFER, CmdInvalidateAsyncBuffer, 0},
   {REPLAY_CONTROL_SANDBOX_ASYNC_READBACK, CmdSandboxAsyncReadback, 0},
};

}  // namespace

void ReplayAsync_BeginBackendSwitch(void)
{
   // The buffers belong to the renderer that is about to stop: a readback
   // still queued delivers its bytes first, then the buffer goes.
   for (ReplayFifoAsyncSlot &s : gReplayFifo.asyncSlots) {
      if (s.inUse && s.rendererId != -1) {
         DestroyRendererBuffer(s);
         s.switching = 1;
      }
   }
}

void ReplayAsync_EndBackendSwitch(void)
{
   const bool cap = HasAsyncCap();
   for (ReplayFifoAsyncSlot &s : gReplayFifo.asyncSlots) {
      if (!s.switching) {
         continue;
      }
      s.switching = 0;
      QSVGASurface *surface = cap && s.inUse ? replaycmd::LoadedSurface(s.sid) : nullptr;
      if (surface == nullptr) {
         continue;
      }
      int32_t id = QELRenderOps_DefineAsyncBuffer(uint32_t(surface->rendererHandle), kAsyncMode);
      VERIFY(id != -1);  // at most 64 slots hold the 64 render-ops buffers
      s.rendererId = id;
   }
}

std::span<const ReplayFifoCmdRegistration> ReplayAsync_Registrations(void)
{
   return kAsync;
}
