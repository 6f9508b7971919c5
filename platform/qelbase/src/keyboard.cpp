/*
 * Translates between HID key codes, set-1 scan codes, ASCII characters and X keysyms by searching
 * constant tables. A HID code here carries the usage in its upper 16 bits and the keyboard page in
 * its lower 16. A VNC key map takes keysyms to such codes, built either from the ASCII and keysym
 * tables or from a text file. Zero stands for "no mapping" in the numeric lookups, which is why no
 * map may hold a zero code.
 */
#include "platform/qelbase/keyboard.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

namespace {

constexpr uint32_t kPage = 7;

// Usage 0x04 becomes 0x00040007.
constexpr uint32_t Code(uint32_t usage)
{
   return usage << 16 | kPage;
}

// Scan codes need more than eight bits because some keys share a low byte: left control is 0x1D
// and right control is 0x11D.
struct KeyPair {
   uint16_t usage;
   uint16_t vscan;
};

// US keyboard: HID usage (page 7) to set-1 scan code; the first entry of a
// scan code is its reverse mapping.
constexpr KeyPair kKeys[] = {
    {0x04, 0x1E},  {0x05, 0x30},  {0x06, 0x2E},  {0x07, 0x20},  {0x08, 0x12},  {0x09, 0x21},
    {0x0A, 0x22},  {0x0B, 0x23},  {0x0C, 0x17},  {0x0D, 0x24},  {0x0E, 0x25},  {0x0F, 0x26},
    {0x10, 0x32},  {0x11, 0x31},  {0x12, 0x18},  {0x13, 0x19},  {0x14, 0x10},  {0x15, 0x13},
    {0x16, 0x1F},  {0x17, 0x14},  {0x18, 0x16},  {0x19, 0x2F},  {0x1A, 0x11},  {0x1B, 0x2D},
    {0x1C, 0x15},  {0x1D, 0x2C},  {0x1E, 0x02},  {0x1F, 0x03},  {0x20, 0x04},  {0x21, 0x05},
    {0x22, 0x06},  {0x23, 0x07},  {0x24, 0x08},  {0x25, 0x09},  {0x26, 0x0A},  {0x27, 0x0B},
    {0x28, 0x1C},  {0x29, 0x01},  {0x2A, 0x0E},  {0x2B, 0x0F},  {0x2C, 0x39},  {0x2D, 0x0C},
    {0x2E, 0x0D},  {0x2F, 0x1A},  {0x30, 0x1B},  {0x31, 0x2B},  {0x32, 0x2B},  {0x33, 0x27},
    {0x34, 0x28},  {0x35, 0x29},  {0x36, 0x33},  {0x37, 0x34},  {0x38, 0x35},  {0x39, 0x3A},
    {0x3A, 0x3B},  {0x3B, 0x3C},  {0x3C, 0x3D},  {0x3D, 0x3E},  {0x3E, 0x3F},  {0x3F, 0x40},
    {0x40, 0x41},  {0x41, 0x42},  {0x42, 0x43},  {0x43, 0x44},  {0x44, 0x57},  {0x45, 0x58},
    {0x46, 0x137}, {0x47, 0x46},  {0x49, 0x152}, {0x4A, 0x147}, {0x4B, 0x149}, {0x4C, 0x153},
    {0x4D, 0x14F}, {0x4E, 0x151}, {0x4F, 0x14D}, {0x50, 0x14B}, {0x51, 0x150}, {0x52, 0x148},
    {0x53, 0x45},  {0x54, 0x135}, {0x55, 0x37},  {0x56, 0x4A},  {0x57, 0x4E},  {0x58, 0x11C},
    {0x59, 0x4F},  {0x5A, 0x50},  {0x5B, 0x51},  {0x5C, 0x4B},  {0x5D, 0x4C},  {0x5E, 0x4D},
    {0x5F, 0x47},  {0x60, 0x48},  {0x61, 0x49},  {0x62, 0x52},  {0x63, 0x53},  {0x64, 0x56},
    {0x65, 0x15D}, {0xE0, 0x1D},  {0xE1, 0x2A},  {0xE2, 0x38},  {0xE3, 0x15B}, {0xE4, 0x11D},
    {0xE5, 0x36},  {0xE6, 0x138}, {0xE7, 0x15C},
};

// Here shift tells whether the character needs Shift on a US keyboard, so '1' and '!' share usage
// 0x1E and differ only in this flag.
struct TextKey {
   char c;
   uint8_t usage;
   bool shift;
};

// Printable characters other than letters and digits, plus the blanks.
constexpr TextKey kText[] = {
    {' ', 0x2C, false}, {'\n', 0x28, false}, {'\r', 0x28, false}, {'\t', 0x2B, false},
    {'!', 0x1E, true},  {'@', 0x1F, true},   {'#', 0x20, true},   {'$', 0x21, true},
    {'%', 0x22, true},  {'^', 0x23, true},   {'&', 0x24, true},   {'*', 0x25, true},
    {'(', 0x26, true},  {')', 0x27, true},   {'-', 0x2D, false},  {'_', 0x2D, true},
    {'=', 0x2E, false}, {'+', 0x2E, true},   {'[', 0x2F, false},  {'{', 0x2F, true},
    {']', 0x30, false}, {'}', 0x30, true},   {'\\', 0x31, false}, {'|', 0x31, true},
    {';', 0x33, false}, {':', 0x33, true},   {'\'', 0x34, false}, {'"', 0x34, true},
    {'`', 0x35, false}, {'~', 0x35, true},   {',', 0x36, false},  {'<', 0x36, true},
    {'.', 0x37, false}, {'>', 0x37, true},   {'/', 0x38, false},  {'?', 0x38, true},
};

struct KeysymKey {
   uint16_t keysym;
   uint8_t usage;
};

// X keysyms of the function and modifier keys.
constexpr KeysymKey kKeysyms[] = {
    {0xFF08, 0x2A}, {0xFF09, 0x2B}, {0xFF0D, 0x28}, {0xFF1B, 0x29}, {0xFFFF, 0x4C}, {0xFF50, 0x4A},
    {0xFF51, 0x50}, {0xFF52, 0x52}, {0xFF53, 0x4F}, {0xFF54, 0x51}, {0xFF55, 0x4B}, {0xFF56, 0x4E},
    {0xFF57, 0x4D}, {0xFF63, 0x49}, {0xFF61, 0x46}, {0xFF14, 0x47}, {0xFF7F, 0x53}, {0xFF8D, 0x58},
    {0xFFE5, 0x39}, {0xFF67, 0x65}, {0xFFE1, 0xE1}, {0xFFE2, 0xE5}, {0xFFE3, 0xE0}, {0xFFE4, 0xE4},
    {0xFFE9, 0xE2}, {0xFFEA, 0xE6}, {0xFFEB, 0xE3}, {0xFFEC, 0xE7}, {0xFFBE, 0x3A}, {0xFFBF, 0x3B},
    {0xFFC0, 0x3C}, {0xFFC1, 0x3D}, {0xFFC2, 0x3E}, {0xFFC3, 0x3F}, {0xFFC4, 0x40}, {0xFFC5, 0x41},
    {0xFFC6, 0x42}, {0xFFC7, 0x43}, {0xFFC8, 0x44}, {0xFFC9, 0x45},
};

} // namespace

