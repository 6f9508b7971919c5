// Pre-DX draws and clears: the three fixed-function variant caches, the
// flush of a legacy context's state into the draw state, the draw loop and
// the clear.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hostops/shim/shimInt.h"
#include "hostops/shim/shimLegacyFFP.h"
#include "hostops/shim/shimVariants.h"
#include "lib/lrucache/lrucache.h"
#include "lib/lrucache/lrucachetest.h"
#include "lib/stateFFP/stateFFPStates.h"
#include "lib/stateFFP/stateFFPTransFogSpecular.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"

// Turns fixed-function draws and clears into calls on the host's hooks. A draw updates the
// context's variant key, copies changed legacy state into the draw state, finds or builds the
// shaders for that key, and then issues a host draw for each primitive range it accepts. A clear
// takes the same path but builds no shaders. The shader caches and the pointers to the variants in
// use are shared by all contexts, so those pointers must be looked up again when the key or the
// context changes. The key is updated before the flush, because the flush reads it.
extern QELConfigBlock QELConfig __attribute__((weak));

QELSTAT_DEFINE_COUNTER(Shim3D_VariantBuildFailed);
QELSTAT_DEFINE_COUNTER(Shim3D_VariantNoShaderId);
QELSTAT_DEFINE_COUNTER(Shim3D_LegacyVertexCountSkipped);
QELSTAT_DEFINE_COUNTER(Shim3D_LegacyUnknownDeclType);
QELSTAT_DEFINE_COUNTER(Shim3D_LegacyIndexStrideSkipped);
QELSTAT_DEFINE_COUNTER(Shim3D_LegacyDepthBiasFormat);

