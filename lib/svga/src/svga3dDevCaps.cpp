// Device capabilities (see svga3dDevCaps.h).
#include "lib/svga/svga3dDevCaps.h"

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "lib/svga/src/svga3dDevCapNames.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

namespace {

// ---- Rule kinds and the index sets they cover ----
enum RuleKind : uint8_t {
   // The values index kRuleFns, so the kinds and the rows of that table must stay in the same
   // order. kRuleNone comes last because it has no row there.
   kRuleBool,
   kRuleLimit,
   kRuleFloat,
   kRuleBits,
   kRuleFormatOps,
   kRuleFormatOpsSrgb,
   kRuleFormatOpsRT,
   kRuleVertexTextures,
   kRuleIgnored,
   kRuleIgnoredMin,
   kRuleNone,
};

// Both ends are inclusive, so a single index is written as {5, 5}.
struct Range {
   uint16_t first, last;
};

// count says how many of the 12 entries are in use. The unused ones are {0, 0}, which would
// otherwise read as a range covering index 0.
struct KindRanges {
   RuleKind kind;
   uint8_t count;
   Range ranges[12];
};

constexpr KindRanges kKinds[] = {
   {kRuleBool, 12, {{0, 0}, {5, 5}, {7, 7}, {9, 10}, {12, 14}, {16, 16}, {87, 88}, {93, 93}, {99, 99},
                    {244, 249}, {258, 259}, {261, 261}}},
   {kRuleLimit, 10, {{1, 4}, {6, 6}, {8, 8}, {11, 11}, {18, 30}, {64, 64}, {70, 74}, {77, 78}, {97, 98},
                     {260, 260}}},
   {kRuleFloat, 2, {{17, 17}, {89, 90}}},
   {kRuleBits, 8, {{15, 15}, {31, 31}, {62, 62}, {84, 86}, {94, 95}, {100, 143}, {145, 243}, {250, 257}}},
   {kRuleFormatOps, 7, {{32, 33}, {38, 39}, {41, 61}, {65, 69}, {75, 75}, {79, 83}, {91, 91}}},
   {kRuleFormatOpsSrgb, 1, {{34, 37}}},
   {kRuleFormatOpsRT, 1, {{40, 40}}},
   {kRuleVertexTextures, 1, {{63, 63}}},
   {kRuleIgnored, 3, {{76, 76}, {92, 92}, {144, 144}}},
   {kRuleIgnoredMin, 1, {{96, 96}}},
};

struct KindTable {
   RuleKind kind[SVGA3D_DEVCAP_COUNT];
   bool twice;  // some index was given two kinds
};

// Expands the ranges into one kind per index during the build and notes any index that is named
// more than once.
constexpr KindTable BuildKindTable()
{
   KindTable t{};
   for (RuleKind &k : t.kind) {
      // Zero-initialised entries would read as kRuleBool, so each one is marked as unassigned
      // before the ranges are applied.
      k = kRuleNone;
   }
   for (const KindRanges &kr : kKinds) {
      for (uint32_t r = 0; r < kr.count; r++) {
         for (uint32_t i = kr.ranges[r].first; i <= kr.ranges[r].last; i++) {
            // This must look at the old kind before the next statement replaces it, or overlaps
            // would go unnoticed.
            t.twice |= t.kind[i] != kRuleNone;
            t.kind[i] = kr.kind;
         }
      }
   }
   return t;
}

constexpr KindTable kKindOf = BuildKindTable();

constexpr bool EveryIndexHasOneKind()
{
   for (RuleKind k : kKindOf.kind) {
      if (k == kRuleNone) {
         return false;
      }
   }
   return true;
}
// Rejects both gaps and overlaps, so a wrong range or count in kKinds stops the build. It also
// guarantees that BuildRuleTable never looks up kRuleNone.
static_assert(EveryIndexHasOneKind() && !kKindOf.twice);

constexpr bool InRanges(uint32_t i, std::initializer_list<Range> ranges)
{
   for (const Range &r : ranges) {
      if (i >= r.first && i <= r.last) {
         return true;
      }
   }
   return false;
}

// ---- Rules ----
float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

// In the Sat functions w is the wanted value and h the one that is had; the Int functions combine
// two values into what both support. A wanted 0 asks for nothing, so it is met by anything.
bool SatBool(uint32_t w, uint32_t h) { return w == 0 || h != 0; }
uint32_t IntBool(uint32_t a, uint32_t b) { return a != 0 && b != 0; }
bool SatLimit(uint32_t w, uint32_t h) { return h >= w; }
uint32_t IntMin(uint32_t a, uint32_t b) { return a < b ? a : b; }
// A NaN on either side counts as satisfied, so an unusable number never blocks a comparison.
bool SatFloat(uint32_t w, uint32_t h)
{
   const float fw = AsFloat(w), fh = AsFloat(h);
   return std::isnan(fw) || std::isnan(fh) || fw <= fh;
}
// Returns one of the two inputs bit for bit, normally the smaller float. If either is NaN they
// can't be ordered and a is kept, which in SVGA3dDevCaps_Intersect is the value already in caps.
uint32_t IntFloat(uint32_t a, uint32_t b)
{
   const float fa = AsFloat(a), fb = AsFloat(b);
   if (std::isunordered(fa, fb)) {
      return a;
   }
   return fb < fa ? b : a;
}
// Fails if any wanted bit is missing: wanting 5 and having 4 leaves bit 0 unmet.
bool SatBits(uint32_t w, uint32_t h) { return (w & ~h) == 0; }
uint32_t IntBits(uint32_t a, uint32_t b) { return a & b; }

// POS bits are abilities that must be present, while NEG bits are restrictions that the wanted
// side must already accept. The srgb and rt flags relax the test for formats whose support for
// those bits is not compared.
bool FormatOpRule(uint32_t w, uint32_t h, bool srgb, bool rt)
{
   constexpr uint32_t RT = SVGA3D_FORMAT_OP_RT_MASK;
   constexpr uint32_t POS = SVGA3D_FORMAT_OP_POS_MASK;
   constexpr uint32_t NEG = SVGA3D_FORMAT_OP_NEG_MASK;
   // Any one render target bit stands for the whole group on both sides, so wanting one kind and
   // having another still matches.
   if (w & RT) {
      w |= RT;
   }
   if (h & RT) {
      h |= RT;
   }
   // Adding the bits to the had side means that a request for sRGB can't fail on these formats.
   if (srgb) {
      h |= SVGA3D_FORMAT_OP_SRGBREAD | SVGA3D_FORMAT_OP_SRGBWRITE;
   }
   if (rt) {
      h |= RT;
   }
   if ((w & POS & ~h) != 0) {
      return false;
   }
   // If no ability is wanted, the format isn't used and its restrictions don't matter.
   if ((w & POS) == 0) {
      return true;
   }
   // A restriction that the had side carries and the wanted side doesn't mention makes the format
   // unsuitable.
   return (h & NEG & ~w) == 0;
}

// Abilities must be common to both sides, but a restriction on either side applies to the result.
// With no common ability the result is 0, so restrictions never stand alone.
uint32_t FormatOpIntersect(uint32_t a, uint32_t b)
{
   const uint32_t v = a & b & SVGA3D_FORMAT_OP_POS_MASK;
   return v == 0 ? 0 : v | ((a | b) & SVGA3D_FORMAT_OP_NEG_MASK);
}

bool SatFormatOps(uint32_t w, uint32_t h) { return FormatOpRule(w, h, false, false); }
bool SatFormatOpsSrgb(uint32_t w, uint32_t h) { return FormatOpRule(w, h, true, false); }
bool SatFormatOpsRT(uint32_t w, uint32_t h) { return FormatOpRule(w, h, false, true); }
// Clears the bits that SatFormatOpsSrgb doesn't check, so an intersection never reports sRGB
// support for these formats.
uint32_t IntFormatOpsSrgb(uint32_t a, uint32_t b)
{
   return FormatOpIntersect(a, b) & ~(SVGA3D_FORMAT_OP_SRGBREAD | SVGA3D_FORMAT_OP_SRGBWRITE);
}
// The counterpart for the render target group: the satisfies rule ignores it, so the intersection
// drops it.
uint32_t IntFormatOpsRT(uint32_t a, uint32_t b)
{
   return FormatOpIntersect(a, b) & ~uint32_t(SVGA3D_FORMAT_OP_RT_MASK);
}
// Any count above 3 satisfies every request, so having 4 meets a wanted 16. At 3 or below the
// normal limit applies, and having 3 fails a wanted 4.
bool SatVertexTextures(uint32_t w, uint32_t h) { return h > 3 || h >= w; }
bool SatAlways(uint32_t, uint32_t) { return true; }
uint32_t IntZero(uint32_t, uint32_t) { return 0; }

struct RuleFns {
   SVGA3dDevCapSatisfiesFn satisfies;
   SVGA3dDevCapIntersectFn intersect;
};

// The row number is the RuleKind value. The last two kinds never fail a comparison and differ only
// in the intersection, which gives 0 or the smaller value.
constexpr RuleFns kRuleFns[] = {
   {SatBool, IntBool},
   {SatLimit, IntMin},
   {SatFloat, IntFloat},
   {SatBits, IntBits},
   {SatFormatOps, FormatOpIntersect},
   {SatFormatOpsSrgb, IntFormatOpsSrgb},
   {SatFormatOpsRT, IntFormatOpsRT},
   {SatVertexTextures, IntMin},
   {SatAlways, IntZero},
   {SatAlways, IntMin},
};

struct RuleTable {
   SVGA3dDevCapsRule rows[SVGA3D_DEVCAP_COUNT];
};

constexpr RuleTable BuildRuleTable()
{
   RuleTable t{};
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      const RuleFns &fns = kRuleFns[kKindOf.kind[i]];
      t.rows[i] = {i, fns.satisfies, fns.intersect};
   }
   return t;
}

