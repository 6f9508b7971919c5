/*
 * Ties the console code to a Tardb tree through a cloned context, a base path and an entry table,
 * all kept in one static object. Initialization fills that object, registration adds the view
 * callback, power-off removes it, and exit frees the rest. Commands from the tree set the screen
 * scale, change handlers track the grab state, and command status is written back in a
 * transaction. Where the host events lock and the QEL lock are both needed, the host events lock
 * is taken first.
 */
#include "main/console/qelTardb.h"

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/console/qelConsoleMgr.h"
#include "main/qelLocks.h"
#include "main/qelPollClients.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/tardb.h"
#include "swb/swb.h"

namespace {

struct Entry {
   uintptr_t a;
   uintptr_t b;
   char *text;  // owned
};

struct TardbGlue {
   Tardb *db;
   TardbCtx *ctx;
   char basePath[QELTARDB_BASE_PATH_MAX + 1];
   // Null except between a successful QELTardb_Init and QELTardb_Exit.
   Entry *entries;
   bool legacyRegistered;
   // The value last passed to the console manager, kept so that repeats are not passed on.
   bool releaseGrab;
};
TardbGlue gGlue;
SWBScaleState gScale;

// Frees the texts and zeroes the slots but keeps the array for reuse. Does nothing when there is
// no array.
void ClearEntries(void)
{
   if (gGlue.entries == nullptr) {
      return;
   }
   for (uint32_t i = 0; i < QELTARDB_ENTRIES; i++) {
      free(gGlue.entries[i].text);
      gGlue.entries[i] = {};
   }
}

// Every screen would get its console window here; there are none in this
// role.
void TreatScreens(void)
{
   uint32_t cursor;
   SWBScreen_IterInit(&cursor);
   if (SWBScreen_IterNext(&cursor) != nullptr) {
      NOT_IMPLEMENTED();
   }
}

// The queued form of TreatScreens, which takes the QEL lock for itself.
void LegacyScreensCB(void *)
{
   QEL_Lock();
   TreatScreens();
   QEL_Unlock();
}

void ViewCB(TardbCtx *, const TardbChange *, void *)
{
   MXUser_AcquireExclLock(qelHostEventsLock);
   QEL_Lock();
   NOT_IMPLEMENTED();
}

// Base 0 accepts decimal, hexadecimal and octal, so "0x10" gives 16 and "010" gives 8. Trailing
// text is ignored: "800px" gives 800. Without digits, or outside the int range, the result is
// false with 0 stored.
bool ParseInt(const char *text, int32_t *out)
{
   errno = 0;
   char *end = nullptr;
   long long v = strtoll(text, &end, 0);
   if (end == text || errno != 0 || v < INT_MIN || v > INT_MAX) {
      *out = 0;
      return false;
   }
   *out = int32_t(v);
   return true;
}

// Builds the new scale in a local and stores it only once the input is accepted, so a refused
// value leaves the previous scale in force.
int SetScale(TardbCtx *ctx)
{
   char mode[64];
   int rc = Tardb_GetStr(ctx, "op/setScale/in/mode", mode, sizeof mode);
   if (rc != TARDB_OK) {
      return rc;
   }
   SWBScaleState s{};
   char value[64];
   if (strcmp(mode, "scaleFactor") == 0) {
      rc = Tardb_GetStr(ctx, "op/setScale/in/mode/scaleFactor/value", value, sizeof value);
      if (rc != TARDB_OK) {
         return rc;
      }
      double f = strtod(value, nullptr);
      // Text without a number parses as 0 and is refused here, as are negative values, "inf" and
      // "nan".
      if (!std::isfinite(f) || f <= 0) {
         Log("%s: Invalid scale factor %.2f ('%s')\n", "SWBTardbLegacy_CmdSetScale", f, value);
         return TARDB_ERR_INVALID_ARG;
      }
      s.mode = SWBSCALE_FACTOR;
      s.factor = f;
   } else if (strcmp(mode, "targetWidth") == 0 || strcmp(mode, "targetHeight") == 0) {
      // Index 6 is the first letter after "target", which tells the two modes apart.
      bool width = mode[6] == 'W';
      rc = Tardb_GetStr(ctx,
                        width ? "op/setScale/in/mode/targetWidth/value"
                              : "op/setScale/in/mode/targetHeight/value",
                        value, sizeof value);
      if (rc != TARDB_OK) {
         return rc;
      }
      int32_t v;
      // The result can be ignored because a failed parse stores 0, which the next test refuses.
      ParseInt(value, &v);
      if (v <= 0) {
         Log(width ? "%s: Invalid width %d\n" : "%s: Invalid height %d\n",
             "SWBTardbLegacy_CmdSetScale", v);
         return TARDB_ERR_INVALID_ARG;
      }
      s.mode = width ? SWBSCALE_WIDTH : SWBSCALE_HEIGHT;
      s.target = v;
   } else {
      NOT_REACHED();
   }
   // Stored before a screen is looked for, so the scale is kept when there is no screen and also
   // when the computed size is refused below.
   gScale = s;

   uint32_t cursor;
   SWBScreen_IterInit(&cursor);
   const SWBScreen *next = SWBScreen_IterNext(&cursor);
   const SWBScreenDef *screen = next != nullptr ? &next->definition : nullptr;
   if (screen == nullptr) {
      return TARDB_OK;
   }
   // Sizes in 64 bits (a factor in double); a size that does not fit an int
   // is refused.
   double w = double(screen->width);
   double h = double(screen->height);
   double newW;
   double newH;
   // The other side keeps the proportions, multiplying before the integer division. A 1920 by 1080
   // screen with target width 1280 gets height 1080 * 1280 / 1920 = 720. The divisor is at least
   // 1, so a zero size does not divide by zero.
   if (s.mode == SWBSCALE_WIDTH) {
      newW = s.target;
      newH = std::trunc(double(int64_t(screen->height) * s.target / std::max<int64_t>(screen->width, 1)));
   } else if (s.mode == SWBSCALE_HEIGHT) {
      newH = s.target;
      newW = std::trunc(double(int64_t(screen->width) * s.target / std::max<int64_t>(screen->height, 1)));
   } else {
      // Fractions are dropped: 1366 by 768 at factor 0.75 gives 1024.5 and 576, so 1024 by 576.
      newW = std::trunc(w * s.factor);
      newH = std::trunc(h * s.factor);
   }
   // Must come before the casts below, since converting a double outside the int range is
   // undefined. A size of zero passes.
   if (!(newW >= 0 && newW <= INT_MAX && newH >= 0 && newH <= INT_MAX)) {
      return TARDB_ERR_INVALID_ARG;
   }
   // Resizing the screen's window is a role operation this process lacks.
   QELConsoleMgr_ResizeScreenWindow(screen->id, int32_t(newW), int32_t(newH));
   return TARDB_OK;
}

}  // namespace

