/*
 * Builds the replay's slot-to-handler table and checks it through its lookup functions and as a
 * raw page of 64-bit words. The table is process-wide, so a registration made by one test lasts
 * until the next build; tests that depend on its contents therefore begin by building it
 * themselves. Registrations passed to the build are added to the built-in ones, and slots with
 * neither get the unsupported handler. The remaining tests cover counter names, control names, log
 * text and the process-ending checks.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <set>

#include "main/qelHost.h"
#include "platform/qelbase/logCapture.h"
#include "role/replay/replayFifoCmdTable.h"
#include "public/replayWire.h"

namespace {

// Serves as a registered handler with an address of its own, so a lookup that returns it proves
// the registration reached the table.
uint32_t Handled(const uint8_t *, uint32_t) { return REPLAY_STATUS_HANDLED; }

// Reads the table as raw words, which lets the tests compare stored addresses with what the lookup
// returns.
const uint64_t *Page() { return static_cast<const uint64_t *>(ReplayFifo_CmdTablePage()); }

TEST(ReplayCmdTable, SlotsHoldTheirHandlersAndTheTailIsZero)
{
   // INSERT_FENCE is not among the built-in registrations, so its slot shows that an extra one is
   // added to them.
   const ReplayFifoCmdRegistration extra[] = {{REPLAY_CONTROL_INSERT_FENCE, Handled, 0}};
   ReplayFifo_BuildCmdTable(extra);

   std::set<uint32_t> registered;
   for (const ReplayFifoCmdRegistration &r : ReplayFifo_BuiltinRegistrations()) {
      registered.insert(r.slot);
      EXPECT_TRUE(ReplayFifo_IsOwnHandlerSlot(r.slot)) << r.slot;
      EXPECT_EQ(ReplayFifo_SlotHandler(r.slot), r.handler) << r.slot;
   }
   EXPECT_EQ(ReplayFifo_SlotHandler(REPLAY_CONTROL_INSERT_FENCE), &Handled);

   uint32_t own = 0;
   // Two views of each slot must agree: the handler the lookup returns and the address stored in
   // the page. A slot without a handler of its own still holds a callable address, never zero.
   for (uint32_t slot = 0; slot < kReplaySlotCount; slot++) {
      own += ReplayFifo_IsOwnHandlerSlot(slot);
      if (!ReplayFifo_IsOwnHandlerSlot(slot)) {
         EXPECT_EQ(ReplayFifo_SlotHandler(slot), &ReplayFifo_CmdUnsupported) << slot;
      }
      EXPECT_EQ(Page()[slot], reinterpret_cast<uint64_t>(ReplayFifo_SlotHandler(slot)));
   }
   EXPECT_EQ(own, kReplayFifoOwnHandlerSlots);
   // 512 words of 8 bytes fill 4096 bytes, so everything after the last slot up to the end of the
   // page must be zero.
   for (uint32_t i = kReplaySlotCount; i < 512; i++) {
      EXPECT_EQ(Page()[i], 0u) << i;
   }
   EXPECT_EQ(registered.size(), 16u) << "15 commands that stop and the ignored PRESENT_READBACK";
   // 1040 is accepted and does nothing; 1068 is handled as ignored.
   EXPECT_EQ(ReplayFifo_SlotHandler(ReplayWire_SlotOfId(SVGA_3D_CMD_SURFACE_DEFINE)), &ReplayFifo_CmdUnsupported);
   EXPECT_EQ(ReplayFifo_SlotHandler(ReplayWire_SlotOfId(SVGA_3D_CMD_PRESENT_READBACK))(nullptr, 0),
             REPLAY_STATUS_HANDLED);
   EXPECT_EQ(ReplayFifo_SlotHandler(REPLAY_CONTROL_DEAD1)(nullptr, 0), REPLAY_STATUS_UNSUPPORTED);
}

TEST(ReplayCmdTable, CounterNames)
{
   // Building with no extras drops the INSERT_FENCE handler another test may have left, which the
   // "invalid" expectations below rely on.
   ReplayFifo_BuildCmdTable({});
   struct Case {
      uint32_t slot;
      const char *own;
   } cases[] = {
      {REPLAY_CONTROL_INSERT_FENCE, "QELREPLAY_CONTROL_INSERT_FENCE_ReplayFifo"},
      {REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, "QELREPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE_ReplayFifo"},
      {REPLAY_CONTROL_SANDBOX_GET_QEL_CAPS, "QELREPLAY_SANDBOX_GET_QEL_CAPS_ReplayFifo"},
      {REPLAY_CONTROL_SANDBOX_DX_GET_SO_STATE, "QELREPLAY_SANDBOX_DX_GET_SO_OFFSET_ReplayFifo"},
      {ReplayWire_SlotOfId(SVGA_3D_CMD_DX_DRAW), "SVGA_3D_CMD_DX_DRAW_ReplayFifo"},
      {ReplayWire_SlotOfId(1185), "SVGA_3D_CMD_DX_DEFINE_SHADERRESOURCE_VIEW_ReplayFifo"},
      {ReplayWire_SlotOfId(1200), "SVGA_3D_CMD_DX_DESTROY_SAMPLER_STATE_ReplayFifo"},
   };
   for (const Case &c : cases) {
      EXPECT_STREQ(ReplayFifo_OwnSlotCounterName(c.slot), c.own);
      // Until a handler is registered the slot counts as invalid.
      EXPECT_STREQ(ReplayFifo_SlotCounterName(c.slot), "ReplayFifoCmdInvalid");
   }
   EXPECT_STREQ(ReplayFifo_SlotCounterName(REPLAY_CONTROL_DEAD1), "ReplayFifoCmdInvalid");
   EXPECT_EQ(ReplayFifo_OwnSlotCounterName(REPLAY_CONTROL_DEAD1), nullptr);
   EXPECT_STREQ(ReplayFifo_SlotCounterName(REPLAY_CONTROL_DEFINE_SCREENS),
                "QELREPLAY_CONTROL_DEFINE_SCREENS_ReplayFifo");

   const ReplayFifoCmdRegistration extra[] = {{ReplayWire_SlotOfId(SVGA_3D_CMD_DX_DRAW), Handled, 0}};
   ReplayFifo_BuildCmdTable(extra);
   EXPECT_STREQ(ReplayFifo_SlotCounterName(ReplayWire_SlotOfId(SVGA_3D_CMD_DX_DRAW)),
                "SVGA_3D_CMD_DX_DRAW_ReplayFifo");

   // Two slots with one name would add into the same counter; insert() returns false on the first
   // duplicate. Slots without a name return null and are skipped.
   std::set<std::string> names;
   for (uint32_t slot = 0; slot < kReplaySlotCount; slot++) {
      if (const char *n = ReplayFifo_OwnSlotCounterName(slot)) {
         EXPECT_TRUE(names.insert(n).second) << n;
      }
   }
}

TEST(ReplayCmdTable, ControlNames)
{
   EXPECT_STREQ(ReplayFifo_ControlCmdName(0), "DefineScreens");
   EXPECT_STREQ(ReplayFifo_ControlCmdName(82), "SandboxMemcopyData");
   EXPECT_STREQ(ReplayFifo_ControlCmdName(83), "ControlCmdUnknown");
   EXPECT_STREQ(ReplayFifo_ControlCmdName(0xFFFFFFFF), "ControlCmdUnknown");
}

TEST(ReplayCmdTable, LogControlCmdForms)
{
   LogCapture capture;
   // The initialiser gives face 1 before mip 2, while the log line prints mip first.
   ReplayUploadEntireImage upload{7, 1, 2, 4096};
   ReplayFifo_LogControlCmd(REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, reinterpret_cast<const uint8_t *>(&upload),
                            sizeof upload);
   ReplayFifo_LogControlCmd(90, nullptr, 0);
   ReplayFifo_LogControlCmd(REPLAY_CONTROL_INSERT_FENCE, reinterpret_cast<const uint8_t *>(&upload), 3);
   ReplayFifo_LogControlCmd(REPLAY_CONTROL_DEAD1, nullptr, 0);
   // The low 8 bits of a handle are its type and the rest its offset: 0x123402 logs as type 2,
   // offset 0x1234.
   ReplayDataHandleAndSize caps{(0x1234ull << 8) | 2, 12};
   ReplayFifo_LogControlCmd(REPLAY_CONTROL_SANDBOX_GET_QEL_CAPS, reinterpret_cast<const uint8_t *>(&caps),
                            sizeof caps);
   EXPECT_EQ(capture.Count("ControlCmd: UploadEntireImage (sid=7, mip=2, face=1, sizeInBytes=4096)\n"), 1u);
   EXPECT_EQ(capture.Count("ControlCmd: Unknown Control Cmd: 90\n"), 1u);
   EXPECT_EQ(capture.Count("ControlCmd: InsertFence: Invalid size=3\n"), 1u);
   EXPECT_EQ(capture.Count("ControlCmd: Dead1 (controlId=6)\n"), 1u);
   EXPECT_EQ(capture.Count("ControlCmd: SandboxGetQELCaps (handle=(type=2, offset=0x1234), dataSize=12)\n"), 1u);
}

TEST(ReplayCmdTableDeathTest, ProtectionAndVerification)
{
   ReplayFifo_BuildCmdTable({});
   ReplayFifo_BuildCmdTable({});  // a second build is harmless
   EXPECT_EQ(ReplayFifo_SlotHandler(5), ReplayFifo_SlotHandler(5));

   uint64_t differing[512];
   memcpy(differing, ReplayFifo_CmdTablePage(), sizeof differing);
   // One flipped bit in one slot of a copy is enough for verification to end the process.
   differing[6] ^= 1;
   EXPECT_DEATH(ReplayFifo_VerifyCmdTable(differing), "VERIFY role/replay/replayFifoCmdTable.cpp");

   // The write is tried only where the system page has the table's size of 4096 bytes.
   if (getpagesize() == 4096) {
      // A fault (reported by ASan in the sanitizer build) ends the process.
      EXPECT_DEATH(const_cast<uint64_t *>(Page())[0] = 0, "");
   }
   // DEAD1 is not a slot that may have its own handler, so registering one ends the process during
   // the build.
   const ReplayFifoCmdRegistration outside[] = {{REPLAY_CONTROL_DEAD1, Handled, 0}};
   EXPECT_DEATH(ReplayFifo_BuildCmdTable(outside), "VERIFY role/replay/replayFifoCmdTable.cpp");
}

}  // namespace
