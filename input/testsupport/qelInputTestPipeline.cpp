// The input pipeline's test harness; the rules are in the header.
#include "input/testsupport/qelInputTestPipeline.h"

#include "input/qelCoordinateConverter.h"
#include "input/qelGamingMouse.h"
#include "input/qelHostCursor.h"
#include "input/qelInputConverter.h"
#include "input/qelInputInt.h"
#include "input/qelKeyDelayer.h"
#include "input/qelOneToOneMapper.h"
#include "input/qelQuote.h"
#include "input/qelRemapper.h"
#include "input/testsupport/qelInputTestSupport.h"
#include "platform/qelbase/panic.h"

namespace {

// Carries input records one at a time through the filter stages and keeps what comes out for a
// test to compare. All state sits in one heap-allocated harness, so it must be started before a
// record is run, drained or taken. Draining unlinks each queued record under the incoming lock and
// lets go of that lock before the stages run. Survivors pass through the outgoing queue into the
// keyboard or pointer converter, whose callbacks append to the harness's output.
bool RemapperRoundTrip(QELInputState *record)
{
   PooledLinkList *events = PooledLinkList_CreateList(QELRemapper_EventPool());
   QELRemapper_StateToEvents(record, events);
   const uint64_t time = record->timestamp;
   QELRemapper_EventsToState(events, record);
   record->timestamp = time;
   PooledLinkList_DestroyList(events);
   return true;
}

using Stage = bool (*)(QELInputState *);
// Array order is execution order. A record split off at stage i resumes at i + 1, so moving an
// entry also changes which stages split records still meet.
constexpr Stage kStages[] = {
   QELGamingMouse_AbsoluteFilter, QELGamingMouse_Filter,     QELQuote_Filter,
   QELHardUngrabFilter_Filter,    RemapperRoundTrip,         QELKeyDelayer_HotKeyFilter,
   QELOneToOneMapper_Filter,      QELKeyDelayer_EatKeysFilter, QELHostCursor_Filter,
   QELCoordinateConverter_Filter, QELKeyDelayer_CapsLockFilter,
};
constexpr uint32_t kNumStages = sizeof kStages / sizeof kStages[0];

struct Harness {
   QELInputConverter keyboard;
   QELInputConverter pointer;
   QELInputTestPipelineOutput out;
   QELInputTestPipelineFaults faults;
   std::vector<QELInputState> leaving;  // records that left the chain in this run
};
// Null except between start and stop. The converter callbacks get no context argument, so they
// reach the output through this pointer.
Harness *gHarness;

// Runs `record` (no chain) from stage `first` on; what leaves the chain is
// appended to gHarness->leaving.
void RunFrom(uint32_t first, QELInputState *record)
{
   for (uint32_t i = first; i < kNumStages; i++) {
      // Both callers clear next and a chain is split right after the stage that made it, so this
      // counts only a break of that rule.
      if (record->next != nullptr) {
         gHarness->faults.chainedRecords++;
      }
      if (!kStages[i](record)) {
         QELInputState_FreeChain(record);
         return;
      }
      // A set next fails validation by itself, so a chained record is skipped here and its parts
      // are checked after the split, with next cleared.
      if (!QELInputState_Validate(record) && record->next == nullptr) {
         gHarness->faults.invalidRecords++;
      }
      if (record->next != nullptr) {
         // Split the chain: the head, then each chained record, go on alone.
         std::vector<QELInputState> parts;
         QELInputState head;
         QELInputState_Copy(&head, record);
         parts.push_back(head);
         for (const QELInputState *l = record->next; l != nullptr; l = l->next) {
            QELInputState link;
            QELInputState_Copy(&link, l);
            parts.push_back(link);
         }
         // Freed only after each link has been copied, because the loop above walks the links.
         QELInputState_FreeChain(record);
         for (QELInputState &p : parts) {
            p.next = nullptr;
            if (!QELInputState_Validate(&p)) {
               gHarness->faults.invalidRecords++;
            }
            // Depth first: with a head and two links split at stage 4, the head finishes stages 5
            // to 10 before the first link enters stage 5, so chain order is kept. After the last
            // stage the call goes straight to leaving.
            RunFrom(i + 1, &p);
         }
         return;
      }
   }
   gHarness->leaving.push_back(*record);
}

void KeyEvent(uint32_t code, uint32_t down) { gHarness->out.keys.push_back({code, down}); }
void PointerEvent(const QELPointerEvent *event) { gHarness->out.pointers.push_back(*event); }

void RunOne(const QELInputState *queued)
{
   QELInputState record;
   QELInputState_Copy(&record, queued);
   record.next = nullptr;
   gHarness->leaving.clear();
   // The coordinate converter gives a touch record its first contact's flags,
   // so whether it is a touch record is decided as it enters.
   const bool touch = (queued->flags & QELINPUTSTATE_FLAG_TOUCH) != 0;
   QELInput_Lock();
   RunFrom(0, &record);
   QELInput_Unlock();
   for (QELInputState &r : gHarness->leaving) {
      // Through the outgoing queue.
      MXUser_AcquireExclLock(gQELInput.outgoingLock);
      PooledLinkNode *node = PooledLinkList_AllocNode(gQELInput.outgoingPool);
      VERIFY(node != nullptr);
      QELInputState *queuedOut = static_cast<QELInputState *>(PooledLinkList_Payload(node));
      QELInputState_Copy(queuedOut, &r);
      PooledLinkList_Append(&gQELInput.outgoingQueue, node);
      gQELInput.outgoingCount++;
      MXUser_ReleaseExclLock(gQELInput.outgoingLock);
   }
   MXUser_AcquireExclLock(gQELInput.outgoingLock);
   std::vector<QELInputState> drained;
   // Empties the whole queue. Each payload is copied out before its node returns to the pool, and
   // conversion waits until the lock is released.
   while (PooledLinkNode *n = gQELInput.outgoingQueue.head) {
      drained.push_back(*static_cast<QELInputState *>(PooledLinkList_Payload(n)));
      PooledLinkList_Remove(&gQELInput.outgoingQueue, n);
      PooledLinkList_FreeNode(gQELInput.outgoingPool, n);
      gQELInput.outgoingCount--;
   }
   MXUser_ReleaseExclLock(gQELInput.outgoingLock);
   for (QELInputState &r : drained) {
      gHarness->out.outgoing.push_back(r);
      if (r.kind == QELINPUT_KIND_KEYBOARD) {
         QELInputConverter_ConvertKeyboard(&gHarness->keyboard, &r, KeyEvent);
      } else if (!touch) {
         QELInputConverter_ConvertPointer(&gHarness->pointer, &r, PointerEvent, 1);
      }
   }
}

}  // namespace

