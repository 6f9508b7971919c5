/*
 * Keeps key=value settings in a process-wide map and reads them back as booleans, integers or
 * strings. Text from a file or from Preference_SetFromString passes through Split and Put; each
 * getter goes through Lookup, and returns the caller's default when the key is missing or its text
 * does not parse. Keys compare without regard to ASCII case. Put locks for one entry at a time, so
 * another thread can see a file half applied. The Config_ functions forward to their Preference_
 * counterparts.
 */
#include "platform/qelbase/preference.h"

#include "platform/qelbase/log.h"
#include "platform/qelbase/util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

namespace {

struct Value {
   // An override replaces this spelling together with the value.
   std::string key; // as first written, for the log
   std::string value;
};

// Keyed by the lower-cased key. The layer's own lock; never held while logging.
std::mutex gLock;
std::map<std::string, Value> gStore;

std::string Lower(const char *s)
{
   std::string out(s);
   for (char &c : out) {
      // ASCII only, so the result does not depend on the locale; other bytes pass unchanged.
      if (c >= 'A' && c <= 'Z') {
         c = static_cast<char>(c + 32);
      }
   }
   return out;
}

std::string Trim(const std::string &s)
{
   size_t b = s.find_first_not_of(" \t\r\n");
   if (b == std::string::npos) {
      return "";
   }
   size_t e = s.find_last_not_of(" \t\r\n");
   return s.substr(b, e - b + 1);
}

bool Split(const std::string &line, std::string *key, std::string *value)
{
   // The first '=' divides, so a = b=c gives key a and value b=c.
   size_t eq = line.find('=');
   if (eq == std::string::npos) {
      return false;
   }
   *key = Trim(line.substr(0, eq));
   *value = Trim(line.substr(eq + 1));
   // Quotes go after trimming, so blanks inside them survive. The size check keeps a lone quote
   // from counting as both ends.
   if (value->size() >= 2 && value->front() == '"' && value->back() == '"') {
      *value = value->substr(1, value->size() - 2);
   }
   return !key->empty();
}

void Put(const std::string &key, const std::string &value, bool override)
{
   std::lock_guard<std::mutex> guard(gLock);
   std::string k = Lower(key.c_str());
   auto it = gStore.find(k);
   // Without override the first value stays, which also makes the first of two equal keys in a
   // file win.
   if (it != gStore.end() && !override) {
      return;
   }
   gStore[k] = Value{key, value};
}

bool Lookup(const char *key, std::string *out)
{
   if (key == nullptr) {
      return false;
   }
   std::lock_guard<std::mutex> guard(gLock);
   auto it = gStore.find(Lower(key));
   if (it == gStore.end()) {
      return false;
   }
   *out = it->second.value;
   return true;
}

bool ParseBool(const std::string &v, bool *out)
{
   static const std::pair<const char *, bool> kWords[] = {
       {"true", true}, {"1", true}, {"yes", true}, {"false", false}, {"0", false}, {"no", false},
   };
   for (const auto &w : kWords) {
      if (strcasecmp(v.c_str(), w.first) == 0) {
         *out = w.second;
         return true;
      }
   }
   return false;
}

bool ParseInt64(const std::string &v, int64_t *out)
{
   if (v.empty()) {
      return false;
   }
   // strtoll reports overflow only through errno, so it must be cleared first. Base 0 reads 0x10
   // as 16 and 010 as 8.
   errno = 0;
   char *end = nullptr;
   long long n = strtoll(v.c_str(), &end, 0);
   // The whole text must be used, so 12abc fails. A leading blank, which quotes can preserve, is
   // refused because strtoll would skip it.
   if (errno != 0 || end == v.c_str() || *end != '\0' || v[0] == ' ') {
      return false;
   }
   *out = n;
   return true;
}

char *Copy(const char *s)
{
   return s == nullptr ? nullptr : UtilSafeStrdup0(s);
}

} // namespace

extern "C" bool Preference_LoadFile(const char *path)
{
   FILE *f = fopen(path, "re");
   if (f == nullptr) {
      return false;
   }
   std::vector<std::pair<std::string, std::string>> entries;
   char *line = nullptr;
   size_t cap = 0;
   // getline reuses and enlarges the same buffer, hence the single free after the loop.
   while (getline(&line, &cap, f) >= 0) {
      std::string l = Trim(line);
      std::string key, value;
      if (l.empty() || l[0] == '#' || !Split(l, &key, &value)) {
         continue;
      }
      entries.emplace_back(key, value);
   }
   free(line);
   fclose(f);
   // File values never replace overrides made before the file was read.
   for (const auto &e : entries) {
      Put(e.first, e.second, false);
   }
   return true;
}

