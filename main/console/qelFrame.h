// Frame pacing: producers ask for a frame; the scheduler turns a burst of
// requests into one end of frame (action EndFrame), no sooner than the frame
// interval after the previous one and, for "later" requests, after the
// coalescing delay. The interval follows the rate class of the watchers.
#pragma once

#include <cstdint>

enum QELFrameWatcher : uint32_t {
   QELFRAME_WATCHER_WINBSOD = 0,
   QELFRAME_WATCHER_SCREENSHOT = 1,
   QELFRAME_WATCHER_WINCOMP = 2,
   QELFRAME_WATCHER_UNUSED3 = 3,
   QELFRAME_WATCHER_VNC = 4,
   QELFRAME_WATCHER_QELHOST = 5,
   QELFRAME_WATCHER_UNUSED6 = 6,
   QELFRAME_WATCHER_UNUSED7 = 7,
   QELFRAME_WATCHER_ISB = 8,
   QELFRAME_WATCHER_CONTROLMGR = 9,
   QELFRAME_WATCHER_COUNT = 10,
};

enum QELFrameRate : uint32_t {
   QELFRAME_RATE_NONE = 0,
   QELFRAME_RATE_LOW = 1,
   QELFRAME_RATE_REMOTING = 2,
   QELFRAME_RATE_LOCAL = 3,
};

void QELFrame_PowerOn(void);
void QELFrame_PowerOff(void);
void QELFrame_EndFrameImmediately(void);
void QELFrame_EndFrameLater(void);
void QELFrame_EndFrameRateLimited(void);
void QELFrame_HostFrameFinished(void);
void QELFrame_SetWatching(uint32_t watcher, bool on);
bool QELFrame_IsWatching(void);
bool QELFrame_IsWatcher(uint32_t watcher);
bool QELFrame_HasActiveWatchers(void);
void QELFrame_DoEndFrame(void);

// The scheduler's state, for tests.
struct QELFrameInfo {
   int64_t lastEnd;
   int64_t deadline;
   uint64_t interval;
   uint32_t rateClass;
   uint32_t watchers;
   int64_t coalesceDelay;
   bool requested;
   bool callbackPending;
   bool coalescing;
   bool powered;
};
QELFrameInfo QELFrame_GetInfo(void);
// True when the calling thread holds the frame lock.
bool QELFrame_IsLockHeld(void);
