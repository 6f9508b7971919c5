// Draws through the encoder on lavapipe: the fixture modules (a vertex
// shader reading vertex buffer 0, a pixel shader writing a push-constant
// colour) in a pipeline made from the encoder's key by the pipeline
// stand-in's hook; pixels read back and compared with a CPU reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrDrawFixture.h"
#include "renderers/vulkan/vkrDevice.h"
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
   // Once more, the bounds answer kept from the draw before: the push
   // constants still go with it.
   ClearCalls();
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   EXPECT_EQ(Calls(), (std::vector<std::string>{"vkCmdPushConstants", "vkCmdDraw"}));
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
   // Without the setting, on a device that fetches safely, nothing is read back.
   QELConfig.qel_vk_checkDrawIndirectBufferBounds = 0;
   const bool forced = dev->forceDrawBoundsChecks;
   dev->forceDrawBoundsChecks = false;
   write({6, 1, 0, 0, 0});
   LogCapture capture;
   ClearCalls();
   VKR_CommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 0, true);
   std::vector<std::string> calls = Calls();
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCmdDrawIndexedIndirect"), 1);
   EXPECT_EQ(capture.Count("out of bounds"), 0u);
   dev->forceDrawBoundsChecks = forced;
   VKR_CommandEncoder_SetDrawIndirectBuffer(enc, nullptr, 0);
}

