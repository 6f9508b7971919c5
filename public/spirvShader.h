// The TARGI-to-SPIR-V translator's call contract: the variant key, the
// binding layout and the per-device options that callers fill, the
// stream-output linkage record, `TARGI2SPIRV_Translate`, and `SPIRVShader`,
// the record of a shader that `Shim3D` has already emitted as SPIR-V.
//
// Every record here is read only by the translator. Keys are compared and
// hashed bytewise by the Vulkan renderer, so callers zero a key before they
// fill it (the `linkage` pointer is not part of that comparison).
//
// Names the renderer's key fillers use for some fields:
//   centre-pattern multisample mask   -> `samplePosZeroMask`
//   integer plane read as normalised  -> `unormAsUintMask`
//   LOD-clamped mask                  -> `minLodMask`
//   reserved UAV slot (255 = none)    -> `captureUav` (-1 = none)
//   input-replacement map             -> `inputDisableMask`
//   maintenance5 enabled              -> `a8AsRgba8`
#pragma once

#include <cstddef>
#include <cstdint>

#include "public/targiFormat.h"
#include "public/targiScan.h"

// ------------------------------------------------------------ stream output

constexpr uint32_t SPIRV_SO_MAX_ENTRIES = 512;  // 4 buffers x 32 registers x 4 streams
constexpr uint32_t SPIRV_SO_NO_RASTERIZED_STREAM = 4;  // any value above 3

struct SPIRVStreamOutEntry {
   uint8_t buffer;  // 0..3
   uint8_t reg;     // output register 0..31
   uint8_t mask;    // components 1..15
   uint8_t stream;  // 0..3
};

// The stream-output declaration, reference-counted and owned by the
// renderer. Keys compare everything after `refCount` bytewise.
struct SPIRVStreamOutLinkage {
   uint32_t refCount;
   uint32_t entryCount;       // at most SPIRV_SO_MAX_ENTRIES
   uint8_t rasterizedStream;  // 0..3; above 3: no stream is rasterized
   uint8_t pad0;
   uint16_t strides[4];  // XfbStride in bytes of buffers 0..3
   SPIRVStreamOutEntry entries[SPIRV_SO_MAX_ENTRIES];
};
static_assert(sizeof(SPIRVStreamOutLinkage) - offsetof(SPIRVStreamOutLinkage, entryCount) == 2064);

// ------------------------------------------------------------ variant key

enum : uint8_t {
   SPIRV_REG_ABSENT = 0,
   SPIRV_REG_FLOAT = 1,
   SPIRV_REG_SINT = 2,
   SPIRV_REG_UINT = 3,
};

// The first patch-constant location of a hull or domain module translated
// with the generic key: after the control-point registers `controlPoints`
// (the hull shader's outputs, the domain shader's inputs) that the program
// has. A variant's key places them at its own `patchLocationBase`.
inline uint8_t SPIRV_GenericPatchLocationBase(uint32_t controlPoints)
{
   return uint8_t(controlPoints == 0 ? 0 : 32 - __builtin_clz(controlPoints));
}

// The control-point output registers of a generic hull module: those its
// control-point phase writes, or without such a phase every input
// control-point register, which the module passes on.
inline uint32_t SPIRV_GenericHullControlPoints(bool hasControlPointPhase, uint32_t controlPointOutputs,
                                               int32_t highestInputControlPoint)
{
   if (hasControlPointPhase) {
      return controlPointOutputs;
   }
   return highestInputControlPoint < 0 ? 0u : uint32_t((2ull << highestInputControlPoint) - 1);
}

