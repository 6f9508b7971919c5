// Preparing a DX context for a draw (see qsvgaDXPrepare.h).
#include "role/svga/qsvgaDXPrepare.h"

#include "lib/svga/svga3dDevCaps.h"
#include "main/qelStats.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXCheck.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"

// Checks that what a DX context binds exists and copies renderer handles from the records into
// `c->state` before an operation uses them. SVGA_PrepareDXContext compares `validBits` with the
// wanted mask and returns at once when every wanted bit is set; otherwise PrepareSteps runs the
// steps whose bits are clear, in a fixed order. A step that succeeds gets its bit and one that
// fails ends the run, so steps already established are not repeated by the next attempt. Many
// steps unbind an absent object and mark it in `c->dirty` before they fail. Constants and shaders
// also keep bit sets of the stages still to be checked.
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXContextCount);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXContextValid);
QELSTAT_DEFINE_TIMER(SVGA_PrepareDXContext);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXContextLoad);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXRTView);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXDSView);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXMultisampleRT);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXSRView);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXSRViewSlots);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXUAView);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXElementLayout);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXBlendState);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXDepthStencil);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXRasterizerState);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXSamplerState);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXShader);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXStreamOut);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXQueryActive);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXQueryPredicate);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXShaderConstants);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXTopology);
QELSTAT_DEFINE_COUNTER(SVGA_PrepareDXCSUAView);

