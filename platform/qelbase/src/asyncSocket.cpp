/*
 * Accepts TCP connections on the IPv4 loopback address and hands the new descriptors to a caller's
 * function. AsyncSocket_Init has to run before AsyncSocket_ListenLoopback, which binds a
 * non-blocking socket and registers OnReadable with the main poll set. From then on the poll loop
 * drives the accepting, until AsyncSocket_Close undoes the registration and frees the socket. The
 * shared flag gates only new listeners, so AsyncSocket_Exit leaves open ones running.
 */
#include "platform/qelbase/asyncSocket.h"

#include "platform/qelbase/poll.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

struct AsyncSocket {
   int fd;
   uint16_t port;
   AsyncSocketConnectFn fn;
   void *clientData;
};

namespace {

std::atomic<bool> gInitialized{false};

constexpr int kListenFlags = POLL_FLAG_PERIODIC | POLL_FLAG_READ;

void OnReadable(void *p)
{
   auto *s = static_cast<AsyncSocket *>(p);
   for (;;) {
      // The listening socket is non-blocking, so the loop can drain the whole queue and stop on
      // the first failed accept instead of hanging the poll thread. The callback receives a
      // descriptor that is itself non-blocking and close-on-exec, and nothing here closes it
      // later.
      int fd = accept4(s->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
         return; // EAGAIN: nothing more queued
      }
      s->fn(s, fd, s->clientData);
   }
}

} // namespace

extern "C" bool AsyncSocket_Init(void)
{
   gInitialized.store(true);
   return true;
}

extern "C" void AsyncSocket_Exit(void)
{
   gInitialized.store(false);
}

extern "C" bool AsyncSocket_IsInitialized(void)
{
   return gInitialized.load();
}

extern "C" AsyncSocket *AsyncSocket_ListenLoopback(uint16_t port, AsyncSocketConnectFn fn,
                                                   void *clientData, int *error)
{
   // A stand-by target lets the code below set err without testing for a null error pointer.
   int dummy;
   int &err = error != nullptr ? *error : dummy;
   if (!gInitialized.load()) {
      err = ASOCKERR_NOT_INITIALIZED;
      return nullptr;
   }
   if (fn == nullptr) {
      err = ASOCKERR_INVALID;
      return nullptr;
   }
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
   if (fd < 0) {
      err = ASOCKERR_LISTEN;
      return nullptr;
   }
   int one = 1;
   setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
   sockaddr_in addr{};
   addr.sin_family = AF_INET;
   addr.sin_port = htons(port);
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof addr;
   if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
       getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
      close(fd);
      err = ASOCKERR_LISTEN;
      return nullptr;
   }
   // getsockname has overwritten addr, so a request for port 0 stores the port the kernel picked.
   auto *s = new (std::nothrow) AsyncSocket{fd, ntohs(addr.sin_port), fn, clientData};
   if (s == nullptr ||
       Poll_Callback(POLL_CS_MAIN, kListenFlags, OnReadable, s, POLL_DEVICE, fd) != POLL_OK) {
      delete s;
      close(fd);
      err = ASOCKERR_POLL;
      return nullptr;
   }
   err = ASOCKERR_SUCCESS;
   return s;
}

extern "C" uint16_t AsyncSocket_GetPort(const AsyncSocket *s)
{
   return s == nullptr ? 0 : s->port;
}

extern "C" void AsyncSocket_Close(AsyncSocket *s)
{
   if (s == nullptr) {
      return;
   }
   // Unregister first, with the same flags, function and client data as at registration, so that
   // the loop holds no pointer to s once it is deleted.
   Poll_CallbackRemove(POLL_CS_MAIN, kListenFlags, OnReadable, s, POLL_DEVICE);
   close(s->fd);
   delete s;
}

extern "C" const char *AsyncSocket_ErrorString(int error)
{
   switch (error) {
   case ASOCKERR_SUCCESS:
      return "success";
   case ASOCKERR_NOT_INITIALIZED:
      return "asynchronous sockets are not initialised";
   case ASOCKERR_INVALID:
      return "invalid argument";
   case ASOCKERR_LISTEN:
      return "cannot listen";
   case ASOCKERR_POLL:
      return "cannot register with the poll loop";
   default:
      return "unknown error";
   }
}
