// Command utilities: query result sizes, 2D command sizes, object-table entry
// sizes, the image description and the reduced-blanking display timing.
#include <cstring>
#include <iterator>

#include "lib/svga/svga3dUtil.h"
#include "lib/svga/src/svgaCmdNames.h"
#include "platform/qelbase/panic.h"

namespace {

// Stateless lookups and one calculation over constant tables. The size and index lookups read a
// table by id and each picks its own answer for an id past the end: a default size, zero, the id
// itself or a stop. The timing calculation works in integers and reports failure by returning 0.
constexpr uint32_t kQueryResultSizes[] = {4, 8, 12, 88, 4, 16, 4, 8, 16, 16, 16, 16, 4, 4, 4, 4};

// Only three entries differ from their index: 7 becomes 2, while 8 and 11 both become 1, so the
// mapping cannot be reversed.
constexpr uint32_t kRemapIndex[] = {0, 1, 2, 3, 4, 5, 6, 2, 1, 9, 10, 1, 12, 13, 14, 15, 16, 17, 18, 19};

// Fixed body bytes of the 2D commands 0..44 (0 = no entry).
constexpr uint32_t k2DBodySizes[45] = {
   0, 16, 0, 24, 0, 0, 0,  0,  0,  0, 0,  0,  0,  0,  28, 0, 0,  0,  0,  28, 0,  0, 20,
   0, 0,  20, 0, 0, 0, 24, 4,  0,  0, 8,  4,  4,  16, 28, 28, 4, 12, 8,  16, 16, 8};

constexpr uint32_t kOTableEntrySizes[] = {16, 64, 8, 16, 64, 8};
constexpr uint32_t kCOTableEntrySizes[] = {32, 32, 32, 1024, 128, 16, 32, 64, 2048, 16, 32};

// Reduced-blanking (version 2) constants.
constexpr uint32_t kHBlank = 80;
constexpr uint32_t kHFrontPorch = 8;
constexpr uint32_t kHSync = 32;
constexpr uint32_t kVSync = 8;
constexpr uint32_t kMinVBlank = 15;
constexpr uint64_t kMinVBlankMicros = 460;

// memcpy lets the byte pointer have any alignment; values keep the host's byte order.
void PutU32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t GetU32(const uint8_t *p)
{
   uint32_t v;
   std::memcpy(&v, p, 4);
   return v;
}

}  // namespace

uint32_t SVGA3dUtil_QueryResultSize(uint32_t type)
{
   return type < std::size(kQueryResultSizes) ? kQueryResultSizes[type] : 8;
}

uint32_t SVGA3dUtil_RemapIndex(uint32_t index)
{
   return index < std::size(kRemapIndex) ? kRemapIndex[index] : index;
}

// Copies the pixel pointer, not the pixels, so the image memory must outlive the description.
// Bytes 44 to 1063 stay zero.
void SVGA3dUtil_DescribeImage32(const uint8_t src[32], uint8_t out[1064])
{
   std::memset(out, 0, 1064);
   PutU32(out + 0, GetU32(src + 4));   // width
   PutU32(out + 4, GetU32(src + 8));   // height
   PutU32(out + 8, 24);                // colour depth
   PutU32(out + 12, 32);               // bits per pixel
   PutU32(out + 16, GetU32(src + 16)); // line pitch
   PutU32(out + 20, 0);
   std::memcpy(out + 24, src + 24, 8); // pixel pointer
   PutU32(out + 32, 0xFF0000);         // red mask
   PutU32(out + 36, 0xFF);             // blue mask
   PutU32(out + 40, 0xFF00);           // green mask
}

uint32_t SVGACmdUtil_2DCommandBodySize(uint32_t id)
{
   return id >= 1 && id < std::size(k2DBodySizes) ? k2DBodySizes[id] : 0;
}

bool SVGACmdUtil_Is2DCommandDead(uint32_t id)
{
   if (id <= SVGA_CMD_UPDATE || id >= SVGA_CMD_ESCAPE) {
      return false;
   }
   switch (id) {
   case SVGA_CMD_RECT_COPY:
   case SVGA_CMD_RECT_ROP_COPY:
   case SVGA_CMD_DEFINE_CURSOR:
   case SVGA_CMD_DEFINE_ALPHA_CURSOR:
   case SVGA_CMD_UPDATE_VERBOSE:
   case SVGA_CMD_FRONT_ROP_FILL:
   case SVGA_CMD_FENCE:
      return false;
   default:
      return true;
   }
}

// For 1920 x 1080 at 60000 mHz the blanking is 30.65 lines, rounded up to 31, and the clock is
// 60000 x 2000 x 1111 / 1000 = 133320000 Hz. Failures return 0 with the output zeroed; a zero rate
// also returns 0 but fills in the geometry.
uint64_t SVGACmdUtil_ComputeCVTTiming(uint32_t width, uint32_t height, uint32_t rateMilliHz,
                                      SVGACVTTiming *out)
{
   *out = {};
   // Blanking of at least 460 us: lines = rate x height x 460 / (1e9 - rate x 460).
   const int64_t divisor = 1000000000ll - int64_t(rateMilliHz) * int64_t(kMinVBlankMicros);
   // Reached from 2173914 mHz up, where 460 us is longer than a whole frame.
   if (divisor <= 0) {
      return 0;
   }
   // The product can need 73 bits, so 64-bit arithmetic could wrap.
   const unsigned __int128 num = (unsigned __int128)rateMilliHz * height * kMinVBlankMicros;
   unsigned __int128 vBlank = (num + uint64_t(divisor) - 1) / uint64_t(divisor);
   if (vBlank < kMinVBlank) {
      vBlank = kMinVBlank;
   }
   // Keeps the narrowing casts below lossless.
   if (vBlank > 0xFFFFFFFFu) {
      return 0;
   }
   const unsigned __int128 clock = (unsigned __int128)rateMilliHz * (uint64_t(width) + kHBlank) *
                                   (uint64_t(height) + uint64_t(vBlank)) / 1000;
   if (clock > UINT64_MAX) {
      return 0;
   }
   out->pixelClock = uint64_t(clock);
   out->width = width;
   out->hBlank = kHBlank;
   out->hFrontPorch = kHFrontPorch;
   out->hSync = kHSync;
   out->height = height;
   out->vBlank = uint32_t(vBlank);
   // The 14 lines held back are 8 of sync and 6 of back porch; the 15-line minimum keeps this at 1
   // or more.
   out->vFrontPorch = uint32_t(vBlank) - 14;
   out->vSync = kVSync;
   return out->pixelClock;
}

uint32_t SVGAUtil_OTableEntrySize(uint32_t type)
{
   if (type >= std::size(kOTableEntrySizes)) {
      // Unlike the lookup below, which falls back to 64, an unknown type stops here before the
      // table is indexed out of bounds.
      NOT_IMPLEMENTED();
   }
   return kOTableEntrySizes[type];
}

uint32_t SVGAUtil_COTableEntrySize(uint32_t type)
{
   return type < std::size(kCOTableEntrySizes) ? kCOTableEntrySizes[type] : 64;
}
