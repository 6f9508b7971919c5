// Key bindings of an enabled manager (the process never enables it) and
// the hooked keys of the state database.

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "main/console/qelConsoleMgr.h"
#include "main/console/qelGrab.h"
#include "main/console/qelKeyBindingMgr.h"
#include "main/console/qelRemoteMgr.h"
#include "main/console/qelTardb.h"
#include "main/console/tests/consoleTestSupport.h"
#include "main/qelAction.h"
#include "main/qelLocks.h"
#include "main/qelMain.h"
#include "main/stubs/stubLog.h"
#include "swb/testsupport/swbTestSupport.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/tardb.h"

namespace {

void Count(void *arg)
{
   ++*static_cast<int *>(arg);
}

class KeyBindingTest : public ConsoleTest {
protected:
   void SetUp() override
   {
      ConsoleTest::SetUp();
      QELGrab_Init();
      ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
      QELKeyBindingMgr_SetEnabledForTest(true, true);
      ASSERT_EQ(Tardb_Create(&db_), TARDB_OK);
      ASSERT_EQ(Tardb_AllocCtx(db_, &parent_), TARDB_OK);
      ASSERT_TRUE(QELTardb_Init(db_, "/", parent_));
      ctx_ = QELTardb_GetCtx();
      QELStubLog_Clear();
   }
   void TearDown() override
   {
      QELKeyHook_Unregister();
      QELKeyBindingMgr_PowerOff();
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
#define CTRL_ALT_HELD 2, 1, 2, 1, 1, 1, 1, 1

TEST_F(KeyBindingTest, RebuildMakesTheBuiltInRecords)
{
   Settings({{"qel.keyboard.swapAltKey", "TRUE"}});
   gQEL.grabPolicy.allowKeyboardUngrab = 1;
   LogCapture capture;
   QELKeyBindingMgr_Rebuild();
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
      EXPECT_EQ(memcmp(records[i].bytes, expected[i].bytes, QELCONTROL_MAPPING_SIZE), 0) << "record " << i;
   }
   EXPECT_EQ(QELKeyBindingMgr_NumBindings(), 10u);
   // Installed in order; the hot-key state travels as code 4, internal 22.
   // The delay mask first, then the bindings in list order.
   EXPECT_EQ(QELStubLog_Find("QELKeyDelayer_SetHotKeyModifiers(0)"), 0);
   EXPECT_EQ(QELStubLog_Find("QELOneToOneMapper_SetMapping(0,0xe20007,0xe30007)"), 1);
   EXPECT_EQ(QELStubLog_Count("QELQuote_SetBinding(1,22.0.22.0,0x2c0007)"), 1u);
   EXPECT_EQ(QELStubLog_Count("QELRemapper_AddKeyRemap(22.0.22.0,0.0.0,0x490007,0,0x5,0x4c0007)"), 1u);
   EXPECT_EQ(QELStubLog_Count("QELRemapper_AddKeyRemap(22.0.22.0,2.0.0,0x620007,0,0x5,0x630007)"), 1u);
   EXPECT_EQ(QELStubLog_Count("QELRemapper_AddKeyCallback(22.0.22.0,0.0.0,0x290007,0,0,1)"), 1u);
}

TEST_F(KeyBindingTest, TheUngrabKeyUngrabsHardUnderQELLock)
{
   gQEL.grabPolicy.allowKeyboardUngrab = 1;
   gQEL.poweredOn = true;
   SWBTest_SetBackendStarted(true);
   QELKeyBindingMgr_Rebuild();
   std::span<const QELInputMapping> records = QELKeyBindingMgr_GroupRecords(0);
   ASSERT_EQ(records.back().bytes[0], QELMAPPING_CALLBACK);
   uint32_t id;
   memcpy(&id, records.back().bytes + 13, 4);
   LogCapture capture;
   QELKeyBindingMgr_InvokeCallback(id);
   static int unlocked;
   unlocked = 0;
   gQELStubKnobs.onCall = [](const char *) { unlocked += !QEL_IsLocked(); };
   EXPECT_EQ(loop_.Run(), 1u);
   gQELStubKnobs.onCall = nullptr;
   EXPECT_EQ(capture.Count("QELGrab: Ungrab hard\n"), 1u);
   EXPECT_EQ(QELStubLog_Count("QELKeyboard_Ungrab(0)"), 1u);
   EXPECT_EQ(unlocked, 0);
}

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

