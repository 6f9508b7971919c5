// The backdoor pointer: the guest's absolute pointer reads and writes, grab
// and ungrab notices, and the hand-over of the position to the cursor
// position and the remote-console manager.
#include <atomic>
#include <cstring>

#include "input/qelBackdoorPtr.h"
#include "input/qelCursorPosition.h"
#include "main/qelLocks.h"
#include "main/qelStats.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "swb/swb.h"

// Answers the guest's pointer reads from a locked state record and turns its writes into a poll
// callback. A write stores the wanted position and fires the poll client; the callback later takes
// the locks, hands the point to the cursor position and, if a remote hand-over is under way, to
// the remote manager. Grab notices set the position that reads return; an asynchronous grab is
// finished by a later read, which maps its point and runs its callback. Locks are taken in the
// order QEL lock, backdoor pointer lock, cursor position lock.
QELSTAT_DEFINE_COUNTER(QEL_BackdoorGetPtr);
QELSTAT_DEFINE_COUNTER(QEL_BackdoorSetPtr);
QELSTAT_DEFINE_COUNTER(QELBackdoorPtr_NotifyGrab);
QELSTAT_DEFINE_COUNTER(QELBackdoorPtr_AsyncNotifyGrab);
QELSTAT_DEFINE_COUNTER(QELBackdoorPtr_NotifyUngrab);
QELSTAT_DEFINE_COUNTER(QELBackdoorPtr_NotifyRemoteGrab);
QELSTAT_DEFINE_COUNTER(QELBackdoorPtr_NotifyRemoteUngrab);

void QELRemoteMgr_ForwardPointerPos(int32_t x, int32_t y);

namespace {

constexpr QPoint kNoPosition{-100, -100};

struct BackdoorState {
   uint8_t powered;
   // 0 is idle. A remote grab or ungrab sets 1, the next guest read answers no position and moves
   // it to 2, and the next poll callback forwards its point and returns it to 0.
   int32_t remoteState;
   std::atomic<uint8_t> guestPolled;  // read without the lock
   uint8_t remoteGrabbed;
   std::atomic<uint64_t> requestedPos;  // x in the low half, y in the high half
   QELPollClient pollClient;
   QPoint grabPoint;
   int32_t grabWindow;
   QELBackdoorGrabCallback grabCallback;
   // What guest reads return; the guest's own writes change cursorPos, not this.
   QPoint position;
   uint8_t grabPointMapped;
   QPoint cursorPos;
   uint64_t cursorPosTime;
};

BackdoorState gBD;

uint64_t NowUS(void)
{
   return Hostinfo_SystemTimerNS() / 1000;
}

// Masking y stops the sign bits of a negative y from overwriting x: (5, -1) packs to 0x0005FFFF,
// and kNoPosition to 0xFF9CFF9C.
uint32_t Pack(const QPoint &p)
{
   return (uint32_t)p.x << 16 | ((uint32_t)p.y & 0xFFFF);
}

// Both halves go through uint32_t so that a negative x does not spread ones into y: (-1, 2)
// becomes 0x00000002FFFFFFFF. One 64-bit value keeps the x and y of a write together.
uint64_t PackRequest(int32_t x, int32_t y)
{
   return (uint64_t)(uint32_t)x | (uint64_t)(uint32_t)y << 32;
}

QPoint UnpackRequest(uint64_t v)
{
   return QPoint{(int32_t)(uint32_t)v, (int32_t)(uint32_t)(v >> 32)};
}

// A callback is set exactly while a grab point is still unmapped, so whoever changes one field
// must change the other under the same lock.
void CheckGrabInvariant(void)
{
   ASSERT((gBD.grabCallback != nullptr) != (gBD.grabPointMapped != 0));
}

// Hands the position to the cursor position (caller holds the lock).
void HandOver(const QPoint &p, uint8_t poke)
{
   QELCursorPosition_SetBackdoorPosition(&p, poke, gBD.cursorPosTime);
}

}  // namespace

void QELBackdoorPtr_Unlock(void)
{
   MXUser_ReleaseExclLock(qelBackdoorPtrLock);
}

