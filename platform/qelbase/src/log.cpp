// Log core: routing, group levels, outputs and the per-thread open line.
#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"

#include "platform/qelbase/vthread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// Allocated with calloc and released with free, so it must stay plain data without constructors.
// While an output is linked, next and added change only under gLock.
struct LogOutput {
   char name[64];
   LogCustomWriteFn write;
   uint32_t options;
   void *clientData;
   bool added;
   LogOutput *next;
};

// Only the address counts: Log_CfgInterface hands out one instance, Log_LoadGroupFilters passes it
// on, and LogLevel_Configure merely checks it for null.
struct LogCfg {
   int unused;
};

namespace {

// 131071 bytes of text, so that the terminator brings a full buffer to exactly 128 KiB.
constexpr size_t kMaxLine = 128 * 1024 - 1;
constexpr int kDefaultGroupLevel = LOG_LEVEL_INFO;

struct GroupName {
   uint32_t group;
   const char *name;
};

// Serves both directions, name to number and number to name. A group without an entry is logged
// under its number.
constexpr GroupName kGroupNames[] = {
    {LOG_GROUP_DEFAULT, "log"},
    {LOG_GROUP_QEL, "qel"},
    {LOG_GROUP_QEL_HOST_CURSOR, "qelHostCursor"},
    {LOG_GROUP_QEL_MOUSE, "qelMouse"},
    {LOG_GROUP_QEL_KEYBOARD, "qelKeyboard"},
    {LOG_GROUP_QEL_CLIENT, "qelClient"},
    {LOG_GROUP_QEL_INPUT, "qelInput"},
    {LOG_GROUP_QEL_SERVER, "qelServer"},
    {LOG_GROUP_QEL_RENDER_OPS, "qelRenderOps"},
    {LOG_GROUP_QEL_SWB, "qelSWB"},
    {LOG_GROUP_QEL_CURSOR_POSITION, "qelCursorPosition"},
    {LOG_GROUP_QEL_DX11_WINDOW, "qelDX11Window"},
    {LOG_GROUP_QEL_FRAME, "qelFrame"},
    {LOG_GROUP_QEL_VULKAN_CMDS, "qelVulkanCmds"},
    {LOG_GROUP_QSVGA, "qsvga"},
    {LOG_GROUP_QVNC, "qvnc"},
};

// Group levels: 0 means "never set" so that static zero-initialisation gives
// the default; the stored value is level + 1.
std::atomic<int8_t> gGroupLevel[LOG_GROUP_COUNT];

// Standard error: level for every group, or for one group.
std::atomic<int> gStderrLevel{LOG_LEVEL_WARNING};
std::atomic<int> gStderrGroup{-1}; // -1 = all groups

std::atomic<bool> gThrottlingDisabled{false};
std::atomic<bool> gSkipLocking{false};

pthread_mutex_t gLock;
pthread_once_t gLockOnce = PTHREAD_ONCE_INIT;

// Under gLock.
LogOutput *gOutputs;
int gFileFd = -1;
char gFileName[4096];

// True while this thread's last record lacked a final newline; its next record is then flagged as
// a continuation. Being per thread, it needs no lock.
thread_local bool tLineOpen;

void InitLock()
{
   pthread_mutexattr_t attr;
   pthread_mutexattr_init(&attr);
   // Recursive because Deliver calls output functions with the lock held; one that calls back into
   // the log on the same thread would otherwise block on itself.
   pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
   pthread_mutex_init(&gLock, &attr);
   pthread_mutexattr_destroy(&attr);
}

// Scope guard for gLock. The held flag remembers what the constructor did, so a change of
// gSkipLocking in between cannot lead to an unlock without a lock, or the reverse.
struct Locked {
   bool held;
   Locked()
   {
      pthread_once(&gLockOnce, InitLock);
      held = !gSkipLocking.load(std::memory_order_relaxed);
      if (held) {
         pthread_mutex_lock(&gLock);
      }
   }
   ~Locked()
   {
      if (held) {
         pthread_mutex_unlock(&gLock);
      }
   }
   Locked(const Locked &) = delete;
   Locked &operator=(const Locked &) = delete;
};

// Takes off the offset that Log_SetLogLevel adds: a stored 4 means level 3, and 0 means the
// default. Groups out of range also get the default instead of reading past the array.
int GroupLevel(uint32_t group)
{
   if (group >= LOG_GROUP_COUNT) {
      return kDefaultGroupLevel;
   }
   int stored = gGroupLevel[group].load(std::memory_order_relaxed);
   return stored == 0 ? kDefaultGroupLevel : stored - 1;
}

// A routing packs the level into the low five bits and the group above them: 67 is 2 * 32 + 3,
// thus group 2, level 3. Lower levels are more severe, so a record passes when its level does not
// exceed the group's.
bool Passes(uint32_t routing)
{
   int level = static_cast<int>(routing & 31);
   return level <= GroupLevel(routing >> 5);
}

// UTC with milliseconds, cut rather than rounded: 45678901 ns prints as ".045Z".
void FormatTime(char *out, size_t size)
{
   struct timespec ts;
   clock_gettime(CLOCK_REALTIME, &ts);
   struct tm tm;
   gmtime_r(&ts.tv_sec, &tm);
   char date[24];
   strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
   snprintf(out, size, "%s.%03dZ", date, static_cast<int>(ts.tv_nsec / 1000000) % 1000);
}

// write may take only part of the data, so the loop goes on from where it stopped. An interrupted
// call is retried; any other error drops the rest of the record.
void WriteAll(int fd, const char *data, size_t length)
{
   while (length > 0) {
      ssize_t n = write(fd, data, length);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return;
      }
      data += n;
      length -= static_cast<size_t>(n);
   }
}

