// Generated texture-stage pixel shader: the Direct3D 9 texture-stage cascade
// (up to eight stages, each sampling its texture and combining its
// arguments with a colour and an alpha operation), then alpha test, specular
// add and fog, sRGB output and the COLOR write, as a TARGI pixel program
// written from the PS part of the fixed-function key. Every state value is
// read through a constant reference.
#pragma once

#include <cstdint>

#include "lib/stateFFP/stateFFPKey.h"
#include "public/shim3dRecords.h"
#include "public/targiEmit.h"

// Argument sources of a stage argument (bits 0-3), and its modifier bits.
enum : uint32_t {
   STATEFFP_TA_INVALID = 0,
   STATEFFP_TA_TFACTOR = 1,
   STATEFFP_TA_PREVIOUS = 2,
   STATEFFP_TA_DIFFUSE = 3,
   STATEFFP_TA_TEXTURE = 4,
   STATEFFP_TA_SPECULAR = 5,
   STATEFFP_TA_CONSTANT = 6,
   STATEFFP_TA_SOURCE_MASK = 0xF,
   STATEFFP_TA_ALPHAREPLICATE = 1u << 4,
   STATEFFP_TA_COMPLEMENT = 1u << 5,
};

// Combiner values (5 bits of the key).
enum : uint32_t {
   STATEFFP_TC_INVALID = 0,
   STATEFFP_TC_DISABLE = 1,
   STATEFFP_TC_SELECTARG1 = 2,
   STATEFFP_TC_SELECTARG2 = 3,
   STATEFFP_TC_MODULATE = 4,
   STATEFFP_TC_ADD = 5,
   STATEFFP_TC_ADDSIGNED = 6,
   STATEFFP_TC_SUBTRACT = 7,
   STATEFFP_TC_BLENDTEXTUREALPHA = 8,
   STATEFFP_TC_BLENDDIFFUSEALPHA = 9,
   STATEFFP_TC_BLENDCURRENTALPHA = 10,
   STATEFFP_TC_BLENDFACTORALPHA = 11,
   STATEFFP_TC_MODULATE2X = 12,
   STATEFFP_TC_MODULATE4X = 13,
   STATEFFP_TC_DSDT = 14,
   STATEFFP_TC_DOTPRODUCT3 = 15,
   STATEFFP_TC_BLENDTEXTUREALPHAPM = 16,
   STATEFFP_TC_ADDSIGNED2X = 17,
   STATEFFP_TC_ADDSMOOTH = 18,
   STATEFFP_TC_PREMODULATE = 19,
   STATEFFP_TC_MODULATEALPHA_ADDCOLOR = 20,
   STATEFFP_TC_MODULATECOLOR_ADDALPHA = 21,
   STATEFFP_TC_MODULATEINVALPHA_ADDCOLOR = 22,
   STATEFFP_TC_MODULATEINVCOLOR_ADDALPHA = 23,
   STATEFFP_TC_BUMPENVMAPLUMINANCE = 24,
   STATEFFP_TC_MULTIPLYADD = 25,
   STATEFFP_TC_LERP = 26,
   STATEFFP_TC_COUNT = 32,
};

// Operation kinds of a descriptor.
enum : uint32_t {
   STATEFFP_TSSOP_NONE = 0,
   STATEFFP_TSSOP_MOV = 1,
   STATEFFP_TSSOP_MUL = 2,
   STATEFFP_TSSOP_ADD = 3,
   STATEFFP_TSSOP_SUB = 4,
   STATEFFP_TSSOP_MAD = 5,
   STATEFFP_TSSOP_LRP = 6,
   STATEFFP_TSSOP_DP3 = 7,
   STATEFFP_TSSOP_BUMP = 8,
   STATEFFP_TSSOP_BUMP_LUMINANCE = 9,
};

