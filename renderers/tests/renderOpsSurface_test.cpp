// Surface ids and rows, maps and transfers, context kinds.
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/roPrivate.h"
#include "renderers/tests/roFixture.h"

namespace {

constexpr uint32_t kFmtNV12 = 44, kFmtYV12 = 121, kFmtD24S8 = 9, kFmtD15S1 = 10, kFmtBuffer = 37;

TEST_F(RenderOpsTest, DefineFillsTheRowAndPassesTheSameValuesToTheRenderer)
{
   uint32_t sid = QELRenderOps_DefineSurfaceInternal(
      &gQELRenderOpsState.active, 0x28, 1, 2, 0x8, QEL3D_SURFACE_TYPE_SHIM, kFmtA8R8G8B8, 3, 4, 1,
      2, uint64_t(640) | uint64_t(480) << 32, 1, 6, 0);
   EXPECT_EQ(sid, 0u);
   const QELRenderOpsSurface *row = QELRenderOps_GetSurfaceSpec(sid);
   EXPECT_EQ(row->width, 640u);
   EXPECT_EQ(row->height, 480u);
   EXPECT_EQ(row->mipLevels, 3u);
   EXPECT_EQ(row->arraySize, 6u);
   EXPECT_EQ(row->sampleCount, 4u);
   EXPECT_EQ(row->bindFlags, 0x28);
   EXPECT_EQ(row->lastUseFence, 0u);
   EXPECT_EQ(gQELRenderOpsState.surfaceTypeCounts[QEL3D_SURFACE_TYPE_SHIM], 1u);
   const SpyCall &c = spy.calls.back();
   ASSERT_EQ(c.slot, uint32_t(QELRO_SLOT_DefineSurface));
   // The leading 0 is the new id. The other values follow in the order of the call, with 13 for
   // the shim type and 2 for the format. Comparing the whole list catches swapped, missing and
   // extra arguments.
   std::vector<uint64_t> want = {0, 0x28, 1, 2, 0x8, 13, 2, 3, 4, 1, 2,
                                 uint64_t(640) | uint64_t(480) << 32, 1, 6, 0};
   EXPECT_EQ(c.args, want);
#if QEL_BUILD_STATS
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::SurfaceType_Shim), 1u);
#endif

   QELRenderOps_DestroySurfaceInternal(&gQELRenderOpsState.active, sid);
   const SpyCall &d = spy.calls.back();
   ASSERT_EQ(d.slot, uint32_t(QELRO_SLOT_DestroySurface));
   // The type 13 and format 2 aren't passed by the caller; they come from the row. They must be
   // read before the row is cleared, since its format is 0 afterwards.
   EXPECT_EQ(d.args, (std::vector<uint64_t>{0, 0, 13, 2}));
   EXPECT_EQ(gQELRenderOpsState.surfaceTypeCounts[QEL3D_SURFACE_TYPE_SHIM], 0u);
   EXPECT_EQ(gQELRenderOpsState.surfaces[0].format, 0u);
}

// Ids handed out at or beyond the rows in use grow them in fixed steps; the
// newly covered rows are zero.
TEST_F(RenderOpsTest, RowsInUseGrowInSteps)
{
   // Each pair is an id and the rows expected in use once it is defined. Id 256 is the first one
   // outside 256 rows and takes them to 1024. Id 16384 then jumps from 1024 straight to 31449,
   // because the ids burned in between grew nothing. The ids must ascend, since the loop can only
   // move forward.
   struct Case {
      uint32_t id;
      uint32_t rows;
   } cases[] = {{0, 256}, {256, 1024}, {16384, 31449}, {31449, 32768}};
   // Ids handed out so far, burned or defined. As a fresh slab gives them out in ascending order
   // from 0, this is also the next id.
   uint32_t taken = 0;
   for (const Case &c : cases) {
      // Burn ids without rows so that the next define receives c.id.
      while (taken < c.id) {
         QELRenderOps_TakeSurfaceId();
         taken++;
      }
      // Read after the burning and before the define, so that the range from here to `c.rows` is
      // just what this define has to add.
      uint32_t before = gQELRenderOpsState.surfaceRowsInUse;
      // Scribble over rows not yet in use: growing must zero them.
      memset(static_cast<void *>(gQELRenderOpsState.surfaces + before), 0xEE,
             size_t(c.rows - before) * sizeof(QELRenderOpsSurface));
      uint32_t sid = DefineSurface(kFmtA8R8G8B8, 8, 8);
      taken++;
      ASSERT_EQ(sid, c.id);
      EXPECT_EQ(gQELRenderOpsState.surfaceRowsInUse, c.rows) << c.id;
      for (uint32_t r = before; r < c.rows; r++) {
         // The define has just filled the row of `sid`, so that one is rightly not zero.
         if (r != sid && !ROTest_IsZero(&gQELRenderOpsState.surfaces[r], sizeof(QELRenderOpsSurface))) {
            ADD_FAILURE() << "row " << r << " not zeroed";
            // One failure per case is enough; thousands of rows could follow.
            break;
         }
      }
   }
}

