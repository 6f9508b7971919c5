// Shader objects and their variants. A guest shader is kept as a
// `VKRShader` (a TARGI program with its scan, or SPIR-V that `Shim3D`
// emitted); at every draw the encoder fills a variant key per stage from
// the draw state and asks `VKR_NewShaderVariant` for the matching
// `VKRShaderVariant`, which is translated and turned into a shader module
// once per distinct key. The variant's binding layout numbers the
// descriptor bindings the pipeline layout and the descriptor writes use.
//
// Every function runs on the svga thread under glLock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "public/spirvShader.h"
#include "public/targiScan.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;
struct VKRResourceView;
struct SM4Program;
struct VKRDescriptorSetLayoutEntry;

inline constexpr uint32_t VKR_SHADER_MAX_INPUTS = 32;
inline constexpr uint32_t VKR_SHADER_MAX_RESOURCES = 128;
inline constexpr uint32_t VKR_SHADER_MAX_UAVS = 64;
inline constexpr uint32_t VKR_SHADER_MAX_CONSTANT_BUFFERS = 16;

enum : uint32_t {
   VKR_SHADER_SOURCE_TARGI = 0,
   VKR_SHADER_SOURCE_SPIRV = 1,
};

// Constant-file flags of a shader, and the bits of a key's push-constant
// mask (group 4 is the extra-constants block).
enum : uint8_t {
   VKR_CONSTFILE_CONST = 0x1,
   VKR_CONSTFILE_SCRATCH = 0x2,
   VKR_CONSTFILE_BOOL = 0x4,
   VKR_CONSTFILE_INT = 0x8,
   VKR_CONSTFILE_EXTRA = 0x10,
};

// ------------------------------------------------------------ keys

// The variant key: the translator's key and a renderer tail that changes no
// SPIR-V. Zeroed whole before it is filled; two keys are equal when the
// bytes before `spirv.linkage` and the tail are equal and, with stream
// output, the linkages are the same object or their declarations are
// byte-equal. A variant holds one count of its key's linkage (`refCount`
// + 1) and gives it back with VKR_TransformFeedback_ReleaseStreamOutput, so
// the stream-output object is its `SPIRVStreamOutLinkage`.
struct VKRShaderKey {
   SPIRVVariantKey spirv;
   uint16_t pushConstantSize;      // bytes of push constants of this stage
   uint8_t dynamicUniformBuffers;  // 1: the stage's uniform buffers are dynamic
   uint8_t pad[5];
};
static_assert(offsetof(SPIRVVariantKey, linkage) + sizeof(void *) == sizeof(SPIRVVariantKey));
static_assert(offsetof(VKRShaderKey, pushConstantSize) == sizeof(SPIRVVariantKey));

bool VKR_ShaderKey_Equal(const VKRShaderKey *a, const VKRShaderKey *b);

// ------------------------------------------------------------ shader

// Figures derived once from the scan at creation.
struct VKRShaderFigures {
   uint16_t dynamicCBMask;   // dynamically indexed constant buffers (0 with robustness2)
   uint8_t inputCount;       // <= 32
   uint8_t outputCount;      // <= 32
   uint16_t samplerCount;    // highest SAMP + 1 (not bounded by the scan)
   uint8_t resourceCount;    // highest RES + 1, <= 128
   uint8_t uavCount;         // highest UAV + 1, <= 64
   uint8_t directSamplerCount;
   uint8_t cbCount;
   uint8_t textureCount;
   uint8_t bufferCount;
   uint8_t constFileFlags;   // VKR_CONSTFILE_* of the four register files
   uint8_t uav3DCount;
   uint8_t psColorMask;
   uint8_t primitiveClass;   // of the last geometry stage: 0 points, 1 lines, 2 triangles
   uint8_t writesViewportIndex;
   uint8_t writesPointSize;
   uint8_t streamCount;
   uint8_t hsWithSignature;
   uint32_t genericInputMask;
};

struct VKRShaderVariant;

struct VKRShader {
   uint32_t id;
   uint32_t type;        // TARGI_SHADER_*
   uint32_t sourceKind;  // VKR_SHADER_SOURCE_*
   // TARGI source: a private copy of the program.
   TARGIProgram *program;
   uint32_t programLength;  // words
   // SPIR-V source: private copies of the words and of the binding map.
   uint32_t *spirvWords;
   uint32_t spirvBytes;
   uint8_t *bindingMap;     // null when the shim gave none
   uint32_t bindingMapBytes;
   TARGIScanInfo scan;
   VKRShaderFigures fig;
   uint32_t patchConstantMap[4];  // hull shaders: 4 bits per register
   VKRShaderVariant *variants;    // newest first
};

// The pipeline-layout entry the encoder attaches to a variant on first use.
struct VKRVariantLayoutEntry {
   VKRDescriptorSetLayoutEntry *setLayout;  // null until filled
   uint32_t dynamicOffsetCount;
};

