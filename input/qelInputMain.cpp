// The input core: power-on and power-off of the pipeline, the source table's
// storage, the queues and the drain, and the modifier and LED tests.
#include <atomic>
#include <cstring>

#include "input/qelInputInt.h"
#include "input/qelInputStages.h"
#include "main/qelLocks.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

// Runs the life cycle of the single global core record and guards its drain. Power-on builds
// pools, locks and empty queues, then the two core sources, then the stages; power-off takes them
// down in the opposite order, so a stage can count on the sources and queues for its whole life.
// The drain callback and the quiesce switch meet on drainLock, apart from qelInputLock. The
// modifier and LED tests use none of this record and depend on their arguments and the console's
// LED word.
QELInputCore gQELInput;

QELSTAT_DEFINE_COUNTER(QELInput_Lock);
QELSTAT_DEFINE_COUNTER(QEL_InputDrainQuiesced);
QELSTAT_DEFINE_COUNTER(QEL_InputDrain);
QELSTAT_DEFINE_TIMER(QEL_InputDrainIncoming);

namespace {

struct ModifierRow {
   uint32_t leftKey, rightKey;
   uint8_t leftBit, rightBit;
};

// Row i belongs to requirement byte i in QELInput_ModifiersMatch, so the order is fixed. The left
// bit is 1 << i and the right bit 1 << (i + 4).
constexpr ModifierRow kModifiers[4] = {
   {0x00E00007, 0x00E40007, 0x01, 0x10},  // Control
   {0x00E10007, 0x00E50007, 0x02, 0x20},  // Shift
   {0x00E20007, 0x00E60007, 0x04, 0x40},  // Alt
   {0x00E30007, 0x00E70007, 0x08, 0x80},  // GUI
};

// The stages in power-on order; power-off runs them backwards.
struct Stage {
   void (*powerOn)(void);
   void (*powerOff)(void);
};

// These functions run with qelInputLock already held, at power-on and at power-off.
constexpr Stage kStages[] = {
   {QELCursorPosition_PowerOn, QELCursorPosition_PowerOff},
   {QELGamingMouse_PowerOn, QELGamingMouse_PowerOff},
   {QELQuote_PowerOn, QELQuote_PowerOff},
   {QELHardUngrabFilter_PowerOn, QELHardUngrabFilter_PowerOff},
   {QELRemapper_PowerOn, QELRemapper_PowerOff},
   {QELKeyDelayer_HotKeyPowerOn, QELKeyDelayer_HotKeyPowerOff},
   {QELOneToOneMapper_PowerOn, QELOneToOneMapper_PowerOff},
   {QELKeyDelayer_EatKeysPowerOn, QELKeyDelayer_EatKeysPowerOff},
   {QELHostCursor_PowerOn, QELHostCursor_PowerOff},
   {QELCoordinateConverter_PowerOn, QELCoordinateConverter_PowerOff},
   {QELKeyDelayer_CapsLockPowerOn, QELKeyDelayer_CapsLockPowerOff},
};

PooledLinkPool *RecordPool(void)
{
   return PooledLinkList_CreatePool(sizeof(QELInputState), QELINPUT_POOL_BLOCK);
}

}  // namespace

void QELInput_Lock(void)
{
   QELSTAT_INC(QELInput_Lock);
   MXUser_AcquireExclLock(qelInputLock);
}

void QELInput_Unlock(void)
{
   MXUser_ReleaseExclLock(qelInputLock);
}

void QELInput_PowerOn(void)
{
   Log("QELInput: Powering on QELInput\n");
   ASSERT(!gQELInput.powered);
   // The wipe has to come before the registration below, which is handed drainClient inside this
   // record.
   std::memset(static_cast<void *>(&gQELInput), 0, sizeof gQELInput);
   QELPoll_Register(&gQELInput.drainClient, QELInput_DrainCallback);

   QELInput_Lock();
   gQELInput.spareRecordPool = RecordPool();
   gQELInput.incomingPool = RecordPool();
   gQELInput.outgoingPool = RecordPool();
   for (int32_t i = 0; i < QELINPUT_NUM_SOURCES; i++) {
      QELInputState_Init(&gQELInput.currentStates[i]);
      gQELInput.slotInUse[i] = 0;
   }
   gQELInput.drainLock = MXUser_CreateExclLock("qelInputDrainLock", 1399);
   gQELInput.incomingLock = MXUser_CreateExclLock("qelInputIncomingQueueLock", 1999);
   MXUser_AcquireExclLock(gQELInput.incomingLock);
   PooledLinkList_InitList(&gQELInput.incomingQueue, gQELInput.incomingPool);
   gQELInput.incomingCount = 0;
   MXUser_ReleaseExclLock(gQELInput.incomingLock);
   gQELInput.outgoingLock = MXUser_CreateExclLock("qelInputOutgoingQueueLock", 1999);
   MXUser_AcquireExclLock(gQELInput.outgoingLock);
   PooledLinkList_InitList(&gQELInput.outgoingQueue, gQELInput.outgoingPool);
   gQELInput.outgoingCount = 0;
   MXUser_ReleaseExclLock(gQELInput.outgoingLock);
   gQELInput.powered = 1;
   QELInput_Unlock();

   gQELInput.keyboardSource = QELInputSource_Create(QELINPUT_SOURCE_CORE_KEYBOARD, QELINPUT_KIND_KEYBOARD);
   gQELInput.pointerSource = QELInputSource_Create(QELINPUT_SOURCE_CORE_POINTER, QELINPUT_KIND_POINTER);

   QELInput_Lock();
   for (const Stage &s : kStages) {
      s.powerOn();
   }
   QELInput_Unlock();
}

