// The SM4/5 opcode table: one read-only row per opcode of the token format,
// shared by every reader and writer of Direct3D 10/11 shader tokens, and the
// two per-operand rules that the validator applies.
#pragma once

#include <cstdint>

enum SM4DataType : uint32_t {
   kSM4TypeNone = 0,
   kSM4TypeFloat = 1,
   kSM4TypeUint = 2,  // unsigned or untyped bits
   kSM4TypeInt = 3,
   kSM4TypeDouble = 4,
};

// Row flags.
enum : uint32_t {
   SM4_OPF_SATURATE = 1u << 0,      // opcode-token bit 13 is meaningful
   SM4_OPF_TEXEL_OFFSET = 1u << 1,  // takes a sample-controls extended token
   SM4_OPF_VALUE = 1u << 2,         // value-producing, not a declaration or atomic
   SM4_OPF_ATOMIC = 1u << 10,
};

// Per-source flags.
enum : uint32_t {
   SM4_SRCF_FLOAT_OR_INT = 1u << 3,
   SM4_SRCF_FLOAT = 1u << 4,
   SM4_SRCF_VALUE = 1u << 5,
   SM4_SRCF_SCALAR = 1u << 6,       // a four-component operand must use select-1
   SM4_SRCF_COMPARE_RES = 1u << 7,
   SM4_SRCF_TEST = 1u << 8,         // opcode-token bit 18 is this source's test
   SM4_SRCF_ONE_COMPONENT = 1u << 9,
};

// Bits of stageMask: (version, stage) pairs.
enum : uint32_t {
   SM4_STAGE_40_VS = 1u << 0, SM4_STAGE_40_GS = 1u << 1, SM4_STAGE_40_PS = 1u << 2,
   SM4_STAGE_40_CS = 1u << 3, SM4_STAGE_41_VS = 1u << 4, SM4_STAGE_41_GS = 1u << 5,
   SM4_STAGE_41_PS = 1u << 6, SM4_STAGE_41_CS = 1u << 7, SM4_STAGE_50_VS = 1u << 8,
   SM4_STAGE_50_HS = 1u << 9, SM4_STAGE_50_DS = 1u << 10, SM4_STAGE_50_GS = 1u << 11,
   SM4_STAGE_50_PS = 1u << 12, SM4_STAGE_50_CS = 1u << 13,
   SM4_STAGE_ALL = 0x3FFF, SM4_STAGE_ALL_50 = 0x3F00,
};

struct SM4OpcodeInfo {
   const char *name;
   uint8_t numDst;
   uint8_t numSrc;
   uint32_t dataType;
   uint32_t stageMask;
   uint32_t flags;
   uint32_t srcFlags[5];  // only the first numSrc are used
};

inline constexpr uint32_t kSM4NumOpcodes = 218;
inline constexpr uint32_t kSM4OpcodeExtension = 107;
inline constexpr uint32_t kSM4NumExtOpcodes = 3;

// Token program-type field of the version token.
enum : uint32_t {
   SM4_TOKEN_PIXEL = 0, SM4_TOKEN_VERTEX = 1, SM4_TOKEN_GEOMETRY = 2,
   SM4_TOKEN_HULL = 3, SM4_TOKEN_DOMAIN = 4, SM4_TOKEN_COMPUTE = 5,
};

// The row of `opcode`; for opcode 107 the extension row of subOpcode (0..2).
// Null above 217 and for sub-operations above 2.
const SM4OpcodeInfo *ShaderOpcodes_GetInfoSM4(uint32_t opcode, uint32_t subOpcode);

// Whether an operand of operandType may stand at operand `position`
// (destinations then sources, from 0) of opcode in a program whose version
// token has program-type field tokenProgramType.
bool ShaderOpcodes_IsOperandTypeAllowedSM4(uint32_t operandType, uint32_t position, uint32_t opcode,
                                           uint32_t subOpcode, uint32_t tokenProgramType);

// Whether the register operands of opcode must use immediate indices only.
bool ShaderOpcodes_IsImmediateIndexOnlySM4(uint32_t opcode);
