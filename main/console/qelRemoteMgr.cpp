/*
 * Keeps the VNC settings, the keyboard map and a fixed table of remote consoles in one static
 * state object. Power-on resets that state, registers the cleanup callback and loads the settings
 * and map; power-off closes and removes the consoles before it frees the map. Consoles leave the
 * table in two stages: calls set flags on an entry under the console lock, and a poll callback
 * later removes flagged entries while holding the QEL lock. Taking a snapshot and marking the
 * consoles form a pair that shares one hold of the console lock.
 */
#include "main/console/qelRemoteMgr.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "main/console/qelControlMgr.h"
#include "main/qelLocks.h"
#include "main/qelMsg.h"
#include "main/qelPollClients.h"
#include "main/qelStats.h"
#include "platform/qelbase/asyncSocket.h"
#include "platform/qelbase/base64.h"
#include "platform/qelbase/hostinfo.h"
#include "platform/qelbase/keyboard.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/preference.h"
#include "platform/qelbase/productState.h"
#include "public/qelConfig.h"

QELSTAT_DEFINE_COUNTER(QELRemoteMgr_ConsoleLock);
QELSTAT_DEFINE_COUNTER(QELRemoteMgr_ConsoleRejected);
QELSTAT_DEFINE_COUNTER(QELSocket_Lock);

namespace {

constexpr uint32_t kRemoteLogRouting = 4969;
constexpr size_t kDisplayNameMax = 1024;
constexpr const char *kDefaultLibDir = "/usr/lib/corvel";

// The comparison is split in two so that a changed key can be told apart from other changes and
// applied without stopping the server.
struct VNCConfig {
   bool enabled;
   int32_t port;
   std::string ip;
   int32_t webSocketPort;
   std::string webSocketIp;
   bool webSocketUseSSL;
   // True only when the configured key decoded to exactly QELREMOTE_KEY_SIZE bytes; otherwise key
   // is all zeros.
   bool useKey;
   uint8_t key[QELREMOTE_KEY_SIZE];
   std::string keyMapFile;

