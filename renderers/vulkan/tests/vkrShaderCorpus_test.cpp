// Every sm4/ corpus shader that the SM4 translator accepts becomes a shader
// object with a variant (the stage's filler, every declared resource and UAV
// bound) whose module lavapipe creates under validation; each module is
// also validated in process. Skips without CORVEL_CORPUS_DIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "lib/stateFFP/tests/sm4ParseTestUtil.h"
#include "lib/stateFFP/tests/sm4TransTestUtil.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/targi/targiScan.h"
#include "platform/qelbase/logCapture.h"
#include "public/spirvDebug.h"
#include "renderers/vulkan/testsupport/vkrFirstKey.h"
#include "renderers/vulkan/tests/vkrShaderTestUtil.h"
#include "renderers/vulkan/vkrPipeline.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

// Programs the TARGI-to-SPIR-V translator refuses (its own corpus test
// lists them too); a module for one of them fails the test so that the
// entry is taken out.
// None at present.
const std::vector<std::string> kTranslatorRefusals = {};

bool TranslatorRefuses(const std::string &file)
{
   for (const std::string &f : kTranslatorRefusals) {
      if (file == f) {
         return true;
      }
   }
   return false;
}

uint32_t gInvalid;
bool ValidateInProcess(const uint32_t *words, uint32_t count, uint32_t version)
{
   if (!SPIRVDebug_Validate(words, count, version)) {
      gInvalid++;
   }
   return true;  // counted, not stopped
}

class VkrShaderCorpus : public vkrshadertest::ShaderDeviceTest {};

TEST_F(VkrShaderCorpus, EveryTranslatedSM4ShaderGetsAModule)
{
   const std::filesystem::path dir = sm4test::CorpusDir(SM4_CORPUS_DIR);
   if (!std::filesystem::exists(dir / "manifest.tsv")) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   // Modules are checked in process and by the validation layer.
   vkrshadertest::gDoubles.spirvVal = false;
   QELConfig.qel_vk_validate = true;
   QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(SPIRV_TOOLS_LIB);
   static const VKRShaderHooks hooks = {vkrshadertest::Translate, ValidateInProcess,
                                        vkrshadertest::RecordDump};
   VKR_Shader_SetHooks(&hooks);
   gInvalid = 0;
   const Shim3DHostCaps caps = sm4test::Caps(true);
   std::map<std::string, uint32_t> made;
   std::string failures;
   uint32_t shadersMade = 0;
   for (const sm4test::CorpusEntry &e : sm4test::ReadManifest(dir)) {
      if (e.file.rfind("sm4/", 0) != 0) {
         continue;
      }
      const auto dxbc = sm4test::ReadDxbc(sm4test::ReadBytes(dir / e.file));
      if (!dxbc) {
         continue;
      }
      const sm4test::Translation t = [&] {
         LogCapture quiet;  // refusals log
         return sm4test::TranslateStream(dxbc->stream, caps);
      }();
      if (!t.translated) {
         continue;
      }
      const uint32_t type = TARGIFormat_ShaderType(t.program);
      VKRShader *s = VKR_Shader_CreateFromTARGI(dev, type, 100 + shadersMade, t.program, nullptr);
      if (s == nullptr) {
         continue;  // the scan refuses it
      }
      shaders.push_back(s);
      shadersMade++;
      TARGIScanInfo scan{};
      TARGIScanResourceInfo res{};
      if (!TARGIScan_ScanProgram(t.program, type, &scan, nullptr, &res)) {
         made["resource pairs past the scan's table"]++;  // no return types to bind with
         continue;
      }
      const vkrfirstkey::BoundViews views(scan, res);
      VKRShaderKey key;
      vkrfirstkey::Fill(dev, s, type, views, &key);
      const uint32_t translationsBefore = vkrshadertest::gDoubles.translations;
      LogCapture log;
      VKRShaderVariant *v = VKR_NewShaderVariant(dev, s, &key);
      if (v->tooManyUniformBuffers) {
         made[e.stage + " over the stage's uniform buffers"]++;
         continue;
      }
      if (TranslatorRefuses(e.file)) {
         if (v->module != VK_NULL_HANDLE) {
            failures += e.file + " (listed as refused, now translated)\n";
         }
         continue;
      }
      if (v->module == VK_NULL_HANDLE) {
         failures += e.file + (vkrshadertest::gDoubles.translations == translationsBefore ? " (not translated)"
                                                                           : " (no module)") + "\n";
         continue;
      }
      made[e.stage]++;
      // A vertex variant gets a pipeline that discards its primitives, a
      // compute variant its compute pipeline, both from the variant's layout.
      if (type == TARGI_SHADER_VERT || type == TARGI_SHADER_COMP) {
         const VkDescriptorSetLayout setLayout =
            v->hasBindings ? VKR_CommandEncoder_GetSetLayout(enc, v) : dev->emptyDescriptorSetLayout;
         VkPipeline pipeline = VK_NULL_HANDLE;
         VkPipelineLayout layout = VK_NULL_HANDLE;
         bool ok = setLayout != VK_NULL_HANDLE;
         if (ok && type == TARGI_SHADER_COMP) {
            ok = VKR_ComputePipeline_Create(dev, v->module, setLayout, v->key.pushConstantSize,
                                            &pipeline, &layout);
            VK.DestroyPipeline(dev->device, pipeline, VK.allocator);
            VK.DestroyPipelineLayout(dev->device, layout, VK.allocator);
         } else if (ok) {
            VKRPipelineKey k;
            VKR_Pipeline_InitKey(&k);
            k.shaderModules[0] = v->module;
            for (VkDescriptorSetLayout &l : k.setLayouts) {
               l = dev->emptyDescriptorSetLayout;
            }
            k.setLayouts[0] = setLayout;
            if (v->key.pushConstantSize != 0) {
               k.pushConstantStages = 0x1;
               k.pushConstantRanges[0] = {0, v->key.pushConstantSize};
            }
            k.rasterizerDiscard = 1;
            k.viewportCount = 1;
            k.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
            k.sampleCount = k.attachmentSamples = 1;
            k.vertexBindingCount = 1;
            k.vertexBindings[0] = {0, 16 * 32, VK_VERTEX_INPUT_RATE_VERTEX};
            for (uint32_t r = 0; r < 32; r++) {
               if ((s->scan.inputRegs >> r) & 1) {
                  k.vertexAttributes[k.vertexAttributeCount++] = {r, 0, VK_FORMAT_R32G32B32A32_SFLOAT,
                                                                  16 * r};
               }
            }
            bool hit;
            ok = VKR_Pipeline_GetOrCreate(dev, enc->pipelineCache, &k, VK_NULL_HANDLE, &pipeline,
                                          &layout, &hit);
         }
         if (!ok) {
            failures += e.file + " (no pipeline)\n";
         } else {
            made[e.stage + " pipelines"]++;
         }
      }
      // Each variant goes once the next shader is made: keep the device small.
      VKR_PipelineCache_EvictShader(enc->pipelineCache, s);
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      VKR_Shader_Release(dev, s);
      shaders.pop_back();
   }
   std::string summary;
   for (const auto &m : made) {
      summary += m.first + ": " + std::to_string(m.second) + "\n";
   }
   RecordProperty("variants", summary);
   EXPECT_GT(shadersMade, 0u);
   EXPECT_EQ(failures, "") << summary;
   EXPECT_EQ(gInvalid, 0u);
   QELConfig.qel_spirv_libSPIRVTools = nullptr;
}

}  // namespace
