/*
 * Checks the path of a log line from a routing word through the level of its group to custom
 * outputs, stderr and a file, and the helpers that throttle lines or build them up in pieces. In
 * most tests a LogCapture or a custom output receives the records, which are then compared field
 * by field. Levels, outputs, throttle state and the name of the test thread are shared by the
 * process or thread, so a test sets what it depends on and the fixture restores the levels
 * afterwards.
 */
#include "platform/qelbase/log.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/logOnce.h"
#include "platform/qelbase/vthread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Group levels and the stderr level are process-wide: every test leaves them
// at their defaults.
class LogTest : public ::testing::Test {
 protected:
   // Runs even when an ASSERT ended the test early. The list has to name any group whose level a
   // test changes, or that level would leak into later tests.
   void TearDown() override
   {
      for (uint32_t g : {0u, 127u, 138u, 155u, 300u}) {
         Log_SetLogLevel(g, 5);
      }
      Log_SetStderrLevel(0, 3);
   }
};

TEST_F(LogTest, RoutingSplitsIntoGroupAndLevel)
{
   // A routing word is the group times 32 plus the level in the low five bits: 4073 = 127 * 32 +
   // 9, and 0x1369 = 155 * 32 + 9. Group 300 has no name, so its number serves as the name.
   struct Case {
      uint32_t routing;
      uint32_t group;
      uint32_t level;
      const char *groupName;
   };
   const Case cases[] = {
       {4073, 127, 9, "qel"},    {0x1140 | 9, 138, 9, "qelFrame"}, {5, 0, 5, "log"},
       {0x1369, 155, 9, "qvnc"}, {(300u << 5) | 4, 300, 4, "300"},
   };
   for (const Case &c : cases) {
      // 31 is the highest level that Log_SetLogLevel accepts, so nothing is filtered while the
      // split is tested.
      Log_SetLogLevel(c.group, 31);
   }
   LogCapture capture;
   for (const Case &c : cases) {
      LogRouted(c.routing, "routed %u\n", c.routing);
   }
   auto lines = capture.Lines();
   ASSERT_EQ(lines.size(), std::size(cases));
   for (size_t i = 0; i < std::size(cases); i++) {
      SCOPED_TRACE(cases[i].routing);
      EXPECT_EQ(lines[i].group, cases[i].group);
      EXPECT_EQ(lines[i].level, cases[i].level);
      EXPECT_EQ(lines[i].groupName, cases[i].groupName);
      EXPECT_EQ(lines[i].text, "routed " + std::to_string(cases[i].routing) + "\n");
   }
}

TEST_F(LogTest, LogAndWarningLevels)
{
   LogCapture capture;
   Log("plain\n");
   Warning("warned\n");
   auto lines = capture.Lines();
   ASSERT_EQ(lines.size(), 2u);
   EXPECT_EQ(lines[0].level, 5u);
   EXPECT_EQ(lines[1].level, 3u);
   EXPECT_EQ(lines[0].group, 0u);
}

TEST_F(LogTest, GroupLevelFilters)
{
   LogCapture capture;
   // Default level 5: a verbose qel line is dropped, level 5 passes.
   LogRouted(0xFE0 | 9, "qel nine\n");
   // 0xFE0 is group 127 shifted left by five, and the level goes into the low bits.
   LogRouted(0xFE0 | 5, "qel five\n");
   EXPECT_FALSE(Log_IsEnabled(0xFE0 | 9));
   // The limit is inclusive: at 9 a line of level 9 passes and one of level 10 does not.
   Log_SetLogLevel(LOG_GROUP_QEL, 9);
   EXPECT_TRUE(Log_IsEnabled(0xFE0 | 9));
   LogRouted(0xFE0 | 9, "qel nine again\n");
   LogRouted(0xFE0 | 10, "qel ten\n");
   // Other groups keep their own level.
   LogRouted(0x1140 | 9, "frame nine\n");
   // A Warning has level 3 in group 0, so a group level of 2 drops even warnings.
   Log_SetLogLevel(0, 2);
   Warning("warning filtered\n");
   Log_SetLogLevel(0, 5);

   // The newline belongs to the search text. Without it the later "qel nine again" would be
   // counted too.
   EXPECT_EQ(capture.Count("qel nine\n"), 0u);
   EXPECT_EQ(capture.Count("qel five"), 1u);
   EXPECT_EQ(capture.Count("qel nine again"), 1u);
   EXPECT_EQ(capture.Count("qel ten"), 0u);
   EXPECT_EQ(capture.Count("frame nine"), 0u);
   EXPECT_EQ(capture.Count("warning filtered"), 0u);
}

