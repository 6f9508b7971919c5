// The Vulkan calls of a DXDraw for each pattern of change between draws, in
// the steady state: what each change needs and nothing that the draw did
// not change, with the arguments that carry the change.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "public/qel3dContext.h"
#include "public/qelConfig.h"
#include "public/qelDXDesc.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/testsupport/vkrDrawPatterns.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrVulkan.h"

namespace {

// The arguments the checks read, from the entry points patched while the
// recorder runs.
struct Args {
   std::vector<VkDeviceSize> vertexOffsets;      // binding 0 of each vkCmdBindVertexBuffers
   std::vector<VkPipeline> pipelines;            // each graphics vkCmdBindPipeline
   std::vector<VkDescriptorSet> boundSets;       // the first set of each vkCmdBindDescriptorSets
   std::vector<VkBuffer> dynamicUniforms;        // written dynamic uniform buffers
   std::vector<VkImageView> sampledImages;       // written sampled images
   std::vector<uint32_t> drawCounts;             // vertex count of each vkCmdDraw
};
Args gArgs;
PFN_vkCmdBindVertexBuffers gBindVB;
PFN_vkCmdBindPipeline gBindPipeline;
PFN_vkCmdBindDescriptorSets gBindSets;
PFN_vkUpdateDescriptorSets gUpdateSets;
PFN_vkCmdDraw gDraw;

void VKAPI_PTR BindVB(VkCommandBuffer c, uint32_t first, uint32_t n, const VkBuffer *b,
                      const VkDeviceSize *o)
{
   if (first == 0 && n >= 1) {
      gArgs.vertexOffsets.push_back(o[0]);
   }
   gBindVB(c, first, n, b, o);
}
void VKAPI_PTR BindPipeline(VkCommandBuffer c, VkPipelineBindPoint bp, VkPipeline p)
{
   if (bp == VK_PIPELINE_BIND_POINT_GRAPHICS) {
      gArgs.pipelines.push_back(p);
   }
   gBindPipeline(c, bp, p);
}
void VKAPI_PTR BindSets(VkCommandBuffer c, VkPipelineBindPoint bp, VkPipelineLayout l,
                        uint32_t first, uint32_t n, const VkDescriptorSet *s, uint32_t nd,
                        const uint32_t *d)
{
   if (n >= 1) {
      gArgs.boundSets.push_back(s[0]);
   }
   gBindSets(c, bp, l, first, n, s, nd, d);
}
void VKAPI_PTR UpdateSets(VkDevice dev, uint32_t n, const VkWriteDescriptorSet *w, uint32_t nc,
                          const VkCopyDescriptorSet *cp)
{
   for (uint32_t i = 0; i < n; i++) {
      for (uint32_t k = 0; k < w[i].descriptorCount; k++) {
         if (w[i].descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) {
            gArgs.dynamicUniforms.push_back(w[i].pBufferInfo[k].buffer);
         } else if (w[i].descriptorType == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) {
            gArgs.sampledImages.push_back(w[i].pImageInfo[k].imageView);
         }
      }
   }
   gUpdateSets(dev, n, w, nc, cp);
}
void VKAPI_PTR Draw(VkCommandBuffer c, uint32_t vertices, uint32_t instances, uint32_t first,
                    uint32_t firstInstance)
{
   gArgs.drawCounts.push_back(vertices);
   gDraw(c, vertices, instances, first, firstInstance);
}

class VkrDrawCalls : public ::testing::TestWithParam<VKRDrawPattern> {
 protected:
   void SetUp() override
   {
      VKRTest_DefaultSettings();
      VKRTest_ClearDoubles();
      VKRTest_InstallRenderer();
      ASSERT_TRUE(scene.Start());
   }
   void TearDown() override { scene.Stop(); }

   // Draws 4..4+n of the pattern (after four that settle it), each
   // recorded on its own, with the arguments of all of them.
   std::vector<std::string> Record(VKRDrawPattern p, int64_t n)
   {
      for (int64_t i = 0; i < 4; i++) {
         scene.Draw(p, i);
      }
      gArgs = {};
      std::vector<std::string> calls;
      for (int64_t i = 4; i < 4 + n; i++) {
         VKRCallRecorder_Begin();
         {
            gBindVB = VK.CmdBindVertexBuffers;
            gBindPipeline = VK.CmdBindPipeline;
            gBindSets = VK.CmdBindDescriptorSets;
            gUpdateSets = VK.UpdateDescriptorSets;
            gDraw = VK.CmdDraw;
            VKRTestProcPatch a(&VK.CmdBindVertexBuffers, &BindVB);
            VKRTestProcPatch b(&VK.CmdBindPipeline, &BindPipeline);
            VKRTestProcPatch c(&VK.CmdBindDescriptorSets, &BindSets);
            VKRTestProcPatch d(&VK.UpdateDescriptorSets, &UpdateSets);
            VKRTestProcPatch e(&VK.CmdDraw, &Draw);
            scene.Draw(p, i);
         }
         calls.push_back(VKRCallRecorder_Names(VKRCallRecorder_End()));
      }
      return calls;
   }

   VKRDrawScene scene;
};

// Two values alternating draw by draw: a, b, a, b, ... with a != b.
template <typename T> void ExpectAlternating(const std::vector<T> &v, size_t n, const char *what)
{
   ASSERT_EQ(v.size(), n) << what;
   EXPECT_NE(v[0], v[1]) << what;
   for (size_t i = 2; i < v.size(); i++) {
      EXPECT_EQ(v[i], v[i - 2]) << what << " of draw " << i;
   }
}

TEST_P(VkrDrawCalls, SteadyStateDrawMakesOnlyTheCallsOfItsChange)
{
   const VKRDrawPattern p = GetParam();
   constexpr size_t kDraws = 6;
   const std::vector<std::string> calls = Record(p, kDraws);
   const char *const kSet =
      "vkAllocateDescriptorSets, vkUpdateDescriptorSets, vkCmdBindDescriptorSets, vkCmdDraw";
   // The blend state's pipeline has a layout made like the other's: the
   // stage sets stay bound.
   const char *const expected[VKR_DRAW_NUM_PATTERNS] = {
      "vkCmdDraw",
      "vkCmdBindVertexBuffers, vkCmdDraw",
      kSet,
      kSet,
      "vkCmdBindPipeline, vkCmdDraw",
      "vkCmdDraw",
      "vkCmdDraw",
   };
   for (size_t i = 0; i < calls.size(); i++) {
      EXPECT_EQ(calls[i], expected[p]) << VKRDrawPattern_Name(p) << ", draw " << i;
   }
   ASSERT_EQ(gArgs.drawCounts.size(), kDraws);
   for (uint32_t count : gArgs.drawCounts) {
      EXPECT_EQ(count, 3u);
   }
   switch (p) {
   case VKR_DRAW_VERTEX_OFFSET:
      ASSERT_EQ(gArgs.vertexOffsets.size(), kDraws);
      for (size_t i = 0; i < kDraws; i++) {
         // Draw 4 + i reads the copy (4 + i) & 1 of the triangle.
         EXPECT_EQ(gArgs.vertexOffsets[i], VkDeviceSize(((4 + i) & 1) * scene.vbSize)) << i;
      }
      break;
   case VKR_DRAW_CONSTANT_BUFFER:
      ExpectAlternating(gArgs.dynamicUniforms, kDraws, "constant buffer");
      EXPECT_EQ(std::set<VkDescriptorSet>(gArgs.boundSets.begin(), gArgs.boundSets.end()).size(),
                kDraws);
      break;
   case VKR_DRAW_TEXTURE:
      ExpectAlternating(gArgs.sampledImages, kDraws, "texture view");
      EXPECT_EQ(std::set<VkDescriptorSet>(gArgs.boundSets.begin(), gArgs.boundSets.end()).size(),
                kDraws);
      break;
   case VKR_DRAW_BLEND:
      ExpectAlternating(gArgs.pipelines, kDraws, "pipeline");
      break;
   default:
      EXPECT_TRUE(gArgs.vertexOffsets.empty());
      EXPECT_TRUE(gArgs.pipelines.empty());
      EXPECT_TRUE(gArgs.boundSets.empty());
      break;
   }
}

// Changes the draw must still apply when it compares what it is given with
// what was applied before: each draw of the table is recorded after four
// that settle it, and the pixel shader's texture must alternate.
class VkrDrawCallsApplied : public ::testing::Test {
 protected:
   void SetUp() override
   {
      VKRTest_DefaultSettings();
      VKRTest_ClearDoubles();
      VKRTest_InstallRenderer();
      ASSERT_TRUE(scene.Start());
   }
   void TearDown() override { scene.Stop(); }

