// The local keyboard: typematic repeat on the test clock and the recorded
// main loop, the GUI-key release delay, release-all, the sending services and
// lock-key sync, observed through the test sink.
#include <climits>

#include "input/qelKeyboard.h"
#include "input/tests/inputCoreFixture.h"
#include "main/console/qelGrab.h"
#include "main/qelMain.h"
#include "platform/hostwin/testsupport/hostwinScript.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/pooledList.h"

namespace {

constexpr uint32_t kLeftGUI = Key(0xE3);
constexpr uint32_t kCapsLock = Key(0x39);
constexpr uint32_t kNumLock = Key(0x53);
constexpr uint32_t kScrollLock = Key(0x47);
constexpr uint32_t kPause = Key(0x48);

uint64_t gNowNS;
// Global because the sink in the lock-key test is a lambda without captures and has nowhere else
// to put the codes.
std::vector<uint32_t> gDowns;
uint64_t TestClock(void) { return gNowNS; }

// The main loop as the keyboard sees it: callbacks with their deadlines on
// the test clock.
struct TestTimer {
   uint32_t flags;
   QELLoopFn fn;
   void *data;
   // The delay as it was asked for, kept so that tests can check it apart from the deadline.
   uint64_t delayUS;
   // Absolute time on the test clock in microseconds.
   uint64_t deadlineUS;
};
std::vector<TestTimer> gTimers;

// Only records the request; nothing fires until RunUntil calls it. The clock is in nanoseconds and
// is divided by 1000 first, so a 100000 us delay asked for at 20000 us gets the deadline 120000.
int QueueTimer(uint32_t flags, QELLoopFn fn, void *data, uint64_t delayUS)
{
   gTimers.push_back({flags, fn, data, delayUS, gNowNS / 1000 + delayUS});
   return 0;
}

// Removes the first entry whose flags, function and data all match, and returns false when there
// is none. A second identical request would stay queued.
bool RemoveTimer(uint32_t flags, QELLoopFn fn, void *data)
{
   for (auto it = gTimers.begin(); it != gTimers.end(); ++it) {
      if (it->flags == flags && it->fn == fn && it->data == data) {
         gTimers.erase(it);
         return true;
      }
   }
   return false;
}

constexpr QELMainLoopSeam kTimerSeam = {QueueTimer, RemoveTimer};

// The seam records whatever is queued through it, so the helpers below pick out the keyboard's own
// two callbacks and leave the rest alone.
bool IsKeyboardTimer(const TestTimer &t)
{
   return t.fn == QELKeyboard_TypematicCallback || t.fn == QELKeyboard_GUIReleaseCallback;
}

class KeyboardTest : public InputCoreTest {
protected:
   void SetUp() override
   {
      gTimers.clear();
      // Installed before the base set-up so that anything queued from there on lands in gTimers.
      QELPollClients_SetSeamForTest(&kTimerSeam);
      InputCoreTest::SetUp();
      Settings({});
   }
   void TearDown() override
   {
      // A test may have powered the keyboard off itself, as the last one does, so check before
      // doing it again.
      if (QELKeyboard_GetSource() != nullptr) {
         QELKeyboard_PowerOff();
      }
      // gQEL outlives the test, so the values that the tests change are put back to zero here.
      gQEL.grabPolicy = {};
      gQEL.typematicDelay = 0;
      gQEL.typematicPeriod = 0;
      gQEL.ledApplied = 0;
      Hostinfo_SetSystemTimerForTest(nullptr);
      InputCoreTest::TearDown();
      // Goes last, mirroring SetUp, so the base teardown still works against the recorded loop.
      QELPollClients_SetSeamForTest(nullptr);
   }

