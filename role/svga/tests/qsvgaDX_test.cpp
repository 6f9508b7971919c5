// DX contexts: lifecycle against the render ops, validity bits, binding
// setters, and the DX side of surface unloads and destruction.
#include "role/svga/tests/qsvgaFixture.h"

#include "main/qelMemMgr.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXHooks.h"

namespace {

// Takes DX contexts through define, load, unload and destroy, and compares the guest ids a context
// keeps, the renderer handles in its state and the calls the spy recorded. Loaded gives a test a
// context that already has a renderer id. The tests then write bindings or validity bits by hand,
// clear the dirty record where it matters, make one call and check which bits it raised. Surfaces
// are bound by guest id, and their load, unload or destroy must carry the change into each bound
// DX slot. The current-context pointer and the host capabilities are globals, so their values
// carry over from one step to the next.
class DXContextTest : public DeviceModelTest {
 protected:
   void SetUp() override
   {
      DeviceModelTest::SetUp();
      // Must follow the base SetUp, which zeroes gReplayFifoCaps and would wipe the capability
      // again.
      SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_DXCONTEXT, 1);
      SVGADX_InitTables();
   }
   void TearDown() override
   {
      // The base TearDown unloads everything, and unloading a surface updates the DX contexts
      // bound to it, so the DX tables have to outlive it.
      DeviceModelTest::TearDown();
      SVGADX_ExitTables();
   }
   SVGADXContext *Loaded(uint32_t cid)
   {
      SVGADXContext *c = SVGA_DefineDXContext(cid);
      // A fatal ASSERT cannot be used in a function that returns a value, so a null define is
      // reported with EXPECT.
      EXPECT_NE(c, nullptr);
      SVGA_LoadDXContext(c);
      return c;
   }
};

TEST_F(DXContextTest, DefineAndLoad)
{
   SVGADXContext *c = SVGA_DefineDXContext(7);
   ASSERT_NE(c, nullptr);
   EXPECT_EQ(c->rendererId, -1);
   EXPECT_EQ(c->validBits, 0u);
   // Unbound guest ids hold SVGADX_NO_ID, whereas unbound renderer handles hold -1. High indexes
   // are sampled so that filling just the front of an array would fail.
   EXPECT_EQ(c->indexBufferSid, SVGADX_NO_ID);
   EXPECT_EQ(c->stages[6].shaderResourceViewIds[127], SVGADX_NO_ID);
   EXPECT_EQ(c->cotableMobIds[11], SVGADX_NO_ID);
   EXPECT_EQ(c->activeQueryCount, 0u);
   EXPECT_EQ(c->state.indexBuffer.sid, -1);
   EXPECT_TRUE(spy.calls.empty()) << "a define makes no renderer context";
   SVGA_LoadDXContext(c);
   auto defines = spy.CallsOf(QELRO_SLOT_DefineContext);
   ASSERT_EQ(defines.size(), 1u);
   EXPECT_EQ(defines[0].args, std::vector<uint64_t>{1});
   EXPECT_EQ(QELRenderOps_ContextKind(c->rendererId), 2u);
   EXPECT_EQ(c->validBits, SVGADX_VALID_CONTEXT);
   // 0x7E sets bits 1 to 6, one for each guest stage number. Number 0 is not a stage, which is why
   // constantBufferSlots[0] stays 0 while stage 1 gets its 16 slot bits.
   EXPECT_EQ(c->shaderCheckStages, 0x7Eu);
   EXPECT_EQ(c->constantBufferStages, 0x7Eu);
   EXPECT_EQ(c->constantBufferSlots[1], 0xFFFFu);
   EXPECT_EQ(c->constantBufferSlots[0], 0u);
   EXPECT_EQ(c->dirty.flags, QEL3D_DXDIRTY_ALL);
   EXPECT_EQ(gSVGADX.loadedContexts, 1u);
   // The lookup gives null outside the statistics build, so the counter is compared just where it
   // exists.
   if (uint64_t *loaded = QELStats_LookupCounter("SVGA_DXContextsLoaded")) {
      EXPECT_EQ(loaded[0], 1u);
   }
}