TEST_F(LogTest, GroupLookupAndLevelQueries)
{
   EXPECT_EQ(Log_LookupGroupNumber("qel"), 127);
   EXPECT_EQ(Log_LookupGroupNumber("qelFrame"), 138);
   EXPECT_EQ(Log_LookupGroupNumber("qsvga"), static_cast<int>(LOG_GROUP_QSVGA));
   EXPECT_EQ(Log_LookupGroupNumber("nosuchgroup"), -1);
   EXPECT_EQ(Log_GetLogLevel(127), 5);
   EXPECT_TRUE(Log_SetLogLevel(127, 23));
   EXPECT_EQ(Log_GetLogLevel(127), 23);
   // The level has five bits in a routing word, so 31 is the last valid one. LOG_GROUP_COUNT is
   // one past the last group, and asking for its level gives -1.
   EXPECT_FALSE(Log_SetLogLevel(127, 32));
   EXPECT_FALSE(Log_SetLogLevel(LOG_GROUP_COUNT, 5));
   EXPECT_EQ(Log_GetLogLevel(LOG_GROUP_COUNT), -1);
   EXPECT_STREQ(Log_MapByLevel(3), "Wa");
   EXPECT_STREQ(Log_MapByLevel(5), "In");
}

// Holds what one custom output got. The texts are copied into strings, so the test does not depend
// on the storage of the record after the call.
struct Received {
   int calls = 0;
   LogRecord record{};
   std::string time, thread, group, text;
};

// Finds its Received through clientData, the last argument of Log_NewCustomOutputEx. The text is
// taken by length and not by its terminator.
void Keep(const LogRecord *r, const char *text, size_t length)
{
   auto *rx = static_cast<Received *>(r->clientData);
   rx->calls++;
   rx->record = *r;
   rx->time = r->timeText;
   rx->thread = r->threadName;
   rx->group = r->groupName;
   rx->text.assign(text, length);
}

