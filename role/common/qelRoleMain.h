// Role main driver: the life cycle of the process on the main thread (early
// init, options, init, power-on, start, wait, stop, power-off, exit), the
// process-wide Panic and the orderly exit request.
#pragma once

#include <cstdint>

[[noreturn]] void QELRoleMain_Main(int argc, char **argv);
bool QELRoleMain_EarlyInit(void);
bool QELRoleMain_Init(void);
bool QELRoleMain_PowerOn(void);
void QELRoleMain_PowerOff(void);
void QELRoleMain_Exit(void);
[[noreturn]] void QELRoleMain_Finish(void);
void QELRoleMain_RequestExit(void);
void QELRoleMain_WakeMainThread(void);
void QELRoleMain_SetMsgCallbacks(void);
void QELRoleMain_LogCommandLine(int argc, char **argv);
const char *QELRoleMain_GetLogDir(void);
void QELRoleMain_Disconnected(int error);

// State shared with the option parser and role-common code.
void QELRoleMain_SetRole(int role);
int QELRoleMain_GetRole(void);
void QELRoleMain_SetSkipSSL(void);
void QELRoleMain_SetLogFileName(const char *name);
const char *QELRoleMain_GetLogFileName(void);
const uint64_t *QELRoleMain_MainThreadIdPtr(void);

struct QELRoleMainState {
   uint64_t mainThreadId;
   bool initDone;
   bool pollInitialised;
   bool qelInitialised;
   bool sigInitialised;
   bool sslInitialised;
   bool logInitialised;
   bool mainSemCreated;
   bool skipSSL;
   bool powerOnFinished;
   bool qelPoweredOn;
   bool sigQELPoweredOn;
   bool sigHandlersInstalled;
   char *userLanguage;
   const char *logFileName;
   int role;
   uint32_t mainSemCount;  // raises of "qelRoleMainSignal"
   uint32_t panicCount;
   float scale;
};
extern QELRoleMainState gRoleMain;
