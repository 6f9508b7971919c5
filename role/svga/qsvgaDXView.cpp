// DX views (see qsvgaDXView.h).
#include "role/svga/qsvgaDXView.h"

#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCall.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXTable.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"

// Runs the four kinds of DX view through one set of templates. ViewKind supplies what differs per
// kind, and a macro near the end wraps the templates in the public functions. Define stores a
// record with no renderer object. Loading goes through Make, which loads the viewed surface before
// asking the renderer for the view. Unload drops the renderer object but keeps the record, so a
// later load can make it again, while Destroy unloads first and then removes the record.
QELSTAT_DEFINE_COUNTER(SVGA_LoadDXRTView);
QELSTAT_DEFINE_COUNTER(SVGA_LoadDXDSView);
QELSTAT_DEFINE_COUNTER(SVGA_LoadDXSRView);
QELSTAT_DEFINE_COUNTER(SVGA_LoadDXUAView);
QELSTAT_DEFINE_COUNTER(SVGA_UnloadDXRTView);
QELSTAT_DEFINE_COUNTER(SVGA_UnloadDXDSView);
QELSTAT_DEFINE_COUNTER(SVGA_UnloadDXSRView);
QELSTAT_DEFINE_COUNTER(SVGA_UnloadDXUAView);
QELSTAT_DEFINE_COUNTER(SVGA_FetchDXRTView);
QELSTAT_DEFINE_COUNTER(SVGA_FetchDXDSView);
QELSTAT_DEFINE_COUNTER(SVGA_FetchDXSRView);
QELSTAT_DEFINE_COUNTER(SVGA_FetchDXUAView);
QELSTAT_DEFINE_COUNTER(SVGA_EvictDXRTView);
QELSTAT_DEFINE_COUNTER(SVGA_EvictDXDSView);
QELSTAT_DEFINE_COUNTER(SVGA_EvictDXSRView);
QELSTAT_DEFINE_COUNTER(SVGA_EvictDXUAView);

