// The GPU change map: entry sizes and the run walk as pure functions, then
// the render op on lavapipe under validation against a CPU model of the
// tile map, the raster and the previous image, and the routing to the
// software fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/rect.h"
#include "platform/qelbase/region.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrChangeMap.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrSurfaceMap.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/vkrShader.h"
#include "public/spirvDebug.h"

namespace {

// Takes the change map from plain arithmetic to whole calls of the op. Sizes, runs and raster
// copies are first checked on hand-made numbers, so a later failure on the device can be told from
// a wrong rule. The fixture then defines screens by id, Paint fills them, Apply runs the op with
// fresh output buffers, and the map, the raster and the previous image are compared with arrays
// built on the CPU. Routing shows only in counters that keep running, so tests read them before
// and after a call and compare the difference. Tests that change a global setting or hook put it
// back before they end.
TEST(VkrChangeMapRules, EntrySizes)
{
   // Sizes round up at each step. For 100 x 70 the half size is 50 x 35, tiles of 4 x 4 half-size
   // pixels give 13 x 9, 13 bits take 2 bytes a row, and 2 x 9 makes 18 map bytes. One tile thus
   // stands for 8 x 8 screen pixels and one map byte for 64 pixels of width.
   struct Case {
      uint32_t w, h;
      uint32_t halfW, halfH, cols, rows, rowBytes, mapSize;
      // The readback has room for the whole screen at 4 bytes a pixel, the case where every block
      // changed: 100 x 70 x 4 = 28000.
      uint64_t readback;
   } const cases[] = {
      {1920, 1080, 960, 540, 240, 135, 30, 4050, 8294400},
      {100, 70, 50, 35, 13, 9, 2, 18, 28000},
      {1, 1, 1, 1, 1, 1, 1, 1, 4},
      {64, 8, 32, 4, 8, 1, 1, 1, 2048},
      {65, 9, 33, 5, 9, 2, 2, 4, 65 * 9 * 4},
   };
   for (const Case &c : cases) {
      const VKRChangeMapSizes s = VKR_ChangeMap_EntrySizes(c.w, c.h);
      EXPECT_EQ(s.halfWidth, c.halfW) << c.w;
      EXPECT_EQ(s.halfHeight, c.halfH) << c.h;
      EXPECT_EQ(s.tileCols, c.cols) << c.w;
      EXPECT_EQ(s.tileRows, c.rows) << c.h;
      EXPECT_EQ(s.rowBytes, c.rowBytes) << c.w;
      EXPECT_EQ(s.mapSize, c.mapSize) << c.w << "x" << c.h;
      EXPECT_EQ(s.readbackBytes, c.readback) << c.w << "x" << c.h;
   }
}

struct ChangedRun {
   uint32_t x, y, w, h;
   uint64_t offset;
   // Lets EXPECT_EQ compare whole vectors of runs, so order, place and packed offset all have to
   // match.
   bool operator==(const ChangedRun &o) const
   {
      return x == o.x && y == o.y && w == o.w && h == o.h && offset == o.offset;
   }
};
// Gives gtest a readable form for a run when a comparison fails; it lies in the same namespace as
// ChangedRun so that the lookup by argument type finds it.
std::ostream &operator<<(std::ostream &os, const ChangedRun &r)
{
   return os << "{" << r.x << "," << r.y << " " << r.w << "x" << r.h << " @" << r.offset << "}";
}

// Stands in for the copy callback and takes the same parameters as VKR_ChangeMap_CopyRunToRaster,
// but only notes each run. The vector arrives through the first context pointer; the row pitch and
// the second context are not needed.
void Collect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint64_t offset, uint32_t, void *c1,
             void *)
{
   static_cast<std::vector<ChangedRun> *>(c1)->push_back({x, y, w, h, offset});
}

