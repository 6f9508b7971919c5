// Pre-DX draws with the "not available" builders: the program's state until
// the key build and the variant builders land.
#include <gtest/gtest.h>

#include "hostops/shim/shimVariants.h"
#include "hostops/shim/tests/shimFixture.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "platform/qelbase/logCapture.h"

namespace {

using Shim3DLegacyStandInTest = Shim3DStartedTest;

TEST_F(Shim3DLegacyStandInTest, APreDXDrawDrawsNothingAndSaysSoOnce)
{
   const int32_t cid = Shim3D_DefineContext(false);
   QEL3dContext legacy;
   QEL3dContext_Init(&legacy);
   QEL3dContextDirty dirty;
   QEL3dContext_MarkAllDirty(&dirty);
   uint32_t code[2] = {0xFFFE0200, 0x0000FFFF}; // vs_2_0, end
   uint32_t pixel[2] = {0xFFFF0200, 0x0000FFFF}; // ps_2_0, end
   // The key never changes: its shader ids stay 0, so guest shaders 0 are used.
   legacy.shaders[0] = {0, 8, code};
   legacy.shaders[1] = {0, 8, pixel};
   StateFFPVertexElement decl{3, 0, 0, 0, 0xFFFFFFFF, 0, 16, 0, 0};
   const uint32_t range[7] = {4, 1, 0xFFFFFFFF, 0, 2, 2, 0};
   LogCapture capture;
   for (int i = 0; i < 2; i++) {
      Shim3D_DrawPrimitives(cid, &legacy, &dirty, 1, &decl, false, nullptr, 1, range);
   }
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_Draw), 0u);
   EXPECT_EQ(ShimStandin_Count("StateFFP_BuildPS"), 2u) << "each draw tries again";
   EXPECT_LE(capture.Count("Shim3D: fixed-function variants are not available"), 1u);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_PS), 0u);
   // The translated vertex variant stays cached.
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_VS), 1u);
   // A clear still clears.
   const QELRenderOpsRect rect{0, 0, 1, 1};
   Shim3D_Clear(cid, &legacy, &dirty, 1, 0, 1.0f, 0, 1, &rect);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_Clear), 1u);
}

} // namespace
