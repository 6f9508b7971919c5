// Settings block: loading from the peer, the local reader of features-output
// mode, log levels and freeing.

#include "public/qelConfig.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "main/qelHost.h"
#include "main/settings-seam.h"
#include "main/qelConfigPrefs.h"
#include "main/qelMain.h"
#include "platform/qelbase/dictionary.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

// Aligned to a page so that Protect can make the block read-only without touching its neighbours.
// Code that writes a field must lift the protection first.
alignas(4096) QELConfigBlock QELConfig;

namespace {
// Features-output mode (-o) decides where the settings come from; it is kept
// here so that the settings library stands on its own.
bool gOutputFeatures;
}  // namespace

void QEL_SetOutputFeatures(void)
{
   gOutputFeatures = true;
}

bool QEL_GetOutputFeatures(void)
{
   return gOutputFeatures;
}

namespace {

constexpr QELConfigRow kRows[] = {
#include "main/qelConfigRows.inc"
};

// Evaluated at compile time: the check below stops the build when a string row is added or removed
// without adjusting the constant.
constexpr size_t CountStrings()
{
   size_t n = 0;
   for (const auto &r : kRows) {
      n += r.type == QELCFG_T_STRING;
   }
   return n;
}
static_assert(CountStrings() == QELCONFIG_NUM_STRINGS);

// Fields that the sandbox never takes from the peer.
struct ClearedField {
   uint32_t offset;
   uint32_t width;
};
constexpr ClearedField kNotFromPeer[] = {
   {0x214, 1},  // qel.require3dRendererAvailable
   {0x228, 1},  // qel.requireISBRenderer
   {0x6C0, 4},  // qel.backendSwitchStress
   {0x258, 4},  // constant field
   {0x10, 1},
   {0x784, 2},
};
// The end is exclusive: 0x70, or 112, bytes are cleared after a record is copied in.
constexpr uint32_t kScratchBegin = 0x788;
constexpr uint32_t kScratchEnd = 0x7F8;
constexpr uint32_t kUnsafeFeatures = 0x8F;
constexpr uint32_t kRendererKeysBegin = 0x208;  // qel.prefer3dRenderer
// Also exclusive: one past the single byte at 0x228.
constexpr uint32_t kRendererKeysEnd = 0x229;    // after qel.requireISBRenderer

uint8_t *Bytes(QELConfigBlock *b)
{
   return reinterpret_cast<uint8_t *>(b);
}

// Nothing checks that the value fits. In a one-byte field 0x1FF becomes 0xFF, and -1 is stored as
// 0xFF too, which QELConfig_GetRowValue turns back into -1 only for a signed row type.
void StoreValue(QELConfigBlock *b, const QELConfigRow &row, int64_t v)
{
   // Little-endian: the low `width` bytes of the value.
   memcpy(Bytes(b) + row.offset, &v, row.width);
}

char **StringSlot(QELConfigBlock *b, const QELConfigRow &row)
{
   return reinterpret_cast<char **>(Bytes(b) + row.offset);
}

char *LoadSlot(const QELConfigBlock *b, const QELConfigRow &row)
{
   char *p;
   memcpy(&p, reinterpret_cast<const uint8_t *>(b) + row.offset, sizeof p);
   return p;
}

void StoreSlot(QELConfigBlock *b, const QELConfigRow &row, char *p)
{
   memcpy(StringSlot(b, row), &p, sizeof p);
}

// Where the reader takes key values from: the local preferences, or the
// peer's key/value map in the record writer.
struct KeySource {
   bool (*lookup)(void *ctx, const char *key, std::string *out);
   void *ctx;

