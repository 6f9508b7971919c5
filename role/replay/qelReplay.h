// Replay set-up and clean-up on the svga thread, under glLock.
#pragma once

#include "role/replay/replayFifo.h"

void QELReplay_Setup(const ReplayFifoRingDesc &ring);
void QELReplay_Cleanup(void);
void QELReplay_RunIteration(void);
bool QELReplay_HasWork(void);
