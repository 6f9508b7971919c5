// Test fixtures of the screen/window backend: nothing in the sandbox role
// adds a screen or a window, so tests write them into the tables directly
// (under swbDataLock) and remove them again through this library.
#pragma once

#include <initializer_list>

#include "swb/swb.h"

// A screen: defined, and the iteration limit raised to id + 1. The desktop
// bounds follow the union of the screens unless a test sets them.
void SWBTest_AddScreen(const SWBScreenDef &def);
// A window alone or in a group: its presence bit, numWindows, and the group's
// cycle (windows of one group are linked in the order they were added).
SWBWindow *SWBTest_AddWindow(const SWBWindowDef &def);
void SWBTest_SetDesktopBounds(const QRect &bounds);
// Removes every fixture screen and window; deactivates every compositor
// screen (dropping its surface ids and slots, destroying nothing) and clears
// the mux's started flag.
void SWBTest_Clear(void);

// Compositor fixtures (the screen compositor powered on): a screen active
// with its rectangle, and its surface ids.
void SWBTest_ActivateScreen(uint32_t screen, const QRect &screenRect);
void SWBTest_SetScreenSurfaces(uint32_t screen, uint32_t target, uint32_t screenSurface, bool owned);
// The window compositor's surface id (powered on).
void SWBTest_SetWinCompSurface(uint32_t surface);
// A started presentation backend, as the grab code sees it.
void SWBTest_SetBackendStarted(bool started);
// A window definition with sane defaults: host window 1, scale 1, no group,
// global source, host size large enough for destRect.
SWBWindowDef SWBTest_Window(uint32_t id, const QRect &dest, const QRect &src);
