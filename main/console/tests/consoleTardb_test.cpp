// State-database glue on the base library's in-memory database.

#include <gtest/gtest.h>
#include <map>
#include <string>

#include "main/console/qelGrab.h"
#include "main/console/qelTardb.h"
#include "main/console/tests/consoleTestSupport.h"
#include "main/stubs/stubLog.h"
#include "swb/testsupport/swbTestSupport.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/tardb.h"

namespace {

// Sets up a database, a parent context at /vm/ and the glue on top of them. TearDown goes the
// other way: the glue exits while the parent context and the database still exist, then the
// context is freed and the database last.
class TardbGlueTest : public ConsoleTest {
protected:
   void SetUp() override
   {
      ConsoleTest::SetUp();
      QELGrab_Init();
      ASSERT_EQ(Tardb_Create(&db_), TARDB_OK);
      ASSERT_EQ(Tardb_AllocCtx(db_, &parent_), TARDB_OK);
      ASSERT_EQ(Tardb_SetCurrentPath(parent_, "/vm/"), TARDB_OK);
      ASSERT_TRUE(QELTardb_Init(db_, "/vm/", parent_));
      // This context belongs to the glue, so TearDown does not free it; it must not be used after
      // QELTardb_Exit.
      ctx_ = QELTardb_GetCtx();
   }
   void TearDown() override
   {
      QELTardb_Exit();
      Tardb_FreeCtx(parent_);
      Tardb_Destroy(db_);
      ConsoleTest::TearDown();
   }
   // Writes the input keys the command reads, then runs it. For mode targetWidth and value 100 it
   // sets op/setScale/in/mode to targetWidth and op/setScale/in/mode/targetWidth/value to 100.
   int SetScale(const char *mode, const char *value)
   {
      Tardb_SetStr(ctx_, "op/setScale/in/mode", mode);
      std::string key = std::string("op/setScale/in/mode/") + mode + "/value";
      Tardb_SetStr(ctx_, key.c_str(), value);
      return SWBTardbLegacy_CmdSetScale(ctx_);
   }

   Tardb *db_ = nullptr;
   TardbCtx *parent_ = nullptr;
   TardbCtx *ctx_ = nullptr;
};

// Keeps the last value per path, so repeated writes collapse into one entry. An unset is stored as
// a marker text and therefore still shows up when the map is compared.
void Collect(TardbCtx *, const TardbChange *change, void *data)
{
   auto *seen = static_cast<std::map<std::string, std::string> *>(data);
   (*seen)[change->path] = change->value != nullptr ? change->value : "<unset>";
}

// The cases share one fixture and run in order without a screen, so accepted values change only
// the stored scale. Text that is no number reads as 0 and is refused as such, and a width too
// large for an int, 99999999999, is reported as 0 too.
TEST_F(TardbGlueTest, SetScaleValues)
{
   const struct {
      const char *mode;
      const char *value;
      int rc;
      const char *line;
   } cases[] = {
      {"scaleFactor", "2.0", 0, nullptr},
      {"scaleFactor", "0", -6, "SWBTardbLegacy_CmdSetScale: Invalid scale factor 0.00 ('0')\n"},
      {"scaleFactor", "-1", -6, "SWBTardbLegacy_CmdSetScale: Invalid scale factor -1.00 ('-1')\n"},
      {"scaleFactor", "abc", -6, "SWBTardbLegacy_CmdSetScale: Invalid scale factor 0.00 ('abc')\n"},
      {"scaleFactor", "nan", -6, "SWBTardbLegacy_CmdSetScale: Invalid scale factor nan ('nan')\n"},
      {"scaleFactor", "inf", -6, "SWBTardbLegacy_CmdSetScale: Invalid scale factor inf ('inf')\n"},
      {"targetWidth", "0", -6, "SWBTardbLegacy_CmdSetScale: Invalid width 0\n"},
      {"targetWidth", "100", 0, nullptr},
      {"targetWidth", "99999999999", -6, "SWBTardbLegacy_CmdSetScale: Invalid width 0\n"},
      {"targetHeight", "-3", -6, "SWBTardbLegacy_CmdSetScale: Invalid height -3\n"},
      {"targetHeight", "768", 0, nullptr},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.mode) + " " + c.value);
      LogCapture capture;
      EXPECT_EQ(SetScale(c.mode, c.value), c.rc);
      if (c.line != nullptr) {
         EXPECT_EQ(capture.Count(c.line), 1u);
         // A refused value logs twice: the line that names the bad value, then a general line with
         // the text of the returned error code.
         EXPECT_EQ(capture.Count(std::string("SWBTardbLegacy_CmdSetScale failed: ") +
                                 Tardb_GetErrorText(c.rc) + "\n"),
                   1u);
      } else {
         EXPECT_EQ(capture.Lines().size(), 0u);
      }
   }
   // The last case, height 768, was accepted, so it must have replaced the width of 100 accepted
   // before it.
   SWBScaleState s = SWBTardbLegacy_GetScale();
   EXPECT_EQ(s.mode, SWBSCALE_HEIGHT);
   EXPECT_EQ(s.target, 768);
}

