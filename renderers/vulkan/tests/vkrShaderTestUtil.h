// Shader tests on lavapipe: the translation seam counts calls, can answer
// with an empty result and runs spirv-val on every module it hands on; the
// validation and dump seams are recording doubles.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hostops/shim/tests/spirvTestUtil.h"
#include "renderers/vulkan/tests/vkrLayerFixture.h"
#include "renderers/vulkan/vkrShader.h"

namespace vkrshadertest {

// Replaces the renderer's shader hooks with functions that log into one shared record, gDoubles,
// and wraps them in a fixture. SetUp resets the record and then installs the hooks, so a test sets
// its flags in its own body, after SetUp. TearDown waits for the encoder, releases the shaders,
// removes the hooks and then fails the test if spirv-val complained about a module.
struct Dump {
   uint64_t h1, h2;
   uint32_t id, stage;
   uint32_t bytes;
};

struct Doubles {
   uint32_t translations = 0;
   bool translateEmpty = false;
   bool spirvVal = true;               // run spirv-val on every module
   std::vector<std::string> invalid;   // spirv-val's complaints
   uint32_t validations = 0;
   bool validateAnswer = true;
   std::vector<Dump> dumps;
};
inline Doubles gDoubles;

inline SPIRVWords Translate(uint32_t shaderId, uint32_t stage, const TARGIProgram *program,
                            const TARGIScanInfo *scan, const SPIRVBindingLayout *layout,
                            const SPIRVVariantKey *key, const uint32_t *linkedOutputs,
                            const int32_t *extraBases, const SPIRVTranslateOptions *options)
{
   gDoubles.translations++;
   if (gDoubles.translateEmpty) {
      return {nullptr, 0};
   }
   SPIRVWords w = TARGI2SPIRV_Translate(shaderId, stage, program, scan, layout, key, linkedOutputs,
                                        extraBases, options);
   // An empty answer from the translator itself is passed on without being checked; sizeBytes
   // counts bytes, hence the division by 4.
   if (w.sizeBytes != 0 && gDoubles.spirvVal) {
      std::vector<uint32_t> words(w.words, w.words + w.sizeBytes / 4);
      std::string e = SpirvTest_Validate(words);
      if (!e.empty()) {
         gDoubles.invalid.push_back(e);
      }
   }
   return w;
}

inline bool Validate(const uint32_t *, uint32_t, uint32_t)
{
   gDoubles.validations++;
   return gDoubles.validateAnswer;
}

inline void RecordDump(const void *, uint32_t bytes, uint64_t h1, uint64_t h2, uint32_t id,
                       uint32_t stage)
{
   gDoubles.dumps.push_back({h1, h2, id, stage, bytes});
}

inline void InstallDoubles()
{
   gDoubles = Doubles{};
   // The table is static so that the pointer handed to the renderer outlives this function.
   static const VKRShaderHooks hooks = {Translate, Validate, RecordDump};
   VKR_Shader_SetHooks(&hooks);
}

// A renderer through the test layer with the doubles installed; shaders
// made with Make are released at tear-down.
class ShaderDeviceTest : public VkrLayerTest {
 protected:
   void SetUp() override
   {
      VkrLayerTest::SetUp();
      InstallDoubles();
   }
   void TearDown() override
   {
      // Without a device there is nothing to wait for or release, yet the hooks are still removed
      // below.
      if (VKRenderer.device != nullptr) {
         // The encoder is synchronised before the releases, so commands it still holds cannot meet
         // a released shader.
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         for (VKRShader *s : shaders) {
            VKR_Shader_Release(dev, s);
         }
      }
      shaders.clear();
      VKR_Shader_SetHooks(nullptr);
      // The streamed message is evaluated only on failure, so invalid[0] is not read from an empty
      // list.
      EXPECT_TRUE(gDoubles.invalid.empty()) << gDoubles.invalid[0];
      VkrLayerTest::TearDown();
   }
   VKRShader *Make(uint32_t type, const std::string &text, uint32_t id = 7)
   {
      VKRShader *s = VKR_Shader_CreateFromText(dev, type, id, text.c_str());
      EXPECT_NE(s, nullptr) << text;
      if (s != nullptr) {
         shaders.push_back(s);
      }
      return s;
   }
   // Counts the recorded Vulkan calls of that name, so a test can compare the number before and
   // after a step.
   static uint32_t ModulesMade()
   {
      uint32_t n = 0;
      for (const std::string &c : Calls()) {
         n += c == "vkCreateShaderModule" ? 1 : 0;
      }
      return n;
   }
   std::vector<VKRShader *> shaders;
};

}  // namespace vkrshadertest
