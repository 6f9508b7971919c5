// DX contexts, the DX table block and the DX side of the surface passes
// (see qsvgaDX.h and qsvgaDXHooks.h).
#include "role/svga/qsvgaDX.h"

#include <cstring>

#include "lib/svga/svga3dDevCaps.h"
#include "lib/svga/svga3dFormatTable.h"
#include "main/qelAction.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "role/svga/qsvgaDXHooks.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/replayFifoCaps.h"

// Keeps the table of DX contexts, where each record pairs the guest's ids for its bindings with a
// renderer-side state holding the matching renderer ids. Dirty flags and valid bits on the record
// say which parts have to be looked up or sent again. A context is defined as a plain record,
// gains a renderer context when loaded, loses it when unloaded and leaves the table when
// destroyed. When a surface, view or state object changes or goes away, passes walk the contexts
// and patch the bindings that name it. The tables in gSVGADX have to be made before a context can
// be defined.
QELSTAT_DEFINE_ALWAYS_COUNTER(SVGA_DXContextsDefined);
QELSTAT_DEFINE_ALWAYS_PIT(SVGA_DXContextsLoaded);
QELSTAT_DEFINE_COUNTER(SVGA_LoadDXContext);
QELSTAT_DEFINE_COUNTER(SVGA_UnloadDXContext);
QELSTAT_DEFINE_COUNTER(SVGA_EvictAllDXContext);
QELSTAT_DEFINE_COUNTER(SVGA_FetchDXContext);
QELSTAT_DEFINE_COUNTER(SVGA_ClearAllDXContextValidBits);

SVGADXTables gSVGADX;

namespace {

// Stage types count from 1, so bit 0 names no stage and is kept clear. The renderer state and its
// dirty masks count from 0: type 3 is bit 3 here but bit 2 in dirty.shaderStages.
constexpr uint32_t kStagesMask = 0x7E; // bits 1..6

SVGACacheHT &Contexts(void)
{
   return SVGADX_Cache(SVGA_TABLE_DX_CONTEXT)->table;
}

// Lookup, allocation and removal all have to start from this same bucket, or an entry stored by
// one would not be found by another.
uint32_t ContextBucket(uint32_t cid)
{
   return SVGADX_StartBucket(cid, SVGADX_Cache(SVGA_TABLE_DX_CONTEXT)->hashBuckets);
}

// Both flags matter: tablesMade goes up before the context table is initialised and comes down
// before the tables are destroyed, so neither alone says the table can be used during those steps.
bool ContextsExist(void)
{
   return gSVGADX.tablesMade && SVGADX_Cache(SVGA_TABLE_DX_CONTEXT)->initialised;
}

void MarkStages(SVGADXContext *c)
{
   c->shaderCheckStages = (c->shaderCheckStages | kStagesMask) & ~1u;
}

// Asks for all 16 constant buffer slots of each stage to be checked again. Entry 0 of the slot
// array belongs to no stage and stays untouched.
void MarkSlots(SVGADXContext *c)
{
   c->constantBufferStages = (c->constantBufferStages | kStagesMask) & ~1u;
   for (uint32_t s = 1; s < SVGADX_STAGE_SLOTS; s++) {
      c->constantBufferSlots[s] |= 0xFFFF;
   }
}

// Clearing a shader or constants bit also raises the finer check masks. The valid bit covers the
// whole group, while the masks name the stages and slots to look at, so the two have to move
// together.
void ClearValidBits(SVGADXContext *c, uint32_t mask)
{
   c->validBits &= ~mask;
   if ((mask & (SVGADX_VALID_SHADERS | SVGADX_VALID_CSSHADER)) != 0) {
      MarkStages(c);
   }
   if ((mask & SVGADX_VALID_CONSTANTS) != 0) {
      MarkSlots(c);
   }
}

// The type is the guest's, from 1, and the renderer array starts at 0: type 1, slot 3 gives
// stages[0].constantBuffers[3]. Type 0 would index before the array, hence the check.
QEL3dDXConstantBuffer &ConstantBuffer(SVGADXContext *c, uint32_t type, uint32_t slot)
{
   VERIFY(type >= 1 && type < SVGADX_STAGE_SLOTS && slot < SVGADX_CONSTANT_BUFFERS);
   return c->state.stages[type - 1].constantBuffers[slot];
}

// A change of offset alone is recorded apart from a change of buffer or size, so the two can be
// told apart later. The stage mask and the general flag are raised in both cases. The type must
// already have been checked, as ConstantBuffer does.
void MarkConstantBuffer(SVGADXContext *c, uint32_t type, uint32_t slot, bool binding)
{
   QEL3dDXStageDirty &d = c->dirty.stages[type - 1];
   if (binding) {
      d.constantBufferBindings |= uint16_t(1u << slot);
   } else {
      d.constantBufferOffsets |= uint16_t(1u << slot);
   }
   c->dirty.flags |= QEL3D_DXDIRTY_CONSTANTBUFFERS;
   c->dirty.constantBufferStages |= uint8_t(1u << (type - 1));
}

// The count is a high-water mark, one past the highest changed slot. A change in slot 3 raises it
// to 4 and a later one in slot 1 leaves it at 4, so slots 0 to 3 stay covered.
void RaiseCount(uint8_t *count, uint32_t to)
{
   if (*count < to) {
      *count = uint8_t(to);
   }
}

// The unnamed first parameter is never read. It only lets the templates below pick the right table
// through the view's type.
SVGADXDSView *LookupView(SVGADXDSView *, uint32_t key) { return SVGA_LookupDXDSView(key); }
SVGADXRTView *LookupView(SVGADXRTView *, uint32_t key) { return SVGA_LookupDXRTView(key); }
SVGADXSRView *LookupView(SVGADXSRView *, uint32_t key) { return SVGA_LookupDXSRView(key); }

// The view bound under `key`, when it exists and views the sid.
template <typename V> V *ViewOnSurface(uint32_t key, uint32_t sid)
{
   V *v = key == SVGADX_NO_ID ? nullptr : LookupView(static_cast<V *>(nullptr), key);
   return v != nullptr && v->sid == sid ? v : nullptr;
}

void DestroyView(SVGADXDSView *v) { SVGA_DestroyDXDSView(v); }
void DestroyView(SVGADXRTView *v) { SVGA_DestroyDXRTView(v); }
void DestroyView(SVGADXSRView *v) { SVGA_DestroyDXSRView(v); }

// Destroys the view bound under `key` when it views the sid. True when the
// binding must be reset: the view was destroyed here, or it is gone while
// the renderer binding `rendererId` still names something.
template <typename V> bool DestroyViewOnSurface(uint32_t key, uint32_t sid, int32_t rendererId)
{
   // The record is looked up before it is destroyed, and the key stays in the context. That
   // leftover key is what lets other contexts bound to the same view recognise later that it is
   // gone.
   if (V *v = ViewOnSurface<V>(key, sid)) {
      DestroyView(v);
      return true;
   }
   // Say view 7 is bound in two contexts. The first destroys it; the second finds no record, and
   // if its renderer binding is still 12 it must be reset. A binding already at -1 needs no
   // further marking, and a view that exists on another surface is left alone.
   return key != SVGADX_NO_ID && LookupView(static_cast<V *>(nullptr), key) == nullptr &&
          rendererId != -1;
}

// Does nothing when DX is off or the tables are not made, so the passes built on it need no test
// of their own.
template <typename F> void ForEachContextIfEnabled(F fn)
{
   if (SVGADX_Enabled() && ContextsExist()) {
      SVGADX_ForEachContext(fn);
   }
}

} // namespace

