// Asynchronous sockets on the poll loop: loopback listeners whose accepted
// connections are handed to a callback on the loop thread.
#pragma once

#include <cstdint>

struct AsyncSocket;

// Receives an accepted connection; the descriptor belongs to the callback.
typedef void (*AsyncSocketConnectFn)(AsyncSocket *listener, int fd, void *clientData);

enum : int {
   ASOCKERR_SUCCESS = 0,
   ASOCKERR_NOT_INITIALIZED = 1,
   ASOCKERR_INVALID = 2,
   ASOCKERR_LISTEN = 3,
   ASOCKERR_POLL = 4,
};

extern "C" {
bool AsyncSocket_Init(void);
void AsyncSocket_Exit(void);
bool AsyncSocket_IsInitialized(void);
// Listens on 127.0.0.1:port (0 = any free port). NULL with *error set on failure.
AsyncSocket *AsyncSocket_ListenLoopback(uint16_t port, AsyncSocketConnectFn fn, void *clientData,
                                        int *error);
uint16_t AsyncSocket_GetPort(const AsyncSocket *s);
void AsyncSocket_Close(AsyncSocket *s);
const char *AsyncSocket_ErrorString(int error);
}
