// ShimTestRenderOps: a render-ops table whose Shim3D slots hold the real
// Shim3D functions that exist (contexts, DX views, layouts, states, samplers,
// stream output) and whose other slots hold SpyRenderOps trampolines. Install
// it with QELRenderOps_SetOps so that Shim3D's own calls through
// QELRenderOps_Renderer() land where they would in production.
//
// Test tool only.
#pragma once

#include "public/qelRenderOps.h"

QELRenderOps ShimTestRenderOps_Table(void);
