// The draw and dispatch host operations: the HostOps slots called with a
// draw state from a small builder, the encoder's setters replaced by a
// recording table (the shim-dirty handshake stays the encoder's own), shader
// records with the figures the preparation reads; ColorFill read back on
// lavapipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostops/shim/shim3d.h"
#include "lib/svga/svga3dFormatTable.h"
#include "renderers/vulkan/tests/vkrDrawFixture.h"
#include "renderers/vulkan/vkrDeviceBuffers.h"
#include "renderers/vulkan/vkrDraw.h"
#include "renderers/vulkan/vkrEncoderState.h"
#include "renderers/vulkan/vkrEncoderVertex.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrTransformFeedback.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrEncoderShaders.h"

namespace {

// ---- the recording encoder table ----

struct Recorded {
   // Names in call order, repeats included. Count needs the repeats; Setters sorts them and drops
   // duplicates.
   std::vector<std::string> calls;
   uint32_t framebufferMask = 0;
   uint32_t viewportCount = 0;
   std::vector<Shim3DScissorRect> scissors;
   // Indexed vertex, pixel, geometry, hull, domain, which is not the order of SetShaders'
   // arguments: 1 is the pixel shader and 2 the geometry shader.
   VKRShader *shaders[5] = {};
   VKRSurface *indexBuffer = nullptr;
   uint32_t indexType = 0, indexOffset = 0;
   uint32_t drawFirst = 0, drawCount = 0;
   bool drawIndexed = false;
   // The last buffer that was not null, whether it came from an indirect draw or an indirect
   // dispatch.
   VKRSurface *indirect = nullptr;
   std::vector<VKRSurface *> vertexSurfaces;
   uint32_t layoutSlots = 0;  // what SetVertexLayout answers
   uint32_t uavStart = 0, uavEnd = 0;
   // What SetShaderResources answers. True by default, so a change of resources also leads to
   // SetShaders unless a test turns it off.
   bool resourcesChanged = true;
   uint8_t stencilWriteMask = 0;
   uint32_t depthStencilFlags = 0;
   bool blendUsesConstants = false;
};
// Global because the table holds plain function pointers, and lambdas without captures have no
// other place to write to. Assigning a fresh Recorded also resets the answers layoutSlots and
// resourcesChanged, so a test sets those after its last reset.
Recorded gRec;

void Note(const char *name)
{
   gRec.calls.push_back(name);
}

// The three shim-dirty entries and NullVertexBuffer are the real functions, so carrying dirty
// state from one draw to the next is exercised for real. The other entries only note the call and
// some arguments; no Vulkan command comes from them.
const VKRDrawEncoderOps kRecording = {
   .MergeShimDirty = VKR_CommandEncoder_MergeShimDirty,
   .ClearShimDirty = VKR_CommandEncoder_ClearShimDirty,
   .AddShimDirty = VKR_CommandEncoder_AddShimDirty,
   .SetFramebuffer =
      [](VKRCommandEncoder *, uint32_t mask, VKRResourceView *const *, VKRResourceView *) {
         Note("SetFramebuffer");
         gRec.framebufferMask = mask;
      },
   .SetViewports =
      [](VKRCommandEncoder *, uint32_t count, const VKRViewportDesc *, bool) {
         Note("SetViewports");
         gRec.viewportCount = count;
      },
   .SetScissor =
      [](VKRCommandEncoder *, uint32_t, int32_t l, int32_t t, int32_t r, int32_t b) {
         Note("SetScissor");
         gRec.scissors.push_back({l, t, r, b});
      },
   .SetBlendState =
      [](VKRCommandEncoder *, const VKRBlendState *, bool usesConstants) {
         Note("SetBlendState");
         gRec.blendUsesConstants = usesConstants;
      },
   .SetBlendConstants = [](VKRCommandEncoder *, const float *) { Note("SetBlendConstants"); },
   .SetRasterizationState =
      [](VKRCommandEncoder *, const VKRRasterizerDesc *, bool, bool) {
         Note("SetRasterizationState");
      },
   .SetDepthStencilState =
      [](VKRCommandEncoder *, const VKRDepthStencilDesc *, uint32_t flags) {
         Note("SetDepthStencilState");
         gRec.depthStencilFlags = flags;
      },
   .SetStencilReference = [](VKRCommandEncoder *, uint8_t) { Note("SetStencilReference"); },
   .SetStencilWriteMask =
      [](VKRCommandEncoder *, uint8_t v) {
         Note("SetStencilWriteMask");
         gRec.stencilWriteMask = v;
      },
   .SetStencilCompareMask = [](VKRCommandEncoder *, uint8_t) { Note("SetStencilCompareMask"); },
   .SetDepthBias = [](VKRCommandEncoder *, float, float, float) { Note("SetDepthBias"); },
   .SetLineWidth = [](VKRCommandEncoder *, float) { Note("SetLineWidth"); },
   .SetLineStipple = [](VKRCommandEncoder *, uint32_t, uint32_t) { Note("SetLineStipple"); },
   .SetSampleState = [](VKRCommandEncoder *, bool, uint32_t, uint32_t) { Note("SetSampleState"); },
   .SetVertexLayout =
      [](VKRCommandEncoder *, const VKRInputLayout *) -> uint32_t {
         Note("SetVertexLayout");
         return gRec.layoutSlots;
      },
   .SetVertexBuffers =
      [](VKRCommandEncoder *, const VKRVertexBufferBinding *vbs, uint32_t n) {
         Note("SetVertexBuffers");
         // Keeps the bindings of the latest call only, so index 0 is the first slot of that call.
         gRec.vertexSurfaces.clear();
         for (uint32_t i = 0; i < n; i++) {
            gRec.vertexSurfaces.push_back(vbs[i].surface);
         }
      },
   .SetStreamOutput = [](VKRCommandEncoder *, void *, const uint32_t *) { Note("SetStreamOutput"); },
   .SetShaderResources =
      [](VKRCommandEncoder *, uint32_t, uint32_t, VKRResourceView *const *, uint32_t,
         VKRSampler *const *) {
         Note("SetShaderResources");
         return gRec.resourcesChanged;
      },
   .SetUAVs =
      [](VKRCommandEncoder *, uint32_t end, uint32_t start, VKRResourceView *const *) {
         // The end of the slot range comes before its start in this signature; swapping the two
         // would still compile.
         Note("SetUAVs");
         gRec.uavStart = start;
         gRec.uavEnd = end;
      },
   .SetShaders =
      [](VKRCommandEncoder *, const VKRShaderStateInputs *, VKRShader *vs, VKRShader *hs,
         VKRShader *ds, VKRShader *gs, VKRShader *ps) {
         Note("SetShaders");
         // Reorders the arguments into the order of Recorded::shaders.
         VKRShader *s[5] = {vs, ps, gs, hs, ds};
         memcpy(gRec.shaders, s, sizeof s);
      },
   .SetPrimitiveTopology =
      [](VKRCommandEncoder *, uint32_t, bool) { Note("SetPrimitiveTopology"); },
   .SetShimConstants =
      [](VKRCommandEncoder *, const Shim3DDrawState *, const Shim3DDirtyState *, uint32_t,
         uint32_t, bool) { Note("SetShimConstants"); },
   .SetDispatchShader = [](VKRCommandEncoder *, VKRShader *) { Note("SetDispatchShader"); },
   .SetIndexBuffer =
      [](VKRCommandEncoder *, VKRSurface *s, uint32_t type, uint32_t offset) {
         Note("SetIndexBuffer");
         gRec.indexBuffer = s;
         gRec.indexType = type;
         gRec.indexOffset = offset;
      },
   .SetDrawIndirectBuffer =
      [](VKRCommandEncoder *, VKRSurface *s, uint32_t) {
         Note("SetDrawIndirectBuffer");
         // The draw code calls this again with null after the draw to unbind the buffer. Ignoring
         // null here keeps the buffer for the test to check, while both calls still show in the
         // count.
         if (s != nullptr) {
            gRec.indirect = s;
         }
      },
   .SetDispatchIndirectBuffer =
      [](VKRCommandEncoder *, VKRSurface *s, uint32_t) {
         Note("SetDispatchIndirectBuffer");
         if (s != nullptr) {
            gRec.indirect = s;
         }
      },
   .Draw =
      [](VKRCommandEncoder *, uint32_t, uint32_t first, uint32_t count, int32_t, uint32_t,
         uint32_t, bool indexed) {
         Note("Draw");
         gRec.drawFirst = first;
         gRec.drawCount = count;
         gRec.drawIndexed = indexed;
      },
   .DrawAuto = [](VKRCommandEncoder *, uint32_t) { Note("DrawAuto"); },
   .Dispatch = [](VKRCommandEncoder *, uint32_t, uint32_t, uint32_t, uint32_t) { Note("Dispatch"); },
   .ClearAttachments =
      [](VKRCommandEncoder *, uint32_t, const uint32_t *, uint32_t, uint32_t,
         const VKRGuestRect *, float) { Note("ClearAttachments"); },
   .NullVertexBuffer = VKRDevice_GetNullVertexBuffer,
};

// ---- shaders: records with the figures the preparation reads ----

// A stream-output layout of one position entry rasterizing `stream`.
std::unique_ptr<VKRStreamOutput> Layout(uint32_t stream)
{
   auto desc = std::make_unique<QELDXStreamOutputDesc>();
   memset(desc.get(), 0, sizeof *desc);
   desc->numEntries = 1;
   // The tests pass 0 to rasterize the first stream and 0xFF to rasterize none.
   desc->rasterizedStream = stream;
   desc->decls[0] = {0, 0, 0xF, 0};
   auto so = std::make_unique<VKRStreamOutput>();
   VKR_TransformFeedback_Build(desc.get(), UINT32_MAX, so.get());
   return so;
}

// The shader of stage s has the id 100 + s and sits at that index in VKRenderer.shaders.
constexpr uint32_t kFirstShaderId = 100;

// Runs the real HostOps slots on a real device with kRecording in place of the encoder's table. A
// test edits state, marks in dirty what it changed, draws, and looks at gRec. Both records live
// through the whole test, so what one draw leaves in them is what the next one starts from.
class VkrDrawOps : public VkrDeviceTest {
 protected:
   void SetUp() override
   {
      VkrDeviceTest::SetUp();
      gRec = Recorded{};
      // Has to be in place before the first draw; TearDown takes it out again so that later tests
      // in the process do not record into gRec.
      VKR_Draw_SetEncoderOps(&kRecording);
      state = std::make_unique<Shim3DDrawState>();
      dirty = std::make_unique<Shim3DDirtyState>();
      memset(state.get(), 0, sizeof *state);
      // 0xFFFFFFFF is the id of an unbound slot, not the zero that memset leaves, so the shader,
      // buffer, UAV and predication fields each need it set by hand.
      for (Shim3DShaderBinding &b : state->shaders) {
         b.shaderId = 0xFFFFFFFFu;
      }
      for (Shim3DBufferBinding &b : state->vertexBuffers) {
         b.sid = 0xFFFFFFFFu;
      }
      state->indexBuffer.sid = 0xFFFFFFFFu;
      state->uavSpliceIndex = 0xFFFFFFFFu;
      state->predication = {0xFFFFFFFFu, 0};
      state->topology = 1; // triangle list
      state->renderStates.fillMode = 3;
      state->renderStates.cullMode = 1;
      state->renderStates.pixelAtHalfInteger = 1;
      state->viewports[0] = {0, 0, 64, 64, 0, 1};
      Bind(SHIM3D_STAGE_VS, {});
      // The pixel shader writes output 0 only. This 0x1 is the framebuffer mask that a rasterizing
      // draw is expected to set.
      Bind(SHIM3D_STAGE_PS, {0, 0, 0, 0x1, false, 2});
      cid = VKR_HostOps_DefineContext(true);
   }
   void TearDown() override
   {
      // The global table points into this fixture's shaders array, so the entries must go before
      // the fixture does, or they would dangle for the next test.
      for (uint32_t i = 0; i < SHIM3D_NUM_STAGES; i++) {
         VKRenderer.shaders[kFirstShaderId + i] = nullptr;
      }
      VKR_Draw_SetEncoderOps(nullptr);
      if (VKRenderer.device != nullptr) {
         VKR_HostOps_DestroyContext(cid);
      }
      VkrDeviceTest::TearDown();
   }
   // A shader of the stage with these figures; Unbind removes it.
   void Bind(uint32_t stage, VKRDrawShaderInfo info)
   {
      // The record is reused in place: binding a stage again keeps both id and pointer, so only
      // the dirty bits a test sets tell the draw code of the change. Bind itself marks nothing
      // dirty.
      VKRShader &s = shaders[stage];
      s = VKRShader{};
      s.fig.resourceCount = static_cast<uint8_t>(info.resourceCount);
      s.fig.samplerCount = static_cast<uint8_t>(info.samplerCount);
      s.fig.uavCount = static_cast<uint8_t>(info.uavCount);
      s.fig.psColorMask = info.psOutputMask;
      s.fig.writesViewportIndex = info.writesViewportIndex ? 1 : 0;
      s.fig.primitiveClass = info.primitiveClass;
      VKRenderer.shaders[kFirstShaderId + stage] = &s;
      state->shaders[stage].shaderId = kFirstShaderId + stage;
   }
   // Only the id in the draw state changes. The record stays in VKRenderer.shaders until TearDown,
   // and the test still has to mark the stage dirty.
   void Unbind(uint32_t stage) { state->shaders[stage].shaderId = 0xFFFFFFFFu; }
   VKRShader *ShaderOf(uint32_t stage) { return &shaders[stage]; }
   // A first draw marks everything (a new context); the record is clean after it.
   void Settle()
   {
      // Afterwards dirty is clean and gRec is fresh, so whatever a test then records comes from
      // its own marks. Answers such as layoutSlots must be set after this call, since it resets
      // them.
      VKRHostOps.Draw(cid, state.get(), dirty.get(), 3, 0);
      gRec = Recorded{};
   }
   void Draw() { VKRHostOps.Draw(cid, state.get(), dirty.get(), 3, 0); }
   // The setters reached, without the calls every preparation makes.
   std::vector<std::string> Setters() const
   {
      // Sorted and without repeats, so a test compares which setters were reached, not their order
      // or number. SetShaderResources for the vertex and pixel stages appears once here; Count
      // gives 2.
      std::vector<std::string> out;
      for (const std::string &c : gRec.calls) {
         if (c != "SetShimConstants" && c != "Draw") {
            out.push_back(c);
         }
      }
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
      return out;
   }
   uint32_t Count(const char *name) const
   {
      return static_cast<uint32_t>(std::count(gRec.calls.begin(), gRec.calls.end(), name));
   }
   std::unique_ptr<Shim3DDrawState> state;
   std::unique_ptr<Shim3DDirtyState> dirty;
   // Storage behind the pointers in VKRenderer.shaders, one record for each stage.
   VKRShader shaders[SHIM3D_NUM_STAGES];
   uint32_t cid = 0;
};

// Starts from a settled state and marks one thing per row, so a setter that is missing or extra
// points to the dirty bit that caused it. The state itself does not change between rows: the marks
// alone have to trigger the setters.
TEST_F(VkrDrawOps, EachGroupAndFieldReachesItsSetters)
{
   struct Row {
      const char *what;
      // The groups go to dirty->flags, the fields to dirty->renderStates and the stages to
      // dirty->shaderStages.
      uint32_t groups;
      uint64_t fields;
      uint32_t stages;
      std::vector<std::string> setters;
   };
   using V = std::vector<std::string>;
   // Group 0x8 and a field usually work together: 0x8 with 0x20 sets the stencil reference, while
   // either alone sets nothing. Primitive restart, half pixel and scissor test act without the
   // group. The topology group is quiet because the topology value is the same as before, and the
   // UAV group reaches only SetShaders because the state has no UAV start slot.
   const Row rows[] = {
      {"viewports", 0x1, 0, 0, V{"SetScissor", "SetViewports"}},
      {"scissors", 0x2, 0, 0, V{"SetScissor"}},
      {"render targets", 0x4, 0, 0, V{"SetFramebuffer", "SetSampleState", "SetShaders"}},
      {"render states alone", 0x8, 0, 0, V{}},
      {"stencil ref", 0x8, 0x20, 0, V{"SetStencilReference"}},
      {"stencil compare mask", 0x8, 0x40, 0, V{"SetStencilCompareMask"}},
      {"stencil write mask", 0x8, 0x80, 0, V{"SetDepthStencilState", "SetStencilWriteMask"}},
      {"depth func", 0x8, 0x800, 0, V{"SetDepthStencilState"}},
      {"depth bias", 0x8, 0x2000000, 0, V{"SetDepthBias", "SetRasterizationState"}},
      {"depth bias clamp", 0x8, 0x200000000, 0, V{"SetDepthBias"}},
      {"line width", 0x8, 0x10000000, 0, V{"SetLineWidth", "SetRasterizationState"}},
      {"cull mode", 0x8, 0x400, 0, V{"SetRasterizationState"}},
      {"multisample", 0x8, 0x4000000, 0, V{"SetSampleState"}},
      {"forced samples", 0x8, 0x1000000000, 0, V{"SetSampleState"}},
      {"depth enable", 0x8, 0x1, 0, V{"SetDepthStencilState", "SetShaders", "SetStencilWriteMask"}},
      {"point sprite", 0x8, 0x10, 0, V{"SetShaders"}},
      {"field without its group", 0, 0x20, 0, V{}},
      {"primitive restart", 0, 0x80000000, 0, V{"SetPrimitiveTopology"}},
      {"half pixel", 0, 0x40000000, 0, V{"SetScissor", "SetViewports"}},
      {"scissor test", 0, 0x80000, 0, V{"SetScissor"}},
      {"shaders", 0x10, 0, 0, V{"SetShaderResources", "SetShaders"}},
      {"input buffers", 0x40, 0, 0, V{"SetVertexBuffers"}},
      {"input layout", 0x80, 0, 0, V{"SetShaders", "SetVertexLayout"}},
      {"same topology", 0x100, 0, 0, V{}},
      {"shader resources", 0x200, 0, 0, V{"SetShaderResources", "SetShaders"}},
      {"stream output", 0x400, 0, 0, V{"SetShaders", "SetStreamOutput"}},
      // No stage's key reads the blend state: the shaders stay as they are.
      {"blend", 0x1000, 0, 0, V{"SetBlendConstants", "SetBlendState"}},
      {"samplers", 0x2000, 0, 0, V{"SetShaderResources"}},
      {"uavs", 0x8000, 0, 0, V{"SetShaders"}},
      {"vertex shader bit", 0, 0, 0x1, V{"SetPrimitiveTopology"}},
      // A hull or domain change alone turns a patch list on or off.
      {"hull shader bit", 0, 0, 0x8, V{"SetPrimitiveTopology"}},
      {"domain shader bit", 0, 0, 0x10, V{"SetPrimitiveTopology"}},
   };
   Settle();
   for (const Row &r : rows) {
      // A fresh record also puts resourcesChanged back to true, which the shader resources row
      // needs to reach SetShaders.
      gRec = Recorded{};
      dirty->flags = r.groups;
      dirty->renderStates = r.fields;
      dirty->shaderStages = static_cast<uint8_t>(r.stages);
      Draw();
      EXPECT_EQ(Setters(), r.setters) << r.what;
      EXPECT_EQ(Count("SetShimConstants"), 1u) << r.what;
      EXPECT_EQ(Count("Draw"), 1u) << r.what;
      EXPECT_EQ(dirty->flags, 0u) << r.what << ": the record is clean after the draw";
   }
}

TEST_F(VkrDrawOps, UnchangedShaderResourcesDoNotSetTheShaders)
{
   Settle();
   // Set after Settle, which would put it back to true. With the answer false, the same dirty
   // group that leads to SetShaders in the table above stops at SetShaderResources.
   gRec.resourcesChanged = false;
   dirty->flags = SHIM3D_DIRTY_SHADER_RESOURCES;
   Draw();
   EXPECT_EQ(Setters(), std::vector<std::string>{"SetShaderResources"});
}

// The viewport count follows the geometry shader, not the state, which has a size for viewport 0
// only. Binding the shader raises the count from 1 to 16 with one scissor call for each viewport,
// and unbinding it brings both back to 1, although the viewport and scissor groups are never
// marked.
TEST_F(VkrDrawOps, AViewportIndexGeometryShaderGivesSixteenViewports)
{
   Settle();
   VKRDrawShaderInfo gsInfo{};
   gsInfo.writesViewportIndex = true;
   gsInfo.primitiveClass = 2;
   Bind(SHIM3D_STAGE_GS, gsInfo);
   dirty->flags = SHIM3D_DIRTY_SHADERS;
   dirty->shaderStages = 1u << SHIM3D_STAGE_GS;
   Draw();
   EXPECT_EQ(gRec.viewportCount, 16u);
   EXPECT_EQ(Count("SetScissor"), 16u);
   EXPECT_EQ(gRec.shaders[2], ShaderOf(SHIM3D_STAGE_GS));
   gRec = Recorded{};
   // The same group and stage bit as before, now with no shader in the slot: the return to one
   // viewport must not need any other mark.
   Unbind(SHIM3D_STAGE_GS);
   dirty->flags = SHIM3D_DIRTY_SHADERS;
   dirty->shaderStages = 1u << SHIM3D_STAGE_GS;
   Draw();
   EXPECT_EQ(gRec.viewportCount, 1u);
   EXPECT_EQ(Count("SetScissor"), 1u);
}

// Only the stream-output group is marked in both halves, so this one change has to reach the
// framebuffer, the pixel shader and the rasterization state, and the switch back has to restore
// them.
TEST_F(VkrDrawOps, NoRasterizedStreamBindsNoPixelShaderAndNoTargets)
{
   Settle();
   // The draw state holds plain pointers to these layouts, so both must outlive the draws below.
   const std::unique_ptr<VKRStreamOutput> none = Layout(0xFF), first = Layout(0);
   state->streamOutput = none.get();
   dirty->flags = SHIM3D_DIRTY_STREAM_OUT;
   Draw();
   EXPECT_EQ(gRec.framebufferMask, 0u);
   EXPECT_EQ(gRec.shaders[1], nullptr) << "no pixel shader";
   EXPECT_EQ(gRec.shaders[0], ShaderOf(SHIM3D_STAGE_VS));
   EXPECT_EQ(Count("SetRasterizationState"), 1u) << "rasterization turned off";
   gRec = Recorded{};
   state->streamOutput = first.get();
   dirty->flags = SHIM3D_DIRTY_STREAM_OUT;
   Draw();
   EXPECT_EQ(gRec.framebufferMask, 0x1u);
   EXPECT_EQ(gRec.shaders[1], ShaderOf(SHIM3D_STAGE_PS));
}

// The dynamic blend constants matter only if a factor that reads them applies to a channel that is
// written. Each row builds a real blend state with VKR_Blend_Build and checks the flag that
// reaches SetBlendState.
TEST_F(VkrDrawOps, TheBlendStateSaysWhetherItReadsTheBlendConstants)
{
   struct Row {
      const char *what;
      uint8_t src, dst, srcAlpha, dstAlpha;
      uint8_t mask;
      bool uses;
   };
   // SVGA factors: 2 ONE, 5 SRCALPHA, 6 INVSRCALPHA, 12 BLENDFACTOR,
   // 13 INVBLENDFACTOR, 18 BLENDFACTORALPHA, 19 INVBLENDFACTORALPHA.
   const Row rows[] = {
      {"source alpha", 5, 6, 2, 2, 0xF, false},
      {"colour constant", 12, 6, 2, 2, 0xF, true},
      {"inverse colour constant as destination", 5, 13, 2, 2, 0xF, true},
      {"alpha constant on alpha", 5, 6, 18, 2, 0xF, true},
      {"inverse alpha constant, alpha written", 2, 2, 2, 19, 0x8, true},
      {"colour constant, colour not written", 12, 6, 2, 2, 0x8, false},
   };
   for (const Row &r : rows) {
      Shim3DBlendTarget t{};
      t.blendEnable = 1;
      t.srcBlend = r.src;
      t.destBlend = r.dst;
      t.blendOp = 1;
      t.srcBlendAlpha = r.srcAlpha;
      t.destBlendAlpha = r.dstAlpha;
      t.blendOpAlpha = 1;
      t.renderTargetWriteMask = r.mask;
      // Local to one pass of the loop; the state points to it only for the draw below and gets a
      // new pointer on the next pass.
      VKRBlendState blend{};
      VKR_Blend_Build(false, &t, 1, &blend);
      gRec = Recorded{};
      state->blendState = &blend;
      dirty->flags = SHIM3D_DIRTY_BLEND;
      Draw();
      EXPECT_EQ(Count("SetBlendState"), 1u) << r.what;
      EXPECT_EQ(gRec.blendUsesConstants, r.uses) << r.what;
   }
   gRec = Recorded{};
   // Replaces the pointer to the last row's blend state, whose lifetime ended with the loop, and
   // covers the case of no blend state at all.
   state->blendState = nullptr;
   dirty->flags = SHIM3D_DIRTY_BLEND;
   Draw();
   EXPECT_FALSE(gRec.blendUsesConstants) << "no blend state";
}

// Calls the rule directly, without a device or a context. The result is the viewport cut to 0 to
// 32768 and, with the test on, to the scissor as well; where nothing is left it is all zeros, not
// a rectangle with crossed edges.
TEST(VkrDrawRules, ScissorsFromViewports)
{
   struct Row {
      VKRScissorInputs in;
      Shim3DScissorRect out;
   };
   // The first four numbers are edges, not an origin and a size: -10 to 20 becomes 0 to 20, where
   // a width of 20 would end at 10. With the test on, 0 to 32 meets the scissor's 8 to 50 in 8 to
   // 32. The INT32 limits in the last row must pass through without overflow.
   const Row rows[] = {
      {{0, 0, 64, 64, false, {}}, {0, 0, 64, 64}},
      {{-10, -5, 20, 30, false, {}}, {0, 0, 20, 30}},
      // entirely left of the bounds
      {{-100, 0, -20, 10, false, {}}, {0, 0, 0, 0}},
      // a scissor that does not meet the viewport
      {{0, 0, 32, 32, true, {40, 40, 50, 50}}, {0, 0, 0, 0}},
      {{0, 0, 32, 32, true, {8, 4, 50, 20}}, {8, 4, 32, 20}},
      // the test off ignores the scissor
      {{0, 0, 32, 32, false, {40, 40, 50, 50}}, {0, 0, 32, 32}},
      {{0, 0, 40000, 50000, false, {}}, {0, 0, 32768, 32768}},
      {{0, 0, 10, 10, true, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}, {0, 0, 10, 10}},
   };
   for (const Row &r : rows) {
      const Shim3DScissorRect s = VKR_Draw_ScissorFor(r.in);
      EXPECT_EQ(s.left, r.out.left);
      EXPECT_EQ(s.top, r.out.top);
      EXPECT_EQ(s.right, r.out.right);
      EXPECT_EQ(s.bottom, r.out.bottom);
   }
}

TEST_F(VkrDrawOps, IndexedDrawsWithoutA16Or32BitFormatReadTheNullBufferFromZero)
{
   Settle();
   // The index format is still 0 from SetUp's memset, so the draw gets the null buffer with 16-bit
   // indices, and the requested start index 9 becomes 0.
   VKRHostOps.DrawIndexed(cid, state.get(), dirty.get(), 6, 9, 0);
   EXPECT_EQ(gRec.indexBuffer, VKRDevice_GetNullVertexBuffer(dev));
   EXPECT_NE(gRec.indexBuffer, nullptr);
   EXPECT_EQ(gRec.indexType, uint32_t{VK_INDEX_TYPE_UINT16});
   EXPECT_EQ(gRec.indexOffset, 0u);
   EXPECT_EQ(gRec.drawFirst, 0u) << "start index forced to 0";
   EXPECT_TRUE(gRec.drawIndexed);
   // No dirty bit goes with this change, yet the next draw must see it: the index binding is read
   // from the state at the draw. With a valid format, the byte offset 12 and the start index 9
   // both arrive unchanged.
   state->indexFormat = 77; // R32_UINT
   state->indexBuffer.offset = 12;
   VKRHostOps.DrawIndexed(cid, state.get(), dirty.get(), 6, 9, 0);
   EXPECT_EQ(gRec.indexType, uint32_t{VK_INDEX_TYPE_UINT32});
   EXPECT_EQ(gRec.indexOffset, 12u);
   EXPECT_EQ(gRec.drawFirst, 9u);
}

TEST_F(VkrDrawOps, ADrawAfterADispatchReappliesShadersAndResources)
{
   // Bound before Settle, which leaves the compute stage in the state when the dispatch comes.
   Bind(SHIM3D_STAGE_CS, {});
   Settle();
   VKRHostOps.Dispatch(cid, state.get(), dirty.get(), 1, 1, 1);
   EXPECT_EQ(Count("Dispatch"), 1u);
   EXPECT_EQ(Count("SetDispatchShader"), 1u);
   // The dispatch leaves none of these groups marked in the caller's record, so the draw below has
   // to know from elsewhere that its shaders and resources need setting again.
   EXPECT_EQ(dirty->flags & VKR_DRAW_OTHER_KIND_GROUPS, 0u);
   gRec = Recorded{};
   Draw(); // Shim3D changed nothing
   EXPECT_EQ(Count("SetShaders"), 1u);
   EXPECT_EQ(Count("SetShaderResources"), 2u) << "vertex and pixel stages";
   gRec = Recorded{};
   // The second draw reaches no setter, so the reapplication happens once for a change of kind and
   // not on each draw.
   Draw();
   EXPECT_EQ(Setters(), std::vector<std::string>{}) << "once";
}

// SetUp leaves the compute stage unbound, and a dispatch in that state must not reach the
// encoder's Dispatch.
TEST_F(VkrDrawOps, DispatchWithoutComputeShaderIsSkipped)
{
   Settle();
   VKRHostOps.Dispatch(cid, state.get(), dirty.get(), 1, 1, 1);
   EXPECT_EQ(Count("Dispatch"), 0u);
}

// The draw state gives the first UAV slot and the pixel shader's count gives the end, here 3.
TEST_F(VkrDrawOps, DrawUAVsStartAtTheFirstSlotAndNotAboveSeven)
{
   VKRDrawShaderInfo ps{};
   ps.psOutputMask = 1;
   ps.uavCount = 3;
   Bind(SHIM3D_STAGE_PS, ps);
   struct Row {
      uint32_t first;
      bool bound;
      uint32_t start, end;
   };
   // The end is the larger of the start slot and the shader's count. Start 1 gives 1 to 3, so
   // slots 1 and 2; start 5 lies past the count and gives the empty range 5 to 5. From 8 on, and
   // for the unbound value, SetUAVs is not called.
   const Row rows[] = {{1, true, 1, 3}, {3, true, 3, 3}, {5, true, 5, 5}, {7, true, 7, 7},
                       {8, false, 0, 0}, {0xFFFFFFFFu, false, 0, 0}};
   Settle();
   for (const Row &r : rows) {
      gRec = Recorded{};
      state->uavSpliceIndex = r.first;
      dirty->flags = SHIM3D_DIRTY_UAVS;
      Draw();
      EXPECT_EQ(Count("SetUAVs"), r.bound ? 1u : 0u) << r.first;
      if (r.bound) {
         EXPECT_EQ(gRec.uavStart, r.start) << r.first;
         EXPECT_EQ(gRec.uavEnd, r.end) << r.first;
         EXPECT_LE(gRec.uavStart, gRec.uavEnd);
      }
   }
}

// A draw is left out when its topology lies outside 1 to 42, when there is no vertex shader, or
// when a patch list has just one of the hull and domain shaders. A patch list with both or with
// neither is drawn.
TEST_F(VkrDrawOps, DrawsThatMakeNoPipelineAreSkipped)
{
   struct Row {
      const char *what;
      uint32_t topology;
      bool vs, hs, ds;
      bool drawn;
   };
   const Row rows[] = {
      {"topology 0", 0, true, false, false, false},
      {"topology 43", 43, true, false, false, false},
      {"no vertex shader", 1, false, false, false, false},
      {"patch list, hull only", 13, true, true, false, false},
      {"patch list, domain only", 13, true, false, true, false},
      {"patch list, both", 13, true, true, true, true},
      {"patch list, neither", 13, true, false, false, true},
      {"topology 42", 42, true, true, true, true},
   };
   for (const Row &r : rows) {
      gRec = Recorded{};
      state->topology = r.topology;
      // Each stage is either bound or unbound on each row, so no shader is left over from the row
      // before.
      r.vs ? Bind(SHIM3D_STAGE_VS, {}) : Unbind(SHIM3D_STAGE_VS);
      r.hs ? Bind(SHIM3D_STAGE_HS, {}) : Unbind(SHIM3D_STAGE_HS);
      r.ds ? Bind(SHIM3D_STAGE_DS, {}) : Unbind(SHIM3D_STAGE_DS);
      // Marks the record anew for each row. Several rows in turn use topology 13, and an unchanged
      // topology would otherwise reach no setter, while the check below expects one for each row
      // that is drawn.
      Shim3D_InitRenderState(dirty.get());
      Draw();
      EXPECT_EQ(Count("Draw"), r.drawn ? 1u : 0u) << r.what;
      EXPECT_EQ(Count("SetPrimitiveTopology"), r.drawn ? 1u : 0u) << r.what;
   }
}

TEST_F(VkrDrawOps, IndirectFormsNeedABufferOfArguments)
{
   Settle();
   // None of these three ids names a surface: one was never registered, one is the unbound value
   // and one lies just below it. The compute shader is bound so that the dispatch can be skipped
   // only for its missing arguments.
   VKRHostOps.DrawInstancedIndirect(cid, state.get(), dirty.get(), 12345, 0);
   VKRHostOps.DrawIndexedInstancedIndirect(cid, state.get(), dirty.get(), 0xFFFFFFFFu, 0);
   Bind(SHIM3D_STAGE_CS, {});
   VKRHostOps.DispatchIndirect(cid, state.get(), dirty.get(), 0xFFFFFFF0u, 0);
   EXPECT_EQ(Count("Draw"), 0u);
   EXPECT_EQ(Count("Dispatch"), 0u);

   VKRSurfaceDesc d{};
   d.sid = 40;
   d.format = SVGA3D_BUFFER;
   d.dimension = QEL3D_SURFACE_DIM_BUFFER;
   d.bindFlags = QEL3D_SURFACE_BIND_VERTEX_BUFFER;
   d.miscFlags = QEL3D_SURFACE_MISC_DRAWINDIRECT_ARGS;
   d.mipLevels = d.sampleCount = d.depth = d.arraySize = d.height = 1;
   d.width = 64;
   VKRSurface *args = VKR_Surface_Create(dev, &d, nullptr);
   ASSERT_NE(args, nullptr);
   // The slots find surfaces by id in this table, so the test registers the buffer by hand and
   // later takes it out before destroying it.
   VKRenderer.surfaces[40] = args;
   // The arguments start at byte 4. An indirect draw reads four 32-bit values, so it ends at byte
   // 20 of the 64.
   VKRHostOps.DrawInstancedIndirect(cid, state.get(), dirty.get(), 40, 4);
   EXPECT_EQ(Count("Draw"), 1u);
   EXPECT_EQ(gRec.indirect, args);
   EXPECT_EQ(Count("SetDrawIndirectBuffer"), 2u) << "set, then cleared";
   VKRHostOps.DispatchIndirect(cid, state.get(), dirty.get(), 40, 0);
   EXPECT_EQ(Count("Dispatch"), 1u);
   EXPECT_EQ(Count("SetDispatchIndirectBuffer"), 2u);
   VKRenderer.surfaces[40] = nullptr;
   VKR_Surface_Destroy(dev, args);
}

// A buffer whose bind flags give it no usage for a binding reads as unbound
// there (its VkBuffer could not be bound): vertex, index and indirect
// arguments; the same buffer with the flag is bound.
TEST_F(VkrDrawOps, BuffersWithoutTheBindFlagReadAsUnbound)
{
   struct Case {
      const char *name;
      uint16_t bind, misc;
      bool vertex, index, indirect;  // bound as each
   } const cases[] = {
      {"no flags", 0, 0, false, false, false},
      {"vertex buffer", QEL3D_SURFACE_BIND_VERTEX_BUFFER, 0, true, false, false},
      {"index buffer", QEL3D_SURFACE_BIND_INDEX_BUFFER, 0, false, true, false},
      {"indirect arguments", 0, QEL3D_SURFACE_MISC_DRAWINDIRECT_ARGS, false, false, true},
      {"constant buffer", QEL3D_SURFACE_BIND_CONSTANT_BUFFER, 0, false, false, false},
   };
   // Each case puts the same buffer in all three roles, so its flags alone decide which binding
   // sees it.
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      VKRSurfaceDesc d{};
      d.sid = 41;
      d.format = SVGA3D_BUFFER;
      d.dimension = QEL3D_SURFACE_DIM_BUFFER;
      d.bindFlags = c.bind;
      d.miscFlags = c.misc;
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = d.height = 1;
      d.width = 256;
      VKRSurface *b = VKR_Surface_Create(dev, &d, nullptr);
      ASSERT_NE(b, nullptr);
      ASSERT_NE(b->buffer, VK_NULL_HANDLE);
      VKRenderer.surfaces[41] = b;
      Settle();
      // Makes the recorded SetVertexLayout answer one slot, so that vertex buffer 0 is passed on;
      // it comes after Settle, which resets the answer to 0.
      gRec.layoutSlots = 1;
      state->vertexBuffers[0] = {41, 16, 0, 0};
      // Both groups are needed: the layout group gets the new slot count asked for, and the buffer
      // group gets the new binding set.
      dirty->flags |= SHIM3D_DIRTY_INPUT_LAYOUT | SHIM3D_DIRTY_INPUT_BUFFERS;
      dirty->vertexBufferCount = 1;
      state->indexBuffer = {41, 0, 0, 0};
      state->indexFormat = SVGA3D_R16_UINT;
      VKRHostOps.DrawIndexedInstanced(cid, state.get(), dirty.get(), 3, 1, 0, 0, 0);
      ASSERT_FALSE(gRec.vertexSurfaces.empty());
      EXPECT_EQ(gRec.vertexSurfaces[0], c.vertex ? b : nullptr);
      // The 16-bit format is valid here, so a buffer without index usage arrives as null and not
      // as the null vertex buffer that stands in when the format is missing.
      EXPECT_EQ(gRec.indexBuffer, c.index ? b : nullptr);
      VKRHostOps.DrawInstancedIndirect(cid, state.get(), dirty.get(), 41, 0);
      EXPECT_EQ(gRec.indirect, c.indirect ? b : nullptr);
      // The indexed draw takes place even with null bindings, which gives 1; the indirect draw
      // adds one only if the buffer can hold arguments.
      EXPECT_EQ(Count("Draw"), c.indirect ? 2u : 1u) << "an indirect draw without arguments is skipped";
      // Unbinds the buffer before it is destroyed, because the next case's Settle draws with this
      // same state.
      state->vertexBuffers[0].sid = 0xFFFFFFFFu;
      state->indexBuffer.sid = 0xFFFFFFFFu;
      VKRenderer.surfaces[41] = nullptr;
      VKR_Surface_Destroy(dev, b);
   }
}

