// The two shader routes against each other on lavapipe: every corpus
// shader that the SM4 translator accepts becomes two renderer shaders, one
// from its TARGI program (the TARGI route: translated per variant) and one
// from Shim3D's generic SPIR-V module (the SPIR-V route: specialised per
// variant), and each gets the variant of its first draw or dispatch. Both
// modules run with the same resources, filled from one seed, under the
// validation layer, and what they write must be equal byte for byte:
//  - compute shaders: every UAV;
//  - pixel shaders: a triangle over the whole 4x4 target, fed by one
//    vertex stage the test writes for the TARGI route's inputs (seeded
//    per-vertex values, corners of different w so that perspective and
//    linear interpolation differ); every render target, the depth when the
//    shader writes it, every UAV;
//  - vertex shaders: six vertices from a seeded vertex buffer, every output
//    captured by transform feedback (the test decorates both modules
//    alike, outputs in the order of their built-in, location and
//    component), every UAV.
// Rasterisation is the same for both routes (one device, one vertex stage,
// one target), so pixel results are compared exactly. A shader whose
// results differ from one run to the next on its own route (threads or
// pixels racing for UAV locations) is listed as order-dependent. Shaders
// the harness cannot drive are listed with the reason, and counted per
// reason. Skips without CORVEL_CORPUS_DIR.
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
#include "public/spirvDebug.h"
#include "main/qelMemMgr.h"
#include "renderers/vulkan/testsupport/vkrFirstKey.h"
#include "renderers/vulkan/tests/vkrShaderTestUtil.h"
#include "renderers/vulkan/vkrPipeline.h"
#include "renderers/vulkan/vkrShaderTransSPIRV.h"

