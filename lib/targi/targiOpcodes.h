// TARGI opcode table: one row per opcode with its mnemonic, operand counts,
// nesting and source-operand type class, and the name tables of every other
// code of the program format (shared by the printer and the text parser).
#pragma once

#include <cstdint>

#include "public/targiFormat.h"

// The opcode list: X(opcode, mnemonic, destination count, source count,
// source-operand type class). It is the one source of the enum below, the
// table rows (targiOpcodes.cpp) and the mnemonics.
#define TARGI_OPCODES(X) \
   X(0, MOV, 1, 1, 2) \
   X(1, RCP, 1, 1, 6) \
   X(2, RSQ, 1, 1, 6) \
   X(3, MUL, 1, 2, 6) \
   X(4, ADD, 1, 2, 6) \
   X(5, DP3, 1, 2, 6) \
   X(6, DP4, 1, 2, 6) \
   X(7, MIN, 1, 2, 6) \
   X(8, MAX, 1, 2, 6) \
   X(9, MAD, 1, 3, 6) \
   X(10, LRP, 1, 3, 6) \
   X(11, FRC, 1, 1, 6) \
   X(12, FLR, 1, 1, 6) \
   X(13, ROUND, 1, 1, 6) \
   X(14, EX2, 1, 1, 6) \
   X(15, LG2, 1, 1, 6) \
   X(16, POW, 1, 2, 6) \
   X(17, DDX, 1, 1, 6) \
   X(18, DDY, 1, 1, 6) \
   X(19, CAL, 0, 0, 1) \
   X(20, RET, 0, 0, 1) \
   X(21, SSG, 1, 1, 6) \
   X(22, DIV, 1, 2, 6) \
   X(23, DP2, 1, 2, 6) \
   X(24, BRK, 0, 0, 1) \
   X(25, IF, 0, 1, 3) \
   X(26, ELSE, 0, 0, 1) \
   X(27, ENDIF, 0, 0, 1) \
   X(28, CEIL, 1, 1, 6) \
   X(29, I2F, 1, 1, 4) \
   X(30, NOT, 1, 1, 5) \
   X(31, TRUNC, 1, 1, 6) \
   X(32, SHL, 1, 2, 5) \
   X(33, AND, 1, 2, 5) \
   X(34, OR, 1, 2, 5) \
   X(35, XOR, 1, 2, 5) \
   X(36, CONT, 0, 0, 1) \
   X(37, BGNLOOP, 0, 0, 1) \
   X(38, BGNSUB, 0, 1, 1) \
   X(39, ENDLOOP, 0, 0, 1) \
   X(40, ENDSUB, 0, 0, 1) \
   X(41, CALLC, 0, 1, 5) \
   X(42, BREAKC, 0, 1, 5) \
   X(43, END, 0, 0, 1) \
   X(44, F2I, 1, 1, 6) \
   X(45, IDIV, 1, 2, 4) \
   X(46, IMAX, 1, 2, 4) \
   X(47, IMIN, 1, 2, 4) \
   X(48, INEG, 1, 1, 4) \
   X(49, ISGE, 1, 2, 4) \
   X(50, ISHR, 1, 2, 4) \
   X(51, ISLT, 1, 2, 4) \
   X(52, F2U, 1, 1, 6) \
   X(53, U2F, 1, 1, 5) \
   X(54, UADD, 1, 2, 5) \
   X(55, UDIV, 2, 2, 5) \
   X(56, UMAD, 1, 3, 5) \
   X(57, UMAX, 1, 2, 5) \
   X(58, UMIN, 1, 2, 5) \
   X(59, UMUL, 2, 2, 5) \
   X(60, USEQ, 1, 2, 5) \
   X(61, USGE, 1, 2, 5) \
   X(62, USHR, 1, 2, 5) \
   X(63, USLT, 1, 2, 5) \
   X(64, USNE, 1, 2, 5) \
   X(65, SWITCH, 0, 1, 5) \
   X(66, CASE, 0, 1, 5) \
   X(67, DEFAULT, 0, 0, 1) \
   X(68, ENDSWITCH, 0, 0, 1) \
   X(69, LOAD, 1, 2, 6) \
   X(70, LOAD_MS, 1, 3, 6) \
   X(71, SAMPLE, 1, 3, 6) \
   X(72, SAMPLE_B, 1, 4, 6) \
   X(73, SAMPLE_C, 1, 4, 6) \
   X(74, SAMPLE_C_LZ, 1, 4, 6) \
   X(75, SAMPLE_D, 1, 5, 6) \
   X(76, SAMPLE_L, 1, 4, 6) \
   X(77, GATHER4, 1, 3, 6) \
   X(78, RESINFO, 1, 2, 6) \
   X(79, SAMPLE_POS, 1, 2, 6) \
   X(80, SAMPLE_INFO, 1, 1, 6) \
   X(81, UIF, 0, 1, 5) \
   X(82, EQ, 1, 2, 6) \
   X(83, GE, 1, 2, 6) \
   X(84, LT, 1, 2, 6) \
   X(85, NE, 1, 2, 6) \
   X(86, DISCARDC, 0, 1, 5) \
   X(87, SQRT, 1, 1, 6) \
   X(88, SINCOS, 2, 1, 6) \
   X(89, MOVC, 1, 3, 2) \
   X(90, CONTC, 0, 1, 5) \
   X(91, RETC, 0, 1, 5) \
   X(92, IMUL, 2, 2, 4) \
   X(93, LOD, 1, 3, 6) \
   X(94, EMIT_STREAM, 0, 1, 5) \
   X(95, CUT_STREAM, 0, 1, 5) \
   X(96, INTERFACE_CALL, 0, 2, 0) \
   X(97, BUFINFO, 1, 1, 6) \
   X(98, DERIV_RTX_COARSE, 1, 1, 6) \
   X(99, DERIV_RTX_FINE, 1, 1, 6) \
   X(100, DERIV_RTY_COARSE, 1, 1, 6) \
   X(101, DERIV_RTY_FINE, 1, 1, 6) \
   X(102, GATHER4_C, 1, 4, 6) \
   X(103, GATHER4_PO, 1, 4, 6) \
   X(104, GATHER4_PO_C, 1, 5, 6) \
   X(105, F32TOF16, 1, 1, 6) \
   X(106, F16TOF32, 1, 1, 7) \
   X(107, UADDC, 2, 2, 5) \
   X(108, USUBB, 2, 2, 5) \
   X(109, COUNTBITS, 1, 1, 5) \
   X(110, FIRSTBIT_HI, 1, 1, 5) \
   X(111, FIRSTBIT_LO, 1, 1, 5) \
   X(112, FIRSTBIT_SHI, 1, 1, 4) \
   X(113, UBFE, 1, 3, 5) \
   X(114, IBFE, 1, 3, 4) \
   X(115, BFI, 1, 4, 5) \
   X(116, BFREV, 1, 1, 5) \
   X(117, SWAPC, 2, 3, 2) \
   X(118, LD_UAV_TYPED, 1, 2, 2) \
   X(119, STORE_UAV_TYPED, 1, 2, 2) \
   X(120, LD_RAW, 1, 2, 5) \
   X(121, STORE_RAW, 1, 2, 5) \
   X(122, LD_STRUCTURED, 1, 3, 5) \
   X(123, STORE_STRUCTURED, 1, 3, 5) \
   X(124, ATOMIC_AND, 1, 2, 5) \
   X(125, ATOMIC_OR, 1, 2, 5) \
   X(126, ATOMIC_XOR, 1, 2, 5) \
   X(127, ATOMIC_CMP_STORE, 1, 3, 5) \
   X(128, ATOMIC_IADD, 1, 2, 4) \
   X(129, ATOMIC_IMAX, 1, 2, 4) \
   X(130, ATOMIC_IMIN, 1, 2, 4) \
   X(131, ATOMIC_UMAX, 1, 2, 5) \
   X(132, ATOMIC_UMIN, 1, 2, 5) \
   X(133, IMM_ATOMIC_ALLOC, 1, 1, 5) \
   X(134, IMM_ATOMIC_CONSUME, 1, 1, 5) \
   X(135, IMM_ATOMIC_IADD, 2, 2, 4) \
   X(136, IMM_ATOMIC_AND, 2, 2, 5) \
   X(137, IMM_ATOMIC_OR, 2, 2, 5) \
   X(138, IMM_ATOMIC_XOR, 2, 2, 5) \
   X(139, IMM_ATOMIC_EXCH, 2, 2, 5) \
   X(140, IMM_ATOMIC_CMP_EXCH, 2, 3, 5) \
   X(141, IMM_ATOMIC_IMAX, 2, 2, 4) \
   X(142, IMM_ATOMIC_IMIN, 2, 2, 4) \
   X(143, IMM_ATOMIC_UMAX, 2, 2, 5) \
   X(144, IMM_ATOMIC_UMIN, 2, 2, 5) \
   X(145, SYNC, 0, 0, 1) \
   X(146, DADD, 1, 2, 8) \
   X(147, DMAX, 1, 2, 8) \
   X(148, DMIN, 1, 2, 8) \
   X(149, DMUL, 1, 2, 8) \
   X(150, DEQ, 1, 2, 8) \
   X(151, DGE, 1, 2, 8) \
   X(152, DLT, 1, 2, 8) \
   X(153, DNE, 1, 2, 8) \
   X(154, DMOV, 1, 1, 8) \
   X(155, DMOVC, 1, 3, 8) \
   X(156, DTOF, 1, 1, 8) \
   X(157, FTOD, 1, 1, 6) \
   X(158, EVAL_SNAPPED, 1, 2, 6) \
   X(159, EVAL_SAMPLE_INDEX, 1, 2, 6) \
   X(160, EVAL_CENTROID, 1, 1, 6) \
   X(161, DDIV, 1, 2, 8) \
   X(162, DFMA, 1, 3, 8) \
   X(163, DRCP, 1, 1, 8) \
   X(164, DTOI, 1, 1, 8) \
   X(165, DTOU, 1, 1, 8) \
   X(166, ITOD, 1, 1, 4) \
   X(167, UTOD, 1, 1, 5) \
   X(168, MSAD, 1, 3, 5) \
   X(169, DRSQ, 1, 1, 8) \
   X(170, DFRC, 1, 1, 8)

