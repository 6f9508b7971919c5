// The DX road of a draw: state application and the DX and context-free
// operations, seen in the host's snapshots.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "hostops/shim/tests/shimFixture.h"
#include "lib/stateFFP/stateFFPDX.h"
#include "lib/svga/svga3dFormatTable.h"
#include "public/qelRenderOpsUtil.h"

namespace {

// Gives a test one DX context, the DX state record dx and the mark record dd. A test writes values
// into dx, says in dd which of them changed, and reads what the host would have seen from the
// snapshot that Draw returns. The shim leaves dd as it found it, so marks stay in force for later
// draws until the test clears or replaces them.
class Shim3DDXTest : public Shim3DStartedTest {
 protected:
   void SetUp() override
   {
      Shim3DStartedTest::SetUp();
      // With consumption off, the shim's own dirty record also survives the draw and marks add up
      // from draw to draw. A test that compares exact flags after a second draw has to call
      // Shim3D_ResetRenderStateChanges in between.
      fake.consumeDirty = false; // the snapshots show what Shim3D marked
      QEL3dDXContext_Init(&dx);
      memset(&dd, 0, sizeof dd);
      cid = Shim3D_DefineContext(true);
      // A fresh context's dirty record holds its DX defaults; start clean.
      Shim3D_ResetRenderStateChanges(&Ctx(uint32_t(cid))->dirtyState);
      Ctx(uint32_t(cid))->dirtyState.flags = 0;
   }

   // Draws and returns the host's snapshot.
   FakeHostCall Draw()
   {
      // Clearing the log first makes entry 0 the draw issued here. If no draw reached the host,
      // at() throws, so the test fails instead of reading an older snapshot.
      fake.calls.clear();
      Shim3D_DXDraw(cid, &dx, &dd, 3, 0);
      return fake.CallsOf(HOSTOPS_SLOT_Draw).at(0);
   }

