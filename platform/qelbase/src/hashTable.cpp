/*
 * Stores opaque pointers under exact strings, case-blind strings or integers behind a C interface.
 * The key type given at allocation picks one of three maps, and the operations reach it through
 * WithMap, converting the caller's raw key with KeyOf. If a free function was given, the table
 * calls it on values that are cleared, deleted or replaced, so it then owns what it stores.
 * Nothing here locks, so threads that share a table must take turns.
 */
#include "platform/qelbase/hashTable.h"

#include "platform/qelbase/panic.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <unordered_map>

namespace {

// Must agree with CaseEq: the map compares only keys whose hashes match, so "Key" and "KEY" need
// the same hash. Folding A-Z before mixing gives that: 'K' (75) becomes 'k' (107). The
// multiplication wraps on purpose.
struct CaseHash {
   size_t operator()(const std::string &s) const
   {
      size_t h = 1469598103934665603ULL;
      for (unsigned char c : s) {
         h = (h ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c)) * 1099511628211ULL;
      }
      return h;
   }
};

struct CaseEq {
   bool operator()(const std::string &a, const std::string &b) const
   {
      return strcasecmp(a.c_str(), b.c_str()) == 0;
   }
};

} // namespace

struct HashTable {
   int keyType;
   HashTableFreeEntryFn freeFn;
   std::unordered_map<std::string, void *> strings;
   std::unordered_map<std::string, void *, CaseHash, CaseEq> istrings;
   std::unordered_map<uintptr_t, void *> ints;
};

namespace {

// Each caller's fn is compiled for all three maps, so it must handle both string and integer keys
// and return one type throughout. The default branch means integer keys, since HashTable_Alloc
// refuses other types.
template <typename Fn> auto WithMap(HashTable *ht, Fn fn)
{
   switch (ht->keyType) {
   case HASH_STRING_KEY:
      return fn(ht->strings);
   case HASH_ISTRING_KEY:
      return fn(ht->istrings);
   default:
      return fn(ht->ints);
   }
}

// String keys are copied, so the caller may release its buffer after an insert. A null string key
// counts as the empty string. For integer tables the pointer value itself is the key and is not
// dereferenced.
template <typename Map> typename Map::key_type KeyOf(const void *key)
{
   if constexpr (std::is_same_v<typename Map::key_type, uintptr_t>) {
      return reinterpret_cast<uintptr_t>(key);
   } else {
      return std::string(key != nullptr ? static_cast<const char *>(key) : "");
   }
}

} // namespace

extern "C" HashTable *HashTable_Alloc(uint32_t numBuckets, int keyType, HashTableFreeEntryFn freeFn)
{
   if (keyType != HASH_STRING_KEY && keyType != HASH_ISTRING_KEY && keyType != HASH_INT_KEY) {
      return nullptr;
   }
   auto *ht = new (std::nothrow) HashTable();
   if (ht == nullptr) {
      return nullptr;
   }
   ht->keyType = keyType;
   ht->freeFn = freeFn;
   WithMap(ht, [&](auto &m) {
      // A starting size only; the map still grows past it.
      m.reserve(numBuckets);
      return 0;
   });
   return ht;
}

extern "C" void HashTable_Clear(HashTable *ht)
{
   WithMap(ht, [&](auto &m) {
      if (ht->freeFn != nullptr) {
         // The free function runs while the map is being walked, so it must not add or remove
         // entries of this table.
         for (auto &entry : m) {
            ht->freeFn(entry.second);
         }
      }
      m.clear();
      return 0;
   });
}

extern "C" void HashTable_Free(HashTable *ht)
{
   if (ht != nullptr) {
      HashTable_Clear(ht);
      delete ht;
   }
}

// An existing entry stays as it was and the result is false; clientData then still belongs to the
// caller.
extern "C" bool HashTable_Insert(HashTable *ht, const void *key, void *clientData)
{
   return WithMap(ht, [&](auto &m) {
      using Map = std::remove_reference_t<decltype(m)>;
      return m.emplace(KeyOf<Map>(key), clientData).second;
   });
}

extern "C" void HashTable_ReplaceOrInsert(HashTable *ht, const void *key, void *clientData)
{
   WithMap(ht, [&](auto &m) {
      using Map = std::remove_reference_t<decltype(m)>;
      auto [it, inserted] = m.emplace(KeyOf<Map>(key), clientData);
      if (!inserted) {
         // Storing the same pointer again must not free it, or the entry would be left holding a
         // dead value.
         if (ht->freeFn != nullptr && it->second != clientData) {
            ht->freeFn(it->second);
         }
         it->second = clientData;
      }
      return 0;
   });
}

extern "C" bool HashTable_Lookup(const HashTable *cht, const void *key, void **clientData)
{
   auto *ht = const_cast<HashTable *>(cht);
   return WithMap(ht, [&](auto &m) {
      using Map = std::remove_reference_t<decltype(m)>;
      auto it = m.find(KeyOf<Map>(key));
      if (it == m.end()) {
         return false;
      }
      if (clientData != nullptr) {
         *clientData = it->second;
      }
      return true;
   });
}

extern "C" bool HashTable_Delete(HashTable *ht, const void *key)
{
   return WithMap(ht, [&](auto &m) {
      using Map = std::remove_reference_t<decltype(m)>;
      auto it = m.find(KeyOf<Map>(key));
      if (it == m.end()) {
         return false;
      }
      void *data = it->second;
      // The entry goes before its value is freed, so a free function that looks at the table no
      // longer finds it.
      m.erase(it);
      if (ht->freeFn != nullptr) {
         ht->freeFn(data);
      }
      return true;
   });
}

extern "C" uint32_t HashTable_GetNumElements(const HashTable *cht)
{
   auto *ht = const_cast<HashTable *>(cht);
   return WithMap(ht, [](auto &m) { return static_cast<uint32_t>(m.size()); });
}

extern "C" int HashTable_ForEach(const HashTable *cht, HashTableForEachFn fn, void *userData)
{
   auto *ht = const_cast<HashTable *>(cht);
   return WithMap(ht, [&](auto &m) {
      for (auto &entry : m) {
         const void *key;
         if constexpr (std::is_same_v<std::remove_cvref_t<decltype(entry.first)>, uintptr_t>) {
            key = reinterpret_cast<const void *>(entry.first);
         } else {
            key = entry.first.c_str();
         }
         // A nonzero result stops the walk and is returned. String keys point into the table, so
         // fn must not keep them past the entry's life.
         int rc = fn(key, entry.second, userData);
         if (rc != 0) {
            return rc;
         }
      }
      return 0;
   });
}
