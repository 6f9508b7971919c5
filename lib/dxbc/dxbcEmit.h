// DXBC token emitter: writes Direct3D 10/11 programs in the tokenized
// format that the SM4/5 parser reads, from the same SM4Instruction and
// SM4Operand records that the parser produces.
//
// A program body is written into four token streams (stream 0 first);
// the container writer (dxbcSerialize.h) wraps them with signatures. The
// streams grow in pool DX11Renderer. The constructors below are pure and
// own nothing; the encoders append one record at its stream's end.
//
//    DXBCStreamSet set;
//    DXBCStreams_Init(&set);
//    SM4Instruction mov = DXBCEmit_Instr(54, DXBCEmit_Dst(DXBCEmit_WithMask(0xF, out0)),
//                                        DXBCEmit_Swizzle(0, 1, 2, 3, in0));
//    DXBCEmit_EncodeInstruction(&set, 0, mov);
//    ...
//    DXBCStreams_Free(&set);
#pragma once

#include <cstdint>

#include "public/shaderSM4.h"

inline constexpr uint32_t kDXBCNumStreams = 4;

struct DXBCTokenStream {
   uint32_t *words;
   uint32_t count;
   uint32_t capacity;
};

// Program types of the token format (the version token's field), not the
// parser's SM4ProgramType numbering.
enum : uint32_t {
   DXBC_PROGRAM_PIXEL = 0,
   DXBC_PROGRAM_VERTEX = 1,
   DXBC_PROGRAM_GEOMETRY = 2,
   DXBC_PROGRAM_HULL = 3,
   DXBC_PROGRAM_DOMAIN = 4,
   DXBC_PROGRAM_COMPUTE = 5,
};

// Bit 0 of featureFlags: the program uses double-precision operations.
inline constexpr uint32_t kDXBCFeatureDoubles = 1u << 0;

struct DXBCStreamSet {
   DXBCTokenStream streams[kDXBCNumStreams];
   uint32_t programType;   // DXBC_PROGRAM_*; the container reads its low 16 bits
   uint32_t featureFlags;
};

// ---- streams ---------------------------------------------------------------

void DXBCStreams_Init(DXBCStreamSet *set);
void DXBCStreams_Free(DXBCStreamSet *set);
void DXBCStreams_SetProgramType(DXBCStreamSet *set, uint32_t type);
// Append a word; the result is its position.
uint32_t DXBCStream_Push(DXBCTokenStream *stream, uint32_t word);
uint32_t DXBCStreams_Push(DXBCStreamSet *set, uint32_t stream, uint32_t word);
// Appends a zero word to be patched later; the result is its position.
uint32_t DXBCStreams_Reserve(DXBCStreamSet *set, uint32_t stream);
// Overwrites a word already written (position below the stream's count).
void DXBCStreams_Patch(DXBCStreamSet *set, uint32_t stream, uint32_t position, uint32_t word);
// Appends stream 3 to stream 2 and leaves stream 3 empty.
void DXBCStreams_MergeLast(DXBCStreamSet *set);
// (words of the four streams + 4096) x 4: the output size that the
// container writer is given for this set.
uint64_t DXBCStreams_MaxBytes(const DXBCStreamSet *set);

// ---- operand constructors --------------------------------------------------

SM4Operand DXBCEmit_Operand(uint32_t type);
SM4Operand DXBCEmit_ImmUint(uint32_t value);
SM4Operand DXBCEmit_ImmFloat(float value);
SM4Operand DXBCEmit_ImmUint4(uint32_t x, uint32_t y, uint32_t z, uint32_t w);
SM4Operand DXBCEmit_ImmFloat4(float x, float y, float z, float w);
// Two doubles as four words (low word of x first).
SM4Operand DXBCEmit_Imm64(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);
SM4Operand DXBCEmit_WithMask(uint32_t mask, SM4Operand op);
SM4Operand DXBCEmit_AndMask(uint32_t mask, SM4Operand op);
SM4Operand DXBCEmit_Select(uint32_t component, SM4Operand op);
SM4Operand DXBCEmit_Swizzle(uint32_t x, uint32_t y, uint32_t z, uint32_t w, SM4Operand op);
SM4Operand DXBCEmit_Replicate(uint32_t component, SM4Operand op);
SM4Operand DXBCEmit_Abs(SM4Operand op);
SM4Operand DXBCEmit_Neg(SM4Operand op);
SM4Operand DXBCEmit_Index0(uint32_t value, SM4Operand op);
SM4Operand DXBCEmit_Index1(uint32_t value, SM4Operand op);
// The register operand must be an `r` or `x` register selecting one
// component (DXBCEmit_Select).
SM4Operand DXBCEmit_Index0Relative(uint32_t offset, SM4Operand op, const SM4Operand &reg);
SM4Operand DXBCEmit_Index1Relative(uint32_t offset, SM4Operand op, const SM4Operand &reg);

