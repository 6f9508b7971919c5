// A set-up replay over an in-memory ring with the spy renderer: the real
// command table, the device model with 3D and DX, fence hooks that record
// what the channel would publish, and helpers that run commands through the
// ring or call their handlers with a body.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "public/qelRenderOpsCaps.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "renderers/testsupport/spyRenderOps.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifoState.h"
#include "role/replay/testsupport/replayBodies.h"
#include "role/replay/tests/replayHarness.h"
#include "role/svga/cmd/replayCmd.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"

struct ReplayPublished {
   uint32_t domain;
   uint64_t value;
};

inline std::vector<ReplayPublished> gReplayTestPublished;
inline std::vector<uint32_t> gReplayTestPosted;
inline std::vector<uint32_t> gReplayTestQueries;  // published query keys
inline std::vector<std::vector<uint8_t>> gReplayTestResults;
inline uint32_t gReplayTestCountdowns;
inline std::vector<uint8_t> gReplayTestData(4096);

inline uint64_t ReplayTest_Counter(const char *name)
{
   uint64_t *w = QELStats_LookupCounter(name);
   return w == nullptr ? 0 : w[0];
}

// A capable DX renderer, as the test renderer reports.
inline QELRenderOpsCaps ReplayTest_DXCaps(void)
{
   QELRenderOpsCaps c{};
   c.has3D = 1;
   c.maxPointSize = 63.0f;
   c.maxTextureSize = 16384;
   c.maxVolumeExtent = 2048;
   c.maxAnisotropy = 16;
   c.maxConstantBuffers = 14;
   c.sm41 = 1;
   c.sm5 = 1;
   c.multisample2x = 1;
   c.multisample4x = 1;
   return c;
}

// Data-buffer handles of the tests: the offset into gReplayTestData.
inline uint64_t ReplayTest_Handle(uint64_t offset) { return (offset << 8) | 1; }

// A body's bytes.
template <typename T> std::vector<uint8_t> ReplayTest_Raw(const T &v)
{
   std::vector<uint8_t> b(sizeof v);
   memcpy(b.data(), &v, sizeof v);
   return b;
}

// A 1 MB data channel (bytes 0xEE until written) whose resolver records every
// range asked, for the data-path tests; ReplayTest_Handle offsets index it.
inline std::vector<uint8_t> gReplayTestChannel;
inline std::vector<std::pair<uint64_t, uint64_t>> gReplayTestAsked;

inline void ReplayTest_ResetChannel(void)
{
   gReplayTestChannel.assign(1u << 20, 0xEE);
   gReplayTestAsked.clear();
}

inline uint8_t *ReplayTest_ResolveChannel(uint64_t handle, uint64_t count)
{
   uint64_t at = handle >> 8;
   gReplayTestAsked.push_back({at, count});
   EXPECT_LE(at + count, gReplayTestChannel.size());
   return gReplayTestChannel.data() + at;
}

class ReplayDXTest : public ::testing::Test {
protected:
   void SetUp() override { Start(ReplayTest_DXCaps(), true); }
   void TearDown() override { Stop(); }

