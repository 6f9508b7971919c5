// Recording stand-ins for the render-ops layer's software fallbacks and its
// async-buffer emulation, until they are built: each call is logged and does
// nothing. Weak, so the real functions take their place.
#include "renderers/vulkan/vkrModules.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

// Lets the renderer link and run without the software fallbacks, leaving a trace of which ones
// were asked for. No argument is read or written and no state is kept, so calls may come in any
// order and null arguments do no harm here. All return void, so a caller cannot tell that nothing
// was done.
__attribute__((weak)) void QELRenderOps_DebugFillFallback(const QELRenderOps *table, QELRO_IMG image)
{
   VKRStandin_Log("QELRenderOps_DebugFillFallback");
}

__attribute__((weak)) void QELRenderOps_BasicStretchBltFallback(const QELRenderOps *table, QELRO_IMG src, QELRO_IMG dst, const QELRenderOpsSignedRect *srcCorners, const QELRenderOpsSignedRect *dstCorners, uint32_t mode)
{
   VKRStandin_Log("QELRenderOps_BasicStretchBltFallback");
}

__attribute__((weak)) void QELRenderOps_DefineAsyncBufferFallback(const QELRenderOps *table, uint32_t asyncId, uint32_t rendererSid)
{
   VKRStandin_Log("QELRenderOps_DefineAsyncBufferFallback");
}

__attribute__((weak)) void QELRenderOps_DestroyAsyncBufferFallback(const QELRenderOps *table, uint32_t asyncId, uint32_t rendererSid)
{
   VKRStandin_Log("QELRenderOps_DestroyAsyncBufferFallback");
}

__attribute__((weak)) void QELRenderOps_AsyncReadbackFallback(const QELRenderOps *table, uint32_t asyncId, uint32_t rendererSid, QELRO_BOX box)
{
   VKRStandin_Log("QELRenderOps_AsyncReadbackFallback");
}

// The mapping is left exactly as the caller passed it, so whatever it held before the call is what
// the caller reads afterwards.
__attribute__((weak)) void QELRenderOps_MapAsyncBufferFallback(const QELRenderOps *table, uint32_t asyncId, uint32_t rendererSid, QELRenderOpsMapping *mapping)
{
   VKRStandin_Log("QELRenderOps_MapAsyncBufferFallback");
}

__attribute__((weak)) void QELRenderOps_UnmapAsyncBufferFallback(const QELRenderOps *table, uint32_t asyncId, uint32_t rendererSid, QELRenderOpsMapping *mapping)
{
   VKRStandin_Log("QELRenderOps_UnmapAsyncBufferFallback");
}
