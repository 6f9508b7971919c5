// Linked into a test binary, starts the pooled memory manager before the
// tests run, so that pool counts are kept (the manager accounts only between
// its init and exit, as in the program).
#include <gtest/gtest.h>

#include "main/qelMemMgr.h"

namespace {

class MemMgrEnvironment : public ::testing::Environment {
public:
   void SetUp() override { QELMemMgr_Init(); }
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new MemMgrEnvironment);

}  // namespace
