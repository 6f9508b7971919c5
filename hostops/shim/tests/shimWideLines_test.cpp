// Wide-line emulation on the fake host: start and stop, the program table,
// the draw-time check and restore through the DX and pre-DX paths.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <limits>

#include "hostops/shim/tests/shimFixture.h"
#include "main/qelMemMgr.h"
#include "public/qel3dContext.h"
#include "public/targiFormat.h"

namespace {

// Checks that lines wider than the host can draw are emulated by binding a geometry shader and a
// small constant buffer for one draw, then undoing it. The fixture starts the shim with a given
// host width, sets up a line draw that qualifies, and collects the four floats of each constant
// upload. A vertex shader's outputs must be kept before a draw can be emulated with it. Some tests
// go through the draw calls, others call ShimWideLines_Check and ShimWideLines_Restore directly to
// see the state in between. kNone marks an unbound shader or a missing surface.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Gives a signature of two outputs, position and a generic one with index 3. The differing indices
// let a later test tell which entry ended up where.
TARGIOutputSignature Outputs()
{
   // POSITION first on purpose: the record puts it last.
   TARGIOutputSignature sig{};
   sig.count = 2;
   sig.entries[0] = {0, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW};
   sig.entries[1] = {1, TARGI_SEM_GENERIC, 3, 0x3};
   return sig;
}

// Each test begins with a started shim, a DX context and a vertex shader whose outputs are kept. A
// test that needs another host width calls StartWith, which builds all of this anew.
class WideLinesTest : public Shim3DTest {
 protected:
   void SetUp() override
   {
      Shim3DTest::SetUp();
      // The second argument switches wide lines on. It must be set before StartWith, because the
      // setting takes effect at start.
      ShimTest_Settings(false, true);
      fake.caps.maxLineWidth = 1.0f;
      fake.caps.maxSmoothLineWidth = 1.0f;
      fake.consumeDirty = false;
      spy.onCall = [this](const SpyCall &c) {
         if (c.slot == QELRO_SLOT_UploadSysMemToSurface) {
            auto t = c.Pointee<QELRenderOpsTransfer>(2);
            float v[4];
            // The floats are copied during the upload, so uploads holds values and does not depend
            // on the transfer's memory afterwards.
            memcpy(v, t.memory, sizeof v);
            uploads.push_back({v[0], v[1], v[2], v[3]});
         }
      };
      StartWith(1.0f);
   }

   // Restarts the shim with the given host line width, since the thresholds are worked out at
   // start. The context id, the shader id and the DX state from an earlier start are replaced, so
   // a State() reference must not be kept across this call.
   void StartWith(float hostWidth)
   {
      if (Shim3D_IsStarted()) {
         Shim3D_Stop();
      }
      fake.caps.maxLineWidth = hostWidth;
      Start();
      QEL3dDXContext_Init(&dx);
      memset(&dd, 0, sizeof dd);
      cid = Shim3D_DefineContext(true);
      ASSERT_TRUE(Shim3D_TakeGuestShaderId(&vs));
      TARGIOutputSignature sig = Outputs();
      // Without kept outputs no geometry shader can be made for vs, and its draws go out plainly.
      ShimWideLines_KeepOutputs(&gShim3D.wideLines, vs, &sig);
      Shim3DDrawState &st = Ctx(uint32_t(cid))->drawState;
      st.topology = 3; // line list
      // Width 2 lies above the plain threshold of 1.4999999 that a host width of 1 gives, so the
      // default draw is emulated.
      st.renderStates.lineWidth = 2.0f;
      st.renderStates.fillMode = 3;
      st.renderStates.cullMode = 1;
      st.renderStates.frontWinding = 2;
      // The 64 by 32 viewport has unequal sides, so swapped axes would show in the uploaded
      // values.
      st.viewports[0] = {0, 0, 64, 32, 0, 1};
      st.shaders[SHIM3D_STAGE_VS].shaderId = vs;
      // Geometry slot 0 is the slot the emulation borrows. Sid 7 must be back there after a
      // restore that is given the DX context.
      dx.stages[SHIM3D_STAGE_GS].constantBuffers[0] = {7, 16, 32};
      // Cleared last, so tests count only the uploads of their own draws.
      uploads.clear();
   }

