// The input sources' test sink.
#include "input/testsupport/qelInputTestSupport.h"

#include "input/qelInputInt.h"
#include "platform/qelbase/panic.h"

namespace {

// Lets the input sources run without the default sink: key and pointer events edit the source's
// pending record, and a commit copies that record to the tail of the incoming queue. Keys and
// buttons that are down are held as entries, so a press adds an entry and a release removes it.
bool RemoveCode(QELInputState *state, uint32_t code)
{
   bool removed = false;
   QELInputStateIter it;
   QELInputStateIter_Init(state, &it);
   while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
      if (e->code == code) {
         QELInputStateIter_RemoveCurrent(&it);
         removed = true;
      }
   }
   return removed;
}

void SendKey(QELInputSource *source, const QELInputEntry *entry)
{
   QELInputState *pending = source->pending;
   if (!entry->value) {
      RemoveCode(pending, entry->code);
      return;
   }
   QELInputEntry e = *entry;
   if (QELInputState_HasEntry(pending, entry->code)) {
      // A press of a code that is already pending counts as a repeat, so it trades the keypress
      // flag for the typematic one.
      e.flags = (e.flags & ~QELINPUTENTRY_FLAG_KEYPRESS) | QELINPUTENTRY_FLAG_TYPEMATIC;
   }
   // Any nonzero value means down and is stored as 1; zero was handled as a release above.
   e.value = 1;
   QELInputState_AddEntry(pending, &e);
}

void SetControl(QELInputState *pending, uint32_t code, bool down)
{
   if (!down) {
      RemoveCode(pending, code);
   } else if (!QELInputState_HasEntry(pending, code)) {
      QELInputEntry e = {code, QELINPUTENTRY_FLAG_KEYPRESS, 1};
      QELInputState_AddEntry(pending, &e);
   }
}

void SendPointer(QELInputSource *source, const QELPointerEvent *event, uint32_t flags)
{
   QELInputState *pending = source->pending;
   pending->absolute = event->absolute;
   pending->x = event->x;
   pending->y = event->y;
   pending->wheel = event->wheel;
   pending->pan = event->pan;
   pending->pressure = event->pressure;
   pending->targetId = -1;
   pending->flags = flags;
   // Bit n - 1 is button n: a mask of 5 sets buttons 1 and 3 and releases the other fourteen.
   for (uint32_t n = 1; n <= 16; n++) {
      SetControl(pending, QELInput_HIDCode(9, n), (event->buttons >> (n - 1)) & 1);
   }
   SetControl(pending, QELINPUT_CODE_IN_RANGE, event->inRange != 0);
   SetControl(pending, QELINPUT_CODE_INVERT, event->invert != 0);
}

void Commit(QELInputSource *source)
{
   // The lock spans the copy, the append and the count, so queue and count change together.
   QELInput_LockIncoming();
   PooledLinkNode *node = PooledLinkList_AllocNode(gQELInput.incomingPool);
   QELInputState_Copy(static_cast<QELInputState *>(PooledLinkList_Payload(node)), source->pending);
   PooledLinkList_Append(&gQELInput.incomingQueue, node);
   gQELInput.incomingCount++;
   QELInputSource_SyncCurrent(source);
   QELInput_UnlockIncoming();
}

constexpr QELInputSourceSink kTestSink = {SendKey, SendPointer, Commit};

}  // namespace

void QELInputTest_InstallSink(void) { QELInputSource_SetSink(&kTestSink); }
void QELInputTest_RemoveSink(void) { QELInputSource_SetSink(nullptr); }
