// The basic renderer's table.
#include <gtest/gtest.h>

#include <cstring>

#include "main/qelMemMgr.h"
#include "public/qelRenderOpsCaps.h"
#include "renderers/qelBasicOps.h"

namespace {

// Slots with an entry: start, stop, capabilities, fences, and the surface
// entries that stop the process. Every other slot is NULL.
constexpr uint32_t kWorking[] = {0, 1, 2, 3, 4, 5, 6};
// Slots 7, 14, 17, 27 and 28 are in neither list, so the test below expects them to be null, as it
// does any slot above 30.
constexpr uint32_t kSurfaceStops[] = {8, 9, 10, 11, 12, 13, 15, 16, 18, 19,
                                      20, 21, 22, 23, 24, 25, 26, 29, 30};

// Reads the table as a plain array of pointers, which works only while its members are all
// pointer-sized and in slot order. The index is not checked, so callers must stay below
// QELRENDEROPS_NUM_SLOTS.
bool HasSlot(uint32_t slot)
{
   const void *const *slots = reinterpret_cast<const void *const *>(&QELBasicOps);
   return slots[slot] != nullptr;
}

TEST(QELBasicOps, NullSlotsAreExactlyTheOnesWithoutAnEntry)
{
   bool expected[QELRENDEROPS_NUM_SLOTS] = {};
   for (uint32_t s : kWorking) {
      expected[s] = true;
   }
   for (uint32_t s : kSurfaceStops) {
      expected[s] = true;
   }
   for (uint32_t s = 0; s < QELRENDEROPS_NUM_SLOTS; s++) {
      EXPECT_EQ(HasSlot(s), expected[s]) << "slot " << s << " " << QELRenderOps_SlotName(s);
   }
}

TEST(QELBasicOps, StartReportsNoThreeDAndTheLargestTextureSize)
{
   QELMemMgr_Init();
   QELRenderOpsCaps caps;
   // The fill pattern makes a field that Start leaves unwritten show up in the byte comparison
   // below, which expects zero everywhere except in maxTextureSize.
   memset(&caps, 0xA5, sizeof caps);
   EXPECT_FALSE(QELMM_IsPoolActive(QELMM_POOL_QELBASICOPS));
   // A failed Start ends the test here, so the checks of the started state and the Stop call do
   // not run without it.
   ASSERT_TRUE(QELBasicOps.Start(&caps));
   EXPECT_TRUE(QELBasicOps_IsStarted());
   EXPECT_TRUE(QELMM_IsPoolActive(QELMM_POOL_QELBASICOPS));
   QELRenderOpsCaps want{};
   want.maxTextureSize = 32768;
   EXPECT_EQ(memcmp(&caps, &want, sizeof caps), 0);
   QELBasicOps.Stop();
   EXPECT_FALSE(QELBasicOps_IsStarted());
   EXPECT_FALSE(QELMM_IsPoolActive(QELMM_POOL_QELBASICOPS));
   QELMemMgr_Exit();
}

TEST(QELBasicOps, QueryQELCapIsTrueOnlyForZeroAndTwo)
{
   // The loop ends at 11 because larger values stop the process; the death test below covers 12.
   for (uint32_t n = 0; n <= 11; n++) {
      EXPECT_EQ(QELBasicOps.QueryQELCap(n), n == 0 || n == 2) << n;
   }
}

TEST(QELBasicOps, FencesAreAlwaysPassed)
{
   QELBasicOps.DebugMarker("marker");
   EXPECT_EQ(QELBasicOps.InsertFenceAndFlush(), 1u);
   QELBasicOps.SyncToFence(1);
   EXPECT_TRUE(QELBasicOps.HasFencePassed(1));
   // The largest possible value was not handed out by the insert call above, yet it must count as
   // passed too, so the answer cannot depend on fences inserted so far.
   EXPECT_TRUE(QELBasicOps.HasFencePassed(~0ull));
}

TEST(QELBasicOpsDeathTest, QueryQELCapAboveElevenIsNotReached)
{
   EXPECT_DEATH(QELBasicOps.QueryQELCap(12), "NOT_REACHED renderers/qelBasicOps.cpp");
}

// Each EXPECT_DEATH runs its statement in a child process, so one stopped entry does not keep the
// next from being tested. The arguments are mostly zeroed and some are null, as the calls are
// expected to stop and not to do any work.
TEST(QELBasicOpsDeathTest, EverySurfaceFamilyStops)
{
   QELRenderOpsImage img{1, 0, 0};
   QELRenderOpsCopyBox cbox{};
   QELRenderOpsBox box{};
   QELRenderOpsSignedRect rect{};
   QELRenderOpsRect r{};
   QELRenderOpsTransfer xfer{};
   QELRenderOpsMapping map{};
   // The shared pattern ties the message to the source file but not to a certain entry, so it
   // stays valid when lines move.
   const char *verify = "VERIFY renderers/qelBasicOps.cpp";
   // Definition and contents.
   EXPECT_DEATH(QELBasicOps.DefineSurface(1, 0, 0, 2, 0, 0, 2, 1, 1, 0, 0, 0, 1, 1, 0), verify);
   EXPECT_DEATH(QELBasicOps.DestroySurface(1, 1, 0, 2), verify);
   EXPECT_DEATH(QELBasicOps.InitSurfaceContent(1, 1), verify);
   EXPECT_DEATH(QELBasicOps.ZeroSurface(1, 1), verify);
   EXPECT_DEATH(QELBasicOps.DebugFill(&img), verify);
   // Copies and blits.
   EXPECT_DEATH(QELBasicOps.BasicSurfaceCopy(&img, &img, &cbox), verify);
   EXPECT_DEATH(QELBasicOps.IntraSurfaceCopy(&img, &cbox), verify);
   EXPECT_DEATH(QELBasicOps.BasicStretchBlt(&img, &img, &rect, &rect, 0), verify);
   EXPECT_DEATH(QELBasicOps.WindowScale(&img, &img, &box, &box, &rect), verify);
   EXPECT_DEATH(QELBasicOps.PaletteBlt(&img, &img, &img, nullptr), verify);
   EXPECT_DEATH(QELBasicOps.BasicBitBlt(&img, &img, 0, &cbox), verify);
   // 2D operations.
   EXPECT_DEATH(QELBasicOps.BasicColorFill(&img, 0, &r, 0, 0), verify);
   EXPECT_DEATH(QELBasicOps.BasicAlphaBlend(&img, &img, &box, &box), verify);
   EXPECT_DEATH(QELBasicOps.BasicApplyColorKey(&img, &img, &img, 0, 0, nullptr), verify);
   EXPECT_DEATH(QELBasicOps.BasicApplyChangeMap(&img, &img, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, 0),
                verify);
   // Transfers and maps.
   EXPECT_DEATH(QELBasicOps.UploadSysMemToSurface(&img, 0, &xfer), verify);
   EXPECT_DEATH(QELBasicOps.DownloadSurfaceToSysMem(&img, &xfer), verify);
   EXPECT_DEATH(QELBasicOps.MapSurfaceBox(&map), verify);
   EXPECT_DEATH(QELBasicOps.UnmapSurfaceBox(&map), verify);
}

} // namespace
