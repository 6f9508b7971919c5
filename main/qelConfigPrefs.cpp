/*
 * Passes preference reads and writes on to the Preference_ store and turns text into booleans and
 * integers. The typed getters leave parsing and defaults to the store, while Lookup reports
 * absence to its caller. The two parsers do not touch the store and leave the output alone when
 * they fail.
 */
#include "main/qelConfigPrefs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/qelbase/preference.h"

namespace {

std::string Trim(const std::string &s)
{
   size_t b = s.find_first_not_of(" \t\r\n");
   if (b == std::string::npos) {
      return "";
   }
   size_t e = s.find_last_not_of(" \t\r\n");
   return s.substr(b, e - b + 1);
}

}  // namespace

bool QELConfigPrefs_ParseBool(const std::string &v, bool *out)
{
   std::string t = Trim(v);
   for (const char *s : {"TRUE", "1", "yes"}) {
      if (strcasecmp(t.c_str(), s) == 0) {
         *out = true;
         return true;
      }
   }
   for (const char *s : {"FALSE", "0", "no"}) {
      if (strcasecmp(t.c_str(), s) == 0) {
         *out = false;
         return true;
      }
   }
   return false;
}

bool QELConfigPrefs_ParseInt64(const std::string &v, int64_t *out)
{
   std::string t = Trim(v);
   // Empty text must be refused here: strtoll would return 0 with end at the terminator, which
   // passes the later check.
   if (t.empty()) {
      return false;
   }
   // strtoll sets errno on overflow but does not reset it on success, so an old value would look
   // like a failure.
   errno = 0;
   char *end = nullptr;
   // Base 0 honours prefixes, so "0x10" gives 16 and "010" gives 8; "12k" stops at the k and is
   // refused.
   long long n = strtoll(t.c_str(), &end, 0);
   if (errno != 0 || *end != '\0') {
      return false;
   }
   *out = n;
   return true;
}

bool QELConfigPrefs_Lookup(const char *key, std::string *out)
{
   if (Preference_NotSet(key)) {
      return false;
   }
   char *v = Preference_GetString(nullptr, key);
   if (v == nullptr) {
      return false;
   }
   *out = v;
   free(v);
   return true;
}

void QELConfigPrefs_Set(const char *key, const char *value)
{
   std::string kv = std::string(key) + "=" + value;
   Preference_SetFromString(kv.c_str(), true);
}

bool QELConfigPrefs_SetFromString(const char *keyValue)
{
   return strchr(keyValue, '=') != nullptr && Preference_SetFromString(keyValue, true);
}

void QELConfigPrefs_Clear(void)
{
   Preference_Exit();
}

void QELConfigPrefs_LoadEnvFile(void)
{
   Preference_Init();
}

bool QELConfigPrefs_GetBool(const char *key, bool dflt)
{
   return Preference_GetBool(dflt, key);
}

int32_t QELConfigPrefs_GetTriState(const char *key, int32_t dflt)
{
   return Preference_GetTriState(dflt, key);
}

int32_t QELConfigPrefs_GetLong(const char *key, int32_t dflt)
{
   return Preference_GetLong(dflt, key);
}

int64_t QELConfigPrefs_GetInt64(const char *key, int64_t dflt)
{
   return Preference_GetInt64(dflt, key);
}

char *QELConfigPrefs_GetString(const char *key, const char *dflt)
{
   // The store takes the default first; both arguments are strings, so swapping them would still
   // compile.
   return Preference_GetString(dflt, key);
}

void QELConfigPrefs_Log(void)
{
   Preference_Log();
}
