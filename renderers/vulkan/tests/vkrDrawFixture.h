// A target drawn with the fixture modules through the encoder on lavapipe:
// an 8x8 R8G8B8A8 target bound as the only colour attachment, one 2D
// position per vertex, a full-viewport triangle in the internal vertex ring,
// the left half of the target as viewport and the pixel shader's colour in
// the push constants; pixels read back for a CPU reference.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "renderers/vulkan/testsupport/vkrFixturePipeline.h"
#include "renderers/vulkan/tests/vkrLayerFixture.h"
#include "renderers/vulkan/vkrEncoderDraw.h"
#include "renderers/vulkan/vkrEncoderPrepare.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrStage.h"
#include "renderers/vulkan/vkrSurface.h"

// Prepares an encoder that is ready to draw and gives derived tests a way to compare the resulting
// pixels. SetUp makes the target and its view, then records the draw state into the encoder, so a
// test body can issue its draw or fill at once and call ReadBack. The target, the view and the
// encoder's state belong together: MakeTarget fills both surface and view, and SetUp binds that
// view before the body runs. TearDown goes the other way, unbinding and syncing before it destroys
// what was bound.
class VkrDrawTest : public VkrLayerTest {
 protected:
   void SetUp() override
   {
      VkrLayerTest::SetUp();
      modules = VKRFixturePipeline::Create(dev->device);
      target = MakeTarget(TargetSize(), TargetSize(), TargetSamples());
      VKRResourceView *v = &view;
      VKR_CommandEncoder_SetFramebuffer(enc, 1, &v, nullptr);
      const QELDXInputElement e{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0};
      VKRInputLayout layout{&e, 1, false};
      VKR_CommandEncoder_SetVertexLayout(enc, &layout);
      VKR_CommandEncoder_SetPrimitiveTopology(enc, 1, false);
      VKRRasterizerDesc rs{3, 1, 1, false, true, 0, 0, 1.0f, false, 0, 0, 0, 0};
      VKR_CommandEncoder_SetRasterizationState(enc, &rs, false, false);
      VKR_CommandEncoder_SetSampleState(enc, false, 0xFFFFFFFFu, 0);
      VKRViewportDesc vp{0, 0, 4, 8, 0, 1}; // the left half
      VKR_CommandEncoder_SetViewports(enc, 1, &vp, true);
      // The scissor covers the whole 8x8 target, so the viewport alone limits drawing to x 0 to 3;
      // the right half keeps what it held.
      VKR_CommandEncoder_SetScissor(enc, 0, 0, 0, 8, 8);
      // The fixture stages; the pixel shader's colour as push constants.
      VKRFixturePipeline::Install(&enc->current.key, modules);
      const float colour[4] = {1.0f, 0.5f, 0.25f, 1.0f};
      memcpy(enc->current.shimConstants, colour, sizeof colour);
      // The long edge from (3,-1) to (-1,3) runs through the corner (1,1), so one triangle covers
      // the clip square without an inner seam. The data is three vertices of two floats, 24 bytes
      // at a stride of 8.
      const float tri[6] = {-1, -1, 3, -1, -1, 3}; // covers the whole viewport
      VKR_CommandEncoder_SetInternalVertexData(enc, tri, sizeof tri, 8);
   }
   void TearDown() override
   {
      if (VKRenderer.device != nullptr) {
         // The target is unbound and the encoder synced first, because Vulkan forbids destroying a
         // view or image that pending work still uses.
         VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         if (view.vkView != VK_NULL_HANDLE) {
            VK.DestroyImageView(dev->device, view.vkView, VK.allocator);
         }
         VKR_Surface_Destroy(dev, target);
         for (VKRSurface *s : buffers) {
            VKR_Surface_Destroy(dev, s);
         }
         VKRFixturePipeline::Destroy(dev->device, modules);
      }
      VkrLayerTest::TearDown();
   }
   // SetUp reads both sizes through virtual calls after construction, so a derived fixture changes
   // the target by overriding them.
   virtual uint32_t TargetSize() const { return 8; }
   virtual uint32_t TargetSamples() const { return 1; }
   VKRSurface *MakeTarget(uint32_t w, uint32_t h, uint32_t samples = 1)
   {
      VKRSurfaceDesc d{};
      d.sid = 9;
      d.format = SVGA3D_R8G8B8A8_UNORM;
      d.dimension = QEL3D_SURFACE_DIM_TEXTURE2D;
      d.bindFlags = QEL3D_SURFACE_BIND_RENDER_TARGET;
      d.mipLevels = d.depth = d.arraySize = 1;
      d.sampleCount = samples;
      d.width = w;
      d.height = h;
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = s->image;
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = VK_FORMAT_R8G8B8A8_UNORM;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VK.CreateImageView(dev->device, &vi, VK.allocator, &view.vkView);
      view.kind = VKR_VIEW_RT;
      view.surface = s;
      view.format = SVGA3D_R8G8B8A8_UNORM;
      view.vkFormat = VK_FORMAT_R8G8B8A8_UNORM;
      view.sliceCount = 1;
      return s;
   }
   // The caller does not own the result: it goes into buffers and TearDown destroys it. With misc
   // flags the same helper also makes argument buffers for indirect draws.
   VKRSurface *IndexBuffer(uint32_t size, uint16_t misc = 0)
   {
      VKRSurfaceDesc d{};
      d.sid = 10;
      d.format = SVGA3D_BUFFER;
      d.dimension = QEL3D_SURFACE_DIM_BUFFER;
      d.bindFlags = QEL3D_SURFACE_BIND_INDEX_BUFFER;
      d.miscFlags = misc;
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
      d.width = size;
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      buffers.push_back(s);
      // Zeros: indices of vertex 0, indirect draws of nothing.
      VKR_CommandEncoder_FillBuffer(enc, s, 0, size / 4 * 4, 0);
      return s;
   }
   // Returns tightly packed rows of four bytes per pixel, so pixel (x, y) starts at (y * width +
   // x) * 4 and the 8x8 target gives 256 bytes. The bytes are copied out before the staging memory
   // is released.
   std::vector<uint8_t> ReadBack()
   {
      const uint32_t size = target->width * target->height * 4;
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, size, &a);
      VKRImageRegion r{};
      r.box = {0, 0, 0, target->width, target->height, 1};
      VKR_CommandEncoder_ReadbackImage(enc, &a, target, r);
      std::vector<uint8_t> out(a.cpu, a.cpu + size);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
      return out;
   }
   VKRSurface *target = nullptr;
   VKRResourceView view{};
   VKRFixturePipeline::Modules modules;
   std::vector<VKRSurface *> buffers;
};
