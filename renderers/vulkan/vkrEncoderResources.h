// Shader resources, samplers and UAVs of the command encoder's state shadow.
#pragma once

#include <cstdint>

struct VKRCommandEncoder;
struct VKRResourceView;
struct VKRSampler;

// Binds a stage's views (at most 128) and samplers (at most 16 slots per
// stage); returns whether the stage's shader key may have to change: a
// sampler or the stage's YCbCr index changed, or a view changed and the
// stage's bound variant did not take from the views what a key would take
// from them now (a change of view alone, read alike, keeps the variant).
bool VKR_CommandEncoder_SetShaderResources(VKRCommandEncoder *enc, uint32_t stage,
                                           uint32_t numViews, VKRResourceView *const *views,
                                           uint32_t numSamplers, VKRSampler *const *samplers);
// Binds the graphics UAVs of slots start..end-1 (start <= end <= 64).
void VKR_CommandEncoder_SetUAVs(VKRCommandEncoder *enc, uint32_t end, uint32_t start,
                                VKRResourceView *const *views);

// Draw and dispatch preparation of the stages [first, end) (graphics 0..4,
// compute 5): resolves each declared resource slot to its bound view, or to
// a null or dummy view when the view is missing, has no Vulkan object or
// does not match what the shader declares, and moves the surfaces into
// their read states (a texture that is also a colour target reads in the
// shared state; the depth-stencil surface keeps its state). A stage whose
// resolved views or their states moved gets its set written again.
void VKR_PrepareTextures(VKRCommandEncoder *enc, uint32_t first, uint32_t end);
// Moves the UAVs the stages' variants use into storage use and writes
// pending hidden-counter values.
void VKR_CommandEncoder_PrepareUAVs(VKRCommandEncoder *enc, uint32_t first, uint32_t end);
// Moves the constant buffers the stages' variants read into uniform use,
// with one memory barrier for all of them when any was written before; of
// the stages first..end-1 those with their bit in `stages`.
void VKR_CommandEncoder_PrepareConstantBuffers(VKRCommandEncoder *enc, uint32_t first,
                                               uint32_t end, uint32_t stages = 0x3F);
// Whether a declared TARGI resource dimension (1..12) can read a view.
bool VKR_ViewMatchesDeclaredDimension(uint32_t declared, const VKRResourceView *view);
