// The state shadow: the pure tables (compare ops, topologies, set-layout
// keys) and, on lavapipe through the test layer's call log, what the setters
// mark and what the emission of the dynamic states records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrLayerFixture.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrEncoderState.h"

namespace {

// The table is indexed by the compare value. 0 and 8 both map to ALWAYS, and 9 is the first value
// that is rejected.
TEST(VkrEncoderTables, CompareFunctions)
{
   const VkCompareOp expected[9] = {
      VK_COMPARE_OP_ALWAYS, VK_COMPARE_OP_NEVER,         VK_COMPARE_OP_LESS,
      VK_COMPARE_OP_EQUAL,  VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER,
      VK_COMPARE_OP_NOT_EQUAL, VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_ALWAYS,
   };
   for (uint32_t f = 0; f < 9; f++) {
      EXPECT_EQ(VKR_SVGACompareToVkOp(f), expected[f]) << f;
   }
   EXPECT_DEATH(VKR_SVGACompareToVkOp(9), "NOT_REACHED renderers/vulkan/vkrEncoderState");
}

// Types 1 to 10 map to a fixed topology each, whatever the restart inputs say. Restart is on for
// strips and fans when requested, but for lists it also needs listRestart.
TEST(VkrEncoderTables, ListTopologiesAndRestart)
{
   const VkPrimitiveTopology lists[10] = {
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
      VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
      VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN,
      VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY,
   };
   for (uint32_t t = 1; t <= 10; t++) {
      for (bool listRestart : {false, true}) {
         // Without a hull or geometry shader in the inputs, as neither is needed to choose among
         // these types.
         VKRTopologyInputs in{};
         in.listRestart = listRestart;
         VKRTopologyChoice c = VKR_EncoderState_ChooseTopology(t, true, in);
         EXPECT_EQ(c.topology, lists[t - 1]) << t;
         EXPECT_EQ(c.patchControlPoints, 0u) << t;
         bool strip = c.topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP ||
                      c.topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP ||
                      c.topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN ||
                      c.topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY ||
                      c.topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY;
         EXPECT_EQ(c.primitiveRestart, strip || listRestart) << t << " " << listRestart;
         // When the caller doesn't ask for restart, neither a strip nor the listRestart input
         // turns it on.
         EXPECT_FALSE(VKR_EncoderState_ChooseTopology(t, false, in).primitiveRestart) << t;
      }
   }
   // 0 and 43 are the values on either side of the valid range 1 to 42.
   EXPECT_DEATH(VKR_EncoderState_ChooseTopology(0, false, {}),
                "NOT_REACHED renderers/vulkan/vkrEncoderState");
   EXPECT_DEATH(VKR_EncoderState_ChooseTopology(43, false, {}),
                "NOT_REACHED renderers/vulkan/vkrEncoderState");
}

// Types 11 to 42 are patches of 1 to 32 control points. With a hull shader they stay patches, with
// a geometry shader alone the point count picks a primitive, and with neither they are drawn as
// points.
TEST(VkrEncoderTables, PatchTopologies)
{
   // The number of control points a patch carries and the primitive with as many vertices that a
   // geometry shader can take as input.
   struct GsCase {
      uint32_t points;
      VkPrimitiveTopology topology;
   } const gs[] = {
      {1, VK_PRIMITIVE_TOPOLOGY_POINT_LIST},
      {2, VK_PRIMITIVE_TOPOLOGY_LINE_LIST},
      {3, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST},
      {4, VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY},
      {6, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY},
   };
   for (uint32_t t = 11; t <= 42; t++) {
      // Both shaders are set to show that the hull shader decides: the topology is a patch list
      // even though a geometry shader is present.
      VKRTopologyInputs hull{};
      hull.hullShader = true;
      hull.geometryShader = true;
      VKRTopologyChoice c = VKR_EncoderState_ChooseTopology(t, true, hull);
      EXPECT_EQ(c.topology, VK_PRIMITIVE_TOPOLOGY_PATCH_LIST) << t;
      // Type 11 gives 1 control point and type 42 gives 32.
      EXPECT_EQ(c.patchControlPoints, t - 10) << t;
      EXPECT_FALSE(c.primitiveRestart) << "patch lists restart only with the patch feature";
      hull.patchListRestart = true;
      EXPECT_TRUE(VKR_EncoderState_ChooseTopology(t, true, hull).primitiveRestart) << t;

      VKRTopologyInputs none{};
      c = VKR_EncoderState_ChooseTopology(t, false, none);
      EXPECT_EQ(c.topology, VK_PRIMITIVE_TOPOLOGY_POINT_LIST) << t;
      EXPECT_EQ(c.patchControlPoints, 0u) << t;
   }
   VKRTopologyInputs geometry{};
   geometry.geometryShader = true;
   for (const GsCase &g : gs) {
      // The type is 10 plus the points: 4 points make type 14, which becomes a line list with
      // adjacency. Patch control points stay 0, since no tessellation takes place.
      VKRTopologyChoice c = VKR_EncoderState_ChooseTopology(10 + g.points, false, geometry);
      EXPECT_EQ(c.topology, g.topology) << g.points;
      EXPECT_EQ(c.patchControlPoints, 0u) << g.points;
   }
   // No geometry shader input primitive has 5, 7 or 32 vertices, so these patches can't be drawn
   // without a hull shader.
   for (uint32_t points : {5u, 7u, 32u}) {
      EXPECT_DEATH(VKR_EncoderState_ChooseTopology(10 + points, false, geometry),
                   "NOT_REACHED renderers/vulkan/vkrEncoderState")
         << points;
   }
}

// The key holds four counts and one packed word. From bit 0 up the word has the stage, from bit 3
// the YCbCr slot, from bits 7, 14 and 21 three UAV counts, from bit 28 the excess vertex buffers
// and in bit 31 the dynamic-buffer flag.
TEST(VkrEncoderTables, SetLayoutKeys)
{
   // Inputs list samplers before texel buffers, while the key has them the other way round: 2 and
   // 1 in the pixel case become 1 and 2. The pixel word is 1 | 13 << 3 = 105, where 13 means no
   // YCbCr slot. In the compute case a count of 64 needs all 7 bits of its field: 64 << 14 is bit
   // 20, just below the next field at 21.
   struct Case {
      const char *name;
      VKRSetLayoutInputs in;
      VKRSetLayoutKey key;
   } const cases[] = {
      {"empty vertex stage", {0, VKR_YCBCR_NONE, 0, 0, 0, 0, 0, 0, 0, 0, false},
       {0, 0, 0, 0, 13u << 3}},
      {"pixel counts", {1, VKR_YCBCR_NONE, 3, 5, 2, 1, 0, 0, 0, 0, false},
       {3, 5, 1, 2, 1u | (13u << 3)}},
      {"a YCbCr stage keeps no image or sampler counts", {1, 4, 3, 5, 2, 1, 0, 0, 0, 0, false},
       {3, 0, 1, 0, 1u | (4u << 3)}},
      {"UAV kinds, excess vertex buffers, dynamic buffers",
       {2, VKR_YCBCR_NONE, 0, 0, 0, 0, 7, 9, 2, 3, true},
       {0, 0, 0, 0, 2u | (13u << 3) | (7u << 7) | (9u << 14) | (2u << 21) | (3u << 28) | (1u << 31)}},
      {"compute stage, 64 buffer UAVs", {5, VKR_YCBCR_NONE, 1, 0, 0, 0, 0, 64, 64, 0, false},
       {1, 0, 0, 0, 5u | (13u << 3) | (64u << 14) | (64u << 21)}},
   };
   // Compared field by field, so that a failure names the count or the word that differs.
   for (const Case &c : cases) {
      VKRSetLayoutKey k = VKR_EncoderState_SetLayoutKey(c.in);
      EXPECT_EQ(k.uniformBuffers, c.key.uniformBuffers) << c.name;
      EXPECT_EQ(k.sampledImages, c.key.sampledImages) << c.name;
      EXPECT_EQ(k.uniformTexelBuffers, c.key.uniformTexelBuffers) << c.name;
      EXPECT_EQ(k.samplers, c.key.samplers) << c.name;
      EXPECT_EQ(k.word, c.key.word) << c.name;
   }
}

// Two shapes are alike with the same set layouts and push-constant stages
// and the same range for each stage that has push constants; the ranges of
// the other stages and the bits above the five stages do not count.
TEST(VkrEncoderTables, LayoutShapesAlike)
{
   // Distinct non-null handles that are compared but never passed to Vulkan.
   auto handle = [](uintptr_t v) { return reinterpret_cast<VkDescriptorSetLayout>(v); };
   VKRLayoutShape base{};
   // Each stage gets its own layout and offset, so a comparison that mixed up two stages would not
   // go unnoticed.
   for (uint32_t s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
      base.setLayouts[s] = handle(0x1000 + 0x10 * s);
      base.pushConstantRanges[s] = {static_cast<uint16_t>(16 * s), 16};
   }
   // Bits 0 and 2: stages 0 and 2 have push constants. The cases below change the ranges of these
   // two to get a difference, and those of stages 1 and 4 to show that they are ignored.
   base.pushConstantStages = 0x05;
   struct Case {
      const char *name;
      // A plain function pointer is enough, as the lambdas capture nothing; each edits a fresh
      // copy of the base shape.
      void (*change)(VKRLayoutShape &);
      bool alike;
   } const cases[] = {
      {"the same", [](VKRLayoutShape &) {}, true},
      {"set layout of the first stage", [](VKRLayoutShape &b) { b.setLayouts[0] = nullptr; }, false},
      {"set layout of the last stage",
       [](VKRLayoutShape &b) { b.setLayouts[VKR_NUM_GRAPHICS_STAGES - 1] = nullptr; }, false},
      {"one stage more with push constants", [](VKRLayoutShape &b) { b.pushConstantStages |= 0x10; },
       false},
      {"one stage fewer", [](VKRLayoutShape &b) { b.pushConstantStages = 0x04; }, false},
      {"offset of a stage with push constants",
       [](VKRLayoutShape &b) { b.pushConstantRanges[2].offset = 4; }, false},
      {"size of a stage with push constants",
       [](VKRLayoutShape &b) { b.pushConstantRanges[0].size = 32; }, false},
      {"range of a stage without push constants",
       [](VKRLayoutShape &b) { b.pushConstantRanges[1] = {100, 200}; }, true},
      {"range of the last stage without push constants",
       [](VKRLayoutShape &b) { b.pushConstantRanges[4].size = 0; }, true},
      {"bits above the stages", [](VKRLayoutShape &b) { b.pushConstantStages |= 0xE0; }, true},
   };
   for (const Case &c : cases) {
      VKRLayoutShape other = base;
      c.change(other);
      EXPECT_EQ(VKR_LayoutShape_Equal(base, other), c.alike) << c.name;
      // Checked in both directions, because a comparison that walked the stages of one shape alone
      // could miss a stage that just the other one has.
      EXPECT_EQ(VKR_LayoutShape_Equal(other, base), c.alike) << c.name;
   }
}

class VkrEncoderState : public VkrLayerTest {
 protected:
   // Brings the encoder to a known state: every setter has been called, what could be emitted has
   // been emitted and the call log is empty. Tests then see just the effects of their own calls.
   void SetUp() override
   {
      VkrLayerTest::SetUp();
      cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
      // What a new buffer marks is emitted once, so each test starts clean.
      SetAll();
      VKR_CommandEncoder_EmitDynamicState(enc, cmd);
      // Cleared by hand, since no pipeline is built here that would use up the mark.
      enc->current.pipelineKeyDirty = false;
      ClearCalls();
   }
   // Calls each setter with the fixture's values. The first call in SetUp establishes them, so a
   // repeat with unchanged descriptions must be seen as no change.
   void SetAll()
   {
      VKRViewportDesc vp{0, 0, 64, 64, 0, 1};
      VKR_CommandEncoder_SetViewports(enc, 1, &vp, false);
      VKR_CommandEncoder_SetScissor(enc, 0, 0, 0, 64, 64);
      const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.0f};
      VKR_CommandEncoder_SetBlendConstants(enc, rgba);
      VKR_CommandEncoder_SetDepthStencilState(enc, &ds, dsFlags);
      VKR_CommandEncoder_SetRasterizationState(enc, &rs, false, false);
      VKR_CommandEncoder_SetDepthBias(enc, 0, 0, 0);
      VKR_CommandEncoder_SetLineWidth(enc, 1.0f);
   }
   VkCommandBuffer cmd = VK_NULL_HANDLE;
   // The depth test is on with compare value 2, LESS, and the stencil test is off. Tests change
   // single fields of this copy and pass it to the setter again.
   VKRDepthStencilDesc ds{true, true, 2, false, 1, 1, 1, 8, 1, 1, 1, 8};
   // Says which parts the bound view has. The setter leaves the depth or stencil part out of the
   // key when its bit is missing.
   uint32_t dsFlags = VKR_DS_DEPTH_PRESENT | VKR_DS_STENCIL_PRESENT;
   VKRRasterizerDesc rs{3, 1, 1, false, true, 0, 0, 1.0f, false, 0, 0, 0, 0};
};

