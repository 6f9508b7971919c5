/*
 * Turns input-mapping records into bindings and installs them in the mapper, remapper, host-key
 * and quote modules. Rebuild refills group 0 from the hooked-key list and the built-in records,
 * then calls Apply, which takes down the old bindings, gathers the records of all groups, and
 * installs the new list. Callback records carry an id that leads back to a registration in their
 * group; InvokeCallback uses the same id when the key fires. Group contents take effect only at
 * the next Apply, and PowerOn must come first because it creates the pool behind the binding list.
 */
#include "main/console/qelKeyBindingMgr.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input/qelHostKey.h"
#include "input/qelKeyDelayer.h"
#include "input/qelOneToOneMapper.h"
#include "input/qelQuote.h"
#include "input/qelRemapper.h"
#include "main/console/qelConsoleMgr.h"
#include "main/console/qelTardb.h"
#include "main/qelAction.h"
#include "main/qelLocks.h"
#include "main/qelMain.h"
#include "main/qelPollClients.h"
#include "main/qelRoleCommon.h"
#include "platform/qelbase/keyboard.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/pooledList.h"
#include "platform/qelbase/tardb.h"
#include "public/qelConfig.h"

namespace {

constexpr uint32_t kKeyBindingLogRouting = 4073;

constexpr uint32_t kPage = 7;
// Puts the usage in the high half and the page in the low half: 0x29 becomes 0x290007.
constexpr uint32_t Usage(uint32_t u)
{
   return u << 16 | kPage;
}
constexpr uint32_t kNumLock = Usage(0x53);
constexpr uint32_t kKeyN = Usage(0x11);
constexpr uint32_t kSpace = Usage(0x2C);
constexpr uint32_t kInsert = Usage(0x49);
constexpr uint32_t kKeypad0 = Usage(0x62);
constexpr uint32_t kDelete = Usage(0x4C);
constexpr uint32_t kKeypadDelete = Usage(0x63);
constexpr uint32_t kEscape = Usage(0x29);
constexpr uint32_t kFirstModifier = Usage(0xE0);  // Left Control; + n << 16 for bit n

// Console-control codes used in the built-in records.
constexpr uint8_t kFalse = 1;
constexpr uint8_t kTrue = 2;
constexpr uint8_t kModHeld = 4;
constexpr uint8_t kModAny = 1;
constexpr uint8_t kLockAny = 3;
constexpr uint8_t kLockOff = 2;

struct Registration {
   QELKeyCallbackFn fn;
   void *arg;
   uint8_t flag;
};

// Records and registrations are counted apart, since AddRecord stores a record without a
// registration. Setting both counts to 0 empties the group; the old contents are simply
// overwritten later.
struct Group {
   QELInputMapping records[QELKEYBINDING_GROUP_SIZE];
   uint32_t numRecords;
   Registration regs[QELKEYBINDING_GROUP_SIZE];
   uint32_t numRegs;
};

struct PendingCall {
   QELKeyCallbackFn fn;
   void *arg;
};

// strings holds the callback arguments of hooked keys in two arrays, so that a new set can be
// built while installed bindings still point into the old one. current names the array the next
// load fills.
struct KeyBindingState {
   PooledLinkPool *pool;
   PooledLinkList list;
   Group groups[QELKEYBINDING_GROUPS];
   std::vector<PendingCall> pending;  // under qelLock
   char *strings[2][QELKEYHOOK_MAX_KEYS];
   uint32_t numStrings[2];
   uint32_t current;
   bool hookRegistered;
   bool poweredOn;
   bool enabled;
   bool ready;
};
KeyBindingState gKB;

void KBLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void KBLog(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   LogV(kKeyBindingLogRouting, fmt, ap);
   va_end(ap);
}

void Write32(uint8_t *p, uint32_t v)
{
   memcpy(p, &v, 4);  // little-endian host
}

QELKeyBinding *Payload(PooledLinkNode *n)
{
   return static_cast<QELKeyBinding *>(PooledLinkList_Payload(n));
}

void Append(const QELKeyBinding &b)
{
   PooledLinkNode *n = PooledLinkList_AllocNode(gKB.pool);
   VERIFY(n != nullptr);
   *Payload(n) = b;
   PooledLinkList_Append(&gKB.list, n);
}

// Must run while the nodes still exist, because the handles needed for removal are stored in them.
// A one-to-one mapping has no handle and is undone by mapping the key to itself. Remaps and
// callbacks share the remapper's handles.
void RemoveAll(void)
{
   for (PooledLinkNode *n = gKB.list.head; n != nullptr; n = n->next) {
      QELKeyBinding *b = Payload(n);
      switch (b->kind) {
      case QELBINDING_ONE_TO_ONE:
         QELOneToOneMapper_SetMapping(b->kindFlag, b->fromUsage, b->fromUsage);
         break;
      case QELBINDING_REMAP:
      case QELBINDING_CALLBACK:
         QELRemapper_RemoveEntry(b->handle);
         break;
      case QELBINDING_HOST_KEY:
         QELHostKey_RemoveBinding(b->handle);
         break;
      case QELBINDING_QUOTE:
         QELQuote_SetBinding(false, b->modifiers, &b->key);
         break;
      default:
         NOT_REACHED();
      }
   }
   PooledLinkList_ClearList(&gKB.list);
}

// The four modifier-requirement bytes in memory order, Control lowest.
uint32_t ModifierSpec(const QELKeyBinding *b)
{
   uint32_t spec;
   std::memcpy(&spec, b->modifiers, sizeof spec);
   return spec;
}

// Stores the returned handle in the list node itself, where RemoveAll later finds it, so callers
// must pass the node's payload and not a copy.
void Install(QELKeyBinding *b)
{
   switch (b->kind) {
   case QELBINDING_ONE_TO_ONE:
      QELOneToOneMapper_SetMapping(b->kindFlag, b->fromUsage, b->toUsage);
      break;
   case QELBINDING_REMAP:
      b->handle = QELRemapper_AddKeyRemap(ModifierSpec(b), b->locks[0], b->locks[1], b->locks[2],
                                          b->key, b->keyFlag, b->modifierMask, b->outKey);
      break;
   case QELBINDING_HOST_KEY:
      // Host keys always bind keyboard keys; the output flag and key are only
      // stored with the binding.
      b->handle = QELHostKey_AddBinding(ModifierSpec(b), uint64_t{b->locks[1]} << 32 | b->locks[0],
                                        b->locks[2], b->key, b->outFlag, b->outKey, 0,
                                        b->hostKeyFlag);
      break;
   case QELBINDING_CALLBACK:
      b->handle = QELRemapper_AddKeyCallback(ModifierSpec(b), b->locks[0], b->locks[1],
                                             b->locks[2], b->key, b->keyFlag, b->registeredFlag,
                                             b->callback, b->callbackArg, 1);
      break;
   case QELBINDING_QUOTE:
      QELQuote_SetBinding(true, b->modifiers, &b->key);
      break;
   default:
      NOT_REACHED();
   }
}

// The canDelay setting of the modifier key with mask bit n.
int32_t CanDelay(uint32_t bit)
{
   // Bits: LCtrl, LShift, LAlt, LGui, RCtrl, RShift, RAlt, RGui.
   const int32_t settings[8] = {
      QELConfig.qel_keyboard_canDelayLControl, QELConfig.qel_keyboard_canDelayLShift,
      QELConfig.qel_keyboard_canDelayLAlt,     QELConfig.qel_keyboard_canDelayLGui,
      QELConfig.qel_keyboard_canDelayRControl, QELConfig.qel_keyboard_canDelayRShift,
      QELConfig.qel_keyboard_canDelayRAlt,     QELConfig.qel_keyboard_canDelayRGui,
   };
   return settings[bit];
}

// Works in two passes: first it collects the modifiers that bindings use, then it keeps those
// whose settings permit a delay. Result bits refer to the keys before one-to-one mapping, while
// the setting consulted is that of the key after it.
uint8_t HotKeyDelayMask(void)
{
   uint8_t mask = 0;
   for (PooledLinkNode *n = gKB.list.head; n != nullptr; n = n->next) {
      const QELKeyBinding *b = Payload(n);
      bool delays = (b->kind == QELBINDING_REMAP && b->outFlag != 0) ||
                    (b->kind == QELBINDING_CALLBACK && b->callbackFlag != 0);
      if (!delays) {
         continue;
      }
      for (uint32_t slot = 0; slot < 4; slot++) {
         if ((b->modifiers[slot] & (0x01 | 0x04 | 0x10)) != 0) {
            // A slot does not tell left from right here, so both sides are marked: slot 1 sets
            // bits 1 and 5, which is 0x22.
            mask |= uint8_t(1u << slot | 1u << (slot + 4));
         }
      }
   }
   if (QELConfig.qel_defaultDelayGUIKeyUp != 0) {
      mask |= 1u << 3 | 1u << 7;
   }
   const uint8_t roleMask = uint8_t(QELRoleCommon_KeyBindingConstant());
   uint8_t result = 0;
   for (uint32_t bit = 0; bit < 8; bit++) {
      if ((mask & (1u << bit)) == 0) {
         continue;
      }
      uint32_t key = kFirstModifier + (bit << 16);
      // The first match is followed once and not chained, so a swapped pair cannot loop. With Alt
      // and GUI swapped, bit 2 starts as usage 0xE2, becomes 0xE3, and is judged by the left GUI
      // setting, yet bit 2 is what gets set in the result.
      for (PooledLinkNode *n = gKB.list.head; n != nullptr; n = n->next) {
         const QELKeyBinding *b = Payload(n);
         if (b->kind == QELBINDING_ONE_TO_ONE && b->fromUsage == key) {
            key = b->toUsage;
            break;
         }
      }
      if ((key & 0xFFFF) != kPage || (key >> 16) < 0xE0 || (key >> 16) > 0xE7) {
         continue;
      }
      uint32_t mapped = (key >> 16) - 0xE0;
      int32_t can = CanDelay(mapped);
      // 1 permits the delay, 0 forbids it, and other values leave the choice to the role mask.
      bool delay = can == 1 || (can != 0 && (roleMask & (1u << mapped)) != 0);
      if (delay) {
         result |= uint8_t(1u << bit);
      }
   }
   return result;
}

// Records of the built-in bindings.
void FillModifiers(uint8_t *codes)
{
   QELControlMgr_ModifiersToProtocol(gQEL.hotKeyModifiers, codes);
}

QELInputMapping OneToOne(uint32_t from, uint32_t to)
{
   QELInputMapping r{};
   r.bytes[0] = QELMAPPING_ONE_TO_ONE;
   Write32(r.bytes + 1, from);
   Write32(r.bytes + 5, to);
   r.bytes[9] = kFalse;
   return r;
}

// A key remap of the hot-key modifiers + key to out with Left Control and
// Left Alt held.
QELInputMapping CtrlAltRemap(uint32_t key, uint8_t firstLock, uint32_t out)
{
   QELInputMapping r{};
   r.bytes[0] = QELMAPPING_REMAP;
   FillModifiers(r.bytes + 1);
   r.bytes[5] = firstLock;
   r.bytes[6] = kLockAny;
   r.bytes[7] = kLockAny;
   Write32(r.bytes + 8, key);
   r.bytes[12] = kFalse;
   // LCtrl, RCtrl, LAlt, RAlt, LShift, RShift, LGui, RGui
   const uint8_t held[8] = {kTrue, kFalse, kTrue, kFalse, kFalse, kFalse, kFalse, kFalse};
   memcpy(r.bytes + 13, held, 8);
   Write32(r.bytes + 21, out);
   r.bytes[25] = kFalse;
   return r;
}

// Leaves the id bytes 13 to 16 at zero; QELKeyBindingMgr_Register fills them in its own copy of
// the record.
QELInputMapping CallbackRecord(const uint8_t modifiers[4], uint32_t key)
{
   QELInputMapping r{};
   r.bytes[0] = QELMAPPING_CALLBACK;
   memcpy(r.bytes + 1, modifiers, 4);
   r.bytes[5] = kLockAny;
   r.bytes[6] = kLockAny;
   r.bytes[7] = kLockAny;
   Write32(r.bytes + 8, key);
   r.bytes[12] = kFalse;
   r.bytes[17] = kFalse;
   return r;
}

void FreeStrings(uint32_t array)
{
   for (uint32_t i = 0; i < gKB.numStrings[array]; i++) {
      free(gKB.strings[array][i]);
      gKB.strings[array][i] = nullptr;
   }
   gKB.numStrings[array] = 0;
}

void PressedCB(void *arg)
{
   QEL_Lock();
   if (TardbCtx *ctx = QELTardb_GetCtx()) {
      Tardb_SetStr(ctx, "uiHookedKeys/pressed", static_cast<const char *>(arg));
   }
   QEL_Unlock();
}

// Flags 0xFFFF stand for the configured hot-key modifiers; otherwise each of the low four bits
// demands one held modifier. Flags 0x3 give the codes 4, 4, 1, 1. Record bytes run Control, Alt,
// Shift, GUI, which differs from the Control, Shift, Alt, GUI order of the delay mask bits.
void AddHookedKey(uint32_t scan, uint32_t flags)
{
   uint8_t mods[4];
   if (flags == 0xFFFF) {
      FillModifiers(mods);
   } else {
      mods[0] = (flags & 0x2) != 0 ? kModHeld : kModAny;  // Control
      mods[1] = (flags & 0x1) != 0 ? kModHeld : kModAny;  // Alt
      mods[2] = (flags & 0x4) != 0 ? kModHeld : kModAny;  // Shift
      mods[3] = (flags & 0x8) != 0 ? kModHeld : kModAny;  // GUI
   }
   QELInputMapping r = CallbackRecord(mods, KeyboardMapping_VScanToHID(scan));
   uint32_t a = gKB.current;
   VERIFY(gKB.numStrings[a] < QELKEYHOOK_MAX_KEYS);
   char text[32];
   snprintf(text, sizeof text, "%#x,%#x", scan, flags);
   char *desc = strdup(text);
   VERIFY(desc != nullptr);
   gKB.strings[a][gKB.numStrings[a]++] = desc;
   QELKeyBindingMgr_Register(&r, 0, PressedCB, desc, 0);
}

// Parses entries such as "0x3b,2;0x3c,0xffff", where %i accepts decimal, hexadecimal and octal. A
// bad entry is logged and skipped while the rest still load; a trailing semicolon leaves an empty
// entry that is treated the same way. If the list cannot be read, current is not flipped.
void LoadHookedKeys(void)
{
   TardbCtx *ctx = QELTardb_GetCtx();
   char list[QELKEYHOOK_KEYLIST_MAX + 1];
   if (ctx == nullptr || Tardb_GetStr(ctx, "uiHookedKeys/keylist", list, sizeof list) != TARDB_OK) {
      Warning("Unable to get keylist\n");
      return;
   }
   list[QELKEYHOOK_KEYLIST_MAX] = '\0';
   char *segment = list;
   while (segment != nullptr) {
      char *end = strchr(segment, ';');
      if (end != nullptr) {
         *end = '\0';
      }
      int scan = 0;
      int flags = 0;
      if (sscanf(segment, "%i,%i", &scan, &flags) != 2) {
         Warning("KHBKL: Unable to parse keystring at: '%s'\n", segment);
      } else {
         AddHookedKey(uint32_t(scan), uint32_t(flags));
      }
      segment = end != nullptr ? end + 1 : nullptr;
   }
   // From here on current names the other array, which holds the strings of the previous load, if
   // there are any.
   gKB.current ^= 1;
}

void KeylistCB(TardbCtx *, const TardbChange *change, void *)
{
   QEL_Lock();
   if (change->kind == TARDB_CHANGE_SET) {
      QELKeyBindingMgr_Rebuild();
   }
   QEL_Unlock();
}

Group &GroupAt(uint32_t group)
{
   VERIFY(group < QELKEYBINDING_GROUPS);
   return gKB.groups[group];
}

}  // namespace