   bool SameExceptKey(const VNCConfig &o) const
   {
      return enabled == o.enabled && port == o.port && ip == o.ip &&
             webSocketPort == o.webSocketPort && webSocketIp == o.webSocketIp &&
             webSocketUseSSL == o.webSocketUseSSL && keyMapFile == o.keyMapFile;
   }
   // Comparing the whole array works for absent keys too, because DecodeKey zeroes it whenever no
   // usable key was read.
   bool SameKey(const VNCConfig &o) const
   {
      return useKey == o.useKey && memcmp(key, o.key, sizeof key) == 0;
   }
};

// Entries 0 to numConsoles - 1 are in use. Removal moves the last entry into the gap, so an index
// or pointer to an entry holds only while the console lock is held; across an unlock, use the id.
struct Console {
   bool active;
   // Set once a snapshot has been taken with this entry in the table. An entry that is inactive
   // and marked is left out of the next snapshot.
   bool marked;
   // Set by the snapshot that leaves the entry out; a cleanup that is not for all consoles removes
   // just inactive entries with this flag.
   bool needsCleanup;
   // Set by QELRemoteMgr_RequestClose for the cleanup to act on, and cleared when the console
   // disconnects.
   bool closeRequested;
   char *strings[4];  // 0: name (always set), 1: user text (may be absent)
   uint64_t lastActivity;
   uint32_t kind;
   uint64_t id;
};

struct RemoteState {
   bool serverActive;
   uint32_t countdown;
   VNCConfig config;
   VNCKeyMap *keyMap;
   // The extra byte is for the terminator; power-on cuts a longer name to kDisplayNameMax bytes.
   char displayName[kDisplayNameMax + 1];
   Console consoles[QELREMOTE_MAX_CONSOLES];
   uint32_t numConsoles;
   uint64_t disconnects;
   // Zero means that no target is set, and allDisconnected is then not raised.
   uint64_t disconnectTarget;
   bool allDisconnected;
   QELPollClient cleanupClient;
   uint8_t mouseCaps[3];
   uint8_t mouseHint[2];
   bool poweredOn;
};
RemoteState gRemote;
// Atomic so that it can be read without taking the console lock.
std::atomic<uint64_t> gLockCount;

void RemoteLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void RemoteLog(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(kRemoteLogRouting, fmt, ap);
   va_end(ap);
}

void ConsoleLock(void)
{
   MXUser_AcquireExclLock(qelRemoteMgrConsoleLock);
   QELSTAT_INC(QELRemoteMgr_ConsoleLock);
   gLockCount.fetch_add(1);
}

void ConsoleUnlock(void)
{
   MXUser_ReleaseExclLock(qelRemoteMgrConsoleLock);
}

// Copies the heap string and frees it, so callers own nothing. A missing key and an empty value
// both come back as an empty string.
std::string ConfigString(const char *key)
{
   char *v = Config_GetString(nullptr, key);
   std::string s = v != nullptr ? v : "";
   free(v);
   return s;
}

// The caller holds the console lock. Inactive entries that still wait for removal are not found.
// Callers that keep the pointer past the unlock may only compare it with null, since the entry can
// move.
Console *FindActive(uint64_t id)
{
   for (uint32_t i = 0; i < gRemote.numConsoles; i++) {
      if (gRemote.consoles[i].active && gRemote.consoles[i].id == id) {
         return &gRemote.consoles[i];
      }
   }
   return nullptr;
}

// The console table would forward to connected consoles, which need the
// remote-console role.
void ForwardToConsoles(void)
{
   // An empty table still costs one lock round trip, which also raises the acquisition count.
   ConsoleLock();
   uint32_t n = gRemote.numConsoles;
   ConsoleUnlock();
   if (n != 0) {
      NOT_IMPLEMENTED();
   }
}

// Reading and clearing the flag in one hold lets just one of several concurrent callers close the
// consoles. The closing comes after the unlock because it takes the console lock itself.
void StopServer(void)
{
   ConsoleLock();
   bool active = gRemote.serverActive;
   gRemote.serverActive = false;
   ConsoleUnlock();
   if (active) {
      QELRemoteMgr_CloseConsolesOfKind(1);
   }
}

void RequestServerStart(void)
{
   if (gRemote.serverActive) {
      RemoteLog("QELRemoteMgr: Request to start VNC server with one already active\n");
   }
}

// A key of 128 bytes, 172 base64 characters with padding, sets useKey. Text that decodes to 0
// bytes counts as no key and gives no warning, while 16 decoded bytes or malformed text give the
// warning.
void DecodeKey(VNCConfig *c)
{
   memset(c->key, 0, sizeof c->key);
   c->useKey = false;
   char *text = Config_GetString(nullptr, "RemoteDisplay.vnc.key");
   if (text == nullptr) {
      return;
   }
   size_t length = 0;
   bool ok = Base64_Decode(text, c->key, sizeof c->key, &length);
   free(text);
   if (ok && length == QELREMOTE_KEY_SIZE) {
      c->useKey = true;
      return;
   }
   if (!ok || length != 0) {
      Warning("QELRemoteMgr: Failed to load VNC authentication key from the config file!\n");
   }
   // Wipes whatever the decoder wrote for a key that was too short or malformed, so that key is
   // zero whenever useKey is false.
   memset(c->key, 0, sizeof c->key);
}

void CleanupCB(void)
{
   QEL_Lock();
   QELRemoteMgr_CleanupConsoles(false);
   QEL_Unlock();
}

// The loop variable is a reference to the slot, so the entry's own pointers become null. An absent
// user text is fine, as free accepts null.
void FreeConsoleStrings(Console *c)
{
   for (char *&s : c->strings) {
      free(s);
      s = nullptr;
   }
}

}  // namespace

bool QELRemoteMgr_Init(void)
{
   if (!AsyncSocket_Init()) {
      QELMsg_Post(3, "@&!*@*@(msg.qelRemoteMgr.initFailed)Failed to initialize the remote display "
                     "subsystem.\n");
      return false;
   }
   return true;
}

