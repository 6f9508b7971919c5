// Feature accessors over the packed feature summary.
#include "public/svgaFeatureSet.h"

#include <iterator>

namespace {

constexpr const char *kFeatureNames[SVGA_FEATURE_COUNT] = {
   "present",         "baseCapsLevel", "maxPointSize",       "maxTextureSize",
   "maxVolumeExtent", "maxAnisotropy", "lineStipple",        "maxConstantBuffers",
   "provokingVertex", "sm41",          "multisample2x",      "multisample4x",
   "logicOps",        "bc67Level",     "sm5",                "multisample8x",
   "msFullQuality",   "logicBlendOps", "maxForcedSampleCount", "gl43",
};

}  // namespace

uint64_t SVGAFeature_GetValue(const SVGAFeatureSet *set, uint32_t feature)
{
   const SVGAFeatureSet s = *set;
   switch (feature) {
   case 0: return s.present;
   case 1: return s.baseCapsLevel;
   case 2: return s.maxPointSize;
   case 3: return s.maxTextureSize;
   case 4: return s.maxVolumeExtent;
   case 5: return s.maxAnisotropy;
   case 6: return s.lineStipple;
   case 7: return s.maxConstantBuffers;
   case 8: return s.provokingVertex;
   case 9: return s.sm41;
   case 10: return s.multisample2x;
   case 11: return s.multisample4x;
   case 12: return s.logicOps;
   case 13: return s.bc67Level;
   case 14: return s.sm5;
   case 15: return s.multisample8x;
   case 16: return s.msFullQuality;
   case 17: return s.logicBlendOps;
   case 18: return s.maxForcedSampleCount;
   case 19: return s.gl43;
   default: return 0;
   }
}

const char *SVGAFeature_GetName(uint32_t feature)
{
   return feature < std::size(kFeatureNames) ? kFeatureNames[feature] : "unknown";
}
