// Notifications from the device model to the replay role.
#pragma once

struct QSVGASurface;

// Before a surface's renderer surface is destroyed (the role saves the
// contents when they are not kept elsewhere).
void QELRole_SurfaceUnloading(QSVGASurface *surface);
// Before every 3D object is unloaded.
void QELRole_SyncAllFences(void);
