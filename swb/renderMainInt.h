// Render main's state, shared by its source files.
#pragma once

#include <cstdint>

#include "main/qelPollClients.h"
#include "swb/renderMain.h"

struct QELRenderMainRow {
   int32_t index;
   const char *name;      // long name: found-full-renderer line, statistics log
   const char *shortName; // other log lines, statistics name
   uint8_t allowed;
   uint8_t basic;         // no 3D: never a candidate
   uint8_t accelerated;
};

// The registry's fixed columns.
struct QELRenderMainRowInfo {
   const char *name;
   const char *shortName;
   bool basic;
   bool accelerated;
};

inline constexpr QELRenderMainRowInfo kQELRenderMainRows[QELRENDERMAIN_NUM_RENDERERS] = {
   {"QELBasicOps", "BasicOps", true, false},
   {"ISBRenderer", "ISB", false, true},
   {"SWRenderer", "SW", false, false},
   {"DX12Renderer", "DX12", false, true},
   {"DX11Renderer", "DX11", false, true},
   {"DX11BasicRenderer", "DX11Basic", true, true},
   {"GLRenderer", "GL", false, true},
   {"GLBasic", "GLBasic", true, true},
   {"MTLRenderer", "MTL", false, true},
   {"VKRenderer", "VK", false, true},
};

struct QELRenderMainStatus {
   uint8_t tried;
   uint8_t started;
   uint8_t has3D;
   uint8_t meetsTextureSize;
   uint8_t capsConverted;
};

struct QELRenderMainState {
   QELRenderMainRow rows[QELRENDERMAIN_NUM_RENDERERS];
   int32_t running;
   QELRenderOpsCaps runningCaps;
   bool isbRunning;
   int32_t full;
   QELRenderOpsCaps fullCaps;
   bool fullISB;
   uint32_t maxTextureSize;
   QELRenderMainStatus status[QELRENDERMAIN_NUM_RENDERERS];
   bool poweredOn;
   bool inBackendSwitch;
   uint8_t lostRendererPending; // read and written atomically (any thread)
   bool prefer3D;
   bool allowAccelerated;
   bool isbEnabled;
   bool isbOnly;
   QELPollClient recordingClient;
   QELPollClient resetClient;
};

extern QELRenderMainState gQELRenderMain;

// Line logged at the module's normal level.
void QELRenderMain_Info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Registers the two poll clients (caller holds qelLock).
void QELRenderMain_RegisterPollClients(void);
