// Settings block: layout, loading from the peer, the local reader, the
// writer, log levels and protection.

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <vector>

#include "main/qelConfigPrefs.h"
#include "main/qelMain.h"
#include "main/settings-seam.h"
#include "main/tests/spineTestSupport.h"
#include "public/qelConfig.h"

namespace {

// Checks the global settings block QELConfig against its row table and through its two ways of
// being filled. One path writes a record and a dictionary blob with QELConfig_WriteRecord and
// loads them as if they came from the peer; the other sets local preferences and calls
// QELConfig_Read. Results are read through the rows, through named fields, or as raw bytes at
// fixed offsets with this helper. Block, preferences and log level hooks are shared by the whole
// process, so the fixture clears them after each test.
uint8_t *Bytes(QELConfigBlock *b)
{
   return reinterpret_cast<uint8_t *>(b);
}

// An unknown key is reported as a failure and yields 0, so the test carries on without following a
// null row.
int64_t Value(const char *key)
{
   const QELConfigRow *row = QELConfig_FindRow(key);
   EXPECT_NE(row, nullptr) << key;
   return row ? QELConfig_GetRowValue(QELConfig, *row) : 0;
}

// Copies out the pointer stored at the row's offset. The result is the block's own pointer, not a
// copy of the text, so use it before the block is loaded again or freed.
const char *String(const char *key)
{
   const QELConfigRow *row = QELConfig_FindRow(key);
   EXPECT_NE(row, nullptr) << key;
   char *p = nullptr;
   memcpy(&p, Bytes(&QELConfig) + row->offset, sizeof p);
   return p;
}

// Exit predicate for EXPECT_EXIT; it receives the raw wait status of the child.
bool IsSegv(int status)
{
#if defined(__SANITIZE_ADDRESS__)
   // ASan reports the fault itself and exits non-zero.
   return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
          (WIFEXITED(status) && WEXITSTATUS(status) != 0);
#else
   return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
#endif
}

class SpineConfigTest : public ::testing::Test {
protected:
   void TearDown() override
   {
      QELConfig_Free();
      QELConfigPrefs_Clear();
      // Detaches the fake log library, so later tests do not reach FakeGet and FakeSet.
      QELConfig_SetLogLevelOps(nullptr);
   }
};

TEST(SpineConfigLayout, GeneratedOffsetsMatchTheTable)
{
   EXPECT_EQ(sizeof(QELConfigBlock), 6144u);
   // Page protection works on whole pages, so the block has to start on a page boundary. Its 6144
   // bytes cover one full page and 2048 bytes of the next.
   EXPECT_EQ(reinterpret_cast<uintptr_t>(&QELConfig) % 4096, 0u);
   struct Case {
      const char *key;
      size_t offset;
   } cases[] = {
      {"qel.allow1HzPollChecks", offsetof(QELConfigBlock, qel_allow1HzPollChecks)},
      {"qelStats.enableTiming", offsetof(QELConfigBlock, qelStats_enableTiming)},
      {"qel.enableRemoteQEL3d", offsetof(QELConfigBlock, qel_enableRemoteQEL3d)},
      {"loglevel.qsvga", offsetof(QELConfigBlock, loglevel_qsvga)},
      {"qel.paintRects", offsetof(QELConfigBlock, qel_paintRects)},
   };
   for (const auto &c : cases) {
      const QELConfigRow *row = QELConfig_FindRow(c.key);
      // ASSERT, not EXPECT, because the next line reads through the row.
      ASSERT_NE(row, nullptr) << c.key;
      EXPECT_EQ(row->offset, c.offset) << c.key;
   }
   // The loop above only shows that table and struct agree with each other; these literal offsets
   // also catch a change that moves both together.
   EXPECT_EQ(offsetof(QELConfigBlock, qelStats_enableTiming), 0x778u);
   EXPECT_EQ(offsetof(QELConfigBlock, loglevel_qelAll), 0xF4u);
   EXPECT_EQ(offsetof(QELConfigBlock, loglevel_qel), 0xF8u);
   EXPECT_EQ(offsetof(QELConfigBlock, loglevel_qelHostCursor), 0x100u);
   EXPECT_EQ(offsetof(QELConfigBlock, loglevel_qsvga), 0x134u);
   EXPECT_EQ(offsetof(QELConfigBlock, fixed_0x784), 0x784u);
   EXPECT_EQ(offsetof(QELConfigBlock, qel_vk_emitSPIRV), 0x58Bu);
}

TEST(SpineConfigLayout, StringRowsAreTheThirtyStringSettings)
{
   const std::set<std::string> expected = {
      "qelReplay.locale", "displayName", "qel.gamingMouse.policy", "qel.x.displayStringFallback",
      "qel.x.displayStringOverride", "RemoteDisplay.expectedThumbprintOverride",
      "RemoteDisplay.clientUsername", "RemoteDisplay.clientPassword",
      "RemoteDisplay.serverPassword", "qel.mtl.forceDevice", "qel.mtl.debugErrorMode",
      "qel.mtl.errorMode", "qel.mtl.breakOnError", "qel.spirv.libSPIRVTools", "qel.vk.forceDevice",
      "qel.dx11.driverType", "qel.dx11.featureLevel", "qel.dx11.libDX11Trace",
      "qel.dx12.gpuPreference", "qel.dx12.useDxilFromPath", "qel.shim.useDxilFromPath",
      "qel.sandbox.qelSandboxPath", "qel.forceRenderer", "qel.use3dRenderer",
      "qel.coverage.dataDir", "qel.sw.plugin", "qel.ml.libLumraBackend",
      "qel.develConsolePassthroughKeyboardDevice", "qel.hidConsolePassthrough", "qel.sandbox.sbdf",
   };
   // Comparing whole sets reports a string row that is missing as well as one that was added.
   std::set<std::string> actual;
   for (const auto &row : QELConfig_Rows()) {
      if (row.type == QELCFG_T_STRING) {
         actual.insert(row.key);
         // A string row holds a pointer in the block, hence 8 bytes; the text itself lies
         // elsewhere.
         EXPECT_EQ(row.width, 8);
      }
   }
   EXPECT_EQ(actual, expected);
}

TEST_F(SpineConfigTest, PeerRecordLoadsWithForeignFieldsClearedAndStringsFromTheDictionary)
{
   std::map<std::string, std::string> values = {
      {"qel.pollTimeout", "1234"},
      {"qel.mtl.errorMode", "7"},
      {"qel.sandbox.sbdf", "0000:01:00.0"},
   };
   QELConfigBlock record;
   std::vector<uint8_t> blob;
   // Produces both halves of what the peer sends: the fixed record, and the dictionary that
   // carries the strings.
   QELConfig_WriteRecord(values, &record, &blob);
   uint8_t *r = Bytes(&record);
   // Garbage in everything the sandbox must not take from the peer.
   r[0x214] = 1;
   r[0x228] = 1;
   memset(r + 0x6C0, 0x5A, 4);
   memset(r + 0x258, 0x77, 4);
   r[0x10] = 0xEE;
   memset(r + 0x784, 0x33, 2);
   // Fills the 112 bytes from 0x788 up to, but not including, 0x7F8; the loop after loading checks
   // each of them for zero.
   memset(r + 0x788, 0xCC, 0x7F8 - 0x788);
   r[0x58B] = 1;  // a switch only the peer sets
   for (const auto &row : QELConfig_Rows()) {
      if (row.type == QELCFG_T_STRING) {
         // A pointer from another process means nothing here. If the loader kept one, the string
         // checks below would read through 0xABABABABABABABAB.
         memset(r + row.offset, 0xAB, 8);  // meaningless pointers
      }
   }

   QELConfig_LoadFromBuffer(&record, blob.data(), blob.size());

   const uint8_t *c = Bytes(&QELConfig);
   // The first byte is 1 after a load from the peer, just as it is after the local reader.
   EXPECT_EQ(c[0], 1);
   EXPECT_EQ(c[0x214], 0);
   EXPECT_EQ(c[0x228], 0);
   EXPECT_EQ(QELConfig.qel_backendSwitchStress, 0);
   // Loading from the peer leaves 0 here, while the local reader leaves 0xFFFFFFFF.
   EXPECT_EQ(QELConfig.fixed_0x258, 0u);
   EXPECT_EQ(c[0x10], 0);
   EXPECT_EQ(QELConfig.fixed_0x784, 0);
   for (size_t i = 0x788; i < 0x7F8; i++) {
      ASSERT_EQ(c[i], 0) << std::hex << i;
   }
   EXPECT_EQ(QELConfig.qel_pollTimeout, 1234);
   // Shows that the loader does not clear everything unusual: this byte, set at 0x58B above, must
   // come through.
   EXPECT_EQ(QELConfig.qel_vk_emitSPIRV, 1);
   EXPECT_STREQ(String("qel.mtl.errorMode"), "7");
   EXPECT_STREQ(String("qel.sandbox.sbdf"), "0000:01:00.0");
   EXPECT_STREQ(String("qel.dx11.driverType"), "unknown");  // writer's default
   EXPECT_EQ(String("qel.sw.plugin"), nullptr);              // not in the dictionary
}

TEST_F(SpineConfigTest, WriterAndLoaderAgreeFieldByField)
{
   std::map<std::string, std::string> values = {
      {"qel.minTypematicDelayUS", "-5"},       {"qel.enableRemoteQEL3d", "FALSE"},
      {"qel.sw.llvmMemory", "77"},             {"qel.dx11.vendorID", "0x12345"},
      {"qel.mtl.fastMath", "TRUE"},            {"qel.gl.hasNvidiaGpuFreezingBug", "yes"},
      {"qel.disableDiscreteGPUDelayUS", "9"},  {"qel.forceRenderer", "vk"},
   };
   QELConfigBlock record;
   std::vector<uint8_t> blob;
   QELConfig_WriteRecord(values, &record, &blob);
   QELConfig_LoadFromBuffer(&record, blob.data(), blob.size());
   // Offsets the loader zeroes whatever the record holds, so they cannot be compared with it.
   // String rows are left out too, since their pointers differ between record and block. A field
   // the loader starts to clear has to be added here.
   std::set<uint32_t> cleared = {0x214, 0x228, 0x6C0, 0x258, 0x10, 0x784};
   for (const auto &row : QELConfig_Rows()) {
      if (row.type == QELCFG_T_STRING || cleared.count(row.offset) != 0) {
         continue;
      }
      // Compares through the row, so type and width come from the table and rows without a key are
      // covered as well.
      EXPECT_EQ(QELConfig_GetRowValue(QELConfig, row), QELConfig_GetRowValue(record, row))
         << (row.key ? row.key : "no key") << " at 0x" << std::hex << row.offset;
   }
   EXPECT_EQ(QELSetting_SwLlvmMemory(), 77);  // the runtime core's accessor follows
   // The sign survives the trip through text and record.
   EXPECT_EQ(QELConfig.qel_minTypematicDelayUS, -5);
   // FALSE gives 0, which differs from the -1 the local reader gives when the key is not set.
   EXPECT_EQ(QELConfig.qel_enableRemoteQEL3d, 0);
   EXPECT_EQ(QELConfig.qel_sw_llvmMemory, 77);
   EXPECT_EQ(QELConfig.qel_dx11_vendorID, 0x2345);  // low 16 bits
   EXPECT_EQ(QELConfig.qel_mtl_fastMath, 1);
   // The text yes counts as true, like TRUE.
   EXPECT_EQ(QELConfig.qel_gl_hasNvidiaGpuFreezingBug, 1u);
   EXPECT_STREQ(String("qel.forceRenderer"), "vk");
}

TEST_F(SpineConfigTest, TruncatedDictionaryPanics)
{
   std::map<std::string, std::string> values = {{"qel.vk.forceDevice", "device-name"}};
   QELConfigBlock record;
   std::vector<uint8_t> blob;
   // One valid blob is written and then cut in four ways: one byte short, in half, to 7 bytes and
   // to nothing. Each has to panic, not load partly.
   QELConfig_WriteRecord(values, &record, &blob);
   // An exact-size heap copy so that a read past the end is seen under asan.
   for (size_t cut : {blob.size() - 1, blob.size() / 2, (size_t)7, (size_t)0}) {
      // A cut of 0 still allocates one byte, so the pointer passed with length 0 refers to real
      // storage.
      std::unique_ptr<uint8_t[]> copy(new uint8_t[cut == 0 ? 1 : cut]);
      memcpy(copy.get(), blob.data(), cut);
      EXPECT_DEATH(QELConfig_LoadFromBuffer(&record, copy.get(), cut),
                   "QELConfig: Bad settings dictionary")
         << cut;
   }
}

TEST_F(SpineConfigTest, FirstPageIsReadOnlyAfterLoading)
{
   SpineTest_LoadSettings();
   // volatile keeps the compiler from dropping or merging the stores, which are the whole point of
   // the test.
   volatile uint8_t *bytes = Bytes(&QELConfig);
   // The store runs in a child process. If the page were writable, _exit(0) would end the child
   // normally and IsSegv would reject that status.
   EXPECT_EXIT(
      {
         bytes[1] = 2;
         _exit(0);
      },
      IsSegv, "");
   // Offset 0x1000 is 4096, the first byte after the protected page and still inside the 6144-byte
   // block. This store runs in the test process itself, so a fault here would end the whole run.
   bytes[0x1000] = 5;  // the second page is not protected
   EXPECT_EQ(bytes[0x1000], 5);
}

TEST_F(SpineConfigTest, LocalReaderGivesTheDefaults)
{
   // Has to come before QELConfig_Read: with output features set the reader fills the whole block,
   // otherwise it only handles the log levels, as the log level test relies on.
   QEL_SetOutputFeatures();
   QELConfig_Read();
   // No preferences are set, so these are the built-in values. The three-state switches show -1
   // when nothing chooses a side.
   struct Case {
      const char *key;
      int64_t value;
   } cases[] = {
      {"qelReplay.useGzip", 1},
      {"qel.pollTimeout", 20000},
      {"qel.enableRemoteQEL3d", -1},
      {"qel.allow1HzPollChecks", 1},
      {"qel.sw.llvmMemory", 50331648},
      {"qel.mtl.fastMath", -1},
      {"qelStats.enableTiming", 0},
      {"stats.enabled", 1},
      {"qel.gl.enableEGL", 0},
      {"qel.sw.numThreads", 0},
      {"qel.mtl.enableIABForCBs", 0},
      {"qel.shim.validateSpirv", 0},
      // derived rows
      {"qel.defaultAllowKeyboardUngrab", 1},
      {"qel.renderOps.logCaps", 1},
      {"qel.screenSaverTimeout", 0},
      {"qel.gl.allowBlacklistedDrivers", 0},
      {"qel.mtl.enableBlendLogicOps", -1},
      {"vga.noSHM", 0},
      {"qel.sandbox.log.tarxShadowLevel", 3},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Value(c.key), c.value) << c.key;
   }
   const uint8_t *b = Bytes(&QELConfig);
   EXPECT_EQ(b[0], 1);
   EXPECT_EQ(b[0x1], 1);
   EXPECT_EQ(b[0xF1], 1);
   EXPECT_EQ(b[0x8F], 0);
   EXPECT_EQ(QELConfig.fixed_0x258, 0xFFFFFFFFu);
   // Compares the four bytes from 0x48D to 0x490. memcmp is needed because the expected bytes
   // start with a zero, where a string compare would stop.
   EXPECT_EQ(memcmp(b + 0x48D, "\x00\x01\x01\x01", 4), 0);
   EXPECT_EQ(QELConfig.qel_vk_emitSPIRV, 0);  // no key: the process's own reading clears it
   EXPECT_STREQ(String("qel.mtl.errorMode"), "3");
   EXPECT_STREQ(String("qel.dx12.gpuPreference"), "default");
   EXPECT_STREQ(String("qel.shim.useDxilFromPath"), "");
   EXPECT_EQ(String("qelReplay.locale"), nullptr);  // dictionary only
}