TEST_F(DXContextTest, EdgeCases)
{
   {
      SCOPED_TRACE("loading a loaded context only sets bit 0x1");
      SVGADXContext *c = Loaded(1);
      // Dropping bit 0x1 gives the second load something to set: 0x80 | 0x1 = 0x81.
      c->validBits = 0x80;
      spy.calls.clear();
      SVGA_LoadDXContext(c);
      EXPECT_TRUE(spy.calls.empty());
      EXPECT_EQ(c->validBits, 0x81u);
   }
   {
      SCOPED_TRACE("unloading keeps every guest binding id");
      SVGADXContext *c = Loaded(2);
      c->indexBufferSid = 5;
      c->stages[2].shaderId = 9;
      c->renderTargetViewIds[3] = 4;
      c->validBits = 0xFFFF;
      SVGA_UnloadDXContext(c);
      EXPECT_EQ(c->rendererId, -1);
      EXPECT_EQ(c->validBits, 0u);
      EXPECT_EQ(c->indexBufferSid, 5u);
      EXPECT_EQ(c->stages[2].shaderId, 9u);
      EXPECT_EQ(c->renderTargetViewIds[3], 4u);
      // The spy was cleared in the block above and nothing has been destroyed since, so this count
      // is the unload's alone.
      EXPECT_EQ(spy.Count(QELRO_SLOT_DestroyContext), 1u);
   }
   {
      SCOPED_TRACE("destroying the current context clears it; another leaves it");
      SVGADXContext *cur = Loaded(3);
      SVGADXContext *other = Loaded(4);
      gReplayFifoCurDXContext = cur;
      // Empties the list so that it shows what the destroys post: nothing for the other context,
      // one entry for the current one.
      ClearPosted();
      SVGA_DestroyDXContext(other);
      EXPECT_EQ(gReplayFifoCurDXContext, cur);
      EXPECT_TRUE(gQSVGATestPosted.empty());
      SVGA_DestroyDXContext(cur);
      EXPECT_EQ(gReplayFifoCurDXContext, nullptr);
      EXPECT_EQ(gQSVGATestPosted, std::vector<uint32_t>{1u});
      EXPECT_EQ(SVGA_LookupDXContext(3), nullptr);
   }
   {
      SCOPED_TRACE("a new offset with the same handle and size marks only the offset");
      SVGADXContext *c = Loaded(5);
      // Guest shader type 2 is stage 1 in the state and the dirty record, and slot 3 is bit 3 of
      // its masks. This first call sets the handle, offset and size that the later calls are
      // compared with.
      SVGADX_SetConstantBuffer(c, 2, 3, 11, 0, 64);
      QEL3dDXContext_ClearDirty(&c->dirty);
      SVGADX_SetConstantBuffer(c, 2, 3, 11, 256, 64);
      EXPECT_EQ(c->dirty.stages[1].constantBufferOffsets, 1u << 3);
      EXPECT_EQ(c->dirty.stages[1].constantBufferBindings, 0u);
      EXPECT_EQ(c->dirty.flags, QEL3D_DXDIRTY_CONSTANTBUFFERS);
      EXPECT_EQ(c->dirty.constantBufferStages, 1u << 1);
      QEL3dDXContext_ClearDirty(&c->dirty);
      // A new handle at the same offset marks the binding bit and leaves the offset bit clear, the
      // reverse of the call before.
      SVGADX_SetConstantBuffer(c, 2, 3, 12, 256, 64);
      EXPECT_EQ(c->dirty.stages[1].constantBufferBindings, 1u << 3);
      EXPECT_EQ(c->dirty.stages[1].constantBufferOffsets, 0u);
      QEL3dDXContext_ClearDirty(&c->dirty);
      SVGADX_SetConstantBuffer(c, 2, 3, 12, 256, 64);
      EXPECT_EQ(c->dirty.flags, 0u) << "nothing changed";
      EXPECT_EQ(c->state.stages[1].constantBuffers[3].sid, 12);
      EXPECT_EQ(c->state.stages[1].constantBuffers[3].offsetInBytes, 256u);
   }
   {
      SCOPED_TRACE("index sizes");
      EXPECT_EQ(SVGADX_IndexSize(77), 4u);
      EXPECT_EQ(SVGADX_IndexSize(89), 2u);
      EXPECT_EQ(SVGADX_IndexSize(94), 1u);
      // A format that is no index format gives size 0, both for the direct neighbour of a valid
      // one and for the largest value.
      EXPECT_EQ(SVGADX_IndexSize(95), 0u);
      EXPECT_EQ(SVGADX_IndexSize(0xFFFFFFFF), 0u);
   }
}

