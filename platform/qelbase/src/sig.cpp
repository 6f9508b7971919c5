// Signals through a self-pipe: the handler only writes the signal's record;
// a periodic descriptor callback on the poll loop dispatches it.
#include "platform/qelbase/sig.h"

#include "platform/qelbase/poll.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// An ignored signal has a null fn but is still marked installed, so that Sig_Exit puts it back to
// the default.
struct Handler {
   SigCallbackFn fn;
   void *clientData;
   bool installed;
};

// Small enough for a pipe write to be all or nothing, so records from several threads do not mix
// and Dispatch reads whole ones.
struct Record {
   int signum;
   siginfo_t info;
};

std::mutex gLock;
Handler gHandlers[NSIG];
int gPipe[2] = {-1, -1};
bool gInitialized;

// Runs in signal context, so it takes no lock: the interrupted thread may be holding gLock. The
// descriptor is read atomically instead, and errno is restored for the code that was interrupted.
void OnSignal(int signum, siginfo_t *info, void *)
{
   int saved = errno;
   Record r;
   memset(&r, 0, sizeof r);
   r.signum = signum;
   if (info != nullptr) {
      r.info = *info;
   }
   int fd = __atomic_load_n(&gPipe[1], __ATOMIC_RELAXED);
   if (fd >= 0) {
      // A full pipe drops the signal: signals are not queued either.
      ssize_t ignored = write(fd, &r, sizeof r);
      (void)ignored;
   }
   errno = saved;
}

void Dispatch(void *)
{
   Record r;
   int fd;
   {
      std::lock_guard<std::mutex> guard(gLock);
      fd = gPipe[0];
   }
   // The pipe does not block, so the loop ends as soon as it is drained.
   while (fd >= 0 && read(fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
      if (r.signum <= 0 || r.signum >= NSIG) {
         continue;
      }
      // The handler is looked up now and not when the signal arrived, so a record already queued
      // goes to the newest callback, or nowhere if it was removed. It is copied so that fn runs
      // without gLock and may itself call Sig_Callback.
      Handler h;
      {
         std::lock_guard<std::mutex> guard(gLock);
         h = gHandlers[r.signum];
      }
      if (h.fn != nullptr) {
         h.fn(r.signum, &r.info, nullptr, h.clientData);
      }
   }
}

} // namespace

extern "C" bool Sig_Init(void)
{
   std::lock_guard<std::mutex> guard(gLock);
   if (gInitialized) {
      return true;
   }
   // Non-blocking matters at both ends: the handler must not stall on a full pipe, nor Dispatch on
   // an empty one.
   if (pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
      gPipe[0] = gPipe[1] = -1;
      return false;
   }
   if (Poll_Callback(POLL_CS_MAIN, POLL_FLAG_PERIODIC | POLL_FLAG_READ, Dispatch, nullptr,
                     POLL_DEVICE, gPipe[0]) != POLL_OK) {
      close(gPipe[0]);
      close(gPipe[1]);
      gPipe[0] = gPipe[1] = -1;
      return false;
   }
   gInitialized = true;
   return true;
}

extern "C" void Sig_Exit(void)
{
   std::lock_guard<std::mutex> guard(gLock);
   if (!gInitialized) {
      return;
   }
   // Default actions come back before the pipe is torn down, so that new signals stop reaching
   // OnSignal first.
   for (int s = 1; s < NSIG; s++) {
      if (gHandlers[s].installed) {
         signal(s, SIG_DFL);
         gHandlers[s] = Handler{};
      }
   }
   Poll_CallbackRemove(POLL_CS_MAIN, POLL_FLAG_PERIODIC | POLL_FLAG_READ, Dispatch, nullptr,
                       POLL_DEVICE);
   int w = gPipe[1];
   // Withdrawn before closing, so a handler starting later sees -1 and does not write to a reused
   // descriptor.
   __atomic_store_n(&gPipe[1], -1, __ATOMIC_RELAXED);
   close(w);
   close(gPipe[0]);
   gPipe[0] = -1;
   gInitialized = false;
}

// Default and ignore work without Sig_Init; a callback needs the pipe and is refused before
// anything changes.
extern "C" bool Sig_Callback(int signum, SigCallbackMode mode, SigCallbackFn fn, void *clientData)
{
   if (signum <= 0 || signum >= NSIG || signum == SIGKILL || signum == SIGSTOP) {
      return false;
   }
   std::lock_guard<std::mutex> guard(gLock);
   struct sigaction sa;
   memset(&sa, 0, sizeof sa);
   sigemptyset(&sa.sa_mask);
   switch (mode) {
   case SIG_NOHANDLER:
      sa.sa_handler = SIG_DFL;
      gHandlers[signum] = Handler{};
      break;
   case SIG_IGNORE:
      sa.sa_handler = SIG_IGN;
      gHandlers[signum] = Handler{nullptr, nullptr, true};
      break;
   case SIG_ALLOW:
      if (!gInitialized || fn == nullptr) {
         return false;
      }
      sa.sa_sigaction = OnSignal;
      sa.sa_flags = SA_SIGINFO | SA_RESTART;
      // The table is filled before sigaction, so even the first signal finds its callback.
      gHandlers[signum] = Handler{fn, clientData, true};
      break;
   default:
      return false;
   }
   return sigaction(signum, &sa, nullptr) == 0;
}

extern "C" void Sig_NullHandler(int, siginfo_t *, void *, void *) {}