   // Falls back to the default both when the key is absent and when its text does not parse.
   bool Bool(const char *key, bool dflt) const
   {
      std::string v;
      bool b;
      return lookup(ctx, key, &v) && QELConfigPrefs_ParseBool(v, &b) ? b : dflt;
   }
   // The boolean forms are tried first and give 0 or 1. Of the numbers that are not booleans only
   // -1 is accepted; another one yields the default, as does text that does not parse.
   int32_t Tri(const char *key, int32_t dflt) const
   {
      std::string v;
      bool b;
      int64_t n;
      if (!lookup(ctx, key, &v)) {
         return dflt;
      }
      if (QELConfigPrefs_ParseBool(v, &b)) {
         return b ? 1 : 0;
      }
      return QELConfigPrefs_ParseInt64(v, &n) && n == -1 ? -1 : dflt;
   }
   int64_t Int64(const char *key, int64_t dflt) const
   {
      std::string v;
      int64_t n;
      return lookup(ctx, key, &v) && QELConfigPrefs_ParseInt64(v, &n) ? n : dflt;
   }
   int32_t Long(const char *key, int32_t dflt) const
   {
      // Keeps the low 32 bits of a larger number: 4294967297 becomes 1.
      return (int32_t)Int64(key, dflt);
   }
};

bool PrefsLookup(void *, const char *key, std::string *out)
{
   return QELConfigPrefs_Lookup(key, out);
}

bool MapLookup(void *ctx, const char *key, std::string *out)
{
   auto *m = static_cast<const std::map<std::string, std::string> *>(ctx);
   auto it = m->find(key);
   if (it == m->end()) {
      return false;
   }
   *out = it->second;
   return true;
}

// Computes the fields that depend on more than one key or on special rules. The case is picked by
// the field's offset, so a new derived row needs a case here, and a row that moves needs its
// number changed; otherwise the process stops at NOT_REACHED.
int64_t DerivedValue(const KeySource &src, const QELConfigRow &row)
{
   switch (row.offset) {
   case 0xE6:
      return src.Bool(row.key, true) && src.Bool("pref.allowKeyboardUngrab", true);
   case 0x268:
      // The verbose key, when on, forces 1 even if the row's own key is off.
      return src.Bool("qel.renderops.verboseLogCaps", false) ? 1 : src.Bool(row.key, true);
   case 0x2A4:
      return src.Long("qel.x.screenSaverTimeout", 0);
   case 0x2B8:
      return src.Bool(row.key, false) || src.Bool("qel.gl.allowUnsupportedDrivers", false);
   case 0x4B4:
      return src.Bool("qel.mtl.enableFL11_1", false) ? 1 : src.Tri(row.key, -1);
   case 0x5F5:
      return src.Bool("vga.noSHM", false) || src.Bool("svga.noSHM", false) ||
             src.Bool("xinfo.noSHM", false);
   case 0x768:
      // The shadow-all key forces 24 and hides the row's own key, which otherwise applies with a
      // default of 3.
      return src.Bool("qel.sandbox.log.tarxShadowAll", false) ? 24 : src.Long(row.key, 3);
   default:
      NOT_REACHED();
   }
}

// Reads one row. Strings: `strings` collects them (writer) or the slot gets
// a copy owned by the block (local reader).
void ReadRow(const KeySource &src, QELConfigBlock *b, const QELConfigRow &row,
             std::map<std::string, std::string> *strings)
{
   switch (row.reader) {
   case QELCFG_R_LOADED:
   case QELCFG_R_LOGALL:
   case QELCFG_R_LOGLEVEL:
      return;  // set at the end, or by the log-level step
   case QELCFG_R_CONST:
      // Takes the table's value and never asks the source, so a key of this kind cannot be
      // overridden.
      StoreValue(b, row, row.defaultValue);
      return;
   case QELCFG_R_BOOL:
   case QELCFG_R_CFGBOOL:
      StoreValue(b, row, src.Bool(row.key, row.defaultValue != 0));
      return;
   case QELCFG_R_TRI:
      StoreValue(b, row, src.Tri(row.key, (int32_t)row.defaultValue));
      return;
   case QELCFG_R_LONG:
      StoreValue(b, row, src.Long(row.key, (int32_t)row.defaultValue));
      return;
   case QELCFG_R_INT64:
   case QELCFG_R_CFGLONG:
      StoreValue(b, row, src.Int64(row.key, row.defaultValue));
      return;
   case QELCFG_R_DERIVED:
      StoreValue(b, row, DerivedValue(src, row));
      return;
   case QELCFG_R_STRING:
   case QELCFG_R_PATH:
   case QELCFG_R_DICT: {
#if QEL_BUILD_DEBUG
      // The process reads its own settings: each string's (key, field) pair
      // is checked against the table.
      if (strings == nullptr && row.reader != QELCFG_R_DICT) {
         QELConfig_ReadValidatedString(StringSlot(b, row), row.key, row.defaultString);
         return;
      }
#endif
      std::string v;
      // Dictionary-only rows are looked up just by the writer. The local reader skips the lookup
      // and leaves their slot NULL, and they get no default in either case.
      bool have = (strings != nullptr || row.reader != QELCFG_R_DICT) && src.lookup(src.ctx, row.key, &v);
      if (!have && row.reader != QELCFG_R_DICT && row.defaultString != nullptr) {
         v = row.defaultString;
         have = true;
      }
      if (strings != nullptr) {
         // A string with neither a value nor a default stays out of the map. The key is then
         // absent from the dictionary, and the loading side stores NULL.
         if (have) {
            (*strings)[row.key] = v;
         }
      } else {
         // The slot gets its own heap copy, because FreeStrings later passes it to free.
         StoreSlot(b, row, have ? strdup(v.c_str()) : nullptr);
      }
      return;
   }
   }
}

enum class RowSet { General, Renderer, GL, All };

// Sorts a row into a set: the renderer range goes by offset and wins over the GL key prefixes, and
// what remains is general. Each row is thus in exactly one of the three sets, so the three passes
// of QELConfig_Read cover the table without reading a string twice, which would leak the first
// copy.
bool InSet(const QELConfigRow &row, RowSet set)
{
   bool renderer = row.offset >= kRendererKeysBegin && row.offset < kRendererKeysEnd;
   // Rows without a key must be sorted out before the prefixes are compared.
   bool gl = row.key != nullptr &&
             (strncmp(row.key, "qel.gl.", 7) == 0 || strncmp(row.key, "targl.", 6) == 0);
   switch (set) {
   case RowSet::Renderer:
      return renderer;
   case RowSet::GL:
      return gl && !renderer;
   case RowSet::General:
      return !renderer && !gl;
   case RowSet::All:
      return true;
   }
   return false;
}

void ReadRows(const KeySource &src, QELConfigBlock *b, RowSet set,
              std::map<std::string, std::string> *strings)
{
   for (const auto &row : kRows) {
      if (InSet(row, set)) {
         ReadRow(src, b, row, strings);
      }
   }
}

// Clearing each slot after the free makes a second call harmless, as free accepts NULL.
void FreeStrings(QELConfigBlock *b)
{
   for (const auto &row : kRows) {
      if (row.type == QELCFG_T_STRING) {
         free(LoadSlot(b, row));
         StoreSlot(b, row, nullptr);
      }
   }
}

void Protect(bool readOnly)
{
   // A page size other than 4096 leaves the block unprotected.
   QELHost_MemProtect(&QELConfig, 4096, readOnly);
}

// The log library's group levels.
int BuiltinGetLevel(const char *group)
{
   // A group unknown to the log library gives -1, which QELConfig_ApplyLogLevels tells apart from
   // a real level.
   int n = Log_LookupGroupNumber(group);
   return n < 0 ? -1 : Log_GetLogLevel((uint32_t)n);
}

void BuiltinSetLevel(const char *group, int level)
{
   int n = Log_LookupGroupNumber(group);
   if (n >= 0) {
      Log_SetLogLevel((uint32_t)n, level);
   }
}

const QELConfigLogLevelOps kBuiltinLevels = {BuiltinGetLevel, BuiltinSetLevel};
const QELConfigLogLevelOps *gLevelOps = &kBuiltinLevels;

int LevelFor(int64_t v)
{
   // Turns a setting into a log level: 0 gives 5, 1 gives 9, 15 gives 23, and larger settings stay
   // at 23.
   return v == 0 ? 5 : (int)std::min<int64_t>(v + 8, 23);
}

// The runtime core reads these settings through its own accessors.
void PushRuntimeSettings(void)
{
   // These setters pass on values, so a later change in the block is not seen until this runs
   // again. Both load paths therefore call it last, once the block is complete.
   QELSetting_SetSwLlvmMemory(QELConfig.qel_sw_llvmMemory);
   QELSetting_SetLogMemMgrUsage(QELConfig.qel_logMemMgrUsage != 0);
   QELSetting_SetLogMemMgrUsageFrequency(QELConfig.qel_logMemMgrUsageFrequency);
   QELSetting_SetLogMemMgrUsageDelta(QELConfig.qel_logMemMgrUsageDelta);
   QELSetting_SetStatsEnableTiming(QELConfig.qelStats_enableTiming != 0);
   QELSetting_SetStatsEnabled(QELConfig.stats_enabled != 0);
   QELSetting_SetEnableStatsHotkey(QELConfig.qel_enableStatsHotkey != 0);
   QELSetting_SetSandboxLogStats(QELConfig.qel_sandbox_logStats != 0);
}

}  // namespace

