// Local preferences as the settings reader and the -s option use them: a thin
// layer over the base library's Preference_ store (a key=value file named by
// CORVEL_PREFERENCES plus overrides; keys without case), with the value
// parsing that the record writer shares.
#pragma once

#include <cstdint>
#include <map>
#include <string>

bool QELConfigPrefs_SetFromString(const char *keyValue);  // "key=value"
void QELConfigPrefs_Set(const char *key, const char *value);
void QELConfigPrefs_Clear(void);
void QELConfigPrefs_LoadEnvFile(void);
bool QELConfigPrefs_GetBool(const char *key, bool dflt);
int32_t QELConfigPrefs_GetTriState(const char *key, int32_t dflt);
int32_t QELConfigPrefs_GetLong(const char *key, int32_t dflt);
int64_t QELConfigPrefs_GetInt64(const char *key, int64_t dflt);
// A copy owned by the caller (free()), or NULL when absent and dflt is NULL.
char *QELConfigPrefs_GetString(const char *key, const char *dflt);
void QELConfigPrefs_Log(void);

// Value parsing shared with the record writer.
bool QELConfigPrefs_ParseBool(const std::string &v, bool *out);
bool QELConfigPrefs_ParseInt64(const std::string &v, int64_t *out);

// The raw value of a key; FALSE when absent.
bool QELConfigPrefs_Lookup(const char *key, std::string *out);
