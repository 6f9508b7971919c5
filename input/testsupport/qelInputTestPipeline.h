// The whole input pipeline under test: the sources commit through the test
// sink into the incoming queue; QELInputTestPipeline_Drain takes each queued
// record through the filter chain into the outgoing queue, then through the
// converters into recording sinks.
//
// The production drain and QEL_InputFilters stop (no input path exists in
// this program); this harness is the chain they would run. Its order is the
// input core's power-on order:
//    1. gaming mouse: absolute filter, then filter
//    2. quote
//    3. hard-ungrab
//    4. remapper: the record is converted to events and back (the contract
//       the remapper gives the rest of the pipeline; its matching step is not
//       available). The rebuilt record carries timestamp 0, so the harness
//       puts the record's own time back for the timing step further on.
//    5. hot-key delayer
//    6. one-to-one mapper
//    7. eat-keys delayer
//    8. host cursor
//    9. coordinate converter
//   10. Caps Lock timing
// A stage returning FALSE ends the record. A chain that a flush produces is
// split: the head and then each chained record go on through the later
// stages in order, because the delayer expects records without a chain.
//
// Keyboard records reach the keyboard converter; pointer records the pointer
// converter (relative events included), except touch records (flag 0x1000
// as the record entered the chain), which are not converted.
//
// The caller holds qelLock and has the input core powered on; the harness
// takes qelInputLock around the chain and the outgoing queue's lock around
// the queue.
#pragma once

#include <cstdint>
#include <vector>

#include "input/qelInput.h"
#include "input/qelInputState.h"

struct QELInputTestKeyEvent {
   uint32_t code;
   uint32_t down;
   bool operator==(const QELInputTestKeyEvent &) const = default;
};

struct QELInputTestPipelineOutput {
   std::vector<QELInputTestKeyEvent> keys;
   std::vector<QELPointerEvent> pointers;
   std::vector<QELInputState> outgoing;  // records as they left the chain
};

// What the harness saw that breaks the chain's rules: a record leaving a
// stage that fails QELInputState_Validate, or a record reaching a stage with
// a chain behind it.
struct QELInputTestPipelineFaults {
   uint32_t invalidRecords;
   uint32_t chainedRecords;
};

// Installs the test sink and fresh converters.
void QELInputTestPipeline_Start(void);
void QELInputTestPipeline_Stop(void);
// Every queued incoming record through the chain and the converters.
void QELInputTestPipeline_Drain(void);
// One record through the chain and the converters (it need not be queued).
void QELInputTestPipeline_Run(const QELInputState *record);
// What came out since the last call, then cleared.
QELInputTestPipelineOutput QELInputTestPipeline_Take(void);
QELInputTestPipelineFaults QELInputTestPipeline_Faults(void);
