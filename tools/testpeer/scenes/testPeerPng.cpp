// PNG files of the scenes through libpng: 8-bit RGBA written, and read back
// only when the file is non-interlaced 8-bit RGBA (anything else, a bad CRC in
// any chunk or a cut file is refused).
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/testpeer/scenes/testPeerScenes.h"

namespace {

constexpr uint32_t kMaxSide = 1u << 14;  // larger than any scene or sheet

void OnWarning(png_structp, png_const_charp) {}

void OnError(png_structp png, png_const_charp)
{
   png_longjmp(png, 1);
}

}  // namespace

bool TestPeerPng_Write(const std::string &path, uint32_t width, uint32_t height,
                       const uint8_t *rgba)
{
   if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
      return false;
   }
   png_image image{};
   image.version = PNG_IMAGE_VERSION;
   image.width = width;
   image.height = height;
   image.format = PNG_FORMAT_RGBA;
   const bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgba,
                                           static_cast<png_int_32>(width * 4), nullptr) != 0;
   png_image_free(&image);
   return ok;
}

bool TestPeerPng_Read(const std::string &path, uint32_t *width, uint32_t *height,
                      std::vector<uint8_t> *rgba)
{
   FILE *f = fopen(path.c_str(), "rb");
   if (f == nullptr) {
      return false;
   }
   png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
   png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
   if (info == nullptr) {
      png_destroy_read_struct(&png, nullptr, nullptr);
      fclose(f);
      return false;
   }
   // Everything that lives across the jump is made before it.
   std::vector<png_bytep> rows;
   std::vector<uint8_t> pixels;
   png_uint_32 w = 0, h = 0;
   bool ok = false;
   if (setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, f);
      // A bad CRC fails the read, in any chunk.
      png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
      png_read_info(png, info);
      int depth = 0, colour = 0, interlace = 0;
      png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
      if (depth == 8 && colour == PNG_COLOR_TYPE_RGBA && interlace == PNG_INTERLACE_NONE &&
          w != 0 && h != 0 && w <= kMaxSide && h <= kMaxSide) {
         pixels.resize(size_t{w} * h * 4);
         rows.resize(h);
         for (png_uint_32 y = 0; y < h; y++) {
            rows[y] = pixels.data() + size_t{y} * w * 4;
         }
         png_read_image(png, rows.data());
         png_read_end(png, nullptr);
         ok = true;
      }
   }
   png_destroy_read_struct(&png, &info, nullptr);
   fclose(f);
   if (ok) {
      *width = w;
      *height = h;
      *rgba = std::move(pixels);
   }
   return ok;
}
