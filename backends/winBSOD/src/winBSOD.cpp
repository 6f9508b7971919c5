// The detector's state machine: screen tracking, arming, frame copies with
// retries, the text scan and the final report on its 1 s timer.
#include "backends/winBSOD/winBSOD.h"

#include <cstring>

#include "public/qelConfig.h"
#include "main/console/qelFrame.h"
#include "main/qelLocks.h"
#include "main/qelMemMgr.h"
#include "main/qelPollClients.h"
#include "main/qelStats.h"
#include "lib/svga/svga3dSurface.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/region.h"
#include "public/qelRenderOpsState.h"
#include "swb/swb.h"
#include "swb/swbComp.h"

QELSTAT_DEFINE_TIMER(WinBSOD_ScreenUpdate);

namespace {

constexpr uint64_t kTickUS = 1000000;
// A failed copy costs one retry while any are left, so the count runs 4, 3, 2, 1, 0 over four
// failures and the fifth failure stops the detection.
constexpr uint32_t kRetries = 4;
constexpr uint32_t kNoSurface = 0xFFFFFFFFu;

// One detector for the whole process. `text` outlives single detections, while `bits` is allocated
// and freed with each one, so a null `bits` means there is no copy to scan.
struct Detector {
   WinBSODText *text = nullptr;   // pool WinBSOD, from power-on to power-off
   uint8_t *bits = nullptr;       // pool WinBSOD, while a detection runs
   // Area whose pixels are not yet in `bits`. It is emptied only after a successful copy, so a
   // retry covers the damage of the failed attempts too.
   WinBSODRect copyDirty{};
   WinBSODRect scanDirty{};
   uint32_t probeX = 0, probeY = 0;
   uint32_t state = WINBSOD_IDLE;
   uint32_t screenId = 0;
   uint32_t retries = 0;
   int32_t screenCount = 0;
   bool enabled = false;
   bool requireVGA = false;
   bool initialised = false;
   // Stays set after a report goes out; `flushed` is what marks it as delivered, so the two are
   // always tested together.
   bool reportDue = false;
   bool tickSeen = false;
   bool flushed = false;
   bool timerArmed = false;
   bool active = false;
   uint64_t updates = 0;
   // Only a view: the table belongs to the caller and must stay alive until another span, or an
   // empty one, replaces it.
   std::span<const WinBSODGlyph> testGlyphs;
};

Detector gBSOD;

std::span<const WinBSODGlyph> Glyphs(void)
{
   return gBSOD.testGlyphs.empty() ? WinBSOD_DefaultGlyphs() : gBSOD.testGlyphs;
}

// Removes the callback with the same arguments it was queued with. The flag keeps a second call
// from removing a callback that is not queued.
void DisarmTimer(void)
{
   if (gBSOD.timerArmed) {
      QELPollClients_Remove(1, WinBSOD_TimerCallback, nullptr);
      gBSOD.timerArmed = false;
   }
}

void FlushIfDue(void)
{
   if (gBSOD.reportDue && !gBSOD.flushed) {
      WinBSOD_Flush();
   }
}

// Resets all that belongs to one detection and refills the retries. An existing bit buffer is
// reused but zeroed, so the previous screen's pixels cannot be read as text of this one.
void StartDetection(const SWBScreenDef &screen)
{
   if (gBSOD.bits == nullptr) {
      gBSOD.bits = static_cast<uint8_t *>(QELMM_SafeCalloc(QELMM_POOL_WINBSOD, 1, WINBSOD_BITS_SIZE));
   } else {
      std::memset(gBSOD.bits, 0, WINBSOD_BITS_SIZE);
   }
   gBSOD.copyDirty = {};
   gBSOD.scanDirty = {};
   gBSOD.probeX = 0;
   gBSOD.probeY = 0;
   gBSOD.state = WINBSOD_ARMED;
   gBSOD.screenId = screen.id;
   gBSOD.retries = kRetries;
   WinBSOD_ClearText();
   gBSOD.active = true;
   QELFrame_SetWatching(QELFRAME_WATCHER_WINBSOD, true);
}

// Adds the bounding box of the frame's damage to both rectangles. They are kept apart because they
// are emptied at different steps: one after a copy, the other after a scan.
void AddPendingRegion(uint32_t screen)
{
   const TarRegion *region = SWBScreenComp_GetFrameRegion(screen);
   if (region == nullptr) {
      return;
   }
   QRect box{};
   TarRegion_GetBoundingBox(region, &box);
   WinBSODRect_AddClipped(&gBSOD.copyDirty, box.left, box.top, box.right, box.bottom);
   WinBSODRect_AddClipped(&gBSOD.scanDirty, box.left, box.top, box.right, box.bottom);
}

// Maps the composition surface and brings the one-bit copy up to date.
bool CopyScreen(uint32_t surface)
{
   QELRenderOpsImage image{surface, 0, 0};
   // Starts zeroed, so a map call that fills in nothing leaves `data` null; WinBSOD_CopyFrame
   // refuses that and the caller spends a retry.
   QELRenderOpsMapping map{};
   QELRenderOps_MapSurfaceBasic(&image, QELRO_MAP_READ, &map);
   WinBSODFrame frame{};
   frame.data = map.data;
   frame.bytesPerPixel = SVGA3dSurface_GetBytesPerPixel(map.format);
   frame.width = map.width;
   frame.height = map.height;
   frame.pitch = map.rowPitch;
   // A 2D mapping spans one slice; without a slice pitch it spans the rows.
   frame.mappedBytes = map.slicePitch != 0 ? uint64_t(map.slicePitch)
                                           : uint64_t(map.rowPitch) * map.height;
   bool ok = WinBSOD_CopyFrame(gBSOD.bits, frame, gBSOD.copyDirty, &gBSOD.probeX, &gBSOD.probeY);
   // Runs whether the copy worked or not, so each map has its unmap. The frame's pointer must not
   // be used after this.
   QELRenderOps_UnmapSurfaceBasic(&map);
   return ok;
}

}  // namespace

