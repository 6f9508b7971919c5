// corvel-peer: starts corvel on an emulated sandbox device and plays the
// virtual machine's side for a while.
//
//   corvel-peer [--data-mb N] [--region R] [--for S] [--corvel PATH]
//               [--scene NAME|all [--png FILE] [--out DIR]] [--set KEY=VALUE]
//               [--record-byte OFFSET=VALUE] [-- ARGS]
//   corvel-peer --list-scenes
//
// --record-byte sets one byte of the written settings record, for switches
// that only the peer sets and that have no key (0x58B: Shim3D emits SPIR-V).
//
// Without --corvel, the first of ARGS is the program to start.
//
// --list-scenes prints every scene's name. With --scene, the peer selects
// the Vulkan renderer on lavapipe ("qel.vk.forceDevice" "llvmpipe") and
// writes the scene's own settings, sends the scene as a guest command stream
// once stage 2 is reached, waits for the stream's last fence, reads what the
// scene downloaded, compares it with the scene's CPU reference, writes the
// image to FILE (or DIR/NAME.png), its reference beside it (.ref.png) and on
// a mismatch the differences (.diff.png), sends Exit, and returns 0 only on
// a match with status 0. "--scene all" runs every scene in turn, each in its
// own corvel, and returns non-zero if any fails; with --out it also writes
// the contact sheet DIR/scenes.png and DIR/index.html.
//
// Region, header and settings are written, corvel is started with -a, stages
// 1 and 2 are followed, the log ring is printed as it arrives, DumpStats is
// sent once, and on SIGINT, SIGTERM, end of standard input or after S seconds
// Exit is sent; the peer then waits for the device to close and returns
// corvel's exit status.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <poll.h>
#include <span>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "public/qelConfig.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"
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
                   "                   [--scene NAME|all [--png FILE] [--out DIR]] [--set KEY=VALUE]\n"
                   "                   [--record-byte OFFSET=VALUE] [-- ARGS]\n"
                   "       corvel-peer --list-scenes\n");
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
   const TestPeerSceneDef *def = nullptr;
   std::string png;  // the image's file; the reference and the diff beside it
   std::vector<std::span<uint8_t>> downloads;
   bool sent = false;
   bool done = false;
   TestPeerSceneOutcome outcome;
   std::chrono::steady_clock::time_point sentAt;
};

// "x.png" -> "x.<what>.png" (the reference, the diff).
std::string Beside(const std::string &png, const char *what)
{
   const bool suffix = png.size() > 4 && png.compare(png.size() - 4, 4, ".png") == 0;
   return (suffix ? png.substr(0, png.size() - 4) : png) + "." + what + ".png";
}

bool WriteImage(const std::string &path, const TestPeerSceneImage &image)
{
   return !image.rgba.empty() && TestPeerPng_Write(path, image.width, image.height, image.rgba.data());
}

