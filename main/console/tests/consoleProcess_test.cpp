// The program with its console-side services, started by the test peer:
// the services, the host-window mux and the compositors power on in their
// place of the sequence and the process ends in order.

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef CORVEL_PEER_BINARY
#error "CORVEL_PEER_BINARY names the test peer"
#endif
#ifndef CORVEL_TESTRENDER_BINARY
#error "CORVEL_TESTRENDER_BINARY names the program under test"
#endif

namespace {

// Starts the peer in a child process, which in turn starts the program under test, and gathers all
// they print through one pipe. Once the peer has exited, the output is cut into lines and searched
// forward for the power-on messages in their order, ending with the peer's report of exit status
// 0. A temporary preferences file, named in the child's environment, sets the log levels and is
// removed afterwards.
TEST(ConsoleProcess, TheServicesPowerOnAfterTheRendererAndTheProcessEndsInOrder)
{
   char prefs[] = "/tmp/corvel-console-prefs-XXXXXX";
   int fd = mkstemp(prefs);
   ASSERT_GE(fd, 0);
   const char text[] = "loglevel.qel = 1\nloglevel.qelFrame = 1\nloglevel.qvnc = 1\nloglevel.qelSWB = 1\n";
   // The array size counts the closing zero byte, which must not go into the file.
   ASSERT_EQ(write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
   close(fd);

   // The peer runs until its time is up or its standard input closes: the
   // test holds that open until the peer has exited.
   int in[2];
   int out[2];
   ASSERT_EQ(pipe(in), 0);
   ASSERT_EQ(pipe(out), 0);
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      // Both streams share one pipe, so their lines arrive in a single sequence that can be
      // checked for order.
      dup2(out[1], STDERR_FILENO);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      setenv("CORVEL_PREFERENCES", prefs, 1);
      execl(CORVEL_PEER_BINARY, CORVEL_PEER_BINARY, "--for", "2", "--corvel", CORVEL_TESTRENDER_BINARY,
            static_cast<char *>(nullptr));
      // Reached only if execl fails. _exit leaves without running the test program's own exit
      // handlers in the child, and 127 then fails the status check.
      _exit(127);
   }
   close(in[0]);
   // The parent's copy of the write end has to go, or the read loop below would never see the end
   // of the output.
   close(out[1]);
   std::string output;
   char buf[4096];
   ssize_t n;
   // The pipe is emptied before waiting: a child blocked on a full pipe would never exit.
   while ((n = read(out[0], buf, sizeof buf)) > 0) {
      output.append(buf, size_t(n));
   }
   close(out[0]);
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   close(in[1]);
   unlink(prefs);
   std::vector<std::string> lines;
   for (size_t at = 0; at < output.size();) {
      size_t end = output.find('\n', at);
      // A line keeps its newline, as most needles end in one; a last line without it runs to the
      // end of the output.
      end = end == std::string::npos ? output.size() : end + 1;
      lines.push_back(output.substr(at, end - at));
      at = end;
   }
   std::string all;
   for (const std::string &l : lines) {
      all += l;
   }
   ASSERT_TRUE(WIFEXITED(status)) << all;
   EXPECT_EQ(WEXITSTATUS(status), 0) << all;

   const char *const order[] = {
      "QEL-HWinMux: Init: \n",
      "QELInput: Powering on QELInput\n",
      "QELHostKey: Powering on QELHostKey\n",
      "QELBackdoorPtr: Powering on QELBackdoorPtr\n",
      "QEL Mouse: Powering on QELMouse\n",
      "QEL Keyboard: Powering on QELKeyboard\n",
      "QELFrame: Powering on QELFrame\n",
      "QEL-HWinMux: PowerOn: \n",
      "QELRenderMain: ",
      "SWBWinComp: Powering on SWBWinComp\n",
      "SWBScreenComp: Powering on SWBScreenComp\n",
      "QELKeyBindingMgr: Powering on QELKeyBindingMgr\n",
      "QELRemoteMgr: Powering on QELRemoteMgr\n",
      "QELRemoteMgr: Loading VNC Configuration from VM config file\n",
      "QELRemoteMgr: Using default VNC keymap table \"us\"\n",
      "QEL-HWinMux: Start switch from type None to None\n",
      "QEL-HWinMux: End switch from type None to None (success=1)\n",
      "corvel-peer: corvel exited with status 0",
   };
   size_t at = 0;
   for (const char *needle : order) {
      // The position never goes back, so a message that came too early counts as missing. Other
      // lines may stand between, and after one miss the later needles fail too.
      while (at < lines.size() && lines[at].find(needle) == std::string::npos) {
         at++;
      }
      EXPECT_LT(at, lines.size()) << "missing or out of order: " << needle << "\n" << all;
   }
}

}  // namespace
