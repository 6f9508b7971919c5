// Surfaces: definition, loading and unloading through the render ops (seen by
// the spy), bindings of legacy contexts, and the surface queries.
#include "role/svga/tests/qsvgaFixture.h"

#include "main/qelMemMgr.h"
#include "public/qelRenderOpsUtil.h"

namespace {

using SurfaceTest = DeviceModelTest;

// Follows surfaces through define, load, unload, redefinition and destroy, checking the calls that
// reach the render ops and the changes in legacy contexts bound to them. A context holds guest
// sids beside renderer handles: a load writes the new handle into slots naming the sid, an unload
// puts -1 there but keeps the sid, and a destroy with unbinding clears both. Tests write the sids
// into the context by hand, which must come before the call that looks for them. Dirty records and
// spy calls are emptied before the step being checked, so that they show that step alone. This
// helper splits a 64-bit flag set over the two flag words.
QSVGASurfaceDef WithFlags(QSVGASurfaceDef d, uint64_t flags)
{
   d.flagsLow = uint32_t(flags);
   d.flagsHigh = uint32_t(flags >> 32);
   return d;
}

uint32_t FloatBits(float f)
{
   uint32_t b;
   memcpy(&b, &f, 4);
   return b;
}

TEST_F(SurfaceTest, DefineSurfaceArgumentsByKind)
{
   struct Case {
      const char *name;
      QSVGASurfaceDef def;
      // bind, usage, dimension, misc, type, format, mips, samples, pattern, quality,
      // width|height<<32, depth, array size, stride
      std::vector<uint64_t> args;
   };
   QSVGASurfaceDef plain = WithFlags(QSVGATest_Def(16, 8), QSVGA_SURFACE_BIND_SHADER_RESOURCE);
   // No bind flag is given here or for the screen target, yet both expect 0x28: shader resource
   // 0x8 and render target 0x20 are added for them. The single mip asked for becomes 9, the full
   // chain of a 256-wide surface.
   QSVGASurfaceDef autoMip = WithFlags(QSVGATest_Def(256, 64), QSVGA_SURFACE_AUTOGENMIPMAPS);
   autoMip.autogenFilter = 2;
   QSVGASurfaceDef screen = WithFlags(QSVGATest_Def(640, 480), QSVGA_SURFACE_SCREENTARGET);
   QSVGASurfaceDef ms = WithFlags(QSVGATest_Def(32, 32), QSVGA_SURFACE_MULTISAMPLE | QSVGA_SURFACE_BIND_RENDER_TARGET);
   ms.multisampleCount = 4;
   ms.multisamplePattern = 1;
   ms.qualityLevel = 2;
   QSVGASurfaceDef buffer = QSVGATest_Def(4096, 1, kFmtBuffer);
   buffer.bufferByteStride = 16;
   const Case cases[] = {
      {"plain", plain, {0x8, 0, 2, 0, 15, kFmtA8R8G8B8, 1, 1, 0, 0, 16 | 8ull << 32, 1, 1, 0}},
      {"automatic mipmaps", autoMip, {0x28, 0, 2, 0x1, 15, kFmtA8R8G8B8, 9, 1, 0, 0, 256 | 64ull << 32, 1, 1, 0}},
      {"screen target", screen, {0x28, 0, 2, 0x6, 15, kFmtA8R8G8B8, 1, 1, 0, 0, 640 | 480ull << 32, 1, 1, 0}},
      {"multisample", ms, {0x20, 0, 2, 0x8, 15, kFmtA8R8G8B8, 1, 4, 1, 2, 32 | 32ull << 32, 1, 1, 0}},
      {"buffer", buffer, {0, 0, 0, 0, 15, kFmtBuffer, 1, 1, 0, 0, 4096 | 1ull << 32, 1, 1, 16}},
   };
   uint32_t sid = 1;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      spy.calls.clear();
      QSVGASurface *s = DefineLoaded(sid++, c.def);
      ASSERT_NE(s, nullptr);
      auto defines = spy.CallsOf(QELRO_SLOT_DefineSurface);
      ASSERT_EQ(defines.size(), 1u);
      // The handle goes through uint32_t first so that it is not sign-extended to 64 bits.
      EXPECT_EQ(defines[0].args[0], uint64_t(uint32_t(s->rendererHandle)));
      // The first argument is the handle, which changes with each surface, so the table holds the
      // ones after it.
      EXPECT_EQ(std::vector<uint64_t>(defines[0].args.begin() + 1, defines[0].args.end()), c.args);
      auto mips = spy.CallsOf(QELRO_SLOT_GenerateMipmaps);
      if ((c.def.flagsLow & QSVGA_SURFACE_AUTOGENMIPMAPS) != 0) {
         ASSERT_EQ(mips.size(), 1u);
         // The 2 is the autogenFilter of the definition, passed on with the handle.
         EXPECT_EQ(mips[0].args, (std::vector<uint64_t>{uint32_t(s->rendererHandle), 2}));
      } else {
         EXPECT_TRUE(mips.empty());
      }
   }
}

