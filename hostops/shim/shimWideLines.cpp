// Wide-line emulation: the program table of guest vertex shaders, the
// geometry-shader variants built from their outputs, the constant surface and
// the per-draw check and restore.
#include "hostops/shim/shimWideLines.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hostops/shim/shimInt.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/targi/targiShaders.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qel3dContext.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"

QELSTAT_DEFINE_COUNTER(ShimWideLines_Emulated);
QELSTAT_DEFINE_COUNTER(ShimWideLines_ConstantUpload);

namespace {

// The unset value for shader ids as well as for the constant surface's sid.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Four 32-bit floats, the whole of what UploadConstants sends.
constexpr uint32_t kConstantBytes = 16;

// Topologies (SVGA3D primitive types), fill and cull modes.
enum : uint32_t {
   kTriangleList = 1,
   kLineList = 3,
   kLineStrip = 4,
   kTriangleStrip = 5,
   kTriangleFan = 6,
};
constexpr uint8_t kFillLine = 2;
constexpr uint8_t kFillSolid = 3;
constexpr uint8_t kCullNone = 1;
constexpr uint8_t kLineModeSmooth = 2;
constexpr uint8_t kWindingCounterClockwise = 2;

// Bit 0 of the stage's constant-buffer mask, which stands for slot 0, the slot the check replaces.
constexpr uint32_t kGSConstantBuffer0 = 1;

// Grows by half past the requested id: id 512 gives 768 slots, and id 16000 gives 24000, cut to
// 16384. The caller must pass an id that is at least the capacity and below
// SHIM3D_WIDE_LINE_TABLE_MAX, otherwise the result would not cover it.
void GrowTable(Shim3DWideLines *wl, uint32_t id)
{
   // At least one past the id (the table may start empty), at most every id.
   uint32_t grown = std::max<uint32_t>(uint32_t(uint64_t(id) * 3 / 2), id + 1);
   grown = std::min(grown, SHIM3D_WIDE_LINE_TABLE_MAX);
   auto *table = static_cast<Shim3DWideLineProgram **>(
      QELMM_SafeRealloc(QELMM_POOL_SHIM3D, wl->programs, sizeof(Shim3DWideLineProgram *) * grown));
   // The reallocation leaves the new slots unset, and a null slot is how the other routines
   // recognise an id without a record.
   memset(table + wl->capacity, 0, sizeof(Shim3DWideLineProgram *) * (grown - wl->capacity));
   wl->programs = table;
   wl->capacity = grown;
}

void FreeProgram(Shim3DWideLineProgram *p, bool destroyShaders)
{
   if (destroyShaders) {
      for (int16_t gs : p->gsIds) {
         if (gs >= 0) {
            // The host shader goes before its id returns to the slab, so the id cannot be given
            // out while the old shader still holds it.
            gShim3D.hostOps.DestroyShader(uint32_t(gs));
            SVGASlab_Free(&gShim3D.idSlab, uint32_t(gs));
         }
      }
   }
   QELMM_Free(QELMM_POOL_SHIM3D, p);
}

// The geometry shader of a variant, built on first use; -1 when no id is left.
int32_t Variant(Shim3DWideLineProgram *p, uint32_t variant)
{
   if (p->gsIds[variant] >= 0) {
      return p->gsIds[variant];
   }
   uint32_t id;
   // As a guest shader: the internal shaders' reserve stays untouched.
   if (!Shim3D_TakeGuestShaderId(&id)) {
      return -1;
   }
   const uint32_t smooth = variant & 1;
   TARGIProgram *program = (variant & 2) ? TARGIShaders_BuildWideLineTriangleGS(p->entries, p->count, smooth)
                                         : TARGIShaders_BuildWideLineGS(p->entries, p->count, smooth);
   gShim3D.hostOps.DefineShader(SHIM3D_STAGE_GS, id, program, nullptr);
   // The built program belongs to this function and is freed once the host op returns; from here
   // on the variant is known by its id alone.
   TARGIEmit_FreeProgram(program);
   // The slot holds ids up to 32767, because negative values mean not built.
   p->gsIds[variant] = int16_t(id);
   return int32_t(id);
}

// A failed creation leaves constantSid unset, so that draw goes out without emulation and the next
// wide-line draw tries again.
bool EnsureConstantSurface(Shim3DWideLines *wl)
{
   if (wl->constantSid != kNone) {
      return true;
   }
   uint32_t sid = QELRenderOps_DefineSurfaceInternal(
      QELRenderOps_Renderer(), QEL3D_SURFACE_BIND_CONSTANT_BUFFER, 0, QEL3D_SURFACE_DIM_BUFFER, 0,
      QEL3D_SURFACE_TYPE_SHIM, SVGA3D_BUFFER, 1, 1, 0, 0, uint64_t(kConstantBytes) | uint64_t(1) << 32,
      1, 1, 0);
   Log("ShimWideLines: Created QELSurfaceID: %u.\n", sid);
   // A sid outside the surface range is how the failed definition shows itself; storing it would
   // make later draws bind it.
   if (sid >= QELRO_MAX_SURFACES) {
      return false;
   }
   wl->constantSid = sid;
   return true;
}

void UploadConstants(const Shim3DWideLines *wl, const float values[4])
{
   QELSTAT_INC(ShimWideLines_ConstantUpload);
   QELRenderOpsImage image = {wl->constantSid, 0, 0};
   QELRenderOpsTransfer t = {};
   // The buffer is treated as a single row of 16 bytes, so row pitch, slice pitch and total size
   // are all equal.
   t.box = {0, 0, 0, kConstantBytes, 1, 1};
   t.sizeInBytes = kConstantBytes;
   t.rowPitch = kConstantBytes;
   t.slicePitch = kConstantBytes;
   t.format = SVGA3D_BUFFER;
   VERIFY(QELRenderOps_UploadSysMemToSurface(values, &image, QELRO_MAP_WRITE, &t));
}

// Shared by the check and the restore, so the state groups marked dirty for the replacement are
// marked again when the old values return. It reads dirtyFlags, fillChanged and cullChanged from
// the draw record, which must be filled in before the call.
void MarkReplaced(Shim3DDirtyState *dirty, const Shim3DWideLineDraw *draw)
{
   dirty->flags |= draw->dirtyFlags;
   dirty->shaderStages |= uint8_t(1u << SHIM3D_STAGE_GS);
   dirty->stages[SHIM3D_STAGE_GS].constantBufferMask |= kGSConstantBuffer0;
   if (draw->fillChanged) {
      dirty->renderStates |= uint64_t(1) << SHIM3D_RS_FILLMODE;
   }
   if (draw->cullChanged) {
      dirty->renderStates |= uint64_t(1) << SHIM3D_RS_CULLMODE;
   }
}

} // namespace