// With a screen present, the resulting size is checked as well. A height of 2147483647 would need
// a width of about 3.8 billion, beyond an int, and returns -6. A scale that fits goes on to a
// VERIFY that ends the process. Each EXPECT_DEATH runs its statement in a child process, so this
// process goes on unchanged.
TEST_F(TardbGlueTest, SetScaleWithAScreen)
{
   SWBTest_AddScreen({0, 0, 1920, 1080, 0, 0});
   EXPECT_EQ(SetScale("scaleFactor", "1e30"), -6);  // 1920 x 1e30 fits no int
   EXPECT_EQ(SetScale("targetHeight", "2147483647"), -6);  // nor 1920 x that / 1080
   EXPECT_DEATH(SetScale("scaleFactor", "2.0"), "VERIFY main/console/qelConsoleMgr.cpp");
   EXPECT_DEATH(SetScale("targetHeight", "100"), "VERIFY main/console/qelConsoleMgr.cpp");
   // An unknown mode ends the process instead of returning an error code as a bad value does.
   EXPECT_DEATH(SetScale("x", "1"), "NOT_REACHED main/console/qelTardb.cpp");
}

// Compares the full set of written keys, so a stray key fails as much as a missing one. The
// percentage appears only while a command is in progress without an error: the done case passes
// 100 and writes none. A nonzero error code wins over the in-progress flag, as the last case
// shows.
TEST_F(TardbGlueTest, CommandStatusWritesExactlyItsKeys)
{
   const struct {
      int errCode;
      bool inProgress;
      int percent;
      const char *message;
      std::map<std::string, std::string> keys;
   } cases[] = {
      {0, true, 40, nullptr, {{"/vm/cmd/status", "inProgress"}, {"/vm/cmd/status/inProgress/percentDone", "40"}}},
      {0, false, 100, nullptr, {{"/vm/cmd/status", "done"}}},
      {-3, false, 0, "boom", {{"/vm/cmd/status", "error"}, {"/vm/cmd/status/error/errCode", "-3"}, {"/vm/cmd/status/error/errMsg", "boom"}}},
      {-3, true, 0, "boom", {{"/vm/cmd/status", "error"}, {"/vm/cmd/status/error/errCode", "-3"}, {"/vm/cmd/status/error/errMsg", "boom"}}},
   };
   for (const auto &c : cases) {
      TardbCtx *cmd = nullptr;
      ASSERT_EQ(Tardb_AllocCtx(db_, &cmd), TARDB_OK);
      // The status keys are written relative to this path, while the callback reports full paths.
      ASSERT_EQ(Tardb_SetCurrentPath(cmd, "/vm/cmd/"), TARDB_OK);
      std::map<std::string, std::string> seen;
      ASSERT_EQ(Tardb_RegisterCallback(cmd, "/", 0, Collect, &seen), TARDB_OK);
      EXPECT_EQ(QELTardbSetCommandStatus(cmd, c.errCode, c.inProgress, c.percent, c.message), TARDB_OK);
      EXPECT_EQ(seen, c.keys);
      // Must come before the round ends, because the callback holds a pointer to the local map.
      Tardb_UnregisterCallback(cmd, "/", Collect);
      Tardb_FreeCtx(cmd);
   }
}

TEST_F(TardbGlueTest, ADatabaseFailureIsLogged)
{
   ASSERT_EQ(Tardb_BeginTransaction(ctx_), TARDB_OK);  // a second one is refused
   LogCapture capture;
   // The status is written in a transaction of its own, which cannot begin while the one above is
   // open.
   EXPECT_NE(QELTardbSetCommandStatus(ctx_, 0, false, 0, nullptr), TARDB_OK);
   EXPECT_EQ(capture.Count("QELTardbSetCommandStatus: tardb error.\n"), 1u);
   // Closes the test's own transaction, without committing it, before the fixture takes the
   // context down.
   Tardb_EndTransaction(ctx_, false);
}