bool SVGADX_Enabled(void)
{
   return SVGA3dDevCaps_Get(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_DXCONTEXT) != 0;
}

SVGAObjectCache *SVGADX_Cache(SVGATableId id)
{
   VERIFY(id >= SVGA_FIRST_DX_TABLE && id < SVGA_TABLE_COUNT);
   return &gSVGADX.caches[id - SVGA_FIRST_DX_TABLE];
}

void SVGADX_InitTables(void)
{
   // Bit 15 of the option word asks for a capability this device model lacks.
   VERIFY((gReplayFifoCaps.useCaps.optionWord & 0x8000) == 0);
   // A second call without an exit in between would wipe live tables in the memset below. That
   // memset also sets the loaded count and each cache's initialised flag to 0.
   VERIFY(!gSVGADX.tablesMade);
   memset(static_cast<void *>(&gSVGADX), 0, sizeof gSVGADX);
   gSVGADX.tablesMade = 1;
   // The sizes of all caches are filled in before any table is set up, because the bucket helpers
   // read hashBuckets from here. The threshold is half the buckets: 1024 buckets would give 512.
   for (uint32_t id = SVGA_FIRST_DX_TABLE; id < SVGA_TABLE_COUNT; id++) {
      SVGAObjectCache *c = SVGADX_Cache(SVGATableId(id));
      c->hashBuckets = kSVGATables[id].buckets;
      c->rehashThreshold = kSVGATables[id].buckets / 2;
   }
   SVGAObjectCache *contexts = SVGADX_Cache(SVGA_TABLE_DX_CONTEXT);
   SVGATable_Init(&contexts->table, SVGA_TABLE_DX_CONTEXT, sizeof(SVGADXContext));
   contexts->initialised = 1;
   SVGADX_InitViewTables();
   SVGADX_InitObjectTables();
   SVGADX_InitQueryTable();
}

void SVGADX_ExitTables(void)
{
   VERIFY((gReplayFifoCaps.useCaps.optionWord & 0x8000) == 0);
   SVGADX_ReleaseObjectBlocks();
   gSVGADX.tablesMade = 0;
   for (SVGAObjectCache &c : gSVGADX.caches) {
      if (c.initialised) {
         c.initialised = 0;
         SVGACacheHT_Destroy(&c.table);
      }
   }
   // The current context was a record inside the table just destroyed, so the pointer would dangle
   // if it were kept.
   gReplayFifoCurDXContext = nullptr;
}

SVGADXContext *SVGA_LookupDXContext(uint32_t cid)
{
   if (!ContextsExist()) {
      return nullptr;
   }
   return static_cast<SVGADXContext *>(SVGACacheHT_Get(&Contexts(), cid, ContextBucket(cid)));
}

