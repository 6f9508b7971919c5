// corvel started by the test peer on the emulated device: the whole channel
// as the peer sees it. Each test runs this build's own program.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "renderers/vulkan/testsupport/vkrChildEnv.h"
#include "tools/testpeer/testPeerSession.h"

#ifndef CORVEL_PROGRAM
#error "CORVEL_PROGRAM names the program under test"
#endif

namespace {

// Starts the real program as a child process, with the test acting as the peer on an emulated
// device, and judges it by exit status, log lines and the shared header. Most tests hand
// RunSession a set of options and a predicate that is asked repeatedly whether the session may
// end. Predicates that also send something keep a flag so that they send it once. The peer
// outlives the program, so its header and region can still be read afterwards. Refused handshakes
// and lost connections end with status 255, orderly ends with 0.
TEST(ChannelProcess, HappyPath)
{
   Session s;
   TestPeerOptions o;
   o.region = 1;
   o.extraArgs = {};
   uint64_t generation = 0;
   bool dumped = false;
   RunSession(CORVEL_PROGRAM, s, o, [&](Session &ss) {
      if (!Stage2(ss)) {
         return false;
      }
      if (!dumped) {
         // The generation is read before the dump is requested; read afterwards, it might already
         // include the new publication and the predicate would wait for one more.
         generation = TestPeer_StatsGeneration(ss.peer);
         TestPeer_Signal(ss.peer, QELSANDBOX_PEER_DUMP_STATS);
         dumped = true;
         return false;
      }
      return TestPeer_StatsGeneration(ss.peer) > generation;
   });
   EXPECT_EQ(s.status, 0) << s.Dump();
   EXPECT_TRUE(s.Has("QELSandboxComm: PowerOn")) << "logged before the ring existed";
   EXPECT_TRUE(s.Has("QELSandboxComm: Late PowerOn"));
   EXPECT_EQ(TestPeer_Header(s.peer)->regionNumber, 1u);
   // Written by the program on its way out and still readable here, because the region belongs to
   // the peer.
   EXPECT_EQ(TestPeer_Header(s.peer)->poweredOff, 1u);
   EXPECT_EQ(TestPeer_Header(s.peer)->sandboxStage, 2u);
   EXPECT_GE(TestPeer_StatsGeneration(s.peer), generation + 1);
   EXPECT_TRUE(TestPeer_WaitDeviceClosed(s.peer, 2000));

   // The renderer description: the registry index of the full renderer, then
   // the running renderer's 44-byte caps record (the test program's stand-in
   // renderer in the Vulkan row reports 3D and 16384 texels).
   const uint8_t *desc = TestPeer_Region(s.peer) + kSbxFixedAreaSize + TestPeer_DescriptionOffset(s.peer);
   uint32_t index, maxTexture;
   memcpy(&index, desc, 4);
   // Offset 12: the 4-byte index comes first, then 8 bytes into the caps record.
   memcpy(&maxTexture, desc + 4 + 8, 4);
   EXPECT_EQ(index, 9u);
   EXPECT_EQ(desc[4], 1) << "has 3D";
   EXPECT_EQ(maxTexture, 16384u);
}

TEST(ChannelProcess, WithoutA3dRendererThePowerOnFailsAndTheProcessEnds)
{
   VKRTest_PrepareChildEnvironment(); // the renderer looks for a device
   Session s;
   // The predicate never lets the session end, so the program has to finish by itself.
   RunSession(CORVEL_REAL_PROGRAM, s, TestPeerOptions{}, [](Session &) { return false; }, false, 15000);
   // A missing renderer is an orderly end with status 0, unlike the 255 of a refused handshake.
   EXPECT_EQ(s.status, 0) << s.Dump();
   EXPECT_TRUE(s.Has("Vulkan Renderer: No supported Vulkan device/driver found")) << s.Dump();
   EXPECT_EQ(TestPeer_Header(s.peer)->sandboxStage, 1u) << "late power-on never ran";
   EXPECT_EQ(TestPeer_Header(s.peer)->poweredOff, 1u);
}

TEST(ChannelProcess, RegionNumberKeepsSixteenBits)
{
   Session s;
   TestPeerOptions o;
   // Region 0 differs from the expected 1, so the 1 can only come from the extra argument.
   o.region = 0;
   // 0x10001 is 65537; its low sixteen bits are 1, and the upper bit is dropped without an error.
   o.extraArgs = {"-r", "0x10001"};  // the later -r wins
   RunSession(CORVEL_PROGRAM, s, o, Stage2);
   EXPECT_EQ(s.status, 0) << s.Dump();
   EXPECT_EQ(TestPeer_Header(s.peer)->regionNumber, 1u);
}

TEST(ChannelProcess, HeaderMismatchesAreWarnedAndRefused)
{
   // Each case changes one header field, in some cases with the matching ignore switch, and lists
   // the lines that must then appear. A protocol version of 49 against 50, for instance, is
   // refused alone but accepted with ignoreProtocol.
   struct Case {
      const char *name;
      std::function<void(TestPeerOptions &)> set;
      std::vector<const char *> lines;
      bool accepted;
   } cases[] = {
      {"magic", [](TestPeerOptions &o) { o.magic = 1; }, {"QELComm: magicNumber mismatch (found=0x1, expected=0x92547395)"}, false},
      {"protocol", [](TestPeerOptions &o) { o.protocolVersion = 49; },
       {"QELComm: sandboxProtocolVersion mismatch (found=49, expected=50)", "incompatible protocol"}, false},
      {"protocol ignored", [](TestPeerOptions &o) { o.protocolVersion = 49; o.ignoreProtocol = 1; },
       {"Ignoring protocol mismatch due to qel.sandbox.ignoreProtocolMismatch"}, true},
      {"replay version", [](TestPeerOptions &o) { o.replayVersion = 23; }, {"qelReplayVersion mismatch (found=23, expected=24)"}, false},
      {"settings size", [](TestPeerOptions &o) { o.settingsSize = 6000; }, {"qelConfigSize mismatch (found=6000, expected=6144)"}, false},
      {"build number", [](TestPeerOptions &o) { o.buildNumber = 77; }, {"buildNumber mismatch (found=77, expected="}, false},
      {"build number ignored", [](TestPeerOptions &o) { o.buildNumber = 77; o.ignoreBuildNumber = 1; },
       {"Ignoring buildNumber mismatch due to qel.sandbox.ignoreBuildNumberMismatch"}, true},
      {"build type", [](TestPeerOptions &o) { o.buildType = 4; }, {"buildType mismatch (found=0x4, expected="}, false},
#if QEL_BUILD_STATS
      // A statistics-build sandbox and a release-build peer.
      {"release peer, ignored", [](TestPeerOptions &o) { o.buildType = 1; o.ignoreBuildType = 1; },
       {"buildType mismatch (found=0x1, expected=0x3)", "incompatible protocol",
        "Ignoring buildNumber mismatch due to qel.sandbox.ignoreBuildTypeMismatch"}, true},
#endif
      {"build type ignored", [](TestPeerOptions &o) { o.buildType = 4; o.ignoreBuildType = 1; },
       {"buildType mismatch", "incompatible protocol", "Ignoring buildNumber mismatch due to qel.sandbox.ignoreBuildTypeMismatch"}, true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Session s;
      TestPeerOptions o;
      c.set(o);
      RunSession(CORVEL_PROGRAM, s, o, Stage2);
      for (const char *line : c.lines) {
         EXPECT_TRUE(s.Has(line)) << line << "\n" << s.Dump();
      }
      // The accepted cases with three lines are those that ignore a build type mismatch. They must
      // log exactly three QELComm warnings: the mismatch, the verdict and the notice that it is
      // ignored.
      if (c.accepted && c.lines.size() == 3) {
         size_t warnings = 0;
         for (const TestPeerLogLine &l : s.log) {
            // Adds 1 for each line that has level 3 and contains the tag, and 0 otherwise.
            warnings += l.level == 3 && l.text.find("QELComm:") != std::string::npos;
         }
         EXPECT_EQ(warnings, 3u) << s.Dump();
      }
      // The sandbox always writes its own identity back.
      EXPECT_EQ(TestPeer_Header(s.peer)->magic, kSbxMagic);
      EXPECT_EQ(TestPeer_Header(s.peer)->protocolVersion, kSbxProtocolVersion);
      EXPECT_EQ(TestPeer_Header(s.peer)->buildType, static_cast<uint32_t>(QEL_BUILD_TYPE));
      if (c.accepted) {
         EXPECT_EQ(s.status, 0) << s.Dump();
      } else {
         EXPECT_TRUE(s.Has("Unable to validate protocol with isbRenderer")) << s.Dump();
         EXPECT_TRUE(s.Has("QELSandbox: Failed to power on QELSandboxComm.")) << s.Dump();
         EXPECT_EQ(s.status, 255);
      }
   }
}

TEST(ChannelProcess, DataChannelSizes)
{
   // One byte below 64 MB, 67108863, is refused. The chunk cases keep the valid size, so that only
   // the number of chunks can be the cause.
   struct Case {
      uint64_t dataBytes;
      int64_t trueChunks;  // -1: as many as the region needs
      bool accepted;
      const char *line;
   } cases[] = {
      {64ull << 20, -1, true, nullptr},
      {(64ull << 20) - 1, -1, false, "QELSandboxComm: Invalid data channel size (size=67108863)"},
      {64ull << 20, 0, false, "QELSandboxComm: Bad chunk list (count=0"},
      {64ull << 20, 1, false, "QELSandboxComm: Bad chunk list (count=1"},
      {64ull << 20, 66, false, "QELSandboxComm: Bad chunk list (count=66"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.dataBytes);
      Session s;
      TestPeerOptions o;
      o.dataChannelBytes = c.dataBytes;
      // The emulated device reports this count in place of the one that fits the region.
      o.device.trueChunkCount = c.trueChunks;
      RunSession(CORVEL_PROGRAM, s, o, Stage2);
      if (c.accepted) {
         // The accepted case has a null line, so c.line is used only in the other branch.
         EXPECT_EQ(s.status, 0) << s.Dump();
      } else {
         EXPECT_TRUE(s.Has(c.line)) << s.Dump();
         EXPECT_TRUE(s.Has("QELSandbox: Failed to power on QELSandboxComm.")) << s.Dump();
         EXPECT_EQ(s.status, 255);
      }
   }
}

TEST(ChannelProcess, LostConnections)
{
   struct Case {
      const char *name;
      std::function<void(TestPeerOptions &)> set;
      std::function<bool(Session &)> until;
      const char *line;
   } cases[] = {
      {"signal fails", [](TestPeerOptions &o) { o.device.knobs.failSignalAt = 1; o.settings["qel.sandbox.aliveTimeoutMS"] = "1"; },
       nullptr, "Lost connection to isbRenderer (1410)"},
      {"stage deadline", [](TestPeerOptions &o) { o.initialPeerStage = 0; }, nullptr,
       "Lost connection to isbRenderer (1958)"},
      {"wait errno", [](TestPeerOptions &o) { o.device.knobs.waitErrno = 5; }, nullptr,
       "QELSandboxComm: wait ioctl failed with errno=5"},
   };
   // The child inherits the environment, so this has to be set before the sessions start. It is
   // removed after the loop so that programs started by later tests do not get it.
   setenv("CORVEL_TEST_STAGE_POLLS", "200", 1);
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Session s;
      TestPeerOptions o;
      c.set(o);
      // With a predicate that is always false, status 255 can only come from the program giving up
      // by itself.
      RunSession(CORVEL_PROGRAM, s, o, [](Session &) { return false; }, false, 8000);
      EXPECT_TRUE(s.Has(c.line)) << s.Dump();
      EXPECT_EQ(s.status, 255) << s.Dump();
      // The failed wait ioctl reports its errno instead of a lost connection, so the two follow-up
      // lines are expected only in the other cases.
      if (std::string(c.line).find("Lost connection") != std::string::npos) {
         EXPECT_TRUE(s.Has("The qelSandbox lost its connection to the main qel."));
         EXPECT_TRUE(s.Has("Disabling core dump on TARX disconnect due to config"));
      }
   }
   unsetenv("CORVEL_TEST_STAGE_POLLS");
}

TEST(ChannelProcess, PeerDeathIsALostConnection)
{
   Session s;
   TestPeerOptions o;
   o.corvelPath = CORVEL_PROGRAM;
   // Drives the peer by hand instead of through RunSession, because the device has to be closed
   // while the program is still running.
   s.peer = TestPeer_Create(o);
   ASSERT_TRUE(TestPeer_Spawn(s.peer));
   ASSERT_TRUE(TestPeer_WaitSandboxStage(s.peer, 1, 10000));
   // The stages alternate: the sandbox reaches 1, the peer answers with 2, and only then can the
   // sandbox reach 2. Waiting for that puts the disconnect after the complete power-on.
   TestPeer_SetStage(s.peer, 2);
   ASSERT_TRUE(TestPeer_WaitSandboxStage(s.peer, 2, 10000));
   std::string workDir = TestPeer_WorkDir(s.peer);
   int pid = TestPeer_Pid(s.peer);
   // The peer's end of the device goes away; the sandbox notices on its next wait.
   TestPeer_CloseDevice(s.peer);
   int status = -1;
   // A negative status means the program is still running. Up to 2000 waits of 5 ms allow it about
   // 10 seconds to exit.
   for (int i = 0; i < 2000 && status < 0; i++) {
      status = TestPeer_WaitExit(s.peer, 5);
   }
   EXPECT_EQ(status, 255);
   // RunSession would collect this output; without it the search below has nothing to look
   // through.
   s.err = TestPeer_Stderr(s.peer);
   EXPECT_TRUE(s.Has("Lost connection to isbRenderer (575)")) << s.err << pid << workDir;
}

TEST(ChannelProcess, NoDeviceHandleFailsBeforeAnyRequest)
{
   Session s;
   TestPeerOptions o;
   o.corvelPath = CORVEL_PROGRAM;
   s.peer = TestPeer_Create(o);
   // No arguments are passed, so no device handle either, and the program reports the handle as
   // -1. No ring exists at that point, so the message is looked for on standard error.
   ASSERT_TRUE(TestPeer_SpawnRaw(s.peer, {}));
   s.status = TestPeer_WaitExit(s.peer, 10000);
   s.err = TestPeer_Stderr(s.peer);
   EXPECT_EQ(s.status, 255);
   EXPECT_TRUE(s.Has("QELSandboxComm: Invalid device handle (handle=-1)")) << s.err;
}

TEST(ChannelProcess, LivenessProbeAndRecovery)
{
   Session s;
   TestPeerOptions o;
   // A short limit, so that the idle peer is noticed well within the session.
   o.settings["qel.sandbox.aliveTimeoutMS"] = "300";
   bool progressed = false;
   RunSession(CORVEL_PROGRAM, s, o, [&](Session &ss) {
      if (!progressed && ss.Has("might be unresponsive, retrying...")) {
         // The peer shows progress only after the warning, and only once. Progress made earlier
         // could keep the warning from appearing at all.
         QELSandbox_Store(TestPeer_Header(ss.peer)->peerProgress, uint64_t{1});
         progressed = true;
      }
      return ss.Has("ISBRenderer responding normally again");
   }, true, 15000);
   EXPECT_EQ(s.status, 0) << s.Dump();
   // Counted exactly: the warning must not repeat while the peer stays silent, and recovery is
   // announced once.
   EXPECT_EQ(s.Count("ISBRenderer might be unresponsive, retrying..."), 1u) << s.Dump();
   EXPECT_EQ(s.Count("ISBRenderer responding normally again"), 1u);
}

TEST(ChannelProcess, PeerSignalsThatStop)
{
   // The position of the bit is the signal number in the message: 1 << 4 gives signal 4, 1 << 6
   // gives signal 6.
   struct Case {
      uint32_t bits;
      const char *line;
   } cases[] = {
      {1u << 4, "QELSandboxComm: Unsupported SBXSignal: 4 (Cursor)"},
      {1u << 6, "QELSandboxComm: Unknown SBXSignal: 6"},
   };
   for (const Case &c : cases) {
      Session s;
      TestPeerOptions o;
      bool sent = false;
      RunSession(CORVEL_PROGRAM, s, o, [&](Session &ss) {
         if (Stage2(ss) && !sent) {
            // Sets the raw bit directly in the shared word; the Nop that follows makes the program
            // look at it. The access is atomic because the running program uses the same word.
            std::atomic_ref<uint32_t>(TestPeer_Header(ss.peer)->inSignal).fetch_or(c.bits);
            TestPeer_Signal(ss.peer, QELSANDBOX_PEER_NOP);
            sent = true;
         }
         return false;
      }, false, 8000);
      EXPECT_TRUE(s.Has(c.line)) << s.Dump();
      EXPECT_EQ(s.status, 255);
   }
}

TEST(ChannelProcess, ExitComesBeforeDrainFences)
{
   Session s;
   TestPeerOptions o;
   bool sent = false;
   RunSession(CORVEL_PROGRAM, s, o, [&](Session &ss) {
      if (Stage2(ss) && !sent) {
         // Both bits go in with a single OR, so the program finds them in the same word and has to
         // choose which to handle first. Two separate signals could be handled one after the
         // other.
         std::atomic_ref<uint32_t>(TestPeer_Header(ss.peer)->inSignal).fetch_or((1u << 3) | (1u << 5));
         TestPeer_Signal(ss.peer, QELSANDBOX_PEER_NOP);
         sent = true;
      }
      return false;
   }, false, 10000);
   // The predicate never ends the session, so status 0 shows that the exit request was carried
   // out.
   EXPECT_EQ(s.status, 0) << s.Dump();
}

TEST(ChannelProcess, WakeupCopiesTheSequenceAndWakesTheSvgaThread)
{
   Session s;
   TestPeerOptions o;
   bool sent = false;
   RunSession(CORVEL_PROGRAM, s, o, [&](Session &ss) {
      QELSandboxHeader *h = TestPeer_Header(ss.peer);
      // Waits until the thread has marked itself asleep, so that there is something to wake.
      if (Stage2(ss) && !sent && QELSandbox_Load(h->svgaAsleep) == 1) {
         // The sequence is stored before the signal; in the other order the program could wake and
         // copy the old value.
         QELSandbox_Store(h->peerWakeSeq, uint64_t{42});
         TestPeer_Signal(ss.peer, QELSANDBOX_PEER_WAKEUP);
         sent = true;
         return false;
      }
      return sent && QELSandbox_Load(h->wakeSeqSeen) == 42;
   });
   EXPECT_EQ(s.status, 0) << s.Dump();
   EXPECT_EQ(TestPeer_Header(s.peer)->wakeSeqSeen, 42u);
}

TEST(ChannelProcess, OneInterruptedWaitIsCounted)
{
   Session s;
   TestPeerOptions o;
   // The device interrupts a single wait. The program must try again instead of failing, and
   // report the count as eintr=1.
   o.device.knobs.eintrOnce = 1;
   RunSession(CORVEL_PROGRAM, s, o, Stage2);
   EXPECT_EQ(s.status, 0) << s.Dump();
   EXPECT_TRUE(s.Has("eintr=1")) << s.Dump();
}

TEST(ChannelProcess, APeerStageTwoSecondsLateIsAccepted)
{
   Session s;
   TestPeerOptions o;
   // The peer starts without a stage, as in the stage deadline case above, but here it supplies
   // one after two seconds and the program must still be waiting.
   o.initialPeerStage = 0;
   auto start = std::chrono::steady_clock::now();
   bool staged = false;
   RunSession(CORVEL_PROGRAM, s, o, [&](Session &ss) {
      if (!staged && std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) {
         TestPeer_SetStage(ss.peer, 1);
         staged = true;
      }
      return Stage2(ss);
   });
   EXPECT_EQ(s.status, 0) << s.Dump();
   EXPECT_EQ(TestPeer_Header(s.peer)->sandboxStage, 2u);
}

TEST(ChannelProcess, ALineLoggedBeforeTheRingReachesIt)
{
   Session s;
   RunSession(CORVEL_PROGRAM, s, TestPeerOptions{}, Stage2);
   EXPECT_EQ(s.status, 0);
   bool inRing = false;
   for (const TestPeerLogLine &l : s.log) {
      // The ring's lines and standard error are searched separately, because the line has to
      // appear in both.
      inRing = inRing || l.text.find("QELSandbox: Powering on QELSandboxComm") != std::string::npos;
   }
   EXPECT_TRUE(inRing) << s.Dump();
   EXPECT_NE(s.err.find("QELSandbox: Powering on QELSandboxComm"), std::string::npos)
      << "and showed on standard error while the ring did not exist";
   EXPECT_NE(s.err.find("QELSandboxComm: SBX thread is exiting"), std::string::npos)
      << "lines after the ring closes stay visible";
}

}  // namespace
