/*
 * Brings the process up in stages and takes it down again, with flags in gRoleMain recording which
 * stages succeeded so that teardown can follow a partial start. QELRoleMain_Main runs early init,
 * option parsing, init and power-on, hands over to QEL_Start, and ends in QELRoleMain_Finish,
 * which does not return. Init and power-on undo their own stage when they fail. Logging is set up
 * again in QELRoleMain_Init, because the options parsed just before can change where it goes.
 * Panic is the other way out and skips the staged teardown.
 */
#include "role/common/qelRoleMain.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "main/console/qelGrab.h"
#include "main/qelConfigPrefs.h"
#include "main/qelMain.h"
#include "main/qelMainLoop.h"
#include "main/qelMsg.h"
#include "main/qelPollClients.h"
#include "main/qelThread.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/msg.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/preference.h"
#include "platform/qelbase/services.h"
#include "platform/qelbase/sig.h"
#include "platform/qelbase/util.h"
#include "platform/qelbase/vthread.h"
#include "public/qelConfig.h"
#include "role/common/qelSandboxOptions.h"
#include "role/replay/qelRoleReplay.h"
#include "role/replay/qelSandbox/qelSandbox.h"

QELRoleMainState gRoleMain;

namespace {

constexpr const char *kRoleName = "QELSandbox";
// Message-catalog domains: the program's own, then the product's.
constexpr const char *kCatalogDomain = "corvel";
constexpr const char *kProductCatalog = "corvel-product";
std::atomic<uint32_t> gMainSem;
// Stays -1 unless the debug file log opened its file; QELRoleMain_Exit closes it after the log has
// shut down.
int gDebugLogFd = -1;

// Uses raw write calls, so it works before the log is up and inside a panic. A short write
// continues where it stopped: with n = 10 and w = 4, the next round writes the remaining 6 bytes.
void WriteStderr(const char *s, size_t n)
{
   while (n > 0) {
      ssize_t w = write(STDERR_FILENO, s, n);
      if (w <= 0) {
         // An interrupted write is tried again; on any other failure the rest is dropped, as there
         // is nowhere left to report it.
         if (w < 0 && errno == EINTR) {
            continue;
         }
         return;
      }
      s += w;
      n -= (size_t)w;
   }
}

#if QEL_BUILD_TYPE == 5
// The debug build's file log: a fixed name in the temporary directory is
// only used when it is (or becomes) a regular file of our own user.
bool OpenDebugLogFile(const char *path)
{
   // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. Mode 0600
   // matters only when the file is created here.
   int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
   if (fd < 0) {
      return false;
   }
   struct stat st;
   // fstat examines the file that was actually opened, whatever its name refers to. A FIFO, a
   // device or another user's file is closed and refused.
   if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      close(fd);
      return false;
   }
   // Checked: the log library may open it now.
   gDebugLogFd = fd;
   Log_SetProductInfo("corvel", "1.0", "0", "debug");
   return Log_InitWithFileSimpleInt("qel", Log_CfgInterface(), path);
}

#endif

// A false result is fatal to QELRoleMain_Init. When the debug build's file log is requested but
// cannot be opened, there is no fallback to the custom output.
bool InitLogging(void)
{
#if QEL_BUILD_TYPE == 5
   if (QELConfigPrefs_GetBool("qel.sandbox.debugLogFile", false)) {
      const char *name = gRoleMain.logFileName != nullptr ? gRoleMain.logFileName
                                                           : "/tmp/qelSandbox.log";
      return OpenDebugLogFile(name);
   }
#endif
   // The custom output is the sandbox's log function (the shared log ring).
   LogOutput *out = Log_NewCustomOutputEx("custom", QELSandbox_LogFunc, 6);
   if (out == nullptr) {
      return false;
   }
   // The output is ours to free only while the log has not accepted it, so it is released on this
   // failure path alone.
   if (!Log_AddOutput(out)) {
      Log_FreeOutput(out);
      return false;
   }
   Log_BoundNumFiles(out, nullptr, 0);
   return true;
}

}  // namespace