namespace {

// The steps tested as groups before their single bits.
constexpr uint32_t kStateGroup = SVGADX_VALID_BLEND | SVGADX_VALID_DEPTHSTENCIL |
                                 SVGADX_VALID_RASTERIZER | SVGADX_VALID_SAMPLERS |
                                 SVGADX_VALID_QUERIES | SVGADX_VALID_PREDICATE |
                                 SVGADX_VALID_TOPOLOGY | SVGADX_VALID_CSSHADER;
// PrepareSteps runs these after the state group, in up to two passes. The two groups share no bit,
// and four steps belong to neither and are tested singly: context load, input, constants and
// graphics shaders.
constexpr uint32_t kOutputGroup = SVGADX_VALID_RTVIEWS | SVGADX_VALID_DSVIEW |
                                  SVGADX_VALID_MULTISAMPLE | SVGADX_VALID_SRVIEWS |
                                  SVGADX_VALID_UAVIEWS | SVGADX_VALID_STREAMOUT |
                                  SVGADX_VALID_CSUAVIEWS;
// Stops the build when a bit is renumbered, or is added to or dropped from either group.
static_assert(kStateGroup == 0x56780 && kOutputGroup == 0x2103E);

constexpr uint32_t kD16Unorm = 134;
// Stage numbers equal SVGADXShader::type. `c->stages` is indexed by that number, while
// `c->state.stages` and the dirty stage masks start at zero, hence the `s - 1` in the steps below.
// Compute is index 6 in the first and index 5, bit 0x20, in the others.
constexpr uint32_t kComputeStage = 6;

// Raises a dirty count to cover slots 0 up to `to - 1` and leaves a larger count alone: a reset of
// slot 2 passes 3, which turns a count of 1 into 3 but keeps a count of 5.
void RaiseCount(uint8_t *count, uint32_t to)
{
   if (*count < to) {
      *count = uint8_t(to);
   }
}

bool Bound(uint32_t id)
{
   return id != SVGADX_NO_ID;
}

// A bound key may name a record defined after the binding (see
// SVGADX_MarkRebound): each step takes the renderer handle from the record.

// Element layout, vertex buffers, index buffer.
bool PrepareInput(SVGADXContext *c)
{
   QELSTAT_INC(SVGA_PrepareDXElementLayout);
   // An unbound layout is accepted here; only a bound key without a record fails.
   if (Bound(c->elementLayoutId)) {
      const SVGADXElementLayout *l = SVGA_LookupDXElementLayout(c->elementLayoutId);
      // The binding is dropped as well as the preparation failed, so the next attempt finds no
      // layout bound and gets past this test unless the guest binds one again.
      if (l == nullptr) {
         c->dirty.flags |= QEL3D_DXDIRTY_ELEMENTLAYOUT;
         c->elementLayoutId = SVGADX_NO_ID;
         c->state.elementLayoutId = -1;
         return false;
      }
      c->state.elementLayoutId = l->rendererId;
   }
   // Vertex and index buffers are only tested for presence and no handle is stored. An absent
   // surface stays bound, so each preparation that reaches this step fails until the surface is
   // defined or the binding changes.
   for (uint32_t sid : c->vertexBufferSids) {
      if (Bound(sid) && QSVGASurface_Lookup(sid) == nullptr) {
         return false;
      }
   }
   return !Bound(c->indexBufferSid) || QSVGASurface_Lookup(c->indexBufferSid) != nullptr;
}

bool PrepareConstants(SVGADXContext *c)
{
   QELSTAT_INC(SVGA_PrepareDXShaderConstants);
   // Bits 1 to 6, one for each shader stage; bit 0 has no stage.
   uint32_t stages = c->constantBufferStages & 0x7Eu;
   while (stages != 0) {
      const uint32_t s = uint32_t(__builtin_ctz(stages));
      // A reference, so each slot cleared below is cleared in the context itself. A failure half
      // way therefore keeps the progress: with slots 0 and 2 marked (0x5) and the surface of slot
      // 2 absent, 0x4 remains and the next preparation begins at slot 2.
      uint32_t &slots = c->constantBufferSlots[s];
      slots &= 0xFFFFu;
      while (slots != 0) {
         const uint32_t slot = uint32_t(__builtin_ctz(slots));
         const uint32_t sid = c->stages[s].constantBufferSids[slot];
         // An unbound slot needs no handle from this step and just loses its mark.
         if (Bound(sid)) {
            const QSVGASurface *surface = QSVGASurface_Lookup(sid);
            if (surface == nullptr) {
               return false; // the slot stays marked for the next preparation
            }
            SVGADX_SetConstantBufferHandle(c, s, slot, surface->rendererHandle);
         }
         slots &= ~(1u << slot);
      }
      stages &= ~(1u << s);
      // Cleared only after all slots of the stage are done; an early return leaves the stage
      // marked along with its remaining slots.
      c->constantBufferStages &= ~(1u << s);
   }
   // Also drops bits outside 0x7E, which the loop does not visit.
   c->constantBufferStages = 0;
   return true;
}

// A state object binding: bound, and present in its table.
template <typename R>
bool PrepareState(SVGADXContext *c, uint32_t *guestId, int32_t *rendererId, uint32_t dirtyFlag,
                  R *(*lookup)(uint32_t))
{
   // Unlike layouts, views and stream output, the blend, depth-stencil and rasterizer states must
   // be bound: an unbound one fails the preparation.
   if (!Bound(*guestId)) {
      return false;
   }
   const R *o = lookup(*guestId);
   // After this reset the next attempt fails at the unbound test above, until the guest binds a
   // state object again.
   if (o == nullptr) {
      c->dirty.flags |= dirtyFlag;
      *guestId = SVGADX_NO_ID;
      *rendererId = -1;
      return false;
   }
   *rendererId = o->rendererId;
   // The handle is taken again on every run of the step, since a record that was unloaded and
   // loaded may have a new one.
   return true;
}

bool PrepareSamplers(SVGADXContext *c)
{
   QELSTAT_INC(SVGA_PrepareDXSamplerState);
   // Walks the sampler slots of all stages, compute included. Unbound slots are skipped, so a
   // context without samplers passes.
   for (uint32_t s = 1; s < SVGADX_STAGE_SLOTS; s++) {
      for (uint32_t slot = 0; slot < SVGADX_SAMPLERS; slot++) {
         uint32_t &id = c->stages[s].samplerIds[slot];
         if (!Bound(id)) {
            continue;
         }
         const SVGADXSampler *o = SVGA_LookupDXSampler(id);
         if (o != nullptr) {
            c->state.stages[s - 1].samplers[slot] = o->rendererId;
         } else {
            // Only the first absent sampler is reset before the step fails. With two absent
            // samplers, two preparations fail and the third gets through this step.
            id = SVGADX_NO_ID;
            c->state.stages[s - 1].samplers[slot] = -1;
            // Three levels of marking go together: the slot in the stage's mask, the stage in
            // `samplerStages`, and the kind in `flags`. Slot 3 of stage 5 sets 0x8 in
            // `dirty.stages[4]` and 0x10 in `samplerStages`.
            c->dirty.stages[s - 1].samplers |= uint16_t(1u << slot);
            c->dirty.flags |= QEL3D_DXDIRTY_SAMPLERS;
            c->dirty.samplerStages |= uint8_t(1u << (s - 1));
            return false;
         }
      }
   }
   return true;
}

bool PrepareQueries(SVGADXContext *c)
{
   QELSTAT_INC(SVGA_PrepareDXQueryActive);
   // Presence is all that is tested: no handle is copied and an absent query keeps its slot, so
   // the step goes on failing until the query is defined or the slot changes.
   for (uint32_t key : c->activeQueryIds) {
      if (Bound(key) && SVGA_LookupDXQuery(key) == nullptr) {
         return false;
      }
   }
   return true;
}

bool PreparePredicate(SVGADXContext *c)
{
   QELSTAT_INC(SVGA_PrepareDXQueryPredicate);
   if (!Bound(c->predicationQueryId)) {
      return true;
   }
   const SVGADXQuery *q = SVGA_LookupDXQuery(c->predicationQueryId);
   // The key may now name a query of a type that cannot predicate. Both failures leave the binding
   // as it is, unlike the view and state steps.
   if (q == nullptr || !SVGADX_IsPredicateQuery(q->type)) {
      return false;
   }
   // SVGA_UnloadDXQuery clears the predicate bit in all contexts, which brings control back here
   // to replace a handle that has gone stale.
   c->state.predicate.queryId = q->rendererId;
   return true;
}

bool PrepareRTViews(SVGADXContext *c)
{
   QELSTAT_INC(SVGA_PrepareDXRTView);
   for (uint32_t slot = 0; slot < SVGADX_RENDER_TARGETS; slot++) {
      // A reference into the context, so that the reset below unbinds the slot itself.
      uint32_t &key = c->renderTargetViewIds[slot];
      if (!Bound(key)) {
         continue;
      }
      const SVGADXRTView *v = SVGA_LookupDXRTView(key);
      if (v != nullptr) {
         c->state.renderTargetViewIds[slot] = v->rendererId;
      } else {
         key = SVGADX_NO_ID;
         c->state.renderTargetViewIds[slot] = -1;
         c->dirty.flags |= QEL3D_DXDIRTY_RENDERTARGETS;
         // The count must reach past the slot that was reset: slot 3 needs a count of at least 4.
         RaiseCount(&c->dirty.renderTargetCount, slot + 1);
         return false;
      }
   }
   return true;
}

bool PrepareDSView(SVGADXContext *c)
{
   QELSTAT_INC(SVGA_PrepareDXDSView);
   if (!Bound(c->depthStencilViewId)) {
      return true;
   }
   const SVGADXDSView *v = SVGA_LookupDXDSView(c->depthStencilViewId);
   if (v == nullptr) {
      // The depth view shares the dirty flag of the render targets; it has none of its own here.
      c->dirty.flags |= QEL3D_DXDIRTY_RENDERTARGETS;
      c->depthStencilViewId = SVGADX_NO_ID;
      c->state.depthStencilViewId = -1;
      return false;
   }
   c->state.depthStencilViewId = v->rendererId;
   // A latch: the first depth view of another format sets it, and this step does not clear it when
   // a D16 view or none is bound later.
   if (c->nonD16DepthBound == 0 && v->desc.format != kD16Unorm) {
      c->nonD16DepthBound = 1;
   }
   return true;
}

// The sample count of a view's surface; -1 when the surface is gone.
int32_t SampleCount(uint32_t sid)
{
   const QSVGASurface *s = QSVGASurface_Lookup(sid);
   if (s == nullptr) {
      return -1;
   }
   // The stored count is used only with the multisample flag; without it the surface counts as one
   // sample, whatever the field holds.
   return (s->surfaceFlags & QSVGA_SURFACE_MULTISAMPLE) != 0 ? s->multisampleCount : 1;
}

bool PrepareMultisample(SVGADXContext *c)
{
   QELSTAT_INC(SVGA_PrepareDXMultisampleRT);
   // All bound render target views and the depth view must have one sample count. The first view
   // sets it and the rest are compared with it: counts 4, 4 and 1 fail at the third view. With no
   // view bound the step passes.
   int32_t fixed = -1; // the first view's count
   auto agree = [&fixed](uint32_t sid) {
      const int32_t n = SampleCount(sid);
      // -1 means the surface is gone, and it must be caught before the next test, where -1 in
      // `fixed` means that no count has been taken yet.
      if (n == -1) {
         return false;
      }
      if (fixed == -1) {
         fixed = n;
      }
      return n == fixed;
   };
   for (uint32_t key : c->renderTargetViewIds) {
      if (!Bound(key)) {
         continue;
      }
      const SVGADXRTView *v = SVGA_LookupDXRTView(key);
      // Nothing is unbound on failure. A mismatch is repaired by a new binding, and absent views
      // are reset by the two view steps, which PrepareOutputs runs first.
      if (v == nullptr || !agree(v->sid)) {
         return false;
      }
   }
   if (Bound(c->depthStencilViewId)) {
      const SVGADXDSView *v = SVGA_LookupDXDSView(c->depthStencilViewId);
      if (v == nullptr || !agree(v->sid)) {
         return false;
      }
   }
   return true;
}

bool PrepareSRViews(SVGADXContext *c)
{
   QELSTAT_INC(SVGA_PrepareDXSRView);
   for (uint32_t s = 1; s < SVGADX_STAGE_SLOTS; s++) {
      for (uint32_t slot = 0; slot < SVGADX_SRVIEWS; slot++) {
         uint32_t &key = c->stages[s].shaderResourceViewIds[slot];
         if (!Bound(key)) {
            continue;
         }
         // Counts bound slots only, so it measures the lookups made by this step, not the size of
         // the tables.
         QELSTAT_INC(SVGA_PrepareDXSRViewSlots);
         const SVGADXSRView *v = SVGA_LookupDXSRView(key);
         if (v == nullptr) {
            key = SVGADX_NO_ID;
            // The reset goes through SVGADX_SetShaderResourceHandle, while a handle that was found
            // is written straight into the state below.
            SVGADX_SetShaderResourceHandle(c, s, slot, -1);
            return false;
         }
         c->state.stages[s - 1].shaderResourceViews[slot] = v->rendererId;
      }
   }
   return true;
}

// Serves both the graphics and the compute view sets, so the caller passes the matching keys,
// handles, dirty count and flag. Both arrays must hold SVGADX_UAVIEWS entries.
bool PrepareUAViews(uint32_t *keys, int32_t *rendererIds, uint8_t *dirtyCount, uint32_t dirtyFlag,
                    uint32_t *flags)
{
   for (uint32_t slot = 0; slot < SVGADX_UAVIEWS; slot++) {
      if (!Bound(keys[slot])) {
         continue;
      }
      const SVGADXUAView *v = SVGA_LookupDXUAView(keys[slot]);
      if (v != nullptr) {
         rendererIds[slot] = v->rendererId;
      } else {
         // The slot is unbound in both arrays before the failure, so a repeated preparation passes
         // over it.
         keys[slot] = SVGADX_NO_ID;
         rendererIds[slot] = -1;
         *flags |= dirtyFlag;
         RaiseCount(dirtyCount, slot + 1);
         return false;
      }
   }
   return true;
}

bool PrepareStreamOut(SVGADXContext *c)
{
   QELSTAT_INC(SVGA_PrepareDXStreamOut);
   if (!Bound(c->streamOutId)) {
      // Without a stream-output object the targets are not looked at, so an absent target surface
      // does not fail the draw.
      return true;
   }
   const SVGADXStreamOut *so = SVGA_LookupDXStreamOut(c->streamOutId);
   if (so == nullptr) {
      c->dirty.flags |= QEL3D_DXDIRTY_SOTARGETS;
      c->streamOutId = SVGADX_NO_ID;
      c->state.streamOutputId = -1;
      return false;
   }
   c->state.streamOutputId = so->rendererId;
   for (uint32_t i = 0; i < SVGADX_SOTARGETS; i++) {
      uint32_t &sid = c->streamOutTargetSids[i];
      if (!Bound(sid)) {
         continue;
      }
      const QSVGASurface *s = QSVGASurface_Lookup(sid);
      // Raised for each bound target, before the surface is tested, so that both a refreshed
      // handle and a reset one are covered.
      c->dirty.flags |= QEL3D_DXDIRTY_SOTARGETS;
      if (s == nullptr) {
         // Only this target is unbound; the stream-output object and the other targets keep their
         // bindings.
         sid = SVGADX_NO_ID;
         c->state.soTargets[i] = -1;
         return false;
      }
      c->state.soTargets[i] = s->rendererHandle;
   }
   return true;
}

bool HasSM5(void)
{
   // Without this host capability the unordered access steps below do no lookups and still set
   // their bits, so they do not hold up a draw or dispatch.
   return SVGA3dDevCaps_Get(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_SM5) != 0;
}

// Runs the output steps whose bits are clear in v; false at the first
// failure.
bool PrepareOutputs(SVGADXContext *c, uint32_t v)
{
   // Each bit is set only after its step has succeeded. `v` is the caller's snapshot and does not
   // change during the pass, so a bit that a later step clears is noticed only in the second pass.
   if ((v & SVGADX_VALID_RTVIEWS) == 0) {
      if (!PrepareRTViews(c)) {
         return false;
      }
      c->validBits |= SVGADX_VALID_RTVIEWS;
   }
   if ((v & SVGADX_VALID_DSVIEW) == 0) {
      if (!PrepareDSView(c)) {
         return false;
      }
      c->validBits |= SVGADX_VALID_DSVIEW;
   }
   // Runs after both view steps, which have by then unbound or refused absent views, so what is
   // left to compare is the views' surfaces and their counts.
   if ((v & SVGADX_VALID_MULTISAMPLE) == 0) {
      if (!PrepareMultisample(c)) {
         return false;
      }
      c->validBits |= SVGADX_VALID_MULTISAMPLE;
   }
   if ((v & SVGADX_VALID_SRVIEWS) == 0) {
      if (!PrepareSRViews(c)) {
         return false;
      }
      c->validBits |= SVGADX_VALID_SRVIEWS;
   }
   if ((v & SVGADX_VALID_UAVIEWS) == 0) {
      QELSTAT_INC(SVGA_PrepareDXUAView);
      if (HasSM5() && !PrepareUAViews(c->uaViewIds, c->state.uaViewIds, &c->dirty.uaViewCount,
                                      QEL3D_DXDIRTY_UAVIEWS, &c->dirty.flags)) {
         return false;
      }
      c->validBits |= SVGADX_VALID_UAVIEWS;
   }
   if ((v & SVGADX_VALID_CSUAVIEWS) == 0) {
      QELSTAT_INC(SVGA_PrepareDXCSUAView);
      if (HasSM5() && !PrepareUAViews(c->csUAViewIds, c->state.csUAViewIds,
                                      &c->dirty.csUAViewCount, QEL3D_DXDIRTY_CSUAVIEWS,
                                      &c->dirty.flags)) {
         return false;
      }
      c->validBits |= SVGADX_VALID_CSUAVIEWS;
   }
   if ((v & SVGADX_VALID_STREAMOUT) == 0) {
      if (!PrepareStreamOut(c)) {
         return false;
      }
      c->validBits |= SVGADX_VALID_STREAMOUT;
   }
   return true;
}

// The steps after the first one; false at the first failure.
bool PrepareSteps(SVGADXContext *c, uint32_t want, uint32_t v)
{
   // First, because the other steps store handles for this renderer context. The context bit is
   // not set here, unlike the bits of the steps below.
   if ((v & SVGADX_VALID_CONTEXT) == 0) {
      QELSTAT_INC(SVGA_PrepareDXContextLoad);
      SVGA_LoadDXContext(c);
   }
   if ((v & SVGADX_VALID_INPUT) == 0) {
      if (!PrepareInput(c)) {
         return false;
      }
      c->validBits |= SVGADX_VALID_INPUT;
   }
   if ((v & SVGADX_VALID_CONSTANTS) == 0) {
      if (!PrepareConstants(c)) {
         return false;
      }
      c->validBits |= SVGADX_VALID_CONSTANTS;
   }
   // The shader step sets its own valid bit, so none is set here.
   if ((v & SVGADX_VALID_SHADERS) == 0 && !SVGA_PrepareDXShader(c, SVGADX_VALID_SHADERS)) {
      return false;
   }
   // One comparison passes over the whole group when nothing in it needs work.
   if ((v & kStateGroup) != kStateGroup) {
      if ((v & SVGADX_VALID_BLEND) == 0) {
         QELSTAT_INC(SVGA_PrepareDXBlendState);
         if (!PrepareState(c, &c->blendStateId, &c->state.blendStateId, QEL3D_DXDIRTY_BLENDSTATE,
                           SVGA_LookupDXBlendState)) {
            return false;
         }
         c->validBits |= SVGADX_VALID_BLEND;
      }
      if ((v & SVGADX_VALID_DEPTHSTENCIL) == 0) {
         QELSTAT_INC(SVGA_PrepareDXDepthStencil);
         if (!PrepareState(c, &c->depthStencilStateId, &c->state.depthStencilStateId,
                           QEL3D_DXDIRTY_DEPTHSTENCILSTATE, SVGA_LookupDXDepthStencil)) {
            return false;
         }
         c->validBits |= SVGADX_VALID_DEPTHSTENCIL;
      }
      if ((v & SVGADX_VALID_RASTERIZER) == 0) {
         QELSTAT_INC(SVGA_PrepareDXRasterizerState);
         if (!PrepareState(c, &c->rasterizerStateId, &c->state.rasterizerStateId,
                           QEL3D_DXDIRTY_RASTERIZERSTATE, SVGA_LookupDXRasterizerState)) {
            return false;
         }
         c->validBits |= SVGADX_VALID_RASTERIZER;
      }
      if ((v & SVGADX_VALID_SAMPLERS) == 0) {
         if (!PrepareSamplers(c)) {
            return false;
         }
         c->validBits |= SVGADX_VALID_SAMPLERS;
      }
      if ((v & SVGADX_VALID_CSSHADER) == 0 && !SVGA_PrepareDXShader(c, SVGADX_VALID_CSSHADER)) {
         return false;
      }
      // Queries and predicate are tested as a pair first, then singly, so that one of them being
      // valid does not run the other's step again.
      if ((v & (SVGADX_VALID_QUERIES | SVGADX_VALID_PREDICATE)) !=
          (SVGADX_VALID_QUERIES | SVGADX_VALID_PREDICATE)) {
         if ((v & SVGADX_VALID_QUERIES) == 0) {
            if (!PrepareQueries(c)) {
               return false;
            }
            c->validBits |= SVGADX_VALID_QUERIES;
         }
         if ((v & SVGADX_VALID_PREDICATE) == 0) {
            if (!PreparePredicate(c)) {
               return false;
            }
            c->validBits |= SVGADX_VALID_PREDICATE;
         }
      }
      if ((v & SVGADX_VALID_TOPOLOGY) == 0) {
         QELSTAT_INC(SVGA_PrepareDXTopology);
         // There is nothing to look up for the topology: zero counts as not set and fails the
         // draw.
         if (c->state.topology == 0) {
            return false;
         }
         c->validBits |= SVGADX_VALID_TOPOLOGY;
      }
   }
   // Twice: a step may invalidate one that ran before it.
   for (int pass = 0; pass < 2; pass++) {
      if (pass == 1) {
         // Reads the bits again, now that the steps have run. Bits outside `want` are forced on,
         // so steps the operation does not need stay skipped.
         v = c->validBits | ~want;
      }
      if ((v & kOutputGroup) != kOutputGroup && !PrepareOutputs(c, v)) {
         return false;
      }
   }
   return true;
}

} // namespace

