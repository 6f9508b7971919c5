// corvel-peer: starts corvel on an emulated sandbox device and plays the
// virtual machine's side for a while.
//
//   corvel-peer [--data-mb N] [--region R] [--for S] [--corvel PATH] [-- ARGS]
//
// Without --corvel, the first of ARGS is the program to start.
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
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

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
   fprintf(stderr, "usage: corvel-peer [--data-mb N] [--region R] [--for S] [--corvel PATH] [-- ARGS]\n");
   return 2;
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
   if (o.corvelPath.empty()) {
      return Usage();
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
      if ((seconds >= 0 && elapsed >= seconds) || StdinClosed()) {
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
   return status < 0 ? 1 : status;
}
