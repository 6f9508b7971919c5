// The key delayer's two instances and the Caps Lock timing step.
#include "input/qelKeyDelayer.h"

#include <algorithm>

#include "input/qelInputInt.h"
#include "platform/qelbase/hostinfo.h"

namespace {

// Both delayer instances run their records through one routine, FilterState, and differ in
// eatsDelayedKeys and in their watched mask. A record in which a watched modifier newly goes down
// moves into pending and the caller gets it back empty; later records decide whether pending goes
// out ahead of them, is replaced or is thrown away. heldModifiers remembers what has already been
// let through, droppedModifiers what must still be stripped while the key stays down. Power-on has
// to come before the mask is set, because it clears the mask. The Caps Lock step stands apart and
// changes nothing in a record but its timestamp.
constexpr uint32_t kCapsLock = 0x00390007;
constexpr uint32_t kLatchFlag = 0x80;

struct QELKeyDelayer {
   uint8_t powered;
   uint8_t modifierMask;
   uint8_t eatsDelayedKeys;
   QELInputState pending;
   uint8_t resetLatch;
   uint8_t heldModifiers;
   uint8_t droppedModifiers;
};

struct QELKeyDelayerCapsLock {
   uint64_t capsLockPressTime;
   uint32_t capsLockMinHold;
   uint8_t powered;
};

QELKeyDelayer gHotKey;
QELKeyDelayer gEatKeys;
QELKeyDelayerCapsLock gCaps;

// The entry lookups return an entry by value even when nothing matches, so absence is read from
// this flag.
bool Exists(const QELInputEntry &e)
{
   return (e.flags & QELINPUTENTRY_FLAG_NONE_FOUND) == 0;
}

// A code has the usage in its high half and the usage page in its low half: 0x00E30007 is usage
// 0xE3 on page 7, a modifier.
bool IsModifier(uint32_t code)
{
   uint32_t usage = code >> 16;
   return (code & 0xFFFF) == 7 && usage >= 0xE0 && usage <= 0xE7;
}

// Call it just for codes that pass IsModifier: a usage below 0xE0 would wrap the subtraction and
// shift out of range. Usage 0xE3 gives 0x08.
uint8_t Bit(uint32_t code)
{
   return uint8_t(1u << ((code >> 16) - 0xE0));
}

bool IsDown(const QELInputEntry &e)
{
   return (e.flags & (QELINPUTENTRY_FLAG_DOWN | QELINPUTENTRY_FLAG_DOWN2)) != 0;
}

void PowerOn(QELKeyDelayer *d, uint8_t eats)
{
   // Nothing is held or dropped after a power-on, whatever the last power
   // cycle left.
   d->heldModifiers = 0;
   d->droppedModifiers = 0;
   QELInputState_Init(&d->pending);
   d->eatsDelayedKeys = eats;
   d->powered = 1;
   d->modifierMask = 0;
   d->resetLatch = 0;
}

void PowerOff(QELKeyDelayer *d)
{
   QELInputState_Reset(&d->pending);
   d->powered = 0;
}

// The mask of the down modifiers of the last keyboard record of R's chain.
uint8_t ComputeHeldModifiers(QELInputState *r)
{
   uint8_t mask = 0;
   for (QELInputState *s = r; s != nullptr; s = s->next) {
      if (s->kind != QELINPUT_KIND_KEYBOARD) {
         continue;
      }
      // Starts over at each keyboard record, so the last one decides; pointer records leave the
      // mask as it stands.
      mask = 0;
      QELInputStateIter it;
      QELInputStateIter_Init(s, &it);
      while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
         if (IsModifier(e->code) && IsDown(*e)) {
            mask |= Bit(e->code);
         }
      }
   }
   return mask;
}

