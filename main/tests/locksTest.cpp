/*
 * Checks the lock table's order, kinds and ranks, the wrappers built on those locks, and the page
 * protection call. Tests in the fixture run between QELLocks_Init and QELLocks_Exit, and reach
 * table locks by name through helpers that pick the library call from the lock's kind. The glLock
 * handover is driven by a simulated svga thread, which meets the code under test through two
 * installed hooks and shares its state through gSim. Hooks and settings are process-wide, so tests
 * put them back before they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>

#include "main/qelHost.h"
#include "main/qelLocks.h"
#include "main/settings-seam.h"
#include "platform/qelbase/logCapture.h"

namespace {

class LocksTest : public ::testing::Test {
protected:
   void SetUp() override { QELLocks_Init(); }
   // Hooks go first: SimPostDrop dereferences gSim, which the tests using it have reset to null by
   // this point.
   void TearDown() override
   {
      QELGL_SetHooks(nullptr);
      QELLocks_Exit();
   }
};

using LocksDeathTest = LocksTest;

// The table stores an untyped pointer to each lock variable, so the kind alone decides the cast.
// It must agree with how the lock was created, and ReleaseAny has to mirror this switch.
void AcquireAny(const QELLockInfo &l)
{
   switch (l.kind) {
   case QEL_LOCK_EXCLUSIVE:
      MXUser_AcquireExclLock(static_cast<MXUserExclLock *>(*l.handle));
      break;
   case QEL_LOCK_RECURSIVE:
      MXUser_AcquireRecLock(static_cast<MXUserRecLock *>(*l.handle));
      break;
   case QEL_LOCK_RANK:
      MXUser_AcquireRankLock(static_cast<MXUserRankLock *>(*l.handle));
      break;
   }
}

void ReleaseAny(const QELLockInfo &l)
{
   switch (l.kind) {
   case QEL_LOCK_EXCLUSIVE:
      MXUser_ReleaseExclLock(static_cast<MXUserExclLock *>(*l.handle));
      break;
   case QEL_LOCK_RECURSIVE:
      MXUser_ReleaseRecLock(static_cast<MXUserRecLock *>(*l.handle));
      break;
   case QEL_LOCK_RANK:
      MXUser_ReleaseRankLock(static_cast<MXUserRankLock *>(*l.handle));
      break;
   }
}

const QELLockInfo &Find(const char *name)
{
   for (const QELLockInfo &l : QELLocks_Table()) {
      if (strcmp(l.name, name) == 0) {
         return l;
      }
   }
   // An unknown name marks the test as failed but still returns the first row, because the
   // function has to yield a valid reference.
   ADD_FAILURE() << "no lock " << name;
   return QELLocks_Table()[0];
}

TEST_F(LocksTest, AllTwentyOneLocksExistWithTheirKindAndRank)
{
   struct Row {
      const char *name;
      QELLockKind kind;
      MX_Rank rank;
   };
   // Rows are compared by index, so this list must follow the table's order as well as its
   // contents. Inserting a lock in the middle shifts the later rows.
   const Row expected[] = {
      {"qelLock", QEL_LOCK_RECURSIVE, 1310},
      {"qelShadowLock", QEL_LOCK_EXCLUSIVE, 1309},
      {"qelShadowRankLock", QEL_LOCK_RANK, 1309},
      {"glLock", QEL_LOCK_EXCLUSIVE, 1260},
      {"glShadowLock", QEL_LOCK_EXCLUSIVE, 1259},
      {"qelSocketLock", QEL_LOCK_RECURSIVE, 2000},
      {"qelInputLock", QEL_LOCK_EXCLUSIVE, 1400},
      {"qelScreenBufferLock", QEL_LOCK_EXCLUSIVE, 1330},
      {"qelHostEventsLock", QEL_LOCK_EXCLUSIVE, 1270},
      {"qelXlibLock", QEL_LOCK_RECURSIVE, 1999},
      {"KeyboardLock", QEL_LOCK_EXCLUSIVE, 1995},
      {"QVNCClientLock", QEL_LOCK_EXCLUSIVE, 1340},
      {"QVNCServerLock", QEL_LOCK_RECURSIVE, 1350},
      {"QVNCServerShadowLock", QEL_LOCK_EXCLUSIVE, 1349},
      {"QVNCServerShadowRankLock", QEL_LOCK_RANK, 1349},
      {"qelBackdoorPtrLock", QEL_LOCK_EXCLUSIVE, 1993},
      {"qelCursorPosLock", QEL_LOCK_EXCLUSIVE, 1994},
      {"qelRemoteMgrConsoleLock", QEL_LOCK_EXCLUSIVE, 2000},
      {"qelGuestStatsLock", QEL_LOCK_EXCLUSIVE, 1998},
      {"qelStatsTelemetryLock", QEL_LOCK_EXCLUSIVE, 2000},
      {"bigUserLevelLock", QEL_LOCK_RECURSIVE, 1000},
   };
   auto table = QELLocks_Table();
   ASSERT_EQ(table.size(), 21u);
   for (size_t i = 0; i < table.size(); i++) {
      const QELLockInfo &l = table[i];
      SCOPED_TRACE(l.name);
      EXPECT_STREQ(l.name, expected[i].name) << "creation order";
      EXPECT_EQ(l.kind, expected[i].kind);
      EXPECT_EQ(l.rank, expected[i].rank);
      ASSERT_NE(*l.handle, nullptr);
      // The base library sees the rank: holding the lock puts the thread there.
      AcquireAny(l);
      // With nothing else held, the thread's rank is exactly this lock's. The release below must
      // bring it back to 0, or the next row could break the ordering rule: qelShadowLock (1309)
      // cannot follow a qelLock (1310) that is still held.
      EXPECT_EQ(MXUser_CurThreadRank(), l.rank);
      if (l.kind == QEL_LOCK_RECURSIVE) {
         auto *rec = static_cast<MXUserRecLock *>(*l.handle);
         // Re-entering at an equal rank is legal for a recursive lock. This inner pair goes from
         // depth 1 to 2 and back, leaving one level for ReleaseAny.
         MXUser_AcquireRecLock(rec);
         EXPECT_EQ(MXUser_GetRecLockDepth(rec), 2u);
         MXUser_ReleaseRecLock(rec);
      }
      if (l.kind == QEL_LOCK_EXCLUSIVE) {
         EXPECT_TRUE(MXUser_IsCurThreadHoldingExclLock(static_cast<MXUserExclLock *>(*l.handle)));
      }
      ReleaseAny(l);
      EXPECT_EQ(MXUser_CurThreadRank(), 0u);
   }
}

// A contention floor and disabled statistics are separate settings: qelBackdoorPtrLock has a floor
// of 0.07 and still collects statistics, while the three exclusive locks in the loop have
// collection turned off.
TEST_F(LocksTest, StatisticsSettingsAfterCreation)
{
   EXPECT_DOUBLE_EQ(MXUser_GetRecContentionRatioFloor(qelLock), 0.085);
   EXPECT_DOUBLE_EQ(MXUser_GetRecContentionRatioFloor(QVNCServerLock), 0.07);
   EXPECT_DOUBLE_EQ(MXUser_GetExclContentionRatioFloor(qelBackdoorPtrLock), 0.07);
   for (MXUserExclLock *l : {QVNCServerShadowLock, glLock, glShadowLock}) {
      EXPECT_TRUE(MXUser_ExclStatsDisabled(l));
   }
   // The others keep the defaults.
   EXPECT_DOUBLE_EQ(MXUser_GetRecContentionRatioFloor(bigUserLevelLock), 0.0);
   EXPECT_DOUBLE_EQ(MXUser_GetExclContentionRatioFloor(qelInputLock), 0.0);
   EXPECT_FALSE(MXUser_ExclStatsDisabled(qelInputLock));
   EXPECT_FALSE(MXUser_ExclStatsDisabled(qelBackdoorPtrLock));
}

// Uses no fixture, since its TearDown would call QELLocks_Exit a second time. The last check needs
// QEL_IsLocked to answer false even when the handle is null.
TEST(LocksLifecycle, ExitClearsEveryHandle)
{
   QELLocks_Init();
   QELLocks_Exit();
   for (const QELLockInfo &l : QELLocks_Table()) {
      EXPECT_EQ(*l.handle, nullptr) << l.name;
   }
   EXPECT_FALSE(QEL_IsLocked());
}

TEST_F(LocksTest, DocumentedOrderIsAllowed)
{
   // The ranks rise with each step: 1260, 1270, 1310, 1400. Afterwards the thread's rank is that
   // of the last lock, and the release loop unwinds in reverse.
   const char *order[] = {"glLock", "qelHostEventsLock", "qelLock", "qelInputLock"};
   for (const char *name : order) {
      AcquireAny(Find(name));
   }
   EXPECT_EQ(MXUser_CurThreadRank(), 1400u);
   for (int i = 3; i >= 0; i--) {
      ReleaseAny(Find(order[i]));
   }
}

struct OrderCase {
   const char *held;
   const char *taken;
};

class LockOrderDeathTest : public LocksTest, public ::testing::WithParamInterface<OrderCase> {};

// The expected text is a regular expression, hence the escaped parentheses. For the first case it
// matches "rank violation: glLock (1260) after qelLock (1310)". The fatal acquire happens in a
// child process, so the parent still holds only the first lock and releases just that one.
TEST_P(LockOrderDeathTest, TakingALowerRankDies)
{
   const OrderCase &c = GetParam();
   const QELLockInfo &held = Find(c.held);
   const QELLockInfo &taken = Find(c.taken);
   AcquireAny(held);
   std::string msg = std::string("MXUser: rank violation: ") + c.taken + " \\(" +
                     std::to_string(taken.rank) + "\\) after " + c.held + " \\(" +
                     std::to_string(held.rank) + "\\)";
   EXPECT_DEATH(AcquireAny(taken), msg);
   ReleaseAny(held);
}

INSTANTIATE_TEST_SUITE_P(Table, LockOrderDeathTest,
                         ::testing::Values(OrderCase{"qelLock", "glLock"},
                                           OrderCase{"qelInputLock", "qelLock"},
                                           OrderCase{"qelHostEventsLock", "glLock"},
                                           OrderCase{"glLock", "glShadowLock"}),
                         [](const auto &info) {
                            // Test names may contain only letters, digits and underscores and must
                            // be unique; joining both lock names gives, for example,
                            // qelLock_glLock.
                            return std::string(info.param.held) + "_" + info.param.taken;
                         });

TEST_F(LocksDeathTest, QELLockThenGLLockDies)
{
   QEL_Lock();
   // The message names glShadowLock, not glLock, because the wrapper reaches for the shadow lock
   // first, and its rank 1259 is already below the 1310 held.
   EXPECT_DEATH(QELGL_Lock(), "MXUser: rank violation: glShadowLock \\(1259\\) after qelLock \\(1310\\)");
   QEL_Unlock();
}

TEST_F(LocksTest, QELLockIsRecursive)
{
   EXPECT_FALSE(QEL_IsLocked());
   QEL_Lock();
   QEL_Lock();
   EXPECT_TRUE(QEL_IsLocked());
   EXPECT_EQ(MXUser_GetRecLockDepth(qelLock), 2u);
   QEL_Unlock();
   EXPECT_TRUE(QEL_IsLocked());
   QEL_Unlock();
   EXPECT_FALSE(QEL_IsLocked());
   std::thread other([] { EXPECT_FALSE(QEL_IsLocked()); });
   other.join();
}

TEST_F(LocksTest, QELLockContenderWaitsForTheHolder)
{
   QEL_Lock();
   std::atomic<bool> got{false};
   std::thread other([&] {
      QEL_Lock();
      got = true;
      QEL_Unlock();
   });
   // The sleep gives the contender time to reach the lock. A slow machine cannot make the check
   // fail, because the flag stays false for as long as this thread holds the lock.
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   EXPECT_FALSE(got.load());
   QEL_Unlock();
   other.join();
   EXPECT_TRUE(got.load());
}

// A simulated svga thread: holds glLock for its loop and drains the
// DropGLLock request by releasing and re-taking the lock.
struct SvgaSim {
   std::atomic<int> posts{0};
   std::atomic<bool> dropRequested{false};
   std::atomic<bool> stop{false};
   std::atomic<bool> holding{false};
   std::atomic<int> retakes{0};
};
// The hooks are plain functions without a context argument, so they find the simulation through
// this pointer. It is set before the svga thread starts and cleared only after the join.
SvgaSim *gSim;
// Thread-local, so only the thread that sets it counts as svga; the test's main thread keeps the
// default false.
thread_local bool tIsSvga;

bool SimIsSvga(void)
{
   return tIsSvga;
}

void SimPostDrop(void)
{
   gSim->posts++;
   gSim->dropRequested = true;
}

void InstallSimHooks()
{
   QELGLLockHooks hooks = {SimIsSvga, SimPostDrop};
   QELGL_SetHooks(&hooks);
}

TEST_F(LocksTest, DropGLLockHandsTheLockOverAndBack)
{
   SvgaSim sim;
   gSim = &sim;
   InstallSimHooks();
   std::thread svga([&] {
      tIsSvga = true;
      QELGL_Lock();
      sim.holding = true;
      while (!sim.stop) {
         // The exchange reads and clears the request in one step, so a request posted just
         // afterwards stays set for the next pass.
         if (sim.dropRequested.exchange(false)) {
            // Cleared before the unlock, and set again only after the lock is retaken. The
            // requester therefore sees false for the whole time it owns glLock.
            sim.holding = false;
            QELGL_Unlock();
            QELGL_Lock(); // waits behind the requester
            sim.holding = true;
            sim.retakes++;
         }
         std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      sim.holding = false;
      QELGL_Unlock();
   });
   // Waits until the svga thread owns glLock, so that the acquire below finds it taken and has to
   // post a drop request.
   while (!sim.holding) {
      std::this_thread::yield();
   }
   QELGL_Lock();
   EXPECT_TRUE(MXUser_IsCurThreadHoldingExclLock(glLock));
   EXPECT_EQ(sim.posts.load(), 1);
   EXPECT_FALSE(sim.holding.load());
   QELGL_Unlock();
   // The svga thread sets holding before it raises retakes, so a nonzero count here guarantees
   // that the next check sees true.
   while (sim.retakes.load() == 0) {
      std::this_thread::yield();
   }
   EXPECT_TRUE(sim.holding.load()) << "the svga thread has glLock back";
   sim.stop = true;
   svga.join();
   // The svga thread's retake may also have found the lock taken, but SimIsSvga identifies it as
   // the owner of the loop, so the count stays at 1.
   EXPECT_EQ(sim.posts.load(), 1) << "the svga thread never posts DropGLLock";
   gSim = nullptr;
}

// No svga thread runs here, so glLock is free and the acquire must succeed without a drop request.
TEST_F(LocksTest, GLLockWhileTheSvgaThreadSleepsPostsNothing)
{
   SvgaSim sim;
   gSim = &sim;
   InstallSimHooks();
   QELGL_Lock();
   EXPECT_TRUE(MXUser_IsCurThreadHoldingExclLock(glLock));
   QELGL_Unlock();
   EXPECT_EQ(sim.posts.load(), 0);
   gSim = nullptr;
}

TEST_F(LocksTest, VNCServerLockAndBackdoorLock)
{
   QVNCServer_Lock();
   QVNCServer_Lock();
   EXPECT_EQ(MXUser_GetRecLockDepth(QVNCServerLock), 2u);
   EXPECT_FALSE(QVNCServer_IsWaiting());
   QVNCServer_Unlock();
   QVNCServer_Unlock();
   // Taking the lock must work with timing statistics off and on. The release goes directly to the
   // base library, and the setting is reset after the loop.
   for (bool timing : {false, true}) {
      QELSetting_SetStatsEnableTiming(timing);
      QELBackdoorPtr_Lock();
      EXPECT_TRUE(MXUser_IsCurThreadHoldingExclLock(qelBackdoorPtrLock));
      MXUser_ReleaseExclLock(qelBackdoorPtrLock);
   }
   QELSetting_ResetAll();
}

int gFlushes;
void CountFlush(void)
{
   gFlushes++;
}

TEST_F(LocksTest, XlibUnlockFlushesOnlyAtTheOutermostLevel)
{
   struct Row {
      int depth;
      bool flush;
      bool suppressed;
      int flushes;
   };
   // In the last row all three unlocks ask for a flush, yet only the one that brings nesting from
   // 1 to 0 performs it, giving 1. The fourth row also reaches 0, but suppression keeps its count
   // at 0.
   const Row rows[] = {{1, true, false, 1}, {2, true, false, 1}, {1, false, false, 0},
                       {1, true, true, 0},  {3, true, false, 1}};
   QELXlibFlushFn old = QELXlib_SetFlushHook(CountFlush);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.depth);
      gFlushes = 0;
      QELXlib_SetFlushSuppressed(r.suppressed);
      for (int i = 0; i < r.depth; i++) {
         QELXlib_Lock();
      }
      EXPECT_EQ(QELXlib_Nesting(), uint32_t(r.depth));
      for (int i = 0; i < r.depth; i++) {
         QELXlib_Unlock(r.flush);
      }
      EXPECT_EQ(QELXlib_Nesting(), 0u);
      EXPECT_EQ(gFlushes, r.flushes);
      EXPECT_FALSE(MXUser_IsCurThreadHoldingRecLock(qelXlibLock));
   }
   QELXlib_SetFlushSuppressed(false);
   QELXlib_SetFlushHook(old);
}

// A private mapping of its own, so changing its protection cannot affect heap data that happens to
// share a page.
struct Page {
   void *p;
   size_t size = 4096;
   Page() : p(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
   ~Page()
   {
      munmap(p, size);
   }
};

TEST(MemProtectDeathTest, WriteToAProtectedPageDies)
{
   Page page;
   ASSERT_NE(page.p, MAP_FAILED);
   ASSERT_EQ(QELHost_MemProtect(page.p, page.size, true), 0);
   auto *word = static_cast<volatile uint32_t *>(page.p);
   // Protection removes write access only, and a fresh anonymous page reads as zero.
   EXPECT_EQ(*word, 0u) << "still readable";
#if defined(__SANITIZE_ADDRESS__)
   // AddressSanitizer handles the fault itself and exits with a report, so its output is matched;
   // otherwise the signal that killed the child is checked.
   EXPECT_DEATH(*word = 1, "SEGV");
#else
   EXPECT_EXIT(*word = 1, ::testing::KilledBySignal(SIGSEGV), "");
#endif
   // The failed write took place in the child, so the parent's page is still protected and must be
   // opened before it can be written.
   ASSERT_EQ(QELHost_MemProtect(page.p, page.size, false), 0);
   *word = 2;
   EXPECT_EQ(*word, 2u);
}

int PageSize16K(void)
{
   return 16384;
}

// With a reported page size of 16384 the call returns that size and leaves protection unchanged,
// so the write of 3 does not fault. Two calls must produce a single log line.
TEST(MemProtect, OtherPageSizeLogsOnceAndLeavesThePageWritable)
{
   Page page;
   LogCapture capture;
   QELHostPageSizeFn old = QELHost_SetPageSizeHook(PageSize16K);
   EXPECT_EQ(QELHost_MemProtect(page.p, page.size, true), 16384);
   EXPECT_EQ(QELHost_MemProtect(page.p, page.size, true), 16384);
   *static_cast<volatile uint32_t *>(page.p) = 3; // still writable
   EXPECT_EQ(capture.Count("QELHost: MemProtect: PageSize=16384\n"), 1u);
   QELHost_SetPageSizeHook(old);
}

}  // namespace
