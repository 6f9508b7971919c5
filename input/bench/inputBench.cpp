// A key press and release through a source (test sink), commit, a pop from
// the incoming queue and the keyboard conversion, against a plain std::deque
// push and pop of the same record, measured in one run; the ratio at the end
// is what to read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "input/qelInputConverter.h"
#include "input/qelInputInt.h"
#include "input/qelKeyboard.h"
#include "input/testsupport/qelInputTestPipeline.h"
#include "main/qelMainLoop.h"
#include "input/testsupport/qelInputTestSupport.h"
#include "main/qelLocks.h"
#include "main/qelThreadLocks.h"
#include "platform/qelbase/pooledList.h"
#include "swb/swb.h"
#include "tools/testsupport/benchRatio.h"

namespace {

uint32_t gCalls;
void KeyCb(uint32_t, uint32_t) { gCalls++; }

void BM_InputKeyThroughPipeline(benchmark::State &state)
{
   QELSpineLock_Init();
   SWB_Init();
   QEL_Lock();
   QELInput_PowerOn();
   QELInputTest_InstallSink();
   QELInputSource *src = QELInput_GetCoreSource(QELINPUT_KIND_KEYBOARD);
   QELInputConverter conv;
   QELInputConverter_Init(&conv);
   const uint32_t keyA = QELInput_HIDCode(7, 4);
   QELInputState rec;
   for (auto _ : state) {
      for (uint8_t down : {uint8_t(1), uint8_t(0)}) {
         QELInputSource_SendKey(src, keyA, down, 0, QELINPUTENTRY_FLAG_DOWN);
         QELInputSource_Commit(src);
         QELInput_LockIncoming();
         PooledLinkList *q = QELInput_IncomingQueue();
         PooledLinkNode *n = q->head;
         PooledLinkList_Remove(q, n);
         std::memcpy(static_cast<void *>(&rec), PooledLinkList_Payload(n), sizeof rec);
         PooledLinkList_FreeNode(QELInput_IncomingPool(), n);
         gQELInput.incomingCount--;
         QELInput_UnlockIncoming();
         QELInputConverter_ConvertKeyboard(&conv, &rec, KeyCb);
      }
   }
   benchmark::DoNotOptimize(gCalls);
   QELInputConverter_Destroy(&conv);
   QELInputTest_RemoveSink();
   QELInput_PowerOff();
   QEL_Unlock();
   QELPoll_Exit();  // gives the drain client's slot back
   SWB_Exit();
   QELSpineLock_Exit();
}
BENCHMARK(BM_InputKeyThroughPipeline);

// The keyboard module's press and release, each committed and run through the
// whole filter chain, the outgoing queue and the keyboard converter.
void BM_InputKeyThroughWholeChain(benchmark::State &state)
{
   QELMainLoop_Init(nullptr);
   QELSpineLock_Init();
   SWB_Init();
   QEL_Lock();
   QELInput_PowerOn();
   QELInputTestPipeline_Start();
   if (!QELKeyboard_PowerOn()) {
      state.SkipWithError("keyboard power-on failed");
   }
   const uint32_t keyA = QELInput_HIDCode(7, 4);
   size_t events = 0;
   for (auto _ : state) {
      for (bool down : {true, false}) {
         QELKeyboard_SendHIDKey(keyA, down);
         QELInputSource_Commit(QELKeyboard_GetSource());
         QELInputTestPipeline_Drain();
         events += QELInputTestPipeline_Take().keys.size();
      }
   }
   benchmark::DoNotOptimize(events);
   QELKeyboard_PowerOff();
   QELInputTestPipeline_Stop();
   QELInputTest_RemoveSink();
   QELInput_PowerOff();
   QEL_Unlock();
   QELPoll_Exit();
   SWB_Exit();
   QELSpineLock_Exit();
   QELMainLoop_Exit();
}
BENCHMARK(BM_InputKeyThroughWholeChain);

void BM_DequePushPop(benchmark::State &state)
{
   std::deque<QELInputState> q;
   QELInputState rec;
   QELInputState_Init(&rec);
   QELInputEntry e = {QELInput_HIDCode(7, 4), QELINPUTENTRY_FLAG_KEYPRESS, 1};
   QELInputState_AddEntry(&rec, &e);
   QELInputState out;
   for (auto _ : state) {
      for (int i = 0; i < 2; i++) {
         q.push_back(rec);
         out = q.front();
         q.pop_front();
         benchmark::DoNotOptimize(out);
      }
   }
}
BENCHMARK(BM_DequePushPop);

}  // namespace

int main(int argc, char **argv)
{
   return BenchRatio_Main(
       argc, argv,
       {
           {"key press+release through the pipeline vs deque", "BM_InputKeyThroughPipeline",
            "BM_DequePushPop"},
           {"key press+release through keyboard, whole chain and converter vs deque",
            "BM_InputKeyThroughWholeChain", "BM_DequePushPop"},
       });
}
