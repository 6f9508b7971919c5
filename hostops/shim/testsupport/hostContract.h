// What Shim3D relies on from a host back end, checked on each back end's
// host-ops table. The checks live in hostContractSuite.cpp; each test binary
// that links it instantiates HostContractTest with its own harnesses:
//   INSTANTIATE_TEST_SUITE_P(Hosts, HostContractTest, ::testing::ValuesIn(kHosts), ...)
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>

#include "public/shim3dHostOps.h"

namespace hostcontract {

class HostHarness {
 public:
   virtual ~HostHarness() = default;
   virtual const HostOps *Table() = 0;
   // Makes the next define of `slot` unmakeable for the back end.
   virtual void RefuseNext(uint32_t slot) = 0;
   // FALSE when the back end never refuses a define of `slot` (it makes a
   // usable stand-in object instead); the refusal checks are skipped.
   virtual bool Refuses(uint32_t) const { return true; }
   // FALSE for a slot whose module the back end does not have yet; the
   // checks that need it are skipped for that back end.
   virtual bool Backs(uint32_t) const { return true; }
};

struct HostEntry {
   const char *name;
   std::function<std::unique_ptr<HostHarness>()> make;
};

class HostContractTest : public ::testing::TestWithParam<HostEntry> {
 protected:
   void SetUp() override
   {
      harness = GetParam().make();
      ops = harness->Table();
   }
   // The first slot of `slots` the back end does not back, or -1.
   int Unbacked(std::initializer_list<uint32_t> slots) const
   {
      for (uint32_t s : slots) {
         if (!harness->Backs(s)) {
            return static_cast<int>(s);
         }
      }
      return -1;
   }
   void DefineSurface(uint32_t sid, uint32_t dimension)
   {
      ops->DefineSurface(sid, 2, dimension, 0, 0, 0, 1, 1, 0, 0, 16, 16, 1, 1, 0);
   }
   std::unique_ptr<HostHarness> harness;
   const HostOps *ops = nullptr;
};

inline std::string HostName(const ::testing::TestParamInfo<HostEntry> &info)
{
   return info.param.name;
}

}  // namespace hostcontract

// Skips the current check when the back end never refuses a define of the slot.
#define HOSTCONTRACT_NEEDS_REFUSAL(slot)                                                     \
   do {                                                                                      \
      if (!harness->Refuses(slot)) {                                                         \
         GTEST_SKIP() << HostOpsSlotName[slot] << " is never refused by this back end";       \
      }                                                                                      \
   } while (0)

// Skips the current check when the back end lacks one of the slots.
#define HOSTCONTRACT_NEEDS(...)                                                                \
   do {                                                                                      \
      int missing_ = Unbacked({__VA_ARGS__});                                                \
      if (missing_ >= 0) {                                                                   \
         GTEST_SKIP() << HostOpsSlotName[missing_] << " is not built in this back end";      \
      }                                                                                      \
   } while (0)
