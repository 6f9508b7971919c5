// Render main: which renderer runs. A registry of ten renderer kinds, the
// selection policy of the settings at power-on, the capabilities of the
// chosen ("full") renderer, every start, stop and switch inside a backend
// switch, and the renderer-loss, reset and recording requests.
//
// Runs on the qel thread: power-on and power-off from the component power-on,
// switches under glLock (held by the caller), the actions from the action
// drain. The request entry points and NotifyRendererLost may be called from
// any thread.
#pragma once

#include <cstdint>

#include "public/qelRenderOps.h"
#include "public/qelRenderOpsCaps.h"

struct QELSandboxRendererDescription;

enum QELRendererKind : int32_t {
   QELRENDERER_NONE = -1,
   QELRENDERER_BASICOPS = 0,
   QELRENDERER_ISB = 1,
   QELRENDERER_SW = 2,
   QELRENDERER_DX12 = 3,
   QELRENDERER_DX11 = 4,
   QELRENDERER_DX11BASIC = 5,
   QELRENDERER_GL = 6,
   QELRENDERER_GLBASIC = 7,
   QELRENDERER_MTL = 8,
   QELRENDERER_VK = 9,
};
inline constexpr int32_t QELRENDERMAIN_NUM_RENDERERS = 10;
// Smallest maximum texture size a full renderer must offer, and the largest
// the render-ops layer handles.
inline constexpr uint32_t QELRENDERMAIN_MIN_TEXTURE_SIZE = 8192;
inline constexpr uint32_t QELRENDERMAIN_MAX_TEXTURE_SIZE = 0x8000;

// Static operation tables by row: row 0 the basic renderer, row 9 the Vulkan
// renderer when it is linked, every other row none. Tests put their own
// renderers into rows before power-on; NULL empties a row. Reset restores the
// linked tables.
void QELRenderMain_SetRendererTable(int32_t index, const QELRenderOps *table);
const QELRenderOps *QELRenderMain_GetRendererTable(int32_t index);
void QELRenderMain_ResetRendererTables(void);

bool QELRenderMain_PowerOn(void);
void QELRenderMain_PowerOff(void);
bool QELRenderMain_SwitchRenderer(int32_t index, bool strict);
void QELRenderMain_BeginBackendSwitch(void);
void QELRenderMain_FinishBackendSwitch(void);

// Actions 4 (LostRenderer), 12 (Recording) and 14 (ResetRenderer).
void QEL_LostRenderer(void);
void QELRenderMain_ApplyRecordMode(void);
void QELRenderMain_ResetRenderer(void);
// The running renderer lost its device (any thread).
void QELRenderMain_NotifyRendererLost(void);
// Ask for action 12 or 14 through render main's poll clients (any thread). A
// request while one is queued joins it.
void QELRenderMain_RequestRecording(void);
void QELRenderMain_RequestResetRenderer(void);
// Bit 3 of the 1 Hz poll.
void QELRenderMain_1HzPoll(uint32_t ticks);

// Queries.
int QELRenderMain_GetCurrentRenderer(void); // 1 while ISB runs, else the running index (-1 none)
int QELRenderMain_GetFullRenderer(void);
const QELRenderOpsCaps *QELRenderMain_GetFullCaps(void);
const QELRenderOpsCaps *QELRenderMain_GetRunningCaps(void);
uint32_t QELRenderMain_GetMaxTextureSize(void);
const char *QELRenderMain_GetRendererName(int index);      // "None" outside 0..9
const char *QELRenderMain_GetRendererShortName(int index); // "None" outside 0..9
bool QELRenderMain_GetFullRendererISB(void);
bool QELRenderMain_IsInBackendSwitch(void);
bool QELRenderMain_IsLostRendererPending(void);
bool QELRenderMain_IsPoweredOn(void);
// First byte of the running renderer's description (its caps): has 3D.
uint32_t QELRenderMain_GetDescriptionFirstField(void);
// The description the peer receives: the full renderer's registry index and
// the running caps' 44 bytes. FALSE before power-on.
bool QELRenderMain_DescribeRunningRenderer(QELSandboxRendererDescription *out);
// Stops the process: an operation of other roles of this component.
[[noreturn]] void QELRenderMain_Unsupported(void);

// The module's logger: verbosity `level` (logged at level + 8).
void QELRenderMain_Log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
