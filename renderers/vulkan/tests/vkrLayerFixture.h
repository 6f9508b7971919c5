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
   // setenv copies the string and replaces an earlier value, so the argument need not outlive the
   // constructor. Two live objects do not nest: the second replaces the first one's name, and
   // whichever is destroyed first clears the variable for both.
   explicit VkTestFailCreate(const char *call) { setenv("CORVEL_VKTEST_FAIL_CREATE", call, 1); }
   ~VkTestFailCreate() { unsetenv("CORVEL_VKTEST_FAIL_CREATE"); }
   // A copy's destructor would clear the variable while the original object still counts on it.
   VkTestFailCreate(const VkTestFailCreate &) = delete;
   VkTestFailCreate &operator=(const VkTestFailCreate &) = delete;
};

// Switches the layer on through the environment and reads its records back through getters looked
// up by name in the loaded library. The records live in the library, so a test calls ClearCalls
// just before the part it wants to look at.
class VkrLayerTest : public VkrDeviceTest {
 protected:
   // The Vulkan loader reads the two layer variables when an instance is made, so they have to be
   // set before the renderer starts.
   void Configure() override
   {
      // The validation layer stays reachable beside the test layer.
      setenv("VK_LAYER_PATH", VKR_TEST_LAYER_DIR ":/usr/share/vulkan/explicit_layer.d", 1);
      setenv("VK_INSTANCE_LAYERS", "VK_LAYER_CORVEL_test", 1);
      ConfigureLayer();
   }
   // Runs after the layer variables are set, so a derived fixture can add knobs of its own or
   // replace those values.
   virtual void ConfigureLayer() {}
   void TearDown() override
   {
      // The base teardown goes first and still sees the environment the device ran with. The
      // environment belongs to the process, so whatever stayed set would reach the next test.
      VkrDeviceTest::TearDown();
      unsetenv("VK_INSTANCE_LAYERS");
      unsetenv("VK_LAYER_PATH");
      // Configure sets neither this variable nor those below. They are cleared here for tests that
      // set them, and unsetting a name that is not set does no harm.
      unsetenv("CORVEL_VKTEST_HIDE_EXTENSION");
      unsetenv("CORVEL_VKTEST_FAIL_SHADER_MODULE");
      unsetenv("CORVEL_VKTEST_FAIL_CREATE");
      for (const char *knob : {"CORVEL_VKTEST_MAX_SAMPLER_ALLOCATIONS",
                               "CORVEL_VKTEST_MAX_CUSTOM_BORDER_SAMPLERS",
                               "CORVEL_VKTEST_MAX_SAMPLER_LOD_BIAS",
                               "CORVEL_VKTEST_MAX_TEXEL_BUFFER_ELEMENTS",
                               "CORVEL_VKTEST_TEXEL_BUFFER_ALIGNMENT"}) {
         unsetenv(knob);
      }
   }
   static void *Layer()
   {
      // RTLD_NOLOAD gives a handle only if the library is already in the process, so a second copy
      // with empty records is never opened. Each successful call takes a reference that the caller
      // gives back with dlclose.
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
         // The first call, without a buffer, gives the number of names; the second fills the
         // buffer, and its result trims the vector to what was written.
         std::vector<const char *> names(get(nullptr, 0));
         names.resize(get(names.data(), static_cast<uint32_t>(names.size())));
         // The names are copied into strings here, so the result no longer depends on the layer's
         // own storage.
         out.assign(names.begin(), names.end());
      }
      dlclose(layer);
      return out;
   }
   // The layer's records of one kind since the last ClearCalls.
   template <typename T, typename Fn>
   static std::vector<T> Records(const char *getter)
   {
      std::vector<T> out;
      if (void *layer = Layer()) {
         // dlsym carries no type, so the getter's name, Fn and T have to agree; the compiler
         // cannot notice a mismatch.
         auto get = reinterpret_cast<Fn>(dlsym(layer, getter));
         EXPECT_NE(get, nullptr) << getter;
         if (get != nullptr) {
            out.resize(get(nullptr, 0));
            out.resize(get(out.data(), static_cast<uint32_t>(out.size())));
         }
         dlclose(layer);
      }
      return out;
   }
   static std::vector<VkTestLayerSampler> SamplerInfos()
   {
      return Records<VkTestLayerSampler, VkTestLayer_GetSamplerInfosFn>("VkTestLayer_GetSamplerInfos");
   }
   static std::vector<VkTestLayerBufferView> BufferViewInfos()
   {
      return Records<VkTestLayerBufferView, VkTestLayer_GetBufferViewInfosFn>(
         "VkTestLayer_GetBufferViewInfos");
   }
   static VkTestLayerDestroys Destroys()
   {
      VkTestLayerDestroys d{};
      if (void *layer = Layer()) {
         auto get = reinterpret_cast<VkTestLayer_GetDestroysFn>(dlsym(layer, "VkTestLayer_GetDestroys"));
         EXPECT_NE(get, nullptr);
         if (get != nullptr) {
            get(&d);
         }
         dlclose(layer);
      }
      return d;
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