   // Settings, console state and a fresh keyboard at time 0.
   void Settings(const std::map<std::string, std::string> &values, int32_t guiDelayMs = 0,
                 uint32_t delay = 500000, uint32_t period = 33000)
   {
      // SetUp has already powered a keyboard on, and some tests call this once per table row, so
      // the old one must go before the configuration under it is replaced.
      if (QELKeyboard_GetSource() != nullptr) {
         QELKeyboard_PowerOff();
      }
      QELConfig_Free();
      SpineTest_LoadSettings(values);
      QELInputTest_InstallSink();
      // Both repeat times are in microseconds, so the defaults are half a second and 33 ms. The
      // GUI delay below is in milliseconds.
      gQEL.typematicDelay = delay;
      gQEL.typematicPeriod = period;
      gQEL.grabPolicy.delayGUIKeyUp = guiDelayMs;
      gNowNS = 0;
      Hostinfo_SetSystemTimerForTest(TestClock);
      ASSERT_TRUE(QELKeyboard_PowerOn());
   }

   static void At(uint64_t us) { gNowNS = us * 1000; }

   // Runs the keyboard's callbacks that fall due up to `us`, in deadline
   // order, moving the clock to each.
   static void RunUntil(uint64_t us)
   {
      for (;;) {
         auto next = gTimers.end();
         // Finds the earliest keyboard callback that is due. The strict comparison means that of
         // two equal deadlines the one queued first wins.
         for (auto it = gTimers.begin(); it != gTimers.end(); ++it) {
            if (IsKeyboardTimer(*it) && it->deadlineUS <= us &&
                (next == gTimers.end() || it->deadlineUS < next->deadlineUS)) {
               next = it;
            }
         }
         if (next == gTimers.end()) {
            break;
         }
         // Copied and erased before the call, because a callback may queue itself again, and
         // growing gTimers would invalidate the iterator.
         TestTimer t = *next;
         gTimers.erase(next);
         // The clock stands at the deadline and not at `us` while the callback runs, so a callback
         // that queues itself again counts from there. With the default times a key held from 0
         // repeats at 500000, 533000, 566000 and so on.
         At(t.deadlineUS);
         t.fn(t.data);
      }
      // Leaves the clock at `us` even when nothing was due, so later delays count from there.
      At(us);
   }

   static std::vector<TestTimer> GUIReleaseTimers()
   {
      std::vector<TestTimer> out;
      for (const TestTimer &t : gTimers) {
         if (t.fn == QELKeyboard_GUIReleaseCallback) {
            out.push_back(t);
         }
      }
      return out;
   }

   static std::vector<TestTimer> KeyboardTimers()
   {
      std::vector<TestTimer> out;
      for (const TestTimer &t : gTimers) {
         if (IsKeyboardTimer(t)) {
            out.push_back(t);
         }
      }
      return out;
   }

   // Entries of the keyboard source's pending state, in order.
   static std::vector<QELInputEntry> Pending() { return Entries(QELKeyboard_GetSource()->pending); }
   // Each repeat adds one more entry for the key to the pending state, so this is the number of
   // repeats so far. It falls back to 0 once the key is released, because the release takes the
   // key's entries out.
   static size_t Repeats(uint32_t code)
   {
      size_t n = 0;
      for (const QELInputEntry &e : Pending()) {
         n += e.code == code && (e.flags & QELINPUTENTRY_FLAG_TYPEMATIC) != 0;
      }
      return n;
   }
   static bool Held(uint32_t code) { return QELInputState_HasEntry(QELKeyboard_GetSource()->pending, code); }

