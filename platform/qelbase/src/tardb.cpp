/*
 * An in-memory store of strings under slash-separated paths, with transactions and change
 * callbacks. Callers work through contexts, each with its own current path and queued changes. A
 * write is resolved to an absolute path, then either queued in the open transaction or handed to
 * Apply, which updates the shared map under the lock and runs the matching callbacks after
 * releasing it. A trailing slash marks a directory: it cannot hold a value, but it can be watched
 * or unset as a subtree.
 */
#include "platform/qelbase/tardb.h"

#include "platform/qelbase/util.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// The path is absolute and normalised; ctx is kept both to pass to fn and to find the watches to
// drop when the context is freed.
struct Watch {
   TardbCtx *ctx;
   std::string path;
   int flags;
   TardbCallbackFn fn;
   void *clientData;
};

struct Pending {
   std::string path;
   std::optional<std::string> value; // nullopt: unset
};

// A watch on "/a/" matches "/a/b" and "/a/b/c" but neither "/a" nor "/ab"; a watch on "/a" matches
// that path alone.
bool Matches(const std::string &watch, const std::string &path)
{
   if (!watch.empty() && watch.back() == '/') {
      return path.compare(0, watch.size(), watch) == 0;
   }
   return watch == path;
}

// Resolves "." and ".." and duplicate slashes; false for a path above "/".
bool Normalise(const std::string &in, std::string *out)
{
   // "/a/./b/../c/" leaves the parts a and c and becomes "/a/c/".
   std::vector<std::string> parts;
   size_t i = 0;
   while (i < in.size()) {
      size_t j = in.find('/', i);
      if (j == std::string::npos) {
         j = in.size();
      }
      std::string part = in.substr(i, j - i);
      if (part == "..") {
         if (parts.empty()) {
            return false;
         }
         parts.pop_back();
      } else if (!part.empty() && part != ".") {
         parts.push_back(part);
      }
      i = j + 1;
   }
   std::string s = "/";
   for (size_t k = 0; k < parts.size(); k++) {
      s += parts[k];
      if (k + 1 < parts.size()) {
         s += "/";
      }
   }
   // The trailing slash is carried over because it tells a directory from a value. "/a/b/.." has
   // none and so becomes "/a", not "/a/".
   bool dir = in.empty() || in.back() == '/';
   if (dir && s.back() != '/') {
      s += "/";
   }
   *out = s;
   return true;
}

} // namespace

// The lock guards all the other fields. Contexts hold plain pointers to this object, so they have
// to be freed before it is destroyed.
struct Tardb {
   std::mutex lock;
   std::map<std::string, std::string> values;
   std::vector<Watch> watches;
   int contexts = 0;
};

// current starts and ends with a slash, which lets Resolve append a relative path directly. These
// fields are not covered by the database lock, so threads must not share a context without locking
// of their own. pending is filled only while a transaction is open.
struct TardbCtx {
   Tardb *db;
   std::string current = "/";
   bool inTransaction = false;
   std::vector<Pending> pending;
};

namespace {

// With the current path "/a/", "b" becomes "/a/b", "../b" becomes "/b", and an empty path means
// "/a/" itself.
int Resolve(TardbCtx *ctx, const char *path, std::string *out)
{
   if (ctx == nullptr || path == nullptr) {
      return TARDB_ERR_INVALID_ARG;
   }
   std::string p = path[0] == '/' ? std::string(path) : ctx->current + path;
   return Normalise(p, out) ? TARDB_OK : TARDB_ERR_BAD_PATH;
}

// Copies everything or nothing; the size must include the terminator, so three characters need
// four bytes.
int CopyOut(const std::string &s, char *buf, size_t size)
{
   if (buf == nullptr || s.size() + 1 > size) {
      return TARDB_ERR_BUF_TOO_SMALL;
   }
   memcpy(buf, s.c_str(), s.size() + 1);
   return TARDB_OK;
}

// Applies the changes and calls the watchers without the lock held.
void Apply(TardbCtx *ctx, std::vector<Pending> changes)
{
   // Holds copies, since the watch list and the values may change once the lock is released.
   struct Call {
      Watch watch;
      Pending change;
   };
   std::vector<Call> calls;
   {
      std::lock_guard<std::mutex> guard(ctx->db->lock);
      auto &values = ctx->db->values;
      for (Pending &c : changes) {
         // Collects what really changed: a subtree unset becomes one entry for each key removed,
         // and unsetting a missing key gives none. A set is reported even if the value stays the
         // same.
         std::vector<Pending> effective;
         if (c.value) {
            values[c.path] = *c.value;
            effective.push_back(c);
         } else if (c.path.back() == '/') {
            // The map is sorted, so all keys with this prefix follow one another from lower_bound
            // on.
            for (auto it = values.lower_bound(c.path);
                 it != values.end() && it->first.compare(0, c.path.size(), c.path) == 0;) {
               effective.push_back(Pending{it->first, std::nullopt});
               it = values.erase(it);
            }
         } else if (values.erase(c.path) != 0) {
            effective.push_back(c);
         }
         for (const Pending &e : effective) {
            for (const Watch &w : ctx->db->watches) {
               if (Matches(w.path, e.path)) {
                  calls.push_back(Call{w, e});
               }
            }
         }
      }
   }
   // All changes are in the map by now, so a callback for the first change of a transaction
   // already reads the results of the last. Without the lock held, callbacks may use the database
   // themselves.
   for (const Call &call : calls) {
      TardbChange change{call.change.path.c_str(),
                         call.change.value ? TARDB_CHANGE_SET : TARDB_CHANGE_UNSET,
                         call.change.value ? call.change.value->c_str() : nullptr};
      call.watch.fn(call.watch.ctx, &change, call.watch.clientData);
   }
}

// Outside a transaction a change is applied as a batch of one, so both ways share the same path
// through Apply.
void Change(TardbCtx *ctx, Pending p)
{
   if (ctx->inTransaction) {
      ctx->pending.push_back(std::move(p));
   } else {
      std::vector<Pending> one;
      one.push_back(std::move(p));
      Apply(ctx, std::move(one));
   }
}

} // namespace

