// Capability levels, clamping and the feature summary (see svga3dClamp.h).
#include "lib/svga/svga3dClamp.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

// Each row gives a capability index its value from a given level on. The table is constexpr so
// that the static_asserts below can check it during the build.
constexpr SVGA3dCapsLevelRow SVGA3dCapsLevelTable[SVGA3D_CAPS_LEVEL_ROWS] = {
#include "lib/svga/src/svga3dCapsLevelTable.inc"
};

namespace {

// The comparison adds 0 or 1 per row. Only the compile-time check of the table uses this count.
constexpr uint32_t CountRows(uint32_t level)
{
   uint32_t n = 0;
   for (const SVGA3dCapsLevelRow &row : SVGA3dCapsLevelTable) {
      n += row.level == level;
   }
   return n;
}

// SVGA3dClamp_GetLevelCaps stops at the first row above its level, so a row out of order would be
// missed. Rows of equal level may follow one another.
constexpr bool Sorted()
{
   for (uint32_t i = 1; i < SVGA3D_CAPS_LEVEL_ROWS; i++) {
      if (SVGA3dCapsLevelTable[i].level < SVGA3dCapsLevelTable[i - 1].level) {
         return false;
      }
   }
   return true;
}

// The indices the summary carries on its own.
constexpr uint16_t kCarried[] = {0,   17,  19,  20,  21,  22,  23,  24,  88,  98,  99,  244, 245, 246,
                                 247, 248, 249, 251, 252, 253, 254, 255, 256, 258, 259, 260, 261};
// Catches an index dropped from or added to the list by accident. Indices 250 and 257 are not in
// it, so they stay under the base level.
static_assert(std::size(kCarried) == 27);

// Levels run from 0 to the maximum inclusive, hence the extra element.
struct LevelCaps {
   SVGA3dDevCaps levels[SVGA3D_CAPS_LEVEL_MAX + 1];
};

// The caps of every level, built once from the table.
const LevelCaps &Levels()
{
   // A function-local static is built on the first call, and the language guarantees that
   // concurrent first callers wait for it. Later calls only read it.
   static const LevelCaps caps = [] {
      LevelCaps c;
      for (uint32_t n = 0; n <= SVGA3D_CAPS_LEVEL_MAX; n++) {
         SVGA3dClamp_GetLevelCaps(&c.levels[n], n);
      }
      return c;
   }();
   return caps;
}

const SVGA3dDevCaps &LevelOf(uint32_t level)
{
   // A level above the maximum uses the highest level's caps instead of indexing past the array.
   return Levels().levels[level > SVGA3D_CAPS_LEVEL_MAX ? SVGA3D_CAPS_LEVEL_MAX : level];
}

// Owns the bit vector and frees it on every way out of the scope. Copying is deleted because two
// holders would free the same vector twice.
struct MaskHolder {
   BitVector *bv;
   explicit MaskHolder(BitVector *v) : bv(v) {}
   ~MaskHolder() { BitVector_Free(bv); }
   MaskHolder(const MaskHolder &) = delete;
   MaskHolder &operator=(const MaskHolder &) = delete;
};

uint8_t Flag(uint32_t v) { return v != 0 ? 1 : 0; }

}  // namespace

// Pins the number of rows for levels 1 to 10, so any edit that changes a level's count fails the
// build until the number here is changed as well.
static_assert(CountRows(1) == 79 && CountRows(2) == 14 && CountRows(3) == 12 && CountRows(4) == 23 &&
              CountRows(5) == 157 && CountRows(6) == 10 && CountRows(7) == 111 && CountRows(8) == 9 &&
              CountRows(9) == 12 && CountRows(10) == 2);
static_assert(Sorted());

// Selects every index except those in kCarried, which the feature summary stores in fields of its
// own or under the BC67 level. The caller owns the result and must free it, as MaskHolder does.
BitVector *SVGA3dClamp_NewBaseCapsMask()
{
   BitVector *bv = BitVector_SafeAlloc(SVGA3D_DEVCAP_COUNT);
   BitVector_SetAll(bv, true);
   for (uint16_t i : kCarried) {
      BitVector_Clear(bv, i);
   }
   return bv;
}

// Indices 251 to 256 are all in kCarried, so the base mask clears them and the two levels can be
// set without disturbing each other. The caller frees the result.
BitVector *SVGA3dClamp_NewBC67Mask()
{
   BitVector *bv = BitVector_SafeAlloc(SVGA3D_DEVCAP_COUNT);
   for (uint32_t i = 251; i <= 256; i++) {
      BitVector_Set(bv, i);
   }
   return bv;
}

