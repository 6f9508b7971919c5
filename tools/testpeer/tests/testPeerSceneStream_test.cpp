// The scenes' command streams through the replay with the spy renderer:
// every command is handled (none refused or counted as an error), the
// shaders pass the SM4/5 front end's define-time validation, the draw and
// the download reach the renderer, and the download lands in the data
// buffer the stream names. A texture upload one byte short is refused and
// the stream goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "public/replayWire.h"
#include "public/shaderSM4.h"
#include "role/replay/tests/replayDXFixture.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"
#include "tools/testpeer/scenes/testPeerSceneStream.h"

namespace {

constexpr uint32_t kTargetBytes = kTestPeerSceneSize * kTestPeerSceneSize * 4;

TEST(TestPeerSceneShaders, EachPassesTheFrontEndsValidation)
{
   struct Row {
      const char *what;
      std::vector<uint32_t> code;
      uint32_t type; // the front end's numbering: the guest's shader type - 1
   };
   const Row rows[] = {
      {"vertex", TestPeerScene_VertexShader(), 0},
      {"colour pixel", TestPeerScene_ColorPixelShader(), 1},
      {"texture pixel", TestPeerScene_TexturePixelShader(), 1},
   };
   for (const Row &r : rows) {
      EXPECT_TRUE(ShaderParse_ValidateSM4(r.type, r.code.data(),
                                          static_cast<uint32_t>(r.code.size() * 4),
                                          SM4_PARSE_ALLOW_SM5 | SM4_PARSE_EXTENSIONS))
         << r.what;
   }
}

class TestPeerSceneReplay : public ReplayDXTest {
 protected:
   void SetUp() override
   {
      gReplayTestData.assign(kTargetBytes + 64, 0);
      ReplayDXTest::SetUp();
   }
   void TearDown() override
   {
      ReplayDXTest::TearDown();
      gReplayTestData.assign(4096, 0);
   }
   // Runs one command as the loop does; returns its status.
   uint32_t RunCommand(const TestPeerCommand &c)
   {
      if (c.id != 0) {
         return Body(ReplayWire_SlotOfId(c.id), c.body);
      }
      const uint32_t fixed = kReplayControlTable[c.control].length;
      EXPECT_GE(c.body.size(), fixed);
      if (c.body.size() > fixed) {
         ring.Put(c.body.data() + fixed, c.body.size() - fixed);
      }
      std::vector<uint8_t> b(c.body.begin(), c.body.begin() + fixed);
      b.resize(std::max<size_t>(b.size(), 1));
      const uint32_t status = ReplayFifo_SlotHandler(c.control)(b.data(), fixed);
      EXPECT_EQ(ReplayFifo_AvailableBytes(), 0u) << "trailing data consumed";
      return status;
   }
};

TEST_F(TestPeerSceneReplay, EveryCommandOfBothScenesIsHandled)
{
   for (TestPeerSceneKind kind : {TESTPEER_SCENE_TRIANGLE, TESTPEER_SCENE_QUAD}) {
      if (kind == TESTPEER_SCENE_QUAD) {
         Stop();
         Start(ReplayTest_DXCaps(), true);
      }
      spy.calls.clear();
      const uint64_t errors = ReplayTest_Counter("ReplayFifo_Error");
      const std::vector<TestPeerCommand> stream = TestPeerScene_Stream(kind, ReplayTest_Handle(0));
      for (size_t i = 0; i < stream.size(); i++) {
         EXPECT_EQ(RunCommand(stream[i]), uint32_t(REPLAY_STATUS_HANDLED))
            << "scene " << kind << " command " << i << " (id " << stream[i].id << ", control "
            << stream[i].control << ")";
      }
      EXPECT_EQ(ReplayTest_Counter("ReplayFifo_Error"), errors);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DXDefineShader), 2u);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DXDraw), 1u) << "scene " << kind;
      EXPECT_EQ(spy.Count(QELRO_SLOT_DXClearRenderTargetView), 1u);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DownloadSurfaceToSysMem), 1u);
      EXPECT_EQ(spy.Count(QELRO_SLOT_UploadSysMemToSurface), kind == TESTPEER_SCENE_QUAD ? 2u : 1u);
   }
}

