// Fixture of the device-model tests: the render-ops layer powered on with the
// spy table installed, glLock "held", posted actions collected, the legacy
// tables made (with 3D unless a test says otherwise).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "main/qelAction.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "main/stubs/stubLog.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "renderers/testsupport/spyRenderOps.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"
#include "role/svga/svgaObjectCache.h"
#include "role/svga/svgaSDirtyCache.h"

inline std::vector<uint32_t> gQSVGATestPosted;

inline constexpr uint32_t kFmtA8R8G8B8 = 2;
inline constexpr uint32_t kFmtBuffer = 37;
inline constexpr uint32_t kActionCheckCaches = 1u << QELACTION_QSVGA_CHECK_CACHES;

// Statistics counter value (0 outside the statistics build).
inline uint64_t QSVGATest_Counter(const char *name)
{
   uint64_t *words = QELStats_LookupCounter(name);
   return words == nullptr ? 0 : words[0];
}

// Address of a value that lives to the end of the full expression.
template <typename T> const T *ptr(const T &v)
{
   return &v;
}

inline bool QSVGATest_HaveStats(void)
{
   return QEL_BUILD_STATS != 0;
}

// A plain 2D definition: one mip, one slice, no flags.
inline QSVGASurfaceDef QSVGATest_Def(uint32_t w = 16, uint32_t h = 16, uint32_t format = kFmtA8R8G8B8)
{
   QSVGASurfaceDef d{};
   d.format = format;
   d.numMipLevels = 1;
   d.size = {w, h, 1};
   d.pitchMarker = -1;
   d.arraySize = 1;
   return d;
}

class DeviceModelTest : public ::testing::Test {
 protected:
   explicit DeviceModelTest(bool legacy3D = true) : legacy3D_(legacy3D) {}

   void SetUp() override
   {
      QELRenderOpsSeams_Reset();
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t a) { gQSVGATestPosted.push_back(a); };
      gQSVGATestPosted.clear();
      QELRenderOps_PowerOn();
      table = SpyRenderOps::Table();
      QELRenderOps_SetOps(&table);
      QELRenderOps_CacheQELCaps();
      memset(static_cast<void *>(&gReplayFifoCaps), 0, sizeof gReplayFifoCaps);
      gReplayFifoCaps.has3D = legacy3D_;
      gReplayFifoCaps.hasDX = 1;
      gReplayFifoCacheCheck = 0;
      QELStubLog_Clear();
      SVGA3d_InitTables(legacy3D_);
      spy.calls.clear();
   }

   void TearDown() override
   {
      gQELStubKnobs.onCall = nullptr;
      spy.onCall = nullptr;
      QSVGA_UnloadAll();
      SVGA3d_ExitTables();
      QELRenderOps_ClearOps();
      QELRenderOps_PowerOff();
      QELRenderOpsSeams_Reset();
   }

   // Defines and loads, as the define commands do.
   QSVGASurface *DefineLoaded(uint32_t sid, const QSVGASurfaceDef &def = QSVGATest_Def())
   {
      QSVGASurface *s = QSVGASurface_Define(sid, &def);
      if (s != nullptr) {
         QSVGASurface_Load(s);
      }
      return s;
   }

   SVGA3dContext *DefineContextLoaded(uint32_t cid)
   {
      SVGA3dContext *c = SVGA_DefineContext(cid);
      if (c != nullptr) {
         SVGA_LoadContext(c);
      }
      return c;
   }

   bool CacheCheckPosted() const
   {
      for (uint32_t a : gQSVGATestPosted) {
         if (a & kActionCheckCaches) {
            return true;
         }
      }
      return false;
   }

   void ClearPosted()
   {
      gQSVGATestPosted.clear();
      gReplayFifoCacheCheck = 0;
   }

   SpyRenderOps spy;
   QELRenderOps table{};

 private:
   bool legacy3D_;
};

class DeviceModelNo3DTest : public DeviceModelTest {
 protected:
   DeviceModelNo3DTest() : DeviceModelTest(false) {}
};