const char *const QELConfig_LogGroups[QELCONFIG_NUM_LOG_GROUPS] = {
   "qel",      "qelHostCursor", "qelMouse",          "qelKeyboard", "qelClient",
   "qelInput", "qelFrame",      "qelServer",         "qelRenderOps", "qelSWB",
   "qelCursorPosition", "qvnc", "qelDX11Window", "qelVulkanCmds", "qsvga",
};

std::span<const QELConfigRow> QELConfig_Rows()
{
   return kRows;
}

const QELConfigRow *QELConfig_FindRow(const char *key)
{
   for (const auto &row : kRows) {
      if (row.key != nullptr && strcmp(row.key, key) == 0) {
         return &row;
      }
   }
   return nullptr;
}

// Reads signed types through a signed variable so that -1 stays -1, while the other types are
// widened with zeros: the byte 0xFF gives -1 as TRI8 but 255 as an unsigned type. String rows give
// 0, as their slot holds a pointer and not a number.
int64_t QELConfig_GetRowValue(const QELConfigBlock &block, const QELConfigRow &row)
{
   const uint8_t *p = reinterpret_cast<const uint8_t *>(&block) + row.offset;
   switch (row.type) {
   case QELCFG_T_TRI8: {
      int8_t v;
      memcpy(&v, p, 1);
      return v;
   }
   case QELCFG_T_TRI32:
   case QELCFG_T_S32: {
      int32_t v;
      memcpy(&v, p, 4);
      return v;
   }
   case QELCFG_T_S64: {
      int64_t v;
      memcpy(&v, p, 8);
      return v;
   }
   case QELCFG_T_STRING:
      return 0;
   default: {
      uint64_t v = 0;
      memcpy(&v, p, row.width);
      return (int64_t)v;
   }
   }
}

