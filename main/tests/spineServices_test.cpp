// Small services of the component layer, role-common services and user
// messages.

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "input/qelBackdoorPtr.h"
#include "input/qelGamingMouse.h"
#include "input/testsupport/qelInputTestSupport.h"
#include "main/console/qelConsoleMgr.h"
#include "main/console/qelControlMgr.h"
#include "main/qelMain.h"
#include "main/qelMainLoop.h"
#include "main/qelMemMgr.h"
#include "main/qelMsg.h"
#include "main/qelRoleCommon.h"
#include "main/qelThreadLocks.h"
#include "main/stubs/stubLog.h"
#include "main/tests/spineTestSupport.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/msg.h"
#include "public/qelConfig.h"
#include "role/common/qelRoleMain.h"
#include "swb/swb.h"

namespace {

// Time in microseconds that moves when a test writes it. SetUp does not reset it, so a value such
// as 4242 carries over into later tests.
std::atomic<uint64_t> gFakeNow{1000000};
uint64_t FakeNow(void)
{
   return gFakeNow.load();
}

class SpineServicesTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      QELStubLog_Clear();
      QELMainLoop_Init(nullptr);
      QELSpineLock_Init();
      QEL_SetClockForTest(FakeNow);
      // Starts from zeroed component state with a full LED budget of 100. The last refill is set
      // to the current fake time, so no refill is due until a test advances the clock.
      gQEL = {};
      gQEL.ledBudget = 100;
      gQEL.ledLastRefillUS = FakeNow();
   }
   void TearDown() override
   {
      QEL_SetClockForTest(nullptr);
      QELMainLoop_Exit();
      QELSpineLock_Exit();
      QELConfig_Free();
      // Puts the knobs back to their defaults, since they are global and a test may have changed
      // them. The renderer is then set to 1 explicitly.
      gQELStubKnobs = {};
      gQELStubKnobs.currentRenderer = 1;
   }
};

TEST_F(SpineServicesTest, LEDBurstPassesOneHundredThenOnePerTenMilliseconds)
{
   SpineTestLoop loop;
   // Each value differs from the one before, because repeating a state would not use up budget.
   // Values 1 to 100 spend the budget and 101 has to wait for a refill.
   for (uint32_t i = 1; i <= 101; i++) {
      QEL_SetLEDs(i);
   }
   EXPECT_EQ(QELStubLog_Count("QELConsoleMgr_SetLEDs"), 100u);
   // Real time passes here so that the loop gets a chance to run the queued retry too early. The
   // fake clock stands still, so the count must stay at 100.
   std::this_thread::sleep_for(std::chrono::milliseconds(30));
   EXPECT_EQ(QELStubLog_Count("QELConsoleMgr_SetLEDs"), 100u);  // no time passed yet
   // 10000 microseconds buy exactly one more update, which makes the expected count 101.
   gFakeNow += 10000;
   QEL_SetLEDs(101);  // the retry is already queued: this only joins it
   EXPECT_TRUE(SpineTest_WaitFor([] { return QELStubLog_Count("QELConsoleMgr_SetLEDs") == 101; }));
   EXPECT_EQ(gQEL.ledApplied, 101u);
}

TEST_F(SpineServicesTest, SameLEDStateTwiceAppliesOnce)
{
   QEL_SetLEDs(3);
   QEL_SetLEDs(3);
   EXPECT_EQ(QELStubLog_Count("QELConsoleMgr_SetLEDs"), 1u);
   // The second call finds the state unchanged and costs nothing, so the budget drops from 100 to
   // 99 and not to 98.
   EXPECT_EQ(gQEL.ledBudget, 99);
}

