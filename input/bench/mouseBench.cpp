// One mouse event through the mouse module, its source (test sink) and a
// commit, popped from the incoming queue, against a plain std::deque push
// and pop of the same record, measured in one run; the ratio at the end is
// what to read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "input/qelInputInt.h"
#include "input/qelMouse.h"
#include "input/testsupport/qelInputTestSupport.h"
#include "main/qelLocks.h"
#include "main/qelPollClients.h"
#include "main/qelThreadLocks.h"
#include "platform/qelbase/pooledList.h"
#include "swb/swb.h"
#include "tools/testsupport/benchRatio.h"

namespace {

QELPointerEvent MakeEvent(void)
{
   QELPointerEvent e;
   QELPointerEvent_Init(&e);
   e.absolute = 1;
   e.x = 100;
   e.y = 200;
   e.buttons = 0b1;
   e.inRange = 1;
   return e;
}

void BM_MouseSendEvent(benchmark::State &state)
{
   QELSpineLock_Init();
   SWB_Init();
   QEL_Lock();
   QELInput_PowerOn();
   QELInputTest_InstallSink();
   QELMouse_PowerOn();
   QELPointerEvent e = MakeEvent();
   QELInputState rec;
   for (auto _ : state) {
      QELMouse_SendEvent(&e);
      QELInput_LockIncoming();
      PooledLinkList *q = QELInput_IncomingQueue();
      PooledLinkNode *n = q->head;
      PooledLinkList_Remove(q, n);
      std::memcpy(static_cast<void *>(&rec), PooledLinkList_Payload(n), sizeof rec);
      PooledLinkList_FreeNode(QELInput_IncomingPool(), n);
      gQELInput.incomingCount--;
      QELInput_UnlockIncoming();
      benchmark::DoNotOptimize(rec);
   }
   QELMouse_PowerOff();
   QELInputTest_RemoveSink();
   QELInput_PowerOff();
   QEL_Unlock();
   QELPoll_Exit();
   SWB_Exit();
   QELSpineLock_Exit();
}
BENCHMARK(BM_MouseSendEvent);

void BM_DequePushPop(benchmark::State &state)
{
   std::deque<QELInputState> q;
   QELInputState rec;
   QELInputState_Init(&rec);
   QELInputEntry b = {QELInput_HIDCode(9, 1), QELINPUTENTRY_FLAG_DOWN | 0x8000, 1};
   QELInputEntry r = {0x0032000D, QELINPUTENTRY_FLAG_DOWN | 0x8000, 1};
   QELInputState_AddEntry(&rec, &r);
   QELInputState_AddEntry(&rec, &b);
   QELInputState out;
   for (auto _ : state) {
      q.push_back(rec);
      out = q.front();
      q.pop_front();
      benchmark::DoNotOptimize(out);
   }
}
BENCHMARK(BM_DequePushPop);

}  // namespace

int main(int argc, char **argv)
{
   return BenchRatio_Main(
       argc, argv,
       {
           {"mouse event through the source vs deque", "BM_MouseSendEvent", "BM_DequePushPop"},
       });
}
