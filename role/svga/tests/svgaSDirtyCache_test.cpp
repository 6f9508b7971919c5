// The surface dirty cache over surfaces of the device model (defined, not
// loaded).
#include "role/svga/tests/qsvgaFixture.h"

namespace {

class DirtyCacheTest : public DeviceModelTest {
 protected:
   // A function that returns a value cannot use ASSERT, so a failed definition is reported here
   // and the null still reaches the caller.
   QSVGASurface *Surface(uint32_t sid, uint32_t slices, uint32_t mips, uint32_t w = 256)
   {
      QSVGASurfaceDef d = QSVGATest_Def(w, w);
      d.arraySize = slices;
      d.numMipLevels = mips;
      QSVGASurface *s = QSVGASurface_Define(sid, &d);
      EXPECT_NE(s, nullptr);
      return s;
   }
};

TEST_F(DirtyCacheTest, EdgeCases)
{
   SVGASDirtyCache_SetMode(SVGASDIRTY_MODE_NORMAL);
   {
      SCOPED_TRACE("one image: the whole surface takes the state");
      QSVGASurface *s = Surface(1, 1, 1);
      EXPECT_TRUE(SVGASDirtyCache_SetImageState(s, 0, 0, SVGASDIRTY_RENDERED));
      EXPECT_EQ(s->imageState, SVGASDIRTY_RENDERED);
      // The entry count begins at SVGASDIRTY_RESERVED, so this value means that no entry was
      // taken: with a single image, imageState holds the state itself.
      EXPECT_EQ(SVGASDirtyCache_EntryCount(), SVGASDIRTY_RESERVED);
   }
   {
      SCOPED_TRACE("3 slices x 4 mips, uniform 1, one image set to 2");
      QSVGASurface *s = Surface(2, 3, 4);
      SVGASDirtyCache_SetFully(s, SVGASDIRTY_RENDERED);
      EXPECT_TRUE(SVGASDirtyCache_SetImageState(s, 1, 2, SVGASDIRTY_INVALIDATED));
      // From SVGASDIRTY_RESERVED upwards, imageState is no longer a state but refers to the
      // surface's entry. The split must leave the other 11 images in the old uniform state.
      ASSERT_GE(s->imageState, SVGASDIRTY_RESERVED);
      EXPECT_EQ(SVGASDirtyCache_ArrayBytes(), 12u) << "kind 2: one word per slice";
      for (uint32_t slice = 0; slice < 3; slice++) {
         for (uint32_t mip = 0; mip < 4; mip++) {
            EXPECT_EQ(SVGASDirtyCache_GetImageState(s, slice, mip),
                      slice == 1 && mip == 2 ? SVGASDIRTY_INVALIDATED : SVGASDIRTY_RENDERED)
               << slice << "/" << mip;
         }
      }
   }
   {
      SCOPED_TRACE("a zero surface split reads 0 elsewhere");
      QSVGASurface *s = Surface(3, 2, 2);
      // The zero state describes a whole surface and is not handed down to the images in a split;
      // the three that were not marked read as clean.
      SVGASDirtyCache_SetFully(s, SVGASDIRTY_ZERO);
      EXPECT_TRUE(SVGASDirtyCache_SetImageState(s, 1, 1, SVGASDIRTY_RENAMED));
      EXPECT_EQ(SVGASDirtyCache_GetImageState(s, 0, 0), SVGASDIRTY_CLEAN);
      EXPECT_EQ(SVGASDirtyCache_GetImageState(s, 0, 1), SVGASDIRTY_CLEAN);
      EXPECT_EQ(SVGASDirtyCache_GetImageState(s, 1, 0), SVGASDIRTY_CLEAN);
      EXPECT_EQ(SVGASDirtyCache_GetImageState(s, 1, 1), SVGASDIRTY_RENAMED);
   }
   {
      SCOPED_TRACE("two deferred updates leave their bounding rectangle");
      QSVGASurface *s = Surface(4, 1, 1);
      EXPECT_TRUE(SVGASDirtyCache_DeferUpdate(s, {0, 0, 10, 10}));
      // The right edges are 0 + 10 and 5 + 10, so the union runs from 0 to 15, and the same holds
      // vertically.
      EXPECT_TRUE(SVGASDirtyCache_DeferUpdate(s, {5, 5, 10, 10}));
      SVGA3dBox box;
      SVGASDirtyCache_GetDeferredBox(&box, s);
      EXPECT_EQ(box.x, 0u);
      EXPECT_EQ(box.y, 0u);
      EXPECT_EQ(box.w, 15u);
      EXPECT_EQ(box.h, 15u);
      EXPECT_EQ(box.d, 1u);
   }
   {
      SCOPED_TRACE("cleanup in mode 0 untracks everything");
      // Surfaces 2, 3 and 4 are still tracked from the blocks above. Mode 0 gives up their mixed
      // or deferred state, and they end as uniformly clean.
      SVGASDirtyCache_SetMode(SVGASDIRTY_MODE_NOTRACKING);
      SVGASDirtyCache_Cleanup();
      EXPECT_EQ(SVGASDirtyCache_EntryCount(), SVGASDIRTY_RESERVED);
      EXPECT_EQ(SVGASDirtyCache_ArrayBytes(), 0u);
      uint32_t sid, cursor;
      EXPECT_FALSE(SVGASDirtyCache_FirstTracked(&sid, &cursor));
      for (uint32_t id : {2u, 3u, 4u}) {
         EXPECT_EQ(QSVGASurface_Lookup(id)->imageState, SVGASDIRTY_CLEAN) << id;
      }
   }
}

TEST_F(DirtyCacheTest, ImagesOutsideTheSurfaceAreRefused)
{
   // A width of 0x10000 has a full chain of 17 levels, so mip 16 does exist on the surface; the
   // cache nevertheless tracks no level beyond 15.
   QSVGASurfaceDef big = QSVGATest_Def(0x10000, 1);
   big.numMipLevels = 17;
   QSVGASurface *deep = QSVGASurface_Define(1, &big);
   ASSERT_NE(deep, nullptr);
   QSVGASurface *s = Surface(2, 2, 3);
   QSVGASurfaceDef autoMip = QSVGATest_Def(16, 16);
   // A 16x16 surface has the levels 16, 8, 4, 2 and 1. With this flag mip 4 can be tracked and mip
   // 5 is the first to be refused.
   autoMip.flagsLow = uint32_t(QSVGA_SURFACE_AUTOGENMIPMAPS);
   QSVGASurface *chain = QSVGASurface_Define(3, &autoMip); // 5 levels at the renderer
   ASSERT_NE(chain, nullptr);
   const uint64_t errors = QSVGATest_Counter("SVGA_ErrorDriver");

   struct Case {
      const char *name;
      QSVGASurface *s;
      uint32_t slice, mip;
   } refused[] = {
      {"mip 16 of a 17-level surface", deep, 0, 16},
      {"slice equal to the array size", s, 2, 0},
      {"mip equal to the mip count", s, 0, 3},
      {"mip beyond the full chain", chain, 0, 5},
      {"slice far out", s, 0xFFFFFFFF, 0},
   };
   for (const Case &c : refused) {
      SCOPED_TRACE(c.name);
      // A refusal must leave the surface as it was and, as checked after the loop, must not use up
      // an entry.
      const uint16_t before = c.s->imageState;
      EXPECT_FALSE(SVGASDirtyCache_SetImageState(c.s, c.slice, c.mip, SVGASDIRTY_RENDERED));
      EXPECT_EQ(c.s->imageState, before);
   }
   EXPECT_EQ(SVGASDirtyCache_EntryCount(), SVGASDIRTY_RESERVED);
   if (QSVGATest_HaveStats()) {
      // Each of the five refused rows raises the driver error counter once. The check runs only
      // where the statistics are available.
      EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver"), errors + 5);
   }
   // The last images that exist are tracked.
   EXPECT_TRUE(SVGASDirtyCache_SetImageState(deep, 0, 15, SVGASDIRTY_RENDERED));
   EXPECT_EQ(SVGASDirtyCache_GetImageState(deep, 0, 15), SVGASDIRTY_RENDERED);
   EXPECT_EQ(SVGASDirtyCache_GetImageState(deep, 0, 14), SVGASDIRTY_CLEAN);
   EXPECT_TRUE(SVGASDirtyCache_SetImageState(chain, 0, 4, SVGASDIRTY_RENDERED));
   EXPECT_TRUE(SVGASDirtyCache_SetImageState(s, 1, 2, SVGASDIRTY_RENAMED));
   EXPECT_EQ(SVGASDirtyCache_GetImageState(s, 1, 2), SVGASDIRTY_RENAMED);
   // A query outside the surface answers with the unknown state, where a mark returns false.
   EXPECT_EQ(SVGASDirtyCache_GetImageState(s, 2, 0), SVGASDIRTY_UNKNOWN);
   EXPECT_FALSE(SVGASDirtyCache_IsFullyClean(deep));
}

// Fills every entry with surfaces whose images are mixed (rendered and
// renamed), which no cleanup step may drop in mode 1.
class FullDirtyCacheTest : public DirtyCacheTest {
 protected:
   // A failed ASSERT leaves only this helper, not the test that called it, so the tests go on with
   // whatever was filled so far.
   void Fill()
   {
      SVGASDirtyCache_SetMode(SVGASDIRTY_MODE_NORMAL);
      // The loop ends because each surface adds one entry. Two slices are needed for that, as a
      // surface with one image would keep its state in imageState.
      for (uint32_t sid = 1; SVGASDirtyCache_EntryCount() < SVGASDIRTY_ENTRIES; sid++) {
         QSVGASurface *s = Surface(sid, 2, 1, 4);
         ASSERT_TRUE(SVGASDirtyCache_SetImageState(s, 0, 0, SVGASDIRTY_RENDERED));
         // The first mark has already split the surface; this one makes its images differ without
         // taking another entry.
         ASSERT_TRUE(SVGASDirtyCache_SetImageState(s, 1, 0, SVGASDIRTY_RENAMED));
         last = sid;
      }
   }
   uint32_t last = 0;
};

TEST_F(FullDirtyCacheTest, ASplitThatFindsNoEntryIsSkipped)
{
   Fill();
   // One entry per surface and sids counted from 1 make the last sid equal to the number of
   // entries that can be used.
   EXPECT_EQ(last, SVGASDIRTY_ENTRIES - SVGASDIRTY_RESERVED);
   const uint64_t skipped = QSVGATest_Counter("SVGASDirtyCache_MarkSkipped");
   QSVGASurface *s = Surface(100000, 2, 1, 4);
   EXPECT_FALSE(SVGASDirtyCache_SetImageState(s, 1, 0, SVGASDIRTY_RENDERED));
   // The mark is dropped as a whole: the surface stays clean and does not fall back to a uniform
   // rendered state.
   EXPECT_EQ(s->imageState, SVGASDIRTY_CLEAN);
   EXPECT_FALSE(SVGASDirtyCache_DeferUpdate(s, {0, 0, 1, 1}));
   EXPECT_EQ(SVGASDirtyCache_EntryCount(), SVGASDIRTY_ENTRIES);
   if (QSVGATest_HaveStats()) {
      // The image mark and the deferred update count as one skip each.
      EXPECT_EQ(QSVGATest_Counter("SVGASDirtyCache_MarkSkipped"), skipped + 2);
   }
   // Every tracked surface kept its images.
   EXPECT_EQ(SVGASDirtyCache_GetImageState(QSVGASurface_Lookup(last), 1, 0), SVGASDIRTY_RENAMED);
}

TEST_F(FullDirtyCacheTest, ASplitInModeZeroRunsTheCleanupAndGoesOn)
{
   Fill();
   SVGASDirtyCache_SetMode(SVGASDIRTY_MODE_NOTRACKING);
   QSVGASurface *s = Surface(100000, 2, 1, 4);
   // In mode 0 the full table is not final: the mark itself runs the cleanup, which drops the
   // state of all the filled surfaces, and then takes an entry for this one.
   EXPECT_TRUE(SVGASDirtyCache_SetImageState(s, 1, 0, SVGASDIRTY_RENDERED));
   EXPECT_EQ(SVGASDirtyCache_EntryCount(), SVGASDIRTY_RESERVED + 1);
   EXPECT_EQ(SVGASDirtyCache_GetImageState(s, 1, 0), SVGASDIRTY_RENDERED);
   EXPECT_EQ(SVGASDirtyCache_GetImageState(s, 0, 0), SVGASDIRTY_CLEAN);
   // The price of going on is that the rendered and renamed marks made by Fill are gone.
   EXPECT_EQ(QSVGASurface_Lookup(last)->imageState, SVGASDIRTY_CLEAN);
}

TEST_F(DirtyCacheTest, CleanupCollapsesUniformSurfaces)
{
   SVGASDirtyCache_SetMode(SVGASDIRTY_MODE_NORMAL);
   // Both images get the states a and b. Cleanup can fold a surface back into imageState only when
   // the two are equal; the last row differs and must keep its entry.
   struct Case {
      uint32_t a, b;
      uint32_t after; // uniform state, or 0xFF: still tracked
   } cases[] = {
      {SVGASDIRTY_CLEAN, SVGASDIRTY_CLEAN, SVGASDIRTY_CLEAN},
      {SVGASDIRTY_RENDERED, SVGASDIRTY_RENDERED, SVGASDIRTY_RENDERED},
      {SVGASDIRTY_INVALIDATED, SVGASDIRTY_INVALIDATED, SVGASDIRTY_INVALIDATED},
      {SVGASDIRTY_RENAMED, SVGASDIRTY_RENAMED, SVGASDIRTY_RENAMED},
      {SVGASDIRTY_RENDERED, SVGASDIRTY_RENAMED, 0xFF},
   };
   uint32_t sid = 1;
   for (const Case &c : cases) {
      QSVGASurface *s = Surface(sid++, 2, 1);
      // Split with a third state first so that the surface is tracked.
      SVGASDirtyCache_SetFully(s, c.a == SVGASDIRTY_RENDERED ? SVGASDIRTY_INVALIDATED : SVGASDIRTY_RENDERED);
      ASSERT_TRUE(SVGASDirtyCache_SetImageState(s, 0, 0, c.a));
      ASSERT_TRUE(SVGASDirtyCache_SetImageState(s, 1, 0, c.b));
   }
   SVGASDirtyCache_Cleanup();
   // The sids were handed out in row order, so counting from 1 again pairs each surface with its
   // case.
   sid = 1;
   for (const Case &c : cases) {
      const QSVGASurface *s = QSVGASurface_Lookup(sid++);
      if (c.after == 0xFF) {
         EXPECT_GE(s->imageState, SVGASDIRTY_RESERVED);
      } else {
         EXPECT_EQ(s->imageState, c.after) << c.a << "/" << c.b;
      }
   }
}

TEST_F(DirtyCacheTest, DeferredRectanglesClampToTheirFields)
{
   struct Case {
      SVGASDirtyRect first, second;
      // The box is listed as x, y, z, w, h, d, and no coordinate or size may exceed 0xFFFF. In the
      // first row the right edge is 0xFFF0 + 0x20 = 0x10010, so the width of the union stops at
      // 0xFFFF. In the last row the second rectangle is empty but still pulls y down to 0.
      SVGA3dBox expected;
   } cases[] = {
      {{0xFFF0, 0, 0x20, 1}, {0, 0, 1, 1}, {0, 0, 0, 0xFFFF, 1, 1}},
      {{0, 0xFFFF, 1, 0xFFFF}, {0, 0, 1, 1}, {0, 0, 0, 1, 0xFFFF, 1}},
      {{0x1FFFF, 0x10000, 0x1FFFF, 0xFFFFFFFF}, {0x1FFFF, 0x10000, 1, 1}, {0xFFFF, 0xFFFF, 0, 0xFFFF, 0xFFFF, 1}},
      {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0, 0, 0}, {0xFFFF, 0, 0, 0xFFFF, 0xFFFF, 1}},
   };
   uint32_t sid = 1;
   for (const Case &c : cases) {
      // Deferred rectangles add up on a surface, so each row needs a new one.
      QSVGASurface *s = Surface(sid++, 1, 1);
      ASSERT_TRUE(SVGASDirtyCache_DeferUpdate(s, c.first));
      ASSERT_TRUE(SVGASDirtyCache_DeferUpdate(s, c.second));
      SVGA3dBox box;
      SVGASDirtyCache_GetDeferredBox(&box, s);
      EXPECT_EQ(box.x, c.expected.x) << sid;
      EXPECT_EQ(box.y, c.expected.y) << sid;
      EXPECT_EQ(box.w, c.expected.w) << sid;
      EXPECT_EQ(box.h, c.expected.h) << sid;
   }
}

