// Interim allocator with per-pool block and byte counts; the full manager
// (limits, scrambled headers, reports) replaces this file.
#include "main/qelMemMgr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/qelbase/panic.h"

namespace {

constexpr const char *kPoolNames[QELMM_POOL_COUNT] = {
   "Empty",
   "Devel",
   "CoreQEL",
   "WinBSOD",
   "Clipboard",
   "GuestRPC",
   "XConnection",
   "QELCaps",
   "3D",
   "SWRenderer",
   "SVGATemp3D",
   "Shim3D",
   "LibGL",
   "LLVM",
   "Screen",
   "QELBasicOps",
   "SWBScreenComp",
   "SVGAScreen",
   "VGAScreen",
   "ScreenTemp",
   "Screenshot",
   "SVGACheckpoint",
   "SWBScreenTemp",
   "VNC",
   "SWBVNCBackend",
   "VNCEncode",
   "VNCEncodeAudioOpus",
   "VNCEncodeAudioClips",
   "VNCCommon",
   "Hosted",
   "SWBX11Backend",
   "MacOS",
   "SWBWinOverlay",
   "SVGAScreenMgr",
   "SWBWinComp",
   "GLBasic",
   "DX11Renderer",
   "DX11Basic",
   "HostedSurface",
   "Vulkan",
   "VulkanRenderer",
   "VulkanBuffers",
   "VulkanDriver",
   "VulkanTransient",
   "VNCClient",
   "VNCClientAudio",
   "GLRenderer",
   "SWBGLBackend",
   "GLFBO",
   "GLShader",
   "GLContextMux",
   "GLContextMuxCtx",
   "GLTextureView",
   "GLSurface",
   "GLSampler",
   "GLQuery",
   "GLStreamOut",
   "GLBuffer",
   "GLBlendState",
   "GLTransient",
   "SVGAGMR",
   "SWBClip",
   "SVGAVO",
   "RenderOps",
   "ReplayFifo",
   "SVGAHBMobs",
   "Shim3DParse",
   "Shim3DEmit",
   "Shim3DContext",
   "SVGAPPNList",
   "SVGAShaderTable",
   "SVGADXRTViewTable",
   "SVGADXDSViewTable",
   "SVGADXSRViewTable",
   "SVGADXUAViewTable",
   "SVGADXElementLayoutTable",
   "SVGADXBlendStateTable",
   "SVGADXDepthStencilTable",
   "SVGADXRasterizerStateTable",
   "SVGADXSamplerTable",
   "SVGADXContextTable",
   "SVGADXShaderTable",
   "SVGADXStreamOutTable",
   "SVGADXQueryTable",
   "SVGAContextCache",
   "SVGAHBMobListTable",
   "SVGASurfaceTable",
   "SVGAMobCache",
   "SVGAShaderText",
   "SVGASDirtyCache",
   "SVGADXShaderText",
   "ISB",
   "ISBControl",
   "ISBAsyncBuffer",
   "ISBFarHeap"
};

struct Header {
   uint64_t size;
   uint32_t pool;
   uint32_t magic;
};
static_assert(sizeof(Header) == 16);
constexpr uint32_t kMagic = 0x51454C4Du;

std::atomic<uint64_t> gActiveSize[QELMM_POOL_COUNT];
std::atomic<uint64_t> gActiveCount[QELMM_POOL_COUNT];

Header *HeaderOf(QELMMPoolId pool, void *ptr, const char *what)
{
   Header *h = static_cast<Header *>(ptr) - 1;
   if (h->magic != kMagic || h->pool != pool) {
      Panic("QELMemMgr pool (%s) not found on %s!\n", QELMemMgr_PoolName(pool), what);
   }
   return h;
}

void *Allocate(QELMMPoolId pool, size_t size, bool zero, bool safe)
{
   if (pool >= QELMM_POOL_COUNT || size > 0xFFFFFFFFFull) {
      if (safe) {
         Panic("QEL-MEMMGR: Invalid request for pool %s:%u\n", QELMemMgr_PoolName(pool), pool);
      }
      return nullptr;
   }
   auto *h = static_cast<Header *>(zero ? calloc(1, sizeof(Header) + size)
                                        : malloc(sizeof(Header) + size));
   if (h == nullptr) {
      if (safe) {
         Panic("QEL-MEMMGR: out of memory\n");
      }
      return nullptr;
   }
   h->size = size;
   h->pool = pool;
   h->magic = kMagic;
   gActiveSize[pool] += size;
   gActiveCount[pool] += 1;
   return h + 1;
}

void *Resize(QELMMPoolId pool, void *ptr, size_t size, bool safe)
{
   if (ptr == nullptr) {
      return Allocate(pool, size, false, safe);
   }
   if (size == 0) {
      QELMM_Free(pool, ptr);
      return nullptr;
   }
   Header *h = HeaderOf(pool, ptr, "realloc");
   uint64_t old = h->size;
   auto *n = static_cast<Header *>(realloc(h, sizeof(Header) + size));
   if (n == nullptr) {
      if (safe) {
         Panic("QEL-MEMMGR: out of memory\n");
      }
      return nullptr;
   }
   n->size = size;
   gActiveSize[pool] += size;
   gActiveSize[pool] -= old;
   return n + 1;
}

}  // namespace