TEST_F(RenderOpsTest, TakenIdsNeverCollideWithSurfaceIds)
{
   // Bare ids and surface ids come out of the same slab, so a taken id must be out of reach of the
   // next define until it is returned.
   uint32_t handle = QELRenderOps_TakeSurfaceId();
   uint32_t sid = DefineSurface(kFmtA8R8G8B8, 4, 4);
   EXPECT_NE(handle, sid);
   uint64_t freeTaken = gQELRenderOpsState.surfaceSlab.freeObjects;
   QELRenderOps_ReturnSurfaceId(handle);
   EXPECT_EQ(gQELRenderOpsState.surfaceSlab.freeObjects, freeTaken + 1);
   uint64_t freeBefore = gQELRenderOpsState.surfaceSlab.freeObjects;
   // The second return must stop rather than free the slot again, which would let two owners get
   // the same id. It runs in a child process, so the free count here doesn't change.
   EXPECT_DEATH(QELRenderOps_ReturnSurfaceId(handle), "VERIFY"); // a double return
   EXPECT_EQ(gQELRenderOpsState.surfaceSlab.freeObjects, freeBefore);
}

TEST_F(RenderOpsTest, MapFlagRule)
{
   // A value with 0x2 set and 0x8 clear becomes exactly 0x3: 0x6 gains 0x1 and loses 0x4. With 0x8
   // set, as in 0xA and 0xE, or with 0x2 clear, as in 0x5 and 0x1, the flags pass unchanged.
   struct Case {
      uint32_t in, out;
   } cases[] = {{0x2, 0x3}, {0x6, 0x3}, {0x7, 0x3}, {0x5, 0x5}, {0xA, 0xA}, {0xE, 0xE}, {0x1, 0x1}};
   uint32_t sid = DefineSurface(kFmtA8R8G8B8, 4, 4);
   for (const Case &c : cases) {
      EXPECT_EQ(QELRenderOps_AdjustMapFlags(c.in), c.out) << c.in;
      QELRenderOpsImage image{sid, 0, 0};
      QELRenderOpsBox box{0, 0, 0, 4, 4, 1};
      QELRenderOpsMapping m;
      QELRenderOps_MapSurfaceBox(&image, &box, c.in, &m);
      // The same rule has to be applied on the map path: the renderer must receive the adjusted
      // flags, not the ones the caller gave.
      EXPECT_EQ(spy.calls.back().Pointee<QELRenderOpsMapping>(0).flags, c.out) << c.in;
      // Each map is paired with an unmap, which is what brings `mapCount` back to 0 after the
      // loop.
      QELRenderOps_UnmapSurfaceBox(&m);
   }
   EXPECT_EQ(gQELRenderOpsState.mapCount, 0u);
}

TEST_F(RenderOpsTest, WholeLevelMapShiftsNeverBelowOne)
{
   // Mip 3 is the last of the four levels. Its width is 100 >> 3 = 12, while 7 >> 3 = 0 is raised
   // to 1.
   uint32_t sid = DefineSurface(kFmtA8R8G8B8, 100, 7, 1, 4);
   static uint8_t texels[64];
   // The spy hands this pointer and pitch back as the result of the next map, so the checks below
   // can tell that the renderer's answer reaches the caller.
   spy.mapFill.data = texels;
   spy.mapFill.rowPitch = 48;
   QELRenderOpsImage image{sid, 0, 3};
   // Left uninitialised on purpose of the checks below: each field they read has to be written
   // during the map call.
   QELRenderOpsMapping m;
   QELRenderOps_MapSurfaceBasic(&image, QELRO_MAP_READ, &m);
   EXPECT_EQ(gQELRenderOpsState.mapCount, 1u);
   QELRenderOpsBox box = spy.calls.back().Pointee<QELRenderOpsMapping>(0).box;
   EXPECT_EQ(box.w, 12u);
   EXPECT_EQ(box.h, 1u);
   EXPECT_EQ(box.d, 1u);
   EXPECT_EQ(m.asyncBufferId, -1);
   EXPECT_EQ(m.data, texels);
   EXPECT_EQ(m.rowPitch, 48u);
   QELRenderOps_UnmapSurfaceBasic(&m);
   EXPECT_EQ(gQELRenderOpsState.mapCount, 0u);

   // A 32-bit value can't be shifted by 32 or more in C++, where the result is undefined, so mips
   // 32 and 40 need their own path to 1. The last two cases sit on the edge: 0x80000000 >> 31 is 1
   // and >> 30 is 2.
   struct Case {
      uint32_t base, mip, want;
   } cases[] = {{100, 3, 12}, {7, 3, 1}, {1, 0, 1}, {0xFFFFFFFF, 31, 1}, {0xFFFFFFFF, 32, 1},
                {0xFFFFFFFF, 40, 1}, {0x80000000, 31, 1}, {0x80000000, 30, 2}};
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dSurface_MipDim(c.base, c.mip), c.want) << c.base << " " << c.mip;
   }
}

