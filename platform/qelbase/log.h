// Logging of the base layer.
//
// Routing. Every line carries a routing value: group << 5 | level. Lower levels
// are more urgent; `Warning` is level 3, `Log` level 5, verbose lines use 6..31.
// `Log` and `Warning` route into group 0. A line passes when its level is at
// most its group's level (every group starts at 5, see Log_SetLogLevel).
//
//    LogV(0xFE0 | 9, ...)       group 127 ("qel"), level 9
//    LogV(0x1140 | 9, ...)      group 138 ("qelFrame"), level 9
//    LogV(5, ...)               group 0, level 5 (same as Log)
//
// Outputs. A line that passes its group is handed to every output:
//  - standard error, for lines whose level is at most the stderr level
//    (Log_SetStderrLevel; 3 until changed, off after Log_Exit). Each line is
//    prefixed like a custom output's prefix: "time level(nn)[+] thread group ";
//  - every custom output added with Log_AddOutput (all passing lines);
//  - the file log of Log_InitWithFileSimpleInt, when one is open.
//
// Lines. One call produces one record. Text that does not end in "\n" leaves
// the thread's line open: the next call on the same thread produces a record
// with the continuation flag set. Text longer than Log_MaxLineLength() bytes is
// cut there.
//
// Throttling (LogThrottled, WarningThrottled, LogVThrottled): each call site
// keeps a LogThrottle (zero-initialised, usually a function-level static). Of
// the calls made on one throttle, the first 10 are logged, then only the
// 100th, 1000th, 10000th, ... (each power of ten); a logged line after
// suppressed ones says how many were suppressed before it. Log_DisableThrottling
// lets every later call through (used by Panic).
//
// Capturing lines in a test: use LogCapture from "platform/qelbase/logCapture.h"
// (adds a custom output for its lifetime and keeps every record), or by hand:
//
//    static void Collect(const LogRecord *r, const char *text, size_t len) {
//       auto *v = static_cast<std::vector<std::string> *>(r->clientData);
//       v->emplace_back(text, len);                      // serialised by the log
//    }
//    std::vector<std::string> lines;
//    LogOutput *out = Log_NewCustomOutputEx("test", Collect, LOG_OUTPUT_ALL, &lines);
//    Log_AddOutput(out);
//    ... code under test ...
//    Log_FreeOutput(out);                                // removes and frees it
//
// Concurrency: any thread may log. Records are delivered one at a time under
// the log's own (recursive, unranked) lock, so an output function may itself
// log; it sees its own nested record delivered before it returns.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Levels.
enum : uint32_t {
   LOG_LEVEL_PANIC = 0,
   LOG_LEVEL_ERROR = 2,
   LOG_LEVEL_WARNING = 3,
   LOG_LEVEL_NOTICE = 4,
   LOG_LEVEL_INFO = 5,
   LOG_LEVEL_VERBOSE = 8, // verbosity v logs at 8 + v
   LOG_LEVEL_MAX = 31,
};

// Groups: routing >> 5. Names are looked up with Log_LookupGroupNumber.
enum : uint32_t {
   LOG_GROUP_DEFAULT = 0,               // "log": Log, Warning, routing values below 32
   LOG_GROUP_QEL = 127,                 // "qel" (0xFE0 | level)
   LOG_GROUP_QEL_HOST_CURSOR = 128,     // "qelHostCursor"
   LOG_GROUP_QEL_MOUSE = 129,           // "qelMouse"
   LOG_GROUP_QEL_KEYBOARD = 130,        // "qelKeyboard"
   LOG_GROUP_QEL_CLIENT = 131,          // "qelClient"
   LOG_GROUP_QEL_INPUT = 132,           // "qelInput"
   LOG_GROUP_QEL_SERVER = 133,          // "qelServer"
   LOG_GROUP_QEL_RENDER_OPS = 134,      // "qelRenderOps"
   LOG_GROUP_QEL_SWB = 135,             // "qelSWB"
   LOG_GROUP_QEL_CURSOR_POSITION = 136, // "qelCursorPosition"
   LOG_GROUP_QEL_DX11_WINDOW = 137,     // "qelDX11Window"
   LOG_GROUP_QEL_FRAME = 138,           // "qelFrame" (0x1140 | level)
   LOG_GROUP_QEL_VULKAN_CMDS = 139,     // "qelVulkanCmds"
   LOG_GROUP_QSVGA = 140,               // "qsvga"
   LOG_GROUP_QVNC = 155,                // "qvnc" (0x1360 | level)
   LOG_GROUP_COUNT = 1024,              // groups at or above this pass at level 5
};

static inline constexpr uint32_t LOG_ROUTING(uint32_t group, uint32_t level)
{
   return group << 5 | (level & 31);
}

