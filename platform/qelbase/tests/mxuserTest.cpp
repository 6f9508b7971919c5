/*
 * Checks the rank-ordered locks, the semaphores and the thread helpers, including the misuse that
 * must stop the process. Fatal cases run in a child process through EXPECT_EXIT and are recognised
 * by exit code 255 and a message. The others use worker threads that write into a struct or a
 * static of the test, which is read after VThread_DestroyThread. Timing checks set a lower bound
 * alone, because a loaded machine may wake a thread late.
 */
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/util.h"
#include "platform/qelbase/vthread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// How the second lock is taken while the first is held. SameRec takes the held recursive lock
// again instead of a new one.
enum class Take { Excl, TryExcl, Rec, SameRec, Rank };

// One row of the rank table: the lock held first, the lock taken next, and the message expected if
// that is a violation.
struct RankCase {
   const char *what;
   MX_Rank held;
   // Chooses which of two locks of the same rank is held, and so whether a message names
   // heldMarker or heldRec.
   bool heldIsRankLock;
   // Ranks compare as unsigned numbers: 0xFF000002 is above 2000, though as a signed 32-bit value
   // it would be negative.
   MX_Rank taken;
   Take how;
   bool inPanic;
   const char *death; // NULL: allowed
};

// Does not return: either a violation ends the process or _exit(0) reports that the order was
// allowed. It must therefore run inside EXPECT_EXIT, and its locks are left for the process exit
// to clean up.
void RunRankCase(const RankCase &c)
{
   if (c.inPanic) {
      // Has to come before the second lock is taken, since in panic a falling rank is let through.
      MXUser_SetInPanic();
   }
   // Both locks are created but one is acquired. Creating a lock does not count as holding it.
   MXUserRecLock *rec = MXUser_CreateRecLock("heldRec", c.held);
   MXUserRankLock *marker = MXUser_CreateRankLock("heldMarker", c.held);
   if (c.heldIsRankLock) {
      MXUser_AcquireRankLock(marker);
   } else {
      MXUser_AcquireRecLock(rec);
   }
   switch (c.how) {
   case Take::Excl:
      MXUser_AcquireExclLock(MXUser_CreateExclLock("taken", c.taken));
      break;
   // The rank check applies to a try as well, although a try could not block. The result of the
   // try is of no interest here.
   case Take::TryExcl:
      (void)MXUser_TryAcquireExclLock(MXUser_CreateExclLock("taken", c.taken));
      break;
   case Take::Rec:
      MXUser_AcquireRecLock(MXUser_CreateRecLock("taken", c.taken));
      break;
   case Take::SameRec:
      // The rank equals the held one, but a thread may enter a recursive lock it already holds.
      MXUser_AcquireRecLock(rec);
      break;
   case Take::Rank:
      MXUser_AcquireRankLock(MXUser_CreateRankLock("taken", c.taken));
      break;
   }
   _exit(0);
}

TEST(MXUserDeath, RankTable)
{
   // The rule is that a new rank must be strictly above the held one: after 100, 200 passes and
   // 100 stops. Rank 0 stands outside the order, both as the held and as the taken lock.
   const RankCase cases[] = {
       {"increasing", 100, false, 200, Take::Excl, false, nullptr},
       {"equal", 100, false, 100, Take::Excl, false,
        "MXUser: rank violation: taken \\(100\\) after heldRec \\(100\\)"},
       {"decreasing", 200, false, 100, Take::Rec, false,
        "MXUser: rank violation: taken \\(100\\) after heldRec \\(200\\)"},
       {"rank 0 taken", 200, false, 0, Take::Excl, false, nullptr},
       {"rank 0 held", 0, false, 5, Take::Excl, false, nullptr},
       {"recursive re-entry", 300, false, 300, Take::SameRec, false, nullptr},
       {"try-acquire", 200, false, 100, Take::TryExcl, false,
        "MXUser: rank violation: taken \\(100\\) after heldRec \\(200\\)"},
       {"in panic", 200, false, 100, Take::Excl, true, nullptr},
       {"marker allows higher", 999, true, 1260, Take::Excl, false, nullptr},
       {"marker refuses lower", 1258, true, 1000, Take::Rank, false,
        "MXUser: rank violation: taken \\(1000\\) after heldMarker \\(1258\\)"},
       {"high ranks compare unsigned", 2000, false, 0xFF000002u, Take::Rec, false, nullptr},
   };
   // A child process for each row keeps held ranks and the panic state out of the other rows.
   for (const RankCase &c : cases) {
      SCOPED_TRACE(c.what);
      if (c.death == nullptr) {
         EXPECT_EXIT(RunRankCase(c), testing::ExitedWithCode(0), "");
      } else {
         EXPECT_EXIT(RunRankCase(c), testing::ExitedWithCode(255), c.death);
      }
   }
}

