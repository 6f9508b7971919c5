// Pipelines: the blend part of the key, the line and dynamic-state rules,
// what a key builds (read from the create info it passes), the cache's
// keys, evictions and deferred destruction, and a compute pipeline that
// writes a storage texel buffer through a descriptor set, read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstddef>
#include <string>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelBuild.h"
#include "renderers/vulkan/testsupport/vkrFixturePipeline.h"
#include "renderers/vulkan/tests/vkrDrawFixture.h"
#include "renderers/vulkan/tests/vkrLayerFixture.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrDescriptors.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrPipeline.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrStage.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

#include "fixture_comp.h"

namespace {

// Checks the pipeline key, the pipelines built from it and the cache that keeps them. The plain
// tests run the blend, line, dynamic-state and set-count rules without a device. The device tests
// start from the fixture's complete key and change single fields, then read either the create info
// caught by a replaced dispatch entry or the cache's hit flags, handles and counts. Others use
// text shaders to check eviction by shader, and a dispatch and some draws are read back. Work is
// synchronised before the objects it uses are destroyed.
VKRBlendAttachmentKey Rec(uint8_t sc, uint8_t dc, uint8_t op, uint8_t sa, uint8_t da, uint8_t aop,
                          uint8_t mask)
{
   // The leading 1 turns blending on, so a record from here can always be told from a plain write,
   // whose enable is 0.
   return {1, sc, dc, op, sa, da, aop, mask};
}

TEST(VkrPipelineBlend, TheBlendPartOfTheKey)
{
   VKRBlendState b{};
   b.logicOpEnable = 1;
   b.logicOp = VK_LOGIC_OP_XOR;
   b.targets[0] = Rec(VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
                      VK_BLEND_OP_ADD, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
                      VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_OP_ADD, 0xF);
   b.targets[1] = Rec(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                      VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
                      VK_BLEND_OP_SUBTRACT, 0x8);
   b.targets[2] = b.targets[1];
   // 0x7 lacks the alpha bit 0x8. An alpha-only target takes its write mask from that bit, so
   // nothing is left to write.
   b.targets[2].writeMask = 0x7;
   // The same record as target 0 but without its no-alpha bit: target 3 must keep the factors that
   // are rewritten for target 0.
   b.targets[3] = b.targets[0];
   VKRPipelineKey key;
   VKR_Pipeline_InitKey(&key);
   // Target 0 without alpha, 1 and 2 alpha-only, 3 plain; 4 not written.
   VKR_Pipeline_SetBlendState(&key, &b, 0x1, 0x6, 0x0F, 4);
   EXPECT_EQ(key.colorAttachmentCount, 4u);
   EXPECT_EQ(key.logicOpEnable, 1u);
   EXPECT_EQ(key.logicOp, VK_LOGIC_OP_XOR);
   // Destination alpha reads as 1.
   EXPECT_EQ(key.blend[0].srcColor, VK_BLEND_FACTOR_ONE);
   // One minus destination alpha is 1 - 1, so ZERO. The saturate factor, the smaller of source
   // alpha and one minus destination alpha, is expected as ZERO as well.
   EXPECT_EQ(key.blend[0].dstColor, VK_BLEND_FACTOR_ZERO);
   EXPECT_EQ(key.blend[0].srcAlpha, VK_BLEND_FACTOR_ZERO);
   EXPECT_EQ(key.blend[0].dstAlpha, VK_BLEND_FACTOR_ZERO);
   // Alpha stored in red: the alpha half drives the colour half.
   EXPECT_EQ(key.blend[1].writeMask, 0xFu);
   // The operation and factors of the alpha half replace ADD, ONE and ZERO of the colour half, and
   // the alpha bit 0x8 widens to all four channels.
   EXPECT_EQ(key.blend[1].colorOp, VK_BLEND_OP_SUBTRACT);
   // The stored alpha is now read through a colour channel, so the destination-alpha factors have
   // to become destination-colour factors.
   EXPECT_EQ(key.blend[1].srcColor, VK_BLEND_FACTOR_DST_COLOR);
   EXPECT_EQ(key.blend[1].dstColor, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR);
   EXPECT_EQ(key.blend[1].srcAlpha, 0u);
   EXPECT_EQ(key.blend[1].alphaOp, 0u);
   EXPECT_EQ(key.blend[2].writeMask, 0u); // no alpha written
   EXPECT_EQ(key.blend[3].srcColor, VK_BLEND_FACTOR_DST_ALPHA);
   EXPECT_EQ(key.blend[4].enable, 0u);
   // Target 4 lies outside the written mask 0x0F and gets a plain write, not an empty record.
   EXPECT_EQ(key.blend[4].writeMask, 0xFu);

   // Without a blend state: plain writes and no logic op.
   VKR_Pipeline_SetBlendState(&key, nullptr, 0, 0, 0xFF, 2);
   // The same key is filled a second time, so this also shows that nothing of the earlier logic op
   // or blend records stays behind.
   EXPECT_EQ(key.logicOpEnable, 0u);
   EXPECT_EQ(key.logicOp, 0u);
   for (const VKRBlendAttachmentKey &r : key.blend) {
      EXPECT_EQ(r.enable, 0u);
      EXPECT_EQ(r.writeMask, 0xFu);
   }
}

TEST(VkrPipelineRules, LineStates)
{
   // Modes are numbered as in VkLineRasterizationModeEXT: 0 default, 1 rectangular, 2 Bresenham, 3
   // smooth. In the output, chained tells whether the pipeline carries a line-state structure at
   // all.
   struct Case {
      const char *name;
      VKRLineStateInput in;
      VKRLineState out;
   };
   // Bresenham shows the fallbacks. With 4 samples it drops to mode 0 without a structure; with
   // stippling as well it becomes rectangular, mode 1, where the device has stippled rectangular
   // lines; on llvmpipe it stays at mode 2. The last row shows that rectangular lines keep their
   // mode under the same conditions.
   const Case cases[] = {
      {"default lines", {0, false, false, false, false, true, true}, {0, false}},
      {"stippled default lines on a strict device", {0, true, false, false, false, true, true}, {0, true}},
      {"stippled default lines without strict lines", {0, true, false, false, false, true, false}, {0, false}},
      {"Bresenham single-sampled", {2, false, false, false, false, false, false}, {2, true}},
      {"Bresenham with 4 samples", {2, false, true, false, false, false, false}, {0, false}},
      {"stippled Bresenham with 4 samples", {2, true, true, false, false, true, false}, {1, true}},
      {"Bresenham with 4 samples on llvmpipe", {2, false, true, true, false, false, false}, {2, true}},
      {"llvmpipe Bresenham with alpha to coverage", {2, false, true, true, true, false, false}, {0, false}},
      {"smooth lines", {3, false, false, false, false, false, false}, {3, true}},
      {"smooth lines with sample shading", {3, false, false, false, true, false, false}, {0, false}},
      {"rectangular lines", {1, false, true, false, true, false, false}, {1, true}},
   };
   for (const Case &c : cases) {
      VKRLineState s = VKR_Pipeline_LineState(c.in);
      EXPECT_EQ(s.mode, c.out.mode) << c.name;
      EXPECT_EQ(s.chained, c.out.chained) << c.name;
   }
}

TEST(VkrPipelineRules, DynamicStatesAndSetCounts)
{
   VkDynamicState d[11];
   // Eleven is the full list: eight states used with any device, cull mode and front face put in
   // front of them, and line stipple at the end.
   ASSERT_EQ(VKR_Pipeline_DynamicStates(true, true, d), 11u);
   EXPECT_EQ(d[0], VK_DYNAMIC_STATE_CULL_MODE_EXT);
   EXPECT_EQ(d[1], VK_DYNAMIC_STATE_FRONT_FACE_EXT);
   EXPECT_EQ(d[10], VK_DYNAMIC_STATE_LINE_STIPPLE_EXT);
   ASSERT_EQ(VKR_Pipeline_DynamicStates(false, false, d), 8u);
   EXPECT_EQ(d[0], VK_DYNAMIC_STATE_VIEWPORT);
   EXPECT_EQ(d[7], VK_DYNAMIC_STATE_STENCIL_REFERENCE);
   // Only the first eight entries count. The array is used again, and what follows them is left
   // over from the longer list.
   EXPECT_EQ(std::count(d, d + 8, VK_DYNAMIC_STATE_CULL_MODE_EXT), 0);

   // These handles are compared and never passed to the driver, so any two different values will
   // do.
   const auto empty = reinterpret_cast<VkDescriptorSetLayout>(uintptr_t(0x10));
   const auto real = reinterpret_cast<VkDescriptorSetLayout>(uintptr_t(0x20));
   VKRPipelineKey key;
   VKR_Pipeline_InitKey(&key);
   for (VkDescriptorSetLayout &l : key.setLayouts) {
      l = empty;
   }
   EXPECT_EQ(VKR_Pipeline_SetCount(&key, empty), 1u); // vertex alone, no resources
   key.setLayouts[0] = real;
   key.setLayouts[1] = real;
   EXPECT_EQ(VKR_Pipeline_SetCount(&key, empty), 2u); // vertex and pixel with resources
   key.setLayouts[0] = empty;
   key.setLayouts[4] = real;
   // The count runs up to the last stage with resources. Slot 4 has a real layout, so sets 0 to 4
   // are needed and the empty ones in between count too, because a set is found by its position.
   EXPECT_EQ(VKR_Pipeline_SetCount(&key, empty), 5u);
}

// ---- On the device ----

VkGraphicsPipelineCreateInfo gInfo;
// CaptureOnly clears and refills this list and the colour formats, so after a build they describe
// that build alone.
std::vector<VkShaderStageFlagBits> gStages;
std::vector<VkFormat> gColorFormats;
VkFormat gDepthFormat, gStencilFormat;
bool gStreamChained, gLineChained;
// Written only when a stream structure is found and not reset otherwise, so it means something
// only while gStreamChained is true.
uint32_t gRasterStream;

// Takes the place of vkCreateGraphicsPipelines: it records the create info, makes nothing and
// reports success with an invented non-null handle. That handle must never reach the driver. It
// reads a single create info and ignores the count.
VkResult VKAPI_PTR CaptureOnly(VkDevice, VkPipelineCache, uint32_t,
                               const VkGraphicsPipelineCreateInfo *ci,
                               const VkAllocationCallbacks *, VkPipeline *p)
{
   gInfo = *ci;
   gStages.clear();
   for (uint32_t i = 0; i < ci->stageCount; i++) {
      gStages.push_back(ci->pStages[i].stage);
   }
   gColorFormats.clear();
   // Reset before the walk, because a pipeline made for a render pass has no rendering structure
   // to overwrite the earlier formats.
   gDepthFormat = gStencilFormat = VK_FORMAT_UNDEFINED;
   // Every structure in a pNext chain starts with its type and the next pointer, so the walk
   // passes over unknown ones and does not depend on their order.
   for (auto *s = static_cast<const VkBaseInStructure *>(ci->pNext); s; s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO_KHR) {
         auto *r = reinterpret_cast<const VkPipelineRenderingCreateInfoKHR *>(s);
         gColorFormats.assign(r->pColorAttachmentFormats,
                              r->pColorAttachmentFormats + r->colorAttachmentCount);
         gDepthFormat = r->depthAttachmentFormat;
         gStencilFormat = r->stencilAttachmentFormat;
      }
   }
   gStreamChained = gLineChained = false;
   // The stream and line structures hang on the rasterization state and not on the create info, so
   // this second chain is walked separately.
   for (auto *s = static_cast<const VkBaseInStructure *>(ci->pRasterizationState->pNext); s;
        s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_STREAM_CREATE_INFO_EXT) {
         gStreamChained = true;
         gRasterStream =
            reinterpret_cast<const VkPipelineRasterizationStateStreamCreateInfoEXT *>(s)
               ->rasterizationStream;
      }
      if (s->sType == VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT) {
         gLineChained = true;
      }
   }
   *p = reinterpret_cast<VkPipeline>(uintptr_t(0xBAD0));
   return VK_SUCCESS;
}

