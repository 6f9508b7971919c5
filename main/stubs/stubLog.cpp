/*
 * Holds call names in order in one list and a tally per name in a map, both behind one mutex. A
 * recorded call goes into both, a tallied one only into the map, so a count can exceed the name's
 * entries in the list. Readers get copies or plain numbers and hold no lock afterwards.
 */
#include "main/stubs/stubLog.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {
QELStubKnobs MakeDefaultKnobs(void)
{
   QELStubKnobs k{};
   k.currentRenderer = 1;
   return k;
}
}  // namespace

QELStubKnobs gQELStubKnobs = MakeDefaultKnobs();

namespace {

std::mutex gLock;
std::vector<std::string> gCalls;
std::map<std::string, uint64_t> gCounts;

void Dump(void)
{
   std::string line = "CALLS:";
   for (const auto &c : QELStubLog_Get()) {
      line += ' ';
      line += c;
   }
   line += '\n';
   ssize_t rc = write(STDERR_FILENO, line.data(), line.size());
   (void)rc;
}

}  // namespace

void QELStubLog_Record(const char *call)
{
   {
      std::lock_guard<std::mutex> g(gLock);
      gCalls.emplace_back(call);
      gCounts[call]++;
   }
   // The guard's block has ended by now because gLock is not recursive: a callback that reads the
   // log or records another call would otherwise deadlock on its own thread.
   if (gQELStubKnobs.onCall != nullptr) {
      gQELStubKnobs.onCall(call);
   }
}

void QELStubLog_Tally(const char *call)
{
   std::lock_guard<std::mutex> g(gLock);
   gCounts[call]++;
}

std::vector<std::string> QELStubLog_Get(void)
{
   std::lock_guard<std::mutex> g(gLock);
   return gCalls;
}

uint64_t QELStubLog_Count(const char *call)
{
   std::lock_guard<std::mutex> g(gLock);
   auto it = gCounts.find(call);
   return it == gCounts.end() ? 0 : it->second;
}

void QELStubLog_Clear(void)
{
   std::lock_guard<std::mutex> g(gLock);
   gCalls.clear();
   gCounts.clear();
}

void QELStubLog_DumpAtExit(void)
{
   atexit(Dump);
}

int QELStubLog_Find(const char *call, size_t from)
{
   std::lock_guard<std::mutex> g(gLock);
   for (size_t i = from; i < gCalls.size(); i++) {
      if (gCalls[i] == call) {
         return (int)i;
      }
   }
   return -1;
}
