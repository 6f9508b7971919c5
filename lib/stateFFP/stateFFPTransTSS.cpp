// Generated texture-stage pixel shader: stage analysis, lookups, combiners
// and the epilogue.
#include "lib/stateFFP/stateFFPTransTSS.h"

#include <cstring>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/stateFFPTransAlphaTest.h"
#include "lib/stateFFP/stateFFPTransColorKey.h"
#include "lib/stateFFP/stateFFPTransFogSpecular.h"
#include "lib/stateFFP/stateFFPTransInt.h"
#include "lib/stateFFP/stateRef.h"
#include "platform/qelbase/panic.h"

using namespace stateffp;

namespace {

// Translates the texture stages of a pixel key into one program. StateFFP_GenerateTSS walks the
// stages until the first inactive one; each samples its texture if needed, then runs a colour and
// an alpha combiner described by the operation table. The combiners accumulate into one result
// register in StateFFPTSSState, whose masks record which components are valid, while bump offsets,
// luminance and premodulation pass from one stage to the next. The epilogue fills missing
// components from the diffuse colour, then applies alpha test, specular, fog and sRGB encoding
// before writing the output.
constexpr uint32_t kTexSampleOpcode = 0x42;  // texld
// A linkage slot with this value has no input register; readers substitute the constant (0, 0, 0,
// 1).
constexpr uint32_t kLinkageNone = 255;

// One combiner as an instruction kind plus argument recipes. The scale is applied after the
// instruction, premodulate takes effect in the following stage, and coversAlpha makes the colour
// operation write alpha too, so the stage's alpha operation is skipped.
struct OpRow {
   uint32_t kind;
   uint8_t scale;  // 1, 2 or 4
   uint32_t argCount;
   StateFFPTSSOpArg args[3];
   uint8_t premodulate, coversAlpha;
};

// These modifiers belong to the operation and are applied on top of those in the stage's own
// argument: bias subtracts 0.5, complement takes 1 - x, replicate reads alpha. ADDSMOOTH, for
// instance, is ARG2 * (1 - ARG1) + ARG1.
constexpr StateFFPTSSOpArg A(uint32_t code, uint8_t bias = 0, uint8_t complement = 0, uint8_t replicate = 0)
{
   return {code, bias, complement, replicate};
}

enum : uint32_t {
   ARG0 = STATEFFP_TSSARG_ARG0,
   ARG1 = STATEFFP_TSSARG_ARG1,
   ARG2 = STATEFFP_TSSARG_ARG2,
   DIFFUSE = STATEFFP_TSSARG_DIFFUSE,
   TEXTURE = STATEFFP_TSSARG_TEXTURE,
   TFACTOR = STATEFFP_TSSARG_TFACTOR,
   PREVIOUS = STATEFFP_TSSARG_PREVIOUS,
};

// Shared by SELECTARG1, INVALID and the values without a combiner, so a table lookup with any
// 5-bit value finds a usable row.
constexpr OpRow kSelect1 = {STATEFFP_TSSOP_MOV, 1, 1, {A(ARG1)}, 0, 0};

// Indexed by the 5-bit combiner value.
constexpr OpRow kOps[STATEFFP_TC_COUNT] = {
   kSelect1,                                                                       // INVALID
   {STATEFFP_TSSOP_NONE, 1, 0, {}, 0, 0},                                          // DISABLE
   kSelect1,                                                                       // SELECTARG1
   {STATEFFP_TSSOP_MOV, 1, 1, {A(ARG2)}, 0, 0},                                    // SELECTARG2
   {STATEFFP_TSSOP_MUL, 1, 2, {A(ARG1), A(ARG2)}, 0, 0},                           // MODULATE
   {STATEFFP_TSSOP_ADD, 1, 2, {A(ARG1), A(ARG2)}, 0, 0},                           // ADD
   {STATEFFP_TSSOP_ADD, 1, 2, {A(ARG1), A(ARG2, 1)}, 0, 0},                        // ADDSIGNED
   {STATEFFP_TSSOP_SUB, 1, 2, {A(ARG1), A(ARG2)}, 0, 0},                           // SUBTRACT
   {STATEFFP_TSSOP_LRP, 1, 3, {A(TEXTURE, 0, 0, 1), A(ARG1), A(ARG2)}, 0, 0},      // BLENDTEXTUREALPHA
   {STATEFFP_TSSOP_LRP, 1, 3, {A(DIFFUSE, 0, 0, 1), A(ARG1), A(ARG2)}, 0, 0},      // BLENDDIFFUSEALPHA
   {STATEFFP_TSSOP_LRP, 1, 3, {A(PREVIOUS, 0, 0, 1), A(ARG1), A(ARG2)}, 0, 0},     // BLENDCURRENTALPHA
   {STATEFFP_TSSOP_LRP, 1, 3, {A(TFACTOR, 0, 0, 1), A(ARG1), A(ARG2)}, 0, 0},      // BLENDFACTORALPHA
   {STATEFFP_TSSOP_MUL, 2, 2, {A(ARG1), A(ARG2)}, 0, 0},                           // MODULATE2X
   {STATEFFP_TSSOP_MUL, 4, 2, {A(ARG1), A(ARG2)}, 0, 0},                           // MODULATE4X
   {STATEFFP_TSSOP_BUMP, 1, 1, {A(TEXTURE)}, 0, 0},                                // DSDT
   {STATEFFP_TSSOP_DP3, 4, 2, {A(ARG1, 1), A(ARG2, 1)}, 0, 1},                     // DOTPRODUCT3
   {STATEFFP_TSSOP_MAD, 1, 3, {A(ARG2), A(TEXTURE, 0, 1, 1), A(ARG1)}, 0, 0},      // BLENDTEXTUREALPHAPM
   {STATEFFP_TSSOP_ADD, 2, 2, {A(ARG1), A(ARG2, 1)}, 0, 0},                        // ADDSIGNED2X
   {STATEFFP_TSSOP_MAD, 1, 3, {A(ARG2), A(ARG1, 0, 1), A(ARG1)}, 0, 0},            // ADDSMOOTH
   {STATEFFP_TSSOP_MOV, 1, 1, {A(ARG1)}, 1, 0},                                    // PREMODULATE
   {STATEFFP_TSSOP_MAD, 1, 3, {A(ARG1, 0, 0, 1), A(ARG2), A(ARG1)}, 0, 0},         // MODULATEALPHA_ADDCOLOR
   {STATEFFP_TSSOP_MAD, 1, 3, {A(ARG1), A(ARG2), A(ARG1, 0, 0, 1)}, 0, 0},         // MODULATECOLOR_ADDALPHA
   {STATEFFP_TSSOP_MAD, 1, 3, {A(ARG1, 0, 1, 1), A(ARG2), A(ARG1)}, 0, 0},         // MODULATEINVALPHA_ADDCOLOR
   {STATEFFP_TSSOP_MAD, 1, 3, {A(ARG1, 0, 1), A(ARG2), A(ARG1, 0, 0, 1)}, 0, 0},   // MODULATEINVCOLOR_ADDALPHA
   {STATEFFP_TSSOP_BUMP_LUMINANCE, 1, 1, {A(TEXTURE)}, 0, 0},                      // BUMPENVMAPLUMINANCE
   {STATEFFP_TSSOP_MAD, 1, 3, {A(ARG1), A(ARG2), A(ARG0)}, 0, 0},                  // MULTIPLYADD
   {STATEFFP_TSSOP_LRP, 1, 3, {A(ARG0), A(ARG1), A(ARG2)}, 0, 0},                  // LERP
   kSelect1, kSelect1, kSelect1, kSelect1, kSelect1,                               // 27..31: no combiner
};

uint64_t StageEntry(const StateFFPKeyPS *key, uint32_t stage)
{
   return StateFFPKey_Load64(key->stages[stage]);
}

uint32_t ColorOpOf(uint64_t e) { return uint32_t(e >> STATEFFPKEY_ST_COLOROP_SHIFT) & 31; }
uint32_t AlphaOpOf(uint64_t e) { return uint32_t(e >> STATEFFPKEY_ST_ALPHAOP_SHIFT) & 31; }

// Each sampler has a 3-bit field, so sampler 2 starts 6 bits above the base shift.
uint32_t TexKind(const StateFFPKeyPS *key, uint32_t sampler)
{
   return uint32_t(StateFFPKey_PSState(key) >> (STATEFFPKEY_PSS_TEXKIND_SHIFT + 3 * sampler)) & 7;
}

uint32_t SamplerBits(const StateFFPKeyPS *key, uint32_t sampler)
{
   return StateFFPKey_Load32(key->samplers[sampler].bits);
}

bool IsEmpty(const TARGIOperand &op) { return op.file == TARGI_FILE_NULL; }

// The NULL file is the mark that IsEmpty tests; the state's registers use it to say that no
// temporary is held.
TARGIOperand EmptyOperand()
{
   TARGIOperand op{};
   op.file = TARGI_FILE_NULL;
   op.mask = TARGI_MASK_XYZW;
   op.swizzle = TARGI_SWIZZLE_XYZW;
   return op;
}

TARGIOperand ImmVec(TARGIEmitContext *ctx, float x, float y, float z, float w)
{
   const float v[4] = {x, y, z, w};
   return TARGIEmit_ImmFloat(ctx, v, 4);
}

// Whether one of the first argCount arguments of op, resolved from the
// stage's colour or alpha set, has source TEXTURE.
bool ArgsReadTexture(const StateFFPTSSOp &op, const uint8_t *stage, bool alpha)
{
   for (uint32_t j = 0; j < op.argCount; j++) {
      // Masking out the modifiers lets a complemented or alpha-replicated texture argument count
      // as a texture read.
      if ((StateFFP_TSSGetArg(op.args[j].code, stage, alpha) & STATEFFP_TA_SOURCE_MASK) == STATEFFP_TA_TEXTURE) {
         return true;
      }
   }
   return false;
}

}  // namespace

