// The backend switch through the renderer registry: the replay runs on one
// MemRenderer, the registry switches to a second one (its begin and end call
// the replay role's hooks), and the second must hold every surface's bytes
// and every binding must name its new ids.
#include <map>
#include <string>

#include "main/qelAction.h"
#include "main/qelMainLoop.h"
#include "main/qelPollClients.h"
#include "main/qelThreadLocks.h"
#include "main/tests/spineTestSupport.h"
#include "public/qelConfig.h"
#include "renderers/testsupport/memRenderer.h"
#include "role/replay/tests/replayDXFixture.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXView.h"
#include "swb/hwinMux.h"
#include "swb/renderMain.h"
#include "swb/swb.h"

// Frame pacing is not linked: the registry ends a frame after each switch.
uint32_t gEndFrames;
void QELFrame_EndFrameImmediately(void) { gEndFrames++; }

namespace {

constexpr uint32_t H = REPLAY_STATUS_HANDLED;
constexpr uint32_t N = 0xFFFFFFFFu;
constexpr int32_t kSecondRow = QELRENDERER_SW;

class ReplaySwitchTest : public ReplayDXTest {
 protected:
   explicit ReplaySwitchTest(MemRenderer::Mode mode = MemRenderer::Mode::Plain, uint32_t qelCaps = 0)
      : first(mode, 1000), second(mode, 5000)
   {
      first.qelCapMask = qelCaps;
      second.qelCapMask = qelCaps;
   }

   void SetUp() override
   {
      QELMainLoop_Init(nullptr);
      QELSpineLock_Init();
      SpineTest_LoadSettings({});
      QELPoll_Init();
      QELAction_Reset();
      QELRenderOpsSeams_Reset();
      QELRenderOps_PowerOn();
      QELRenderMain_ResetRendererTables();
      SWB_Init();  // the registry's switch tells the screen and window backend
      HWinMux_Init();
      QELRenderMain_SetRendererTable(QELRENDERER_VK, first.Table());
      QELRenderMain_SetRendererTable(kSecondRow, second.Table());
      QELSpineLock_GL();
      ASSERT_TRUE(QELRenderMain_PowerOn());
      ASSERT_EQ(QELRenderMain_GetCurrentRenderer(), QELRENDERER_VK);
      StartReplay(first.caps, true);
   }

   void TearDown() override
   {
      if (ReplayFifo_IsInitialised()) {
         ReplayFifo_Cleanup();
      }
      QELRenderMain_PowerOff();
      QELSpineLock_GLUnlock();
      HWinMux_Exit();
      SWB_Exit();
      QELRenderOps_PowerOff();
      QELRenderMain_ResetRendererTables();
      QELPoll_Exit();
      QELMainLoop_Exit();
      QELSpineLock_Exit();
      QELConfig_Free();
      QELAction_Reset();
      QELRenderOpsSeams_Reset();
   }

   // A known byte of every face, mip, sample and offset of a surface.
   static uint8_t Pattern(uint32_t sid, uint32_t face, uint32_t mip, uint32_t sample, size_t i)
   {
      return uint8_t(sid * 31 + face * 17 + mip * 7 + sample * 101 + i * 3 + 1);
   }
   void Fill(MemRenderer &r, uint32_t sid)
   {
      uint32_t h = uint32_t(QSVGASurface_Lookup(sid)->rendererHandle);
      const MemRenderer::Surface *s = r.FindSurface(h);
      ASSERT_NE(s, nullptr);
      for (uint32_t f = 0; f < s->arraySize; f++) {
         for (uint32_t m = 0; m < s->mipLevels; m++) {
            for (uint32_t x = 0; x < s->samples; x++) {
               MemRenderer::GuardedImage &img = *r.Image(h, f, m, x);
               for (size_t i = 0; i < img.size(); i++) {
                  img[i] = Pattern(sid, f, m, x, i);
               }
            }
         }
      }
   }
   void ExpectSameBytes(MemRenderer &r, uint32_t sid, uint32_t faces, uint32_t mips, uint32_t samples)
   {
      uint32_t h = uint32_t(QSVGASurface_Lookup(sid)->rendererHandle);
      const MemRenderer::Surface *s = r.FindSurface(h);
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->arraySize, faces);
      ASSERT_EQ(s->mipLevels, mips);
      ASSERT_EQ(s->samples, samples);
      for (uint32_t f = 0; f < faces; f++) {
         for (uint32_t m = 0; m < mips; m++) {
            for (uint32_t x = 0; x < samples; x++) {
               const MemRenderer::GuardedImage &img = *r.Image(h, f, m, x);
               ASSERT_FALSE(img.empty());
               for (size_t i = 0; i < img.size(); i++) {
                  ASSERT_EQ(img[i], Pattern(sid, f, m, x, i))
                     << "sid " << sid << " face " << f << " mip " << m << " sample " << x << " byte " << i;
               }
            }
         }
      }
   }

