#include "main/qelConfigPrefs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <strings.h>

#include "platform/qelbase/log.h"

namespace {

struct CaseLess {
   bool operator()(const std::string &a, const std::string &b) const
   {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
   }
};

std::mutex gLock;
std::map<std::string, std::string, CaseLess> gValues;

std::string Trim(const std::string &s)
{
   size_t b = s.find_first_not_of(" \t\r\n");
   if (b == std::string::npos) {
      return "";
   }
   size_t e = s.find_last_not_of(" \t\r\n");
   return s.substr(b, e - b + 1);
}

bool Lookup(const char *key, std::string *out)
{
   std::lock_guard<std::mutex> g(gLock);
   auto it = gValues.find(key);
   if (it == gValues.end()) {
      return false;
   }
   *out = it->second;
   return true;
}

bool IsSecretKey(const std::string &key)
{
   size_t dot = key.rfind('.');
   std::string last = dot == std::string::npos ? key : key.substr(dot + 1);
   for (auto &c : last) {
      c = (char)tolower((unsigned char)c);
   }
   for (const char *w : {"password", "key", "thumbprint", "secret", "token"}) {
      if (last.find(w) != std::string::npos) {
         return true;
      }
   }
   return false;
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
   if (t.empty()) {
      return false;
   }
   errno = 0;
   char *end = nullptr;
   long long n = strtoll(t.c_str(), &end, 0);
   if (errno != 0 || *end != '\0') {
      return false;
   }
   *out = n;
   return true;
}

bool QELConfigPrefs_Lookup(const char *key, std::string *out)
{
   return Lookup(key, out);
}

void QELConfigPrefs_Set(const char *key, const char *value)
{
   std::lock_guard<std::mutex> g(gLock);
   gValues[Trim(key)] = Trim(value);
}

bool QELConfigPrefs_SetFromString(const char *keyValue)
{
   const char *eq = strchr(keyValue, '=');
   if (eq == nullptr) {
      return false;
   }
   std::string key(keyValue, eq - keyValue);
   QELConfigPrefs_Set(key.c_str(), eq + 1);
   return true;
}

void QELConfigPrefs_Clear(void)
{
   std::lock_guard<std::mutex> g(gLock);
   gValues.clear();
}

void QELConfigPrefs_LoadEnvFile(void)
{
   const char *path = getenv("CORVEL_PREFERENCES");
   if (path == nullptr || *path == '\0') {
      return;
   }
   std::ifstream in(path);
   std::string line;
   while (std::getline(in, line)) {
      std::string t = Trim(line);
      if (t.empty() || t[0] == '#') {
         continue;
      }
      size_t eq = t.find('=');
      if (eq == std::string::npos) {
         continue;
      }
      std::lock_guard<std::mutex> g(gLock);
      // Overrides set on the command line win over the file.
      gValues.emplace(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
   }
}

bool QELConfigPrefs_GetBool(const char *key, bool dflt)
{
   std::string v;
   bool b;
   return Lookup(key, &v) && QELConfigPrefs_ParseBool(v, &b) ? b : dflt;
}

int32_t QELConfigPrefs_GetTriState(const char *key, int32_t dflt)
{
   std::string v;
   bool b;
   return Lookup(key, &v) && QELConfigPrefs_ParseBool(v, &b) ? (b ? 1 : 0) : dflt;
}

int32_t QELConfigPrefs_GetLong(const char *key, int32_t dflt)
{
   std::string v;
   int64_t n;
   return Lookup(key, &v) && QELConfigPrefs_ParseInt64(v, &n) ? (int32_t)n : dflt;
}

int64_t QELConfigPrefs_GetInt64(const char *key, int64_t dflt)
{
   std::string v;
   int64_t n;
   return Lookup(key, &v) && QELConfigPrefs_ParseInt64(v, &n) ? n : dflt;
}

char *QELConfigPrefs_GetString(const char *key, const char *dflt)
{
   std::string v;
   if (Lookup(key, &v)) {
      return strdup(v.c_str());
   }
   return dflt != nullptr ? strdup(dflt) : nullptr;
}

void QELConfigPrefs_Log(void)
{
   std::lock_guard<std::mutex> g(gLock);
   for (const auto &[k, v] : gValues) {
      Log("  %s = %s\n", k.c_str(), IsSecretKey(k) ? "<redacted>" : v.c_str());
   }
}