bool SVGA_PrepareDXShader(SVGADXContext *c, uint32_t which)
{
   QELSTAT_INC(SVGA_PrepareDXShader);
   uint32_t stages = c->shaderCheckStages;
   if (which == SVGADX_VALID_SHADERS) {
      // A graphics draw needs a vertex shader, and the test comes before the check mask so that it
      // holds even when no stage is marked for checking.
      if (!Bound(c->stages[1].shaderId)) {
         return false;
      }
      stages &= 0x3Eu; // stages 1..5
   } else {
      stages &= 1u << kComputeStage;
   }
   // Visits the marked stages from the lowest up; `left & (left - 1)` drops the lowest set bit, so
   // 0x22 gives stage 1 and then stage 5.
   for (uint32_t left = stages; left != 0; left &= left - 1) {
      const uint32_t s = uint32_t(__builtin_ctz(left));
      uint32_t &id = c->stages[s].shaderId;
      if (!Bound(id)) {
         continue;
      }
      // A key redefined as a shader of another stage no longer fits this one.
      const SVGADXShader *sh = SVGA_LookupDXShader(id);
      if (sh != nullptr && sh->type == s) {
         QEL3dDXStage &cur = c->state.stages[s - 1];
         cur.shaderId = sh->rendererId;
         cur.shaderFlags = sh->byteSize;
         // Points at the block the shader record owns, without a copy, so it must not be used
         // after that record is destroyed.
         cur.shaderData = sh->byteCode;
         continue;
      }
      id = SVGADX_NO_ID;
      QEL3dDXStage &st = c->state.stages[s - 1];
      const uint8_t stageBit = uint8_t(1u << (s - 1));
      // Unbound as the state objects are: marked changed whether or not the
      // destroy already took the renderer-side copy away.
      st.shaderId = -1;
      st.shaderFlags = 0;
      st.shaderData = nullptr;
      c->dirty.flags |= QEL3D_DXDIRTY_SHADERS;
      c->dirty.shaderStages |= stageBit;
      // The interface count belongs to the shader that is gone, so it is reset with it, and
      // flagged only when there was something to reset.
      if (st.interfaceCount != 0) {
         st.interfaceCount = 0;
         c->dirty.flags |= QEL3D_DXDIRTY_INTERFACES;
         c->dirty.interfaceStages |= stageBit;
      }
      // `shaderCheckStages` is left whole, so the next preparation checks all marked stages again,
      // including those that passed this time.
      return false;
   }
   c->validBits |= which;
   // Removes only the stages of this call: a graphics check leaves the compute mark standing, and
   // the other way round.
   c->shaderCheckStages &= ~stages;
   return true;
}

bool SVGA_PrepareDXContext(SVGADXContext *c, uint32_t mask)
{
   QELSTAT_INC(SVGA_PrepareDXContextCount);
   const uint32_t want = mask | SVGADX_VALID_CONTEXT;
   // The cheap path for unchanged bindings. With `validBits` 0x3FFFF after a draw, a dispatch
   // (0x6A411) lacks only 0x40000, so just the compute shader step runs.
   if ((c->validBits & want) == want) {
      QELSTAT_INC(SVGA_PrepareDXContextValid);
      return true;
   }
   QELSTAT_SCOPED_TIMER(SVGA_PrepareDXContext);
   // Bits that are not wanted are passed as already valid, which lets the steps test a single
   // word. A failed preparation counts one driver error here, whichever step failed.
   if (!PrepareSteps(c, want, c->validBits | ~want)) {
      QSVGA_CountDriverError();
      return false;
   }
   return true;
}