TEST(MXUser, HeldQueriesAndRankBookkeeping)
{
   MXUserExclLock *a = MXUser_CreateExclLock("a", 10);
   MXUserRecLock *r = MXUser_CreateRecLock("r", 20);
   EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(a));
   MXUser_AcquireExclLock(a);
   EXPECT_TRUE(MXUser_IsCurThreadHoldingExclLock(a));
   // The thread rank follows the locks held: 10 with a, 20 once r is added, and 0 when nothing is
   // held.
   EXPECT_EQ(MXUser_CurThreadRank(), 10u);
   MXUser_AcquireRecLock(r);
   MXUser_AcquireRecLock(r);
   EXPECT_EQ(MXUser_GetRecLockDepth(r), 2u);
   EXPECT_EQ(MXUser_CurThreadRank(), 20u);

   // Another thread sees neither lock as its own and cannot take them.
   struct Probe {
      MXUserExclLock *a;
      MXUserRecLock *r;
      // All four start as true, so false below shows that the worker really ran and stored its
      // answer.
      bool holdsA, holdsR, gotA, gotR;
   } probe{a, r, true, true, true, true};
   VThreadID id;
   ASSERT_TRUE(VThread_CreateThread(
       [](void *p) {
          auto *pr = static_cast<Probe *>(p);
          pr->holdsA = MXUser_IsCurThreadHoldingExclLock(pr->a);
          pr->holdsR = MXUser_IsCurThreadHoldingRecLock(pr->r);
          // The worker holds nothing, so the rank order is no obstacle. The try fails because the
          // main thread has the lock.
          pr->gotA = MXUser_TryAcquireExclLock(pr->a);
          pr->gotR = MXUser_TryAcquireRecLock(pr->r);
       },
       &probe, "probe", &id));
   // The probe is on this stack, so the worker must have finished before the results are read.
   VThread_DestroyThread(id);
   EXPECT_FALSE(probe.holdsA);
   EXPECT_FALSE(probe.holdsR);
   EXPECT_FALSE(probe.gotA);
   EXPECT_FALSE(probe.gotR);

   // r was taken twice, so the first release just lowers its depth from 2 to 1.
   MXUser_ReleaseRecLock(r);
   EXPECT_TRUE(MXUser_IsCurThreadHoldingRecLock(r));
   MXUser_ReleaseRecLock(r);
   EXPECT_FALSE(MXUser_IsCurThreadHoldingRecLock(r));
   MXUser_ReleaseExclLock(a);
   EXPECT_EQ(MXUser_CurThreadRank(), 0u);
   // Out-of-order release keeps the bookkeeping right.
   MXUser_AcquireExclLock(a);
   MXUser_AcquireRecLock(r);
   // The lock of rank 10 goes first while that of rank 20 stays held, so the thread rank must
   // remain 20.
   MXUser_ReleaseExclLock(a);
   EXPECT_EQ(MXUser_CurThreadRank(), 20u);
   MXUser_ReleaseRecLock(r);
   MXUser_DestroyRecLock(r);
   MXUser_DestroyExclLock(a);
}

TEST(MXUserDeath, MisuseStops)
{
   // A second acquire by the same thread would otherwise wait for itself for good. Rank 0 keeps
   // the rank check from stopping the process first with another message.
   EXPECT_EXIT(
       {
          MXUserExclLock *l = MXUser_CreateExclLock("twice", 0);
          MXUser_AcquireExclLock(l);
          MXUser_AcquireExclLock(l);
       },
       testing::ExitedWithCode(255), "twice: exclusive lock taken twice");
   EXPECT_EXIT(MXUser_ReleaseExclLock(MXUser_CreateExclLock("notmine", 0)),
               testing::ExitedWithCode(255), "notmine: released by a thread that does not hold it");
}