   QEL3dDXContext dx;
   QEL3dDXContextDirty dd;
   int32_t cid = -1;
};

QELDXSRViewDesc SRV()
{
   QELDXSRViewDesc d{};
   d.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   return d;
}

// Defines n shader-resource views, buffer UA views and samplers (sampler i
// with maximum LOD i, so that they differ) and appends their handles.
void DefineBindables(int n, std::vector<int32_t> &srvs, std::vector<int32_t> &uavs,
                     std::vector<int32_t> &samplers)
{
   for (int i = 0; i < n; i++) {
      QELDXSRViewDesc sd = SRV();
      srvs.push_back(Shim3D_DXDefineShaderResourceView(1, &sd));
      QELDXUAViewDesc ud{};
      ud.resourceDimension = QELDX_RESOURCE_BUFFER;
      uavs.push_back(Shim3D_DXDefineUAView(1, &ud));
      QELDXSamplerStateDesc smp{};
      smp.maxLOD = float(i);
      samplers.push_back(Shim3D_DXDefineSamplerState(&smp));
   }
}

// Takes the DX dirty bits one at a time. A row sets one bit in the DX record, fills in the
// matching state, and names the shim flags and the draw-state values that must follow. An exact
// comparison of the flags also catches a bit that sets more than its own share.
TEST_F(Shim3DDXTest, EachDirtyBitAppliesItsState)
{
   QELDXSRViewDesc srvDesc = SRV();
   QELDXRTViewDesc rtvDesc{};
   rtvDesc.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   QELDXDSViewDesc dsvDesc{};
   dsvDesc.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   QELDXUAViewDesc uavDesc{};
   uavDesc.resourceDimension = QELDX_RESOURCE_BUFFER;
   QELDXSamplerStateDesc samplerDesc{};
   QELDXBlendStateDesc blendDesc{};
   QELDXStreamOutputDesc soDesc{};
   QELDXInputElement elements[1]{};
   // The objects are made once, before the table, because the rows capture their handles. Handles
   // are defined without a context, so the same ones serve the separate context that each row
   // creates.
   int32_t srv = Shim3D_DXDefineShaderResourceView(1, &srvDesc);
   int32_t rtv = Shim3D_DXDefineRenderTargetView(1, &rtvDesc);
   int32_t dsv = Shim3D_DXDefineDepthStencilView(1, &dsvDesc);
   int32_t uav = Shim3D_DXDefineUAView(1, &uavDesc);
   int32_t sampler = Shim3D_DXDefineSamplerState(&samplerDesc);
   int32_t blend = Shim3D_DXDefineBlendState(&blendDesc);
   int32_t so = Shim3D_DXDefineStreamOutput(&soDesc);
   int32_t layout = Shim3D_DXDefineElementLayout(1, elements);
   QELDXDepthStencilStateDesc dsStateDesc{};
   QELDXRasterizerStateDesc rsStateDesc{};
   int32_t dsState = Shim3D_DXDefineDepthStencilState(&dsStateDesc);
   int32_t rsState = Shim3D_DXDefineRasterizerState(&rsStateDesc);
   // The draw state holds pointers to table entries where the DX record holds handles, so expected
   // values go through the same table lookup.
   auto obj = [](Shim3DTable t, int32_t h) { return Shim3D_TableEntry(t, uint32_t(h)); };
   ShimTest_Settings(false, false);
   // The interface row would be dropped without this setting, as InterfacesNeedTheirSetting shows.
   // It is put back to 0 after the loop because the configuration is shared with the other tests.
   QELConfig.qel_shim_shaderInterfaces = 1;

   struct Row {
      uint32_t bit;
      uint32_t flags; // Shim3D dirty flags expected
      std::function<void(QEL3dDXContext &, QEL3dDXContextDirty &)> set;
      std::function<void(const Shim3DDrawState &, const Shim3DDirtyState &)> check;
   };
   const Row rows[] = {
      {0x1, 0x10,
       [](auto &c, auto &d) {
          // 0x25 names stages 0, 2 and 5. The record carries shader ids for the other stages as
          // well, and stage 1 must keep its empty 0xFFFFFFFF: the mask decides what is copied, not
          // the presence of a value.
          d.shaderStages = 0x25;
          for (int s = 0; s < 6; s++) {
             c.stages[s].shaderId = 100 + s;
          }
       },
       [](const auto &st, const auto &dt) {
          EXPECT_EQ(st.shaders[0].shaderId, 100u);
          EXPECT_EQ(st.shaders[1].shaderId, 0xFFFFFFFFu);
          EXPECT_EQ(st.shaders[2].shaderId, 102u);
          EXPECT_EQ(st.shaders[5].shaderId, 105u);
          EXPECT_EQ(dt.shaderStages, 0x25);
       }},
      {0x2, 0x4000,
       [](auto &c, auto &d) {
          d.constantBufferStages = 0x2;
          // Changed bindings and changed offsets have separate masks, and the slots to copy are
          // the union of the two: 0x1 | 0x4 = 0x5, so slots 0 and 2. Slot 1 has a buffer in the
          // record but stands in neither mask, and so it stays unbound.
          d.stages[1].constantBufferBindings = 0x1;
          d.stages[1].constantBufferOffsets = 0x4;
          c.stages[1].constantBuffers[0] = {7, 16, 256};
          c.stages[1].constantBuffers[2] = {8, 32, 64};
          c.stages[1].constantBuffers[1] = {9, 0, 0};
       },
       [](const auto &st, const auto &dt) {
          EXPECT_EQ(st.constantBuffers[1][0].sid, 7u);
          EXPECT_EQ(st.constantBuffers[1][0].offset, 16u);
          EXPECT_EQ(st.constantBuffers[1][0].size, 256u);
          EXPECT_EQ(st.constantBuffers[1][2].sid, 8u);
          EXPECT_EQ(st.constantBuffers[1][1].sid, 0xFFFFFFFFu) << "not in the mask";
          EXPECT_EQ(dt.stages[1].constantBufferMask, 0x5);
       }},
      {0x4, 0x200,
       [&](auto &c, auto &d) {
          d.shaderResourceStages = 0x1;
          d.stages[0].shaderResourceViews[0] = 1u << 3;
          // The view masks are split into 64-bit words, so bit 1 of word 1 is slot 64 + 1 = 65.
          // Its handle of -1 means no view: the slot is stored as null and is still reported as
          // changed.
          d.stages[0].shaderResourceViews[1] = 1u << 1;
          c.stages[0].shaderResourceViews[3] = srv;
          c.stages[0].shaderResourceViews[65] = -1;
       },
       [&](const auto &st, const auto &dt) {
          EXPECT_EQ(st.shaderResourceViews[0][3], obj(SHIM3D_TABLE_SR_VIEWS, srv));
          EXPECT_NE(st.shaderResourceViews[0][3], nullptr);
          EXPECT_EQ(st.shaderResourceViews[0][65], nullptr);
          EXPECT_EQ(dt.stages[0].srvMask[0], uint64_t(1) << 3);
          EXPECT_EQ(dt.stages[0].srvMask[1], uint64_t(1) << 1);
       }},
      {0x8, 0x2000,
       [&](auto &c, auto &d) {
          d.samplerStages = 0x2;
          d.stages[1].samplers = 0x3;
          c.stages[1].samplers[0] = sampler;
          c.stages[1].samplers[1] = -1;
       },
       [&](const auto &st, const auto &dt) {
          EXPECT_EQ(st.samplers[1][0], obj(SHIM3D_TABLE_SAMPLERS, sampler));
          EXPECT_EQ(st.samplers[1][1], nullptr);
          EXPECT_EQ(dt.stages[1].samplerMask, 0x3);
       }},
      {0x10, 0x40 | 0x8,
       [](auto &c, auto &d) {
          // One DX bit covers the index buffer and the vertex buffers. The index stride comes from
          // the format, 2 bytes for R16, since the record has 0 in that place. The format also
          // moves the restart index from the DX default 0xFFFFFFFF to 0xFFFF, which marks render
          // state 32 and explains the extra 0x8 in the expected flags. The 99 in the vertex
          // buffers is a fourth word that the draw state does not take over.
          c.indexBuffer = {9, 0, 12, 100, SVGA3D_R16_UINT};
          c.vertexBuffers[0] = {3, 16, 4, 99};
          c.vertexBuffers[1] = {4, 32, 8, 99};
          d.vertexBufferCount = 2;
       },
       [](const auto &st, const auto &dt) {
          EXPECT_EQ(st.indexBuffer.sid, 9u);
          EXPECT_EQ(st.indexBuffer.stride, 2u);
          EXPECT_EQ(st.indexBuffer.offset, 12u);
          EXPECT_EQ(st.indexFormat, uint32_t(SVGA3D_R16_UINT));
          EXPECT_EQ(st.renderStates.primitiveRestartIndex, 0xFFFFu);
          EXPECT_EQ(dt.renderStates, uint64_t(1) << 32);
          EXPECT_EQ(st.vertexBuffers[1].sid, 4u);
          EXPECT_EQ(st.vertexBuffers[1].stride, 32u);
          EXPECT_EQ(st.vertexBuffers[1].offset, 8u);
          // A count of 2 covers slots 0 and 1; the slot after them keeps the empty value from the
          // context's creation.
          EXPECT_EQ(st.vertexBuffers[2].sid, 0xFFFFFFFFu);
          EXPECT_EQ(dt.vertexBufferCount, 2);
       }},
      {0x20, 0x80, [&](auto &c, auto &) { c.elementLayoutId = layout; },
       [&](const auto &st, const auto &) {
          EXPECT_EQ(static_cast<void *>(st.elementLayout), obj(SHIM3D_TABLE_ELEMENT_LAYOUTS, layout));
       }},
      {0x40, 0x100, [](auto &c, auto &) { c.topology = 5; },
       [](const auto &st, const auto &) { EXPECT_EQ(st.topology, 5u); }},
      {0x80, 0x1008,
       [&](auto &c, auto &) {
          // Binding a blend state also carries the blend factor and the sample mask, both of which
          // are kept among the render states. That is why 0x8 is set next to 0x1000. The sample
          // mask has id 27; the exact comparison below shows that the factor changes without
          // setting a render-state bit of its own.
          c.blendStateId = blend;
          c.blendFactor[0] = 0.5f;
          c.blendFactor[3] = 0.25f;
          c.sampleMask = 0xF0;
       },
       [&](const auto &st, const auto &dt) {
          EXPECT_EQ(st.blendState, obj(SHIM3D_TABLE_BLEND_STATES, blend));
          float bf[4];
          Shim3DRenderStates_GetBlendFactor(&st.renderStates, bf);
          EXPECT_EQ(bf[0], 0.5f);
          EXPECT_EQ(bf[3], 0.25f);
          EXPECT_EQ(st.renderStates.multiSampleMask, 0xF0u);
          EXPECT_EQ(dt.renderStates, uint64_t(1) << 27);
       }},
      {0x100, 0x8, [&](auto &c, auto &) { c.depthStencilStateId = dsState; },
       [](const auto &, const auto &dt) {
          // The depth-stencil object must mark its own group of render states and leave the
          // rasterizer's alone. Id 0 (depth enable) and id 8 (fill mode) stand for the two groups,
          // and the next row checks the reverse.
          EXPECT_NE(dt.renderStates & uint64_t(1) << SHIM3D_RS_ZENABLE, 0u);
          EXPECT_EQ(dt.renderStates & uint64_t(1) << SHIM3D_RS_FILLMODE, 0u);
       }},
      {0x200, 0x8, [&](auto &c, auto &) { c.rasterizerStateId = rsState; },
       [](const auto &, const auto &dt) {
          EXPECT_NE(dt.renderStates & uint64_t(1) << SHIM3D_RS_FILLMODE, 0u);
          EXPECT_EQ(dt.renderStates & uint64_t(1) << SHIM3D_RS_ZENABLE, 0u);
       }},
      {0x400, 0x4,
       [&](auto &c, auto &d) {
          d.renderTargetCount = 2;
          c.renderTargetViewIds[0] = rtv;
          // A handle of -1 inside the count still occupies its place: slot 1 becomes null and the
          // reported count stays 2.
          c.renderTargetViewIds[1] = -1;
          c.depthStencilViewId = dsv;
       },
       [&](const auto &st, const auto &dt) {
          EXPECT_EQ(st.renderTargetViews[0], obj(SHIM3D_TABLE_RT_VIEWS, rtv));
          EXPECT_EQ(st.renderTargetViews[1], nullptr);
          EXPECT_EQ(st.depthStencilView, obj(SHIM3D_TABLE_DS_VIEWS, dsv));
          EXPECT_EQ(dt.renderTargetCount, 2);
       }},
      {0x800, 0x400,
       [&](auto &c, auto &) {
          c.streamOutputId = so;
          c.soTargets[0] = 11;
          c.soTargets[3] = 14;
       },
       [&](const auto &st, const auto &) {
          EXPECT_EQ(st.streamOutput, obj(SHIM3D_TABLE_STREAM_OUTPUTS, so));
          EXPECT_EQ(st.soTargets[0], 11u);
          EXPECT_EQ(st.soTargets[3], 14u);
       }},
      {0x1000, 0x1,
       [](auto &c, auto &d) {
          d.viewportCount = 2;
          c.viewports[1] = {1, 2, 3, 4, 0.5f, 1};
       },
       [](const auto &st, const auto &dt) {
          EXPECT_EQ(st.viewports[1].width, 3.0f);
          EXPECT_EQ(st.viewports[1].minDepth, 0.5f);
          EXPECT_EQ(dt.viewportCount, 2);
       }},
      {0x2000, 0x2,
       [](auto &c, auto &d) {
          d.scissorCount = 3;
          c.scissorRects[2] = {-1, -2, 30, 40};
       },
       [](const auto &st, const auto &dt) {
          EXPECT_EQ(st.scissorRects[2].left, -1);
          EXPECT_EQ(st.scissorRects[2].bottom, 40);
          EXPECT_EQ(dt.scissorRectCount, 3);
       }},
      {0x4000, 0x800, [](auto &c, auto &) { c.predicate = {5, 1}; },
       [](const auto &st, const auto &) {
          EXPECT_EQ(st.predication.queryId, 5u);
          EXPECT_EQ(st.predication.value, 1u);
       }},
      {0x8000, 0x8000,
       [&](auto &c, auto &d) {
          d.uaViewCount = 2;
          c.uaViewIds[0] = -1;
          c.uaViewIds[1] = uav;
          c.uaViewSpliceIndex = 1;
       },
       [&](const auto &st, const auto &dt) {
          EXPECT_EQ(st.uaViews[0], nullptr);
          EXPECT_EQ(st.uaViews[1], obj(SHIM3D_TABLE_UA_VIEWS, uav));
          EXPECT_EQ(st.uavSpliceIndex, 1u);
          EXPECT_EQ(dt.uavCount, 2);
       }},
      {0x10000, 0x10000,
       [&](auto &c, auto &d) {
          d.csUAViewCount = 1;
          c.csUAViewIds[0] = uav;
       },
       [&](const auto &st, const auto &dt) {
          EXPECT_EQ(st.csUAViews[0], obj(SHIM3D_TABLE_UA_VIEWS, uav));
          EXPECT_EQ(dt.csUAVCount, 1);
       }},
      {0x20000, 0x20000,
       [](auto &c, auto &d) {
          // 0x4 is stage 2. Types and data are two parallel arrays in the record and arrive as
          // first and second; entry 1 shows that the copy goes past the first element.
          d.interfaceStages = 0x4;
          c.stages[2].interfaceCount = 2;
          c.stages[2].interfaceTypes[1] = 77;
          c.stages[2].interfaceData[1] = 88;
       },
       [](const auto &st, const auto &dt) {
          EXPECT_EQ(st.shaderInterfaces[2].count, 2u);
          EXPECT_EQ(st.shaderInterfaces[2].first[1], 77u);
          EXPECT_EQ(st.shaderInterfaces[2].second[1], 88u);
          EXPECT_EQ(dt.stages[2].flags & 1, 1);
       }},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << "bit 0x" << std::hex << row.bit);
      // A fresh context for each row keeps earlier rows out of the result, because several checks
      // expect a slot outside the mask to hold its creation value. The reset then removes the DX
      // defaults marked at creation, which would otherwise add 0x8 to the flags of each row.
      int32_t c = Shim3D_DefineContext(true);
      Shim3DContext *ctx = Ctx(uint32_t(c));
      Shim3D_ResetRenderStateChanges(&ctx->dirtyState);
      QEL3dDXContext rowDX;
      QEL3dDXContext_Init(&rowDX);
      QEL3dDXContextDirty rowDirty = {};
      rowDirty.flags = row.bit;
      row.set(rowDX, rowDirty);
      fake.calls.clear();
      Shim3D_DXDraw(c, &rowDX, &rowDirty, 3, 0);
      FakeHostCall draw = fake.CallsOf(HOSTOPS_SLOT_Draw).at(0);
      ASSERT_TRUE(draw.drawState && draw.dirtyState);
      EXPECT_EQ(draw.args[0], uint32_t(c));
      EXPECT_EQ(draw.dirtyState->flags, row.flags);
      row.check(*draw.drawState, *draw.dirtyState);
      // Clearing the DX marks is left to the caller. The shim reads them and returns them intact,
      // so a caller that forgets to clear them has the same state applied again on its next
      // operation.
      EXPECT_EQ(rowDirty.flags, row.bit) << "the DX dirty record is not cleared";
      Shim3D_DestroyContext(c);
   }
   QELConfig.qel_shim_shaderInterfaces = 0;
   Shim3D_DXDestroyDepthStencilState(dsState);
   Shim3D_DXDestroyRasterizerState(rsState);
}