void QELRoleMain_SetRole(int role)
{
   gRoleMain.role = role;
}

int QELRoleMain_GetRole(void)
{
   return gRoleMain.role;
}

void QELRoleMain_SetSkipSSL(void)
{
   gRoleMain.skipSSL = true;
}

// Keeps the pointer, not a copy, so the string must live as long as the process may ask for it.
// The option parser passes a strdup copy that is not freed.
void QELRoleMain_SetLogFileName(const char *name)
{
   gRoleMain.logFileName = name;
}

const char *QELRoleMain_GetLogFileName(void)
{
   return gRoleMain.logFileName;
}

// The pointer refers to the live field, which reads 0 until QELRoleMain_EarlyInit fills it in.
const uint64_t *QELRoleMain_MainThreadIdPtr(void)
{
   return &gRoleMain.mainThreadId;
}

// The first panic makes the full report. Reporting can itself panic, so panicCount makes each
// nested call do less, until only stderr is used. Messages longer than 1023 characters are cut.
extern "C" [[noreturn]] void Panic(const char *fmt, ...)
{
   char msg[1024];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(msg, sizeof msg, fmt, ap);
   va_end(ap);
   MXUser_SetInPanic();
   // Goes to stderr before any logging, so the message gets out even if the log is not up or fails
   // in turn.
   WriteStderr(msg, strlen(msg));
   Panic_BreakOnPanic();

   // The old value decides the path: 0 gives the full report, 1 and 2 a short log entry with a
   // backtrace, and 3 or more just the stderr line.
   uint32_t count = gRoleMain.panicCount++;
   if (count == 0) {
      Log_DisableThrottling();
      Log("PANIC: %s\n", msg);
      QEL_Release(true);
      Util_Backtrace(0);
      if (Panic_GetCoreDumpOnPanic()) {
         CoreDump_CoreDump();
      }
      CoreDump_LogModules(1);
      Panic_DumpGuiResources();
      Panic_LoopOnPanic();
      Log("Exiting\n");
#if defined(QEL_FUZZ_BUILD) && QEL_FUZZ_BUILD
      abort();  // a fuzz target records the crash and its input
#endif
      Util_ExitProcessAbruptly(-1);
   }
   if (count <= 2) {
      // By the third panic an earlier one may have stopped while holding the log's lock, so
      // waiting for it could hang.
      if (count == 2) {
         Log_SkipLocking(true);
      }
      Log("PANIC: %s", msg);
      Log("%s", "Panic loop\n");
      Util_Backtrace(0);
   }
   WriteStderr("Panic loop\n", 11);
#if defined(QEL_FUZZ_BUILD) && QEL_FUZZ_BUILD
   abort();
#endif
   Util_ExitProcessAbruptly(1);
}

void QELRoleMain_WakeMainThread(void)
{
   QEL_Log(1, "QELRoleMain: Requesting main thread exit\n");
   gMainSem.fetch_add(1);
   gRoleMain.mainSemCount = gMainSem.load();
}

// Only raises the request. QELRoleMain_Main tests it between steps, and the teardown itself stays
// on the main thread.
void QELRoleMain_RequestExit(void)
{
   QELThread_RequestExit();
}

namespace {

void PostAsWarning(MsgSeverity, const char *, const char *text)
{
   Warning("%s", text);
}

int HintAsWarning(MsgHintType, bool, const char *, const char *text)
{
   Warning("Hint: %s", text);
   return 0;
}

int NoQuestions(const char *const *, int, const char *, const char *)
{
   NOT_IMPLEMENTED();
}

void NoProgress(const char *, const char *, int, bool)
{
   NOT_IMPLEMENTED();
}

}  // namespace