// Returns null when the tables are absent, the id is refused or the table is full. The new record
// exists only on this side; the renderer context is made later by SVGA_LoadDXContext.
SVGADXContext *SVGA_DefineDXContext(uint32_t cid)
{
   if (!ContextsExist()) {
      QSVGA_CountDriverError();
      return nullptr;
   }
   if (!QSVGA_DefineIdAllowed(cid)) {
      return nullptr;
   }
   SVGADXContext *old = SVGA_LookupDXContext(cid);
   // Defining an existing cid replaces it, and the old record is destroyed with its renderer
   // context. That frees an entry, so the full table matters only for a new cid.
   if (old != nullptr) {
      SVGA_DestroyDXContext(old);
   } else if (SVGACacheHT_IsFull(&Contexts())) {
      QSVGA_CountDriverError();
      return nullptr;
   }
   SVGADXContext *c = static_cast<SVGADXContext *>(SVGACacheHT_Alloc(&Contexts(), cid, ContextBucket(cid)));
   // The record starts as zero bytes, but 0 could be a real id. The id fields are therefore
   // overwritten below with the unbound value; filling an array with 0xFF bytes makes each 32-bit
   // id all ones.
   memset(static_cast<void *>(c), 0, sizeof *c);
   c->cid = cid;
   c->rendererId = -1;
   QEL3dDXContext_MarkAllDirty(&c->dirty);
   QEL3dDXContext_Init(&c->state);
   for (SVGADXStageBindings &st : c->stages) {
      memset(&st, 0xFF, sizeof st);
   }
   c->shaderIfaceMobId = SVGADX_NO_ID;
   c->elementLayoutId = SVGADX_NO_ID;
   memset(c->vertexBufferSids, 0xFF, sizeof c->vertexBufferSids);
   c->indexBufferSid = SVGADX_NO_ID;
   c->blendStateId = c->depthStencilStateId = c->rasterizerStateId = SVGADX_NO_ID;
   c->depthStencilViewId = SVGADX_NO_ID;
   memset(c->renderTargetViewIds, 0xFF, sizeof c->renderTargetViewIds);
   memset(c->uaViewIds, 0xFF, sizeof c->uaViewIds);
   memset(c->csUAViewIds, 0xFF, sizeof c->csUAViewIds);
   memset(c->streamOutTargetSids, 0xFF, sizeof c->streamOutTargetSids);
   c->streamOutId = SVGADX_NO_ID;
   memset(c->activeQueryIds, 0xFF, sizeof c->activeQueryIds);
   c->predicationQueryId = SVGADX_NO_ID;
   memset(c->cotableMobIds, 0xFF, sizeof c->cotableMobIds);
   const SVGAObjectCache *cache = SVGADX_Cache(SVGA_TABLE_DX_CONTEXT);
   // Tested after the insertion, so the context just added can be the one that reaches the
   // threshold.
   if (cache->table.usedBuckets >= cache->rehashThreshold) {
      QSVGA_RequestCacheCheck();
   }
   QELSTAT_ALWAYS_INC(SVGA_DXContextsDefined);
   return c;
}

// Can be called on a loaded context, where it only sets the context's valid bit again. Otherwise
// it makes the renderer context, and failing to get one is fatal rather than reported.
void SVGA_LoadDXContext(SVGADXContext *c)
{
   if (c->rendererId != -1) {
      c->validBits |= SVGADX_VALID_CONTEXT;
      return;
   }
   QELSTAT_INC(SVGA_LoadDXContext);
   const int32_t id = QELRenderOps_DefineContext(true);
   VERIFY(id != -1);
   c->rendererId = id;
   gSVGADX.loadedContexts++;
   QELSTAT_ALWAYS_SET(SVGA_DXContextsLoaded, gSVGADX.loadedContexts);
   // The new renderer context has received none of this state, so everything is dirty. The valid
   // bits are assigned and not merged: whatever was valid before no longer counts, and the stages
   // and slots are all due for checking.
   QEL3dDXContext_MarkAllDirty(&c->dirty);
   c->validBits = SVGADX_VALID_CONTEXT;
   MarkStages(c);
   MarkSlots(c);
}

// Gives up the renderer context but keeps the record and its guest ids, so a later load can build
// the bindings again. Calling it on an unloaded context does nothing, which keeps the loaded count
// balanced.
void SVGA_UnloadDXContext(SVGADXContext *c)
{
   if (c->rendererId == -1) {
      return;
   }
   QELSTAT_INC(SVGA_UnloadDXContext);
   // The context's queries are unloaded while its renderer context still exists, and they are
   // found by the guest cid rather than the renderer id.
   SVGADX_UnloadQueriesOfContext(c->cid);
   QELRenderOps_DestroyContext(c->rendererId);
   c->rendererId = -1;
   c->validBits = 0;
   MarkStages(c);
   MarkSlots(c);
   VERIFY(gSVGADX.loadedContexts != 0);
   gSVGADX.loadedContexts--;
   QELSTAT_ALWAYS_SET(SVGA_DXContextsLoaded, gSVGADX.loadedContexts);
}

