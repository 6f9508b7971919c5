// Untrusted inputs of the screen/window backend: clip-object text, proposed
// window definitions (from the configuration-database commands), pointer
// positions (from guest and peer pointer records) against a small fixture of
// screens and a window group, and screen damage (the peer's screen updates:
// any screen id, any rectangle) into the screen compositor with two active
// screens and lossy listeners.
#include <cstring>
#include <string>

#include "main/qelThreadLocks.h"
#include "swb/swb.h"
#include "swb/swbComp.h"
#include "swb/testsupport/swbTestSupport.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

// Runs each input through text parsing, window validation, coordinate mapping and screen damage in
// turn. The fixture of two screens and two grouped windows is built once per process and kept, so
// compositor state carries over from one input to the next. The text step sees the whole input;
// the later steps read the same bytes again from the start through one FuzzReader, whose order of
// reads fixes which bytes become which field.
void Setup()
{
   static bool done = false;
   if (done) {
      return;
   }
   done = true;
   QELSpineLock_Init();
   SWB_Init();
   SWB_SetMaxTextureSizeForTest(16384);
   SWBTest_AddScreen({0, 0, 1920, 1080, 0, 0});
   SWBTest_AddScreen({1, 0, 1280, 1024, 1920, 0});
   SWBWindowDef a = SWBTest_Window(1, {0, 0, 960, 540}, {0, 0, 1920, 1080});
   a.srcScreenId = 0;
   a.groupId = 2;
   a.flags = SWB_WINDOW_HAS_ORIGIN;
   a.hostOrigin = QPoint{100, 100};
   SWBWindowDef b = SWBTest_Window(2, {0, 0, 640, 480}, {1920, 0, 2560, 480});
   b.groupId = 2;
   b.flags = SWB_WINDOW_HAS_ORIGIN;
   SWBTest_AddWindow(a);
   SWBTest_AddWindow(b);
   SWBScreenComp_PowerOn();
   SWBTest_ActivateScreen(0, {0, 0, 1920, 1080});
   SWBTest_ActivateScreen(1, {0, 0, 1280, 1024});
   SWBScreenComp_AddListener(0, true, false);
   SWBScreenComp_AddListener(1, false, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   Setup();
   // The parser gets a C string, so it stops at the first zero byte; what follows reaches only the
   // reader below.
   std::string text(reinterpret_cast<const char *>(data), size);
   SWBClipObject_Release(SWBClipObject_CreateFromString(text.c_str()));

   FuzzReader in{data, size};
   SWBWindow proposed{};
   proposed.def.id = in.U32();
   proposed.def.groupId = in.U32();
   proposed.def.srcRect = in.Take<QRect>();
   proposed.def.destRect = in.Take<QRect>();
   proposed.def.pixelScale = in.U32();
   proposed.def.hostWindow = in.U8();
   proposed.def.hostWidth = in.U32();
   proposed.def.hostHeight = in.U32();
   SWBWindow_ValidateWindow(&proposed);
   QRect r;
   SWBQuery_GetWindowPixelRect(&proposed.def, &r);

   QPoint pt = in.Take<QPoint>();
   // Keeps the id in 0 to 3, so both fixture windows, 1 and 2, are hit often and ids without a
   // window still occur.
   uint32_t id = in.U32() % 4;
   bool clamp = in.U8() & 1;
   QPoint out{};
   SWBScreenDef screen{};
   SWBWindowDef def{};
   uint32_t flags = 0;
   SWBQuery_FindScreen(&pt, clamp, &out, &screen);
   SWBQuery_FindScreenForWindowPoint(id, &pt, clamp, &screen, &out);
   SWBQuery_MapWindowPointToHost(id, &pt, &out);
   // This call takes the id by pointer, so it gets a copy and the calls below still see the
   // original.
   uint32_t w = id;
   SWBQuery_MapHostPointToWindow(&pt, &w, &out, &flags);
   SWBQuery_MapScreenPointToWindow(id % 2, &pt, id, &def, &out);
   QRect bounds{0, 0, 1920, 1080};
   SWBQuery_PointToNormalized(&pt, &bounds, clamp, &out);
   SWBQuery_NormalizedToPoint(&pt, &proposed.def.destRect, clamp, &out);
   QRect rect = in.Take<QRect>(), mapped{}, covered{};
   // Dereferenced below without a null check, so Setup must keep adding window 1.
   const SWBWindow *win = SWBWindow_GetWindow(1);
   SWBQuery_MapScreenRectToWindow(id % 2, &rect, &win->def, &mapped, &covered);
   SWBQuery_MapWindowRectToScreen(&win->def, &rect, id % 2, &mapped, &covered);
   SWBQuery_MapWindowPixelRectToScreen(&proposed.def, &rect, id % 2, clamp, &mapped, &covered);

   // Screen damage, as the peer's screen updates hand it over.
   TarRegion *region = TarRegion_Create();
   // The cap bounds the work per input, however long it is.
   for (int i = 0; i < 64 && !in.Empty(); i++) {
      uint8_t op = in.U8();
      // Left unreduced on purpose of coverage: ids without a screen must reach the update calls
      // too.
      uint32_t screenId = in.U32();
      QRect damage = in.Take<QRect>();
      switch (op % 4) {
      case 0:
         SWBScreenComp_UpdateRect(screenId, &damage);
         break;
      case 1:
         TarRegion_Empty(region);
         TarRegion_UnionRect(region, &damage);
         TarRegion_UnionRect(region, &rect);
         SWBScreenComp_UpdateRegion(screenId, region);
         break;
      case 2:
         SWBScreenComp_GetListenerRegion(screenId % 2, 0);
         break;
      default:
         SWBScreenComp_BeginFrame();
         SWBScreenComp_EndFrame();
         break;
      }
   }
   TarRegion_Destroy(region);
   // Flushes what this input left pending, since the compositor stays powered on for the next one.
   SWBScreenComp_FlushRegions();
   SWBScreenComp_EndFrame();
   return 0;
}