// Marks over whole stages (every slot dirty, as after a context bind) in a
// row of bindings: after each draw every slot holds the object its handle
// names, or nothing, whatever the slot held before, and the host is told of
// every marked slot.
TEST_F(Shim3DDXTest, WholeStageMarksApplyEveryBindingWhateverCameBefore)
{
   std::vector<int32_t> srvs, uavs, samplers;
   DefineBindables(3, srvs, uavs, samplers);
   // Each step binds (slot, object index) pairs; every other slot is unbound.
   struct Step {
      std::vector<std::pair<uint32_t, uint32_t>> srv, sampler, uav;
   };
   // The order of the steps matters, since all of them run in one context. They go from empty to
   // filled, back to empty, to another set of bindings, to the same set again, to bindings one
   // slot further on, and to empty at the end. A shortcut that skips a stage because it believes
   // the stage is unchanged or already empty has to get each of these transitions right.
   const Step steps[] = {
      {},
      {{{0, 0}, {5, 1}, {70, 2}, {127, 0}}, {{0, 0}, {15, 1}}, {{0, 0}, {63, 1}}},
      {},
      {{{5, 2}, {64, 1}}, {{7, 2}}, {{31, 2}}},
      {{{5, 2}, {64, 1}}, {{7, 2}}, {{31, 2}}},
      {{{6, 0}}, {{0, 1}}, {{32, 0}}},
      {},
   };
   auto obj = [](Shim3DTable t, int32_t h) { return Shim3D_TableEntry(t, uint32_t(h)); };
   for (size_t n = 0; n < std::size(steps); n++) {
      SCOPED_TRACE(testing::Message() << "step " << n);
      const Step &step = steps[n];
      QEL3dDXContext_Init(&dx);
      for (uint32_t stage = 0; stage < QEL3D_DX_NUM_STAGES; stage++) {
         // the stages differ: stage k binds the step's slots of object (i + k) % 3
         for (auto [slot, i] : step.srv) {
            // For object index 2 this gives object 2 in stage 0, object 0 in stage 1 and object 1
            // in stage 2. A copy that mixes up stages would therefore store a visibly different
            // pointer.
            dx.stages[stage].shaderResourceViews[slot] = srvs[(i + stage) % 3];
         }
         for (auto [slot, i] : step.sampler) {
            dx.stages[stage].samplers[slot] = samplers[(i + stage) % 3];
         }
      }
      for (auto [slot, i] : step.uav) {
         dx.uaViewIds[slot] = uavs[i];
         // The compute list is the graphics list mirrored and shifted by one object: slot 31 with
         // object 2 becomes compute slot 32 with object 0. Reading one list in place of the other
         // then fails.
         dx.csUAViewIds[63 - slot] = uavs[(i + 1) % 3];
      }
      QEL3dDXContext_MarkAllDirty(&dd);
      dd.flags &= ~uint32_t(QEL3D_DXDIRTY_INTERFACES);
      const FakeHostCall c = Draw();
      const Shim3DDrawState &st = *c.drawState;
      for (uint32_t stage = 0; stage < QEL3D_DX_NUM_STAGES; stage++) {
         for (uint32_t slot = 0; slot < QEL3D_DX_MAX_SRVIEWS; slot++) {
            // The expected value is taken from the DX record itself, so the slots that a step does
            // not name are checked to be null as well. The assertion ends the test at the first
            // wrong slot, which avoids one failure for every slot of a stage that went wrong as a
            // whole.
            const int32_t h = dx.stages[stage].shaderResourceViews[slot];
            ASSERT_EQ(st.shaderResourceViews[stage][slot],
                      h == -1 ? nullptr : obj(SHIM3D_TABLE_SR_VIEWS, h))
               << "stage " << stage << " view slot " << slot;
         }
         for (uint32_t slot = 0; slot < QEL3D_DX_MAX_SAMPLERS; slot++) {
            const int32_t h = dx.stages[stage].samplers[slot];
            ASSERT_EQ(st.samplers[stage][slot], h == -1 ? nullptr : obj(SHIM3D_TABLE_SAMPLERS, h))
               << "stage " << stage << " sampler slot " << slot;
         }
         // The masks and counts must be full even in the steps where nothing moved. Skipping the
         // store of an equal value is allowed, but the host still has to hear of each slot the
         // caller marked.
         EXPECT_EQ(c.dirtyState->stages[stage].srvMask[0], ~uint64_t(0));
         EXPECT_EQ(c.dirtyState->stages[stage].srvMask[1], ~uint64_t(0));
         EXPECT_EQ(c.dirtyState->stages[stage].samplerMask, 0xFFFF);
      }
      for (uint32_t slot = 0; slot < QEL3D_DX_MAX_UAVIEWS; slot++) {
         const int32_t h = dx.uaViewIds[slot], k = dx.csUAViewIds[slot];
         ASSERT_EQ(st.uaViews[slot], h == -1 ? nullptr : obj(SHIM3D_TABLE_UA_VIEWS, h)) << slot;
         ASSERT_EQ(st.csUAViews[slot], k == -1 ? nullptr : obj(SHIM3D_TABLE_UA_VIEWS, k)) << slot;
      }
      EXPECT_EQ(c.dirtyState->uavCount, QEL3D_DX_MAX_UAVIEWS);
      EXPECT_EQ(c.dirtyState->csUAVCount, QEL3D_DX_MAX_UAVIEWS);
      // The host consumes the marks; the draw state stays.
      Shim3D_ResetRenderStateChanges(&Ctx(uint32_t(cid))->dirtyState);
   }
   for (int i = 0; i < 3; i++) {
      // The last step left nothing bound, so the draw state holds no pointer to these objects when
      // they go.
      Shim3D_DXDestroyShaderResourceView(srvs[i]);
      Shim3D_DXDestroyUAView(uavs[i]);
      Shim3D_DXDestroySamplerState(samplers[i]);
   }
}

// A partial mark (one slot of a stage marked whole before) stores that slot
// alone, and a later whole mark still clears it.
TEST_F(Shim3DDXTest, APartialMarkBetweenWholeMarksIsUndoneByTheNext)
{
   QELDXSRViewDesc sd = SRV();
   const int32_t srv = Shim3D_DXDefineShaderResourceView(1, &sd);
   // The first draw applies a whole mark over an empty record, which leaves the context with a
   // stage known to be empty as of its last whole mark.
   QEL3dDXContext_MarkAllDirty(&dd);
   Draw();
   Shim3D_ResetRenderStateChanges(&Ctx(uint32_t(cid))->dirtyState);
   memset(&dd, 0, sizeof dd);
   dd.flags = QEL3D_DXDIRTY_SRVIEWS;
   dd.shaderResourceStages = 1u << 1;
   // Bit 3 of word 1 is slot 64 + 3 = 67. The stage mask has to name stage 1 as well, since the
   // slot mask sits inside that stage's entry.
   dd.stages[1].shaderResourceViews[1] = uint64_t(1) << 3;
   dx.stages[1].shaderResourceViews[67] = srv;
   EXPECT_EQ(Draw().drawState->shaderResourceViews[1][67], Shim3D_TableEntry(SHIM3D_TABLE_SR_VIEWS, uint32_t(srv)));
   Shim3D_ResetRenderStateChanges(&Ctx(uint32_t(cid))->dirtyState);
   dx.stages[1].shaderResourceViews[67] = -1;
   // At the two whole marks the record is equally empty, but slot 67 was filled in between. If the
   // shim compared this mark just with the previous whole one, it would find no difference and
   // leave the old view bound.
   QEL3dDXContext_MarkAllDirty(&dd);
   EXPECT_EQ(Draw().drawState->shaderResourceViews[1][67], nullptr);
   Shim3D_DXDestroyShaderResourceView(srv);
}