namespace {

constexpr uint32_t kSeed = 0x72C0FFEEu;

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
   std::vector<uint8_t> out(bytes);
   for (size_t i = 0; i < bytes / 4; i++) {
      const uint32_t h = Mix(kSeed ^ Mix(set * 131u + binding) ^ uint32_t(i) * 0x9E3779B9u);
      uint32_t w;
      if (h & 1) {
         w = (h >> 1) % 16;
      } else {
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
   std::unordered_map<uint32_t, uint32_t> set, binding;
   std::unordered_map<uint32_t, bool> bufferBlock;
   std::vector<SpirvInst> variables;
   std::vector<SpirvInst> inputs, outputs;  // interface variables
   std::unordered_map<uint32_t, uint32_t> location, component, builtIn;
   std::unordered_map<uint32_t, bool> flat;
   bool pushConstants = false;
   // Variables sampled with a depth reference: the images and the samplers.
   std::unordered_map<uint32_t, bool> comparedImages, comparingSamplers;
   // Images and samplers sampled without one.
   std::unordered_map<uint32_t, bool> plainImages, plainSamplers;
};

ModuleInfo ReadModule(const std::vector<uint32_t> &w)
{
   ModuleInfo m;
   std::unordered_map<uint32_t, uint32_t> loadedFrom;  // load or access chain -> variable
   std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> combined;  // -> image, sampler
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
         auto c = combined.find(i.operands[2]);
         if (c != combined.end()) {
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
         } else if (i.operands.size() >= 3 && i.operands[1] == spv::DecorationLocation) {
            m.location[i.operands[0]] = i.operands[2];
         } else if (i.operands.size() >= 3 && i.operands[1] == spv::DecorationComponent) {
            m.component[i.operands[0]] = i.operands[2];
         } else if (i.operands.size() >= 3 && i.operands[1] == spv::DecorationBuiltIn) {
            m.builtIn[i.operands[0]] = i.operands[2];
         } else if (i.operands.size() >= 2 && i.operands[1] == spv::DecorationFlat) {
            m.flat[i.operands[0]] = true;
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
         m.defs[i.operands[1]] = i;
         break;
      case spv::OpVariable:
         if (i.operands[2] == spv::StorageClassPushConstant) {
            m.pushConstants = true;
         }
         if (i.operands[2] == spv::StorageClassInput) {
            m.inputs.push_back(i);
         }
         if (i.operands[2] == spv::StorageClassOutput) {
            m.outputs.push_back(i);
         }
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

uint32_t FormatOfClass(char c)
{
   return c == 'i' ? 108u /* R32G32B32A32_SINT */ : c == 'u' ? 107u /* R32G32B32A32_UINT */ : 109u;
}

// The VkFormat of a storage image's declared format, 0 when unsupported.
uint32_t StorageFormat(uint32_t imageFormat, char sampled, uint32_t *texelBytes)
{
   *texelBytes = 16;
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
   auto s = m.defs.find(structType);
   if (s == m.defs.end() || s->second.opcode != spv::OpTypeStruct || s->second.operands.size() < 2) {
      return 0;
   }
   auto a = m.defs.find(s->second.operands[1]);
   if (a == m.defs.end()) {
      return 0;
   }
   if (a->second.opcode != spv::OpTypeArray) {
      return 16;
   }
   auto n = m.defs.find(a->second.operands[2]);
   if (n == m.defs.end() || n->second.opcode != spv::OpConstant) {
      return 0;
   }
   return std::min<size_t>(size_t(n->second.operands[2]) * 16, 65536);
}

// The bindings of a module, filled from the seed; "" or why the harness
// cannot make them.
std::string MakeBindings(const std::vector<uint32_t> &w, std::vector<GpuBinding> *out)
{
   const ModuleInfo m = ReadModule(w);
   if (m.pushConstants) {
      return "push constants";
   }
   for (const SpirvInst &v : m.variables) {
      const uint32_t id = v.operands[1];
      if (!m.set.count(id) || !m.binding.count(id)) {
         return "a resource variable without a binding";
      }
      GpuBinding b{GpuBindingKind::Sampler, m.set.at(id), m.binding.at(id), 0, {}};
      auto ptr = m.defs.find(v.operands[0]);
      if (ptr == m.defs.end()) {
         return "an unknown pointer type";
      }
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
         if (m.comparingSamplers.count(id)) {
            if (m.plainSamplers.count(id)) {
               return "a sampler used both with and without a depth reference";
            }
            b.sampler.compare = true;
         }
      } else if (type.opcode == spv::OpTypeImage) {
         const char cls = ScalarClass(m, type.operands[1]);
         const uint32_t dim = type.operands[2], arrayed = type.operands[4], ms = type.operands[5];
         const bool storage = type.operands[6] == 2;
         uint32_t texelBytes = 16;
         b.format = storage ? StorageFormat(type.operands[7], cls, &texelBytes) : FormatOfClass(cls);
         if (b.format == 0) {
            return "a storage format the harness does not make";
         }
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
            b.data = SeededBytes(b.set, b.binding, size_t(storage ? 1024 : 256) * texelBytes);
         } else {
            b.kind = storage ? GpuBindingKind::StorageImage : GpuBindingKind::SampledImage;
            GpuImage &g = b.image;
            g.width = g.height = 8;
            switch (dim) {
            case spv::Dim1D: g.viewType = arrayed ? 4 : 0; g.height = 1; break;
            case spv::Dim2D: g.viewType = arrayed ? 5 : 1; break;
            case spv::Dim3D: g.viewType = 2; g.depth = 4; break;
            case spv::DimCube: g.viewType = arrayed ? 6 : 3; g.layers = 6; break;
            default: return "an image dimension the harness does not make";
            }
            if (arrayed) {
               g.layers *= 2;
            }
            if (ms) {
               if (storage) {
                  return "a multisampled storage image";
               }
               g.samples = 4;
            }
            b.data = SeededBytes(b.set, b.binding, size_t(g.width) * g.height * g.depth * g.layers * texelBytes);
            if (depth) {
               // Depths in 0..1.
               for (size_t t = 0; t + 4 <= b.data.size(); t += 4) {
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
      return x.set != y.set ? x.set < y.set : x.binding < y.binding;
   });
   return "";
}

struct Routes {
   std::vector<uint32_t> targi;  // the TARGI route's module
   std::vector<uint32_t> spirv;  // the SPIR-V route's module
   std::string skipped;          // why there is no pair
};

// The words of the last module a variant was made with.
std::vector<uint32_t> gLastModule;
bool CaptureModule(const uint32_t *words, uint32_t count, uint32_t)
{
   gLastModule.assign(words, words + count);
   return true;  // both routes' modules are validated by the test
}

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
   std::string FirstModule(VKRShader *s, uint32_t type, const TARGIScanInfo &scan, const TARGIScanResourceInfo &res,
                           std::vector<uint32_t> *words)
   {
      const auto views = std::make_unique<vkrfirstkey::BoundViews>(scan, res);
      VKRShaderKey key;
      vkrfirstkey::Fill(dev, s, type, *views, &key);
      gLastModule.clear();
      VKRShaderVariant *v = VKR_NewShaderVariant(dev, s, &key);
      if (v->tooManyUniformBuffers) {
         return "over the stage's uniform buffers";
      }
      if (v->module == VK_NULL_HANDLE || gLastModule.empty()) {
         return "no module";
      }
      if (v->key.pushConstantSize != 0) {
         return "push constants";
      }
      *words = gLastModule;
      return "";
   }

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
      if (const char *why = Shim3D_SPIRVRouteRefusal(type, &scan)) {
         r.skipped = std::string("the SPIR-V route refuses it: ") + why;
         return r;
      }
      LogCapture quiet;
      // The TARGI route: the renderer translates the program per variant.
      VKRShader *t = VKR_Shader_CreateFromTARGI(dev, type, id, program, nullptr);
      if (t == nullptr) {
         r.skipped = "the renderer refuses the program";
         return r;
      }
      shaders.push_back(t);
      std::string why = FirstModule(t, type, scan, res, &r.targi);
      if (!why.empty()) {
         r.skipped = "TARGI route: " + why;
         return r;
      }
      // The SPIR-V route: Shim3D's generic module, specialised per variant.
      TARGIScanInfo shimScan = scan;
      uint32_t linked[4];
      TARGIScan_ApplySignature(nullptr, type, &shimScan, linked);
      auto b = std::make_unique<Shim3DSPIRVBindings>();
      Shim3D_BuildSPIRVBindings(type, &shimScan, &res, b.get());
      SPIRVWords base =
         TARGI2SPIRV_Translate(id + 1, type, program, &shimScan, &b->layout, &b->key, linked, nullptr, &b->options);
      if (base.sizeBytes == 0) {
         r.skipped = "the translator refuses it";
         return r;
      }
      SPIRVShader *m = SPIRVShader_Alloc(type, &shimScan, b->count);
      if (b->count != 0) {
         memcpy(m->bindingMap, b->slots, b->count);
      }
      m->words = base.words;
      m->sizeBytes = base.sizeBytes;
      VKRShader *sp = VKR_Shader_CreateFromSPIRV(dev, type, id + 1, m, nullptr);
      m->words = nullptr;
      m->sizeBytes = 0;
      SPIRVShader_Free(m);
      free(base.words);
      if (sp == nullptr) {
         r.skipped = "the renderer refuses the SPIR-V module";
         return r;
      }
      shaders.push_back(sp);
      why = FirstModule(sp, type, scan, res, &r.spirv);
      if (!why.empty()) {
         r.skipped = "SPIR-V route: " + why;
      }
      return r;
   }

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
   if (a.storage.size() != b.storage.size()) {
      return std::to_string(a.storage.size()) + " against " + std::to_string(b.storage.size()) + " UAVs";
   }
   for (size_t u = 0; u < a.storage.size(); u++) {
      if (a.storage[u].size() != b.storage[u].size()) {
         return "UAV " + std::to_string(u) + " sizes differ";
      }
      for (size_t i = 0; i < a.storage[u].size(); i++) {
         if (a.storage[u][i] != b.storage[u][i]) {
            return "UAV " + std::to_string(u) + " byte " + std::to_string(i);
         }
      }
   }
   return "";
}

// ------------------------------------------------------------ graphics stages

// A small SPIR-V text writer for the stages the harness puts next to a
// shader: every type a name, declared once.
struct TextModule {
   std::string decorations, types, globals, body;
   std::unordered_map<std::string, bool> declared;
   uint32_t next = 0;

   std::string Declare(const std::string &name, const std::string &def)
   {
      if (!declared.count(name)) {
         declared[name] = true;
         types += name + " = " + def + "\n";
      }
      return name;
   }
   std::string Id() { return "%t" + std::to_string(next++); }
   std::string Scalar(char c)
   {
      return c == 'f' ? Declare("%f32", "OpTypeFloat 32") : c == 'i' ? Declare("%i32", "OpTypeInt 32 1")
                                                                       : Declare("%u32", "OpTypeInt 32 0");
   }
   std::string Vector(char c, uint32_t n)
   {
      const std::string e = Scalar(c);
      return n == 1 ? e : Declare("%v" + std::to_string(n) + c, "OpTypeVector " + e + " " + std::to_string(n));
   }
   std::string Int(int32_t v)
   {
      const std::string t = Scalar('i');
      return Declare("%ci" + std::to_string(uint32_t(v)), "OpConstant " + t + " " + std::to_string(v));
   }
   std::string Array(const std::string &elem, uint32_t n)
   {
      return Declare("%a" + std::to_string(n) + elem.substr(1), "OpTypeArray " + elem + " " + Int(int32_t(n)));
   }
   std::string Pointer(const std::string &storage, const std::string &type)
   {
      return Declare("%p" + storage + type.substr(1), "OpTypePointer " + storage + " " + type);
   }
   // A constant of class c with n components.
   std::string Constant(char c, uint32_t n, const uint32_t *bits)
   {
      std::string comps;
      for (uint32_t k = 0; k < n; k++) {
         std::string v;
         if (c == 'f') {
            float f;
            memcpy(&f, &bits[k], 4);
            char buf[32];
            snprintf(buf, sizeof buf, "%.9g", double(f));
            v = buf;
         } else {
            v = std::to_string(c == 'i' ? int64_t(int32_t(bits[k])) : int64_t(bits[k]));
         }
         const std::string name = Declare("%k" + std::string(1, c) + std::to_string(bits[k]),
                                          "OpConstant " + Scalar(c) + " " + v);
         comps += " " + name;
      }
      if (n == 1) {
         return comps.substr(1);
      }
      const std::string id = Id();
      types += id + " = OpConstantComposite " + Vector(c, n) + comps + "\n";
      return id;
   }
};

// A seeded value for (location, component) at vertex v: eighths in -8..8
// for floats, 0..15 for integers.
uint32_t VaryingBits(char cls, uint32_t location, uint32_t component, uint32_t vertex)
{
   const uint32_t h = Mix(kSeed ^ Mix(location * 977u + component * 31u + vertex * 7u + 1u));
   if (cls != 'f') {
      return h % 16;
   }
   const float f = float(int32_t(h % 129) - 64) / 8.0f;
   uint32_t w;
   memcpy(&w, &f, 4);
   return w;
}

// The shape of an interface variable: `count` elements (0: not an array)
// of `width` components of class `cls`.
struct IoShape {
   char cls = 0;
   uint32_t width = 0, count = 0;
};

bool ShapeOf(const ModuleInfo &m, uint32_t pointerType, IoShape *shape)
{
   auto p = m.defs.find(pointerType);
   if (p == m.defs.end() || p->second.opcode != spv::OpTypePointer) {
      return false;
   }
   uint32_t t = p->second.operands[2];
   auto d = m.defs.find(t);
   if (d == m.defs.end()) {
      return false;
   }
   if (d->second.opcode == spv::OpTypeArray) {
      auto n = m.defs.find(d->second.operands[2]);
      if (n == m.defs.end() || n->second.opcode != spv::OpConstant) {
         return false;
      }
      shape->count = n->second.operands[2];
      t = d->second.operands[1];
      d = m.defs.find(t);
      if (d == m.defs.end()) {
         return false;
      }
   }
   shape->cls = ScalarClass(m, t);
   if (shape->cls == 0) {
      return false;
   }
   shape->width = d->second.opcode == spv::OpTypeVector ? d->second.operands[2] : 1;
   if (d->second.opcode == spv::OpTypeInt || d->second.opcode == spv::OpTypeFloat) {
      if (d->second.operands[1] != 32) {
         return false;
      }
   } else if (d->second.opcode == spv::OpTypeVector) {
      auto e = m.defs.find(d->second.operands[1]);
      if (e == m.defs.end() || e->second.operands[1] != 32) {
         return false;
      }
   }
   return true;
}

// Clip-space corners of a triangle over the whole target, each with its
// own w, so that perspective and linear interpolation differ.
constexpr float kCorners[3][4] = {{-1, -1, 0.25f, 1}, {6, -2, 1, 2}, {-4, 12, 1, 4}};

// A vertex stage writing every location the pixel shader `ps` reads, of the
// same shape, from seeded per-vertex values; "" or why there is none.
std::string VertexStageFor(const ModuleInfo &ps, std::string *text)
{
   TextModule t;
   std::string iface;
   const std::string i32 = t.Scalar('i'), f4 = t.Vector('f', 4);
   t.Declare("%bool", "OpTypeBool");
   t.Declare("%b4", "OpTypeVector %bool 4");
   t.decorations += "OpDecorate %vid BuiltIn VertexIndex\nOpDecorate %pos BuiltIn Position\n";
   t.globals += "%vid = OpVariable " + t.Pointer("Input", i32) + " Input\n";
   t.globals += "%pos = OpVariable " + t.Pointer("Output", f4) + " Output\n";
   iface += " %vid %pos";
   t.body += "%id = OpLoad " + i32 + " %vid\n%is0 = OpIEqual %bool %id " + t.Int(0) + "\n%is1 = OpIEqual %bool %id " +
             t.Int(1) + "\n%is0v = OpCompositeConstruct %b4 %is0 %is0 %is0 %is0\n"
             "%is1v = OpCompositeConstruct %b4 %is1 %is1 %is1 %is1\n";
   // select(v) of three per-vertex values of type `type` (n components).
   auto select = [&](const std::string &type, uint32_t n, const std::string k[3]) {
      const std::string c1 = n == 1 ? "%is1" : "%is1v", c0 = n == 1 ? "%is0" : "%is0v";
      if (n != 1 && n != 4) {
         t.Declare("%b" + std::to_string(n), "OpTypeVector %bool " + std::to_string(n));
      }
      std::string b1 = c1, b0 = c0;
      if (n != 1 && n != 4) {
         b1 = t.Id();
         b0 = t.Id();
         std::string comps1, comps0;
         for (uint32_t i = 0; i < n; i++) {
            comps1 += " %is1";
            comps0 += " %is0";
         }
         t.body += b1 + " = OpCompositeConstruct %b" + std::to_string(n) + comps1 + "\n";
         t.body += b0 + " = OpCompositeConstruct %b" + std::to_string(n) + comps0 + "\n";
      }
      const std::string a = t.Id(), b = t.Id();
      t.body += a + " = OpSelect " + type + " " + b1 + " " + k[1] + " " + k[2] + "\n";
      t.body += b + " = OpSelect " + type + " " + b0 + " " + k[0] + " " + a + "\n";
      return b;
   };
   {
      std::string k[3];
      for (uint32_t v = 0; v < 3; v++) {
         uint32_t bits[4];
         memcpy(bits, kCorners[v], 16);
         k[v] = t.Constant('f', 4, bits);
      }
      t.body += "OpStore %pos " + select(f4, 4, k) + "\n";
   }
   uint32_t n = 0;
   for (const SpirvInst &v : ps.inputs) {
      const uint32_t id = v.operands[1];
      if (auto b = ps.builtIn.find(id); b != ps.builtIn.end()) {
         switch (b->second) {
         case spv::BuiltInFragCoord:
         case spv::BuiltInFrontFacing:
         case spv::BuiltInSampleId:
         case spv::BuiltInSamplePosition:
         case spv::BuiltInSampleMask:
         case spv::BuiltInPrimitiveId:
         case spv::BuiltInHelperInvocation:
            continue;
         default:
            return std::string("a built-in input the vertex stage would write (") +
                   (b->second == spv::BuiltInClipDistance    ? "clip distance"
                    : b->second == spv::BuiltInCullDistance  ? "cull distance"
                    : b->second == spv::BuiltInLayer         ? "layer"
                    : b->second == spv::BuiltInViewportIndex ? "viewport index"
                                                             : std::to_string(b->second).c_str()) +
                   ")";
         }
      }
      if (!ps.location.count(id)) {
         return "an input without a location";
      }
      IoShape shape;
      if (!ShapeOf(ps, v.operands[0], &shape)) {
         return "an input of a shape the harness does not make";
      }
      const uint32_t location = ps.location.at(id);
      const uint32_t component = ps.component.count(id) ? ps.component.at(id) : 0;
      const std::string elem = t.Vector(shape.cls, shape.width);
      const std::string type = shape.count ? t.Array(elem, shape.count) : elem;
      const std::string var = "%o" + std::to_string(n++);
      t.globals += var + " = OpVariable " + t.Pointer("Output", type) + " Output\n";
      t.decorations += "OpDecorate " + var + " Location " + std::to_string(location) + "\n";
      if (component != 0) {
         t.decorations += "OpDecorate " + var + " Component " + std::to_string(component) + "\n";
      }
      iface += " " + var;
      for (uint32_t e = 0; e < std::max(shape.count, 1u); e++) {
         std::string k[3];
         for (uint32_t vtx = 0; vtx < 3; vtx++) {
            uint32_t bits[4];
            for (uint32_t c = 0; c < shape.width; c++) {
               bits[c] = VaryingBits(shape.cls, location + e, component + c, vtx);
            }
            k[vtx] = t.Constant(shape.cls, shape.width, bits);
         }
         const std::string value = select(elem, shape.width, k);
         if (shape.count) {
            const std::string ptr = t.Id();
            t.body += ptr + " = OpAccessChain " + t.Pointer("Output", elem) + " " + var + " " +
                      t.Int(int32_t(e)) + "\n";
            t.body += "OpStore " + ptr + " " + value + "\n";
         } else {
            t.body += "OpStore " + var + " " + value + "\n";
         }
      }
   }
   *text = "OpCapability Shader\nOpMemoryModel Logical GLSL450\nOpEntryPoint Vertex %main \"main\"" + iface +
           "\n" + t.decorations + "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n" + t.types + t.globals +
           "%main = OpFunction %void None %fn\n%entry = OpLabel\n" + t.body + "OpReturn\nOpFunctionEnd\n";
   return "";
}

std::vector<uint32_t> Assemble(const std::string &text)
{
   uint32_t count = 0;
   uint32_t *w = SPIRVDebug_TextToBinary(text.c_str(), uint32_t(text.size()), QELMM_POOL_SHIM3DEMIT, &count,
                                         0x10000);
   std::vector<uint32_t> out;
   if (w != nullptr) {
      out.assign(w, w + count);
      QELMM_Free(QELMM_POOL_SHIM3DEMIT, w);
   }
   return out;
}

// The first differing byte of two draws' targets, depth and UAVs, or "".
std::string DrawDifference(const GpuResult &a, const GpuResult &b)
{
   if (a.pixels != b.pixels) {
      for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); i++) {
         if (a.pixels[i] != b.pixels[i]) {
            return "target " + std::to_string(i / 64) + " word " + std::to_string(i % 64);
         }
      }
      return "target sizes differ";
   }
   if (a.depth != b.depth) {
      return "depth";
   }
   if (a.xfb != b.xfb) {
      for (size_t u = 0; u < a.xfb.size() && u < b.xfb.size(); u++) {
         for (size_t i = 0; i < a.xfb[u].size() && i < b.xfb[u].size(); i++) {
            if (a.xfb[u][i] != b.xfb[u][i]) {
               return "captured buffer " + std::to_string(u) + " byte " + std::to_string(i);
            }
         }
      }
      return "captured buffer sizes differ";
   }
   return Difference(a, b);
}

// What a corpus run of one stage found.
struct StageTally {
   uint32_t compared = 0, blank = 0;  // blank: compared, all zero on both routes
   std::map<std::string, uint32_t> reasons;  // not driven, per reason
   std::string undriven, differed, invalid;

