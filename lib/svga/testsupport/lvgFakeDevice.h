// Test double of the LVG device: a register block that answers the version
// check, the memory the client attaches, and the device's side of the slot
// areas and the queue. Every register write is recorded in order.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "lib/svga/lvgDevice.h"

struct LVGFakeDevice {
   alignas(8) uint64_t regs[LVG_REG_BLOCK_SIZE / 8] = {};
   uint64_t version = LVG_VERSION;
   std::vector<std::pair<uint32_t, uint64_t>> writes;

   alignas(8) uint32_t pending1[2] = {}, enable1[2] = {}, pending2[2] = {}, enable2[2] = {};
   alignas(8) LVGTableEntry table[4] = {};
   alignas(8) uint8_t entry[LVG_ENTRY_MIN_LENGTH] = {};
   alignas(8) LVGSlotArea slotArea = {};
   alignas(8) LVGExchangeBuffer buffer = {};
   alignas(8) uint64_t records[8] = {};
   alignas(8) uint64_t queueArea[LVG_QUEUE_AREA_MIN / 8] = {};
   alignas(8) uint64_t queueState[LVG_QUEUE_STATE / 8] = {};

   static void OnWrite(void *ctx, uint32_t offset, uint64_t value)
   {
      auto *self = static_cast<LVGFakeDevice *>(ctx);
      self->writes.emplace_back(offset, value);
      if (offset == LVG_REG_VERSION && value == 0) {
         self->regs[0] = self->version;
      }
   }

   LVGConfig Config()
   {
      LVGConfig c = {};
      c.regs = regs;
      c.regs2 = regs;
      c.value = 0x1234;
      c.value2 = 0x1234;
      return c;
   }

   void Install() { gLVGRegHook = {&OnWrite, this}; }
   ~LVGFakeDevice() { gLVGRegHook = {nullptr, nullptr}; }

   // Init, entry table, select entry 1 and both bitmap pairs, with every
   // event enabled unless told otherwise.
   void Bring(uint32_t enableMask = ~0u)
   {
      Install();
      regs[LVG_REG_DEVICE_VALUE / 8] = 0xABCD;
      const LVGConfig c = Config();
      LVGDevice_Init(&c, true);
      const LVGMemDesc tableDesc = {7, 0x1000, sizeof table};
      LVGDevice_SetupEntryTable(&tableDesc, table);
      LVGDevice_SelectEntry(1, entry, sizeof entry);
      const LVGMemDesc p = {1, 0, 8}, e = {2, 0, 8};
      LVGDevice_SetEventBitmaps1(&p, pending1, &e, enable1);
      LVGDevice_SetEventBitmaps2(&p, pending2, &e, enable2);
      enable1[0] = enableMask;
      writes.clear();
   }

   void AttachAll()
   {
      const LVGMemDesc d = {3, 0, 256};
      LVGDevice_AttachSlotArea(&d, &slotArea);
      LVGDevice_AttachBuffer(&d, &buffer);
      LVGDevice_AttachRecords(&d, records);
      LVGDevice_AttachQueue(&d, queueArea, queueState);
   }

   // Pending events of pair 1, as a mask; clears them and the doorbell.
   uint32_t TakeEvents()
   {
      const uint32_t m = pending1[0];
      pending1[0] = 0;
      regs[LVG_REG_DOORBELL / 8] = 0;
      return m;
   }
   bool Doorbell() const { return regs[LVG_REG_DOORBELL / 8] == 1; }

   // Device side of a slot: the published record when there is a new one.
   template <size_t N>
   bool Read(LVGSlotBits *h, uint32_t slot, const uint8_t (*bufs)[N], uint8_t *out)
   {
      const uint32_t b = LVGSlotBits_ReaderTryLock(h, slot);
      if (b == LVG_SLOT_BUSY) {
         return false;
      }
      std::memcpy(out, bufs[b], N);
      LVGSlotBits_ReaderDone(h, slot);
      return true;
   }
};
