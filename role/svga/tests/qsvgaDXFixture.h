// Fixture of the DX device-model tests: the device-model fixture with DX
// enabled in the host capabilities and the DX tables made.
#pragma once

#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/tests/qsvgaFixture.h"

class DXTest : public DeviceModelTest {
 protected:
   explicit DXTest(bool legacy3D = true) : DeviceModelTest(legacy3D) {}

   void SetUp() override
   {
      DeviceModelTest::SetUp();
      SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_DXCONTEXT, 1);
      SVGADX_InitTables();
   }
   void TearDown() override
   {
      gReplayFifoCurDXContext = nullptr;
      DeviceModelTest::TearDown();
      SVGADX_ExitTables();
   }

   SVGADXContext *LoadedDX(uint32_t cid)
   {
      SVGADXContext *c = SVGA_DefineDXContext(cid);
      EXPECT_NE(c, nullptr);
      if (c != nullptr) {
         SVGA_LoadDXContext(c);
      }
      return c;
   }

   // A defined surface, loaded unless told otherwise.
   QSVGASurface *Surface(uint32_t sid, const QSVGASurfaceDef &def = QSVGATest_Def(), bool load = true)
   {
      QSVGASurface *s = QSVGASurface_Define(sid, &def);
      EXPECT_NE(s, nullptr);
      if (s != nullptr && load) {
         QSVGASurface_Load(s);
      }
      return s;
   }

   static constexpr uint32_t Key(uint32_t cid, uint32_t id) { return cid << 16 | id; }
};

class DXNo3DTest : public DXTest {
 protected:
   DXNo3DTest() : DXTest(false) {}
};
