// Shared core of the Direct3D 9 (shader model 1-3) translators.
//
// Every SM1-3 translator (vertex, ps_1_x, ps_2_0 to ps_3_0) and the generated
// transform-and-lighting shader keep their per-translation state in a record
// that begins with a `ShaderTransContext`: the emitter, the block-nesting
// stack, the per-instruction scratch temporaries and the loop state. The
// helpers declared here turn the SM1-3 instructions that have no one-to-one
// TARGI counterpart into short TARGI sequences.
//
// The token streams are the guest's. Nothing a stream can contain stops the
// process: every rule a stream can break makes a function return false, and
// the translator then abandons the shader.
#pragma once

#include <cstdint>

#include "lib/svga/shaderSM3.h"
#include "public/qelBuild.h"
#include "public/targiEmit.h"

// SM1-3 register types (bits 28-30 of a parameter token, bits 11-12 as 3-4).
enum : uint32_t {
   SHADER_SM3_REG_LOOP = 15,
   SHADER_SM3_REG_LABEL = 18,
   SHADER_SM3_REG_PREDICATE = 19,
};

inline uint32_t ShaderTrans_RegisterType(uint32_t token) { return ((token >> 28) & 7) | ((token >> 8) & 0x18); }

// A sampler register is a source only as the sampler of a texture read
// (texld, texldd, texldl: the second source); anywhere else the shader is
// refused, as no instruction computes with a sampler.
inline bool ShaderTrans_SamplerSourceAllowed(uint32_t opcode, uint32_t position)
{
   opcode &= 0xFFFF;
   return (opcode == 66 || opcode == 93 || opcode == 95) && position == 1;
}
inline uint32_t ShaderTrans_RegisterNumber(uint32_t token) { return token & 0x7FF; }
// Comparison of an instruction token: 1 GT, 2 EQ, 3 GE, 4 LT, 5 NE, 6 LE.
inline uint32_t ShaderTrans_Comparison(uint32_t token) { return (token >> 16) & 7; }

enum : uint32_t {
   SHADERTRANS_MAX_NESTING = 64,
   SHADERTRANS_MAX_SCRATCH = 16,
   SHADERTRANS_MAX_LOOPS = 4,
   SHADERTRANS_LABEL_COUNT = 2048,  // label numbers are 11 bits
};

// Room that must stay free in the emitter before one more guest instruction
// (and the translator's epilogue) may be translated. One instruction adds at
// most a handful of immediates, a few dozen words and, through the scratch
// pool, loop counters and helper temporaries, at most about twenty TEMPs;
// the word margin also covers the declarations and immediates that are only
// written when the program is finished.
enum : uint32_t {
   SHADERTRANS_IMM_MARGIN = 64,
   SHADERTRANS_TEMP_MARGIN = 256,
   SHADERTRANS_WORD_MARGIN = 65536,
};

struct ShaderTransCondStack {
   uint32_t entries[SHADERTRANS_MAX_NESTING];  // the SM1-3 opcode that opened each block
   uint32_t depth;
};

struct ShaderTransLoopLevel {
   TARGIOperand counter;  // TEMP: x iterations left, y the loop's aL (loop only)
   TARGIOperand source;   // the integer constant the loop was opened with
   uint8_t isLoop;        // 1 loop, 0 rep
};

struct ShaderTransLoopState {
   TARGIOperand loopReg;    // aL: NULL until first use, then TEMP
   uint8_t loopRegCurrent;  // aL holds the innermost loop's value
   ShaderTransLoopLevel levels[SHADERTRANS_MAX_LOOPS];
   uint32_t loopDepth;
};

struct ShaderTransContext {
   TARGIEmitContext *emitter;  // not owned
   uint8_t inSubroutine;
   TARGIOperand scratch[SHADERTRANS_MAX_SCRATCH];
   uint32_t scratchUsed;
   ShaderTransLoopState loops;
   ShaderTransCondStack cond;
   // Flow bookkeeping of the guest stream (see ShaderTrans_CheckFlow).
   uint64_t elseSeen;       // bit d: the block at depth d has had its else
   uint8_t functionEnded;   // the current function (main or subroutine) met its ret
   uint64_t labelsDefined[SHADERTRANS_LABEL_COUNT / 64];
};

// A failed translation. The debug build names the place that refused it.
#if QEL_BUILD_DEBUG
void ShaderTrans_LogFailure(const char *function, int line);
#define SHADERTRANS_FAIL() (ShaderTrans_LogFailure(__func__, __LINE__), false)
#else
#define SHADERTRANS_FAIL() false
#endif

