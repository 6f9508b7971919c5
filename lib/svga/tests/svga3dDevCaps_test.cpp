// Device capabilities: kinds, rules, parsing, logging and lookups.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/svga/svga3dDevCaps.h"
#include "lib/svga/svga3dSurface.h"
#include "platform/qelbase/logCapture.h"

namespace {

// Checks the capability record end to end: storing and reading values by index, deciding whether
// one set of values satisfies another, intersecting two sets, and parsing, defaulting, naming and
// logging them. Values travel as raw 32-bit words, so float capabilities are passed and compared
// as bit patterns. Tests start from a cleared record and state expected results in tables, one row
// per rule or edge case. The comparisons take the wanted value first and the one the device has
// second. A bit vector with one bit per capability says which entries count.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Owns the bit vector and frees it on destruction. The implicit copy would free the same vector
// twice, so instances stay local and calls receive mask.bv. The tests rely on a new vector
// starting with its bits clear.
struct Mask {
   BitVector *bv = BitVector_SafeAlloc(SVGA3D_DEVCAP_COUNT);
   ~Mask() { BitVector_Free(bv); }
};

// The local record is uninitialised until SVGA3dDevCaps_Clear runs, so it must not be read or
// returned before that call.
SVGA3dDevCaps Zero()
{
   SVGA3dDevCaps c;
   SVGA3dDevCaps_Clear(&c);
   return c;
}

TEST(SVGA3dDevCaps, GetSet)
{
   struct Case {
      uint32_t index, value, want;
   };
   // Boolean capabilities collapse to 0 or 1: 5 reads back as 1, and 0x80000000 must too, which a
   // test of the low bits alone would miss. Floats, limits and bit sets come back unchanged. The
   // NaN row works because bit patterns are compared; as floats, NaN would not equal itself.
   const Case cases[] = {
      {SVGA3D_DEVCAP_VERTEX_SHADER, 5, 1},
      {SVGA3D_DEVCAP_3D, 0x80000000, 1},
      {SVGA3D_DEVCAP_GL43, 0, 0},
      {SVGA3D_DEVCAP_MAX_POINT_SIZE, Bits(64.0f), Bits(64.0f)},
      {SVGA3D_DEVCAP_MAX_LINE_WIDTH, Bits(NAN), Bits(NAN)},
      {SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 0xFFFFFFFF, 0xFFFFFFFF},
      {SVGA3D_DEVCAP_DXFMT_BC7_UNORM, 0x2E3, 0x2E3},
   };
   for (const Case &c : cases) {
      SVGA3dDevCaps caps = Zero();
      SVGA3dDevCaps_Set(&caps, c.index, c.value);
      EXPECT_EQ(SVGA3dDevCaps_Get(&caps, c.index), c.want) << c.index;
   }
   SVGA3dDevCaps a = Zero(), b = Zero();
   const uint32_t values[3] = {7, 8, 9};
   // The array fills indices from 0 upwards under the same rules as single sets: index 0 is
   // boolean, so 7 reads as 1, while index 2 keeps its 9.
   SVGA3dDevCaps_SetArray(&a, values, 3);
   EXPECT_EQ(SVGA3dDevCaps_Get(&a, 0), 1u);
   EXPECT_EQ(SVGA3dDevCaps_Get(&a, 2), 9u);
   // The destination comes first. Swapped arguments would leave b zero and the next check would
   // fail.
   SVGA3dDevCaps_Copy(&b, &a);
   EXPECT_EQ(SVGA3dDevCaps_Get(&b, 1), 8u);
}

TEST(SVGA3dDevCapsDeathTest, IndexOutOfRange)
{
   SVGA3dDevCaps caps = Zero();
   // 262 is one past the last index, 261. Both accessors must end the process here. Each statement
   // dies in a child process, so the test itself goes on.
   EXPECT_DEATH(SVGA3dDevCaps_Get(&caps, 262), "NOT_IMPLEMENTED .*svga3dDevCaps");
   EXPECT_DEATH(SVGA3dDevCaps_Set(&caps, 262, 1), "NOT_IMPLEMENTED .*svga3dDevCaps");
}

TEST(SVGA3dDevCaps, RuleTableRows)
{
   // A row left out or doubled in the table would shift those after it, and the first shifted row
   // shows up as a mismatch between position and stored index.
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      EXPECT_EQ(SVGA3dDevCapsRuleTable[i].index, i);
      EXPECT_NE(SVGA3dDevCapsRuleTable[i].satisfies, nullptr);
      EXPECT_NE(SVGA3dDevCapsRuleTable[i].intersect, nullptr);
   }
}

