// The two shader routes against each other on lavapipe: every cs corpus
// shader that the SM4 translator accepts becomes two renderer shaders, one
// from its TARGI program (the TARGI route: translated per variant) and one
// from Shim3D's generic SPIR-V module (the SPIR-V route: specialised per
// variant), and each gets the variant of its first dispatch. Both modules
// are dispatched with the same resources, filled from one seed, under the
// validation layer; every UAV read back must be equal byte for byte.
// Shaders the harness cannot drive are listed with the reason. Skips
// without CORVEL_CORPUS_DIR.
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostops/shim/shimSPIRV.h"
#include "hostops/shim/testsupport/gpurun/gpuRun.h"
#include "hostops/shim/tests/spirvTestUtil.h"
#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "lib/stateFFP/tests/sm4ParseTestUtil.h"
#include "lib/stateFFP/tests/sm4TransTestUtil.h"
#include "lib/targi/targiScan.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/testsupport/vkrFirstKey.h"
#include "renderers/vulkan/tests/vkrShaderTestUtil.h"
#include "renderers/vulkan/vkrPipeline.h"
#include "renderers/vulkan/vkrShaderTransSPIRV.h"

namespace {

// The value has no meaning of its own, but both routes have to use the same one, or their
// resources would differ.
constexpr uint32_t kSeed = 0x72C0FFEEu;

// A 32-bit hash of shifts and odd multiplications. Each step can be undone, so different inputs
// give different outputs, but 0 maps to 0; the seed mixed in by the caller keeps set 0, binding 0
// from starting at nothing.
uint32_t Mix(uint32_t x)
{
   x ^= x >> 16;
   x *= 0x7FEB352Du;
   x ^= x >> 15;
   x *= 0x846CA68Bu;
   x ^= x >> 16;
   return x;
}

// Deterministic contents for binding (set, binding): words that read as
// small integers or as small floats (eighths in -8..8), so that neither
// route meets NaNs or denormals the other might treat differently.
std::vector<uint8_t> SeededBytes(uint32_t set, uint32_t binding, size_t bytes)
{
   // The vector starts zeroed and only whole words are filled, so a size that is not a multiple of
   // 4 ends in zero bytes.
   std::vector<uint8_t> out(bytes);
   for (size_t i = 0; i < bytes / 4; i++) {
      // The word depends only on the set, the binding and its index, never on the order of the
      // calls. Two modules that declare their resources in different orders therefore still see
      // the same contents.
      const uint32_t h = Mix(kSeed ^ Mix(set * 131u + binding) ^ uint32_t(i) * 0x9E3779B9u);
      uint32_t w;
      // The low bit picks the kind of word and the bits above it give the value, so the choice
      // does not skew the values.
      if (h & 1) {
         w = (h >> 1) % 16;
      } else {
         // The remainder is 0 to 128, so the result runs from -64/8 = -8 to 64/8 = 8; a remainder
         // of 65 gives 0.125. The cast to a signed type comes before the subtraction, which would
         // wrap for remainders under 64 otherwise.
         const float f = float(int32_t((h >> 1) % 129) - 64) / 8.0f;
         memcpy(&w, &f, 4);
      }
      memcpy(out.data() + i * 4, &w, 4);
   }
   return out;
}

// The module's types and decorations, enough to name each descriptor.
struct ModuleInfo {
   std::unordered_map<uint32_t, SpirvInst> defs;  // by result id
   // Keyed by the id of the variable, which is the target of the decorations.
   std::unordered_map<uint32_t, uint32_t> set, binding;
   // Keyed by the struct type, not the variable: older SPIR-V marks a storage buffer by this
   // decoration on a struct in the Uniform class.
   std::unordered_map<uint32_t, bool> bufferBlock;
   std::vector<SpirvInst> variables;
   bool pushConstants = false;
   // Variables sampled with a depth reference: the images and the samplers.
   std::unordered_map<uint32_t, bool> comparedImages, comparingSamplers;
   // Images and samplers sampled without one.
   std::unordered_map<uint32_t, bool> plainImages, plainSamplers;
};

// One pass is enough because a module lists its decorations and types before its functions, and
// the loads and access chains come before the samples that use them. An instruction with a result
// type has that type in operand 0 and its own id in operand 1; a type declaration has its id in
// operand 0.
ModuleInfo ReadModule(const std::vector<uint32_t> &w)
{
   ModuleInfo m;
   std::unordered_map<uint32_t, uint32_t> loadedFrom;  // load or access chain -> variable
   std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> combined;  // -> image, sampler
   // Entries already hold the variable at the end of a chain, so one lookup does for a load
   // through any number of access chains. An id that was not recorded stands for itself, which
   // covers the variables.
   auto root = [&](uint32_t id) {
      auto it = loadedFrom.find(id);
      return it == loadedFrom.end() ? id : it->second;
   };
   for (const SpirvInst &i : SpirvTest_Instructions(w)) {
      switch (i.opcode) {
      case spv::OpLoad:
      case spv::OpAccessChain:
      case spv::OpInBoundsAccessChain:
         loadedFrom[i.operands[1]] = root(i.operands[2]);
         break;
      case spv::OpSampledImage:
         // Sampling instructions name only the combined value, so the image and sampler behind it
         // are remembered here.
         combined[i.operands[1]] = {root(i.operands[2]), root(i.operands[3])};
         break;
      case spv::OpImageSampleDrefImplicitLod:
      case spv::OpImageSampleDrefExplicitLod:
      case spv::OpImageSampleProjDrefImplicitLod:
      case spv::OpImageSampleProjDrefExplicitLod:
      case spv::OpImageDrefGather:
      case spv::OpImageSampleImplicitLod:
      case spv::OpImageSampleExplicitLod:
      case spv::OpImageGather:
      case spv::OpImageQueryLod: {
         // Not found when the sampled image was not built by OpSampledImage, for example when it
         // was loaded whole. MakeBindings turns such a variable down anyway.
         auto c = combined.find(i.operands[2]);
         if (c != combined.end()) {
            // One image or sampler can end up in both the comparing and the plain map if the
            // shader uses it both ways; MakeBindings decides what to do then.
            const bool dref = i.opcode == spv::OpImageSampleDrefImplicitLod ||
                              i.opcode == spv::OpImageSampleDrefExplicitLod ||
                              i.opcode == spv::OpImageSampleProjDrefImplicitLod ||
                              i.opcode == spv::OpImageSampleProjDrefExplicitLod || i.opcode == spv::OpImageDrefGather;
            (dref ? m.comparedImages : m.plainImages)[c->second.first] = true;
            (dref ? m.comparingSamplers : m.plainSamplers)[c->second.second] = true;
         }
         break;
      }
      case spv::OpDecorate:
         if (i.operands.size() >= 3 && i.operands[1] == spv::DecorationDescriptorSet) {
            m.set[i.operands[0]] = i.operands[2];
         } else if (i.operands.size() >= 3 && i.operands[1] == spv::DecorationBinding) {
            m.binding[i.operands[0]] = i.operands[2];
         } else if (i.operands.size() >= 2 && i.operands[1] == spv::DecorationBufferBlock) {
            m.bufferBlock[i.operands[0]] = true;
         }
         break;
      case spv::OpTypeInt:
      case spv::OpTypeFloat:
      case spv::OpTypeImage:
      case spv::OpTypeSampler:
      case spv::OpTypeSampledImage:
      case spv::OpTypeArray:
      case spv::OpTypeRuntimeArray:
      case spv::OpTypeStruct:
      case spv::OpTypeVector:
      case spv::OpTypePointer:
         m.defs[i.operands[0]] = i;
         break;
      case spv::OpConstant:
         // Constants are kept because an array's length is the id of a constant, not a number.
         m.defs[i.operands[1]] = i;
         break;
      case spv::OpVariable:
         if (i.operands[2] == spv::StorageClassPushConstant) {
            m.pushConstants = true;
         }
         // Inputs, workgroup memory and private variables need no descriptor and are left out.
         if (i.operands[2] == spv::StorageClassUniform || i.operands[2] == spv::StorageClassUniformConstant ||
             i.operands[2] == spv::StorageClassStorageBuffer) {
            m.variables.push_back(i);
         }
         break;
      default:
         break;
      }
   }
   return m;
}

// 'f', 'i' or 'u' of a scalar or vector type.
char ScalarClass(const ModuleInfo &m, uint32_t type)
{
   // 0 stands for a type that is unknown or not numeric.
   auto it = m.defs.find(type);
   if (it == m.defs.end()) {
      return 0;
   }
   const SpirvInst &t = it->second;
   if (t.opcode == spv::OpTypeVector) {
      return ScalarClass(m, t.operands[1]);
   }
   if (t.opcode == spv::OpTypeFloat) {
      return 'f';
   }
   if (t.opcode == spv::OpTypeInt) {
      return t.operands[2] ? 'i' : 'u';
   }
   return 0;
}

// Takes anything but 'i' and 'u' as float, including the 0 that ScalarClass returns for an unknown
// type.
uint32_t FormatOfClass(char c)
{
   return c == 'i' ? 108u /* R32G32B32A32_SINT */ : c == 'u' ? 107u /* R32G32B32A32_UINT */ : 109u;
}

// The VkFormat of a storage image's declared format, 0 when unsupported.
uint32_t StorageFormat(uint32_t imageFormat, char sampled, uint32_t *texelBytes)
{
   *texelBytes = 16;
   // The results are VkFormat numbers that match the case labels, for example 37 for
   // R8G8B8A8_UNORM. An image without a declared format gets a four-component 32-bit format of its
   // sampled type. The texel size is 16 bytes unless a case lowers it to 4, and it decides how
   // much data the caller makes.
   switch (imageFormat) {
   case spv::ImageFormatUnknown: return FormatOfClass(sampled);
   case spv::ImageFormatRgba32f: return 109;
   case spv::ImageFormatRgba32i: return 108;
   case spv::ImageFormatRgba32ui: return 107;
   case spv::ImageFormatRgba8: *texelBytes = 4; return 37;
   case spv::ImageFormatRgba8Snorm: *texelBytes = 4; return 38;
   case spv::ImageFormatRgba8ui: *texelBytes = 4; return 41;
   case spv::ImageFormatRgba8i: *texelBytes = 4; return 42;
   case spv::ImageFormatR32f: *texelBytes = 4; return 100;
   case spv::ImageFormatR32i: *texelBytes = 4; return 99;
   case spv::ImageFormatR32ui: *texelBytes = 4; return 98;
   default: return 0;
   }
}

// Bytes of a uniform block: its first member's array of 16-byte elements.
size_t UniformBytes(const ModuleInfo &m, uint32_t structType)
{
   // Every 0 returned here makes the caller give up on the shader instead of binding a buffer of a
   // guessed size.
   auto s = m.defs.find(structType);
   if (s == m.defs.end() || s->second.opcode != spv::OpTypeStruct || s->second.operands.size() < 2) {
      return 0;
   }
   auto a = m.defs.find(s->second.operands[1]);
   if (a == m.defs.end()) {
      return 0;
   }
   // A first member that is not an array is taken as one 16-byte element.
   if (a->second.opcode != spv::OpTypeArray) {
      return 16;
   }
   // A length given by a specialisation constant is not in defs and ends here too.
   auto n = m.defs.find(a->second.operands[2]);
   if (n == m.defs.end() || n->second.opcode != spv::OpConstant) {
      return 0;
   }
   // An array of 14 elements gives 224 bytes. The cap of 65536 is 4096 elements, and a longer
   // array is bound only up to there.
   return std::min<size_t>(size_t(n->second.operands[2]) * 16, 65536);
}

// The bindings of a module, filled from the seed; "" or why the harness
// cannot make them.
std::string MakeBindings(const std::vector<uint32_t> &w, std::vector<GpuBinding> *out)
{
   // Called once for each route's module, and works from that module alone. The two sets of
   // resources agree because the contents follow from set and binding.
   const ModuleInfo m = ReadModule(w);
   if (m.pushConstants) {
      return "push constants";
   }
   for (const SpirvInst &v : m.variables) {
      const uint32_t id = v.operands[1];
      if (!m.set.count(id) || !m.binding.count(id)) {
         return "a resource variable without a binding";
      }
      // The kind is a placeholder until the type is known; every path that reaches push_back has
      // set it.
      GpuBinding b{GpuBindingKind::Sampler, m.set.at(id), m.binding.at(id), 0, {}};
      auto ptr = m.defs.find(v.operands[0]);
      if (ptr == m.defs.end()) {
         return "an unknown pointer type";
      }
      // Operand 2 of a pointer type is the type it points to; operand 1 is its storage class.
      uint32_t pointee = ptr->second.operands[2];
      auto t = m.defs.find(pointee);
      if (t == m.defs.end()) {
         return "an unknown resource type";
      }
      const SpirvInst &type = t->second;
      if (type.opcode == spv::OpTypeArray || type.opcode == spv::OpTypeRuntimeArray) {
         return "an array of descriptors";
      }
      if (type.opcode == spv::OpTypeStruct) {
         // Covers both ways SPIR-V declares a storage buffer: its own storage class, or the
         // Uniform class with a struct marked BufferBlock. The remaining structs are uniform
         // blocks.
         if (v.operands[2] == spv::StorageClassStorageBuffer || m.bufferBlock.count(pointee)) {
            b.kind = GpuBindingKind::StorageBuffer;
            b.data = SeededBytes(b.set, b.binding, 64);
         } else {
            const size_t bytes = UniformBytes(m, pointee);
            if (bytes == 0) {
               return "a uniform block of unknown size";
            }
            b.kind = GpuBindingKind::UniformBuffer;
            b.data = SeededBytes(b.set, b.binding, bytes);
         }
      } else if (type.opcode == spv::OpTypeSampler) {
         b.kind = GpuBindingKind::Sampler;
         // Whether a sampler compares is a fixed part of the sampler in Vulkan, so one that is
         // used both ways cannot be made as a single object.
         if (m.comparingSamplers.count(id)) {
            if (m.plainSamplers.count(id)) {
               return "a sampler used both with and without a depth reference";
            }
            b.sampler.compare = true;
         }
      } else if (type.opcode == spv::OpTypeImage) {
         const char cls = ScalarClass(m, type.operands[1]);
         const uint32_t dim = type.operands[2], arrayed = type.operands[4], ms = type.operands[5];
         // Operand 6 of an image type tells how it is used, and 2 means that it is read and
         // written without a sampler.
         const bool storage = type.operands[6] == 2;
         uint32_t texelBytes = 16;
         b.format = storage ? StorageFormat(type.operands[7], cls, &texelBytes) : FormatOfClass(cls);
         if (b.format == 0) {
            return "a storage format the harness does not make";
         }
         // A single comparing use is enough to make the image a depth image, even if the shader
         // also samples it plainly.
         const bool depth = m.comparedImages.count(id) != 0;
         if (depth) {
            if (dim == spv::DimBuffer || cls != 'f') {
               return "a depth reference on a texture the harness does not make";
            }
            b.format = 126;  // D32_SFLOAT
            texelBytes = 4;
         }
         if (dim == spv::DimBuffer) {
            b.kind = storage ? GpuBindingKind::StorageTexelBuffer : GpuBindingKind::UniformTexelBuffer;
            // The size is in texels, so the bytes follow from the format: a sampled buffer of
            // 16-byte texels gets 256 * 16 = 4096 bytes.
            b.data = SeededBytes(b.set, b.binding, size_t(storage ? 1024 : 256) * texelBytes);
         } else {
            b.kind = storage ? GpuBindingKind::StorageImage : GpuBindingKind::SampledImage;
            GpuImage &g = b.image;
            g.width = g.height = 8;
            // The view types are VkImageViewType values: 0 to 3 are 1D, 2D, 3D and cube, and 4 to
            // 6 the array forms of 1D, 2D and cube.
            switch (dim) {
            case spv::Dim1D: g.viewType = arrayed ? 4 : 0; g.height = 1; break;
            case spv::Dim2D: g.viewType = arrayed ? 5 : 1; break;
            case spv::Dim3D: g.viewType = 2; g.depth = 4; break;
            case spv::DimCube: g.viewType = arrayed ? 6 : 3; g.layers = 6; break;
            default: return "an image dimension the harness does not make";
            }
            // Doubling makes an array of two and comes after the switch, so that a cube array gets
            // 12 faces.
            if (arrayed) {
               g.layers *= 2;
            }
            if (ms) {
               if (storage) {
                  return "a multisampled storage image";
               }
               g.samples = 4;
            }
            // The number of samples is not part of the size: a multisampled image gets data for
            // one sample per texel.
            b.data = SeededBytes(b.set, b.binding, size_t(g.width) * g.height * g.depth * g.layers * texelBytes);
            if (depth) {
               // Depths in 0..1.
               for (size_t t = 0; t + 4 <= b.data.size(); t += 4) {
                  // Replaces each seeded word by a depth in eighths taken from its first byte: 20
                  // % 9 = 2 gives 0.25. The seeded words themselves range outside 0 to 1.
                  const float f = float(b.data[t] % 9) / 8.0f;
                  memcpy(b.data.data() + t, &f, 4);
               }
            }
         }
      } else {
         return "a combined image and sampler";
      }
      out->push_back(std::move(b));
   }
   // Both routes' read-backs come in the same order whatever their modules'.
   std::sort(out->begin(), out->end(), [](const GpuBinding &x, const GpuBinding &y) {
      // Difference pairs the read-backs by position alone, so without this order it could compare
      // two different UAVs.
      return x.set != y.set ? x.set < y.set : x.binding < y.binding;
   });
   return "";
}

// Check skipped first: when the second route fails, targi is already filled in but has nothing to
// be compared with.
struct Routes {
   std::vector<uint32_t> targi;  // the TARGI route's module
   std::vector<uint32_t> spirv;  // the SPIR-V route's module
   std::string skipped;          // why there is no pair
};

// The words of the last module a variant was made with.
std::vector<uint32_t> gLastModule;
bool CaptureModule(const uint32_t *words, uint32_t count, uint32_t)
{
   // Only the latest module is kept, so it has to be copied out before another variant is made.
   gLastModule.assign(words, words + count);
   return true;  // both routes' modules are validated by the test
}

// Builds both shaders of a program and captures their modules. The dispatch itself runs on the
// harness's own device, so the renderer's shaders are not needed once the modules have been
// copied.
class VkrRoutes : public vkrshadertest::ShaderDeviceTest {
 protected:
   void SetUp() override
   {
      // The dispatch harness's device is made before the renderer's.
      gpu = GpuRun_Available(&noGpu);
      vkrshadertest::ShaderDeviceTest::SetUp();
   }
   bool gpu = false;
   std::string noGpu;