// Expands a table row into the caller's struct. The operation is masked to 5 bits, which keeps the
// index inside the table, and a scale of 1 leaves both scale flags clear.
void StateFFP_TSSDescribeOp(uint32_t op, StateFFPTSSOp *out)
{
   std::memset(out, 0, sizeof *out);
   const OpRow &row = kOps[op & 31];
   out->kind = row.kind;
   out->scale2x = row.scale == 2 ? 1 : 0;
   out->scale4x = row.scale == 4 ? 1 : 0;
   out->argCount = row.argCount;
   for (uint32_t j = 0; j < 3; j++) {
      out->args[j] = row.args[j];
   }
   out->premodulate = row.premodulate;
   out->coversAlpha = row.coversAlpha;
}

// Turns a recipe's argument code into the 6-bit value of a stage argument, source plus modifiers.
// ARG0 to ARG2 are consecutive 6-bit fields, so ARG2 lies 12 bits above the colour or alpha base;
// the fixed sources return without modifiers.
uint32_t StateFFP_TSSGetArg(uint32_t code, const uint8_t *stage, bool alpha)
{
   const uint64_t e = StateFFPKey_Load64(stage);
   switch (code) {
   case STATEFFP_TSSARG_ARG0:
   case STATEFFP_TSSARG_ARG1:
   case STATEFFP_TSSARG_ARG2: {
      const uint32_t j = code - STATEFFP_TSSARG_ARG0;
      const uint32_t shift = alpha ? STATEFFPKEY_ST_ALPHAARG0_SHIFT + 6 * j : STATEFFPKEY_ST_COLORARG0_SHIFT + 6 * j;
      return uint32_t(e >> shift) & 0x3F;
   }
   case STATEFFP_TSSARG_DIFFUSE: return STATEFFP_TA_DIFFUSE;
   case STATEFFP_TSSARG_TEXTURE: return STATEFFP_TA_TEXTURE;
   case STATEFFP_TSSARG_TFACTOR: return STATEFFP_TA_TFACTOR;
   case STATEFFP_TSSARG_PREVIOUS: return STATEFFP_TA_PREVIOUS;
   default: NOT_REACHED();
   }
}