bool QELTardb_Init(Tardb *db, const char *basePath, TardbCtx *parent)
{
   // Refusing a path that is too long here means that the copy below is not cut short.
   if (basePath == nullptr || strlen(basePath) > QELTARDB_BASE_PATH_MAX) {
      return false;
   }
   gGlue.entries = static_cast<Entry *>(calloc(QELTARDB_ENTRIES, sizeof(Entry)));
   VERIFY(gGlue.entries != nullptr);
   TardbCtx *ctx = nullptr;
   // The context is stored only after the clone succeeds. On failure the entry array is released
   // again, so nothing is left to undo.
   if (Tardb_CloneCtx(parent, 15, &ctx) != TARDB_OK) {
      free(gGlue.entries);
      gGlue.entries = nullptr;
      return false;
   }
   gGlue.ctx = ctx;
   gGlue.db = db;
   snprintf(gGlue.basePath, sizeof gGlue.basePath, "%s", basePath);
   return true;
}

// Can be called without a successful initialization, or twice, as each step accepts null.
void QELTardb_Exit(void)
{
   if (gGlue.ctx != nullptr) {
      Tardb_FreeCtx(gGlue.ctx);
   }
   gGlue.ctx = nullptr;
   gGlue.db = nullptr;
   gGlue.basePath[0] = '\0';
   ClearEntries();
   free(gGlue.entries);
   gGlue.entries = nullptr;
}

bool QELTardb_PowerOn(void)
{
   return true;
}

// Has to run before QELTardb_Exit, which frees the context and blanks the path that unregistering
// needs.
void QELTardb_PowerOff(void)
{
   if (gGlue.legacyRegistered) {
      int rc = SWBTardbLegacy_Unregister(gGlue.ctx, gGlue.basePath);
      if (rc != TARDB_OK) {
         Warning("%s failed: ret = %s\n", "QELTardbUnregisterTardbCbs", Tardb_GetErrorText(rc));
         Log("%s Failed: ret = %s\n", "QELTardb_PowerOff", Tardb_GetErrorText(rc));
      } else {
         // Unregistering succeeds only where the role registered them.
         VERIFY(false);
      }
   }
   gGlue.legacyRegistered = false;
}

TardbCtx *QELTardb_GetCtx(void)
{
   return gGlue.ctx;
}

const char *QELTardb_GetBasePath(void)
{
   return gGlue.basePath;
}

