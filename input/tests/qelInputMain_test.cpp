// The input core: power-on and power-off, the stage order, the modifier and
// LED tests, quiesce and resume, and the stops of the paths that do not exist.
#include "input/qelInputStages.h"
#include "platform/qelbase/pooledList.h"
#include "input/tests/inputCoreFixture.h"

namespace {

// The fixture has already powered the input core on, so the test starts by looking at its result:
// slots 2 and 3 hold the keyboard and pointer sources, each with a current state of its own kind,
// and both queues are empty.
TEST_F(InputCoreTest, CoreSourcesLiveFromPowerOnToPowerOff)
{
   for (int32_t i = 0; i < QELINPUT_NUM_SOURCES; i++) {
      EXPECT_EQ(QELInput_IsSlotInUse(i), i == 2 || i == 3) << i;
   }
   EXPECT_EQ(QELInput_GetCoreSource(QELINPUT_KIND_KEYBOARD)->id, 2);
   EXPECT_EQ(QELInput_GetCoreSource(QELINPUT_KIND_POINTER)->id, 3);
   EXPECT_EQ(QELInput_GetCurrentState(2)->kind, QELINPUT_KIND_KEYBOARD);
   EXPECT_EQ(QELInput_GetCurrentState(3)->kind, QELINPUT_KIND_POINTER);
   EXPECT_EQ(QELInput_IncomingCount(), 0u);
   EXPECT_EQ(QELInput_OutgoingCount(), 0u);
   QELInput_PowerOff();
   EXPECT_FALSE(QELInput_IsPowered());
   for (int32_t i = 0; i < QELINPUT_NUM_SOURCES; i++) {
      EXPECT_FALSE(QELInput_IsSlotInUse(i)) << i;
   }
   // After power-off the lookup returns null, so a caller that may run then has to check the
   // result before using it.
   EXPECT_EQ(QELInput_GetCoreSource(QELINPUT_KIND_KEYBOARD), nullptr);
}

// Compares the complete call log, so an added, missing or moved stage fails the test. The key
// delayer is powered in three separate steps, for hot keys, eaten keys and Caps Lock, with other
// stages between them; a stage must keep its place in both lists.
TEST_F(InputCoreTest, StagesPowerOnInOrderAndOffInReverse)
{
   const std::vector<std::string> on = {
      "QELGamingMouse_PowerOn",
      "QELQuote_PowerOn",              "QELHardUngrabFilter_PowerOn",
      "QELRemapper_PowerOn",           "QELKeyDelayer_HotKeyPowerOn",
      "QELOneToOneMapper_PowerOn",     "QELKeyDelayer_EatKeysPowerOn",
      "QELHostCursor_PowerOn",         "QELCoordinateConverter_PowerOn",
      "QELKeyDelayer_CapsLockPowerOn",
   };
   const std::vector<std::string> off = {
      "QELKeyDelayer_CapsLockPowerOff", "QELCoordinateConverter_PowerOff",
      "QELHostCursor_PowerOff",         "QELKeyDelayer_EatKeysPowerOff",
      "QELOneToOneMapper_PowerOff",     "QELKeyDelayer_HotKeyPowerOff",
      "QELRemapper_PowerOff",           "QELHardUngrabFilter_PowerOff",
      "QELQuote_PowerOff",              "QELGamingMouse_PowerOff",
   };
   EXPECT_EQ(QELStubLog_Get(), on);
   // The log still holds the power-on calls made by the fixture, and without clearing it they
   // would stand in front of the power-off names.
   QELStubLog_Clear();
   QELInput_PowerOff();
   EXPECT_EQ(QELStubLog_Get(), off);
}

TEST_F(InputCoreTest, ModifierRequirements)
{
   struct Row {
      // One requirement per modifier, in the order Control, Shift, the pair 0x04 and 0x40, and
      // GUI. Bits 0x01 and 0x04 want the left and right key down, 0x02 and 0x08 accept either
      // state, and a side with neither bit must be up. 0x10 also allows the two sides to be
      // exchanged, so 0x0A accepts everything.
      uint8_t req[4];
      // Left keys are in the low four bits and right keys in the high four. With 0x11 and mask
      // 0x10, Right Control fails as it stands, but exchanged it is the left key down and the
      // right one up, which matches.
      uint8_t mask;
      bool match;
   } rows[] = {
      // Right Control only: matches left-required when sides may swap.
      {{0x11, 0x0A, 0x0A, 0x0A}, 0x10, true},
      {{0x01, 0x0A, 0x0A, 0x0A}, 0x10, false},
      {{0x0A, 0x0A, 0x0A, 0x0A}, 0x00, true},
      {{0x0A, 0x0A, 0x0A, 0x0A}, 0xFF, true},
      // One row per requirement bit, on Shift.
      {{0x0A, 0x01 | 0x08, 0x0A, 0x0A}, 0x02, true},   // 0x01 left down
      {{0x0A, 0x01 | 0x08, 0x0A, 0x0A}, 0x00, false},
      {{0x0A, 0x00 | 0x08, 0x0A, 0x0A}, 0x02, false},  // left must be up
      {{0x0A, 0x02, 0x0A, 0x0A}, 0x20, false},         // 0x02 left any, right must be up
      {{0x0A, 0x02, 0x0A, 0x0A}, 0x02, true},
      {{0x0A, 0x04 | 0x02, 0x0A, 0x0A}, 0x20, true},   // 0x04 right down
      {{0x0A, 0x04 | 0x02, 0x0A, 0x0A}, 0x00, false},
      {{0x0A, 0x08, 0x0A, 0x0A}, 0x20, true},          // 0x08 right any, left must be up
      {{0x0A, 0x08, 0x0A, 0x0A}, 0x02, false},
      {{0x0A, 0x15, 0x0A, 0x0A}, 0x22, true},          // both down, either way
      {{0x0A, 0x11, 0x0A, 0x0A}, 0x22, false},         // left down, right up: both down fails
      {{0x0A, 0x0A, 0x01, 0x0A}, 0x40, false},         // no swap without 0x10
      {{0x0A, 0x0A, 0x11, 0x0A}, 0x40, true},
      {{0x0A, 0x0A, 0x0A, 0x04}, 0x80, true},          // GUI right
      {{0x0A, 0x0A, 0x0A, 0x04}, 0x88, false},
   };
   for (const Row &row : rows) {
      EXPECT_EQ(QELInput_ModifiersMatch(row.req, row.mask), row.match)
         << std::hex << int(row.req[0]) << "." << int(row.req[1]) << "." << int(row.req[2]) << "."
         << int(row.req[3]) << " mask " << int(row.mask);
   }
}

// A requirement of 1 wants the LED lit, 2 wants it dark, and other values such as 0, 3, 7 or 9 are
// ignored. The indexes do not follow the bit order: index 0 tests 0x2, index 1 tests 0x4 and index
// 2 tests 0x1. So LEDs 0x2 satisfy {0, 0, 2}, because bit 0x1 is dark.
TEST_F(InputCoreTest, LEDRequirements)
{
   struct Row {
      uint32_t leds;
      uint32_t req[3];
      bool match;
   } rows[] = {
      {0x2, {1, 0, 0}, true},  {0x2, {2, 0, 0}, false}, {0x2, {0, 0, 2}, true},
      {0x2, {0, 0, 1}, false}, {0x4, {0, 1, 0}, true},  {0x4, {0, 2, 0}, false},
      {0x0, {0, 1, 0}, false}, {0x1, {0, 0, 1}, true},  {0x7, {1, 1, 1}, true},
      {0x7, {1, 1, 2}, false}, {0x0, {2, 2, 2}, true},  {0x0, {3, 7, 9}, true},
   };
   for (const Row &row : rows) {
      QELInputStandIn_SetLEDs(row.leds);
      EXPECT_EQ(QELInput_LEDsMatch(row.req), row.match)
         << row.leds << ": " << row.req[0] << row.req[1] << row.req[2];
   }
   // The LED value is shared beyond this test, so it goes back to 0.
   QELInputStandIn_SetLEDs(0);
}

TEST_F(InputCoreTest, ResumingTwiceQueuesTheDrainOnce)
{
   // Created before the first change so that it sees the queueing. The loop is not run between the
   // two resumes, so the first drain is still pending when the second comes.
   SpineTestLoopRecorder recorder;
   QELInput_SetDrainQuiesced(true);
   QELInput_SetDrainQuiesced(false);
   QELInput_SetDrainQuiesced(false);
   EXPECT_EQ(recorder.Queues(), 1u);
   EXPECT_EQ(recorder.Queued().size(), 1u);
}

TEST_F(InputCoreTest, QuiescedDrainReturnsAndRunningDrainStops)
{
   // Must come before the direct call, since a drain that is not quiesced stops the process, as
   // the death test below expects.
   QELInput_SetDrainQuiesced(true);
   QELInput_DrainCallback();  // quiesced: nothing happens
   QELInput_SetDrainQuiesced(false);
   // The death statement runs in a child process, so the stop does not end the test and the next
   // expectation still runs.
   EXPECT_DEATH(QELInput_DrainCallback(), "VERIFY input/qelInputMain.cpp");
   EXPECT_DEATH(QEL_InputFilters(QELInput_GetCurrentState(2)), "VERIFY input/qelInputMain.cpp");
}

// Checks both sides of the hand-over: the callback sees the records in the order they were
// appended, and the nodes then return to their pool, leaving the list head null and no node in
// use.
TEST_F(InputCoreTest, FlushQueueHandsEveryRecordOverAndEmptiesTheList)
{
   PooledLinkPool *pool = PooledLinkList_CreatePool(sizeof(QELInputState), QELINPUT_POOL_BLOCK);
   PooledLinkList list;
   PooledLinkList_InitList(&list, pool);
   for (uint32_t code : {kKeyA, kKeyB}) {
      PooledLinkNode *n = PooledLinkList_AllocNode(pool);
      auto *s = static_cast<QELInputState *>(PooledLinkList_Payload(n));
      *s = MakeState(QELINPUT_KIND_KEYBOARD, {{code}});
      PooledLinkList_Append(&list, n);
   }
   // Static because the lambda captures nothing and so cannot use an ordinary local. It is cleared
   // since its contents would survive a repeated run of the test.
   static std::vector<uint32_t> seen;
   seen.clear();
   QELInput_FlushQueue(&list, [](QELInputState *s) { seen.push_back(QELInputState_GetFirstEntry(s)->code); });
   EXPECT_EQ(seen, (std::vector<uint32_t>{kKeyA, kKeyB}));
   EXPECT_EQ(list.head, nullptr);
   EXPECT_EQ(PooledLinkList_PoolNodesInUse(pool), 0u);
   // Destroyed last, once the count above has shown that no node is still out.
   PooledLinkList_DestroyPool(pool);
}

// Neither source has been given a sink by this test, so keys, pointer events and commits all reach
// the default one and stop there. Code that sends through a core source has to install its sink
// first.
TEST_F(InputCoreTest, DefaultSinkStops)
{
   QELInputSource *kb = QELInput_GetCoreSource(QELINPUT_KIND_KEYBOARD);
   QELInputSource *ptr = QELInput_GetCoreSource(QELINPUT_KIND_POINTER);
   QELPointerEvent ev;
   QELPointerEvent_Init(&ev);
   EXPECT_DEATH(QELInputSource_SendKey(kb, kKeyA, 1, 0, 0x2), "VERIFY input/qelInputSource.cpp");
   EXPECT_DEATH(QELInputSource_SendPointer(ptr, &ev, 0), "VERIFY input/qelInputSource.cpp");
   EXPECT_DEATH(QELInputSource_Commit(kb), "VERIFY input/qelInputSource.cpp");
}

}  // namespace
