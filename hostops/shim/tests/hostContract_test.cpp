// The host contract run on the fake back end.
#include "hostops/shim/testsupport/fakeHostOps.h"
#include "hostops/shim/testsupport/hostContract.h"

namespace {

using hostcontract::HostContractTest;
using hostcontract::HostEntry;
using hostcontract::HostHarness;

class FakeHarness : public HostHarness {
 public:
   FakeHarness() : table_(FakeHostOps::Table()) { fake_.strictSurfaces = true; }
   const HostOps *Table() override { return &table_; }
   // The refusal is set in the fake's own state, so the table already handed out by Table() stays
   // the same.
   void RefuseNext(uint32_t slot) override { fake_.refuse[slot] = true; }

 private:
   FakeHostOps fake_;
   HostOps table_;
};

// Each row pairs a name with a factory. The whole contract suite is instantiated once per row.
const HostEntry kHosts[] = {
   {"Fake", [] { return std::make_unique<FakeHarness>(); }},
};

INSTANTIATE_TEST_SUITE_P(Hosts, HostContractTest, ::testing::ValuesIn(kHosts),
                         hostcontract::HostName);

}  // namespace