TEST_F(RenderOpsTest, SupportsMapTable)
{
   // Mapping a box is the stricter question: the surface of depth 4 can be mapped whole but not by
   // box. The planar and depth-stencil formats refuse both, and the buffer format allows both.
   struct Case {
      uint32_t format, depth;
      bool map, mapBox;
   } cases[] = {
      {kFmtA8R8G8B8, 1, true, true}, {kFmtA8R8G8B8, 4, true, false}, {kFmtNV12, 1, false, false},
      {kFmtYV12, 1, false, false},   {kFmtD24S8, 1, false, false},   {kFmtD15S1, 1, false, false},
      {kFmtBuffer, 1, true, true},
   };
   for (const Case &c : cases) {
      uint32_t sid = DefineSurface(c.format, 16, 16, c.depth);
      EXPECT_EQ(QELRenderOps_SupportsMapSurface(sid), c.map) << c.format;
      EXPECT_EQ(QELRenderOps_SupportsMapSurfaceBox(sid), c.mapBox) << c.format << " d" << c.depth;
   }
}

TEST_F(RenderOpsTest, ContextKindsSetThenClear)
{
   // The renderer picks context ids, and the spy counts up from this one, so the two contexts get
   // 5 and 6.
   spy.nextContextId = 5;
   int32_t dx = QELRenderOps_DefineContext(true);
   int32_t pre = QELRenderOps_DefineContext(false);
   EXPECT_EQ(QELRenderOps_ContextKind(dx), 2u);
   EXPECT_EQ(QELRenderOps_ContextKind(pre), 1u);
   // Each context has two bits, starting at twice its id. Id 5 with kind 2 sets bit 11 (10 + 1),
   // and id 6 with kind 1 sets bit 12.
   EXPECT_EQ(gQELRenderOpsState.contextKinds[0], uint64_t(1) << 11 | uint64_t(1) << 12);
   QELRenderOps_DestroyContext(dx);
   EXPECT_EQ(QELRenderOps_ContextKind(dx), 0u);
   EXPECT_EQ(spy.calls.back().args[0], 5u);
   QELRenderOps_DestroyContext(pre);
   // 128 bytes are 1024 bits, two for each of 512 contexts. A bit left behind by either destroy
   // would show here.
   EXPECT_TRUE(ROTest_IsZero(gQELRenderOpsState.contextKinds, 128));
#if QEL_BUILD_STATS
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::DefineContext_DX), 1u);
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::DefineContext_PreDX), 1u);
#endif
}

TEST_F(RenderOpsTest, InternalDXContextDestroyedOnce)
{
   spy.nextContextId = 9;
   gQELRenderOpsState.internalDXContextId = QELRenderOps_DefineContext(true);
   QELRenderOps_DestroyInternalDXContext();
   // The first call set the stored id to -1, so this one finds no context and must not reach the
   // renderer.
   QELRenderOps_DestroyInternalDXContext();
   EXPECT_EQ(spy.Count(QELRO_SLOT_DestroyContext), 1u);
   EXPECT_EQ(gQELRenderOpsState.internalDXContextId, -1);
   EXPECT_EQ(QELRenderOps_ContextKind(9), 0u);
}

