// A started renderer on lavapipe through the test layer, which logs the
// command-recording calls and submissions: tests read what the renderer
// recorded from that log.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "renderers/vulkan/tests/vkrFixture.h"
#include "tools/vktestlayer/vkTestLayer.h"

// While it lives the test layer fails the named vkCreate* call (nothing is
// made, VK_ERROR_OUT_OF_HOST_MEMORY).
class VkTestFailCreate {
 public:
   explicit VkTestFailCreate(const char *call) { setenv("CORVEL_VKTEST_FAIL_CREATE", call, 1); }
   ~VkTestFailCreate() { unsetenv("CORVEL_VKTEST_FAIL_CREATE"); }
   VkTestFailCreate(const VkTestFailCreate &) = delete;
   VkTestFailCreate &operator=(const VkTestFailCreate &) = delete;
};

class VkrLayerTest : public VkrDeviceTest {
 protected:
   void Configure() override
   {
      // The validation layer stays reachable beside the test layer.
      setenv("VK_LAYER_PATH", VKR_TEST_LAYER_DIR ":/usr/share/vulkan/explicit_layer.d", 1);
      setenv("VK_INSTANCE_LAYERS", "VK_LAYER_CORVEL_test", 1);
      ConfigureLayer();
   }
   virtual void ConfigureLayer() {}
   void TearDown() override
   {
      VkrDeviceTest::TearDown();
      unsetenv("VK_INSTANCE_LAYERS");
      unsetenv("VK_LAYER_PATH");
      unsetenv("CORVEL_VKTEST_HIDE_EXTENSION");
      unsetenv("CORVEL_VKTEST_FAIL_SHADER_MODULE");
      unsetenv("CORVEL_VKTEST_FAIL_CREATE");
   }
   static void *Layer()
   {
      void *layer = dlopen(VKR_TEST_LAYER_DIR "/libVkLayer_corvel_test.so", RTLD_NOW | RTLD_NOLOAD);
      EXPECT_NE(layer, nullptr) << "the test layer is not loaded";
      return layer;
   }
   // The calls logged since the last ClearCalls, oldest first.
   static std::vector<std::string> Calls()
   {
      std::vector<std::string> out;
      void *layer = Layer();
      if (layer == nullptr) {
         return out;
      }
      auto get = reinterpret_cast<VkTestLayer_GetCallLogFn>(dlsym(layer, "VkTestLayer_GetCallLog"));
      EXPECT_NE(get, nullptr);
      if (get != nullptr) {
         std::vector<const char *> names(get(nullptr, 0));
         names.resize(get(names.data(), static_cast<uint32_t>(names.size())));
         out.assign(names.begin(), names.end());
      }
      dlclose(layer);
      return out;
   }
   static void ClearCalls()
   {
      if (void *layer = Layer()) {
         auto clear =
            reinterpret_cast<VkTestLayer_ClearCallLogFn>(dlsym(layer, "VkTestLayer_ClearCallLog"));
         EXPECT_NE(clear, nullptr);
         if (clear != nullptr) {
            clear();
         }
         dlclose(layer);
      }
   }
};
