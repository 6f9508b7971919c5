// Helpers shared by the fallback files of the render-ops layer (internal).
#pragma once

#include <cstdint>

#include "public/qelRenderOps.h"
#include "public/qelRenderOpsState.h"

// The whole mip level of a surface row as a box.
QELRenderOpsBox ROFallback_LevelBox(const QELRenderOpsSurface &row, uint32_t mip);
// [start, start + extent) clipped to [0, limit) in 64 bits; FALSE when empty.
bool ROFallback_ClipSpan(int64_t start, int64_t extent, uint32_t limit, uint32_t *outStart,
                         uint32_t *outExtent);
// Counts a guest value that the fallback skipped.
void ROFallback_GuestError(void);
