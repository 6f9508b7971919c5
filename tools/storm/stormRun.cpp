/*
 * Plays a built run against a fresh process of the program and turns what came back into a
 * verdict. Storm_Play feeds the run's commands and a closing fence into the peer's ring, watches
 * the read position, signals Exit and collects the log, stderr and validation log. Storm_Classify
 * ranks that evidence into one outcome, and KnownFault matches a failure to a known item. The
 * environment is changed for the whole calling process, so runs played side by side each need a
 * process of their own. Storm_DownloadHandle has to be called before streams are built, because
 * they are built with the handle it returns.
 */
#include "tools/storm/stormRun.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "public/replayWire.h"
#include "renderers/vulkan/testsupport/vkrChildEnv.h"
#include "tools/testpeer/testPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The value the closing fence carries. Storm_Play looks for it in the header's fence slots to
// learn that the program has worked through the stream to its end.
constexpr uint32_t kStormFence = 0x5707;

// What the renderer logs when a wait for submitted work gives way to Exit.
constexpr const char *kBusyAtExit = "Exit requested while the device is still busy";

// Indexed by StormOutcome, so the order here must follow the enum. A name left out at the end
// would compile and leave a null pointer.
constexpr const char *kOutcomeNames[STORM_OUTCOME_COUNT] = {
   "orderly", "named-stop", "signal", "sanitizer", "validation", "ring-stall",
   "exit-ignored", "internal-check", "bad-exit", "not-started",
};