void QELRemoteMgr_Exit(void) {}

bool QELRemoteMgr_PowerOn(void)
{
   RemoteLog("QELRemoteMgr: Powering on QELRemoteMgr\n");
   gRemote.serverActive = false;
   gRemote.countdown = 0;
   // This struct has std::string members, so it is assigned a fresh value instead of being cleared
   // with memset like the plain arrays below.
   gRemote.config = VNCConfig{};
   gRemote.keyMap = nullptr;
   memset(gRemote.displayName, 0, sizeof gRemote.displayName);
   // A console is plain data, so zero bytes give an empty entry with null strings and false flags.
   // Strings are not freed here; power-off has to have released them.
   memset(gRemote.consoles, 0, sizeof gRemote.consoles);
   gRemote.numConsoles = 0;
   gRemote.disconnects = 0;
   gRemote.disconnectTarget = 0;
   gRemote.allDisconnected = false;
   gRemote.cleanupClient = {};
   QELPoll_Register(&gRemote.cleanupClient, CleanupCB);
   const char *name = QELConfig.displayName != nullptr ? QELConfig.displayName
                                                       : ProductState_GetName();
   snprintf(gRemote.displayName, sizeof gRemote.displayName, "%s", name);
   RemoteLog("QELRemoteMgr: Set default display name: %s\n", gRemote.displayName);
   QELRemoteMgr_LoadConfig();
   // Loading the configuration returns early when VNC is disabled, without loading a map. This
   // covers that case; with VNC enabled the map is already there.
   if (gRemote.keyMap == nullptr) {
      QELRemoteMgr_LoadKeyMap();
   }
   gRemote.poweredOn = true;
   return true;
}

// A second call, or one without a power-on, does nothing. The table is emptied before StopServer
// runs, so its own closing pass finds no console left.
void QELRemoteMgr_PowerOff(void)
{
   if (!gRemote.poweredOn) {
      return;
   }
   QELRemoteMgr_CloseConsolesOfKind(1);
   QELRemoteMgr_CloseConsolesOfKind(2);
   QELRemoteMgr_CleanupConsoles(true);
   StopServer();
   VNCKeyMap_Free(gRemote.keyMap);
   gRemote.keyMap = nullptr;
   gRemote.poweredOn = false;
}

void QELRemoteMgr_ThreadPowerOn(void) {}
void QELRemoteMgr_ThreadPowerOff(void) {}

// Counts down once per call while the server is inactive. With a countdown of 3, three calls lower
// it and the fourth switches the poll off; with an active server the first call switches it off.
void QELRemoteMgr_1HzPoll(void)
{
   if (gRemote.countdown != 0 && !gRemote.serverActive) {
      gRemote.countdown--;
      return;
   }
   QELPoll_Set1HzClient(QELPOLL_1HZ_REMOTEMGR, false);
}

