// The render-ops colour-fill fallback, as Shim3D's colour fills use it for
// surfaces that cannot be render targets. (roFallbackStandin.cpp until the
// render-ops software fallbacks are built.)
#pragma once

#include "public/qelRenderOps.h"

void QELRenderOps_BasicColorFillFallback(const QELRenderOps *table, QELRO_IMG dst, uint32_t color,
                                         const QELRenderOpsRect *rect);
