// Shader objects, their variants and the device's translation options.
#include "renderers/vulkan/vkrShader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lib/targi/targiParse.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/targiText.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/cityhash.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "public/shim3dHostOps.h"
#include "public/spirvDebug.h"
#include "public/targiEmit.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrShaderTransSPIRV.h"
#include "renderers/vulkan/vkrTransformFeedback.h"

// Turns guest shaders into owned VKRShader objects and, on demand, into Vulkan shader modules.
// Creation copies the source, scans it (or takes the scan that came with the SPIR-V) and derives
// summary figures. Later a caller presents a key; the shader's variant list is searched, and on a
// miss a variant is laid out, translated or specialised, optionally validated, and turned into a
// module. Variants stay on the list until the shader is released, failed ones included, so callers
// must handle a null module. Translation, validation and dumping go through one replaceable hook
// table shared by all devices, and the translator's limits and workarounds come from an options
// record built per device.
QELSTAT_DEFINE_COUNTER(VKR_NewShaderVariant);

namespace {

constexpr QELMMPoolId kPool = QELMM_POOL_VULKANRENDERER;

// A copy of `bytes` bytes. QELMM_Alloc rather than the Safe allocators,
// which clear the block the copy overwrites at once.
void *CopyOf(const void *from, size_t bytes)
{
   // The block is uninitialised until the memcpy below fills all of it. Callers use the result
   // without a null check, so running out of memory has to end here.
   void *to = QELMM_Alloc(kPool, bytes);
   if (to == nullptr) {
      Panic("VKR_Shader: out of memory for a %zu-byte copy\n", bytes);
   }
   memcpy(to, from, bytes);
   return to;
}

// Kept apart from the live table so that VKR_Shader_SetHooks can restore the real functions when
// given null.
const VKRShaderHooks kDefaultHooks = {TARGI2SPIRV_Translate, SPIRVDebug_Validate,
                                      SPIRVDebug_DumpShader};
VKRShaderHooks gHooks = kDefaultHooks;

// Needs both the extension and its robustBufferAccess2 feature bit, since a device can expose the
// extension without that feature. Two places depend on this answer and must agree: the dynamic
// constant-buffer mask in DeriveFigures and checkConstantBufferSize in the translation options.
bool HasRobustBuffers2(const VKRDevice *dev)
{
   return dev->ext.robustness2 && dev->robustness2Features.robustBufferAccess2;
}

// Converts a highest register index into a count. A file that is not used has a negative index and
// gives 0; a highest index of 5 gives 6, even if registers below it are unused.
uint32_t Highest(const TARGIScanInfo &scan, uint32_t file)
{
   const int32_t h = scan.highestIndex[file];
   return h < 0 ? 0 : uint32_t(h) + 1;
}

// Splits resource slots into buffers and textures for the counts in DeriveFigures; a dimension not
// listed here counts as a texture unless it is unknown.
bool IsBufferDim(uint32_t d)
{
   return d == TARGI_DIM_BUFFER || d == TARGI_DIM_RAW_BUFFER || d == TARGI_DIM_STRUCTURED_BUFFER;
}

// Looks at each component of each output register, because a semantic is recorded per component
// and may cover just part of a register.
bool WritesSemantic(const TARGIScanInfo &scan, uint32_t semantic)
{
   for (const auto &reg : scan.outputSemantics) {
      for (uint8_t s : reg) {
         if (s == semantic) {
            return true;
         }
      }
   }
   return false;
}

// Fills s->fig from s->scan, and may also add an input index range to the scan itself. The figures
// must start zeroed because several are built with ++, += and |=. It has to run after the
// signature was applied to the scan, so that the figures include what the signature changed.
void DeriveFigures(const VKRDevice *dev, VKRShader *s, bool withSignature)
{
   TARGIScanInfo &scan = s->scan;
   VKRShaderFigures &f = s->fig;
   // With robustBufferAccess2 the mask is dropped, so dynamically indexed constant buffers are not
   // reported for this shader.
   f.dynamicCBMask = HasRobustBuffers2(dev) ? 0 : scan.dynamicConstantBuffers;
   // Inputs can sit in three register files depending on the stage, and the largest of the three
   // counts is used. For example, highest indices of -1, 7 and 2 give counts 0, 8 and 3, so
   // inputCount is 8.
   const uint32_t in = std::max({Highest(scan, TARGI_FILE_IN),
                                 Highest(scan, TARGI_FILE_INPUT_CONTROL_POINT),
                                 Highest(scan, TARGI_FILE_INPUT_PATCH_CONSTANT)});
   const uint32_t out = Highest(scan, TARGI_FILE_OUT);
   const uint32_t resources = Highest(scan, TARGI_FILE_RES);
   const uint32_t uavs = Highest(scan, TARGI_FILE_UAV);
   // The scan refuses register numbers past these tables.
   VERIFY(in <= VKR_SHADER_MAX_INPUTS && out <= VKR_SHADER_MAX_INPUTS);
   // These checks come before the narrowing casts below: 128 and 64 fit in a uint8_t, so a value
   // that passes is stored unchanged.
   VERIFY(resources <= VKR_SHADER_MAX_RESOURCES && uavs <= VKR_SHADER_MAX_UAVS);
   f.inputCount = static_cast<uint8_t>(in);
   f.outputCount = static_cast<uint8_t>(out);
   // Not checked against a table like the counts above, hence the wider 16-bit field.
   f.samplerCount = static_cast<uint16_t>(Highest(scan, TARGI_FILE_SAMP));
   f.resourceCount = static_cast<uint8_t>(resources);
   f.uavCount = static_cast<uint8_t>(uavs);
   // Counts set bits, unlike the highest-index figures. A sampler mask of 0b1001 gives 2 here,
   // while a highest sampler index of 3 gives a samplerCount of 4.
   f.directSamplerCount = static_cast<uint8_t>(std::popcount(scan.samplers));
   f.cbCount = static_cast<uint8_t>(std::popcount(scan.constantBuffers));
   for (uint32_t r = 0; r < f.resourceCount; r++) {
      const uint32_t d = scan.resourceDims[r];
      // A gap below the highest resource register has no dimension and counts as neither kind, so
      // textureCount plus bufferCount can be less than resourceCount.
      if (d == TARGI_DIM_UNKNOWN) {
         continue;
      }
      if (IsBufferDim(d)) {
         f.bufferCount++;
      } else {
         f.textureCount++;
      }
   }
   // The order matters: entry i sets bit 1 << i, which has to line up with VKR_CONSTFILE_CONST,
   // SCRATCH, BOOL and INT (0x1, 0x2, 0x4, 0x8). A shader using just the first and last file gets
   // 0x9.
   const uint32_t files[4] = {TARGI_FILE_CONST, TARGI_FILE_CONSTSCRATCH, TARGI_FILE_CONSTBOOL,
                              TARGI_FILE_CONSTINT};
   for (uint32_t i = 0; i < 4; i++) {
      if (scan.highestIndex[files[i]] != -1) {
         f.constFileFlags |= static_cast<uint8_t>(1u << i);
      }
   }
   for (uint32_t u = 0; u < f.uavCount; u++) {
      f.uav3DCount += scan.viewDims[u] == TARGI_DIM_3D ? 1 : 0;
   }
   // One bit per colour output, cut to the low eight to match the eight render targets a
   // framebuffer key describes. Other stages get 0.
   f.psColorMask = s->type == TARGI_SHADER_FRAG ? static_cast<uint8_t>(scan.outputRegs & 0xFF) : 0;
   if (s->type == TARGI_SHADER_GEOM) {
      // A geometry shader's scanned topology is taken over as it is. A domain shader has only
      // lines (1) or triangles (2), picked by whether its domain is non-zero; the remaining stages
      // keep 0.
      f.primitiveClass = scan.outputTopology;
   } else if (s->type == TARGI_SHADER_DOMA) {
      f.primitiveClass = scan.domain != 0 ? 2 : 1;
   }
   f.writesViewportIndex = WritesSemantic(scan, TARGI_SEM_VIEWPORTINDEX);
   f.writesPointSize = WritesSemantic(scan, TARGI_SEM_PSIZE);
   f.streamCount = static_cast<uint8_t>(std::popcount(static_cast<uint32_t>(scan.streams)));
   f.hsWithSignature = s->type == TARGI_SHADER_HULL && withSignature;
   f.genericInputMask = s->type == TARGI_SHADER_FRAG ? scan.genericInputRegs : 0;
   TARGIScanIndexRange &range = scan.indexRanges[TARGI_SCAN_INDEX_RANGE_INPUT];
   // When inputs are addressed relatively but no range was recorded (mask 0), the range is widened
   // to start at 0, span inputCount registers and cover all four components (15 is 0b1111). Domain
   // shaders are left out, and a range that already has a mask is kept.
   if (s->type != TARGI_SHADER_DOMA && scan.relativeInput && range.mask == 0) {
      range = {0, f.inputCount, 15};
   }
}

// Builds a temporary linkage from the neighbouring stage's program and frees it once creation is
// done. A null signature passes a null linkage on, which also leaves hsWithSignature clear.
VKRShader *CreateWithSM4Signature(VKRDevice *dev, uint32_t type, uint32_t id,
                                  const TARGIProgram *program, const SPIRVShader *spirv,
                                  const SM4Program *signature)
{
   if (signature == nullptr) {
      return VKR_Shader_Create(dev, type, id, program, spirv, nullptr);
   }
   auto *linkage = static_cast<TARGILinkageSignature *>(
      QELMM_SafeCalloc(kPool, 1, sizeof(TARGILinkageSignature)));
   Shim3D_SignatureToLinkage(signature, linkage);
   VKRShader *s = VKR_Shader_Create(dev, type, id, program, spirv, linkage);
   QELMM_Free(kPool, linkage);
   return s;
}

// The declarations of a stream-output record: everything after the
// reference count up to the last entry (the trailing padding is left out).
constexpr size_t kDeclFirst = offsetof(SPIRVStreamOutLinkage, entryCount);
// Spans from entryCount to the end of the entries array. The reference count lies before it, so
// two records with the same declarations compare and hash alike however many holders they have.
constexpr size_t kDeclBytes = offsetof(SPIRVStreamOutLinkage, entries) +
                              sizeof(SPIRVStreamOutLinkage::entries) - kDeclFirst;

// Whether the stream-output part of two equal-bytes keys matches too.
bool SameStreamOutput(const SPIRVVariantKey &a, const SPIRVVariantKey &b)
{
   // Only a's count is tested because VKR_ShaderKey_Equal calls this after the bytes before the
   // linkage, the count among them, have matched. With no stream output the linkage pointers are
   // ignored.
   if (a.streamOutCount == 0 || a.linkage == b.linkage) {
      return true;
   }
   // Just one side can be null here, as two null pointers were already equal above.
   if (a.linkage == nullptr || b.linkage == nullptr) {
      return false;
   }
   return memcmp(reinterpret_cast<const uint8_t *>(a.linkage) + kDeclFirst,
                 reinterpret_cast<const uint8_t *>(b.linkage) + kDeclFirst, kDeclBytes) == 0;
}

void Dump(const VKRShaderVariant *v, const SPIRVWords &words, uint64_t h1, uint64_t h2)
{
   // Goes through the hook table so that tests can capture the dump. The two hashes are 0 unless
   // validation with a configured library was on.
   gHooks.dump(words.words, words.sizeBytes, h1, h2, v->shader->id, v->shader->type);
}

}  // namespace

