// Input-mapping records: the console-control form, the internal binding and
// the conversions between them.

#include <cstring>
#include <gtest/gtest.h>

#include "main/console/qelControlMgr.h"
#include "main/console/tests/consoleTestSupport.h"
#include "platform/qelbase/logCapture.h"

namespace {

// Checks the conversions between the packed input-mapping record and the internal key binding, in
// both directions. RoundTrip turns a record into a binding and back, and ExpectSameBytes compares
// the result with the input, which covers the record types that must survive unchanged. Other
// tests pin the internal values themselves, because a round trip alone would miss two tables that
// are wrong in matching ways. Input that has no mapping ends in one of two ways: unknown types and
// kinds give zeroed output, while codes outside the tables stop the process.
QELInputMapping RoundTrip(const QELInputMapping &in)
{
   QELKeyBinding b;
   QELControlMgr_ProtocolToBinding(&in, &b);
   QELInputMapping out;
   // The fill makes a byte that the converter leaves unwritten differ from the record, where
   // zeroed memory could hide it.
   memset(&out, 0xAB, sizeof out);
   QELControlMgr_BindingToProtocol(&b, &out);
   return out;
}

void ExpectSameBytes(const QELInputMapping &a, const QELInputMapping &b)
{
   for (size_t i = 0; i < QELCONTROL_MAPPING_SIZE; i++) {
      EXPECT_EQ(a.bytes[i], b.bytes[i]) << "byte " << i;
   }
}

uint8_t Code(int n)
{
   // Wraps into 1 to 12, the range the modifier table accepts: 12 stays 12, 13 becomes 1, and 19,
   // the largest value passed in, becomes 7.
   return uint8_t((n - 1) % 12 + 1);
}

TEST(ControlMgrRecords, RemapRoundTripsEveryModifierLockAndBooleanCode)
{
   for (int c = 1; c <= 12; c++) {
      SCOPED_TRACE(c);
      // Over the twelve passes each modifier slot takes each code once, at its own offset; for c =
      // 12 the slots hold 12, 1, 5 and 7. The locks are rotated so that the three differ within a
      // record, which exposes swapped fields.
      QELInputMapping r = ConsoleTest_Record({
         QELMAPPING_REMAP, Code(c), Code(c + 1), Code(c + 5), Code(c + 7),
         uint8_t(1 + c % 3), uint8_t(1 + (c + 1) % 3), uint8_t(1 + (c + 2) % 3),
         CT_USAGE(0x04 + c), uint8_t(1 + c % 2),
         uint8_t(1 + c % 2), 1, 2, uint8_t(1 + (c + 1) % 2), 2, 1, uint8_t(1 + c % 2), 2,
         CT_USAGE(0x1E + c), uint8_t(1 + (c + 1) % 2),
      });
      ExpectSameBytes(RoundTrip(r), r);
   }
}

TEST(ControlMgrRecords, InternalFormOfARemap)
{
   // Control code 4, Alt 7, Shift 2, GUI 12; locks 1, 2, 3.
   QELInputMapping r = ConsoleTest_Record({QELMAPPING_REMAP, 4, 7, 2, 12, 1, 2, 3, CT_USAGE(0x49),
                                          2, 2, 1, 2, 1, 1, 1, 1, 2, CT_USAGE(0x4C), 2});
   QELKeyBinding b;
   QELControlMgr_ProtocolToBinding(&r, &b);
   EXPECT_EQ(b.kind, QELBINDING_REMAP);
   // Internal slots: Control, Shift, Alt, GUI.
   EXPECT_EQ(b.modifiers[0], 22);
   // The record has Alt before Shift and the binding has them the other way round, so record code
   // 2 lands in slot 1 as 5, and code 7 in slot 2 as 1.
   EXPECT_EQ(b.modifiers[1], 5);
   EXPECT_EQ(b.modifiers[2], 1);
   EXPECT_EQ(b.modifiers[3], 8);
   EXPECT_EQ(b.locks[0], 1u);
   EXPECT_EQ(b.locks[1], 2u);
   // Lock code 3 becomes 0 internally; an internal 3 is out of range, as the death test below
   // shows.
   EXPECT_EQ(b.locks[2], 0u);
   // The usage page, 7, sits in the low half and the key in the high half, so key 0x49 reads
   // 0x00490007.
   EXPECT_EQ(b.key, 0x00490007u);
   EXPECT_EQ(b.keyFlag, 1u);
   EXPECT_EQ(b.modifierMask, 0x85);  // Left Control, Left Alt, Right GUI
   EXPECT_EQ(b.outKey, 0x004C0007u);
   EXPECT_EQ(b.outFlag, 1);
}

TEST(ControlMgrRecords, OneToOneKindFlag)
{
   const struct {
      uint8_t in;
      uint32_t kindFlag;
      // Only 2 sets the flag. The values 0, 3 and 0xFF count as clear and come back as 1, so such
      // records do not round trip byte for byte.
      uint8_t out;
   } cases[] = {{2, 1, 2}, {1, 0, 1}, {0, 0, 1}, {3, 0, 1}, {0xFF, 0, 1}};
   for (const auto &c : cases) {
      QELInputMapping r = ConsoleTest_Record({QELMAPPING_ONE_TO_ONE, CT_USAGE(0xE2), CT_USAGE(0xE3), c.in});
      QELKeyBinding b;
      QELControlMgr_ProtocolToBinding(&r, &b);
      EXPECT_EQ(b.kind, QELBINDING_ONE_TO_ONE);
      EXPECT_EQ(b.fromUsage, 0x00E20007u);
      EXPECT_EQ(b.toUsage, 0x00E30007u);
      EXPECT_EQ(b.kindFlag, c.kindFlag) << int(c.in);
      // Byte 9 is the flag: it follows the type byte and two usages of four bytes each.
      EXPECT_EQ(RoundTrip(r).bytes[9], c.out) << int(c.in);
   }
}

TEST(ControlMgrRecords, HostKeyCallbackAndQuoteRoundTrip)
{
   const QELInputMapping records[] = {
      ConsoleTest_Record({QELMAPPING_HOST_KEY, 4, 4, 1, 1, 3, 3, 3, CT_USAGE(0x2C), 1,
                          1, 2, 1, 2, 1, 2, 1, 2, CT_USAGE(0x2D), 2, 2}),
      ConsoleTest_Record({QELMAPPING_CALLBACK, 4, 4, 1, 1, 3, 3, 3, CT_USAGE(0x29), 1,
                          0x2C, 0x01, 0, 0, 2}),
      ConsoleTest_Record({QELMAPPING_QUOTE, 4, 4, 1, 1, CT_USAGE(0x2C)}),
   };
   for (const QELInputMapping &r : records) {
      SCOPED_TRACE(int(r.bytes[0]));
      ExpectSameBytes(RoundTrip(r), r);
   }
   QELKeyBinding b;
   QELControlMgr_ProtocolToBinding(&records[1], &b);
   // The id is stored low byte first: 0x2C, 0x01, 0, 0 is 0x12C, which is 300.
   EXPECT_EQ(b.callbackId, 300u);
   EXPECT_EQ(b.callbackFlag, 1);
   QELControlMgr_ProtocolToBinding(&records[0], &b);
   EXPECT_EQ(b.hostKeyFlag, 1);
}

TEST(ControlMgrRecords, UnknownTypesAndKindsLeaveTheOutputZeroed)
{
   for (uint8_t type : {0, 6, 200}) {
      QELInputMapping r = ConsoleTest_Record({type, 4, 4, 1, 1, CT_USAGE(0x2C)});
      QELKeyBinding b;
      memset(&b, 0x5A, sizeof b);
      QELControlMgr_ProtocolToBinding(&r, &b);
      QELKeyBinding zero;
      memset(&zero, 0, sizeof zero);
      // The comparison takes in any padding too, so the converter has to clear the whole structure
      // and not just its named fields.
      EXPECT_EQ(memcmp(&b, &zero, sizeof b), 0) << int(type);
   }
   QELKeyBinding b{};
   b.kind = 5;
   b.key = 0x002C0007;
   QELInputMapping out;
   memset(&out, 0xAB, sizeof out);
   QELControlMgr_BindingToProtocol(&b, &out);
   ExpectSameBytes(out, QELInputMapping{});
}

TEST(ControlMgrRecords, EachEatKeysFlagSetsItsBit)
{
   // Flag order: LCtrl, RCtrl, LAlt, RAlt, LShift, RShift, LGui, RGui;
   // mask bits: LCtrl, LShift, LAlt, LGui, RCtrl, RShift, RAlt, RGui.
   const uint8_t bit[8] = {0, 4, 2, 6, 1, 5, 3, 7};
   for (int i = 0; i < 8; i++) {
      uint8_t flags[8] = {1, 1, 1, 1, 1, 1, 1, 1};
      // 2 means set and 1 means clear. Flag 1, right Control, goes to bit 4 and gives the mask
      // 0x10.
      flags[i] = 2;
      EXPECT_EQ(QELControlMgr_EatKeysToMask(flags), 1u << bit[i]) << i;
   }
   const uint8_t none[8] = {};
   EXPECT_EQ(QELControlMgr_EatKeysToMask(none), 0);
}

TEST(ControlMgrRecords, ReverseModifierCodesOfTheRemapperOnlyStates)
{
   const uint8_t internal[4] = {17, 18, 25, 0};
   uint8_t codes[4];
   QELControlMgr_ModifiersToProtocol(internal, codes);
   // The output is in record order, so codes[1] comes from internal slot 2 and codes[2] from slot
   // 1.
   EXPECT_EQ(codes[0], 5);  // Control 17
   EXPECT_EQ(codes[1], 4);  // Alt 25
   EXPECT_EQ(codes[2], 6);  // Shift 18
   EXPECT_EQ(codes[3], 1);  // GUI 0
}

TEST(ControlMgrRecordsDeathTest, CodesOutsideTheTablesStop)
{
   QELKeyBinding b;
   // 0 and 13 lie just outside the modifier codes 1 to 12, and 4 just outside the lock codes 1 to
   // 3. Each conversion runs in a child process, so its stop does not end the test.
   QELInputMapping zeroMod = ConsoleTest_Record({QELMAPPING_QUOTE, 0, 1, 1, 1});
   QELInputMapping mod13 = ConsoleTest_Record({QELMAPPING_QUOTE, 13, 1, 1, 1});
   QELInputMapping lock4 = ConsoleTest_Record({QELMAPPING_REMAP, 1, 1, 1, 1, 4, 3, 3});
   EXPECT_DEATH(QELControlMgr_ProtocolToBinding(&zeroMod, &b), "NOT_IMPLEMENTED main/console/qelControlMgr.cpp");
   EXPECT_DEATH(QELControlMgr_ProtocolToBinding(&mod13, &b), "NOT_IMPLEMENTED main/console/qelControlMgr.cpp");
   EXPECT_DEATH(QELControlMgr_ProtocolToBinding(&lock4, &b), "NOT_IMPLEMENTED main/console/qelControlMgr.cpp");
   const uint8_t internal3[4] = {3, 0, 0, 0};
   uint8_t codes[4];
   EXPECT_DEATH(QELControlMgr_ModifiersToProtocol(internal3, codes), "NOT_IMPLEMENTED main/console/qelControlMgr.cpp");
   const uint32_t lock3[3] = {0, 3, 0};
   uint8_t lockCodes[3];
   EXPECT_DEATH(QELControlMgr_LocksToProtocol(lock3, lockCodes), "NOT_IMPLEMENTED main/console/qelControlMgr.cpp");
}

TEST(ControlMgrLifecycle, PowerOnLeavesNothingToPowerOffAndConnectionsAreLogged)
{
   ASSERT_TRUE(QELControlMgr_Init());
   QELControlMgr_PowerOn();
   QELControlMgr_PowerOff();
   LogCapture capture;
   QELControlMgr_NewVNCConnection(7);
   QELControlMgr_RemoveVNCConnection(7);
   EXPECT_EQ(capture.Count("QELControlMgr: New VNC connection 7\n"), 1u);
   EXPECT_EQ(capture.Count("QELControlMgr: Remove VNC connection 7\n"), 1u);
   QELControlMgr_Exit();
}

}  // namespace
