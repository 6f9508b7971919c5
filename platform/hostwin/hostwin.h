// The platform layer's interface to a host window system.
//
// A back end is a table of operations; the process uses one at a time. The
// program has a single back end, "headless": a host without a display
// server, to which no connection can be made. Tests install other back ends
// (testsupport/hostwinScript.h).
#pragma once

#include <cstdint>

struct RasterCursor;

enum HostWinGrabKind : uint32_t {
   HOSTWIN_GRAB_POINTER = 0,
   HOSTWIN_GRAB_KEYBOARD = 1,
};

struct HostWinBackend {
   const char *name;
   // Opens the connection to the host window system; false when there is
   // none. Required.
   bool (*connect)(void);
   // Shows the image as the host pointer's; false when refused. Optional
   // (NULL refuses).
   bool (*setCursorImage)(const RasterCursor *image);
   // Grabs the host's pointer or keyboard; false when refused. Optional
   // (NULL refuses).
   bool (*grabInput)(HostWinGrabKind kind);
};

extern "C" {
// Connects through the current back end.
bool HostWin_Connect(void);
// The guest cursor image as the host pointer's; the headless back end
// refuses it.
bool HostWin_SetCursorImage(const RasterCursor *image);
// A grab of the host pointer or keyboard; the headless back end refuses it.
bool HostWin_GrabInput(HostWinGrabKind kind);
// The current back end's name.
const char *HostWin_BackendName(void);
// Makes `backend` current (validated: every required slot set); NULL puts
// the headless back end back. Returns the previous one.
const HostWinBackend *HostWin_SetBackend(const HostWinBackend *backend);
}