// Filled in call order by the two recorders below, so a test can check which object was destroyed
// first.
std::vector<std::string> gDestroyed;
PFN_vkDestroyPipeline gDestroyPipeline;
PFN_vkDestroyPipelineLayout gDestroyLayout;

void VKAPI_PTR RecordDestroyPipeline(VkDevice d, VkPipeline p, const VkAllocationCallbacks *a)
{
   gDestroyed.push_back("pipeline");
   // Passed on to the real function, so the object is destroyed and not just noted.
   gDestroyPipeline(d, p, a);
}

void VKAPI_PTR RecordDestroyLayout(VkDevice d, VkPipelineLayout l, const VkAllocationCallbacks *a)
{
   gDestroyed.push_back("layout");
   gDestroyLayout(d, l, a);
}

class VkrPipelines : public VkrLayerTest {
 protected:
   void SetUp() override
   {
      VkrLayerTest::SetUp();
      // The modules need a device, so they are made after the base has started the renderer.
      modules = VKRFixturePipeline::Create(dev->device);
   }
   void TearDown() override
   {
      // The device is null when the renderer did not start or the test stopped it, and then there
      // is nothing to sync or to destroy the modules with.
      if (VKRenderer.device != nullptr) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         VKRFixturePipeline::Destroy(dev->device, modules);
      }
      VkrLayerTest::TearDown();
   }
   // A key of the fixture stages drawing one RGBA8 target.
   VKRPipelineKey Key()
   {
      VKRPipelineKey k;
      VKR_Pipeline_InitKey(&k);
      VKRFixturePipeline::Install(&k, modules);
      // With the empty layout in each slot the stages count as having no resources, so a plain
      // fixture key needs a single descriptor set.
      for (VkDescriptorSetLayout &l : k.setLayouts) {
         l = dev->emptyDescriptorSetLayout;
      }
      k.sampleCount = 1;
      k.attachmentSamples = 1;
      k.viewportCount = 1;
      k.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      k.polygonMode = VK_POLYGON_MODE_FILL;
      k.colorFormats[0] = VK_FORMAT_R8G8B8A8_UNORM;
      // The last argument sets the number of colour attachments. It has to match the formats
      // filled in, which is why tests that add formats call this again.
      VKR_Pipeline_SetBlendState(&k, nullptr, 0, 0, 0, 1);
      k.vertexBindingCount = 1;
      // The stride of 8 bytes is one R32G32_SFLOAT attribute, two floats of 4 bytes.
      k.vertexBindings[0] = {0, 8, VK_VERTEX_INPUT_RATE_VERTEX};
      k.vertexAttributeCount = 1;
      k.vertexAttributes[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
      return k;
   }
   VKRFixturePipeline::Modules modules;
};