struct SPIRVVariantKey {
   // Vertex shaders: attribute type per input register (SPIRV_REG_*).
   // Pixel shaders: the first 8 are the render-target types (0 = not bound).
   uint8_t registerTypes[32];
   // Pixel shaders.
   uint16_t fixedCoverageMask;  // non-zero: reads of the coverage mask give this constant
   uint8_t rasterizerSampleCount;
   uint8_t samplePositionCount;
   uint8_t dualSourceBlend;     // outputs 0 and 1 become Location 0 Index 0 and 1
   uint8_t srgbOutputMask;      // bit r: render target r converts linear to sRGB
   uint8_t alphaReplicateMask;  // bit r: render target r gets alpha in all channels
   uint8_t luminanceAlphaMask;  // bit r: render target r gets (red, alpha) in its first two channels
   // Pixel: input registers replaced by PointCoord. Hull and domain:
   // control-point output registers (clear bits are free locations).
   uint32_t registerMask;
   // Hull and domain shaders.
   uint32_t perControlPointPatchMask;
   uint8_t patchRegisterCount;
   uint8_t patchLocationBase;
   uint8_t pad1[2];
   // Vertex shaders.
   uint32_t enabledAttribMask;
   uint32_t attribWOneMask;
   uint8_t vertexBufferAttribCount;   // attributes fetched from uniform texel buffers
   uint8_t vertexBufferAttribs[32];   // their input registers
   uint8_t vertexBufferSlots[32];     // their texel-buffer slot 0..7
   uint8_t perVertexSlots[8];         // non-zero: the slot advances per vertex
   uint8_t pad2[3];
   uint32_t instanceStepRates[8];     // instances per element (0: always element 0)
   // Every stage.
   uint32_t resourceBoundMask[4];
   uint32_t combinedSamplerMask;  // any bit set: no separate samplers
   uint32_t samplePosZeroMask[4];
   uint32_t msMask[4];
   uint32_t arrayMask[4];
   uint32_t unormAsUintMask[4];
   uint32_t minLodMask[4];
   uint16_t streamOutCount;  // non-zero: stream output active
   uint8_t pointSizeMode;    // 1: the shader must write PointSize
   uint8_t extraConstantCount;  // non-zero: the three extra-constant bases are valid
   uint8_t pushConstantMask;    // bit k: extra-constant class k is a push constant
   int8_t captureUav;           // UAV slot that receives captured vertex outputs, -1 none
   uint16_t pushConstantOffset;
   uint8_t uavFormats[64];  // SVGA3D format of each UAV slot's view (0 = unbound)
   uint64_t uavSliceMask;
   uint64_t uavMask;
   uint64_t bufferUavMask;
   uint64_t counterUavMask;
   uint32_t inputDisableMask[4];  // bit 4r + c: input component removed
   uint32_t pad3;
   const SPIRVStreamOutLinkage *linkage;  // optional; not compared bytewise
};

// ------------------------------------------------------------ binding layout

enum : uint32_t {
   SPIRV_EXTRA_FLOAT = 0,
   SPIRV_EXTRA_SCRATCH = 1,
   SPIRV_EXTRA_BOOL = 2,
   SPIRV_EXTRA_INT = 3,
   SPIRV_EXTRA_EXTRA = 4,
   SPIRV_EXTRA_CLASS_COUNT = 5,
};

struct SPIRVBindingLayout {
   uint16_t extraCounts[SPIRV_EXTRA_CLASS_COUNT];  // float4 (int4 for class 3) elements; 0 = absent
   uint8_t extraBindings[SPIRV_EXTRA_CLASS_COUNT];
   uint8_t firstTextureBinding;
   uint8_t firstTexelBufferBinding;
   uint8_t firstSamplerBinding;
   uint8_t firstStorageImageBinding;
   uint8_t firstStorageBufferBinding;
   uint16_t firstCounterBinding;
   uint16_t firstVertexBufferBinding;
};

// ------------------------------------------------------------ options