// Replays the table up to the given level and returns the highest index seen plus one, which is
// the length of the prefix that the level defines. Indices beyond that prefix end up as zero.
uint32_t SVGA3dClamp_GetLevelCaps(SVGA3dDevCaps *caps, uint32_t level)
{
   ASSERT(level <= SVGA3D_CAPS_LEVEL_DEVEL);
   uint32_t values[SVGA3D_DEVCAP_COUNT] = {};
   uint32_t highest = 0;
   for (const SVGA3dCapsLevelRow &row : SVGA3dCapsLevelTable) {
      // The table is sorted by level, so no later row can apply.
      if (row.level > level) {
         break;
      }
      // Rows come in rising level order, so a higher level's value replaces that of a lower one
      // for the same index.
      values[row.index] = row.value;
      if (row.index > highest) {
         highest = row.index;
      }
   }
   SVGA3dDevCaps_Clear(caps);
   for (uint32_t i = 0; i <= highest; i++) {
      SVGA3dDevCaps_Set(caps, i, values[i]);
   }
   return highest + 1;
}

// Overwrites the capabilities selected by the mask and leaves the others as they were, which lets
// SVGA3dDevCaps_FromFeatures combine two levels in one record.
void SVGA3dClamp_SetLevelMasked(SVGA3dDevCaps *caps, uint32_t level, const BitVector *mask)
{
   const SVGA3dDevCaps &lc = LevelOf(level);
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      if (BitVector_Test(mask, i)) {
         SVGA3dDevCaps_Set(caps, i, SVGA3dDevCaps_Get(&lc, i));
      }
   }
}

void SVGA3dClamp_SetBaseCapsLevel(SVGA3dDevCaps *caps, uint32_t level)
{
   MaskHolder mask(SVGA3dClamp_NewBaseCapsMask());
   SVGA3dClamp_SetLevelMasked(caps, level, mask.bv);
}

void SVGA3dClamp_SetBC67Level(SVGA3dDevCaps *caps, uint32_t level)
{
   MaskHolder mask(SVGA3dClamp_NewBC67Mask());
   SVGA3dClamp_SetLevelMasked(caps, level, mask.bv);
}

// Rounding up gives the lowest level that provides all that caps asks for; rounding down gives the
// highest level that caps can provide. Only masked indices count, and a null mask compares them
// all.
uint32_t SVGA3dClamp_ComputeLevel(const SVGA3dDevCaps *caps, bool roundUp, const BitVector *mask)
{
   if (roundUp) {
      // Walks down from the top until a level no longer covers caps; the one above it is the
      // answer. If level 2 falls short and 3 does not, the result is 3. If even the top level
      // falls short, the result is one above the maximum.
      for (uint32_t n = SVGA3D_CAPS_LEVEL_MAX; n >= 1; n--) {
         if (SVGA3dDevCaps_UnsatisfiedMasked(caps, &LevelOf(n), mask)) {
            return n + 1;
         }
      }
      return SVGA3dDevCaps_UnsatisfiedMasked(caps, &LevelOf(0), mask) ? 1 : 0;
   }
   for (uint32_t i = 0; i <= SVGA3D_CAPS_LEVEL_MAX; i++) {
      if (SVGA3dDevCaps_UnsatisfiedMasked(&LevelOf(i), caps, mask)) {
         // Level i is the first that caps can't provide, so the previous one holds. Level 0 has no
         // predecessor, and i - 1 would wrap.
         return i == 0 ? 0 : i - 1;
      }
      // Here caps and level i satisfy each other, so the search ends. If several neighbouring
      // levels look the same under the mask, the lowest of them is reported.
      if (!SVGA3dDevCaps_UnsatisfiedMasked(caps, &LevelOf(i), mask)) {
         return i;
      }
   }
   // Reached only when caps provides every level and the top level still doesn't cover caps.
   return SVGA3D_CAPS_LEVEL_DEVEL;
}

uint32_t SVGA3dClamp_GetBaseCapsLevel(const SVGA3dDevCaps *caps, bool roundUp)
{
   MaskHolder mask(SVGA3dClamp_NewBaseCapsMask());
   return SVGA3dClamp_ComputeLevel(caps, roundUp, mask.bv);
}

uint32_t SVGA3dClamp_GetBC67Level(const SVGA3dDevCaps *caps, bool roundUp)
{
   MaskHolder mask(SVGA3dClamp_NewBC67Mask());
   return SVGA3dClamp_ComputeLevel(caps, roundUp, mask.bv);
}

uint32_t SVGA3dClamp_GetClampLevel(const SVGA3dDevCaps *caps, bool roundUp)
{
   // Without the 3D capability the level is 0, whatever the other values say.
   if (SVGA3dDevCaps_Get(caps, SVGA3D_DEVCAP_3D) == 0) {
      return 0;
   }
   return SVGA3dClamp_ComputeLevel(caps, roundUp, nullptr);
}