// Keysym to full HID code, page included. Codes are nonzero, so a zero from VNCKeyMap_Lookup can
// only mean a missing map or entry.
struct VNCKeyMap {
   std::map<uint32_t, uint32_t> codes;
};

extern "C" bool KeyboardMapping_Init(bool roleCommonResult)
{
   // The tables are constants and need no setup, so the caller's own result is passed back.
   return roleCommonResult;
}

extern "C" uint32_t KeyboardMapping_HIDToVScan(uint32_t hidCode)
{
   // Usages of other pages would collide with keyboard ones. For 0x00040007 the page matches, the
   // usage is 4 and the result is scan code 0x1E.
   if ((hidCode & 0xFFFF) != kPage) {
      return 0;
   }
   uint32_t usage = hidCode >> 16;
   for (const KeyPair &k : kKeys) {
      if (k.usage == usage) {
         return k.vscan;
      }
   }
   return 0;
}

extern "C" uint32_t KeyboardMapping_VScanToHID(uint32_t vscan)
{
   // Table order decides here: 0x2B is listed for usages 0x31 and 0x32, so it comes back as
   // 0x00310007. A round trip from 0x32 therefore ends at 0x31.
   for (const KeyPair &k : kKeys) {
      if (k.vscan == vscan) {
         return Code(k.usage);
      }
   }
   return 0;
}

extern "C" void TextMapping_Init(void) {}

