/*
 * Drives the poll loop with real timers, descriptors and a second thread. A test registers
 * callbacks, runs Poll_Loop on its own thread until a callback sets the stop flag, and then checks
 * what ran and in which order. Timer delays are in microseconds, while the clock used to measure
 * them counts nanoseconds. Callback data mostly lives on the test's stack, so the loop has to end
 * before the test returns. The last test needs no loop and checks the replaceable clock.
 */
#include "platform/qelbase/poll.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/vthread.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

// Every test starts with a fresh loop and leaves none behind.
class PollTest : public ::testing::Test {
 protected:
   void SetUp() override { Poll_InitDefault(); }
   void TearDown() override { Poll_Exit(); }

   // Has the signature of a poll callback, with the flag as its data, so it can be registered
   // directly. The release store makes earlier writes visible to a reader that loads the flag with
   // acquire.
   static void Stop(void *flag)
   {
      __atomic_store_n(static_cast<bool *>(flag), true, __ATOMIC_RELEASE);
   }

   // Runs the loop until stop or a 5 s safety timer.
   void RunLoop()
   {
      // When the loop stops early this timer stays registered, so a second RunLoop in the same
      // test can also be ended by the timer of the first.
      Poll_Callback(POLL_CS_MAIN, 0, Stop, &stop_, POLL_REALTIME, 5000000);
      Poll_Loop(true, &stop_, POLL_CS_MAIN);
   }

   // Nothing in the fixture clears this after a loop ends. A test that runs the loop again must
   // reset it first, or Poll_Loop returns at once.
   bool stop_ = false;
};

struct Trace {
   std::vector<std::string> events;
};

// Callback data for Record: where to log and under which label. It must outlive the loop run.
struct Named {
   Trace *trace;
   const char *name;
};

void Record(void *p)
{
   auto *n = static_cast<Named *>(p);
   n->trace->events.push_back(n->name);
}

TEST_F(PollTest, TimersRunInDeadlineOrder)
{
   Trace t;
   Named c{&t, "30ms"}, a{&t, "10ms"}, b{&t, "20ms"}, z{&t, "now"};
   // Registered out of order on purpose.
   ASSERT_EQ(Poll_Callback(POLL_CS_MAIN, 0, Record, &c, POLL_REALTIME, 30000), POLL_OK);
   ASSERT_EQ(Poll_Callback(POLL_CS_MAIN, 0, Record, &a, POLL_REALTIME, 10000), POLL_OK);
   ASSERT_EQ(Poll_Callback(POLL_CS_MAIN, 0, Record, &b, POLL_REALTIME, 20000), POLL_OK);
   ASSERT_EQ(Poll_Callback(POLL_CS_MAIN, 0, Record, &z, POLL_REALTIME, 0), POLL_OK);
   // Read before the stop timer is registered, so the measured time cannot come out shorter than
   // its delay: 40000 us is the 40000000 ns expected below.
   uint64_t start = Hostinfo_SystemTimerNS();
   Poll_Callback(POLL_CS_MAIN, 0, Stop, &stop_, POLL_REALTIME, 40000);
   Poll_Loop(true, &stop_, POLL_CS_MAIN);
   EXPECT_EQ(t.events, (std::vector<std::string>{"now", "10ms", "20ms", "30ms"}));
   EXPECT_GE(Hostinfo_SystemTimerNS() - start, 40000000u);
}

// The periodic callback's third run posts a one-shot callback that removes
// it (twice: the second finds nothing) and stops the loop.
struct PeriodicRemoval {
   int runs = 0;
   bool posted = false;
   bool removed = false;
   // Starts at the value the test rejects, so the check also fails if the second removal was never
   // tried.
   bool removedAgain = true;
   int runsAtRemoval = -1;
   bool *stop = nullptr;
};

// Declared ahead because the two callbacks refer to each other: removal needs this function's
// address to find the entry.
void PeriodicTick(void *p);