TEST_F(SpineServicesTest, TypematicRequestsAreRaisedToTheConfiguredMinimums)
{
   // Delay and period are each raised to their minimum. With minimums 250000 and 33000, a request
   // of 100 and 10 becomes 250000 and 33000, while 500000 and 50000 pass unchanged.
   struct Case {
      const char *minDelay, *minPeriod;
      uint32_t delay, period;
      const char *applied;
   } cases[] = {
      {"250000", "33000", 100, 10, "QELConsoleMgr_SetTypematic(250000,33000)"},
      {"250000", "33000", 500000, 50000, "QELConsoleMgr_SetTypematic(500000,50000)"},
      // A negative minimum counts as none, not as a huge unsigned value.
      {"-5", "-1", 100, 10, "QELConsoleMgr_SetTypematic(100,10)"},
   };
   SpineTestLoop loop;
   for (const auto &c : cases) {
      SpineTest_LoadSettings({{"qel.minTypematicDelayUS", c.minDelay},
                              {"qel.minTypematicPeriodUS", c.minPeriod}});
      // Each case expects a count of exactly 1, so calls recorded in an earlier round must be gone
      // before the request is made.
      QELStubLog_Clear();
      QEL_SetTypematicRates(c.delay, c.period);
      EXPECT_TRUE(SpineTest_WaitFor([&] { return QELStubLog_Count(c.applied) == 1; })) << c.applied;
      // The stored delay is the requested one, not the raised one: the first case keeps 100 here
      // although 250000 was applied.
      EXPECT_EQ(gQEL.typematicDelay, c.delay);
   }
}

TEST_F(SpineServicesTest, HostSelectionIsCutToTheBuffer)
{
   // Longer than the 65436 bytes that are kept, so the copy must be cut. The last kept byte is at
   // index 65435 and the terminator follows at 65436.
   std::string text(70000, 'q');
   {
      // Without a host GUI the selection is refused with one warning and nothing is stored.
      LogCapture capture;
      QEL_SetHostSelection(text.data(), text.size());
      EXPECT_EQ(capture.Count("QEL set host selection: host GUI not available?!"), 1u);
      EXPECT_EQ(gQEL.hostSelection, nullptr);
   }
   gQELStubKnobs.hostGUIAvailable = true;
   QEL_SetHostSelection(text.data(), text.size());
   ASSERT_NE(gQEL.hostSelection, nullptr);
   EXPECT_EQ(gQEL.hostSelectionLength, 65436u);
   EXPECT_EQ(gQEL.hostSelection[65435], 'q');
   EXPECT_EQ(gQEL.hostSelection[65436], '\0');
   // A shorter selection replaces the long one and is terminated at its own length, so no tail of
   // the old text shows.
   QEL_SetHostSelection("ab", 2);
   EXPECT_STREQ(gQEL.hostSelection, "ab");
   // The buffer belongs to the clipboard pool. The next SetUp just zeroes gQEL, which would lose
   // the pointer without freeing it.
   QELMM_Free(QELMM_POOL_CLIPBOARD, gQEL.hostSelection);
}

TEST_F(SpineServicesTest, HotKeyModifierText)
{
   // The four bytes stand for Ctrl, Shift, Alt and Win in that order. In these rows 0x05 names
   // both sides, right before left, 0x19 and 0x14 give the name without a side, and 0x10 alone
   // adds nothing. With size 6, "Ctrl-" and its terminator fill the buffer exactly, so "Alt-" is
   // left out whole.
   struct Case {
      uint8_t mods[4];
      size_t size;
      const char *text;
   } cases[] = {
      {{0x19, 0, 0x19, 0}, 64, "Ctrl-Alt-"},
      {{0x05, 0x04, 0, 0x01}, 64, "Right Ctrl-Left Ctrl-Right Shift-Left Win-"},
      {{0x10, 0x14, 0, 0}, 64, "Shift-"},
      {{0x19, 0, 0x19, 0}, 6, "Ctrl-"},
      {{0, 0, 0, 0}, 64, ""},
   };
   for (const auto &c : cases) {
      memcpy(gQEL.hotKeyModifiers, c.mods, 4);
      char out[64];
      // Filled with a visible character so that a missing terminator shows up as a mismatch, above
      // all in the row that expects empty text.
      memset(out, 'z', sizeof out);
      QEL_FormatHotKeyModifiers(out, c.size);
      EXPECT_STREQ(out, c.text);
   }
}

