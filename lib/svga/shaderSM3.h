// SM1-3 shader bytecode: the opcode table and a forward-only token reader.
//
// The token stream comes from the guest. The reader compares every length
// (comments, payloads, relative-address and predicate tokens) with the tokens
// left before it moves, never forms a pointer past `end`, and keeps its
// error bit once set: every later read fails. Callers tell a complete shader
// (end token exactly at the end: false with the error bit clear) from a
// broken one by the bit.
#pragma once

#include <cstddef>
#include <cstdint>

// One opcode row: a name, a descriptor word and an operand-class word.
//   descriptor bits 0-1 destination count, 2-4 source count, 5-6 block kind,
//   7-15 opcode (0x1FF unused), 16-22 zero (all ones unused), 23-30 TARGI
//   opcode (171 dedicated code, 172 invalid), 31 comparison in the token.
//   operand classes: 4 bits per operand, destination in bits 0-3, source i
//   in bits 4(i+1)..4(i+1)+3.
struct ShaderOpcodeInfoSM3 {
   const char *name;
   uint32_t desc;
   uint32_t operandClasses;
};
static_assert(sizeof(ShaderOpcodeInfoSM3) == 16);

enum : uint32_t {
   SHADER_SM3_BLOCK_NONE = 0,
   SHADER_SM3_BLOCK_CLOSES = 1,
   SHADER_SM3_BLOCK_OPENS = 2,
   SHADER_SM3_BLOCK_ELSE = 3,
};

enum : uint32_t {
   SHADER_SM3_TARGI_DEDICATED = 171,
   SHADER_SM3_TARGI_INVALID = 172,
};

enum : uint32_t {
   SHADER_SM3_CLASS_REGISTER = 0,
   SHADER_SM3_CLASS_PREDICATE = 1,
   SHADER_SM3_CLASS_BOOL_CONST = 2,
   SHADER_SM3_CLASS_INT_CONST = 3,
   SHADER_SM3_CLASS_LOOP_COUNTER = 4,
   SHADER_SM3_CLASS_ADDRESS = 5,
   SHADER_SM3_CLASS_LABEL = 7,
   SHADER_SM3_CLASS_SAMPLER = 8,
   SHADER_SM3_CLASS_TEXTURE = 9,
};

inline uint32_t ShaderOpcodeInfoSM3_DstCount(const ShaderOpcodeInfoSM3 &i) { return i.desc & 0x3; }
inline uint32_t ShaderOpcodeInfoSM3_SrcCount(const ShaderOpcodeInfoSM3 &i) { return (i.desc >> 2) & 0x7; }
inline uint32_t ShaderOpcodeInfoSM3_BlockKind(const ShaderOpcodeInfoSM3 &i) { return (i.desc >> 5) & 0x3; }
inline uint32_t ShaderOpcodeInfoSM3_Opcode(const ShaderOpcodeInfoSM3 &i) { return (i.desc >> 7) & 0x1FF; }
inline uint32_t ShaderOpcodeInfoSM3_TARGIOpcode(const ShaderOpcodeInfoSM3 &i) { return (i.desc >> 23) & 0xFF; }
inline bool ShaderOpcodeInfoSM3_HasCompare(const ShaderOpcodeInfoSM3 &i) { return (i.desc >> 31) != 0; }
// operand 0 is the destination, 1..4 the sources.
inline uint32_t ShaderOpcodeInfoSM3_OperandClass(const ShaderOpcodeInfoSM3 &i, uint32_t operand)
{
   return operand < 8 ? (i.operandClasses >> (4 * operand)) & 0xF : 0;
}
inline void ShaderOpcodeInfoSM3_SetSrcCount(ShaderOpcodeInfoSM3 *i, uint32_t n)
{
   i->desc = (i->desc & ~(0x7u << 2)) | ((n & 0x7) << 2);
}

// Row of an opcode, or null above 96 and for invalid rows (TARGI 172).
const ShaderOpcodeInfoSM3 *ShaderOpcodes_GetInfoSM3(uint32_t opcode);
// The raw table, rows 0..96 (unused rows included).
extern const ShaderOpcodeInfoSM3 ShaderOpcodeTableSM3[97];

enum : uint8_t {
   SHADER_READER_SM3_ERROR = 0x1,  // error or read past the end
   SHADER_READER_SM3_PIXEL = 0x2,
};

struct ShaderReaderSM3 {
   const uint8_t *start;   // the version token
   const uint8_t *cursor;  // next token
   const uint8_t *end;     // start + whole tokens
   uint32_t version;
   uint8_t flags;
};

// One decoded instruction; absent tokens are 0. dcl and defb payloads fill
// the two words after the opcode token, def and defi payloads the five.
struct ShaderInstructionSM3 {
   uint32_t opcode;
   uint32_t dst;
   uint32_t dstRel;
   struct {
      uint32_t token;
      uint32_t rel;
   } src[4];
   uint32_t predicate;
};
static_assert(sizeof(ShaderInstructionSM3) == 48);

inline constexpr uint32_t SHADER_SM3_OP_DCL = 31;
inline constexpr uint32_t SHADER_SM3_OP_DEFB = 47;
inline constexpr uint32_t SHADER_SM3_OP_DEFI = 48;
inline constexpr uint32_t SHADER_SM3_OP_DEF = 81;
inline constexpr uint32_t SHADER_SM3_OP_PHASE = 0xFFFD;
inline constexpr uint32_t SHADER_SM3_OP_COMMENT = 0xFFFE;
inline constexpr uint32_t SHADER_SM3_OP_END = 0xFFFF;
// Relative-address token implied for relative sources of 1.x shaders (a0.x).
inline constexpr uint32_t SHADER_SM3_IMPLIED_REL = 0xB0000000;

bool ShaderParse_InitSM3(const void *bytecode, size_t byteLength, bool pixelShader,
                         ShaderReaderSM3 *reader);
// Copies n bytes (when dst is given) and advances by n rounded up to whole
// tokens; false, setting the error bit, when fewer remain.
bool ShaderParse_ReadTokensSM3(ShaderReaderSM3 *reader, uint64_t n, void *dst);
// Comments, declarations, definitions and the phase token come back true
// with an all-zero info row.
bool ShaderParse_NextInstructionSM3(ShaderReaderSM3 *reader, ShaderInstructionSM3 *inst,
                                    ShaderOpcodeInfoSM3 *info);
