// Legacy contexts and shaders against the render ops, and the unload-all
// pass.
#include "role/svga/tests/qsvgaFixture.h"

#include "role/svga/qsvgaDX.h"

namespace {

using LegacyTest = DeviceModelTest;

// Eight bytes of shader text. The tests compare this size with the stored sizes, and some pass
// just the first 4 bytes to define a smaller shader.
constexpr uint32_t kTokens[] = {0xFFFF0300, 0x0000FFFF};

SVGA3dShader *DefineShader(uint32_t cid, uint32_t shid, uint32_t type)
{
   return SVGA_DefineShader(cid, shid, type, kTokens, sizeof kTokens);
}

// The blocks share one fixture, so the contexts and shaders they define pile up; the totals in the
// last block depend on all the earlier ones.
TEST_F(LegacyTest, EdgeCases)
{
   {
      SCOPED_TRACE("key of pixel shader 5 of context 2");
      SVGA3dShader *sh = DefineShader(2, 5, SVGA3D_SHADERTYPE_PS);
      ASSERT_NE(sh, nullptr);
      // The expected key is 0x20020005, with the shader id in the low bits.
      EXPECT_EQ(sh->key, (2u << 28) | (2u << 16) | 5u);
      EXPECT_EQ(SVGA_LookupShader(2, 2, 5), sh);
   }
   {
      SCOPED_TRACE("unloading a context with an active query keeps its first result word");
      SVGA3dContext *c = DefineContextLoaded(3);
      c->queryActive = 1;
      c->queryRendererId = 44;
      // Stands in for the renderer by writing to the result buffer passed as the second argument.
      // Writing word 21 as well exercises the full 22-word buffer, while the first word is the one
      // expected to be kept.
      spy.onCall = [](const SpyCall &call) {
         if (call.slot == QELRO_SLOT_GetQueryResult) {
            uint32_t *result = reinterpret_cast<uint32_t *>(call.args[1]);
            result[0] = 0x1234;
            result[21] = 0x5678; // the last word of the 88 bytes
         }
      };
      // Drops the calls made while loading the context, so that the list below holds the unload
      // alone.
      spy.calls.clear();
      SVGA_UnloadContext(c);
      spy.onCall = nullptr;
      std::vector<uint32_t> slots;
      for (const SpyCall &call : spy.calls) {
         slots.push_back(call.slot);
      }
      // The result has to be read between ending and destroying the query, and the query has to go
      // before its context.
      EXPECT_EQ(slots, (std::vector<uint32_t>{QELRO_SLOT_EndQuery, QELRO_SLOT_GetQueryResult,
                                              QELRO_SLOT_DestroyQuery, QELRO_SLOT_DestroyContext}));
      EXPECT_EQ(c->lastQueryResult, 0x1234u);
      EXPECT_EQ(c->queryRendererId, -1);
      EXPECT_EQ(c->rendererId, -1);
   }
   {
      SCOPED_TRACE("loading a shader loaded for another context unloads it there first");
      SVGA3dContext *a = DefineContextLoaded(10);
      SVGA3dContext *b = DefineContextLoaded(11);
      // Bound before loading, because a loaded shader shows up in a context's state when that
      // context binds its id. Slot 1 of `state.shaders` is the pixel shader, slot 0 the vertex
      // shader.
      a->pixelShaderId = 7;
      SVGA3dShader *sh = DefineShader(10, 7, SVGA3D_SHADERTYPE_PS);
      SVGA_LoadShader(sh, a);
      EXPECT_EQ(a->state.shaders[1].shaderId, 7);
      spy.calls.clear();
      SVGA_LoadShader(sh, b);
      ASSERT_EQ(spy.calls.size(), 2u);
      EXPECT_EQ(spy.calls[0].slot, QELRO_SLOT_DestroyShader);
      // The destroy must name the renderer id of context `a`, the old owner; the define that
      // follows names `b`.
      EXPECT_EQ(spy.calls[0].args, (std::vector<uint64_t>{uint64_t(a->rendererId), 7, 1}));
      EXPECT_EQ(spy.calls[1].slot, QELRO_SLOT_DefineShader);
      EXPECT_EQ(spy.calls[1].args[0], uint64_t(b->rendererId));
      EXPECT_EQ(a->state.shaders[1].shaderId, -1);
      // The token pointer has to be cleared along with the id, so that the old context keeps no
      // reference to the shader text.
      EXPECT_EQ(a->state.shaders[1].tokens, nullptr);
      EXPECT_EQ(a->loadedShaderCount, 0u);
      EXPECT_EQ(b->loadedShaderCount, 1u);
      EXPECT_EQ(sh->loadedCid, 11);
   }
   {
      SCOPED_TRACE("unload-all leaves every renderer id -1 and every record in place");
      DefineLoaded(20);
      DefineLoaded(21);
      SVGA3dContext *c = DefineContextLoaded(12);
      SVGA_LoadShader(DefineShader(12, 1, SVGA3D_SHADERTYPE_VS), c);
      QSVGA_UnloadAll();
      uint32_t surfaces = 0, shaders = 0, contexts = 0;
      SVGA3d_ForEach<QSVGASurface>(&gSVGA3d.surfaces, [&](QSVGASurface *s) {
         EXPECT_EQ(s->rendererHandle, -1);
         surfaces++;
      });
      SVGA3d_ForEach<SVGA3dShader>(&gSVGA3d.shaders, [&](SVGA3dShader *s) {
         EXPECT_EQ(s->rendererId, -1);
         EXPECT_EQ(s->loadedCid, -1);
         shaders++;
      });
      SVGA3d_ForEach<SVGA3dContext>(&gSVGA3d.contexts, [&](SVGA3dContext *x) {
         EXPECT_EQ(x->rendererId, -1);
         contexts++;
      });
      // Surfaces 20 and 21 are the only ones defined. The shaders are 5, 7 and 1 from contexts 2,
      // 10 and 12, and the contexts are 3, 10, 11 and 12; shader 5 was defined without a context
      // record.
      EXPECT_EQ(surfaces, 2u);
      EXPECT_EQ(shaders, 3u);
      EXPECT_EQ(contexts, 4u);
      EXPECT_EQ(gSVGA3d.contextsLoaded, 0u);
      EXPECT_EQ(gSVGA3d.shadersLoaded, 0u);
      EXPECT_EQ(gQELRenderOpsState.surfaceTypeCounts[QEL3D_SURFACE_TYPE_REPLAY], 0u);
   }
}

TEST_F(LegacyTest, UnloadAllSyncsFencesFirstAndEndsWithTheDXSide)
{
   // Static, so that the two lambdas can append to it without capturing anything. Role calls and
   // render ops land in one list, which makes their relative order visible.
   static std::vector<std::string> order;
   order.clear();
   gQELStubKnobs.onCall = [](const char *call) { order.push_back(call); };
   spy.onCall = [](const SpyCall &call) { order.push_back(QELRenderOps_SlotName(call.slot)); };
   SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_DXCONTEXT, 1);
   SVGADX_InitTables();
   SVGADXContext *dx = SVGA_DefineDXContext(3);
   // The DX context is loaded before the legacy one yet is expected to be destroyed after it, so
   // plain load order would not pass.
   SVGA_LoadDXContext(dx);
   DefineLoaded(1);
   SVGA3dContext *c = DefineContextLoaded(1);
   SVGA_LoadShader(DefineShader(1, 1, SVGA3D_SHADERTYPE_VS), c);
   // Both ids are saved now because unloading resets them to -1.
   const int32_t dxRenderer = dx->rendererId;
   const int32_t legacyRenderer = c->rendererId;
   // Removes what the setup recorded, leaving just the calls of the unload.
   order.clear();
   spy.calls.clear();
   QSVGA_UnloadAll();
   const std::vector<std::string> expected = {"QELRole_SyncAllFences", "QELRole_SurfaceUnloading",
                                              "DestroySurface",        "DestroyShader",
                                              "DestroyContext",        "DestroyContext"};
   EXPECT_EQ(order, expected);
   // Both contexts produce the same call name, so the arguments are needed to tell which one went
   // first.
   auto destroys = spy.CallsOf(QELRO_SLOT_DestroyContext);
   ASSERT_EQ(destroys.size(), 2u);
   EXPECT_EQ(destroys[0].args[0], uint64_t(legacyRenderer));
   EXPECT_EQ(destroys[1].args[0], uint64_t(dxRenderer)) << "the DX context goes last";
   EXPECT_EQ(dx->rendererId, -1);
   EXPECT_EQ(c->rendererId, -1);
   SVGADX_ExitTables();
}