// A file that does not exist gives an empty string, which Storm_Classify takes as no validation
// output.
std::string Slurp(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

// Internal checks that are the named stops of the control commands the peer
// writes: the upload commands' pitch, box and size checks, a data copy over
// 4 GB and DebugFill, which this process never serves; a screen id above 15,
// and defining or destroying a screen or importing a shared surface, which
// this process never does; the commands this process must never receive
// (Present, the GMR and ML commands and the others of the command table's
// stop handlers), which a stream whose framing was changed reads from the
// middle of a body. Their Panic names the check's place. The command table's
// other checks run at set-up, before any command is read.
constexpr const char *kNamedChecks[] = {
   "VERIFY role/replay/replayFifoImage.cpp:",
   "VERIFY role/replay/replayFifoCmdTable.cpp:",
   "VERIFY role/replay/replayFifoScreen.cpp:",
   "VERIFY swb/swbScreen.cpp:59\n",  // SWBScreen_DefineScreen
   "VERIFY swb/swbScreen.cpp:64\n",  // SWBScreen_DestroyScreen
};

bool Has(const std::string &s, const char *needle) { return s.find(needle) != std::string::npos; }

// The line of `s` that holds `needle`, without its end.
std::string LineWith(const std::string &s, const std::string &needle)
{
   // An empty result doubles as "not found" for the callers. With "a\nPANIC: x\nb" and the needle
   // "PANIC: ", at is 2, from is 1 and to is 10, so the 8 characters from position 2 are returned:
   // "PANIC: x".
   const size_t at = s.find(needle);
   if (at == std::string::npos) {
      return "";
   }
   const size_t from = s.rfind('\n', at);
   const size_t to = s.find('\n', at);
   return s.substr(from == std::string::npos ? 0 : from + 1,
                   (to == std::string::npos ? s.size() : to) - (from == std::string::npos ? 0 : from + 1));
}

// The first stack frames of a sanitizer report that lie outside the
// sanitizer runtime, joined by " < ".
std::string Frames(const std::string &err, size_t from, int count)
{
   // Only accepted frames count towards `count`; other lines are skipped, and reading goes on to
   // the end of the text if need be. From "    #1 0x4f in Draw /src/a.cpp:12" the part after " in
   // " up to the next space is kept, which is "Draw".
   std::string out;
   std::istringstream in(err.substr(from));
   std::string line;
   int n = 0;
   while (n < count && std::getline(in, line)) {
      const size_t in_ = line.find(" in ");
      if (line.find("    #") != 0 || in_ == std::string::npos || Has(line, "libasan") ||
          Has(line, "libubsan") || Has(line, "__asan") || Has(line, "__interceptor")) {
         continue;
      }
      std::string fn = line.substr(in_ + 4);
      fn = fn.substr(0, fn.find(' '));
      out += (n++ ? " < " : "") + fn;
   }
   return out;
}

// Looks at the commands as they are sent, after the mutations, so a dropped draw no longer counts
// and a duplicated or foreign one does.
bool StreamHas(const StormRun &run, std::initializer_list<uint32_t> ids)
{
   for (const TestPeerCommand &c : run.commands) {
      for (uint32_t id : ids) {
         if (c.id == id) {
            return true;
         }
      }
   }
   return false;
}

// The faults already known on the draw path, by what their failure shows.
std::string KnownFault(const StormRun &run, const StormVerdict &v, const std::string &all)
{
   // The first rule that matches wins, so the order matters: distinctive texts come before rules
   // that rest on the outcome alone. `all` joins log, stderr and validation output, so a text may
   // come from any of the three.
   const bool indexed = StreamHas(run, {SVGA_3D_CMD_DX_DRAW_INDEXED, SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED,
                                        SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED_INDIRECT,
                                        SVGA_3D_CMD_DRAW_PRIMITIVES});
   if (Has(all, "transfer box outside the image")) {
      return "item 7 (transfer box outside the image)";
   }
   if (Has(all, "heap-use-after-free")) {
      return "item 5 (use after free of a redefined bound object)";
   }
   // A crash inside the driver on an indexed draw, before what the validation
   // layer may also have said about the same draw.
   if ((v.outcome == STORM_SIGNAL || v.outcome == STORM_SANITIZER) && indexed &&
       (Has(all, "libvulkan_lvp") || Has(all, "llvmpipe") || v.outcome == STORM_SIGNAL)) {
      // A signal needs only an indexed draw in the stream to land here, while a sanitizer report
      // must also name the driver.
      return "item 2 (indexed draw past its index data)";
   }
   if (Has(all, "VUID-vkCmdBindVertexBuffers-pBuffers-00627") || Has(all, "VUID-vkCmdBindIndexBuffer-buffer-") ||
       Has(all, "VUID-vkCmdDrawIndirect-buffer-") || Has(all, "VUID-vkCmdDrawIndexedIndirect-buffer-") ||
       Has(all, "VUID-vkCmdBindTransformFeedbackBuffersEXT-pBuffers-") ||
       Has(all, "VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT")) {
      return "item 6 (binding without its usage flag)";
   }
   if (v.outcome == STORM_SANITIZER && Has(all, "heap-buffer-overflow") &&
       (Has(all, "Planar") || Has(all, "NV12") || Has(all, "YV12") || Has(all, "Yuv") || Has(all, "YUV"))) {
      return "item 1 (planar map buffer)";
   }
   // Tests the detail and not `all`: for an internal check the detail is the Panic line itself, so
   // a mention of that source elsewhere in the log does not match.
   if (v.outcome == STORM_INTERNAL_CHECK && Has(v.detail, "lib/stateFFP/stateFFPDX.cpp")) {
      return "item 5 (a bound state object destroyed or redefined)";
   }
   if (Has(all, "entry point") || Has(all, "Pipelines failed") ||
       ((v.outcome == STORM_SANITIZER || v.outcome == STORM_SIGNAL) && Has(all, "VKR_Pipeline_Build") &&
        StreamHas(run, {SVGA_3D_CMD_DX_SET_SHADER}))) {
      return "item 4 (shader bound to another stage)";
   }
   // Comes last because it needs no text at all: every stall or ignored Exit that no rule above
   // has claimed ends up here.
   if (v.outcome == STORM_RING_STALL || v.outcome == STORM_EXIT_IGNORED) {
      return "item 3 (huge draw count, Exit during a GPU wait)";
   }
   return "";
}

void PrepareEnvironment(const std::string &layerDir, const std::string &validationLog)
{
   // The temporary stream is closed at the end of the statement, so the settings are on disk
   // before the program is spawned. Only errors are reported, since Storm_Classify treats a
   // validation log with anything in it as a failure.
   std::ofstream(layerDir + "/vk_layer_settings.txt")
      << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
      << "khronos_validation.report_flags = error\n"
      << "khronos_validation.log_filename = " << validationLog << "\n";
   setenv("VK_LAYER_SETTINGS_PATH", layerDir.c_str(), 1);
   setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
   // Leak checking stays on: the program pins the Vulkan drivers until exit
   // under the sanitizer, so what LeakSanitizer reports is the program's own.
   setenv("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0", 1);
   // Stack traces are switched on because Frames builds the verdict's detail from the "#" lines,
   // and halting makes the first undefined behaviour end the run.
   setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 1);
   VKRTest_PrepareChildEnvironment();
}

