// The replay's debug markers: through the ring with the production command
// table and the spy renderer, a DX draw and a legacy draw each get the marker
// "Command: N" (N the number of headers read so far) just before their draw op
// in the debug build, and no marker at all in release and statistics; the
// marker's invariants stop the debug build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/stubs/stubLog.h"
#include "public/qelBuild.h"
#include "role/replay/qelReplayDebug.h"
#include "role/replay/tests/replayDXFixture.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct SeenCall {
   uint32_t slot;
   std::string marker;  // DebugMarker's text at call time
};

class ReplayDebugMarkerTest : public ReplayDXTest {
protected:
   void SetUp() override
   {
      ReplayDXTest::SetUp();
      spy.onCall = [this](const SpyCall &c) {
         if (c.slot == QELRO_SLOT_HasFencePassed) {
            return;
         }
         seen.push_back({c.slot, c.slot == QELRO_SLOT_DebugMarker
                                    ? std::string(reinterpret_cast<const char *>(c.args[0]))
                                    : std::string()});
      };
   }

   // Headers put into the ring so far: the marker's number is counted here
   // independently of the reader.
   void PutSVGA(uint32_t id, const std::vector<uint32_t> &words)
   {
      ring.PutSVGA(id, words);
      headers++;
   }
   void PutControl(uint32_t index, const std::vector<uint8_t> &body)
   {
      ring.PutCommand(0, index, body);
      headers++;
   }
   // Fills the ring with harmless headers up to `count` headers in all.
   void PadTo(uint32_t count, uint32_t id, const std::vector<uint32_t> &words)
   {
      while (headers < count) {
         PutSVGA(id, words);
      }
   }

   std::vector<SeenCall> Markers() const
   {
      std::vector<SeenCall> m;
      for (const SeenCall &c : seen) {
         if (c.slot == QELRO_SLOT_DebugMarker) {
            m.push_back(c);
         }
      }
      return m;
   }
   // Index of the first call of a slot, -1 when none.
   int IndexOf(uint32_t slot) const
   {
      for (size_t i = 0; i < seen.size(); i++) {
         if (seen[i].slot == slot) {
            return int(i);
         }
      }
      return -1;
   }

   // The draw as the 42nd header: in debug exactly one marker with that
   // number just before the draw op; elsewhere no marker at all.
   void ExpectMarkerBefore(uint32_t drawSlot)
   {
      const int draw = IndexOf(drawSlot);
      ASSERT_GE(draw, 0) << "the draw reached the renderer";
      EXPECT_EQ(ReplayFifo_SequenceNumber(), 42u);
      if (QEL_BUILD_DEBUG) {
         ASSERT_EQ(Markers().size(), 1u);
         ASSERT_GE(draw, 1);
         EXPECT_EQ(seen[draw - 1].slot, uint32_t(QELRO_SLOT_DebugMarker));
         EXPECT_EQ(seen[draw - 1].marker, "Command: 42");
      } else {
         EXPECT_TRUE(Markers().empty()) << "release and statistics builds send no marker";
      }
   }

   uint32_t headers = 0;
   std::vector<SeenCall> seen;
};

