// The device's dummy shader-resource and storage views, bound where a shader
// declares a resource or UAV the guest left unbound (or bound to a view
// without Vulkan object) and the device has no null descriptors.
#include "lib/svga/svga3dFormatTable.h"
#include "public/shim3dRecords.h"
#include "public/targiFormat.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDeviceBuffers.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

namespace {

// The values index dev->nulls.viewSurfaces, so that array needs a slot for each of them. Views of
// different dimensions but the same shape share one surface.
enum Shape : uint32_t { kImage2D, kImage3D, kCube, kBuffer };

// Reduces a shader's declared dimension to a surface shape. An unknown dimension takes the 3D
// shape, and one not listed falls to the single-layer 2D shape.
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
   // A reference to the slot, so the assignments to `s` below also store the surface for later
   // calls.
   VKRSurface *&s = dev->nulls.viewSurfaces[shape];
   if (s != nullptr) {
      return s;
   }
   if (shape == kBuffer) {
      // 4096 bytes is just what the buffer views span: 256 elements of 16 bytes, or 1024 of 4.
      s = VKRDevice_CreateInternalBuffer(dev, QEL3D_SURFACE_BIND_SHADER_RESOURCE, 4096);
   } else {
      VKRSurfaceDesc d{};
      d.sid = 0xFFFFFFFFu;
      // The image views on this surface ask for R32_FLOAT, so the view code has to accept that
      // format on a D32_FLOAT surface.
      d.format = SVGA3D_D32_FLOAT;
      d.dimension = shape == kImage3D ? QEL3D_SURFACE_DIM_TEXTURE3D
                    : shape == kCube  ? QEL3D_SURFACE_DIM_TEXTURECUBE
                                      : QEL3D_SURFACE_DIM_TEXTURE2D;
      d.usage = QEL3D_SURFACE_USAGE_STATIC;
      d.bindFlags = QEL3D_SURFACE_BIND_SHADER_RESOURCE;
      d.mipLevels = d.sampleCount = 1;
      d.width = d.height = d.depth = 1;
      // A Vulkan cube view needs six layers, and the kCube view below asks for all six.
      d.arraySize = shape == kCube ? 6 : 1;
      s = VKR_Surface_Create(dev, &d, nullptr);
   }
   VKR_Surface_Zero(dev, s);
   return s;
}

}  // namespace

// Makes the view on first request and keeps it in dev->nulls. The declared dimension is the index,
// so raw and structured buffers get views of their own on one shared buffer. An out-of-range
// dimension gives null.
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
      // A typed buffer reads as four floats per element. Raw and structured ones are addressed in
      // 32-bit words, hence the smaller element and the larger count.
      d.format = dimension == TARGI_DIM_BUFFER ? SVGA3D_R32G32B32A32_FLOAT : SVGA3D_R32_UINT;
      d.elementCount = dimension == TARGI_DIM_BUFFER ? 256 : 1024;
      break;
   }
   v = VKR_ResourceView_Define(dev, ShapeSurface(dev, shape), &d);
   return v;
}

namespace {

enum StorageShape : uint8_t { kStorage2D, kStorage3D, kStorageBuffer };

}  // namespace

// Finds or makes a writable dummy for a shape and format. Unlike the sampled views, each pair gets
// a surface of its own. The format is normalised before the search, so equivalent requests share
// an entry.
VKRResourceView *VKRDevice_GetNullStorageView(VKRDevice *dev, uint32_t dimension, uint32_t format)
{
   StorageShape shape;
   switch (dimension) {
   case TARGI_DIM_1D:
   case TARGI_DIM_2D:
   case TARGI_DIM_1DARRAY:
   case TARGI_DIM_2DARRAY: shape = kStorage2D; break;
   case TARGI_DIM_3D: shape = kStorage3D; break;
   case TARGI_DIM_BUFFER:
   case TARGI_DIM_RAW_BUFFER:
   case TARGI_DIM_STRUCTURED_BUFFER: shape = kStorageBuffer; break;
   // Cubes, multisampled images and unknown dimensions have no storage dummy, so the caller must
   // cope with null.
   default: return nullptr;
   }
   // The format the shader's image type declares: raw and structured views
   // are 32-bit unsigned, a BGRA view is declared as RGBA.
   if (format == SVGA3D_BUFFER || format == SVGA3D_R32_TYPELESS) {
      format = shape == kStorageBuffer ? SVGA3D_R32_TYPELESS : SVGA3D_R32_UINT;
   } else if (format == SVGA3D_B8G8R8A8_UNORM) {
      format = SVGA3D_R8G8B8A8_UNORM;
   }
   // The table keeps the format in one byte; a larger value would be cut off and match a different
   // format.
   if (format == 0 || format > 0xFF) {
      return nullptr;
   }
   VKRNullBuffers &n = dev->nulls;
   for (uint32_t i = 0; i < n.numStorageViews; i++) {
      if (n.storageViews[i].shape == shape && n.storageViews[i].format == format) {
         // A recorded view without an object is a remembered failure: it gives null again without
         // another attempt.
         return VKR_ResourceView_HasObject(n.storageViews[i].view) ? n.storageViews[i].view
                                                                  : nullptr;
      }
   }
   // Entries are never replaced, so once the table is full new pairs get null while known ones
   // still work.
   if (n.numStorageViews == VKR_NUM_NULL_STORAGE_VIEWS) {
      return nullptr;
   }
   VKRSurface *s = nullptr;
   Shim3DViewDesc d{};
   d.kind = VKR_VIEW_UA;
   d.format = format;
   d.mipCount = d.layerCount = 1;
   if (shape == kStorageBuffer) {
      s = VKRDevice_CreateInternalBuffer(dev, QEL3D_SURFACE_BIND_UAVIEW, 4096);
      d.dimension = SHIM3D_DIM_BUFFER;
      d.elementCount = 64; // 64 elements of at most 16 bytes
   } else {
      VKRSurfaceDesc sd{};
      sd.sid = 0xFFFFFFFFu;
      sd.format = format;
      sd.dimension = shape == kStorage3D ? QEL3D_SURFACE_DIM_TEXTURE3D : QEL3D_SURFACE_DIM_TEXTURE2D;
      sd.usage = QEL3D_SURFACE_USAGE_STATIC;
      sd.bindFlags = QEL3D_SURFACE_BIND_UAVIEW;
      sd.mipLevels = sd.sampleCount = sd.arraySize = 1;
      sd.width = sd.height = sd.depth = 1;
      s = VKR_Surface_Create(dev, &sd, nullptr);
      d.dimension = shape == kStorage3D ? SHIM3D_DIM_3D : SHIM3D_DIM_2D;
   }
   // Nothing has been recorded yet, so the next request tries again.
   if (s == nullptr) {
      return nullptr;
   }
   VKRResourceView *v = VKR_ResourceView_Define(dev, s, &d);
   // Recorded before the object is checked, so that a failed view is remembered too and its
   // surface stays reachable.
   n.storageViews[n.numStorageViews++] = {static_cast<uint8_t>(shape),
                                          static_cast<uint8_t>(format), s, v};
   if (!VKR_ResourceView_HasObject(v)) {
      return nullptr;
   }
   // Nothing else uses the surface: it stays in storage use from here.
   VKR_Surface_Zero(dev, s);
   // Comes after the clear so that storage is the last use recorded for the surface.
   VKR_CommandEncoder_UseSurface(dev->encoder, s, VKR_USAGE_STORAGE);
   return v;
}