// Runs are made of blocks 64 pixels wide (one map byte) and 64 high (eight tile rows). At 256 x
// 192 the byte at tile row 3, column 1 gives the run at x 64, y 0, because rows 0 to 7 share the
// first band.
TEST(VkrChangeMapRules, ChangedRunsMergeBandsAndSplitAtGaps)
{
   // Map bytes set as (tile row, byte column).
   struct Case {
      const char *name;
      uint32_t w, h;
      std::vector<std::pair<uint32_t, uint32_t>> set;
      // Offsets count packed bytes, not screen positions: after a first run of 64 x 64 the next
      // one starts at 64 * 64 * 4 = 16384, wherever it lies on the screen.
      std::vector<ChangedRun> runs;
   } const cases[] = {
      {"nothing changed", 256, 192, {}, {}},
      {"one block", 256, 192, {{3, 1}}, {{64, 0, 64, 64, 0}}},
      {"two bands at the same columns merge to 128 rows", 256, 192, {{0, 1}, {8, 1}},
       {{64, 0, 64, 128, 0}}},
      {"a one-block gap gives two rectangles", 256, 192, {{0, 0}, {0, 2}},
       {{0, 0, 64, 64, 0}, {128, 0, 64, 64, 64 * 64 * 4}}},
      {"neighbouring blocks join", 256, 192, {{0, 0}, {7, 1}}, {{0, 0, 128, 64, 0}}},
      {"different columns in the next band do not merge", 256, 192, {{0, 0}, {8, 0}, {8, 1}},
       {{0, 0, 64, 64, 0}, {0, 64, 128, 64, 64 * 64 * 4}}},
      {"the right edge cuts the width", 100, 70, {{0, 1}}, {{64, 0, 36, 64, 0}}},
      {"the bottom band is short", 100, 70, {{8, 0}}, {{0, 64, 64, 6, 0}}},
      {"a last short band merges", 100, 70, {{0, 0}, {8, 0}}, {{0, 0, 64, 70, 0}}},
   };
   for (const Case &c : cases) {
      const VKRChangeMapSizes s = VKR_ChangeMap_EntrySizes(c.w, c.h);
      std::vector<uint8_t> map(s.mapSize, 0);
      for (auto [r, col] : c.set) {
         // A single bit is enough: the walk works on whole bytes, so the expected run still covers
         // the full block, cut only by the edges of the screen.
         map[r * s.rowBytes + col] = 0x10;
      }
      std::vector<ChangedRun> runs;
      // Height goes before width in this call, and the pitch is that of a tight raster, width
      // times 4.
      const uint64_t bytes = VKR_ChangeMap_ForEachChangedRun(
         Collect, c.h, c.w, c.w * 4, s.tileRows, s.rowBytes, map.data(), &runs, nullptr);
      EXPECT_EQ(runs, c.runs) << c.name;
      // The returned value must equal the packed size of all the runs, since the offsets handed to
      // the callback advance by the same amounts.
      uint64_t total = 0;
      for (const ChangedRun &r : runs) {
         total += uint64_t(r.w) * r.h * 4;
      }
      EXPECT_EQ(bytes, total) << c.name;
   }
   std::vector<ChangedRun> runs;
   // With no rows the walk must return 0 without a callback and without reading the map, which is
   // null here.
   EXPECT_EQ(VKR_ChangeMap_ForEachChangedRun(Collect, 0, 64, 256, 0, 1, nullptr, &runs, nullptr), 0u);
   EXPECT_TRUE(runs.empty());
}