   // The PS texture (or constant buffer) of context c becomes view (or
   // buffer) v, marked as the replay marks it.
   void SetTexture(uint32_t c, int64_t v)
   {
      scene.dx[c]->stages[1].shaderResourceViews[0] = scene.srvs[v];
      scene.dd->flags |= QEL3D_DXDIRTY_SRVIEWS;
      scene.dd->shaderResourceStages |= 1u << 1;
      scene.dd->stages[1].shaderResourceViews[0] |= 1;
   }
   void SetConstantBuffer(uint32_t c, int64_t v)
   {
      scene.dx[c]->stages[1].constantBuffers[0].sid = int32_t(scene.cbs[v]);
      scene.dd->flags |= QEL3D_DXDIRTY_CONSTANTBUFFERS;
      scene.dd->constantBufferStages |= 1u << 1;
      scene.dd->stages[1].constantBufferBindings |= 1;
   }
   void Set(bool buffer, uint32_t c, int64_t v)
   {
      if (buffer) {
         SetConstantBuffer(c, v);
      } else {
         SetTexture(c, v);
      }
   }
   // Each context draws once with the PS texture and constant buffer 0,
   // context 1 last.
   void DrawBothWithViewAndBufferZero()
   {
      for (uint32_t c : {0u, 1u}) {
         memset(scene.dd.get(), 0, sizeof *scene.dd);
         SetTexture(c, 0);
         SetConstantBuffer(c, 0);
         QELRenderOpsCall_DXDraw(scene.cids[c], scene.dx[c].get(), scene.dd.get(), 3, 0);
      }
   }
   VKRDrawScene scene;
};

TEST_F(VkrDrawCallsApplied, ChangesAmongUnchangedMarksAndContextsBoundApartAreApplied)
{
   // Draw n: the context it draws in; before it, what changes in the records.
   struct Row {
      const char *what;
      bool switchContexts;
      bool markEverything;
      bool constantBuffer; // else the texture
   };
   const Row rows[] = {
      // Context 1 samples view 1, context 0 view 0: every switch changes it.
      {"contexts bound apart", true, false, false},
      {"contexts bound apart by their constant buffer", true, false, true},
      // Everything marked, the texture alone changed.
      {"one change among unchanged marks", false, true, false},
      {"one constant buffer among unchanged marks", false, true, true},
   };
   const char *const kSet =
      "vkAllocateDescriptorSets, vkUpdateDescriptorSets, vkCmdBindDescriptorSets, vkCmdDraw";
   for (const Row &r : rows) {
      auto draw = [&](int64_t n) {
         const uint32_t c = r.switchContexts ? uint32_t(n & 1) : 0;
         memset(scene.dd.get(), 0, sizeof *scene.dd);
         if (r.markEverything) {
            VKRDrawScene::MarkAll(scene.dd.get());
            Set(r.constantBuffer, 0, n & 1);
         }
         QELRenderOpsCall_DXDraw(scene.cids[c], scene.dx[c].get(), scene.dd.get(), 3, 0);
      };
      if (r.switchContexts) {
         memset(scene.dd.get(), 0, sizeof *scene.dd);
         Set(r.constantBuffer, 1, 1);
         QELRenderOpsCall_DXDraw(scene.cids[1], scene.dx[1].get(), scene.dd.get(), 3, 0);
      }
      for (int64_t i = 0; i < 4; i++) {
         draw(i);
      }
      gArgs = {};
      constexpr size_t kDraws = 6;
      for (int64_t i = 4; i < 4 + int64_t(kDraws); i++) {
         VKRCallRecorder_Begin();
         {
            gUpdateSets = VK.UpdateDescriptorSets;
            VKRTestProcPatch d(&VK.UpdateDescriptorSets, &UpdateSets);
            draw(i);
         }
         EXPECT_EQ(VKRCallRecorder_Names(VKRCallRecorder_End()), kSet) << r.what << ", draw " << i;
      }
      if (r.constantBuffer) {
         ExpectAlternating(gArgs.dynamicUniforms, kDraws, r.what);
      } else {
         ExpectAlternating(gArgs.sampledImages, kDraws, r.what);
      }
      // The next row starts from context 0 with view and buffer 0 in both.
      DrawBothWithViewAndBufferZero();
   }
}

// A constant-buffer change writes the stage's set again from the textures
// the last preparation resolved while they still hold; a texture changed or
// unbound in the same draw is resolved anew and written with the new buffer.
// Each row alternates the constant buffer draw by draw and, with `texture`,
// the pixel shader's slot 0 between view 0 and the row's view.
TEST_F(VkrDrawCallsApplied, AConstantBufferChangedWithTheTextureWritesBoth)
{
   struct Row {
      const char *what;
      bool texture;
      int32_t view; // -1: the slot unbound
   };
   const Row rows[] = {
      {"the constant buffer alone", false, 0},
      {"the constant buffer and the other view", true, scene.srvs[1]},
      {"the constant buffer and no view", true, -1},
   };
   const char *const kSetCalls[] = {"vkUpdateDescriptorSets", "vkCmdBindDescriptorSets",
                                    "vkCmdDraw"};
   for (const Row &r : rows) {
      auto draw = [&](int64_t n) {
         memset(scene.dd.get(), 0, sizeof *scene.dd);
         SetConstantBuffer(0, n & 1);
         if (r.texture) {
            SetTexture(0, 0);
            scene.dx[0]->stages[1].shaderResourceViews[0] = (n & 1) != 0 ? r.view : scene.srvs[0];
         }
         QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
      };
      for (int64_t i = 0; i < 4; i++) {
         draw(i);
      }
      gArgs = {};
      constexpr size_t kDraws = 6;
      for (int64_t i = 4; i < 4 + int64_t(kDraws); i++) {
         VKRCallRecorder_Begin();
         {
            gUpdateSets = VK.UpdateDescriptorSets;
            VKRTestProcPatch d(&VK.UpdateDescriptorSets, &UpdateSets);
            draw(i);
         }
         // (No view binds another variant's pipeline between the set's calls.)
         const std::string calls = VKRCallRecorder_Names(VKRCallRecorder_End());
         for (const char *call : kSetCalls) {
            EXPECT_NE(calls.find(call), std::string::npos)
               << r.what << ", draw " << i << ": " << calls;
         }
      }
      ExpectAlternating(gArgs.dynamicUniforms, kDraws, r.what);
      if (r.texture) {
         ExpectAlternating(gArgs.sampledImages, kDraws, r.what);
      } else {
         ASSERT_EQ(gArgs.sampledImages.size(), kDraws) << r.what;
         for (size_t i = 1; i < kDraws; i++) {
            EXPECT_EQ(gArgs.sampledImages[i], gArgs.sampledImages[0]) << r.what << ", draw " << i;
         }
      }
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      SetTexture(0, 0);
      SetConstantBuffer(0, 0);
      QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
   }
}

// Each constant buffer a draw reads is stamped with the command buffer that
// reads it (its release waits for that buffer), the one a constant-buffer
// change alone brings in as well: in a fresh command buffer, a draw with
// buffer 0 and then one with buffer 1; for each row, buffer 1 was or was
// not drawn with in the buffer before.
TEST_F(VkrDrawCallsApplied, AConstantBufferChangedAloneIsStampedWithTheBufferThatReadsIt)
{
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   auto draw = [&](int64_t v) {
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      SetConstantBuffer(0, v);
      QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
   };
   for (const bool drawnBefore : {true, false}) {
      draw(drawnBefore ? 1 : 0);
      draw(0);
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      draw(0);
      draw(1);
      ASSERT_NE(enc->activeBuffer, nullptr);
      const uint64_t sequence = enc->activeBuffer->sequence;
      for (uint32_t b : {0u, 1u}) {
         const VKRSurface *s = VKRenderer.surfaces[scene.cbs[b]];
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(s->lastUseSequence, sequence) << "buffer " << b << ", drawn before "
                                                 << drawnBefore;
      }
   }
   draw(0);
}

// A switch back to a context needs nothing only while its state is
// unmarked since its last draw and nothing was applied in between; and with
// everything marked, a change in the first entries of the slices the draw
// reads (the bound vertex buffer, the viewport) is still found. Each step is
// one draw, recorded; the texture is context 0's, the other changes both
// contexts'.
TEST_F(VkrDrawCallsApplied, SwitchesBackAndChangesAmongMarksAreApplied)
{
   enum Change { kNone, kTexture, kVertexOffset, kViewport };
   struct Step {
      uint32_t context;
      Change change;
      int64_t value;
      const char *calls; // exactly these, or (with `contains`) among them
      bool contains;
   };
   const char *const kSet =
      "vkAllocateDescriptorSets, vkUpdateDescriptorSets, vkCmdBindDescriptorSets, vkCmdDraw";
   const Step steps[] = {
      {1, kNone, 0, "vkCmdDraw", false},           // bound alike
      {0, kNone, 0, "vkCmdDraw", false},           // back: as applied
      {1, kNone, 0, "vkCmdDraw", false},
      {0, kTexture, 1, kSet, false},               // marked while the other drew
      {1, kNone, 0, kSet, false},                  // view 0 again
      {0, kNone, 0, kSet, false},                  // unmarked, but applied over since
      {0, kNone, 0, "vkCmdDraw", false},
      {1, kNone, 0, kSet, false},
      {1, kVertexOffset, 1, "vkCmdBindVertexBuffers, vkCmdDraw", false},
      {1, kVertexOffset, 0, "vkCmdBindVertexBuffers, vkCmdDraw", false},
      {1, kViewport, 32, "vkCmdSetViewport", true},
      {1, kViewport, 64, "vkCmdSetViewport", true},
      {1, kNone, 0, "vkCmdDraw", false},
   };
   // Both views sampled once (their first use moves their layouts).
   for (int64_t v : {1, 0}) {
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      SetTexture(0, v);
      QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
   }
   int i = 0;
   for (const Step &st : steps) {
      const uint32_t c = st.context;
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      switch (st.change) {
      case kNone:
         break;
      case kTexture:
         SetTexture(c, st.value);
         break;
      case kVertexOffset:
         VKRDrawScene::MarkAll(scene.dd.get());
         for (auto &x : scene.dx) {
            x->vertexBuffers[0].offset = uint32_t(st.value) * scene.vbSize;
            x->vertexBuffers[0].size = uint32_t(2 - st.value) * scene.vbSize;
         }
         break;
      case kViewport:
         VKRDrawScene::MarkAll(scene.dd.get());
         for (auto &x : scene.dx) {
            x->viewports[0].width = float(st.value);
         }
         break;
      }
      VKRCallRecorder_Begin();
      QELRenderOpsCall_DXDraw(scene.cids[c], scene.dx[c].get(), scene.dd.get(), 3, 0);
      const std::string calls = VKRCallRecorder_Names(VKRCallRecorder_End());
      if (st.contains) {
         EXPECT_NE(calls.find(st.calls), std::string::npos) << "step " << i << ": " << calls;
      } else {
         EXPECT_EQ(calls, st.calls) << "step " << i;
      }
      i++;
   }
}

// A texture change that the bound pixel-shader variant reads alike (another
// 2D view) keeps the variant; one that its key reads differently (the slot
// left unbound, a view of two array slices) binds another variant's
// pipeline, and going back to the first view binds the first again. Each
// row, after draws that make both pipelines: the row's view, then view 0,
// each draw recorded.
TEST_F(VkrDrawCallsApplied, ATextureChangeKeepsTheVariantOnlyWhereItsKeyReadsTheViewAlike)
{
   const uint32_t layered = QELRenderOps_DefineSurfaceInternal(
      &gQELRenderOpsState.active, QEL3D_SURFACE_BIND_SHADER_RESOURCE, 0,
      QEL3D_SURFACE_DIM_TEXTURE2D, 0, QEL3D_SURFACE_TYPE_REPLAY, SVGA3D_R8G8B8A8_UNORM, 1, 1, 0, 0,
      uint64_t(4) | uint64_t(4) << 32, 1, 2, 0);
   QELDXSRViewDesc sv{};
   sv.format = SVGA3D_R8G8B8A8_UNORM;
   sv.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   sv.tex.mipLevels = 1;
   sv.tex.arraySize = 2;
   const int32_t slices = QELRenderOpsCall_DXDefineShaderResourceView(layered, &sv);
   ASSERT_GE(slices, 0);
   struct Row {
      const char *what;
      int32_t view;
      bool otherVariant;
   };
   const Row rows[] = {
      {"the other 2D view", scene.srvs[1], false},
      {"no view", -1, true},
      {"a view of two array slices", slices, true},
   };
   const char *const kSet =
      "vkAllocateDescriptorSets, vkUpdateDescriptorSets, vkCmdBindDescriptorSets, vkCmdDraw";
   auto draw = [&](int32_t view) {
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      scene.dx[0]->stages[1].shaderResourceViews[0] = view;
      scene.dd->flags |= QEL3D_DXDIRTY_SRVIEWS;
      scene.dd->shaderResourceStages |= 1u << 1;
      scene.dd->stages[1].shaderResourceViews[0] |= 1;
      VKRCallRecorder_Begin();
      {
         gBindPipeline = VK.CmdBindPipeline;
         VKRTestProcPatch b(&VK.CmdBindPipeline, &BindPipeline);
         QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
      }
      return VKRCallRecorder_Names(VKRCallRecorder_End());
   };
   for (const Row &r : rows) {
      // Every pipeline made and every view sampled once before the recorded draws.
      for (int32_t v : {r.view, scene.srvs[0], r.view, scene.srvs[0]}) {
         draw(v);
      }
      gArgs = {};
      const std::string calls[2] = {draw(r.view), draw(scene.srvs[0])};
      if (!r.otherVariant) {
         EXPECT_EQ(calls[0], kSet) << r.what;
         EXPECT_EQ(calls[1], kSet) << r.what << ", back";
         EXPECT_TRUE(gArgs.pipelines.empty()) << r.what;
         continue;
      }
      for (uint32_t i : {0u, 1u}) {
         EXPECT_NE(calls[i].find("vkCmdBindPipeline"), std::string::npos)
            << r.what << ", draw " << i << ": " << calls[i];
         EXPECT_NE(calls[i].find("vkCmdDraw"), std::string::npos) << r.what << ", draw " << i;
      }
      EXPECT_EQ(gArgs.pipelines.size(), 2u) << r.what;
      if (gArgs.pipelines.size() == 2) {
         EXPECT_NE(gArgs.pipelines[0], gArgs.pipelines[1]) << r.what;
      }
   }
   memset(scene.dd.get(), 0, sizeof *scene.dd);
   scene.dx[0]->stages[1].shaderResourceViews[0] = scene.srvs[0];
   VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
   QELRenderOpsCall_DXDestroyShaderResourceView(slices);
   QELRenderOps_DestroySurfaceInternal(&gQELRenderOpsState.active, layered);
}

// The vertex bounds check of settled draws answers from its last result:
// a draw the vertex buffer's new offset puts past its end is refused, again
// while nothing changes, and drawn once the offset is back.
TEST_F(VkrDrawCallsApplied, AnOffsetThatMovesTheDrawPastTheBufferIsRefusedUntilItMovesBack)
{
   if (!VKRenderer.device->forceDrawBoundsChecks && !QELConfig.qel_vk_checkDrawBufferBounds) {
      GTEST_SKIP() << "no vertex bounds checks on this device";
   }
   auto draw = [&](uint32_t offset, bool mark, uint32_t count) {
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      if (mark) {
         scene.dx[0]->vertexBuffers[0].offset = offset;
         scene.dx[0]->vertexBuffers[0].size = 2 * scene.vbSize - offset;
         scene.dd->flags |= QEL3D_DXDIRTY_VERTEXINDEX;
         scene.dd->vertexBufferCount = 1;
      }
      VKRCallRecorder_Begin();
      QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), count, 0);
      return VKRCallRecorder_Names(VKRCallRecorder_End());
   };
   struct Row {
      const char *what;
      uint32_t offset;
      bool mark;
      const char *calls;
      uint32_t count = 6; // both copies of the triangle
   };
   const Row rows[] = {
      {"settled, in bounds", 0, false, "vkCmdDraw"},
      {"settled again", 0, false, "vkCmdDraw"},
      {"one triangle further: past the end", scene.vbSize, true, "(none)"},
      {"nothing changed, still past the end", scene.vbSize, false, "(none)"},
      {"back at the start", 0, true, "vkCmdBindVertexBuffers, vkCmdDraw"},
      {"settled once more", 0, false, "vkCmdDraw"},
      // Settled input, more vertices than the buffer holds: refused at
      // every draw, the kept answer too.
      {"a third copy past the end", 0, false, "(none)", 9},
      {"the same draw again", 0, false, "(none)", 9},
      {"two copies again", 0, false, "vkCmdDraw"},
   };
   draw(0, false, 6);
   for (const Row &r : rows) {
      EXPECT_EQ(draw(r.offset, r.mark, r.count), r.calls) << r.what;
   }
}