TEST_F(SurfaceTest, EdgeCases)
{
   {
      SCOPED_TRACE("automatic mipmaps: 1x1x1 has one level, 256x64x1 nine");
      QSVGASurfaceDef d = WithFlags(QSVGATest_Def(1, 1), QSVGA_SURFACE_AUTOGENMIPMAPS);
      EXPECT_EQ(QSVGASurface_MipCount(QSVGASurface_Define(1, &d)), 1u);
      d.size = {256, 64, 1};
      // Levels halve the larger side until it is 1: 256, 128, 64, 32, 16, 8, 4, 2, 1.
      EXPECT_EQ(QSVGASurface_MipCount(QSVGASurface_Define(2, &d)), 9u);
   }
   {
      SCOPED_TRACE("loading a loaded surface creates nothing");
      QSVGASurface *s = DefineLoaded(3);
      const int32_t handle = s->rendererHandle;
      spy.calls.clear();
      QSVGASurface_Load(s);
      EXPECT_TRUE(spy.calls.empty());
      EXPECT_EQ(s->rendererHandle, handle);
   }
   {
      SCOPED_TRACE("a resolved multisample surface backs one sample");
      QSVGASurfaceDef d = WithFlags(QSVGATest_Def(8, 8), QSVGA_SURFACE_MULTISAMPLE);
      d.multisampleCount = 4;
      d.qualityLevel = 2;
      QSVGASurface *s = QSVGASurface_Define(4, &d);
      EXPECT_EQ(s->surfaceBytes, 4u * 8 * 8 * 4);
      // At quality level 2 the backing holds 8 * 8 * 4 = 256 bytes, while the surface itself
      // counts all four samples, 1024 bytes.
      EXPECT_EQ(s->backingBytes, 8u * 8 * 4);
      // Level 1 is not resolved, so the backing grows to the full 1024 bytes.
      d.qualityLevel = 1;
      s = QSVGASurface_Define(5, &d);
      EXPECT_EQ(s->backingBytes, 4u * 8 * 8 * 4);
   }
}

// A legacy context binding the sid as render target 2, texture stage 3 and
// vertex stream 4.
struct BoundContext {
   SVGA3dContext *c;
   // Sets guest sids alone. The handles and the dirty record do not change until a surface call
   // walks the context.
   void Bind(uint32_t sid)
   {
      c->renderTargetSids[2] = sid;
      c->textureSids[3] = sid;
      c->streamSids[4] = sid;
   }
   // The texture handle is kept among the unsigned texture stage values, so an unbound -1 reads as
   // 0xFFFFFFFF there.
   void ExpectHandle(int32_t h)
   {
      EXPECT_EQ(c->state.renderTargets[2].sid, h);
      EXPECT_EQ(c->state.textureStages[3][QEL3D_TS_BIND_TEXTURE], uint32_t(h));
      EXPECT_EQ(c->state.vertexInput.streams[4].sid, h);
   }
   // Compares for equality, so a mark on an unrelated slot or stage fails as well as a missing
   // one.
   void ExpectDirty()
   {
      EXPECT_EQ(c->dirty.flags, QEL3D_DIRTY_RENDERTARGETS | QEL3D_DIRTY_TEXTURESTAGES | QEL3D_DIRTY_VERTEXSTREAMS);
      EXPECT_EQ(c->dirty.textureStages, 1u << 3);
      EXPECT_EQ(c->dirty.stageNames[3], 1u << QEL3D_TS_BIND_TEXTURE);
   }
};