// Sends the scene once stage 2 is reached; when its last fence has passed,
// checks the downloads and writes the images. Returns true once finished.
bool StepScene(TestPeer *peer, SceneRun *s)
{
   QELSandboxHeader *h = TestPeer_Header(peer);
   const char *name = s->def->name;
   if (!s->sent) {
      std::vector<uint64_t> handles;
      for (uint32_t i = 0; i < TestPeerScene_DownloadCount(*s->def); i++) {
         const uint32_t bytes = s->def->downloadBytes[i];
         uint8_t *cpu = nullptr;
         const uint64_t handle = TestPeer_ReserveData(peer, bytes, &cpu);
         if (handle == 0) {
            printf("corvel-peer: no room for the scene's data buffers\n");
            s->done = true;
            return true;
         }
         memset(cpu, 0, bytes);
         handles.push_back(handle);
         s->downloads.push_back({cpu, bytes});
      }
      for (const TestPeerCommand &c : s->def->stream(handles)) {
         if (!AppendSceneCommand(peer, c)) {
            printf("corvel-peer: the command ring stays full; scene not sent\n");
            s->done = true;
            return true;
         }
      }
      s->sent = true;
      s->sentAt = std::chrono::steady_clock::now();
      printf("corvel-peer: scene %s sent\n", name);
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
      printf("corvel-peer: fence 0x%x of scene %s did not pass\n", kTestPeerSceneLastFence, name);
   }
   std::vector<std::span<const uint8_t>> downloads(s->downloads.begin(), s->downloads.end());
   // The query results: each slot once its state says ready (the results
   // are published as the fences pass; a slot not ready in time stays 0).
   std::vector<uint8_t> queries(size_t{s->def->queries} * kTestPeerQuerySlotBytes, 0);
   if (s->def->queries != 0) {
      const uint8_t *table = TestPeer_Region(peer) + kSbxQueryTableOffset;
      for (uint32_t q = 0; q < s->def->queries; q++) {
         const uint8_t *slot = table + size_t{q} * kTestPeerQuerySlotBytes;
         for (int t = 0; t < 500; t++) {
            if (__atomic_load_n(reinterpret_cast<const uint32_t *>(slot), __ATOMIC_ACQUIRE) ==
                kTestPeerQueryReady) {
               memcpy(&queries[size_t{q} * kTestPeerQuerySlotBytes], slot, kTestPeerQuerySlotBytes);
               break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }
      }
      downloads.push_back(queries);
   }
   s->def->check(downloads, &s->outcome);
   s->outcome.matched &= passed;
   bool written = true;
   if (!s->png.empty()) {
      written = WriteImage(s->png, s->outcome.image);
      WriteImage(Beside(s->png, "ref"), s->outcome.reference);
      unlink(Beside(s->png, "diff").c_str());
      if (!s->outcome.matched) {
         WriteImage(Beside(s->png, "diff"), s->outcome.diff);
      }
   }
   printf("corvel-peer: scene %s %s its reference; %s %s\n", name,
          s->outcome.matched ? "matches" : "does not match", written ? "wrote" : "could not write",
          s->png.empty() ? "no file" : s->png.c_str());
   if (!s->outcome.matched) {
      printf("corvel-peer: scene %s: %s\n", name,
             s->outcome.detail.empty() ? "no result" : s->outcome.detail.c_str());
   }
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

// Writes the settings record when bytes of it are set by hand, starts corvel
// and plays the peer until Exit; with a scene, until the scene is finished.
// Returns corvel's exit status, or -1 when it did not end.
int RunSession(TestPeerOptions o, const std::vector<std::pair<size_t, uint8_t>> &recordBytes,
               double seconds, SceneRun *scene)
{
   if (!recordBytes.empty()) {
      auto block = std::make_unique<QELConfigBlock>();
      QELConfig_WriteRecord(o.settings, block.get(), &o.settingsDictionary);
      const auto *b = reinterpret_cast<const uint8_t *>(block.get());
      o.settingsRecord.assign(b, b + sizeof(QELConfigBlock));
      for (const auto &[offset, value] : recordBytes) {
         o.settingsRecord[offset] = value;
      }
   }

   TestPeer *peer = TestPeer_Create(o);
   if (peer == nullptr) {
      perror("corvel-peer: cannot create the region");
      return -1;
   }
   if (!TestPeer_Spawn(peer)) {
      perror("corvel-peer: cannot start corvel");
      TestPeer_Destroy(peer);
      return -1;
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
      if (scene != nullptr && stage2 && QELSandbox_Load(TestPeer_Header(peer)->sandboxStage) >= 2) {
         if (!scene->done && StepScene(peer, scene)) {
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
      if ((seconds >= 0 && elapsed >= seconds) || (scene == nullptr && StdinClosed())) {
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
   return status;
}

// Adds a scene's "key=value" lines to the settings (the command line's own
// --set keys stay as given).
void AddSceneSettings(const TestPeerSceneDef &def, std::map<std::string, std::string> *settings)
{
   if (def.settings == nullptr) {
      return;
   }
   std::string all = def.settings;
   size_t at = 0;
   while (at < all.size()) {
      size_t end = all.find('\n', at);
      end = end == std::string::npos ? all.size() : end;
      const std::string kv = all.substr(at, end - at);
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) {
         settings->emplace(kv.substr(0, eq), kv.substr(eq + 1));
      }
      at = end + 1;
   }
}

std::string Html(const std::string &text)
{
   std::string out;
   for (char c : text) {
      switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
      }
   }
   return out;
}

// The contact sheet: every scene's image in a grid, in the list's order,
// each framed green on a match and red otherwise.
bool WriteContactSheet(const std::string &path, const std::vector<SceneRun> &runs)
{
   constexpr uint32_t kColumns = 4, kFrame = 4;
   uint32_t cell = 0;
   for (const SceneRun &r : runs) {
      cell = std::max({cell, r.outcome.image.width, r.outcome.image.height});
   }
   cell = std::max(cell, kTestPeerSceneSize) + 2 * kFrame;
   const uint32_t columns = std::min<uint32_t>(kColumns, static_cast<uint32_t>(runs.size()));
   const uint32_t rows = static_cast<uint32_t>((runs.size() + kColumns - 1) / kColumns);
   if (columns == 0) {
      return false;
   }
   const uint32_t w = columns * cell, h = rows * cell;
   std::vector<uint8_t> sheet(size_t{w} * h * 4, 0);
   for (size_t i = 0; i < sheet.size(); i += 4) {
      sheet[i + 3] = 255;
   }
   for (size_t n = 0; n < runs.size(); n++) {
      const SceneRun &r = runs[n];
      const uint32_t x0 = static_cast<uint32_t>(n % kColumns) * cell;
      const uint32_t y0 = static_cast<uint32_t>(n / kColumns) * cell;
      const uint8_t frame[4] = {uint8_t(r.outcome.matched ? 0 : 220), uint8_t(r.outcome.matched ? 180 : 0), 0, 255};
      for (uint32_t y = 0; y < cell; y++) {
         for (uint32_t x = 0; x < cell; x++) {
            if (x < kFrame || y < kFrame || x >= cell - kFrame || y >= cell - kFrame) {
               memcpy(&sheet[(size_t{y0 + y} * w + x0 + x) * 4], frame, 4);
            }
         }
      }
      const TestPeerSceneImage &img = r.outcome.image;
      for (uint32_t y = 0; y < img.height; y++) {
         for (uint32_t x = 0; x < img.width; x++) {
            memcpy(&sheet[(size_t{y0 + kFrame + y} * w + x0 + kFrame + x) * 4],
                   &img.rgba[(size_t{y} * img.width + x) * 4], 4);
         }
      }
   }
   return TestPeerPng_Write(path, w, h, sheet.data());
}

bool WriteIndex(const std::string &path, const std::vector<SceneRun> &runs)
{
   FILE *f = fopen(path.c_str(), "w");
   if (f == nullptr) {
      return false;
   }
   auto base = [](const std::string &p) {
      const size_t slash = p.rfind('/');
      return Html(slash == std::string::npos ? p : p.substr(slash + 1));
   };
   fprintf(f, "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>corvel scenes</title>\n"
              "<style>body{font-family:sans-serif} td{padding:4px;vertical-align:top}"
              " img{width:128px;image-rendering:pixelated} .pass{color:#080} .fail{color:#c00}"
              "</style></head><body>\n<h1>corvel scenes</h1>\n<p><img src=\"scenes.png\" "
              "style=\"width:auto\" alt=\"contact sheet\"></p>\n<table>\n<tr><th>scene</th>"
              "<th>what it checks</th><th>result</th><th>reference</th><th>diff</th>"
              "<th>verdict</th></tr>\n");
   for (const SceneRun &r : runs) {
      const bool ok = r.outcome.matched;
      fprintf(f, "<tr><td>%s</td><td>%s<br><small>tolerance: %s</small>%s%s</td>",
              Html(r.def->name).c_str(), Html(r.def->checks).c_str(), Html(r.def->tolerance).c_str(),
              ok ? "" : "<br><small>", ok ? "" : (Html(r.outcome.detail) + "</small>").c_str());
      fprintf(f, "<td><img src=\"%s\" alt=\"result\"></td><td><img src=\"%s\" alt=\"reference\"></td>",
              base(r.png).c_str(), base(Beside(r.png, "ref")).c_str());
      if (!ok && !r.outcome.diff.rgba.empty()) {
         fprintf(f, "<td><img src=\"%s\" alt=\"diff\"></td>", base(Beside(r.png, "diff")).c_str());
      } else {
         fprintf(f, "<td></td>");
      }
      fprintf(f, "<td class=\"%s\">%s</td></tr>\n", ok ? "pass" : "fail", ok ? "pass" : "FAIL");
   }
   fprintf(f, "</table>\n</body></html>\n");
   return fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
   TestPeerOptions o;
   std::string sceneName, png, outDir;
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
      if (a == "--list-scenes") {
         for (const TestPeerSceneDef *s : TestPeerScene_All()) {
            printf("%s\n", s->name);
         }
         return 0;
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
         sceneName = v;
         if (sceneName != "all" && TestPeerScene_Find(sceneName) == nullptr) {
            fprintf(stderr, "corvel-peer: no scene \"%s\" (--list-scenes prints them)\n", v);
            return Usage();
         }
      } else if (a == "--png") {
         png = v;
      } else if (a == "--out") {
         outDir = v;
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
   const bool scenes = !sceneName.empty();
   if (o.corvelPath.empty() || (scenes && png.empty() && outDir.empty()) ||
       (sceneName == "all" && !png.empty())) {
      return Usage();
   }

   signal(SIGINT, OnSignal);
   signal(SIGTERM, OnSignal);
   signal(SIGPIPE, SIG_IGN);

   if (!scenes) {
      const int status = RunSession(o, recordBytes, seconds, nullptr);
      return status < 0 ? 1 : status;
   }

   std::vector<SceneRun> runs;
   for (const TestPeerSceneDef *def : TestPeerScene_All()) {
      if (sceneName == "all" || sceneName == def->name) {
         SceneRun r;
         r.def = def;
         r.png = !png.empty() ? png : outDir + "/" + def->name + ".png";
         runs.push_back(std::move(r));
      }
   }
   if (!outDir.empty()) {
      mkdir(outDir.c_str(), 0755);
   }
   int failed = 0;
   for (SceneRun &r : runs) {
      if (gStop) {
         break;
      }
      TestPeerOptions so = o;
      AddSceneSettings(*r.def, &so.settings);
      if (so.settings.count("qel.vk.forceDevice") == 0) {
         so.settings["qel.vk.forceDevice"] = "llvmpipe";
      }
      const int status = RunSession(so, recordBytes, seconds, &r);
      r.outcome.matched &= status == 0;
      failed += r.outcome.matched ? 0 : 1;
   }
   if (sceneName == "all") {
      for (const SceneRun &r : runs) {
         printf("corvel-peer: %-20s %s\n", r.def->name, r.outcome.matched ? "pass" : "FAIL");
      }
      printf("corvel-peer: %d of %zu scenes failed\n", failed, runs.size());
   }
   if (sceneName == "all" && !outDir.empty()) {
      const std::string sheet = outDir + "/scenes.png", index = outDir + "/index.html";
      const bool wrote = WriteContactSheet(sheet, runs) && WriteIndex(index, runs);
      printf("corvel-peer: %s %s and %s\n", wrote ? "wrote" : "could not write", sheet.c_str(),
             index.c_str());
      failed += wrote ? 0 : 1;
   }
   return failed == 0 && !gStop ? 0 : 1;
}