// Builds a complete new configuration before touching the stored one, then picks the smallest
// update. Disabled means store and stop; unchanged means return; a new key alone means store and
// notify; anything else means stop, store, reload the map and request a start. The comparison is
// made only while the server is active, so an inactive one takes the full path even with the same
// values.
void QELRemoteMgr_LoadConfig(void)
{
   RemoteLog("QELRemoteMgr: Loading VNC Configuration from VM config file\n");
   VNCConfig c{};
   c.enabled = Config_GetBool(false, "RemoteDisplay.vnc.enabled");
   c.port = Config_GetLong(5900, "RemoteDisplay.vnc.port");
   c.ip = ConfigString("RemoteDisplay.vnc.ip");
   c.webSocketPort = Config_GetLong(0, "RemoteDisplay.vnc.webSocket.port");
   c.webSocketIp = ConfigString("RemoteDisplay.vnc.webSocket.ip");
   c.webSocketUseSSL = Config_GetBool(false, "RemoteDisplay.vnc.webSocket.useSSL");
   DecodeKey(&c);
   c.keyMapFile = ConfigString("RemoteDisplay.vnc.keyMapFile");
   // An explicit file wins over a map name. With no file, no libdir and the name "de", the path
   // becomes "/usr/lib/corvel/vnckeymap/de".
   if (c.keyMapFile.empty()) {
      std::string name = ConfigString("RemoteDisplay.vnc.keyMap");
      if (!name.empty()) {
         std::string lib = ConfigString("libdir");
         c.keyMapFile = (lib.empty() ? kDefaultLibDir : lib) + "/vnckeymap/" + name;
      }
   }

   // The new settings are stored even when disabled, so QELRemoteMgr_GetConfigInfo reports them. A
   // map loaded earlier stays in place.
   if (!c.enabled) {
      gRemote.config = c;
      StopServer();
      return;
   }
   if (gRemote.serverActive) {
      if (c.SameExceptKey(gRemote.config) && c.SameKey(gRemote.config)) {
         RemoteLog("QELRemoteMgr: VNC Configuration was unchanged\n");
         return;
      }
      // The previous test failed, so equality here means that the key alone differs. Consoles are
      // left connected and the control manager is told.
      if (c.SameExceptKey(gRemote.config)) {
         RemoteLog("QELRemoteMgr: VNC Key changed, updating\n");
         gRemote.config = c;
         QELControlMgr_NotifyVNCKeyChanged();
         return;
      }
      RemoteLog("QELRemoteMgr: VNC Configuration has changed, updating\n");
      StopServer();
   } else {
      RemoteLog("QELRemoteMgr: VNC Configuration has changed, updating\n");
   }
   RemoteLog("QELRemoteMgr: VNC Configuration: port %d, ip \"%s\", useKey %d, keymap \"%s\"\n",
             c.port, c.ip.c_str(), int(c.useKey),
             c.keyMapFile.empty() ? "us" : c.keyMapFile.c_str());
   // Without a websocket address nothing is logged, even when a websocket port is set.
   if (!c.webSocketIp.empty()) {
      RemoteLog("QELRemoteMgr: VNC Configuration: websocket port %d, websocket ip \"%s\", "
                "useSSL=%d\n",
                c.webSocketPort, c.webSocketIp.c_str(), int(c.webSocketUseSSL));
   }
   // Must come before the map is loaded, which takes the file name from the stored configuration.
   gRemote.config = c;
   QELRemoteMgr_LoadKeyMap();
   RequestServerStart();
}

// Frees the old map first, so pointers handed out by QELRemoteMgr_GetKeyMap are no longer valid
// after this call. No file name and a file that fails to load both end in the default map.
void QELRemoteMgr_LoadKeyMap(void)
{
   VNCKeyMap_Free(gRemote.keyMap);
   gRemote.keyMap = nullptr;
   const std::string &file = gRemote.config.keyMapFile;
   if (!file.empty()) {
      gRemote.keyMap = VNCKeyMap_Load(file.c_str());
      if (gRemote.keyMap == nullptr) {
         RemoteLog("QELRemoteMgr: VNC keymap table: \"%s\" is invalid or incomplete.\n",
                   file.c_str());
      }
   }
   if (gRemote.keyMap == nullptr) {
      RemoteLog("QELRemoteMgr: Using default VNC keymap table \"us\"\n");
      gRemote.keyMap = VNCKeyMap_LoadDefault("us");
   }
}

void QELRemoteMgr_SetTypematic(uint32_t, uint32_t)
{
   ForwardToConsoles();
}

void QELRemoteMgr_SetLEDs(uint32_t)
{
   ForwardToConsoles();
}

void QELRemoteMgr_ForwardMouseCaps(const uint8_t caps[3], const uint8_t hint[2])
{
   // The sizes are taken from the members because the array parameters are really pointers. The
   // values are kept even when the table is empty.
   memcpy(gRemote.mouseCaps, caps, sizeof gRemote.mouseCaps);
   memcpy(gRemote.mouseHint, hint, sizeof gRemote.mouseHint);
   ForwardToConsoles();
}