TEST(SVGA3dDevCaps, SatisfiesRules)
{
   constexpr uint32_t RT_OFF = SVGA3D_FORMAT_OP_OFFSCREEN_RENDERTARGET;
   constexpr uint32_t RT_SAME = SVGA3D_FORMAT_OP_SAME_FORMAT_RENDERTARGET;
   constexpr uint32_t TEX = SVGA3D_FORMAT_OP_TEXTURE;
   // A negative bit: it takes an ability away, so a device that has it without its being wanted
   // can fail the request.
   constexpr uint32_t NOFILTER = SVGA3D_FORMAT_OP_NOFILTER;
   constexpr uint32_t SRGB = SVGA3D_FORMAT_OP_SRGBREAD;
   struct Case {
      const char *what;
      uint32_t index, wanted, had;
      bool satisfied;
   };
   // Rows give the wanted value, then the one had. Limits compare unsigned: as signed numbers
   // 0x80000000 would fall below 0x7FFFFFFF and pass. Floats fail only when wanted is greater, so
   // NaN on either side passes. Vertex textures have an exception: 4 satisfies a request for 16,
   // yet 2 does not satisfy 3. For surface formats, wanted positive bits must be present, and an
   // unwanted negative bit in had fails the row if a positive bit was wanted.
   const Case cases[] = {
      {"bool wanted 0", SVGA3D_DEVCAP_SM5, 0, 0, true},
      {"bool wanted 1 had 0", SVGA3D_DEVCAP_SM5, 1, 0, false},
      {"bool had 1", SVGA3D_DEVCAP_SM5, 1, 1, true},
      {"limit above", SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 8192, 4096, false},
      {"limit equal", SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 8192, 8192, true},
      {"limit unsigned", SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 0x80000000, 0x7FFFFFFF, false},
      {"float", SVGA3D_DEVCAP_MAX_POINT_SIZE, Bits(64.0f), Bits(63.0f), false},
      {"float ok", SVGA3D_DEVCAP_MAX_POINT_SIZE, Bits(63.0f), Bits(64.0f), true},
      {"float NaN wanted", SVGA3D_DEVCAP_MAX_LINE_WIDTH, Bits(NAN), Bits(1.0f), true},
      {"float NaN had", SVGA3D_DEVCAP_MAX_AA_LINE_WIDTH, Bits(100.0f), Bits(NAN), true},
      {"bit set missing", SVGA3D_DEVCAP_DXFMT_R8_UNORM, 0x3, 0x1, false},
      {"bit set subset", SVGA3D_DEVCAP_DXFMT_R8_UNORM, 0x1, 0x3, true},
      {"vertex textures 16 by 4", SVGA3D_DEVCAP_MAX_VERTEX_SHADER_TEXTURES, 16, 4, true},
      {"vertex textures 3 by 2", SVGA3D_DEVCAP_MAX_VERTEX_SHADER_TEXTURES, 3, 2, false},
      {"vertex textures 2 by 2", SVGA3D_DEVCAP_MAX_VERTEX_SHADER_TEXTURES, 2, 2, true},
      {"ignored", SVGA3D_DEVCAP_DEAD10, 0xFFFFFFFF, 0, true},
      {"ignored 144", SVGA3D_DEVCAP_DXFMT_FORMAT_DEAD2, 0xFFFFFFFF, 0, true},
      {"ignored, minimum kept", SVGA3D_DEVCAP_DEAD11, 512, 0, true},
      {"render-target bits widen", SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, RT_OFF, RT_SAME, true},
      {"positive bit missing", SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, TEX | RT_OFF, RT_OFF, false},
      {"negative bit in had", SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, TEX, TEX | NOFILTER, false},
      {"negative bit in both", SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, TEX | NOFILTER, TEX | NOFILTER, true},
      {"negative bit, no positive wanted", SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, NOFILTER, TEX | NOFILTER, true},
      {"nothing wanted", SVGA3D_DEVCAP_SURFACEFMT_DXT1, 0, 0, true},
      {"sRGB assumed", SVGA3D_DEVCAP_SURFACEFMT_A2R10G10B10, TEX | SRGB, TEX, true},
      {"sRGB not assumed elsewhere", SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, TEX | SRGB, TEX, false},
      {"render target assumed", SVGA3D_DEVCAP_SURFACEFMT_LUMINANCE8_ALPHA8, TEX | RT_OFF, TEX, true},
      {"render target not assumed elsewhere", SVGA3D_DEVCAP_SURFACEFMT_LUMINANCE8, TEX | RT_OFF, TEX, false},
   };
   for (const Case &c : cases) {
      // The function reports failure, hence the negation. Its parameters are wanted, had, index,
      // while the struct starts with the index; all are uint32_t, so a swap would compile
      // silently.
      EXPECT_EQ(!SVGA3dDevCaps_CapUnsatisfied(c.wanted, c.had, c.index), c.satisfied) << c.what;
   }
   // An index past the table counts as unsatisfied even for 0 against 0. Unlike Get and Set, this
   // call returns instead of ending the process.
   EXPECT_TRUE(SVGA3dDevCaps_CapUnsatisfied(0, 0, 262));
}