TEST_F(SpineConfigTest, DerivedRowsFollowTheirKeys)
{
   // Each case sets preferences and checks one row that is worked out from them. Where two keys
   // are given, the pair shows which one wins: qel.x.screenSaverTimeout 60 beats
   // qel.screenSaverTimeout 5, verboseLogCaps turns logCaps back on after FALSE, and tarxShadowAll
   // lifts the level from 7 to 24.
   struct Case {
      std::map<std::string, std::string> prefs;
      const char *key;
      int64_t value;
   } cases[] = {
      {{{"pref.allowKeyboardUngrab", "FALSE"}}, "qel.defaultAllowKeyboardUngrab", 0},
      {{{"qel.renderOps.logCaps", "FALSE"}}, "qel.renderOps.logCaps", 0},
      {{{"qel.renderOps.logCaps", "FALSE"}, {"qel.renderops.verboseLogCaps", "TRUE"}},
       "qel.renderOps.logCaps", 1},
      {{{"qel.x.screenSaverTimeout", "60"}, {"qel.screenSaverTimeout", "5"}},
       "qel.screenSaverTimeout", 60},
      {{{"qel.gl.allowUnsupportedDrivers", "TRUE"}}, "qel.gl.allowBlacklistedDrivers", 1},
      {{{"qel.mtl.enableBlendLogicOps", "FALSE"}}, "qel.mtl.enableBlendLogicOps", 0},
      {{{"qel.mtl.enableBlendLogicOps", "FALSE"}, {"qel.mtl.enableFL11_1", "TRUE"}},
       "qel.mtl.enableBlendLogicOps", 1},
      {{{"xinfo.noSHM", "TRUE"}}, "vga.noSHM", 1},
      {{{"qel.sandbox.log.tarxShadowLevel", "7"}}, "qel.sandbox.log.tarxShadowLevel", 7},
      {{{"qel.sandbox.log.tarxShadowLevel", "7"}, {"qel.sandbox.log.tarxShadowAll", "TRUE"}},
       "qel.sandbox.log.tarxShadowLevel", 24},
   };
   QEL_SetOutputFeatures();
   for (const auto &c : cases) {
      // Without this, preferences of the previous case would still apply, and their effect would
      // be taken for this case's.
      QELConfigPrefs_Clear();
      for (const auto &[k, v] : c.prefs) {
         QELConfigPrefs_Set(k.c_str(), v.c_str());
      }
      QELConfig_Read();
      // begin() can be read directly because every case above has at least one preference.
      EXPECT_EQ(Value(c.key), c.value) << c.key << " with " << c.prefs.begin()->first;
   }
}

