// The software fallbacks, the async buffers and render recording, on the
// in-memory renderer (MemRenderer with the fallbacks) and, where the arguments of a call
// matter, on the spy.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "platform/qelbase/region.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsCaps.h"
#include "public/qelRenderOpsFallback.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsStats.h"
#include "public/qelRenderRecord.h"
#include "renderers/testsupport/memRenderer.h"
#include "renderers/testsupport/spyRenderOps.h"

// Drives the software fallbacks, async buffers and render recording through the installed table of
// operations and checks the resulting pixels, map counts and calls. The fixture installs the
// in-memory renderer, which really stores images and guards their edges. Tests that care about
// arguments use the spy's table instead. Both share global state, so SetUp and TearDown bracket it
// in a fixed order, and a capability change must be cached again before it counts. Derived
// fixtures add a change map surface or a reset of the recording state.
QELSTAT_DECLARE_ALWAYS_COUNTER(QELRenderOps_PaletteBltFallback_MultiMap);
QELSTAT_DECLARE_ALWAYS_COUNTER(QELRenderOps_PaletteBltFallback_Map);

namespace {

// Global so that the captureless lambda in SetUp can append to it; SetUp empties it for each test.
std::vector<uint32_t> gPosted;

// Leaves a powered-on state with the in-memory renderer installed before each test, and undoes it
// afterwards in reverse order.
class FallbackTest : public ::testing::Test {
 protected:
   void SetUp() override
   {
      // The reset comes first, since it would wipe the two hooks set below.
      QELRenderOpsSeams_Reset();
      // Reports the lock as held, so the tests need not take one.
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t a) { gPosted.push_back(a); };
      gPosted.clear();
      QELRenderOpsStats_Reset();
      QELRenderOps_PowerOn();
      Install(fr.Table());
   }
   void TearDown() override
   {
      // Runs after each test, so a stray write fails the test that made it even if its own checks
      // missed it.
      EXPECT_TRUE(fr.GuardsIntact()) << "a write past an image";
      QELRenderOps_ClearOps();
      QELRenderOps_PowerOff();
      QELRenderOpsSeams_Reset();
   }
   void Install(const QELRenderOps *t)
   {
      // The table is set before its capabilities are cached, so the cache belongs to the renderer
      // now in place.
      QELRenderOps_SetOps(t);
      QELRenderOps_CacheQELCaps();
   }
   void Caps(uint32_t mask)
   {
      // Both renderers get the mask, so it holds whichever is installed. Without the new caching
      // below, the earlier mask would stay in effect.
      fr.qelCapMask = mask;
      spy.qelCapMask = mask;
      QELRenderOps_CacheQELCaps();
   }

   // Defines a surface through the active table, so a renderer must be installed. The defaults
   // give one mip, one array element, one sample and a depth of 1.
   uint32_t Define(uint32_t format, uint32_t w, uint32_t h, uint32_t mips = 1, uint32_t array = 1,
                   uint32_t samples = 1, uint32_t depth = 1)
   {
      // Width goes in the low 32 bits and height in the high 32: 8 x 4 is passed as
      // 0x0000000400000008. The widening casts come before the shift, since shifting a 32-bit
      // value by 32 is undefined.
      return QELRenderOps_DefineSurfaceInternal(&gQELRenderOpsState.active, 0, 0, 2, 0,
                                                QEL3D_SURFACE_TYPE_REPLAY, format, mips, samples, 0, 0,
                                                uint64_t(w) | uint64_t(h) << 32, depth, array, 0);
   }
   // The image must exist: a failed EXPECT_NE is recorded but does not return, and the next line
   // dereferences the pointer. ASSERT_NE cannot be used in a function that returns a value.
   MemRenderer::GuardedImage &Img(uint32_t sid, uint32_t face = 0, uint32_t mip = 0)
   {
      MemRenderer::GuardedImage *i = fr.Image(sid, face, mip);
      EXPECT_NE(i, nullptr);
      return *i;
   }
   // Works on face 0, mip 0 of surfaces with four bytes per texel. With a row pitch of 32, texel
   // (3, 1) lies at byte 1 * 32 + 3 * 4 = 44. The result is a reference, so tests both read and
   // write through it.
   uint32_t &Px(uint32_t sid, uint32_t x, uint32_t y)
   {
      MemRenderer::GuardedImage &i = Img(sid);
      return *reinterpret_cast<uint32_t *>(i.data() + size_t(y) * i.rowPitch + size_t(x) * 4);
   }
   void Pattern(uint32_t sid, uint32_t seed)
   {
      MemRenderer::GuardedImage &i = Img(sid);
      for (size_t b = 0; b < i.size(); b++) {
         // Byte b is seed + 7b modulo 256, so seed 3 gives 3, 10, 17. Neighbouring bytes differ,
         // which exposes shifted or partial writes.
         i.data()[b] = uint8_t(seed + b * 7);
      }
   }

   MemRenderer fr{MemRenderer::Mode::Fallbacks};
   SpyRenderOps spy;
   // A member, so the spy's table lives as long as the fixture when a test installs it.
   QELRenderOps spyTable{};
};

constexpr uint32_t kARGB = SVGA3D_A8R8G8B8;

// ---- the in-memory renderer itself ----

TEST_F(FallbackTest, AWriteOneBytePastAnImageIsFoundOnEitherSide)
{
   for (int side : {-1, +1}) {
      uint32_t sid = Define(kARGB, 4, 4);
      MemRenderer::GuardedImage &i = Img(sid);
      // The byte just before the image, or the first one after it.
      uint8_t *past = side < 0 ? i.data() - 1 : i.data() + i.size();
      EXPECT_TRUE(fr.GuardsIntact());
      // Kept so that the guard can be restored. Flipping one bit changes it whatever its value,
      // and leaving it changed would fail the check in TearDown.
      const uint8_t was = *past;
      *past ^= 1;
      EXPECT_FALSE(fr.GuardsIntact()) << side;
      *past = was;
   }
}

TEST_F(FallbackTest, MapsAreCountedAndHandOutTheBoxInPlace)
{
   uint32_t sid = Define(kARGB, 8, 4);
   Pattern(sid, 1);
   QELRenderOpsImage img = {sid, 0, 0};
   // Position (2, 1, 0), then size 3 x 2 x 1.
   QELRenderOpsBox box = {2, 1, 0, 3, 2, 1};
   QELRenderOpsMapping a, b;
   QELRenderOps_MapSurfaceBoxWith(fr.Table(), &img, &box, QELRO_MAP_READ, &a);
   // The same box is mapped a second time while the first mapping is open, so the counters must
   // reach two.
   QELRenderOps_MapSurfaceBoxWith(fr.Table(), &img, &box, QELRO_MAP_READ, &b);
   // One row of 32 bytes plus two texels of 4 puts the pointer 40 bytes into the image, with no
   // copy in between.
   EXPECT_EQ(a.data, Img(sid).data() + 1 * Img(sid).rowPitch + 2 * 4);
   EXPECT_EQ(a.width, 3u);
   EXPECT_EQ(a.height, 2u);
   // The pitch is that of the whole image, 8 * 4, not of the mapped box, 3 * 4; rows must be
   // stepped with it.
   EXPECT_EQ(a.rowPitch, 32u);
   EXPECT_EQ(fr.openMaps, 2u);
   QELRenderOps_UnmapSurfaceBoxWith(fr.Table(), &b);
   QELRenderOps_UnmapSurfaceBoxWith(fr.Table(), &a);
   EXPECT_EQ(fr.maps, 2u);
   EXPECT_EQ(fr.openMaps, 0u);
   // The maximum stays at two after both are unmapped, while openMaps falls back to zero.
   EXPECT_EQ(fr.maxOpenMaps, 2u);
   EXPECT_EQ(fr.badCalls, 0u) << fr.firstBadCall;
   // Garbage only with a discard map, and only inside the box.
   fr.garbageOnDiscard = true;
   std::vector<uint8_t> before = Img(sid).Bytes();
   QELRenderOps_MapSurfaceBoxWith(fr.Table(), &img, &box, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &a);
   QELRenderOps_UnmapSurfaceBoxWith(fr.Table(), &a);
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         // Half-open bounds: x 2 to 4 and y 1 to 2 belong to the box.
         bool in = x >= 2 && x < 5 && y >= 1 && y < 3;
         uint32_t was;
         memcpy(&was, before.data() + (y * 8 + x) * 4, 4);
         EXPECT_EQ(Px(sid, x, y), in ? 0xCDCDCDCDu : was) << x << "," << y;
      }
   }
}