// Puts the held-back record in front of R: R then heads a chain of the
// held-back keys (without their repeats) and a copy of the record that came.
void Flush(QELKeyDelayer *d, QELInputState *r)
{
   if (QELInputState_IsEmpty(&d->pending)) {
      return;
   }
   QELInputState p;
   QELInputState_Copy(&p, &d->pending);
   QELInputStateIter it;
   QELInputStateIter_Init(&p, &it);
   while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
      if ((e->flags & QELINPUTENTRY_FLAG_TYPEMATIC) != 0) {
         QELInputStateIter_RemoveCurrent(&it);
      }
   }
   // R must be appended before it is reset, or the record that just came would be lost.
   QELInputState_AppendToChain(&p, r);
   QELInputState_Reset(r);
   QELInputState_Reset(&d->pending);
   *r = p;   // takes over P's chain
}

bool FlushAndPass(QELKeyDelayer *d, QELInputState *r)
{
   Flush(d, r);
   // After a flush R heads the chain, so a held press followed by an empty release record still
   // gets here and yields 0. If R itself is empty, the old value stays.
   if (!QELInputState_IsEmpty(r)) {
      d->heldModifiers = ComputeHeldModifiers(r);
   }
   return true;
}

bool Hold(QELKeyDelayer *d, QELInputState *r)
{
   // One record is held at a time: the newer replaces the older.
   QELInputState_Reset(&d->pending);
   QELInputState_Copy(&d->pending, r);
   QELInputState_Reset(r);
   return false;
}

bool FilterState(QELKeyDelayer *d, QELInputState *r)
{
   // Both entries are copied before anything is removed from R, so the decisions below still see
   // the press it arrived with.
   const QELInputEntry k = QELInputState_GetKeypressEntry(r);
   const QELInputEntry t = QELInputState_GetTypematicEntry(r);
   // The latch outlasts the record that sets it: until a keypress comes in a record without the
   // flag, each record clears pending and droppedModifiers below.
   if ((r->flags & kLatchFlag) != 0) {
      d->resetLatch = 1;
   } else if (Exists(k)) {
      d->resetLatch = 0;
   }
   if ((r->flags & QELINPUTSTATE_FLAG_RESET) != 0 || d->resetLatch) {
      QELInputState_Reset(&d->pending);
      d->droppedModifiers = 0;
   }
   if (r->kind == QELINPUT_KIND_POINTER) {
      // A pointer press sends the held keys out first, so a modifier held for a click arrives
      // ahead of it. Without a press the record passes and pending keeps waiting.
      if (Exists(k)) {
         Flush(d, r);
      }
      return true;
   }
   if (d->droppedModifiers != 0) {
      // A fresh press ends the stripping: a modifier's own press clears its bit, another key's
      // press clears them all.
      if (Exists(k) && IsModifier(k.code)) {
         d->droppedModifiers &= uint8_t(~Bit(k.code));
      } else if (Exists(k)) {
         d->droppedModifiers = 0;
      }
      uint8_t removed = 0;
      QELInputStateIter it;
      QELInputStateIter_Init(r, &it);
      while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
         if (IsModifier(e->code) && (d->droppedModifiers & Bit(e->code)) != 0) {
            removed |= Bit(e->code);
            QELInputStateIter_RemoveCurrent(&it);
         }
      }
      // A dropped modifier that this record no longer lists has been let go and is forgotten. With
      // 0x03 dropped and just usage 0xE0 listed, 0x01 remains, and the other key's next press
      // counts as new.
      d->droppedModifiers &= removed;
   }
   // For the hot-key instance, a held key missing here was released, so its press must go out in
   // front of this record. The eat-keys instance skips this and discards the press further down.
   if (!d->eatsDelayedKeys) {
      QELInputStateIter it;
      QELInputStateIter_Init(&d->pending, &it);
      while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
         if (!QELInputState_HasEntry(r, e->code)) {
            return FlushAndPass(d, r);
         }
      }
   }
   if (Exists(k) && !IsModifier(k.code)) {
      return FlushAndPass(d, r);
   }
   if (Exists(t) && !IsModifier(t.code)) {
      return FlushAndPass(d, r);
   }
   uint8_t newMods = 0;
   QELInputStateIter it;
   QELInputStateIter_Init(r, &it);
   while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
      if (IsModifier(e->code) && IsDown(*e) && (e->flags & QELINPUTENTRY_FLAG_QUOTED) == 0) {
         newMods |= Bit(e->code);
      }
   }
   // Modifiers already let through are not new. With 0x03 down and 0x01 held, 0x02 is left to
   // compare with the watched mask.
   newMods &= uint8_t(~d->heldModifiers);
   if ((newMods & d->modifierMask) != 0) {
      return Hold(d, r);
   }
   if (QELInputState_IsEmpty(&d->pending) || d->eatsDelayedKeys) {
      QELInputState_Reset(&d->pending);
      d->heldModifiers = ComputeHeldModifiers(r);
      return true;
   }
   // Reached by the hot-key instance when the held keys are all still listed but none is newly
   // watched, for example after the mask was cleared meanwhile. It waits on with the newer record.
   return Hold(d, r);
}