// Lavapipe is a CPU device that faults on fetches far past the buffers: with
// both bounds settings off every draw is still checked, and only the draws
// the checks refuse are refused.
TEST_F(VkrDraws, ACPUDeviceChecksDrawsWhateverTheSettings)
{
   ASSERT_EQ(dev->props.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU);
   EXPECT_TRUE(dev->forceDrawBoundsChecks);
   QELConfig.qel_vk_checkDrawBufferBounds = 0;
   QELConfig.qel_vk_checkDrawIndirectBufferBounds = 0;
   VKRSurface *ib = IndexBuffer(10);
   VKRSurface *args = IndexBuffer(64, QEL3D_SURFACE_MISC_DRAWINDIRECT_ARGS);
   ASSERT_NE(ib, nullptr);
   ASSERT_NE(args, nullptr);
   struct Case {
      const char *name;
      VKRSurface *indexBuffer;
      uint32_t indexOffset;
      bool indexed, indirect;
      std::vector<uint32_t> counts;  // direct: first, count; indirect: the argument words
      const char *drawCall;
      bool drawn;
   } const cases[] = {
      {"2^28 indices and no index buffer", nullptr, 0, true, false, {0, 1u << 28}, "vkCmdDrawIndexed", false},
      {"2^28 indices from past the buffer's end", ib, 64, true, false, {0, 1u << 28}, "vkCmdDrawIndexed", false},
      {"2^31 vertices of the vertex ring", nullptr, 0, false, false, {0, 1u << 31}, "vkCmdDraw", false},
      {"indirect: 2^28 indices of a 10-byte buffer", ib, 0, true, true, {1u << 28, 1, 0, 0, 0},
       "vkCmdDrawIndexedIndirect", false},
      {"indirect: 2^31 vertices", nullptr, 0, false, true, {1u << 31, 1, 0, 0}, "vkCmdDrawIndirect", false},
      {"five indices of the 10-byte buffer", ib, 0, true, false, {0, 5}, "vkCmdDrawIndexed", true},
      {"three vertices", nullptr, 0, false, false, {0, 3}, "vkCmdDraw", true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      VKR_CommandEncoder_SetIndexBuffer(enc, c.indexBuffer, VK_INDEX_TYPE_UINT16, c.indexOffset);
      if (c.indirect) {
         VKRStagingAllocation a{};
         const uint32_t bytes = static_cast<uint32_t>(c.counts.size() * 4);
         VKR_CommandEncoder_AllocStaging(enc, 16, bytes, &a);
         memcpy(a.cpu, c.counts.data(), bytes);
         VKR_CommandEncoder_UploadBuffer(enc, &a, args, 0, bytes);
         VKR_CommandEncoder_SetDrawIndirectBuffer(enc, args, 0);
      }
      ClearCalls();
      if (c.indirect) {
         VKR_CommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 0, c.indexed);
      } else {
         VKR_CommandEncoder_Draw(enc, 0, c.counts[0], c.counts[1], 0, 0, 1, c.indexed);
      }
      VKR_CommandEncoder_SetDrawIndirectBuffer(enc, nullptr, 0);
      std::vector<std::string> calls = Calls();
      EXPECT_EQ(std::count(calls.begin(), calls.end(), c.drawCall), c.drawn ? 1 : 0);
   }
   VKR_CommandEncoder_SetIndexBuffer(enc, nullptr, VK_INDEX_TYPE_UINT16, 0);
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

// Vertex input from a guest buffer: the fixture triangle's float2 positions
// at a guest-chosen element offset, stride and buffer offset. The
// validation layer would report an attribute address that is not a multiple
// of its component size or an attribute offset past the device's limit.
class VkrGuestVertexInput : public VkrDraws {
 protected:
   // A buffer with vertex i's position at first + stride * i (the other
   // bytes zero).
   VKRSurface *Positions(uint32_t first, uint32_t stride)
   {
      static const float tri[6] = {-1, -1, 3, -1, -1, 3};
      std::vector<uint8_t> bytes(first + stride * 2 + 8 + 16, 0);
      for (uint32_t i = 0; i < 3; i++) {
         memcpy(&bytes[first + stride * i], &tri[i * 2], 8);
      }
      VKRSurfaceDesc d{};
      d.sid = 11;
      d.format = SVGA3D_BUFFER;
      d.dimension = QEL3D_SURFACE_DIM_BUFFER;
      d.bindFlags = QEL3D_SURFACE_BIND_VERTEX_BUFFER;
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
      d.width = static_cast<uint32_t>(bytes.size());
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      buffers.push_back(s);
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, d.width, &a);
      memcpy(a.cpu, bytes.data(), bytes.size());
      VKR_CommandEncoder_UploadBuffer(enc, &a, s, 0, bytes.size());
      return s;
   }
   // How many pixels of the target's left half (32) read back in the pixel
   // shader's colour, and how many still black.
   std::pair<uint32_t, uint32_t> LeftHalf()
   {
      const std::vector<uint8_t> px = ReadBack();
      uint32_t coloured = 0, cleared = 0;
      for (uint32_t y = 0; y < 8; y++) {
         for (uint32_t x = 0; x < 4; x++) {
            const uint8_t *p = &px[(y * 8 + x) * 4];
            const uint8_t colour[4] = {255, 128, 64, 255}, none[4] = {0, 0, 0, 255};
            coloured += memcmp(p, colour, 4) == 0;
            cleared += memcmp(p, none, 4) == 0;
         }
      }
      return {coloured, cleared};
   }
   // Clears the target, draws the triangle and says whether the left half
   // came out in the pixel shader's colour (else it must still be black).
   bool DrawsTheTriangle()
   {
      const float black[4] = {0, 0, 0, 1};
      uint32_t bits[4];
      memcpy(bits, black, sizeof bits);
      VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, bits, 0, 0, nullptr, 0.0f);
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      const auto [coloured, cleared] = LeftHalf();
      EXPECT_TRUE(coloured == 32 || cleared == 32) << "the whole half or none of it";
      return coloured == 32;
   }
};

