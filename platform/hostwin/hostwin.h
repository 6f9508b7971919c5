// The platform layer's interface to a host window system.
//
// A back end is a table of operations; the process uses one at a time. The
// program has a single back end, "headless": a host without a display
// server, to which no connection can be made. Tests install other back ends
// (testsupport/hostwinScript.h).
#pragma once

struct HostWinBackend {
   const char *name;
   // Opens the connection to the host window system; false when there is
   // none. Required.
   bool (*connect)(void);
};

extern "C" {
// Connects through the current back end.
bool HostWin_Connect(void);
// The current back end's name.
const char *HostWin_BackendName(void);
// Makes `backend` current (validated: every required slot set); NULL puts
// the headless back end back. Returns the previous one.
const HostWinBackend *HostWin_SetBackend(const HostWinBackend *backend);
}
