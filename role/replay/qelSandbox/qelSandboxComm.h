// The shared-memory channel with the peer: device calls, mapping, the
// header handshake, signals in both directions, thread "sbx", the stage
// handshake, data-buffer handles, the command-ring wait, the log ring and
// the statistics table, and power-off.
//
// Everything in the region is peer data: every cross-process word is read
// with an acquire load (or an atomic read-modify-write for the signal words),
// and every offset, size and index the peer writes is checked before use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "public/sandboxRegion.h"
#include "role/replay/replayFifo.h"

// Life cycle (main or qel thread).
bool QELSandboxComm_PowerOn(uint16_t region, int handle, int pipeIn, int pipeOut);
void QELSandboxComm_LatePowerOn(void);
void QELSandboxComm_PowerOff(void);
void QELSandboxComm_Cleanup(void);

// The command ring for the replay.
ReplayFifoRingDesc QELSandboxComm_GetCmdRing(void);
// Waits until the ring holds `needed` bytes, the ring is nearly full, or an
// exit was requested (an exit with an empty ring is a lost connection).
void QELSandbox_CmdChnlWait(uint64_t needed);

// Resolves a data-buffer handle for `bytes` bytes. An unknown kind, or a range
// outside its buffer, stops the process. *limit receives the buffer's size.
uint8_t *QELSandbox_GetDataBuffer(uint64_t handle, uint64_t bytes, uint64_t *limit);

void QELSandbox_UpdateFence(uint32_t domain, uint64_t value);
void QELSandbox_PublishQueryResult(uint32_t queryId, const uint8_t result[88]);
void QELSandbox_SetRendererLUID(uint64_t luid);
void QELSandbox_ResetRenderer(void);
void QELSandbox_SVGAThreadSleep(void);
void QELSandbox_SVGAThreadWake(void);
bool QELSandboxComm_IsRendererLost(void);
void QELSandboxComm_PostLostRenderer(bool wait);

void QELSandboxComm_ISBSignal(uint32_t kind);
void QELSandboxComm_FlushQuasiSignals(void);
void QELSandboxComm_CheckForCrash(void);
[[noreturn]] void QELSandboxComm_LostConnection(int code);
[[noreturn]] void QELSandboxComm_UpdateCursor(void);

// Log ring and statistics table.
struct LogRecord;
void QELSandboxComm_LogFunc(const LogRecord *record, const char *text, size_t length);
void QELSandboxComm_PublishStats(void);

// The mapped region (NULL when closed) and its size, for tests.
uint8_t *QELSandboxComm_Region(void);
uint64_t QELSandboxComm_DataChannelSize(void);

// Test hook: the stage handshake's poll count (not a setting: stage 1 runs
// before the settings exist). 0 restores the default of 100000002.
void QELSandboxComm_SetStagePollsForTest(uint64_t polls);

// Description of the running renderer for the peer: the registry index and
// the first 44 bytes of its description record. Filled by the renderer layer.
struct QELSandboxRendererDescription {
   uint32_t registryIndex;
   uint8_t record[44];
};
typedef bool (*QELSandboxDescribeRendererFn)(QELSandboxRendererDescription *out);
void QELSandboxComm_SetRendererDescriber(QELSandboxDescribeRendererFn fn);
