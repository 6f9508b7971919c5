/*
 * Converts key bindings between the 27-byte console-control record and the internal QELKeyBinding,
 * and keeps the control manager's small state. Both directions branch on the record type and share
 * helpers for modifier codes, lock codes, booleans and modifier-key flags, so a change to one
 * direction needs its mirror in the other. The rest stores the remote pointer record, logs VNC
 * connection changes and answers notices with nothing. Init must run before Exit, since it creates
 * the buffer and the lock that Exit destroys.
 */
#include "main/console/qelControlMgr.h"

#include <cstring>

#include "main/qelMain.h"
#include "platform/qelbase/dynbuf.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/mxuser.h"
#include "platform/qelbase/panic.h"

namespace {

struct ControlState {
   uint32_t first;
   bool poweredOn;
   DynBuf buffer;
   MXUserExclLock *lock;
   QELControlPointerRecord pointer;
   bool pointerPresent;
};
ControlState gControl;

// The protocol's booleans are never 0, so a zeroed byte differs from an explicit false, though
// Bool reads both as false.
constexpr uint8_t kFalse = 1;
constexpr uint8_t kTrue = 2;

// Console-control modifier code n (1..12) is internal code kModifierCode[n - 1].
constexpr uint8_t kModifierCode[12] = {0, 5, 10, 22, 20, 24, 1, 9, 2, 4, 6, 8};

// Code 3 gives kModifierCode[2], which is 10. Zero is refused because it would index before the
// table.
uint8_t ModifierFromProtocol(uint8_t code)
{
   if (code == 0 || code > 12) {
      NOT_IMPLEMENTED();
   }
   return kModifierCode[code - 1];
}

uint8_t ModifierToProtocol(uint8_t internal)
{
   for (uint8_t i = 0; i < 12; i++) {
      if (kModifierCode[i] == internal) {
         return uint8_t(i + 1);
      }
   }
   // These internal codes have no table entry of their own and share a protocol code with another
   // one. The conversion back is therefore not exact: 17 becomes 5, and 5 reads back as 20.
   switch (internal) {
   case 17: return 5;
   case 18: return 6;
   case 25: return 4;
   default: NOT_IMPLEMENTED();
   }
}

uint32_t LockFromProtocol(uint8_t code)
{
   switch (code) {
   case 1: return 1;
   case 2: return 2;
   // Internal 0 travels as 3, since the protocol codes accepted here start at 1.
   case 3: return 0;
   default: NOT_IMPLEMENTED();
   }
}

uint8_t LockToProtocol(uint32_t internal)
{
   switch (internal) {
   case 0: return 3;
   case 1: return 1;
   case 2: return 2;
   default: NOT_IMPLEMENTED();
   }
}

uint32_t Read32(const uint8_t *p)
{
   // Assembled byte by byte because the fields sit at unaligned offsets such as 1 and 5, and so
   // that the result does not depend on host byte order. Each byte is widened to unsigned before
   // its shift, which keeps the top byte out of a sign bit.
   return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Write32(uint8_t *p, uint32_t v)
{
   p[0] = uint8_t(v);
   p[1] = uint8_t(v >> 8);
   p[2] = uint8_t(v >> 16);
   p[3] = uint8_t(v >> 24);
}

uint8_t Bool(uint8_t b)
{
   // Any byte other than 2 counts as false, including 0 and values outside the protocol.
   return b == kTrue ? 1 : 0;
}

uint8_t ToBool(uint32_t v)
{
   return v != 0 ? kTrue : kFalse;
}

// Flag-byte order of the modifier keys -> bit of the mask.
constexpr uint8_t kFlagBit[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Flags set at positions 1 and 2 (right Control, left Alt) give bits 4 and 2, so the mask is 0x14.
uint8_t FlagsToMask(const uint8_t flags[8])
{
   uint8_t mask = 0;
   for (int i = 0; i < 8; i++) {
      if (flags[i] == kTrue) {
         mask |= uint8_t(1u << kFlagBit[i]);
      }
   }
   return mask;
}

void MaskToFlags(uint8_t mask, uint8_t flags[8])
{
   for (int i = 0; i < 8; i++) {
      // A clear bit is written as 1, not 0, so all eight bytes hold valid protocol booleans.
      flags[i] = (mask & (1u << kFlagBit[i])) != 0 ? kTrue : kFalse;
   }
}

void ModifiersFromProtocol(const uint8_t codes[4], uint8_t internal[4])
{
   internal[0] = ModifierFromProtocol(codes[0]);  // Control
   // Alt and Shift change places: the protocol puts Alt second, the internal order puts Shift
   // second.
   internal[2] = ModifierFromProtocol(codes[1]);  // Alt
   internal[1] = ModifierFromProtocol(codes[2]);  // Shift
   internal[3] = ModifierFromProtocol(codes[3]);  // GUI
}

}  // namespace

bool QELControlMgr_Init(void)
{
   // The reset has to precede DynBuf_Init, or it would wipe the initialized buffer.
   gControl = {};
   gControl.first = 1;
   DynBuf_Init(&gControl.buffer);
   gControl.lock = MXUser_CreateExclLock("QELControlGHDnDLock", 1999);
   return gControl.lock != nullptr;
}

void QELControlMgr_Exit(void)
{
   DynBuf_Destroy(&gControl.buffer);
   MXUser_DestroyExclLock(gControl.lock);
   gControl.lock = nullptr;
}

void QELControlMgr_PowerOn(void)
{
   gControl.poweredOn = false;
}

void QELControlMgr_PowerOff(void)
{
   // Nothing in this process powers the connections on.
   VERIFY(!gControl.poweredOn);
   gControl.poweredOn = false;
}

void QELControlMgr_ModifiersToProtocol(const uint8_t internal[4], uint8_t codes[4])
{
   // The two arrays must not overlap: codes[1] is written before internal[1] is read.
   codes[0] = ModifierToProtocol(internal[0]);
   codes[1] = ModifierToProtocol(internal[2]);
   codes[2] = ModifierToProtocol(internal[1]);
   codes[3] = ModifierToProtocol(internal[3]);
}

void QELControlMgr_LocksToProtocol(const uint32_t internal[3], uint8_t codes[3])
{
   for (int i = 0; i < 3; i++) {
      codes[i] = LockToProtocol(internal[i]);
   }
}

uint8_t QELControlMgr_EatKeysToMask(const uint8_t flags[8])
{
   return FlagsToMask(flags);
}

void QELControlMgr_ProtocolToBinding(const QELInputMapping *in, QELKeyBinding *out)
{
   // Zeroed first so that fields the record type does not carry, the handle and the callback
   // pointer stay zero or null.
   memset(out, 0, sizeof *out);
   const uint8_t *b = in->bytes;
   uint8_t type = b[0];
   // Refusing type 0 here also keeps the type - 1 below from wrapping.
   if (type == QELMAPPING_EMPTY || type > QELMAPPING_QUOTE) {
      return;
   }
   out->kind = uint32_t(type - 1);
   if (type == QELMAPPING_ONE_TO_ONE) {
      out->fromUsage = Read32(b + 1);
      out->toUsage = Read32(b + 5);
      out->kindFlag = Bool(b[9]);
      return;
   }
   ModifiersFromProtocol(b + 1, out->modifiers);
   // A quote key carries no locks, so its key usage starts at byte 5, where the other
   // modifier-based types keep their lock codes.
   if (type == QELMAPPING_QUOTE) {
      out->key = Read32(b + 5);
      return;
   }
   for (int i = 0; i < 3; i++) {
      out->locks[i] = LockFromProtocol(b[5 + i]);
   }
   out->key = Read32(b + 8);
   out->keyFlag = Bool(b[12]);
   // Only the callback id travels in the record; the function pointer and its argument are left
   // null here.
   if (type == QELMAPPING_CALLBACK) {
      out->callbackId = Read32(b + 13);
      out->callbackFlag = Bool(b[17]);
      return;
   }
   out->modifierMask = FlagsToMask(b + 13);
   out->outKey = Read32(b + 21);
   out->outFlag = Bool(b[25]);
   if (type == QELMAPPING_HOST_KEY) {
      out->hostKeyFlag = Bool(b[26]);
   }
}

void QELControlMgr_BindingToProtocol(const QELKeyBinding *in, QELInputMapping *out)
{
   *out = {};
   uint8_t *b = out->bytes;
   if (in->kind > QELBINDING_QUOTE) {
      return;
   }
   // Kinds 0..4 become types 1..5, which leaves 0 to mean empty.
   b[0] = uint8_t(in->kind + 1);
   if (in->kind == QELBINDING_ONE_TO_ONE) {
      Write32(b + 1, in->fromUsage);
      Write32(b + 5, in->toUsage);
      b[9] = ToBool(in->kindFlag);
      return;
   }
   QELControlMgr_ModifiersToProtocol(in->modifiers, b + 1);
   if (in->kind == QELBINDING_QUOTE) {
      Write32(b + 5, in->key);
      return;
   }
   QELControlMgr_LocksToProtocol(in->locks, b + 5);
   Write32(b + 8, in->key);
   b[12] = ToBool(in->keyFlag);
   if (in->kind == QELBINDING_CALLBACK) {
      Write32(b + 13, in->callbackId);
      b[17] = ToBool(in->callbackFlag);
      return;
   }
   MaskToFlags(in->modifierMask, b + 13);
   Write32(b + 21, in->outKey);
   b[25] = ToBool(in->outFlag);
   // Byte 26 is the last of the record. For a plain remap it stays zero rather than becoming a
   // protocol false.
   if (in->kind == QELBINDING_HOST_KEY) {
      b[26] = ToBool(in->hostKeyFlag);
   }
}

void QELControlMgr_NotifyLockKeys(bool, bool, bool) {}
void QELControlMgr_NotifyCursorWarp(void) {}
void QELControlMgr_NotifyUngrab(void) {}
void QELControlMgr_NotifyGrabChange(void) {}
void QELControlMgr_NotifyVNCKeyChanged(void) {}

void QELControlMgr_NewVNCConnection(uint64_t id)
{
   Log("QELControlMgr: New VNC connection %lu\n", (unsigned long)id);
}

void QELControlMgr_RemoveVNCConnection(uint64_t id)
{
   Log("QELControlMgr: Remove VNC connection %lu\n", (unsigned long)id);
}

uint32_t QELControlMgr_GetLEDState(void)
{
   // This is the word held in gQEL, not the one that QELConsoleMgr_SetLEDs stores.
   return gQEL.ledApplied;
}

void QELControlMgr_SetRemotePointer(const QELControlPointerRecord *record)
{
   gControl.pointer = *record;
   gControl.pointerPresent = true;
}

bool QELControlMgr_GetRemotePointer(QELControlPointerRecord *record)
{
   *record = gControl.pointer;
   // The output is overwritten even when no pointer was ever set, so callers must test the result
   // before using it.
   return gControl.pointerPresent;
}

void QELControlMgr_EndFrame(void)
{
   // QELFrame_DoEndFrame calls this when the control-manager watcher bit is set, so that bit must
   // stay clear in this process.
   VERIFY(false);
}
