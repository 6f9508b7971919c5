// Start-up shared by the renderer's benchmarks. Linking vkrBenchSupport.cpp
// also gives the process hooks the renderer calls (thread actions, renderer
// loss, the sandbox's adapter id) as no-ops, since a benchmark runs no spine.
#pragma once

// VKRTest_LavapipeSettings: what a benchmark sets before it starts a renderer.
#include "renderers/vulkan/testsupport/vkrLavapipeSettings.h"

// The memory manager and the locks only: enough for key fills and caches.
void VKRBench_StartCore(void);

// VKRBench_StartCore, then lavapipe as the only driver (unless the
// environment names one), the loader and the driver pinned for the whole run
// so that a leak check still sees what the driver's globals hold, and the
// render ops powered on.
void VKRBench_StartLavapipe(void);
