// The key-binding manager with the real input stages: what a rebuild
// installs in the quote filter, the key delayer, the remapper, the
// one-to-one mapper and the host keys, and that clearing and power-off take
// it all out again.
#include <gtest/gtest.h>

#include "input/qelHostKey.h"
#include "input/qelInput.h"
#include "input/qelKeyDelayer.h"
#include "input/qelOneToOneMapper.h"
#include "input/qelQuote.h"
#include "input/qelRemapper.h"
#include "main/console/qelGrab.h"
#include "main/console/qelKeyBindingMgr.h"
#include "main/console/tests/consoleTestSupport.h"
#include "main/qelLocks.h"
#include "main/qelMain.h"
#include "main/qelPollClients.h"
#include "platform/qelbase/logCapture.h"

namespace {

void Count(void *arg)
{
   ++*static_cast<int *>(arg);
}

#define HOT 4, 4, 1, 1
#define CTRL_ALT_HELD 2, 1, 2, 1, 1, 1, 1, 1

class KeyBindingStagesTest : public ConsoleTest {
protected:
   void SetUp() override
   {
      ConsoleTest::SetUp();
      QEL_Lock();
      QELInput_PowerOn();
      QELHostKey_PowerOn();
      QEL_Unlock();
      QELGrab_Init();
      ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
      QELKeyBindingMgr_SetEnabledForTest(true, true);
   }
   void TearDown() override
   {
      QELKeyBindingMgr_PowerOff();
      QELGrab_Exit();
      QEL_Lock();
      QELHostKey_PowerOff();
      QELInput_PowerOff();
      QEL_Unlock();
      ConsoleTest::TearDown();
   }
   // A one-to-one mapping, two remaps (one of them delayed), a host key that
   // ungrabs, the quote key and a registered callback, all in group 1.
   void Bind()
   {
      const QELInputMapping records[] = {
         ConsoleTest_Record({1, CT_USAGE(0x04), CT_USAGE(0x05), 1}),
         ConsoleTest_Record({2, HOT, 3, 3, 3, CT_USAGE(0x49), 1, CTRL_ALT_HELD, CT_USAGE(0x4C), 1}),
         ConsoleTest_Record({3, HOT, 3, 3, 3, CT_USAGE(0x3A), 1, CTRL_ALT_HELD, CT_USAGE(0x3B), 1, 2}),
         ConsoleTest_Record({5, HOT, CT_USAGE(0x2C)}),
      };
      for (const QELInputMapping &r : records) {
         QELKeyBindingMgr_AddRecord(&r, 1);
      }
      QELInputMapping callback = ConsoleTest_Record({4, HOT, 3, 3, 3, CT_USAGE(0x29), 1});
      QELKeyBindingMgr_Register(&callback, 1, Count, &calls_, 0);
      QELKeyBindingMgr_Apply();
   }
   static void ExpectNothingInstalled()
   {
      EXPECT_EQ(QELRemapper_NumEntries(), 0u);
      EXPECT_EQ(QELOneToOneMapper_Count(), 0u);
      EXPECT_EQ(QELHostKey_NumInUse(), 0u);
      EXPECT_FALSE(QELQuote_GetView().enabled);
   }
   int calls_ = 0;
};

TEST_F(KeyBindingStagesTest, ApplyInstallsEveryBindingInTheStages)
{
   Bind();
   ASSERT_EQ(QELKeyBindingMgr_NumBindings(), 5u);
   EXPECT_EQ(QELOneToOneMapper_Count(), 1u);
   EXPECT_TRUE(QELQuote_GetView().enabled);
   EXPECT_EQ(QELHostKey_NumInUse(), 1u);
   // The remap, the host key's callback and the registered callback, in
   // list order.
   ASSERT_EQ(QELRemapper_NumEntries(), 3u);
   QELRemapEntryView remap, hostKey, callback;
   ASSERT_TRUE(QELRemapper_GetEntryView(0, &remap));
   ASSERT_TRUE(QELRemapper_GetEntryView(1, &hostKey));
   ASSERT_TRUE(QELRemapper_GetEntryView(2, &callback));
   EXPECT_EQ(remap.isRemap, 1);
   EXPECT_EQ(remap.code, QELInput_HIDCode(7, 0x49));
   EXPECT_EQ(remap.outputCode, QELInput_HIDCode(7, 0x4C));
   ASSERT_GE(remap.numOutputEvents, 1u);
   for (uint32_t i = 0; i < remap.numOutputEvents; i++) {
      EXPECT_EQ(remap.outputEvents[i].flags, QELREMAP_FLAG_MADE) << i;
   }
   EXPECT_EQ(remap.outputEvents[remap.numOutputEvents - 1].code, QELInput_HIDCode(7, 0x4C));
   // The hot-key state travels as internal code 22 for Control and Alt.
   EXPECT_EQ(remap.modifierSpec, 22u | 22u << 16);
   EXPECT_EQ(hostKey.isRemap, 0);
   EXPECT_EQ(hostKey.code, QELInput_HIDCode(7, 0x3A));
   EXPECT_EQ(hostKey.kind, 0u);
   EXPECT_EQ(callback.code, QELInput_HIDCode(7, 0x29));
   EXPECT_NE(callback.callback, nullptr);
}

TEST_F(KeyBindingStagesTest, QueuedCallbacksRunAsTheRemapperAction)
{
   gQEL.poweredOn = true;
   Bind();
   QELRemapEntryView hostKey, callback;
   ASSERT_TRUE(QELRemapper_GetEntryView(1, &hostKey));
   ASSERT_TRUE(QELRemapper_GetEntryView(2, &callback));
   // Standing in for the matching step: both combinations were pressed.
   QELRemapper_QueueCallbackForTest(hostKey.handle);
   QELRemapper_QueueCallbackForTest(callback.handle);
   LogCapture capture;
   QELRemapper_ProcessAction();
   EXPECT_EQ(capture.Count("QELGrab: Ungrab hard\n"), 1u);
   // The registered callback is posted to the main loop by the manager.
   QELKeyBindingMgr_RunPending();
   loop_.Run();
   EXPECT_EQ(calls_, 1);
   gQEL.poweredOn = false;
}

TEST_F(KeyBindingStagesTest, ClearingAndPowerOffLeaveNothingInstalled)
{
   Bind();
   QELKeyBindingMgr_ResetGroup(1);
   ExpectNothingInstalled();
   EXPECT_EQ(QELKeyDelayer_GetHotKeyView().modifierMask, 0u);
   Bind();
   QELKeyBindingMgr_PowerOff();
   ExpectNothingInstalled();
   ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
   QELKeyBindingMgr_SetEnabledForTest(true, true);
}

}  // namespace
