/*
 * Runs this process's side of a channel to a peer: a mapped region with header, command ring,
 * query table and data area, and a device whose ioctls signal and wait. Power-on maps the region,
 * checks the header, awaits the peer's stage 1, starts the signal thread and loads the settings;
 * late power-on publishes the renderer description and awaits stage 2. The replay then waits for
 * commands, resolves data handles and publishes fences and query results here. The state in gSbx
 * is shared by all of this, and power-off ends the thread before it unmaps the region.
 */
#include "role/replay/qelSandbox/qelSandboxComm.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "main/qelAction.h"
#include "main/qelThreadLocks.h"
#include "main/qelMain.h"
#include "main/qelMemMgr.h"
#include "main/qelPollClients.h"
#include "main/qelStats.h"
#include "main/qelThread.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/util.h"
#include "platform/sbxdev/sbxdev.h"
#include "public/qelBuild.h"
#include "public/qelConfig.h"
#include "role/replay/qelSandbox/qelComm.h"
#include "role/replay/qelSandbox/qelSandboxCommInt.h"

// In this state mappedSize covers the whole region, while dataSize leaves out the fixed area at
// its start.
QELSandboxCommState gSbx;

// ISBSignal entries count what this side sends, SBXSignal entries what it receives.
QELSTAT_DEFINE_TIMER(QELSandboxComm_ISBSignal);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_ISBSignal_Nop);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_ISBSignal_SurfaceReady);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_ISBSignal_DrainFences);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_ISBSignal_LostRenderer);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_ISBSignal_ResetRenderer);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_ISBSignalElided);
QELSTAT_DEFINE_TIMER(QELSandboxComm_ProcessSignal);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_SBXSignal_Nop);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_SBXSignal_Wakeup);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_SBXSignal_DumpStats);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_SBXSignal_Exit);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_SBXSignal_Cursor);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_SBXSignal_DrainFences);
QELSTAT_DEFINE_TIMER(QELSandboxComm_CheckForCrash);
QELSTAT_DEFINE_TIMER(QELSandboxComm_CmdChnlRead_Spin);
QELSTAT_DEFINE_TIMER(QELSandboxComm_ReadSpin_USleep);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_ReadSpin_Count);
QELSTAT_DEFINE_COUNTER(QELSandboxComm_GuestError);

