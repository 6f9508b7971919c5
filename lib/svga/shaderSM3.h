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

// The opcode list: X(opcode, name, mnemonic, destination count, source
// count, block kind, compare, operand classes, TARGI opcode) for each opcode,
// U(opcode) for the unused rows. It is the one source of the enum below and of
// the table rows (src/shaderSM3.cpp).
#define SHADER_SM3_OPCODES(X, U) \
   X(0, NOP, "nop", 0, 0, kBlockNone, false, 0, 171) \
   X(1, MOV, "mov", 1, 1, kBlockNone, false, 0, 0 /* MOV */) \
   X(2, ADD, "add", 1, 2, kBlockNone, false, 0, 4 /* ADD */) \
   X(3, SUB, "sub", 1, 2, kBlockNone, false, 0, 171) \
   X(4, MAD, "mad", 1, 3, kBlockNone, false, 0, 9 /* MAD */) \
   X(5, MUL, "mul", 1, 2, kBlockNone, false, 0, 3 /* MUL */) \
   X(6, RCP, "rcp", 1, 1, kBlockNone, false, 0, 1 /* RCP */) \
   X(7, RSQ, "rsq", 1, 1, kBlockNone, false, 0, 2 /* RSQ */) \
   X(8, DP3, "dp3", 1, 2, kBlockNone, false, 0, 5 /* DP3 */) \
   X(9, DP4, "dp4", 1, 2, kBlockNone, false, 0, 6 /* DP4 */) \
   X(10, MIN, "min", 1, 2, kBlockNone, false, 0, 7 /* MIN */) \
   X(11, MAX, "max", 1, 2, kBlockNone, false, 0, 8 /* MAX */) \
   X(12, SLT, "slt", 1, 2, kBlockNone, false, 0, 171) \
   X(13, SGE, "sge", 1, 2, kBlockNone, false, 0, 171) \
   X(14, EXP, "exp", 1, 1, kBlockNone, false, 0, 14 /* EX2 */) \
   X(15, LOG, "log", 1, 1, kBlockNone, false, 0, 15 /* LG2 */) \
   X(16, LIT, "lit", 1, 1, kBlockNone, false, 0, 171) \
   X(17, DST, "dst", 1, 2, kBlockNone, false, 0, 171) \
   X(18, LRP, "lrp", 1, 3, kBlockNone, false, 0, 10 /* LRP */) \
   X(19, FRC, "frc", 1, 1, kBlockNone, false, 0, 11 /* FRC */) \
   X(20, M4X4, "m4x4", 1, 2, kBlockNone, false, 0, 171) \
   X(21, M4X3, "m4x3", 1, 2, kBlockNone, false, 0, 171) \
   X(22, M3X4, "m3x4", 1, 2, kBlockNone, false, 0, 171) \
   X(23, M3X3, "m3x3", 1, 2, kBlockNone, false, 0, 171) \
   X(24, M3X2, "m3x2", 1, 2, kBlockNone, false, 0, 171) \
   X(25, CALL, "call", 0, 1, kBlockNone, false, Class(1, 7), 171) \
   X(26, CALLNZ, "callnz", 0, 2, kBlockNone, false, Class(1, 7) | Class(2, 2), 171) \
   X(27, LOOP, "loop", 0, 2, kBlockOpens, false, Class(1, 4) | Class(2, 3), 171) \
   X(28, RET, "ret", 0, 0, kBlockNone, false, 0, 20 /* RET */) \
   X(29, ENDLOOP, "endloop", 0, 0, kBlockCloses, false, 0, 171) \
   X(30, LABEL, "label", 0, 1, kBlockNone, false, Class(1, 7), 171) \
   X(31, DCL, "dcl", 0, 0, kBlockNone, false, 0, 171) \
   X(32, POW, "pow", 1, 2, kBlockNone, false, 0, 16 /* POW */) \
   X(33, CRS, "crs", 1, 2, kBlockNone, false, 0, 171) \
   X(34, SGN, "sgn", 1, 3, kBlockNone, false, 0, 21 /* SSG */) \
   X(35, ABS, "abs", 1, 1, kBlockNone, false, 0, 171) \
   X(36, NRM, "nrm", 1, 1, kBlockNone, false, 0, 171) \
   X(37, SINCOS, "sincos", 1, 3, kBlockNone, false, 0, 171) \
   X(38, REP, "rep", 0, 1, kBlockOpens, false, Class(1, 3), 171) \
   X(39, ENDREP, "endrep", 0, 0, kBlockCloses, false, 0, 171) \
   X(40, IF, "if", 0, 1, kBlockOpens, false, Class(1, 2), 25 /* IF */) \
   X(41, IFC, "ifc", 0, 2, kBlockOpens, true, 0, 171) \
   X(42, ELSE, "else", 0, 0, kBlockElse, false, 0, 26 /* ELSE */) \
   X(43, ENDIF, "endif", 0, 0, kBlockCloses, false, 0, 27 /* ENDIF */) \
   X(44, BREAK, "break", 0, 0, kBlockNone, false, 0, 24 /* BRK */) \
   X(45, BREAKC, "breakc", 0, 2, kBlockNone, true, 0, 171) \
   X(46, MOVA, "mova", 1, 1, kBlockNone, false, Class(0, 5), 171) \
   X(47, DEFB, "defb", 0, 0, kBlockNone, false, 0, 172) \
   X(48, DEFI, "defi", 0, 0, kBlockNone, false, 0, 172) \
   U(49) \
   U(50) \
   U(51) \
   U(52) \
   U(53) \
   U(54) \
   U(55) \
   U(56) \
   U(57) \
   U(58) \
   U(59) \
   U(60) \
   U(61) \
   U(62) \
   U(63) \
   X(64, TEXCOORD, "texcoord", 1, 0, kBlockNone, false, 0, 171) \
   X(65, TEXKILL, "texkill", 1, 0, kBlockNone, false, 0, 171) \
   X(66, TEX, "tex", 1, 0, kBlockNone, false, 0, 171) \
   X(67, TEXBEM, "texbem", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(68, TEXBEML, "texbeml", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(69, TEXREG2AR, "texreg2ar", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(70, TEXREG2GB, "texreg2gb", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(71, TEXM3X2PAD, "texm3x2pad", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(72, TEXM3X2TEX, "texm3x2tex", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(73, TEXM3X3PAD, "texm3x3pad", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(74, TEXM3X3TEX, "texm3x3tex", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(75, RESERVED0, "reserved0", 0, 0, kBlockNone, false, 0, 172) \
   X(76, TEXM3X3SPEC, "texm3x3spec", 1, 2, kBlockNone, false, Class(0, 9), 171) \
   X(77, TEXM3X3VSPEC, "texm3x3vspec", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(78, EXPP, "expp", 1, 1, kBlockNone, false, 0, 14 /* EX2 */) \
   X(79, LOGP, "logp", 1, 1, kBlockNone, false, 0, 15 /* LG2 */) \
   X(80, CND, "cnd", 1, 3, kBlockNone, false, 0, 171) \
   X(81, DEF, "def", 0, 0, kBlockNone, false, 0, 171) \
   X(82, TEXREG2RGB, "texreg2rgb", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(83, TEXDP3TEX, "texdp3tex", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(84, TEXM3X2DEPTH, "texm3x2depth", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(85, TEXDP3, "texdp3", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(86, TEXM3X3, "texm3x3", 1, 1, kBlockNone, false, Class(0, 9), 171) \
   X(87, TEXDEPTH, "texdepth", 1, 0, kBlockNone, false, 0, 171) \
   X(88, CMP, "cmp", 1, 3, kBlockNone, false, 0, 171) \
   X(89, BEM, "bem", 1, 2, kBlockNone, false, 0, 171) \
   X(90, DP2ADD, "dp2add", 1, 3, kBlockNone, false, 0, 171) \
   X(91, DSX, "dsx", 1, 1, kBlockNone, false, 0, 17 /* DDX */) \
   X(92, DSY, "dsy", 1, 1, kBlockNone, false, 0, 18 /* DDY */) \
   X(93, TEXLDD, "texldd", 1, 4, kBlockNone, false, Class(2, 8), 171) \
   X(94, SETP, "setp", 1, 2, kBlockNone, true, Class(0, 1), 171) \
   X(95, TEXLDL, "texldl", 1, 2, kBlockNone, false, Class(2, 8), 171) \
   X(96, BREAKP, "breakp", 0, 1, kBlockNone, false, Class(1, 1), 171)

enum : uint32_t {
#define SHADER_SM3_OPCODE_ENUM(op, id, name, dst, src, block, compare, classes, targi) \
   SHADER_SM3_OP_##id = op,
#define SHADER_SM3_OPCODE_UNUSED(op)
   SHADER_SM3_OPCODES(SHADER_SM3_OPCODE_ENUM, SHADER_SM3_OPCODE_UNUSED)
#undef SHADER_SM3_OPCODE_ENUM
#undef SHADER_SM3_OPCODE_UNUSED
   SHADER_SM3_NUM_OPCODES = 97,
};
static_assert([] {
   uint32_t n = 0;
#define SHADER_SM3_OPCODE_COUNT(op, ...) n += (op) == n ? 1 : 1000;
   SHADER_SM3_OPCODES(SHADER_SM3_OPCODE_COUNT, SHADER_SM3_OPCODE_COUNT)
#undef SHADER_SM3_OPCODE_COUNT
   return n;
}() == SHADER_SM3_NUM_OPCODES, "the list holds opcodes 0..96 in order");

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

// Source modifiers (bits 24-27 of a source parameter token).
enum : uint32_t {
   SHADER_SM3_SRCMOD_NONE = 0,
   SHADER_SM3_SRCMOD_NEG = 1,
   SHADER_SM3_SRCMOD_BIAS = 2,
   SHADER_SM3_SRCMOD_BIAS_NEG = 3,
   SHADER_SM3_SRCMOD_SIGN = 4,
   SHADER_SM3_SRCMOD_SIGN_NEG = 5,
   SHADER_SM3_SRCMOD_COMP = 6,
   SHADER_SM3_SRCMOD_X2 = 7,
   SHADER_SM3_SRCMOD_X2_NEG = 8,
   SHADER_SM3_SRCMOD_DZ = 9,
   SHADER_SM3_SRCMOD_DW = 10,
   SHADER_SM3_SRCMOD_ABS = 11,
   SHADER_SM3_SRCMOD_ABS_NEG = 12,
   SHADER_SM3_SRCMOD_NOT = 13,
};

// Comparisons of an instruction token (bits 16-18).
enum : uint32_t {
   SHADER_SM3_CMP_GT = 1,
   SHADER_SM3_CMP_EQ = 2,
   SHADER_SM3_CMP_GE = 3,
   SHADER_SM3_CMP_LT = 4,
   SHADER_SM3_CMP_NE = 5,
   SHADER_SM3_CMP_LE = 6,
};

// Texture types of a sampler declaration (bits 27-30).
enum : uint32_t {
   SHADER_SM3_SAMPLER_2D = 2,
   SHADER_SM3_SAMPLER_CUBE = 3,
   SHADER_SM3_SAMPLER_VOLUME = 4,
   SHADER_SM3_SAMPLER_2D_DEPTH = 5,  // sampled with depth comparison
};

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
