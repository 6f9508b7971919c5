/*
 * Exercises the statistics counters: lookup by name and address, nested and span timers, log
 * dumps, snapshots and the byte counts per memory pool. Time comes from a variable that the tests
 * move by hand, so expected cycle counts are exact numbers. The StatsTest group is built only with
 * QEL_BUILD_STATS; its fixture installs that clock before power-on and puts the old source back
 * after power-off. Counters are globals shared by the tests, so many checks compare with a reading
 * taken beforehand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/qelLocks.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "main/settings-seam.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelBuild.h"

// Counters of this test, in link order after the runtime's own.
QELSTAT_DEFINE_ALWAYS_COUNTER(StatsTest_Always);
QELSTAT_DEFINE_COUNTER(StatsTest_Plain);
// No test raises this one, which lets the dump test check that an untouched counter is left out.
QELSTAT_DEFINE_COUNTER(StatsTest_Never);
QELSTAT_DEFINE_PIT(StatsTest_Level);
QELSTAT_DEFINE_TIMER(StatsTest_Outer);
QELSTAT_DEFINE_TIMER(StatsTest_Inner);

QELSTAT_DECLARE_ALWAYS_COUNTER(QELStats_TelemetryObjStat);

namespace {

// The clock that the fixture hands to the runtime. Without QEL_BUILD_STATS nothing uses it or the
// two helpers below, hence maybe_unused.
[[maybe_unused]] uint64_t gFakeTSC;

[[maybe_unused]] uint64_t FakeTSC(void)
{
   return gFakeTSC;
}

[[maybe_unused]] std::vector<std::string> Texts(const LogCapture &capture, const std::string &prefix)
{
   std::vector<std::string> out;
   for (const auto &l : capture.Lines()) {
      // With a start position of 0, rfind can match only at the beginning, so this is a
      // starts-with test that doesn't search the rest of the line.
      if (l.text.rfind(prefix, 0) == 0) {
         out.push_back(l.text);
      }
   }
   return out;
}

TEST(StatsRegistry, ForeignAddressIsUnknown)
{
   // A stack variable can't be a registered counter; like a null pointer, it must yield the
   // placeholder name, not a null result.
   uint64_t local = 0;
   EXPECT_STREQ(QELStats_CounterName(&local), "QELStat_Unknown");
   EXPECT_STREQ(QELStats_CounterName(nullptr), "QELStat_Unknown");
}

TEST(StatsRegistry, AlwaysCountersExistInEveryBuildAndPlainOnesOnlyInStats)
{
   EXPECT_STREQ(QELStats_CounterName(QELStatVar_StatsTest_Always), "StatsTest_Always");
   EXPECT_EQ(QELStats_LookupCounter("StatsTest_Always"), QELStatVar_StatsTest_Always);
   EXPECT_NE(QELStats_LookupCounter("QELStats_TelemetryObjStat"), nullptr);
   uint64_t before = QELStatVar_StatsTest_Always[0];
   QELSTAT_ALWAYS_INC(StatsTest_Always);
   EXPECT_EQ(QELStatVar_StatsTest_Always[0], before + 1);
#if QEL_BUILD_STATS
   EXPECT_NE(QELStats_LookupCounter("StatsTest_Plain"), nullptr);
   EXPECT_NE(QELStats_LookupCounter("QELMemMgr_Pool_Shim3dEmit_AllocBytes"), nullptr);
   EXPECT_STREQ(QELStats_CounterName(QELStatVar_StatsTest_Outer), "StatsTest_Outer");
#else
   // In a build without stats the plain counters are not registered, so looking one up by name
   // gives null; callers there must be ready for that.
   EXPECT_EQ(QELStats_LookupCounter("StatsTest_Plain"), nullptr);
   EXPECT_EQ(QELStats_LookupCounter("QELMemMgr_Alloc"), nullptr);
   EXPECT_EQ(QELStats_LookupCounter("QELStats_Timer"), nullptr);
#endif
}

TEST(StatsRegistry, PowerOnLogsItsLineInEveryBuild)
{
   QELSetting_ResetAll();
   Log_SetLogLevel(LOG_GROUP_QEL, 9);
   // The capture has to exist before power-on, because the expected line is logged during that
   // call.
   LogCapture capture;
   QELStats_PowerOn();
   EXPECT_EQ(capture.Count("QELStats: Powering on QELStats\n"), 1u);
   QELStats_PowerOff();
}

TEST(StatsRegistry, RendererNameLine)
{
   LogCapture capture;
   // The flag selects the prefix: true logs under qelSandboxRenderer, false under qelRenderer.
   QELStats_LogRendererName("Vulkan", true);
   QELStats_LogRendererName("Basic", false);
   EXPECT_EQ(capture.Count("qelSandboxRenderer: Vulkan\n"), 1u);
   EXPECT_EQ(capture.Count("qelRenderer: Basic\n"), 1u);
}

#if QEL_BUILD_STATS

// Leaves power-on to each test, since settings such as log stats or the hotkey have to be in place
// before it. TearDown powers off for all of them.
class StatsTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      QELSetting_ResetAll();
      QELLocks_Init();
      // The reading at power-on, from which elapsed cycles are measured; the dump tests subtract
      // this same 1000.
      gFakeTSC = 1000;
      old_ = QELStats_SetTSCSource(FakeTSC);
   }
   void PowerOn(bool timing)
   {
      QELSetting_SetStatsEnableTiming(timing);
      QELStats_PowerOn();
   }
   void TearDown() override
   {
      // Undoes SetUp in reverse, so the runtime powers off while the test clock and the locks are
      // still in place.
      QELStats_PowerOff();
      QELStats_SetTSCSource(old_);
      QELLocks_Exit();
      QELSetting_ResetAll();
   }
   QELStatsTSCFn old_ = nullptr;
};

TEST_F(StatsTest, DisabledTimerIsCountedWithoutCyclesAndStaysOffTheStack)
{
   PowerOn(false);
   uint64_t count = QELStatVar_StatsTest_Outer[0];
   QELStatsTimer t = {QELStatVar_StatsTest_Outer, 0, 0, nullptr};
   // With timing off, start stays 0 although the clock reads 1000, and the later step of 500 must
   // leave no trace in the cycle slots. Only the count in slot 0 rises.
   QELStats_TimerStart(&t);
   EXPECT_EQ(t.start, 0u);
   EXPECT_EQ(t.parent, nullptr);
   gFakeTSC += 500;
   QELStats_TimerStop(&t);
   EXPECT_EQ(QELStatVar_StatsTest_Outer[0], count + 1);
   EXPECT_EQ(QELStatVar_StatsTest_Outer[1], 0u);
   EXPECT_EQ(QELStatVar_StatsTest_Outer[2], 0u);
}

TEST_F(StatsTest, NestedTimerSelfCyclesExcludeTheChild)
{
   PowerOn(true);
   // A timer has three slots: 0 counts the stops, 1 holds the cycles without nested timers, 2 the
   // total cycles.
   uint64_t *a = QELStatVar_StatsTest_Outer;
   uint64_t *b = QELStatVar_StatsTest_Inner;
   uint64_t a0[3] = {a[0], a[1], a[2]};
   uint64_t b0[3] = {b[0], b[1], b[2]};
   // Worked through: the outer timer runs 10 + 40 + 50 = 100 cycles, of which the inner one takes
   // 40, leaving 60 for the outer timer itself. The inner timer has no child, so both its figures
   // are 40.
   gFakeTSC = 100000;
   QELSTAT_TIMER_BEGIN(outer, StatsTest_Outer);
   gFakeTSC += 10;
   {
      QELSTAT_TIMER_BEGIN(inner, StatsTest_Inner);
      EXPECT_EQ(inner.parent, &outer);
      gFakeTSC += 40;
      // Timers must end in the reverse order of their start, as the inner one's total is charged
      // against its parent.
      QELSTAT_TIMER_END(inner);
   }
   gFakeTSC += 50;
   QELSTAT_TIMER_END(outer);
   EXPECT_EQ(a[0] - a0[0], 1u);
   EXPECT_EQ(a[2] - a0[2], 100u) << "total includes the child";
   EXPECT_EQ(a[1] - a0[1], 60u) << "self excludes the child's total";
   EXPECT_EQ(b[2] - b0[2], 40u);
   EXPECT_EQ(b[1] - b0[1], 40u);
   // The stack is empty again: a new timer has no parent.
   QELStatsTimer t = {b, 0, 0, nullptr};
   QELStats_TimerStart(&t);
   EXPECT_EQ(t.parent, nullptr);
   // Stopped before the test returns, since a timer still on the stack would leave a pointer to
   // this local behind.
   QELStats_TimerStop(&t);
}

TEST_F(StatsTest, SpanTimerKeepsTotalOnly)
{
   PowerOn(true);
   uint64_t *w = QELStatVar_StatsTest_Inner;
   uint64_t w0[3] = {w[0], w[1], w[2]};
   // A span uses the same three slots but leaves slot 1 alone: 25 cycles go to the total and none
   // to self.
   QELSTAT_DEFINE_SPAN(span, StatsTest_Inner);
   QELSTAT_SPAN_START(span);
   EXPECT_EQ(span.running, 1);
   gFakeTSC += 25;
   QELSTAT_SPAN_STOP(span);
   EXPECT_EQ(span.running, 0);
   EXPECT_EQ(w[0] - w0[0], 1u);
   EXPECT_EQ(w[1] - w0[1], 0u);
   EXPECT_EQ(w[2] - w0[2], 25u);
}

TEST_F(StatsTest, CalibrationRunsOneHundredPairs)
{
   uint64_t *outer = QELStats_LookupCounter("QELStats_CalibrationOuter");
   uint64_t *inner = QELStats_LookupCounter("QELStats_CalibrationInner");
   ASSERT_NE(outer, nullptr);
   ASSERT_NE(inner, nullptr);
   // Read before power-on, because the calibration pairs run inside it. Lookup by name therefore
   // has to work while stats are still off.
   uint64_t o = outer[0], i = inner[0];
   PowerOn(true);
   EXPECT_EQ(outer[0] - o, 100u);
   EXPECT_EQ(inner[0] - i, 100u);
}

TEST_F(StatsTest, DumpPrintsBumpedCountersOnly)
{
   QELSetting_SetSandboxLogStats(true);
   PowerOn(true);
   QELSTAT_INC(StatsTest_Plain);
   QELSTAT_SET(StatsTest_Level, 7);
   // Sets the clock for the whole dump: the timer ends at 5030, so the elapsed cycles checked last
   // are 5030 - 1000 = 4030.
   gFakeTSC = 5000;
   QELSTAT_TIMER_BEGIN(t, StatsTest_Outer);
   gFakeTSC += 30;
   QELSTAT_TIMER_END(t);
   uint64_t outerCount = QELStatVar_StatsTest_Outer[0];
   LogCapture capture;
   QELStats_DumpNow();
   std::vector<std::string> lines = Texts(capture, "qelStats 1 ");
   // Compares entire lines, so the column padding and the newline have to match too.
   auto has = [&](const std::string &s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); };
   char expect[128];
   // The name is left-aligned in 26 columns and the value right-aligned in 10. The value is read
   // from the counter, as other tests raise it as well.
   snprintf(expect, sizeof expect, "qelStats 1 %-26s %10lu\n", "StatsTest_Plain", QELStatVar_StatsTest_Plain[0]);
   EXPECT_TRUE(has(expect)) << expect;
   // The name with its suffix has 19 characters, so 7 blanks fill its column before the separator
   // and the value.
   EXPECT_TRUE(has("qelStats 1 StatsTest_Level_PIT                 7\n"));
   EXPECT_FALSE(has("qelStats 1 StatsTest_Level                     7\n")) << "PIT prints only _PIT";
   snprintf(expect, sizeof expect, "qelStats 1 %-26s %10lu\n", "StatsTest_Outer", outerCount);
   EXPECT_TRUE(has(expect));
   snprintf(expect, sizeof expect, "qelStats 1 %-26s %10lu\n", "StatsTest_Outer_TotalCycles",
            QELStatVar_StatsTest_Outer[2]);
   EXPECT_TRUE(has(expect));
   EXPECT_TRUE(has("qelStats 1 end\n"));
   EXPECT_EQ(lines.back(), "qelStats 1 end\n");
   for (const std::string &l : lines) {
      EXPECT_EQ(l.find("StatsTest_Never"), std::string::npos);
   }
   EXPECT_EQ(*QELStats_LookupCounter("QELStats_ElapsedCycles"), gFakeTSC - 1000);
}

TEST_F(StatsTest, DumpWithoutLogStatsWritesNothingButSetsElapsedCycles)
{
   PowerOn(true);
   // Gives the dump something it could print, so the empty log shows that the setting suppresses
   // output. The elapsed counter is still updated, to 77777 - 1000 = 76777.
   QELSTAT_INC(StatsTest_Plain);
   gFakeTSC = 77777;
   LogCapture capture;
   QELStats_DumpNow();
   EXPECT_TRUE(Texts(capture, "qelStats").empty());
   EXPECT_TRUE(Texts(capture, "qelStrStats").empty());
   EXPECT_EQ(*QELStats_LookupCounter("QELStats_ElapsedCycles"), 77777u - 1000);
}

TEST_F(StatsTest, SameRendererNameTwiceIsDirtyOnce)
{
   QELSetting_SetSandboxLogStats(true);
   PowerOn(false);
   uint64_t changes = QELStatVar_QELStats_TelemetryObjStat[0];
   QELStats_SetString(QELSTATS_STRING_RENDERER, "Vulkan");
   // The second call finds the same text and doesn't count as a change, so the total rises by one,
   // not two. This needs a different name to be stored on entry.
   QELStats_SetString(QELSTATS_STRING_RENDERER, "Vulkan");
   EXPECT_EQ(QELStatVar_QELStats_TelemetryObjStat[0], changes + 1);
   {
      LogCapture capture;
      QELStats_DumpNow();
      std::vector<std::string> str = Texts(capture, "qelStrStats");
      // Fatal on failure, because str[0] is read below.
      ASSERT_EQ(str.size(), 1u);
      char expect[128];
      snprintf(expect, sizeof expect, "qelStrStats 1 %-26s %10s\n", "QEL_Renderer", "Vulkan");
      EXPECT_EQ(str[0], expect);
   }
   LogCapture capture;
   // The first dump cleared the changed mark, so a string appears once per change and not in every
   // dump.
   QELStats_DumpNow();
   EXPECT_TRUE(Texts(capture, "qelStrStats").empty()) << "the mark was cleared";
}

TEST_F(StatsTest, SnapshotDeltaAndDumpBuffer)
{
   QELSetting_SetSandboxLogStats(true);
   PowerOn(false);
   // The caller owns the buffer and asks the runtime for its size.
   std::vector<uint8_t> buf(QELStats_SnapshotSize());
   QELStats_Snapshot(buf.data());
   EXPECT_EQ(buf[0], 0);
   EXPECT_EQ(buf[1], 1);
   QELSTAT_ADD(StatsTest_Plain, 3);
   QELSTAT_SET(StatsTest_Level, 42);
   // Works in place: the snapshot is replaced by the differences, and byte 0 goes from 0 to 1 to
   // mark that. The plain counter then shows its rise of 3, and the PIT counter the value last
   // set, 42.
   QELStats_Delta(buf.data());
   EXPECT_EQ(buf[0], 1);
   LogCapture capture;
   // The given label takes the place of the dump number in each line's prefix.
   QELStats_DumpBuffer(buf.data(), "hk");
   std::vector<std::string> lines = Texts(capture, "qelStats hk ");
   auto has = [&](const std::string &s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); };
   EXPECT_TRUE(has("qelStats hk StatsTest_Plain                     3\n"));
   EXPECT_TRUE(has("qelStats hk StatsTest_Level_PIT                42\n"));
   EXPECT_EQ(lines.back(), "qelStats hk end\n");
}

TEST_F(StatsTest, HotkeySettingAllocatesTheSnapshotBuffer)
{
   QELSetting_SetEnableStatsHotkey(true);
   PowerOn(false);
   EXPECT_NE(QELStats_HotkeyBuffer(), nullptr);
   // Power-off must drop the buffer, after which the accessor returns null again.
   QELStats_PowerOff();
   EXPECT_EQ(QELStats_HotkeyBuffer(), nullptr);
   QELStats_PowerOn(); // TearDown powers off again
}

TEST_F(StatsTest, MemoryManagerCountsBytesPerPool)
{
   PowerOn(false);
   QELMemMgr_Init();
   uint64_t *alloc = QELStats_LookupCounter("QELMemMgr_Pool_Shim3dEmit_AllocBytes");
   uint64_t *freed = QELStats_LookupCounter("QELMemMgr_Pool_Shim3dEmit_FreeBytes");
   uint64_t *calls = QELStats_LookupCounter("QELMemMgr_SafeMalloc");
   ASSERT_NE(alloc, nullptr);
   ASSERT_NE(freed, nullptr);
   uint64_t a = *alloc, f = *freed, c = *calls;
   void *p = QELMM_SafeMalloc(QELMM_POOL_SHIM3DEMIT, 100);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, p);
   // A request for 100 bytes is counted as 124, so the figure includes more than the caller's
   // bytes. The free must count the same amount, or the two counters would drift apart.
   EXPECT_EQ(*alloc - a, 108u + 16);
   EXPECT_EQ(*freed - f, 108u + 16);
   EXPECT_EQ(*calls - c, 1u);
   // Compared with zero outright and not with an earlier reading, so a new test that allocates
   // from this pool could upset it.
   EXPECT_EQ(*QELStats_LookupCounter("QELMemMgr_Pool_Shim3d_AllocBytes"), 0u)
      << "counted once, in the block's own pool";
   QELMemMgr_Exit();
}

#endif

}  // namespace