TEST_F(SpineServicesTest, RemoteGrabForwardersReachTheBackdoorPointer)
{
   QEL_NotifyRemoteGrab(3, 4);
   QELBackdoorPtrView v = QELBackdoorPtr_ViewForTest();
   EXPECT_TRUE(v.remoteGrabbed);
   EXPECT_EQ(v.position.x, 3);
   EXPECT_EQ(v.position.y, 4);
   QEL_NotifyRemoteUngrab();
   EXPECT_FALSE(QELBackdoorPtr_ViewForTest().remoteGrabbed);
   // Ungrabbing also resets the cursor position time, not just the grabbed flag.
   EXPECT_EQ(QELBackdoorPtr_ViewForTest().cursorPosTime, 0u);
   gFakeNow = 4242;
   QEL_NoteInputTime();
   EXPECT_EQ(QEL_GetLastInputTime(), 4242u);
   // The second element is a sentinel: QEL_TimestampNow must write the first one and leave the 9
   // alone.
   uint64_t stamp[2] = {0, 9};
   QEL_TimestampNow(stamp);
   EXPECT_EQ(stamp[0], 4242u);
   EXPECT_EQ(stamp[1], 9u);
}

TEST_F(SpineServicesTest, PointerClipWithoutWindows)
{
   SWB_Init();
   QELPoint p = {10, 20};
   // An arbitrary value that must survive, as a failed clip may not touch the caller's window id.
   uint32_t window = 77;
   EXPECT_FALSE(QEL_ClipPointerToWindow(&p, &window, true));
   EXPECT_EQ(window, 77u);
   SWB_Exit();
}

TEST_F(SpineServicesTest, TheRemotePointerRecordReachesTheControlManager)
{
   // The third argument needs 41 bits. If any step narrowed it to 32 bits, the record would show 0
   // instead of 1099511627776.
   QEL_NotifyRemotePointer(3, -4, uint64_t(1) << 40, 7, 8);
   EXPECT_EQ(QELStubLog_Count("QELControlMgr_SetRemotePointer(3,-4,1099511627776,7,8)"), 1u);
}

TEST_F(SpineServicesTest, TheComponentsSmallStandIns)
{
   for (void (*empty)(void) : {QEL_Empty1, QEL_Empty2, QEL_Empty3, QEL_Empty4}) {
      LogCapture capture;
      empty();
      EXPECT_TRUE(capture.Lines().empty());
      EXPECT_TRUE(QELStubLog_Get().empty());
   }
   EXPECT_EQ(QEL_Returns0(), 0);
   // Both functions start from the same initial values, so the comparison holds whether or not the
   // log layer writes to its outputs.
   const char *name = "unset";
   int fd = -2;
   const char *expectedName = "unset";
   int expectedFd = -2;
   EXPECT_EQ(QEL_GetLogFileParameters(&name, &fd), Log_GetFileParameters(&expectedName, &expectedFd));
   EXPECT_EQ(fd, expectedFd);
   EXPECT_EQ(name == nullptr, expectedName == nullptr);
   EXPECT_DEATH(QEL_NotImplementedStop1(), "NOT_IMPLEMENTED main/qelMain.cpp");
   EXPECT_DEATH(QEL_NotImplementedStop2(), "NOT_IMPLEMENTED main/qelMain.cpp");
}

// A touch record: valid, and never converted.
QELInputState TouchRecord(void)
{
   QELInputState r;
   QELInputState_Init(&r);
   r.kind = QELINPUT_KIND_POINTER;
   r.flags = QELINPUTSTATE_FLAG_TOUCH;
   r.contactCount = 1;
   return r;
}

class SpineRoleCommonTest : public SpineServicesTest {
protected:
   void SetUp() override
   {
      // The base fixture creates the main loop and locks first, and the role is chosen before
      // role-common powers on. TearDown undoes this in reverse.
      SpineServicesTest::SetUp();
      QELRoleMain_SetRole(QELROLE_SANDBOX);
      ASSERT_TRUE(QELRoleCommon_PowerOn());
   }
   void TearDown() override
   {
      QELRoleCommon_PowerOff();
      SpineServicesTest::TearDown();
   }
};

