// The replay command table: 348 handler slots (control indices 0..82, then
// SVGA 3D ids 1040..1304 at slot = id - 957) in a page of its own that is made
// read-only once built and checked byte for byte against its source, so a
// stray write can never redirect the dispatch of guest commands.
//
// 189 slots have a handler of their own; the modules that implement them pass
// registrations {slot, handler, minimum body length} to the build. Until a
// module registers, its slots consume their commands as unsupported.
#pragma once

#include <cstdint>
#include <span>

typedef uint32_t (*ReplayFifoCmdHandler)(const uint8_t *body, uint32_t length);

enum : uint32_t {
   REPLAY_STATUS_HANDLED = 256,
   REPLAY_STATUS_UNSUPPORTED = 257,
};

struct ReplayFifoCmdRegistration {
   uint32_t slot;
   ReplayFifoCmdHandler handler;
   // A shorter SVGA 3D body is refused (consumed, handler not called, counted
   // as a guest error). Control bodies always have their fixed length.
   uint32_t minLength;
};

inline constexpr uint32_t kReplayFifoUnsupportedSlot = 347;
inline constexpr uint32_t kReplayFifoOwnHandlerSlots = 189;

uint32_t ReplayFifo_CmdUnsupported(const uint8_t *body, uint32_t length);
uint32_t ReplayFifo_CmdIgnored(const uint8_t *body, uint32_t length);

// The handlers this module owns: the commands that must never arrive (they
// stop the process) and the ignored PRESENT_READBACK.
std::span<const ReplayFifoCmdRegistration> ReplayFifo_BuiltinRegistrations(void);

// Builds, protects and verifies the table from the built-in registrations and
// `extra` (a later registration of a slot replaces an earlier one). Every
// registration must name one of the own-handler slots. A second build is
// harmless: the page is rewritten and verified again.
void ReplayFifo_BuildCmdTable(std::span<const ReplayFifoCmdRegistration> extra);

// Lookups for the dispatch loop (slot < 348).
ReplayFifoCmdHandler ReplayFifo_SlotHandler(uint32_t slot);
uint32_t ReplayFifo_SlotMinLength(uint32_t slot);
// The statistics timer a slot counts under (stats build; NULL elsewhere).
uint64_t *ReplayFifo_SlotTimer(uint32_t slot);

// The slot's counter name: its command's own name with the suffix
// _ReplayFifo once a handler is registered, "ReplayFifoCmdInvalid" otherwise.
const char *ReplayFifo_SlotCounterName(uint32_t slot);
// The name a slot counts under once its handler is registered (NULL outside
// the own-handler set).
const char *ReplayFifo_OwnSlotCounterName(uint32_t slot);
bool ReplayFifo_IsOwnHandlerSlot(uint32_t slot);

// The protected page (tests).
const void *ReplayFifo_CmdTablePage(void);
// Compares the protected page with `expected` (348 + 164 entries); stops the
// process on any difference.
void ReplayFifo_VerifyCmdTable(const uint64_t *expected);

// Control command names, "ControlCmdUnknown" above 82.
const char *ReplayFifo_ControlCmdName(uint32_t index);
// One diagnostic log line for a control command.
void ReplayFifo_LogControlCmd(uint32_t index, const uint8_t *body, uint32_t length);