// ---- colour fill ----

TEST_F(FallbackTest, ColorFillLeavesEveryTexelOutsideTheRectangleWhenDiscardGivesGarbage)
{
   uint32_t sid = Define(kARGB, 8, 8);
   Pattern(sid, 3);
   std::vector<uint8_t> before(Img(sid).data(), Img(sid).data() + Img(sid).size());
   // A fill that mapped the whole level with discard would turn the texels around the rectangle
   // into garbage. Mapping just the rectangle keeps them.
   fr.garbageOnDiscard = true;
   QELRenderOpsImage img = {sid, 0, 0};
   // x, y, width and height: columns 2 to 4 and rows 3 to 4.
   QELRenderOpsRect rect = {2, 3, 3, 2};
   QELRenderOpsCall_BasicColorFill(&img, 0x80FF0011, &rect, 0, 0);
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         uint32_t was;
         memcpy(&was, before.data() + (y * 8 + x) * 4, 4);
         bool in = x >= 2 && x < 5 && y >= 3 && y < 5;
         EXPECT_EQ(Px(sid, x, y), in ? 0x80FF0011u : was) << x << "," << y;
      }
   }
   EXPECT_EQ(fr.maps, 1u);
   // The global count is back at zero, so the fill's one map was also unmapped.
   EXPECT_EQ(gQELRenderOpsState.mapCount, 0u);
}

TEST_F(FallbackTest, ColorFillOfWideAndBlockFormatsWritesNothingAndIsCounted)
{
   // One format has 16 bytes per texel, the other stores 4 x 4 blocks; neither can take a single
   // 32-bit colour per texel.
   for (uint32_t format : {uint32_t(SVGA3D_R32G32B32A32_FLOAT), uint32_t(SVGA3D_DXT1)}) {
      SCOPED_TRACE(format);
      // Reset for each format, so the count below is one and not a running total.
      QELRenderOpsStats_Reset();
      uint32_t sid = Define(format, 8, 8);
      Pattern(sid, 9);
      std::vector<uint8_t> before(Img(sid).data(), Img(sid).data() + Img(sid).size());
      QELRenderOpsImage img = {sid, 0, 0};
      QELRenderOpsRect rect = {0, 0, 8, 8};
      fr.maps = 0;
      QELRenderOpsCall_BasicColorFill(&img, 0xFFFFFFFF, &rect, 0, 0);
      // The format is refused before anything is mapped, not after.
      EXPECT_EQ(fr.maps, 0u);
      EXPECT_EQ(memcmp(before.data(), Img(sid).data(), before.size()), 0);
#if QEL_BUILD_STATS
      EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::FallbackGuestError), 1u);
#endif
   }
}

TEST_F(FallbackTest, ColorFillClipsGuestRectanglesToTheLevel)
{
   // The wrapping row matters most: 4 + 0xFFFFFFFE is 2 in 32 bits, so a right edge computed that
   // way would lie left of the start and fill nothing. The clipped span must reach 8. In the row
   // beyond the edge, 6 + 9 = 15 is likewise cut to 8.
   struct Case {
      const char *name;
      QELRenderOpsRect rect;
      uint32_t x0, y0, x1, y1; // expected filled span, x1 == x0 for none
   } cases[] = {
      {"inside", {1, 2, 3, 4}, 1, 2, 4, 6},
      {"edge", {6, 6, 2, 2}, 6, 6, 8, 8},
      {"beyond the edge", {6, 7, 9, 9}, 6, 7, 8, 8},
      {"wraps in 32 bits", {4, 4, 0xFFFFFFFE, 0xFFFFFFFE}, 4, 4, 8, 8},
      {"starts outside", {8, 0, 4, 4}, 0, 0, 0, 0},
      {"empty width", {2, 2, 0, 3}, 0, 0, 0, 0},
      {"empty height", {2, 2, 3, 0}, 0, 0, 0, 0},
      {"far outside", {0x80000000u, 0x80000000u, 4, 4}, 0, 0, 0, 0},
   };
   uint32_t sid = Define(kARGB, 8, 8);
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Cleared for each row because all rows share one surface; a texel filled earlier would
      // otherwise count as written.
      memset(Img(sid).data(), 0, Img(sid).size());
      fr.maps = 0;
      QELRenderOpsImage img = {sid, 0, 0};
      QELRenderOpsCall_BasicColorFill(&img, 0xAABBCCDD, &c.rect, 0, 0);
      // A rectangle with nothing left after clipping must not map at all.
      EXPECT_EQ(fr.maps, c.x1 > c.x0 ? 1u : 0u);
      for (uint32_t y = 0; y < 8; y++) {
         for (uint32_t x = 0; x < 8; x++) {
            bool in = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
            ASSERT_EQ(Px(sid, x, y), in ? 0xAABBCCDDu : 0u) << x << "," << y;
         }
      }
   }
}

TEST_F(FallbackTest, ColorFillReadsTheColourAsA8R8G8B8InEveryFourByteLayout)
{
   // 0x80FF4020: alpha 0x80, red 0xFF, green 0x40, blue 0x20.
   struct Case {
      uint32_t format;
      uint8_t bytes[4]; // one filled texel in memory order
   } cases[] = {
      {SVGA3D_A8R8G8B8, {0x20, 0x40, 0xFF, 0x80}},
      // The unused byte of an X format reads as opaque.
      {SVGA3D_X8R8G8B8, {0x20, 0x40, 0xFF, 0xFF}},
      {SVGA3D_B8G8R8A8_UNORM, {0x20, 0x40, 0xFF, 0x80}},
      {SVGA3D_B8G8R8X8_UNORM, {0x20, 0x40, 0xFF, 0xFF}},
      {SVGA3D_R8G8B8A8_UNORM, {0xFF, 0x40, 0x20, 0x80}},
      // sRGB: the colour channels encoded as the clear of an sRGB view
      // writes them (0x40 -> 137, 0x20 -> 99), alpha as it stands.
      {SVGA3D_R8G8B8A8_UNORM_SRGB, {0xFF, 0x89, 0x63, 0x80}},
      {SVGA3D_B8G8R8A8_UNORM_SRGB, {0x63, 0x89, 0xFF, 0x80}},
      // Integer texels have no colour reading: the word as it stands.
      {SVGA3D_R8G8B8A8_UINT, {0x20, 0x40, 0xFF, 0x80}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.format);
      uint32_t sid = Define(c.format, 4, 2);
      memset(Img(sid).data(), 0, Img(sid).size());
      QELRenderOpsImage img = {sid, 0, 0};
      // Fills texels (1, 1) and (2, 1), which leaves row 0 and both ends of row 1 to show a stray
      // write.
      QELRenderOpsRect rect = {1, 1, 2, 1};
      QELRenderOpsCall_BasicColorFill(&img, 0x80FF4020u, &rect, 0, 0);
      for (uint32_t y = 0; y < 2; y++) {
         for (uint32_t x = 0; x < 4; x++) {
            const bool in = y == 1 && (x == 1 || x == 2);
            const uint8_t zero[4] = {};
            // Bytes are compared in memory order, so the expectation does not depend on how a word
            // is read.
            EXPECT_EQ(memcmp(&Px(sid, x, y), in ? c.bytes : zero, 4), 0) << x << "," << y;
         }
      }
   }
}

