// Draws through the encoder on lavapipe: the fixture modules (a vertex
// shader reading vertex buffer 0, a pixel shader writing a push-constant
// colour) in a pipeline made from the encoder's key by the pipeline
// stand-in's hook; pixels read back and compared with a CPU reference.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixture_frag.h"
#include "fixture_vert.h"
#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrLayerFixture.h"
#include "renderers/vulkan/vkrEncoderDraw.h"
#include "renderers/vulkan/vkrEncoderPrepare.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrStage.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

// The pipelines the hook made, destroyed by the fixture.
struct Made {
   VkPipeline pipeline;
   VkPipelineLayout layout;
};
std::vector<Made> gMade;
VkDevice gDevice;
bool gExtendedDynamicState;

VkShaderModule Module(const uint32_t *code, size_t bytes)
{
   VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   ci.codeSize = bytes;
   ci.pCode = code;
   VkShaderModule m = VK_NULL_HANDLE;
   VK.CreateShaderModule(gDevice, &ci, VK.allocator, &m);
   return m;
}

// A pipeline of the key's formats, samples, topology and vertex input with
// the fixture modules and the dynamic states the encoder emits.
bool MakePipeline(const VKRPipelineKey *key, VkPipeline *pipeline, VkPipelineLayout *layout)
{
   VkPushConstantRange pcr{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
   VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   li.pushConstantRangeCount = 1;
   li.pPushConstantRanges = &pcr;
   if (VK.CreatePipelineLayout(gDevice, &li, VK.allocator, layout) != VK_SUCCESS) {
      return false;
   }
   VkShaderModule vs = Module(kFixture_vert, sizeof kFixture_vert);
   VkShaderModule fs = Module(kFixture_frag, sizeof kFixture_frag);
   VkPipelineShaderStageCreateInfo stages[2] = {
      {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
       vs, "main", nullptr},
      {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
       VK_SHADER_STAGE_FRAGMENT_BIT, fs, "main", nullptr},
   };
   VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
   vi.vertexBindingDescriptionCount = key->vertexBindingCount;
   vi.pVertexBindingDescriptions = key->vertexBindings;
   vi.vertexAttributeDescriptionCount = key->vertexAttributeCount;
   vi.pVertexAttributeDescriptions = key->vertexAttributes;
   VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
   ia.topology = static_cast<VkPrimitiveTopology>(key->topology);
   VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
   vp.viewportCount = vp.scissorCount = key->viewportCount;
   VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
   rs.polygonMode = static_cast<VkPolygonMode>(key->polygonMode);
   rs.cullMode = key->cullMode;
   rs.frontFace = static_cast<VkFrontFace>(key->frontFace);
   rs.lineWidth = 1.0f;
   VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
   ms.rasterizationSamples = static_cast<VkSampleCountFlagBits>(key->sampleCount);
   ms.pSampleMask = &key->sampleMask;
   VkPipelineColorBlendAttachmentState blend[VKR_MAX_COLOR_TARGETS] = {};
   for (auto &b : blend) {
      b.colorWriteMask = 0xF;
   }
   VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
   VkFormat formats[VKR_MAX_COLOR_TARGETS];
   uint32_t n = 0;
   for (uint32_t i = 0; i < VKR_MAX_COLOR_TARGETS; i++) {
      if (key->colorFormats[i] != 0) {
         n = i + 1;
      }
      formats[i] = static_cast<VkFormat>(key->colorFormats[i]);
   }
   cb.attachmentCount = n;
   cb.pAttachments = blend;
   std::vector<VkDynamicState> dyn = {
      VK_DYNAMIC_STATE_VIEWPORT,          VK_DYNAMIC_STATE_SCISSOR,
      VK_DYNAMIC_STATE_DEPTH_BIAS,        VK_DYNAMIC_STATE_BLEND_CONSTANTS,
      VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
      VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_LINE_WIDTH};
   if (gExtendedDynamicState) {
      dyn.push_back(VK_DYNAMIC_STATE_CULL_MODE_EXT);
      dyn.push_back(VK_DYNAMIC_STATE_FRONT_FACE_EXT);
   }
   VkPipelineDynamicStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
   ds.dynamicStateCount = static_cast<uint32_t>(dyn.size());
   ds.pDynamicStates = dyn.data();
   VkPipelineRenderingCreateInfoKHR ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO_KHR};
   ri.colorAttachmentCount = n;
   ri.pColorAttachmentFormats = formats;
   VkGraphicsPipelineCreateInfo gi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
   gi.pNext = &ri;
   gi.stageCount = 2;
   gi.pStages = stages;
   gi.pVertexInputState = &vi;
   gi.pInputAssemblyState = &ia;
   gi.pViewportState = &vp;
   gi.pRasterizationState = &rs;
   gi.pMultisampleState = &ms;
   gi.pDepthStencilState = &key->depthStencil;
   gi.pColorBlendState = &cb;
   gi.pDynamicState = &ds;
   gi.layout = *layout;
   VkResult r = VK.CreateGraphicsPipelines(gDevice, VK_NULL_HANDLE, 1, &gi, VK.allocator, pipeline);
   VK.DestroyShaderModule(gDevice, vs, VK.allocator);
   VK.DestroyShaderModule(gDevice, fs, VK.allocator);
   if (r != VK_SUCCESS) {
      VK.DestroyPipelineLayout(gDevice, *layout, VK.allocator);
      *pipeline = VK_NULL_HANDLE;
      *layout = VK_NULL_HANDLE;
      return false;
   }
   gMade.push_back({*pipeline, *layout});
   return true;
}

