// State-database glue: a private database context under a base path,
// command-status reporting, the grab and release-grab watchers, and the
// legacy screen commands under "view/". Nothing else in this process calls
// these; the role operations they would need stop with NOT_IMPLEMENTED.
//
// Values live at node paths without a trailing '/' (the base library's
// database keeps directories for watching only): a command's status is
// "status", with "status/inProgress/percentDone" or "status/error/errCode"
// and "status/error/errMsg" beside it.
#pragma once

#include <cstddef>
#include <cstdint>

struct Tardb;
struct TardbCtx;
struct TardbChange;

constexpr size_t QELTARDB_BASE_PATH_MAX = 254;
constexpr uint32_t QELTARDB_ENTRIES = 4096;

bool QELTardb_Init(Tardb *db, const char *basePath, TardbCtx *parent);
void QELTardb_Exit(void);
bool QELTardb_PowerOn(void);
void QELTardb_PowerOff(void);
// The private context (NULL before a successful init).
TardbCtx *QELTardb_GetCtx(void);
const char *QELTardb_GetBasePath(void);

int QELTardbSetCommandStatus(TardbCtx *ctx, int errCode, bool inProgress, int percentDone,
                             const char *errMsg);
void QELTardbCbReleaseGrab(TardbCtx *ctx, const TardbChange *change, void *clientData);
void QELTardbCbGrabState(TardbCtx *ctx, const TardbChange *change, void *clientData);
bool QELTardb_ReleaseGrabState(void);

int SWBTardbLegacy_Register(TardbCtx *ctx, const char *path);
int SWBTardbLegacy_Unregister(TardbCtx *ctx, const char *path);
bool SWBTardbLegacy_IsRegistered(void);

enum SWBScaleMode : uint32_t {
   SWBSCALE_FACTOR = 0,
   SWBSCALE_WIDTH = 1,
   SWBSCALE_HEIGHT = 2,
};
// The legacy set-scale command; 0 or a database error (-6: invalid value).
int SWBTardbLegacy_CmdSetScale(TardbCtx *ctx);
struct SWBScaleState {
   uint32_t mode;
   double factor;
   int32_t target;
};
SWBScaleState SWBTardbLegacy_GetScale(void);