// Guest-described transfers: a box outside the level or memory one byte
// short reaches no renderer.
TEST_F(RenderOpsTest, TransferChecksTable)
{
   uint32_t sid = DefineSurface(kFmtA8R8G8B8, 16, 8, 1, 2);
   static uint8_t memory[1024];
   // The memory needed is a full pitch for each row but the last, plus that row's own bytes. Level
   // 0 takes 7 x 64 + 64 = 512, and the last case takes 100 + 4 x 4 = 116 rather than 200. Mip 1
   // is 8 x 4, so a height of 5 is outside and 4 x 32 = 128 is enough. In the wrapping case
   // 0xFFFFFFF0 + 0x20 gives 0x10 in 32 bits, which would seem to fit a width of 16.
   struct Case {
      const char *what;
      QELRenderOpsImage image;
      QELRenderOpsBox box;
      uint32_t rowPitch, slicePitch, size;
      bool ok;
   } cases[] = {
      {"whole level 0", {sid, 0, 0}, {0, 0, 0, 16, 8, 1}, 64, 0, 512, true},
      {"one byte short", {sid, 0, 0}, {0, 0, 0, 16, 8, 1}, 64, 0, 511, false},
      {"box past the right edge", {sid, 0, 0}, {1, 0, 0, 16, 8, 1}, 64, 0, 1024, false},
      {"box past mip 1", {sid, 0, 1}, {0, 0, 0, 8, 5, 1}, 32, 0, 1024, false},
      {"mip 1 exactly", {sid, 0, 1}, {0, 0, 0, 8, 4, 1}, 32, 0, 128, true},
      {"x + w wraps in 32 bits", {sid, 0, 0}, {0xFFFFFFF0, 0, 0, 0x20, 1, 1}, 64, 0, 1024, false},
      {"no such mip", {sid, 0, 2}, {0, 0, 0, 1, 1, 1}, 4, 0, 1024, false},
      {"no such face", {sid, 1, 0}, {0, 0, 0, 1, 1, 1}, 4, 0, 1024, false},
      {"huge pitch, short memory", {sid, 0, 0}, {0, 0, 0, 1, 8, 1}, 0x80000000, 0, 1024, false},
      {"last row needs only its bytes", {sid, 0, 0}, {0, 0, 0, 4, 2, 1}, 100, 0, 116, true},
   };
   for (const Case &c : cases) {
      QELRenderOpsTransfer t{};
      t.box = c.box;
      t.rowPitch = c.rowPitch;
      t.slicePitch = c.slicePitch;
      t.sizeInBytes = c.size;
      t.format = kFmtA8R8G8B8;
      size_t before = spy.calls.size();
      EXPECT_EQ(QELRenderOps_UploadSysMemToSurface(memory, &c.image, 0, &t), c.ok) << c.what;
      // Both directions take the same record and must reach the same verdict.
      EXPECT_EQ(QELRenderOps_DownloadSurfaceToSysMem(&c.image, memory, &t), c.ok) << c.what;
      // An accepted case makes one renderer call per direction. A refused one makes none, so a bad
      // box or size is stopped before the renderer can use it.
      EXPECT_EQ(spy.calls.size() - before, c.ok ? 2u : 0u) << c.what;
   }
   // The upload reached the renderer with write | discard and the memory.
   SpyCall up = spy.CallsOf(QELRO_SLOT_UploadSysMemToSurface)[0];
   EXPECT_EQ(up.args[1], uint64_t(QELRO_MAP_WRITE | QELRO_MAP_DISCARD));
   // The record `t` never had its memory pointer set; the upload must put the pointer argument
   // into the record the renderer gets.
   EXPECT_EQ(up.Pointee<QELRenderOpsTransfer>(2).memory, static_cast<void *>(memory));
#if QEL_BUILD_STATS
   // Seven cases in the table are refused, each once as an upload and once as a download.
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::TransferRejected), 2u * 7);
#endif
}

TEST_F(RenderOpsTest, MultisampleTransfersCheckAllSamples)
{
   // The surface holds 4 x 4 texels of 4 bytes with 4 samples each, 256 bytes in all. A size check
   // that forgot the samples would ask for 64 and let 255 through.
   uint32_t sid = DefineSurface(kFmtA8R8G8B8, 4, 4, 1, 1, 4);
   static uint8_t memory[256];
   QELRenderOpsImage image{sid, 0, 0};
   EXPECT_FALSE(QELRenderOps_UploadSysMemToSurfaceMS(memory, 255, &image));
   EXPECT_FALSE(QELRenderOps_DownloadSurfaceToSysMemMS(&image, memory, 255));
   EXPECT_EQ(spy.Count(QELRO_SLOT_UploadSysMemToSurfaceMS) + spy.Count(QELRO_SLOT_DownloadSurfaceToSysMemMS), 0u);
   EXPECT_TRUE(QELRenderOps_UploadSysMemToSurfaceMS(memory, 256, &image));
   EXPECT_TRUE(QELRenderOps_DownloadSurfaceToSysMemMS(&image, memory, 256));
   EXPECT_EQ(spy.Count(QELRO_SLOT_UploadSysMemToSurfaceMS), 1u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DownloadSurfaceToSysMemMS), 1u);
#if QEL_BUILD_STATS
   // The refused attempts with 255 bytes add nothing; only the accepted transfer counts.
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::MSUploadBytes), 256u);
   EXPECT_EQ(QELRenderOpsStats_Get(QELRenderOpsCounter::MSDownloadBytes), 256u);
#endif
}