void QELConfig_SetLogLevelOps(const QELConfigLogLevelOps *ops)
{
   // NULL puts the log library's own operations back.
   gLevelOps = ops != nullptr ? ops : &kBuiltinLevels;
}

int QELConfig_GetGroupLevel(const char *group)
{
   return BuiltinGetLevel(group);
}

void QELConfig_LoadFromBuffer(const void *record, const void *dictBlob, size_t dictLen)
{
   Dictionary *dict = Dictionary_Create();
   // The dictionary is parsed before the block is touched, so bad input never leaves the block
   // half replaced.
   if (!Dictionary_LoadFromBuffer(dict, dictBlob, dictLen, 0)) {
      Dictionary_Free(dict);
      Panic("QELConfig: Bad settings dictionary\n");
   }

   // Work on a private copy: the peer may change its buffer at any time.
   alignas(8) static uint8_t copy[QELCONFIG_SIZE];
   // Reads QELCONFIG_SIZE bytes, so the caller must supply a full record. The copy is static and
   // shared between calls; two loads must not overlap.
   memcpy(copy, record, sizeof copy);
   for (const auto &f : kNotFromPeer) {
      memset(copy + f.offset, 0, f.width);
   }

   Protect(false);
   // Must happen before the block is overwritten, while the slots still hold the old strings;
   // afterwards their addresses would be lost.
   if (QELConfig.loaded != 0) {
      FreeStrings(&QELConfig);
   }
   memcpy(&QELConfig, copy, sizeof copy);
   memset(Bytes(&QELConfig) + kScratchBegin, 0, kScratchEnd - kScratchBegin);
   // The peer's pointer slots mean nothing here: every slot comes from the
   // dictionary (NULL when the key is absent).
   for (const auto &row : kRows) {
      if (row.type == QELCFG_T_STRING) {
         // The dictionary is freed right after this loop and FreeStrings later frees each slot, so
         // a slot must own its string.
         StoreSlot(&QELConfig, row, Dict_GetString(dict, nullptr, row.key));
      }
   }
   Dictionary_Free(dict);
   // Set here whatever the record held, because the next load relies on it to decide whether there
   // are strings to free.
   QELConfig.loaded = 1;
   Protect(true);
   PushRuntimeSettings();
}

void QELConfig_ReadRendererKeys(void)
{
   // These keys come from the local preferences only in features-output mode. The block must be
   // writable at this point, which QELConfig_Read sees to.
   VERIFY(QEL_GetOutputFeatures());
   ReadRows(KeySource{PrefsLookup, nullptr}, &QELConfig, RowSet::Renderer, nullptr);
}

void QELConfig_ReadGLKeys(void)
{
   ReadRows(KeySource{PrefsLookup, nullptr}, &QELConfig, RowSet::GL, nullptr);
}

