// The DX context and shader-interface images (see qsvgaDXImage.h).
#include "role/svga/qsvgaDXImage.h"

#include <cstring>

#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXCheck.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"

namespace {

// Copies a DX context's bindings into an image and back, and repairs a context that was filled
// from one. A binding is mostly held twice: the guest's id or sid in the context itself, and the
// renderer's id in c->state. The image carries the guest ids and plain values but no renderer ids,
// so reading it looks the renderer ids up again among the objects that exist then.
// SVGADX_ContextFromImage takes values nearly as they come, and SVGADX_ValidateContextState is the
// step that follows it to put bad ones right. The interface image is a separate pair of functions
// over the same per-stage records.
constexpr uint32_t kNone = SVGADX_NO_ID;
// Surface bind flags the checks read.
constexpr uint64_t kBindVertexBuffer = 1ull << 20;
constexpr uint64_t kBindIndexBuffer = 1ull << 21;
constexpr uint64_t kBindConstantBuffer = 1ull << 22;
// UA slots without the shader-model-5 word.
constexpr uint32_t kBaseUAViews = 8;
// Primitive types: 1..10 lists and strips, 11..42 patches.
constexpr uint32_t kMaxTopology = 42;

// One capability bit (mask 0x400) decides three things here: whether stages past 3 carry bindings,
// how many UA slots count, and whether interface images hold data. It is read again on each call,
// so an image written with the bit set can be read without it; the extra stages and UA slots in
// that image are then ignored.
bool FullStages(void)
{
   return (gReplayFifoCaps.useCaps.deviceWord2 & (1u << 10)) != 0;
}

// Gives -1 both for no sid and for a sid that has no surface. A surface that exists gives whatever
// handle it holds at this moment; nothing is loaded here.
int32_t SurfaceHandle(uint32_t sid)
{
   const QSVGASurface *s = sid == kNone ? nullptr : QSVGASurface_Lookup(sid);
   return s == nullptr ? -1 : s->rendererHandle;
}

// `lookup` is one of the SVGA_LookupDX functions, and kNone is answered without calling it. An
// object that exists but is not loaded has rendererId -1 too, so -1 from here does not mean the
// object is missing. That is why the guest id is stored beside the result and not dropped.
template <typename R> int32_t RendererOf(uint32_t key, R *(*lookup)(uint32_t))
{
   const R *o = key == kNone ? nullptr : lookup(key);
   return o == nullptr ? -1 : o->rendererId;
}

// The owner of a query key: the record's when it exists, else the key's.
uint32_t QueryOwner(uint32_t key)
{
   // A query that has no record still gets an owner from the upper 16 bits of its key: 0x00030005
   // belongs to context 3.
   const SVGADXQuery *q = SVGA_LookupDXQuery(key);
   return q != nullptr ? q->dxContextId : key >> 16;
}

// `s` is the shader type, counted from 1. c->stages is indexed by it directly while
// c->state.stages starts at 0, so type 4 uses stages[4] and state.stages[3]. Calling this with 0
// would index before the state array.
void UnbindStage(SVGADXContext *c, uint32_t s)
{
   c->stages[s].shaderId = kNone;
   QEL3dDXStage &st = c->state.stages[s - 1];
   st.shaderId = -1;
   st.shaderFlags = 0;
   st.shaderData = nullptr;
   for (uint32_t slot = 0; slot < SVGADX_CONSTANT_BUFFERS; slot++) {
      c->stages[s].constantBufferSids[slot] = kNone;
      SVGADX_SetConstantBuffer(c, s, slot, -1, 0, 0);
   }
   // Bytes of 0xFF make each 32-bit entry all ones, which reads as kNone in the guest id arrays
   // and as -1 in the renderer arrays below.
   memset(c->stages[s].shaderResourceViewIds, 0xFF, sizeof c->stages[s].shaderResourceViewIds);
   memset(c->stages[s].samplerIds, 0xFF, sizeof c->stages[s].samplerIds);
   memset(st.shaderResourceViews, 0xFF, sizeof st.shaderResourceViews);
   memset(st.samplers, 0xFF, sizeof st.samplers);
}

} // namespace

uint32_t SVGADX_SupportedUAViews(void)
{
   return FullStages() ? SVGADX_UAVIEWS : kBaseUAViews;
}