// The prefix that standard error and the file log put before every record:
// "time level(nn)[+] thread group ".
int FormatPrefix(char *out, size_t size, const LogRecord &r)
{
   int n = snprintf(out, size, "%s %s(%02u)%s %s %s ", r.timeText, Log_MapByLevel(r.level), r.level,
                    r.continuation ? "+" : "", r.threadName, r.groupName);
   // snprintf returns the length it wanted, not what it stored. Clamping to size - 1 keeps the
   // later write inside the buffer when a long thread name cuts the prefix short.
   return n < 0 ? 0 : (static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n);
}

// Prefix, text and newline are separate writes. Deliver calls this with the lock held, which keeps
// the records of two threads from mixing.
void WritePrefixed(int fd, const LogRecord &r, const char *text, size_t length)
{
   char prefix[1024];
   int n = FormatPrefix(prefix, sizeof prefix, r);
   WriteAll(fd, prefix, static_cast<size_t>(n));
   WriteAll(fd, text, length);
   if (length == 0 || text[length - 1] != '\n') {
      // Keep the next record on its own line; the continuation flag says
      // that it belongs to this one.
      WriteAll(fd, "\n", 1);
   }
}

// A level of -1, as Log_Exit stores it, silences standard error, since no record has a level below
// 0.
bool StderrWants(const LogRecord &r)
{
   int group = gStderrGroup.load(std::memory_order_relaxed);
   if (group >= 0 && static_cast<uint32_t>(group) != r.group) {
      return false;
   }
   return static_cast<int>(r.level) <= gStderrLevel.load(std::memory_order_relaxed);
}

// The common last step for plain lines and for the line builder. It does not test the group level,
// so callers must ask Passes first. One record is built and offered to standard error, the log
// file and then the custom outputs.
void Deliver(uint32_t routing, const char *text, size_t length)
{
   char timeText[64];
   FormatTime(timeText, sizeof timeText);
   char groupNumber[16];
   uint32_t group = routing >> 5;
   const char *groupName = Log_GroupName(group);
   if (groupName == nullptr) {
      snprintf(groupNumber, sizeof groupNumber, "%u", group);
      groupName = groupNumber;
   }

   LogRecord full{};
   full.level = routing & 31;
   full.group = group;
   full.timeText = timeText;
   // Read before tLineOpen is updated below: the flag describes the previous record, while the new
   // value depends on this text.
   full.continuation = tLineOpen;
   full.threadName = VThread_CurName();
   full.groupName = groupName;
   tLineOpen = length == 0 || text[length - 1] != '\n';

   Locked lock;
   if (StderrWants(full)) {
      WritePrefixed(STDERR_FILENO, full, text, length);
   }
   if (gFileFd >= 0) {
      WritePrefixed(gFileFd, full, text, length);
   }
   for (LogOutput *o = gOutputs; o != nullptr; o = o->next) {
      // Each output gets its own copy, so a field blanked for one does not stay blank for the
      // next.
      LogRecord r = full;
      if ((o->options & LOG_OUTPUT_TIME) == 0) {
         r.timeText = "";
      }
      if ((o->options & LOG_OUTPUT_THREAD) == 0) {
         r.threadName = "";
      }
      r.clientData = o->clientData;
      // Runs under gLock, so a slow output holds up other logging threads. The time text, and the
      // group number if used, live on this stack frame; an output must copy what it wants to keep.
      o->write(&r, text, length);
   }
}

