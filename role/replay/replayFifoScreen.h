// The replay's shared-surface, screen and end-of-frame commands
// (SandboxDefineSharedSurfaceHandle, SandboxDestroySharedSurfaceHandle, the
// two shared-surface blits, SandboxManageScreen, SandboxUpdateScreen,
// SandboxEndFrame) and the screen slots' backing surfaces.
//
// The screen and frame services are reached through hooks: the replay role
// names the screen backend, the screen compositor, frame pacing, qelLock and
// its 16 screen slots; until it does, the slots are free and there are no
// screens. Everything here runs on the svga thread under glLock.
#pragma once

#include <cstdint>
#include <span>

#include "platform/qelbase/rect.h"
#include "role/replay/qelReplay.h"
#include "role/replay/replayFifoCmdTable.h"
#include "swb/swb.h"

struct ReplayScreenHooks {
   QELReplayScreen *screens;  // kQELReplayScreenSlots slots
   void (*lockQEL)(void);
   void (*unlockQEL)(void);
   SWBScreen *(*getScreen)(uint32_t screenId);
   void (*defineScreen)(const SWBScreenDef *def);
   void (*destroyScreen)(SWBScreen *screen);
   void (*updateRect)(uint32_t screenId, const QRect *rect);
   void (*setScreenSurface)(uint32_t screenId, uint32_t rendererSid);
   void (*endFrame)(void);
};

// Every slot is required.
void ReplayScreen_SetHooks(const ReplayScreenHooks &hooks);
// Back to the defaults: 16 free slots of this module, no screens, screen
// definition and destruction stop the process, nothing is composited or paced.
void ReplayScreen_ResetHooks(void);

// Gives screen slot `slot` a backing surface of the screen's size (one mip,
// face and sample): an existing one of that size stays; otherwise the old one
// is destroyed and a new one defined, filled from the slot's saved content
// (which is freed) or initialised, and the screen composition pointed at it.
void ReplayScreen_SetScreenSurface(uint32_t slot);

std::span<const ReplayFifoCmdRegistration> ReplayScreen_Registrations(void);
