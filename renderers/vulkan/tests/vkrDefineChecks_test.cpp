// The DX definition rules' rows for states and views on a real device: the
// replay set up on the Vulkan renderer (lavapipe, under the validation
// layer), its capabilities as the replay offers them to the guest. Each row's
// body is sent to the replay's define command. A row the rule accepts on this
// device must be made by the renderer without a validation message; a row
// the rule refuses must never reach the renderer's define. An accepted state
// is then bound and drawn with, so that it reaches pipeline creation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "public/qelDXDesc.h"
#include "public/qelRenderOpsCaps.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/replayWire.h"
#include "renderers/vulkan/testsupport/vkrTestSupport.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "role/replay/replayFifo.h"
#include "role/replay/replayFifoCmdTable.h"
#include "role/replay/replayFifoState.h"
#include "role/replay/testsupport/replayBodies.h"
#include "role/replay/tests/replayHarness.h"
#include "role/svga/qsvgaCheck.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXCheck.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"
#include "role/svga/testsupport/qsvgaDXCheckRows.h"

namespace {

using namespace checktest;

// The renderer's table with its state and view defines counted.
enum Kind { kBlend, kDepthStencil, kRasterizer, kSampler, kRTView, kDSView, kSRView, kUAView, kKinds };
// Indexed by Kind. SetUp zeroes it last, and Row compares a count taken before the command with
// one taken after it, so only the difference matters.
uint32_t gDefines[kKinds];
// Filled in SetUp and handed over by address, so it has static storage and outlives each test's
// fixture object.
QELRenderOps gTable;

// The comma operator counts first and then returns the renderer's own result. A define that the
// renderer fails is still counted, which lets Row tell "reached and failed" from "not reached".
// The other wrappers work the same way, the view ones passing the surface id on too.
int32_t CountBlend(const void *d) { return gDefines[kBlend]++, VKRRenderOps.DXDefineBlendState(d); }
int32_t CountDepth(const void *d) { return gDefines[kDepthStencil]++, VKRRenderOps.DXDefineDepthStencilState(d); }
int32_t CountRaster(const void *d) { return gDefines[kRasterizer]++, VKRRenderOps.DXDefineRasterizerState(d); }
int32_t CountSampler(const void *d) { return gDefines[kSampler]++, VKRRenderOps.DXDefineSamplerState(d); }
int32_t CountRT(uint32_t sid, const void *d) { return gDefines[kRTView]++, VKRRenderOps.DXDefineRenderTargetView(sid, d); }
int32_t CountDS(uint32_t sid, const void *d) { return gDefines[kDSView]++, VKRRenderOps.DXDefineDepthStencilView(sid, d); }
int32_t CountSR(uint32_t sid, const void *d) { return gDefines[kSRView]++, VKRRenderOps.DXDefineShaderResourceView(sid, d); }
int32_t CountUA(uint32_t sid, const void *d) { return gDefines[kUAView]++, VKRRenderOps.DXDefineUAView(sid, d); }

constexpr uint32_t kCid = 3;

// Draws recorded, counted on the way to the driver.
uint32_t gDraws;
// The driver's entry point, stored by Draw while its patch is in place. CountDraw calls through
// it, so it must be set before a draw is sent.
PFN_vkCmdDraw gCmdDraw;
// Passes the arguments on unchanged, so the real draw is still recorded and the validation layer
// sees it.
void VKAPI_PTR CountDraw(VkCommandBuffer cb, uint32_t vertices, uint32_t instances, uint32_t first, uint32_t firstInstance)
{
   gDraws++;
   gCmdDraw(cb, vertices, instances, first, firstInstance);
}

// SetUp builds a fresh renderer and replay for each test. A test gives States or Views a table of
// rows with small lambdas that check, send, bind or destroy. Both funnel each row through Row,
// which compares the rule's answer with what the command did. States also draws with what was
// accepted, while Views stops at the define.
class VkrDefineChecks : public ::testing::Test {
 protected:
   void SetUp() override
   {
      VKRTest_DefaultSettings();
      QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(SPIRV_TOOLS_LIB); // every module through spirv-val
      VKRTest_ClearDoubles();
      QELRenderOpsSeams_Reset();
      // Both hooks are assigned after the reset above, so that it cannot undo them.
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      // The whole table is copied before the eight define entries are replaced; the other way
      // round the copy would overwrite the counters.
      gTable = VKRRenderOps;
      gTable.DXDefineBlendState = CountBlend;
      gTable.DXDefineDepthStencilState = CountDepth;
      gTable.DXDefineRasterizerState = CountRaster;
      gTable.DXDefineSamplerState = CountSampler;
      gTable.DXDefineRenderTargetView = CountRT;
      gTable.DXDefineDepthStencilView = CountDS;
      gTable.DXDefineShaderResourceView = CountSR;
      gTable.DXDefineUAView = CountUA;
      VKRTest_InstallRenderer();
      // Comes after VKRTest_InstallRenderer, so that the counting table is the last one installed
      // when the renderer starts.
      QELRenderOps_InstallOps(&gTable);
      gQELRenderOpsState.opsSet = 1;
      // Fills caps, which the replay set-up below points to, so it must run before
      // ReplayFifo_Init. If this assertion fails, SetUp returns at once, the test body is skipped
      // and TearDown still runs.
      ASSERT_TRUE(VKR_RenderOps_Start(&caps));
      QELRenderOps_CacheQELCaps();
      ReplayFifoSetup s{};
      s.ring = ring.Desc();
      s.ringHooks = ReplayRing::Hooks();
      s.rendererCaps = &caps;
      s.reportDXContext = true;
      ReplayFifo_Init(s);
      ASSERT_TRUE(SVGADX_Enabled()) << "the renderer offers DX contexts";
      ReplayId id{kCid};
      ASSERT_EQ(Handler(REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, &id, sizeof id), uint32_t(REPLAY_STATUS_HANDLED));
      ASSERT_EQ(Cmd(1143, {kCid}), uint32_t(REPLAY_STATUS_HANDLED));
      // Taken once the replay is up and before any row turns a capability off. Row copies it back
      // after each row.
      offered = gReplayFifoCaps;
      memset(gDefines, 0, sizeof gDefines);
   }
   void TearDown() override
   {
      // SetUp may have stopped part way, so the replay and the device are each checked before
      // being taken down. The replay goes first, while the renderer it uses is still running.
      if (ReplayFifo_IsInitialised()) {
         ReplayFifo_Cleanup();
      }
      if (VKRenderer.device != nullptr) {
         VKR_RenderOps_Stop();
      }
      QELRenderOps_InstallOps(nullptr);
      gQELRenderOpsState.opsSet = 0;
      QELRenderOpsSeams_Reset();
      QELConfig.qel_spirv_libSPIRVTools = nullptr;
   }

