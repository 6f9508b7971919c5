/*
 * Checks the small base helpers through what a caller can observe: returned text, callback
 * arguments, captured log lines, files in a temporary directory and the exit status of child
 * processes. Much of the state involved belongs to the whole process, such as the message
 * callbacks, the locale, the environment and the core dump switch, so tests set it explicitly and
 * put back what later tests rely on. Strings returned as plain char pointers by the encoding,
 * UUID, locale and argument helpers are freed here by the caller. Checks that end the process run
 * under EXPECT_EXIT, so the test process itself goes on.
 */
#include "platform/qelbase/base64.h"
#include "platform/qelbase/file.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/msg.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/poll.h"
#include "platform/qelbase/productState.h"
#include "platform/qelbase/sig.h"
#include "platform/qelbase/unicode.h"
#include "platform/qelbase/uuid.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// An id is split off only when the full prefix and a closing parenthesis are both present.
// Otherwise the result is false, the id is empty and the text is the whole input, so a malformed
// marker is still shown to the user.
TEST(Msg, MarkerSplitsIntoIdAndText)
{
   struct Case {
      const char *in;
      bool marked;
      const char *id;
      const char *text;
   };
   const Case cases[] = {
       {"@&!*@*@(msg.log.initFailed)Unable to proceed without a log file.\n", true,
        "msg.log.initFailed", "Unable to proceed without a log file.\n"},
       {"@&!*@*@(msg.qel.powerOnFailed)", true, "msg.qel.powerOnFailed", ""},
       {"plain text", false, "", "plain text"},
       {"@&!*@*@(unterminated", false, "", "@&!*@*@(unterminated"},
       {"@&!*@(short)x", false, "", "@&!*@(short)x"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.in);
      // Left uninitialised: the rows without a marker expect an empty string here, so the split
      // has to write the terminator even when it finds no id.
      char id[64];
      const char *text = nullptr;
      EXPECT_EQ(Msg_SplitMarker(c.in, id, sizeof id, &text), c.marked);
      EXPECT_STREQ(id, c.id);
      EXPECT_STREQ(text, c.text);
      EXPECT_STREQ(Msg_GetString(c.in), c.text);
   }
   // An id that is too long is cut to fit and still counts as marked: four bytes hold "lon" and
   // the terminator.
   char small[4];
   const char *text;
   EXPECT_TRUE(Msg_SplitMarker("@&!*@*@(longid)t", small, sizeof small, &text));
   EXPECT_STREQ(small, "lon");
}

struct Seen {
   int posts = 0;
   MsgSeverity severity = MSG_INFO;
   std::string id, text;
};
// The callbacks have no user data parameter, so they report what they received through this
// global.
Seen gSeen;

TEST(Msg, PostGoesToCallbackWithIdAndPendingText)
{
   gSeen = Seen{};
   MsgCallbacks cb{};
   cb.post = [](MsgSeverity s, const char *id, const char *text) {
      gSeen.posts++;
      gSeen.severity = s;
      gSeen.id = id;
      gSeen.text = text;
   };
   // The 7 is arbitrary; it shows that Msg_Hint hands back the callback's own result.
   cb.hint = [](MsgHintType, bool, const char *, const char *text) {
      gSeen.text = text;
      return 7;
   };
   Msg_SetCallback(&cb);
   // The appended text is put in front of the next post, giving "First 1. " and then the posted
   // sentence. Its id "msg.first" is dropped: the callback gets the id of the posted message.
   Msg_Append("@&!*@*@(msg.first)First %d. ", 1);
   Msg_Post(MSG_ERROR, "@&!*@*@(msg.log.initFailed)Unable to proceed without %s.\n", "a log file");
   EXPECT_EQ(gSeen.posts, 1);
   EXPECT_EQ(gSeen.severity, MSG_ERROR);
   EXPECT_EQ(gSeen.id, "msg.log.initFailed");
   EXPECT_EQ(gSeen.text, "First 1. Unable to proceed without a log file.\n");
   // The pending list went with the post.
   EXPECT_EQ(Msg_Hint(true, MSG_HINT_OK, "hint %s\n", "only"), 7);
   // Had the post left its pending text behind, this would read "First 1. hint only".
   EXPECT_EQ(gSeen.text, "hint only\n");
   Msg_SetCallback(nullptr);

   // Without callbacks a post becomes a warning.
   LogCapture capture;
   Msg_Post(MSG_WARNING, "@&!*@*@(msg.x)Disk %s\n", "full");
   auto lines = capture.Lines();
   ASSERT_EQ(lines.size(), 1u);
   EXPECT_EQ(lines[0].level, 3u);
   EXPECT_EQ(lines[0].text, "Msg_Post: Disk full\n");
}

