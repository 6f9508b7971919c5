/*
 * Runs the LVG device client against an in-memory fake and checks what the device side would see:
 * register writes in order, event bits, published buffers and queue words. The LVGDevice_ calls
 * take no device argument and work on one shared state, so a test must bring the fake up first and
 * attach the areas before it uses slots, records or the queue. Events and writes left by the setup
 * are dropped before the step under test. The slot-bit protocol is also tested alone, and finally
 * with a reader thread running against the writer.
 */
#include "lib/svga/lvgDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "lib/svga/testsupport/lvgFakeDevice.h"

namespace {

using Writes = std::vector<std::pair<uint32_t, uint64_t>>;

// Bit n stands for event n, so Ev({0, 4}) is 0x11. Event numbers must stay below 32, the width of
// the shifted word.
uint32_t Ev(std::initializer_list<uint32_t> bits)
{
   uint32_t m = 0;
   for (uint32_t b : bits) {
      m |= 1u << b;
   }
   return m;
}

TEST(LVGSlotBits, ReaderWithNothingNewGetsBusyAndLeavesLockFree)
{
   alignas(8) LVGSlotBits h = {};
   // BUSY has two causes: the lock is held, or the slot has nothing unread. Here it is the second,
   // so the lock must be free again afterwards or the writer below could not get in.
   EXPECT_EQ(LVGSlotBits_ReaderTryLock(&h, 5), LVG_SLOT_BUSY);
   EXPECT_EQ(h.lock, LVG_LOCK_FREE);
   // A writer holding the lock makes both tries fail.
   EXPECT_EQ(LVGSlotBits_WriterTryLock(&h, 5), 1u);
   EXPECT_EQ(LVGSlotBits_ReaderTryLock(&h, 5), LVG_SLOT_BUSY);
   EXPECT_EQ(LVGSlotBits_WriterTryLock(&h, 5), LVG_SLOT_BUSY);
   // Publishing also gives up the writer's lock; until then both sides are shut out, as the two
   // tries above show.
   EXPECT_EQ(LVGSlotBits_Publish(&h, 5, 1), 1u);
   EXPECT_EQ(h.lock, LVG_LOCK_FREE);
   // A lock word the device set to a foreign value makes every try fail.
   h.lock = 7;
   EXPECT_EQ(LVGSlotBits_WriterTryLock(&h, 5), LVG_SLOT_BUSY);
   EXPECT_EQ(LVGSlotBits_ReaderTryLock(&h, 5), LVG_SLOT_BUSY);
   // A failed try must leave the foreign value in place rather than overwrite or release a lock it
   // does not own.
   EXPECT_EQ(h.lock, 7u);
}

TEST(LVGSlotBits, TwoPublishesWithoutReadLeaveTheLatestOppositeTheReadBit)
{
   alignas(8) LVGSlotBits h = {};
   uint8_t bufs[2][4] = {};
   for (uint8_t v : {uint8_t(1), uint8_t(2)}) {
      // The writer gets the buffer opposite the read bit. Nobody reads between the two rounds, so
      // the read bit stays 0 and both rounds get buffer 1, where the value 2 replaces the 1.
      const uint32_t b = LVGSlotBits_WriterLock(&h, 0);
      EXPECT_EQ(b, 1u - LVGSlotBits_ReadBit(&h, 0));
      bufs[b][0] = v;
      LVGSlotBits_Publish(&h, 0, b);
   }
   // Published and read bits that differ mean the slot holds something unread.
   EXPECT_NE(LVGSlotBits_Published(&h, 0), LVGSlotBits_ReadBit(&h, 0));
   const uint32_t b = LVGSlotBits_ReaderTryLock(&h, 0);
   ASSERT_NE(b, LVG_SLOT_BUSY);
   EXPECT_EQ(h.lock, LVG_LOCK_READER);
   EXPECT_EQ(bufs[b][0], 2);
   LVGSlotBits_ReaderDone(&h, 0);
   EXPECT_EQ(h.lock, LVG_LOCK_FREE);
   // One read acknowledges both publishes, although the first record was never seen; a third
   // publish has not happened, so 3 is not yet acknowledged.
   EXPECT_TRUE(LVGSlotBits_Acknowledged(&h, 2));
   EXPECT_FALSE(LVGSlotBits_Acknowledged(&h, 3));
   EXPECT_EQ(LVGSlotBits_ReaderTryLock(&h, 0), LVG_SLOT_BUSY);
}

TEST(LVGSlotBits, OutOfRangeSlotStops)
{
   alignas(8) LVGSlotBits h = {};
   // Slots run from 0 to 31, so 32 is the first bad one. The plain query checks the range as the
   // lock call does.
   EXPECT_DEATH(LVGSlotBits_WriterTryLock(&h, 32), "VERIFY .*lvgDevice");
   EXPECT_DEATH(LVGSlotBits_Published(&h, 40), "VERIFY .*lvgDevice");
}

TEST(LVGDevice, RaisingAnAlreadyPendingEventNeitherRingsNorMarksAgain)
{
   LVGFakeDevice dev;
   dev.Bring();
   LVGDevice_Signal(9);
   EXPECT_TRUE(dev.Doorbell());
   // Cleared by hand so that a second ring would show up in the register.
   dev.regs[LVG_REG_DOORBELL / 8] = 0;
   dev.pending1[0] &= ~1u; // the device took event 0 but not 9
   LVGDevice_Signal(9);
   // Event 9 is still pending from the first signal, so the second one stops there: event 0, which
   // the device has taken, is not raised again either.
   EXPECT_FALSE(dev.Doorbell());
   EXPECT_EQ(dev.pending1[0], Ev({9}));
   LVGDevice_Flush(); // nothing was marked pending
   EXPECT_FALSE(dev.Doorbell());
   EXPECT_DEATH(LVGDevice_RaiseEvent(64), "VERIFY .*lvgDevice");
}

TEST(LVGDevice, WriteSlot1WithThePublishedRecordSignalsNothing)
{
   LVGFakeDevice dev;
   dev.Bring();
   dev.AttachAll();
   dev.TakeEvents();
   uint8_t rec[LVG_SLOT1_RECORD] = {};
   // Just byte 24 is non-zero, so a comparison that left out the end of the record would miss the
   // change and signal nothing.
   rec[24] = 9;
   LVGDevice_WriteSlot1(rec);
   EXPECT_EQ(dev.TakeEvents(), Ev({0, LVG_EVENT_SLOT1}));
   // The count is compared too, since a publish that raised no event would pass the event check
   // unnoticed.
   const uint64_t count = dev.slotArea.bits.publishCount;
   LVGDevice_WriteSlot1(rec);
   EXPECT_EQ(dev.TakeEvents(), 0u);
   EXPECT_EQ(dev.slotArea.bits.publishCount, count);
}

TEST(LVGDevice, InitChecksVersionAndCopiesState)
{
   LVGFakeDevice dev;
   dev.Install();
   // Register constants are byte offsets while regs is an array of 64-bit words, hence the
   // division by 8.
   dev.regs[LVG_REG_DEVICE_VALUE / 8] = 0x55;
   const LVGConfig c = dev.Config();
   LVGDevice_Init(&c, false);
   EXPECT_TRUE(dev.writes.empty());
   EXPECT_EQ(LVGDevice_State()->initialised, 1);
   EXPECT_EQ(LVGDevice_State()->deviceValue, 0x55u);
   EXPECT_EQ(LVGDevice_State()->config.regs, dev.regs);
   LVGDevice_Init(&c, true);
   // The version check writes 0 to offset 0 and then finds the device's version there; the fake
   // answers 1, which is accepted. Without the check no register is written at all.
   EXPECT_EQ(dev.writes, (Writes{{0, 0}}));
   EXPECT_EQ(dev.regs[0], 1u);
   LVGDevice_ClearState();
   EXPECT_EQ(LVGDevice_State()->initialised, 0);
}

TEST(LVGDevice, UnexpectedVersionPanicsWithTheSignedWord)
{
   // The fake is set up inside the death statement, so the panic and all changes to the shared
   // state stay in the child process.
   EXPECT_DEATH(
       {
          LVGFakeDevice dev;
          dev.version = 2;
          dev.Install();
          const LVGConfig c = dev.Config();
          LVGDevice_Init(&c, true);
       },
       "LVGDevice: VG device using unexpected version: 2\n");
   // An all-ones version word must print as -1, not as a large unsigned number.
   EXPECT_DEATH(
       {
          LVGFakeDevice dev;
          dev.version = ~0ull;
          dev.Install();
          const LVGConfig c = dev.Config();
          LVGDevice_Init(&c, true);
       },
       "unexpected version: -1\n");
}

// One row of the operation table. What prepare writes and signals is thrown away; writes lists the
// exact (byte offset, value) pairs that op must produce, in order, and events is the whole first
// pending word afterwards.
struct OpCase {
   const char *name;
   std::function<void(LVGFakeDevice &)> prepare;
   std::function<void(LVGFakeDevice &)> op;
   Writes writes;
   uint32_t events;
};

// All ones is the handle value of a descriptor that refers to nothing, as the detach and reset
// cases expect.
constexpr uint64_t kAll = ~0ull;

TEST(LVGDevice, OperationsWriteRegistersAndSignalEvents)
{
   const auto none = [](LVGFakeDevice &) {};
   const auto attach = [](LVGFakeDevice &d) { d.AttachAll(); };
   uint8_t rec72[LVG_SLOT0_RECORD] = {1};
   uint8_t rec25[LVG_SLOT1_RECORD] = {2};
   uint8_t rec48[LVG_RECORD] = {3};
   // A descriptor starts with its handle and ends with its size. The values differ within each
   // one, so swapped fields would show: pd must appear as 1, 16, 8 at offsets 96, 104 and 112. The
   // entry table's handle 7 appears in no expected write.
   const LVGMemDesc pd = {1, 16, 8}, ed = {2, 32, 8}, td = {7, 0x1000, 64};
   const std::vector<OpCase> cases = {
       {"init without check",
        none,
        [](LVGFakeDevice &d) {
           const LVGConfig c = d.Config();
           LVGDevice_Init(&c, false);
        },
        {},
        0},
       {"init with check",
        none,
        [](LVGFakeDevice &d) {
           const LVGConfig c = d.Config();
           LVGDevice_Init(&c, true);
        },
        {{0, 0}},
        0},
       {"setup entry table",
        none,
        [&](LVGFakeDevice &d) { LVGDevice_SetupEntryTable(&td, d.table); },
        {{32, 0x1000}, {40, 1}, {48, 64}, {56, 1}},
        0},
       {"select entry",
        none,
        [](LVGFakeDevice &d) { LVGDevice_SelectEntry(2, d.entry, sizeof d.entry); },
        {{64, 2}, {80, sizeof(LVGFakeDevice::entry)}, {88, 1}},
        0},
       {"bitmaps 1",
        none,
        [&](LVGFakeDevice &d) { LVGDevice_SetEventBitmaps1(&pd, d.pending1, &ed, d.enable1); },
        {{96, 1}, {104, 16}, {112, 8}, {120, 2}, {128, 32}, {136, 8}, {144, 1}},
        0},
       {"bitmaps 2",
        none,
        [&](LVGFakeDevice &d) { LVGDevice_SetEventBitmaps2(&pd, d.pending2, &ed, d.enable2); },
        {{160, 1}, {168, 16}, {176, 8}, {184, 2}, {192, 32}, {200, 8}, {208, 1}},
        0},
       {"reset bitmaps 2",
        none,
        [](LVGFakeDevice &) { LVGDevice_ResetEventBitmaps2(); },
        {{160, kAll}, {168, 0}, {176, 0}, {184, kAll}, {192, 0}, {200, 0}, {208, 0}},
        0},
       {"kick", none, [](LVGFakeDevice &) { LVGDevice_Kick(); }, {{152, 1}}, Ev({0, 13})},
       {"ack",
        [](LVGFakeDevice &d) { d.pending2[0] = 2; },
        [](LVGFakeDevice &d) {
           // The kick's own event and doorbell write are dropped, so the row proves that taking
           // the acknowledgement writes and signals nothing.
           LVGDevice_Kick();
           d.TakeEvents();
           d.writes.clear();
           // The acknowledgement is the bit with value 2 that prepare put into the second pending
           // bitmap. Taking it ends the kicked state and uses it up, so a second take fails.
           EXPECT_TRUE(LVGDevice_TakeAck());
           EXPECT_FALSE(LVGDevice_Kicked());
           EXPECT_FALSE(LVGDevice_TakeAck());
        },
        {},
        0},
       {"attach slot area",
        none,
        [](LVGFakeDevice &d) {
           const LVGMemDesc a = {4, 8, 226};
           LVGDevice_AttachSlotArea(&a, &d.slotArea);
           const auto *att = reinterpret_cast<const LVGAttachment *>(d.entry);
           EXPECT_EQ(att[0].valid, 1u);
           EXPECT_EQ(att[0].desc.size, 226u);
        },
        {{152, 1}},
        Ev({0, 2})},
       {"detach slot area",
        attach,
        [](LVGFakeDevice &d) {
           // Attaching and detaching the slot area raise the same event 2, unlike the buffer (5
           // and 6) and the records (8 and 9), so the entry's contents must tell which of the two
           // happened.
           LVGDevice_DetachSlotArea();
           const auto *att = reinterpret_cast<const LVGAttachment *>(d.entry);
           EXPECT_EQ(att[0].valid, 0u);
           EXPECT_EQ(att[0].desc.handle, kAll);
        },
        {{152, 1}},
        Ev({0, 2})},
       {"attach buffer",
        none,
        [](LVGFakeDevice &d) {
           const LVGMemDesc a = {4, 0, 6216};
           LVGDevice_AttachBuffer(&a, &d.buffer);
        },
        {{152, 1}},
        Ev({0, 5})},
       {"detach buffer",
        attach,
        [](LVGFakeDevice &) { LVGDevice_DetachBuffer(); },
        {{152, 1}},
        Ev({0, 6})},
       {"attach records",
        none,
        [](LVGFakeDevice &d) {
           const LVGMemDesc a = {4, 0, 64};
           LVGDevice_AttachRecords(&a, d.records);
        },
        {{152, 1}},
        Ev({0, 8})},
       {"detach records",
        attach,
        [](LVGFakeDevice &) { LVGDevice_DetachRecords(); },
        {{152, 1}},
        Ev({0, 9})},
       {"attach queue",
        none,
        [](LVGFakeDevice &d) {
           // Two areas are attached and events 10 and 11 both rise, yet one doorbell write has to
           // cover them.
           const LVGMemDesc a = {4, 0, 64};
           LVGDevice_AttachQueue(&a, d.queueArea, d.queueState);
        },
        {{152, 1}},
        Ev({0, 10, 11})},
       {"detach queue",
        attach,
        [](LVGFakeDevice &) { LVGDevice_DetachQueue(); },
        {{152, 1}},
        Ev({0, 10, 11})},
       {"flags newly set",
        attach,
        [](LVGFakeDevice &) { LVGDevice_SetBufferFlags(5); },
        {{152, 1}},
        Ev({0, 7})},
       {"flags already set",
        [](LVGFakeDevice &d) {
           d.AttachAll();
           // Flags 5 already include the requested 4, so nothing changes and nothing may be
           // signalled.
           d.buffer.flags = 5;
        },
        [](LVGFakeDevice &) { LVGDevice_SetBufferFlags(4); },
        {},
        0},
       {"clear slot 0 on zero", attach, [](LVGFakeDevice &) { LVGDevice_ClearSlot0(); }, {}, 0},
       {"clear slot 0 on non-zero",
        [](LVGFakeDevice &d) {
           d.AttachAll();
           // Buffer 0 is the published one and makes the record count as non-zero; the 1 in buffer
           // 1, which the writer gets, shows whether the clear really wrote there.
           d.slotArea.slot0[0][0] = 1;
           d.slotArea.slot0[1][0] = 1;
        },
        [](LVGFakeDevice &d) {
           LVGDevice_ClearSlot0();
           EXPECT_EQ(d.slotArea.slot0[1][0], 0);
           EXPECT_EQ(LVGSlotBits_Published(&d.slotArea.bits, 0), 1u);
        },
        {{152, 1}},
        Ev({0, 4})},
       {"write slot 0",
        attach,
        [&](LVGFakeDevice &d) {
           LVGDevice_WriteSlot0(rec72);
           EXPECT_EQ(std::memcmp(d.slotArea.slot0[1], rec72, sizeof rec72), 0);
        },
        {{152, 1}},
        Ev({0, 4})},
       {"write slot 1 changed",
        attach,
        [&](LVGFakeDevice &) { LVGDevice_WriteSlot1(rec25); },
        {{152, 1}},
        Ev({0, 3})},
       {"write slot 1 unchanged",
        [&](LVGFakeDevice &d) {
           d.AttachAll();
           // With all slot bits zero, buffer 0 is the published one, so the record written next
           // equals the current one.
           std::memcpy(d.slotArea.slot1[0], rec25, sizeof rec25);
        },
        [&](LVGFakeDevice &) { LVGDevice_WriteSlot1(rec25); },
        {},
        0},
       {"write record A",
        attach,
        [&](LVGFakeDevice &d) {
           // Slot 31 is the highest slot. Record writes raise no event and ring no doorbell,
           // unlike the writes to slots 0 and 1.
           EXPECT_TRUE(LVGDevice_WriteRecordA(31, rec48, false));
           EXPECT_EQ(d.buffer.a.slots[31][1][0], 3);
           EXPECT_EQ(LVGSlotBits_Published(&d.buffer.a.bits, 31), 1u);
        },
        {},
        0},
       {"write record A busy without wait",
        attach,
        [&](LVGFakeDevice &d) {
           // No thread here ever releases this reader lock, so the call must be told not to wait;
           // it then fails without publishing.
           d.buffer.a.bits.lock = LVG_LOCK_READER;
           EXPECT_FALSE(LVGDevice_WriteRecordA(0, rec48, false));
           EXPECT_EQ(d.buffer.a.bits.publishCount, 0u);
        },
        {},
        0},
       {"write record B",
        attach,
        [&](LVGFakeDevice &d) {
           EXPECT_TRUE(LVGDevice_WriteRecordB(3, rec48, true));
           EXPECT_EQ(d.buffer.b.slots[3][1][0], 3);
        },
        {},
        0},
   };
   for (const OpCase &c : cases) {
      SCOPED_TRACE(c.name);
      // A fresh fake for each row keeps attachments, slot bits and pending events from leaking
      // into the next.
      LVGFakeDevice dev;
      dev.Bring();
      c.prepare(dev);
      // Both resets are needed: raising an event that is still pending does nothing, and leftover
      // writes would break the exact comparison below.
      dev.TakeEvents();
      dev.writes.clear();
      c.op(dev);
      EXPECT_EQ(dev.writes, c.writes);
      EXPECT_EQ(dev.pending1[0], c.events);
   }
}

TEST(LVGDevice, DisabledEventsAreSetButDoNotRing)
{
   LVGFakeDevice dev;
   dev.Bring(Ev({0})); // only event 0 enabled
   // Event 4 is disabled, so its bit rises but nothing is marked for the doorbell, and event 0
   // stays clear although it is enabled.
   LVGDevice_Signal(4);
   EXPECT_EQ(dev.pending1[0], Ev({4}));
   EXPECT_TRUE(dev.writes.empty());
   dev.Bring(Ev({4})); // event 0 disabled: the bit rises, no doorbell
   // Event 0 can only rise here if bit 4 was clear again, since raising a pending event has no
   // effect; the second Bring therefore has to start from empty bitmaps.
   LVGDevice_Signal(4);
   EXPECT_EQ(dev.pending1[0], Ev({0, 4}));
   EXPECT_TRUE(dev.writes.empty());
}

TEST(LVGDevice, RecordInitialisers)
{
   // words lists the 64-bit words, by index, that must be non-zero after init; all others must be
   // zero.
   struct Case {
      const char *name;
      size_t bytes;
      std::function<void(void *)> init;
      std::vector<std::pair<uint32_t, uint64_t>> words;
   };
   // A 48-byte record is 6 words long, so the all-ones word 3 of the first one recurs at 3 + 6 = 9
   // and 3 + 12 = 15 in an array of three.
   const std::vector<Case> cases = {
       {"48", 48, [](void *r) { LVGDevice_InitRecord48(r, 1); }, {{3, kAll}}},
       {"48 x3",
        144,
        [](void *r) { LVGDevice_InitRecord48(r, 3); },
        {{3, kAll}, {9, kAll}, {15, kAll}}},
       {"232", 232, [](void *r) { LVGDevice_InitRecord232(r); }, {{10, kAll}, {19, kAll}}},
       {"40", 40, [](void *r) { LVGDevice_InitRecord40(r); }, {{1, kAll}}},
       {"56", 56, [](void *r) { LVGDevice_InitRecord56(r); }, {{1, 1}, {2, kAll}, {6, kAll}}},
       {"32", 32, [](void *r) { LVGDevice_InitRecord32(r); }, {{1, 2}, {3, kAll}}},
       {"exchange",
        sizeof(LVGExchangeBuffer),
        [](void *r) { LVGDevice_InitExchangeBuffer(static_cast<LVGExchangeBuffer *>(r)); },
        {}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // The fill pattern exposes a word that init forgets to zero, and the one extra word at the
      // end catches a write past the record.
      std::vector<uint64_t> mem(c.bytes / 8 + 1, 0x5A5A5A5A5A5A5A5Aull);
      c.init(mem.data());
      std::vector<uint64_t> want(c.bytes / 8, 0);
      for (auto [w, v] : c.words) {
         want[w] = v;
      }
      EXPECT_EQ(std::vector<uint64_t>(mem.begin(), mem.end() - 1), want);
      EXPECT_EQ(mem.back(), 0x5A5A5A5A5A5A5A5Aull); // nothing past the record
   }
}

TEST(LVGDevice, QueueSubmitCompleteAndReset)
{
   LVGFakeDevice dev;
   dev.Bring();
   dev.AttachAll();
   alignas(8) uint64_t rec[2][7];
   // Each node ties a 56-byte record, the part shared with the device, to the client's own list
   // link.
   LVGQueueNode nodes[2] = {{rec[0], nullptr}, {rec[1], nullptr}};
   LVGDevice_InitRecord56(rec[0]);
   LVGDevice_InitRecord56(rec[1]);
   LVGDevice_InitRecord32(dev.queueState);
   dev.TakeEvents();
   // On an empty queue the submitted address goes into the queue state itself: word 3 takes the
   // address and word 2 becomes 1.
   LVGDevice_Submit(0x1000, &nodes[0]);
   EXPECT_EQ(dev.TakeEvents(), Ev({0, 12}));
   EXPECT_EQ(dev.queueState[3], 0x1000u);
   EXPECT_EQ(dev.queueState[2], 1u);
   // With a submission outstanding, the new one is chained to the last record instead: word 6
   // takes the address, word 5 becomes 1, and word 0 shows 2.
   LVGDevice_Submit(0x2000, &nodes[1]);
   EXPECT_EQ(rec[0][6], 0x2000u);
   EXPECT_EQ(rec[0][5], 1u);
   EXPECT_EQ(rec[0][0], 2u);
   EXPECT_EQ(LVGDevice_TakeCompleted(), nullptr);
   rec[1][0] = 1; // the second completes first: it waits behind the head
   EXPECT_EQ(LVGDevice_TakeCompleted(), nullptr);
   rec[0][0] = 5; // completed, bit 2 ignored
   // Once the head is complete, both nodes come out in submission order, one for each call.
   EXPECT_EQ(LVGDevice_TakeCompleted(), &nodes[0]);
   EXPECT_EQ(LVGDevice_TakeCompleted(), &nodes[1]);
   EXPECT_EQ(LVGDevice_TakeCompleted(), nullptr);

   // Word 1 holds the queue's state. 1 counts as idle, and a reset from there returns true and
   // restores the initial values: state 2, no submission in word 2, all ones in word 3.
   dev.queueState[1] = 1;
   EXPECT_TRUE(LVGDevice_QueueIdle());
   dev.queueArea[4] = 1;
   EXPECT_TRUE(LVGDevice_ResetQueue());
   EXPECT_EQ(dev.queueState[1], 2u);
   EXPECT_EQ(dev.queueState[2], 0u);
   EXPECT_EQ(dev.queueState[3], kAll);
   EXPECT_EQ(dev.queueArea[4] & 1, 1u);
   EXPECT_EQ(dev.queueState[0] & 1, 1u);
   EXPECT_FALSE(LVGDevice_QueueIdle());
   dev.TakeEvents();
   // From state 2 the call returns false instead, brings bit 0 of both words from 1 to 0 and
   // signals event 12.
   EXPECT_FALSE(LVGDevice_ResetQueue()); // state 2
   EXPECT_EQ(dev.TakeEvents(), Ev({0, 12}));
   EXPECT_EQ(dev.queueArea[4] & 1, 0u);
   EXPECT_EQ(dev.queueState[0] & 1, 0u);

   // A submitted node that has not been taken back forbids a reset, which stops the process rather
   // than lose the node.
   LVGDevice_Submit(0x1000, &nodes[0]);
   EXPECT_DEATH(LVGDevice_ResetQueue(), "VERIFY .*lib/svga/.*lvgDevice");
}

// The device side reads while the client writes; a torn record would show as
// a checksum mismatch, a lost order as a falling sequence.
template <size_t N, typename Write, typename Bufs>
void Exchange(LVGSlotBits *h, uint32_t slot, Bufs bufs, Write write)
{
   constexpr uint64_t kCount = 200000;
   std::atomic<bool> done{false};
   uint64_t lastSeen = 0, reads = 0;
   bool torn = false, fell = false;
   std::thread reader([&] {
      uint8_t out[N];
      for (;;) {
         // Must be read before the try. Read afterwards, the try could find nothing, the writer
         // could then publish record 200000 and set done, and the reader would leave with 199999
         // as its last record.
         const bool finished = done.load(std::memory_order_acquire);
         const uint32_t b = LVGSlotBits_ReaderTryLock(h, slot);
         if (b != LVG_SLOT_BUSY) {
            // The copy has to end before ReaderDone, which lets the writer reuse this buffer.
            std::memcpy(out, bufs()[b], N);
            LVGSlotBits_ReaderDone(h, slot);
            uint64_t seq, sum;
            std::memcpy(&seq, out, 8);
            std::memcpy(&sum, out + 8, 8);
            // Sequence and checksum lie in separate 8-byte words, so a mix of an old and a new
            // record no longer matches.
            torn |= sum != ~seq * 0x9E3779B97F4A7C15ull;
            // Gaps are allowed, because the writer may replace a record before it is read. Equal
            // numbers count as a failure too: a record must not be delivered twice.
            fell |= seq <= lastSeen;
            lastSeen = seq;
            reads++;
         } else if (finished) {
            // The writer has finished and holds no lock, so BUSY can now only mean that the last
            // record was read.
            break;
         }
      }
   });
   uint8_t rec[N] = {};
   for (uint64_t seq = 1; seq <= kCount; seq++) {
      const uint64_t sum = ~seq * 0x9E3779B97F4A7C15ull;
      std::memcpy(rec, &seq, 8);
      std::memcpy(rec + 8, &sum, 8);
      write(rec);
   }
   done.store(true, std::memory_order_release);
   // The results are plain variables written by the reader thread; they may be read only after the
   // join.
   reader.join();
   EXPECT_FALSE(torn);
   EXPECT_FALSE(fell);
   // Earlier records may be skipped, but the last one published must always arrive.
   EXPECT_EQ(lastSeen, kCount);
   EXPECT_GT(reads, 0u);
}

TEST(LVGDevice, TwoThreadsExchangeRecordsWithoutTearing)
{
   LVGFakeDevice dev;
   dev.Bring();
   dev.AttachAll();
   // The lambda's array result decays to a pointer to its first buffer, so bufs()[b] selects
   // buffer b.
   Exchange<LVG_SLOT0_RECORD>(
       &dev.slotArea.bits, 0, [&] { return dev.slotArea.slot0; },
       [](const uint8_t *r) { LVGDevice_WriteSlot0(r); });
   // Waiting is on, so a write that meets the reader's lock is delayed instead of dropped; a
   // dropped one would return false and fail the check.
   Exchange<LVG_RECORD>(
       &dev.buffer.a.bits, 17, [&] { return dev.buffer.a.slots[17]; },
       [](const uint8_t *r) { EXPECT_TRUE(LVGDevice_WriteRecordA(17, r, true)); });
}

} // namespace