struct VKRShaderVariant {
   VKRShader *shader;
   VKRShaderKey key;         // holds one count of key.spirv.linkage
   VkShaderModule module;    // null when translation or creation failed
   SPIRVBindingLayout layout;
   // Layout figures beside the translator's layout.
   uint16_t uniformBufferMask;  // guest CBs plus the slots of register files and extras
   uint8_t uniformBufferCount;
   uint8_t extraSlot;           // uniform-buffer slot of the extra constants, 255 none
   uint8_t hasBindings;
   uint8_t readsResources;      // bindings other than the vertex-buffer one
   uint8_t hasRegisterFileConstants;
   uint8_t tooManyUniformBuffers;  // made without module: the stage's limit is exceeded
   VKRVariantLayoutEntry layoutEntry;
   VKRShaderVariant *next;
   // Compute variants, once the dispatch built them.
   VkPipeline computePipeline;
   VkPipelineLayout computeLayout;
};

// Creation: exactly one of `program` and `spirv` is given; `signature`
// (the neighbouring stage's linkage) may be null. NULL when the program's
// scan refuses it.
VKRShader *VKR_Shader_Create(VKRDevice *dev, uint32_t type, uint32_t id,
                             const TARGIProgram *program, const SPIRVShader *spirv,
                             const TARGILinkageSignature *signature);
VKRShader *VKR_Shader_CreateFromTARGI(VKRDevice *dev, uint32_t type, uint32_t id,
                                      const TARGIProgram *program, const SM4Program *signature);
VKRShader *VKR_Shader_CreateFromSPIRV(VKRDevice *dev, uint32_t type, uint32_t id,
                                      const SPIRVShader *module, const SM4Program *signature);
// TARGI assembly text; NULL on a parse or validation error.
VKRShader *VKR_Shader_CreateFromText(VKRDevice *dev, uint32_t type, uint32_t id,
                                     const char *text);
// Releases every variant, the source copies and the shader; NULL is ignored.
void VKR_Shader_Release(VKRDevice *dev, VKRShader *shader);
void VKR_ShaderVariant_Release(VKRDevice *dev, VKRShaderVariant *variant);

uint32_t VKR_Shader_Type(const VKRShader *shader);
bool VKR_Shader_OwnsVariant(const VKRShader *shader, const VKRShaderVariant *variant);

// The variant for the key, made when none matches; never NULL.
VKRShaderVariant *VKR_NewShaderVariant(VKRDevice *dev, VKRShader *shader, const VKRShaderKey *key);

// ------------------------------------------------------------ extra constants

enum : uint32_t {
   VKR_EXTRA_PART_CB_SIZES = 0,
   VKR_EXTRA_PART_LOD_CLAMPS = 1,
   VKR_EXTRA_PART_UAV_SLICES = 2,
   VKR_EXTRA_TOTAL = 3,
};

// The layout of the extra-constants block in vec4 units: `which` 0..2 the
// offset of that part (-1 absent), 3 the total size; above 3 stops.
int32_t VKR_Shader_ExtraConstantsOffset(uint16_t dynamicCBMask, uint32_t uav3DCount,
                                        uint32_t lodClampedCount, uint64_t partial3DMask,
                                        uint32_t which);
// The vec4 offset of a part of the variant's block, -1 when absent or not
// consulted (the block is neither pushed nor given a uniform-buffer slot).
int32_t VKR_ShaderVariant_ExtraConstantsOffset(const VKRDevice *dev,
                                               const VKRShaderVariant *variant, uint32_t part);

// ------------------------------------------------------------ fillers

// The two per-draw counters the graphics fillers advance in stage order
// vertex, hull, domain, geometry, pixel.
struct VKRKeyBudget {
   uint32_t pushBytes;
   uint32_t uniformBuffers;
};

// The draw state the fillers read.
struct VKRKeyDrawState {
   // Per stage (TARGI numbering) the 128 shader-resource views; a null
   // array has no views.
   VKRResourceView *const *views[6];
   // The UAV views of the draw and the slot of their first entry.
   VKRResourceView *const *uavs;  // 64 entries or null
   uint32_t uavFirst;
   const SPIRVStreamOutLinkage *streamOutput;  // null: none
   uint32_t topology;   // SVGA primitive type
   uint32_t fillMode;   // SVGA: 1 point, 2 line, 3 solid
   bool pointSprite;
   bool alphaToCoverage;
   bool dualSource;
   bool ycbcrTexture0;  // the pixel stage's texture slot 0 holds a YCbCr view
   uint32_t rasterizerSamples;
   uint16_t emulatedSampleMask;
};

// The render targets a pixel shader writes.
struct VKRKeyFramebuffer {
   uint8_t classes[8];     // component class per render target, 0 none
   uint8_t targetMask;
   uint8_t alphaOnlyMask;
   uint32_t samples;
   bool centrePattern;     // some attachment uses the centre sample pattern
};

// The vertex input a vertex shader reads.
struct VKRKeyVertexInput {
   uint8_t classes[32];
   uint32_t boundMask;
   uint32_t alphaOneMask;
};