// Targets with nothing to rewrite take the blend state's records as they
// are; targets the shader does not write are plain writes, whatever the
// state and the target masks say of them.
TEST(VkrPipelineBlend, RecordsOfTargetsWithoutRewrites)
{
   VKRBlendState b{};
   for (uint32_t i = 0; i < VKR_MAX_COLOR_TARGETS; i++) {
      // Source factors run 1 to 5 and start over, with the destination one higher, so neighbouring
      // targets differ. Target 0 gets 1 and 2, target 4 gets 5 and 6, target 5 gets 1 and 2 again.
      // None of these is a destination-alpha factor, which could be rewritten.
      const uint8_t f = static_cast<uint8_t>(1 + i % 5);
      b.targets[i] = Rec(f, static_cast<uint8_t>(f + 1), VK_BLEND_OP_ADD, VK_BLEND_FACTOR_DST_ALPHA,
                         VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_OP_MAX,
                         static_cast<uint8_t>(i % 16));
   }
   struct Case {
      // In each row the masks mark only targets that are not written. In {0xF0, 0x0C, 0x03}, for
      // example, targets 0 and 1 are written and 2 to 7 are marked, so no written target has a
      // reason to change.
      uint8_t noAlpha, alphaOnly, written;
   } const cases[] = {
      {0, 0, 0xFF}, {0, 0, 0x01}, {0, 0, 0x00}, {0xF0, 0x0C, 0x03}, {0x02, 0x08, 0x05},
      {0, 0, 0xA5},
   };
   for (const Case &c : cases) {
      VKRPipelineKey key;
      VKR_Pipeline_InitKey(&key);
      memset(key.blend, 0x5A, sizeof key.blend); // what an earlier state left
      VKR_Pipeline_SetBlendState(&key, &b, c.noAlpha, c.alphaOnly, c.written, 8);
      for (uint32_t i = 0; i < VKR_MAX_COLOR_TARGETS; i++) {
         VKRBlendAttachmentKey want{};
         want.writeMask = 0xF;
         if ((c.written >> i) & 1) {
            want = b.targets[i];
         }
         // Compared byte by byte, because the cache tells keys apart by their bytes and a stray
         // leftover would give a second pipeline.
         EXPECT_EQ(memcmp(&key.blend[i], &want, sizeof want), 0)
            << "written " << int(c.written) << " target " << i;
      }
   }
}

TEST_F(VkrPipelines, WhatAKeyBuilds)
{
   // The driver is not reached while this patch is in place, so handles need only be non-null: the
   // vertex module can stand as hull and domain, and 0x77 as a render pass.
   VKRTestProcPatch capture(&VK.CreateGraphicsPipelines, CaptureOnly);
   VKRPipelineKey k = Key();
   // A hull module without control points: no tessellation stages.
   k.shaderModules[3] = modules.vs;
   ASSERT_NE(VKR_Pipeline_Build(dev, &k, VK_NULL_HANDLE, VK_NULL_HANDLE), VK_NULL_HANDLE);
   EXPECT_EQ(gStages, (std::vector<VkShaderStageFlagBits>{VK_SHADER_STAGE_VERTEX_BIT,
                                                          VK_SHADER_STAGE_FRAGMENT_BIT}));
   EXPECT_EQ(gInfo.pTessellationState, nullptr);
   // With control points: vertex, hull, domain, pixel in that order.
   k.shaderModules[4] = modules.vs;
   k.patchControlPoints = 3;
   VKR_Pipeline_Build(dev, &k, VK_NULL_HANDLE, VK_NULL_HANDLE);
   EXPECT_EQ(gStages, (std::vector<VkShaderStageFlagBits>{
                         VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
                         VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, VK_SHADER_STAGE_FRAGMENT_BIT}));
   ASSERT_NE(gInfo.pTessellationState, nullptr);
   EXPECT_EQ(gInfo.pTessellationState->patchControlPoints, 3u);

   // Format bytes of the extension formats; depth and stencil formats.
   k = Key();
   // Vulkan numbers formats added by extensions from 1,000,000,000 upwards, far too high for a
   // byte. The key holds small numbers in their place, and the build has to turn them back into
   // the formats expected below.
   k.colorFormats[1] = 32;
   k.colorFormats[2] = 241;
   k.depthStencilFormat = VK_FORMAT_D24_UNORM_S8_UINT;
   VKR_Pipeline_SetBlendState(&k, nullptr, 0, 0, 0, 3);
   VKR_Pipeline_Build(dev, &k, VK_NULL_HANDLE, VK_NULL_HANDLE);
   EXPECT_EQ(gColorFormats, (std::vector<VkFormat>{VK_FORMAT_R8G8B8A8_UNORM,
                                                   VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT,
                                                   VKR_FORMAT_A8_UNORM}));
   EXPECT_EQ(gDepthFormat, VK_FORMAT_D24_UNORM_S8_UINT);
   EXPECT_EQ(gStencilFormat, VK_FORMAT_D24_UNORM_S8_UINT);
   EXPECT_EQ(gInfo.pColorBlendState->attachmentCount, 3u);
   // This depth format has no stencil part, so naming it as the stencil format as well would be
   // invalid.
   k.depthStencilFormat = VK_FORMAT_D32_SFLOAT;
   VKR_Pipeline_Build(dev, &k, VK_NULL_HANDLE, VK_NULL_HANDLE);
   EXPECT_EQ(gStencilFormat, VK_FORMAT_UNDEFINED);
   // With rasterization discarded nothing reaches a depth attachment, so the build must leave its
   // format undefined although the key still has one.
   k.rasterizerDiscard = 1;
   VKR_Pipeline_Build(dev, &k, VK_NULL_HANDLE, VK_NULL_HANDLE);
   EXPECT_EQ(gDepthFormat, VK_FORMAT_UNDEFINED);
   // With a render pass there is no rendering structure.
   VKR_Pipeline_Build(dev, &k, reinterpret_cast<VkRenderPass>(uintptr_t(0x77)), VK_NULL_HANDLE);
   EXPECT_TRUE(gColorFormats.empty());
   EXPECT_EQ(gInfo.renderPass, reinterpret_cast<VkRenderPass>(uintptr_t(0x77)));

   // Dynamic states follow the device.
   const bool extDyn = dev->ext.extendedDynamicState && dev->extDynamicStateFeatures.extendedDynamicState;
   // The 10 is the eight basic states plus cull mode and front face, which need both the extension
   // and its feature; line stipple adds one more.
   EXPECT_EQ(gInfo.pDynamicState->dynamicStateCount,
             (extDyn ? 10u : 8u) + (dev->ext.lineRasterization ? 1u : 0u));

   // Rasterization streams: 255 chains nothing and says nothing; 1 without
   // stream selection warns (throttled).
   LogCapture log;
   k = Key();
   k.rasterizationStream = 255;
   VKR_Pipeline_Build(dev, &k, VK_NULL_HANDLE, VK_NULL_HANDLE);
   EXPECT_FALSE(gStreamChained);
   k.rasterizationStream = 1;
   // Runs only where the driver can select a stream. The property is then cleared by hand, so the
   // refusal is tested on any driver.
   if (dev->ext.transformFeedback && dev->xfbProps.transformFeedbackRasterizationStreamSelect) {
      VKR_Pipeline_Build(dev, &k, VK_NULL_HANDLE, VK_NULL_HANDLE);
      EXPECT_TRUE(gStreamChained);
      EXPECT_EQ(gRasterStream, 1u);
   }
   dev->xfbProps.transformFeedbackRasterizationStreamSelect = VK_FALSE;
   VKR_Pipeline_Build(dev, &k, VK_NULL_HANDLE, VK_NULL_HANDLE);
   EXPECT_FALSE(gStreamChained);
   EXPECT_EQ(log.Count("transformFeedbackRasterizationStreamSelect not supported"), 1u);
   // One line in total since the capture began: neither the value 255 nor a supported stream may
   // log anything.
   EXPECT_EQ(log.Count("Vulkan Renderer"), 1u);

   // Bresenham lines with 4 samples on a device taken for another driver
   // without stippled rectangular lines: default lines, no line state.
   if (dev->ext.lineRasterization) {
      k = Key();
      k.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
      k.lineRasterizationMode = 2;
      k.sampleCount = 4;
      // These are the conditions of two rows in the LineStates table. Without llvmpipe, Bresenham
      // with 4 samples falls back to mode 0 and chains nothing; with it the mode stays and the
      // structure is there.
      dev->vendor.llvmpipe = false;
      dev->lineFeatures.stippledRectangularLines = VK_FALSE;
      VKR_Pipeline_Build(dev, &k, VK_NULL_HANDLE, VK_NULL_HANDLE);
      EXPECT_FALSE(gLineChained);
      dev->vendor.llvmpipe = true;
      VKR_Pipeline_Build(dev, &k, VK_NULL_HANDLE, VK_NULL_HANDLE);
      EXPECT_TRUE(gLineChained);
   }
}