// A draw is skipped when the predicate's result equals the value in the state. The query was never
// begun and reads as false, so value 0 skips and value 1 draws.
TEST_F(VkrDrawOps, AFalsePredicateSkipsEveryForm)
{
   Settle();
   uint32_t id = 0;
   VKRQuery *q = VKR_Query_Create(dev, VKR_QT_OCCLUSIONPREDICATE, 0, 0, nullptr, &id);
   ASSERT_NE(q, nullptr);
   VKRenderer.queries[id] = q;
   state->predication = {id, 0}; // never begun: predicate false, value false
   // With a compute shader bound, the predicate is the only reason left for the dispatch to be
   // skipped.
   Bind(SHIM3D_STAGE_CS, {});
   Draw();
   VKRHostOps.DrawIndexed(cid, state.get(), dirty.get(), 3, 0, 0);
   VKRHostOps.DrawInstanced(cid, state.get(), dirty.get(), 3, 2, 0, 0);
   VKRHostOps.DrawAuto(cid, state.get(), dirty.get());
   VKRHostOps.Dispatch(cid, state.get(), dirty.get(), 1, 1, 1);
   // Not even a setter was reached, so the predicate is tested before any state goes to the
   // encoder.
   EXPECT_TRUE(gRec.calls.empty());
   state->predication.value = 1;
   Draw();
   EXPECT_EQ(Count("Draw"), 1u);
   VKRenderer.queries[id] = nullptr;
   VKR_CommandEncoder_DestroyQuery(enc, q);
}

