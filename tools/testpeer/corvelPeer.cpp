// corvel-peer: starts corvel on an emulated sandbox device and plays the
// virtual machine's side for a while.
//
//   corvel-peer [--data-mb N] [--region R] [--for S] [--corvel PATH]
//               [--scene NAME --png FILE] [--set KEY=VALUE]
//               [--record-byte OFFSET=VALUE] [-- ARGS]
//
// --record-byte sets one byte of the written settings record, for switches
// that only the peer sets and that have no key (0x58B: Shim3D emits SPIR-V).
//
// Without --corvel, the first of ARGS is the program to start.
//
// Scenes: triangle, quad, legacy, legacy-textured, ffp-lighting, ffp-fog,
// ffp-alpha-clip. With --scene, the peer selects the Vulkan renderer on lavapipe
// ("qel.vk.forceDevice" "llvmpipe"), sends the scene as a guest DX command
// stream once stage 2 is reached, waits for the stream's last fence, reads
// the downloaded render target, compares it with the scene's CPU reference,
// writes it to FILE (and a heat map of the differences to FILE.diff.png on a
// mismatch), sends Exit, and returns 0 only on a match with status 0.
//
// Region, header and settings are written, corvel is started with -a, stages
// 1 and 2 are followed, the log ring is printed as it arrives, DumpStats is
// sent once, and on SIGINT, SIGTERM, end of standard input or after S seconds
// Exit is sent; the peer then waits for the device to close and returns
// corvel's exit status.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "public/qelConfig.h"
#include "tools/testpeer/scenes/testPeerSceneStream.h"
#include "tools/testpeer/testPeer.h"

namespace {

std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

void PrintLog(TestPeer *peer)
{
   for (const TestPeerLogLine &l : TestPeer_DrainLog(peer)) {
      switch (l.kind) {
      case TestPeerLogLine::Line:
         printf("corvel| %s%s", l.prefix.c_str(), l.text.c_str());
         if (l.text.empty() || l.text.back() != '\n') {
            printf("\n");
         }
         break;
      case TestPeerLogLine::Dropped:
         printf("corvel| <lines dropped>\n");
         break;
      case TestPeerLogLine::Truncated:
         printf("corvel| <line truncated>\n");
         break;
      }
   }
   fflush(stdout);
}

int Usage()
{
   fprintf(stderr, "usage: corvel-peer [--data-mb N] [--region R] [--for S] [--corvel PATH]\n"
                   "                   [--scene NAME --png FILE] [--set KEY=VALUE]\n"
                   "                   [--record-byte OFFSET=VALUE] [-- ARGS]\n");
   return 2;
}

// Appends one command of a scene, waiting while the ring is full.
bool AppendSceneCommand(TestPeer *peer, const TestPeerCommand &c)
{
   std::vector<uint8_t> bytes(8);
   const uint32_t header[2] = {c.id, c.id == 0 ? c.control : static_cast<uint32_t>(c.body.size() / 4)};
   memcpy(bytes.data(), header, sizeof header);
   bytes.insert(bytes.end(), c.body.begin(), c.body.end());
   for (int tries = 0; tries < 500; tries++) {
      if (TestPeer_AppendBytes(peer, bytes.data(), bytes.size())) {
         return true;
      }
      TestPeer_WaitRingDrained(peer, 10);
   }
   return false;
}

struct SceneRun {
   bool active = false;
   TestPeerSceneKind kind = TESTPEER_SCENE_TRIANGLE;
   std::string name;
   std::string png;
   uint8_t *target = nullptr;
   bool sent = false;
   bool done = false;
   bool matched = false;
   std::chrono::steady_clock::time_point sentAt;
};

// Sends the scene once stage 2 is reached; when its last fence has passed,
// compares and writes the target. Returns true once finished.
bool StepScene(TestPeer *peer, SceneRun *s)
{
   QELSandboxHeader *h = TestPeer_Header(peer);
   if (!s->sent) {
      const uint32_t bytes = kTestPeerSceneSize * kTestPeerSceneSize * 4;
      const uint64_t handle = TestPeer_ReserveData(peer, bytes, &s->target);
      if (handle == 0) {
         printf("corvel-peer: no room for the scene's data buffer\n");
         s->done = true;
         return true;
      }
      memset(s->target, 0, bytes);
      for (const TestPeerCommand &c : TestPeerScene_Stream(s->kind, handle)) {
         if (!AppendSceneCommand(peer, c)) {
            printf("corvel-peer: the command ring stays full; scene not sent\n");
            s->done = true;
            return true;
         }
      }
      s->sent = true;
      s->sentAt = std::chrono::steady_clock::now();
      printf("corvel-peer: scene %s sent\n", s->name.c_str());
      return false;
   }
   bool passed = false;
   for (uint64_t v : h->fence) {
      passed |= QELSandbox_Load(v) >= kTestPeerSceneLastFence;
   }
   const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - s->sentAt).count();
   if (!passed && waited < 30) {
      return false;
   }
   if (!passed) {
      printf("corvel-peer: fence 0x%x of scene %s did not pass\n", kTestPeerSceneLastFence,
             s->name.c_str());
   }
   std::vector<uint8_t> heat;
   TestPeerScene_ToRGBA(s->kind, s->target);
   s->matched = passed && TestPeerScene_Matches(s->kind, s->target, &heat);
   const bool written = TestPeerPng_Write(s->png, kTestPeerSceneSize, kTestPeerSceneSize, s->target);
   if (!s->matched && !heat.empty()) {
      TestPeerPng_Write(s->png + ".diff.png", kTestPeerSceneSize, kTestPeerSceneSize, heat.data());
   }
   printf("corvel-peer: scene %s %s its reference; %s %s\n", s->name.c_str(),
          s->matched ? "matches" : "does not match", written ? "wrote" : "could not write",
          s->png.c_str());
   s->done = true;
   return true;
}