TEST_F(TardbGlueTest, PowerOffWithRegisteredCallbacks)
{
   // Registered under another path than the base path: unregistering fails.
   ASSERT_EQ(SWBTardbLegacy_Register(ctx_, "/other/"), TARDB_OK);
   EXPECT_TRUE(SWBTardbLegacy_IsRegistered());
   EXPECT_EQ(loop_.Queued().size(), 1u);
   LogCapture capture;
   QELTardb_PowerOff();
   std::string err = Tardb_GetErrorText(TARDB_ERR_NOT_FOUND);
   // The failure is logged at two levels, once for the unregistering and once for the power-off.
   // The registered flag is cleared all the same.
   EXPECT_EQ(capture.Count("QELTardbUnregisterTardbCbs failed: ret = " + err + "\n"), 1u);
   EXPECT_EQ(capture.Count("QELTardb_PowerOff Failed: ret = " + err + "\n"), 1u);
   EXPECT_FALSE(SWBTardbLegacy_IsRegistered());

   ASSERT_EQ(SWBTardbLegacy_Register(ctx_, "/vm/"), TARDB_OK);
   // The power-off dies in a child process, so the registration in this process remains and the
   // unregistering at the end can succeed.
   EXPECT_DEATH(QELTardb_PowerOff(), "VERIFY main/console/qelTardb.cpp");
   EXPECT_DEATH(Tardb_SetStr(ctx_, "/vm/view/screen", "1"), "NOT_IMPLEMENTED main/console/qelTardb.cpp");
   EXPECT_EQ(SWBTardbLegacy_Unregister(ctx_, "/vm/"), TARDB_OK);
}

// Calls the watchers directly with made-up changes. The value 7 counts as set just like 1, so the
// second call changes nothing: the nesting stays at 1 and only the two real changes are logged.
TEST_F(TardbGlueTest, GrabWatchers)
{
   Log_SetLogLevel(LOG_GROUP_QEL, 31);
   LogCapture capture;
   const TardbChange on = {"/vm/releaseGrab", TARDB_CHANGE_SET, "1"};
   const TardbChange seven = {"/vm/releaseGrab", TARDB_CHANGE_SET, "7"};
   const TardbChange off = {"/vm/releaseGrab", TARDB_CHANGE_SET, "0"};
   QELTardbCbReleaseGrab(ctx_, &on, nullptr);
   QELTardbCbReleaseGrab(ctx_, &seven, nullptr);  // no change
   EXPECT_TRUE(QELTardb_ReleaseGrabState());
   EXPECT_EQ(QELGrab_GetInfo().nesting, 1u);
   QELTardbCbReleaseGrab(ctx_, &off, nullptr);
   EXPECT_EQ(QELGrab_GetInfo().nesting, 0u);
   EXPECT_EQ(capture.Count("QEL release"), 2u);

   const TardbChange bad = {"/..", TARDB_CHANGE_SET, "1"};
   QELTardbCbGrabState(ctx_, &bad, nullptr);
   EXPECT_EQ(capture.Count(std::string("QELTardbCbGrabState Failed: ") +
                           Tardb_GetErrorText(TARDB_ERR_BAD_PATH) + "\n"),
             1u);
   const TardbChange unset = {"/vm/grab", TARDB_CHANGE_UNSET, nullptr};
   // An unset carries a null value and must return quietly, whereas setting the grab to 1 ends the
   // process.
   QELTardbCbGrabState(ctx_, &unset, nullptr);
   const TardbChange grab = {"/vm/grab", TARDB_CHANGE_SET, "1"};
   EXPECT_DEATH(QELTardbCbGrabState(ctx_, &grab, nullptr), "NOT_IMPLEMENTED main/console/qelTardb.cpp");
}

// Uses no fixture, as the initialisation itself is under test. A path of 255 characters is refused
// and leaves no context behind, so the second attempt needs no exit in between; removing one
// character gives 254, the longest length accepted.
TEST(TardbGlueInit, ABasePathLongerThan254CharactersIsRefused)
{
   Tardb *db;
   TardbCtx *parent;
   ASSERT_EQ(Tardb_Create(&db), TARDB_OK);
   ASSERT_EQ(Tardb_AllocCtx(db, &parent), TARDB_OK);
   std::string path(255, 'a');
   EXPECT_FALSE(QELTardb_Init(db, path.c_str(), parent));
   EXPECT_EQ(QELTardb_GetCtx(), nullptr);
   path.pop_back();
   EXPECT_TRUE(QELTardb_Init(db, path.c_str(), parent));
   EXPECT_STREQ(QELTardb_GetBasePath(), path.c_str());
   QELTardb_Exit();
   Tardb_FreeCtx(parent);
   Tardb_Destroy(db);
}

}  // namespace