// ---------------------------------------------------------------- nesting, scratch, flow
bool ShaderTrans_OpenConditional(ShaderTransCondStack *cond, uint32_t opcode);
bool ShaderTrans_CloseConditional(ShaderTransCondStack *cond, uint32_t opcode);
bool ShaderTrans_AllConditionalsClosed(const ShaderTransCondStack *cond);
bool ShaderTrans_AllLabelRefsResolved(const TARGIEmitContext *emitter);
TARGIOperand ShaderTrans_GetScratchTemp(ShaderTransContext *ctx);
void ShaderTrans_ResetScratchTemps(ShaderTransContext *ctx);
uint32_t ShaderTrans_SamplerTypeToDimension(uint32_t samplerType);

// The flow rules every translator applies to each guest instruction before it
// translates it (opcode 0xFFFF for the end token): else only inside an if
// without one, breaks only inside a loop or rep, ret only with no block open,
// nothing but nop, comments, definitions and labels between a function's ret
// and the next label, and no subroutine open at the end. False fails the
// shader. A ret that passes marks the current function ended; the translator
// closes a subroutine (ENDSUB, inSubroutine cleared) itself.
bool ShaderTrans_CheckFlow(ShaderTransContext *ctx, uint32_t opcode);

// False when the emitter is too close to one of its limits (immediates, TEMP
// indices, program length) for another instruction and an epilogue. Called
// before every guest instruction and before the epilogue.
bool ShaderTrans_CheckLimits(const ShaderTransContext *ctx);

// ---------------------------------------------------------------- loops
bool ShaderTrans_BeginLoop(ShaderTransLoopState *loops, TARGIEmitContext *emitter, uint32_t regType,
                           uint32_t regNum, uint32_t kind, TARGIOperand source);
bool ShaderTrans_EndLoop(ShaderTransLoopState *loops, TARGIEmitContext *emitter, uint32_t kind);
TARGIOperand ShaderTrans_ReadLoopRegister(ShaderTransLoopState *loops, TARGIEmitContext *emitter);
TARGIOperand ShaderTrans_GetLoopRegister(ShaderTransLoopState *loops, TARGIEmitContext *emitter);
void ShaderTrans_InvalidateLoopRegister(ShaderTransLoopState *loops);

// ---------------------------------------------------------------- instruction helpers
void ShaderTrans_MATRIX(TARGIEmitContext *emitter, uint32_t columns, uint32_t rows, const TARGIOperand *rowOps,
                        TARGIOperand dst, TARGIOperand src);
bool ShaderTrans_CALL(ShaderTransContext *ctx, uint32_t labelToken);
bool ShaderTrans_LABEL(ShaderTransContext *ctx, const ShaderInstructionSM3 &inst);
void ShaderTrans_CMP(TARGIEmitContext *emitter, TARGIOperand dst, TARGIOperand src0, TARGIOperand src1,
                     TARGIOperand src2);
void ShaderTrans_NRM(TARGIEmitContext *emitter, TARGIOperand dst, TARGIOperand src);
// if on a boolean constant (cond's negate flag set for "not") or on the
// predicate (cond's non-zero-test flag giving the sense); an integer test.
void ShaderTrans_IF(TARGIEmitContext *emitter, uint32_t condToken, TARGIOperand cond);
bool ShaderTrans_CALLNZ(ShaderTransContext *ctx, uint32_t labelToken, uint32_t condToken, TARGIOperand cond);
void ShaderTrans_SETP(TARGIEmitContext *emitter, uint32_t instToken, const TARGIOperand src[2], TARGIOperand dst);
void ShaderTrans_IFC(TARGIEmitContext *emitter, uint32_t instToken, const TARGIOperand src[2]);
void ShaderTrans_BREAKC(TARGIEmitContext *emitter, uint32_t instToken, const TARGIOperand src[2]);
void ShaderTrans_BREAKP(TARGIEmitContext *emitter, TARGIOperand pred);
void ShaderTrans_RCP(TARGIEmitContext *emitter, bool vs10, TARGIOperand dst, TARGIOperand src);
void ShaderTrans_RSQ(TARGIEmitContext *emitter, bool vs10, TARGIOperand dst, TARGIOperand src);
void ShaderTrans_LOG(TARGIEmitContext *emitter, bool vs10, TARGIOperand dst, TARGIOperand src);
void ShaderTrans_SINCOS(TARGIEmitContext *emitter, TARGIOperand dst, TARGIOperand src);
void ShaderTrans_CRS(TARGIEmitContext *emitter, const TARGIOperand src[2], TARGIOperand dst);
void ShaderTrans_DST(TARGIEmitContext *emitter, TARGIOperand dst, TARGIOperand src0, TARGIOperand src1);
void ShaderTrans_TEXKILL(TARGIEmitContext *emitter, uint32_t mask, TARGIOperand src);