bool QELKeyBindingMgr_PowerOn(void)
{
   KBLog("QELKeyBindingMgr: Powering on QELKeyBindingMgr\n");
   gKB.pool = PooledLinkList_CreatePool(sizeof(QELKeyBinding), 8);
   PooledLinkList_InitList(&gKB.list, gKB.pool);
   for (Group &g : gKB.groups) {
      g.numRecords = 0;
      g.numRegs = 0;
   }
   gKB.pending.clear();
   gKB.poweredOn = true;
   gKB.enabled = false;
   return true;
}

void QELKeyBindingMgr_PowerOff(void)
{
   for (Group &g : gKB.groups) {
      g.numRecords = 0;
      g.numRegs = 0;
   }
   // Comes before the strings and the pool are freed, since the bindings hold pointers to the
   // strings and live in the pool.
   RemoveAll();
   FreeStrings(0);
   FreeStrings(1);
   PooledLinkList_DestroyPool(gKB.pool);
   gKB.pool = nullptr;
   gKB.poweredOn = false;
}

void QELKeyBindingMgr_AddRecord(const QELInputMapping *record, uint32_t group)
{
   Group &g = GroupAt(group);
   VERIFY(g.numRecords < QELKEYBINDING_GROUP_SIZE);
   g.records[g.numRecords++] = *record;
}

