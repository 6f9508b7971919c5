// The render-ops layer's state area: install of the active table, power-on
// and power-off, the QEL-cap mask, slot names and the hooks.
#include <cstdarg>
#include <cstring>

#include "main/qelAction.h"
#include "public/qelConfigBlock.h"
#include "main/qelLocks.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsStats.h"
#include "public/qelRenderRecord.h"
#include "renderers/roPrivate.h"

QELRenderOpsState gQELRenderOpsState;

// Weak: the render-ops layer does not pull the worker threads into programs
// that have none.
extern void QELThread_PostActions(uint32_t mask, bool noWake) __attribute__((weak));

// The settings block, defined with the settings loader; weak so that programs
// without the loader (tools, unit tests) read no setting.
extern QELConfigBlock QELConfig __attribute__((weak));

// The action mask and the action number are defined separately; this stops the build if they drift
// apart.
static_assert(QELRO_ACTION_NOTIFY_RENDEROPS_FLUSH == 1u << QELACTION_NOTIFY_RENDER_OPS_FLUSH);

namespace {

// Generated from the slot list, so a name's index is its slot number and new slots get their names
// without an edit here.
constexpr const char *kROSlotNames[QELRENDEROPS_NUM_SLOTS] = {
#define QELRO_SLOT_NAME(slot, name, ret, kind, params) #name,
   QELRENDEROPS_SLOTS(QELRO_SLOT_NAME)
#undef QELRO_SLOT_NAME
};

bool ROSeam_GLLockHeldDefault(void)
{
   // Without a lock object the answer is false, and the lock is not queried.
   return glLock != nullptr && MXUser_IsCurThreadHoldingExclLock(glLock);
}

void ROSeam_PostActionsDefault(uint32_t actions)
{
   // The action word lives with the worker threads; a program without them
   // (tools, unit tests) has nobody to post to.
   if (QELThread_PostActions != nullptr) {
      QELThread_PostActions(actions, false);
   }
}

bool ROSeam_MLBackendDefault(void)
{
   // QELConfig is weak, so its address is null in programs that do not link the loader. The
   // address has to be tested before the field is read.
   return &QELConfig != nullptr && QELConfig.qel_ml_libLumraBackend != nullptr;
}

const QELRenderOps *ROSeam_RecordTableDefault(void)
{
   return QELRenderRecord_GetTable();
}

// Looks at every byte, padding included, and gives true for n = 0.
bool ROIsZero(const void *p, size_t n)
{
   const uint8_t *b = static_cast<const uint8_t *>(p);
   for (size_t i = 0; i < n; i++) {
      if (b[i] != 0) {
         return false;
      }
   }
   return true;
}

} // namespace

void ROOps_EmptyDebugFill(const QELRenderOpsImage *)
{
}

// Callers go through these pointers, so a test can replace one and put all back with
// QELRenderOpsSeams_Reset. The four defaults are listed in both places and must stay in step.
QELRenderOpsSeams gQELRenderOpsSeams = {ROSeam_GLLockHeldDefault, ROSeam_PostActionsDefault,
                                        ROSeam_MLBackendDefault, ROSeam_RecordTableDefault};

void QELRenderOpsSeams_Reset(void)
{
   gQELRenderOpsSeams = {ROSeam_GLLockHeldDefault, ROSeam_PostActionsDefault,
                         ROSeam_MLBackendDefault, ROSeam_RecordTableDefault};
}

const char *QELRenderOps_SlotName(uint32_t slot)
{
   return slot < QELRENDEROPS_NUM_SLOTS ? kROSlotNames[slot] : "UNKNOWN";
}

// Packs the log group above the low five bits and the level into them, so the level must stay
// within 0 to 31 or it would change the group.
void QELRenderOps_Log(int level, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(LOG_GROUP_QEL_RENDER_OPS << 5 | static_cast<uint32_t>(level), fmt, ap);
   va_end(ap);
}

const QELRenderOps *QELRenderOps_GetRecordTable(void)
{
   return gQELRenderOpsSeams.recordTable();
}

// Installs a table by value: renderer gets a copy of it, and active, the one calls go through,
// gets either the same copy or the record table in record mode. A null table zeroes renderer, and
// also active unless recording is on. Later changes to the source table have no effect until it is
// installed again.
void QELRenderOps_InstallOps(const QELRenderOps *table)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   const QELRenderOps *record = s.recordMode ? QELRenderOps_GetRecordTable() : nullptr;

   // Protection comes off only for the writes to the three table fields and goes back on before
   // the checks.
   ROPage_Protect(&s, QELRO_PAGE_SIZE, false);
   s.installed = table;
   if (table != nullptr) {
      s.renderer = *table;
      s.active = record != nullptr ? *record : *table;
   } else {
      s.renderer = QELRenderOps{};
      s.active = record != nullptr ? *record : QELRenderOps{};
   }
   ROPage_Protect(&s, QELRO_PAGE_SIZE, true);

   // Reads the fields back after protection is restored and stops the process if a copy differs
   // from its source.
   VERIFY(s.installed == table);
   if (table != nullptr) {
      VERIFY(memcmp(&s.renderer, table, sizeof(QELRenderOps)) == 0);
   } else {
      VERIFY(ROIsZero(&s.renderer, sizeof(QELRenderOps)));
   }
   if (record != nullptr) {
      VERIFY(memcmp(&s.active, record, sizeof(QELRenderOps)) == 0);
   } else if (table != nullptr) {
      VERIFY(memcmp(&s.active, table, sizeof(QELRenderOps)) == 0);
   } else {
      VERIFY(ROIsZero(&s.active, sizeof(QELRenderOps)));
   }
}