// When gui.shellMsg is set, the callbacks already in place are left alone. The table is static so
// that its address stays valid after this function returns.
void QELRoleMain_SetMsgCallbacks(void)
{
   if (Config_GetBool(false, "gui.shellMsg")) {
      return;
   }
   static const MsgCallbacks callbacks = {PostAsWarning, HintAsWarning, NoQuestions, NoProgress};
   Msg_SetCallback(&callbacks);
}

// Runs before the options are parsed, so nothing here can depend on them. As written it returns
// true on every path.
bool QELRoleMain_EarlyInit(void)
{
   VThread_Init("main");
   gRoleMain.mainThreadId = VThreadBase_CurID();
   gRoleMain.initDone = false;
   Log_SetStderrLevel(0, 3);
   Log("QELRoleMain: Initializing %s...\n", kRoleName);
   // Changes the working directory, so relative paths used from here on, including a relative log
   // file name, resolve inside ./qelSandbox if entering it succeeded.
   QELSandbox_EnterSandboxDir();
   Log("QELRoleMain: Initializing FeatureState...\n");
   FeatureState_InitDeltaMode();
   Log("QELRoleMain: Initializing Locale...\n");
   // Kept for the second Msg_SetLocale call in QELRoleMain_Init, which then frees it.
   gRoleMain.userLanguage = Locale_GetUserLanguage();
   Msg_SetLocale(gRoleMain.userLanguage, kCatalogDomain);
   Log("QELRoleMain: Initializing Preference...\n");
   QELConfigPrefs_LoadEnvFile();
   Log("QELRoleMain: Initializing Poll...\n");
   QELMainLoop_Init(QELThread_PollFire);
   gRoleMain.pollInitialised = true;
   return true;
}

bool QELRoleMain_Init(void)
{
   Panic_Init();
   Log("QELRoleMain: Initializing Log...\n");
   // Ends the early logging so that InitLogging can start afresh with the parsed options.
   Log_Exit();
   if (!InitLogging()) {
      Msg_Post(MSG_ERROR, "@&!*@*@(msg.log.initFailed)Unable to proceed without a log file.\n");
      // No log output exists at this point: the user sees it on stderr too.
      const char *text =
         QELMsg_EnglishText("@&!*@*@(msg.log.initFailed)Unable to proceed without a log file.\n");
      WriteStderr(text, strlen(text));
      Panic("QELRoleMain: Unable to initialize logging.\n");
   }
   if (Log_CfgInterface() != nullptr) {
      LogLevel_Configure(Log_CfgInterface(),
                         LogLevel_UserExtensionCreate(Log_LoadGroupFilters(0, Log_CfgInterface())));
   }
   gRoleMain.logInitialised = true;
   Log("QELRoleMain: Found Config Settings:\n");
   QELConfigPrefs_Log();
   if (QELConfigPrefs_GetBool("qel.coredump.unlimited", false)) {
      // Raises both the soft and the hard limit. Raising the hard limit normally needs privilege,
      // so a failure is logged and startup goes on.
      struct rlimit rl = {RLIM_INFINITY, RLIM_INFINITY};
      int rc = setrlimit(RLIMIT_CORE, &rl);
      if (rc != 0) {
         Log("QELRoleMain: Error setting core-dump limit: %d\n", rc);
      }
   }
   // The SSL library is never initialised in the sandbox role.
   Msg_SetLocale(gRoleMain.userLanguage, kProductCatalog);
   free(gRoleMain.userLanguage);
   gRoleMain.userLanguage = nullptr;

   Log("QELRoleMain: Initializing Sig\n");
   if (Sig_Init()) {
      gRoleMain.sigInitialised = true;
      Log("QELRoleMain: Initializing QEL\n");
   }
   // If Sig_Init failed, QEL_Init is not tried and control drops to the shared failure path.
   if (gRoleMain.sigInitialised && QEL_Init()) {
      gRoleMain.qelInitialised = true;
      gRoleMain.mainSemCreated = true;
      gRoleMain.initDone = true;
      return true;
   }
   Log("QELRoleMain: Initialization failed.\n");
   // The flags limit the unwinding to what came up: if Sig_Init worked but QEL_Init failed,
   // QEL_Exit is skipped while Sig_Exit and QELMainLoop_Exit run.
   QELRoleMain_Exit();
   return false;
}

