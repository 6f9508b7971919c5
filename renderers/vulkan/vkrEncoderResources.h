// Shader resources, samplers and UAVs of the command encoder's state shadow.
#pragma once

#include <cstdint>

struct VKRCommandEncoder;
struct VKRResourceView;
struct VKRSampler;

// Binds a stage's views (at most 128) and samplers (at most 16 slots per
// stage); returns whether a pointer or the stage's YCbCr index changed.
bool VKR_CommandEncoder_SetShaderResources(VKRCommandEncoder *enc, uint32_t stage,
                                           uint32_t numViews, VKRResourceView *const *views,
                                           uint32_t numSamplers, VKRSampler *const *samplers);
// Binds the graphics UAVs of slots start..end-1 (start <= end <= 64).
void VKR_CommandEncoder_SetUAVs(VKRCommandEncoder *enc, uint32_t end, uint32_t start,
                                VKRResourceView *const *views);
