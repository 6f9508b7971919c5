// DX clears, copies, resolves, conversions and transfers: one render op each.
#include <array>

#include "lib/svga/svga3dUtil.h"
#include "public/qelRenderOpsUtil.h"
#include "role/svga/cmd/replayCmdInt.h"

namespace replaycmd {
namespace {

// Fills the renderer's box by position, in the order x, y, z, w, h, d, so this list must follow
// any change in that struct's field order.
QELRenderOpsBox Box(const ReplayBox &b) { return {b.x, b.y, b.z, b.w, b.h, b.d}; }

// The guest's copy box and the renderer's are taken to share one layout, so the whole struct is
// copied as bytes instead of field by field.
QELRenderOpsCopyBox CopyBox(const ReplayCopyBox &b)
{
   QELRenderOpsCopyBox box;
   // The build stops here if the two sizes drift apart, but a reordering of fields of equal size
   // would pass unnoticed.
   static_assert(sizeof box == sizeof b);
   memcpy(&box, &b, sizeof box);
   return box;
}

// Resolves a guest surface id and subresource index into a renderer image. The surface is looked
// up first, and the result is false if either the surface or the subresource cannot be resolved.
bool Image(uint32_t sid, uint32_t subResource, QELRenderOpsImage *image)
{
   QSVGASurface *s = LoadedSurface(sid);
   return s != nullptr && SubresourceImage(s, subResource, image);
}

// Whole-surface counterpart of Image(). *out is written only on success; callers pass
// uninitialized variables and must test the result before using them.
bool RendererSid(uint32_t sid, uint32_t *out)
{
   QSVGASurface *s = LoadedSurface(sid);
   if (s != nullptr) {
      *out = uint32_t(s->rendererHandle);
   }
   return s != nullptr;
}

// ---- clears of views on the current context ----

// The current context (loaded) and a view's renderer id; NULL refuses.
SVGADXContext *ContextAndView(SVGATableId kind, uint32_t key, int32_t *view)
{
   // The view is resolved before the context is loaded, so an unknown view id refuses without that
   // load. The loaded context is then the single result callers test, and *view counts only when
   // it is not NULL.
   SVGADXContext *c = CurrentDX();
   if (c == nullptr || !ViewRendererId(kind, key, view)) {
      return nullptr;
   }
   return CurrentDXLoaded();
}

// The body is the view id followed by four floats, 4 + 16 = 20 bytes, which matches the size in
// the table below.
uint32_t ClearRTView(const uint8_t *body, uint32_t)
{
   int32_t view;
   SVGADXContext *c = ContextAndView(SVGA_TABLE_DX_RTVIEW, Word(body, 0), &view);
   if (c == nullptr) {
      return Refuse();
   }
   float rgba[4];
   // The colour is copied out into an aligned array because the body is only a byte pointer.
   memcpy(rgba, body + 4, sizeof rgba);
   QELRenderOpsCall_DXClearRenderTargetView(c->rendererId, &c->state, &c->dirty, view, rgba);
   return REPLAY_STATUS_HANDLED;
}

// Unlike the other view clears, the id sits at offset 4: two 16-bit values, flags and stencil,
// come before it and the depth float follows at offset 8, for 12 bytes in total.
uint32_t ClearDSView(const uint8_t *body, uint32_t)
{
   int32_t view;
   SVGADXContext *c = ContextAndView(SVGA_TABLE_DX_DSVIEW, Word(body, 4), &view);
   if (c == nullptr) {
      return Refuse();
   }
   uint16_t flags = Read<uint16_t>(body), stencil = Read<uint16_t>(body + 2);
   float depth = Read<float>(body + 8);
   QELRenderOpsCall_DXClearDepthStencilView(c->rendererId, &c->state, &c->dirty, flags, stencil, view, depth);
   return REPLAY_STATUS_HANDLED;
}

// One body layout serves both variants, an id and four 32-bit values. The template argument
// decides whether those 16 bytes are handed on as floats or as unsigned integers; no value is
// converted.
template <bool Float> uint32_t ClearUAView(const uint8_t *body, uint32_t)
{
   int32_t view;
   SVGADXContext *c = ContextAndView(SVGA_TABLE_DX_UAVIEW, Word(body, 0), &view);
   if (c == nullptr) {
      return Refuse();
   }
   if constexpr (Float) {
      float v[4];
      memcpy(v, body + 4, sizeof v);
      QELRenderOpsCall_DXClearUAViewFloat(c->rendererId, &c->state, &c->dirty, view, v);
   } else {
      uint32_t v[4];
      memcpy(v, body + 4, sizeof v);
      QELRenderOpsCall_DXClearUAViewUint(c->rendererId, &c->state, &c->dirty, view, v);
   }
   return REPLAY_STATUS_HANDLED;
}

// Same start as ClearRTView, then a box at offset 20, after the 4-byte id and the 16-byte colour.
uint32_t ClearRTViewBox(const uint8_t *body, uint32_t)
{
   int32_t view;
   SVGADXContext *c = ContextAndView(SVGA_TABLE_DX_RTVIEW, Word(body, 0), &view);
   if (c == nullptr) {
      return Refuse();
   }
   float rgba[4];
   memcpy(rgba, body + 4, sizeof rgba);
   QELRenderOpsBox box = Box(Read<ReplayBox>(body + 20));
   QELRenderOpsCall_DXClearRenderTargetViewBox(c->rendererId, &c->state, &c->dirty, view, &box, rgba);
   return REPLAY_STATUS_HANDLED;
}

// Takes the values as unsigned words only; there is no float variant with a box, unlike
// ClearUAView.
uint32_t ClearUAViewBox(const uint8_t *body, uint32_t)
{
   int32_t view;
   SVGADXContext *c = ContextAndView(SVGA_TABLE_DX_UAVIEW, Word(body, 0), &view);
   if (c == nullptr) {
      return Refuse();
   }
   uint32_t v[4];
   memcpy(v, body + 4, sizeof v);
   QELRenderOpsBox box = Box(Read<ReplayBox>(body + 20));
   QELRenderOpsCall_DXClearUAViewBox(c->rendererId, &c->state, &c->dirty, view, &box, v);
   return REPLAY_STATUS_HANDLED;
}

// Works on a shader resource view, so the id is looked up in the SRV table and not among the
// render target views.
uint32_t GenMips(const uint8_t *body, uint32_t)
{
   int32_t view;
   SVGADXContext *c = ContextAndView(SVGA_TABLE_DX_SRVIEW, Word(body, 0), &view);
   if (c == nullptr) {
      return Refuse();
   }
   QELRenderOpsCall_DXGenMips(c->rendererId, &c->state, &c->dirty, view);
   return REPLAY_STATUS_HANDLED;
}

// Needs no current context: the view id and the destination surface resolve on their own, and the
// op gets neither state nor dirty flags. The last word of the body is passed on as given.
uint32_t CopyStructureCount(const uint8_t *body, uint32_t)
{
   int32_t view;
   uint32_t dst;
   if (!ViewRendererId(SVGA_TABLE_DX_UAVIEW, Word(body, 0), &view) || !RendererSid(Word(body, 4), &dst)) {
      return Refuse();
   }
   QELRenderOpsCall_DXCopyStructureCount(view, dst, Word(body, 8));
   return REPLAY_STATUS_HANDLED;
}

// A whole surface copied or converted onto itself is refused like an unknown
// surface: the renderer's copies take distinct source and destination.
uint32_t PredCopy(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDXPredCopy>(body);
   SVGADXContext *c = CurrentDXLoaded();
   uint32_t src, dst;
   // The tests short-circuit, so src and dst are both set once this condition is false. Equal ids
   // are caught before either surface is looked up.
   if (c == nullptr || b.srcSid == b.dstSid || !RendererSid(b.srcSid, &src) || !RendererSid(b.dstSid, &dst)) {
      return Refuse();
   }
   QELRenderOpsCall_DXPredCopy(c->rendererId, &c->state, &c->dirty, src, dst);
   return REPLAY_STATUS_HANDLED;
}

// Shared by the two region copies. Both images must resolve; the source is tried first, and dst
// may be left unset when it fails.
uint32_t CopyRegionImages(const ReplayDXCopyRegionBody &b, QELRenderOpsImage *src, QELRenderOpsImage *dst)
{
   return Image(b.srcSid, b.srcSubResource, src) && Image(b.dstSid, b.dstSubResource, dst);
}

// Differs from CopyRegion in needing the current context, whose state and dirty flags go with the
// op, and in telling the renderer whether source and destination overlap.
uint32_t PredCopyRegion(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDXCopyRegionBody>(body);
   SVGADXContext *c = CurrentDXLoaded();
   QELRenderOpsImage src, dst;
   if (c == nullptr || !CopyRegionImages(b, &src, &dst)) {
      return Refuse();
   }
   QELRenderOpsCopyBox box = CopyBox(b.box);
   // Only a copy within one subresource of one surface can overlap, so the boxes are compared in
   // that case alone. Copying mip 0 to mip 1 of the same surface gives false whatever the boxes
   // are.
   bool overlap = b.srcSid == b.dstSid && b.srcSubResource == b.dstSubResource && SVGA3dUtil_CopyBoxOverlaps(box);
   QELRenderOpsCall_DXPredCopyRegion(c->rendererId, &c->state, &c->dirty, &src, &dst, &box, overlap);
   return REPLAY_STATUS_HANDLED;
}

// Context-free region copy. It reads the same body as PredCopyRegion, but its op has no overlap
// argument.
uint32_t CopyRegion(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDXCopyRegionBody>(body);
   QELRenderOpsImage src, dst;
   if (!CopyRegionImages(b, &src, &dst)) {
      return Refuse();
   }
   QELRenderOpsCopyBox box = CopyBox(b.box);
   QELRenderOpsCall_DXCopyRegion(&src, &dst, &box);
   return REPLAY_STATUS_HANDLED;
}

// Both resolve commands share one body. Pred selects the variant that carries the current
// context's state.
template <bool Pred> uint32_t ResolveCopy(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDXResolveCopy>(body);
   // Without Pred the context stays null on purpose and is never dereferenced; the test below
   // treats null as a refusal only when Pred is set.
   SVGADXContext *c = Pred ? CurrentDXLoaded() : nullptr;
   QELRenderOpsImage src, dst;
   if ((Pred && c == nullptr) || !Image(b.srcSid, b.srcSubResource, &src) || !Image(b.dstSid, b.dstSubResource, &dst)) {
      return Refuse();
   }
   if constexpr (Pred) {
      QELRenderOpsCall_DXPredResolveCopy(c->rendererId, &c->state, &c->dirty, &src, &dst, b.copyFormat);
   } else {
      QELRenderOpsCall_DXResolveCopy(&src, &dst, b.copyFormat);
   }
   return REPLAY_STATUS_HANDLED;
}

// Takes separate source and destination boxes, so the two regions need not match in size or
// position. Equal surface ids are not refused here, unlike in PredConvert.
uint32_t PredConvertRegion(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDXConvertRegion>(body);
   SVGADXContext *c = CurrentDXLoaded();
   QELRenderOpsImage src, dst;
   if (c == nullptr || !Image(b.srcSid, b.srcSubResource, &src) || !Image(b.dstSid, b.dstSubResource, &dst)) {
      return Refuse();
   }
   QELRenderOpsBox srcBox = Box(b.srcBox), dstBox = Box(b.dstBox);
   QELRenderOpsCall_DXPredConvertRegion(c->rendererId, &c->state, &c->dirty, &src, &dst, &srcBox, &dstBox);
   return REPLAY_STATUS_HANDLED;
}

// Reuses the PredCopy body, since both commands carry just a source and a destination surface id,
// and applies the same rule against equal ids.
uint32_t PredConvert(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDXPredCopy>(body);
   SVGADXContext *c = CurrentDXLoaded();
   uint32_t src, dst;
   if (c == nullptr || b.srcSid == b.dstSid || !RendererSid(b.srcSid, &src) || !RendererSid(b.dstSid, &dst)) {
      return Refuse();
   }
   QELRenderOpsCall_DXPredConvert(c->rendererId, &c->state, &c->dirty, src, dst);
   return REPLAY_STATUS_HANDLED;
}

// The source is a whole surface addressed by byte offset and pitches, so it needs only a renderer
// id, while the destination is one subresource and a box within it. Offset and pitches are
// forwarded unchanged.
template <bool Pred> uint32_t TransferFromBuffer(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDXTransferFromBuffer>(body);
   SVGADXContext *c = Pred ? CurrentDXLoaded() : nullptr;
   uint32_t src;
   QELRenderOpsImage dst;
   if ((Pred && c == nullptr) || !RendererSid(b.srcSid, &src) || !Image(b.destSid, b.destSubResource, &dst)) {
      return Refuse();
   }
   QELRenderOpsBox box = Box(b.box);
   if constexpr (Pred) {
      QELRenderOpsCall_DXPredTransferFromBuffer(c->rendererId, &c->state, &c->dirty, src, b.srcOffset, b.srcPitch,
                                                b.srcSlicePitch, &dst, &box);
   } else {
      QELRenderOpsCall_DXTransferFromBuffer(src, b.srcOffset, b.srcPitch, b.srcSlicePitch, &dst, &box);
   }
   return REPLAY_STATUS_HANDLED;
}

// ---- video commands ----

// The most sub-blits a body can carry: the ring bounds every body.
constexpr uint32_t kMaxVideoBltEntries =
   (kReplayMaxBodyBytes - SVGA3D_VIDEO_BLT_ENTRIES_OFFSET) / sizeof(SVGA3dVideoBltEntry);
// Pins the capacity that sizes the static array in VideoBlt. A change to the body limit, the entry
// offset or the entry size stops the build here.
static_assert(kMaxVideoBltEntries == 743);

// Translates the surface id and keeps the mip level and layer range as the guest gave them. On
// failure *image is left untouched.
bool VideoImage(const ReplayVideoImage &w, QELRenderOpsVideoImage *image)
{
   uint32_t sid;
   if (!RendererSid(w.sid, &sid)) {
      return false;
   }
   *image = {sid, w.mipLevel, w.firstLayer, w.layerCount};
   return true;
}

uint32_t ClearVideoBox(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayClearVideoBox>(body);
   QELRenderOpsVideoImage dst;
   if (!VideoImage(b.dst, &dst)) {
      return Refuse();
   }
   // Video boxes are two-dimensional, so z is fixed at 0 and depth at 1 to fit the renderer's box.
   QELRenderOpsBox box = {b.box.x, b.box.y, 0, b.box.w, b.box.h, 1};
   QELRenderOpsCall_ClearVideoBox(&dst, &box, b.color);
   return REPLAY_STATUS_HANDLED;
}

// The number of sub-blits is not in the body; CountFits derives it from the body length after the
// fixed part. The render op is issued only after every source surface has resolved, so one unknown
// source refuses the whole command.
uint32_t VideoBlt(const uint8_t *body, uint32_t length)
{
   // Every sub-blit becomes a descriptor before the one render op; the array
   // holds as many as the largest body carries (the svga thread is the only
   // caller).
   static std::array<QELRenderOpsVideoBltStream, kMaxVideoBltEntries> streams;
   uint32_t count;
   if (!CountFits(length, SVGA3D_VIDEO_BLT_ENTRIES_OFFSET, sizeof(SVGA3dVideoBltEntry), kMaxVideoBltEntries,
                  &count)) {
      return Refuse();
   }
   auto head = Read<ReplayVideoBltHead>(body);
   QELRenderOpsVideoImage dst;
   if (!VideoImage(head.dst, &dst)) {
      return Refuse();
   }
   SVGA3dVideoBltDesc desc;
   ROUtil_ReadVideoBltDesc({body + SVGA3D_VIDEO_BLT_DESC_OFFSET, sizeof desc}, &desc);
   QELRenderOpsVideoBltOutput out{};
   ROUtil_VideoBltOutputToOp(&desc, &out);
   for (uint32_t i = 0; i < count; i++) {
      SVGA3dVideoBltEntry e;
      ROUtil_ReadVideoBltEntry({body + SVGA3D_VIDEO_BLT_ENTRIES_OFFSET + i * sizeof e, sizeof e}, &e);
      QELRenderOpsVideoBltStream &op = streams[i];
      // The array is static and still holds descriptors from an earlier command, so each one is
      // cleared before it is filled.
      op = {};
      uint32_t src;
      if (!RendererSid(e.sourceSid, &src)) {
         return Refuse();
      }
      ROUtil_VideoBltStreamToOp(&e, &op);
      op.word0 = e.word0;
      op.word1 = e.word1;
      op.source = {src, e.sourceMipLevel, e.sourceFirstLayer, e.sourceLayerCount};
   }
   // count bounds what belongs to this command; elements past it may be left over from a longer
   // one.
   QELRenderOpsCall_VideoBlt(&dst, head.passOn, &out, count, streams.data());
   return REPLAY_STATUS_HANDLED;
}

// The size beside each slot covers the fixed part its handler reads without looking at the length.
// ClearRTViewBox, for instance, needs 4 + 16 + 24 = 44 bytes. VideoBlt lists only its head,
// because the entries that follow are counted from the length.
constexpr ReplayFifoCmdRegistration kDXCopy[] = {
   {REPLAY_CONTROL_DX_COPY_REGION, CopyRegion, 0},
   {ReplayCmd_Slot(1176), ClearRTView, 20},  // DX_CLEAR_RENDERTARGET_VIEW
   {ReplayCmd_Slot(1177), ClearDSView, 12},  // DX_CLEAR_DEPTHSTENCIL_VIEW
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_PRED_COPY_REGION), PredCopyRegion, sizeof(ReplayDXCopyRegionBody)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_PRED_COPY), PredCopy, sizeof(ReplayDXPredCopy)},
   {ReplayCmd_Slot(1181), GenMips, 4},       // DX_GENMIPS
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_TRANSFER_FROM_BUFFER), TransferFromBuffer<false>,
    sizeof(ReplayDXTransferFromBuffer)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_PRED_TRANSFER_FROM_BUFFER), TransferFromBuffer<true>,
    sizeof(ReplayDXTransferFromBuffer)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_RESOLVE_COPY), ResolveCopy<false>, sizeof(ReplayDXResolveCopy)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_PRED_RESOLVE_COPY), ResolveCopy<true>, sizeof(ReplayDXResolveCopy)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_PRED_CONVERT_REGION), PredConvertRegion, sizeof(ReplayDXConvertRegion)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_PRED_CONVERT), PredConvert, sizeof(ReplayDXPredCopy)},
   {ReplayCmd_Slot(1247), ClearUAView<false>, 20},  // DX_CLEAR_UA_VIEW_UINT
   {ReplayCmd_Slot(1248), ClearUAView<true>, 20},   // DX_CLEAR_UA_VIEW_FLOAT
   {ReplayCmd_Slot(1249), CopyStructureCount, 12},  // DX_COPY_STRUCTURE_COUNT
   {ReplayCmd_Slot(1270), ClearRTViewBox, 44},      // DX_CLEAR_RENDERTARGET_VIEW_BOX
   {ReplayCmd_Slot(1271), ClearUAViewBox, 44},      // DX_CLEAR_UA_VIEW_BOX
   {ReplayCmd_Slot(1294), ClearVideoBox, sizeof(ReplayClearVideoBox)},  // CLEAR_VIDEO_BOX
   {ReplayCmd_Slot(1295), VideoBlt, sizeof(ReplayVideoBltHead)},        // VIDEO_BLT
};

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the life of the
// program.
std::span<const ReplayFifoCmdRegistration> DXCopyRegistrations(void) { return kDXCopy; }

}  // namespace replaycmd
