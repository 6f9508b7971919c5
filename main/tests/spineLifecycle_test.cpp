// The role main driver's life cycle and Panic, run in child processes with
// the settings fixture and the recording stand-ins.

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "main/qelConfigPrefs.h"
#include "main/qelMain.h"
#include "main/stubs/stubLog.h"
#include "main/tests/spineTestSupport.h"
#include "platform/qelbase/panic.h"
#include "role/common/qelRoleMain.h"
#include "role/common/qelSandboxOptions.h"

namespace {

char *gArgs[] = {const_cast<char *>("corvel"), const_cast<char *>("-a"),
                 const_cast<char *>("3"), nullptr};

// Gives the child its own working directory, so files it writes under relative names do not land
// in the caller's. mkdtemp replaces the X characters in place, which is why dir is a writable
// array and not a pointer to a literal.
void EnterScratchDir(void)
{
   char dir[] = "/tmp/spineLifecycleXXXXXX";
   CHILD_CHECK(mkdtemp(dir) != nullptr);
   CHILD_CHECK(chdir(dir) == 0);
}

void RunMain(void)
{
   EnterScratchDir();
   SpineTest_InstallSettings();
   // Has to be arranged before the driver starts, because QELRoleMain_Main ends the process and
   // nothing after it would run.
   QELStubLog_DumpAtExit();
   QELRoleMain_Main(3, gArgs);
}

void ExitSoonFromAnotherThread(void)
{
   // Asks for the exit from a separate thread after 20 ms, so the hook returns at once and the
   // svga thread can go on starting. The thread is detached because destroying a joinable
   // std::thread terminates the process.
   std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      QEL_RequestExit();
   }).detach();
}

void RunUntilExitFromAnotherThread(void)
{
   gQELStubKnobs.onSVGAThreadStart = ExitSoonFromAnotherThread;
   RunMain();
}

// The power-on and power-off steps in their order.
const char kOrder[] =
   "CALLS: QELControlMgr_Init .*"
   "QELRemoteMgr_Init QELSandboxComm_PowerOn QELConsoleMgr_Init QELGrab_Init "
   "QELGamingMouse_PowerOn .*QELKeyDelayer_CapsLockPowerOn QELHostKey_PowerOn QELMouse_PowerOn "
   "QELKeyboard_PowerOn QELFrame_PowerOn QELRenderOps_PowerOn QELRole_PowerOn .*"
   "QELRenderMain_PowerOn "
   "QELControlMgr_PowerOn QELKeyBindingMgr_PowerOn QELRemoteMgr_PowerOn "
   "QELSandboxComm_LatePowerOn QELRole_LatePowerOn .*QELRole_SVGAThreadStart QELReplay_Setup "
   ".*QELRole_SVGAThreadStop QELReplay_Cleanup QELSandboxComm_Cleanup .*"
   "QEL_Release QEL_Ungrab QELConsoleMgr_DestroyWindows "
   "QELRenderRecord_RequestMode .*QELRemoteMgr_PowerOff QELConsoleMgr_DestroyWindows "
   "QELControlMgr_PowerOff "
   "QELRenderMain_PowerOff "
   "QELRole_PowerOff .*QELSandboxComm_PowerOff QELRenderOps_PowerOff QELFrame_PowerOff "
   "QELMouse_PowerOff QELKeyboard_PowerOff QELHostKey_PowerOff "
   "QELKeyDelayer_CapsLockPowerOff .*QELGamingMouse_PowerOff QELGrab_Exit QELConsoleMgr_Exit .*QELRemoteMgr_Exit "
   "QELControlMgr_Exit";

// Uses two runs because the call list and the log messages are matched by separate patterns. In
// kOrder, names joined by one space must follow each other directly, while .* allows other calls
// in between.
TEST(SpineLifecycleDeathTest, RunsToAnExitRequestedFromAnotherThreadAndEndsInOrder)
{
   EXPECT_EXIT(RunUntilExitFromAnotherThread(), ::testing::ExitedWithCode(0), kOrder);
   EXPECT_EXIT(RunUntilExitFromAnotherThread(), ::testing::ExitedWithCode(0),
               "QELRoleMain: PowerOn finished.*QELThread: SVGA thread has entered Start.*"
               "QELRoleMain: Exiting\\.\\.\\..*QELRoleMain: Exiting QEL.*"
               "QELRoleMain: Skipping SSL \\(already exited\\).*QELRoleMain: Exiting Poll");
}