class VkrDraws : public VkrLayerTest {
 protected:
   void SetUp() override
   {
      VkrLayerTest::SetUp();
      gDevice = dev->device;
      gExtendedDynamicState = enc->current.extDynMask != 0;
      VKRStandin_PipelineHook = MakePipeline;
      if (!VKR_CommandEncoder_UsesDynamicRendering(enc)) {
         GTEST_SKIP() << "the fixture pipelines are made for dynamic rendering";
      }
      target = MakeTarget(8, 8);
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
      VKR_CommandEncoder_SetScissor(enc, 0, 0, 0, 8, 8);
      // The pixel shader's colour as push constants.
      enc->current.key.pushConstantStages = 0x2;
      enc->current.key.pushConstantRanges[1] = {0, 16};
      const float colour[4] = {1.0f, 0.5f, 0.25f, 1.0f};
      memcpy(enc->current.shimConstants, colour, sizeof colour);
      const float tri[6] = {-1, -1, 3, -1, -1, 3}; // covers the whole viewport
      VKR_CommandEncoder_SetInternalVertexData(enc, tri, sizeof tri, 8);
   }
   void TearDown() override
   {
      if (VKRenderer.device != nullptr) {
         VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         for (const Made &m : gMade) {
            VK.DestroyPipeline(dev->device, m.pipeline, VK.allocator);
            VK.DestroyPipelineLayout(dev->device, m.layout, VK.allocator);
         }
         gMade.clear();
         if (view.vkView != VK_NULL_HANDLE) {
            VK.DestroyImageView(dev->device, view.vkView, VK.allocator);
         }
         VKR_Surface_Destroy(dev, target);
         for (VKRSurface *s : buffers) {
            VKR_Surface_Destroy(dev, s);
         }
      }
      VKRStandin_PipelineHook = nullptr;
      VkrLayerTest::TearDown();
   }
   VKRSurface *MakeTarget(uint32_t w, uint32_t h)
   {
      VKRSurfaceDesc d{};
      d.sid = 9;
      d.format = SVGA3D_R8G8B8A8_UNORM;
      d.dimension = QEL3D_SURFACE_DIM_TEXTURE2D;
      d.bindFlags = QEL3D_SURFACE_BIND_RENDER_TARGET;
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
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
   std::vector<VKRSurface *> buffers;
};

TEST_F(VkrDraws, AFixtureTriangleOnAClearedTargetIsExact)
{
   const float black[4] = {0, 0, 0, 1};
   uint32_t bits[4];
   memcpy(bits, black, sizeof bits);
   VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, bits, 0, 0, nullptr, 0.0f);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   EXPECT_EQ(enc->counts.draws, 1u);
   std::vector<uint8_t> px = ReadBack();
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         const uint8_t *p = &px[(y * 8 + x) * 4];
         const uint8_t expect[4] = {static_cast<uint8_t>(x < 4 ? 255 : 0),
                                    static_cast<uint8_t>(x < 4 ? 128 : 0),
                                    static_cast<uint8_t>(x < 4 ? 64 : 0), 255};
         ASSERT_EQ(0, memcmp(p, expect, 4)) << x << "," << y << ": " << int(p[0]) << " "
                                            << int(p[1]) << " " << int(p[2]) << " " << int(p[3]);
      }
   }
}

