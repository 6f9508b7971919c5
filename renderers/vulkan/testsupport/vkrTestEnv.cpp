// The environment every Vulkan test binary runs in: lavapipe as the only
// driver, the Khronos validation layer logging its errors into a file of the
// test's temporary folder, and a listener that fails each test during which
// that file grew (and restarts the throttled and once-only log lines before
// each test).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "main/qelLocks.h"
#include "platform/qelbase/logOnce.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/testsupport/vkrLavapipeSettings.h"
#include "renderers/vulkan/testsupport/vkrTestSupport.h"

namespace {

std::string gDir;
std::string gLog;
uint64_t gAccepted;

uint64_t FileSize(const std::string &path)
{
   struct stat st{};
   return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

class ValidationListener : public ::testing::EmptyTestEventListener {
   uint64_t before_ = 0;
   void OnTestStart(const ::testing::TestInfo &) override
   {
      before_ = FileSize(gLog);
      gAccepted = 0;
      // Throttled and once-only log lines start over: a test that reads them
      // does not depend on which tests ran before it in the process.
      Log_RestartThrottles();
   }
   void OnTestEnd(const ::testing::TestInfo &info) override
   {
      uint64_t after = FileSize(gLog);
      if (gAccepted != 0) {
         before_ = gAccepted > before_ ? gAccepted : before_;
      }
      if (after > before_) {
         FILE *f = fopen(gLog.c_str(), "r");
         std::string text;
         if (f != nullptr) {
            fseek(f, static_cast<long>(before_), SEEK_SET);
            char buf[4096];
            size_t n = fread(buf, 1, sizeof buf - 1, f);
            buf[n] = 0;
            text = buf;
            fclose(f);
         }
         ADD_FAILURE_AT(info.file(), info.line())
            << "validation layer reported errors during " << info.name() << ":\n"
            << text;
      }
   }
};

class VulkanEnvironment : public ::testing::Environment {
 public:
   void SetUp() override
   {
      char tmpl[] = "/tmp/vkrtest.XXXXXX";
      const char *dir = mkdtemp(tmpl);
      gDir = dir != nullptr ? dir : "/tmp";
      gLog = gDir + "/validation.log";
      std::string settings = gDir + "/vk_layer_settings.txt";
      FILE *f = fopen(settings.c_str(), "w");
      if (f != nullptr) {
         fprintf(f, "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n");
         fprintf(f, "khronos_validation.report_flags = error\n");
         fprintf(f, "khronos_validation.log_filename = %s\n", gLog.c_str());
         fclose(f);
      }
      setenv("VK_LAYER_SETTINGS_PATH", gDir.c_str(), 1);
      if (getenv("VK_ICD_FILENAMES") == nullptr) {
         setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
      }
      // Kept loaded for the whole run, so that leak reports can still name
      // the driver's and the layer's frames.
      for (const char *lib : {"libvulkan.so.1", "libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) {
         dlopen(lib, RTLD_NOW | RTLD_NODELETE);
      }
      // The driver runs threads of its own: death tests re-run the binary
      // rather than fork it.
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      QELLocks_Init();
      ::testing::UnitTest::GetInstance()->listeners().Append(new ValidationListener);
   }
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new VulkanEnvironment);

}  // namespace

void VKRTest_AcceptValidationErrors(void)
{
   gAccepted = FileSize(gLog);
}

std::string VKRTest_ValidationLogPath(void)
{
   return gLog;
}

uint64_t VKRTest_ValidationLogSize(void)
{
   return FileSize(gLog);
}

void VKRTest_DefaultSettings(void)
{
   VKRTest_LavapipeSettings();
   QELConfig.qel_vk_validate = 1;
}
