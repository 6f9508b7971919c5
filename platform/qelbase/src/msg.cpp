/*
 * Builds messages from printf-style formats and hands them to callbacks the program has installed,
 * or to the log when the matching callback is null. A message becomes a MsgList node holding an
 * id, cut from an optional marker at the front of the format, and the formatted text. Msg_Append
 * queues nodes on the calling thread; the next Msg_Post, Msg_Hint or Msg_Question on that thread
 * takes the queue, adds its own message at the end and delivers the joined text under the last
 * node's id. Callbacks, language and domain are shared by all threads under gLock, while the queue
 * is per thread and needs no lock.
 */
#include "platform/qelbase/msg.h"

#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/str.h"
#include "platform/qelbase/util.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// With this prefix, "@&!*@*@(disk.full)No space on %s" splits into the id "disk.full" and the text
// "No space on %s".
constexpr char kMarker[] = "@&!*@*@(";

std::mutex gLock; // callbacks and locale; never held while a callback runs
MsgCallbacks gCallbacks;
char gLanguage[32] = "en";
char gDomain[64];

// Oldest message first. The thread owns these nodes until a post, hint or question takes them or
// Msg_Reset frees them.
thread_local MsgList *tPending;

// Returns a copy, so gLock is already released when a caller invokes one of the functions; a
// callback may itself post or call Msg_SetCallback without deadlocking.
MsgCallbacks Callbacks()
{
   std::lock_guard<std::mutex> guard(gLock);
   return gCallbacks;
}

// The walk moves along the links themselves and stops at the null one, so an empty list needs no
// special case: the link written is then the caller's head pointer.
void AppendNode(MsgList **list, MsgList *node)
{
   while (*list != nullptr) {
      list = &(*list)->next;
   }
   *list = node;
}

// The thread's pending messages followed by one new message.
MsgList *TakePendingWith(const char *fmt, va_list args)
{
   MsgList *list = tPending;
   // Detached before any callback runs, so a message appended from inside a callback starts a new
   // queue instead of joining a list that is about to be freed.
   tPending = nullptr;
   AppendNode(&list, MsgList_VCreate(fmt, args));
   return list;
}

// The last node's id wins even over earlier non-empty ones. The pointer belongs to the list and
// dies with it.
const char *LastId(const MsgList *list)
{
   const char *id = "";
   for (; list != nullptr; list = list->next) {
      id = list->id;
   }
   return id;
}

} // namespace

// The outputs are first set for the case without a marker: on false, id is empty and text is s
// itself, null included. Either output may be null.
extern "C" bool Msg_SplitMarker(const char *s, char *id, size_t idSize, const char **text)
{
   if (id != nullptr && idSize > 0) {
      id[0] = '\0';
   }
   if (text != nullptr) {
      *text = s;
   }
   if (s == nullptr || strncmp(s, kMarker, sizeof kMarker - 1) != 0) {
      return false;
   }
   const char *start = s + sizeof kMarker - 1;
   const char *close = strchr(start, ')');
   // An unclosed marker counts as ordinary text.
   if (close == nullptr) {
      return false;
   }
   if (id != nullptr && idSize > 0) {
      Str_Strncpy(id, idSize, start, static_cast<size_t>(close - start));
   }
   if (text != nullptr) {
      *text = close + 1;
   }
   return true;
}

extern "C" const char *Msg_GetString(const char *idAndText)
{
   const char *text;
   Msg_SplitMarker(idAndText, nullptr, 0, &text);
   return text;
}

extern "C" void Msg_SetCallback(const MsgCallbacks *callbacks)
{
   // The struct is copied, so the caller's need not outlive the call; null clears every callback.
   std::lock_guard<std::mutex> guard(gLock);
   gCallbacks = callbacks != nullptr ? *callbacks : MsgCallbacks{};
}

extern "C" void Msg_GetCallback(MsgCallbacks *out)
{
   *out = Callbacks();
}

// The caller owns the node and frees it with MsgList_Free. It also keeps the duty to call va_end
// on args.
extern "C" MsgList *MsgList_VCreate(const char *fmt, va_list args)
{
   // The marker is taken off before formatting, so that its id never meets
   // the arguments.
   char id[128];
   const char *text;
   Msg_SplitMarker(fmt, id, sizeof id, &text);
   char *formatted = Str_SafeVasprintf(nullptr, text, args);
   auto *node = static_cast<MsgList *>(UtilSafeCalloc0(1, sizeof(MsgList)));
   node->id = UtilSafeStrdup0(id);
   node->text = formatted;
   return node;
}

extern "C" MsgList *MsgList_Create(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   MsgList *l = MsgList_VCreate(fmt, ap);
   va_end(ap);
   return l;
}

extern "C" void MsgList_Append(MsgList **list, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   AppendNode(list, MsgList_VCreate(fmt, ap));
   va_end(ap);
}

extern "C" void MsgList_Free(MsgList *list)
{
   while (list != nullptr) {
      MsgList *next = list->next;
      free(list->id);
      free(list->text);
      free(list);
      list = next;
   }
}