const char *SVGA3dClamp_LevelName(uint32_t level)
{
   // The array is indexed by the level number, so the order of the strings is fixed.
   static constexpr const char *kNames[] = {"0", "1", "2", "3", "4", "5", "6",
                                            "7", "8", "9", "10", "Devel"};
   if (level < std::size(kNames)) {
      return kNames[level];
   }
   return level == SVGA3D_CAPS_LEVEL_INVALID ? "Invalid" : "Unknown";
}

// A provider is reported by its rounded-down level, since it must deliver all of it, and a
// requirement by its rounded-up one. Both values follow in parentheses, down first.
void SVGA3dClamp_LogLevels(const char *label, bool provides, const SVGA3dDevCaps *caps)
{
   struct Kind {
      const char *name;
      uint32_t down, up;
   };
   const Kind kinds[] = {
      {"BC67Level", SVGA3dClamp_GetBC67Level(caps, false), SVGA3dClamp_GetBC67Level(caps, true)},
      {"BaseCapsLevel", SVGA3dClamp_GetBaseCapsLevel(caps, false), SVGA3dClamp_GetBaseCapsLevel(caps, true)},
      {"ClampLevel", SVGA3dClamp_GetClampLevel(caps, false), SVGA3dClamp_GetClampLevel(caps, true)},
   };
   for (const Kind &k : kinds) {
      Log("SVGA3dClamp: %8s %8s %13s: %5s (%5s, %5s)\n", label, provides ? "Provides" : "Requires",
          k.name, SVGA3dClamp_LevelName(provides ? k.down : k.up), SVGA3dClamp_LevelName(k.down),
          SVGA3dClamp_LevelName(k.up));
   }
}

void SVGA3dClamp_ClampDevCaps(SVGA3dDevCaps *caps, uint32_t level)
{
   SVGA3dDevCaps_Intersect(caps, &LevelOf(level));
}

// Expands the summary to full caps, intersects them with the level and summarises the result.
// Rounding down keeps the new summary from claiming more than the clamped caps provide.
void SVGA3dClamp_ClampFeatures(SVGAFeatureSet *set, uint32_t level)
{
   SVGA3dDevCaps caps;
   SVGA3dDevCaps_FromFeatures(&caps, set);
   SVGA3dClamp_ClampDevCaps(&caps, level);
   SVGA3dDevCaps_ToFeatures(set, &caps, false);
}

uint32_t SVGA3dClamp_PointSizeToInt(float size, bool roundUp)
{
   // NaN must be caught here, because it fails every comparison below and would reach the integer
   // conversion.
   if (std::isnan(size) || size <= 0.0f) {
      return 0;
   }
   // The limit is 2 to the power 32. Converting a float that large to uint32_t is undefined, so
   // the result saturates before the cast.
   if (size >= 4294967296.0f) {
      return 0xFFFFFFFF;
   }
   const float whole = std::trunc(size);
   uint32_t v = uint32_t(whole);
   // A size of 2.5 gives 2 when rounding down and 3 when rounding up; 3.0 stays 3 either way. The
   // last test keeps the increment from wrapping to 0.
   if (roundUp && size > whole && v != 0xFFFFFFFF) {
      v++;
   }
   return v;
}

