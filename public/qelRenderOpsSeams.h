// Hooks through which the render-ops layer reaches process services that it
// does not own. Each has a default; tests and the process set them.
#pragma once

#include <cstdint>

struct QELRenderOps;

struct QELRenderOpsSeams {
   // Does the calling thread hold glLock? Checked by the call functions in the
   // debug build. Default: the lock's own is-held query (FALSE before the
   // global locks exist).
   bool (*glLockHeld)(void);
   // Post action bits to the worker threads, waking the receiver. Default:
   // QELThread_PostActions when the program has the worker threads, else the
   // bits are dropped.
   void (*postActions)(uint32_t actions);
   // Is the machine-learning backend enabled? Default: TRUE when the setting
   // qel.ml.libLumraBackend holds a value.
   bool (*mlBackendEnabled)(void);
   // The record table of render recording. Default: render recording's
   // table (public/qelRenderRecord.h).
   const QELRenderOps *(*recordTable)(void);
};

extern QELRenderOpsSeams gQELRenderOpsSeams;

// Restores every hook to its default.
void QELRenderOpsSeams_Reset(void);
