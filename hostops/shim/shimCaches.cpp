// The caches of pre-DX rendering and blits: blend objects, internal views and
// one sampler cache per context, each keyed by a fixed-size record hashed
// whole. Keys are built in zeroed records, so padding bytes hash as zero.
#include <cmath>
#include <cstring>

#include "hostops/shim/shimInt.h"
#include "lib/lrucache/lrucache.h"
#include "lib/svga/svga3dFormatTable.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/cityhash.h"
#include "platform/qelbase/panic.h"

namespace {

// The lookups here turn pre-DX state into host objects, each built once and then found again by
// its key. A lookup fills a key, hashes it, and on a miss asks gShim3D.hostOps for the object and
// inserts an entry that holds both. The cache is given a pointer to the key inside that entry, so
// key and object live and die together. The release callbacks run when an entry leaves: they
// destroy the host object and free the entry, and views and samplers are first unbound from the
// contexts. When the host returns null nothing is cached, so the next lookup tries again.
struct BlendEntry {
   Shim3DBlendKey key;
   void *blend;
};

// The back pointer lets a walk callback, which gets just the key and the entry, remove the entry
// from its cache. surfaceDestroyed carries the reason for the removal through to ReleaseView.
struct ViewEntry {
   Shim3DViewKey key;
   void *view;
   LRUCache *cache;
   uint8_t surfaceDestroyed;
};

struct SamplerEntry {
   Shim3DSamplerKey key;
   void *sampler;
};

template <typename K> uint64_t HashKey(const void *key)
{
   // The lookups compute this same CityHash64 over the key themselves before calling
   // LRUCache_LookupHashed. Change one without the other and cached entries would no longer be
   // found.
   return CityHash64(key, sizeof(K));
}

template <typename K> bool EqualKey(const void *a, const void *b)
{
   return memcmp(a, b, sizeof(K)) == 0;
}

void ReleaseBlend(void *, void *value)
{
   auto *e = static_cast<BlendEntry *>(value);
   gShim3D.hostOps.DestroyBlendState(e->blend);
   QELMM_Free(QELMM_POOL_SHIM3D, e);
}

void ReleaseView(void *, void *value)
{
   auto *e = static_cast<ViewEntry *>(value);
   // Contexts must drop their pointers before the view is destroyed, or a draw state would keep a
   // dangling one.
   Shim3D_ViewGone(e->view, e->key.kind, e->surfaceDestroyed != 0);
   gShim3D.hostOps.DestroyView(e->view);
   QELMM_Free(QELMM_POOL_SHIM3D, e);
}

void ReleaseSampler(void *, void *value)
{
   auto *e = static_cast<SamplerEntry *>(value);
   Shim3D_SamplerGone(e->sampler);
   gShim3D.hostOps.DestroySampler(e->sampler);
   QELMM_Free(QELMM_POOL_SHIM3D, e);
}

template <typename E> E *NewEntry()
{
   // Zeroed memory means a new view entry starts with surfaceDestroyed at 0, which is the plain
   // eviction case.
   return static_cast<E *>(QELMM_SafeCalloc(QELMM_POOL_SHIM3D, 1, sizeof(E)));
}

bool IsDepthFormat(uint32_t format)
{
   return format == SVGA3D_Z_D16 || format == SVGA3D_Z_D24S8 || format == SVGA3D_Z_D24X8;
}

uint8_t FilterCode(uint32_t legacy)
{
   // 0 and 1 give 1, while 2 and above give 2. Value 3 therefore loses its identity here and
   // survives only through maxAnisotropy in the sampler key.
   return legacy < 2 ? 1 : 2;
}

struct ForgetArgs {
   uint32_t sid;
};

void ForgetIfSurface(void *key, void *value, void *clientData)
{
   auto *e = static_cast<ViewEntry *>(value);
   if (e->key.sid == static_cast<ForgetArgs *>(clientData)->sid) {
      // Set before the removal, because ReleaseView reads it while the entry is being released.
      e->surfaceDestroyed = 1;
      LRUCache_Remove(e->cache, key);
   }
}

} // namespace