TEST_F(VkrPipelines, KeysDifferingInAGapByteAreTwoPipelines)
{
   VKRPipelineCache *pc = enc->pipelineCache;
   const uint32_t before = VKR_PipelineCache_Count(pc);
   VKRPipelineKey a = Key();
   VKRPipelineKey b = a;
   // The padding before the depth-stencil structure (8-byte aligned).
   const size_t gap = offsetof(VKRPipelineKey, blend) + sizeof a.blend;
   ASSERT_LT(gap, offsetof(VKRPipelineKey, depthStencil)) << "the key has no gap there";
   // The two keys now agree in every field and differ in one padding byte. The cache has to see
   // two keys, so gap bytes must hold the same values wherever a key is meant to be found again.
   reinterpret_cast<uint8_t *>(&b)[gap] = 1;
   VkPipeline pa, pb;
   VkPipelineLayout la, lb;
   // Preset to true so that the first lookup has to write false itself.
   bool hit = true;
   ASSERT_TRUE(VKR_Pipeline_GetOrCreate(dev, pc, &a, VK_NULL_HANDLE, &pa, &la, &hit));
   EXPECT_FALSE(hit);
   ASSERT_TRUE(VKR_Pipeline_GetOrCreate(dev, pc, &b, VK_NULL_HANDLE, &pb, &lb, &hit));
   EXPECT_FALSE(hit);
   EXPECT_NE(pa, pb);
   // Each entry has a pipeline layout of its own, even where the contents are the same.
   EXPECT_NE(la, lb);
   VkPipeline again;
   ASSERT_TRUE(VKR_Pipeline_GetOrCreate(dev, pc, &a, VK_NULL_HANDLE, &again, &la, &hit));
   EXPECT_TRUE(hit);
   EXPECT_EQ(again, pa);
   // Two entries for three lookups: the hit added none.
   EXPECT_EQ(VKR_PipelineCache_Count(pc), before + 2);
}

TEST_F(VkrPipelines, TheThousandAndFirstKeyEvictsAndItIsDestroyedOnlyWhenPending)
{
   VKRPipelineCache *pc = enc->pipelineCache;
   VKRPipelineKey k = Key();
   k.rasterizerDiscard = 1; // quick to make
   // With rasterization discarded no pixel stage is needed, and leaving it out makes a thousand
   // builds cheaper.
   k.shaderModules[1] = VK_NULL_HANDLE;
   k.pushConstantStages = 0;
   VkPipeline first = VK_NULL_HANDLE, p;
   VkPipelineLayout l;
   bool hit;
   for (uint32_t i = 0; i < VKR_PIPELINE_CACHE_ENTRIES; i++) {
      // The sample mask alone tells the keys apart, so each pass makes one new entry, and mask 0
      // is the oldest.
      k.sampleMask = i;
      ASSERT_TRUE(VKR_Pipeline_GetOrCreate(dev, pc, &k, VK_NULL_HANDLE, &p, &l, &hit));
      if (i == 0) {
         first = p;
      }
   }
   EXPECT_EQ(VKR_PipelineCache_Count(pc), VKR_PIPELINE_CACHE_ENTRIES);
   // Filling the cache exactly to its limit evicts nothing; only the next key does.
   EXPECT_EQ(VKR_PipelineCache_NumPendingDestroy(pc), 0u);
   k.sampleMask = VKR_PIPELINE_CACHE_ENTRIES;
   ASSERT_TRUE(VKR_Pipeline_GetOrCreate(dev, pc, &k, VK_NULL_HANDLE, &p, &l, &hit));
   EXPECT_EQ(VKR_PipelineCache_Count(pc), VKR_PIPELINE_CACHE_ENTRIES);
   // The evicted pipeline is set aside and not destroyed, since commands already recorded may
   // still use it.
   EXPECT_EQ(VKR_PipelineCache_NumPendingDestroy(pc), 1u);
   // Mask 0 was made first and not looked up since, so it was the least recently used. Making it
   // again goes over the limit once more and evicts a second entry.
   k.sampleMask = 0;
   VkPipeline remade;
   ASSERT_TRUE(VKR_Pipeline_GetOrCreate(dev, pc, &k, VK_NULL_HANDLE, &remade, &l, &hit));
   EXPECT_FALSE(hit) << "the first key was the one evicted";
   (void)first;
   // Destroyed, pipeline before layout, only by the pending pass.
   gDestroyed.clear();
   gDestroyPipeline = VK.DestroyPipeline;
   gDestroyLayout = VK.DestroyPipelineLayout;
   {
      VKRTestProcPatch a(&VK.DestroyPipeline, RecordDestroyPipeline);
      VKRTestProcPatch b(&VK.DestroyPipelineLayout, RecordDestroyLayout);
      // The recorders forward to these pointers, so they must hold the real functions before the
      // pending pass makes its first call.
      gDestroyPipeline = reinterpret_cast<PFN_vkDestroyPipeline>(a.Original());
      gDestroyLayout = reinterpret_cast<PFN_vkDestroyPipelineLayout>(b.Original());
      EXPECT_TRUE(gDestroyed.empty());
      VKR_PipelineCache_DestroyPending(pc);
   }
   // Two pairs, one for each eviction above: the one caused by the extra key and the one caused by
   // remaking mask 0.
   EXPECT_EQ(gDestroyed, (std::vector<std::string>{"pipeline", "layout", "pipeline", "layout"}));
   EXPECT_EQ(VKR_PipelineCache_NumPendingDestroy(pc), 0u);
}