// Needs gLock held. Walking the links instead of the nodes treats the head like any other
// position. An output that is not in the list is left untouched.
void Unlink(LogOutput *output)
{
   for (LogOutput **p = &gOutputs; *p != nullptr; p = &(*p)->next) {
      if (*p == output) {
         *p = output->next;
         output->next = nullptr;
         output->added = false;
         return;
      }
   }
}

} // namespace

// Formats into a stack buffer first and goes to the heap only for long lines. The level test comes
// before that, so a filtered line costs no formatting.
extern "C" void LogV(uint32_t routing, const char *fmt, va_list args)
{
   if (fmt == nullptr || !Passes(routing)) {
      return;
   }
   char stackBuf[1024];
   // vsnprintf uses up the list it is given. The first pass works on a copy so that args is still
   // intact for the heap pass.
   va_list copy;
   va_copy(copy, args);
   int n = vsnprintf(stackBuf, sizeof stackBuf, fmt, copy);
   va_end(copy);
   if (n < 0) {
      return;
   }
   // n leaves out the terminator: 1023 characters still fit, 1024 do not.
   if (static_cast<size_t>(n) < sizeof stackBuf) {
      Deliver(routing, stackBuf, static_cast<size_t>(n));
      return;
   }
   // Longer text is cut at kMaxLine, not refused.
   size_t length = static_cast<size_t>(n) > kMaxLine ? kMaxLine : static_cast<size_t>(n);
   char *heap = static_cast<char *>(malloc(length + 1));
   if (heap == nullptr) {
      // Without memory, the first 1023 bytes already formatted are better than losing the line.
      Deliver(routing, stackBuf, sizeof stackBuf - 1);
      return;
   }
   vsnprintf(heap, length + 1, fmt, args);
   Deliver(routing, heap, length);
   free(heap);
}

extern "C" void LogRouted(uint32_t routing, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(routing, fmt, ap);
   va_end(ap);
}

// Modules without a case of their own share the default group, and so its level.
extern "C" uint32_t Log_ModuleGroup(uint32_t module)
{
   switch (module) {
   case 4073:
      return LOG_GROUP_QEL;
   case 5001:
      return LOG_GROUP_QEL_SWB;
   default:
      return LOG_GROUP_DEFAULT;
   }
}

extern "C" void Log_Module(uint32_t module, uint32_t level, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(LOG_ROUTING(Log_ModuleGroup(module), level), fmt, ap);
   va_end(ap);
}

extern "C" void Log(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   // A bare level is a complete routing whose group bits are zero.
   LogV(LOG_LEVEL_INFO, fmt, ap);
   va_end(ap);
}

extern "C" void Warning(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(LOG_LEVEL_WARNING, fmt, ap);
   va_end(ap);
}

extern "C" size_t Log_MaxLineLength(void)
{
   return kMaxLine;
}

extern "C" bool Log_IsEnabled(uint32_t routing)
{
   return Passes(routing);
}

extern "C" int Log_GetLogLevel(uint32_t group)
{
   // Unlike GroupLevel, which falls back to the default, this reports an unknown group as -1.
   if (group >= LOG_GROUP_COUNT) {
      return -1;
   }
   return GroupLevel(group);
}

extern "C" bool Log_SetLogLevel(uint32_t group, int level)
{
   if (group >= LOG_GROUP_COUNT || level < 0 || level > static_cast<int>(LOG_LEVEL_MAX)) {
      return false;
   }
   // Stored one higher so that level 0 differs from "never set". The range check above comes
   // before the cast to int8_t.
   gGroupLevel[group].store(static_cast<int8_t>(level + 1), std::memory_order_relaxed);
   return true;
}