void QELInput_PowerOff(void)
{
   ASSERT(gQELInput.powered);
   QELInput_Lock();
   // The index is unsigned, so it is tested before it is decremented: with 11 stages the body sees
   // 10 down to 0, and the loop ends without using a wrapped value.
   for (size_t i = std::size(kStages); i-- > 0;) {
      kStages[i].powerOff();
   }
   QELInput_Unlock();

   QELInputSource_Destroy(gQELInput.pointerSource);
   gQELInput.pointerSource = nullptr;
   QELInputSource_Destroy(gQELInput.keyboardSource);
   gQELInput.keyboardSource = nullptr;

   QELInput_Lock();
   MXUser_AcquireExclLock(gQELInput.outgoingLock);
   // Both lists are cleared before their pools are destroyed further down, since their nodes come
   // from those pools.
   PooledLinkList_ClearList(&gQELInput.outgoingQueue);
   gQELInput.outgoingCount = 0;
   MXUser_ReleaseExclLock(gQELInput.outgoingLock);
   MXUser_DestroyExclLock(gQELInput.outgoingLock);
   gQELInput.outgoingLock = nullptr;
   MXUser_AcquireExclLock(gQELInput.incomingLock);
   PooledLinkList_ClearList(&gQELInput.incomingQueue);
   gQELInput.incomingCount = 0;
   MXUser_ReleaseExclLock(gQELInput.incomingLock);
   MXUser_DestroyExclLock(gQELInput.incomingLock);
   gQELInput.incomingLock = nullptr;
   // From here on neither the drain callback nor QELInput_SetDrainQuiesced may run, as both begin
   // by taking this lock.
   MXUser_DestroyExclLock(gQELInput.drainLock);
   gQELInput.drainLock = nullptr;
   PooledLinkList_DestroyPool(gQELInput.outgoingPool);
   PooledLinkList_DestroyPool(gQELInput.incomingPool);
   PooledLinkList_DestroyPool(gQELInput.spareRecordPool);
   gQELInput.outgoingPool = gQELInput.incomingPool = gQELInput.spareRecordPool = nullptr;
   for (int32_t i = 0; i < QELINPUT_NUM_SOURCES; i++) {
      // A source still open in any slot fails here, so its owner must have destroyed it before
      // this point, at the latest in a stage's power-off.
      ASSERT(!gQELInput.slotInUse[i]);
   }
   QELInput_Unlock();
   gQELInput.powered = 0;
}

bool QELInput_IsPowered(void)
{
   return gQELInput.powered != 0;
}

// Calls do not nest: quiescing twice in a row fails the assertion. Once a quiescing call returns,
// no drain is in progress, because the callback holds drainLock for its whole run.
void QELInput_SetDrainQuiesced(bool quiesce)
{
   MXUser_AcquireExclLock(gQELInput.drainLock);
   if (quiesce) {
      ASSERT(!gQELInput.drainQuiesced);
      gQELInput.drainQuiesced = 1;
   } else {
      uint8_t expected = 0;
      auto *queued = reinterpret_cast<std::atomic<uint8_t> *>(&gQELInput.drainClient.pending);
      // Callbacks that ran while quiesced left the queue alone, so resuming queues a new one.
      // Changing pending from 0 to 1 claims the client; if it is already 1, a callback is queued
      // and no second is added. When firing fails, pending returns to 0 so that a later attempt
      // can succeed.
      if (queued->compare_exchange_strong(expected, 1)) {
         if (!QELPoll_Fire(&gQELInput.drainClient, QELInput_DrainCallback, 0)) {
            queued->store(0);
         }
      }
      // Clearing the flag after the fire is in order: a callback that starts at once waits for
      // drainLock and then finds the flag clear.
      gQELInput.drainQuiesced = 0;
   }
   MXUser_ReleaseExclLock(gQELInput.drainLock);
}