// The quad scene with a copy of its texture upload one byte short just before
// the real one: the short one is refused (its data consumed, nothing reaches
// the renderer, one guest error), every other command runs as before and the
// texture the renderer receives is the whole one.
TEST_F(TestPeerSceneReplay, ATextureUploadOneByteShortIsRefusedAndTheStreamGoesOn)
{
   std::vector<TestPeerCommand> stream = TestPeerScene_Stream(TESTPEER_SCENE_QUAD, ReplayTest_Handle(0));
   const uint32_t fixed = kReplayControlTable[REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE].length;
   size_t at = stream.size();
   for (size_t i = 0; i < stream.size(); i++) {
      ReplayUploadEntireImage u{};
      if (stream[i].id == 0 && stream[i].control == REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE) {
         memcpy(&u, stream[i].body.data(), sizeof u);
         if (u.sid == kTestPeerSceneTexture) {
            at = i;
         }
      }
   }
   ASSERT_LT(at, stream.size()) << "the quad scene uploads its texture";
   const std::vector<uint8_t> texture(stream[at].body.begin() + fixed, stream[at].body.end());
   ASSERT_EQ(texture, TestPeerScene_QuadTexture());
   TestPeerCommand shortUpload = stream[at];
   ReplayUploadEntireImage u{};
   memcpy(&u, shortUpload.body.data(), sizeof u);
   u.sizeInBytes -= 1;
   memcpy(shortUpload.body.data(), &u, sizeof u);
   shortUpload.body.pop_back();
   stream.insert(stream.begin() + ptrdiff_t(at), shortUpload);

   const uint64_t errors = ReplayTest_Counter("ReplayFifo_Error");
   for (size_t i = 0; i < stream.size(); i++) {
      const uint32_t expected = i == at ? uint32_t(REPLAY_STATUS_UNSUPPORTED) : uint32_t(REPLAY_STATUS_HANDLED);
      EXPECT_EQ(RunCommand(stream[i]), expected) << "command " << i;
      if (i == at) {
         EXPECT_EQ(spy.Count(QELRO_SLOT_UploadSysMemToSurface), 1u) << "only the vertices reached the renderer";
      }
   }
#if QEL_BUILD_STATS
   EXPECT_EQ(ReplayTest_Counter("ReplayFifo_Error"), errors + 1);
#else
   EXPECT_EQ(ReplayTest_Counter("ReplayFifo_Error"), errors);
#endif
   const std::vector<SpyCall> uploads = spy.CallsOf(QELRO_SLOT_UploadSysMemToSurface);
   ASSERT_EQ(uploads.size(), 2u);
   const QELRenderOpsTransfer t = uploads[1].Pointee<QELRenderOpsTransfer>(2);
   EXPECT_EQ(t.sizeInBytes, texture.size()) << "the whole texture";
   EXPECT_EQ(t.box.w, kTestPeerSceneSize);
   EXPECT_EQ(t.box.h, kTestPeerSceneSize);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DXDraw), 1u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DownloadSurfaceToSysMem), 1u);
}

TEST_F(TestPeerSceneReplay, EveryCommandOfTheLegacyScenesIsHandled)
{
   struct Row {
      TestPeerSceneKind kind;
      uint32_t uploads, shaders;
   } rows[] = {{TESTPEER_SCENE_LEGACY, 1, 0}, {TESTPEER_SCENE_LEGACY_TEXTURED, 2, 2}};
   for (const Row &r : rows) {
      SCOPED_TRACE(r.kind);
      Stop();
      Start(ReplayTest_DXCaps(), true);
      spy.calls.clear();
      const uint64_t errors = ReplayTest_Counter("ReplayFifo_Error");
      const uint64_t driverErrors = ReplayTest_Counter("SVGA_ErrorDriver");
      const std::vector<TestPeerCommand> stream = TestPeerScene_Stream(r.kind, ReplayTest_Handle(0));
      for (size_t i = 0; i < stream.size(); i++) {
         EXPECT_EQ(RunCommand(stream[i]), uint32_t(REPLAY_STATUS_HANDLED))
            << "command " << i << " (id " << stream[i].id << ", control " << stream[i].control << ")";
      }
      EXPECT_EQ(ReplayTest_Counter("ReplayFifo_Error"), errors);
      EXPECT_EQ(ReplayTest_Counter("SVGA_ErrorDriver"), driverErrors);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DrawPrimitives), 1u);
      EXPECT_EQ(spy.Count(QELRO_SLOT_Clear), 1u);
      EXPECT_EQ(spy.Count(QELRO_SLOT_UploadSysMemToSurface), r.uploads);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DefineShader), r.shaders);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DownloadSurfaceToSysMem), 1u);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DXDraw), 0u);
   }
}

// Every scene of the registry through the replay with the spy renderer:
// every command is handled and no guest error is counted (the scenes send
// only valid streams; the storm of hostile streams mutates them).
TEST_F(TestPeerSceneReplay, EveryCommandOfEveryRegisteredSceneIsHandled)
{
   for (const TestPeerSceneDef *scene : TestPeerScene_All()) {
      SCOPED_TRACE(scene->name);
      Stop();
      uint64_t total = 0;
      std::vector<uint64_t> handles;
      for (uint32_t d = 0; d < TestPeerScene_DownloadCount(*scene); d++) {
         handles.push_back(ReplayTest_Handle(total));
         total += scene->downloadBytes[d];
      }
      gReplayTestData.assign(total + 64, 0);
      Start(ReplayTest_DXCaps(), true);
      const uint64_t errors = ReplayTest_Counter("ReplayFifo_Error");
      const uint64_t driverErrors = ReplayTest_Counter("SVGA_ErrorDriver");
      const std::vector<TestPeerCommand> stream = scene->stream(handles);
      ASSERT_FALSE(stream.empty());
      for (size_t i = 0; i < stream.size(); i++) {
         EXPECT_EQ(RunCommand(stream[i]), uint32_t(REPLAY_STATUS_HANDLED))
            << "command " << i << " (id " << stream[i].id << ", control " << stream[i].control << ")";
      }
      EXPECT_EQ(ReplayTest_Counter("ReplayFifo_Error"), errors);
      EXPECT_EQ(ReplayTest_Counter("SVGA_ErrorDriver"), driverErrors);
   }
}

}  // namespace