// ------------------------------------------------------------ keys

bool VKR_ShaderKey_Equal(const VKRShaderKey *a, const VKRShaderKey *b)
{
   // The linkage pointer is the last member of the SPIR-V key, so the comparison covers everything
   // before it, skips the pointer and resumes at pushConstantSize. Both memcmp ranges include
   // padding, so keys have to be zeroed whole before they are filled; otherwise equal keys would
   // miss and create duplicate variants.
   constexpr size_t kHead = offsetof(SPIRVVariantKey, linkage);
   constexpr size_t kTail = sizeof(VKRShaderKey) - offsetof(VKRShaderKey, pushConstantSize);
   return memcmp(&a->spirv, &b->spirv, kHead) == 0 &&
          memcmp(&a->pushConstantSize, &b->pushConstantSize, kTail) == 0 &&
          SameStreamOutput(a->spirv, b->spirv);
}

// ------------------------------------------------------------ shaders

namespace {

// A shader made from a module reads of its signature only whether there is one.
VKRShader *Create(VKRDevice *dev, uint32_t type, uint32_t id, const TARGIProgram *program,
                  const SPIRVShader *spirv, const TARGILinkageSignature *signature,
                  bool withSignature)
{
   // Exactly one source must be given: both or neither fails the check.
   VERIFY((program != nullptr) != (spirv != nullptr));
   // Tested before anything is allocated, so a stage number out of range returns null with nothing
   // to undo.
   if (type >= TARGI_SHADER_COUNT) {
      return nullptr;
   }
   // The zeroed block matters: DeriveFigures adds to the figures, the variant list must start
   // empty, and the pointers of the unused source kind must be null for the release.
   auto *s = static_cast<VKRShader *>(QELMM_SafeCalloc(kPool, 1, sizeof(VKRShader)));
   s->id = id;
   s->type = type;
   if (spirv != nullptr) {
      s->sourceKind = VKR_SHADER_SOURCE_SPIRV;
      // The module brings its own scan, so no program is scanned and no signature is applied on
      // this path; patchConstantMap stays zero.
      s->scan = spirv->scan;
      s->spirvBytes = spirv->sizeBytes;
      if (spirv->sizeBytes != 0) {
         s->spirvWords = static_cast<uint32_t *>(CopyOf(spirv->words, spirv->sizeBytes));
      }
      if (spirv->bindingMapBytes != 0 && spirv->bindingMap != nullptr) {
         s->bindingMapBytes = spirv->bindingMapBytes;
         s->bindingMap = static_cast<uint8_t *>(CopyOf(spirv->bindingMap, spirv->bindingMapBytes));
      }
   } else {
      s->sourceKind = VKR_SHADER_SOURCE_TARGI;
      // The copies are made after the scan succeeds, so on refusal the shader block is the only
      // thing to free.
      if (!TARGIScan_ScanProgram(program, type, &s->scan, nullptr, nullptr)) {
         QELMM_Free(kPool, s);
         return nullptr;
      }
      // Adjusts the fresh scan and fills the patch-constant map that is later handed to the
      // translator. It precedes DeriveFigures so that the figures see the adjusted scan.
      TARGIScan_ApplySignature(signature, type, &s->scan, s->patchConstantMap);
      s->programLength = TARGIFormat_ProgramLength(program);
      // programLength counts 32-bit words, so it is multiplied by 4 for the copy. Owning a copy
      // lets callers free their program at once, as VKR_Shader_CreateFromText does.
      s->program = static_cast<TARGIProgram *>(CopyOf(program, size_t(s->programLength) * sizeof(uint32_t)));
   }
   DeriveFigures(dev, s, withSignature);
   return s;
}

}  // namespace

