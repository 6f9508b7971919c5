// Shim3D's own records: the process-wide record and the context record.
// Private to hostops/shim.
#pragma once

#include <cstdint>

#include "hostops/shim/shim3d.h"
#include "hostops/shim/shimFFP.h"
#include "hostops/shim/shimRing.h"
#include "hostops/shim/shimShaders.h"
#include "hostops/shim/shimWideLines.h"
#include "lib/svga/svgaSlab.h"

inline constexpr uint32_t SHIM3D_NUM_SHADER_IDS = 16384;
// Ids kept back from guest shaders for the internal ones (29 quad, 64 conversion).
inline constexpr uint64_t SHIM3D_GUEST_ID_RESERVE = 93;
inline constexpr uint32_t SHIM3D_SM4_PARSE_FLAGS = 3; // SM5 and extended opcodes
inline constexpr uint32_t SHIM3D_SHADER_ID_FIRST_SEGMENT = 256;
inline constexpr uint32_t SHIM3D_PAGE_SIZE = 4096;
inline constexpr uint32_t SHIM3D_TEXTURE_UNITS = 32; // 20 used: 16 pixel, 4 vertex
inline constexpr uint32_t SHIM3D_PS_UNITS = 16;
inline constexpr uint32_t SHIM3D_VS_UNITS = 4;
inline constexpr uint32_t SHIM3D_VS_UNIT_BASE = 16;

// Pending legacy changes and texture-unit flags set by the invalidations.
enum : uint32_t {
   SHIM3D_LEGACY_RENDER_TARGETS = 0x8,
   SHIM3D_LEGACY_TEXTURES = 0x20,
   SHIM3D_UNIT_VIEW_GONE = 0x2,
   SHIM3D_UNIT_SAMPLER_GONE = 0x100,
};

// Lowest-free handle map: a bit per handle and a bit per full word, so that
// finding the lowest free handle reads a few words even with the table
// nearly full.
template <uint32_t N> struct Shim3DHandleMap {
   static_assert(N % 64 == 0);
   static constexpr uint32_t kWords = N / 64;
   static constexpr uint32_t kSummaryWords = (kWords + 63) / 64;
   uint64_t used[kWords];
   uint64_t full[kSummaryWords];
   uint32_t count;

   // The lowest free handle, or -1 when all are taken (nothing is marked).
   int32_t Lowest() const
   {
      for (uint32_t s = 0; s < kSummaryWords; s++) {
         uint64_t notFull = ~full[s];
         if (s == kSummaryWords - 1 && kWords % 64 != 0) {
            notFull &= (uint64_t(1) << (kWords % 64)) - 1;
         }
         if (notFull != 0) {
            uint32_t w = s * 64 + uint32_t(__builtin_ctzll(notFull));
            return int32_t(w * 64 + uint32_t(__builtin_ctzll(~used[w])));
         }
      }
      return -1;
   }
   void Take(uint32_t h)
   {
      uint32_t w = h / 64;
      used[w] |= uint64_t(1) << (h % 64);
      if (used[w] == ~uint64_t(0)) {
         full[w / 64] |= uint64_t(1) << (w % 64);
      }
      count++;
   }
   void Release(uint32_t h)
   {
      uint32_t w = h / 64;
      used[w] &= ~(uint64_t(1) << (h % 64));
      full[w / 64] &= ~(uint64_t(1) << (w % 64));
      count--;
   }
};