// ---- instruction constructors ----------------------------------------------

// One or two destinations, to tell the shapes apart.
struct DXBCEmitDst {
   SM4Operand op[2];
   uint32_t count;
};
DXBCEmitDst DXBCEmit_Dst(const SM4Operand &d0);
DXBCEmitDst DXBCEmit_Dst(const SM4Operand &d0, const SM4Operand &d1);

// A zeroed record with the opcode and the operands. Shapes (destinations /
// sources): 0/0, 0/1, 0/2, 1/0 .. 1/5, 2/1 .. 2/3.
SM4Instruction DXBCEmit_Instr(uint32_t opcode);
SM4Instruction DXBCEmit_Instr(uint32_t opcode, const SM4Operand &s0);
SM4Instruction DXBCEmit_Instr(uint32_t opcode, const SM4Operand &s0, const SM4Operand &s1);
SM4Instruction DXBCEmit_Instr(uint32_t opcode, const DXBCEmitDst &dst);
SM4Instruction DXBCEmit_Instr(uint32_t opcode, const DXBCEmitDst &dst, const SM4Operand &s0);
SM4Instruction DXBCEmit_Instr(uint32_t opcode, const DXBCEmitDst &dst, const SM4Operand &s0,
                              const SM4Operand &s1);
SM4Instruction DXBCEmit_Instr(uint32_t opcode, const DXBCEmitDst &dst, const SM4Operand &s0,
                              const SM4Operand &s1, const SM4Operand &s2);
SM4Instruction DXBCEmit_Instr(uint32_t opcode, const DXBCEmitDst &dst, const SM4Operand &s0,
                              const SM4Operand &s1, const SM4Operand &s2, const SM4Operand &s3);
SM4Instruction DXBCEmit_Instr(uint32_t opcode, const DXBCEmitDst &dst, const SM4Operand &s0,
                              const SM4Operand &s1, const SM4Operand &s2, const SM4Operand &s3,
                              const SM4Operand &s4);

// Setters: opData[0]; the zero/non-zero test (1 for non-zero); the
// saturate byte; the system-value name (opData[6]); the texel offsets.
void DXBCEmit_SetControl(SM4Instruction *inst, uint32_t control);
void DXBCEmit_SetTest(SM4Instruction *inst, bool nonZero);
void DXBCEmit_SetSaturate(SM4Instruction *inst, bool saturate);
void DXBCEmit_SetSystemValue(SM4Instruction *inst, uint32_t name);
void DXBCEmit_SetTexelOffsets(SM4Instruction *inst, int8_t u, int8_t v, int8_t w);

// ---- encoders ----------------------------------------------------------------

// Appends the instruction's tokens: opcode token, extended opcode tokens,
// the opcode data read before the operands, the operands, the words read
// after them. Every field that the parser keeps is written at the position
// the parser reads it from, so a parsed record encodes back to itself.
void DXBCEmit_EncodeInstruction(DXBCStreamSet *set, uint32_t stream, const SM4Instruction &inst);
// Each returns the number of words appended.
uint32_t DXBCEmit_EncodeOperand(DXBCStreamSet *set, uint32_t stream, const SM4Operand &op);
uint32_t DXBCEmit_EncodeOperandToken(DXBCStreamSet *set, uint32_t stream, uint32_t rep0,
                                     uint32_t rep1, const SM4Operand &op);
uint32_t DXBCEmit_EncodeIndex(DXBCStreamSet *set, uint32_t stream, const SM4OperandIndex &index);