   // Calls a slot's handler directly with a writable copy of the body, so the caller's bytes stay
   // as they were. A body shorter than the slot's minimum is answered as unsupported without
   // calling the handler.
   static uint32_t Handler(uint32_t slot, const void *body, uint32_t len)
   {
      std::vector<uint8_t> b(static_cast<const uint8_t *>(body), static_cast<const uint8_t *>(body) + len);
      if (len < ReplayFifo_SlotMinLength(slot)) {
         return REPLAY_STATUS_UNSUPPORTED;
      }
      return ReplayFifo_SlotHandler(slot)(b.data(), len);
   }
   // Turns a command id into its slot; the length passed on is in bytes, so three words become 12.
   static uint32_t Cmd(uint32_t id, const std::vector<uint32_t> &words)
   {
      return Handler(ReplayWire_SlotOfId(id), words.data(), uint32_t(words.size() * 4));
   }
   // A command body: the given words, then `bytes` bytes of `desc`.
   template <typename Desc>
   static std::vector<uint32_t> Body(std::initializer_list<uint32_t> words, const Desc &desc, size_t bytes = sizeof(Desc))
   {
      std::vector<uint32_t> b(words);
      const size_t at = b.size();
      // Rounds up to whole words, and resize zeroes the new ones, so padding bytes are 0. With two
      // leading words and 28 bytes, at is 2 and the body becomes 2 + 7 = 9 words. bytes must not
      // exceed the size of desc, since memcpy reads that many from it.
      b.resize(at + (bytes + 3) / 4);
      memcpy(b.data() + at, &desc, bytes);
      return b;
   }

   // One row: the rule's answer on the offered capabilities (changed as the
   // row says), the define command's status, the renderer's defines of the
   // kind and the validation log.
   template <typename Desc, typename Check, typename Send>
   void Row(const char *name, Kind kind, const Desc &d, Check check, Send send, uint32_t *accepted)
   {
      SCOPED_TRACE(name);
      // Asked before the command is sent, so that the rule sees the same objects and capabilities
      // as the command will.
      const bool ok = check(d);
      const uint32_t before = gDefines[kind];
      const uint64_t log = VKRTest_ValidationLogSize();
      const uint32_t status = send(d);
      if (ok) {
         ++*accepted;
         EXPECT_EQ(status, uint32_t(REPLAY_STATUS_HANDLED)) << "the renderer could not make an accepted row";
         // Exactly one more: a define that was skipped or made twice fails here, even if the
         // status says handled.
         EXPECT_EQ(gDefines[kind], before + 1);
      } else {
         EXPECT_NE(status, uint32_t(REPLAY_STATUS_HANDLED));
         EXPECT_EQ(gDefines[kind], before) << "a refused row reached the renderer";
      }
      EXPECT_EQ(VKRTest_ValidationLogSize(), log) << "validation messages; see " << VKRTest_ValidationLogPath();
      // Undoes the row's capability changes before returning, so the draw in States and the next
      // row start from the full offered set.
      gReplayFifoCaps = offered;
   }

