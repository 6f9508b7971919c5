// Fuzz target: a settings record from the peer followed by its dictionary.
// The first 6144 bytes are the record (zero-padded when shorter), the rest
// the dictionary blob.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/qelbase/dictionary.h"
#include "public/qelConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static uint8_t record[QELCONFIG_SIZE];
   size_t n = size < sizeof record ? size : sizeof record;
   memset(record, 0, sizeof record);
   if (n != 0) {
      memcpy(record, data, n);
   }
   const uint8_t *blob = data + n;
   size_t blobLen = size - n;
   // A blob the reader refuses is a Panic in the loader (tested elsewhere).
   Dictionary *dict = Dictionary_Create();
   bool ok = Dictionary_LoadFromBuffer(dict, blob, blobLen, 0);
   Dictionary_Free(dict);
   if (!ok) {
      return 0;
   }
   QELConfig_LoadFromBuffer(record, blob, blobLen);
   for (const auto &row : QELConfig_Rows()) {
      (void)QELConfig_GetRowValue(QELConfig, row);
   }
   QELConfig_Free();
   return 0;
}