// Shared by Storm_DownloadHandle and Storm_Play, so the handle is taken from a peer set up like
// the one that later plays the stream.
TestPeerOptions PeerOptions(bool validate)
{
   TestPeerOptions o;
   o.settings["qel.vk.forceDevice"] = "llvmpipe";
   if (validate) {
      o.settings["qel.vk.validate"] = "TRUE";
   }
   return o;
}

}  // namespace

// The bound also covers a number that the tool's Decode read from a pipe and cast to the enum.
const char *Storm_OutcomeName(StormOutcome o) { return o < STORM_OUTCOME_COUNT ? kOutcomeNames[o] : "unknown"; }

// Reserves the block on a peer that never spawns the program, just to learn its handle. Storm_Play
// reserves the same size first thing after its spawn and does not compare handles, so the two
// reservations must stay alike or the streams would name the wrong data. 0 means failure.
uint64_t Storm_DownloadHandle(void)
{
   TestPeer *peer = TestPeer_Create(PeerOptions(false));
   if (peer == nullptr) {
      return 0;
   }
   uint8_t *cpu = nullptr;
   const uint64_t h = TestPeer_ReserveData(peer, kTestPeerSceneSize * kTestPeerSceneSize * 4, &cpu);
   TestPeer_Destroy(peer);
   return h;
}

// Strongest evidence first: sanitizer report, signal, validation error, internal check, stall,
// ignored Exit, and only then the plain exit status. One fault often leaves several traces, and
// the order decides which one names it. `status` is negative when the process never ended by
// itself.
StormVerdict Storm_Classify(const StormRun &run, int status, bool stalled, bool exitIgnored,
                            const std::string &log, const std::string &err, const std::string &validation)
{
   StormVerdict v;
   v.status = status;
   const std::string all = log + "\n" + err + "\n" + validation;
   const char *reports[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                            "ERROR: UndefinedBehaviorSanitizer"};
   // The order of the list decides, not the order in the text: an address error is reported even
   // if a leak report is also there.
   for (const char *r : reports) {
      const size_t at = err.find(r);
      if (at != std::string::npos) {
         v.outcome = STORM_SANITIZER;
         v.detail = LineWith(err, r);
         const std::string frames = Frames(err, at, 4);
         if (!frames.empty()) {
            v.detail += " at " + frames;
         }
         break;
      }
   }
   const char *checks[] = {"VERIFY ", "NOT_REACHED ", "NOT_IMPLEMENTED ", "ASSERT "};
   std::string panic = LineWith(log, "PANIC: ");
   if (panic.empty()) {
      panic = LineWith(err, "PANIC: ");
   }
   if (v.outcome != STORM_SANITIZER) {
      // An exit status of 128 plus the signal number means death by signal: 139 gives signal 11.
      // The test against NSIG keeps strsignal to numbers that exist.
      if (status > 128 && status < 255) {
         v.outcome = STORM_SIGNAL;
         v.detail = "signal " + std::to_string(status - 128) + (status - 128 < NSIG ? std::string(" (") + strsignal(status - 128) + ")" : "");
      } else if (!validation.empty() || Has(all, "Validation Error") || Has(all, "VUID-")) {
         v.outcome = STORM_VALIDATION;
         // The line with the VUID says most, so it is preferred; without one the first line of the
         // validation log stands in. The cut at 300 characters keeps the verdict to a readable
         // line.
         std::string line = LineWith(all, "VUID-");
         if (line.empty()) {
            line = validation.substr(0, validation.find('\n'));
         }
         v.detail = line.substr(0, 300);
      } else if (!panic.empty() && [&] {
                    for (const char *n : kNamedChecks) {
                       // LineWith drops the line end, so it is put back here: some entries end in
                       // "\n" after the line number, which keeps ":59" from also matching ":590".
                       if (Has(panic + "\n", n)) {
                          return false;
                       }
                    }
                    for (const char *c : checks) {
                       if (Has(panic, c)) {
                          return true;
                       }
                    }
                    return false;
                 }()) {
         v.outcome = STORM_INTERNAL_CHECK;
         v.detail = panic;
      } else if (stalled && status == 0 && Has(log, kBusyAtExit)) {
         // The ring stood still because the device was busy with what the
         // guest sent (a draw of billions of vertices that reads no buffer is
         // valid); the wait gave way to Exit and the process ended in order.
         v.outcome = STORM_ORDERLY;
         v.detail = "the device was busy with guest work; Exit went through";
      } else if (stalled) {
         v.outcome = STORM_RING_STALL;
         v.detail = "the ring held unread commands and did not move";
      } else if (exitIgnored) {
         v.outcome = STORM_EXIT_IGNORED;
         v.detail = "the process outlived Exit";
      } else if (status == 0) {
         v.outcome = STORM_ORDERLY;
      } else if (!panic.empty()) {
         // Reached only by a Panic that carries no check prefix or is listed in kNamedChecks; the
         // others were taken as internal checks above.
         v.outcome = STORM_NAMED_STOP;
         v.detail = panic;
      } else if (status < 0) {
         v.outcome = STORM_NOT_STARTED;
         v.detail = "no exit status";
      } else {
         v.outcome = STORM_BAD_EXIT;
         v.detail = "exit status " + std::to_string(status) + " without a Panic";
      }
   }
   if (!Storm_Passed(v.outcome)) {
      v.known = KnownFault(run, v, all);
   }
   return v;
}

