// Shim3D contexts: the context table, creation and destruction, the current
// context, the dirty-state bookkeeping and the invalidation of dead objects.
#include <algorithm>
#include <cstring>
#include <utility>

#include "hostops/shim/shimInt.h"
#include "hostops/shim/shimVariants.h"
#include "lib/lrucache/lrucache.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"

namespace {

// Contexts live in a table indexed by the id the host back end picks, and each owns its draw
// state, its dirty record and its sampler cache. Shim3D_GetContext makes a context current and
// looks up its shader variants when the current id changes, while Shim3D_PeekContext only reads
// the table. Changes gather in the dirty record as flags, masks, counts and ranges, which can be
// filled, merged into another record or reset. When a cached view, a sampler or an element layout
// dies, the functions at the end walk the table and replace the pointers to it before they can
// dangle.
Shim3DContext *gContexts[SHIM3D_MAX_CONTEXTS];
// Create raises it and destroying a context does not lower it, so loops up to this limit must skip
// empty slots.
uint32_t gContextLimit;                      // highest id in use plus one
uint32_t gCurrentContextId = SHIM3D_NO_CONTEXT;

// An empty range is stored inverted, with first at the last register and last at 0. Merging by
// minimum and maximum then needs no special case: adding register 5 to an empty range gives 5..5.
void SetEmptyRanges(Shim3DDirtyState *dirty)
{
   for (uint32_t s = 0; s < SHIM3D_LEGACY_STAGES; s++) {
      dirty->legacyConsts[s][0] = {SHIM3D_FLOAT_CONST_LAST, 0};
      dirty->legacyConsts[s][1] = {SHIM3D_INT_CONST_LAST, 0};
      dirty->legacyConsts[s][2] = {SHIM3D_BOOL_CONST_LAST, 0};
      dirty->refConsts[s] = {SHIM3D_REF_CONST_LAST, 0};
   }
}

// The caller has already checked that the id is in range and its slot is free.
Shim3DContext *Create(uint32_t cid)
{
   auto *ctx = static_cast<Shim3DContext *>(
      QELMM_SafeCalloc(QELMM_POOL_SHIM3DCONTEXT, 1, sizeof(Shim3DContext)));
   gContexts[cid] = ctx;
   gContextLimit = std::max(gContextLimit, cid + 1);
   StateFFPKey_SetContextId(&ctx->variantKey, cid);
   Shim3D_ResetDrawState(&ctx->drawState);
   SetEmptyRanges(&ctx->dirtyState);
   // Must follow Shim3D_ResetDrawState, which leaves the layout null.
   ctx->drawState.elementLayout = &ctx->ownLayout;
   StateRef_InitMatrixCache(&ctx->matrixCache);
   ctx->samplerCache = Shim3DCaches_CreateSamplerCache();
   return ctx;
}

} // namespace

// Zeroes everything, then sets the fields whose neutral value is not zero. All ones stands for
// nothing bound in the id fields, because 0 could be taken for an id.
void Shim3D_ResetDrawState(Shim3DDrawState *state)
{
   memset(state, 0, sizeof *state);
   for (Shim3DShaderBinding &s : state->shaders) {
      s.shaderId = 0xFFFFFFFFu;
   }
   // Left null here. A caller that resets the state of a live context has to point it at a layout
   // again, as Create does.
   state->elementLayout = nullptr;
   state->indexBuffer.sid = 0xFFFFFFFFu;
   for (Shim3DBufferBinding &vb : state->vertexBuffers) {
      vb.sid = 0xFFFFFFFFu;
   }
   for (auto &stage : state->constantBuffers) {
      for (Shim3DConstantBufferBinding &cb : stage) {
         cb.sid = 0xFFFFFFFFu;
      }
   }
   for (uint32_t &so : state->soTargets) {
      so = 0xFFFFFFFFu;
   }
   state->streamOutput = nullptr;
   state->renderStates.lineWidth = 1.0f;
   const float blendFactor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
   Shim3DRenderStates_SetBlendFactor(&state->renderStates, blendFactor);
   // All ones lets every sample be written.
   state->renderStates.multiSampleMask = 0xFFFFFFFFu;
   state->predication.queryId = 0xFFFFFFFFu;
   state->uavSpliceIndex = 0xFFFFFFFFu;
}