   // The records committed to the incoming queue.
   static std::vector<QELInputState> Committed()
   {
      // Copies the records without taking them off the queue, so the result grows over a test:
      // later calls still include the earlier records. The incoming lock is held for the walk.
      std::vector<QELInputState> out;
      QELInput_LockIncoming();
      for (PooledLinkNode *n = QELInput_IncomingQueue()->head; n != nullptr; n = n->next) {
         out.push_back(*static_cast<QELInputState *>(PooledLinkList_Payload(n)));
      }
      QELInput_UnlockIncoming();
      return out;
   }

};

TEST_F(KeyboardTest, AHeldKeyRepeatsAfterTheDelayThenEveryPeriodUntilReleased)
{
   LogCapture capture;
   int level = Log_GetLogLevel(LOG_GROUP_QEL_KEYBOARD);
   // Raised so that the spurious-callback line reaches the capture, and put back at the end of the
   // test.
   Log_SetLogLevel(LOG_GROUP_QEL_KEYBOARD, 10);
   QELKeyboard_SendHIDKey(kKeyA, true);
   ASSERT_EQ(Pending().size(), 1u);
   EXPECT_EQ(Pending()[0].flags, QELINPUTENTRY_FLAG_KEYPRESS | QELINPUTENTRY_FLAG_DOWN);
   RunUntil(499999);
   EXPECT_EQ(Repeats(kKeyA), 0u);
   RunUntil(500000);
   EXPECT_EQ(Repeats(kKeyA), 1u);
   // 599000 us: repeats fell at 500000, 533000, 566000 and 599000, which makes four.
   RunUntil(500000 + 33000 * 3);
   EXPECT_EQ(Repeats(kKeyA), 4u);
   EXPECT_TRUE(QELKeyboard_GetTypematic().repeating);
   // One callback is armed at a time.
   EXPECT_EQ(QELKeyboard_GetTypematic().pendingCallbacks, 1);

   QELKeyboard_SendHIDKey(kKeyA, false);
   EXPECT_FALSE(Held(kKeyA));
   // The callback armed for 632000 is not cancelled by the release. It runs once, finds no key to
   // repeat, logs the line counted below and does not arm another.
   RunUntil(2000000);
   EXPECT_EQ(Repeats(kKeyA), 0u);
   EXPECT_EQ(capture.Count("QEL: spurious typematic callback\n"), 1u);
   EXPECT_EQ(QELKeyboard_GetTypematic().pendingCallbacks, 0);
   EXPECT_TRUE(KeyboardTimers().empty());
   Log_SetLogLevel(LOG_GROUP_QEL_KEYBOARD, level);
}

TEST_F(KeyboardTest, PressingAnotherKeyMakesItTheRepeatingKey)
{
   QELKeyboard_SendHIDKey(kKeyA, true);
   RunUntil(600000);
   // A repeats at 500000, 533000, 566000 and 599000 before B goes down. The final check compares
   // with this count, so one more A repeat after B's press would fail it.
   size_t aRepeats = Repeats(kKeyA);
   ASSERT_GE(aRepeats, 1u);
   QELKeyboard_SendHIDKey(kKeyB, true);
   EXPECT_EQ(QELKeyboard_GetTypematic().key, kKeyB);
   // The new key starts over with the full delay and does not carry on at A's period.
   EXPECT_FALSE(QELKeyboard_GetTypematic().repeating);
   RunUntil(600000 + 499999);
   EXPECT_EQ(Repeats(kKeyB), 0u);
   // B went down at 600000, so its repeats fall at 1100000 and 1133000, which makes two.
   RunUntil(600000 + 500000 + 33000);
   EXPECT_EQ(Repeats(kKeyB), 2u);
   EXPECT_EQ(Repeats(kKeyA), aRepeats);
}

TEST_F(KeyboardTest, KBLRDropsThePressOfTheRepeatingKeyAndSendsItsRelease)
{
   QELKeyboard_SendHIDKey(kKeyA, true);
   RunUntil(500000);
   // The press and its first repeat are pending by now. An unchanged size shows that the second
   // press added nothing, neither an entry nor a repeat.
   size_t before = Pending().size();
   QELKeyboard_KBLRSendKey(kKeyA, true);
   EXPECT_EQ(Pending().size(), before);
   QELKeyboard_KBLRSendKey(kKeyA, false);
   EXPECT_FALSE(Held(kKeyA));
   // Releasing the repeating key also ends its typematic state, so no key is left to repeat.
   EXPECT_EQ(QELKeyboard_GetTypematic().key, 0u);
   // Another key's press goes through.
   QELKeyboard_KBLRSendKey(kKeyB, true);
   EXPECT_TRUE(Held(kKeyB));
}

TEST_F(KeyboardTest, NoRepeatWithPeriodZeroOrTypematicDisabled)
{
   struct Row {
      const char *name;
      std::map<std::string, std::string> settings;
      uint32_t period;
   } rows[] = {{"period 0", {}, 0}, {"disabled", {{"qel.disableTypematic", "TRUE"}}, 33000}};
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      Settings(r.settings, 0, 500000, r.period);
      QELKeyboard_SendHIDKey(kKeyA, true);
      // Ten times the initial delay, so a repeat would have had ample time to show.
      RunUntil(5000000);
      EXPECT_EQ(Repeats(kKeyA), 0u);
      EXPECT_TRUE(KeyboardTimers().empty());
      QELKeyboard_SendHIDKey(kKeyA, false);
   }
}