TEST_F(SpineRoleCommonTest, QueueKeepsAtMost256Records)
{
   QELInputState r = TouchRecord();
   // One attempt more than fits. There is room for i from 0 to 255 and none at 256, so the last
   // record is dropped and the count stays at 256.
   for (int i = 0; i < 257; i++) {
      EXPECT_EQ(QELRoleCommon_QueueHasRoom(), i < 256);
      QELRoleCommon_QueueRemoteInput(&r);
   }
   EXPECT_EQ(QELRoleCommon_QueuedCount(), 256u);
   QELRoleCommon_DrainRemoteInput();  // touch records are not converted
   EXPECT_EQ(QELRoleCommon_QueuedCount(), 0u);
}

TEST_F(SpineRoleCommonTest, MalformedRecordsAreRefusedAndLeftAlone)
{
   LogCapture capture;
   size_t refused = 0;
   for (const QELInputTestBrokenRecord &row : QELInputTest_BrokenRecords()) {
      QELInputState r = QELInputTest_GoodRecord(row.kind);
      row.breakIt(&r);
      if (r.kind > QELINPUT_KIND_POINTER) {
         continue;  // queued unchecked: see DrainStops
      }
      // Kept to prove that a refusal leaves the caller's record byte for byte as it was.
      QELInputState before = r;
      QELRoleCommon_QueueRemoteInput(&r);
      refused++;
      EXPECT_EQ(QELRoleCommon_QueuedCount(), 0u) << row.rule;
      EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0) << row.rule;
   }
   // Warned about, throttled.
   size_t warned = capture.Count("QELRoleCommon: Refused a malformed remote input record.");
   // Throttling makes the exact number of warnings depend on timing, so the test accepts anything
   // from one warning up to one for each refusal.
   EXPECT_GE(warned, 1u);
   EXPECT_LE(warned, refused);
   // A counter-check: after all the refusals a valid record is still accepted.
   QELInputState good = QELInputTest_GoodRecord(QELINPUT_KIND_POINTER);
   good.flags |= QELINPUTSTATE_FLAG_TOUCH;
   QELRoleCommon_QueueRemoteInput(&good);
   EXPECT_EQ(QELRoleCommon_QueuedCount(), 1u);
}

TEST_F(SpineRoleCommonTest, DrainStops)
{
   QELInputState bad = QELInputTest_GoodRecord(QELINPUT_KIND_KEYBOARD);
   // Kinds above the pointer kind are not checked when queued, so this record gets in and the
   // drain is what stops on it.
   bad.kind = 2;
   QELRoleCommon_QueueRemoteInput(&bad);
   EXPECT_EQ(QELRoleCommon_QueuedCount(), 1u);
   EXPECT_DEATH(QELRoleCommon_DrainRemoteInput(), "NOT_REACHED main/qelRoleCommon.cpp");

   // The drain above died in a child process. Without this power cycle the next drain here would
   // meet the bad record and end the whole test program.
   QELRoleCommon_PowerOff();  // the parent's copy is still queued
   ASSERT_TRUE(QELRoleCommon_PowerOn());
   // A key without a scan code is dropped; key A reaches the key callback.
   QELInputState none;
   QELInputState_Init(&none);
   QELInputEntry noScan = {QELInput_HIDCode(7, 0xFFFF), 0, 1};
   QELInputState_AddEntry(&none, &noScan);
   QELRoleCommon_QueueRemoteInput(&none);
   QELRoleCommon_DrainRemoteInput();
   EXPECT_EQ(QELRoleCommon_QueuedCount(), 0u);
   QELInputState key;
   QELInputState_Init(&key);
   QELInputEntry a = {QELInput_HIDCode(7, 4), QELINPUTENTRY_FLAG_KEYPRESS, 1};
   QELInputState_AddEntry(&key, &a);
   QELRoleCommon_QueueRemoteInput(&key);
   // Reaching the stop in the key callback is the evidence that the record was converted and not
   // dropped like the one before.
   EXPECT_DEATH(QELRoleCommon_DrainRemoteInput(), "NOT_IMPLEMENTED main/qelRoleCommon.cpp");
}

