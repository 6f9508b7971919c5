// TARGI opcode table: one row per opcode with its mnemonic, operand counts,
// nesting and source-operand type class, and the name tables of every other
// code of the program format (shared by the printer and the text parser).
#pragma once

#include <cstdint>

#include "public/targiFormat.h"

enum TARGIOpcode : uint32_t {
   TARGI_OP_MOV = 0, TARGI_OP_RCP = 1, TARGI_OP_RSQ = 2, TARGI_OP_MUL = 3, TARGI_OP_ADD = 4,
   TARGI_OP_DP3 = 5, TARGI_OP_DP4 = 6, TARGI_OP_MIN = 7, TARGI_OP_MAX = 8, TARGI_OP_MAD = 9,
   TARGI_OP_LRP = 10, TARGI_OP_FRC = 11, TARGI_OP_FLR = 12, TARGI_OP_ROUND = 13, TARGI_OP_EX2 = 14,
   TARGI_OP_LG2 = 15, TARGI_OP_POW = 16, TARGI_OP_DDX = 17, TARGI_OP_DDY = 18, TARGI_OP_CAL = 19,
   TARGI_OP_RET = 20, TARGI_OP_SSG = 21, TARGI_OP_DIV = 22, TARGI_OP_DP2 = 23, TARGI_OP_BRK = 24,
   TARGI_OP_IF = 25, TARGI_OP_ELSE = 26, TARGI_OP_ENDIF = 27, TARGI_OP_CEIL = 28, TARGI_OP_I2F = 29,
   TARGI_OP_NOT = 30, TARGI_OP_TRUNC = 31, TARGI_OP_SHL = 32, TARGI_OP_AND = 33, TARGI_OP_OR = 34,
   TARGI_OP_XOR = 35, TARGI_OP_CONT = 36, TARGI_OP_BGNLOOP = 37, TARGI_OP_BGNSUB = 38, TARGI_OP_ENDLOOP = 39,
   TARGI_OP_ENDSUB = 40, TARGI_OP_CALLC = 41, TARGI_OP_BREAKC = 42, TARGI_OP_END = 43, TARGI_OP_F2I = 44,
   TARGI_OP_UADD = 54, TARGI_OP_UDIV = 55, TARGI_OP_UMUL = 59,
   TARGI_OP_SWITCH = 65, TARGI_OP_CASE = 66, TARGI_OP_DEFAULT = 67, TARGI_OP_ENDSWITCH = 68,
   TARGI_OP_LOAD = 69, TARGI_OP_SAMPLE = 71, TARGI_OP_SAMPLE_C = 73, TARGI_OP_SAMPLE_C_LZ = 74,
   TARGI_OP_GATHER4 = 77, TARGI_OP_SAMPLE_POS = 79, TARGI_OP_SAMPLE_INFO = 80, TARGI_OP_UIF = 81,
   TARGI_OP_EQ = 82, TARGI_OP_GE = 83, TARGI_OP_LT = 84, TARGI_OP_NE = 85, TARGI_OP_DISCARDC = 86,
   TARGI_OP_SINCOS = 88, TARGI_OP_MOVC = 89, TARGI_OP_CONTC = 90, TARGI_OP_RETC = 91, TARGI_OP_IMUL = 92, TARGI_OP_EMIT_STREAM = 94,
   TARGI_OP_CUT_STREAM = 95, TARGI_OP_INTERFACE_CALL = 96, TARGI_OP_GATHER4_C = 102, TARGI_OP_GATHER4_PO = 103,
   TARGI_OP_GATHER4_PO_C = 104, TARGI_OP_F16TOF32 = 106, TARGI_OP_SWAPC = 117,
   TARGI_OP_STORE_UAV_TYPED = 119, TARGI_OP_LD_RAW = 120, TARGI_OP_STORE_RAW = 121, TARGI_OP_LD_STRUCTURED = 122,
   TARGI_OP_STORE_STRUCTURED = 123,
   TARGI_OP_ATOMIC_AND = 124, TARGI_OP_ATOMIC_UMIN = 132, TARGI_OP_IMM_ATOMIC_ALLOC = 133,
   TARGI_OP_IMM_ATOMIC_CONSUME = 134, TARGI_OP_IMM_ATOMIC_IADD = 135, TARGI_OP_IMM_ATOMIC_UMIN = 144,
   TARGI_OP_SYNC = 145, TARGI_OP_DADD = 146, TARGI_OP_EVAL_SNAPPED = 158, TARGI_OP_MSAD = 168,
   TARGI_OP_DFRC = 170,
   TARGI_OP_COUNT = 171,
};

