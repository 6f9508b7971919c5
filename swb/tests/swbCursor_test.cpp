// The SWB cursor and its image cache: position notices, shape validation,
// the scaled-cursor gate, window scale, caching, eviction, lending and the
// display forms.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "main/qelAction.h"
#include "main/qelLocks.h"
#include "main/qelStats.h"
#include "public/qelBuild.h"
#include "public/qelConfig.h"
#include "swb/swbCursor.h"
#include "swb/tests/swbTestFixture.h"

namespace {

// Frees the source images that the tests own. Images lent by SWBCursor_GetCursor or
// SWBCursor_GetScaledCursor belong to the cache and go back through SWBCursor_ReleaseCursor, so
// they must not be put in a CursorPtr.
struct CursorDeleter {
   void operator()(RasterCursor *c) const { RasterCursor_Free(c); }
};
using CursorPtr = std::unique_ptr<RasterCursor, CursorDeleter>;

// A type-2 image whose pixels are all `seed`.
CursorPtr AlphaImage(uint32_t w, uint32_t h, uint32_t seed)
{
   CursorPtr c(RasterCursor_Alloc(RASTER_CURSOR_ALPHA, w, h, 32, 32));
   EXPECT_NE(c, nullptr);
   // plane1Size is in bytes and a pixel takes four of them, hence the division; the copy avoids
   // treating the byte plane as an array of uint32_t.
   for (uint32_t i = 0; i < c->plane1Size / 4; i++) {
      std::memcpy(c->plane1 + 4 * i, &seed, 4);
   }
   return c;
}

// Reads plane1 as 32-bit pixels, row after row. It gives meaningful values only for images whose
// first plane has 32 bits per pixel, which the display forms checked here have.
std::vector<uint32_t> Pixels(const RasterCursor *c)
{
   std::vector<uint32_t> out(c->plane1Size / 4);
   std::memcpy(out.data(), c->plane1, out.size() * 4);
   return out;
}

// A counter that is not registered reads as 0, so callers can take differences without checking
// for it.
uint64_t Counter(const char *name)
{
   uint64_t *c = QELStats_LookupCounter(name);
   return c != nullptr ? *c : 0;
}

// Every test body runs with the QEL lock held and the cursor module powered on. Tests that need
// other conditions drop the lock or cycle the power themselves and restore both before they end,
// because TearDown relies on them.
class SWBCursorTest : public SWBTest {
protected:
   // The texture limit and the conversion settings are in place before SWBCursor_PowerOn. The stub
   // log is cleared after the base SetUp, so notice counts in the tests start from zero.
   void SetUp() override
   {
      SWBTest::SetUp();
      SWB_SetMaxTextureSizeForTest(16384);
      QELConfig.qel_allowCursorScaleUp = 1;
      QELConfig.qel_allowCursorScaleDown = 1;
      QELConfig.qel_convertANDXORCursor = 1;
      QELConfig.qel_lossyConvertANDXORCursor = 0;
      QELAction_Reset();
      QELStubLog_Clear();
      QEL_Lock();
      SWBCursor_PowerOn();
   }
   void TearDown() override
   {
      // The hook is removed here as well, so a test that forces hash values cannot pass them on to
      // the next one, even if it fails halfway.
      SWBCursorCache_SetHashHookForTest(nullptr);
      SWBCursor_PowerOff();
      QEL_Unlock();
      QELAction_Reset();
      SWBTest::TearDown();
   }
   const SWBCursorCacheEntry &CurrentEntry()
   {
      const SWBCursorCache *c = SWBCursorCache_Get();
      EXPECT_LT(c->current, SWBCURSORCACHE_ENTRIES);
      // EXPECT_LT reports a cache without a current entry but does not stop the test, so the mask
      // keeps the index within the 16 entries.
      return c->entries[c->current & 15];
   }
};

TEST_F(SWBCursorTest, MaxCursorSizeFollowsTheTextureLimit)
{
   // The result is the smaller of 4096 and the texture limit: 16384 gives 4096, and 2048 gives
   // 2048. The power cycle also puts the position back to screen -1.
   for (auto [texture, expected] : {std::pair{16384u, 4096u}, {2048u, 2048u}}) {
      SWBCursor_PowerOff();
      SWB_SetMaxTextureSizeForTest(texture);
      SWBCursor_PowerOn();
      EXPECT_EQ(SWBCursor_GetMaxCursorSize(), expected);
      EXPECT_EQ(SWBCursor_GetCursorPos()->screenId, -1);
   }
}

TEST_F(SWBCursorTest, TheSamePositionNotifiesOnce)
{
   // The fields are visible, x, y and screenId; -1 ties the position to no screen.
   SWBCursorPos p{1, 10, 20, -1};
   SWBCursor_SetCursorPos(&p);
   SWBCursor_SetCursorPos(&p);
   EXPECT_EQ(QELStubLog_Count("QELHostCursor_SWBNotifyCursorPos"), 1u);
   EXPECT_EQ(QELStubLog_Count("QELGamingMouse_SWBCursorChanged"), 1u);
   EXPECT_EQ(QELStubLog_Count("QELConsoleMgr_CursorPosChanged"), 1u);
   // The coordinates stay the same, but a change of visibility alone makes a new position and
   // sends a second notice.
   p.visible = 0;
   SWBCursor_SetCursorPos(&p);
   EXPECT_EQ(QELStubLog_Count("QELHostCursor_SWBNotifyCursorPos"), 2u);
   EXPECT_EQ(SWBCursor_GetCursorPos()->x, 10);
}

TEST_F(SWBCursorTest, ShapeValidation)
{
   // The limits are inclusive: 1024 x 2048 pixels of 4 bytes are exactly 8 MiB and pass, while
   // 1024 x 1025 of type 1 are 4 KiB past 4 MiB. planeLine marks the rows that log the AND/XOR
   // plane message first; an oversized alpha image, which is type 2, fails without it.
   struct Row {
      const char *name;
      uint32_t type, w, h, d1, d2;
      bool valid, planeLine;
   } rows[] = {
      {"64x64 alpha", 2, 64, 64, 32, 32, true, false},
      {"zero width", 2, 0, 64, 32, 32, false, false},
      {"4097 wide", 2, 4097, 1, 32, 32, false, false},
      {"AND plane deeper than 32 bits", 3, 64, 64, 64, 1, false, true},
      {"XOR plane deeper than 32 bits", 1, 64, 64, 32, 64, false, true},
      {"8 MiB alpha plane", 2, 1024, 2048, 32, 32, true, false},
      {"one row past 8 MiB", 2, 1024, 2049, 32, 32, false, false},
      {"type-1 plane past 4 MiB", 1, 1024, 1025, 32, 32, false, true},
      {"AND/XOR 1-bit", 3, 32, 32, 1, 1, true, false},
      {"type 4", 4, 64, 64, 32, 32, false, false},
      {"type 0", 0, 64, 64, 32, 32, false, false},
      {"huge dims whose sizes pass 32 bits", 2, 0xFFFFFFFF, 0xFFFFFFFF, 32, 32, false, false},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      LogCapture log;
      QELAction_Reset();
      CursorPtr image;
      // Shapes that must be refused are passed as a bare header with null planes, since an image
      // of 0xFFFFFFFF squared pixels could not be allocated. Any read of the planes would crash
      // the test.
      RasterCursor shell{r.type, 0, 0, r.w, r.h, r.d1, r.d2, 0, 0, nullptr, nullptr};
      if (r.valid) {
         image.reset(RasterCursor_Alloc(r.type, r.w, r.h, r.d1, r.d2));
         ASSERT_NE(image, nullptr);
      }
      // Invalid shapes are refused before anything reads their planes.
      SWBCursor_SetCursorShape(r.valid ? image.get() : &shell);
      EXPECT_EQ(SWBCursor_IsCursorDefined(), r.valid);
      // A refused shape raises the action too, because it undefines the cursor.
      EXPECT_TRUE(QELThread_IsActionPending(QELACTION_SWB_CURSOR));
      std::vector<std::string> lines;
      for (const auto &l : log.Lines()) {
         // Only the cursor's own messages are kept, so lines logged by other modules do not
         // disturb the exact comparison below.
         if (l.text.find("QEL SWBCursor:") != std::string::npos) {
            lines.push_back(l.text);
         }
      }
      std::vector<std::string> expected;
      if (r.planeLine) {
         expected.push_back("QEL SWBCursor: Invalid AndXor plane size.\n");
      }
      if (!r.valid) {
         expected.push_back("QEL SWBCursor: Invalid cursor size.\n");
         expected.push_back("QEL SWBCursor: Cursor shape is invalid, undefining cursor\n");
      }
      // Comparing the whole list checks the order of the messages and also that a valid shape logs
      // none.
      EXPECT_EQ(lines, expected);
   }
}

TEST_F(SWBCursorTest, ScaleGate)
{
   CursorPtr image = AlphaImage(64, 64, 0xFF112233);
   SWBCursor_SetCursorShape(image.get());
   const double nan = std::numeric_limits<double>::quiet_NaN();
   // One forbidden or unusable axis refuses scaling for both: 0.5 by 2.0 needs both settings, as
   // one axis shrinks and the other grows. A factor of 100 would give 6400 pixels, past the
   // maximum of 4096. A refused scale still yields a cursor, namely the unscaled display form.
   struct Row {
      double sx, sy;
      bool up, down, scaled;
   } rows[] = {
      {1.0, 1.0, true, true, false},   {0.0, 2.0, true, true, false},
      {nan, 2.0, true, true, false},   {-2.0, 2.0, true, true, false},
      {2.0, 2.0, false, true, false},  {0.5, 2.0, false, true, false},
      {0.5, 2.0, true, false, false},  {0.5, 2.0, true, true, true},
      {1e300, 1e300, true, true, false}, {100.0, 100.0, true, true, false},
      {1e-300, 1.0, true, true, false}, {2.0, 2.0, true, true, true},
      {0.001, 1.0, true, true, false},  // 64 x 0.001 rounds to 0
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.sx << "," << r.sy << " up " << r.up << " down " << r.down);
      QELConfig.qel_allowCursorScaleUp = r.up;
      QELConfig.qel_allowCursorScaleDown = r.down;
      RasterCursor *c = SWBCursor_GetScaledCursor(r.sx, r.sy);
      ASSERT_NE(c, nullptr);
      const SWBCursorCacheEntry &e = CurrentEntry();
      if (r.scaled) {
         EXPECT_EQ(c, e.scaled);
         // Sizes round to the nearest pixel with halves going up: 64 x 0.5 + 0.5 is 32.5, which
         // floors to 32.
         EXPECT_EQ(c->width, (uint32_t)std::floor(64 * r.sx + 0.5));
         EXPECT_EQ(e.lent, SWBCURSORCACHE_LENT_SCALED);
      } else {
         EXPECT_EQ(c, e.converted);
         // The row with 0.5 by 2.0 leaves a scale recorded in this same entry, so the rows after
         // it show that lending the unscaled form clears that record.
         EXPECT_EQ(e.scaleX, 0.0);
         EXPECT_EQ(e.lent, SWBCURSORCACHE_LENT_CONVERTED);
      }
      // The loan ends before the next row asks again, because the entry holds a single lent state
      // for both of its forms.
      SWBCursor_ReleaseCursor(c);
      EXPECT_EQ(CurrentEntry().lent, SWBCURSORCACHE_NOT_LENT);
   }
}