TEST_F(Shim3DDXTest, InterfacesNeedTheirSetting)
{
   dd.flags = QEL3D_DXDIRTY_INTERFACES;
   dd.interfaceStages = 0x1;
   dx.stages[0].interfaceCount = 3;
   FakeHostCall c = Draw();
   // The setting is off here, so the mark is dropped completely: no flag reaches the host and the
   // count of 3 is not copied. It is not kept back for a later draw either, as the shim's own
   // record shows nothing pending.
   EXPECT_EQ(c.dirtyState->flags, 0u);
   EXPECT_EQ(c.drawState->shaderInterfaces[0].count, 0u);
}

TEST_F(Shim3DDXTest, AnEmptyRecordStillDraws)
{
   // A mark left from an earlier operation must reach the host with this draw even though the DX
   // record marks nothing. An empty DX record therefore cannot be taken to mean that the host has
   // nothing to do, nor that the draw can be skipped.
   Ctx(uint32_t(cid))->dirtyState.flags = SHIM3D_DIRTY_TOPOLOGY; // left unconsumed earlier
   FakeHostCall c = Draw();
   // Operations on a context begin with three arguments for the context and its state, so index 3
   // is the first argument of the draw itself, the 3 passed by Draw.
   EXPECT_EQ(c.args[3], 3u);
   EXPECT_EQ(c.dirtyState->flags, SHIM3D_DIRTY_TOPOLOGY);
}

TEST_F(Shim3DDXTest, BlendMinusOneClearsTheObjectAndKeepsFactorAndMask)
{
   QELDXBlendStateDesc b{};
   dx.blendStateId = Shim3D_DXDefineBlendState(&b);
   dx.blendFactor[1] = 0.75f;
   dx.sampleMask = 0x3;
   dd.flags = QEL3D_DXDIRTY_BLENDSTATE;
   Draw();
   // Handle -1 takes a different path: the object pointer is cleared and the record's factor and
   // sample mask are ignored. The record now says 0 and 0xFF, yet the draw state has to keep 0.75
   // and 0x3 from the first draw. For the same reason the render-state flag must be absent from
   // the exact comparison below.
   dx.blendStateId = -1;
   dx.blendFactor[1] = 0.0f;
   dx.sampleMask = 0xFF;
   // Without this the first draw's render-state mark would still be pending and would hide whether
   // the second draw set one.
   Shim3D_ResetRenderStateChanges(&Ctx(uint32_t(cid))->dirtyState);
   FakeHostCall c = Draw();
   EXPECT_EQ(c.drawState->blendState, nullptr);
   EXPECT_EQ(c.dirtyState->flags, SHIM3D_DIRTY_BLEND);
   float bf[4];
   Shim3DRenderStates_GetBlendFactor(&c.drawState->renderStates, bf);
   EXPECT_EQ(bf[1], 0.75f);
   EXPECT_EQ(c.drawState->renderStates.multiSampleMask, 0x3u);
}

// Records that mark the blend state and the render-state tables, alone or
// with one another, and records that mark one of them with something else:
// each copies every marked piece and keeps every mark, through the draw and
// through the state application called on its own, whatever changed.
TEST_F(Shim3DDXTest, BlendAndRenderStateRecordsApplyEveryMarkedPiece)
{
   QELDXBlendStateDesc bd{};
   // There are two objects of each kind, so that a row can switch from one to the other and back.
   // The descriptions of the depth-stencil and rasterizer pairs differ, which makes a copy of the
   // wrong object visible in the bytes.
   const int32_t blends[2] = {Shim3D_DXDefineBlendState(&bd), Shim3D_DXDefineBlendState(&bd)};
   QELDXDepthStencilStateDesc dsd[2]{};
   dsd[0].depthEnable = 1;
   dsd[0].depthFunc = 2;
   dsd[1].depthFunc = 7;
   const int32_t dss[2] = {Shim3D_DXDefineDepthStencilState(&dsd[0]),
                           Shim3D_DXDefineDepthStencilState(&dsd[1])};
   QELDXRasterizerStateDesc rsd[2]{};
   rsd[0].cullMode = 1;
   rsd[1].cullMode = 3;
   rsd[1].depthBias = 5;
   const int32_t rss[2] = {Shim3D_DXDefineRasterizerState(&rsd[0]),
                           Shim3D_DXDefineRasterizerState(&rsd[1])};
   // A second context receives the same records through Shim3D_ApplyDXState while the first gets
   // them through the draw. Both see the rows in the same order, so their histories match and the
   // same check holds for both.
   const int32_t other = Shim3D_DefineContext(true);
   constexpr uint32_t kBlend = QEL3D_DXDIRTY_BLENDSTATE, kDS = QEL3D_DXDIRTY_DEPTHSTENCILSTATE,
                      kRS = QEL3D_DXDIRTY_RASTERIZERSTATE;
   struct Row {
      const char *what;
      uint32_t marks;
      std::function<void(QEL3dDXContext &)> change;
   };
   // The rows build on one another, because dx is not reset between them. A row that marks the
   // blend state but changes just the rasterizer still expects the blend object, factor and mask
   // of the rows before it. Reordering or removing a row changes what the later ones test.
   const Row rows[] = {
      {"blend alone", kBlend, [&](auto &c) { c.blendStateId = blends[1]; }},
      {"sample mask alone", kBlend, [](auto &c) { c.sampleMask = 0x5; }},
      {"blend factor alone", kBlend, [](auto &c) { c.blendFactor[2] = 0.5f; }},
      {"blend and mask",
       kBlend,
       [&](auto &c) {
          c.blendStateId = blends[0];
          c.sampleMask = 0x3;
          c.blendFactor[0] = 0.25f;
       }},
      {"blend marked, nothing changed", kBlend, [](auto &) {}},
      {"blend and depth-stencil",
       kBlend | kDS,
       [&](auto &c) {
          c.blendStateId = blends[1];
          c.depthStencilStateId = dss[1];
          c.stencilRef = 7;
       }},
      {"blend and rasterizer", kBlend | kRS, [&](auto &c) { c.rasterizerStateId = rss[1]; }},
      {"depth-stencil and rasterizer",
       kDS | kRS,
       [&](auto &c) {
          c.depthStencilStateId = dss[0];
          c.stencilRef = 9;
          c.rasterizerStateId = rss[0];
       }},
      {"depth-stencil marked, nothing changed", kDS, [](auto &) {}},
      {"blend unbound", kBlend,
       [](auto &c) {
          c.blendStateId = -1;
          c.sampleMask = 0x1;
       }},
      {"blend with a stage's shader",
       kBlend | QEL3D_DXDIRTY_SHADERS,
       [&](auto &c) {
          c.blendStateId = blends[0];
          c.sampleMask = 0x9;
          c.stages[1].shaderId = 42;
       }},
      {"rasterizer with the topology",
       kRS | QEL3D_DXDIRTY_TOPOLOGY,
       [&](auto &c) {
          c.rasterizerStateId = rss[1];
          c.topology = 4;
       }},
   };
   auto objOf = [](int32_t id) { return id == -1 ? nullptr : Shim3D_TableEntry(SHIM3D_TABLE_BLEND_STATES, uint32_t(id)); };
   // Works out the expected result from the marks alone, adding a flag for each marked piece, and
   // compares the total at the end. A missing flag fails that comparison, and so does one nobody
   // asked for.
   auto check = [&](const Row &row, const Shim3DDrawState &st, const Shim3DDirtyState &dt) {
      uint32_t flags = 0;
      const uint8_t *rs = reinterpret_cast<const uint8_t *>(&st.renderStates);
      if (row.marks & kBlend) {
         EXPECT_EQ(st.blendState, objOf(dx.blendStateId));
         flags |= SHIM3D_DIRTY_BLEND;
         // An unbound blend state leaves the factor and the sample mask as they were, so they are
         // not compared with the record, and the blend mark by itself adds no render-state flag.
         if (dx.blendStateId != -1) {
            float bf[4];
            Shim3DRenderStates_GetBlendFactor(&st.renderStates, bf);
            EXPECT_EQ(memcmp(bf, dx.blendFactor, sizeof bf), 0);
            EXPECT_EQ(st.renderStates.multiSampleMask, dx.sampleMask);
            EXPECT_NE(dt.renderStates & uint64_t(1) << SHIM3D_RS_MULTISAMPLEMASK, 0u);
            flags |= SHIM3D_DIRTY_RENDER_STATES;
         }
      }
      if (row.marks & kDS) {
         EXPECT_EQ(st.renderStates.stencilRef, dx.stencilRef);
         // Depth-stencil state lies in the render states as one block that is copied whole from
         // the object's prepared form, so the two can be compared as bytes. The stencil reference
         // belongs to the context and not to the object, which is why it is checked separately.
         EXPECT_EQ(memcmp(rs + SHIM3D_RS_DEPTHSTENCIL_BLOCK,
                          StateFFPDX_GetDepthStencilState(dx.depthStencilStateId),
                          sizeof(StateFFPDXDepthStencil)),
                   0);
         // Two objects can be marked in one record, so the test asks that this group's bits are
         // all present and allows others beside them.
         EXPECT_EQ(dt.renderStates & STATEFFPDX_DEPTHSTENCIL_DIRTY, STATEFFPDX_DEPTHSTENCIL_DIRTY);
         flags |= SHIM3D_DIRTY_RENDER_STATES;
      }
      if (row.marks & kRS) {
         EXPECT_EQ(memcmp(rs + SHIM3D_RS_RASTERIZER_BLOCK,
                          StateFFPDX_GetRasterizerState(dx.rasterizerStateId),
                          STATEFFPDX_RASTERIZER_COPY),
                   0);
         EXPECT_EQ(dt.renderStates & STATEFFPDX_RASTERIZER_DIRTY, STATEFFPDX_RASTERIZER_DIRTY);
         flags |= SHIM3D_DIRTY_RENDER_STATES;
      }
      if (row.marks & QEL3D_DXDIRTY_SHADERS) {
         EXPECT_EQ(st.shaders[1].shaderId, uint32_t(dx.stages[1].shaderId));
         EXPECT_EQ(dt.shaderStages, 1u << 1);
         flags |= SHIM3D_DIRTY_SHADERS;
      }
      if (row.marks & QEL3D_DXDIRTY_TOPOLOGY) {
         EXPECT_EQ(st.topology, dx.topology);
         flags |= SHIM3D_DIRTY_TOPOLOGY;
      }
      EXPECT_EQ(dt.flags, flags);
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      row.change(dx);
      // Both contexts start each row without pending marks; otherwise the flags of the previous
      // row would show up in the exact comparison.
      for (const int32_t c : {cid, other}) {
         Shim3D_ResetRenderStateChanges(&Ctx(uint32_t(c))->dirtyState);
         Ctx(uint32_t(c))->dirtyState.flags = 0;
      }
      memset(&dd, 0, sizeof dd);
      dd.flags = row.marks;
      // The shader flag says that some stage changed and this mask says which. Bit 1 matches the
      // stage whose shader id the row sets and the check reads.
      dd.shaderStages = row.marks & QEL3D_DXDIRTY_SHADERS ? 1u << 1 : 0u;
      {
         SCOPED_TRACE("the draw");
         FakeHostCall c = Draw();
         check(row, *c.drawState, *c.dirtyState);
      }
      {
         SCOPED_TRACE("the state application");
         Shim3DContext *ctx = Ctx(uint32_t(other));
         // Nothing is sent to the host on this route, so the result is read straight from the
         // context and not from a snapshot.
         Shim3D_ApplyDXState(ctx, &dx, &dd);
         check(row, ctx->drawState, ctx->dirtyState);
      }
   }
   Shim3D_DestroyContext(other);
   for (int i = 0; i < 2; i++) {
      Shim3D_DXDestroyBlendState(blends[i]);
      Shim3D_DXDestroyDepthStencilState(dss[i]);
      Shim3D_DXDestroyRasterizerState(rss[i]);
   }
}