TEST_F(SurfaceTest, UnloadAndReloadMoveLegacyBindingsAndKeepGuestIds)
{
   BoundContext b{DefineContextLoaded(1)};
   QSVGASurface *s = QSVGASurface_Define(7, ptr(QSVGATest_Def()));
   b.Bind(7);
   QSVGASurface_Load(s);
   const int32_t first = s->rendererHandle;
   b.ExpectHandle(first);
   // The total counts surfaces while they are loaded: it equals this one's size now and drops to 0
   // after the unload.
   EXPECT_EQ(QSVGASurface_LoadedBytes(), s->surfaceBytes);

   // The first load marked the same slots, so without this the check after the unload would prove
   // nothing.
   QEL3dContext_ClearDirty(&b.c->dirty);
   spy.calls.clear();
   QSVGASurface_Unload(s);
   EXPECT_EQ(s->rendererHandle, -1);
   b.ExpectHandle(-1);
   b.ExpectDirty();
   // The guest sids stay in place, which lets the second load find these slots again.
   EXPECT_EQ(b.c->renderTargetSids[2], 7u);
   EXPECT_EQ(b.c->textureSids[3], 7u);
   EXPECT_EQ(b.c->streamSids[4], 7u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DestroySurface), 1u);
   EXPECT_EQ(QSVGASurface_LoadedBytes(), 0u);
   EXPECT_EQ(QELStubLog_Count("QELRole_SurfaceUnloading"), 1u);

   QEL3dContext_ClearDirty(&b.c->dirty);
   QSVGASurface_Load(s);
   EXPECT_NE(s->rendererHandle, -1);
   // A handle unlike the first one shows that the slots were written again.
   EXPECT_NE(s->rendererHandle, first);
   b.ExpectHandle(s->rendererHandle);
   b.ExpectDirty();
}

TEST_F(SurfaceTest, DestroyWithUnbindingClearsLegacyBindings)
{
   BoundContext keep{DefineContextLoaded(1)};
   BoundContext drop{DefineContextLoaded(2)};
   QSVGASurface *a = QSVGASurface_Define(7, ptr(QSVGATest_Def()));
   QSVGASurface *other = QSVGASurface_Define(8, ptr(QSVGATest_Def()));
   // This context is bound to the surface that survives, so an unbinding that ignores the sid
   // would be caught.
   keep.Bind(8);
   drop.Bind(7);
   QSVGASurface_Load(a);
   QSVGASurface_Load(other);
   QEL3dContext_ClearDirty(&drop.c->dirty);
   QSVGASurface_Destroy(a, true);
   // The surface is gone from the table and its pointer must not be used from here on; the checks
   // below read the contexts and the other surface.
   EXPECT_EQ(QSVGASurface_Lookup(7), nullptr);
   EXPECT_EQ(drop.c->renderTargetSids[2], SVGA3D_NO_ID);
   EXPECT_EQ(drop.c->textureSids[3], SVGA3D_NO_ID);
   EXPECT_EQ(drop.c->streamSids[4], SVGA3D_NO_ID);
   drop.ExpectHandle(-1);
   drop.ExpectDirty();
   keep.ExpectHandle(other->rendererHandle);
   EXPECT_EQ(keep.c->renderTargetSids[2], 8u);
}

