// Pooled memory manager: every heap block of the rendering path is charged
// to one of 95 named pools (a tree whose children charge their parents, each
// of which may carry a byte limit). The QELMM_ family is exported under these
// names (default visibility) so that the base library resolves to them.
//
// Paths: QELMM_Alloc, QELMM_AllocAligned and QELMM_Realloc fail with NULL
// when a limit on the chain would be exceeded or the request is invalid
// (alignment not 0 or a power of two up to 0x8000, size above 0xFFFFFFFFF).
// The Safe variants log an over-limit request and serve it anyway, panic on an
// invalid request and never return NULL. QELMM_Calloc logs and serves an
// over-limit request like the Safe variants but returns NULL for an invalid
// one (count x size overflow included) and when the system heap is exhausted.
//
// A block must go back to the pool it came from: freeing or resizing it
// through another pool panics ("QELMemMgr pool (%s) not found on free!").
// Resizing keeps min(old, new) user bytes and returns the block at the pool's
// default alignment, whatever alignment it was allocated with.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t QELMMPoolId;

enum : QELMMPoolId {
   QELMM_POOL_EMPTY = 0,
   QELMM_POOL_DEVEL = 1,
   QELMM_POOL_COREQEL = 2,
   QELMM_POOL_WINBSOD = 3,
   QELMM_POOL_CLIPBOARD = 4,
   QELMM_POOL_GUESTRPC = 5,
   QELMM_POOL_XCONNECTION = 6,
   QELMM_POOL_QELCAPS = 7,
   QELMM_POOL_3D = 8,
   QELMM_POOL_SWRENDERER = 9,
   QELMM_POOL_SVGATEMP3D = 10,
   QELMM_POOL_SHIM3D = 11,
   QELMM_POOL_LIBGL = 12,
   QELMM_POOL_LLVM = 13,
   QELMM_POOL_SCREEN = 14,
   QELMM_POOL_QELBASICOPS = 15,
   QELMM_POOL_SWBSCREENCOMP = 16,
   QELMM_POOL_SVGASCREEN = 17,
   QELMM_POOL_VGASCREEN = 18,
   QELMM_POOL_SCREENTEMP = 19,
   QELMM_POOL_SCREENSHOT = 20,
   QELMM_POOL_SVGACHECKPOINT = 21,
   QELMM_POOL_SWBSCREENTEMP = 22,
   QELMM_POOL_VNC = 23,
   QELMM_POOL_SWBVNCBACKEND = 24,
   QELMM_POOL_VNCENCODE = 25,
   QELMM_POOL_VNCENCODEAUDIOOPUS = 26,
   QELMM_POOL_VNCENCODEAUDIOCLIPS = 27,
   QELMM_POOL_VNCCOMMON = 28,
   QELMM_POOL_HOSTED = 29,
   QELMM_POOL_SWBX11BACKEND = 30,
   QELMM_POOL_MACOS = 31,
   QELMM_POOL_SWBWINOVERLAY = 32,
   QELMM_POOL_SVGASCREENMGR = 33,
   QELMM_POOL_SWBWINCOMP = 34,
   QELMM_POOL_GLBASIC = 35,
   QELMM_POOL_DX11RENDERER = 36,
   QELMM_POOL_DX11BASIC = 37,
   QELMM_POOL_HOSTEDSURFACE = 38,
   QELMM_POOL_VULKAN = 39,
   QELMM_POOL_VULKANRENDERER = 40,
   QELMM_POOL_VULKANBUFFERS = 41,
   QELMM_POOL_VULKANDRIVER = 42,
   QELMM_POOL_VULKANTRANSIENT = 43,
   QELMM_POOL_VNCCLIENT = 44,
   QELMM_POOL_VNCCLIENTAUDIO = 45,
   QELMM_POOL_GLRENDERER = 46,
   QELMM_POOL_SWBGLBACKEND = 47,
   QELMM_POOL_GLFBO = 48,
   QELMM_POOL_GLSHADER = 49,
   QELMM_POOL_GLCONTEXTMUX = 50,
   QELMM_POOL_GLCONTEXTMUXCTX = 51,
   QELMM_POOL_GLTEXTUREVIEW = 52,
   QELMM_POOL_GLSURFACE = 53,
   QELMM_POOL_GLSAMPLER = 54,
   QELMM_POOL_GLQUERY = 55,
   QELMM_POOL_GLSTREAMOUT = 56,
   QELMM_POOL_GLBUFFER = 57,
   QELMM_POOL_GLBLENDSTATE = 58,
   QELMM_POOL_GLTRANSIENT = 59,
   QELMM_POOL_SVGAGMR = 60,
   QELMM_POOL_SWBCLIP = 61,
   QELMM_POOL_SVGAVO = 62,
   QELMM_POOL_RENDEROPS = 63,
   QELMM_POOL_REPLAYFIFO = 64,
   QELMM_POOL_SVGAHBMOBS = 65,
   QELMM_POOL_SHIM3DPARSE = 66,
   QELMM_POOL_SHIM3DEMIT = 67,
   QELMM_POOL_SHIM3DCONTEXT = 68,
   QELMM_POOL_SVGAPPNLIST = 69,
   QELMM_POOL_SVGASHADERTABLE = 70,
   QELMM_POOL_SVGADXRTVIEWTABLE = 71,
   QELMM_POOL_SVGADXDSVIEWTABLE = 72,
   QELMM_POOL_SVGADXSRVIEWTABLE = 73,
   QELMM_POOL_SVGADXUAVIEWTABLE = 74,
   QELMM_POOL_SVGADXELEMENTLAYOUTTABLE = 75,
   QELMM_POOL_SVGADXBLENDSTATETABLE = 76,
   QELMM_POOL_SVGADXDEPTHSTENCILTABLE = 77,
   QELMM_POOL_SVGADXRASTERIZERSTATETABLE = 78,
   QELMM_POOL_SVGADXSAMPLERTABLE = 79,
   QELMM_POOL_SVGADXCONTEXTTABLE = 80,
   QELMM_POOL_SVGADXSHADERTABLE = 81,
   QELMM_POOL_SVGADXSTREAMOUTTABLE = 82,
   QELMM_POOL_SVGADXQUERYTABLE = 83,
   QELMM_POOL_SVGACONTEXTCACHE = 84,
   QELMM_POOL_SVGAHBMOBLISTTABLE = 85,
   QELMM_POOL_SVGASURFACETABLE = 86,
   QELMM_POOL_SVGAMOBCACHE = 87,
   QELMM_POOL_SVGASHADERTEXT = 88,
   QELMM_POOL_SVGASDIRTYCACHE = 89,
   QELMM_POOL_SVGADXSHADERTEXT = 90,
   QELMM_POOL_ISB = 91,
   QELMM_POOL_ISBCONTROL = 92,
   QELMM_POOL_ISBASYNCBUFFER = 93,
   QELMM_POOL_ISBFARHEAP = 94,
   QELMM_POOL_COUNT = 95,
   QELMM_POOL_NONE = 255,
};