TEST_F(DXContextTest, ValidityMasks)
{
   // stages tells whether clearing the mask refills shaderCheckStages, slots whether it refills
   // the constant buffer masks. Bits 0x800 and 0x40000 each do the first, 0x8000 does the second
   // and 0x100 does neither.
   struct Case {
      uint32_t mask;
      bool stages, slots;
   } cases[] = {
      {0x100, false, false}, {0x800, true, false}, {0x40000, true, false},
      {0x40800, true, false}, {0x8000, false, true},
   };
   SVGADXContext *a = Loaded(1);
   SVGADXContext *b = Loaded(2);
   for (const Case &c : cases) {
      SCOPED_TRACE(c.mask);
      for (SVGADXContext *x : {a, b}) {
         // Full validity bits make each cleared bit visible, and zeroed stage masks make a refill
         // visible.
         x->validBits = 0x7FFFF;
         x->shaderCheckStages = 0;
         x->constantBufferStages = 0;
         memset(x->constantBufferSlots, 0, sizeof x->constantBufferSlots);
      }
      EXPECT_FALSE(SVGADX_NoContextHasValidBits(c.mask));
      SVGA_ClearAllDXContextValidBits(c.mask);
      EXPECT_TRUE(SVGADX_NoContextHasValidBits(c.mask));
      for (SVGADXContext *x : {a, b}) {
         EXPECT_EQ(x->validBits, 0x7FFFFu & ~c.mask);
         EXPECT_EQ(x->shaderCheckStages, c.stages ? 0x7Eu : 0u);
         EXPECT_EQ(x->constantBufferStages, c.slots ? 0x7Eu : 0u);
         EXPECT_EQ(x->constantBufferSlots[6], c.slots ? 0xFFFFu : 0u);
      }
      // The current context alone.
      a->validBits = b->validBits = 0x7FFFF;
      gReplayFifoCurDXContext = b;
      SVGA_ClearCurDXContextValidBits(c.mask);
      EXPECT_EQ(a->validBits, 0x7FFFFu);
      EXPECT_EQ(b->validBits, 0x7FFFFu & ~c.mask);
      gReplayFifoCurDXContext = nullptr;
   }
}

TEST_F(DXContextTest, ShaderResourceHandleMarksItsSlot)
{
   SVGADXContext *c = Loaded(1);
   QEL3dDXContext_ClearDirty(&c->dirty);
   SVGADX_SetShaderResourceHandle(c, 6, 100, 42);
   EXPECT_EQ(c->state.stages[5].shaderResourceViews[100], 42);
   // Slot 100 lies in the second 64-bit word, at bit 100 - 64 = 36. Shader type 6 is stage 5.
   EXPECT_EQ(c->dirty.stages[5].shaderResourceViews[1], uint64_t(1) << 36);
   EXPECT_EQ(c->dirty.stages[5].shaderResourceViews[0], 0u);
   EXPECT_EQ(c->dirty.flags, QEL3D_DXDIRTY_SRVIEWS);
   EXPECT_EQ(c->dirty.shaderResourceStages, 1u << 5);
}

TEST_F(DXContextTest, ActiveQueryList)
{
   SVGADXContext *c = Loaded(1);
   // Sets the query bit among others, so the check after the loop proves that adding a query takes
   // that validity away.
   c->validBits = 0xFFFF;
   for (uint32_t q = 0; q < SVGADX_MAX_ACTIVE_QUERIES; q++) {
      ASSERT_TRUE(SVGADX_AddActiveQuery(c, (1u << 16) | q));
   }
   EXPECT_EQ(c->validBits & SVGADX_VALID_QUERIES, 0u);
   EXPECT_FALSE(SVGADX_AddActiveQuery(c, (1u << 16) | 99)) << "the list holds 64";
   EXPECT_EQ(c->activeQueryCount, 64u);
   EXPECT_TRUE(SVGADX_IsActiveQuery((1u << 16) | 10, c));
   // Removal frees one place, so the id refused a moment ago fits afterwards.
   SVGADX_RemoveActiveQuery(c, (1u << 16) | 10);
   EXPECT_FALSE(SVGADX_IsActiveQuery((1u << 16) | 10, c));
   EXPECT_EQ(c->activeQueryCount, 63u);
   EXPECT_TRUE(SVGADX_AddActiveQuery(c, (1u << 16) | 99));
   EXPECT_FALSE(SVGADX_IsActiveQuery(SVGADX_NO_ID, c));
}

TEST_F(DXContextTest, RefusedDefinesLeaveNoTrace)
{
   // A refused define must give back or never take pool memory, so the byte count is compared
   // around it.
   const uint64_t bytes = QELMM_GetPoolActiveSize(QELMM_POOL_SVGADXCONTEXTTABLE);
   EXPECT_EQ(SVGA_DefineDXContext(0xFFFFFFFE), nullptr);
   EXPECT_EQ(SVGA_DefineDXContext(0xFFFFFFFF), nullptr);
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_SVGADXCONTEXTTABLE), bytes);
   // The cids are 0, 3, 6 and so on up to 3069. That leaves 1 as an unused id for the refusal and
   // 3 as a live one for the redefinition.
   for (uint32_t cid = 0; cid < 1024; cid++) {
      ASSERT_NE(SVGA_DefineDXContext(cid * 3), nullptr);
   }
   const uint64_t full = QELMM_GetPoolActiveSize(QELMM_POOL_SVGADXCONTEXTTABLE);
   spy.calls.clear();
   EXPECT_EQ(SVGA_DefineDXContext(1), nullptr) << "the 1025th context";
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_SVGADXCONTEXTTABLE), full);
   EXPECT_TRUE(spy.calls.empty());
   EXPECT_NE(SVGA_DefineDXContext(3), nullptr) << "a live cid may be redefined at the maximum";
}

