// DX shaders and state objects (see qsvgaDXObjects.h).
#include "role/svga/qsvgaDXObjects.h"

#include <cstring>
#include <type_traits>

#include "lib/svga/svga3dDevCaps.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCall.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXHooks.h"
#include "role/svga/qsvgaDXTable.h"
#include "role/svga/replayFifoCaps.h"

namespace {

// How each kind differs: its table, its render ops and the validity bits its
// unload clears (on every DX context, or on the current one only).
template <typename R> struct Kind;

// Clears its validity bit on the current context only, unlike the state objects below. Admit
// bounds the element count, because Define later passes that count to the renderer together with
// the descriptor's element array, and a larger one would run past its end.
template <> struct Kind<SVGADXElementLayout> {
   static constexpr SVGATableId table = SVGA_TABLE_DX_ELEMENTLAYOUT;
   static constexpr uint32_t bits = SVGADX_VALID_INPUT;
   static constexpr bool allContexts = false;
   static bool Admit(const QELDXElementLayoutDesc &d) { return d.numElements <= QELDX_MAX_ELEMENTS; }
   static int32_t Define(const SVGADXElementLayout *o)
   {
      return QELRenderOpsCall_DXDefineElementLayout(o->desc.numElements, o->desc.elements);
   }
   static void Destroy(int32_t id) { QELRenderOpsCall_DXDestroyElementLayout(id); }
};

template <> struct Kind<SVGADXBlendState> {
   static constexpr SVGATableId table = SVGA_TABLE_DX_BLENDSTATE;
   static constexpr uint32_t bits = SVGADX_VALID_BLEND;
   static constexpr bool allContexts = true;
   static bool Admit(const QELDXBlendStateDesc &) { return true; }
   static int32_t Define(const SVGADXBlendState *o) { return QELRenderOpsCall_DXDefineBlendState(&o->desc); }
   static void Destroy(int32_t id) { QELRenderOpsCall_DXDestroyBlendState(id); }
};

template <> struct Kind<SVGADXDepthStencil> {
   static constexpr SVGATableId table = SVGA_TABLE_DX_DEPTHSTENCIL;
   static constexpr uint32_t bits = SVGADX_VALID_DEPTHSTENCIL;
   static constexpr bool allContexts = true;
   static bool Admit(const QELDXDepthStencilStateDesc &) { return true; }
   static int32_t Define(const SVGADXDepthStencil *o)
   {
      return QELRenderOpsCall_DXDefineDepthStencilState(&o->desc);
   }
   static void Destroy(int32_t id) { QELRenderOpsCall_DXDestroyDepthStencilState(id); }
};

// Define works on a copy, so o->desc keeps the provoking vertex choice as the guest gave it and
// only the renderer sees the cleared field.
template <> struct Kind<SVGADXRasterizerState> {
   static constexpr SVGATableId table = SVGA_TABLE_DX_RASTERIZER;
   static constexpr uint32_t bits = SVGADX_VALID_RASTERIZER;
   static constexpr bool allContexts = true;
   static bool Admit(const QELDXRasterizerStateDesc &) { return true; }
   static int32_t Define(const SVGADXRasterizerState *o)
   {
      // The provoking vertex goes to the renderer only when the host has it.
      QELDXRasterizerStateDesc d = o->desc;
      if (SVGA3dDevCaps_Get(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_DX_PROVOKING_VERTEX) == 0) {
         d.provokingVertexLast = 0;
      }
      return QELRenderOpsCall_DXDefineRasterizerState(&d);
   }
   static void Destroy(int32_t id) { QELRenderOpsCall_DXDestroyRasterizerState(id); }
};

template <> struct Kind<SVGADXSampler> {
   static constexpr SVGATableId table = SVGA_TABLE_DX_SAMPLER;
   static constexpr uint32_t bits = SVGADX_VALID_SAMPLERS;
   static constexpr bool allContexts = true;
   static bool Admit(const QELDXSamplerStateDesc &) { return true; }
   static int32_t Define(const SVGADXSampler *o) { return QELRenderOpsCall_DXDefineSamplerState(&o->desc); }
   static void Destroy(int32_t id) { QELRenderOpsCall_DXDestroySamplerState(id); }
};

template <> struct Kind<SVGADXStreamOut> {
   static constexpr SVGATableId table = SVGA_TABLE_DX_STREAMOUT;
   static constexpr uint32_t bits = SVGADX_VALID_STREAMOUT;
   static constexpr bool allContexts = false;
   // Both counts describe arrays inside the descriptor, which Define hands over whole, so they are
   // bounded before the record is made.
   static bool Admit(const QELDXStreamOutputDesc &d)
   {
      return d.numEntries <= QELDX_MAX_SO_DECLS && d.numStrides <= QELDX_MAX_SO_STRIDES;
   }
   static int32_t Define(const SVGADXStreamOut *o) { return QELRenderOpsCall_DXDefineStreamOutput(&o->desc); }
   static void Destroy(int32_t id) { QELRenderOpsCall_DXDestroyStreamOutput(id); }
};

// There is no Admit here because shaders are not made through DefineState; SVGA_DefineDXShader
// does its own tests.
template <> struct Kind<SVGADXShader> {
   static constexpr SVGATableId table = SVGA_TABLE_DX_SHADER;
   static constexpr uint32_t bits = SVGADX_VALID_SHADERS | SVGADX_VALID_CSSHADER;
   static constexpr bool allContexts = true;
   static int32_t Define(const SVGADXShader *o)
   {
      // Types count from 1 in the record and from 0 for the renderer, so type 1 is sent as 0 and
      // type 6 as 5.
      return QELRenderOpsCall_DXDefineShader(o->type - 1, o->byteSize, o->byteCode);
   }
   static void Destroy(int32_t id) { QELRenderOpsCall_DXDestroyShader(id); }
};

template <typename R> SVGAObjectCache *Cache(void)
{
   return SVGADX_Cache(Kind<R>::table);
}

// The order matters: the cache is not looked at until gSVGADX.tablesMade is set.
template <typename R> bool Exists(void)
{
   return gSVGADX.tablesMade && Cache<R>()->initialised;
}

// The bucket depends on the current number of hash buckets, so it is computed for each table call
// and should not be kept across a change of table size.
template <typename R> uint32_t Bucket(uint32_t key)
{
   return SVGADX_StartBucket(key, Cache<R>()->hashBuckets);
}

// Returns null both for an unknown key and when the table is not set up yet, so callers can use it
// at any time.
template <typename R> R *Lookup(uint32_t key)
{
   if (!Exists<R>()) {
      return nullptr;
   }
   return static_cast<R *>(SVGACacheHT_Get(&Cache<R>()->table, key, Bucket<R>(key)));
}

template <typename R> void DestroyRecord(R *o);

// The gates shared by every kind; on success the old object of a live key is
// gone and there is room for the new one.
template <typename R> bool MakeRoom(uint32_t key)
{
   if (!Exists<R>()) {
      QSVGA_CountDriverError();
      return false;
   }
   if (!QSVGA_DefineIdAllowed(key)) {
      return false;
   }
   // Replacing a live key skips the test for a full table, since destroying the old record frees
   // its place. The earlier gates come first so that a refused key leaves the old object
   // untouched.
   if (R *old = Lookup<R>(key)) {
      DestroyRecord(old);
   } else if (SVGACacheHT_IsFull(&Cache<R>()->table)) {
      QSVGA_CountDriverError();
      return false;
   }
   return true;
}

// Expects MakeRoom to have succeeded for the same key; the result of the allocation is used
// without a test. The record is zeroed because the entry may carry bytes of an earlier object.
template <typename R> R *Store(uint32_t key)
{
   SVGAObjectCache *c = Cache<R>();
   R *o = static_cast<R *>(SVGACacheHT_Alloc(&c->table, key, Bucket<R>(key)));
   memset(static_cast<void *>(o), 0, sizeof *o);
   // Growing the table is only requested here, and the new record is returned without waiting for
   // it.
   if (c->table.usedBuckets >= c->rehashThreshold) {
      QSVGA_RequestCacheCheck();
   }
   return o;
}

// The common define path: test the descriptor, make room, then fill a new record. Admit runs
// before MakeRoom, so a bad descriptor does not cost the guest its old object. Nothing is sent to
// the renderer yet; rendererId stays -1 until a load. `desc` must not point into the record being
// replaced, which is gone before the copy is made.
template <typename R, typename D> R *DefineState(uint32_t key, const D *desc)
{
   if (!Kind<R>::Admit(*desc)) {
      QSVGA_CountDriverError();
      return nullptr;
   }
   if (!MakeRoom<R>(key)) {
      return nullptr;
   }
   R *o = Store<R>(key);
   o->key = key;
   o->id = key;
   o->rendererId = -1;
   o->desc = *desc;
   // Contexts may already hold this key from before the define, so the binding side is told that
   // it now means a new object.
   SVGADX_MarkRebound(Kind<R>::table, key);
   return o;
}

// Does nothing for a loaded object, so it can be called repeatedly. On failure rendererId is still
// -1, and a later call tries again.
template <typename R> bool TryLoad(R *o)
{
   if (o->rendererId != -1) {
      return true;
   }
   o->rendererId = Kind<R>::Define(o);
   return o->rendererId != -1;
}

// For callers that cannot go on without the renderer object; those that can handle a failure use
// TryLoad.
template <typename R> void Load(R *o)
{
   VERIFY(TryLoad(o));
}

// Gives up the renderer object but keeps the record, so the object can be loaded again from its
// stored description. An object that is not loaded returns early and leaves the validity bits
// alone.
template <typename R> void Unload(R *o)
{
   if (o->rendererId == -1) {
      return;
   }
   Kind<R>::Destroy(o->rendererId);
   // Needs the old renderer id, so it has to come before rendererId is set to -1.
   SVGADX_ForgetRendererObject(Kind<R>::table, o->rendererId);
   o->rendererId = -1;
   if (Kind<R>::allContexts) {
      SVGA_ClearAllDXContextValidBits(Kind<R>::bits);
   } else {
      SVGA_ClearCurDXContextValidBits(Kind<R>::bits);
   }
}

// Unloading comes first, while the record still holds the renderer id. A shader then gives back
// its share of the totals and its byte code, which needs type and byteSize from the record. `o`
// must not be used after the removal.
template <typename R> void DestroyRecord(R *o)
{
   Unload(o);
   if constexpr (std::is_same_v<R, SVGADXShader>) {
      gSVGADX.shaderBytes -= o->byteSize;
      gSVGADX.shaderCount[o->type]--;
      QELMM_FreeSized(QELMM_POOL_SVGADXSHADERTEXT, o->byteCode, o->byteSize);
   }
   // Copied out so that the removal does not work from a key stored in the entry it is removing.
   const uint32_t key = o->key;
   SVGACacheHT_Remove(&Cache<R>()->table, key, Bucket<R>(key));
}

template <typename R, typename F> void ForEach(F fn)
{
   SVGADX_TableForEach<R>(Kind<R>::table, fn);
}

// Unload changes records but takes none out of the table, so the walk is not disturbed.
template <typename R> void UnloadAll(void)
{
   ForEach<R>(Unload<R>);
}

template <typename R> void EvictAll(void)
{
   SVGADX_TableEvictAll(Kind<R>::table);
}

} // namespace