void SVGADX_ContextToImage(const SVGADXContext *c, QELDXContextImage *img)
{
   // Zeroing first gives padding and anything not assigned below a fixed value, so equal contexts
   // give equal image bytes.
   memset(static_cast<void *>(img), 0, sizeof *img);
   const bool full = FullStages();
   for (uint32_t s = 1; s < SVGADX_STAGE_SLOTS; s++) {
      QELDXImageStage &out = img->stages[s - 1];
      // Without the capability bit these stages must read as unbound. The zeroed image is not
      // enough for that, because 0 is a possible object id; the ids have to be set to all ones
      // explicitly.
      if (s > 3 && !full) {
         out.shaderId = kNone;
         for (QELDXImageConstantBuffer &cb : out.constantBuffers) {
            cb = {kNone, 0, 0};
         }
         memset(out.shaderResourceViewIds, 0xFF, sizeof out.shaderResourceViewIds);
         memset(out.samplerIds, 0xFF, sizeof out.samplerIds);
         continue;
      }
      const SVGADXStageBindings &in = c->stages[s];
      const QEL3dDXStage &st = c->state.stages[s - 1];
      out.shaderId = in.shaderId;
      for (uint32_t slot = 0; slot < SVGADX_CONSTANT_BUFFERS; slot++) {
         // The sid comes from the guest side, but offset and size are taken from the renderer-side
         // record, the place SVGADX_SetConstantBuffer is given them for.
         out.constantBuffers[slot] = {in.constantBufferSids[slot], st.constantBuffers[slot].offsetInBytes,
                                      st.constantBuffers[slot].sizeInBytes};
      }
      memcpy(out.shaderResourceViewIds, in.shaderResourceViewIds, sizeof out.shaderResourceViewIds);
      memcpy(out.samplerIds, in.samplerIds, sizeof out.samplerIds);
   }
   img->shaderIfaceMobId = c->shaderIfaceMobId;
   img->shaderIfaceOffset = c->shaderIfaceOffset;
   img->elementLayoutId = c->elementLayoutId;
   for (uint32_t i = 0; i < SVGADX_VERTEX_BUFFERS; i++) {
      img->vertexBuffers[i] = {c->vertexBufferSids[i], c->state.vertexBuffers[i].stride,
                               c->state.vertexBuffers[i].offset};
   }
   img->indexBufferSid = c->indexBufferSid;
   // The rendererIndexFormat derived from this format is not saved; SVGADX_ContextFromImage works
   // it out again.
   img->indexBufferFormat = c->state.indexBuffer.format;
   img->indexBufferOffset = c->state.indexBuffer.offset;
   img->topology = c->state.topology;
   img->blendStateId = c->blendStateId;
   memcpy(img->blendFactor, c->state.blendFactor, sizeof img->blendFactor);
   img->sampleMask = c->state.sampleMask;
   img->depthStencilStateId = c->depthStencilStateId;
   img->stencilRef = c->state.stencilRef;
   img->rasterizerStateId = c->rasterizerStateId;
   img->depthStencilViewId = c->depthStencilViewId;
   memcpy(img->renderTargetViewIds, c->renderTargetViewIds, sizeof img->renderTargetViewIds);
   img->viewportCount = c->state.viewportCount;
   memcpy(img->viewports, c->state.viewports, sizeof img->viewports);
   img->scissorCount = c->state.scissorCount;
   memcpy(img->scissorRects, c->state.scissorRects, sizeof img->scissorRects);
   const uint32_t uaViews = SVGADX_SupportedUAViews();
   for (uint32_t i = 0; i < SVGADX_UAVIEWS; i++) {
      img->uaViewIds[i] = i < uaViews ? c->uaViewIds[i] : kNone;
   }
   img->uaViewSpliceIndex = c->state.uaViewSpliceIndex;
   memcpy(img->streamOutTargetSids, c->streamOutTargetSids, sizeof img->streamOutTargetSids);
   img->streamOutId = c->streamOutId;
   // The slots are copied with their gaps. The number of active queries is not in the image and is
   // recounted when it is read.
   memcpy(img->queryIds, c->activeQueryIds, sizeof img->queryIds);
   img->predicationQueryId = c->predicationQueryId;
   img->predicateValue = c->state.predicate.value;
   memcpy(img->cotableMobIds, c->cotableMobIds, sizeof img->cotableMobIds);
}

