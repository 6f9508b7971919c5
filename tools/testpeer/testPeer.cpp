/*
 * Holds the state of one emulated peer and moves data between a test and corvel through a shared
 * memory region. TestPeer_Create obtains the region from the device host and fills the header,
 * settings and description placement before a spawn function forks the child. From then on the two
 * sides meet in the region: polled stage words, signal words paired with doorbells, and rings
 * whose indices are published after the bytes they cover. The waits poll or block up to a
 * time-out. TestPeer_Destroy ends the child first, then releases the host and a temporary work
 * directory.
 */
#include "tools/testpeer/testPeer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "public/qelConfig.h"

struct TestPeer {
   TestPeerOptions options;
   SbxDevHost *host = nullptr;
   uint8_t *region = nullptr;
   uint64_t settingsOffset = 0;
   uint64_t descriptionOffset = 0;
   uint64_t reservedFrom = 0; // the lowest reserved data-channel offset (0: none yet)
   std::string workDir;
   pid_t pid = -1;
   // Kept after the child is reaped, so later TestPeer_WaitExit calls return the same result; -1
   // until then.
   int status = -1;
   uint64_t wakeSeq = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

bool Expired(Clock::time_point deadline) { return Clock::now() >= deadline; }

Clock::time_point Deadline(int timeoutMs) { return Clock::now() + std::chrono::milliseconds(timeoutMs); }

// Goes through QELSandbox_Load because the other process may change the word meanwhile; p must be
// aligned for T.
template <typename T>
T Load(const uint8_t *p)
{
   return QELSandbox_Load(*reinterpret_cast<const T *>(p));
}

template <typename T>
void Store(uint8_t *p, T v)
{
   QELSandbox_Store(*reinterpret_cast<T *>(p), v);
}

// memcpy with a length that may be 0, where the source may then be null.
void CopyBytes(uint8_t *dst, const uint8_t *src, uint64_t n)
{
   if (n != 0) {
      memcpy(dst, src, n);
   }
}


// Fills the header and lays out the data channel. The peer stage is stored last, after the fields
// and buffers a reader of that stage relies on.
void WritePeerHeader(TestPeer *p)
{
   const TestPeerOptions &o = p->options;
   auto *h = reinterpret_cast<QELSandboxHeader *>(p->region);
   h->magic = o.magic;
   h->protocolVersion = o.protocolVersion;
   h->replayVersion = o.replayVersion;
   h->settingsSize = o.settingsSize;
   h->buildType = o.buildType;
   h->buildNumber = o.buildNumber;
   h->ignoreBuildNumber = o.ignoreBuildNumber;
   h->ignoreBuildType = o.ignoreBuildType;
   h->ignoreProtocol = o.ignoreProtocol;
   memcpy(p->region + kSbxUUIDOffset, o.uuid, sizeof o.uuid);

   // Settings buffer at the start of the data channel, the description after it.
   std::vector<uint8_t> record = o.settingsRecord;
   std::vector<uint8_t> dict = o.settingsDictionary;
   // The raw record and raw dictionary are independent: if just one is given, the writer still
   // runs and supplies the other from the settings keys.
   if (record.empty() || dict.empty()) {
      auto block = std::make_unique<QELConfigBlock>();
      std::vector<uint8_t> written;
      QELConfig_WriteRecord(o.settings, block.get(), &written);
      if (record.empty()) {
         const auto *b = reinterpret_cast<const uint8_t *>(block.get());
         record.assign(b, b + sizeof(QELConfigBlock));
      }
      if (dict.empty()) {
         dict = written;
      }
   }
   // Buffer layout: the record length in the first 8 bytes, 8 zero bytes, then the record at
   // kSbxSettingsBufferHeader and the dictionary directly behind it. The stored length is the
   // record's real size, even for a raw record of unusual length.
   uint8_t *data = p->region + kSbxFixedAreaSize;
   uint64_t length = record.size();
   memcpy(data, &length, sizeof length);
   memset(data + 8, 0, 8);
   CopyBytes(data + kSbxSettingsBufferHeader, record.data(), record.size());
   CopyBytes(data + kSbxSettingsBufferHeader + length, dict.data(), dict.size());
   uint64_t settingsBytes = kSbxSettingsBufferHeader + length + dict.size();
   p->settingsOffset = 0;
   // Rounds up to the next 4 KiB boundary, so the description never overlaps the settings: 5000
   // bytes give 8192, while exactly 4096 stays 4096.
   p->descriptionOffset = (settingsBytes + 4095) & ~4095ull;

   h->settingsHandle = QELSandbox_MakeHandle(QELSANDBOX_BUFFER_DATA_CHANNEL, p->settingsOffset);
   h->settingsSize64 = settingsBytes;
   h->descHandle = QELSandbox_MakeHandle(QELSANDBOX_BUFFER_DATA_CHANNEL, p->descriptionOffset);
   h->descSize = kSbxDescriptionBytes;
   h->privateSize = o.privateSize;
   QELSandbox_Store(h->peerStage, o.initialPeerStage);
}

// Folds a wait status into one number as a shell does: exit code 3 gives 3, death by SIGKILL (9)
// gives 137. Anything else gives -1.
int DecodeStatus(int status)
{
   if (WIFEXITED(status)) {
      return WEXITSTATUS(status);
   }
   if (WIFSIGNALED(status)) {
      return 128 + WTERMSIG(status);
   }
   return -1;
}

}  // namespace