// Only the sum of buffer offset and element offset, and the stride, must be
// multiples of the component size: a binding that leaves an attribute
// unaligned is not read (its positions read zero, the triangle is empty),
// and the next aligned state draws again. With and without null
// descriptors (without, the refused slot reads the device's null buffer).
TEST_F(VkrGuestVertexInput, UnalignedAttributesAreNotReadAndAlignedOnesDraw)
{
   struct Case {
      uint32_t elementOffset, stride, bufferOffset;
      uint32_t secondFormat, secondOffset; // a second element of slot 0, or 0
      bool drawn;
      bool noBuffer = false; // the slot has no buffer (the null buffer, or none)
   };
   static constexpr Case kCases[] = {
      {0, 8, 0, 0, 0, true},
      {0, 8, 2, 0, 0, false},  // the buffer offset
      {0, 12, 4, 0, 0, true},  // a stride of 4-byte components
      {2, 8, 0, 0, 0, false},  // the element offset
      {2, 8, 2, 0, 0, true},   // the sum is aligned
      {0, 10, 0, 0, 0, false}, // the stride
      {0, 8, 0, SVGA3D_R8G8B8A8_UNORM, 3, true},  // bytes at any offset
      {0, 8, 0, SVGA3D_R16G16_UNORM, 3, false},   // a second element unaligned
      {0, 8, 0, SVGA3D_R16G16_UNORM, 6, true},
      {0, 8, 4, SVGA3D_R10G10B10A2_UNORM, 2, false}, // packed: the whole element
      {2, 8, 0, 0, 0, false, true}, // an unbound slot still has its element offset
      {0, 8, 0, 0, 0, true},
   };
   const bool hasNull = dev->robustness2Features.nullDescriptor;
   for (const bool useNull : {true, false}) {
      if (useNull && !hasNull) {
         continue;
      }
      dev->robustness2Features.nullDescriptor = useNull;
      for (const Case &c : kCases) {
         const QELDXInputElement e[2] = {{0, c.elementOffset, SVGA3D_R32G32_FLOAT, 0, 0, 0},
                                         {0, c.secondOffset, c.secondFormat, 0, 0, 1}};
         VKRInputLayout layout{e, c.secondFormat != 0 ? 2u : 1u, false};
         ASSERT_EQ(VKR_CommandEncoder_SetVertexLayout(enc, &layout), 1u);
         const VKRVertexBufferBinding vb{
            c.noBuffer ? nullptr : Positions(c.bufferOffset + c.elementOffset, c.stride), c.stride,
            c.bufferOffset};
         VKR_CommandEncoder_SetVertexBuffers(enc, &vb, 1);
         EXPECT_EQ(DrawsTheTriangle(), c.drawn)
            << useNull << ": " << c.elementOffset << " " << c.stride << " " << c.bufferOffset << " "
            << c.secondFormat << " " << c.secondOffset;
      }
   }
   dev->robustness2Features.nullDescriptor = hasNull;
}

// Draws that move only the buffer offset inside one rendering, each drawn
// from the offset it was given: zeros at 0 (every vertex at the origin,
// nothing drawn), the triangle at 24, and 26 leaves the positions unaligned
// (the binding is not read, nothing drawn). Whether any draw of the list
// covered the left half shows which offsets the draws read.
TEST_F(VkrGuestVertexInput, OffsetOnlyChangesBetweenDrawsTakeTheNewOffset)
{
   struct Case {
      std::vector<uint32_t> offsets;
      bool drawn;
   };
   const Case kCases[] = {
      {{0, 24}, true},      // the second draw binds the moved offset
      {{24, 0}, true},      // the first drew
      {{0, 0, 24, 0}, true},
      {{0, 26}, false},     // refused after an aligned offset
      {{26, 24}, true},     // the refusal ends with the offset
      {{24, 26, 0}, true},  // the first drew
      {{26, 0, 26}, false},
      {{0}, false},
   };
   const QELDXInputElement e{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0};
   VKRInputLayout layout{&e, 1, false};
   // A list's second buffer (its offsets past 100, less 100) is fresh from
   // its upload: its first draw moves it into vertex-buffer use.
   const Case kOtherBuffer = {{0, 0, 124}, true};
   const float black[4] = {0, 0, 0, 1};
   uint32_t bits[4];
   memcpy(bits, black, sizeof bits);
   std::vector<Case> cases(std::begin(kCases), std::end(kCases));
   cases.push_back(kOtherBuffer);
   for (const Case &c : cases) {
      VKRSurface *vb = Positions(24, 8);
      VKRSurface *other = Positions(24, 8);
      ASSERT_EQ(VKR_CommandEncoder_SetVertexLayout(enc, &layout), 1u);
      VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, bits, 0, 0, nullptr, 0.0f);
      for (const uint32_t offset : c.offsets) {
         const VKRVertexBufferBinding b{offset >= 100 ? other : vb, 8, offset % 100};
         VKR_CommandEncoder_SetVertexBuffers(enc, &b, 1);
         VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      }
      const auto [coloured, cleared] = LeftHalf();
      std::string list;
      for (const uint32_t offset : c.offsets) {
         list += std::to_string(offset) + " ";
      }
      EXPECT_TRUE(coloured == 32 || cleared == 32) << list;
      EXPECT_EQ(coloured == 32, c.drawn) << list;
   }
}