void SVGA3dDevCaps_ToFeatures(SVGAFeatureSet *set, const SVGA3dDevCaps *caps, bool roundUp)
{
   auto get = [caps](uint32_t i) { return SVGA3dDevCaps_Get(caps, i); };
   // Zeroes the whole structure first, so that any field or padding not assigned below has a known
   // value.
   std::memset(static_cast<void *>(set), 0, sizeof *set);
   set->present = Flag(get(SVGA3D_DEVCAP_3D));
   set->baseCapsLevel = SVGA3dClamp_GetBaseCapsLevel(caps, roundUp);
   set->maxPointSize =
      SVGA3dClamp_PointSizeToInt(SVGA3dDevCaps_GetFloat(caps, SVGA3D_DEVCAP_MAX_POINT_SIZE), roundUp);
   const uint32_t sizes[] = {get(SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH), get(SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT),
                             get(SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT),
                             get(SVGA3D_DEVCAP_MAX_TEXTURE_ASPECT_RATIO)};
   uint32_t tex = sizes[0];
   for (uint32_t s : sizes) {
      // One summary field stands for four limits, so rounding down takes the smallest and rounding
      // up the largest. With 4096, 4096, 2048 and 8192 the result is 2048 or 8192.
      tex = roundUp ? (s > tex ? s : tex) : (s < tex ? s : tex);
   }
   set->maxTextureSize = tex;
   set->maxVolumeExtent = get(SVGA3D_DEVCAP_MAX_VOLUME_EXTENT);
   set->maxAnisotropy = get(SVGA3D_DEVCAP_MAX_TEXTURE_ANISOTROPY);
   set->lineStipple = Flag(get(SVGA3D_DEVCAP_LINE_STIPPLE));
   set->maxConstantBuffers = get(SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS);
   set->provokingVertex = Flag(get(SVGA3D_DEVCAP_DX_PROVOKING_VERTEX));
   set->sm41 = Flag(get(SVGA3D_DEVCAP_SM41));
   set->multisample2x = Flag(get(SVGA3D_DEVCAP_MULTISAMPLE_2X));
   set->multisample4x = Flag(get(SVGA3D_DEVCAP_MULTISAMPLE_4X));
   set->logicOps = Flag(get(SVGA3D_DEVCAP_LOGICOPS));
   set->bc67Level = SVGA3dClamp_GetBC67Level(caps, roundUp);
   set->sm5 = Flag(get(SVGA3D_DEVCAP_SM5));
   set->multisample8x = Flag(get(SVGA3D_DEVCAP_MULTISAMPLE_8X));
   set->msFullQuality = Flag(get(SVGA3D_DEVCAP_MS_FULL_QUALITY));
   set->logicBlendOps = Flag(get(SVGA3D_DEVCAP_LOGIC_BLENDOPS));
   set->maxForcedSampleCount = get(SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT);
   set->gl43 = Flag(get(SVGA3D_DEVCAP_GL43));
}

// Rebuilds full caps in layers: the base level fills the indices outside kCarried, the summary's
// fields supply the others, and a few values are corrected at the end. A summary without 3D gives
// all zeros.
void SVGA3dDevCaps_FromFeatures(SVGA3dDevCaps *caps, const SVGAFeatureSet *set)
{
   SVGA3dDevCaps_Clear(caps);
   const SVGAFeatureSet s = *set;  // by value: no references to packed members
   if (s.present == 0) {
      return;
   }
   SVGA3dClamp_SetBaseCapsLevel(caps, s.baseCapsLevel);
   SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_3D, s.present);
   SVGA3dDevCaps_SetFloat(caps, SVGA3D_DEVCAP_MAX_POINT_SIZE, float(s.maxPointSize));
   for (uint32_t i : {SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT,
                      SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT, SVGA3D_DEVCAP_MAX_TEXTURE_ASPECT_RATIO}) {
      // All four limits get the same value, so summarising these caps again returns the same
      // maxTextureSize in either rounding direction.
      SVGA3dDevCaps_Set(caps, i, s.maxTextureSize);
   }
   SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_MAX_VOLUME_EXTENT, s.maxVolumeExtent);
   SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_MAX_TEXTURE_ANISOTROPY, s.maxAnisotropy);
   SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_LINE_STIPPLE, s.lineStipple);
   SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_DX_PROVOKING_VERTEX, s.provokingVertex);
   SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS, s.maxConstantBuffers);
   // The flags are nested: without sm41 none of the settings in this block is applied, and the 8x
   // and GL43 settings need sm5 as well. A summary with sm5 set but sm41 clear therefore yields
   // neither.
   if (s.sm41) {
      SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_SM41, 1);
      SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_SM5, s.sm5);
      SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_MULTISAMPLE_2X, s.multisample2x);
      SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_MULTISAMPLE_4X, s.multisample4x);
      SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_MS_FULL_QUALITY, s.msFullQuality);
      if (s.sm5) {
         SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_MULTISAMPLE_8X, s.multisample8x);
         SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_GL43, s.gl43);
      }
   }
   SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_LOGICOPS, s.logicOps);
   SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_LOGIC_BLENDOPS, s.logicBlendOps);
   SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT, s.maxForcedSampleCount);
   SVGA3dClamp_SetBC67Level(caps, s.bc67Level);
   // These corrections must come after the base level is written, since that step could set the
   // same indices again.
   SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_DEAD3, 0);
   SVGA3dDevCaps_Set(caps, SVGA3D_DEVCAP_DEAD11, 0);
   // Removes the sRGB read and write bits from this run of surface formats and keeps their other
   // operation bits.
   for (uint32_t i = SVGA3D_DEVCAP_SURFACEFMT_A2R10G10B10; i <= SVGA3D_DEVCAP_SURFACEFMT_A4R4G4B4; i++) {
      SVGA3dDevCaps_Set(caps, i,
                        SVGA3dDevCaps_Get(caps, i) &
                           ~uint32_t(SVGA3D_FORMAT_OP_SRGBREAD | SVGA3D_FORMAT_OP_SRGBWRITE));
   }
}
