/*
 * Turns TARGI text into checked SPIR-V for tests. Parsing yields an owned token vector and its
 * scan; the scan drives the generic variant key, and scan and key together drive the dense binding
 * layout. Translation takes each of these, and the device options, from the caller when given and
 * derives the rest. The resulting words are then validated and parsed, with any failure reported
 * as text beside them.
 */
#include "hostops/shim/testsupport/spirvVariantFixture.h"

#include <cstring>

#include "hostops/shim/tests/spirvTestUtil.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/targiText.h"
#include "public/spirvParse.h"

namespace {

// SVGA3D formats of storage views per component class.
constexpr uint8_t kFormatFloat = 122;  // R32G32B32A32_FLOAT
constexpr uint8_t kFormatSint = 48;    // R32G32B32A32_SINT
constexpr uint8_t kFormatUint = 47;    // R32G32B32A32_UINT
constexpr uint8_t kFormatR32Uint = 77;

// Bit i lives in word i / 32: for i = 70 this sets bit 6 of mask[2]. The 128 resource slots
// therefore need four words.
void SetBit(uint32_t *mask, uint32_t i)
{
   mask[i / 32] |= 1u << (i % 32);
}

}  // namespace

SPIRVTranslateOptions SpirvVariant_Options(SpirvProfile profile)
{
   SPIRVTranslateOptions o{};
   if (profile == SpirvProfile::Shim3D) {
      // Filling with ones puts each unsigned limit at its maximum without naming it. The fill also
      // hits the flags and padding, so their assignments must come after it.
      std::memset(&o, 0xFF, sizeof o);
      o.hasFloat64 = 1;
      o.hasInt64 = 1;
      o.signedZeroInfNanPreserve = 1;
      o.usePrivateExtInst = 1;
      o.a8AsRgba8 = 0;
      o.nvidiaWorkarounds = 0;
      o.negateBySubtract = 0;
      o.clampFloatToInt = 0;
      o.checkConstantBufferSize = 0;
      o.hasDemoteToHelper = 0;
      o.dfrcByFloor = 0;
      o.movcBitwise = 0;
      o.flushDenormBeforeRound = 0;
      o.preserveDenorms = 0;
      o.pad0 = o.pad1 = 0;
      return o;
   }
   // LavapipeNo64 shares all the limits below and differs only in these two flags.
   bool with64 = profile == SpirvProfile::Lavapipe;
   o.hasFloat64 = with64;
   o.hasInt64 = with64;
   o.maxVertexInputAttributes = 32;
   o.maxVertexInputAttributeOffset = 2047;
   o.maxVertexOutputComponents = 128;
   o.maxFragmentOutputAttachments = 8;
   o.maxFragmentInputComponents = 128;
   o.maxGeometryInputComponents = 64;
   o.maxGeometryTotalOutputComponents = 1024;
   o.maxGeometryOutputVertices = 1024;
   o.maxGeometryOutputComponents = 128;
   o.maxGeometryShaderInvocations = 32;
   o.maxTessellationGenerationLevel = 64;
   o.maxTessellationPatchSize = 32;
   o.maxTessellationControlPerVertexInputComponents = 128;
   o.maxTessellationControlPerVertexOutputComponents = 128;
   o.maxTessellationControlPerPatchOutputComponents = 128;
   o.maxTessellationControlTotalOutputComponents = 4096;
   o.maxTessellationEvaluationInputComponents = 128;
   o.maxTessellationEvaluationOutputComponents = 128;
   o.maxTransformFeedbackBufferDataStride = 512;
   o.maxTransformFeedbackBuffers = 4;
   o.maxTransformFeedbackStreamDataSize = 512;
   o.maxTransformFeedbackBufferDataSize = 512;
   o.usePrivateExtInst = 0;
   return o;
}