TEST_F(LegacyTest, AShaderWithoutItsContextStaysUnloaded)
{
   SVGA3dShader *sh = DefineShader(5, 1, SVGA3D_SHADERTYPE_VS);
   ASSERT_NE(sh, nullptr);
   // No context 5 has been defined in this test, so the lookup has nothing to find and the shader
   // must stay unloaded.
   SVGA_LoadShader(sh, SVGA_LookupContext(5));
   EXPECT_EQ(sh->rendererId, -1);
   EXPECT_EQ(sh->loadedCid, -1);
   // A context that exists but holds no renderer context is no better.
   SVGA3dContext *c = SVGA_DefineContext(6);
   // Context 6 is defined but not loaded, so there is no renderer context to create the shader in.
   SVGA_LoadShader(DefineShader(6, 1, SVGA3D_SHADERTYPE_VS), c);
   EXPECT_TRUE(spy.calls.empty());
   // After a switch, a shader whose context is gone stays unloaded as well.
   SVGA3dContext *d = DefineContextLoaded(7);
   SVGA3dShader *gone = DefineShader(7, 2, SVGA3D_SHADERTYPE_PS);
   SVGA_LoadShader(gone, d);
   // Destroying the context also unloads its shader, while the shader record stays and can be
   // offered for loading again.
   SVGA_DestroyContext(d);
   EXPECT_EQ(gone->loadedCid, -1);
   spy.calls.clear();
   SVGA_LoadShader(gone, SVGA_LookupContext(7));
   EXPECT_TRUE(spy.calls.empty());
   EXPECT_EQ(gone->rendererId, -1);
}