uint32_t QELKeyBindingMgr_Register(const QELInputMapping *record, uint32_t group,
                                   QELKeyCallbackFn fn, void *arg, uint8_t flag)
{
   Group &g = GroupAt(group);
   VERIFY(g.numRegs < QELKEYBINDING_GROUP_SIZE && g.numRecords < QELKEYBINDING_GROUP_SIZE);
   uint32_t index = g.numRegs++;
   g.regs[index] = {fn, arg, flag};
   // The id packs group and registration index, not record index: group 2, index 5 gives 305, and
   // 305 / 150 and 305 % 150 give them back. Clearing a group makes its ids start over, so ids
   // from before then must not be used.
   uint32_t id = group * QELKEYBINDING_GROUP_SIZE + index;
   QELInputMapping r = *record;
   Write32(r.bytes + 13, id);
   g.records[g.numRecords++] = r;
   return id;
}

void QELKeyBindingMgr_AddMappings(const QELInputMapping *records, uint32_t count)
{
   for (uint32_t i = 0; i < count; i++) {
      QELKeyBinding b;
      QELControlMgr_ProtocolToBinding(&records[i], &b);
      // Empty records and types beyond the quote type add no binding, so the list can be shorter
      // than the input.
      if (records[i].bytes[0] == QELMAPPING_EMPTY || records[i].bytes[0] > QELMAPPING_QUOTE) {
         continue;
      }
      if (b.kind == QELBINDING_CALLBACK) {
         uint32_t group = b.callbackId / QELKEYBINDING_GROUP_SIZE;
         uint32_t index = b.callbackId % QELKEYBINDING_GROUP_SIZE;
         const Group &g = GroupAt(group);
         VERIFY(index < g.numRegs);
         // The registration is copied into the binding, so the group must still hold it when its
         // records are converted.
         b.callback = g.regs[index].fn;
         b.callbackArg = g.regs[index].arg;
         b.registeredFlag = g.regs[index].flag;
      }
      Append(b);
   }
}