TEST(SVGA3dDevCaps, IntersectRules)
{
   struct Case {
      const char *what;
      uint32_t index, a, b, want;
   };
   const uint32_t RT = SVGA3D_FORMAT_OP_RT_MASK;
   // Limits and floats take the smaller value, and an unordered float pair keeps a. Surface
   // formats AND their positive bits and OR their negative ones: 0x40003 with 0x200001 gives
   // 0x240001. If no positive bit is shared, as with 0x1 and 0x2, the negatives go too and the
   // result is 0. Index 34 loses 0x108000 even when both sides are equal.
   const Case cases[] = {
      {"bool", SVGA3D_DEVCAP_SM41, 1, 0, 0},
      {"limit", SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 8192, 4096, 4096},
      {"float", SVGA3D_DEVCAP_MAX_POINT_SIZE, Bits(300.0f), Bits(189.0f), Bits(189.0f)},
      {"float unordered gives a", SVGA3D_DEVCAP_MAX_POINT_SIZE, Bits(300.0f), Bits(NAN), Bits(300.0f)},
      {"float NaN first gives a", SVGA3D_DEVCAP_MAX_LINE_WIDTH, Bits(NAN), Bits(2.0f), Bits(NAN)},
      {"bits", SVGA3D_DEVCAP_DXFMT_R8_UNORM, 0x37, 0x21, 0x21},
      {"index 34 drops sRGB", SVGA3D_DEVCAP_SURFACEFMT_A2R10G10B10, 0x18E01F, 0x18E01F, 0x8601F},
      {"index 40 drops RT", SVGA3D_DEVCAP_SURFACEFMT_LUMINANCE8_ALPHA8, 0x4007 | RT, 0x4007 | RT, 0x4007},
      {"no common positive bit", SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x1 | 0x40000, 0x2 | 0x200000, 0},
      {"negatives of either kept", SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x3 | 0x40000, 0x1 | 0x200000,
       0x1 | 0x40000 | 0x200000},
      {"ignored", SVGA3D_DEVCAP_DEAD3, 7, 7, 0},
      {"ignored minimum", SVGA3D_DEVCAP_DEAD11, 512, 7, 7},
   };
   for (const Case &c : cases) {
      SVGA3dDevCaps a = Zero(), b = Zero();
      SVGA3dDevCaps_Set(&a, c.index, c.a);
      SVGA3dDevCaps_Set(&b, c.index, c.b);
      // The result overwrites the first record, so each case builds fresh ones.
      SVGA3dDevCaps_Intersect(&a, &b);
      EXPECT_EQ(SVGA3dDevCaps_Get(&a, c.index), c.want) << c.what;
   }
}