// Source-operand type classes.
enum TARGISrcType : uint32_t {
   TARGI_SRC_NONE = 0,
   TARGI_SRC_FLOW = 1,
   TARGI_SRC_UNTYPED = 2,
   TARGI_SRC_IF = 3,
   TARGI_SRC_INT = 4,
   TARGI_SRC_UINT = 5,
   TARGI_SRC_FLOAT = 6,
   TARGI_SRC_HALF = 7,
   TARGI_SRC_DOUBLE = 8,
};

struct TARGIOpcodeInfo {
   uint8_t counts;   // bits 0-2 destinations, 3-5 sources, bit 7 block instruction
   uint8_t nesting;  // bits 0-1 dedent, bits 2-3 indent (signed 2-bit each)
   const char *name;
   uint32_t opcode;
};

constexpr uint32_t TARGIOpcodes_NumDst(const TARGIOpcodeInfo &i) { return i.counts & 7; }
constexpr uint32_t TARGIOpcodes_NumSrc(const TARGIOpcodeInfo &i) { return (i.counts >> 3) & 7; }
constexpr bool TARGIOpcodes_IsBlock(const TARGIOpcodeInfo &i) { return (i.counts & 0x80) != 0; }
constexpr int TARGIOpcodes_Dedent(const TARGIOpcodeInfo &i) { return (int)((i.nesting & 3) ^ 2) - 2; }
constexpr int TARGIOpcodes_Indent(const TARGIOpcodeInfo &i) { return (int)(((i.nesting >> 2) & 3) ^ 2) - 2; }

// The row of the opcode, or null above 170.
const TARGIOpcodeInfo *TARGIOpcodes_GetInfo(uint32_t opcode);
// The source-operand type class; the opcode must be at most 170.
uint32_t TARGIOpcodes_GetSrcType(uint32_t opcode);
bool TARGIOpcodes_IsDouble(uint32_t opcode);
bool TARGIOpcodes_HasDoubleResult(uint32_t opcode);
// Opcode of a mnemonic, or -1.
int32_t TARGIOpcodes_Lookup(const char *name, uint32_t length);

// ------------------------------------------------------------ name tables

struct TARGINameTable {
   const char *const *names;
   uint32_t count;
};

enum TARGINameTableId : uint32_t {
   TARGI_NAMES_SHADER_TYPE,
   TARGI_NAMES_SECTION,
   TARGI_NAMES_FILE,
   TARGI_NAMES_PROPERTY,
   TARGI_NAMES_IMM_TYPE,
   TARGI_NAMES_RETURN_TYPE,
   TARGI_NAMES_DIMENSION,
   TARGI_NAMES_INTERPOLATION,
   TARGI_NAMES_SEMANTIC,
   TARGI_NAMES_SYSVALUE,
   TARGI_NAMES_INPUT_PRIMITIVE,
   TARGI_NAMES_OUTPUT_TOPOLOGY,
   TARGI_NAMES_STREAM,
   TARGI_NAMES_DOMAIN,
   TARGI_NAMES_PARTITIONING,
   TARGI_NAMES_TESS_OUTPUT,
   TARGI_NAMES_UAV_KIND,
   TARGI_NAMES_COMPONENT,
   TARGI_NAMES_SIG_KIND,
   TARGI_NAMES_BOOL,
   TARGI_NAMES_COUNT,
};

const TARGINameTable &TARGINames_Get(TARGINameTableId id);
// The name of a code, or null when the code lies beyond its table.
const char *TARGINames_Name(TARGINameTableId id, uint32_t code);
// The code of a name of the given length, or -1.
int32_t TARGINames_Find(TARGINameTableId id, const char *name, uint32_t length);
