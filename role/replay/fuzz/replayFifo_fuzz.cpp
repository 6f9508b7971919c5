// Feeds arbitrary bytes through the ring and the production command table.
// The protocol stops (invalid control index, oversized body, commands that
// must never arrive) end the input through a Panic that unwinds back here;
// anything else must be consumed with the cursor inside the ring. The
// harness alone uses an exception to unwind.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "role/replay/replayFifo.h"
#include "role/replay/replayFifoCmdTable.h"

namespace {

constexpr uint64_t kRingSize = 1 << 17;
uint64_t gPositions[2];
std::vector<uint8_t> gData(kRingSize);
const uint8_t *gInput;
size_t gInputLeft;
struct FuzzStop {};
bool gStopArmed;

// The peer: each wait delivers the next piece of the input (or nothing, which
// stands for a peer that has closed the channel: the input ends).
void Wait(uint64_t)
{
   uint64_t write = gPositions[0];
   uint64_t freeBytes = (gPositions[1] - write - 1) & (kRingSize - 1);
   size_t n = gInputLeft < freeBytes ? gInputLeft : freeBytes;
   if (n > 4096) {
      n = 4096;
   }
   if (n == 0) {
      throw FuzzStop{};
   }
   for (size_t i = 0; i < n; i++) {
      gData[(write + i) & (kRingSize - 1)] = gInput[i];
   }
   gInput += n;
   gInputLeft -= n;
   gPositions[0] = (write + n) & (kRingSize - 1);
}

bool NoActions() { return false; }

}  // namespace

extern "C" [[noreturn]] void Panic(const char *fmt, ...)
{
   if (!gStopArmed) {
      va_list ap;
      va_start(ap, fmt);
      vfprintf(stderr, fmt, ap);
      va_end(ap);
      abort();
   }
   throw FuzzStop{};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool built = false;
   if (!built) {
      ReplayFifo_BuildCmdTable({});
      built = true;
   }
   gPositions[0] = gPositions[1] = size > 0 ? data[0] * 509u & (kRingSize - 1) : 0;
   gInput = data;
   gInputLeft = size;
   ReplayFifo_InitRing(ReplayFifoRingDesc{gPositions, kRingSize, gData.data()},
                       ReplayFifoHooks{&Wait, &NoActions});
   gStopArmed = true;
   try {
      for (int i = 0; i < 100000; i++) {
         Wait(0);
         while (ReplayFifo_HasCommand()) {
            ReplayFifo_RunIteration();
            if (ReplayFifo_ReadCursor() >= kRingSize) {
               abort();
            }
         }
      }
   } catch (const FuzzStop &) {
   }
   gStopArmed = false;
   if (ReplayFifo_ReadCursor() >= kRingSize) {
      abort();
   }
   ReplayFifo_CleanupRing();
   return 0;
}