extern "C" int Log_LookupGroupNumber(const char *name)
{
   if (name == nullptr) {
      return -1;
   }
   for (const GroupName &g : kGroupNames) {
      if (strcasecmp(g.name, name) == 0) {
         return static_cast<int>(g.group);
      }
   }
   return -1;
}

extern "C" const char *Log_GroupName(uint32_t group)
{
   for (const GroupName &g : kGroupNames) {
      if (g.group == group) {
         return g.name;
      }
   }
   return nullptr;
}

extern "C" const char *Log_MapByLevel(uint32_t level)
{
   switch (level) {
   case 0:
   case 1:
      return "Em";
   case 2:
      return "Cr";
   case 3:
      return "Wa";
   case 4:
      return "No";
   case 5:
      return "In";
   default:
      return "Vb";
   }
}

extern "C" void Log_SetStderrLevel(uint32_t group, int level)
{
   // Group 0 selects all groups, so it cannot be chosen alone. The two stores are separate; a
   // thread logging meanwhile may briefly pair the new group with the old level.
   gStderrGroup.store(group == 0 ? -1 : static_cast<int>(group), std::memory_order_relaxed);
   gStderrLevel.store(level, std::memory_order_relaxed);
}

// The new output receives nothing until Log_AddOutput links it. Names longer than 63 characters
// are cut.
extern "C" LogOutput *Log_NewCustomOutputEx(const char *name, LogCustomWriteFn write,
                                            uint32_t options, void *clientData)
{
   if (write == nullptr) {
      return nullptr;
   }
   auto *o = static_cast<LogOutput *>(calloc(1, sizeof(LogOutput)));
   if (o == nullptr) {
      return nullptr;
   }
   snprintf(o->name, sizeof o->name, "%s", name ? name : "");
   o->write = write;
   o->options = options;
   o->clientData = clientData;
   return o;
}

extern "C" bool Log_AddOutput(LogOutput *output)
{
   if (output == nullptr) {
      return false;
   }
   Locked lock;
   // Linking an output twice would make the list loop: if it were last, its next would point to
   // itself and Deliver would not end.
   if (output->added) {
      return false;
   }
   // Appended, so that outputs see lines in the order they were added.
   LogOutput **p = &gOutputs;
   while (*p != nullptr) {
      p = &(*p)->next;
   }
   *p = output;
   output->added = true;
   return true;
}

extern "C" void Log_FreeOutput(LogOutput *output)
{
   if (output == nullptr) {
      return;
   }
   {
      // The lock covers only the unlinking. With locking on, Deliver walks the list under the same
      // lock, so no walk on another thread still holds the output when it is freed.
      Locked lock;
      Unlink(output);
   }
   free(output);
}

extern "C" bool Log_BoundNumFiles(LogOutput *output, void (*)(void), uint32_t)
{
   // Custom outputs keep no files; there is nothing to bound.
   return output != nullptr;
}

// Opens the new file and checks it before touching the current one, so a failure leaves logging as
// it was.
extern "C" bool Log_InitWithFileSimpleInt(const char *appName, const LogCfg *, const char *fileName)
{
   if (fileName == nullptr || fileName[0] == '\0') {
      return false;
   }
   // The default name lies in /tmp: never follow a link, and only append to
   // a plain file of our own that has no other name.
   int fd =
       open(fileName, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
   if (fd < 0) {
      return false;
   }
   struct stat st;
   // The checks use the open descriptor, not the path, so they apply to the very file that will be
   // written. fchmod comes last because the mode passed to open affects only a file it creates.
   if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
       fchmod(fd, 0600) != 0) {
      close(fd);
      return false;
   }
   int old;
   {
      Locked lock;
      // Swapped under the lock and closed after it: writers use gFileFd only while holding the
      // lock, so they see either the old open file or the new one.
      old = gFileFd;
      gFileFd = fd;
      snprintf(gFileName, sizeof gFileName, "%s", fileName);
   }
   if (old >= 0) {
      close(old);
   }
   Log("Log for %s opened\n", appName ? appName : "");
   return true;
}

namespace {
char gProductInfo[512];
}

extern "C" void Log_SetProductInfo(const char *name, const char *version, const char *buildNumber,
                                   const char *compilationOption)
{
   Locked lock;
   snprintf(gProductInfo, sizeof gProductInfo, "%s %s %s %s", name ? name : "",
            version ? version : "", buildNumber ? buildNumber : "",
            compilationOption ? compilationOption : "");
}

