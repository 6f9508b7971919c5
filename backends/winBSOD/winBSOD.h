// The guest blue-screen detector. While the guest shows exactly one 640x480
// screen it keeps a one-bit copy of that screen, reads the white-on-blue text
// back through the glyph table and writes the lines to the log, so that a
// guest stop message survives in the log. It is off unless
// "qel.winbsod.enableWinBSODDetection" is set, starts and stops with the QEL
// thread's power-on and power-off, is fed by every screen update of frame
// pacing and runs on the QEL thread.
#pragma once

#include <cstdint>
#include <span>

#include "backends/winBSOD/winBSODText.h"

struct SWBScreenDef;

// Event flags of WinBSOD_ScreenChanged.
enum : uint32_t {
   WINBSOD_SCREEN_ADDED = 1u << 0,
   WINBSOD_SCREEN_REMOVED = 1u << 1,
   WINBSOD_SCREEN_CHANGED = 1u << 3,
};

enum WinBSODStateId : uint32_t {
   WINBSOD_IDLE = 0,
   WINBSOD_ARMED = 1,      // waiting for a 640x480 screen surface
   WINBSOD_CAPTURING = 2,
};

void WinBSOD_PowerOn(void);
void WinBSOD_PowerOff(void);
void WinBSOD_ScreenChanged(const SWBScreenDef *screen, uint32_t eventFlags);
void WinBSOD_ScreenUpdate(uint32_t screen);
void WinBSOD_StopDetection(void);
void WinBSOD_ClearText(void);
void WinBSOD_Flush(void);
void WinBSOD_TimerTick(void);
// The periodic main-loop callback registered while a report is due.
void WinBSOD_TimerCallback(void *clientData);

// Introspection and seams for tests.
struct WinBSODStatus {
   uint32_t state;
   uint32_t screenId;
   uint32_t retries;
   int32_t screenCount;
   bool enabled;
   bool active;
   bool reportDue;
   bool tickSeen;
   bool flushed;
   bool timerArmed;
   bool hasText;
   bool hasBits;
   uint32_t probeX, probeY;
   uint64_t updates;   // calls of WinBSOD_ScreenUpdate since power-on
};
WinBSODStatus WinBSOD_GetStatus(void);
const WinBSODText *WinBSOD_GetText(void);
// Replaces the glyph table (an empty span restores the checked-in one). The
// span must outlive its use.
void WinBSOD_SetGlyphsForTest(std::span<const WinBSODGlyph> table);
