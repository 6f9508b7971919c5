// The key delayer's instances and the Caps Lock timing step, called
// directly on small records.
#include "input/qelInputInt.h"
#include "input/qelKeyDelayer.h"
#include "input/tests/inputCoreFixture.h"
#include "platform/qelbase/hostinfo.h"

namespace {

// kDown alone is a key that is still down from an earlier record. kPress adds the mark for a key
// that goes down in this very record, and kRepeat marks an automatic repeat, which is not a new
// press.
constexpr uint32_t kDown = QELINPUTENTRY_FLAG_DOWN;
constexpr uint32_t kPress = QELINPUTENTRY_FLAG_DOWN | QELINPUTENTRY_FLAG_KEYPRESS;
constexpr uint32_t kRepeat = QELINPUTENTRY_FLAG_DOWN | QELINPUTENTRY_FLAG_TYPEMATIC;
constexpr uint32_t kLeftAlt = Key(0xE2), kKeyC = Key(0x06), kCapsLock = Key(0x39);
// Bit n stands for key 0xE0 + n, so left Alt (0xE2) is bit 2, or 0x04.
constexpr uint8_t kCtrlBit = 0x01, kAltBit = 0x04;

// In nanoseconds, while record timestamps are in microseconds: 5000 * 1000 here is compared with a
// timestamp of 5000 in the Caps Lock test.
uint64_t gNowNS;
uint64_t TestClock(void) { return gNowNS; }

class KeyDelayerTest : public InputCoreTest {
protected:
   void SetUp() override
   {
      InputCoreTest::SetUp();
      Restart();
   }
   // Cycles both instances off and on under the input lock, so no held record, dropped bit or
   // latch reaches the next case. Callers set the watched modifiers again afterwards.
   static void Restart()
   {
      QELInput_Lock();
      QELKeyDelayer_HotKeyPowerOff();
      QELKeyDelayer_HotKeyPowerOn();
      QELKeyDelayer_EatKeysPowerOff();
      QELKeyDelayer_EatKeysPowerOn();
      QELKeyDelayer_CapsLockPowerOn();
      QELInput_Unlock();
   }
   void TearDown() override
   {
      // Runs after each test although only the Caps Lock test installs TestClock, so the clock is
      // replaced even if that test fails.
      Hostinfo_SetSystemTimerForTest(nullptr);
      InputCoreTest::TearDown();
   }