   void NotDriven(const std::string &file, const std::string &reason)
   {
      reasons[reason]++;
      undriven += file + ": " + reason + "\n";
   }
   void Print(const char *stage) const
   {
      std::printf("%s shaders compared on both routes: %u (%u of them read back nothing but zeros)\n", stage,
                  compared, blank);
      std::printf("not driven, per reason:\n");
      for (const auto &[reason, n] : reasons) {
         std::printf("  %4u  %s\n", n, reason.c_str());
      }
      std::printf("not driven:\n%s", undriven.c_str());
      std::printf("differed:\n%s", differed.c_str());
   }
};

TEST_F(VkrRoutes, ComputeShadersGiveTheSameUAVsOnBothRoutes)
{
   if (!gpu) {
      GTEST_SKIP() << noGpu;
   }
   // Every module either route makes passes through the validation seam.
   vkrshadertest::gDoubles.spirvVal = false;  // both modules are validated below
   QELConfig.qel_vk_validate = true;
   QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(SPIRV_TOOLS_LIB);
   static const VKRShaderHooks hooks = {vkrshadertest::Translate, CaptureModule, vkrshadertest::RecordDump};
   VKR_Shader_SetHooks(&hooks);
   // The dispatch harness's device runs without float controls: both routes
   // make their modules for such a device.
   ASSERT_NE(dev->spirvOptions, nullptr);
   const uint8_t floatControls = dev->spirvOptions->signedZeroInfNanPreserve;
   dev->spirvOptions->signedZeroInfNanPreserve = 0;
   uint32_t nextId = 100;
   const std::filesystem::path dir = sm4test::CorpusDir(SM4_CORPUS_DIR);
   if (!std::filesystem::exists(dir / "manifest.tsv")) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   const Shim3DHostCaps caps = sm4test::Caps(true);
   uint32_t compared = 0;
   std::string undriven, differed, invalid;
   for (const sm4test::CorpusEntry &e : sm4test::ReadManifest(dir)) {
      if (e.stage != "cs" || e.file.rfind("sm4/", 0) != 0) {
         continue;
      }
      const auto dxbc = sm4test::ReadDxbc(sm4test::ReadBytes(dir / e.file));
      if (!dxbc) {
         undriven += e.file + ": no shader chunk\n";
         continue;
      }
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
      nextId += 2;
      ReleaseShaders();
      if (!r.skipped.empty()) {
         undriven += e.file + ": " + r.skipped + "\n";
         continue;
      }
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
      if (!ga.error.empty() || !gb.error.empty()) {
         continue;
      }
      std::string d = Difference(ga, gb);
      if (!d.empty()) {
         // A shader whose threads race for the same UAV locations gives
         // results that depend on the order they run in: each route again.
         const std::string again = Difference(ga, GpuRun_Dispatch(a)) + Difference(gb, GpuRun_Dispatch(b));
         if (!again.empty()) {
            undriven += e.file + ": its results depend on the order its threads run in\n";
            continue;
         }
         differed += e.file + ": " + d + "\n";
      }
      compared++;
   }
   std::printf("compute shaders compared on both routes: %u\n", compared);
   std::printf("not driven:\n%s", undriven.c_str());
   std::printf("differed:\n%s", differed.c_str());
   RecordProperty("compared", std::to_string(compared));
   EXPECT_GT(compared, 0u);
   EXPECT_EQ(invalid, "");
   EXPECT_EQ(differed, "");
   QELConfig.qel_spirv_libSPIRVTools = nullptr;
   dev->spirvOptions->signedZeroInfNanPreserve = floatControls;
}

// Both routes of one corpus stage: the fixture's hooks and device options
// set for the run, the shaders of each file translated and paired; `drive`
// runs a pair and says why it cannot ("" when compared, into `differed`
// when the routes differ).
class VkrRoutesStage : public VkrRoutes {
 protected:
   void Prepare()
   {
      vkrshadertest::gDoubles.spirvVal = false;  // both modules are validated by the test
      QELConfig.qel_vk_validate = true;
      QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(SPIRV_TOOLS_LIB);
      static const VKRShaderHooks hooks = {vkrshadertest::Translate, CaptureModule, vkrshadertest::RecordDump};
      VKR_Shader_SetHooks(&hooks);
      ASSERT_NE(dev->spirvOptions, nullptr);
      floatControls = dev->spirvOptions->signedZeroInfNanPreserve;
      dev->spirvOptions->signedZeroInfNanPreserve = 0;
   }
   void Restore()
   {
      QELConfig.qel_spirv_libSPIRVTools = nullptr;
      dev->spirvOptions->signedZeroInfNanPreserve = floatControls;
   }
   uint8_t floatControls = 0;