// Generated from the list, so a new opcode is added there and nowhere else, apart from raising
// TARGI_OP_COUNT. The value is the first number that is not an opcode, and it sizes the tables in
// targiOpcodes.cpp. Nesting, the block bit and the two double queries are not part of the list and
// need their own look when an opcode is added.
enum TARGIOpcode : uint32_t {
#define TARGI_OPCODE_ENUM(op, name, dst, src, srcType) TARGI_OP_##name = op,
   TARGI_OPCODES(TARGI_OPCODE_ENUM)
#undef TARGI_OPCODE_ENUM
   TARGI_OP_COUNT = 171,
};
// Evaluated at compile time, so a gap, a duplicate or a row out of order in the list stops the
// build.
static_assert([] {
   uint32_t n = 0;
// n is the opcode expected next. A match adds 1; a mismatch adds 1000, after which no later opcode
// can equal n, so the sum cannot come back to 171. With rows 3 and 4 swapped, n is 3 when opcode 4
// arrives, jumps to 1003 and only grows from there.
#define TARGI_OPCODE_COUNT(op, name, dst, src, srcType) n += (op) == n ? 1 : 1000;
   TARGI_OPCODES(TARGI_OPCODE_COUNT)
#undef TARGI_OPCODE_COUNT
   return n;
}() == TARGI_OP_COUNT, "the list holds opcodes 0..170 in order");