// Decides from the colour operation alone whether the stage runs. Since the callers stop at the
// first inactive stage, false here also disables all later stages.
bool StateFFP_TSSStageActive(const StateFFPKeyPS *key, uint32_t stage)
{
   const uint64_t e = StageEntry(key, stage);
   const uint32_t op = ColorOpOf(e);
   if (op == STATEFFP_TC_DISABLE) {
      return false;
   }
   // With a texture present no argument can refer to a missing one, so the checks below concern
   // stages without a texture.
   if (TexKind(key, stage) != STATEFFP_TEXKIND_NONE) {
      return true;
   }
   const uint32_t a1 = uint32_t(e >> STATEFFPKEY_ST_COLORARG1_SHIFT) & STATEFFP_TA_SOURCE_MASK;
   const uint32_t a2 = uint32_t(e >> STATEFFPKEY_ST_COLORARG2_SHIFT) & STATEFFP_TA_SOURCE_MASK;
   // The two select operations use one argument, so a texture reference in the other must not end
   // the chain. MODULATE of TEXTURE and DIFFUSE without a texture does end it.
   if (op == STATEFFP_TC_SELECTARG2) {
      return a2 != STATEFFP_TA_TEXTURE;
   }
   if (a1 == STATEFFP_TA_TEXTURE) {
      return false;
   }
   if (op == STATEFFP_TC_SELECTARG1) {
      return true;
   }
   return a2 != STATEFFP_TA_TEXTURE;
}

