// Runs the corvel program of this build tree in an empty directory and
// matches its output and status.

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct CorvelRun {
   int status = -1;
   std::string out;
   std::string err;
   std::string dir;
   bool sandboxDirMade = false;
};

std::string Slurp(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

// binary: the program of this tree (corvel) or the same program with the
// recording stand-ins only (for runs whose outcome belongs to the spine alone).
CorvelRun RunCorvel(const std::vector<std::string> &args, const char *binary = CORVEL_BINARY)
{
   CorvelRun r;
   char dir[] = "/tmp/spineProcessXXXXXX";
   EXPECT_NE(mkdtemp(dir), nullptr);
   r.dir = dir;
   std::string outPath = r.dir + "/.stdout", errPath = r.dir + "/.stderr";
   pid_t pid = fork();
   if (pid == 0) {
      if (chdir(dir) != 0) {
         _exit(120);
      }
      int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>(binary));
      for (const auto &a : args) {
         argv.push_back(const_cast<char *>(a.c_str()));
      }
      argv.push_back(nullptr);
      execv(binary, argv.data());
      _exit(121);
   }
   int status = 0;
   waitpid(pid, &status, 0);
   r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
   r.out = Slurp(outPath);
   r.err = Slurp(errPath);
   struct stat info;
   r.sandboxDirMade = stat((r.dir + "/qelSandbox").c_str(), &info) == 0 && S_ISDIR(info.st_mode);
   std::filesystem::remove_all(r.dir);
   return r;
}

bool HasLine(const std::string &text, const std::string &pattern)
{
   std::regex re(pattern);
   std::istringstream in(text);
   std::string line;
   while (std::getline(in, line)) {
      if (std::regex_search(line, re)) {
         return true;
      }
   }
   return false;
}

TEST(SpineProcessTest, HelpPrintsUsageAndExitsWithOne)
{
   CorvelRun r = RunCorvel({"-h"});
   EXPECT_EQ(r.status, 1);
   EXPECT_TRUE(HasLine(r.err, "Usage: qelSandbox \\[options\\]$")) << r.err;
   EXPECT_TRUE(HasLine(r.err, "log $")) << r.err;  // the empty line, with its prefix
}

TEST(SpineProcessTest, BadCommandLines)
{
   struct Case {
      std::vector<std::string> args;
      int status;
      const char *line;
   } cases[] = {
      {{"--config=qel.coverage.enabled=TRUE"}, 1,
       "Unknown long option: --config=qel.coverage.enabled=TRUE$"},
      {{"x"}, 1, "Unknown argument: x$"},
      {{"-a", "foo"}, 1, "Usage: qelSandbox"},
      {{"-a", "3x"}, 1, "Usage: qelSandbox"},
      {{"-j", "p"}, 1, "Usage: qelSandbox"},
      {{"-s", "qel.coverage.enabled"}, 1, "Usage: qelSandbox"},
      {{"-s", "qel.noHostCursor=TRUE"}, 255,
       "Illegal command-line config option for qelSandbox: qel.noHostCursor=TRUE"},
      {{"-s", "qel.coverage.enabledX=TRUE"}, 255,
       "Illegal command-line config option for qelSandbox: qel.coverage.enabledX=TRUE"},
   };
   for (const auto &c : cases) {
      CorvelRun r = RunCorvel(c.args);
      EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
      EXPECT_TRUE(HasLine(r.err, c.line)) << c.args[0] << "\n" << r.err;
   }
}

// With the real renderer layer linked in, this run's end depends on the
// renderers available; the stand-in program shows the spine's part.
TEST(SpineProcessTest, FeaturesOutputModeEndsInOrder)
{
   for (auto args : {std::vector<std::string>{"-o"},
                     std::vector<std::string>{"-s", "qel.coverage.enabled=TRUE", "-o"}}) {
      CorvelRun r = RunCorvel(args, CORVEL_STANDIN_BINARY);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.sandboxDirMade);
      EXPECT_TRUE(HasLine(r.out, "^[A-Za-z0-9_.]+ [0-9]+$")) << r.out;
      for (const char *line : {"QEL PowerOn$", "QEL: RenderMain failed to PowerOn$",
                               "QEL PowerOff$", "QELRoleMain: Exiting\\.\\.\\.$",
                               "QELRoleMain: Exiting QEL$", "QELRoleMain: Exiting Poll$"}) {
         EXPECT_TRUE(HasLine(r.err, line)) << line << "\n" << r.err;
      }
      EXPECT_FALSE(HasLine(r.err, "Failed to power on the QELSandbox")) << r.err;
      EXPECT_FALSE(HasLine(r.err, "Failed to initialize the QEL control")) << r.err;
   }
}