TEST(VkrChangeMapRules, RunsLandInTheRasterAtTheirPlace)
{
   // A 3 x 2 run at (1, 1) from packed pixels 1..6.
   const uint32_t packed[6] = {1, 2, 3, 4, 5, 6};
   struct Case {
      const char *name;
      // Worked example for the short raster: at pitch 16 the row y = 1 takes bytes 20 to 31 and
      // fits in 36 bytes, while row y = 2 would start at byte 36, just past the end, and is
      // dropped.
      uint32_t pitch, rasterBytes;
      std::vector<uint32_t> raster; // 0 untouched
   } const cases[] = {
      {"pitch of exactly w x 4: one copy", 12, 36, {0, 0, 0, 1, 2, 3, 4, 5, 6}},
      {"a wider pitch: row by row", 16, 48, {0, 0, 0, 0, 0, 1, 2, 3, 0, 4, 5, 6}},
      {"a raster one row short: the last row is left out", 16, 36, {0, 0, 0, 0, 0, 1, 2, 3, 0}},
   };
   for (const Case &c : cases) {
      // Zero marks a pixel as untouched, which works because the packed pixels start at 1.
      std::vector<uint32_t> raster(c.rasterBytes / 4, 0);
      VKRChangeMapRaster r{reinterpret_cast<uint8_t *>(raster.data()), c.rasterBytes};
      // A pitch of 12 bytes is exactly three pixels, so the run can only start at column 0 there;
      // the wider rasters leave room for column 1.
      const uint32_t x = c.pitch == 12 ? 0 : 1;
      VKR_ChangeMap_CopyRunToRaster(x, 1, 3, 2, 0, c.pitch, const_cast<uint32_t *>(packed), &r);
      EXPECT_EQ(raster, c.raster) << c.name;
   }
}

// ---- On lavapipe, through the render-ops layer's surfaces ----

constexpr uint32_t kBackground = 0xFF204060u;