TEST_F(LegacyTest, ContextLoadBindsItsShadersAndMarksEverythingDirty)
{
   // Defined without loading, so that the bindings and the stale bits can be set up before
   // SVGA_LoadContext runs.
   SVGA3dContext *c = SVGA_DefineContext(4);
   c->vertexShaderId = 3;
   c->pixelShaderId = 0xFFFF;
   SVGA3dShader *vs = DefineShader(4, 3, SVGA3D_SHADERTYPE_VS);
   // A leftover renderer id must not keep the shader from being bound to the context being loaded.
   vs->rendererId = 3; // as after a load for another context
   c->validBits = 0xFF;
   SVGA_LoadContext(c);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DefineContext), 1u);
   EXPECT_EQ(spy.CallsOf(QELRO_SLOT_DefineContext)[0].args, std::vector<uint64_t>{0});
   EXPECT_EQ(QELRenderOps_ContextKind(c->rendererId), 1u);
   EXPECT_EQ(c->state.shaders[0].shaderId, 3);
   EXPECT_EQ(c->state.shaders[0].tokenBytes, sizeof kTokens);
   // No shader with id 0xFFFF exists, so the pixel slot has to stay at -1 while the vertex slot is
   // filled.
   EXPECT_EQ(c->state.shaders[1].shaderId, -1);
   // A fresh renderer context has none of the old state: all 16 dirty flags must be set and the
   // valid bits, preset to 0xFF above, must be gone.
   EXPECT_EQ(c->dirty.flags, 0xFFFF);
   EXPECT_EQ(c->validBits, 0u);
   EXPECT_EQ(gSVGA3d.contextsLoaded, 1u);
   // The lookup may return null, in which case the counter is not checked.
   if (uint64_t *loaded = QELStats_LookupCounter("SVGA_ContextsLoaded")) {
      EXPECT_EQ(loaded[0], 1u);
   }
}