extern "C" int Tardb_Create(Tardb **out)
{
   if (out == nullptr) {
      return TARDB_ERR_INVALID_ARG;
   }
   *out = new (std::nothrow) Tardb();
   return *out != nullptr ? TARDB_OK : TARDB_ERR_NO_MEMORY;
}

extern "C" void Tardb_Destroy(Tardb *db)
{
   delete db;
}

// out is written only on success. The new context starts at "/" with no transaction.
extern "C" int Tardb_AllocCtx(Tardb *db, TardbCtx **out)
{
   if (db == nullptr || out == nullptr) {
      return TARDB_ERR_INVALID_ARG;
   }
   auto *ctx = new (std::nothrow) TardbCtx();
   if (ctx == nullptr) {
      return TARDB_ERR_NO_MEMORY;
   }
   ctx->db = db;
   std::lock_guard<std::mutex> guard(db->lock);
   db->contexts++;
   *out = ctx;
   return TARDB_OK;
}

// Only the current path is inherited; the parent's open transaction, queued changes and watches
// are not. The int argument is ignored.
extern "C" int Tardb_CloneCtx(TardbCtx *parent, int, TardbCtx **out)
{
   if (parent == nullptr) {
      return TARDB_ERR_INVALID_ARG;
   }
   int rc = Tardb_AllocCtx(parent->db, out);
   if (rc == TARDB_OK) {
      (*out)->current = parent->current;
   }
   return rc;
}

extern "C" void Tardb_FreeCtx(TardbCtx *ctx)
{
   if (ctx == nullptr) {
      return;
   }
   {
      // The watches go first because they point to the context about to be deleted. Changes still
      // queued in an open transaction are discarded.
      std::lock_guard<std::mutex> guard(ctx->db->lock);
      auto &w = ctx->db->watches;
      for (auto it = w.begin(); it != w.end();) {
         it = it->ctx == ctx ? w.erase(it) : it + 1;
      }
      ctx->db->contexts--;
   }
   delete ctx;
}

// The path need not exist in the store. "/a/b" is stored as "/a/b/", and on an error the old
// current path stays.
extern "C" int Tardb_SetCurrentPath(TardbCtx *ctx, const char *path)
{
   std::string abs;
   int rc = Resolve(ctx, path, &abs);
   if (rc != TARDB_OK) {
      return rc;
   }
   if (abs.back() != '/') {
      abs += '/';
   }
   ctx->current = abs;
   return TARDB_OK;
}

extern "C" int Tardb_GetCurrentPath(TardbCtx *ctx, char *buf, size_t size)
{
   return ctx == nullptr ? TARDB_ERR_INVALID_ARG : CopyOut(ctx->current, buf, size);
}

extern "C" int TardbUtil_GetAbsPath(TardbCtx *ctx, const char *path, char *buf, size_t size)
{
   std::string abs;
   int rc = Resolve(ctx, path, &abs);
   return rc != TARDB_OK ? rc : CopyOut(abs, buf, size);
}

extern "C" int Tardb_SetStr(TardbCtx *ctx, const char *path, const char *value)
{
   std::string abs;
   int rc = Resolve(ctx, path, &abs);
   if (rc != TARDB_OK) {
      return rc;
   }
   // The path is judged before the value, so a directory path reports a bad path even when value
   // is also null.
   if (value == nullptr || abs.back() == '/') {
      return abs.back() == '/' ? TARDB_ERR_BAD_PATH : TARDB_ERR_INVALID_ARG;
   }
   Change(ctx, Pending{abs, std::string(value)});
   return TARDB_OK;
}

