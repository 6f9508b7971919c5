// Machine-learning render ops (slots 119..123 of the Vulkan table). This
// system does not support them: each stops the process.
#pragma once

#include <cstdint>

int32_t MLRenderOps_DefineTensorView(const void *desc);
void MLRenderOps_DestroyTensorView(int32_t id);
int32_t MLRenderOps_DefineGraph(const void *graph, uint32_t size);
void MLRenderOps_DestroyGraph(int32_t id);
void MLRenderOps_RunGraph(int32_t graphId, const void *bindings);

// Start and stop of the backend: nothing unless qel.ml.libLumraBackend is set.
void MLRenderOps_Start(void);
void MLRenderOps_Stop(void);
