// Queries (see qsvgaDXQuery.h).
#include "role/svga/qsvgaDXQuery.h"

#include <cstring>

#include "lib/svga/svga3dUtil.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCall.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXTable.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaRoleHooks.h"

// Keeps DX queries as records in a table and drives a renderer query for each one that is loaded.
// `status` holds what the guest asked for and `state` how far the renderer query has got;
// SVGA_TryLoadDXQuery moves the second towards the first. Unloading finishes the query first, so
// its result is saved in the record before the renderer query goes, and a later load can start
// again from `status`. Destroying also removes the record and can unbind it as its context's
// predicate.
QELSTAT_DEFINE_COUNTER(SVGA_LoadDXQuery);
QELSTAT_DEFINE_COUNTER(SVGA_UnloadDXQuery);
QELSTAT_DEFINE_COUNTER(SVGA_UnloadAllDXQuery);
QELSTAT_DEFINE_COUNTER(SVGA_EvictDXQuery);
QELSTAT_DEFINE_COUNTER(SVGA_EvictAllDXQuery);
QELSTAT_DEFINE_COUNTER(SVGA_EvictAllCOTablesOnContext);
QELSTAT_DEFINE_COUNTER(SVGA_FetchDXQuery);

namespace {

constexpr SVGATableId kTable = SVGA_TABLE_DX_QUERY;

// The renderer context the query's renderer query lives in, -1 when its owner
// has none. A DX owner is loaded first.
int32_t OwnerRendererContext(const SVGADXQuery *q)
{
   if (q->dxContextId != SVGADX_NO_ID) {
      SVGADXContext *c = SVGA_LookupDXContext(q->dxContextId);
      if (c == nullptr) {
         return -1;
      }
      SVGA_LoadDXContext(c);
      return c->rendererId;
   }
   // A legacy owner is only looked up, not loaded, so its renderer id is passed on as it stands.
   const SVGA3dContext *legacy = SVGA_LookupContext(q->legacyContextId);
   return legacy == nullptr ? -1 : legacy->rendererId;
}

// Begin and End keep `state` in step with the renderer call. Neither tests the state, so callers
// must make sure the renderer query exists and the move is allowed.
void Begin(SVGADXQuery *q)
{
   QELRenderOpsCall_BeginQuery(q->rendererId);
   q->state = SVGADX_QSTATE_BEGUN;
}

void End(SVGADXQuery *q)
{
   QELRenderOpsCall_EndQuery(q->rendererId);
   q->state = SVGADX_QSTATE_ENDED;
}

} // namespace

void SVGADX_InitQueryTable(void)
{
   SVGAObjectCache *c = SVGADX_Cache(kTable);
   SVGATable_Init(&c->table, kTable, sizeof(SVGADXQuery));
   c->initialised = 1;
}

SVGADXQuery *SVGA_LookupDXQuery(uint32_t key)
{
   return static_cast<SVGADXQuery *>(SVGADX_TableGet(kTable, key));
}

SVGADXQuery *SVGA_DefineDXQuery(uint32_t dxContextId, uint32_t legacyContextId, uint32_t key,
                                const SVGADXQueryDef *def)
{
   // The gate comes before the old record is touched, so a refused define leaves the table as it
   // was.
   if (!SVGADX_TableAdmits(kTable, key)) {
      return nullptr;
   }
   if (SVGADXQuery *old = SVGA_LookupDXQuery(key)) {
      // FALSE keeps the key bound as predicate in its context: the binding is by key and will
      // resolve to the new record.
      SVGA_DestroyDXQuery(old, false);
   }
   SVGADXQuery *q = static_cast<SVGADXQuery *>(SVGADX_TableStore(kTable, key, sizeof(SVGADXQuery)));
   q->key = key;
   // A define makes no renderer call; the renderer query appears at the first load.
   q->rendererId = -1;
   q->dxContextId = dxContextId;
   q->legacyContextId = legacyContextId;
   q->status = def->status;
   q->state = SVGADX_QSTATE_NONE;
   q->type = def->type;
   q->flags = def->flags;
   q->words[0] = def->words[0];
   q->words[1] = def->words[1];
   SVGADX_MarkRebound(kTable, key);
   return q;
}

void SVGA_LoadDXQuery(SVGADXQuery *q)
{
   // Stops the process when the renderer refuses the query. An owner without a renderer context
   // does not count as a refusal, so the query may still be unloaded on return.
   VERIFY(SVGA_TryLoadDXQuery(q));
}