   // The records a step passes on: R, then the records chained behind it.
   static std::vector<std::vector<uint32_t>> Run(bool hotKey, QELInputState r, bool *passed = nullptr)
   {
      QELInput_Lock();
      // The filter works on r in place and may chain further records behind it, which is why r is
      // taken by value and the walk below starts at its address.
      bool ok = hotKey ? QELKeyDelayer_HotKeyFilter(&r) : QELKeyDelayer_EatKeysFilter(&r);
      QELInput_Unlock();
      if (passed != nullptr) {
         *passed = ok;
      }
      std::vector<std::vector<uint32_t>> out;
      for (QELInputState *s = &r; s != nullptr; s = s->next) {
         // Empty records are skipped, so Out{} can mean that nothing passed or that only an empty
         // record did. Tests that need to tell the two apart look at `passed`.
         if (!QELInputState_IsEmpty(s)) {
            out.push_back(Codes(s));
         }
      }
      // The codes are already copied into out, so the chain can go.
      QELInputState_FreeChain(&r);
      return out;
   }
   static QELInputState Kbd(std::vector<TestEntry> entries, uint32_t flags = 0)
   {
      QELInputState s = MakeState(QELINPUT_KIND_KEYBOARD, entries);
      s.flags = flags;
      return s;
   }
   using Out = std::vector<std::vector<uint32_t>>;
};

TEST_F(KeyDelayerTest, HotKeyHoldsAWatchedModifierAndFlushesItInFrontOfTheNextKey)
{
   QELKeyDelayer_SetHotKeyModifiers(kCtrlBit);
   bool passed = true;
   EXPECT_EQ(Run(true, Kbd({{kLeftCtrl, kPress}}), &passed), Out{});
   EXPECT_FALSE(passed);
   EXPECT_TRUE(QELKeyDelayer_GetHotKeyView().holding);
   // Two records come out of one call: the withheld press first, then the current record. The
   // order matters because the receiver must see Control go down before C.
   EXPECT_EQ(Run(true, Kbd({{kLeftCtrl, kDown}, {kKeyC, kPress}}), &passed),
             (Out{{kLeftCtrl}, {kLeftCtrl, kKeyC}}));
   EXPECT_TRUE(passed);
   EXPECT_FALSE(QELKeyDelayer_GetHotKeyView().holding);
   // Flushing counts as passing Control on, so its bit is now set and Control staying down starts
   // no new hold.
   EXPECT_EQ(QELKeyDelayer_GetHotKeyView().heldModifiers, kCtrlBit);
}

TEST_F(KeyDelayerTest, HotKeyFlushesWhenAHeldBackKeyIsReleased)
{
   QELKeyDelayer_SetHotKeyModifiers(kCtrlBit);
   Run(true, Kbd({{kLeftCtrl, kPress}}));
   // Flushed in front of the (empty) release record.
   EXPECT_EQ(Run(true, Kbd({})), (Out{{kLeftCtrl}}));
}

TEST_F(KeyDelayerTest, EatKeysDiscardsAHeldBackPressOnRelease)
{
   QELKeyDelayer_SetEatKeys(kCtrlBit);
   EXPECT_EQ(Run(false, Kbd({{kLeftCtrl, kPress}})), Out{});
   bool passed = false;
   // The opposite of the hot-key instance, which replays the press here. The empty release record
   // itself still passes, so only `passed` shows that it went through.
   EXPECT_EQ(Run(false, Kbd({}), &passed), Out{});
   EXPECT_TRUE(passed);
   EXPECT_FALSE(QELKeyDelayer_GetEatKeysView().holding);
   // A non-modifier press releases it instead.
   Run(false, Kbd({{kLeftCtrl, kPress}}));
   EXPECT_EQ(Run(false, Kbd({{kLeftCtrl, kDown}, {kKeyC, kPress}})), (Out{{kLeftCtrl}, {kLeftCtrl, kKeyC}}));
}

TEST_F(KeyDelayerTest, ResetFlagAndLatchDiscardBeforeAnythingElse)
{
   QELKeyDelayer_SetHotKeyModifiers(kCtrlBit);
   Run(true, Kbd({{kLeftCtrl, kPress}}));
   // A flush would have given Control first and C second. Only C comes out, so the reset threw the
   // held press away.
   EXPECT_EQ(Run(true, Kbd({{kKeyC, kPress}}, QELINPUTSTATE_FLAG_RESET)), (Out{{kKeyC}}));
   // The latch (record flag 0x80) stays until a keypress without it.
   Run(true, Kbd({{kLeftCtrl, kPress}}, 0x80));
   EXPECT_TRUE(QELKeyDelayer_GetHotKeyView().resetLatch);
   // This record lacks 0x80 but has no new keypress either, so it cannot clear the latch.
   Run(true, Kbd({{kLeftCtrl, kDown}}));
   EXPECT_TRUE(QELKeyDelayer_GetHotKeyView().resetLatch);
   Run(true, Kbd({{kKeyC, kPress}}));
   EXPECT_FALSE(QELKeyDelayer_GetHotKeyView().resetLatch);
}

TEST_F(KeyDelayerTest, DroppedModifiersAreRemovedUntilReleasedOrPressedAgain)
{
   QELKeyDelayer_SetHotKeyModifiers(kCtrlBit | kAltBit);
   Run(true, Kbd({{kLeftCtrl, kDown}, {kLeftAlt, kPress}}));
   ASSERT_TRUE(QELKeyDelayer_GetHotKeyView().holding);
   QELKeyDelayer_DropDelayedModKeys();
   // Both watched modifiers of the held record are dropped, not just Alt, whose press was the new
   // one: 0x01 | 0x04 = 0x05.
   EXPECT_EQ(QELKeyDelayer_GetHotKeyView().droppedModifiers, kCtrlBit | kAltBit);
   EXPECT_FALSE(QELKeyDelayer_GetHotKeyView().holding);
   // Both entries are stripped, which leaves an empty record, and Run does not list those.
   EXPECT_EQ(Run(true, Kbd({{kLeftCtrl, kDown}, {kLeftAlt, kDown}})), Out{});
   // Pressing left Control again clears only its bit.
   Run(true, Kbd({{kLeftCtrl, kPress}, {kLeftAlt, kDown}}));
   EXPECT_EQ(QELKeyDelayer_GetHotKeyView().droppedModifiers, kAltBit);
   // Alt released: forgotten.
   Run(true, Kbd({{kLeftCtrl, kDown}}));
   EXPECT_EQ(QELKeyDelayer_GetHotKeyView().droppedModifiers, 0);
}

TEST_F(KeyDelayerTest, RepeatsQuotesAndHeldModifiers)
{
   QELKeyDelayer_SetHotKeyModifiers(kCtrlBit);
   struct Row {
      const char *name;
      std::vector<TestEntry> entries;
      bool holds;
   } rows[] = {
      {"modifier repeat does not flush", {{kLeftCtrl, kRepeat}}, true},
      {"quoted modifier never holds", {{kLeftCtrl, kPress | QELINPUTENTRY_FLAG_QUOTED}}, false},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // The first row ends with a hold, which would spoil the check of the second row if it
      // carried over.
      Restart();
      QELKeyDelayer_SetHotKeyModifiers(kCtrlBit);
      Run(true, Kbd(r.entries));
      EXPECT_EQ(QELKeyDelayer_GetHotKeyView().holding, r.holds);
   }
   Restart();
   QELKeyDelayer_SetHotKeyModifiers(kCtrlBit);
   // A non-modifier repeat flushes; the held-back repeat is not replayed.
   Run(true, Kbd({{kLeftCtrl, kPress}}));
   // C arrives as a repeat and not as a keypress, yet it still releases the hold.
   EXPECT_EQ(Run(true, Kbd({{kLeftCtrl, kDown}, {kKeyC, kRepeat}})), (Out{{kLeftCtrl}, {kLeftCtrl, kKeyC}}));
   // Control held in the last passed record starts no new hold.
   bool passed = false;
   Run(true, Kbd({{kLeftCtrl, kDown}}), &passed);
   EXPECT_TRUE(passed);
   EXPECT_FALSE(QELKeyDelayer_GetHotKeyView().holding);
}

TEST_F(KeyDelayerTest, APowerOnStartsWithNothingHeldOrDropped)
{
   QELKeyDelayer_SetHotKeyModifiers(kCtrlBit);
   Run(true, Kbd({{kLeftCtrl, kDown}}, 0x80));  // passes, and Control counts as held
   Run(true, Kbd({{kKeyC, kPress}, {kLeftCtrl, kDown}}));
   ASSERT_EQ(QELKeyDelayer_GetHotKeyView().heldModifiers, kCtrlBit);
   Restart();
   QELKeyDelayer_SetHotKeyModifiers(kCtrlBit);
   // A bit left over from before the restart would make Control look already passed on, and the
   // press below should start a hold.
   EXPECT_EQ(QELKeyDelayer_GetHotKeyView().heldModifiers, 0);
   Run(true, Kbd({{kLeftCtrl, kPress}}));
   EXPECT_TRUE(QELKeyDelayer_GetHotKeyView().holding);
}

TEST_F(KeyDelayerTest, APointerButtonFlushesTheHeldBackRecordInFrontOfIt)
{
   QELKeyDelayer_SetHotKeyModifiers(kCtrlBit);
   Run(true, Kbd({{kLeftCtrl, kPress}}));
   QELInputState p = MakeState(QELINPUT_KIND_POINTER, {{Button(1), kPress}});
   // A chain can mix kinds: the keyboard record leads and the pointer record follows, so the click
   // arrives with Control already down.
   EXPECT_EQ(Run(true, p), (Out{{kLeftCtrl}, {Button(1)}}));
}

TEST_F(KeyDelayerTest, CapsLockReleaseIsNotStampedBeforeThePress)
{
   Hostinfo_SetSystemTimerForTest(TestClock);
   gNowNS = 5000 * 1000;
   QELInputState press = Kbd({{kCapsLock, kPress}});
   QELInput_Lock();
   EXPECT_TRUE(QELKeyDelayer_CapsLockFilter(&press));
   QELInputState release = Kbd({});
   // 1000 is before the press at 5000, so the filter raises the release to 5000 to keep time from
   // running backwards.
   release.timestamp = 1000;
   EXPECT_TRUE(QELKeyDelayer_CapsLockFilter(&release));
   EXPECT_EQ(release.timestamp, 5000u);
   QELInputState later = Kbd({});
   // 10 is below 5000 as well, so an unchanged stamp proves that the first release used up the
   // stored press time.
   later.timestamp = 10;
   EXPECT_TRUE(QELKeyDelayer_CapsLockFilter(&later));
   EXPECT_EQ(later.timestamp, 10u);  // the press time is forgotten
   QELInput_Unlock();
}

}  // namespace