TEST(SVGA3dDevCaps, IntersectionIsSatisfiedByBoth)
{
   // A fixed seed makes the random records the same on each run, so a failing index can be
   // reproduced.
   std::mt19937_64 rng(5);
   for (int iter = 0; iter < 300; iter++) {
      SVGA3dDevCaps a = Zero(), b = Zero();
      for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
         // Floats come from a short list with NaN, infinity and a negative number, which random
         // bits would seldom hit. Other kinds draw a value from 0 to 7 about a third of the time;
         // full 32-bit draws would almost never give a zero, leaving booleans nearly constant at
         // 1.
         auto random = [&]() -> uint32_t {
            if (SVGA3dDevCaps_ValueKind(i) == SVGA3D_DEVCAP_KIND_FLOAT) {
               const float choices[] = {0.0f, 1.0f, 63.5f, 189.0f, -1.0f, NAN, INFINITY};
               return Bits(choices[rng() % 7]);
            }
            return rng() % 3 == 0 ? uint32_t(rng() % 8) : uint32_t(rng());
         };
         SVGA3dDevCaps_Set(&a, i, random());
         SVGA3dDevCaps_Set(&b, i, random());
      }
      // Intersect writes into its first argument, so it works on a copy and a stays available for
      // the comparison below.
      SVGA3dDevCaps both = a;
      SVGA3dDevCaps_Intersect(&both, &b);
      for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
         // The intersection plays the wanted side and each source the had side. This ties the two
         // rule sets together: changing how a kind intersects without its satisfy rule breaks
         // here.
         ASSERT_FALSE(SVGA3dDevCaps_CapUnsatisfied(SVGA3dDevCaps_Get(&both, i), SVGA3dDevCaps_Get(&a, i), i))
            << "index " << i << " by a";
         ASSERT_FALSE(SVGA3dDevCaps_CapUnsatisfied(SVGA3dDevCaps_Get(&both, i), SVGA3dDevCaps_Get(&b, i), i))
            << "index " << i << " by b";
      }
      EXPECT_FALSE(SVGA3dDevCaps_Unsatisfied(&both, &a));
   }
}

TEST(SVGA3dDevCaps, UnsatisfiedMasked)
{
   SVGA3dDevCaps want = Zero(), have = Zero();
   SVGA3dDevCaps_Set(&want, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 8192);
   EXPECT_TRUE(SVGA3dDevCaps_Unsatisfied(&want, &have));
   Mask mask;
   // The mask selects only the height, which is 0 on both sides, so the missing width goes
   // unnoticed.
   BitVector_Set(mask.bv, SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT);
   EXPECT_FALSE(SVGA3dDevCaps_UnsatisfiedMasked(&want, &have, mask.bv));
   // With the width selected as well, wanting 8192 against 0 counts again.
   BitVector_Set(mask.bv, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH);
   EXPECT_TRUE(SVGA3dDevCaps_UnsatisfiedMasked(&want, &have, mask.bv));
}