TEST_F(KeyboardTest, AGUIReleaseWaitsForItsDelayOrTheNextKey)
{
   Settings({}, 100);
   QELKeyboard_SendHIDKey(kLeftGUI, true);
   QELKeyboard_SendHIDKey(kLeftGUI, false);
   // The release has been sent, but the key still counts as down until the delay ends or another
   // key arrives.
   EXPECT_TRUE(Held(kLeftGUI));
   EXPECT_TRUE(QELKeyboard_GetTypematic().guiReleasePending);
   // A key 20 ms later flushes the release ahead of itself.
   At(20000);
   // The waiting release has to go out ahead of A; otherwise the receiver would see A pressed
   // together with the GUI key.
   QELKeyboard_SendHIDKey(kKeyA, true);
   EXPECT_FALSE(Held(kLeftGUI));
   EXPECT_TRUE(Held(kKeyA));
   EXPECT_FALSE(QELKeyboard_GetTypematic().guiReleasePending);
   QELKeyboard_SendHIDKey(kKeyA, false);

   // Without another key, the release goes out after 100 ms.
   QELKeyboard_SendHIDKey(kLeftGUI, true);
   QELKeyboard_SendHIDKey(kLeftGUI, false);
   bool found = false;
   for (const TestTimer &c : KeyboardTimers()) {
      if (c.fn == QELKeyboard_GUIReleaseCallback) {
         found = true;
         // 100 ms from the settings, queued as 100000 us.
         EXPECT_EQ(c.delayUS, 100000u);
      }
   }
   EXPECT_TRUE(found);
   // The clock still stands at 20000 from the step above, so the deadline is 120000. One
   // microsecond earlier the key is still held.
   RunUntil(20000 + 99999);
   EXPECT_TRUE(Held(kLeftGUI));
   RunUntil(20000 + 100000);
   EXPECT_FALSE(Held(kLeftGUI));
}

TEST_F(KeyboardTest, ReleaseAllDropsAWaitingGUIReleaseAndCommitsAnEmptyReport)
{
   Settings({}, 100);
   QELKeyboard_SendHIDKey(kKeyA, true);
   QELKeyboard_SendHIDKey(kLeftGUI, true);
   QELKeyboard_SendHIDKey(kLeftGUI, false);
   // At this point A is down and armed to repeat, and a GUI release is waiting; this one call has
   // to clear both.
   QELKeyboard_ReleaseAllKeysOnUngrab();
   EXPECT_FALSE(QELKeyboard_GetTypematic().guiReleasePending);
   EXPECT_EQ(QELKeyboard_GetTypematic().key, 0u);
   std::vector<QELInputState> c = Committed();
   ASSERT_EQ(c.size(), 1u);
   // The ungrab variant marks its empty report as a reset. The plain ReleaseAllKeys further down
   // commits the same empty report with no flags.
   EXPECT_EQ(c[0].flags, QELINPUTSTATE_FLAG_RESET);
   EXPECT_TRUE(Entries(&c[0]).empty());
   EXPECT_TRUE(Pending().empty());
   // The dropped release never goes out, and nothing repeats.
   RunUntil(5000000);
   EXPECT_TRUE(Pending().empty());
   QELKeyboard_ReleaseAllKeys();
   c = Committed();
   ASSERT_EQ(c.size(), 2u);
   EXPECT_EQ(c[1].flags, 0u);
}