TEST_F(RenderOpsTest, WholeLevelDownloadBuildsTheTransferFromTheRow)
{
   // The caller gives just the image and a size; the rest comes from the row. Mip 1 of 10 x 6 is 5
   // x 3, so the pitch is 5 x 4 = 20 and the slice 3 x 20 = 60, which makes 59 bytes too few.
   uint32_t sid = DefineSurface(kFmtA8R8G8B8, 10, 6, 1, 2);
   static uint8_t memory[60];
   QELRenderOpsImage image{sid, 0, 1};
   EXPECT_FALSE(QELRenderOps_DownloadSurfaceLevelToSysMem(&image, memory, 59));
   EXPECT_TRUE(QELRenderOps_DownloadSurfaceLevelToSysMem(&image, memory, 60));
   QELRenderOpsTransfer t = spy.calls.back().Pointee<QELRenderOpsTransfer>(1);
   EXPECT_EQ(t.box.w, 5u);
   EXPECT_EQ(t.box.h, 3u);
   EXPECT_EQ(t.rowPitch, 20u);
   EXPECT_EQ(t.slicePitch, 60u);
}

// A whole-level download of a planar video surface hands the renderer the
// image as the device model lays it out: the luma rows, then the chroma
// planes at the luma pitch, all in the one slice (pitch x rows x 3, rows in
// blocks of two texel rows). Memory one byte short of that is refused.
TEST_F(RenderOpsTest, PlanarWholeLevelDownloadSpansTheChromaPlanes)
{
   struct Case {
      uint32_t w, h;
   };
   // Besides even sizes the list has 63 x 37, whose last block is only partly covered, and 2 x 2,
   // the smallest one tried.
   const Case sizes[] = {{64, 64}, {10, 6}, {63, 37}, {2, 2}};
   // Counts the formats tested, so that the loop can't succeed by finding no planar format.
   uint32_t planar = 0;
   for (uint32_t format = 0; format < SVGA3D_FORMAT_COUNT; format++) {
      const SVGA3dFormatDesc &desc = SVGA3dFormatDescTable[format];
      if (!SVGA3dSurface_IsPlanar(desc.blockDesc)) {
         continue;
      }
      planar++;
      for (const Case &c : sizes) {
         SCOPED_TRACE(testing::Message() << "format " << format << ", " << c.w << "x" << c.h);
         // A partly covered block takes its full space, so both divisions round up. With blocks
         // two rows high, 37 texel rows make 19 block rows.
         const uint32_t pitch = (c.w + desc.blockWidth - 1) / desc.blockWidth * desc.pitchBytesPerBlock;
         const uint32_t rows = (c.h + desc.blockHeight - 1) / desc.blockHeight;
         // One block row stands for two luma rows plus one chroma row's worth of data, hence the
         // 3. At 64 x 64 there are 32 block rows: 64 luma and 32 chroma rows, 96 pitches in all.
         const uint32_t image = pitch * rows * 3;
         // Ties the sum worked out here to the library's own image size. If they disagree the test
         // ends, as the download checks below would rest on a wrong number.
         ASSERT_EQ(image, SVGA3dSurface_GetImageSize(&desc, {c.w, c.h, 1}, 0));
         uint32_t sid = DefineSurface(format, c.w, c.h);
         std::vector<uint8_t> memory(image);
         QELRenderOpsImage level{sid, 0, 0};
         // Forgets the calls of earlier sizes and of the define, so the counts below belong to
         // this size alone.
         spy.calls.clear();
         EXPECT_FALSE(QELRenderOps_DownloadSurfaceLevelToSysMem(&level, memory.data(), image - 1));
         EXPECT_EQ(spy.Count(QELRO_SLOT_DownloadSurfaceToSysMem), 0u);
         ASSERT_TRUE(QELRenderOps_DownloadSurfaceLevelToSysMem(&level, memory.data(), image));
         ASSERT_EQ(spy.Count(QELRO_SLOT_DownloadSurfaceToSysMem), 1u);
         QELRenderOpsTransfer t = spy.calls.back().Pointee<QELRenderOpsTransfer>(1);
         EXPECT_EQ(t.box.w, c.w);
         EXPECT_EQ(t.box.h, c.h);
         EXPECT_EQ(t.rowPitch, pitch);
         // The slice must span the chroma planes as well. A slice of just the luma rows would be
         // two thirds of this.
         EXPECT_EQ(t.slicePitch, image);
         EXPECT_EQ(t.sizeInBytes, image);
         // Gives the id back before the next size, so the table doesn't fill up as formats are
         // added.
         QELRenderOps_DestroySurfaceInternal(&gQELRenderOpsState.active, sid);
      }
   }
   EXPECT_GE(planar, 2u) << "NV12 and YV12 at least";
}

