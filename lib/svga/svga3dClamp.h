// Capability levels 0..10 (11, "Devel", is beyond level 10), the level a
// record provides or requires, clamping to a level, and the conversions
// between a record and the feature summary.
#pragma once

#include <cstdint>

#include "lib/svga/svga3dDevCaps.h"
#include "public/svgaFeatureSet.h"

inline constexpr uint32_t SVGA3D_CAPS_LEVEL_MAX = 10;
inline constexpr uint32_t SVGA3D_CAPS_LEVEL_DEVEL = 11;
inline constexpr uint32_t SVGA3D_CAPS_LEVEL_INVALID = 0xFFFFFFFF;

struct SVGA3dCapsLevelRow {
   uint32_t level;
   uint32_t index;
   uint32_t value;
};
inline constexpr uint32_t SVGA3D_CAPS_LEVEL_ROWS = 429;
extern const SVGA3dCapsLevelRow SVGA3dCapsLevelTable[SVGA3D_CAPS_LEVEL_ROWS];

// Fills the record with the caps of a level (0..11; 11 equals 10); returns
// the highest index the applied rows set, plus one (1 for level 0).
uint32_t SVGA3dClamp_GetLevelCaps(SVGA3dDevCaps *caps, uint32_t level);
void SVGA3dClamp_SetLevelMasked(SVGA3dDevCaps *caps, uint32_t level, const BitVector *mask);
void SVGA3dClamp_SetBaseCapsLevel(SVGA3dDevCaps *caps, uint32_t level);
void SVGA3dClamp_SetBC67Level(SVGA3dDevCaps *caps, uint32_t level);
// Rounding up: the level the record requires; rounding down: the level it
// provides. The mask restricts the indices compared (all when null).
uint32_t SVGA3dClamp_ComputeLevel(const SVGA3dDevCaps *caps, bool roundUp, const BitVector *mask);
uint32_t SVGA3dClamp_GetBaseCapsLevel(const SVGA3dDevCaps *caps, bool roundUp);
uint32_t SVGA3dClamp_GetBC67Level(const SVGA3dDevCaps *caps, bool roundUp);
uint32_t SVGA3dClamp_GetClampLevel(const SVGA3dDevCaps *caps, bool roundUp);
const char *SVGA3dClamp_LevelName(uint32_t level);
void SVGA3dClamp_LogLevels(const char *label, bool provides, const SVGA3dDevCaps *caps);
void SVGA3dClamp_ClampDevCaps(SVGA3dDevCaps *caps, uint32_t level);
void SVGA3dClamp_ClampFeatures(SVGAFeatureSet *set, uint32_t level);

// Base-caps mask (every index the summary does not carry itself) and the
// BC6H/BC7 mask; allocated for the caller, who frees them.
BitVector *SVGA3dClamp_NewBaseCapsMask();
BitVector *SVGA3dClamp_NewBC67Mask();

void SVGA3dDevCaps_ToFeatures(SVGAFeatureSet *set, const SVGA3dDevCaps *caps, bool roundUp);
void SVGA3dDevCaps_FromFeatures(SVGA3dDevCaps *caps, const SVGAFeatureSet *set);
// MAX_POINT_SIZE as a whole number: NaN and negatives give 0, values of 2^32
// or more give 0xFFFFFFFF; rounding up adds one for a fraction.
uint32_t SVGA3dClamp_PointSizeToInt(float size, bool roundUp);
