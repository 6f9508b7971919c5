// The SM4/5 opcode table: one read-only row per opcode of the token format,
// shared by every reader and writer of Direct3D 10/11 shader tokens, and the
// two per-operand rules that the validator applies.
#pragma once

#include <cstdint>

// The kind of data that a row works on, one value per row. A conversion is filed under the type it
// reads: ftoi and ftod are float, itof and itod int, utof and utod uint, dtof and dtoi double.
enum SM4DataType : uint32_t {
   // Does not mean that nothing is written. Besides flow control and declarations, bufinfo,
   // eval_centroid, imm_atomic_alloc and imm_atomic_consume carry this type and still have a
   // destination.
   kSM4TypeNone = 0,
   // Comparisons such as lt and eq are filed here for their operands, although their result is a
   // mask rather than a float.
   kSM4TypeFloat = 1,
   // Also the type of moves and loads such as mov, movc, ld and ld_raw, which copy bits whatever
   // they mean. It is therefore no proof that an operand holds an unsigned number.
   kSM4TypeUint = 2,  // unsigned or untyped bits
   // Signed arithmetic, and also ieq, ine and ishl, where the sign makes no difference to the
   // result.
   kSM4TypeInt = 3,
   // A double takes two 32-bit components, so a four-component register holds two of them. The
   // rows with this type start at opcode 191; dfrc and drsq have it among the extension rows.
   kSM4TypeDouble = 4,
};

// Row flags.
enum : uint32_t {
   // Rows without this flag give bit 13 no saturate meaning. Most float arithmetic has it, as 0x5
   // (saturate and value); float comparisons and ftoi have just 0x4.
   SM4_OPF_SATURATE = 1u << 0,      // opcode-token bit 13 is meaningful
   // Appears as 0x6 together with the value flag, on ld, ld_ms, the sample family, gather4 and
   // gather4_c. The gather4_po forms lack it because they take their offset as a source operand.
   SM4_OPF_TEXEL_OFFSET = 1u << 1,  // takes a sample-controls extended token
   // The store opcodes 164, 166 and 168 have this flag too, although their destination is memory
   // and not a register. A test for a register result must look at the opcode as well.
   SM4_OPF_VALUE = 1u << 2,         // value-producing, not a declaration or atomic
   // Set alone, as 0x400, on rows 169 to 189. The gap from bit 2 to bit 10 is filled by the
   // per-source flags, so the two groups share no bit and a new flag in either must avoid the
   // other's.
   SM4_OPF_ATOMIC = 1u << 10,
};

// Per-source flags.
enum : uint32_t {
   // Occurs in two combinations: 0x38, with the float and value flags, and 0x28, with the value
   // flag alone. The second marks sources of integer opcodes such as iadd, imad and imax, and also
   // the source of f16tof32.
   SM4_SRCF_FLOAT_OR_INT = 1u << 3,
   // In these rows it appears only as part of 0x38, the usual value of float and double sources.
   // mov and the two selected values of movc have it as well, though their rows are typed uint.
   SM4_SRCF_FLOAT = 1u << 4,
   // Alone, as 0x20, it marks a source with neither numeric flag, such as those of and, ieq or
   // ineg. A zero entry, as for the label of call or the sampler of sample, has not even this bit.
   SM4_SRCF_VALUE = 1u << 5,
   // Used for single-number inputs: the sample index of ld_ms, the level of sample_l, the byte
   // offset of ld_raw. Conditions combine it with the test flag, giving 0x140.
   SM4_SRCF_SCALAR = 1u << 6,       // a four-component operand must use select-1
   // Stands alone as 0x80 on the second source of sample_c and sample_c_lz. With one destination
   // ahead of it, that source is operand position 2, where the placement rules expect the
   // resource.
   SM4_SRCF_COMPARE_RES = 1u << 7,
   // Found on the first source of breakc, callc, continuec, discard, if and retc. The bit in the
   // opcode token chooses whether the condition holds on zero or on nonzero, so a reader that
   // ignores it would invert some branches.
   SM4_SRCF_TEST = 1u << 8,         // opcode-token bit 18 is this source's test
   // Has one user, the value of case (0x200). The operand rules allow just a 32-bit immediate
   // there, so the label is a single literal.
   SM4_SRCF_ONE_COMPONENT = 1u << 9,
};

