// Open addressing with linear probing and backward-shift deletion. Each slot
// is {used byte, key, value}, laid out at a stride rounded up to 8 bytes.
#include "platform/qelbase/hashMap.h"

#include "platform/qelbase/cityhash.h"

#include <cstdlib>
#include <cstring>

// A map from fixed-size keys to fixed-size values, both copied bytewise into slots. The value
// follows the key directly. HashMap_Put keeps some slots unused, and the probe loops in Insert and
// Find depend on that, because only an empty slot or a matching key ends them.
struct HashMap {
   size_t keySize;
   size_t valueSize;
   size_t stride;
   uint32_t capacity; // power of two
   uint32_t count;
   uint8_t *slots;
};

namespace {

constexpr size_t kHeader = 8; // used flag, padded so that keys start aligned

uint8_t *Slot(const HashMap *m, uint32_t i)
{
   return m->slots + static_cast<size_t>(i) * m->stride;
}

uint32_t Home(const HashMap *m, const void *key)
{
   // The mask works as a modulo only because the capacity is a power of two.
   return static_cast<uint32_t>(CityHash64(key, m->keySize)) & (m->capacity - 1);
}

// Whether the key in a slot equals `key`. Most maps are keyed by one 32- or
// 64-bit word: those compare as words rather than through memcmp.
bool KeyEquals(const HashMap *m, const uint8_t *slotKey, const void *key)
{
   if (m->keySize == 4) {
      uint32_t a, b;
      memcpy(&a, slotKey, 4);
      memcpy(&b, key, 4);
      return a == b;
   }
   if (m->keySize == 8) {
      uint64_t a, b;
      memcpy(&a, slotKey, 8);
      memcpy(&b, key, 8);
      return a == b;
   }
   return memcmp(slotKey, key, m->keySize) == 0;
}

bool Grow(HashMap *m, uint32_t newCapacity);

// Overwrites the value if the key exists, otherwise takes the first empty slot of the run. The
// caller has to ensure that there is one.
bool Insert(HashMap *m, const void *key, const void *value)
{
   for (uint32_t i = Home(m, key);; i = (i + 1) & (m->capacity - 1)) {
      uint8_t *s = Slot(m, i);
      if (s[0] == 0) {
         s[0] = 1;
         memcpy(s + kHeader, key, m->keySize);
         memcpy(s + kHeader + m->keySize, value, m->valueSize);
         m->count++;
         return true;
      }
      if (KeyEquals(m, s + kHeader, key)) {
         memcpy(s + kHeader + m->keySize, value, m->valueSize);
         return true;
      }
   }
}

bool Grow(HashMap *m, uint32_t newCapacity)
{
   // The new table is allocated before the map is touched, so a failure leaves it intact. Zeroed
   // memory means that all slots start as unused.
   auto *slots = static_cast<uint8_t *>(calloc(newCapacity, m->stride));
   if (slots == nullptr) {
      return false;
   }
   uint8_t *old = m->slots;
   uint32_t oldCapacity = m->capacity;
   m->slots = slots;
   m->capacity = newCapacity;
   // Insert counts the entries again while they move. They cannot be copied slot by slot, because
   // their home positions depend on the capacity.
   m->count = 0;
   for (uint32_t i = 0; i < oldCapacity; i++) {
      uint8_t *s = old + static_cast<size_t>(i) * m->stride;
      if (s[0] != 0) {
         Insert(m, s + kHeader, s + kHeader + m->keySize);
      }
   }
   free(old);
   return true;
}

// The wider signed result has room for every slot index as well as -1 for a missing key.
int64_t Find(const HashMap *m, const void *key)
{
   for (uint32_t i = Home(m, key);; i = (i + 1) & (m->capacity - 1)) {
      const uint8_t *s = Slot(m, i);
      if (s[0] == 0) {
         return -1;
      }
      if (KeyEquals(m, s + kHeader, key)) {
         return i;
      }
   }
}

} // namespace