// ---------------------------------------------------------------- texture sampling
struct StateFFPKey;
struct StateFFPKeyTexStage;

// One texture read (opcode 66 texld, 93 texldd, 95 texldl; control: 1
// projected, 2 biased, only for 66). `src` holds the coordinate, the SAMP
// operand with the guest's sampler swizzle and, for texldd, the two
// gradients. The stage record says whether the result is decoded from sRGB
// or whether the texels are fetched and filtered in the shader (the emulated
// bump formats); callers without one pass a record of zeroes. Every
// temporary is released before the call returns.
void ShaderTrans_TEX(TARGIEmitContext *emitter, uint32_t opcode, uint32_t control, uint32_t dimension,
                     uint32_t compare, const StateFFPKeyTexStage *stage, TARGIOperand dst, const TARGIOperand *src);
// The operand to use for a vertex input from now on: a TEMP holding the
// input converted to float when the key's first element of that usage and
// index has an integer conversion code, else `input` unchanged.
TARGIOperand ShaderTrans_ConvertVertexInput(TARGIEmitContext *emitter, const StateFFPKey *key, uint32_t usage,
                                            uint32_t usageIndex, TARGIOperand input);

// Pieces of the emulated path. Component masks select coordinate components
// (u 1, v 2, w 4); axis masks select texel-pair components (5 u, 10 v, 15
// both). A texel pair holds the integer u and v of the first texel in x and
// y and those of the second in z and w.
TARGIOperand ShaderTrans_RestrictSwizzleToMask(uint32_t mask, TARGIOperand op);
void ShaderTrans_EmitTexelPair(TARGIEmitContext *emitter, uint32_t mask, TARGIOperand c, TARGIOperand size,
                               TARGIOperand first, TARGIOperand second, TARGIOperand weight);
void ShaderTrans_EmitWrapTexelPair(TARGIEmitContext *emitter, uint32_t mask, TARGIOperand c, TARGIOperand size,
                                   TARGIOperand first, TARGIOperand second, TARGIOperand weight);
void ShaderTrans_EmitMirrorTexelPair(TARGIEmitContext *emitter, uint32_t axes, TARGIOperand c, TARGIOperand size,
                                     TARGIOperand pair, TARGIOperand weights);
void ShaderTrans_EmitClampTexelPair(TARGIEmitContext *emitter, uint32_t axes, TARGIOperand c, TARGIOperand size,
                                    TARGIOperand pair, TARGIOperand weights);
// `outside` receives one flag per tap: x (u1, v1), y (u2, v1), z (u2, v2), w (u1, v2).
void ShaderTrans_EmitBorderTexelPair(TARGIEmitContext *emitter, uint32_t axes, TARGIOperand c, TARGIOperand size,
                                     TARGIOperand pair, TARGIOperand weights, TARGIOperand outside);
void ShaderTrans_SelectNearestTexel(TARGIEmitContext *emitter, TARGIOperand pair, TARGIOperand weights);
void ShaderTrans_CopyXYToZW(TARGIEmitContext *emitter, uint32_t flags, TARGIOperand dst, TARGIOperand src);
// Raw texels (unsigned channel values; CxV8U8 signed normalised) to values,
// in place, on the component groups `mask` asks for.
void ShaderTrans_DecodeX8L8V8U8(TARGIEmitContext *emitter, uint32_t mask, TARGIOperand texel);
void ShaderTrans_DecodeCxV8U8(TARGIEmitContext *emitter, uint32_t mask, TARGIOperand texel);
void ShaderTrans_DecodeA2W10V10U10(TARGIEmitContext *emitter, uint32_t mask, TARGIOperand texel);

// ---------------------------------------------------------------- operand shaping (shared with the translators)
// The operand with its swizzle's component in `slot` (0 x .. 3 w) in all four slots.
TARGIOperand ShaderTrans_Replicate(TARGIOperand op, uint32_t slot);
// The operand with `swizzle` (slot i in bits 2i..2i+1) applied on top of its own.
TARGIOperand ShaderTrans_Swizzle(TARGIOperand op, uint32_t swizzle);
TARGIOperand ShaderTrans_WithMask(TARGIOperand op, uint32_t mask);

// ---------------------------------------------------------------- semantic scans and the vertex-to-pixel linkage
// Direct3D 9 declaration usages 0 (POSITION) to 13 (SAMPLE); 14 marks an
// entry nothing declared.
enum : uint32_t {
   SHADERTRANS_USAGE_POSITION = 0,
   SHADERTRANS_USAGE_PSIZE = 4,
   SHADERTRANS_USAGE_TEXCOORD = 5,
   SHADERTRANS_USAGE_COLOR = 10,
   SHADERTRANS_USAGE_FOG = 11,
   SHADERTRANS_USAGE_MAX = 13,
   SHADERTRANS_USAGE_UNUSED = 14,
};

