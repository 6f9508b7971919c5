// Role-common services: what role-neutral code asks of the process role
// (always the sandbox role, 4, in this program): pointer capabilities, the
// remote-input queue, and the role hooks at fixed points of the components.
#pragma once

#include <cstdint>

struct QELInputState;
struct SVGA3dDevCaps;

constexpr int QELROLE_REMOTE_CLIENT = 2;
constexpr int QELROLE_SANDBOX = 4;
constexpr uint32_t QELROLECOMMON_MAX_QUEUED = 256;

bool QELRoleCommon_Init(void);
void QELRoleCommon_Exit(void);
bool QELRoleCommon_PowerOn(void);
void QELRoleCommon_PowerOff(void);

bool QELRoleCommon_AllowAbsoluteMouse(void);
bool QELRoleCommon_AllowRelativeMouse(bool onRequest);
void QELRoleCommon_SetPointerCaps(uint8_t absoluteAllowed, uint8_t relativeForced,
                                  uint8_t relativeOnRequest, const uint8_t hint[2]);
void QELRoleCommon_SetFlag4(bool on);
bool QELRoleCommon_GetFlag4(void);

void QELRoleCommon_QueueRemoteInput(const QELInputState *record);
void QELRoleCommon_QueueKeyboardInput(const QELInputState *record);
void QELRoleCommon_QueuePointerInput(const QELInputState *record);
bool QELRoleCommon_QueueHasRoom(void);
uint32_t QELRoleCommon_QueuedCount(void);
// The remote-input client's callback (thread qel).
void QELRoleCommon_DrainRemoteInput(void);

void QELRoleCommon_HostEvents(bool flush);
void QELRoleCommon_EndFrame(void);
void QELRoleCommon_BeginBackendSwitch(void);
void QELRoleCommon_EndBackendSwitch(void);
int QELRoleCommon_KeyBindingConstant(void);
bool QELRoleCommon_UseLargeSVGAStack(void);
void QELRoleCommon_RenderOpsPoll(void);
int QELRoleCommon_Returns0(void);
// The device capabilities of the running renderer (QELCaps_GetDevCaps); the
// no-3D record without one. Defined with the program's render glue
// (main/qelRenderGlue.cpp).
void QELRoleCommon_GetDevCaps(SVGA3dDevCaps *devCaps);
const uint64_t *QELRoleCommon_MainThreadId(void);
const uint64_t *QELRoleCommon_MainThreadIdForInput(void);
const uint64_t *QELRoleCommon_MainThreadIdForCursor(void);
void QELRoleCommon_CallThrough(void (*fn)(void *), void *arg);
void QELRoleCommon_VNCClient1Hz(uint32_t ticks);
void QELRoleCommon_SVGAThreadMainLoop(void);