TEST_F(SWBCursorTest, WindowScale)
{
   double sx = 0, sy = 0;
   SWBCursor_GetWindowScale(nullptr, &sx, &sy);
   EXPECT_EQ(sx, 1.0);
   EXPECT_EQ(sy, 1.0);
   SWBWindowDef w{};
   w.destRect = {0, 0, 100, 100};
   w.pixelScale = 1;
   // Both values are zeroed again, so the 1.0 results must come from the second call and not be
   // left over from the first. With an empty source there is nothing to divide by, and the scale
   // falls back to 1.
   sx = sy = 0;
   SWBCursor_GetWindowScale(&w, &sx, &sy);  // empty source
   EXPECT_EQ(sx, 1.0);
   EXPECT_EQ(sy, 1.0);
}

TEST_F(SWBCursorTest, VisibilityNeedsACursorAndItsScreen)
{
   // The position asks for a visible cursor from the start, so the refusals below come from the
   // lacking shape and then from the undefined screen.
   SWBCursorPos p{1, 0, 0, 3};
   SWBCursor_SetCursorPos(&p);
   EXPECT_FALSE(SWBCursor_IsCursorVisible());  // no cursor
   CursorPtr image = AlphaImage(8, 8, 1);
   SWBCursor_SetCursorShape(image.get());
   EXPECT_FALSE(SWBCursor_IsCursorVisible());  // screen 3 undefined
   // Screen -1 names no screen, so no screen has to exist and the shape alone decides.
   p.screenId = -1;
   SWBCursor_SetCursorPos(&p);
   EXPECT_TRUE(SWBCursor_IsCursorVisible());
   SWBCursor_UndefineCursor();
   EXPECT_FALSE(SWBCursor_IsCursorVisible());
}

