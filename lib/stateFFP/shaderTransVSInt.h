// Internal state of the vertex-shader translator, shared by its frame
// (shaderTransVSMain.cpp) and its per-instruction translation
// (shaderTransVSInst.cpp).
#pragma once

#include <cstdint>

#include "lib/stateFFP/shaderTransVS.h"

struct StateFFPKey;

enum : uint32_t {
   SHADERTRANS_VS_TEMPS = 32,
   SHADERTRANS_VS_CONSTS = 256,
   SHADERTRANS_VS_INTS = 16,
   SHADERTRANS_VS_BOOLS = 16,
   SHADERTRANS_VS_SAMPLERS = 4,
   SHADERTRANS_VS_TEXCOORDS = 8,
   SHADERTRANS_VS_COLORS = 2,
   SHADERTRANS_VS30_OUTPUTS = 12,
};

// SM1-3 register types the vertex translator tells apart.
enum : uint32_t {
   VSREG_TEMP = 0,
   VSREG_INPUT = 1,
   VSREG_CONST = 2,
   VSREG_ADDR = 3,
   VSREG_RASTOUT = 4,
   VSREG_ATTROUT = 5,
   VSREG_OUTPUT = 6, // oT# before vs_3_0, o# in vs_3_0
   VSREG_CONSTINT = 7,
   VSREG_COLOROUT = 8,
   VSREG_SAMPLER = 10,
   VSREG_CONSTBOOL = 14,
   VSREG_LOOP = 15,
   VSREG_LABEL = 18,
   VSREG_PREDICATE = 19,
};

enum : uint32_t {
   SHADERTRANS_VS10 = 0xFFFE0100u,
   SHADERTRANS_VS20 = 0xFFFE0200u,
   SHADERTRANS_VS30 = 0xFFFE0300u,
};

// Every operand entry is empty (file NULL) until the shader declares or
// first uses the register.
struct ShaderTransVSState {
   ShaderTransContext base; // leads, as in every SM1-3 translator state
   const StateFFPKey *key;  // never null (a zero key stands in)
   ShaderTransSemantic outputSemantics[SHADERTRANS_VS_OUTPUTS]; // vs_3_0 with linkage
   ShaderReaderSM3 reader;
   uint8_t constsRelative;
   uint8_t inputsRelative;
   uint8_t outputsRelative;
   uint8_t epilogueDone;
   uint8_t inputsDeclared; // the stream has an input dcl
   TARGIOperand inputs[SHADERTRANS_VS_INPUTS];
   TARGIOperand constRefs[SHADERTRANS_VS_CONSTS];
   TARGIOperand defConsts[SHADERTRANS_VS_CONSTS];
   TARGIOperand boolConsts[SHADERTRANS_VS_BOOLS];
   TARGIOperand intConsts[SHADERTRANS_VS_INTS];
   TARGIOperand samplers[SHADERTRANS_VS_SAMPLERS];
   TARGIOperand fog;
   TARGIOperand colors[SHADERTRANS_VS_COLORS];
   TARGIOperand texcoords[SHADERTRANS_VS_TEXCOORDS];
   TARGIOperand outputs[SHADERTRANS_VS30_OUTPUTS];
   TARGIOperand position;     // what oPos writes go to
   TARGIOperand pointSize;    // oPts: a TEMP, x is the size
   TARGIOperand realPosition; // the position output while `position` is a TEMP
   TARGIOperand temps[SHADERTRANS_VS_TEMPS];
   TARGIOperand addr;
   TARGIOperand pred;
   uint32_t samplerDim[SHADERTRANS_VS_SAMPLERS];
   uint8_t samplerCompare[SHADERTRANS_VS_SAMPLERS];
   uint8_t linkage;
   uint8_t integerInputs;
   uint32_t inputDecls[SHADERTRANS_VS_INPUTS][2]; // declaration token, register token
   uint32_t numInputDecls;
};

// The epilogue: copies of outputs written through the indexable array, the
// point size, the position and the clip distances. False when the point size
// has no output register to go to.
bool ShaderTrans_EmitVSEpilogue(ShaderTransVSState *s);
bool ShaderTrans_EmitVSPointSize(ShaderTransVSState *s);

// File-local names of the translator, shared by its two sources.
namespace shadertransvs {

// The user clip planes of the key: bit p is plane p.
uint32_t ClipPlaneMask(const ShaderTransVSState *s);
bool IsVS30(const ShaderTransVSState *s);
// A fresh TEMP register (identity swizzle, mask xyzw).
TARGIOperand NewTemp(TARGIEmitContext *emitter);
// The register in `slot`, a fresh TEMP stored there on first use.
TARGIOperand TempOnFirstUse(TARGIEmitContext *emitter, TARGIOperand *slot);
void Emit(TARGIEmitContext *e, uint32_t opcode, uint32_t numDst, const TARGIOperand *dst,
          uint32_t numSrc, const TARGIOperand *src);
TARGIOperand ImmFloat4(TARGIEmitContext *e, float x, float y, float z, float w);

bool ConvertSrcBaseReg(ShaderTransVSState *s, uint32_t token, TARGIOperand *op);
bool TranslateSrcReg(ShaderTransVSState *s, uint64_t tokens, TARGIOperand *op);
bool TranslateInstruction(ShaderTransVSState *s, const ShaderOpcodeInfoSM3 &info,
                          const ShaderInstructionSM3 &inst);

} // namespace shadertransvs
