// Queries: driving the renderer query to the guest's status, reading and
// finishing it once, predication unbinding and queries without an owner.
#include "role/svga/tests/qsvgaDXFixture.h"

#include <string>

namespace {

using QueryTest = DXTest;
using QueryNo3DTest = DXNo3DTest;

constexpr uint32_t kOcclusion = 0;
constexpr uint32_t kPredicate = 4;

// The flags value is arbitrary but not zero, so the table test can recognise it among the
// arguments of DefineQuery.
SVGADXQueryDef Def(uint8_t status, uint8_t type = kOcclusion)
{
   SVGADXQueryDef d{};
   d.type = type;
   d.status = status;
   d.flags = 0x11;
   return d;
}

// Keeps the query calls in the order they were made and drops the rest, such as DefineContext, so
// a test can compare the whole sequence with a literal list.
std::vector<uint32_t> QuerySlots(const SpyRenderOps &spy)
{
   std::vector<uint32_t> out;
   for (const SpyCall &c : spy.calls) {
      switch (c.slot) {
      case QELRO_SLOT_DefineQuery:
      case QELRO_SLOT_BeginQuery:
      case QELRO_SLOT_EndQuery:
      case QELRO_SLOT_GetQueryResult:
      case QELRO_SLOT_DestroyQuery: out.push_back(c.slot); break;
      default: break;
      }
   }
   return out;
}

constexpr uint32_t D = QELRO_SLOT_DefineQuery, B = QELRO_SLOT_BeginQuery, E = QELRO_SLOT_EndQuery,
                   G = QELRO_SLOT_GetQueryResult, X = QELRO_SLOT_DestroyQuery;

// Counts the log lines for this key, with the key written in decimal. The count runs from the last
// QELStubLog_Clear, so tests clear the log first.
uint64_t Readbacks(uint32_t key)
{
   return QELStubLog_Count(("QELRole_QueryReadback " + std::to_string(key)).c_str());
}

TEST_F(QueryTest, StatusAndStateDriveTheRendererQuery)
{
   // Each row loads a fresh record with the given guest status, may read it, and then unloads it.
   // The renderer query has to pass through Begin and End to reach a later status, so a query
   // first seen as pending or available still gives D, B, E. An unknown status gets no further
   // than created.
   struct Row {
      const char *name;
      uint8_t status;
      // A second load with the same status must add no renderer call.
      int loads;   // loads before the unload
      bool read;   // a read between loads and unload
      // Includes the calls of the unload: a begun query is ended and read before it is destroyed,
      // an ended one is read, and one already read is just destroyed.
      std::vector<uint32_t> ops;
      uint8_t stateBeforeUnload;
      // Counted after the unload. A pending query is reported once and an explicit read adds one
      // more, while a begun or available query is not reported at all.
      uint64_t readbacks;
   } rows[] = {
      {"created, unloaded", 0, 1, false, {D, X}, SVGADX_QSTATE_CREATED, 0},
      {"begun, loaded twice", 1, 2, false, {D, B, E, G, X}, SVGADX_QSTATE_BEGUN, 0},
      {"pending on first load", 2, 1, false, {D, B, E, G, X}, SVGADX_QSTATE_ENDED, 1},
      {"pending, read", 2, 1, true, {D, B, E, G, X}, SVGADX_QSTATE_READ, 2},
      {"available on first load", 3, 1, false, {D, B, E, G, X}, SVGADX_QSTATE_ENDED, 0},
      {"unknown status", 9, 1, false, {D, X}, SVGADX_QSTATE_CREATED, 0},
   };
   SVGADXContext *c = LoadedDX(1);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      SVGADXQueryDef def = Def(r.status);
      SVGADXQuery *q = SVGA_DefineDXQuery(1, SVGADX_NO_ID, Key(1, 3), &def);
      ASSERT_NE(q, nullptr);
      // Defining makes the record alone; the renderer query comes with the load.
      EXPECT_EQ(q->state, SVGADX_QSTATE_NONE);
      spy.calls.clear();
      QELStubLog_Clear();
      for (int i = 0; i < r.loads; i++) {
         SVGA_LoadDXQuery(q);
      }
      if (r.read) {
         SVGA_FinishDXQuery(q, false);
      }
      EXPECT_EQ(q->state, r.stateBeforeUnload);
      const auto defines = spy.CallsOf(QELRO_SLOT_DefineQuery);
      // Holds for the row with two loads as well.
      ASSERT_EQ(defines.size(), 1u);
      EXPECT_EQ(int32_t(defines[0].args[0]), c->rendererId);
      EXPECT_EQ(defines[0].args[1], kOcclusion);
      EXPECT_EQ(defines[0].args[2], 0x11u);
      // The renderer is given the address of the record's own result area, so that memory has to
      // stay in place while the renderer query exists.
      EXPECT_EQ(defines[0].args[3], uint64_t(uintptr_t(q->result)));
      // All bits are set so that the unload can be seen to clear 0x2000 and 0x4000, the
      // active-query and predicate steps, and to leave 0x79FFF.
      c->validBits = 0x7FFFF;
      SVGA_UnloadDXQuery(q);
      EXPECT_EQ(QuerySlots(spy), r.ops);
      EXPECT_EQ(Readbacks(Key(1, 3)), r.readbacks);
      EXPECT_EQ(q->state, SVGADX_QSTATE_NONE);
      EXPECT_EQ(q->rendererId, -1);
      EXPECT_EQ(c->validBits, 0x7FFFFu & ~0x6000u);
      // Each row uses the same key, so the record is removed before the next round.
      SVGA_DestroyDXQuery(q, false);
   }
}