// Overwrites the context's bindings without judging them. Ids that name no object keep their guest
// value and get -1 on the renderer side. Objects the image refers to should therefore exist before
// this runs, or their renderer ids stay -1 until something else resolves them.
void SVGADX_ContextFromImage(SVGADXContext *c, const QELDXContextImage *img)
{
   const bool full = FullStages();
   for (uint32_t s = 1; s < SVGADX_STAGE_SLOTS; s++) {
      if (s > 3 && !full) {
         UnbindStage(c, s);
         continue;
      }
      const QELDXImageStage &in = img->stages[s - 1];
      SVGADXStageBindings &out = c->stages[s];
      QEL3dDXStage &st = c->state.stages[s - 1];
      out.shaderId = in.shaderId;
      st.shaderId = RendererOf(in.shaderId, SVGA_LookupDXShader);
      // With no renderer shader, flags and data left from the shader bound before must not remain
      // beside the -1.
      if (st.shaderId == -1) {
         st.shaderFlags = 0;
         st.shaderData = nullptr;
      }
      for (uint32_t slot = 0; slot < SVGADX_CONSTANT_BUFFERS; slot++) {
         const QELDXImageConstantBuffer &cb = in.constantBuffers[slot];
         out.constantBufferSids[slot] = cb.sid;
         // The handle is -1 for now, but offset and size are kept because
         // SVGADX_ValidateContextState checks them against the surface's size.
         SVGADX_SetConstantBuffer(c, s, slot, -1, cb.offset, cb.size);
      }
      for (uint32_t slot = 0; slot < SVGADX_SRVIEWS; slot++) {
         out.shaderResourceViewIds[slot] = in.shaderResourceViewIds[slot];
         st.shaderResourceViews[slot] = RendererOf(in.shaderResourceViewIds[slot], SVGA_LookupDXSRView);
      }
      for (uint32_t slot = 0; slot < SVGADX_SAMPLERS; slot++) {
         out.samplerIds[slot] = in.samplerIds[slot];
         st.samplers[slot] = RendererOf(in.samplerIds[slot], SVGA_LookupDXSampler);
      }
   }
   c->shaderIfaceMobId = img->shaderIfaceMobId;
   c->shaderIfaceOffset = img->shaderIfaceOffset;
   c->elementLayoutId = img->elementLayoutId;
   c->state.elementLayoutId = RendererOf(img->elementLayoutId, SVGA_LookupDXElementLayout);
   for (uint32_t i = 0; i < SVGADX_VERTEX_BUFFERS; i++) {
      const QELDXImageVertexBuffer &vb = img->vertexBuffers[i];
      c->vertexBufferSids[i] = vb.sid;
      c->state.vertexBuffers[i].sid = SurfaceHandle(vb.sid);
      c->state.vertexBuffers[i].stride = vb.stride;
      c->state.vertexBuffers[i].offset = vb.offset;
   }
   c->indexBufferSid = img->indexBufferSid;
   c->state.indexBuffer.sid = SurfaceHandle(img->indexBufferSid);
   c->state.indexBuffer.format = img->indexBufferFormat;
   // SVGADX_IndexSize gives 0 for a format it does not accept. The validation uses that same 0 to
   // drop the index buffer.
   c->state.indexBuffer.rendererIndexFormat = SVGADX_IndexSize(img->indexBufferFormat);
   c->state.indexBuffer.offset = img->indexBufferOffset;
   c->state.topology = img->topology;
   c->blendStateId = img->blendStateId;
   c->state.blendStateId = RendererOf(img->blendStateId, SVGA_LookupDXBlendState);
   memcpy(c->state.blendFactor, img->blendFactor, sizeof c->state.blendFactor);
   c->state.sampleMask = img->sampleMask;
   c->depthStencilStateId = img->depthStencilStateId;
   c->state.depthStencilStateId = RendererOf(img->depthStencilStateId, SVGA_LookupDXDepthStencil);
   c->state.stencilRef = img->stencilRef;
   c->rasterizerStateId = img->rasterizerStateId;
   c->state.rasterizerStateId = RendererOf(img->rasterizerStateId, SVGA_LookupDXRasterizerState);
   c->depthStencilViewId = img->depthStencilViewId;
   c->state.depthStencilViewId = RendererOf(img->depthStencilViewId, SVGA_LookupDXDSView);
   for (uint32_t i = 0; i < SVGADX_RENDER_TARGETS; i++) {
      c->renderTargetViewIds[i] = img->renderTargetViewIds[i];
      c->state.renderTargetViewIds[i] = RendererOf(img->renderTargetViewIds[i], SVGA_LookupDXRTView);
   }
   // Counts are kept as the image gives them (the check repairs them); the
   // record's count bytes saturate so that an oversized count stays oversized.
   c->state.viewportCount = uint8_t(img->viewportCount > 0xFF ? 0xFF : img->viewportCount);
   memcpy(c->state.viewports, img->viewports, sizeof c->state.viewports);
   // Plain narrowing would turn a count of 256 into 0, which looks valid. Saturated to 255, it is
   // still refused by the limit test in SVGADX_ValidateContextState.
   c->state.scissorCount = uint8_t(img->scissorCount > 0xFF ? 0xFF : img->scissorCount);
   memcpy(c->state.scissorRects, img->scissorRects, sizeof c->state.scissorRects);
   const uint32_t uaViews = SVGADX_SupportedUAViews();
   for (uint32_t i = 0; i < SVGADX_UAVIEWS; i++) {
      // The filtered id is stored first and the renderer id is resolved from it, so a slot past
      // the supported number gets kNone and -1 together.
      c->uaViewIds[i] = i < uaViews ? img->uaViewIds[i] : kNone;
      c->state.uaViewIds[i] = RendererOf(c->uaViewIds[i], SVGA_LookupDXUAView);
   }
   c->state.uaViewSpliceIndex = img->uaViewSpliceIndex;
   c->streamOutId = img->streamOutId;
   c->state.streamOutputId = RendererOf(img->streamOutId, SVGA_LookupDXStreamOut);
   for (uint32_t i = 0; i < SVGADX_SOTARGETS; i++) {
      c->streamOutTargetSids[i] = img->streamOutTargetSids[i];
      c->state.soTargets[i] = SurfaceHandle(img->streamOutTargetSids[i]);
   }
   c->activeQueryCount = 0;
   for (uint32_t i = 0; i < SVGADX_MAX_ACTIVE_QUERIES; i++) {
      c->activeQueryIds[i] = img->queryIds[i];
      // The comparison adds 1 for a used slot and 0 for an empty one: a used, an empty and a used
      // slot give 2.
      c->activeQueryCount += img->queryIds[i] != kNone;
   }
   c->predicationQueryId = img->predicationQueryId;
   const SVGADXQuery *pred = c->predicationQueryId == kNone ? nullptr : SVGA_LookupDXQuery(c->predicationQueryId);
   c->state.predicate.queryId = pred == nullptr ? -1 : pred->rendererId;
   c->state.predicate.value = img->predicateValue;
   memcpy(c->cotableMobIds, img->cotableMobIds, sizeof c->cotableMobIds);
   // Validity bits earned by the earlier bindings say nothing about the new ones. Clearing them,
   // marking everything for checking and setting the whole dirty record makes the next preparation
   // start over.
   c->validBits = 0;
   SVGADX_MarkAllForChecking(c);
   QEL3dDXContext_MarkAllDirty(&c->dirty);
}