TEST_F(VkrEncoderState, TheSameStateTwiceCountsOnlyNoChangesAndRecordsNothing)
{
   // A copy, because the counters in the encoder go on counting while SetAll runs.
   VKREncoderCounts before = enc->counts;
   const uint32_t pending = enc->dynamicDirty;
   SetAll();
   const VKREncoderCounts &after = enc->counts;
   EXPECT_EQ(after.viewportChanges, before.viewportChanges);
   EXPECT_EQ(after.viewportNoChanges, before.viewportNoChanges + 1);
   EXPECT_EQ(after.scissorNoChanges, before.scissorNoChanges + 1);
   EXPECT_EQ(after.blendNoChanges, before.blendNoChanges + 1);
   EXPECT_EQ(after.depthStencilNoChanges, before.depthStencilNoChanges + 1);
   EXPECT_EQ(after.rasterizationNoChanges, before.rasterizationNoChanges + 1);
   // Counters go up and not down, so equal sums show that none of the four moved.
   EXPECT_EQ(after.scissorChanges + after.blendChanges + after.depthStencilChanges +
                after.rasterizationChanges,
             before.scissorChanges + before.blendChanges + before.depthStencilChanges +
                before.rasterizationChanges);
   EXPECT_FALSE(enc->current.pipelineKeyDirty);
   // Blend constants stay pending while no blend state uses them, the
   // stencil states while the test is off, the stipple without stippled lines.
   EXPECT_EQ(pending, uint32_t(VKR_DYN_BLEND_CONSTANTS | VKR_DYN_STENCIL_REFERENCE |
                               VKR_DYN_STENCIL_WRITE_MASK | VKR_DYN_STENCIL_COMPARE_MASK |
                               VKR_DYN_LINE_STIPPLE));
   // Setting equal values neither adds to the owed states nor settles them.
   EXPECT_EQ(enc->dynamicDirty, pending);
   VKR_CommandEncoder_EmitDynamicState(enc, cmd);
   EXPECT_TRUE(Calls().empty());
}