   // A draw's set-up: a render target and its view, the smallest vertex
   // and pixel shaders, a viewport, a topology and valid blend,
   // depth-stencil and rasterizer states (id kDefaultId), all bound.
   void DrawReady()
   {
      const uint64_t log = VKRTest_ValidationLogSize();
      // The surface has to exist and be loaded before the view command names it, and the view
      // before it is bound as the target.
      QSVGASurface *s = QSVGASurface_Define(kTargetSid, &target);
      ASSERT_NE(s, nullptr);
      QSVGASurface_Load(s);
      QELDXRTViewDesc rt{};
      rt.format = kRGBA8;
      rt.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
      rt.tex = {0, 0, 1};
      ASSERT_EQ(Cmd(1187, Body({kTargetView, kTargetSid}, rt)), uint32_t(REPLAY_STATUS_HANDLED));
      ASSERT_EQ(Cmd(1161, {kNone, kTargetView}), uint32_t(REPLAY_STATUS_HANDLED));
      for (uint32_t type : {1u, 2u}) {
         const std::vector<uint8_t> code = ReplayBody_ShaderCode(type);
         // Packed by hand: the id at byte 0, the type at 4, two zero bytes at 8 and the code size
         // at 10, which makes 14. The size is not on a four-byte boundary, hence memcpy.
         uint8_t body[14] = {};
         const uint32_t size = uint32_t(code.size());
         memcpy(body, &type, 4);          // shader id = type
         memcpy(body + 4, &type, 4);
         memcpy(body + 10, &size, 4);
         // The shader code travels through the ring and not in the body, so it is put there before
         // the handler is called.
         ring.Put(code.data(), code.size());
         ASSERT_EQ(Handler(REPLAY_CONTROL_DEFINE_DX_SHADER, body, sizeof body), uint32_t(REPLAY_STATUS_HANDLED));
         ASSERT_EQ(Cmd(1150, {type, type}), uint32_t(REPLAY_STATUS_HANDLED));
      }
      const float viewport[6] = {0, 0, 16, 16, 0, 1};
      std::vector<uint32_t> vp(6);
      // The command takes words, so the floats' bits are copied and not converted to integers.
      memcpy(vp.data(), viewport, sizeof viewport);
      ASSERT_EQ(Cmd(1174, vp), uint32_t(REPLAY_STATUS_HANDLED));
      ASSERT_EQ(Cmd(1160, {4}), uint32_t(REPLAY_STATUS_HANDLED)); // triangle list
      ASSERT_EQ(Cmd(1193, ReplayBody_Blend(kDefaultId)), uint32_t(REPLAY_STATUS_HANDLED));
      ASSERT_EQ(Cmd(1195, ReplayBody_DepthStencil(kDefaultId)), uint32_t(REPLAY_STATUS_HANDLED));
      ASSERT_EQ(Cmd(1197, ReplayBody_Rasterizer(kDefaultId)), uint32_t(REPLAY_STATUS_HANDLED));
      BindStates(kDefaultId);
      // A trial draw with the default states. If it left a validation message, later messages
      // could not be blamed on a row, so the set-up ends in a fatal check.
      Draw();
      ASSERT_EQ(VKRTest_ValidationLogSize(), log) << "the set-up draws cleanly";
   }
   static void BindStates(uint32_t id)
   {
      // Binds one id as blend, depth-stencil and rasterizer state together, which works because
      // DrawReady defines all three under the same number. Samplers are not touched.
      EXPECT_EQ(Cmd(1162, {id, 0, 0, 0, 0, 0xFFFFFFFF}), uint32_t(REPLAY_STATUS_HANDLED));
      EXPECT_EQ(Cmd(1163, {id, 0}), uint32_t(REPLAY_STATUS_HANDLED));
      EXPECT_EQ(Cmd(1164, {id}), uint32_t(REPLAY_STATUS_HANDLED));
   }
   // A draw of three vertices that reaches the driver.
   static void Draw()
   {
      const uint32_t before = gDraws;
      {
         // The patch lives only for this block, and the original pointer is saved before the
         // command is sent, as CountDraw needs it.
         VKRTestProcPatch patch(&VK.CmdDraw, CountDraw);
         gCmdDraw = reinterpret_cast<PFN_vkCmdDraw>(patch.Original());
         EXPECT_EQ(Cmd(1152, {3, 0}), uint32_t(REPLAY_STATUS_HANDLED));
      }
      EXPECT_EQ(gDraws, before + 1) << "the draw reached the driver";
      // Syncs before returning, so that the callers compare the validation log after the draw has
      // gone through the encoder.
      VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
   }

