// Input sources: the slot table's create, destroy and publish, the send and
// commit contracts, and the pointer event and report conversions.
#include <algorithm>

#include "input/qelInputInt.h"
#include "main/qelLocks.h"
#include "platform/qelbase/panic.h"
#include "swb/swb.h"

namespace {

// Manages input sources in the shared table gQELInput and passes their input to a replaceable set
// of handlers. A source owns a pending record on the heap, while its current record sits in
// currentStates at the same index; SyncCurrent publishes the first into the second. Create and
// Destroy change the table while holding the input lock and then the incoming lock. Key, pointer
// and commit calls go through gSink, whose defaults stop the process, so SetSink has to install
// handlers first. The pointer functions at the end turn events into reports and then place
// absolute positions on the screen.
void DefaultSendKey(QELInputSource *, const QELInputEntry *) { VERIFY(false); }
void DefaultSendPointer(QELInputSource *, const QELPointerEvent *, uint32_t) { VERIFY(false); }
void DefaultCommit(QELInputSource *) { VERIFY(false); }

constexpr QELInputSourceSink kDefaultSink = {DefaultSendKey, DefaultSendPointer, DefaultCommit};
QELInputSourceSink gSink = kDefaultSink;

// Both bounds are inclusive and the lowest free slot wins: with 10 taken and 11 free, a search of
// 10 to 49 gives 11. The caller holds the locks until it has marked the slot.
int32_t FreeSlot(int32_t first, int32_t last)
{
   for (int32_t i = first; i <= last; i++) {
      if (!gQELInput.slotInUse[i]) {
         return i;
      }
   }
   return -1;
}

void ClearTransients(QELInputState *state)
{
   switch (state->kind) {
   case QELINPUT_KIND_KEYBOARD: QELInputSource_ClearKeyTransients(state); break;
   case QELINPUT_KIND_POINTER: QELInputSource_ClearPointerTransients(state); break;
   default: VERIFY(false);
   }
}

int32_t SaturatedAdd(int32_t a, int32_t b)
{
   // The sum is formed in 64 bits because a signed 32-bit overflow is undefined: 2147483640 + 100
   // comes out as 2147483647.
   int64_t sum = int64_t(a) + b;
   return int32_t(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

}  // namespace

QELInputSource *QELInputSource_Create(int32_t id, uint32_t kind)
{
   VERIFY(kind == QELINPUT_KIND_KEYBOARD || kind == QELINPUT_KIND_POINTER);
   QELInput_Lock();
   QELInput_LockIncoming();
   int32_t slot;
   if (id == QELINPUT_SOURCE_DYNAMIC_LOW) {
      slot = FreeSlot(10, 49);
   } else if (id == QELINPUT_SOURCE_DYNAMIC_HIGH) {
      slot = FreeSlot(50, 89);
   } else {
      // An explicit id that is out of range or taken stops the process, whereas a full dynamic
      // range makes Create return null.
      VERIFY(id >= 0 && id < QELINPUT_NUM_SOURCES && !gQELInput.slotInUse[id]);
      slot = id;
   }
   if (slot < 0) {
      QELInput_UnlockIncoming();
      QELInput_Unlock();
      return nullptr;
   }
   gQELInput.slotInUse[slot] = 1;
   QELInputSource *source = &gQELInput.sources[slot];
   source->id = slot;
   source->kind = int32_t(kind);
   source->pending = QELInputState_Alloc();
   VERIFY(source->pending != nullptr);
   // Alloc leaves the kind at 0 (keyboard), so it has to be set before SyncCurrent, which picks
   // the slot array and the clearing routine by it.
   source->pending->kind = kind;
   QELInputState *current = &gQELInput.currentStates[slot];
   QELInputState_Init(current);
   current->kind = kind;
   QELInputSource_SyncCurrent(source);
   QELInput_UnlockIncoming();
   QELInput_Unlock();
   return source;
}

void QELInputSource_Destroy(QELInputSource *source)
{
   QELInput_Lock();
   QELInput_LockIncoming();
   ASSERT(gQELInput.powered);
   // The caller must already hold the QEL lock; the two locks taken above do not replace it.
   ASSERT(QEL_IsLocked());
   int32_t id = source->id;
   VERIFY(id >= 0 && id < QELINPUT_NUM_SOURCES && gQELInput.slotInUse[id] &&
          source == &gQELInput.sources[id]);
   QELInputState *current = &gQELInput.currentStates[id];
   // The links go first, because Reset sets next to null and would lose them.
   QELInputState_FreeChain(current);
   QELInputState_Reset(current);
   QELInputState_FreeChain(source->pending);
   // FreeChain leaves next pointing at released links, and Free expects it to be null and would
   // walk it again.
   source->pending->next = nullptr;
   QELInputState_Free(source->pending);
   source->pending = nullptr;
   gQELInput.slotInUse[id] = 0;
   QELInput_UnlockIncoming();
   QELInput_Unlock();
}

// Both records end up with the same held entries: a pending list of held A and typematic B leaves
// A in each. Current's next is overwritten without being freed, so a chain behind it must be
// released beforehand.
void QELInputSource_SyncCurrent(QELInputSource *source)
{
   QELInputState *current = &gQELInput.currentStates[source->id];
   QELInputState_Reset(current);
   QELInputState_Copy(current, source->pending);
   ClearTransients(current);
   ClearTransients(source->pending);
}

// A typematic entry is dropped, while a keypress entry stays and turns into a held one: flags
// 0x8002 become 0x0002.
void QELInputSource_ClearKeyTransients(QELInputState *state)
{
   QELInputStateIter it;
   QELInputStateIter_Init(state, &it);
   while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
      if (e->flags & QELINPUTENTRY_FLAG_TYPEMATIC) {
         QELInputStateIter_RemoveCurrent(&it);
      } else {
         QELInputEntry_ClearFlags(e, QELINPUTENTRY_FLAG_KEYPRESS);
      }
   }
}

// Button entries stay in the list as held; flags and targetId are also kept.
void QELInputSource_ClearPointerTransients(QELInputState *state)
{
   state->absolute = 0;
   state->x = 0;
   state->y = 0;
   state->wheel = 0;
   state->pan = 0;
   state->pressure = 0;
   state->contactCount = 0;
   for (QELTouchContact &c : state->contacts) {
      c = {0, -1, -1, 0, 0};
   }
   QELInputStateIter it;
   QELInputStateIter_Init(state, &it);
   while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
      QELInputEntry_ClearFlags(e, QELINPUTENTRY_FLAG_KEYPRESS);
   }
}

