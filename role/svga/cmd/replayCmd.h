// The device command handlers of the replay: DX and capability control
// commands, surface definitions, DX object and state commands, draws and
// dispatches, DX clears, copies and transfers.
//
// Every body comes from the guest. A handler checks every size, id, index
// and count before use; a refused command returns 257, counts ReplayFifo_Error
// (or SVGA_ErrorDriver for the DX state, draw and dispatch commands), writes
// nothing and still consumes its trailing bytes.
#pragma once

#include <cstdint>
#include <span>

#include "role/replay/replayFifoCmdTable.h"

struct SVGADXContext;

// Every handler of this module with its minimum body length.
std::span<const ReplayFifoCmdRegistration> ReplayCmd_Registrations(void);

// Forgets the current DX context (replay set-up and clean-up).
void ReplayCmd_Reset(void);
// The guest id of the current DX context (-1 at set-up).
uint32_t ReplayCmd_CurDXContextId(void);

// Limits on trailing data that the ring carries behind a control body.
inline constexpr uint32_t kReplayCmdMaxShaderBytes = 0x80000;
inline constexpr uint32_t kReplayCmdMaxMarkerBytes = 1023;

