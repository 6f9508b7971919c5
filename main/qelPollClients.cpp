/*
 * Runs registered callbacks on the main loop, once per firing, and drives a one-second poll whose
 * work is chosen by a bit mask. QELPoll_Init sets the cookie that masks stored function pointers,
 * so it must come before QELPoll_Register. QELPoll_Fire marks a slot queued and passes its index
 * to Trampoline, which checks the slot, clears the marks and calls the function. The scheduler is
 * itself such a client: it arms the periodic callback when the mask is non-zero and removes it
 * when the mask is zero.
 */
#include "main/qelPollClients.h"

#include <atomic>
#include <mutex>
#include <sys/random.h>

#include "main/console/qelGrab.h"
#include "main/console/qelRemoteMgr.h"
#include "main/qelMemMgr.h"
#include "main/qelPoll.h"
#include "main/qelRoleCommon.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "role/replay/qelSandbox/qelSandbox.h"
#include "swb/renderMain.h"
#include "swb/swb.h"

QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_Nop);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_Grab);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_SWBWindow);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_RenderMain);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_RemoteMgr);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_VNCServer);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_VNCClient);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_MacOS);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_ISB);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_MemMgr);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_RoleServerLinux);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_RoleSandbox);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_StatsTiming);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_SchedulerCB);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_PollOn);
QELSTAT_DEFINE_COUNTER(QEL_1HzPoll_PollOff);
QELSTAT_DEFINE_TIMER(QEL_1HzPoll);
QELSTAT_DEFINE_TIMER(QELThread_PollFire);