void Shim3DContext_StartTable(void)
{
   // Only forgets the pointers and frees nothing, so contexts still in the table have to be
   // destroyed beforehand.
   memset(gContexts, 0, sizeof gContexts);
   gContextLimit = 0;
   gCurrentContextId = SHIM3D_NO_CONTEXT;
}

int32_t Shim3D_DefineContext(bool dx)
{
   uint32_t cid = gShim3D.hostOps.DefineContext(dx);
   // The back end promises a free id below 512; the table depends on it.
   VERIFY(cid < SHIM3D_MAX_CONTEXTS && gContexts[cid] == nullptr);
   Shim3DContext *ctx = Create(cid);
   // DX contexts start from other defaults than the legacy ones, so the changed states are also
   // recorded as dirty.
   if (dx) {
      Shim3DRenderStates &rs = ctx->drawState.renderStates;
      rs.primitiveRestartIndex = 0xFFFFFFFFu;
      rs.pixelAtHalfInteger = 1;
      rs.primitiveRestartEnable = 1;
      ctx->dirtyState.flags |= SHIM3D_DIRTY_RENDER_STATES;
      // The flag says that some render state changed and this mask says which, so both are set
      // together.
      ctx->dirtyState.renderStates |=
         uint64_t(1) << SHIM3D_RS_MULTISAMPLEAA | uint64_t(1) << SHIM3D_RS_PIXELATHALFINTEGER |
         uint64_t(1) << SHIM3D_RS_PRIMITIVERESTARTENABLE |
         uint64_t(1) << SHIM3D_RS_PRIMITIVERESTARTINDEX;
   }
   return int32_t(cid);
}

void Shim3D_DestroyContext(int32_t cid)
{
   uint32_t id = uint32_t(cid);
   VERIFY(id < SHIM3D_MAX_CONTEXTS && gContexts[id] != nullptr);
   Shim3DContext *ctx = gContexts[id];
   gContexts[id] = nullptr;
   // If the id stayed current, a new context given the same id would look current already, and
   // Shim3D_GetContext would skip its variant lookup.
   if (gCurrentContextId == id) {
      gCurrentContextId = SHIM3D_NO_CONTEXT;
   }
   // Runs while the context's memory is still valid, as does the sampler cache teardown below.
   Shim3DVariants_ForgetContext(id);
   // The context is out of the table, so the sampler cache's evictions clear
   // only the other contexts.
   LRUCache_Destroy(ctx->samplerCache);
   QELMM_Free(QELMM_POOL_SHIM3DCONTEXT, ctx);
   // Last, so that the samplers are destroyed while the host context still exists.
   gShim3D.hostOps.DestroyContext(id);
}

// Returns how many contexts it destroyed. Destroying one empties its slot but leaves gContextLimit
// alone, so the loop bound stays valid.
uint32_t Shim3DContext_DestroyAll(void)
{
   uint32_t n = 0;
   for (uint32_t id = 0; id < gContextLimit; id++) {
      if (gContexts[id] != nullptr) {
         Shim3D_DestroyContext(int32_t(id));
         n++;
      }
   }
   return n;
}

// Fetching a context also switches to it. The variant lookup runs only when the id differs from
// the current one, so repeated calls for one context are cheap.
Shim3DContext *Shim3D_GetContext(uint32_t cid)
{
   // Callers pass ids of defined contexts; anything else is a broken invariant.
   VERIFY(cid < SHIM3D_MAX_CONTEXTS && gContexts[cid] != nullptr);
   Shim3DContext *ctx = gContexts[cid];
   if (cid != gCurrentContextId) {
      // Stored before the lookup, so code reached from there already sees the new id.
      gCurrentContextId = cid;
      Shim3DVariants_LookupCurrent(ctx);
   }
   return ctx;
}

// Gives null for an id out of range or an empty slot, and leaves the current context as it is.
// This suits walks over ids up to Shim3D_ContextLimit.
Shim3DContext *Shim3D_PeekContext(uint32_t cid)
{
   return cid < SHIM3D_MAX_CONTEXTS ? gContexts[cid] : nullptr;
}

uint32_t Shim3D_CurrentContextId(void)
{
   return gCurrentContextId;
}

uint32_t Shim3D_ContextLimit(void)
{
   return gContextLimit;
}

Shim3DDrawState *Shim3DContext_DrawState(Shim3DContext *ctx)
{
   return &ctx->drawState;
}

