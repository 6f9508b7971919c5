// An in-memory command ring with a scripted peer for the replay reader.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "public/replayWire.h"
#include "role/replay/replayFifo.h"
#include "role/replay/replayFifoCmdTable.h"

// Plays the peer with the Put functions and lends its memory to the reader in SetUp. Only one may
// live at a time, since the static hooks find it through current_.
class ReplayRing {
public:
   explicit ReplayRing(uint64_t size = 4096, uint64_t start = 0) : data_(size, 0xCC)
   {
      // Equal indices make the ring empty at any start; a start near the size lets a test wrap
      // early.
      positions_[0] = positions_[1] = start;
      current_ = this;
   }
   ~ReplayRing()
   {
      // The reader holds pointers into this object, so it is detached before they die. A ring that
      // was never set up skips this.
      if (ReplayFifo_RingIsSetUp()) {
         ReplayFifo_CleanupRing();
      }
      current_ = nullptr;
   }

   void SetUp() { ReplayFifo_InitRing(Desc(), Hooks()); }
   ReplayFifoRingDesc Desc() { return ReplayFifoRingDesc{positions_, data_.size(), data_.data()}; }
   static ReplayFifoHooks Hooks() { return ReplayFifoHooks{&ReplayRing::Wait, &ReplayRing::Pending}; }

   uint64_t Size() const { return data_.size(); }
   // Atomic because a test may write from a second thread while the reader runs.
   uint64_t Write() const { return std::atomic_ref<uint64_t>(positions_[0]).load(); }
   uint64_t SharedRead() const { return std::atomic_ref<uint64_t>(positions_[1]).load(); }
   uint64_t *Positions() { return positions_; }

   // Writes bytes at the write index now (the caller keeps one byte free).
   void Put(const void *bytes, uint64_t n)
   {
      const auto *b = static_cast<const uint8_t *>(bytes);
      uint64_t w = Write();
      for (uint64_t i = 0; i < n; i++) {
         data_[(w + i) % data_.size()] = b[i];
      }
      // Stored after the bytes, so a reader that sees the new index also finds the data behind it.
      std::atomic_ref<uint64_t>(positions_[0]).store((w + n) % data_.size());
   }
   // The second header word is written as given and not derived from the body, which allows
   // control indices.
   void PutCommand(uint32_t id, uint32_t size, const std::vector<uint8_t> &body = {})
   {
      ReplayCmdHeader h{id, size};
      Put(&h, sizeof h);
      if (!body.empty()) {
         Put(body.data(), body.size());
      }
   }
   void PutSVGA(uint32_t id, const std::vector<uint32_t> &words)
   {
      ReplayCmdHeader h{id, static_cast<uint32_t>(words.size())};
      Put(&h, sizeof h);
      Put(words.data(), words.size() * 4);
   }

   // Bytes the scripted peer writes when the reader waits, one chunk a wait.
   void Later(std::vector<uint8_t> chunk) { later_.push_back(std::move(chunk)); }

   std::atomic<int> waits{0};
   std::atomic<bool> pending{false};
   std::function<void()> onWait;  // replaces the scripted chunks

private:
   static void Wait(uint64_t)
   {
      ReplayRing *r = current_;
      r->waits++;
      if (r->onWait) {
         r->onWait();
         return;
      }
      // With no chunk left nothing is written, so a reader that needs more bytes than scripted
      // keeps waiting.
      if (!r->later_.empty()) {
         std::vector<uint8_t> c = std::move(r->later_.front());
         r->later_.pop_front();
         r->Put(c.data(), c.size());
      }
   }
   static bool Pending() { return current_->pending.load(); }

   static inline ReplayRing *current_ = nullptr;
   mutable uint64_t positions_[2];
   std::vector<uint8_t> data_;
   std::deque<std::vector<uint8_t>> later_;
};

inline std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words)
{
   std::vector<uint8_t> b(words.size() * 4);
   // Words are laid out in host byte order, the same as PutSVGA writes them.
   memcpy(b.data(), std::data(words), b.size());
   return b;
}