// The name points into gFileName, which the next successful Log_InitWithFileSimpleInt overwrites,
// so copy it to keep it. The descriptor still belongs to the log and must not be closed by the
// caller.
extern "C" bool Log_GetFileParameters(const char **fileName, int *fd)
{
   Locked lock;
   if (fileName != nullptr) {
      *fileName = gFileFd >= 0 ? gFileName : nullptr;
   }
   if (fd != nullptr) {
      *fd = gFileFd;
   }
   return gFileFd >= 0;
}

extern "C" const LogCfg *Log_CfgInterface(void)
{
   static const LogCfg cfg{};
   return &cfg;
}

extern "C" void *Log_LoadGroupFilters(uint32_t, const LogCfg *cfg)
{
   // The filters are the group levels themselves.
   return const_cast<LogCfg *>(cfg);
}

extern "C" void *LogLevel_UserExtensionCreate(void *filters)
{
   return filters;
}

extern "C" bool LogLevel_Configure(const LogCfg *cfg, void *)
{
   return cfg != nullptr;
}

extern "C" void Log_SkipLocking(bool skip)
{
   // Affects only locks taken from now on. With it set, the caller must make sure that no two
   // threads use the log at once.
   gSkipLocking.store(skip, std::memory_order_relaxed);
}

// Detaches everything under the lock, then frees and closes outside it. Outputs still linked are
// freed here, so their pointers must not be passed to Log_FreeOutput afterwards. Later lines find
// no file, no output and a silenced standard error.
extern "C" void Log_Exit(void)
{
   LogOutput *list;
   int fd;
   {
      Locked lock;
      list = gOutputs;
      gOutputs = nullptr;
      fd = gFileFd;
      gFileFd = -1;
      gStderrLevel.store(-1, std::memory_order_relaxed);
   }
   while (list != nullptr) {
      // Saved first, because next cannot be read once the node is freed.
      LogOutput *next = list->next;
      free(list);
      list = next;
   }
   if (fd >= 0) {
      close(fd);
   }
}

// Throttling ----------------------------------------------------------------

extern "C" void Log_DisableThrottling(void)
{
   gThrottlingDisabled.store(true, std::memory_order_relaxed);
}

namespace {

// The restart count (1 in a fresh process): a throttle or once-only line
// last counted under another count starts over.
std::atomic<uint32_t> gThrottleEpoch{1};

}  // namespace

// The exchange stores the current epoch and returns the old one in a single step, so among racing
// threads just one sees a difference and gets true. A zeroed LogOnce gives true under epoch 1,
// then false until the epoch becomes 2.
bool Log_FirstTime(LogOnce *once)
{
   const uint32_t epoch = gThrottleEpoch.load(std::memory_order_relaxed);
   return __atomic_exchange_n(&once->epoch, epoch, __ATOMIC_RELAXED) != epoch;
}

// Changing the epoch makes every stored one stale, so the throttles need no registry to be reset.
void Log_RestartThrottles(void)
{
   gThrottleEpoch.fetch_add(1, std::memory_order_relaxed);
}

// Lets through calls 1 to 10, then only 100, 1000, 10000 and so on, and reports how many were held
// back since the last one shown.
extern "C" bool Log_ThrottleCheck(LogThrottle *throttle, uint32_t *suppressedBefore)
{
   if (suppressedBefore != nullptr) {
      *suppressedBefore = 0;
   }
   // No throttle, or throttling turned off, lets the line pass without counting it.
   if (throttle == nullptr || gThrottlingDisabled.load(std::memory_order_relaxed)) {
      return true;
   }
   const uint32_t epoch = gThrottleEpoch.load(std::memory_order_relaxed);
   // The plain load keeps the usual case cheap. When the epoch is stale, the exchange picks one
   // thread to reset the count, so the others do not each clear it again.
   if (__atomic_load_n(&throttle->epoch, __ATOMIC_RELAXED) != epoch &&
       __atomic_exchange_n(&throttle->epoch, epoch, __ATOMIC_RELAXED) != epoch) {
      __atomic_store_n(&throttle->count, 0, __ATOMIC_RELAXED);
   }
   uint32_t n = __atomic_add_fetch(&throttle->count, 1, __ATOMIC_RELAXED);
   if (n == 0) {
      // Wrapped after 2^32 calls: keep counting from the top of the policy.
      return false;
   }
   if (n <= 10) {
      return true;
   }
   uint32_t previous = 10;
   // Multiplying stops before it would overflow: 1000000000 exceeds UINT32_MAX / 10, so p becomes
   // 0 and ends the loop.
   for (uint32_t p = 100; p != 0 && p <= n; p = p > UINT32_MAX / 10 ? 0 : p * 10) {
      // At n = 100 previous is 10, so 100 - 10 - 1 = 89 lines were held back, namely 11 to 99. At
      // n = 1000 it is 899.
      if (p == n) {
         if (suppressedBefore != nullptr) {
            *suppressedBefore = n - previous - 1;
         }
         return true;
      }
      previous = p;
   }
   return false;
}