TEST_F(SWBCursorTest, ActionElevenNotifiesTheShape)
{
   // The action runs with the lock released, unlike the test bodies. It is taken again afterwards
   // because TearDown unlocks it. No shape has been set, yet the listeners are still told.
   QEL_Unlock();
   SWBCursor_ProcessAction();
   QEL_Lock();
   EXPECT_EQ(QELStubLog_Count("QELHostCursor_SWBNotifyCursorShape"), 1u);
   EXPECT_EQ(QELStubLog_Count("QELConsoleMgr_CursorChanged"), 1u);
}

TEST_F(SWBCursorTest, CacheFindsImagesItHolds)
{
   CursorPtr a = AlphaImage(8, 8, 1), b = AlphaImage(8, 8, 2);
   // SetCursor returns whether the current image changed: setting the same image twice gives
   // false, while going back to an image already cached gives true.
   EXPECT_TRUE(SWBCursorCache_SetCursor(a.get()));
   EXPECT_FALSE(SWBCursorCache_SetCursor(a.get()));
   EXPECT_TRUE(SWBCursorCache_SetCursor(b.get()));
   const RasterCursor *convertedA = SWBCursorCache_Get()->entries[0].converted;
   EXPECT_TRUE(SWBCursorCache_SetCursor(a.get()));
   EXPECT_EQ(SWBCursorCache_Get()->current, 0u);
   EXPECT_EQ(SWBCursorCache_Get()->entries[0].converted, convertedA);  // not converted again
   // Entry 2 is still empty, so going back to the first image reused entry 0 and stored no third
   // copy.
   EXPECT_EQ(SWBCursorCache_Get()->entries[2].copy, nullptr);
}

