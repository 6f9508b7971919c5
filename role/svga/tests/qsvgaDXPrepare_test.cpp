// Preparing a DX context: one case table over the steps and the states a
// binding may be in (present, absent, unbound), on a context that binds one
// object of every kind.
#include "role/svga/tests/qsvgaDXFixture.h"

#include <functional>

#include "role/svga/qsvgaDXPrepare.h"

namespace {

// All three shaders in SetUp share this code, and so does the redefined vertex shader later. They
// differ in the type passed to SVGA_DefineDXShader.
constexpr uint32_t kCode[] = {0x00010040, 3, 0x0100003E};
// Bits 0 to 18, which is the union of the 19 entries of kStepOrder. SetUp asserts that one draw
// and one dispatch together set exactly these.
constexpr uint32_t kAll = 0x7FFFF;

// The order the steps run in.
constexpr uint32_t kStepOrder[] = {0x1,    0x40,    0x8000, 0x800, 0x80, 0x100, 0x200,
                                   0x400,  0x40000, 0x2000, 0x4000, 0x10000, 0x2, 0x4,
                                   0x8,    0x10,    0x20,   0x20000, 0x1000};

// Keeps pointers to the objects that the table rows destroy or edit. The members are public
// because the row lambdas are made in a free function outside the class. SetUp refills the
// pointers, so one that a row has destroyed must not be used again before the next SetUp.
class PrepareTest : public DXTest {
 public:
   SVGADXContext *c = nullptr;
   SVGADXRTView *rt = nullptr;
   SVGADXDSView *ds = nullptr;
   SVGADXSRView *sr = nullptr;
   // ua is bound for draws in uaViewIds[6] and csua for dispatches in csUAViewIds[1]. Separate
   // steps check them, 0x20 and 0x20000.
   SVGADXUAView *ua = nullptr, *csua = nullptr;
   // active sits in the context's active-query list, while predicate is named by
   // predicationQueryId. Separate steps check them, 0x2000 and 0x4000.
   SVGADXQuery *active = nullptr, *predicate = nullptr;

   // Keys in this fixture all carry context id 1, the id of the context that SetUp loads, so K(10)
   // is Key(1, 10).
   static constexpr uint32_t K(uint32_t id) { return Key(1, id); }

