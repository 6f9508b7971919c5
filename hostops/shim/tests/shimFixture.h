// Fixture of the Shim3D tests: a powered-on render-ops layer with the Shim3D
// test table installed, a fake host back end, the stand-in log cleared and
// the Shim3D settings off. Shim3DStartedTest also starts Shim3D.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>

#include "hostops/shim/shim3d.h"
#include "hostops/shim/shimInt.h"
#include "hostops/shim/shimStandinLog.h"
#include "hostops/shim/testsupport/fakeHostOps.h"
#include "hostops/shim/testsupport/shimTestRenderOps.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsStats.h"
#include "renderers/testsupport/spyRenderOps.h"

// Answers true whatever the calling thread holds, so code that asks through this seam needs no
// real GL lock in a test.
inline bool ShimTest_GLLockHeld(void)
{
   return true;
}

inline void ShimTest_PostActions(uint32_t) {}

// Writes the global QELConfig, which outlives a single test; TearDown therefore sets both values
// back to false.
inline void ShimTest_Settings(bool videoBlitter, bool wideLines)
{
   QELConfig.qel_shim_enableVideoBlitter = videoBlitter;
   QELConfig.qel_shim_wideLines = wideLines;
}

class Shim3DTest : public ::testing::Test {
 protected:
   void SetUp() override
   {
      // The reset comes first because it would otherwise undo the two overrides that follow.
      QELRenderOpsSeams_Reset();
      gQELRenderOpsSeams.glLockHeld = ShimTest_GLLockHeld;
      gQELRenderOpsSeams.postActions = ShimTest_PostActions;
      QELRenderOpsStats_Reset();
      QELRenderOps_PowerOn();
      roTable = ShimTestRenderOps_Table();
      QELRenderOps_SetOps(&roTable);
      ShimTest_Settings(false, false);
      ShimStandin_ClearLog();
      hostTable = FakeHostOps::Table();
   }

   void TearDown() override
   {
      // A test may never have started Shim3D, or may have stopped it itself. Stopping comes before
      // the render ops are cleared and powered off, the reverse of the set-up order.
      if (Shim3D_IsStarted()) {
         Shim3D_Stop();
      }
      QELRenderOps_ClearOps();
      QELRenderOps_PowerOff();
      QELRenderOpsSeams_Reset();
      ShimTest_Settings(false, false);
   }

   // Needs hostTable filled in, so call it only after Shim3DTest::SetUp has run.
   void Start() { Shim3D_Start(&hostTable, nullptr); }

   Shim3DContext *Ctx(uint32_t cid) { return Shim3D_PeekContext(cid); }

   SpyRenderOps spy;
   FakeHostOps fake;
   // Both tables are handed out by address, so they are members rather than locals of SetUp and
   // last through TearDown.
   QELRenderOps roTable{};
   HostOps hostTable{};
};

class Shim3DStartedTest : public Shim3DTest {
 protected:
   void SetUp() override
   {
      Shim3DTest::SetUp();
      Start();
      // Drops whatever starting recorded, so a test's expectations see only its own calls.
      fake.calls.clear();
      ShimStandin_ClearLog();
   }
};

// Takes a raw wait status, not an exit code. Death by SIGSEGV passes in either build; an exit with
// code 1 passes only under ASan, and exit code 0 never does.
inline bool ShimTest_IsSegv(int status)
{
#if defined(__SANITIZE_ADDRESS__)
   // ASan reports the fault itself and exits non-zero.
   return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
          (WIFEXITED(status) && WEXITSTATUS(status) != 0);
#else
   return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
#endif
}

// Both strings end before any file extension or line number, so a substring match holds wherever
// in that source the check sits.
inline constexpr const char *kShimOpsVerify = "VERIFY hostops/shim/shimOps";
inline constexpr const char *kShimContextVerify = "VERIFY hostops/shim/shimContext";