SPIRVVariantKey SpirvVariant_GenericKey(uint32_t stage, const TARGIScanInfo &scan,
                                        const TARGIScanResourceInfo &resources)
{
   // Zeroed first, so stages without a case below keep zero register types and masks and gain only
   // the resource and UAV entries.
   SPIRVVariantKey k{};
   switch (stage) {
   case TARGI_SHADER_FRAG:
      for (uint32_t r = 0; r < 8; r++) {
         k.registerTypes[r] = SPIRV_REG_FLOAT;
      }
      k.rasterizerSampleCount = 1;
      k.samplePositionCount = 1;
      break;
   case TARGI_SHADER_VERT:
      for (uint32_t r = 0; r < 32; r++) {
         k.registerTypes[r] = SPIRV_REG_FLOAT;
      }
      k.enabledAttribMask = 0xFFFFFFFFu;
      break;
   case TARGI_SHADER_HULL:
   case TARGI_SHADER_DOMA: {
      // The control-point registers the program has, and the patch
      // constants right after them (as a renderer lays them out).
      uint32_t cp = stage == TARGI_SHADER_HULL
                       ? scan.controlPointOutputs
                       : (scan.highestIndex[TARGI_FILE_INPUT_CONTROL_POINT] < 0
                             ? 0u
                             : (uint32_t)((2ull << scan.highestIndex[TARGI_FILE_INPUT_CONTROL_POINT]) - 1));
      // For a domain shader whose highest control-point index is 3, cp is (2 << 3) - 1 = 15,
      // covering registers 0 to 3. The 64-bit shift lets index 31 give all 32 bits.
      k.registerMask = cp;
      k.patchRegisterCount = 32;
      // One past the highest set bit: cp = 15 has 28 leading zeros, so patch constants start at 4.
      // Zero is handled apart because __builtin_clz is undefined for it.
      k.patchLocationBase = (uint8_t)(cp == 0 ? 0 : 32 - __builtin_clz(cp));
      break;
   }
   default:
      break;
   }
   for (uint32_t r = 0; r < 128; r++) {
      uint32_t d = scan.resourceDims[r];
      if (d == TARGI_DIM_UNKNOWN) {
         continue;
      }
      SetBit(k.resourceBoundMask, r);
      // A multisampled array matches this test and the next, so it lands in both masks.
      if (d == TARGI_DIM_2DMS || d == TARGI_DIM_2DMSARRAY) {
         SetBit(k.msMask, r);
      }
      if (d == TARGI_DIM_1DARRAY || d == TARGI_DIM_2DARRAY || d == TARGI_DIM_2DMSARRAY ||
          d == TARGI_DIM_CUBEARRAY) {
         SetBit(k.arrayMask, r);
      }
   }
   // Zero would name a real UAV slot, so the cleared key needs an explicit -1.
   k.captureUav = -1;
   for (uint32_t u = 0; u < 64; u++) {
      uint32_t d = scan.viewDims[u];
      if (d == TARGI_DIM_UNKNOWN) {
         continue;
      }
      k.uavMask |= 1ull << u;
      bool buffer = d == TARGI_DIM_BUFFER || d == TARGI_DIM_RAW_BUFFER ||
                    d == TARGI_DIM_STRUCTURED_BUFFER;
      if (buffer) {
         k.bufferUavMask |= 1ull << u;
      }
      // Raw and structured buffers get the R32 format whatever their return type. A typed buffer
      // takes the other branch and is formatted like an image, though it is in bufferUavMask too.
      if (d == TARGI_DIM_RAW_BUFFER || d == TARGI_DIM_STRUCTURED_BUFFER) {
         k.uavFormats[u] = kFormatR32Uint;
      } else {
         switch (resources.viewReturnTypes[u]) {
         case TARGI_RET_SINT:
            k.uavFormats[u] = kFormatSint;
            break;
         case TARGI_RET_UINT:
         case TARGI_RET_MIXED:
         case TARGI_RET_DOUBLE:
            k.uavFormats[u] = kFormatUint;
            break;
         default:
            k.uavFormats[u] = kFormatFloat;
            break;
         }
      }
      if ((scan.viewCounters >> u) & 1) {
         k.counterUavMask |= 1ull << u;
      }
   }
   return k;
}

// Each range starts where the previous one ends. With 2 constant buffers, 3 textures, 1 texel
// buffer and 1 sampler, textures start at 2, texel buffers at 5, samplers at 6 and storage images
// at 7.
SPIRVBindingLayout SpirvVariant_DenseLayout(const TARGIScanInfo &scan, const SPIRVVariantKey &key)
{
   SPIRVBindingLayout l{};
   uint32_t textures = 0, buffers = 0;
   for (uint32_t r = 0; r < 128; r++) {
      uint32_t d = scan.resourceDims[r];
      if (d == TARGI_DIM_UNKNOWN) {
         continue;
      }
      bool buffer = d == TARGI_DIM_BUFFER || d == TARGI_DIM_RAW_BUFFER ||
                    d == TARGI_DIM_STRUCTURED_BUFFER;
      (buffer ? buffers : textures)++;
   }
   // Counts set bits rather than the highest slot, so gaps use up no binding: slots 0 and 5 take
   // two. Constant buffers come first, which is why textures start after them.
   uint32_t cbs = (uint32_t)__builtin_popcount(scan.constantBuffers);
   uint32_t next = cbs;
   l.firstTextureBinding = (uint8_t)next;
   next += textures;
   l.firstTexelBufferBinding = (uint8_t)next;
   next += buffers;
   l.firstSamplerBinding = (uint8_t)next;
   next += (uint32_t)__builtin_popcount(scan.samplers);
   // The split comes from the key, not the scan, so a caller's own key moves the storage ranges
   // accordingly.
   uint32_t bufferUavs = (uint32_t)__builtin_popcountll(key.uavMask & key.bufferUavMask);
   uint32_t imageUavs = (uint32_t)__builtin_popcountll(key.uavMask & ~key.bufferUavMask);
   l.firstStorageImageBinding = (uint8_t)next;
   next += imageUavs;
   l.firstStorageBufferBinding = (uint8_t)next;
   next += bufferUavs;
   l.firstCounterBinding = (uint16_t)next;
   next += (uint32_t)__builtin_popcountll(key.counterUavMask);
   // The CONST file (float extra constants) when the program reads it.
   if (scan.highestIndex[TARGI_FILE_CONST] >= 0) {
      // The index is zero-based, so a highest register of 5 means 6 constants. They share a single
      // binding, hence the one increment below.
      l.extraCounts[SPIRV_EXTRA_FLOAT] = (uint16_t)(scan.highestIndex[TARGI_FILE_CONST] + 1);
      l.extraBindings[SPIRV_EXTRA_FLOAT] = (uint8_t)next++;
   }
   l.firstVertexBufferBinding = (uint16_t)next;
   return l;
}

