// Stand-in of the memory manager's 1 Hz client (the periodic pool report).

#include "main/qelMemMgr.h"
#include "main/stubs/stubLog.h"

QEL_STUB void QELMemMgr_1HzPoll(void) { QELStubLog_Record("QELMemMgr_1HzPoll"); }