constexpr RuleTable kRules = BuildRuleTable();

// ---- Names ----
constexpr const char *kFormatOpNames[25] = {
   "TEXTURE",
   "VOLUMETEXTURE",
   "CUBETEXTURE",
   "OFFSCREEN_RENDERTARGET",
   "SAME_FORMAT_RENDERTARGET",
   nullptr,
   "ZSTENCIL",
   "ZSTENCIL_WITH_ARBITRARY_COLOR_DEPTH",
   "SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET",
   nullptr,
   "DISPLAYMODE",
   "3DACCELERATION",
   "PIXELSIZE",
   "CONVERT_TO_ARGB",
   "OFFSCREENPLAIN",
   "SRGBREAD",
   "BUMPMAP",
   "DMAP",
   "NOFILTER",
   "MEMBEROFGROUP_ARGB",
   "SRGBWRITE",
   "NOALPHABLEND",
   "AUTOGENMIPMAP",
   "VERTEXTEXTURE",
   "NOTEXCOORDWRAPNORMIP",
};

// Indexed by bit position, so the order of the names carries meaning.
constexpr const char *kDXFormatBitNames[10] = {
   "SUPPORTED", "SHADER_SAMPLE", "RENDERTARGET", "DEPTH_RENDERTARGET", "BLENDABLE",
   "MIPS",      "ARRAY",         "VOLUME",       "DX_VERTEX_BUFFER",   "MULTISAMPLE",
};

