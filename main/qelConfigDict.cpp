/*
 * Converts between a string map and its length-prefixed byte form. Loading walks the buffer with
 * one shared position that the read helpers advance, builds a separate map and hands it over only
 * after the last entry has parsed. Writing appends the same fields in map order.
 */
#include "main/qelConfigDict.h"

#include <cstring>

namespace {

bool ReadU32(const uint8_t *p, size_t len, size_t *pos, uint32_t *v)
{
   // The subtraction cannot wrap: pos starts at 4 with len at least 8 and moves only over bytes
   // already checked.
   if (len - *pos < 4) {
      return false;
   }
   *v = (uint32_t)p[*pos] | (uint32_t)p[*pos + 1] << 8 | (uint32_t)p[*pos + 2] << 16 |
        (uint32_t)p[*pos + 3] << 24;
   *pos += 4;
   return true;
}

bool ReadText(const uint8_t *p, size_t len, size_t *pos, std::string *s)
{
   uint32_t n;
   if (!ReadU32(p, len, pos, &n) || len - *pos < n) {
      return false;
   }
   if (memchr(p + *pos, '\0', n) != nullptr) {
      return false;
   }
   s->assign((const char *)p + *pos, n);
   *pos += n;
   return true;
}

void PutU32(std::vector<uint8_t> *out, uint32_t v)
{
   for (int i = 0; i < 4; i++) {
      out->push_back((uint8_t)(v >> (8 * i)));
   }
}

}  // namespace

bool QELConfigDict_Load(const void *blob, size_t len, std::map<std::string, std::string> *out)
{
   const uint8_t *p = static_cast<const uint8_t *>(blob);
   if (p == nullptr || len < 8 || memcmp(p, "QDC1", 4) != 0) {
      return false;
   }
   size_t pos = 4;
   uint32_t count;
   // The result needs no test: len is at least 8, so four bytes follow the magic.
   ReadU32(p, len, &pos, &count);
   // Every entry needs at least 9 bytes: two lengths and a non-empty key.
   if (count > (len - pos) / 9) {
      // With len 26, 18 bytes remain and at most 2 entries can fit, so a count of 3 is refused
      // before the loop.
      return false;
   }
   std::map<std::string, std::string> values;
   for (uint32_t i = 0; i < count; i++) {
      std::string key, value;
      if (!ReadText(p, len, &pos, &key) || key.empty() || !ReadText(p, len, &pos, &value)) {
         return false;
      }
      values[key] = value;
   }
   *out = std::move(values);
   return true;
}

void QELConfigDict_Write(const std::map<std::string, std::string> &values, std::vector<uint8_t> *out)
{
   out->clear();
   for (char c : {'Q', 'D', 'C', '1'}) {
      out->push_back((uint8_t)c);
   }
   PutU32(out, (uint32_t)values.size());
   for (const auto &[k, v] : values) {
      PutU32(out, (uint32_t)k.size());
      for (char c : k) {
         out->push_back((uint8_t)c);
      }
      PutU32(out, (uint32_t)v.size());
      for (char c : v) {
         out->push_back((uint8_t)c);
      }
   }
}