namespace {

#if QEL_BUILD_STATS
// Indexed by QELPoll1HzBit. No client uses bit 8, hence the null entry that Count skips.
uint64_t *const k1HzCounters[14] = {
   QELStatVar_QEL_1HzPoll_Nop,       QELStatVar_QEL_1HzPoll_Grab,
   QELStatVar_QEL_1HzPoll_SWBWindow, QELStatVar_QEL_1HzPoll_RenderMain,
   QELStatVar_QEL_1HzPoll_RemoteMgr, QELStatVar_QEL_1HzPoll_VNCServer,
   QELStatVar_QEL_1HzPoll_VNCClient, QELStatVar_QEL_1HzPoll_MacOS,
   nullptr,                          QELStatVar_QEL_1HzPoll_ISB,
   QELStatVar_QEL_1HzPoll_MemMgr,    QELStatVar_QEL_1HzPoll_RoleServerLinux,
   QELStatVar_QEL_1HzPoll_RoleSandbox, QELStatVar_QEL_1HzPoll_StatsTiming,
};
#endif

constexpr uint32_t kSlots = 64;
constexpr uint64_t kOneSecondUS = 1000000;

// One registration, kept until QELPoll_Exit. queued is 1 from a firing until Trampoline takes it.
struct Slot {
   std::atomic<QELPollClient *> client;
   std::atomic<uint64_t> callbackXor;
   std::atomic<uint8_t> queued;
   std::atomic<uint8_t> registered;
};

struct PollState {
   Slot slots[kSlots];
   uint64_t cookie;
   std::atomic<uint32_t> ticks;
   std::atomic<uint32_t> mask;
   QELPollClient scheduler;
   bool armed;
   std::atomic<uint8_t> enabled;
   std::atomic<uint8_t> exited;
   std::atomic<bool> initialised;
   std::atomic<uint64_t> counts[32];
};
PollState gPoll;
std::mutex gRegisterLock;

bool Allow1HzChecks(void)
{
   return QELConfig.qel_allow1HzPollChecks != 0;
}

uint64_t Encode(QELPollClientFn f)
{
   return reinterpret_cast<uint64_t>(f) ^ gPoll.cookie;
}

QELPollClientFn Decode(uint64_t v)
{
   return reinterpret_cast<QELPollClientFn>(v ^ gPoll.cookie);
}

void OneHzPoll(void *);

// Brings the periodic callback in line with the mask. If queuing fails, armed stays false, so a
// later run can try again.
void Scheduler(void)
{
   QELSTAT_INC(QEL_1HzPoll_SchedulerCB);
   uint32_t mask = gPoll.mask.load();
   if (gPoll.armed && mask == 0) {
      QELPollClients_Remove(1, OneHzPoll, nullptr);
      gPoll.armed = false;
      QELSTAT_INC(QEL_1HzPoll_PollOff);
   } else if (!gPoll.armed && mask != 0) {
      if (QELPollClients_Queue(1, OneHzPoll, nullptr, kOneSecondUS) == 0) {
         gPoll.armed = true;
         QELSTAT_INC(QEL_1HzPoll_PollOn);
      }
   }
}

// The change of pending from 0 to 1 lets one caller through, because QELPoll_Fire does not accept
// a slot that is already queued. A refused firing must reset pending, or no later kick would get
// through.
void KickScheduler(void)
{
   uint8_t expected = 0;
   auto *pending = reinterpret_cast<std::atomic<uint8_t> *>(&gPoll.scheduler.pending);
   if (pending->compare_exchange_strong(expected, 1)) {
      if (!QELPoll_Fire(&gPoll.scheduler, Scheduler, 0)) {
         pending->store(0);
      }
   }
}

void Trampoline(void *data)
{
   uintptr_t i = reinterpret_cast<uintptr_t>(data);
   VERIFY(i >= 1 && i < kSlots);
   Slot &s = gPoll.slots[i];
   VERIFY(s.registered.load() != 0);
   QELPollClientFn f = Decode(s.callbackXor.load());
   // queued is cleared before pending. In the other order another thread could win pending in
   // KickScheduler and reach QELPoll_Fire while queued is still 1, failing its check. Both are
   // clear before f runs, so a callback may fire its own client again.
   VERIFY(s.queued.exchange(0) == 1);
   QELPollClient *client = s.client.load();
   reinterpret_cast<std::atomic<uint8_t> *>(&client->pending)->store(0);
   f();
}

void Count(uint32_t bit)
{
   gPoll.counts[bit].fetch_add(1);
#if QEL_BUILD_STATS
   if (bit < 14 && k1HzCounters[bit] != nullptr) {
      QELSTAT_ADD_PTR(k1HzCounters[bit], 1);
   }
#endif
}

void OneHzPoll(void *)
{
   QELSTAT_SCOPED_TIMER(QEL_1HzPoll);
   // t is the count before the increment, so the first run passes 0 to the clients.
   uint32_t t = gPoll.ticks.fetch_add(1);
   bool allow = Allow1HzChecks();
   // One snapshot serves the whole run, so a bit set by a client during it takes effect on the
   // next run. With checks disabled each bit reads as set.
   uint32_t m = allow ? gPoll.mask.load() : ~0u;
   auto has = [m](uint32_t bit) { return (m & (1u << bit)) != 0; };

   if (has(QELPOLL_1HZ_SCHEDULER)) {
      Count(QELPOLL_1HZ_SCHEDULER);
      // Bit 0 lasts for a single run. QELPoll_Init sets it to get the poll armed, and clearing it
      // lets an otherwise idle poll stop.
      gPoll.mask.fetch_and(~1u);
   }
   if (has(QELPOLL_1HZ_GRAB)) {
      Count(QELPOLL_1HZ_GRAB);
      QELGrab_1HzPoll();
   }
   if (has(QELPOLL_1HZ_REMOTEMGR)) {
      Count(QELPOLL_1HZ_REMOTEMGR);
      QELRemoteMgr_1HzPoll();
   }
   if (has(QELPOLL_1HZ_SWBWINDOW)) {
      Count(QELPOLL_1HZ_SWBWINDOW);
      SWBWindow_1HzPoll(t);
   }
   // These bits have no poll function to call here and are only counted.
   for (uint32_t bit : {QELPOLL_1HZ_VNCSERVER, QELPOLL_1HZ_MACOS, QELPOLL_1HZ_ROLESERVERLINUX}) {
      if (has(bit)) {
         Count(bit);
      }
   }
   if (has(QELPOLL_1HZ_ROLESANDBOX)) {
      Count(QELPOLL_1HZ_ROLESANDBOX);
      QELSandbox_1HzPoll();
   }
   if (has(QELPOLL_1HZ_VNCCLIENT)) {
      Count(QELPOLL_1HZ_VNCCLIENT);
      // The remote console client does not exist in this role: when every
      // client runs (checks disabled) its bit is only counted.
      if (allow) {
         QELRoleCommon_VNCClient1Hz(t);
      }
   }
   if (has(QELPOLL_1HZ_MEMMGR)) {
      Count(QELPOLL_1HZ_MEMMGR);
      QELMemMgr_1HzPoll();
   }
   if (has(QELPOLL_1HZ_ISB)) {
      Count(QELPOLL_1HZ_ISB);
   }
   bool tail = has(QELPOLL_1HZ_RENDERMAIN) || has(QELPOLL_1HZ_STATSTIMING);
   if (has(QELPOLL_1HZ_RENDERMAIN)) {
      Count(QELPOLL_1HZ_RENDERMAIN);
      QELRenderMain_1HzPoll(t);
   }
   if (has(QELPOLL_1HZ_STATSTIMING)) {
      Count(QELPOLL_1HZ_STATSTIMING);
   }
   // The poll stops only after a run that found no bits, and the mask is read again in case one
   // was set meanwhile. With bit 0 alone set, the first run has m = 1 and clears the mask; the
   // second has m = 0 and kicks the scheduler, which removes the callback.
   if (!tail && allow && m == 0 && gPoll.mask.load() == 0) {
      KickScheduler();
   }
}

}  // namespace