void QELInputSource_SendKey(QELInputSource *source, uint32_t code, uint8_t down, uint8_t option,
                            uint32_t entryFlags)
{
   // The option is unused; callers that set it mark the entry with 0x8.
   ASSERT(!option || (entryFlags & 0x8));
   QELInputEntry entry = {code, entryFlags | QELINPUTENTRY_FLAG_KEYPRESS, down ? 1 : 0};
   gSink.sendKey(source, &entry);
}

void QELInputSource_SendPointer(QELInputSource *source, const QELPointerEvent *event,
                                uint32_t flags)
{
   gSink.sendPointer(source, event, flags);
}

void QELInputSource_Commit(QELInputSource *source)
{
   gSink.commit(source);
}

void QELInputSource_SetSink(const QELInputSourceSink *sink)
{
   // The handlers are copied, so the caller's struct may go away after the call. Null brings back
   // the stopping defaults.
   gSink = sink != nullptr ? *sink : kDefaultSink;
}

void QELPointerEvent_Init(QELPointerEvent *event)
{
   *event = {};
}

void QELPointerEvent_ToReport(const QELPointerEvent *event, QELPointerReport *report)
{
   *report = {};
   if (event->absolute) {
      report->absolute = 1;
      report->x = event->x;
      report->y = event->y;
   } else {
      report->absolute = 0;
      report->dx = event->x;
      report->dy = event->y;
   }
   // The report's dz has the opposite sign to the event's wheel: wheel 1 gives dz -1.
   report->dz = -int32_t(event->wheel);
   report->button1 = event->buttons & 1;
   report->button3 = (event->buttons >> 2) & 1;
   // Bit 1 is button2 and bit 2 is button3, so buttons 0x5 sets button1 and button3.
   report->button2 = (event->buttons >> 1) & 1;
   report->reserved = 0;
   report->button4 = (event->buttons >> 3) & 1;
   report->button5 = (event->buttons >> 4) & 1;
}

// Call this once per report: with the screen target flag, a second call would add the screen
// origin again. Relative reports return unchanged.
void QELPointerReport_ResolvePosition(QELPointerReport *report, uint32_t flags)
{
   if (!report->absolute) {
      return;
   }
   QRect bounds;
   SWBQuery_GetScreenBounds(&bounds);
   if (report->normalised) {
      QPoint in = {report->x, report->y}, out;
      SWBQuery_NormalizedToPoint(&in, &bounds, true, &out);
      report->x = out.x;
      report->y = out.y;
   } else if (flags & QELINPUTSTATE_FLAG_SCREEN_TARGET) {
      // Saturating: a position near the int32 limits stays at the limit.
      report->x = SaturatedAdd(report->x, bounds.left);
      report->y = SaturatedAdd(report->y, bounds.top);
   }
   report->normalised = 0;
}