// Bits of stageMask: (version, stage) pairs.
enum : uint32_t {
   // Versions 4.0 and 4.1 use four bits each, in the order vertex, geometry, pixel, compute. The
   // list writes the masks as plain hex: 0x0822 is bits 1, 5 and 11, the geometry stage of every
   // version, as for cut and emit.
   SM4_STAGE_40_VS = 1u << 0, SM4_STAGE_40_GS = 1u << 1, SM4_STAGE_40_PS = 1u << 2,
   // 0x2088 is bits 3, 7 and 13, compute in every version, as for dcl_thread_group. 0x3F88 adds
   // the other 5.0 stages, which suits raw and structured UAVs.
   SM4_STAGE_40_CS = 1u << 3, SM4_STAGE_41_VS = 1u << 4, SM4_STAGE_41_GS = 1u << 5,
   // 0x1044 is bits 2, 6 and 12, the pixel stage of every version, as for discard and sample.
   // 0x1040 drops bit 2, so lod and samplepos start at 4.1.
   SM4_STAGE_41_PS = 1u << 6, SM4_STAGE_41_CS = 1u << 7, SM4_STAGE_50_VS = 1u << 8,
   // Version 5.0 puts hull and domain between vertex and geometry, so its bits are not the 4.x
   // order shifted up by eight: geometry is 8 + 3 = 11, not 9.
   SM4_STAGE_50_HS = 1u << 9, SM4_STAGE_50_DS = 1u << 10, SM4_STAGE_50_GS = 1u << 11,
   // 0x3FBB, the mask of dcl_input, lacks bits 2 and 6. It therefore excludes pixel shaders in 4.0
   // and 4.1 but admits them in 5.0.
   SM4_STAGE_50_PS = 1u << 12, SM4_STAGE_50_CS = 1u << 13,
   // The fourteen bits 0 to 13, and the six 5.0 bits 8 to 13. A new stage bit would have to be
   // added to these totals and to the hex masks of the rows it applies to.
   SM4_STAGE_ALL = 0x3FFF, SM4_STAGE_ALL_50 = 0x3F00,
};

// Filled by position from the columns of the opcode list, so the order of the fields must match
// the row macro in the table source. The opcode is not stored; a caller that needs it later must
// keep it beside the pointer.
struct SM4OpcodeInfo {
   // Points to a string literal, so it must not be freed.
   const char *name;
   // Also the offset from a source's number to its operand position. In sample, which has one
   // destination, the resource is source 1 (from 0) and so stands at position 1 + 1 = 2. In imul,
   // with two destinations, the first source stands at position 2.
   uint8_t numDst;
   // Counts operands, not tokens: dcl_temps has none although a register count follows its opcode
   // token. The largest value is 5, in sample_d and gather4_po_c, which is what sizes srcFlags; an
   // opcode with more sources would need a longer array.
   uint8_t numSrc;
   // Holds an SM4DataType value.
   uint32_t dataType;
   // An opcode is permitted in a stage when that stage's SM4_STAGE_ bit is set here. The lookup
   // does not test it, so getting a row back does not mean the opcode suits the program.
   uint32_t stageMask;
   // SM4_OPF_ bits only; the SM4_SRCF_ bits belong to srcFlags.
   uint32_t flags;
   // Indexed by source number, not operand position, so subtract numDst first. Entries past numSrc
   // are zero, which is also a valid value for a real source, so zero cannot serve as an end mark.
   uint32_t srcFlags[5];  // only the first numSrc are used
};

