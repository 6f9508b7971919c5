// Window compositor and host-window mux at type None, with the headless and
// the scripted host back ends.
#include <atomic>

#include "main/qelAction.h"
#include "main/qelStats.h"
#include "platform/hostwin/hostwin.h"
#include "platform/hostwin/testsupport/hostwinScript.h"
#include "swb/tests/swbCompFixture.h"

QELSTAT_DECLARE_COUNTER(QELRenderOps_SurfaceBytesDestroyed);
QELSTAT_DECLARE_COUNTER(QELRenderOps_TextureBytesDestroyed);
QELSTAT_DECLARE_COUNTER(QELRenderOps_BufferBytesDestroyed);

namespace {

// Adds no state of its own; it gives the compositor tests a suite name apart from the mux tests
// below.
class WinCompTest : public SWBCompTest {};

TEST_F(WinCompTest, ThePeriodFollowsRendererCapabilityOne)
{
   // Bit 1 of the mask alone decides the period: 0x2 has it set and gives 50000, while 0xFFD is
   // 0xFFF without 0x2 and gives 200000 although eleven other bits are set.
   const struct {
      uint32_t caps;
      uint64_t period;
   } cases[] = {
      {0x2, 50000},
      {0xFFF, 50000},
      {0xFFD, 200000},  // every bit but 1
      {0x0, 200000},
   };
   for (const auto &c : cases) {
      spy_.qelCapMask = c.caps;
      // The mask goes into the spy first and is cached next, so that the power-on after it works
      // with this case's mask and not with the previous one.
      QELRenderOps_CacheQELCaps();
      LogCapture capture;
      SWBWinComp_PowerOn();
      EXPECT_EQ(gSWBWinComp.period, c.period) << c.caps;
      EXPECT_EQ(gSWBWinComp.surface, SWB_INVALID_ID);
      EXPECT_EQ(capture.Count("SWBWinComp: Powering on SWBWinComp\n"), 1u);
      // Each round ends powered off, so the next case goes through a full power-on with its own
      // log line.
      SWBWinComp_PowerOff();
   }
}

TEST_F(WinCompTest, PowerOffDestroysOnlyASurfaceItHolds)
{
   // The count covers every call the spy has recorded, so the test shows that no render operation
   // at all is made, not merely no destroy.
   size_t before = spy_.calls.size();
   SWBWinComp_PowerOff();  // never powered on
   EXPECT_EQ(spy_.calls.size(), before);
   SWBWinComp_PowerOn();
   before = spy_.calls.size();
   SWBWinComp_PowerOff();  // surface -1
   EXPECT_EQ(spy_.calls.size(), before);
   EXPECT_EQ(gSWBWinComp.powered, 0u);

   SWBWinComp_PowerOn();
   uint32_t sid = DefineSurface(64, 48);
   // The helper stops the process unless the window compositor is powered, so the power-on has to
   // come before it.
   SWBTest_SetWinCompSurface(sid);
#if QEL_BUILD_STATS
   // The counters are compared as differences, so whatever they held before this point does not
   // matter. The surface adds 64 * 48 * 4 = 12288 bytes.
   uint64_t bytes = QELStatVar_QELRenderOps_SurfaceBytesDestroyed[0];
   uint64_t textures = QELStatVar_QELRenderOps_TextureBytesDestroyed[0];
   uint64_t buffers = QELStatVar_QELRenderOps_BufferBytesDestroyed[0];
#endif
   SWBWinComp_PowerOff();
   ASSERT_EQ(DestroyCalls(), 1u);
   EXPECT_EQ(spy_.CallsOf(QELRO_SLOT_DestroySurface)[0].args[0], sid);
   EXPECT_EQ(gSWBWinComp.surface, SWB_INVALID_ID);
#if QEL_BUILD_STATS
   // A 64 x 48 surface of 4-byte texels, counted as a texture.
   EXPECT_EQ(QELStatVar_QELRenderOps_SurfaceBytesDestroyed[0] - bytes, 64u * 48 * 4);
   EXPECT_EQ(QELStatVar_QELRenderOps_TextureBytesDestroyed[0] - textures, 64u * 48 * 4);
   EXPECT_EQ(QELStatVar_QELRenderOps_BufferBytesDestroyed[0] - buffers, 0u);
#endif
}

TEST_F(WinCompTest, AWindowAtPowerOnStops)
{
   SWBTest_AddWindow(SWBTest_Window(3, {0, 0, 64, 48}, {0, 0, 64, 48}));
   // A death test runs its statement in a child process, so the failed power-on leaves the
   // compositor of this process as it was.
   EXPECT_DEATH(SWBWinComp_PowerOn(), "VERIFY swb/swbWinComp.cpp");
}

TEST_F(WinCompTest, TheHooksChangeNothing)
{
   SWBWinComp_PowerOn();
   // A copy by value, so that later changes to the global state show up against it.
   SWBWinCompState before = gSWBWinComp;
   SWBWinComp_UpdateScreens(0xFFFF);
   SWBWinComp_BeginBackendSwitch();
   SWBWinComp_EndBackendSwitch();
   SWBWinComp_HostCursorModeChanged(true, 2);
   EXPECT_EQ(gSWBWinComp.period, before.period);
   EXPECT_EQ(gSWBWinComp.surface, before.surface);
   EXPECT_EQ(gSWBWinComp.flag, 0u);
}

class MuxTest : public SWBCompTest {
protected:
   void SetUp() override
   {
      SWBCompTest::SetUp();
      // Raised after the base set-up, for the one group whose lines the tests below compare word
      // for word.
      Log_SetLogLevel(LOG_GROUP_QEL_SWB, 5);
   }
   void TearDown() override
   {
      // The script goes first, so that the base tear-down no longer runs against it.
      HostWinScript_Uninstall();
      SWBCompTest::TearDown();
   }
   // The lines of group qelSWB.
   static std::vector<std::string> MuxLines(const LogCapture &capture)
   {
      // Keeps the order of the lines and drops those of other groups, so a test can compare the
      // whole vector and still notice an extra mux line.
      std::vector<std::string> out;
      for (const LogCapture::Line &l : capture.Lines()) {
         if (l.group == LOG_GROUP_QEL_SWB) {
            out.push_back(l.text);
         }
      }
      return out;
   }
   void Reinit()
   {
      // The host connection is attempted during init, so a newly installed script takes effect
      // only after this exit and init.
      HWinMux_Exit();
      HWinMux_Init();
   }
};

TEST_F(MuxTest, TypeNames)
{
   // The values 8 and -2 lie just outside the named range on either side; -1 is a type of its own,
   // None, and not an error.
   const struct {
      int32_t type;
      const char *name;
   } cases[] = {{-1, "None"}, {0, "MacOS"}, {1, "VK"}, {6, "GDI"}, {7, "X11"}, {8, "Invalid"}, {-2, "Invalid"}};
   for (const auto &c : cases) {
      EXPECT_STREQ(HWinMux_TypeName(c.type), c.name) << c.type;
   }
   EXPECT_STREQ(HWinMux_TypeName(HWinMux_GetType()), "None");
   EXPECT_STREQ(HostWin_BackendName(), "headless");
   EXPECT_EQ(gHWinMux.hostConnected, 0u) << "the headless back end has no connection";
}

TEST_F(MuxTest, PowerOffSwitchesFromNoneToNone)
{
   LogCapture capture;
   HWinMux_PowerOn();
   // Powering off goes through a complete switch even when the type is None already, hence both a
   // start and an end line.
   HWinMux_PowerOff();
   const std::vector<std::string> want = {
      "QEL-HWinMux: PowerOn: \n",
      "QEL-HWinMux: Start switch from type None to None\n",
      "QEL-HWinMux: End switch from type None to None (success=1)\n",
   };
   EXPECT_EQ(MuxLines(capture), want);
   EXPECT_FALSE(HWinMux_IsBackendStarted());
   EXPECT_EQ(HWinMux_GetType(), HWINMUX_NONE);
}

TEST_F(MuxTest, EndOfASwitchWithAWindowAndNoConnectionOnlyLogs)
{
   SWBTest_AddWindow(SWBTest_Window(0, {0, 0, 64, 48}, {0, 0, 64, 48}));
   LogCapture capture;
   // The window makes the mux try to start a back end. The headless host gave it no connection, so
   // the attempt ends at the log line and nothing is marked as started.
   HWinMux_EndBackendSwitch();
   EXPECT_EQ(MuxLines(capture), std::vector<std::string>{"QEL-HWinMux: Failed HostConnect\n"});
   EXPECT_FALSE(HWinMux_IsBackendStarted());
   SWBTest_Clear();
   capture.Clear();
   HWinMux_EndBackendSwitch();
   EXPECT_TRUE(MuxLines(capture).empty()) << "no window: nothing to start";
}

TEST_F(MuxTest, AConnectionWithoutABackendThatStartsStops)
{
   HostWinScript &script = HostWinScript_Install();
   // The answer has to be set before the mux is initialised again, because that is when the script
   // is asked to connect.
   script.connectAnswer = true;
   Reinit();
   EXPECT_EQ(script.calls, std::vector<std::string>{"connect"});
   EXPECT_EQ(gHWinMux.hostConnected, 1u);
   SWBTest_AddWindow(SWBTest_Window(0, {0, 0, 64, 48}, {0, 0, 64, 48}));
   // With a connection the missing back end is fatal instead of logged. The child process of the
   // death test takes the stop, so this process can go on with the refused case.
   EXPECT_DEATH(HWinMux_EndBackendSwitch(), "QEL-HWinMux: Failed to start a presentation backend.");
   // A refused connection takes the headless path.
   HostWinScript_Install().connectAnswer = false;
   Reinit();
   LogCapture capture;
   // Window 0 from above is still in the table, since only the mux was restarted. Without it this
   // call would log nothing.
   HWinMux_EndBackendSwitch();
   EXPECT_EQ(capture.Count("QEL-HWinMux: Failed HostConnect\n"), 1u);
}

TEST_F(MuxTest, HostWindowLookups)
{
   EXPECT_EQ(HWinMux_FindHostWindow(0), -1) << "empty array";
   EXPECT_EQ(HWinMux_FindHostWindow(77), -1);
   // Start values that no entry holds, so that a failed lookup writing to its outputs would be
   // noticed.
   uint64_t a = 1, b = 2;
   EXPECT_FALSE(HWinMux_GetHostWindow(0, &a, &b));
   EXPECT_FALSE(HWinMux_GetHostWindow(4096, nullptr, nullptr));
   EXPECT_EQ(a, 1u);
   // Entries as a backend would keep them: 1 free, 0 and 2 in use.
   ASSERT_TRUE(DynArray_SetCount(&gHWinMux.hostWindows, 3));
   // The pointer is taken after the array has its final size, as growing the array later could
   // move the entries.
   auto *e = static_cast<HWinMuxHostWindow *>(DynArray_AddressOf(&gHWinMux.hostWindows, 0));
   e[0] = {10, 11, 1};
   e[1] = {20, 21, 0};
   e[2] = {30, 11, 1};
   // Entries 0 and 2 both hold 11 as their second value, and the lower index wins. The next lookup
   // finds 30, a first value, so either value identifies an entry.
   EXPECT_EQ(HWinMux_FindHostWindow(11), 0);
   EXPECT_EQ(HWinMux_FindHostWindow(30), 2);
   EXPECT_EQ(HWinMux_FindHostWindow(20), -1) << "not in use";
   EXPECT_FALSE(HWinMux_GetHostWindow(1, &a, &b));
   EXPECT_FALSE(HWinMux_GetHostWindow(3, &a, &b));
   // Either output may be null on its own; the first receives the entry's first value and the
   // second its second.
   EXPECT_TRUE(HWinMux_GetHostWindow(2, &a, nullptr));
   EXPECT_EQ(a, 30u);
   EXPECT_TRUE(HWinMux_GetHostWindow(0, nullptr, &b));
   EXPECT_EQ(b, 11u);
}

TEST_F(MuxTest, ASwitchFromAStartedTypeClearsTheEntriesOfValidWindowsAndEndsTheConnection)
{
   // A started X11 type is written straight into the state, as the headless host starts no back
   // end.
   gHWinMux.type = HWINMUX_X11;
   gHWinMux.backendStarted = 1;
   gHWinMux.hostConnected = 1;
   ASSERT_TRUE(DynArray_SetCount(&gHWinMux.hostWindows, 3));
   auto *e = static_cast<HWinMuxHostWindow *>(DynArray_AddressOf(&gHWinMux.hostWindows, 0));
   e[0] = {10, 11, 1};
   // Entry 2 is in use without a window 2, and window 5 has no entry in an array of 3. The switch
   // must leave the one alone and not index the array with the other.
   e[2] = {30, 31, 1};
   SWBTest_AddWindow(SWBTest_Window(0, {0, 0, 64, 48}, {0, 0, 64, 48}));
   SWBTest_AddWindow(SWBTest_Window(5, {0, 0, 64, 48}, {0, 0, 64, 48}));  // beyond the array
   LogCapture capture;
   HWinMux_SwitchToNone();
   EXPECT_EQ(e[0].inUse, 0u);
   EXPECT_EQ(e[0].handle, 0u);
   EXPECT_EQ(e[2].inUse, 1u) << "no window 2";
   EXPECT_EQ(capture.Count("QEL-HWinMux: Start switch from type X11 to None\n"), 1u);
   EXPECT_EQ(capture.Count("QEL-HWinMux: End switch from type X11 to None (success=1)\n"), 1u);
   EXPECT_EQ(gHWinMux.hostConnected, 1u) << "windows remain: the connection stays";
   EXPECT_EQ(QELStubLog_Count("QEL_Ungrab"), 0u);

   // Without windows the connection ends with a hard ungrab.
   SWBTest_Clear();
   gHWinMux.type = HWINMUX_VK;
   // The connection flag is still 1 from the first switch, so the empty window table is what
   // allows the connection to end now.
   HWinMux_SwitchToNone();
   EXPECT_EQ(QELStubLog_Count("QEL_Ungrab"), 1u);
   EXPECT_EQ(gHWinMux.hostConnected, 0u);
   EXPECT_FALSE(HWinMux_IsBackendStarted());
}

// -1 means that no switch line was seen, 0 that at least one of the two locks was not held, 1 that
// both were.
std::atomic<int> gHeldAtSwitch;

// Asks about the current thread's locks, so the result means something only because the output
// runs on the thread that logs, in the middle of the switch.
void CheckLocks(const LogRecord *, const char *text, size_t length)
{
   if (std::string(text, length).find("Start switch") != std::string::npos) {
      gHeldAtSwitch = MXUser_IsCurThreadHoldingExclLock(qelInputLock) &&
                      MXUser_IsCurThreadHoldingExclLock(qelCursorPosLock);
   }
}

TEST_F(MuxTest, SwitchToNoneTakesTheInputAndCursorLocksInsideTheProcessLocks)
{
   LogOutput *out = Log_NewCustomOutputEx("locks", CheckLocks, 0);
   Log_AddOutput(out);
   gHeldAtSwitch = -1;
   // The three outer locks are taken in this order and released in reverse; the switch then takes
   // its own two inside them.
   QELSpineLock_GL();
   MXUser_AcquireExclLock(qelHostEventsLock);
   QEL_Lock();
   HWinMux_SwitchToNone();  // a rank violation would stop the process
   QEL_Unlock();
   MXUser_ReleaseExclLock(qelHostEventsLock);
   QELSpineLock_GLUnlock();
   // The output is removed before the result is read, so no later line can change it.
   Log_FreeOutput(out);
   EXPECT_EQ(gHeldAtSwitch.load(), 1);
   EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(qelInputLock));
   EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(qelCursorPosLock));
}