// The bounds check comes before the draw's offset pass: a binding refused
// at the last draw (its offset unaligned) and aligned again is checked with
// its new offset. Positions from 24 with stride 8 in a 64-byte buffer hold
// five whole vertices: six read past the end.
TEST_F(VkrGuestVertexInput, TheBoundsCheckTakesTheRefusalOfTheNewOffset)
{
   struct Step {
      uint32_t offset, count;
      bool drawn;
   };
   struct Case {
      const char *what;
      std::vector<Step> steps;
   };
   const Case kCases[] = {
      {"in bounds, then past the end", {{24, 3, true}, {24, 6, false}}},
      {"refused, then aligned past the end", {{26, 3, false}, {24, 6, false}}},
      {"refused, then aligned in bounds", {{26, 3, false}, {24, 3, true}}},
   };
   const bool forced = dev->forceDrawBoundsChecks;
   dev->forceDrawBoundsChecks = true;
   const QELDXInputElement e{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0};
   VKRInputLayout layout{&e, 1, false};
   const float black[4] = {0, 0, 0, 1};
   uint32_t bits[4];
   memcpy(bits, black, sizeof bits);
   for (const Case &c : kCases) {
      VKRSurface *vb = Positions(24, 8);
      ASSERT_EQ(VKR_CommandEncoder_SetVertexLayout(enc, &layout), 1u);
      for (size_t i = 0; i < c.steps.size(); i++) {
         const Step &s = c.steps[i];
         const VKRVertexBufferBinding b{vb, 8, s.offset};
         VKR_CommandEncoder_SetVertexBuffers(enc, &b, 1);
         VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, bits, 0, 0, nullptr, 0.0f);
         VKR_CommandEncoder_Draw(enc, 0, 0, s.count, 0, 0, 1, false);
         const auto [coloured, cleared] = LeftHalf();
         EXPECT_TRUE(coloured == 32 || cleared == 32) << c.what << ", draw " << i;
         EXPECT_EQ(coloured == 32, s.drawn) << c.what << ", draw " << i;
      }
   }
   dev->forceDrawBoundsChecks = forced;
}

// Layouts that move only a second element of slot 0 while the buffer
// stays bound as it was: each draw follows the layout it has, in the bytes
// its format reads (the bounds check: a 16-byte element at 12 reads past the
// buffer's end) and the alignment it needs. After an offset-only draw the
// same buffer offset still answers to the new layout.
TEST_F(VkrGuestVertexInput, ALayoutChangeAloneTakesTheNewFormatsSizeAndAlignment)
{
   struct Case {
      uint32_t secondFormat, secondOffset;
      uint32_t bufferOffset; // 24 or 26 within a buffer laid out at 24
      bool drawn;
      bool secondFirst = false; // the second element listed before the positions
   };
   static constexpr Case kCases[] = {
      {SVGA3D_R8_UNORM, 12, 24, true},
      {SVGA3D_R32G32B32A32_FLOAT, 12, 24, false}, // 16 bytes at 12: past the end
      {SVGA3D_R8_UNORM, 12, 24, true},
      {SVGA3D_R32G32B32A32_FLOAT, 12, 24, false, true},
      {SVGA3D_R32G32B32A32_FLOAT, 8, 24, true, true},
      {SVGA3D_R8_UNORM, 13, 24, true},            // bytes at any offset
      {SVGA3D_R16G16_UNORM, 13, 24, false},       // unaligned: the slot is not read
      {SVGA3D_R8G8B8A8_UNORM, 13, 24, true},
      {SVGA3D_R8G8B8A8_UNORM, 13, 26, false},     // the positions unaligned
      {SVGA3D_R8G8B8A8_UNORM, 14, 24, true},
      {SVGA3D_R16G16_UNORM, 14, 24, true},
      {SVGA3D_R32_FLOAT, 14, 24, false},          // 4-byte components at 14
      {SVGA3D_R32_FLOAT, 16, 24, true},
   };
   // The bounds check must run (lavapipe forces it).
   const bool forced = dev->forceDrawBoundsChecks;
   dev->forceDrawBoundsChecks = true;
   // Two buffers alike, laid out from 24 and from 26 with stride 8: the
   // second element at 12 or more lies past the positions of the vertex.
   VKRSurface *at24 = Positions(24, 8);
   VKRSurface *at26 = Positions(26, 8);
   for (size_t i = 0; i < std::size(kCases); i++) {
      const Case &c = kCases[i];
      const QELDXInputElement positions{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0};
      const QELDXInputElement second{0, c.secondOffset, c.secondFormat, 0, 0, 1};
      const QELDXInputElement e[2] = {c.secondFirst ? second : positions,
                                      c.secondFirst ? positions : second};
      VKRInputLayout layout{e, 2, false};
      ASSERT_EQ(VKR_CommandEncoder_SetVertexLayout(enc, &layout), 1u);
      if (i == 0 || c.bufferOffset != kCases[i - 1].bufferOffset) {
         const VKRVertexBufferBinding vb{c.bufferOffset == 24 ? at24 : at26, 8, c.bufferOffset};
         VKR_CommandEncoder_SetVertexBuffers(enc, &vb, 1);
      }
      EXPECT_EQ(DrawsTheTriangle(), c.drawn) << i << ": " << c.secondFormat << " at "
                                             << c.secondOffset << ", buffer offset "
                                             << c.bufferOffset << (c.secondFirst ? ", listed first" : "");
   }
   dev->forceDrawBoundsChecks = forced;
}

