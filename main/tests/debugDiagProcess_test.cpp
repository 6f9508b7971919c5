// The debug build's checks and logs seen from outside the program: the
// symbols that only the debug program carries, and the named handshake
// stages of a whole run under the test peer. Release and statistics
// programs have neither.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "public/qelBuild.h"
#include "tools/testpeer/testPeerSession.h"

#ifndef CORVEL_BINARY
#error "CORVEL_BINARY names the program"
#endif
#ifndef CORVEL_PROGRAM
#error "CORVEL_PROGRAM names the program with the stand-in renderer"
#endif

namespace {

std::string Symbols(const char *program)
{
   std::string cmd = std::string("nm -C ") + program + " 2>/dev/null";
   FILE *p = popen(cmd.c_str(), "r");
   if (p == nullptr) {
      return "";
   }
   std::string out;
   char buf[65536];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
   }
   pclose(p);
   return out;
}

TEST(DebugDiagProgram, OnlyTheDebugProgramCarriesTheChecks)
{
   const std::string symbols = Symbols(CORVEL_BINARY);
   ASSERT_NE(symbols.find("QELRoleMain_Main"), std::string::npos) << "nm read the program's symbols";
   for (const char *name : {"LRUCacheTest_Run", "QELConfig_IsStringSetting", "QELThread_StageName"}) {
      EXPECT_EQ(symbols.find(name) != std::string::npos, bool(QEL_BUILD_DEBUG)) << name;
   }
}

// One handshake log line: function, thread, "got" or not, stage name and
// number.
struct StageLine {
   std::string function, thread;
   bool got;
   std::string name;
   uint32_t stage;
};

// The run's log in order: the ring's lines, then what the program wrote to
// standard error once the channel was going down (the ring is gone by then).
std::vector<std::string> RunLog(const Session &s)
{
   std::vector<std::string> texts;
   for (const TestPeerLogLine &l : s.log) {
      texts.push_back(l.text);
   }
   const size_t tail = s.err.find("QELSandboxComm: powering off");
   for (size_t at = tail; at != std::string::npos && at < s.err.size();) {
      const size_t nl = s.err.find('\n', at);
      const size_t end = nl == std::string::npos ? s.err.size() : nl + 1;
      texts.push_back(s.err.substr(at, end - at));
      at = end;
   }
   return texts;
}

std::vector<StageLine> StageLines(const Session &s)
{
   static const std::regex re(
      "QELThread: (QELThreadWaitAs|QELThreadWaitFor): (got )?( ?qel|svga) signal: ([a-z]+) \\(([0-9]+)\\)\n");
   std::vector<StageLine> lines;
   for (const std::string &text : RunLog(s)) {
      std::smatch m;
      if (std::regex_search(text, m, re)) {
         std::string thread = m[3].str();
         thread.erase(0, thread.find_first_not_of(' '));
         lines.push_back({m[1].str(), thread, m[2].matched, m[4].str(), uint32_t(std::stoul(m[5].str()))});
      }
   }
   return lines;
}

TEST(DebugDiagProgram, AWholeRunLogsEveryHandshakeStepByName)
{
   char dir[] = "/tmp/debugDiagXXXXXX";
   ASSERT_NE(mkdtemp(dir), nullptr);
   const std::string prefs = std::string(dir) + "/prefs";
   std::ofstream(prefs) << "loglevel.qel = \"2\"\n";
   setenv("CORVEL_PREFERENCES", prefs.c_str(), 1);
   Session s;
   // Exit only once both threads run their loops, so that every stage is
   // passed (an earlier exit lets the svga thread skip its loop and stage 4).
   RunSession(CORVEL_PROGRAM, s, TestPeerOptions{}, [](Session &ss) {
      return Stage2(ss) && (!QEL_BUILD_DEBUG || (ss.Has("QELThread: QEL thread has entered Start") &&
                                                  ss.Has("QELThread: SVGA thread has entered Start")));
   });
   unsetenv("CORVEL_PREFERENCES");
   std::remove(prefs.c_str());
   rmdir(dir);
   EXPECT_EQ(s.status, 0) << s.Dump();
   ASSERT_TRUE(s.Has("QELSandboxComm: powering off")) << s.Dump();
   const std::vector<StageLine> lines = StageLines(s);
   if (!QEL_BUILD_DEBUG) {
      EXPECT_TRUE(lines.empty()) << s.Dump();
      return;
   }
   static const char *const kNames[] = {"invalid", "created", "poweron", "start", "stop", "poweroff", "exit"};
   // Per thread: the stages each side announced, in order, and every line's
   // name agrees with its number.
   std::map<std::string, std::vector<uint32_t>> waitAs, waitFor;
   std::map<std::string, int> openAs, openFor;  // stage of an entry line awaiting its "got" line
   for (const StageLine &l : lines) {
      SCOPED_TRACE(l.function + " " + l.thread + " " + std::to_string(l.stage));
      ASSERT_LT(l.stage, 7u);
      EXPECT_EQ(l.name, kNames[l.stage]);
      if (l.function == "QELThreadWaitAs") {
         if (!l.got) {
            EXPECT_FALSE(openAs.count(l.thread)) << "an entry before the previous go arrived";
            openAs[l.thread] = int(l.stage);
            waitAs[l.thread].push_back(l.stage);
         } else {
            ASSERT_TRUE(openAs.count(l.thread)) << "a go without its entry";
            EXPECT_EQ(int(l.stage), openAs[l.thread]) << "the go names the stage posted";
            openAs.erase(l.thread);
         }
      } else {
         if (!l.got) {
            EXPECT_FALSE(openFor.count(l.thread));
            openFor[l.thread] = int(l.stage);
            waitFor[l.thread].push_back(l.stage);
         } else {
            ASSERT_TRUE(openFor.count(l.thread));
            EXPECT_EQ(int(l.stage), openFor[l.thread] + 1) << "one above the stage waited for";
            openFor.erase(l.thread);
         }
      }
   }
   EXPECT_TRUE(openAs.empty() && openFor.empty()) << "every entry line has its second line";
   EXPECT_EQ(waitAs["qel"], (std::vector<uint32_t>{1, 2, 3, 4, 5, 6})) << s.Dump();
   EXPECT_EQ(waitAs["svga"], (std::vector<uint32_t>{1, 3, 4, 6})) << s.Dump();
   EXPECT_EQ(waitFor["qel"], (std::vector<uint32_t>{2, 2, 3, 4, 5, 5}));
   EXPECT_EQ(waitFor["svga"], (std::vector<uint32_t>{2, 3, 4, 5})) << "the role main waits for both loops' end";
}

}  // namespace