   void TearDown() override { DXTest::TearDown(); }
   void SetUp() override
   {
      DXTest::SetUp();
      // The two UA-view steps look at their bindings when SM5 is there; without it an absent view
      // passes. Two rows turn the capability off, so each SetUp has to turn it on again.
      SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_SM5, 1);
      c = LoadedDX(1);
      gReplayFifoCurDXContext = c;
      // Buffers, by use: 20 vertex, 21 index, 22 constant, 34 stream-output target.
      for (uint32_t sid : {20u, 21u, 22u, 34u}) {
         Surface(sid, QSVGATest_Def(256, 1, kFmtBuffer));
      }
      // Surfaces behind the views: 30 render target, 31 depth-stencil, 32 shader resource, 33 draw
      // UA view, 35 compute UA view.
      for (uint32_t sid : {30u, 31u, 32u, 33u, 35u}) {
         Surface(sid);
      }
      SVGA_LoadDXElementLayout(SVGA_DefineDXElementLayout(K(10), ptr(QELDXElementLayoutDesc{})));
      c->elementLayoutId = K(10);
      // Slot 3, not slot 0: the input step has to walk the slots to find that this buffer is
      // absent. The other slotted bindings below also avoid slot 0, except for the active query.
      c->vertexBufferSids[3] = 20;
      c->indexBufferSid = 21;
      // c->stages is indexed by shader type, starting at 1, but c->state.stages starts at 0. This
      // buffer in stages[1] therefore shows up in state.stages[0].constantBuffers[2].
      c->stages[1].constantBufferSids[2] = 22;
      // Types 1, 2 and 6 are the vertex, pixel and compute shaders, so their keys are K(11), K(12)
      // and K(16).
      for (uint32_t type : {1u, 2u, 6u}) {
         SVGA_LoadDXShader(SVGA_DefineDXShader(1, K(10 + type), type, kCode, sizeof kCode));
         c->stages[type].shaderId = K(10 + type);
         // A placeholder that differs from -1, so the row that expects -1 after an absent shader
         // sees a real change.
         c->state.stages[type - 1].shaderId = 99;
      }
      // Nonzero for the vertex stage alone. This is why the vertex-shader row expects the
      // interface dirty flag and a count of 0, while the pixel and compute rows expect the shader
      // flag only.
      c->state.stages[0].interfaceCount = 2;
      SVGA_LoadDXBlendState(SVGA_DefineDXBlendState(K(20), ptr(QELDXBlendStateDesc{})));
      SVGA_LoadDXDepthStencil(SVGA_DefineDXDepthStencil(K(21), ptr(QELDXDepthStencilStateDesc{})));
      SVGA_LoadDXRasterizerState(SVGA_DefineDXRasterizerState(K(22), ptr(QELDXRasterizerStateDesc{})));
      SVGA_LoadDXSampler(SVGA_DefineDXSampler(K(23), ptr(QELDXSamplerStateDesc{})));
      c->blendStateId = K(20);
      c->depthStencilStateId = K(21);
      c->rasterizerStateId = K(22);
      c->stages[2].samplerIds[3] = K(23);
      // A placeholder like the shader's 99: the absent-sampler row expects it to turn into -1.
      c->state.stages[1].samplers[3] = 77;
      SVGADXQueryDef occlusion{}, pred{};
      // The predicate step accepts this type; a row sets it to 0, the type of the occlusion query,
      // and the step then fails.
      pred.type = 4;
      active = SVGA_DefineDXQuery(1, SVGADX_NO_ID, K(30), &occlusion);
      predicate = SVGA_DefineDXQuery(1, SVGADX_NO_ID, K(31), &pred);
      SVGA_LoadDXQuery(active);
      SVGA_LoadDXQuery(predicate);
      // Puts the query in activeQueryIds[0], the entry that the absent-query row inspects
      // afterwards.
      SVGADX_AddActiveQuery(c, K(30));
      c->predicationQueryId = K(31);
      // Any draw needs a topology: the row that sets it to 0 fails.
      c->state.topology = 4;
      QELDXRTViewDesc rtd{};
      QELDXDSViewDesc dsd{};
      // This format leaves nonD16DepthBound clear, which a later test needs as its starting point.
      dsd.format = 134;
      QELDXSRViewDesc srd{};
      QELDXUAViewDesc uad{};
      rt = SVGA_DefineDXRTView(K(40), 30, &rtd);
      ds = SVGA_DefineDXDSView(K(41), 31, &dsd);
      sr = SVGA_DefineDXSRView(K(42), 32, &srd);
      ua = SVGA_DefineDXUAView(K(43), 33, &uad);
      csua = SVGA_DefineDXUAView(K(44), 35, &uad);
      // sr is left out of these loads because SVGA_LoadAndBindDXSRView loads it below.
      SVGA_LoadDXRTView(rt);
      SVGA_LoadDXDSView(ds);
      SVGA_LoadDXUAView(ua);
      SVGA_LoadDXUAView(csua);
      c->renderTargetViewIds[2] = K(40);
      // The renderer-side id is filled in by hand, since the binding is written straight into the
      // context and no bind command runs. The depth-stencil and UA views below are handled the
      // same way.
      c->state.renderTargetViewIds[2] = rt->rendererId;
      c->depthStencilViewId = K(41);
      c->state.depthStencilViewId = ds->rendererId;
      c->stages[2].shaderResourceViewIds[5] = K(42);
      SVGA_LoadAndBindDXSRView(sr, c, 2, 5);
      c->uaViewIds[6] = K(43);
      c->state.uaViewIds[6] = ua->rendererId;
      c->csUAViewIds[1] = K(44);
      c->state.csUAViewIds[1] = csua->rendererId;
      SVGA_LoadDXStreamOut(SVGA_DefineDXStreamOut(K(50), ptr(QELDXStreamOutputDesc{})));
      c->streamOutId = K(50);
      c->streamOutTargetSids[1] = 34;
      // Another placeholder other than -1, for the row in which the stream output is absent.
      c->state.streamOutputId = 5;
      // Both masks are needed: some steps belong to a draw and others to a dispatch. Afterwards
      // all 19 bits are set, so a test can invalidate one step and know that the rest are settled.
      ASSERT_TRUE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
      ASSERT_TRUE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DISPATCH));
      ASSERT_EQ(c->validBits, kAll);
   }

   // Removes the surface but leaves its sid in the context's bindings, which is the "absent" state
   // of the table. The sid must exist, because the lookup result is passed on unchecked.
   static void Destroy(uint32_t sid) { QSVGASurface_Destroy(QSVGASurface_Lookup(sid), false); }

};

