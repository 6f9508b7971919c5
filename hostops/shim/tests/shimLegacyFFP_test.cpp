// Pre-DX draws through the real key build and variant builders, on the fake
// host: the variants are built once, cached, and the draw reaches the host.
#include <gtest/gtest.h>

#include "hostops/shim/shimVariants.h"
#include "hostops/shim/tests/shimFixture.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelBuild.h"

namespace {

using Shim3DLegacyFFPTest = Shim3DStartedTest;

TEST_F(Shim3DLegacyFFPTest, FixedFunctionAndGuestPixelVariantsAreBuiltOnceAndDrawn)
{
   const int32_t cid = Shim3D_DefineContext(false);
   QEL3dContext legacy;
   QEL3dContext_Init(&legacy);
   QEL3dContextDirty dirty;
   QEL3dContext_MarkAllDirty(&dirty);
   StateFFPVertexElement decl{3, 0, 0, 0, 0xFFFFFFFF, 0, 16, 0, 0}; // FLOAT4 POSITION
   const uint32_t range[7] = {1, 1, 0xFFFFFFFF, 0, 2, 2, 0};        // one triangle
   for (int i = 0; i < 2; i++) {
      Shim3D_DrawPrimitives(cid, &legacy, &dirty, 1, &decl, false, nullptr, 1, range);
      QEL3dContext_ClearDirty(&dirty);
   }
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_Draw), 2u);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_VS), 1u);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_PS), 1u);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_GS), 0u) << "a plain triangle needs no geometry variant";

   // A guest ps_2_0 shader: a second pixel variant, from the translator.
   uint32_t pixel[2] = {0xFFFF0200, 0x0000FFFF};
   legacy.shaders[1] = {7, 8, pixel};
   dirty.flags |= QEL3D_DIRTY_SHADERS;
   Shim3D_DrawPrimitives(cid, &legacy, &dirty, 1, &decl, false, nullptr, 1, range);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_Draw), 3u);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_PS), 2u);
   // A guest pixel shader reads every coordinate set: the vertex key's
   // coordinate mask becomes 0xFF, so a second vertex variant too.
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_VS), 2u);
}

TEST_F(Shim3DLegacyFFPTest, DumpShadersListsEachNewVariantsReferencesInDebugBuilds)
{
   const int32_t cid = Shim3D_DefineContext(false);
   QEL3dContext legacy;
   QEL3dContext_Init(&legacy);
   QEL3dContextDirty dirty;
   QEL3dContext_MarkAllDirty(&dirty);
   StateFFPVertexElement decl{3, 0, 0, 0, 0xFFFFFFFF, 0, 16, 0, 0};
   const uint32_t range[7] = {1, 1, 0xFFFFFFFF, 0, 2, 2, 0};
   QELConfig.qel_shim_dumpShaders = 1;
   LogCapture capture;
   Shim3D_DrawPrimitives(cid, &legacy, &dirty, 1, &decl, false, nullptr, 1, range);
   QELConfig.qel_shim_dumpShaders = 0;
   const size_t want = QEL_BUILD_DEBUG ? 1 : 0;
   EXPECT_EQ(capture.Count("--- vs staterefs ---"), want);
   EXPECT_EQ(capture.Count("--- ps staterefs ---"), want);
   EXPECT_EQ(capture.Count("--- gs staterefs ---"), 0u);
   // The generated vertex program reads the WVP rows.
   EXPECT_EQ(capture.Count("(MATRIX_WVP[0])"), want);
   EXPECT_EQ(capture.Count("--- output ---"), 2 * want);
}

} // namespace