namespace {

// With a sleep of one microsecond after each poll, the peer has at least about 100 seconds to
// reach a stage.
constexpr uint64_t kDefaultStagePolls = 100000002;
constexpr uint64_t kMaxPrivateSize = 1ull << 32;
// With this much room or less, 8 MB, the ring counts as nearly full and the command wait gives up.
constexpr uint64_t kRingNearlyFull = 0x800000;
uint64_t gStagePolls = 0;

QELSandboxDescribeRendererFn gDescribe = nullptr;

// A value set through the test setter wins over the environment variable, and that over the
// default. Text that is no number parses as 0 and is ignored, like 0 itself.
uint64_t StagePolls()
{
   if (gStagePolls != 0) {
      return gStagePolls;
   }
   // Process tests shorten the handshake from outside; the settings do not
   // exist yet when stage 1 runs.
   if (const char *env = getenv("CORVEL_TEST_STAGE_POLLS")) {
      uint64_t v = strtoull(env, nullptr, 10);
      if (v != 0) {
         return v;
      }
   }
   return kDefaultStagePolls;
}

// The offset is not checked, and the region must be mapped.
template <typename T>
T *At(uint64_t offset)
{
   return reinterpret_cast<T *>(gSbx.base + offset);
}

// The handle becomes -1 even when the close fails, so a later call cannot close a descriptor
// number that the system has handed out again.
void CloseDevice()
{
   if (gSbx.handle >= 0 && SbxDev_Close(gSbx.handle) != 0) {
      Log("QELSandboxComm: Failed to destroy shared memory region (handle=%d)\n", gSbx.handle);
   }
   gSbx.handle = -1;
}

void UnmapRegion()
{
   if (gSbx.base != nullptr && !QELComm_Unmap(gSbx.base, gSbx.mappedSize, true)) {
      Log("QELSandboxComm: Failed to unmap shared memory region (addr=%p, size=%ld)\n",
          static_cast<void *>(gSbx.base), static_cast<long>(gSbx.mappedSize));
   }
   // A null base is the sign, tested throughout, that there is no region.
   gSbx.base = nullptr;
   gSbx.mappedSize = 0;
}

bool MapRegion()
{
   uint64_t size = 0;
   uint64_t chunks[kSbxMaxChunks] = {};
   uint64_t count = 0;
   SbxDevChunkQuery q{reinterpret_cast<uint64_t>(chunks), kSbxMaxChunks, reinterpret_cast<uint64_t>(&count)};
   bool sizeOk = SbxDev_Ioctl(gSbx.handle, SBXDEV_IOCTL_GET_SIZE, reinterpret_cast<uintptr_t>(&size)) == 0;
   bool chunksOk = SbxDev_Ioctl(gSbx.handle, SBXDEV_IOCTL_GET_CHUNKS, reinterpret_cast<uintptr_t>(&q)) == 0;
   if (!sizeOk) {
      size = 0;
   }
   // With a size smaller than the fixed area this wraps to a huge value, which the range check in
   // power-on rejects. The failure log there adds the fixed area back and so prints the size the
   // device gave.
   gSbx.dataSize = size - kSbxFixedAreaSize;
   // Rounds up to whole chunks: 130 MB needs 3 chunks of 64 MB. A failed size query leaves 0
   // chunks, which is refused below.
   uint64_t needed = (size + kSbxChunkSize - 1) >> kSbxChunkShift;
   if (!chunksOk || count < needed || count > kSbxMaxChunks || needed == 0) {
      Log("QELSandboxComm: Bad chunk list (count=%lu, size=%lu)\n", static_cast<unsigned long>(count),
          static_cast<unsigned long>(size));
      return false;
   }
   // The mapping function takes one descriptor per chunk; here all chunks come from the same
   // device.
   int fds[kSbxMaxChunks];
   for (int &fd : fds) {
      fd = gSbx.handle;
   }
   gSbx.base = QELComm_MapChunks(fds, chunks, needed, size, false);
   gSbx.mappedSize = gSbx.base != nullptr ? size : 0;
   return gSbx.base != nullptr;
}

// Waits until the peer has reached this stage and then records it as reached on this side too. A
// peer that is already further on passes at once; when the polls run out, the connection counts as
// lost and the process panics.
void WaitPeerStage(uint32_t stage)
{
   QELSandboxHeader *h = QELSandboxComm_Header();
   uint64_t polls = StagePolls();
   for (uint64_t i = 0; QELSandbox_Load(h->peerStage) < stage; i++) {
      if (i >= polls) {
         QELSandboxComm_LostConnection(1958);
      }
      QEL_USleep(1);
   }
   QELSandbox_Store(h->sandboxStage, stage);
}

void Wakeup()
{
   QELSandboxHeader *h = QELSandboxComm_Header();
   // The peer's sequence number is acknowledged even when nobody is asleep.
   QELSandbox_Store(h->wakeSeqSeen, QELSandbox_Load(h->peerWakeSeq));
   uint8_t asleep = 1;
   // Only the caller that turns the flag from 1 to 0 posts the action, so one sleep is ended by
   // one wake-up.
   if (std::atomic_ref<uint8_t>(h->svgaAsleep).compare_exchange_strong(asleep, 0, std::memory_order_acq_rel)) {
      QELThread_PostActions(1u << QELACTION_NOP, false);
   }
}

// Handles the lowest bit first and stops when no set bit is left: a mask of 0x22 handles signals 1
// and 5. A bit without a case panics.
void HandlePeerSignals(uint32_t bits)
{
   for (uint32_t bit = 0; bits != 0; bit++, bits >>= 1) {
      if ((bits & 1) == 0) {
         continue;
      }
      switch (bit) {
      case QELSANDBOX_PEER_NOP:
         QELSTAT_INC(QELSandboxComm_SBXSignal_Nop);
         break;
      case QELSANDBOX_PEER_WAKEUP:
         QELSTAT_INC(QELSandboxComm_SBXSignal_Wakeup);
         Wakeup();
         break;
      case QELSANDBOX_PEER_DUMP_STATS:
         QELSTAT_INC(QELSandboxComm_SBXSignal_DumpStats);
         QELSandboxComm_PublishStats();
         break;
      case QELSANDBOX_PEER_EXIT:
         QELSTAT_INC(QELSandboxComm_SBXSignal_Exit);
         QEL_Log(1, "QELSandboxComm: Received exit signal from ISB\n");
         QEL_RequestExit();
         break;
      case QELSANDBOX_PEER_CURSOR:
         QELSTAT_INC(QELSandboxComm_SBXSignal_Cursor);
         Panic("QELSandboxComm: Unsupported SBXSignal: 4 (Cursor)\n");
      case QELSANDBOX_PEER_DRAIN_FENCES:
         QELSTAT_INC(QELSandboxComm_SBXSignal_DrainFences);
         QELThread_PostActions(1u << QELACTION_DRAIN_FENCES, false);
         break;
      default:
         Panic("QELSandboxComm: Unknown SBXSignal: %d\n", static_cast<int>(bit));
      }
   }
}

void SbxThreadMain(void *)
{
   Log("QELSandboxComm: SBX thread is alive\n");
   int expected = 0;
   // The state is 0 before the thread runs, 1 while it runs and 2 when it is to stop. The exchange
   // succeeds only from 0, because a plain store could overwrite a 2 from power-off and the loop
   // would never end.
   gSbx.sbxState.compare_exchange_strong(expected, 1);
   QELSandboxHeader *h = QELSandboxComm_Header();
   while (gSbx.sbxState.load() != 2) {
      // The wait has a time limit, reported as ETIME, so the loop looks at the stop state again
      // even when the peer is silent.
      if (SbxDev_Ioctl(gSbx.handle, SBXDEV_IOCTL_WAIT, 20) != 0) {
         int err = errno;
         if (err == ETIME) {
            gSbx.etime++;
         } else if (err == EINTR) {
            gSbx.eintr++;
         } else if (err == EPIPE) {
            // The peer's end of the device is gone.
            QELSandboxComm_LostConnection(575);
         } else {
            Panic("QELSandboxComm: wait ioctl failed with errno=%d\n", err);
         }
         continue;
      }
      QELSTAT_SCOPED_TIMER(QELSandboxComm_ProcessSignal);
      std::atomic_ref<uint64_t>(h->wakeCounter).fetch_add(1, std::memory_order_acq_rel);
      // Reading and clearing in one step loses no signal: a bit that the peer sets afterwards
      // stays for the next round.
      uint32_t bits = std::atomic_ref<uint32_t>(h->inSignal).exchange(0, std::memory_order_acq_rel);
      HandlePeerSignals(bits);
      gSbx.signals++;
   }
   Log("QELSandboxComm: final thread signals=%lu etime=%lu eintr=%lu\n", static_cast<unsigned long>(gSbx.signals),
       static_cast<unsigned long>(gSbx.etime), static_cast<unsigned long>(gSbx.eintr));
   Log("QELSandboxComm: SBX thread is exiting\n");
}

// The buffer holds a header that begins with the record's length, then the settings record, then
// further data up to the buffer's end. Record and remainder go to the configuration separately.
void LoadSettings()
{
   QELSandboxHeader *h = QELSandboxComm_Header();
   uint64_t handle = QELSandbox_Load(h->settingsHandle);
   uint64_t size = QELSandbox_Load(h->settingsSize64);
   uint64_t limit = 0;
   uint8_t *buffer = QELSandbox_GetDataBuffer(handle, size, &limit);
   uint64_t recordLength = 0;
   // In a buffer too small for the header the length stays 0, and the check below panics.
   if (size >= kSbxSettingsBufferHeader) {
      memcpy(&recordLength, buffer, sizeof recordLength);
   }
   // The order of the tests matters: the subtraction in the last one is reached only when size is
   // larger than the header, so it cannot wrap.
   if (size < kSbxSettingsBufferHeader + kSbxSettingsSize || recordLength < kSbxSettingsSize ||
       recordLength > size - kSbxSettingsBufferHeader) {
      Panic("QELSandboxComm: Bad settings buffer (size=%lu, L=%lu)\n", static_cast<unsigned long>(size),
            static_cast<unsigned long>(recordLength));
   }
   const uint8_t *record = buffer + kSbxSettingsBufferHeader;
   QELConfig_LoadFromBuffer(record, record + recordLength, size - kSbxSettingsBufferHeader - recordLength);
}

}  // namespace