TEST_F(FallbackTest, ColorFillAtTwoAndOneBytesPerPixel)
{
   uint32_t rgb565 = Define(SVGA3D_R5G6B5, 4, 2);
   uint32_t p8 = Define(SVGA3D_P8, 4, 2);
   // Row 1 starts at byte 8 in the 2-byte image and at byte 4 in the 1-byte one, so the filled
   // texels begin at bytes 10 and 5.
   QELRenderOpsRect rect = {1, 1, 2, 1};
   QELRenderOpsImage a = {rgb565, 0, 0}, b = {p8, 0, 0};
   QELRenderOpsCall_BasicColorFill(&a, 0x1234F00D, &rect, 0, 0);
   QELRenderOpsCall_BasicColorFill(&b, 0x1234F00D, &rect, 0, 0);
   // R5G6B5 takes the colour's red 0x34, green 0xF0 and blue 0x0D at its
   // widths, rounded: 6, 59 and 2, i.e. 0x3762; P8 has no colour reading and
   // takes the low byte.
   const uint8_t want565[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x62, 0x37, 0x62, 0x37, 0, 0};
   const uint8_t want8[8] = {0, 0, 0, 0, 0, 0x0D, 0x0D, 0};
   EXPECT_EQ(memcmp(Img(rgb565).data(), want565, 16), 0);
   EXPECT_EQ(memcmp(Img(p8).data(), want8, 8), 0);
}

// ---- the edge cases of the fallbacks ----

TEST_F(FallbackTest, StretchFallbackPassesWidthZeroForAReversedRectangle)
{
   // The fallback is called directly with the spy's table, so the boxes it builds can be read from
   // the recorded call.
   QELRenderOps t = SpyRenderOps::Table();
   QELRenderOpsImage src = {1, 0, 0}, dst = {2, 0, 0};
   // Edges are left, top, right, bottom. The source's right edge 4 lies left of 10, giving width
   // 0. The target's width would be 0x7FFFFFFF + 3 = 0x80000002, too large for a signed 32-bit
   // value, and is expected as 0x7FFFFFFF. Its bottom lies above its top, giving height 0.
   QELRenderOpsSignedRect s = {10, 0, 4, 5}, d = {-3, 0x7FFFFFFF, 0x7FFFFFFF, -0x7FFFFFFF};
   QELRenderOps_BasicStretchBltFallback(&t, &src, &dst, &s, &d, 3);
   ASSERT_EQ(spy.Count(QELRO_SLOT_StretchBlt), 1u);
   SpyCall c = spy.CallsOf(QELRO_SLOT_StretchBlt)[0];
   // Pointee reads the struct behind a recorded pointer argument: index 2 is the source box, index
   // 3 the destination box.
   QELRenderOpsBox sb = c.Pointee<QELRenderOpsBox>(2), db = c.Pointee<QELRenderOpsBox>(3);
   EXPECT_EQ(sb.x, 10u);
   EXPECT_EQ(sb.w, 0u) << "right left of left";
   EXPECT_EQ(sb.h, 5u);
   EXPECT_EQ(db.w, 0x7FFFFFFFu) << "an overflowing difference";
   EXPECT_EQ(db.h, 0u);
   EXPECT_EQ(sb.d, 1u);
   EXPECT_EQ(c.args[4], 3u);
}

TEST_F(FallbackTest, DebugFillOfASingleLevel2DTextureIsAColorFillThatMapsNothing)
{
   uint32_t sid = Define(SVGA3D_B8G8R8A8_UNORM, 5, 3);
   QELRenderOps t = SpyRenderOps::Table();
   QELRenderOpsImage img = {sid, 0, 0};
   QELRenderOps_DebugFillFallback(&t, &img);
   ASSERT_EQ(spy.Count(QELRO_SLOT_BasicColorFill), 1u);
   SpyCall c = spy.CallsOf(QELRO_SLOT_BasicColorFill)[0];
   // All four bytes are 0xFF, so channel order does not matter.
   EXPECT_EQ(c.args[1], 0xFFFFFFFFu);
   QELRenderOpsRect r = c.Pointee<QELRenderOpsRect>(2);
   EXPECT_EQ(r.x, 0u);
   EXPECT_EQ(r.w, 5u);
   EXPECT_EQ(r.h, 3u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_MapSurfaceBox), 0u);

   // Through the in-memory renderer every texel becomes 0xFF; a two-level
   // surface is mapped and filled level by level.
   QELRenderOpsCall_DebugFill(&img);
   for (uint32_t y = 0; y < 3; y++) {
      for (uint32_t x = 0; x < 5; x++) {
         EXPECT_EQ(Px(sid, x, y), 0xFFFFFFFFu);
      }
   }
   // The second level rules out the colour fill path, so this fill has to map. The image names
   // level 1, and level 0 must keep its zero bytes.
   uint32_t mipped = Define(kARGB, 4, 4, 2);
   QELRenderOpsImage m1 = {mipped, 0, 1};
   fr.maps = 0;
   QELRenderOpsCall_DebugFill(&m1);
   EXPECT_EQ(fr.maps, 1u);
   EXPECT_EQ(Img(mipped, 0, 1).data()[0], 0xFF);
   EXPECT_EQ(Img(mipped, 0, 0).data()[0], 0x00);
}

TEST_F(FallbackTest, ZeroSurfaceZeroesEveryImageAndStopsOnMultisampling)
{
   // Three array elements of two mips make six images, hence the six maps expected below.
   uint32_t sid = Define(kARGB, 4, 4, 2, 3);
   for (uint32_t f = 0; f < 3; f++) {
      for (uint32_t m = 0; m < 2; m++) {
         memset(Img(sid, f, m).data(), 0x5A, Img(sid, f, m).size());
      }
   }
   fr.maps = 0;
   QELRenderOpsCall_ZeroSurface(sid, sid);
   EXPECT_EQ(fr.maps, 6u);
   for (uint32_t f = 0; f < 3; f++) {
      for (uint32_t m = 0; m < 2; m++) {
         std::vector<uint8_t> zero(Img(sid, f, m).size(), 0);
         EXPECT_EQ(memcmp(Img(sid, f, m).data(), zero.data(), zero.size()), 0);
      }
   }
   // Four samples. The death check runs the call in a child process, so the stop does not end this
   // one.
   uint32_t ms = Define(kARGB, 4, 4, 1, 1, 4);
   EXPECT_DEATH(QELRenderOps_ZeroSurfaceFallback(fr.Table(), ms), "NOT_IMPLEMENTED");
}

