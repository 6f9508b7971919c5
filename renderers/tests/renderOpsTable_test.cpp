// The active table: install, record mode, cap mask, power-on, protection and
// the calling protocol of the call functions.
#include <cstring>
#include <thread>

#include "main/qelLocks.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/tests/roFixture.h"

namespace {

// Lives at namespace scope because the recordTable seam is a plain function pointer with no
// argument, so ROTest_RecordTable has to find the table by itself.
QELRenderOps gRecordTable;
const QELRenderOps *ROTest_RecordTable(void)
{
   return &gRecordTable;
}

TEST_F(RenderOpsTest, NullInstallLeavesBothTablesZeroAndNoPointer)
{
   // SetUp has already installed a table, so this clears a real install and does not merely see
   // the zeros left by power-on.
   QELRenderOps_ClearOps();
   EXPECT_TRUE(ROTest_IsZero(&gQELRenderOpsState.active, sizeof(QELRenderOps)));
   EXPECT_TRUE(ROTest_IsZero(&gQELRenderOpsState.renderer, sizeof(QELRenderOps)));
   EXPECT_EQ(gQELRenderOpsState.installed, nullptr);
   EXPECT_EQ(gQELRenderOpsState.opsSet, 0);
}

TEST_F(RenderOpsTest, InstallCopiesTheTableIntoBothCopies)
{
   // The layer keeps two copies of the contents plus the caller's own pointer. memcmp over the
   // whole struct also catches a slot that was skipped in the copy.
   EXPECT_EQ(memcmp(&gQELRenderOpsState.active, &table, sizeof(table)), 0);
   EXPECT_EQ(memcmp(&gQELRenderOpsState.renderer, &table, sizeof(table)), 0);
   EXPECT_EQ(gQELRenderOpsState.installed, &table);
}

TEST_F(RenderOpsTest, RecordModeActivatesTheRecordTableAndKeepsTheRenderer)
{
   // The two tables are built from different slot lists, so each memcmp below can tell which of
   // them was copied.
   gRecordTable = SpyRenderOps::Table({QELRO_SLOT_DebugMarker, QELRO_SLOT_Reserved7});
   table = SpyRenderOps::Table({QELRO_SLOT_Reserved7});
   gQELRenderOpsSeams.recordTable = ROTest_RecordTable;
   QELRenderOps_SetRecordMode(2);
   // Record mode replaces only the active copy. The renderer copy and the installed pointer still
   // belong to the real table.
   EXPECT_EQ(memcmp(&gQELRenderOpsState.active, &gRecordTable, sizeof(QELRenderOps)), 0);
   EXPECT_EQ(memcmp(&gQELRenderOpsState.renderer, &table, sizeof(QELRenderOps)), 0);
   EXPECT_EQ(gQELRenderOpsState.installed, &table);

   // Clearing while in record mode empties the renderer copy but must leave the record table
   // active.
   QELRenderOps_ClearOps();
   EXPECT_EQ(memcmp(&gQELRenderOpsState.active, &gRecordTable, sizeof(QELRenderOps)), 0);
   EXPECT_TRUE(ROTest_IsZero(&gQELRenderOpsState.renderer, sizeof(QELRenderOps)));
}

TEST_F(RenderOpsTest, CapMaskFollowsTheRenderer)
{
   spy.qelCapMask = 0x5; // QueryQELCap answers TRUE for 0 and 2
   // SetUp has already cached the caps once. Without this clear its queries would be counted
   // together with those of the next call.
   spy.calls.clear();
   QELRenderOps_CacheQELCaps();
   // 0x2005 is the spy's 0x5 plus bit 13 (0x2000). The layer adds that bit itself, because only
   // caps 0 to 11 are asked for below.
   EXPECT_EQ(gQELRenderOpsState.qelCapMask, 0x2005u);
   std::vector<SpyCall> queries = spy.CallsOf(QELRO_SLOT_QueryQELCap);
   ASSERT_EQ(queries.size(), 12u);
   for (uint32_t n = 0; n < 12; n++) {
      EXPECT_EQ(queries[n].args[0], n);
   }
   EXPECT_TRUE(QELRenderOps_GetQELCap(2));
   EXPECT_FALSE(QELRenderOps_GetQELCap(1));
   EXPECT_TRUE(QELRenderOps_GetQELCap(13));

   // The spy still holds 0x5, yet with this table none of it reaches the mask. Only the layer's
   // own bit 13 is left.
   table = SpyRenderOps::Table({QELRO_SLOT_QueryQELCap});
   QELRenderOps_SetOps(&table);
   QELRenderOps_CacheQELCaps();
   EXPECT_EQ(gQELRenderOpsState.qelCapMask, 0x2000u);

   // With no renderer at all, bit 13 goes as well.
   QELRenderOps_ClearOps();
   QELRenderOps_CacheQELCaps();
   EXPECT_EQ(gQELRenderOpsState.qelCapMask, 0u);
}

TEST_F(RenderOpsTest, TheWholeCapMaskIsTheCachedOne)
{
   // The svga thread's sleep reads bit 7 of the whole mask.
   spy.qelCapMask = 0x81;
   // 0x81 is bits 0 and 7, and with the layer's bit 13 the cached mask becomes 0x2081.
   QELRenderOps_CacheQELCaps();
   EXPECT_EQ(QELRenderOps_GetCapMask(), 0x2081u);
   spy.qelCapMask = 0x1;
   // Changing the spy's mask has no effect on the layer until the caps are cached again.
   QELRenderOps_CacheQELCaps();
   EXPECT_EQ(QELRenderOps_GetCapMask() & 0x80, 0u);
   QELRenderOps_ClearOps();
   QELRenderOps_CacheQELCaps();
   EXPECT_EQ(QELRenderOps_GetCapMask(), 0u) << "no renderer installed";
}

TEST_F(RenderOpsTest, SecondPowerOnStartsFromAZeroArea)
{
   // A surface, a fence and a context put something other than the starting value into the state,
   // so that the checks below can fail.
   DefineSurface(kFmtA8R8G8B8, 4, 4);
   QELRenderOps_InsertFence();
   QELRenderOps_DefineContext(true);
   QELRenderOps_PowerOff();
   QELRenderOps_PowerOn();
   const QELRenderOpsState &s = gQELRenderOpsState;
   // Power-off alone keeps this pointer, as a later test shows. It is the power-on that resets it.
   EXPECT_EQ(s.installed, nullptr);
   EXPECT_EQ(s.opsSet, 0);
   EXPECT_EQ(s.qelCapMask, 0u);
   EXPECT_EQ(s.fences.lastIssued, 0u);
   EXPECT_EQ(s.fences.outstanding, 0u);
   EXPECT_EQ(s.surfaceRowsInUse, 0u);
   EXPECT_EQ(s.surfaceTypeCounts[QEL3D_SURFACE_TYPE_REPLAY], 0u);
   // The context id and the surface capacity are the two checked fields whose starting value is
   // not zero, so clearing the area is not enough for them.
   EXPECT_EQ(s.internalDXContextId, -1);
   EXPECT_EQ(s.surfaceCapacity, QELRO_MAX_SURFACES);
   EXPECT_TRUE(ROTest_IsZero(s.contextKinds, 1024 / 8));
   EXPECT_TRUE(ROTest_IsZero(&s.active, sizeof(QELRenderOps)));
}

TEST_F(RenderOpsTest, PowerOnLogsItsLineInTheRenderOpsGroup)
{
   // The capture starts after SetUp, so the fixture's own power-on line is not counted.
   LogCapture capture;
   QELRenderOps_PowerOff();
   QELRenderOps_PowerOn();
   ASSERT_EQ(capture.Count("QELRenderOps: Powering on QELRenderOps"), 1u);
   // Index 0 is the first line captured, so a line logged by the power-off would be the one
   // checked here.
   EXPECT_EQ(capture.Lines()[0].group, uint32_t(LOG_GROUP_QEL_RENDER_OPS));
}

TEST_F(RenderOpsTest, PowerOffReleasesTablesButKeepsTheInstalledPointer)
{
   QELRenderOps_PowerOff();
   EXPECT_EQ(gQELRenderOpsState.surfaces, nullptr);
   EXPECT_EQ(gQELRenderOpsState.surfaceCapacity, 0u);
   EXPECT_EQ(gQELRenderOpsState.contextKinds, nullptr);
   EXPECT_EQ(gQELRenderOpsState.installed, &table);
   QELRenderOps_PowerOn(); // for TearDown
}

using RenderOpsDeathTest = RenderOpsTest;

// GoogleTest runs suites whose name ends in DeathTest before the others, so these tests fork
// before the lock test further down starts a thread.
TEST_F(RenderOpsDeathTest, WriteIntoTheActivePageFaults)
{
   // The statement runs in a child process, so the fault ends the child and this process goes on.
   // The volatile pointer keeps the compiler from dropping a store whose result is never read.
   EXPECT_DEATH(
      {
         volatile uintptr_t *slot = reinterpret_cast<volatile uintptr_t *>(&gQELRenderOpsState.active);
         *slot = 1;
      },
      "");
   // The page after it stays writable.
   gQELRenderOpsState.drawSinceUpload = 1;
   EXPECT_EQ(gQELRenderOpsState.drawSinceUpload, 1);
}

#if QEL_BUILD_TYPE == 5
TEST_F(RenderOpsDeathTest, CallWithoutGLLockAsserts)
{
   QEL3dDXContext ctx;
   QEL3dDXContextDirty dirty{};
   QEL3dDXContext_Init(&ctx);
   // The flag is cleared inside the child only. In the parent the lock still counts as held when
   // TearDown runs.
   EXPECT_DEATH(
      {
         tROTestGLHeld = false;
         QELRenderOpsCall_DXDraw(0, &ctx, &dirty, 3, 0);
      },
      "ASSERT public/qelRenderOpsCall.h");
}
#endif

TEST_F(RenderOpsTest, SlotNamesAndKinds)
{
   EXPECT_STREQ(QELRenderOps_SlotName(0), "Start");
   EXPECT_STREQ(QELRenderOps_SlotName(57), "DXDraw");
   EXPECT_STREQ(QELRenderOps_SlotName(123), "MLRunGraph");
   // Slots run from 0 to 123, so 124 is the first index past the end and must give a name instead
   // of reading beyond the list.
   EXPECT_STREQ(QELRenderOps_SlotName(124), "UNKNOWN");
   // Draws: DrawPrimitives and the seven DX draws, not the dispatches.
   uint32_t draws = 0;
   for (uint32_t k : QELRenderOpsSlotKind) {
      draws += (k & QELRO_KIND_DRAW) != 0;
   }
   EXPECT_EQ(draws, 8u);
   // Compares the whole value and not one bit, so a dispatch that gained the draw bit would fail
   // here too.
   EXPECT_EQ(QELRenderOpsSlotKind[QELRO_SLOT_DXDispatch], uint32_t(QELRO_KIND_DX));
}

TEST_F(RenderOpsTest, DXDrawPassesRecordsInOrderAndClearsDirtyAfter)
{
   QEL3dDXContext ctx;
   QEL3dDXContextDirty dirty{};
   QEL3dDXContext_Init(&ctx);
   QEL3dDXContext_MarkAllDirty(&dirty);
   // 7, 36, 6 and -2 all differ, so two swapped arguments would show up in the checks below.
   QELRenderOpsCall_DXDrawIndexed(7, &ctx, &dirty, 36, 6, -2);
   ASSERT_EQ(spy.Count(QELRO_SLOT_DXDrawIndexed), 1u);
   // A reference into the spy's list of calls. Another call through the table could move the
   // list's storage, so none may come before the last use of c.
   const SpyCall &c = spy.calls.back();
   ASSERT_EQ(c.args.size(), 6u);
   EXPECT_EQ(c.args[0], 7u);
   EXPECT_EQ(c.args[1], reinterpret_cast<uintptr_t>(&ctx));
   EXPECT_EQ(c.args[2], reinterpret_cast<uintptr_t>(&dirty));
   EXPECT_EQ(c.args[3], 36u);
   EXPECT_EQ(c.args[4], 6u);
   // The spy keeps arguments as unsigned words. The cast back to signed shows that the negative
   // value was sign-extended on its way in.
   EXPECT_EQ(int64_t(c.args[5]), -2);
   // The renderer saw the dirty record as marked; the caller's copy is clear now.
   EXPECT_EQ(c.Pointee<QEL3dDXContextDirty>(2).flags, uint32_t(QEL3D_DXDIRTY_ALL));
   EXPECT_EQ(dirty.flags, 0u);
   EXPECT_EQ(dirty.vertexBufferCount, 0);
}

TEST_F(RenderOpsTest, PreDXClearCountsThenClearsTheDirtyRecord)
{
   QEL3dContext ctx;
   QEL3dContextDirty dirty{};
   QEL3dContext_Init(&ctx);
   dirty.flags = QEL3D_DIRTY_VIEWPORT | QEL3D_DIRTY_RENDERSTATES;
   // 0x6 sets two render state bits. The counters below still expect 1, because they count calls
   // with dirty render states and not single states.
   dirty.renderStates[0] = 0x6;
   QELRenderOpsRect rect{0, 0, 4, 4};
   QELRenderOpsCall_Clear(3, &ctx, &dirty, 1, 0xFF00FF00, 1.0f, 0, 1, &rect);
   const SpyCall &c = spy.calls.back();
   EXPECT_EQ(c.slot, uint32_t(QELRO_SLOT_Clear));
   // The spy copied the record during the call, so it still shows 0x6 although the caller's record
   // is zero by now.
   EXPECT_EQ(c.Pointee<QEL3dContextDirty>(2).renderStates[0], 0x6u);
   // 0x3F800000 is the IEEE 754 pattern of 1.0f: exponent 127 shifted left by 23, with sign and
   // mantissa zero.
   EXPECT_EQ(c.args[5], 0x3F800000u); // depth 1.0 by value
   EXPECT_EQ(dirty.flags, 0);
   EXPECT_EQ(dirty.renderStates[0], 0u);
#if QEL_BUILD_STATS
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::DirtyViewport), 1u);
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::DirtyRenderStates), 1u);
   // One call with two dirty flags adds 1 here, not 2.
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::DirtyAny), 1u);
   EXPECT_EQ(QELRenderOpsStats_SlotTimerCount(QELRO_SLOT_Clear), 1u);
