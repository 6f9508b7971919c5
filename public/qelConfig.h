// The settings block: one 6144-byte record with a field per configuration
// key, loaded from the peer at channel power-on (or read from the local
// preferences in features-output mode) and read directly everywhere.
// Field names are the keys with '.' written as '_'. The first page is
// read-only between loading and freeing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "public/qelBuild.h"
#include "public/qelConfigBlock.h"  // generated from main/qelConfigTable.tsv

enum QELConfigType : uint8_t {
   QELCFG_T_U8,
   QELCFG_T_U16,
   QELCFG_T_U32,
   QELCFG_T_U64,
   QELCFG_T_BOOL,
   QELCFG_T_BOOL32,
   QELCFG_T_TRI8,
   QELCFG_T_TRI32,
   QELCFG_T_S32,
   QELCFG_T_S64,
   QELCFG_T_STRING,
};

enum QELConfigReader : uint8_t {
   QELCFG_R_LOADED,   // byte 0, set once the block holds settings
   QELCFG_R_CONST,    // no key: fixed value in a locally read block
   QELCFG_R_BOOL,
   QELCFG_R_TRI,
   QELCFG_R_LONG,
   QELCFG_R_INT64,
   QELCFG_R_STRING,
   QELCFG_R_PATH,
   QELCFG_R_DICT,     // string taken from the peer's dictionary only
   QELCFG_R_CFGBOOL,  // read from the virtual machine's configuration
   QELCFG_R_CFGLONG,
   QELCFG_R_DERIVED,  // computed from other keys by the local reader
   QELCFG_R_LOGALL,   // log levels: read locally in every mode
   QELCFG_R_LOGLEVEL,
};

struct QELConfigRow {
   uint32_t offset;
   uint8_t width;
   QELConfigType type;
   QELConfigReader reader;
   const char *key;            // nullptr for fields without a key
   int64_t defaultValue;       // numbers and booleans
   const char *defaultString;  // strings (nullptr = NULL)
};

constexpr size_t QELCONFIG_SIZE = 6144;
constexpr size_t QELCONFIG_NUM_STRINGS = 30;
constexpr size_t QELCONFIG_NUM_LOG_GROUPS = 15;

extern QELConfigBlock QELConfig;

std::span<const QELConfigRow> QELConfig_Rows();
const QELConfigRow *QELConfig_FindRow(const char *key);
extern const char *const QELConfig_LogGroups[QELCONFIG_NUM_LOG_GROUPS];

// Loads the peer's record and the dictionary of string settings. Both are peer
// data: the record is copied before use, its pointer slots are ignored, and
// a blob that the dictionary reader refuses is a Panic.
void QELConfig_LoadFromBuffer(const void *record, const void *dictBlob, size_t dictLen);
void QELConfig_Read(void);
void QELConfig_ApplyLogLevels(void);
void QELConfig_ReadRendererKeys(void);
void QELConfig_ReadGLKeys(void);
void QELConfig_Free(void);
void QELConfig_WriteDictionary(void);

#if QEL_BUILD_DEBUG
// Is (key, field) one of the string rows? `field` is the address of a string
// slot in QELConfig; a row matches on its offset and its key.
bool QELConfig_IsStringSetting(const char *key, char *const *field);
// The local reader's read of one string setting in the debug build: a pair
// that is no row stops the process ("QELConfig: Unknown QELConfig string:");
// otherwise the field gets the preference's value, or a copy of the default
// (NULL when both are absent).
void QELConfig_ReadValidatedString(char **field, const char *key, const char *dflt);
#endif

// Reads a field by its row (tests, the writer): the value widened to int64
// (strings: 0).
int64_t QELConfig_GetRowValue(const QELConfigBlock &block, const QELConfigRow &row);

// Peer side: fills a record and its dictionary blob from a key/value map, with
// the same rules as the local reader (defaults, derived rows, constants).
// Strings go only into the dictionary; their slots in the record stay zero.
void QELConfig_WriteRecord(const std::map<std::string, std::string> &values,
                           QELConfigBlock *record, std::vector<uint8_t> *dictBlob);

// Log-level access used by QELConfig_ApplyLogLevels (the log library's group
// levels); tests may replace it.
struct QELConfigLogLevelOps {
   int (*getLevel)(const char *group);   // -1 when unknown
   void (*setLevel)(const char *group, int level);
};
void QELConfig_SetLogLevelOps(const QELConfigLogLevelOps *ops);
int QELConfig_GetGroupLevel(const char *group);  // from the log library