TEST_F(FallbackTest, IntraSurfaceCopyOverlapsAndClipsBothBoxes)
{
   uint32_t sid = Define(kARGB, 8, 1);
   for (uint32_t x = 0; x < 8; x++) {
      Px(sid, x, 0) = x;
   }
   QELRenderOpsImage img = {sid, 0, 0};
   // Five texels go from x 0 to x 2. The destination overlaps the source, so a plain forward copy
   // would read texels it had already written and give 0 1 0 1 0 1 0 7. Reading the source before
   // writing gives 0 1 0 1 2 3 4 7.
   QELRenderOpsCopyBox box = {2, 0, 0, 5, 1, 1, 0, 0, 0}; // overlapping, source first
   QELRenderOpsCall_IntraSurfaceCopy(&img, &box);
   const uint32_t want[8] = {0, 1, 0, 1, 2, 3, 4, 7};
   for (uint32_t x = 0; x < 8; x++) {
      EXPECT_EQ(Px(sid, x, 0), want[x]) << x;
   }
   // The width of 100 is cut to 2 by the destination edge at 8, so texels 0 and 1 land at 6 and 7.
   QELRenderOpsCopyBox beyond = {6, 0, 0, 100, 1, 1, 0, 0, 0};
   QELRenderOpsCall_IntraSurfaceCopy(&img, &beyond);
   EXPECT_EQ(Px(sid, 6, 0), 0u);
   EXPECT_EQ(Px(sid, 7, 0), 1u);
   // The source starts at x 9 of an 8-texel row, so nothing is left and no map is made.
   QELRenderOpsCopyBox outside = {0, 0, 0, 4, 1, 1, 9, 0, 0};
   fr.maps = 0;
   QELRenderOpsCall_IntraSurfaceCopy(&img, &outside);
   EXPECT_EQ(fr.maps, 0u);
}

// ---- colour key and palette ----

struct StripResult {
   // The colour key target followed by the palette target, so one comparison covers both
   // operations.
   std::vector<uint8_t> bytes;
   uint32_t maps, maxOpen;
};

// The parameter is the surface width, picked around the strip length of 16384 texels.
class FallbackStripTest : public FallbackTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FallbackStripTest, ColorKeyAndPalettePathsAgreeAndStripsKeepOneMapOpen)
{
   const uint32_t w = GetParam(), h = 2;
   uint32_t dst = Define(kARGB, w, h), src = Define(kARGB, w, h), key = Define(kARGB, w, h);
   uint32_t idx = Define(SVGA3D_P8, w, h), pal = Define(kARGB, 256, 1), pdst = Define(kARGB, w, h);
   for (uint32_t i = 0; i < 256; i++) {
      // The low byte is 3 * i modulo 256, which differs for all 256 entries, so a wrong index
      // gives a wrong colour.
      Px(pal, i, 0) = 0xFF000000u | i * 0x00010203u;
   }
   MemRenderer::GuardedImage &ii = Img(idx);
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
         Px(src, x, y) = x * 31 + y;
         // Every third column holds the key colour; the others differ from it in the lowest bit,
         // so a loose comparison would show.
         Px(key, x, y) = (x % 3 == 0) ? 0x00FF00FFu : 0x00FF00FEu;
         ii.data()[y * ii.rowPitch + x] = uint8_t(x * 5 + y);
      }
   }
   // Runs both operations on freshly filled targets under the given capability mask: 0 takes the
   // strip path, 1 the path that maps all images at once.
   auto run = [&](uint32_t caps) {
      Caps(caps);
      // The two targets get different fills, so an untouched texel can be told apart from a
      // written one in each.
      memset(Img(dst).data(), 0x11, Img(dst).size());
      memset(Img(pdst).data(), 0x22, Img(pdst).size());
      fr.maps = 0;
      fr.maxOpenMaps = 0;
      QELRenderOpsImage d = {dst, 0, 0}, s = {src, 0, 0}, k = {key, 0, 0};
      // The right edge is w - 1, which leaves the last column outside as a check on overrun.
      QELRenderOpsSignedRect r = {0, 0, int32_t(w) - 1, int32_t(h)};
      // x is in the low 32 bits and y in the high 32, so 1 means (1, 0).
      uint64_t point = 1; // the source from (1, 0)
      QELRenderOpsCall_BasicApplyColorKey(&d, &k, &s, 0x00FF00FF, point, reinterpret_cast<const uint8_t *>(&r));
      QELRenderOpsImage is = {idx, 0, 0}, p = {pal, 0, 0}, pd = {pdst, 0, 0};
      // Destination (0, 1), size w x 1, source (0, 0): index row 0 is drawn into row 1 of the
      // target.
      QELRenderOpsPaletteArea area = {0, 1, w, 1, 0, 0};
      QELRenderOpsCall_PaletteBlt(&is, &p, &pd, &area);
      StripResult out{std::vector<uint8_t>(Img(dst).data(), Img(dst).data() + Img(dst).size()), fr.maps,
                      fr.maxOpenMaps};
      out.bytes.insert(out.bytes.end(), Img(pdst).data(), Img(pdst).data() + Img(pdst).size());
      return out;
   };
   // These counters are compared by difference, so counts from earlier runs do not matter.
   const uint64_t multiBefore = QELStatVar_QELRenderOps_PaletteBltFallback_MultiMap[0];
   const uint64_t mapBefore = QELStatVar_QELRenderOps_PaletteBltFallback_Map[0];
   StripResult multi = run(0);
   EXPECT_EQ(QELStatVar_QELRenderOps_PaletteBltFallback_MultiMap[0], multiBefore + 1) << "counted in every build";
   StripResult single = run(1);
   EXPECT_EQ(QELStatVar_QELRenderOps_PaletteBltFallback_Map[0], mapBefore + 1);
   EXPECT_EQ(multi.maxOpen, 1u) << "one mapping open at a time";
   EXPECT_EQ(single.maxOpen, 3u) << "every image mapped at once";
   // Rounded-up division. For w = 16385 the colour key covers 16384 texels in one strip, while the
   // palette needs two. For w = 40000 both need three.
   const uint32_t strips = (w - 1 + 16383) / 16384, pstrips = (w + 16383) / 16384;
   // The colour key maps three images for each strip of each row. The palette is mapped once, then
   // index and target once per strip of the single row. That gives 3 * 1 * 2 + 1 + 4 = 11 maps for
   // w = 16385 and 3 * 3 * 2 + 1 + 6 = 25 for w = 40000.
   EXPECT_EQ(multi.maps, 3 * strips * h + 1 + 2 * pstrips);
   EXPECT_EQ(single.maps, 3u + 3u);
   EXPECT_EQ(multi.bytes, single.bytes) << "both paths give the same bytes";
   // Spot checks against a CPU reference.
   EXPECT_EQ(Px(dst, 3, 1), 4 * 31 + 1u) << "key matched at destination x 3, source x 4";
   EXPECT_EQ(Px(dst, 1, 0), 0x11111111u) << "key not matched at destination x 1";
   EXPECT_EQ(Px(dst, w - 1, 0), 0x11111111u) << "right of the destination rectangle";
   // The last texel falls in the last strip, so this checks that later strips continue at the
   // right offset. The index wraps to eight bits.
   EXPECT_EQ(Px(pdst, w - 1, 1), Px(pal, uint8_t((w - 1) * 5), 0));
   EXPECT_EQ(Px(pdst, 0, 0), 0x22222222u);
}

