/*
 * Decides when the next frame is composed and then runs it for the registered watchers. Requests
 * enter through the EndFrame functions and meet in ScheduleEndFrame, which picks a delay from the
 * frame rate and the coalescing period, then queues a timer or posts the end-frame action.
 * QELFrame_DoEndFrame closes the request, composes the screens under the QEL lock and serves the
 * watchers by their bits. Both share gFrame, guarded by gFrameLock, which exists only between
 * PowerOn and PowerOff. The watcher set also determines the rate, so SetWatching recomputes it.
 */
#include "main/console/qelFrame.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <limits>

#include "backends/winBSOD/winBSOD.h"
#include "main/console/qelControlMgr.h"
#include "main/console/qelScreenShotMgr.h"
#include "main/qelAction.h"
#include "main/qelLocks.h"
#include "main/qelPollClients.h"
#include "main/qelRoleCommon.h"
#include "main/qelStats.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "swb/swbComp.h"

QELSTAT_DEFINE_COUNTER(QELFrame_EndFrameImmediately);
QELSTAT_DEFINE_COUNTER(QELFrame_EndFrameLater);
QELSTAT_DEFINE_COUNTER(QELFrame_EndFrameRateLimited);
QELSTAT_DEFINE_COUNTER(QELFrameScheduleEndFrame);
QELSTAT_DEFINE_COUNTER(QELFrame_FrameRequestRedundant);
QELSTAT_DEFINE_COUNTER(QELFrame_FrameRequestNoWatchers);
QELSTAT_DEFINE_COUNTER(QELFrame_CoalescingDelayUS);
QELSTAT_DEFINE_COUNTER(QELFrame_RedundantSchedule);
QELSTAT_DEFINE_COUNTER(QELFrame_SchedulingDelayUS);
QELSTAT_DEFINE_COUNTER(QELFrameEndFrameCB);
QELSTAT_DEFINE_COUNTER(QELFrame_WatcherNone);
QELSTAT_DEFINE_COUNTER(QELFrame_StartWatching);
QELSTAT_DEFINE_COUNTER(QELFrame_StopWatching);
QELSTAT_DEFINE_TIMER(QELFrame_SchedulingLatency);
QELSTAT_DEFINE_TIMER(QELFrame_DoEndFrame);
QELSTAT_DEFINE_TIMER(QELFrame_FlushFrame);
QELSTAT_DEFINE_TIMER(QELFrame_WatcherWinBSOD);
QELSTAT_DEFINE_TIMER(QELFrame_WatcherScreenshot);
QELSTAT_DEFINE_TIMER(QELFrame_WatcherWinComp);
QELSTAT_DEFINE_TIMER(QELFrame_WatcherVNC);
QELSTAT_DEFINE_TIMER(QELFrame_WatcherQELHost);
QELSTAT_DEFINE_TIMER(QELFrame_WatcherISB);
QELSTAT_DEFINE_TIMER(QELFrame_QELControlMgr);