   const struct {
      const char *setting;
      const char *mask;
   } cases[] = {{"0", "QELKeyDelayer_SetHotKeyModifiers(0)"}, {"1", "QELKeyDelayer_SetHotKeyModifiers(0x88)"}};
   for (const auto &c : cases) {
      Settings({{"qel.defaultDelayGUIKeyUp", c.setting}});
      QELStubLog_Clear();
      QELKeyBindingMgr_ResetGroup(1);
      EXPECT_EQ(QELKeyBindingMgr_NumBindings(), 0u);
      std::vector<std::string> expected = {c.mask};
      EXPECT_EQ(CallsStartingWith("QELKeyDelayer"), expected);
      if (std::string(c.setting) == "0") {
         const std::vector<std::string> removed = {
            "QELOneToOneMapper_SetMapping(0,0x40007,0x40007)", "QELRemapper_RemoveEntry",
            "QELHostKey_RemoveBinding", "QELQuote_SetBinding(0)", "QELRemapper_RemoveEntry",
            "QELKeyDelayer_SetHotKeyModifiers(0)",
         };
         EXPECT_EQ(QELStubLog_Get(), removed);
      }
   }
}

TEST_F(KeyBindingTest, DelayMaskFollowsTheCanDelaySettings)
{
   // A remap with its output flag set, held with Control (code 4: state 22)
   // or Alt; the role's mask delays both Alt and both GUI keys.
   const struct {
      uint8_t control;
      uint8_t alt;
      std::map<std::string, std::string> settings;
      const char *mask;
   } cases[] = {
      {4, 1, {}, "QELKeyDelayer_SetHotKeyModifiers(0)"},
      {4, 1, {{"qel.keyboard.canDelayLControl", "1"}, {"qel.keyboard.canDelayRControl", "1"}}, "QELKeyDelayer_SetHotKeyModifiers(0x11)"},
      {4, 1, {{"qel.keyboard.canDelayLControl", "1"}, {"qel.keyboard.canDelayRControl", "0"}}, "QELKeyDelayer_SetHotKeyModifiers(0x1)"},
      {1, 4, {}, "QELKeyDelayer_SetHotKeyModifiers(0x44)"},
      {1, 4, {{"qel.keyboard.canDelayRAlt", "0"}}, "QELKeyDelayer_SetHotKeyModifiers(0x4)"},
      {1, 4, {{"qel.keyboard.canDelayLAlt", "1"}, {"qel.defaultDelayGUIKeyUp", "1"}}, "QELKeyDelayer_SetHotKeyModifiers(0xcc)"},
      {1, 1, {{"qel.keyboard.canDelayLGui", "0"}, {"qel.defaultDelayGUIKeyUp", "1"}}, "QELKeyDelayer_SetHotKeyModifiers(0x80)"},
   };
   for (const auto &c : cases) {
      Settings(c.settings);
      QELKeyBindingMgr_ResetGroup(2);
      QELInputMapping r = ConsoleTest_Record({2, c.control, c.alt, 1, 1, 3, 3, 3, CT_USAGE(0x10), 1,
                                              1, 1, 1, 1, 1, 1, 1, 1, CT_USAGE(0x11), 2});
      QELKeyBindingMgr_AddRecord(&r, 2);
      QELStubLog_Clear();
      QELKeyBindingMgr_Apply();
      std::vector<std::string> expected = {c.mask};
      EXPECT_EQ(CallsStartingWith("QELKeyDelayer"), expected) << c.mask;
   }
}

TEST_F(KeyBindingTest, AOneToOneMappingDecidesWhetherAModifierCanBeDelayed)
{
   Settings({{"qel.defaultDelayGUIKeyUp", "1"}});
   // Left GUI becomes the letter A (not a modifier); Right GUI becomes Left
   // Control, which may not be delayed.
   QELInputMapping toA = ConsoleTest_Record({1, CT_USAGE(0xE3), CT_USAGE(0x04), 1});
   QELInputMapping toCtrl = ConsoleTest_Record({1, CT_USAGE(0xE7), CT_USAGE(0xE0), 1});
   QELKeyBindingMgr_AddRecord(&toA, 3);
   QELKeyBindingMgr_AddRecord(&toCtrl, 3);
   QELKeyBindingMgr_Apply();
   EXPECT_EQ(QELStubLog_Count("QELKeyDelayer_SetHotKeyModifiers(0)"), 1u);
}

TEST_F(KeyBindingTest, NumLockSettingsAddTheirBindings)
{
   Settings({{"qel.keyboard.suppressNumlocks", "TRUE"}, {"qel.keyboard.enableHotkeyNumlockBinding", "TRUE"}});
   QELKeyBindingMgr_Apply();
   EXPECT_EQ(QELKeyBindingMgr_NumBindings(), 2u);
   EXPECT_EQ(QELStubLog_Count("QELOneToOneMapper_SetMapping(0,0x530007,0)"), 1u);
   EXPECT_EQ(QELStubLog_Count("QELRemapper_AddKeyRemap(25.0.25.0,0.0.0,0x110007,0,0,0x530007)"), 1u);
   // Its output flag makes the hot-key Control and Alt keys delayable ones.
   EXPECT_EQ(QELStubLog_Count("QELKeyDelayer_SetHotKeyModifiers(0x44)"), 1u);
}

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

