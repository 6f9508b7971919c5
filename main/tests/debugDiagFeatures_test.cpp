// The features output (-o) with every string setting that the process reads
// itself set in a preferences file: in the debug program each of them goes
// through the string-settings check without stopping; release and
// statistics programs read them unchecked and print the same features.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "renderers/vulkan/testsupport/vkrFeaturesRun.h"

#ifndef CORVEL_BINARY
#error "CORVEL_BINARY names the program"
#endif
#ifndef CORVEL_SPIRV_TOOLS
#error "CORVEL_SPIRV_TOOLS names the SPIR-V tools library"
#endif

namespace {

TEST(DebugDiagFeatures, EveryStringSettingIsReadAndTheFeaturesArePrinted)
{
   // The 24 string settings of the local reader, each with a value that
   // keeps the Vulkan renderer on lavapipe.
   const std::vector<std::pair<std::string, std::string>> prefs = {
      {"qel.forceRenderer", "VK"},
      {"qel.use3dRenderer", "hardware"},
      {"qel.hidConsolePassthrough", "none"},
      {"qel.coverage.dataDir", "coverage"},
      {"qel.gamingMouse.policy", "absolute"},
      {"qel.mtl.forceDevice", "none"},
      {"qel.mtl.debugErrorMode", "2"},
      {"qel.mtl.errorMode", "2"},
      {"qel.mtl.breakOnError", "never"},
      {"qel.vk.forceDevice", "llvmpipe"},
      {"qel.x.displayStringFallback", ":1"},
      {"qel.x.displayStringOverride", ":2"},
      {"qel.shim.useDxilFromPath", "dxil"},
      {"qel.dx11.driverType", "hardware"},
      {"qel.dx11.featureLevel", "11.0"},
      {"qel.dx12.gpuPreference", "minimum"},
      {"qel.dx12.useDxilFromPath", "dxil12"},
      {"qel.sandbox.sbdf", "0000:00:00.0"},
      {"RemoteDisplay.clientUsername", "user"},
      {"RemoteDisplay.clientPassword", "client"},
      {"RemoteDisplay.serverPassword", "server"},
      {"RemoteDisplay.expectedThumbprintOverride", "00:11"},
      {"displayName", "debug diagnostics"},
      {"qel.spirv.libSPIRVTools", CORVEL_SPIRV_TOOLS},
      {"qel.vk.validate", "TRUE"},
   };
   std::string text;
   for (const auto &[key, value] : prefs) {
      text += key + " = \"" + value + "\"\n";
   }
   const VKRTestFeaturesRun r = VKRTest_RunFeatures(CORVEL_BINARY, text);
   EXPECT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.err.find("Unknown QELConfig string"), std::string::npos) << r.err;
   size_t lines = 0;
   for (size_t at = 0; (at = r.out.find('\n', at)) != std::string::npos; at++) {
      lines++;
   }
   EXPECT_EQ(lines, 20u) << r.out;
   EXPECT_NE(r.err.find("Vulkan Renderer: Using device 0 of 1"), std::string::npos) << r.err;
   EXPECT_EQ(r.validation, "");
}

}  // namespace
