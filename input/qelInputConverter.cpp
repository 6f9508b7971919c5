// Input converters: keyboard diff and pointer conversion.
#include "input/qelInputConverter.h"

#include "platform/qelbase/panic.h"
#include "swb/swb.h"

namespace {

// Keyboard conversion cancels the keys that the remembered and the new snapshot share, reports
// what is left on either side as releases and presses, then keeps a copy of the new snapshot as
// the next baseline. Pointer conversion uses no converter state: it folds one record into a single
// event and maps absolute positions from screen to global coordinates. Both take values out of the
// record they are given, so a caller that still needs them must copy it first. The precondition
// check tests, without changing the record, what the conversions assert.
bool IsTypematic(const QELInputEntry *e)
{
   return (e->flags & QELINPUTENTRY_FLAG_TYPEMATIC) != 0;
}

bool IsModifier(uint32_t code)
{
   // The usage is in the high half and the page in the low half: 0x00E10007 is usage 0xE1 on page
   // 7, a modifier, while 0x00040007 is an ordinary key.
   uint32_t usage = code >> 16;
   return (code & 0xFFFF) == 7 && usage >= 0xE0 && usage <= 0xE7;
}

// Calls cb(code, 0) for, and removes, every remaining entry that is not
// typematic and (with ordinaryOnly) not a modifier.
void ReportReleases(QELInputState *remembered, QELInputConverterKeyFn cb, bool ordinaryOnly)
{
   QELInputStateIter it;
   QELInputStateIter_Init(remembered, &it);
   while (QELInputEntry *r = QELInputStateIter_Next(&it)) {
      if (IsTypematic(r) || (ordinaryOnly && IsModifier(r->code))) {
         continue;
      }
      cb(r->code, 0);
      QELInputStateIter_RemoveCurrent(&it);
   }
}

}  // namespace

void QELInputConverter_Init(QELInputConverter *conv)
{
   conv->initialised = 1;
   QELInputConverter_Clear(conv);
}

void QELInputConverter_Clear(QELInputConverter *conv)
{
   QELInputState_Init(&conv->remembered);
   conv->remembered.kind = QELINPUT_KIND_KEYBOARD;
}

void QELInputConverter_Destroy(QELInputConverter *conv)
{
   QELInputState_FreeChain(&conv->remembered);
   conv->remembered.next = nullptr;
   conv->initialised = 0;
}

// With Control and A remembered and A and B in the new state, A cancels, Control is released and B
// is pressed. The remembered list is partly consumed while cb runs, so cb must not convert with
// the same converter.
void QELInputConverter_ConvertKeyboard(QELInputConverter *conv, QELInputState *state,
                                       QELInputConverterKeyFn cb)
{
   ASSERT(state->kind == QELINPUT_KIND_KEYBOARD);
   QELInputState scratch;
   // The loops below empty state, so the next baseline has to be saved first; otherwise held keys
   // would be reported as pressed again next time.
   QELInputState_Copy(&scratch, state);

   // Keys down in both snapshots stay down: nothing to report.
   QELInputStateIter nIt;
   QELInputStateIter_Init(state, &nIt);
   while (QELInputEntry *n = QELInputStateIter_Next(&nIt)) {
      ASSERT(IsTypematic(n) || n->value == 1);
      if (IsTypematic(n)) {
         continue;
      }
      QELInputStateIter rIt;
      QELInputStateIter_Init(&conv->remembered, &rIt);
      while (QELInputEntry *r = QELInputStateIter_Next(&rIt)) {
         if (r->code == n->code && !IsTypematic(r)) {
            QELInputStateIter_RemoveCurrent(&rIt);
            QELInputStateIter_RemoveCurrent(&nIt);
            // One remembered entry cancels one new entry, and neither iterator goes on from a pair
            // already removed.
            break;
         }
      }
   }

   // Ordinary keys go up while their modifiers still count as down. The second pass then finds
   // just the modifiers, because the first removed the rest.
   ReportReleases(&conv->remembered, cb, true);
   ReportReleases(&conv->remembered, cb, false);

   QELInputStateIter pIt;
   QELInputStateIter_Init(state, &pIt);
   while (QELInputEntry *n = QELInputStateIter_Next(&pIt)) {
      cb(n->code, 1);
      QELInputStateIter_RemoveCurrent(&pIt);
   }

   QELInputState_Reset(&conv->remembered);
   QELInputState_Copy(&conv->remembered, &scratch);
   QELInputState_Reset(&scratch);
}

void QELInputConverter_ConvertPointer(QELInputConverter *, QELInputState *state,
                                      QELInputConverterPointerFn cb, uint8_t emitRelative)
{
   ASSERT(state->kind == QELINPUT_KIND_POINTER);
   QELPointerEvent ev = {};
   bool absolute = state->absolute != 0;
   int32_t screenId = -1;
   if (absolute) {
      ASSERT((state->flags & QELINPUTSTATE_FLAG_SCREEN_TARGET) && state->targetId != -1);
      screenId = state->targetId;
      ev.x = state->x;
      ev.y = state->y;
      QELInputState_ClearPosition(state);
   } else {
      // A refused relative record keeps its motion, wheel and entries.
      if (!emitRelative) {
         return;
      }
      ev.x = state->x;
      ev.y = state->y;
      state->x = 0;
      state->y = 0;
   }

   QELInputStateIter it;
   QELInputStateIter_Init(state, &it);
   while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
      uint32_t usage = e->code >> 16;
      if ((e->code & 0xFFFF) == 9 && usage >= 1 && usage <= 16) {
         ev.buttons |= uint16_t(1u << (usage - 1));
      } else if (e->code == QELINPUT_CODE_IN_RANGE) {
         ev.inRange = uint8_t(e->value);
      } else if (e->code == QELINPUT_CODE_INVERT) {
         ev.invert = uint8_t(e->value);
      }
   }

   ev.wheel = state->wheel;
   ev.pan = state->pan;
   ev.pressure = state->pressure;
   state->wheel = 0;
   state->pan = 0;
   state->pressure = 0;

   if (absolute) {
      ev.absolute = 1;
      SWBScreenDef def;
      // Position, wheel, pan and pressure have already been taken from the state, so a failed
      // lookup drops them.
      if (!SWBQuery_GetScreen(uint32_t(screenId), &def)) {
         return;
      }
      const SWBScreen screen = {def, 1};
      QPoint local = {ev.x, ev.y}, global;
      SWBQuery_ScreenToGlobalPoint(&screen, &local, &global);
      ev.x = global.x;
      ev.y = global.y;
   } else {
      ev.absolute = 0;
   }
   cb(&ev);
}

bool QELInputConverter_CheckPreconditions(const QELInputState *state)
{
   QELInputStateIter it;
   QELInputStateIter_Init(const_cast<QELInputState *>(state), &it);
   while (const QELInputEntry *e = QELInputStateIter_Next(&it)) {
      bool typematic = IsTypematic(e);
      if (state->kind == QELINPUT_KIND_KEYBOARD && !typematic && e->value != 1) {
         return false;
      }
      if (state->kind == QELINPUT_KIND_POINTER && typematic) {
         return false;
      }
   }
   if (state->kind == QELINPUT_KIND_POINTER && state->absolute &&
       (!(state->flags & QELINPUTSTATE_FLAG_SCREEN_TARGET) || state->targetId == -1)) {
      return false;
   }
   return true;
}
