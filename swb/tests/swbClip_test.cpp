// Clip objects from text, their reference counts, and overlay bitmaps.
#include "main/qelMemMgr.h"
#include "swb/swbInt.h"
#include "swb/tests/swbTestFixture.h"

namespace {

// A refused string must leave the pool count as it was, and a parsed one must come back with a
// single reference, so that one release returns it to the pool.
TEST_F(SWBTest, ClipObjectText)
{
   // Numbers are read in groups of four, one group to a rectangle. A sign can start a number
   // without a space before it, so "4-5" reads as 4 and then -5. One bad value or an incomplete
   // group refuses the whole string, not just its own rectangle.
   struct Row {
      const char *text;
      std::vector<QRect> rects;  // empty: NULL
   } rows[] = {
      {"0 0 10 10 20 20 30 30", {{0, 0, 10, 10}, {20, 20, 30, 30}}},
      {"  0 0 10 10  ", {{0, 0, 10, 10}}},
      {"1 2 3 4-5 6 7 8", {{1, 2, 3, 4}, {-5, 6, 7, 8}}},
      {"1\t2 3 4", {{1, 2, 3, 4}}},
      {"-2147483648 0 1 1", {{INT32_MIN, 0, 1, 1}}},
      {"2147483648 0 1 1", {}},
      {"1 2 3", {}},
      {"1 2 3 4 x", {}},
      {"", {}},
      {"   ", {}},
      {"1 2 3 +", {}},
   };
   QELMemMgr_Init();
   // Later counts are compared with this baseline rather than with zero, so objects already in the
   // pool do not matter.
   uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SWBCLIP);
   for (const Row &row : rows) {
      SWBClipObject *c = SWBClipObject_CreateFromString(row.text);
      if (row.rects.empty()) {
         EXPECT_EQ(c, nullptr) << row.text;
         EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SWBCLIP), before) << "nothing allocated: " << row.text;
         continue;
      }
      ASSERT_NE(c, nullptr) << row.text;
      // This stops the test on a mismatch, because the loop below indexes c->rects by the row's
      // size.
      ASSERT_EQ(c->count, row.rects.size()) << row.text;
      for (size_t i = 0; i < row.rects.size(); i++) {
         EXPECT_TRUE(Rect_IsEqual(&c->rects[i], &row.rects[i])) << row.text << " #" << i;
      }
      EXPECT_EQ(c->refCount, 1u);
      SWBClipObject_Release(c);
   }
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SWBCLIP), before);
}

TEST_F(SWBTest, ClipObjectCountsAndReferences)
{
   QELMemMgr_Init();
   uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SWBCLIP);
   EXPECT_EQ(SWBClipObject_Alloc(32769), nullptr);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SWBCLIP), before);
   // Alloc hands out one reference and the two AddRef calls make three. The first two releases
   // therefore leave the object active, and the third returns it to the pool.
   SWBClipObject *c = SWBClipObject_Alloc(4);
   ASSERT_NE(c, nullptr);
   EXPECT_EQ(SWBClipObject_AddRef(c), c);
   SWBClipObject_AddRef(c);
   EXPECT_EQ(SWBClipObject_AddRef(nullptr), nullptr);
   SWBClipObject_Release(c);
   SWBClipObject_Release(c);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SWBCLIP), before + 1);
   SWBClipObject_Release(c);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SWBCLIP), before);
   SWBClipObject_Release(nullptr);
   // 32768 rectangles pass the count check; the pool's own limit (256 KiB)
   // is what refuses an object of 512 KiB.
   EXPECT_EQ(SWBClipObject_Alloc(32768), nullptr);
   // 16000 rectangles of 16 bytes take 256000 bytes, which stays under the 262144 bytes of 256 KiB
   // with room for the object's other fields.
   SWBClipObject *most = SWBClipObject_Alloc(16000);
   ASSERT_NE(most, nullptr);
   EXPECT_EQ(most->count, 16000u);
   SWBClipObject_Release(most);
}

TEST_F(SWBTest, OverlayBitmaps)
{
   QELMemMgr_Init();
   WinOverlayBitmap b{};
   b.id = 77;
   ASSERT_TRUE(SWBWinOverlay_ReserveBitmap(&b, 100));
   uint32_t *pixels = b.pixels;
   // A smaller request neither moves the buffer nor lowers the capacity, so pixel pointers taken
   // earlier stay valid.
   EXPECT_TRUE(SWBWinOverlay_ReserveBitmap(&b, 64));
   EXPECT_EQ(b.pixels, pixels) << "enough room: kept";
   EXPECT_EQ(b.capacity, 100u);
   ASSERT_TRUE(SWBWinOverlay_ReserveBitmap(&b, 200));
   EXPECT_EQ(b.capacity, 200u);
   SWBWinOverlay_FreeBitmap(&b);
   EXPECT_EQ(b.pixels, nullptr);
   EXPECT_EQ(b.capacity, 0u);

   // The bitmap was just freed, so this call has to get a buffer by itself. It fills in 4 x 4
   // pixels of 4 bytes, a stride of 16 and a size of 64, and leaves the id alone.
   SWBWinOverlay_SetDefaultBitmap(&b);
   EXPECT_EQ(b.width, 4u);
   EXPECT_EQ(b.height, 4u);
   EXPECT_EQ(b.stride, 16u);
   EXPECT_EQ(b.size, 64u);
   EXPECT_EQ(b.id, 77u);
   const uint8_t *bytes = reinterpret_cast<const uint8_t *>(b.pixels);
   for (int i = 0; i < 64; i++) {
      ASSERT_EQ(bytes[i], 0xAB) << i;
   }
   SWBWinOverlay_FreeBitmap(&b);

}

TEST_F(SWBTest, OverlayListReleaseAndFreeAll)
{
   QELMemMgr_Init();
   // Each node gets real pixels as well as its id and count, so that unlinking it also has a
   // bitmap to free.
   auto add = [](uint32_t id, uint32_t refs) {
      PooledLinkNode *n = PooledLinkList_AllocNode(gSWB.overlayPool);
      auto *node = static_cast<SWBOverlayNode *>(PooledLinkList_Payload(n));
      node->bitmap.id = id;
      node->refCount = refs;
      SWBWinOverlay_SetDefaultBitmap(&node->bitmap);
      PooledLinkList_Append(&gSWB.overlays, n);
   };
   add(1, 2);
   add(5, 1);
   add(1, 1);
   // One call lowers every node with the id: the first goes from 2 to 1 and stays, the last from 1
   // to 0 and is unlinked. That is why the second call below brings the first node to 0 and leaves
   // only id 5.
   EXPECT_TRUE(SWBWinOverlay_ReleaseBitmap(1)) << "the second node with id 1 reaches 0";
   EXPECT_EQ(gSWB.overlays.count, 2u);
   EXPECT_EQ(gSWB.overlays.tail, gSWB.overlays.head->next) << "the tail follows an unlinked last node";
   EXPECT_FALSE(SWBWinOverlay_ReleaseBitmap(9));
   EXPECT_TRUE(SWBWinOverlay_ReleaseBitmap(1));
   EXPECT_EQ(gSWB.overlays.count, 1u);
   // Node 5 still holds a reference here; FreeAll drops nodes whatever their count.
   SWBWinOverlay_FreeAll();
   EXPECT_EQ(gSWB.overlays.head, nullptr);
   EXPECT_EQ(gSWB.overlays.tail, nullptr);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SWBWINOVERLAY), 0u);
}

}  // namespace