// Failures up to the size check undo their own steps. From the header check on, a false result
// leaves the region mapped, and power-off is what releases it.
bool QELSandboxComm_PowerOn(uint16_t region, int handle, int pipeIn, int pipeOut)
{
   // A channel powered off before is powered on again: lines may reach the
   // ring's early buffer from here on.
   gSbx.poweringOff = false;
   Log("QELSandboxComm: PowerOn\n");
   gSbx.handle = -1;
   gSbx.base = nullptr;
   gSbx.mappedSize = gSbx.dataSize = 0;
   gSbx.privateBuffer = nullptr;
   gSbx.privateSize = 0;
   gSbx.sbxThread = VTHREAD_INVALID_ID;
   gSbx.sbxState = 0;
   gSbx.lastProgress = gSbx.probeTimeMS = 0;
   gSbx.probeOutstanding = gSbx.unresponsiveReported = false;
   gSbx.signals = gSbx.etime = gSbx.eintr = 0;
   gSbx.pipeIn = pipeIn;
   gSbx.pipeOut = pipeOut;
   gSbx.sleepSignal = MXUser_CreateSemaphore("QELSandboxCommSleepSignal", 0);
   gSbx.handle = handle;

   if (handle < 0) {
      Log("QELSandboxComm: Invalid device handle (handle=%d)\n", handle);
      gSbx.handle = -1;
      Log("QELSandboxComm: Unable to initialize data connection with isbRenderer\n");
      return false;
   }
   if (!MapRegion()) {
      Log("QELSandboxComm: Failed to map shared memory region (handle=%d, size=%ld)\n", handle,
          static_cast<long>(gSbx.dataSize + kSbxFixedAreaSize));
      CloseDevice();
      Log("QELSandboxComm: Unable to initialize data connection with isbRenderer\n");
      return false;
   }
   // The data channel must be 64 MB to 4 GB.
   if (gSbx.dataSize - kSbxChunkSize > 0xFC000000ull) {
      Log("QELSandboxComm: Invalid data channel size (size=%ld)\n", static_cast<long>(gSbx.dataSize));
      UnmapRegion();
      CloseDevice();
      Log("QELSandboxComm: Unable to initialize data connection with isbRenderer\n");
      return false;
   }
   QELSandboxCommLog_PowerOn();

   QELSandboxHeader *h = QELSandboxComm_Header();
   // The peer's values must be checked before the stores below overwrite the same fields; the
   // other way round, this build would be compared with itself.
   bool valid = QELComm_ValidateHeader(h, kSbxSettingsSize, QELSandbox_Load(h->ignoreBuildNumber) != 0,
                                       QELSandbox_Load(h->ignoreBuildType) != 0,
                                       QELSandbox_Load(h->ignoreProtocol) != 0);
   // These are stored before the verdict is acted on, so the peer can read this build's identity
   // even after a refusal.
   QELSandbox_Store(h->magic, kSbxMagic);
   QELSandbox_Store(h->protocolVersion, kSbxProtocolVersion);
   QELSandbox_Store(h->replayVersion, kSbxReplayVersion);
   QELSandbox_Store(h->settingsSize, kSbxSettingsSize);
   QELSandbox_Store(h->buildType, kQELBuildType);
   QELSandbox_Store(h->buildNumber, kQELBuildNumber);
   if (!valid) {
      Log("QELSandboxComm: Unable to validate protocol with isbRenderer\n");
      return false;
   }
   QELComm_LogUUID(At<uint8_t>(kSbxUUIDOffset));
   WaitPeerStage(1);

   if (!VThread_CreateThread(SbxThreadMain, nullptr, "sbx", &gSbx.sbxThread)) {
      Log("QELSandboxComm: failed to create SBX thread\n");
      Log("QELSandboxComm: Unable to setup Voskel signaling\n");
      return false;
   }
   QELSandbox_Store(h->regionNumber, region);
   LoadSettings();

   // Only the size is taken over here; the buffer itself is allocated when a handle first asks for
   // it. Exactly 4 GB is still accepted.
   uint64_t privateSize = QELSandbox_Load(h->privateSize);
   if (privateSize > kMaxPrivateSize) {
      Log("QELSandboxComm: Invalid private buffer size (size=%lu)\n", static_cast<unsigned long>(privateSize));
      return false;
   }
   gSbx.privateSize = privateSize;
   return true;
}