   // The module of the first dispatch of shader `s`: the stage's filler with
   // every declared resource and UAV bound, as the renderer makes it.
   std::string FirstModule(VKRShader *s, const TARGIScanInfo &scan, const TARGIScanResourceInfo &res,
                           std::vector<uint32_t> *words)
   {
      const auto views = std::make_unique<vkrfirstkey::BoundViews>(scan, res);
      // The key is filled with every declared resource bound, so neither route's variant is
      // specialised for a missing one.
      VKRShaderKey key;
      vkrfirstkey::Fill(dev, s, TARGI_SHADER_COMP, *views, &key);
      // Without this, a variant that never reaches the hook would leave the previous shader's
      // module to be taken for its own.
      gLastModule.clear();
      VKRShaderVariant *v = VKR_NewShaderVariant(dev, s, &key);
      if (v->tooManyUniformBuffers) {
         return "over the stage's uniform buffers";
      }
      if (v->module == VK_NULL_HANDLE || gLastModule.empty()) {
         return "no module";
      }
      // The dispatch harness gets bindings and words only, so a module that expects push constants
      // would read undefined values.
      if (v->key.pushConstantSize != 0) {
         return "push constants";
      }
      *words = gLastModule;
      return "";
   }

   // Takes two ids, id for the TARGI shader and id + 1 for the SPIR-V one, so the caller has to
   // advance by two.
   Routes BuildRoutes(const TARGIProgram *program, uint32_t id)
   {
      Routes r;
      const uint32_t type = TARGIFormat_ShaderType(program);
      TARGIScanInfo scan{};
      TARGIScanResourceInfo res{};
      if (!TARGIScan_ScanProgram(program, type, &scan, nullptr, &res)) {
         r.skipped = "the scan refuses it";
         return r;
      }
      // Returns the reason as text, or null when the route accepts the shader.
      if (const char *why = Shim3D_SPIRVRouteRefusal(type, &scan)) {
         r.skipped = std::string("the SPIR-V route refuses it: ") + why;
         return r;
      }
      // Holds back log output until the function returns, since refusals are expected here and are
      // reported through skipped.
      LogCapture quiet;
      // The TARGI route: the renderer translates the program per variant.
      VKRShader *t = VKR_Shader_CreateFromTARGI(dev, type, id, program, nullptr);
      if (t == nullptr) {
         r.skipped = "the renderer refuses the program";
         return r;
      }
      // Entered as soon as it exists, so that ReleaseShaders frees it even when a later step gives
      // up.
      shaders.push_back(t);
      std::string why = FirstModule(t, scan, res, &r.targi);
      if (!why.empty()) {
         r.skipped = "TARGI route: " + why;
         return r;
      }
      // The SPIR-V route: Shim3D's generic module, specialised per variant.
      TARGIScanInfo shimScan = scan;
      uint32_t linked[4];
      // Works on the copy of the scan. The original stays as it was for FirstModule, which has to
      // fill both routes' keys from the same data.
      TARGIScan_ApplySignature(nullptr, type, &shimScan, linked);
      auto b = std::make_unique<Shim3DSPIRVBindings>();
      Shim3D_BuildSPIRVBindings(type, &shimScan, &res, b.get());
      SPIRVWords base =
         TARGI2SPIRV_Translate(id + 1, type, program, &shimScan, &b->layout, &b->key, linked, nullptr, &b->options);
      // An empty result is how the translator reports failure.
      if (base.sizeBytes == 0) {
         r.skipped = "the translator refuses it";
         return r;
      }
      SPIRVShader *m = SPIRVShader_Alloc(type, &shimScan, b->count);
      if (b->count != 0) {
         memcpy(m->bindingMap, b->slots, b->count);
      }
      // m only borrows the translator's words. They are taken out again before SPIRVShader_Free,
      // so that the free() after it is their one release.
      m->words = base.words;
      m->sizeBytes = base.sizeBytes;
      VKRShader *sp = VKR_Shader_CreateFromSPIRV(dev, type, id + 1, m, nullptr);
      m->words = nullptr;
      m->sizeBytes = 0;
      SPIRVShader_Free(m);
      free(base.words);
      // Checked after the clean-up, so m and the words are freed whether or not the shader was
      // made.
      if (sp == nullptr) {
         r.skipped = "the renderer refuses the SPIR-V module";
         return r;
      }
      shaders.push_back(sp);
      why = FirstModule(sp, scan, res, &r.spirv);
      if (!why.empty()) {
         r.skipped = "SPIR-V route: " + why;
      }
      return r;
   }