   Shim3DDrawState &State() { return Ctx(uint32_t(cid))->drawState; }

   // Draws and returns what the host saw.
   FakeHostCall Draw()
   {
      // Forgets the host calls of earlier draws but leaves uploads alone, so uploads add up across
      // several draws. With no Draw call recorded, at(0) throws and the test fails.
      fake.calls.clear();
      Shim3D_DXDraw(cid, &dx, &dd, 2, 0);
      return fake.CallsOf(HOSTOPS_SLOT_Draw).at(0);
   }

   // Reads the state as recorded at the host call. State() is no use for this, because the
   // geometry shader is unbound again once the draw returns.
   static uint32_t GS(const FakeHostCall &c) { return c.drawState->shaders[SHIM3D_STAGE_GS].shaderId; }

   QEL3dDXContext dx;
   QEL3dDXContextDirty dd;
   int32_t cid = -1;
   uint32_t vs = 0;
   std::vector<std::array<float, 4>> uploads;
};

TEST_F(WideLinesTest, TheHostWidthDecidesAtStart)
{
   EXPECT_TRUE(gShim3D.wideLines.enabled);
   // Index 0 is for plain lines and index 1 for smooth ones, lineMode 2. A width of 1.5 is just
   // above the first limit and 1.4 below it.
   EXPECT_FLOAT_EQ(gShim3D.wideLines.thresholds[0], 1.4999999f);
   EXPECT_FLOAT_EQ(gShim3D.wideLines.thresholds[1], 2.9999998f);
   StartWith(4.0f);
   EXPECT_FLOAT_EQ(gShim3D.wideLines.thresholds[0], 4.0f);
   StartWith(10.0f);
   EXPECT_FALSE(gShim3D.wideLines.enabled);
   EXPECT_EQ(gShim3D.wideLines.programs, nullptr) << "keep outputs stored nothing";
   // Wider than the host's 10, yet it must still go out untouched, because enabled is decided at
   // start and not per draw.
   State().renderStates.lineWidth = 20.0f;
   FakeHostCall c = Draw();
   EXPECT_EQ(GS(c), kNone);
   EXPECT_EQ(c.drawState->renderStates.fillMode, 3);
}

TEST_F(WideLinesTest, WithHostWidthTenAndTheSettingOnLowIdsWriteNothing)
{
   StartWith(10.0f);
   TARGIOutputSignature sig = Outputs();
   // With a capacity of 0 even id 0 lies outside the table, so a missing check would write through
   // the null programs pointer.
   for (uint32_t id : {0u, 1u}) {
      ShimWideLines_KeepOutputs(&gShim3D.wideLines, id, &sig);
   }
   EXPECT_EQ(gShim3D.wideLines.capacity, 0u);
   EXPECT_EQ(gShim3D.wideLines.programs, nullptr);
}

TEST_F(WideLinesTest, ThresholdsWidthsAndSigns)
{
   struct Row {
      float width;
      uint8_t lineMode;
      uint8_t winding;
      bool emulated;
      float w; // the uploaded width value
   };
   const float nan = std::numeric_limits<float>::quiet_NaN();
   // Plain widths are rounded, 1.5 to 2 and 2.6 to 3, while smooth ones gain 0.875, so 3 becomes
   // 3.875. The sign is positive for winding 2 and negative for 1 and 3. Smooth 2.0 stays under
   // its limit of 2.9999998, and a NaN width is not emulated.
   const Row rows[] = {
      {1.5f, 0, 2, true, 2.0f},   {1.4f, 0, 2, false, 0},    {2.0f, 2, 2, false, 0},
      {3.0f, 2, 2, true, 3.875f}, {1.5f, 0, 1, true, -2.0f}, {nan, 0, 2, false, 0},
      {2.6f, 0, 3, true, -3.0f},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << row.width << " mode " << int(row.lineMode) << " winding "
                                      << int(row.winding));
      // A fresh start for each row, so that values uploaded for one row cannot suppress the upload
      // of the next.
      StartWith(1.0f);
      State().renderStates.lineWidth = row.width;
      State().renderStates.lineMode = row.lineMode;
      State().renderStates.frontWinding = row.winding;
      FakeHostCall c = Draw();
      EXPECT_EQ(GS(c) != kNone, row.emulated);
      ASSERT_EQ(uploads.size(), row.emulated ? 1u : 0u);
      if (row.emulated && row.lineMode == 2) {
         // Smooth lines have the x value negated and the viewport given as reciprocals. Width
         // 3.875 gives -3.875 / 64 = -0.0605 and 3.875 / 32 = 0.1211.
         EXPECT_FLOAT_EQ(uploads[0][0], -row.w / 64.0f);
         EXPECT_FLOAT_EQ(uploads[0][1], row.w / 32.0f);
         EXPECT_FLOAT_EQ(uploads[0][2], 1.0f / 64.0f);
         EXPECT_FLOAT_EQ(uploads[0][3], 1.0f / 32.0f);
      } else if (row.emulated) {
         // Plain lines get the viewport size itself in the last two values. Width 1.5, rounded to
         // 2, gives 2 / 64 = 0.03125 and 2 / 32 = 0.0625.
         EXPECT_FLOAT_EQ(uploads[0][0], row.w / 64.0f);
         EXPECT_FLOAT_EQ(uploads[0][1], row.w / 32.0f);
         EXPECT_FLOAT_EQ(uploads[0][2], 64.0f);
         EXPECT_FLOAT_EQ(uploads[0][3], 32.0f);
      }
   }
}