TestPeer *TestPeer_Create(const TestPeerOptions &options)
{
   auto *p = new TestPeer;
   p->options = options;
   // Overrides any regionSize the caller set in the device options, so the region and
   // dataChannelBytes agree.
   p->options.device.regionSize = kSbxFixedAreaSize + options.dataChannelBytes;
   p->host = SbxDevHost_Create(p->options.device);
   if (p->host == nullptr) {
      delete p;
      return nullptr;
   }
   p->region = SbxDevHost_Region(p->host);
   if (p->region == nullptr) {
      TestPeer_Destroy(p);
      return nullptr;
   }
   // The peer's buffers need room in the data channel; tests of undersized
   // regions write the header themselves.
   if (options.dataChannelBytes >= kSbxSettingsBufferHeader + kSbxSettingsSize + (1 << 20)) {
      WritePeerHeader(p);
   }
   p->workDir = options.workDir;
   return p;
}

void TestPeer_Destroy(TestPeer *p)
{
   if (p == nullptr) {
      return;
   }
   // A reaped child has pid -1 and is skipped, which matters because kill with -1 would address
   // every process the user may signal. The waitpid keeps the killed child from staying a zombie.
   if (p->pid > 0) {
      kill(p->pid, SIGKILL);
      waitpid(p->pid, nullptr, 0);
   }
   SbxDevHost_Destroy(p->host);
   // A directory the peer made for the run goes with it; one the caller
   // named stays.
   if (!p->workDir.empty() && p->options.workDir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(p->workDir, ignored);
   }
   delete p;
}

uint8_t *TestPeer_Region(const TestPeer *p) { return p->region; }

QELSandboxHeader *TestPeer_Header(const TestPeer *p) { return reinterpret_cast<QELSandboxHeader *>(p->region); }

const TestPeerOptions &TestPeer_Options(const TestPeer *p) { return p->options; }

uint64_t TestPeer_SettingsOffset(const TestPeer *p) { return p->settingsOffset; }

// Moves reservedFrom down and never gives space back. With a 64 MiB channel, a first request for
// 5000 bytes starts at 67108864 - 5000 = 67103864, rounded down to 67100672; the next one ends
// there.
uint64_t TestPeer_ReserveData(TestPeer *p, uint64_t bytes, uint8_t **cpu)
{
   const uint64_t top = p->reservedFrom != 0 ? p->reservedFrom : p->options.dataChannelBytes;
   const uint64_t floor = p->descriptionOffset + kSbxDescriptionBytes;
   // The bytes > top test comes before the subtraction, which would otherwise wrap around. The
   // aligned start must not fall below the end of the description. On refusal, `cpu` and the
   // earlier reservations stay untouched.
   if (bytes == 0 || bytes > top || ((top - bytes) & ~4095ull) < floor) {
      return 0;
   }
   p->reservedFrom = (top - bytes) & ~4095ull;
   *cpu = p->region + kSbxFixedAreaSize + p->reservedFrom;
   return QELSandbox_MakeHandle(QELSANDBOX_BUFFER_DATA_CHANNEL, p->reservedFrom);
}