extern "C" bool Preference_Init(void)
{
   const char *path = getenv("CORVEL_PREFERENCES");
   if (path == nullptr || path[0] == '\0') {
      // An unset or empty variable counts as success, with no settings loaded.
      return true;
   }
   if (!Preference_LoadFile(path)) {
      Warning("Preference: cannot read \"%s\" (errno %d)\n", path, errno);
      return false;
   }
   return true;
}

extern "C" void Preference_Exit(void)
{
   std::lock_guard<std::mutex> guard(gLock);
   gStore.clear();
}

extern "C" bool Preference_SetFromString(const char *keyValue, bool override)
{
   std::string key, value;
   if (keyValue == nullptr || !Split(keyValue, &key, &value)) {
      return false;
   }
   Put(key, value, override);
   return true;
}

extern "C" bool Preference_NotSet(const char *key)
{
   std::string v;
   return !Lookup(key, &v);
}

extern "C" bool Preference_GetBool(bool dflt, const char *key)
{
   std::string v;
   bool b;
   // b is read only when both calls succeed; ParseBool leaves it unset otherwise.
   return Lookup(key, &v) && ParseBool(v, &b) ? b : dflt;
}

extern "C" int32_t Preference_GetTriState(int32_t dflt, const char *key)
{
   std::string v;
   bool b;
   return Lookup(key, &v) && ParseBool(v, &b) ? (b ? 1 : 0) : dflt;
}

extern "C" int64_t Preference_GetInt64(int64_t dflt, const char *key)
{
   std::string v;
   int64_t n;
   return Lookup(key, &v) && ParseInt64(v, &n) ? n : dflt;
}

extern "C" int32_t Preference_GetLong(int32_t dflt, const char *key)
{
   std::string v;
   int64_t n;
   // Out of range gives the default, not a clamped or cut value: 4294967296 is not read as 0.
   if (!Lookup(key, &v) || !ParseInt64(v, &n) || n < INT32_MIN || n > INT32_MAX) {
      return dflt;
   }
   return static_cast<int32_t>(n);
}

extern "C" char *Preference_GetString(const char *dflt, const char *key)
{
   std::string v;
   // Value and default alike go through Copy, so the caller treats the result the same way in both
   // cases. A missing key with a null default gives null.
   return Lookup(key, &v) ? Copy(v.c_str()) : Copy(dflt);
}

extern "C" char *Preference_GetPathName(const char *dflt, const char *key)
{
   return Preference_GetString(dflt, key);
}

extern "C" bool Preference_IsSecretKey(const char *key)
{
   if (key == nullptr) {
      return false;
   }
   const char *dot = strrchr(key, '.');
   std::string last = Lower(dot != nullptr ? dot + 1 : key);
   // Only the part after the last dot counts, and a match anywhere in it is enough: tls.privateKey
   // is redacted, key.count is not.
   for (const char *word : {"password", "key", "thumbprint", "secret", "token"}) {
      if (last.find(word) != std::string::npos) {
         return true;
      }
   }
   return false;
}

extern "C" void Preference_Log(void)
{
   std::vector<Value> copy;
   {
      std::lock_guard<std::mutex> guard(gLock);
      for (const auto &e : gStore) {
         copy.push_back(e.second);
      }
   }
   for (const Value &v : copy) {
      Log("Preference: %s = %s\n", v.key.c_str(),
          Preference_IsSecretKey(v.key.c_str()) ? "<redacted>" : v.value.c_str());
   }
}

extern "C" bool Config_GetBool(bool dflt, const char *key)
{
   return Preference_GetBool(dflt, key);
}

extern "C" int32_t Config_GetTriState(int32_t dflt, const char *key)
{
   return Preference_GetTriState(dflt, key);
}

extern "C" int32_t Config_GetLong(int32_t dflt, const char *key)
{
   return Preference_GetLong(dflt, key);
}

extern "C" int64_t Config_GetInt64(int64_t dflt, const char *key)
{
   return Preference_GetInt64(dflt, key);
}

extern "C" char *Config_GetString(const char *dflt, const char *key)
{
   return Preference_GetString(dflt, key);
}