// Lookups after a blend change alone find the pipelines of the blend parts
// the key alternates between, and move them in the LRU order as any lookup
// does; an insertion that evicts leaves nothing of what they remember.
TEST_F(VkrPipelines, BlendChangeLookupsMoveTheLRUOrderAndForgetEvictedEntries)
{
   VKRPipelineCache *pc = enc->pipelineCache;
   // The test relies on a and b being the oldest entries, so the cache must start empty.
   ASSERT_EQ(VKR_PipelineCache_Count(pc), 0u);
   VKRPipelineKey k = Key();
   k.rasterizerDiscard = 1; // quick to make
   k.shaderModules[1] = VK_NULL_HANDLE;
   k.pushConstantStages = 0;
   VKRPipelineKey a = k, b = k;
   b.blend[0].writeMask = 0x7;
   VKRPipelineKey filler = k;
   auto blendChanged = [&](const VKRPipelineKey &to, VkPipeline *p, VkPipelineLayout *l) {
      // Only the bytes of the blend part are copied, so the rest of k stays the same from one call
      // to the next, as a lookup after a change of blend alone requires.
      memcpy(reinterpret_cast<uint8_t *>(&k) + VKR_PIPELINE_KEY_BLEND_BEGIN,
             reinterpret_cast<const uint8_t *>(&to) + VKR_PIPELINE_KEY_BLEND_BEGIN,
             VKR_PIPELINE_KEY_BLEND_END - VKR_PIPELINE_KEY_BLEND_BEGIN);
      bool hit = false;
      EXPECT_TRUE(VKR_Pipeline_GetOrCreateBlendChanged(dev, pc, &k, VK_NULL_HANDLE, p, l, &hit));
      return hit;
   };
   VkPipeline pa, pb, p;
   VkPipelineLayout la, lb, l;
   EXPECT_FALSE(blendChanged(a, &pa, &la));
   EXPECT_FALSE(blendChanged(b, &pb, &lb));
   EXPECT_NE(pa, pb);
   // Going back to a finds the pipeline made two lookups earlier, so more than the latest blend
   // part is remembered.
   EXPECT_TRUE(blendChanged(a, &p, &l));
   EXPECT_EQ(p, pa);
   EXPECT_EQ(l, la);
   EXPECT_TRUE(blendChanged(b, &p, &l));
   EXPECT_EQ(p, pb);
   // Other keys fill the cache; a is older than b.
   bool hit;
   // Each pass must add an entry. A hit would leave the count where it was, so the assertion below
   // also keeps the loop from running on.
   for (uint32_t i = 0; VKR_PipelineCache_Count(pc) < VKR_PIPELINE_CACHE_ENTRIES; i++) {
      filler.sampleMask = i;
      ASSERT_TRUE(VKR_Pipeline_GetOrCreate(dev, pc, &filler, VK_NULL_HANDLE, &p, &l, &hit));
      ASSERT_FALSE(hit);
   }
   // Looked up again, a is the most recent: the next key evicts b.
   EXPECT_TRUE(blendChanged(a, &p, &l));
   EXPECT_EQ(p, pa);
   // A mask beyond those the loop used, so it is a new key. The order is now b, the fillers, a,
   // and b is the one to go.
   filler.sampleMask = 0xFFFFu;
   ASSERT_TRUE(VKR_Pipeline_GetOrCreate(dev, pc, &filler, VK_NULL_HANDLE, &p, &l, &hit));
   EXPECT_EQ(VKR_PipelineCache_NumPendingDestroy(pc), 1u);
   EXPECT_TRUE(blendChanged(a, &p, &l)) << "a was the one looked up last";
   EXPECT_EQ(p, pa);
   EXPECT_FALSE(blendChanged(b, &p, &l)) << "b was evicted";
   // The old pipeline is still waiting to be destroyed, so its handle cannot have been given out
   // again and the two must differ.
   EXPECT_NE(p, pb);
   // Still full and no more: making b again pushed out another entry.
   EXPECT_EQ(VKR_PipelineCache_Count(pc), VKR_PIPELINE_CACHE_ENTRIES);
}

TEST_F(VkrPipelines, AComputePipelineWritesThroughItsDescriptorSet)
{
   VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   mi.codeSize = sizeof kFixture_comp;
   mi.pCode = kFixture_comp;
   VkShaderModule cs;
   ASSERT_EQ(VK.CreateShaderModule(dev->device, &mi, VK.allocator, &cs), VK_SUCCESS);
   VKRSurfaceDesc d{};
   d.sid = 3;
   d.format = SVGA3D_BUFFER;
   d.dimension = QEL3D_SURFACE_DIM_BUFFER;
   d.bindFlags = QEL3D_SURFACE_BIND_UAVIEW;
   d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
   // 64 bytes are the 16 elements of 4 bytes that the view below covers.
   d.width = 64;
   d.height = 1;
   VKRSurface *buf = VKR_Surface_Create(dev, &d, nullptr);
   Shim3DViewDesc vd{};
   vd.kind = VKR_VIEW_UA;
   vd.format = SVGA3D_R32_UINT;
   vd.dimension = SHIM3D_DIM_BUFFER;
   vd.elementCount = 16;
   VKRResourceView *uav = VKR_ResourceView_Create(dev, buf, &vd, false);
   ASSERT_NE(uav->bufferView, VK_NULL_HANDLE);

   VKRDescriptorCounts c{};
   c.shaderType = 5;
   c.ycbcr = VKR_YCBCR_NONE;
   c.storageTexelBuffers = 1;
   VKRDescriptorSetLayoutEntry *e =
      VKR_Descriptor_GetSetLayout(enc->descriptors, VKR_Descriptor_MakeKey(c));
   VkPipeline pipeline;
   VkPipelineLayout layout;
   // The 4 is the size in bytes of the push constant range and matches the one uint32_t pushed
   // before the dispatch.
   ASSERT_TRUE(VKR_ComputePipeline_Create(dev, cs, e->layout, 4, &pipeline, &layout));
   VkDescriptorSet set;
   ASSERT_TRUE(VKR_Descriptor_GetSet(enc->descriptors, enc->completedSequence,
                                     enc->nextSequence, e, &set));
   VKRResourceView *uavs[1] = {uav};
   const uint8_t dims[1] = {7};
   VKRDescriptorSetContents sc{};
   sc.ycbcr = VKR_YCBCR_NONE;
   sc.uavTexelBinding = 0;
   // Bit 0 stands for uavs[0], the single view, and the buffer mask marks the same slot as a
   // buffer.
   sc.uavMask = 0x1;
   sc.uavBufferMask = 0x1;
   sc.uavs = uavs;
   sc.uavDims = dims;
   VKR_Descriptor_LoadSet(dev, set, sc);

   // The whole buffer starts at zero, so elements the shader does not reach have a known value.
   VKR_CommandEncoder_FillBuffer(enc, buf, 0, 64, 0);
   // Tells the encoder of the storage use after the fill and before the dispatch, so that it can
   // order the shader's writes after the fill's.
   VKR_CommandEncoder_UseSurface(enc, buf, VKR_USAGE_STORAGE);
   VkCommandBuffer cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
   VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
   const uint32_t base = 100;
   VK.CmdPushConstants(cmd, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 4, &base);
   VK.CmdDispatch(cmd, 3, 1, 1); // 12 of the 16 elements
   VKRStagingAllocation a{};
   VKR_CommandEncoder_AllocStaging(enc, 16, 64, &a);
   VKR_CommandEncoder_ReadbackBuffer(enc, &a, buf, 0, 64);
   std::vector<uint32_t> got(16);
   // Copied out before the staging memory is released, since the pointer belongs to that
   // allocation. Nothing syncs in between, so the readback itself has to wait for the GPU.
   memcpy(got.data(), a.cpu, 64);
   VKR_CommandEncoder_ReleaseStaging(enc, &a);
   for (uint32_t i = 0; i < 16; i++) {
      // Three groups write four elements each, so elements 0 to 11 hold 100 to 111 and the last
      // four keep the zero of the fill.
      EXPECT_EQ(got[i], i < 12 ? base + i : 0u) << i;
   }
   // The dispatch must be finished on the GPU before its pipeline and layout are destroyed.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   VK.DestroyPipeline(dev->device, pipeline, VK.allocator);
   VK.DestroyPipelineLayout(dev->device, layout, VK.allocator);

   // A failed creation leaves nothing to destroy (the debug build stops).
#if QEL_BUILD_DEBUG
   EXPECT_DEATH(
      {
         VkTestFailCreate fail("vkCreateComputePipelines");
         VKR_ComputePipeline_Create(dev, cs, e->layout, 4, &pipeline, &layout);
      },
      "vkCreateComputePipelines failed");
#else
   {
      VkTestFailCreate fail("vkCreateComputePipelines");
      // Both variables still hold the handles destroyed above, so the null checks prove that a
      // failed call writes them.
      EXPECT_FALSE(VKR_ComputePipeline_Create(dev, cs, e->layout, 4, &pipeline, &layout));
      EXPECT_EQ(pipeline, VK_NULL_HANDLE);
      EXPECT_EQ(layout, VK_NULL_HANDLE);
   }
#endif
   // The view refers to the surface's buffer, so it goes first.
   VKR_ResourceView_Destroy(dev, uav);
   VKR_Surface_Destroy(dev, buf);
   VK.DestroyShaderModule(dev->device, cs, VK.allocator);
}

}  // namespace

