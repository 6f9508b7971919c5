// The coordinate converter filter step.
#include "input/qelCoordinateConverter.h"

#include <algorithm>

#include "platform/qelbase/log.h"
#include "public/qelConfig.h"
#include "swb/swb.h"

// Rewrites absolute pointer and touch positions in place into screen-relative points. The filter
// picks the coordinates out of a record and passes pointers to them to the point conversion, which
// looks up the screen and writes back the point, the screen id and the flag that marks them as
// converted. A point that already carries a screen id is left alone, so a second pass does not
// move it. The filter returns true on each path, even after a failed lookup has reset the record.
void QELCoordinateConverter_PowerOn(void) {}
void QELCoordinateConverter_PowerOff(void) {}

void QELCoordinateConverter_ConvertPoint(QELInputState *record, int32_t *x, int32_t *y,
                                         int32_t window, int32_t *screen, uint32_t *flags)
{
   if (x == nullptr && y == nullptr) {
      return;
   }
   int32_t px = x != nullptr ? *x : 0;
   int32_t py = y != nullptr ? *y : 0;
   const QPoint point = {px, py};
   QPoint out{};
   SWBScreenDef def{};
   bool found;
   if ((*flags & QELINPUTSTATE_FLAG_SCREEN_TARGET) != 0) {
      // With the flag set, -1 means a global point still to be looked up; any other id means the
      // point is already relative to that screen.
      if (*screen != -1) {
         return;
      }
      found = SWBQuery_FindScreen(&point, true, &out, &def);
   } else {
      if (window == -1) {
         if ((*flags & QELINPUTSTATE_FLAG_WARP) != 0) {
            LogRouted(uint32_t(LOG_GROUP_QEL) << 5 | 12,
                      "QELCoordinateConverter: Mouse Grab Event on invalid window\n");
         }
         QELInputState_Reset(record);
         return;
      }
      // Any other id, also a negative one from a remote record, is checked
      // by the window query.
      found = SWBQuery_FindScreenForWindowPoint(uint32_t(window), &point, true, &def, &out);
      if (found) {
         *flags |= QELINPUTSTATE_FLAG_SCREEN_TARGET;
      }
   }
   if (!found) {
      QELInputState_Reset(record);
      return;
   }
   if (x != nullptr) {
      *x = out.x;
   }
   if (y != nullptr) {
      *y = out.y;
   }
   *screen = int32_t(def.id);
}

bool QELCoordinateConverter_Filter(QELInputState *record)
{
   if (record->kind != QELINPUT_KIND_POINTER) {
      return true;
   }
   if ((record->flags & QELINPUTSTATE_FLAG_TOUCH) == 0) {
      if (record->absolute) {
         int32_t target = record->targetId;
         QELCoordinateConverter_ConvertPoint(record, &record->x, &record->y, target,
                                             &record->targetId, &record->flags);
      }
      // -(-128) wraps back to -128.
      if (QELConfig.qel_mouse_invertScrolling) {
         record->wheel = int8_t(-record->wheel);
      }
      if (QELConfig.qel_mouse_invertHScrolling) {
         record->pan = int8_t(-record->pan);
      }
      return true;
   }
   if (!record->absolute || record->contactCount <= 0) {
      return true;
   }
   // The first contact overwrites targetId with a screen id, so the later ones need this copy:
   // with window 3, contact 0 may store screen 1 while contact 1 is still looked up in window 3.
   const int32_t t = record->targetId;
   QELTouchContact &c0 = record->contacts[0];
   QELCoordinateConverter_ConvertPoint(record, &c0.x, &c0.y, t, &record->targetId, &c0.flags);
   record->flags = c0.flags;
   // A reset during the loop empties the contacts and ends it.
   for (int32_t i = 1; i < std::min<int32_t>(record->contactCount, int32_t(QELINPUTSTATE_MAX_CONTACTS)); i++) {
      QELTouchContact &c = record->contacts[i];
      int32_t scratch = t;
      QELCoordinateConverter_ConvertPoint(record, &c.x, &c.y, t, &scratch, &c.flags);
   }
   return true;
}