   MemRenderer first;
   MemRenderer second;
};

// Both renderers emulate async buffers (QEL capability 9) with staging
// surfaces.
class ReplaySwitchAsyncTest : public ReplaySwitchTest {
 protected:
   ReplaySwitchAsyncTest() : ReplaySwitchTest(MemRenderer::Mode::Fallbacks, 1u << 9) {}

   static uint32_t LiveRecords(void)
   {
      uint32_t n = 0;
      for (const QELRenderOpsAsyncBuffer &ab : gQELRenderOpsState.asyncBuffers) {
         n += ab.format != 0;
      }
      return n;
   }
   static std::vector<uint8_t> Bytes(uint32_t sid, size_t n)
   {
      std::vector<uint8_t> b(n);
      for (size_t i = 0; i < n; i++) {
         b[i] = Pattern(sid, 0, 0, 0, i);
      }
      return b;
   }
   static std::vector<uint8_t> DataAt(size_t at, size_t n)
   {
      return {gReplayTestData.begin() + at, gReplayTestData.begin() + at + n};
   }
};

// Async-buffer slots live across a switch: a readback queued before it
// delivers the old renderer's bytes before the old buffer goes, each slot
// then holds a buffer of the new renderer from its surface, and a readback
// after the switch reads the new renderer's copy of the surface. A slot
// whose surface is gone by then keeps no buffer and refuses readbacks until
// it is defined again.
TEST_F(ReplaySwitchAsyncTest, LiveSlotsMoveToTheNewRenderer)
{
   constexpr uint32_t kBytes = 4 * 4 * 4;
   ASSERT_EQ(DefineSurface(1, 4, 4), H);
   ASSERT_EQ(DefineSurface(2, 4, 4), H);
   ASSERT_EQ(DefineSurface(3, 4, 4), H);
   Fill(first, 1);
   Fill(first, 2);
   ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{0, 1, 0}), H);
   ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{5, 2, 0}), H);
   ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{9, 3, 0}), H);
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_ASYNC_READBACK,
                     ReplaySandboxAsyncReadback{0, 1, ReplayTest_Handle(512), kBytes}),
             H);
   QSVGASurface_Destroy(QSVGASurface_Lookup(3), false);
   ASSERT_EQ(LiveRecords(), 3u);

   ASSERT_TRUE(QELRenderMain_SwitchRenderer(kSecondRow, false));
   ASSERT_EQ(QELRenderMain_GetCurrentRenderer(), kSecondRow);
   EXPECT_EQ(DataAt(512, kBytes), Bytes(1, kBytes)) << "the queued readback arrived";
   EXPECT_EQ(gReplayTestData[512 + kBytes], 0xEE);
   EXPECT_EQ(first.Calls(QELRO_SLOT_DestroyAsyncBuffer), 3u) << "the old buffers went with the old renderer";
   EXPECT_EQ(second.Calls(QELRO_SLOT_DefineAsyncBuffer), 2u) << "slots 0 and 5, not 9";
   EXPECT_EQ(LiveRecords(), 2u);

   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_ASYNC_READBACK,
                     ReplaySandboxAsyncReadback{5, 2, ReplayTest_Handle(1024), kBytes}),
             H);
   ASSERT_EQ(Control(REPLAY_CONTROL_SANDBOX_ASYNC_READBACK,
                     ReplaySandboxAsyncReadback{0, 1, ReplayTest_Handle(2048), kBytes}),
             H);
   ASSERT_EQ(Control(REPLAY_CONTROL_DESTROY_ASYNC_BUFFER, ReplayId{5}), H);  // waits for its bytes
   ASSERT_EQ(Control(REPLAY_CONTROL_DESTROY_ASYNC_BUFFER, ReplayId{0}), H);
   EXPECT_EQ(DataAt(1024, kBytes), Bytes(2, kBytes));
   EXPECT_EQ(DataAt(2048, kBytes), Bytes(1, kBytes));
   EXPECT_EQ(second.Calls(QELRO_SLOT_DestroyAsyncBuffer), 2u);
   // Slot 9 lost its surface: no buffer, so a readback is refused.
   ASSERT_EQ(DefineSurface(3, 4, 4), H);
   EXPECT_NE(Control(REPLAY_CONTROL_SANDBOX_ASYNC_READBACK,
                     ReplaySandboxAsyncReadback{9, 3, ReplayTest_Handle(3072), kBytes}),
             H);
   ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{9, 3, 0}), H);
   EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_ASYNC_READBACK,
                     ReplaySandboxAsyncReadback{9, 3, ReplayTest_Handle(3072), kBytes}),
             H);
   EXPECT_EQ(LiveRecords(), 1u);
}

