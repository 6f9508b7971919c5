// The guest's backdoor pointer commands (reads and writes with any 32-bit
// coordinates) mixed with grab, asynchronous grab, ungrab and remote-console
// notices, over fixture screens and windows, with the main loop recorded and
// run on demand. Oracles: the sanitizers, no rank violation (checked in every
// build), the answer word is the no-position word or the packed position,
// and an asynchronous grab's callback runs at most once per grab.
#include <cstring>
#include <memory>

#include "input/qelBackdoorPtr.h"
#include "input/qelCursorPosition.h"
#include "main/qelLocks.h"
#include "main/qelMainLoop.h"
#include "main/qelPollClients.h"
#include "main/qelThreadLocks.h"
#include "main/tests/spineTestSupport.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/panic.h"
#include "swb/swb.h"
#include "swb/swbCursor.h"
#include "swb/testsupport/swbTestSupport.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

uint64_t gNowNS;
uint64_t Clock(void)
{
   return gNowNS;
}

uint32_t gCallbacks;

void Setup()
{
   static bool done = false;
   if (!done) {
      done = true;
      QELMainLoop_Init(nullptr);
      QELSpineLock_Init();
      SpineTest_LoadSettings();
      SWB_Init();
      SWB_SetMaxTextureSizeForTest(16384);
      Hostinfo_SetSystemTimerForTest(Clock);
   }
}

void AddFixture()
{
   SWBTest_AddScreen({0, 0, 1920, 1080, 0, 0});
   SWBTest_AddScreen({1, 0, 1280, 1024, 1920, 0});
   for (uint32_t id = 1; id <= 3; id++) {
      SWBWindowDef w = SWBTest_Window(id, {0, 0, 960, 540}, {0, 0, 1920, 1080});
      w.srcScreenId = id == 3 ? 1 : 0;
      w.flags = SWB_WINDOW_HAS_ORIGIN;
      w.hostOrigin = QPoint{(int32_t)id * 1000, 100};
      SWBTest_AddWindow(w);
   }
}

uint32_t Pack(QPoint p)
{
   return (uint32_t)p.x << 16 | ((uint32_t)p.y & 0xFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   Setup();
   gNowNS = 1'000'000'000'000ull;
   gCallbacks = 0;
   QELPoll_Init();
   auto loop = std::make_unique<SpineTestLoopRecorder>();
   QEL_Lock();
   QELCursorPosition_PowerOn();
   QELBackdoorPtr_PowerOn();
   SWBCursor_PowerOn();
   AddFixture();
   QELCursorPosition_GetStateForTest()->windowId = 1;
   QELCursorPosition_EnableMotionUngrab(1);
   FuzzReader r{data, size};
   uint32_t grabsArmed = 0;
   for (int ops = 0; !r.Empty() && ops < 256; ops++) {
      uint8_t op = r.U8();
      gNowNS += (uint64_t)(op >> 4) * 20'000'000ull;  // 0..300 ms
      QPoint pt{r.Take<int32_t>(), r.Take<int32_t>()};
      uint32_t window = op >> 4 & 3;  // 0 is no window
      switch (op & 15) {
      case 0:
      case 1: {
         QEL_Unlock();
         uint32_t word = QEL_BackdoorGetPtr();
         QEL_Lock();
         QELBackdoorPtrView v = QELBackdoorPtr_ViewForTest();
         VERIFY(word == QELBACKDOOR_NO_POSITION || word == Pack(v.position));
         break;
      }
      case 2:
      case 3: QEL_BackdoorSetPtr(pt.x, pt.y); break;
      case 4: QELBackdoorPtr_NotifyGrab(window, &pt); break;
      case 5:
         if (QELBackdoorPtr_AsyncNotifyGrab(window, &pt, [](uint32_t, const QPoint *) { gCallbacks++; })) {
            grabsArmed++;
         }
         break;
      case 6: QELBackdoorPtr_NotifyUngrab(); break;
      case 7: {
         const int32_t xy[2] = {pt.x, pt.y};
         QELBackdoorPtr_NotifyRemoteGrab(xy);
         break;
      }
      case 8: QELBackdoorPtr_NotifyRemoteUngrab(); break;
      case 9: QELCursorPosition_CheckMotionUngrab(); break;
      case 10: QELCursorPosition_Refresh(); break;
      default: loop->Run(); break;
      }
      VERIFY(gCallbacks <= grabsArmed);
   }
   loop->Run();
   SWBTest_Clear();
   SWBCursor_PowerOff();
   QELBackdoorPtr_PowerOff();
   QELCursorPosition_PowerOff();
   QEL_Unlock();
   loop.reset();
   QELPoll_Exit();
   return 0;
}
