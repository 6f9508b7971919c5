/*
 * Keeps pointer permissions and a bounded queue of remote input, and answers role hooks with small
 * fixed replies. A queued record is checked, copied in under gQueueLock, and the poll client is
 * fired unless a fire is already pending. The drain later takes records out one at a time and
 * passes them to the input converter, whose callbacks end in NOT_IMPLEMENTED or NOT_REACHED.
 * QELRoleCommon_PowerOn must run before input is queued, because it registers the client and
 * initialises the converter that the drain uses.
 */
#include "main/qelRoleCommon.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "input/qelGamingMouse.h"
#include "input/qelInputConverter.h"
#include "main/qelPollClients.h"
#include "main/qelStats.h"
#include "main/qelThreadLocks.h"
#include "platform/qelbase/keyboard.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"
#include "role/common/qelRoleMain.h"

namespace {

struct RoleCommonState {
   // Index 0 is relative forced, 1 absolute allowed, 2 relative on request and 3 the separate flag
   // 4.
   uint8_t pointerCaps[4];
   std::deque<QELInputState> queue;
   // Mirrors queue.size(); a push or pop changes both under gQueueLock, so the limit test and the
   // emptiness test agree.
   uint32_t count;
   QELPollClient client;
   QELInputConverter converter;
   std::atomic<uint64_t> svgaLoops;
};
RoleCommonState gRC;
QELSTAT_DEFINE_COUNTER(QELRoleCommon_RemoteInputRefused);
std::mutex gQueueLock;  // "qelRemoteInputQueueLock"

bool IsRemoteClientRole(void)
{
   return QELRoleMain_GetRole() == QELROLE_REMOTE_CLIENT;
}

void KeyCallback(uint32_t code, uint32_t)
{
   // Codes with no scan-code mapping are ignored, so they do not reach the markers below.
   if (KeyboardMapping_HIDToVScan(code) == 0) {
      return;
   }
   // Remote input has no delivery to the console in this program.
   int role = QELRoleMain_GetRole();
   if (role == QELROLE_REMOTE_CLIENT || role == QELROLE_SANDBOX) {
      NOT_IMPLEMENTED();
   }
   NOT_REACHED();
}

void PointerCallback(const QELPointerEvent *)
{
   int role = QELRoleMain_GetRole();
   if (role == QELROLE_REMOTE_CLIENT || role == QELROLE_SANDBOX) {
      NOT_IMPLEMENTED();
   }
   NOT_REACHED();
}

}  // namespace

bool QELRoleCommon_Init(void)
{
   QELRoleMain_SetMsgCallbacks();
   return true;
}

void QELRoleCommon_Exit(void) {}

bool QELRoleCommon_PowerOn(void)
{
   gRC.pointerCaps[0] = gRC.pointerCaps[1] = gRC.pointerCaps[2] = gRC.pointerCaps[3] = 0;
   gRC.count = 0;
   QELPoll_Register(&gRC.client, QELRoleCommon_DrainRemoteInput);
   QELInputConverter_Init(&gRC.converter);
   {
      std::lock_guard<std::mutex> g(gQueueLock);
      gRC.queue.clear();
      gRC.count = 0;
   }
   // Absolute pointing is the one permission on by default, until QELRoleCommon_SetPointerCaps
   // replaces it.
   gRC.pointerCaps[1] = 1;
   return true;
}

void QELRoleCommon_PowerOff(void)
{
   QELInputConverter_Destroy(&gRC.converter);
   std::lock_guard<std::mutex> g(gQueueLock);
   gRC.queue.clear();
   gRC.count = 0;
}

bool QELRoleCommon_AllowAbsoluteMouse(void)
{
   return gRC.pointerCaps[1] != 0;
}

bool QELRoleCommon_AllowRelativeMouse(bool onRequest)
{
   // The conditional covers the whole && expression. With index 0 clear and index 2 set, a request
   // returns true and a call without one returns false; with index 0 set, both return true.
   return onRequest && gRC.pointerCaps[2] != 0 ? true : gRC.pointerCaps[0] != 0;
}

void QELRoleCommon_SetPointerCaps(uint8_t absoluteAllowed, uint8_t relativeForced,
                                  uint8_t relativeOnRequest, const uint8_t hint[2])
{
   gRC.pointerCaps[1] = absoluteAllowed;
   gRC.pointerCaps[0] = relativeForced;
   gRC.pointerCaps[2] = relativeOnRequest;
   QELGamingMouse_UpdateRemoteHint(hint);
}

void QELRoleCommon_SetFlag4(bool on)
{
   gRC.pointerCaps[3] = on;
}

bool QELRoleCommon_GetFlag4(void)
{
   return gRC.pointerCaps[3] != 0;
}

// Records come from outside the pipeline: a keyboard or pointer record must be
// well formed and fit what the converters take, or it is refused and the
// caller's record is left alone. A record of another kind is queued as it is;
// the drain stops on it.
static bool AcceptableRemoteInput(const QELInputState *record)
{
   uint32_t kind = QELInputState_GetKind(record);
   if (kind != QELINPUT_KIND_KEYBOARD && kind != QELINPUT_KIND_POINTER) {
      return true;
   }
   return QELInputState_Validate(record) && QELInputConverter_CheckPreconditions(record);
}