TEST_F(SurfaceTest, MinimumLODNeedsTheShaderResourceBind)
{
   struct Case {
      const char *name;
      uint64_t flags;
      bool applied;
   } cases[] = {
      {"shader resource", QSVGA_SURFACE_BIND_SHADER_RESOURCE, true},
      {"render target only", QSVGA_SURFACE_BIND_RENDER_TARGET, false},
      {"screen target adds the bind", QSVGA_SURFACE_SCREENTARGET, true},
   };
   uint32_t sid = 1;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      spy.calls.clear();
      QSVGASurfaceDef d = WithFlags(QSVGATest_Def(), c.flags);
      d.minLOD = 1.5f;
      const uint64_t errors = QSVGATest_Counter("SVGA_ErrorDriver");
      QSVGASurface *s = DefineLoaded(sid++, d);
      auto calls = spy.CallsOf(QELRO_SLOT_DXSetMinLOD);
      if (c.applied) {
         ASSERT_EQ(calls.size(), 1u);
         // The call carries the handle, the guest sid and the raw bits of the float.
         EXPECT_EQ(calls[0].args, (std::vector<uint64_t>{uint32_t(s->rendererHandle), s->sid, FloatBits(1.5f)}));
         EXPECT_NE(s->bindState & QSVGA_BIND_MINLOD, 0u);
      } else {
         EXPECT_TRUE(calls.empty());
         EXPECT_EQ(s->bindState & QSVGA_BIND_MINLOD, 0u);
         if (QSVGATest_HaveStats()) {
            // The refused minimum LOD counts one driver error, but the surface is still defined
            // and loaded.
            EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver"), errors + 1);
         }
      }
   }
   spy.calls.clear();
   DefineLoaded(10, WithFlags(QSVGATest_Def(), QSVGA_SURFACE_BIND_SHADER_RESOURCE));
   EXPECT_EQ(spy.Count(QELRO_SLOT_DXSetMinLOD), 0u) << "a zero minimum LOD is not sent";
}

TEST_F(SurfaceTest, BindStateCountsLegacyRenderTargetSlots)
{
   SVGA3dContext *a = DefineContextLoaded(1);
   SVGA3dContext *b = DefineContextLoaded(2);
   QSVGASurface *s = QSVGASurface_Define(5, ptr(QSVGATest_Def()));
   EXPECT_EQ(s->bindState, 0u);
   // The expected state separates no slot (0x0), one slot (0x1) and more than one (0x3), so a
   // third slot changes nothing. Slots are counted across contexts.
   struct Step {
      SVGA3dContext *c;
      uint32_t slot;
      uint32_t expected;
   } binds[] = {{a, 2, 0x1}, {b, 3, 0x3}, {a, 4, 0x3}};
   for (const Step &st : binds) {
      // The slot is written before the call, which is given the surface but not the slot.
      st.c->renderTargetSids[st.slot] = 5;
      QSVGASurface_BindRenderTarget(s);
      EXPECT_EQ(s->bindState, st.expected);
      QSVGASurfaceDef d = QSVGATest_Def();
      // Surface 6 has no slot naming it, so it starts at 0 however many slots surface 5 holds.
      EXPECT_EQ(QSVGASurface_Define(6, &d)->bindState, 0u);
   }
   // A redefinition recounts from the bindings.
   s = QSVGASurface_Define(5, ptr(QSVGATest_Def()));
   EXPECT_EQ(s->bindState, 0x3u);
   // Unbinding with bit 1 set recounts: two slots left, then one, then none.
   a->renderTargetSids[4] = SVGA3D_NO_ID;
   QSVGASurface_UnbindRenderTarget(s);
   EXPECT_EQ(s->bindState, 0x3u);
   b->renderTargetSids[3] = SVGA3D_NO_ID;
   QSVGASurface_UnbindRenderTarget(s);
   EXPECT_EQ(s->bindState, 0x1u);
   a->renderTargetSids[2] = SVGA3D_NO_ID;
   QSVGASurface_UnbindRenderTarget(s);
   EXPECT_EQ(s->bindState, 0x0u);
}

TEST_F(SurfaceTest, InvalidatingARenderedSurfaceClearsRenderTargetValidity)
{
   SVGA3dContext *c = DefineContextLoaded(1);
   QSVGASurface *s = QSVGASurface_Define(5, ptr(QSVGATest_Def()));
   c->renderTargetSids[6] = 5;
   QSVGASurface_BindRenderTarget(s);
   // All bits are set beforehand so that each one cleared later can be seen.
   c->validBits = 0xF;
   c->rtValidMask = 0x3FF;
   QSVGASurface_Invalidate(s); // clean before: nothing cleared
   EXPECT_EQ(c->validBits, 0xFu);
   // Marks the surface as rendered to, which is the condition under which an invalidation reaches
   // the contexts that have it bound.
   SVGASDirtyCache_SetFully(s, SVGASDIRTY_RENDERED);
   QSVGASurface_Invalidate(s);
   EXPECT_EQ(s->imageState, SVGASDIRTY_INVALIDATED);
   EXPECT_EQ(c->validBits, 0xFu & ~SVGA3D_VALID_RENDERTARGETS);
   // Only slot 6, where the surface is bound, loses its bit: 0x3FF & ~0x40 = 0x3BF.
   EXPECT_EQ(c->rtValidMask, 0x3FFu & ~(1u << 6));
}