// 16385 puts the colour key at exactly one full strip and leaves the palette a second strip of a
// single texel.
INSTANTIATE_TEST_SUITE_P(Widths, FallbackStripTest, ::testing::Values(16385u, 40000u));

TEST_F(FallbackTest, PaletteOfSixteenTexelsReadsThoseAndZeroesTheRest)
{
   uint32_t idx = Define(SVGA3D_P8, 4, 1), pal = Define(kARGB, 16, 1), dst = Define(kARGB, 4, 1);
   for (uint32_t i = 0; i < 16; i++) {
      Px(pal, i, 0) = 0xFF000000u + i;
   }
   // 15 is the last palette entry and 16 the first beyond it; indices past the palette must not
   // read past its image.
   const uint8_t indices[4] = {0, 15, 16, 255};
   memcpy(Img(idx).data(), indices, 4);
   // The nonzero fill shows that the zeros for indices 16 and 255 are really written.
   memset(Img(dst).data(), 0x33, 16);
   QELRenderOpsImage is = {idx, 0, 0}, p = {pal, 0, 0}, d = {dst, 0, 0};
   QELRenderOpsPaletteArea area = {0, 0, 4, 1, 0, 0};
   QELRenderOpsCall_PaletteBlt(&is, &p, &d, &area);
   EXPECT_EQ(Px(dst, 0, 0), 0xFF000000u);
   EXPECT_EQ(Px(dst, 1, 0), 0xFF00000Fu);
   EXPECT_EQ(Px(dst, 2, 0), 0u);
   EXPECT_EQ(Px(dst, 3, 0), 0u);
}

TEST_F(FallbackTest, ColorKeyAndPaletteClipGuestRectangles)
{
   uint32_t a = Define(kARGB, 4, 4), b = Define(kARGB, 4, 4), idx = Define(SVGA3D_P8, 4, 4),
            pal = Define(kARGB, 256, 1);
   QELRenderOpsImage ia = {a, 0, 0}, ib = {b, 0, 0}, ii = {idx, 0, 0}, ip = {pal, 0, 0};
   // In the negative row, rectangle and source point both start at -8, so clipping leaves 2 x 2
   // texels and 3 * 2 = 6 maps. The row beyond the edge also keeps 2 x 2, although its palette
   // area has sizes of 0xFFFFFFFF. The last two rows leave nothing to map.
   struct Case {
      const char *name;
      QELRenderOpsSignedRect r;
      int32_t px, py;
      QELRenderOpsPaletteArea area;
      uint32_t maps; // of the colour key (multi-map path: 3 per row)
   } cases[] = {
      {"negative", {-8, -8, 2, 2}, -8, -8, {0, 0, 2, 2, 0, 0}, 6},
      {"beyond", {2, 2, 100, 100}, 2, 2, {2, 2, 0xFFFFFFFF, 0xFFFFFFFF, 2, 2}, 6},
      {"point beyond", {0, 0, 4, 4}, 0x7FFFFFFF, 0, {0x80000000u, 0, 4, 4, 0, 0}, 0},
      {"empty", {3, 3, 3, 4}, 0, 0, {0, 0, 0, 4, 0, 0}, 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      fr.maps = 0;
      // Each coordinate goes through uint32_t first. Widening -8 directly would fill the upper
      // half with ones and destroy y.
      uint64_t point = uint64_t(uint32_t(c.px)) | uint64_t(uint32_t(c.py)) << 32;
      QELRenderOpsCall_BasicApplyColorKey(&ia, &ib, &ib, 0, point, reinterpret_cast<const uint8_t *>(&c.r));
      EXPECT_EQ(fr.maps, c.maps);
      fr.maps = 0;
      QELRenderOpsCall_PaletteBlt(&ii, &ip, &ia, &c.area);
      // One map for the palette, then index and target for each of the two remaining rows.
      EXPECT_EQ(fr.maps, c.maps == 0 ? 0u : 1u + 2u * 2u);
   }
}

// ---- change map ----

struct ChangeMapCase {
   // One row of the change map table; the defaults mean the fixture's own surface and no reference
   // image.
   const char *name;
   int32_t kind;
   std::vector<QRect> rects;
   uint32_t capacity;
   // The call must stop the process, so want and length are not looked at.
   bool dies;
   std::vector<uint8_t> want; // the change map's first bytes
   uint32_t length;
   // Ids other than the defined surface (0: it) and no reference; such
   // ids map nothing and count one guest error.
   uint32_t cur = 0, ref = 0xFFFFFFFFu;
};

class FallbackChangeMapTest : public FallbackTest {
 protected:
   // Builds a region from the case's rectangles, applies it, and returns the reported length with
   // the map left in cm.
   uint32_t Apply(const ChangeMapCase &c, std::vector<uint8_t> &cm)
   {
      TarRegion *region = TarRegion_Create();
      for (const QRect &r : c.rects) {
         TarRegion_UnionRect(region, &r);
      }
      // A recognisable start value, so a length that the call fails to set cannot pass as 0.
      uint32_t length = 0xDEAD;
      // Eight bytes beyond the stated capacity keep 0xEE and reveal an overrun.
      cm.assign(c.capacity + 8, 0xEE);
      QELRenderOpsImage ref = {c.ref, 0, 0}, cur = {c.cur != 0 ? c.cur : sid, 0, 0};
      QELRenderOpsCall_BasicApplyChangeMap(&ref, &cur, region, c.kind, cm.data(), c.capacity, &length,
                                           image.data(), uint32_t(image.size()), 32 * 4);
      TarRegion_Destroy(region);
      return length;
   }
   void SetUp() override
   {
      // The base goes first, since Define needs the renderer it installs.
      FallbackTest::SetUp();
      sid = Define(kARGB, 32, 16); // 4 x 2 tiles: one map byte
      image.assign(32 * 4 * 16, 0);
   }
   uint32_t sid = 0;
   std::vector<uint8_t> image;
};

TEST_F(FallbackChangeMapTest, KindsRectanglesAndCapacities)
{
   const std::vector<QRect> one = {{1, 1, 3, 3}};
   // The third rectangle reaches past the 32 x 16 surface and is cut to {30, 14, 32, 16}. With
   // tiles of 8 x 8 and four to a row, the three touch tiles 0, 1 and 1 * 4 + 3 = 7, which gives
   // the map byte 0x83.
   const std::vector<QRect> three = {{0, 0, 2, 2}, {10, 1, 12, 2}, {30, 14, 40, 20}};
   // Each rectangle takes 16 bytes in the list, laid out just as a QRect is in memory.
   auto rectBytes = [](std::vector<QRect> rs) {
      std::vector<uint8_t> b(rs.size() * 16);
      memcpy(b.data(), rs.data(), b.size());
      return b;
   };
   // The bounding box of the three would be {0, 0, 40, 20}; it is clipped to the surface.
   const std::vector<uint8_t> bbox3 = rectBytes({{0, 0, 32, 16}});
   // Kind -14 writes a rectangle list, kind -13 a tile bitmap. Three rectangles need 48 bytes, so
   // at 16 or 40 the list falls back to a single bounding box. At 8 not even one fits, and the
   // call stops. An empty region gives an empty list, but a tile map zeroed over its full
   // capacity, with that capacity as the length. Refused ids leave the map untouched and report
   // length 0.
   const ChangeMapCase cases[] = {
      {"list, none, 8", -14, {}, 8, false, {}, 0},
      {"list, none, 16", -14, {}, 16, false, {}, 0},
      {"list, one, 8", -14, one, 8, true, {}, 0},
      {"list, one, 40", -14, one, 40, false, rectBytes(one), 16},
      {"list, three, 16", -14, three, 16, false, bbox3, 16},
      {"list, three, 40 (the bounding box)", -14, three, 40, false, bbox3, 16},
      {"list, three, exact", -14, three, 48, false, rectBytes({{0, 0, 2, 2}, {10, 1, 12, 2}, {30, 14, 32, 16}}), 48},
      {"tiles, none, 8", -13, {}, 8, false, std::vector<uint8_t>(8, 0), 8},
      {"tiles, none, 40", -13, {}, 40, false, std::vector<uint8_t>(40, 0), 40},
      {"tiles, one, 16", -13, one, 16, false, {0x01}, 1},
      {"tiles, three, exact", -13, three, 1, false, {0x83}, 1},
      {"tiles, three, 40", -13, three, 40, false, {0x83}, 1},
      {"tiles, left = right = 9", -13, {{9, 0, 9, 16}}, 16, false, std::vector<uint8_t>(16, 0), 16},
      {"tiles, current id past the table", -13, one, 16, false, {}, 0, 0x7FFFFFF0u},
      {"list, current id past the table", -14, one, 40, false, {}, 0, 0xFFFFFFFEu},
      {"tiles, current id undefined", -13, one, 16, false, {}, 0, sid + 1},
      {"tiles, reference id past the table", -13, one, 16, false, {}, 0, 0, 0x7FFFFFF0u},
      {"list, reference id undefined", -14, one, 40, false, {}, 0, 0, sid + 1},
   };
   for (const ChangeMapCase &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<uint8_t> cm;
      if (c.dies) {
         // The call runs in a child process, so what it leaves unfinished does not reach later
         // rows.
         EXPECT_DEATH(Apply(c, cm), "VERIFY");
         continue;
      }
      QELRenderOpsStats_Reset();
      uint32_t len = Apply(c, cm);
      EXPECT_EQ(len, c.length);
      // Must hold before the comparison below, which would otherwise read past the end of cm.
      ASSERT_LE(c.want.size(), cm.size());
      EXPECT_TRUE(std::equal(c.want.begin(), c.want.end(), cm.begin()));
      EXPECT_EQ(cm[c.capacity], 0xEE) << "nothing past the capacity";
      const bool refused = c.cur != 0 || c.ref != 0xFFFFFFFFu;
      if (refused) {
         // A refused call must not even clear the map, so every byte still has the fill.
         EXPECT_TRUE(std::all_of(cm.begin(), cm.end(), [](uint8_t b) { return b == 0xEE; }))
            << "nothing written";
      }
#if QEL_BUILD_STATS
      EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::FallbackGuestError), refused ? 1u : 0u);
#endif
   }
   // One map byte is needed and the capacity is 0, so the tile kind stops just as the list does
   // when it has no room.
   EXPECT_DEATH(
      {
         std::vector<uint8_t> cm;
         Apply({"tiles, three, 0", -13, three, 0, false, {}, 0}, cm);
      },
      "VERIFY");
   EXPECT_DEATH(
      {
         std::vector<uint8_t> cm;
         Apply({"kind -12", -12, one, 16, false, {}, 0}, cm);
      },
      "NOT_IMPLEMENTED");
}