// The sequence of entries 20 distinct images land in.
std::vector<uint32_t> FillSequence()
{
   std::vector<uint32_t> seq;
   for (uint32_t i = 0; i < 20; i++) {
      // Each image has its own seed, so none matches a cached one and every call must take an
      // entry.
      CursorPtr img = AlphaImage(4, 4, 100 + i);
      EXPECT_TRUE(SWBCursorCache_SetCursor(img.get()));
      seq.push_back(SWBCursorCache_Get()->current);
   }
   return seq;
}

TEST_F(SWBCursorTest, EvictionIsSeededRandom)
{
   std::vector<uint32_t> first = FillSequence();
   // This generator repeats the draws the cache is expected to make: the same seed, two values
   // thrown away, then one draw per eviction. The first 16 images fill entries 0 to 15 in order
   // without evicting, and the low four bits of each later draw pick the entry to replace.
   RandomFastState r;
   Random_FastSeed(&r, 12345678);
   Random_Fast(&r);
   Random_Fast(&r);
   for (uint32_t i = 0; i < 16; i++) {
      EXPECT_EQ(first[i], i);
   }
   for (uint32_t i = 16; i < 20; i++) {
      EXPECT_EQ(first[i], Random_Fast(&r) & 15) << i;
   }
   // Starting the cache again must also restart its generator, otherwise the second sequence would
   // differ from the first after 16 images.
   SWBCursorCache_Exit();
   SWBCursorCache_Init();
   EXPECT_EQ(FillSequence(), first);
}

// Gives all images one hash, so only a comparison of their contents can tell them apart.
uint64_t SameHash(const RasterCursor *)
{
   return 42;
}

TEST_F(SWBCursorTest, HashCollisionsKeepBothImages)
{
   SWBCursorCache_SetHashHookForTest(SameHash);
   CursorPtr a = AlphaImage(4, 4, 1), b = AlphaImage(4, 4, 2);
   uint64_t before = Counter("SWBCursorCache_HashCollision");
   EXPECT_TRUE(SWBCursorCache_SetCursor(a.get()));
   EXPECT_TRUE(SWBCursorCache_SetCursor(b.get()));
   EXPECT_EQ(SWBCursorCache_Get()->current, 1u);
   EXPECT_NE(SWBCursorCache_Get()->entries[0].copy, nullptr);
   // The counter moves only in builds that keep statistics.
   if (QEL_BUILD_STATS) {
      EXPECT_EQ(Counter("SWBCursorCache_HashCollision") - before, 1u);
   }
   // The hash now matches both entries, so finding entry 0 again shows that the contents decide.
   EXPECT_TRUE(SWBCursorCache_SetCursor(a.get()));
   EXPECT_EQ(SWBCursorCache_Get()->current, 0u);
}