// Vulkan's y axis points down, so the setter flips the viewport: y becomes the bottom edge and the
// height turns negative. It also shifts by half a pixel unless told not to, clamps depth and
// replaces empty rectangles.
TEST_F(VkrEncoderState, ViewportEdgeCases)
{
   // In the flip case y is 0 + 100 + 0.5 = 100.5 with height -100, and x is 10 + 0.5. Empty input
   // becomes a 1x1 viewport from -1 to 0 on both axes, because Vulkan requires a width above 0 and
   // this one lies off the target.
   struct Case {
      const char *name;
      VKRViewportDesc in;
      bool noHalfPixel;
      VkViewport out;
   } const cases[] = {
      {"zero width covers nothing", {10, 20, 0, 100, 0, 1}, false, {-1, 0, 1, -1, 0, 1}},
      {"negative height covers nothing", {10, 20, 50, -3, 0, 1}, false, {-1, 0, 1, -1, 0, 1}},
      {"height 100 at y 0 flips with the half pixel", {10, 0, 200, 100, 0, 1}, false,
       {10.5f, 100.5f, 200, -100, 0, 1}},
      {"no half pixel", {10, 0, 200, 100, 0.25f, 0.75f}, true, {10, 100, 200, -100, 0.25f, 0.75f}},
      {"depth clamped into [0, 1]", {0, 0, 8, 8, -1, 2}, true, {0, 8, 8, -8, 0, 1}},
   };
   LogCapture capture;
   for (const Case &c : cases) {
      VKR_CommandEncoder_SetViewports(enc, 1, &c.in, c.noHalfPixel);
      const VkViewport &v = enc->current.viewports[0];
      EXPECT_EQ(v.x, c.out.x) << c.name;
      EXPECT_EQ(v.y, c.out.y) << c.name;
      EXPECT_EQ(v.width, c.out.width) << c.name;
      EXPECT_EQ(v.height, c.out.height) << c.name;
      EXPECT_EQ(v.minDepth, c.out.minDepth) << c.name;
      EXPECT_EQ(v.maxDepth, c.out.maxDepth) << c.name;
   }
   // Repeats the bad minDepth of the last case, to show that the message is logged once and not
   // again for the same value.
   VKRViewportDesc again{0, 0, 16, 16, -1, 1};
   VKR_CommandEncoder_SetViewports(enc, 1, &again, true);
   EXPECT_EQ(capture.Count("Vulkan Renderer: Viewport minDepth = -1\n"), 1u);
   EXPECT_EQ(capture.Count("Vulkan Renderer: Viewport maxDepth = 2\n"), 1u);

   // A width reaching past the bounds range is cut at its end.
   const float maxB = dev->props.limits.viewportBoundsRange[1];
   // The half pixel moves x to maxB - 99.5, so the width left up to the end of the range is 99.5
   // instead of 1000.
   VKRViewportDesc wide{maxB - 100, 0, 1000, 10, 0, 1};
   VKR_CommandEncoder_SetViewports(enc, 1, &wide, false);
   EXPECT_EQ(enc->current.viewports[0].width, 99.5f);
   EXPECT_EQ(capture.Count("Vulkan Renderer:  vp right would exceed vk limit"), 1u);

   // A second viewport changes the count: the key and both dynamic bits.
   enc->current.pipelineKeyDirty = false;
   // Both marks are cleared so that the checks below show what going from one viewport to two
   // marks.
   enc->dynamicDirty = 0;
   VKRViewportDesc two[2] = {{0, 0, 8, 8, 0, 1}, {8, 0, 8, 8, 0, 1}};
   VKR_CommandEncoder_SetViewports(enc, 2, two, true);
   EXPECT_TRUE(enc->current.pipelineKeyDirty);
   EXPECT_EQ(enc->current.key.viewportCount, 2u);
   EXPECT_EQ(enc->dynamicDirty & 0x3u, 0x3u);
}