TEST_F(WideLinesTest, SmoothTwoGivesTwoPointEightSevenFive)
{
   fake.caps.maxSmoothLineWidth = 1.0f;
   StartWith(1.0f);
   // Start sets this limit to 2.9999998, under which a smooth width of 2 would not be emulated. It
   // is overwritten after StartWith because a start computes it again.
   gShim3D.wideLines.thresholds[1] = 1.0f; // a host whose smooth lines end at 1
   State().renderStates.lineWidth = 2.0f;
   State().renderStates.lineMode = 2;
   Draw();
   ASSERT_EQ(uploads.size(), 1u);
   // The upload holds the width divided by the viewport height, so multiplying by 32 gives back 2
   // + 0.875.
   EXPECT_FLOAT_EQ(uploads[0][1] * 32.0f, 2.875f);
}

TEST_F(WideLinesTest, TopologyFillAndCullDecideTheVariant)
{
   struct Row {
      uint32_t topology;
      uint8_t fill, cull;
      bool emulated;
      uint8_t cullDuringDraw;
      uint32_t dirtyFlags;
      uint32_t variant;
   };
   // Topologies 3 and 4 use variant 0; 1, 5 and 6 are emulated with fill 2 and use variant 2. Flag
   // 0x8 joins 0x4010 when fill or cull has to change for the draw: {3, 3, 2} replaces cull 2 with
   // 1, while {1, 2, 2} keeps its cull but changes fill to 3.
   const Row rows[] = {
      {3, 3, 1, true, 1, 0x4010, 0}, {4, 3, 3, true, 3, 0x4010, 0}, {3, 3, 2, true, 1, 0x4018, 0},
      {3, 3, 4, true, 1, 0x4018, 0}, {3, 2, 1, true, 1, 0x4018, 0}, {1, 2, 2, true, 2, 0x4018, 2},
      {5, 2, 1, true, 1, 0x4018, 2}, {6, 2, 1, true, 1, 0x4018, 2}, {1, 3, 1, false, 1, 0, 0},
      {2, 3, 1, false, 1, 0, 0},     {7, 3, 1, false, 1, 0, 0},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << "topology " << row.topology << " fill " << int(row.fill) << " cull "
                                      << int(row.cull));
      StartWith(1.0f);
      Shim3DContext *ctx = Ctx(uint32_t(cid));
      State().topology = row.topology;
      State().renderStates.fillMode = row.fill;
      State().renderStates.cullMode = row.cull;
      Shim3DDirtyState dirty{};
      Shim3DWideLineDraw draw{};
      // Check is called directly because a whole draw would have restored the state before it
      // could be looked at.
      ASSERT_EQ(ShimWideLines_Check(ctx, &dirty, &draw), row.emulated);
      EXPECT_EQ(draw.dirtyFlags, row.dirtyFlags);
      EXPECT_EQ(dirty.flags, row.dirtyFlags);
      // Nothing was bound and both flag words are 0, so there is nothing to restore.
      if (!row.emulated) {
         continue;
      }
      EXPECT_EQ(dirty.shaderStages, 1u << SHIM3D_STAGE_GS);
      EXPECT_EQ(dirty.stages[SHIM3D_STAGE_GS].constantBufferMask, 1u);
      EXPECT_EQ(State().renderStates.fillMode, 3);
      // For topology 3, culls 2 and 4 are replaced by 1 during the draw. The triangle row {1, 2,
      // 2} keeps its cull.
      EXPECT_EQ(State().renderStates.cullMode, row.cullDuringDraw);
      EXPECT_EQ(State().shaders[SHIM3D_STAGE_GS].shaderId,
                uint32_t(gShim3D.wideLines.programs[vs]->gsIds[row.variant]));
      const Shim3DConstantBufferBinding cb = State().constantBuffers[SHIM3D_STAGE_GS][0];
      EXPECT_EQ(cb.sid, gShim3D.wideLines.constantSid);
      EXPECT_EQ(cb.size, 16u);
      // Given a DX context, the restore takes the constant buffer binding from it. Fill and cull
      // come back from what Check saved in draw.
      ShimWideLines_Restore(ctx, &dx, &draw);
      EXPECT_EQ(State().renderStates.fillMode, row.fill);
      EXPECT_EQ(State().renderStates.cullMode, row.cull);
      EXPECT_EQ(State().shaders[SHIM3D_STAGE_GS].shaderId, kNone);
      EXPECT_EQ(State().constantBuffers[SHIM3D_STAGE_GS][0].sid, 7u) << "the DX context's binding";
      // The host last saw the emulated state, so the same flags must be raised on the context for
      // the next draw to send the restored values.
      EXPECT_EQ(ctx->dirtyState.flags & row.dirtyFlags, row.dirtyFlags);
   }
}

