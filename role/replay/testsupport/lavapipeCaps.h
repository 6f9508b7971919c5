// The renderer caps record the Vulkan renderer reports on lavapipe (Mesa's
// CPU driver), as VKR_RenderOps_Start fills it there: a snapshot, so that
// tests of what the guest is offered need no device.
#pragma once

#include "public/qelRenderOpsCaps.h"

inline QELRenderOpsCaps ReplayTest_LavapipeCaps(void)
{
   QELRenderOpsCaps c{};
   c.has3D = 1;
   c.maxPointSize = 255.0f;
   c.maxTextureSize = 16384;
   c.maxVolumeExtent = 4096;
   c.maxAnisotropy = 16;
   c.lineStipple = 1;
   c.provokingVertex = 1;
   c.maxConstantBuffers = 15;
   c.sm41 = 1;
   c.sm5 = 1;
   c.multisample2x = 0;
   c.multisample4x = 1;
   c.msFullQuality = 1;
   c.logicOps = 1;
   c.logicBlendOps = 1;
   c.maxForcedSampleCount = 4;
   c.gl43 = 1;
   return c;
}