namespace {

// How the kinds differ: table, render ops, the owner's validity bits.
template <typename R> struct ViewKind;

template <> struct ViewKind<SVGADXRTView> {
   static constexpr SVGATableId table = SVGA_TABLE_DX_RTVIEW;
   static constexpr uint32_t bits = SVGADX_VALID_RTVIEWS;
   // Make calls this after loading the surface, so the handle is not -1 and the cast keeps its
   // value. The counter goes up before the render op, so a failed attempt is counted too.
   static int32_t Define(int32_t handle, const SVGADXRTView *v)
   {
      QELSTAT_INC(SVGA_LoadDXRTView);
      return QELRenderOpsCall_DXDefineRenderTargetView(uint32_t(handle), &v->desc);
   }
   // Unload calls this with a live id; -1 never gets here.
   static void Destroy(int32_t id)
   {
      QELSTAT_INC(SVGA_UnloadDXRTView);
      QELRenderOpsCall_DXDestroyRenderTargetView(id);
   }
};

template <> struct ViewKind<SVGADXDSView> {
   static constexpr SVGATableId table = SVGA_TABLE_DX_DSVIEW;
   static constexpr uint32_t bits = SVGADX_VALID_DSVIEW;
   static int32_t Define(int32_t handle, const SVGADXDSView *v)
   {
      QELSTAT_INC(SVGA_LoadDXDSView);
      return QELRenderOpsCall_DXDefineDepthStencilView(uint32_t(handle), &v->desc);
   }
   static void Destroy(int32_t id)
   {
      QELSTAT_INC(SVGA_UnloadDXDSView);
      QELRenderOpsCall_DXDestroyDepthStencilView(id);
   }
};

template <> struct ViewKind<SVGADXSRView> {
   static constexpr SVGATableId table = SVGA_TABLE_DX_SRVIEW;
   static constexpr uint32_t bits = SVGADX_VALID_SRVIEWS;
   static int32_t Define(int32_t handle, const SVGADXSRView *v)
   {
      QELSTAT_INC(SVGA_LoadDXSRView);
      return QELRenderOpsCall_DXDefineShaderResourceView(uint32_t(handle), &v->desc);
   }
   static void Destroy(int32_t id)
   {
      QELSTAT_INC(SVGA_UnloadDXSRView);
      QELRenderOpsCall_DXDestroyShaderResourceView(id);
   }
};

template <> struct ViewKind<SVGADXUAView> {
   static constexpr SVGATableId table = SVGA_TABLE_DX_UAVIEW;
   // The one kind with two validity bits; an unload clears both in the owner.
   static constexpr uint32_t bits = SVGADX_VALID_UAVIEWS | SVGADX_VALID_CSUAVIEWS;
   static int32_t Define(int32_t handle, const SVGADXUAView *v)
   {
      QELSTAT_INC(SVGA_LoadDXUAView);
      return QELRenderOpsCall_DXDefineUAView(uint32_t(handle), &v->desc);
   }
   static void Destroy(int32_t id)
   {
      QELSTAT_INC(SVGA_UnloadDXUAView);
      QELRenderOpsCall_DXDestroyUAView(id);
   }
};

// Null both for an unknown key and while the tables have not been made.
template <typename R> R *Lookup(uint32_t key)
{
   return static_cast<R *>(SVGADX_TableGet(ViewKind<R>::table, key));
}

// Unloading twice is harmless: the second call returns before it touches the counters or the
// owner's bits.
template <typename R> void Unload(R *v)
{
   if (v->rendererId == -1) {
      return;
   }
   // Both calls need the id, so the field is reset after them.
   ViewKind<R>::Destroy(v->rendererId);
   SVGADX_ForgetRendererObject(ViewKind<R>::table, v->rendererId);
   v->rendererId = -1;
   // The high half of the key is the owner's context id: key 0x00030005 belongs to context 3. The
   // owner may be gone already, and then there are no bits to clear.
   if (SVGADXContext *owner = SVGA_LookupDXContext(v->key >> 16)) {
      SVGADX_ClearContextValidBits(owner, ViewKind<R>::bits);
   }
}

// Unload needs the renderer id in the record, so it runs before the removal. The caller must not
// use v afterwards.
template <typename R> void Destroy(R *v)
{
   Unload(v);
   const uint32_t key = v->key;
   SVGADX_TableRemove(ViewKind<R>::table, key);
}

// The sid is not checked here: a view of an undefined surface is accepted, and Make deals with the
// missing surface at load time.
template <typename R, typename D> R *Define(uint32_t key, uint32_t sid, const D *desc)
{
   if (!SVGADX_TableAdmits(ViewKind<R>::table, key)) {
      return nullptr;
   }
   // The gates have passed by now, so a refused define leaves the old view as it was.
   if (R *old = Lookup<R>(key)) {
      Destroy(old);
   }
   R *v = static_cast<R *>(SVGADX_TableStore(ViewKind<R>::table, key, sizeof(R)));
   v->key = key;
   // The record comes zeroed, and 0 would pass for a loaded id.
   v->rendererId = -1;
   v->sid = sid;
   v->desc = *desc;
   // Contexts may still bind this key from the old record, so they have to check the binding
   // again.
   SVGADX_MarkRebound(ViewKind<R>::table, key);
   return v;
}

// SurfaceGone is kept apart from Failed because Load tolerates the first and stops the process on
// the second.
enum class Made { Already, Now, SurfaceGone, Failed };

template <typename R> Made Make(R *v)
{
   QSVGASurface *s = QSVGASurface_Lookup(v->sid);
   if (s == nullptr) {
      // The surface went away under a view no context bound.
      QSVGA_CountDriverError();
      return Made::SurfaceGone;
   }
   // This comes before the rendererId test because a new surface handle unloads the views on the
   // surface, so an id read earlier could be stale.
   QSVGASurface_Load(s);
   if (v->rendererId != -1) {
      return Made::Already;
   }
   // A failure stores -1 again, which leaves the view unloaded and lets a later load retry.
   v->rendererId = ViewKind<R>::Define(s->rendererHandle, v);
   if (v->rendererId == -1) {
      return Made::Failed;
   }
   // A view unloaded with its surface comes back with a new renderer object:
   // every context that binds it (not only its owner) checks the binding
   // again and sees it changed at its next draw.
   SVGADX_MarkRebound(ViewKind<R>::table, v->key);
   return Made::Now;
}

// True when the renderer view was created by this call; a renderer failure
// stops the process.
template <typename R> bool Load(R *v)
{
   // SurfaceGone passes the check and gives false, as Already does. A caller that must know
   // whether the view exists has to look at rendererId.
   const Made m = Make(v);
   VERIFY(m != Made::Failed);
   return m == Made::Now;
}

// Unlike Load, true here means that the renderer view exists after the call, whether new or old.
template <typename R> bool TryLoad(R *v)
{
   const Made m = Make(v);
   return m == Made::Now || m == Made::Already;
}

template <typename R> void UnloadAll(void)
{
   SVGADX_TableForEach<R>(ViewKind<R>::table, Unload<R>);
}

// Matches on the guest sid and walks the whole table. The records stay and can be loaded again
// once the surface has a new handle.
template <typename R> void UnloadOnSurface(uint32_t sid)
{
   SVGADX_TableForEach<R>(ViewKind<R>::table, [sid](R *v) {
      if (v->sid == sid) {
         Unload(v);
      }
   });
}

template <typename R> void EvictAll(void)
{
   SVGADX_TableEvictAll(ViewKind<R>::table);
}

} // namespace