void Shim3DCaches_Create(void)
{
   gShim3D.blendCache = LRUCache_Create(SHIM3D_BLEND_CACHE_SIZE, HashKey<Shim3DBlendKey>,
                                        EqualKey<Shim3DBlendKey>, ReleaseBlend);
   gShim3D.viewCache = LRUCache_Create(SHIM3D_VIEW_CACHE_SIZE, HashKey<Shim3DViewKey>,
                                       EqualKey<Shim3DViewKey>, ReleaseView);
}

void Shim3DCaches_Destroy(void)
{
   LRUCache_Destroy(gShim3D.viewCache);
   gShim3D.viewCache = nullptr;
   LRUCache_Destroy(gShim3D.blendCache);
   gShim3D.blendCache = nullptr;
}

LRUCache *Shim3DCaches_CreateSamplerCache(void)
{
   // One class for every context's cache: the callbacks are the same.
   return LRUCache_Create(SHIM3D_SAMPLER_CACHE_SIZE, HashKey<Shim3DSamplerKey>,
                          EqualKey<Shim3DSamplerKey>, ReleaseSampler);
}

// ---- blend ----

void *Shim3D_LookupBlend(bool enable, uint32_t src, uint32_t dst, uint32_t op, bool separateAlpha,
                         uint32_t srcAlpha, uint32_t dstAlpha, uint32_t opAlpha,
                         const uint32_t writeMasks[SHIM3D_KEY_WRITE_MASKS])
{
   Shim3DBlendKey key;
   memset(&key, 0, sizeof key);
   key.enable = enable ? 1 : 0;
   // Equal blending must give equal keys. With blending off the caller's factors are ignored and
   // fixed ones stored, so all disabled requests with the same write masks share one object.
   if (enable) {
      key.src = src;
      key.dst = dst;
      key.op = op;
      if (separateAlpha) {
         key.srcAlpha = srcAlpha;
         key.dstAlpha = dstAlpha;
         key.opAlpha = opAlpha;
      } else {
         // Without separate alpha the colour values are copied, so the key matches a request that
         // passes the same values as separate alpha.
         key.srcAlpha = src;
         key.dstAlpha = dst;
         key.opAlpha = op;
      }
   } else {
      key.src = key.srcAlpha = SHIM3D_BLEND_ONE;
      key.dst = key.dstAlpha = SHIM3D_BLEND_ZERO;
      key.op = key.opAlpha = SHIM3D_BLENDOP_ADD;
   }
   memcpy(key.writeMasks, writeMasks, sizeof key.writeMasks);

   uint64_t hash = CityHash64(&key, sizeof key);
   if (auto *hit = static_cast<BlendEntry *>(LRUCache_LookupHashed(gShim3D.blendCache, &key, hash))) {
      return hit->blend;
   }

   Shim3DBlendTarget targets[SHIM3D_NUM_BLEND_TARGETS];
   memset(targets, 0, sizeof targets);
   for (uint32_t i = 0; i < SHIM3D_NUM_BLEND_TARGETS; i++) {
      Shim3DBlendTarget &t = targets[i];
      t.blendEnable = key.enable;
      t.srcBlend = uint8_t(key.src);
      t.destBlend = uint8_t(key.dst);
      t.blendOp = uint8_t(key.op);
      t.srcBlendAlpha = uint8_t(key.srcAlpha);
      t.destBlendAlpha = uint8_t(key.dstAlpha);
      t.blendOpAlpha = uint8_t(key.opAlpha);
      // The key has no mask for targets past SHIM3D_KEY_WRITE_MASKS, so these write all four
      // channels.
      t.renderTargetWriteMask = uint8_t(i < SHIM3D_KEY_WRITE_MASKS ? key.writeMasks[i] & 0xF : 0xF);
   }
   void *blend = gShim3D.hostOps.DefineBlendState(false, true, targets, SHIM3D_NUM_BLEND_TARGETS);
   if (blend == nullptr) {
      return nullptr;
   }
   auto *e = NewEntry<BlendEntry>();
   e->key = key;
   e->blend = blend;
   LRUCache_Insert(gShim3D.blendCache, &e->key, e);
   return blend;
}

// ---- views ----