namespace {

// Legacy render-state numbers (the index of QEL3dContext::renderStates).
enum : uint32_t {
   RS_ZENABLE = 1, RS_ZWRITEENABLE = 2, RS_ALPHATESTENABLE = 3, RS_BLENDENABLE = 5,
   RS_STENCILENABLE = 8, RS_POINTSPRITEENABLE = 11, RS_STENCILREF = 13, RS_STENCILMASK = 14,
   RS_STENCILWRITEMASK = 15, RS_FILLMODE = 29, RS_LINEPATTERN = 31, RS_SRCBLEND = 32,
   RS_DSTBLEND = 33, RS_BLENDEQUATION = 34, RS_CULLMODE = 35, RS_ZFUNC = 36, RS_ALPHAFUNC = 37,
   RS_STENCILFUNC = 38, RS_STENCILFAIL = 39, RS_STENCILZFAIL = 40, RS_STENCILPASS = 41,
   RS_ALPHAREF = 42, RS_FRONTWINDING = 43, RS_ZBIAS = 45, RS_COLORWRITEENABLE = 47,
   RS_SCISSORTESTENABLE = 55, RS_BLENDCOLOR = 56, RS_STENCILENABLE2SIDED = 57,
   RS_CCWSTENCILFUNC = 58, RS_CCWSTENCILFAIL = 59, RS_CCWSTENCILZFAIL = 60, RS_CCWSTENCILPASS = 61,
   RS_SLOPESCALEDEPTHBIAS = 63, RS_DEPTHBIAS = 64, RS_OUTPUTGAMMA = 65,
   RS_MULTISAMPLEANTIALIAS = 85, RS_MULTISAMPLEMASK = 86, RS_ANTIALIASEDLINEENABLE = 89,
   RS_COLORWRITEENABLE1 = 90, RS_COLORWRITEENABLE2 = 91, RS_COLORWRITEENABLE3 = 92,
   RS_SEPARATEALPHABLENDENABLE = 93, RS_SRCBLENDALPHA = 94, RS_DSTBLENDALPHA = 95,
   RS_BLENDEQUATIONALPHA = 96, RS_LINEWIDTH = 98,
};

// Texture-state names the flush reads: the names of the device model's
// texture-state bounds and defaults and of the fixed-function key (address
// modes below 7, filters below 8; the mip level bounded by 32, the LOD bias
// unbounded, the anisotropy level defaulting to 1).
enum : uint32_t {
   TS_BIND_TEXTURE = SVGA3D_TS_BIND_TEXTURE, TS_ADDRESSU = SVGA3D_TS_ADDRESSU,
   TS_ADDRESSV = SVGA3D_TS_ADDRESSV, TS_MIPFILTER = SVGA3D_TS_MIPFILTER,
   TS_MAGFILTER = SVGA3D_TS_MAGFILTER, TS_MINFILTER = SVGA3D_TS_MINFILTER,
   TS_BORDERCOLOR = SVGA3D_TS_BORDERCOLOR, TS_TEXTURE_MIPMAP_LEVEL = 21,
   TS_TEXTURE_LOD_BIAS = 22, TS_TEXTURE_ANISOTROPIC_LEVEL = 23, TS_ADDRESSW = SVGA3D_TS_ADDRESSW,
   TS_GAMMA = SVGA3D_TS_GAMMA,
};
// A change to one of these names means the unit's sampler object must be looked up again. The
// bound texture is not in the mask; FlushTextures tests it separately because it affects the view
// as well.
constexpr uint64_t kSamplerNames = (uint64_t(1) << TS_ADDRESSU) | (uint64_t(1) << TS_ADDRESSV) |
                                   (uint64_t(1) << TS_MIPFILTER) | (uint64_t(1) << TS_MAGFILTER) |
                                   (uint64_t(1) << TS_MINFILTER) | (uint64_t(1) << TS_BORDERCOLOR) |
                                   (uint64_t(1) << TS_TEXTURE_LOD_BIAS) |
                                   (uint64_t(1) << TS_TEXTURE_MIPMAP_LEVEL) |
                                   (uint64_t(1) << TS_TEXTURE_ANISOTROPIC_LEVEL) |
                                   (uint64_t(1) << TS_ADDRESSW) | (uint64_t(1) << TS_GAMMA);

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kTextureUnits = SHIM3D_PS_UNITS + SHIM3D_VS_UNITS; // 20
constexpr uint32_t kDefaultCacheSize = 4096;

// The generic render-state table: legacy state, draw-state render state.
struct LegacyRS {
   uint32_t legacy;
   uint32_t id;
};
// Holds only states that copy straight from one legacy word to one draw-state field. Blending, the
// counter-clockwise stencil states and depth bias combine several words and have their own code. A
// new row also needs a case in StoreRenderState, which treats an unknown id as unreachable.
constexpr LegacyRS kRenderStates[] = {
   {RS_ZENABLE, SHIM3D_RS_ZENABLE},
   {RS_ZWRITEENABLE, SHIM3D_RS_ZWRITEENABLE},
   {RS_ALPHATESTENABLE, SHIM3D_RS_ALPHATESTENABLE},
   {RS_STENCILENABLE, SHIM3D_RS_STENCILENABLE},
   {RS_POINTSPRITEENABLE, SHIM3D_RS_POINTSPRITEENABLE},
   {RS_STENCILREF, SHIM3D_RS_STENCILREF},
   {RS_STENCILMASK, SHIM3D_RS_STENCILMASK},
   {RS_STENCILWRITEMASK, SHIM3D_RS_STENCILWRITEMASK},
   {RS_FILLMODE, SHIM3D_RS_FILLMODE},
   {RS_LINEPATTERN, SHIM3D_RS_LINEPATTERN},
   {RS_CULLMODE, SHIM3D_RS_CULLMODE},
   {RS_ZFUNC, SHIM3D_RS_ZFUNC},
   {RS_ALPHAFUNC, SHIM3D_RS_ALPHAFUNC},
   {RS_STENCILFUNC, SHIM3D_RS_STENCILFUNC},
   {RS_STENCILFAIL, SHIM3D_RS_STENCILFAIL},
   {RS_STENCILZFAIL, SHIM3D_RS_STENCILZFAIL},
   {RS_STENCILPASS, SHIM3D_RS_STENCILPASS},
   {RS_ALPHAREF, SHIM3D_RS_ALPHAREF},
   {RS_FRONTWINDING, SHIM3D_RS_FRONTWINDING},
   {RS_SCISSORTESTENABLE, SHIM3D_RS_SCISSORTESTENABLE},
   {RS_MULTISAMPLEANTIALIAS, SHIM3D_RS_MULTISAMPLEAA},
   {RS_MULTISAMPLEMASK, SHIM3D_RS_MULTISAMPLEMASK},
   {RS_LINEWIDTH, SHIM3D_RS_LINEWIDTH},
};

// A variant of one stage: a copy of the whole key (the pixel cache keys on
// its PS part), the shader id, the vertex linkage, the references and the
// dirty categories its constant values depend on.
struct Variant {
   StateFFPKey key;
   uint32_t stage;
   uint32_t shaderId;
   // Filled for vertex variants only; in the others it stays zero from the allocation. The inputs
   // map shader registers to declaration usages for BuildLayout, and the outputs tell the geometry
   // shader builder what it receives.
   Shim3DVSLinkage linkage;
   StateRefTable refs;
   uint32_t dependencies;
};

struct VariantCaches {
   LRUCache *cache[SHIM3D_LEGACY_STAGES]; // by Shim3DStage: VS, PS, GS
   // Borrowed pointers into the caches, null where the current key has no variant yet.
   // ReleaseVariant clears an entry when its variant goes away, so none is left dangling.
   Variant *current[SHIM3D_LEGACY_STAGES];
   uint32_t currentContext;
};
VariantCaches gVariants = {{}, {}, kNone};

uint64_t HashVS(const void *k) { return StateFFPKey_HashVS(static_cast<const StateFFPKey *>(k)); }
uint64_t HashGS(const void *k) { return StateFFPKey_HashGS(static_cast<const StateFFPKey *>(k)); }
// The pixel cache hashes and compares only the PS part of the key, so its callbacks take a
// StateFFPKeyPS. Two draws that differ just in vertex processing can therefore share one pixel
// variant.
uint64_t HashPS(const void *k) { return StateFFPKey_HashPS(static_cast<const StateFFPKeyPS *>(k)); }
bool EqualVS(const void *a, const void *b)
{
   return StateFFPKey_EqualVS(static_cast<const StateFFPKey *>(a), static_cast<const StateFFPKey *>(b));
}
bool EqualGS(const void *a, const void *b)
{
   return StateFFPKey_EqualGS(static_cast<const StateFFPKey *>(a), static_cast<const StateFFPKey *>(b));
}
bool EqualPS(const void *a, const void *b)
{
   return StateFFPKey_EqualPS(static_cast<const StateFFPKeyPS *>(a), static_cast<const StateFFPKeyPS *>(b));
}

// Returns a pointer into the variant itself, so the cache's key lives exactly as long as its
// value. The part chosen must match what the stage's hash and equality callbacks expect: the PS
// part for pixel variants, the whole key for the others.
const void *CacheKey(const Variant *v) { return v->stage == SHIM3D_STAGE_PS ? static_cast<const void *>(&v->key.ps) : &v->key; }

// A removed variant gives its id back; a context that still binds it binds
// nothing and builds the stage again.
void ReleaseVariant(void *, void *value)
{
   auto *v = static_cast<Variant *>(value);
   // Every live context is checked, not just the current one, because an evicted variant may still
   // be bound elsewhere. This must happen before the id is given back: otherwise a later shader
   // could get the same id, and Bind would see no change and skip the dirty flag.
   for (uint32_t cid = 0; cid < Shim3D_ContextLimit(); cid++) {
      Shim3DContext *ctx = Shim3D_PeekContext(cid);
      if (ctx != nullptr && ctx->drawState.shaders[v->stage].shaderId == v->shaderId) {
         ctx->drawState.shaders[v->stage].shaderId = kNone;
         ctx->dirtyState.flags |= SHIM3D_DIRTY_SHADERS;
         ctx->dirtyState.shaderStages |= uint8_t(1u << v->stage);
      }
      // The draw state keeps a raw pointer to the references inside the vertex variant, which is
      // about to be freed.
      if (ctx != nullptr && ctx->drawState.vsConstRefs == &v->refs) {
         ctx->drawState.vsConstRefs = nullptr;
      }
      if (ctx != nullptr) {
         // The stage's flag is cleared in each context, even one that uses another variant. That
         // context merely runs the build step again and finds its own variant in the cache.
         uint8_t *cur = v->stage == SHIM3D_STAGE_VS ? &ctx->vsVariantCurrent
                        : v->stage == SHIM3D_STAGE_PS ? &ctx->psVariantCurrent
                                                      : &ctx->gsVariantCurrent;
         *cur = 0;
      }
   }
   for (Variant *&c : gVariants.current) {
      if (c == v) {
         c = nullptr;
      }
   }
   Shim3D_ReleaseShaderId(v->shaderId);
   // The variant became the owner of the constant definitions in TakeOutput, so they are freed
   // here along with it.
   StateRef_FreeDefConstants(&v->refs);
   QELMM_Free(QELMM_POOL_SHIM3D, v);
}

uint32_t CacheSize(void)
{
   // The configuration is a weak symbol, so its address is tested before use; without it, or
   // before it is loaded, the default of 4096 applies. A configured 0 or negative size becomes 1,
   // and large ones are capped at LRUCACHE_MAX_ENTRIES, the size of the array that Drop collects
   // into.
   int32_t n = &QELConfig != nullptr && QELConfig.loaded ? QELConfig.qel_stateFFPCacheSize : int32_t(kDefaultCacheSize);
   if (n <= 0) {
      return 1;
   }
   return std::min<uint32_t>(uint32_t(n), LRUCACHE_MAX_ENTRIES);
}

uint8_t &CurrentFlag(Shim3DContext *ctx, uint32_t stage)
{
   return stage == SHIM3D_STAGE_VS ? ctx->vsVariantCurrent
          : stage == SHIM3D_STAGE_PS ? ctx->psVariantCurrent
                                     : ctx->gsVariantCurrent;
}

void MarkNotCurrent(Shim3DContext *ctx)
{
   // Forces BuildAndBind to visit all three stages again. This is cheap when the variants are
   // cached: the build functions then only bind them and recompute their constants.
   ctx->vsVariantCurrent = ctx->gsVariantCurrent = ctx->psVariantCurrent = 0;
}

void Lookup(Shim3DContext *ctx)
{
   // Before the caches exist or after they are destroyed there is nothing to search, and the
   // current pointers are left as they are.
   if (gVariants.cache[0] == nullptr) {
      return;
   }
   const StateFFPKey *key = &ctx->variantKey;
   const uint64_t vsHash = StateFFPKey_HashVS(key);
   gVariants.current[SHIM3D_STAGE_VS] =
      static_cast<Variant *>(LRUCache_LookupHashed(gVariants.cache[SHIM3D_STAGE_VS], key, vsHash));
   // The geometry hash is derived from the vertex hash already computed, so the shared part of the
   // key is hashed once per lookup.
   gVariants.current[SHIM3D_STAGE_GS] = static_cast<Variant *>(
      LRUCache_LookupHashed(gVariants.cache[SHIM3D_STAGE_GS], key, StateFFPKey_HashGSPart(key, vsHash)));
   gVariants.current[SHIM3D_STAGE_PS] = static_cast<Variant *>(
      LRUCache_LookupHashed(gVariants.cache[SHIM3D_STAGE_PS], &key->ps, StateFFPKey_HashPS(&key->ps)));
}

// ---- the legacy flush ----

float AsFloat(uint32_t u)
{
   float f;
   memcpy(&f, &u, 4);
   return f;
}

// Converts a raw legacy word to the field's own type: switches become exactly 0 or 1, enumerations
// are cut to a byte, and the alpha reference and line width are reinterpreted as floats.
void StoreRenderState(Shim3DRenderStates *rs, uint32_t id, uint32_t v)
{
   switch (id) {
   case SHIM3D_RS_ZENABLE: rs->zEnable = uint8_t(v != 0); break;
   case SHIM3D_RS_ZWRITEENABLE: rs->zWriteEnable = uint8_t(v != 0); break;
   case SHIM3D_RS_ALPHATESTENABLE: rs->alphaTestEnable = uint8_t(v != 0); break;
   case SHIM3D_RS_STENCILENABLE: rs->stencilEnable = uint8_t(v != 0); break;
   case SHIM3D_RS_POINTSPRITEENABLE: rs->pointSpriteEnable = uint8_t(v != 0); break;
   case SHIM3D_RS_STENCILREF: rs->stencilRef = v; break;
   case SHIM3D_RS_STENCILMASK: rs->stencilMask = v; break;
   case SHIM3D_RS_STENCILWRITEMASK: rs->stencilWriteMask = v; break;
   case SHIM3D_RS_FILLMODE: rs->fillMode = uint8_t(v); break;
   case SHIM3D_RS_LINEPATTERN:
      rs->linePatternEnable = uint8_t(v != 0);
      // The low byte is the repeat count, stored less one, and the high half is the pattern.
      // 0xF0F00003 gives repeat 2 and pattern 0xF0F0, while zero turns the pattern off.
      rs->linePatternRepeatMinus1 = v != 0 ? uint8_t((v & 0xFF) - 1) : 0;
      rs->linePattern = uint16_t(v >> 16);
      break;
   case SHIM3D_RS_CULLMODE: rs->cullMode = uint8_t(v); break;
   case SHIM3D_RS_ZFUNC: rs->zFunc = uint8_t(v); break;
   case SHIM3D_RS_ALPHAFUNC: rs->alphaFunc = uint8_t(v); break;
   case SHIM3D_RS_STENCILFUNC: rs->stencilFunc = uint8_t(v); break;
   case SHIM3D_RS_STENCILFAIL: rs->stencilFail = uint8_t(v); break;
   case SHIM3D_RS_STENCILZFAIL: rs->stencilZFail = uint8_t(v); break;
   case SHIM3D_RS_STENCILPASS: rs->stencilPass = uint8_t(v); break;
   case SHIM3D_RS_ALPHAREF: rs->alphaRef = AsFloat(v); break;
   case SHIM3D_RS_FRONTWINDING: rs->frontWinding = uint8_t(v); break;
   case SHIM3D_RS_SCISSORTESTENABLE: rs->scissorTestEnable = uint8_t(v != 0); break;
   case SHIM3D_RS_MULTISAMPLEAA: rs->multiSampleAA = uint8_t(v != 0); break;
   case SHIM3D_RS_MULTISAMPLEMASK: rs->multiSampleMask = v; break;
   case SHIM3D_RS_LINEWIDTH: rs->lineWidth = AsFloat(v); break;
   default: NOT_REACHED();
   }
}

bool LegacyBit(const QEL3dContextDirty *d, uint32_t state)
{
   // The dirty bits lie in 64-bit words: state 86 is bit 22 of word 1.
   return (d->renderStates[state / 64] >> (state % 64) & 1) != 0;
}

// Sets the state's own bit and the category flag together. With the bit alone, a reader that tests
// the flag first, as the dump does, would miss the change.
void SetRS(Shim3DDirtyState *dirty, uint32_t id)
{
   dirty->renderStates |= uint64_t(1) << id;
   dirty->flags |= SHIM3D_DIRTY_RENDER_STATES;
}

bool HasPointRendering(const Shim3DContext *ctx)
{
   // Reads the geometry part of the variant key, so the answer is right only after the key was
   // updated for the current draw.
   return (StateFFPKey_GSState(&ctx->variantKey) & (STATEFFPKEY_GSS_SPRITE_COORDS | STATEFFPKEY_GSS_EXPAND_POINTS)) != 0;
}

void FlushRenderStates(Shim3DContext *ctx, const QEL3dContext *L, const QEL3dContextDirty *D)
{
   Shim3DRenderStates *rs = &ctx->drawState.renderStates;
   Shim3DDirtyState *dirty = &ctx->dirtyState;
   // A local copy of the dirty bits, since the code below both removes and adds bits and the
   // caller's record is const.
   uint64_t mask[2] = {D->renderStates[0], D->renderStates[1]};
   // When the host has no alpha test, its three states are dropped from the mask and never reach
   // the draw state.
   if (!gShim3D.hostCaps.hostAlphaTest) {
      for (uint32_t s : {RS_ALPHATESTENABLE, RS_ALPHAFUNC, RS_ALPHAREF}) {
         mask[s / 64] &= ~(uint64_t(1) << (s % 64));
      }
   }
   // Captures the mask by reference, so it also sees the fill-mode bit added just below.
   auto has = [&](uint32_t s) { return (mask[s / 64] >> (s % 64) & 1) != 0; };
   if (HasPointRendering(ctx)) {
      // Point rendering makes the draw loop overwrite the fill mode for a while, so the legacy
      // value is copied afresh with each render-state flush, even if the guest did not touch it.
      mask[RS_FILLMODE / 64] |= uint64_t(1) << (RS_FILLMODE % 64);
   }
   if (has(RS_BLENDCOLOR)) {
      const uint32_t c = L->renderStates[RS_BLENDCOLOR];
      // The colour is packed as alpha, red, green, blue from the top byte down, while the factor
      // is in red, green, blue, alpha order. 0xFF800000 gives about 0.502, 0, 0, 1.
      const float f[4] = {float(c >> 16 & 0xFF) / 255.0f, float(c >> 8 & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
                          float(c >> 24) / 255.0f};
      Shim3DRenderStates_SetBlendFactor(rs, f);
      dirty->flags |= SHIM3D_DIRTY_BLEND;
   }
   const uint32_t blendStates[] = {RS_BLENDENABLE, RS_SRCBLEND, RS_DSTBLEND, RS_BLENDEQUATION,
                                   RS_COLORWRITEENABLE, RS_COLORWRITEENABLE1, RS_COLORWRITEENABLE2,
                                   RS_COLORWRITEENABLE3, RS_SEPARATEALPHABLENDENABLE, RS_SRCBLENDALPHA,
                                   RS_DSTBLENDALPHA, RS_BLENDEQUATIONALPHA};
   // The host takes one blend object for all of these states, so a change to any one of them looks
   // up the whole combination again.
   if (std::any_of(std::begin(blendStates), std::end(blendStates), has)) {
      const uint32_t *r = L->renderStates;
      const uint32_t masks[SHIM3D_KEY_WRITE_MASKS] = {r[RS_COLORWRITEENABLE], r[RS_COLORWRITEENABLE1],
                                                      r[RS_COLORWRITEENABLE2], r[RS_COLORWRITEENABLE3]};
      ctx->drawState.blendState = Shim3D_LookupBlend(r[RS_BLENDENABLE] != 0, r[RS_SRCBLEND], r[RS_DSTBLEND],
                                                     r[RS_BLENDEQUATION], r[RS_SEPARATEALPHABLENDENABLE] != 0,
                                                     r[RS_SRCBLENDALPHA], r[RS_DSTBLENDALPHA],
                                                     r[RS_BLENDEQUATIONALPHA], masks);
      dirty->flags |= SHIM3D_DIRTY_BLEND;
   }
   if (has(RS_STENCILFUNC) || has(RS_STENCILFAIL) || has(RS_STENCILZFAIL) || has(RS_STENCILPASS) ||
       has(RS_STENCILENABLE2SIDED) || has(RS_CCWSTENCILFUNC) || has(RS_CCWSTENCILFAIL) ||
       has(RS_CCWSTENCILZFAIL) || has(RS_CCWSTENCILPASS)) {
      // With two-sided stencil off, the counter-clockwise fields take the clockwise values, so
      // both windings behave alike. That is why a change to a front-face state also has to refresh
      // them, and why all four are marked dirty together.
      const bool two = L->renderStates[RS_STENCILENABLE2SIDED] != 0;
      rs->ccwStencilFunc = uint8_t(L->renderStates[two ? RS_CCWSTENCILFUNC : RS_STENCILFUNC]);
      rs->ccwStencilFail = uint8_t(L->renderStates[two ? RS_CCWSTENCILFAIL : RS_STENCILFAIL]);
      rs->ccwStencilZFail = uint8_t(L->renderStates[two ? RS_CCWSTENCILZFAIL : RS_STENCILZFAIL]);
      rs->ccwStencilPass = uint8_t(L->renderStates[two ? RS_CCWSTENCILPASS : RS_STENCILPASS]);
      for (uint32_t id = SHIM3D_RS_CCWSTENCILFUNC; id <= SHIM3D_RS_CCWSTENCILPASS; id++) {
         SetRS(dirty, id);
      }
   }
   if (has(RS_OUTPUTGAMMA)) {
      // The gamma is a float, and anything above 1.0 counts as sRGB output: 2.2 turns it on, 1.0
      // turns it off. A switch changes the format of the colour views, so a render-target flush is
      // requested; LegacyFlush picks the request up later in the same pass.
      const uint8_t srgb = AsFloat(L->renderStates[RS_OUTPUTGAMMA]) > 1.0f ? 1 : 0;
      if (srgb != ctx->srgbOutput) {
         ctx->srgbOutput = srgb;
         ctx->pendingLegacyChanges |= SHIM3D_LEGACY_RENDER_TARGETS;
      }
   }
   for (const LegacyRS &e : kRenderStates) {
      if (has(e.legacy)) {
         VERIFY(e.id < SHIM3D_NUM_RENDER_STATES);
         StoreRenderState(rs, e.id, L->renderStates[e.legacy]);
         SetRS(dirty, e.id);
      }
   }
}

uint32_t SurfaceFormat(uint32_t sid)
{
   const QELRenderOpsSurface *s = QELRenderOps_GetSurfaceSpec(sid);
   return s != nullptr ? s->format : 0;
}

uint32_t SurfaceSamples(uint32_t sid)
{
   const QELRenderOpsSurface *s = QELRenderOps_GetSurfaceSpec(sid);
   // Sample counts of 0 and 1, and surfaces without a spec, all give 1, so that FlushRenderTargets
   // can compare counts directly.
   return s != nullptr && s->sampleCount > 1 ? s->sampleCount : 1;
}

SVGA3dSize MipExtent(const QEL3dSurfaceRef &r)
{
   // An unknown surface gives an extent of zero. Otherwise the size is that of the bound mip
   // level, not of the base level.
   const QELRenderOpsSurface *s = QELRenderOps_GetSurfaceSpec(uint32_t(r.sid));
   if (s == nullptr) {
      return {0, 0, 0};
   }
   return SVGA3dSurface_MipSize({s->width, s->height, s->depth}, r.mip);
}

// A surface id may outlive its surface, so a target counts as bound only if a spec is still found
// for it.
bool Bound(const QEL3dSurfaceRef &r) { return r.sid != -1 && QELRenderOps_GetSurfaceSpec(uint32_t(r.sid)) != nullptr; }

void FlushRenderTargets(Shim3DContext *ctx, const QEL3dContext *L)
{
   Shim3DDrawState *st = &ctx->drawState;
   memset(ctx->depthSizeFlags, 0, sizeof ctx->depthSizeFlags);
   // Slot 0 of the legacy targets is depth and the colour targets start at slot 2, which is why
   // the loop below reads slot 2 + i.
   const QEL3dSurfaceRef &depth = L->renderTargets[0];
   const QEL3dSurfaceRef &color0 = L->renderTargets[2];
   const bool haveDepth = Bound(depth), haveColor = Bound(color0);
   // The first colour target decides the sample count, then depth if there is no colour, then 1.
   ctx->rtSamples = haveColor ? SurfaceSamples(uint32_t(color0.sid)) : haveDepth ? SurfaceSamples(uint32_t(depth.sid)) : 1;
   // Depth is bound only when its sample count equals that of the colour target. With 4-sample
   // colour and single-sample depth, the depth view is left null.
   bool bindDepth = haveDepth && SurfaceSamples(uint32_t(depth.sid)) == ctx->rtSamples;
   if (haveDepth && haveColor) {
      const SVGA3dSize d = MipExtent(depth), c = MipExtent(color0);
      if (d.width != c.width || d.height != c.height || d.depth != c.depth) {
         // Two special depth sizes are recorded, 1x1x1 and 8x8x1, and only when they differ from
         // the colour extent. They decide below whether colour target 0 is dropped.
         if (d.width == 1 && d.height == 1 && d.depth == 1) {
            ctx->depthSizeFlags[0] = 1;
         } else if (d.width == 8 && d.height == 8 && d.depth == 1) {
            ctx->depthSizeFlags[1] = 1;
         }
      }
   }
   uint8_t lineMode = 0;
   // Mode 1 needs both a multisampled colour target and the multisample state; if either is
   // absent, the antialiased-line state selects mode 2. The result depends on the targets, so it
   // is worked out here and not in the generic table.
   if (haveColor && ctx->rtSamples > 1 && L->renderStates[RS_MULTISAMPLEANTIALIAS] != 0) {
      lineMode = 1;
   } else if (L->renderStates[RS_ANTIALIASEDLINEENABLE] != 0) {
      lineMode = 2;
   }
   st->renderStates.lineMode = lineMode;
   SetRS(&ctx->dirtyState, SHIM3D_RS_LINEMODE);
   for (uint32_t i = 0; i < SHIM3D_MAX_RENDER_TARGETS; i++) {
      const QEL3dSurfaceRef &r = L->renderTargets[2 + i];
      void *view = nullptr;
      if (Bound(r)) {
         uint32_t format = SurfaceFormat(uint32_t(r.sid));
         if (ctx->srgbOutput) {
            format = Shim3D_SRGBTwinFormat(format);
         }
         view = Shim3D_LookupView(SHIM3D_VIEW_RT, uint32_t(r.sid), format, 1, r.mip, 1, r.face, 1);
      }
      st->renderTargetViews[i] = view;
   }
   // A 1x1 depth target drops colour target 0 only while colour writes are off, but an 8x8 one
   // drops it in any case. The depth view is kept, subject to the sample check.
   const bool dropColor0 = (ctx->depthSizeFlags[0] && L->renderStates[RS_COLORWRITEENABLE] == 0) ||
                           ctx->depthSizeFlags[1];
   if (dropColor0) {
      st->renderTargetViews[0] = nullptr;
   }
   st->depthStencilView = bindDepth ? Shim3D_LookupView(SHIM3D_VIEW_DS, uint32_t(depth.sid),
                                                        SurfaceFormat(uint32_t(depth.sid)), 1, depth.mip, 1,
                                                        depth.face, 1)
                                    : nullptr;
   ctx->dirtyState.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
   ctx->dirtyState.renderTargetCount = SHIM3D_MAX_RENDER_TARGETS;
}

void FlushDepthBias(Shim3DContext *ctx, const QEL3dContext *L)
{
   Shim3DRenderStates *rs = &ctx->drawState.renderStates;
   rs->slopeScaleDepthBias = AsFloat(L->renderStates[RS_SLOPESCALEDEPTHBIAS]);
   const uint32_t zBias = L->renderStates[RS_ZBIAS];
   const float depthBias = AsFloat(L->renderStates[RS_DEPTHBIAS]);
   if (zBias != 0) {
      // The integer bias is negated and limited to -16: 3 gives -3, and 20 gives -16. It takes
      // priority over the float bias and also replaces the slope factor set above.
      rs->depthBias = zBias > 15 ? -16.0f : -float(zBias);
      rs->slopeScaleDepthBias = -1.1f;
   } else if (depthBias != 0.0f && Bound(L->renderTargets[0])) {
      float scale = 0.0f;
      switch (SurfaceFormat(uint32_t(L->renderTargets[0].sid))) {
      case SVGA3D_Z_D32: scale = 4294967296.0f; break;
      case SVGA3D_Z_D16:
      case SVGA3D_Z_DF16: scale = 65536.0f; break;
      case SVGA3D_Z_D24S8:
      case SVGA3D_Z_D15S1:
      case SVGA3D_Z_D24X8:
      case SVGA3D_Z_DF24:
      case SVGA3D_Z_D24S8_INT: scale = 16777216.0f; break;
      default:
         // A guest can bind a DX depth format here: no bias.
         QELSTAT_INC(Shim3D_LegacyDepthBiasFormat);
         break;
      }
      rs->depthBias = depthBias * scale;
   } else {
      rs->depthBias = 0.0f;
   }
   SetRS(&ctx->dirtyState, SHIM3D_RS_SLOPESCALEDEPTHBIAS);
   SetRS(&ctx->dirtyState, SHIM3D_RS_DEPTHBIAS);
}

void FlushTextures(Shim3DContext *ctx, const QEL3dContext *L, const QEL3dContextDirty *D)
{
   // Joins the units the guest changed with those whose view or sampler was invalidated on this
   // side, limited to the 20 units in use, a mask of 0xFFFFF.
   const uint32_t units = (D->textureStages | ctx->textureUnitChanges) & ((1u << kTextureUnits) - 1);
   for (uint32_t unit = 0; unit < kTextureUnits; unit++) {
      if ((units >> unit & 1) == 0) {
         continue;
      }
      const uint32_t *ts = L->textureStages[unit];
      const uint64_t names = D->stageNames[unit] | ctx->textureUnitFlags[unit];
      const uint32_t stage = unit < SHIM3D_PS_UNITS ? SHIM3D_STAGE_PS : SHIM3D_STAGE_VS;
      // Units 0 to 15 are pixel-stage slots and 16 to 19 are vertex-stage slots, so unit 17 is
      // vertex slot 1.
      const uint32_t slot = unit < SHIM3D_PS_UNITS ? unit : unit - SHIM3D_VS_UNIT_BASE;
      const uint32_t sid = ts[TS_BIND_TEXTURE];
      const QELRenderOpsSurface *spec = sid != kNone ? QELRenderOps_GetSurfaceSpec(sid) : nullptr;
      const bool binding = (names & ((uint64_t(1) << TS_BIND_TEXTURE) | SHIM3D_UNIT_VIEW_GONE)) != 0;
      // Gamma is tested along with the binding because it selects between the plain and the sRGB
      // view format.
      if (binding || (names >> TS_GAMMA & 1) != 0) {
         // Stays null for an unbound unit or a surface that is gone, and the null is stored too,
         // so a stale view does not stay bound.
         void *view = nullptr;
         if (spec != nullptr) {
            const uint32_t dim = gShim3D.hostOps.GetSurfaceDimension(sid);
            uint32_t format = spec->format;
            if (AsFloat(ts[TS_GAMMA]) > 1.0f) {
               format = Shim3D_SRGBTwinFormat(format);
            }
            view = Shim3D_LookupView(SHIM3D_VIEW_SR, sid, format, 1, 0, spec->mipLevels, 0,
                                     dim == SHIM3D_DIM_CUBE ? 6 : spec->arraySize);
         }
         ctx->drawState.shaderResourceViews[stage][slot] = view;
         // This write goes around the DX state application, so its notes on which slots are null
         // no longer hold and must be dropped.
         Shim3DContext_ForgetNullViews(ctx);
         ctx->dirtyState.flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
         ctx->dirtyState.stages[stage].srvMask[0] |= uint64_t(1) << slot;
      }
      if (binding || (names & (kSamplerNames | SHIM3D_UNIT_SAMPLER_GONE)) != 0) {
         void *sampler = nullptr;
         if (spec != nullptr) {
            const Shim3DLegacySampler s{ts[TS_ADDRESSU], ts[TS_ADDRESSV], ts[TS_ADDRESSW],
                                        ts[TS_MAGFILTER], ts[TS_MINFILTER], ts[TS_MIPFILTER],
                                        ts[TS_BORDERCOLOR], AsFloat(ts[TS_TEXTURE_LOD_BIAS]),
                                        ts[TS_TEXTURE_MIPMAP_LEVEL], ts[TS_TEXTURE_ANISOTROPIC_LEVEL]};
            // The lookup depends on the surface's format and dimension as well as on the sampler
            // states, so a new binding refreshes the sampler even when no sampler state changed.
            sampler = Shim3D_LookupSampler(ctx->samplerCache, &s, spec->format,
                                           gShim3D.hostOps.GetSurfaceDimension(sid), 1);
         }
         ctx->drawState.samplers[stage][slot] = sampler;
         Shim3DContext_ForgetNullViews(ctx);
         ctx->dirtyState.flags |= SHIM3D_DIRTY_SAMPLERS;
         ctx->dirtyState.stages[stage].samplerMask |= uint16_t(1u << slot);
      }
      // Cleared only for units that were handled, after both parts have used the flags; clearing
      // earlier would lose an invalidation.
      ctx->textureUnitFlags[unit] = 0;
   }
   ctx->textureUnitChanges = 0;
}

void Widen(Shim3DRange *r, uint32_t first, uint32_t last)
{
   r->first = std::min(r->first, first);
   r->last = std::max(r->last, last);
}

void LegacyFlush(Shim3DContext *ctx, const QEL3dContext *L, const QEL3dContextDirty *D)
{
   Shim3DDirtyState *dirty = &ctx->dirtyState;
   // The pending bits are joined directly with the legacy dirty flags, so they must use the same
   // numbering. They are cleared at once, before the steps below can add new ones.
   const uint32_t flags = D->flags | ctx->pendingLegacyChanges;
   ctx->pendingLegacyChanges = 0;
   if ((flags & QEL3D_DIRTY_SHADERCONSTS) != 0) {
      for (uint32_t t = 0; t < QEL3D_CONST_SHADER_TYPES; t++) {
         for (uint32_t k = 0; k < QEL3D_CONST_KINDS; k++) {
            const QEL3dConstRange &r = D->constRanges[t][k];
            // An empty range has first above last and must be skipped, or it would widen the
            // pending one for nothing.
            if (r.first <= r.last) {
               Widen(&dirty->legacyConsts[t][k], r.first, r.last);
            }
         }
      }
   }
   if ((flags & QEL3D_DIRTY_RENDERSTATES) != 0) {
      FlushRenderStates(ctx, L, D);
   }
   if ((flags & (QEL3D_DIRTY_VIEWPORT | QEL3D_DIRTY_ZRANGE)) != 0) {
      ctx->drawState.viewports[0] = {float(L->viewport.x), float(L->viewport.y), float(L->viewport.w),
                                     float(L->viewport.h), L->zRange[0], L->zRange[1]};
      dirty->flags |= SHIM3D_DIRTY_VIEWPORTS;
      dirty->viewportCount = 1;
      // The guest's depth range has just been written, so the override for transformed vertices is
      // gone. A transformed draw will apply it again after this flush.
      ctx->viewportOverride = 0;
   }
   if ((flags & QEL3D_DIRTY_SCISSORRECT) != 0) {
      const QEL3dRect32 &s = L->scissorRect;
      // Left, top, width and height become left, top, right and bottom, with the sums made in 64
      // bits: x 10 and width 100 give right 110.
      ctx->drawState.scissorRects[0] = {int32_t(s.x), int32_t(s.y), int32_t(uint64_t(s.x) + s.w),
                                        int32_t(uint64_t(s.y) + s.h)};
      dirty->flags |= SHIM3D_DIRTY_SCISSORS;
      dirty->scissorRectCount = 1;
   }
   // The pending bits are read a second time because FlushRenderStates may have just asked for new
   // target views after an sRGB switch. Render states must therefore be flushed before this test.
   const bool targets = (flags & QEL3D_DIRTY_RENDERTARGETS) != 0 || (ctx->pendingLegacyChanges & SHIM3D_LEGACY_RENDER_TARGETS) != 0;
   if (targets) {
      ctx->pendingLegacyChanges &= uint16_t(~SHIM3D_LEGACY_RENDER_TARGETS);
      FlushRenderTargets(ctx, L);
   }
   // The scale of the bias depends on the format of the depth target, so a new target recomputes
   // it even if no bias state changed.
   if (targets || ((flags & QEL3D_DIRTY_RENDERSTATES) != 0 &&
                   (LegacyBit(D, RS_DEPTHBIAS) || LegacyBit(D, RS_ZBIAS) || LegacyBit(D, RS_SLOPESCALEDEPTHBIAS)))) {
      FlushDepthBias(ctx, L);
   }
   if ((flags & QEL3D_DIRTY_TEXTURESTAGES) != 0) {
      FlushTextures(ctx, L, D);
   }
}

// After the flush: which variants must be looked at again.
void Invalidate(Shim3DContext *ctx, const QEL3dContextDirty *D)
{
   uint32_t legacyFlags = D->flags;
   if ((legacyFlags & QEL3D_DIRTY_SHADERCONSTS) != 0) {
      ctx->dirtyState.flags |= SHIM3D_DIRTY_SHADER_CONSTS;
   }
   // Changed shader constants reach the host as ranges, so they alone do not force a variant to be
   // visited again.
   legacyFlags &= ~uint32_t(QEL3D_DIRTY_SHADERCONSTS);
   for (uint32_t stage = 0; stage < SHIM3D_LEGACY_STAGES; stage++) {
      const Variant *v = gVariants.current[stage];
      // A stage without a variant always has to be built. Otherwise it is revisited only if its
      // constant values depend on a category that changed, and then BuildAndBind recomputes them.
      if (v == nullptr || (v->dependencies & legacyFlags) != 0) {
         CurrentFlag(ctx, stage) = 0;
      }
   }
   if ((D->flags & QEL3D_DIRTY_MATRICES) != 0) {
      // Marks the cached derived matrices as stale. This must come before BuildAndBind, which
      // passes the cache on when it computes reference values.
      ctx->matrixCache.dirtyMask = 0x7F;
   }
}

uint32_t HostSurfaceDimension(uint32_t sid) { return gShim3D.hostOps.GetSurfaceDimension(sid); }

// Only a key that really changed costs a lookup and a new visit to the stages. With an unchanged
// key the current variants stay valid, and Invalidate decides what has to be recomputed.
void UpdateKey(Shim3DContext *ctx, const QEL3dContext *L, const QEL3dContextDirty *D, uint32_t numDecls,
               const StateFFPVertexElement *decls, bool pretransformed, uint32_t primType)
{
   if (StateFFPKey_Update(L, numDecls, decls, pretransformed, D, HostSurfaceDimension, SurfaceFormat, primType,
                          &gShim3D.hostCaps, &ctx->variantKey)) {
      Lookup(ctx);
      MarkNotCurrent(ctx);
   }
}

// ---- building and binding ----

// A shader id for a variant: with none left, the stage's least recently
// used variant makes room once.
bool TakeVariantId(uint32_t stage, uint32_t *id)
{
   if (Shim3D_TakeGuestShaderId(id)) {
      return true;
   }
   // Evicting goes through ReleaseVariant, which gives the victim's id back, so the second attempt
   // can succeed. Only the same stage's cache is touched, so building a pixel shader never evicts
   // the vertex variant it goes with.
   if (LRUCache_Count(gVariants.cache[stage]) != 0) {
      LRUCache_EvictLRU(gVariants.cache[stage]);
      if (Shim3D_TakeGuestShaderId(id)) {
         return true;
      }
   }
   QELSTAT_INC(Shim3D_VariantNoShaderId);
   return false;
}

Variant *Insert(Shim3DContext *ctx, uint32_t stage, uint32_t id)
{
   auto *v = static_cast<Variant *>(QELMM_SafeCalloc(QELMM_POOL_SHIM3D, 1, sizeof(Variant)));
   // The whole key is copied even for pixel variants: the cache key points into this copy, and it
   // must not change when the context's key moves on.
   v->key = ctx->variantKey;
   v->stage = stage;
   v->shaderId = id;
   // From here on a switch to this context has to search the caches; see
   // Shim3DVariants_LookupCurrent.
   ctx->variantsMade = 1;
   LRUCache_Insert(gVariants.cache[stage], const_cast<void *>(CacheKey(v)), v);
   // Makes the new variant the current one of its stage. The later stages rely on it, since they
   // read the vertex linkage through gVariants.current.
   Lookup(ctx);
   return v;
}

// The variant takes the output's references; the program stays the builder's.
void TakeOutput(Variant *v, TARGIEmitOutput *out)
{
   v->refs = out->constRefs;
   v->dependencies = out->constRefs.stateMask;
   // Ownership of the definitions moves to the variant. Clearing them in the output leaves a
   // single owner, so they are not freed twice.
   out->constRefs.defs = nullptr;
   out->constRefs.numDefs = 0;
}

void ComputeReferences(Shim3DContext *ctx, const Variant *v, const QEL3dContext *L)
{
   if (v->refs.numRefs == 0) {
      return;
   }
   const uint32_t s = v->stage;
   // The values go into the stage's own constant area of the draw state, and stale matrices are
   // refreshed through the context's matrix cache.
   StateRef_ComputeValues(&v->refs, L, &ctx->variantKey, &ctx->matrixCache, ctx->drawState.ffConstants[s]);
   Shim3DDirtyState *dirty = &ctx->dirtyState;
   dirty->flags |= SHIM3D_DIRTY_SHADER_CONSTS;
   // A minimum above the maximum means that the variant uses no constant of that kind. The float,
   // integer and boolean ranges are widened because guest changes from LegacyFlush may already be
   // pending in them.
   if (v->refs.floatMin <= v->refs.floatMax) {
      Widen(&dirty->legacyConsts[s][0], v->refs.floatMin, v->refs.floatMax);
   }
   if (v->refs.intMin <= v->refs.intMax) {
      Widen(&dirty->legacyConsts[s][1], v->refs.intMin, v->refs.intMax);
   }
   if (v->refs.boolMin <= v->refs.boolMax) {
      Widen(&dirty->legacyConsts[s][2], v->refs.boolMin, v->refs.boolMax);
   }
   // Assigned rather than widened: the slots belong to the variant bound now, and the earlier
   // one's no longer matter.
   dirty->refConsts[s] = {v->refs.slotMin, v->refs.slotMax};
}

void Bind(Shim3DContext *ctx, uint32_t stage, uint32_t id)
{
   // Rebinding the same id marks nothing dirty, so a visit that only refreshed constants does not
   // make the host set the shader again.
   if (ctx->drawState.shaders[stage].shaderId != id) {
      ctx->drawState.shaders[stage].shaderId = id;
      ctx->dirtyState.flags |= SHIM3D_DIRTY_SHADERS;
      ctx->dirtyState.shaderStages |= uint8_t(1u << stage);
   }
}

// Debug diagnosis: what a new variant reads, with the values of now.
void DumpReferences(const Shim3DContext *ctx, const Variant *v, const QEL3dContext *L)
{
#if QEL_BUILD_DEBUG
   if (!QELConfig.qel_shim_dumpShaders) {
      return;
   }
   const Variant *vs = gVariants.current[SHIM3D_STAGE_VS];
   const StateRefDumpSource guest = {L, vs != nullptr ? &vs->refs : nullptr};
   // Returns allocated text, which is released with free below.
   char *text = StateRef_Dump(v->stage, &v->refs, &guest, L, &ctx->variantKey);
   if (v->stage == SHIM3D_STAGE_VS) {
      Warning("--- vs staterefs ---\n%s\n", text);
   } else if (v->stage == SHIM3D_STAGE_PS) {
      Warning("--- ps staterefs ---\n%s\n", text);
   } else {
      Warning("--- gs staterefs ---\n%s\n", text);
   }
   free(text);
#else
   (void)ctx;
   (void)v;
   (void)L;
#endif
}

bool BuildFailed(void)
{
   QELSTAT_INC(Shim3D_VariantBuildFailed);
   return false;
}

bool BuildVS(Shim3DContext *ctx, const QEL3dContext *L)
{
   Variant *v = gVariants.current[SHIM3D_STAGE_VS];
   if (v == nullptr) {
      TARGIEmitContext *emitter = TARGIEmit_Create(SHIM3D_STAGE_VS);
      Shim3DVSLinkage linkage;
      memset(&linkage, 0, sizeof linkage);
      // Marks every input as unused first, so a register the shader does not read cannot match a
      // vertex declaration in BuildLayout.
      memset(linkage.inputs, STATEFFP_TNL_NO_INPUT, sizeof linkage.inputs);
      // No guest vertex shader in the key means a fixed-function one is generated; otherwise the
      // guest's tokens are translated, and missing tokens count as a failed build.
      const bool ffp = StateFFPKey_VSId(&ctx->variantKey) == STATEFFPKEY_NO_SHADER;
      const QEL3dShaderBinding &guest = L->shaders[0];
      bool ok;
      if (ffp) {
         ok = StateFFP_GenerateTnL(emitter, &ctx->variantKey, &gShim3D.hostCaps, linkage.inputs);
      } else {
         uint8_t usage[SHADERTRANS_VS_INPUTS][2];
         // The translator reports usages in its own table, which starts as unused and is then
         // copied into the linkage, up to the smaller of the two table sizes.
         memset(usage, SHADERTRANS_VS_INPUT_UNUSED, sizeof usage);
         ok = guest.tokens != nullptr && ShaderTrans_TranslateVS(emitter, guest.tokenBytes / 4, guest.tokens,
                                                                 &ctx->variantKey, &gShim3D.hostCaps, usage);
         for (uint32_t r = 0; r < SHADERTRANS_VS_INPUTS && r < STATEFFP_TNL_USAGE_ENTRIES; r++) {
            linkage.inputs[r] = {usage[r][0], usage[r][1]};
         }
      }
      uint32_t id = 0;
      // The id is taken only after generation succeeded and before anything is cached, so on
      // failure the emitter is all there is to undo.
      if (!ok || !TakeVariantId(SHIM3D_STAGE_VS, &id)) {
         TARGIEmit_Destroy(emitter);
         return BuildFailed();
      }
      v = Insert(ctx, SHIM3D_STAGE_VS, id);
      TARGIEmitOutput out{};
      StateFFP_FinishVS(emitter, &out, &linkage.outputs);
      TARGIEmit_Destroy(emitter);
      if (gShim3D.wideLines.enabled) {
         ShimWideLines_KeepOutputs(&gShim3D.wideLines, id, &linkage.outputs);
      }
      Shim3D_DefineProgram(SHIM3D_STAGE_VS, id, out.program, nullptr);
      // Copied only after StateFFP_FinishVS filled in the outputs. A copy made earlier would hand
      // the geometry stage an empty output list.
      v->linkage = linkage;
      TakeOutput(v, &out);
      // The output is freed only after the program was defined from it and the variant took its
      // references.
      StateFFP_FreeVS(&out);
      DumpReferences(ctx, v, L);
   }
   Bind(ctx, SHIM3D_STAGE_VS, v->shaderId);
   // Points into the variant, so it is set on each visit; ReleaseVariant clears it when the
   // variant is freed.
   ctx->drawState.vsConstRefs = &v->refs;
   ComputeReferences(ctx, v, L);
   ctx->vsVariantCurrent = 1;
   return true;
}

bool NeedsGS(const Shim3DContext *ctx)
{
   const uint16_t gs = StateFFPKey_GSState(&ctx->variantKey);
   const bool always = &QELConfig != nullptr && QELConfig.loaded && QELConfig.qel_gl_alwaysUsePassThroughGeometryShader;
   uint32_t extension = 0;
   for (uint8_t b : ctx->variantKey.gs.wrapModes) {
      // Any nonzero wrap-mode byte counts, so all of them are merged into one value that is simply
      // tested for zero.
      extension |= b;
   }
   extension |= gs & ~uint32_t(STATEFFPKEY_GSS_PRIM_MASK);
   // Sprite coordinates and point expansion need the stage for any primitive. Wrap modes and the
   // other extension bits need it only when the class is not 1, that is, not points: a triangle
   // list with a wrap mode set gets a geometry shader, a plain point list does not.
   return always || (gs & (STATEFFPKEY_GSS_SPRITE_COORDS | STATEFFPKEY_GSS_EXPAND_POINTS)) != 0 ||
          ((gs & STATEFFPKEY_GSS_PRIM_MASK) != 1 && extension != 0);
}

template <uint32_t Stage> bool BuildOther(Shim3DContext *ctx, const QEL3dContext *L)
{
   Variant *v = gVariants.current[Stage];
   const Variant *vs = gVariants.current[SHIM3D_STAGE_VS];
   if (v == nullptr) {
      // Both remaining stages need a vertex variant to be in place, so BuildVS has to run first.
      if (vs == nullptr) {
         return BuildFailed();
      }
      TARGIEmitOutput out{};
      bool ok;
      if (Stage == SHIM3D_STAGE_GS) {
         ok = StateFFP_BuildGS(&ctx->variantKey, &ctx->variantKey, &gShim3D.hostCaps, &out, &vs->linkage.outputs);
      } else {
         const bool ffp = StateFFPKey_PSId(&ctx->variantKey.ps) == STATEFFPKEY_NO_SHADER;
         const QEL3dShaderBinding &guest = L->shaders[1];
         ok = (ffp || guest.tokens != nullptr) &&
              StateFFP_BuildPS(&ctx->variantKey, &ctx->variantKey.ps, ffp ? 0 : guest.tokenBytes / 4,
                               ffp ? nullptr : guest.tokens, &out, &gShim3D.hostCaps);
      }
      uint32_t id = 0;
      if (!ok || !TakeVariantId(Stage, &id)) {
         if (ok) {
            Stage == SHIM3D_STAGE_GS ? StateFFP_FreeGS(&out) : StateFFP_FreePS(&out);
            // With no id available the finished output was never handed to a variant, so both the
            // program and the constant definitions are freed here.
            StateRef_FreeDefConstants(&out.constRefs);
         }
         return BuildFailed();
      }
      v = Insert(ctx, Stage, id);
      Shim3D_DefineProgram(Stage, id, out.program, nullptr);
      TakeOutput(v, &out);
      Stage == SHIM3D_STAGE_GS ? StateFFP_FreeGS(&out) : StateFFP_FreePS(&out);
      DumpReferences(ctx, v, L);
   }
   Bind(ctx, Stage, v->shaderId);
   ComputeReferences(ctx, v, L);
   CurrentFlag(ctx, Stage) = 1;
   return true;
}

bool BuildAndBind(Shim3DContext *ctx, const QEL3dContext *L)
{
   // Vertex first, since the other stages refuse to build without it. On a failure the function
   // stops and the draw is dropped; stages already done keep their flag and are not repeated next
   // time.
   if (!ctx->vsVariantCurrent && !BuildVS(ctx, L)) {
      return false;
   }
   if (!ctx->gsVariantCurrent) {
      if (NeedsGS(ctx)) {
         if (!BuildOther<SHIM3D_STAGE_GS>(ctx, L)) {
            return false;
         }
      } else {
         // Unbinds a geometry shader left from an earlier draw. The stage still counts as current,
         // so this is not repeated for each draw.
         Bind(ctx, SHIM3D_STAGE_GS, kNone);
         ctx->gsVariantCurrent = 1;
      }
   }
   return ctx->psVariantCurrent || BuildOther<SHIM3D_STAGE_PS>(ctx, L);
}

// ---- vertex input ----

// Legacy declaration types 0..16 as formats; 0 for the types outside.
constexpr uint32_t kDeclFormats[] = {
   SVGA3D_R32_FLOAT, SVGA3D_R32G32_FLOAT, SVGA3D_R32G32B32_FLOAT, SVGA3D_R32G32B32A32_FLOAT,
   SVGA3D_B8G8R8A8_UNORM, SVGA3D_R8G8B8A8_UINT, SVGA3D_R16G16_SINT, SVGA3D_R16G16B16A16_SINT,
   SVGA3D_R8G8B8A8_UNORM, SVGA3D_R16G16_SNORM, SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16G16_UNORM,
   SVGA3D_R16G16B16A16_UNORM, SVGA3D_R10G10B10A2_UINT, SVGA3D_R10G10B10A2_UNORM, SVGA3D_R16G16_FLOAT,
   SVGA3D_R16G16B16A16_FLOAT,
};

// Returns the instance count the divisors ask for (at least 1) and whether
// some element is per instance.
uint32_t BuildLayout(Shim3DContext *ctx, uint32_t numDecls, const StateFFPVertexElement *decls,
                     const uint32_t *divisors, bool *perInstance)
{
   VERIFY(numDecls <= SHIM3D_MAX_ELEMENTS);
   Shim3DElementLayout *layout = &ctx->ownLayout;
   memset(layout, 0, sizeof *layout);
   const Variant *vs = gVariants.current[SHIM3D_STAGE_VS];
   uint32_t instances = 1;
   *perInstance = false;
   uint32_t n = 0;
   for (uint32_t i = 0; i < numDecls; i++) {
      const StateFFPVertexElement &d = decls[i];
      // The table has 17 entries, so types from 17 up are counted and left out, which also keeps
      // the index in bounds.
      if (d.type >= std::size(kDeclFormats)) {
         QELSTAT_INC(Shim3D_LegacyUnknownDeclType);
         continue;
      }
      QELDXInputElement &e = layout->elements[n++];
      // Each declaration gets a vertex-buffer slot of its own, numbered like the declaration. If
      // declaration 0 is left out, declaration 1 becomes element 0 but still reads slot 1.
      e.inputSlot = i;
      // The element's offset is applied in the buffer binding below, so within the slot it is
      // zero.
      e.alignedByteOffset = 0;
      e.format = kDeclFormats[d.type];
      e.inputSlotClass = 0;
      e.instanceDataStepRate = 0;
      e.inputRegister = kNone;
      if (vs != nullptr) {
         for (uint32_t r = 0; r < STATEFFP_TNL_USAGE_ENTRIES; r++) {
            // The element goes to the register whose usage and usage index match the declaration.
            // Without a match the register stays kNone, so data the shader does not read is
            // harmless.
            if (vs->linkage.inputs[r].usage == d.usage && vs->linkage.inputs[r].usageIndex == d.usageIndex) {
               e.inputRegister = r;
               layout->highestRegister = std::max<uint8_t>(layout->highestRegister, uint8_t(r));
               break;
            }
         }
      }
      if (divisors != nullptr) {
         const uint32_t div = divisors[i];
         // Bit 30 marks an instance count and bit 31 a per-instance element, with the number in
         // the low 30 bits. 0x40000064 asks for 100 instances, 0x80000001 advances the element
         // once per instance. The largest count wins.
         if ((div & 0x40000000u) != 0) {
            instances = std::max(instances, div & 0x3FFFFFFFu);
         }
         if ((div & 0x80000000u) != 0) {
            e.inputSlotClass = 1;
            e.instanceDataStepRate = div & 0x3FFFFFFFu;
            *perInstance = true;
         }
      }
      layout->slotMask |= 1u << (i % 32);
      ctx->drawState.vertexBuffers[i] = {d.surfaceId, d.stride, d.offset, 0};
   }
   layout->numElements = uint8_t(n);
   // Unbinds the slots that only the previous draw used: going from 5 declarations to 3 clears
   // slots 3 and 4.
   for (uint32_t i = numDecls; i < ctx->lastVertexBufferCount; i++) {
      ctx->drawState.vertexBuffers[i].sid = kNone;
   }
   ctx->lastVertexBufferCount = numDecls;
   // The layout lives in the context and is rewritten for each draw, so the host sees the same
   // pointer with new contents and must go by the dirty flag.
   ctx->drawState.elementLayout = layout;
   ctx->dirtyState.flags |= SHIM3D_DIRTY_INPUT_BUFFERS | SHIM3D_DIRTY_INPUT_LAYOUT | SHIM3D_DIRTY_TOPOLOGY;
   ctx->dirtyState.vertexBufferCount = uint8_t(std::max<uint32_t>(numDecls, ctx->dirtyState.vertexBufferCount));
   return instances;
}

// Ranges carry SVGA3D primitive types (1 triangle list .. 6 triangle fan),
// the numbering the draw state's topology takes as well.
uint32_t PrimitiveClass(uint32_t type)
{
   switch (type) {
   case SVGA3D_PRIMITIVE_POINTLIST: return 1;
   case SVGA3D_PRIMITIVE_LINELIST:
   case SVGA3D_PRIMITIVE_LINESTRIP: return 2;
   default: return 3; // triangle list, strip and fan
   }
}

// Vertices of n primitives, in 64 bits.
uint64_t VertexCount(uint32_t type, uint64_t n)
{
   // Lists multiply and strips add: 4 triangles need 12 vertices as a list and 6 as a strip. The
   // product can exceed 32 bits, so the caller checks it before narrowing.
   switch (type) {
   case SVGA3D_PRIMITIVE_TRIANGLELIST: return 3 * n;
   case SVGA3D_PRIMITIVE_POINTLIST: return n;
   case SVGA3D_PRIMITIVE_LINELIST: return 2 * n;
   case SVGA3D_PRIMITIVE_LINESTRIP: return n + 1;
   default: return n + 2; // triangle strip and fan
   }
}

void Prepare(Shim3DContext *ctx, QEL3dContext *L)
{
   ctx->drawState.legacyContext = L;
   Shim3D_ReserveCacheEntries(ctx);
}

} // namespace

struct Shim3DPrimitiveRange {
   uint32_t primType, primitiveCount;
   uint32_t indexSid, indexOffset, indexStride;
   uint32_t indexWidth;
   int32_t indexBias;
};
// The caller's raw bytes are read through this struct, so its size and field order must stay
// fixed.
static_assert(sizeof(Shim3DPrimitiveRange) == 28);

// An sRGB format maps to itself, so applying this twice does no harm. A format without a twin
// comes back unchanged, and the view is then made without conversion.
uint32_t Shim3D_SRGBTwinFormat(uint32_t format)
{
   switch (format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_B8G8R8X8_UNORM_SRGB:
   case SVGA3D_B8G8R8X8_UNORM: return SVGA3D_B8G8R8X8_UNORM_SRGB;
   case SVGA3D_A8R8G8B8:
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8A8_UNORM: return SVGA3D_B8G8R8A8_UNORM_SRGB;
   case SVGA3D_DXT1: return SVGA3D_BC1_UNORM_SRGB;
   case SVGA3D_DXT2:
   case SVGA3D_DXT3: return SVGA3D_BC2_UNORM_SRGB;
   case SVGA3D_DXT4:
   case SVGA3D_DXT5: return SVGA3D_BC3_UNORM_SRGB;
   case SVGA3D_R8G8B8A8_UNORM:
   case SVGA3D_R8G8B8A8_UNORM_SRGB: return SVGA3D_R8G8B8A8_UNORM_SRGB;
   default: return format; // BUFFER and FORMAT_DEAD1 (a guest can bind them) included
   }
}

// ---- the variant caches ----

void Shim3DVariants_CreateCaches(void)
{
#if QEL_BUILD_DEBUG
   LRUCacheTest_RunOnce();
#endif
   const uint32_t n = CacheSize();
   gVariants.cache[SHIM3D_STAGE_VS] = LRUCache_Create(n, HashVS, EqualVS, ReleaseVariant);
   gVariants.cache[SHIM3D_STAGE_GS] = LRUCache_Create(n, HashGS, EqualGS, ReleaseVariant);
   gVariants.cache[SHIM3D_STAGE_PS] = LRUCache_Create(n, HashPS, EqualPS, ReleaseVariant);
   // All three pointers start at null, so the first draw of a context finds no variant and builds
   // one.
   memset(gVariants.current, 0, sizeof gVariants.current);
   gVariants.currentContext = kNone;
}

void Shim3DVariants_DestroyCaches(void)
{
   for (LRUCache *&c : gVariants.cache) {
      if (c != nullptr) {
         LRUCache_Destroy(c);
         // Clearing the pointers makes a second call harmless and lets Lookup and Drop see that
         // the caches are gone.
         c = nullptr;
      }
   }
   memset(gVariants.current, 0, sizeof gVariants.current);
   gVariants.currentContext = kNone;
}

uint32_t Shim3DVariants_Count(uint32_t stage)
{
   return stage < SHIM3D_LEGACY_STAGES && gVariants.cache[stage] != nullptr ? LRUCache_Count(gVariants.cache[stage]) : 0;
}

// Points the shared current variants at those of this context. Without it, a draw after a context
// switch could bind variants that belong to another context's key.
void Shim3DVariants_LookupCurrent(Shim3DContext *ctx)
{
   if (gVariants.cache[0] != nullptr && ctx->variantsMade == 0) {
      // What Lookup finds for a context with no variant: nothing, in every stage.
      memset(gVariants.current, 0, sizeof gVariants.current);
      return;
   }
   Lookup(ctx);
}

namespace {
struct DropArgs {
   uint32_t cid;
   uint32_t shaderId; // kNone: every variant of the context
   uint32_t stage;
   Variant *found[LRUCACHE_MAX_ENTRIES];
   uint32_t count;
};

void CollectVariant(void *, void *value, void *data)
{
   auto *a = static_cast<DropArgs *>(data);
   auto *v = static_cast<Variant *>(value);
   const StateFFPKey &k = v->key;
   // The context id is read from the part of the key that belongs to the variant's own stage.
   const uint32_t cid = StateFFPKey_Load32(v->stage == SHIM3D_STAGE_PS ? k.ps.contextId
                                           : v->stage == SHIM3D_STAGE_GS ? k.gs.contextId
                                                                         : k.vs.contextId);
   if (cid != a->cid) {
      return;
   }
   if (a->shaderId != kNone) {
      const uint32_t named = v->stage == SHIM3D_STAGE_PS ? StateFFPKey_PSId(&k.ps) : StateFFPKey_VSId(&k);
      if (named != a->shaderId) {
         return;
      }
   }
   // Cannot overflow: the array has LRUCACHE_MAX_ENTRIES places, and CacheSize never makes a cache
   // larger than that.
   a->found[a->count++] = v;
}

void Drop(uint32_t stage, uint32_t cid, uint32_t shaderId)
{
   LRUCache *cache = gVariants.cache[stage];
   if (cache == nullptr) {
      return;
   }
   // The record holds a pointer for every possible cache entry, so it is allocated rather than put
   // on the stack.
   auto *a = static_cast<DropArgs *>(QELMM_SafeCalloc(QELMM_POOL_SHIM3D, 1, sizeof(DropArgs)));
   a->cid = cid;
   a->shaderId = shaderId;
   a->stage = stage;
   LRUCache_ForEach(cache, CollectVariant, a);
   // Collecting first and removing afterwards keeps the cache unchanged while it is being walked.
   for (uint32_t i = 0; i < a->count; i++) {
      LRUCache_Remove(cache, CacheKey(a->found[i]));
   }
   QELMM_Free(QELMM_POOL_SHIM3D, a);
}
} // namespace

void Shim3DVariants_ForgetContext(uint32_t cid)
{
   for (uint32_t stage = 0; stage < SHIM3D_LEGACY_STAGES; stage++) {
      Drop(stage, cid, kNone);
   }
}

void Shim3DVariants_DropGuestShader(Shim3DContext *ctx, uint32_t shaderId, bool pixel)
{
   const uint32_t cid = StateFFPKey_Load32(ctx->variantKey.vs.contextId);
   Drop(pixel ? SHIM3D_STAGE_PS : SHIM3D_STAGE_VS, cid, shaderId);
   // Refreshes the current pointers, since the dropped shader's variant may have been in use by
   // this context.
   Lookup(ctx);
}

// ---- draw and clear ----

void Shim3D_DrawPrimitives(QELRO_CTX, uint32_t numDecls, const void *declBytes, bool transformed,
                           const uint32_t *divisors, uint32_t numRanges, const void *rangeBytes)
{
   VERIFY(numDecls <= SHIM3D_MAX_ELEMENTS);
   Shim3DContext *sc = Shim3D_GetContext(uint32_t(cid));
   const auto *decls = static_cast<const StateFFPVertexElement *>(declBytes);
   const auto *ranges = static_cast<const Shim3DPrimitiveRange *>(rangeBytes);
   Prepare(sc, ctx);
   // The key needs a primitive type before the loop starts, so the first range supplies it and the
   // loop corrects it for later ranges. With no ranges, a triangle list stands in.
   const uint32_t firstType = numRanges != 0 ? ranges[0].primType : SVGA3D_PRIMITIVE_TRIANGLELIST;
   UpdateKey(sc, ctx, dirty, numDecls, decls, transformed, firstType);
   LegacyFlush(sc, ctx, dirty);
   Invalidate(sc, dirty);
   if (!BuildAndBind(sc, ctx)) {
      return;
   }
   Shim3DRenderStates *rs = &sc->drawState.renderStates;
   // Depth clipping is turned off only for already transformed vertices with the depth test
   // disabled; all other draws keep it on.
   const uint8_t depthClip = rs->zEnable == 0 && transformed ? 0 : 1;
   if (rs->depthClipEnable != depthClip) {
      rs->depthClipEnable = depthClip;
      SetRS(&sc->dirtyState, SHIM3D_RS_DEPTHCLIPENABLE);
   }
   Shim3DViewport &vp0 = sc->drawState.viewports[0];
   // Transformed vertices carry final depth values, so the viewport's depth range becomes 0 to 1
   // for them. With a guest range of 0.2 to 0.8, the next untransformed draw puts 0.2 and 0.8
   // back. The flag avoids marking the viewport dirty on each draw, and this must follow
   // LegacyFlush, which rewrites the viewport.
   if (transformed && !sc->viewportOverride) {
      vp0.minDepth = 0.0f;
      vp0.maxDepth = 1.0f;
      sc->viewportOverride = 1;
      sc->dirtyState.flags |= SHIM3D_DIRTY_VIEWPORTS;
      sc->dirtyState.viewportCount = std::max<uint8_t>(sc->dirtyState.viewportCount, 1);
   } else if (!transformed && sc->viewportOverride) {
      vp0.minDepth = ctx->zRange[0];
      vp0.maxDepth = ctx->zRange[1];
      sc->viewportOverride = 0;
      sc->dirtyState.flags |= SHIM3D_DIRTY_VIEWPORTS;
      sc->dirtyState.viewportCount = std::max<uint8_t>(sc->dirtyState.viewportCount, 1);
   }
   bool perInstance = false;
   // Comes after BuildAndBind, because the elements are matched against the inputs of the current
   // vertex variant.
   const uint32_t instances = BuildLayout(sc, numDecls, decls, divisors, &perInstance);
   const HostOps &host = gShim3D.hostOps;
   Shim3DDrawState *state = &sc->drawState;
   Shim3DDirtyState *sd = &sc->dirtyState;
   for (uint32_t i = 0; i < numRanges; i++) {
      const Shim3DPrimitiveRange &r = ranges[i];
      if (state->topology != r.primType) {
         state->topology = r.primType;
         sd->flags |= SHIM3D_DIRTY_TOPOLOGY;
      }
      const uint32_t primClass = PrimitiveClass(r.primType);
      // The key holds only the class of primitive. A strip after a list is still class 3 and keeps
      // its variants, but lines after triangles change the class to 2, so the stages are looked up
      // again and perhaps built.
      if ((StateFFPKey_GSState(&sc->variantKey) & STATEFFPKEY_GSS_PRIM_MASK) != primClass) {
         StateFFPKey_SetPrimitiveClass(&sc->variantKey, primClass);
         Lookup(sc);
         MarkNotCurrent(sc);
         if (!BuildAndBind(sc, ctx)) {
            return;
         }
      }
      const bool indexed = r.indexSid != kNone;
      if (indexed) {
         // Only 16-bit and 32-bit indices have a host format; a range with another stride is
         // counted and skipped, and the remaining ranges still draw.
         if (r.indexStride != 2 && r.indexStride != 4) {
            QELSTAT_INC(Shim3D_LegacyIndexStrideSkipped);
            continue;
         }
         state->indexBuffer = {r.indexSid, r.indexStride, r.indexOffset, 0};
         state->indexFormat = r.indexStride == 2 ? SVGA3D_R16_UINT : SVGA3D_R32_UINT;
         sd->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
      }
      const uint64_t count = VertexCount(r.primType, r.primitiveCount);
      // 0x60000000 triangles would need 0x120000000 vertices, which does not fit the host's 32-bit
      // count, so the range is skipped rather than cut short.
      if (count > 0xFFFFFFFFu) {
         QELSTAT_INC(Shim3D_LegacyVertexCountSkipped);
         continue;
      }
      const bool points = HasPointRendering(sc);
      // Saved so that the forced value lasts for this host call only; the state is marked dirty
      // again afterwards so that the next draw sends the guest's fill mode.
      const uint8_t fill = rs->fillMode;
      if (points) {
         rs->fillMode = 3;
         SetRS(sd, SHIM3D_RS_FILLMODE);
      }
      Shim3d_DirtyCount(sd->flags);
      Shim3DWideLineDraw wide{};
      // May swap in another geometry shader for this one draw. It runs last before the host call,
      // once topology, variants and fill mode are settled.
      ShimWideLines_Check(sc, sd, &wide);
      const uint32_t n = uint32_t(count);
      // A per-instance element needs the instanced call even when only one instance is asked for.
      if (instances > 1 || perInstance) {
         if (indexed) {
            host.DrawIndexedInstanced(uint32_t(cid), state, sd, n, instances, 0, r.indexBias, 0);
         } else {
            host.DrawInstanced(uint32_t(cid), state, sd, n, 1, uint32_t(r.indexBias), 0);
         }
      } else if (indexed) {
         host.DrawIndexed(uint32_t(cid), state, sd, n, 0, r.indexBias);
      } else {
         // Without an index buffer the bias serves as the first vertex.
         host.Draw(uint32_t(cid), state, sd, n, uint32_t(r.indexBias));
      }
      // Puts the context's own geometry shader back, so that the next range does not start from
      // the replacement.
      if (wide.replacedGS) {
         ShimWideLines_Restore(sc, nullptr, &wide);
      }
      if (points) {
         rs->fillMode = fill;
         SetRS(sd, SHIM3D_RS_FILLMODE);
      }
   }
}

void Shim3D_Clear(QELRO_CTX, uint32_t flags, uint32_t color, float depth, uint32_t stencil, uint32_t numRects,
                  const QELRenderOpsRect *rects)
{
   Shim3DContext *sc = Shim3D_GetContext(uint32_t(cid));
   Prepare(sc, ctx);
   float rgba[4] = {float(color >> 16 & 0xFF) / 255.0f, float(color >> 8 & 0xFF) / 255.0f,
                    float(color & 0xFF) / 255.0f, float(color >> 24) / 255.0f};
   // No declarations and no vertices: the key is updated only for the state bits read below. The
   // stages it makes stale stay unbuilt until the next draw.
   UpdateKey(sc, ctx, dirty, 0, nullptr, false, 4);
   LegacyFlush(sc, ctx, dirty);
   Invalidate(sc, dirty);
   constexpr uint32_t kClearColor = 0x1;
   // A clear runs no pixel shader, so the sRGB conversion selected in the pixel key is applied to
   // the colour here. Clears of depth or stencil alone skip it.
   if ((flags & kClearColor) != 0 && (StateFFPKey_PSState(&sc->variantKey.ps) & STATEFFPKEY_PSS_SRGB_OUT) != 0) {
      StateFFP_LinearToSRGB(rgba);
   }
   Shim3d_DirtyCount(sc->dirtyState.flags);
   gShim3D.hostOps.Clear(uint32_t(cid), &sc->drawState, &sc->dirtyState, flags, rgba, depth, stencil, numRects,
                         rects);
}