// Leaves alphaOp untouched when the colour operation covers alpha, so callers pass a zeroed
// struct.
bool StateFFP_TSSDescribeStage(StateFFPTSSStage *out, const StateFFPKeyPS *key, uint32_t stage)
{
   const uint8_t *entry = key->stages[stage];
   const uint64_t e = StateFFPKey_Load64(entry);
   StateFFP_TSSDescribeOp(ColorOpOf(e), &out->colorOp);
   out->colorCoversAlpha = out->colorOp.coversAlpha != 0;
   if (!out->colorCoversAlpha) {
      StateFFP_TSSDescribeOp(AlphaOpOf(e), &out->alphaOp);
   }
   out->readsTexture = ArgsReadTexture(out->colorOp, entry, false);
   if (!out->readsTexture && !out->colorCoversAlpha) {
      out->readsTexture = ArgsReadTexture(out->alphaOp, entry, true);
   }
   // Component bits: 7 is xyz from the colour operation and 8 is w from the alpha operation. They
   // tell the next stage which parts of its previous value to multiply by its texel.
   out->premodulateMask = out->colorOp.premodulate ? 7u : 0u;
   if (!out->colorCoversAlpha && out->alphaOp.premodulate) {
      out->premodulateMask |= 8u;
   }
   return true;
}

// Reports which stages sample a texture, and the number of active stages in count. The test must
// stay in step with the sampling condition in StateFFP_GenerateTSS. If stage 0 premodulates the
// diffuse colour and stage 1 selects PREVIOUS, the mask is 2: stage 1 samples though none of its
// arguments names the texture.
uint8_t StateFFP_TSSAnalyzeStages(const StateFFPKeyPS *key, uint32_t *count)
{
   uint8_t mask = 0;
   uint32_t previous = 0;
   uint32_t i = 0;
   for (; i < STATEFFPKEY_NUM_STAGES && StateFFP_TSSStageActive(key, i); i++) {
      StateFFPTSSStage st{};
      StateFFP_TSSDescribeStage(&st, key, i);
      if (st.readsTexture || previous != 0) {
         mask = uint8_t(mask | 1u << i);
      }
      previous = st.premodulateMask;
   }
   *count = i;
   return mask;
}

// Fetches colour input n, 0 for diffuse and 1 for specular. With linkage the key names the
// register; otherwise the semantic is enough.
void StateFFP_TSSInputColor(TARGIOperand *out, StateFFPTSSState *s, uint32_t n)
{
   if (!s->useLinkage) {
      *out = TARGIEmit_InputBySemantic(s->ctx, TARGI_SEM_COLOR, n, s->colorInterpolation, TARGI_MASK_XYZW);
      return;
   }
   const uint32_t slot = s->key->ps2Linkage[n];
   if (slot == kLinkageNone) {
      *out = ImmVec(s->ctx, 0.0f, 0.0f, 0.0f, 1.0f);
      return;
   }
   *out = TARGIEmit_InputBySemanticAtRegister(s->ctx, TARGI_SEM_COLOR, n, slot, s->colorInterpolation,
                                              TARGI_MASK_XYZW);
}

// Resolves the PREVIOUS source for the components in needed: the premodulated value where that
// applies, else the result so far, else the diffuse colour. In stage 0, an alpha operation that
// reads PREVIOUS after the colour operation wrote xyz finds w unwritten and gets diffuse alpha.
void StateFFP_TSSCurrent(TARGIOperand *out, StateFFPTSSState *s, uint32_t needed, uint32_t premodulate)
{
   if ((needed & premodulate) != 0) {
      *out = s->premodulated;
   } else if ((needed & s->writtenMask) != 0) {
      *out = s->result;
   } else {
      StateFFP_TSSInputColor(out, s, 0);
   }
}

