// Upload ring buffers.
#include <gtest/gtest.h>

#include <vector>

#include "hostops/shim/tests/shimFixture.h"
#include "lib/svga/svga3dFormatTable.h"
#include "main/qelStats.h"
#include "public/qelRenderOpsUtil.h"

namespace {

using Shim3DRingTest = Shim3DTest;

struct Upload {
   uint32_t flags;
   QELRenderOpsTransfer transfer;
   std::vector<uint8_t> bytes;
};

std::vector<Upload> Uploads(SpyRenderOps &spy)
{
   std::vector<Upload> out;
   // Argument 1 of the upload slot holds the flags and argument 2 points to the transfer. Callers
   // index the result by position, so it keeps the order that CallsOf gives.
   for (const SpyCall &c : spy.CallsOf(QELRO_SLOT_UploadSysMemToSurface)) {
      out.push_back({uint32_t(c.args[1]), c.Pointee<QELRenderOpsTransfer>(2), {}});
   }
   return out;
}

TEST_F(Shim3DRingTest, StartDefinesBothRingsAsShimBuffers)
{
   // The capability has to be set before Start, since that is when it decides whether the rings
   // are defined at once or left for the first upload.
   fake.caps.wantsBlitRings = 1;
   Start();
   // The renderer table's DefineSurface is Shim3D's, which reaches the host.
   std::vector<FakeHostCall> defines = fake.CallsOf(HOSTOPS_SLOT_DefineSurface);
   ASSERT_EQ(defines.size(), 2u);
   struct Row {
      uint32_t bind, size;
      const SHIM_RingBuffer *ring;
   };
   // The rows follow the order of the define calls, vertex ring first and constant ring second,
   // because defines[i] is matched to rows[i].
   const Row rows[] = {{1, SHIM_RING_VERTEX_SIZE, &gShim3D.vertexRing},
                       {4, SHIM_RING_CONSTANT_SIZE, &gShim3D.constantRing}};
   for (int i = 0; i < 2; i++) {
      SCOPED_TRACE(i);
      const std::vector<uint64_t> &a = defines[i].args;
      EXPECT_EQ(a[0], rows[i].ring->sid);
      EXPECT_EQ(a[1], uint64_t(SVGA3D_BUFFER));
      EXPECT_EQ(a[2], uint64_t(QEL3D_SURFACE_DIM_BUFFER));
      EXPECT_EQ(a[4], rows[i].bind); // bind flags
      EXPECT_EQ(a[6], 1u);           // mips
      EXPECT_EQ(a[7], 1u);           // samples
      EXPECT_EQ(a[10], rows[i].size);
      EXPECT_EQ(a[11], 1u);          // height
      EXPECT_EQ(a[13], 1u);          // array size
      EXPECT_EQ(QELRenderOps_GetSurfaceSpec(rows[i].ring->sid)->surfaceType,
                uint32_t(QEL3D_SURFACE_TYPE_SHIM));
   }
}

TEST_F(Shim3DRingTest, UploadsAppendUnsynchronizedAndTheWrapSynchronizes)
{
   fake.caps.wantsBlitRings = 1;
   Start();
   SHIM_RingBuffer *ring = &gShim3D.constantRing;
   std::vector<uint8_t> seen;
   // Copies the source bytes while the call is running, so the check does not depend on the
   // caller's memory afterwards. For a buffer upload box.w is the length in bytes.
   spy.onCall = [&](const SpyCall &c) {
      if (c.slot == QELRO_SLOT_UploadSysMemToSurface) {
         auto *t = reinterpret_cast<const QELRenderOpsTransfer *>(c.args[2]);
         const uint8_t *m = static_cast<const uint8_t *>(t->memory);
         seen.assign(m, m + t->box.w);
      }
   };
   uint8_t six[6] = {1, 2, 3, 4, 5, 6};
   EXPECT_EQ(SHIM_RingBuffer_Upload(ring, six, 6), 0u);
   EXPECT_EQ(seen, std::vector<uint8_t>(six, six + 6));
   EXPECT_EQ(ring->nextOffset, 8u) << "6 bytes advance 8";
   // The cursor moves in steps of 4 bytes: the first 6 bytes took 0 to 8, so this upload starts at
   // 8 and its 4 bytes end exactly at 12.
   EXPECT_EQ(SHIM_RingBuffer_Upload(ring, six, 4), 8u);
   EXPECT_EQ(ring->nextOffset, 12u);
   // Exactly the rest: unsynchronized, at the offset it was given.
   std::vector<uint8_t> rest(SHIM_RING_CONSTANT_SIZE - 12, 0x5A);
   // The boundary case: 12 plus the remaining size equals the ring size, and that still counts as
   // fitting. Only the next upload, even of one byte, has to wrap.
   EXPECT_EQ(SHIM_RingBuffer_Upload(ring, rest.data(), uint32_t(rest.size())), 12u);
   EXPECT_EQ(ring->nextOffset, SHIM_RING_CONSTANT_SIZE);
   // Nothing fits now: wrap to 0, synchronized.
   EXPECT_EQ(SHIM_RingBuffer_Upload(ring, six, 1), 0u);
   EXPECT_EQ(ring->nextOffset, 4u);
   std::vector<Upload> ups = Uploads(spy);
   ASSERT_EQ(ups.size(), 4u);
   // The first three values differ from the last only in bit 0x4, which is set for unsynchronized
   // uploads. After the wrap that bit is gone, because offset 0 may hold data that is still in
   // use.
   const uint32_t flags[4] = {0xE, 0xE, 0xE, 0xA}; // the layer adds write and discard
   const uint32_t x[4] = {0, 8, 12, 0};
   for (int i = 0; i < 4; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ups[i].flags, flags[i]);
      EXPECT_EQ(ups[i].transfer.box.x, x[i]);
      EXPECT_EQ(ups[i].transfer.box.h, 1u);
   }
   EXPECT_EQ(spy.CallsOf(QELRO_SLOT_UploadSysMemToSurface)[0].Pointee<QELRenderOpsImage>(0).sid,
             ring->sid);
#if QEL_BUILD_STATS
   // The same split seen through the counters: three uploads that appended and one that wrapped.
   // The values are absolute, so both counters have to be zero when the test begins.
   EXPECT_EQ(*QELStats_LookupCounter("SHIM_RingBuffer_Upload_Unsynchronized"), 3u);
   EXPECT_EQ(*QELStats_LookupCounter("SHIM_RingBuffer_Upload_Synchronized"), 1u);
#endif
}