   void Start(const QELRenderOpsCaps &caps, bool reportDX)
   {
      QELRenderOpsSeams_Reset();
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t a) { gReplayTestPosted.push_back(a); };
      QELRenderOps_PowerOn();
      table = SpyRenderOps::Table();
      QELRenderOps_SetOps(&table);
      QELRenderOps_CacheQELCaps();
      StartReplay(caps, reportDX);
      spy.calls.clear();
   }

   // The replay over the ring on the renderer that runs, with recording fence
   // hooks.
   void StartReplay(const QELRenderOpsCaps &caps, bool reportDX)
   {
      gReplayTestPublished.clear();
      gReplayTestPosted.clear();
      gReplayTestQueries.clear();
      gReplayTestResults.clear();
      gReplayTestCountdowns = 0;
      std::fill(gReplayTestData.begin(), gReplayTestData.end(), 0xEE);
      ReplayFence_SetHooks(ReplayFenceHooks{
         [](uint32_t d, uint64_t v) { gReplayTestPublished.push_back({d, v}); },
         [](uint32_t key) {
            ReplayFifo_CompleteQuery(key, [](uint32_t k, const uint8_t result[88]) {
               gReplayTestQueries.push_back(k);
               gReplayTestResults.emplace_back(result, result + 88);
            });
         },
         [] { gReplayTestCountdowns++; },
         [](uint64_t handle, uint64_t count) -> uint8_t * {
            uint64_t at = handle >> 8;
            EXPECT_LE(at + count, gReplayTestData.size());
            return gReplayTestData.data() + at;
         }});
      ReplayFifoSetup s{};
      s.ring = ring.Desc();
      s.ringHooks = ReplayRing::Hooks();
      s.rendererCaps = &caps;
      s.reportDXContext = reportDX;
      ReplayFifo_Init(s);
   }

   void Stop()
   {
      if (ReplayFifo_IsInitialised()) {
         ReplayFifo_Cleanup();
      }
      QELRenderOps_ClearOps();
      QELRenderOps_PowerOff();
      QELRenderOpsSeams_Reset();
   }

   // Runs every command in the ring.
   void Run()
   {
      while (ReplayFifo_HasCommand()) {
         ReplayFifo_RunIteration();
      }
   }

   // Calls an SVGA 3D command's handler as the loop does (a body shorter than
   // the registered minimum is refused before the handler).
   uint32_t Cmd(uint32_t id, const std::vector<uint32_t> &words, uint32_t trimBytes = 0)
   {
      std::vector<uint8_t> body(words.size() * 4);
      if (!words.empty()) {
         memcpy(body.data(), words.data(), body.size());
      }
      body.resize(body.size() - trimBytes);
      return Body(ReplayWire_SlotOfId(id), body);
   }
   uint32_t Body(uint32_t slot, std::vector<uint8_t> body)
   {
      uint32_t len = uint32_t(body.size());
      if (len < ReplayFifo_SlotMinLength(slot)) {
         return REPLAY_STATUS_UNSUPPORTED;
      }
      body.resize(std::max<size_t>(body.size(), 1));  // exact: a read past the body is caught
      return ReplayFifo_SlotHandler(slot)(body.data(), len);
   }

   // Calls a control command's handler with its fixed-length body; the
   // trailing bytes wait in the ring. Every trailing byte must be consumed.
   template <typename T> uint32_t Control(uint32_t index, const T &body, const std::vector<uint8_t> &trailing = {})
   {
      static_assert(std::is_trivially_copyable_v<T>);
      EXPECT_EQ(sizeof(T), kReplayControlTable[index].length);
      // What the ring holds now; the rest arrives while the handler waits.
      size_t now = std::min<size_t>(trailing.size(), ring.Size() - 1 - ReplayFifo_AvailableBytes());
      if (now > 0) {
         ring.Put(trailing.data(), now);
      }
      for (size_t at = now; at < trailing.size(); at += 0x8000) {
         size_t n = std::min<size_t>(0x8000, trailing.size() - at);
         ring.Later(std::vector<uint8_t>(trailing.begin() + at, trailing.begin() + at + n));
      }
      std::vector<uint8_t> b(sizeof(T));
      memcpy(b.data(), &body, sizeof(T));
      uint32_t status = ReplayFifo_SlotHandler(index)(b.data(), sizeof(T));
      EXPECT_EQ(ReplayFifo_AvailableBytes(), 0u) << "trailing bytes consumed";
      return status;
   }

   // ---- a small DX world ----
   static constexpr uint32_t kFmtBuffer = 37;
   static constexpr uint32_t kFmtRGBA8 = 2;
   // The DX format views of kFmtRGBA8 surfaces use (B8G8R8A8_UNORM).
   static constexpr uint32_t kViewFmtRGBA8 = 141;

   uint32_t DefineSurface(uint32_t sid, uint32_t w, uint32_t h, uint32_t format = kFmtRGBA8, uint32_t samples = 0,
                          uint32_t flagsLow = 0, uint32_t arraySize = 1, uint32_t mips = 1)
   {
      return Cmd(1267, {sid, flagsLow, 0, format, mips, samples, 0, 0, 0, w, h, 1, arraySize, 0});
   }
   uint32_t DefineBuffer(uint32_t sid, uint32_t bytes) { return DefineSurface(sid, bytes, 1, kFmtBuffer); }

   uint32_t DefineContext(uint32_t cid, bool current = true)
   {
      if (current) {
         ReplayId id{cid};
         EXPECT_EQ(Control(REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, id), uint32_t(REPLAY_STATUS_HANDLED));
      }
      return Cmd(1143, {cid});
   }

   // A shader of the smallest byte code the front end accepts for its type.
   uint32_t DefineShader(uint32_t shid, uint32_t type)
   {
      std::vector<uint8_t> code = ReplayBody_ShaderCode(type);
      ReplayDefineDXShader b{shid, type, 0, uint32_t(code.size())};
      return Control(REPLAY_CONTROL_DEFINE_DX_SHADER, b, code);
   }

   // The states a draw's preparation requires: blend, depth-stencil and
   // rasterizer states bound, a topology set.
   void DrawReady()
   {
      EXPECT_EQ(Cmd(1193, ReplayBody_Blend(100)), uint32_t(REPLAY_STATUS_HANDLED));
      EXPECT_EQ(Cmd(1195, ReplayBody_DepthStencil(100)), uint32_t(REPLAY_STATUS_HANDLED));
      EXPECT_EQ(Cmd(1197, ReplayBody_Rasterizer(100)), uint32_t(REPLAY_STATUS_HANDLED));
      EXPECT_EQ(Cmd(1162, {100, 0, 0, 0, 0, 0xFFFFFFFF}), uint32_t(REPLAY_STATUS_HANDLED));
      EXPECT_EQ(Cmd(1163, {100, 0}), uint32_t(REPLAY_STATUS_HANDLED));
      EXPECT_EQ(Cmd(1164, {100}), uint32_t(REPLAY_STATUS_HANDLED));
      EXPECT_EQ(Cmd(1160, {4}), uint32_t(REPLAY_STATUS_HANDLED));
   }

   SVGADXContext *Cur() const { return gReplayFifoCurDXContext; }

   ReplayRing ring{0x40000};
   SpyRenderOps spy;
   QELRenderOps table{};
};