TEST_F(LegacyTest, RedefinitionReplacesContextsAndShaders)
{
   SVGA3dContext *c = DefineContextLoaded(1);
   const int32_t firstRenderer = c->rendererId;
   c->vertexShaderId = 9;
   SVGA3dShader *sh = DefineShader(1, 9, SVGA3D_SHADERTYPE_VS);
   SVGA_LoadShader(sh, c);
   // Baseline with the 8-byte text in place; the pool is compared against it after the
   // replacement.
   const uint64_t textBytes = QELMM_GetPoolActiveSize(QELMM_POOL_SVGASHADERTEXT);
   // A shader redefined: the old one goes without unbinding, the new one
   // reaches the context that binds the key.
   const uint32_t other[] = {1, 2, 3, 4};
   spy.calls.clear();
   SVGA3dShader *again = SVGA_DefineShader(1, 9, SVGA3D_SHADERTYPE_VS, other, sizeof other);
   SVGA_LoadShader(again, c);
   // One destroy and one define: the old renderer shader goes away exactly once, and the binding
   // in the context survives.
   EXPECT_EQ(spy.Count(QELRO_SLOT_DestroyShader), 1u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DefineShader), 1u);
   EXPECT_EQ(c->vertexShaderId, 9u);
   EXPECT_EQ(c->state.shaders[0].shaderId, 9);
   EXPECT_EQ(c->state.shaders[0].tokenBytes, sizeof other);
   EXPECT_EQ(memcmp(c->state.shaders[0].tokens, other, sizeof other), 0);
   EXPECT_EQ(gSVGA3d.shaders.count, 1u);
   EXPECT_EQ(gSVGA3d.shaderBytes, sizeof other);
   // Replacing 8 bytes with 16 must grow the pool by 8. A larger figure would mean that the old
   // text was not freed.
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_SVGASHADERTEXT), textBytes + sizeof other - sizeof kTokens);
   // A context redefined: the old one is destroyed first.
   spy.calls.clear();
   SVGA3dContext *c2 = DefineContextLoaded(1);
   // Stops the test here if calls are missing, since the next lines index the first three.
   ASSERT_GE(spy.calls.size(), 3u);
   // The shader loaded in the old context is destroyed before that context, and the new context is
   // created last.
   EXPECT_EQ(spy.calls[0].slot, QELRO_SLOT_DestroyShader);
   EXPECT_EQ(spy.calls[1].slot, QELRO_SLOT_DestroyContext);
   EXPECT_EQ(spy.calls[1].args[0], uint64_t(firstRenderer));
   EXPECT_EQ(spy.calls[2].slot, QELRO_SLOT_DefineContext);
   EXPECT_EQ(gSVGA3d.contexts.count, 1u);
   EXPECT_EQ(gSVGA3d.contextsLoaded, 1u);
   // The replacement starts without bindings, although the old context had vertex shader 9 bound.
   EXPECT_EQ(c2->vertexShaderId, SVGA3D_NO_ID);
}