#endif
   // A Clear is not a draw.
   EXPECT_EQ(gQELRenderOpsState.drawSinceUpload, 0);
}

TEST_F(RenderOpsTest, DrawWithoutUploadCountsOnlyDrawsWithNoWriteMapBetween)
{
   uint32_t sid = DefineSurface(kFmtA8R8G8B8, 4, 4);
   QEL3dDXContext ctx;
   QEL3dDXContextDirty dirty{};
   QEL3dDXContext_Init(&ctx);
   QELRenderOpsImage image{sid, 0, 0};
   QELRenderOpsMapping m;

   // The first draw finds drawSinceUpload at 0, so it is not counted, and then sets it to 1. The
   // second finds 1 and is the single counted draw.
   QELRenderOpsCall_DXDraw(0, &ctx, &dirty, 3, 0);
   EXPECT_EQ(gQELRenderOpsState.drawSinceUpload, 1);
   QELRenderOpsCall_DXDraw(0, &ctx, &dirty, 3, 0); // counted
   QELRenderOps_MapSurfaceBasic(&image, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
   QELRenderOps_UnmapSurfaceBasic(&m);
   EXPECT_EQ(gQELRenderOpsState.drawSinceUpload, 0);
   // The write map put the flag back to 0, so this draw is like the first one: it goes uncounted
   // and sets the flag again.
   QELRenderOpsCall_DXDraw(0, &ctx, &dirty, 3, 0); // not counted
   QELRenderOps_MapSurfaceBasic(&image, QELRO_MAP_READ, &m);
   QELRenderOps_UnmapSurfaceBasic(&m);
   EXPECT_EQ(gQELRenderOpsState.drawSinceUpload, 1); // a read map does not reset
   // The flag is 1 at this point, so a dispatch treated as a draw would raise DrawWithoutUpload to
   // 2.
   QELRenderOpsCall_DXDispatch(0, &ctx, &dirty, 1, 1, 1);
#if QEL_BUILD_STATS
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::DrawWithoutUpload), 1u);
   // All three draws are timed, whether or not they were counted as lacking an upload. The
   // dispatch is not timed under this slot.
   EXPECT_EQ(QELRenderOpsStats_SlotTimerCount(QELRO_SLOT_DXDraw), 3u);