TEST_F(SurfaceTest, CheckTextureState)
{
   // For name 1 the value in the table is a sid. Surface 1 is a valid texture, 2 is inactive, 3
   // lacks the shader-resource bind and 4 is a buffer. Sid 99 is not defined.
   QSVGASurface_Define(1, ptr(WithFlags(QSVGATest_Def(), QSVGA_SURFACE_BIND_SHADER_RESOURCE)));
   QSVGASurface_Define(2, ptr(WithFlags(QSVGATest_Def(), QSVGA_SURFACE_BIND_SHADER_RESOURCE | QSVGA_SURFACE_INACTIVE)));
   QSVGASurface_Define(3, ptr(QSVGATest_Def()));
   QSVGASurface_Define(4, ptr(WithFlags(QSVGATest_Def(64, 1, kFmtBuffer), QSVGA_SURFACE_BIND_SHADER_RESOURCE)));
   struct Case {
      const char *name;
      uint32_t state, value;
      bool rejectInactive, colorKeyCheck, mustExist, colorKeyCap;
      bool ok;
      // The expected rise of the driver error counter: 0 when accepted and 1 when refused, except
      // that a missing texture that must exist counts 2.
      uint32_t errors;
   } cases[] = {
      {"name 0", 0, 0, false, false, false, false, false, 1},
      {"name 32", 32, 0, false, false, false, false, true, 0},
      {"name 33", 33, 0, false, false, false, false, false, 1},
      {"name 30 with the colour-key check, no cap", 30, 0, false, true, false, false, false, 1},
      {"name 30 with the colour-key check and the cap", 30, 0, false, true, false, true, true, 0},
      {"name 29 with the colour-key check, no cap", 29, 6, false, true, false, false, true, 0},
      {"limit of name 2: 26 passes", 2, 26, false, false, false, false, true, 0},
      {"limit of name 2: 27 fails", 2, 27, false, false, false, false, false, 1},
      {"limit of name 31: 2 fails", 31, 2, false, false, false, false, false, 1},
      {"name without a limit", 13, 0xFFFFFFF0, false, false, false, false, true, 0},
      {"no texture", 1, 0xFFFFFFFF, true, false, true, false, true, 0},
      {"texture with the shader-resource bind", 1, 1, true, false, true, false, true, 0},
      {"inactive texture, rejected", 1, 2, true, false, true, false, false, 1},
      {"inactive texture, accepted", 1, 2, false, false, true, false, true, 0},
      {"texture without the bind", 1, 3, false, false, true, false, false, 1},
      {"buffer texture", 1, 4, false, false, true, false, false, 1},
      {"missing texture that must exist", 1, 99, false, false, true, false, false, 2},
      {"missing texture that may be absent", 1, 99, false, false, false, false, true, 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Set for each row, on or off, so that no row inherits the capability of the one before.
      SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_TS_COLOR_KEY, c.colorKeyCap);
      const uint64_t errors = QSVGATest_Counter("SVGA_ErrorDriver");
      EXPECT_EQ(QSVGASurface_CheckTextureState(c.state, c.value, c.rejectInactive, c.colorKeyCheck, c.mustExist),
                c.ok);
      if (QSVGATest_HaveStats()) {
         EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver") - errors, c.errors);
      }
   }
}

TEST_F(SurfaceTest, GetActiveRefusesMissingAndInactiveSurfaces)
{
   QSVGASurface *active = QSVGASurface_Define(1, ptr(QSVGATest_Def()));
   QSVGASurface_Define(2, ptr(WithFlags(QSVGATest_Def(), QSVGA_SURFACE_INACTIVE)));
   const uint64_t errors = QSVGATest_Counter("SVGA_ErrorDriver");
   EXPECT_EQ(QSVGASurface_GetActive(1), active);
   EXPECT_EQ(QSVGASurface_GetActive(2), nullptr);
   EXPECT_EQ(QSVGASurface_GetActive(3), nullptr);
   if (QSVGATest_HaveStats()) {
      // The inactive surface and the missing one count one error each; the successful lookup
      // counts none.
      EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver"), errors + 2);
   }
}

