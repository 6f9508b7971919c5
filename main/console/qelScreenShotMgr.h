// The screenshot frame watcher: screenshots are not taken in this role.
#pragma once

void QELScreenShotMgr_EndFrame(void);