// Settle leaves the dirty record clean, and the draw in the other context marks nothing itself.
// The setters reached here come from the change of context alone, since the encoder still holds
// what the first context had set.
TEST_F(VkrDrawOps, AContextSwitchMarksEverything)
{
   Settle();
   const uint32_t other = VKR_HostOps_DefineContext(true);
   VKRHostOps.Draw(other, state.get(), dirty.get(), 3, 0);
   EXPECT_EQ(Count("SetFramebuffer"), 1u);
   EXPECT_EQ(Count("SetShaders"), 1u);
   EXPECT_EQ(Count("SetVertexLayout"), 1u);
   VKR_HostOps_DestroyContext(other);
}

// There is no Settle: the first draw in a context sets everything, so the edits to the render
// states need no dirty bits. The same state is then drawn in a DX context to show that the context
// kind makes the difference.
TEST_F(VkrDrawOps, LegacyContextsMakeDepthReadOnlyWithoutDepthWrites)
{
   const uint32_t legacy = VKR_HostOps_DefineContext(false);
   state->renderStates.zEnable = 1;
   state->renderStates.zWriteEnable = 0;
   state->renderStates.stencilWriteMask = 0xFF;
   VKRHostOps.Draw(legacy, state.get(), dirty.get(), 3, 0);
   EXPECT_EQ(gRec.depthStencilFlags & (VKR_DS_DEPTH_READ_ONLY | VKR_DS_STENCIL_READ_ONLY),
             VKR_DS_DEPTH_READ_ONLY | VKR_DS_STENCIL_READ_ONLY);
   // The state asks for a stencil write mask of 0xFF, but the read-only flag overrides it with 0;
   // the DX context below passes 0xFF on.
   EXPECT_EQ(gRec.stencilWriteMask, 0u) << "stencil read-only writes nothing";
   gRec = Recorded{};
   VKRHostOps.Draw(cid, state.get(), dirty.get(), 3, 0);
   EXPECT_EQ(gRec.depthStencilFlags & VKR_DS_DEPTH_READ_ONLY, 0u) << "a DX context does not";
   EXPECT_EQ(gRec.stencilWriteMask, 0xFFu);
   VKR_HostOps_DestroyContext(legacy);
}