bool QELRoleMain_PowerOn(void)
{
   Log("QELRoleMain: Powering on.\n");
   Log("QELRoleMain: Powering on SigQEL\n");
   // The preference defaults to true, so the handlers are not installed unless it is turned off.
   // sigHandlersInstalled lets QELRoleMain_PowerOff remove them only if they were set here.
   if (!QELConfigPrefs_GetBool("remoteqel.noDoubleFork", true)) {
      Sig_Callback(SIGINT, SIG_ALLOW, Sig_NullHandler, const_cast<char *>("QEL"));
      Sig_Callback(SIGHUP, SIG_ALLOW, Sig_NullHandler, const_cast<char *>("QEL"));
      gRoleMain.sigHandlersInstalled = true;
   }
   gRoleMain.sigQELPoweredOn = true;

   QELSandbox_PowerOnComm();

   Log("QELRoleMain: Powering on QEL\n");
   if (QEL_PowerOn()) {
      gRoleMain.qelPoweredOn = true;
      gRoleMain.powerOnFinished = true;
      if (QELConfig.qelStats_enableTiming != 0) {
         QELPoll_Set1HzClient(QELPOLL_1HZ_STATSTIMING, true);
      }
      QELSandbox_StartRenderer();
      QELRole_LatePowerOn();
   }
   if (gRoleMain.powerOnFinished) {
      Log("QELRoleMain: PowerOn finished.\n");
      return true;
   }
   Log("QELRoleMain: Failed to Power On.\n");
   // qelPoweredOn is still false here, so this undoes just the signal part. powerOnFinished also
   // stays false, which keeps QELRoleMain_Finish from powering off a second time.
   QELRoleMain_PowerOff();
   return false;
}

// Each flag is cleared once its part is down, so a repeated call only logs that the parts were
// skipped.
void QELRoleMain_PowerOff(void)
{
   Log("QELRoleMain: Powering off.\n");
   if (gRoleMain.qelPoweredOn) {
      Log("QELRoleMain: Powering off QEL\n");
      QEL_PowerOff();
      gRoleMain.qelPoweredOn = false;
   } else {
      Log("QELRoleMain: Skipping QEL (already powered off)\n");
   }
   if (gRoleMain.sigQELPoweredOn) {
      Log("QELRoleMain: Powering off SigQEL\n");
      if (gRoleMain.sigHandlersInstalled) {
         Sig_Callback(SIGINT, SIG_NOHANDLER, nullptr, nullptr);
         Sig_Callback(SIGHUP, SIG_NOHANDLER, nullptr, nullptr);
         gRoleMain.sigHandlersInstalled = false;
      }
      gRoleMain.sigQELPoweredOn = false;
   } else {
      Log("QELRoleMain: Skipping SigQEL (already powered off)\n");
   }
   gRoleMain.powerOnFinished = false;
}