// One case of the table. EachStepAlone runs all rows; StepsAfterAFailureAreNotRun takes those with
// ok false and uses bit to find where the preparation must stop.
struct Row {
   const char *name;
   // Must be one of the kStepOrder values, or the search for the failing step would run through
   // the whole list.
   uint32_t bit;  // the step
   uint32_t mask; // draw or dispatch
   // The expected return value. It also decides whether the step's bit gets set and whether one
   // driver error is counted.
   bool ok;
   // Runs on a fresh fixture before validBits is overwritten, so valid bits that the change itself
   // clears do not matter.
   std::function<void(PrepareTest &)> change;
   // Compared for equality, so 0 means that the step must mark nothing dirty.
   uint32_t dirty; // dirty flags the step sets
   // Looks at the context after the preparation. ROW_AFTER(true) means the row has nothing more to
   // check.
   std::function<bool(const SVGADXContext *)> after;
};

// The cast keeps an empty body free of an unused-parameter warning. The body is a single macro
// argument, so a comma in it has to stand inside parentheses, as the one in the sid list of the
// for loop does. Semicolons are fine.
#define ROW_CHANGE(body) [](PrepareTest &t) { (void)t; body; }
// The body follows a return, so it has to be one expression; conditions are joined with &&.
#define ROW_AFTER(body) [](const SVGADXContext *c) { (void)c; return body; }

const uint32_t kDraw = SVGADX_PREPARE_DRAW, kDispatch = SVGADX_PREPARE_DISPATCH;