// Vertex-buffer marks alone compared with what was applied: a mark whose
// offset is as the last draw applied it makes the draw alone, a moved one
// binds again, and the record follows each move (a mark back at an offset
// applied two draws before still binds).
TEST_F(VkrDrawCallsApplied, VertexBufferMarksAloneBindOnlyWhatMoved)
{
   auto draw = [&](uint32_t offset) {
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      scene.dx[0]->vertexBuffers[0].offset = offset;
      scene.dx[0]->vertexBuffers[0].size = 2 * scene.vbSize - offset;
      scene.dd->flags |= QEL3D_DXDIRTY_VERTEXINDEX;
      scene.dd->vertexBufferCount = 1;
      VKRCallRecorder_Begin();
      QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
      return VKRCallRecorder_Names(VKRCallRecorder_End());
   };
   const char *const kBind = "vkCmdBindVertexBuffers, vkCmdDraw";
   struct Row {
      const char *what;
      uint32_t offset;
      const char *calls;
   };
   const Row rows[] = {
      {"marked as applied", 0, "vkCmdDraw"},
      {"moved", scene.vbSize, kBind},
      {"marked at the moved offset", scene.vbSize, "vkCmdDraw"},
      {"moved back", 0, kBind},
      {"marked at the start again", 0, "vkCmdDraw"},
      {"moved once more", scene.vbSize, kBind},
      {"back again", 0, kBind},
   };
   draw(0);
   draw(0);
   for (const Row &r : rows) {
      EXPECT_EQ(draw(r.offset), r.calls) << r.what;
   }
}