// Allocates the result register on first use and keeps it for the rest of the program. The mask
// goes to stageMask, and the caller merges it into writtenMask after emitting the write, so
// earlier lookups do not see components that are not there yet.
void StateFFP_TSSResultDest(TARGIOperand *out, StateFFPTSSState *s, uint32_t mask)
{
   s->stageMask |= mask;
   if (IsEmpty(s->result)) {
      s->result = NewTemp(s->ctx);
   }
   *out = Masked(s->result, mask & s->result.mask);
}

// Resetting the slot to empty makes a second release of the same slot do nothing.
void StateFFP_TSSReleaseTemp(TARGIEmitContext *ctx, TARGIOperand *slot)
{
   if (!IsEmpty(*slot)) {
      TARGIEmit_FreeTemp(ctx, *slot);
   }
   *slot = EmptyOperand();
}

// Emits one combiner of a stage: resolves the arguments, applies their modifiers, writes the
// result components and scales them if asked. False means an argument had an unknown source;
// instructions emitted up to then stay in the context.
bool StateFFP_TSSCombine(StateFFPTSSState *s, const StateFFPTSSOp *op, const StateFFPKeyPS *key, uint32_t stage,
                         bool alpha, uint32_t premodulate)
{
   TARGIEmitContext *ctx = s->ctx;
   switch (op->kind) {
   case STATEFFP_TSSOP_NONE: return true;
   case STATEFFP_TSSOP_BUMP:
   case STATEFFP_TSSOP_BUMP_LUMINANCE: {
      // The offset belongs to the colour operation; the alpha pass must not compute it again. Bump
      // stages write nothing to the result, so its earlier value carries on to the next stage.
      if (alpha) {
         return true;
      }
      const TARGIOperand m = TARGIEmit_FFPCombiner(ctx, COMBINER_BUMPENVMAT, stage);
      s->bumpOffset = NewTemp(ctx);
      Emit(ctx, TARGI_OP_MUL, Masked(s->bumpOffset, TARGI_MASK_XY), m, Rep(s->texture, 0));
      TARGIOperand mzw = m;
      mzw.swizzle = TARGI_Swizzle(2, 3, 2, 3);
      // The offset is m.xy * texel.x + m.zw * texel.y. A matrix of (0.5, 0, 0, 0.5) and a texel of
      // (0.2, 0.4) give (0.1, 0.2).
      Emit(ctx, TARGI_OP_MAD, Masked(s->bumpOffset, TARGI_MASK_XY), mzw, Rep(s->texture, 1), s->bumpOffset);
      // The next stage adds the offset to its whole coordinate, so z and w have to be 0.
      Emit(ctx, TARGI_OP_MOV, Masked(s->bumpOffset, TARGI_MASK_Z | TARGI_MASK_W), Imm(ctx, 0.0f));
      if (op->kind == STATEFFP_TSSOP_BUMP_LUMINANCE) {
         const TARGIOperand l = TARGIEmit_FFPCombiner(ctx, COMBINER_BUMPENVL, stage);
         s->luminance = NewTemp(ctx);
         // Scale times the texel's third component plus offset, clamped: 0.5 * 1.0 + 0.25 = 0.75.
         Emit(ctx, TARGI_OP_MAD, Sat(Masked(s->luminance, TARGI_MASK_X)), Rep(l, 0), Rep(s->texture, 2), Rep(l, 1));
      }
      return true;
   }
   case STATEFFP_TSSOP_MOV:
   case STATEFFP_TSSOP_MUL:
   case STATEFFP_TSSOP_ADD:
   case STATEFFP_TSSOP_SUB:
   case STATEFFP_TSSOP_MAD:
   case STATEFFP_TSSOP_LRP:
   case STATEFFP_TSSOP_DP3: break;
   default: NOT_REACHED();
   }

   const uint32_t wm = op->coversAlpha ? TARGI_MASK_XYZW : (alpha ? TARGI_MASK_W : TARGI_MASK_XYZ);
   // A dot product reads xyz whatever it writes, so the components read and the components written
   // are tracked separately.
   const uint32_t am = op->kind == STATEFFP_TSSOP_DP3 ? TARGI_MASK_XYZ : wm;
   TARGIOperand a[3] = {};
   for (uint32_t j = 0; j < op->argCount; j++) {
      const StateFFPTSSOpArg &arg = op->args[j];
      const uint32_t v = StateFFP_TSSGetArg(arg.code, key->stages[stage], alpha);
      // An alpha-replicated argument reads w alone, and asking for w matters because colour and
      // alpha of the previous value may live in different registers.
      const uint32_t needed = (arg.replicateAlpha || (v & STATEFFP_TA_ALPHAREPLICATE)) ? TARGI_MASK_W : am;
      TARGIOperand x{};
      switch (v & STATEFFP_TA_SOURCE_MASK) {
      case STATEFFP_TA_TFACTOR: x = TARGIEmit_FFPDerived(ctx, DERIVED_TEXTUREFACTOR); break;
      case STATEFFP_TA_PREVIOUS: StateFFP_TSSCurrent(&x, s, needed, premodulate); break;
      case STATEFFP_TA_DIFFUSE: StateFFP_TSSInputColor(&x, s, 0); break;
      case STATEFFP_TA_TEXTURE: x = s->texture; break;
      case STATEFFP_TA_SPECULAR: StateFFP_TSSInputColor(&x, s, 1); break;
      case STATEFFP_TA_CONSTANT: x = TARGIEmit_FFPCombiner(ctx, COMBINER_CONSTANT, stage); break;
      default: return false;
      }
      if (v & STATEFFP_TA_ALPHAREPLICATE) {
         x = Rep(x, 3);
      }
      if (v & STATEFFP_TA_COMPLEMENT) {
         // Modifiers write to a new temporary because x can be an input, a constant or the running
         // result, none of which may change here. The stage's modifiers run before the
         // operation's: a complemented 0.2 becomes 0.8, and a bias then makes it 0.3.
         const TARGIOperand t = NewTemp(ctx);
         Emit(ctx, TARGI_OP_ADD, t, Imm(ctx, 1.0f), Neg(x));
         x = t;
      }
      if (arg.bias) {
         const TARGIOperand t = NewTemp(ctx);
         Emit(ctx, TARGI_OP_ADD, t, x, Imm(ctx, -0.5f));
         x = t;
      }
      if (arg.complement) {
         const TARGIOperand t = NewTemp(ctx);
         Emit(ctx, TARGI_OP_ADD, t, Imm(ctx, 1.0f), Neg(x));
         x = t;
      }
      if (arg.replicateAlpha) {
         x = Rep(x, 3);
      }
      a[j] = x;
   }

   TARGIOperand d{};
   // Done after the arguments are resolved, so PREVIOUS still refers to the state before this
   // write.
   StateFFP_TSSResultDest(&d, s, wm);
   const float scale = op->scale4x ? 4.0f : (op->scale2x ? 2.0f : 1.0f);
   // A scaled operation is clamped after the multiply further down, not here. MODULATE2X of 0.8
   // and 0.5 writes 0.4, then 0.8.
   const TARGIOperand dst = Sat(d, scale == 1.0f);
   switch (op->kind) {
   case STATEFFP_TSSOP_MOV: Emit(ctx, TARGI_OP_MOV, dst, a[0]); break;
   case STATEFFP_TSSOP_MUL: Emit(ctx, TARGI_OP_MUL, dst, a[0], a[1]); break;
   case STATEFFP_TSSOP_ADD: Emit(ctx, TARGI_OP_ADD, dst, a[0], a[1]); break;
   case STATEFFP_TSSOP_SUB: Emit(ctx, TARGI_OP_ADD, dst, a[0], Neg(a[1])); break;
   case STATEFFP_TSSOP_MAD: Emit(ctx, TARGI_OP_MAD, dst, a[0], a[1], a[2]); break;
   case STATEFFP_TSSOP_LRP: Emit(ctx, TARGI_OP_LRP, dst, a[0], a[1], a[2]); break;
   // The first switch let through only the kinds above and DP3. For DOTPRODUCT3, two arguments of
   // (1, 0.5, 0.5) are biased to (0.5, 0, 0), give 0.25 and end at 1 after the scale of 4.
   default: Emit(ctx, TARGI_OP_DP3, dst, a[0], a[1]); break;
   }
   if (scale != 1.0f) {
      TARGIOperand src = s->result;
      src.mask = TARGI_MASK_XYZW;
      Emit(ctx, TARGI_OP_MUL, Sat(d), src, Imm(ctx, scale));
   }
   // From here on PREVIOUS finds these components in the result register.
   s->writtenMask |= s->stageMask;
   s->stageMask = 0;
   return true;
}