#endif
}

} // namespace

namespace {

TEST_F(RenderOpsTest, DefaultGLLockQueryFollowsTheProcessLock)
{
   QELRenderOpsSeams_Reset();
   EXPECT_FALSE(gQELRenderOpsSeams.glLockHeld()); // no locks yet
   QELLocks_Init();
   EXPECT_FALSE(gQELRenderOpsSeams.glLockHeld());
   QELGL_Lock();
   EXPECT_TRUE(gQELRenderOpsSeams.glLockHeld());
   QEL3dDXContext ctx;
   QEL3dDXContextDirty dirty{};
   QEL3dDXContext_Init(&ctx);
   // The call function accepts the real lock as well as the fixture's flag.
   QELRenderOpsCall_DXDraw(0, &ctx, &dirty, 3, 0);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DXDraw), 1u);
   // Starts as true so that the check fails if the thread never stores its answer.
   bool heldElsewhere = true;
   std::thread other([&] { heldElsewhere = gQELRenderOpsSeams.glLockHeld(); });
   other.join();
   // The query is about the calling thread. The lock is held at this moment, but not by the thread
   // that asks.
   EXPECT_FALSE(heldElsewhere);
   QELGL_Unlock();
   EXPECT_FALSE(gQELRenderOpsSeams.glLockHeld());
   // Puts the process back to having no locks, which the first check of this test needs when the
   // tests are repeated.
   QELLocks_Exit();
}

} // namespace
