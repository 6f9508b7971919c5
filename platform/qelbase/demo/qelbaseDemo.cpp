// A short tour of the base layer: log outputs, the poll loop with its four
// kinds of callbacks, and a dictionary round trip.
#include "platform/qelbase/dictionary.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/poll.h"
#include "platform/qelbase/vthread.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Runs the base layer end to end in one process: main first sends lines through the log, then
// drives a poll loop, then checks a serialised dictionary, whose result becomes the exit code. The
// loop's callbacks share one Tour on main's stack; each records that it ran and calls MaybeStop,
// which ends the loop once the last condition is met. A second thread supplies two of those
// conditions by posting a callback and writing to an eventfd.
void ToStdout(const LogRecord *r, const char *text, size_t length)
{
   printf("  [custom output] level %u group %s thread %s%s: %.*s", r->level, r->groupName,
          r->threadName, r->continuation ? " (continued)" : "", static_cast<int>(length), text);
   // An open line arrives without its newline, so one is added here; testing the length first
   // keeps length - 1 from wrapping at zero.
   if (length == 0 || text[length - 1] != '\n') {
      printf("\n");
   }
   fflush(stdout);
}

struct Tour {
   bool stop = false;
   int ticks = 0;
   int eventFd = -1;
   bool timerRan = false;
   bool crossRan = false;
   bool fdRan = false;
};

void MaybeStop(Tour *t)
{
   // Whichever callback finishes last must see the full set, so each one calls this after updating
   // its own field.
   if (t->timerRan && t->crossRan && t->fdRan && t->ticks >= 3) {
      Log("Demo: every kind of callback ran, stopping the loop\n");
      t->stop = true;
   }
}

void Timer(void *p)
{
   auto *t = static_cast<Tour *>(p);
   t->timerRan = true;
   Log("Demo: one-shot timer after 10 ms\n");
   MaybeStop(t);
}

void Periodic(void *p)
{
   auto *t = static_cast<Tour *>(p);
   Log("Demo: periodic tick %d\n", ++t->ticks);
   if (t->ticks == 3) {
      // Names the same function, pointer and flag as the registration in main, so that this entry
      // is the one removed.
      bool removed =
          Poll_CallbackRemove(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Periodic, p, POLL_REALTIME);
      Log("Demo: periodic callback removed itself: %s\n", removed ? "yes" : "no");
   }
   MaybeStop(t);
}

void Readable(void *p)
{
   auto *t = static_cast<Tour *>(p);
   uint64_t value = 0;
   // Reading an eventfd returns its 8-byte counter and resets it to zero, so the descriptor stops
   // being readable; Poster's single write makes the value 1.
   ssize_t n = read(t->eventFd, &value, sizeof value);
   Log("Demo: descriptor readable, read %zd bytes, value %llu\n", n,
       static_cast<unsigned long long>(value));
   t->fdRan = true;
   MaybeStop(t);
}

void Posted(void *p)
{
   auto *t = static_cast<Tour *>(p);
   t->crossRan = true;
   Log("Demo: callback posted by thread \"poster\" runs on the loop thread \"%s\"\n",
       VThread_CurName());
   MaybeStop(t);
}

void Poster(void *p)
{
   auto *t = static_cast<Tour *>(p);
   // 20 ms outlasts the 10 ms timer and three 5 ms ticks, so the two events below normally
   // complete the set.
   usleep(20000);
   Log("Demo: posting a callback to the loop from this thread\n");
   Poll_Callback(POLL_CS_MAIN, 0, Posted, t, POLL_REALTIME, 0);
   uint64_t one = 1;
   if (write(t->eventFd, &one, sizeof one) != sizeof one) {
      Warning("Demo: eventfd write failed\n");
   }
}

bool DictionaryRoundTrip()
{
   Dictionary *out = Dictionary_Create();
   Dictionary_Set(out, "displayName", "demo display");
   Dictionary_Set(out, "qel.vk.forceDevice", "any");
   void *blob = nullptr;
   size_t length = 0;
   // The blob takes 68 bytes: 8 of header, 8 + 11 + 12 for displayName and 8 + 18 + 3 for the
   // second entry.
   Dictionary_WriteToBuffer(out, &blob, &length);
   Dictionary *in = Dictionary_Create();
   bool ok = Dictionary_LoadFromBuffer(in, blob, length, 0);
   char *name = Dict_GetString(in, nullptr, "displayName");
   Log("Demo: dictionary of %u entries serialised to %zu bytes and loaded back: %s, "
       "displayName = \"%s\"\n",
       Dictionary_Count(in), length, ok ? "ok" : "FAILED", name ? name : "(none)");
   // A cut blob is refused and leaves the dictionary as it was.
   bool cut = Dictionary_LoadFromBuffer(in, blob, length - 3, 0);
   // Entries are sorted by key, so the 3 missing bytes are exactly the value "any": its length
   // field still says 3 with 0 bytes left.
   Log("Demo: the same blob cut by 3 bytes is %s; %u entries kept\n", cut ? "ACCEPTED" : "refused",
       Dictionary_Count(in));
   free(name);
   free(blob);
   Dictionary_Free(in);
   Dictionary_Free(out);
   return ok && !cut;
}

} // namespace

int main()
{
   VThread_Init("main");
   printf("== Log outputs\n");
   Log_SetStderrLevel(0, 3);
   LogOutput *out = Log_NewCustomOutputEx("demo", ToStdout, LOG_OUTPUT_ALL);
   // The log owns the output from here on; Log_Exit below frees it.
   Log_AddOutput(out);
   Log("Demo: a plain line (level 5) reaches the custom output only\n");
   Warning("Demo: a warning (level 3) also goes to stderr, with the prefix\n");
   // The routing value is 127 << 5 | 9 = 4073; level 9 exceeds the group's initial 5.
   LogRouted(LOG_ROUTING(LOG_GROUP_QEL, 9), "Demo: a verbose qel line is filtered at level 5\n");
   Log_SetLogLevel(LOG_GROUP_QEL, 9);
   LogRouted(LOG_ROUTING(LOG_GROUP_QEL, 9), "Demo: after raising group qel to 9 it passes\n");
   Log("Demo: an open line ");
   Log("continues here\n");
   fflush(stderr);

   printf("== Poll loop\n");
   Tour tour;
   // The counter starts at 0, so the descriptor is not readable until Poster writes.
   tour.eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
   Poll_InitDefault();
   Poll_Callback(POLL_CS_MAIN, 0, Timer, &tour, POLL_REALTIME, 10000);
   Poll_Callback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Periodic, &tour, POLL_REALTIME, 5000);
   Poll_Callback(POLL_CS_MAIN, POLL_FLAG_READ, Readable, &tour, POLL_DEVICE, tour.eventFd);
   VThreadID poster;
   VThread_CreateThread(Poster, &tour, "poster", &poster);
   Poll_Loop(true, &tour.stop, POLL_CS_MAIN);
   // Poster uses both the Tour and the descriptor, so its thread is disposed of before the
   // descriptor is closed.
   VThread_DestroyThread(poster);
   Poll_Exit();
   close(tour.eventFd);

   printf("== Dictionary\n");
   bool ok = DictionaryRoundTrip();
   Log_Exit();
   // Uses printf because log lines reach no output after Log_Exit.
   printf("== Base layer demonstration %s\n", ok ? "done" : "FAILED");
   return ok ? 0 : 1;
}