void RemovePeriodicTick(void *p)
{
   auto *r = static_cast<PeriodicRemoval *>(p);
   r->removed = Poll_CallbackRemove(POLL_CS_MAIN, POLL_FLAG_PERIODIC, PeriodicTick, r, POLL_REALTIME);
   r->removedAgain = Poll_CallbackRemove(POLL_CS_MAIN, POLL_FLAG_PERIODIC, PeriodicTick, r, POLL_REALTIME);
   // More ticks may run between posting the removal and the removal itself, so the count is
   // recorded here and the test asks only for at least 3.
   r->runsAtRemoval = r->runs;
   __atomic_store_n(r->stop, true, __ATOMIC_RELEASE);
}

void PeriodicTick(void *p)
{
   auto *r = static_cast<PeriodicRemoval *>(p);
   // The posted flag also tells the test whether the loop ended through the removal or through the
   // safety timer.
   if (++r->runs == 3 && !r->posted) {
      r->posted = true;
      Poll_Callback(POLL_CS_MAIN, 0, RemovePeriodicTick, r, POLL_REALTIME, 0);
   }
}

// A one-shot callback that registers itself again until its fifth run.
struct Witness {
   int runs = 0;
   bool *stop = nullptr;
};

// Each run registers the next 2 ms later, so five runs take at least 10 ms, long enough for a
// surviving periodic callback to show itself.
void WitnessTick(void *p)
{
   auto *w = static_cast<Witness *>(p);
   if (++w->runs == 5) {
      __atomic_store_n(w->stop, true, __ATOMIC_RELEASE);
   } else {
      Poll_Callback(POLL_CS_MAIN, 0, WitnessTick, w, POLL_REALTIME, 2000);
   }
}

TEST_F(PollTest, RemovedPeriodicCallbackStops)
{
   PeriodicRemoval ctx;
   ctx.stop = &stop_;
   ASSERT_EQ(Poll_Callback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, PeriodicTick, &ctx, POLL_REALTIME, 2000),
             POLL_OK);
   RunLoop();
   ASSERT_TRUE(ctx.posted) << "the safety timer stopped the loop";
   EXPECT_TRUE(ctx.removed);
   EXPECT_FALSE(ctx.removedAgain);
   EXPECT_GE(ctx.runsAtRemoval, 3);
   // Nothing of it is left: while a witness of the same period runs five
   // times, the removed callback, which would have been due as often, never runs.
   Witness witness{0, &stop_};
   stop_ = false;
   Poll_Callback(POLL_CS_MAIN, 0, WitnessTick, &witness, POLL_REALTIME, 2000);
   RunLoop();
   ASSERT_EQ(witness.runs, 5) << "the safety timer stopped the loop";
   // Any run after the removal would push the count past the recorded one.
   EXPECT_EQ(ctx.runs, ctx.runsAtRemoval);
}

// Each refused removal changes one argument of the registration, in turn the flags, the data, the
// type and the first argument. The exact match succeeds afterwards, which shows that the refused
// calls left the entry in place.
TEST_F(PollTest, RemovalMatchesAllFiveFields)
{
   int data = 0;
   // Kept in a variable so that registration and removal pass the same function pointer; a second
   // lambda with the same body would be a different function.
   auto fn = [](void *) {};
   ASSERT_EQ(Poll_Callback(POLL_CS_MAIN, 0x22, fn, &data, POLL_REALTIME, 1000000), POLL_OK);
   EXPECT_FALSE(Poll_CallbackRemove(POLL_CS_MAIN, 0x23, fn, &data, POLL_REALTIME));
   EXPECT_FALSE(Poll_CallbackRemove(POLL_CS_MAIN, 0x22, fn, nullptr, POLL_REALTIME));
   EXPECT_FALSE(Poll_CallbackRemove(POLL_CS_MAIN, 0x22, fn, &data, POLL_DEVICE));
   EXPECT_FALSE(Poll_CallbackRemove(2, 0x22, fn, &data, POLL_REALTIME));
   EXPECT_TRUE(Poll_CallbackRemove(POLL_CS_MAIN, 0x22, fn, &data, POLL_REALTIME));
   // A null function and a negative delay are refused when registering, not when the timer falls
   // due.
   EXPECT_EQ(Poll_Callback(POLL_CS_MAIN, 0, nullptr, &data, POLL_REALTIME, 0), POLL_ERR_BAD_ARG);
   EXPECT_EQ(Poll_Callback(POLL_CS_MAIN, 0, fn, &data, POLL_REALTIME, -1), POLL_ERR_BAD_ARG);
}