TEST_F(ReplaySwitchTest, SecondRendererHoldsTheBytesAndEveryBindingItsIds)
{
   const uint32_t fmtD32 = 76;
   ASSERT_EQ(DefineContext(1), H);
   // A 4x4 render target of two samples, bound as render target and shader
   // resource; a texture of 2 faces and 3 mips; a depth buffer; buffers.
   ASSERT_EQ(Cmd(1267, {1, 1u << 24 | 1u << 23, 1, kFmtRGBA8, 1, 2, 0, 0, 0, 4, 4, 1, 1, 0}), H);
   ASSERT_EQ(DefineSurface(3, 8, 8, kFmtRGBA8, 0, 1u << 23, 2, 3), H);
   ASSERT_EQ(DefineSurface(4, 4, 4, fmtD32, 0, 1u << 25), H);
   ASSERT_EQ(DefineBuffer(2, 256), H);
   ASSERT_EQ(Cmd(1267, {5, 0, 1u << 1, kFmtBuffer, 1, 0, 0, 0, 0, 256, 1, 1, 1, 0}), H);  // UA bind
   ASSERT_EQ(DefineSurface(6, 8, 8, kFmtRGBA8, 0, 1u << 24), H);  // its view outlives it
   Fill(first, 1);
   Fill(first, 3);

   ASSERT_EQ(Cmd(1187, {7, 1, kViewFmtRGBA8, 3, 0, 0, 1}), H);      // RT view of sid 1
   ASSERT_EQ(Cmd(1187, {10, 6, kViewFmtRGBA8, 3, 0, 0, 1}), H);     // RT view of sid 6
   ASSERT_EQ(Cmd(1185, {8, 1, kViewFmtRGBA8, 3, 0, 1, 0, 1}), H);   // SR view of sid 1
   ASSERT_EQ(Cmd(1185, {9, 3, kViewFmtRGBA8, 3, 0, 3, 0, 2}), H);   // SR view of sid 3
   ASSERT_EQ(Cmd(1189, {11, 4, fmtD32, 3, 0, 0, 1}), H);        // DS view of sid 4
   ASSERT_EQ(Cmd(1245, {12, 5, 77, 1, 0, 16, 0, 0, 0}), H);     // R32_UINT UA view of buffer 5
   ASSERT_EQ(DefineShader(1, 1), H);
   ASSERT_EQ(DefineShader(2, 2), H);
   ASSERT_EQ(Cmd(1199, ReplayBody_Sampler(3)), H);
   ASSERT_EQ(Cmd(1193, ReplayBody_Blend(4)), H);
   ASSERT_EQ(Cmd(1195, ReplayBody_DepthStencil(5)), H);
   ASSERT_EQ(Cmd(1197, ReplayBody_Rasterizer(6)), H);
   ASSERT_EQ(Cmd(1191, ReplayBody_ElementLayout(7)), H);
   std::vector<uint32_t> so(1048 / 4, 0);
   so[0] = 8;
   so[1] = 1;
   so[2 + 2] = 0xF;
   ASSERT_EQ(Cmd(1204, so), H);
   ReplayDefineDXQuery q{1, 0x10005, 0, 0};
   ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_DX_QUERY, q, std::vector<uint8_t>(4, 0)), H);

   // Every row of the rebinding table.
   ASSERT_EQ(Cmd(1148, {0, 1, 2, 16, 64}), H);       // constant buffer, vertex stage
   ASSERT_EQ(Cmd(1150, {1, 1}), H);                  // vertex shader
   ASSERT_EQ(Cmd(1150, {2, 2}), H);                  // pixel shader
   ASSERT_EQ(Cmd(1149, {0, 2, 8, 9}), H);            // pixel shader resources 0, 1
   ASSERT_EQ(Cmd(1151, {0, 2, 3}), H);               // pixel sampler 0
   ASSERT_EQ(Cmd(1158, {0, 2, 16, 0}), H);           // vertex buffer 0
   ASSERT_EQ(Cmd(1159, {2, 89, 0}), H);              // index buffer
   ASSERT_EQ(Cmd(1157, {7}), H);                     // element layout
   ASSERT_EQ(Cmd(1162, {4, 0, 0, 0, 0, N}), H);      // blend state
   ASSERT_EQ(Cmd(1163, {5, 0}), H);                  // depth-stencil state
   ASSERT_EQ(Cmd(1164, {6}), H);                     // rasterizer state
   ASSERT_EQ(Cmd(1161, {11, 7, 10}), H);             // DS view, RT views 0 and 1
   ASSERT_EQ(Cmd(1250, {0, 12}), H);                 // UA view 0
   ASSERT_EQ(Cmd(1206, {8}), H);                     // stream output
   ReplayDXSetSOTargets targets{{5, -1, -1, -1}};
   ASSERT_EQ(Control(REPLAY_CONTROL_DX_SET_SO_TARGETS, targets), H);
   ASSERT_EQ(Cmd(1172, {0x10005, 1}), H);            // predication
   // RT view 10 loses its surface: destroyed without unbinding, so the view
   // and its binding outlive it.
   QSVGASurface_Destroy(QSVGASurface_Lookup(6), false);
   ASSERT_EQ(first.badCalls, 0u) << first.firstBadCall;

   // The second renderer starts between the two halves of the switch: the
   // dirty record is cleared there, so what End marks is what the rows mark.
   second.onStart = [this] {
      Cur()->dirty = QEL3dDXContextDirty{};
   };
   gEndFrames = 0;
   ASSERT_TRUE(QELRenderMain_SwitchRenderer(kSecondRow, false));
   EXPECT_EQ(gEndFrames, 1u);
   ASSERT_EQ(QELRenderMain_GetCurrentRenderer(), kSecondRow);
   EXPECT_EQ(second.starts, 1u);
   EXPECT_EQ(first.stops, 1u);

   {
      SCOPED_TRACE("the first renderer's objects are each destroyed once");
      EXPECT_EQ(first.badCalls, 0u) << first.firstBadCall;
      EXPECT_EQ(first.LiveSurfaces(), 0u);
      EXPECT_EQ(first.LiveObjects(), 0u);
   }
   {
      SCOPED_TRACE("the second holds the same bytes per face, mip and sample");
      EXPECT_EQ(second.badCalls, 0u) << second.firstBadCall;
      ExpectSameBytes(second, 1, 1, 1, 2);
      ExpectSameBytes(second, 3, 2, 3, 1);
   }
   SVGADXContext *c = Cur();
   ASSERT_NE(c, nullptr);
   ASSERT_TRUE(second.Live(QELRO_SLOT_DefineContext).count(c->rendererId));
   const QEL3dDXContext &st = c->state;
   const QEL3dDXContextDirty &d = c->dirty;
   auto inSecond = [&](uint32_t defineSlot, int32_t id) { return second.Live(defineSlot).count(id) == 1; };
   auto handle = [](uint32_t sid) { return QSVGASurface_Lookup(sid)->rendererHandle; };
   {
      SCOPED_TRACE("constant buffers");
      EXPECT_EQ(st.stages[0].constantBuffers[0].sid, handle(2));
      EXPECT_EQ(st.stages[0].constantBuffers[0].offsetInBytes, 16u);
      EXPECT_EQ(st.stages[0].constantBuffers[0].sizeInBytes, 64u);
      EXPECT_NE(d.flags & QEL3D_DXDIRTY_CONSTANTBUFFERS, 0u);
   }
   {
      SCOPED_TRACE("shaders");
      EXPECT_EQ(st.stages[0].shaderId, SVGA_LookupDXShader(1)->rendererId);
      EXPECT_EQ(st.stages[1].shaderId, SVGA_LookupDXShader(2)->rendererId);
      EXPECT_TRUE(inSecond(QELRO_SLOT_DXDefineShader, st.stages[0].shaderId));
      EXPECT_TRUE(inSecond(QELRO_SLOT_DXDefineShader, st.stages[1].shaderId));
      EXPECT_NE(d.flags & QEL3D_DXDIRTY_SHADERS, 0u);
      EXPECT_EQ(d.shaderStages & 0x3, 0x3);
   }
   {
      SCOPED_TRACE("shader resources: the render target and the texture");
      EXPECT_EQ(st.stages[1].shaderResourceViews[0], SVGA_LookupDXSRView(8)->rendererId);
      EXPECT_EQ(st.stages[1].shaderResourceViews[1], SVGA_LookupDXSRView(9)->rendererId);
      EXPECT_TRUE(inSecond(QELRO_SLOT_DXDefineShaderResourceView, st.stages[1].shaderResourceViews[0]));
      EXPECT_TRUE(inSecond(QELRO_SLOT_DXDefineShaderResourceView, st.stages[1].shaderResourceViews[1]));
      EXPECT_NE(d.flags & QEL3D_DXDIRTY_SRVIEWS, 0u);
   }
   {
      SCOPED_TRACE("samplers");
      EXPECT_EQ(st.stages[1].samplers[0], SVGA_LookupDXSampler(3)->rendererId);
      EXPECT_TRUE(inSecond(QELRO_SLOT_DXDefineSamplerState, st.stages[1].samplers[0]));
      EXPECT_NE(d.flags & QEL3D_DXDIRTY_SAMPLERS, 0u);
      EXPECT_EQ(d.stages[1].samplers & 1, 1);
      EXPECT_EQ(d.samplerStages & 0x2, 0x2);
   }
   {
      SCOPED_TRACE("vertex and index buffers");
      EXPECT_EQ(st.vertexBuffers[0].sid, handle(2));
      EXPECT_EQ(st.vertexBuffers[1].sid, -1);
      EXPECT_EQ(st.indexBuffer.sid, handle(2));
      EXPECT_NE(d.flags & QEL3D_DXDIRTY_VERTEXINDEX, 0u);
   }
   struct StateRow {
      const char *name;
      int32_t bound;
      int32_t expected;
      uint32_t defineSlot;
      uint32_t dirty;
   };
   const StateRow rows[] = {
      {"element layout", st.elementLayoutId, SVGA_LookupDXElementLayout(7)->rendererId,
       QELRO_SLOT_DXDefineElementLayout, QEL3D_DXDIRTY_ELEMENTLAYOUT},
      {"blend state", st.blendStateId, SVGA_LookupDXBlendState(4)->rendererId, QELRO_SLOT_DXDefineBlendState,
       QEL3D_DXDIRTY_BLENDSTATE},
      {"depth-stencil state", st.depthStencilStateId, SVGA_LookupDXDepthStencil(5)->rendererId,
       QELRO_SLOT_DXDefineDepthStencilState, QEL3D_DXDIRTY_DEPTHSTENCILSTATE},
      {"rasterizer state", st.rasterizerStateId, SVGA_LookupDXRasterizerState(6)->rendererId,
       QELRO_SLOT_DXDefineRasterizerState, QEL3D_DXDIRTY_RASTERIZERSTATE},
      {"depth-stencil view", st.depthStencilViewId, SVGA_LookupDXDSView(11)->rendererId,
       QELRO_SLOT_DXDefineDepthStencilView, QEL3D_DXDIRTY_RENDERTARGETS},
      {"render-target view 0", st.renderTargetViewIds[0], SVGA_LookupDXRTView(7)->rendererId,
       QELRO_SLOT_DXDefineRenderTargetView, QEL3D_DXDIRTY_RENDERTARGETS},
      {"UA view 0", st.uaViewIds[0], SVGA_LookupDXUAView(12)->rendererId, QELRO_SLOT_DXDefineUAView,
       QEL3D_DXDIRTY_UAVIEWS},
      {"stream output", st.streamOutputId, SVGA_LookupDXStreamOut(8)->rendererId,
       QELRO_SLOT_DXDefineStreamOutput, QEL3D_DXDIRTY_SOTARGETS},
      {"predication query", st.predicate.queryId, SVGA_LookupDXQuery(0x10005)->rendererId, QELRO_SLOT_DefineQuery,
       QEL3D_DXDIRTY_PREDICATION},
   };
   for (const StateRow &r : rows) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(r.bound, r.expected);
      EXPECT_TRUE(inSecond(r.defineSlot, r.bound)) << "id " << r.bound << " is the second renderer's";
      EXPECT_NE(d.flags & r.dirty, 0u);
   }
   {
      SCOPED_TRACE("stream-output target and counts");
      EXPECT_EQ(st.soTargets[0], handle(5));
      EXPECT_EQ(st.soTargets[1], -1);
      EXPECT_GE(d.renderTargetCount, 2u);
      EXPECT_GE(d.uaViewCount, 1u);
   }
   {
      SCOPED_TRACE("the view of the destroyed surface is skipped and counted");
      SVGADXRTView *gone = SVGA_LookupDXRTView(10);
      ASSERT_NE(gone, nullptr);
      EXPECT_EQ(gone->rendererId, -1);
      EXPECT_EQ(st.renderTargetViewIds[1], -1);
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("ReplayFifo_SwitchViewWithoutSurface"), 1u);
      }
   }

   // Clean-up on the second renderer destroys each of its objects once.
   ReplayFifo_Cleanup();
   EXPECT_EQ(second.badCalls, 0u) << second.firstBadCall;
   EXPECT_EQ(second.LiveSurfaces(), 0u);
   EXPECT_EQ(second.LiveObjects(), 0u);
}

}  // namespace