TEST_F(KeyboardTest, GUIReleaseDelayFromTheSettingValue)
{
   struct Row {
      int32_t ms;
      // 64 bits wide because the product outgrows 32: 5,000,000 ms is 5,000,000,000 us, while a
      // uint32_t ends at 4,294,967,295. Negative settings, down to INT32_MIN, give 0 and do not
      // wrap into a huge delay.
      uint64_t us;
   } rows[] = {{0, 0}, {100, 100000}, {-5, 0}, {INT32_MIN, 0}, {5000000, 5000000000ull},
               {INT32_MAX, uint64_t(INT32_MAX) * 1000}};
   for (const Row &r : rows) {
      gQEL.grabPolicy.delayGUIKeyUp = r.ms;
      EXPECT_EQ(QELKeyboard_GUIReleaseDelayUS(), r.us) << r.ms;
   }
   // A negative delay sends the release at once.
   Settings({}, -5);
   QELKeyboard_SendHIDKey(kLeftGUI, true);
   QELKeyboard_SendHIDKey(kLeftGUI, false);
   EXPECT_FALSE(Held(kLeftGUI));
   // With a delay of 0 the release does not even pass through the timer queue.
   EXPECT_TRUE(GUIReleaseTimers().empty());
   // 5,000,000 ms is 5,000 s: queued with its full 64-bit delay.
   Settings({}, 5000000);
   QELKeyboard_SendHIDKey(kLeftGUI, true);
   QELKeyboard_SendHIDKey(kLeftGUI, false);
   ASSERT_EQ(GUIReleaseTimers().size(), 1u);
   EXPECT_EQ(GUIReleaseTimers()[0].delayUS, 5000000000ull);
   QELKeyboard_ReleaseAllKeys();
   // Releasing all keys takes the waiting callback off the queue, so it cannot fire 5,000 s later.
   EXPECT_TRUE(GUIReleaseTimers().empty());
}

TEST_F(KeyboardTest, SendKeyWithModifiersSendsNineEntriesThenAnEmptyReport)
{
   // Bit n of the mask stands for key 0xE0 + n: 0x22 has bits 1 and 5 set, which selects 0xE1 and
   // 0xE5. The last argument comes back as the flags of each modifier entry.
   QELKeyboard_SendKeyWithModifiers(kKeyA, 0x22, 0x2);  // Left Shift, Right Shift
   std::vector<QELInputState> c = Committed();
   ASSERT_EQ(c.size(), 2u);
   std::vector<QELInputEntry> first = Entries(&c[0]);
   ASSERT_EQ(first.size(), 9u);
   // The modifiers go out as left and right pairs and not in numeric order, so the position in the
   // report differs from the mask bit: left Shift is bit 1 but sits at index 2.
   const uint32_t order[8] = {0xE0, 0xE4, 0xE1, 0xE5, 0xE2, 0xE6, 0xE3, 0xE7};
   for (uint32_t i = 0; i < 8; i++) {
      EXPECT_EQ(first[i].code, Key(order[i]));
      EXPECT_EQ(first[i].flags, 0x2u);
      // Modifiers outside the mask are sent too, with value 0, so the report has eight modifier
      // entries whatever the mask.
      EXPECT_EQ(first[i].value, (order[i] == 0xE1 || order[i] == 0xE5) ? 1 : 0) << i;
   }
   EXPECT_EQ(first[8].code, kKeyA);
   // Only the key itself gets 0x8000 on top of the 0x2 that was passed in.
   EXPECT_EQ(first[8].flags, 0x8002u);
   EXPECT_TRUE(Entries(&c[1]).empty());
   // The sending source exists only for the duration of the call, and its slot is free again
   // afterwards.
   EXPECT_FALSE(QELInput_IsSlotInUse(QELINPUT_SOURCE_MODIFIER_SENDER));
}