TEST_F(Shim3DRingTest, WithoutRingsAtStartTheFirstUploadDefinesTheRingAndStopDestroysIt)
{
   Start();
   EXPECT_EQ(gShim3D.constantRing.sid, SHIM_RING_NO_SURFACE);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineSurface), 0u);
   uint32_t v = 7;
   // The first upload defines the surface and still returns offset 0, so a caller sees no
   // difference from a ring that was defined at start.
   EXPECT_EQ(SHIM_RingBuffer_Upload(&gShim3D.constantRing, &v, 4), 0u);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineSurface), 1u);
   EXPECT_NE(gShim3D.constantRing.sid, SHIM_RING_NO_SURFACE);
   EXPECT_EQ(fake.CallsOf(HOSTOPS_SLOT_DefineSurface)[0].args[4], SHIM_RING_BIND_CONSTANT);
   // Only the ring that was used gets a surface. That is why stopping destroys one surface and not
   // two.
   EXPECT_EQ(gShim3D.vertexRing.sid, SHIM_RING_NO_SURFACE);
   Shim3D_Stop();
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroySurface), 1u);
}

TEST_F(Shim3DRingTest, AnUploadLargerThanTheRingStops)
{
   fake.caps.wantsBlitRings = 1;
   Start();
   // One byte more than the whole ring cannot fit even after a wrap, so the upload must stop the
   // process. The death test runs it in a child process, which leaves the ring of this process
   // untouched.
   std::vector<uint8_t> big(SHIM_RING_VERTEX_SIZE + 1);
   EXPECT_DEATH(SHIM_RingBuffer_Upload(&gShim3D.vertexRing, big.data(), uint32_t(big.size())),
                "VERIFY hostops/shim/shimRing");
}

} // namespace