TEST_F(VkrDraws, TheSameStateTwiceRecordsOnlyTheDraw)
{
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   ClearCalls();
   const uint32_t lookups = VKRStandin_Count("VKR_Pipeline_GetOrCreate");
   // Shim3D hands the same state again.
   const QELDXInputElement e{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0};
   VKRInputLayout layout{&e, 1, false};
   VKR_CommandEncoder_SetVertexLayout(enc, &layout);
   VKR_CommandEncoder_SetPrimitiveTopology(enc, 1, false);
   VKRRasterizerDesc rs{3, 1, 1, false, true, 0, 0, 1.0f, false, 0, 0, 0, 0};
   VKR_CommandEncoder_SetRasterizationState(enc, &rs, false, false);
   VKR_CommandEncoder_SetSampleState(enc, false, 0xFFFFFFFFu, 0);
   VKRViewportDesc vp{0, 0, 4, 8, 0, 1};
   VKR_CommandEncoder_SetViewports(enc, 1, &vp, true);
   VKR_CommandEncoder_SetScissor(enc, 0, 0, 0, 8, 8);
   VKRResourceView *v = &view;
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &v, nullptr);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   EXPECT_EQ(Calls(), (std::vector<std::string>{"vkCmdPushConstants", "vkCmdDraw"}));
   EXPECT_EQ(VKRStandin_Count("VKR_Pipeline_GetOrCreate"), lookups) << "no pipeline lookup";
}

TEST_F(VkrDraws, NothingToDrawRecordsAndCountsNothing)
{
   ClearCalls();
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 0, false);
   VKR_CommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 1, true);
   EXPECT_TRUE(Calls().empty());
   EXPECT_EQ(enc->counts.draws, 0u);
}

TEST_F(VkrDraws, TheIndexedBoundCheck)
{
   VKRSurface *ib = IndexBuffer(10);
   ASSERT_NE(ib, nullptr);
   VKR_CommandEncoder_SetIndexBuffer(enc, ib, VK_INDEX_TYPE_UINT16, 0);
   QELConfig.qel_vk_checkDrawBufferBounds = 1;
   LogCapture capture;
   ClearCalls();
   VKR_CommandEncoder_Draw(enc, 0, 0, 6, 0, 0, 1, true);
   EXPECT_TRUE(capture.Contains("Vulkan Renderer: Indexed draw out of bounds (first=0, count=6, "
                                "indexBufferSize=10)"));
   std::vector<std::string> calls = Calls();
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCmdDrawIndexed"), 0);
   EXPECT_EQ(enc->counts.draws, 1u) << "the after-draw steps still run";
   QELConfig.qel_vk_checkDrawBufferBounds = 0;
   VKR_CommandEncoder_Draw(enc, 0, 0, 5, 0, 0, 1, true);
   calls = Calls();
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCmdBindIndexBuffer"), 1);
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCmdDrawIndexed"), 1);
}

TEST_F(VkrDraws, WithoutAPipelineTheDrawIsSkipped)
{
   VKRStandin_PipelineHook = nullptr;
   enc->current.pipelineKeyDirty = true;
   LogCapture capture;
   ClearCalls();
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   std::vector<std::string> calls = Calls();
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCmdDraw"), 0);
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCmdBindPipeline"), 0);
   EXPECT_TRUE(capture.Contains("No pipeline for the draw state, draw skipped"));
}

TEST_F(VkrDraws, IndirectOffsetsAreChecked)
{
   VKRSurface *args = IndexBuffer(64, QEL3D_SURFACE_MISC_DRAWINDIRECT_ARGS);
   ASSERT_NE(args, nullptr);
   LogCapture capture;
   ClearCalls();
   for (uint32_t offset : {2u, 52u, 0xFFFFFFFCu}) {
      VKR_CommandEncoder_SetDrawIndirectBuffer(enc, args, offset);
      VKR_CommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 0, false);
   }
   EXPECT_TRUE(Calls().empty());
   EXPECT_EQ(capture.Count("outside the argument buffer"), 3u);
   VKR_CommandEncoder_SetDrawIndirectBuffer(enc, args, 48);
   VKR_CommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 0, false);
   std::vector<std::string> calls = Calls();
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCmdDrawIndirect"), 1);
   VKR_CommandEncoder_SetDrawIndirectBuffer(enc, nullptr, 0);
}

TEST_F(VkrDraws, DispatchesWithoutShaderOrGroups)
{
   LogCapture capture;
   ClearCalls();
   VKR_CommandEncoder_Dispatch(enc, 0, 1, 1, 1);
   EXPECT_TRUE(capture.Contains("Vulkan Renderer: dispatch called with no compute shader"));
   enc->current.computeVariant = reinterpret_cast<VKRShaderVariant *>(&view);
   VKR_CommandEncoder_Dispatch(enc, 0, 0, 0, 0);
   enc->current.computeVariant = nullptr;
   EXPECT_TRUE(Calls().empty());
   EXPECT_EQ(enc->counts.dispatches, 0u);
}

}  // namespace
