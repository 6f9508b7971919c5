// What render main calls in the modules around it: the replay role's and the
// screen/window backend's switch hooks, frame pacing, render recording and
// the sandbox's renderer notifications.
#pragma once

#include "swb/hwinMux.h"
#include "swb/swbComp.h"
#include "swb/swbCursor.h"  // SWBCursor_BeginBackendSwitch

// Replay role (under no lock of render main).
void QELRole_BeginBackendSwitch(void);
void QELRole_EndBackendSwitch(void);
// Screen/window backend (swbComp.h, hwinMux.h): begin under
// qelHostEventsLock and qelLock, in this order; the mux's end under both, the
// window compositor's under qelLock; the cursor's (swbCursor.h) likewise.
// Frame pacing.
void QELFrame_EndFrameImmediately(void);
// Render recording: is a mode change pending, and apply it.
#include "public/qelRenderRecord.h"
// Sandbox: tell the peer the renderer was lost (TRUE when it was told), and
// signal ResetRenderer.
bool QELSandbox_LostRenderer(void);
void QELSandbox_ResetRenderer(void);