   // Evicts the shaders from the pipeline cache, lets the encoder's work finish and only then
   // releases them, so that neither a cached pipeline nor recorded work still refers to a released
   // shader.
   void ReleaseShaders()
   {
      for (VKRShader *s : shaders) {
         VKR_PipelineCache_EvictShader(enc->pipelineCache, s);
      }
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      for (VKRShader *s : shaders) {
         VKR_Shader_Release(dev, s);
      }
      shaders.clear();
   }
};

// The first differing byte of two read-backs, or "".
std::string Difference(const GpuResult &a, const GpuResult &b)
{
   // A differing count means that the modules declare different sets of UAVs, and comparing by
   // position would then mean nothing.
   if (a.storage.size() != b.storage.size()) {
      return std::to_string(a.storage.size()) + " against " + std::to_string(b.storage.size()) + " UAVs";
   }
   for (size_t u = 0; u < a.storage.size(); u++) {
      if (a.storage[u].size() != b.storage[u].size()) {
         return "UAV " + std::to_string(u) + " sizes differ";
      }
      for (size_t i = 0; i < a.storage[u].size(); i++) {
         // Raw bytes and not numbers: 0.0 and -0.0 count as different, while two NaNs with the
         // same bits count as equal.
         if (a.storage[u][i] != b.storage[u][i]) {
            return "UAV " + std::to_string(u) + " byte " + std::to_string(i);
         }
      }
   }
   return "";
}

TEST_F(VkrRoutes, ComputeShadersGiveTheSameUAVsOnBothRoutes)
{
   if (!gpu) {
      GTEST_SKIP() << noGpu;
   }
   // Every module either route makes passes through the validation seam.
   vkrshadertest::gDoubles.spirvVal = false;  // both modules are validated below
   QELConfig.qel_vk_validate = true;
   QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(SPIRV_TOOLS_LIB);
   // Static, because the renderer is handed a pointer to the hooks and uses it each time a variant
   // is made.
   static const VKRShaderHooks hooks = {vkrshadertest::Translate, CaptureModule, vkrshadertest::RecordDump};
   VKR_Shader_SetHooks(&hooks);
   // The dispatch harness's device runs without float controls: both routes
   // make their modules for such a device.
   ASSERT_NE(dev->spirvOptions, nullptr);
   // Saved because the options belong to the device; the last line of the test puts the value
   // back.
   const uint8_t floatControls = dev->spirvOptions->signedZeroInfNanPreserve;
   dev->spirvOptions->signedZeroInfNanPreserve = 0;
   uint32_t nextId = 100;
   const std::filesystem::path dir = sm4test::CorpusDir(SM4_CORPUS_DIR);
   if (!std::filesystem::exists(dir / "manifest.tsv")) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   const Shim3DHostCaps caps = sm4test::Caps(true);
   uint32_t compared = 0;
   // undriven is only printed, while differed and invalid must be empty for the test to pass.
   std::string undriven, differed, invalid;
   for (const sm4test::CorpusEntry &e : sm4test::ReadManifest(dir)) {
      // rfind with position 0 can only match at the start, so this keeps the files whose path
      // begins with "sm4/".
      if (e.stage != "cs" || e.file.rfind("sm4/", 0) != 0) {
         continue;
      }
      const auto dxbc = sm4test::ReadDxbc(sm4test::ReadBytes(dir / e.file));
      if (!dxbc) {
         undriven += e.file + ": no shader chunk\n";
         continue;
      }
      // The lambda limits the log capture to the translation, so that later messages are not
      // swallowed.
      const sm4test::Translation t = [&] {
         LogCapture quiet;
         return sm4test::TranslateStream(dxbc->stream, caps);
      }();
      if (!t.translated) {
         const sm4test::KnownRefusal *k = sm4test::FindKnownRefusal(e.file);
         undriven += e.file + ": the SM4 translator refuses it" +
                     (k != nullptr ? std::string(" (") + sm4test::RefusalName(k->reason) + ")"
                                  : " (shader model " + e.version + ")") + "\n";
         continue;
      }
      const Routes r = BuildRoutes(t.program, nextId);
      // Advanced even if a route was skipped, so no two shaders share an id over the whole run.
      nextId += 2;
      // Done before looking at skipped, because a skipped pair may still have left one or both
      // shaders behind.
      ReleaseShaders();
      if (!r.skipped.empty()) {
         undriven += e.file + ": " + r.skipped + "\n";
         continue;
      }
      // Modules are validated before the harness decides whether it can run them, so shaders it
      // cannot drive are covered too.
      for (const auto *m : {&r.targi, &r.spirv}) {
         const std::string v = SpirvTest_Validate(*m);
         if (!v.empty()) {
            invalid += e.file + (m == &r.targi ? " (TARGI route): " : " (SPIR-V route): ") + v.substr(0, 200) + "\n";
         }
      }
      // With VKR_ROUTES_DUMP_DIR set, both modules of every shader are written
      // there (<name>.targi.spv, <name>.spirv.spv) for a look at a difference.
      if (const char *dump = getenv("VKR_ROUTES_DUMP_DIR")) {
         const std::string stem = std::string(dump) + "/" + std::filesystem::path(e.file).stem().string();
         for (const auto &[suffix, m] : {std::pair{".targi.spv", &r.targi}, std::pair{".spirv.spv", &r.spirv}}) {
            // A file that cannot be opened is passed over; the dump never changes the outcome of
            // the test.
            if (FILE *f = fopen((stem + suffix).c_str(), "wb")) {
               fwrite(m->data(), 4, m->size(), f);
               fclose(f);
            }
         }
      }
      GpuDispatch a, b;
      a.words = r.targi;
      b.words = r.spirv;
      std::string cannot = MakeBindings(r.targi, &a.bindings);
      if (cannot.empty()) {
         // Only tried if the first module worked, so the reason listed is the first one found.
         cannot = MakeBindings(r.spirv, &b.bindings);
      }
      if (!cannot.empty()) {
         undriven += e.file + ": " + cannot + "\n";
         continue;
      }
      const GpuResult ga = GpuRun_Dispatch(a);
      const GpuResult gb = GpuRun_Dispatch(b);
      EXPECT_EQ(ga.error, "") << e.file << " (TARGI route)";
      EXPECT_EQ(gb.error, "") << e.file << " (SPIR-V route)";
      // The expectations above have already failed the test; comparing incomplete read-backs would
      // only add a misleading difference.
      if (!ga.error.empty() || !gb.error.empty()) {
         continue;
      }
      std::string d = Difference(ga, gb);
      if (!d.empty()) {
         // A shader whose threads race for the same UAV locations gives
         // results that depend on the order they run in: each route again.
         const std::string again = Difference(ga, GpuRun_Dispatch(a)) + Difference(gb, GpuRun_Dispatch(b));
         // Each route is compared with its own first run. If either one does not repeat itself,
         // the difference between the routes says nothing about the translators.
         if (!again.empty()) {
            undriven += e.file + ": its results depend on the order its threads run in\n";
            continue;
         }
         differed += e.file + ": " + d + "\n";
      }
      // Also counts shaders that differed; those left out are the ones not driven and the ones
      // whose dispatch failed.
      compared++;
   }
   std::printf("compute shaders compared on both routes: %u\n", compared);
   std::printf("not driven:\n%s", undriven.c_str());
   std::printf("differed:\n%s", differed.c_str());
   RecordProperty("compared", std::to_string(compared));
   // Guards against a run in which every shader was skipped, which would otherwise pass without
   // comparing anything.
   EXPECT_GT(compared, 0u);
   EXPECT_EQ(invalid, "");
   EXPECT_EQ(differed, "");
   QELConfig.qel_spirv_libSPIRVTools = nullptr;
   dev->spirvOptions->signedZeroInfNanPreserve = floatControls;
}

}  // namespace
