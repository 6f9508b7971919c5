// The quote and hard-ungrab filter steps.
#include "input/qelQuote.h"

#include <cstring>

#include "input/qelInput.h"
#include "input/qelInputInt.h"
#include "platform/qelbase/panic.h"

namespace {

// Keeps one quote binding and a small armed state that decides which down entries get the quoted
// flag. SetBinding stores the binding, and the filter compares each record's last pressed key and
// modifiers with it. A match arms the state; later records are then flagged until a non-modifier
// press, or the release of modifiers pressed alone, disarms it. The hard-ungrab step shares
// nothing with this state.
struct QELQuoteState {
   uint8_t enabled;
   uint8_t powered;
   uint8_t modifierSpec[4];
   uint32_t code;
   uint8_t armed;
   uint8_t keySeen;
   uint8_t modifierMask;
};

QELQuoteState gQuote;
bool gHardUngrabPowered;

bool IsDown(const QELInputEntry &e)
{
   return (e.flags & (QELINPUTENTRY_FLAG_DOWN | QELINPUTENTRY_FLAG_DOWN2)) != 0;
}

bool IsModifier(uint32_t code)
{
   uint32_t usage = code >> 16;
   return (code & 0xFFFF) == 7 && usage >= 0xE0 && usage <= 0xE7;
}

// Call only after IsModifier, or the shift count leaves the range 0 to 7. Code 0x00E10007 has
// usage 0xE1, so the result is 0x02.
uint8_t ModifierBit(uint32_t code)
{
   return uint8_t(1u << ((code >> 16) - 0xE0));
}

}  // namespace

void QELQuote_PowerOn(void)
{
   gQuote.enabled = 0;
   gQuote.powered = 1;
}

void QELQuote_PowerOff(void)
{
   gQuote.enabled = 0;
   gQuote.powered = 0;
}

void QELQuote_SetBinding(bool enable, const uint8_t modifiers[4], const uint32_t *key)
{
   QELInput_Lock();
   if (enable) {
      VERIFY(modifiers != nullptr && key != nullptr);
      std::memcpy(gQuote.modifierSpec, modifiers, sizeof gQuote.modifierSpec);
      gQuote.code = *key;
   }
   // Progress is dropped only when the binding turns on or off; a new key set while enabled keeps
   // an armed state.
   if ((gQuote.enabled != 0) != enable) {
      gQuote.armed = 0;
      gQuote.keySeen = 0;
      gQuote.modifierMask = 0;
   }
   gQuote.enabled = enable ? 1 : 0;
   QELInput_Unlock();
}

bool QELQuote_Filter(QELInputState *record)
{
   if (!gQuote.enabled) {
      return true;
   }
   // Keyboard records rebuild the mask from their own down entries; other kinds start from the
   // mask left by earlier records.
   uint8_t mask = record->kind == QELINPUT_KIND_KEYBOARD ? 0 : gQuote.modifierMask;
   uint32_t lastPressed = 0;
   const bool wasArmed = gQuote.armed != 0;
   QELInputStateIter it;
   QELInputStateIter_Init(record, &it);
   while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
      if (!IsDown(*e)) {
         continue;
      }
      if (wasArmed) {
         e->flags |= QELINPUTENTRY_FLAG_QUOTED;
      }
      if ((e->flags & QELINPUTENTRY_FLAG_KEYPRESS) != 0) {
         lastPressed = e->code;
      }
      if (IsModifier(e->code)) {
         mask |= ModifierBit(e->code);
      }
   }
   gQuote.modifierMask = mask;

   if (wasArmed) {
      if (lastPressed != 0) {
         // A modifier press alone stays armed so that a combination can follow: Ctrl, then C,
         // quotes both and disarms at C.
         if (!IsModifier(lastPressed)) {
            gQuote.armed = 0;
         }
         gQuote.keySeen = 1;
         if (mask == 0) {
            gQuote.armed = 0;
         }
      } else if (gQuote.keySeen && mask == 0) {
         // Needs keySeen, because letting go of the binding's own modifiers also brings the mask
         // to 0 and must not disarm.
         gQuote.armed = 0;
      }
      return true;
   }

   if (lastPressed != 0 && lastPressed == gQuote.code &&
       QELInput_ModifiersMatch(gQuote.modifierSpec, mask)) {
      gQuote.armed = 1;
      gQuote.keySeen = 0;
      QELInputStateIter_Init(record, &it);
      while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
         if (!IsDown(*e)) {
            continue;
         }
         // Every pressed entry of the record is removed, not just the binding key; held ones stay
         // and are marked.
         if ((e->flags & QELINPUTENTRY_FLAG_KEYPRESS) != 0) {
            QELInputStateIter_RemoveCurrent(&it);
         } else {
            e->flags |= QELINPUTENTRY_FLAG_QUOTED;
         }
      }
   }
   return true;
}

QELQuoteView QELQuote_GetView(void)
{
   return {gQuote.enabled != 0, gQuote.armed != 0, gQuote.keySeen != 0, gQuote.modifierMask};
}

void QELHardUngrabFilter_PowerOn(void)
{
   gHardUngrabPowered = true;
}

void QELHardUngrabFilter_PowerOff(void)
{
   ASSERT(gHardUngrabPowered);
   gHardUngrabPowered = false;
}

bool QELHardUngrabFilter_Filter(QELInputState *)
{
   ASSERT(gHardUngrabPowered);
   return true;
}
