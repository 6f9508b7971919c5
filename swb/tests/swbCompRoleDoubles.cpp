// The compositor tests run the render main's switches without the replay
// role: its two switch hooks do nothing here.
#include "swb/renderMainNeighbours.h"

void QELRole_BeginBackendSwitch(void) {}
void QELRole_EndBackendSwitch(void) {}