VKRShader *VKR_Shader_Create(VKRDevice *dev, uint32_t type, uint32_t id,
                             const TARGIProgram *program, const SPIRVShader *spirv,
                             const TARGILinkageSignature *signature)
{
   // Here the linkage serves both purposes: its contents shape the scan, and its presence sets the
   // hull-shader flag.
   return Create(dev, type, id, program, spirv, signature, signature != nullptr);
}

VKRShader *VKR_Shader_CreateFromTARGI(VKRDevice *dev, uint32_t type, uint32_t id,
                                      const TARGIProgram *program, const SM4Program *signature)
{
   return CreateWithSM4Signature(dev, type, id, program, nullptr, signature);
}

VKRShader *VKR_Shader_CreateFromSPIRV(VKRDevice *dev, uint32_t type, uint32_t id,
                                      const SPIRVShader *module, const SM4Program *signature)
{
   // The module's interface was fixed when it was made: no linkage to build.
   return Create(dev, type, id, nullptr, module, nullptr, signature != nullptr);
}

VKRShader *VKR_Shader_CreateFromText(VKRDevice *dev, uint32_t type, uint32_t id,
                                     const char *text)
{
   TARGIProgram *program = TARGIText_Parse(text);
   if (program == nullptr) {
      return nullptr;
   }
   // The scan trusts its program: read it with the bounded reader first.
   TARGIReader reader;
   // Walks every token with the program's own length as the bound; any read that fails clears ok,
   // and the shader is then not created.
   bool ok = TARGIParse_InitBounded(&reader, program, TARGIFormat_ProgramLength(program));
   while (ok && !TARGIParse_AtEnd(&reader)) {
      ok = TARGIParse_Next(&reader);
   }
   VKRShader *s = ok ? VKR_Shader_Create(dev, type, id, program, nullptr, nullptr) : nullptr;
   // Freed on success and failure alike, since the shader holds its own copy.
   TARGIEmit_FreeProgram(program);
   return s;
}