TEST_F(MuxTest, ThePollClientSwitchesToNoneWithoutWindowsAndStartsWithOne)
{
   HWinMux_PowerOn();
   LogCapture capture;
   HWinMux_PollCallback();
   EXPECT_EQ(capture.Count("QEL-HWinMux: Start switch from type None to None\n"), 1u);
   SWBTest_AddWindow(SWBTest_Window(0, {0, 0, 64, 48}, {0, 0, 64, 48}));
   // The lines of the first poll are dropped, so the comparison below sees only what the second
   // poll logs.
   capture.Clear();
   HWinMux_PollCallback();
   EXPECT_EQ(MuxLines(capture), std::vector<std::string>{"QEL-HWinMux: Failed HostConnect\n"});
   // Whatever locking the callback did, it must not return with the QEL lock held.
   EXPECT_FALSE(QEL_IsLocked());
}

TEST_F(MuxTest, SharedSurfaceReadyAndCheckWindowDoNothingAtNone)
{
   LogCapture capture;
   QELSpineLock_GL();
   QEL_DoAction(QELACTION_SHARED_SURFACE_READY);
   QELSpineLock_GLUnlock();
   EXPECT_EQ(QELStubLog_Count("QELRole_SharedSurfaceReady"), 1u) << "the action ran to its end";
   SWBWindow *w = SWBTest_AddWindow(SWBTest_Window(0, {0, 0, 64, 48}, {0, 0, 64, 48}));
   // Set through the returned pointer, which is the table's own entry and not the definition
   // passed in.
   w->def.flags = SWB_WINDOW_FLAG_2;
   EXPECT_EQ(HWinMux_CheckWindow(w), 0u);
   EXPECT_TRUE(MuxLines(capture).empty());
   EXPECT_EQ(HWinMux_GetType(), HWINMUX_NONE);
   HWinMux_Lock();
   EXPECT_TRUE(HWinMux_IsLocked());
   HWinMux_Unlock();
   EXPECT_FALSE(HWinMux_IsLocked());
}

}  // namespace