// A negative errCode reports an error even when inProgress is set; otherwise inProgress chooses
// between a percentage and done.
int QELTardbSetCommandStatus(TardbCtx *ctx, int errCode, bool inProgress, int percentDone,
                             const char *errMsg)
{
   int rc = Tardb_BeginTransaction(ctx);
   char number[16];
   if (rc == TARDB_OK) {
      if (errCode >= 0 && inProgress) {
         snprintf(number, sizeof number, "%d", percentDone);
         rc = Tardb_SetStr(ctx, "status", "inProgress");
         if (rc == TARDB_OK) {
            rc = Tardb_SetStr(ctx, "status/inProgress/percentDone", number);
         }
      } else if (errCode >= 0) {
         rc = Tardb_SetStr(ctx, "status", "done");
      } else {
         snprintf(number, sizeof number, "%d", errCode);
         rc = Tardb_SetStr(ctx, "status", "error");
         if (rc == TARDB_OK) {
            rc = Tardb_SetStr(ctx, "status/error/errCode", number);
         }
         if (rc == TARDB_OK) {
            rc = Tardb_SetStr(ctx, "status/error/errMsg", errMsg != nullptr ? errMsg : "");
         }
      }
      // Ends the transaction on success and failure alike, passing whether the writes worked. The
      // first error wins over one from the ending itself.
      int end = Tardb_EndTransaction(ctx, rc == TARDB_OK);
      rc = rc != TARDB_OK ? rc : end;
   }
   if (rc != TARDB_OK) {
      Log("%s: tardb error.\n", "QELTardbSetCommandStatus");
      return rc;
   }
   // The entries are kept while the command is in progress and dropped with its final status.
   if (!inProgress) {
      ClearEntries();
   }
   return TARDB_OK;
}

void QELTardbCbReleaseGrab(TardbCtx *, const TardbChange *change, void *)
{
   // A value of "1" gives true; "0", text without a number, a missing value and a change other
   // than a set give false.
   bool flag = change->kind == TARDB_CHANGE_SET && change->value != nullptr &&
               strtol(change->value, nullptr, 10) != 0;
   if (flag != gGlue.releaseGrab) {
      gGlue.releaseGrab = flag;
      QELConsoleMgr_ReleaseGrab(flag);
   }
}

void QELTardbCbGrabState(TardbCtx *ctx, const TardbChange *change, void *)
{
   QEL_Lock();
   if (change->kind == TARDB_CHANGE_SET) {
      char path[512];
      int rc = TardbUtil_GetAbsPath(ctx, change->path, path, sizeof path);
      if (rc != TARDB_OK) {
         Warning("%s Failed: %s\n", "QELTardbCbGrabState", Tardb_GetErrorText(rc));
      } else {
         NOT_IMPLEMENTED();
      }
   }
   QEL_Unlock();
}

bool QELTardb_ReleaseGrabState(void)
{
   return gGlue.releaseGrab;
}

int SWBTardbLegacy_Register(TardbCtx *ctx, const char *path)
{
   // The callback path "view/" is relative, so the current path has to be set first; unregistering
   // does the same.
   int rc = Tardb_SetCurrentPath(ctx, path);
   if (rc != TARDB_OK) {
      return rc;
   }
   rc = Tardb_RegisterCallback(ctx, "view/", 7, ViewCB, nullptr);
   if (rc != TARDB_OK) {
      return rc;
   }
   gGlue.legacyRegistered = true;
   TreatScreens();
   if (QELPollClients_Queue(0, LegacyScreensCB, nullptr, 0) != 0) {
      // Takes the registration back when the queue refuses the callback, so that failure does not
      // leave the view callback half set up.
      SWBTardbLegacy_Unregister(ctx, path);
      return TARDB_ERR_INVALID_ARG;
   }
   return TARDB_OK;
}

int SWBTardbLegacy_Unregister(TardbCtx *ctx, const char *path)
{
   TreatScreens();
   // Cleared before the Tardb calls, so the state reads as unregistered even if one of them fails.
   gGlue.legacyRegistered = false;
   int rc = Tardb_SetCurrentPath(ctx, path);
   if (rc != TARDB_OK) {
      return rc;
   }
   return Tardb_UnregisterCallback(ctx, "view/", ViewCB);
}

bool SWBTardbLegacy_IsRegistered(void)
{
   return gGlue.legacyRegistered;
}

// The locking stays out here so that every early return in SetScale still reaches the two
// releases, made in reverse order.
int SWBTardbLegacy_CmdSetScale(TardbCtx *ctx)
{
   MXUser_AcquireExclLock(qelHostEventsLock);
   QEL_Lock();
   int rc = SetScale(ctx);
   if (rc != TARDB_OK) {
      Log("%s failed: %s\n", "SWBTardbLegacy_CmdSetScale", Tardb_GetErrorText(rc));
   }
   QEL_Unlock();
   MXUser_ReleaseExclLock(qelHostEventsLock);
   return rc;
}

SWBScaleState SWBTardbLegacy_GetScale(void)
{
   return gScale;
}
