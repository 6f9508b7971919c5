// The cursor's part of a renderer backend switch: nothing to do, since the
// cursor holds no render surface. In a file of its own so that a test double
// of the hook can stand beside the rest of the SWB cursor.
#include "swb/swbCursor.h"

extern "C" {

void SWBCursor_BeginBackendSwitch(void)
{
   SWBCursorCache_BeginBackendSwitch();
}

void SWBCursorCache_BeginBackendSwitch(void) {}

}  // extern "C"