void *Shim3D_LookupView(uint32_t kind, uint32_t sid, uint32_t format, uint32_t callerFlag,
                        uint32_t firstMip, uint32_t mipCount, uint32_t firstLayer,
                        uint32_t layerCount)
{
   Shim3DViewKey key = {kind, sid, format, callerFlag, firstMip, mipCount, firstLayer, layerCount};
   uint64_t hash = CityHash64(&key, sizeof key);
   if (auto *hit = static_cast<ViewEntry *>(LRUCache_LookupHashed(gShim3D.viewCache, &key, hash))) {
      return hit->view;
   }

   // The dimension is not part of the key, since it follows from the surface. Entries must
   // therefore be dropped through Shim3D_ForgetViewsOfSurface before a surface id is used again.
   uint32_t dimension = gShim3D.hostOps.GetSurfaceDimension(sid);
   if ((kind == SHIM3D_VIEW_RT || kind == SHIM3D_VIEW_DS) && dimension == SHIM3D_DIM_CUBE) {
      dimension = SHIM3D_DIM_2D; // faces as layers
   }
   Shim3DViewDesc desc;
   memset(&desc, 0, sizeof desc);
   desc.kind = kind;
   desc.sid = sid;
   desc.format = format;
   desc.callerFlag = callerFlag;
   desc.dimension = dimension;
   desc.firstMip = firstMip;
   desc.mipCount = mipCount;
   desc.firstLayer = firstLayer;
   desc.layerCount = layerCount;
   void *view = gShim3D.hostOps.DefineView(&desc);
   if (view == nullptr) {
      return nullptr;
   }
   auto *e = NewEntry<ViewEntry>();
   e->key = key;
   e->view = view;
   e->cache = gShim3D.viewCache;
   LRUCache_Insert(gShim3D.viewCache, &e->key, e);
   return view;
}

void Shim3D_ForgetViewsOfSurface(uint32_t sid)
{
   if (gShim3D.viewCache == nullptr) {
      return; // stopped: nothing is cached
   }
   ForgetArgs args = {sid};
   LRUCache_ForEach(gShim3D.viewCache, ForgetIfSurface, &args);
}

// ---- samplers ----

void Shim3D_BuildSamplerKey(const Shim3DLegacySampler *s, uint32_t surfaceFormat,
                            uint32_t surfaceDimension, uint32_t callerFlag, Shim3DSamplerKey *key)
{
   memset(key, 0, sizeof *key);
   if (surfaceDimension == SHIM3D_DIM_CUBE) {
      key->addressModes = 438; // mode 6 on all three
   } else {
      // Three bits per axis: U 1, V 3 and W 2 give 1 + 24 + 128 = 153.
      key->addressModes = uint16_t((s->addressU & 7) | (s->addressV & 7) << 3 | (s->addressW & 7) << 6);
   }
   key->callerFlag = callerFlag & 1;
   uint8_t mip = s->mipFilter == 0 ? 0 : FilterCode(s->mipFilter);
   uint8_t mag = FilterCode(s->magFilter);
   uint8_t min = FilterCode(s->minFilter);
   // Mip sits in bits 1-2, mag in 3-4, min in 5-6, and bit 7 marks a depth format. Code 2 for all
   // three gives 4 + 16 + 64 = 84.
   key->filterBits = uint8_t(mip << 1 | mag << 3 | min << 5);
   if (IsDepthFormat(surfaceFormat)) {
      key->filterBits |= 0x80;
   }
   key->borderColor = s->borderColor;
   key->lodBias = std::isfinite(s->lodBias) ? s->lodBias : 0.0f;
   key->maxMipLevel = s->maxMipLevel;
   bool anisotropic = s->magFilter == 3 || s->minFilter == 3 || s->mipFilter == 3;
   key->maxAnisotropy = anisotropic && s->maxAnisotropy != 0 ? s->maxAnisotropy : 1;
   // Without mips the host sampler ignores the mip level, so it is cleared to let equal samplers
   // share an entry. The bias still matters when min and mag differ, because it shifts the point
   // where one filter takes over from the other.
   if (mip == 0) {
      key->maxMipLevel = 0;
      if (min == mag) {
         key->lodBias = 0.0f;
      }
   }
}