   // Every row; an accepted state is bound (`bind`), drawn with and
   // unbound again before it is destroyed.
   template <typename Desc, typename Check, typename Send, typename Bind, typename Destroy>
   void States(const StateRows<Desc> &t, Kind kind, Check check, Send send, Bind bind, Destroy destroy)
   {
      // A failed ASSERT inside DrawReady only leaves DrawReady; this wrapper makes it end States
      // too.
      ASSERT_NO_FATAL_FAILURE(DrawReady());
      uint32_t accepted = 0;
      for (const StateRow<Desc> &r : t.rows) {
         // Must come before Row, whose check and command both depend on the reduced set.
         for (uint32_t cap : r.capsOff) {
            HostCap(cap, 0);
         }
         // Each row starts again from the valid body, so changes do not pile up from row to row.
         Desc d = t.valid;
         r.change(d);
         const uint32_t before = accepted;
         Row(r.name, kind, d, check, send, &accepted);
         // Row raises the count only for an accepted row: 3 becoming 4 means draw with it, while 3
         // staying 3 means there is nothing to bind.
         if (accepted != before) {
            SCOPED_TRACE(std::string(r.name) + ", drawn with");
            // A second reading of the log, as Row's comparison ended before the bind and draw.
            const uint64_t log = VKRTest_ValidationLogSize();
            bind(kStateId);
            Draw();
            EXPECT_EQ(VKRTest_ValidationLogSize(), log) << "validation messages; see " << VKRTest_ValidationLogPath();
            bind(kDefaultId);
         }
         // Sent after refused rows as well, and its status is ignored. It frees kStateId, which
         // every row reuses.
         destroy();
      }
      // Without this, a device on which the rule refused every row would pass without a single
      // define being tested.
      EXPECT_GT(accepted, 0u) << "the valid body is accepted on this device";
   }

   // The table's surfaces that the surface rules accept on this device,
   // each loaded into the renderer; then every row.
   template <typename Desc, typename Check, typename Send>
   void Views(const ViewRows<Desc> &t, Kind kind, Check check, Send send, uint32_t destroyId)
   {
      for (const auto &[sid, def] : t.surfaces) {
         SCOPED_TRACE("surface " + std::to_string(sid));
         // A skipped surface stays undefined, but rows that name its sid still run and are judged
         // by the rule's answer.
         if (!QSVGASurface_CheckDefinition(sid, &def)) {
            continue;
         }
         QSVGASurface *s = QSVGASurface_Define(sid, &def);
         ASSERT_NE(s, nullptr);
         QSVGASurface_Load(s);
         EXPECT_NE(s->rendererHandle, -1);
      }
      uint32_t accepted = 0;
      for (const ViewRow<Desc> &r : t.rows) {
         Desc d = t.valid;
         r.change(d);
         // Row knows nothing of surfaces, so these lambdas bind the row's sid and leave it a check
         // and a send that take only the description.
         Row(r.name, kind, d, [&](const Desc &v) { return check(r.sid, v); },
             [&](const Desc &v) { return send(r.sid, v); }, &accepted);
         Cmd(destroyId, {kViewId});
      }
      EXPECT_GT(accepted, 0u) << "the valid body is accepted on this device";
      // Looked up again because the surfaces skipped above were not defined. Clearing the rest
      // lets one test call Views twice.
      for (const auto &[sid, def] : t.surfaces) {
         if (QSVGASurface *s = QSVGASurface_Lookup(sid)) {
            QSVGASurface_Destroy(s, true);
         }
      }
   }