// A vertex buffer whose offset moved alone is stamped with the command
// buffer that reads it (its release waits for that buffer), on the road
// that binds the buffers alone as well: the stamp is cleared before each
// draw of the table and must be the active buffer's after it.
// A texture bound again (the pixel shader's t0 between two views) is stamped
// with the command buffer that reads it, already in its read use or not:
// the stamps are cleared before each draw of the table and must be the
// active buffer's after it.
TEST_F(VkrDrawCallsApplied, ATextureBoundAgainIsStampedWithTheBufferThatReadsIt)
{
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   VKRSurface *tex[2] = {};
   auto draw = [&](uint32_t n) {
      scene.Draw(VKR_DRAW_TEXTURE, n);
      const VKRResourceView *v = enc->current.shaderResources[1][0];
      ASSERT_NE(v, nullptr);
      tex[n % 2] = v->surface;
   };
   // Views A, B, A: each row below changes the view.
   for (uint32_t n = 0; n < 3; n++) {
      draw(n);
   }
   ASSERT_TRUE(tex[0] != nullptr && tex[1] != nullptr && tex[0] != tex[1]);
   struct Row {
      const char *what;
      bool syncFirst;
      uint32_t view;
   };
   const Row rows[] = {
      {"view B in a settled buffer", false, 1},
      {"back to view A", false, 0},
      {"first draw of a fresh buffer", true, 1},
      {"view A in it", false, 0},
      {"and B", false, 1},
      {"and A", false, 0},
   };
   for (const Row &r : rows) {
      if (r.syncFirst) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      }
      tex[0]->lastUseSequence = tex[1]->lastUseSequence = 0;
      draw(r.view);
      ASSERT_NE(enc->activeBuffer, nullptr) << r.what;
      EXPECT_EQ(tex[r.view]->lastUseSequence, enc->activeBuffer->sequence) << r.what;
      EXPECT_EQ(tex[1 - r.view]->lastUseSequence, 0u) << r.what;
   }
   draw(0);
}