// Works in place on the context, normally right after SVGADX_ContextFromImage. A bad value is
// replaced by its unbound or zero form, on the guest and the renderer side together, so that the
// two keep agreeing. Views, samplers, state objects, the element layout and the stream-output id
// are not examined here; those without an object were already resolved to -1.
bool SVGADX_ValidateContextState(SVGADXContext *c)
{
   uint32_t repairs = 0;
   // Each call counts one driver error and also records that the context changed, which decides
   // the result at the end.
   auto repair = [&repairs](void) {
      QSVGA_CountDriverError();
      repairs++;
   };
   QEL3dDXContext &st = c->state;

   // An oversized count becomes 0 and is not clamped to the limit, so no viewport is in use
   // afterwards.
   if (st.viewportCount > QEL3D_DX_MAX_VIEWPORTS) {
      st.viewportCount = 0;
      repair();
   }
   // The loop covers the whole array, including entries past viewportCount, so a later rise of the
   // count cannot expose a bad entry from the image.
   for (QEL3dDXViewport &v : st.viewports) {
      if (!SVGADX_CheckViewport(v)) {
         v = QEL3dDXViewport{};
         repair();
      }
   }
   for (QEL3dDXSignedRect &r : st.scissorRects) {
      // An empty rectangle is accepted: left 10 with right 10 passes, left 10 with right 9 is
      // zeroed.
      if (r.right < r.left || r.bottom < r.top) {
         r = QEL3dDXSignedRect{};
         repair();
      }
   }
   if (st.scissorCount > QEL3D_DX_MAX_SCISSORRECTS) {
      st.scissorCount = 0;
      repair();
   }

   for (uint32_t s = 1; s < SVGADX_STAGE_SLOTS; s++) {
      uint32_t &id = c->stages[s].shaderId;
      if (id != kNone) {
         const SVGADXShader *sh = SVGA_LookupDXShader(id);
         // The shader must exist and be of this stage's own type. A type 2 shader found in stage 1
         // is unbound even though its id is good.
         if (sh == nullptr || sh->type != s) {
            id = kNone;
            st.stages[s - 1].shaderId = -1;
            st.stages[s - 1].shaderFlags = 0;
            st.stages[s - 1].shaderData = nullptr;
            repair();
         }
      }
      for (uint32_t slot = 0; slot < SVGADX_CONSTANT_BUFFERS; slot++) {
         uint32_t &sid = c->stages[s].constantBufferSids[slot];
         const QEL3dDXConstantBuffer &cb = st.stages[s - 1].constantBuffers[slot];
         bool ok;
         if (sid == kNone) {
            // An unbound slot must also have offset and size 0. If not, it is reset and counted as
            // a repair like a bad surface.
            ok = cb.offsetInBytes == 0 && cb.sizeInBytes == 0;
         } else {
            const QSVGASurface *surface = QSVGASurface_Lookup(sid);
            // The size must be a nonzero multiple of 16, at most 65536, and the range must end
            // inside the surface. With 256 bytes, offset 240 and size 16 pass, while size 32
            // reaches 272 and fails. The sum is made in 64 bits because offset 0xFFFFFFF0 plus
            // 0x20 would wrap to 0x10 in 32 bits and pass.
            ok = surface != nullptr && (surface->surfaceFlags & kBindConstantBuffer) != 0 &&
                 cb.sizeInBytes != 0 && cb.sizeInBytes % 16 == 0 && cb.sizeInBytes <= 0x10000 &&
                 uint64_t(cb.offsetInBytes) + cb.sizeInBytes <= surface->surfaceBytes;
         }
         if (!ok) {
            sid = kNone;
            SVGADX_SetConstantBuffer(c, s, slot, -1, 0, 0);
            repair();
         }
      }
   }

   if (c->indexBufferSid != kNone) {
      const QSVGASurface *s = QSVGASurface_Lookup(c->indexBufferSid);
      // The surface has to be a plain buffer with the index bind flag, and the format one with a
      // known index size. Failing one of these clears the entire binding, including format and
      // offset.
      if (s == nullptr || s->format != QSVGA_BUFFER_FORMAT || (s->surfaceFlags & kBindIndexBuffer) == 0 ||
          SVGADX_IndexSize(st.indexBuffer.format) == 0) {
         c->indexBufferSid = kNone;
         st.indexBuffer.sid = -1;
         st.indexBuffer.offset = 0;
         st.indexBuffer.format = 0;
         st.indexBuffer.rendererIndexFormat = 0;
         repair();
      }
   }
   for (uint32_t i = 0; i < SVGADX_VERTEX_BUFFERS; i++) {
      if (c->vertexBufferSids[i] == kNone) {
         continue;
      }
      const QSVGASurface *s = QSVGASurface_Lookup(c->vertexBufferSids[i]);
      if (s == nullptr || s->format != QSVGA_BUFFER_FORMAT || (s->surfaceFlags & kBindVertexBuffer) == 0) {
         c->vertexBufferSids[i] = kNone;
         st.vertexBuffers[i].sid = -1;
         repair();
      }
   }
   if (st.topology > kMaxTopology) {
      st.topology = 0;
      repair();
   }
   // -1 stands for no splice and is left alone. Otherwise the index must name a supported slot:
   // with 8 slots, 7 is kept and 8 becomes -1. The sign is tested before the cast to unsigned.
   if (st.uaViewSpliceIndex != -1 &&
       (st.uaViewSpliceIndex < 0 || uint32_t(st.uaViewSpliceIndex) >= SVGADX_SupportedUAViews())) {
      st.uaViewSpliceIndex = -1;
      repair();
   }

   for (uint32_t i = 0; i < SVGADX_MAX_ACTIVE_QUERIES; i++) {
      uint32_t &key = c->activeQueryIds[i];
      if (key == kNone) {
         continue;
      }
      // An active query must belong to this context and appear once. The inner loop looks at
      // earlier slots, so the first copy of a repeated key stays and later ones go: keys A, B, A
      // end as A, B, none.
      bool drop = QueryOwner(key) != c->cid;
      for (uint32_t j = 0; j < i && !drop; j++) {
         drop = c->activeQueryIds[j] == key;
      }
      if (drop) {
         key = kNone;
         repair();
      }
   }
   // Recounted because the loop above may have emptied slots that SVGADX_ContextFromImage had
   // counted.
   c->activeQueryCount = 0;
   for (uint32_t key : c->activeQueryIds) {
      c->activeQueryCount += key != kNone;
   }
   if (c->predicationQueryId != kNone && QueryOwner(c->predicationQueryId) != c->cid) {
      c->predicationQueryId = kNone;
      st.predicate.queryId = -1;
      repair();
   }
   // The value is a truth value, so anything above 1 is taken as 1.
   if (st.predicate.value > 1) {
      st.predicate.value = 1;
      repair();
   }
   for (uint32_t i = 0; i < SVGADX_SOTARGETS; i++) {
      if (c->streamOutTargetSids[i] == kNone) {
         continue;
      }
      const QSVGASurface *s = QSVGASurface_Lookup(c->streamOutTargetSids[i]);
      if (s == nullptr || (s->surfaceFlags & QSVGA_SURFACE_BIND_STREAM_OUTPUT) == 0) {
         c->streamOutTargetSids[i] = kNone;
         st.soTargets[i] = -1;
         repair();
      }
   }

   // False means that something was repaired, not that the context was refused. The reset is the
   // same as the one that ends SVGADX_ContextFromImage, repeated here because bindings have
   // changed since.
   if (repairs == 0) {
      return true;
   }
   c->validBits = 0;
   SVGADX_MarkAllForChecking(c);
   QEL3dDXContext_MarkAllDirty(&c->dirty);
   return false;
}

