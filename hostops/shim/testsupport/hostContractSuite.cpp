// The host contract checks (see hostContract.h).
#include <set>

#include "hostops/shim/testsupport/hostContract.h"

namespace hostcontract {
namespace {

TEST_P(HostContractTest, ContextIdsAreBelow512AndDistinct)
{
   // A missing slot ends the test here, before anything is defined that would need cleaning up.
   HOSTCONTRACT_NEEDS(HOSTOPS_SLOT_DefineContext, HOSTOPS_SLOT_DestroyContext);
   std::set<uint32_t> ids;
   // All 64 contexts stay alive until the loop ends, so an id handed out twice fails the set
   // insert. Even values of i pass true and odd ones false, so both kinds share the check.
   for (int i = 0; i < 64; i++) {
      uint32_t id = ops->DefineContext(i % 2 == 0);
      EXPECT_LT(id, 512u);
      EXPECT_TRUE(ids.insert(id).second) << "id " << id << " handed out twice";
   }
   for (uint32_t id : ids) {
      ops->DestroyContext(id);
   }
   EXPECT_LT(ops->DefineContext(true), 512u);
}

TEST_P(HostContractTest, SurfaceDimensionsComeBackAsDefined)
{
   HOSTCONTRACT_NEEDS(HOSTOPS_SLOT_DefineSurface, HOSTOPS_SLOT_GetSurfaceDimension,
                      HOSTOPS_SLOT_DestroySurface);
   // Each surface gets its own id, 100 + dim, and stays defined until the second loop.
   for (uint32_t dim = SHIM3D_DIM_BUFFER; dim <= SHIM3D_DIM_CUBE; dim++) {
      DefineSurface(100 + dim, dim);
      EXPECT_EQ(ops->GetSurfaceDimension(100 + dim), dim);
   }
   for (uint32_t dim = SHIM3D_DIM_BUFFER; dim <= SHIM3D_DIM_CUBE; dim++) {
      ops->DestroySurface(100 + dim);
   }
}

TEST_P(HostContractTest, AViewOfAnUndefinedSurfaceIsNullNotAStop)
{
   HOSTCONTRACT_NEEDS(HOSTOPS_SLOT_DefineView, HOSTOPS_SLOT_DestroyView,
                      HOSTOPS_SLOT_DefineSurface, HOSTOPS_SLOT_DestroySurface);
   Shim3DViewDesc view = {};
   view.kind = SHIM3D_VIEW_SR;
   view.sid = 4242; // never defined
   view.dimension = SHIM3D_DIM_2D;
   view.mipCount = 1;
   view.layerCount = 1;
   EXPECT_EQ(ops->DefineView(&view), nullptr);

   DefineSurface(7, SHIM3D_DIM_2D);
   // Only sid changes from the refused descriptor, so success here ties the earlier null to the
   // undefined surface and not to another field.
   view.sid = 7;
   void *ok = ops->DefineView(&view);
   EXPECT_NE(ok, nullptr);
   ops->DestroyView(ok);
   ops->DestroySurface(7);
   // The destroyed surface's id names nothing again.
   EXPECT_EQ(ops->DefineView(&view), nullptr);
}

TEST_P(HostContractTest, ARefusedSamplerIsNullNotAStop)
{
   HOSTCONTRACT_NEEDS(HOSTOPS_SLOT_DefineSampler);
   HOSTCONTRACT_NEEDS_REFUSAL(HOSTOPS_SLOT_DefineSampler);
   Shim3DSamplerDesc sampler = {};
   sampler.maxAnisotropy = 1;
   // Armed right before the define, because the refusal applies to the next define of this slot.
   harness->RefuseNext(HOSTOPS_SLOT_DefineSampler);
   EXPECT_EQ(ops->DefineSampler(&sampler), nullptr);
}

TEST_P(HostContractTest, DestroyingAnUnknownShaderIdIsHarmless)
{
   HOSTCONTRACT_NEEDS(HOSTOPS_SLOT_DestroyShader, HOSTOPS_SLOT_DefineContext,
                      HOSTOPS_SLOT_DestroyContext);
   // This test defines no shader, so both ids are unknown to it. The context define below then
   // shows that the table still answers.
   ops->DestroyShader(12345);
   ops->DestroyShader(0);
   uint32_t id = ops->DefineContext(true);
   EXPECT_LT(id, 512u) << "the back end still works";
   ops->DestroyContext(id);
}

}  // namespace
}  // namespace hostcontract
