// Guest cursor images through the SWB cursor: shape validation, the cache,
// conversion to the display form, palette changes and scaled lending. An
// input is a list of records; each record is an image header, its plane
// bytes (whose sizes need not match the header) and an operation.
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "main/qelLocks.h"
#include "main/qelThreadLocks.h"
#include "public/qelConfig.h"
#include "swb/swbCursor.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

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
   FuzzReader r{data + (size > 0), size - (size > 0)};
   RasterCursor *lent = nullptr;
   volatile uint32_t sink = 0;
   std::vector<uint8_t> plane1, plane2;
   uint32_t palette[256];
   for (uint32_t i = 0; i < 256; i++) {
      palette[i] = i * 0x010203u;
   }
   for (int records = 0; !r.Empty() && records < 64; records++) {
      uint8_t op = r.U8();
      RasterCursor c{};
      c.type = r.U8();
      c.width = r.Take<uint16_t>();
      c.height = r.Take<uint16_t>();
      c.depth1 = r.U8();
      c.depth2 = r.U8();
      c.hotspotX = r.Take<uint16_t>();
      c.hotspotY = r.Take<uint16_t>();
      const uint16_t len1 = r.Take<uint16_t>();
      const uint16_t len2 = r.Take<uint16_t>();
      const std::span<const uint8_t> bytes1 = r.Bytes(len1);
      plane1.assign(bytes1.begin(), bytes1.end());
      const std::span<const uint8_t> bytes2 = r.Bytes(len2);
      plane2.assign(bytes2.begin(), bytes2.end());
      c.plane1 = plane1.data();
      c.plane1Size = uint32_t(bytes1.size());
      c.plane2 = plane2.data();
      c.plane2Size = uint32_t(bytes2.size());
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