void QELRoleCommon_QueueRemoteInput(const QELInputState *record)
{
   if (!AcceptableRemoteInput(record)) {
      static LogThrottle throttle;
      QELSTAT_INC(QELRoleCommon_RemoteInputRefused);
      WarningThrottled(&throttle, "QELRoleCommon: Refused a malformed remote input record.\n");
      return;
   }
   std::lock_guard<std::mutex> g(gQueueLock);
   // At 256 queued records the next one is dropped without touching the refusal counter, which
   // counts malformed records.
   if (gRC.count >= QELROLECOMMON_MAX_QUEUED) {
      return;  // full: dropped
   }
   gRC.queue.push_back(*record);
   gRC.count++;
   uint8_t expected = 0;
   auto *pending = reinterpret_cast<std::atomic<uint8_t> *>(&gRC.client.pending);
   // Only the change from 0 to 1 fires the client, so a burst of records costs one fire while it
   // is pending. If the fire fails, the flag goes back to 0 and the next record tries again; the
   // one just queued stays in the queue.
   if (pending->compare_exchange_strong(expected, 1)) {
      if (!QELPoll_Fire(&gRC.client, QELRoleCommon_DrainRemoteInput, 0)) {
         pending->store(0);
      }
   }
}

void QELRoleCommon_QueueKeyboardInput(const QELInputState *record)
{
   QELRoleCommon_QueueRemoteInput(record);
}

void QELRoleCommon_QueuePointerInput(const QELInputState *record)
{
   QELRoleCommon_QueueRemoteInput(record);
}

bool QELRoleCommon_QueueHasRoom(void)
{
   // The answer can be out of date once the lock is released, so QELRoleCommon_QueueRemoteInput
   // tests the limit again itself.
   std::lock_guard<std::mutex> g(gQueueLock);
   return gRC.count < QELROLECOMMON_MAX_QUEUED;
}

uint32_t QELRoleCommon_QueuedCount(void)
{
   std::lock_guard<std::mutex> g(gQueueLock);
   return gRC.count;
}

void QELRoleCommon_DrainRemoteInput(void)
{
   QELSpineQELScope qel;
   for (;;) {
      QELInputState record;
      {
         // The lock covers just the copy and removal, so other threads can queue records while
         // this one is converted. Looping until the queue is empty lets one fire serve a whole
         // burst.
         std::lock_guard<std::mutex> g(gQueueLock);
         if (gRC.queue.empty()) {
            return;
         }
         record = gRC.queue.front();
         gRC.queue.pop_front();
         gRC.count--;
      }
      switch (QELInputState_GetKind(&record)) {
      case 0:
         QELInputConverter_ConvertKeyboard(&gRC.converter, &record, KeyCallback);
         break;
      case 1:
         // Touch records are consumed without conversion but still reach the free below.
         if ((record.flags & QELINPUTSTATE_FLAG_TOUCH) == 0) {
            QELInputConverter_ConvertPointer(&gRC.converter, &record, PointerCallback, 1);
         }
         break;
      default:
         NOT_REACHED();
      }
      QELInputState_FreeChain(&record);
   }
}

void QELRoleCommon_HostEvents(bool) {}

void QELRoleCommon_EndFrame(void) {}

void QELRoleCommon_BeginBackendSwitch(void)
{
   if (IsRemoteClientRole()) {
      NOT_IMPLEMENTED();
   }
}

void QELRoleCommon_EndBackendSwitch(void)
{
   if (IsRemoteClientRole()) {
      NOT_IMPLEMENTED();
   }
}

int QELRoleCommon_KeyBindingConstant(void)
{
   return -52;
}

bool QELRoleCommon_UseLargeSVGAStack(void)
{
   return QELConfig.qel_enableRemoteQEL3d != 0;
}

void QELRoleCommon_RenderOpsPoll(void)
{
   QELRenderOps_Poll();
}

int QELRoleCommon_Returns0(void)
{
   return 0;
}

const uint64_t *QELRoleCommon_MainThreadId(void)
{
   if (IsRemoteClientRole()) {
      NOT_IMPLEMENTED();
   }
   return QELRoleMain_MainThreadIdPtr();
}

const uint64_t *QELRoleCommon_MainThreadIdForInput(void)
{
   return QELRoleCommon_MainThreadId();
}

const uint64_t *QELRoleCommon_MainThreadIdForCursor(void)
{
   return QELRoleCommon_MainThreadId();
}

void QELRoleCommon_CallThrough(void (*fn)(void *), void *arg)
{
   if (IsRemoteClientRole()) {
      NOT_IMPLEMENTED();
   }
   // Runs on the calling thread and returns after fn does.
   fn(arg);
}

void QELRoleCommon_VNCClient1Hz(uint32_t)
{
   NOT_IMPLEMENTED();
}

void QELRoleCommon_SVGAThreadMainLoop(void)
{
   gRC.svgaLoops.fetch_add(1);
}