// Replaces the whole installed set, even when one group changed. Records go in group order,
// followed by the bindings that come from configuration alone and belong to no group.
void QELKeyBindingMgr_Apply(void)
{
   RemoveAll();
   std::vector<QELInputMapping> all;
   for (const Group &g : gKB.groups) {
      all.insert(all.end(), g.records, g.records + g.numRecords);
   }
   QELConsoleMgr_SetInputMappings(all.data(), uint32_t(all.size()));
   if (QELConfig.qel_keyboard_suppressNumlocks != 0) {
      QELKeyBinding b{};
      b.kind = QELBINDING_ONE_TO_ONE;
      b.fromUsage = kNumLock;
      b.toUsage = 0;
      Append(b);
   }
   if (QELConfig.qel_keyboard_enableHotkeyNumlockBinding != 0) {
      QELKeyBinding b{};
      b.kind = QELBINDING_REMAP;
      memcpy(b.modifiers, gQEL.hotKeyModifiers, 4);
      b.key = kKeyN;
      b.outKey = kNumLock;
      // A non-zero outFlag makes HotKeyDelayMask count this remap's modifiers.
      b.outFlag = 1;
      Append(b);
   }
   // Needs the complete list, because it looks at the modifiers of all bindings and at the
   // one-to-one mappings, so it follows the last Append.
   QELKeyDelayer_SetHotKeyModifiers(HotKeyDelayMask());
   for (PooledLinkNode *n = gKB.list.head; n != nullptr; n = n->next) {
      Install(Payload(n));
   }
}

