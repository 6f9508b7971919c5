// DX views: one lifecycle over the four kinds, their surfaces, the owner's
// validity bits, and the surface passes that unload and destroy them.
#include "role/svga/tests/qsvgaDXFixture.h"

#include "role/svga/qsvgaDXPrepare.h"

#include <functional>

namespace {

using ViewTest = DXTest;

// One row per view kind, with the record type erased to void * so that a single test body can
// drive all four. Each callback casts the pointer back to its own record, so a pointer made by one
// row's define must go only to that same row's callbacks.
struct ViewKindCase {
   const char *name;
   uint32_t defineSlot, destroySlot;
   // The bits of SVGADXContext::validBits that unloading a view of this kind must clear in its
   // owner. Most kinds have one bit; UA has two, 0x20 and 0x20000.
   uint32_t ownerBits;
   size_t descBytes;
   // The high half of the key names the owning context and sid names the surface. The description
   // is not a parameter: each row passes its own global.
   std::function<void *(uint32_t key, uint32_t sid)> define;
   std::function<void(void *)> load, unload, destroy;
   std::function<void *(uint32_t key)> lookup;
   std::function<int32_t(void *)> rendererId;
   std::function<const void *(void *)> desc;
   // The global the view was defined from, whereas desc returns the copy held in the record.
   // Comparing the two over descBytes shows that the define kept the description unchanged.
   const void *original;
   // Read by the redefinition test, which expects the pool's active size to stay level while one
   // key is defined again and again.
   QELMMPoolId pool;
};

// Starts from d{} so that members not set here are zero; the lifecycle test compares descriptions
// as raw bytes. The distinct tex values 1, 2, 3 make a mixed-up field visible there.
QELDXRTViewDesc gRTDesc = [] {
   QELDXRTViewDesc d{};
   d.format = kFmtA8R8G8B8;
   d.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   d.tex = {1, 2, 3};
   return d;
}();
// Initialised by position, so the values depend on the member order of QELDXDSViewDesc.
QELDXDSViewDesc gDSDesc = {134, QELDX_RESOURCE_TEXTURE2D, 0, 1, 1, 2, {}};
QELDXSRViewDesc gSRDesc = [] {
   QELDXSRViewDesc d{};
   d.format = kFmtA8R8G8B8;
   d.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   d.tex = {0, 1, 0, 1};
   return d;
}();
// trailingWord is given a non-zero value so that a copy that left it out would fail the byte
// comparison in the lifecycle test.
QELDXUAViewDesc gUADesc = [] {
   QELDXUAViewDesc d{};
   d.format = kFmtA8R8G8B8;
   d.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   d.tex = {0, 0, 1, 0};
   d.trailingWord = 0xABCD;
   return d;
}();

// Builds one ViewKindCase by pasting K into the function names: RT gives SVGA_DefineDXRTView,
// SVGA_LoadDXRTView and so on. The values are positional and must follow the field order of the
// struct. The lambdas need no capture because DescVar is a global.
#define VIEW_CASE(K, Record, DescVar, DefSlot, DesSlot, Bits, Table)                                     \
   ViewKindCase                                                                                    \
   {                                                                                               \
      #K, QELRO_SLOT_##DefSlot, QELRO_SLOT_##DesSlot, Bits, sizeof(DescVar),                        \
         [](uint32_t key, uint32_t sid) -> void * { return SVGA_DefineDX##K##View(key, sid, &DescVar); }, \
         [](void *v) { SVGA_LoadDX##K##View(static_cast<Record *>(v)); },                            \
         [](void *v) { SVGA_UnloadDX##K##View(static_cast<Record *>(v)); },                          \
         [](void *v) { SVGA_DestroyDX##K##View(static_cast<Record *>(v)); },                         \
         [](uint32_t key) -> void * { return SVGA_LookupDX##K##View(key); },                          \
         [](void *v) { return static_cast<Record *>(v)->rendererId; },                               \
         [](void *v) -> const void * { return &static_cast<Record *>(v)->desc; }, &DescVar,          \
         kSVGATables[Table].pool,                                                                  \
   }

// Builds the table anew on each call. The hex masks are the owner's validity bits, written as
// literals so the tests do not take them from the code they check.
std::vector<ViewKindCase> Kinds()
{
   return {
      VIEW_CASE(RT, SVGADXRTView, gRTDesc, DXDefineRenderTargetView, DXDestroyRenderTargetView, 0x2,
                SVGA_TABLE_DX_RTVIEW),
      VIEW_CASE(DS, SVGADXDSView, gDSDesc, DXDefineDepthStencilView, DXDestroyDepthStencilView, 0x4,
                SVGA_TABLE_DX_DSVIEW),
      VIEW_CASE(SR, SVGADXSRView, gSRDesc, DXDefineShaderResourceView, DXDestroyShaderResourceView, 0x10,
                SVGA_TABLE_DX_SRVIEW),
      VIEW_CASE(UA, SVGADXUAView, gUADesc, DXDefineUAView, DXDestroyUAView, 0x20 | 0x20000,
                SVGA_TABLE_DX_UAVIEW),
   };
}

// Takes each kind through define, load, repeated load, unload, reload and destroy, checking the
// renderer calls at each stage. Key(1, 3) makes context 1 the owner.
TEST_F(ViewTest, LifecycleOfEveryKind)
{
   for (const ViewKindCase &k : Kinds()) {
      SCOPED_TRACE(k.name);
      SVGADXContext *owner = LoadedDX(1);
      SVGADXContext *current = LoadedDX(2);
      // The current context is deliberately not the owner; if they were the same, clearing the
      // wrong one's bits would go unnoticed.
      gReplayFifoCurDXContext = current;
      // The false leaves the surface without a renderer object, so the view's load has to create
      // it first.
      QSVGASurface *s = Surface(5, QSVGATest_Def(), false);
      spy.calls.clear();
      void *v = k.define(Key(1, 3), 5);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(k.rendererId(v), -1);
      EXPECT_TRUE(spy.calls.empty()) << "a define makes no renderer view";

      // The surface is loaded first; the view is made with its new handle.
      std::vector<uint8_t> seen;
      // The renderer gets only a pointer to the description, so the hook copies the bytes during
      // the call for comparison afterwards.
      spy.onCall = [&](const SpyCall &c) {
         if (c.slot == k.defineSlot) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(c.args[1]);
            seen.assign(p, p + k.descBytes);
         }
      };
      k.load(v);
      // The second load must do nothing: the two calls counted next are one surface define and one
      // view define, both from the first load.
      k.load(v);
      ASSERT_EQ(spy.calls.size(), 2u);
      EXPECT_EQ(spy.calls[0].slot, QELRO_SLOT_DefineSurface);
      EXPECT_EQ(spy.calls[1].slot, k.defineSlot);
      ASSERT_NE(s->rendererHandle, -1);
      EXPECT_EQ(int32_t(spy.CallsOf(k.defineSlot)[0].args[0]), s->rendererHandle);
      const uint8_t *want = static_cast<const uint8_t *>(k.desc(v));
      // Two comparisons make a chain: what the renderer received equals the record's copy, and
      // that copy equals the description passed to define.
      EXPECT_EQ(seen, std::vector<uint8_t>(want, want + k.descBytes));
      EXPECT_EQ(memcmp(want, k.original, k.descBytes), 0);

      // Unloading clears the bits of the owner (key >> 16), not of the current context.
      owner->validBits = current->validBits = 0x7FFFF;
      // Saved before the unload, which resets the record's id to -1, so the destroy call can be
      // matched to the object it should name.
      const int32_t id = k.rendererId(v);
      k.unload(v);
      ASSERT_EQ(spy.Count(k.destroySlot), 1u);
      EXPECT_EQ(int32_t(spy.CallsOf(k.destroySlot)[0].args[0]), id);
      // For RT this is 0x7FFFF without 0x2, so 0x7FFFD; for UA both bits go, leaving 0x5FFDF.
      EXPECT_EQ(owner->validBits, 0x7FFFFu & ~k.ownerBits);
      EXPECT_EQ(current->validBits, 0x7FFFFu);
      // Loaded again so that destroy has a renderer object to release. That makes two destroy
      // calls in total, one from the unload and one from here.
      k.load(v);
      EXPECT_EQ(spy.Count(k.defineSlot), 2u);
      k.destroy(v);
      EXPECT_EQ(k.lookup(Key(1, 3)), nullptr);
      EXPECT_EQ(spy.Count(k.destroySlot), 2u);
      // The hook refers to locals of this iteration, so it must be removed before they go out of
      // scope and the next kind starts making calls.
      spy.onCall = nullptr;
      // The next kind reuses surface 5 and contexts 1 and 2, so they have to be gone by the end of
      // the iteration.
      QSVGASurface_Destroy(s, true);
      SVGA_DestroyDXContext(owner);
      SVGA_DestroyDXContext(current);
   }
}

// A view refers to its surface by sid and resolves it at load time, so the same record works again
// with a new surface defined under that sid.
TEST_F(ViewTest, AViewOfADestroyedSurfaceLoadsOnceItsSidIsBack)
{
   for (const ViewKindCase &k : Kinds()) {
      SCOPED_TRACE(k.name);
      QSVGASurface *s = Surface(5);
      void *v = k.define(Key(1, 3), 5);
      QSVGASurface_Destroy(s, true); // no context binds it: it stays
      ASSERT_EQ(k.lookup(Key(1, 3)), v);
      spy.calls.clear();
      const uint64_t errors = QSVGATest_Counter("SVGA_ErrorDriver");
      // With sid 5 undefined the load fails without reaching the renderer: it counts one driver
      // error and the view stays at -1, ready for another try.
      k.load(v);
      EXPECT_EQ(k.rendererId(v), -1);
      EXPECT_TRUE(spy.calls.empty());
      if (QSVGATest_HaveStats()) {
         EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver"), errors + 1);
      }
      // Defined but not loaded, so the next load must create both the surface and the view, and
      // pass the new surface's handle.
      s = Surface(5, QSVGATest_Def(), false);
      k.load(v);
      EXPECT_NE(k.rendererId(v), -1);
      EXPECT_EQ(int32_t(spy.CallsOf(k.defineSlot).at(0).args[0]), s->rendererHandle);
      k.destroy(v);
      QSVGASurface_Destroy(s, true);
   }
}

TEST_F(ViewTest, UnloadingAViewWhoseOwnerIsGoneTouchesNoContext)
{
   SVGADXContext *other = LoadedDX(2);
   gReplayFifoCurDXContext = other;
   Surface(5);
   // Key 9 belongs to a context that was never created, so the owner lookup during the unload
   // finds nothing. The renderer object must still be destroyed, and the current context must not
   // stand in as owner.
   SVGADXRTView *v = SVGA_DefineDXRTView(Key(9, 1), 5, &gRTDesc);
   SVGA_LoadDXRTView(v);
   other->validBits = 0x7FFFF;
   SVGA_UnloadDXRTView(v);
   EXPECT_EQ(v->rendererId, -1);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DXDestroyRenderTargetView), 1u);
   EXPECT_EQ(other->validBits, 0x7FFFFu);
}

TEST_F(ViewTest, ResourceTypeOfASurface)
{
   struct Row {
      uint32_t format;
      uint32_t flagsLow;
      uint32_t depth;
      uint32_t want;
   } rows[] = {
      {kFmtBuffer, 0, 1, QELDX_RESOURCE_BUFFER},
      {kFmtA8R8G8B8, 1u << 0, 1, QELDX_RESOURCE_TEXTURECUBE},
      {kFmtA8R8G8B8, 1u << 15, 1, QELDX_RESOURCE_TEXTURE3D},
      {kFmtA8R8G8B8, 0, 2, QELDX_RESOURCE_TEXTURE3D},
      {kFmtA8R8G8B8, 1u << 18, 1, QELDX_RESOURCE_TEXTURE1D},
      {kFmtA8R8G8B8, 0, 1, QELDX_RESOURCE_TEXTURE2D},
   };
   // The surface is a zeroed local with only format, flags and size filled in, since the type is
   // derived from these alone. A depth of 2 is enough for a 3D texture even with no flag set.
   for (const Row &r : rows) {
      QSVGASurface s{};
      s.format = r.format;
      s.surfaceFlags = r.flagsLow;
      s.size = {4, 4, r.depth};
      EXPECT_EQ(SVGA_DXViewResourceType(&s), r.want) << r.format << " " << r.flagsLow << " " << r.depth;
   }
}

TEST_F(ViewTest, LoadAndBindGivesTheSlotTheViewOnce)
{
   SVGADXContext *c = LoadedDX(1);
   Surface(5);
   SVGADXSRView *v = SVGA_DefineDXSRView(Key(1, 3), 5, &gSRDesc);
   QEL3dDXContext_ClearDirty(&c->dirty);
   // Stages are numbered from 1 here but indexed from 0 in the renderer state, so stage 2 lands in
   // stages[1].
   SVGA_LoadAndBindDXSRView(v, c, 2, 70);
   EXPECT_EQ(c->state.stages[1].shaderResourceViews[70], v->rendererId);
   // The dirty slots are a bitmap of 64-bit words: slot 70 is 64 + 6, hence word 1, bit 6.
   EXPECT_EQ(c->dirty.stages[1].shaderResourceViews[1], uint64_t(1) << 6);
   QEL3dDXContext_ClearDirty(&c->dirty);
   SVGA_LoadAndBindDXSRView(v, c, 2, 70);
   EXPECT_EQ(c->dirty.flags, 0u) << "loaded and bound already";
   // Binding the loaded view to another stage changes only the binding. Stage 3 becomes bit 2 of
   // the stage mask, and the define count below stays at one.
   SVGA_LoadAndBindDXSRView(v, c, 3, 0);
   EXPECT_EQ(c->state.stages[2].shaderResourceViews[0], v->rendererId);
   EXPECT_EQ(c->dirty.shaderResourceStages, 1u << 2);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DXDefineShaderResourceView), 1u);
}

TEST_F(ViewTest, RefusedDefinesAndRedefinitions)
{
   for (const ViewKindCase &k : Kinds()) {
      SCOPED_TRACE(k.name);
      Surface(5);
      spy.calls.clear();
      // The two highest key values are refused before anything reaches the renderer.
      EXPECT_EQ(k.define(0xFFFFFFFF, 5), nullptr);
      EXPECT_EQ(k.define(0xFFFFFFFE, 5), nullptr);
      EXPECT_TRUE(spy.calls.empty());
      void *v = nullptr;
      uint64_t bytes = 0;
      for (int i = 0; i < 1000; i++) {
         v = k.define(Key(1, 3), 5);
         ASSERT_NE(v, nullptr);
         // Loaded on every pass so that the next redefinition has a renderer object to destroy.
         k.load(v);
         if (i == 0) {
            // The baseline is taken with one view defined and loaded; after 999 more rounds the
            // pool must be no larger, or old records are being leaked.
            bytes = QELMM_GetPoolActiveSize(k.pool);
         }
      }
      EXPECT_EQ(QELMM_GetPoolActiveSize(k.pool), bytes) << "constant pool bytes";
      EXPECT_EQ(spy.Count(k.defineSlot), 1000u);
      // The thousandth view is still alive at this point, which is why there is one destroy fewer
      // than defines.
      EXPECT_EQ(spy.Count(k.destroySlot), 999u) << "each redefinition destroys the old view";
      EXPECT_EQ(k.lookup(Key(1, 3)), v);
      k.destroy(v);
      QSVGASurface_Destroy(QSVGASurface_Lookup(5), true);
   }
}

TEST_F(ViewTest, AFullTableRefusesANewKey)
{
   Surface(5);
   const uint32_t max = kSVGATables[SVGA_TABLE_DX_DSVIEW].maxObjects;
   // Keys 0 to max - 1 fill the table exactly, so key max is the first that needs a record beyond
   // the limit.
   for (uint32_t i = 0; i < max; i++) {
      ASSERT_NE(SVGA_DefineDXDSView(i, 5, &gDSDesc), nullptr) << i;
   }
   const uint64_t errors = QSVGATest_Counter("SVGA_ErrorDriver");
   EXPECT_EQ(SVGA_DefineDXDSView(max, 5, &gDSDesc), nullptr);
   EXPECT_NE(SVGA_DefineDXDSView(7, 5, &gDSDesc), nullptr) << "a live key is redefined in place";
   // The views are never loaded, so the single call is the one from Surface(5).
   EXPECT_TRUE(spy.calls.size() == 1u) << "only the surface was defined";
   if (QSVGATest_HaveStats()) {
      // Only the refused key adds an error; redefining key 7 in the full table does not.
      EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver"), errors + 1);
   }
}

// A context binding one view of each kind on one surface.
struct ViewBindings {
   // Supplied by the creator of the struct; the view pointers stay null until Bind fills them.
   SVGADXContext *c;
   SVGADXRTView *rt;
   SVGADXDSView *ds;
   SVGADXSRView *sr;
   // Uses three consecutive keys: Bind(Key(1, 1)) makes RT (1, 1), DS (1, 2) and SR (1, 3).
   // Surface 5 must exist. For RT and DS the guest id and the renderer id are written by hand, so
   // those views must be loaded first.
   void Bind(uint32_t key0)
   {
      rt = SVGA_DefineDXRTView(key0, 5, &gRTDesc);
      ds = SVGA_DefineDXDSView(key0 + 1, 5, &gDSDesc);
      sr = SVGA_DefineDXSRView(key0 + 2, 5, &gSRDesc);
      SVGA_LoadDXRTView(rt);
      SVGA_LoadDXDSView(ds);
      c->renderTargetViewIds[3] = key0;
      c->state.renderTargetViewIds[3] = rt->rendererId;
      c->depthStencilViewId = key0 + 1;
      c->state.depthStencilViewId = ds->rendererId;
      // The guest side is indexed by the stage number itself, the renderer state by the number
      // less one, so this binding shows up in state.stages[4].
      c->stages[5].shaderResourceViewIds[100] = key0 + 2;
      SVGA_LoadAndBindDXSRView(sr, c, 5, 100);
   }
};

TEST_F(ViewTest, SurfaceUnloadUnloadsTheViewsOnItAndReloadLeavesThemUnloaded)
{
   // With this bit set the surface unload also covers UA views; the next test shows them staying
   // loaded without it.
   gReplayFifoCaps.useCaps.deviceWord2 = 1u << 10;
   ViewBindings b{LoadedDX(1), nullptr, nullptr, nullptr};
   QSVGASurface *s = Surface(5);
   b.Bind(Key(1, 1));
   SVGADXUAView *ua = SVGA_DefineDXUAView(Key(1, 9), 5, &gUADesc);
   // Bound to no context, this view shows that the unload finds views by their surface and not
   // through bindings.
   SVGADXRTView *unbound = SVGA_DefineDXRTView(Key(1, 8), 5, &gRTDesc);
   SVGA_LoadDXUAView(ua);
   SVGA_LoadDXRTView(unbound);
   QEL3dDXContext_ClearDirty(&b.c->dirty);
   QSVGASurface_Unload(s);
   for (int32_t id : {b.rt->rendererId, b.ds->rendererId, b.sr->rendererId, ua->rendererId,
                      unbound->rendererId}) {
      EXPECT_EQ(id, -1);
   }
   EXPECT_EQ(b.c->state.renderTargetViewIds[3], -1);
   EXPECT_EQ(b.c->state.depthStencilViewId, -1);
   EXPECT_EQ(b.c->state.stages[4].shaderResourceViews[100], -1);
   // The count reaches just past the highest changed slot: slot 3 gives 4.
   EXPECT_EQ(b.c->dirty.renderTargetCount, 4u);
   EXPECT_NE(b.c->dirty.flags & QEL3D_DXDIRTY_RENDERTARGETS, 0u);
   EXPECT_NE(b.c->dirty.flags & QEL3D_DXDIRTY_SRVIEWS, 0u);
   EXPECT_EQ(b.c->renderTargetViewIds[3], Key(1, 1)) << "guest ids are kept";
   EXPECT_EQ(b.c->depthStencilViewId, Key(1, 2));
   EXPECT_EQ(b.c->stages[5].shaderResourceViewIds[100], Key(1, 3));
   // Loading the surface does not bring its views back; each needs its own load, and the contexts
   // keep -1 until then.
   QSVGASurface_Load(s);
   EXPECT_EQ(b.rt->rendererId, -1) << "views stay unloaded until loaded again";
   EXPECT_EQ(b.sr->rendererId, -1);
   EXPECT_EQ(b.c->state.depthStencilViewId, -1);
}

TEST_F(ViewTest, WithoutTheShaderModel5WordUAViewsStayLoaded)
{
   QSVGASurface *s = Surface(5);
   SVGADXUAView *ua = SVGA_DefineDXUAView(Key(1, 9), 5, &gUADesc);
   SVGA_LoadDXUAView(ua);
   QSVGASurface_Unload(s);
   EXPECT_NE(ua->rendererId, -1);
   SVGA_DestroyDXUAView(ua);
}

TEST_F(ViewTest, DestroyingTheSurfaceDestroysTheBoundViewsOnce)
{
   ViewBindings a{LoadedDX(1), nullptr, nullptr, nullptr};
   ViewBindings b{LoadedDX(2), nullptr, nullptr, nullptr};
   QSVGASurface *s = Surface(5);
   a.Bind(Key(1, 1));
   // The second context binds the first one's views (keys cross contexts).
   b.c->renderTargetViewIds[0] = Key(1, 1);
   // The renderer id is copied from the first context's view, so both contexts refer to one
   // object, which must be destroyed once although two bindings lead to it.
   b.c->state.renderTargetViewIds[0] = a.rt->rendererId;
   b.c->depthStencilViewId = Key(1, 2);
   b.c->state.depthStencilViewId = a.ds->rendererId;
   b.c->stages[1].shaderResourceViewIds[0] = Key(1, 3);
   SVGADX_SetShaderResourceHandle(b.c, 1, 0, a.sr->rendererId);
   // Names sid 6, so destroying surface 5 must leave it in the table.
   SVGADXSRView *elsewhere = SVGA_DefineDXSRView(Key(1, 7), 6, &gSRDesc);
   // Cleared in both contexts so that the dirty flags checked later can come only from the
   // destroy.
   QEL3dDXContext_ClearDirty(&a.c->dirty);
   QEL3dDXContext_ClearDirty(&b.c->dirty);
   QSVGASurface_Destroy(s, true);
   EXPECT_EQ(SVGA_LookupDXRTView(Key(1, 1)), nullptr);
   EXPECT_EQ(SVGA_LookupDXDSView(Key(1, 2)), nullptr);
   EXPECT_EQ(SVGA_LookupDXSRView(Key(1, 3)), nullptr);
   EXPECT_EQ(SVGA_LookupDXSRView(Key(1, 7)), elsewhere);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DXDestroyRenderTargetView), 1u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DXDestroyDepthStencilView), 1u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DXDestroyShaderResourceView), 1u);
   for (SVGADXContext *c : {a.c, b.c}) {
      EXPECT_EQ(c->state.depthStencilViewId, -1);
      EXPECT_NE(c->dirty.flags & QEL3D_DXDIRTY_RENDERTARGETS, 0u);
      EXPECT_NE(c->dirty.flags & QEL3D_DXDIRTY_SRVIEWS, 0u);
   }
   EXPECT_EQ(a.c->state.renderTargetViewIds[3], -1);
   EXPECT_EQ(b.c->state.renderTargetViewIds[0], -1);
   EXPECT_EQ(a.c->state.stages[4].shaderResourceViews[100], -1);
   EXPECT_EQ(b.c->state.stages[0].shaderResourceViews[0], -1);
   // The guest id outlives the record it named; only the renderer-side id was reset.
   EXPECT_EQ(a.c->depthStencilViewId, Key(1, 2)) << "the next preparation catches the guest id";
}