TEST(Msg, LocaleFromEnvironment)
{
   struct Case {
      const char *lang;
      const char *want;
   };
   const Case cases[] = {{"de_DE.UTF-8", "de"}, {"C", "en"}, {"POSIX", "en"}, {"fr", "fr"}};
   // POSIX ranks LC_ALL and LC_MESSAGES above LANG, so either one, if set, could hide the value
   // under test.
   unsetenv("LC_ALL");
   unsetenv("LC_MESSAGES");
   for (const Case &c : cases) {
      setenv("LANG", c.lang, 1);
      char *l = Locale_GetUserLanguage();
      EXPECT_STREQ(l, c.want) << c.lang;
      free(l);
   }
   Msg_SetLocale("de", "corvel");
   EXPECT_STREQ(Msg_GetLocale(), "de");
   // LANG is still "fr" from the last row, so "en" here is the built-in default and not a fresh
   // look at the environment.
   Msg_SetLocale(nullptr, nullptr);
   EXPECT_STREQ(Msg_GetLocale(), "en");
}

TEST(Base64, DecodeTable)
{
   struct Case {
      const char *in;
      bool ok;
      const char *out;
   };
   // Decoding is strict. The refused rows are, in order: missing padding, a character outside the
   // alphabet, too much padding, data after padding, and a space.
   const Case cases[] = {
       {"", true, ""},          {"Zg==", true, "f"},          {"Zm8=", true, "fo"},
       {"Zm9v", true, "foo"},   {"Zm9vYmFy", true, "foobar"}, {"Zm9", false, ""},
       {"Zm9v!A==", false, ""}, {"Z===", false, ""},          {"Zg==Zg==", false, ""},
       {"Zm 9v", false, ""},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.in);
      uint8_t out[16];
      // Starts at a value no row produces, so the zero expected on failure must have been written
      // by the decoder.
      size_t n = 99;
      EXPECT_EQ(Base64_Decode(c.in, out, sizeof out, &n), c.ok);
      if (c.ok) {
         EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), c.out);
      } else {
         EXPECT_EQ(n, 0u);
      }
   }
   // Output that does not fit is refused, not cut.
   uint8_t tiny[2];
   size_t n;
   EXPECT_FALSE(Base64_Decode("Zm9v", tiny, sizeof tiny, &n));
   // A 128-byte key survives the round trip.
   uint8_t key[128];
   // The product wraps at 256 (37 * 7 = 259 is stored as 3), which gives 128 different values,
   // including ones above 127. As 128 is not a multiple of 3, the encoded text also ends in
   // padding.
   for (int i = 0; i < 128; i++) {
      key[i] = static_cast<uint8_t>(i * 7);
   }
   char *text = Base64_Encode(key, sizeof key);
   uint8_t back[160];
   ASSERT_TRUE(Base64_Decode(text, back, sizeof back, &n));
   EXPECT_EQ(n, 128u);
   EXPECT_EQ(memcmp(back, key, 128), 0);
   free(text);
}

