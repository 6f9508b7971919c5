// SWB screens: the 16-entry table, iteration and validation. Nothing here
// defines or destroys a screen.
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "swb/swbInt.h"

// Serves the screen table in gSWB to the rest of the program. A lookup yields a screen by id, or
// nullptr when the id is out of range or its entry is not defined, and the rectangle helpers turn
// a screen's definition into edges. Iteration starts with a zeroed cursor and skips undefined
// entries.
extern "C" SWBScreen *SWBScreen_GetScreen(uint32_t id)
{
   if (id >= SWB_MAX_SCREENS || !gSWB.screens[id].defined) {
      return nullptr;
   }
   return &gSWB.screens[id];
}

extern "C" void SWBScreen_GetRect(const SWBScreen *screen, QRect *out)
{
   // The far edges are summed in 64 bits and then saturated, because x plus width can exceed a
   // 32-bit coordinate.
   const SWBScreenDef &d = screen->definition;
   *out = QRect{d.x, d.y, SWB_Sat((int64_t)d.x + d.width), SWB_Sat((int64_t)d.y + d.height)};
}

extern "C" void SWBScreen_GetLocalRect(const SWBScreen *screen, QRect *out)
{
   const SWBScreenDef &d = screen->definition;
   *out = QRect{0, 0, SWB_Sat(d.width), SWB_Sat(d.height)};
}

extern "C" void SWBScreen_IterInit(uint32_t *cursor)
{
   *cursor = 0;
}

extern "C" SWBScreen *SWBScreen_IterNext(uint32_t *cursor)
{
   // The cursor steps past an entry before it is returned, so the next call resumes behind it.
   // With entries 0 and 2 defined, the calls return 0, then 2, then nullptr.
   while (*cursor < gSWB.screenLimit && *cursor < SWB_MAX_SCREENS) {
      SWBScreen *s = &gSWB.screens[(*cursor)++];
      if (s->defined) {
         return s;
      }
   }
   return nullptr;
}

extern "C" bool SWBScreen_ValidateScreen(const SWBScreenDef *def)
{
   uint32_t max = SWB_MaxTextureSize();
   // The smaller of the two limits applies to both width and height.
   if (max >= SWB_MAX_SCREEN_SIZE) {
      max = SWB_MAX_SCREEN_SIZE;
   }
   if (def->width <= max && def->height <= max) {
      return true;
   }
   Log("SWBScreen: Invalid screen size: wh(%d, %d) maxScreenSize=%d\n", (int)def->width, (int)def->height, (int)max);
   return false;
}

extern "C" void SWBScreen_DefineScreen(const SWBScreenDef *)
{
   // Screens are never defined in the sandbox role.
   VERIFY(false);
}

extern "C" void SWBScreen_DestroyScreen(SWBScreen *)
{
   VERIFY(false);
}

extern "C" void SWBScreen_DestroyAllScreens(void)
{
   for (uint32_t id = 0; id < SWB_MAX_SCREENS; id++) {
      if (gSWB.screens[id].defined) {
         SWBScreen_DestroyScreen(&gSWB.screens[id]);
      }
   }
}

extern "C" void SWBScreen_SetScreenFlag(uint32_t id, bool on)
{
   SWBScreen *s = SWBScreen_GetScreen(id);
   VERIFY(s != nullptr);
   SWBScreenDef def = s->definition;
   def.flags = on ? def.flags | 0x4 : def.flags & ~0x4u;
   SWBScreen_DefineScreen(&def);
}