TEST_F(SWBCursorTest, HotspotIsClampedInTheDisplayFormOnly)
{
   // The clamp message is logged once until this reset, so an earlier clamp in the same process
   // would otherwise use it up.
   SWBCursorCache_ResetClampLogForTest();
   LogCapture log;
   for (uint32_t seed : {1u, 2u}) {
      CursorPtr img = AlphaImage(32, 32, seed);
      // 40 lies outside a 32-pixel image, whose last pixel is 31. The display form gets 31, and
      // the entry's copy keeps the values as they were set.
      img->hotspotX = img->hotspotY = 40;
      SWBCursor_SetCursorShape(img.get());
      const SWBCursorCacheEntry &e = CurrentEntry();
      EXPECT_EQ(e.converted->hotspotX, 31u);
      EXPECT_EQ(e.converted->hotspotY, 31u);
      EXPECT_EQ(e.copy->hotspotX, 40u);
      EXPECT_EQ(e.copy->hotspotY, 40u);
   }
   // Two images are clamped but only one line appears, and none outside debug builds.
   EXPECT_EQ(log.Count("QEL SWBCursor: Clamped cursor hotspot from (40,40) to (31,31)"),
             QEL_BUILD_DEBUG ? 1u : 0u);
}

TEST_F(SWBCursorTest, ScaledCopyIsReusedUntilTheUnscaledImageIsLent)
{
   CursorPtr img = AlphaImage(8, 8, 7);
   SWBCursor_SetCursorShape(img.get());
   RasterCursor *s1 = SWBCursor_GetScaledCursor(2.0, 2.0);
   SWBCursor_ReleaseCursor(s1);
   RasterCursor *s2 = SWBCursor_GetScaledCursor(2.0, 2.0);
   EXPECT_EQ(s1, s2);
   EXPECT_EQ(CurrentEntry().scaleX, 2.0);
   SWBCursor_ReleaseCursor(s2);
   // Lending and returning the unscaled form is enough to drop the scaled copy: the recorded scale
   // goes to 0, so the next request has to build a copy again even for the same factors.
   SWBCursor_ReleaseCursor(SWBCursor_GetCursor());
   EXPECT_EQ(CurrentEntry().scaleX, 0.0);
   EXPECT_EQ(CurrentEntry().scaleY, 0.0);
   RasterCursor *s3 = SWBCursor_GetScaledCursor(2.0, 2.0);
   EXPECT_EQ(s3->width, 16u);
   EXPECT_EQ(CurrentEntry().scaleX, 2.0);
   SWBCursor_ReleaseCursor(s3);
}

TEST_F(SWBCursorTest, PaletteChangesReconvertEightBitImages)
{
   CursorPtr alpha = AlphaImage(4, 4, 9);
   SWBCursor_SetCursorShape(alpha.get());
   uint32_t palette[256];
   for (uint32_t i = 0; i < 256; i++) {
      // A grey ramp: index 5 becomes 0x050505, which the display form shows as 0xFF050505 because
      // conversion makes the pixel opaque.
      palette[i] = 0x010101u * i;
   }
   QELAction_Reset();
   SWBCursor_SetPalette(palette);
   // The current image is alpha and holds no palette indexes, so a new palette changes nothing in
   // it and raises no action.
   EXPECT_FALSE(QELThread_IsActionPending(QELACTION_SWB_CURSOR));

   CursorPtr indexed(RasterCursor_Alloc(RASTER_CURSOR_COLOR, 4, 4, 8, 8));
   std::memset(indexed->plane1, 5, indexed->plane1Size);
   SWBCursor_SetCursorShape(indexed.get());
   EXPECT_EQ(Pixels(CurrentEntry().converted)[0], 0xFF050505u);
   palette[5] = 0x00ABCDEF;
   QELAction_Reset();
   SWBCursor_SetPalette(palette);
   EXPECT_TRUE(QELThread_IsActionPending(QELACTION_SWB_CURSOR));
   EXPECT_EQ(Pixels(CurrentEntry().converted)[0], 0xFFABCDEFu);
   // While the display form is lent, a palette change leaves it in place.
   RasterCursor *lent = SWBCursor_GetCursor();
   palette[5] = 0x00123456;
   EXPECT_FALSE(SWBCursorCache_SetPalette(palette));
   EXPECT_EQ(Pixels(lent)[0], 0xFFABCDEFu);
   SWBCursor_ReleaseCursor(lent);
   // The palette is the same one that was passed during the loan, yet it must convert now. The
   // change held back by the loan would be lost if equal palettes were simply skipped.
   EXPECT_TRUE(SWBCursorCache_SetPalette(palette));
   EXPECT_EQ(Pixels(CurrentEntry().converted)[0], 0xFF123456u);
}