void QELInputTestPipeline_Start(void)
{
   VERIFY(gHarness == nullptr);
   gHarness = new Harness{};
   QELInputConverter_Init(&gHarness->keyboard);
   QELInputConverter_Init(&gHarness->pointer);
   QELInputTest_InstallSink();
}

void QELInputTestPipeline_Stop(void)
{
   if (gHarness != nullptr) {
      QELInputConverter_Destroy(&gHarness->keyboard);
      QELInputConverter_Destroy(&gHarness->pointer);
      delete gHarness;
      gHarness = nullptr;
   }
}

void QELInputTestPipeline_Run(const QELInputState *record)
{
   VERIFY(gHarness != nullptr);
   RunOne(record);
}

void QELInputTestPipeline_Drain(void)
{
   VERIFY(gHarness != nullptr);
   // The head is read afresh under the lock on each turn, so records queued while another one runs
   // are drained too.
   for (;;) {
      QELInput_LockIncoming();
      PooledLinkNode *n = gQELInput.incomingQueue.head;
      if (n == nullptr) {
         QELInput_UnlockIncoming();
         return;
      }
      QELInputState record = *static_cast<QELInputState *>(PooledLinkList_Payload(n));
      PooledLinkList_Remove(&gQELInput.incomingQueue, n);
      PooledLinkList_FreeNode(gQELInput.incomingPool, n);
      gQELInput.incomingCount--;
      QELInput_UnlockIncoming();
      RunOne(&record);
   }
}

QELInputTestPipelineOutput QELInputTestPipeline_Take(void)
{
   VERIFY(gHarness != nullptr);
   QELInputTestPipelineOutput out = std::move(gHarness->out);
   // A moved-from vector has no guaranteed content, so the output is reset explicitly. The fault
   // counters are left as they are.
   gHarness->out = {};
   return out;
}

QELInputTestPipelineFaults QELInputTestPipeline_Faults(void)
{
   // Totals since the start. Stopping deletes them, so read them before that; without a harness
   // the result is zeros.
   return gHarness != nullptr ? gHarness->faults : QELInputTestPipelineFaults{};
}
