// Guest cursor images through the SWB cursor: shape validation, the cache,
// conversion to the display form, palette changes and scaled lending. An
// input is a list of records; each record is an image header, its plane
// bytes (whose sizes need not match the header) and an operation.
#include <cmath>
#include <cstring>
#include <vector>

#include "main/qelLocks.h"
#include "main/qelThreadLocks.h"
#include "public/qelConfig.h"
#include "swb/swbCursor.h"

namespace {

template <typename T>
T Take(const uint8_t *&p, size_t &n)
{
   T v{};
   size_t k = n < sizeof v ? n : sizeof v;
   if (k > 0) {
      std::memcpy(&v, p, k);
   }
   p += k;
   n -= k;
   return v;
}

void Setup()
{
   static bool done = false;
   if (!done) {
      done = true;
      QELSpineLock_Init();
      SWB_Init();
      SWB_SetMaxTextureSizeForTest(16384);
   }
}

// Reads the lent image's planes as a borrower would.
uint32_t Touch(const RasterCursor *c)
{
   if (c == nullptr) {
      return 0;
   }
   uint32_t sum = c->width + c->height;
   for (uint32_t i = 0; i < c->plane1Size; i += 61) {
      sum += c->plane1[i];
   }
   for (uint32_t i = 0; i < c->plane2Size; i += 61) {
      sum += c->plane2[i];
   }
   return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   Setup();
   QEL_Lock();
   uint8_t flags = size > 0 ? data[0] : 0;
   QELConfig.qel_convertANDXORCursor = flags & 1;
   QELConfig.qel_lossyConvertANDXORCursor = (flags >> 1) & 1;
   QELConfig.qel_allowCursorScaleUp = (flags >> 2) & 1;
   QELConfig.qel_allowCursorScaleDown = (flags >> 3) & 1;
   SWBCursor_PowerOn();
   const uint8_t *p = data + (size > 0);
   size_t n = size - (size > 0);
   RasterCursor *lent = nullptr;
   volatile uint32_t sink = 0;
   std::vector<uint8_t> plane1, plane2;
   uint32_t palette[256];
   for (uint32_t i = 0; i < 256; i++) {
      palette[i] = i * 0x010203u;
   }
   for (int records = 0; n > 0 && records < 64; records++) {
      uint8_t op = Take<uint8_t>(p, n);
      RasterCursor c{};
      c.type = Take<uint8_t>(p, n);
      c.width = Take<uint16_t>(p, n);
      c.height = Take<uint16_t>(p, n);
      c.depth1 = Take<uint8_t>(p, n);
      c.depth2 = Take<uint8_t>(p, n);
      c.hotspotX = Take<uint16_t>(p, n);
      c.hotspotY = Take<uint16_t>(p, n);
      uint32_t len1 = Take<uint16_t>(p, n);
      uint32_t len2 = Take<uint16_t>(p, n);
      len1 = len1 < n ? len1 : (uint32_t)n;
      plane1.assign(p, p + len1);
      p += len1;
      n -= len1;
      len2 = len2 < n ? len2 : (uint32_t)n;
      plane2.assign(p, p + len2);
      p += len2;
      n -= len2;
      c.plane1 = plane1.data();
      c.plane1Size = len1;
      c.plane2 = plane2.data();
      c.plane2Size = len2;
      double sx = std::ldexp(1.0 + (c.hotspotX & 0xFF) / 64.0, (int)(c.hotspotX >> 8 & 7) - 4);
      double sy = std::ldexp(1.0 + (c.hotspotY & 0xFF) / 64.0, (int)(c.hotspotY >> 8 & 7) - 4);
      // A borrower gives its image back before it asks for another one.
      if ((op & 7) >= 2 && (op & 7) <= 4) {
         SWBCursor_ReleaseCursor(lent);
         lent = nullptr;
      }
      switch (op & 7) {
      case 0:
      case 1:
         SWBCursor_SetCursorShape(&c);
         break;
      case 2:
         lent = SWBCursor_GetCursor();
         break;
      case 3:
         lent = SWBCursor_GetScaledCursor(sx, sy);
         break;
      case 4:
         if (!SWBCursor_IsCursorDefined() || op & 8) {
            SWBCursor_UndefineCursor();
         }
         break;
      case 5:
         palette[op] = c.width | c.height << 16;
         SWBCursor_SetPalette(op & 8 ? nullptr : palette);
         break;
      default:
         sink = sink + SWBCursor_IsCursorVisible();
         break;
      }
      sink = sink + Touch(lent);
   }
   SWBCursor_ReleaseCursor(lent);
   SWBCursor_PowerOff();
   QEL_Unlock();
   return 0;
}
