// Feeds arbitrary words to the SPIR-V parser, then exercises what the
// renderer does with a parse: lookups of every id and of the ids that the
// words name, walks of the maps, and a second header read. The same words
// go through the dense parse too; where it accepts them it must hold what
// the maps hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "public/spirvParse.h"

namespace {

void Touch(const SPIRVParseLookup &l)
{
   if (l.record != nullptr && l.related.any != nullptr) {
      // Touch the related record so that a stale pointer shows up.
      volatile uint8_t first = *static_cast<const volatile uint8_t *>(l.related.any);
      (void)first;
   }
}

void Visit(void *key, void *value, void *clientData)
{
   auto *p = static_cast<SPIRVParseContext *>(clientData);
   uint32_t id;
   std::memcpy(&id, key, 4);
   Touch(SPIRVParse_LookupId(p, id));
   SPIRVParse_LookupDecoration(p, id);
   (void)value;
}

void Check(bool same)
{
   if (!same) {
      std::abort();
   }
}

bool SameBytes(const void *a, const void *b, size_t n)
{
   return (a == nullptr) == (b == nullptr) && (a == nullptr || std::memcmp(a, b, n) == 0);
}

// The records of `id` in both parses agree.
void Compare(SPIRVParseContext *maps, SPIRVParseContext *dense, uint32_t id)
{
   Check(SameBytes(SPIRVParse_Record(maps, id), SPIRVParse_Record(dense, id), sizeof(SPIRVParseIdRecord)));
   SPIRVParseConstant *a = SPIRVParse_Constant(maps, id);
   SPIRVParseConstant *b = SPIRVParse_Constant(dense, id);
   Check((a == nullptr) == (b == nullptr));
   if (a != nullptr) {
      Check(a->kind == b->kind && std::memcmp(a->value, b->value, sizeof a->value) == 0);
   }
   SPIRVParseDecoration *da = SPIRVParse_Decoration(maps, id);
   SPIRVParseDecoration *db = SPIRVParse_Decoration(dense, id);
   Check((da == nullptr) == (db == nullptr));
   if (da != nullptr) {
      Check(da->location == db->location && da->packed == db->packed && da->builtIn == db->builtIn);
   }
   SPIRVParseBinding *ba = SPIRVParse_Binding(maps, id);
   SPIRVParseBinding *bb = SPIRVParse_Binding(dense, id);
   Check((ba == nullptr) == (bb == nullptr));
   if (ba != nullptr) {
      Check(ba->descriptorSet == bb->descriptorSet && ba->binding == bb->binding);
   }
   const SPIRVParseLookup la = SPIRVParse_LookupId(maps, id);
   const SPIRVParseLookup lb = SPIRVParse_LookupId(dense, id);
   Check((la.related.any == nullptr) == (lb.related.any == nullptr));
   Touch(lb);
}

struct Both {
   SPIRVParseContext *maps;
   SPIRVParseContext *dense;
   uint32_t count;
};

void CompareId(void *data, uint32_t id, SPIRVParseIdRecord *)
{
   auto *b = static_cast<Both *>(data);
   Compare(b->maps, b->dense, id);
   b->count++;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::vector<uint32_t> words(size / 4);
   if (!words.empty()) {
      std::memcpy(words.data(), data, words.size() * 4);
   }
   const uint32_t *w = words.empty() ? nullptr : words.data();
   SPIRVParseContext p;
   if (!SPIRVParse_Init(&p, w, uint32_t(words.size()))) {
      SPIRVParseContext d;
      Check(!SPIRVParse_InitDense(&d, w, uint32_t(words.size())));
      return 0;
   }
   HashMap_Iterate(p.ids, Visit, false, &p);
   HashMap_Iterate(p.constants, Visit, false, &p);
   HashMap_Iterate(p.decorations, Visit, false, &p);
   HashMap_Iterate(p.bindings, Visit, false, &p);
   for (uint32_t i = 0; i < p.interfaceCount; i++) {
      SPIRVParse_LookupId(&p, p.interfaceIds[i]);
   }
   for (uint32_t i = 0; i < p.arrayConstantCount; i++) {
      SPIRVParse_LookupId(&p, p.arrayConstantWords[i]);
   }
   for (size_t i = 5; i < words.size() && i < 64; i++) {
      SPIRVParse_LookupId(&p, words[i]);
   }

   SPIRVParseContext d;
   if (SPIRVParse_InitDense(&d, w, uint32_t(words.size()))) {
      // Every id either parse knows, and the ids the words name.
      Both both = {&p, &d, 0};
      SPIRVParse_ForEachId(&d, CompareId, &both);
      Check(both.count == HashMap_Count(p.ids));
      for (size_t i = 5; i < words.size() && i < 256; i++) {
         Compare(&p, &d, words[i]);
      }
      Check(p.interfaceCount == d.interfaceCount && p.arrayConstantCount == d.arrayConstantCount);
      Check(SameBytes(p.interfaceIds, d.interfaceIds, size_t(p.interfaceCount) * 4));
      Check(SameBytes(p.arrayConstantWords, d.arrayConstantWords, size_t(p.arrayConstantCount) * 4));
      // A record put past the bound, as the renderer's rewrite does.
      const SPIRVParseIdRecord rec = {SPIRV_KIND_POINTER, 1, 2};
      if (SPIRVParse_PutId(&d, d.bound + 300, rec)) {
         Check(SameBytes(SPIRVParse_Record(&d, d.bound + 300), &rec, sizeof rec));
      }
      SPIRVParse_Destroy(&d);
   }

   uint32_t version = 0, generator = 0;
   SPIRVParse_ReadHeader(&p, &version, &generator);
   SPIRVParse_Destroy(&p);
   return 0;
}
