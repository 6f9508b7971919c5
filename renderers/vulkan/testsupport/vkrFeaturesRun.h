// For tests that run the program's features output (-o) on lavapipe: the
// preferences file, the validation layer's settings (errors to a log file)
// and the child's environment, in a fresh temporary directory that is removed
// afterwards.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "renderers/vulkan/testsupport/vkrChildEnv.h"

struct VKRTestFeaturesRun {
   int status = -1;          // exit status, or 128 + signal
   std::string out, err;     // the program's standard output and error
   std::string validation;   // what the validation layer reported
};

inline std::string VKRTest_Slurp(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

// Runs `program -o` with `prefs` as its preferences file.
inline VKRTestFeaturesRun VKRTest_RunFeatures(const char *program, const std::string &prefs)
{
   VKRTestFeaturesRun r;
   char tmpl[] = "/tmp/vkrFeaturesXXXXXX";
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
      execl(program, program, "-o", static_cast<char *>(nullptr));
      _exit(121);
   }
   int status = 0;
   waitpid(pid, &status, 0);
   r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
   r.out = VKRTest_Slurp(dir + "/.out");
   r.err = VKRTest_Slurp(dir + "/.err");
   r.validation = VKRTest_Slurp(log);
   std::filesystem::remove_all(dir);
   return r;
}