void QELRemoteMgr_ForwardPointerPos(int32_t, int32_t)
{
   ForwardToConsoles();
}

// An id whose console is already inactive counts as not found and is just logged.
void QELRemoteMgr_CloseConnection(uint64_t id)
{
   ConsoleLock();
   Console *c = FindActive(id);
   ConsoleUnlock();
   if (c != nullptr) {
      // Closing a connected console needs the VNC server role.
      NOT_IMPLEMENTED();
   }
   RemoteLog("QELRemoteMgr: CloseConnection: No such console found\n");
}

// Defers the closing: the flag is set under the lock, and the scheduled cleanup collects it and
// calls QELRemoteMgr_CloseConnection.
void QELRemoteMgr_RequestClose(uint64_t id)
{
   ConsoleLock();
   Console *c = FindActive(id);
   if (c != nullptr) {
      c->closeRequested = true;
   }
   ConsoleUnlock();
   if (c == nullptr) {
      RemoteLog("QELRemoteMgr: CloseConnection: No such console found\n");
      return;
   }
   QELRemoteMgr_ScheduleCleanup();
}

// Works once per console: a second call with the same id finds no active entry and returns. The
// entry stays in the table with its strings until a cleanup removes it.
void QELRemoteMgr_ConsoleDisconnected(uint64_t id)
{
   ConsoleLock();
   Console *c = FindActive(id);
   bool schedule = false;
   if (c != nullptr) {
      c->closeRequested = false;
      gRemote.disconnects++;
      // With a target of 3, the disconnect that takes the count from 2 to 3 raises the flag; later
      // ones do not raise it again.
      if (gRemote.disconnectTarget != 0 && gRemote.disconnects == gRemote.disconnectTarget) {
         gRemote.allDisconnected = true;
      }
      c->active = false;
      // Copied under the lock, since the entry may move once it is released.
      schedule = c->marked;
   }
   ConsoleUnlock();
   if (c == nullptr) {
      return;
   }
   if (schedule) {
      QELRemoteMgr_ScheduleCleanup();
   }
   // Runs after the unlock, so the control manager is not entered with the console lock held.
   QELControlMgr_RemoveVNCConnection(id);
}

void QELRemoteMgr_TouchConsole(uint64_t id)
{
   ConsoleLock();
   if (Console *c = FindActive(id)) {
      c->lastActivity = Hostinfo_SystemUpTime();
   }
   ConsoleUnlock();
   // Switches the poll on even when no console has this id.
   QELPoll_Set1HzClient(QELPOLL_1HZ_REMOTEMGR, true);
}

// Collects the ids first because closing takes the console lock itself. A console that disconnects
// in between is simply reported as not found.
void QELRemoteMgr_CloseConsolesOfKind(uint32_t kind)
{
   uint64_t ids[QELREMOTE_MAX_CONSOLES];
   uint32_t n = 0;
   ConsoleLock();
   for (uint32_t i = 0; i < gRemote.numConsoles; i++) {
      if (gRemote.consoles[i].active && gRemote.consoles[i].kind == kind) {
         ids[n++] = gRemote.consoles[i].id;
      }
   }
   ConsoleUnlock();
   for (uint32_t i = 0; i < n; i++) {
      QELRemoteMgr_CloseConnection(ids[i]);
   }
}

// The caller's array needs room for a full table; entries past the returned count are left
// unwritten.
uint32_t QELRemoteMgr_ListConsoles(uint64_t ids[QELREMOTE_MAX_CONSOLES])
{
   uint32_t n = 0;
   ConsoleLock();
   for (uint32_t i = 0; i < gRemote.numConsoles; i++) {
      if (gRemote.consoles[i].active) {
         ids[n++] = gRemote.consoles[i].id;
      }
   }
   ConsoleUnlock();
   return n;
}