// After this call the pointer is no longer usable. Contexts are unloaded before removal because
// the record holds the only copy of the renderer id seen here.
void SVGA_DestroyDXContext(SVGADXContext *c)
{
   if (gReplayFifoCurDXContext == c) {
      gQELRenderOpsSeams.postActions(1u << QELACTION_NOP);
      // Cleared before the record goes, so that SVGA_ClearCurDXContextValidBits cannot reach a
      // removed context.
      gReplayFifoCurDXContext = nullptr;
   }
   SVGA_UnloadDXContext(c);
   // The cid is copied out first because the removal needs it both as key and for the bucket while
   // the record is going away.
   const uint32_t cid = c->cid;
   SVGACacheHT_Remove(&Contexts(), cid, ContextBucket(cid));
}

void SVGA_UnloadAllDXContexts(void)
{
   ForEachContextIfEnabled(SVGA_UnloadDXContext);
}

void SVGA_EvictAllDXContext(void)
{
   if (!SVGADX_Enabled() || !ContextsExist()) {
      return;
   }
   QELSTAT_INC(SVGA_EvictAllDXContext);
   // Contexts have to be destroyed one by one beforehand, since clearing the table would lose the
   // renderer ids of any still in it.
   VERIFY(Contexts().count == 0);
   SVGACacheHT_Clear(&Contexts());
}

// Contexts are never brought in on demand, so arriving here at all is a fatal error.
void SVGA_FetchDXContext(uint32_t)
{
   QELSTAT_INC(SVGA_FetchDXContext);
   VERIFY(false);
}

void SVGA_ClearAllDXContextValidBits(uint32_t mask)
{
   QELSTAT_INC(SVGA_ClearAllDXContextValidBits);
   ForEachContextIfEnabled([mask](SVGADXContext *c) { ClearValidBits(c, mask); });
}

void SVGA_ClearCurDXContextValidBits(uint32_t mask)
{
   if (gReplayFifoCurDXContext != nullptr) {
      ClearValidBits(gReplayFifoCurDXContext, mask);
   }
}

void SVGADX_ClearContextValidBits(SVGADXContext *c, uint32_t mask)
{
   ClearValidBits(c, mask);
}