TEST_F(Shim3DDXTest, TheRestartIndexFollowsTheIndexFormat)
{
   struct Row {
      int32_t sid;
      uint32_t format;
      uint32_t restart;
      bool marked;
   };
   // The context starts at 0xFFFFFFFF (DX default).
   const Row rows[] = {
      {5, SVGA3D_R16_UINT, 0xFFFF, true},
      {5, SVGA3D_R16_UINT, 0xFFFF, false},
      {-1, SVGA3D_R32_UINT, 0xFFFF, false}, // unbound: unchanged
      {5, SVGA3D_R32_UINT, 0xFFFFFFFF, true},
   };
   // Each row continues from the restart index the row before it left. R16 moves the default to
   // 0xFFFF and marks it; the same format again changes nothing and must not mark it. An unbound
   // buffer leaves 0xFFFF alone although its format says R32, and binding an R32 buffer brings
   // 0xFFFFFFFF back with a mark.
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << row.sid << " " << row.format);
      Shim3D_ResetRenderStateChanges(&Ctx(uint32_t(cid))->dirtyState);
      dx.indexBuffer = {row.sid, 0, 0, 0, row.format};
      dd.flags = QEL3D_DXDIRTY_VERTEXINDEX;
      FakeHostCall c = Draw();
      EXPECT_EQ(c.drawState->renderStates.primitiveRestartIndex, row.restart);
      // Render state 32 is the restart index, so its mark sits in the upper half of the 64-bit
      // mask.
      EXPECT_EQ((c.dirtyState->renderStates >> 32) & 1, row.marked ? 1u : 0u);
      EXPECT_EQ((c.dirtyState->flags & SHIM3D_DIRTY_RENDER_STATES) != 0, row.marked);
   }
}

TEST_F(Shim3DDXTest, AShrinkingVertexBufferCountKeepsTheLargerDirtyCount)
{
   dd.flags = QEL3D_DXDIRTY_VERTEXINDEX;
   dd.vertexBufferCount = 5;
   Draw();
   // The host has not consumed the first draw's marks, so slots 2 to 4 are still waiting to be
   // reported. Lowering the count to 2 would lose them; the shim keeps the larger of 5 and 2.
   dd.vertexBufferCount = 2;
   FakeHostCall c = Draw();
   EXPECT_EQ(c.dirtyState->vertexBufferCount, 5);
}

// A run marked again and again (a whole constant-buffer stage, all the
// viewports or scissors, the vertex buffers) over a record that changes one
// word between draws: after each draw the draw state holds every word of the
// record's run, whichever word changed.
TEST_F(Shim3DDXTest, ARunMarkedAgainHoldsEveryWordThatChanged)
{
   struct Run {
      const char *what;
      std::function<void(QEL3dDXContextDirty &)> mark;
      // These point into the fixture's dx, so a word written through them is what the next draw
      // reads. The run is treated as plain 32-bit words whatever its real field types are.
      uint8_t *record;
      std::function<const void *(const Shim3DDrawState &)> state;
      // A slot has the same width in the record and in the draw state. For vertex buffers that is
      // four words, of which three are copied; in the other runs the two numbers are equal.
      uint32_t slots, slotWords, copiedWords; // the state copies the first words of a slot
   };
   constexpr uint32_t kStage = 2;
   const Run runs[] = {
      {"constant buffers",
       [](auto &d) {
          d.flags = QEL3D_DXDIRTY_CONSTANTBUFFERS;
          d.constantBufferStages = 1u << kStage;
          d.stages[kStage].constantBufferBindings = 0xFFFF;
       },
       reinterpret_cast<uint8_t *>(dx.stages[kStage].constantBuffers),
       [](const auto &st) -> const void * { return st.constantBuffers[kStage]; }, 16, 3, 3},
      {"viewports",
       [](auto &d) {
          d.flags = QEL3D_DXDIRTY_VIEWPORTS;
          d.viewportCount = 16;
       },
       reinterpret_cast<uint8_t *>(dx.viewports),
       [](const auto &st) -> const void * { return st.viewports; }, 16, 6, 6},
      {"scissors",
       [](auto &d) {
          d.flags = QEL3D_DXDIRTY_SCISSORRECTS;
          d.scissorCount = 16;
       },
       reinterpret_cast<uint8_t *>(dx.scissorRects),
       [](const auto &st) -> const void * { return st.scissorRects; }, 16, 4, 4},
      {"32 vertex buffers",
       [](auto &d) {
          d.flags = QEL3D_DXDIRTY_VERTEXINDEX;
          d.vertexBufferCount = 32;
       },
       reinterpret_cast<uint8_t *>(dx.vertexBuffers),
       [](const auto &st) -> const void * { return st.vertexBuffers; }, 32, 4, 3},
      {"3 vertex buffers",
       [](auto &d) {
          d.flags = QEL3D_DXDIRTY_VERTEXINDEX;
          d.vertexBufferCount = 3;
       },
       reinterpret_cast<uint8_t *>(dx.vertexBuffers),
       [](const auto &st) -> const void * { return st.vertexBuffers; }, 3, 4, 3},
   };
   // Each write takes a number that has not been used before in this test. A word the shim failed
   // to refresh then holds an older number and cannot match by chance.
   uint32_t next = 1;
   // Compares raw bits. The small integers written into the viewports are not meaningful floats,
   // and going through memcpy also avoids reading a float or struct as an integer.
   auto word = [](const void *base, uint32_t i) {
      uint32_t w;
      memcpy(&w, static_cast<const uint8_t *>(base) + 4 * i, 4);
      return w;
   };
   for (const Run &r : runs) {
      SCOPED_TRACE(r.what);
      for (uint32_t i = 0; i < r.slots * r.slotWords; i++) {
         memcpy(r.record + 4 * i, &next, 4);
         next++;
      }
      // The first draw stores the run; each later one follows a change of one
      // copied word.
      for (uint32_t changed = 0; changed <= r.slots * r.copiedWords; changed++) {
         if (changed > 0) {
            const uint32_t c = changed - 1;
            // Turns the count of copied words into a position in the record, stepping over the
            // words that are not copied. For vertex buffers, with c = 4, it is 4 / 3 = 1 slot of 4
            // words plus 4 % 3 = 1, so word 5, the second word of slot 1.
            const uint32_t i = c / r.copiedWords * r.slotWords + c % r.copiedWords;
            memcpy(r.record + 4 * i, &next, 4);
            next++;
         }
         memset(&dd, 0, sizeof dd);
         r.mark(dd);
         const FakeHostCall call = Draw();
         const void *st = r.state(*call.drawState);
         for (uint32_t slot = 0; slot < r.slots; slot++) {
            for (uint32_t w = 0; w < r.copiedWords; w++) {
               // One index serves for both sides because the slots are equally wide. The words
               // that the state does not take over are left out of the comparison.
               const uint32_t i = slot * r.slotWords + w;
               ASSERT_EQ(word(st, i), word(r.record, i))
                  << "slot " << slot << " word " << w << " after change " << changed;
            }
         }
         Shim3D_ResetRenderStateChanges(&Ctx(uint32_t(cid))->dirtyState);
      }
   }
}