// "Absent" means the id is still bound but its object is gone, "unbound" that the id is
// SVGADX_NO_ID. An absent object fails its step. Shaders, state objects, views and stream-output
// bindings are then unbound, with -1 on the renderer side, while buffers and queries keep their
// ids. Unbound is accepted except for the vertex shader and the blend, depth-stencil and
// rasterizer states, which a draw cannot do without.
std::vector<Row> Rows()
{
   // The dirty numbers follow from the slots bound in SetUp. Masks are 1 << slot: sampler slot 3
   // gives 8, shader-resource slot 5 gives 32. Stage masks use the type less one: pixel gives 1 <<
   // 1 = 2, compute 1 << 5 = 0x20. Counts are the slot plus one: render target 2 gives 3, UA view
   // 6 gives 7, compute UA view 1 gives 2. constantBufferSlots is indexed by type, and slot 2 is
   // its bit 4, which stays set after a failure.
   return {
      {"element layout present", 0x40, kDraw, true, ROW_CHANGE(), 0, ROW_AFTER(c->elementLayoutId != SVGADX_NO_ID)},
      {"element layout absent", 0x40, kDraw, false,
       ROW_CHANGE(SVGA_DestroyDXElementLayout(SVGA_LookupDXElementLayout(t.K(10)))), QEL3D_DXDIRTY_ELEMENTLAYOUT,
       ROW_AFTER(c->elementLayoutId == SVGADX_NO_ID && c->state.elementLayoutId == -1)},
      {"element layout unbound", 0x40, kDraw, true, ROW_CHANGE(t.c->elementLayoutId = SVGADX_NO_ID), 0, ROW_AFTER(true)},
      {"vertex buffer absent", 0x40, kDraw, false, ROW_CHANGE(PrepareTest::Destroy(20)), 0,
       ROW_AFTER(c->vertexBufferSids[3] == 20)},
      {"index buffer absent", 0x40, kDraw, false, ROW_CHANGE(PrepareTest::Destroy(21)), 0,
       ROW_AFTER(c->indexBufferSid == 21)},
      {"constant buffer present", 0x8000, kDraw, true, ROW_CHANGE(), 0,
       ROW_AFTER(c->state.stages[0].constantBuffers[2].sid == QSVGASurface_Lookup(22)->rendererHandle &&
                 c->constantBufferStages == 0 && c->constantBufferSlots[1] == 0)},
      {"constant buffer absent", 0x8000, kDraw, false, ROW_CHANGE(PrepareTest::Destroy(22)), 0,
       ROW_AFTER(c->stages[1].constantBufferSids[2] == 22 && (c->constantBufferSlots[1] & 4) != 0)},
      {"constant buffer unbound", 0x8000, kDraw, true, ROW_CHANGE(t.c->stages[1].constantBufferSids[2] = SVGADX_NO_ID), 0,
       ROW_AFTER(true)},
      {"vertex shader absent", 0x800, kDraw, false,
       ROW_CHANGE(SVGA_DestroyDXShader(SVGA_LookupDXShader(t.K(11)))), QEL3D_DXDIRTY_SHADERS | QEL3D_DXDIRTY_INTERFACES,
       ROW_AFTER(c->stages[1].shaderId == SVGADX_NO_ID && c->state.stages[0].shaderId == -1 &&
                 c->state.stages[0].interfaceCount == 0 && c->dirty.shaderStages == 1 && c->dirty.interfaceStages == 1)},
      {"vertex shader unbound", 0x800, kDraw, false, ROW_CHANGE(t.c->stages[1].shaderId = SVGADX_NO_ID), 0, ROW_AFTER(true)},
      {"pixel shader absent", 0x800, kDraw, false, ROW_CHANGE(SVGA_DestroyDXShader(SVGA_LookupDXShader(t.K(12)))),
       QEL3D_DXDIRTY_SHADERS, ROW_AFTER(c->stages[2].shaderId == SVGADX_NO_ID && c->dirty.shaderStages == 2)},
      {"pixel shader unbound", 0x800, kDraw, true, ROW_CHANGE(t.c->stages[2].shaderId = SVGADX_NO_ID), 0, ROW_AFTER(true)},
      {"blend state absent", 0x80, kDraw, false, ROW_CHANGE(SVGA_DestroyDXBlendState(SVGA_LookupDXBlendState(t.K(20)))),
       QEL3D_DXDIRTY_BLENDSTATE, ROW_AFTER(c->blendStateId == SVGADX_NO_ID && c->state.blendStateId == -1)},
      {"blend state unbound", 0x80, kDraw, false, ROW_CHANGE(t.c->blendStateId = SVGADX_NO_ID), 0, ROW_AFTER(true)},
      {"depth-stencil state absent", 0x100, kDraw, false,
       ROW_CHANGE(SVGA_DestroyDXDepthStencil(SVGA_LookupDXDepthStencil(t.K(21)))), QEL3D_DXDIRTY_DEPTHSTENCILSTATE,
       ROW_AFTER(c->depthStencilStateId == SVGADX_NO_ID && c->state.depthStencilStateId == -1)},
      {"depth-stencil state unbound", 0x100, kDraw, false, ROW_CHANGE(t.c->depthStencilStateId = SVGADX_NO_ID), 0,
       ROW_AFTER(true)},
      {"rasterizer state absent", 0x200, kDraw, false,
       ROW_CHANGE(SVGA_DestroyDXRasterizerState(SVGA_LookupDXRasterizerState(t.K(22)))), QEL3D_DXDIRTY_RASTERIZERSTATE,
       ROW_AFTER(c->rasterizerStateId == SVGADX_NO_ID && c->state.rasterizerStateId == -1)},
      {"rasterizer state unbound", 0x200, kDraw, false, ROW_CHANGE(t.c->rasterizerStateId = SVGADX_NO_ID), 0,
       ROW_AFTER(true)},
      {"sampler absent", 0x400, kDraw, false, ROW_CHANGE(SVGA_DestroyDXSampler(SVGA_LookupDXSampler(t.K(23)))),
       QEL3D_DXDIRTY_SAMPLERS,
       ROW_AFTER(c->stages[2].samplerIds[3] == SVGADX_NO_ID && c->state.stages[1].samplers[3] == -1 &&
                 c->dirty.stages[1].samplers == 8 && c->dirty.samplerStages == 2)},
      {"sampler unbound", 0x400, kDraw, true, ROW_CHANGE(t.c->stages[2].samplerIds[3] = SVGADX_NO_ID), 0, ROW_AFTER(true)},
      {"compute shader absent", 0x40000, kDispatch, false,
       ROW_CHANGE(SVGA_DestroyDXShader(SVGA_LookupDXShader(t.K(16)))), QEL3D_DXDIRTY_SHADERS,
       ROW_AFTER(c->stages[6].shaderId == SVGADX_NO_ID && c->dirty.shaderStages == 0x20)},
      {"compute shader unbound", 0x40000, kDispatch, true, ROW_CHANGE(t.c->stages[6].shaderId = SVGADX_NO_ID), 0,
       ROW_AFTER(true)},
      {"a dispatch ignores the vertex shader", 0x40000, kDispatch, true,
       ROW_CHANGE(SVGA_DestroyDXShader(SVGA_LookupDXShader(t.K(11)))), 0, ROW_AFTER(c->stages[1].shaderId != SVGADX_NO_ID)},
      {"active query absent", 0x2000, kDraw, false, ROW_CHANGE(SVGA_DestroyDXQuery(t.active, false)), 0,
       ROW_AFTER(c->activeQueryIds[0] != SVGADX_NO_ID)},
      {"active query unbound", 0x2000, kDraw, true, ROW_CHANGE(SVGADX_RemoveActiveQuery(t.c, t.K(30))), 0, ROW_AFTER(true)},
      {"predicate present", 0x4000, kDraw, true, ROW_CHANGE(t.c->state.predicate.queryId = 1234), 0,
       ROW_AFTER(c->state.predicate.queryId != 1234 && c->state.predicate.queryId != -1)},
      {"predicate absent", 0x4000, kDraw, false, ROW_CHANGE(SVGA_DestroyDXQuery(t.predicate, false)), 0,
       ROW_AFTER(c->predicationQueryId != SVGADX_NO_ID)},
      {"predicate of a counting type", 0x4000, kDraw, false, ROW_CHANGE(t.predicate->type = 0), 0, ROW_AFTER(true)},
      {"predicate unbound", 0x4000, kDraw, true, ROW_CHANGE(t.c->predicationQueryId = SVGADX_NO_ID), 0, ROW_AFTER(true)},
      {"no topology", 0x10000, kDraw, false, ROW_CHANGE(t.c->state.topology = 0), 0, ROW_AFTER(true)},
      {"render-target view absent", 0x2, kDraw, false, ROW_CHANGE(SVGA_DestroyDXRTView(t.rt)), QEL3D_DXDIRTY_RENDERTARGETS,
       ROW_AFTER(c->renderTargetViewIds[2] == SVGADX_NO_ID && c->state.renderTargetViewIds[2] == -1 &&
                 c->dirty.renderTargetCount == 3)},
      {"render-target view unbound", 0x2, kDraw, true, ROW_CHANGE(t.c->renderTargetViewIds[2] = SVGADX_NO_ID), 0,
       ROW_AFTER(true)},
      {"depth-stencil view absent", 0x4, kDraw, false, ROW_CHANGE(SVGA_DestroyDXDSView(t.ds)), QEL3D_DXDIRTY_RENDERTARGETS,
       ROW_AFTER(c->depthStencilViewId == SVGADX_NO_ID && c->state.depthStencilViewId == -1)},
      {"depth-stencil view unbound", 0x4, kDraw, true, ROW_CHANGE(t.c->depthStencilViewId = SVGADX_NO_ID), 0,
       ROW_AFTER(true)},
      {"sample counts 4 and 1", 0x8, kDraw, false,
       ROW_CHANGE(QSVGASurface *s = QSVGASurface_Lookup(30); s->surfaceFlags |= QSVGA_SURFACE_MULTISAMPLE;
                  s->multisampleCount = 4),
       0, ROW_AFTER(true)},
      {"a lone depth view with 4 samples", 0x8, kDraw, true,
       ROW_CHANGE(QSVGASurface *s = QSVGASurface_Lookup(31); s->surfaceFlags |= QSVGA_SURFACE_MULTISAMPLE;
                  s->multisampleCount = 4; t.c->renderTargetViewIds[2] = SVGADX_NO_ID),
       0, ROW_AFTER(true)},
      {"a view's surface missing", 0x8, kDraw, false, ROW_CHANGE(PrepareTest::Destroy(31)), 0, ROW_AFTER(true)},
      {"two multisample surfaces of count 0 agree", 0x8, kDraw, true,
       ROW_CHANGE(for (uint32_t sid : {30u, 31u}) {
          QSVGASurface *s = QSVGASurface_Lookup(sid);
          s->surfaceFlags |= QSVGA_SURFACE_MULTISAMPLE;
          // Both surfaces carry the flag and the same count, so the step passes even at 0. In the
          // "sample counts 4 and 1" row surface 30 alone is changed, and the step fails.
          s->multisampleCount = 0;
       }),
       0, ROW_AFTER(true)},
      {"shader-resource view absent", 0x10, kDraw, false, ROW_CHANGE(SVGA_DestroyDXSRView(t.sr)), QEL3D_DXDIRTY_SRVIEWS,
       ROW_AFTER(c->stages[2].shaderResourceViewIds[5] == SVGADX_NO_ID &&
                 c->state.stages[1].shaderResourceViews[5] == -1 && c->dirty.stages[1].shaderResourceViews[0] == 32)},
      {"shader-resource view unbound", 0x10, kDraw, true,
       ROW_CHANGE(t.c->stages[2].shaderResourceViewIds[5] = SVGADX_NO_ID), 0, ROW_AFTER(true)},
      {"UA view absent", 0x20, kDraw, false, ROW_CHANGE(SVGA_DestroyDXUAView(t.ua)), QEL3D_DXDIRTY_UAVIEWS,
       ROW_AFTER(c->uaViewIds[6] == SVGADX_NO_ID && c->state.uaViewIds[6] == -1 && c->dirty.uaViewCount == 7)},
      {"UA view absent without SM5", 0x20, kDraw, true,
       ROW_CHANGE(SVGA_DestroyDXUAView(t.ua); SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_SM5, 0)), 0,
       ROW_AFTER(c->uaViewIds[6] != SVGADX_NO_ID)},
      {"UA view unbound", 0x20, kDraw, true, ROW_CHANGE(t.c->uaViewIds[6] = SVGADX_NO_ID), 0, ROW_AFTER(true)},
      {"compute UA view absent", 0x20000, kDispatch, false, ROW_CHANGE(SVGA_DestroyDXUAView(t.csua)),
       QEL3D_DXDIRTY_CSUAVIEWS,
       ROW_AFTER(c->csUAViewIds[1] == SVGADX_NO_ID && c->state.csUAViewIds[1] == -1 && c->dirty.csUAViewCount == 2)},
      {"compute UA view absent without SM5", 0x20000, kDispatch, true,
       ROW_CHANGE(SVGA_DestroyDXUAView(t.csua); SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_SM5, 0)), 0,
       ROW_AFTER(true)},
      {"stream output present", 0x1000, kDraw, true, ROW_CHANGE(), QEL3D_DXDIRTY_SOTARGETS,
       ROW_AFTER(c->state.soTargets[1] == QSVGASurface_Lookup(34)->rendererHandle)},
      {"stream output absent", 0x1000, kDraw, false, ROW_CHANGE(SVGA_DestroyDXStreamOut(SVGA_LookupDXStreamOut(t.K(50)))),
       QEL3D_DXDIRTY_SOTARGETS, ROW_AFTER(c->streamOutId == SVGADX_NO_ID && c->state.streamOutputId == -1)},
      {"stream-output target absent", 0x1000, kDraw, false, ROW_CHANGE(PrepareTest::Destroy(34)), QEL3D_DXDIRTY_SOTARGETS,
       ROW_AFTER(c->streamOutTargetSids[1] == SVGADX_NO_ID && c->state.soTargets[1] == -1)},
      {"stream output unbound", 0x1000, kDraw, true, ROW_CHANGE(t.c->streamOutId = SVGADX_NO_ID; PrepareTest::Destroy(34)),
       0, ROW_AFTER(c->streamOutTargetSids[1] == 34)},
   };
}