TEST_F(ViewTest, UnloadAllUnloadsViewsFirstAndQueriesBeforeContexts)
{
   SVGADXContext *c = LoadedDX(1);
   Surface(5);
   SVGA_LoadDXSRView(SVGA_DefineDXSRView(Key(1, 3), 5, &gSRDesc));
   SVGA_LoadDXElementLayout(SVGA_DefineDXElementLayout(Key(1, 4), ptr(QELDXElementLayoutDesc{})));
   SVGADXQueryDef def{};
   SVGA_LoadDXQuery(SVGA_DefineDXQuery(1, SVGADX_NO_ID, Key(1, 5), &def));
   // Drops the setup calls so that only those made by QSVGA_UnloadAll are examined.
   spy.calls.clear();
   QSVGA_UnloadAll();
   std::vector<uint32_t> order;
   for (const SpyCall &call : spy.calls) {
      // Keeps just the four kinds of destroy whose relative order matters; other calls may fall
      // between them.
      if (call.slot == QELRO_SLOT_DXDestroyShaderResourceView || call.slot == QELRO_SLOT_DXDestroyElementLayout ||
          call.slot == QELRO_SLOT_DestroyQuery || call.slot == QELRO_SLOT_DestroyContext) {
         order.push_back(call.slot);
      }
   }
   EXPECT_EQ(order, (std::vector<uint32_t>{QELRO_SLOT_DXDestroyShaderResourceView, QELRO_SLOT_DXDestroyElementLayout,
                                          QELRO_SLOT_DestroyQuery, QELRO_SLOT_DestroyContext}));
   EXPECT_EQ(c->rendererId, -1);
}