TEST_F(FallbackChangeMapTest, PixelsCopiedInsideTheImageOnlyAndTheReferenceCopyNeedsCap5)
{
   for (uint32_t y = 0; y < 16; y++) {
      for (uint32_t x = 0; x < 32; x++) {
         // Each texel holds its own position, row in the second byte and column in the first, so a
         // copied value tells where it came from.
         Px(sid, x, y) = y << 8 | x;
      }
   }
   uint32_t refSid = Define(kARGB, 32, 16);
   TarRegion *region = TarRegion_Create();
   // Clipped to the surface this is {30, 10, 32, 16}: two columns, six rows.
   QRect r = {30, 10, 34, 20};
   TarRegion_UnionRect(region, &r);
   std::vector<uint8_t> cm(16, 0);
   uint32_t len = 0;
   QELRenderOpsImage ref = {refSid, 0, 0}, cur = {sid, 0, 0};
   // An image buffer of 12 rows and a pitch of 128: rows 10 and 11 fit.
   std::vector<uint8_t> small(12 * 128, 0);
   QELRenderOpsCall_BasicApplyChangeMap(&ref, &cur, region, -14, cm.data(), 16, &len, small.data(),
                                        uint32_t(small.size()), 128);
   uint32_t v;
   // Texel (31, 11) occupies bytes 1532 to 1535, the last four of the 1536-byte buffer. Rows 12 to
   // 15 have no room there and are left out.
   memcpy(&v, small.data() + 11 * 128 + 31 * 4, 4);
   EXPECT_EQ(v, (11u << 8) | 31u);
   EXPECT_EQ(fr.Calls(QELRO_SLOT_SurfaceCopy), 0u) << "no QEL cap 5";
   // Bit 5 turns on the copy into the reference image; the same call without it made no
   // SurfaceCopy.
   Caps(1u << 5);
   QELRenderOpsCall_BasicApplyChangeMap(&ref, &cur, region, -14, cm.data(), 16, &len, small.data(),
                                        uint32_t(small.size()), 128);
   EXPECT_EQ(fr.Calls(QELRO_SLOT_SurfaceCopy), 1u);
   // The copy covers all six rows: the size of the guest's image buffer does not limit it. Column
   // 29 lies left of the box and stays zero.
   EXPECT_EQ(Px(refSid, 31, 15), (15u << 8) | 31u) << "the clipped bounding box reached the reference";
   EXPECT_EQ(Px(refSid, 29, 15), 0u);
   QELRenderOpsImage none = {0xFFFFFFFFu, 0, 0};
   QELRenderOpsCall_BasicApplyChangeMap(&none, &cur, region, -14, cm.data(), 16, &len, small.data(),
                                        uint32_t(small.size()), 128);
   EXPECT_EQ(fr.Calls(QELRO_SLOT_SurfaceCopy), 1u) << "no reference image";

   // A 2-byte format gets its map but no pixel copy.
   uint32_t rgb565 = Define(SVGA3D_R5G6B5, 32, 16);
   QELRenderOpsImage c565 = {rgb565, 0, 0};
   QELRenderOpsStats_Reset();
   std::fill(small.begin(), small.end(), 0x77);
   QELRenderOpsCall_BasicApplyChangeMap(&none, &c565, region, -13, cm.data(), 16, &len, small.data(),
                                        uint32_t(small.size()), 128);
   EXPECT_EQ(len, 1u);
   // x 30 / 8 is column 3 and y 10 / 8 is row 1, so bit 1 * 4 + 3 = 7 is set.
   EXPECT_EQ(cm[0], 0x80) << "tile (3, 1)";
   EXPECT_EQ(small[11 * 128 + 31 * 4], 0x77);
#if QEL_BUILD_STATS
   // The skipped pixel copy counts as one guest error, although the map itself was produced.
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::FallbackGuestError), 1u);
#endif
   TarRegion_Destroy(region);
}

// ---- async buffers ----

