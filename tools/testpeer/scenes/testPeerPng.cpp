// PNG files of the scenes: 8-bit RGBA, written with zlib (one IDAT chunk,
// filter type 0 on every row). The reader takes what the writer makes and
// any other non-interlaced 8-bit RGBA file (the five row filters, IDAT data
// in several chunks); every length, size and CRC is checked.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/testpeer/scenes/testPeerScenes.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxSide = 1u << 14;  // larger than any scene

void Put32(std::vector<uint8_t> *out, uint32_t v)
{
   for (int shift = 24; shift >= 0; shift -= 8) {
      out->push_back(static_cast<uint8_t>(v >> shift));
   }
}

uint32_t Get32(const uint8_t *p)
{
   return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutChunk(std::vector<uint8_t> *out, const char type[4], const uint8_t *data, size_t size)
{
   Put32(out, static_cast<uint32_t>(size));
   const size_t start = out->size();
   out->insert(out->end(), type, type + 4);
   out->insert(out->end(), data, data + size);
   Put32(out, static_cast<uint32_t>(crc32(0, out->data() + start, static_cast<uInt>(size + 4))));
}

struct FileCloser {
   void operator()(FILE *f) const { fclose(f); }
};

uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c)
{
   const int p = int{a} + b - c;
   const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
   return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the row filters in place; `rows` holds a filter byte per row.
bool Unfilter(std::vector<uint8_t> *rows, uint32_t width, uint32_t height, std::vector<uint8_t> *rgba)
{
   const size_t stride = size_t{width} * 4;
   rgba->assign(stride * height, 0);
   for (uint32_t y = 0; y < height; y++) {
      const uint8_t filter = (*rows)[y * (stride + 1)];
      const uint8_t *in = rows->data() + y * (stride + 1) + 1;
      uint8_t *out = rgba->data() + y * stride;
      const uint8_t *up = y > 0 ? out - stride : nullptr;
      for (size_t i = 0; i < stride; i++) {
         const uint8_t a = i >= 4 ? out[i - 4] : 0, b = up != nullptr ? up[i] : 0;
         const uint8_t c = i >= 4 && up != nullptr ? up[i - 4] : 0;
         switch (filter) {
         case 0: out[i] = in[i]; break;
         case 1: out[i] = static_cast<uint8_t>(in[i] + a); break;
         case 2: out[i] = static_cast<uint8_t>(in[i] + b); break;
         case 3: out[i] = static_cast<uint8_t>(in[i] + (a + b) / 2); break;
         case 4: out[i] = static_cast<uint8_t>(in[i] + Paeth(a, b, c)); break;
         default: return false;
         }
      }
   }
   return true;
}

}  // namespace

bool TestPeerPng_Write(const std::string &path, uint32_t width, uint32_t height,
                       const uint8_t *rgba)
{
   if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
      return false;
   }
   const size_t stride = size_t{width} * 4;
   std::vector<uint8_t> raw;
   raw.reserve((stride + 1) * height);
   for (uint32_t y = 0; y < height; y++) {
      raw.push_back(0);
      raw.insert(raw.end(), rgba + y * stride, rgba + (y + 1) * stride);
   }
   uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
   std::vector<uint8_t> packed(packedSize);
   if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()),
                 Z_BEST_SPEED) != Z_OK) {
      return false;
   }
   std::vector<uint8_t> file(kSignature, kSignature + sizeof kSignature);
   std::vector<uint8_t> header;
   Put32(&header, width);
   Put32(&header, height);
   header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, filter 0, no interlace
   PutChunk(&file, "IHDR", header.data(), header.size());
   PutChunk(&file, "IDAT", packed.data(), packedSize);
   PutChunk(&file, "IEND", nullptr, 0);
   std::unique_ptr<FILE, FileCloser> f(fopen(path.c_str(), "wb"));
   return f != nullptr && fwrite(file.data(), 1, file.size(), f.get()) == file.size();
}

bool TestPeerPng_Read(const std::string &path, uint32_t *width, uint32_t *height,
                      std::vector<uint8_t> *rgba)
{
   std::vector<uint8_t> file;
   {
      std::unique_ptr<FILE, FileCloser> f(fopen(path.c_str(), "rb"));
      if (f == nullptr) {
         return false;
      }
      uint8_t buf[65536];
      for (size_t n; (n = fread(buf, 1, sizeof buf, f.get())) > 0;) {
         file.insert(file.end(), buf, buf + n);
      }
   }
   if (file.size() < sizeof kSignature || memcmp(file.data(), kSignature, sizeof kSignature) != 0) {
      return false;
   }
   uint32_t w = 0, h = 0;
   std::vector<uint8_t> packed;
   bool ended = false;
   for (size_t at = sizeof kSignature; !ended;) {
      if (file.size() - at < 12) {
         return false;
      }
      const uint32_t length = Get32(&file[at]);
      if (length > file.size() - at - 12) {
         return false;
      }
      const uint8_t *type = &file[at + 4], *data = &file[at + 8];
      if (Get32(data + length) != static_cast<uint32_t>(crc32(0, type, length + 4))) {
         return false;
      }
      if (memcmp(type, "IHDR", 4) == 0) {
         if (length != 13 || data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 ||
             data[12] != 0) {
            return false;  // only 8-bit RGBA, deflate, no interlace
         }
         w = Get32(data);
         h = Get32(data + 4);
      } else if (memcmp(type, "IDAT", 4) == 0) {
         packed.insert(packed.end(), data, data + length);
      } else if (memcmp(type, "IEND", 4) == 0) {
         ended = true;
      }
      at += size_t{length} + 12;
   }
   if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) {
      return false;
   }
   std::vector<uint8_t> rows((size_t{w} * 4 + 1) * h);
   uLongf rowsSize = static_cast<uLongf>(rows.size());
   if (uncompress(rows.data(), &rowsSize, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
       rowsSize != rows.size() || !Unfilter(&rows, w, h, rgba)) {
      return false;
   }
   *width = w;
   *height = h;
   return true;
}