// The step alone: every other wanted bit is valid.
TEST_F(PrepareTest, EachStepAlone)
{
   for (const Row &r : Rows()) {
      SCOPED_TRACE(r.name);
      // The framework has already run SetUp once before the body, so each round first tears that
      // down. The SetUp of the last round is matched by the framework's own TearDown.
      TearDown();
      SetUp();
      r.change(*this);
      // Bit 1 stands for the loaded context and is wanted whatever the mask.
      const uint32_t want = r.mask | 1;
      // Set after the change, because destroying an object can clear bits itself; unloading a
      // query, for one, clears 0x6000.
      c->validBits = kAll;
      // Goes through the function instead of masking the bit off, since clearing the
      // constant-buffer bit this way also marks the slots to resolve. Without the marks that step
      // would find nothing to do.
      SVGADX_ClearContextValidBits(c, r.bit);
      // SetUp and the change leave dirty flags behind; from here on they come from the step.
      QEL3dDXContext_ClearDirty(&c->dirty);
      // Taken after the clear. For a blend-state row it is 0x7FFFF less 0x80, or 0x7FF7F, and a
      // failure must leave it at that value.
      const uint32_t before = c->validBits;
      const uint64_t errors = QSVGATest_Counter("SVGA_ErrorDriver");
      // Drops the calls made by SetUp and by the change.
      spy.calls.clear();
      EXPECT_EQ(SVGA_PrepareDXContext(c, r.mask), r.ok);
      EXPECT_EQ(c->validBits, r.ok ? before | (want & r.bit) : before);
      EXPECT_EQ(c->dirty.flags, r.dirty);
      EXPECT_TRUE(r.after(c));
      // The context is loaded already, so not even that one call is due.
      EXPECT_TRUE(spy.calls.empty()) << "a preparation calls the renderer only to make the context";
      if (QSVGATest_HaveStats()) {
         // A failing step counts one error, not one for each slot or object it looks at.
         EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver"), errors + (r.ok ? 0 : 1));
      }
   }
}