#if QEL_BUILD_STATS
TEST_F(RenderOpsTest, MapByteCounters)
{
   // Two samples of 4 x 4 texels at 4 bytes: 64 bytes for each sample.
   uint32_t tex = DefineSurface(kFmtA8R8G8B8, 4, 4, 1, 1, 2);
   uint32_t buf = DefineSurface(kFmtBuffer, 100, 1);
   QELRenderOpsMapping m;
   QELRenderOpsImage texImage{tex, 0, 0};
   QELRenderOpsImage bufImage{buf, 0, 0};
   // These flags pass unchanged, so the map counts as an unsynchronised write and not as a read.
   QELRenderOps_MapSurfaceBasic(&texImage, QELRO_MAP_WRITE | QELRO_MAP_NOWAIT | QELRO_MAP_DISCARD, &m);
   QELRenderOps_UnmapSurfaceBasic(&m);
   QELRenderOps_MapSurfaceBasic(&bufImage, QELRO_MAP_WRITE, &m); // becomes read + write
   QELRenderOps_UnmapSurfaceBasic(&m);
   using namespace QELRenderOpsCounter;
   // The totals are 64 for the texture plus 100 for the buffer. The buffer's plain write also
   // reads after its flags are adjusted, so its 100 bytes appear under read and write alike,
   // giving 100 read and 164 written. The texture's second sample stays out of the 164 and shows
   // up only as the 64 extra bytes.
   struct Case {
      QELRenderOpsCounter::Id id;
      uint64_t want;
   } cases[] = {
      {MapBytes, 164},           {MapCount, 2},
      {MapBytesRead, 100},       {MapBytesWrite, 164},
      {MapBytesWriteUnsync, 64}, {MapBytesWriteNoFlags, 100},
      {MapTextureBytes, 64},     {MapTextureCountWriteUnsync, 1},
      {MapTextureBytesRead, 0},  {MapBufferBytes, 100},
      {MapBufferCountRead, 1},   {MapBufferBytesWriteNoFlags, 100},
      {MapBytesMSExtra, 64},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(QELRenderOpsStats_Get(c.id), c.want) << QELRenderOpsStats_CounterName(c.id);
   }
}
#endif

using RenderOpsDeathTest = RenderOpsTest;

// The type is tested before an id is taken: with the slab empty, type 17
// still stops on the type, not on the slab.
TEST_F(RenderOpsDeathTest, SurfaceTypeAboveSixteenStopsBeforeTheSlab)
{
   // The two deaths expect different messages, and that is what shows the order of the checks:
   // both empty the slab in the same way, but the bad type stops with NOT_REACHED and the good one
   // with VERIFY.
   EXPECT_DEATH(
      {
         for (uint32_t i = 0; i < QELRO_MAX_SURFACES; i++) {
            // Runs in the child process, so the ids are used up there and not for the rest of this
            // test.
            QELRenderOps_TakeSurfaceId();
         }
         QELRenderOps_DefineSurfaceInternal(&gQELRenderOpsState.active, 0, 0, 2, 0, 17,
                                            kFmtA8R8G8B8, 1, 1, 0, 0, 4, 1, 1, 0);
      },
      "NOT_REACHED renderers/qelRenderOpsSurface.cpp");
   EXPECT_DEATH(
      {
         for (uint32_t i = 0; i < QELRO_MAX_SURFACES; i++) {
            QELRenderOps_TakeSurfaceId();
         }
         DefineSurface(kFmtA8R8G8B8, 4, 4);
      },
      "VERIFY renderers/qelRenderOpsSurface.cpp");
   // Nothing changed in this process.
   EXPECT_EQ(gQELRenderOpsState.surfaceSlab.freeObjects, QELRO_MAX_SURFACES);
}

TEST_F(RenderOpsDeathTest, RowReadsVerifyTheId)
{
   uint32_t sid = DefineSurface(kFmtA8R8G8B8, 4, 4);
   QELRenderOpsImage image{sid, 0, 0};
   QELRenderOpsBox outside{0, 0, 0, 5, 4, 1};
   QELRenderOpsMapping m;
   // One define puts 256 rows in use, so id 300 lies beyond them.
   EXPECT_DEATH(QELRenderOps_DestroySurfaceInternal(&gQELRenderOpsState.active, 300), "VERIFY");
   // This row is in use but was never defined. Being within the rows isn't enough; the row must
   // hold a surface.
   EXPECT_DEATH(QELRenderOps_DestroySurfaceInternal(&gQELRenderOpsState.active, sid + 1), "VERIFY");
   EXPECT_DEATH(QELRenderOps_SupportsMapSurface(sid + 1), "VERIFY");
   // The first id past the whole table.
   EXPECT_DEATH(QELRenderOps_GetSurfaceSpec(QELRO_MAX_SURFACES), "VERIFY");
   // The box is 5 wide on a surface 4 wide. A bad box stops the process here, while the transfer
   // calls answer false to one.
   EXPECT_DEATH(QELRenderOps_MapSurfaceBox(&image, &outside, QELRO_MAP_READ, &m), "VERIFY");
   // A live surface's id can't go back through the call for bare ids. That would free the id while
   // its row is still filled, so the next define could land on it.
   EXPECT_DEATH(QELRenderOps_ReturnSurfaceId(sid), "VERIFY");
   EXPECT_EQ(spy.Count(QELRO_SLOT_DestroySurface), 0u);
}