// The renderer started with Shim3D: surfaces are defined through the
// render-ops layer, as the screen updates find them.
class VkrChangeMap : public ::testing::Test {
 protected:
   // Settings and the validator's path are put in place before the renderer starts. The device and
   // its encoder exist only after VKR_RenderOps_Start, so both pointers are taken last; the
   // fixture does not own them.
   void SetUp() override
   {
      VKRTest_DefaultSettings();
      // The passes' shaders go through spirv-val.
      QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(SPIRV_TOOLS_LIB);
      VKRTest_ClearDoubles();
      VKRTest_InstallRenderer();
      QELRenderOpsCaps caps{};
      ASSERT_TRUE(VKR_RenderOps_Start(&caps));
      dev = VKRenderer.device;
      enc = dev->encoder;
   }
   void TearDown() override
   {
      // Without a device, as after a failed start, there is nothing to sync or destroy, but the
      // installed ops and the region are still released below.
      if (VKRenderer.device != nullptr) {
         // Work that still uses the surfaces has to finish before they are destroyed, and the
         // surfaces have to go before the renderer stops.
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         for (uint32_t sid : sids_) {
            QELRenderOps_DestroySurfaceInternal(&VKRRenderOps, sid);
         }
         VKR_RenderOps_Stop();
      }
      QELRenderOps_InstallOps(nullptr);
      if (region_ != nullptr) {
         TarRegion_Destroy(region_);
      }
   }
   VKRDevice *dev = nullptr;
   VKRCommandEncoder *enc = nullptr;
   // Defines a one-mip BGRA surface and returns its id, which is kept for TearDown. The defaults
   // give a plain 2D screen; the fallback test passes a depth of 2 for a volume and 6 layers for a
   // cube.
   uint32_t Screen(uint32_t w, uint32_t h, uint32_t dim = QEL3D_SURFACE_DIM_TEXTURE2D,
                   uint32_t depth = 1, uint32_t layers = 1)
   {
      // The size travels as one 64-bit value, with the width in the low half and the height in the
      // high half.
      const uint32_t sid = QELRenderOps_DefineSurfaceInternal(
         &VKRRenderOps, QEL3D_SURFACE_BIND_SHADER_RESOURCE | QEL3D_SURFACE_BIND_RENDER_TARGET, 0,
         dim, 0, QEL3D_SURFACE_TYPE_SHIM, SVGA3D_B8G8R8A8_UNORM, 1, 1, 0, 0,
         uint64_t(w) | uint64_t(h) << 32, depth, layers, 0);
      sids_.push_back(sid);
      EXPECT_NE(VKR_LookupSurface(sid), nullptr);
      return sid;
   }
   // Reads mip 0 back as a tight array, so that pixel (x, y) is at y * width + x whatever the row
   // pitch of the mapping is.
   std::vector<uint32_t> Pixels(uint32_t sid)
   {
      VKRSurface *s = VKR_LookupSurface(sid);
      QELRenderOpsMapping m{};
      VKR_Surface_MapMip(dev, s, 0, 0, 0, &m);
      std::vector<uint32_t> out(size_t(m.width) * m.height);
      for (uint32_t y = 0; y < m.height; y++) {
         memcpy(&out[size_t(y) * m.width], static_cast<uint8_t *>(m.data) + size_t(y) * m.rowPitch,
                size_t(m.width) * 4);
      }
      VKR_Surface_Unmap(dev, s, &m);
      return out;
   }
   // Overwrites all of mip 0, which is why the old contents can be discarded. The vector must hold
   // at least width x height pixels, laid out as Pixels returns them.
   void Paint(uint32_t sid, const std::vector<uint32_t> &px)
   {
      VKRSurface *s = VKR_LookupSurface(sid);
      QELRenderOpsMapping m{};
      VKR_Surface_MapMip(dev, s, 0, 0, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
      for (uint32_t y = 0; y < m.height; y++) {
         memcpy(static_cast<uint8_t *>(m.data) + size_t(y) * m.rowPitch, &px[size_t(y) * m.width],
                size_t(m.width) * 4);
      }
      VKR_Surface_Unmap(dev, s, &m);
   }
   // One region object is emptied and used again, so the returned pointer describes only the
   // latest call and stays owned by the fixture. A rectangle with equal left and right edges adds
   // no area and leaves the region empty.
   const TarRegion *Region(int32_t l, int32_t t, int32_t r, int32_t b)
   {
      if (region_ == nullptr) {
         region_ = TarRegion_Create();
      }
      TarRegion_Empty(region_);
      const QRect rect{l, t, r, b};
      TarRegion_UnionRect(region_, &rect);
      return region_;
   }
   struct Result {
      std::vector<uint8_t> map;
      uint32_t length;
      std::vector<uint32_t> raster;
   };
   // Runs the op over the whole screen with a raster of tight pitch.
   Result Apply(uint32_t prev, uint32_t cur, uint32_t w, uint32_t h, const TarRegion *region,
                int32_t kind = VKR_CHANGEMAP_TILE_BITMAP, int32_t mapSlack = 0)
   {
      Result r;
      const uint32_t mapSize = VKR_ChangeMap_EntrySizes(w, h).mapSize;
      // The outputs start with values that show whether they were written: 0xEE in the map, 0 in
      // the raster and 0xDEAD as the length. The slack grows or shrinks the map buffer against the
      // exact size; it may be negative but must not exceed that size.
      r.map.assign(size_t(int32_t(mapSize) + mapSlack), 0xEE);
      r.raster.assign(size_t(w) * h, 0);
      r.length = 0xDEAD;
      const QELRenderOpsImage ref{prev, 0, 0}, curImage{cur, 0, 0};
      VKR_ApplyChangeMap(&ref, &curImage, region, kind, r.map.data(),
                         static_cast<uint32_t>(r.map.size()), &r.length, r.raster.data(),
                         w * h * 4, w * 4);
      return r;
   }
   // The CPU model of the map: a tile changed when any of its pixels
   // differs in colour (alpha ignored); tiles past the right edge repeat the
   // last half-size column.
   static std::vector<uint8_t> ModelMap(const std::vector<uint32_t> &a,
                                        const std::vector<uint32_t> &b, uint32_t w, uint32_t h)
   {
      const VKRChangeMapSizes s = VKR_ChangeMap_EntrySizes(w, h);
      // Coordinates are held at the last pixel, so odd sizes repeat their edge. The mask drops the
      // top byte, which is alpha in this format.
      auto differs = [&](uint32_t x, uint32_t y) {
         x = std::min(x, w - 1);
         y = std::min(y, h - 1);
         return ((a[y * w + x] ^ b[y * w + x]) & 0x00FFFFFFu) != 0;
      };
      std::vector<uint8_t> map(s.mapSize, 0);
      for (uint32_t r = 0; r < s.tileRows; r++) {
         // Goes over every bit of the row bytes, not just the real columns: at width 100 there are
         // 13 columns but 16 bits, and bits 13 to 15 must come out as the GPU writes them.
         for (uint32_t t = 0; t < s.rowBytes * 8; t++) {
            bool changed = false;
            for (uint32_t j = 0; j < 4; j++) {
               for (uint32_t i = 0; i < 4; i++) {
                  // At width 100 half-size columns stop at 49, so a tile past the edge looks at
                  // pixels 98 and 99 again and again.
                  const uint32_t hx = std::min(t * 4 + i, s.halfWidth - 1) * 2;
                  const uint32_t hy = std::min(r * 4 + j, s.halfHeight - 1) * 2;
                  changed = changed || differs(hx, hy) || differs(hx + 1, hy) ||
                            differs(hx, hy + 1) || differs(hx + 1, hy + 1);
               }
            }
            if (changed) {
               // The lowest bit is the leftmost tile. Pixel (37, 20) is half-size pixel (18, 10),
               // tile (4, 2), and so bit 4 of byte 2 * 2 + 0, the value 0x10.
               map[r * s.rowBytes + t / 8] |= uint8_t(1u << (t % 8));
            }
         }
      }
      return map;
   }
   std::vector<uint32_t> sids_;
   TarRegion *region_ = nullptr;
};

TEST_F(VkrChangeMap, TheMapTheRasterAndThePreviousImageMatchTheModel)
{
   // Neither side is a multiple of 64 or 8, so the right and bottom blocks and tiles are all
   // partial.
   constexpr uint32_t W = 100, H = 70;
   struct Case {
      const char *name;
      std::vector<std::pair<uint32_t, uint32_t>> changes; // pixels changed in red
      uint32_t alphaOnlyX, alphaOnlyY;                    // one pixel changed in alpha (W: none)
      // For pixel (99, 5) the half-size column is 49 and the tile 12, bit 4 of byte 1; the
      // repeated tiles 13 to 15 add bits 5 to 7, giving 0xF0. Pixel (95, 5) falls in column 47 and
      // tile 11, hence 0x08 alone.
      std::vector<std::pair<uint32_t, uint8_t>> bytes;    // expected non-zero map bytes
   } const cases[] = {
      {"one red pixel sets one bit", {{37, 20}}, W, 0, {{2 * 2 + 0, 0x10}}},
      {"an alpha-only change sets none", {}, 10, 10, {}},
      {"the last column repeats into the tiles past the edge", {{99, 5}}, W, 0, {{1, 0xF0}}},
      {"a pixel left of the last half-size column does not", {{95, 5}}, W, 0, {{1, 0x08}}},
      {"changes in three blocks", {{0, 0}, {70, 3}, {10, 69}}, W, 0,
       {{0, 0x01}, {1, 0x01}, {8 * 2, 0x02}}},
   };
   for (const Case &c : cases) {
      const uint32_t prev = Screen(W, H), cur = Screen(W, H);
      std::vector<uint32_t> before(W * H), after;
      for (uint32_t i = 0; i < W * H; i++) {
         before[i] = kBackground + i; // distinct pixels
      }
      after = before;
      for (auto [x, y] : c.changes) {
         // Flips the lowest bit of red, the smallest colour change there is, so a compare with any
         // tolerance would miss it.
         after[y * W + x] ^= 0x00010000u;
      }
      if (c.alphaOnlyX < W) {
         after[c.alphaOnlyY * W + c.alphaOnlyX] ^= 0x01000000u;
      }
      Paint(prev, before);
      Paint(cur, after);
      // Both counts are taken after the painting, so only what Apply itself adds is measured.
      const uint64_t fallbacks = VKR_ChangeMap_Counts().fallbacks;
      const uint32_t draws = enc->counts.draws;
      Result r = Apply(prev, cur, W, H, Region(0, 0, W, H));
      EXPECT_EQ(VKR_ChangeMap_Counts().fallbacks, fallbacks) << c.name;
      EXPECT_EQ(enc->counts.draws, draws + 2) << c.name << ": the compare and reduce draws";
      const VKRChangeMapSizes s = VKR_ChangeMap_EntrySizes(W, H);
      ASSERT_EQ(r.length, s.mapSize) << c.name;
      std::vector<uint8_t> want(s.mapSize, 0);
      for (auto [i, v] : c.bytes) {
         want[i] = v;
      }
      EXPECT_EQ(std::vector<uint8_t>(r.map.begin(), r.map.begin() + s.mapSize), want) << c.name;
      // Checks the model against the hand-written bytes, so that an error shared by the model and
      // the GPU path would still show.
      EXPECT_EQ(want, ModelMap(before, after, W, H)) << c.name << ": the model agrees";
      // The raster holds the current pixels of every changed 64 x 64 block.
      for (uint32_t y = 0; y < H; y++) {
         for (uint32_t x = 0; x < W; x++) {
            bool block = false;
            // A block covers up to eight tile rows; in the bottom band of this screen only tile
            // row 8 exists, so the loop also stops at tileRows.
            for (uint32_t ty = (y / 64) * 8; ty < (y / 64) * 8 + 8 && ty < s.tileRows; ty++) {
               block = block || want[ty * s.rowBytes + x / 64] != 0;
            }
            // Zero can only mean an unwritten pixel, since every painted pixel has a non-zero
            // alpha.
            ASSERT_EQ(r.raster[y * W + x], block ? after[y * W + x] : 0u)
               << c.name << " at " << x << "," << y;
         }
      }
      // The copy to the previous image does not depend on the map: after the alpha-only change the
      // map is empty, yet the new alpha must have arrived.
      EXPECT_EQ(Pixels(prev), after) << c.name << ": the previous image is up to date";
   }
}

TEST_F(VkrChangeMap, ThePreviousImageIsUpdatedOverTheRegionsBoundingBoxOnly)
{
   constexpr uint32_t W = 80, H = 40;
   const uint32_t prev = Screen(W, H), cur = Screen(W, H);
   // Every pixel differs between the two images, so what stays old in the previous image can only
   // be due to the box.
   std::vector<uint32_t> before(W * H, kBackground), after(W * H, 0xFF0000FFu);
   Paint(prev, before);
   Paint(cur, after);
   struct Case {
      const char *name;
      QRect box;
      // The box cut to the image: edges of 0x7FFFFFFF end at 80 and 40.
      QRect inside; // where the previous image takes the current pixels
   } const cases[] = {
      {"a box inside", {10, 5, 30, 20}, {10, 5, 30, 20}},
      {"a box past both edges", {60, 30, 0x7FFFFFFF, 0x7FFFFFFF}, {60, 30, W, H}},
   };
   for (const Case &c : cases) {
      // The op of the round before has changed the previous image, so it is painted afresh for
      // each case.
      Paint(prev, before);
      Apply(prev, cur, W, H, Region(c.box.left, c.box.top, c.box.right, c.box.bottom));
      const std::vector<uint32_t> px = Pixels(prev);
      for (uint32_t y = 0; y < H; y++) {
         for (uint32_t x = 0; x < W; x++) {
            const bool in = int32_t(x) >= c.inside.left && int32_t(x) < c.inside.right &&
                            int32_t(y) >= c.inside.top && int32_t(y) < c.inside.bottom;
            ASSERT_EQ(px[y * W + x], in ? after[y * W + x] : before[y * W + x])
               << c.name << " at " << x << "," << y;
         }
      }
   }
}

// The cache holds 16 sizes and gives up the slot used last, so a full set of older sizes survives
// a stream of new ones. GetEntry takes the height before the width.
TEST_F(VkrChangeMap, TheSeventeenthSizeReplacesTheMostRecentlyUsedEntry)
{
   VKRChangeMap *cm = VKRDevice_GetChangeMap(dev);
   ASSERT_NE(cm, nullptr);
   VKRChangeMapEntry *e[16];
   for (uint32_t i = 0; i < 16; i++) {
      e[i] = VKR_ChangeMap_GetEntry(cm, 8, 8 + i);
      ASSERT_EQ(cm->entries[i], e[i]);
   }
   // Besides proving the hit, this makes slot 3 the most recently used one, which decides which
   // entry makes way below.
   EXPECT_EQ(VKR_ChangeMap_GetEntry(cm, 8, 8 + 3), e[3]) << "a hit makes nothing";
   EXPECT_EQ(cm->count, 16u);
   // The entry that makes way has GPU work pending on its surfaces: they go
   // through the encoder's deferred release, not at once.
   VKRSurface *pendingMap = e[3]->map;
   // Records a use in the open encode buffer. The pointer was saved beforehand because the entry
   // that holds it is about to be replaced.
   VKR_CommandEncoder_UseSurface(enc, pendingMap, VKR_USAGE_SHADER_READ);
   VKREncodeBuffer *active = enc->activeBuffer;
   ASSERT_NE(active, nullptr);
   VKRChangeMapEntry *n = VKR_ChangeMap_GetEntry(cm, 8, 100);
   EXPECT_NE(std::find(active->retiredSurfaces.begin(), active->retiredSurfaces.end(), pendingMap),
             active->retiredSurfaces.end());
   EXPECT_EQ(cm->entries[3], n) << "slot 3 was used last";
   EXPECT_EQ(n->width, 100u);
   EXPECT_EQ(cm->count, 16u);
   // Alternating with a recent size thrashes the same slot.
   VKR_ChangeMap_GetEntry(cm, 8, 8 + 3);
   EXPECT_EQ(cm->entries[3]->width, 11u);
   for (uint32_t i = 0; i < 16; i++) {
      if (i != 3) {
         EXPECT_EQ(cm->entries[i], e[i]) << i;
      }
   }
}

// Each case departs from a served call in one respect, so the extra fallback can be put down to
// that respect.
TEST_F(VkrChangeMap, WhatTheGpuPathDoesNotServeGoesToTheFallback)
{
   constexpr uint32_t W = 64, H = 32;
   const uint32_t prev = Screen(W, H), cur = Screen(W, H);
   const uint32_t other = Screen(W + 8, H);
   const uint32_t volume = Screen(W, H, QEL3D_SURFACE_DIM_TEXTURE3D, 2);
   const uint32_t cube = Screen(W, W, QEL3D_SURFACE_DIM_TEXTURECUBE, 1, 6);
   struct Case {
      const char *name;
      uint32_t prev, cur;
      int32_t kind;
      bool emptyRegion;
      bool cpuSetting;
      int32_t mapSlack;
   } const cases[] = {
      // The cube's map is larger than the screen's: every buffer has room.
      {"a rectangle list", prev, cur, VKR_CHANGEMAP_RECT_LIST, false, false, 64},
      {"no previous image", 0xFFFFFFFFu, cur, VKR_CHANGEMAP_TILE_BITMAP, false, false, 64},
      {"an empty region", prev, cur, VKR_CHANGEMAP_TILE_BITMAP, true, false, 64},
      {"a 3D previous image", volume, cur, VKR_CHANGEMAP_TILE_BITMAP, false, false, 64},
      {"a cube current image", prev, cube, VKR_CHANGEMAP_TILE_BITMAP, false, false, 64},
      {"the CPU setting", prev, cur, VKR_CHANGEMAP_TILE_BITMAP, false, true, 64},
      {"images of different sizes", other, cur, VKR_CHANGEMAP_TILE_BITMAP, false, false, 64},
   };
   for (const Case &c : cases) {
      QELConfig.qel_vk_cpuChangeMap = c.cpuSetting ? 1 : 0;
      const VKRChangeMapCounts before = VKR_ChangeMap_Counts();
      const TarRegion *region = c.emptyRegion ? Region(5, 5, 5, 9) : Region(0, 0, W, H);
      Apply(c.prev, c.cur, W, H, region, c.kind, c.mapSlack);
      const VKRChangeMapCounts after = VKR_ChangeMap_Counts();
      // The call has to be counted too: a call that returned early without either path would
      // otherwise look like one that was never made.
      EXPECT_EQ(after.calls, before.calls + 1) << c.name;
      EXPECT_EQ(after.fallbacks, before.fallbacks + 1) << c.name;
   }
   // The control: the same two images with the setting off, a full region and an exact map buffer
   // must not add a fallback, or the cases above would prove nothing.
   QELConfig.qel_vk_cpuChangeMap = 0;
   const VKRChangeMapCounts before = VKR_ChangeMap_Counts();
   Apply(prev, cur, W, H, Region(0, 0, W, H));
   EXPECT_EQ(VKR_ChangeMap_Counts().fallbacks, before.fallbacks) << "the GPU path";
}

// Takes the place of the shader translator and returns no words, which the renderer has to treat
// as a shader without a module.
SPIRVWords NoModule(uint32_t, uint32_t, const TARGIProgram *, const TARGIScanInfo *,
                    const SPIRVBindingLayout *, const SPIRVVariantKey *, const uint32_t *,
                    const int32_t *, const SPIRVTranslateOptions *)
{
   return {};
}

// Passes whose shaders got no module would draw nothing and hand back
// whatever the bitmap image held: such a change map sends every call to the
// fallback.
TEST_F(VkrChangeMap, ShadersWithoutModuleSendEveryCallToTheFallback)
{
   constexpr uint32_t W = 64, H = 32;
   const uint32_t prev = Screen(W, H), cur = Screen(W, H);
   // Only the translator is replaced; validation and dumping stay the real ones, so a missing
   // module is the only thing that differs.
   const VKRShaderHooks failing{NoModule, SPIRVDebug_Validate, SPIRVDebug_DumpShader};
   VKR_Shader_SetHooks(&failing);
   // Puts the hooks back even if a failed assertion leaves the test early. It is declared after
   // the hook table, so it runs before that table goes out of scope.
   struct Restore {
      ~Restore() { VKR_Shader_SetHooks(nullptr); }
   } restore;
   // The second call shows that the change map remembers the failure and does not start drawing
   // once it exists.
   for (int call = 0; call < 2; call++) {
      const VKRChangeMapCounts before = VKR_ChangeMap_Counts();
      const uint32_t draws = enc->counts.draws;
      Apply(prev, cur, W, H, Region(0, 0, W, H));
      EXPECT_EQ(VKR_ChangeMap_Counts().fallbacks, before.fallbacks + 1) << call;
      EXPECT_EQ(enc->counts.draws, draws) << call;
   }
}

// A map buffer one byte short is never written by the GPU path: it goes to
// the fallback, whose capacity check stops the internal caller (the 2D
// handler refuses such a size before the render op).
TEST_F(VkrChangeMap, AMapBufferOneByteShortIsNotWrittenPast)
{
   constexpr uint32_t W = 64, H = 32;
   const uint32_t prev = Screen(W, H), cur = Screen(W, H);
   // The call runs in a child process, so its abort leaves this one intact. A 64 x 32 screen needs
   // 4 map bytes, and the slack of -1 leaves 3.
   EXPECT_DEATH(Apply(prev, cur, W, H, Region(0, 0, W, H), VKR_CHANGEMAP_TILE_BITMAP, -1),
                "VERIFY renderers/qelRenderOpsFallbackChangeMap.cpp");
}

}  // namespace