TEST(SVGA3dDevCaps, ParseRecord)
{
   struct Case {
      const char *what;
      std::vector<uint32_t> words;
      bool ok;
      std::vector<std::pair<uint32_t, uint32_t>> want;  // index, value
   };
   // The first word is the record length in words, header included, and pairs start at the third
   // word. A length of 6 thus holds two pairs, and a length of 3 leaves a lone index that is
   // dropped. Index 262 makes the result false, but the pair after it is still taken. A length of
   // 100 over five words yields the one whole pair present, and false.
   const Case cases[] = {
      {"length 2: no pairs", {2, 0}, true, {}},
      {"length 3: no pairs", {3, 0, 19}, true, {}},
      {"two pairs", {6, 0, 19, 4096, 5, 7}, true, {{19, 4096}, {5, 1}}},
      {"index 262", {8, 0, 19, 4096, 262, 1, 20, 2048}, false, {{19, 4096}, {20, 2048}}},
      {"repeated index: the later wins", {6, 0, 19, 4096, 19, 8192}, true, {{19, 8192}}},
      {"length beyond the buffer", {100, 0, 19, 4096, 20}, false, {{19, 4096}}},
      {"empty buffer", {}, false, {}},
   };
   for (const Case &c : cases) {
      // An exactly sized heap copy, so that ASan sees any read past the end.
      std::vector<uint32_t> words(c.words);
      SVGA3dDevCaps caps;
      // The junk pattern and the full mask make stale contents visible: the parser has to clear
      // both itself, even when it returns false.
      std::memset(&caps, 0xAB, sizeof caps);
      Mask mask;
      BitVector_SetAll(mask.bv, true);
      EXPECT_EQ(SVGA3dDevCaps_ParseRecord(&caps, words.empty() ? nullptr : words.data(), words.size(), mask.bv),
                c.ok)
         << c.what;
      // The count, together with the bit tests below, proves that the mask holds exactly the
      // parsed indices. A repeated index counts once.
      EXPECT_EQ(BitVector_Count(mask.bv), c.want.size()) << c.what;
      for (auto [index, value] : c.want) {
         EXPECT_EQ(SVGA3dDevCaps_Get(&caps, index), value) << c.what;
         EXPECT_TRUE(BitVector_Test(mask.bv, index)) << c.what;
      }
      // No case supplies this index, so anything but 0 would be left over from the 0xAB fill.
      EXPECT_EQ(SVGA3dDevCaps_Get(&caps, SVGA3D_DEVCAP_MAX_LIGHTS), 0u) << c.what << ": the record is cleared";
   }
}

TEST(SVGA3dDevCaps, DefaultsAndNames)
{
   // A float default is stored as its bit pattern, not as the integer 1.
   EXPECT_EQ(SVGA3dDevCaps_DefaultValue(SVGA3D_DEVCAP_MAX_POINT_SIZE), Bits(1.0f));
   EXPECT_EQ(SVGA3dDevCaps_DefaultValue(SVGA3D_DEVCAP_SURFACEFMT_DXT3), 0xC005u);
   EXPECT_EQ(SVGA3dDevCaps_DefaultValue(SVGA3D_DEVCAP_MAX_SURFACE_IDS), 32768u);
   EXPECT_EQ(SVGA3dDevCaps_DefaultValue(SVGA3D_DEVCAP_TS_COLOR_KEY), 0u);
   EXPECT_EQ(SVGA3dDevCaps_DefaultValue(200), 0u);
   SVGA3dDevCaps caps = Zero();
   Mask mask;
   // A set bit marks a value as already present. FillDefaults therefore leaves the 99 alone, while
   // the texture count, whose bit is clear, gets its default of 4.
   BitVector_Set(mask.bv, SVGA3D_DEVCAP_MAX_LIGHTS);
   SVGA3dDevCaps_Set(&caps, SVGA3D_DEVCAP_MAX_LIGHTS, 99);
   SVGA3dDevCaps_FillDefaults(&caps, mask.bv);
   EXPECT_EQ(SVGA3dDevCaps_Get(&caps, SVGA3D_DEVCAP_MAX_LIGHTS), 99u);
   EXPECT_EQ(SVGA3dDevCaps_Get(&caps, SVGA3D_DEVCAP_MAX_TEXTURES), 4u);

   EXPECT_STREQ(SVGA3dDevCaps_CapName(0), "3D");
   EXPECT_STREQ(SVGA3dDevCaps_CapName(261), "GL43");
   EXPECT_STREQ(SVGA3dDevCaps_CapName(262), "DEVCAP_UNKNOWN");
   // Unnamed bits inside the range, such as 5, and bits past the end, such as 25, both give a
   // printable string, so callers can log the name without a null check.
   EXPECT_STREQ(SVGA3dDevCaps_FormatOpName(5), "UNKNOWN");
   EXPECT_STREQ(SVGA3dDevCaps_FormatOpName(24), "NOTEXCOORDWRAPNORMIP");
   EXPECT_STREQ(SVGA3dDevCaps_FormatOpName(25), "UNKNOWN");
   EXPECT_STREQ(SVGA3dDevCaps_DXFormatBitName(9), "MULTISAMPLE");
   EXPECT_STREQ(SVGA3dDevCaps_DXFormatBitName(10), "UNKNOWN");
   char buf[SVGA3D_DEVCAP_VALUE_TEXT];
   // Floats are padded to ten characters, the width of a hex value such as 0x00001000, which keeps
   // log columns aligned.
   EXPECT_STREQ(SVGA3dDevCaps_FormatValue(17, Bits(63.5f), buf), " 63.500000");
   EXPECT_STREQ(SVGA3dDevCaps_FormatValue(19, 4096, buf), "0x00001000");
   // A huge float still fits the buffer.
   EXPECT_EQ(std::string(SVGA3dDevCaps_FormatValue(17, Bits(3.0e38f), buf)).size(), 46u);
}