TEST_F(RenderOpsDeathTest, ContextIdsOutsideTheBitVectorStop)
{
   // The bit vector covers ids 0 to 511, so 512 is the first one outside. The id comes from the
   // renderer and has to be checked before it is used as an index, or the kind bits would be
   // written past the end.
   spy.nextContextId = 512;
   EXPECT_DEATH(QELRenderOps_DefineContext(true), "VERIFY renderers/qelRenderOpsSurface.cpp");
   // A negative id needs the same stop as one that is too large, both here and in the destroy
   // below.
   spy.nextContextId = -1;
   EXPECT_DEATH(QELRenderOps_DefineContext(false), "VERIFY renderers/qelRenderOpsSurface.cpp");
   EXPECT_DEATH(QELRenderOps_DestroyContext(512), "VERIFY renderers/qelRenderOpsSurface.cpp");
   EXPECT_DEATH(QELRenderOps_DestroyContext(-1), "VERIFY renderers/qelRenderOpsSurface.cpp");
   EXPECT_EQ(spy.Count(QELRO_SLOT_DestroyContext), 0u);
}

} // namespace

namespace {

// A plain TEST: these calls judge their arguments and need neither surface rows nor the fixture's
// spy.
TEST(RenderOpsSurfaceRules, CopyCompatibilityAndPlain2DImages)
{
   constexpr uint32_t kX8R8G8B8 = 1, kR5G6B5 = 3, kP8 = 97, kB8G8R8X8 = 142, kNV12 = 44;
   EXPECT_TRUE(QELRenderOps_AreFormatsCopyCompatible(kX8R8G8B8, kR5G6B5)); // both in the 2D list
   EXPECT_TRUE(QELRenderOps_AreFormatsCopyCompatible(kP8, kB8G8R8X8));
   // For this pair the answer must be whatever the library says, so the test compares the two and
   // doesn't fix a value.
   EXPECT_TRUE(QELRenderOps_AreFormatsCopyCompatible(kNV12, kNV12) ==
               SVGA3dSurface_IsCopyCompatible(kNV12, kNV12));
   EXPECT_FALSE(QELRenderOps_AreFormatsCopyCompatible(kX8R8G8B8, kNV12));

   // The first case is plain, and each later one changes a single property of it, so a wrong
   // answer names the rule that failed. Of the two flag cases, bit 10 rules an image out and bit
   // 16 doesn't. The zero width shows that an empty image isn't plain.
   struct Case {
      const char *what;
      uint64_t flags;
      uint32_t format, mips, array, w, h, d, samples;
      bool plain;
   } cases[] = {
      {"plain", 0, kX8R8G8B8, 1, 1, 64, 64, 1, 1, true},
      {"two mips", 0, kX8R8G8B8, 2, 1, 64, 64, 1, 1, false},
      {"cube", 1, kX8R8G8B8, 1, 1, 64, 64, 1, 1, false},
      {"volume", 0, kX8R8G8B8, 1, 1, 64, 64, 2, 1, false},
      {"zero width", 0, kX8R8G8B8, 1, 1, 0, 64, 1, 1, false},
      {"multisampled", 0, kX8R8G8B8, 1, 1, 64, 64, 1, 4, false},
      {"autogen mips (misc 0x1)", uint64_t(1) << 10, kX8R8G8B8, 1, 1, 64, 64, 1, 1, false},
      {"screen target (misc 0x6)", uint64_t(1) << 16, kX8R8G8B8, 1, 1, 64, 64, 1, 1, true},
      {"NV12 only for the wider test", 0, kNV12, 1, 1, 64, 64, 1, 1, false},
      {"depth format", 0, 9, 1, 1, 64, 64, 1, 1, false},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(QELRenderOps_IsPlain2DImage(c.flags, c.format, c.mips, c.array, c.w, c.h, c.d,
                                            c.samples),
                c.plain)
         << c.what;
   }
   // The same NV12 image that the narrower test refuses is accepted here. With everything else
   // equal, 0x80 in the second argument turns the answer to false and 0x8 doesn't.
   EXPECT_TRUE(QELRenderOps_IsPlain2DImageEx(QEL3D_SURFACE_DIM_TEXTURE2D, 0, kNV12, 1, 1, 64, 64, 1));
   EXPECT_FALSE(QELRenderOps_IsPlain2DImageEx(QEL3D_SURFACE_DIM_TEXTURE2D, 0x80, kNV12, 1, 1, 64, 64, 1));
   EXPECT_TRUE(QELRenderOps_IsPlain2DImageEx(QEL3D_SURFACE_DIM_TEXTURE2D, 0x8, kNV12, 1, 1, 64, 64, 1));
}

} // namespace