bool SVGA_TryLoadDXQuery(SVGADXQuery *q)
{
   // Asked for even when the query is already loaded, because the call also loads a DX owner.
   const int32_t cid = OwnerRendererContext(q);
   QELSTAT_INC(SVGA_LoadDXQuery);
   if (q->rendererId == -1) {
      if (cid == -1) {
         // No renderer context to hold it; a later load tries again.
         QSVGA_CountDriverError();
         // TRUE does not promise a loaded query: here `rendererId` is still -1.
         return true;
      }
      const int32_t id = QELRenderOpsCall_DefineQuery(cid, q->type, q->flags, q->result);
      if (id == -1) {
         return false;
      }
      q->rendererId = id;
      q->state = SVGADX_QSTATE_CREATED;
      if (q->status == SVGADX_QUERY_BEGUN) {
         Begin(q);
      } else if (q->status == SVGADX_QUERY_PENDING || q->status == SVGADX_QUERY_AVAILABLE) {
         // The guest has already ended this query, so the new renderer query is begun and ended at
         // once to reach a state from which a result can be read.
         Begin(q);
         End(q);
      }
   } else if (q->status == SVGADX_QUERY_BEGUN) {
      if (q->state != SVGADX_QSTATE_BEGUN) {
         Begin(q);
      }
   } else if (q->status == SVGADX_QUERY_PENDING || q->status == SVGADX_QUERY_AVAILABLE) {
      // Only the moves still needed are made: a begun query is ended, a created one is begun and
      // ended, and one that is already ended or read is left alone.
      if (q->state == SVGADX_QSTATE_BEGUN) {
         End(q);
      } else if (q->state == SVGADX_QSTATE_CREATED) {
         Begin(q);
         End(q);
      }
   }
   if (q->dxContextId != SVGADX_NO_ID) {
      SVGADXContext *c = SVGA_LookupDXContext(q->dxContextId);
      // The load may have given the query a new renderer id, so a context that predicates on it
      // gets the handle again.
      if (c != nullptr && c->predicationQueryId == q->key) {
         c->dirty.flags |= QEL3D_DXDIRTY_PREDICATION;
         c->state.predicate.queryId = q->rendererId;
      }
   }
   return true;
}

void SVGA_ReadDXQueryResult(SVGADXQuery *q, bool restart)
{
   if (q->rendererId == -1) {
      return;
   }
   // The tests run in sequence on purpose: a begun query is ended here and then read by the next
   // test in the same call. One that is already read is not fetched again.
   if (q->state == SVGADX_QSTATE_BEGUN) {
      End(q);
   }
   if (q->state == SVGADX_QSTATE_ENDED) {
      memset(q->result, 0, sizeof q->result);
      QELRenderOpsCall_GetQueryResult(q->rendererId, q->result);
      q->state = SVGADX_QSTATE_READ;
   } else if (q->state == SVGADX_QSTATE_CREATED) {
      // Never begun, so there is no result to fetch and `result` keeps its contents.
      q->state = SVGADX_QSTATE_READ;
   }
   // Reading had to end the query; when the guest still has it running, the caller can ask for it
   // to begin again.
   if (restart && q->status == SVGADX_QUERY_BEGUN) {
      Begin(q);
   }
}

void SVGA_FinishDXQuery(SVGADXQuery *q, bool restart)
{
   SVGA_ReadDXQueryResult(q, restart);
   // Runs for an unloaded query too, since the read above simply returns for one: a pending guest
   // query is still reported.
   if (q->status == SVGADX_QUERY_PENDING) {
      QELRole_QueryReadback(q->key);
   }
}

void SVGA_UnloadDXQuery(SVGADXQuery *q)
{
   if (q->rendererId == -1) {
      return;
   }
   QELSTAT_INC(SVGA_UnloadDXQuery);
   // Must come before the renderer query is destroyed, because the result is fetched through its
   // id. No restart, as the query is about to go.
   SVGA_FinishDXQuery(q, false);
   QELRenderOpsCall_DestroyQuery(q->rendererId);
   q->state = SVGADX_QSTATE_NONE;
   q->rendererId = -1;
   // Contexts may hold the old handle, so all of them must run their query and predicate steps
   // again.
   SVGA_ClearAllDXContextValidBits(SVGADX_VALID_QUERIES | SVGADX_VALID_PREDICATE);
}