// ---- Legacy defaults (indices 0..93) ----
struct DefaultRow {
   uint16_t first, last;
   uint32_t value;
};

// Values are raw 32-bit patterns, so the float at index 17 is written as its bits. Indices not
// covered by a row default to 0.
constexpr DefaultRow kDefaults[] = {
   {1, 1, 8},           {2, 2, 4},           {3, 3, 6},           {4, 4, 5},
   {5, 5, 1},           {6, 6, 11},          {7, 7, 1},           {8, 8, 1},
   {17, 17, 0x3F800000 /* 1.0 */},           {19, 19, 1024},      {20, 20, 1024},
   {21, 21, 256},       {22, 22, 1024},      {23, 23, 1024},      {24, 24, 2},
   {25, 25, 0xFFFFF},   {26, 26, 0xFFFFF},   {27, 27, 0xFFFF},    {28, 28, 0xFFFF},
   {29, 29, 32},        {30, 30, 32},        {31, 31, 0x1817FFF}, {32, 32, 0x18EC1F},
   {33, 33, 0x18E11F},  {34, 34, 0x18E01F},  {35, 35, 0x18E01F},  {36, 36, 0x18E11F},
   {37, 37, 0x10C11F},  {38, 38, 0x18EC1F},  {39, 42, 0x4007},    {43, 45, 0xC0},
   {46, 50, 0xC005},    {51, 51, 0x14005},   {52, 52, 0x14001},   {53, 53, 0x14007},
   {54, 54, 0x14005},   {55, 55, 0x14001},   {56, 61, 0x10C01F},  {64, 64, 1},
   {65, 65, 0x14007},   {66, 66, 0x401F},    {67, 67, 0x401F},    {77, 77, 256},
   {78, 78, 32768},
};