// The 16-byte and the 32-byte forms of the state application leave the same
// draw state and marks, step by step, in two contexts fed the same records.
TEST_F(Shim3DDXTest, TheNarrowAndWideStepsApplyAlike)
{
   // The switch between 16-byte and 32-byte steps is a global that also governs the other tests,
   // so the machine's own choice is remembered here and put back after each step's two draws.
   const bool machine = gShim3DWideSteps;
   // The wide form needs AVX2. Forcing it on a processor without it would end in an illegal
   // instruction, so the test is skipped before it defines its second context.
   if (!__builtin_cpu_supports("avx2")) {
      GTEST_SKIP() << "no 32-byte steps on this machine";
   }
   // Index 0 is drawn with narrow steps and index 1 with wide ones throughout. What an application
   // does depends on what the context held before, so each form needs a context with its own
   // history.
   const int32_t cids[2] = {cid, Shim3D_DefineContext(true)};
   Shim3D_ResetRenderStateChanges(&Ctx(uint32_t(cids[1]))->dirtyState);
   Ctx(uint32_t(cids[1]))->dirtyState.flags = 0;
   std::vector<int32_t> srvs, uavs, samplers;
   DefineBindables(2, srvs, uavs, samplers);
   auto markAll = [](QEL3dDXContextDirty &d) {
      QEL3dDXContext_MarkAllDirty(&d);
      d.flags &= ~uint32_t(QEL3D_DXDIRTY_INTERFACES);
   };
   struct Step {
      const char *what;
      std::function<void(QEL3dDXContext &)> change;
      std::function<void(QEL3dDXContextDirty &)> mark;
   };
   // The record carries over from step to step. That gives both forms an initial fill, an
   // unchanged repeat, single changes near the end of a run, an unbind beside a new binding, and a
   // return to nothing bound.
   const Step steps[] = {
      {"everything marked, nothing bound", [](auto &) {}, markAll},
      {"views, samplers, UA views bound; buffers and rectangles set",
       [&](QEL3dDXContext &x) {
          // The slots lie in both mask words and at the far ends of their arrays, such as view
          // 127, sampler 15 and UA view 63, where a loop that handles two or four slots at a time
          // could stop too early.
          x.stages[2].shaderResourceViews[3] = srvs[0];
          x.stages[2].shaderResourceViews[100] = srvs[1];
          x.stages[4].shaderResourceViews[127] = srvs[0];
          x.stages[1].samplers[15] = samplers[1];
          x.uaViewIds[10] = uavs[0];
          x.csUAViewIds[63] = uavs[1];
          for (uint32_t i = 0; i < 16; i++) {
             x.stages[i % 6].constantBuffers[i] = {int32_t(i + 1), 16 * i, 256};
             x.viewports[i] = {float(i), 1, 64, 64, 0, 1};
             x.scissorRects[i] = {int32_t(i), 0, 32, 32};
          }
          for (uint32_t i = 0; i < 32; i++) {
             x.vertexBuffers[i] = {int32_t(i + 2), 12, 4 * i, 0};
          }
       },
       markAll},
      {"the same again", [](auto &) {}, markAll},
      {"one vertex buffer of 31 changed, the odd one",
       [](QEL3dDXContext &x) { x.vertexBuffers[30].offset = 9; },
       [](QEL3dDXContextDirty &d) {
          d.flags = QEL3D_DXDIRTY_VERTEXINDEX;
          d.vertexBufferCount = 31;
       }},
      {"one vertex buffer of 32 changed",
       [](QEL3dDXContext &x) { x.vertexBuffers[31].stride = 20; },
       [](QEL3dDXContextDirty &d) {
          d.flags = QEL3D_DXDIRTY_VERTEXINDEX;
          d.vertexBufferCount = 32;
       }},
      {"one view of a bound stage dropped, one bound in an empty stage",
       [&](QEL3dDXContext &x) {
          x.stages[2].shaderResourceViews[100] = -1;
          x.stages[0].shaderResourceViews[64] = srvs[1];
          x.uaViewIds[10] = -1;
       },
       markAll},
      {"nothing bound again",
       [](QEL3dDXContext &x) { QEL3dDXContext_Init(&x); },
       markAll},
   };
   // Views, samplers and UA views are stored as pointers. Both contexts get the same handles and
   // so the same table entries, which makes a comparison of the bytes valid for them too.
   auto sameBytes = [](const auto &a, const auto &b) { return memcmp(&a, &b, sizeof a) == 0; };
   for (const Step &step : steps) {
      SCOPED_TRACE(step.what);
      step.change(dx);
      FakeHostCall calls[2];
      for (int wide = 0; wide < 2; wide++) {
         gShim3DWideSteps = wide != 0;
         // The marks are written anew for each of the two draws, so both forms start from an
         // identical record.
         memset(&dd, 0, sizeof dd);
         step.mark(dd);
         fake.calls.clear();
         Shim3D_DXDraw(cids[wide], &dx, &dd, 3, 0);
         calls[wide] = fake.CallsOf(HOSTOPS_SLOT_Draw).at(0);
      }
      gShim3DWideSteps = machine;
      const Shim3DDrawState &a = *calls[0].drawState, &b = *calls[1].drawState;
      EXPECT_TRUE(sameBytes(a.constantBuffers, b.constantBuffers));
      EXPECT_TRUE(sameBytes(a.shaderResourceViews, b.shaderResourceViews));
      EXPECT_TRUE(sameBytes(a.samplers, b.samplers));
      EXPECT_TRUE(sameBytes(a.uaViews, b.uaViews));
      EXPECT_TRUE(sameBytes(a.csUAViews, b.csUAViews));
      EXPECT_TRUE(sameBytes(a.viewports, b.viewports));
      EXPECT_TRUE(sameBytes(a.scissorRects, b.scissorRects));
      EXPECT_TRUE(sameBytes(a.vertexBuffers, b.vertexBuffers));
      // and what the records say, in both
      for (uint32_t i = 0; i < 32; i++) {
         // Equal results could still be equally wrong, so the vertex buffers are also compared
         // with the record. This includes the steps that mark 31 of them, where slot 31 is
         // expected to hold what an earlier step stored.
         EXPECT_EQ(a.vertexBuffers[i].offset, dx.vertexBuffers[i].offset) << i;
         EXPECT_EQ(a.vertexBuffers[i].stride, dx.vertexBuffers[i].stride) << i;
      }
      const Shim3DDirtyState &da = *calls[0].dirtyState, &db = *calls[1].dirtyState;
      EXPECT_EQ(da.flags, db.flags);
      EXPECT_TRUE(sameBytes(da.stages, db.stages));
   }
   Shim3D_DestroyContext(cids[1]);
   for (int i = 0; i < 2; i++) {
      Shim3D_DXDestroyShaderResourceView(srvs[i]);
      Shim3D_DXDestroyUAView(uavs[i]);
      Shim3D_DXDestroySamplerState(samplers[i]);
   }
}