void QELSandboxComm_LatePowerOn(void)
{
   Log("QELSandboxComm: Late PowerOn\n");
   QELPoll_Set1HzClient(12, true);
   // The lock covers describing and copying and is released before the wait, which can last as
   // long as the peer takes.
   QELSpineLock_GL();
   QELSandboxHeader *h = QELSandboxComm_Header();
   uint64_t limit = 0;
   uint8_t *desc = QELSandbox_GetDataBuffer(QELSandbox_Load(h->descHandle), kSbxDescriptionBytes, &limit);
   QELSandboxRendererDescription d{};
   // A describer that fails may have filled part of the record, so it is cleared; without a
   // describer, zeros are published as well.
   if (gDescribe == nullptr || !gDescribe(&d)) {
      d = QELSandboxRendererDescription{};
   }
   // The index takes the first 4 bytes of the buffer and the record follows directly.
   memcpy(desc, &d.registryIndex, 4);
   memcpy(desc + 4, d.record, sizeof d.record);
   QELSpineLock_GLUnlock();
   WaitPeerStage(2);
}

// Has to be called before late power-on, which is where the describer is used.
void QELSandboxComm_SetRendererDescriber(QELSandboxDescribeRendererFn fn) { gDescribe = fn; }

void QELSandboxComm_PowerOff(void)
{
   // From here on the crash check returns at once and sends no more probes.
   gSbx.poweringOff = true;
   Log("QELSandboxComm: powering off...\n");
   if (gSbx.base != nullptr) {
      QELSandboxComm_PublishStats();
   }
   MXUser_DestroySemaphore(gSbx.sleepSignal);
   gSbx.sleepSignal = nullptr;
   if (gSbx.base != nullptr) {
      QELSandbox_Store(QELSandboxComm_Header()->poweredOff, uint8_t{1});
      if (gSbx.sbxThread != VTHREAD_INVALID_ID) {
         // The thread looks at the state only between waits, so it gets 100 ms to leave its loop
         // before it is destroyed. The region goes last because the thread works on its header.
         gSbx.sbxState = 2;
         QEL_USleep(100000);
         VThread_DestroyThread(gSbx.sbxThread);
         gSbx.sbxThread = VTHREAD_INVALID_ID;
      }
      QELSandboxCommLog_PowerOff();
      UnmapRegion();
      CloseDevice();
   }
   gSbx.handle = -1;
}

