/*
 * Runs timer and file descriptor callbacks from one process-wide registry. Poll_Callback and
 * Poll_CallbackRemove change the registry under gLock and then write to an eventfd, so a thread
 * blocked in ppoll returns and rebuilds its wait set. Each Round copies the matching entries into
 * a pollfd array, waits unlocked, collects what is ready by sequence number, then claims and runs
 * those entries one at a time. Poll_Loop repeats rounds until the stop flag is set. Poll_Exit
 * drops the entries, the hook and the eventfd; a later registration creates a new eventfd.
 */
#include "platform/qelbase/poll.h"

#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

struct Entry {
   uint64_t seq; // registration order; also the entry's identity
   PollClassSet classSet;
   int flags;
   PollerFunction fn;
   void *clientData;
   PollEventType type;
   int64_t info;   // delay (µs) or descriptor
   uint64_t dueNS; // timers
};

// The layer's own lock: never held while a callback runs or while logging.
std::mutex gLock;
std::vector<Entry> gEntries;
uint64_t gNextSeq = 1;
// Non-negative whenever gEntries is non-empty: entries are added only after EnsureLoop succeeds,
// and Poll_Exit clears both together.
int gWakeFd = -1;
PollInvokeHook gInvoke;

uint64_t NowNS()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

// Under gLock.
bool EnsureLoop()
{
   if (gWakeFd < 0) {
      gWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
   }
   return gWakeFd >= 0;
}

void Wake(int fd)
{
   // The write adds one to the eventfd counter, which makes it readable. With EFD_NONBLOCK a full
   // counter gives EAGAIN and ends the loop; the descriptor is readable then anyway, so the
   // wake-up is not lost.
   uint64_t one = 1;
   while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
   }
}

bool Stopped(const volatile bool *stop)
{
   return stop != nullptr && __atomic_load_n(stop, __ATOMIC_ACQUIRE);
}

uint64_t DelayNS(int64_t us)
{
   // Cannot overflow, because Poll_Callback refuses delays above INT64_MAX / 1000. 1500 µs gives
   // 1,500,000 ns.
   return static_cast<uint64_t>(us) * 1000;
}

// Takes the entry with this seq out for running: periodic ones are re-armed
// and stay, one-shots go. False when it was removed meanwhile.
bool Claim(uint64_t seq, Entry *out)
{
   std::lock_guard<std::mutex> guard(gLock);
   for (auto it = gEntries.begin(); it != gEntries.end(); ++it) {
      if (it->seq != seq) {
         continue;
      }
      *out = *it;
      if (it->flags & POLL_FLAG_PERIODIC) {
         if (it->type == POLL_REALTIME) {
            // Counted from now, not from the old deadline, so a late loop does not run a burst to
            // catch up: a 10 ms timer due at 100 and claimed at 135 is next due at 145.
            it->dueNS = NowNS() + DelayNS(it->info);
         }
      } else {
         // Gone before its callback runs, so a one-shot may register itself again from inside it.
         gEntries.erase(it);
      }
      return true;
   }
   return false;
}

void Run(const Entry &e)
{
   PollInvokeHook hook;
   {
      // Copied out so that the hook or callback runs unlocked and may itself call Poll_Callback or
      // Poll_CallbackRemove, which take the same non-recursive mutex.
      std::lock_guard<std::mutex> guard(gLock);
      hook = gInvoke;
   }
   if (hook != nullptr) {
      hook(e.fn, e.clientData);
   } else {
      e.fn(e.clientData);
   }
}

