// Stand-ins of the emulated async-buffer calls of the fences (weak: the
// render-ops layer's definitions replace them once it has async buffers).
// No command queues an async readback yet, so none of these is reached.
#include "main/stubs/stubLog.h"
#include "role/replay/replayFence.h"

QEL_STUB bool QELRenderOps_AsyncReadbackHasPassed(uint32_t) { return true; }
QEL_STUB void QELRenderOps_DownloadAsyncBuffer(uint32_t, uint8_t *, uint32_t) {}
QEL_STUB void QELRenderOps_SyncToAsyncReadback(uint32_t) {}
QEL_STUB void QELRenderOps_DestroyAsyncBuffer(int32_t) {}