Shim3DDirtyState *Shim3DContext_DirtyState(Shim3DContext *ctx)
{
   return &ctx->dirtyState;
}

LRUCache *Shim3DContext_SamplerCache(Shim3DContext *ctx)
{
   return ctx->samplerCache;
}

// ---- dirty state ----

void Shim3D_InitRenderState(Shim3DDirtyState *dirty)
{
   // Marks every part of the state as changed, whatever the record held before.
   dirty->flags = SHIM3D_DIRTY_ALL;
   dirty->shaderStages = (1u << SHIM3D_NUM_STAGES) - 1;
   dirty->vertexBufferCount = SHIM3D_MAX_VERTEX_BUFFERS;
   dirty->renderTargetCount = SHIM3D_MAX_RENDER_TARGETS;
   dirty->uavCount = SHIM3D_MAX_UAVS;
   dirty->viewportCount = SHIM3D_MAX_VIEWPORTS;
   dirty->scissorRectCount = SHIM3D_MAX_SCISSORS;
   dirty->csUAVCount = SHIM3D_MAX_UAVS;
   dirty->renderStates = SHIM3D_RS_ALL;
   for (uint32_t s = 0; s < SHIM3D_LEGACY_STAGES; s++) {
      // Full ranges, the opposite of the inverted empty ones from SetEmptyRanges.
      dirty->legacyConsts[s][0] = {0, SHIM3D_FLOAT_CONST_LAST};
      dirty->legacyConsts[s][1] = {0, SHIM3D_INT_CONST_LAST};
      dirty->legacyConsts[s][2] = {0, SHIM3D_BOOL_CONST_LAST};
      dirty->refConsts[s] = {0, SHIM3D_REF_CONST_LAST};
   }
   for (Shim3DStageDirty &st : dirty->stages) {
      st.constantBufferMask = 0xFFFF;
      st.samplerMask = 0xFFFF;
      st.flags = 1;
      st.srvMask[0] = ~uint64_t(0);
      st.srvMask[1] = ~uint64_t(0);
   }
}

void Shim3D_ResetRenderStateChanges(Shim3DDirtyState *dirty)
{
   // Kept because the flags are cleared first, yet they decide below which of the larger arrays
   // need clearing.
   uint32_t flags = dirty->flags;
   dirty->flags = 0;
   dirty->shaderStages = 0;
   dirty->vertexBufferCount = 0;
   dirty->renderTargetCount = 0;
   dirty->uavCount = 0;
   dirty->viewportCount = 0;
   dirty->scissorRectCount = 0;
   dirty->csUAVCount = 0;
   dirty->renderStates = 0;
   // The ranges are reset only under this flag. Code that widens a range must set the flag as
   // well, or the range outlives the reset.
   if (flags & SHIM3D_DIRTY_SHADER_CONSTS) {
      SetEmptyRanges(dirty);
   }
   // The same rule holds for the stage masks. Only bit 0 of a stage's flags is cleared; the other
   // bits survive.
   if (flags & SHIM3D_DIRTY_PER_STAGE) {
      // Spelled out over the stages (a loop of three stores a stage costs
      // twice as much).
      [dirty]<size_t... S>(std::index_sequence<S...>) {
         ((dirty->stages[S].constantBufferMask = 0, dirty->stages[S].samplerMask = 0,
           dirty->stages[S].flags &= ~1u, dirty->stages[S].srvMask[0] = 0,
           dirty->stages[S].srvMask[1] = 0),
          ...);
      }(std::make_index_sequence<SHIM3D_NUM_STAGES>());
   }
}