void SVGA_DestroyDXQuery(SVGADXQuery *q, bool unbindPredication)
{
   // The unload below returns early for a query that is not loaded, so a pending one is finished
   // here first. For a loaded query the second finish finds it already read and fetches nothing.
   SVGA_FinishDXQuery(q, false);
   SVGA_UnloadDXQuery(q);
   const uint32_t key = q->key;
   // Only the owning DX context is searched for the binding. Redefinition and eviction pass FALSE
   // and leave the key bound.
   if (unbindPredication && q->dxContextId != SVGADX_NO_ID) {
      SVGADXContext *c = SVGA_LookupDXContext(q->dxContextId);
      if (c != nullptr && c->predicationQueryId == key) {
         c->dirty.flags |= QEL3D_DXDIRTY_PREDICATION;
         c->predicationQueryId = SVGADX_NO_ID;
         c->state.predicate.queryId = -1;
         c->validBits &= ~SVGADX_VALID_PREDICATE;
      }
   }
   // Last, since `q` must not be used once its record is removed.
   SVGADX_TableRemove(kTable, key);
}

void SVGA_UnloadAllDXQuery(void)
{
   QELSTAT_INC(SVGA_UnloadAllDXQuery);
   // The records stay in the table with their results and status, so the queries can be loaded
   // again.
   SVGADX_TableForEach<SVGADXQuery>(kTable, SVGA_UnloadDXQuery);
}

void SVGADX_UnloadQueriesOfContext(uint32_t cid)
{
   SVGADX_TableForEach<SVGADXQuery>(kTable, [cid](SVGADXQuery *q) {
      // Queries owned by a legacy context carry SVGADX_NO_ID in this field and so do not match a
      // real context id.
      if (q->dxContextId == cid) {
         SVGA_UnloadDXQuery(q);
      }
   });
}

void SVGA_EvictDXQuery(SVGADXQuery *q)
{
   QELSTAT_INC(SVGA_EvictDXQuery);
   SVGA_UnloadDXQuery(q);
   // Removes the record during the table walks below, so those walks rely on the callback being
   // allowed to remove its own entry.
   SVGA_DestroyDXQuery(q, false);
}

void SVGA_EvictAllDXQuery(void)
{
   // Makes the call harmless before the tables exist or when DX is off.
   if (!SVGADX_Enabled() || !SVGADX_TableExists(kTable)) {
      return;
   }
   QELSTAT_INC(SVGA_EvictAllDXQuery);
   SVGADX_TableForEach<SVGADXQuery>(kTable, SVGA_EvictDXQuery);
   SVGACacheHT_Clear(&SVGADX_Cache(kTable)->table);
}

void SVGA_EvictAllCOTablesOnContext(SVGADXContext *context)
{
   QELSTAT_INC(SVGA_EvictAllCOTablesOnContext);
   const uint32_t cid = context->cid;
   // Queries are filtered by owner, so those of other contexts survive.
   SVGADX_TableForEach<SVGADXQuery>(kTable, [cid](SVGADXQuery *q) {
      if (q->dxContextId == cid) {
         SVGA_EvictDXQuery(q);
      }
   });
   // These calls take no context id, so they are not limited to this context; the shader call at
   // the end is.
   SVGA_EvictAllDXRTView();
   SVGA_EvictAllDXDSView();
   SVGA_EvictAllDXSRView();
   SVGA_EvictAllDXUAView();
   SVGA_EvictAllDXElementLayout();
   SVGA_EvictAllDXBlendState();
   SVGA_EvictAllDXDepthStencil();
   SVGA_EvictAllDXRasterizerState();
   SVGA_EvictAllDXSampler();
   SVGA_EvictAllDXStreamOut();
   SVGA_EvictAllDXShadersOnContext(cid);
}

void SVGA_FetchDXQuery(uint32_t)
{
   QELSTAT_INC(SVGA_FetchDXQuery);
   // Queries cannot be fetched this way: a call stops the process, after it has been counted.
   VERIFY(false);
}

uint32_t SVGA_DXQueryResultSize(const SVGADXQuery *q)
{
   // Depends on the type alone, so it also holds for a query that is not loaded.
   return SVGA3dUtil_QueryResultSize(q->type);
}