TEST_F(LegacyTest, DestroyShaderWithUnbindingClearsTheBinding)
{
   SVGA3dContext *c = DefineContextLoaded(2);
   c->pixelShaderId = 4;
   SVGA3dShader *sh = DefineShader(2, 4, SVGA3D_SHADERTYPE_PS);
   SVGA_LoadShader(sh, c);
   c->validBits = 0xF;
   // Starts from no dirty flags and some valid bits, so that what is found afterwards comes from
   // the destroy alone.
   QEL3dContext_ClearDirty(&c->dirty);
   SVGA_DestroyShader(sh, true);
   EXPECT_EQ(c->pixelShaderId, SVGA3D_NO_ID);
   EXPECT_EQ(c->state.shaders[1].shaderId, -1);
   EXPECT_EQ(c->dirty.flags, QEL3D_DIRTY_SHADERS);
   // One bit per shader slot: slot 1, the pixel shader, gives 0x2.
   EXPECT_EQ(c->dirty.shaderTypes, 0x2);
   EXPECT_EQ(c->validBits, 0xFu & ~SVGA3D_VALID_SHADERS);
   EXPECT_EQ(gSVGA3d.shaders.count, 0u);
   EXPECT_EQ(gSVGA3d.shaderBytes, 0u);
   // The per-type counts are indexed by the shader type value, unlike the slots above, where the
   // pixel shader is 1.
   EXPECT_EQ(gSVGA3d.shadersPerType[2], 0u);
}

TEST_F(LegacyTest, ClearCurContextValidBits)
{
   SVGA3dContext *a = SVGA_DefineContext(1);
   SVGA3dContext *b = SVGA_DefineContext(2);
   // Refills both contexts before each case, so that an untouched field can be told from one
   // cleared earlier.
   auto fill = [&] {
      for (SVGA3dContext *c : {a, b}) {
         c->validBits = 0xFF;
         c->rtValidMask = 0x3FF;
         c->validBits2 = 0x55;
      }
   };
   fill();
   SVGA_ClearCurContextValidBits(0x4);
   EXPECT_EQ(a->validBits, 0xFFu) << "no current context: nothing changes";
   gSVGA3d.current = a;
   // Clearing 0x6 from 0xFF leaves 0xF9. This call also resets the render-target mask and the
   // second set of bits, but leaves context `b` alone.
   SVGA_ClearCurContextValidBits(0x4 | 0x2);
   EXPECT_EQ(a->validBits, 0xFFu & ~0x6u);
   EXPECT_EQ(a->rtValidMask, 0u);
   EXPECT_EQ(a->validBits2, 0u);
   EXPECT_EQ(b->validBits, 0xFFu);
   fill();
   // With this flag set the clear reaches both contexts, not just the current one. Bit 0x8 alone
   // leaves the render-target mask at 0x3FF.
   gSVGA3d.allContexts = 1;
   SVGA_ClearCurContextValidBits(0x8);
   EXPECT_EQ(a->validBits, 0xF7u);
   EXPECT_EQ(b->validBits, 0xF7u);
   EXPECT_EQ(b->rtValidMask, 0x3FFu);
   gSVGA3d.allContexts = 0;
   SVGA_DestroyContext(a);
   // Destroying the current context must also drop the global pointer to it, or later calls would
   // follow a dangling pointer.
   EXPECT_EQ(gSVGA3d.current, nullptr);
}

TEST_F(LegacyTest, ContextAndShaderTriggers)
{
   // Ids 0 to 254 make 255 contexts without a cache check; the 256th posts one.
   for (uint32_t cid = 0; cid < 255; cid++) {
      ASSERT_NE(SVGA_DefineContext(cid), nullptr);
   }
   EXPECT_FALSE(CacheCheckPosted());
   ASSERT_NE(SVGA_DefineContext(255), nullptr);
   EXPECT_TRUE(CacheCheckPosted());

   // Shader usedBuckets window 0xBFFE..0xC000: one define moves it by one.
   ClearPosted();
   uint32_t shid = 0;
   auto defineNext = [&] {
      // Four bytes per shader keep the total near 0x30004 bytes, far below the 0x780000 at which
      // shader bytes start to post checks, so just the bucket count is tested here.
      ASSERT_NE(SVGA_DefineShader(0, shid++, SVGA3D_SHADERTYPE_VS, kTokens, 4), nullptr);
   };
   while (gSVGA3d.shaders.usedBuckets < 0xBFFD) {
      defineNext();
   }
   EXPECT_FALSE(CacheCheckPosted());
   for (uint32_t used = 0xBFFE; used <= 0xC001; used++) {
      // Cleared before each define, so that a check posted by the previous step cannot pass for
      // this one.
      ClearPosted();
      defineNext();
      ASSERT_EQ(gSVGA3d.shaders.usedBuckets, used);
      // Both ends of the window count: 0xBFFE, 0xBFFF and 0xC000 post a check, 0xC001 no longer
      // does.
      EXPECT_EQ(CacheCheckPosted(), used != 0xC001) << std::hex << used;
   }
}

