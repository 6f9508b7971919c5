// Remote console manager: the VNC configuration, the key, the keyboard map,
// the empty console table, rejected connections and the cleanup.

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "main/console/qelRemoteMgr.h"
#include "main/console/tests/consoleTestSupport.h"
#include "main/qelLocks.h"
#include "main/qelPollClients.h"
#include "platform/qelbase/base64.h"
#include "platform/qelbase/keyboard.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/preference.h"

namespace {

// Each test runs with the poll layer up: it starts after the base fixture and stops before it.
// TearDown powers the manager off itself, so a test need not do so, and a test that already has,
// like the first one, powers off twice.
class RemoteMgrTest : public ConsoleTest {
protected:
   void SetUp() override
   {
      ConsoleTest::SetUp();
      QELPoll_Init();
   }
   void TearDown() override
   {
      QELRemoteMgr_PowerOff();
      QELPoll_Exit();
      ConsoleTest::TearDown();
   }
   static void Set(const std::string &keyValue) { Preference_SetFromString(keyValue.c_str(), true); }
   // Builds the Base64 text of the given number of 0x5A bytes. The argument counts decoded bytes,
   // not characters: Key(128) gives 172 characters, since 128 bytes make 43 groups of four. The
   // encoder's buffer is copied into the string and freed here.
   static std::string Key(size_t bytes)
   {
      std::string raw(bytes, '\x5A');
      char *text = Base64_Encode(reinterpret_cast<const uint8_t *>(raw.data()), raw.size());
      std::string s = text;
      free(text);
      return s;
   }
};

// Runs the manager once per case in one test body. A bad key does not stop the power-on; it only
// leaves the key unused and logs a warning. A missing key is also unused but must not warn, which
// is why the two flags are separate columns.
TEST_F(RemoteMgrTest, TheKeyIsUsedOnlyWhenItDecodesToExactly128Bytes)
{
   const struct {
      const char *name;
      std::string key;  // empty: no setting
      bool useKey;
      bool warning;
   } cases[] = {
      {"none", "", false, false},
      {"64 bytes", Key(64), false, true},
      {"128 bytes", Key(128), true, false},
      {"200 bytes", Key(200), false, true},
      {"not Base64", "!!!!", false, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // Drops the settings of the round before; otherwise its key would still be set in a case
      // that sets none or expects another length.
      Preference_Exit();
      Set("RemoteDisplay.vnc.enabled=TRUE");
      if (!c.key.empty()) {
         Set("RemoteDisplay.vnc.key=" + c.key);
      }
      LogCapture capture;
      ASSERT_TRUE(QELRemoteMgr_PowerOn());
      QELRemoteConfigInfo info = QELRemoteMgr_GetConfigInfo();
      EXPECT_EQ(info.useKey, c.useKey);
      // An unused key must read back as zeros, so that a rejected value, such as the 64 bytes,
      // does not stay behind in the configuration.
      EXPECT_EQ(info.keyIsZero, !c.useKey);
      EXPECT_EQ(capture.Count("QELRemoteMgr: Failed to load VNC authentication key from the config file!\n"),
                c.warning ? 1u : 0u);
      std::string line = std::string("QELRemoteMgr: VNC Configuration: port 5900, ip \"\", useKey ") +
                         (c.useKey ? "1" : "0") + ", keymap \"us\"\n";
      EXPECT_EQ(capture.Count(line), 1u);
      QELRemoteMgr_PowerOff();
   }
}

// Compares the whole log, in order, so one line more or less fails the test. With VNC disabled the
// list holds no "VNC Configuration: port" line, yet the key map is there for lookups.
TEST_F(RemoteMgrTest, DisabledVNCLogsOnlyTheLoadingLineAndStillLoadsTheKeyMap)
{
   LogCapture capture;
   ASSERT_TRUE(QELRemoteMgr_PowerOn());
   std::vector<std::string> lines;
   for (const LogCapture::Line &l : capture.Lines()) {
      lines.push_back(l.text);
   }
   const std::vector<std::string> expected = {
      "QELRemoteMgr: Powering on QELRemoteMgr\n",
      "QELRemoteMgr: Set default display name: corvel\n",
      "QELRemoteMgr: Loading VNC Configuration from VM config file\n",
      "QELRemoteMgr: Using default VNC keymap table \"us\"\n",
   };
   EXPECT_EQ(lines, expected);
   ASSERT_NE(QELRemoteMgr_GetKeyMap(), nullptr);
   // The low half of the value is usage page 7 and the high half is usage 4, the same layout that
   // CT_USAGE builds byte by byte.
   EXPECT_EQ(VNCKeyMap_Lookup(QELRemoteMgr_GetKeyMap(), 'a'), 0x00040007u);
   EXPECT_FALSE(QELRemoteMgr_IsServerActive());
   EXPECT_EQ(QELRemoteMgr_NumConsoles(), 0u);
}

TEST_F(RemoteMgrTest, AnUnreadableKeyMapFallsBackToUs)
{
   Set("RemoteDisplay.vnc.enabled=TRUE");
   Set("RemoteDisplay.vnc.keyMapFile=/nonexistent/keymap");
   LogCapture capture;
   ASSERT_TRUE(QELRemoteMgr_PowerOn());
   EXPECT_EQ(capture.Count("QELRemoteMgr: VNC keymap table: \"/nonexistent/keymap\" is invalid or incomplete.\n"), 1u);
   EXPECT_EQ(capture.Count("QELRemoteMgr: Using default VNC keymap table \"us\"\n"), 1u);
   // The configuration line keeps quoting the path that was set, although the us table is in use.
   // The rejection line has "keymap table:" before the path, so it does not match this text.
   EXPECT_EQ(capture.Count("keymap \"/nonexistent/keymap\""), 1u);
   EXPECT_NE(QELRemoteMgr_GetKeyMap(), nullptr);
}

// The name xx must resolve to the file vnckeymap/xx below libdir, so the test builds that tree in
// a temporary directory. VNC stays disabled here, as the key map is loaded either way.
TEST_F(RemoteMgrTest, AKeyMapNameIsLookedUpInTheLibraryDirectory)
{
   char dir[] = "/tmp/corvel-keymap-XXXXXX";
   ASSERT_NE(mkdtemp(dir), nullptr);
   std::string sub = std::string(dir) + "/vnckeymap";
   ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
   std::string file = sub + "/xx";
   FILE *f = fopen(file.c_str(), "w");
   ASSERT_NE(f, nullptr);
   // Gives each of the 95 characters from 0x20 to 0x7E the same value. The us table has this value
   // for 'a', so finding it for 'z' shows that the file was read.
   for (int c = 0x20; c <= 0x7E; c++) {
      fprintf(f, "0x%x 0x%x\n", c, 0x00040007u);
   }
   fclose(f);
   Set("RemoteDisplay.vnc.keyMap=xx");
   Set(std::string("libdir=") + dir);
   LogCapture capture;
   ASSERT_TRUE(QELRemoteMgr_PowerOn());
   EXPECT_EQ(capture.Count("Using default VNC keymap"), 0u);
   ASSERT_NE(QELRemoteMgr_GetKeyMap(), nullptr);
   EXPECT_EQ(VNCKeyMap_Lookup(QELRemoteMgr_GetKeyMap(), 'z'), 0x00040007u);
   // Removed from the inside out, because rmdir takes only empty directories.
   unlink(file.c_str());
   rmdir(sub.c_str());
   rmdir(dir);
}

TEST_F(RemoteMgrTest, TheDisplayNameSetting)
{
   // This name comes from the settings block, not from a preference string, and the block must be
   // loaded before the power-on that reads it. Without the key the name is "corvel", as the log of
   // the disabled test shows.
   Settings({{"displayName", "My VM"}});
   LogCapture capture;
   ASSERT_TRUE(QELRemoteMgr_PowerOn());
   EXPECT_STREQ(QELRemoteMgr_GetDisplayName(), "My VM");
   EXPECT_EQ(capture.Count("QELRemoteMgr: Set default display name: My VM\n"), 1u);
}

// The caller enters with the socket lock held and must get it back held, with the main lock not
// left taken. The rejection also passes ownership of the socket: the manager closes fds[0], so the
// test closes only fds[1].
TEST_F(RemoteMgrTest, AConnectionIsRejectedAndTheSocketLockHeldAgain)
{
   ASSERT_TRUE(QELRemoteMgr_PowerOn());
   int fds[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
   LogCapture capture;
   MXUser_AcquireRecLock(qelSocketLock);
   QELRemoteMgr_AcceptConnection(fds[0], 7);
   EXPECT_TRUE(MXUser_IsCurThreadHoldingRecLock(qelSocketLock));
   EXPECT_FALSE(QEL_IsLocked());
   MXUser_ReleaseRecLock(qelSocketLock);
   EXPECT_EQ(capture.Count("QELRemoteMgr: Remote console rejected: not allowed by config\n"), 1u);
   // One end of a local socket pair has no IP address, so this line is expected here on top of the
   // rejection.
   EXPECT_EQ(capture.Count(std::string("SOCKET 7 (") + std::to_string(fds[0]) +
                           ") unable to determine remote IP address\n"),
             1u);
   char byte;
   // A result of 0 means end of file. Were the other end still open, this read would block, as
   // nothing is ever written to it.
   EXPECT_EQ(read(fds[1], &byte, 1), 0) << "the other end sees the close";
   close(fds[1]);
}

TEST_F(RemoteMgrTest, UnknownConsolesAreNotFound)
{
   ASSERT_TRUE(QELRemoteMgr_PowerOn());
   LogCapture capture;
   QELRemoteMgr_CloseConnection(5);
   QELRemoteMgr_RequestClose(5);
   QELRemoteMgr_ConsoleDisconnected(5);
   QELRemoteMgr_TouchConsole(5);
   // Four calls were made with an unknown id but only two log this line; the other two return
   // silently.
   EXPECT_EQ(capture.Count("QELRemoteMgr: CloseConnection: No such console found\n"), 2u);
   EXPECT_EQ(QELRemoteMgr_FindByName("console"), -1);
   EXPECT_EQ(QELRemoteMgr_FindByUser("user"), -1);
   uint64_t ids[QELREMOTE_MAX_CONSOLES];
   EXPECT_EQ(QELRemoteMgr_ListConsoles(ids), 0u);
   // Forwarding finds no console and returns.
   uint8_t caps[3] = {1, 0, 0};
   uint8_t hint[2] = {0, 0};
   QELRemoteMgr_ForwardMouseCaps(caps, hint);
   QELRemoteMgr_ForwardPointerPos(1, 2);
   QELRemoteMgr_SetLEDs(1);
   QELRemoteMgr_SetTypematic(1, 2);
}

// The snapshot call returns with the console lock held, and marking for cleanup is what releases
// it, so the two must be called as a pair. An empty table does not count as "all disconnected".
TEST_F(RemoteMgrTest, ASnapshotOfTheEmptyTableHoldsTheConsoleLockUntilMarked)
{
   ASSERT_TRUE(QELRemoteMgr_PowerOn());
   QELRemoteSnapshot snapshot;
   // The power-on may already have queued callbacks, so only the difference from this point is
   // compared.
   size_t before = loop_.Queues();
   QELRemoteMgr_SnapshotConsoles(&snapshot);
   EXPECT_TRUE(MXUser_IsCurThreadHoldingExclLock(qelRemoteMgrConsoleLock));
   EXPECT_EQ(snapshot.count, 0u);
   EXPECT_FALSE(snapshot.allDisconnected);
   QELRemoteMgr_MarkAllForCleanup();
   EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(qelRemoteMgrConsoleLock));
   EXPECT_EQ(loop_.Queues(), before) << "no console needs a cleanup";
}

// Requests made while a cleanup is pending merge into one queued callback. After the loop has run
// it, a new request must queue again; if the mark stayed set, later cleanups would be lost.
TEST_F(RemoteMgrTest, TwoCleanupRequestsFireTheClientOnce)
{
   ASSERT_TRUE(QELRemoteMgr_PowerOn());
   size_t before = loop_.Queues();
   QELRemoteMgr_ScheduleCleanup();
   QELRemoteMgr_ScheduleCleanup();
   EXPECT_EQ(loop_.Queues() - before, 1u);
   loop_.Run();  // the cleanup runs and clears the mark
   before = loop_.Queues();
   QELRemoteMgr_ScheduleCleanup();
   EXPECT_EQ(loop_.Queues() - before, 1u);
}

TEST_F(RemoteMgrTest, AnEnabledConfigurationWithAWebSocketIsLogged)
{
   Set("RemoteDisplay.vnc.enabled=TRUE");
   Set("RemoteDisplay.vnc.port=5901");
   Set("RemoteDisplay.vnc.ip=127.0.0.1");
   Set("RemoteDisplay.vnc.webSocket.port=8080");
   Set("RemoteDisplay.vnc.webSocket.ip=0.0.0.0");
   LogCapture capture;
   ASSERT_TRUE(QELRemoteMgr_PowerOn());
   // The "has changed" line also appears on the first load of an enabled configuration, not just
   // on a later change.
   EXPECT_EQ(capture.Count("QELRemoteMgr: VNC Configuration has changed, updating\n"), 1u);
   EXPECT_EQ(capture.Count("QELRemoteMgr: VNC Configuration: port 5901, ip \"127.0.0.1\", useKey 0, keymap \"us\"\n"), 1u);
   EXPECT_EQ(capture.Count("QELRemoteMgr: VNC Configuration: websocket port 8080, websocket ip \"0.0.0.0\", useSSL=0\n"), 1u);
   EXPECT_EQ(capture.Count("QELRemoteMgr: Using default VNC keymap table \"us\"\n"), 1u);
}

}  // namespace
