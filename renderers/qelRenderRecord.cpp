// Render recording: request state and the record table.
#include "public/qelRenderRecord.h"

#include "main/qelAction.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOps.h"
#include "public/qelRenderOpsSeams.h"
#include "renderers/roPrivate.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace {

// Keeps a requested mode, a current mode and a stop flag in file globals, and builds a constant
// render-ops table whose entries mostly panic when called. The request functions store their value
// and then post one action bit through the seams. The pending check compares the globals, while
// applying only verifies them and changes none. Reset puts all three back to zero.
constexpr const char *kRecordFile = "renderers/qelRenderRecord";
constexpr uint32_t kActionRenderRecord = 1u << QELACTION_RECORDING;

uint32_t gRequestedMode;
uint32_t gCurrentMode; // stays 0: recording is not part of this system
bool gStopRequested;

// Shared by the macro-made entries, so the line in the panic message is the same for each of them
// and does not tell which slot was called.
[[noreturn]] void RORecord_Unreachable(void)
{
   Panic("VERIFY %s:%d\n", kRecordFile, __LINE__);
}

// Has its own Panic line, which sets a download call apart from the other entries in the message.
[[noreturn]] void RORecord_DownloadUnreachable(void)
{
   Panic("VERIFY %s:%d\n", kRecordFile, __LINE__);
}

#define RORECORD_ENTRY(slot, name, ret, kind, params)                                              \
   ret RORecordAny_##name params { RORecord_Unreachable(); }
QELRENDEROPS_SLOTS(RORECORD_ENTRY)
#undef RORECORD_ENTRY

bool RORecord_Start(QELRenderOpsCaps *)
{
   Panic("NOT_IMPLEMENTED %s:%d\n", kRecordFile, __LINE__);
}

void RORecord_Stop(void)
{
   Panic("NOT_IMPLEMENTED %s:%d\n", kRecordFile, __LINE__);
}

void RORecord_DownloadSurfaceToSysMem(QELRO_IMG, const QELRenderOpsTransfer *)
{
   RORecord_DownloadUnreachable();
}

constexpr QELRenderOps kRecordTable = [] {
   QELRenderOps t{};
#define RORECORD_SET(slot, name, ret, kind, params) t.name = RORecordAny_##name;
   QELRENDEROPS_SLOTS(RORECORD_SET)
#undef RORECORD_SET
   t.Start = RORecord_Start;
   // The assignments from Start to the download entry follow the macro so that they win for a slot
   // that both of them set.
   t.Stop = RORecord_Stop;
   t.Reserved7 = nullptr;
   t.BeginRawUpload = nullptr;
   t.EndRawUpload = nullptr;
   t.DebugFill = ROOps_EmptyDebugFill;
   t.DownloadSurfaceToSysMem = RORecord_DownloadSurfaceToSysMem;
   return t;
}();

void RORecord_Post(void)
{
   static_assert(kActionRenderRecord == 1u << QELACTION_RECORDING);
   gQELRenderOpsSeams.postActions(kActionRenderRecord);
}

} // namespace

void QELRenderRecord_RequestMode(int mode)
{
   gRequestedMode = uint32_t(mode);
   RORecord_Post();
}

uint32_t QELRenderRecord_GetRequestedMode(void)
{
   return gRequestedMode;
}

void QELRenderRecord_RequestStop(void)
{
   gStopRequested = true;
   RORecord_Post();
}

// A nonzero request stays pending until mode 0 is requested or the state is reset, because nothing
// here moves the current mode to it.
bool QELRenderRecord_IsChangePending(void)
{
   return gRequestedMode != gCurrentMode || gStopRequested;
}

void QELRenderRecord_ApplyMode(void)
{
   if (gStopRequested) {
      Panic("VERIFY %s:%d\n", kRecordFile, __LINE__);
   }
   if (gCurrentMode == 1 || gCurrentMode == 2) {
      Panic("VERIFY %s:%d\n", kRecordFile, __LINE__);
   }
}

void QELRenderRecord_Hook(void) {}

const QELRenderOps *QELRenderRecord_GetTable(void)
{
   return &kRecordTable;
}

void QELRenderRecord_Reset(void)
{
   gRequestedMode = 0;
   gCurrentMode = 0;
   gStopRequested = false;
}