// Adds the changes in src to dst and leaves src as it is. The result covers at least everything
// either record covered.
void Shim3D_MergeRenderStateChanges(const Shim3DDirtyState *src, Shim3DDirtyState *dst)
{
   dst->flags |= src->flags;
   dst->shaderStages |= src->shaderStages;
   dst->renderStates |= src->renderStates;
   // The result is one span, so gaps are included: 4..7 merged into 10..12 gives 4..12. An empty
   // source range leaves the target unchanged, so the ranges need no flag test.
   auto merge = [](const Shim3DRange &a, Shim3DRange &b) {
      b.first = std::min(a.first, b.first);
      b.last = std::max(a.last, b.last);
   };
   for (uint32_t s = 0; s < SHIM3D_LEGACY_STAGES; s++) {
      for (uint32_t k = 0; k < SHIM3D_CONST_KINDS; k++) {
         merge(src->legacyConsts[s][k], dst->legacyConsts[s][k]);
      }
      merge(src->refConsts[s], dst->refConsts[s]);
   }
   // Without this flag the source's stage masks hold nothing to merge, which saves the walk over
   // the stages.
   if (src->flags & SHIM3D_DIRTY_PER_STAGE) {
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         dst->stages[s].constantBufferMask |= src->stages[s].constantBufferMask;
         dst->stages[s].samplerMask |= src->stages[s].samplerMask;
         dst->stages[s].flags |= src->stages[s].flags;
         dst->stages[s].srvMask[0] |= src->stages[s].srvMask[0];
         dst->stages[s].srvMask[1] |= src->stages[s].srvMask[1];
      }
   }
   // Each count covers the slots from 0 up, so the larger one covers both.
   dst->vertexBufferCount = std::max(dst->vertexBufferCount, src->vertexBufferCount);
   dst->renderTargetCount = std::max(dst->renderTargetCount, src->renderTargetCount);
   dst->uavCount = std::max(dst->uavCount, src->uavCount);
   dst->viewportCount = std::max(dst->viewportCount, src->viewportCount);
   dst->scissorRectCount = std::max(dst->scissorRectCount, src->scissorRectCount);
   dst->csUAVCount = std::max(dst->csUAVCount, src->csUAVCount);
}

// ---- dirty counting ----

QELSTAT_DEFINE_COUNTER(Shim3d_DirtyNone);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyAny);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyViewports);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyScissorRects);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyRenderTargets);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyRenderStates);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyShaders);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyShaderConsts);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyInputBuffers);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyInputLayout);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyInputTopology);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyShaderResources);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyStreamOut);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyPredication);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyBlendColor);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtySampler);
QELSTAT_DEFINE_COUNTER(Shim3d_DirtyShaderConstBuffer);

#if QEL_BUILD_STATS
// Counts a draw's dirty flags: DirtyNone or DirtyAny goes up once per call, and then one counter
// for each known bit that is set. The counters per bit can therefore add up to more than DirtyAny.
void Shim3d_DirtyCount(uint32_t flags)
{
   // Bits 0x1 .. 0x4000 in order; the three above have no counter.
   static uint64_t *const kPerBit[] = {
      QELStatVar_Shim3d_DirtyViewports,       QELStatVar_Shim3d_DirtyScissorRects,
      QELStatVar_Shim3d_DirtyRenderTargets,   QELStatVar_Shim3d_DirtyRenderStates,
      QELStatVar_Shim3d_DirtyShaders,         QELStatVar_Shim3d_DirtyShaderConsts,
      QELStatVar_Shim3d_DirtyInputBuffers,    QELStatVar_Shim3d_DirtyInputLayout,
      QELStatVar_Shim3d_DirtyInputTopology,   QELStatVar_Shim3d_DirtyShaderResources,
      QELStatVar_Shim3d_DirtyStreamOut,       QELStatVar_Shim3d_DirtyPredication,
      QELStatVar_Shim3d_DirtyBlendColor,      QELStatVar_Shim3d_DirtySampler,
      QELStatVar_Shim3d_DirtyShaderConstBuffer,
   };
   // Ties the table length to the loop bound below, so a new entry cannot be added without
   // changing both.
   static_assert(sizeof kPerBit / sizeof kPerBit[0] == 15);
   if (flags == 0) {
      QELSTAT_INC(Shim3d_DirtyNone);
      return;
   }
   QELSTAT_INC(Shim3d_DirtyAny);
   // Flags above bit 14 show up in DirtyAny alone: 0x8000 by itself raises no other counter.
   for (uint32_t bit = 0; bit < 15; bit++) {
      if (flags & (1u << bit)) {
         QELSTAT_ADD_PTR(kPerBit[bit], 1);
      }
   }
}
#endif

// ---- render states by id ----

