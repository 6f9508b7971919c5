// The replay's 2D operation commands (control commands and the retired
// logic-op ids), registered with the command table.
#pragma once

#include <span>

#include "role/replay/replayFifoCmdTable.h"

std::span<const ReplayFifoCmdRegistration> Replay2D_Registrations(void);
// Lets the once-per-process alpha-blend warning be logged again (tests).
void Replay2D_ResetWarnings(void);