TEST_F(VkrDrawCallsApplied, AVertexBufferMovedAloneIsStampedWithTheBufferThatReadsIt)
{
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   VKRSurface *vb = VKRenderer.surfaces[scene.vb];
   ASSERT_NE(vb, nullptr);
   auto draw = [&](uint32_t offset) {
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      scene.dx[0]->vertexBuffers[0].offset = offset;
      scene.dx[0]->vertexBuffers[0].size = 2 * scene.vbSize - offset;
      scene.dd->flags |= QEL3D_DXDIRTY_VERTEXINDEX;
      scene.dd->vertexBufferCount = 1;
      VKRCallRecorder_Begin();
      QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
      return VKRCallRecorder_Names(VKRCallRecorder_End());
   };
   struct Row {
      const char *what;
      bool syncFirst;
      uint32_t offset;
   };
   const Row rows[] = {
      {"moved in a settled buffer", false, scene.vbSize},
      {"moved back", false, 0},
      {"first draw of a fresh buffer", true, scene.vbSize},
      {"moved again in it", false, 0},
      {"and back", false, scene.vbSize},
   };
   draw(0);
   draw(scene.vbSize);
   draw(0);
   for (const Row &r : rows) {
      if (r.syncFirst) {
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      }
      vb->lastUseSequence = 0;
      const std::string calls = draw(r.offset);
      // (A fresh buffer is prepared in full.)
      if (!r.syncFirst) {
         EXPECT_EQ(calls, "vkCmdBindVertexBuffers, vkCmdDraw") << r.what;
      }
      ASSERT_NE(enc->activeBuffer, nullptr) << r.what;
      EXPECT_EQ(vb->lastUseSequence, enc->activeBuffer->sequence) << r.what;
   }
   draw(0);
}

// A draw that marks a constant buffer alone still applies what moved
// besides it: a switch to a context bound apart (its own texture, its own
// buffer), a blit's pipeline left in the encoder; and a buffer marked with
// the binding it already has writes no set. Each row: after draws that
// settle it, draws of context 0 (and, switching, context 1 on odd draws),
// each recorded with the pixel shader's constant buffer marked; the views,
// buffers and pipelines of the draws are checked.
TEST_F(VkrDrawCallsApplied, AConstantBufferMarkedAloneAppliesWhatElseMoved)
{
   enum Between { kNothing, kBlit };
   struct Row {
      const char *what;
      bool switchContexts; // context 1 samples view 1 and reads buffer 1
      Between between;
      bool sameBuffer;     // the buffer marked is the one bound
   };
   const Row rows[] = {
      {"switches to a context bound apart", true, kNothing, false},
      {"switches to a context bound apart, its own buffer marked again", true, kNothing, true},
      {"a blit before each draw", false, kBlit, false},
      {"a blit before each draw, the buffer marked again", false, kBlit, true},
      {"the buffer marked again", false, kNothing, true},
   };
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   const char *const kSet =
      "vkAllocateDescriptorSets, vkUpdateDescriptorSets, vkCmdBindDescriptorSets, vkCmdDraw";
   // Both views sampled once (their first use moves their layouts).
   for (int64_t v : {1, 0}) {
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      SetTexture(0, v);
      QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
   }
   for (const Row &r : rows) {
      auto before = [&] {
         if (r.between == kBlit) {
            const QELRenderOpsImage src{scene.sids[3], 0, 0}, dst{scene.sids[0], 0, 0};
            const QELRenderOpsBox sb{0, 0, 0, 4, 4, 1}, db{0, 0, 0, 8, 8, 1};
            VKR_Blit_QuadBlit(VKRenderer.device, &src, &dst, nullptr, VKR_BLIT_KIND_FILTERED, 0,
                              0, 255, 1, 0, &sb, &db, nullptr);
         }
      };
      auto draw = [&](int64_t n) {
         const uint32_t c = r.switchContexts ? uint32_t(n & 1) : 0;
         memset(scene.dd.get(), 0, sizeof *scene.dd);
         SetConstantBuffer(c, r.switchContexts || r.sameBuffer ? int64_t(c) : n & 1);
         QELRenderOpsCall_DXDraw(scene.cids[c], scene.dx[c].get(), scene.dd.get(), 3, 0);
      };
      if (r.switchContexts) {
         memset(scene.dd.get(), 0, sizeof *scene.dd);
         SetTexture(1, 1);
         SetConstantBuffer(1, 1);
         QELRenderOpsCall_DXDraw(scene.cids[1], scene.dx[1].get(), scene.dd.get(), 3, 0);
      }
      for (int64_t i = 0; i < 4; i++) {
         before();
         draw(i);
      }
      const VkPipeline drawn = enc->current.pipeline;
      gArgs = {};
      constexpr size_t kDraws = 6;
      for (int64_t i = 4; i < 4 + int64_t(kDraws); i++) {
         before();
         VKRCallRecorder_Begin();
         {
            gUpdateSets = VK.UpdateDescriptorSets;
            gBindPipeline = VK.CmdBindPipeline;
            gDraw = VK.CmdDraw;
            VKRTestProcPatch b(&VK.CmdBindPipeline, &BindPipeline);
            VKRTestProcPatch d(&VK.UpdateDescriptorSets, &UpdateSets);
            VKRTestProcPatch e(&VK.CmdDraw, &Draw);
            draw(i);
         }
         const std::string calls = VKRCallRecorder_Names(VKRCallRecorder_End());
         if (r.between == kNothing) {
            EXPECT_EQ(calls, r.sameBuffer && !r.switchContexts ? "vkCmdDraw" : kSet)
               << r.what << ", draw " << i;
         }
      }
      EXPECT_EQ(gArgs.drawCounts, std::vector<uint32_t>(kDraws, 3u)) << r.what;
      if (r.switchContexts) {
         ExpectAlternating(gArgs.sampledImages, kDraws, r.what);
      }
      if (!r.sameBuffer || r.switchContexts) {
         ExpectAlternating(gArgs.dynamicUniforms, kDraws, r.what);
      } else if (r.between == kNothing) {
         EXPECT_TRUE(gArgs.dynamicUniforms.empty()) << r.what;
      }
      if (r.between == kBlit) {
         // Each draw binds its own pipeline again after the blit's.
         ASSERT_EQ(gArgs.pipelines.size(), kDraws) << r.what;
         for (VkPipeline p : gArgs.pipelines) {
            EXPECT_EQ(p, drawn) << r.what;
         }
      }
      // The next row starts from context 0 with view and buffer 0 in both.
      DrawBothWithViewAndBufferZero();
   }
}