// Argument codes of a descriptor: the stage's own arguments 0..2 of the
// colour or alpha set, or a fixed source.
enum : uint32_t {
   STATEFFP_TSSARG_ARG0 = 1,
   STATEFFP_TSSARG_ARG1 = 2,
   STATEFFP_TSSARG_ARG2 = 3,
   STATEFFP_TSSARG_DIFFUSE = 4,
   STATEFFP_TSSARG_TEXTURE = 5,
   STATEFFP_TSSARG_TFACTOR = 6,
   STATEFFP_TSSARG_PREVIOUS = 7,
};

struct StateFFPTSSOpArg {
   uint32_t code;
   uint8_t bias;            // subtract 0.5
   uint8_t complement;      // 1 - x
   uint8_t replicateAlpha;  // x.wwww
};

struct StateFFPTSSOp {
   uint32_t kind;
   uint8_t scale2x;
   uint8_t scale4x;  // wins over scale2x
   uint32_t argCount;
   StateFFPTSSOpArg args[3];
   uint8_t premodulate;  // the next stage premodulates CURRENT with its texture
   uint8_t coversAlpha;  // writes alpha too; the stage's alpha operation is skipped
};

struct StateFFPTSSStage {
   StateFFPTSSOp colorOp;
   StateFFPTSSOp alphaOp;  // left as it was when colorCoversAlpha is set
   bool colorCoversAlpha;
   bool readsTexture;
   uint32_t premodulateMask;  // 7 colour, | 8 alpha
};

struct StateFFPTSSState {
   TARGIEmitContext *ctx;
   const StateFFPKeyPS *key;
   uint8_t useLinkage;
   uint32_t colorInterpolation;
   TARGIOperand texture;
   TARGIOperand premodulated;
   TARGIOperand bumpOffset;
   TARGIOperand luminance;
   TARGIOperand result;
   uint32_t writtenMask;
   uint32_t stageMask;
};

// The descriptor of combiner value op (only its low 5 bits are read).
void StateFFP_TSSDescribeOp(uint32_t op, StateFFPTSSOp *out);
// The 6-bit argument that a descriptor code names for stage entry `stage`
// (the colour set, or the alpha set with alpha). A code outside 1..7 stops
// the process.
uint32_t StateFFP_TSSGetArg(uint32_t code, const uint8_t *stage, bool alpha);

bool StateFFP_TSSStageActive(const StateFFPKeyPS *key, uint32_t stage);
bool StateFFP_TSSDescribeStage(StateFFPTSSStage *out, const StateFFPKeyPS *key, uint32_t stage);
// The mask of stages that sample their texture; *count: the active
// (leading) stages, 0..8.
uint8_t StateFFP_TSSAnalyzeStages(const StateFFPKeyPS *key, uint32_t *count);

void StateFFP_TSSInputColor(TARGIOperand *out, StateFFPTSSState *s, uint32_t n);
void StateFFP_TSSCurrent(TARGIOperand *out, StateFFPTSSState *s, uint32_t needed, uint32_t premodulate);
void StateFFP_TSSResultDest(TARGIOperand *out, StateFFPTSSState *s, uint32_t mask);
void StateFFP_TSSReleaseTemp(TARGIEmitContext *ctx, TARGIOperand *slot);
// Emits one operation of stage `stage`; false when an argument it names has
// an invalid source (0, or 7..15).
bool StateFFP_TSSCombine(StateFFPTSSState *s, const StateFFPTSSOp *op, const StateFFPKeyPS *key, uint32_t stage,
                         bool alpha, uint32_t premodulate);

// Emits the whole pixel program into ctx (a pixel-stage emitter with nothing
// emitted yet). key supplies vsFlags and projectedMask; psKey the stages,
// samplers and linkage; of hostCaps only vsPsLinkage is read (with the fog
// fix-up's own reads). False when an argument has an invalid source; what
// was emitted stays for the caller to discard.
bool StateFFP_GenerateTSS(TARGIEmitContext *ctx, const StateFFPKey *key, const StateFFPKeyPS *psKey,
                          const Shim3DHostCaps *hostCaps);