// Returns the id of the first active match, or -1. The loop condition ends the search as soon as
// an id is found.
int64_t QELRemoteMgr_FindByName(const char *name)
{
   int64_t found = -1;
   ConsoleLock();
   for (uint32_t i = 0; i < gRemote.numConsoles && found < 0; i++) {
      const Console &c = gRemote.consoles[i];
      if (c.active && c.strings[0] != nullptr && strcmp(c.strings[0], name) == 0) {
         found = int64_t(c.id);
      }
   }
   ConsoleUnlock();
   return found;
}

int64_t QELRemoteMgr_FindByUser(const char *user)
{
   int64_t found = -1;
   ConsoleLock();
   for (uint32_t i = 0; i < gRemote.numConsoles && found < 0; i++) {
      const Console &c = gRemote.consoles[i];
      // Consoles without user text are passed over, as strcmp must not be given null.
      if (c.active && c.strings[1] != nullptr && strcmp(c.strings[1], user) == 0) {
         found = int64_t(c.id);
      }
   }
   ConsoleUnlock();
   return found;
}

// The same thread must go on to call QELRemoteMgr_MarkAllForCleanup, which checks that it holds
// the lock; until then other users of the table wait.
void QELRemoteMgr_SnapshotConsoles(QELRemoteSnapshot *snapshot)
{
   ConsoleLock();
   *snapshot = {};
   for (uint32_t i = 0; i < gRemote.numConsoles; i++) {
      Console &c = gRemote.consoles[i];
      // A console that disconnects before its first snapshot is still reported once. That snapshot
      // lists it and the marking follows; the next snapshot sets needsCleanup and omits it, and
      // the marking after that schedules its removal.
      if (!c.active && c.marked) {
         c.needsCleanup = true;
         continue;
      }
      snapshot->consoles[snapshot->count++] = {c.id, c.kind, c.lastActivity, c.strings[0],
                                               c.strings[1]};
   }
   snapshot->disconnectTarget = gRemote.disconnectTarget;
   snapshot->disconnects = gRemote.disconnects;
   snapshot->allDisconnected = gRemote.allDisconnected;
}

void QELRemoteMgr_MarkAllForCleanup(void)
{
   VERIFY(MXUser_IsCurThreadHoldingExclLock(qelRemoteMgrConsoleLock));
   bool cleanup = false;
   for (uint32_t i = 0; i < gRemote.numConsoles; i++) {
      gRemote.consoles[i].marked = true;
      cleanup |= gRemote.consoles[i].needsCleanup;
   }
   // The snapshot has already copied this flag under the same hold, so a raise cannot slip in
   // between and be lost.
   gRemote.allDisconnected = false;
   ConsoleUnlock();
   // Scheduled after the unlock, because the cleanup takes the console lock itself.
   if (cleanup) {
      QELRemoteMgr_ScheduleCleanup();
   }
}

// Gathers ids in one hold, then acts on them without it, since closing takes the lock again. Ids
// are used because each removal can reorder the table. With all set, active consoles are removed
// too.
void QELRemoteMgr_CleanupConsoles(bool all)
{
   uint64_t close[QELREMOTE_MAX_CONSOLES];
   uint64_t remove[QELREMOTE_MAX_CONSOLES];
   uint32_t nClose = 0;
   uint32_t nRemove = 0;
   ConsoleLock();
   for (uint32_t i = 0; i < gRemote.numConsoles; i++) {
      const Console &c = gRemote.consoles[i];
      if (c.closeRequested) {
         close[nClose++] = c.id;
      }
      if (all || (!c.active && c.needsCleanup)) {
         remove[nRemove++] = c.id;
      }
   }
   ConsoleUnlock();
   for (uint32_t i = 0; i < nClose; i++) {
      QELRemoteMgr_CloseConnection(close[i]);
   }
   for (uint32_t i = 0; i < nRemove; i++) {
      // The lock is taken afresh for each removal, so the id is looked up again; if it has gone
      // meanwhile, nothing happens.
      ConsoleLock();
      for (uint32_t j = 0; j < gRemote.numConsoles; j++) {
         if (gRemote.consoles[j].id == remove[i]) {
            // Must precede the overwrite below, which would lose the only pointers to the strings.
            FreeConsoleStrings(&gRemote.consoles[j]);
            // With 5 entries and a match at index 1, entry 4 moves to index 1, slot 4 is cleared
            // and the count becomes 4. Clearing the old slot leaves each string with a single
            // owner.
            gRemote.consoles[j] = gRemote.consoles[gRemote.numConsoles - 1];
            gRemote.consoles[gRemote.numConsoles - 1] = {};
            gRemote.numConsoles--;
            RemoteLog("QELRemoteMgr: CleanupConnection (numConsoles=%d)\n",
                      int(gRemote.numConsoles));
            break;
         }
      }
      ConsoleUnlock();
   }
}