namespace {

TEST_F(RenderOpsTest, RawUploadCountsAWriteMapAndFillsTheRecord)
{
   // The old table is taken out of use before `table` is overwritten, then the full one is set.
   // The surface is defined only after that, so it belongs to the table under test.
   QELRenderOps_ClearOps();
   table = SpyRenderOps::Table(); // every slot, including the raw-upload pair
   QELRenderOps_SetOps(&table);
   uint32_t sid = DefineSurface(kFmtA8R8G8B8, 16, 16);
   // Set to 1 beforehand so that the 0 checked below can only come from the upload clearing it.
   gQELRenderOpsState.drawSinceUpload = 1;
   QELRenderOpsImage image{sid, 0, 0};
   QELRenderOpsBox box{0, 0, 0, 8, 4, 1};
   QELRenderOpsMapping m;
   QELRenderOps_BeginRawUpload(&image, &box, 0, kFmtA8R8G8B8, 64, &m);
   EXPECT_EQ(gQELRenderOpsState.mapCount, 1u);
   EXPECT_EQ(gQELRenderOpsState.drawSinceUpload, 0);
   QELRenderOpsMapping seen = spy.calls.back().Pointee<QELRenderOpsMapping>(0);
   // The caller passes no map flags; the call itself asks for a write that discards the old
   // contents.
   EXPECT_EQ(seen.flags, uint32_t(QELRO_MAP_WRITE | QELRO_MAP_DISCARD));
   EXPECT_EQ(seen.rowPitch, 64u);
   // The slice is worked out from the box: 4 rows at a pitch of 64 make 256. The width below is
   // likewise the box's 8 and not the surface's 16.
   EXPECT_EQ(seen.slicePitch, 256u);
   EXPECT_EQ(seen.width, 8u);
   QELRenderOps_EndRawUpload(&m, 7);
   // The 7 is handed on to the renderer as it is. Ending the upload is also what releases the map
   // counted at the start.
   EXPECT_EQ(spy.calls.back().args[1], 7u);
   EXPECT_EQ(gQELRenderOpsState.mapCount, 0u);
}

} // namespace

namespace {

// Block and planar formats: rows are block rows; NV12 adds half as many
// chroma rows at the luma pitch.
TEST_F(RenderOpsTest, TransferNeedsOfBlockAndPlanarFormats)
{
   constexpr uint32_t kNV12 = 44, kDXT1 = 15;
   static uint8_t memory[512];
   // NV12 at 16 x 16 has 16 luma and 8 chroma rows, so 24 x 16 = 384 bytes, and a 15 x 15 box
   // rounds up to the same. DXT1 stores 4 x 4 texels in 8 bytes: 16 x 16 is 4 block rows of 32
   // bytes, 128 in all. A 13 x 13 box touches the same 16 blocks, and its pitch of 0 is accepted.
   struct Case {
      uint32_t format, w, h, pitch, size;
      bool ok;
   } cases[] = {
      {kNV12, 16, 16, 16, 384, true}, {kNV12, 16, 16, 16, 383, false},
      {kNV12, 15, 15, 16, 384, true}, {kDXT1, 16, 16, 32, 128, true},
      {kDXT1, 16, 16, 32, 127, false}, {kDXT1, 13, 13, 0, 128, true},
   };
   for (const Case &c : cases) {
      // The surface stays 16 x 16 in each case and only the box shrinks, so the rounding under
      // test is that of the box.
      uint32_t sid = DefineSurface(c.format, 16, 16);
      QELRenderOpsImage image{sid, 0, 0};
      QELRenderOpsTransfer t{};
      t.box = {0, 0, 0, c.w, c.h, 1};
      t.rowPitch = c.pitch;
      // The slice pitch stays 0 from the initialiser, which is accepted here as each box is one
      // slice deep.
      t.sizeInBytes = c.size;
      EXPECT_EQ(QELRenderOps_UploadSysMemToSurface(memory, &image, 0, &t), c.ok)
         << c.format << " " << c.w << "x" << c.h << " size " << c.size;
   }
}

} // namespace
