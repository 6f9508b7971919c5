/*
 * Times the end-of-frame call, then fails a check, so callers must not reach it.
 */
#include "main/console/qelScreenShotMgr.h"

#include "main/qelStats.h"
#include "platform/qelbase/panic.h"

QELSTAT_DEFINE_TIMER(QELScreenShotMgr_EndFrame);

void QELScreenShotMgr_EndFrame(void)
{
   QELSTAT_SCOPED_TIMER(QELScreenShotMgr_EndFrame);
   VERIFY(false);
}