TEST_F(SWBCursorTest, ALentImageOutlivesEviction)
{
   CursorPtr first = AlphaImage(4, 4, 0xFFABCDEF);
   SWBCursor_SetCursorShape(first.get());
   RasterCursor *lent = SWBCursor_GetCursor();
   // The first image and 15 of these fill the 16 entries, so the other 25 each evict one. A draw
   // that hits the lending entry has to end up elsewhere.
   for (uint32_t i = 0; i < 40; i++) {
      CursorPtr img = AlphaImage(4, 4, 1000 + i);
      SWBCursor_SetCursorShape(img.get());
      // The borrower still reads its pixels (ASan would catch a freed image).
      ASSERT_EQ(Pixels(lent)[15], 0xFFABCDEFu) << i;
   }
   const SWBCursorCache *c = SWBCursorCache_Get();
   // The lender is found by the address of its display form, since the current entry has moved on
   // to later images.
   uint32_t lender = SWBCURSORCACHE_NONE;
   for (uint32_t i = 0; i < 16; i++) {
      if (c->entries[i].converted == lent) {
         lender = i;
      }
   }
   ASSERT_NE(lender, SWBCURSORCACHE_NONE);
   ASSERT_NE(lender, c->current);
   EXPECT_EQ(c->entries[lender].lent, SWBCURSORCACHE_LENT_CONVERTED);
   // An invalid guest shape undefines the cursor while the image is out.
   RasterCursor bad{4, 0, 0, 4, 4, 32, 32, 0, 0, nullptr, nullptr};
   SWBCursor_SetCursorShape(&bad);
   EXPECT_FALSE(SWBCursor_IsCursorDefined());
   // The image goes back to the entry that lent it, even though that entry is not current and no
   // cursor is defined any more.
   SWBCursor_ReleaseCursor(lent);
   EXPECT_EQ(c->entries[lender].lent, SWBCURSORCACHE_NOT_LENT);
}

using SWBCursorDeathTest = SWBCursorTest;

// Without a cursor the call returns null, and with one it stops the process. EXPECT_DEATH runs the
// call in a child process, so the lock and the cache here stay intact for TearDown.
TEST_F(SWBCursorDeathTest, SurfaceOfACurrentCursorStops)
{
   EXPECT_EQ(SWBCursor_GetCursorSurface(), nullptr);
   CursorPtr img = AlphaImage(4, 4, 3);
   SWBCursor_SetCursorShape(img.get());
   EXPECT_DEATH(SWBCursor_GetCursorSurface(), "VERIFY");
}

// ---------------------------------------------------------------- display forms

constexpr uint32_t kOpaque = 0xFF000000, kInvert = 0x01000000;

// A 4 x 4 AND/XOR image at 32-bit XOR pixels: row 0 drawn red, row 1
// transparent, row 2 drawn blue, row 3 three transparent pixels and one
// inverting white pixel at (3, 3).
CursorPtr AndXorFixture(void)
{
   CursorPtr c(RasterCursor_Alloc(RASTER_CURSOR_ANDXOR, 4, 4, 1, 32));
   // The AND plane has one bit per pixel and four bytes per row, with the leftmost pixel in the
   // top bit, so 0xF0 sets all four pixels. A clear bit draws the XOR colour, and a set bit keeps
   // the screen or, where the XOR pixel is not zero, inverts it.
   const uint8_t andRows[4] = {0x00, 0xF0, 0x00, 0xF0};
   for (uint32_t y = 0; y < 4; y++) {
      c->plane1[4 * y] = andRows[y];
   }
   auto xorPx = [&](uint32_t x, uint32_t y, uint32_t v) { std::memcpy(c->plane2 + 16 * y + 4 * x, &v, 4); };
   // Rows 1 and 3 are not written here, so they rely on the XOR plane starting out as zeros.
   for (uint32_t x = 0; x < 4; x++) {
      xorPx(x, 0, 0x00FF0000);
      xorPx(x, 2, 0x000000FF);
   }
   xorPx(3, 3, 0x00FFFFFF);
   // The two coordinates differ, so a display form that swapped them would be noticed.
   c->hotspotX = 1;
   c->hotspotY = 2;
   return c;
}