TEST(Uuid, TextForm)
{
   const uint8_t u[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
   // Bytes are printed in array order, without swapping, with hyphens after bytes 4, 6, 8 and 10.
   char *t = UUID_ConvertToText(u);
   EXPECT_STREQ(t, "00112233-4455-6677-8899-aabbccddeeff");
   free(t);
}

TEST(Unicode, InitReplacesBadBytesInArguments)
{
   char a0[] = "prog";
   char a1[] = "ok \xC3\xA9";
   char a2[] = "bad \xFF end";
   char *args[] = {a0, a1, a2, nullptr};
   char **argv = args;
   Unicode_Init(3, &argv, nullptr);
   // An ASSERT, because the frees below need a heap array: args and its strings live on the stack.
   // The replacement array has its own terminating null, and each string is a separate allocation.
   ASSERT_NE(argv, args);
   EXPECT_STREQ(argv[0], "prog");
   EXPECT_STREQ(argv[1], "ok \xC3\xA9");
   // The single bad byte becomes U+FFFD, which takes three bytes in UTF-8, so the argument grows
   // and cannot be patched in place.
   EXPECT_STREQ(argv[2], "bad \xEF\xBF\xBD end");
   EXPECT_EQ(argv[3], nullptr);
   EXPECT_TRUE(Unicode_IsValidUTF8(argv[2], strlen(argv[2])));
   EXPECT_FALSE(Unicode_IsValidUTF8("\xED\xA0\x80", 3)); // a surrogate
   for (int i = 0; i < 3; i++) {
      free(argv[i]);
   }
   free(argv);
}

TEST(ProductState, BuildFacts)
{
   EXPECT_EQ(ProductState_GetBuildNumber(), static_cast<uint32_t>(QEL_BUILD_NUMBER));
   EXPECT_EQ(std::string(ProductState_GetBuildNumberString()),
             "build-" + std::to_string(QEL_BUILD_NUMBER));
   EXPECT_STREQ(ProductState_GetCompilationOption(), QEL_BUILD_TYPE == 5   ? "debug"
                                                     : QEL_BUILD_TYPE == 3 ? "stats"
                                                                           : "release");
}

TEST(File, DirectoryAndSize)
{
   char dir[] = "/tmp/qelbaseFileXXXXXX";
   ASSERT_NE(mkdtemp(dir), nullptr);
   std::string sub = std::string(dir) + "/qelSandbox";
   EXPECT_FALSE(File_IsDirectory(sub.c_str()));
   EXPECT_TRUE(File_CreateDirectory(sub.c_str()));
   EXPECT_TRUE(File_CreateDirectory(sub.c_str())); // exists already
   EXPECT_TRUE(File_IsDirectory(sub.c_str()));
   std::string file = sub + "/f";
   int fd = Posix_Open(file.c_str(), O_WRONLY | O_CREAT, 0600);
   ASSERT_GE(fd, 0);
   ASSERT_EQ(write(fd, "abc", 3), 3);
   close(fd);
   EXPECT_FALSE(File_CreateDirectory(file.c_str())); // a file is not a directory
   EXPECT_EQ(File_GetSize(file.c_str()), 3);
   EXPECT_TRUE(File_UnlinkIfExists(file.c_str()));
   // The file is already gone by this call, and that counts as success.
   EXPECT_TRUE(File_UnlinkIfExists(file.c_str()));
   EXPECT_FALSE(File_Exists(file.c_str()));
   rmdir(sub.c_str());
   rmdir(dir);
}

TEST(Sig, SignalRunsItsCallbackOnTheLoop)
{
   Poll_InitDefault();
   ASSERT_TRUE(Sig_Init());
   // Static so that the lambda can set it without a capture; a capturing lambda would not convert
   // to a plain function pointer.
   static bool stop;
   static int got;
   stop = false;
   got = 0;
   ASSERT_TRUE(Sig_Callback(
       SIGUSR1, SIG_ALLOW,
       [](int s, siginfo_t *, void *, void *cd) {
          got = s;
          *static_cast<bool *>(cd) = true;
       },
       &stop));
   // The signal is raised from a timer after 1 ms, so it arrives while the loop is running, and
   // its callback then sets the stop flag.
   Poll_Callback(
       POLL_CS_MAIN, 0, [](void *) { raise(SIGUSR1); }, nullptr, POLL_REALTIME, 1000);
   // Ends the loop after 5 s if the signal callback never runs; got is then still 0 and the test
   // fails instead of hanging.
   Poll_Callback(
       POLL_CS_MAIN, 0, [](void *p) { *static_cast<bool *>(p) = true; }, &stop, POLL_REALTIME,
       5000000);
   Poll_Loop(true, &stop, POLL_CS_MAIN);
   EXPECT_EQ(got, SIGUSR1);
   EXPECT_TRUE(Sig_Callback(SIGUSR1, SIG_NOHANDLER, nullptr, nullptr));
   Sig_Exit();
   Poll_Exit();
}

TEST(PanicSupport, CoreDumpDoesNothingWithZeroLimit)
{
   EXPECT_TRUE(Panic_GetCoreDumpOnPanic());
   // Runs in the child process of EXPECT_EXIT. Lowering the hard limit cannot be undone without
   // privilege, so it must not happen in the test process. Exit status 0 means that
   // CoreDump_CoreDump returned false.
   auto dumpWithoutLimit = []() {
      struct rlimit lim;
      lim.rlim_cur = 0;
      lim.rlim_max = 0;
      setrlimit(RLIMIT_CORE, &lim);
      _exit(CoreDump_CoreDump() ? 1 : 0);
   };
   EXPECT_EXIT(dumpWithoutLimit(), testing::ExitedWithCode(0), "");
   Panic_SetCoreDumpOnPanic(false);
   EXPECT_FALSE(Panic_GetCoreDumpOnPanic());
   // The switch is process-wide, so the value found at the start is put back.
   Panic_SetCoreDumpOnPanic(true);
}

TEST(PanicSupport, LogModulesNamesTheExecutable)
{
   LogCapture capture;
   CoreDump_LogModules(0);
   EXPECT_TRUE(capture.Contains("qelbase_tests"));
}

// The leading ^ makes the path follow the macro name directly, so an absolute build path would not
// match. The line number is left open so that edits above do not break the test.
TEST(PanicDeath, MacrosPrintRepositoryRelativePaths)
{
   EXPECT_EXIT(VERIFY(1 + 1 == 3), testing::ExitedWithCode(255),
               "^VERIFY platform/qelbase/tests/platformTest.cpp:[0-9]+\n");
   EXPECT_EXIT(NOT_REACHED(), testing::ExitedWithCode(255),
               "^NOT_REACHED platform/qelbase/tests/platformTest.cpp:[0-9]+\n");
   EXPECT_EXIT(NOT_IMPLEMENTED(), testing::ExitedWithCode(255),
               "^NOT_IMPLEMENTED platform/qelbase/tests/platformTest.cpp:[0-9]+\n");
#if QEL_BUILD_TYPE == 5
   EXPECT_EXIT(ASSERT(false), testing::ExitedWithCode(255),
               "^ASSERT platform/qelbase/tests/platformTest.cpp:[0-9]+\n");
#endif
}

} // namespace