bool StateFFP_GenerateTSS(TARGIEmitContext *ctx, const StateFFPKey *key, const StateFFPKeyPS *psKey,
                          const Shim3DHostCaps *hostCaps)
{
   ASSERT(ctx != nullptr && key != nullptr && psKey != nullptr && hostCaps != nullptr);
   StateFFPTSSState s{};
   s.ctx = ctx;
   s.key = psKey;
   s.useLinkage = StateFFPHostCaps_vsPsLinkage(hostCaps) ? 1 : 0;
   s.colorInterpolation = (StateFFPKey_PSState(psKey) & STATEFFPKEY_PSS_FLAT) ? TARGI_INTERP_CONSTANT
                                                                               : TARGI_INTERP_PERSPECTIVE_CENTROID;
   // A zeroed struct is not relied on for this: the helpers test these slots for the NULL file
   // before allocating or freeing.
   s.texture = s.premodulated = s.bumpOffset = s.luminance = s.result = EmptyOperand();
   // These two carry over from the stage before; the starting values mean no bump and no
   // premodulation.
   uint32_t previousKind = STATEFFP_TSSOP_MOV;
   uint32_t premodulate = 0;

   for (uint32_t i = 0; i < STATEFFPKEY_NUM_STAGES && StateFFP_TSSStageActive(psKey, i); i++) {
      StateFFPTSSStage st{};
      StateFFP_TSSDescribeStage(&st, psKey, i);
      const bool afterBump = previousKind == STATEFFP_TSSOP_BUMP || previousKind == STATEFFP_TSSOP_BUMP_LUMINANCE;
      // The previous bump stage's offset and luminance, consumed here.
      TARGIOperand prevOffset = EmptyOperand(), prevLuminance = EmptyOperand();
      if (afterBump) {
         // Ownership moves to locals so that this stage can be a bump stage itself and fill the
         // state's slots again. The locals are released at the end of the stage.
         prevOffset = s.bumpOffset;
         prevLuminance = s.luminance;
         s.bumpOffset = EmptyOperand();
         s.luminance = EmptyOperand();
      }

      TARGIOperand sample = EmptyOperand();
      if (st.readsTexture) {
         s.texture = NewTemp(ctx);
         sample = s.texture;
      } else if (premodulate != 0) {
         s.premodulated = NewTemp(ctx);
         sample = s.premodulated;
      }
      if (!IsEmpty(sample)) {
         bool projected = ((key->vs.projectedMask >> i) & 1) != 0;
         const uint32_t kind = TexKind(psKey, i);
         const uint32_t dim = kind == STATEFFP_TEXKIND_VOLUME ? TARGI_DIM_3D
                              : kind == STATEFFP_TEXKIND_CUBE ? TARGI_DIM_CUBE
                                                              : TARGI_DIM_2D;
         TARGIOperand c;
         if (s.useLinkage) {
            // Linkage entries 0 and 1 belong to the two colours, so the texture coordinates start
            // at 2.
            const uint32_t slot = psKey->ps2Linkage[2 + i];
            c = slot == kLinkageNone ? ImmVec(ctx, 0.0f, 0.0f, 0.0f, 1.0f)
                                     : TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_GENERIC, i, slot,
                                                                           TARGI_INTERP_PERSPECTIVE, TARGI_MASK_XYZW);
         } else {
            c = TARGIEmit_InputBySemantic(ctx, TARGI_SEM_GENERIC, i, TARGI_INTERP_PERSPECTIVE, TARGI_MASK_XYZW);
         }
         if (afterBump && !IsEmpty(prevOffset)) {
            TARGIOperand t = EmptyOperand();
            // The divide by w has to come before the offset, or the offset would be divided as
            // well. A coordinate of (4, 2, 0, 2) with offset 0.1 in u gives 2.1, where adding
            // first would give 2.05. The lookup is then issued as not projected.
            if (projected) {
               t = NewTemp(ctx);
               Emit(ctx, TARGI_OP_RCP, Masked(t, TARGI_MASK_W), Rep(c, 3));
               Emit(ctx, TARGI_OP_MUL, t, c, Rep(t, 3));
               c = t;
            }
            Emit(ctx, TARGI_OP_ADD, prevOffset, prevOffset, c);
            c = prevOffset;
            StateFFP_TSSReleaseTemp(ctx, &t);
            projected = false;
         }
         const bool compare = kind == STATEFFP_TEXKIND_DEPTH;
         const TARGIOperand src[2] = {c, TARGIEmit_SamplerEx(ctx, i, compare)};
         ShaderTrans_TEX(ctx, kTexSampleOpcode, projected ? 1 : 0, dim, compare ? 1 : 0, &psKey->samplers[i],
                         Masked(sample, TARGI_MASK_XYZW), src);
         const uint32_t bits = SamplerBits(psKey, i);
         const uint32_t format = (bits >> STATEFFPKEY_TS_FORMAT_SHIFT) & 0xFF;
         // The colour key sees the texel as sampled, so it comes before luminance and
         // premodulation change the value.
         if ((bits & STATEFFPKEY_TS_COLORKEY) && format != 0) {
            StateFFP_EmitColorKey(ctx, format, sample, TARGIEmit_FFPCombiner(ctx, COMBINER_COLORKEY, i));
         }
         if (previousKind == STATEFFP_TSSOP_BUMP_LUMINANCE && !IsEmpty(prevLuminance)) {
            Emit(ctx, TARGI_OP_MUL, sample, sample, Rep(prevLuminance, 0));
         }
         if (premodulate != 0) {
            if (IsEmpty(s.premodulated)) {
               s.premodulated = NewTemp(ctx);
            }
            TARGIOperand cur{};
            // Passing 0 for premodulate asks for the plain running result, since the premodulated
            // value is only being built here. A result of 0.5 and a texel of 0.6 make PREVIOUS
            // read 0.3 in this stage.
            StateFFP_TSSCurrent(&cur, &s, premodulate, 0);
            Emit(ctx, TARGI_OP_MUL, s.premodulated, sample, cur);
         }
      }

      // Colour comes first because it may read the previous alpha through alpha replicate, and the
      // alpha operation then overwrites that component in the same register.
      if (!StateFFP_TSSCombine(&s, &st.colorOp, psKey, i, false, premodulate)) {
         return false;
      }
      if (!st.colorCoversAlpha && !StateFFP_TSSCombine(&s, &st.alphaOp, psKey, i, true, premodulate)) {
         return false;
      }
      // The temporaries of this stage end here; the result register and a bump offset or luminance
      // just made stay in the state for the next stage.
      StateFFP_TSSReleaseTemp(ctx, &s.premodulated);
      StateFFP_TSSReleaseTemp(ctx, &s.texture);
      StateFFP_TSSReleaseTemp(ctx, &prevOffset);
      StateFFP_TSSReleaseTemp(ctx, &prevLuminance);
      previousKind = st.colorOp.kind;
      premodulate = st.premodulateMask;
   }

   // Components no combiner wrote come from the diffuse colour, such as alpha when the alpha
   // operation is DISABLE. With no active stage the whole colour does, and this step also
   // allocates the result register the epilogue needs.
   if (s.writtenMask != TARGI_MASK_XYZW) {
      const uint32_t m = TARGI_MASK_XYZW & ~s.writtenMask;
      TARGIOperand cur{};
      StateFFP_TSSCurrent(&cur, &s, m, 0);
      TARGIOperand d{};
      StateFFP_TSSResultDest(&d, &s, m);
      Emit(ctx, TARGI_OP_MOV, d, cur);
      s.writtenMask |= s.stageMask;
      s.stageMask = 0;
   }
   TARGIOperand result = s.result;
   result.mask = TARGI_MASK_XYZW;
   // The test uses the combined alpha; the fog and sRGB steps that follow write only xyz.
   StateFFP_EmitAlphaTest(ctx, psKey, result);
   const uint32_t vsFlags = key->vs.vsFlags;
   if (StateFFP_FogSpecularEnabled(vsFlags)) {
      // Stays empty unless specular is on, in which case StateFFP_EmitFogSpecular insists on a
      // real register.
      TARGIOperand spec = EmptyOperand();
      if (vsFlags & STATEFFP_SPECULAR_ON) {
         StateFFP_TSSInputColor(&spec, &s, 1);
      }
      StateFFP_EmitFogSpecular(ctx, vsFlags, hostCaps, result, spec);
   }
   // Encoding follows the fog so that specular and fog are combined with values not yet encoded.
   StateFFP_EmitLinearToSRGB(ctx, psKey, result);
   const TARGIOperand o = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
   Emit(ctx, TARGI_OP_MOV, o, result);
   TARGIEmit_Instruction(ctx, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   return true;
}