TEST_F(QueryTest, AReadGetsTheResultOnceAndTellsTheRole)
{
   LoadedDX(1);
   SVGADXQueryDef def = Def(SVGADX_QUERY_PENDING);
   SVGADXQuery *q = SVGA_DefineDXQuery(1, SVGADX_NO_ID, Key(1, 3), &def);
   SVGA_LoadDXQuery(q);
   // A mark in the result area that the read has to wipe.
   q->result[5] = 0x77;
   spy.calls.clear();
   QELStubLog_Clear();
   SVGA_FinishDXQuery(q, false);
   // The query is already in the read state, so this second read makes no renderer call and no
   // report.
   SVGA_ReadDXQueryResult(q, false);
   ASSERT_EQ(QuerySlots(spy), std::vector<uint32_t>{G});
   EXPECT_EQ(spy.calls[0].args[1], uint64_t(uintptr_t(q->result)));
   EXPECT_EQ(q->result[5], 0) << "the area is zeroed before the renderer writes it";
   EXPECT_EQ(Readbacks(Key(1, 3)), 1u);
   EXPECT_EQ(q->state, SVGADX_QSTATE_READ);
}

TEST_F(QueryTest, RestartBeginsARunningQueryAgain)
{
   LoadedDX(1);
   SVGADXQueryDef def = Def(SVGADX_QUERY_BEGUN);
   SVGADXQuery *q = SVGA_DefineDXQuery(1, SVGADX_NO_ID, Key(1, 3), &def);
   SVGA_LoadDXQuery(q);
   spy.calls.clear();
   SVGA_ReadDXQueryResult(q, true);
   // The result can be read only after an End, so a restart is End, read and a new Begin, which
   // leaves the query running as the guest's status says.
   EXPECT_EQ(QuerySlots(spy), (std::vector<uint32_t>{E, G, B}));
   EXPECT_EQ(q->state, SVGADX_QSTATE_BEGUN);
   // The guest has finished the query while the renderer's is still running: it is ended and read,
   // but not begun again in spite of the restart argument.
   q->status = SVGADX_QUERY_AVAILABLE;
   spy.calls.clear();
   SVGA_ReadDXQueryResult(q, true);
   EXPECT_EQ(QuerySlots(spy), (std::vector<uint32_t>{E, G})) << "only a running query restarts";
}