TEST(MXUser, ExclusiveLockExcludes)
{
   struct Shared {
      MXUserExclLock *lock;
      long counter;
   } shared{MXUser_CreateExclLock("counter", 50), 0};
   auto work = [](void *p) {
      auto *s = static_cast<Shared *>(p);
      for (int i = 0; i < 100000; i++) {
         MXUser_AcquireExclLock(s->lock);
         // The read and the write are separate steps on a plain long, so two threads inside at
         // once would lose counts and end below 200000.
         long v = s->counter;
         s->counter = v + 1;
         MXUser_ReleaseExclLock(s->lock);
      }
   };
   VThreadID t1, t2;
   ASSERT_TRUE(VThread_CreateThread(work, &shared, "w1", &t1));
   ASSERT_TRUE(VThread_CreateThread(work, &shared, "w2", &t2));
   VThread_DestroyThread(t1);
   VThread_DestroyThread(t2);
   EXPECT_EQ(shared.counter, 200000);
   MXUser_DestroyExclLock(shared.lock);
}

TEST(MXUserSemaphore, BinarySemaphoreCollapsesUps)
{
   MXUserBinSemaphore *b = MXUser_CreateBinSemaphore("bin", 0);
   MXUser_UpBinSemaphore(b);
   MXUser_UpBinSemaphore(b);
   // Two ups on a binary semaphore leave one to take. The counting semaphore below keeps both.
   EXPECT_TRUE(MXUser_TryDownBinSemaphore(b));
   EXPECT_FALSE(MXUser_TryDownBinSemaphore(b));
   MXUser_DestroyBinSemaphore(b);

   MXUserSemaphore *s = MXUser_CreateSemaphore("count", 2000);
   MXUser_UpSemaphore(s);
   MXUser_UpSemaphore(s);
   EXPECT_TRUE(MXUser_TryDownSemaphore(s));
   EXPECT_TRUE(MXUser_TryDownSemaphore(s));
   EXPECT_FALSE(MXUser_TryDownSemaphore(s));
   MXUser_DestroySemaphore(s);
}

TEST(MXUserSemaphore, TimedDownFailsNotBeforeItsTimeout)
{
   MXUserBinSemaphore *b = MXUser_CreateBinSemaphore("timed", 0);
   MXUserSemaphore *s = MXUser_CreateSemaphore("timedCount", 0);
   // Each case wraps one of the four timed calls in a common signature. Both semaphores are passed
   // and the unused one is ignored.
   struct Case {
      const char *what;
      uint64_t ns;
      bool (*down)(MXUserBinSemaphore *, MXUserSemaphore *, uint64_t ns);
   };
   const Case cases[] = {
       {"binary ns", 20000000,
        [](MXUserBinSemaphore *bb, MXUserSemaphore *, uint64_t ns) {
           return MXUser_TimedDownBinSemaphoreNS(bb, ns);
        }},
       {"binary us", 20000000,
        [](MXUserBinSemaphore *bb, MXUserSemaphore *, uint64_t ns) {
           // This variant takes microseconds: 20000000 ns becomes 20000.
           return MXUser_TimedDownBinSemaphore(bb, ns / 1000);
        }},
       {"counting ns", 15000000,
        [](MXUserBinSemaphore *, MXUserSemaphore *ss, uint64_t ns) {
           return MXUser_TimedDownSemaphoreNS(ss, ns);
        }},
       {"counting us", 15000000,
        [](MXUserBinSemaphore *, MXUserSemaphore *ss, uint64_t ns) {
           return MXUser_TimedDownSemaphore(ss, ns / 1000);
        }},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      uint64_t start = Hostinfo_SystemTimerNS();
      // Nobody has raised either semaphore yet, so each call has to run out its whole timeout.
      EXPECT_FALSE(c.down(b, s, c.ns));
      EXPECT_GE(Hostinfo_SystemTimerNS() - start, c.ns);
   }
   // Signalled: returns TRUE at once.
   MXUser_UpBinSemaphore(b);
   EXPECT_TRUE(MXUser_TimedDownBinSemaphoreNS(b, 5000000000ULL));

   // An up from another thread ends a long wait.
   VThreadID id;
   ASSERT_TRUE(VThread_CreateThread(
       [](void *p) {
          // The 20 ms give the main thread time to start its wait, so the up arrives during it.
          // The wait allows 10 seconds, far more than needed.
          usleep(20000);
          MXUser_UpBinSemaphore(static_cast<MXUserBinSemaphore *>(p));
       },
       b, "upper", &id));
   EXPECT_TRUE(MXUser_TimedDownBinSemaphore(b, 10000000));
   VThread_DestroyThread(id);
   MXUser_DestroyBinSemaphore(b);
   MXUser_DestroySemaphore(s);
}