// An element offset past maxVertexInputAttributeOffset never reaches the
// pipeline: the element is ignored (logged once), the others draw. On AMD
// devices the offset fold stays off where it would take an attribute past
// the limit.
TEST_F(VkrGuestVertexInput, AttributeOffsetsStayWithinTheDevicesLimit)
{
   // The attributes at the limit lie past the small buffers: the draws are
   // those of a device that fetches out-of-range attributes safely (on a CPU
   // device the bounds check refuses them).
   const bool forced = dev->forceDrawBoundsChecks;
   dev->forceDrawBoundsChecks = false;
   const uint32_t limit = dev->props.limits.maxVertexInputAttributeOffset;
   VKRSurface *vb = Positions(0, 16);
   LogCapture capture;
   for (const uint32_t offset : {limit, limit + 1, 0xFFFFFFFFu}) {
      const QELDXInputElement e[2] = {{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0},
                                      {0, offset, SVGA3D_R8_UNORM, 0, 0, 1}};
      VKRInputLayout layout{e, 2, false};
      VKR_CommandEncoder_SetVertexLayout(enc, &layout);
      const VKRVertexBufferBinding b{vb, 16, 0};
      VKR_CommandEncoder_SetVertexBuffers(enc, &b, 1);
      EXPECT_TRUE(DrawsTheTriangle()) << offset;
      EXPECT_EQ(enc->current.key.vertexAttributeCount, offset <= limit ? 2u : 1u) << offset;
      EXPECT_EQ((enc->current.vertex.attribMask >> 1) & 1, offset <= limit ? 1u : 0u) << offset;
   }
   EXPECT_EQ(capture.Count("Vulkan Renderer: Vertex element offset"), 1u);

   // Folding offset 20 into stride 16 would add 4 to the key's offsets.
   VKRSurface *shifted = Positions(20, 16);
   for (const uint32_t offset : {limit - 4, limit - 3}) {
      const QELDXInputElement e[2] = {{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0},
                                      {0, offset, SVGA3D_R8_UNORM, 0, 0, 1}};
      VKRInputLayout layout{e, 2, false};
      VKR_CommandEncoder_SetVertexLayout(enc, &layout);
      const VKRVertexBufferBinding b{shifted, 16, 20};
      VKR_CommandEncoder_SetVertexBuffers(enc, &b, 1);
      dev->vendor.amd = true;
      const bool drawn = DrawsTheTriangle();
      dev->vendor.amd = false;
      EXPECT_TRUE(drawn) << offset;
      const bool folds = offset + 4 <= limit;
      EXPECT_EQ(enc->current.vertex.offsets[0], folds ? 16u : 20u) << offset;
      EXPECT_EQ(enc->current.key.vertexAttributes[1].offset, folds ? offset + 4 : offset) << offset;
   }
   dev->forceDrawBoundsChecks = forced;
}

}  // namespace
