// Stand-ins for the hooks of modules that are not linked into the program
// yet: render recording. They are weak, so
// that a module that lands with its own definitions replaces them.
//
// Render recording changes no mode in this process: no change is pending.
#include "swb/renderMainNeighbours.h"

#define QELRM_STANDIN __attribute__((weak))

QELRM_STANDIN bool QELRenderRecord_IsChangePending(void) { return false; }
QELRM_STANDIN void QELRenderRecord_ApplyMode(void) {}