// Reads the log settings from the local preferences in both modes, replacing the values that came
// with the peer's record. It writes to the block, so the caller must have lifted the protection.
void QELConfig_ApplyLogLevels(void)
{
   KeySource src{PrefsLookup, nullptr};
   int64_t all = std::max(src.Int64("loglevel.qelAll", 0), src.Int64("loglevel.qelAll.mtt", 0));
   QELConfig.loglevel_qelAll = (uint32_t)all;
   int base = LevelFor(all);
   for (const char *group : QELConfig_LogGroups) {
      std::string key = std::string("loglevel.") + group;
      int64_t v = src.Int64(key.c_str(), 0);
      const QELConfigRow *row = QELConfig_FindRow(key.c_str());
      // Each name in QELConfig_LogGroups needs a matching "loglevel." row in the table; a name
      // added without one stops the process here.
      VERIFY(row != nullptr);
      StoreValue(&QELConfig, *row, v);
      // The common setting is a floor for each group. With qelAll at 1 the base is 9; a group set
      // to 3 gets 11, and one left at 0 gets 9.
      int level = std::max(base, LevelFor(v));
      int cur = gLevelOps->getLevel(group);
      // Never lowers a level: with 11 wanted, a group at 5 rises to 11 and one at 15 stays there.
      gLevelOps->setLevel(group, cur != -1 && cur > level ? cur : level);
   }
}

void QELConfig_Read(void)
{
   if (QEL_GetOutputFeatures()) {
      Protect(false);
      if (QELConfig.loaded != 0) {
         FreeStrings(&QELConfig);
      }
      // Follows FreeStrings, since it wipes the string slots. It also gives fields that no row
      // covers a known value.
      memset(&QELConfig, 0, sizeof QELConfig);
      ReadRows(KeySource{PrefsLookup, nullptr}, &QELConfig, RowSet::General, nullptr);
      QELConfig_ReadRendererKeys();
      QELConfig_ReadGLKeys();
      Bytes(&QELConfig)[kUnsafeFeatures] = 0;
      QELConfig.loaded = 1;
   } else {
      // The values are already in the block from QELConfig_LoadFromBuffer; it is only made
      // writable for the log levels.
      Protect(false);
   }
   QELConfig_ApplyLogLevels();
   Protect(true);
   PushRuntimeSettings();
   // The branch above clears this byte in features-output mode, so the message can only come from
   // a loaded record.
   if (Bytes(&QELConfig)[kUnsafeFeatures] != 0) {
      Log("QELConfig: QEL UnsafeFeatures are enabled.\n");
   }
}

// Leaves the block writable; the next load or read protects it again. With the loaded flag at 0
// that load skips the freeing.
void QELConfig_Free(void)
{
   Protect(false);
   QELConfig.loaded = 0;
   FreeStrings(&QELConfig);
}

void QELConfig_WriteDictionary(void)
{
   // The sandbox never writes settings back to the peer.
   VERIFY(false);
}

// Produces the two inputs that QELConfig_LoadFromBuffer takes, from a plain key/value map. Numbers
// go into the record at their offsets. Strings go into the dictionary alone, and their slots in
// the record stay zero, as a pointer would mean nothing to the reader.
void QELConfig_WriteRecord(const std::map<std::string, std::string> &values,
                           QELConfigBlock *record, std::vector<uint8_t> *dictBlob)
{
   memset(record, 0, sizeof *record);
   std::map<std::string, std::string> strings;
   KeySource src{MapLookup, const_cast<std::map<std::string, std::string> *>(&values)};
   ReadRows(src, record, RowSet::All, &strings);
   for (const auto &row : kRows) {
      if (row.reader == QELCFG_R_LOGALL || row.reader == QELCFG_R_LOGLEVEL) {
         // ReadRow skips the log rows, so they are filled here. The raw setting is stored, not the
         // level that LevelFor derives from it.
         StoreValue(record, row, src.Int64(row.key, 0));
      }
   }
   Bytes(record)[kUnsafeFeatures] = 0;
   record->loaded = 1;
   Dictionary *dict = Dictionary_Create();
   for (const auto &[k, v] : strings) {
      VERIFY(Dictionary_Set(dict, k.c_str(), v.c_str()));
   }
   void *data = nullptr;
   size_t length = 0;
   VERIFY(Dictionary_WriteToBuffer(dict, &data, &length));
   Dictionary_Free(dict);
   const uint8_t *bytes = static_cast<const uint8_t *>(data);
   // The bytes are copied into the caller's vector, so the buffer handed out by the dictionary can
   // be freed right away.
   dictBlob->assign(bytes, bytes + length);
   free(data);
}
