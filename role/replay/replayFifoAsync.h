// The replay's async-buffer commands (DefineAsyncBuffer, DestroyAsyncBuffer,
// InvalidateAsyncBuffer, SandboxAsyncReadback), registered with the command
// table. The 64 slots are ReplayFifoState's.
#pragma once

#include <span>

#include "role/replay/replayFifoCmdTable.h"

std::span<const ReplayFifoCmdRegistration> ReplayAsync_Registrations(void);