   QELKeyBindingMgr_InvokeCallback(1);
   EXPECT_EQ(loop_.Run(), 1u);
   char pressed[32];
   ASSERT_EQ(Tardb_GetStr(ctx_, "uiHookedKeys/pressed", pressed, sizeof pressed), TARDB_OK);
   EXPECT_STREQ(pressed, "0x38,0x3");

   // A new keylist rebuilds through the watch.
   ASSERT_EQ(Tardb_SetStr(ctx_, "uiHookedKeys/keylist", "0x1e,0xffff"), TARDB_OK);
   records = QELKeyBindingMgr_GroupRecords(0);
   QELInputMapping hot = ConsoleTest_Record({4, HOT, 3, 3, 3, CT_USAGE(0x04), 1, 0, 0, 0, 0, 1});
   EXPECT_EQ(memcmp(records[0].bytes, hot.bytes, QELCONTROL_MAPPING_SIZE), 0);
   EXPECT_EQ(records[1].bytes[0], QELMAPPING_QUOTE);
}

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
   QELKeyBindingMgr_RunPending();
   EXPECT_EQ(action, 1);
}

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
   for (int i = 0; i < 101; i++) {
      list += "0x1e,0;";
   }
   ASSERT_EQ(Tardb_SetStr(ctx_, "uiHookedKeys/keylist", list.c_str()), TARDB_OK);
   EXPECT_DEATH(QELKeyBindingMgr_Rebuild(), "VERIFY main/console/qelKeyBindingMgr.cpp");
   QELKeyBindingMgr_SetEnabledForTest(true, false);
   EXPECT_DEATH(QELKeyBindingMgr_Rebuild(), "NOT_IMPLEMENTED main/console/qelKeyBindingMgr.cpp");
}

TEST_F(KeyBindingTest, ADisabledManagerDoesNotRebuild)
{
   QELKeyBindingMgr_SetEnabledForTest(false, false);
   QELKeyBindingMgr_Rebuild();
   EXPECT_TRUE(QELKeyBindingMgr_GroupRecords(0).empty());
   EXPECT_TRUE(QELStubLog_Get().empty());
}

}  // namespace