void QELKeyBindingMgr_ResetGroup(uint32_t group)
{
   Group &g = GroupAt(group);
   g.numRecords = 0;
   g.numRegs = 0;
   QELKeyBindingMgr_Apply();
}

// Does nothing unless the manager is powered on and enabled. Only group 0 is refilled; the other
// groups keep their records and are applied again with it. Starting from empty, at most 100 hooked
// keys plus 10 built-in records are added, which fits the 150 places.
void QELKeyBindingMgr_Rebuild(void)
{
   if (!gKB.poweredOn || !gKB.enabled) {
      return;
   }
   Group &g0 = gKB.groups[0];
   g0.numRecords = 0;
   g0.numRegs = 0;
   if (!gKB.ready) {
      // Hooked-key support is a role operation this process lacks.
      NOT_IMPLEMENTED();
   }
   LoadHookedKeys();
   if (QELConfig.qel_keyboard_swapAltKey != 0) {
      // Both directions are listed for each side, since a one-to-one record maps one way.
      const uint32_t swaps[4][2] = {{0xE2, 0xE3}, {0xE6, 0xE7}, {0xE3, 0xE2}, {0xE7, 0xE6}};
      for (const auto &s : swaps) {
         QELInputMapping r = OneToOne(Usage(s[0]), Usage(s[1]));
         QELKeyBindingMgr_AddRecord(&r, 0);
      }
   }
   QELInputMapping quote{};
   quote.bytes[0] = QELMAPPING_QUOTE;
   FillModifiers(quote.bytes + 1);
   Write32(quote.bytes + 5, kSpace);
   QELKeyBindingMgr_AddRecord(&quote, 0);
   const QELInputMapping translations[4] = {
      CtrlAltRemap(kInsert, kLockAny, kDelete),
      CtrlAltRemap(kKeypad0, kLockOff, kKeypadDelete),
      CtrlAltRemap(kDelete, kLockAny, kDelete),
      CtrlAltRemap(kKeypadDelete, kLockOff, kKeypadDelete),
   };
   for (const QELInputMapping &r : translations) {
      QELKeyBindingMgr_AddRecord(&r, 0);
   }
   if (gQEL.grabPolicy.allowKeyboardUngrab != 0) {
      uint8_t mods[4];
      FillModifiers(mods);
      QELInputMapping r = CallbackRecord(mods, kEscape);
      QELKeyBindingMgr_Register(&r, 0, QELHost_UngrabHotKeyCallback, nullptr, 0);
   }
   QELKeyBindingMgr_Apply();
   // Apply has removed the bindings that pointed to these strings. If the load filled array 0,
   // current is now 1 and array 1 is emptied, ready for the next load.
   FreeStrings(gKB.current);
}