// Runs at exit and turns a wrong start into exit code 7, which fails the ExitedWithCode(0) check.
// It uses _exit because calling exit again from an exit handler is undefined.
void CheckNoSvgaStart(void)
{
   if (QELStubLog_Count("QELRole_SVGAThreadStart") != 0) {
      _exit(7);
   }
}

void RunWithZeroDescription(void)
{
   gQELStubKnobs.zeroDescription = true;
   // Registered before RunMain, which does not return.
   atexit(CheckNoSvgaStart);
   RunMain();
}

TEST(SpineLifecycleDeathTest, ExitDuringPowerOnSkipsStart)
{
   EXPECT_EXIT(RunWithZeroDescription(), ::testing::ExitedWithCode(0),
               "QELSandbox: Unable to start a 3D renderer on qelSandbox.*"
               "QELThread: SVGA thread is skipping the main loop");
}

// Goes through the driver's steps by hand, in the order they depend on, because QELRoleMain_Main
// offers no way to power off twice.
void PowerOffTwice(void)
{
   EnterScratchDir();
   SpineTest_InstallSettings();
   CHILD_CHECK(QELRoleMain_EarlyInit());
   QELSandbox_ParseOptions(3, gArgs);
   CHILD_CHECK(QELRoleMain_Init());
   CHILD_CHECK(QELRoleMain_PowerOn());
   QELRoleMain_PowerOff();
   QELRoleMain_PowerOff();
   // Ends the child; a statement that returns makes EXPECT_EXIT fail.
   QELRoleMain_Finish();
}

TEST(SpineLifecycleDeathTest, SecondPowerOffSkipsBothHalves)
{
   EXPECT_EXIT(PowerOffTwice(), ::testing::ExitedWithCode(0),
               "QELRoleMain: Powering off QEL.*QELRoleMain: Powering off SigQEL.*"
               "QELRoleMain: Skipping QEL \\(already powered off\\).*"
               "QELRoleMain: Skipping SigQEL \\(already powered off\\)");
}

// The pointer to member selects the knob, so one function serves every step that can be made to
// fail.
void RunWithFailure(bool QELStubKnobs::*knob)
{
   gQELStubKnobs.*knob = true;
   RunMain();
}

// A failed power-on step is an orderly end: power-off still runs and the exit code is 0. A failed
// init, tested further down, is a panic with code 255.
TEST(SpineLifecycleDeathTest, FailingPowerOnStepEndsInOrderWithTheMessage)
{
   struct Case {
      const char *name;
      bool QELStubKnobs::*knob;
   } cases[] = {
      {"mouse", &QELStubKnobs::failMouse},
      {"keyboard", &QELStubKnobs::failKeyboard},
      {"role", &QELStubKnobs::failRole},
      {"renderer", &QELStubKnobs::failRenderer},
      {"key bindings", &QELStubKnobs::failKeyBindings},
      {"remote manager", &QELStubKnobs::failRemoteMgr},
   };
   for (const auto &c : cases) {
      EXPECT_EXIT(RunWithFailure(c.knob), ::testing::ExitedWithCode(0),
                  "Failed to initialize the QEL control.*QEL PowerOff.*"
                  "QELRoleMain: Failed to power on the QELSandbox\\..*QELRoleMain: Exiting\\.\\.\\.")
         << c.name;
   }
   EXPECT_EXIT(RunWithFailure(&QELStubKnobs::failRenderer), ::testing::ExitedWithCode(0),
               "QEL: RenderMain failed to PowerOn");
}