void QELPoll_SetInitialised(bool on)
{
   gPoll.initialised.store(on);
}

void QELPoll_Init(void)
{
   // Slot 0 is marked taken so that no client gets index 0, which stands for never registered.
   gPoll.slots[0].registered.store(1);
   uint64_t cookie;
   if (getrandom(&cookie, sizeof cookie, 0) != (ssize_t)sizeof cookie) {
      Panic("QELPoll: QELPoll_Init: Random_Crypto failed.\n");
   }
   gPoll.cookie = cookie;
   gPoll.exited.store(0);
   gPoll.enabled.store(1);
   QELPoll_Register(&gPoll.scheduler, Scheduler);
   // With checks disabled the mask does not control the poll and QELPoll_Set1HzClient never kicks
   // the scheduler, so the callback is armed directly.
   if (Allow1HzChecks()) {
      QELPoll_Set1HzClient(QELPOLL_1HZ_SCHEDULER, true);
   } else if (QELPollClients_Queue(1, OneHzPoll, nullptr, kOneSecondUS) == 0) {
      gPoll.armed = true;
   }
}

// Removes the periodic callback, then wipes all slots and the cookie. Clients have to register
// again after the next QELPoll_Init.
void QELPoll_Exit(void)
{
   if (gPoll.armed) {
      QELPollClients_Remove(1, OneHzPoll, nullptr);
   }
   for (auto &s : gPoll.slots) {
      s.client.store(nullptr);
      s.callbackXor.store(0);
      s.queued.store(0);
      s.registered.store(0);
   }
   gPoll.cookie = 0;
   gPoll.mask.store(0);
   gPoll.ticks.store(0);
   gPoll.armed = false;
   gPoll.scheduler = {};
   for (auto &c : gPoll.counts) {
      c.store(0);
   }
   gPoll.enabled.store(0);
   gPoll.exited.store(1);
}

// Takes the lowest free slot from 1 up, under a lock so that two callers cannot pick the same one.
// Slots 1 to 63 give room for 63 clients, the scheduler included; one more fails the check.
void QELPoll_Register(QELPollClient *client, QELPollClientFn callback)
{
   std::lock_guard<std::mutex> g(gRegisterLock);
   uint32_t i = 1;
   while (i < kSlots && gPoll.slots[i].registered.load() != 0) {
      i++;
   }
   VERIFY(i < kSlots);
   Slot &s = gPoll.slots[i];
   client->pending = 0;
   client->slot = (uint8_t)i;
   s.client.store(client);
   s.callbackXor.store(Encode(callback));
   s.registered.store(1);
   VERIFY(Decode(s.callbackXor.load()) == callback && s.client.load() == client &&
          s.queued.load() == 0);
}