TEST_F(VkrEncoderState, StencilReferenceWaitsForTheStencilTestEvenInALaterBuffer)
{
   // Precondition: with the stencil test on, the new reference would be emitted right away.
   ASSERT_FALSE(enc->current.key.depthStencil.stencilTestEnable);
   VKR_CommandEncoder_SetStencilReference(enc, 5);
   VKR_CommandEncoder_EmitDynamicState(enc, cmd);
   EXPECT_TRUE(Calls().empty());
   EXPECT_NE(enc->dynamicDirty & VKR_DYN_STENCIL_REFERENCE, 0u);

   // A new command buffer inherits no dynamic state, so everything is owed again, and the held
   // reference must not get lost in the change.
   VKR_CommandEncoder_Flush(enc);
   cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   VKR_CommandEncoder_EmitDynamicState(enc, cmd);
   std::vector<std::string> calls = Calls();
   // The other owed states are recorded here, so the log is not empty; the reference alone is
   // looked for.
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCmdSetStencilReference"), 0);
   EXPECT_NE(enc->dynamicDirty & VKR_DYN_STENCIL_REFERENCE, 0u);

   ds.stencilEnable = true;
   VKR_CommandEncoder_SetDepthStencilState(enc, &ds, dsFlags);
   EXPECT_TRUE(enc->current.key.depthStencil.stencilTestEnable);
   ClearCalls();
   VKR_CommandEncoder_EmitDynamicState(enc, cmd);
   calls = Calls();
   // The new buffer also owed the other stencil states.
   EXPECT_EQ(calls, (std::vector<std::string>{"vkCmdSetStencilReference",
                                              "vkCmdSetStencilWriteMask",
                                              "vkCmdSetStencilCompareMask"}));
   // All three stencil states are settled, while blend constants and stipple still wait for their
   // own conditions.
   EXPECT_EQ(enc->dynamicDirty, uint32_t(VKR_DYN_BLEND_CONSTANTS | VKR_DYN_LINE_STIPPLE));
}