TEST(SpineLifecycleDeathTest, WithoutSettingsTheChannelPowerOnPanics)
{
   // Does what RunMain does but leaves out SpineTest_InstallSettings, so the channel finds no
   // settings.
   EXPECT_EXIT(
      {
         EnterScratchDir();
         QELRoleMain_Main(3, gArgs);
      },
      ::testing::ExitedWithCode(255), "QELSandbox: Failed to power on QELSandboxComm\\.");
}

void RunWithInitFailure(bool QELStubKnobs::*knob)
{
   gQELStubKnobs.*knob = true;
   RunMain();
}

TEST(SpineLifecycleDeathTest, ComponentInitFailureIsAPanic)
{
   EXPECT_EXIT(RunWithInitFailure(&QELStubKnobs::failControlMgrInit),
               ::testing::ExitedWithCode(255),
               "QELRoleMain: Initialization failed.*QELRoleMain: Exiting\\.\\.\\..*"
               "QELRoleMain: Failed to initialize QELSandbox\\.");
   EXPECT_EXIT(RunWithInitFailure(&QELStubKnobs::failRemoteMgrInit),
               ::testing::ExitedWithCode(255), "QELRoleMain: Failed to initialize QELSandbox\\.");
}

TEST(SpineOptionsTest, OptionsSetTheSandboxState)
{
   const char *args[] = {"corvel", "-r",       "0x10001", "--vskHandle", "0x20", "-V", "pk",
                         "-L",     "dir/x.log", "--config", "qel.coverage.enabled=TRUE"};
   std::vector<char *> argv;
   for (const char *a : args) {
      argv.push_back(const_cast<char *>(a));
   }
   // argv ends with a null entry that argc does not count: 12 entries are passed as 11 arguments.
   argv.push_back(nullptr);
   // Depends on no options having been parsed in this process yet; the other tests parse theirs in
   // child processes.
   EXPECT_EQ(gQELSandbox.handle, 0xFFFFFFFFu);  // none until -a gives one
   QELSandbox_ParseOptions((int)argv.size() - 1, argv.data());
   EXPECT_EQ(gQELSandbox.region, 1);  // 16 bits of 0x10001
   // --vskHandle fills the same field as -a.
   EXPECT_EQ(gQELSandbox.handle, 0x20u);
   EXPECT_STREQ(gQELSandbox.pakleName, "pk");
   EXPECT_STREQ(QELRoleMain_GetLogFileName(), "dir/x.log");
   // The directory is taken from the -L path; no option sets it here.
   EXPECT_STREQ(QELRoleMain_GetLogDir(), "dir");
   EXPECT_EQ(QELRoleMain_GetRole(), 4);
   // None of the options given opens a pipe, so both ends keep -1.
   EXPECT_EQ(gQELSandbox.pipeRead, -1);
   EXPECT_EQ(gQELSandbox.pipeWrite, -1);
   EXPECT_FALSE(QEL_GetOutputFeatures());
   // --config splits its argument at the equals sign and stores it as a preference, so it has to
   // be cleared afterwards like any other.
   EXPECT_TRUE(QELConfigPrefs_GetBool("qel.coverage.enabled", false));
   QELConfigPrefs_Clear();
}

void LongPanic(void)
{
   std::string message(2000, 'x');
   Panic("%s", message.c_str());
}

TEST(SpinePanicDeathTest, MessageIsCutAt1023Characters)
{
   // The neighbours on both sides must not be x, so the run has to be exactly 1023 long. A bare
   // x{1023} would also match inside an uncut message of 2000.
   EXPECT_EXIT(LongPanic(), ::testing::ExitedWithCode(255), "(^|[^x])x{1023}([^x]|$)");
}

void PanicInsidePanic(void)
{
   gQELStubKnobs.releasePanics = true;
   Panic("first\n");
}

TEST(SpinePanicDeathTest, PanicWhilePanickingIsAPanicLoop)
{
   // The loop ends with exit code 1, which tells it apart from the 255 of a single panic.
   EXPECT_EXIT(PanicInsidePanic(), ::testing::ExitedWithCode(1),
               "first\n.*QEL_Release: stand-in asked to fail.*Panic loop");
}

}  // namespace
