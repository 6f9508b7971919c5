// Key bindings and hooked keys.
//
// Bindings are console-control input-mapping records collected in four
// registration groups; applying them converts each record to an internal
// binding and installs it in the input pipeline, after removing the
// previous set. Group 0 holds the built-in bindings and the hooked keys that
// a user interface lists in the state database ("uiHookedKeys/keylist").
//
// In this process the manager powers on but stays disabled (nothing enables
// it and the hooked-key registration is not called), so rebuilding does
// nothing and action KeyBinding drains an empty queue. Tests enable it with
// QELKeyBindingMgr_SetEnabledForTest.
#pragma once

#include <cstdint>
#include <span>

#include "main/console/qelControlMgr.h"

constexpr uint32_t QELKEYBINDING_GROUPS = 4;
constexpr uint32_t QELKEYBINDING_GROUP_SIZE = 150;
constexpr uint32_t QELKEYHOOK_MAX_KEYS = 100;
constexpr uint32_t QELKEYHOOK_KEYLIST_MAX = 1000;

bool QELKeyBindingMgr_PowerOn(void);
void QELKeyBindingMgr_PowerOff(void);
// Adds a callback registration and its record (callback id in bytes 13..16)
// to the group; returns the callback id.
uint32_t QELKeyBindingMgr_Register(const QELInputMapping *record, uint32_t group,
                                   QELKeyCallbackFn fn, void *arg, uint8_t flag);
// Adds a record without a registration.
void QELKeyBindingMgr_AddRecord(const QELInputMapping *record, uint32_t group);
void QELKeyBindingMgr_AddMappings(const QELInputMapping *records, uint32_t count);
void QELKeyBindingMgr_Apply(void);
void QELKeyBindingMgr_ResetGroup(uint32_t group);
void QELKeyBindingMgr_Rebuild(void);
void QELKeyBindingMgr_InvokeCallback(uint32_t id);
// Action 18.
void QELKeyBindingMgr_RunPending(void);

// Watches "uiHookedKeys/keylist" in the state database of QELTardb.
bool QELKeyHook_Register(void);
void QELKeyHook_Unregister(void);

// The key-binding callback of the ungrab key: a hard ungrab under qelLock.
void QELHost_UngrabHotKeyCallback(void *arg);

// Tests: enable the manager (and say whether hooked-key support is ready),
// and read a group's records and the installed bindings.
void QELKeyBindingMgr_SetEnabledForTest(bool enabled, bool ready);
std::span<const QELInputMapping> QELKeyBindingMgr_GroupRecords(uint32_t group);
uint32_t QELKeyBindingMgr_NumBindings(void);