TEST_F(ReplayDebugMarkerTest, ADXDrawIsPrecededByItsCommandNumber)
{
   PutSVGA(1267, {1, 0, 0, kFmtRGBA8, 1, 0, 0, 0, 0, 64, 64, 1, 1, 0});
   PutSVGA(1267, {2, 0, 0, kFmtBuffer, 1, 0, 0, 0, 0, 4096, 1, 1, 1, 0});
   PutSVGA(1143, {0});
   ReplayId cur{0};
   PutControl(REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT,
              std::vector<uint8_t>((uint8_t *)&cur, (uint8_t *)&cur + sizeof cur));
   for (uint32_t type : {1u, 2u}) {
      std::vector<uint8_t> code = ReplayBody_ShaderCode(type);
      ReplayDefineDXShader sh{type, type, 0, uint32_t(code.size())};
      std::vector<uint8_t> b((uint8_t *)&sh, (uint8_t *)&sh + sizeof sh);
      b.insert(b.end(), code.begin(), code.end());
      PutControl(REPLAY_CONTROL_DEFINE_DX_SHADER, b);
   }
   PutSVGA(1193, ReplayBody_Blend(1));
   PutSVGA(1195, ReplayBody_DepthStencil(1));
   PutSVGA(1197, ReplayBody_Rasterizer(1));
   PutSVGA(1191, ReplayBody_ElementLayout(1));
   PutSVGA(1162, {1, 0, 0, 0, 0, 0xFFFFFFFF});
   PutSVGA(1163, {1, 0});
   PutSVGA(1164, {1});
   PutSVGA(1157, {1});
   PutSVGA(1158, {0, 2, 16, 0});
   PutSVGA(1150, {1, 1});
   PutSVGA(1150, {2, 2});
   PadTo(41, 1160, {4});  // the topology, set again and again
   PutSVGA(1152, {3, 0});
   ASSERT_EQ(headers, 42u);
   Run();
   ExpectMarkerBefore(QELRO_SLOT_DXDraw);
   EXPECT_EQ(ReplayTest_Counter("SVGA_ErrorDriver"), 0u);

   // The next draw carries its own number.
   seen.clear();
   PutSVGA(1152, {3, 0});
   Run();
   if (QEL_BUILD_DEBUG) {
      ASSERT_EQ(Markers().size(), 1u);
      EXPECT_EQ(Markers()[0].marker, "Command: 43");
   } else {
      EXPECT_TRUE(Markers().empty());
   }
}

TEST_F(ReplayDebugMarkerTest, ALegacyDrawIsPrecededByItsCommandNumber)
{
   // Set-up through the handlers directly: these read no header.
   ASSERT_EQ(Cmd(SVGA_3D_CMD_CONTEXT_DEFINE, {1}), uint32_t(REPLAY_STATUS_HANDLED));
   ASSERT_EQ(DefineSurface(60, 1024, 1, kFmtBuffer), uint32_t(REPLAY_STATUS_HANDLED));
   ASSERT_EQ(DefineSurface(61, 64, 64), uint32_t(REPLAY_STATUS_HANDLED));
   ASSERT_EQ(Cmd(SVGA_3D_CMD_SETRENDERTARGET, {1, 2, 61, 0, 0}), uint32_t(REPLAY_STATUS_HANDLED));
   ASSERT_EQ(ReplayFifo_SequenceNumber(), 0u);
   seen.clear();
   PadTo(41, SVGA_3D_CMD_SETRENDERSTATE, {1, 7, 0});
   PutSVGA(SVGA_3D_CMD_DRAW_PRIMITIVES, {1, 1, 1, 2, 0, 9, 0, 60, 0, 16, 0, 3, 4, 1, kNone, 0, 2, 2, 0});
   Run();
   ExpectMarkerBefore(QELRO_SLOT_DrawPrimitives);
}

#if QEL_BUILD_DEBUG

using ReplayDebugMarkerDeathTest = ReplayDebugMarkerTest;

TEST_F(ReplayDebugMarkerDeathTest, BrokenInvariantsStop)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   struct Case {
      const char *name;
      void (*breakIt)(void);
   };
   const Case cases[] = {
      {"no glLock", [] { gQELRenderOpsSeams.glLockHeld = [] { return false; }; }},
      {"no render ops installed", [] { QELRenderOps_ClearOps(); }},
      {"backend switch in progress", [] { gQELStubKnobs.inBackendSwitch = true; }},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_DEATH(
         {
            c.breakIt();
            QELReplay_DebugMarker("marker");
         },
         "ASSERT role/replay/qelReplayDebug.cpp:[0-9]+");
      EXPECT_DEATH(
         {
            c.breakIt();
            QELReplay_DebugMarkerCommand();
         },
         "ASSERT role/replay/qelReplayDebug.cpp:[0-9]+");
   }
   // Whole, the same calls reach the renderer.
   QELReplay_DebugMarker("marker");
   ASSERT_EQ(Markers().size(), 1u);
   EXPECT_EQ(Markers()[0].marker, "marker");
}

#endif

}  // namespace