// A constant buffer changed in the same draw as the vertex buffer's offset
// or the blend state: the draw binds both, each draw's own. Each row
// alternates both between two values draw by draw; the draws are recorded
// after four that settle them.
TEST_F(VkrDrawCallsApplied, AConstantBufferChangedWithTheVertexInputOrTheBlendBindsBoth)
{
   enum Other { kVertexOffset, kBlend };
   struct Row {
      const char *what;
      Other other;
      const char *call; // among the draw's calls
   };
   const Row rows[] = {
      {"the vertex buffer's offset", kVertexOffset, "vkCmdBindVertexBuffers"},
      {"the blend state", kBlend, "vkCmdBindPipeline"},
   };
   for (const Row &r : rows) {
      auto draw = [&](int64_t n) {
         memset(scene.dd.get(), 0, sizeof *scene.dd);
         SetConstantBuffer(0, n & 1);
         QEL3dDXContext *x = scene.dx[0].get();
         if (r.other == kVertexOffset) {
            x->vertexBuffers[0].offset = uint32_t(n & 1) * scene.vbSize;
            x->vertexBuffers[0].size = uint32_t(2 - (n & 1)) * scene.vbSize;
            scene.dd->flags |= QEL3D_DXDIRTY_VERTEXINDEX;
            scene.dd->vertexBufferCount = 1;
         } else {
            x->blendStateId = scene.blends[n & 1];
            scene.dd->flags |= QEL3D_DXDIRTY_BLENDSTATE;
         }
         QELRenderOpsCall_DXDraw(scene.cids[0], x, scene.dd.get(), 3, 0);
      };
      for (int64_t i = 0; i < 4; i++) {
         draw(i);
      }
      gArgs = {};
      constexpr size_t kDraws = 6;
      for (int64_t i = 4; i < 4 + int64_t(kDraws); i++) {
         VKRCallRecorder_Begin();
         {
            gUpdateSets = VK.UpdateDescriptorSets;
            gBindVB = VK.CmdBindVertexBuffers;
            gBindPipeline = VK.CmdBindPipeline;
            VKRTestProcPatch a(&VK.CmdBindVertexBuffers, &BindVB);
            VKRTestProcPatch b(&VK.CmdBindPipeline, &BindPipeline);
            VKRTestProcPatch d(&VK.UpdateDescriptorSets, &UpdateSets);
            draw(i);
         }
         const std::string calls = VKRCallRecorder_Names(VKRCallRecorder_End());
         for (const char *call : {r.call, "vkUpdateDescriptorSets", "vkCmdBindDescriptorSets"}) {
            EXPECT_NE(calls.find(call), std::string::npos)
               << r.what << ", draw " << i << ": " << calls;
         }
      }
      ExpectAlternating(gArgs.dynamicUniforms, kDraws, r.what);
      if (r.other == kVertexOffset) {
         ASSERT_EQ(gArgs.vertexOffsets.size(), kDraws) << r.what;
         for (size_t i = 0; i < kDraws; i++) {
            EXPECT_EQ(gArgs.vertexOffsets[i], VkDeviceSize(((4 + i) & 1) * scene.vbSize))
               << r.what << ", draw " << i;
         }
      } else {
         ExpectAlternating(gArgs.pipelines, kDraws, r.what);
      }
      scene.dx[0]->vertexBuffers[0].offset = 0;
      scene.dx[0]->vertexBuffers[0].size = 2 * scene.vbSize;
      scene.dx[0]->blendStateId = scene.blends[0];
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      SetConstantBuffer(0, 0);
      scene.dd->flags |= QEL3D_DXDIRTY_VERTEXINDEX | QEL3D_DXDIRTY_BLENDSTATE;
      scene.dd->vertexBufferCount = 1;
      QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
   }
}

// A view of the bound render target sampled while rendering is open: the
// attachment renders in a layout both uses allow from then on, so the draw
// that binds the view (its texture marked alone) starts the rendering
// again, as does the draw that binds the other view back (each draw that
// reads the target waits for the draws before it); the draw after that,
// with nothing marked, does not.
TEST_F(VkrDrawCallsApplied, AViewOfTheBoundTargetSampledStartsTheRenderingAgain)
{
   const uint32_t target = QELRenderOps_DefineSurfaceInternal(
      &gQELRenderOpsState.active,
      QEL3D_SURFACE_BIND_RENDER_TARGET | QEL3D_SURFACE_BIND_SHADER_RESOURCE, 0,
      QEL3D_SURFACE_DIM_TEXTURE2D, 0, QEL3D_SURFACE_TYPE_REPLAY, SVGA3D_R8G8B8A8_UNORM, 1, 1, 0,
      0, uint64_t(64) | uint64_t(64) << 32, 1, 1, 0);
   scene.sids.push_back(target);
   QELDXRTViewDesc rt{};
   rt.format = SVGA3D_R8G8B8A8_UNORM;
   rt.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   rt.tex.arraySize = 1;
   const int32_t rtv = QELRenderOpsCall_DXDefineRenderTargetView(target, &rt);
   QELDXSRViewDesc sv{};
   sv.format = SVGA3D_R8G8B8A8_UNORM;
   sv.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   sv.tex.mipLevels = 1;
   sv.tex.arraySize = 1;
   const int32_t srv = QELRenderOpsCall_DXDefineShaderResourceView(target, &sv);
   ASSERT_GE(rtv, 0);
   ASSERT_GE(srv, 0);
   QEL3dDXContext *x = scene.dx[0].get();
   const int32_t sceneTarget = x->renderTargetViewIds[0];
   auto draw = [&](bool marked) {
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      if (marked) {
         scene.dd->flags = QEL3D_DXDIRTY_SRVIEWS;
         scene.dd->shaderResourceStages = 1u << 1;
         scene.dd->stages[1].shaderResourceViews[0] = 1;
      }
      VKRCallRecorder_Begin();
      QELRenderOpsCall_DXDraw(scene.cids[0], x, scene.dd.get(), 3, 0);
      return VKRCallRecorder_Names(VKRCallRecorder_End());
   };
   // The new target bound, sampling view 0; then settled.
   x->renderTargetViewIds[0] = rtv;
   memset(scene.dd.get(), 0, sizeof *scene.dd);
   scene.dd->flags = QEL3D_DXDIRTY_RENDERTARGETS;
   scene.dd->renderTargetCount = 1;
   QELRenderOpsCall_DXDraw(scene.cids[0], x, scene.dd.get(), 3, 0);
   draw(false);
   struct Step {
      const char *what;
      bool marked;
      int32_t view;
      bool restarts;
   };
   const Step steps[] = {
      {"the target's view bound", true, srv, true},
      {"nothing marked", false, srv, true}, // (each such draw waits for the ones before)
      {"view 0 bound back", true, scene.srvs[0], true},
      {"nothing marked after it", false, scene.srvs[0], false},
   };
   for (const Step &st : steps) {
      x->stages[1].shaderResourceViews[0] = st.view;
      const std::string calls = draw(st.marked);
      EXPECT_NE(calls.find("vkCmdDraw"), std::string::npos) << st.what << ": " << calls;
      EXPECT_EQ(calls.find("vkCmdBeginRender") != std::string::npos, st.restarts)
         << st.what << ": " << calls;
   }
   x->renderTargetViewIds[0] = sceneTarget;
   x->stages[1].shaderResourceViews[0] = scene.srvs[0];
   memset(scene.dd.get(), 0, sizeof *scene.dd);
   scene.dd->flags = QEL3D_DXDIRTY_RENDERTARGETS;
   scene.dd->renderTargetCount = 1;
   SetTexture(0, 0);
   QELRenderOpsCall_DXDraw(scene.cids[0], x, scene.dd.get(), 3, 0);
   VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
   QELRenderOpsCall_DXDestroyShaderResourceView(srv);
   QELRenderOpsCall_DXDestroyRenderTargetView(rtv);
}

std::string PatternTestName(const ::testing::TestParamInfo<VKRDrawPattern> &i)
{
   static const char *const kNames[VKR_DRAW_NUM_PATTERNS] = {
      "Nothing", "VertexOffset", "ConstantBuffer", "Texture", "Blend", "ContextSwitch", "Everything"};
   return kNames[i.param];
}