// The emission follows the fixed order of its state table and not the order in which the setters
// ran.
TEST_F(VkrEncoderState, ANewBufferEmitsInTableOrder)
{
   VKR_CommandEncoder_Flush(enc);
   cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   ASSERT_EQ(enc->dynamicDirty, uint32_t(VKR_DYN_ALL));
   // The setter needs a distinct non-null address here, and nothing reads a blend description
   // through it. The flag that the state uses constants is what makes the blend constants due.
   VKR_CommandEncoder_SetBlendState(enc, reinterpret_cast<const VKRBlendState *>(&ds), true);
   ds.stencilEnable = true;
   VKR_CommandEncoder_SetDepthStencilState(enc, &ds, dsFlags);
   ClearCalls();
   VKR_CommandEncoder_EmitDynamicState(enc, cmd);
   std::vector<std::string> expected = {"vkCmdSetViewport", "vkCmdSetScissor", "vkCmdSetDepthBias",
                                        "vkCmdSetBlendConstants"};
   // Cull mode and front face are dynamic just with the extension; otherwise they are part of the
   // pipeline key and no command is recorded.
   if (enc->current.extDynMask != 0) {
      expected.push_back("vkCmdSetCullModeEXT");
      expected.push_back("vkCmdSetFrontFaceEXT");
   }
   for (const char *s : {"vkCmdSetStencilReference", "vkCmdSetStencilWriteMask",
                         "vkCmdSetStencilCompareMask", "vkCmdSetLineWidth"}) {
      expected.push_back(s);
   }
   EXPECT_EQ(Calls(), expected);
   // Stipple stays owed while no stippled-line pipeline is bound.
   EXPECT_EQ(enc->dynamicDirty, uint32_t(VKR_DYN_LINE_STIPPLE));
   // Unbinds the borrowed address, so the encoder doesn't keep pointing at a member of this
   // fixture.
   VKR_CommandEncoder_SetBlendState(enc, nullptr, false);
}

