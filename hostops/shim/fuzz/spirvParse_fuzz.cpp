// Feeds arbitrary words to the SPIR-V parser, then exercises what the
// renderer does with a parse: lookups of every id and of the ids that the
// words name, walks of the maps, and a second header read.
#include <cstdint>
#include <cstring>
#include <vector>

#include "public/spirvParse.h"

namespace {

void Visit(void *key, void *value, void *clientData)
{
   auto *p = static_cast<SPIRVParseContext *>(clientData);
   uint32_t id;
   std::memcpy(&id, key, 4);
   SPIRVParseLookup l = SPIRVParse_LookupId(p, id);
   if (l.record != nullptr && l.related.any != nullptr) {
      // Touch the related record so that a stale pointer shows up.
      volatile uint8_t first = *static_cast<const volatile uint8_t *>(l.related.any);
      (void)first;
   }
   SPIRVParse_LookupDecoration(p, id);
   (void)value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::vector<uint32_t> words(size / 4);
   if (!words.empty()) {
      std::memcpy(words.data(), data, words.size() * 4);
   }
   SPIRVParseContext p;
   if (!SPIRVParse_Init(&p, words.empty() ? nullptr : words.data(), uint32_t(words.size()))) {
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
   uint32_t version = 0, generator = 0;
   SPIRVParse_ReadHeader(&p, &version, &generator);
   SPIRVParse_Destroy(&p);
   return 0;
}