uint32_t Shim3D_GetRenderState(const Shim3DRenderStates *rs, uint32_t id)
{
   // Floats are returned as their raw bits, not converted: 1.0f gives 0x3F800000.
   auto bits = [](float f) {
      uint32_t u;
      memcpy(&u, &f, 4);
      return u;
   };
   switch (id) {
   case SHIM3D_RS_ZENABLE: return rs->zEnable;
   case SHIM3D_RS_ZWRITEENABLE: return rs->zWriteEnable;
   case SHIM3D_RS_ALPHATESTENABLE: return rs->alphaTestEnable;
   case SHIM3D_RS_STENCILENABLE: return rs->stencilEnable;
   case SHIM3D_RS_POINTSPRITEENABLE: return rs->pointSpriteEnable;
   case SHIM3D_RS_STENCILREF: return rs->stencilRef;
   case SHIM3D_RS_STENCILMASK: return rs->stencilMask;
   case SHIM3D_RS_STENCILWRITEMASK: return rs->stencilWriteMask;
   case SHIM3D_RS_FILLMODE: return rs->fillMode;
   case SHIM3D_RS_LINEPATTERN:
      // The repeat count is stored less one and goes in the low half, the pattern in the high
      // half. Stored repeat 1 with pattern 0x00FF gives 0x00FF0002, and a disabled pattern reads
      // as 0.
      return rs->linePatternEnable
                ? (uint32_t(rs->linePatternRepeatMinus1) + 1) | uint32_t(rs->linePattern) << 16
                : 0;
   case SHIM3D_RS_CULLMODE: return rs->cullMode;
   case SHIM3D_RS_ZFUNC: return rs->zFunc;
   case SHIM3D_RS_ALPHAFUNC: return rs->alphaFunc;
   case SHIM3D_RS_STENCILFUNC: return rs->stencilFunc;
   case SHIM3D_RS_STENCILFAIL: return rs->stencilFail;
   case SHIM3D_RS_STENCILZFAIL: return rs->stencilZFail;
   case SHIM3D_RS_STENCILPASS: return rs->stencilPass;
   case SHIM3D_RS_ALPHAREF: return bits(rs->alphaRef);
   case SHIM3D_RS_FRONTWINDING: return rs->frontWinding;
   case SHIM3D_RS_SCISSORTESTENABLE: return rs->scissorTestEnable;
   case SHIM3D_RS_CCWSTENCILFUNC: return rs->ccwStencilFunc;
   case SHIM3D_RS_CCWSTENCILFAIL: return rs->ccwStencilFail;
   case SHIM3D_RS_CCWSTENCILZFAIL: return rs->ccwStencilZFail;
   case SHIM3D_RS_CCWSTENCILPASS: return rs->ccwStencilPass;
   case SHIM3D_RS_SLOPESCALEDEPTHBIAS: return bits(rs->slopeScaleDepthBias);
   case SHIM3D_RS_DEPTHBIAS: return bits(rs->depthBias);
   case SHIM3D_RS_MULTISAMPLEAA: return rs->multiSampleAA;
   case SHIM3D_RS_MULTISAMPLEMASK: return rs->multiSampleMask;
   case SHIM3D_RS_LINEWIDTH: return bits(rs->lineWidth);
   case SHIM3D_RS_DEPTHCLIPENABLE: return rs->depthClipEnable;
   case SHIM3D_RS_PIXELATHALFINTEGER: return rs->pixelAtHalfInteger;
   case SHIM3D_RS_PRIMITIVERESTARTENABLE: return rs->primitiveRestartEnable;
   case SHIM3D_RS_PRIMITIVERESTARTINDEX: return rs->primitiveRestartIndex;
   case SHIM3D_RS_DEPTHBIASCLAMP: return bits(rs->depthBiasClamp);
   case SHIM3D_RS_PROVOKINGVERTEXLAST: return rs->provokingVertexLast;
   case SHIM3D_RS_LINEMODE: return rs->lineMode;
   case SHIM3D_RS_FORCEDSAMPLECOUNT: return rs->forcedSampleCount;
   // The id one past the last state reads as 0 instead of reaching the default, which treats an
   // unknown id as a broken invariant.
   case SHIM3D_NUM_RENDER_STATES: return 0;
   default: NOT_REACHED();
   }
}

// ---- invalidations ----