// ---- Format lookups ----
struct LegacyPair {
   uint16_t format, index;
};

// Searched in both directions by the two lookups near the end. The indices are the same 42 that
// SVGA3dDevCaps_IsLegacyFormatCap accepts, so the two must be changed together.
constexpr LegacyPair kLegacyPairs[] = {
   {1, 32},   {2, 33},   {26, 34},  {4, 35},   {5, 36},   {6, 37},   {3, 38},   {13, 39},
   {14, 40},  {32, 41},  {11, 42},  {8, 43},   {9, 44},   {38, 45},  {15, 46},  {16, 47},
   {17, 48},  {18, 49},  {19, 50},  {22, 51},  {31, 52},  {20, 53},  {28, 54},  {29, 55},
   {33, 56},  {34, 57},  {35, 58},  {36, 59},  {24, 60},  {25, 61},  {39, 65},  {40, 66},
   {41, 67},  {42, 68},  {43, 69},  {44, 75},  {118, 79}, {119, 80}, {120, 81}, {108, 82},
   {111, 83}, {121, 91},
};
static_assert(std::size(kLegacyPairs) == 42);

// Where each capability lives in the record: its value kind and slot.
struct Slot {
   // slot is a position within the record's array for this kind, not the capability index.
   SVGA3dDevCapValueKind kind;
   uint16_t slot;
};

struct SlotTable {
   Slot slots[SVGA3D_DEVCAP_COUNT];
   uint32_t counts[3];
};

// Numbers the capabilities of each kind separately in index order. Indices 0, 5 and 7 become bool
// slots 0, 1 and 2, while 17, 89 and 90 become float slots 0, 1 and 2.
constexpr SlotTable BuildSlots()
{
   SlotTable t{};
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      const SVGA3dDevCapValueKind kind = kKindOf.kind[i] == kRuleBool    ? SVGA3D_DEVCAP_KIND_BOOL
                                         : kKindOf.kind[i] == kRuleFloat ? SVGA3D_DEVCAP_KIND_FLOAT
                                                                         : SVGA3D_DEVCAP_KIND_U32;
      t.slots[i] = {kind, uint16_t(t.counts[kind]++)};
   }
   return t;
}

constexpr SlotTable kSlots = BuildSlots();
// The record's arrays must be exactly as long as the number of slots handed out, so moving an
// index to another kind also means changing these counts.
static_assert(kSlots.counts[SVGA3D_DEVCAP_KIND_BOOL] == SVGA3D_DEVCAP_BOOL_COUNT);
static_assert(kSlots.counts[SVGA3D_DEVCAP_KIND_FLOAT] == SVGA3D_DEVCAP_FLOAT_COUNT);
static_assert(kSlots.counts[SVGA3D_DEVCAP_KIND_U32] == SVGA3D_DEVCAP_WORD_COUNT);

void CheckIndex(uint32_t index)
{
   if (index >= SVGA3D_DEVCAP_COUNT) {
      NOT_IMPLEMENTED();
   }
}

// A null mask selects every index.
bool InMask(const BitVector *mask, uint32_t index)
{
   return mask == nullptr || BitVector_Test(mask, index);
}

void LogBits(uint32_t value, const char *const *names, uint32_t count)
{
   for (uint32_t bit = 0; bit < 32; bit++) {
      if (value & (1u << bit)) {
         // Set bits beyond the table, and those whose name is null, are still logged, as UNKNOWN.
         const char *name = bit < count && names[bit] != nullptr ? names[bit] : "UNKNOWN";
         Log("            %s\n", name);
      }
   }
}

}  // namespace

// Exposes the rows built above without copying them, and as an array reference it keeps their
// count in the type.
const SVGA3dDevCapsRule (&SVGA3dDevCapsRuleTable)[SVGA3D_DEVCAP_COUNT] = kRules.rows;