namespace {

constexpr const char *kVertexText =
   "VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END";
// The constant declared here gives the pixel variant its one uniform buffer, which the layout test
// below counts.
constexpr const char *kPixelText =
   "FRAG DCL CONST[0..0] DCL OUT[0], GENERIC[0] 0: MOV OUT[0], CONST[0] 1: END";

class VkrPipelineShaders : public VkrPipelines {
 protected:
   // Makes a variant from the smallest state a key needs: one bound float input for a vertex
   // shader, or one float target with a single sample for a pixel shader. Both stages share the
   // same draw state and an empty budget. The tests release the shader and not the variant.
   VKRShaderVariant *Variant(VKRShader *s)
   {
      VKRKeyDrawState draw{};
      draw.topology = 1;
      draw.fillMode = 3;
      VKRKeyBudget budget{};
      VKRShaderKey key;
      if (s->type == TARGI_SHADER_VERT) {
         VKRKeyVertexInput in{};
         in.classes[0] = SPIRV_REG_FLOAT;
         in.boundMask = 1;
         VKR_ShaderKey_FillVS(dev, s, nullptr, &draw, &in, 0, &budget, -1, nullptr, &key);
      } else {
         VKRKeyFramebuffer fb{};
         fb.classes[0] = SPIRV_REG_FLOAT;
         fb.samples = 1;
         VKR_ShaderKey_FillPS(dev, s, nullptr, &draw, &fb, &budget, &key);
      }
      return VKR_NewShaderVariant(dev, s, &key);
   }
   // The fixture key with the stages of a vertex and a pixel variant.
   VKRPipelineKey PairKey(VKRShaderVariant *vv, VKRShaderVariant *pv)
   {
      VKRPipelineKey k = Key();
      k.shaderModules[0] = vv->module;
      k.shaderModules[1] = pv->module;
      k.setLayouts[0] = VKR_CommandEncoder_GetSetLayout(enc, vv);
      k.setLayouts[1] = VKR_CommandEncoder_GetSetLayout(enc, pv);
      // The fixture's push constants do not fit these shaders, so the stages are cleared and set
      // again from the variants' own bindings.
      k.pushConstantStages = 0;
      for (uint32_t st = 0; st < 2; st++) {
         const VKRVariantBinding b = VKR_ShaderVariant_Binding(st == 0 ? vv : pv);
         // A stage without push constants sets no bit and leaves its range alone. If both stages
         // have some, the mask becomes 0x3.
         if (b.pushSize != 0) {
            k.pushConstantStages |= static_cast<uint8_t>(1u << st);
            k.pushConstantRanges[st] = {b.pushOffset, b.pushSize};
         }
      }
      k.vertexAttributes[0].format = VK_FORMAT_R32G32B32A32_SFLOAT;
      return k;
   }
};

TEST_F(VkrPipelineShaders, VariantLayoutsAndEvictingAShadersPipelines)
{
   VKRShader *vs = VKR_Shader_CreateFromText(dev, TARGI_SHADER_VERT, 1, kVertexText);
   VKRShader *ps = VKR_Shader_CreateFromText(dev, TARGI_SHADER_FRAG, 2, kPixelText);
   ASSERT_NE(vs, nullptr);
   ASSERT_NE(ps, nullptr);
   VKRShaderVariant *pv = Variant(ps);
   ASSERT_NE(pv->module, VK_NULL_HANDLE);
   // The pixel variant's one constant buffer: one uniform-buffer binding,
   // the layout made once and kept with the variant.
   const VKRDescriptorCounts c = VKR_ShaderVariant_DescriptorCounts(pv, VKR_YCBCR_NONE);
   EXPECT_EQ(c.uniformBuffers, pv->uniformBufferCount);
   EXPECT_EQ(c.shaderType, uint32_t(TARGI_SHADER_FRAG));
   EXPECT_EQ(c.extraTexelBuffers, 0u);
   // Counted before the first request, so the check below shows that two requests made one layout.
   const uint32_t layouts = VKR_Descriptor_NumSetLayouts(enc->descriptors);
   const VkDescriptorSetLayout psLayout = VKR_CommandEncoder_GetSetLayout(enc, pv);
   ASSERT_NE(psLayout, VK_NULL_HANDLE);
   EXPECT_EQ(VKR_CommandEncoder_GetSetLayout(enc, pv), psLayout);
   EXPECT_EQ(VKR_Descriptor_NumSetLayouts(enc->descriptors), layouts + 1);
   VKRShaderVariant *vv = Variant(vs);
   ASSERT_NE(vv->module, VK_NULL_HANDLE);
   // A vertex stage has the binding of the vertex buffers read as texel buffers.
   EXPECT_EQ(VKR_ShaderVariant_DescriptorCounts(vv, VKR_YCBCR_NONE).extraTexelBuffers, 1u);

   // A pipeline of the pair, and one of the vertex variant with the fixture
   // pixel shader.
   VKRPipelineKey k = PairKey(vv, pv);
   ASSERT_EQ(k.setLayouts[1], psLayout);
   VkPipeline p;
   VkPipelineLayout l;
   bool hit;
   ASSERT_TRUE(VKR_Pipeline_GetOrCreate(dev, enc->pipelineCache, &k, VK_NULL_HANDLE, &p, &l, &hit));
   // This key has the fixture's own modules in both stages, so neither eviction below may touch
   // its pipeline.
   VKRPipelineKey fixture = Key();
   ASSERT_TRUE(
      VKR_Pipeline_GetOrCreate(dev, enc->pipelineCache, &fixture, VK_NULL_HANDLE, &p, &l, &hit));
   const uint32_t entries = VKR_PipelineCache_Count(enc->pipelineCache);
   const uint32_t pending = VKR_PipelineCache_NumPendingDestroy(enc->pipelineCache);
   // Evicting the pixel shader takes the pair's pipeline only.
   VKR_PipelineCache_EvictShader(enc->pipelineCache, ps);
   EXPECT_EQ(VKR_PipelineCache_Count(enc->pipelineCache), entries - 1);
   EXPECT_EQ(VKR_PipelineCache_NumPendingDestroy(enc->pipelineCache), pending + 1);
   ASSERT_TRUE(
      VKR_Pipeline_GetOrCreate(dev, enc->pipelineCache, &fixture, VK_NULL_HANDLE, &p, &l, &hit));
   // Evicting the pixel shader left the unrelated entry usable, not merely counted.
   EXPECT_TRUE(hit);
   VKR_PipelineCache_EvictShader(enc->pipelineCache, vs); // none of its modules is left
   // The pair's pipeline already went with the pixel shader, so evicting the vertex shader finds
   // nothing more to take.
   EXPECT_EQ(VKR_PipelineCache_Count(enc->pipelineCache), entries - 1);
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   VKR_Shader_Release(dev, vs);
   VKR_Shader_Release(dev, ps);
}

// A shader's eviction takes the pipelines a key alternated between after
// blend changes alone: the next such lookup makes its pipeline again.
TEST_F(VkrPipelineShaders, EvictingAShaderForgetsTheBlendChangePipelines)
{
   VKRShader *vs = VKR_Shader_CreateFromText(dev, TARGI_SHADER_VERT, 1, kVertexText);
   VKRShader *ps = VKR_Shader_CreateFromText(dev, TARGI_SHADER_FRAG, 2, kPixelText);
   ASSERT_NE(vs, nullptr);
   ASSERT_NE(ps, nullptr);
   VKRShaderVariant *vv = Variant(vs);
   VKRShaderVariant *pv = Variant(ps);
   ASSERT_NE(vv->module, VK_NULL_HANDLE);
   ASSERT_NE(pv->module, VK_NULL_HANDLE);
   VKRPipelineCache *pc = enc->pipelineCache;
   VKRPipelineKey k = PairKey(vv, pv);
   VkPipeline pa, pb, p;
   VkPipelineLayout l;
   bool hit;
   ASSERT_TRUE(VKR_Pipeline_GetOrCreateBlendChanged(dev, pc, &k, VK_NULL_HANDLE, &pa, &l, &hit));
   // Only the blend part changes between these lookups, so the key alternates between two
   // pipelines that share both shaders.
   k.blend[0].writeMask = 0x3;
   ASSERT_TRUE(VKR_Pipeline_GetOrCreateBlendChanged(dev, pc, &k, VK_NULL_HANDLE, &pb, &l, &hit));
   EXPECT_FALSE(hit);
   k.blend[0].writeMask = 0xF;
   ASSERT_TRUE(VKR_Pipeline_GetOrCreateBlendChanged(dev, pc, &k, VK_NULL_HANDLE, &p, &l, &hit));
   EXPECT_TRUE(hit);
   EXPECT_EQ(p, pa);
   const uint32_t entries = VKR_PipelineCache_Count(pc);
   VKR_PipelineCache_EvictShader(pc, ps);
   // Both blend variants contain the pixel shader's module, so both entries go.
   EXPECT_EQ(VKR_PipelineCache_Count(pc), entries - 2);
   for (uint8_t mask : {uint8_t(0x3), uint8_t(0xF)}) {
      k.blend[0].writeMask = mask;
      ASSERT_TRUE(VKR_Pipeline_GetOrCreateBlendChanged(dev, pc, &k, VK_NULL_HANDLE, &p, &l, &hit));
      EXPECT_FALSE(hit) << "write mask " << int(mask);
      // The evicted pipelines are not destroyed yet, so equal handles would mean that a forgotten
      // entry was handed out again.
      EXPECT_NE(p, mask == 0xF ? pa : pb);
   }
   EXPECT_EQ(VKR_PipelineCache_Count(pc), entries);
   // Takes out the two pipelines just remade, so the cache holds none with this shader's module
   // when it is released.
   VKR_PipelineCache_EvictShader(pc, ps);
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   VKR_Shader_Release(dev, vs);
   VKR_Shader_Release(dev, ps);
}

// Blend inputs looked up through a key write the blend part their blend
// state writes, each input counting (the state, the masks, the attachment
// count); inputs seen before find their pipeline again, until a blend state
// is released: then a state at the same address may be another with other
// contents, and the blend part is derived from it again.
TEST_F(VkrPipelineShaders, BlendInputsWriteTheBlendPartOfTheirState)
{
   VKRShader *vs = VKR_Shader_CreateFromText(dev, TARGI_SHADER_VERT, 1, kVertexText);
   VKRShader *ps = VKR_Shader_CreateFromText(dev, TARGI_SHADER_FRAG, 2, kPixelText);
   ASSERT_NE(vs, nullptr);
   ASSERT_NE(ps, nullptr);
   VKRShaderVariant *vv = Variant(vs);
   VKRShaderVariant *pv = Variant(ps);
   ASSERT_NE(vv->module, VK_NULL_HANDLE);
   ASSERT_NE(pv->module, VK_NULL_HANDLE);
   VKRPipelineCache *pc = enc->pipelineCache;
   VKRPipelineKey k = PairKey(vv, pv);
   // A state reading destination alpha, so that the no-alpha mask counts.
   Shim3DBlendTarget t{};
   t.blendEnable = 1;
   t.srcBlend = t.srcBlendAlpha = 7;  // destination alpha
   t.destBlend = t.destBlendAlpha = 1;
   t.blendOp = t.blendOpAlpha = 1;
   t.renderTargetWriteMask = 0xF;
   VKRBlendState state{};
   VKR_Blend_Build(false, &t, 1, &state);
   // In order: the state, the no-alpha mask, the alpha-only mask, the written mask and the
   // attachment count. Here target 0 is written and neither alpha mask applies.
   const VKRBlendInputs base{&state, 0, 0, 0x1, 1};
   // The key VKR_Pipeline_SetBlendState makes of the inputs, the state as it is now.
   auto expectBlendPart = [&](const VKRBlendInputs &in, const char *what) {
      // The expected key starts as a copy of k, so comparing whole keys also shows that nothing
      // outside the blend part was changed by hand or left inconsistent.
      VKRPipelineKey want = k;
      VKR_Pipeline_SetBlendState(&want, in.blend, in.noAlphaMask, in.alphaOnlyMask, in.writtenMask,
                                 in.attachmentCount);
      EXPECT_EQ(memcmp(&want, &k, sizeof k), 0) << what;
   };
   VkPipeline first, p;
   VkPipelineLayout l;
   bool hit;
   ASSERT_TRUE(VKR_Pipeline_GetOrCreate(dev, pc, &k, VK_NULL_HANDLE, &p, &l, &hit));
   ASSERT_TRUE(VKR_Pipeline_GetOrCreateBlendInputs(dev, pc, &k, base, VK_NULL_HANDLE, &first, &l,
                                                   &hit));
   expectBlendPart(base, "the first inputs");
   // If the two were equal, finding this pipeline again later would not show which blend part had
   // been used.
   ASSERT_NE(first, p) << "the state's blend part is not the fixture key's";
   // Each case changes exactly one of the base inputs, so a lookup that ignored that input would
   // return the first pipeline.
   struct Case {
      const char *what;
      VKRBlendInputs in;
   } const cases[] = {
      {"no alpha in the target", {&state, 0x1, 0, 0x1, 1}},
      {"alpha only in the target", {&state, 0, 0x1, 0x1, 1}},
      {"the target not written", {&state, 0, 0, 0x0, 1}},
      {"two attachments", {&state, 0, 0, 0x1, 2}},
      {"no blend state", {nullptr, 0, 0, 0x1, 1}},
   };
   // Each blend part's pipeline: a part made before finds its pipeline.
   auto part = [&] {
      const auto *b = reinterpret_cast<const uint8_t *>(&k);
      return std::vector<uint8_t>(b + VKR_PIPELINE_KEY_BLEND_BEGIN, b + VKR_PIPELINE_KEY_BLEND_END);
   };
   // The memo road alone: inputs not looked up before find nothing and
   // write nothing; those looked up find their pipeline and write their part.
   auto expectNotFound = [&](const VKRBlendInputs &in, const char *what) {
      // Kept for comparison, because a lookup that finds nothing must leave the key as it was.
      const VKRPipelineKey before = k;
      VkPipeline found = VK_NULL_HANDLE;
      EXPECT_FALSE(VKR_Pipeline_FindBlendInputs(pc, &k, in, &found, &l)) << what;
      EXPECT_EQ(memcmp(&before, &k, sizeof k), 0) << what;
   };
   // Pairs the bytes of each blend part with the pipeline made for it. Different inputs can give
   // the same part, and then they must share the pipeline.
   std::vector<std::pair<std::vector<uint8_t>, VkPipeline>> made{{part(), first}};
   for (const Case &c : cases) {
      expectNotFound(c.in, c.what);
      ASSERT_TRUE(VKR_Pipeline_GetOrCreateBlendInputs(dev, pc, &k, c.in, VK_NULL_HANDLE, &p, &l,
                                                      &hit));
      expectBlendPart(c.in, c.what);
      auto it = std::find_if(made.begin(), made.end(), [&](const auto &m) { return m.first == part(); });
      if (it != made.end()) {
         // An unwritten target and a missing blend state both come down to a plain write, for
         // example, so the later case finds the pipeline of the earlier one.
         EXPECT_TRUE(hit) << c.what;
         EXPECT_EQ(p, it->second) << c.what;
      } else {
         // The hit flag is not checked here. Plain writes are also what the fixture key had at the
         // start, so the cache may already hold that pipeline outside this list.
         for (const auto &m : made) {
            EXPECT_NE(p, m.second) << c.what;
         }
         made.emplace_back(part(), p);
      }
      // Back to the first: its pipeline again.
      ASSERT_TRUE(VKR_Pipeline_GetOrCreateBlendInputs(dev, pc, &k, base, VK_NULL_HANDLE, &p, &l,
                                                      &hit));
      expectBlendPart(base, c.what);
      EXPECT_TRUE(hit) << c.what;
      EXPECT_EQ(p, first) << c.what;
      // The case's inputs again, by the memo road alone.
      p = VK_NULL_HANDLE;
      ASSERT_TRUE(VKR_Pipeline_FindBlendInputs(pc, &k, c.in, &p, &l)) << c.what;
      expectBlendPart(c.in, c.what);
      auto again = std::find_if(made.begin(), made.end(), [&](const auto &m) { return m.first == part(); });
      ASSERT_NE(again, made.end()) << c.what;
      EXPECT_EQ(p, again->second) << c.what;
      ASSERT_TRUE(VKR_Pipeline_FindBlendInputs(pc, &k, base, &p, &l)) << c.what;
      expectBlendPart(base, c.what);
      EXPECT_EQ(p, first) << c.what;
   }
   // The same address now holds a state with other contents, as one made
   // after a release may; the release is what tells.
   t.renderTargetWriteMask = 0x1;
   // Built again in the same object, so the address in base is unchanged while the contents are
   // not. The address alone cannot show the difference.
   VKR_Blend_Build(false, &t, 1, &state);
   // A separate state is defined and released at once. Its release is enough to drop what is
   // remembered, also for inputs that name another state.
   VKR_Blend_DestroyBlendState(VKR_Blend_DefineBlendState(false, false, &t, 1));
   expectNotFound(base, "after a release");
   ASSERT_TRUE(VKR_Pipeline_GetOrCreateBlendInputs(dev, pc, &k, base, VK_NULL_HANDLE, &p, &l, &hit));
   expectBlendPart(base, "red only after a release");
   EXPECT_EQ(k.blend[0].writeMask, 0x1u);
   // The remembered pipeline wrote all channels; the new part writes red only and needs another
   // one.
   EXPECT_NE(p, first);
   VKR_PipelineCache_EvictShader(pc, ps);
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   VKR_Shader_Release(dev, vs);
   VKR_Shader_Release(dev, ps);
}

// Draws through the encoder: a blend change alone takes the pipeline the
// key had with that blend state, a change of anything else with it does
// not (read back: a sample mask of 0 writes nothing).
class VkrBlendChangeDraws : public VkrDrawTest {
 protected:
   std::array<uint8_t, 4> DrawWith(const VKRBlendState *blend)
   {
      const uint32_t zero[4] = {};
      // The target is cleared to zero before each draw, so a channel the draw does not write reads
      // back as 0 and not as the previous step's colour.
      VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, zero, 0, 0, nullptr, 0.0f);
      VKR_CommandEncoder_SetBlendState(enc, blend, false);
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      const std::vector<uint8_t> px = ReadBack();
      return {px[0], px[1], px[2], px[3]}; // inside the left half
   }
};