namespace {

void Raise(uint8_t *count, uint32_t to)
{
   if (*count < to) {
      *count = uint8_t(to);
   }
}

// Compares the guest key with each binding of the table's kind, marks the matches dirty and
// gathers the valid bits to drop in one step at the end. The ids themselves do not change; only
// what was derived from them counts as stale.
void MarkReboundOn(SVGADXContext *c, SVGATableId table, uint32_t key)
{
   QEL3dDXContextDirty &d = c->dirty;
   uint32_t invalid = 0;
   switch (table) {
   case SVGA_TABLE_DX_ELEMENTLAYOUT:
      if (c->elementLayoutId == key) {
         d.flags |= QEL3D_DXDIRTY_ELEMENTLAYOUT;
         invalid |= SVGADX_VALID_INPUT;
      }
      break;
   case SVGA_TABLE_DX_BLENDSTATE:
      if (c->blendStateId == key) {
         d.flags |= QEL3D_DXDIRTY_BLENDSTATE;
         invalid |= SVGADX_VALID_BLEND;
      }
      break;
   case SVGA_TABLE_DX_DEPTHSTENCIL:
      if (c->depthStencilStateId == key) {
         d.flags |= QEL3D_DXDIRTY_DEPTHSTENCILSTATE;
         invalid |= SVGADX_VALID_DEPTHSTENCIL;
      }
      break;
   case SVGA_TABLE_DX_RASTERIZER:
      if (c->rasterizerStateId == key) {
         d.flags |= QEL3D_DXDIRTY_RASTERIZERSTATE;
         invalid |= SVGADX_VALID_RASTERIZER;
      }
      break;
   case SVGA_TABLE_DX_STREAMOUT:
      if (c->streamOutId == key) {
         d.flags |= QEL3D_DXDIRTY_SOTARGETS;
         invalid |= SVGADX_VALID_STREAMOUT;
      }
      break;
   case SVGA_TABLE_DX_QUERY:
      if (c->predicationQueryId == key) {
         d.flags |= QEL3D_DXDIRTY_PREDICATION;
         invalid |= SVGADX_VALID_PREDICATE;
      }
      break;
   case SVGA_TABLE_DX_DSVIEW:
      if (c->depthStencilViewId == key) {
         d.flags |= QEL3D_DXDIRTY_RENDERTARGETS;
         invalid |= SVGADX_VALID_DSVIEW;
      }
      break;
   case SVGA_TABLE_DX_RTVIEW:
      // The search goes on after a match because one view can sit in several slots. With matches
      // in slots 1 and 4 the count ends at 5 or higher.
      for (uint32_t slot = 0; slot < SVGADX_RENDER_TARGETS; slot++) {
         if (c->renderTargetViewIds[slot] == key) {
            d.flags |= QEL3D_DXDIRTY_RENDERTARGETS;
            Raise(&d.renderTargetCount, slot + 1);
            invalid |= SVGADX_VALID_RTVIEWS;
         }
      }
      break;
   case SVGA_TABLE_DX_UAVIEW:
      // The graphics and compute lists are separate bindings with their own flags and counts, and
      // one key may be in both, so both are tested for each slot.
      for (uint32_t slot = 0; slot < SVGADX_UAVIEWS; slot++) {
         if (c->uaViewIds[slot] == key) {
            d.flags |= QEL3D_DXDIRTY_UAVIEWS;
            Raise(&d.uaViewCount, slot + 1);
            invalid |= SVGADX_VALID_UAVIEWS;
         }
         if (c->csUAViewIds[slot] == key) {
            d.flags |= QEL3D_DXDIRTY_CSUAVIEWS;
            Raise(&d.csUAViewCount, slot + 1);
            invalid |= SVGADX_VALID_CSUAVIEWS;
         }
      }
      break;
   case SVGA_TABLE_DX_SHADER:
   case SVGA_TABLE_DX_SAMPLER:
   case SVGA_TABLE_DX_SRVIEW:
      for (uint32_t s = 1; s < SVGADX_STAGE_SLOTS; s++) {
         const uint8_t stageBit = uint8_t(1u << (s - 1));
         if (table == SVGA_TABLE_DX_SHADER && c->stages[s].shaderId == key) {
            d.flags |= QEL3D_DXDIRTY_SHADERS;
            d.shaderStages |= stageBit;
            // The last stage is the compute stage and has a valid bit of its own; the other stages
            // share one. The check mask below uses bit s, while the dirty mask above uses bit s -
            // 1.
            invalid |= s == SVGADX_STAGE_SLOTS - 1 ? SVGADX_VALID_CSSHADER : SVGADX_VALID_SHADERS;
            c->shaderCheckStages |= 1u << s;
         }
         for (uint32_t slot = 0; table == SVGA_TABLE_DX_SAMPLER && slot < SVGADX_SAMPLERS; slot++) {
            if (c->stages[s].samplerIds[slot] == key) {
               d.stages[s - 1].samplers |= uint16_t(1u << slot);
               d.samplerStages |= stageBit;
               d.flags |= QEL3D_DXDIRTY_SAMPLERS;
               invalid |= SVGADX_VALID_SAMPLERS;
            }
         }
         for (uint32_t slot = 0; table == SVGA_TABLE_DX_SRVIEW && slot < SVGADX_SRVIEWS; slot++) {
            if (c->stages[s].shaderResourceViewIds[slot] == key) {
               // Writes back the handle already held. The call is made for its side effect, as it
               // marks the slot dirty even when the value is unchanged.
               SVGADX_SetShaderResourceHandle(c, s, slot, c->state.stages[s - 1].shaderResourceViews[slot]);
               invalid |= SVGADX_VALID_SRVIEWS;
            }
         }
      }
      break;
   default:
      break;
   }
   c->validBits &= ~invalid;
}

// The renderer object `rid` of the table's kind is gone: a renderer-side copy
// of a binding that still names it becomes -1 and is marked changed. The
// guest ids stay; the next preparation finds the record absent and unbinds.
void ForgetOn(SVGADXContext *c, SVGATableId table, int32_t rid)
{
   QEL3dDXContextDirty &d = c->dirty;
   QEL3dDXContext &st = c->state;
   // Tells the caller whether the binding matched, so that arrays can also mark the slot and
   // stage. This search goes by renderer id and not by guest key, unlike MarkReboundOn.
   auto forget = [&d, rid](int32_t *id, uint32_t flag) {
      if (*id == rid) {
         *id = -1;
         d.flags |= flag;
         return true;
      }
      return false;
   };
   switch (table) {
   case SVGA_TABLE_DX_ELEMENTLAYOUT:
      forget(&st.elementLayoutId, QEL3D_DXDIRTY_ELEMENTLAYOUT);
      break;
   case SVGA_TABLE_DX_BLENDSTATE:
      forget(&st.blendStateId, QEL3D_DXDIRTY_BLENDSTATE);
      break;
   case SVGA_TABLE_DX_DEPTHSTENCIL:
      forget(&st.depthStencilStateId, QEL3D_DXDIRTY_DEPTHSTENCILSTATE);
      break;
   case SVGA_TABLE_DX_RASTERIZER:
      forget(&st.rasterizerStateId, QEL3D_DXDIRTY_RASTERIZERSTATE);
      break;
   case SVGA_TABLE_DX_STREAMOUT:
      forget(&st.streamOutputId, QEL3D_DXDIRTY_SOTARGETS);
      break;
   case SVGA_TABLE_DX_SAMPLER:
      for (uint32_t s = 0; s < QEL3D_DX_NUM_STAGES; s++) {
         for (uint32_t slot = 0; slot < QEL3D_DX_MAX_SAMPLERS; slot++) {
            if (forget(&st.stages[s].samplers[slot], QEL3D_DXDIRTY_SAMPLERS)) {
               d.stages[s].samplers |= uint16_t(1u << slot);
               d.samplerStages |= uint8_t(1u << s);
            }
         }
      }
      break;
   case SVGA_TABLE_DX_RTVIEW:
      for (uint32_t slot = 0; slot < QEL3D_DX_MAX_RENDER_TARGETS; slot++) {
         if (forget(&st.renderTargetViewIds[slot], QEL3D_DXDIRTY_RENDERTARGETS)) {
            Raise(&d.renderTargetCount, slot + 1);
         }
      }
      break;
   case SVGA_TABLE_DX_DSVIEW:
      forget(&st.depthStencilViewId, QEL3D_DXDIRTY_RENDERTARGETS);
      break;
   case SVGA_TABLE_DX_SRVIEW:
      for (uint32_t s = 0; s < QEL3D_DX_NUM_STAGES; s++) {
         for (uint32_t slot = 0; slot < QEL3D_DX_MAX_SRVIEWS; slot++) {
            if (forget(&st.stages[s].shaderResourceViews[slot], QEL3D_DXDIRTY_SRVIEWS)) {
               d.stages[s].shaderResourceViews[slot / 64] |= uint64_t(1) << (slot % 64);
               d.shaderResourceStages |= uint8_t(1u << s);
            }
         }
      }
      break;
   case SVGA_TABLE_DX_UAVIEW:
      for (uint32_t slot = 0; slot < QEL3D_DX_MAX_UAVIEWS; slot++) {
         if (forget(&st.uaViewIds[slot], QEL3D_DXDIRTY_UAVIEWS)) {
            Raise(&d.uaViewCount, slot + 1);
         }
         if (forget(&st.csUAViewIds[slot], QEL3D_DXDIRTY_CSUAVIEWS)) {
            Raise(&d.csUAViewCount, slot + 1);
         }
      }
      break;
   case SVGA_TABLE_DX_SHADER:
      for (uint32_t s = 0; s < QEL3D_DX_NUM_STAGES; s++) {
         QEL3dDXStage &stage = st.stages[s];
         if (!forget(&stage.shaderId, QEL3D_DXDIRTY_SHADERS)) {
            continue;
         }
         // The byte code the stage points at goes with the record; its
         // interfaces go at the next preparation, which unbinds the shader.
         stage.shaderFlags = 0;
         // Dropped together with the shader id, so the stage does not keep a pointer into byte
         // code that is going away.
         stage.shaderData = nullptr;
         d.shaderStages |= uint8_t(1u << s);
      }
      break;
   default:
      break;
   }
}

} // namespace

