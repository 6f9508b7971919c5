// The replay's async-buffer commands (DefineAsyncBuffer, DestroyAsyncBuffer,
// InvalidateAsyncBuffer, SandboxAsyncReadback), registered with the command
// table. The 64 slots are ReplayFifoState's.
#pragma once

#include <span>

#include "role/replay/replayFifoCmdTable.h"

std::span<const ReplayFifoCmdRegistration> ReplayAsync_Registrations(void);

// Across a renderer backend switch. Before it (old renderer still running):
// every slot's readbacks retire and its renderer buffer is given back. After
// it (surfaces loaded into the new renderer): each such slot gets a buffer
// of the new renderer from the same surface, when the new renderer has the
// capability and the surface is still there; otherwise it keeps none and its
// readbacks are refused until the guest defines it again.
void ReplayAsync_BeginBackendSwitch(void);
void ReplayAsync_EndBackendSwitch(void);
