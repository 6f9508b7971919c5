// The device's internal buffers: buffer surfaces of its own (id all ones)
// and the zero-filled null buffers bound where the guest bound nothing.
#pragma once

#include <cstdint>

struct VKRDevice;
struct VKRSurface;

VKRSurface *VKRDevice_CreateInternalBuffer(VKRDevice *dev, uint16_t bindFlags, uint32_t size);
// 65536 zero bytes, left in the constant-buffer usage state.
VKRSurface *VKRDevice_GetNullConstantBuffer(VKRDevice *dev);
// 4096 zero bytes, bindable as vertex and index buffer.
VKRSurface *VKRDevice_GetNullVertexBuffer(VKRDevice *dev);
// 4 bytes of stream-output target.
VKRSurface *VKRDevice_GetNullStreamOutputBuffer(VKRDevice *dev);