void QELBackdoorPtr_PowerOn(void)
{
   Log("QELBackdoorPtr: Powering on QELBackdoorPtr\n");
   QELBackdoorPtr_Lock();
   gBD.powered = 0;
   gBD.remoteState = 0;
   gBD.guestPolled.store(0);
   gBD.remoteGrabbed = 0;
   gBD.requestedPos.store(0);
   gBD.pollClient = QELPollClient{};
   gBD.grabPoint = QPoint{0, 0};
   gBD.position = kNoPosition;
   gBD.grabWindow = -1;
   gBD.grabCallback = nullptr;
   // Pairs with the null callback; zero here would trip CheckGrabInvariant on the first read.
   gBD.grabPointMapped = 1;
   gBD.cursorPos = QPoint{0, 0};
   gBD.cursorPosTime = 0;
   QELBackdoorPtr_Unlock();
   QELPoll_Register(&gBD.pollClient, QELBackdoorPtr_PollCallback);
   QELBackdoorPtr_Lock();
   gBD.powered = 1;
   QELBackdoorPtr_Unlock();
}

void QELBackdoorPtr_PowerOff(void)
{
   QELBackdoorPtr_Lock();
   gBD.powered = 0;
   QELBackdoorPtr_Unlock();
}

uint32_t QEL_BackdoorGetPtr(void)
{
   QELSTAT_INC(QEL_BackdoorGetPtr);
   QELBackdoorPtr_Lock();
   gBD.guestPolled.store(1);
   CheckGrabInvariant();
   QPoint answer;
   if (gBD.grabWindow == -1) {
      answer = gBD.remoteGrabbed ? gBD.position : kNoPosition;
      if (gBD.remoteState == 1) {
         gBD.remoteState = 2;
         answer = kNoPosition;
      }
      QELBackdoorPtr_Unlock();
      return Pack(answer);
   }
   answer = gBD.position;
   // The one-time no-position answer goes first: an unmapped grab keeps its callback and is
   // finished by the read after this one.
   if (gBD.remoteState == 1) {
      gBD.remoteState = 2;
      answer = kNoPosition;
   } else if (!gBD.grabPointMapped) {
      // An asynchronous grab waits for this read to map its point.
      uint32_t window = (uint32_t)gBD.grabWindow;
      QPoint grabPoint = gBD.grabPoint;
      // If mapping fails, the earlier position is used and the callback still runs, so the grabber
      // is not left waiting.
      if (!SWBQuery_MapWindowPointToGlobal(window, &grabPoint, &answer)) {
         answer = gBD.position;
      }
      gBD.grabPointMapped = 1;
      QELBackdoorGrabCallback cb = gBD.grabCallback;
      gBD.grabCallback = nullptr;
      gBD.position = gBD.cursorPos = answer;
      gBD.cursorPosTime = NowUS();
      HandOver(answer, 0);
      // The callback needs the QEL lock, which PollCallback takes before this one, so this lock
      // must be released first; the locals keep the callback's arguments steady after that. It
      // gets the window-relative point, not the mapped one.
      QELBackdoorPtr_Unlock();
      if (cb != nullptr) {
         QEL_Lock();
         cb(window, &grabPoint);
         QEL_Unlock();
      }
      return Pack(answer);
   }
   QELBackdoorPtr_Unlock();
   return Pack(answer);
}