bool StdinClosed()
{
   pollfd p{STDIN_FILENO, POLLIN, 0};
   if (poll(&p, 1, 0) <= 0) {
      return false;
   }
   if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      return true;
   }
   char buf[256];
   return read(STDIN_FILENO, buf, sizeof buf) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
   TestPeerOptions o;
   SceneRun scene;
   std::vector<std::pair<size_t, uint8_t>> recordBytes;
   double seconds = -1;
   int i = 1;
   for (; i < argc; i++) {
      std::string a = argv[i];
      auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
      if (a == "--") {
         i++;
         break;
      }
      const char *v = value();
      if (v == nullptr) {
         return Usage();
      }
      if (a == "--data-mb") {
         o.dataChannelBytes = strtoull(v, nullptr, 0) << 20;
      } else if (a == "--region") {
         o.region = static_cast<uint16_t>(strtoul(v, nullptr, 0));
      } else if (a == "--for") {
         seconds = strtod(v, nullptr);
      } else if (a == "--corvel") {
         o.corvelPath = v;
      } else if (a == "--scene") {
         scene.name = v;
         if (!TestPeerScene_Parse(scene.name, &scene.kind)) {
            return Usage();
         }
         scene.active = true;
      } else if (a == "--png") {
         scene.png = v;
      } else if (a == "--set") {
         std::string kv = v;
         size_t eq = kv.find('=');
         if (eq == std::string::npos) {
            return Usage();
         }
         o.settings[kv.substr(0, eq)] = kv.substr(eq + 1);
      } else if (a == "--record-byte") {
         std::string kv = v;
         size_t eq = kv.find('=');
         if (eq == std::string::npos) {
            return Usage();
         }
         const unsigned long offset = strtoul(kv.substr(0, eq).c_str(), nullptr, 0);
         if (offset >= sizeof(QELConfigBlock)) {
            return Usage();
         }
         recordBytes.push_back({offset, uint8_t(strtoul(kv.substr(eq + 1).c_str(), nullptr, 0))});
      } else {
         return Usage();
      }
   }
   for (; i < argc; i++) {
      o.extraArgs.push_back(argv[i]);
   }

   // Without --corvel the first argument after "--" is the program.
   if (o.corvelPath.empty() && !o.extraArgs.empty()) {
      o.corvelPath = o.extraArgs.front();
      o.extraArgs.erase(o.extraArgs.begin());
   }
   if (o.corvelPath.empty() || (scene.active && scene.png.empty())) {
      return Usage();
   }
   if (scene.active && o.settings.count("qel.vk.forceDevice") == 0) {
      o.settings["qel.vk.forceDevice"] = "llvmpipe";
   }

   if (!recordBytes.empty()) {
      auto block = std::make_unique<QELConfigBlock>();
      QELConfig_WriteRecord(o.settings, block.get(), &o.settingsDictionary);
      const auto *b = reinterpret_cast<const uint8_t *>(block.get());
      o.settingsRecord.assign(b, b + sizeof(QELConfigBlock));
      for (const auto &[offset, value] : recordBytes) {
         o.settingsRecord[offset] = value;
      }
   }

   signal(SIGINT, OnSignal);
   signal(SIGTERM, OnSignal);
   signal(SIGPIPE, SIG_IGN);

   TestPeer *peer = TestPeer_Create(o);
   if (peer == nullptr) {
      perror("corvel-peer: cannot create the region");
      return 1;
   }
   if (!TestPeer_Spawn(peer)) {
      perror("corvel-peer: cannot start corvel");
      TestPeer_Destroy(peer);
      return 1;
   }
   printf("corvel-peer: started %s (pid %d) in %s\n", o.corvelPath.c_str(), TestPeer_Pid(peer),
          TestPeer_WorkDir(peer).c_str());

   using Clock = std::chrono::steady_clock;
   auto start = Clock::now();
   bool stage2 = false;
   bool dumped = false;
   int status = -1;
   while (!gStop) {
      PrintLog(peer);
      uint32_t signals = TestPeer_WaitSignal(peer, 20);
      if (signals != 0) {
         PrintLog(peer);
      }
      if ((signals & (1u << QELSANDBOX_SIGNAL_LOST_RENDERER)) != 0 && TestPeer_AckLostRenderer(peer)) {
         printf("corvel-peer: the sandbox lost its renderer; acknowledged\n");
      }
      if (!stage2 && QELSandbox_Load(TestPeer_Header(peer)->sandboxStage) >= 1) {
         TestPeer_SetStage(peer, 2);
         stage2 = true;
      }
      if (scene.active && stage2 && QELSandbox_Load(TestPeer_Header(peer)->sandboxStage) >= 2) {
         if (!scene.done && StepScene(peer, &scene)) {
            break;
         }
         status = TestPeer_WaitExit(peer, 0);
         if (status >= 0) {
            break;
         }
         continue;
      }
      if (stage2 && !dumped && QELSandbox_Load(TestPeer_Header(peer)->sandboxStage) >= 2) {
         // A few commands the replay consumes today: a dead control command,
         // an ignored PRESENT_READBACK and an id outside the command table.
         uint32_t dead[2] = {0, 6};
         TestPeer_AppendBytes(peer, dead, sizeof dead);
         TestPeer_AppendCommand(peer, 1068, {0});
         TestPeer_AppendCommand(peer, 4000, {1, 2, 3});
         uint64_t written = QELSandbox_Load(TestPeer_Header(peer)->cmdRingWrite);
         bool drained = TestPeer_WaitRingDrained(peer, 2000);
         printf("corvel-peer: stage 2 reached; wrote 3 commands (%lu bytes), %s; sending DumpStats\n",
                static_cast<unsigned long>(written), drained ? "all consumed by the replay" : "not consumed");
         TestPeer_Signal(peer, QELSANDBOX_PEER_DUMP_STATS);
         dumped = true;
      }
      status = TestPeer_WaitExit(peer, 0);
      if (status >= 0) {
         break;
      }
      double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      // A scene ends on its own (its fence or its time-out), not with standard input.
      if ((seconds >= 0 && elapsed >= seconds) || (!scene.active && StdinClosed())) {
         break;
      }
   }
   if (status < 0) {
      printf("corvel-peer: sending Exit\n");
      TestPeer_Signal(peer, QELSANDBOX_PEER_EXIT);
      for (int t = 0; t < 3000 && status < 0; t++) {
         PrintLog(peer);
         TestPeer_WaitSignal(peer, 5);
         status = TestPeer_WaitExit(peer, 5);
      }
   }
   PrintLog(peer);
   bool closed = TestPeer_WaitDeviceClosed(peer, 1000);
   printf("corvel-peer: corvel exited with status %d%s\n", status, closed ? ", device closed" : "");
   fputs(TestPeer_Stderr(peer).c_str(), stdout);
   TestPeer_Destroy(peer);
   if (scene.active) {
      return status == 0 && scene.matched ? 0 : 1;
   }
   return status < 0 ? 1 : status;
}