// Clearing the pointer lets a later private handle allocate a fresh buffer, since privateSize is
// kept.
void QELSandboxComm_Cleanup(void)
{
   Log("QELSandboxComm: Cleanup\n");
   QELMM_Free(QELMM_POOL_REPLAYFIFO, gSbx.privateBuffer);
   gSbx.privateBuffer = nullptr;
}

ReplayFifoRingDesc QELSandboxComm_GetCmdRing(void)
{
   if (gSbx.base == nullptr) {
      return ReplayFifoRingDesc{nullptr, 0, nullptr};
   }
   // The descriptor carries a pointer to the write position in the shared header, so its reader
   // sees new commands without fetching the descriptor again.
   return ReplayFifoRingDesc{&QELSandboxComm_Header()->cmdRingWrite, kSbxCmdRingSize,
                             At<uint8_t>(kSbxCmdRingOffset)};
}

// Returning does not prove that the needed bytes are there. The wait also ends when the ring is
// nearly full, as a request larger than the ring could never be met, and when exit is requested
// while some bytes are left. Exit with an empty ring counts as a lost connection.
void QELSandbox_CmdChnlWait(uint64_t needed)
{
   QELSTAT_SCOPED_TIMER(QELSandboxComm_CmdChnlRead_Spin);
   for (uint64_t spin = 0;; spin++) {
      if (spin != 0) {
         // The first check runs without delay, the next 127 follow a CPU pause each, and every
         // 128th gives up the processor with a short sleep.
         if (spin % 128 == 0) {
            QELSTAT_SCOPED_TIMER(QELSandboxComm_ReadSpin_USleep);
            QEL_USleep(1);
         } else {
            __builtin_ia32_pause();
         }
      }
      QELSTAT_INC(QELSandboxComm_ReadSpin_Count);
      uint64_t available = ReplayFifo_AvailableBytes();
      if (available >= needed || ReplayFifo_FreeBytes() <= kRingNearlyFull) {
         return;
      }
      if (QELThread_ExitRequested()) {
         if (available == 0) {
            Warning("QELSandboxComm: ISB closed the channel while reading\n");
            QELSandboxComm_LostConnection(575);
         }
         return;
      }
   }
}