TEST_F(Shim3DDXTest, HandlesAndCountsPastTheirTablesStop)
{
   // The child process repeats the fixture's setup before it reaches its row, so cid is a live DX
   // context there, and the stop comes from the bad value and not from the context.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   struct Row {
      const char *what;
      std::function<void(QEL3dDXContext &, QEL3dDXContextDirty &)> set;
   };
   // The rows use values just outside what is accepted. For handles -1 is the one negative number
   // with a meaning, so -2 has to stop instead of unbinding. The counts are one above the array
   // sizes, for instance 9 render targets where 8 fit; letting one through would write past the
   // end of the draw state's array.
   const Row rows[] = {
      {"blend 1024", [](auto &c, auto &d) { d.flags = 0x80; c.blendStateId = 1024; }},
      {"SRV 65536",
       [](auto &c, auto &d) {
          d.flags = 0x4;
          d.shaderResourceStages = 1;
          d.stages[0].shaderResourceViews[0] = 1;
          c.stages[0].shaderResourceViews[0] = 65536;
       }},
      {"layout -2", [](auto &c, auto &d) { d.flags = 0x20; c.elementLayoutId = -2; }},
      {"9 render targets", [](auto &, auto &d) { d.flags = 0x400; d.renderTargetCount = 9; }},
      {"17 viewports", [](auto &, auto &d) { d.flags = 0x1000; d.viewportCount = 17; }},
      {"17 scissors", [](auto &, auto &d) { d.flags = 0x2000; d.scissorCount = 17; }},
      {"33 vertex buffers", [](auto &, auto &d) { d.flags = 0x10; d.vertexBufferCount = 33; }},
      {"65 UA views", [](auto &, auto &d) { d.flags = 0x8000; d.uaViewCount = 65; }},
      {"65 CS UA views", [](auto &, auto &d) { d.flags = 0x10000; d.csUAViewCount = 65; }},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      QEL3dDXContext c;
      QEL3dDXContext_Init(&c);
      QEL3dDXContextDirty d = {};
      row.set(c, d);
      // The pattern names the source of the failing check, so a row that stops somewhere else in
      // the shim is reported as a failure.
      EXPECT_DEATH(Shim3D_DXDraw(cid, &c, &d, 1, 0), "VERIFY hostops/shim/shimDX");
   }
   // The interface setting must be on for this case: with it off the mark is ignored and the count
   // of 254 would not be looked at.
   QELConfig.qel_shim_shaderInterfaces = 1;
   dx.stages[0].interfaceCount = 254;
   dd.flags = QEL3D_DXDIRTY_INTERFACES;
   dd.interfaceStages = 1;
   EXPECT_DEATH(Shim3D_DXDraw(cid, &dx, &dd, 1, 0), "VERIFY hostops/shim/shimDX");
   QELConfig.qel_shim_shaderInterfaces = 0;
}

// Runs each operation once and checks that it makes a single host call, in the right slot and with
// its arguments in the host's order. Handles must arrive translated into object pointers. The DX
// record has no marks here, so no state work gets mixed in.
TEST_F(Shim3DDXTest, OperationsReachTheirHostSlots)
{
   QELDXSRViewDesc srvDesc = SRV();
   QELDXUAViewDesc uavDesc{};
   uavDesc.resourceDimension = QELDX_RESOURCE_BUFFER;
   QELDXRTViewDesc rtvDesc{};
   rtvDesc.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   QELDXDSViewDesc dsvDesc{};
   dsvDesc.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   int32_t srv = Shim3D_DXDefineShaderResourceView(1, &srvDesc);
   int32_t uav = Shim3D_DXDefineUAView(1, &uavDesc);
   int32_t rtv = Shim3D_DXDefineRenderTargetView(1, &rtvDesc);
   int32_t dsv = Shim3D_DXDefineDepthStencilView(1, &dsvDesc);
   // The fake logs arguments as 64-bit integers, so the object pointers are turned into the same
   // form for comparison.
   auto obj = [](Shim3DTable t, int32_t h) {
      return uint64_t(reinterpret_cast<uintptr_t>(Shim3D_TableEntry(t, uint32_t(h))));
   };
   const float rgba[4] = {1, 0, 0, 1};
   const uint32_t values[4] = {1, 2, 3, 4};
   QELRenderOpsImage a = {1, 0, 0}, b = {2, 0, 0};
   QELRenderOpsBox box = {0, 0, 0, 4, 4, 1};
   QELRenderOpsCopyBox cbox = {};
   uint32_t count = 0;
   // The fake hands this number out when a structure count is read back. The last check of the
   // test shows that it came through the caller's pointer.
   fake.structureCount = 42;
   struct Row {
      const char *what;
      std::function<void()> run;
      uint32_t slot;
      std::vector<std::pair<size_t, uint64_t>> args; // (index, value) after the triple for context ops
      bool contextOp;
   };
   // The argument indexes are positions in the host call. For operations on a context the first
   // argument of their own is number 3, for the others it is number 0. Pointer arguments such as
   // boxes and images are not listed, which leaves gaps: the copy region's flag is at 6, after the
   // two images and the box. Clearing view -1 passes a null object on and does not stop.
   const Row rows[] = {
      {"clear RTV", [&] { Shim3D_DXClearRenderTargetView(cid, &dx, &dd, rtv, rgba); },
       HOSTOPS_SLOT_ClearRenderTargetView, {{3, obj(SHIM3D_TABLE_RT_VIEWS, rtv)}}, true},
      {"clear RTV box", [&] { Shim3D_DXClearRenderTargetViewBox(cid, &dx, &dd, -1, &box, rgba); },
       HOSTOPS_SLOT_ClearRenderTargetViewBox, {{3, 0}}, true},
      {"clear DSV", [&] { Shim3D_DXClearDepthStencilView(cid, &dx, &dd, 3, 0x80, dsv, 0.5f); },
       HOSTOPS_SLOT_ClearDepthStencilView,
       {{3, obj(SHIM3D_TABLE_DS_VIEWS, dsv)}, {4, 3}, {5, 0x80}}, true},
      {"clear UAV uint", [&] { Shim3D_DXClearUAViewUint(cid, &dx, &dd, uav, values); },
       HOSTOPS_SLOT_ClearUAViewUint, {{3, obj(SHIM3D_TABLE_UA_VIEWS, uav)}}, true},
      {"clear UAV float",
       [&] { Shim3D_DXClearUAViewFloat(cid, &dx, &dd, uav, reinterpret_cast<const float *>(values)); },
       HOSTOPS_SLOT_ClearUAViewFloat, {{3, obj(SHIM3D_TABLE_UA_VIEWS, uav)}}, true},
      {"clear UAV box", [&] { Shim3D_DXClearUAViewBox(cid, &dx, &dd, uav, &box, values); },
       HOSTOPS_SLOT_ClearUAViewBox, {{3, obj(SHIM3D_TABLE_UA_VIEWS, uav)}}, true},
      {"copy region", [&] { Shim3D_DXPredCopyRegion(cid, &dx, &dd, &a, &b, &cbox, true); },
       HOSTOPS_SLOT_CopyRegion, {{6, 1}}, true},
      {"copy", [&] { Shim3D_DXPredCopy(cid, &dx, &dd, 4, 5); }, HOSTOPS_SLOT_Copy,
       {{3, 4}, {4, 5}}, true},
      {"convert region", [&] { Shim3D_DXPredConvertRegion(cid, &dx, &dd, &a, &b, &box, &box); },
       HOSTOPS_SLOT_ConvertRegion, {}, true},
      {"convert", [&] { Shim3D_DXPredConvert(cid, &dx, &dd, 6, 7); }, HOSTOPS_SLOT_Convert,
       {{3, 6}, {4, 7}}, true},
      {"resolve", [&] { Shim3D_DXPredResolveCopy(cid, &dx, &dd, &a, &b, 2); },
       HOSTOPS_SLOT_ResolveCopy, {{5, 2}}, true},
      {"gen mips", [&] { Shim3D_DXGenMips(cid, &dx, &dd, srv); }, HOSTOPS_SLOT_GenMips,
       {{3, obj(SHIM3D_TABLE_SR_VIEWS, srv)}, {4, 2}}, true},
      {"pred transfer",
       [&] { Shim3D_DXPredTransferFromBuffer(cid, &dx, &dd, 8, 16, 64, 256, &b, &box); },
       HOSTOPS_SLOT_PredTransferFromBuffer, {{3, 8}, {4, 16}, {5, 64}, {6, 256}}, true},
      {"dispatch", [&] { Shim3D_DXDispatch(cid, &dx, &dd, 2, 3, 4); }, HOSTOPS_SLOT_Dispatch,
       {{3, 2}, {4, 3}, {5, 4}}, true},
      {"dispatch indirect", [&] { Shim3D_DXDispatchIndirect(cid, &dx, &dd, 9, 12); },
       HOSTOPS_SLOT_DispatchIndirect, {{3, 9}, {4, 12}}, true},
      {"transfer", [&] { Shim3D_DXTransferFromBuffer(8, 16, 64, 256, &b, &box); },
       HOSTOPS_SLOT_TransferFromBuffer, {{0, 8}, {3, 256}}, false},
      {"set structure count", [&] { Shim3D_DXSetStructureCount(uav, 9); },
       HOSTOPS_SLOT_SetStructureCount, {{0, obj(SHIM3D_TABLE_UA_VIEWS, uav)}, {1, 9}}, false},
      {"copy structure count", [&] { Shim3D_DXCopyStructureCount(uav, 5, 8); },
       HOSTOPS_SLOT_CopyStructureCount,
       {{0, obj(SHIM3D_TABLE_UA_VIEWS, uav)}, {1, 5}, {2, 8}}, false},
      {"readback structure count", [&] { Shim3D_DXReadbackStructureCount(uav, &count); },
       HOSTOPS_SLOT_ReadbackStructureCount, {{0, obj(SHIM3D_TABLE_UA_VIEWS, uav)}}, false},
      {"present blt", [&] { Shim3D_DXPresentBlt(&a, &b, &box, &box, 0xF9); },
       HOSTOPS_SLOT_StretchBlt, {{4, 1}, {5, 0}}, false},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      fake.calls.clear();
      row.run();
      // The count is asserted before entry 0 is read. A second entry would mean that an operation
      // also causes work on the host that the caller did not ask for.
      ASSERT_EQ(fake.calls.size(), 1u);
      const FakeHostCall &c = fake.calls[0];
      EXPECT_EQ(c.slot, row.slot) << HostOpsSlotName[c.slot];
      if (row.contextOp) {
         EXPECT_EQ(c.args[0], uint32_t(cid));
         // The draw state goes along with operations other than draws too, so the host has the
         // context's current state at hand when it carries them out.
         EXPECT_TRUE(c.drawState != nullptr);
      }
      for (auto [i, v] : row.args) {
         EXPECT_EQ(c.args.at(i), v) << "argument " << i;
      }
   }
   EXPECT_EQ(count, 42u);
}