TEST_F(FallbackTest, AsyncBufferDownloadsEveryImagePacked)
{
   // Three mips and six faces make 18 images, so the download maps 18 times.
   uint32_t sid = Define(kARGB, 8, 4, 3, 6);
   for (uint32_t f = 0; f < 6; f++) {
      for (uint32_t m = 0; m < 3; m++) {
         MemRenderer::GuardedImage &i = Img(sid, f, m);
         for (size_t b = 0; b < i.size(); b++) {
            // The start value f * 40 + m * 10 is at most 220 and differs for each image, so
            // swapped faces or mips are noticed.
            i.data()[b] = uint8_t(f * 40 + m * 10 + b);
         }
      }
   }
   int32_t id = QELRenderOps_DefineAsyncBuffer(sid, QEL3D_SURFACE_TYPE_REPLAY);
   ASSERT_GE(id, 0);
   const QELRenderOpsAsyncBuffer *ab = QELRenderOps_GetAsyncBuffer(uint32_t(id));
   ASSERT_NE(ab->stagingSid, -1);
   // Per face the mips take 8 * 4 * 4 = 128, 32 and 8 bytes, 168 in all; six faces give 1008.
   const uint32_t total = SVGA3dSurface_GetTotalSize(kARGB, {8, 4, 1}, 3, 6, 1, 0);
   EXPECT_EQ(ab->totalBytes, total);
   EXPECT_TRUE(QELRenderOps_CompatibleAsyncBuffer(uint32_t(id), sid));

   QELRenderOps_AsyncReadback(uint32_t(id), sid);
   EXPECT_FALSE(QELRenderOps_AsyncReadbackHasPassed(uint32_t(id))) << "before the fence is inserted";
   // Insert first, then poll: the readback counts as passed once a fence placed after it has been
   // seen to complete.
   QELRenderOps_InsertFence();
   QELRenderOps_Poll();
   EXPECT_TRUE(QELRenderOps_AsyncReadbackHasPassed(uint32_t(id)));

   // Sixteen extra bytes, the first of which is checked below for a write past the total.
   std::vector<uint8_t> out(total + 16, 0xEE);
   fr.maps = 0;
   ASSERT_TRUE(QELRenderOps_DownloadAsyncBuffer(uint32_t(id), out.data(), total));
   EXPECT_EQ(fr.maps, 18u);
   EXPECT_EQ(gQELRenderOpsState.mapCount, 0u);
   for (uint32_t f = 0; f < 6; f++) {
      for (uint32_t m = 0; m < 3; m++) {
         // Each image is looked up at its computed place in the packed buffer, so the order of
         // faces and mips is tested along with the bytes.
         uint32_t at = SVGA3dSurface_GetImageOffset(kARGB, {8, 4, 1}, 3, 6, m, f, 0, 0);
         MemRenderer::GuardedImage &i = Img(sid, f, m);
         EXPECT_EQ(memcmp(out.data() + at, i.data(), i.size()), 0) << "face " << f << " mip " << m;
      }
   }
   EXPECT_EQ(out[total], 0xEE);

   std::vector<uint8_t> shorter(total, 0xEE);
   // One byte short is enough to refuse the whole download; a partial copy is not allowed.
   EXPECT_FALSE(QELRenderOps_DownloadAsyncBuffer(uint32_t(id), shorter.data(), total - 1));
   EXPECT_EQ(shorter, std::vector<uint8_t>(total, 0xEE)) << "a total above the count writes nothing";

   QELRenderOps_DestroyAsyncBuffer(id);
   EXPECT_EQ(fr.FindSurface(uint32_t(ab->stagingSid)), nullptr);
   // A format of 0 is what a destroyed slot holds.
   EXPECT_EQ(gQELRenderOpsState.asyncBuffers[id].format, 0u);
}

TEST_F(FallbackTest, InternalDXContextIsMadeOnceAndAgainAfterASwitch)
{
   uint32_t sid = Define(kARGB, 4, 4);
   int32_t id = QELRenderOps_DefineAsyncBuffer(sid, QEL3D_SURFACE_TYPE_REPLAY);
   ASSERT_GE(id, 0);
   QELRenderOps_AsyncReadback(uint32_t(id), sid);
   QELRenderOps_AsyncReadback(uint32_t(id), sid);
   // Two readbacks share one internal context: it is defined on first use and then reused.
   EXPECT_EQ(fr.Calls(QELRO_SLOT_DefineContext), 1u);
   EXPECT_NE(gQELRenderOpsState.internalDXContextId, -1);
   EXPECT_EQ(fr.Calls(QELRO_SLOT_DXPredCopy), 2u);
   EXPECT_EQ(gQELRenderOpsState.internalDXContextDirty.flags, 0u) << "cleared after the copy";
   QELRenderOps_DestroyInternalDXContext();
   EXPECT_EQ(gQELRenderOpsState.internalDXContextId, -1);
   // With the id back at -1, the next readback has to define a context again, hence the second
   // DefineContext call.
   QELRenderOps_AsyncReadback(uint32_t(id), sid);
   EXPECT_EQ(fr.Calls(QELRO_SLOT_DefineContext), 2u);
   QELRenderOps_DestroyAsyncBuffer(id);
}

TEST_F(FallbackTest, AsyncIdsRunOutAtSixtyFour)
{
   uint32_t sid = Define(kARGB, 2, 2);
   std::vector<int32_t> ids;
   for (int i = 0; i < 64; i++) {
      ids.push_back(QELRenderOps_DefineAsyncBuffer(sid, QEL3D_SURFACE_TYPE_REPLAY));
      ASSERT_GE(ids.back(), 0);
   }
   // All 64 slots are taken, so the next request returns -1 instead of an id.
   EXPECT_EQ(QELRenderOps_DefineAsyncBuffer(sid, QEL3D_SURFACE_TYPE_REPLAY), -1);
   // Destroys each buffer, so the global slots are free again before the next test.
   for (int32_t id : ids) {
      QELRenderOps_DestroyAsyncBuffer(id);
   }
}

// ---- BasicStretchBlt wrapper ----

TEST_F(FallbackTest, EqualSizeStretchIsOneSurfaceCopy)
{
   // The wrapper goes through the installed table, so the spy replaces the in-memory renderer
   // here.
   Install(&(spyTable = SpyRenderOps::Table()));
   QELRenderOpsImage src = {1, 0, 0}, dst = {2, 0, 0};
   // Both rectangles are 4 x 4, given as edges: 5 - 1 and 11 - 7. Equal sizes need no scaling, so
   // a plain copy will do.
   QELRenderOpsSignedRect s = {1, 2, 5, 6}, d = {7, 8, 11, 12};
   QELRenderOps_BasicStretchBlt(&src, &dst, &s, &d, 1);
   ASSERT_EQ(spy.Count(QELRO_SLOT_BasicSurfaceCopy), 1u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_BasicStretchBlt), 0u);
   // The copy box holds the destination position, the size, then the source position.
   QELRenderOpsCopyBox b = spy.CallsOf(QELRO_SLOT_BasicSurfaceCopy)[0].Pointee<QELRenderOpsCopyBox>(2);
   EXPECT_EQ(b.x, 7u);
   EXPECT_EQ(b.y, 8u);
   EXPECT_EQ(b.w, 4u);
   EXPECT_EQ(b.h, 4u);
   EXPECT_EQ(b.d, 1u);
   EXPECT_EQ(b.srcx, 1u);
   EXPECT_EQ(b.srcy, 2u);
   // 8 x 4 against the 4 x 4 source: one differing dimension is enough to require a real stretch.
   QELRenderOpsSignedRect big = {7, 8, 15, 12};
   QELRenderOps_BasicStretchBlt(&src, &dst, &s, &big, 1);
   EXPECT_EQ(spy.Count(QELRO_SLOT_BasicStretchBlt), 1u);
}

