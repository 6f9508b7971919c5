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
// Removes every fixture screen and window.
void SWBTest_Clear(void);
// A window definition with sane defaults: host window 1, scale 1, no group,
// global source, host size large enough for destRect.
SWBWindowDef SWBTest_Window(uint32_t id, const QRect &dest, const QRect &src);
