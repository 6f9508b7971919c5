// Signals, delivered as poll-loop callbacks.
//
// Sig_Init installs a descriptor on the poll loop; a handled signal is
// written to it by the signal handler and its callback runs on the loop
// thread, never inside the handler.
#pragma once

#include <csignal>

typedef void (*SigCallbackFn)(int signum, siginfo_t *info, void *context, void *clientData);

enum SigCallbackMode : int {
   SIG_NOHANDLER = 1, // back to the default action
   SIG_ALLOW = 2,     // run the callback on the poll loop
   SIG_IGNORE = 3,    // ignore the signal
};

extern "C" {
bool Sig_Init(void);
void Sig_Exit(void); // every signal handled here goes back to its default
bool Sig_Callback(int signum, SigCallbackMode mode, SigCallbackFn fn, void *clientData);
// A callback that does nothing (the signal only interrupts).
void Sig_NullHandler(int signum, siginfo_t *info, void *context, void *clientData);
}