// The whole preparation from a freshly loaded context: the steps before the
// failing one set their bits, the failing one and those after stay clear.
TEST_F(PrepareTest, StepsAfterAFailureAreNotRun)
{
   for (const Row &r : Rows()) {
      // A passing row has no failing step at which to stop.
      if (r.ok) {
         continue;
      }
      SCOPED_TRACE(r.name);
      TearDown();
      SetUp();
      r.change(*this);
      const uint32_t want = r.mask | 1;
      c->validBits = kAll;
      // Leaves bit 1 set, since the context is loaded, and marks the constant-buffer slots on the
      // way, as in the test above.
      SVGADX_ClearContextValidBits(c, kAll & ~1u);
      uint32_t expected = 1;
      // Gathers the bits of the steps ahead of the failing one. For "blend state absent" these are
      // 0x1, 0x40, 0x8000 and 0x800, so the expected value is 0x8841.
      for (uint32_t bit : kStepOrder) {
         if (bit == r.bit) {
            break;
         }
         // Steps that the mask does not ask for are passed over without setting a bit, so they
         // must not be expected.
         expected |= bit & want;
      }
      EXPECT_FALSE(SVGA_PrepareDXContext(c, r.mask));
      EXPECT_EQ(c->validBits, expected);
   }
}

TEST_F(PrepareTest, TheFastPathTouchesNothingButTheCounters)
{
   // SetUp has left all bits valid, so both preparations below should return at once. The copy is
   // compared byte by byte, which catches a write to any field.
   const SVGADXContext copy = *c;
   spy.calls.clear();
   const uint64_t valid = QSVGATest_Counter("SVGA_PrepareDXContextValid");
   EXPECT_TRUE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
   EXPECT_TRUE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DISPATCH));
   EXPECT_EQ(memcmp(static_cast<const void *>(&copy), static_cast<const void *>(c), sizeof copy), 0);
   EXPECT_TRUE(spy.calls.empty());
   if (QSVGATest_HaveStats()) {
      // One count for each of the two calls.
      EXPECT_EQ(QSVGATest_Counter("SVGA_PrepareDXContextValid"), valid + 2);
   }
}