// ---- render recording ----

class RenderRecordTest : public FallbackTest {
 protected:
   void SetUp() override
   {
      FallbackTest::SetUp();
      QELRenderRecord_Reset();
   }
   void TearDown() override
   {
      // Requests are dropped and the mode returns to 0 before the base clears the table, so no
      // recording state reaches the next test.
      QELRenderRecord_Reset();
      QELRenderOps_SetRecordMode(0);
      FallbackTest::TearDown();
   }
};

TEST_F(RenderRecordTest, ARequestStaysPendingAndAStopMakesApplyDie)
{
   EXPECT_FALSE(QELRenderRecord_IsChangePending());
   QELRenderRecord_ApplyMode(); // nothing to change: returns
   QELRenderRecord_RequestMode(2);
   EXPECT_EQ(QELRenderRecord_GetRequestedMode(), 2u);
   ASSERT_EQ(gPosted.size(), 1u);
   // A request does not switch the mode itself; it posts action 0x1000 and leaves the change
   // pending.
   EXPECT_EQ(gPosted[0], 0x1000u);
   EXPECT_TRUE(QELRenderRecord_IsChangePending());
   QELRenderRecord_ApplyMode();
   EXPECT_TRUE(QELRenderRecord_IsChangePending()) << "apply changes nothing";
   QELRenderRecord_RequestMode(0);
   // Asking for mode 0 again cancels the pending change, as that is the current mode.
   EXPECT_FALSE(QELRenderRecord_IsChangePending());
   QELRenderRecord_RequestStop();
   // Each of the three requests posted one action, including the one that went back to 0.
   EXPECT_EQ(gPosted.size(), 3u);
   EXPECT_TRUE(QELRenderRecord_IsChangePending());
   EXPECT_DEATH(QELRenderRecord_ApplyMode(), "VERIFY renderers/qelRenderRecord");
}

TEST_F(RenderRecordTest, TheFurtherHookLeavesEveryRequestStateAsItIs)
{
   struct Case {
      const char *name;
      // The requested mode comes after a first request for mode 1, so 0 means a request that was
      // taken back.
      int mode;  // -1: none requested
      bool stop;
   } cases[] = {
      {"nothing requested", -1, false},
      {"mode 2 pending", 2, false},
      {"mode 1 then back to 0", 0, false},
      {"stop requested", 1, true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      QELRenderRecord_Reset();
      if (c.mode >= 0) {
         QELRenderRecord_RequestMode(1);
         QELRenderRecord_RequestMode(c.mode);
      }
      if (c.stop) {
         QELRenderRecord_RequestStop();
      }
      const uint32_t requested = QELRenderRecord_GetRequestedMode();
      const bool pending = QELRenderRecord_IsChangePending();
      // gPosted keeps growing across the rows, so its size is noted here and compared instead of
      // being expected as zero.
      const size_t posted = gPosted.size();
      QELRenderRecord_Hook();
      // Called twice, so an effect that shows up on a repeated call is caught too.
      QELRenderRecord_Hook();
      EXPECT_EQ(QELRenderRecord_GetRequestedMode(), requested);
      EXPECT_EQ(QELRenderRecord_IsChangePending(), pending);
      EXPECT_EQ(gPosted.size(), posted) << "no action posted";
      if (c.stop) {
         // A pending stop makes ApplyMode end the process, which proves that the hook did not
         // consume it. In the other rows ApplyMode must simply return.
         EXPECT_DEATH(QELRenderRecord_ApplyMode(), "VERIFY renderers/qelRenderRecord") << "the stop stays";
      } else {
         QELRenderRecord_ApplyMode();
      }
   }
}

TEST_F(RenderRecordTest, TheRecordTableStopsInEveryFamilyExceptDebugFill)
{
   const QELRenderOps *t = QELRenderRecord_GetTable();
   EXPECT_EQ(QELRenderOps_GetRecordTable(), t);
   // These three slots are null, unlike the others called here, so a caller has to test them
   // first.
   EXPECT_EQ(t->Reserved7, nullptr);
   EXPECT_EQ(t->BeginRawUpload, nullptr);
   EXPECT_EQ(t->EndRawUpload, nullptr);
   QELRenderOpsCaps caps{};
   // Start and Stop end with NOT_IMPLEMENTED, while the operations below end with VERIFY; the
   // patterns keep the two kinds apart.
   EXPECT_DEATH(t->Start(&caps), "NOT_IMPLEMENTED renderers/qelRenderRecord");
   EXPECT_DEATH(t->Stop(), "NOT_IMPLEMENTED renderers/qelRenderRecord");
   QELRenderOpsImage img = {0, 0, 0};
   QELRenderOpsTransfer tr{};
   EXPECT_DEATH(t->DownloadSurfaceToSysMem(&img, &tr), "VERIFY renderers/qelRenderRecord");
   EXPECT_DEATH(t->DXPredCopy(0, nullptr, nullptr, 0, 0), "VERIFY renderers/qelRenderRecord");
   EXPECT_DEATH(QELRecordOps_Op0(), "VERIFY renderers/qelRecordOps");
   EXPECT_DEATH(QELRecordOps_Op102(), "VERIFY renderers/qelRecordOps");
   t->DebugFill(&img); // returns

   std::vector<uint8_t> written;
   // Appends to the vector passed as the cookie, so the exact byte sequence can be compared.
   auto writer = [](void *cookie, const void *bytes, uint32_t size) {
      auto *w = static_cast<std::vector<uint8_t> *>(cookie);
      w->insert(w->end(), static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + size);
      return true;
   };
   EXPECT_TRUE(QELRecordOps_WriteValue(writer, &written, 0x01020304));
   // Four zero bytes come first, then the value in little-endian order: 0x01020304 is written as 4
   // 3 2 1.
   const uint8_t want[8] = {0, 0, 0, 0, 4, 3, 2, 1};
   ASSERT_EQ(written.size(), 8u);
   EXPECT_EQ(memcmp(written.data(), want, 8), 0);
   // A writer that reports failure must make the whole call fail. It ignores its cookie, so null
   // will do.
   EXPECT_FALSE(QELRecordOps_WriteValue([](void *, const void *, uint32_t) { return false; }, nullptr, 1));
}

TEST_F(RenderRecordTest, RecordModeInstallsTheRecordTable)
{
   QELRenderOps_SetRecordMode(1);
   // Recording replaces the active table but keeps the real renderer's table beside it, which is
   // how mode 0 can restore it below.
   EXPECT_EQ(memcmp(&gQELRenderOpsState.active, QELRenderRecord_GetTable(), sizeof(QELRenderOps)), 0);
   EXPECT_EQ(memcmp(&gQELRenderOpsState.renderer, fr.Table(), sizeof(QELRenderOps)), 0);
   QELRenderOpsImage img = {0, 0, 0};
   QELRenderOpsCall_DebugFill(&img);
   // The in-memory renderer saw no call, so the fill went to the record table, whose DebugFill
   // simply returns.
   EXPECT_EQ(fr.Calls(QELRO_SLOT_DebugFill), 0u) << "the record table's DebugFill ran";
   EXPECT_DEATH(QELRenderOpsCall_InsertFenceAndFlush(), "VERIFY renderers/qelRenderRecord");
   QELRenderOps_SetRecordMode(0);
   EXPECT_EQ(memcmp(&gQELRenderOpsState.active, fr.Table(), sizeof(QELRenderOps)), 0);
}

} // namespace