void ShimWideLines_Start(Shim3DWideLines *wl)
{
   const Shim3DHostCaps &caps = gShim3D.hostCaps;
   memset(wl, 0, sizeof *wl);
   wl->constantSid = kNone;
   // The negated compare also turns emulation off for a NaN limit. The zeroed struct then has
   // capacity 0, so lookups by shader id find nothing.
   if (!(caps.maxLineWidth < SHIM3D_WIDE_LINE_HOST_LIMIT)) {
      return;
   }
   // The floors are the floats just below 1.5 and 3. With a host limit of 1, an aliased width of
   // 1.5 passes and later rounds to 2, while 1.4 is left to the host. A higher host limit replaces
   // the floor: at 4, width 4 stays native and 5 is emulated.
   wl->thresholds[0] = std::max(caps.maxLineWidth, 1.4999999f);
   wl->thresholds[1] = std::max(caps.maxSmoothLineWidth, 2.9999998f);
   wl->programs = static_cast<Shim3DWideLineProgram **>(
      QELMM_SafeCalloc(QELMM_POOL_SHIM3D, SHIM3D_WIDE_LINE_TABLE_START, sizeof(Shim3DWideLineProgram *)));
   wl->capacity = SHIM3D_WIDE_LINE_TABLE_START;
   wl->enabled = 1;
}

void ShimWideLines_Stop(Shim3DWideLines *wl)
{
   // The records go with the table; their geometry shaders die with the back
   // end, which stops right after Shim3D.
   for (uint32_t i = 0; i < wl->capacity; i++) {
      if (wl->programs[i] != nullptr) {
         FreeProgram(wl->programs[i], false);
      }
   }
   QELMM_Free(QELMM_POOL_SHIM3D, wl->programs);
   wl->programs = nullptr;
   // With capacity 0 a later ForgetProgram returns at once and does not touch the freed table.
   wl->capacity = 0;
   if (wl->constantSid != kNone) {
      QELRenderOps_DestroySurfaceInternal(QELRenderOps_Renderer(), wl->constantSid);
      wl->constantSid = kNone;
   }
   wl->enabled = 0;
}