TEST_F(PrepareTest, AnUnloadedContextIsLoadedFirst)
{
   // The bindings survive the unload, so the preparation has to make a renderer context and then
   // establish the draw bits again.
   SVGA_UnloadDXContext(c);
   spy.calls.clear();
   EXPECT_TRUE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
   // A single call: the steps after the load work from the records and ask nothing of the
   // renderer.
   ASSERT_EQ(spy.calls.size(), 1u);
   EXPECT_EQ(spy.calls[0].slot, QELRO_SLOT_DefineContext);
   EXPECT_NE(c->rendererId, -1);
   EXPECT_EQ(c->validBits & SVGADX_PREPARE_DRAW, SVGADX_PREPARE_DRAW);
}

// The output group runs twice: bits the first pass took as valid but that
// are clear by its end are established by the second.
TEST_F(PrepareTest, TheSecondPassRunsAnInvalidatedStep)
{
   // K(40) stays bound in slot 2, so the render-target step fails once it runs. The stale bits
   // below hide this from the first pass.
   SVGA_DestroyDXRTView(rt);
   SVGA_UnloadDXContext(c);
   // Stale bits of an unloaded context: loading it resets them, after the
   // output group's first pass read them.
   c->validBits = kAll & ~1u;
   EXPECT_FALSE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
   EXPECT_EQ(c->renderTargetViewIds[2], SVGADX_NO_ID) << "the render-target step ran in the second pass";
   // The load has dropped the stale bits and set its own, and the render-target step failed before
   // another bit was added.
   EXPECT_EQ(c->validBits, 1u);
}