// Stands in for the log library's levels, by group name. FakeGet answers -1 for a group without an
// entry, which is below every real level.
std::map<std::string, int> gLevels;
int FakeGet(const char *group)
{
   auto it = gLevels.find(group);
   return it == gLevels.end() ? -1 : it->second;
}
void FakeSet(const char *group, int level)
{
   gLevels[group] = level;
}

// Checks how a preference becomes a log library level. With nothing set a group ends at 5, a
// preference of 2 gives 10, and 20 and 30 both give 23. The qelAll preference reaches every group,
// while a group's own preference changes only that group. A level already in the library is
// replaced only by a higher one: qel at 12 stays against 5, but qel at 4 goes to 23.
TEST_F(SpineConfigTest, LogLevelsFromLocalPreferences)
{
   static const QELConfigLogLevelOps ops = {FakeGet, FakeSet};
   struct Case {
      std::map<std::string, std::string> prefs;
      std::map<std::string, int> before;
      std::map<std::string, int> expected;  // groups not named: `others`
      int others;
   } cases[] = {
      {{}, {}, {}, 5},
      {{{"loglevel.qelAll", "20"}}, {}, {}, 23},
      {{{"loglevel.qelAll", "1"}, {"loglevel.qelAll.mtt", "3"}}, {}, {}, 11},
      {{{"loglevel.qelRenderOps", "2"}}, {}, {{"qelRenderOps", 10}}, 5},
      // A higher level already set in the log library is kept.
      {{{"loglevel.qelRenderOps", "2"}}, {{"qel", 12}, {"qsvga", 7}}, {{"qelRenderOps", 10}, {"qel", 12}, {"qsvga", 7}}, 5},
      {{{"loglevel.qel", "30"}}, {{"qel", 4}}, {{"qel", 23}}, 5},
   };
   QELConfig_SetLogLevelOps(&ops);
   // Fills the block first, because the reads in the loop run without output features and do not
   // load the other settings.
   SpineTest_LoadSettings();
   for (const auto &c : cases) {
      QELConfigPrefs_Clear();
      for (const auto &[k, v] : c.prefs) {
         QELConfigPrefs_Set(k.c_str(), v.c_str());
      }
      // Starts each case from its own levels. As higher levels are kept, the 23 left by the second
      // case would otherwise hide the 11 expected in the third.
      gLevels = c.before;
      QELConfig_Read();  // normal mode: only the log levels
      for (const char *g : QELConfig_LogGroups) {
         auto it = c.expected.find(g);
         // A group the reader never set appears as 0 through operator[] and fails, since the
         // lowest expected level is 5.
         EXPECT_EQ(gLevels[g], it != c.expected.end() ? it->second : c.others)
            << g << " with " << (c.prefs.empty() ? "nothing" : c.prefs.begin()->first);
      }
   }
   // The block keeps the preference as written, 30, although the library was given 23. qelAll is
   // back to 0 even though earlier cases set it, so each read rewrites the field.
   EXPECT_EQ(QELConfig.loglevel_qel, 30u);
   EXPECT_EQ(QELConfig.loglevel_qelAll, 0u);
}

}  // namespace
