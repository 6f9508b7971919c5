// Debug markers of the replay: marker strings that the debug build sends to
// the renderer through its DebugMarker render op, so that a GPU capture of
// the process shows which command drew what. Release and statistics builds
// keep both operations with empty bodies.
//
// Callers run on the svga thread with glLock held, the render ops installed
// and no backend switch in progress (asserted in the debug build).
#pragma once

// Passes the text to the active render ops' DebugMarker.
void QELReplay_DebugMarker(const char *text);
// "Command: N", N being the count of command headers read from the ring so
// far; called by the draw handlers for every draw they replay.
void QELReplay_DebugMarkerCommand(void);
