// The device's internal and null buffers, made on first use.
#include "renderers/vulkan/vkrDeviceBuffers.h"

#include "lib/svga/svga3dFormatTable.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

VKRSurface *VKRDevice_CreateInternalBuffer(VKRDevice *dev, uint16_t bindFlags, uint32_t size)
{
   VKRSurfaceDesc d{};
   d.sid = 0xFFFFFFFFu;
   d.format = SVGA3D_BUFFER;
   d.dimension = QEL3D_SURFACE_DIM_BUFFER;
   d.usage = QEL3D_SURFACE_USAGE_STATIC;
   d.bindFlags = bindFlags;
   d.mipLevels = 1;
   d.sampleCount = 1;
   d.width = size;
   d.height = d.depth = d.arraySize = 1;
   return VKR_Surface_Create(dev, &d, nullptr);
}

VKRSurface *VKRDevice_GetNullConstantBuffer(VKRDevice *dev)
{
   VKRSurface *&s = dev->nulls.constantBuffer;
   if (s == nullptr) {
      s = VKRDevice_CreateInternalBuffer(dev, QEL3D_SURFACE_BIND_CONSTANT_BUFFER, 65536);
      VKR_Surface_Zero(dev, s);
      VKR_CommandEncoder_UseSurface(dev->encoder, s, VKR_USAGE_CONSTANT_BUFFER);
   }
   return s;
}

VKRSurface *VKRDevice_GetNullVertexBuffer(VKRDevice *dev)
{
   VKRSurface *&s = dev->nulls.vertexBuffer;
   if (s == nullptr) {
      s = VKRDevice_CreateInternalBuffer(
         dev, QEL3D_SURFACE_BIND_VERTEX_BUFFER | QEL3D_SURFACE_BIND_INDEX_BUFFER, 4096);
      VKR_Surface_Zero(dev, s);
   }
   return s;
}

VKRSurface *VKRDevice_GetNullStreamOutputBuffer(VKRDevice *dev)
{
   VKRSurface *&s = dev->nulls.streamOutputBuffer;
   if (s == nullptr) {
      s = VKRDevice_CreateInternalBuffer(dev, QEL3D_SURFACE_BIND_STREAM_OUTPUT, 4);
   }
   return s;
}
