// What Shim3D relies on from a host back end, checked on each back end's
// host-ops table through one harness per back end (the fake now; the Vulkan
// back end adds its own harness to kHosts when it lands).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "hostops/shim/testsupport/fakeHostOps.h"
#include "public/shim3dHostOps.h"

namespace {

class HostHarness {
 public:
   virtual ~HostHarness() = default;
   virtual const HostOps *Table() = 0;
   // Makes the next define of `slot` unmakeable for the back end.
   virtual void RefuseNext(uint32_t slot) = 0;
};

class FakeHarness : public HostHarness {
 public:
   FakeHarness() : table_(FakeHostOps::Table()) { fake_.strictSurfaces = true; }
   const HostOps *Table() override { return &table_; }
   void RefuseNext(uint32_t slot) override { fake_.refuse[slot] = true; }

 private:
   FakeHostOps fake_;
   HostOps table_;
};

struct HostEntry {
   const char *name;
   std::function<std::unique_ptr<HostHarness>()> make;
};

const HostEntry kHosts[] = {
   {"Fake", [] { return std::make_unique<FakeHarness>(); }},
};

class HostContractTest : public ::testing::TestWithParam<HostEntry> {
 protected:
   void SetUp() override
   {
      harness = GetParam().make();
      ops = harness->Table();
   }
   void DefineSurface(uint32_t sid, uint32_t dimension)
   {
      ops->DefineSurface(sid, 2, dimension, 0, 0, 0, 1, 1, 0, 0, 16, 16, 1, 1, 0);
   }
   std::unique_ptr<HostHarness> harness;
   const HostOps *ops = nullptr;
};

TEST_P(HostContractTest, ContextIdsAreBelow512AndDistinct)
{
   std::set<uint32_t> ids;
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
   for (uint32_t dim = SHIM3D_DIM_BUFFER; dim <= SHIM3D_DIM_CUBE; dim++) {
      DefineSurface(100 + dim, dim);
      EXPECT_EQ(ops->GetSurfaceDimension(100 + dim), dim);
   }
   for (uint32_t dim = SHIM3D_DIM_BUFFER; dim <= SHIM3D_DIM_CUBE; dim++) {
      ops->DestroySurface(100 + dim);
   }
}

TEST_P(HostContractTest, ARefusedViewOrSamplerIsNullNotAStop)
{
   Shim3DViewDesc view = {};
   view.kind = SHIM3D_VIEW_SR;
   view.sid = 4242; // never defined
   view.dimension = SHIM3D_DIM_2D;
   view.mipCount = 1;
   view.layerCount = 1;
   EXPECT_EQ(ops->DefineView(&view), nullptr);

   DefineSurface(7, SHIM3D_DIM_2D);
   view.sid = 7;
   void *ok = ops->DefineView(&view);
   EXPECT_NE(ok, nullptr);
   ops->DestroyView(ok);

   Shim3DSamplerDesc sampler = {};
   sampler.maxAnisotropy = 1;
   harness->RefuseNext(HOSTOPS_SLOT_DefineSampler);
   EXPECT_EQ(ops->DefineSampler(&sampler), nullptr);
   ops->DestroySurface(7);
}

TEST_P(HostContractTest, DestroyingAnUnknownShaderIdIsHarmless)
{
   ops->DestroyShader(12345);
   ops->DestroyShader(0);
   uint32_t id = ops->DefineContext(true);
   EXPECT_LT(id, 512u) << "the back end still works";
   ops->DestroyContext(id);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostContractTest, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<HostEntry> &info) {
                            return std::string(info.param.name);
                         });

} // namespace