// The low 8 bits of a handle name the buffer and the rest is a byte offset: 0x1002 means kind 2 at
// offset 0x10. A bad kind or range panics, so callers need no null check. The pointer leads into
// the region or the private buffer and is not the caller's to free.
uint8_t *QELSandbox_GetDataBuffer(uint64_t handle, uint64_t bytes, uint64_t *limitOut)
{
   uint32_t kind = static_cast<uint32_t>(handle & 0xFF);
   uint8_t *base = nullptr;
   uint64_t limit = 0;
   switch (kind) {
   case QELSANDBOX_BUFFER_DATA_CHANNEL:
      base = gSbx.base + kSbxFixedAreaSize;
      limit = gSbx.dataSize;
      break;
   case QELSANDBOX_BUFFER_PRIVATE:
      // Allocated zeroed on first use. With a size of 0 the limit is 0 too, and the range check
      // below panics.
      if (gSbx.privateBuffer == nullptr && gSbx.privateSize != 0) {
         gSbx.privateBuffer = static_cast<uint8_t *>(QELMM_SafeCalloc(QELMM_POOL_REPLAYFIFO, 1, gSbx.privateSize));
      }
      base = gSbx.privateBuffer;
      limit = gSbx.privateSize;
      break;
   default:
      Panic("QELSandboxComm: Bad handle in GetDataBuffer: type=%d\n", static_cast<int>(kind));
   }
   // With a limit of 100 and an offset of 90, 10 bytes pass and 11 do not; an offset equal to the
   // limit fails even for 0 bytes.
   uint64_t offset = handle >> 8;
   // In this order the checks cannot overflow.
   if (gSbx.base == nullptr || !(offset < limit) || !(bytes <= limit) || !(bytes <= limit - offset)) {
      Panic("QELSandboxComm: Bad range in GetDataBuffer: type=%d off=%#lx size=%#lx limit=%#lx\n",
            static_cast<int>(kind), static_cast<unsigned long>(offset), static_cast<unsigned long>(bytes),
            static_cast<unsigned long>(limit));
   }
   if (limitOut != nullptr) {
      *limitOut = limit;
   }
   return base + offset;
}

void QELSandbox_UpdateFence(uint32_t domain, uint64_t value)
{
   QELSandboxHeader *h = QELSandboxComm_Header();
   // Once the renderer is lost, the fences keep their last values for the peer.
   if (QELSandbox_Load(h->lostRenderer) != 0) {
      return;
   }
   // The domain indexes the fence array, so one outside 0 to 2 is counted and dropped before the
   // store.
   if (domain >= 3) {
      QELSTAT_INC(QELSandboxComm_GuestError);
      return;
   }
   // The value is stored before the signal, so the peer finds it when it wakes. Domain 0 is stored
   // without a signal.
   QELSandbox_Store(h->fence[domain], value);
   if (domain == 1) {
      QELSandboxComm_ISBSignal(QELSANDBOX_SIGNAL_DRAIN_FENCES);
   } else if (domain == 2) {
      QELSandboxComm_ISBSignal(QELSANDBOX_SIGNAL_SURFACE_READY);
   }
}