// Does not unlink the variant from its shader's list. Freeing a single variant therefore requires
// the caller to remove it from the list first, or later lookups would walk freed memory.
void VKR_ShaderVariant_Release(VKRDevice *dev, VKRShaderVariant *v)
{
   // Gives back the count taken in VKR_NewShaderVariant. The two conditions must stay the same, or
   // the stream-output object is leaked or freed too early.
   if (v->key.spirv.linkage != nullptr) {
      VKR_TransformFeedback_ReleaseStreamOutput(
         VKR_TransformFeedback_FromLinkage(v->key.spirv.linkage));
   }
   // Either handle may be null when only one was built; Vulkan ignores a null handle in its
   // destroy calls.
   if (v->computePipeline != VK_NULL_HANDLE || v->computeLayout != VK_NULL_HANDLE) {
      VK.DestroyPipeline(dev->device, v->computePipeline, VK.allocator);
      VK.DestroyPipelineLayout(dev->device, v->computeLayout, VK.allocator);
   }
   if (v->module != VK_NULL_HANDLE) {
      VK.DestroyShaderModule(dev->device, v->module, VK.allocator);
   }
   QELMM_Free(kPool, v);
}

void VKR_Shader_Release(VKRDevice *dev, VKRShader *shader)
{
   if (shader == nullptr) {
      return;
   }
   VKRShaderVariant *v = shader->variants;
   while (v != nullptr) {
      // Read before the release, which frees the variant holding the link.
      VKRShaderVariant *next = v->next;
      VKR_ShaderVariant_Release(dev, v);
      v = next;
   }
   QELMM_Free(kPool, shader->program);
   QELMM_Free(kPool, shader->spirvWords);
   QELMM_Free(kPool, shader->bindingMap);
   QELMM_Free(kPool, shader);
}

