// The device's dummy shader-resource views, bound where a shader declares a
// resource the guest left unbound and the device has no null descriptors.
#include "lib/svga/svga3dFormatTable.h"
#include "public/shim3dRecords.h"
#include "public/targiFormat.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDeviceBuffers.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

enum Shape : uint32_t { kImage2D, kImage3D, kCube, kBuffer };

Shape ShapeOf(uint32_t dimension)
{
   switch (dimension) {
   case TARGI_DIM_UNKNOWN:
   case TARGI_DIM_3D: return kImage3D;
   case TARGI_DIM_CUBE:
   case TARGI_DIM_CUBEARRAY: return kCube;
   case TARGI_DIM_BUFFER:
   case TARGI_DIM_RAW_BUFFER:
   case TARGI_DIM_STRUCTURED_BUFFER: return kBuffer;
   default: return kImage2D;
   }
}

VKRSurface *ShapeSurface(VKRDevice *dev, Shape shape)
{
   VKRSurface *&s = dev->nulls.viewSurfaces[shape];
   if (s != nullptr) {
      return s;
   }
   if (shape == kBuffer) {
      s = VKRDevice_CreateInternalBuffer(dev, QEL3D_SURFACE_BIND_SHADER_RESOURCE, 4096);
   } else {
      VKRSurfaceDesc d{};
      d.sid = 0xFFFFFFFFu;
      d.format = SVGA3D_D32_FLOAT;
      d.dimension = shape == kImage3D ? QEL3D_SURFACE_DIM_TEXTURE3D
                    : shape == kCube  ? QEL3D_SURFACE_DIM_TEXTURECUBE
                                      : QEL3D_SURFACE_DIM_TEXTURE2D;
      d.usage = QEL3D_SURFACE_USAGE_STATIC;
      d.bindFlags = QEL3D_SURFACE_BIND_SHADER_RESOURCE;
      d.mipLevels = d.sampleCount = 1;
      d.width = d.height = d.depth = 1;
      d.arraySize = shape == kCube ? 6 : 1;
      s = VKR_Surface_Create(dev, &d, nullptr);
   }
   VKR_Surface_Zero(dev, s);
   return s;
}

}  // namespace

VKRResourceView *VKRDevice_GetNullView(VKRDevice *dev, uint32_t dimension)
{
   if (dimension >= VKR_NUM_NULL_VIEW_KINDS) {
      return nullptr;
   }
   VKRResourceView *&v = dev->nulls.views[dimension];
   if (v != nullptr) {
      return v;
   }
   const Shape shape = ShapeOf(dimension);
   Shim3DViewDesc d{};
   d.kind = VKR_VIEW_SR;
   d.mipCount = d.layerCount = 1;
   switch (shape) {
   case kImage2D:
      d.format = SVGA3D_R32_FLOAT;
      d.dimension = SHIM3D_DIM_2D;
      break;
   case kImage3D:
      d.format = SVGA3D_R32_FLOAT;
      d.dimension = SHIM3D_DIM_3D;
      break;
   case kCube:
      d.format = SVGA3D_R32_FLOAT;
      d.dimension = SHIM3D_DIM_CUBE;
      d.layerCount = 6;
      break;
   case kBuffer:
      d.dimension = SHIM3D_DIM_BUFFER;
      d.format = dimension == TARGI_DIM_BUFFER ? SVGA3D_R32G32B32A32_FLOAT : SVGA3D_R32_UINT;
      d.elementCount = dimension == TARGI_DIM_BUFFER ? 256 : 1024;
      break;
   }
   v = VKR_ResourceView_Define(dev, ShapeSurface(dev, shape), &d);
   return v;
}
