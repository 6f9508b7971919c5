// The device's internal and null buffers, made on first use.
#include "renderers/vulkan/vkrDeviceBuffers.h"

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/log.h"
#include "public/shim3dRecords.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

// Builds each internal buffer through one creation helper and hands it out through getters that
// create on the first call and afterwards return the pointer kept in `dev->nulls`. The device owns
// the results, so callers must not destroy them; VKR_DestroyNullResources frees them and resets
// the pointers. The constant-buffer getter also records work on `dev->encoder`, which must
// therefore exist before its first call.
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
   // A reference to the device's field, so the assignment below is what makes later calls skip
   // creation.
   VKRSurface *&s = dev->nulls.constantBuffer;
   if (s == nullptr) {
      s = VKRDevice_CreateInternalBuffer(dev, QEL3D_SURFACE_BIND_CONSTANT_BUFFER, 65536);
      // The zero fill comes before the usage change, so the buffer ends in the state that
      // constant-buffer binding needs. Both run once, at creation.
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
      // Unlike the constant and vertex buffers this one is not zeroed here, so nothing may rely on
      // its contents.
      s = VKRDevice_CreateInternalBuffer(dev, QEL3D_SURFACE_BIND_STREAM_OUTPUT, 4);
   }
   return s;
}

VKRResourceView *VKRDevice_GetPatchBufferView(VKRDevice *dev, uint32_t vec4Count)
{
   VKRNullBuffers &n = dev->nulls;
   if (vec4Count > VKR_PATCH_BUFFER_VEC4S) {
      Log("Vulkan Renderer: Patch buffer is not large enough to hold %d vec4s.\n",
          static_cast<int>(vec4Count));
   }
   if (n.patchView == nullptr) {
      // Buffer and view are tested separately, so an existing buffer is reused when only the view
      // is absent.
      if (n.patchBuffer == nullptr) {
         // One R32G32B32A32_FLOAT element takes 16 bytes: 4096 * 16 = 65536 bytes, exactly what
         // the view's elementCount covers.
         n.patchBuffer = VKRDevice_CreateInternalBuffer(dev, QEL3D_SURFACE_BIND_UAVIEW,
                                                        VKR_PATCH_BUFFER_VEC4S * 16);
      }
      Shim3DViewDesc d{};
      d.kind = VKR_VIEW_UA;
      d.format = SVGA3D_R32G32B32A32_FLOAT;
      d.dimension = SHIM3D_DIM_BUFFER;
      d.elementCount = VKR_PATCH_BUFFER_VEC4S;
      n.patchView = VKR_ResourceView_Define(dev, n.patchBuffer, &d);
   }
   return n.patchView;
}