namespace {

// Queued changes are searched from the newest back, so after setting "1" and then "2" in a
// transaction the result is "2", and a queued unset hides the stored value. Only then is the
// shared map consulted.
int Lookup(TardbCtx *ctx, const char *path, std::string *value)
{
   std::string abs;
   int rc = Resolve(ctx, path, &abs);
   if (rc != TARDB_OK) {
      return rc;
   }
   // A transaction sees its own changes.
   for (auto it = ctx->pending.rbegin(); it != ctx->pending.rend(); ++it) {
      if (it->path == abs) {
         if (!it->value) {
            return TARDB_ERR_NOT_FOUND;
         }
         *value = *it->value;
         return TARDB_OK;
      }
   }
   // The lock is needed only from here, since pending belongs to the context. The value is copied
   // out while it is held.
   std::lock_guard<std::mutex> guard(ctx->db->lock);
   auto found = ctx->db->values.find(abs);
   if (found == ctx->db->values.end()) {
      return TARDB_ERR_NOT_FOUND;
   }
   *value = found->second;
   return TARDB_OK;
}

} // namespace

extern "C" int Tardb_GetStr(TardbCtx *ctx, const char *path, char *buf, size_t size)
{
   std::string v;
   int rc = Lookup(ctx, path, &v);
   return rc != TARDB_OK ? rc : CopyOut(v, buf, size);
}

// out is written only on success, and the caller then owns the copy.
extern "C" int Tardb_AllocGetStr(TardbCtx *ctx, const char *path, char **out)
{
   std::string v;
   int rc = Lookup(ctx, path, &v);
   if (rc == TARDB_OK) {
      *out = UtilSafeStrdup0(v.c_str());
   }
   return rc;
}

// "/a/" removes everything below it but not a value stored at "/a" itself. Unsetting something
// that does not exist also succeeds.
extern "C" int Tardb_Unset(TardbCtx *ctx, const char *path)
{
   std::string abs;
   int rc = Resolve(ctx, path, &abs);
   if (rc != TARDB_OK) {
      return rc;
   }
   Change(ctx, Pending{abs, std::nullopt});
   return TARDB_OK;
}

extern "C" int Tardb_BeginTransaction(TardbCtx *ctx)
{
   if (ctx == nullptr) {
      return TARDB_ERR_INVALID_ARG;
   }
   // Transactions do not nest; a second begin fails and leaves the first one open.
   if (ctx->inTransaction) {
      return TARDB_ERR_IN_TRANSACTION;
   }
   ctx->inTransaction = true;
   return TARDB_OK;
}

extern "C" int Tardb_EndTransaction(TardbCtx *ctx, bool commit)
{
   if (ctx == nullptr) {
      return TARDB_ERR_INVALID_ARG;
   }
   if (!ctx->inTransaction) {
      return TARDB_ERR_NOT_IN_TRANSACTION;
   }
   // The transaction is closed and its queue emptied before Apply, so a callback that writes
   // through this context takes effect at once and may even begin a new transaction.
   ctx->inTransaction = false;
   std::vector<Pending> changes;
   changes.swap(ctx->pending);
   // Without commit the changes are simply dropped, and no callback runs.
   if (commit) {
      Apply(ctx, std::move(changes));
   }
   return TARDB_OK;
}

// A relative path is fixed at registration, so later changes of the current path do not move the
// watch. Registering the same function twice makes it run twice for each change.
extern "C" int Tardb_RegisterCallback(TardbCtx *ctx, const char *path, int flags,
                                      TardbCallbackFn fn, void *clientData)
{
   std::string abs;
   int rc = Resolve(ctx, path, &abs);
   if (rc != TARDB_OK) {
      return rc;
   }
   if (fn == nullptr) {
      return TARDB_ERR_INVALID_ARG;
   }
   std::lock_guard<std::mutex> guard(ctx->db->lock);
   ctx->db->watches.push_back(Watch{ctx, abs, flags, fn, clientData});
   return TARDB_OK;
}

// The path must resolve to the same absolute path as at registration. clientData is not compared,
// and one call removes one registration, the oldest match.
extern "C" int Tardb_UnregisterCallback(TardbCtx *ctx, const char *path, TardbCallbackFn fn)
{
   std::string abs;
   int rc = Resolve(ctx, path, &abs);
   if (rc != TARDB_OK) {
      return rc;
   }
   std::lock_guard<std::mutex> guard(ctx->db->lock);
   auto &w = ctx->db->watches;
   for (auto it = w.begin(); it != w.end(); ++it) {
      if (it->ctx == ctx && it->path == abs && it->fn == fn) {
         w.erase(it);
         return TARDB_OK;
      }
   }
   return TARDB_ERR_NOT_FOUND;
}

// The texts are constants, so callers must not free them.
extern "C" const char *Tardb_GetErrorText(int error)
{
   switch (error) {
   case TARDB_OK:
      return "success";
   case TARDB_ERR_NOT_FOUND:
      return "not found";
   case TARDB_ERR_BAD_PATH:
      return "bad path";
   case TARDB_ERR_BUF_TOO_SMALL:
      return "buffer too small";
   case TARDB_ERR_NO_MEMORY:
      return "out of memory";
   case TARDB_ERR_NOT_IN_TRANSACTION:
      return "not in a transaction";
   case TARDB_ERR_INVALID_ARG:
      return "invalid argument";
   case TARDB_ERR_IN_TRANSACTION:
      return "already in a transaction";
   default:
      return "unknown error";
   }
}
