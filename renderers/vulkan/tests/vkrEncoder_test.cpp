// Submission, waits, the in-flight cap and the device-lost path; the fences
// and flush semaphores of the render ops on top of them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>
#include <thread>

#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/poll.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrUtil.h"

namespace {

class VkrEncoder : public VkrDeviceTest {};

// A new encoder opens no command buffer by itself, so a flush has nothing to submit and returns
// the last sequence, which is still 0.
TEST_F(VkrEncoder, AFreshEncoderFlushesNothingAndReportsZero)
{
   VKRCommandEncoder *fresh = VKR_CommandEncoder_Create(dev);
   EXPECT_FALSE(VKR_CommandEncoder_IsEncoding(fresh));
   EXPECT_EQ(VKR_CommandEncoder_Flush(fresh), 0u);
   EXPECT_EQ(fresh->numInFlight, 0u);
   EXPECT_EQ(fresh->numCommandBuffers, 0u);
   VKR_CommandEncoder_Destroy(fresh);
   // Puts the renderer-wide handle back to the fixture encoder's cache, so that later code does
   // not find what the second encoder left there.
   VKRenderer.pipelineCache = enc->pipelineCache;
}

TEST_F(VkrEncoder, FlushWithoutActiveBufferKeepsTheLastSequence)
{
   // Creation recorded the query-pool resets into sequence 1.
   ASSERT_TRUE(VKR_CommandEncoder_IsEncoding(enc));
   EXPECT_EQ(VKR_CommandEncoder_Flush(enc), 1u);
   uint32_t buffers = enc->numCommandBuffers;
   // Nothing was recorded since the first flush, so this one submits nothing: it returns 1 again
   // and takes no further command buffer.
   EXPECT_EQ(VKR_CommandEncoder_Flush(enc), 1u);
   EXPECT_EQ(VKR_CommandEncoder_LastSequence(enc), 1u);
   EXPECT_EQ(enc->numCommandBuffers, buffers);
}

TEST_F(VkrEncoder, FlushWithSemaphoresSubmitsAnEmptyBuffer)
{
   VKR_CommandEncoder_Flush(enc);
   uint32_t buffers = enc->numCommandBuffers;
   // Unlike a plain flush, this one submits even with nothing recorded, so it uses up a new
   // sequence and one more command buffer. The zero and the null handles mean that no semaphore is
   // passed.
   uint64_t s = VKR_CommandEncoder_FlushWithSemaphores(enc, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
   EXPECT_EQ(s, 2u);
   EXPECT_EQ(enc->numCommandBuffers, buffers + 1);
   VKR_CommandEncoder_WaitForSequence(enc, s, VKR_SYNC_QEL);
   // With false the call only compares against what is already known to be complete, which is
   // enough after a wait.
   EXPECT_TRUE(VKR_CommandEncoder_HasSequencePassed(enc, s, false));
}

// Declared early because the next test uses it before its definition.
VkResult VKAPI_PTR FenceNeverSignals(VkDevice, VkFence);

TEST_F(VkrEncoder, WaitingForACompleteSequenceCountsNothing)
{
   uint64_t s;
   {
      // Nothing retires while the flush polls, so the first wait must wait.
      VKRTestProcPatch patch(&VK.GetFenceStatus, FenceNeverSignals);
      s = VKR_CommandEncoder_Flush(enc);
   }
   // The sequence is still open as far as the encoder knows, so this wait counts once. The repeat
   // finds it complete, and sequence 0 has passed from the start, so neither of those adds to the
   // count.
   VKR_CommandEncoder_WaitForSequence(enc, s, VKR_SYNC_Query);
   EXPECT_EQ(enc->syncCount[VKR_SYNC_Query], 1u);
   VKR_CommandEncoder_WaitForSequence(enc, s, VKR_SYNC_Query);
   VKR_CommandEncoder_WaitForSequence(enc, 0, VKR_SYNC_Query);
   EXPECT_EQ(enc->syncCount[VKR_SYNC_Query], 1u);
   // A sequence that was never submitted is needed here, since a complete one returns before the
   // reason is looked at. The death test runs in a child process, so this encoder is left as it
   // was.
   EXPECT_DEATH(VKR_CommandEncoder_WaitForSequence(enc, s + 5, static_cast<VKRSyncReason>(23)),
                "NOT_REACHED renderers/vulkan/vkrCommandEncoder");
}

VkResult VKAPI_PTR FenceNeverSignals(VkDevice, VkFence)
{
   return VK_NOT_READY;
}

TEST_F(VkrEncoder, TheThirtySecondInFlightDrainsTheRing)
{
   // Fences read as unsignalled while polling, so nothing retires early.
   VKRTestProcPatch patch(&VK.GetFenceStatus, FenceNeverSignals);
   // This flush submits the work recorded at creation. With the 30 in the loop that makes 31 in
   // flight, the most that stay queued.
   VKR_CommandEncoder_Flush(enc);
   for (uint32_t i = 0; i < 30; i++) {
      VKR_CommandEncoder_FlushWithSemaphores(enc, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
   }
   EXPECT_EQ(enc->numInFlight, 31u);
   // The 32nd submission makes the encoder wait for all of them, so the count falls to 0 and not
   // to 31. Only the status query is patched; the real vkWaitForFences still works, which lets the
   // drain finish.
   uint64_t last = VKR_CommandEncoder_FlushWithSemaphores(enc, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
   EXPECT_EQ(enc->numInFlight, 0u);
   EXPECT_EQ(enc->completedSequence, last);
   EXPECT_TRUE(VKR_CommandEncoder_HasSequencePassed(enc, last, false));
}

TEST_F(VkrEncoder, PollingRetiresWhatHasCompleted)
{
   uint64_t s;
   {
      VKRTestProcPatch patch(&VK.GetFenceStatus, FenceNeverSignals);
      s = VKR_CommandEncoder_Flush(enc);
      EXPECT_FALSE(VKR_CommandEncoder_HasSequencePassed(enc, s, true));
   }
   VK.QueueWaitIdle(dev->queue);
   // The work is done, but without polling the answer comes from the last known completed
   // sequence, which has not moved. The next call polls the fences, retires the submission and
   // then answers true.
   EXPECT_FALSE(VKR_CommandEncoder_HasSequencePassed(enc, s, false));
   EXPECT_TRUE(VKR_CommandEncoder_HasSequencePassed(enc, s, true));
   EXPECT_EQ(enc->numInFlight, 0u);
}

// Set gRealWait from the patch's original and gWaitResult to the wanted code before anything waits
// through WaitFails, which calls the one and returns the other.
PFN_vkWaitForFences gRealWait;
VkResult gWaitResult;
VkResult VKAPI_PTR WaitFails(VkDevice d, uint32_t n, const VkFence *f, VkBool32 all, uint64_t t)
{
   gRealWait(d, n, f, all, t); // the work itself completes
   return gWaitResult;
}

// Never reaches the driver, so nothing is queued and the fence passed in would never signal.
VkResult VKAPI_PTR SubmitFails(VkQueue, uint32_t, const VkSubmitInfo *, VkFence)
{
   return VK_ERROR_DEVICE_LOST;
}

TEST_F(VkrEncoder, DeviceLostOrTimeoutStops)
{
   // Each death test runs in a child process, so the second round starts from the same unharmed
   // device as the first.
   for (VkResult r : {VK_ERROR_DEVICE_LOST, VK_TIMEOUT}) {
      EXPECT_DEATH(
         {
            gWaitResult = r;
            // A wait runs out only on a device whose waits have a limit
            // (llvmpipe's have none).
            dev->vendor.llvmpipe = r != VK_TIMEOUT;
            VKRTestProcPatch patch(&VK.WaitForFences, WaitFails);
            gRealWait = reinterpret_cast<PFN_vkWaitForFences>(patch.Original());
            VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         },
         "Vulkan Renderer: Stopping due to device lost or timeout.");
   }
}

TEST_F(VkrEncoder, AFailingSubmitStopsToo)
{
   EXPECT_DEATH(
      {
         VKRTestProcPatch patch(&VK.QueueSubmit, SubmitFails);
         VKR_CommandEncoder_Flush(enc);
      },
      "Vulkan Renderer: Stopping due to device lost or timeout.");
}

// The sliced fence wait against a scripted device: the fence signals after
// `signalAfter` slices (0: never), the wait gives way on the `giveWayAt`-th
// question (0: never asked to), `fail` is returned by the first slice.
struct SlicedCase {
   const char *name;
   // UINT64_MAX stands for a wait without a limit.
   uint64_t limitNs;
   uint32_t signalAfter;
   uint32_t giveWayAt;
   VkResult fail;
   VKRFenceWait expected;
   std::vector<uint64_t> timeouts;  // the time-out of each vkWaitForFences, in ms
};

// Shared by the two scripted functions below, which are called through plain pointers. A test must
// reset what it uses before it waits, because the values carry over from the test before.
uint32_t gSliceCalls, gSignalAfter, gGiveWayAt, gGiveWayCalls;
VkResult gSliceFail;
std::vector<uint64_t> gSliceTimeouts;

VkResult VKAPI_PTR ScriptedSlice(VkDevice, uint32_t, const VkFence *, VkBool32, uint64_t t)
{
   gSliceTimeouts.push_back(t / 1000000);
   // The counter is raised in the test itself, so the first call sees 0 here while the line below
   // counts from 1. With gSignalAfter = 3 the calls return VK_TIMEOUT, VK_TIMEOUT, VK_SUCCESS.
   if (gSliceCalls++ == 0 && gSliceFail != VK_SUCCESS) {
      return gSliceFail;
   }
   return gSignalAfter != 0 && gSliceCalls >= gSignalAfter ? VK_SUCCESS : VK_TIMEOUT;
}

bool ScriptedGiveWay(void)
{
   // Counts questions only when a give-way is scripted; with gGiveWayAt = 2 the first answer is
   // false and the second true.
   return gGiveWayAt != 0 && ++gGiveWayCalls >= gGiveWayAt;
}

TEST_F(VkrEncoder, ASlicedWaitSignalsTimesOutGivesWayOrFails)
{
   constexpr uint64_t kMs = 1000000;
   // The cases fix the order within a round: the fence result first, then the limit, then the
   // give-way question. A limit of 250 ms is waited as 100, 100 and 50. With 200 ms and a give-way
   // on the second question, the limit is used up after two slices, before that question is asked,
   // so the result is a time-out.
   const SlicedCase cases[] = {
      {"signals in the third slice", UINT64_MAX, 3, 0, VK_SUCCESS, VKR_FENCE_SIGNALLED, {100, 100, 100}},
      {"signals before the give-way is asked", UINT64_MAX, 1, 1, VK_SUCCESS, VKR_FENCE_SIGNALLED, {100}},
      {"gives way on the second question", UINT64_MAX, 0, 2, VK_SUCCESS, VKR_FENCE_GAVE_WAY, {100, 100}},
      {"the last slice is what the limit leaves", 250 * kMs, 0, 0, VK_SUCCESS, VKR_FENCE_TIMED_OUT,
       {100, 100, 50}},
      {"a limit below a slice is one wait", 30 * kMs, 0, 0, VK_SUCCESS, VKR_FENCE_TIMED_OUT, {30}},
      {"the limit ends the wait before a give-way", 200 * kMs, 0, 2, VK_SUCCESS, VKR_FENCE_TIMED_OUT,
       {100, 100}},
      {"a lost device fails at once", UINT64_MAX, 0, 1, VK_ERROR_DEVICE_LOST, VKR_FENCE_FAILED, {100}},
   };
   for (const SlicedCase &c : cases) {
      gSliceCalls = gGiveWayCalls = 0;
      gSignalAfter = c.signalAfter;
      gGiveWayAt = c.giveWayAt;
      gSliceFail = c.fail;
      gSliceTimeouts.clear();
      VkResult r = VK_SUCCESS;
      VKRFenceWait w;
      {
         VKRTestProcPatch patch(&VK.WaitForFences, ScriptedSlice);
         // The fence may be null because the scripted wait never looks at it.
         w = VKR_Util_WaitForFenceSliced(dev->device, VK_NULL_HANDLE, c.limitNs, kVKRFenceWaitSliceNs,
                                         ScriptedGiveWay, &r);
      }
      EXPECT_EQ(w, c.expected) << c.name;
      EXPECT_EQ(gSliceTimeouts, c.timeouts) << c.name;
      // Giving way and running out of time both leave VK_TIMEOUT here, so a caller has to tell
      // them apart by the returned VKRFenceWait.
      EXPECT_EQ(r, c.fail != VK_SUCCESS ? c.fail
                   : c.expected == VKR_FENCE_SIGNALLED ? VK_SUCCESS
                                                       : VK_TIMEOUT)
         << c.name;
   }
}

// Counts the waits that reach the device. StillRunning returns at once whatever the time-out, so
// the test spends no real time in them.
uint32_t gStillRunningWaits;
VkResult VKAPI_PTR StillRunning(VkDevice, uint32_t, const VkFence *, VkBool32, uint64_t)
{
   gStillRunningWaits++;
   return VK_TIMEOUT;
}

// Work that never finishes while the process is asked to exit: the wait gives
// way, nothing is reported complete, and later waits only look.
TEST_F(VkrEncoder, AWaitThatGaveWayToExitReportsNothingComplete)
{
   LogCapture log;
   // Everything recorded so far is finished and retired first, so that the single submission in
   // flight below is the one this test makes.
   VKR_CommandEncoder_Flush(enc);
   VK.QueueWaitIdle(dev->queue);
   VKR_CommandEncoder_RetireCompleted(enc);
   const uint64_t completed = enc->completedSequence;
   gStillRunningWaits = 0;
   uint64_t s;
   {
      VKRTestProcPatch wait(&VK.WaitForFences, StillRunning);
      // The real device does finish the work, so the status query is patched along with the wait;
      // otherwise a poll would find the fence signalled.
      VKRTestProcPatch status(&VK.GetFenceStatus, FenceNeverSignals);
      // Opens a command buffer, without which the flush would submit nothing and return the old
      // sequence.
      VKR_CommandEncoder_GetCommandBuffer(enc);
      s = VKR_CommandEncoder_Flush(enc);
      VKRTest_SetExitRequested(true);
      EXPECT_FALSE(VKR_CommandEncoder_WaitForSequence(enc, s, VKR_SYNC_QEL));
      EXPECT_EQ(gStillRunningWaits, 1u);  // one slice, then the exit flag
      EXPECT_TRUE(dev->busyAtExit);
      EXPECT_EQ(enc->completedSequence, completed);
      EXPECT_EQ(enc->numInFlight, 1u);
      EXPECT_FALSE(VKR_CommandEncoder_HasSequencePassed(enc, s, true));
      EXPECT_FALSE(VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL));
      EXPECT_FALSE(VKR_CommandEncoder_SyncToSequence(enc, s, VKR_SYNC_DestroySurface));
      EXPECT_EQ(gStillRunningWaits, 1u);  // busy at exit: the later waits only looked
      EXPECT_FALSE(VKR_CommandEncoder_Idle(enc));
      EXPECT_EQ(enc->completedSequence, completed);
   }
   // Several waits gave up, but only the first one logs.
   EXPECT_EQ(log.Count("Vulkan Renderer: Exit requested while the device is still busy"), 1u);
   // The work completes after all: looking finds it, and it retires.
   VK.QueueWaitIdle(dev->queue);
   // The exit request and busyAtExit are both still set. A wait in that state only looks at the
   // fence, and a signalled fence is still enough for it to report completion and retire the work.
   EXPECT_TRUE(VKR_CommandEncoder_WaitForSequence(enc, s, VKR_SYNC_QEL));
   EXPECT_EQ(enc->completedSequence, s);
   EXPECT_EQ(enc->numInFlight, 0u);
   EXPECT_TRUE(VKR_CommandEncoder_Idle(enc));
   // Both flags are cleared so that the waits during teardown behave as usual again.
   VKRTest_SetExitRequested(false);
   dev->busyAtExit = false;
}

// Without an exit request a wait on llvmpipe keeps waiting, slice after slice.
TEST_F(VkrEncoder, WithoutAnExitRequestTheWaitGoesOn)
{
   gSliceCalls = 0;
   gSignalAfter = 4;
   gSliceFail = VK_SUCCESS;
   gSliceTimeouts.clear();
   VKR_CommandEncoder_GetCommandBuffer(enc);
   uint64_t s;
   {
      VKRTestProcPatch status(&VK.GetFenceStatus, FenceNeverSignals);
      s = VKR_CommandEncoder_Flush(enc);
   }
   // The work is really finished before the scripted wait claims that it is, because the encoder
   // retires the submission on that word.
   VK.QueueWaitIdle(dev->queue);
   {
      VKRTestProcPatch wait(&VK.WaitForFences, ScriptedSlice);
      EXPECT_TRUE(VKR_CommandEncoder_WaitForSequence(enc, s, VKR_SYNC_QEL));
   }
   // Three slices time out and the fourth signals; a time-out by itself neither ends the wait nor
   // marks the device as busy.
   EXPECT_EQ(gSliceCalls, 4u);
   EXPECT_FALSE(dev->busyAtExit);
   EXPECT_EQ(enc->completedSequence, s);
}

// With this option a lost device is reported and the process goes on, where the tests above expect
// it to stop.
class VkrEncoderPostLost : public VkrDeviceTest {
   void Configure() override { QELConfig.qel_vk_postLostRenderer = 1; }
};

TEST_F(VkrEncoderPostLost, TheRendererIsReportedLostOnceAndFlushesReturnZero)
{
   LogCapture log;
   {
      gWaitResult = VK_ERROR_DEVICE_LOST;
      VKRTestProcPatch patch(&VK.WaitForFences, WaitFails);
      gRealWait = reinterpret_cast<PFN_vkWaitForFences>(patch.Original());
      // The work completes, yet the wait returns VK_ERROR_DEVICE_LOST, and the encoder acts on
      // that result.
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   }
   EXPECT_TRUE(dev->lost);
   EXPECT_EQ(VKRTest_RendererLostCount(), 1u);
   EXPECT_TRUE(log.Contains("Vulkan Renderer: -- Vulkan device is lost or a timeout has occured --"));
   EXPECT_EQ(VKR_CommandEncoder_FlushWithSemaphores(enc, 0, VK_NULL_HANDLE, VK_NULL_HANDLE), 0u);
   // Recording may go on after the loss, but flushing what was recorded returns 0, and the loss is
   // not reported a second time.
   VKR_CommandEncoder_GetCommandBuffer(enc);
   EXPECT_EQ(VKR_RenderOps_InsertFenceAndFlush(), 0u);
   EXPECT_EQ(VKRTest_RendererLostCount(), 1u);
}

TEST_F(VkrEncoderPostLost, AFailingSubmitIsALostDeviceWithoutAHang)
{
   {
      VKRTestProcPatch patch(&VK.QueueSubmit, SubmitFails);
      EXPECT_EQ(VKR_CommandEncoder_Flush(enc), 0u);
   }
   EXPECT_TRUE(dev->lost);
   // The rejected submission must not be counted as in flight, because a later wait for its fence
   // would never end.
   EXPECT_EQ(enc->numInFlight, 0u);
   EXPECT_EQ(VKRTest_RendererLostCount(), 1u);
   VKR_RenderOps_SyncToFence(1); // nothing in flight that could complete it: returns
}

TEST(VkrEnumName, FourRotatingBuffersAndSevenCharacters)
{
   // The result points into one of four buffers that are used in turn, so it holds only until the
   // fourth call after it. It has to be copied to be kept longer.
   const char *a = VKR_EnumName(0x1u);
   VKR_EnumName(0x2u);
   VKR_EnumName(0x3u);
   VKR_EnumName(0x4u);
   EXPECT_STREQ(a, "0x1");
   VKR_EnumName(0x5u); // the fifth call reuses the first buffer
   EXPECT_STREQ(a, "0x5");
   // Names are cut to seven characters including the 0x: 0x123456 would need eight and loses its
   // last digit, while 0xfffff fits exactly.
   EXPECT_STREQ(VKR_EnumName(0x123456u), "0x12345");
   EXPECT_STREQ(VKR_EnumName(0xFFFFFu), "0xfffff");
}

// ---- fences and flush semaphores ----

class VkrFences : public VkrDeviceTest {};

TEST_F(VkrFences, WithoutFenceNotifyAFlushIsPlainAndTwoFlushesShareAFence)
{
   uint64_t a = VKR_RenderOps_InsertFenceAndFlush();
   // The first flush submitted the work from creation as sequence 1. Nothing was recorded since,
   // so this one returns the same fence.
   uint64_t b = VKR_RenderOps_InsertFenceAndFlush();
   EXPECT_EQ(a, 1u);
   EXPECT_EQ(a, b);
   for (VkSemaphore s : dev->flushSemaphores) {
      EXPECT_EQ(s, VK_NULL_HANDLE);
   }
   VKR_RenderOps_SyncToFence(a);
   EXPECT_TRUE(VKR_RenderOps_HasFencePassed(a));
   // The next sequence was never submitted, so it cannot have passed.
   EXPECT_FALSE(VKR_RenderOps_HasFencePassed(a + 1));
}

// The sync-fd stand-in: lavapipe cannot export semaphores, so semaphores are
// made without the export chain and "exported" as an eventfd that the test
// writes (signals) or holds.
struct SyncFdStandin {
   static inline PFN_vkCreateSemaphore realCreate;
   static inline std::atomic<bool> hold{false};
   static inline std::atomic<bool> fail{false};
   // Descriptors handed out while hold is set, oldest first. The list does not own them: whoever
   // received them from GetFd closes them. It is guarded by lock because Release may run on
   // another thread.
   static inline std::vector<int> held;
   static inline std::mutex lock;

   static VkResult VKAPI_PTR Create(VkDevice d, const VkSemaphoreCreateInfo *info,
                                    const VkAllocationCallbacks *a, VkSemaphore *s)
   {
      // Works on a copy because the caller's structure is const; dropping pNext removes the export
      // request that lavapipe would not support.
      VkSemaphoreCreateInfo plain = *info;
      plain.pNext = nullptr;
      return realCreate(d, &plain, a, s);
   }
   static VkResult VKAPI_PTR GetFd(VkDevice, const VkSemaphoreGetFdInfoKHR *, int *fd)
   {
      // For a sync fd, -1 together with VK_SUCCESS means that the semaphore has already signalled
      // and there is nothing to poll.
      if (fail) {
         *fd = -1;
         return VK_SUCCESS;
      }
      *fd = eventfd(0, EFD_CLOEXEC);
      if (hold) {
         std::lock_guard<std::mutex> g(lock);
         held.push_back(*fd);
      } else {
         // A written eventfd becomes readable, which is how a signalled sync fd looks to the poll
         // loop. In the hold case the write is left to Release.
         uint64_t one = 1;
         (void)!write(*fd, &one, sizeof one);
      }
      return VK_SUCCESS;
   }
   static void Release(size_t n)
   {
      std::lock_guard<std::mutex> g(lock);
      // Stops when the list is empty, so asking for more than is held does no harm. The
      // descriptors are signalled and forgotten here, not closed.
      for (size_t i = 0; i < n && !held.empty(); i++) {
         uint64_t one = 1;
         (void)!write(held.front(), &one, sizeof one);
         held.erase(held.begin());
      }
   }
};

class VkrFlushSemaphores : public VkrDeviceTest {
 protected:
   void SetUp() override
   {
      VkrDeviceTest::SetUp();
      // Turned on by hand after the device is up, to take the path with exported semaphores.
      dev->fenceNotify = true;
      SyncFdStandin::hold = false;
      SyncFdStandin::fail = false;
      SyncFdStandin::held.clear();
      create_ = std::make_unique<VKRTestProcPatch>(&VK.CreateSemaphore, SyncFdStandin::Create);
      // Has to be set before the first flush, since Create calls through it.
      SyncFdStandin::realCreate = reinterpret_cast<PFN_vkCreateSemaphore>(create_->Original());
      getFd_ = std::make_unique<VKRTestProcPatch>(&VK.GetSemaphoreFdKHR, SyncFdStandin::GetFd);
      Poll_InitDefault();
      stop_ = false;
      // Callbacks run on this second thread, so a slot can come free while the test thread is
      // inside a flush.
      loop_ = std::thread([this] { Poll_Loop(true, &stop_, POLL_CS_MAIN); });
   }
   void TearDown() override
   {
      // The loop stops first so that no callback runs while the device is torn down. The patches
      // stay until that is done, and the poll layer goes last.
      StopLoop();
      VkrDeviceTest::TearDown();
      getFd_.reset();
      create_.reset();
      Poll_Exit();
   }
   void StopLoop()
   {
      if (loop_.joinable()) {
         // The flag is set before the wake-up: a loop asleep in poll then wakes, sees it and
         // returns, and the join can finish.
         stop_ = true;
         Poll_Wakeup();
         loop_.join();
      }
   }
   uint64_t FlushSomething()
   {
      // Opens a command buffer so that each call has something to submit and gets a sequence of
      // its own.
      VKR_CommandEncoder_GetCommandBuffer(enc);
      return VKR_RenderOps_InsertFenceAndFlush();
   }
   // A set bit in the mask is a free slot. The mask is changed by the poll thread, so this looks
   // every millisecond for up to 2000 rounds, then gives up and returns false.
   bool WaitForMask(uint32_t mask)
   {
      for (int i = 0; i < 2000 && dev->flushFreeMask.load() != mask; i++) {
         usleep(1000);
      }
      return dev->flushFreeMask.load() == mask;
   }
   std::unique_ptr<VKRTestProcPatch> create_, getFd_;
   volatile bool stop_ = false;
   std::thread loop_;
};

TEST_F(VkrFlushSemaphores, TheCallbackClosesTheFdFreesTheSlotAndPostsDrainFences)
{
   uint64_t fence = FlushSomething();
   EXPECT_EQ(fence, 1u);
   EXPECT_NE(dev->flushSemaphores[0], VK_NULL_HANDLE);
   // All 32 bits set means that the callback has run and given slot 0 back.
   ASSERT_TRUE(WaitForMask(0xFFFFFFFFu));
   EXPECT_EQ(dev->flushFds[0].load(), -1);
   EXPECT_GE(VKRTest_PostCount(5), 1u);
   // The slot is reused with a new semaphore.
   EXPECT_EQ(FlushSomething(), 2u);
   ASSERT_TRUE(WaitForMask(0xFFFFFFFFu));
}

TEST_F(VkrFlushSemaphores, AnExportOfMinusOneGivesTheSlotBackAtOnce)
{
   SyncFdStandin::fail = true;
   EXPECT_EQ(FlushSomething(), 1u);
   // No wait is needed: without a descriptor there is no callback to come, so the flush itself
   // frees the slot and posts before it returns.
   EXPECT_EQ(dev->flushFreeMask.load(), 0xFFFFFFFFu);
   EXPECT_EQ(dev->flushFds[0].load(), -1);
   EXPECT_EQ(VKRTest_PostCount(5), 1u);
}

TEST_F(VkrFlushSemaphores, With32HeldThe33rdTakesTheSlotAnotherThreadFrees)
{
   SyncFdStandin::hold = true;
   for (int i = 0; i < 32; i++) {
      FlushSomething();
   }
   // Each held flush keeps one slot, so 32 of them leave no bit set.
   EXPECT_EQ(dev->flushFreeMask.load(), 0u);
   LogCapture log;
   // Signals the oldest descriptor after 20 ms, while the test thread is already in the 33rd
   // flush. The poll thread's callback then frees the slot that the flush is waiting for.
   std::thread releaser([] {
      usleep(20000);
      SyncFdStandin::Release(1);
   });
   uint64_t fence = FlushSomething();
   releaser.join();
   EXPECT_EQ(fence, 33u);
   EXPECT_EQ(log.Count("Vulkan Renderer: No flush semaphore available, syncing."), 1u);
   // Of 33 descriptors one was released above, and the 33rd was held as well, so exactly 32 are
   // left.
   SyncFdStandin::Release(32);
   ASSERT_TRUE(WaitForMask(0xFFFFFFFFu));
}

TEST_F(VkrFlushSemaphores, With32HeldAndNoneFreedTheFlushReturnsWithinTheBound)
{
   SyncFdStandin::hold = true;
   for (int i = 0; i < 32; i++) {
      FlushSomething();
   }
   // Resets the recorded posts so that the count below belongs to this one flush.
   VKRTest_ClearDoubles();
   auto start = std::chrono::steady_clock::now();
   uint64_t fence = FlushSomething();
   auto took = std::chrono::steady_clock::now() - start;
   EXPECT_LT(took, std::chrono::seconds(2));
   EXPECT_EQ(fence, VKR_CommandEncoder_LastSequence(enc));
   // With no slot there is no descriptor to announce completion later. The flush has therefore
   // waited for the work itself: the fence has passed on return, and the post has already been
   // made.
   EXPECT_TRUE(VKR_RenderOps_HasFencePassed(fence));
   EXPECT_EQ(VKRTest_PostCount(5), 1u);
   SyncFdStandin::Release(32);
   ASSERT_TRUE(WaitForMask(0xFFFFFFFFu));
}

TEST_F(VkrFlushSemaphores, AFlushOnALostDeviceExportsNothingAndKeepsTheSlotFree)
{
   VKR_CommandEncoder_GetCommandBuffer(enc);
   dev->lost = true;
   EXPECT_EQ(VKR_RenderOps_InsertFenceAndFlush(), 0u);
   // A slot claimed for a flush that fails would never come back, because no callback would free
   // it.
   EXPECT_EQ(dev->flushFreeMask.load(), 0xFFFFFFFFu);
   EXPECT_EQ(dev->flushFds[0].load(), -1);
   EXPECT_EQ(VKRTest_PostCount(5), 0u);
   // The loss was only set by hand, so clearing it lets the sync submit and finish the open buffer
   // before teardown.
   dev->lost = false;
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL); // the buffer recorded meanwhile
}

TEST_F(VkrFlushSemaphores, StopWithFdsOutLogsClosesAndLeavesNoCallback)
{
   SyncFdStandin::hold = true;
   FlushSomething();
   FlushSomething();
   // Copied so that the numbers can be checked after the exit has closed them.
   std::vector<int> fds = SyncFdStandin::held;
   ASSERT_EQ(fds.size(), 2u);
   LogCapture log;
   // Finishes the GPU work first, so that the two unsignalled descriptors are all that is
   // outstanding at exit.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   VKRenderer_Exit();
   EXPECT_EQ(log.Count("Vulkan Renderer: semaphore Fd not closed, slot = 0."), 1u);
   EXPECT_EQ(log.Count("Vulkan Renderer: semaphore Fd not closed, slot = 1."), 1u);
   for (int fd : fds) {
      // On a closed descriptor fcntl fails with -1.
      EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "fd " << fd << " still open";
   }
   // A descriptor opened now may reuse a closed number; no callback fires for it.
   VKRTest_ClearDoubles();
   // Starts at 1 and so is readable at once: a callback left behind on a reused number would fire
   // within the 50 ms.
   int fresh = eventfd(1, EFD_CLOEXEC);
   usleep(50000);
   EXPECT_EQ(VKRTest_PostCount(5), 0u);
   close(fresh);
}

}  // namespace
