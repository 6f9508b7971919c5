// The program with the Vulkan renderer on lavapipe: the features output with
// qel.vk.forceDevice from a preferences file, under the validation layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "renderers/vulkan/testsupport/vkrChildEnv.h"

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

FeaturesRun RunFeatures(const std::string &prefs)
{
   FeaturesRun r;
   char tmpl[] = "/tmp/vkrProcessXXXXXX";
   std::string dir = mkdtemp(tmpl);
   std::string prefsPath = dir + "/prefs", log = dir + "/validation.log";
   std::ofstream(prefsPath) << prefs;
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

TEST(VkrProcess, FeaturesOutputOnLavapipeWithTheValidationLayer)
{
   FeaturesRun r = RunFeatures("qel.vk.forceDevice = \"llvmpipe\"\nqel.vk.validate = \"TRUE\"\n");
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