// Queuing the callback is not enough here: the post must also wake a loop that is asleep until its
// next timer. The 2 s bound lies well between the 30 ms delay of the posting thread and the 5 s
// timer.
TEST_F(PollTest, CallbackPostedFromAnotherThreadRunsWhileLoopWaits)
{
   struct Ctx {
      bool *stop;
      VThreadID ranOn = 0;
   } ctx{&stop_};
   VThreadID poster;
   ASSERT_TRUE(VThread_CreateThread(
       [](void *p) {
          usleep(30000); // the loop is asleep in poll by now (its next timer is 5 s away)
          Poll_Callback(
              POLL_CS_MAIN, 0,
              [](void *q) {
                 auto *c = static_cast<Ctx *>(q);
                 c->ranOn = VThreadBase_CurID();
                 Stop(c->stop);
              },
              p, POLL_REALTIME, 0);
       },
       &ctx, "poster", &poster));
   uint64_t start = Hostinfo_SystemTimerNS();
   RunLoop();
   uint64_t elapsed = Hostinfo_SystemTimerNS() - start;
   VThread_DestroyThread(poster);
   EXPECT_EQ(ctx.ranOn, VThreadBase_CurID()); // ran on the loop's thread
   EXPECT_LT(elapsed, 2000000000u);           // woken, not the 5 s safety timer
}

// Without POLL_FLAG_PERIODIC a descriptor callback is one-shot, like a timer. For POLL_DEVICE the
// last argument is the descriptor instead of a delay.
TEST_F(PollTest, EventfdWriteFiresItsDescriptorCallbackOnce)
{
   int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
   ASSERT_GE(fd, 0);
   struct Ctx {
      int fired = 0;
   } ctx;
   ASSERT_EQ(Poll_Callback(
                 POLL_CS_MAIN, POLL_FLAG_READ | 0x22,
                 [](void *p) { static_cast<Ctx *>(p)->fired++; }, &ctx, POLL_DEVICE, fd),
             POLL_OK);
   // An eventfd takes writes of eight bytes, and a counter above zero makes it readable. The loop
   // then runs for 30 ms, time enough for a callback that was not removed to fire again.
   uint64_t one = 1;
   ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
   // The descriptor stays readable (nobody reads it); the one-shot fires once.
   Poll_Callback(POLL_CS_MAIN, 0, Stop, &stop_, POLL_REALTIME, 30000);
   Poll_Loop(true, &stop_, POLL_CS_MAIN);
   EXPECT_EQ(ctx.fired, 1);
   close(fd);
}

TEST_F(PollTest, ClosedDescriptorLosesItsCallback)
{
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   static int fired;
   fired = 0;
   ASSERT_EQ(Poll_Callback(
                 POLL_CS_MAIN, POLL_FLAG_PERIODIC | POLL_FLAG_READ, [](void *) { fired++; },
                 nullptr, POLL_DEVICE, fds[0]),
             POLL_OK);
   // The lowest free number goes to the next descriptor opened, so opening one before the loop
   // runs could reuse this number and hide the case.
   close(fds[0]); // closed without removing its callback
   close(fds[1]);
   LogCapture capture;
   Poll_Callback(POLL_CS_MAIN, 0, Stop, &stop_, POLL_REALTIME, 20000);
   Poll_Loop(true, &stop_, POLL_CS_MAIN);
   EXPECT_EQ(fired, 0);
   // Exactly one line: were the entry kept, each later pass of the loop could report it again.
   EXPECT_EQ(capture.Count("is not open; its callback was removed"), 1u);
}