uint32_t VKR_Shader_Type(const VKRShader *shader)
{
   return shader->type;
}

bool VKR_Shader_OwnsVariant(const VKRShader *shader, const VKRShaderVariant *variant)
{
   // Reads the variant's back pointer instead of searching the list, so the variant must still be
   // alive.
   return variant != nullptr && variant->shader == shader;
}

// ------------------------------------------------------------ variants

VKRShaderVariant *VKR_NewShaderVariant(VKRDevice *dev, VKRShader *shader, const VKRShaderKey *key)
{
   // A linear search through the shader's variants, newest first. A match is returned as it is,
   // even if its module is null, so a key that failed once is not translated again.
   for (VKRShaderVariant *v = shader->variants; v != nullptr; v = v->next) {
      if (VKR_ShaderKey_Equal(&v->key, key)) {
         return v;
      }
   }
   QELSTAT_INC(VKR_NewShaderVariant);
   auto *v = static_cast<VKRShaderVariant *>(QELMM_SafeCalloc(kPool, 1, sizeof(VKRShaderVariant)));
   v->shader = shader;
   memcpy(static_cast<void *>(&v->key), key, sizeof *key);  // padding included: keys compare bytewise
   // The key stores a raw pointer to the stream-output record, so the variant takes a reference to
   // keep it alive for later key comparisons and for its own release.
   if (key->spirv.linkage != nullptr) {
      VKR_TransformFeedback_Retain(VKR_TransformFeedback_FromLinkage(key->spirv.linkage));
   }
   // Must come before the steps below: translation reads v->layout, and the tooManyUniformBuffers
   // test relies on what is set here.
   VKR_ShaderVariant_FillLayout(dev, v);
   // Linked in before translation, so every exit below leaves the variant cached and owned by the
   // shader.
   v->next = shader->variants;
   shader->variants = v;

   const bool validate = QELConfig.qel_vk_validate;
   const char *library = QELConfig.qel_spirv_libSPIRVTools;
   const bool withLibrary = library != nullptr && library[0] != '\0';
   uint64_t h1 = 0;
   uint64_t h2 = 0;
   // The hashes serve only to name dumps, so their cost is paid only when the validator will run.
   // Without it a dump after a failed module creation carries zeros.
   if (validate && withLibrary) {
      // The pointer is left out so that a dump's name does not change from
      // run to run; the declarations it points at count instead.
      VKRShaderKey bare;
      // Copies the padding as well, so the hash covers defined bytes as long as the key was zeroed
      // before filling.
      memcpy(static_cast<void *>(&bare), key, sizeof bare);
      bare.spirv.linkage = nullptr;
      h1 = CityHash64(&bare, sizeof bare);
      if (key->spirv.linkage != nullptr) {
         h1 ^= CityHash64(reinterpret_cast<const uint8_t *>(key->spirv.linkage) + kDeclFirst,
                          kDeclBytes);
      }
      // The second hash identifies the source and the first the key, so two variants of one shader
      // share h2 and differ in h1.
      h2 = shader->sourceKind == VKR_SHADER_SOURCE_SPIRV
              ? CityHash64(shader->spirvWords, shader->spirvBytes)
              : CityHash64(shader->program, size_t(shader->programLength) * sizeof(uint32_t));
   }
   // -1 marks a part as absent. The offsets are asked for only when the key has extra constants;
   // otherwise all parts stay at -1.
   int32_t bases[SPIRV_BASE_COUNT] = {-1, -1, -1};
   if (key->spirv.extraConstantCount != 0) {
      for (uint32_t p = 0; p < SPIRV_BASE_COUNT; p++) {
         bases[p] = VKR_ShaderVariant_ExtraConstantsOffset(dev, v, p);
      }
   }
   // The stage needs more uniform buffers than allowed, so it stops before any words are
   // allocated. The caller gets a variant without a module.
   if (v->tooManyUniformBuffers) {
      return v;
   }
   SPIRVWords words{};
   if (shader->sourceKind == VKR_SHADER_SOURCE_SPIRV) {
      // Specialising does not use the translate hook, so replaced hooks affect only TARGI sources
      // at this step. Validation and dumping below are shared by both kinds.
      words = VKR_TransSPIRV_Specialize(dev, shader, v, bases);
   } else {
      words = gHooks.translate(shader->id, shader->type, shader->program, &shader->scan,
                               &v->layout, &key->spirv, shader->patchConstantMap, bases,
                               dev->spirvOptions);
      if (words.sizeBytes == 0) {
         Warning("%s:: Failed to translate shader.\n", "VKRShaderTranslateTARGIToSPIRV");
      } else if (key->spirv.streamOutCount != 0 && key->spirv.linkage != nullptr) {
         // Debug builds list the capture in every variant, as specialised ones do.
         VKR_TransSPIRV_AddStreamOutputStrings(&words, key->spirv.linkage->entries,
                                               key->spirv.linkage->entryCount);
      }
   }
   if (words.sizeBytes != 0) {
      if (validate) {
         if (withLibrary) {
            // The validator counts 32-bit words while the size is in bytes: 400 bytes are passed
            // as 100 words.
            if (!gHooks.validate(words.words, words.sizeBytes / 4, kSPIRVDebugVersion1_3)) {
               // Dumped before the panic so that the offending module is available for inspection.
               Dump(v, words, h1, h2);
               Panic("Invalid SPIR-V shader\n");
            }
         } else {
            // Static, so the notice appears once per process and not for each variant made.
            static LogOnce warned;
            if (Log_FirstTime(&warned)) {
               Warning("Vulkan Renderer: qel.spirv.libSPIRVTools unset, skipping SPIR-V "
                       "validation\n");
            }
         }
      }
      VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      info.codeSize = words.sizeBytes;
      info.pCode = words.words;
      if (VK.CreateShaderModule(dev->device, &info, VK.allocator, &v->module) != VK_SUCCESS) {
         // Vulkan does not promise a usable handle after a failure. Resetting it lets the release
         // and callers rely on null meaning that there is no module.
         v->module = VK_NULL_HANDLE;
         Dump(v, words, h1, h2);
      }
   }
   // The word buffer comes from the C heap, not a QELMM pool, so it is freed with free, and a
   // translate hook must allocate it to match. An empty result with a null pointer is fine here.
   // Vulkan does not need the code once vkCreateShaderModule has returned.
   free(words.words);
   return v;
}