// ---- context-free operations ----

using Shim3DSurfaceOpsTest = Shim3DStartedTest;

uint32_t DefineSurface(uint16_t bindFlags, uint32_t format, uint32_t w, uint32_t h)
{
   // Width and height travel in one 64-bit argument, the width in the low half: 64 by 32 is packed
   // as 0x2000000040. Both are widened first, since shifting a 32-bit height by 32 would be
   // undefined.
   return QELRenderOps_DefineSurfaceInternal(QELRenderOps_Renderer(), bindFlags, 3,
                                             QEL3D_SURFACE_DIM_TEXTURE2D, 0x2,
                                             QEL3D_SURFACE_TYPE_SHIM, format, 2, 1, 0, 7,
                                             uint64_t(w) | uint64_t(h) << 32, 1, 6, 0);
}

TEST_F(Shim3DSurfaceOpsTest, DefineSurfaceReordersIntoTheHostOrder)
{
   uint32_t sid = DefineSurface(0x20, 2, 64, 32);
   FakeHostCall c = fake.CallsOf(HOSTOPS_SLOT_DefineSurface).at(0);
   // The surface id comes first and is the one the caller got back. The bind flags move from the
   // front to the fifth place, and the packed size is split again into 64 and 32. Values such as 2
   // and 1 occur more than once, so the comparison has to go position by position over all
   // fifteen.
   const uint64_t expect[] = {sid, 2, QEL3D_SURFACE_DIM_TEXTURE2D, 3, 0x20, 0x2, 2, 1, 0, 7,
                              64, 32, 1, 6, 0};
   ASSERT_EQ(c.args.size(), 15u);
   for (size_t i = 0; i < 15; i++) {
      EXPECT_EQ(c.args[i], expect[i]) << "argument " << i;
   }
}

TEST_F(Shim3DSurfaceOpsTest, DestroySurfaceDropsItsCachedViewsFirst)
{
   uint32_t sid = DefineSurface(0x20, 2, 8, 8);
   // The lookup puts a view of this surface into the cache. The log is cleared after it, so the
   // view's creation is not counted among the calls that the destruction makes.
   void *v = Shim3D_LookupView(SHIM3D_VIEW_RT, sid, 2, 0, 0, 1, 0, 1);
   fake.calls.clear();
   QELRenderOps_DestroySurfaceInternal(QELRenderOps_Renderer(), sid);
   std::vector<uint32_t> slots = fake.Slots();
   ASSERT_EQ(slots.size(), 2u);
   // The order is the point: the host must lose the view while its surface still exists. The other
   // way round, the cache would hold a view of a surface that is gone, and a later surface with
   // the same id could be given it.
   EXPECT_EQ(slots[0], HOSTOPS_SLOT_DestroyView);
   EXPECT_EQ(fake.calls[0].args[0], reinterpret_cast<uintptr_t>(v));
   EXPECT_EQ(slots[1], HOSTOPS_SLOT_DestroySurface);
   EXPECT_EQ(fake.calls[1].args[0], sid);
}

TEST_F(Shim3DSurfaceOpsTest, StretchBltModesAndTheAYUVRoute)
{
   uint32_t rgb = DefineSurface(0x20, 2, 8, 8);
   uint32_t ayuv = DefineSurface(0x20, SVGA3D_AYUV, 8, 8);
   QELRenderOpsBox box = {0, 0, 0, 8, 8, 1};
   struct Row {
      uint32_t src, mode;
      bool host;
      uint32_t filter;
   };
   // Just mode 1 asks for filter 1; modes 0, 2 and 3 all become 0. An AYUV source does not go to
   // the host's stretch at all, whatever the mode, so its filter value is not looked at.
   const Row rows[] = {{rgb, 1, true, 1}, {rgb, 0, true, 0}, {rgb, 2, true, 0}, {rgb, 3, true, 0},
                       {ayuv, 1, false, 0}};
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << row.src << " mode " << row.mode);
      fake.calls.clear();
      ShimStandin_ClearLog();
      QELRenderOpsImage s = {row.src, 0, 0}, d = {rgb, 0, 0};
      Shim3D_StretchBlt(&s, &d, &box, &box, row.mode);
      EXPECT_EQ(fake.Count(HOSTOPS_SLOT_StretchBlt), row.host ? 1u : 0u);
      // With the video blitter off the AYUV route draws nothing (its own test is with the blitter).
      EXPECT_EQ(fake.calls.size(), row.host ? 1u : 0u);
      if (row.host) {
         EXPECT_EQ(fake.calls[0].args[4], row.filter);
      }
   }
}

TEST_F(Shim3DSurfaceOpsTest, ColorFillsUseARenderTargetViewOrTheFallback)
{
   uint32_t target = DefineSurface(0x20, 2, 8, 8);
   uint32_t plain = DefineSurface(0x0, 2, 8, 8);
   QELRenderOpsRect rect = {1, 1, 2, 2};
   QELRenderOpsImage img = {target, 3, 1}; // face 3, mip 1
   fake.calls.clear();
   Shim3D_BasicColorFill(&img, 0xFF00FF00, &rect, 0, 0);
   // The view has to cover exactly the one subresource that the image names. Mip 1 and face 3
   // become the first mip and the first layer, each with a count of 1, so the fill cannot touch
   // neighbouring mips or faces.
   Shim3DViewDesc view = fake.CallsOf(HOSTOPS_SLOT_DefineView).at(0).Pointee<Shim3DViewDesc>(0);
   EXPECT_EQ(view.kind, SHIM3D_VIEW_RT);
   EXPECT_EQ(view.sid, target);
   EXPECT_EQ(view.firstMip, 1u);
   EXPECT_EQ(view.mipCount, 1u);
   EXPECT_EQ(view.firstLayer, 3u);
   EXPECT_EQ(view.layerCount, 1u);
   FakeHostCall fill = fake.CallsOf(HOSTOPS_SLOT_ColorFill).at(0);
   EXPECT_EQ(fill.args[1], 0xFF00FF00u);
   // A basic fill passes 1 and 0xFFFF in the two places where the fill with a logic operation,
   // further down, passes its own 3 and 5. Both go through the same host slot.
   EXPECT_EQ(fill.args[2], 1u);
   EXPECT_EQ(fill.args[3], 0xFFFFu);
   EXPECT_EQ(fill.Pointee<QELRenderOpsRect>(4).w, 2u);

   fake.calls.clear();
   Shim3D_LogicOpsColorFill(&img, 0x1, 3, 5, &rect);
   fill = fake.CallsOf(HOSTOPS_SLOT_ColorFill).at(0);
   EXPECT_EQ(fill.args[2], 3u);
   EXPECT_EQ(fill.args[3], 5u);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineView), 0u) << "the cached view is reused";

   // A surface that cannot be a render target is filled on the CPU through a
   // map of exactly the rectangle.
   fake.calls.clear();
   spy.calls.clear();
   // Stands in for the mapped memory. It covers just the 2 by 2 rectangle at (1, 1), so
   // texels[0][0] is surface texel (1, 1) and texels[1][1] is (2, 2). Two texels of 4 bytes give
   // the row pitch of 8.
   uint32_t texels[2][2] = {};
   spy.mapFill.data = texels;
   spy.mapFill.rowPitch = 8;
   QELRenderOpsImage other = {plain, 0, 0};
   Shim3D_BasicColorFill(&other, 0x1, &rect, 0, 0);
   EXPECT_TRUE(fake.calls.empty());
   std::vector<SpyCall> maps = spy.CallsOf(QELRO_SLOT_MapSurfaceBox);
   ASSERT_EQ(maps.size(), 1u);
   QELRenderOpsMapping m = maps[0].Pointee<QELRenderOpsMapping>(0);
   EXPECT_EQ(m.box.x, 1u);
   EXPECT_EQ(m.box.y, 1u);
   EXPECT_EQ(m.box.w, 2u);
   EXPECT_EQ(m.box.h, 2u);
   // Discarding is allowed because the map covers no more than the rectangle and the fill writes
   // all of it. With a larger box, the texels around the rectangle could be lost.
   EXPECT_EQ(m.flags, uint32_t(QELRO_MAP_WRITE | QELRO_MAP_DISCARD));
   EXPECT_EQ(spy.Count(QELRO_SLOT_UnmapSurfaceBox), 1u);
   // The last texel is reached just when both the row pitch and the width are applied correctly,
   // so it stands for the whole rectangle.
   EXPECT_EQ(texels[1][1], 0x1u);
   // The spy still holds a pointer to the local array, which ends with this function, so it is
   // taken away before the test returns.
   spy.mapFill = QELRenderOpsMapping{};
}

} // namespace