TEST(VThread, StackSizeNameAndIds)
{
   struct Seen {
      size_t stack = 0;
      VThreadID id = 0;
      std::string name;
   } seen;
   LogCapture capture;
   VThreadID id;
   ASSERT_TRUE(VThread_CreateThreadWithStack(
       [](void *p) {
          auto *s = static_cast<Seen *>(p);
          pthread_attr_t attr;
          // Reads the attributes of the running thread, so the size is the one really in use and
          // not the one asked for.
          pthread_getattr_np(pthread_self(), &attr);
          pthread_attr_getstacksize(&attr, &s->stack);
          pthread_attr_destroy(&attr);
          s->id = VThreadBase_CurID();
          s->name = VThread_CurName();
          Log("VThread: hello from the worker\n");
       },
       &seen, "svga", 4 << 20, &id));
   VThread_DestroyThread(id);
   EXPECT_EQ(seen.stack, static_cast<size_t>(4 << 20));
   EXPECT_EQ(seen.id, id);
   EXPECT_NE(id, VThreadBase_CurID());
   EXPECT_EQ(seen.name, "svga");
   // The capture was made on the main thread but also receives lines from the worker, marked with
   // the name of the worker.
   auto lines = capture.Lines();
   ASSERT_EQ(lines.size(), 1u);
   EXPECT_EQ(lines[0].threadName, "svga");
}

TEST(VThread, ExitThreadOffMainEndsOnlyThatThread)
{
   static int after;
   after = 0;
   VThreadID id;
   ASSERT_TRUE(VThread_CreateThread(
       [](void *) {
          // Does not return, so the assignment after it must not run and after stays 0.
          VThread_ExitThread(3);
          after = 1;
       },
       nullptr, "exiter", &id));
   VThread_DestroyThread(id);
   EXPECT_EQ(after, 0);
   EXPECT_TRUE(VThread_IsMainThread());
}

} // namespace

namespace {

TEST(VThread, PriorityAndSleep)
{
   // Only a worker lowers its own priority, so the test process keeps its own.
   struct Result {
      // The flags start with the opposite of what is expected, so a worker that did not run would
      // fail the test.
      bool lowered = false, tooLow = true, tooHigh = true;
      int nice = 0;
   } result;
   VThreadID id;
   ASSERT_TRUE(VThread_CreateThread(
       [](void *p) {
          auto *r = static_cast<Result *>(p);
          r->lowered = VThread_SetThreadPriority(10);
          errno = 0;
          // On Linux the nice value belongs to a thread, so asking with the thread id reads that
          // of the worker.
          r->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
          // Nice values run from -20 to 19, so -21 and 20 are the nearest values outside the
          // range.
          r->tooLow = VThread_SetThreadPriority(-21);
          r->tooHigh = VThread_SetThreadPriority(20);
       },
       &result, "nice", &id));
   VThread_DestroyThread(id);
   EXPECT_TRUE(result.lowered);
   EXPECT_EQ(result.nice, 10);
   EXPECT_FALSE(result.tooLow);
   EXPECT_FALSE(result.tooHigh);

   uint64_t start = Hostinfo_SystemTimerNS();
   Util_Usleep(15000);
   EXPECT_GE(Hostinfo_SystemTimerNS() - start, 15000000u);
}

} // namespace
