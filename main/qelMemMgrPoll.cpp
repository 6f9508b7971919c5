// The memory manager's 1 Hz poll client: the pool report, with the
// configured report delta (pools that changed less are left out).
// Its own object, so that a program linking a recording stand-in of the
// client keeps that one.
#include "main/qelMemMgr.h"

void QELMemMgr_1HzPoll(void)
{
   QELMemMgr_DumpPools();
}
