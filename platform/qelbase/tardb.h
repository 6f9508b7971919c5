// An in-memory hierarchical state database.
//
// Paths are '/'-separated; an absolute path starts with '/', any other path
// is taken relative to the context's current path (which always ends in '/').
// A path ending in '/' names a directory: watchers on it see every change
// below it. Values are text.
//
// Changes made inside a transaction (Tardb_BeginTransaction) become visible
// and reach the watchers at Tardb_EndTransaction with commit TRUE; without
// commit they are dropped. Outside a transaction every change is its own.
// Watchers run on the thread that committed, after the database's lock is
// released, so they may read and write the database.
#pragma once

#include <cstddef>
#include <cstdint>

struct Tardb;
struct TardbCtx;

enum : int {
   TARDB_OK = 0,
   TARDB_ERR_NOT_FOUND = -1,
   TARDB_ERR_BAD_PATH = -2,
   TARDB_ERR_BUF_TOO_SMALL = -3,
   TARDB_ERR_NO_MEMORY = -4,
   TARDB_ERR_NOT_IN_TRANSACTION = -5,
   TARDB_ERR_INVALID_ARG = -6,
   TARDB_ERR_IN_TRANSACTION = -7,
};

enum TardbChangeKind : int {
   TARDB_CHANGE_SET = 1,
   TARDB_CHANGE_UNSET = 2,
};

struct TardbChange {
   const char *path; // absolute
   TardbChangeKind kind;
   const char *value; // NULL for an unset
};

typedef void (*TardbCallbackFn)(TardbCtx *ctx, const TardbChange *change, void *clientData);

extern "C" {
int Tardb_Create(Tardb **out);
void Tardb_Destroy(Tardb *db);                 // every context must be freed first
int Tardb_AllocCtx(Tardb *db, TardbCtx **out); // current path "/"
// A new context on the same database with the parent's current path.
// flags are kept for the caller; they change nothing here.
int Tardb_CloneCtx(TardbCtx *parent, int flags, TardbCtx **out);
void Tardb_FreeCtx(TardbCtx *ctx);

int Tardb_SetCurrentPath(TardbCtx *ctx, const char *path);
int Tardb_GetCurrentPath(TardbCtx *ctx, char *buf, size_t size);

int Tardb_SetStr(TardbCtx *ctx, const char *path, const char *value);
int Tardb_GetStr(TardbCtx *ctx, const char *path, char *buf, size_t size);
int Tardb_AllocGetStr(TardbCtx *ctx, const char *path, char **out); // free with free
int Tardb_Unset(TardbCtx *ctx, const char *path); // a directory path unsets the subtree

int Tardb_BeginTransaction(TardbCtx *ctx);
int Tardb_EndTransaction(TardbCtx *ctx, bool commit);

// flags are kept for the caller; watchers always see sets and unsets.
int Tardb_RegisterCallback(TardbCtx *ctx, const char *path, int flags, TardbCallbackFn fn,
                           void *clientData);
int Tardb_UnregisterCallback(TardbCtx *ctx, const char *path, TardbCallbackFn fn);

const char *Tardb_GetErrorText(int error);
// The absolute form of path for this context.
int TardbUtil_GetAbsPath(TardbCtx *ctx, const char *path, char *buf, size_t size);
}