TEST_F(PrepareTest, AVertexShaderGoneFailsEveryDrawUntilOneIsBound)
{
   // All bits are valid at this point, so the next preparation can fail only because destroying
   // the shader invalidates the shader step.
   SVGA_DestroyDXShader(SVGA_LookupDXShader(K(11)));
   EXPECT_FALSE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
   // The first failure has unbound the id. The second preparation finds no vertex shader bound,
   // which fails as well.
   EXPECT_FALSE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
   EXPECT_TRUE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DISPATCH));
   SVGA_DefineDXShader(1, K(11), 1, kCode, sizeof kCode);
   // Defining the shader again under the same key is not enough, because the failed preparation
   // set the binding to SVGADX_NO_ID. The step's bit is still clear from that failure, so it needs
   // no clearing here.
   c->stages[1].shaderId = K(11);
   EXPECT_TRUE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
}

TEST_F(PrepareTest, ANonD16DepthViewIsRememberedForGood)
{
   EXPECT_EQ(c->nonD16DepthBound, 0u) << "format 134 leaves it clear";
   QELDXDSViewDesc d{};
   d.format = 135;
   SVGA_DefineDXDSView(K(45), 31, &d);
   c->depthStencilViewId = K(45);
   // The id was written directly, without a command that would invalidate the step, so the bit is
   // cleared by hand.
   SVGADX_ClearContextValidBits(c, SVGADX_VALID_DSVIEW);
   EXPECT_TRUE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
   EXPECT_EQ(c->nonD16DepthBound, 1u);
   c->depthStencilViewId = K(41);
   SVGADX_ClearContextValidBits(c, SVGADX_VALID_DSVIEW);
   EXPECT_TRUE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
   // The view bound now has format 134 again, yet the mark stays: the step sets it and does not
   // take it back.
   EXPECT_EQ(c->nonD16DepthBound, 1u);
}

TEST_F(PrepareTest, AStreamOutputTargetGetsItsSurfacesNewHandle)
{
   QSVGASurface *s = QSVGASurface_Lookup(34);
   QSVGASurface_Unload(s);
   // Unloading the surface already resets the renderer-side target; the bound sid stays and lets
   // the step find the surface again.
   EXPECT_EQ(c->state.soTargets[1], -1);
   QSVGASurface_Load(s);
   c->state.soTargets[1] = 4321; // stale
   SVGADX_ClearContextValidBits(c, SVGADX_VALID_STREAMOUT);
   EXPECT_TRUE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
   // The step reads the handle from the surface and overwrites what the context held, even a value
   // that looks valid.
   EXPECT_EQ(c->state.soTargets[1], s->rendererHandle);
}

TEST_F(PrepareTest, ConstantBuffersResolveOnlyMarkedSlots)
{
   QSVGASurfaceDef d = QSVGATest_Def(256, 1, kFmtBuffer);
   Surface(23, d);
   // Type 4 is index 3 on the renderer side, and slot 15 is bit 15 in the masks checked below.
   c->stages[4].constantBufferSids[15] = 23;
   // Not marked: the step leaves the slot alone.
   SVGADX_ClearContextValidBits(c, SVGADX_VALID_INPUT);
   // Masked off directly, so the step runs but no slot gets marked. The -1 below shows that it
   // goes by the marks and does not scan the sids.
   c->validBits &= ~SVGADX_VALID_CONSTANTS;
   QEL3dDXContext_ClearDirty(&c->dirty);
   EXPECT_TRUE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
   EXPECT_EQ(c->state.stages[3].constantBuffers[15].sid, -1);
   // Marked by clearing the constant-buffer bit.
   SVGADX_ClearContextValidBits(c, SVGADX_VALID_CONSTANTS);
   EXPECT_TRUE(SVGA_PrepareDXContext(c, SVGADX_PREPARE_DRAW));
   EXPECT_EQ(c->state.stages[3].constantBuffers[15].sid, QSVGASurface_Lookup(23)->rendererHandle);
   EXPECT_EQ(c->dirty.stages[3].constantBufferBindings, 1u << 15);
   // Bit 3 alone: the vertex stage's buffer in slot 2 was resolved in SetUp and still has the same
   // handle, so its stage is not marked dirty.
   EXPECT_EQ(c->dirty.constantBufferStages, 1u << 3);
}

} // namespace