// opsSet is what QELRenderOps_CacheQELCaps goes by. Neither this nor QELRenderOps_ClearOps touches
// qelCapMask, so the mask is stale until that function runs again.
void QELRenderOps_SetOps(const QELRenderOps *table)
{
   QELRenderOps_InstallOps(table);
   gQELRenderOpsState.opsSet = 1;
}

void QELRenderOps_ClearOps(void)
{
   QELRenderOps_InstallOps(nullptr);
   gQELRenderOpsState.opsSet = 0;
}

// The mode is stored first because QELRenderOps_InstallOps reads it to choose the active table;
// the renderer's table itself stays the same.
void QELRenderOps_SetRecordMode(uint8_t mode)
{
   gQELRenderOpsState.recordMode = mode;
   QELRenderOps_InstallOps(gQELRenderOpsState.installed);
}

void QELRenderOps_CacheQELCaps(void)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   if (!s.opsSet) {
      s.qelCapMask = 0;
      return;
   }
   QELRenderOps_QueryQELCapFn query = s.active.QueryQELCap;
   // This bit is set even if the table has no query entry or denies every cap. With the basic
   // renderer, caps 0 and 2 add 1 and 4 to it.
   uint32_t mask = QELRO_QELCAP_INSTALLED;
   if (query != nullptr) {
      for (uint32_t n = 0; n < QELRO_NUM_QEL_CAPS; n++) {
         if (query(n)) {
            mask |= 1u << n;
         }
      }
   }
   s.qelCapMask = mask;
}

// Answers from the cached mask without calling the renderer. The range test comes first because
// shifting a 32-bit value by 32 or more is undefined. With bits 0 and 2 set, cap 2 gives 5 >> 2 =
// 1, so true.
bool QELRenderOps_GetQELCap(uint32_t cap)
{
   QELRO_STAT_INC(GetQELCap);
   return cap < 32 && (gQELRenderOpsState.qelCapMask >> cap & 1) != 0;
}

uint32_t QELRenderOps_GetCapMask(void)
{
   QELRO_STAT_INC(GetQELCap);
   return gQELRenderOpsState.qelCapMask;
}

// Brings the state area to its start values. It overwrites the array pointers, so
// QELRenderOps_PowerOff must have run since the last power-on, or those arrays are lost.
void QELRenderOps_PowerOn(void)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   QELRenderOps_Log(5, "QELRenderOps: Powering on QELRenderOps\n");

   // An earlier QELRenderOps_InstallOps leaves the page protected, so it is opened before the
   // clear. An area that is already zero, as at first start, is not written.
   if (!ROIsZero(&s, sizeof(s))) {
      ROPage_Protect(&s, QELRO_PAGE_SIZE, false);
      memset(static_cast<void *>(&s), 0, sizeof(s));
   }
   // Two bits for each context, packed into 64-bit words: 32 contexts to a word.
   s.contextKinds = static_cast<uint64_t *>(
      QELMM_SafeCalloc(QELMM_POOL_RENDEROPS, QELRO_MAX_CONTEXTS * 2 / 64, sizeof(uint64_t)));
   // Zero could be a real context id, so -1 marks the internal context as not made yet.
   s.internalDXContextId = -1;
   s.fences.gpuTimer.counter = QELRenderOpsStats_GPUTimerWords();
   s.surfaces = static_cast<QELRenderOpsSurface *>(
      QELMM_SafeMalloc(QELMM_POOL_RENDEROPS, size_t(QELRO_MAX_SURFACES) * sizeof(QELRenderOpsSurface)));
   s.surfaceCapacity = QELRO_MAX_SURFACES;
   s.surfaceRowsInUse = 0;
   SVGASlab_Init(&s.surfaceSlab, 1);
   SVGASlab_AddMemory(&s.surfaceSlab, 0, QELRO_MAX_SURFACES, 256);
   SVGASlab_Init(&s.asyncSlab, 1);
   SVGASlab_AddMemory(&s.asyncSlab, 0, QELRO_MAX_ASYNC_BUFFERS, 4);
   for (QELRenderOpsAsyncBuffer &ab : s.asyncBuffers) {
      ab = QELRenderOpsAsyncBuffer{};
      ab.stagingSid = -1;
   }
   // Must precede the install: with recording off, the null table leaves both renderer and active
   // all zero.
   s.recordMode = 0;
   QELRenderOps_InstallOps(nullptr);
   // The settings block has no key for render recording at power-on, so the
   // record mode is never requested here.
}

// Releases what QELRenderOps_PowerOn allocated and nulls the two array pointers. The installed
// tables, opsSet and qelCapMask keep their values until the next power-on clears them.
void QELRenderOps_PowerOff(void)
{
   QELRenderOpsState &s = gQELRenderOpsState;
   SVGASlab_Destroy(&s.surfaceSlab);
   SVGASlab_Destroy(&s.asyncSlab);
   if (s.surfaces != nullptr) {
      QELMM_Free(QELMM_POOL_RENDEROPS, s.surfaces);
      s.surfaces = nullptr;
   }
   s.surfaceCapacity = 0;
   s.surfaceRowsInUse = 0;
   if (s.contextKinds != nullptr) {
      QELMM_Free(QELMM_POOL_RENDEROPS, s.contextKinds);
      s.contextKinds = nullptr;
   }
}
