// Test support for the TARGI-to-SPIR-V translator: variant keys, binding
// layouts and device profiles as the callers fill them, and a translation
// helper that checks every module it gets back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "public/spirvShader.h"
#include "public/targiScan.h"

enum class SpirvProfile {
   Lavapipe,          // lavapipe's limits, 64-bit floats and integers
   LavapipeNo64,      // the same without 64-bit floats and integers
   Shim3D,            // the options Shim3D passes: every limit at its maximum, private set on
};

SPIRVTranslateOptions SpirvVariant_Options(SpirvProfile profile);

// The generic key of a scanned program: pixel shaders bind render targets
// 0..7 as float; vertex shaders type inputs 0..31 as float with every input
// bound; hull and domain shaders own the control-point registers the
// program has and 32 patch constants located after them; declared resources are bound (multisampled and arrayed
// from their dimensions); every declared UAV is bound with a format of its
// class; no capture UAV.
SPIRVVariantKey SpirvVariant_GenericKey(uint32_t stage, const TARGIScanInfo &scan,
                                        const TARGIScanResourceInfo &resources);
// Dense bindings: textures from 0, then texel buffers, samplers, storage
// images, storage buffers, counters, each range after the previous one, then
// the float extra constants (as many as the CONST registers the program
// names) and the vertex buffers.
SPIRVBindingLayout SpirvVariant_DenseLayout(const TARGIScanInfo &scan, const SPIRVVariantKey &key);

struct SpirvTranslation {
   std::vector<uint32_t> words;  // empty when refused
   std::string problem;          // "" or why the module failed the checks
};

// A program, its scan and its translation.
struct SpirvProgram {
   std::vector<uint32_t> program;
   TARGIScanInfo scan{};
   TARGIScanResourceInfo resources{};
   bool scanned = false;
};
SpirvProgram SpirvVariant_Parse(const char *text);

struct SpirvCall {
   SpirvProfile profile = SpirvProfile::Lavapipe;
   const SPIRVVariantKey *key = nullptr;        // null: the generic key
   const SPIRVBindingLayout *layout = nullptr;  // null: dense
   const uint32_t *linkedOutputs = nullptr;
   const int32_t *extraBases = nullptr;
   const SPIRVTranslateOptions *options = nullptr;  // null: the profile's
};
// Translates; a non-empty module is validated (spirv-val, vulkan1.1) and
// parsed, and `problem` says what failed. Modules with the private set are
// validated without its import, each of its instructions replaced by an
// OpUndef of its result type.
SpirvTranslation SpirvVariant_Translate(const SpirvProgram &p, const SpirvCall &call = {});
SpirvTranslation SpirvVariant_TranslateText(const char *text, const SpirvCall &call = {});