TEST(SVGA3dDevCaps, FormatLookups)
{
   const std::pair<uint32_t, uint32_t> legacy[] = {
      {1, 32},   {2, 33},   {26, 34},  {4, 35},   {5, 36},   {6, 37},   {3, 38},   {13, 39},  {14, 40},
      {32, 41},  {11, 42},  {8, 43},   {9, 44},   {38, 45},  {15, 46},  {16, 47},  {17, 48},  {18, 49},
      {19, 50},  {22, 51},  {31, 52},  {20, 53},  {28, 54},  {29, 55},  {33, 56},  {34, 57},  {35, 58},
      {36, 59},  {24, 60},  {25, 61},  {39, 65},  {40, 66},  {41, 67},  {42, 68},  {43, 69},  {44, 75},
      {118, 79}, {119, 80}, {120, 81}, {108, 82}, {111, 83}, {121, 91}};
   // Both directions are checked for each pair. The offset of 11 in the name comparison skips the
   // prefix SURFACEFMT_, leaving the format's own name.
   for (auto [format, index] : legacy) {
      EXPECT_EQ(SVGA3dDevCaps_FormatToLegacyCap(format), int32_t(index));
      EXPECT_EQ(SVGA3dDevCaps_LegacyCapToFormat(index), format);
      // The capability's name is the format's name.
      EXPECT_EQ(std::string("SVGA3D_") + (SVGA3dDevCaps_CapName(index) + 11),
                SVGA3dFormatNameTable[format]);
   }
   // The two directions report a miss differently: -1 for a missing capability, since index 0 is a
   // real one, and format 0 for a missing format.
   EXPECT_EQ(SVGA3dDevCaps_FormatToLegacyCap(SVGA3D_R8G8B8A8_UNORM), -1);
   EXPECT_EQ(SVGA3dDevCaps_LegacyCapToFormat(62), 0u);
   // The samples sit at the edges of two runs: 1 + 99 = 100 and 144 + 99 = 243, then 146 + 105 =
   // 251 and 151 + 105 = 256. Formats 0, 145, 152 and 153 have no capability.
   const std::pair<uint32_t, int32_t> dx[] = {{144, 243}, {145, -1}, {146, 251}, {151, 256}, {152, -1},
                                              {0, -1},    {1, 100},  {153, -1},  {0xFFFFFFFF, -1}};
   for (auto [format, index] : dx) {
      EXPECT_EQ(SVGA3dDevCaps_FormatToDXCap(format), index) << format;
      // Only mapped formats have a way back; -1 cast to unsigned would be an index far out of
      // range. The offset of 6 skips DXFMT_.
      if (index >= 0) {
         EXPECT_EQ(SVGA3dDevCaps_DXCapToFormat(uint32_t(index)), format);
         EXPECT_EQ(std::string("SVGA3D_") + (SVGA3dDevCaps_CapName(uint32_t(index)) + 6),
                   SVGA3dFormatNameTable[format]);
      }
   }
   EXPECT_EQ(SVGA3dDevCaps_DXCapToFormat(244), 0u);
   EXPECT_EQ(SVGA3dDevCaps_DXCapToFormat(99), 0u);
}