// A bound view unloaded with its surface and loaded again by a later command
// (a clear, or a set of another slot) has a new renderer object: every context
// binding it, its owner and one binding it across contexts, must draw with the
// new id and see the binding as changed, even when a draw ran in between.
TEST_F(ViewTest, AViewLoadedAgainAfterItsSurfaceReachesTheNextDrawAsAChangedBinding)
{
   SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_SM5, 1);
   gReplayFifoCaps.useCaps.deviceWord2 = 1u << 10;
   // One row per view kind: bind sets the guest id and renderer id in a context, copy reads back
   // the id the context would draw with, and load recreates the view without touching any context
   // directly.
   struct Row {
      const char *name;
      uint32_t dirtyFlag;
      std::function<void(SVGADXContext *, uint32_t key)> bind;
      std::function<int32_t(const SVGADXContext *)> copy;
      std::function<int32_t(uint32_t key)> load; // as a replay command does; the new id
   } rows[] = {
      {"RT", QEL3D_DXDIRTY_RENDERTARGETS,
       [](SVGADXContext *c, uint32_t key) {
          c->renderTargetViewIds[2] = key;
          c->state.renderTargetViewIds[2] = SVGA_LookupDXRTView(key)->rendererId;
       },
       [](const SVGADXContext *c) { return c->state.renderTargetViewIds[2]; },
       [](uint32_t key) {
          SVGADXRTView *v = SVGA_LookupDXRTView(key);
          EXPECT_TRUE(SVGA_TryLoadDXRTView(v));
          return v->rendererId;
       }},
      {"DS", QEL3D_DXDIRTY_RENDERTARGETS,
       [](SVGADXContext *c, uint32_t key) {
          c->depthStencilViewId = key;
          c->state.depthStencilViewId = SVGA_LookupDXDSView(key)->rendererId;
       },
       [](const SVGADXContext *c) { return c->state.depthStencilViewId; },
       [](uint32_t key) {
          SVGADXDSView *v = SVGA_LookupDXDSView(key);
          EXPECT_TRUE(SVGA_TryLoadDXDSView(v));
          return v->rendererId;
       }},
      {"SR", QEL3D_DXDIRTY_SRVIEWS,
       [](SVGADXContext *c, uint32_t key) {
          c->stages[3].shaderResourceViewIds[70] = key;
          SVGA_LoadAndBindDXSRView(SVGA_LookupDXSRView(key), c, 3, 70);
       },
       [](const SVGADXContext *c) { return c->state.stages[2].shaderResourceViews[70]; },
       [](uint32_t key) {
          SVGADXSRView *v = SVGA_LookupDXSRView(key);
          EXPECT_TRUE(SVGA_TryLoadDXSRView(v));
          return v->rendererId;
       }},
      {"UA", QEL3D_DXDIRTY_UAVIEWS,
       [](SVGADXContext *c, uint32_t key) {
          c->uaViewIds[9] = key;
          c->state.uaViewIds[9] = SVGA_LookupDXUAView(key)->rendererId;
       },
       [](const SVGADXContext *c) { return c->state.uaViewIds[9]; },
       [](uint32_t key) {
          SVGADXUAView *v = SVGA_LookupDXUAView(key);
          EXPECT_TRUE(SVGA_TryLoadDXUAView(v));
          return v->rendererId;
       }},
   };
   // Restricts each preparation to the four groups of views.
   constexpr uint32_t kOutputs = SVGADX_VALID_RTVIEWS | SVGADX_VALID_DSVIEW | SVGADX_VALID_SRVIEWS |
                                 SVGADX_VALID_UAVIEWS;
   SVGADXContext *owner = LoadedDX(1);
   SVGADXContext *other = LoadedDX(2);
   QSVGASurface *s = Surface(5);
   // The same key serves every row, since each kind has its own table.
   const uint32_t key = Key(1, 4);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      if (r.name[0] == 'R') {
         SVGA_LoadDXRTView(SVGA_DefineDXRTView(key, 5, &gRTDesc));
      } else if (r.name[0] == 'D') {
         SVGA_LoadDXDSView(SVGA_DefineDXDSView(key, 5, &gDSDesc));
      } else if (r.name[0] == 'S') {
         SVGA_DefineDXSRView(key, 5, &gSRDesc);
         SVGA_LoadDXSRView(SVGA_LookupDXSRView(key));
      } else {
         SVGA_LoadDXUAView(SVGA_DefineDXUAView(key, 5, &gUADesc));
      }
      for (SVGADXContext *c : {owner, other}) {
         r.bind(c, key);
         ASSERT_TRUE(SVGA_PrepareDXContext(c, kOutputs));
      }
      // The surface gets a new renderer object while the view stays unloaded, so both contexts
      // must show -1 until the view itself is loaded.
      QSVGASurface_Unload(s);
      QSVGASurface_Load(s);
      for (SVGADXContext *c : {owner, other}) {
         EXPECT_EQ(r.copy(c), -1);
         SVGA_PrepareDXContext(c, kOutputs); // a draw before the view is back
         // Any change flag raised so far is discarded, so the one expected below has to come from
         // the view's reload or the preparation after it.
         QEL3dDXContext_ClearDirty(&c->dirty);
      }
      const int32_t id = r.load(key);
      ASSERT_NE(id, -1);
      for (SVGADXContext *c : {owner, other}) {
         SCOPED_TRACE(c == owner ? "owner" : "across contexts");
         // The context's copy is checked after this call, so the new id may arrive either at the
         // load or here.
         SVGA_PrepareDXContext(c, kOutputs);
         EXPECT_EQ(r.copy(c), id);
         EXPECT_NE(c->dirty.flags & r.dirtyFlag, 0u);
         QEL3dDXContext_ClearDirty(&c->dirty);
      }
      // Rebinding resets the guest ids for the next kind.
      owner->renderTargetViewIds[2] = other->renderTargetViewIds[2] = SVGADX_NO_ID;
      owner->depthStencilViewId = other->depthStencilViewId = SVGADX_NO_ID;
      owner->stages[3].shaderResourceViewIds[70] = other->stages[3].shaderResourceViewIds[70] = SVGADX_NO_ID;
      owner->uaViewIds[9] = other->uaViewIds[9] = SVGADX_NO_ID;
      // Leaves only the context bit, so the next kind starts with none of its view groups marked
      // valid.
      owner->validBits = other->validBits = SVGADX_VALID_CONTEXT;
   }
}

using ViewDeathTest = ViewTest;

TEST_F(ViewDeathTest, EvictionAndFetchStopOnlyWithWork)
{
   // With no views defined, these two return normally.
   SVGA_EvictAllDXRTView();
   SVGA_EvictAllDXUAView();
   Surface(5);
   SVGADXSRView *v = SVGA_DefineDXSRView(Key(1, 3), 5, &gSRDesc);
   // EXPECT_DEATH runs its statement in a child process, so the view is still there for the next
   // check. A defined view is enough to stop the eviction, even though it was never loaded.
   EXPECT_DEATH(SVGA_EvictAllDXSRView(), "VERIFY");
   EXPECT_DEATH(SVGA_EvictDXSRView(v), "VERIFY");
   // No DS view exists under this key; the SR view with the same key is in another table.
   EXPECT_DEATH(SVGA_FetchDXDSView(Key(1, 3)), "VERIFY");
}

} // namespace