TEST_F(WideLinesTest, ThePreDXRestorePutsTheSavedBindingBack)
{
   Shim3DContext *ctx = Ctx(uint32_t(cid));
   // Differs in each field from the DX context's {7, 16, 32}, so the checks below show which
   // source the binding came from.
   State().constantBuffers[SHIM3D_STAGE_GS][0] = {9, 4, 64};
   Shim3DDirtyState dirty{};
   Shim3DWideLineDraw draw{};
   ASSERT_TRUE(ShimWideLines_Check(ctx, &dirty, &draw));
   // With no DX context to read from, the binding has to come from the copy that Check saved in
   // draw.
   ShimWideLines_Restore(ctx, nullptr, &draw);
   const Shim3DConstantBufferBinding cb = State().constantBuffers[SHIM3D_STAGE_GS][0];
   EXPECT_EQ(cb.sid, 9u);
   EXPECT_EQ(cb.offset, 4u);
   EXPECT_EQ(cb.size, 64u);
}

TEST_F(WideLinesTest, EveryDXDrawAndNoDispatchRunsTheCheck)
{
   const std::function<void()> draws[] = {
      [&] { Shim3D_DXDraw(cid, &dx, &dd, 2, 0); },
      [&] { Shim3D_DXDrawIndexed(cid, &dx, &dd, 2, 0, 0); },
      [&] { Shim3D_DXDrawInstanced(cid, &dx, &dd, 2, 1, 0, 0); },
      [&] { Shim3D_DXDrawInstancedIndirect(cid, &dx, &dd, 1, 0); },
      [&] { Shim3D_DXDrawIndexedInstanced(cid, &dx, &dd, 2, 1, 0, 0, 0); },
      [&] { Shim3D_DXDrawIndexedInstancedIndirect(cid, &dx, &dd, 1, 0); },
      [&] { Shim3D_DXDrawAuto(cid, &dx, &dd); },
   };
   for (const auto &draw : draws) {
      fake.calls.clear();
      draw();
      ASSERT_FALSE(fake.calls.empty());
      ASSERT_TRUE(fake.calls.back().drawState != nullptr);
      // The last call is the draw itself; uploads or shader definitions may come before it.
      EXPECT_NE(GS(fake.calls.back()), kNone);
      EXPECT_EQ(State().shaders[SHIM3D_STAGE_GS].shaderId, kNone) << "restored after the draw";
   }
   fake.calls.clear();
   // A dispatch draws no lines, so even with a wide line state set it must reach the host as a
   // single call without a geometry shader.
   Shim3D_DXDispatch(cid, &dx, &dd, 1, 1, 1);
   ASSERT_EQ(fake.calls.size(), 1u);
   EXPECT_EQ(GS(fake.calls[0]), kNone);
}