TEST_F(VkrDrawOps, ClearAndColorFillWithoutAViewDoNothing)
{
   VKRHostOps.ColorFill(nullptr, 0xFFFFFFFFu, 1, 0, nullptr);
   // A view whose Vulkan handle is null, which has to be treated like no view at all, both as a
   // fill target and in a render target slot.
   VKRResourceView noObject{};
   const QELRenderOpsRect r{0, 0, 4, 4};
   VKRHostOps.ColorFill(&noObject, 0xFFFFFFFFu, 1, 0, &r);
   VKRHostOps.ColorFill(&noObject, 0xFFFFFFFFu, 5, 0, &r);  // the raster-operation fill
   EXPECT_TRUE(gRec.calls.empty());
   const float rgba[4] = {1, 0, 0, 1};
   VKRHostOps.Clear(cid, state.get(), dirty.get(), VKR_CLEAR_COLOR, rgba, 1.0f, 0, 0, nullptr);
   state->renderTargetViews[2] = &noObject;
   VKRHostOps.Clear(cid, state.get(), dirty.get(), VKR_CLEAR_COLOR, rgba, 1.0f, 0, 0, nullptr);
   EXPECT_TRUE(gRec.calls.empty());
   // With one view that has its Vulkan object every target is bound and cleared.
   VKRResourceView real{};
   // An invented handle that is only compared with null: the recording table makes no Vulkan call
   // with it.
   real.vkView = reinterpret_cast<VkImageView>(uintptr_t{0x1234});
   state->renderTargetViews[5] = &real;
   VKRHostOps.Clear(cid, state.get(), dirty.get(), VKR_CLEAR_COLOR, rgba, 1.0f, 0, 0, nullptr);
   // The clear binds all eight target slots, not just the one the pixel shader writes and not just
   // slot 5, which holds the view.
   EXPECT_EQ(gRec.framebufferMask, 0xFFu);
   EXPECT_EQ(Count("ClearAttachments"), 1u);
}

