/*
 * Keeps formatted user messages in a locked queue and hands them one by one to the base library's
 * message module. QELMsg_Post and QELMsg_Hint build a MsgList, append it and ask the main loop for
 * a Deliver callback. That callback, like a direct caller, drains the whole queue through
 * QELMsg_Flush.
 */
#include "main/qelMsg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "main/qelPollClients.h"
#include "platform/qelbase/msg.h"

namespace {

struct Node {
   int kind;  // 0 post, 1 hint
   uint32_t type;
   uint32_t value;
   MsgList *list;
};

std::mutex gLock;  // "qelMsgLock"
std::deque<Node> gQueue;
// Serialises deliveries so that two deliverers never reorder messages.
std::recursive_mutex gDeliverLock;

void Deliver(void *)
{
   QELMsg_Flush();
}

void Queue(Node node)
{
   {
      std::lock_guard<std::mutex> g(gLock);
      gQueue.push_back(node);
   }
   // The result is ignored: if no main loop takes the callback, the node stays queued until a
   // later flush.
   QELPollClients_Queue(0, Deliver, nullptr, 0);
}

}  // namespace

const char *QELMsg_EnglishText(const char *text)
{
   return Msg_GetString(text);
}

void QELMsg_Init(void)
{
   std::lock_guard<std::mutex> g(gLock);
   gQueue.clear();
}

void QELMsg_Exit(void)
{
   QELMsg_Flush();
}

void QELMsg_Post(uint32_t type, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   Node n{0, type, 0, MsgList_VCreate(fmt, ap)};
   va_end(ap);
   Queue(n);
}

void QELMsg_Hint(uint8_t type, uint32_t value, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   Node n{1, type, value, MsgList_VCreate(fmt, ap)};
   va_end(ap);
   Queue(n);
}

void QELMsg_Flush(void)
{
   // Recursive, so a handler that flushes during a delivery does not deadlock. gLock is only ever
   // taken inside this lock, never around it.
   std::lock_guard<std::recursive_mutex> d(gDeliverLock);
   for (;;) {
      Node n;
      {
         std::lock_guard<std::mutex> g(gLock);
         if (gQueue.empty()) {
            return;
         }
         n = gQueue.front();
         gQueue.pop_front();
      }
      // Delivered without the queue lock: a handler may post again.
      if (n.kind == 1) {
         Msg_HintMsgList(n.value != 0, static_cast<MsgHintType>(n.type), n.list);
      } else {
         Msg_PostMsgList(static_cast<MsgSeverity>(n.type), n.list);
      }
      MsgList_Free(n.list);
   }
}
