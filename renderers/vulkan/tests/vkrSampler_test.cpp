// Samplers on lavapipe under validation: the create info of a guest
// description (filters, address modes, LOD bias, anisotropy, comparison,
// border colours), the custom-border and allocation budgets, the guest
// values outside the tables, and the YCbCr filter rule.
#include <gtest/gtest.h>

#include "platform/qelbase/logCapture.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/tests/vkrLayerFixture.h"
#include "renderers/vulkan/vkrSampler.h"

namespace {

Shim3DSamplerDesc Desc(uint32_t address = 1)
{
   Shim3DSamplerDesc d{};
   d.addressU = d.addressV = d.addressW = address;
   d.mipFilter = 1;
   d.magFilter = d.minFilter = 2;
   d.maxLOD = 1000.0f;
   d.maxAnisotropy = 1;
   return d;
}

class VkrSampler : public VkrDeviceTest {
 protected:
   VkSamplerCreateInfo Fill(const Shim3DSamplerDesc &d, bool *custom = nullptr)
   {
      VkSamplerCreateInfo info;
      bool c = false;
      VKR_Sampler_FillCreateInfo(dev, &d, &info, &border_, &c);
      if (custom != nullptr) {
         *custom = c;
      }
      return info;
   }
   VkSamplerCustomBorderColorCreateInfoEXT border_;
};

TEST_F(VkrSampler, FiltersAddressModesAndComparison)
{
   Shim3DSamplerDesc d = Desc();
   d.mipFilter = 2;
   d.magFilter = 1;
   d.compareEnable = 1;
   d.compareFunc = 4;
   d.minLOD = 0.5f;
   d.maxLOD = 3.0f;
   VkSamplerCreateInfo i = Fill(d);
   EXPECT_EQ(i.magFilter, VK_FILTER_NEAREST);
   EXPECT_EQ(i.minFilter, VK_FILTER_LINEAR);
   EXPECT_EQ(i.mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
   EXPECT_EQ(i.compareEnable, VK_TRUE);
   EXPECT_EQ(i.compareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
   EXPECT_EQ(i.minLod, 0.5f);
   EXPECT_EQ(i.maxLod, 3.0f);
   EXPECT_EQ(i.borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK); // no border mode

   struct Mode {
      uint32_t guest;
      VkSamplerAddressMode vk;
   };
   const Mode modes[] = {
      {1, VK_SAMPLER_ADDRESS_MODE_REPEAT},
      {2, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT},
      {3, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
      {4, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER},
      {5, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE},
      {6, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
      // Guest values outside the table clamp to the edge.
      {0, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
      {7, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
   };
   LogCapture capture;
   for (const Mode &m : modes) {
      Shim3DSamplerDesc x = Desc();
      x.addressV = m.guest;
      EXPECT_EQ(Fill(x).addressModeV, m.vk) << m.guest;
   }
   EXPECT_GE(capture.Count("Sampler address mode"), 1u);
   // A comparison function above 8 compares ALWAYS.
   d.compareFunc = 9;
   EXPECT_EQ(Fill(d).compareOp, VK_COMPARE_OP_ALWAYS);
   d.compareFunc = 0;
   EXPECT_EQ(Fill(d).compareOp, VK_COMPARE_OP_ALWAYS);
   EXPECT_EQ(capture.Count("Sampler comparison function 9"), 1u);
   // Filters outside the table are the host's own values: they stop.
   Shim3DSamplerDesc bad = Desc();
   bad.magFilter = 3;
   EXPECT_DEATH(Fill(bad), "NOT_IMPLEMENTED renderers/vulkan/vkrSampler");
   bad = Desc();
   bad.mipFilter = 3;
   EXPECT_DEATH(Fill(bad), "NOT_IMPLEMENTED renderers/vulkan/vkrSampler");
}

TEST_F(VkrSampler, AnisotropyAndNonSeamlessCubes)
{
   ASSERT_TRUE(dev->vendor.llvmpipe);
   Shim3DSamplerDesc d = Desc();
   d.maxAnisotropy = 8;
   EXPECT_EQ(Fill(d).anisotropyEnable, VK_FALSE);
   EXPECT_EQ(Fill(d).maxAnisotropy, 1.0f);
   QELConfig.qel_vk_EnableSWAnisotropicFiltering = true;
   d.maxAnisotropy = 0;
   EXPECT_EQ(Fill(d).anisotropyEnable, VK_TRUE);
   EXPECT_EQ(Fill(d).maxAnisotropy, 1.0f);
   d.maxAnisotropy = 1;
   EXPECT_EQ(Fill(d).anisotropyEnable, VK_FALSE);
   d.maxAnisotropy = 1000;
   EXPECT_EQ(Fill(d).maxAnisotropy, dev->props.limits.maxSamplerAnisotropy);
   VKRSampler *s = VKR_Sampler_Create(dev, &d); // valid on the device
   EXPECT_NE(s->sampler, VK_NULL_HANDLE);
   VKR_Sampler_Destroy(dev, s);
   QELConfig.qel_vk_EnableSWAnisotropicFiltering = false;

   d = Desc();
   d.callerFlag = 1;
   const bool ext = dev->ext.nonSeamlessCubeMap && dev->nonSeamlessFeatures.nonSeamlessCubeMap;
   EXPECT_EQ(Fill(d).flags, ext ? VkSamplerCreateFlags(VK_SAMPLER_CREATE_NON_SEAMLESS_CUBE_MAP_BIT_EXT) : 0u);
   d.callerFlag = 0;
   EXPECT_EQ(Fill(d).flags, 0u);
   dev->ext.nonSeamlessCubeMap = 0;
   d.callerFlag = 1;
   EXPECT_EQ(Fill(d).flags, 0u);
}

// The device reports no custom border colours, a LOD bias of at most 15 and
// room for kSamplerLimit samplers.
constexpr uint32_t kSamplerLimit = 6;
class VkrSamplerReported : public VkrLayerTest {
 protected:
   void ConfigureLayer() override
   {
      setenv("CORVEL_VKTEST_MAX_CUSTOM_BORDER_SAMPLERS", "0", 1);
      setenv("CORVEL_VKTEST_MAX_SAMPLER_LOD_BIAS", "15", 1);
      setenv("CORVEL_VKTEST_MAX_SAMPLER_ALLOCATIONS", std::to_string(kSamplerLimit).c_str(), 1);
   }
   VkSamplerCreateInfo Fill(const Shim3DSamplerDesc &d, bool *custom)
   {
      VkSamplerCreateInfo info;
      VkSamplerCustomBorderColorCreateInfoEXT border;
      VKR_Sampler_FillCreateInfo(dev, &d, &info, &border, custom);
      return info;
   }
   // The create info the device was handed for a sampler of `d`.
   VkTestLayerSampler Made(const Shim3DSamplerDesc &d)
   {
      ClearCalls();
      VKRSampler *s = VKR_Sampler_Create(dev, &d);
      EXPECT_NE(s->sampler, VK_NULL_HANDLE);
      VKR_Sampler_Destroy(dev, s);
      const std::vector<VkTestLayerSampler> made = SamplerInfos();
      EXPECT_EQ(made.size(), 1u);
      return made.empty() ? VkTestLayerSampler{} : made.back();
   }
};

// With no custom border colours a guest colour takes the nearest of the
// three fixed ones (logged once per colour); the LOD bias is cut at the
// device's maximum.
TEST_F(VkrSamplerReported, BorderColoursAndLodBiasWithinTheReportedLimits)
{
   ASSERT_EQ(dev->customBorderColorBudget, 0u);
   ASSERT_EQ(dev->props.limits.maxSamplerLodBias, 15.0f);
   struct Case {
      const char *name;
      float rgba[4];
      VkBorderColor expected;
   };
   const Case cases[] = {
      {"white", {1, 1, 1, 1}, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE},
      {"transparent black", {0, 0, 0, 0}, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
      {"opaque black", {0, 0, 0, 1}, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK},
      {"half alpha black", {0, 0, 0, 0.5f}, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK},
      {"light grey, no alpha", {0.6f, 0.6f, 0.6f, 0}, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE},
      {"dark red, low alpha", {0.5f, 0, 0, 0.2f}, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
   };
   LogCapture capture;
   for (const Case &c : cases) {
      Shim3DSamplerDesc d = Desc(4);
      memcpy(d.borderColor, c.rgba, sizeof c.rgba);
      bool custom = true;
      EXPECT_EQ(Fill(d, &custom).pNext, nullptr) << c.name;
      EXPECT_FALSE(custom) << c.name;
      EXPECT_EQ(Made(d).borderColor, uint32_t(c.expected)) << c.name;
   }
   EXPECT_EQ(capture.Count("Border Color Not Supported: (0.000000, 0.000000, 0.000000, 0.500000)"), 1u);
   EXPECT_EQ(capture.Count("Border Color Not Supported"), 1u);

   Shim3DSamplerDesc d = Desc();
   d.lodBias = 100.0f;
   EXPECT_EQ(Made(d).mipLodBias, 15.0f);
   d.lodBias = -100.0f;
   EXPECT_EQ(Made(d).mipLodBias, -15.0f);
   d.lodBias = 2.5f;
   EXPECT_EQ(Made(d).mipLodBias, 2.5f);
}

// With the limit one above the samplers alive, the next sampler is made,
// the second after it shares the default sampler (logged once), and
// destroying a shared one destroys nothing.
TEST_F(VkrSamplerReported, PastTheAllocationLimitSamplersShareTheDefault)
{
   ASSERT_EQ(dev->props.limits.maxSamplerAllocationCount, kSamplerLimit);
   ASSERT_LT(dev->numSamplers, kSamplerLimit);
   Shim3DSamplerDesc d = Desc();
   std::vector<VKRSampler *> fill;
   while (dev->numSamplers + 1 < kSamplerLimit) {
      fill.push_back(VKR_Sampler_Create(dev, &d));
      ASSERT_EQ(fill.back()->shared, 0u);
   }
   const uint32_t live = dev->numSamplers;
   LogCapture capture;
   ClearCalls();
   VKRSampler *a = VKR_Sampler_Create(dev, &d);
   VKRSampler *b = VKR_Sampler_Create(dev, &d);
   VKRSampler *c = VKR_Sampler_Create(dev, &d);
   EXPECT_EQ(SamplerInfos().size(), 1u) << "only the first is made";
   EXPECT_EQ(a->shared, 0u);
   EXPECT_NE(a->sampler, dev->defaultVkSampler);
   EXPECT_EQ(b->shared, 1u);
   EXPECT_EQ(b->sampler, dev->defaultVkSampler);
   EXPECT_EQ(c->shared, 1u);
   EXPECT_EQ(capture.Count("Vulkan Renderer: Too many samplers (" + std::to_string(live + 2) + ")"),
             1u);
   EXPECT_EQ(capture.Count("Too many samplers"), 1u);
   EXPECT_EQ(dev->numSamplers, live + 3);
   const uint32_t destroyed = Destroys().samplers;
   VKR_Sampler_Destroy(dev, b);
   VKR_Sampler_Destroy(dev, c);
   EXPECT_EQ(Destroys().samplers, destroyed) << "the default sampler stays";
   VKR_Sampler_Destroy(dev, a);
   EXPECT_EQ(Destroys().samplers, destroyed + 1);
   EXPECT_EQ(dev->numSamplers, live);
   EXPECT_EQ(VKRDevice_GetDefaultSampler(dev), dev->defaultVkSampler);
   for (VKRSampler *s : fill) {
      VKR_Sampler_Destroy(dev, s);
   }
}

// The device reports one custom border colour.
class VkrSamplerOneCustomBorder : public VkrLayerTest {
 protected:
   void ConfigureLayer() override { setenv("CORVEL_VKTEST_MAX_CUSTOM_BORDER_SAMPLERS", "1", 1); }
};

// The one custom colour is taken by the first sampler that needs it (the
// device is handed the guest's colour), a second falls back to a fixed
// colour, and the unit comes back when its sampler is destroyed.
TEST_F(VkrSamplerOneCustomBorder, ACustomBorderUnitIsTakenAndGivenBack)
{
   if (!dev->ext.customBorderColor || !dev->customBorderFeatures.customBorderColorWithoutFormat) {
      GTEST_SKIP() << "no custom border colours";
   }
   ASSERT_EQ(dev->customBorderColorBudget, 1u);
   Shim3DSamplerDesc d = Desc();
   d.addressW = 4;
   d.borderColor[0] = 0.25f;
   d.borderColor[3] = 1.0f;
   ClearCalls();
   VKRSampler *a = VKR_Sampler_Create(dev, &d);
   EXPECT_EQ(a->customBorder, 1u);
   EXPECT_EQ(dev->customBorderColorBudget, 0u);
   VKRSampler *b = VKR_Sampler_Create(dev, &d);
   EXPECT_EQ(b->customBorder, 0u);
   const std::vector<VkTestLayerSampler> made = SamplerInfos();
   ASSERT_EQ(made.size(), 2u);
   EXPECT_EQ(made[0].borderColor, uint32_t(VK_BORDER_COLOR_FLOAT_CUSTOM_EXT));
   EXPECT_EQ(made[0].customBorder[0], 0.25f);
   EXPECT_EQ(made[0].customBorder[3], 1.0f);
   EXPECT_NE(made[1].borderColor, uint32_t(VK_BORDER_COLOR_FLOAT_CUSTOM_EXT));
   VKR_Sampler_Destroy(dev, a);
   EXPECT_EQ(dev->customBorderColorBudget, 1u);
   VKR_Sampler_Destroy(dev, b);
   EXPECT_EQ(dev->customBorderColorBudget, 1u);
   VKRSampler *c = VKR_Sampler_Create(dev, &d);
   EXPECT_EQ(c->customBorder, 1u) << "the unit came back";
   VKR_Sampler_Destroy(dev, c);
}

TEST(VkrSamplerYcbcr, OddSlotsFilterLinearlyWhenTheFormatDoes)
{
   const VkFormatFeatureFlags linear =
      VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT;
   const VkFormatFeatureFlags plain = VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
   EXPECT_EQ(VKR_Sampler_YcbcrFilter(1, linear), VK_FILTER_LINEAR);
   EXPECT_EQ(VKR_Sampler_YcbcrFilter(3, plain), VK_FILTER_LINEAR);
   EXPECT_EQ(VKR_Sampler_YcbcrFilter(1, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT), VK_FILTER_NEAREST);
   EXPECT_EQ(VKR_Sampler_YcbcrFilter(0, linear), VK_FILTER_NEAREST);
   EXPECT_EQ(VKR_Sampler_YcbcrFilter(2, linear | plain), VK_FILTER_NEAREST);
}

TEST_F(VkrSampler, YcbcrSamplersNeedTheConversion)
{
   // lavapipe has no YCbCr conversion: no slot gets a sampler.
   if (dev->ext.samplerYcbcrConversion) {
      GTEST_SKIP() << "the device converts YCbCr";
   }
   EXPECT_EQ(VKR_Sampler_GetYcbcr(dev, 1), nullptr);
   EXPECT_EQ(VKR_Sampler_GetYcbcr(dev, VKR_NUM_YCBCR_SLOTS), nullptr);
}

}  // namespace