// Doubles a 4 x 4 image by repeating each pixel in a 2 x 2 block: target pixel (5, 3) takes source
// pixel (2, 1), which is index 6.
std::vector<uint32_t> Double(const std::vector<uint32_t> &px)
{
   std::vector<uint32_t> out(64);
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         out[8 * y + x] = px[4 * (y / 2) + x / 2];
      }
   }
   return out;
}

TEST_F(SWBCursorTest, DisplayFormsArePixelExact)
{
   const uint32_t red = 0x00FF0000, blue = 0x000000FF, white = 0x00FFFFFF;
   // Pixels that are not set below stay 0, which is fully transparent in both forms; that covers
   // rows 1 and 3.
   std::vector<uint32_t> andXorLossless(16), andXorLossy(16);
   for (uint32_t x = 0; x < 4; x++) {
      andXorLossless[x] = kOpaque | red;
      andXorLossless[8 + x] = kOpaque | blue;
   }
   andXorLossy = andXorLossless;
   andXorLossless[15] = kInvert | white;  // no alpha form without loss: 32-bit form kept
   // The lossy setting turns the inverting pixel, index 4 x 3 + 3 = 15, into plain opaque white,
   // which lets the image take the alpha form.
   andXorLossy[15] = kOpaque | white;

   struct Row {
      const char *name;
      CursorPtr image;
      bool lossy;
      uint32_t type;  // of the display form
      std::vector<uint32_t> pixels;
   };
   std::vector<Row> rows;
   {
      CursorPtr a = AlphaImage(4, 4, 0x80102030);
      // One pixel is made different, so a copy or a scaling that mixes up positions cannot pass on
      // a uniform image.
      std::memcpy(a->plane1, "\x01\x02\x03\x04", 4);
      std::vector<uint32_t> px = Pixels(a.get());
      rows.push_back({"alpha", std::move(a), false, RASTER_CURSOR_ALPHA, px});
   }
   {
      CursorPtr c(RasterCursor_Alloc(RASTER_CURSOR_COLOR, 4, 4, 32, 32));
      std::vector<uint32_t> px(16);
      for (uint32_t i = 0; i < 16; i++) {
         // The product stays within 24 bits, as 15 x 0x0F0E0D is 0xE1D2C3, so the 0xAA on top is
         // kept until conversion replaces it with 0xFF.
         uint32_t v = 0xAA000000u | (i * 0x0F0E0D);  // the top byte is not colour
         std::memcpy(c->plane1 + 4 * i, &v, 4);
         px[i] = kOpaque | (v & 0xFFFFFF);
      }
      rows.push_back({"colour", std::move(c), false, RASTER_CURSOR_ALPHA, px});
   }
   rows.push_back({"and/xor", AndXorFixture(), false, RASTER_CURSOR_COLOR, andXorLossless});
   rows.push_back({"and/xor lossy", AndXorFixture(), true, RASTER_CURSOR_ALPHA, andXorLossy});

   for (Row &r : rows) {
      SCOPED_TRACE(r.name);
      // The last two rows use the same image under different settings. Without emptying the cache,
      // the lossy row would get the form converted for the lossless one.
      SWBCursor_PowerOff();
      SWBCursor_PowerOn();
      QELConfig.qel_lossyConvertANDXORCursor = r.lossy;
      SWBCursor_SetCursorShape(r.image.get());
      RasterCursor *d = SWBCursor_GetCursor();
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->type, r.type);
      EXPECT_EQ(d->width, 4u);
      EXPECT_EQ(Pixels(d), r.pixels);
      // The unscaled loan has to end before the scaled form of the same entry is lent.
      SWBCursor_ReleaseCursor(d);
      RasterCursor *s = SWBCursor_GetScaledCursor(2.0, 2.0);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->width, 8u);
      EXPECT_EQ(s->height, 8u);
      EXPECT_EQ(s->hotspotX, 2 * r.image->hotspotX);
      EXPECT_EQ(s->hotspotY, 2 * r.image->hotspotY);
      EXPECT_EQ(Pixels(s), Double(r.pixels));
      SWBCursor_ReleaseCursor(s);
   }
}

}  // namespace