// The program of this tree with its real neighbours: the renderer layer
// prints its features and fails power-on, which ends the run in order.
// Without settings the Vulkan renderer takes no software device, so renderer
// selection finds none for the features output and stops the process.
TEST(SpineProcessTest, ProgramFeaturesOutputFindsNoRendererWithoutADevice)
{
   CorvelRun r = RunCorvel({"-o"});
   EXPECT_EQ(r.status, 255) << r.err;
   EXPECT_TRUE(r.sandboxDirMade);
   EXPECT_FALSE(HasLine(r.out, "^[A-Za-z0-9_.]+ [0-9]+$")) << r.out;
   EXPECT_TRUE(HasLine(r.err, "Vulkan Renderer:   Device supported= no")) << r.err;
   EXPECT_TRUE(HasLine(r.err, "Vulkan Renderer: No supported Vulkan device/driver found")) << r.err;
   EXPECT_TRUE(HasLine(r.err, "Unable to find a renderer for caps collection\\.")) << r.err;
}

// With a started renderer (the test program's stand-in) the features output
// prints its lines and the run ends in order.
TEST(SpineProcessTest, ProgramFeaturesOutputWithARendererEndsInOrder)
{
   CorvelRun r = RunCorvel({"-o"}, CORVEL_TESTRENDER_BINARY);
   EXPECT_EQ(r.status, 0) << r.err;
   size_t lines = 0;
   for (size_t at = 0; (at = r.out.find('\n', at)) != std::string::npos; at++) {
      lines++;
   }
   EXPECT_EQ(lines, 20u) << r.out;
   EXPECT_TRUE(HasLine(r.out, "^[A-Za-z0-9_.]+ [0-9]+$")) << r.out;
   for (const char *line : {"QEL PowerOn$", "QEL: RenderMain failed to PowerOn$", "QEL PowerOff$",
                            "QELRoleMain: Exiting\\.\\.\\.$"}) {
      EXPECT_TRUE(HasLine(r.err, line)) << line << "\n" << r.err;
   }
   EXPECT_FALSE(HasLine(r.err, "Failed to power on the QELSandbox")) << r.err;
}

TEST(SpineProcessTest, HandleWithoutAPeerPanicsAtChannelPowerOn)
{
   CorvelRun r = RunCorvel({"-a", "0x10", "-r", "0x10001"});
   EXPECT_EQ(r.status, 255);
   EXPECT_TRUE(HasLine(r.err, "QELSandbox: Failed to power on QELSandboxComm\\.")) << r.err;
}

#if QEL_BUILD_TYPE == 5
// The debug build's file log takes only a regular file of our own: a
// directory or a symbolic link is the logging failure of init.
TEST(SpineProcessTest, DebugLogFileMustBeARegularFile)
{
   char dir[] = "/tmp/spineLogXXXXXX";
   ASSERT_NE(mkdtemp(dir), nullptr);
   std::string base = dir;
   std::string link = base + "/link.log", file = base + "/real.log";
   ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
   for (const std::string &bad : {base, link}) {
      CorvelRun r = RunCorvel({"-s", "qel.sandbox.debugLogFile=TRUE", "-L", bad, "-o"},
                              CORVEL_STANDIN_BINARY);
      EXPECT_EQ(r.status, 255) << bad;
      EXPECT_TRUE(HasLine(r.err, "Unable to proceed without a log file")) << r.err;
      EXPECT_TRUE(HasLine(r.err, "QELRoleMain: Unable to initialize logging\\.")) << r.err;
   }
   CorvelRun ok = RunCorvel({"-s", "qel.sandbox.debugLogFile=TRUE", "-L", file, "-o"},
                            CORVEL_STANDIN_BINARY);
   EXPECT_EQ(ok.status, 0) << ok.err;
   EXPECT_NE(Slurp(file).find("QEL PowerOn"), std::string::npos);
   std::filesystem::remove_all(base);
}
#endif

}  // namespace