// Letters and digits are computed, the rest searched in kText. The outputs may be null and are
// written only on success.
extern "C" bool TextMapping_ASCIIToHID(char c, uint32_t *hidCode, bool *shift)
{
   uint32_t usage = 0;
   bool up = false;
   if (c >= 'a' && c <= 'z') {
      usage = 0x04 + static_cast<uint32_t>(c - 'a');
   } else if (c >= 'A' && c <= 'Z') {
      usage = 0x04 + static_cast<uint32_t>(c - 'A');
      up = true;
   } else if (c >= '1' && c <= '9') {
      // HID places the digits as 1 to 9 and then 0, so '3' gives 0x1E + 2 = 0x20, while '0' needs
      // its own case.
      usage = 0x1E + static_cast<uint32_t>(c - '1');
   } else if (c == '0') {
      usage = 0x27;
   } else {
      for (const TextKey &t : kText) {
         if (t.c == c) {
            usage = t.usage;
            up = t.shift;
            break;
         }
      }
   }
   // No entry uses usage 0, so it still marks a character that was not found.
   if (usage == 0) {
      return false;
   }
   if (hidCode != nullptr) {
      *hidCode = Code(usage);
   }
   if (shift != nullptr) {
      *shift = up;
   }
   return true;
}

namespace {

bool Complete(const VNCKeyMap &m)
{
   // In this range a keysym equals its ASCII code. A map must cover all 95 of them, or typed text
   // would lose characters.
   for (uint32_t ks = 0x20; ks <= 0x7E; ks++) {
      if (m.codes.find(ks) == m.codes.end()) {
         return false;
      }
   }
   return true;
}

} // namespace

extern "C" VNCKeyMap *VNCKeyMap_LoadDefault(const char *name)
{
   if (name == nullptr || strcmp(name, "us") != 0) {
      return nullptr;
   }
   auto *m = new (std::nothrow) VNCKeyMap();
   if (m == nullptr) {
      return nullptr;
   }
   // The shift state is dropped: 'a' and 'A' both map to 0x00040007, because the client sends
   // Shift as a key of its own.
   for (uint32_t ks = 0x20; ks <= 0x7E; ks++) {
      uint32_t code;
      if (TextMapping_ASCIIToHID(static_cast<char>(ks), &code, nullptr)) {
         m->codes[ks] = code;
      }
   }
   // These keysyms lie at 0xFF08 and above, so they cannot overwrite the printable ones.
   for (const KeysymKey &k : kKeysyms) {
      m->codes[k.keysym] = Code(k.usage);
   }
   return m;
}

// Reads one "keysym code" pair per line, with '#' starting a comment. Base 0 accepts decimal, 0x
// hex and leading-zero octal, so "0x61 0x00040007 # a" maps the letter a. One bad line rejects the
// whole file, and the caller owns the returned map.
extern "C" VNCKeyMap *VNCKeyMap_Load(const char *path)
{
   FILE *f = path != nullptr ? fopen(path, "re") : nullptr;
   if (f == nullptr) {
      return nullptr;
   }
   auto *m = new (std::nothrow) VNCKeyMap();
   bool ok = m != nullptr;
   char line[256];
   while (ok && fgets(line, sizeof line, f) != nullptr) {
      char *hash = strchr(line, '#');
      if (hash != nullptr) {
         *hash = '\0';
      }
      char *p = line;
      while (*p == ' ' || *p == '\t') {
         p++;
      }
      if (*p == '\n' || *p == '\r' || *p == '\0') {
         continue;
      }
      char *end;
      // strtoul sets errno on overflow but does not clear it. One reset serves both conversions,
      // since the first check already leaves the loop on an error.
      errno = 0;
      unsigned long keysym = strtoul(p, &end, 0);
      if (end == p || errno != 0 || keysym > 0x1FFFFFFF) {
         ok = false;
         break;
      }
      p = end;
      unsigned long code = strtoul(p, &end, 0);
      // Checked at full width, before the cast to 32 bits could hide an excess. Zero is refused
      // because lookups return it for "not found".
      if (end == p || errno != 0 || code == 0 || code > 0xFFFFFFFF) {
         ok = false;
         break;
      }
      while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') {
         end++;
      }
      // Anything after the two numbers, such as a third one, makes the line invalid.
      if (*end != '\0') {
         ok = false;
         break;
      }
      // If a keysym appears twice, the later line wins.
      m->codes[static_cast<uint32_t>(keysym)] = static_cast<uint32_t>(code);
   }
   fclose(f);
   // The test of ok must come first: m may be null when ok is false, and Complete dereferences it.
   if (!ok || !Complete(*m)) {
      delete m;
      return nullptr;
   }
   return m;
}

extern "C" uint32_t VNCKeyMap_Lookup(const VNCKeyMap *map, uint32_t keysym)
{
   if (map == nullptr) {
      return 0;
   }
   auto it = map->codes.find(keysym);
   return it == map->codes.end() ? 0 : it->second;
}

extern "C" uint32_t VNCKeyMap_Count(const VNCKeyMap *map)
{
   return map == nullptr ? 0 : static_cast<uint32_t>(map->codes.size());
}

extern "C" void VNCKeyMap_Free(VNCKeyMap *map)
{
   delete map;
}