extern "C" void LogVThrottled(LogThrottle *throttle, uint32_t routing, const char *fmt,
                              va_list args)
{
   // Tested before counting, so lines that the level filters out do not use up the first ten.
   if (!Passes(routing)) {
      return;
   }
   uint32_t suppressed;
   if (!Log_ThrottleCheck(throttle, &suppressed)) {
      return;
   }
   if (suppressed != 0) {
      // The notice comes before the line that passed and has the same routing, so both meet the
      // same filters.
      LogRouted(routing, "(%u similar lines suppressed)\n", suppressed);
   }
   LogV(routing, fmt, args);
}

extern "C" void LogThrottled(LogThrottle *throttle, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogVThrottled(throttle, LOG_LEVEL_INFO, fmt, ap);
   va_end(ap);
}

extern "C" void WarningThrottled(LogThrottle *throttle, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogVThrottled(throttle, LOG_LEVEL_WARNING, fmt, ap);
   va_end(ap);
}

// Line builder --------------------------------------------------------------

struct LogBuf {
   // Null until the first text is added, with capacity 0. After that it holds length bytes plus a
   // terminator.
   char *data;
   size_t length;
   size_t capacity;
};

// May return null; the append and end functions accept that, so callers need no check of their
// own.
extern "C" LogBuf *Log_BufBegin(void)
{
   return static_cast<LogBuf *>(calloc(1, sizeof(LogBuf)));
}

// Measures the piece, makes room, then formats it in place. A piece that would push the line past
// kMaxLine is dropped whole, though a shorter one may still fit later.
extern "C" void Log_BufAppend(LogBuf *buf, const char *fmt, ...)
{
   if (buf == nullptr || fmt == nullptr) {
      return;
   }
   va_list ap;
   va_start(ap, fmt);
   va_list copy;
   va_copy(copy, ap);
   // With size 0 nothing is written; only the needed length is returned.
   int n = vsnprintf(nullptr, 0, fmt, copy);
   va_end(copy);
   if (n > 0 && buf->length + static_cast<size_t>(n) <= kMaxLine) {
      size_t need = buf->length + static_cast<size_t>(n) + 1;
      if (need > buf->capacity) {
         size_t cap = buf->capacity ? buf->capacity : 256;
         // Doubling keeps reallocations rare: a need of 700 goes from 256 through 512 to 1024. It
         // ends well before overflow, since kMaxLine bounds need.
         while (cap < need) {
            cap *= 2;
         }
         // Kept in a separate variable because a failed realloc leaves the old block valid; the
         // text gathered so far survives and only this piece is lost.
         char *grown = static_cast<char *>(realloc(buf->data, cap));
         if (grown == nullptr) {
            va_end(ap);
            return;
         }
         buf->data = grown;
         buf->capacity = cap;
      }
      vsnprintf(buf->data + buf->length, buf->capacity - buf->length, fmt, ap);
      buf->length += static_cast<size_t>(n);
   }
   va_end(ap);
}

// Sends the gathered text as one record, so other threads cannot split it. The builder is freed
// even when the line is empty or filtered out, so it must not be used after this call.
extern "C" void Log_BufEndLevel(LogBuf *buf, uint32_t routing)
{
   if (buf == nullptr) {
      return;
   }
   if (buf->length != 0 && Passes(routing)) {
      Deliver(routing, buf->data, buf->length);
   }
   free(buf->data);
   free(buf);
}