TEST_F(WideLinesTest, SameWidthAndViewportUploadOnce)
{
   Draw();
   Draw();
   EXPECT_EQ(uploads.size(), 1u);
   // The uploaded values depend on the viewport, so the same line width still needs a new upload
   // once the viewport changes.
   State().viewports[0].width = 128;
   Draw();
   EXPECT_EQ(uploads.size(), 2u);
   // Draw clears the recorded calls, so this count covers the third draw alone.
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineSurface), 0u) << "the constant surface exists already";
}

TEST_F(WideLinesTest, AZeroViewportDrawsWithoutEmulation)
{
   for (int axis = 0; axis < 2; axis++) {
      StartWith(1.0f);
      (axis == 0 ? State().viewports[0].width : State().viewports[0].height) = 0.0f;
      // The line width is divided by both viewport sides, so a zero in either one must stop the
      // emulation before anything is uploaded.
      EXPECT_EQ(GS(Draw()), kNone);
      EXPECT_TRUE(uploads.empty());
   }
}

TEST_F(WideLinesTest, ABoundGuestGSOrStreamOutputIsNotEmulatedAndLogsOncePerStart)
{
   State().shaders[SHIM3D_STAGE_GS].shaderId = 77;
   EXPECT_EQ(GS(Draw()), 77u);
   // The flag limits the message to one per start.
   EXPECT_TRUE(gShim3D.wideLines.warned);
   EXPECT_EQ(State().shaders[SHIM3D_STAGE_GS].shaderId, 77u) << "still bound afterwards";
   State().shaders[SHIM3D_STAGE_GS].shaderId = kNone;
   State().streamOutput = reinterpret_cast<void *>(0x10);
   EXPECT_EQ(GS(Draw()), kNone);
   State().streamOutput = nullptr;
   // With neither a guest geometry shader nor a stream output bound the same draw is emulated
   // again, so a refusal does not last.
   EXPECT_NE(GS(Draw()), kNone);
   StartWith(1.0f);
   EXPECT_FALSE(gShim3D.wideLines.warned) << "a new start logs again";
}

TEST_F(WideLinesTest, AVertexShaderWithoutKeptOutputsDrawsPlainly)
{
   uint32_t other;
   ASSERT_TRUE(Shim3D_TakeGuestShaderId(&other));
   // A valid id whose outputs were never kept. The draw must go on with no geometry shader rather
   // than fail.
   State().shaders[SHIM3D_STAGE_VS].shaderId = other;
   EXPECT_EQ(GS(Draw()), kNone);
   TARGIOutputSignature noPosition{};
   noPosition.count = 1;
   noPosition.entries[0] = {1, TARGI_SEM_GENERIC, 0, 0xF};
   // The emulation needs the position output, so a signature without one leaves the table entry
   // null.
   ShimWideLines_KeepOutputs(&gShim3D.wideLines, other, &noPosition);
   EXPECT_EQ(gShim3D.wideLines.programs[other], nullptr);
}

TEST_F(WideLinesTest, WithTheSlabAtItsReserveTheDrawGoesOnWithoutEmulation)
{
   std::vector<uint32_t> taken;
   uint32_t id;
   while (Shim3D_TakeGuestShaderId(&id)) {
      taken.push_back(id);
   }
   // The geometry shader is defined at the first draw that needs it, and its id is subject to the
   // guest reserve. When none is to be had, the draw goes out as the guest set it.
   FakeHostCall c = Draw();
   EXPECT_EQ(GS(c), kNone);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineShader), 0u);
   Shim3D_ReleaseShaderId(taken.back());
   // One released id is enough for the next draw to be emulated, so the earlier failure was not
   // remembered.
   EXPECT_NE(GS(Draw()), kNone);
}