TEST_F(KeyboardTest, TypeStringTapsEachCharacterOrRefusesTheWholeString)
{
   EXPECT_TRUE(QELKeyboard_TypeString(""));
   EXPECT_TRUE(Committed().empty());
   // "A" alone could be typed, but nothing was committed for it, so the string is checked as a
   // whole before the first key goes out.
   EXPECT_FALSE(QELKeyboard_TypeString("A\x01"));
   EXPECT_TRUE(Committed().empty());
   ASSERT_TRUE(QELKeyboard_TypeString("Ab"));
   std::vector<QELInputState> c = Committed();
   // Each character takes two records, the nine-entry press and an empty one that releases it. The
   // presses are therefore at indexes 0 and 2.
   ASSERT_EQ(c.size(), 4u);
   std::vector<QELInputEntry> a = Entries(&c[0]);
   std::vector<QELInputEntry> b = Entries(&c[2]);
   ASSERT_EQ(a.size(), 9u);
   ASSERT_EQ(b.size(), 9u);
   EXPECT_EQ(a[8].code, kKeyA);
   EXPECT_EQ(a[2].code, kLeftShift);
   EXPECT_EQ(a[2].value, 1);
   EXPECT_EQ(b[8].code, kKeyB);
   // Lower case still sends the left Shift entry, but with value 0.
   EXPECT_EQ(b[2].value, 0);
}

TEST_F(KeyboardTest, LockSyncTapsOnlyTheConfiguredDifferingLocks)
{
   struct Row {
      std::map<std::string, std::string> settings;
      // One bit for each lock, with Caps Lock at 0x4. A lock is tapped only if its setting is on
      // and its bit differs between the two: 0x4 against 0x0 gives one tap, 0x4 against 0x4 none.
      // A differing bit of another lock does not count.
      uint32_t host, console;
      size_t taps;
   } rows[] = {
      {{{"qel.keyboard.syncCapsLockAtGrab", "TRUE"}}, 0x4, 0x0, 1},
      {{{"qel.keyboard.syncCapsLockAtGrab", "TRUE"}}, 0x4, 0x4, 0},
      {{{"qel.keyboard.syncCapsLockAtGrab", "TRUE"}}, 0x2, 0x0, 0},
      {{{"qel.keyboard.syncNumLockAtGrab", "TRUE"}, {"qel.keyboard.syncScrollLockAtGrab", "TRUE"}},
       0x3, 0x0, 2},
      {{}, 0x7, 0x0, 0},
   };
   for (const Row &r : rows) {
      Settings(r.settings);
      gQEL.ledApplied = r.console;
      // Each tap is a press and a release: watch the key go down.
      QELInputSourceSink sink{[](QELInputSource *s, const QELInputEntry *e) {
                                 if (e->value) {
                                    gDowns.push_back(e->code);
                                 }
                                 (void)s;
                              },
                              nullptr, nullptr};
      gDowns.clear();
      QELInputSource_SetSink(&sink);
      QELKeyboard_SyncLockKeys(r.host);
      // The local sink dies at the end of this pass, so the usual one goes back in before the next
      // row sends anything.
      QELInputTest_InstallSink();
      EXPECT_EQ(gDowns.size(), r.taps) << r.host << " " << r.console;
      for (uint32_t code : gDowns) {
         EXPECT_TRUE(code == kCapsLock || code == kNumLock || code == kScrollLock);
      }
   }
}

