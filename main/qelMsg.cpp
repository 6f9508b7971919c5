#include "main/qelMsg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "main/qelPollClients.h"
#include "platform/qelbase/log.h"

namespace {

struct Node {
   int kind;
   uint32_t type;
   uint32_t value;
   std::string text;
};

std::mutex gLock;  // "qelMsgLock"
std::deque<Node> gQueue;
// Serialises deliveries so that two deliverers never reorder messages.
std::recursive_mutex gDeliverLock;

void DefaultSink(int kind, uint32_t, uint32_t, const char *text)
{
   if (kind == 1) {
      Warning("Hint: %s", QELMsg_EnglishText(text));
   } else {
      Warning("%s", QELMsg_EnglishText(text));
   }
}

QELMsgSink gSink = DefaultSink;

std::string Format(const char *fmt, va_list ap)
{
   va_list copy;
   va_copy(copy, ap);
   int n = vsnprintf(nullptr, 0, fmt, copy);
   va_end(copy);
   std::string s(n > 0 ? (size_t)n : 0, '\0');
   if (n > 0) {
      vsnprintf(s.data(), s.size() + 1, fmt, ap);
   }
   return s;
}

void Deliver(void *)
{
   QELMsg_Flush();
}

void Queue(Node node)
{
   {
      std::lock_guard<std::mutex> g(gLock);
      gQueue.push_back(std::move(node));
   }
   QELPollClients_Queue(0, Deliver, nullptr, 0);
}

}  // namespace

const char *QELMsg_EnglishText(const char *text)
{
   static const char kMarker[] = "@&!*@*@(";
   if (strncmp(text, kMarker, sizeof kMarker - 1) == 0) {
      const char *close = strchr(text, ')');
      if (close != nullptr) {
         return close + 1;
      }
   }
   return text;
}

void QELMsg_SetSink(QELMsgSink sink)
{
   gSink = sink != nullptr ? sink : DefaultSink;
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
   Node n{0, type, 0, Format(fmt, ap)};
   va_end(ap);
   Queue(std::move(n));
}

void QELMsg_Hint(uint8_t type, uint32_t value, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   Node n{1, type, value, Format(fmt, ap)};
   va_end(ap);
   Queue(std::move(n));
}

void QELMsg_Flush(void)
{
   std::lock_guard<std::recursive_mutex> d(gDeliverLock);
   for (;;) {
      Node n;
      {
         std::lock_guard<std::mutex> g(gLock);
         if (gQueue.empty()) {
            return;
         }
         n = std::move(gQueue.front());
         gQueue.pop_front();
      }
      // Delivered without the queue lock: a handler may post again.
      gSink(n.kind, n.type, n.value, n.text.c_str());
   }
}