extern "C" {

void *QELMM_Alloc(QELMMPoolId pool, size_t size) { return Allocate(pool, size, false, false); }

void *QELMM_AllocAligned(QELMMPoolId pool, size_t size, size_t alignment)
{
   if (alignment > 16 || (alignment & (alignment - 1)) != 0) {
      return nullptr;
   }
   return Allocate(pool, size, false, false);
}

void *QELMM_Calloc(QELMMPoolId pool, size_t count, size_t size)
{
   size_t total;
   if (__builtin_mul_overflow(count, size, &total)) {
      return nullptr;
   }
   return Allocate(pool, total, true, false);
}

void *QELMM_SafeMalloc(QELMMPoolId pool, size_t size) { return Allocate(pool, size, false, true); }

void *QELMM_SafeMallocAligned(QELMMPoolId pool, size_t size, size_t alignment)
{
   VERIFY(alignment <= 16 && (alignment & (alignment - 1)) == 0);
   return Allocate(pool, size, false, true);
}

void *QELMM_SafeCalloc(QELMMPoolId pool, size_t count, size_t size)
{
   size_t total;
   if (__builtin_mul_overflow(count, size, &total)) {
      Panic("QEL-MEMMGR: Invalid request for pool %s:%u\n", QELMemMgr_PoolName(pool), pool);
   }
   return Allocate(pool, total, true, true);
}

void *QELMM_Realloc(QELMMPoolId pool, void *ptr, size_t size) { return Resize(pool, ptr, size, false); }

void *QELMM_SafeRealloc(QELMMPoolId pool, void *ptr, size_t size) { return Resize(pool, ptr, size, true); }

void QELMM_Free(QELMMPoolId pool, void *ptr)
{
   if (ptr == nullptr) {
      return;
   }
   Header *h = HeaderOf(pool, ptr, "free");
   gActiveSize[pool] -= h->size;
   gActiveCount[pool] -= 1;
   h->magic = 0;
   free(h);
}

}  // extern "C"

void QELMM_FreeSized(QELMMPoolId pool, void *ptr, size_t size)
{
   if (ptr != nullptr) {
      VERIFY(HeaderOf(pool, ptr, "free")->size == size);
   }
   QELMM_Free(pool, ptr);
}

char *QELMM_SafeStrdup(QELMMPoolId pool, const char *s)
{
   return s == nullptr ? nullptr : QELMM_SafeStrndup(pool, s, SIZE_MAX);
}

char *QELMM_SafeStrndup(QELMMPoolId pool, const char *s, size_t n)
{
   if (s == nullptr) {
      return nullptr;
   }
   size_t len = strnlen(s, n);
   auto *out = static_cast<char *>(QELMM_SafeMalloc(pool, len + 1));
   memcpy(out, s, len);
   out[len] = '\0';
   return out;
}

void QELMM_SetPoolActive(QELMMPoolId, bool) {}

uint64_t QELMM_GetPoolActiveSize(QELMMPoolId pool)
{
   return pool < QELMM_POOL_COUNT ? gActiveSize[pool].load() : 0;
}

uint64_t QELMM_GetPoolActiveCount(QELMMPoolId pool)
{
   return pool < QELMM_POOL_COUNT ? gActiveCount[pool].load() : 0;
}

uint64_t QELMM_GetPoolMaxSize(QELMMPoolId) { return 0; }
uint64_t QELMM_GetPoolLimit(QELMMPoolId) { return UINT64_MAX; }

const char *QELMemMgr_PoolName(QELMMPoolId pool)
{
   return pool < QELMM_POOL_COUNT ? kPoolNames[pool] : "Unknown";
}

void QELMemMgr_DumpPools(void) {}
void QELMemMgr_ReloadLLVMLimit(void) {}
void QELMemMgr_Init(void) {}
void QELMemMgr_PowerOn(void) {}
void QELMemMgr_PowerOff(void) {}
void QELMemMgr_Exit(void) {}