TEST_F(QueryTest, LoadingAgainAfterAnUnloadDrivesTheNewQueryToTheStatus)
{
   LoadedDX(1);
   SVGADXQueryDef def = Def(SVGADX_QUERY_BEGUN);
   SVGADXQuery *q = SVGA_DefineDXQuery(1, SVGADX_NO_ID, Key(1, 3), &def);
   SVGA_LoadDXQuery(q);
   // The unload puts the state back to none but keeps the guest's status, which the next load uses
   // as its goal.
   SVGA_UnloadDXQuery(q);
   spy.calls.clear();
   SVGA_LoadDXQuery(q);
   EXPECT_EQ(QuerySlots(spy), (std::vector<uint32_t>{D, B}));
   // Ended by the guest while loaded: one End, no second Begin.
   q->status = SVGADX_QUERY_PENDING;
   spy.calls.clear();
   SVGA_LoadDXQuery(q);
   EXPECT_EQ(QuerySlots(spy), std::vector<uint32_t>{E});
}

TEST_F(QueryTest, PredicationFollowsTheQuery)
{
   SVGADXContext *c = LoadedDX(1);
   SVGADXQueryDef def = Def(SVGADX_QUERY_CREATED, kPredicate);
   SVGADXQuery *q = SVGA_DefineDXQuery(1, SVGADX_NO_ID, Key(1, 3), &def);
   c->predicationQueryId = Key(1, 3);
   QEL3dDXContext_ClearDirty(&c->dirty);
   SVGA_LoadDXQuery(q);
   // Loading gives the query a new renderer id, so the load itself passes it on to the context
   // that uses the query as predicate.
   EXPECT_EQ(c->state.predicate.queryId, q->rendererId);
   EXPECT_EQ(c->dirty.flags, QEL3D_DXDIRTY_PREDICATION);
   // Destroyed without unbinding: the binding stays.
   SVGADXQuery *other = SVGA_DefineDXQuery(1, SVGADX_NO_ID, Key(1, 4), &def);
   c->predicationQueryId = Key(1, 4);
   // With false the record goes and the context keeps an id that no longer resolves, the state in
   // which the predicate step fails.
   SVGA_DestroyDXQuery(other, false);
   EXPECT_EQ(c->predicationQueryId, Key(1, 4));
   c->predicationQueryId = Key(1, 3);
   c->validBits = 0x7FFFF;
   QEL3dDXContext_ClearDirty(&c->dirty);
   SVGA_DestroyDXQuery(q, true);
   EXPECT_EQ(SVGA_LookupDXQuery(Key(1, 3)), nullptr);
   EXPECT_EQ(c->predicationQueryId, SVGADX_NO_ID);
   EXPECT_EQ(c->state.predicate.queryId, -1);
   // Masked, because the test does not rule out other dirty flags here, unlike the equality check
   // after the load.
   EXPECT_EQ(c->dirty.flags & QEL3D_DXDIRTY_PREDICATION, QEL3D_DXDIRTY_PREDICATION);
   EXPECT_EQ(c->validBits & SVGADX_VALID_PREDICATE, 0u);
}

TEST_F(QueryTest, UnloadingAContextUnloadsExactlyItsQueries)
{
   SVGADXContext *a = LoadedDX(1);
   LoadedDX(2);
   SVGADXQueryDef def = Def(SVGADX_QUERY_BEGUN);
   SVGADXQuery *mine = SVGA_DefineDXQuery(1, SVGADX_NO_ID, Key(1, 3), &def);
   // The owner is the first argument, not the context id inside the key. This query therefore
   // stays loaded when context 1 is unloaded.
   SVGADXQuery *theirs = SVGA_DefineDXQuery(2, SVGADX_NO_ID, Key(1, 4), &def); // key of 1, owner 2
   SVGA_LoadDXQuery(mine);
   SVGA_LoadDXQuery(theirs);
   a->blendStateId = 77;
   spy.calls.clear();
   SVGA_UnloadDXContext(a);
   EXPECT_EQ(mine->rendererId, -1);
   EXPECT_NE(theirs->rendererId, -1);
   EXPECT_EQ(a->blendStateId, 77u) << "bindings are kept";
   // At least the query's destruction and the context's own; it also guards the back() below.
   ASSERT_GE(spy.calls.size(), 2u);
   EXPECT_EQ(spy.calls.back().slot, QELRO_SLOT_DestroyContext) << "queries go before their context";
   // Destroying the context keeps the records; a later load finds no owner.
   SVGA_DestroyDXContext(a);
   // The record outlives its context, so code that later loads it must cope with an owner that is
   // gone.
   EXPECT_EQ(SVGA_LookupDXQuery(Key(1, 3)), mine);
}