void QELRemoteMgr_ScheduleCleanup(void)
{
   auto *pending = reinterpret_cast<std::atomic<uint8_t> *>(&gRemote.cleanupClient.pending);
   uint8_t expected = 0;
   // Only the caller that changes the byte from 0 to 1 goes on to fire the callback. If firing
   // fails the byte returns to 0, so that a later request can try again.
   if (pending->compare_exchange_strong(expected, 1)) {
      if (!QELPoll_Fire(&gRemote.cleanupClient, CleanupCB, 0)) {
         pending->store(0);
      }
   }
}

void QELRemoteMgr_AcceptConnection(int fd, int socketId)
{
   // The socket lock is dropped before the QEL lock is taken and regained after that is released,
   // so this function does not hold both at once.
   MXUser_ReleaseRecLock(qelSocketLock);
   QEL_Lock();
   int on = QELConfig.RemoteDisplay_nodelay != 0 ? 1 : 0;
   if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
      RemoteLog("QELRemoteMgr: Failed to turn %s TCP nodelay.\n", on ? "on" : "off");
   }
   char *address = nullptr;
   sockaddr_storage peer{};
   socklen_t length = sizeof peer;
   char text[INET6_ADDRSTRLEN] = {};
   if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
       ((peer.ss_family == AF_INET &&
         inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&peer)->sin_addr, text,
                   sizeof text) != nullptr) ||
        (peer.ss_family == AF_INET6 &&
         inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_addr, text,
                   sizeof text) != nullptr))) {
      address = strdup(text);
   } else {
      address = strdup("0.0.0.0");
      Warning("SOCKET %d (%d) unable to determine remote IP address\n", socketId, fd);
   }
   Warning("QELRemoteMgr: Remote console rejected: not allowed by config\n");
   QELSTAT_INC(QELRemoteMgr_ConsoleRejected);
   // The descriptor is closed on every path, so the caller must not use it afterwards.
   close(fd);
   free(address);
   QEL_Unlock();
   MXUser_AcquireRecLock(qelSocketLock);
   QELSTAT_INC(QELSocket_Lock);
}

// The map stays owned here and lasts until the next map load or power-off.
const VNCKeyMap *QELRemoteMgr_GetKeyMap(void)
{
   return gRemote.keyMap;
}

const char *QELRemoteMgr_GetDisplayName(void)
{
   return gRemote.displayName;
}

// Includes inactive consoles that wait for cleanup, so it can exceed the count from
// QELRemoteMgr_ListConsoles. Read without the console lock.
uint32_t QELRemoteMgr_NumConsoles(void)
{
   return gRemote.numConsoles;
}

bool QELRemoteMgr_IsServerActive(void)
{
   return gRemote.serverActive;
}

QELRemoteConfigInfo QELRemoteMgr_GetConfigInfo(void)
{
   // Reports just whether the key is all zeros, so the key bytes do not leave this module.
   bool zero = std::all_of(std::begin(gRemote.config.key), std::end(gRemote.config.key),
                           [](uint8_t b) { return b == 0; });
   return {gRemote.config.enabled, gRemote.config.port, gRemote.config.useKey, zero};
}

uint64_t QELRemoteMgr_ConsoleLockCount(void)
{
   return gLockCount.load();
}
