// Feature accessors over the packed feature summary.
#include "public/svgaFeatureSet.h"

#include <cstddef>
#include <iterator>

namespace {

// The features in offset order: X(member), the one source of the indices,
// the names and the accessor.
#define SVGA_FEATURES(X) \
   X(present) \
   X(baseCapsLevel) \
   X(maxPointSize) \
   X(maxTextureSize) \
   X(maxVolumeExtent) \
   X(maxAnisotropy) \
   X(lineStipple) \
   X(maxConstantBuffers) \
   X(provokingVertex) \
   X(sm41) \
   X(multisample2x) \
   X(multisample4x) \
   X(logicOps) \
   X(bc67Level) \
   X(sm5) \
   X(multisample8x) \
   X(msFullQuality) \
   X(logicBlendOps) \
   X(maxForcedSampleCount) \
   X(gl43)

// Maps a feature index to its value and its name. One macro list is expanded into the index enum,
// the offset table, the name table and the switch cases, so a new entry reaches them together. The
// static_asserts reject a list that disagrees with the member order of SVGAFeatureSet or with
// SVGA_FEATURE_COUNT.
enum SVGAFeatureIndex : uint32_t {
#define SVGA_FEATURE_ENUM(member) SVGA_FEATURE_##member,
   SVGA_FEATURES(SVGA_FEATURE_ENUM)
#undef SVGA_FEATURE_ENUM
   SVGA_FEATURE_LISTED
};
static_assert(SVGA_FEATURE_LISTED == SVGA_FEATURE_COUNT);

constexpr size_t kFeatureOffsets[] = {
#define SVGA_FEATURE_OFFSET(member) offsetof(SVGAFeatureSet, member),
   SVGA_FEATURES(SVGA_FEATURE_OFFSET)
#undef SVGA_FEATURE_OFFSET
};
// Strictly rising offsets also rule out a member listed twice. A member left out doesn't disturb
// the order, so that falls to the count check.
static_assert([] {
   for (size_t i = 1; i < std::size(kFeatureOffsets); i++) {
      if (kFeatureOffsets[i - 1] >= kFeatureOffsets[i]) {
         return false;
      }
   }
   return true;
}(), "features in offset order");

constexpr const char *kFeatureNames[SVGA_FEATURE_COUNT] = {
#define SVGA_FEATURE_NAME(member) #member,
   SVGA_FEATURES(SVGA_FEATURE_NAME)
#undef SVGA_FEATURE_NAME
};

}  // namespace

// An index outside the list gives 0, which looks the same as a listed feature whose value is 0.
uint64_t SVGAFeature_GetValue(const SVGAFeatureSet *set, uint32_t feature)
{
   const SVGAFeatureSet s = *set;
   switch (feature) {
#define SVGA_FEATURE_CASE(member) \
   case SVGA_FEATURE_##member: return s.member;
      SVGA_FEATURES(SVGA_FEATURE_CASE)
#undef SVGA_FEATURE_CASE
   default: return 0;
   }
}

const char *SVGAFeature_GetName(uint32_t feature)
{
   return feature < std::size(kFeatureNames) ? kFeatureNames[feature] : "unknown";
}