// Source-operand type classes.
enum TARGISrcType : uint32_t {
   // Held by INTERFACE_CALL alone, and also what TARGIOpcodes_GetSrcType returns for an opcode out
   // of range.
   TARGI_SRC_NONE = 0,
   // Control opcodes and SYNC. They have no source operand except BGNSUB, which has one. SWITCH,
   // CASE and the conditional forms such as BREAKC are not here but in TARGI_SRC_UINT.
   TARGI_SRC_FLOW = 1,
   // The moves MOV, MOVC and SWAPC and the two typed UAV opcodes, whose row fixes no number type
   // for the operands.
   TARGI_SRC_UNTYPED = 2,
   // Used by IF alone; UIF has TARGI_SRC_UINT, so the two conditions are told apart by class.
   TARGI_SRC_IF = 3,
   // The class describes what is read, not what is written: I2F and ITOD are here because their
   // source is an integer, while F2I is in TARGI_SRC_FLOAT.
   TARGI_SRC_INT = 4,
   TARGI_SRC_UINT = 5,
   TARGI_SRC_FLOAT = 6,
   // Used by F16TOF32 alone; the opposite conversion, F32TOF16, reads floats and has
   // TARGI_SRC_FLOAT.
   TARGI_SRC_HALF = 7,
   // Not the same set as TARGIOpcodes_IsDouble, which also accepts FTOD, ITOD and UTOD although
   // their sources are float, int and uint.
   TARGI_SRC_DOUBLE = 8,
};