namespace {

constexpr uint32_t kFrameLogRouting = 0x1140;
constexpr int64_t kMaxFPS = 1000000;

// Rate class of each watcher bit.
constexpr uint32_t kWatcherRate[QELFRAME_WATCHER_COUNT] = {
   QELFRAME_RATE_LOW,   QELFRAME_RATE_NONE,  QELFRAME_RATE_LOCAL,    QELFRAME_RATE_LOCAL,
   QELFRAME_RATE_REMOTING, QELFRAME_RATE_LOCAL, QELFRAME_RATE_LOW,   QELFRAME_RATE_NONE,
   QELFRAME_RATE_LOCAL, QELFRAME_RATE_LOCAL,
};
// Indexed by rate class, so the order must match the values of the QELFRAME_RATE constants.
constexpr const char *kRateName[] = {"NONE", "LOW", "REMOTING", "LOCAL"};
// Watchers that make no active watcher for HasActiveWatchers.
constexpr uint32_t kPassiveWatchers = 1u << 0 | 1u << 1 | 1u << 6 | 1u << 7;

// Times are in microseconds on the clock that NowUS reads.
struct FrameState {
   // When DoEndFrame last began a watched frame; the rate limit counts from here.
   int64_t lastEnd;
   // Target time of the latest schedule. While coalescing, later requests aim at it instead of
   // moving it back.
   int64_t deadline;
   // Shortest spacing between rate-limited frames; 0 sets no spacing.
   uint64_t interval;
   uint32_t rateClass;
   int64_t coalesceDelay;
   int64_t maxFPS;  // settings, clamped to 0..1,000,000
   int64_t lowFPS;
   bool alwaysMax;
   // Read without the lock by the redundant-request test; stored under it.
   std::atomic<bool> requested;
   // True while EndFrameCB is queued, so that it can be removed before another is queued or the
   // lock is destroyed.
   bool callbackPending;
   // Set when a caller's own delay opens a waiting period, and cleared by the next DoEndFrame.
   bool coalescing;
   bool powered;
   uint32_t watchers;
#if QEL_BUILD_STATS
   QELStatsSpanTimer span;
#endif
   // Kept outside the statistics build condition because the scheduling code tests it in either
   // build.
   bool spanRunning;
};
FrameState gFrame;
MXUserExclLock *gFrameLock;

void FrameLog(uint32_t level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void FrameLog(uint32_t level, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   // The low four bits of the routing value are zero, so the OR acts as an addition: level 2 gives
   // 0x114A. Levels above 7 would spill into the routing bits.
   LogV(kFrameLogRouting | (8 + level), fmt, ap);
   va_end(ap);
}

int64_t NowUS(void)
{
   return int64_t(Hostinfo_SystemTimerNS() / 1000);
}

int64_t SatAdd(int64_t a, int64_t b)
{
   int64_t r;
   if (__builtin_add_overflow(a, b, &r)) {
      // An addition overflows only when both operands have the same sign, so the sign of b tells
      // which limit was passed.
      return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
   }
   return r;
}

int64_t SatSub(int64_t a, int64_t b)
{
   int64_t r;
   if (__builtin_sub_overflow(a, b, &r)) {
      // Subtracting a negative b moves the result up, so here a negative b means the upper limit.
      return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
   }
   return r;
}

// The peer gives the rates as s64: a negative rate means no limit (0), and
// no rate is above one frame per microsecond.
int64_t ClampFPS(const char *key, int64_t v)
{
   int64_t c = std::clamp<int64_t>(v, 0, kMaxFPS);
   if (c != v) {
      FrameLog(0, "QELFrame: %s of %lld is out of range, using %lld\n", key, (long long)v,
               (long long)c);
   }
   return c;
}

bool ChecksOn(void)
{
   return QELConfig.qel_allowFrameWatchingChecks != 0;
}

void UpdateRate(void)
{
   // LOW is the floor: with no watchers, or only watchers of class NONE, the low rate applies.
   uint32_t cls = QELFRAME_RATE_LOW;
   for (uint32_t bit = 0; bit < QELFRAME_WATCHER_COUNT; bit++) {
      if ((gFrame.watchers & (1u << bit)) != 0) {
         // The fastest class wins, which relies on the rate constants rising from NONE to LOCAL.
         cls = std::max(cls, kWatcherRate[bit]);
      }
   }
   int64_t fps;
   if (cls == QELFRAME_RATE_LOW) {
      fps = gFrame.lowFPS;
   } else if (cls == QELFRAME_RATE_REMOTING) {
      int32_t remote = QELConfig.RemoteDisplay_maxFPS;
      // An unset remote rate becomes 67 frames per second; other values are held to 3..100, so 200
      // becomes 100.
      fps = remote == 0 ? 67 : std::clamp<int32_t>(remote, 3, 100);
   } else {
      fps = gFrame.maxFPS;
   }
   if (cls != gFrame.rateClass) {
      FrameLog(2, "QELFrame: Switching to %s compositing rate: fps=%d\n", kRateName[cls], int(fps));
      gFrame.rateClass = cls;
   }
   // The general maximum caps every class, but 0 means no maximum and must not be taken as a cap.
   // A remoting rate of 67 with a maximum of 30 ends up at 30.
   if (gFrame.maxFPS != 0 && gFrame.maxFPS < fps) {
      fps = gFrame.maxFPS;
      FrameLog(2, "QELFrame: Clamped fps to %d\n", int(fps));
   }
   // 60 frames per second give 16666 microseconds. Zero is kept apart to avoid dividing by it, and
   // the clamp at 1,000,000 keeps any other interval at 1 or more.
   gFrame.interval = fps == 0 ? 0 : uint64_t(1000000 / fps);
}

void EndFrameCB(void *);

// Takes gFrameLock itself, so callers must not hold it. An immediate request ignores the rate
// limit, coalescing and the watcher test; any other waits for whichever of them applies.
void ScheduleEndFrame(int64_t callerDelay, bool immediate)
{
   QELSTAT_INC(QELFrameScheduleEndFrame);
   // A cheap test without the lock, since frames may be requested often. Immediate requests skip
   // it, which lets EndFrameCB and HostFrameFinished complete a request that is already marked.
   if (!immediate && gFrame.requested.load(std::memory_order_relaxed)) {
      QELSTAT_INC(QELFrame_FrameRequestRedundant);
      return;
   }
   MXUser_AcquireExclLock(gFrameLock);
   gFrame.requested.store(true, std::memory_order_relaxed);
   int64_t now;
   int64_t delay;
   if (immediate) {
      now = NowUS();
      delay = 0;
   } else {
      // The request stays marked on this return, so further delayed requests end at the test
      // above. When a first watcher arrives, SetWatching asks for an immediate frame, and that
      // frame clears the mark.
      if (ChecksOn() && gFrame.watchers == 0) {
         QELSTAT_INC(QELFrame_FrameRequestNoWatchers);
         MXUser_ReleaseExclLock(gFrameLock);
         return;
      }
      now = NowUS();
      // Held at 0 or above so that the unsigned comparison below cannot turn a negative time into
      // a huge one.
      int64_t since = std::max<int64_t>(SatSub(now, gFrame.lastEnd), 0);
      if (gFrame.coalescing) {
         // A waiting period is already open, so this request joins its deadline rather than
         // extending it.
         delay = std::max<int64_t>(SatSub(gFrame.deadline, now), 0);
      } else if (gFrame.interval >= uint64_t(since)) {
         // Too soon after the last frame, so wait out the interval. With the last frame at 100000,
         // an interval of 16666 and now at 105000, the frame is due at 116666 and the delay is
         // 11666.
         int64_t due = SatAdd(gFrame.lastEnd, int64_t(gFrame.interval));
         delay = std::max<int64_t>(SatSub(due, now), 0);
      } else {
         // The rate limit is already met, so only the caller's delay counts. A positive one opens
         // a waiting period that gathers later requests into the same frame.
         delay = callerDelay;
         if (delay > 0) {
            gFrame.coalescing = true;
            QELSTAT_ADD(QELFrame_CoalescingDelayUS, delay);
         }
      }
   }
   int64_t target = SatAdd(now, delay);
   if (gFrame.callbackPending) {
      // Removed before a new one is queued, so at most one deadline timer exists.
      QELPollClients_Remove(0, EndFrameCB, nullptr);
      gFrame.callbackPending = false;
      // Must be read before the deadline is overwritten below. The comparison within 499
      // microseconds only feeds a counter; the timer is replaced either way.
      int64_t remaining = std::max<int64_t>(SatSub(gFrame.deadline, now), 0);
      if (delay > 0 && SatSub(delay, remaining) <= 499 && SatSub(remaining, delay) <= 499) {
         QELSTAT_INC(QELFrame_RedundantSchedule);
      }
   }
   // Started by the first schedule and left running by later ones, so the span covers the whole
   // wait until DoEndFrame.
   if (!gFrame.spanRunning) {
#if QEL_BUILD_STATS
      QELSTAT_SPAN_START(gFrame.span);
#endif
      gFrame.spanRunning = true;
      QELSTAT_ADD(QELFrame_SchedulingDelayUS, delay);
   }
   gFrame.deadline = target;
   if (delay > 0) {
      if (QELPollClients_Queue(0, EndFrameCB, nullptr, uint64_t(delay)) == 0) {
         gFrame.callbackPending = true;
      }
   } else {
      // Nothing to wait for, so the frame is posted as an action instead of being composed here,
      // where the frame lock is held.
      QELThread_PostActions(1u << QELACTION_END_FRAME, false);
   }
   MXUser_ReleaseExclLock(gFrameLock);
}

void EndFrameCB(void *)
{
   QELSTAT_INC(QELFrameEndFrameCB);
   MXUser_AcquireExclLock(gFrameLock);
   // The timer has fired, so the mark is cleared first; otherwise ScheduleEndFrame would try to
   // remove this callback. The lock is released before that call because it takes the same lock.
   gFrame.callbackPending = false;
   MXUser_ReleaseExclLock(gFrameLock);
   ScheduleEndFrame(0, true);
}

void PeriodicCB(void *)
{
   QELFrame_EndFrameRateLimited();
}

uint64_t PeriodUS(void)
{
   // A maximum of 0 would divide by zero, so it counts as 1 and gives a period of one second.
   return uint64_t(1000000 / std::max<int64_t>(gFrame.maxFPS, 1));
}

}  // namespace

void QELFrame_PowerOn(void)
{
   FrameLog(1, "QELFrame: Powering on QELFrame\n");
   gFrame.lastEnd = 0;
   gFrame.deadline = 0;
   gFrame.interval = 0;
   // UpdateRate never selects NONE, so its first run sees a change of class and records it.
   gFrame.rateClass = QELFRAME_RATE_NONE;
   gFrame.requested.store(false);
   gFrame.callbackPending = false;
   gFrame.coalescing = false;
   gFrame.watchers = 0;
   gFrame.spanRunning = false;
#if QEL_BUILD_STATS
   gFrame.span = {QELStatVar_QELFrame_SchedulingLatency, 0, 0};
#endif
   gFrameLock = MXUser_CreateExclLock("qelFrame", 2000);
   gFrame.coalesceDelay = std::max<int64_t>(QELConfig.qel_updateCoalescePeriodUS, 0);
   gFrame.maxFPS = ClampFPS("qel.maxCompositingFPS", QELConfig.qel_maxCompositingFPS);
   gFrame.lowFPS = ClampFPS("qel.lowCompositingFPS", QELConfig.qel_lowCompositingFPS);
   gFrame.alwaysMax = QELConfig.qel_alwaysMaxFramerate != 0;
   MXUser_AcquireExclLock(gFrameLock);
   UpdateRate();
   // Backdated by one interval, so the first request after power-on does not have to wait out the
   // rate limit.
   gFrame.lastEnd = SatSub(NowUS(), int64_t(gFrame.interval));
   gFrame.requested.store(false);
   gFrame.powered = true;
   MXUser_ReleaseExclLock(gFrameLock);
   if (gFrame.alwaysMax) {
      QELPollClients_Queue(1, PeriodicCB, nullptr, PeriodUS());
   }
}

void QELFrame_PowerOff(void)
{
   // The periodic callback reaches ScheduleEndFrame, which needs the lock, so it is removed before
   // the lock is destroyed.
   if (gFrame.alwaysMax) {
      QELPollClients_Remove(1, PeriodicCB, nullptr);
   }
   // A deadline timer left queued would run on the destroyed lock.
   MXUser_AcquireExclLock(gFrameLock);
   if (gFrame.callbackPending) {
      QELPollClients_Remove(0, EndFrameCB, nullptr);
      gFrame.callbackPending = false;
   }
   MXUser_ReleaseExclLock(gFrameLock);
   MXUser_DestroyExclLock(gFrameLock);
   gFrameLock = nullptr;
   gFrame.powered = false;
}

void QELFrame_EndFrameImmediately(void)
{
   QELSTAT_INC(QELFrame_EndFrameImmediately);
   ScheduleEndFrame(0, true);
}

void QELFrame_EndFrameLater(void)
{
   QELSTAT_INC(QELFrame_EndFrameLater);
   ScheduleEndFrame(gFrame.coalesceDelay, false);
}

void QELFrame_EndFrameRateLimited(void)
{
   QELSTAT_INC(QELFrame_EndFrameRateLimited);
   ScheduleEndFrame(0, false);
}

void QELFrame_HostFrameFinished(void)
{
   // A finished host frame brings an outstanding request forward, past its rate or coalescing
   // delay. Without an outstanding request it does nothing.
   if (gFrame.requested.load(std::memory_order_relaxed) && QELConfig.qel_ignoreHostFrames == 0) {
      QELFrame_EndFrameImmediately();
   }
}

void QELFrame_SetWatching(uint32_t watcher, bool on)
{
   // Also keeps the shifts below within the watcher bits.
   VERIFY(watcher < QELFRAME_WATCHER_COUNT);
   MXUser_AcquireExclLock(gFrameLock);
   uint32_t before = gFrame.watchers;
   if (on) {
      gFrame.watchers |= 1u << watcher;
   } else {
      gFrame.watchers &= ~(1u << watcher);
   }
   uint32_t after = gFrame.watchers;
   UpdateRate();
   MXUser_ReleaseExclLock(gFrameLock);

   // Only the step between no watchers and some watchers matters from here on. Going from one
   // watcher to two leaves both tests false, hence equal, and returns.
   if (!ChecksOn() || (before == 0) == (after == 0)) {
      return;
   }
   if (after != 0) {
      QELSTAT_INC(QELFrame_StartWatching);
      FrameLog(1, "QELFrame: Started watching frames\n");
   } else {
      QELSTAT_INC(QELFrame_StopWatching);
      FrameLog(1, "QELFrame: Stopped watching frames\n");
   }
   // Done after the lock is released, since the immediate frame request takes it again.
   SWBScreenComp_UpdateAllScreens();
   QELFrame_EndFrameImmediately();
}

bool QELFrame_IsWatching(void)
{
   // With the checks switched off, frames count as watched whatever the watcher bits say.
   return !ChecksOn() || gFrame.watchers != 0;
}

bool QELFrame_IsWatcher(uint32_t watcher)
{
   return watcher < QELFRAME_WATCHER_COUNT && (gFrame.watchers & (1u << watcher)) != 0;
}

bool QELFrame_HasActiveWatchers(void)
{
   // The passive bits 0, 1, 6 and 7 form the mask 0xC3: watchers 0x41 leave nothing and give
   // false, while 0x45 leaves bit 2 and gives true.
   return !ChecksOn() || (gFrame.watchers & ~kPassiveWatchers) != 0;
}

// Takes the frame lock and the QEL lock one after the other, never together, so the caller must
// hold neither.
void QELFrame_DoEndFrame(void)
{
   QELSTAT_SCOPED_TIMER(QELFrame_DoEndFrame);
   MXUser_AcquireExclLock(gFrameLock);
   if (gFrame.spanRunning) {
#if QEL_BUILD_STATS
      QELSTAT_SPAN_STOP(gFrame.span);
#endif
      gFrame.spanRunning = false;
   }
   gFrame.coalescing = false;
   if (ChecksOn() && gFrame.watchers == 0) {
      QELSTAT_INC(QELFrame_WatcherNone);
      MXUser_ReleaseExclLock(gFrameLock);
      return;
   }
   gFrame.lastEnd = NowUS();
   // Cleared before composing, so that a request arriving during the frame schedules another one
   // instead of being dropped as redundant.
   gFrame.requested.store(false, std::memory_order_relaxed);
   // The whole frame works from this copy; a watcher that changes after the lock is released takes
   // effect with the next frame.
   uint32_t watchers = gFrame.watchers;
   MXUser_ReleaseExclLock(gFrameLock);

   {
      QELSTAT_SCOPED_TIMER(QELFrame_FlushFrame);
      QELRoleCommon_EndFrame();
   }

   QEL_Lock();
   uint32_t screens = SWBScreenComp_BeginFrame();
   SWBScreenComp_PrepareFrame();
   auto has = [watchers](uint32_t bit) { return (watchers & (1u << bit)) != 0; };
   if (has(QELFRAME_WATCHER_WINBSOD)) {
      QELSTAT_SCOPED_TIMER(QELFrame_WatcherWinBSOD);
      for (uint32_t s = 0; s < 32; s++) {
         // One bit per screen: a mask of 5 updates screens 0 and 2.
         if ((screens & (1u << s)) != 0) {
            WinBSOD_ScreenUpdate(s);
         }
      }
   }
   if (has(QELFRAME_WATCHER_VNC)) {
      // No remote console server runs in this process.
      NOT_IMPLEMENTED();
   }
   if (has(QELFRAME_WATCHER_WINCOMP)) {
      QELSTAT_SCOPED_TIMER(QELFrame_WatcherWinComp);
      SWBWinComp_UpdateScreens(screens);
   }
   if (has(QELFRAME_WATCHER_SCREENSHOT)) {
      QELSTAT_SCOPED_TIMER(QELFrame_WatcherScreenshot);
      QELScreenShotMgr_EndFrame();
   }
   if (has(QELFRAME_WATCHER_QELHOST)) {
      QELSTAT_SCOPED_TIMER(QELFrame_WatcherQELHost);
   }
   if (has(QELFRAME_WATCHER_CONTROLMGR)) {
      QELSTAT_SCOPED_TIMER(QELFrame_QELControlMgr);
      QELControlMgr_EndFrame();
   }
   if (has(QELFRAME_WATCHER_ISB)) {
      QELSTAT_SCOPED_TIMER(QELFrame_WatcherISB);
   }
   SWBScreenComp_EndFrame();
   QEL_Unlock();
}

QELFrameInfo QELFrame_GetInfo(void)
{
   // Filled by position, so the order must follow the fields of QELFrameInfo.
   return {gFrame.lastEnd,         gFrame.deadline,   gFrame.interval,
           gFrame.rateClass,       gFrame.watchers,   gFrame.coalesceDelay,
           gFrame.requested.load(), gFrame.callbackPending, gFrame.coalescing,
           gFrame.powered};
}

bool QELFrame_IsLockHeld(void)
{
   // The null test allows the question before power-on and after power-off, when no lock exists.
   return gFrameLock != nullptr && MXUser_IsCurThreadHoldingExclLock(gFrameLock);
}