TEST_F(SurfaceTest, RedefiningABoundSidKeepsOneRendererSurface)
{
   SVGA3dContext *c = DefineContextLoaded(1);
   // Bound before the first load, so each redefinition has handles to move and a binding to
   // recount.
   c->renderTargetSids[2] = 9;
   c->textureSids[0] = 9;
   QSVGASurface *s = DefineLoaded(9, WithFlags(QSVGATest_Def(), QSVGA_SURFACE_BIND_SHADER_RESOURCE));
   const uint64_t tableBytes = QELMM_GetPoolActiveSize(QELMM_POOL_SVGASURFACETABLE);
   // Each round replaces a loaded surface, so one leaked per round would leave 1000 extra in the
   // counts below.
   for (int i = 0; i < 1000; i++) {
      s = DefineLoaded(9, WithFlags(QSVGATest_Def(), QSVGA_SURFACE_BIND_SHADER_RESOURCE));
      ASSERT_NE(s, nullptr);
   }
   EXPECT_EQ(gQELRenderOpsState.surfaceTypeCounts[QEL3D_SURFACE_TYPE_REPLAY], 1u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DefineSurface) - spy.Count(QELRO_SLOT_DestroySurface), 1u);
   EXPECT_EQ(gSVGA3d.surfaces.count, 1u);
   EXPECT_EQ(c->state.renderTargets[2].sid, s->rendererHandle);
   EXPECT_EQ(c->state.textureStages[0][QEL3D_TS_BIND_TEXTURE], uint32_t(s->rendererHandle));
   // The fresh surface object regains its render target bit from the sid still in the context;
   // nothing here calls the bind function.
   EXPECT_EQ(s->bindState & QSVGA_BIND_LEGACY_RT, QSVGA_BIND_LEGACY_RT);
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_SVGASURFACETABLE), tableBytes);
   EXPECT_EQ(QSVGASurface_LoadedBytes(), s->surfaceBytes);
}

TEST_F(SurfaceTest, SurfaceTableTriggerOnBothEdges)
{
   // Tombstones raise usedBuckets: define and destroy until fewer than
   // 0x20000 buckets are free.
   const uint32_t buckets = gSVGA3d.surfaces.bucketCount;
   uint32_t sid = 0;
   // Each round uses a fresh sid and leaves a tombstone. The loop ends with 0x20001 buckets free,
   // one define short of the limit.
   while (gSVGA3d.surfaces.usedBuckets < buckets - 0x20000 - 1) {
      QSVGASurface_Destroy(QSVGASurface_Define(sid++, ptr(QSVGATest_Def(1, 1))), false);
   }
   // Drops whatever the loop posted, so the checks below see the next defines alone.
   ClearPosted();
   QSVGASurface *s = QSVGASurface_Define(sid++, ptr(QSVGATest_Def(1, 1)));
   // Exactly 0x20000 buckets are free now, which is still enough.
   EXPECT_EQ(gSVGA3d.surfaces.usedBuckets, buckets - 0x20000);
   EXPECT_FALSE(CacheCheckPosted());
   EXPECT_EQ(gReplayFifoCacheCheck, 0);
   QSVGASurface_Destroy(s, false);
   EXPECT_FALSE(CacheCheckPosted()) << "a destroy leaves usedBuckets as it was";
   QSVGASurface_Define(sid++, ptr(QSVGATest_Def(1, 1)));
   // One bucket fewer, 0x1FFFF free, is what posts the action and sets the flag.
   EXPECT_EQ(gSVGA3d.surfaces.usedBuckets, buckets - 0x1FFFF);
   EXPECT_TRUE(CacheCheckPosted());
   EXPECT_EQ(gReplayFifoCacheCheck, 1);
   // The rehash that the action runs drops the tombstones.
   SVGACacheHT_Rehash(&gSVGA3d.surfaces, SVGA_SurfaceStartBucket);
   // The surface defined last is the one still live, and sid - 1 names it because sid was raised
   // after use.
   EXPECT_EQ(gSVGA3d.surfaces.usedBuckets, 1u);
   EXPECT_NE(QSVGASurface_Lookup(sid - 1), nullptr);
}

} // namespace
