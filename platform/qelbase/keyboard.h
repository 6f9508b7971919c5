// Keyboard and text mapping for the US layout.
//
// HID codes are (usage << 16) | page; keyboard keys are on page 7, so 'a'
// (usage 0x04) is 0x00040007. Scan codes are PC set 1; keys sent with the
// 0xE0 prefix carry 0x100 (Right Control is 0x11D).
//
// VNC key maps take X keysyms to HID codes. A key-map file has one pair per
// line, "<keysym> <hid code>" (C notation, 0x... allowed), '#' starts a
// comment. A map is complete when every printable ASCII keysym (0x20..0x7E)
// has a code; incomplete or malformed files are refused.
#pragma once

#include <cstdint>

struct VNCKeyMap;

extern "C" {
// Prepares the tables; roleCommonResult is what the role's own init returned
// and is passed through. Always succeeds.
bool KeyboardMapping_Init(bool roleCommonResult);
// 0 when the key has no scan code / usage.
uint32_t KeyboardMapping_HIDToVScan(uint32_t hidCode);
uint32_t KeyboardMapping_VScanToHID(uint32_t vscan);

void TextMapping_Init(void);
// The key and whether Shift is needed to type c; false when no key types it.
bool TextMapping_ASCIIToHID(char c, uint32_t *hidCode, bool *shift);

// Loads a key-map file; NULL when it cannot be read, is malformed or incomplete.
VNCKeyMap *VNCKeyMap_Load(const char *path);
// The built-in map of that name ("us" only); NULL for other names.
VNCKeyMap *VNCKeyMap_LoadDefault(const char *name);
// The HID code for a keysym, 0 when the map has none.
uint32_t VNCKeyMap_Lookup(const VNCKeyMap *map, uint32_t keysym);
uint32_t VNCKeyMap_Count(const VNCKeyMap *map);
void VNCKeyMap_Free(VNCKeyMap *map);
}