void SVGADX_ClearInterfaceImage(QELDXInterfaceImage *img)
{
   memset(static_cast<void *>(img), 0, sizeof *img);
}

void SVGADX_InterfacesToImage(const SVGADXContext *c, QELDXInterfaceImage *img)
{
   SVGADX_ClearInterfaceImage(img);
   // Without the capability bit the image stays all zero, which reads as no interfaces for the
   // stages.
   if (!FullStages()) {
      return;
   }
   for (uint32_t s = 0; s < QELDX_IMAGE_STAGES; s++) {
      const QEL3dDXStage &st = c->state.stages[s];
      uint32_t *rec = img->stages[s];
      // A count beyond the limit is written as 0, so the image does not claim more interfaces than
      // its arrays hold. Types and data are copied whole whatever the count is.
      const uint32_t count = st.interfaceCount <= QEL3D_DX_MAX_INTERFACES ? st.interfaceCount : 0;
      rec[0] = count;
      memcpy(rec + QELDX_IFACE_TYPES_AT, st.interfaceTypes, sizeof st.interfaceTypes);
      memcpy(rec + QELDX_IFACE_DATA_AT, st.interfaceData, sizeof st.interfaceData);
   }
}

void SVGADX_InterfacesFromImage(SVGADXContext *c, const QELDXInterfaceImage *img)
{
   // The context's interfaces are left as they are in this case, not cleared.
   if (!FullStages()) {
      return;
   }
   for (uint32_t s = 0; s < QELDX_IMAGE_STAGES; s++) {
      QEL3dDXStage &st = c->state.stages[s];
      const uint32_t *rec = img->stages[s];
      uint32_t count = rec[0];
      if (count > QEL3D_DX_MAX_INTERFACES) {
         // More interfaces than a stage holds: the stage gets none.
         QSVGA_CountDriverError();
         count = 0;
      }
      st.interfaceCount = count;
      memcpy(st.interfaceTypes, rec + QELDX_IFACE_TYPES_AT, sizeof st.interfaceTypes);
      memcpy(st.interfaceData, rec + QELDX_IFACE_DATA_AT, sizeof st.interfaceData);
      // Bits count from stage index 0, so the sixth stage sets 0x20. The stage bit says which
      // stages changed, and the flag set after the loop says that interfaces changed at all.
      c->dirty.interfaceStages |= uint8_t(1u << s);
   }
   c->dirty.flags |= QEL3D_DXDIRTY_INTERFACES;
}