enum : uint32_t {
   SHADERTRANS_VS_OUTPUTS = 15,
   SHADERTRANS_VS_INPUTS = 16,
   SHADERTRANS_PS3_INPUTS = 10,
   SHADERTRANS_LINK_NONE = 255,  // layout byte: the vertex stage feeds nothing
};

struct ShaderTransSemantic {
   uint32_t usage;       // 0..13, or SHADERTRANS_USAGE_UNUSED
   uint8_t usageIndex;   // 0..15
};

struct PS3InputSignature {
   ShaderTransSemantic inputs[SHADERTRANS_PS3_INPUTS];  // v0..v9
   uint8_t faceDeclared;
   uint8_t positionDeclared;
   uint8_t relativeAddressing;
};

// Vertex-stage output register of each pixel input, 255 for none.
struct PS2InputRegLayout {
   uint8_t color[2];      // v0, v1
   uint8_t texcoord[8];   // t0..t7
};
struct PS3InputRegLayout {
   uint8_t inputs[SHADERTRANS_PS3_INPUTS];  // v0..v9
   uint8_t face;
   uint8_t position;
   uint8_t relativeAddressing;  // 1 when v#[aL] occurs
};
static_assert(sizeof(PS2InputRegLayout) == 10);
static_assert(sizeof(PS3InputRegLayout) == 13);

// The declarations of a ps_3_0 stream: usages of v0..v9, vFace, vPos, and
// whether any source is relatively addressed. False for a stream the reader
// refuses or a bad or repeated declaration.
bool ShaderTrans_ScanPS3Inputs(uint32_t tokenCount, const uint32_t *tokens, PS3InputSignature *signature);

// Semantics of a vertex shader's output slots and input registers, without
// translating it; `addPSize` adds (PSIZE, 0) in the first free output slot
// unless one is there. On false the entries hold what was filled so far.
bool ShaderTrans_ScanVSSemantics(uint32_t tokenCount, const uint32_t *tokens, bool addPSize,
                                 ShaderTransSemantic outputs[SHADERTRANS_VS_OUTPUTS],
                                 ShaderTransSemantic inputs[SHADERTRANS_VS_INPUTS]);

// Layouts. Each writes every byte of its layout.
void PS2InputRegLayoutForFFP(PS2InputRegLayout *layout);
void PS2InputRegLayoutForVS(const ShaderTransSemantic vsOutputs[SHADERTRANS_VS_OUTPUTS], PS2InputRegLayout *layout);
void PS3InputRegLayoutForFFP(const PS3InputSignature *signature, PS3InputRegLayout *layout);
void PS3InputRegLayoutForVS(const PS3InputSignature *signature,
                            const ShaderTransSemantic vsOutputs[SHADERTRANS_VS_OUTPUTS], PS3InputRegLayout *layout);
// Bit r set when input register v r has a declaration element of the same
// usage and usage index; `elements` holds `count` records of nine words.
void VSInputRegMaskForVertexDecl(const ShaderTransSemantic vsInputs[SHADERTRANS_VS_INPUTS], uint32_t count,
                                 const uint32_t *elements, uint16_t *mask);

// Diagnosis: the records through Warning, one line each.
void PS2InputRegLayoutDump(const PS2InputRegLayout *layout);
void PS3InputSignatureDump(const PS3InputSignature *signature);
void VS3OutputSignatureDump(const ShaderTransSemantic vsOutputs[SHADERTRANS_VS_OUTPUTS]);
void PS3InputRegLayoutDump(const PS3InputRegLayout *layout);

// ---------------------------------------------------------------- the ps_2_0, ps_2_x and ps_3_0 translator
struct StateFFPKeyPS;
struct Shim3DHostCaps;

// Translates a guest ps_2_0, ps_2_x or ps_3_0 token stream into a fresh pixel
// emitter, with the fixed-function alpha test, fog and sRGB output after the
// shader. `key` is the whole key (its first word gives the fog flags),
// `keyPS` its pixel part; caps bytes 4 (vFace as +-1.0), 6 (known shaders) and
// 8 (the ps_2 layout) are read. True when the program is complete up to END;
// the caller finishes the emitter. On false the caller destroys it.
bool ShaderTrans_TranslatePS(TARGIEmitContext *emitter, const StateFFPKey *key, const StateFFPKeyPS *keyPS,
                             uint32_t tokenCount, const uint32_t *tokens, const Shim3DHostCaps *caps);