// Text that does not parse gives an empty program with scanned false; a refused scan keeps the
// tokens but also leaves scanned false.
SpirvProgram SpirvVariant_Parse(const char *text)
{
   SpirvProgram p;
   TARGIProgram *prog = TARGIText_Parse(text);
   if (prog == nullptr) {
      return p;
   }
   // Copies the tokens before the parser's allocation is freed, and the scan then reads the copy.
   p.program.assign(prog, prog + TARGIFormat_ProgramLength(prog));
   TARGIEmit_FreeProgram(prog);
   p.scanned = TARGIScan_ScanProgram(p.program.data(), TARGIFormat_ShaderType(p.program.data()),
                                     &p.scan, nullptr, &p.resources);
   return p;
}

// Expects a program whose scan succeeded, as SpirvVariant_TranslateText ensures; only an empty
// program is turned away here.
SpirvTranslation SpirvVariant_Translate(const SpirvProgram &p, const SpirvCall &call)
{
   SpirvTranslation t;
   if (p.program.empty()) {
      t.problem = "no program";
      return t;
   }
   uint32_t stage = TARGIFormat_ShaderType(p.program.data());
   SPIRVVariantKey key = call.key ? *call.key : SpirvVariant_GenericKey(stage, p.scan, p.resources);
   // Must follow the choice of key, because the dense layout counts that key's UAVs and counters.
   SPIRVBindingLayout layout = call.layout ? *call.layout : SpirvVariant_DenseLayout(p.scan, key);
   SPIRVTranslateOptions options = call.options ? *call.options : SpirvVariant_Options(call.profile);
   // Sets all 128 bits for callers that pass no linked outputs.
   uint32_t linked[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
   SPIRVWords w = TARGI2SPIRV_Translate(7, stage, p.program.data(), &p.scan, &layout, &key,
                                        call.linkedOutputs ? call.linkedOutputs : linked,
                                        call.extraBases, &options);
   // A refusal returns with both words and problem empty, so callers must test words, not just
   // problem, to detect it.
   if (w.words == nullptr) {
      return t;
   }
   // The size is in bytes, four to a word. The words are copied so that the translator's buffer
   // can be freed at once.
   t.words.assign(w.words, w.words + w.sizeBytes / 4);
   free(w.words);
   if (!options.usePrivateExtInst) {
      t.problem = SpirvTest_Validate(t.words);
   } else {
      // The private set is the renderer's to lower; validate the module
      // without its import, as the translator's own validation does, and
      // with each of its instructions standing as an OpUndef of its type.
      t.problem = SpirvTest_Validate(SpirvTest_WithoutPrivateSet(t.words));
   }
   // Runs even after a validation failure, and its message is appended so that both show. Only a
   // context that initialized is destroyed.
   SPIRVParseContext parse;
   if (SPIRVParse_Init(&parse, t.words.data(), (uint32_t)t.words.size())) {
      SPIRVParse_Destroy(&parse);
   } else {
      t.problem += "SPIRVParse_Init refused the module";
   }
   return t;
}

SpirvTranslation SpirvVariant_TranslateText(const char *text, const SpirvCall &call)
{
   SpirvProgram p = SpirvVariant_Parse(text);
   // Covers both a parse failure and a refused scan, which share one message.
   if (!p.scanned) {
      SpirvTranslation t;
      t.problem = "text or scan refused";
      return t;
   }
   return SpirvVariant_Translate(p, call);
}
