// Key bindings of an enabled manager (the process never enables it) and
// the hooked keys of the state database.

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "input/qelHostKey.h"
#include "input/qelInput.h"
#include "input/qelKeyDelayer.h"
#include "input/qelOneToOneMapper.h"
#include "input/qelQuote.h"
#include "input/qelRemapper.h"
#include "main/console/qelConsoleMgr.h"
#include "main/console/qelGrab.h"
#include "main/console/qelKeyBindingMgr.h"
#include "main/console/qelRemoteMgr.h"
#include "main/console/qelTardb.h"
#include "main/console/tests/consoleTestSupport.h"
#include "main/qelAction.h"
#include "main/qelLocks.h"
#include "main/qelMain.h"
#include "main/qelPollClients.h"
#include "main/stubs/stubLog.h"
#include "swb/testsupport/swbTestSupport.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/tardb.h"

namespace {

// Feeds bindings to an enabled key-binding manager and reads back what reached the one-to-one
// mapper, the remapper, the quote filter, the key delayer and the host keys. A rebuild makes group
// 0 from the settings and the hooked-key list in the state database, while AddRecord and Register
// fill other groups by hand and need an Apply. Invoking a callback by its id just queues it; it
// runs when the test drives the loop or RunPending. SetUp powers the stages on before the manager,
// which installs into them.
void Count(void *arg)
{
   ++*static_cast<int *>(arg);
}

// The fixture made db_ and parent_ and frees them itself; ctx_ is borrowed from QELTardb_GetCtx
// and is not freed here.
class KeyBindingTest : public ConsoleTest {
protected:
   void SetUp() override
   {
      ConsoleTest::SetUp();
      // The input stages the bindings go to.
      QEL_Lock();
      QELInput_PowerOn();
      QELHostKey_PowerOn();
      QEL_Unlock();
      QELGrab_Init();
      ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
      // Without the first flag a rebuild does nothing, and without the second it stops the
      // process; the last two tests turn them off.
      QELKeyBindingMgr_SetEnabledForTest(true, true);
      ASSERT_EQ(Tardb_Create(&db_), TARDB_OK);
      ASSERT_EQ(Tardb_AllocCtx(db_, &parent_), TARDB_OK);
      ASSERT_TRUE(QELTardb_Init(db_, "/", parent_));
      ctx_ = QELTardb_GetCtx();
      // Drops the calls logged during power-on, so that a test can expect an empty log or count
      // its own calls.
      QELStubLog_Clear();
   }
   void TearDown() override
   {
      // The hook goes while the database that its keylist watch belongs to is still open. Tests
      // that never registered it pass here too, so unregistering has to accept that.
      QELKeyHook_Unregister();
      // Power-off takes the bindings out of the stages, so it comes while they are still powered
      // on.
      QELKeyBindingMgr_PowerOff();
      QEL_Lock();
      QELHostKey_PowerOff();
      QELInput_PowerOff();
      QEL_Unlock();
      QELTardb_Exit();
      Tardb_FreeCtx(parent_);
      Tardb_Destroy(db_);
      ConsoleTest::TearDown();
   }
   std::vector<std::string> CallsStartingWith(const char *prefix) const
   {
      std::vector<std::string> out;
      for (const std::string &c : QELStubLog_Get()) {
         if (c.rfind(prefix, 0) == 0) {
            out.push_back(c);
         }
      }
      return out;
   }