// Vertex elements fetched through texel buffers.
struct VKRKeyFetch {
   uint8_t count;             // <= 32
   uint8_t registers[32];
   uint8_t slots[32];         // vertex-buffer slot of each entry
   uint8_t slotCount;         // <= 8
   uint8_t slotTable[8];      // the vertex-buffer slots of the fetch texel buffers
   uint8_t perVertex[8];
   uint32_t stepRates[8];
};

void VKR_ShaderKey_FillVS(const VKRDevice *dev, const VKRShader *vs, const VKRShader *next,
                          const VKRKeyDrawState *draw, const VKRKeyVertexInput *input,
                          uint8_t pointSizeMode, VKRKeyBudget *budget, int32_t reservedUav,
                          const VKRKeyFetch *fetch, VKRShaderKey *key);
void VKR_ShaderKey_FillHS(const VKRDevice *dev, const VKRShader *hs, const VKRShader *ds,
                          const VKRShader *vs, const VKRKeyDrawState *draw, VKRKeyBudget *budget,
                          VKRShaderKey *key);
void VKR_ShaderKey_FillDS(const VKRDevice *dev, const VKRShader *ds,
                          const VKRShaderVariant *hsVariant, const VKRShader *next,
                          const VKRKeyDrawState *draw, uint8_t pointSizeMode,
                          VKRKeyBudget *budget, VKRShaderKey *key);
// `prev` is the bound domain shader, else the vertex shader.
void VKR_ShaderKey_FillGS(const VKRDevice *dev, const VKRShader *gs, const VKRShader *prev,
                          const VKRShader *next, const VKRKeyDrawState *draw,
                          uint8_t pointSizeMode, VKRKeyBudget *budget, int32_t reservedUav,
                          VKRShaderKey *key);
void VKR_ShaderKey_FillPS(const VKRDevice *dev, const VKRShader *ps, const VKRShader *prev,
                          const VKRKeyDrawState *draw, const VKRKeyFramebuffer *fb,
                          VKRKeyBudget *budget, VKRShaderKey *key);
// The compute views and the compute UAVs from slot 0, fresh counters.
void VKR_ShaderKey_FillCS(const VKRDevice *dev, const VKRShader *cs,
                          VKRResourceView *const *views, VKRResourceView *const *uavs,
                          VKRShaderKey *key);
void VKR_ShaderKey_FillBlitVS(const VKRDevice *dev, const VKRShader *vs, VKRShaderKey *key);
void VKR_ShaderKey_FillBlitPS(const VKRDevice *dev, const VKRShader *ps, VKRShaderKey *key);
// Removes the input components of `ps` that `prev` does not write under the
// same semantic, as the draw-time keys do.
void VKR_ShaderKey_DisableUnwrittenInputs(const VKRShader *ps, const VKRShader *prev,
                                          VKRShaderKey *key);
void VKR_ShaderKey_FillPatchHS(VKRShaderKey *key);
void VKR_ShaderKey_FillPatchDS(VKRShaderKey *key);

// The steps every non-internal filler ends with; exposed for tests.
void VKR_ShaderKey_FillResources(const VKRShader *shader, VKRResourceView *const *views,
                                 VKRResourceView *const *uavs, uint32_t uavFirst,
                                 VKRShaderKey *key);
// Whether a key filled from `views` by FillResources would hold the six
// resource masks of `had` (the UAV part and the combined-sampler mask are
// not compared).
bool VKR_ShaderKey_ResourcesAsKeyed(const VKRShader *shader, VKRResourceView *const *views,
                                    const SPIRVVariantKey &had);
void VKR_ShaderKey_PlaceConstants(const VKRDevice *dev, const VKRShader *shader,
                                  VKRKeyBudget *budget, VKRShaderKey *key);

// The binding-layout rule (applied by VKR_NewShaderVariant).
void VKR_ShaderVariant_FillLayout(const VKRDevice *dev, VKRShaderVariant *variant);

// ------------------------------------------------------------ options

// The device's translation options (zeroed record from the device pool).
SPIRVTranslateOptions *VKR_CreateTranslateOptions(VKRDevice *dev);
void VKR_FreeTranslateOptions(SPIRVTranslateOptions *options);

// ------------------------------------------------------------ seams

// Translation, validation and dumps, replaceable by tests (null restores).
struct VKRShaderHooks {
   SPIRVWords (*translate)(uint32_t shaderId, uint32_t stage, const TARGIProgram *program,
                           const TARGIScanInfo *scan, const SPIRVBindingLayout *layout,
                           const SPIRVVariantKey *key, const uint32_t *linkedOutputs,
                           const int32_t *extraBases, const SPIRVTranslateOptions *options);
   bool (*validate)(const uint32_t *words, uint32_t wordCount, uint32_t spirvVersion);
   void (*dump)(const void *bytes, uint32_t byteLength, uint64_t hash1, uint64_t hash2,
                uint32_t shaderId, uint32_t stage);
};
void VKR_Shader_SetHooks(const VKRShaderHooks *hooks);

// The specialiser of SPIR-V sources: the module for the variant (an empty
// result means the variant stays without module).
SPIRVWords VKR_TransSPIRV_Specialize(VKRDevice *dev, const VKRShader *shader,
                                     const VKRShaderVariant *variant, const int32_t *extraBases);
