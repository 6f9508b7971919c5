// A started renderer on lavapipe for the tests that need a device.
#pragma once

#include <gtest/gtest.h>

#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"

#include "renderers/vulkan/testsupport/vkrTestSupport.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrRenderer.h"

// Initialises the renderer (library, device, slabs) without Shim3D.
class VkrDeviceTest : public ::testing::Test {
 protected:
   void SetUp() override
   {
      VKRTest_DefaultSettings();
      VKRTest_ClearDoubles();
      Configure();
      ASSERT_TRUE(VKRenderer_Init());
      dev = VKRenderer.device;
      enc = dev->encoder;
   }
   void TearDown() override
   {
      if (VKRenderer.device != nullptr) {
         VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
         VKRenderer_Exit();
      }
   }
   virtual void Configure() {}
   VKRDevice *dev = nullptr;
   VKRCommandEncoder *enc = nullptr;
};

// The render-ops layer powered on once per binary, with this renderer's
// table installed, as renderer selection leaves it before Start.
inline void VKRTest_InstallRenderer(void)
{
   static bool poweredOn;
   if (!poweredOn) {
      QELRenderOps_PowerOn();
      poweredOn = true;
   }
   QELRenderOps_InstallOps(&VKRRenderOps);
}
