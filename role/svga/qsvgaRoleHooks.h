// Notifications from the device model to the replay role.
#pragma once

#include <cstdint>

struct QSVGASurface;

// Before a surface's renderer surface is destroyed (the role saves the
// contents when they are not kept elsewhere).
void QELRole_SurfaceUnloading(QSVGASurface *surface);
// Before every 3D object is unloaded.
void QELRole_SyncAllFences(void);
// When a query is finished with its result still owed to the peer (the role
// completes it through the fence queue).
void QELRole_QueryReadback(uint32_t key);