void Shim3D_ViewGone(void *view, uint32_t kind, bool surfaceDestroyed)
{
   // Called from ReleaseView before the host view is destroyed. The view cache is shared by the
   // contexts, so each one in the table is checked.
   for (uint32_t id = 0; id < gContextLimit; id++) {
      Shim3DContext *ctx = gContexts[id];
      if (ctx == nullptr) {
         continue;
      }
      Shim3DDrawState &st = ctx->drawState;
      Shim3DDirtyState &dirty = ctx->dirtyState;
      if (kind == SHIM3D_VIEW_SR) {
         auto clear = [&](uint32_t stage, uint32_t slot, uint32_t unit) {
            if (st.shaderResourceViews[stage][slot] != view) {
               return;
            }
            st.shaderResourceViews[stage][slot] = nullptr;
            // With its surface gone the slot stays empty, and the null binding is marked dirty
            // directly. After a mere eviction the surface may still be in use, so the texture unit
            // is flagged for the legacy state to be worked out again.
            if (surfaceDestroyed) {
               dirty.flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
               dirty.stages[stage].srvMask[slot / 64] |= uint64_t(1) << (slot % 64);
            } else {
               ctx->pendingLegacyChanges |= SHIM3D_LEGACY_TEXTURES;
               ctx->textureUnitChanges |= 1u << unit;
               ctx->textureUnitFlags[unit] |= SHIM3D_UNIT_VIEW_GONE;
            }
         };
         for (uint32_t n = 0; n < SHIM3D_PS_UNITS; n++) {
            clear(SHIM3D_STAGE_PS, n, n);
         }
         for (uint32_t n = 0; n < SHIM3D_VS_UNITS; n++) {
            // Vertex stage slots start at 0, but in the unit masks and flags they follow at
            // SHIM3D_VS_UNIT_BASE.
            clear(SHIM3D_STAGE_VS, n, SHIM3D_VS_UNIT_BASE + n);
         }
      } else if (kind == SHIM3D_VIEW_RT || kind == SHIM3D_VIEW_DS) {
         bool hit = false;
         if (kind == SHIM3D_VIEW_RT) {
            // No early exit, since one view can be bound to several targets.
            for (void *&rt : st.renderTargetViews) {
               if (rt == view) {
                  rt = nullptr;
                  hit = true;
               }
            }
         } else if (st.depthStencilView == view) {
            st.depthStencilView = nullptr;
            hit = true;
         }
         // Contexts that did not have the view bound are not marked dirty.
         if (!hit) {
            continue;
         }
         if (surfaceDestroyed) {
            dirty.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
            if (kind == SHIM3D_VIEW_RT) {
               // Covers all the target slots, so the cleared one is included wherever it was. A
               // depth view has no slot count and needs just the flag.
               dirty.renderTargetCount = SHIM3D_MAX_RENDER_TARGETS;
            }
         } else {
            ctx->pendingLegacyChanges |= SHIM3D_LEGACY_RENDER_TARGETS;
         }
      }
   }
}

// Called from ReleaseSampler before the host sampler is destroyed. A context being destroyed has
// left the table by then, so its own bindings are not touched.
void Shim3D_SamplerGone(void *sampler)
{
   for (uint32_t id = 0; id < gContextLimit; id++) {
      Shim3DContext *ctx = gContexts[id];
      if (ctx == nullptr) {
         continue;
      }
      auto clear = [&](uint32_t stage, uint32_t slot, uint32_t unit) {
         if (ctx->drawState.samplers[stage][slot] != sampler) {
            return;
         }
         ctx->drawState.samplers[stage][slot] = nullptr;
         // A sampler does not depend on a surface's life, so there is only one case: the unit is
         // flagged to have its sampler looked up again.
         ctx->pendingLegacyChanges |= SHIM3D_LEGACY_TEXTURES;
         ctx->textureUnitChanges |= 1u << unit;
         ctx->textureUnitFlags[unit] |= SHIM3D_UNIT_SAMPLER_GONE;
      };
      for (uint32_t n = 0; n < SHIM3D_PS_UNITS; n++) {
         clear(SHIM3D_STAGE_PS, n, n);
      }
      for (uint32_t n = 0; n < SHIM3D_VS_UNITS; n++) {
         clear(SHIM3D_STAGE_VS, n, SHIM3D_VS_UNIT_BASE + n);
      }
   }
}

// Contexts that use the dying layout fall back to the one embedded in the context, which lives as
// long as the context does.
void Shim3D_ElementLayoutGone(const Shim3DElementLayout *layout)
{
   for (uint32_t id = 0; id < gContextLimit; id++) {
      Shim3DContext *ctx = gContexts[id];
      if (ctx != nullptr && ctx->drawState.elementLayout == layout) {
         ctx->drawState.elementLayout = &ctx->ownLayout;
      }
   }
}
