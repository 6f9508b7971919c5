// Small fixtures shared by the spine tests.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "main/qelMainLoop.h"

// Fills a peer record and its dictionary with the writer and loads them into
// QELConfig, as the channel does at power-on. The record stays installed for
// the sandbox channel stand-in.
void SpineTest_LoadSettings(const std::map<std::string, std::string> &values = {});
void SpineTest_InstallSettings(const std::map<std::string, std::string> &values = {});

// Runs the main loop on a thread of its own until stopped.
class SpineTestLoop {
public:
   SpineTestLoop();
   ~SpineTestLoop();
   void Stop();

private:
   volatile bool stop_ = false;
   std::thread thread_;
};

// Polls until pred() holds or the time-out passes.
template <typename Pred> bool SpineTest_WaitFor(Pred pred, int timeoutMS = 5000)
{
   for (int i = 0; i < timeoutMS; i++) {
      if (pred()) {
         return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   return pred();
}

// For checks inside a child process of EXPECT_EXIT: report and leave with 3.
#define CHILD_CHECK(cond)                                                                          \
   do {                                                                                            \
      if (!(cond)) {                                                                               \
         fprintf(stderr, "CHECK FAILED %s:%d: %s\n", __FILE__, __LINE__, #cond);                   \
         _exit(3);                                                                                 \
      }                                                                                            \
   } while (0)

// Records every main-loop call of the process (timers, firings, removals)
// instead of handing it to the main loop, while it lives. Removal takes the
// oldest queued match, as the loop does.
struct SpineTestLoopCall {
   uint32_t flags;  // bit 0: periodic
   QELLoopFn fn;
   void *clientData;
   uint64_t delayUS;
};
class SpineTestLoopRecorder {
public:
   SpineTestLoopRecorder();
   ~SpineTestLoopRecorder();
   SpineTestLoopRecorder(const SpineTestLoopRecorder &) = delete;
   SpineTestLoopRecorder &operator=(const SpineTestLoopRecorder &) = delete;

   // Still queued: neither removed nor run.
   std::vector<SpineTestLoopCall> Queued() const;
   size_t Queues() const;   // calls to queue
   size_t Removals() const; // removals that found their callback
   // Runs, in queueing order, the queued callbacks whose delay is at most
   // maxDelayUS; one-shot ones leave the queue, periodic ones stay. Callbacks
   // queued meanwhile wait for the next run. Returns how many ran.
   size_t Run(uint64_t maxDelayUS = UINT64_MAX);
};