// Process-wide record, cleared at start and at stop. The host-ops copy is
// alone on the first page, which is write-protected while Shim3D runs.
struct alignas(SHIM3D_PAGE_SIZE) Shim3DGlobal {
   HostOps hostOps;
   uint8_t hostOpsPage[SHIM3D_PAGE_SIZE - sizeof(HostOps)];
   Shim3DHostCaps hostCaps;
   uint32_t defaultContextId;
   SVGASlab idSlab;
   void *rtViews[SHIM3D_MAX_RT_VIEWS];
   void *dsViews[SHIM3D_MAX_DS_VIEWS];
   void *srViews[SHIM3D_MAX_SR_VIEWS];
   void *uaViews[SHIM3D_MAX_UA_VIEWS];
   void *samplers[SHIM3D_MAX_DX_SAMPLERS];
   LRUCache *blendCache;
   LRUCache *viewCache;
   void *streamOutputs[SHIM3D_MAX_DX_OBJECTS];
   Shim3DElementLayout *elementLayouts[SHIM3D_MAX_DX_OBJECTS];
   void *blendStates[SHIM3D_MAX_DX_OBJECTS];
   Shim3DInternalShaders internalShaders;
   SHIM_RingBuffer vertexRing;
   SHIM_RingBuffer constantRing;
   LRUCache *conversionCache;
   Shim3DWideLines wideLines;
   // free-handle maps of the tables above
   Shim3DHandleMap<SHIM3D_MAX_RT_VIEWS> rtViewMap;
   Shim3DHandleMap<SHIM3D_MAX_DS_VIEWS> dsViewMap;
   Shim3DHandleMap<SHIM3D_MAX_SR_VIEWS> srViewMap;
   Shim3DHandleMap<SHIM3D_MAX_UA_VIEWS> uaViewMap;
   Shim3DHandleMap<SHIM3D_MAX_DX_SAMPLERS> samplerMap;
   Shim3DHandleMap<SHIM3D_MAX_DX_OBJECTS> blendMap;
   Shim3DHandleMap<SHIM3D_MAX_DX_OBJECTS> streamOutputMap;
   Shim3DHandleMap<SHIM3D_MAX_DX_OBJECTS> elementLayoutMap;
   uint8_t started;
};

extern Shim3DGlobal gShim3D;

struct Shim3DContext {
   Shim3DDrawState drawState;
   Shim3DDirtyState dirtyState;
   StateRefMatrixCache matrixCache;
   LRUCache *samplerCache;
   StateFFPKey variantKey;
   uint8_t viewportOverride;
   uint8_t vsVariantCurrent;
   uint8_t gsVariantCurrent;
   uint8_t psVariantCurrent;
   // Set once the context put a variant in a cache: until then every lookup
   // of its key (which carries its id) misses, and a switch to it skips them.
   uint8_t variantsMade;
   Shim3DElementLayout ownLayout;
   uint32_t lastVertexBufferCount;
   uint16_t pendingLegacyChanges;
   uint32_t textureUnitChanges;
   uint64_t textureUnitFlags[SHIM3D_TEXTURE_UNITS];
   uint8_t srgbOutput;
   uint8_t depthSizeFlags[3];
   uint32_t rtSamples;
   // Shader-resource and sampler slots of the draw state the DX state
   // application left null, a bit per slot; a clear bit says nothing.
   // Whatever else binds a view or a sampler in the draw state forgets them
   // (Shim3DContext_ForgetNullViews).
   uint64_t srvKnownNull[SHIM3D_NUM_STAGES][2];
   uint64_t samplerKnownNull[SHIM3D_NUM_STAGES];
   // The same for the UA views of the graphics and the compute stages, which
   // only that application binds.
   uint64_t uavKnownNull;
   uint64_t csUAVKnownNull;
};

// Whether the DX state application takes its 32-byte steps (set at start-up
// from the machine; tests compare both forms).
extern bool gShim3DWideSteps;

// Called by every write into a context's shader-resource or sampler slots
// other than the DX state application's.
inline void Shim3DContext_ForgetNullViews(Shim3DContext *ctx)
{
   for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
      ctx->srvKnownNull[s][0] = ctx->srvKnownNull[s][1] = 0;
      ctx->samplerKnownNull[s] = 0;
   }
}

// Internal steps of start and stop.
void Shim3DContext_StartTable(void);
// Destroys every context still defined; returns how many there were.
uint32_t Shim3DContext_DestroyAll(void);
void Shim3DCaches_Create(void);
void Shim3DCaches_Destroy(void);
LRUCache *Shim3DCaches_CreateSamplerCache(void);
// Frees every element layout still in the table; returns how many.
uint32_t Shim3DObjects_FreeElementLayouts(void);
void Shim3D_ResetDrawState(Shim3DDrawState *state);
