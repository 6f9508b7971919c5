// Stand-in of the input pipeline's device modules and stages and of the SWB
// cursor: power-ons succeed, the gaming mouse is absolute, and the operations
// that this system does not implement stop with VERIFY.

#include <cstdarg>
#include <cstdio>

#include "input/qelGamingMouse.h"
#include "input/qelHostCursor.h"
#include "input/qelHostKey.h"
#include "input/qelKeyboard.h"
#include "input/qelMouse.h"
#include "input/qelRemapper.h"
#include "main/stubs/stubLog.h"
#include "platform/qelbase/panic.h"

#define REC(name) QELStubLog_Record(name)

// Records the attempt first, then returns the negated knob, so a refused power-on still shows in
// the log.
QEL_STUB bool QELMouse_PowerOn(void) { REC("QELMouse_PowerOn"); return !gQELStubKnobs.failMouse; }
QEL_STUB void QELMouse_PowerOff(void) { REC("QELMouse_PowerOff"); }
QEL_STUB bool QELKeyboard_PowerOn(void) { REC("QELKeyboard_PowerOn"); return !gQELStubKnobs.failKeyboard; }
QEL_STUB void QELKeyboard_PowerOff(void) { REC("QELKeyboard_PowerOff"); }
QEL_STUB void QELHostKey_PowerOn(void) { REC("QELHostKey_PowerOn"); }
QEL_STUB void QELHostKey_PowerOff(void) { REC("QELHostKey_PowerOff"); }
QEL_STUB void QELRemapper_ProcessAction(void) { REC("QELRemapper_ProcessAction"); }
// The hint is neither read nor recorded, so a null pointer does no harm here.
QEL_STUB void QELGamingMouse_UpdateRemoteHint(const uint8_t *) { REC("QELGamingMouse_UpdateRemoteHint"); }

namespace {

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments against the format string.
void Recf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Recf(const char *fmt, ...)
{
   char buf[256];
   va_list ap;
   va_start(ap, fmt);
   // Bounded by the buffer: text beyond 255 characters is cut and the result still ends in a null.
   vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   QELStubLog_Record(buf);
}

}  // namespace

// Keyboard, mouse, cursor and gaming mouse.
QEL_STUB void QELKeyboard_SetLEDs(uint32_t leds) { Recf("QELKeyboard_SetLEDs(%#x)", leds); }
QEL_STUB void QELKeyboard_ReleaseAllKeys(void) { REC("QELKeyboard_ReleaseAllKeys"); }
QEL_STUB void QELKeyboard_ReleaseAllKeysOnUngrab(void) { REC("QELKeyboard_ReleaseAllKeysOnUngrab"); }
// The key is written in hex and the bool as 0 or 1, so key 0x1e pressed gives
// "QELKeyboard_KBLRSendKey(0x1e,1)". Key 0 appears as plain "0", since %#x adds no prefix to zero.
QEL_STUB void QELKeyboard_KBLRSendKey(uint32_t key, bool down) { Recf("QELKeyboard_KBLRSendKey(%#x,%d)", key, down); }
QEL_STUB void QELKeyboard_Ungrab(bool release) { Recf("QELKeyboard_Ungrab(%d)", release); }
QEL_STUB void QELMouse_Ungrab(bool release) { Recf("QELMouse_Ungrab(%d)", release); }
QEL_STUB void QELHostCursor_SetCursorGrabAllowed(bool allowed) { Recf("QELHostCursor_SetCursorGrabAllowed(%d)", allowed); }
QEL_STUB void QELGamingMouse_SetPolicy(uint32_t policy) { Recf("QELGamingMouse_SetPolicy(%u)", policy); }
// The knob names the opposite state, hence the negation; the query leaves no record.
QEL_STUB bool QELGamingMouse_IsAbsolute(void) { return !gQELStubKnobs.gamingMouseRelative; }
