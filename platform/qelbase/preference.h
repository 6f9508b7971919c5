// Local settings: a key=value file plus overrides.
//
// The file is the one named by the environment variable CORVEL_PREFERENCES
// (no file when unset), read by Preference_Init. Lines are `key = value`;
// blanks around key and value are dropped, a value in double quotes loses its
// quotes, lines starting with '#' and lines without '=' are ignored. Values are
// taken as they stand (no variable expansion). Keys compare without case.
//
// Preference_SetFromString("key=value", TRUE) overrides the file;
// with FALSE it only fills a key that has no value yet.
//
// Readers take (default, key) and answer the default when the key is unset or
// its value does not parse: booleans TRUE/FALSE/1/0/yes/no (any case); numbers
// decimal or 0x-hexadecimal, optionally signed; tri-states are booleans as
// 1/0, and callers pass -1 (the unset value) as the default. Strings come back as heap copies
// (free), or NULL when unset and the default is NULL.
//
// Config_ reads the same store.
#pragma once

#include <cstdint>

extern "C" {
bool Preference_Init(void); // false when the named file cannot be read
void Preference_Exit(void); // forgets every value
bool Preference_LoadFile(const char *path);
bool Preference_SetFromString(const char *keyValue, bool override);
bool Preference_NotSet(const char *key);

bool Preference_GetBool(bool dflt, const char *key);
int32_t Preference_GetTriState(int32_t dflt, const char *key);
int32_t Preference_GetLong(int32_t dflt, const char *key);
int64_t Preference_GetInt64(int64_t dflt, const char *key);
char *Preference_GetString(const char *dflt, const char *key);
char *Preference_GetPathName(const char *dflt, const char *key);

// Logs every setting, "Preference: key = value", sorted by key. Values of keys
// whose last dotted component contains password, key, thumbprint, secret or
// token (any case) are shown as "<redacted>".
void Preference_Log(void);
// True when Preference_Log hides the key's value.
bool Preference_IsSecretKey(const char *key);

bool Config_GetBool(bool dflt, const char *key);
int32_t Config_GetTriState(int32_t dflt, const char *key);
int32_t Config_GetLong(int32_t dflt, const char *key);
int64_t Config_GetInt64(int64_t dflt, const char *key);
char *Config_GetString(const char *dflt, const char *key);
}