// Built at compile time in targiOpcodes.cpp. The two packed bytes are meant to be read through the
// helpers below, which know the bit positions.
struct TARGIOpcodeInfo {
   uint8_t counts;   // bits 0-2 destinations, 3-5 sources, bit 7 block instruction
   uint8_t nesting;  // bits 0-1 dedent, bits 2-3 indent (signed 2-bit each)
   // The mnemonic without any suffix, as a static string; the build checks that it is not null.
   const char *name;
   uint32_t opcode;
};

// For UDIV, counts is 0x12 and the low three bits give 2.
constexpr uint32_t TARGIOpcodes_NumDst(const TARGIOpcodeInfo &i) { return i.counts & 7; }
// The mask after the shift also drops the block bit: for IF, 0x88 >> 3 is 17, and 17 & 7 gives the
// single source.
constexpr uint32_t TARGIOpcodes_NumSrc(const TARGIOpcodeInfo &i) { return (i.counts >> 3) & 7; }
constexpr bool TARGIOpcodes_IsBlock(const TARGIOpcodeInfo &i) { return (i.counts & 0x80) != 0; }
// Sign-extends a 2-bit field: flipping bit 1 and subtracting 2 maps 0, 1, 2, 3 to 0, 1, -2, -1.
// The present table stores only 0 and 1 in either field, so 1 ^ 2 = 3 and 3 - 2 = 1.
constexpr int TARGIOpcodes_Dedent(const TARGIOpcodeInfo &i) { return (int)((i.nesting & 3) ^ 2) - 2; }
// For ELSE, nesting is 5: the upper field is 5 >> 2 = 1, an indent of 1, beside a dedent of 1 from
// the lower field.
constexpr int TARGIOpcodes_Indent(const TARGIOpcodeInfo &i) { return (int)(((i.nesting >> 2) & 3) ^ 2) - 2; }

// The row of the opcode, or null above 170.
const TARGIOpcodeInfo *TARGIOpcodes_GetInfo(uint32_t opcode);
// The source-operand type class; the opcode must be at most 170.
uint32_t TARGIOpcodes_GetSrcType(uint32_t opcode);
// True when the opcode works on doubles on either side, conversions to and from double included.
// An opcode out of range gives false.
bool TARGIOpcodes_IsDouble(uint32_t opcode);
// A subset of TARGIOpcodes_IsDouble: FTOD and DADD are in both, while DTOF and DEQ are doubles
// only on the source side. Use this one to judge the destination.
bool TARGIOpcodes_HasDoubleResult(uint32_t opcode);
// Opcode of a mnemonic, or -1.
int32_t TARGIOpcodes_Lookup(const char *name, uint32_t length);

// ------------------------------------------------------------ name tables

struct TARGINameTable {
   // Indexed by code, with valid indices below count; there is no null entry to mark the end.
   const char *const *names;
   uint32_t count;
};

// The values index the table of tables in targiNames.cpp. A new id goes before TARGI_NAMES_COUNT,
// and its table must be put at the same position there.
enum TARGINameTableId : uint32_t {
   // Being 0, this is also the table that TARGINames_Get falls back to for an id out of range.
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
   // A count, not a table; passed as an id it is out of range.
   TARGI_NAMES_COUNT,
};

// Gives the whole table for callers that walk all names; single codes and names are easier through
// the two functions below.
const TARGINameTable &TARGINames_Get(TARGINameTableId id);
// The name of a code, or null when the code lies beyond its table.
const char *TARGINames_Name(TARGINameTableId id, uint32_t code);
// The code of a name of the given length, or -1.
int32_t TARGINames_Find(TARGINameTableId id, const char *name, uint32_t length);
