// The video blitter, as the stretch blit uses it for AYUV sources.
// (stubs/shimVideoBltStandin.cpp until the video blitter is built.)
#pragma once

#include "public/qelRenderOps.h"

// Draws the stretch blit of an AYUV source through the video blitter.
void Shim3D_VideoBltStretch(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox,
                            uint32_t mode);
