// Screen damage: UpdateRect of a small rectangle on an active screen (lock,
// union into the pending region, flush check), with a flush every 65
// updates, against a plain TarRegion_UnionRect into a region emptied at the
// same rate, measured in one run; the ratio at the end is what to read.
#include <benchmark/benchmark.h>

#include "main/qelPollClients.h"
#include "main/qelThreadLocks.h"
#include "platform/qelbase/region.h"
#include "swb/swb.h"
#include "swb/swbComp.h"
#include "swb/testsupport/swbTestSupport.h"
#include "tools/testsupport/benchRatio.h"

namespace {

constexpr int kFlushEvery = 65;

QRect Damage(uint32_t i)
{
   int32_t x = int32_t(i * 37 % 1000), y = int32_t(i * 23 % 740);
   return QRect{x, y, x + 16, y + 16};
}

void BM_UpdateRectActiveScreen(benchmark::State &state)
{
   QELSpineLock_Init();
   SWB_Init();
   SWBScreenComp_PowerOn();
   SWBTest_ActivateScreen(0, {0, 0, 1024, 768});
   uint32_t i = 0;
   for (auto _ : state) {
      QRect r = Damage(i);
      SWBScreenComp_UpdateRect(0, &r);
      if (++i % kFlushEvery == 0) {
         SWBScreenComp_FlushRegions();
         SWBScreenComp_EndFrame();
      }
   }
   SWBTest_Clear();
   SWBScreenComp_PowerOff();
   SWB_Exit();
   QELPoll_Exit();  // gives the flush client's slot back
   QELSpineLock_Exit();
}
BENCHMARK(BM_UpdateRectActiveScreen);

void BM_PlainUnionRect(benchmark::State &state)
{
   TarRegion *region = TarRegion_Create();
   uint32_t i = 0;
   for (auto _ : state) {
      QRect r = Damage(i);
      TarRegion_UnionRect(region, &r);
      if (++i % kFlushEvery == 0) {
         TarRegion_Empty(region);
      }
   }
   TarRegion_Destroy(region);
}
BENCHMARK(BM_PlainUnionRect);

}  // namespace

int main(int argc, char **argv)
{
   return BenchRatio_Main(argc, argv,
                          {
                              {"UpdateRect on an active screen vs plain union",
                               "BM_UpdateRectActiveScreen", "BM_PlainUnionRect"},
                          });
}