uint64_t TestPeer_DescriptionOffset(const TestPeer *p) { return p->descriptionOffset; }

namespace {

bool SpawnWith(TestPeer *p, std::vector<std::string> args);

}  // namespace

bool TestPeer_Spawn(TestPeer *p)
{
   // Read before SpawnWith, which closes the parent's copy of this descriptor. The child inherits
   // it under the same number, so the number can be passed as text.
   int fd = SbxDevHost_ClientFd(p->host);
   std::vector<std::string> args = {"-a", std::to_string(fd), "-r", std::to_string(p->options.region)};
   args.insert(args.end(), p->options.extraArgs.begin(), p->options.extraArgs.end());
   return SpawnWith(p, args);
}

bool TestPeer_SpawnRaw(TestPeer *p, const std::vector<std::string> &args) { return SpawnWith(p, args); }

void TestPeer_CloseDevice(TestPeer *p) { SbxDevHost_Hangup(p->host); }

namespace {

bool SpawnWith(TestPeer *p, std::vector<std::string> extra)
{
   // Only p->workDir is set here; options.workDir stays empty, and that difference tells
   // TestPeer_Destroy to delete the directory.
   if (p->workDir.empty()) {
      char tmpl[] = "/tmp/corvel-peer-XXXXXX";
      if (mkdtemp(tmpl) == nullptr) {
         return false;
      }
      p->workDir = tmpl;
   }
   std::vector<std::string> args = {p->options.corvelPath};
   args.insert(args.end(), extra.begin(), extra.end());
   std::string errPath = p->workDir + "/stderr.txt";

   pid_t pid = fork();
   if (pid < 0) {
      return false;
   }
   if (pid == 0) {
      // The directory changes before execv, so a relative corvelPath is resolved against the work
      // directory. Failures in the child show up as exit status 126 here and 127 when execv fails;
      // _exit avoids running the parent's exit handlers and flushing its buffers twice.
      if (chdir(p->workDir.c_str()) != 0) {
         _exit(126);
      }
      // Close-on-exec applies to this descriptor but not to the dup2 copy, so corvel keeps just
      // its standard error. If the open fails, the child keeps the inherited one.
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (err >= 0) {
         dup2(err, STDERR_FILENO);
      }
      std::vector<char *> argv;
      for (std::string &a : args) {
         argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
   }
   p->pid = pid;
   SbxDevHost_CloseClientFd(p->host);
   return true;
}

}  // namespace

int TestPeer_Pid(const TestPeer *p) { return p->pid; }

std::string TestPeer_WorkDir(const TestPeer *p) { return p->workDir; }

std::string TestPeer_Stderr(const TestPeer *p)
{
   std::ifstream in(p->workDir + "/stderr.txt");
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

void TestPeer_SetStage(TestPeer *p, uint32_t stage) { QELSandbox_Store(TestPeer_Header(p)->peerStage, stage); }

// Any later stage satisfies the wait too. The stage is tested before the deadline, so a time-out
// of 0 is a single check.
bool TestPeer_WaitSandboxStage(TestPeer *p, uint32_t stage, int timeoutMs)
{
   auto deadline = Deadline(timeoutMs);
   while (QELSandbox_Load(TestPeer_Header(p)->sandboxStage) < stage) {
      if (Expired(deadline)) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   return true;
}

// `bit` is an index, not a mask. It is merged into the word before the host signals, so a woken
// receiver can find it, and bits not yet taken are preserved.
void TestPeer_Signal(TestPeer *p, uint32_t bit)
{
   std::atomic_ref<uint32_t>(TestPeer_Header(p)->inSignal).fetch_or(1u << bit, std::memory_order_acq_rel);
   SbxDevHost_Signal(p->host);
}

uint32_t TestPeer_WaitSignal(TestPeer *p, int timeoutMs)
{
   if (SbxDevHost_WaitDoorbell(p->host, timeoutMs) == 0) {
      return 0;
   }
   // Takes and clears the whole word in one atomic step; a bit set just afterwards stays for the
   // next call. The result can be 0 even after a doorbell if the word was already taken.
   return std::atomic_ref<uint32_t>(TestPeer_Header(p)->outSignal).exchange(0, std::memory_order_acq_rel);
}

uint64_t TestPeer_Doorbells(const TestPeer *p) { return SbxDevHost_Doorbells(p->host); }

bool TestPeer_AckLostRenderer(TestPeer *p)
{
   QELSandboxHeader *h = TestPeer_Header(p);
   if (QELSandbox_Load(h->lostRenderer) == 0) {
      return false;
   }
   QELSandbox_Store(h->lostRendererAck, uint8_t{1});
   return true;
}

std::vector<TestPeerLogLine> TestPeer_DrainLog(TestPeer *p)
{
   std::vector<TestPeerLogLine> lines;
   uint8_t *idx = p->region + kSbxLogRingIndexOffset;
   const uint8_t *data = p->region + kSbxLogRingDataOffset;
   const uint64_t mask = kSbxLogRingSize - 1;
   // The write index is sampled once, so records added during the call wait for the next one.
   // Masking the difference handles the wrap: write 5 and read 3 bytes before the ring's end give
   // 8 available.
   uint64_t write = Load<uint64_t>(idx) & mask;
   uint64_t read = Load<uint64_t>(idx + 8) & mask;
   auto avail = [&] { return (write - read) & mask; };
   auto copy = [&](void *dst, uint64_t n) {
      auto *d = static_cast<uint8_t *>(dst);
      for (uint64_t i = 0; i < n; i++) {
         d[i] = data[(read + i) & mask];
      }
      read = (read + n) & mask;
   };
   while (avail() >= kSbxLogRecordHeaderSize) {
      uint8_t head[kSbxLogRecordHeaderSize];
      uint64_t start = read;
      copy(head, sizeof head);
      TestPeerLogLine line;
      line.level = head[0];
      // The prefix and text lengths sit at odd offsets 1 and 3 in the record header, hence memcpy
      // rather than a 16-bit load.
      uint16_t l, t;
      memcpy(&l, head + 1, 2);
      memcpy(&t, head + 3, 2);
      // Dropped and truncated markers count as such only with both lengths 0; with any payload the
      // record is parsed as an ordinary line.
      if ((head[0] == kSbxLogRecordDropped || head[0] == kSbxLogRecordTruncated) && l == 0 && t == 0) {
         line.kind = head[0] == kSbxLogRecordDropped ? TestPeerLogLine::Dropped : TestPeerLogLine::Truncated;
      } else {
         if (avail() < static_cast<uint64_t>(l) + t) {
            read = start;  // incomplete record: the sandbox is still writing it
            break;
         }
         line.prefix.resize(l);
         line.text.resize(t);
         copy(line.prefix.data(), l);
         copy(line.text.data(), t);
      }
      lines.push_back(std::move(line));
   }
   // Published only after the bytes are copied out, because advancing the index hands that space
   // back to the writer.
   Store<uint64_t>(idx + 8, read);
   return lines;
}

std::vector<TestPeerStat> TestPeer_ReadStats(const TestPeer *p)
{
   std::vector<TestPeerStat> stats;
   uint32_t count = Load<uint32_t>(p->region + kSbxStatsCountOffset);
   // The count comes from shared memory, so it is capped at the table's capacity.
   for (uint32_t i = 0; i < count && i < kSbxMaxStatsEntries; i++) {
      QELSandboxStatsEntry e;
      memcpy(&e, p->region + kSbxStatsEntriesOffset + i * kSbxStatsEntrySize, sizeof e);
      TestPeerStat s;
      // A name that fills its whole field has no terminator; strnlen stops at the field's end.
      s.name.assign(e.name, strnlen(e.name, sizeof e.name));
      s.kind = e.kind;
      memcpy(s.value, e.value, sizeof s.value);
      stats.push_back(std::move(s));
   }
   return stats;
}

uint64_t TestPeer_StatsGeneration(const TestPeer *p)
{
   return Load<uint64_t>(p->region + kSbxStatsGenerationOffset);
}

bool TestPeer_AppendBytes(TestPeer *p, const void *bytes, uint64_t length)
{
   if (length == 0) {
      return true;  // nothing to write; an empty vector's data() may be null
   }
   QELSandboxHeader *h = TestPeer_Header(p);
   uint8_t *ring = p->region + kSbxCmdRingOffset;
   uint64_t write = QELSandbox_Load(h->cmdRingWrite);
   uint64_t read = QELSandbox_Load(h->cmdRingRead);
   // One byte always stays unused, so that equal indices mean empty and not full. With read 100
   // and write 90, 9 bytes are free; with equal indices, the ring size minus 1.
   uint64_t free = (read - write - 1) & (kSbxCmdRingSize - 1);
   if (length > free) {
      return false;
   }
   const auto *src = static_cast<const uint8_t *>(bytes);
   // Splits at the ring's end: 40 bytes written 16 before it become 16 there and 24 at the start.
   uint64_t first = std::min(length, kSbxCmdRingSize - write);
   CopyBytes(ring + write, src, first);
   CopyBytes(ring, src + first, length - first);
   // Stored after the data, so the consumer does not see an index covering bytes not yet written.
   // The asleep byte is checked only after that.
   QELSandbox_Store(h->cmdRingWrite, (write + length) & (kSbxCmdRingSize - 1));
   if (QELSandbox_Load(h->svgaAsleep)) {
      QELSandbox_Store(h->peerWakeSeq, ++p->wakeSeq);
      TestPeer_Signal(p, QELSANDBOX_PEER_WAKEUP);
   }
   return true;
}

// The size word counts the body without the header: 3 body words make 5 words, 20 bytes. Header
// and body go in one append, so a full ring never keeps half a command.
bool TestPeer_AppendCommand(TestPeer *p, uint32_t id, const std::vector<uint32_t> &body)
{
   std::vector<uint32_t> words;
   words.reserve(2 + body.size());
   words.push_back(id);
   words.push_back(static_cast<uint32_t>(body.size()));
   words.insert(words.end(), body.begin(), body.end());
   return TestPeer_AppendBytes(p, words.data(), words.size() * sizeof(uint32_t));
}

bool TestPeer_WaitRingDrained(TestPeer *p, int timeoutMs)
{
   QELSandboxHeader *h = TestPeer_Header(p);
   auto deadline = Deadline(timeoutMs);
   while (QELSandbox_Load(h->cmdRingRead) != QELSandbox_Load(h->cmdRingWrite)) {
      if (Expired(deadline)) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   return true;
}

// A time-out of 0 polls once, as a session loop needs. After a time-out the pid is kept, so the
// wait can be repeated. -1 also comes back when waitpid fails or no child was started.
int TestPeer_WaitExit(TestPeer *p, int timeoutMs)
{
   if (p->pid <= 0) {
      return p->status;
   }
   auto deadline = Deadline(timeoutMs);
   for (;;) {
      int status = 0;
      pid_t r = waitpid(p->pid, &status, WNOHANG);
      if (r == p->pid) {
         p->pid = -1;
         p->status = DecodeStatus(status);
         return p->status;
      }
      if (r < 0 || Expired(deadline)) {
         return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   }
}

bool TestPeer_WaitDeviceClosed(TestPeer *p, int timeoutMs)
{
   return SbxDevHost_WaitClientClosed(p->host, timeoutMs);
}

int TestPeer_DeviceFd(const TestPeer *p) { return SbxDevHost_ClientFd(p->host); }
