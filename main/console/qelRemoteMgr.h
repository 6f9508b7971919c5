// Remote console manager: the VNC configuration of the virtual machine, the
// keyboard map for VNC key events, the default display name and the table of
// connected remote consoles. The VNC server never starts in this process and
// no console is ever added: the configuration is read and logged, the map
// loaded, forwarding finds an empty table, and a connection is rejected.
#pragma once

#include <cstddef>
#include <cstdint>

struct VNCKeyMap;

constexpr uint32_t QELREMOTE_MAX_CONSOLES = 40;
constexpr size_t QELREMOTE_KEY_SIZE = 128;

bool QELRemoteMgr_Init(void);
void QELRemoteMgr_Exit(void);
bool QELRemoteMgr_PowerOn(void);
void QELRemoteMgr_PowerOff(void);
void QELRemoteMgr_ThreadPowerOn(void);
void QELRemoteMgr_ThreadPowerOff(void);
void QELRemoteMgr_1HzPoll(void);
void QELRemoteMgr_LoadConfig(void);
void QELRemoteMgr_LoadKeyMap(void);

void QELRemoteMgr_SetTypematic(uint32_t delayUS, uint32_t periodUS);
void QELRemoteMgr_SetLEDs(uint32_t leds);
void QELRemoteMgr_ForwardMouseCaps(const uint8_t caps[3], const uint8_t hint[2]);
void QELRemoteMgr_ForwardPointerPos(int32_t x, int32_t y);

void QELRemoteMgr_CloseConnection(uint64_t id);
void QELRemoteMgr_RequestClose(uint64_t id);
void QELRemoteMgr_ConsoleDisconnected(uint64_t id);
void QELRemoteMgr_TouchConsole(uint64_t id);
void QELRemoteMgr_CloseConsolesOfKind(uint32_t kind);
uint32_t QELRemoteMgr_ListConsoles(uint64_t ids[QELREMOTE_MAX_CONSOLES]);
int64_t QELRemoteMgr_FindByName(const char *name);
int64_t QELRemoteMgr_FindByUser(const char *user);
// A snapshot of the console table: taken holding the console lock, which
// QELRemoteMgr_SnapshotConsoles returns still holding; inactive marked
// consoles are set for cleanup and left out. QELRemoteMgr_MarkAllForCleanup
// then marks every console, releases the lock and schedules the cleanup
// when a console needs it.
struct QELRemoteSnapshotEntry {
   uint64_t id;
   uint32_t kind;
   uint64_t lastActivity;
   const char *name;  // the console's own text, valid while the lock is held
   const char *user;
};
struct QELRemoteSnapshot {
   QELRemoteSnapshotEntry consoles[QELREMOTE_MAX_CONSOLES];
   uint32_t count;
   uint64_t disconnectTarget;
   uint64_t disconnects;
   bool allDisconnected;
};
void QELRemoteMgr_SnapshotConsoles(QELRemoteSnapshot *snapshot);
void QELRemoteMgr_MarkAllForCleanup(void);
// Cleanup of consoles: all, or those marked and no longer active.
void QELRemoteMgr_CleanupConsoles(bool all);
// Schedules the cleanup callback once while none is pending.
void QELRemoteMgr_ScheduleCleanup(void);

// A new connection on socket fd (socketId names it in log lines); entered
// holding qelSocketLock, which is held again on return. The console is
// rejected and the socket closed.
void QELRemoteMgr_AcceptConnection(int fd, int socketId);

const VNCKeyMap *QELRemoteMgr_GetKeyMap(void);
const char *QELRemoteMgr_GetDisplayName(void);
uint32_t QELRemoteMgr_NumConsoles(void);
bool QELRemoteMgr_IsServerActive(void);

// The configuration as last loaded, and the number of console-lock
// acquisitions, for tests.
struct QELRemoteConfigInfo {
   bool enabled;
   int32_t port;
   bool useKey;
   bool keyIsZero;
};
QELRemoteConfigInfo QELRemoteMgr_GetConfigInfo(void);
uint64_t QELRemoteMgr_ConsoleLockCount(void);
