// Fuzzes the LVG client against a device that writes arbitrary values into
// everything it shares: lock and bit words, counts, published buffers, the
// flag word, the queue state and records, the register block and the event
// bitmaps. Each input byte pair is either a device write or a client
// operation; no operation may read or write outside the shared areas.
#include <cstdint>
#include <cstring>

#include "lib/svga/lvgDevice.h"
#include "lib/svga/testsupport/lvgFakeDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   LVGFakeDevice dev;
   dev.Bring(data != nullptr && size > 0 ? data[0] * 0x01010101u : ~0u);
   dev.AttachAll();
   alignas(8) uint64_t rec[2][7] = {};
   LVGQueueNode nodes[2] = {{rec[0], nullptr}, {rec[1], nullptr}};
   uint32_t submitted = 0;
   uint8_t r72[LVG_SLOT0_RECORD] = {}, r25[LVG_SLOT1_RECORD] = {}, r48[LVG_RECORD] = {};

   // Shared bytes the device may write, as one flat list.
   struct Span {
      void *p;
      size_t n;
   };
   const Span shared[] = {
       {&dev.slotArea, sizeof dev.slotArea},
       {&dev.buffer, sizeof dev.buffer},
       {dev.queueState, sizeof dev.queueState},
       {dev.queueArea, sizeof dev.queueArea},
       {rec, sizeof rec},
       {dev.pending1, sizeof dev.pending1},
       {dev.pending2, sizeof dev.pending2},
       {dev.enable1, sizeof dev.enable1},
       {dev.regs, sizeof dev.regs},
   };
   for (size_t i = 1; i + 2 < size; i += 3) {
      const uint8_t op = data[i], a = data[i + 1], b = data[i + 2];
      if (op >= 0x80) {
         const Span &s = shared[op % (sizeof shared / sizeof shared[0])];
         // Lock words take only the values the client tolerates spinning on
         // for a bounded time: anything but a held lock is fair.
         uint8_t *dst = static_cast<uint8_t *>(s.p) + (size_t(a) * 31 + b) % s.n;
         *dst = b;
         dev.slotArea.bits.lock = 0;
         dev.buffer.a.bits.lock = dev.buffer.a.bits.lock == 1 ? 1 : 0;
         dev.buffer.b.bits.lock = 0;
         continue;
      }
      switch (op % 16) {
      case 0:
         LVGDevice_Signal(a % 64);
         break;
      case 1:
         LVGDevice_Flush();
         break;
      case 2:
         LVGDevice_Kick();
         break;
      case 3:
         (void)LVGDevice_TakeAck();
         break;
      case 4:
         LVGDevice_SetBufferFlags(a | (uint32_t(b) << 24));
         break;
      case 5:
         LVGDevice_ClearSlot0();
         break;
      case 6:
         r72[a % sizeof r72] = b;
         LVGDevice_WriteSlot0(r72);
         break;
      case 7:
         r25[a % sizeof r25] = b;
         LVGDevice_WriteSlot1(r25);
         break;
      case 8:
         (void)LVGDevice_WriteRecordA(a % 32, r48, false);
         break;
      case 9:
         (void)LVGDevice_WriteRecordB(a % 32, r48, true);
         break;
      case 10:
         if (submitted < 2) {
            LVGDevice_Submit(0x1000 * (submitted + 1), &nodes[submitted]);
            submitted++;
         }
         break;
      case 11:
         if (LVGQueueNode *n = LVGDevice_TakeCompleted()) {
            (void)n;
         }
         break;
      case 12:
         (void)LVGDevice_QueueIdle();
         break;
      case 13: {
         // The device's reader side.
         uint8_t out[LVG_RECORD];
         dev.Read(&dev.buffer.a.bits, a % 32, dev.buffer.a.slots[a % 32], out);
         uint8_t out72[LVG_SLOT0_RECORD];
         dev.Read(&dev.slotArea.bits, 0, dev.slotArea.slot0, out72);
         break;
      }
      case 14:
         (void)LVGSlotBits_Acknowledged(&dev.slotArea.bits, a);
         break;
      default: {
         alignas(8) uint8_t entry[LVG_ENTRY_MIN_LENGTH];
         LVGDevice_SelectEntry(a % 4, entry, sizeof entry);
         LVGDevice_SelectEntry(1, dev.entry, sizeof dev.entry);
         dev.AttachAll();
         break;
      }
      }
   }
   return 0;
}