// Device switches and limits; every `max...` field is the Vulkan limit of
// the same name.
struct SPIRVTranslateOptions {
   uint8_t hasFloat64;
   uint8_t hasInt64;
   uint8_t signedZeroInfNanPreserve;
   uint8_t a8AsRgba8;
   uint8_t nvidiaWorkarounds;
   uint8_t negateBySubtract;
   uint8_t clampFloatToInt;
   uint8_t pad0;
   uint32_t maxVertexInputAttributes;
   uint32_t maxVertexInputAttributeOffset;
   uint32_t maxVertexOutputComponents;
   uint32_t maxFragmentOutputAttachments;
   uint32_t maxFragmentInputComponents;
   uint32_t maxGeometryInputComponents;
   uint32_t maxGeometryTotalOutputComponents;
   uint32_t maxGeometryOutputVertices;
   uint32_t maxGeometryOutputComponents;
   uint32_t maxGeometryShaderInvocations;
   uint32_t maxTessellationGenerationLevel;
   uint32_t maxTessellationPatchSize;
   uint32_t maxTessellationControlPerVertexInputComponents;
   uint32_t maxTessellationControlPerVertexOutputComponents;
   uint32_t maxTessellationControlPerPatchOutputComponents;
   uint32_t maxTessellationControlTotalOutputComponents;
   uint32_t maxTessellationEvaluationInputComponents;
   uint32_t maxTessellationEvaluationOutputComponents;
   uint32_t maxTransformFeedbackBufferDataStride;
   uint32_t maxTransformFeedbackBuffers;
   uint32_t maxTransformFeedbackStreamDataSize;
   uint32_t maxTransformFeedbackBufferDataSize;
   uint8_t usePrivateExtInst;  // import "TSN.001" and keep it in the module
   uint8_t checkConstantBufferSize;
   uint8_t hasDemoteToHelper;
   uint8_t dfrcByFloor;
   uint8_t movcBitwise;
   uint8_t flushDenormBeforeRound;
   uint8_t preserveDenorms;
   uint8_t pad1;
};

// ------------------------------------------------------------ translation

struct SPIRVWords {
   uint32_t *words;  // from malloc; the caller frees them with free
   uint32_t sizeBytes;
};

enum : uint32_t {
   SPIRV_BASE_CB_SIZE = 0,
   SPIRV_BASE_MIN_LOD = 1,
   SPIRV_BASE_UAV_SLICE = 2,
   SPIRV_BASE_COUNT = 3,
};

// Translates one program. `linkedOutputs` is the 128-bit mask of output
// components the next stage reads (bit 4r + c); hull shaders read it, for
// other stages it may be null. `extraBases` (cbSizeBase, minLodBase,
// uavSliceBase; element indices into the extra constants of class 4, -1
// none) is read only when `key->extraConstantCount` is non-zero and may be
// null otherwise. {null, 0} means the program was not translated; nothing
// needs releasing then. Nothing of pool Shim3DEmit outlives the call; each
// thread keeps one translation state and its builder's buffers (general
// heap) for its next translation.
SPIRVWords TARGI2SPIRV_Translate(uint32_t shaderId, uint32_t stage, const TARGIProgram *program,
                                 const TARGIScanInfo *scan, const SPIRVBindingLayout *layout,
                                 const SPIRVVariantKey *key, const uint32_t *linkedOutputs,
                                 const int32_t *extraBases, const SPIRVTranslateOptions *options);

// ------------------------------------------------------------ SPIRVShader

// A shader that `Shim3D` emitted as SPIR-V itself. Shim3D's define hands the
// renderer a record of its own (on its stack), whose binding map and words
// last only for the call: the renderer copies what it keeps. Records made
// with SPIRVShader_Alloc live in pool Shim3DEmit, their binding map too; the
// words stay the maker's, cleared before the record is freed.
struct SPIRVShader {
   uint32_t stage;
   TARGIScanInfo scan;
   uint8_t *bindingMap;  // may be null: resource slot per Binding value
   uint32_t bindingMapBytes;
   const uint32_t *words;
   uint32_t sizeBytes;
};

// A zeroed record with a copy of the scan and, when `bindingMapBytes` is not
// 0, a zeroed binding map of that many bytes.
SPIRVShader *SPIRVShader_Alloc(uint32_t stage, const TARGIScanInfo *scan, uint32_t bindingMapBytes);
// Frees the record and its binding map. The words must already be cleared.
void SPIRVShader_Free(SPIRVShader *shader);
