// Host key bindings: a fixed table of remapper key-callback entries whose
// callback does a hard ungrab under qelLock.
#include "input/qelHostKey.h"

#include "input/qelRemapper.h"
#include "main/console/qelGrab.h"
#include "main/qelLocks.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelBuild.h"
#include "public/qelConfig.h"

namespace {

struct QELHostKeyBinding {
   void *remapperEntry;
   uint8_t storedByte;   // kept as given; not read here
   uint32_t storedWord;  // kept as given; not read here
   uint8_t ungrab;
   uint8_t inUse;
};

QELHostKeyBinding gHostKeys[QELHOSTKEY_MAX_BINDINGS];

void Callback(void *data)
{
   const QELHostKeyBinding *binding = static_cast<const QELHostKeyBinding *>(data);
   QEL_Lock();
   if (binding->ungrab) {
      QEL_Ungrab(true);
   }
   QEL_Unlock();
}

}  // namespace

void QELHostKey_PowerOn(void) { Log("QELHostKey: Powering on QELHostKey\n"); }

void QELHostKey_PowerOff(void)
{
   // The slots stay marked: the process is ending.
   for (QELHostKeyBinding &b : gHostKeys) {
      if (b.inUse) {
         QELRemapper_RemoveEntry(b.remapperEntry);
      }
   }
}

void *QELHostKey_AddBinding(uint32_t modifierSpec, uint64_t numCapsLeds, uint32_t scrollLed,
                            uint32_t code, uint8_t storedByte, uint32_t storedWord,
                            uint8_t passOn, uint8_t ungrab)
{
   QELHostKeyBinding *slot = nullptr;
   for (QELHostKeyBinding &b : gHostKeys) {
      if (!b.inUse) {
         slot = &b;
         break;
      }
   }
   // The key-binding manager expects a handle for every binding it adds.
   VERIFY(slot != nullptr);
   slot->storedByte = storedByte;
   slot->storedWord = storedWord;
   slot->ungrab = ungrab;
   slot->inUse = 1;
   slot->remapperEntry = QELRemapper_AddKeyCallback(
      modifierSpec, static_cast<uint32_t>(numCapsLeds), static_cast<uint32_t>(numCapsLeds >> 32),
      scrollLed, code, 0, 0, Callback, slot, passOn == 0);
#if QEL_BUILD_DEBUG
   if (QELConfig.qel_requireUngrabToInjectHostKeys && !ungrab) {
      Warning("Invalid key binding: Host is unable to inject keys while grabbed.\n");
   }
#endif
   return slot->remapperEntry;
}

void QELHostKey_RemoveBinding(void *handle)
{
   for (QELHostKeyBinding &b : gHostKeys) {
      if (b.inUse && b.remapperEntry == handle) {
         QELRemapper_RemoveEntry(handle);
         b.inUse = 0;
         return;
      }
   }
}

int32_t QELHostKey_SlotOf(void *handle)
{
   for (uint32_t i = 0; i < QELHOSTKEY_MAX_BINDINGS; i++) {
      if (gHostKeys[i].inUse && gHostKeys[i].remapperEntry == handle) {
         return static_cast<int32_t>(i);
      }
   }
   return -1;
}

uint32_t QELHostKey_NumInUse(void)
{
   uint32_t count = 0;
   for (const QELHostKeyBinding &b : gHostKeys) {
      count += b.inUse;
   }
   return count;
}
