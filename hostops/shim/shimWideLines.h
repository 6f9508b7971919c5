// Wide-line emulation state, as start and stop use it.
// (stubs/shimWideLinesStandin.cpp until wide lines are built.)
#pragma once

#include <cstdint>

struct Shim3DWideLines {
   void *programs;
   uint32_t capacity;
   uint32_t constantSid;
   uint8_t enabled;
   uint8_t warned;
   float thresholds[2];
   float lastWidth;
   float viewportSize[2];
};

void ShimWideLines_Start(Shim3DWideLines *wl);
void ShimWideLines_Stop(Shim3DWideLines *wl);