// Texts are joined without a separator, and an empty list gives an empty string. The caller frees
// the result.
extern "C" char *MsgList_ToString(const MsgList *list)
{
   std::string all;
   for (; list != nullptr; list = list->next) {
      all += list->text;
   }
   return UtilSafeStrdup0(all.c_str());
}

extern "C" void Msg_VAppend(const char *fmt, va_list args)
{
   AppendNode(&tPending, MsgList_VCreate(fmt, args));
}

extern "C" void Msg_Append(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   Msg_VAppend(fmt, ap);
   va_end(ap);
}

extern "C" void Msg_Reset(bool log)
{
   if (log) {
      for (MsgList *m = tPending; m != nullptr; m = m->next) {
         Log("Msg_Reset: %s", m->text);
      }
   }
   MsgList_Free(tPending);
   tPending = nullptr;
}

// The list stays the caller's. The joined text is freed once the callback returns, so a callback
// that needs it later must copy it.
extern "C" void Msg_PostMsgList(MsgSeverity severity, const MsgList *list)
{
   char *text = MsgList_ToString(list);
   MsgCallbacks cb = Callbacks();
   if (cb.post != nullptr) {
      cb.post(severity, LastId(list), text);
   } else {
      Warning("Msg_Post: %s", text);
   }
   free(text);
}

extern "C" int Msg_HintMsgList(bool defaultShow, MsgHintType type, const MsgList *list)
{
   char *text = MsgList_ToString(list);
   MsgCallbacks cb = Callbacks();
   int answer = 0;
   if (cb.hint != nullptr) {
      answer = cb.hint(type, defaultShow, LastId(list), text);
   } else {
      Log("Msg_Hint: %s", text);
   }
   free(text);
   return answer;
}

extern "C" void Msg_Post(MsgSeverity severity, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   MsgList *list = TakePendingWith(fmt, ap);
   va_end(ap);
   Msg_PostMsgList(severity, list);
   MsgList_Free(list);
}

extern "C" int Msg_Hint(bool defaultShow, MsgHintType type, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   MsgList *list = TakePendingWith(fmt, ap);
   va_end(ap);
   int answer = Msg_HintMsgList(defaultShow, type, list);
   MsgList_Free(list);
   return answer;
}

extern "C" int Msg_Question(const char *const *buttons, int defaultAnswer, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   MsgList *list = TakePendingWith(fmt, ap);
   va_end(ap);
   char *text = MsgList_ToString(list);
   MsgCallbacks cb = Callbacks();
   // Stands as the answer when no question callback is installed.
   int answer = defaultAnswer;
   if (cb.question != nullptr) {
      answer = cb.question(buttons, defaultAnswer, LastId(list), text);
   } else {
      Log("Msg_Question: %s (answered %d)\n", text, defaultAnswer);
   }
   free(text);
   MsgList_Free(list);
   return answer;
}

// Pending messages are left alone here, so progress reports between Msg_Append and Msg_Post do not
// swallow them.
extern "C" void Msg_Progress(int percent, bool cancelButton, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   MsgList *list = MsgList_VCreate(fmt, ap);
   va_end(ap);
   MsgCallbacks cb = Callbacks();
   if (cb.progress != nullptr) {
      cb.progress(list->id, list->text, percent, cancelButton);
   } else {
      Log("Msg_Progress: %d%% %s", percent, list->text);
   }
   MsgList_Free(list);
}

extern "C" void Msg_SetLocale(const char *language, const char *domain)
{
   std::lock_guard<std::mutex> guard(gLock);
   Str_Strcpy(gLanguage, language != nullptr && language[0] != '\0' ? language : "en",
              sizeof gLanguage);
   Str_Strcpy(gDomain, domain != nullptr ? domain : "", sizeof gDomain);
}

extern "C" const char *Msg_GetLocale(void)
{
   std::lock_guard<std::mutex> guard(gLock);
   return gLanguage;
}

extern "C" void Msg_Exit(void)
{
   // Frees the calling thread's queue only; other threads' queues are out of reach.
   Msg_Reset(false);
   Msg_SetCallback(nullptr);
}

extern "C" char *Locale_GetUserLanguage(void)
{
   const char *v = nullptr;
   for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      v = getenv(name);
      if (v != nullptr && v[0] != '\0') {
         break;
      }
      // An empty variable counts as unset, and clearing v keeps an empty LANG from passing the
      // null test below.
      v = nullptr;
   }
   if (v == nullptr || strcmp(v, "C") == 0 || strncmp(v, "C.", 2) == 0 || strcmp(v, "POSIX") == 0) {
      return UtilSafeStrdup0("en");
   }
   // Cuts territory, encoding and modifier: "de_DE.UTF-8" becomes "de".
   size_t n = strcspn(v, "_.@");
   std::string lang(v, n);
   return UtilSafeStrdup0(lang.empty() ? "en" : lang.c_str());
}