SVGA3dDevCapValueKind SVGA3dDevCaps_ValueKind(uint32_t index)
{
   // An index out of range is treated as a plain word, so SVGA3dDevCaps_FormatValue prints it in
   // hex.
   return index < SVGA3D_DEVCAP_COUNT ? kSlots.slots[index].kind : SVGA3D_DEVCAP_KIND_U32;
}

bool SVGA3dDevCaps_IsLegacyFormatCap(uint32_t index)
{
   return InRanges(index, {{32, 61}, {65, 69}, {75, 75}, {79, 83}, {91, 91}});
}

bool SVGA3dDevCaps_IsDXFormatCap(uint32_t index)
{
   return InRanges(index, {{100, 243}, {251, 256}});
}

// All kinds come back as 32 bits: a bool as 0 or 1, and a float as its bit pattern, which the rule
// functions expect.
uint32_t SVGA3dDevCaps_Get(const SVGA3dDevCaps *caps, uint32_t index)
{
   CheckIndex(index);
   const Slot s = kSlots.slots[index];
   switch (s.kind) {
   case SVGA3D_DEVCAP_KIND_BOOL:
      return caps->bools_[s.slot];
   case SVGA3D_DEVCAP_KIND_FLOAT:
      return std::bit_cast<uint32_t>(caps->floats_[s.slot]);
   default:
      return caps->words_[s.slot];
   }
}

void SVGA3dDevCaps_Set(SVGA3dDevCaps *caps, uint32_t index, uint32_t value)
{
   CheckIndex(index);
   const Slot s = kSlots.slots[index];
   switch (s.kind) {
   case SVGA3D_DEVCAP_KIND_BOOL:
      // Any non-zero value is stored as 1, so writing 7 reads back as 1.
      caps->bools_[s.slot] = value != 0 ? 1 : 0;
      break;
   case SVGA3D_DEVCAP_KIND_FLOAT:
      caps->floats_[s.slot] = std::bit_cast<float>(value);
      break;
   default:
      caps->words_[s.slot] = value;
      break;
   }
}

float SVGA3dDevCaps_GetFloat(const SVGA3dDevCaps *caps, uint32_t index)
{
   return AsFloat(SVGA3dDevCaps_Get(caps, index));
}

void SVGA3dDevCaps_SetFloat(SVGA3dDevCaps *caps, uint32_t index, float value)
{
   SVGA3dDevCaps_Set(caps, index, std::bit_cast<uint32_t>(value));
}

void SVGA3dDevCaps_SetArray(SVGA3dDevCaps *caps, const uint32_t *values, uint32_t count)
{
   for (uint32_t i = 0; i < count; i++) {
      SVGA3dDevCaps_Set(caps, i, values[i]);
   }
}

void SVGA3dDevCaps_Clear(SVGA3dDevCaps *caps) { std::memset(caps, 0, sizeof *caps); }

void SVGA3dDevCaps_Copy(SVGA3dDevCaps *dst, const SVGA3dDevCaps *src)
{
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      SVGA3dDevCaps_Set(dst, i, SVGA3dDevCaps_Get(src, i));
   }
}

void SVGA3dDevCaps_Intersect(SVGA3dDevCaps *caps, const SVGA3dDevCaps *other)
{
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      // Each index depends only on its own two values, so caps can be updated in place as the loop
      // runs.
      const uint32_t v = SVGA3dDevCapsRuleTable[i].intersect(SVGA3dDevCaps_Get(caps, i),
                                                             SVGA3dDevCaps_Get(other, i));
      SVGA3dDevCaps_Set(caps, i, v);
   }
}

bool SVGA3dDevCaps_CapUnsatisfied(uint32_t wanted, uint32_t had, uint32_t index)
{
   // An unknown index can't be judged by any rule, so it is reported as unsatisfied.
   if (index >= SVGA3D_DEVCAP_COUNT) {
      return true;
   }
   return !SVGA3dDevCapsRuleTable[index].satisfies(wanted, had);
}

bool SVGA3dDevCaps_UnsatisfiedMasked(const SVGA3dDevCaps *wanted, const SVGA3dDevCaps *had,
                                     const BitVector *mask)
{
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      if (InMask(mask, i) &&
          SVGA3dDevCaps_CapUnsatisfied(SVGA3dDevCaps_Get(wanted, i), SVGA3dDevCaps_Get(had, i), i)) {
         return true;
      }
   }
   return false;
}