void ShimWideLines_KeepOutputs(Shim3DWideLines *wl, uint32_t shaderId, const TARGIOutputSignature *outputs)
{
   if (!wl->enabled || shaderId >= SHIM3D_WIDE_LINE_TABLE_MAX) {
      return;
   }
   const uint32_t n = std::min<uint32_t>(outputs->count, TARGI_MAX_OUTPUTS);
   bool position = false;
   uint8_t positionReg = 0;
   for (uint32_t i = 0; i < n; i++) {
      // If several outputs carry POSITION, the last one's register wins and the record gets a
      // single position entry.
      if (outputs->entries[i].semantic == TARGI_SEM_POSITION) {
         position = true;
         positionReg = outputs->entries[i].reg;
      }
   }
   if (!position) {
      return; // the generators need the position; this shader draws without emulation
   }
   // Room for n entries is enough: at least one POSITION is dropped in the copy below and just one
   // is added back.
   auto *p = static_cast<Shim3DWideLineProgram *>(QELMM_SafeCalloc(
      QELMM_POOL_SHIM3D, 1, sizeof(Shim3DWideLineProgram) + sizeof(TARGIOutputSignatureEntry) * n));
   uint32_t k = 0;
   // The other outputs keep their order and the position moves to the end: colour, position,
   // texcoord is stored as colour, texcoord, position. The position is stored with index 0 and all
   // four components, whatever the signature said.
   for (uint32_t i = 0; i < n; i++) {
      if (outputs->entries[i].semantic != TARGI_SEM_POSITION) {
         p->entries[k++] = outputs->entries[i];
      }
   }
   p->entries[k++] = {positionReg, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW};
   p->count = uint8_t(k);
   for (int16_t &gs : p->gsIds) {
      gs = -1;
   }
   if (shaderId >= wl->capacity) {
      GrowTable(wl, shaderId);
   }
   // A record already under this id has geometry shaders built from the previous outputs, so they
   // are destroyed along with it.
   if (wl->programs[shaderId] != nullptr) {
      ShimWideLines_ForgetProgram(wl, shaderId);
   }
   wl->programs[shaderId] = p;
}

void ShimWideLines_ForgetProgram(Shim3DWideLines *wl, uint32_t shaderId)
{
   // An id without a record is normal here, for instance a shader without a position output or one
   // defined while emulation is off.
   if (shaderId >= wl->capacity || wl->programs[shaderId] == nullptr) {
      return;
   }
   Shim3DWideLineProgram *p = wl->programs[shaderId];
   wl->programs[shaderId] = nullptr;
   FreeProgram(p, true);
}

