// Stand-in for the video blitter until it is built. Result: nothing is drawn.
// Each call is logged.
#include "hostops/shim/shimStandinLog.h"
#include "hostops/shim/shimVideoBlt.h"

void Shim3D_VideoBltStretch(QELRO_IMG, QELRO_IMG, QELRO_BOX, QELRO_BOX, uint32_t)
{
   ShimStandin_Log("Shim3D_VideoBltStretch");
}