TEST_F(DXContextTest, RedefiningTheCurrentContextDestroysTheOldOneFirst)
{
   SVGADXContext *c = Loaded(4);
   gReplayFifoCurDXContext = c;
   const uint64_t bytes = QELMM_GetPoolActiveSize(QELMM_POOL_SVGADXCONTEXTTABLE);
   // A context or table entry leaked by each redefinition would add up to 1000 and show in the
   // counts below.
   for (int i = 0; i < 1000; i++) {
      spy.nextContextId = 5; // free again: the old context goes before the new one loads
      c = Loaded(4);
      gReplayFifoCurDXContext = c; // as the define command makes it current again
   }
   // 1001 loads against 1000 destroys leave one renderer context.
   EXPECT_EQ(spy.Count(QELRO_SLOT_DefineContext) - spy.Count(QELRO_SLOT_DestroyContext), 1u);
   EXPECT_EQ(gSVGADX.loadedContexts, 1u);
   EXPECT_EQ(SVGADX_Cache(SVGA_TABLE_DX_CONTEXT)->table.count, 1u);
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_SVGADXCONTEXTTABLE), bytes);
   // The old context is gone after a redefinition, so the current pointer has to name the one the
   // table now holds.
   EXPECT_EQ(gReplayFifoCurDXContext, SVGA_LookupDXContext(4));
}

// A DX context binding one buffer surface everywhere a surface binds.
struct BufferBindings {
   SVGADXContext *c;
   // Writes guest ids directly, without the setters. The renderer handles in the state stay as
   // they are until a surface load, unload or destroy updates them.
   void Bind(uint32_t sid)
   {
      c->indexBufferSid = sid;
      c->vertexBufferSids[5] = sid;
      c->stages[4].constantBufferSids[7] = sid;
      c->streamOutTargetSids[2] = sid;
   }
   // Guest stage 4 is read back as state stage 3, while slot numbers are the same on both sides.
   void ExpectHandle(int32_t h)
   {
      EXPECT_EQ(c->state.indexBuffer.sid, h);
      EXPECT_EQ(c->state.vertexBuffers[5].sid, h);
      EXPECT_EQ(c->state.stages[3].constantBuffers[7].sid, h);
      EXPECT_EQ(c->state.soTargets[2], h);
   }
};

TEST_F(DXContextTest, SurfaceUnloadAndReloadMoveDXBindings)
{
   BufferBindings b{Loaded(1)};
   QSVGASurfaceDef d = QSVGATest_Def(256, 1, kFmtBuffer);
   QSVGASurface *s = QSVGASurface_Define(3, &d);
   b.Bind(3);
   // The ids are bound before the surface has a handle, so this load must find each slot naming
   // sid 3 and write the new handle there.
   QSVGASurface_Load(s);
   const int32_t first = s->rendererHandle;
   b.ExpectHandle(first);
   gReplayFifoCurDXContext = b.c;
   b.c->validBits = 0x7FFFF;
   // The load marked these bindings too, so the record is emptied to show the unload's marks
   // alone.
   QEL3dDXContext_ClearDirty(&b.c->dirty);
   QSVGASurface_Unload(s);
   b.ExpectHandle(-1);
   EXPECT_EQ(b.c->dirty.flags,
             QEL3D_DXDIRTY_VERTEXINDEX | QEL3D_DXDIRTY_CONSTANTBUFFERS | QEL3D_DXDIRTY_SOTARGETS);
   // The count covers slots from 0 up to the highest changed one: slot 5 gives 6.
   EXPECT_EQ(b.c->dirty.vertexBufferCount, 6u);
   EXPECT_EQ(b.c->dirty.stages[3].constantBufferBindings, 1u << 7);
   EXPECT_EQ(b.c->validBits, 0x7FFFFu & ~0x29076u) << "the unload clears the surface-dependent steps";
   // The guest ids survive the unload, and the reload below relies on them to find the slots
   // again.
   EXPECT_EQ(b.c->indexBufferSid, 3u);
   EXPECT_EQ(b.c->vertexBufferSids[5], 3u);
   EXPECT_EQ(b.c->stages[4].constantBufferSids[7], 3u);
   EXPECT_EQ(b.c->streamOutTargetSids[2], 3u);
   QSVGASurface_Load(s);
   // A different handle proves that the slots were rewritten and did not just keep the first
   // value.
   EXPECT_NE(s->rendererHandle, first);
   b.ExpectHandle(s->rendererHandle);
   gReplayFifoCurDXContext = nullptr;
}

