// Recording stand-ins for the modules around the process spine. Each stand-in
// writes its calls to this log (frequent per-iteration calls are only
// counted), and its knobs make the steps that can fail fail. Stand-in
// definitions are weak: a real module that is linked in replaces them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>


#define QEL_STUB __attribute__((weak))

void QELStubLog_Record(const char *call);
void QELStubLog_Tally(const char *call);  // counted, not logged
std::vector<std::string> QELStubLog_Get(void);
uint64_t QELStubLog_Count(const char *call);
void QELStubLog_Clear(void);
// Writes "CALLS: a b c ...\n" to stderr when the process exits (child-process
// tests match it).
void QELStubLog_DumpAtExit(void);
// Index of the first entry equal to `call` at or after `from`, -1 if none.
int QELStubLog_Find(const char *call, size_t from = 0);


struct QELStubKnobs {
   bool failMouse;
   bool failKeyboard;
   bool failRole;
   bool failRenderer;
   bool failKeyBindings;
   bool failRemoteMgr;
   bool failControlMgrInit;
   bool failRemoteMgrInit;
   bool releasePanics;
   bool zeroDescription;
   bool hostGUIAvailable;
   bool roleHasWork;
   bool fenceActionsOutstanding;
   uint32_t capMask;
   int currentRenderer;            // registry index of the running renderer
   bool inBackendSwitch;           // a renderer backend switch is in progress
   void (*onSVGAThreadStart)(void);
   void (*onSVGAThreadStop)(void);
   // Input stand-ins: a relative gaming mouse.
   bool gamingMouseRelative;
   // Called (outside the log's lock) after every recorded call.
   void (*onCall)(const char *call);
};
extern QELStubKnobs gQELStubKnobs;

// Settings the sandbox channel stand-in loads at power-on (the peer's record
// and dictionary); without them its power-on fails.
void QELStubSandbox_InstallSettings(const void *record, const void *dict, size_t dictLen);