   Tardb *db_ = nullptr;
   TardbCtx *parent_ = nullptr;
   TardbCtx *ctx_ = nullptr;
};

// Hot-key modifiers Control and Alt (state 0x19) as console-control codes
// Control, Alt, Shift, GUI.
#define HOT 4, 4, 1, 1
// Eight codes in left and right pairs, 2 for held and 1 for not held. The first and third are 2,
// which gives left Control and left Alt: bits 0 and 2 of the modifier mask, 0x5, and the output
// events 0xE0 and 0xE2.
#define CTRL_ALT_HELD 2, 1, 2, 1, 1, 1, 1, 1

// The swap setting puts four one-to-one records in front; without it the quote record comes first,
// as the over-long keylist test shows. The order in the group is part of what is checked.
TEST_F(KeyBindingTest, RebuildMakesTheBuiltInRecords)
{
   Settings({{"qel.keyboard.swapAltKey", "TRUE"}});
   gQEL.grabPolicy.allowKeyboardUngrab = 1;
   LogCapture capture;
   QELKeyBindingMgr_Rebuild();
   // No keylist was stored, which is logged once and does not keep the built-in records from being
   // made.
   EXPECT_EQ(capture.Count("Unable to get keylist\n"), 1u);
   const QELInputMapping expected[] = {
      ConsoleTest_Record({1, CT_USAGE(0xE2), CT_USAGE(0xE3), 1}),
      ConsoleTest_Record({1, CT_USAGE(0xE6), CT_USAGE(0xE7), 1}),
      ConsoleTest_Record({1, CT_USAGE(0xE3), CT_USAGE(0xE2), 1}),
      ConsoleTest_Record({1, CT_USAGE(0xE7), CT_USAGE(0xE6), 1}),
      ConsoleTest_Record({5, HOT, CT_USAGE(0x2C)}),
      ConsoleTest_Record({2, HOT, 3, 3, 3, CT_USAGE(0x49), 1, CTRL_ALT_HELD, CT_USAGE(0x4C), 1}),
      ConsoleTest_Record({2, HOT, 2, 3, 3, CT_USAGE(0x62), 1, CTRL_ALT_HELD, CT_USAGE(0x63), 1}),
      ConsoleTest_Record({2, HOT, 3, 3, 3, CT_USAGE(0x4C), 1, CTRL_ALT_HELD, CT_USAGE(0x4C), 1}),
      ConsoleTest_Record({2, HOT, 2, 3, 3, CT_USAGE(0x63), 1, CTRL_ALT_HELD, CT_USAGE(0x63), 1}),
      ConsoleTest_Record({4, HOT, 3, 3, 3, CT_USAGE(0x29), 1, 0, 0, 0, 0, 1}),
   };
   std::span<const QELInputMapping> records = QELKeyBindingMgr_GroupRecords(0);
   ASSERT_EQ(records.size(), std::size(expected));
   for (size_t i = 0; i < records.size(); i++) {
      // The whole record is compared, so bytes that a record's kind does not use have to match as
      // well.
      EXPECT_EQ(memcmp(records[i].bytes, expected[i].bytes, QELCONTROL_MAPPING_SIZE), 0) << "record " << i;
   }
   // Four one-to-one records, the quote key, four remaps and the ungrab callback.
   EXPECT_EQ(QELKeyBindingMgr_NumBindings(), 10u);
   // Installed in the stages; the hot-key state travels as code 4, internal
   // 22 for Control and Alt.
   EXPECT_EQ(QELKeyDelayer_GetHotKeyView().modifierMask, 0u);
   EXPECT_EQ(QELOneToOneMapper_Count(), 4u);
   EXPECT_TRUE(QELQuote_GetView().enabled);
   // Just the four remaps and the callback reach the remapper. A code holds the usage in its upper
   // half and page 7 in the lower, so usage 0x49 becomes 0x490007. The first LED byte of a record
   // arrives as 0 when it is 3 and as 2 when it is 2, as for usage 0x62.
   const struct {
      uint32_t code, numLed, outputCode;
      uint8_t isRemap;
   } entries[] = {
      {0x490007, 0, 0x4c0007, 1}, {0x620007, 2, 0x630007, 1}, {0x4c0007, 0, 0x4c0007, 1},
      {0x630007, 2, 0x630007, 1}, {0x290007, 0, 0, 0},
   };
   ASSERT_EQ(QELRemapper_NumEntries(), std::size(entries));
   for (uint32_t i = 0; i < std::size(entries); i++) {
      QELRemapEntryView v;
      ASSERT_TRUE(QELRemapper_GetEntryView(i, &v));
      EXPECT_EQ(v.code, entries[i].code) << i;
      EXPECT_EQ(v.modifierSpec, 22u | 22u << 16) << i;
      EXPECT_EQ(v.leds[0], entries[i].numLed) << i;
      EXPECT_EQ(v.isRemap, entries[i].isRemap) << i;
      EXPECT_EQ(v.outputCode, entries[i].outputCode) << i;
      if (v.isRemap) {
         // Held Control and Alt (mask 0x5), then the output key.
         ASSERT_EQ(v.numOutputEvents, 3u) << i;
         EXPECT_EQ(v.outputEvents[0].code, 0x00E00007u) << i;
         EXPECT_EQ(v.outputEvents[1].code, 0x00E20007u) << i;
      }
   }
}

// The callback is the last record of the group. Invoking it only queues the ungrab, so the lock is
// watched while the loop runs and not during the invoke.
TEST_F(KeyBindingTest, TheUngrabKeyUngrabsHardUnderQELLock)
{
   gQEL.grabPolicy.allowKeyboardUngrab = 1;
   gQEL.poweredOn = true;
   SWBTest_SetBackendStarted(true);
   QELKeyBindingMgr_Rebuild();
   std::span<const QELInputMapping> records = QELKeyBindingMgr_GroupRecords(0);
   ASSERT_EQ(records.back().bytes[0], QELMAPPING_CALLBACK);
   uint32_t id;
   // The id sits at offset 13 of the packed record, which is not aligned for a uint32_t, hence the
   // copy.
   memcpy(&id, records.back().bytes + 13, 4);
   LogCapture capture;
   QELKeyBindingMgr_InvokeCallback(id);
   // Static, because the lambda below captures nothing and could not reach a local; it is zeroed
   // separately so that a repeated run starts afresh.
   static int unlocked;
   unlocked = 0;
   gQELStubKnobs.onCall = [](const char *) { unlocked += !QEL_IsLocked(); };
   EXPECT_EQ(loop_.Run(), 1u);
   gQELStubKnobs.onCall = nullptr;
   EXPECT_EQ(capture.Count("QELGrab: Ungrab hard\n"), 1u);
   EXPECT_EQ(QELStubLog_Count("QELKeyboard_Ungrab(0)"), 1u);
   EXPECT_EQ(unlocked, 0);
}

// One record of each kind goes in, then the group is emptied and each stage must be empty too.
TEST_F(KeyBindingTest, ApplyingNoRecordsRemovesEveryBinding)
{
   std::vector<QELInputMapping> records = {
      ConsoleTest_Record({1, CT_USAGE(0x04), CT_USAGE(0x05), 1}),
      ConsoleTest_Record({2, HOT, 3, 3, 3, CT_USAGE(0x49), 1, CTRL_ALT_HELD, CT_USAGE(0x4C), 1}),
      ConsoleTest_Record({3, HOT, 3, 3, 3, CT_USAGE(0x3A), 1, CTRL_ALT_HELD, CT_USAGE(0x3B), 1, 2}),
      ConsoleTest_Record({5, HOT, CT_USAGE(0x2C)}),
   };
   int calls = 0;
   for (const QELInputMapping &r : records) {
      QELKeyBindingMgr_AddRecord(&r, 1);
   }
   QELInputMapping callback = ConsoleTest_Record({4, HOT, 3, 3, 3, CT_USAGE(0x29), 1});
   QELKeyBindingMgr_Register(&callback, 1, Count, &calls, 0);
   QELKeyBindingMgr_Apply();
   ASSERT_EQ(QELKeyBindingMgr_NumBindings(), 5u);

   // Five bindings give three entries: the remap, the host key and the callback. The host key
   // counts twice, here and in QELHostKey; the one-to-one and quote records do not come to the
   // remapper.
   EXPECT_EQ(QELRemapper_NumEntries(), 3u);
   EXPECT_EQ(QELHostKey_NumInUse(), 1u);
   // With no bindings left the mask depends on the setting alone: 0x88 is bits 3 and 7, the left
   // and right GUI keys.
   const struct {
      const char *setting;
      uint8_t mask;
   } cases[] = {{"0", 0}, {"1", 0x88}};
   for (const auto &c : cases) {
      Settings({{"qel.defaultDelayGUIKeyUp", c.setting}});
      // No Apply follows, so the reset itself has to reinstall. On the second pass the group is
      // already empty, yet the new setting must still reach the key delayer.
      QELKeyBindingMgr_ResetGroup(1);
      EXPECT_EQ(QELKeyBindingMgr_NumBindings(), 0u);
      EXPECT_EQ(QELKeyDelayer_GetHotKeyView().modifierMask, c.mask);
      EXPECT_EQ(QELOneToOneMapper_Count(), 0u);
      EXPECT_EQ(QELRemapper_NumEntries(), 0u);
      EXPECT_EQ(QELHostKey_NumInUse(), 0u);
      EXPECT_FALSE(QELQuote_GetView().enabled);
   }
}

// The mask has left Control, Shift, Alt and GUI in bits 0 to 3 and the right ones in bits 4 to 7.
// Alt alone gives 0x44, the GUI setting adds 0x88 to make 0xcc, and refusing left GUI takes bit 3
// from 0x88 and leaves 0x80.
TEST_F(KeyBindingTest, DelayMaskFollowsTheCanDelaySettings)
{
   // A remap with its output flag set, held with Control (code 4: state 22)
   // or Alt; the role's mask delays both Alt and both GUI keys.
   const struct {
      uint8_t control;
      uint8_t alt;
      std::map<std::string, std::string> settings;
      uint8_t mask;
   } cases[] = {
      {4, 1, {}, 0},
      {4, 1, {{"qel.keyboard.canDelayLControl", "1"}, {"qel.keyboard.canDelayRControl", "1"}}, 0x11},
      {4, 1, {{"qel.keyboard.canDelayLControl", "1"}, {"qel.keyboard.canDelayRControl", "0"}}, 0x1},
      {1, 4, {}, 0x44},
      {1, 4, {{"qel.keyboard.canDelayRAlt", "0"}}, 0x4},
      {1, 4, {{"qel.keyboard.canDelayLAlt", "1"}, {"qel.defaultDelayGUIKeyUp", "1"}}, 0xcc},
      {1, 1, {{"qel.keyboard.canDelayLGui", "0"}, {"qel.defaultDelayGUIKeyUp", "1"}}, 0x80},
   };
   for (const auto &c : cases) {
      Settings(c.settings);
      // Drops the record of the case before, which would otherwise add its own modifiers to the
      // mask.
      QELKeyBindingMgr_ResetGroup(2);
      QELInputMapping r = ConsoleTest_Record({2, c.control, c.alt, 1, 1, 3, 3, 3, CT_USAGE(0x10), 1,
                                              1, 1, 1, 1, 1, 1, 1, 1, CT_USAGE(0x11), 2});
      QELKeyBindingMgr_AddRecord(&r, 2);
      // A full mask beforehand makes an Apply that failed to write the mask show up, also in the
      // case that expects 0.
      QELKeyDelayer_SetHotKeyModifiers(0xFF);
      QELKeyBindingMgr_Apply();
      EXPECT_EQ(QELKeyDelayer_GetHotKeyView().modifierMask, c.mask) << int{c.mask};
   }
}

TEST_F(KeyBindingTest, AOneToOneMappingDecidesWhetherAModifierCanBeDelayed)
{
   // This setting alone would give 0x88, so the 0 at the end comes from the two mappings, each
   // taking out one GUI bit.
   Settings({{"qel.defaultDelayGUIKeyUp", "1"}});
   // Left GUI becomes the letter A (not a modifier); Right GUI becomes Left
   // Control, which may not be delayed.
   QELInputMapping toA = ConsoleTest_Record({1, CT_USAGE(0xE3), CT_USAGE(0x04), 1});
   QELInputMapping toCtrl = ConsoleTest_Record({1, CT_USAGE(0xE7), CT_USAGE(0xE0), 1});
   QELKeyBindingMgr_AddRecord(&toA, 3);
   QELKeyBindingMgr_AddRecord(&toCtrl, 3);
   QELKeyDelayer_SetHotKeyModifiers(0xFF);
   QELKeyBindingMgr_Apply();
   EXPECT_EQ(QELKeyDelayer_GetHotKeyView().modifierMask, 0u);
}

// No group holds a record here: Apply itself adds both bindings from the settings, one to the
// one-to-one mapper and one to the remapper.
TEST_F(KeyBindingTest, NumLockSettingsAddTheirBindings)
{
   Settings({{"qel.keyboard.suppressNumlocks", "TRUE"}, {"qel.keyboard.enableHotkeyNumlockBinding", "TRUE"}});
   QELKeyBindingMgr_Apply();
   EXPECT_EQ(QELKeyBindingMgr_NumBindings(), 2u);
   EXPECT_EQ(QELOneToOneMapper_Count(), 1u);
   ASSERT_EQ(QELRemapper_NumEntries(), 1u);
   QELRemapEntryView v;
   ASSERT_TRUE(QELRemapper_GetEntryView(0, &v));
   // The state 0x19 arrives unchanged as 25 in both halves, where a record with code 4 would give
   // 22. No modifiers are held for the output, so its one event is the key itself.
   EXPECT_EQ(v.modifierSpec, 25u | 25u << 16);
   EXPECT_EQ(v.code, 0x110007u);
   EXPECT_EQ(v.outputCode, 0x530007u);
   EXPECT_EQ(v.numOutputEvents, 1u);
   // Its output flag makes the hot-key Control and Alt keys delayable ones.
   EXPECT_EQ(QELKeyDelayer_GetHotKeyView().modifierMask, 0x44u);
}

// Entries are a scan code and modifiers, split by semicolons. The bad one is skipped and takes no
// id: 0x1d becomes id 0 and 0x38 becomes id 1, and both come before the built-in records.
TEST_F(KeyBindingTest, HookedKeysFromTheKeylist)
{
   ASSERT_EQ(Tardb_SetStr(ctx_, "uiHookedKeys/keylist", "0x1d,3;bad;0x38,3"), TARDB_OK);
   LogCapture capture;
   ASSERT_TRUE(QELKeyHook_Register());
   QELKeyBindingMgr_Rebuild();
   EXPECT_EQ(capture.Count("KHBKL: Unable to parse keystring at: 'bad'\n"), 2u);  // register and rebuild
   std::span<const QELInputMapping> records = QELKeyBindingMgr_GroupRecords(0);
   ASSERT_GE(records.size(), 2u);
   QELInputMapping first = ConsoleTest_Record({4, 4, 4, 1, 1, 3, 3, 3, CT_USAGE(0xE0), 1, 0, 0, 0, 0, 1});
   QELInputMapping second = ConsoleTest_Record({4, 4, 4, 1, 1, 3, 3, 3, CT_USAGE(0xE2), 1, 1, 0, 0, 0, 1});
   EXPECT_EQ(memcmp(records[0].bytes, first.bytes, QELCONTROL_MAPPING_SIZE), 0);
   EXPECT_EQ(memcmp(records[1].bytes, second.bytes, QELCONTROL_MAPPING_SIZE), 0);
   EXPECT_EQ(records[2].bytes[0], QELMAPPING_QUOTE);

   // Id 1 is the second good entry, so the loop call writes 0x38 with its modifiers to the pressed
   // key.
   QELKeyBindingMgr_InvokeCallback(1);
   EXPECT_EQ(loop_.Run(), 1u);
   char pressed[32];
   ASSERT_EQ(Tardb_GetStr(ctx_, "uiHookedKeys/pressed", pressed, sizeof pressed), TARDB_OK);
   EXPECT_STREQ(pressed, "0x38,0x3");

   // A new keylist rebuilds through the watch.
   ASSERT_EQ(Tardb_SetStr(ctx_, "uiHookedKeys/keylist", "0x1e,0xffff"), TARDB_OK);
   // The watch rebuilt the group before Tardb_SetStr returned, without a loop run. The records are
   // fetched again because the earlier span looked at the old ones; with one hooked key the quote
   // record is now at index 1.
   records = QELKeyBindingMgr_GroupRecords(0);
   QELInputMapping hot = ConsoleTest_Record({4, HOT, 3, 3, 3, CT_USAGE(0x04), 1, 0, 0, 0, 0, 1});
   EXPECT_EQ(memcmp(records[0].bytes, hot.bytes, QELCONTROL_MAPPING_SIZE), 0);
   EXPECT_EQ(records[1].bytes[0], QELMAPPING_QUOTE);
}

// Such a list is treated like a missing one: it is logged, none of its keys is hooked and the
// quote record is first.
TEST_F(KeyBindingTest, AKeylistLongerThanItsBufferIsNotRead)
{
   std::string list;
   while (list.size() <= QELKEYHOOK_KEYLIST_MAX) {
      list += "0x1e,0;";
   }
   ASSERT_EQ(Tardb_SetStr(ctx_, "uiHookedKeys/keylist", list.c_str()), TARDB_OK);
   LogCapture capture;
   QELKeyBindingMgr_Rebuild();
   EXPECT_EQ(capture.Count("Unable to get keylist\n"), 1u);
   EXPECT_EQ(QELKeyBindingMgr_GroupRecords(0)[0].bytes[0], QELMAPPING_QUOTE);
}

// The last argument of Register picks the route: 0 posts the callback to the main loop, 1 holds it
// for RunPending. The record and group are the same for both, so nothing else can make the
// difference.
TEST_F(KeyBindingTest, CallbacksRunOnTheMainLoopOrAfterActionKeyBinding)
{
   int mainLoop = 0;
   int action = 0;
   QELInputMapping r = ConsoleTest_Record({4, HOT, 3, 3, 3, CT_USAGE(0x3A), 1});
   uint32_t a = QELKeyBindingMgr_Register(&r, 2, Count, &mainLoop, 0);
   uint32_t b = QELKeyBindingMgr_Register(&r, 2, Count, &action, 1);
   EXPECT_EQ(a, 300u);
   EXPECT_EQ(b, 301u);
   QELKeyBindingMgr_InvokeCallback(a);
   QELKeyBindingMgr_InvokeCallback(b);
   // Both counters only go up, so a sum of 0 shows that neither callback ran inside
   // InvokeCallback.
   EXPECT_EQ(mainLoop + action, 0);
   EXPECT_TRUE(QELThread_IsActionPending(QELACTION_KEY_BINDING));
   // The action drain is queued on the main loop too; run only the callback.
   std::vector<SpineTestLoopCall> queued = loop_.Queued();
   ASSERT_GE(queued.size(), 1u);
   queued[0].fn(queued[0].clientData);
   EXPECT_EQ(mainLoop, 1);
   EXPECT_EQ(action, 0);
   QELKeyBindingMgr_RunPending();
   EXPECT_EQ(action, 1);
   // The first run used up the pending mark, so a second one must not call again.
   QELKeyBindingMgr_RunPending();
   EXPECT_EQ(action, 1);
}

// A death test runs its statement in a child process, so the records added there do not stay in
// this one.
TEST_F(KeyBindingTest, LimitsAndMissingSupportStop)
{
   QELInputMapping r = ConsoleTest_Record({1, CT_USAGE(0x04), CT_USAGE(0x05), 1});
   EXPECT_DEATH(
      {
         for (int i = 0; i < 151; i++) {
            QELKeyBindingMgr_AddRecord(&r, 3);
         }
      },
      "VERIFY main/console/qelKeyBindingMgr.cpp");
   std::string list;
   // 101 entries of 7 characters are 707 in all. That has to fit QELKEYHOOK_KEYLIST_MAX, since a
   // longer list is merely logged and the rebuild would not stop.
   for (int i = 0; i < 101; i++) {
      list += "0x1e,0;";
   }
   ASSERT_EQ(Tardb_SetStr(ctx_, "uiHookedKeys/keylist", list.c_str()), TARDB_OK);
   EXPECT_DEATH(QELKeyBindingMgr_Rebuild(), "VERIFY main/console/qelKeyBindingMgr.cpp");
   // The long keylist is still stored, so NOT_IMPLEMENTED in place of VERIFY shows that the
   // support check comes before the list is read.
   QELKeyBindingMgr_SetEnabledForTest(true, false);
   EXPECT_DEATH(QELKeyBindingMgr_Rebuild(), "NOT_IMPLEMENTED main/console/qelKeyBindingMgr.cpp");
}

TEST_F(KeyBindingTest, ADisabledManagerDoesNotRebuild)
{
   // Support is off as well, yet the rebuild returns quietly: being disabled is looked at first.
   QELKeyBindingMgr_SetEnabledForTest(false, false);
   QELKeyBindingMgr_Rebuild();
   EXPECT_TRUE(QELKeyBindingMgr_GroupRecords(0).empty());
   EXPECT_TRUE(QELStubLog_Get().empty());
}

}  // namespace
