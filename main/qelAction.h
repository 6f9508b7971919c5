// Actions: one bit per action in a process-wide word. Any thread posts a mask;
// the svga thread drains the word at the top of every loop iteration under
// glLock, and the qel thread drains it from a main-loop callback while the
// svga thread is not running.
#pragma once

#include <cstdint>

enum QELAction : uint32_t {
   QELACTION_NOP = 0,
   QELACTION_QSVGA_ERROR_PANIC = 1,
   QELACTION_UNUSED_2 = 2,
   QELACTION_DROP_GL_LOCK = 3,
   QELACTION_LOST_RENDERER = 4,
   QELACTION_DRAIN_FENCES = 5,
   QELACTION_QSVGA_CHECK_CACHES = 6,
   QELACTION_ISB_PROCESS_SIGNAL = 7,
   QELACTION_SHARED_SURFACE_READY = 8,
   QELACTION_END_FRAME = 9,
   QELACTION_SWB = 10,
   QELACTION_SWB_CURSOR = 11,
   QELACTION_RECORDING = 12,
   QELACTION_REMAPPER = 13,
   QELACTION_RESET_RENDERER = 14,
   QELACTION_GPU_CHECK = 15,
   QELACTION_UPDATE_RENDERER_READY_FOR_WORK = 16,
   QELACTION_UPDATE_SANDBOX_CURSOR = 17,
   QELACTION_KEY_BINDING = 18,
   QELACTION_RESEND_CONSOLE_STATE = 19,
   QELACTION_QVNC_BACKEND = 20,
   QELACTION_QVNC_CLIENT = 21,
   QELACTION_SANDBOX_1HZ_POLL = 22,
   QELACTION_SANDBOX_FLUSH_QUASI_SIGNALS = 23,
   QELACTION_NOTIFY_RENDER_OPS_FLUSH = 24,
   QELACTION_VG = 25,
   QELACTION_COUNT = 26,
};

void QELThread_PostActions(uint32_t mask, bool noWake);
void QELThread_RunActions(bool drain);
bool QELThread_HasPendingActions(void);
bool QELThread_IsActionPending(uint32_t action);
void QEL_DoAction(uint32_t action);
// Name of an action (the suffix of its statistics counter), NULL above 25.
const char *QELAction_Name(uint32_t action);

// Part of thread creation: clears the word and the queued flag.
void QELAction_Reset(void);
// Number of handler runs of an action since the last reset (every build).
uint64_t QELAction_RunCount(uint32_t action);