bool SVGA3dDevCaps_Unsatisfied(const SVGA3dDevCaps *wanted, const SVGA3dDevCaps *had)
{
   return SVGA3dDevCaps_UnsatisfiedMasked(wanted, had, nullptr);
}

// Reads a record whose first word is its length in words and whose index and value pairs start at
// word 2. It returns false if the record is empty, truncated or has an unknown index, but the
// pairs that could be read are still stored and marked in mask.
bool SVGA3dDevCaps_ParseRecord(SVGA3dDevCaps *caps, const uint32_t *words, size_t wordCount,
                               BitVector *mask)
{
   SVGA3dDevCaps_Clear(caps);
   BitVector_SetAll(mask, false);
   if (words == nullptr || wordCount == 0) {
      return false;
   }
   const uint32_t length = words[0];
   bool ok = length <= wordCount;
   // The length includes the two leading words: 8 words hold 3 pairs, in words 2 to 7. Lengths
   // below 4 hold none, and testing for them first keeps the subtraction from wrapping.
   uint64_t pairs = length < 4 ? 0 : length / 2 - 1;
   // Counts the pairs that really fit in the buffer. Capping to this number keeps a length that is
   // too large from causing reads past the end.
   const uint64_t present = wordCount >= 2 ? (wordCount - 2) / 2 : 0;
   if (pairs > present) {
      pairs = present;
      ok = false;
   }
   for (uint64_t p = 0; p < pairs; p++) {
      const uint32_t index = words[2 + 2 * p];
      const uint32_t value = words[3 + 2 * p];
      if (index >= SVGA3D_DEVCAP_COUNT) {
         ok = false;
         // Skips only this pair, so the known capabilities after it are still read.
         continue;
      }
      // If an index appears twice, the later value wins.
      SVGA3dDevCaps_Set(caps, index, value);
      BitVector_Set(mask, index);
   }
   return ok;
}

uint32_t SVGA3dDevCaps_DefaultValue(uint32_t index)
{
   for (const DefaultRow &row : kDefaults) {
      if (index >= row.first && index <= row.last) {
         return row.value;
      }
   }
   return 0;
}

void SVGA3dDevCaps_FillDefaults(SVGA3dDevCaps *caps, const BitVector *mask)
{
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      // The mask marks values that are already known, as SVGA3dDevCaps_ParseRecord leaves it, so
      // only unmarked indices are filled. A null mask here means that nothing is known and every
      // index gets its default.
      if (mask == nullptr || !BitVector_Test(mask, i)) {
         SVGA3dDevCaps_Set(caps, i, SVGA3dDevCaps_DefaultValue(i));
      }
   }
}

const char *SVGA3dDevCaps_CapName(uint32_t index)
{
   return index < SVGA3D_DEVCAP_COUNT ? SVGA3dDevCapNames[index] : "DEVCAP_UNKNOWN";
}

const char *SVGA3dDevCaps_FormatOpName(uint32_t bit)
{
   // Takes a bit position, not a mask. Positions without a name give UNKNOWN, like those past the
   // table.
   return bit < std::size(kFormatOpNames) && kFormatOpNames[bit] != nullptr ? kFormatOpNames[bit]
                                                                             : "UNKNOWN";
}

const char *SVGA3dDevCaps_DXFormatBitName(uint32_t bit)
{
   return bit < std::size(kDXFormatBitNames) ? kDXFormatBitNames[bit] : "UNKNOWN";
}

// buf must hold SVGA3D_DEVCAP_VALUE_TEXT characters. It is returned so that the call can stand
// directly among the arguments of Log.
const char *SVGA3dDevCaps_FormatValue(uint32_t index, uint32_t value, char *buf)
{
   if (SVGA3dDevCaps_ValueKind(index) == SVGA3D_DEVCAP_KIND_FLOAT) {
      std::snprintf(buf, SVGA3D_DEVCAP_VALUE_TEXT, "%10f", double(AsFloat(value)));
   } else {
      std::snprintf(buf, SVGA3D_DEVCAP_VALUE_TEXT, "0x%08x", value);
   }
   return buf;
}

