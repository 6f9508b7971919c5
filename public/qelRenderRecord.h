// Render recording: the record-mode request state and the record table that
// the render-ops layer installs in record mode. Recording itself is not part
// of this system: every entry of the record table stops the process, except
// DebugFill, and applying a mode succeeds only while nothing is to change.
#pragma once

#include <cstdint>

struct QELRenderOps;

// Record modes: 0 none, 1 and 2 the two recording modes.
// Stores the requested mode and posts action 12 (with wake-up).
void QELRenderRecord_RequestMode(int mode);
uint32_t QELRenderRecord_GetRequestedMode(void);
// Sets the stop flag and posts action 12.
void QELRenderRecord_RequestStop(void);
// TRUE while the requested mode differs from the current one or a stop is
// requested (asked by the backend switch).
bool QELRenderRecord_IsChangePending(void);
// Called by the backend switch: a requested stop, or a current mode of 1 or
// 2, stops the process; with current mode 0 nothing changes.
void QELRenderRecord_ApplyMode(void);
// The recorder's further hook: recording is not part of this system, so it
// leaves the request state as it is and posts nothing.
void QELRenderRecord_Hook(void);
// The 124-slot record table.
const QELRenderOps *QELRenderRecord_GetTable(void);
// Back to the start state (tests).
void QELRenderRecord_Reset(void);

// The record operations, which no table and no caller reaches: Op0..Op102
// stop the process; WriteValue writes the 8-byte record {0, value} through the
// writer and returns the writer's result.
#define QELRECORDOPS_DECLARE(n) void QELRecordOps_Op##n(void);
// The stopping record operations, by number.
#define QELRECORDOPS_LIST(X) \
   X(0) \
   X(1) \
   X(2) \
   X(3) \
   X(4) \
   X(5) \
   X(6) \
   X(7) \
   X(8) \
   X(9) \
   X(10) \
   X(11) \
   X(12) \
   X(13) \
   X(14) \
   X(15) \
   X(16) \
   X(17) \
   X(18) \
   X(19) \
   X(20) \
   X(21) \
   X(22) \
   X(23) \
   X(24) \
   X(25) \
   X(26) \
   X(27) \
   X(28) \
   X(29) \
   X(30) \
   X(31) \
   X(32) \
   X(33) \
   X(34) \
   X(35) \
   X(36) \
   X(37) \
   X(38) \
   X(39) \
   X(40) \
   X(41) \
   X(42) \
   X(43) \
   X(44) \
   X(45) \
   X(46) \
   X(47) \
   X(48) \
   X(49) \
   X(50) \
   X(51) \
   X(52) \
   X(53) \
   X(54) \
   X(55) \
   X(56) \
   X(57) \
   X(58) \
   X(59) \
   X(60) \
   X(61) \
   X(62) \
   X(63) \
   X(64) \
   X(65) \
   X(66) \
   X(67) \
   X(68) \
   X(69) \
   X(70) \
   X(71) \
   X(72) \
   X(73) \
   X(74) \
   X(75) \
   X(76) \
   X(77) \
   X(78) \
   X(79) \
   X(80) \
   X(81) \
   X(82) \
   X(83) \
   X(84) \
   X(85) \
   X(86) \
   X(87) \
   X(88) \
   X(89) \
   X(90) \
   X(91) \
   X(92) \
   X(93) \
   X(94) \
   X(95) \
   X(96) \
   X(97) \
   X(98) \
   X(99) \
   X(100) \
   X(101) \
   X(102)
QELRECORDOPS_LIST(QELRECORDOPS_DECLARE)
#undef QELRECORDOPS_DECLARE
typedef bool (*QELRecordOpsWriter)(void *cookie, const void *bytes, uint32_t size);
bool QELRecordOps_WriteValue(QELRecordOpsWriter writer, void *cookie, uint32_t value);