TEST_F(LegacyTest, ShaderByteWindow)
{
   std::vector<uint8_t> big(0x10000, 0xAB);
   uint32_t shid = 0;
   // 120 shaders of 0x10000 bytes reach exactly 0x780000. That value lies just outside the window,
   // so the last define must not post a check.
   while (gSVGA3d.shaderBytes < 0x780000) {
      ClearPosted();
      ASSERT_NE(SVGA_DefineShader(1, shid++, SVGA3D_SHADERTYPE_PS, big.data(), uint32_t(big.size())), nullptr);
   }
   EXPECT_EQ(gSVGA3d.shaderBytes, 0x780000u);
   EXPECT_FALSE(CacheCheckPosted());
   ClearPosted();
   ASSERT_NE(SVGA_DefineShader(1, shid++, SVGA3D_SHADERTYPE_PS, kTokens, 4), nullptr);
   EXPECT_TRUE(CacheCheckPosted());
   // Starts at 0x780004, so seven more large shaders fit and the total stops at 0x7F0004.
   while (gSVGA3d.shaderBytes + 0x10000 <= 0x800000) {
      ClearPosted();
      ASSERT_NE(SVGA_DefineShader(1, shid++, SVGA3D_SHADERTYPE_PS, big.data(), uint32_t(big.size())), nullptr);
      EXPECT_TRUE(CacheCheckPosted());
   }
   ClearPosted();
   // The remainder is 0x800000 - 0x7F0004 = 0xFFFC bytes, which lands exactly on the upper edge;
   // the edge itself still posts a check.
   const uint32_t rest = 0x800000 - gSVGA3d.shaderBytes;
   ASSERT_NE(SVGA_DefineShader(1, shid++, SVGA3D_SHADERTYPE_PS, big.data(), rest), nullptr);
   EXPECT_EQ(gSVGA3d.shaderBytes, 0x800000u);
   EXPECT_TRUE(CacheCheckPosted());
   ClearPosted();
   ASSERT_NE(SVGA_DefineShader(1, shid++, SVGA3D_SHADERTYPE_PS, kTokens, 4), nullptr);
   EXPECT_FALSE(CacheCheckPosted()) << "0x800004 is past the window";
}

using LegacyDeathTest = LegacyTest;

TEST_F(LegacyDeathTest, ARendererContextIdOfMinusOneStops)
{
   SVGA3dContext *c = SVGA_DefineContext(1);
   spy.nextContextId = -1;
   // The statement runs in a child process, so the load does not change this process. The child's
   // error output has to contain "VERIFY".
   EXPECT_DEATH(SVGA_LoadContext(c), "VERIFY");
   // Undoes the forced id, because the parent process goes on after the death check.
   spy.nextContextId = 0;
}

TEST_F(DeviceModelNo3DTest, WithoutLegacy3DOnlySurfacesExist)
{
   EXPECT_TRUE(gSVGA3d.surfacesMade);
   EXPECT_FALSE(gSVGA3d.shadersMade);
   EXPECT_FALSE(gSVGA3d.contextsMade);
   EXPECT_EQ(SVGA_DefineContext(1), nullptr);
   EXPECT_EQ(DefineShader(1, 1, 1), nullptr);
   // Surfaces still load and unload normally when the shader and context tables do not exist.
   QSVGASurface *s = DefineLoaded(3);
   ASSERT_NE(s, nullptr);
   QSVGA_UnloadAll();
   EXPECT_EQ(s->rendererHandle, -1);
   // Nothing is checked afterwards; the call just has to return when there are no contexts.
   SVGA_ClearCurContextValidBits(0x4);
}

} // namespace