void QELInput_DrainCallback(void)
{
   MXUser_AcquireExclLock(gQELInput.drainLock);
   if (gQELInput.drainQuiesced) {
      QELSTAT_INC(QEL_InputDrainQuiesced);
      MXUser_ReleaseExclLock(gQELInput.drainLock);
      return;
   }
   QELSTAT_INC(QEL_InputDrain);
   QELSTAT_TIMER_BEGIN(timer, QEL_InputDrainIncoming);
   // Running the incoming queue through the filters into the outgoing queue
   // is not part of this program.
   VERIFY(false);
   QELSTAT_TIMER_END(timer);
   MXUser_ReleaseExclLock(gQELInput.drainLock);
}

QELInputState *QEL_InputFilters(QELInputState *)
{
   VERIFY(false);
   return nullptr;
}

// No lock is taken and the queue counts are not changed; both are left to the caller. The next
// link is read after fn returns, so fn must leave the node in the list.
void QELInput_FlushQueue(PooledLinkList *list, void (*fn)(QELInputState *record))
{
   for (PooledLinkNode *n = list->head; n != nullptr; n = n->next) {
      auto *record = static_cast<QELInputState *>(PooledLinkList_Payload(n));
      fn(record);
      QELInputState_Reset(record);
   }
   PooledLinkList_ClearList(list);
}

// All four groups must pass, and a zero byte demands both sides up. Byte 0x01 for Control accepts
// mask 0x01 but not 0x10. Byte 0x11 accepts either, because the second test swaps the sides, yet
// it refuses 0x11, where both keys are down.
bool QELInput_ModifiersMatch(const uint8_t requirement[4], uint8_t modifierMask)
{
   for (int i = 0; i < 4; i++) {
      uint8_t d = requirement[i];
      bool left = (modifierMask & kModifiers[i].leftBit) != 0;
      bool right = (modifierMask & kModifiers[i].rightBit) != 0;
      bool leftOK = left == ((d & 0x01) != 0) || (d & 0x02);
      bool rightOK = right == ((d & 0x04) != 0) || (d & 0x08);
      if (leftOK && rightOK) {
         continue;
      }
      if ((d & 0x10) && (right == ((d & 0x01) != 0) || (d & 0x02)) &&
          (left == ((d & 0x04) != 0) || (d & 0x08))) {
         continue;
      }
      return false;
   }
   return true;
}

bool QELInput_LEDsMatch(const uint32_t requirement[3])
{
   // The word is read once, so the three tests judge the same moment. Requirement {1, 0, 2} passes
   // for 0x2 (Num on, Scroll off) and fails for 0x3, where Scroll is on.
   uint32_t leds = QELConsole_GetLEDs();
   const uint32_t bits[2] = {0x2, 0x4};  // Num Lock, Caps Lock
   for (int i = 0; i < 2; i++) {
      bool on = (leds & bits[i]) != 0;
      if ((requirement[i] == 1 && !on) || (requirement[i] == 2 && on)) {
         return false;
      }
   }
   bool scroll = (leds & 0x1) != 0;
   switch (requirement[2]) {
   case 1: return scroll;
   case 2: return !scroll;
   default: return true;
   }
}

bool QELInput_IsSlotInUse(int32_t id)
{
   // The range is tested before the table is indexed, so an id such as -1 or 91 answers false,
   // whereas QELInput_GetCurrentState stops on it.
   return id >= 0 && id < QELINPUT_NUM_SOURCES && gQELInput.slotInUse[id];
}

QELInputState *QELInput_GetCurrentState(int32_t id)
{
   VERIFY(id >= 0 && id < QELINPUT_NUM_SOURCES);
   return &gQELInput.currentStates[id];
}

QELInputSource *QELInput_GetCoreSource(uint32_t kind)
{
   // Any kind other than keyboard yields the pointer source. Both are null once power-off has
   // destroyed them.
   return kind == QELINPUT_KIND_KEYBOARD ? gQELInput.keyboardSource : gQELInput.pointerSource;
}

uint32_t QELInput_IncomingCount(void) { return gQELInput.incomingCount; }
uint32_t QELInput_OutgoingCount(void) { return gQELInput.outgoingCount; }
PooledLinkList *QELInput_IncomingQueue(void) { return &gQELInput.incomingQueue; }
PooledLinkPool *QELInput_IncomingPool(void) { return gQELInput.incomingPool; }
void QELInput_LockIncoming(void) { MXUser_AcquireExclLock(gQELInput.incomingLock); }
void QELInput_UnlockIncoming(void) { MXUser_ReleaseExclLock(gQELInput.incomingLock); }