void SVGADX_InitObjectTables(void)
{
   struct Row {
      SVGATableId id;
      uint32_t size;
   } rows[] = {
      {SVGA_TABLE_DX_ELEMENTLAYOUT, sizeof(SVGADXElementLayout)},
      {SVGA_TABLE_DX_BLENDSTATE, sizeof(SVGADXBlendState)},
      {SVGA_TABLE_DX_DEPTHSTENCIL, sizeof(SVGADXDepthStencil)},
      {SVGA_TABLE_DX_RASTERIZER, sizeof(SVGADXRasterizerState)},
      {SVGA_TABLE_DX_SAMPLER, sizeof(SVGADXSampler)},
      {SVGA_TABLE_DX_SHADER, sizeof(SVGADXShader)},
      {SVGA_TABLE_DX_STREAMOUT, sizeof(SVGADXStreamOut)},
   };
   for (const Row &r : rows) {
      SVGAObjectCache *c = SVGADX_Cache(r.id);
      SVGATable_Init(&c->table, r.id, r.size);
      c->initialised = 1;
   }
}

// Shaders are the kind whose records own a separate block. The records themselves stay in the
// table, and neither the shader totals nor the renderer objects are touched.
void SVGADX_ReleaseObjectBlocks(void)
{
   // Shaders still in their table give their byte code back.
   if (!Exists<SVGADXShader>()) {
      return;
   }
   SVGACacheHT *t = &Cache<SVGADXShader>()->table;
   SVGACacheHTIter it;
   SVGACacheHT_IterFirst(&it, t);
   while (it.left != 0) {
      SVGADXShader *sh = static_cast<SVGADXShader *>(SVGACacheHT_IterNext(&it, t));
      if (sh == nullptr) {
         break;
      }
      QELMM_FreeSized(QELMM_POOL_SVGADXSHADERTEXT, sh->byteCode, sh->byteSize);
      sh->byteCode = nullptr;
   }
}