// ---- ColorFill on lavapipe ----

class VkrColorFill : public VkrDrawTest {};

// Uses the encoder's own operations and real pixels. The draw counter tells the two ways of
// filling apart: a copy leaves it unchanged and a raster operation adds one.
TEST_F(VkrColorFill, CopyClearsTheRectangleToTheColourOverTwoFiftyFive)
{
   const float black[4] = {0, 0, 0, 0};
   uint32_t bits[4];
   // The clear takes its colour as raw 32-bit words, so the floats are copied bit for bit and not
   // converted to integers.
   memcpy(bits, black, sizeof bits);
   VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, bits, 0, 0, nullptr, 0.0f);
   // An origin and a size, unlike the scissor edges above: x runs from 2 to 5 and y from 1 to 3.
   const QELRenderOpsRect r{2, 1, 4, 3};
   const uint32_t draws = enc->counts.draws;
   // The colour is packed with alpha on top: 0x80 is alpha 128 and 0xFF red, so a filled pixel
   // reads back as 255, 0, 0, 128. Pixel (2, 1) is the first of them, at byte (8 + 2) * 4 = 40.
   VKRHostOps.ColorFill(&view, 0x80FF0000u, 1, 0, &r);
   EXPECT_EQ(enc->counts.draws, draws) << "a copy fill is a clear";
   std::vector<uint8_t> px = ReadBack();
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         const bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
         const uint8_t *p = &px[(y * 8 + x) * 4];
         const uint8_t expect[4] = {static_cast<uint8_t>(inside ? 255 : 0), 0, 0,
                                    static_cast<uint8_t>(inside ? 128 : 0)};
         ASSERT_EQ(0, memcmp(p, expect, 4)) << x << "," << y << ": " << int(p[0]) << " "
                                            << int(p[3]);
      }
   }
   // Any other logic op is the blitter's raster-operation fill: NXOR with the
   // same colour sets every bit inside and leaves the rest.
   VKRHostOps.ColorFill(&view, 0x80FF0000u, 6, 0x66, &r);
   EXPECT_EQ(enc->counts.draws, draws + 1);
   px = ReadBack();
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         const bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
         const uint8_t *p = &px[(y * 8 + x) * 4];
         for (uint32_t c = 0; c < 4; c++) {
            ASSERT_EQ(p[c], inside ? 255 : 0) << x << "," << y << " channel " << c;
         }
      }
   }
}

}  // namespace