TEST_F(PollTest, InvokeHookWrapsEveryCallback)
{
   static std::vector<std::string> order;
   order.clear();
   PollConfig cfg{[](PollerFunction fn, void *data) {
      order.push_back("enter");
      fn(data);
      order.push_back("leave");
   }};
   // Replaces the plain setup made by SetUp. The hook receives the function and its data and must
   // make the call itself, or the callback would not run.
   Poll_InitDefaultEx(&cfg);
   auto body = [](void *) { order.push_back("body"); };
   Poll_Callback(POLL_CS_MAIN, 0, body, nullptr, POLL_REALTIME, 0);
   Poll_Callback(POLL_CS_MAIN, 0, body, nullptr, POLL_REALTIME, 1000);
   Poll_Callback(POLL_CS_MAIN, 0, Stop, &stop_, POLL_REALTIME, 10000);
   Poll_Loop(true, &stop_, POLL_CS_MAIN);
   // The last pair has no body because it wraps Stop; the hook still returns before the loop ends.
   EXPECT_EQ(order, (std::vector<std::string>{"enter", "body", "leave", "enter", "body", "leave",
                                              "enter", "leave"}));
}

TEST_F(PollTest, StopFlagEndsLoopAfterTheCallbackThatSetIt)
{
   struct Ctx {
      bool *stop;
      int later = 0;
   } ctx{&stop_};
   // Both due at once: the first sets the flag, the second must not run.
   Poll_Callback(
       POLL_CS_MAIN, 0, [](void *p) { Stop(static_cast<Ctx *>(p)->stop); }, &ctx, POLL_REALTIME, 0);
   Poll_Callback(
       POLL_CS_MAIN, 0, [](void *p) { static_cast<Ctx *>(p)->later++; }, &ctx, POLL_REALTIME, 0);
   Poll_Loop(true, &stop_, POLL_CS_MAIN);
   EXPECT_EQ(ctx.later, 0);
   // An already set flag returns at once.
   Poll_Loop(true, &stop_, POLL_CS_MAIN);
   EXPECT_EQ(ctx.later, 0);
   // The left-over callback runs in the next loop.
   stop_ = false;
   // Delayed by 5 ms so that the left-over callback, already due, runs before the loop is stopped
   // again.
   Poll_Callback(POLL_CS_MAIN, 0, Stop, &stop_, POLL_REALTIME, 5000);
   Poll_Loop(true, &stop_, POLL_CS_MAIN);
   EXPECT_EQ(ctx.later, 1);
}

TEST_F(PollTest, CallbacksAddCallbacksFromInside)
{
   struct Ctx {
      bool *stop;
      int depth = 0;
   } ctx{&stop_};
   // Static so that the lambda can register itself again by name without a capture.
   static PollerFunction chain;
   chain = [](void *p) {
      auto *c = static_cast<Ctx *>(p);
      if (++c->depth == 5) {
         Stop(c->stop);
      } else {
         // Reached at depths 1 to 4; each call adds an entry while the loop is still running the
         // current one.
         Poll_Callback(POLL_CS_MAIN, 0, chain, c, POLL_REALTIME, 100);
      }
   };
   Poll_Callback(POLL_CS_MAIN, 0, chain, &ctx, POLL_REALTIME, 0);
   Poll_Callback(POLL_CS_MAIN, 0, Stop, &stop_, POLL_REALTIME, 5000000);
   Poll_Loop(true, &stop_, POLL_CS_MAIN);
   EXPECT_EQ(ctx.depth, 5);
}

TEST(Hostinfo, TestClockHookReplacesTheClock)
{
   uint64_t real = Hostinfo_SystemTimerNS();
   Hostinfo_SetSystemTimerForTest([]() -> uint64_t { return 123456789; });
   EXPECT_EQ(Hostinfo_SystemTimerNS(), 123456789u);
   // Microseconds are cut, not rounded: 123456789 ns gives 123456.
   EXPECT_EQ(Hostinfo_SystemTimerUS(), 123456u);
   // Null brings back the real clock. The hook is process-wide, and timing tests would see a
   // frozen clock if it stayed.
   Hostinfo_SetSystemTimerForTest(nullptr);
   EXPECT_GE(Hostinfo_SystemTimerNS(), real);
   EXPECT_GT(Hostinfo_SystemUpTime(), 0u);
   uint32_t mhz = 0;
   // The rated speed may be unavailable on a machine, so it is checked only when the call
   // succeeds.
   if (Hostinfo_GetRatedCpuMhz(0, &mhz)) {
      EXPECT_GT(mhz, 0u);
   }
   EXPECT_FALSE(Hostinfo_GetRatedCpuMhz(100000, &mhz));
}

} // namespace
