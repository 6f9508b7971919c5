// Stand-in of the input pipeline's device modules and stages and of the SWB
// cursor: power-ons succeed, the gaming mouse is absolute, and the operations
// that this system does not implement stop with VERIFY.

#include <cstdarg>
#include <cstdio>

#include "main/qelNeighbours.h"
#include "main/stubs/stubLog.h"
#include "platform/qelbase/panic.h"

#define REC(name) QELStubLog_Record(name)

QEL_STUB bool QELMouse_PowerOn(void) { REC("QELMouse_PowerOn"); return !gQELStubKnobs.failMouse; }
QEL_STUB void QELMouse_PowerOff(void) { REC("QELMouse_PowerOff"); }
QEL_STUB bool QELKeyboard_PowerOn(void) { REC("QELKeyboard_PowerOn"); return !gQELStubKnobs.failKeyboard; }
QEL_STUB void QELKeyboard_PowerOff(void) { REC("QELKeyboard_PowerOff"); }
QEL_STUB void QELHostKey_PowerOn(void) { REC("QELHostKey_PowerOn"); }
QEL_STUB void QELHostKey_PowerOff(void) { REC("QELHostKey_PowerOff"); }
QEL_STUB void QELRemapper_ProcessAction(void) { REC("QELRemapper_ProcessAction"); }
QEL_STUB void QELGamingMouse_UpdateRemoteHint(const uint8_t *) { REC("QELGamingMouse_UpdateRemoteHint"); }

namespace {

void Recf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Recf(const char *fmt, ...)
{
   char buf[256];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   QELStubLog_Record(buf);
}

// Handles of the remapper, host-key and quote stand-ins: 1, 2, 3, ...
void *NextHandle(void)
{
   static uintptr_t next = 0;
   return reinterpret_cast<void *>(++next);
}

}  // namespace

// Keyboard, mouse, key delayer, cursor and gaming mouse.
QEL_STUB void QELKeyboard_SetLEDs(uint32_t leds) { Recf("QELKeyboard_SetLEDs(%#x)", leds); }
QEL_STUB void QELKeyboard_ReleaseAllKeys(void) { REC("QELKeyboard_ReleaseAllKeys"); }
QEL_STUB void QELKeyboard_ReleaseAllKeysOnUngrab(void) { REC("QELKeyboard_ReleaseAllKeysOnUngrab"); }
QEL_STUB void QELKeyboard_KBLRSendKey(uint32_t key, bool down) { Recf("QELKeyboard_KBLRSendKey(%#x,%d)", key, down); }
QEL_STUB void QELKeyboard_Ungrab(bool release) { Recf("QELKeyboard_Ungrab(%d)", release); }
QEL_STUB void QELMouse_Ungrab(bool release) { Recf("QELMouse_Ungrab(%d)", release); }
QEL_STUB void QELKeyDelayer_SetEatKeys(uint8_t mask) { Recf("QELKeyDelayer_SetEatKeys(%#x)", mask); }
QEL_STUB void QELKeyDelayer_DropDelayedModKeys(void) { REC("QELKeyDelayer_DropDelayedModKeys"); }
QEL_STUB void QELKeyDelayer_SetHotKeyModifiers(uint8_t mask) { Recf("QELKeyDelayer_SetHotKeyModifiers(%#x)", mask); }
QEL_STUB void QELHostCursor_SetCursorGrabAllowed(bool allowed) { Recf("QELHostCursor_SetCursorGrabAllowed(%d)", allowed); }
QEL_STUB void QELGamingMouse_SetPolicy(uint32_t policy) { Recf("QELGamingMouse_SetPolicy(%u)", policy); }
QEL_STUB bool QELGamingMouse_IsAbsolute(void) { return !gQELStubKnobs.gamingMouseRelative; }
// Key mapping: each call is recorded with its arguments.
QEL_STUB void QELOneToOneMapper_SetMapping(uint32_t kind, uint32_t from, uint32_t to)
{
   Recf("QELOneToOneMapper_SetMapping(%u,%#x,%#x)", kind, from, to);
}

// The modifier spec prints as its four bytes, Control first.
#define SPEC(m) (m) & 0xFF, (m) >> 8 & 0xFF, (m) >> 16 & 0xFF, (m) >> 24

QEL_STUB void *QELRemapper_AddKeyRemap(uint32_t m, uint32_t num, uint32_t caps, uint32_t scroll,
                                       uint32_t code, uint32_t kind, uint8_t outputModifiers,
                                       uint32_t outputCode)
{
   Recf("QELRemapper_AddKeyRemap(%u.%u.%u.%u,%u.%u.%u,%#x,%u,%#x,%#x)", SPEC(m), num, caps, scroll,
        code, kind, outputModifiers, outputCode);
   return NextHandle();
}

QEL_STUB void *QELRemapper_AddKeyCallback(uint32_t m, uint32_t num, uint32_t caps, uint32_t scroll,
                                          uint32_t code, uint32_t kind, uint8_t callbackFlag,
                                          QELRemapCallback, void *, uint8_t pressFlag)
{
   Recf("QELRemapper_AddKeyCallback(%u.%u.%u.%u,%u.%u.%u,%#x,%u,%u,%u)", SPEC(m), num, caps, scroll,
        code, kind, callbackFlag, pressFlag);
   return NextHandle();
}

QEL_STUB void QELRemapper_RemoveEntry(void *) { REC("QELRemapper_RemoveEntry"); }

QEL_STUB void *QELHostKey_AddBinding(uint32_t m, uint64_t numCaps, uint32_t scroll, uint32_t code,
                                     uint8_t storedByte, uint32_t storedWord, uint8_t passOn,
                                     uint8_t ungrab)
{
   Recf("QELHostKey_AddBinding(%u.%u.%u.%u,%u.%u.%u,%#x,%u,%#x,%u,%u)", SPEC(m),
        static_cast<uint32_t>(numCaps), static_cast<uint32_t>(numCaps >> 32), scroll, code,
        storedByte, storedWord, passOn, ungrab);
   return NextHandle();
}

QEL_STUB void QELHostKey_RemoveBinding(void *) { REC("QELHostKey_RemoveBinding"); }

QEL_STUB void QELQuote_SetBinding(bool enable, const uint8_t m[4], const uint32_t *key)
{
   if (enable) {
      Recf("QELQuote_SetBinding(1,%u.%u.%u.%u,%#x)", m[0], m[1], m[2], m[3], *key);
   } else {
      REC("QELQuote_SetBinding(0)");
   }
}