TEST_F(KeyboardTest, GrabOnKeyPressSkipsModifiersAndLockKeys)
{
   Settings({});
   gQEL.grabPolicy.grabOnKeyPress = 1;
   SWBWindowDef under = SWBTest_Window(1, {0, 0, 100, 100}, {0, 0, 100, 100});
   under.flags = SWB_WINDOW_HAS_ORIGIN;
   SWBTest_AddWindow(under);
   // Modifiers and lock keys must not grab, since users press them on the way to something else.
   // Pause is in the same group.
   for (uint32_t code : {kLeftCtrl, Key(0xE7), kCapsLock, kScrollLock, kNumLock, kPause}) {
      QELKeyboard_GrabOnKeyPress(1, code, true, 0);
   }
   EXPECT_TRUE(Committed().empty());
   // A release does not grab either, even for a key that would on its press.
   QELKeyboard_GrabOnKeyPress(1, kKeyA, false, 0);
   EXPECT_TRUE(Committed().empty());
   LogCapture capture;
   int level = Log_GetLogLevel(LOG_GROUP_QEL);
   Log_SetLogLevel(LOG_GROUP_QEL, 10);
   QELKeyboard_GrabOnKeyPress(1, kKeyA, true, 0x01);
   Log_SetLogLevel(LOG_GROUP_QEL, level);
   std::vector<QELInputState> c = Committed();
   // The key that caused the grab is not lost: it is sent as a press report with its modifiers,
   // followed by a second record, as SendKeyWithModifiers does.
   ASSERT_EQ(c.size(), 2u);
   std::vector<QELInputEntry> first = Entries(&c[0]);
   ASSERT_EQ(first.size(), 9u);
   EXPECT_EQ(first[0].value, 1);  // Left Control from the mask
   EXPECT_EQ(first[8].flags, 0x8002u);
   EXPECT_EQ(capture.Count("Grab attempt"), 1u);
   // Without the policy nothing happens.
   gQEL.grabPolicy.grabOnKeyPress = 0;
   QELKeyboard_GrabOnKeyPress(1, kKeyB, true, 0);
   // Still the two records from the grab above, because the queue is never drained here.
   EXPECT_EQ(Committed().size(), 2u);
}

TEST_F(KeyboardTest, InjectedScancodesGoThroughTheCoreSourceAndNeverRepeat)
{
   QELScancodeEvent e{0x1E, 1};  // 'a'
   QELKeyboard_InjectScancode(&e, 0x2);
   // Injected keys land in the core source and not in the keyboard's own one, so the typematic
   // state never sees them and no callback is armed.
   QELInputSource *core = QELInput_GetCoreSource(QELINPUT_KIND_KEYBOARD);
   EXPECT_TRUE(QELInputState_HasEntry(core->pending, kKeyA));
   EXPECT_TRUE(Pending().empty());
   RunUntil(5000000);
   EXPECT_TRUE(KeyboardTimers().empty());
   // One entry after five seconds: the press itself and no repeats.
   EXPECT_EQ(Entries(core->pending).size(), 1u);
   e.down = 0;
   QELKeyboard_InjectScancode(&e, 0x2);
   EXPECT_FALSE(QELInputState_HasEntry(core->pending, kKeyA));
   // Scancode sends map through the same table; 0 and unmapped codes are dropped.
   QELKeyboard_SendScancode(0x1E, true);
   EXPECT_TRUE(Held(kKeyA));
   QELKeyboard_SendScancode(0, true);
   QELKeyboard_SendScancode(0x7F, true);
   QELKeyboard_SendHIDKey(0, true);
   // The one entry is A from the first send; the three dropped codes added nothing.
   EXPECT_EQ(Pending().size(), 1u);
}

TEST_F(KeyboardTest, GrabIsRefusedAndPowerOffFreesTheSource)
{
   LogCapture capture;
   EXPECT_FALSE(QELKeyboard_Grab());
   // Asked twice to show that each refusal is logged and not only the first.
   EXPECT_FALSE(QELKeyboard_Grab());
   EXPECT_EQ(capture.Count("QEL Keyboard: Unable to grab the keyboard: No keyboard input backend found.\n"), 2u);
   // The grab is asked of the host-window back end, which refuses it.
   HostWinScript &script = HostWinScript_Install();
   EXPECT_FALSE(QELKeyboard_Grab());
   EXPECT_EQ(script.calls, (std::vector<std::string>{"grabInput keyboard"}));
   HostWinScript_Uninstall();
   // Counts the common start of the message, so the two earlier refusals and this one all match,
   // whatever reason follows.
   EXPECT_EQ(capture.Count("QEL Keyboard: Unable to grab"), 3u);
   EXPECT_TRUE(QELInput_IsSlotInUse(QELINPUT_SOURCE_KEYBOARD));
   QELKeyboard_PowerOff();
   EXPECT_FALSE(QELInput_IsSlotInUse(QELINPUT_SOURCE_KEYBOARD));
}

}  // namespace
