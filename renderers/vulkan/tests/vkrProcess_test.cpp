// The program with the Vulkan renderer on lavapipe: the features output with
// qel.vk.forceDevice from a preferences file, under the validation layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "renderers/vulkan/testsupport/vkrChildEnv.h"
#include "renderers/vulkan/testsupport/vkrFeaturesRun.h"

namespace {

TEST(VkrProcess, FeaturesOutputOnLavapipeWithTheValidationLayer)
{
   VKRTestFeaturesRun r = VKRTest_RunFeatures(CORVEL_BINARY, "qel.vk.forceDevice = \"llvmpipe\"\nqel.vk.validate = \"TRUE\"\n");
   EXPECT_EQ(r.status, 0) << r.err;
   size_t lines = 0;
   for (size_t at = 0; (at = r.out.find('\n', at)) != std::string::npos; at++) {
      lines++;
   }
   EXPECT_EQ(lines, 20u) << r.out;
   EXPECT_NE(r.out.find("maxTextureSize 16384\n"), std::string::npos) << r.out;
   EXPECT_NE(r.err.find("Vulkan Renderer: Validation Layer is enabled."), std::string::npos);
   EXPECT_NE(r.err.find("Vulkan Renderer: Using device 0 of 1"), std::string::npos);
   EXPECT_EQ(r.validation, "");
}

}  // namespace

#include "tools/testpeer/testPeerSession.h"

namespace {

// Under the test peer, with the device forced through the peer's settings:
// the renderer starts, logs into the ring, and the run ends in order. Lavapipe
// has no external-memory-capabilities device extension, so no LUID is
// published.
TEST(VkrProcess, UnderThePeerTheRendererStartsAndTheRunEndsInOrder)
{
   setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
   VKRTest_PrepareChildEnvironment();
   Session s;
   TestPeerOptions o;
   o.settings["qel.vk.forceDevice"] = "llvmpipe";
   RunSession(CORVEL_BINARY, s, o, Stage2);
   EXPECT_EQ(s.status, 0) << s.Dump();
   EXPECT_TRUE(s.Has("Vulkan Renderer: Using device 0 of 1")) << s.Dump();
   EXPECT_EQ(TestPeer_Header(s.peer)->rendererLUID, 0u);
   EXPECT_EQ(TestPeer_Header(s.peer)->poweredOff, 1u);
}

}  // namespace