// Generates the public functions of a kind as thin wrappers over the templates above. Shaders are
// written out by hand further down because their define takes a context, a type and byte code in
// place of a descriptor.
#define SVGADX_DEFINE_KIND(K, Record, Desc)                                                      \
   Record *SVGA_DefineDX##K(uint32_t key, const Desc *desc) { return DefineState<Record>(key, desc); } \
   Record *SVGA_LookupDX##K(uint32_t key) { return Lookup<Record>(key); }                         \
   void SVGA_LoadDX##K(Record *o) { Load(o); }                                                   \
   bool SVGA_TryLoadDX##K(Record *o) { return TryLoad(o); }                                      \
   void SVGA_UnloadDX##K(Record *o) { Unload(o); }                                               \
   void SVGA_DestroyDX##K(Record *o) { DestroyRecord(o); }                                       \
   void SVGA_UnloadAllDX##K(void) { UnloadAll<Record>(); }                                       \
   void SVGA_EvictAllDX##K(void) { EvictAll<Record>(); }

SVGADX_DEFINE_KIND(ElementLayout, SVGADXElementLayout, QELDXElementLayoutDesc)
SVGADX_DEFINE_KIND(BlendState, SVGADXBlendState, QELDXBlendStateDesc)
SVGADX_DEFINE_KIND(DepthStencil, SVGADXDepthStencil, QELDXDepthStencilStateDesc)
SVGADX_DEFINE_KIND(RasterizerState, SVGADXRasterizerState, QELDXRasterizerStateDesc)
SVGADX_DEFINE_KIND(Sampler, SVGADXSampler, QELDXSamplerStateDesc)
SVGADX_DEFINE_KIND(StreamOut, SVGADXStreamOut, QELDXStreamOutputDesc)
#undef SVGADX_DEFINE_KIND

