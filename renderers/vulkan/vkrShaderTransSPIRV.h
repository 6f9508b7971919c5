// The SPIR-V specialiser: rewrites a module that `Shim3D` translated once
// with a generic key (every attribute and target float, every declared
// resource bound, its own binding numbers, the private set "TSN.001" for
// the values only a draw knows) into the module of one variant: declarations
// retyped and renumbered for the variant's key and binding layout, function
// bodies patched to match, the private instructions lowered, the
// extra-constants block declared, and the module assembled again without
// the private set.
//
// The base module and its binding map are guest-derived: every word count,
// id, binding value, slot and location is checked, and a module that cannot
// be specialised gives an empty result (the variant has no module and its
// draws are skipped).
#pragma once

#include <cstdint>

#include "public/spirvShader.h"
#include "public/targiScan.h"

struct VKRDevice;
struct VKRShader;
struct VKRShaderVariant;

// Everything one specialisation reads.
struct VKRTransSPIRVInput {
   const uint32_t *words;  // the base module
   uint32_t sizeBytes;
   const uint8_t *bindingMap;  // Binding value -> slot; null: the value is the slot
   uint32_t bindingMapBytes;
   const TARGIScanInfo *scan;
   uint32_t stage;          // TARGI_SHADER_*
   uint16_t dynamicCBMask;  // constant-buffer slots read with a dynamic index
   const SPIRVVariantKey *key;
   const SPIRVBindingLayout *layout;
   bool maintenance5;
   bool signedZeroInfNanPreserve;  // the device keeps signed zeros, infinities and NaNs
   int32_t bases[SPIRV_BASE_COUNT];  // vec4 offsets of the extra-constant parts, -1 absent
};

// The variant's module (heap words the caller frees), or {null, 0}.
SPIRVWords VKR_TransSPIRV_SpecializeInput(const VKRTransSPIRVInput *in);

// The TARGI dimension a resource declared `declaredDim` is read as when its
// bound view is multisampled and/or arrayed.
uint32_t VKR_TransSPIRV_BoundResourceDim(uint32_t declaredDim, bool multisampled, bool arrayed);

// "1D", "2D", "3D", "cube", "rect" or "buffer" for SPIR-V dimensions 0..5.
const char *VKR_TransSPIRV_DimName(uint32_t dim);

struct SPIRVEmitContext;

// Debug builds: one OpString per stream-output entry, "soEntry[i] =
// OUT[r].mask, buffer b, stream s" (register 255: "GAP.mask"), so that a
// listing of the module shows its capture. Release and statistics builds
// add nothing. At most SPIRV_SO_MAX_ENTRIES entries.
void VKR_DumpStreamOutputDecl(SPIRVEmitContext *builder, const SPIRVStreamOutEntry *entries,
                              uint32_t count);

// Debug builds: the same strings spliced into a finished module (heap words
// that the call may replace), for variants that the TARGI route
// translates. False, with the module unchanged, for words that are no
// module. Release and statistics builds leave the module as it is.
bool VKR_TransSPIRV_AddStreamOutputStrings(SPIRVWords *module, const SPIRVStreamOutEntry *entries, uint32_t count);

// Entries of the sample-position table: entry n + i is sample i of the
// n-sample pattern, entries 0 and 1 are the centre.
inline constexpr uint32_t VKR_SAMPLE_POSITION_ENTRIES = 32;
extern const float VKR_SamplePositions[VKR_SAMPLE_POSITION_ENTRIES][2];