// With only held-back bits dirty, the emission records something exactly
// when VKR_CommandEncoder_HeldStateDue says so, for each condition a held
// bit waits for and for none of them.
TEST_F(VkrEncoderState, HeldStatesAreDueExactlyWhenTheEmissionRecordsThem)
{
   VKRBlendState usesConstants{};
   // The condition to switch on and the exact commands it must release. The stencil test alone
   // releases three, as reference, write mask and compare mask all wait for it.
   struct Case {
      const char *name;
      bool blendConstants, stencil, stipple;
      std::vector<std::string> calls;
   } const cases[] = {
      {"nothing waited for", false, false, false, {}},
      {"a blend state with constants", true, false, false, {"vkCmdSetBlendConstants"}},
      {"the stencil test",
       false,
       true,
       false,
       {"vkCmdSetStencilReference", "vkCmdSetStencilWriteMask", "vkCmdSetStencilCompareMask"}},
      {"stippled lines", false, false, true, {"vkCmdSetLineStippleEXT"}},
   };
   for (const Case &c : cases) {
      // A new buffer owes every state; with none of the conditions met the
      // emission holds back all three kinds.
      VKR_CommandEncoder_Flush(enc);
      cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
      VKR_CommandEncoder_EmitDynamicState(enc, cmd);
      // The emission notes in dynamicHeld what it kept back; HeldStateDue relies on that note, so
      // it must list all five bits here.
      ASSERT_EQ(enc->dynamicHeld, uint32_t(VKR_DYN_BLEND_CONSTANTS | VKR_DYN_STENCIL_REFERENCE |
                                           VKR_DYN_STENCIL_WRITE_MASK |
                                           VKR_DYN_STENCIL_COMPARE_MASK | VKR_DYN_LINE_STIPPLE))
         << c.name;
      if (c.blendConstants) {
         VKR_CommandEncoder_SetBlendState(enc, &usesConstants, true);
      }
      if (c.stencil) {
         ds.stencilEnable = true;
         VKR_CommandEncoder_SetDepthStencilState(enc, &ds, dsFlags);
      }
      // Written straight into the key, where the emission looks for the stippled-line condition.
      enc->current.key.stippledLineEnable = c.stipple ? 1 : 0;
      // No other state may be owed, or the emission would record commands that have nothing to do
      // with the held bits.
      ASSERT_EQ(enc->dynamicDirty, enc->dynamicHeld) << c.name;
      ClearCalls();
      // Asked before the emission, which clears the bits it records and so changes the answer.
      const bool due = VKR_CommandEncoder_HeldStateDue(enc);
      VKR_CommandEncoder_EmitDynamicState(enc, cmd);
      EXPECT_EQ(Calls(), c.calls) << c.name;
      EXPECT_EQ(due, !c.calls.empty()) << c.name;
      // Withdraws all conditions, so that the first emission of the next case holds back the same
      // five bits again.
      VKR_CommandEncoder_SetBlendState(enc, nullptr, false);
      ds.stencilEnable = false;
      VKR_CommandEncoder_SetDepthStencilState(enc, &ds, dsFlags);
      enc->current.key.stippledLineEnable = 0;
   }
}

