// DX object definitions and destructions, and the binding commands the replay
// applies itself (rasterizer state, stream output, UA views, viewports,
// scissor rectangles, predication, queries, minimum level of detail).
#include <algorithm>

#include "role/svga/cmd/replayCmdInt.h"
#include "role/svga/qsvgaDXCheck.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/replay/replayFence.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXView.h"

namespace replaycmd {
namespace {

// Binds the table kind so that the slot and structure count handlers below can look up by key
// alone; *id receives the renderer's id, not the guest's.
bool LookupUAView(uint32_t key, int32_t *id) { return ViewRendererId(SVGA_TABLE_DX_UAVIEW, key, id); }

// ---- contexts ----

uint32_t DefineContext(const uint8_t *body, uint32_t)
{
   uint32_t cid = Word(body, 0);
   if (!SVGADX_Enabled()) {
      return Refuse();
   }
   // The context is defined, then loaded, and only then published as current. A failed define
   // returns before the current pointer is touched.
   SVGADXContext *c = SVGA_DefineDXContext(cid);
   if (c == nullptr) {
      return REPLAY_STATUS_UNSUPPORTED;  // counted by the device model
   }
   SVGA_LoadDXContext(c);
   // The guest may define the very id that is already selected. The cached pointer must then be
   // moved to the new record, or later bindings would go on using whatever it held before.
   if (cid == ReplayCmd_CurDXContextId()) {
      gReplayFifoCurDXContext = c;
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t DestroyContext(const uint8_t *body, uint32_t)
{
   // With DX disabled the lookup is skipped, and the null result takes the same refusal path as an
   // unknown id.
   SVGADXContext *c = SVGADX_Enabled() ? SVGA_LookupDXContext(Word(body, 0)) : nullptr;
   if (c == nullptr) {
      return Refuse();
   }
   SVGA_DestroyDXContext(c);
   return REPLAY_STATUS_HANDLED;
}

// ---- state objects: define then load; destroy by key ----

// A define whose object the renderer cannot make (-1) leaves no record and is
// refused.
template <typename Record>
uint32_t Made(Record *object, bool (*tryLoad)(Record *), void (*destroy)(Record *))
{
   if (object == nullptr) {
      return REPLAY_STATUS_UNSUPPORTED;  // refused and counted by the device model
   }
   // The record already exists at this point, so a failed load has to destroy it again; otherwise
   // the key would stay defined with no renderer object behind it. The error is counted here
   // because nothing earlier has seen it.
   if (!tryLoad(object)) {
      destroy(object);
      QSVGA_CountDriverError();
      return REPLAY_STATUS_UNSUPPORTED;
   }
   return REPLAY_STATUS_HANDLED;
}

// Common body of the destroy handlers generated below. The lookup and destroy functions come in as
// a matching pair for one record type, so the record found is the one released.
template <typename Record> uint32_t Destroy(uint32_t key, Record *(*lookup)(uint32_t), void (*destroy)(Record *))
{
   Record *o = SVGADX_Enabled() ? lookup(key) : nullptr;
   if (o == nullptr) {
      return Refuse();
   }
   destroy(o);
   return REPLAY_STATUS_HANDLED;
}

// Shared by both versions of the command, which have the same first 32 bytes: the id and 28 bytes
// of description. Callers must already have checked that DX is enabled and that the forced sample
// count fits in a byte.
uint32_t DefineRasterizer(const uint8_t *body, uint32_t forcedSampleCount)
{
   QELDXRasterizerStateDesc d{};
   memcpy(&d, body + 4, 28);
   // Set after the copy, so that the argument wins over anything the copied bytes may have put in
   // the descriptor.
   d.forcedSampleCount = uint8_t(forcedSampleCount);
   if (!SVGADX_CheckRasterizerState(Word(body, 0), &d)) {
      return REPLAY_STATUS_UNSUPPORTED;  // counted by the check
   }
   return Made(SVGA_DefineDXRasterizerState(Word(body, 0), &d), SVGA_TryLoadDXRasterizerState, SVGA_DestroyDXRasterizerState);
}

uint32_t DefineRasterizerState(const uint8_t *body, uint32_t)
{
   // The first version has no forced sample count in its body, so zero is supplied.
   return SVGADX_Enabled() ? DefineRasterizer(body, 0) : Refuse();
}

uint32_t DefineRasterizerStateV2(const uint8_t *body, uint32_t)
{
   // The forced sample count is checked as the guest gave it.
   uint32_t forced = Word(body, 32);
   // The test has to come before the value is narrowed to a byte: 0x100 would otherwise become 0
   // and pass as if nothing were forced.
   if (SVGADX_Enabled() && forced > 0xFF) {
      QSVGA_CountDriverError();
      return REPLAY_STATUS_UNSUPPORTED;
   }
   return SVGADX_Enabled() ? DefineRasterizer(body, forced) : Refuse();
}

uint32_t DefineDepthStencilState(const uint8_t *body, uint32_t)
{
   if (!SVGADX_Enabled()) {
      return Refuse();
   }
   // The description follows the id directly and is copied whole, so the guest's layout and
   // QELDXDepthStencilStateDesc have to stay identical.
   QELDXDepthStencilStateDesc d{};
   memcpy(&d, body + 4, sizeof d);
   if (!SVGADX_CheckDepthStencil(Word(body, 0), &d)) {
      return REPLAY_STATUS_UNSUPPORTED;  // counted by the check
   }
   return Made(SVGA_DefineDXDepthStencil(Word(body, 0), &d), SVGA_TryLoadDXDepthStencil, SVGA_DestroyDXDepthStencil);
}

uint32_t DefineBlendState(const uint8_t *body, uint32_t)
{
   if (!SVGADX_Enabled()) {
      return Refuse();
   }
   QELDXBlendStateDesc d{};
   // Two leading bytes sit at offset 4 and the per-target array starts at offset 8. Bytes 6 and 7
   // are skipped, which is why this takes two copies.
   memcpy(&d, body + 4, 2);
   memcpy(d.targets, body + 8, sizeof d.targets);
   if (!SVGADX_CheckBlendState(Word(body, 0), &d)) {
      return REPLAY_STATUS_UNSUPPORTED;  // counted by the check
   }
   return Made(SVGA_DefineDXBlendState(Word(body, 0), &d), SVGA_TryLoadDXBlendState, SVGA_DestroyDXBlendState);
}

uint32_t DefineSamplerState(const uint8_t *body, uint32_t)
{
   if (!SVGADX_Enabled()) {
      return Refuse();
   }
   // Filled field by field because the guest's layout has gaps: bytes 11, 18 and 19 are not read.
   // The last field ends at 40 + 4 = 44, the size registered for this command.
   QELDXSamplerStateDesc d{};
   d.filter = Word(body, 4);
   d.addressU = body[8];
   d.addressV = body[9];
   d.addressW = body[10];
   memcpy(&d.mipLODBias, body + 12, 4);
   d.maxAnisotropy = body[16];
   d.comparisonFunc = body[17];
   memcpy(d.borderColor, body + 20, 16);
   memcpy(&d.minLOD, body + 36, 4);
   memcpy(&d.maxLOD, body + 40, 4);
   if (!SVGADX_CheckSamplerState(Word(body, 0), &d)) {
      return REPLAY_STATUS_UNSUPPORTED;  // counted by the check
   }
   return Made(SVGA_DefineDXSampler(Word(body, 0), &d), SVGA_TryLoadDXSampler, SVGA_DestroyDXSampler);
}

uint32_t DefineElementLayout(const uint8_t *body, uint32_t length)
{
   uint32_t count;
   // The element count comes from the body length after the 4-byte id and is capped at
   // QELDX_MAX_ELEMENTS, so the copy below stays within d.elements.
   if (!SVGADX_Enabled() || !CountFits(length, 4, sizeof(QELDXInputElement), QELDX_MAX_ELEMENTS, &count)) {
      return Refuse();
   }
   // Zeroed first, so elements past count are zero and not stack contents when the check and the
   // define see the descriptor.
   QELDXElementLayoutDesc d{};
   d.numElements = count;
   memcpy(d.elements, body + 4, count * sizeof(QELDXInputElement));
   if (!SVGADX_CheckElementLayout(Word(body, 0), &d)) {
      return REPLAY_STATUS_UNSUPPORTED;  // counted by the check
   }
   return Made(SVGA_DefineDXElementLayout(Word(body, 0), &d), SVGA_TryLoadDXElementLayout, SVGA_DestroyDXElementLayout);
}

uint32_t DefineStreamOutput(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDXDefineStreamOutput>(body);
   // numEntries comes from the guest and sizes the copy below, so it is held to the capacity of
   // the body's own declaration array first.
   if (b.numEntries > std::size(b.decl)) {
      return Refuse();
   }
   QELDXStreamOutputDesc d{};
   d.numEntries = b.numEntries;
   d.numStrides = 1;
   memcpy(d.decls, b.decl, b.numEntries * sizeof(QELDXStreamOutputDecl));
   for (uint32_t i = 0; i < b.numEntries; i++) {
      // One stride is reported only if every declaration writes to slot 0. Slots 0, 0 keep
      // numStrides at 1, while 0, 2 turn it to 0. With no entries the loop does not run and it
      // stays 1. The strides themselves are copied in either case.
      if (d.decls[i].outputSlot != 0) {
         d.numStrides = 0;
      }
   }
   memcpy(d.strides, b.stride, sizeof d.strides);
   // The enabled test, the rule check and the define all happen in the shared function at the end
   // of the file.
   return ReplayCmd_DefineStreamOutput(b.soid, &d, false);
}

// ---- views: the surface must exist; the description follows the sid; the
// definition rules refuse what the renderer could not make ----

template <typename Record, typename Desc>
uint32_t DefineViewOf(const uint8_t *body, const Desc &desc, bool (*check)(uint32_t, uint32_t, const Desc *),
                      Record *(*define)(uint32_t, uint32_t, const Desc *), bool (*tryLoad)(Record *),
                      void (*destroy)(Record *))
{
   // All view bodies start alike, with the view id at offset 0 and the surface id at 4. The steps
   // run from the surface lookup through the rule check to define and load, so a view that fails
   // an early step leaves no record behind.
   uint32_t sid = Word(body, 4);
   if (!SVGADX_Enabled() || QSVGASurface_Lookup(sid) == nullptr) {
      return Refuse();
   }
   if (!check(Word(body, 0), sid, &desc)) {
      return REPLAY_STATUS_UNSUPPORTED;  // counted by the check
   }
   return Made(define(Word(body, 0), sid, &desc), tryLoad, destroy);
}

uint32_t DefineRTView(const uint8_t *body, uint32_t)
{
   // The description starts at offset 8, after the two ids that DefineViewOf reads for itself.
   auto d = Read<QELDXRTViewDesc>(body + 8);
   return DefineViewOf(body, d, SVGADX_CheckRTView, SVGA_DefineDXRTView, SVGA_TryLoadDXRTView, SVGA_DestroyDXRTView);
}

uint32_t DefineSRView(const uint8_t *body, uint32_t)
{
   auto d = Read<QELDXSRViewDesc>(body + 8);
   return DefineViewOf(body, d, SVGADX_CheckSRView, SVGA_DefineDXSRView, SVGA_TryLoadDXSRView, SVGA_DestroyDXSRView);
}

uint32_t DefineUAView(const uint8_t *body, uint32_t)
{
   QELDXUAViewDesc d{};
   // The guest sends 28 bytes of description, 36 with the two ids. extraWord is not taken from the
   // body and is set to zero explicitly.
   memcpy(&d, body + 8, 28);
   d.extraWord = 0;
   return DefineViewOf(body, d, SVGADX_CheckUAView, SVGA_DefineDXUAView, SVGA_TryLoadDXUAView, SVGA_DestroyDXUAView);
}

// Both depth-stencil view commands end here. The fields are assigned one by one because flags is a
// byte in the descriptor but arrives as a full word, or not at all in the first version.
uint32_t DefineDSViewWithFlags(const uint8_t *body, uint32_t flags)
{
   // The flags are checked as the guest gave them.
   if (SVGADX_Enabled() && flags > 0xFF) {
      QSVGA_CountDriverError();
      return REPLAY_STATUS_UNSUPPORTED;
   }
   // The range test above makes the later cast lossless; without it, flags of 0x101 would be
   // stored as 1.
   QELDXDSViewDesc d{};
   d.format = Word(body, 8);
   d.resourceDimension = Word(body, 12);
   d.mipSlice = Word(body, 16);
   d.firstArraySlice = Word(body, 20);
   d.arraySize = Word(body, 24);
   d.flags = uint8_t(flags);
   return DefineViewOf(body, d, SVGADX_CheckDSView, SVGA_DefineDXDSView, SVGA_TryLoadDXDSView, SVGA_DestroyDXDSView);
}

uint32_t DefineDSView(const uint8_t *body, uint32_t) { return DefineDSViewWithFlags(body, 0); }
// The extra word at offset 28 is what makes this body 32 bytes, against 28 for the first version.
uint32_t DefineDSViewV2(const uint8_t *body, uint32_t) { return DefineDSViewWithFlags(body, Word(body, 28)); }

// Name forms the handler's name and Kind the device model's functions. They are separate because
// some differ: DestroyDepthStencilState uses SVGA_LookupDXDepthStencil.
#define DESTROY_HANDLER(Name, Kind)                                                                 \
   uint32_t Destroy##Name(const uint8_t *body, uint32_t)                                           \
   {                                                                                               \
      return Destroy(Word(body, 0), SVGA_LookupDX##Kind, SVGA_DestroyDX##Kind);                    \
   }
DESTROY_HANDLER(ElementLayout, ElementLayout)
DESTROY_HANDLER(BlendState, BlendState)
DESTROY_HANDLER(DepthStencilState, DepthStencil)
DESTROY_HANDLER(RasterizerState, RasterizerState)
DESTROY_HANDLER(SamplerState, Sampler)
DESTROY_HANDLER(StreamOutput, StreamOut)
DESTROY_HANDLER(RTView, RTView)
DESTROY_HANDLER(DSView, DSView)
DESTROY_HANDLER(SRView, SRView)
DESTROY_HANDLER(UAView, UAView)
#undef DESTROY_HANDLER

// ---- bindings on the current context ----

uint32_t SetRasterizerState(const uint8_t *body, uint32_t)
{
   // The id is resolved completely before anything is written, so a refused command leaves the old
   // binding in place. kNoId is a valid request to unbind and gives renderer id -1.
   SVGADXContext *c = CurrentDX();
   uint32_t id = Word(body, 0);
   if (c == nullptr) {
      return Refuse();
   }
   int32_t rendererId = -1;
   if (id != kNoId) {
      SVGADXRasterizerState *rs = SVGA_LookupDXRasterizerState(id);
      if (rs == nullptr) {
         return Refuse();
      }
      rendererId = rs->rendererId;
   }
   // The binding is kept twice, as the guest's id in the context and as the renderer's id in the
   // state passed with render ops. Both must change together, and the dirty flag marks the change.
   c->rasterizerStateId = id;
   c->state.rasterizerStateId = rendererId;
   c->dirty.flags |= QEL3D_DXDIRTY_RASTERIZERSTATE;
   if (rendererId == -1) {
      c->validBits &= ~SVGADX_VALID_RASTERIZER;
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetStreamOutput(const uint8_t *body, uint32_t)
{
   SVGADXContext *c = CurrentDX();
   uint32_t id = Word(body, 0);
   if (c == nullptr) {
      return Refuse();
   }
   // Follows the same pattern as SetRasterizerState: -1 stands for no stream output, and an
   // unknown id is refused before either copy of the binding changes.
   int32_t rendererId = -1;
   if (id != kNoId) {
      SVGADXStreamOut *so = SVGA_LookupDXStreamOut(id);
      if (so == nullptr) {
         return Refuse();
      }
      rendererId = so->rendererId;
   }
   c->streamOutId = id;
   c->state.streamOutputId = rendererId;
   c->dirty.flags |= QEL3D_DXDIRTY_SOTARGETS;
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetPredication(const uint8_t *body, uint32_t)
{
   SVGADXContext *c = CurrentDX();
   uint32_t queryId = Word(body, 0);
   if (c == nullptr) {
      return Refuse();
   }
   // The default means no predicate. For kNoId the second word of the body is ignored and the
   // value stays 0.
   QEL3dDXPredicate p{-1, 0};
   if (queryId != kNoId) {
      SVGADXQuery *q = SVGA_LookupDXQuery(queryId);
      if (q == nullptr) {
         return Refuse();
      }
      p = {q->rendererId, Word(body, 4)};
   }
   c->predicationQueryId = queryId;
   c->state.predicate = p;
   c->dirty.flags |= QEL3D_DXDIRTY_PREDICATION;
   // Cleared on every successful call, including one that names the query already set.
   c->validBits &= ~SVGADX_VALID_PREDICATE;
   return REPLAY_STATUS_HANDLED;
}

// UA-view slots from `start`; every id is checked before any slot changes.
uint32_t SetUAViewSlots(const uint8_t *body, uint32_t length, bool compute)
{
   SVGADXContext *c = CurrentDX();
   uint32_t start = Word(body, 0);
   uint32_t count;
   if (c == nullptr || !CountFits(length, 4, 4, QEL3D_DX_MAX_UAVIEWS, &count) ||
       (compute && !RangeFits(start, count, QEL3D_DX_MAX_UAVIEWS))) {
      return Refuse();
   }
   // Compute views are written at the guest's start slot. Graphics views go into the arrays from
   // index 0, and start is kept apart as the splice index. With start 2 and three ids, compute
   // fills slots 2 to 4 while graphics fills 0 to 2 and records 2.
   uint32_t first = compute ? start : 0;
   int32_t handles[QEL3D_DX_MAX_UAVIEWS];
   for (uint32_t i = 0; i < count; i++) {
      uint32_t id = Word(body, 4 + 4 * i);
      // An entry of kNoId keeps -1 and so unbinds its slot.
      handles[i] = -1;
      if (id != kNoId && !LookupUAView(id, &handles[i])) {
         return Refuse();
      }
   }
   uint32_t *guest = compute ? c->csUAViewIds : c->uaViewIds;
   int32_t *renderer = compute ? c->state.csUAViewIds : c->state.uaViewIds;
   uint8_t &dirtyCount = compute ? c->dirty.csUAViewCount : c->dirty.uaViewCount;
   for (uint32_t i = 0; i < count; i++) {
      guest[first + i] = Word(body, 4 + 4 * i);
      renderer[first + i] = handles[i];
      // The dirty count is a high-water mark and this loop never lowers it. Writing compute slots
      // 2 to 4 raises it to at least 5, so it also covers the lower slots.
      dirtyCount = uint8_t(std::max<uint32_t>(dirtyCount, first + i + 1));
   }
   if (compute) {
      c->dirty.flags |= QEL3D_DXDIRTY_CSUAVIEWS;
      c->validBits &= ~SVGADX_VALID_CSUAVIEWS;
   } else {
      c->state.uaViewSpliceIndex = int32_t(start);
      c->dirty.flags |= QEL3D_DXDIRTY_UAVIEWS;
      c->validBits &= ~SVGADX_VALID_UAVIEWS;
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetUAViews(const uint8_t *body, uint32_t length) { return SetUAViewSlots(body, length, false); }
uint32_t SetCSUAViews(const uint8_t *body, uint32_t length) { return SetUAViewSlots(body, length, true); }

// Viewports and scissor rectangles: the new count's slots are copied, the
// slots up to the old count cleared.
template <typename T>
uint32_t SetRects(const uint8_t *body, uint32_t length, T *slots, uint8_t &stateCount, uint8_t &dirtyRange,
                  uint32_t limit, uint32_t flag)
{
   uint32_t count;
   if (!CountFits(length, 4, sizeof(T), limit, &count)) {
      return Refuse();
   }
   // Nothing is touched until CountFits has accepted the length, and limit is the capacity of
   // slots, so this copy cannot run past the array.
   memcpy(static_cast<void *>(slots), body + 4, count * sizeof(T));
   for (uint32_t i = count; i < stateCount && i < limit; i++) {
      slots[i] = T{};
   }
   // Must run before stateCount is overwritten, since the slots just cleared have to be marked
   // too. Going from four rectangles to two clears slots 2 and 3, gives a range of at least 4 and
   // then a count of 2.
   dirtyRange = uint8_t(std::max<uint32_t>({dirtyRange, stateCount, count}));
   stateCount = uint8_t(count);
   // Both callers refuse a missing current context before they get here, which this dereference
   // relies on.
   gReplayFifoCurDXContext->dirty.flags |= flag;
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetViewports(const uint8_t *body, uint32_t length)
{
   SVGADXContext *c = CurrentDX();
   if (c == nullptr) {
      return Refuse();
   }
   // SetRects steps through the body in units of the renderer's type, so the guest's viewport must
   // have the same size.
   static_assert(sizeof(QEL3dDXViewport) == sizeof(ReplayDXViewport));
   return SetRects(body, length, c->state.viewports, c->state.viewportCount, c->dirty.viewportCount,
                   QEL3D_DX_MAX_VIEWPORTS, QEL3D_DXDIRTY_VIEWPORTS);
}

uint32_t SetScissorRects(const uint8_t *body, uint32_t length)
{
   SVGADXContext *c = CurrentDX();
   if (c == nullptr) {
      return Refuse();
   }
   return SetRects(body, length, c->state.scissorRects, c->state.scissorCount, c->dirty.scissorCount,
                   QEL3D_DX_MAX_SCISSORRECTS, QEL3D_DXDIRTY_SCISSORRECTS);
}

// Acts on the view itself and not on a binding, so no current context is needed and no dirty flag
// is set.
uint32_t SetStructureCount(const uint8_t *body, uint32_t)
{
   int32_t view;
   if (!LookupUAView(Word(body, 0), &view)) {
      return Refuse();
   }
   QELRenderOpsCall_DXSetStructureCount(view, Word(body, 4));
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetMinLOD(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDXSetMinLOD>(body);
   QSVGASurface *s = LoadedSurface(b.sid);
   if (s == nullptr) {
      return Refuse();
   }
   // Passes both names of the surface, the renderer's handle and the guest's id.
   QELRenderOpsCall_DXSetMinLOD(uint32_t(s->rendererHandle), b.sid, b.minLOD);
   return REPLAY_STATUS_HANDLED;
}

uint32_t BeginQuery(const uint8_t *body, uint32_t)
{
   SVGADXQuery *q = SVGADX_Enabled() ? SVGA_LookupDXQuery(Word(body, 0)) : nullptr;
   if (q == nullptr) {
      return Refuse();
   }
   // The guest-visible progress is recorded even when the query has no renderer object. The render
   // op and the renderer-side state are skipped in that case.
   q->status = SVGADX_QUERY_BEGUN;
   if (q->rendererId != -1) {
      QELRenderOpsCall_BeginQuery(q->rendererId);
      q->state = SVGADX_QSTATE_BEGUN;
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t EndQuery(const uint8_t *body, uint32_t)
{
   uint32_t key = Word(body, 0);
   SVGADXQuery *q = SVGADX_Enabled() ? SVGA_LookupDXQuery(key) : nullptr;
   if (q == nullptr) {
      return Refuse();
   }
   if (q->rendererId != -1) {
      QELRenderOpsCall_EndQuery(q->rendererId);
      q->state = SVGADX_QSTATE_ENDED;
   }
   // The query is marked pending before its key is queued, and it is queued even with a renderer
   // id of -1, so such a query goes through the fence path as well.
   q->status = SVGADX_QUERY_PENDING;
   ReplayFence_QueueQuery(key);
   return REPLAY_STATUS_HANDLED;
}

// The sizes cover the fixed part of each body. Commands with a list, such as SetViewports or
// SetCSUAViews, register only the 4 bytes ahead of it and work out the count from the length.
constexpr ReplayFifoCmdRegistration kDXObjects[] = {
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DEFINE_CONTEXT), DefineContext, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DESTROY_CONTEXT), DestroyContext, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_RASTERIZER_STATE), SetRasterizerState, 4},
   {ReplayCmd_Slot(1169), BeginQuery, 4},  // DX_BEGIN_QUERY
   {ReplayCmd_Slot(1170), EndQuery, 4},    // DX_END_QUERY
   {ReplayCmd_Slot(1172), SetPredication, 8},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_VIEWPORTS), SetViewports, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_SCISSORRECTS), SetScissorRects, 4},
   {ReplayCmd_Slot(1185), DefineSRView, 32},   // DX_DEFINE_SHADERRESOURCE_VIEW
   {ReplayCmd_Slot(1186), DestroySRView, 4},
   {ReplayCmd_Slot(1187), DefineRTView, 28},   // DX_DEFINE_RENDERTARGET_VIEW
   {ReplayCmd_Slot(1188), DestroyRTView, 4},
   {ReplayCmd_Slot(1189), DefineDSView, 28},   // DX_DEFINE_DEPTHSTENCIL_VIEW
   {ReplayCmd_Slot(1190), DestroyDSView, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT), DefineElementLayout, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DESTROY_ELEMENTLAYOUT), DestroyElementLayout, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DEFINE_BLEND_STATE), DefineBlendState, 104},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DESTROY_BLEND_STATE), DestroyBlendState, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE), DefineDepthStencilState, 20},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DESTROY_DEPTHSTENCIL_STATE), DestroyDepthStencilState, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE), DefineRasterizerState, 32},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DESTROY_RASTERIZER_STATE), DestroyRasterizerState, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DEFINE_SAMPLER_STATE), DefineSamplerState, 44},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DESTROY_SAMPLER_STATE), DestroySamplerState, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DEFINE_STREAMOUTPUT), DefineStreamOutput, sizeof(ReplayDXDefineStreamOutput)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DESTROY_STREAMOUTPUT), DestroyStreamOutput, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_STREAMOUTPUT), SetStreamOutput, 4},
   {ReplayCmd_Slot(1245), DefineUAView, 36},   // DX_DEFINE_UA_VIEW
   {ReplayCmd_Slot(1246), DestroyUAView, 4},
   {ReplayCmd_Slot(1250), SetUAViews, 4},
   {ReplayCmd_Slot(1258), SetStructureCount, 8},
   {ReplayCmd_Slot(1268), SetCSUAViews, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_MIN_LOD), SetMinLOD, 8},
   {ReplayCmd_Slot(1272), DefineDSViewV2, 32}, // DX_DEFINE_DEPTHSTENCIL_VIEW_V2
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE_V2), DefineRasterizerStateV2, 36},
};

}  // namespace

// Hands out a view of the constant table; nothing is copied.
std::span<const ReplayFifoCmdRegistration> DXObjectRegistrations(void) { return kDXObjects; }

}  // namespace replaycmd

// Shared define path for stream output, also reached from the DefineStreamOutput handler with
// extended false. That flag affects only the rule check, not the record that is made. Loading, and
// the cleanup after a failed load, are left to Made().
uint32_t ReplayCmd_DefineStreamOutput(uint32_t soid, const QELDXStreamOutputDesc *desc, bool extended)
{
   using namespace replaycmd;
   if (!SVGADX_Enabled()) {
      return Refuse();
   }
   // A declaration the rules refuse is counted and defined all the same.
   if (!SVGADX_CheckStreamOutput(soid, desc, extended)) {
      QELSTAT_INC(ReplayFifo_Error);
   }
   return Made(SVGA_DefineDXStreamOut(soid, desc), SVGA_TryLoadDXStreamOut, SVGA_DestroyDXStreamOut);
}