void Shim3D_SamplerKeyToHost(const Shim3DSamplerKey *key, Shim3DSamplerDesc *out)
{
   memset(out, 0, sizeof *out);
   out->addressU = key->addressModes & 7;
   out->addressV = key->addressModes >> 3 & 7;
   out->addressW = key->addressModes >> 6 & 7;
   out->mipFilter = key->filterBits >> 1 & 3;
   out->magFilter = key->filterBits >> 3 & 3;
   out->minFilter = key->filterBits >> 5 & 3;
   out->compareEnable = (key->filterBits & 0x80) ? 1 : 0;
   out->compareFunc = 4; // less or equal
   // The colour is packed as ARGB: 0x80FF0000 gives red 1.0, green and blue 0, and alpha 128/255,
   // about 0.5.
   out->borderColor[0] = float(key->borderColor >> 16 & 0xFF) / 255.0f;
   out->borderColor[1] = float(key->borderColor >> 8 & 0xFF) / 255.0f;
   out->borderColor[2] = float(key->borderColor & 0xFF) / 255.0f;
   out->borderColor[3] = float(key->borderColor >> 24 & 0xFF) / 255.0f;
   // The legacy level names the most detailed mip allowed, so it becomes the lower LOD bound: 2
   // keeps sampling off mips 0 and 1.
   out->minLOD = float(key->maxMipLevel);
   out->maxLOD = 1000.0f;
   if (out->mipFilter == 0) {
      out->minLOD = 0.0f;
      // A maximum LOD of 0 would make every sample count as magnified. With differing filters,
      // 0.25 leaves room for the min filter to be chosen while staying nearest to mip 0.
      out->maxLOD = out->minFilter == out->magFilter ? 0.0f : 0.25f;
   }
   out->lodBias = key->lodBias;
   out->maxAnisotropy = key->maxAnisotropy;
   out->callerFlag = key->callerFlag;
}

void *Shim3D_LookupSampler(LRUCache *samplerCache, const Shim3DLegacySampler *s,
                           uint32_t surfaceFormat, uint32_t surfaceDimension, uint32_t callerFlag)
{
   Shim3DSamplerKey key;
   Shim3D_BuildSamplerKey(s, surfaceFormat, surfaceDimension, callerFlag, &key);
   uint64_t hash = CityHash64(&key, sizeof key);
   if (auto *hit = static_cast<SamplerEntry *>(LRUCache_LookupHashed(samplerCache, &key, hash))) {
      return hit->sampler;
   }
   Shim3DSamplerDesc desc;
   Shim3D_SamplerKeyToHost(&key, &desc);
   void *sampler = gShim3D.hostOps.DefineSampler(&desc);
   if (sampler == nullptr) {
      return nullptr;
   }
   auto *e = NewEntry<SamplerEntry>();
   e->key = key;
   e->sampler = sampler;
   LRUCache_Insert(samplerCache, &e->key, e);
   return sampler;
}

// ---- reserve ----

void Shim3D_ReserveCacheEntries(Shim3DContext *ctx)
{
   // Evicts least recently used entries until the reserved number of slots is free in both caches,
   // so that many new entries fit without pushing out others. The view cache is shared, so an
   // eviction can unbind a view in any context. The unsigned subtraction relies on the count not
   // exceeding the cache size.
   LRUCache *samplers = Shim3DContext_SamplerCache(ctx);
   while (SHIM3D_SAMPLER_CACHE_SIZE - LRUCache_Count(samplers) < SHIM3D_RESERVE_SAMPLERS) {
      LRUCache_EvictLRU(samplers);
   }
   while (SHIM3D_VIEW_CACHE_SIZE - LRUCache_Count(gShim3D.viewCache) < SHIM3D_RESERVE_VIEWS) {
      LRUCache_EvictLRU(gShim3D.viewCache);
   }
}

uint32_t Shim3D_BlendCacheCount(void)
{
   // A null cache, as left by Shim3DCaches_Destroy, counts as empty.
   return gShim3D.blendCache ? LRUCache_Count(gShim3D.blendCache) : 0;
}

uint32_t Shim3D_ViewCacheCount(void)
{
   return gShim3D.viewCache ? LRUCache_Count(gShim3D.viewCache) : 0;
}