// The opcode list: X(opcode, name, mnemonic, destination count, source
// count, data type, stage mask, row flags, (source flags...)). It is the one
// source of the enum below, the table rows (shaderOpcodesSM4.cpp) and the
// mnemonics. Row 107 is the extension opcode: its sub-operations have rows of
// their own.
#define SM4_OPCODES(X) \
   X(0, ADD, "add", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, (0x38, 0x38)) \
   X(1, AND, "and", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(2, BREAK, "break", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(3, BREAKC, "breakc", 0, 1, kSM4TypeUint, 0x3FFF, 0x0, (0x140)) \
   X(4, CALL, "call", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, (0x0)) \
   X(5, CALLC, "callc", 0, 2, kSM4TypeUint, 0x3FFF, 0x0, (0x140, 0x0)) \
   X(6, CASE, "case", 0, 1, kSM4TypeUint, 0x3FFF, 0x0, (0x200)) \
   X(7, CONTINUE, "continue", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(8, CONTINUEC, "continuec", 0, 1, kSM4TypeUint, 0x3FFF, 0x0, (0x140)) \
   X(9, CUT, "cut", 0, 0, kSM4TypeNone, 0x0822, 0x0, ()) \
   X(10, DEFAULT, "default", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(11, DERIV_RTX, "deriv_rtx", 1, 1, kSM4TypeFloat, 0x1044, 0x5, (0x38)) \
   X(12, DERIV_RTY, "deriv_rty", 1, 1, kSM4TypeFloat, 0x1044, 0x5, (0x38)) \
   X(13, DISCARD, "discard", 0, 1, kSM4TypeUint, 0x1044, 0x0, (0x140)) \
   X(14, DIV, "div", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, (0x38, 0x38)) \
   X(15, DP2, "dp2", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, (0x38, 0x38)) \
   X(16, DP3, "dp3", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, (0x38, 0x38)) \
   X(17, DP4, "dp4", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, (0x38, 0x38)) \
   X(18, ELSE, "else", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(19, EMIT, "emit", 0, 0, kSM4TypeNone, 0x0822, 0x0, ()) \
   X(20, EMIT_THEN_CUT, "emitThenCut", 0, 0, kSM4TypeNone, 0x0822, 0x0, ()) \
   X(21, ENDIF, "endif", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(22, ENDLOOP, "endloop", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(23, ENDSWITCH, "endswitch", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(24, EQ, "eq", 1, 2, kSM4TypeFloat, 0x3FFF, 0x4, (0x38, 0x38)) \
   X(25, EXP, "exp", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, (0x38)) \
   X(26, FRC, "frc", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, (0x38)) \
   X(27, FTOI, "ftoi", 1, 1, kSM4TypeFloat, 0x3FFF, 0x4, (0x38)) \
   X(28, FTOU, "ftou", 1, 1, kSM4TypeFloat, 0x3FFF, 0x4, (0x38)) \
   X(29, GE, "ge", 1, 2, kSM4TypeFloat, 0x3FFF, 0x4, (0x38, 0x38)) \
   X(30, IADD, "iadd", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, (0x28, 0x28)) \
   X(31, IF, "if", 0, 1, kSM4TypeUint, 0x3FFF, 0x0, (0x140)) \
   X(32, IEQ, "ieq", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(33, IGE, "ige", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(34, ILT, "ilt", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(35, IMAD, "imad", 1, 3, kSM4TypeInt, 0x3FFF, 0x4, (0x28, 0x28, 0x28)) \
   X(36, IMAX, "imax", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, (0x28, 0x28)) \
   X(37, IMIN, "imin", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, (0x28, 0x28)) \
   X(38, IMUL, "imul", 2, 2, kSM4TypeInt, 0x3FFF, 0x4, (0x28, 0x28)) \
   X(39, INE, "ine", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(40, INEG, "ineg", 1, 1, kSM4TypeInt, 0x3FFF, 0x4, (0x20)) \
   X(41, ISHL, "ishl", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(42, ISHR, "ishr", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(43, ITOF, "itof", 1, 1, kSM4TypeInt, 0x3FFF, 0x4, (0x28)) \
   X(44, LABEL, "label", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, (0x0)) \
   X(45, LD, "ld", 1, 2, kSM4TypeUint, 0x3FFF, 0x6, (0x20, 0x20)) \
   X(46, LD_MS, "ld_ms", 1, 3, kSM4TypeUint, 0x3FFF, 0x6, (0x20, 0x20, 0x40)) \
   X(47, LOG, "log", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, (0x38)) \
   X(48, LOOP, "loop", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(49, LT, "lt", 1, 2, kSM4TypeFloat, 0x3FFF, 0x4, (0x38, 0x38)) \
   X(50, MAD, "mad", 1, 3, kSM4TypeFloat, 0x3FFF, 0x5, (0x38, 0x38, 0x38)) \
   X(51, MIN, "min", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, (0x38, 0x38)) \
   X(52, MAX, "max", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, (0x38, 0x38)) \
   X(53, CUSTOMDATA, "customdata", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(54, MOV, "mov", 1, 1, kSM4TypeUint, 0x3FFF, 0x5, (0x38)) \
   X(55, MOVC, "movc", 1, 3, kSM4TypeUint, 0x3FFF, 0x5, (0x20, 0x38, 0x38)) \
   X(56, MUL, "mul", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, (0x38, 0x38)) \
   X(57, NE, "ne", 1, 2, kSM4TypeFloat, 0x3FFF, 0x4, (0x38, 0x38)) \
   X(58, NOP, "nop", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(59, NOT, "not", 1, 1, kSM4TypeUint, 0x3FFF, 0x4, (0x20)) \
   X(60, OR, "or", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(61, RESINFO, "resinfo", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, (0x40, 0x20)) \
   X(62, RET, "ret", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(63, RETC, "retc", 0, 1, kSM4TypeUint, 0x3FFF, 0x0, (0x140)) \
   X(64, ROUND_NE, "round_ne", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, (0x38)) \
   X(65, ROUND_NI, "round_ni", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, (0x38)) \
   X(66, ROUND_PI, "round_pi", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, (0x38)) \
   X(67, ROUND_Z, "round_z", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, (0x38)) \
   X(68, RSQ, "rsq", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, (0x38)) \
   X(69, SAMPLE, "sample", 1, 3, kSM4TypeFloat, 0x1044, 0x6, (0x20, 0x20, 0x0)) \
   X(70, SAMPLE_C, "sample_c", 1, 4, kSM4TypeFloat, 0x1044, 0x6, (0x20, 0x80, 0x0, 0x40)) \
   X(71, SAMPLE_C_LZ, "sample_c_lz", 1, 4, kSM4TypeFloat, 0x3FFF, 0x6, (0x20, 0x80, 0x0, 0x40)) \
   X(72, SAMPLE_L, "sample_l", 1, 4, kSM4TypeFloat, 0x3FFF, 0x6, (0x20, 0x20, 0x0, 0x40)) \
   X(73, SAMPLE_D, "sample_d", 1, 5, kSM4TypeFloat, 0x3FFF, 0x6, (0x20, 0x20, 0x0, 0x20, 0x20)) \
   X(74, SAMPLE_B, "sample_b", 1, 4, kSM4TypeFloat, 0x1044, 0x6, (0x20, 0x20, 0x0, 0x40)) \
   X(75, SQRT, "sqrt", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, (0x38)) \
   X(76, SWITCH, "switch", 0, 1, kSM4TypeUint, 0x3FFF, 0x0, (0x40)) \
   X(77, SINCOS, "sincos", 2, 1, kSM4TypeFloat, 0x3FFF, 0x5, (0x38)) \
   X(78, UDIV, "udiv", 2, 2, kSM4TypeUint, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(79, ULT, "ult", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(80, UGE, "uge", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(81, UMUL, "umul", 2, 2, kSM4TypeUint, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(82, UMAD, "umad", 1, 3, kSM4TypeUint, 0x3FFF, 0x4, (0x20, 0x20, 0x20)) \
   X(83, UMAX, "umax", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(84, UMIN, "umin", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(85, USHR, "ushr", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(86, UTOF, "utof", 1, 1, kSM4TypeUint, 0x3FFF, 0x4, (0x20)) \
   X(87, XOR, "xor", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, (0x20, 0x20)) \
   X(88, DCL_RESOURCE, "dcl_resource", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, (0x0)) \
   X(89, DCL_CONSTANT_BUFFER, "dcl_constantBuffer", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, (0x0)) \
   X(90, DCL_SAMPLER, "dcl_sampler", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, (0x0)) \
   X(91, DCL_INDEX_RANGE, "dcl_indexRange", 1, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(92, DCL_OUTPUT_TOPOLOGY, "dcl_outputTopology", 0, 0, kSM4TypeNone, 0x0822, 0x0, ()) \
   X(93, DCL_INPUT_PRIMITIVE, "dcl_inputPrimitive", 0, 0, kSM4TypeNone, 0x0822, 0x0, ()) \
   X(94, DCL_MAX_OUTPUT_VERTEX_COUNT, "dcl_max_output_vertex_count", 0, 0, kSM4TypeNone, 0x0822, 0x0, ()) \
   X(95, DCL_INPUT, "dcl_input", 1, 0, kSM4TypeNone, 0x3FBB, 0x0, ()) \
   X(96, DCL_INPUT_SGV, "dcl_input_sgv", 1, 0, kSM4TypeNone, 0x0933, 0x0, ()) \
   X(97, DCL_INPUT_SIV, "dcl_input_siv", 1, 0, kSM4TypeNone, 0x0D33, 0x0, ()) \
   X(98, DCL_INPUT_PS, "dcl_input_ps", 1, 0, kSM4TypeNone, 0x1044, 0x0, ()) \
   X(99, DCL_INPUT_PS_SGV, "dcl_input_ps_sgv", 1, 0, kSM4TypeNone, 0x1044, 0x0, ()) \
   X(100, DCL_INPUT_PS_SIV, "dcl_input_ps_siv", 1, 0, kSM4TypeNone, 0x1044, 0x0, ()) \
   X(101, DCL_OUTPUT, "dcl_output", 1, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(102, DCL_OUTPUT_SGV, "dcl_output_sgv", 1, 0, kSM4TypeNone, 0x0822, 0x0, ()) \
   X(103, DCL_OUTPUT_SIV, "dcl_output_siv", 1, 0, kSM4TypeNone, 0x0F33, 0x0, ()) \
   X(104, DCL_TEMPS, "dcl_temps", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(105, DCL_INDEXABLE_TEMP, "dcl_indexableTemp", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(106, DCL_GLOBAL_FLAGS, "dcl_globalFlags", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(107, TARSIN, "tarsin", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, ()) \
   X(108, LOD, "lod", 1, 3, kSM4TypeFloat, 0x1040, 0x4, (0x20, 0x20, 0x0)) \
   X(109, GATHER4, "gather4", 1, 3, kSM4TypeFloat, 0x3F70, 0x6, (0x20, 0x20, 0x40)) \
   X(110, SAMPLEPOS, "samplepos", 1, 2, kSM4TypeFloat, 0x1040, 0x4, (0x20, 0x40)) \
   X(111, SAMPLEINFO, "sampleinfo", 1, 1, kSM4TypeUint, 0x3F70, 0x4, (0x20)) \
   X(112, RESERVED1, "reserved1", 0, 0, kSM4TypeNone, 0x3F00, 0x0, ()) \
   X(113, HS_DECLS, "hs_decls", 0, 0, kSM4TypeNone, 0x0200, 0x0, ()) \
   X(114, HS_CONTROL_POINT_PHASE, "hs_control_point_phase", 0, 0, kSM4TypeNone, 0x0200, 0x0, ()) \
   X(115, HS_FORK_PHASE, "hs_fork_phase", 0, 0, kSM4TypeNone, 0x0200, 0x0, ()) \
   X(116, HS_JOIN_PHASE, "hs_join_phase", 0, 0, kSM4TypeNone, 0x0200, 0x0, ()) \
   X(117, EMIT_STREAM, "emit_stream", 0, 1, kSM4TypeNone, 0x0800, 0x0, (0x0)) \
   X(118, CUT_STREAM, "cut_stream", 0, 1, kSM4TypeNone, 0x0800, 0x0, (0x0)) \
   X(119, EMIT_THEN_CUT_STREAM, "emitThenCut_stream", 0, 1, kSM4TypeNone, 0x0800, 0x0, (0x0)) \
   X(120, INTERFACE_CALL, "interface_call", 0, 1, kSM4TypeUint, 0x3F00, 0x0, (0x0)) \
   X(121, BUFINFO, "bufinfo", 1, 1, kSM4TypeNone, 0x3F00, 0x4, (0x0)) \
   X(122, DERIV_RTX_COARSE, "deriv_rtx_coarse", 1, 1, kSM4TypeFloat, 0x1000, 0x5, (0x38)) \
   X(123, DERIV_RTX_FINE, "deriv_rtx_fine", 1, 1, kSM4TypeFloat, 0x1000, 0x5, (0x38)) \
   X(124, DERIV_RTY_COARSE, "deriv_rty_coarse", 1, 1, kSM4TypeFloat, 0x1000, 0x5, (0x38)) \
   X(125, DERIV_RTY_FINE, "deriv_rty_fine", 1, 1, kSM4TypeFloat, 0x1000, 0x5, (0x38)) \
   X(126, GATHER4_C, "gather4_c", 1, 4, kSM4TypeFloat, 0x3F00, 0x6, (0x20, 0x20, 0x40, 0x40)) \
   X(127, GATHER4_PO, "gather4_po", 1, 4, kSM4TypeFloat, 0x3F00, 0x4, (0x20, 0x20, 0x20, 0x40)) \
   X(128, GATHER4_PO_C, "gather4_po_c", 1, 5, kSM4TypeFloat, 0x3F00, 0x4, (0x20, 0x20, 0x20, 0x80, 0x40)) \
   X(129, RCP, "rcp", 1, 1, kSM4TypeFloat, 0x3F00, 0x5, (0x38)) \
   X(130, F32TOF16, "f32tof16", 1, 1, kSM4TypeFloat, 0x3F00, 0x4, (0x38)) \
   X(131, F16TOF32, "f16tof32", 1, 1, kSM4TypeFloat, 0x3F00, 0x4, (0x28)) \
   X(132, UADDC, "uaddc", 2, 2, kSM4TypeUint, 0x3F00, 0x4, (0x20, 0x20)) \
   X(133, USUBB, "usubb", 2, 2, kSM4TypeUint, 0x3F00, 0x4, (0x20, 0x20)) \
   X(134, COUNTBITS, "countbits", 1, 1, kSM4TypeUint, 0x3F00, 0x4, (0x20)) \
   X(135, FIRSTBIT_HI, "firstbit_hi", 1, 1, kSM4TypeUint, 0x3F00, 0x4, (0x20)) \
   X(136, FIRSTBIT_LO, "firstbit_lo", 1, 1, kSM4TypeUint, 0x3F00, 0x4, (0x20)) \
   X(137, FIRSTBIT_SHI, "firstbit_shi", 1, 1, kSM4TypeUint, 0x3F00, 0x4, (0x20)) \
   X(138, UBFE, "ubfe", 1, 3, kSM4TypeUint, 0x3F00, 0x4, (0x20, 0x20, 0x20)) \
   X(139, IBFE, "ibfe", 1, 3, kSM4TypeInt, 0x3F00, 0x4, (0x20, 0x20, 0x20)) \
   X(140, BFI, "bfi", 1, 4, kSM4TypeUint, 0x3F00, 0x4, (0x20, 0x20, 0x20, 0x20)) \
   X(141, BFREV, "bfrev", 1, 1, kSM4TypeUint, 0x3F00, 0x4, (0x20)) \
   X(142, SWAPC, "swapc", 2, 3, kSM4TypeUint, 0x3F00, 0x4, (0x20, 0x20, 0x20)) \
   X(143, DCL_STREAM, "dcl_stream", 0, 1, kSM4TypeNone, 0x0800, 0x0, (0x0)) \
   X(144, DCL_FUNCTION_BODY, "dcl_function_body", 0, 0, kSM4TypeNone, 0x3F00, 0x0, ()) \
   X(145, DCL_FUNCTION_TABLE, "dcl_function_table", 0, 0, kSM4TypeNone, 0x3F00, 0x0, ()) \
   X(146, DCL_INTERFACE, "dcl_interface", 0, 0, kSM4TypeNone, 0x3F00, 0x0, ()) \
   X(147, DCL_INPUT_CONTROL_POINT_COUNT, "dcl_input_control_point_count", 0, 0, kSM4TypeNone, 0x0600, 0x0, ()) \
   X(148, DCL_OUTPUT_CONTROL_POINT_COUNT, "dcl_output_control_point_count", 0, 0, kSM4TypeNone, 0x0200, 0x0, ()) \
   X(149, DCL_TESS_DOMAIN, "dcl_tess_domain", 0, 0, kSM4TypeNone, 0x0600, 0x0, ()) \
   X(150, DCL_TESS_PARTITIONING, "dcl_tess_partitioning", 0, 0, kSM4TypeNone, 0x0200, 0x0, ()) \
   X(151, DCL_TESS_OUTPUT_PRIMITIVE, "dcl_tess_output_primitive", 0, 0, kSM4TypeNone, 0x0200, 0x0, ()) \
   X(152, DCL_HS_MAX_TESSFACTOR, "dcl_hs_max_tessfactor", 0, 0, kSM4TypeNone, 0x0200, 0x0, ()) \
   X(153, DCL_HS_FORK_PHASE_INSTANCE_COUNT, "dcl_hs_fork_phase_instance_count", 0, 0, kSM4TypeNone, 0x0200, 0x0, ()) \
   X(154, DCL_HS_JOIN_PHASE_INSTANCE_COUNT, "dcl_hs_join_phase_instance_count", 0, 0, kSM4TypeNone, 0x0200, 0x0, ()) \
   X(155, DCL_THREAD_GROUP, "dcl_thread_group", 0, 0, kSM4TypeNone, 0x2088, 0x0, ()) \
   X(156, DCL_UAV_TYPED, "dcl_uav_typed", 0, 1, kSM4TypeNone, 0x3F00, 0x0, (0x0)) \
   X(157, DCL_UAV_RAW, "dcl_uav_raw", 0, 1, kSM4TypeNone, 0x3F88, 0x0, (0x0)) \
   X(158, DCL_UAV_STRUCTURED, "dcl_uav_structured", 0, 1, kSM4TypeNone, 0x3F88, 0x0, (0x0)) \
   X(159, DCL_TGSM_RAW, "dcl_tgsm_raw", 0, 1, kSM4TypeNone, 0x2000, 0x0, (0x0)) \
   X(160, DCL_TGSM_STRUCTURED, "dcl_tgsm_structured", 0, 1, kSM4TypeNone, 0x2088, 0x0, (0x0)) \
   X(161, DCL_RESOURCE_RAW, "dcl_resource_raw", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, (0x0)) \
   X(162, DCL_RESOURCE_STRUCTURED, "dcl_resource_structured", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, (0x0)) \
   X(163, LD_UAV_TYPED, "ld_uav_typed", 1, 2, kSM4TypeUint, 0x3F00, 0x4, (0x20, 0x20)) \
   X(164, STORE_UAV_TYPED, "store_uav_typed", 1, 2, kSM4TypeUint, 0x3F00, 0x4, (0x20, 0x20)) \
   X(165, LD_RAW, "ld_raw", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, (0x40, 0x20)) \
   X(166, STORE_RAW, "store_raw", 1, 2, kSM4TypeUint, 0x3F88, 0x4, (0x40, 0x20)) \
   X(167, LD_STRUCTURED, "ld_structured", 1, 3, kSM4TypeUint, 0x3FFF, 0x4, (0x40, 0x40, 0x20)) \
   X(168, STORE_STRUCTURED, "store_structured", 1, 3, kSM4TypeUint, 0x3F88, 0x4, (0x40, 0x40, 0x20)) \
   X(169, ATOMIC_AND, "atomic_and", 1, 2, kSM4TypeUint, 0x3F00, 0x400, (0x20, 0x40)) \
   X(170, ATOMIC_OR, "atomic_or", 1, 2, kSM4TypeUint, 0x3F00, 0x400, (0x20, 0x40)) \
   X(171, ATOMIC_XOR, "atomic_xor", 1, 2, kSM4TypeUint, 0x3F00, 0x400, (0x20, 0x40)) \
   X(172, ATOMIC_CMP_STORE, "atomic_cmp_store", 1, 3, kSM4TypeUint, 0x3F00, 0x400, (0x20, 0x40, 0x40)) \
   X(173, ATOMIC_IADD, "atomic_iadd", 1, 2, kSM4TypeInt, 0x3F00, 0x400, (0x20, 0x40)) \
   X(174, ATOMIC_IMAX, "atomic_imax", 1, 2, kSM4TypeInt, 0x3F00, 0x400, (0x20, 0x40)) \
   X(175, ATOMIC_IMIN, "atomic_imin", 1, 2, kSM4TypeInt, 0x3F00, 0x400, (0x20, 0x40)) \
   X(176, ATOMIC_UMAX, "atomic_umax", 1, 2, kSM4TypeUint, 0x3F00, 0x400, (0x20, 0x40)) \
   X(177, ATOMIC_UMIN, "atomic_umin", 1, 2, kSM4TypeUint, 0x3F00, 0x400, (0x20, 0x40)) \
   X(178, IMM_ATOMIC_ALLOC, "imm_atomic_alloc", 1, 1, kSM4TypeNone, 0x3F00, 0x400, (0x0)) \
   X(179, IMM_ATOMIC_CONSUME, "imm_atomic_consume", 1, 1, kSM4TypeNone, 0x3F00, 0x400, (0x0)) \
   X(180, IMM_ATOMIC_IADD, "imm_atomic_iadd", 2, 2, kSM4TypeInt, 0x3F00, 0x400, (0x20, 0x40)) \
   X(181, IMM_ATOMIC_AND, "imm_atomic_and", 2, 2, kSM4TypeUint, 0x3F00, 0x400, (0x20, 0x40)) \
   X(182, IMM_ATOMIC_OR, "imm_atomic_or", 2, 2, kSM4TypeUint, 0x3F00, 0x400, (0x20, 0x40)) \
   X(183, IMM_ATOMIC_XOR, "imm_atomic_xor", 2, 2, kSM4TypeUint, 0x3F00, 0x400, (0x20, 0x40)) \
   X(184, IMM_ATOMIC_EXCH, "imm_atomic_exch", 2, 2, kSM4TypeUint, 0x3F00, 0x400, (0x20, 0x40)) \
   X(185, IMM_ATOMIC_CMP_EXCH, "imm_atomic_cmp_exch", 2, 3, kSM4TypeUint, 0x3F00, 0x400, (0x20, 0x40, 0x40)) \
   X(186, IMM_ATOMIC_IMAX, "imm_atomic_imax", 2, 2, kSM4TypeInt, 0x3F00, 0x400, (0x20, 0x40)) \
   X(187, IMM_ATOMIC_IMIN, "imm_atomic_imin", 2, 2, kSM4TypeInt, 0x3F00, 0x400, (0x20, 0x40)) \
   X(188, IMM_ATOMIC_UMAX, "imm_atomic_umax", 2, 2, kSM4TypeUint, 0x3F00, 0x400, (0x20, 0x40)) \
   X(189, IMM_ATOMIC_UMIN, "imm_atomic_umin", 2, 2, kSM4TypeUint, 0x3F00, 0x400, (0x20, 0x40)) \
   X(190, SYNC, "sync", 0, 0, kSM4TypeNone, 0x3F88, 0x0, ()) \
   X(191, DADD, "dadd", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, (0x38, 0x38)) \
   X(192, DMAX, "dmax", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, (0x38, 0x38)) \
   X(193, DMIN, "dmin", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, (0x38, 0x38)) \
   X(194, DMUL, "dmul", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, (0x38, 0x38)) \
   X(195, DEQ, "deq", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, (0x38, 0x38)) \
   X(196, DGE, "dge", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, (0x38, 0x38)) \
   X(197, DLT, "dlt", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, (0x38, 0x38)) \
   X(198, DNE, "dne", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, (0x38, 0x38)) \
   X(199, DMOV, "dmov", 1, 1, kSM4TypeDouble, 0x3F00, 0x5, (0x38)) \
   X(200, DMOVC, "dmovc", 1, 3, kSM4TypeDouble, 0x3F00, 0x5, (0x20, 0x38, 0x38)) \
   X(201, DTOF, "dtof", 1, 1, kSM4TypeDouble, 0x3F00, 0x4, (0x38)) \
   X(202, FTOD, "ftod", 1, 1, kSM4TypeFloat, 0x3F00, 0x4, (0x38)) \
   X(203, EVAL_SNAPPED, "eval_snapped", 1, 2, kSM4TypeInt, 0x1000, 0x4, (0x20, 0x20)) \
   X(204, EVAL_SAMPLE_INDEX, "eval_sample_index", 1, 2, kSM4TypeUint, 0x1000, 0x4, (0x20, 0x40)) \
   X(205, EVAL_CENTROID, "eval_centroid", 1, 1, kSM4TypeNone, 0x1000, 0x4, (0x20)) \
   X(206, DCL_GS_INSTANCE_COUNT, "dcl_gs_instance_count", 0, 0, kSM4TypeNone, 0x0800, 0x0, ()) \
   X(207, ABORT, "abort", 0, 0, kSM4TypeNone, 0x3F00, 0x0, ()) \
   X(208, DEBUG_BREAK, "debug_break", 0, 0, kSM4TypeNone, 0x3F00, 0x0, ()) \
   X(209, RESERVED0, "reserved0", 0, 0, kSM4TypeNone, 0x3F00, 0x0, ()) \
   X(210, DDIV, "ddiv", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, (0x38, 0x38)) \
   X(211, DFMA, "dfma", 1, 3, kSM4TypeDouble, 0x3F00, 0x5, (0x38, 0x38, 0x38)) \
   X(212, DRCP, "drcp", 1, 1, kSM4TypeDouble, 0x3F00, 0x5, (0x38)) \
   X(213, MSAD, "msad", 1, 3, kSM4TypeUint, 0x3F00, 0x4, (0x20, 0x20, 0x20)) \
   X(214, DTOI, "dtoi", 1, 1, kSM4TypeDouble, 0x3F00, 0x4, (0x38)) \
   X(215, DTOU, "dtou", 1, 1, kSM4TypeDouble, 0x3F00, 0x4, (0x38)) \
   X(216, ITOD, "itod", 1, 1, kSM4TypeInt, 0x3F00, 0x4, (0x28)) \
   X(217, UTOD, "utod", 1, 1, kSM4TypeUint, 0x3F00, 0x4, (0x20))

// Takes each value from the first column of the list rather than from the order of the rows:
// SM4_OP_ADD is 0 and SM4_OP_UTOD is 217. The values are those of the token format, so they must
// not be renumbered.
enum SM4Opcode : uint32_t {
// The row for mov becomes SM4_OP_MOV = 54. Since id is pasted, the preprocessor does not expand it
// first, so a macro that happens to be called MIN or DISCARD cannot change the enumerator's name.
#define SM4_OPCODE_ENUM(op, id, name, nd, ns, type, stages, flags, srcs) SM4_OP_##id = op,
   SM4_OPCODES(SM4_OPCODE_ENUM)
#undef SM4_OPCODE_ENUM
};

// One past the last opcode: it sizes the table and is the first number that the lookup refuses. A
// new opcode needs a row at the end of the list and this count raised with it.
inline constexpr uint32_t kSM4NumOpcodes = 218;
// Walks the list at compile time and compares the final count with the constant, so a row that is
// missing, repeated or out of order stops the build.
static_assert([] {
   uint32_t n = 0;
// While the rows are in order, n equals the next expected opcode and grows by 1. If row 5 were
// missing, row 6 would meet n = 5 and add 1000; from then on no opcode can equal n, so the sum
// cannot end at 218.
#define SM4_OPCODE_COUNT(op, id, name, nd, ns, type, stages, flags, srcs) n += (op) == n ? 1 : 1000;
   SM4_OPCODES(SM4_OPCODE_COUNT)
#undef SM4_OPCODE_COUNT
   return n;
}() == kSM4NumOpcodes, "the list holds opcodes 0..217 in order");
// The opcode number alone does not identify the instruction here. A reader must extract the
// sub-operation from the token and pass it along with the opcode, both for the row and for the
// operand rule on 64-bit immediates.
inline constexpr uint32_t kSM4OpcodeExtension = 107;
// The four-bit field can hold 0 to 15, so 3 to 15 can occur in a token. The lookup returns null
// for them, and callers must be ready for that.
inline constexpr uint32_t kSM4NumExtOpcodes = 3;
// Sub-operations of the extension opcode (opcode-token bits 11-14).
enum : uint32_t {
   // The values index the extension rows, so their order there must be idiv, dfrc, drsq. This one
   // is an integer divide with two destinations and takes no 64-bit immediate.
   kSM4ExtIdiv = 0,
   // This and the next one are the double sub-operations, whose source may be a 64-bit immediate.
   kSM4ExtDfrc = 1,
   kSM4ExtDrsq = 2,
};
// Fails when a sub-operation is appended without raising the count. The row itself must be added
// by hand as well: a short initialiser would leave a zeroed row with a null name.
static_assert(kSM4ExtDrsq + 1 == kSM4NumExtOpcodes);

// Token program-type field of the version token.
enum : uint32_t {
   // The numbering differs from the stage bits: pixel is 0 here but bit 2 of a 4.0 mask, and
   // vertex is 1 here but bit 0. Shifting 1 by this field therefore does not give a stageMask bit;
   // a mapping by version and stage is needed.
   SM4_TOKEN_PIXEL = 0, SM4_TOKEN_VERTEX = 1, SM4_TOKEN_GEOMETRY = 2,
   // The operand rule compares the program type with compute alone, to admit thread-group memory.
   // It does not check that the value is in range, so an unknown type is treated like the other
   // non-compute stages.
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