// What a custom output receives with every record.
struct LogRecord {
   uint32_t level;         // 0..31
   uint32_t group;         // routing >> 5
   const char *timeText;   // "2026-12-21T17:07:12.345Z" (UTC, ms), "" without LOG_OUTPUT_TIME
   bool continuation;      // continues an open line of this thread
   const char *threadName; // VThread name of the logging thread, "" without LOG_OUTPUT_THREAD
   const char *groupName;  // "qel", "log", ... or the group's decimal number
   void *clientData;       // the output's client data
};

// Writes one record; text is not NUL-terminated at length, and keeps its "\n".
typedef void (*LogCustomWriteFn)(const LogRecord *record, const char *text, size_t length);

// Which record fields a custom output wants (the others are "").
enum : uint32_t {
   LOG_OUTPUT_TIME = 2,
   LOG_OUTPUT_THREAD = 4,
   LOG_OUTPUT_ALL = LOG_OUTPUT_TIME | LOG_OUTPUT_THREAD,
};

struct LogOutput;
struct LogCfg;

// A caller-held throttle: zero-initialise it and keep it per call site.
struct LogThrottle {
   uint32_t count;
   uint32_t epoch;  // restart count at the last call (Log_RestartThrottles, logOnce.h)
};

extern "C" {
void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void LogV(uint32_t routing, const char *fmt, va_list args) __attribute__((format(printf, 2, 0)));
void LogRouted(uint32_t routing, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Logs at a level into the group of a log module number: 4073 ("qel") goes to
// group 127, 5001 ("qelSWB") to group 135, every other number to group 0.
void Log_Module(uint32_t module, uint32_t level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
uint32_t Log_ModuleGroup(uint32_t module);

void LogThrottled(LogThrottle *throttle, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void WarningThrottled(LogThrottle *throttle, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void LogVThrottled(LogThrottle *throttle, uint32_t routing, const char *fmt, va_list args)
    __attribute__((format(printf, 3, 0)));
// Counts one call on throttle; true when the policy lets it through.
bool Log_ThrottleCheck(LogThrottle *throttle, uint32_t *suppressedBefore);
void Log_DisableThrottling(void);

// Longest text (bytes, without terminator) one call logs.
size_t Log_MaxLineLength(void);
// True when a line with this routing value would pass its group's level.
bool Log_IsEnabled(uint32_t routing);

// Group levels. Unknown group numbers (>= LOG_GROUP_COUNT) answer -1 / false.
int Log_GetLogLevel(uint32_t group);
bool Log_SetLogLevel(uint32_t group, int level);
int Log_LookupGroupNumber(const char *name); // -1 when no group has that name
const char *Log_GroupName(uint32_t group);   // NULL for an unnamed group
// Short name of a level: "Em" 0-1, "Cr" 2, "Wa" 3, "No" 4, "In" 5, "Vb" 6 and up.
const char *Log_MapByLevel(uint32_t level);

// Standard error: lines of that group (0 = every group) with level <= level.
// A negative level turns standard error off.
void Log_SetStderrLevel(uint32_t group, int level);

// Custom outputs. The name is copied. Log_AddOutput hands the output to the
// log (Log_Exit frees it); Log_FreeOutput removes it first when it was added.
LogOutput *Log_NewCustomOutputEx(const char *name, LogCustomWriteFn write, uint32_t options,
                                 void *clientData = nullptr);
bool Log_AddOutput(LogOutput *output);
void Log_FreeOutput(LogOutput *output);
bool Log_BoundNumFiles(LogOutput *output, void (*callback)(void), uint32_t maxFiles);

// File log: appends to fileName (created 0600, never through a symbolic link).
// Replaces a file log opened before. False when the file cannot be opened.
bool Log_InitWithFileSimpleInt(const char *appName, const LogCfg *cfg, const char *fileName);
void Log_SetProductInfo(const char *name, const char *version, const char *buildNumber,
                        const char *compilationOption);
bool Log_GetFileParameters(const char **fileName, int *fd);

// Configuration: the interface object exists and the filters keep the levels
// that Log_SetLogLevel set; there is no configuration file.
const LogCfg *Log_CfgInterface(void);
void *Log_LoadGroupFilters(uint32_t flags, const LogCfg *cfg);
void *LogLevel_UserExtensionCreate(void *filters);
bool LogLevel_Configure(const LogCfg *cfg, void *extension);

// With TRUE the log stops taking its lock (a panic while panicking).
void Log_SkipLocking(bool skip);
// Removes and frees every added output, closes the file log and turns standard
// error off. Logging stays possible; lines then reach no output.
void Log_Exit(void);

// Line builder: pieces appended to one heap buffer, logged as one call.
struct LogBuf;
LogBuf *Log_BufBegin(void);
void Log_BufAppend(LogBuf *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Log_BufEndLevel(LogBuf *buf, uint32_t routing);
}
