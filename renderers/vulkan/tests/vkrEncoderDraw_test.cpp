// Draws through the encoder on lavapipe: the fixture modules (a vertex
// shader reading vertex buffer 0, a pixel shader writing a push-constant
// colour) in a pipeline made from the encoder's key by the pipeline
// stand-in's hook; pixels read back and compared with a CPU reference.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrDrawFixture.h"
#include "renderers/vulkan/vkrPipeline.h"
#include "renderers/vulkan/vkrShader.h"
#include "public/qelBuild.h"

namespace {

class VkrDraws : public VkrDrawTest {};

// Pixel tests with dynamic rendering and with render-pass objects.
class VkrDrawModes : public VkrDrawTest, public ::testing::WithParamInterface<bool> {
 protected:
   void ConfigureLayer() override { QELConfig.qel_vk_enableDynamicRendering = GetParam(); }
   void SetUp() override
   {
      VkrDrawTest::SetUp();
      ASSERT_EQ(VKR_CommandEncoder_UsesDynamicRendering(enc), GetParam());
   }
};
INSTANTIATE_TEST_SUITE_P(, VkrDrawModes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                            return i.param ? "DynamicRendering" : "RenderPass";
                         });

TEST_P(VkrDrawModes, AFixtureTriangleOnAClearedTargetIsExact)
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
   const uint64_t hits = enc->counts.pipelineCacheHits;
   const uint64_t misses = enc->counts.pipelineCacheMisses;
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
   EXPECT_EQ(enc->counts.pipelineCacheHits, hits) << "no pipeline lookup";
   EXPECT_EQ(enc->counts.pipelineCacheMisses, misses) << "no pipeline lookup";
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

TEST_F(VkrDraws, WithoutAPipelineTheDrawIsSkippedAndTheNextDrawTriesAgain)
{
   enc->current.pipelineKeyDirty = true;
#if QEL_BUILD_DEBUG
   // The debug build stops on a failed creation.
   EXPECT_DEATH(
      {
         VkTestFailCreate fail("vkCreateGraphicsPipelines");
         VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      },
      "vkCreateGraphicsPipelines failed");
#else
   LogCapture capture;
   ClearCalls();
   {
      VkTestFailCreate fail("vkCreateGraphicsPipelines");
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   }
   std::vector<std::string> calls = Calls();
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCmdDraw"), 0);
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCmdBindPipeline"), 0);
   EXPECT_TRUE(capture.Contains("No pipeline for the draw state, draw skipped"));
   EXPECT_EQ(VKR_PipelineCache_Count(enc->pipelineCache), 0u);
   // Nothing was cached: the key is looked up again and now made.
   enc->current.pipelineKeyDirty = true;
#endif
   ClearCalls();
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   std::vector<std::string> again = Calls();
   EXPECT_EQ(std::count(again.begin(), again.end(), "vkCmdDraw"), 1);
   EXPECT_EQ(VKR_PipelineCache_Count(enc->pipelineCache), 1u);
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

TEST_P(VkrDrawModes, TheIndirectBoundCheckReadsTheArgumentsBack)
{
   VKRSurface *args = IndexBuffer(64, QEL3D_SURFACE_MISC_DRAWINDIRECT_ARGS);
   ASSERT_NE(args, nullptr);
   // Arguments written by the GPU in the buffer being recorded: the check
   // waits for them.
   auto write = [&](std::vector<uint32_t> words) {
      VKRStagingAllocation a{};
      const uint32_t bytes = static_cast<uint32_t>(words.size() * 4);
      VKR_CommandEncoder_AllocStaging(enc, 16, bytes, &a);
      memcpy(a.cpu, words.data(), bytes);
      VKR_CommandEncoder_UploadBuffer(enc, &a, args, 16, bytes);
   };
   QELConfig.qel_vk_checkDrawIndirectBufferBounds = 1;
   VKR_CommandEncoder_SetDrawIndirectBuffer(enc, args, 16);
   struct Case {
      const char *name;
      std::vector<uint32_t> words; // vertex count, instance count, first vertex, first instance
      bool drawn;
   } const cases[] = {
      {"inside the vertex ring", {3, 1, 0, 0}, true},
      {"65536 vertices of the 65536-byte ring", {0x10000, 1, 0, 0}, false},
      {"first vertex near 2^32", {3, 1, 0xFFFFFFFEu, 0}, false},
   };
   const float black[4] = {0, 0, 0, 1};
   uint32_t bits[4];
   memcpy(bits, black, sizeof bits);
   for (const Case &c : cases) {
      VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, bits, 0, 0, nullptr, 0.0f);
      write(c.words);
      LogCapture capture;
      VKR_CommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 0, false);
      EXPECT_EQ(capture.Count("Vulkan Renderer: Indirect draw command out of bounds"),
                c.drawn ? 0u : 1u)
         << c.name;
      EXPECT_EQ(capture.Count("Vert attrib 0: loc=0 binding=0"), c.drawn ? 0u : 1u) << c.name;
      std::vector<uint8_t> px = ReadBack();
      EXPECT_EQ(px[0], c.drawn ? 255 : 0) << c.name << ": the left half";
      EXPECT_EQ(px[7 * 4], 0) << c.name << ": the right half";
   }
   // Indexed: 6 UINT16 indices against 10 bytes fail, 5 pass.
   VKRSurface *ib = IndexBuffer(10);
   VKR_CommandEncoder_SetIndexBuffer(enc, ib, VK_INDEX_TYPE_UINT16, 0);
   struct IndexedCase {
      std::vector<uint32_t> words; // index count, instances, first index, vertex offset, first instance
      bool drawn;
   } const indexed[] = {
      {{6, 1, 0, 0, 0}, false},
      {{1, 1, 0xFFFFFFFFu, 0, 0}, false},
      {{5, 1, 0, 0, 0}, true},
   };
   for (const IndexedCase &c : indexed) {
      write(c.words);
      LogCapture capture;
      ClearCalls();
      VKR_CommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 0, true);
      std::vector<std::string> calls = Calls();
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCmdDrawIndexedIndirect"), c.drawn ? 1 : 0)
         << c.words[0];
      EXPECT_EQ(capture.Count("Vulkan Renderer: Indirect indexed draw out of bounds"),
                c.drawn ? 0u : 1u)
         << c.words[0];
   }
   // Without the setting nothing is read back.
   QELConfig.qel_vk_checkDrawIndirectBufferBounds = 0;
   write({6, 1, 0, 0, 0});
   LogCapture capture;
   ClearCalls();
   VKR_CommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 0, true);
   std::vector<std::string> calls = Calls();
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCmdDrawIndexedIndirect"), 1);
   EXPECT_EQ(capture.Count("out of bounds"), 0u);
   VKR_CommandEncoder_SetDrawIndirectBuffer(enc, nullptr, 0);
}

TEST_F(VkrDraws, DispatchesWithoutShaderOrGroups)
{
   LogCapture capture;
   ClearCalls();
   VKR_CommandEncoder_Dispatch(enc, 0, 1, 1, 1);
   EXPECT_TRUE(capture.Contains("Vulkan Renderer: dispatch called with no compute shader"));
   VKRShaderVariant variant{};
   enc->current.computeVariant = &variant;
   VKR_CommandEncoder_Dispatch(enc, 0, 0, 0, 0);
   enc->current.computeVariant = nullptr;
   EXPECT_TRUE(Calls().empty());
   EXPECT_EQ(enc->counts.dispatches, 0u);
}

}  // namespace
