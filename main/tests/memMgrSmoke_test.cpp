/*
 * Checks the pool allocator's basic contract: an allocation raises its pool's count, a free
 * through the same pool lowers it, and a free through another pool panics.
 */
#include <gtest/gtest.h>

#include "main/qelMemMgr.h"

TEST(QELMemMgrSmoke, BlocksAreChargedAndReturnedToTheirPool)
{
   uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   void *p = QELMM_SafeMalloc(QELMM_POOL_SHIM3DEMIT, 24);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), before + 1);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, p);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), before);
   EXPECT_STREQ(QELMemMgr_PoolName(QELMM_POOL_SHIM3DEMIT), "Shim3DEmit");
   EXPECT_STREQ(QELMemMgr_PoolName(95), "Unknown");
}

TEST(QELMemMgrSmokeDeathTest, FreeToAnotherPoolPanicsNamingIt)
{
   void *p = QELMM_SafeMalloc(QELMM_POOL_SHIM3DPARSE, 8);
   EXPECT_DEATH(QELMM_Free(QELMM_POOL_SHIM3DEMIT, p), "pool \\(Shim3DEmit\\) not found on free");
   // The expected death happened in a child process, so the block is still live here.
   QELMM_Free(QELMM_POOL_SHIM3DPARSE, p);
}