TEST_F(DXContextTest, DestroyingABoundSurfaceUnbindsIt)
{
   BufferBindings b{Loaded(1)};
   QSVGASurfaceDef d = QSVGATest_Def(256, 1, kFmtBuffer);
   QSVGASurface *s = QSVGASurface_Define(3, &d);
   b.Bind(3);
   QSVGASurface_Load(s);
   // Values other than zero are planted so that the reset by the destroy can be seen.
   b.c->state.indexBuffer.offset = 12;
   b.c->state.indexBuffer.format = 89;
   b.c->state.stages[3].constantBuffers[7].sizeInBytes = 64;
   QEL3dDXContext_ClearDirty(&b.c->dirty);
   // With unbinding asked for, the guest ids are cleared along with the handles, unlike in an
   // unload.
   QSVGASurface_Destroy(s, true);
   b.ExpectHandle(-1);
   EXPECT_EQ(b.c->indexBufferSid, SVGADX_NO_ID);
   EXPECT_EQ(b.c->vertexBufferSids[5], SVGADX_NO_ID);
   EXPECT_EQ(b.c->stages[4].constantBufferSids[7], SVGADX_NO_ID);
   EXPECT_EQ(b.c->streamOutTargetSids[2], SVGADX_NO_ID);
   EXPECT_EQ(b.c->state.indexBuffer.offset, 0u);
   EXPECT_EQ(b.c->state.indexBuffer.format, 0u);
   EXPECT_EQ(b.c->state.stages[3].constantBuffers[7].sizeInBytes, 0u);
   // The destroy marks 32 vertex buffers although just slot 5 was bound; an unload of the same
   // binding marks 6.
   EXPECT_EQ(b.c->dirty.vertexBufferCount, 32u);
   EXPECT_NE(b.c->dirty.flags & QEL3D_DXDIRTY_VERTEXINDEX, 0u);
   EXPECT_NE(b.c->dirty.flags & QEL3D_DXDIRTY_CONSTANTBUFFERS, 0u);
   EXPECT_NE(b.c->dirty.flags & QEL3D_DXDIRTY_SOTARGETS, 0u);
}

TEST_F(DXContextTest, WithoutDXContextsTheDXWalksDoNothing)
{
   // The context is loaded while the capability is still on, so there is a real one for the walks
   // to pass over once it is off.
   BufferBindings b{Loaded(1)};
   SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_DXCONTEXT, 0);
   QSVGASurfaceDef d = QSVGATest_Def(256, 1, kFmtBuffer);
   QSVGASurface *s = QSVGASurface_Define(3, &d);
   b.Bind(3);
   QSVGASurface_Load(s);
   b.ExpectHandle(-1);
   SVGA_UnloadAllDXContexts();
   EXPECT_NE(b.c->rendererId, -1);
   // The context still holds its loaded bit, yet the query answers true because it looks at no
   // context without the capability.
   EXPECT_TRUE(SVGADX_NoContextHasValidBits(0xFFFFFFFF));
   // Restored so that TearDown runs with the capability the tables were made with.
   SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_DXCONTEXT, 1);
}

using DXContextDeathTest = DXContextTest;

TEST_F(DXContextDeathTest, EvictionAndFetchStopOnlyWithWork)
{
   {
      SVGADXContext *c = SVGA_DefineDXContext(1);
      SVGA_DestroyDXContext(c); // a tombstone, no context
      SVGA_EvictAllDXContext();
      // Eviction is allowed with no live context, and it also clears the used bucket that the
      // destroyed one left behind.
      EXPECT_EQ(SVGADX_Cache(SVGA_TABLE_DX_CONTEXT)->table.usedBuckets, 0u);
   }
   ASSERT_NE(SVGA_DefineDXContext(2), nullptr);
   // A death test runs its statement in a child process, so the stop does not end this test and
   // the next check still runs.
   EXPECT_DEATH(SVGA_EvictAllDXContext(), "VERIFY");
   // Fetching a cid that was not defined stops, where a lookup returns null.
   EXPECT_DEATH(SVGA_FetchDXContext(9), "VERIFY");
}

} // namespace