// Rows of queries whose owner has no renderer context: no renderer query,
// a counted error, and a retry once the owner is there.
TEST_F(QueryTest, QueriesWithoutAnOwnerGetNoRendererQuery)
{
   struct Row {
      const char *name;
      uint32_t dxCid, legacyCid;
      // Brings the missing owner into being, so that the retry can succeed.
      std::function<void()> makeOwner;
   } rows[] = {
      {"DX context gone", 4, SVGADX_NO_ID, [] { SVGA_LoadDXContext(SVGA_DefineDXContext(4)); }},
      {"legacy context absent", SVGADX_NO_ID, 5, [] { SVGA_LoadContext(SVGA_DefineContext(5)); }},
      {"legacy context unloaded", SVGADX_NO_ID, 6, [] { SVGA_LoadContext(SVGA_LookupContext(6)); }},
   };
   // Context 6 is defined but not loaded, while 5 must stay undefined until its row creates it.
   SVGA_DefineContext(6);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      SVGADXQueryDef def = Def(SVGADX_QUERY_BEGUN);
      SVGADXQuery *q = SVGA_DefineDXQuery(r.dxCid, r.legacyCid, Key(7, 1), &def);
      ASSERT_NE(q, nullptr);
      spy.calls.clear();
      const uint64_t errors = QSVGATest_Counter("SVGA_ErrorDriver");
      SVGA_LoadDXQuery(q);
      EXPECT_EQ(q->state, SVGADX_QSTATE_NONE);
      EXPECT_EQ(q->rendererId, -1);
      EXPECT_TRUE(QuerySlots(spy).empty());
      if (QSVGATest_HaveStats()) {
         EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver"), errors + 1);
      }
      r.makeOwner();
      spy.calls.clear();
      SVGA_LoadDXQuery(q);
      // The failed load left the status alone, so the retry takes the query all the way to begun.
      EXPECT_EQ(QuerySlots(spy), (std::vector<uint32_t>{D, B}));
      SVGA_DestroyDXQuery(q, true);
   }
}

TEST_F(QueryNo3DTest, ALegacyQueryWithoutLegacyTablesGetsNoRendererQuery)
{
   SVGADXQueryDef def = Def(SVGADX_QUERY_BEGUN);
   // The owner is a legacy context id, and this fixture has no legacy tables to look it up in. The
   // record is still created, and the load must give up without a renderer call.
   SVGADXQuery *q = SVGA_DefineDXQuery(SVGADX_NO_ID, 3, Key(0, 1), &def);
   ASSERT_NE(q, nullptr);
   SVGA_LoadDXQuery(q);
   EXPECT_EQ(q->state, SVGADX_QSTATE_NONE);
   EXPECT_TRUE(spy.calls.empty());
}

TEST_F(QueryTest, ADXQueryLoadsItsContextFirst)
{
   SVGADXContext *c = SVGA_DefineDXContext(1);
   SVGADXQueryDef def = Def(SVGADX_QUERY_CREATED);
   SVGA_LoadDXQuery(SVGA_DefineDXQuery(1, SVGADX_NO_ID, Key(1, 1), &def));
   // The context is defined but not loaded, so loading the query first makes the renderer context
   // and then passes its new id to DefineQuery.
   ASSERT_EQ(spy.calls.size(), 2u);
   EXPECT_EQ(spy.calls[0].slot, QELRO_SLOT_DefineContext);
   EXPECT_EQ(int32_t(spy.calls[1].args[0]), c->rendererId);
}