extern "C" {
void *QELMM_Alloc(QELMMPoolId pool, size_t size);
void *QELMM_AllocAligned(QELMMPoolId pool, size_t size, size_t alignment);
void *QELMM_Calloc(QELMMPoolId pool, size_t count, size_t size);
void *QELMM_SafeMalloc(QELMMPoolId pool, size_t size);
void *QELMM_SafeMallocAligned(QELMMPoolId pool, size_t size, size_t alignment);
void *QELMM_SafeCalloc(QELMMPoolId pool, size_t count, size_t size);
void *QELMM_Realloc(QELMMPoolId pool, void *ptr, size_t size);
void *QELMM_SafeRealloc(QELMMPoolId pool, void *ptr, size_t size);
void QELMM_Free(QELMMPoolId pool, void *ptr);
}

void QELMM_FreeSized(QELMMPoolId pool, void *ptr, size_t size);
char *QELMM_SafeStrdup(QELMMPoolId pool, const char *s);
char *QELMM_SafeStrndup(QELMMPoolId pool, const char *s, size_t n);
void QELMM_SetPoolActive(QELMMPoolId pool, bool active);

uint64_t QELMM_GetPoolActiveSize(QELMMPoolId pool);
uint64_t QELMM_GetPoolActiveCount(QELMMPoolId pool);
uint64_t QELMM_GetPoolMaxSize(QELMMPoolId pool);
uint64_t QELMM_GetPoolLimit(QELMMPoolId pool);
uint64_t QELMM_GetPoolChildReserved(QELMMPoolId pool);
bool QELMM_IsPoolActive(QELMMPoolId pool);

// Manager-wide figures of the report.
struct QELMMTotals {
   uint64_t totalSize;
   uint64_t totalMax;
   uint64_t overheadSize;
   uint64_t overheadMax;
   uint64_t numAllocations;
};
void QELMemMgr_GetTotals(QELMMTotals *out);

const char *QELMemMgr_PoolName(QELMMPoolId pool);
void QELMemMgr_DumpPools(void);
// The 1 Hz poll client (bit 10): the report with the configured delta.
void QELMemMgr_1HzPoll(void);
void QELMemMgr_ReloadLLVMLimit(void);

// Seconds between periodic reports for qel.logMemMgrUsageFrequency: at least 1.
int64_t QELMemMgr_ReportPeriodSeconds(int64_t frequency);
// True while the periodic report is registered with the main loop.
bool QELMemMgr_ReportRegistered(void);

// Lifecycle. Blocks keep allocating and freeing before Init and after Exit,
// with headers but without accounting: the getters then read 0, so a test
// that counts blocks calls QELMemMgr_Init first (and QELMemMgr_Exit after).
void QELMemMgr_Init(void);
void QELMemMgr_PowerOn(void);
void QELMemMgr_PowerOff(void);
void QELMemMgr_Exit(void);
// The memory manager's once-a-second poll client.
void QELMemMgr_1HzPoll(void);