StormVerdict Storm_Play(const StormRun &run, const StormPlayOptions &o)
{
   const auto start = Clock::now();
   // mkdtemp writes the final name into this array, so it must be writable and end in the six X
   // characters.
   char tmpl[] = "/tmp/corvel-stormXXXXXX";
   const char *dirp = mkdtemp(tmpl);
   StormVerdict failed;
   if (dirp == nullptr) {
      failed.detail = "no temporary directory";
      return failed;
   }
   const std::string dir = dirp;
   const std::string validationLog = dir + "/validation.log";
   PrepareEnvironment(dir, validationLog);

   TestPeerOptions po = PeerOptions(run.validate);
   po.corvelPath = o.corvel;
   TestPeer *peer = TestPeer_Create(po);
   if (peer == nullptr || !TestPeer_Spawn(peer)) {
      TestPeer_Destroy(peer);
      std::filesystem::remove_all(dir);
      failed.detail = "the peer could not start " + o.corvel;
      return failed;
   }
   uint8_t *target = nullptr;
   TestPeer_ReserveData(peer, kTestPeerSceneSize * kTestPeerSceneSize * 4, &target);

   QELSandboxHeader *h = TestPeer_Header(peer);
   std::string log;
   auto drain = [&] {
      for (const TestPeerLogLine &l : TestPeer_DrainLog(peer)) {
         if (l.kind == TestPeerLogLine::Line) {
            log += l.prefix + l.text;
            // Each entry gets a line end if it has none, because LineWith would otherwise return
            // two entries run together as one.
            if (l.text.empty() || l.text.back() != '\n') {
               log += "\n";
            }
         }
      }
   };

   std::vector<std::vector<uint8_t>> pending;
   for (const TestPeerCommand &c : run.commands) {
      pending.push_back(Storm_CommandBytes(c));
   }
   // The fence goes in behind the whole stream. Seeing its value later shows that the commands
   // before it were consumed, which an empty ring alone does not show.
   ReplayFenceBody fence{kStormFence};
   TestPeerCommand last{0, REPLAY_CONTROL_INSERT_FENCE, std::vector<uint8_t>(4)};
   memcpy(last.body.data(), &fence, 4);
   pending.push_back(Storm_CommandBytes(last));

   size_t next = 0;
   bool stage2 = false, stalled = false, exitSent = false, exitIgnored = false;
   // Stays negative until the process has ended; Storm_Classify relies on that to tell "no exit
   // status" from a real one.
   int status = -1;
   uint64_t lastRead = QELSandbox_Load(h->cmdRingRead);
   auto lastMove = Clock::now();
   Clock::time_point drainedAt{}, exitAt{}, sentAt{};
   // A last limit on the whole run, counted from its start, so that a start-up that never gets to
   // stage 2 cannot hold the loop. With stallMs 10000 and exitMs 5000 it is 105 seconds.
   const auto hardEnd = start + std::chrono::milliseconds(o.stallMs + o.exitMs + 90000);
   while (Clock::now() < hardEnd) {
      drain();
      const uint32_t word = TestPeer_WaitSignal(peer, 2);
      if ((word & (1u << QELSANDBOX_SIGNAL_LOST_RENDERER)) != 0) {
         TestPeer_AckLostRenderer(peer);
      }
      status = TestPeer_WaitExit(peer, 0);
      if (status >= 0) {
         break;
      }
      // The start goes in steps: the program reports stage 1, the peer answers with 2, and nothing
      // is written to the ring until the program itself has reached 2.
      if (!stage2 && QELSandbox_Load(h->sandboxStage) >= 1) {
         TestPeer_SetStage(peer, 2);
         stage2 = true;
      }
      const auto now = Clock::now();
      // Once Exit is signalled no more commands are sent and stalls are no longer judged; the
      // turns only collect log lines and wait for the process to end, for at most exitMs.
      if (exitSent) {
         if (now - exitAt > std::chrono::milliseconds(o.exitMs)) {
            exitIgnored = true;
            break;
         }
         continue;
      }
      if (!stage2 || QELSandbox_Load(h->sandboxStage) < 2) {
         continue;
      }
      // A failed append leaves `next` where it is, so the same command is tried again on the next
      // turn and the order of the stream holds.
      while (next < pending.size() && TestPeer_AppendBytes(peer, pending[next].data(), pending[next].size())) {
         next++;
      }
      const uint64_t read = QELSandbox_Load(h->cmdRingRead);
      const bool drained = read == QELSandbox_Load(h->cmdRingWrite);
      // An empty ring counts as progress, since there is nothing to read. Only unread commands
      // with a read position that stands still for more than stallMs make a stall.
      if (read != lastRead || drained) {
         lastRead = read;
         lastMove = now;
      } else if (now - lastMove > std::chrono::milliseconds(o.stallMs)) {
         stalled = true;
      }
      bool fencePassed = false;
      for (uint64_t f : h->fence) {
         fencePassed |= QELSandbox_Load(f) == kStormFence;
      }
      // Set once, and before `done` is worked out: the fence wait below subtracts drainedAt, which
      // would be the clock's zero point if this came later.
      if (next == pending.size() && drained && drainedAt == Clock::time_point{}) {
         drainedAt = now;
      }
      if (next == pending.size() && sentAt == Clock::time_point{}) {
         sentAt = now;
      }
      // Exit is due when the ring is empty and the fence was seen, or when fenceMs has passed
      // without it, as a stream with changed framing can swallow the fence command. With
      // exitAfterMs set, Exit also goes out that long after the last append, even if commands are
      // still unread or running.
      const bool done = (next == pending.size() && drained &&
                         (fencePassed || now - drainedAt > std::chrono::milliseconds(o.fenceMs))) ||
                        (o.exitAfterMs > 0 && sentAt != Clock::time_point{} &&
                         now - sentAt > std::chrono::milliseconds(o.exitAfterMs));
      // A stalled process is sent Exit too, which gives a merely busy device the chance to end in
      // order; Storm_Classify then passes it if the status is 0 and the log has the busy line.
      if (done || stalled) {
         TestPeer_Signal(peer, QELSANDBOX_PEER_EXIT);
         exitSent = true;
         exitAt = now;
      }
   }
   if (status < 0 && !exitSent) {
      exitIgnored = false;
      stalled = true;  // the run's own time ran out while commands were still going in
   }
   // Picks up what was logged between the last turn's drain and the end of the process, which is
   // where a Panic line tends to be.
   drain();
   const std::string err = TestPeer_Stderr(peer);
   TestPeer_Destroy(peer);  // kills a process that is still running
   // Read after the peer is destroyed, when the process can write no more, and before the
   // directory holding it is removed.
   const std::string validation = Slurp(validationLog);
   StormVerdict v = Storm_Classify(run, status, stalled, exitIgnored, log, err, validation);
   v.seconds = std::chrono::duration<double>(Clock::now() - start).count();
   if ((o.keepAll || !Storm_Passed(v.outcome)) && !o.keepDir.empty()) {
      const std::string base = o.keepDir + "/seed-" + std::to_string(run.seed);
      std::ofstream(base + ".log") << log << "--- stderr ---\n" << err << "--- validation ---\n" << validation;
      std::ofstream(base + ".stream.txt") << Storm_Describe(run.commands);
   }
   std::filesystem::remove_all(dir);
   return v;
}

std::string Storm_VerdictLine(const StormRun &run, const StormVerdict &v)
{
   static const char *kScenes[] = {"triangle", "quad", "legacy", "legacy-textured"};
   std::string s = "seed " + std::to_string(run.seed) + ": " + Storm_OutcomeName(v.outcome);
   if (!v.detail.empty()) {
      s += ": " + v.detail;
   }
   if (!v.known.empty()) {
      s += " [known: " + v.known + "]";
   }
   // Opens the bracket that the time closes at the end. The mask keeps the index within the four
   // names: scene 5 would give 1, "quad".
   s += " (" + std::string(kScenes[run.scene & 3]) + (run.validate ? ", validated" : "");
   for (const std::string &n : run.notes) {
      s += "; " + n;
   }
   char t[32];
   snprintf(t, sizeof t, "; %.1f s)", v.seconds);
   return s + t;
}