   // Runs `drive` over every corpus shader of `stage`: it returns "" when
   // it compared the pair, "=<difference>" when the routes differ, or why
   // it cannot drive the pair.
   // Shard `shard` of `shards` takes every shards-th shader of the stage.
   template <typename Drive>
   StageTally RunStage(const char *stage, uint32_t shard, uint32_t shards, Drive drive)
   {
      StageTally tally;
      const std::filesystem::path dir = sm4test::CorpusDir(SM4_CORPUS_DIR);
      const Shim3DHostCaps caps = sm4test::Caps(true);
      uint32_t nextId = 100, index = 0;
      for (const sm4test::CorpusEntry &e : sm4test::ReadManifest(dir)) {
         if (e.stage != stage || e.file.rfind("sm4/", 0) != 0 || index++ % shards != shard) {
            continue;
         }
         const auto dxbc = sm4test::ReadDxbc(sm4test::ReadBytes(dir / e.file));
         if (!dxbc) {
            tally.NotDriven(e.file, "no shader chunk");
            continue;
         }
         const sm4test::Translation t = [&] {
            LogCapture quiet;
            return sm4test::TranslateStream(dxbc->stream, caps);
         }();
         if (!t.translated) {
            const sm4test::KnownRefusal *k = sm4test::FindKnownRefusal(e.file);
            tally.NotDriven(e.file, "the SM4 translator refuses it" +
                                       (k != nullptr ? std::string(" (") + sm4test::RefusalName(k->reason) + ")"
                                                     : " (shader model " + e.version + ")"));
            continue;
         }
         const Routes r = BuildRoutes(t.program, nextId);
         nextId += 2;
         ReleaseShaders();
         if (!r.skipped.empty()) {
            tally.NotDriven(e.file, r.skipped);
            continue;
         }
         for (const auto *m : {&r.targi, &r.spirv}) {
            const std::string v = SpirvTest_Validate(*m);
            if (!v.empty()) {
               tally.invalid +=
                  e.file + (m == &r.targi ? " (TARGI route): " : " (SPIR-V route): ") + v.substr(0, 200) + "\n";
            }
         }
         if (const char *dump = getenv("VKR_ROUTES_DUMP_DIR")) {
            const std::string stem = std::string(dump) + "/" + std::filesystem::path(e.file).stem().string();
            for (const auto &[suffix, m] :
                 {std::pair{".targi.spv", &r.targi}, std::pair{".spirv.spv", &r.spirv}}) {
               if (FILE *f = fopen((stem + suffix).c_str(), "wb")) {
                  fwrite(m->data(), 4, m->size(), f);
                  fclose(f);
               }
            }
         }
         const std::string why = drive(e.file, r);
         if (why.empty() || why == "~") {
            tally.compared++;
            tally.blank += why == "~";
         } else if (why[0] == '=') {
            tally.compared++;
            tally.differed += e.file + ": " + why.substr(1) + "\n";
         } else {
            tally.NotDriven(e.file, why);
         }
      }
      return tally;
   }
};

// Whether nothing a draw read back holds a set bit.
bool Blank(const GpuResult &r)
{
   auto zero = [](const auto &v) { return std::all_of(v.begin(), v.end(), [](auto x) { return x == 0; }); };
   bool blank = zero(r.pixels) && zero(r.depth);
   for (const auto &b : r.xfb) {
      blank &= zero(b);
   }
   for (const auto &b : r.storage) {
      blank &= zero(b);
   }
   return blank;
}

// Draws `a` and `b`; "" when they agree ("~" when all they read back is
// zero), "=<difference>" when not, or why
// the results cannot be compared.
std::string CompareDraws(const std::string &file, const GpuDraw &a, const GpuDraw &b)
{
   const GpuResult ga = GpuRun_Draw(a);
   const GpuResult gb = GpuRun_Draw(b);
   EXPECT_EQ(ga.error, "") << file << " (TARGI route)";
   EXPECT_EQ(gb.error, "") << file << " (SPIR-V route)";
   if (!ga.error.empty() || !gb.error.empty()) {
      return "the draw failed";
   }
   const std::string d = DrawDifference(ga, gb);
   if (d.empty()) {
      return Blank(ga) ? "~" : "";
   }
   // Pixels that race for the same UAV locations give results that depend
   // on the order they run in: each route again.
   if (!(DrawDifference(ga, GpuRun_Draw(a)) + DrawDifference(gb, GpuRun_Draw(b))).empty()) {
      return "its results depend on the order its pixels run in";
   }
   return "=" + d;
}

// Each stage's shaders take four shards, which CTest runs side by side.
class VkrRoutesShard : public VkrRoutesStage, public ::testing::WithParamInterface<uint32_t> {};
constexpr uint32_t kShards = 4;

TEST_P(VkrRoutesShard, PixelShadersGiveTheSameTargetsOnBothRoutes)
{
   if (!gpu) {
      GTEST_SKIP() << noGpu;
   }
   if (!std::filesystem::exists(sm4test::CorpusDir(SM4_CORPUS_DIR) / "manifest.tsv")) {
      GTEST_SKIP() << "no shader corpus";
   }
   Prepare();
   const StageTally tally = RunStage("ps", GetParam(), kShards, [&](const std::string &file, const Routes &r) -> std::string {
      const ModuleInfo ti = ReadModule(r.targi);
      std::string vsText;
      std::string why = VertexStageFor(ti, &vsText);
      if (!why.empty()) {
         return why;
      }
      const std::vector<uint32_t> vs = Assemble(vsText);
      EXPECT_FALSE(vs.empty()) << file << ": the harness's vertex stage does not assemble:\n" << vsText;
      if (vs.empty()) {
         return "the harness's vertex stage does not assemble";
      }
      // Targets: float at locations 0..7; depth when the shader writes it.
      uint32_t targets = 1, written = 0;
      bool depth = false;
      for (const SpirvInst &o : ti.outputs) {
         const uint32_t id = o.operands[1];
         if (auto b = ti.builtIn.find(id); b != ti.builtIn.end()) {
            depth |= b->second == spv::BuiltInFragDepth;
            continue;
         }
         IoShape shape;
         if (!ti.location.count(id) || !ShapeOf(ti, o.operands[0], &shape) || shape.count != 0) {
            return "an output of a shape the harness does not make";
         }
         if (shape.cls != 'f') {
            return "an integer render target";
         }
         targets = std::max(targets, ti.location.at(id) + 1);
         written |= 1u << ti.location.at(id);
      }
      GpuDraw a, b;
      for (GpuDraw *d : {&a, &b}) {
         d->colorTargets = targets;
         d->writtenTargets = written;
         d->depth = depth;
         d->vertexCount = 3;
      }
      a.shaders = {{0, vs}, {1, r.targi}};
      b.shaders = {{0, vs}, {1, r.spirv}};
      why = MakeBindings(r.targi, &a.bindings);
      if (why.empty()) {
         why = MakeBindings(r.spirv, &b.bindings);
      }
      if (!why.empty()) {
         return why;
      }
      return CompareDraws(file, a, b);
   });
   tally.Print("pixel");
   RecordProperty("compared", std::to_string(tally.compared));
   EXPECT_GT(tally.compared, 0u);
   EXPECT_EQ(tally.invalid, "");
   EXPECT_EQ(tally.differed, "");
   Restore();
}

// The module `w` with every output captured into transform-feedback buffer
// 0, one after the other in the order they are declared (members of an
// output block in their order); the stride through `stride`. "" or why
// the outputs cannot be captured.
std::string WithCapture(const std::vector<uint32_t> &w, std::vector<uint32_t> *out, uint32_t *stride)
{
   const ModuleInfo m = ReadModule(w);
   std::vector<uint32_t> decorations;
   auto op = [&](uint32_t opcode, std::initializer_list<uint32_t> operands) {
      decorations.push_back(uint32_t(operands.size() + 1) << 16 | opcode);
      decorations.insert(decorations.end(), operands);
   };
   // Built-ins first, then by location and component: the same order
   // whichever order a route declares them in.
   std::vector<std::pair<uint64_t, uint32_t>> order;  // key, index in outputs
   for (uint32_t i = 0; i < m.outputs.size(); i++) {
      const uint32_t id = m.outputs[i].operands[1];
      const uint64_t key = m.builtIn.count(id) ? m.builtIn.at(id)
                                               : (1ull << 40) | uint64_t(m.location.count(id) ? m.location.at(id) : 0xFFFF) << 8 |
                                                    (m.component.count(id) ? m.component.at(id) : 0);
      order.push_back({key, i});
   }
   std::sort(order.begin(), order.end());
   uint32_t offset = 0;
   std::vector<uint32_t> vars;
   for (const auto &[key, index] : order) {
      const SpirvInst &v = m.outputs[index];
      const uint32_t id = v.operands[1];
      IoShape shape;
      if (ShapeOf(m, v.operands[0], &shape)) {
         op(spv::OpDecorate, {id, spv::DecorationXfbBuffer, 0});
         op(spv::OpDecorate, {id, spv::DecorationOffset, offset});
         offset += shape.width * 4 * std::max(shape.count, 1u);
         vars.push_back(id);
         continue;
      }
      auto p = m.defs.find(v.operands[0]);
      auto st = p == m.defs.end() ? m.defs.end() : m.defs.find(p->second.operands[2]);
      if (st == m.defs.end() || st->second.opcode != spv::OpTypeStruct) {
         return "an output of a shape the harness does not capture";
      }
      return "an output block";
   }
   if (vars.empty()) {
      return "no output to capture";
   }
   for (uint32_t id : vars) {
      op(spv::OpDecorate, {id, spv::DecorationXfbStride, offset});
   }
   *stride = offset;
   // Capability after the last capability, the mode after the entry
   // point, the decorations after the last annotation.
   const std::vector<SpirvInst> insts = SpirvTest_Instructions(w);
   size_t lastCapability = 0, entry = 0, lastAnnotation = 0, firstType = 0;
   size_t at = 5;
   uint32_t entryId = 0;
   for (size_t i = 0; i < insts.size(); i++) {
      const uint32_t words = uint32_t(insts[i].operands.size() + 1);
      at += words;
      switch (insts[i].opcode) {
      case spv::OpCapability: lastCapability = at; break;
      case spv::OpEntryPoint:
         if (entry == 0) {
            entry = at;
            entryId = insts[i].operands[1];
         }
         break;
      case spv::OpDecorate:
      case spv::OpMemberDecorate:
      case spv::OpDecorationGroup:
      case spv::OpGroupDecorate:
      case spv::OpGroupMemberDecorate:
      case spv::OpDecorateId:
      case spv::OpDecorateString:
      case spv::OpMemberDecorateString:
         lastAnnotation = at;
         break;
      default:
         if (firstType == 0 && insts[i].opcode >= spv::OpTypeVoid && insts[i].opcode <= spv::OpTypeForwardPointer) {
            firstType = at - words;
         }
         break;
      }
   }
   if (lastAnnotation == 0) {
      lastAnnotation = firstType;
   }
   if (entry == 0 || lastCapability == 0 || lastAnnotation == 0) {
      return "a module without its sections";
   }
   out->clear();
   for (size_t i = 0; i < w.size(); i++) {
      if (i == lastCapability) {
         out->insert(out->end(), {2u << 16 | spv::OpCapability, spv::CapabilityTransformFeedback});
      }
      if (i == entry) {
         out->insert(out->end(), {3u << 16 | spv::OpExecutionMode, entryId, spv::ExecutionModeXfb});
      }
      if (i == lastAnnotation) {
         out->insert(out->end(), decorations.begin(), decorations.end());
      }
      out->push_back(w[i]);
   }
   return "";
}

uint32_t AttributeFormat(char cls, uint32_t width)
{
   // R32, R32G32, R32G32B32, R32G32B32A32 of each class.
   static constexpr uint32_t kFormats[3][4] = {{100, 103, 106, 109}, {99, 102, 105, 108}, {98, 101, 104, 107}};
   return kFormats[cls == 'f' ? 0 : cls == 'i' ? 1 : 2][width - 1];
}

constexpr uint32_t kCapturedVertices = 6;

TEST_P(VkrRoutesShard, VertexShadersCaptureTheSameOutputsOnBothRoutes)
{
   if (!gpu) {
      GTEST_SKIP() << noGpu;
   }
   if (!std::filesystem::exists(sm4test::CorpusDir(SM4_CORPUS_DIR) / "manifest.tsv")) {
      GTEST_SKIP() << "no shader corpus";
   }
   Prepare();
   const StageTally tally = RunStage("vs", GetParam(), kShards, [&](const std::string &file, const Routes &r) -> std::string {
      const ModuleInfo ti = ReadModule(r.targi);
      // Vertex buffer 0: every input location the TARGI route's module
      // reads, 16 bytes each, seeded per vertex.
      GpuDraw a, b;
      std::vector<GpuVertexAttribute> attributes;
      uint32_t highest = 0;
      std::vector<std::pair<uint32_t, IoShape>> inputs;
      for (const SpirvInst &v : ti.inputs) {
         const uint32_t id = v.operands[1];
         if (ti.builtIn.count(id)) {
            continue;
         }
         IoShape shape;
         if (!ti.location.count(id) || !ShapeOf(ti, v.operands[0], &shape) || shape.count != 0 ||
             (ti.component.count(id) && ti.component.at(id) != 0)) {
            return "an input of a shape the harness does not make";
         }
         inputs.push_back({ti.location.at(id), shape});
         highest = std::max(highest, ti.location.at(id) + 1);
      }
      const uint32_t stride = std::max(highest, 1u) * 16;
      std::vector<uint8_t> data(size_t(stride) * kCapturedVertices);
      for (const auto &[location, shape] : inputs) {
         attributes.push_back({location, AttributeFormat(shape.cls, shape.width), location * 16});
         for (uint32_t vtx = 0; vtx < kCapturedVertices; vtx++) {
            for (uint32_t c = 0; c < shape.width; c++) {
               const uint32_t bits = VaryingBits(shape.cls, location, c, vtx);
               memcpy(data.data() + vtx * stride + location * 16 + c * 4, &bits, 4);
            }
         }
      }
      std::vector<uint32_t> ta, tb;
      uint32_t sa = 0, sb = 0;
      std::string why = WithCapture(r.targi, &ta, &sa);
      if (why.empty()) {
         why = WithCapture(r.spirv, &tb, &sb);
      }
      if (!why.empty()) {
         return why;
      }
      if (sa != sb) {
         return "=the routes write " + std::to_string(sa) + " against " + std::to_string(sb) + " output bytes";
      }
      for (GpuDraw *d : {&a, &b}) {
         d->topology = 3;  // a triangle list captures its vertices in order
         d->vertexCount = kCapturedVertices;
         d->rasterizerDiscard = true;
         d->vertexData = data;
         d->vertexStride = stride;
         d->vertexAttributes = attributes;
         d->xfbBufferSizes = {sa * kCapturedVertices};
      }
      a.shaders = {{0, ta}};
      b.shaders = {{0, tb}};
      why = MakeBindings(r.targi, &a.bindings);
      if (why.empty()) {
         why = MakeBindings(r.spirv, &b.bindings);
      }
      if (!why.empty()) {
         return why;
      }
      return CompareDraws(file, a, b);
   });
   tally.Print("vertex");
   RecordProperty("compared", std::to_string(tally.compared));
   EXPECT_GT(tally.compared, 0u);
   EXPECT_EQ(tally.invalid, "");
   EXPECT_EQ(tally.differed, "");
   Restore();
}

INSTANTIATE_TEST_SUITE_P(Shards, VkrRoutesShard, ::testing::Range(0u, kShards));

}  // namespace