void SVGADX_ForgetRendererObject(SVGATableId table, int32_t rendererId)
{
   // An unbound slot also holds -1, so this value would match every empty binding and mark it all
   // as changed.
   if (rendererId == -1) {
      return;
   }
   ForEachContextIfEnabled([table, rendererId](SVGADXContext *c) { ForgetOn(c, table, rendererId); });
}

void SVGADX_MarkRebound(SVGATableId table, uint32_t key)
{
   // The unbound id would match each empty slot in the same way and invalidate contexts that have
   // nothing to refresh.
   if (key == SVGADX_NO_ID) {
      return;
   }
   ForEachContextIfEnabled([table, key](SVGADXContext *c) { MarkReboundOn(c, table, key); });
}

void SVGADX_MarkAllForChecking(SVGADXContext *c)
{
   MarkStages(c);
   MarkSlots(c);
}

// Starts from true, so the answer is also true when there are no contexts or DX is off.
bool SVGADX_NoContextHasValidBits(uint32_t mask)
{
   bool none = true;
   ForEachContextIfEnabled([&](SVGADXContext *c) { none &= (c->validBits & mask) == 0; });
   return none;
}

// Marks only what differs. Moving a 256-byte window from offset 0 to 256 in the same buffer marks
// the offset alone, a new handle or size marks the binding, and equal values mark nothing.
void SVGADX_SetConstantBuffer(SVGADXContext *c, uint32_t type, uint32_t slot, int32_t handle,
                              uint32_t offset, uint32_t size)
{
   QEL3dDXConstantBuffer &cb = ConstantBuffer(c, type, slot);
   if (cb.sid != handle || cb.sizeInBytes != size) {
      cb.sid = handle;
      cb.sizeInBytes = size;
      MarkConstantBuffer(c, type, slot, true);
   }
   if (cb.offsetInBytes != offset) {
      cb.offsetInBytes = offset;
      MarkConstantBuffer(c, type, slot, false);
   }
}

// For a buffer whose renderer handle changed while the guest's binding did not: size and offset
// are kept.
void SVGADX_SetConstantBufferHandle(SVGADXContext *c, uint32_t type, uint32_t slot, int32_t handle)
{
   QEL3dDXConstantBuffer &cb = ConstantBuffer(c, type, slot);
   if (cb.sid != handle) {
      cb.sid = handle;
      MarkConstantBuffer(c, type, slot, true);
   }
}

void SVGADX_SetConstantBufferOffset(SVGADXContext *c, uint32_t type, uint32_t slot, uint32_t offset)
{
   QEL3dDXConstantBuffer &cb = ConstantBuffer(c, type, slot);
   if (cb.offsetInBytes != offset) {
      cb.offsetInBytes = offset;
      MarkConstantBuffer(c, type, slot, false);
   }
}