// One round: wait until something is due, readable or woken, then run what
// is ready. Returns false when the stop flag ended the round.
bool Round(const volatile bool *stop, PollClassSet classSet)
{
   std::vector<struct pollfd> fds;
   std::vector<uint64_t> fdSeq;
   struct timespec timeout;
   struct timespec *timeoutPtr = nullptr; // no timer: wait until woken
   {
      std::lock_guard<std::mutex> guard(gLock);
      if (!EnsureLoop()) {
         Panic("Poll: cannot create the wake-up descriptor (errno %d)\n", errno);
      }
      fds.push_back({gWakeFd, POLLIN, 0});
      // Index 0 is the eventfd. Its 0 matches no entry because gNextSeq starts at 1, and the scan
      // of results starts at index 1.
      fdSeq.push_back(0);
      uint64_t now = NowNS();
      uint64_t next = UINT64_MAX;
      for (const Entry &e : gEntries) {
         if ((e.classSet & classSet) == 0) {
            continue;
         }
         if (e.type == POLL_DEVICE) {
            short events = (e.flags & POLL_FLAG_WRITE) ? POLLOUT : POLLIN;
            fds.push_back({static_cast<int>(e.info), events, 0});
            fdSeq.push_back(e.seq);
         } else {
            next = std::min(next, e.dueNS);
         }
      }
      if (next != UINT64_MAX) {
         // A deadline already past gives a zero timeout, so ppoll only checks. 2,500,000,000 ns
         // becomes 2 s and 500,000,000 ns.
         uint64_t waitNS = next > now ? next - now : 0;
         timeout.tv_sec = static_cast<time_t>(waitNS / 1000000000ULL);
         timeout.tv_nsec = static_cast<long>(waitNS % 1000000000ULL);
         timeoutPtr = &timeout;
      }
   }

   int n = ppoll(fds.data(), fds.size(), timeoutPtr, nullptr);
   // EINTR is not fatal: n stays negative, so the descriptor results are skipped, and due timers
   // still get their turn.
   if (n < 0 && errno != EINTR) {
      Panic("Poll: poll failed (errno %d)\n", errno);
   }
   if (n > 0 && (fds[0].revents & POLLIN)) {
      uint64_t count;
      while (read(fds[0].fd, &count, sizeof count) < 0 && errno == EINTR) {
      }
   }
   if (Stopped(stop)) {
      return false;
   }

   // Ready descriptors first (in registration order), then due timers in
   // deadline order.
   std::vector<uint64_t> ready;
   std::vector<int> closedFds;
   for (size_t i = 1; n > 0 && i < fds.size(); i++) {
      if (fds[i].revents & POLLNVAL) {
         // A descriptor closed under its callback would wake every round for
         // ever: the callback goes.
         std::lock_guard<std::mutex> guard(gLock);
         for (auto it = gEntries.begin(); it != gEntries.end(); ++it) {
            if (it->seq == fdSeq[i]) {
               gEntries.erase(it);
               closedFds.push_back(fds[i].fd);
               break;
            }
         }
      } else if (fds[i].revents & (fds[i].events | POLLERR | POLLHUP)) {
         // POLLERR and POLLHUP arrive without being asked for. The callback runs so that it can
         // meet the condition itself; left alone, it would end every wait at once.
         ready.push_back(fdSeq[i]);
      }
   }
   for (int fd : closedFds) {
      Warning("Poll: descriptor %d is not open; its callback was removed\n", fd);
   }
   {
      std::lock_guard<std::mutex> guard(gLock);
      uint64_t now = NowNS();
      // Pointers into gEntries hold only under this lock, so sequence numbers are what leaves the
      // block.
      std::vector<const Entry *> due;
      for (const Entry &e : gEntries) {
         if (e.type == POLL_REALTIME && (e.classSet & classSet) != 0 && e.dueNS <= now) {
            due.push_back(&e);
         }
      }
      std::sort(due.begin(), due.end(), [](const Entry *a, const Entry *b) {
         return a->dueNS != b->dueNS ? a->dueNS < b->dueNS : a->seq < b->seq;
      });
      for (const Entry *e : due) {
         ready.push_back(e->seq);
      }
   }
   for (uint64_t seq : ready) {
      Entry e;
      // An earlier callback in this round may have removed this entry; Claim then finds nothing
      // and it is skipped.
      if (Claim(seq, &e)) {
         Run(e);
         if (Stopped(stop)) {
            return false;
         }
      }
   }
   return true;
}

} // namespace

extern "C" void Poll_InitDefaultEx(const PollConfig *config)
{
   std::lock_guard<std::mutex> guard(gLock);
   gInvoke = config != nullptr ? config->invoke : nullptr;
   EnsureLoop();
}

extern "C" void Poll_InitDefault(void)
{
   Poll_InitDefaultEx(nullptr);
}

extern "C" void Poll_Loop(bool loop, const volatile bool *stop, PollClassSet classSet)
{
   if (Stopped(stop)) {
      return;
   }
   if (!loop) {
      // A single round may run no callback at all, for instance when only a wake-up ended the
      // wait.
      Round(stop, classSet);
      return;
   }
   while (Round(stop, classSet) && !Stopped(stop)) {
   }
}

extern "C" int Poll_Callback(PollClassSet classSet, int flags, PollerFunction fn, void *clientData,
                             PollEventType type, int64_t info)
{
   if (fn == nullptr || (type != POLL_REALTIME && type != POLL_DEVICE) || info < 0 ||
       (type == POLL_DEVICE && info > INT32_MAX) ||
       (type == POLL_REALTIME && info > INT64_MAX / 1000)) {
      return POLL_ERR_BAD_ARG;
   }
   int fd;
   {
      std::lock_guard<std::mutex> guard(gLock);
      if (!EnsureLoop()) {
         return POLL_ERR_NO_LOOP;
      }
      Entry e{gNextSeq++, classSet, flags, fn, clientData, type, info, 0};
      if (type == POLL_REALTIME) {
         e.dueNS = NowNS() + DelayNS(info);
      }
      gEntries.push_back(e);
      fd = gWakeFd;
   }
   Wake(fd);
   return POLL_OK;
}

extern "C" bool Poll_CallbackRemove(PollClassSet classSet, int flags, PollerFunction fn,
                                    void *clientData, PollEventType type)
{
   int fd = -1;
   {
      std::lock_guard<std::mutex> guard(gLock);
      // info is not compared, so among registrations that differ only in delay or descriptor the
      // oldest goes, one per call. An entry that Claim has already taken still runs.
      for (auto it = gEntries.begin(); it != gEntries.end(); ++it) {
         if (it->classSet == classSet && it->flags == flags && it->fn == fn &&
             it->clientData == clientData && it->type == type) {
            gEntries.erase(it);
            fd = gWakeFd;
            break;
         }
      }
   }
   if (fd < 0) {
      return false;
   }
   // The loop may be waiting on the removed descriptor: let it rebuild its set.
   Wake(fd);
   return true;
}

extern "C" void Poll_Wakeup(void)
{
   int fd;
   {
      std::lock_guard<std::mutex> guard(gLock);
      fd = gWakeFd;
   }
   if (fd >= 0) {
      Wake(fd);
   }
}

extern "C" void Poll_Exit(void)
{
   std::lock_guard<std::mutex> guard(gLock);
   gEntries.clear();
   gInvoke = nullptr;
   if (gWakeFd >= 0) {
      close(gWakeFd);
      gWakeFd = -1;
   }
}
