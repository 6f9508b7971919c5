// The feature summary of a renderer: a capability level plus the handful of
// capabilities that levels do not fix. Packed, 44 bytes; the layout is fixed
// because the feature accessors read it by offset.
//
// Never take the address of a member: read and write them by value.
#pragma once

#include <cstddef>
#include <cstdint>

struct __attribute__((packed)) SVGAFeatureSet {
   uint8_t present;                // 3D
   uint32_t baseCapsLevel;         // level over the base capabilities
   uint32_t maxPointSize;          // whole units
   uint32_t maxTextureSize;        // texture width, height, repeat, aspect ratio
   uint32_t maxVolumeExtent;
   uint32_t maxAnisotropy;
   uint8_t lineStipple;
   uint32_t maxConstantBuffers;
   uint8_t provokingVertex;
   uint8_t sm41;
   uint8_t multisample2x;
   uint8_t multisample4x;
   uint8_t logicOps;
   uint32_t bc67Level;             // level over the BC6H/BC7 formats
   uint8_t sm5;
   uint8_t multisample8x;
   uint8_t msFullQuality;
   uint8_t logicBlendOps;
   uint32_t maxForcedSampleCount;
   uint8_t gl43;
};

static_assert(sizeof(SVGAFeatureSet) == 44);
static_assert(offsetof(SVGAFeatureSet, present) == 0);
static_assert(offsetof(SVGAFeatureSet, baseCapsLevel) == 1);
static_assert(offsetof(SVGAFeatureSet, maxPointSize) == 5);
static_assert(offsetof(SVGAFeatureSet, maxTextureSize) == 9);
static_assert(offsetof(SVGAFeatureSet, maxVolumeExtent) == 13);
static_assert(offsetof(SVGAFeatureSet, maxAnisotropy) == 17);
static_assert(offsetof(SVGAFeatureSet, lineStipple) == 21);
static_assert(offsetof(SVGAFeatureSet, maxConstantBuffers) == 22);
static_assert(offsetof(SVGAFeatureSet, provokingVertex) == 26);
static_assert(offsetof(SVGAFeatureSet, sm41) == 27);
static_assert(offsetof(SVGAFeatureSet, multisample2x) == 28);
static_assert(offsetof(SVGAFeatureSet, multisample4x) == 29);
static_assert(offsetof(SVGAFeatureSet, logicOps) == 30);
static_assert(offsetof(SVGAFeatureSet, bc67Level) == 31);
static_assert(offsetof(SVGAFeatureSet, sm5) == 35);
static_assert(offsetof(SVGAFeatureSet, multisample8x) == 36);
static_assert(offsetof(SVGAFeatureSet, msFullQuality) == 37);
static_assert(offsetof(SVGAFeatureSet, logicBlendOps) == 38);
static_assert(offsetof(SVGAFeatureSet, maxForcedSampleCount) == 39);
static_assert(offsetof(SVGAFeatureSet, gl43) == 43);

inline constexpr uint32_t SVGA_FEATURE_COUNT = 20;

// Feature i (0..19, in offset order): its value, or 0 above 19; its name,
// or "unknown" above 19.
extern "C" {
uint64_t SVGAFeature_GetValue(const SVGAFeatureSet *set, uint32_t feature);
const char *SVGAFeature_GetName(uint32_t feature);
}