// Marks the slot even when the handle is the same, which MarkReboundOn relies on. The dirty bits
// are held in 64-bit words: slot 70 is bit 6 of word 1.
void SVGADX_SetShaderResourceHandle(SVGADXContext *c, uint32_t type, uint32_t slot, int32_t handle)
{
   VERIFY(type >= 1 && type < SVGADX_STAGE_SLOTS);
   VERIFY(slot < SVGADX_SRVIEWS);
   c->state.stages[type - 1].shaderResourceViews[slot] = handle;
   c->dirty.stages[type - 1].shaderResourceViews[slot / 64] |= uint64_t(1) << (slot % 64);
   c->dirty.flags |= QEL3D_DXDIRTY_SRVIEWS;
   c->dirty.shaderResourceStages |= uint8_t(1u << (type - 1));
}

// Takes the first free slot, so gaps left by removals are filled again. Existing entries are not
// compared: a key added twice takes two slots and needs two removals. With no slot free it counts
// a driver error and returns false, and the queries' valid bit is cleared even then.
bool SVGADX_AddActiveQuery(SVGADXContext *c, uint32_t key)
{
   c->validBits &= ~SVGADX_VALID_QUERIES;
   for (uint32_t &slot : c->activeQueryIds) {
      if (slot == SVGADX_NO_ID) {
         slot = key;
         c->activeQueryCount++;
         return true;
      }
   }
   QSVGA_CountDriverError();
   return false;
}

void SVGADX_RemoveActiveQuery(SVGADXContext *c, uint32_t key)
{
   for (uint32_t &slot : c->activeQueryIds) {
      // Free slots hold SVGADX_NO_ID, so without the second test removing that id would match one
      // and lower the count wrongly. A key that is not active is ignored.
      if (slot == key && key != SVGADX_NO_ID) {
         slot = SVGADX_NO_ID;
         VERIFY(c->activeQueryCount != 0);
         c->activeQueryCount--;
         return;
      }
   }
}

bool SVGADX_IsActiveQuery(uint32_t key, const SVGADXContext *c)
{
   if (key == SVGADX_NO_ID) {
      return false;
   }
   for (uint32_t slot : c->activeQueryIds) {
      if (slot == key) {
         return true;
      }
   }
   return false;
}

// Bytes per index, with 0 for a format that cannot be used for indices.
uint32_t SVGADX_IndexSize(uint32_t format)
{
   switch (format) {
   case SVGA3D_R32_UINT: return 4;
   case SVGA3D_R16_UINT: return 2;
   case SVGA3D_R8_UINT: return 1;
   default: return 0;
   }
}

// ---- the DX side of the surface passes ----

void QSVGASurface_PropagateDXHandle(uint32_t sid, int32_t handle)
{
   // The guest bindings stay as they are, since the surface still exists and only its renderer
   // handle changed. Buffers take the new handle in place. Views were made on the old one, so they
   // are unloaded and their renderer bindings become -1.
   ForEachContextIfEnabled([&](SVGADXContext *c) {
      if (c->indexBufferSid == sid) {
         c->state.indexBuffer.sid = handle;
         c->dirty.flags |= QEL3D_DXDIRTY_VERTEXINDEX;
      }
      for (uint32_t i = 0; i < SVGADX_VERTEX_BUFFERS; i++) {
         if (c->vertexBufferSids[i] == sid) {
            c->state.vertexBuffers[i].sid = handle;
            c->dirty.flags |= QEL3D_DXDIRTY_VERTEXINDEX;
            // The count is one past the slot: a match in slot 5 makes it at least 6.
            RaiseCount(&c->dirty.vertexBufferCount, i + 1);
         }
      }
      // Views are looked up by key at each use: an unload may clear another
      // context's bits, never its records.
      if (SVGADXDSView *v = ViewOnSurface<SVGADXDSView>(c->depthStencilViewId, sid)) {
         SVGA_UnloadDXDSView(v);
         c->state.depthStencilViewId = -1;
         c->dirty.flags |= QEL3D_DXDIRTY_RENDERTARGETS;
      }
      for (uint32_t i = 0; i < SVGADX_RENDER_TARGETS; i++) {
         if (SVGADXRTView *v = ViewOnSurface<SVGADXRTView>(c->renderTargetViewIds[i], sid)) {
            SVGA_UnloadDXRTView(v);
            c->state.renderTargetViewIds[i] = -1;
            c->dirty.flags |= QEL3D_DXDIRTY_RENDERTARGETS;
            RaiseCount(&c->dirty.renderTargetCount, i + 1);
         }
      }
      for (uint32_t type = 1; type < SVGADX_STAGE_SLOTS; type++) {
         for (uint32_t slot = 0; slot < SVGADX_CONSTANT_BUFFERS; slot++) {
            if (c->stages[type].constantBufferSids[slot] == sid) {
               SVGADX_SetConstantBufferHandle(c, type, slot, handle);
            }
         }
         for (uint32_t slot = 0; slot < SVGADX_SRVIEWS; slot++) {
            const uint32_t key = c->stages[type].shaderResourceViewIds[slot];
            if (SVGADXSRView *v = ViewOnSurface<SVGADXSRView>(key, sid)) {
               SVGA_UnloadDXSRView(v);
               SVGADX_SetShaderResourceHandle(c, type, slot, -1);
            }
         }
      }
      for (uint32_t i = 0; i < SVGADX_SOTARGETS; i++) {
         if (c->streamOutTargetSids[i] == sid) {
            c->state.soTargets[i] = handle;
            c->dirty.flags |= QEL3D_DXDIRTY_SOTARGETS;
         }
      }
   });
   // The walk above reaches only views bound in some context; this covers views on the surface
   // that are bound nowhere.
   if (SVGADX_Enabled()) {
      SVGADX_UnloadViewsOnSurface(sid);
   }
}