// Marks of the blend state alone (which mark the sample mask too) are
// compared with what was applied: a state marked but as applied makes no
// call, and each value that does change reaches the draw (another blend
// state's pipeline, another sample mask's pipeline, the blend constants of
// a state that reads them), with the pipelines of earlier values bound
// again when they come back.
TEST_F(VkrDrawCallsApplied, BlendMarksAloneApplyWhatChanged)
{
   QELDXBlendStateDesc withConstants{};
   for (QELDXBlendTarget &bt : withConstants.targets) {
      bt = {1, 12, 1, 1, 2, 1, 1, 0xF, 0, 0, {0, 0}}; // source factor: the blend constant
   }
   const int32_t constantsBlend = QELRenderOpsCall_DXDefineBlendState(&withConstants);
   ASSERT_GE(constantsBlend, 0);
   struct Step {
      int32_t blend; // index of scene.blends, or 2: the state reading the constants
      uint32_t sampleMask;
      float factor;
      const char *calls; // exactly these, or (with `contains`) among them
      bool contains;
      int pipelineOfStep; // the step whose pipeline is bound again, or -1
      float alphaFactor = -1.0f; // the factor's alpha, when not `factor`
   };
   const Step steps[] = {
      {0, 0xFFFFFFFFu, 0.0f, "vkCmdDraw", false, -1},                    // marked, as applied
      {1, 0xFFFFFFFFu, 0.0f, "vkCmdBindPipeline, vkCmdDraw", false, -1},
      {1, 0xFFFFFFFFu, 0.0f, "vkCmdDraw", false, -1},
      {0, 0xFFFFFFFFu, 0.0f, "vkCmdBindPipeline, vkCmdDraw", false, -1},
      {0, 0xFFFFFFFEu, 0.0f, "vkCmdBindPipeline, vkCmdDraw", true, -1}, // sample 0 masked
      {0, 0xFFFFFFFFu, 0.0f, "vkCmdBindPipeline, vkCmdDraw", false, 3},
      {0, 0xFFFFFFFFu, 0.5f, "vkCmdDraw", false, -1},                    // constants unread
      {2, 0xFFFFFFFFu, 0.5f, "vkCmdBindPipeline, vkCmdSetBlendConstants, vkCmdDraw", true, -1},
      {2, 0xFFFFFFFFu, 0.25f, "vkCmdSetBlendConstants, vkCmdDraw", false, -1},
      {1, 0xFFFFFFFFu, 0.25f, "vkCmdBindPipeline, vkCmdDraw", false, 1},
      {2, 0xFFFFFFFFu, 0.25f, "vkCmdBindPipeline, vkCmdDraw", false, 7},
      {2, 0xFFFFFFFFu, 0.25f, "vkCmdDraw", false, -1},
      // The blend state and the sample mask moved at once, then the blend
      // state alone with that mask kept (the mask as applied), then the mask
      // back.
      {1, 0xFFFFFFFEu, 0.25f, "vkCmdBindPipeline, vkCmdDraw", true, -1},
      {0, 0xFFFFFFFEu, 0.25f, "vkCmdBindPipeline, vkCmdDraw", false, 4},
      {0, 0xFFFFFFFFu, 0.25f, "vkCmdBindPipeline, vkCmdDraw", true, 5},
      // The constants' alpha alone moved (the last bytes of the states).
      {2, 0xFFFFFFFFu, 0.25f, "vkCmdBindPipeline, vkCmdDraw", false, 7},
      {2, 0xFFFFFFFFu, 0.25f, "vkCmdSetBlendConstants, vkCmdDraw", false, -1, 0.75f},
   };
   // Rendering open in the command buffer of the steps.
   memset(scene.dd.get(), 0, sizeof *scene.dd);
   QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
   std::vector<VkPipeline> bound;
   int i = 0;
   for (const Step &st : steps) {
      QEL3dDXContext *x = scene.dx[0].get();
      x->blendStateId = st.blend < 2 ? scene.blends[st.blend] : constantsBlend;
      x->sampleMask = st.sampleMask;
      for (float &f : x->blendFactor) {
         f = st.factor;
      }
      if (st.alphaFactor >= 0.0f) {
         x->blendFactor[3] = st.alphaFactor;
      }
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      scene.dd->flags = QEL3D_DXDIRTY_BLENDSTATE;
      gArgs = {};
      VKRCallRecorder_Begin();
      {
         gBindPipeline = VK.CmdBindPipeline;
         VKRTestProcPatch b(&VK.CmdBindPipeline, &BindPipeline);
         QELRenderOpsCall_DXDraw(scene.cids[0], x, scene.dd.get(), 3, 0);
      }
      const std::string calls = VKRCallRecorder_Names(VKRCallRecorder_End());
      if (st.contains) {
         EXPECT_NE(calls.find(st.calls), std::string::npos) << "step " << i << ": " << calls;
      } else {
         EXPECT_EQ(calls, st.calls) << "step " << i;
      }
      bound.push_back(gArgs.pipelines.empty() ? VK_NULL_HANDLE : gArgs.pipelines.back());
      if (st.pipelineOfStep >= 0) {
         EXPECT_EQ(bound.back(), bound[size_t(st.pipelineOfStep)]) << "step " << i;
      } else if (bound.back() != VK_NULL_HANDLE) {
         for (size_t k = 0; k + 1 < bound.size(); k++) {
            EXPECT_NE(bound.back(), bound[k]) << "step " << i << " binds step " << k << "'s";
         }
      }
      i++;
   }
   scene.dx[0]->blendStateId = scene.blends[0];
   memset(scene.dd.get(), 0, sizeof *scene.dd);
   scene.dd->flags = QEL3D_DXDIRTY_BLENDSTATE;
   QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
   QELRenderOpsCall_DXDestroyBlendState(constantsBlend);
}