void SVGADX_InitViewTables(void)
{
   struct Row {
      SVGATableId id;
      // Must be the size of the record Define stores, since storing zeroes sizeof(R) bytes.
      uint32_t size;
   } rows[] = {
      {SVGA_TABLE_DX_RTVIEW, sizeof(SVGADXRTView)},
      {SVGA_TABLE_DX_DSVIEW, sizeof(SVGADXDSView)},
      {SVGA_TABLE_DX_SRVIEW, sizeof(SVGADXSRView)},
      {SVGA_TABLE_DX_UAVIEW, sizeof(SVGADXUAView)},
   };
   for (const Row &r : rows) {
      SVGAObjectCache *c = SVGADX_Cache(r.id);
      SVGATable_Init(&c->table, r.id, r.size);
      // Set after the table is set up, because lookups and defines take this flag, together with
      // gSVGADX.tablesMade, as proof that the table can be used.
      c->initialised = 1;
   }
}

// K is pasted into the names, so RT gives SVGA_DefineDXRTView and the counter SVGA_FetchDXRTView.
// The loads are written out below because their return types differ.
#define SVGADX_DEFINE_VIEW(K, Record, Desc)                                                      \
   Record *SVGA_DefineDX##K##View(uint32_t key, uint32_t sid, const Desc *desc)                  \
   {                                                                                             \
      return Define<Record>(key, sid, desc);                                                     \
   }                                                                                             \
   Record *SVGA_LookupDX##K##View(uint32_t key) { return Lookup<Record>(key); }                  \
   void SVGA_UnloadDX##K##View(Record *v) { Unload(v); }                                         \
   void SVGA_DestroyDX##K##View(Record *v) { Destroy(v); }                                       \
   void SVGA_UnloadAllDX##K##View(void) { UnloadAll<Record>(); }                                 \
   void SVGA_FetchDX##K##View(uint32_t)                                                          \
   {                                                                                             \
      QELSTAT_INC(SVGA_FetchDX##K##View);                                                        \
      VERIFY(false);                                                                             \
   }                                                                                             \
   void SVGA_EvictDX##K##View(Record *)                                                          \
   {                                                                                             \
      QELSTAT_INC(SVGA_EvictDX##K##View);                                                        \
      VERIFY(false);                                                                             \
   }                                                                                             \
   void SVGA_EvictAllDX##K##View(void) { EvictAll<Record>(); }

SVGADX_DEFINE_VIEW(RT, SVGADXRTView, QELDXRTViewDesc)
SVGADX_DEFINE_VIEW(DS, SVGADXDSView, QELDXDSViewDesc)
SVGADX_DEFINE_VIEW(SR, SVGADXSRView, QELDXSRViewDesc)
SVGADX_DEFINE_VIEW(UA, SVGADXUAView, QELDXUAViewDesc)
#undef SVGADX_DEFINE_VIEW

void SVGA_LoadDXRTView(SVGADXRTView *v) { (void)Load(v); }
void SVGA_LoadDXDSView(SVGADXDSView *v) { (void)Load(v); }
bool SVGA_LoadDXSRView(SVGADXSRView *v) { return Load(v); }
void SVGA_LoadDXUAView(SVGADXUAView *v) { (void)Load(v); }
bool SVGA_TryLoadDXRTView(SVGADXRTView *v) { return TryLoad(v); }
bool SVGA_TryLoadDXDSView(SVGADXDSView *v) { return TryLoad(v); }
bool SVGA_TryLoadDXSRView(SVGADXSRView *v) { return TryLoad(v); }
bool SVGA_TryLoadDXUAView(SVGADXUAView *v) { return TryLoad(v); }

void SVGA_LoadAndBindDXSRView(SVGADXSRView *v, SVGADXContext *c, uint32_t stage, uint32_t slot)
{
   // Stages count from 1 while the state array counts from 0: stage 1 reads stages[0].
   VERIFY(stage >= 1 && stage < SVGADX_STAGE_SLOTS && slot < SVGADX_SRVIEWS);
   // Taken before the load. Equal ids prove nothing for a view made just now, since the renderer
   // may have handed out the same number again.
   const bool wasLoaded = v->rendererId != -1;
   (void)Load(v);
   if (wasLoaded && c->state.stages[stage - 1].shaderResourceViews[slot] == v->rendererId) {
      return;
   }
   // A view left unloaded because its surface is gone puts -1 in the slot.
   SVGADX_SetShaderResourceHandle(c, stage, slot, v->rendererId);
}

uint32_t SVGA_DXViewResourceType(const QSVGASurface *s)
{
   constexpr uint64_t kVolume = 1ull << 15;
   constexpr uint64_t kOneD = 1ull << 18;
   // The order decides when several tests match: buffer, then cube, then volume, then 1D. A
   // surface of depth 4 is 3D even without the volume flag, while a 256x1x1 surface without the 1D
   // flag stays 2D.
   if (s->format == QSVGA_BUFFER_FORMAT) {
      return QELDX_RESOURCE_BUFFER;
   }
   if ((s->surfaceFlags & QSVGA_SURFACE_CUBEMAP) != 0) {
      return QELDX_RESOURCE_TEXTURECUBE;
   }
   if ((s->surfaceFlags & kVolume) != 0 || s->size.depth > 1) {
      return QELDX_RESOURCE_TEXTURE3D;
   }
   if ((s->surfaceFlags & kOneD) != 0) {
      return QELDX_RESOURCE_TEXTURE1D;
   }
   return QELDX_RESOURCE_TEXTURE2D;
}

void SVGADX_UnloadViewsOnSurface(uint32_t sid)
{
   // Each pass walks one whole table, so the cost follows the number of views defined, not the
   // number on this surface.
   UnloadOnSurface<SVGADXRTView>(sid);
   UnloadOnSurface<SVGADXDSView>(sid);
   UnloadOnSurface<SVGADXSRView>(sid);
   if ((gReplayFifoCaps.useCaps.deviceWord2 & (1u << 10)) != 0) {
      UnloadOnSurface<SVGADXUAView>(sid);
   }
}
