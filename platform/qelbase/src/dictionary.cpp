/*
 * Holds string pairs in a sorted map and converts them to and from a flat byte form. That form is
 * the magic, a 32-bit entry count, then for each entry the key and the value, both preceded by a
 * 32-bit length; numbers are little-endian. Loading and Dictionary_Set apply the same text check,
 * so stored strings have no NUL and survive being read back as C strings. Loading replaces the
 * whole content, or changes nothing when it fails.
 */
#include "platform/qelbase/dictionary.h"

#include "platform/qelbase/panic.h"
#include "platform/qelbase/util.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>

struct Dictionary {
   std::map<std::string, std::string> entries;
};

namespace {

constexpr char kMagic[4] = {'Q', 'D', 'C', '1'};

// Valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF) without NUL.
bool CleanText(std::string_view s)
{
   size_t i = 0;
   while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == 0) {
         return false;
      }
      if (c < 0x80) {
         i++;
         continue;
      }
      // n is the number of continuation bytes that follow, and cp collects the payload bits,
      // starting with those of the lead byte.
      size_t n;
      uint32_t cp;
      if ((c & 0xE0) == 0xC0) {
         n = 1;
         cp = c & 0x1F;
      } else if ((c & 0xF0) == 0xE0) {
         n = 2;
         cp = c & 0x0F;
      } else if ((c & 0xF8) == 0xF0) {
         n = 3;
         cp = c & 0x07;
      } else {
         return false;
      }
      if (s.size() - i - 1 < n) {
         return false;
      }
      for (size_t k = 1; k <= n; k++) {
         unsigned char cc = static_cast<unsigned char>(s[i + k]);
         if ((cc & 0xC0) != 0x80) {
            return false;
         }
         // Six bits are added per byte: C3 A9 starts with cp = 3 and becomes 3 << 6 | 0x29 = 0xE9.
         cp = cp << 6 | (cc & 0x3F);
      }
      static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
      // The smallest value allowed for each length rejects overlong forms. C0 80 decodes to 0,
      // which is below 0x80, and would otherwise smuggle in a NUL.
      if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
         return false;
      }
      i += n + 1;
   }
   return true;
}

// A reader that never goes past the end of its bytes.
struct Reader {
   const uint8_t *p;
   size_t left;

   // Assembling the number byte by byte works for unaligned data and on hosts of either byte
   // order.
   bool U32(uint32_t *out)
   {
      if (left < 4) {
         return false;
      }
      *out = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
      p += 4;
      left -= 4;
      return true;
   }

   // The result is a view into the input bytes, so it must be copied before the caller's buffer
   // goes away. The length is compared with what is left after the length word itself.
   bool Text(std::string_view *out)
   {
      uint32_t n;
      if (!U32(&n) || n > left) {
         return false;
      }
      *out = std::string_view(reinterpret_cast<const char *>(p), n);
      p += n;
      left -= n;
      return true;
   }
};

void PutU32(std::string *out, uint32_t v)
{
   for (int i = 0; i < 4; i++) {
      out->push_back(static_cast<char>(v >> (8 * i)));
   }
}

} // namespace

extern "C" Dictionary *Dictionary_Create(void)
{
   auto *d = new (std::nothrow) Dictionary();
   if (d == nullptr) {
      Panic("Dictionary_Create: out of memory\n");
   }
   return d;
}

extern "C" void Dictionary_Free(Dictionary *dict)
{
   delete dict;
}

extern "C" bool Dictionary_LoadFromBuffer(Dictionary *dict, const void *data, size_t length,
                                          uint32_t flags)
{
   if (dict == nullptr || data == nullptr || flags != 0 || length < sizeof kMagic + 4 ||
       memcmp(data, kMagic, sizeof kMagic) != 0) {
      return false;
   }
   Reader r{static_cast<const uint8_t *>(data) + sizeof kMagic, length - sizeof kMagic};
   uint32_t count;
   // This read cannot fail, because the length check above guarantees four bytes after the magic.
   r.U32(&count);
   // Every entry takes at least two length words and one key byte.
   if (count > r.left / 9) {
      return false;
   }
   // Entries are collected apart and swapped in only at the end, so a malformed entry halfway
   // through leaves the dictionary as it was.
   std::map<std::string, std::string> loaded;
   for (uint32_t i = 0; i < count; i++) {
      std::string_view key, value;
      if (!r.Text(&key) || !r.Text(&value) || key.empty() || !CleanText(key) || !CleanText(value)) {
         return false;
      }
      // If a key occurs twice, the later value wins.
      loaded[std::string(key)] = std::string(value);
   }
   dict->entries.swap(loaded);
   return true;
}

extern "C" bool Dictionary_Set(Dictionary *dict, const char *key, const char *value)
{
   // The null tests must come first, since the text check and strlen read the strings. The length
   // limits match the 32-bit length words of the flat form.
   if (dict == nullptr || key == nullptr || value == nullptr || key[0] == '\0' || !CleanText(key) ||
       !CleanText(value) || strlen(key) > UINT32_MAX || strlen(value) > UINT32_MAX) {
      return false;
   }
   dict->entries[key] = value;
   return true;
}

extern "C" uint32_t Dictionary_Count(const Dictionary *dict)
{
   return dict == nullptr ? 0 : static_cast<uint32_t>(dict->entries.size());
}

extern "C" bool Dictionary_WriteToBuffer(const Dictionary *dict, void **data, size_t *length)
{
   if (dict == nullptr || data == nullptr || length == nullptr) {
      return false;
   }
   std::string out(kMagic, sizeof kMagic);
   PutU32(&out, static_cast<uint32_t>(dict->entries.size()));
   // The map iterates in key order, so dictionaries with equal content produce identical bytes. A
   // single entry "a" = "b" takes 4 + 4 + 5 + 5 = 18 bytes.
   for (const auto &e : dict->entries) {
      PutU32(&out, static_cast<uint32_t>(e.first.size()));
      out += e.first;
      PutU32(&out, static_cast<uint32_t>(e.second.size()));
      out += e.second;
   }
   void *p = UtilSafeMalloc0(out.size());
   memcpy(p, out.data(), out.size());
   *data = p;
   *length = out.size();
   return true;
}

// A missing key, a null key and a null dictionary all fall back to dflt, and a null dflt gives
// null. Found values and defaults alike go through UtilSafeStrdup0, so the caller treats both the
// same way.
extern "C" char *Dict_GetString(const Dictionary *dict, const char *dflt, const char *key)
{
   if (dict != nullptr && key != nullptr) {
      auto it = dict->entries.find(key);
      if (it != dict->entries.end()) {
         return UtilSafeStrdup0(it->second.c_str());
      }
   }
   return dflt == nullptr ? nullptr : UtilSafeStrdup0(dflt);
}
