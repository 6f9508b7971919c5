// Surface-flag conversions, names, flags to text, video-blit descriptors and
// the machine-learning stubs.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/qelbase/log.h"
#include "public/qelRenderOpsML.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsUtil.h"

namespace {

// Shifts a 64-bit one because the surface flags used here go up to bit 40, beyond what a 32-bit
// shift can reach.
constexpr uint64_t Bit(uint32_t n)
{
   return uint64_t(1) << n;
}

// The buffer format decides the dimension by itself: in the table below it gives 0 even with the
// cube bit set.
constexpr uint32_t kFmtBuffer = 37, kFmtA8R8G8B8 = 2;

TEST(ROUtilTest, SVGAFlagsToSurfaceDescription)
{
   // Each row lists all four results, so it also shows that a flag leaves the other three alone.
   // Where two flags compete, the row fixes which one wins: cube over volume over 1D, and staging
   // over indirect. Logic ops yields three bind bits, 0x228 = 0x200 | 0x20 | 0x8.
   struct Case {
      const char *what;
      uint64_t flags;
      uint32_t format;
      uint16_t bind, misc;
      uint32_t usage, dim;
   } cases[] = {
      {"nothing", 0, kFmtA8R8G8B8, 0, 0, 0, 2},
      {"logic ops", Bit(35), kFmtA8R8G8B8, 0x228, 0, 0, 2},
      {"screen target", Bit(16), kFmtA8R8G8B8, 0, 0x6, 0, 2},
      {"buffer + cube", Bit(0), kFmtBuffer, 0, 0, 0, 0},
      {"static + dynamic", Bit(1) | Bit(2), kFmtA8R8G8B8, 0, 0, 1, 2},
      {"staging beats indirect", Bit(40) | Bit(29), kFmtA8R8G8B8, 0, 0, 4, 2},
      {"indirect", Bit(29), kFmtA8R8G8B8, 0, 0, 3, 2},
      {"cube beats volume", Bit(0) | Bit(15), kFmtA8R8G8B8, 0, 0, 0, 4},
      {"volume beats 1D", Bit(15) | Bit(18), kFmtA8R8G8B8, 0, 0, 0, 3},
      {"1D", Bit(18), kFmtA8R8G8B8, 0, 0, 0, 1},
      {"vb ib cb srv", Bit(20) | Bit(21) | Bit(22) | Bit(23), kFmtBuffer, 0xF, 0, 0, 0},
      {"rt ds so", Bit(24) | Bit(25) | Bit(26), kFmtA8R8G8B8, 0x70, 0, 0, 2},
      {"transfer uav", Bit(30) | Bit(33), kFmtBuffer, 0x180, 0, 0, 0},
      {"misc bits", Bit(10) | Bit(32) | Bit(36) | Bit(37) | Bit(38) | Bit(39), kFmtA8R8G8B8, 0,
       0x369, 0, 2},
   };
   for (const Case &c : cases) {
      // EXPECT lets the loop go on after a failure, and the text after it names the row that
      // failed.
      EXPECT_EQ(ROUtil_SVGAFlagsToBindFlags(c.flags), c.bind) << c.what;
      EXPECT_EQ(ROUtil_SVGAFlagsToMiscFlags(c.flags), c.misc) << c.what;
      EXPECT_EQ(ROUtil_SVGAFlagsToUsage(c.flags), c.usage) << c.what;
      EXPECT_EQ(ROUtil_SVGAFlagsToDimension(c.flags, c.format), c.dim) << c.what;
   }
}

TEST(ROUtilTest, ReverseConversionsRoundTrip)
{
   for (uint32_t bit = 0; bit < 10; bit++) {
      uint16_t bind = uint16_t(1u << bit);
      uint16_t back = ROUtil_SVGAFlagsToBindFlags(ROUtil_BindFlagsToSVGAFlags(bind));
      // Logic ops also brings shader resource and render target along.
      EXPECT_EQ(back, bind == 0x200 ? 0x228 : bind) << bind;
   }
   // 0x2 and 0x4 are left out because they cannot round trip. 0x2 turns into bit 16, which reads
   // back as both of them, 0x6.
   for (uint16_t misc : {0x1, 0x8, 0x20, 0x40, 0x100, 0x200}) {
      EXPECT_EQ(ROUtil_SVGAFlagsToMiscFlags(ROUtil_MiscFlagsToSVGAFlags(misc)), misc) << misc;
   }
   EXPECT_EQ(ROUtil_MiscFlagsToSVGAFlags(0x2), Bit(16));
   EXPECT_EQ(ROUtil_MiscFlagsToSVGAFlags(0x10 | 0x80), 0u); // not derived from flags
   for (uint32_t usage = 1; usage <= 4; usage++) {
      EXPECT_EQ(ROUtil_SVGAFlagsToUsage(ROUtil_UsageToSVGAFlags(usage)), usage);
   }
   // A usage outside the known values gives no flags.
   EXPECT_EQ(ROUtil_UsageToSVGAFlags(7), 0u);
   for (uint32_t dim = 1; dim <= 4; dim++) {
      // Dimension 2 has no flag of its own. It converts to 0, and no flags with a format other
      // than buffer reads back as 2.
      EXPECT_EQ(ROUtil_SVGAFlagsToDimension(ROUtil_DimensionToSVGAFlags(dim), kFmtA8R8G8B8),
                dim == 2 ? 2u : dim);
   }
   EXPECT_EQ(ROUtil_DimensionToSVGAFlags(2), 0u);
}

TEST(ROUtilTest, Names)
{
   // The flag names have three outcomes: a single known bit gives its name, a single unknown bit
   // gives UNKNOWN, and more than one bit gives MIXED, as with 0x1400 = 0x1000 | 0x400. Usage,
   // dimension and type are plain numbers, so they have no MIXED.
   struct Case {
      const char *got, *want;
   } cases[] = {
      {ROUtil_BindFlagName(0), "QEL3D_SURFACE_BIND_NONE"},
      {ROUtil_BindFlagName(0x40), "QEL3D_SURFACE_BIND_DEPTH_STENCIL"},
      {ROUtil_BindFlagName(0x400), "QEL3D_SURFACE_BIND_UNKNOWN"},
      {ROUtil_BindFlagName(0x1400), "QEL3D_SURFACE_BIND_MIXED"},
      {ROUtil_BindFlagName(0x3), "QEL3D_SURFACE_BIND_MIXED"},
      {ROUtil_MiscFlagName(0x10), "QEL3D_SURFACE_MISC_SHIM_MS"},
      {ROUtil_MiscFlagName(0x8000), "QEL3D_SURFACE_MISC_UNKNOWN"},
      {ROUtil_MiscFlagName(0x6), "QEL3D_SURFACE_MISC_MIXED"},
      {ROUtil_UsageName(4), "QEL3D_SURFACE_USAGE_STAGING_COPY"},
      {ROUtil_UsageName(5), "QEL3D_SURFACE_USAGE_UNKNOWN"},
      {ROUtil_DimensionName(5), "QEL3D_SURFACE_DIM_BUFFEREX"},
      {ROUtil_DimensionName(6), "QEL3D_SURFACE_DIM_UNKNOWN"},
      {ROUtil_SurfaceTypeName(16), "QEL3D_SURFACE_TYPE_VNC_SERVER"},
      {ROUtil_SurfaceTypeName(13), "QEL3D_SURFACE_TYPE_SHIM"},
      {ROUtil_SurfaceTypeName(17), "QEL3D_SURFACE_TYPE_UNKNOWN"},
   };
   for (const Case &c : cases) {
      EXPECT_STREQ(c.got, c.want);
   }
}

TEST(ROUtilTest, FlagsToText)
{
   // The old text must be replaced and not appended to. The same string is used for all calls
   // below for that reason.
   std::string s = "stale";
   ROUtil_BindFlagsToText(0x3, &s);
   EXPECT_EQ(s, "QEL3D_SURFACE_BIND_VERTEX_BUFFER | QEL3D_SURFACE_BIND_INDEX_BUFFER");
   ROUtil_BindFlagsToText(0, &s);
   EXPECT_EQ(s, "QEL3D_SURFACE_BIND_NONE");
   // 0x401 is bit 0, which has a name, and bit 10, which has none. The unknown bit is reported and
   // not dropped.
   ROUtil_BindFlagsToText(0x401, &s);
   EXPECT_EQ(s, "QEL3D_SURFACE_BIND_VERTEX_BUFFER | QEL3D_SURFACE_BIND_UNKNOWN");
   ROUtil_MiscFlagsToText(0x6, &s);
   EXPECT_EQ(s, "QEL3D_SURFACE_MISC_SWB_SCREEN | QEL3D_SURFACE_MISC_SWB_WINDOW");
}

// A body with distinct bytes in every field, read from an odd address.
std::vector<uint8_t> PatternBody(size_t n)
{
   // One byte more than asked for, so a caller can start at offset 1 and still have n bytes.
   std::vector<uint8_t> b(n + 1);
   for (size_t i = 0; i < b.size(); i++) {
      // 7 is odd, so the values repeat only after 256 bytes. Within these short bodies no two
      // bytes are equal, and a field read from the wrong offset shows up.
      b[i] = uint8_t(i * 7 + 3);
   }
   return b;
}

void PutI32(uint8_t *p, int32_t v)
{
   // memcpy because the target may be unaligned, where a store through an int32_t pointer would be
   // undefined.
   memcpy(p, &v, 4);
}

TEST(ROUtilTest, VideoBltEntryFromAnUnalignedBody)
{
   std::vector<uint8_t> body = PatternBody(88);
   uint8_t *e = body.data() + 1; // not aligned
   PutI32(e + 16, 10);           // src rect {10, 20, 110, 70}
   PutI32(e + 20, 20);
   PutI32(e + 24, 110);
   PutI32(e + 28, 70);
   PutI32(e + 32, -5); // dst rect {-5, 8, 3, 2}: clipped left, inverted vertically
   PutI32(e + 36, 8);
   PutI32(e + 40, 3);
   PutI32(e + 44, 2);

   SVGA3dVideoBltEntry entry;
   EXPECT_FALSE(ROUtil_ReadVideoBltEntry(std::span<const uint8_t>(e, 87), &entry));
   EXPECT_FALSE(ROUtil_ReadVideoBltEntry(std::span<const uint8_t>(e, 89), &entry));
   // An assert, since everything after it uses the entry. The length has to be exactly 88.
   ASSERT_TRUE(ROUtil_ReadVideoBltEntry(std::span<const uint8_t>(e, 88), &entry));
   QELRenderOpsVideoBltStream op{};
   ROUtil_VideoBltStreamToOp(&entry, &op);
   EXPECT_EQ(op.srcRect.x, 10u);
   EXPECT_EQ(op.srcRect.y, 20u);
   // A wire rectangle holds edges and the op holds sizes: 110 - 10 = 100 wide and 70 - 20 = 50
   // high.
   EXPECT_EQ(op.srcRect.w, 100u);
   EXPECT_EQ(op.srcRect.h, 50u);
   EXPECT_EQ(op.srcRect.d, 1u);
   EXPECT_EQ(op.srcRect.z, 0u);
   // The left edge -5 is cut to 0 and the right edge stays at 3, which leaves a width of 3. Top 8
   // lies below bottom 2, so the height becomes 0 and does not wrap around.
   EXPECT_EQ(op.dstRect.x, 0u);
   EXPECT_EQ(op.dstRect.w, 3u);
   EXPECT_EQ(op.dstRect.h, 0u);
   // From here on the expected values are taken straight from the body at their wire offsets,
   // independently of the struct.
   EXPECT_EQ(op.rotation, e[48]);
   EXPECT_EQ(op.option, e[49]);
   uint32_t word;
   memcpy(&word, e + 52, 4);
   EXPECT_EQ(op.optionWord, word);
   EXPECT_EQ(memcmp(op.params, e + 56, 16), 0);
   uint16_t half;
   memcpy(&half, e + 72, 2);
   EXPECT_EQ(op.field16, half);
   EXPECT_EQ(op.lastByte, e[87]);

   // Back to the wire: the fields copied come back, rectangles as left + w.
   SVGA3dVideoBltEntry again{};
   ROUtil_VideoBltOpToStream(&op, &again);
   // Only the source rectangle is compared. The destination was clipped, so its left edge of -5
   // cannot come back.
   EXPECT_EQ(again.srcRect.left, 10);
   EXPECT_EQ(again.srcRect.right, 110);
   EXPECT_EQ(again.srcRect.bottom, 70);
   EXPECT_EQ(memcmp(again.params, entry.params, 16), 0);
   EXPECT_EQ(again.lastByte, entry.lastByte);
   EXPECT_EQ(again.optionWord, entry.optionWord);
}

TEST(ROUtilTest, VideoBltDescriptionFromAnUnalignedBody)
{
   std::vector<uint8_t> body = PatternBody(56);
   uint8_t *d = body.data() + 1;
   PutI32(d + 24, INT32_MIN); // target {MIN, 0, MAX, 1}: both extremes
   PutI32(d + 28, 0);
   PutI32(d + 32, INT32_MAX);
   PutI32(d + 36, 1);
   SVGA3dVideoBltDesc desc;
   EXPECT_FALSE(ROUtil_ReadVideoBltDesc(std::span<const uint8_t>(d, 55), &desc));
   // This body must be exactly 56 bytes long, and one byte less is refused above.
   ASSERT_TRUE(ROUtil_ReadVideoBltDesc(std::span<const uint8_t>(d, 56), &desc));
   QELRenderOpsVideoBltOutput op{};
   ROUtil_VideoBltOutputToOp(&desc, &op);
   // With the pattern these three bytes are 10, 17 and 24, so a mix-up between them is seen.
   EXPECT_EQ(op.pointSample, d[0]);
   EXPECT_EQ(op.secondByte, d[1]);
   EXPECT_EQ(op.fieldByte, d[2]);
   EXPECT_EQ(memcmp(op.background, d + 4, 16), 0);
   uint32_t word;
   memcpy(&word, d + 20, 4);
   EXPECT_EQ(op.optionWord, word);
   memcpy(&word, d + 40, 4);
   EXPECT_EQ(op.field32, word);
   uint64_t wide;
   // Offset 44 is not a multiple of 8, so the 64-bit field would be unaligned even in an aligned
   // body.
   memcpy(&wide, d + 44, 8);
   EXPECT_EQ(op.field64, wide);
   memcpy(&word, d + 52, 4);
   EXPECT_EQ(op.finalField, word);
   // right - left of the extremes is 2^32 - 1 before the left edge is cut.
   EXPECT_EQ(op.targetRect.x, 0u);
   // Cutting the left edge from -2^31 to 0 leaves the right edge, 2^31 - 1, as the width.
   EXPECT_EQ(op.targetRect.w, uint32_t(INT32_MAX));
   EXPECT_EQ(op.targetRect.h, 1u);
}

TEST(ROUtilTest, ClipSignedRectTable)
{
   // The flag is false when a negative left or top edge had to be cut. An inverted rectangle such
   // as {5, 5, 1, 1} just gets size 0 and still returns true. The rows with INT32_MIN and
   // INT32_MAX would overflow if the edges were subtracted as 32-bit signed numbers.
   struct Case {
      SVGA3dVideoSignedRect r;
      uint32_t x, y, w, h;
      bool clean;
   } cases[] = {
      {{0, 0, 4, 3}, 0, 0, 4, 3, true},
      {{5, 5, 1, 1}, 5, 5, 0, 0, true},
      {{-2, 0, 4, 3}, 0, 0, 4, 3, false},
      {{-2, 0, -1, 3}, 0, 0, 0, 3, false},
      {{-10, -10, 4, 3}, 0, 0, 4, 3, false},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0, uint32_t(INT32_MAX), uint32_t(INT32_MAX), false},
      {{0, 0, INT32_MAX, INT32_MAX}, 0, 0, uint32_t(INT32_MAX), uint32_t(INT32_MAX), true},
      {{INT32_MAX, 0, INT32_MIN, 1}, uint32_t(INT32_MAX), 0, 0, 1, true},
   };
   for (const Case &c : cases) {
      QELRenderOpsBox b;
      EXPECT_EQ(ROUtil_ClipSignedRect(c.r, &b), c.clean);
      EXPECT_EQ(b.x, c.x);
      EXPECT_EQ(b.y, c.y);
      EXPECT_EQ(b.w, c.w);
      EXPECT_EQ(b.h, c.h);
      // The rectangle is flat, so the depth is 1 even when width or height is 0.
      EXPECT_EQ(b.d, 1u);
   }
}

