// Fixture of the render-ops tests: a powered-on layer with the spy table
// installed and started, glLock "held" by the test thread, posted actions
// collected.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsStats.h"
#include "renderers/testsupport/spyRenderOps.h"

// One flag per thread, starting as true. SetUp and the tests change only the flag of the thread
// they run on.
inline thread_local bool tROTestGLHeld = true;
inline std::vector<uint32_t> gROTestPosted;

inline bool ROTest_GLLockHeld(void)
{
   return tROTestGLHeld;
}

inline void ROTest_PostActions(uint32_t actions)
{
   gROTestPosted.push_back(actions);
}

class RenderOpsTest : public ::testing::Test {
 protected:
   void SetUp() override
   {
      // Must come first, since a reset after the next two lines would drop the test's own
      // functions.
      QELRenderOpsSeams_Reset();
      gQELRenderOpsSeams.glLockHeld = ROTest_GLLockHeld;
      gQELRenderOpsSeams.postActions = ROTest_PostActions;
      tROTestGLHeld = true;
      gROTestPosted.clear();
      QELRenderOpsStats_Reset();
      QELRenderOps_PowerOn();
      table = SpyRenderOps::Table();
      QELRenderOps_SetOps(&table);
      // This asks the spy for its caps, so spy.calls is not empty when a test body starts.
      QELRenderOps_CacheQELCaps();
   }

   void TearDown() override
   {
      // The layer holds a pointer to the table member, so it is uninstalled while the fixture
      // still exists.
      QELRenderOps_ClearOps();
      QELRenderOps_PowerOff();
      QELRenderOpsSeams_Reset();
   }

   // A 2D surface of the given format and size, one mip, one face.
   uint32_t DefineSurface(uint32_t format, uint32_t w, uint32_t h, uint32_t d = 1,
                          uint32_t mips = 1, uint32_t samples = 1)
   {
      // Width goes into the low 32 bits and height into the high 32 bits, so 4 x 4 becomes
      // 0x0000000400000004.
      return QELRenderOps_DefineSurfaceInternal(&gQELRenderOpsState.active, 0, 0, 2, 0,
                                                QEL3D_SURFACE_TYPE_REPLAY, format, mips, samples,
                                                0, 0, uint64_t(w) | uint64_t(h) << 32, d, 1, 0);
   }

   SpyRenderOps spy;
   QELRenderOps table{};
};

// Looks at every byte, padding included. A length of zero counts as zero memory.
inline bool ROTest_IsZero(const void *p, size_t n)
{
   const uint8_t *b = static_cast<const uint8_t *>(p);
   for (size_t i = 0; i < n; i++) {
      if (b[i] != 0) {
         return false;
      }
   }
   return true;
}

inline constexpr uint32_t kFmtA8R8G8B8 = 2;
