// The host contract run on this renderer's host-ops table over lavapipe,
// for the slots whose modules the renderer has.
#include "hostops/shim/testsupport/hostContract.h"
#include "renderers/vulkan/tests/vkrFixture.h"

namespace {

using hostcontract::HostContractTest;
using hostcontract::HostEntry;
using hostcontract::HostHarness;

class VulkanHarness : public HostHarness {
 public:
   VulkanHarness()
   {
      VKRTest_DefaultSettings();
      VKRTest_ClearDoubles();
      started_ = VKRenderer_Init();
      EXPECT_TRUE(started_);
   }
   ~VulkanHarness() override
   {
      if (started_ && VKRenderer.device != nullptr) {
         VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
         VKRenderer_Exit();
      }
   }
   const HostOps *Table() override { return &VKRHostOps; }
   void RefuseNext(uint32_t) override {}
   bool Backs(uint32_t slot) const override
   {
      // Contexts, surfaces, views, samplers and the shader table are this
      // renderer's own.
      return started_ && (slot == HOSTOPS_SLOT_DefineContext ||
                          slot == HOSTOPS_SLOT_DestroyContext ||
                          slot == HOSTOPS_SLOT_DefineSurface ||
                          slot == HOSTOPS_SLOT_DestroySurface ||
                          slot == HOSTOPS_SLOT_GetSurfaceDimension ||
                          slot == HOSTOPS_SLOT_DefineView ||
                          slot == HOSTOPS_SLOT_DestroyView ||
                          slot == HOSTOPS_SLOT_DefineSampler ||
                          slot == HOSTOPS_SLOT_DestroySampler ||
                          slot == HOSTOPS_SLOT_DestroyShader);
   }
   // A sampler past the device's budget samples through the default sampler
   // (as does one the driver cannot make, outside debug builds): a define is
   // never refused.
   bool Refuses(uint32_t slot) const override { return slot != HOSTOPS_SLOT_DefineSampler; }

 private:
   bool started_ = false;
};

const HostEntry kHosts[] = {
   {"Vulkan", [] { return std::make_unique<VulkanHarness>(); }},
};

INSTANTIATE_TEST_SUITE_P(Hosts, HostContractTest, ::testing::ValuesIn(kHosts),
                         hostcontract::HostName);

}  // namespace