void QSVGASurface_RemoveDXBindings(uint32_t sid)
{
   // Here the surface is going away, so the guest's buffer ids are reset along with the renderer
   // ids; otherwise a later surface with the same sid would appear bound. View ids stay in the
   // context, but their records are destroyed.
   ForEachContextIfEnabled([&](SVGADXContext *c) {
      if (c->indexBufferSid == sid) {
         c->indexBufferSid = SVGADX_NO_ID;
         c->state.indexBuffer.sid = -1;
         c->state.indexBuffer.offset = 0;
         c->state.indexBuffer.format = 0;
         c->dirty.flags |= QEL3D_DXDIRTY_VERTEXINDEX;
      }
      for (uint32_t i = 0; i < SVGADX_VERTEX_BUFFERS; i++) {
         if (c->vertexBufferSids[i] == sid) {
            c->vertexBufferSids[i] = SVGADX_NO_ID;
            c->state.vertexBuffers[i].sid = -1;
            c->dirty.flags |= QEL3D_DXDIRTY_VERTEXINDEX;
            // Set to the full number of slots rather than raised to the one changed, so all slots
            // count as changed.
            c->dirty.vertexBufferCount = SVGADX_VERTEX_BUFFERS;
         }
      }
      // A view bound in several contexts is destroyed at its first meeting;
      // the later ones find no record and reset their renderer binding.
      if (DestroyViewOnSurface<SVGADXDSView>(c->depthStencilViewId, sid,
                                             c->state.depthStencilViewId)) {
         c->state.depthStencilViewId = -1;
         c->dirty.flags |= QEL3D_DXDIRTY_RENDERTARGETS;
      }
      for (uint32_t i = 0; i < SVGADX_RENDER_TARGETS; i++) {
         if (DestroyViewOnSurface<SVGADXRTView>(c->renderTargetViewIds[i], sid,
                                                c->state.renderTargetViewIds[i])) {
            c->state.renderTargetViewIds[i] = -1;
            c->dirty.flags |= QEL3D_DXDIRTY_RENDERTARGETS;
            c->dirty.renderTargetCount = SVGADX_RENDER_TARGETS;
         }
      }
      for (uint32_t type = 1; type < SVGADX_STAGE_SLOTS; type++) {
         for (uint32_t slot = 0; slot < SVGADX_CONSTANT_BUFFERS; slot++) {
            if (c->stages[type].constantBufferSids[slot] == sid) {
               c->stages[type].constantBufferSids[slot] = SVGADX_NO_ID;
               // Goes through the setter so that the slot is marked as well; handle, offset and
               // size are all reset, and a slot already in that state is not marked again.
               SVGADX_SetConstantBuffer(c, type, slot, -1, 0, 0);
            }
         }
         for (uint32_t slot = 0; slot < SVGADX_SRVIEWS; slot++) {
            if (DestroyViewOnSurface<SVGADXSRView>(c->stages[type].shaderResourceViewIds[slot], sid,
                                                   c->state.stages[type - 1].shaderResourceViews[slot])) {
               SVGADX_SetShaderResourceHandle(c, type, slot, -1);
            }
         }
      }
      for (uint32_t i = 0; i < SVGADX_SOTARGETS; i++) {
         if (c->streamOutTargetSids[i] == sid) {
            c->streamOutTargetSids[i] = SVGADX_NO_ID;
            c->state.soTargets[i] = -1;
            c->dirty.flags |= QEL3D_DXDIRTY_SOTARGETS;
         }
      }
   });
}

// Contexts go last, so the views, state objects, shaders and queries are released while the
// renderer contexts still exist. The context records remain and can be loaded again.
void SVGADX_UnloadAll(void)
{
   SVGA_UnloadAllDXRTView();
   SVGA_UnloadAllDXDSView();
   SVGA_UnloadAllDXSRView();
   SVGA_UnloadAllDXUAView();
   SVGA_UnloadAllDXElementLayout();
   SVGA_UnloadAllDXBlendState();
   SVGA_UnloadAllDXDepthStencil();
   SVGA_UnloadAllDXRasterizerState();
   SVGA_UnloadAllDXSampler();
   SVGA_UnloadAllDXShader();
   SVGA_UnloadAllDXStreamOut();
   SVGA_UnloadAllDXQuery();
   SVGA_UnloadAllDXContexts();
}