// Only the two format groups have named bits; for any other index nothing is logged.
void SVGA3dDevCaps_LogCapBits(uint32_t index, uint32_t value)
{
   if (SVGA3dDevCaps_IsLegacyFormatCap(index)) {
      LogBits(value, kFormatOpNames, std::size(kFormatOpNames));
   } else if (SVGA3dDevCaps_IsDXFormatCap(index)) {
      LogBits(value, kDXFormatBitNames, std::size(kDXFormatBitNames));
   }
}

void SVGA3dDevCaps_Log(const SVGA3dDevCaps *caps, const BitVector *mask, uint32_t verbosity)
{
   char text[SVGA3D_DEVCAP_VALUE_TEXT];
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      if (!InMask(mask, i)) {
         continue;
      }
      const uint32_t v = SVGA3dDevCaps_Get(caps, i);
      // Level 0 shows only non-zero values, level 1 shows all that the mask selects, and from
      // level 2 the names of the format bits follow.
      if (verbosity == 0 && v == 0) {
         continue;
      }
      Log("  cap[%3u]: %s (%s)\n", i, SVGA3dDevCaps_FormatValue(i, v, text), SVGA3dDevCaps_CapName(i));
      if (verbosity >= 2) {
         SVGA3dDevCaps_LogCapBits(i, v);
      }
   }
}

void SVGA3dDevCaps_LogDiff(const SVGA3dDevCaps *wanted, const SVGA3dDevCaps *had)
{
   // The texts need separate buffers because one Log call may use all three at once.
   char w[SVGA3D_DEVCAP_VALUE_TEXT], h[SVGA3D_DEVCAP_VALUE_TEXT], d[SVGA3D_DEVCAP_VALUE_TEXT];
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      const uint32_t wv = SVGA3dDevCaps_Get(wanted, i);
      const uint32_t hv = SVGA3dDevCaps_Get(had, i);
      if (!SVGA3dDevCaps_CapUnsatisfied(wv, hv, i)) {
         continue;
      }
      SVGA3dDevCaps_FormatValue(i, wv, w);
      SVGA3dDevCaps_FormatValue(i, hv, h);
      if (SVGA3dDevCaps_IsLegacyFormatCap(i)) {
         Log("  cap[%3u]: want %s, have %s, diff %s (%s)\n", i, w, h,
             SVGA3dDevCaps_FormatValue(i, wv ^ hv, d), SVGA3dDevCaps_CapName(i));
      } else {
         Log("  cap[%3u]: want %s, have %s (%s)\n", i, w, h, SVGA3dDevCaps_CapName(i));
      }
      // The XOR leaves the bits that are set on exactly one side, so this lists the differences in
      // both directions, not only what is missing.
      SVGA3dDevCaps_LogCapBits(i, wv ^ hv);
   }
}

// Returns -1 for a format without a legacy capability, because 0 is a valid capability index.
int32_t SVGA3dDevCaps_FormatToLegacyCap(uint32_t format)
{
   for (const LegacyPair &p : kLegacyPairs) {
      if (p.format == format) {
         return p.index;
      }
   }
   return -1;
}

uint32_t SVGA3dDevCaps_LegacyCapToFormat(uint32_t index)
{
   for (const LegacyPair &p : kLegacyPairs) {
      if (p.index == index) {
         return p.format;
      }
   }
   return 0;
}

int32_t SVGA3dDevCaps_FormatToDXCap(uint32_t format)
{
   // Two runs with different offsets: formats 1 to 144 map to 100 to 243, and 146 to 151 map to
   // 251 to 256. Format 145 lies between them and has no capability, so it gives -1.
   if (format >= 1 && format <= 144) {
      return int32_t(format + 99);
   }
   if (format >= 146 && format <= 151) {
      return int32_t(format + 105);
   }
   return -1;
}

// The exact inverse of SVGA3dDevCaps_FormatToDXCap: index 251 gives format 146. An index outside
// both runs gives 0, which that function never maps to a capability.
uint32_t SVGA3dDevCaps_DXCapToFormat(uint32_t index)
{
   if (index >= 100 && index <= 243) {
      return index - 99;
   }
   if (index >= 251 && index <= 256) {
      return index - 105;
   }
   return 0;
}