TEST_F(DirtyCacheTest, TooFullAtItsCountAndByteEdges)
{
   SVGASDirtyCache_SetMode(SVGASDIRTY_MODE_NORMAL);
   uint32_t sid = 1;
   // 16373 entries is the highest count that is not yet too full; the next surface crosses the
   // edge.
   while (SVGASDirtyCache_EntryCount() < 16373) {
      QSVGASurface *s = Surface(sid++, 2, 1, 4);
      ASSERT_TRUE(SVGASDirtyCache_SetImageState(s, 1, 0, SVGASDIRTY_RENDERED));
   }
   EXPECT_FALSE(SVGASDirtyCache_TooFull());
   EXPECT_FALSE(CacheCheckPosted());
   QSVGASurface *s = Surface(sid++, 2, 1, 4);
   ASSERT_TRUE(SVGASDirtyCache_SetImageState(s, 1, 0, SVGASDIRTY_RENDERED));
   EXPECT_EQ(SVGASDirtyCache_EntryCount(), 16374u);
   EXPECT_TRUE(SVGASDirtyCache_TooFull());
   // The mark that crosses the limit also posts the cache check; no separate call asks for it.
   EXPECT_TRUE(CacheCheckPosted());
   EXPECT_EQ(gReplayFifoCacheCheck, 1);
   SVGASDirtyCache_SetMode(SVGASDIRTY_MODE_NOTRACKING);
   SVGASDirtyCache_Cleanup();
   // The count has to be back under its limit here, otherwise the byte limit below could not be
   // seen on its own.
   ASSERT_FALSE(SVGASDirtyCache_TooFull());

   // Bytes: arrays of 0x4BFFC bytes are not too full, 0x4C000 are.
   ClearPosted();
   SVGASDirtyCache_SetMode(SVGASDIRTY_MODE_NORMAL);
   // One word per slice makes 38912 * 4 = 0x26000 bytes for a and 4 bytes less for b. Two entries
   // are far from the count limit, so only the bytes can trigger.
   QSVGASurface *a = Surface(200000, 38912, 1, 1);
   QSVGASurface *b = Surface(200001, 38911, 1, 1);
   ASSERT_TRUE(SVGASDirtyCache_SetImageState(a, 1, 0, SVGASDIRTY_RENDERED));
   ASSERT_TRUE(SVGASDirtyCache_SetImageState(b, 1, 0, SVGASDIRTY_RENDERED));
   EXPECT_EQ(SVGASDirtyCache_ArrayBytes(), 0x4BFFCu);
   EXPECT_FALSE(SVGASDirtyCache_TooFull());
   EXPECT_FALSE(CacheCheckPosted());
   // Untracking gives b's array back, so b2 brings the total to exactly twice 0x26000, which is
   // 0x4C000.
   SVGASDirtyCache_Untrack(b);
   QSVGASurface *b2 = Surface(200003, 38912, 1, 1);
   ASSERT_TRUE(SVGASDirtyCache_SetImageState(b2, 1, 0, SVGASDIRTY_RENDERED));
   EXPECT_EQ(SVGASDirtyCache_ArrayBytes(), 0x4C000u);
   EXPECT_TRUE(SVGASDirtyCache_TooFull());
   EXPECT_TRUE(CacheCheckPosted());
}

