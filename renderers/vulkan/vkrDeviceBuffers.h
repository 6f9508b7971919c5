// The device's internal buffers: buffer surfaces of its own (id all ones)
// and the zero-filled null buffers bound where the guest bound nothing.
#pragma once

#include <cstdint>

struct VKRDevice;
struct VKRResourceView;
struct VKRSurface;

// vec4 elements of the geometry-shader patch emulation's buffer.
inline constexpr uint32_t VKR_PATCH_BUFFER_VEC4S = 4096;

VKRSurface *VKRDevice_CreateInternalBuffer(VKRDevice *dev, uint16_t bindFlags, uint32_t size);
// 65536 zero bytes, left in the constant-buffer usage state.
VKRSurface *VKRDevice_GetNullConstantBuffer(VKRDevice *dev);
// 4096 zero bytes, bindable as vertex and index buffer.
VKRSurface *VKRDevice_GetNullVertexBuffer(VKRDevice *dev);
// 4 bytes of stream-output target.
VKRSurface *VKRDevice_GetNullStreamOutputBuffer(VKRDevice *dev);
// The typed storage view (R32G32B32A32_FLOAT, 4096 elements) of the buffer
// the vertex shader writes its outputs to under the geometry-shader patch
// emulation; a draw needing more than the buffer holds is logged and still
// gets the view.
VKRResourceView *VKRDevice_GetPatchBufferView(VKRDevice *dev, uint32_t vec4Count);