void QELSandbox_PublishQueryResult(uint32_t queryId, const uint8_t result[88])
{
   if (queryId > kSbxMaxQueryId) {
      // No slot: writing one would overwrite the fields behind the table.
      QELSTAT_INC(QELSandboxComm_GuestError);
      return;
   }
   auto *slot = At<QELSandboxQuerySlot>(kSbxQueryTableOffset + queryId * kSbxQuerySlotSize);
   memcpy(slot->result, result, sizeof slot->result);
   // The slot keeps the 88 bytes in two fields, the second one starting at byte 80.
   memcpy(&slot->resultTail, result + 80, sizeof slot->resultTail);
   // The state is stored last, since the peer may read the result as soon as it sees the slot
   // ready.
   QELSandbox_Store(slot->state, kSbxQueryStateReady);
}

void QELSandbox_SetRendererLUID(uint64_t luid) { QELSandbox_Store(QELSandboxComm_Header()->rendererLUID, luid); }

void QELSandbox_ResetRenderer(void) { QELSandboxComm_ISBSignal(QELSANDBOX_SIGNAL_RESET_RENDERER); }

void QELSandbox_SVGAThreadSleep(void)
{
   QELSandbox_Store(QELSandboxComm_Header()->svgaAsleep, uint8_t{1});
   // The full fence makes the flag visible before reads that come later. Without it the peer could
   // see nobody asleep while this thread still misses the peer's newest work.
   std::atomic_thread_fence(std::memory_order_seq_cst);
}

// With the flag cleared, a wake-up signal finds no sleeper and posts no needless action.
void QELSandbox_SVGAThreadWake(void) { QELSandbox_Store(QELSandboxComm_Header()->svgaAsleep, uint8_t{0}); }

bool QELSandboxComm_IsRendererLost(void)
{
   return gSbx.base != nullptr && QELSandbox_Load(QELSandboxComm_Header()->lostRenderer) != 0;
}

void QELSandboxComm_PostLostRenderer(bool wait)
{
   QELSandboxHeader *h = QELSandboxComm_Header();
   QELSandbox_Store(h->lostRenderer, uint8_t{1});
   QELSandboxComm_ISBSignal(QELSANDBOX_SIGNAL_LOST_RENDERER);
   if (!wait) {
      return;
   }
   // Sleeps one second per round until the peer acknowledges. Running out of rounds is not
   // reported, and a setting of 0 or less means no wait at all.
   int32_t spins = QELConfig.qel_sandbox_lostRendererSpinSeconds;
   for (int32_t i = 0; i < spins && QELSandbox_Load(h->lostRendererAck) == 0; i++) {
      Util_Sleep(1);
   }
}

// The switch only keeps statistics; a kind without a case is still sent.
void QELSandboxComm_ISBSignal(uint32_t kind)
{
   QELSTAT_SCOPED_TIMER(QELSandboxComm_ISBSignal);
   switch (kind) {
   case QELSANDBOX_SIGNAL_NOP:
      QELSTAT_INC(QELSandboxComm_ISBSignal_Nop);
      break;
   case QELSANDBOX_SIGNAL_SURFACE_READY:
      QELSTAT_INC(QELSandboxComm_ISBSignal_SurfaceReady);
      break;
   case QELSANDBOX_SIGNAL_DRAIN_FENCES:
      QELSTAT_INC(QELSandboxComm_ISBSignal_DrainFences);
      break;
   case QELSANDBOX_SIGNAL_LOST_RENDERER:
      QELSTAT_INC(QELSandboxComm_ISBSignal_LostRenderer);
      break;
   case QELSANDBOX_SIGNAL_RESET_RENDERER:
      QELSTAT_INC(QELSandboxComm_ISBSignal_ResetRenderer);
      break;
   default:
      break;
   }
   // Bit 0 marks a signal as pending beside the bit of the kind itself: kind 3 sets 0x9. If it was
   // set already, the ioctl is skipped, as the peer will find the new bit in the same word. A NOP
   // is exempt and reaches the device each time.
   uint32_t old = std::atomic_ref<uint32_t>(QELSandboxComm_Header()->outSignal)
                     .fetch_or((1u << kind) | 1u, std::memory_order_acq_rel);
   if (kind != QELSANDBOX_SIGNAL_NOP && (old & 1u) != 0) {
      // The peer has not consumed the pending signal: this kind rides along.
      QELSTAT_INC(QELSandboxComm_ISBSignalElided);
      return;
   }
   // A device that refuses the signal is taken as a peer that is gone, which panics.
   if (SbxDev_Ioctl(gSbx.handle, SBXDEV_IOCTL_SIGNAL, 0) != 0) {
      Log("QELSandboxComm: signal ioctl failed errno=%d\n", errno);
      QELSandboxComm_LostConnection(1410);
   }
}

