// The detector's text reader against a synthetic 8x13 font: every printable
// character gets 13 distinct row bytes and its CRC-32 is computed with zlib.
#include "backends/winBSOD/winBSODText.h"
#include "backends/winBSOD/testsupport/winBSODTestFont.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/qelbase/logCapture.h"

namespace {

using namespace winbsodtest;

constexpr WinBSODRect kFull = {0, 0, WINBSOD_WIDTH, WINBSOD_HEIGHT};

struct Reader {
   std::vector<WinBSODGlyph> table = TestTable();
   std::vector<uint8_t> bits = std::vector<uint8_t>(WINBSOD_BITS_SIZE);
   WinBSODText text{};
   uint32_t px = 0, py = 0;
   Reader() { WinBSODText_Clear(&text); }
   bool Update(const Frame &f, WinBSODRect dirty = kFull)
   {
      EXPECT_TRUE(WinBSOD_CopyFrame(bits.data(), f.View(), dirty, &px, &py));
      return WinBSODText_Scan(&text, bits.data(), dirty, table);
   }
};

TEST(WinBSODGlyphs, DefaultTableHoldsSearchOrderAndBlank)
{
   auto order = WinBSOD_SearchOrder();
   std::set<uint8_t> seen(order.begin(), order.end());
   EXPECT_EQ(order.size(), 95u);
   EXPECT_EQ(seen.size(), 95u);
   EXPECT_EQ(*seen.begin(), 32);
   EXPECT_EQ(*seen.rbegin(), 126);

   auto table = WinBSOD_DefaultGlyphs();
   ASSERT_EQ(table.size(), 96u);
   EXPECT_EQ(table.back().crc, 0u);
   EXPECT_EQ(table.back().ch, 0);
   EXPECT_EQ(RowsCrc(Rows{}), WINBSOD_BLANK_CRC);
   EXPECT_EQ(WinBSOD_LookupGlyph(table, WINBSOD_BLANK_CRC), ' ');
   // Absent rows (CRC still 0) never match, not even a CRC of 0.
   EXPECT_EQ(WinBSOD_LookupGlyph(table, 0), 0);
   EXPECT_EQ(WinBSOD_LookupGlyph(table, RowsCrc(TestGlyph('e'))), 0);

   // The test font's CRCs are distinct, so a lookup names one character.
   auto test = TestTable();
   std::set<uint32_t> crcs;
   for (size_t i = 0; i + 1 < test.size(); i++) {
      crcs.insert(test[i].crc);
   }
   EXPECT_EQ(crcs.size(), 95u);

   // The lookup stops at the {0, 0} row.
   std::vector<WinBSODGlyph> cut = {{1, 'a', true}, {0, 0, true}, {2, 'b', true}};
   EXPECT_EQ(WinBSOD_LookupGlyph(cut, 1), 'a');
   EXPECT_EQ(WinBSOD_LookupGlyph(cut, 2), 0);
}

TEST(WinBSODText, ReplacedLinesAreLoggedAndReportGivesTheRest)
{
   LogCapture capture;
   Reader r;
   Frame f;
   f.Text(0, 0, "Hello blue");
   f.Text(1, 0, "second line");
   EXPECT_TRUE(r.Update(f));
   EXPECT_EQ(std::string(r.text.lines[0]), Padded("Hello blue"));
   EXPECT_EQ(std::string(r.text.lines[1]), Padded("second line"));
   EXPECT_TRUE(WinBSODText_Pending(r.text, 0));
   EXPECT_TRUE(DetectorLines(capture).empty());

   // Line 0 is replaced in two cells: its old text is logged once. Line 1
   // changed when it was drawn, so it is not logged as a continuation.
   Frame g;
   g.Text(0, 0, "Jelly blue");
   g.Text(1, 0, "second line");
   EXPECT_TRUE(r.Update(g));
   std::vector<std::string> want = {Logged(0, "Hello blue")};
   EXPECT_EQ(DetectorLines(capture), want);
   EXPECT_TRUE(WinBSODText_Pending(r.text, 0));
   EXPECT_TRUE(WinBSODText_Pending(r.text, 1));

   // The report logs both pending lines, then the unchanged line after them.
   WinBSODText_Report(&r.text);
   want.insert(want.end(), {Logged(0, "Jelly blue"), Logged(1, "second line"), Logged(2, "")});
   EXPECT_EQ(DetectorLines(capture), want);
}

TEST(WinBSODText, DigitsOnlyLogButNoReport)
{
   LogCapture capture;
   Reader r;
   Frame f;
   f.Text(3, 10, "0000001 12.5");
   EXPECT_FALSE(r.Update(f));
   Frame g;
   g.Text(3, 10, "0000007 99,5");
   EXPECT_FALSE(r.Update(g));
   EXPECT_EQ(DetectorLines(capture),
             (std::vector<std::string>{Logged(3, "          0000001 12.5"),
                                       Logged(4, "")}));
}

TEST(WinBSODText, UnknownGlyphAndOutsideDirtyKeepTheCell)
{
   Reader r;
   Frame f;
   f.Text(2, 0, "ab");
   r.Update(f);
   // 'b' drawn with one stray pixel is unknown: the cell keeps 'b'.
   f.Text(2, 0, "ca");
   Rows rows = TestGlyph('a');
   bool was = rows[5] & (0x80 >> 3);
   f.Put(8 + 3, 2 * WINBSOD_LINE_PITCH + 5, was ? 0xFF000082 : 0xFFFFFFFF);
   r.Update(f);
   EXPECT_EQ(std::string(r.text.lines[2]), Padded("cb"));

   // A dirty rectangle that misses column 0 leaves it alone.
   Frame g;
   g.Text(2, 0, "zz");
   r.Update(g, {8, 28, 16, 41});
   EXPECT_EQ(std::string(r.text.lines[2]), Padded("cz"));
}

TEST(WinBSODText, RowsBelowLine32AreNeverRead)
{
   Reader r;
   Frame f;
   f.Text(32, 0, "last");
   // Rows 462..479 hold garbage bits: the scan never looks there.
   for (uint32_t y = 462; y < WINBSOD_HEIGHT; y++) {
      for (uint32_t x = 0; x < 16; x++) {
         f.Put(x, y, (x + y) % 2 ? 0xFFFFFFFF : 0xFF000082);
      }
   }
   r.Update(f);
   EXPECT_EQ(std::string(r.text.lines[32]), Padded("last"));
   // The scan's bit image is exactly 38,400 bytes (asan checks the reads).
   EXPECT_EQ(r.bits.size(), size_t(WINBSOD_BITS_SIZE));
}

TEST(WinBSODFrame, UsableFrames)
{
   struct Case {
      const char *name;
      bool nullData;
      uint32_t bpp, width, height, pitch;
      int64_t mappedDelta;   // added to pitch * 479 + 2560
      bool usable;
   };
   const Case cases[] = {
       {"exact", false, 4, 640, 480, 2560, 0, true},
       {"wide pitch", false, 4, 800, 600, 3200, 0, true},
       {"one byte short", false, 4, 640, 480, 2560, -1, false},
       {"pitch 2556", false, 4, 640, 480, 2556, 0, false},
       {"height 479", false, 4, 640, 479, 2560, 0, false},
       {"width 639", false, 4, 639, 480, 2560, 0, false},
       {"16-bit format", false, 2, 640, 480, 2560, 0, false},
       {"null data", true, 4, 640, 480, 2560, 0, false},
       {"huge pitch", false, 4, 640, 480, 0xFFFFFFFF, -0x7FFFFFFFll * 479, false},
   };
   static const uint8_t dummy[4] = {};
   for (const Case &c : cases) {
      uint64_t need = uint64_t(c.pitch) * 479 + 2560;
      WinBSODFrame f = {c.nullData ? nullptr : dummy, c.bpp, c.width, c.height, c.pitch,
                        uint64_t(int64_t(need) + c.mappedDelta)};
      EXPECT_EQ(WinBSOD_FrameUsable(f), c.usable) << c.name;
   }
}

TEST(WinBSODFrame, ProbeAndCornerDecideBeforeAnyCopy)
{
   // A block of exactly pitch * 479 + 2560 bytes, so asan sees any read past it.
   const uint32_t pitch = 2600;
   std::vector<uint8_t> block(size_t(pitch) * 479 + 2560);
   Frame f(pitch);
   std::memcpy(block.data(), f.bytes.data(), block.size());
   WinBSODFrame view = {block.data(), 4, 640, 480, pitch, block.size()};
   std::vector<uint8_t> bits(WINBSOD_BITS_SIZE);

   // A probe outside the screen is reset to (0, 0).
   uint32_t px = 700, py = 5000;
   EXPECT_TRUE(WinBSOD_CopyFrame(bits.data(), view, kFull, &px, &py));
   EXPECT_EQ(px, 0u);
   EXPECT_EQ(py, 0u);

   // A grey pixel at (100, 200) fails the copy and becomes the probe.
   uint32_t grey = 0xFF808080;
   std::memcpy(&block[200 * pitch + 100 * 4], &grey, 4);
   EXPECT_FALSE(WinBSOD_CopyFrame(bits.data(), view, kFull, &px, &py));
   EXPECT_EQ(px, 100u);
   EXPECT_EQ(py, 200u);
   // Next time the probe alone fails it, even for an empty dirty rectangle.
   EXPECT_FALSE(WinBSOD_CopyFrame(bits.data(), view, {}, &px, &py));

   // A grey corner (639, 479) fails it whatever the dirty rectangle.
   std::memcpy(&block[200 * pitch + 100 * 4], &f.bytes[0], 4);
   std::memcpy(&block[479 * pitch + 639 * 4], &grey, 4);
   px = py = 0;
   EXPECT_FALSE(WinBSOD_CopyFrame(bits.data(), view, {0, 0, 8, 8}, &px, &py));
   // Only the top byte differs: still the background.
   uint32_t x8 = 0x12000082;
   std::memcpy(&block[479 * pitch + 639 * 4], &x8, 4);
   EXPECT_TRUE(WinBSOD_CopyFrame(bits.data(), view, kFull, &px, &py));
}

TEST(WinBSODRect, GuestRectanglesAreClipped)
{
   struct Case {
      int32_t x0, y0, x1, y1;
      WinBSODRect want;
   };
   const Case cases[] = {
       {-100, -100, 10000, 10000, {0, 0, 640, 480}},
       {10, 20, 30, 40, {10, 20, 30, 40}},
       {700, 0, 900, 10, {}},
       {30, 40, 10, 20, {}},
       {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, {0, 0, 640, 480}},
       {-5, -5, 0, 0, {}},
   };
   for (const Case &c : cases) {
      WinBSODRect r = {};
      WinBSODRect_AddClipped(&r, c.x0, c.y0, c.x1, c.y1);
      if (WinBSODRect_IsEmpty(c.want)) {
         EXPECT_TRUE(WinBSODRect_IsEmpty(r)) << c.x0 << "," << c.y0;
      } else {
         EXPECT_EQ(r.x0, c.want.x0);
         EXPECT_EQ(r.y0, c.want.y0);
         EXPECT_EQ(r.x1, c.want.x1);
         EXPECT_EQ(r.y1, c.want.y1);
      }
   }
   WinBSODRect u = {};
   WinBSODRect_AddClipped(&u, 10, 10, 20, 20);
   WinBSODRect_AddClipped(&u, 600, 5, 5000, 15);
   EXPECT_EQ(u.x0, 10u);
   EXPECT_EQ(u.y0, 5u);
   EXPECT_EQ(u.x1, 640u);
   EXPECT_EQ(u.y1, 20u);
}

} // namespace