QELKeyDelayerView View(const QELKeyDelayer &d)
{
   return {!QELInputState_IsEmpty(&d.pending), d.heldModifiers, d.droppedModifiers, d.resetLatch != 0,
           d.modifierMask};
}

}  // namespace

void QELKeyDelayer_HotKeyPowerOn(void) { PowerOn(&gHotKey, 0); }
void QELKeyDelayer_HotKeyPowerOff(void) { PowerOff(&gHotKey); }
void QELKeyDelayer_EatKeysPowerOn(void) { PowerOn(&gEatKeys, 1); }
void QELKeyDelayer_EatKeysPowerOff(void) { PowerOff(&gEatKeys); }

void QELKeyDelayer_CapsLockPowerOn(void)
{
   gCaps.powered = 1;
   gCaps.capsLockPressTime = 0;
   gCaps.capsLockMinHold = 0;
}

void QELKeyDelayer_CapsLockPowerOff(void)
{
   gCaps.powered = 0;
}

void QELKeyDelayer_SetHotKeyModifiers(uint8_t mask)
{
   QELInput_Lock();
   gHotKey.modifierMask = mask;
   QELInput_Unlock();
}

void QELKeyDelayer_SetEatKeys(uint8_t mask)
{
   QELInput_Lock();
   gEatKeys.modifierMask = mask;
   QELInput_Unlock();
}

void QELKeyDelayer_DropDelayedModKeys(void)
{
   QELInput_Lock();
   // Before power-on the pending record is not initialised: nothing is held.
   if (!gHotKey.powered) {
      QELInput_Unlock();
      return;
   }
   QELInputStateIter it;
   QELInputStateIter_Init(&gHotKey.pending, &it);
   while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
      if (IsModifier(e->code)) {
         // The keys may still be down and would look newly pressed in the next record; these bits
         // make FilterState strip them until they are released or pressed afresh.
         gHotKey.droppedModifiers |= Bit(e->code);
      }
   }
   QELInputState_Reset(&gHotKey.pending);
   QELInput_Unlock();
}

bool QELKeyDelayer_HotKeyFilter(QELInputState *record) { return FilterState(&gHotKey, record); }
bool QELKeyDelayer_EatKeysFilter(QELInputState *record) { return FilterState(&gEatKeys, record); }

bool QELKeyDelayer_CapsLockFilter(QELInputState *record)
{
   if (record->kind == QELINPUT_KIND_POINTER) {
      return true;
   }
   const QELInputEntry k = QELInputState_GetKeypressEntry(record);
   if (Exists(k) && k.code == kCapsLock) {
      gCaps.capsLockPressTime = Hostinfo_SystemTimerUS();
   } else if (gCaps.capsLockPressTime != 0 && !QELInputState_HasEntry(record, kCapsLock)) {
      // The first record without Caps Lock is its release. With a press at 1000000, a minimum of 0
      // and a release stamped 999500, the stamp becomes 1000000; a later stamp stays as it is.
      record->timestamp = std::max<uint64_t>(record->timestamp,
                                             gCaps.capsLockPressTime + gCaps.capsLockMinHold);
      gCaps.capsLockPressTime = 0;
   }
   return true;
}

QELKeyDelayerView QELKeyDelayer_GetHotKeyView(void) { return View(gHotKey); }
QELKeyDelayerView QELKeyDelayer_GetEatKeysView(void) { return View(gEatKeys); }