SVGADXShader *SVGA_DefineDXShader(uint32_t cid, uint32_t key, uint32_t type, const void *byteCode,
                                  uint32_t byteSize)
{
   // The type indexes the per-type counts; the byte code must be there.
   if (type < 1 || type >= SVGADX_STAGE_SLOTS || byteCode == nullptr || byteSize == 0) {
      // A type of 0 or past the last stage would index outside the useful part of shaderCount,
      // here and again when the shader is destroyed.
      QSVGA_CountDriverError();
      return nullptr;
   }
   if (!MakeRoom<SVGADXShader>(key)) {
      return nullptr;
   }
   // Allocated after the gates, so a refused define has nothing to free. The copy makes the record
   // owner of its code, and DestroyRecord frees it with the same byteSize. `byteCode` must not be
   // the code of the shader being replaced, which MakeRoom has already freed.
   uint32_t *code = static_cast<uint32_t *>(QELMM_SafeMalloc(QELMM_POOL_SVGADXSHADERTEXT, byteSize));
   memcpy(code, byteCode, byteSize);
   // MakeRoom has already taken a replaced shader out of the totals. Replacing 400 bytes of type 2
   // with 600 bytes of type 1 therefore adds 200 to shaderBytes and moves one count from type 2 to
   // type 1.
   gSVGADX.shaderCount[type]++;
   gSVGADX.shaderBytes += byteSize;
   SVGADXShader *sh = Store<SVGADXShader>(key);
   *sh = SVGADXShader{cid, key, -1, type, byteSize, code};
   SVGADX_MarkRebound(SVGA_TABLE_DX_SHADER, key);
   return sh;
}

SVGADXShader *SVGA_LookupDXShader(uint32_t key) { return Lookup<SVGADXShader>(key); }
void SVGA_LoadDXShader(SVGADXShader *sh) { Load(sh); }
bool SVGA_TryLoadDXShader(SVGADXShader *sh) { return TryLoad(sh); }
void SVGA_UnloadDXShader(SVGADXShader *sh) { Unload(sh); }
void SVGA_DestroyDXShader(SVGADXShader *sh) { DestroyRecord(sh); }
void SVGA_UnloadAllDXShader(void) { UnloadAll<SVGADXShader>(); }
void SVGA_EvictAllDXShader(void) { EvictAll<SVGADXShader>(); }

// Evicts nothing itself: it walks the table and verifies that no shader still carries this cid, so
// such shaders must be gone before the call.
void SVGA_EvictAllDXShadersOnContext(uint32_t cid)
{
   ForEach<SVGADXShader>([cid](SVGADXShader *sh) { VERIFY(sh->cid != cid); });
}