// Runs all its tests before it touches the draw state, so a false return leaves the bindings as
// they were and the draw record zeroed. After a true return the caller has to call
// ShimWideLines_Restore once the draw is done, or the generated shader stays bound.
bool ShimWideLines_Check(Shim3DContext *ctx, Shim3DDirtyState *dirty, Shim3DWideLineDraw *draw)
{
   Shim3DWideLines *wl = &gShim3D.wideLines;
   Shim3DDrawState *st = &ctx->drawState;
   Shim3DRenderStates &rs = st->renderStates;
   // 1: NaN widths fail the compare and are never emulated.
   *draw = {};
   const bool smooth = rs.lineMode == kLineModeSmooth;
   if (!wl->enabled || !(rs.lineWidth > wl->thresholds[smooth ? 1 : 0])) {
      return false;
   }
   // 2
   bool triangles;
   uint8_t cull = rs.cullMode;
   float sign = 1.0f;
   switch (st->topology) {
   case kTriangleList:
   case kTriangleStrip:
   case kTriangleFan:
      // Triangles qualify just in wireframe; their edges become filled quads, hence the fill mode
      // always changes to solid.
      if (rs.fillMode != kFillLine) {
         return false;
      }
      triangles = true;
      draw->fillChanged = 1;
      break;
   case kLineList:
   case kLineStrip:
      triangles = false;
      draw->fillChanged = rs.fillMode != kFillSolid;
      // Lines are not face-culled, but the quads they turn into would be, so modes 2 and 4 give
      // way to no culling. Wireframe triangles keep their cull mode.
      if (rs.cullMode == 2 || rs.cullMode == 4) {
         cull = kCullNone;
         draw->cullChanged = 1;
      }
      // The sign goes into the width below, so for lines a front winding other than 2 mirrors the
      // offsets. Triangles keep the positive sign.
      sign = rs.frontWinding == kWindingCounterClockwise ? 1.0f : -1.0f;
      break;
   default:
      return false;
   }
   // 3: the emulation takes the GS stage, and a stream output would capture
   // what its shader emits.
   if (st->shaders[SHIM3D_STAGE_GS].shaderId != kNone || st->streamOutput != nullptr) {
      // Logged once per start, since this can recur at every draw.
      if (!wl->warned) {
         wl->warned = 1;
         Log("Wide lines not supported for a state combination at draw time.\n");
      }
      *draw = {};
      return false;
   }
   // 4
   const uint32_t vs = st->shaders[SHIM3D_STAGE_VS].shaderId;
   // The bounds test also covers an unbound vertex shader, whose id 0xFFFFFFFF is beyond any
   // capacity.
   Shim3DWideLineProgram *p = vs < wl->capacity ? wl->programs[vs] : nullptr;
   if (p == nullptr) {
      *draw = {};
      return false;
   }
   // The constants divide by the viewport size.
   const float vw = st->viewports[0].width;
   const float vh = st->viewports[0].height;
   if (vw == 0.0f || vh == 0.0f) {
      *draw = {};
      return false;
   }
   // 5, 6
   const int32_t gs = Variant(p, (smooth ? 1u : 0u) | (triangles ? 2u : 0u));
   if (gs < 0 || !EnsureConstantSurface(wl)) {
      *draw = {};
      return false;
   }
   // 7
   QELSTAT_INC(ShimWideLines_Emulated);
   draw->replacedGS = 1;
   // The old values must be saved before the assignments below overwrite them; MarkReplaced in
   // turn needs dirtyFlags set.
   draw->savedFillMode = rs.fillMode;
   draw->savedCullMode = rs.cullMode;
   draw->gsId = st->shaders[SHIM3D_STAGE_GS].shaderId;
   draw->savedConstantBuffer = st->constantBuffers[SHIM3D_STAGE_GS][0];
   draw->dirtyFlags = SHIM3D_DIRTY_CONST_BUFFERS | SHIM3D_DIRTY_SHADERS |
                      ((draw->fillChanged || draw->cullChanged) ? uint32_t(SHIM3D_DIRTY_RENDER_STATES) : 0u);
   MarkReplaced(dirty, draw);
   // 8
   st->shaders[SHIM3D_STAGE_GS].shaderId = uint32_t(gs);
   rs.fillMode = kFillSolid;
   rs.cullMode = cull;
   st->constantBuffers[SHIM3D_STAGE_GS][0] = {wl->constantSid, 0, kConstantBytes};
   // 9
   float w;
   float values[4];
   if (smooth) {
      // Smooth widths grow by 0.875 and are cut down to eighths: 3 becomes 3.875, and 3.3 becomes
      // 4.175, then 4.125.
      w = (rs.lineWidth > 1.0f ? std::trunc((rs.lineWidth + 0.875f) * 8.0f) * 0.125f : 1.875f) * sign;
      values[0] = -w / vw;
      values[1] = w / vh;
      values[2] = 1.0f / vw;
      values[3] = 1.0f / vh;
   } else {
      // Aliased widths round to whole pixels, halves away from zero, so 2.5 becomes 3. Width 5 in
      // an 800 by 600 viewport gives 0.00625 and about 0.00833, which is half the line width in
      // normalized device units.
      w = std::round(rs.lineWidth) * sign;
      values[0] = w / vw;
      values[1] = w / vh;
      values[2] = vw;
      values[3] = vh;
   }
   // 10
   if (w == wl->lastWidth && vw == wl->viewportSize[0] && vh == wl->viewportSize[1]) {
      return true;
   }
   wl->lastWidth = w;
   wl->viewportSize[0] = vw;
   wl->viewportSize[1] = vh;
   UploadConstants(wl, values);
   return true;
}

// Valid only after a check that returned true: a zeroed record would put zeros into the fill mode,
// cull mode and shader id.
void ShimWideLines_Restore(Shim3DContext *ctx, const QEL3dDXContext *dx, Shim3DWideLineDraw *draw)
{
   Shim3DDrawState *st = &ctx->drawState;
   MarkReplaced(&ctx->dirtyState, draw);
   st->renderStates.fillMode = draw->savedFillMode;
   st->renderStates.cullMode = draw->savedCullMode;
   st->shaders[SHIM3D_STAGE_GS].shaderId = draw->gsId;
   if (dx != nullptr) {
      const QEL3dDXConstantBuffer &cb = dx->stages[SHIM3D_STAGE_GS].constantBuffers[0];
      st->constantBuffers[SHIM3D_STAGE_GS][0] = {uint32_t(cb.sid), cb.offsetInBytes, cb.sizeInBytes};
   } else {
      st->constantBuffers[SHIM3D_STAGE_GS][0] = draw->savedConstantBuffer;
   }
   draw->replacedGS = 0;
}