void WinBSOD_PowerOn(void)
{
   if (gBSOD.text == nullptr) {
      gBSOD.text = static_cast<WinBSODText *>(QELMM_SafeCalloc(QELMM_POOL_WINBSOD, 1, sizeof(WinBSODText)));
   }
   gBSOD.state = WINBSOD_IDLE;
   gBSOD.tickSeen = false;
   gBSOD.flushed = false;
   gBSOD.timerArmed = false;
   gBSOD.reportDue = false;
   gBSOD.screenCount = 0;
   gBSOD.updates = 0;
   gBSOD.initialised = true;
   // Unset counts as off.
   gBSOD.enabled = QELConfig.qel_winbsod_enableWinBSODDetection > 0;
   gBSOD.requireVGA = QELConfig.qel_winbsod_requireVGA != 0;

   // Screens that already exist are replayed as additions. The flags and the zero count above must
   // be set first, since WinBSOD_ScreenChanged ignores events until then. With two 640x480 screens
   // the first arms the detector and the second, raising the count to 2, stops it.
   uint32_t cursor;
   SWBScreen_IterInit(&cursor);
   while (const SWBScreen *screen = SWBScreen_IterNext(&cursor)) {
      WinBSOD_ScreenChanged(&screen->definition, WINBSOD_SCREEN_ADDED | 4);
   }
}

// Order matters: a due report needs the text, and stopping the detection still clears it, so the
// text block is freed last. Clearing `initialised` makes a second call return at once.
void WinBSOD_PowerOff(void)
{
   if (!gBSOD.initialised) {
      return;
   }
   uint32_t cursor;
   SWBScreen_IterInit(&cursor);
   while (const SWBScreen *screen = SWBScreen_IterNext(&cursor)) {
      WinBSOD_ScreenChanged(&screen->definition, WINBSOD_SCREEN_REMOVED | 4);
   }
   FlushIfDue();
   DisarmTimer();
   if (gBSOD.active || gBSOD.state != WINBSOD_IDLE || gBSOD.bits != nullptr) {
      WinBSOD_StopDetection();
   }
   QELMM_Free(QELMM_POOL_WINBSOD, gBSOD.text);
   gBSOD.text = nullptr;
   gBSOD.initialised = false;
}

// Updates the count first and then judges the screen named by the event. Any event that does not
// qualify stops a running detection, even when it concerns another screen.
void WinBSOD_ScreenChanged(const SWBScreenDef *screen, uint32_t eventFlags)
{
   constexpr uint32_t kEvents = WINBSOD_SCREEN_ADDED | WINBSOD_SCREEN_REMOVED | WINBSOD_SCREEN_CHANGED;
   if (!gBSOD.enabled || !gBSOD.initialised || (eventFlags & kEvents) == 0 || screen == nullptr) {
      return;
   }
   if ((eventFlags & WINBSOD_SCREEN_ADDED) != 0) {
      gBSOD.screenCount++;
   }
   if ((eventFlags & WINBSOD_SCREEN_REMOVED) != 0 && gBSOD.screenCount > 0) {
      gBSOD.screenCount--;
   }
   // A screen that is being removed is never the one to watch, even when
   // it leaves one other screen behind.
   bool qualifies = gBSOD.screenCount == 1 && (eventFlags & WINBSOD_SCREEN_REMOVED) == 0 &&
                    screen->width == WINBSOD_WIDTH && screen->height == WINBSOD_HEIGHT &&
                    (!gBSOD.requireVGA || (screen->flags & 1) != 0);
   if (qualifies) {
      // A repeated event for the screen already being watched must not restart it, or the text
      // read so far and the spent retries would be reset.
      bool running = gBSOD.state != WINBSOD_IDLE && gBSOD.screenId == screen->id;
      if (!running) {
         StartDetection(*screen);
      }
   } else if (gBSOD.active || gBSOD.state != WINBSOD_IDLE) {
      WinBSOD_StopDetection();
   }
}

