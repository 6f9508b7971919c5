// The debug build's check of the string settings that the process reads
// itself (features-output mode): every (key, field) pair must be one of the
// string rows of the settings table, the same rows that map the peer's
// string settings.
#include <cstdint>
#include <cstring>

#include "main/qelConfigPrefs.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"

#if QEL_BUILD_DEBUG

bool QELConfig_IsStringSetting(const char *key, char *const *field)
{
   const uintptr_t base = reinterpret_cast<uintptr_t>(&QELConfig);
   const uintptr_t at = reinterpret_cast<uintptr_t>(field);
   if (key == nullptr || at < base || at - base >= sizeof QELConfig) {
      return false;
   }
   const uint32_t offset = uint32_t(at - base);
   for (const QELConfigRow &row : QELConfig_Rows()) {
      if (row.type == QELCFG_T_STRING && row.offset == offset && strcmp(row.key, key) == 0) {
         return true;
      }
   }
   return false;
}

void QELConfig_ReadValidatedString(char **field, const char *key, const char *dflt)
{
   if (!QELConfig_IsStringSetting(key, field)) {
      Panic("QELConfig: Unknown QELConfig string: %s\n", key);
   }
   char *value = QELConfigPrefs_GetString(key, dflt);
   memcpy(field, &value, sizeof value);
}

#endif