bool MLEnabled(void)
{
   return true;
}

TEST(MLRenderOpsDeathTest, EveryStubStopsNamingItsModule)
{
   // Matched against what the child writes to stderr. A crash on one of the null arguments would
   // also end the child, but without this text, so the test would fail.
   const char *kMsg = "VERIFY renderers/mlRenderOps.cpp";
   EXPECT_DEATH(MLRenderOps_DefineTensorView(nullptr), kMsg);
   EXPECT_DEATH(MLRenderOps_DestroyTensorView(0), kMsg);
   EXPECT_DEATH(MLRenderOps_DefineGraph(nullptr, 0), kMsg);
   EXPECT_DEATH(MLRenderOps_DestroyGraph(0), kMsg);
   EXPECT_DEATH(MLRenderOps_RunGraph(0, nullptr), kMsg);
}

TEST(MLRenderOpsDeathTest, StartAndStopStopOnlyWhenEnabled)
{
   // The default query reports the backend as disabled, so the two calls below have to return
   // normally in this process.
   QELRenderOpsSeams_Reset();
   MLRenderOps_Start(); // disabled: nothing happens
   MLRenderOps_Stop();
   gQELRenderOpsSeams.mlBackendEnabled = MLEnabled;
   // The log level is changed in the child only, so that the log line reaches stderr where the
   // pattern is matched. The (.|\n)* part lets the match run across line ends between the two
   // messages.
   EXPECT_DEATH(
      {
         Log_SetStderrLevel(0, 5);
         MLRenderOps_Start();
      },
      "Starting Lumra backend(.|\n)*VERIFY renderers/mlRenderOps.cpp");
   EXPECT_DEATH(
      {
         Log_SetStderrLevel(0, 5);
         MLRenderOps_Stop();
      },
      "Stopping Lumra backend(.|\n)*VERIFY renderers/mlRenderOps.cpp");
   // Removes MLEnabled again, both for later tests and so that the last check asks the default
   // query.
   QELRenderOpsSeams_Reset();
   // Without a settings block in the program the default reads no setting.
   EXPECT_FALSE(gQELRenderOpsSeams.mlBackendEnabled());
}

} // namespace