TEST(SVGA3dDevCaps, LogLines)
{
   {
      LogCapture capture;
      SVGA3dDevCaps caps = Zero();
      // At verbosity 0 a record of zeros logs no capability lines; the verbosity 2 case below does
      // log them.
      SVGA3dDevCaps_Log(&caps, nullptr, 0);
      EXPECT_EQ(capture.Count("cap["), 0u);
   }
   SVGA3dDevCaps caps = Zero();
   SVGA3dDevCaps_Set(&caps, SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x5);  // legacy
   SVGA3dDevCaps_Set(&caps, SVGA3D_DEVCAP_DXFMT_R8_UNORM, 0x401);    // DX, one unknown bit
   SVGA3dDevCaps_SetFloat(&caps, SVGA3D_DEVCAP_MAX_POINT_SIZE, 63.5f);
   {
      LogCapture capture;
      SVGA3dDevCaps_Log(&caps, nullptr, 2);
      EXPECT_EQ(capture.Count("  cap[ 32]: 0x00000005 (SURFACEFMT_X8R8G8B8)\n"), 1u);
      EXPECT_EQ(capture.Count("  cap[192]: 0x00000401 (DXFMT_R8_UNORM)\n"), 1u);
      EXPECT_EQ(capture.Count("  cap[ 17]:  63.500000 (MAX_POINT_SIZE)\n"), 1u);
      // 0x5 has bits 0 and 2 set, which gives the two names TEXTURE and CUBETEXTURE. In the DX
      // value 0x401, bit 0 is SUPPORTED and bit 10 has no name.
      EXPECT_EQ(capture.Count("            TEXTURE\n"), 1u);
      EXPECT_EQ(capture.Count("            CUBETEXTURE\n"), 1u);
      EXPECT_EQ(capture.Count("            SUPPORTED\n"), 1u);
      EXPECT_EQ(capture.Count("            UNKNOWN\n"), 1u);
      EXPECT_EQ(capture.Count("  cap[  0]"), 1u);  // verbosity 2 logs zero values too
   }
   {
      LogCapture capture;
      // A limit is a number, not a set of bits, so nothing is logged although 0xFF has bits set.
      SVGA3dDevCaps_LogCapBits(SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 0xFF);
      EXPECT_EQ(capture.Lines().size(), 0u);
   }
   SVGA3dDevCaps have = Zero();
   SVGA3dDevCaps_Set(&have, SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x1);
   SVGA3dDevCaps_SetFloat(&have, SVGA3D_DEVCAP_MAX_POINT_SIZE, 10.0f);
   {
      LogCapture capture;
      // The wanted record comes first. For index 32, 0x5 XOR 0x1 leaves 0x4, so CUBETEXTURE is the
      // only name listed under it. The DX and float lines show want and have without a diff field.
      SVGA3dDevCaps_LogDiff(&caps, &have);
      EXPECT_EQ(capture.Count("  cap[ 32]: want 0x00000005, have 0x00000001, diff 0x00000004 "
                              "(SURFACEFMT_X8R8G8B8)\n"),
                1u);
      EXPECT_EQ(capture.Count("  cap[192]: want 0x00000401, have 0x00000000 (DXFMT_R8_UNORM)\n"), 1u);
      EXPECT_EQ(capture.Count("  cap[ 17]: want  63.500000, have  10.000000 (MAX_POINT_SIZE)\n"), 1u);
      EXPECT_EQ(capture.Count("            CUBETEXTURE\n"), 1u);
      EXPECT_EQ(capture.Count("            TEXTURE\n"), 0u);  // the XOR only
   }
}

}  // namespace
