/*
 * Checks the smaller platform pieces one by one: key code tables, rectangles and regions, pixel
 * conversion, the Tardb store, the loopback listener and the pooled list. Plain functions are
 * driven by tables or literal inputs, while the stateful pieces go from creation through use to
 * release within one test. The tests share no objects. The key map test also writes a temporary
 * file, and the socket test brings up the poll loop before the sockets and takes them down in
 * reverse order.
 */
#include "platform/qelbase/asyncSocket.h"
#include "platform/qelbase/keyboard.h"
#include "platform/qelbase/poll.h"
#include "platform/qelbase/pooledList.h"
#include "platform/qelbase/raster.h"
#include "platform/qelbase/rect.h"
#include "platform/qelbase/region.h"
#include "platform/qelbase/tardb.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(Keyboard, ScanCodeTable)
{
   struct Case {
      uint32_t usage;
      uint32_t vscan;
   };
   const Case cases[] = {
       {0x04, 0x1E}, {0x1D, 0x2C},  {0x27, 0x0B},  {0x28, 0x1C},  {0x2C, 0x39},
       {0xE0, 0x1D}, {0xE4, 0x11D}, {0xE6, 0x138}, {0x52, 0x148}, {0x58, 0x11C},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.usage);
      // A HID code carries the usage in its upper 16 bits and the usage page in its lower 16, page
      // 7 being the keyboard, so usage 0x04 becomes 0x00040007. Each pair has to hold in both
      // directions.
      EXPECT_EQ(KeyboardMapping_HIDToVScan(c.usage << 16 | 7), c.vscan);
      EXPECT_EQ(KeyboardMapping_VScanToHID(c.vscan), c.usage << 16 | 7);
   }
   EXPECT_EQ(KeyboardMapping_HIDToVScan(0x00300001), 0u); // mouse X: not a key
   EXPECT_EQ(KeyboardMapping_HIDToVScan(0x00FF0007), 0u);
   EXPECT_EQ(KeyboardMapping_VScanToHID(0x7F), 0u);
   EXPECT_TRUE(KeyboardMapping_Init(true));
   EXPECT_FALSE(KeyboardMapping_Init(false));
}