TEST_F(WideLinesTest, ForgettingAShaderDestroysItsGeometryShaders)
{
   // Two line modes times two topologies fill the four variants. Width 4 exceeds both limits, and
   // topology 1 needs fill 2 to qualify.
   for (uint8_t mode : {0, 2}) {
      for (uint32_t topology : {3u, 1u}) {
         State().renderStates.lineMode = mode;
         State().renderStates.lineWidth = 4.0f;
         State().topology = topology;
         State().renderStates.fillMode = topology == 1 ? 2 : 3;
         ASSERT_NE(GS(Draw()), kNone);
      }
   }
   const Shim3DWideLineProgram *p = gShim3D.wideLines.programs[vs];
   std::set<uint32_t> ids;
   for (int16_t gs : p->gsIds) {
      // A negative id means that this variant was never defined.
      ASSERT_GE(gs, 0);
      ids.insert(uint32_t(gs));
   }
   ASSERT_EQ(ids.size(), 4u);
   const uint32_t freeBefore = Shim3D_FreeShaderIds();
   fake.calls.clear();
   // Releasing the vertex shader's id is what drops its program. The ids were copied out above
   // because p must not be used after this.
   Shim3D_ReleaseShaderId(vs);
   EXPECT_EQ(gShim3D.wideLines.programs[vs], nullptr);
   std::set<uint32_t> destroyed;
   for (const FakeHostCall &c : fake.CallsOf(HOSTOPS_SLOT_DestroyShader)) {
      destroyed.insert(uint32_t(c.args[0]));
   }
   for (uint32_t gs : ids) {
      EXPECT_TRUE(destroyed.count(gs)) << gs;
   }
   // Five ids come back: the vertex shader's own and its four geometry shaders.
   EXPECT_EQ(Shim3D_FreeShaderIds(), freeBefore + 5);
}

TEST_F(WideLinesTest, TheTableGrowsPastTheIdUpToEveryId)
{
   TARGIOutputSignature sig = Outputs();
   ShimWideLines_KeepOutputs(&gShim3D.wideLines, 512, &sig);
   // Id 512 needs at least 513 entries and growth makes it 768, so entry 700 exists although
   // nothing was kept there.
   EXPECT_EQ(gShim3D.wideLines.capacity, 768u);
   ASSERT_NE(gShim3D.wideLines.programs[512], nullptr);
   EXPECT_EQ(gShim3D.wideLines.programs[700], nullptr) << "the new part is zeroed";
   ShimWideLines_KeepOutputs(&gShim3D.wideLines, 16383, &sig);
   EXPECT_EQ(gShim3D.wideLines.capacity, 16384u);
   ASSERT_NE(gShim3D.wideLines.programs[16383], nullptr);
   // Outputs lists position first. The kept record has it in entry 1, after the generic output
   // with index 3.
   EXPECT_EQ(gShim3D.wideLines.programs[16383]->entries[1].semantic, TARGI_SEM_POSITION);
   EXPECT_EQ(gShim3D.wideLines.programs[16383]->entries[0].semanticIndex, 3u);
   // 16383 is the highest id, so 16384 must be ignored and must not grow the table again.
   ShimWideLines_KeepOutputs(&gShim3D.wideLines, 16384, &sig);
   EXPECT_EQ(gShim3D.wideLines.capacity, 16384u) << "no id beyond the slab";
}

TEST_F(WideLinesTest, StopReturnsThePoolAndTheConstantSurface)
{
   // Stops the shim that SetUp started, so that the pool baseline is taken in the stopped state.
   Shim3D_Stop();
   const uint64_t pool = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D);
   StartWith(1.0f);
   Draw();
   ASSERT_NE(gShim3D.wideLines.constantSid, kNone);
   // Saved now because Stop clears the record.
   const uint32_t sid = gShim3D.wideLines.constantSid;
   fake.calls.clear();
   Shim3D_Stop();
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D), pool);
   bool destroyed = false;
   for (const FakeHostCall &c : fake.CallsOf(HOSTOPS_SLOT_DestroySurface)) {
      // Stop may destroy other surfaces too, so the calls are searched for this sid instead of
      // being counted.
      destroyed |= c.args[0] == sid;
   }
   EXPECT_TRUE(destroyed) << "the constant surface is gone";
}

} // namespace
