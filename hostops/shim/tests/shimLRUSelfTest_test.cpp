// The debug build runs the LRU-cache self test once per process, before the
// fixed-function variant caches are first made; making them again does not
// run it again.
#include <gtest/gtest.h>

#include "hostops/shim/shimVariants.h"
#include "lib/lrucache/lrucachetest.h"

namespace {

TEST(ShimLRUSelfTest, TheFirstVariantCachesRunTheSelfTestOnce)
{
   // Each test runs in a process of its own: nothing has made caches yet.
   ASSERT_EQ(LRUCacheTest_RunCount(), 0u);
   Shim3DVariants_CreateCaches();
   EXPECT_EQ(LRUCacheTest_RunCount(), 1u);
   EXPECT_EQ(Shim3DVariants_Count(0), 0u);
   Shim3DVariants_DestroyCaches();
   Shim3DVariants_CreateCaches();
   Shim3DVariants_DestroyCaches();
   LRUCacheTest_RunOnce();
   EXPECT_EQ(LRUCacheTest_RunCount(), 1u);
}

}  // namespace