// Returns false if polling is off or the main loop takes no callback. The callback must be the
// registered one, and the client must not be fired again before Trampoline has run. pending is
// left to the caller, as KickScheduler shows.
bool QELPoll_Fire(QELPollClient *client, QELPollClientFn callback, uint32_t delayUS)
{
   if (gPoll.enabled.load() == 0 || gPoll.exited.load() != 0) {
      return false;
   }
   uint32_t i = client->slot;
   VERIFY(i != 0 && i < kSlots);
   Slot &s = gPoll.slots[i];
   VERIFY(s.registered.load() != 0 && Decode(s.callbackXor.load()) == callback &&
          s.client.load() == client);
   // Set before queuing, since the main loop may run Trampoline before the call below returns, and
   // Trampoline expects to find 1 here.
   VERIFY(s.queued.exchange(1) == 0);
   if (QELPollClients_Queue(0, Trampoline, reinterpret_cast<void *>((uintptr_t)i), delayUS) != 0) {
      s.queued.store(0);
      return false;
   }
   return true;
}

// Clearing a bit does not touch the timer; the next run that finds the mask empty does that.
void QELPoll_Set1HzClient(uint32_t bit, bool on)
{
   VERIFY(bit < 32);
   if (!on) {
      gPoll.mask.fetch_and(~(1u << bit));
      return;
   }
   // Only a change from an empty mask needs a kick. Adding bit 3 to mask 0x2 gives 0xA with old =
   // 0x2, so the scheduler is left alone.
   uint32_t old = gPoll.mask.fetch_or(1u << bit);
   if (Allow1HzChecks() && old == 0 && gPoll.enabled.load() != 0) {
      KickScheduler();
   }
}

namespace {
std::atomic<const QELMainLoopSeam *> gSeam;
}  // namespace

void QELPollClients_SetSeamForTest(const QELMainLoopSeam *seam)
{
   gSeam.store(seam);
}

int QELPollClients_Queue(uint32_t flags, QELLoopFn fn, void *clientData, uint64_t delayUS)
{
   // Loaded once, so the pointer tested is the one used. It comes before the main-loop check, so a
   // seam works without a main loop.
   if (const QELMainLoopSeam *seam = gSeam.load()) {
      return seam->queue(flags, fn, clientData, delayUS);
   }
   // Nothing is queued on a main loop that does not exist (yet or any more).
   if (!QELMainLoop_IsInitialised()) {
      return 2;
   }
   return QELPoll_Callback(flags, fn, clientData, 1, delayUS);
}

// Flags, function and data must equal those given to QELPollClients_Queue; the timer type 1 is
// fixed in both.
bool QELPollClients_Remove(uint32_t flags, QELLoopFn fn, void *clientData)
{
   if (const QELMainLoopSeam *seam = gSeam.load()) {
      return seam->remove(flags, fn, clientData);
   }
   return QELPoll_CallbackRemove(flags, fn, clientData, 1);
}

void QELThread_PollFire(QELLoopFn fn, void *clientData)
{
   QELSTAT_SCOPED_TIMER(QELThread_PollFire);
   fn(clientData);
}

uint32_t QELPoll_Get1HzMask(void)
{
   return gPoll.mask.load();
}

bool QELPoll_Is1HzArmed(void)
{
   return gPoll.armed;
}

uint32_t QELPoll_GetTicks(void)
{
   return gPoll.ticks.load();
}

// A bit outside 0 to 31 yields 0 instead of reading past the array.
uint64_t QELPoll_1HzCount(uint32_t bit)
{
   return bit < 32 ? gPoll.counts[bit].load() : 0;
}

// Like a timed run, this advances the tick count and may kick the scheduler.
void QELPoll_Run1HzNow(void)
{
   OneHzPoll(nullptr);
}