// A non-zero word means that the peer has not yet taken its signals. The NOP repeats the ioctl,
// which any other kind would skip while bit 0 is set.
void QELSandboxComm_FlushQuasiSignals(void)
{
   if (gSbx.base != nullptr && QELSandbox_Load(QELSandboxComm_Header()->outSignal) != 0) {
      QELSandboxComm_ISBSignal(QELSANDBOX_SIGNAL_NOP);
   }
}

// Watches the peer's progress counter. The first call without progress sends a NOP and notes the
// time, and later calls compare the elapsed time with the timeout. With one call a second and a
// timeout of 5000, a probe at second 10 is reported at second 15 and a new one goes out at second
// 16. An unresponsive peer is only logged here.
void QELSandboxComm_CheckForCrash(void)
{
   if (gSbx.poweringOff || gSbx.base == nullptr) {
      return;
   }
   QELSandboxHeader *h = QELSandboxComm_Header();
   std::atomic_ref<uint64_t>(h->wakeCounter).fetch_add(1, std::memory_order_acq_rel);
   QELSandboxComm_PublishStats();
   QELSTAT_SCOPED_TIMER(QELSandboxComm_CheckForCrash);
   uint64_t progress = QELSandbox_Load(h->peerProgress);
   if (progress > gSbx.lastProgress) {
      gSbx.lastProgress = progress;
      gSbx.probeOutstanding = false;
      if (gSbx.unresponsiveReported) {
         gSbx.unresponsiveReported = false;
         Log("QELSandboxComm: ISBRenderer responding normally again\n");
      }
      return;
   }
   uint64_t nowMS = Hostinfo_SystemTimerNS() / 1000000;
   if (!gSbx.probeOutstanding) {
      gSbx.probeOutstanding = true;
      QELSandboxComm_ISBSignal(QELSANDBOX_SIGNAL_NOP);
      gSbx.probeTimeMS = nowMS;
      return;
   }
   int32_t timeout = QELConfig.qel_sandbox_aliveTimeoutMS;
   // A timeout of 0 or less turns the report off; the single probe then stays outstanding until
   // the peer makes progress.
   if (timeout > 0 && nowMS - gSbx.probeTimeMS >= static_cast<uint64_t>(timeout)) {
      gSbx.probeOutstanding = false;
      gSbx.unresponsiveReported = true;
      Log("QELSandboxComm: ISBRenderer might be unresponsive, retrying...\n");
   }
}

// The code appears only in the panic message and tells the causes apart: 1958 is the stage wait,
// 1410 a failed signal and 575 a peer that closed the channel. The core dump setting has to be
// applied before the panic.
void QELSandboxComm_LostConnection(int code)
{
   Warning("The qelSandbox lost its connection to the main qel.\n");
   Warning("The main qel process may have crashed or hung.\n");
   Warning("Check the qelSandbox.log and tarsin.log for more details.\n");
   if (!QELConfig.qel_sandbox_coreDumpOnTARXDisconnect) {
      Log("QELSandboxComm: Disabling core dump on TARX disconnect due to config\n");
      Panic_SetCoreDumpOnPanic(false);
   }
   Panic("QELSandboxComm: Lost connection to isbRenderer (%d)\n", code);
}

// Must not be called: it stops the process, just as a cursor signal from the peer does.
void QELSandboxComm_UpdateCursor(void)
{
   VERIFY(false);
   abort();
}

// Null before power-on and after power-off.
uint8_t *QELSandboxComm_Region(void) { return gSbx.base; }

uint64_t QELSandboxComm_DataChannelSize(void) { return gSbx.dataSize; }

// Passing 0 hands the choice back to the environment variable and the default.
void QELSandboxComm_SetStagePollsForTest(uint64_t polls) { gStagePolls = polls; }
