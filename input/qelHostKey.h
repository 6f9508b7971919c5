// Host keys: key combinations the host handles instead of the guest (to
// release the input grab). Each binding is a key-callback entry of the key
// remapper; the callback runs on the main thread and, for a binding that
// ungrabs, does a hard ungrab under qelLock. 100 slots, process-wide.
#pragma once

#include <cstdint>

constexpr uint32_t QELHOSTKEY_MAX_BINDINGS = 100;

void QELHostKey_PowerOn(void);
void QELHostKey_PowerOff(void);
// The four trigger values go to the remapper unchanged: modifierSpec (Control
// in the lowest byte), the Num and Caps Lock requirements (Num in the low
// half), the Scroll Lock requirement and the key's code. A full table stops
// the process.
void *QELHostKey_AddBinding(uint32_t modifierSpec, uint64_t numCapsLeds, uint32_t scrollLed,
                            uint32_t code, uint8_t storedByte, uint32_t storedWord,
                            uint8_t passOn, uint8_t ungrab);
// A handle that no slot holds is ignored.
void QELHostKey_RemoveBinding(void *handle);

// For the tests: the slot holding `handle`, or -1.
int32_t QELHostKey_SlotOf(void *handle);
uint32_t QELHostKey_NumInUse(void);
