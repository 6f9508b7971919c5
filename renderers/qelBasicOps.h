// The basic renderer: the registry's row 0, a renderer without 3D that never
// holds a surface. Its table has working start, stop, capability and fence
// entries; every surface entry stops the process; every other slot is NULL.
#pragma once

#include "public/qelRenderOps.h"

extern const QELRenderOps QELBasicOps;

// Started and not yet stopped (for tests).
bool QELBasicOps_IsStarted(void);