void QELKeyBindingMgr_InvokeCallback(uint32_t id)
{
   uint32_t group = id / QELKEYBINDING_GROUP_SIZE;
   uint32_t index = id % QELKEYBINDING_GROUP_SIZE;
   const Group &g = GroupAt(group);
   VERIFY(index < g.numRegs);
   const Registration &r = g.regs[index];
   // Flag 0 hands the callback to the poll clients; other values put it on the pending list, which
   // RunPending drains when the posted action runs.
   if (r.flag == 0) {
      QELPollClients_Queue(0, r.fn, r.arg, 0);
      return;
   }
   QEL_Lock();
   gKB.pending.push_back({r.fn, r.arg});
   QEL_Unlock();
   QELThread_PostActions(1u << QELACTION_KEY_BINDING, false);
}

void QELKeyBindingMgr_RunPending(void)
{
   QEL_Lock();
   std::vector<PendingCall> calls;
   // Taking the list by swap lets the callbacks run after the lock is released, as they may take
   // it themselves. Calls queued meanwhile wait for the next run.
   calls.swap(gKB.pending);
   QEL_Unlock();
   for (const PendingCall &c : calls) {
      c.fn(c.arg);
   }
}

bool QELKeyHook_Register(void)
{
   FreeStrings(0);
   FreeStrings(1);
   TardbCtx *ctx = QELTardb_GetCtx();
   int rc = ctx != nullptr ? Tardb_RegisterCallback(ctx, "uiHookedKeys/keylist", 0, KeylistCB,
                                                    nullptr)
                           : TARDB_ERR_INVALID_ARG;
   if (rc != TARDB_OK) {
      Warning("Tardb_RegisterCallback(keylist) failed: %d\n", rc);
      return false;
   }
   gKB.hookRegistered = true;
   // Puts the keys already listed into group 0 without installing them; that takes an Apply.
   LoadHookedKeys();
   return true;
}

void QELKeyHook_Unregister(void)
{
   if (gKB.hookRegistered) {
      Tardb_UnregisterCallback(QELTardb_GetCtx(), "uiHookedKeys/keylist", KeylistCB);
      gKB.hookRegistered = false;
   }
}

void QELHost_UngrabHotKeyCallback(void *)
{
   QEL_Lock();
   QELConsoleMgr_HardUngrab();
   QEL_Unlock();
}

void QELKeyBindingMgr_SetEnabledForTest(bool enabled, bool ready)
{
   gKB.enabled = enabled;
   gKB.ready = ready;
}

// The span views the group's own storage, so later changes to the group show through it, while its
// length stays as it was at the call.
std::span<const QELInputMapping> QELKeyBindingMgr_GroupRecords(uint32_t group)
{
   const Group &g = GroupAt(group);
   return {g.records, g.numRecords};
}

// Counts list nodes, including the Num Lock bindings that Apply adds from configuration.
uint32_t QELKeyBindingMgr_NumBindings(void)
{
   return gKB.list.count;
}
