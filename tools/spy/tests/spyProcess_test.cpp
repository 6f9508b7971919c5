// The DX draw script written by the test peer into the ring of corvel-spy:
// the spy's log shows the render operations the stream made, the header the
// fences it published.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "public/qel3dContext.h"
#include "public/qelBuild.h"
#include "public/replayWire.h"
#include "role/replay/testsupport/replayBodies.h"
#include "tools/testpeer/testPeerSession.h"

#ifndef CORVEL_SPY_PROGRAM
#error "CORVEL_SPY_PROGRAM names the program under test"
#endif

namespace {

// A name that is not found gives UINT64_MAX, so a check for 0 fails on a missing counter instead
// of passing. The attribute is there because the calls are compiled only with QEL_BUILD_STATS.
[[maybe_unused]] uint64_t StatValue(TestPeer *peer, const std::string &name)
{
   for (const TestPeerStat &s : TestPeer_ReadStats(peer)) {
      if (s.name == name) {
         return s.value[0];
      }
   }
   return UINT64_MAX;
}

template <typename T> void Control(TestPeer *p, uint32_t index, const T &body, const std::vector<uint8_t> &trailing = {})
{
   // The record is the 8-byte header, the fixed body and then the variable data. The header's
   // first word stays 0 and the second is the control index.
   std::vector<uint8_t> b(8 + sizeof(T));
   ReplayCmdHeader h{0, index};
   memcpy(b.data(), &h, 8);
   memcpy(b.data() + 8, &body, sizeof(T));
   b.insert(b.end(), trailing.begin(), trailing.end());
   // A failed assertion in a helper returns from the helper only; the test marks the failure but
   // goes on.
   ASSERT_TRUE(TestPeer_AppendBytes(p, b.data(), b.size()));
}

void Svga(TestPeer *p, uint32_t id, const std::vector<uint32_t> &words)
{
   ASSERT_TRUE(TestPeer_AppendCommand(p, id, words));
}

std::vector<std::string> ReadLines(const std::string &path)
{
   // A file that cannot be opened gives an empty vector, which the caller has to check. A last
   // line without a newline is still returned.
   std::vector<std::string> out;
   std::ifstream in(path);
   for (std::string line; std::getline(in, line);) {
      out.push_back(line);
   }
   return out;
}

// The field "key=value" of a spy line, as text ("" when absent).
std::string Field(const std::string &line, const std::string &key)
{
   // The leading space makes the whole key match: looking for "s" does not find "ds=". It also
   // means that the name at the start of the line is never taken for a field.
   size_t at = line.find(" " + key + "=");
   if (at == std::string::npos) {
      return "";
   }
   at += key.size() + 2;
   // For the last field the search finds no space and returns npos; the length is then larger than
   // the rest, and substr stops at the end of the line. In "DXDraw slot=5 args=0,1" the key "args"
   // gives "0,1".
   return line.substr(at, line.find(' ', at) - at);
}

std::vector<std::string> Split(const std::string &s)
{
   std::vector<std::string> out;
   size_t at = 0;
   // Allowing at to equal the size keeps an empty item after a final comma: "1," gives "1" and "".
   // An empty string gives no items at all.
   while (!s.empty() && at <= s.size()) {
      size_t comma = s.find(',', at);
      if (comma == std::string::npos) {
         comma = s.size();
      }
      out.push_back(s.substr(at, comma - at));
      at = comma + 1;
   }
   return out;
}

// A string shorter than the prefix compares unequal, so no length check is needed. Callers end the
// prefix with a space to match a whole operation name and not just the start of a longer one.
bool StartsWith(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

constexpr uint32_t kFmtRGBA8 = 2;
constexpr uint32_t kViewFmtRGBA8 = 141;  // B8G8R8A8_UNORM, a DX view format of kFmtRGBA8
constexpr uint32_t kFmtBuffer = 37;

// Puts one complete frame into the ring before waking the program: objects are defined first, then
// bound, then used by a single draw. The test later checks the logged operations against this
// order, so a change here needs the same change in its expected list.
void WriteDrawScript(TestPeer *p)
{
   Svga(p, 1143, {0});
   Control(p, REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, ReplayId{0});
   // Surface 1 is the 64 x 64 render target, surface 2 a buffer of 4096 that supplies the
   // vertices.
   Svga(p, 1267, {1, 1u << 24 | 1u << 23, 0, kFmtRGBA8, 1, 0, 0, 0, 0, 64, 64, 1, 1, 0});
   Svga(p, 1267, {2, 0, 0, kFmtBuffer, 1, 0, 0, 0, 0, 4096, 1, 1, 1, 0});
   // The number serves as both id and type, so shader 1 has type 1 and shader 2 has type 2. They
   // are bound by the same pairs further down and appear as vs and ps in the spy's draw line.
   for (uint32_t type : {1u, 2u}) {
      std::vector<uint8_t> code = ReplayBody_ShaderCode(type);
      Control(p, REPLAY_CONTROL_DEFINE_DX_SHADER, ReplayDefineDXShader{type, type, 0, uint32_t(code.size())}, code);
   }
   // Render target view 1 of surface 1, bound as the only target.
   Svga(p, 1187, {1, 1, kViewFmtRGBA8, 3, 0, 0, 1});
   Svga(p, 1161, {0xFFFFFFFF, 1});
   Svga(p, 1193, ReplayBody_Blend(1));
   Svga(p, 1195, ReplayBody_DepthStencil(1));
   Svga(p, 1197, ReplayBody_Rasterizer(1));
   Svga(p, 1191, ReplayBody_ElementLayout(1));
   // This and the next three commands bind the state objects defined above, all with id 1. An
   // object left unbound would show up as -1 in the draw line.
   Svga(p, 1162, {1, 0, 0, 0, 0, 0xFFFFFFFF});
   Svga(p, 1163, {1, 0});
   Svga(p, 1164, {1});
   Svga(p, 1157, {1});
   // Slot 0 reads surface 2 with a stride of 16, the value the test expects in the draw line.
   Svga(p, 1158, {0, 2, 16, 0});
   Svga(p, 1160, {4});
   Svga(p, 1150, {1, 1});
   Svga(p, 1150, {2, 2});
   // Three vertices starting at 0.
   Svga(p, 1152, {3, 0});
   // The fence comes last, so seeing 7 in the header means that everything before it in the ring
   // has been processed.
   Control(p, REPLAY_CONTROL_INSERT_FENCE, ReplayFenceBody{7});
   TestPeer_Signal(p, QELSANDBOX_PEER_WAKEUP);
}

class SpyProcess : public ::testing::Test {
 protected:
   void SetUp() override
   {
      // An array and not a pointer to a literal, because mkdtemp replaces the X characters in
      // place.
      char dir[] = "/tmp/corvel-spy-XXXXXX";
      ASSERT_NE(mkdtemp(dir), nullptr);
      dir_ = dir;
      log_ = dir_ + "/spy.log";
      // Set in the test's own environment, from which the program started later inherits it; it
      // must therefore be set before the session runs.
      setenv("CORVEL_SPY_LOG", log_.c_str(), 1);
   }
   void TearDown() override
   {
      unsetenv("CORVEL_SPY_LOG");
      // The file has to go before the directory, since rmdir removes only empty ones.
      unlink(log_.c_str());
      rmdir(dir_.c_str());
   }
   std::string dir_, log_;
};

// Whether a signal word of `words` from `from` on carries the kind's bit.
bool Signalled(const std::vector<uint32_t> &words, size_t from, uint32_t kind)
{
   // Starting at a given index lets a caller ask only about signals that arrived after a moment it
   // noted.
   for (size_t i = from; i < words.size(); i++) {
      // The shift binds tighter than the mask: kind 3 tests bit 3, so a word of 0x8 matches.
      if ((words[i] >> kind & 1) != 0) {
         return true;
      }
   }
   return false;
}

TEST_F(SpyProcess, DrawScriptReachesTheRendererAndFencesPublish)
{
   bool written = false;
   bool fenced0 = false, fenced2 = false;
   size_t before0 = 0, before2 = 0;  // signal words taken before each fence
   uint64_t generation = 0;
   bool dumpAsked = false;
   Session s;
   // The callback is called again until it returns true. Each step sends its request once, sets
   // its flag and returns false; later calls pass over the finished steps and wait for the next
   // result. The flags live outside the lambda so that they survive between calls.
   RunSession(CORVEL_SPY_PROGRAM, s, TestPeerOptions{}, [&](Session &ss) {
      if (!Stage2(ss)) {
         return false;
      }
      QELSandboxHeader *h = TestPeer_Header(ss.peer);
      if (!written) {
         WriteDrawScript(ss.peer);
         written = true;
         return false;
      }
      // The guest fence publishes at 0x38 and rings DrainFences.
      if (QELSandbox_Load(h->fence[1]) != 7 || !Signalled(ss.signals, 0, QELSANDBOX_SIGNAL_DRAIN_FENCES)) {
         return false;
      }
      if (!fenced0) {
         // Domain 0 publishes at 0x30 without a signal.
         before0 = ss.signals.size();
         Control(ss.peer, REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, ReplaySandboxFence64{0, 0, 21});
         TestPeer_Signal(ss.peer, QELSANDBOX_PEER_WAKEUP);
         fenced0 = true;
         return false;
      }
      if (QELSandbox_Load(h->fence[0]) != 21) {
         return false;
      }
      if (!fenced2) {
         // Domain 2 publishes at 0x40 with SurfaceReady.
         before2 = ss.signals.size();
         Control(ss.peer, REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, ReplaySandboxFence64{2, 0, 22});
         TestPeer_Signal(ss.peer, QELSANDBOX_PEER_WAKEUP);
         fenced2 = true;
         return false;
      }
      if (QELSandbox_Load(h->fence[2]) != 22 || !Signalled(ss.signals, before2, QELSANDBOX_SIGNAL_SURFACE_READY)) {
         return false;
      }
      if (!dumpAsked) {
         // Read before the request, so that a higher number afterwards proves that the counters
         // come from a new dump.
         generation = TestPeer_StatsGeneration(ss.peer);
         TestPeer_Signal(ss.peer, QELSANDBOX_PEER_DUMP_STATS);
         dumpAsked = true;
         return false;
      }
      return TestPeer_StatsGeneration(ss.peer) > generation;
   });
   EXPECT_EQ(s.status, 0) << s.Dump();
   QELSandboxHeader *h = TestPeer_Header(s.peer);
   EXPECT_EQ(h->fence[1], 7u) << s.Dump();
   EXPECT_EQ(h->fence[0], 21u);
   EXPECT_EQ(h->fence[2], 22u);
   {
      SCOPED_TRACE("signals: DrainFences for domain 1, none for domain 0, SurfaceReady for domain 2");
      EXPECT_TRUE(Signalled(s.signals, 0, QELSANDBOX_SIGNAL_DRAIN_FENCES));
      // The ranges below are built from these indices, and a reversed pair would be undefined
      // behaviour. The assertions stop the test first.
      ASSERT_LE(before0, before2);
      ASSERT_LE(before2, s.signals.size());
      // Everything taken before the domain 2 fence was sent, so a SurfaceReady in it could not
      // come from that fence.
      std::vector<uint32_t> untilDomain2(s.signals.begin(), s.signals.begin() + before2);
      std::vector<uint32_t> domain0(s.signals.begin() + before0, s.signals.begin() + before2);
      EXPECT_FALSE(Signalled(untilDomain2, 0, QELSANDBOX_SIGNAL_SURFACE_READY));
      EXPECT_FALSE(Signalled(domain0, 0, QELSANDBOX_SIGNAL_DRAIN_FENCES));
      EXPECT_TRUE(Signalled(s.signals, before2, QELSANDBOX_SIGNAL_SURFACE_READY));
   }
   EXPECT_TRUE(s.Has("TarFeature_GetHostCaps: hostCaps:")) << "late power-on logs the host's features";
   EXPECT_TRUE(s.Has("hostCPUID: vendor"));
#if QEL_BUILD_STATS
   EXPECT_EQ(StatValue(s.peer, "ReplayFifo_Error"), 0u);
   EXPECT_EQ(StatValue(s.peer, "SVGA_ErrorDriver"), 0u);
#endif

   std::vector<std::string> lines = ReadLines(log_);
   ASSERT_FALSE(lines.empty()) << "the spy wrote its log";
   std::vector<std::string> names;
   std::string draw;
   for (const std::string &l : lines) {
      std::string name = l.substr(0, l.find(' '));
      // Left out so that the comparison does not depend on how often, or at which point, these are
      // called.
      if (name == "HasFencePassed" || name == "QueryQELCap" || name == "SyncToFence") {
         continue;
      }
      if (name == "DXDraw") {
         draw = l;
      }
      names.push_back(name);
   }
   // From the context define to the fence after the draw, in stream order.
   auto first = std::find(names.begin(), names.end(), "DefineContext");
   ASSERT_NE(first, names.end());
   // If there is no draw, the inner search returns the end and so does the outer one, so the
   // single assertion below covers a missing draw as well as a missing fence.
   auto fence = std::find(std::find(first, names.end(), "DXDraw"), names.end(), "InsertFenceAndFlush");
   ASSERT_NE(fence, names.end()) << "a fence follows the draw";
   std::vector<std::string> got(first, fence + 1);
   std::vector<std::string> want = {
      "DefineContext",          "DefineSurface",           "DefineSurface",
      "DXDefineShader",         "DXDefineShader",          "DXDefineRenderTargetView",
      "DXDefineBlendState",     "DXDefineDepthStencilState", "DXDefineRasterizerState",
      "DXDefineElementLayout",  "DXDraw",                  "InsertFenceAndFlush",
   };
   // An ordinary condition and not a preprocessor one, so both kinds of build compile the line.
   // The marker goes directly in front of the draw.
   if (QEL_BUILD_DEBUG) {
      // The debug build marks every replayed draw.
      want.insert(std::find(want.begin(), want.end(), "DXDraw"), "DebugMarker");
   }
   std::string all;
   for (const std::string &l : lines) {
      all += l + "\n";
   }
   EXPECT_EQ(got, want) << all;
   if (getenv("CORVEL_SPY_SHOW") != nullptr) {
      printf("%s", all.c_str());
   }
   for (const std::string &l : lines) {
      if (StartsWith(l, "DefineContext ")) {
         EXPECT_EQ(Field(l, "args"), "1") << "a DX context";
      }
   }

   // The draw on renderer context 0: 3 vertices from 0, every id bound.
   ASSERT_FALSE(draw.empty());
   // The arguments are the context, the addresses of the DX state and of the dirty record, the
   // vertex count and the first vertex. The two addresses differ from run to run and are not
   // checked.
   std::vector<std::string> args = Split(Field(draw, "args"));
   ASSERT_EQ(args.size(), 5u) << draw;
   EXPECT_EQ(args[0], "0");
   EXPECT_EQ(args[3], "3");
   EXPECT_EQ(args[4], "0");
   // After Exit every object the draw named was destroyed exactly once.
   const struct {
      const char *key, *destroy;
      size_t arg;
   } bound[] = {
      {"rtv0", "DXDestroyRenderTargetView", 0}, {"blend", "DXDestroyBlendState", 0},
      {"ds", "DXDestroyDepthStencilState", 0},  {"rs", "DXDestroyRasterizerState", 0},
      {"layout", "DXDestroyElementLayout", 0},  {"vs", "DXDestroyShader", 0},
      {"ps", "DXDestroyShader", 0},             {"vb0", "DestroySurface", 0},
   };
   for (const auto &b : bound) {
      std::string id = Field(draw, b.key);
      EXPECT_NE(id, "") << b.key << ": " << draw;
      // -1 means that nothing was bound; an empty text means that the line has no such field.
      EXPECT_NE(id, "-1") << b.key << ": " << draw;
      size_t n = 0;
      for (const std::string &l : lines) {
         if (StartsWith(l, std::string(b.destroy) + " ")) {
            std::vector<std::string> a = Split(Field(l, "args"));
            // The size is tested first so that a line with too few arguments is not read past its
            // end. The comparison adds 1 for a match and 0 otherwise.
            n += a.size() > b.arg && a[b.arg] == id;
         }
      }
      EXPECT_EQ(n, 1u) << b.key << " " << id << " destroyed once\n" << all;
   }
   // Totals catch what the table cannot: the render target's surface is not named in the draw
   // line, yet it must go too, which makes two surfaces with the vertex buffer.
   size_t contexts = 0, surfaces = 0;
   for (const std::string &l : lines) {
      contexts += StartsWith(l, "DestroyContext ");
      surfaces += StartsWith(l, "DestroySurface ");
   }
   EXPECT_EQ(contexts, 1u);
   EXPECT_EQ(surfaces, 2u);
   EXPECT_EQ(Field(draw, "stride"), "16") << draw;
   EXPECT_EQ(Field(draw, "topology"), "4") << draw;
   // The first draw on a context has to send the whole state, so every dirty bit is expected. The
   // text is built with the same %x that the spy uses.
   EXPECT_EQ(Field(draw, "dirty"), "0x" + [] {
      char b[16];
      snprintf(b, sizeof b, "%x", unsigned(QEL3D_DXDIRTY_ALL));
      return std::string(b);
   }()) << draw;
}

// A query on DX context 0 is published in slot 5 with the spy's result; the
// same script on context 1 has the key (1 << 16) | 5, beyond the table: it is
// published nowhere and the bytes after the table (the UUID) stay intact.
TEST_F(SpyProcess, QueryResultsArePublishedByTheGuestKey)
{
   // Each context gets its own run of the program, so the table starts fresh and nothing from the
   // first query can be mistaken for the second.
   for (uint32_t cid : {0u, 1u}) {
      SCOPED_TRACE("DX context " + std::to_string(cid));
      // Context 0 gives key 5; context 1 gives 0x10005, which is 65541.
      uint32_t key = (cid << 16) | 5;
      bool written = false;
      uint64_t generation = 0;
      bool dumpAsked = false;
      Session s;
      TestPeerOptions o;
      RunSession(CORVEL_SPY_PROGRAM, s, o, [&](Session &ss) {
         if (!Stage2(ss)) {
            return false;
         }
         TestPeer *p = ss.peer;
         if (!written) {
            Svga(p, 1143, {cid});
            Control(p, REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, ReplayId{cid});
            Control(p, REPLAY_CONTROL_DEFINE_DX_QUERY, ReplayDefineDXQuery{cid, key, 0, 0}, std::vector<uint8_t>(4, 0));
            Svga(p, 1169, {key});
            Svga(p, 1170, {key});
            // Behind the query in the ring, so once 9 is published the query commands have been
            // processed and the slot can be judged.
            Control(p, REPLAY_CONTROL_INSERT_FENCE, ReplayFenceBody{9});
            TestPeer_Signal(p, QELSANDBOX_PEER_WAKEUP);
            written = true;
            return false;
         }
         if (QELSandbox_Load(TestPeer_Header(p)->fence[1]) != 9) {
            return false;
         }
         if (!dumpAsked) {
            generation = TestPeer_StatsGeneration(p);
            TestPeer_Signal(p, QELSANDBOX_PEER_DUMP_STATS);
            dumpAsked = true;
            return false;
         }
         return TestPeer_StatsGeneration(p) > generation;
      });
      EXPECT_EQ(s.status, 0) << s.Dump();
      EXPECT_EQ(TestPeer_Header(s.peer)->fence[1], 9u) << s.Dump();
      const uint8_t *region = TestPeer_Region(s.peer);
      QELSandboxQuerySlot slot;
      // Both runs look at slot 5: in the first it must hold the result, in the second it would
      // show a key cut down to its low 16 bits.
      memcpy(&slot, region + kSbxQueryTableOffset + 5 * kSbxQuerySlotSize, sizeof slot);
      uint32_t result = 0;
      memcpy(&result, slot.result, 4);
      if (cid == 0) {
         EXPECT_EQ(slot.state, kSbxQueryStateReady) << s.Dump();
         // The value the spy writes for every GetQueryResult, so it can only have come through the
         // renderer.
         EXPECT_EQ(result, 0x5157u);
      } else {
         EXPECT_EQ(slot.state, 0u) << "another context's query is not folded onto slot 5";
         EXPECT_EQ(result, 0u);
#if QEL_BUILD_STATS
         EXPECT_EQ(StatValue(s.peer, "QELSandboxComm_GuestError"), 1u);
#endif
      }
      // Compared with the UUID in the session's options; a write running past the last slot would
      // change it.
      EXPECT_EQ(memcmp(region + kSbxUUIDOffset, o.uuid, 16), 0) << "the UUID after the table";
   }
}

// The peer's data path on the in-memory renderer (CORVEL_SPY_MEM): a 64 x 64
// A8R8G8B8 image uploaded from the ring comes back in the data channel by a
// download and by an async readback, synchronous without QEL capability 9,
// fenced with it (CORVEL_SPY_QELCAPS); the bytes are there when the guest
// fence after them is published.
class SpyMemProcess : public ::testing::TestWithParam<bool> {
 protected:
   void SetUp() override
   {
      setenv("CORVEL_SPY_MEM", "1", 1);
      // 0x200 is 1 << 9, capability 9 alone. Both variables are set here, before the program
      // starts, as it reads them from its environment.
      setenv("CORVEL_SPY_QELCAPS", GetParam() ? "0x200" : "0", 1);
   }
   void TearDown() override
   {
      unsetenv("CORVEL_SPY_MEM");
      unsetenv("CORVEL_SPY_QELCAPS");
   }
};

TEST_P(SpyMemProcess, AnUploadedImageComesBackInTheDataChannelAfterTheFence)
{
   [[maybe_unused]] const bool async = GetParam();
   constexpr uint32_t kBytes = 64 * 64 * 4;
   // 32 MiB and 40 MiB into the data channel; the image takes only 16384 bytes, so the two results
   // cannot overlap.
   constexpr uint64_t kDownloadAt = 32ull << 20, kReadbackAt = 40ull << 20;
   // The offset sits above the low 8 bits, which name the buffer. 32 MiB is 1 << 25 and becomes 1
   // << 33 after the shift, so the arithmetic must be 64-bit.
   auto handle = [](uint64_t at) { return at << 8 | QELSANDBOX_BUFFER_DATA_CHANNEL; };
   std::vector<uint8_t> image(kBytes);
   for (uint32_t i = 0; i < kBytes; i++) {
      // The product alone repeats every 256 bytes, which is exactly one row. Adding i >> 9 raises
      // the values by one every two rows, so data landing a few rows off does not compare equal.
      image[i] = uint8_t(i * 13 + (i >> 9));
   }
   bool written = false;
   bool ready = false;  // the guest fence passed with the bytes in place
   Session s;
   RunSession(CORVEL_SPY_PROGRAM, s, TestPeerOptions{}, [&](Session &ss) {
      if (!Stage2(ss)) {
         return false;
      }
      TestPeer *p = ss.peer;
      uint8_t *data = TestPeer_Region(p) + kSbxFixedAreaSize;
      if (!written) {
         // The fill differs from the image, so untouched memory cannot pass as a result. The one
         // extra byte shows whether a write runs past the end.
         memset(data + kDownloadAt, 0xEE, kBytes + 1);
         memset(data + kReadbackAt, 0xEE, kBytes + 1);
         Svga(p, 1267, {1, 0, 0, kFmtRGBA8, 1, 0, 0, 0, 0, 64, 64, 1, 1, 0});
         Control(p, REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, ReplayUploadEntireImage{1, 0, 0, kBytes}, image);
         Control(p, REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE,
                 ReplaySandboxDownloadEntireImage{1, 0, 0, handle(kDownloadAt), kBytes});
         // The async buffer is defined before the readback that uses it; commands take effect in
         // ring order.
         Control(p, REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer{0, 1, 0});
         Control(p, REPLAY_CONTROL_SANDBOX_ASYNC_READBACK, ReplaySandboxAsyncReadback{0, 1, handle(kReadbackAt), kBytes});
         Control(p, REPLAY_CONTROL_INSERT_FENCE, ReplayFenceBody{11});
         TestPeer_Signal(p, QELSANDBOX_PEER_WAKEUP);
         written = true;
         return false;
      }
      if (QELSandbox_Load(TestPeer_Header(p)->fence[1]) != 11) {
         return false;
      }
      // Read at once: the fence word is the promise that the bytes are there.
      ready = memcmp(data + kDownloadAt, image.data(), kBytes) == 0 &&
              memcmp(data + kReadbackAt, image.data(), kBytes) == 0;
      // Ends the session even when the bytes are wrong, so a mismatch is reported at once instead
      // of being hidden by bytes that arrive late.
      return true;
   });
   EXPECT_EQ(s.status, 0) << s.Dump();
   EXPECT_TRUE(ready) << s.Dump();
   // The region belongs to the peer and can still be read after the program has ended, by which
   // time any late write has landed too.
   const uint8_t *data = TestPeer_Region(s.peer) + kSbxFixedAreaSize;
   EXPECT_EQ(data[kDownloadAt + kBytes], 0xEE) << "nothing past the image";
   EXPECT_EQ(data[kReadbackAt + kBytes], 0xEE);
#if QEL_BUILD_STATS
   EXPECT_EQ(StatValue(s.peer, "ReplayFifo_Error"), 0u);
   // Only the fenced path gives the render-ops layer an async buffer.
   EXPECT_EQ(StatValue(s.peer, "QELRenderOps_AsyncReadback") != 0 && StatValue(s.peer, "QELRenderOps_AsyncReadback") != UINT64_MAX, async)
      << s.Dump();
#endif
}

// Runs the test for false and for true, named NoCap and Cap9 so that a failure shows which path
// broke.
INSTANTIATE_TEST_SUITE_P(AsyncCap, SpyMemProcess, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Cap9" : "NoCap"; });

}  // namespace
