// The features output (-o) with every string setting that the process reads
// itself set in a preferences file: in the debug program each of them goes
// through the string-settings check without stopping; release and
// statistics programs read them unchecked and print the same features.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "renderers/vulkan/testsupport/vkrChildEnv.h"

#ifndef CORVEL_BINARY
#error "CORVEL_BINARY names the program"
#endif
#ifndef CORVEL_SPIRV_TOOLS
#error "CORVEL_SPIRV_TOOLS names the SPIR-V tools library"
#endif

namespace {

std::string Slurp(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

struct FeaturesRun {
   int status = -1;
   std::string out, err, validation;
};

FeaturesRun RunFeatures(const std::vector<std::pair<std::string, std::string>> &prefs)
{
   FeaturesRun r;
   char tmpl[] = "/tmp/debugDiagFeaturesXXXXXX";
   const std::string dir = mkdtemp(tmpl);
   const std::string prefsPath = dir + "/prefs", log = dir + "/validation.log";
   {
      std::ofstream p(prefsPath);
      for (const auto &[key, value] : prefs) {
         p << key << " = \"" << value << "\"\n";
      }
   }
   std::ofstream(dir + "/vk_layer_settings.txt")
      << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
      << "khronos_validation.report_flags = error\n"
      << "khronos_validation.log_filename = " << log << "\n";
   pid_t pid = fork();
   if (pid == 0) {
      if (chdir(dir.c_str()) != 0) {
         _exit(120);
      }
      int o = open((dir + "/.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open((dir + "/.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      VKRTest_PrepareChildEnvironment();
      setenv("CORVEL_PREFERENCES", prefsPath.c_str(), 1);
      setenv("VK_LAYER_SETTINGS_PATH", dir.c_str(), 1);
      setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
      execl(CORVEL_BINARY, CORVEL_BINARY, "-o", static_cast<char *>(nullptr));
      _exit(121);
   }
   int status = 0;
   waitpid(pid, &status, 0);
   r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
   r.out = Slurp(dir + "/.out");
   r.err = Slurp(dir + "/.err");
   r.validation = Slurp(log);
   std::filesystem::remove_all(dir);
   return r;
}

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
   const FeaturesRun r = RunFeatures(prefs);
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