// Works after a full or a partial init, since each flagged part is shut down only if it came up,
// and its flag is then cleared.
void QELRoleMain_Exit(void)
{
   Log("QELRoleMain: Exiting...\n");
   gRoleMain.mainSemCreated = false;
   if (gRoleMain.qelInitialised) {
      Log("QELRoleMain: Exiting QEL\n");
      QEL_Exit();
      gRoleMain.qelInitialised = false;
   } else {
      Log("QELRoleMain: Skipping QEL (already exited)\n");
   }
   if (gRoleMain.sigInitialised) {
      Log("QELRoleMain: Exiting Sig\n");
      Sig_Exit();
      gRoleMain.sigInitialised = false;
   } else {
      Log("QELRoleMain: Skipping Sig (already exited)\n");
   }
   if (gRoleMain.sslInitialised) {
      Log("QELRoleMain: Exiting SSL\n");
      SSL_Exit();
      gRoleMain.sslInitialised = false;
   } else {
      Log("QELRoleMain: Skipping SSL (already exited)\n");
   }
   if (gRoleMain.pollInitialised) {
      Log("QELRoleMain: Exiting Poll\n");
      QELMainLoop_Exit();
      gRoleMain.pollInitialised = false;
   } else {
      Log("QELRoleMain: Skipping Poll (already exited)\n");
   }
   URL_Destroy();
   Msg_Exit();
   // The log goes last so that the steps above can still write to it.
   if (gRoleMain.logInitialised) {
      Log("QELRoleMain: Exiting Log\n");
      gRoleMain.logInitialised = false;
      Log_Exit();
      if (gDebugLogFd >= 0) {
         close(gDebugLogFd);
         gDebugLogFd = -1;
      }
   }
}

void QELRoleMain_Finish(void)
{
   for (;;) {
      // Threads stop first, so they are not running while the subsystems below are taken down. The
      // endless loop keeps the noreturn promise even if the last call were to come back.
      QELThread_StopThreads();
      QEL_Release(true);
      if (gRoleMain.powerOnFinished) {
         QELRoleMain_PowerOff();
      }
      QELRoleMain_Exit();
      // Ending the main thread ends the process in order (status 0).
      fflush(stdout);
      VThread_ExitThread(1);
   }
}

void QELRoleMain_Main(int argc, char **argv)
{
   if (!QELRoleMain_EarlyInit()) {
      Panic("QELRoleMain: Failed early initialization of %s.\n", kRoleName);
   }
   // Must sit between the two init stages: it stores preferences and the log file name that
   // QELRoleMain_Init reads.
   QELSandbox_ParseOptions(argc, argv);
   if (!QELRoleMain_Init()) {
      Panic("QELRoleMain: Failed to initialize %s.\n", kRoleName);
   }
   if (!QELRoleMain_PowerOn()) {
      if (!QEL_GetOutputFeatures()) {
         Warning("QELRoleMain: Failed to power on the %s.\n", kRoleName);
      }
      // A failed power-on becomes an exit request, so the start and the waits below are skipped
      // but the orderly teardown still runs.
      QEL_RequestExit();
   }
   if (!QELThread_ExitRequested()) {
      QEL_Start();
   }
   if (!QELThread_ExitRequested()) {
      QEL_Log(1, "QELRoleMain: Main thread finished the main loop\n");
      QELThreadWaitFor(&gQELThreadSVGA, 3);
      QELThreadWaitFor(&gQELThreadQEL, 3);
   }
   QELRoleMain_Finish();
}

// Quotes each argument so that spaces and empty arguments show: -s a=b is logged as "-s" "a=b".
// Quotes inside an argument are not escaped.
void QELRoleMain_LogCommandLine(int argc, char **argv)
{
   std::string line = "Command line:";
   for (int i = 0; i < argc; i++) {
      line += " \"";
      line += argv[i];
      line += "\"";
   }
   Log("%s\n", line.c_str());
}

// For /tmp/qelSandbox.log the last slash is at index 4, giving /tmp. A missing name, or one
// without a slash, gives the current directory. The result points into a static string that the
// next call may overwrite, so copy it to keep it.
const char *QELRoleMain_GetLogDir(void)
{
   static std::string dir;
   const char *name = gRoleMain.logFileName;
   const char *slash = name != nullptr ? strrchr(name, '/') : nullptr;
   if (slash == nullptr) {
      return ".";
   }
   dir.assign(name, slash - name);
   return dir.c_str();
}

// The error value is only logged; any disconnect, whatever the code, asks the process to exit.
void QELRoleMain_Disconnected(int error)
{
   Log("QELRoleMain: Disconnected from server (error=%d)\n", error);
   QELRoleMain_RequestExit();
}