TEST_F(QueryTest, RedefinitionAndRefusal)
{
   LoadedDX(1);
   SVGADXQueryDef def = Def(SVGADX_QUERY_BEGUN);
   spy.calls.clear();
   // The two highest key values are refused with a null result and without a renderer call.
   EXPECT_EQ(SVGA_DefineDXQuery(1, SVGADX_NO_ID, 0xFFFFFFFF, &def), nullptr);
   EXPECT_EQ(SVGA_DefineDXQuery(1, SVGADX_NO_ID, 0xFFFFFFFE, &def), nullptr);
   EXPECT_TRUE(spy.calls.empty());
   SVGADXQuery *q = nullptr;
   uint64_t bytes = 0;
   for (int i = 0; i < 1000; i++) {
      // Defining under a key in use replaces the old record and destroys its renderer query. After
      // 1000 rounds there are 1000 defines and 999 destroys, since the last query is still alive.
      q = SVGA_DefineDXQuery(1, SVGADX_NO_ID, Key(1, 3), &def);
      ASSERT_NE(q, nullptr);
      SVGA_LoadDXQuery(q);
      if (i == 0) {
         // The pool size with one record, taken as the baseline; a replaced record that was not
         // freed would push the final size above it.
         bytes = QELMM_GetPoolActiveSize(QELMM_POOL_SVGADXQUERYTABLE);
      }
   }
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_SVGADXQUERYTABLE), bytes);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DefineQuery), 1000u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DestroyQuery), 999u);
   EXPECT_EQ(SVGADX_Cache(SVGA_TABLE_DX_QUERY)->table.count, 1u);
}

TEST_F(QueryTest, ResultSizeByType)
{
   // Indexed by query type, 0 to 15; the occlusion type gives 4 bytes and so does the predicate
   // type.
   const uint32_t sizes[] = {4, 8, 12, 88, 4, 16, 4, 8, 16, 16, 16, 16, 4, 4, 4, 4};
   for (uint32_t t = 0; t < 16; t++) {
      SVGADXQuery q{};
      q.type = t;
      EXPECT_EQ(SVGA_DXQueryResultSize(&q), sizes[t]) << t;
   }
}

TEST_F(QueryTest, EvictAllEvictsEveryQuery)
{
   SVGADXContext *c = LoadedDX(1);
   SVGADXQueryDef def = Def(SVGADX_QUERY_BEGUN);
   SVGA_LoadDXQuery(SVGA_DefineDXQuery(1, SVGADX_NO_ID, Key(1, 3), &def));
   // Left unloaded, so it is evicted without a renderer call, and the single DestroyQuery below
   // belongs to the other query.
   SVGA_DefineDXQuery(1, SVGADX_NO_ID, Key(1, 4), &def);
   SVGA_EvictAllCOTablesOnContext(c);
   EXPECT_EQ(SVGA_LookupDXQuery(Key(1, 3)), nullptr);
   EXPECT_EQ(SVGA_LookupDXQuery(Key(1, 4)), nullptr);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DestroyQuery), 1u);
   // A record under context 2, which is never defined here: the global eviction goes through the
   // table and needs no context.
   SVGA_DefineDXQuery(2, SVGADX_NO_ID, Key(2, 4), &def);
   SVGA_EvictAllDXQuery();
   EXPECT_EQ(SVGA_LookupDXQuery(Key(2, 4)), nullptr);
}

using QueryDeathTest = QueryTest;

TEST_F(QueryDeathTest, FetchStopsAndCOTableEvictionStopsOnOtherObjects)
{
   // Fetch demands that the key exists, whereas Lookup returns null for a missing one. The death
   // check runs in a child process, so the test carries on afterwards.
   EXPECT_DEATH(SVGA_FetchDXQuery(Key(1, 3)), "VERIFY");
   SVGADXContext *c = LoadedDX(1);
   // A blend state under a key of context 2, not of the context being evicted, is enough to stop
   // the eviction.
   SVGA_DefineDXBlendState(Key(2, 1), ptr(QELDXBlendStateDesc{}));
   EXPECT_DEATH(SVGA_EvictAllCOTablesOnContext(c), "VERIFY");
}

} // namespace
