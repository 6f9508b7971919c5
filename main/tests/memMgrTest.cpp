/*
 * Checks the pool allocator's accounting from outside: the tests allocate, resize and free blocks,
 * then compare counters, limits, log lines and panic texts with worked-out figures. The sums rest
 * on one rule: a block's allocation size is the user size plus its effective alignment, and its
 * pool and linked ancestors are charged that plus 16 bytes. The manager's state is shared by the
 * whole process, so the fixture starts it afresh around each test. Expected deaths run in a child
 * process and leave the parent's blocks and counters untouched. Some tests exist only in debug or
 * statistics builds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "main/qelMemMgr.h"
#include "main/qelMemMgrPools.h"
#include "main/settings-seam.h"
#include "public/qelBuild.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logCapture.h"

namespace {

constexpr uint64_t kOverhead = 16; // charged per block on top of the allocation size

// Gives each test a freshly initialised manager. The MemMgrDeathTest alias gives the death tests
// the same set-up under a suite name that GoogleTest runs ahead of the others, so before the
// concurrency test starts its threads.
class MemMgrTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Settings go back to their defaults before QELMemMgr_Init, so a value left by an earlier
      // test can't shape the new state.
      QELSetting_ResetAll();
      Log_SetLogLevel(LOG_GROUP_QEL, 9); // the report's routing value is 4073
      QELMemMgr_Init();
   }
   void TearDown() override
   {
      // Exit runs before the reset, so the manager shuts down under the settings the test left in
      // place.
      QELMemMgr_Exit();
      QELSetting_ResetAll();
   }
};

using MemMgrDeathTest = MemMgrTest;

// Writes a pattern that depends on position: seed 11 gives 11, 18, 25 and so on, modulo 256. Since
// 7 is odd, the pattern repeats after 256 bytes and no sooner, so bytes displaced by 1 to 255
// places no longer match in Holds.
void Fill(void *p, size_t n, uint8_t seed)
{
   for (size_t i = 0; i < n; i++) {
      static_cast<uint8_t *>(p)[i] = uint8_t(seed + i * 7);
   }
}

// The seed must be the one passed to Fill. After a resize, n must be the smaller of the two sizes,
// as the bytes beyond it were never filled.
bool Holds(const void *p, size_t n, uint8_t seed)
{
   for (size_t i = 0; i < n; i++) {
      if (static_cast<const uint8_t *>(p)[i] != uint8_t(seed + i * 7)) {
         return false;
      }
   }
   return true;
}

// A request for 0 bytes still gets a block as large as the pool's default alignment: 0 + 8 for
// Shim3DEmit, 0 + 16 for VulkanRenderer. Two such blocks charge 2 * (8 + 16) = 48 and 2 * (16 +
// 16) = 64 bytes.
TEST_F(MemMgrTest, ZeroByteBlocksAreUniqueAndChargedTheirAllocationSize)
{
   struct Row {
      QELMMPoolId pool;
      uint64_t allocSize;
   };
   const Row rows[] = {{QELMM_POOL_SHIM3DEMIT, 8}, {QELMM_POOL_VULKANRENDERER, 16}};
   for (const Row &r : rows) {
      SCOPED_TRACE(QELMemMgr_PoolName(r.pool));
      void *a = QELMM_Alloc(r.pool, 0);
      void *b = QELMM_Alloc(r.pool, 0);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_NE(a, b);
      EXPECT_EQ(QELMM_GetPoolActiveCount(r.pool), 2u);
      EXPECT_EQ(QELMM_GetPoolActiveSize(r.pool), 2 * (r.allocSize + kOverhead));
      QELMMTotals t;
      QELMemMgr_GetTotals(&t);
      // The totals leave out the per-block overhead, so they read 16 and 32 where the pool figures
      // read 48 and 64.
      EXPECT_EQ(t.totalSize, 2 * r.allocSize);
      EXPECT_EQ(t.numAllocations, 2u);
      QELMM_Free(r.pool, a);
      QELMM_Free(r.pool, b);
      EXPECT_EQ(QELMM_GetPoolActiveSize(r.pool), 0u);
      EXPECT_EQ(QELMM_GetPoolActiveCount(r.pool), 0u);
   }
}

TEST_F(MemMgrTest, ChildrenChargeEveryAncestor)
{
   // 100 bytes become 100 + 8 = 108, and with the overhead 124 bytes are charged at each of the
   // three levels.
   void *p = QELMM_SafeMalloc(QELMM_POOL_SHIM3DEMIT, 100);
   for (QELMMPoolId id : {QELMM_POOL_SHIM3DEMIT, QELMM_POOL_SHIM3D, QELMM_POOL_3D}) {
      EXPECT_EQ(QELMM_GetPoolActiveSize(id), 108 + kOverhead) << QELMemMgr_PoolName(id);
      EXPECT_EQ(QELMM_GetPoolActiveCount(id), 1u);
      EXPECT_EQ(QELMM_GetPoolMaxSize(id), 108 + kOverhead);
   }
   // Charges climb to the ancestors of the pool used, and Shim3DParse isn't one of them.
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_SHIM3DPARSE), 0u);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, p);
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_3D), 0u);
   EXPECT_EQ(QELMM_GetPoolMaxSize(QELMM_POOL_3D), 108 + kOverhead) << "high-water mark stays";
}

TEST_F(MemMgrTest, AlignmentsAreServedUpTo0x8000AndRefusedOtherwise)
{
   struct Row {
      size_t alignment;
      bool served;
      uint64_t effective;
   };
   // Alignment 0 selects the pool's default of 8. 3 and 24 aren't powers of two; 0x10000 is one,
   // but it lies above the 0x8000 ceiling.
   const Row rows[] = {{0, true, 8},     {8, true, 8},        {16, true, 16},
                       {64, true, 64},   {0x8000, true, 0x8000}, {3, false, 0},
                       {0x10000, false, 0}, {24, false, 0}};
   for (const Row &r : rows) {
      SCOPED_TRACE(r.alignment);
      void *p = QELMM_AllocAligned(QELMM_POOL_SHIM3DEMIT, 40, r.alignment);
      if (!r.served) {
         EXPECT_EQ(p, nullptr);
         // A refused request must leave no charge behind.
         EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), 0u);
         continue;
      }
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % r.effective, 0u);
      // Both branches are the same sum, user size plus effective alignment: 40 + 8 = 48, 40 + 16 =
      // 56, 40 + 0x8000 = 32808.
      uint64_t allocSize = r.effective == 8 ? 48 : 40 + r.effective;
      EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_SHIM3DEMIT), allocSize + kOverhead);
      Fill(p, 40, 3);
      QELMM_Free(QELMM_POOL_SHIM3DEMIT, p);
   }
}

// The plain call returns null for alignment 3, while the Safe variant ends the process. The
// allocation size is reported as all ones, and the two pool-limit lines come ahead of the final
// invalid-request line.
TEST_F(MemMgrDeathTest, SafeMallocAlignedWithBadAlignmentLogsBothLinesThenDies)
{
   // The stderr level is set inside the death statement, so the log lines reach the stderr that
   // EXPECT_DEATH matches, and the parent's level doesn't change.
   EXPECT_DEATH(
      {
         Log_SetStderrLevel(0, 5);
         QELMM_SafeMallocAligned(QELMM_POOL_SHIM3DEMIT, 40, 3);
      },
      "childPool\\(Shim3DEmit\\) of pool\\(Shim3DEmit\\)(.|\n)*"
      "Pool limit exceeded for pool Shim3DEmit:67(.|\n)*"
      "QEL-MEMMGR: Invalid request for pool Shim3DEmit:67, userSize=0x28, "
      "allocSize=0xffffffffffffffff, alignmentRequested=0x3");
}

// The limit is compared with the new block's allocation size, without that block's own 16 bytes of
// overhead. A request of limit - 8 becomes exactly the limit and passes, and limit - 7 becomes
// limit + 1 and fails: 0x800 against 0x801 for XConnection.
TEST_F(MemMgrTest, ExactLimitPassesAndOneByteMoreFails)
{
   struct Row {
      QELMMPoolId pool;
      uint64_t limit;
      bool logs;
   };
   const Row rows[] = {{QELMM_POOL_SWBCLIP, 0x40000, false}, {QELMM_POOL_XCONNECTION, 0x800, true}};
   for (const Row &r : rows) {
      SCOPED_TRACE(QELMemMgr_PoolName(r.pool));
      ASSERT_EQ(QELMM_GetPoolLimit(r.pool), r.limit);
      void *p = QELMM_Alloc(r.pool, r.limit - 8); // allocation size == limit
      ASSERT_NE(p, nullptr);
      QELMM_Free(r.pool, p);
#if QEL_BUILD_DEBUG
      if (r.logs) {
         continue; // strict pools die in the debug build (below)
      }
#endif
      LogCapture capture;
      EXPECT_EQ(QELMM_Alloc(r.pool, r.limit - 7), nullptr);
      // The size 0x801 fits the XConnection row. For SWBClip no such line may appear at all, which
      // the second count checks whatever the size.
      std::string line = std::string("QELMemMgr childPool(") + QELMemMgr_PoolName(r.pool) +
                         ") of pool(" + QELMemMgr_PoolName(r.pool) + ") request size 0x801";
      EXPECT_EQ(capture.Count(line), r.logs ? 1u : 0u);
      EXPECT_EQ(capture.Count("childPool"), r.logs ? 1u : 0u);
   }
}

#if QEL_BUILD_DEBUG
// The same one-byte excess that gives null in other builds ends the process here, because
// XConnection is a strict pool.
TEST_F(MemMgrDeathTest, StrictPoolLimitFailureIsFatalInDebug)
{
   EXPECT_DEATH(QELMM_Alloc(QELMM_POOL_XCONNECTION, 0x800 - 7),
                "Exceeded pool limits on strict pool: XConnection \\(originally XConnection\\)");
}
#endif

TEST_F(MemMgrTest, AncestorLimitFailsNamingBothPools)
{
   // Fill CoreQEL through four of its children, each exactly to its own limit.
   std::vector<std::pair<QELMMPoolId, void *>> blocks;
   for (QELMMPoolId id : {QELMM_POOL_CLIPBOARD, QELMM_POOL_GUESTRPC, QELMM_POOL_XCONNECTION,
                          QELMM_POOL_QELCAPS}) {
      void *p = QELMM_Alloc(id, QELMM_GetPoolLimit(id) - 8);
      ASSERT_NE(p, nullptr) << QELMemMgr_PoolName(id);
      blocks.emplace_back(id, p);
   }
   // Earlier blocks count with their overhead. Adding WinBSOD's 0xA400 to 0x26800 + 0x40 gives
   // 0x30C40, which is over the limit of 0x30C00 by just those 64 bytes; without them the sum
   // would equal the limit and pass.
   ASSERT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_COREQEL), 0x26800u + 4 * kOverhead);
   // WinBSOD's own limit passes (0xA400), CoreQEL's does not (0x30C00).
   EXPECT_EQ(QELMM_Alloc(QELMM_POOL_WINBSOD, 0xA400 - 8), nullptr);
   // The capture starts after the plain QELMM_Alloc, so whatever that call logs stays out of the
   // counts of one below.
   LogCapture capture;
   void *p = QELMM_SafeMalloc(QELMM_POOL_WINBSOD, 0xA400 - 8);
   ASSERT_NE(p, nullptr) << "the panicking path serves the request";
   EXPECT_EQ(capture.Count("QELMemMgr childPool(WinBSOD) of pool(CoreQEL) request size 0xa400 "
                           "would exceed pool limit of 0x30c00 (numAllocations=4)\n"),
             1u);
   EXPECT_EQ(capture.Count("Pool limit exceeded for pool WinBSOD:3, with userSize=0xa3f8, "
                           "allocSize=0xa400\n"),
             1u);
   QELMM_Free(QELMM_POOL_WINBSOD, p);
   for (auto [id, b] : blocks) {
      QELMM_Free(id, b);
   }
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_COREQEL), 0u);
}

TEST_F(MemMgrTest, CallocIsZeroedAndOverflowGivesNull)
{
   auto *p = static_cast<uint8_t *>(QELMM_Calloc(QELMM_POOL_SHIM3DPARSE, 10, 12));
   ASSERT_NE(p, nullptr);
   for (int i = 0; i < 120; i++) {
      ASSERT_EQ(p[i], 0);
   }
   QELMM_Free(QELMM_POOL_SHIM3DPARSE, p);
   // 2^32 * 2^32 wraps to 0 and SIZE_MAX * 2 wraps to SIZE_MAX - 1. 2^20 * 2^20 = 2^40 does fit in
   // 64 bits but must be refused as well, so a check for wrap-around alone wouldn't satisfy this
   // table.
   const std::pair<size_t, size_t> overflows[] = {{size_t(1) << 32, size_t(1) << 32},
                                                 {SIZE_MAX, 2},
                                                 {size_t(1) << 20, size_t(1) << 20}};
   for (auto [count, size] : overflows) {
      EXPECT_EQ(QELMM_Calloc(QELMM_POOL_SHIM3DPARSE, count, size), nullptr) << count << "x" << size;
   }
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE), 0u);
}

// The product is 0 in 64 bits. If it went unnoticed it would pass as a 0-byte request, which the
// allocator serves, and the caller would get a block far too small for its array.
TEST_F(MemMgrDeathTest, SafeCallocOverflowDies)
{
   EXPECT_DEATH(QELMM_SafeCalloc(QELMM_POOL_SHIM3DPARSE, size_t(1) << 32, size_t(1) << 32),
                "QEL-MEMMGR: Invalid request for pool Shim3DParse:66");
}

// A block has to be freed and resized through the pool it came from. The panic names the pool that
// was passed in, not the owner.
TEST_F(MemMgrDeathTest, BlockFreedOrResizedThroughAnotherPoolDies)
{
   void *p = QELMM_SafeMalloc(QELMM_POOL_SHIM3DPARSE, 32);
   EXPECT_DEATH(QELMM_Free(QELMM_POOL_SHIM3DEMIT, p), "QELMemMgr pool \\(Shim3DEmit\\) not found on free!");
   EXPECT_DEATH(QELMM_Realloc(QELMM_POOL_SHIM3DEMIT, p, 64),
                "QELMemMgr pool \\(Shim3DEmit\\) not found on realloc!");
   // Both deaths left this process's block alone, so it is returned here under its own pool.
   QELMM_Free(QELMM_POOL_SHIM3DPARSE, p);
}

// The size to pass is the user size, 24, not the padded allocation size of 32.
TEST_F(MemMgrDeathTest, FreeSizedChecksTheRecordedSize)
{
   void *p = QELMM_SafeMalloc(QELMM_POOL_SHIM3DEMIT, 24);
   EXPECT_DEATH(QELMM_FreeSized(QELMM_POOL_SHIM3DEMIT, p, 25),
                "QELMemMgr size mismatch \\(pool=Shim3DEmit, userSize=24, expectedSize=25\\)");
   QELMM_FreeSized(QELMM_POOL_SHIM3DEMIT, p, 24);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), 0u);
}

TEST_F(MemMgrTest, StrdupAndStrndupCopyUpToTheLimit)
{
   struct Row {
      const char *in;
      size_t n;
      const char *out;
   };
   const Row rows[] = {{"abc", SIZE_MAX, "abc"}, {"abcdef", 3, "abc"}, {"ab", 10, "ab"}, {"", 4, ""}};
   for (const Row &r : rows) {
      // SIZE_MAX in a row picks the variant without a length.
      char *s = r.n == SIZE_MAX ? QELMM_SafeStrdup(QELMM_POOL_SHIM3D, r.in)
                                : QELMM_SafeStrndup(QELMM_POOL_SHIM3D, r.in, r.n);
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, r.out);
      // The sized free also proves how much was requested: the copied text plus its terminator.
      // For "ab" with a limit of 10 that is 3 bytes, not 11.
      QELMM_FreeSized(QELMM_POOL_SHIM3D, s, strlen(r.out) + 1);
   }
   // Null input gives null back, even from the Safe variants, and isn't a panic.
   EXPECT_EQ(QELMM_SafeStrdup(QELMM_POOL_SHIM3D, nullptr), nullptr);
   EXPECT_EQ(QELMM_SafeStrndup(QELMM_POOL_SHIM3D, nullptr, 3), nullptr);
}

TEST_F(MemMgrTest, ReallocFromNullAndToZero)
{
   // With a null block, realloc acts as an allocation: 20 + 8 = 28 bytes plus overhead.
   void *p = QELMM_Realloc(QELMM_POOL_SHIM3DEMIT, nullptr, 20);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_SHIM3DEMIT), 28 + kOverhead);
   // A new size of 0 frees the block, so p must not be used again and the null result is no
   // failure.
   EXPECT_EQ(QELMM_Realloc(QELMM_POOL_SHIM3DEMIT, p, 0), nullptr);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), 0u);
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_SHIM3DEMIT), 0u);
   void *q = QELMM_SafeRealloc(QELMM_POOL_SHIM3DEMIT, nullptr, 5);
   ASSERT_NE(q, nullptr);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, q);
}

// Grown and shrunk blocks keep their bytes, also blocks allocated at an
// alignment above the pool's default: a resize returns them at the default
// alignment, so the user pointer's distance from the system block changes
// (a plain realloc would leave the bytes shifted, and a shrink could drop
// bytes that lie beyond the new allocation size).
TEST_F(MemMgrTest, ResizeKeepsTheUserBytes)
{
   struct Row {
      QELMMPoolId pool;
      size_t alignment;
      size_t size;
      size_t newSize;
   };
   // In the row 64 -> 64 at 0x8000 the user size stays the same, yet the allocation size falls
   // from 64 + 0x8000 = 32832 to 64 + 8 = 72. The bytes must survive that as well.
   const Row rows[] = {
      {QELMM_POOL_SHIM3DEMIT, 0, 100, 5000},         {QELMM_POOL_SHIM3DEMIT, 0, 5000, 10},
      {QELMM_POOL_VULKANRENDERER, 0, 100, 5000},     {QELMM_POOL_VULKANRENDERER, 0, 5000, 10},
      {QELMM_POOL_SHIM3DEMIT, 64, 100, 5000},        {QELMM_POOL_SHIM3DEMIT, 64, 5000, 100},
      {QELMM_POOL_VULKANRENDERER, 64, 256, 200000},  {QELMM_POOL_VULKANRENDERER, 64, 4096, 1},
      {QELMM_POOL_SHIM3DEMIT, 0x8000, 64, 64},       {QELMM_POOL_SHIM3DEMIT, 0x8000, 40000, 200},
      {QELMM_POOL_VULKANRENDERER, 0x1000, 8000, 9000},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(std::string(QELMemMgr_PoolName(r.pool)) + " align " +
                   std::to_string(r.alignment) + " " + std::to_string(r.size) + " -> " +
                   std::to_string(r.newSize));
      // Both realloc variants have to keep the same promises when the request fits.
      for (bool safe : {false, true}) {
         void *p = QELMM_AllocAligned(r.pool, r.size, r.alignment);
         ASSERT_NE(p, nullptr);
         Fill(p, r.size, 11);
         p = safe ? QELMM_SafeRealloc(r.pool, p, r.newSize) : QELMM_Realloc(r.pool, p, r.newSize);
         ASSERT_NE(p, nullptr);
         EXPECT_TRUE(Holds(p, std::min(r.size, r.newSize), 11));
         uint64_t d = r.pool == QELMM_POOL_VULKANRENDERER ? 16 : 8;
         EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % d, 0u);
         // The charge uses the default alignment d, not r.alignment: the 4096 -> 1 row ends at 1 +
         // 16 + 16 = 33 bytes, with nothing left of the earlier 64.
         EXPECT_EQ(QELMM_GetPoolActiveSize(r.pool), r.newSize + d + kOverhead);
         EXPECT_EQ(QELMM_GetPoolActiveCount(r.pool), 1u);
         Fill(p, r.newSize, 5); // the whole new size is usable
         QELMM_FreeSized(r.pool, p, r.newSize);
         EXPECT_EQ(QELMM_GetPoolActiveSize(r.pool), 0u);
      }
   }
}

TEST_F(MemMgrTest, ReallocOverTheLimitKeepsTheOldBlock)
{
   void *p = QELMM_Alloc(QELMM_POOL_SWBCLIP, 64);
   ASSERT_NE(p, nullptr);
   Fill(p, 64, 9);
   // 0x40000 + 8 is over SWBClip's limit of 0x40000. The null result means that p is still owned
   // by the caller, with its bytes and its charge of 72 + 16 = 88 unchanged.
   EXPECT_EQ(QELMM_Realloc(QELMM_POOL_SWBCLIP, p, 0x40000), nullptr);
   EXPECT_TRUE(Holds(p, 64, 9));
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_SWBCLIP), 72 + kOverhead);
   QELMM_FreeSized(QELMM_POOL_SWBCLIP, p, 64);
}

// Activating GLTransient takes its whole limit out of its parent at once: 0x46000000 - 0x40000000
// = 0x06000000. From then on its blocks are charged to GLTransient and no longer to GLRenderer, as
// they would otherwise count twice.
TEST_F(MemMgrTest, UpFrontReservationMovesTheLimit)
{
   ASSERT_FALSE(QELMM_IsPoolActive(QELMM_POOL_GLRENDERER));
   ASSERT_EQ(QELMM_GetPoolLimit(QELMM_POOL_GLRENDERER), 0x46000000u);
   QELMM_SetPoolActive(QELMM_POOL_GLTRANSIENT, true);
   EXPECT_EQ(QELMM_GetPoolLimit(QELMM_POOL_GLRENDERER), 0x06000000u);
   EXPECT_EQ(QELMM_GetPoolChildReserved(QELMM_POOL_GLRENDERER), 0x40000000u);
   void *p = QELMM_Alloc(QELMM_POOL_GLTRANSIENT, 1000);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_GLTRANSIENT), 1016 + kOverhead);
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_GLRENDERER), 0u) << "no longer charged upward";
   QELMM_SetPoolActive(QELMM_POOL_GLTRANSIENT, true); // no change
   EXPECT_EQ(QELMM_GetPoolLimit(QELMM_POOL_GLRENDERER), 0x06000000u);

   // Deactivation gives the reservation back less what is still in use: the live block holds 1000
   // + 16 + 16 = 1032 bytes, so the parent's limit comes back 1032 short of the original.
   QELMM_SetPoolActive(QELMM_POOL_GLTRANSIENT, false);
   EXPECT_EQ(QELMM_GetPoolLimit(QELMM_POOL_GLRENDERER), 0x46000000u - (1016 + kOverhead));
   EXPECT_EQ(QELMM_GetPoolChildReserved(QELMM_POOL_GLRENDERER), 0u);
   // The block was never charged to the parents, but the link is back and the free climbs to them.
   // Subtracting 1032 from 0 has to stop at 0.
   QELMM_Free(QELMM_POOL_GLTRANSIENT, p);
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_GLRENDERER), 0u) << "free clamps at 0";
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_3D), 0u);
}

// GLRenderer's limit of 0x46000000 less 0x6000000 is exactly 0x40000000, so it is the block's
// padding and overhead that leave too little for GLTransient.
TEST_F(MemMgrDeathTest, ReservationThatDoesNotFitIsFatal)
{
   // GLRenderer reserves its limit from 3D; 96 MiB charged to it leave less
   // than GLTransient's 1 GiB.
   EXPECT_DEATH(
      {
         QELMM_SetPoolActive(QELMM_POOL_GLRENDERER, true);
         QELMM_Alloc(QELMM_POOL_GLBUFFER, 0x6000000);
         QELMM_SetPoolActive(QELMM_POOL_GLTRANSIENT, true);
      },
      "QEL-MEMMGR: Unable to reserve pool GLTransient:59 up-front.");
}

#if QEL_BUILD_STATS
// The same failing reservation with statistics logging on. The pattern demands the end of the
// statistics dump first and the panic after it.
TEST_F(MemMgrDeathTest, TheStatisticsAreDumpedBeforeTheReservationPanic)
{
   EXPECT_DEATH(
      {
         Log_SetStderrLevel(0, 31);
         QELSetting_SetSandboxLogStats(true);
         QELMM_SetPoolActive(QELMM_POOL_GLRENDERER, true);
         QELMM_Alloc(QELMM_POOL_GLBUFFER, 0x6000000);
         QELMM_SetPoolActive(QELMM_POOL_GLTRANSIENT, true);
      },
      "qelStats 1 end.*QEL-MEMMGR: Unable to reserve pool GLTransient:59 up-front.");
}
#endif

// A block charged while its pool had no parent, resized after the parent
// link came back: the shrink must not wrap the parents' figures.
TEST_F(MemMgrTest, ResizeAfterParentLinkChangeClampsAtZero)
{
   // While GLTransient is active the block below is charged to it alone: 4096 + 16 + 16 = 4128
   // bytes that GLRenderer and 3D never see.
   QELMM_SetPoolActive(QELMM_POOL_GLTRANSIENT, true);
   void *p = QELMM_Alloc(QELMM_POOL_GLTRANSIENT, 4096);
   ASSERT_NE(p, nullptr);
   QELMM_SetPoolActive(QELMM_POOL_GLTRANSIENT, false);
#if QEL_BUILD_DEBUG
   // The debug build refuses any request on the now inactive pool.
   EXPECT_DEATH(QELMM_Realloc(QELMM_POOL_GLTRANSIENT, p, 16),
                "Allocation request on inactive pool: GLTransient");
   // Only requests for memory are refused on the inactive pool; a free still goes through. The
   // rest of the test needs the resize, so the debug build stops here.
   QELMM_Free(QELMM_POOL_GLTRANSIENT, p);
   return;
#endif
   // The allocation size shrinks from 4112 to 32. Taking that difference of 4080 from the parents'
   // 0 in unsigned arithmetic would give a huge figure.
   p = QELMM_Realloc(QELMM_POOL_GLTRANSIENT, p, 16);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_GLRENDERER), 0u);
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_3D), 0u);
   // A wrapped figure in 3D would put it over its limit and make this request fail.
   void *q = QELMM_Alloc(QELMM_POOL_SVGATEMP3D, 64);
   EXPECT_NE(q, nullptr) << "3D still admits allocations";
   QELMM_Free(QELMM_POOL_SVGATEMP3D, q);
   QELMM_Free(QELMM_POOL_GLTRANSIENT, p);
}

TEST_F(MemMgrTest, BlocksStillWorkAfterExit)
{
   // From here on blocks are served but not counted. Allocation, resize and free all happen in
   // this state, so no block crosses from counted to uncounted.
   QELMemMgr_Exit();
   void *p = QELMM_SafeMalloc(QELMM_POOL_SHIM3DEMIT, 40);
   ASSERT_NE(p, nullptr);
   Fill(p, 40, 1);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), 0u) << "no accounting after exit";
   p = QELMM_SafeRealloc(QELMM_POOL_SHIM3DEMIT, p, 400);
   EXPECT_TRUE(Holds(p, 40, 1));
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, p);
   QELMemMgr_Init(); // for TearDown
}

// Four threads work on the same pools, so lost or doubled updates to the shared counters would
// leave a remainder once every block is freed.
TEST_F(MemMgrTest, ConcurrentThreadsLeaveEveryCounterAtZero)
{
   const QELMMPoolId pools[] = {QELMM_POOL_SHIM3DEMIT, QELMM_POOL_SHIM3DPARSE,
                                QELMM_POOL_VULKANRENDERER, QELMM_POOL_RENDEROPS};
   auto worker = [&](int seed) {
      std::vector<std::pair<QELMMPoolId, void *>> live;
      // Each thread starts from a different value, seed 0 from 1, and the sequence is the same on
      // each run.
      uint32_t x = uint32_t(seed) * 2654435761u + 1;
      for (int i = 0; i < 4000; i++) {
         x = x * 1103515245u + 12345u;
         QELMMPoolId pool = pools[(x >> 8) % 4];
         size_t size = (x >> 12) % 300;
         // The multiplier and the increment of the generator are both odd, so the lowest bit flips
         // at each step: requests aligned to 64 alternate with default ones.
         void *p = (x & 1) ? QELMM_SafeMallocAligned(pool, size, 64) : QELMM_SafeMalloc(pool, size);
         if ((x >> 3) % 5 == 0) {
            // The + 1 keeps the new size above 0, even for size 0; a resize to 0 would free the
            // block and put null in the list.
            p = QELMM_SafeRealloc(pool, p, size * 2 + 1);
         }
         live.emplace_back(pool, p);
         // Keeps up to 32 blocks per thread and frees the oldest first, so frees mix with the
         // other threads' allocations.
         if (live.size() > 32) {
            QELMM_Free(live.front().first, live.front().second);
            live.erase(live.begin());
         }
      }
      for (auto [pool, p] : live) {
         QELMM_Free(pool, p);
      }
   };
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; t++) {
      threads.emplace_back(worker, t);
   }
   for (auto &t : threads) {
      t.join();
   }
   // The threads must be joined before this, as the counters have no fixed value while blocks are
   // live.
   for (QELMMPoolId id = 0; id < QELMM_POOL_COUNT; id++) {
      EXPECT_EQ(QELMM_GetPoolActiveSize(id), 0u) << QELMemMgr_PoolName(id);
      EXPECT_EQ(QELMM_GetPoolActiveCount(id), 0u) << QELMemMgr_PoolName(id);
   }
   QELMMTotals t;
   QELMemMgr_GetTotals(&t);
   EXPECT_EQ(t.totalSize, 0u);
   EXPECT_EQ(t.numAllocations, 0u);
}

// Keeps the lines that begin with the manager's prefix, in the order they were logged, so other
// log output can't upset the line counts.
std::vector<std::string> ReportLines(const LogCapture &capture)
{
   std::vector<std::string> out;
   for (const auto &l : capture.Lines()) {
      if (l.text.rfind("QEL-MEMMGR: ", 0) == 0) {
         out.push_back(l.text);
      }
   }
   return out;
}

// Compares the whole line, including the padding and the final newline.
bool HasLine(const std::vector<std::string> &lines, const std::string &line)
{
   return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(MemMgrTest, ReportAtDeltaZeroFollowsTheFormats)
{
   // The delta is set between Exit and Init, so the manager starts with it in place. With a delta
   // of 0, no limited pool is left out for having changed too little.
   QELMemMgr_Exit();
   QELSetting_SetLogMemMgrUsageDelta(0);
   QELMemMgr_Init();
   void *a = QELMM_SafeMalloc(QELMM_POOL_SHIM3DEMIT, 100);
   void *b = QELMM_SafeMalloc(QELMM_POOL_SHIM3DEMIT, 28);
   LogCapture capture;
   QELMemMgr_DumpPools();
   std::vector<std::string> lines = ReportLines(capture);
   ASSERT_FALSE(lines.empty());
   EXPECT_EQ(lines.front(), "QEL-MEMMGR: pool:                                         active"
                            "                 max               limit      count\n");
   // The two blocks charge (100 + 8 + 16) + (28 + 8 + 16) = 176 bytes. A pool without a limit
   // shows "max" in the limit column.
   EXPECT_TRUE(HasLine(lines, "QEL-MEMMGR: pool: Shim3DEmit                        176(  0.0MB), "
                              "       176(  0.0MB),         max,          2\n"));
   EXPECT_TRUE(HasLine(lines, "QEL-MEMMGR: pool: WinBSOD                             0(  0.0MB), "
                              "         0(  0.0MB),      41984(   0.0MB),          0\n"));
   EXPECT_TRUE(HasLine(lines, "QEL-MEMMGR: pool: 3D                                176(  0.0MB), "
                              "       176(  0.0MB), 3221225472(3072.0MB),          2\n"));
   // The totals carry the allocation sizes alone: 108 + 36 = 144.
   EXPECT_EQ(lines[lines.size() - 2],
             "QEL-MEMMGR: Totals: totalSize=144 (0.0MB) totalMax=144 (0.0MB)\n");
   EXPECT_EQ(lines.back(), "QEL-MEMMGR: QELMM : overheadSize=16 (0.0MB) overheadMax=16 (0.0MB) "
                           "numAllocations=2\n");
   // Printed: every pool with a limit other than 0 or none, and the two
   // unlimited pools with activity; pools like "Empty" and "ReplayFifo" not.
   size_t limited = 0;
   for (const QELMMPoolDesc &d : kQELMMPoolTable) {
      limited += d.limit != 0 && d.limit != QELMM_NOLIMIT;
   }
   // One header, the limited pools, Shim3DEmit and Shim3D as the active unlimited ones, and two
   // closing lines.
   EXPECT_EQ(lines.size(), 1 + limited + 2 + 2);
   for (const std::string &l : lines) {
      EXPECT_EQ(l.find(" Empty "), std::string::npos);
      EXPECT_EQ(l.find(" ReplayFifo "), std::string::npos);
   }
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, a);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, b);
}

TEST_F(MemMgrTest, TheOneHertzClientWritesTheReportWithTheDelta)
{
   QELSetting_SetLogMemMgrUsageDelta(1000);
   QELMemMgr_PowerOn();
   {
      LogCapture first;
      QELMemMgr_1HzPoll(); // every limit differs from the never-reported 0
      EXPECT_FALSE(ReportLines(first).empty());
   }
   // Charges 500 + 8 + 16 = 524 bytes, under the delta of 1000.
   void *small = QELMM_SafeMalloc(QELMM_POOL_SHIM3DEMIT, 500);
   {
      LogCapture capture;
      QELMemMgr_1HzPoll();
      EXPECT_TRUE(ReportLines(capture).empty()) << "below the delta";
   }
   // Brings Shim3DEmit to 524 + 2024 = 2548 bytes, well past the delta.
   void *big = QELMM_SafeMalloc(QELMM_POOL_SHIM3DEMIT, 2000);
   {
      LogCapture capture;
      QELMemMgr_1HzPoll();
      std::vector<std::string> lines = ReportLines(capture);
      bool shim = false;
      for (const std::string &l : lines) {
         shim |= l.find(" Shim3DEmit ") != std::string::npos;
      }
      EXPECT_TRUE(shim) << "the pool that grew past the delta is reported";
   }
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, small);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, big);
}

TEST_F(MemMgrTest, ReportSkipsPoolsThatChangedLessThanTheDelta)
{
   QELSetting_SetLogMemMgrUsageDelta(1000);
   QELMemMgr_PowerOn();
   {
      LogCapture first;
      QELMemMgr_DumpPools(); // every limit differs from the never-reported 0
   }
   void *small = QELMM_SafeMalloc(QELMM_POOL_SHIM3DEMIT, 500);
   {
      LogCapture capture;
      QELMemMgr_DumpPools();
      // With no pool to report, the header and the totals are left out too.
      EXPECT_TRUE(ReportLines(capture).empty());
   }
   void *big = QELMM_SafeMalloc(QELMM_POOL_SHIM3DEMIT, 2000);
   {
      LogCapture capture;
      QELMemMgr_DumpPools();
      std::vector<std::string> lines = ReportLines(capture);
      // The growth of 2024 bytes shows at all three levels that were charged, and the totals take
      // two lines.
      EXPECT_EQ(lines.size(), 1u + 3 + 2) << "header, Shim3DEmit, Shim3D, 3D, totals";
   }
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, small);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, big);
   QELMemMgr_PowerOff();
}

TEST_F(MemMgrTest, PowerOnSetsTheLLVMLimitAndLogs)
{
   QELSetting_SetSwLlvmMemory(0x123000);
   LogCapture capture;
   QELMemMgr_PowerOn();
   EXPECT_EQ(capture.Count("QEL-MEMMGR: Powering on QELMemMgr\n"), 1u);
   EXPECT_EQ(QELMM_GetPoolLimit(QELMM_POOL_LLVM), 0x123000u);
   // Changing the setting alone isn't relied on to move the limit; the reload call applies it
   // while powered on.
   QELSetting_SetSwLlvmMemory(0x456000);
   QELMemMgr_ReloadLLVMLimit();
   EXPECT_EQ(QELMM_GetPoolLimit(QELMM_POOL_LLVM), 0x456000u);
   QELMemMgr_PowerOff();
}

// Periods under 1 second are raised to 1, so 0 and -5 both give 1 while 30 stays as it is.
TEST_F(MemMgrTest, ReportPeriodIsAtLeastOneSecondAndTheClampIsLoggedOnce)
{
   const std::pair<int64_t, int64_t> rows[] = {{30, 30}, {1, 1}, {0, 1}, {-5, 1}};
   for (auto [in, out] : rows) {
      EXPECT_EQ(QELMemMgr_ReportPeriodSeconds(in), out) << in;
   }
   QELSetting_SetLogMemMgrUsage(true);
   QELSetting_SetLogMemMgrUsageFrequency(0);
   LogCapture capture;
   // Two power cycles show that the report is registered and removed each time, while the warning
   // about the clamp appears once across both.
   for (int i = 0; i < 2; i++) {
      QELMemMgr_PowerOn();
      EXPECT_TRUE(QELMemMgr_ReportRegistered());
      QELMemMgr_PowerOff();
      EXPECT_FALSE(QELMemMgr_ReportRegistered());
   }
   EXPECT_EQ(capture.Count("qel.logMemMgrUsageFrequency 0 is below 1 s"), 1u);
   EXPECT_GE(capture.Count("QEL-MEMMGR: Totals:"), 2u) << "power-off writes a full report";
}

#if QEL_BUILD_DEBUG
TEST_F(MemMgrDeathTest, DebugChecksRefuseDirectAndInactiveAllocations)
{
   // CoreQEL takes charges from its children, as seen in the ancestor test, but not blocks of its
   // own.
   EXPECT_DEATH(QELMM_Alloc(QELMM_POOL_COREQEL, 8), "QEL-MEMMGR: Pool CoreQEL doesn't allow direct allocation!");
   EXPECT_DEATH(QELMM_Alloc(QELMM_POOL_SWRENDERER, 8),
                "Allocation request on inactive pool: SWRenderer \\(originally SWRenderer\\)");
   // GLSurface's own request climbs to GLRenderer, which is inactive. The message names the pool
   // that refused and then the one asked, and even the Safe variant dies.
   EXPECT_DEATH(QELMM_SafeMalloc(QELMM_POOL_GLSURFACE, 8),
                "Allocation request on inactive pool: GLRenderer \\(originally GLSurface\\)");
}

TEST_F(MemMgrTest, DebugWarnsAboutOutstandingBlocksAtPowerOff)
{
   QELMemMgr_PowerOn();
   void *p = QELMM_SafeMalloc(QELMM_POOL_SHIM3DEMIT, 8);
   void *q = QELMM_SafeMalloc(QELMM_POOL_ISBCONTROL, 8); // nP: not checked
   LogCapture capture;
   QELMemMgr_PowerOff();
   EXPECT_EQ(capture.Count("QEL-MEMMGR: Outstanding allocations in pool Shim3DEmit at PowerOff\n"), 1u);
   // One block yields two warnings, because its charge also counts in the parent. 3D holds it as
   // well but must stay silent.
   EXPECT_EQ(capture.Count("QEL-MEMMGR: Outstanding allocations in pool Shim3D at PowerOff\n"), 1u);
   EXPECT_EQ(capture.Count("pool ISBControl at PowerOff"), 0u);
   EXPECT_EQ(capture.Count("pool 3D at PowerOff"), 0u);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, p);
   QELMM_Free(QELMM_POOL_ISBCONTROL, q);
}

TEST_F(MemMgrDeathTest, DebugLeakPanicsWithPanicOnLeak)
{
   QELSetting_SetMemMgrPanicOnLeak(true);
   QELMemMgr_PowerOn();
   void *p = QELMM_SafeMalloc(QELMM_POOL_SHIM3DEMIT, 8);
   // The pattern isn't anchored at its end, so it would accept Shim3DEmit as well as Shim3D.
   EXPECT_DEATH(QELMemMgr_PowerOff(), "QEL-MEMMGR: Leak detected in pool Shim3D");
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, p);
   // TearDown runs Exit before it resets the settings, so the flag is cleared here first.
   QELSetting_SetMemMgrPanicOnLeak(false);
}
#endif

}  // namespace