TEST_F(DirtyCacheTest, QueriesOfUniformAndTrackedSurfaces)
{
   SVGASDirtyCache_SetMode(SVGASDIRTY_MODE_NORMAL);
   QSVGASurface *s = Surface(1, 2, 2);
   EXPECT_TRUE(SVGASDirtyCache_IsFullyClean(s));
   EXPECT_TRUE(SVGASDirtyCache_IsFully(s, SVGASDIRTY_CLEAN));
   EXPECT_FALSE(SVGASDirtyCache_HasImageIn(s, SVGASDIRTY_RENDERED));
   SVGASDirtyCache_SetFully(s, SVGASDIRTY_RENAMED);
   // On a uniform surface this resets the one state; on the tracked surface further down it cleans
   // only the renamed images and leaves the rendered one.
   SVGASDirtyCache_ClearRenamed(s);
   EXPECT_EQ(s->imageState, SVGASDIRTY_CLEAN);
   ASSERT_TRUE(SVGASDirtyCache_SetImageState(s, 0, 1, SVGASDIRTY_RENAMED));
   ASSERT_TRUE(SVGASDirtyCache_SetImageState(s, 1, 0, SVGASDIRTY_RENDERED));
   EXPECT_FALSE(SVGASDirtyCache_IsFullyClean(s));
   EXPECT_TRUE(SVGASDirtyCache_HasImageIn(s, SVGASDIRTY_RENAMED));
   EXPECT_FALSE(SVGASDirtyCache_IsFully(s, SVGASDIRTY_RENDERED));
   SVGASDirtyCache_ClearRenamed(s);
   EXPECT_FALSE(SVGASDirtyCache_HasImageIn(s, SVGASDIRTY_RENAMED));
   EXPECT_EQ(SVGASDirtyCache_GetImageState(s, 1, 0), SVGASDIRTY_RENDERED);
   // Mode 2: a rendered mark covers the whole surface.
   SVGASDirtyCache_SetMode(SVGASDIRTY_MODE_WHOLE);
   ASSERT_TRUE(SVGASDirtyCache_SetImageState(s, 0, 0, SVGASDIRTY_RENDERED));
   EXPECT_EQ(s->imageState, SVGASDIRTY_RENDERED);
   // The surface was tracked until this mark, so the change to a uniform state also has to give
   // its entry back.
   EXPECT_EQ(SVGASDirtyCache_EntryCount(), SVGASDIRTY_RESERVED);
   // A deferred entry gives way to per-image state.
   ASSERT_TRUE(SVGASDirtyCache_DeferUpdate(s, {1, 2, 3, 4}));
   EXPECT_TRUE(SVGASDirtyCache_IsDeferred(s));
   EXPECT_FALSE(SVGASDirtyCache_IsFullyClean(s));
   SVGASDirtyCache_SetMode(SVGASDIRTY_MODE_NORMAL);
   ASSERT_TRUE(SVGASDirtyCache_SetImageState(s, 1, 1, SVGASDIRTY_INVALIDATED));
   EXPECT_FALSE(SVGASDirtyCache_IsDeferred(s));
   // The split starts from clean images: neither the earlier rendered state nor the deferred
   // rectangle carries over to the images that were not marked.
   EXPECT_EQ(SVGASDirtyCache_GetImageState(s, 0, 0), SVGASDIRTY_CLEAN);
   EXPECT_EQ(SVGASDirtyCache_GetImageState(s, 1, 1), SVGASDIRTY_INVALIDATED);
}

} // namespace