// With every dirty bit marked before each draw, the draw compares every
// marked piece with what was applied: one value changed among the marks
// reaches the draw, from the first bytes of its piece to the last, and the
// same value marked again makes no call. Each row settles on value 0, then
// alternates it draw by draw (1, 0, 1, 0), then marks the last one again.
TEST_F(VkrDrawCallsApplied, OneValueChangedAmongEverythingMarkedReachesTheDraw)
{
   QELDXBlendStateDesc withConstants{};
   for (QELDXBlendTarget &bt : withConstants.targets) {
      bt = {1, 12, 1, 1, 2, 1, 1, 0xF, 0, 0, {0, 0}}; // source factor: the blend constant
   }
   const int32_t constantsBlend = QELRenderOpsCall_DXDefineBlendState(&withConstants);
   ASSERT_GE(constantsBlend, 0);
   struct Row {
      const char *what;
      // Sets value v (0 or 1) of the row's piece in the context record.
      void (*set)(VKRDrawScene &s, QEL3dDXContext *x, int64_t v, int32_t constantsBlend);
      const char *call; // among the calls of a draw whose value changed
   };
   const Row rows[] = {
      {"the viewport's width (the head of the viewports)",
       [](VKRDrawScene &, QEL3dDXContext *x, int64_t v, int32_t) {
          x->viewports[0].width = float(64 - 32 * v);
       },
       "vkCmdSetViewport"},
      {"the viewport's depth range (the end of the entry)",
       [](VKRDrawScene &, QEL3dDXContext *x, int64_t v, int32_t) {
          x->viewports[0].maxDepth = 1.0f - 0.5f * float(v);
       },
       "vkCmdSetViewport"},
      {"the blend state",
       [](VKRDrawScene &s, QEL3dDXContext *x, int64_t v, int32_t) {
          x->blendStateId = s.blends[v];
       },
       "vkCmdBindPipeline"},
      {"the blend constants (the last bytes of the render states)",
       [](VKRDrawScene &, QEL3dDXContext *x, int64_t v, int32_t c) {
          x->blendStateId = c;
          for (float &f : x->blendFactor) {
             f = 0.25f + 0.5f * float(v);
          }
       },
       "vkCmdSetBlendConstants"},
      {"the blend constant of alpha alone",
       [](VKRDrawScene &, QEL3dDXContext *x, int64_t v, int32_t c) {
          x->blendStateId = c;
          x->blendFactor[3] = 0.25f + 0.5f * float(v);
       },
       "vkCmdSetBlendConstants"},
      {"the sample mask (amid the render states)",
       [](VKRDrawScene &, QEL3dDXContext *x, int64_t v, int32_t) {
          x->sampleMask = v != 0 ? 0xFFFFFFFEu : 0xFFFFFFFFu;
       },
       "vkCmdBindPipeline"},
      {"vertex buffer 0's offset",
       [](VKRDrawScene &s, QEL3dDXContext *x, int64_t v, int32_t) {
          x->vertexBuffers[0].offset = uint32_t(v) * s.vbSize;
          x->vertexBuffers[0].size = uint32_t(2 - v) * s.vbSize;
       },
       "vkCmdBindVertexBuffers"},
   };
   for (const Row &r : rows) {
      QEL3dDXContext *x = scene.dx[0].get();
      const QEL3dDXContext before = *x;
      auto draw = [&](int64_t v) {
         r.set(scene, x, v, constantsBlend);
         VKRDrawScene::MarkAll(scene.dd.get());
         QELRenderOpsCall_DXDraw(scene.cids[0], x, scene.dd.get(), 3, 0);
      };
      for (int64_t i = 0; i < 3; i++) {
         draw(0);
      }
      for (int64_t i = 0; i < 5; i++) {
         const int64_t v = i < 4 ? (i + 1) & 1 : 0;
         VKRCallRecorder_Begin();
         draw(v);
         const std::string calls = VKRCallRecorder_Names(VKRCallRecorder_End());
         if (i < 4) {
            EXPECT_NE(calls.find(r.call), std::string::npos) << r.what << ", draw " << i << ": " << calls;
         } else {
            EXPECT_EQ(calls, "vkCmdDraw") << r.what << ", marked again";
         }
      }
      *x = before;
      VKRDrawScene::MarkAll(scene.dd.get());
      QELRenderOpsCall_DXDraw(scene.cids[0], x, scene.dd.get(), 3, 0);
   }
   QELRenderOpsCall_DXDestroyBlendState(constantsBlend);
}

INSTANTIATE_TEST_SUITE_P(Patterns, VkrDrawCalls,
                         ::testing::Values(VKR_DRAW_NOTHING, VKR_DRAW_VERTEX_OFFSET,
                                           VKR_DRAW_CONSTANT_BUFFER, VKR_DRAW_TEXTURE,
                                           VKR_DRAW_BLEND, VKR_DRAW_CONTEXT_SWITCH,
                                           VKR_DRAW_EVERYTHING),
                         PatternTestName);

}  // namespace

// A blit through the renderer between two draws leaves its own pipeline and
// state in the encoder: the next draw, with nothing of its own marked and in
// the same context, binds its pipeline again (and draws its three vertices).
TEST_F(VkrDrawCallsApplied, ADrawAfterABlitBindsItsOwnPipelineAgain)
{
   auto draw = [&] {
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      QELRenderOpsCall_DXDraw(scene.cids[0], scene.dx[0].get(), scene.dd.get(), 3, 0);
   };
   for (int i = 0; i < 4; i++) {
      draw();
   }
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   const VkPipeline drawn = enc->current.pipeline;
   ASSERT_NE(drawn, VK_NULL_HANDLE);
   // The first texture (4x4) into a corner of the target, filtered.
   const QELRenderOpsImage src{scene.sids[3], 0, 0}, dst{scene.sids[0], 0, 0};
   const QELRenderOpsBox sb{0, 0, 0, 4, 4, 1}, db{0, 0, 0, 8, 8, 1};
   VKR_Blit_QuadBlit(VKRenderer.device, &src, &dst, nullptr, VKR_BLIT_KIND_FILTERED, 0, 0, 255, 1,
                     0, &sb, &db, nullptr);
   ASSERT_NE(enc->current.pipeline, drawn) << "the blit drew with a pipeline of its own";
   gArgs = {};
   VKRCallRecorder_Begin();
   {
      gBindPipeline = VK.CmdBindPipeline;
      gDraw = VK.CmdDraw;
      VKRTestProcPatch b(&VK.CmdBindPipeline, &BindPipeline);
      VKRTestProcPatch e(&VK.CmdDraw, &Draw);
      draw();
   }
   const std::string calls = VKRCallRecorder_Names(VKRCallRecorder_End());
   ASSERT_FALSE(gArgs.pipelines.empty()) << calls;
   EXPECT_EQ(gArgs.pipelines.back(), drawn) << calls;
   EXPECT_EQ(gArgs.drawCounts, std::vector<uint32_t>{3}) << calls;
}

// A query running for one context across settled draws of two contexts
// bound alike (nothing to prepare at any draw): the other context's draw
// still suspends it (ends its Vulkan query) and its own draw resumes it
// (begins one), draw after draw.
TEST_F(VkrDrawCallsApplied, SettledDrawsOfTwoContextsSuspendAndResumeTheQueryOfOne)
{
   auto draw = [&](uint32_t c) {
      memset(scene.dd.get(), 0, sizeof *scene.dd);
      QELRenderOpsCall_DXDraw(scene.cids[c], scene.dx[c].get(), scene.dd.get(), 3, 0);
   };
   for (int i = 0; i < 4; i++) {
      draw(uint32_t(i & 1));
   }
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   uint8_t init[88] = {};
   uint32_t id = 0;
   VKRQuery *q = VKR_Query_Create(VKRenderer.device, VKR_QT_OCCLUSION, scene.cids[0], 0, init, &id);
   ASSERT_NE(q, nullptr);
   VKRenderer.queries[id] = q;
   VKR_CommandEncoder_BeginQuery(enc, q);
   draw(0);
   draw(1);
   draw(0);
   struct Step {
      uint32_t context;
      const char *calls;
      uint32_t state;
   };
   const Step steps[] = {
      {1, "vkCmdEndQuery, vkCmdDraw", VKR_QUERY_SUSPENDED},
      {0, "vkCmdBeginQuery, vkCmdDraw", VKR_QUERY_RUNNING_INSIDE},
      {1, "vkCmdEndQuery, vkCmdDraw", VKR_QUERY_SUSPENDED},
      {0, "vkCmdBeginQuery, vkCmdDraw", VKR_QUERY_RUNNING_INSIDE},
      {0, "vkCmdDraw", VKR_QUERY_RUNNING_INSIDE},
   };
   for (size_t i = 0; i < std::size(steps); i++) {
      VKRCallRecorder_Begin();
      draw(steps[i].context);
      EXPECT_EQ(VKRCallRecorder_Names(VKRCallRecorder_End()), steps[i].calls) << "step " << i;
      EXPECT_EQ(q->state, steps[i].state) << "step " << i;
   }
   VKR_CommandEncoder_EndQuery(enc, q);
   VKRenderer.queries[id] = nullptr;
   VKR_CommandEncoder_DestroyQuery(enc, q);
}