TEST_F(VkrEncoderState, DepthStencilKeyFromTheDescriptionAndFlags)
{
   ds.stencilEnable = true;
   ds.frontFail = 4;  // INCRSAT -> INCREMENT_AND_CLAMP
   ds.frontPass = 10; // outside 1..9 -> KEEP
   // Compare values use the same mapping as VKR_SVGACompareToVkOp, where 4 is LESS_OR_EQUAL.
   ds.backFunc = 4;
   VKR_CommandEncoder_SetDepthStencilState(enc, &ds, dsFlags | VKR_DS_DEPTH_READ_ONLY);
   const VkPipelineDepthStencilStateCreateInfo &k = enc->current.key.depthStencil;
   // The key holds the Vulkan structure itself, so its type field has to be filled in along with
   // the state.
   EXPECT_EQ(k.sType, VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
   EXPECT_TRUE(k.depthTestEnable);
   EXPECT_FALSE(k.depthWriteEnable) << "depth is read-only";
   EXPECT_EQ(k.depthCompareOp, VK_COMPARE_OP_LESS);
   EXPECT_TRUE(k.stencilTestEnable);
   EXPECT_EQ(k.front.failOp, VK_STENCIL_OP_INCREMENT_AND_CLAMP);
   EXPECT_EQ(k.front.passOp, VK_STENCIL_OP_KEEP);
   EXPECT_EQ(k.back.compareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
   EXPECT_EQ(k.front.reference, 0u) << "masks and reference are dynamic";
   EXPECT_TRUE(enc->current.framebufferDirty) << "the read-only flags changed";
   EXPECT_TRUE(enc->current.pipelineKeyDirty);

   // Without a depth part in the view nothing of depth enters the key.
   VKR_CommandEncoder_SetDepthStencilState(enc, &ds, VKR_DS_STENCIL_PRESENT);
   EXPECT_FALSE(enc->current.key.depthStencil.depthTestEnable);
   EXPECT_TRUE(enc->current.key.depthStencil.stencilTestEnable);
}

// Checks how the rasterizer description turns into key fields, with one setter call that changes
// fill, cull, winding, bias and discard together.
TEST_F(VkrEncoderState, RasterizationBytes)
{
   rs.fillMode = 2;
   rs.cullMode = 3;
   rs.frontCounterClockwise = 2;
   rs.depthBias = 1.0f;
   // The first flag turns on rasterizer discard.
   VKR_CommandEncoder_SetRasterizationState(enc, &rs, true, false);
   // A reference into the live state, so the checks after the second call below see the updated
   // key.
   const VKRPipelineKey &k = enc->current.key;
   EXPECT_EQ(k.polygonMode, VK_POLYGON_MODE_LINE);
   EXPECT_EQ(k.depthBiasEnable, 1u);
   EXPECT_EQ(k.rasterizerDiscard, 1u);
   EXPECT_TRUE(enc->current.framebufferDirty) << "rasterizer discard changed";
   EXPECT_EQ(enc->current.cullMode, VK_CULL_MODE_BACK_BIT);
   EXPECT_EQ(enc->current.frontFace, uint32_t(VK_FRONT_FACE_COUNTER_CLOCKWISE));
   // The mask decides which cull and front-face bits enter the key. It differs with and without
   // extended dynamic state, and this check holds for both.
   uint8_t mask = enc->current.cullFrontKeyMask;
   EXPECT_EQ(k.cullMode, VK_CULL_MODE_BACK_BIT & mask);

   LogCapture capture;
   // 7 is no valid fill mode: the setter logs it and falls back to filled polygons.
   rs.fillMode = 7;
   VKR_CommandEncoder_SetRasterizationState(enc, &rs, true, false);
   EXPECT_EQ(k.polygonMode, VK_POLYGON_MODE_FILL);
   EXPECT_EQ(capture.Count("Vulkan Renderer: Invalid SVGA3dFillModeType 7\n"), 1u);
}

// Cull mode changes with and without extended dynamic state.
class VkrEncoderCull : public VkrEncoderState, public ::testing::WithParamInterface<bool> {
 protected:
   // Without the parameter set, the test layer is told through the environment to hide the
   // extension. This has to be in place before the device is created, because the device decides
   // then which path the encoder takes.
   void ConfigureLayer() override
   {
      if (!GetParam()) {
         setenv("CORVEL_VKTEST_HIDE_EXTENSION", "VK_EXT_extended_dynamic_state", 1);
      }
   }
};

TEST_P(VkrEncoderCull, ACullOnlyChange)
{
   const bool extDyn = GetParam();
   // Confirms that the hiding worked, and that lavapipe offers the extension otherwise; without
   // this both runs could test the same path.
   ASSERT_EQ(dev->ext.extendedDynamicState != 0, extDyn);
   rs.cullMode = 2;
   VKR_CommandEncoder_SetRasterizationState(enc, &rs, false, false);
   EXPECT_EQ(enc->current.pipelineKeyDirty, !extDyn)
      << "with extended dynamic state the key does not change";
   // With the extension the change becomes one command. Without it nothing is recorded, and the
   // new cull mode reaches the GPU through the pipeline key.
   VKR_CommandEncoder_EmitDynamicState(enc, cmd);
   if (extDyn) {
      EXPECT_EQ(Calls(), std::vector<std::string>{"vkCmdSetCullModeEXT"});
   } else {
      EXPECT_TRUE(Calls().empty());
      EXPECT_EQ(enc->current.key.cullMode, VK_CULL_MODE_FRONT_BIT);
   }
   EXPECT_EQ(enc->dynamicDirty & VKR_DYN_CULL_MODE, 0u) << "cleared in either case";
}

// Names the two runs On and Hidden in the test output.
INSTANTIATE_TEST_SUITE_P(ExtendedDynamicState, VkrEncoderCull, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "On" : "Hidden"; });

// The sample count comes from the framebuffer when something is attached and from the forced
// count, or 1, when nothing is. The mask is then cut to that many bits.
TEST_F(VkrEncoderState, SampleCounts)
{
   // With 4 samples the mask 0xFF becomes 0xF. Without attachments the given mask is not used and
   // every sample is on: 0x1 becomes 0xFF for 8 samples and 0x0 becomes 0x1 for one. Standard
   // sample positions are off just where 4 samples are used with multisampling disabled.
   struct Case {
      const char *name;
      uint32_t fbSamples;
      bool depth;
      uint32_t targets;
      bool multisample;
      uint32_t mask, forced;
      uint8_t count;
      uint32_t keyMask;
      uint8_t standard;
   } const cases[] = {
      {"depth view: the framebuffer's count", 4, true, 1, true, 0xFF, 0, 4, 0xF, 1},
      {"no attachment: the forced count", 1, false, 0, false, 0x1, 8, 8, 0xFF, 1},
      {"no attachment, nothing forced", 1, false, 0, false, 0x0, 0, 1, 0x1, 1},
      {"forced 1 on 4 samples", 4, false, 1, false, 0x5, 1, 4, 0x5, 0},
      {"plain 4 samples", 4, false, 1, false, 0xFF, 0, 4, 0xF, 0},
      {"single-sampled", 1, false, 2, false, 0xFF, 0, 1, 0x1, 1},
   };
   for (const Case &c : cases) {
      enc->current.framebufferSamples = c.fbSamples;
      // Any non-null address will do here, as the case needs a depth view to be present and not
      // its contents.
      enc->current.depthStencilView =
         c.depth ? reinterpret_cast<VKRResourceView *>(&ds) : nullptr;
      enc->current.numRenderTargets = c.targets;
      VKR_CommandEncoder_SetSampleState(enc, c.multisample, c.mask, c.forced);
      EXPECT_EQ(enc->current.key.sampleCount, c.count) << c.name;
      EXPECT_EQ(enc->current.key.sampleMask, c.keyMask) << c.name;
      EXPECT_EQ(enc->current.key.standardSamplePositions, c.standard) << c.name;
   }
   // Removes the borrowed pointer before the fixture tears the encoder down.
   enc->current.depthStencilView = nullptr;

   // Forcing samples on a single-sampled target needs target-independent
   // rasterization, which lavapipe lacks.
   LogCapture capture;
   enc->current.framebufferSamples = 1;
   enc->current.numRenderTargets = 1;
   // The forced 4 is ignored, so the count stays 1 and the mask 0xF is cut to 0x1. The second,
   // identical call shows that the message is logged once.
   VKR_CommandEncoder_SetSampleState(enc, false, 0xF, 4);
   VKR_CommandEncoder_SetSampleState(enc, false, 0xF, 4);
   EXPECT_EQ(enc->current.key.sampleCount, 1u);
   EXPECT_EQ(enc->current.key.sampleMask, 1u);
   EXPECT_EQ(capture.Count("Vulkan Renderer: TIR unsupported, ForcedSampleCount=4.\n"), 1u);
}

// The encoder collects dirty flags for the layer above it and hands them over in MergeShimDirty,
// together with what a switch between drawing and dispatching makes stale.
TEST_F(VkrEncoderState, TheShimDirtyHandshake)
{
   Shim3DDirtyState dirty{};
   enc->shimDirty = VKR_SHIMDIRTY_REINIT | VKR_SHIMDIRTY_RENDER_TARGETS;
   enc->current.lastWasDraw = true;
   // The result reports a pending REINIT, which is not passed on in the flags. A draw after a draw
   // is no switch, so no shader stages are added.
   EXPECT_TRUE(VKR_CommandEncoder_MergeShimDirty(enc, true, &dirty));
   EXPECT_EQ(dirty.flags, uint32_t(VKR_SHIMDIRTY_RENDER_TARGETS));
   EXPECT_EQ(dirty.shaderStages, 0u);
   VKR_CommandEncoder_ClearShimDirty(enc);

   // A dispatch after a draw: every stage's shaders and the resource groups.
   dirty = {};
   EXPECT_FALSE(VKR_CommandEncoder_MergeShimDirty(enc, false, &dirty));
   // All six stages have to bind their shaders again after the switch.
   EXPECT_EQ(dirty.shaderStages, 0x3Fu);
   EXPECT_EQ(dirty.flags, 0x1EA10u);
   dirty = {};
   // The previous call recorded that the last operation was a dispatch, so a second one in a row
   // adds nothing.
   VKR_CommandEncoder_MergeShimDirty(enc, false, &dirty);
   EXPECT_EQ(dirty.flags, 0u);

   VKR_CommandEncoder_AddShimDirty(enc, VKR_SHIMDIRTY_INTERNAL_DRAW);
   VKR_CommandEncoder_RemoveShimDirty(enc, VKR_SHIMDIRTY_REINIT);
   // INTERNAL_DRAW covers a group of flags rather than a single one; these are left after REINIT
   // has been taken out.
   EXPECT_EQ(enc->shimDirty, 0x077FFu);
   VKR_CommandEncoder_ClearShimDirty(enc);
}

TEST_F(VkrEncoderState, TopologyIntoTheKey)
{
   VKR_CommandEncoder_SetPrimitiveTopology(enc, 1, true);
   EXPECT_EQ(enc->current.key.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
   // Restart on lists needs both the extension and its feature bit, and either may be missing on
   // the device, so the expected value is computed.
   bool listRestart = dev->ext.primitiveTopologyListRestart &&
                      dev->listRestartFeatures.primitiveTopologyListRestart;
   EXPECT_EQ(enc->current.key.primitiveRestart, listRestart ? 1u : 0u);
   EXPECT_TRUE(enc->current.pipelineKeyDirty);
   enc->current.pipelineKeyDirty = false;
   // The same topology and restart again must not mark the key, or a new pipeline lookup would
   // follow for nothing.
   VKR_CommandEncoder_SetPrimitiveTopology(enc, 1, true);
   EXPECT_FALSE(enc->current.pipelineKeyDirty);
   VKR_CommandEncoder_SetPrimitiveTopology(enc, 5, true);
   EXPECT_EQ(enc->current.key.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
   // Type 5 is a triangle strip, for which restart works without the list feature.
   EXPECT_EQ(enc->current.key.primitiveRestart, 1u);
}

}  // namespace