extern "C" HashMap *HashMap_AllocMap(uint32_t initialEntries, size_t keySize, size_t valueSize)
{
   if (keySize == 0 || keySize > (1u << 20) || valueSize > (1u << 20)) {
      return nullptr;
   }
   auto *m = static_cast<HashMap *>(calloc(1, sizeof(HashMap)));
   if (m == nullptr) {
      return nullptr;
   }
   m->keySize = keySize;
   m->valueSize = valueSize;
   // Rounds up to a multiple of 8: a 4-byte key and an 8-byte value need 20 bytes and get a stride
   // of (20 + 7) & ~7 = 24.
   m->stride = (kHeader + keySize + valueSize + 7) & ~static_cast<size_t>(7);
   uint32_t cap = 16;
   // Finds a capacity whose three quarters hold the expected entries. For 100, 128 gives only 96,
   // so the loop ends at 256.
   while (cap < 0x40000000u && cap / 4 * 3 < initialEntries) {
      cap *= 2;
   }
   m->capacity = cap;
   m->slots = static_cast<uint8_t *>(calloc(cap, m->stride));
   if (m->slots == nullptr) {
      free(m);
      return nullptr;
   }
   return m;
}

extern "C" void HashMap_DestroyMap(HashMap *m)
{
   if (m != nullptr) {
      free(m->slots);
      free(m);
   }
}

extern "C" bool HashMap_Put(HashMap *m, const void *key, const void *value)
{
   // Keep the load factor at or below 3/4.
   if ((m->count + 1) > m->capacity / 4 * 3 && Find(m, key) < 0) {
      // Only a new key can trigger growth; with 16 slots that is the 13th. Replacing the value of
      // an existing key works even when the table could not grow.
      if (m->capacity >= 0x80000000u || !Grow(m, m->capacity * 2)) {
         return false;
      }
   }
   return Insert(m, key, value);
}

extern "C" void *HashMap_Get(HashMap *m, const void *key)
{
   // The result points into the slot, so it is outdated once the table grows or a removal shifts
   // entries.
   int64_t i = Find(m, key);
   return i < 0 ? nullptr : Slot(m, static_cast<uint32_t>(i)) + kHeader + m->keySize;
}

extern "C" bool HashMap_Remove(HashMap *m, const void *key)
{
   int64_t found = Find(m, key);
   if (found < 0) {
      return false;
   }
   uint32_t mask = m->capacity - 1;
   uint32_t hole = static_cast<uint32_t>(found);
   // Backward shift: move later members of the run into the hole when their
   // home position does not lie between the hole and themselves.
   for (uint32_t j = (hole + 1) & mask;; j = (j + 1) & mask) {
      uint8_t *s = Slot(m, j);
      if (s[0] == 0) {
         break;
      }
      uint32_t home = Home(m, s + kHeader);
      // The second form covers a run that wraps around the end. With 16 slots, hole 14 and j = 1,
      // an entry with home 15 stays, while one with home 14 moves, since a search for it would
      // stop at the hole.
      bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (!stays) {
         memcpy(Slot(m, hole), s, m->stride);
         // The entry's old slot is now the gap, and the scan goes on until the run ends. Only the
         // final gap is cleared.
         hole = j;
      }
   }
   memset(Slot(m, hole), 0, m->stride);
   m->count--;
   return true;
}

extern "C" uint32_t HashMap_Count(const HashMap *m)
{
   return m->count;
}

extern "C" void HashMap_Clear(HashMap *m)
{
   // Capacity is kept, so refilling to the same count does not allocate.
   memset(m->slots, 0, static_cast<size_t>(m->capacity) * m->stride);
   m->count = 0;
}

extern "C" void HashMap_Iterate(HashMap *m, HashMapIterator fn, bool clear, void *clientData)
{
   // Visits entries in slot order, which is not insertion order. The callback should not add or
   // remove entries: a removal can shift a later entry into the slot just visited, and the loop
   // would miss it.
   for (uint32_t i = 0; i < m->capacity; i++) {
      uint8_t *s = Slot(m, i);
      if (s[0] != 0 && fn != nullptr) {
         fn(s + kHeader, s + kHeader + m->keySize, clientData);
      }
   }
   // Clearing waits until the last callback, so keys and values stay readable throughout. With a
   // null fn the call can still be used just to clear.
   if (clear) {
      HashMap_Clear(m);
   }
}