   // kDefaultId differs from kStateId, so destroying a row's state leaves the set-up's own states
   // in place.
   static constexpr uint32_t kStateId = 5, kViewId = 6, kDefaultId = 90;
   static constexpr uint32_t kTargetSid = 40, kTargetView = 40, kNone = 0xFFFFFFFF;
   // Same size as the 16 by 16 viewport that DrawReady sets.
   const QSVGASurfaceDef target = Tex(16, 16, kRGBA8, {24});
   // A member because the replay set-up keeps a pointer to it, which has to stay valid through the
   // test body.
   QELRenderOpsCaps caps{};
   ReplayFifoCaps offered{};
   ReplayRing ring{0x1000};
};

TEST_F(VkrDefineChecks, BlendStates)
{
   using D = QELDXBlendStateDesc;
   // The lambdas are, in order, the rule, the define command, the bind and the destroy. All four
   // must use kStateId's object, the bind taking the id so that States can switch back to the
   // default.
   States<D>(BlendRows(), kBlend, [](const D &d) { return SVGADX_CheckBlendState(kStateId, &d); },
             [](const D &d) { return Cmd(1193, Body({kStateId}, d)); },
             [](uint32_t id) { Cmd(1162, {id, 0, 0, 0, 0, 0xFFFFFFFF}); }, [] { Cmd(1194, {kStateId}); });
}

TEST_F(VkrDefineChecks, DepthStencilStates)
{
   using D = QELDXDepthStencilStateDesc;
   States<D>(DepthStencilRows(), kDepthStencil, [](const D &d) { return SVGADX_CheckDepthStencil(kStateId, &d); },
             [](const D &d) { return Cmd(1195, Body({kStateId}, d)); }, [](uint32_t id) { Cmd(1163, {id, 0}); },
             [] { Cmd(1196, {kStateId}); });
}

TEST_F(VkrDefineChecks, RasterizerStates)
{
   // The second form carries the forced sample count.
   using D = QELDXRasterizerStateDesc;
   States<D>(RasterizerRows(), kRasterizer, [](const D &d) { return SVGADX_CheckRasterizerState(kStateId, &d); },
             [](const D &d) { return Cmd(1288, Body({kStateId}, d)); }, [](uint32_t id) { Cmd(1164, {id}); },
             [] { Cmd(1198, {kStateId}); });
}

TEST_F(VkrDefineChecks, SamplerStates)
{
   using D = QELDXSamplerStateDesc;
   // DrawReady defines no sampler under kDefaultId, so the bind turns that id into kNone, which
   // unbinds the row's sampler before it is destroyed.
   States<D>(SamplerRows(), kSampler, [](const D &d) { return SVGADX_CheckSamplerState(kStateId, &d); },
             [](const D &d) { return Cmd(1199, Body({kStateId}, d)); },
             [](uint32_t id) { Cmd(1151, {0, 2, id == kDefaultId ? kNone : id}); }, [] { Cmd(1200, {kStateId}); });
}

TEST_F(VkrDefineChecks, RenderTargetViews)
{
   using D = QELDXRTViewDesc;
   Views<D>(RTViewRows(), kRTView, [](uint32_t sid, const D &d) { return SVGADX_CheckRTView(kViewId, sid, &d); },
            [](uint32_t sid, const D &d) { return Cmd(1187, Body({kViewId, sid}, d)); }, 1188);
}

TEST_F(VkrDefineChecks, DepthStencilViews)
{
   // The second form carries the flags.
   using D = QELDXDSViewDesc;
   Views<D>(DSViewRows(), kDSView, [](uint32_t sid, const D &d) { return SVGADX_CheckDSView(kViewId, sid, &d); },
            [](uint32_t sid, const D &d) {
               // The words are listed one by one, in the command's order, and not copied from the
               // description as the other view tests do.
               return Cmd(1272, {kViewId, sid, d.format, d.resourceDimension, d.mipSlice, d.firstArraySlice,
                                 d.arraySize, d.flags});
            },
            1190);
}

TEST_F(VkrDefineChecks, ShaderResourceViews)
{
   using D = QELDXSRViewDesc;
   auto check = [](uint32_t sid, const D &d) { return SVGADX_CheckSRView(kViewId, sid, &d); };
   auto send = [](uint32_t sid, const D &d) { return Cmd(1185, Body({kViewId, sid}, d)); };
   // Both tables share the check, the command and the view id. The first call destroys its views
   // and surfaces before the second defines its own.
   Views<D>(SRViewOfTextureRows(), kSRView, check, send, 1186);
   Views<D>(SRViewOfBufferRows(), kSRView, check, send, 1186);
}

TEST_F(VkrDefineChecks, UnorderedAccessViews)
{
   // The command carries the description and the trailing word.
   using D = QELDXUAViewDesc;
   // Only the first 28 bytes of the description are copied, giving 2 + 7 = 9 words.
   Views<D>(UAViewRows(), kUAView, [](uint32_t sid, const D &d) { return SVGADX_CheckUAView(kViewId, sid, &d); },
            [](uint32_t sid, const D &d) { return Cmd(1245, Body({kViewId, sid}, d, 28)); }, 1246);
}

} // namespace
