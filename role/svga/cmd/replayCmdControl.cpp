// DX and capability control commands.
#include <algorithm>
#include <memory>
#include <vector>

#include "lib/svga/svga3dDevCaps.h"
#include "lib/svga/svga3dSurface.h"
#include "lib/svga/svga3dUtil.h"
#include "platform/qelbase/bitvector.h"
#include "platform/qelbase/log.h"
#include "public/qelRenderOpsState.h"
#include "role/replay/replayFence.h"
#include "role/svga/qsvgaDXCheck.h"
#include "role/replay/replayFifo.h"
#include "role/svga/cmd/replayCmdInt.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXQuery.h"

QELSTAT_DEFINE_COUNTER(ReplayCmd_DebugMarkerCut);

namespace replaycmd {
namespace {

// The id is kept even if no such context exists or DX is off; the pointer is null in those cases.
// Later commands use the id when they define shaders.
uint32_t SetGlobalDXContext(const uint8_t *body, uint32_t)
{
   uint32_t cid = Read<ReplayId>(body).id;
   SetCurDXContextId(cid);
   gReplayFifoCurDXContext = SVGADX_Enabled() ? SVGA_LookupDXContext(cid) : nullptr;
   return REPLAY_STATUS_HANDLED;
}

// The code is not in the body but follows it in the ring. Every path must take exactly sizeInBytes
// from there, or the next command would be read from the middle of this one.
uint32_t DefineDXShader(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDefineDXShader>(body);
   if (b.sizeInBytes == 0 || b.sizeInBytes > kReplayCmdMaxShaderBytes) {
      ReplayFifo_SkipBytes(b.sizeInBytes);
      return Refuse();
   }
   // Rounded up to whole words: 5 bytes take 2 words, and the 3 spare bytes stay zero. The bytes
   // are read before the test for DX, so that refusal consumes them too.
   std::vector<uint32_t> code((b.sizeInBytes + 3) / 4);
   ReplayFifo_ReadBytes(code.data(), b.sizeInBytes);
   if (!SVGADX_Enabled()) {
      return Refuse();
   }
   // A shader the renderer's front end cannot parse is refused here, before
   // its load would fail.
   if (!SVGADX_CheckDefineShader(ReplayCmd_CurDXContextId(), b.type, b.sizeInBytes) ||
       !SVGADX_ValidateShaderCode(b.type, code.data(), b.sizeInBytes)) {
      return REPLAY_STATUS_UNSUPPORTED;  // counted by the checks
   }
   SVGADXShader *sh = SVGA_DefineDXShader(ReplayCmd_CurDXContextId(), b.shid, b.type, code.data(), b.sizeInBytes);
   const bool loaded = sh != nullptr && SVGA_TryLoadDXShader(sh);
   // The load has parsed the words the check kept, or will parse them later.
   SVGADX_DropCheckedShaderCode();
   if (sh == nullptr) {
      return REPLAY_STATUS_UNSUPPORTED;  // counted by the device model
   }
   if (!loaded) {
      // The renderer could not make it: no record is left.
      SVGA_DestroyDXShader(sh);
      QSVGA_CountDriverError();
      return REPLAY_STATUS_UNSUPPORTED;
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t DestroyDXShader(const uint8_t *body, uint32_t)
{
   // With DX off the lookup is not made, so null stands for both that case and an unknown id.
   SVGADXShader *sh = SVGADX_Enabled() ? SVGA_LookupDXShader(Read<ReplayId>(body).id) : nullptr;
   if (sh == nullptr) {
      return Refuse();
   }
   SVGA_DestroyDXShader(sh);
   return REPLAY_STATUS_HANDLED;
}

// The stored result follows the body, and its size depends on the query type. Each refusal before
// the read skips that many bytes to keep the ring in step.
uint32_t DefineDXQuery(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDefineDXQuery>(body);
   uint32_t resultBytes = SVGA3dUtil_QueryResultSize(b.type);
   bool dx = SVGADX_Enabled() && SVGA_LookupDXContext(b.cid) != nullptr;
   // The size limit matters for the later read, which writes resultBytes straight into the fixed
   // result buffer of the record.
   if (!SVGADX_Enabled() || resultBytes > SVGADX_QUERY_RESULT_BYTES) {
      ReplayFifo_SkipBytes(resultBytes);
      return Refuse();
   }
   // Checked on the guest's words before they are narrowed into the record.
   if (!SVGADX_CheckQuery(b.queryId, b.type, b.flags, 0, 0)) {
      ReplayFifo_SkipBytes(resultBytes);
      return REPLAY_STATUS_UNSUPPORTED;  // counted by the check
   }
   SVGADXQueryDef def{};
   // Narrowing turns a type of 257 into 1, which is why the check above sees the full word.
   def.type = uint8_t(b.type);
   def.flags = b.flags;
   // Exactly one of the two context ids is set: the first if cid names a DX context, the second
   // otherwise. The other is kNoId.
   SVGADXQuery *q = SVGA_DefineDXQuery(dx ? b.cid : kNoId, dx ? kNoId : b.cid, b.queryId, &def);
   if (q == nullptr) {
      ReplayFifo_SkipBytes(resultBytes);
      return REPLAY_STATUS_UNSUPPORTED;  // counted by the device model
   }
   // Read before the load, so the ring has moved on whether or not the load succeeds.
   ReplayFifo_ReadBytes(q->result, resultBytes);
   if (!SVGA_TryLoadDXQuery(q)) {
      // The renderer cannot make it: no record is left.
      SVGA_DestroyDXQuery(q, true);
      QSVGA_CountDriverError();
      return REPLAY_STATUS_UNSUPPORTED;
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t DestroyDXQuery(const uint8_t *body, uint32_t)
{
   SVGADXQuery *q = SVGADX_Enabled() ? SVGA_LookupDXQuery(Read<ReplayId>(body).id) : nullptr;
   if (q == nullptr) {
      return Refuse();
   }
   SVGA_DestroyDXQuery(q, true);
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetSOState(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySetSOState>(body);
   QSVGASurface *s = LoadedSurface(b.sid);
   if (s == nullptr) {
      return Refuse();
   }
   SVGA3dSOOffset rec;
   // Copied into a typed record because the body carries the state as raw data; the offset is then
   // taken from that record.
   memcpy(&rec, b.state, sizeof rec);
   s->hasSOOffset = 1;
   QELRenderOpsCall_DXSOSetOffset(uint32_t(s->rendererHandle), SVGA3dSurface_GetSOOffset(&rec));
   return REPLAY_STATUS_HANDLED;
}

uint32_t SandboxDXGetSOState(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySandboxDXGetSOState>(body);
   QSVGASurface *s = LoadedSurface(b.sid);
   if (s == nullptr) {
      return Refuse();
   }
   uint32_t offset = QELRenderOpsCall_DXSOGetOffset(uint32_t(s->rendererHandle));
   // A data buffer too small for the 4-byte offset is not an error: the command is handled and
   // nothing is written.
   if (b.dataSize < sizeof offset) {
      return REPLAY_STATUS_HANDLED;
   }
   memcpy(ReplayFence_ResolveDataBuffer(b.handle, sizeof offset), &offset, sizeof offset);
   return REPLAY_STATUS_HANDLED;
}

// Works in two passes, so a bad surface in the last slot leaves the bindings of the context as
// they were. A slot of -1 is left empty.
uint32_t DXSetSOTargets(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDXSetSOTargets>(body);
   SVGADXContext *c = CurrentDX();
   if (c == nullptr) {
      return Refuse();
   }
   QSVGASurface *surfaces[SVGADX_SOTARGETS] = {};
   for (uint32_t i = 0; i < SVGADX_SOTARGETS; i++) {
      if (b.sid[i] != -1 && (surfaces[i] = LoadedSurface(uint32_t(b.sid[i]))) == nullptr) {
         return Refuse();
      }
   }
   for (uint32_t i = 0; i < SVGADX_SOTARGETS; i++) {
      // The guest's id and the renderer's handle are stored side by side and must change together.
      // No renderer call is made here; the dirty flag marks the new targets.
      c->streamOutTargetSids[i] = uint32_t(b.sid[i]);
      c->state.soTargets[i] = surfaces[i] != nullptr ? surfaces[i]->rendererHandle : -1;
      if (surfaces[i] != nullptr) {
         surfaces[i]->hasSOOffset = 1;
      }
   }
   c->dirty.flags |= QEL3D_DXDIRTY_SOTARGETS;
   return REPLAY_STATUS_HANDLED;
}

uint32_t DXReadbackStructureCount(const uint8_t *body, uint32_t)
{
   int32_t view;
   if (!ViewRendererId(SVGA_TABLE_DX_UAVIEW, Read<ReplayDXReadbackStructureCount>(body).uavId, &view)) {
      return Refuse();
   }
   uint32_t count = 0;
   QELRenderOpsCall_DXReadbackStructureCount(view, &count);
   return REPLAY_STATUS_HANDLED;
}

uint32_t SandboxDXReadbackStructureCount(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySandboxDXReadbackStructureCount>(body);
   int32_t view;
   if (!ViewRendererId(SVGA_TABLE_DX_UAVIEW, b.uaViewId, &view)) {
      return Refuse();
   }
   uint32_t count = 0;
   QELRenderOpsCall_DXReadbackStructureCount(view, &count);
   // The count is read from the renderer in any case; the size decides whether it is written to
   // the data buffer.
   if (b.dataSize >= sizeof count) {
      memcpy(ReplayFence_ResolveDataBuffer(b.handle, sizeof count), &count, sizeof count);
   }
   return REPLAY_STATUS_HANDLED;
}

// Compares the capabilities saved with the replay against the host's. A mismatch leads to a
// warning and a list of differences, but the command is still handled.
uint32_t LoadCaps(const uint8_t *body, uint32_t)
{
   uint32_t numCaps = Read<ReplayLoadCaps>(body).numCaps;
   SVGA3dDevCaps caps;
   SVGA3dDevCaps_Clear(&caps);
   std::unique_ptr<BitVector, void (*)(BitVector *)> owned(BitVector_Alloc(SVGA3D_DEVCAP_COUNT), BitVector_Free);
   BitVector *mask = owned.get();
   VERIFY(mask != nullptr);
   bool dropped = false;
   for (uint32_t i = 0; i < numCaps; i++) {
      uint32_t pair[2];
      ReplayFifo_ReadBytes(pair, sizeof pair);
      // The mask records which capabilities were given, so the comparison leaves out those the
      // replay did not mention. An unknown index is harmless with value 0; any other value counts
      // as a loss and brings the warning.
      if (pair[0] < SVGA3D_DEVCAP_COUNT) {
         SVGA3dDevCaps_Set(&caps, pair[0], pair[1]);
         BitVector_Set(mask, pair[0]);
      } else if (pair[1] != 0) {
         Log("ReplayFifo: Dropped unknown cap index %d (value=%u)\n", static_cast<int>(pair[0]), pair[1]);
         dropped = true;
      } else {
         Log("ReplayFifo: Ignoring unknown cap index %d (value=%u)\n", static_cast<int>(pair[0]), pair[1]);
      }
   }
   Log("SVGA3dDevCaps: saved in replay\n");
   SVGA3dDevCaps_Log(&caps, mask, 0);
   if (dropped || SVGA3dDevCaps_UnsatisfiedMasked(&caps, &gReplayFifoCaps.hostCaps, mask)) {
      Warning("ReplayFifo: Host is missing 3d caps expected by the replay.\n");
      SVGA3dDevCaps_LogDiff(&caps, &gReplayFifoCaps.hostCaps);
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t SandboxGetQELCaps(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDataHandleAndSize>(body);
   constexpr uint32_t kBytes = QELRO_NUM_QEL_CAPS;
   if (b.dataSize < kBytes) {
      return REPLAY_STATUS_HANDLED;
   }
   uint8_t *out = ReplayFence_ResolveDataBuffer(b.handle, kBytes);
   // Writes one byte per capability, 0 or 1. A buffer below the full size was turned away above,
   // so no partial list is written.
   for (uint32_t i = 0; i < kBytes; i++) {
      out[i] = QELRenderOps_GetQELCap(i) ? 1 : 0;
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t DebugMarker(const uint8_t *body, uint32_t)
{
   uint32_t length = Read<ReplayDebugMarker>(body).length;
   char text[kReplayCmdMaxMarkerBytes + 1] = {};
   // A marker of 2000 bytes keeps 1023 and skips the other 977, so the ring still ends up at the
   // next command. The array has one more byte for the terminator.
   uint32_t kept = std::min(length, kReplayCmdMaxMarkerBytes);
   ReplayFifo_ReadBytes(text, kept);
   if (kept < length) {
      QELSTAT_INC(ReplayCmd_DebugMarkerCut);
      ReplayFifo_SkipBytes(length - kept);
   }
   text[kept] = '\0';
   Log("ReplayFifo: DebugMarker: %s\n", text);
   // This entry may be null, so it is tested before the call; the log line is written either way.
   if (gQELRenderOpsState.active.DebugMarker != nullptr) {
      QELRenderOpsCall_DebugMarker(text);
   }
   return REPLAY_STATUS_HANDLED;
}

// Uses static buffers, so it must not be entered twice at once.
uint32_t DXDefineStreamOutputWithMob(const uint8_t *body, uint32_t)
{
   static ReplayDXDefineStreamOutputWithMob b;  // 8 KB: not on the stack
   memcpy(&b, body, sizeof b);
   // Must come before the copies: numEntries sets how many bytes are written to the declaration
   // array.
   if (b.numEntries > QELDX_MAX_SO_DECLS || b.numStrides > QELDX_MAX_SO_STRIDES) {
      return Refuse();
   }
   static QELDXStreamOutputDesc d;
   // The static record still holds the previous call's data, so it is cleared; otherwise old
   // declarations would remain behind a shorter list.
   memset(&d, 0, sizeof d);
   d.numEntries = b.numEntries;
   d.numStrides = b.numStrides;
   d.rasterizedStream = b.rasterizedStream;
   memcpy(d.strides, b.stride, sizeof d.strides);
   memcpy(d.decls, b.decl, sizeof(QELDXStreamOutputDecl) * b.numEntries);
   return ReplayCmd_DefineStreamOutput(b.soId, &d, true);
}

constexpr ReplayFifoCmdRegistration kControl[] = {
   {REPLAY_CONTROL_LOAD_CAPS, LoadCaps, 0},
   {REPLAY_CONTROL_DEFINE_DX_SHADER, DefineDXShader, 0},
   {REPLAY_CONTROL_DESTROY_DX_SHADER, DestroyDXShader, 0},
   {REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, SetGlobalDXContext, 0},
   {REPLAY_CONTROL_DEFINE_DX_QUERY, DefineDXQuery, 0},
   {REPLAY_CONTROL_DESTROY_DX_QUERY, DestroyDXQuery, 0},
   {REPLAY_CONTROL_SET_SO_STATE, SetSOState, 0},
   {REPLAY_CONTROL_DEBUG_MARKER, DebugMarker, 0},
   {REPLAY_CONTROL_DX_SET_SO_TARGETS, DXSetSOTargets, 0},
   {REPLAY_CONTROL_DX_DEFINE_STREAM_OUTPUT_WITH_MOB, DXDefineStreamOutputWithMob, 0},
   {REPLAY_CONTROL_DX_READBACK_STRUCTURE_COUNT, DXReadbackStructureCount, 0},
   {REPLAY_CONTROL_SANDBOX_GET_QEL_CAPS, SandboxGetQELCaps, 0},
   {REPLAY_CONTROL_SANDBOX_DX_GET_SO_STATE, SandboxDXGetSOState, 0},
   {REPLAY_CONTROL_SANDBOX_DX_READBACK_STRUCTURE_COUNT, SandboxDXReadbackStructureCount, 0},
};

}  // namespace

std::span<const ReplayFifoCmdRegistration> ControlRegistrations(void) { return kControl; }

}  // namespace replaycmd