void QEL_BackdoorSetPtr(int32_t x, int32_t y)
{
   QELSTAT_INC(QEL_BackdoorSetPtr);
   // Stored before the pending flag is tested, so a poll already on its way can pick up the newest
   // point. Writes of (10, 20) and (30, 40) before the callback runs can give one callback, with
   // (30, 40).
   gBD.requestedPos.store(PackRequest(x, y));
   uint8_t expected = 0;
   if (__atomic_compare_exchange_n(&gBD.pollClient.pending, &expected, 1, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
      if (!QELPoll_Fire(&gBD.pollClient, QELBackdoorPtr_PollCallback, 0)) {
         // A failed fire must clear the flag, or later writes would find it set and not fire.
         __atomic_store_n(&gBD.pollClient.pending, 0, __ATOMIC_RELEASE);
      }
   }
}

void QELBackdoorPtr_PollCallback(void)
{
   QEL_Lock();
   QPoint p = UnpackRequest(gBD.requestedPos.load());
   QELBackdoorPtr_Lock();
   gBD.cursorPos = p;
   gBD.cursorPosTime = NowUS();
   HandOver(p, 1);
   if (gBD.remoteState == 2) {
      gBD.remoteState = 0;
      QELBackdoorPtr_Unlock();
      QELRemoteMgr_ForwardPointerPos(p.x, p.y);
   } else {
      QELBackdoorPtr_Unlock();
   }
   QEL_Unlock();
}

void QELBackdoorPtr_NotifyGrab(uint32_t window, const QPoint *point)
{
   QELSTAT_INC(QELBackdoorPtr_NotifyGrab);
   QELBackdoorPtr_Lock();
   gBD.grabWindow = (int32_t)window;
   gBD.grabPointMapped = 1;
   // A synchronous grab drops an unfinished asynchronous one without calling its callback.
   gBD.grabCallback = nullptr;
   gBD.grabPoint = *point;
   QPoint mapped;
   if (SWBQuery_MapWindowPointToGlobal(window, point, &mapped)) {
      gBD.position = mapped;
   } else {
      Log("QELBackdoorPtr: Failed to map grab point to virtual coordinates.\n");
   }
   QELBackdoorPtr_Unlock();
}

bool QELBackdoorPtr_AsyncNotifyGrab(uint32_t window, const QPoint *point, QELBackdoorGrabCallback callback)
{
   QELSTAT_INC(QELBackdoorPtr_AsyncNotifyGrab);
   VERIFY(callback != nullptr);
   QELBackdoorPtr_Lock();
   if (QELCursorPosition_IsUngrabPending()) {
      ASSERT(gBD.grabWindow == -1);
      QELBackdoorPtr_Unlock();
      return false;
   }
   gBD.grabWindow = (int32_t)window;
   gBD.grabPoint = *point;
   gBD.grabCallback = callback;
   gBD.grabPointMapped = 0;
   QELBackdoorPtr_Unlock();
   return true;
}

void QELBackdoorPtr_NotifyUngrab(void)
{
   QELSTAT_INC(QELBackdoorPtr_NotifyUngrab);
   QELBackdoorPtr_Lock();
   gBD.grabPointMapped = 1;
   gBD.grabWindow = -1;
   gBD.grabCallback = nullptr;
   QELCursorPosition_ClearWindow();
   QELBackdoorPtr_Unlock();
}

void QELBackdoorPtr_NotifyRemoteGrab(const int32_t xy[2])
{
   QELSTAT_INC(QELBackdoorPtr_NotifyRemoteGrab);
   QPoint p{xy[0], xy[1]};
   QELBackdoorPtr_Lock();
   gBD.cursorPos = p;
   gBD.cursorPosTime = NowUS();
   HandOver(p, 1);
   gBD.remoteGrabbed = 1;
   gBD.remoteState = 1;
   gBD.position = p;
   QELBackdoorPtr_Unlock();
}

void QELBackdoorPtr_NotifyRemoteUngrab(void)
{
   QELSTAT_INC(QELBackdoorPtr_NotifyRemoteUngrab);
   QELBackdoorPtr_Lock();
   gBD.remoteGrabbed = 0;
   // HandOver passes this time on, so it is zeroed first: the backdoor position then looks as old
   // as the timer itself when a type is next chosen. Poke 0 keeps the hand-over from counting as
   // movement.
   gBD.cursorPosTime = 0;
   HandOver(gBD.cursorPos, 0);
   gBD.remoteState = 1;
   QELBackdoorPtr_Unlock();
}

uint64_t QELBackdoorPtr_GetLastUpdateTime(void)
{
   QELBackdoorPtr_Lock();
   uint64_t t = gBD.cursorPosTime;
   QELBackdoorPtr_Unlock();
   return t;
}

bool QELBackdoorPtr_GuestHasPolled(void)
{
   return gBD.guestPolled.load(std::memory_order_relaxed) != 0;
}

QELBackdoorPtrView QELBackdoorPtr_ViewForTest(void)
{
   QELBackdoorPtrView v;
   v.remoteState = gBD.remoteState;
   v.remoteGrabbed = gBD.remoteGrabbed != 0;
   v.grabWindow = gBD.grabWindow;
   v.grabPointMapped = gBD.grabPointMapped != 0;
   v.callbackSet = gBD.grabCallback != nullptr;
   v.position = gBD.position;
   v.cursorPos = gBD.cursorPos;
   v.cursorPosTime = gBD.cursorPosTime;
   v.requestedPos = UnpackRequest(gBD.requestedPos.load());
   v.pollClient = &gBD.pollClient;
   return v;
}