TEST_F(VkrBlendChangeDraws, ARestChangeWithTheBlendChangeTakesAnotherPipeline)
{
   Shim3DBlendTarget t{};
   t.renderTargetWriteMask = 0xF;
   VKRBlendState all{}, red{};
   VKR_Blend_Build(false, &t, 1, &all);
   t.renderTargetWriteMask = 0x1;
   VKR_Blend_Build(false, &t, 1, &red);
   using Px = std::array<uint8_t, 4>;
   const Px colour{255, 128, 64, 255}, redOnly{255, 0, 0, 0}, none{0, 0, 0, 0};
   // Between steps either the blend state or the sample mask changes. In "no samples, red only"
   // just the blend state does, and a lookup that forgot the sample mask would find the earlier
   // red pipeline and paint red where nothing may appear.
   struct Step {
      const char *what;
      uint32_t sampleMask;
      const VKRBlendState *blend;
      Px expect;
   } const steps[] = {
      {"all channels", 0xFFFFFFFFu, &all, colour},
      {"red only", 0xFFFFFFFFu, &red, redOnly},
      {"all channels again", 0xFFFFFFFFu, &all, colour},
      {"no samples, all channels", 0, &all, none},
      {"no samples, red only", 0, &red, none},
      {"samples again, red only", 0xFFFFFFFFu, &red, redOnly},
      {"samples again, all channels", 0xFFFFFFFFu, &all, colour},
   };
   const uint32_t misses = enc->counts.pipelineCacheMisses;
   for (const Step &s : steps) {
      VKR_CommandEncoder_SetSampleState(enc, false, s.sampleMask, 0);
      const Px got = DrawWith(s.blend);
      for (uint32_t c = 0; c < 4; c++) {
         // A difference of one allows for rounding when the colour is stored in 8 bits.
         EXPECT_LE(std::abs(int(got[c]) - int(s.expect[c])), 1) << s.what << " channel " << c;
      }
   }
   // Two sample masks by two write masks: four pipelines, the rest found.
   EXPECT_EQ(enc->counts.pipelineCacheMisses, misses + 4);
   // The two blend states are locals of this test, so the encoder is set to none before they go
   // out of scope.
   VKR_CommandEncoder_SetBlendState(enc, nullptr, false);
}

}  // namespace