TEST(Keyboard, TextMappingTable)
{
   struct Case {
      char c;
      bool ok;
      uint32_t usage;
      bool shift;
   };
   const Case cases[] = {
       {'a', true, 0x04, false},  {'Z', true, 0x1D, true}, {'0', true, 0x27, false},
       {'!', true, 0x1E, true},   {'?', true, 0x38, true}, {' ', true, 0x2C, false},
       {'\n', true, 0x28, false}, {'~', true, 0x35, true}, {'\x01', false, 0, false},
       {'\x7F', false, 0, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(static_cast<int>(c.c));
      uint32_t code = 0;
      bool shift = false;
      // A character maps to a key plus a shift state, so '!' is key 0x1E with shift. Characters
      // without a key, such as 0x7F, return false, and the outputs are then not checked.
      EXPECT_EQ(TextMapping_ASCIIToHID(c.c, &code, &shift), c.ok);
      if (c.ok) {
         EXPECT_EQ(code, c.usage << 16 | 7);
         EXPECT_EQ(shift, c.shift);
      }
   }
}

TEST(Keyboard, VNCKeyMapDefaultAndFiles)
{
   EXPECT_EQ(VNCKeyMap_LoadDefault("de"), nullptr);
   VNCKeyMap *us = VNCKeyMap_LoadDefault("us");
   ASSERT_NE(us, nullptr);
   EXPECT_EQ(VNCKeyMap_Lookup(us, 'a'), 0x00040007u);
   // Both letter cases give the same code: the map names a key and carries no shift state.
   EXPECT_EQ(VNCKeyMap_Lookup(us, 'A'), 0x00040007u);
   EXPECT_EQ(VNCKeyMap_Lookup(us, 0xFF0D), 0x00280007u); // Return
   EXPECT_EQ(VNCKeyMap_Lookup(us, 0x12345), 0u);

   char name[] = "/tmp/qelbaseKeymapXXXXXX";
   int fd = mkstemp(name);
   ASSERT_GE(fd, 0);
   close(fd);
   struct Case {
      const char *what;
      bool complete; // write every printable keysym first
      const char *extra;
      bool ok;
   };
   // With `complete` set, a row's text follows the full printable range, so the last three rows
   // fail because of their own line and not through a missing keysym. A zero code is refused; 0 is
   // also what Lookup returns for an unknown keysym.
   const Case cases[] = {
       {"complete", true, "0xff0d 0x00280007 # Return\n", true},
       {"incomplete", false, "0x61 0x00040007\n", false},
       {"malformed line", true, "0x61 nonsense\n", false},
       {"trailing junk", true, "0x61 0x00040007 x\n", false},
       {"zero code", true, "0x62 0\n", false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // Opening by name truncates the file, so no row sees the lines of the one before.
      std::ofstream out(name);
      if (c.complete) {
         for (uint32_t ks = 0x20; ks <= 0x7E; ks++) {
            out << "0x" << std::hex << ks << " 0x" << VNCKeyMap_Lookup(us, ks) << "\n";
         }
      }
      out << c.extra;
      out.close();
      VNCKeyMap *m = VNCKeyMap_Load(name);
      EXPECT_EQ(m != nullptr, c.ok);
      if (m != nullptr) {
         EXPECT_EQ(VNCKeyMap_Lookup(m, 0xFF0D), 0x00280007u);
      }
      // m is null for the refused files, so freeing null has to be accepted.
      VNCKeyMap_Free(m);
   }
   EXPECT_EQ(VNCKeyMap_Load("/nonexistent/keymap"), nullptr);
   unlink(name);
   VNCKeyMap_Free(us);
}

TEST(Rect, IntersectUnionContain)
{
   QRect a{0, 0, 10, 10}, b{5, 5, 20, 20}, out;
   EXPECT_TRUE(Rect_Intersect(&out, &a, &b));
   // The extra parentheses keep the commas inside the braces from splitting the macro's arguments,
   // and the cast to a const reference allows the address of a temporary to be taken.
   EXPECT_TRUE((Rect_IsEqual(&out, &(const QRect &)QRect{5, 5, 10, 10})));
   QRect c{10, 0, 12, 5};
   EXPECT_FALSE(Rect_Intersect(&out, &a, &c)); // touching edges do not overlap
   EXPECT_TRUE(Rect_IsEmpty(&out));
   QRect in = a;
   EXPECT_TRUE(Rect_Intersect(&in, &in, &b)); // out may be an input
   EXPECT_EQ(in.left, 5);
   Rect_Union(&out, &a, &b);
   EXPECT_TRUE((Rect_IsEqual(&out, &(const QRect &)QRect{0, 0, 20, 20})));
   // Zero width makes this rectangle empty despite its height. It adds nothing to a union, and it
   // counts as contained even in b, which does not reach x = 3.
   QRect empty{3, 3, 3, 9};
   Rect_Union(&out, &empty, &a);
   EXPECT_TRUE(Rect_IsEqual(&out, &a));
   EXPECT_TRUE(Rect_ContainsRect(&b, &empty));
   EXPECT_FALSE(Rect_ContainsRect(&a, &b));
   QPoint p{9, 9}, q{10, 9};
   EXPECT_TRUE(Rect_ContainsPoint(&a, &p));
   EXPECT_FALSE(Rect_ContainsPoint(&a, &q));
}

TEST(Rect, PointDistanceTable)
{
   const QRect r{0, 0, 10, 10};
   struct Case {
      QPoint p;
      int32_t d;
   };
   // Distances are measured to the outermost pixels inside, at 0 and 9, and are negative within.
   // For (5, 5) the nearest is 9 - 5 = 4, giving -4; (15, 3) gives 15 - 9 = 6. Off a corner the
   // axes are not added up, so (-1, -1) gives 1 and not 2.
   const Case cases[] = {
       {{0, 0}, 0},   {{5, 5}, -4}, {{9, 5}, 0},   {{1, 1}, -1}, {{10, 5}, 1},
       {{-1, -1}, 1}, {{15, 3}, 6}, {{3, 30}, 21},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
      EXPECT_EQ(Rect_PointDistance(&r, &c.p), c.d);
   }
}

TEST(Rect, TranslationsSaturate)
{
   // Left and top would leave the 32-bit range and stop at its ends, while bottom still moves by
   // the full -100, so a translated rectangle can change its size.
   QRect r{INT32_MAX - 10, INT32_MIN + 10, INT32_MAX - 5, 0}, out;
   QPoint o{100, -100};
   Rect_Translate(&out, &r, &o);
   EXPECT_EQ(out.left, INT32_MAX);
   EXPECT_EQ(out.top, INT32_MIN);
   EXPECT_EQ(out.bottom, -100);
   QPoint p{INT32_MAX - 1, 0}, q;
   // The left edges differ by 2^31, which does not fit in int32_t, so the difference itself must
   // not be formed in 32 bits.
   QRect from{INT32_MIN, 0, 0, 1}, to{0, 0, 1, 1};
   Rect_ApplyDiffToPoint(&q, &p, &from, &to);
   EXPECT_EQ(q.x, INT32_MAX);
   EXPECT_EQ(q.y, 0);
}

TEST(Rect, ScaleMapAndPair)
{
   QRect from{0, 0, 100, 100}, to{0, 0, 200, 50};
   QPoint p{50, 50}, out;
   Rect_ScalePoint(&from, &to, &p, &out, true);
   EXPECT_EQ(out.x, 100);
   EXPECT_EQ(out.y, 25);
   QPoint odd{1, 1};
   Rect_ScalePoint(&from, &to, &odd, &out, false);
   EXPECT_EQ(out.y, 0); // 0.5 truncated
   Rect_ScalePoint(&from, &to, &odd, &out, true);
   EXPECT_EQ(out.y, 1); // 0.5 rounded
   QRect outer{10, 10, 50, 50}, r{0, 0, 20, 20}, local, clipped;
   // The rectangle is clipped to outer, and local is the same area relative to outer's corner: 10
   // - 10 = 0 up to 20 - 10 = 10.
   ASSERT_TRUE(Rect_MapRect(&outer, &r, &local, &clipped));
   EXPECT_TRUE((Rect_IsEqual(&clipped, &(const QRect &)QRect{10, 10, 20, 20})));
   EXPECT_TRUE((Rect_IsEqual(&local, &(const QRect &)QRect{0, 0, 10, 10})));
   QRect far{60, 60, 70, 70};
   EXPECT_FALSE(Rect_MapRect(&outer, &far, &local, &clipped));
   QRect a{0, 0, 20, 20}, companion{100, 100, 120, 120};
   // Clipping a to outer moves its left and top edges by 10, so the companion's move from 100 to
   // 110 while right and bottom stay.
   ASSERT_TRUE(Rect_IntersectPair(&a, &outer, &companion));
   EXPECT_TRUE((Rect_IsEqual(&companion, &(const QRect &)QRect{110, 110, 120, 120})));
}

TEST(Region, UnionBoundingBoxAndClip)
{
   TarRegion *reg = TarRegion_Create();
   QRect box;
   TarRegion_GetBoundingBox(reg, &box);
   EXPECT_TRUE(Rect_IsEmpty(&box));
   QRect a{0, 0, 10, 10}, inner{2, 2, 4, 4}, b{20, 5, 30, 8}, empty{5, 5, 5, 5};
   TarRegion_UnionRect(reg, &inner);
   TarRegion_UnionRect(reg, &a); // swallows inner
   TarRegion_UnionRect(reg, &inner);
   TarRegion_UnionRect(reg, &empty);
   TarRegion_UnionRect(reg, &b);
   // a absorbs inner whether inner comes before or after it, and the empty rectangle is not
   // stored.
   EXPECT_EQ(TarRegion_NumRects(reg), 2u);
   TarRegion_GetBoundingBox(reg, &box);
   EXPECT_TRUE((Rect_IsEqual(&box, &(const QRect &)QRect{0, 0, 30, 10})));
   QPoint gap{15, 5}, inB{25, 6};
   EXPECT_FALSE(TarRegion_ContainsPoint(reg, &gap));
   EXPECT_TRUE(TarRegion_ContainsPoint(reg, &inB));
   // Cuts a to x 5 to 10 and b to x 20 to 22, so the box shrinks on both sides.
   QRect clip{5, 0, 22, 10};
   TarRegion_IntersectRect(reg, &clip);
   TarRegion_GetBoundingBox(reg, &box);
   EXPECT_TRUE((Rect_IsEqual(&box, &(const QRect &)QRect{5, 0, 22, 10})));
   TarRegion_Translate(reg, 1, 2);
   TarRegion_GetBoundingBox(reg, &box);
   EXPECT_EQ(box.left, 6);
   EXPECT_EQ(box.top, 2);
   TarRegion_Empty(reg);
   EXPECT_TRUE(TarRegion_IsEmpty(reg));
   TarRegion_Destroy(reg);
}

TEST(Raster, ConvertPixelsTable)
{
   struct Case {
      int depth;
      uint32_t pixel; // in that depth
      uint32_t as32;  // its X8R8G8B8 value
   };
   // A full field has to widen to 0xFF: the five red bits of 0xF800 give 0xFF, not 0xF8. The 8-bit
   // rows put red in the top three bits, green in the next three and blue in the last two.
   const Case cases[] = {
       {16, 0xF800, 0xFF0000}, {16, 0x07E0, 0x00FF00}, {16, 0x001F, 0x0000FF},
       {16, 0xFFFF, 0xFFFFFF}, {15, 0x7C00, 0xFF0000}, {15, 0x03E0, 0x00FF00},
       {15, 0x001F, 0x0000FF}, {8, 0xE0, 0xFF0000},    {8, 0x1C, 0x00FF00},
       {8, 0x03, 0x0000FF},    {8, 0x00, 0x000000},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.depth << " " << c.pixel);
      // 2x1 images; convert pixel 1 of the source to pixel 0 of the destination.
      uint32_t src32[2] = {0, 0};
      uint16_t src16[2] = {0, 0};
      uint8_t src8[2] = {0, 0};
      // Depth 15 shares the 16-bit buffers, since its pixels also take two bytes. The pitch for
      // two pixels is therefore 4 bytes, and 2 at depth 8.
      const void *src = c.depth == 8 ? static_cast<const void *>(src8) : src16;
      if (c.depth == 8) {
         src8[1] = static_cast<uint8_t>(c.pixel);
      } else {
         src16[1] = static_cast<uint16_t>(c.pixel);
      }
      uint32_t dst32[2] = {0xDEAD, 0xBEEF};
      ASSERT_TRUE(Raster_ConvertPixels(dst32, 8, 32, src, c.depth == 8 ? 2 : 4, c.depth, false,
                                       nullptr, 1, 0, 0, 0, 1, 1));
      EXPECT_EQ(dst32[0], c.as32);
      EXPECT_EQ(dst32[1], 0xBEEFu); // outside the rectangle
      // And back from 32 bits.
      src32[1] = c.as32;
      uint16_t back16[2] = {};
      uint8_t back8[2] = {};
      void *back = c.depth == 8 ? static_cast<void *>(back8) : back16;
      ASSERT_TRUE(Raster_ConvertPixels(back, c.depth == 8 ? 2 : 4, c.depth, src32, 8, 32, false,
                                       nullptr, 1, 0, 1, 0, 1, 1));
      EXPECT_EQ(c.depth == 8 ? back8[1] : back16[1], c.pixel);
   }
   // With the flag set, the 8-bit value is an index, so 2 selects palette[2]; the table above ran
   // the same depth without it and had the bits read as colour.
   uint8_t indices[1] = {2};
   uint32_t palette[256] = {};
   palette[2] = 0x123456;
   uint32_t out = 0;
   ASSERT_TRUE(Raster_ConvertPixels(&out, 4, 32, indices, 1, 8, true, palette, 0, 0, 0, 0, 1, 1));
   EXPECT_EQ(out, 0x123456u);
   EXPECT_FALSE(Raster_ConvertPixels(&out, 4, 24, indices, 1, 8, false, nullptr, 0, 0, 0, 0, 1, 1));
}

struct Changes {
   std::vector<std::string> seen;
};

void Watcher(TardbCtx *, const TardbChange *c, void *data)
{
   // Copies path and value into one string, so nothing points into the change record after the
   // callback returns. A null value leaves out the "=" part.
   static_cast<Changes *>(data)->seen.push_back(
       std::string(c->kind == TARDB_CHANGE_SET ? "set " : "unset ") + c->path +
       (c->value ? "=" + std::string(c->value) : ""));
}

TEST(Tardb, TransactionsWatchersAndPaths)
{
   Tardb *db;
   ASSERT_EQ(Tardb_Create(&db), TARDB_OK);
   TardbCtx *root, *ctx;
   ASSERT_EQ(Tardb_AllocCtx(db, &root), TARDB_OK);
   ASSERT_EQ(Tardb_SetCurrentPath(root, "/vm/qel"), TARDB_OK);
   ASSERT_EQ(Tardb_CloneCtx(root, 15, &ctx), TARDB_OK);
   char buf[64];
   ASSERT_EQ(Tardb_GetCurrentPath(ctx, buf, sizeof buf), TARDB_OK);
   EXPECT_STREQ(buf, "/vm/qel/");
   ASSERT_EQ(TardbUtil_GetAbsPath(ctx, "view/../op/x", buf, sizeof buf), TARDB_OK);
   EXPECT_STREQ(buf, "/vm/qel/op/x");
   EXPECT_EQ(TardbUtil_GetAbsPath(ctx, "/../x", buf, sizeof buf), TARDB_ERR_BAD_PATH);

   Changes changes;
   // The trailing slash covers what lies below view/, so the later write to "other" is not
   // reported.
   ASSERT_EQ(Tardb_RegisterCallback(ctx, "view/", 7, Watcher, &changes), TARDB_OK);
   ASSERT_EQ(Tardb_BeginTransaction(ctx), TARDB_OK);
   ASSERT_EQ(Tardb_SetStr(ctx, "view/scale", "2"), TARDB_OK);
   ASSERT_EQ(Tardb_SetStr(ctx, "other", "x"), TARDB_OK);
   EXPECT_EQ(Tardb_GetStr(ctx, "view/scale", buf, sizeof buf), TARDB_OK); // own change seen
   // Until the commit, root does not see what ctx wrote, and the watcher has not run.
   EXPECT_EQ(Tardb_GetStr(root, "view/scale", buf, sizeof buf), TARDB_ERR_NOT_FOUND);
   EXPECT_TRUE(changes.seen.empty());
   ASSERT_EQ(Tardb_EndTransaction(ctx, true), TARDB_OK);
   EXPECT_EQ(changes.seen, std::vector<std::string>{"set /vm/qel/view/scale=2"});
   ASSERT_EQ(Tardb_GetStr(root, "/vm/qel/view/scale", buf, sizeof buf), TARDB_OK);
   EXPECT_STREQ(buf, "2");
   // "2" needs two bytes with its terminator, so a size of 1 is too small.
   EXPECT_EQ(Tardb_GetStr(root, "view/scale", buf, 1), TARDB_ERR_BUF_TOO_SMALL);

   ASSERT_EQ(Tardb_BeginTransaction(ctx), TARDB_OK);
   Tardb_SetStr(ctx, "view/scale", "3");
   ASSERT_EQ(Tardb_EndTransaction(ctx, false), TARDB_OK); // dropped
   EXPECT_EQ(Tardb_EndTransaction(ctx, false), TARDB_ERR_NOT_IN_TRANSACTION);
   char *s;
   ASSERT_EQ(Tardb_AllocGetStr(ctx, "view/scale", &s), TARDB_OK);
   EXPECT_STREQ(s, "2");
   free(s);

   Tardb_SetStr(ctx, "view/mode", "width");
   ASSERT_EQ(Tardb_Unset(ctx, "view/"), TARDB_OK);
   // The earlier commit, the direct set of mode and one unset each for scale and mode make 4; the
   // dropped transaction added none.
   EXPECT_EQ(changes.seen.size(), 4u); // set mode, then both unset
   EXPECT_EQ(Tardb_GetStr(ctx, "view/mode", buf, sizeof buf), TARDB_ERR_NOT_FOUND);
   ASSERT_EQ(Tardb_UnregisterCallback(ctx, "view/", Watcher), TARDB_OK);
   Tardb_SetStr(ctx, "view/scale", "5");
   EXPECT_EQ(changes.seen.size(), 4u);
   EXPECT_STREQ(Tardb_GetErrorText(TARDB_ERR_INVALID_ARG), "invalid argument");
   Tardb_FreeCtx(ctx);
   Tardb_FreeCtx(root);
   Tardb_Destroy(db);
}

TEST(AsyncSocket, LoopbackListenerAcceptsOnTheLoop)
{
   int err = -1;
   // Before AsyncSocket_Init the call returns null and writes the reason to err, which starts at
   // -1 so that a missing write would show.
   EXPECT_EQ(AsyncSocket_ListenLoopback(
                 0, [](AsyncSocket *, int, void *) {}, nullptr, &err),
             nullptr);
   EXPECT_EQ(err, ASOCKERR_NOT_INITIALIZED);
   Poll_InitDefault();
   ASSERT_TRUE(AsyncSocket_Init());
   struct Ctx {
      bool stop = false;
      int accepted = -1;
   } ctx;
   // Port 0 asks the system for a free port, read back below with AsyncSocket_GetPort. The
   // callback runs inside Poll_Loop, keeps the descriptor for the test to close and sets stop to
   // end the loop.
   AsyncSocket *l = AsyncSocket_ListenLoopback(
       0,
       [](AsyncSocket *, int fd, void *p) {
          auto *c = static_cast<Ctx *>(p);
          c->accepted = fd;
          c->stop = true;
       },
       &ctx, &err);
   ASSERT_NE(l, nullptr) << AsyncSocket_ErrorString(err);
   ASSERT_NE(AsyncSocket_GetPort(l), 0);
   int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in addr{};
   addr.sin_family = AF_INET;
   addr.sin_port = htons(AsyncSocket_GetPort(l));
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   // The kernel completes the connection through the listener's backlog, so this blocking connect
   // returns although the accept happens later, in Poll_Loop on this same thread.
   ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
   // Sets stop as well, so a missing accept cannot leave the loop running forever; accepted then
   // stays -1 and the check after the loop fails.
   Poll_Callback(
       POLL_CS_MAIN, 0, [](void *p) { static_cast<Ctx *>(p)->stop = true; }, &ctx, POLL_REALTIME,
       5000000);
   Poll_Loop(true, &ctx.stop, POLL_CS_MAIN);
   EXPECT_GE(ctx.accepted, 0);
   close(ctx.accepted);
   close(client);
   AsyncSocket_Close(l);
   AsyncSocket_Exit();
   Poll_Exit();
}

TEST(PooledList, NodesComeBackToThePool)
{
   PooledLinkPool *pool = PooledLinkList_CreatePool(72, 8);
   PooledLinkList list;
   PooledLinkList_InitList(&list, pool);
   std::vector<PooledLinkNode *> nodes;
   for (int i = 0; i < 20; i++) {
      PooledLinkNode *n = PooledLinkList_AllocNode(pool);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(PooledLinkList_Payload(n)) % 16, 0u);
      // Fills the payload with the node's number, whose first byte later identifies the node when
      // the order is read back.
      memset(PooledLinkList_Payload(n), i, 72);
      PooledLinkList_Append(&list, n);
      nodes.push_back(n);
   }
   EXPECT_EQ(list.count, 20u);
   EXPECT_EQ(PooledLinkList_PoolNodesInUse(pool), 20u);
   // Remove only unlinks: nodes 0 and 19 stay allocated and are linked in again, 19 at the front
   // and 0 before node 5. Node 18 is left as the tail.
   PooledLinkList_Remove(&list, nodes[0]);
   PooledLinkList_Remove(&list, nodes[19]);
   PooledLinkList_Prepend(&list, nodes[19]);
   PooledLinkList_InsertBefore(&list, nodes[5], nodes[0]);
   std::vector<int> order;
   for (PooledLinkNode *n = list.head; n != nullptr; n = n->next) {
      order.push_back(*static_cast<uint8_t *>(PooledLinkList_Payload(n)));
   }
   std::vector<int> want = {19, 1, 2, 3, 4, 0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
   EXPECT_EQ(order, want);
   EXPECT_EQ(list.tail, nodes[18]);
   // Returns all 20 nodes to the pool, so the pointers in `nodes` must not be used after this.
   PooledLinkList_ClearList(&list);
   EXPECT_EQ(PooledLinkList_PoolNodesInUse(pool), 0u);
   // A freed node is handed out again, zeroed.
   PooledLinkNode *again = PooledLinkList_AllocNode(pool);
   EXPECT_EQ(*static_cast<uint8_t *>(PooledLinkList_Payload(again)), 0);
   PooledLinkList_FreeNode(pool, again);
   PooledLinkList_DestroyPool(pool);
}

} // namespace
