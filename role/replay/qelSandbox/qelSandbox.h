// The sandbox role's layer over the channel: power-on of the channel, the
// renderer start check, the svga thread's hooks, the lost renderer, the 1 Hz
// liveness client and the forwarders through which the replay reaches the
// channel.
#pragma once

#include <cstddef>
#include <cstdint>

struct LogRecord;

void QELSandbox_PowerOnComm(void);
void QELSandbox_StartRenderer(void);
bool QELSandbox_RolePowerOn(void);
void QELSandbox_RolePowerOff(void);
void QELSandbox_SVGAThreadStart(void);
void QELSandbox_SVGAThreadStop(void);
bool QELSandbox_RunIteration(void);
bool QELSandbox_LostRenderer(void);
void QELSandbox_1HzPoll(void);
bool QELSandbox_IsRendererLost(void);
void QELSandbox_LogFunc(const LogRecord *record, const char *text, size_t length);
void *QELSandbox_GetPipeChannelIn(void);
void *QELSandbox_GetPipeChannelOut(void);