TEST_F(SpineRoleCommonTest, PointerCapsAndHooks)
{
   EXPECT_TRUE(QELRoleCommon_AllowAbsoluteMouse());
   EXPECT_FALSE(QELRoleCommon_AllowRelativeMouse(true));
   const uint8_t hint[2] = {1, 0};
   // The new caps swap what power-on allowed: absolute is now refused and relative accepted. The
   // hint must reach the gaming mouse exactly once.
   QELRoleCommon_SetPointerCaps(0, 1, 0, hint);
   EXPECT_FALSE(QELRoleCommon_AllowAbsoluteMouse());
   EXPECT_TRUE(QELRoleCommon_AllowRelativeMouse(false));
   EXPECT_EQ(QELStubLog_Count("QELGamingMouse_UpdateRemoteHint"), 1u);
   QELRoleCommon_SetFlag4(true);
   EXPECT_TRUE(QELRoleCommon_GetFlag4());
   EXPECT_EQ(QELRoleCommon_KeyBindingConstant(), -52);
   EXPECT_DEATH(QELRoleCommon_VNCClient1Hz(0), "NOT_IMPLEMENTED main/qelRoleCommon.cpp");
   // The backend switch is tried under the remote client role. The next SetUp of this fixture puts
   // the sandbox role back.
   QELRoleMain_SetRole(QELROLE_REMOTE_CLIENT);
   EXPECT_DEATH(QELRoleCommon_BeginBackendSwitch(), "NOT_IMPLEMENTED main/qelRoleCommon.cpp");
}

std::mutex gMsgLock;
std::vector<std::string> gDelivered;
void CollectMsg(MsgSeverity, const char *, const char *text)
{
   std::string t = text;
   // Trailing newlines are stripped so that tests can compare the bare text.
   while (!t.empty() && t.back() == '\n') {
      t.pop_back();
   }
   {
      // The lock is released before the handler posts below. Were that post delivered on this
      // thread, it would come back here, and std::mutex cannot be taken twice by one thread.
      std::lock_guard<std::mutex> g(gMsgLock);
      gDelivered.push_back(t);
   }
   if (t == "first") {
      QELMsg_Post(3, "from the handler");  // must not deadlock
   }
}

// Hints go into the same list as messages, so a test can check the order between the two.
int CollectHint(MsgHintType, bool, const char *id, const char *text)
{
   CollectMsg(MSG_INFO, id, text);
   return 0;
}

class SpineMsgTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      gDelivered.clear();
      // Static because Msg_SetCallback gets a pointer to it, which has to stay valid after SetUp
      // returns.
      static const MsgCallbacks callbacks = {CollectMsg, CollectHint, nullptr, nullptr};
      Msg_SetCallback(&callbacks);
      QELMsg_Init();
   }
   void TearDown() override { Msg_SetCallback(nullptr); }
};

TEST_F(SpineMsgTest, PostsFromTwoThreadsArriveInQueueOrder)
{
   auto poster = [](char tag) {
      for (int i = 0; i < 500; i++) {
         QELMsg_Post(3, "%c%03d", tag, i);
      }
   };
   std::thread a(poster, 'a'), b(poster, 'b');
   a.join();
   b.join();
   QELMsg_Flush();
   ASSERT_EQ(gDelivered.size(), 1000u);
   // The next number expected from each thread. The two threads may interleave freely, but within
   // one tag nothing may be missing or swapped: "a007" is right only as the eighth message tagged
   // a.
   int next[2] = {0, 0};
   for (const auto &m : gDelivered) {
      int &n = next[m[0] - 'a'];
      EXPECT_EQ(std::stoi(m.substr(1)), n) << m;
      n++;
   }
}

TEST_F(SpineMsgTest, HandlerPostingDuringDeliveryIsDeliveredToo)
{
   // The handler sees this as plain "first", without the message id in front. It then posts again,
   // and that message must land behind the hint and still arrive before QELMsg_Flush returns.
   QELMsg_Post(3, "@&!*@*@(msg.test.first)first");
   QELMsg_Hint(1, 7, "second");
   QELMsg_Flush();
   std::vector<std::string> expected = {"first", "second", "from the handler"};
   EXPECT_EQ(gDelivered, expected);
}

}  // namespace