// Collects what binding needs from the variant. The module can be null, and the push offset and
// size come straight from the key, so they mean something only for a stage that has push
// constants.
VKRVariantBinding VKR_ShaderVariant_Binding(const VKRShaderVariant *variant)
{
   VKRVariantBinding b{};
   b.module = variant->module;
   b.readsShimConstants = variant->hasRegisterFileConstants != 0;
   b.shimConstantsAsPushConstants = variant->key.spirv.pushConstantMask != 0;
   b.pushOffset = variant->key.spirv.pushConstantOffset;
   b.pushSize = variant->key.pushConstantSize;
   return b;
}

void VKR_ShaderVariant_ComputePipeline(const VKRShaderVariant *variant, VkPipeline *pipeline,
                                       VkPipelineLayout *layout)
{
   *pipeline = variant->computePipeline;
   *layout = variant->computeLayout;
}

void VKR_Shader_SetHooks(const VKRShaderHooks *hooks)
{
   // The table is copied, so the caller's record need not outlive the call. Variants already made
   // are not affected.
   gHooks = hooks != nullptr ? *hooks : kDefaultHooks;
}

// ------------------------------------------------------------ options

// The device's record in the translator's field order. Where the device
// list and the translator's fields differ:
//   shaderFloat64                         -> hasFloat64
//   shaderInt64                           -> hasInt64
//   VK_KHR_shader_draw_parameters         -> no field (the device keeps it)
//   VK_KHR_shader_float_controls          -> signedZeroInfNanPreserve
//   the reserved byte                     -> no field
//   VK_KHR_maintenance5                   -> a8AsRgba8
//   driver classes NVIDIA, AMD, Intel     -> nvidiaWorkarounds, negateBySubtract, clampFloatToInt
//   import TSN.001                        -> usePrivateExtInst (always 0 here)
//   no robustBufferAccess2                -> checkConstantBufferSize
//   shaderDemoteToHelperInvocation        -> hasDemoteToHelper
//   the further driver class (radv)       -> dfrcByFloor
//   misc-instruction workaround 0 and 1   -> movcBitwise, flushDenormBeforeRound
//   preserve-denormals                    -> preserveDenorms
SPIRVTranslateOptions *VKR_CreateTranslateOptions(VKRDevice *dev)
{
   // Zeroed, so any field not assigned below reads as 0. VKR_FreeTranslateOptions must return it
   // to the same pool, which is not the kPool used for shaders.
   auto *o = static_cast<SPIRVTranslateOptions *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKAN, 1, sizeof(SPIRVTranslateOptions)));
   const VkPhysicalDeviceLimits &l = dev->props.limits;
   o->hasFloat64 = dev->shaderFloat64;
   o->hasInt64 = dev->shaderInt64;
   o->signedZeroInfNanPreserve = dev->ext.shaderFloatControls;
   o->a8AsRgba8 = dev->ext.maintenance5;
   o->nvidiaWorkarounds = dev->vendor.nvidia;
   o->negateBySubtract = dev->derived.amdShaderFlag;
   o->clampFloatToInt = dev->vendor.intel;
   o->maxVertexInputAttributes = l.maxVertexInputAttributes;
   o->maxVertexInputAttributeOffset = l.maxVertexInputAttributeOffset;
   o->maxVertexOutputComponents = l.maxVertexOutputComponents;
   o->maxFragmentOutputAttachments = l.maxFragmentOutputAttachments;
   o->maxFragmentInputComponents = l.maxFragmentInputComponents;
   o->maxGeometryInputComponents = l.maxGeometryInputComponents;
   o->maxGeometryTotalOutputComponents = l.maxGeometryTotalOutputComponents;
   o->maxGeometryOutputVertices = l.maxGeometryOutputVertices;
   o->maxGeometryOutputComponents = l.maxGeometryOutputComponents;
   o->maxGeometryShaderInvocations = l.maxGeometryShaderInvocations;
   o->maxTessellationGenerationLevel = l.maxTessellationGenerationLevel;
   o->maxTessellationPatchSize = l.maxTessellationPatchSize;
   o->maxTessellationControlPerVertexInputComponents =
      l.maxTessellationControlPerVertexInputComponents;
   o->maxTessellationControlPerVertexOutputComponents =
      l.maxTessellationControlPerVertexOutputComponents;
   o->maxTessellationControlPerPatchOutputComponents =
      l.maxTessellationControlPerPatchOutputComponents;
   o->maxTessellationControlTotalOutputComponents = l.maxTessellationControlTotalOutputComponents;
   o->maxTessellationEvaluationInputComponents = l.maxTessellationEvaluationInputComponents;
   o->maxTessellationEvaluationOutputComponents = l.maxTessellationEvaluationOutputComponents;
   o->maxTransformFeedbackBufferDataStride = dev->xfbProps.maxTransformFeedbackBufferDataStride;
   o->maxTransformFeedbackBuffers = dev->xfbProps.maxTransformFeedbackBuffers;
   o->maxTransformFeedbackStreamDataSize = dev->xfbProps.maxTransformFeedbackStreamDataSize;
   o->maxTransformFeedbackBufferDataSize =
      static_cast<uint32_t>(dev->xfbProps.maxTransformFeedbackBufferDataSize);
   o->usePrivateExtInst = 0;
   // The inverse of the test that clears dynamicCBMask: without robustBufferAccess2 the translator
   // is asked for size checks, and the shader figures keep their dynamically indexed buffers.
   o->checkConstantBufferSize = HasRobustBuffers2(dev) ? 0 : 1;
   // As with robustness2, both the extension and the feature bit are needed before the translator
   // may rely on it.
   o->hasDemoteToHelper =
      dev->ext.shaderDemoteToHelperInvocation && dev->demoteFeatures.shaderDemoteToHelperInvocation;
   o->dfrcByFloor = dev->vendor.radv;
   o->movcBitwise = dev->derived.miscInstructionWorkaround[0];
   o->flushDenormBeforeRound = dev->derived.miscInstructionWorkaround[1];
   const bool amdvlk = dev->driverProps.driverID == VK_DRIVER_ID_AMD_OPEN_SOURCE;
   // All four conditions must hold: AMD's open-source driver, a version strictly above the
   // threshold, reported support for preserving 32-bit denormals, and the configuration switch.
   // The driver is checked first because driverVersion has a vendor-specific meaning and cannot be
   // compared across drivers.
   o->preserveDenorms = amdvlk && dev->props.driverVersion > 0x80011F &&
                        dev->floatControlsProps.shaderDenormPreserveFloat32 &&
                        QELConfig.qel_vk_amdvlkPreserveDenorms;
   return o;
}

void VKR_FreeTranslateOptions(SPIRVTranslateOptions *options)
{
   QELMM_Free(QELMM_POOL_VULKAN, options);
}
