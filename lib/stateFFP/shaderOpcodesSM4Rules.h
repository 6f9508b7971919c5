// The operand-placement rules behind ShaderOpcodes_IsOperandTypeAllowedSM4,
// as data, so that tests can check them against the opcode table.
#pragma once

#include <cstdint>
#include <span>

inline constexpr uint8_t kSM4AnyPosition = 0xFF;
inline constexpr uint32_t kSM4AnyType = 0xFFFFFFFF;

// A place where an operand type that is confined to a few places may stand.
struct SM4OperandPlace {
   uint32_t type;
   uint16_t opLo, opHi;  // inclusive opcode range
   uint8_t position;     // kSM4AnyPosition: every position
};

// A place where the general types (registers, immediates, system values)
// are refused, or limited to one type (onlyType).
struct SM4OperandRestriction {
   uint16_t opLo, opHi;
   uint8_t position;
   uint32_t onlyType;  // kSM4AnyType: refused outright
};

std::span<const SM4OperandPlace> ShaderOpcodes_OperandPlacesSM4(void);
std::span<const SM4OperandRestriction> ShaderOpcodes_OperandRestrictionsSM4(void);