TEST_F(LogTest, TwoCustomOutputsEachGetTheLineOnceWithItsFields)
{
   VThread_SetName("logtester");
   Received a, b;
   LogOutput *oa = Log_NewCustomOutputEx("a", Keep, LOG_OUTPUT_ALL, &a);
   LogOutput *ob = Log_NewCustomOutputEx("b", Keep, 0, &b);
   ASSERT_TRUE(Log_AddOutput(oa));
   ASSERT_TRUE(Log_AddOutput(ob));
   // A second add must fail, or this output would get the line twice.
   EXPECT_FALSE(Log_AddOutput(oa)); // already added
   Warning("Module: value %d\n", 42);
   // Freeing also detaches the outputs, so the next warning reaches neither. It has to happen
   // before a and b, which the outputs point to, leave the stack.
   Log_FreeOutput(oa);
   Log_FreeOutput(ob);
   Warning("after removal\n");

   EXPECT_EQ(a.calls, 1);
   EXPECT_EQ(b.calls, 1);
   EXPECT_EQ(a.text, "Module: value 42\n");
   EXPECT_EQ(b.text, a.text);
   EXPECT_EQ(a.record.level, 3u);
   EXPECT_FALSE(a.record.continuation);
   EXPECT_EQ(a.thread, "logtester");
   EXPECT_EQ(a.group, "log");
   EXPECT_TRUE(std::regex_match(a.time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
       << a.time;
   // The output that asked for neither time nor thread gets empty texts.
   EXPECT_EQ(b.time, "");
   EXPECT_EQ(b.thread, "");
   // The group name arrives even with no flags set, unlike the time and the thread.
   EXPECT_EQ(b.group, "log");
}

TEST_F(LogTest, OpenLineContinues)
{
   LogCapture capture;
   // A text without a newline leaves the line open, and later texts count as continuations until
   // one ends in a newline.
   Log("Command line:");
   Log(" \"%s\"", "-a");
   Log("\n");
   Log("next\n");
   auto lines = capture.Lines();
   ASSERT_EQ(lines.size(), 4u);
   EXPECT_FALSE(lines[0].continuation);
   EXPECT_TRUE(lines[1].continuation);
   EXPECT_TRUE(lines[2].continuation);
   EXPECT_FALSE(lines[3].continuation);
}

TEST_F(LogTest, LongLineIsCutAtMaxLength)
{
   LogCapture capture;
   std::string big(Log_MaxLineLength() + 100, 'x');
   Log("%s", big.c_str());
   Log("\n");
   auto lines = capture.Lines();
   // Two calls give two records: the 100 characters over the limit do not get a record of their
   // own.
   ASSERT_EQ(lines.size(), 2u);
   EXPECT_EQ(lines[0].text.size(), Log_MaxLineLength());
   // A line above the stack buffer but below the limit arrives whole.
   capture.Clear();
   std::string mid(70000, 'y');
   Log("%s\n", mid.c_str());
   ASSERT_EQ(capture.Lines().size(), 1u);
   EXPECT_EQ(capture.Lines()[0].text.size(), 70001u);
}

TEST_F(LogTest, ThrottlePolicy)
{
   // Which calls (1-based) on one throttle are logged.
   LogThrottle throttle{};
   std::vector<uint32_t> passed;
   uint32_t suppressedAt100 = 0;
   // After the first ten calls just powers of ten pass. Running to 20000 shows that neither 200
   // nor 20000 does.
   for (uint32_t call = 1; call <= 20000; call++) {
      uint32_t suppressed;
      if (Log_ThrottleCheck(&throttle, &suppressed)) {
         passed.push_back(call);
         if (call == 100) {
            suppressedAt100 = suppressed;
         }
      }
   }
   std::vector<uint32_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 100, 1000, 10000};
   EXPECT_EQ(passed, expected);
   // Calls 11 to 99 were held back since the last line that passed, which makes 89.
   EXPECT_EQ(suppressedAt100, 89u);

   LogCapture capture;
   LogThrottle site{};
   for (int i = 0; i < 100; i++) {
      WarningThrottled(&site, "Throttled: %d\n", i);
   }
   // Ten lines at the start plus the hundredth, which also carries the note about the lines
   // suppressed before it.
   EXPECT_EQ(capture.Count("Throttled:"), 11u);
   EXPECT_EQ(capture.Count("(89 similar lines suppressed)"), 1u);
}

TEST_F(LogTest, ARestartShowsThrottledAndOnceOnlyLinesAgain)
{
   // Lines a throttle or a once-only flag let through earlier in the process
   // show again after a restart (as for the next test of a run).
   static LogThrottle site;
   static LogOnce once;
   // Fifty calls use up the first ten and stay short of the hundredth, so the three calls below
   // must be silent.
   for (int i = 0; i < 50; i++) {
      WarningThrottled(&site, "Restarted throttle: %d\n", i);
   }
   EXPECT_TRUE(Log_FirstTime(&once));
   EXPECT_FALSE(Log_FirstTime(&once));
   {
      LogCapture capture;
      for (int i = 0; i < 3; i++) {
         WarningThrottled(&site, "Restarted throttle: %d\n", i);
      }
      EXPECT_EQ(capture.Count("Restarted throttle:"), 0u) << "still throttled";
      // The call takes no argument: it resets throttles and once-only flags alike. Counting starts
      // over, so 10 of the next 12 lines pass.
      Log_RestartThrottles();
      for (int i = 0; i < 12; i++) {
         WarningThrottled(&site, "Restarted throttle: %d\n", i);
      }
      EXPECT_EQ(capture.Count("Restarted throttle:"), 10u) << "the first ten again, then suppressed";
      EXPECT_TRUE(Log_FirstTime(&once));
      EXPECT_FALSE(Log_FirstTime(&once));
   }
   // Restarting works more than once: the flag was used up again after the first restart.
   Log_RestartThrottles();
   EXPECT_TRUE(Log_FirstTime(&once));
}

TEST_F(LogTest, LineBuilderLogsOneRecord)
{
   LogCapture capture;
   // The pieces are gathered and sent as one record at the end, whereas three Log calls without a
   // newline between them would give three records.
   LogBuf *buf = Log_BufBegin();
   Log_BufAppend(buf, "%02X ", 0xAB);
   Log_BufAppend(buf, "%02X ", 0xCD);
   Log_BufAppend(buf, "\n");
   Log_BufEndLevel(buf, 5);
   auto lines = capture.Lines();
   ASSERT_EQ(lines.size(), 1u);
   EXPECT_EQ(lines[0].text, "AB CD \n");
}

TEST_F(LogTest, StderrGetsLinesUpToItsLevelWithPrefix)
{
   // The name is part of the prefix matched below, and an earlier test may have left another one
   // on this thread.
   VThread_SetName("main");
   Log_SetStderrLevel(0, 3);
   testing::internal::CaptureStderr();
   Warning("Stderr: shown\n");
   Log("Stderr: hidden\n");
   std::string err = testing::internal::GetCapturedStderr();
   EXPECT_NE(err.find("Stderr: shown"), std::string::npos);
   EXPECT_EQ(err.find("Stderr: hidden"), std::string::npos);
   // The prefix is the time ending in Z, a two-letter level tag with the level in two digits, the
   // thread name and the group name.
   EXPECT_TRUE(std::regex_search(err, std::regex(R"(Z Wa\(03\) main log Stderr: shown)"))) << err;

   // -1 is below the lowest level, so stderr gets no lines at all.
   Log_SetStderrLevel(0, -1);
   testing::internal::CaptureStderr();
   Warning("Stderr: off\n");
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LogTest, OutputMayLogFromItsWriteFunction)
{
   // The output logs again while it is being called, which must neither deadlock nor recurse
   // without end. The state is static because a lambda passed as a function pointer cannot
   // capture.
   struct Nested {
      int depth = 0;
      int calls = 0;
   };
   static Nested nested;
   nested = {};
   auto write = [](const LogRecord *, const char *, size_t) {
      nested.calls++;
      // Logs just at the outermost call. The nested line comes back to this function once, which
      // makes the two calls expected below.
      if (nested.depth == 0) {
         nested.depth++;
         Log("from inside the output\n");
         nested.depth--;
      }
   };
   LogOutput *o = Log_NewCustomOutputEx("nested", write, 0);
   Log_AddOutput(o);
   Log("outer\n");
   Log_FreeOutput(o);
   EXPECT_EQ(nested.calls, 2);
}

TEST_F(LogTest, FileLogRefusesSymlinkAndIsPrivate)
{
   char dir[] = "/tmp/qelbaseLogXXXXXX";
   ASSERT_NE(mkdtemp(dir), nullptr);
   std::string target = std::string(dir) + "/target";
   std::string link = std::string(dir) + "/link";
   std::string file = std::string(dir) + "/log";
   ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
   // The link points to a name that does not exist, so an open that followed it would create the
   // target.
   EXPECT_FALSE(Log_InitWithFileSimpleInt("qel", Log_CfgInterface(), link.c_str()));
   struct stat st;
   EXPECT_NE(stat(target.c_str(), &st), 0); // nothing created through the link
   // Neither a FIFO nor a second name of another file.
   std::string fifo = std::string(dir) + "/fifo";
   ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
   // Opening a FIFO for writing normally blocks until there is a reader, so the refusal must also
   // come without waiting for one.
   EXPECT_FALSE(Log_InitWithFileSimpleInt("qel", Log_CfgInterface(), fifo.c_str()));
   std::string other = std::string(dir) + "/other";
   std::string hard = std::string(dir) + "/hard";
   close(open(other.c_str(), O_WRONLY | O_CREAT, 0644));
   // The global scope is named because the local string link hides the function.
   ASSERT_EQ(::link(other.c_str(), hard.c_str()), 0);
   EXPECT_FALSE(Log_InitWithFileSimpleInt("qel", Log_CfgInterface(), hard.c_str()));
   unlink(fifo.c_str());
   unlink(hard.c_str());
   unlink(other.c_str());
   // An existing file of ours is made private.
   close(open(file.c_str(), O_WRONLY | O_CREAT, 0644));
   // The umask may have taken bits from the mode given to open, so the wide mode is set
   // explicitly. That makes 0600 below the work of the logger.
   chmod(file.c_str(), 0644);

   ASSERT_TRUE(Log_InitWithFileSimpleInt("qel", Log_CfgInterface(), file.c_str()));
   Warning("File: one line\n");
   const char *name = nullptr;
   int fd = -1;
   EXPECT_TRUE(Log_GetFileParameters(&name, &fd));
   EXPECT_EQ(std::string(name), file);
   ASSERT_EQ(stat(file.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0600u);
   FILE *f = fopen(file.c_str(), "r");
   ASSERT_NE(f, nullptr);
   char buf[4096] = {};
   size_t n = fread(buf, 1, sizeof buf - 1, f);
   fclose(f);
   EXPECT_NE(std::string(buf, n).find("File: one line"), std::string::npos);
   // Close-on-exec keeps the log file from being inherited by programs that the process starts.
   EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
   unlink(file.c_str());
   unlink(link.c_str());
   rmdir(dir);
}

TEST_F(LogTest, ExitFreesOutputsAndSilencesStderr)
{
   // The statement runs in a child process, so Log_Exit does not end logging for the tests that
   // follow. Exit code 7 means that the output saw nothing, and the pattern "^$" requires stderr
   // to be empty.
   EXPECT_EXIT(
       {
          Received r;
          LogOutput *o = Log_NewCustomOutputEx("x", Keep, 0, &r);
          Log_AddOutput(o);
          Log_Exit(); // frees o
          Warning("Exit: not shown\n");
          _exit(r.calls == 0 ? 7 : 8);
       },
       testing::ExitedWithCode(7), "^$");
}

} // namespace
