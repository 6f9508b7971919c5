// Settings read by the runtime core (memory manager, statistics).
//
// Each setting has one accessor that answers its documented default until the
// settings block is wired in; tests (and later the configuration loader) set a
// value with the matching setter and go back to the defaults with
// QELSetting_ResetAll. The accessors are plain reads: a setting changes only
// before the component that reads it powers on.
//
//    key                               accessor                        default
//    qel.sw.llvmMemory                 QELSetting_SwLlvmMemory         50331648
//    qel.logMemMgrUsage                QELSetting_LogMemMgrUsage       FALSE
//    qel.logMemMgrUsageFrequency       QELSetting_LogMemMgrUsageFrequency 30 (s)
//    qel.logMemMgrUsageDelta           QELSetting_LogMemMgrUsageDelta  4194304
//    qel.memMgr.panicOnLeak            QELSetting_MemMgrPanicOnLeak    FALSE
//    qelStats.enableTiming             QELSetting_StatsEnableTiming    FALSE
//    stats.enabled                     QELSetting_StatsEnabled         TRUE
//    qel.enableStatsHotkey             QELSetting_EnableStatsHotkey    FALSE
//    qel.sandbox.logStats              QELSetting_SandboxLogStats      FALSE
#pragma once

#include <cstdint>

#define QEL_RUNTIME_SETTINGS(X)                                                                    \
   X(int64_t, SwLlvmMemory, "qel.sw.llvmMemory", 50331648)                                         \
   X(bool, LogMemMgrUsage, "qel.logMemMgrUsage", false)                                            \
   X(int64_t, LogMemMgrUsageFrequency, "qel.logMemMgrUsageFrequency", 30)                          \
   X(int64_t, LogMemMgrUsageDelta, "qel.logMemMgrUsageDelta", 4194304)                             \
   X(bool, MemMgrPanicOnLeak, "qel.memMgr.panicOnLeak", false)                                     \
   X(bool, StatsEnableTiming, "qelStats.enableTiming", false)                                      \
   X(bool, StatsEnabled, "stats.enabled", true)                                                    \
   X(bool, EnableStatsHotkey, "qel.enableStatsHotkey", false)                                      \
   X(bool, SandboxLogStats, "qel.sandbox.logStats", false)

#define QEL_SETTING_DECLARE_(type, name, key, def)                                                 \
   type QELSetting_##name(void);                                                                   \
   void QELSetting_Set##name(type value);
QEL_RUNTIME_SETTINGS(QEL_SETTING_DECLARE_)
#undef QEL_SETTING_DECLARE_

// Every setting above back to its default.
void QELSetting_ResetAll(void);
