// One storm run: the program started by the test peer on lavapipe, a storm
// stream sent once stage 2 is reached, then Exit; the run's verdict from
// what the program did.
#pragma once

#include <cstdint>
#include <string>

#include "tools/storm/stormStream.h"

struct StormPlayOptions {
   std::string corvel;      // the program
   int stallMs = 15000;     // the ring holds unread commands and its read index stays put this long
   int exitMs = 20000;      // the process outlives Exit by this long
   int fenceMs = 2000;      // after the ring drained: how long the storm's own fence may take
   int exitAfterMs = 0;     // non-zero: Exit goes this long after the last command went into the ring,
                            // drained or not (a run that keeps the program busy on purpose)
   std::string keepDir;     // non-empty: a failing run's log, standard error and validation log go here
   bool keepAll = false;    // and those of a passing run too
};

// What ends a run. The first two pass.
enum StormOutcome : uint32_t {
   STORM_ORDERLY = 0,       // status 0 after Exit
   STORM_NAMED_STOP,        // a Panic naming the stop
   STORM_SIGNAL,            // killed by a signal
   STORM_SANITIZER,         // an address or undefined-behaviour sanitizer report
   STORM_VALIDATION,        // a validation layer message
   STORM_RING_STALL,        // the ring stopped moving
   STORM_EXIT_IGNORED,      // the process outlived Exit
   STORM_INTERNAL_CHECK,    // a VERIFY, NOT_REACHED, NOT_IMPLEMENTED or ASSERT stop
   STORM_BAD_EXIT,          // another exit status, with no Panic
   STORM_NOT_STARTED,       // the peer could not start the program
   STORM_OUTCOME_COUNT,
};

const char *Storm_OutcomeName(StormOutcome o);
inline bool Storm_Passed(StormOutcome o) { return o == STORM_ORDERLY || o == STORM_NAMED_STOP; }

struct StormVerdict {
   StormOutcome outcome = STORM_NOT_STARTED;
   std::string detail;  // the stop's message, the report's first lines, the signal
   std::string known;   // which already known fault the failure looks like ("" if none)
   int status = -1;
   double seconds = 0;
};

// The data buffer handle the scenes download into: the peer reserves it the
// same way in every run.
uint64_t Storm_DownloadHandle(void);

// Plays the run. Sets the environment of the program it starts (lavapipe,
// the sanitizer options, the validation layer's log file).
StormVerdict Storm_Play(const StormRun &run, const StormPlayOptions &options);

// Classifies a finished run from its log, standard error and validation log;
// `stalled` and `exitIgnored` come from the peer's own watch.
StormVerdict Storm_Classify(const StormRun &run, int status, bool stalled, bool exitIgnored,
                            const std::string &log, const std::string &err, const std::string &validation);

// One line per verdict: "line" or "seed ...: class: detail [known fault] (scene, mutations)".
std::string Storm_VerdictLine(const StormRun &run, const StormVerdict &v);