void WinBSOD_ScreenUpdate(uint32_t screen)
{
   QELSTAT_SCOPED_TIMER(WinBSOD_ScreenUpdate);
   gBSOD.updates++;
   // While a detection runs, another screen's update changes nothing.
   if (gBSOD.state == WINBSOD_IDLE || screen != gBSOD.screenId || gBSOD.bits == nullptr) {
      return;
   }
   // Done before the checks below, so damage seen while there is no surface is kept for a later
   // update.
   AddPendingRegion(screen);
   uint32_t surface = SWBScreenComp_GetScreenSurface(screen);
   if (surface == kNoSurface) {
      return;
   }
   // A size mismatch here leaves the detector armed and uses no retry.
   if (gBSOD.state == WINBSOD_ARMED) {
      const SWBScreen *s = SWBScreen_GetScreen(screen);
      if (s == nullptr || s->definition.width != WINBSOD_WIDTH ||
          s->definition.height != WINBSOD_HEIGHT) {
         return;
      }
      gBSOD.state = WINBSOD_CAPTURING;
   }

   if (CopyScreen(surface)) {
      gBSOD.copyDirty = {};
   } else {
      if (gBSOD.retries > 0) {
         gBSOD.retries--;
         gBSOD.state = WINBSOD_ARMED;
      } else {
         WinBSOD_StopDetection();
      }
      // Nothing is scanned after a failed copy; `scanDirty` keeps its area until a copy succeeds.
      return;
   }

   if (gBSOD.state == WINBSOD_CAPTURING && !WinBSODRect_IsEmpty(gBSOD.scanDirty)) {
      bool letter = WinBSODText_Scan(gBSOD.text, gBSOD.bits, gBSOD.scanDirty, Glyphs());
      gBSOD.scanDirty = {};
      if (letter) {
         gBSOD.reportDue = true;
         // Restarts the wait, so the report comes on the second tick after the latest new letter.
         // With ticks at 1 s, 2 s and 3 s and a letter at 1.5 s, the report goes out at 3 s.
         gBSOD.tickSeen = false;
         // New text after a final report makes a new report due.
         gBSOD.flushed = false;
         // If queueing fails the flag stays false and the next scan with a letter tries again.
         if (!gBSOD.timerArmed &&
             QELPollClients_Queue(1, WinBSOD_TimerCallback, nullptr, kTickUS) == 0) {
            gBSOD.timerArmed = true;
         }
      }
   }
}

// A due report must go out first, because the text is cleared further down. The text block itself
// stays for the next detection.
void WinBSOD_StopDetection(void)
{
   FlushIfDue();
   if (gBSOD.bits != nullptr) {
      QELMM_Free(QELMM_POOL_WINBSOD, gBSOD.bits);
      gBSOD.bits = nullptr;
   }
   gBSOD.reportDue = false;
   gBSOD.tickSeen = false;
   gBSOD.flushed = false;
   WinBSOD_ClearText();
   gBSOD.active = false;
   gBSOD.state = WINBSOD_IDLE;
   QELFrame_SetWatching(QELFRAME_WATCHER_WINBSOD, false);
}

void WinBSOD_ClearText(void)
{
   if (gBSOD.text != nullptr) {
      WinBSODText_Clear(gBSOD.text);
   }
}

void WinBSOD_Flush(void)
{
   if (gBSOD.text != nullptr) {
      WinBSODText_Report(gBSOD.text);
   }
   gBSOD.flushed = true;
   DisarmTimer();
}

// The first tick after new letters only sets `tickSeen`; the next one reports. The report also
// removes the timer, from inside its own callback.
void WinBSOD_TimerTick(void)
{
   QEL_Lock();
   if (!gBSOD.tickSeen) {
      gBSOD.tickSeen = true;
   } else if (gBSOD.reportDue && !gBSOD.flushed) {
      WinBSOD_Flush();
   }
   QEL_Unlock();
}

void WinBSOD_TimerCallback(void *)
{
   WinBSOD_TimerTick();
}

WinBSODStatus WinBSOD_GetStatus(void)
{
   WinBSODStatus s{};
   s.state = gBSOD.state;
   s.screenId = gBSOD.screenId;
   s.retries = gBSOD.retries;
   s.screenCount = gBSOD.screenCount;
   s.enabled = gBSOD.enabled;
   s.active = gBSOD.active;
   s.reportDue = gBSOD.reportDue;
   s.tickSeen = gBSOD.tickSeen;
   s.flushed = gBSOD.flushed;
   s.timerArmed = gBSOD.timerArmed;
   s.hasText = gBSOD.text != nullptr;
   s.hasBits = gBSOD.bits != nullptr;
   s.probeX = gBSOD.probeX;
   s.probeY = gBSOD.probeY;
   s.updates = gBSOD.updates;
   return s;
}

// The detector keeps ownership. The pointer is null before power-on and after power-off, and later
// scans change what it points to.
const WinBSODText *WinBSOD_GetText(void)
{
   return gBSOD.text;
}

void WinBSOD_SetGlyphsForTest(std::span<const WinBSODGlyph> table)
{
   gBSOD.testGlyphs = table;
}
