// The ps_1_0 to ps_1_4 translator: the fixed ps_1_x register set (r0-r5,
// t0-t5, v0-v1, c0-c7), the old source modifiers and result shifts, co-issued
// pairs, the texture-addressing instructions whose texture registers read as
// coordinates until written, and r0 as the colour result, followed by the
// fixed-function stages Direct3D 9 applies to it and a clamp to [0, 1].
#include "lib/stateFFP/shaderTransPS1x.h"

#include <cmath>
#include <cstring>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/stateFFPTransAlphaTest.h"
#include "lib/stateFFP/stateFFPTransColorKey.h"
#include "lib/stateFFP/stateFFPTransFogSpecular.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/targi/targiOpcodes.h"
#include "public/shaderTransSM4.h"

namespace {

// Register type codes as ShaderTrans_RegisterType returns them. A type outside these four, or a
// number past the ranges tested in LookupSrcReg and GetDstRegOperand, falls through to the shared
// unwritten or sink TEMP instead of failing the translation.
enum : uint32_t {
   kRegTemp = 0,
   kRegInput = 1,
   kRegConst = 2,
   kRegTexture = 3,
};

// Source modifier codes, held in bits 24 to 27 of a source token. ApplySrcModifiers1x evaluates
// codes 1 to 8. The two divide codes, kModDz and kModDw, pass through it unchanged, and the texcrd
// and texld cases of TranslateTexture carry them out.
enum : uint32_t {
   kModNone = 0,
   kModNegate = 1,
   kModBias = 2,
   kModBiasNegate = 3,
   kModSign = 4,
   kModSignNegate = 5,
   kModComplement = 6,
   kModX2 = 7,
   kModX2Negate = 8,
   kModDz = 9,
   kModDw = 10,
};

// Set in the opcode token of the second instruction of a pair. CoissueLookAhead tests it on the
// next instruction, the main loop on the current one.
constexpr uint32_t kCoissueBit = 1u << 30;
constexpr uint32_t kRelativeBit = 1u << 13;
constexpr uint32_t kStages = 6;

// Everything one translation shares between its instructions. The operand fields double as flags:
// a value-initialised operand counts as absent (see Empty), so registers, inputs and samplers are
// created on first use, and the pending fields shiftDst, texDst and coissueTemp tell the main loop
// which follow-up work an instruction has left behind.
struct ShaderTransPS1xState {
   ShaderTransContext ctx;  // leads, as in every SM1-3 translator state
   TARGIEmitContext *emitter;
   const StateFFPKey *key;
   const StateFFPKeyPS *keyPS;
   const Shim3DHostCaps *caps;
   bool ps2LinkageOption;
   bool ps14;
   ShaderReaderSM3 reader;
   // Destination token of the redirected write. It has meaning only while coissueTemp is not
   // empty.
   uint32_t coissueDstToken;
   TARGIOperand coissueTemp;
   // The real destination of an instruction with a result shift, with its mask and saturate flag.
   // Non-empty from TranslateDstReg until ApplyResultShift, while the instruction itself writes
   // shiftTemp.
   TARGIOperand shiftDst;
   TARGIOperand shiftTemp;
   uint32_t shiftCode;
   // The TEMP that the current instruction writes for a texture register. The main loop moves it
   // into texRegs once the instruction is finished, so until then reads of that register still
   // give the coordinate.
   TARGIOperand texDst;
   uint32_t texDstIndex;
   // Collects the dot products of a matrix sequence, one component per row. Allocated by the first
   // pad instruction and freed by the closing one, so non-empty means that a sequence is open.
   TARGIOperand normalVector;
   // Value of instructionCount at the first pad of the open sequence, or -1 when there is none.
   // Zero cannot serve as the idle value because it is a valid instruction index.
   int32_t padStart;
   uint32_t instructionCount;
   TARGIOperand constF[8];
   // Immediates from def. LookupSrcReg prefers them to constF, so a defined register hides the
   // constant set from outside.
   TARGIOperand defF[8];
   TARGIOperand colorIn[2];
   TARGIOperand temps[6];
   TARGIOperand texCoords[kStages];
   // Empty until the register is written. In ps_1_4 they stay empty, because TranslateDstReg sends
   // writes of texture registers to a scratch TEMP.
   TARGIOperand texRegs[kStages];
   TARGIOperand samplers[kStages];
   uint8_t samplerCompare[kStages];
   // Registers outside the ps_1_x set: every read takes one TEMP that is
   // never written, every write one sink TEMP that is never read.
   TARGIOperand unwritten;
   TARGIOperand sink;
   TARGIOperand depthOut;
};

// Relies on TARGIOperand{} having the file TARGI_FILE_NULL, as the resets to TARGIOperand{}
// throughout this translator do.
bool Empty(const TARGIOperand &op) { return op.file == TARGI_FILE_NULL; }

TARGIOperand NewTemp(TARGIEmitContext *e) { return TARGIEmit_Temp(TARGIEmit_AllocTemps(e, 1)); }

TARGIOperand ImmF4(TARGIEmitContext *e, float x, float y, float z, float w)
{
   const float v[4] = {x, y, z, w};
   return TARGIEmit_ImmFloat(e, v, 4);
}
TARGIOperand Imm1(TARGIEmitContext *e, float v) { return ImmF4(e, v, v, v, v); }

void Emit(TARGIEmitContext *e, uint32_t opcode, TARGIOperand dst, uint32_t numSrc, const TARGIOperand *src)
{
   TARGIEmit_Instruction(e, opcode, 1, &dst, numSrc, src, TARGIInstrExtras{});
}
void Emit1(TARGIEmitContext *e, uint32_t opcode, TARGIOperand dst, TARGIOperand a) { Emit(e, opcode, dst, 1, &a); }
void Emit2(TARGIEmitContext *e, uint32_t opcode, TARGIOperand dst, TARGIOperand a, TARGIOperand b)
{
   const TARGIOperand src[2] = {a, b};
   Emit(e, opcode, dst, 2, src);
}
void Emit3(TARGIEmitContext *e, uint32_t opcode, TARGIOperand dst, TARGIOperand a, TARGIOperand b, TARGIOperand c)
{
   const TARGIOperand src[3] = {a, b, c};
   Emit(e, opcode, dst, 3, src);
}

// Turns an operand that may have been used as a destination into one that can be read: the write
// mask and the saturate flag are reset, while swizzle and negate stay as they are.
TARGIOperand AsSource(TARGIOperand op)
{
   op.mask = TARGI_MASK_XYZW;
   op.saturate = 0;
   return op;
}

// A write of `op` restricted to `mask`, keeping its saturate flag.
TARGIOperand Masked(TARGIOperand op, uint32_t mask)
{
   // Intersects instead of replacing, so a component that the shader's own write mask excludes
   // stays unwritten.
   op.mask &= mask;
   return op;
}

TARGIOperand Rep(TARGIOperand op, uint32_t slot) { return ShaderTrans_Replicate(AsSource(op), slot); }

// The w selector replaced by the z selector (the _dz divide and texcrd).
TARGIOperand WFromZ(TARGIOperand op)
{
   // Selectors take two bits each, x lowest. The identity 0xE4 keeps its low six bits 0x24, and
   // its z selector 2 moves to bits 6 and 7, which gives 0xA4, that is (x, y, z, z).
   op.swizzle = (op.swizzle & 0x3F) | (((op.swizzle >> 4) & 3) << 6);
   return op;
}

// Each stage has three bits in the key's pixel-shader state: stage 2, for example, is read from
// bit STATEFFPKEY_PSS_TEXKIND_SHIFT + 6 upwards.
uint32_t SamplerKind(const ShaderTransPS1xState *s, uint32_t n)
{
   return (uint32_t)(StateFFPKey_PSState(s->keyPS) >> (STATEFFPKEY_PSS_TEXKIND_SHIFT + 3 * n)) & 7;
}

bool Flat(const ShaderTransPS1xState *s) { return (StateFFPKey_PSState(s->keyPS) & STATEFFPKEY_PSS_FLAT) != 0; }

// Declares a pixel input in one of two ways. Without the linkage option it is matched by semantic
// alone and `reg` is not used; with it, the input is also tied to the register number taken from
// the key.
TARGIOperand LinkedInput(ShaderTransPS1xState *s, uint8_t reg, uint32_t semantic, uint32_t index, uint32_t interp)
{
   if (!s->ps2LinkageOption) {
      return TARGIEmit_InputBySemantic(s->emitter, semantic, index, interp, TARGI_MASK_XYZW);
   }
   // No register is linked to this input, so reads get the constant (0, 0, 0, 1) and no input is
   // declared.
   if (reg == SHADERTRANS_LINK_NONE) {
      return ImmF4(s->emitter, 0.0f, 0.0f, 0.0f, 1.0f);
   }
   return TARGIEmit_InputBySemanticAtRegister(s->emitter, semantic, index, reg, interp, TARGI_MASK_XYZW);
}

// coord(n), n at most 5.
TARGIOperand GetTexCoordInput(ShaderTransPS1xState *s, uint32_t n)
{
   if (Empty(s->texCoords[n])) {
      // In the linkage table entries 0 and 1 belong to the colours and the coordinates start at 2,
      // so coordinate 3 uses entry 5. Neither array is range-checked here, which is why callers
      // test n first.
      s->texCoords[n] = LinkedInput(s, s->keyPS->ps2Linkage[2 + n], TARGI_SEM_GENERIC, n, TARGI_INTERP_PERSPECTIVE);
   }
   return s->texCoords[n];
}

TARGIOperand Unwritten(ShaderTransPS1xState *s)
{
   if (Empty(s->unwritten)) {
      s->unwritten = NewTemp(s->emitter);
   }
   return s->unwritten;
}

// ---------------------------------------------------------------- operands

TARGIOperand LookupSrcReg(ShaderTransPS1xState *s, uint32_t type, uint32_t n)
{
   // Maps a register to the operand that holds its current value, creating it on first use. This
   // can emit code (the constant clamp below), so it has to run before the instruction that reads
   // the result is emitted.
   TARGIEmitContext *e = s->emitter;
   switch (type) {
   case kRegTemp:
      if (n > 5) {
         break;
      }
      if (Empty(s->temps[n])) {
         s->temps[n] = NewTemp(e);
      }
      return s->temps[n];
   case kRegTexture:
      if (n > 5) {
         break;
      }
      // Depends on texRegs being updated after the whole instruction. An instruction that reads
      // and first writes the same texture register therefore still sees the coordinate.
      return Empty(s->texRegs[n]) ? GetTexCoordInput(s, n) : s->texRegs[n];
   case kRegInput:
      if (n > 1) {
         break;
      }
      if (Empty(s->colorIn[n])) {
         s->colorIn[n] = LinkedInput(s, s->keyPS->ps2Linkage[n], TARGI_SEM_COLOR, n,
                                     Flat(s) ? TARGI_INTERP_CONSTANT : TARGI_INTERP_PERSPECTIVE_CENTROID);
      }
      return s->colorIn[n];
   case kRegConst:
      if (n > 7) {
         break;
      }
      // The def values were already clamped by ClampDef, so they skip the MAX and MIN pair below.
      if (!Empty(s->defF[n])) {
         return s->defF[n];
      }
      // The clamp is emitted in the middle of the shader, at the first read. Later reads can reuse
      // the TEMP because no branching instruction is accepted by TranslateInstruction, so this
      // code runs before them.
      if (Empty(s->constF[n])) {
         // Clamped once, where the constant is first read.
         TARGIOperand t = NewTemp(e);
         Emit2(e, TARGI_OP_MAX, t, TARGIEmit_PSConstRef(e, STATEREF_CONST_FLOAT, n), Imm1(e, -1.0f));
         Emit2(e, TARGI_OP_MIN, t, t, Imm1(e, 1.0f));
         s->constF[n] = t;
      }
      return s->constF[n];
   default: break;
   }
   // Reached for register numbers out of range and for unknown register types. Translation goes on
   // with the shared TEMP.
   return Unwritten(s);
}

// Applies the token's swizzle first and the modifier second. A plain negate just flips a flag; the
// other arithmetic forms emit one instruction into a scratch TEMP. That TEMP is recycled when the
// main loop resets the scratch pool, so the returned operand must not be kept beyond the current
// instruction.
TARGIOperand ApplySrcModifiers1x(ShaderTransPS1xState *s, uint32_t token, TARGIOperand op)
{
   TARGIEmitContext *e = s->emitter;
   op = ShaderTrans_Swizzle(AsSource(op), (token >> 16) & 0xFF);
   const uint32_t mod = (token >> 24) & 0xF;
   TARGIOperand t{};
   switch (mod) {
   case kModNegate: op.negate ^= 1; return op;
   // Subtracts 0.5: an input of 0.75 gives 0.25, and the negated form gives -0.25 through the flag
   // set at the end.
   case kModBias:
   case kModBiasNegate:
      t = ShaderTrans_GetScratchTemp(&s->ctx);
      Emit2(e, TARGI_OP_ADD, t, op, Imm1(e, -0.5f));
      break;
   // Expands [0, 1] to [-1, 1] as 2x - 1: 0.75 becomes 0.5 and 0 becomes -1.
   case kModSign:
   case kModSignNegate:
      t = ShaderTrans_GetScratchTemp(&s->ctx);
      Emit3(e, TARGI_OP_MAD, t, op, Imm1(e, 2.0f), Imm1(e, -1.0f));
      break;
   // Computes 1 - x. The sign is flipped on a copy with XOR, so an operand that already carries a
   // negate is handled too.
   case kModComplement: {
      t = ShaderTrans_GetScratchTemp(&s->ctx);
      TARGIOperand neg = op;
      neg.negate ^= 1;
      Emit2(e, TARGI_OP_ADD, t, Imm1(e, 1.0f), neg);
      break;
   }
   case kModX2:
   case kModX2Negate:
      t = ShaderTrans_GetScratchTemp(&s->ctx);
      Emit2(e, TARGI_OP_ADD, t, op, op);
      break;
   default: return op;  // none, and _dz, _dw and the codes past them
   }
   op = AsSource(t);
   // The negated variants share the arithmetic of the positive ones and differ only in this flag,
   // so they cost no extra instruction.
   if (mod == kModBiasNegate || mod == kModSignNegate || mod == kModX2Negate) {
      op.negate ^= 1;
   }
   return op;
}

TARGIOperand ConvertSrcReg1x(ShaderTransPS1xState *s, uint32_t token)
{
   TARGIOperand op = LookupSrcReg(s, ShaderTrans_RegisterType(token), ShaderTrans_RegisterNumber(token));
   return ApplySrcModifiers1x(s, token, op);
}

// Finds the TEMP behind a destination register without applying mask, saturate or shift. A first
// write to a texture register returns a fresh TEMP that is not recorded here; the caller has to
// keep it, as TranslateDstReg does through texDst.
TARGIOperand GetDstRegOperand(ShaderTransPS1xState *s, uint32_t token)
{
   const uint32_t type = ShaderTrans_RegisterType(token);
   const uint32_t n = ShaderTrans_RegisterNumber(token);
   if (type == kRegTemp && n <= 5) {
      if (Empty(s->temps[n])) {
         s->temps[n] = NewTemp(s->emitter);
      }
      return s->temps[n];
   }
   if (type == kRegTexture && n <= 5) {
      if (!Empty(s->texRegs[n]) && !s->ps14) {
         return s->texRegs[n];
      }
      if (!s->ps14) {
         return NewTemp(s->emitter);  // becomes t n after the instruction
      }
   }
   // Out-of-range registers and unsupported types end here, so their instructions are still
   // emitted but have no visible result.
   if (Empty(s->sink)) {
      s->sink = NewTemp(s->emitter);
   }
   return s->sink;
}

// Builds the operand an instruction writes, in a fixed order: register, co-issue redirection,
// mask, saturate, shift. Besides returning the operand it may set texDst and the shift fields,
// which the main loop completes and clears, so it is meant to be called once per instruction.
TARGIOperand TranslateDstReg(ShaderTransPS1xState *s, uint32_t token)
{
   const uint32_t type = ShaderTrans_RegisterType(token);
   if (type == kRegTexture && s->ps14) {
      return ShaderTrans_GetScratchTemp(&s->ctx);  // the write has no effect
   }
   TARGIOperand op = GetDstRegOperand(s, token);
   if (type == kRegTexture) {
      s->texDst = op;
      s->texDstIndex = ShaderTrans_RegisterNumber(token);
   }
   // Same register type, number and write mask as the pending co-issue write.
   constexpr uint32_t kSameWrite = (0x7u << 28) | (0x3u << 11) | 0x7FFu | (0xFu << 16);
   // Redirects the first half of a pair. With "mov r0.rgb" followed by a co-issued "mov r0.a", the
   // masks differ, so only the first write goes to the temporary and the second reaches r0
   // directly.
   if (!Empty(s->coissueTemp) && ((token ^ s->coissueDstToken) & kSameWrite) == 0) {
      op = s->coissueTemp;
   }
   // An empty mask is treated as x. CoissueLookAhead and WriteBackCoissue follow the same
   // convention and have to stay in step with this.
   const uint32_t mask = (token >> 16) & 0xF;
   op.mask &= mask != 0 ? mask : (uint32_t)TARGI_MASK_X;
   if ((token >> 20) & 1) {
      op.saturate = 1;
   }
   const uint32_t shift = (token >> 24) & 0xF;
   // Codes 1, 2 and 3 multiply by 2, 4 and 8; codes 15, 14 and 13 divide by 2, 4 and 8. Other
   // codes leave the result unshifted.
   if (shift == 1 || shift == 2 || shift == 3 || shift == 13 || shift == 14 || shift == 15) {
      // Saturate stays on shiftDst and not on the scratch TEMP, so clamping follows the shift.
      // With code 2 and saturate, 0.4 becomes 1.6 and then 1. Clamping first would give wrong
      // results for values above 1 with the dividing shifts.
      s->shiftDst = op;
      s->shiftCode = shift;
      s->shiftTemp = ShaderTrans_GetScratchTemp(&s->ctx);
      return s->shiftTemp;
   }
   return op;
}

// Second step of a shifted instruction: reads the raw result from shiftTemp and writes the scaled
// one to the real destination. Clearing both operands marks the work as done, otherwise the next
// instruction would apply the shift again.
void ApplyResultShift(ShaderTransPS1xState *s)
{
   TARGIEmitContext *e = s->emitter;
   const TARGIOperand t = AsSource(s->shiftTemp);
   if (s->shiftCode == 1) {
      Emit2(e, TARGI_OP_ADD, s->shiftDst, t, t);
   } else {
      const float c = s->shiftCode == 2 ? 4.0f : s->shiftCode == 3 ? 8.0f : s->shiftCode == 15 ? 0.5f
                      : s->shiftCode == 14 ? 0.25f : 0.125f;
      Emit2(e, TARGI_OP_MUL, s->shiftDst, t, TARGIEmit_ImmFloat(e, &c, 1));
   }
   s->shiftDst = TARGIOperand{};
   s->shiftTemp = TARGIOperand{};
}

// Before mov, add, mad, mul, dp3, dp4 and lrp: when the next instruction is
// co-issued and reads a component of the TEMP register this one writes, this
// one writes a temporary that is copied into the register after the pair.
void CoissueLookAhead(ShaderTransPS1xState *s, const ShaderInstructionSM3 &inst)
{
   if (ShaderTrans_RegisterType(inst.dst) != kRegTemp) {
      return;
   }
   // Parsing ahead on a copy leaves the real reader in place, so the main loop still gets the next
   // instruction in its turn.
   ShaderReaderSM3 copy = s->reader;
   ShaderInstructionSM3 next;
   ShaderOpcodeInfoSM3 info;
   if (!ShaderParse_NextInstructionSM3(&copy, &next, &info) || (next.opcode & kCoissueBit) == 0) {
      return;
   }
   uint32_t mask = (inst.dst >> 16) & 0xF;
   if (mask == 0) {
      mask = TARGI_MASK_X;
   }
   const uint32_t nsrc = ShaderOpcodeInfoSM3_SrcCount(info);
   bool reads = false;
   for (uint32_t i = 0; i < nsrc && i < 4; i++) {
      const uint32_t t = next.src[i].token;
      if (ShaderTrans_RegisterType(t) != kRegTemp ||
          ShaderTrans_RegisterNumber(t) != ShaderTrans_RegisterNumber(inst.dst)) {
         continue;
      }
      // Tests the four selectors of the source swizzle against the written components. If this
      // instruction writes r0.a (mask 8), a source r0 with identity swizzle selects w and counts
      // as a read, while (x, y, z, z) does not. The next instruction's own write mask is not
      // considered, so a copy may be made that was not strictly needed.
      for (uint32_t c = 0; c < 4; c++) {
         reads |= ((mask >> ((t >> (16 + 2 * c)) & 3)) & 1) != 0;
      }
   }
   if (!reads) {
      return;
   }
   if (!Empty(s->coissueTemp)) {
      TARGIEmit_FreeTemp(s->emitter, s->coissueTemp);
   }
   // TranslateDstReg compares the destination with this token, so both fields must be set before
   // it is called for this instruction.
   s->coissueDstToken = inst.dst;
   s->coissueTemp = NewTemp(s->emitter);
   s->coissueTemp.mask = (inst.dst >> 16) & 0xF;
}

// Completes a pair: the value held back from the second instruction is copied into the real
// register under the original mask, and the redirection is cleared. The register type is TEMP
// here, since CoissueLookAhead returns early for others.
void WriteBackCoissue(ShaderTransPS1xState *s)
{
   TARGIOperand reg = GetDstRegOperand(s, s->coissueDstToken);
   uint32_t mask = (s->coissueDstToken >> 16) & 0xF;
   reg.mask &= mask != 0 ? mask : (uint32_t)TARGI_MASK_X;
   Emit1(s->emitter, TARGI_OP_MOV, reg, AsSource(s->coissueTemp));
   TARGIEmit_FreeTemp(s->emitter, s->coissueTemp);
   s->coissueTemp = TARGIOperand{};
   s->coissueDstToken = 0;
}

// ---------------------------------------------------------------- texture addressing

void DeclareSampler(ShaderTransPS1xState *s, uint32_t n, uint32_t *dim)
{
   // The dimension is worked out on each call because the caller needs it for the sample, while
   // the sampler itself is declared once per stage. Depth textures are sampled as 2D with the
   // compare flag set, and any kind other than volume or cube is 2D as well.
   const uint32_t kind = SamplerKind(s, n);
   *dim = kind == STATEFFP_TEXKIND_VOLUME ? TARGI_DIM_3D : kind == STATEFFP_TEXKIND_CUBE ? TARGI_DIM_CUBE : TARGI_DIM_2D;
   if (Empty(s->samplers[n])) {
      s->samplerCompare[n] = kind == STATEFFP_TEXKIND_DEPTH ? 1 : 0;
      s->samplers[n] = TARGIEmit_SamplerEx(s->emitter, n, kind == STATEFFP_TEXKIND_DEPTH);
   }
}

void SampleWith(ShaderTransPS1xState *s, uint32_t n, bool projected, TARGIOperand dst, TARGIOperand coord)
{
   uint32_t dim;
   DeclareSampler(s, n, &dim);
   const TARGIOperand src[2] = {coord, s->samplers[n]};
   ShaderTrans_TEX(s->emitter, 66, projected ? 1 : 0, dim, s->samplerCompare[n], &s->keyPS->samplers[n], dst, src);
}

// Takes the projection choice from the key's per-stage bit. The ps_1_4 texld calls SampleWith
// directly, since there the choice comes from the source modifier.
void SampleStage(ShaderTransPS1xState *s, uint32_t n, TARGIOperand dst, TARGIOperand coord)
{
   SampleWith(s, n, ((s->key->vs.projectedMask >> n) & 1) != 0, dst, coord);
}

// Runs after the sample on the operand the sample wrote. For an instruction with a result shift
// that is the scratch TEMP, so the key sees the value before it is shifted. Nothing is emitted
// unless the key enables colour keying for the stage and names a non-zero format.
void ApplyStageColorKey(ShaderTransPS1xState *s, uint32_t n, TARGIOperand dst)
{
   if (n > 15) {
      return;
   }
   const uint32_t bits = StateFFPKey_Load32(s->keyPS->samplers[n].bits);
   const uint32_t format = (bits >> STATEFFPKEY_TS_FORMAT_SHIFT) & 0xFF;
   if ((bits & STATEFFPKEY_TS_COLORKEY) != 0 && format != 0) {
      TARGIOperand key = TARGIEmit_FFPCombiner(s->emitter, COMBINER_COLORKEY, n);
      StateFFP_EmitColorKey(s->emitter, format, AsSource(dst), key);
   }
}

// Computes d.x = a.x + m.x * b.x + m.z * b.y and d.y = a.y + m.y * b.x + m.w * b.y. With m = (0.5,
// 0, 0, 0.5), a = (0.1, 0.1) and b = (0.2, 0.4), t is (0.2, 0.1) and d is (0.2, 0.3). d may be the
// same TEMP as t, but b must not share it, because b.y is read after t is written.
void TranslateBumpEnv(ShaderTransPS1xState *s, uint32_t n, TARGIOperand d, TARGIOperand a, TARGIOperand b,
                      TARGIOperand t)
{
   TARGIEmitContext *e = s->emitter;
   const TARGIOperand m = TARGIEmit_FFPCombiner(e, COMBINER_BUMPENVMAT, n);
   Emit3(e, TARGI_OP_MAD, Masked(t, TARGI_MASK_X | TARGI_MASK_Y), m, ShaderTrans_Replicate(b, 0), a);
   // The swizzle 0xEE selects (z, w, z, w), the second half of the matrix.
   Emit3(e, TARGI_OP_MAD, Masked(d, TARGI_MASK_X | TARGI_MASK_Y), ShaderTrans_Swizzle(m, 0xEE),
         ShaderTrans_Replicate(b, 1), AsSource(t));
}

// R.xyz = 2 (N.E) / (N.N) N - E.
void EmitReflection(ShaderTransPS1xState *s, TARGIOperand r, TARGIOperand n, TARGIOperand eye)
{
   TARGIEmitContext *e = s->emitter;
   n = AsSource(n);
   // The result's own w and x serve as work space, so r must be a different TEMP from n and eye,
   // which are read again later. Dividing by N.N means the normal need not have unit length. N =
   // (0, 0, 2) and E = (1, 0, 1) give N.N = 4, N.E = 2, a factor of 1 and R = (-1, 0, 1).
   Emit2(e, TARGI_OP_DP3, ShaderTrans_WithMask(r, TARGI_MASK_W), n, n);
   Emit1(e, TARGI_OP_RCP, ShaderTrans_WithMask(r, TARGI_MASK_W), Rep(r, 3));
   Emit2(e, TARGI_OP_DP3, ShaderTrans_WithMask(r, TARGI_MASK_X), n, eye);
   Emit2(e, TARGI_OP_MUL, ShaderTrans_WithMask(r, TARGI_MASK_X), Rep(r, 3), Rep(r, 0));
   Emit2(e, TARGI_OP_ADD, ShaderTrans_WithMask(r, TARGI_MASK_X), Rep(r, 0), Rep(r, 0));
   // Flipping the flag on a copy keeps a negate that the eye operand may already carry from its
   // source modifier.
   TARGIOperand negEye = eye;
   negEye.negate ^= 1;
   Emit3(e, TARGI_OP_MAD, ShaderTrans_WithMask(r, TARGI_MASK_X | TARGI_MASK_Y | TARGI_MASK_Z), Rep(r, 0), n, negEye);
}

// Ends a matrix sequence. Both fields must be reset together: the pad instructions refuse to start
// a new sequence while normalVector is still set, and padStart decides which row the next
// texm3x3pad fills.
void ReleaseMatrixTemp(ShaderTransPS1xState *s)
{
   s->padStart = -1;
   TARGIEmit_FreeTemp(s->emitter, s->normalVector);
   s->normalVector = TARGIOperand{};
}

// Declares the depth output on first use, so a shader without a depth instruction does not get
// one.
TARGIOperand DepthOut(ShaderTransPS1xState *s)
{
   if (Empty(s->depthOut)) {
      s->depthOut = TARGIEmit_SpecialOutput(s->emitter, TARGI_FILE_OUTDEPTH);
   }
   return s->depthOut;
}

// Adds row `comp` of a matrix sequence: DP3 normalVector.comp, coord(n), src.
void MatrixRow(ShaderTransPS1xState *s, uint32_t comp, uint32_t n, TARGIOperand src)
{
   // The coordinate is read from the input even if the texture register of the same number has
   // been written; the written value takes part through src.
   Emit2(s->emitter, TARGI_OP_DP3, ShaderTrans_WithMask(s->normalVector, 1u << comp), GetTexCoordInput(s, n), src);
}

// Handles rows 0 and 1 of a 3x3 sequence. The first pad opens it and records its instruction
// index; the second must follow immediately. With the first at index 4, a pad at index 5 fills row
// 1, and one at index 6 fails the translation.
bool TranslateTEXM3x3PAD(ShaderTransPS1xState *s, uint32_t n, uint32_t srcToken)
{
   uint32_t row;
   if (s->padStart == -1) {
      if (!Empty(s->normalVector)) {
         return SHADERTRANS_FAIL();
      }
      s->padStart = (int32_t)s->instructionCount;
      s->normalVector = NewTemp(s->emitter);
      row = 0;
   } else {
      if (s->instructionCount != (uint32_t)s->padStart + 1 || Empty(s->normalVector)) {
         return SHADERTRANS_FAIL();
      }
      row = 1;
   }
   // The matrix row reads coord(n) from a six-entry array, so larger numbers must stop here.
   if (n > 5) {
      return SHADERTRANS_FAIL();
   }
   MatrixRow(s, row, n, ConvertSrcReg1x(s, srcToken));
   return true;
}

// Precondition of the instructions that close a matrix sequence: without an earlier pad there are
// no rows to complete, and translation fails.
bool RetrieveNormalVector(const ShaderTransPS1xState *s)
{
   return Empty(s->normalVector) ? SHADERTRANS_FAIL() : true;
}

// Writes r5.x / r5.y, clamped to [0, 1], as the depth: x = 0.3 and y = 0.6 give 0.5. The steps use
// r5.y and r5.z as work space, so their old values are lost.
bool TranslateTEXDEPTH(ShaderTransPS1xState *s, uint32_t dstToken)
{
   TARGIEmitContext *e = s->emitter;
   if (ShaderTrans_RegisterType(dstToken) != kRegTemp || ShaderTrans_RegisterNumber(dstToken) != 5 ||
       (dstToken & kRelativeBit) != 0) {
      return true;  // only r5 carries the depth
   }
   const TARGIOperand r5 = GetDstRegOperand(s, dstToken);
   const TARGIOperand depth = DepthOut(s);
   // When y is 0, z becomes the true flag and the next step puts x in place of y. The division is
   // then x / x, so x = 0.3 gives a depth of 1.
   Emit2(e, TARGI_OP_EQ, ShaderTrans_WithMask(r5, TARGI_MASK_Z), Rep(r5, 1), Imm1(e, 0.0f));
   Emit3(e, TARGI_OP_MOVC, ShaderTrans_WithMask(r5, TARGI_MASK_Y), Rep(r5, 2), Rep(r5, 0), Rep(r5, 1));
   Emit1(e, TARGI_OP_RCP, ShaderTrans_WithMask(r5, TARGI_MASK_Y), Rep(r5, 1));
   TARGIOperand out = depth;
   out.saturate = 1;
   Emit2(e, TARGI_OP_MUL, out, Rep(r5, 0), Rep(r5, 1));
   return true;
}

// Like texbem, then scales the sampled colour by a luminance factor, the clamped value of src.z *
// l.x + l.y, where l is the stage's second bump constant.
bool TranslateTEXBEML(ShaderTransPS1xState *s, uint32_t n, const ShaderInstructionSM3 &inst)
{
   TARGIEmitContext *e = s->emitter;
   if (n > 5) {
      return SHADERTRANS_FAIL();
   }
   const TARGIOperand src = ConvertSrcReg1x(s, inst.src[0].token);
   const TARGIOperand dst = TranslateDstReg(s, inst.dst);
   TARGIOperand t = NewTemp(e);
   TranslateBumpEnv(s, n, t, GetTexCoordInput(s, n), src, t);
   // The perturbed coordinate has just x and y. Setting w to 1 keeps a projected sample from
   // changing it.
   Emit1(e, TARGI_OP_MOV, ShaderTrans_WithMask(t, TARGI_MASK_Z | TARGI_MASK_W), ImmF4(e, 0.0f, 0.0f, 0.0f, 1.0f));
   SampleStage(s, n, dst, AsSource(t));
   const TARGIOperand l = TARGIEmit_FFPCombiner(e, COMBINER_BUMPENVL, n);
   // t.x can be reused because the sample that needed the coordinate has already been emitted.
   TARGIOperand lum = ShaderTrans_WithMask(t, TARGI_MASK_X);
   lum.saturate = 1;
   Emit3(e, TARGI_OP_MAD, lum, ShaderTrans_Replicate(src, 2), ShaderTrans_Replicate(l, 0), ShaderTrans_Replicate(l, 1));
   Emit2(e, TARGI_OP_MUL, dst, AsSource(dst), Rep(t, 0));
   TARGIEmit_FreeTemp(e, t);
   ApplyStageColorKey(s, n, dst);
   return true;
}

// Closes a 3x3 sequence and samples along the reflected eye vector. The eye comes from the w
// components of the last three coordinates: for n = 3 these are coordinates 1, 2 and 3, hence the
// lower bound of 2 on n.
bool TranslateTEXM3x3VSPEC(ShaderTransPS1xState *s, uint32_t n, const ShaderInstructionSM3 &inst)
{
   TARGIEmitContext *e = s->emitter;
   if (n < 2 || n > 5 || !RetrieveNormalVector(s)) {
      return SHADERTRANS_FAIL();
   }
   const TARGIOperand src = ConvertSrcReg1x(s, inst.src[0].token);
   const TARGIOperand dst = TranslateDstReg(s, inst.dst);
   MatrixRow(s, 2, n, src);
   TARGIOperand eye = NewTemp(e);
   for (uint32_t i = 0; i < 3; i++) {
      Emit1(e, TARGI_OP_MOV, ShaderTrans_WithMask(eye, 1u << i), ShaderTrans_Replicate(GetTexCoordInput(s, n - 2 + i), 3));
   }
   TARGIOperand r = NewTemp(e);
   EmitReflection(s, r, s->normalVector, AsSource(eye));
   TARGIEmit_FreeTemp(e, eye);
   SampleStage(s, n, dst, AsSource(r));
   TARGIEmit_FreeTemp(e, r);
   ReleaseMatrixTemp(s);
   return true;
}

// Closes a 3x2 sequence by writing x / y of the two dot products as the depth. It does not call
// TranslateDstReg, so the texture register named as destination keeps its previous meaning.
bool TranslateTEXM3x2DEPTH(ShaderTransPS1xState *s, uint32_t n, const ShaderInstructionSM3 &inst)
{
   TARGIEmitContext *e = s->emitter;
   if (n > 5 || !RetrieveNormalVector(s)) {
      return SHADERTRANS_FAIL();
   }
   const TARGIOperand src = ConvertSrcReg1x(s, inst.src[0].token);
   const TARGIOperand nv = s->normalVector;
   const TARGIOperand depth = DepthOut(s);
   MatrixRow(s, 1, n, src);
   // The zero test has to come before RCP overwrites y. Its flag in z selects a depth of 1 at the
   // end; otherwise x = 0.2 and y = 0.8 give 0.25.
   Emit2(e, TARGI_OP_EQ, ShaderTrans_WithMask(nv, TARGI_MASK_Z), Rep(nv, 1), Imm1(e, 0.0f));
   Emit1(e, TARGI_OP_RCP, ShaderTrans_WithMask(nv, TARGI_MASK_Y), Rep(nv, 1));
   TARGIOperand x = ShaderTrans_WithMask(nv, TARGI_MASK_X);
   x.saturate = 1;
   Emit2(e, TARGI_OP_MUL, x, Rep(nv, 0), Rep(nv, 1));
   Emit3(e, TARGI_OP_MOVC, depth, Rep(nv, 2), Imm1(e, 1.0f), Rep(nv, 0));
   ReleaseMatrixTemp(s);
   return true;
}

// Instructions a version does not have: emitted as nothing.
bool IgnoredInVersion(const ShaderTransPS1xState *s, uint32_t opcode)
{
   // The caller tests this before any range check, so an ignored instruction succeeds whatever its
   // operands are. In ps_1_4 this covers the pad instructions too, so no matrix sequence is ever
   // opened.
   if (s->ps14) {
      switch (opcode) {
      case SHADER_SM3_OP_TEXBEM:
      case SHADER_SM3_OP_TEXBEML:
      case SHADER_SM3_OP_TEXREG2AR:
      case SHADER_SM3_OP_TEXREG2GB:
      case SHADER_SM3_OP_TEXREG2RGB:
      case SHADER_SM3_OP_TEXM3X2PAD:
      case SHADER_SM3_OP_TEXM3X2TEX:
      case SHADER_SM3_OP_TEXM3X2DEPTH:
      case SHADER_SM3_OP_TEXM3X3PAD:
      case SHADER_SM3_OP_TEXM3X3TEX:
      case SHADER_SM3_OP_TEXM3X3SPEC:
      case SHADER_SM3_OP_TEXM3X3VSPEC:
      case SHADER_SM3_OP_TEXM3X3:
      case SHADER_SM3_OP_TEXDP3:
      case SHADER_SM3_OP_TEXDP3TEX:
         return true;
      default: return false;
      }
   }
   // These two exist in ps_1_4 alone.
   return opcode == SHADER_SM3_OP_TEXDEPTH || opcode == SHADER_SM3_OP_BEM;
}

// Translates the texture-addressing instructions. The destination register number n also selects
// the stage, and before ps_1_4 the coordinate as well. Returning false abandons the whole
// translation, so the n > 5 checks guard the per-stage arrays with a clean failure.
bool TranslateTexture(ShaderTransPS1xState *s, const ShaderInstructionSM3 &inst)
{
   TARGIEmitContext *e = s->emitter;
   const uint32_t opcode = inst.opcode & 0xFFFF;
   const uint32_t n = ShaderTrans_RegisterNumber(inst.dst);
   if (IgnoredInVersion(s, opcode)) {
      return true;
   }
   switch (opcode) {
   case SHADER_SM3_OP_TEXCOORD:  // texcoord, texcrd
      if (!s->ps14) {
         if (n > 5) {
            return SHADERTRANS_FAIL();
         }
         const TARGIOperand dst = TranslateDstReg(s, inst.dst);
         TARGIOperand xyz = Masked(dst, TARGI_MASK_X | TARGI_MASK_Y | TARGI_MASK_Z);
         // The older form clamps the coordinate to [0, 1] and sets w to 1, where ps_1_4 copies the
         // source as it is.
         xyz.saturate = 1;
         Emit1(e, TARGI_OP_MOV, xyz, GetTexCoordInput(s, n));
         if (dst.mask & TARGI_MASK_W) {
            Emit1(e, TARGI_OP_MOV, ShaderTrans_WithMask(dst, TARGI_MASK_W), Imm1(e, 1.0f));
         }
      } else {
         const TARGIOperand src = ConvertSrcReg1x(s, inst.src[0].token);
         const TARGIOperand dst = TranslateDstReg(s, inst.dst);
         const uint32_t mod = (inst.src[0].token >> 24) & 0xF;
         // The divide modifiers were left unapplied by ApplySrcModifiers1x and are carried out
         // here. For _dz a source of (2, 4, 8, 1) is first read as (2, 4, 8, 8) and multiplied by
         // 1/8, giving (0.25, 0.5, 1, 1).
         if (mod != kModDz && mod != kModDw) {
            Emit1(e, TARGI_OP_MOV, dst, src);
            return true;
         }
         TARGIOperand t = NewTemp(e);
         Emit1(e, TARGI_OP_RCP, ShaderTrans_WithMask(t, TARGI_MASK_X), ShaderTrans_Replicate(src, mod == kModDz ? 2 : 3));
         Emit2(e, TARGI_OP_MUL, dst, mod == kModDz ? WFromZ(src) : src, Rep(t, 0));
         TARGIEmit_FreeTemp(e, t);
      }
      return true;
   case SHADER_SM3_OP_TEXKILL: {
      TARGIOperand op;
      if (s->ps14) {
         // The named register, identity swizzle, no modifier.
         op = AsSource(LookupSrcReg(s, ShaderTrans_RegisterType(inst.dst), n));
      } else {
         if (n > 5) {
            return SHADERTRANS_FAIL();
         }
         // Before ps_1_4 the test uses the interpolated coordinate, even when the texture register
         // has already been written.
         op = GetTexCoordInput(s, n);
      }
      // w is removed from the mask, so it does not take part in the kill test.
      ShaderTrans_TEXKILL(e, ((inst.dst >> 16) & 0xF) & (TARGI_MASK_X | TARGI_MASK_Y | TARGI_MASK_Z), op);
      return true;
   }
   case SHADER_SM3_OP_TEX: {  // tex, texld
      if (n > 5) {
         return SHADERTRANS_FAIL();
      }
      if (!s->ps14) {
         const TARGIOperand dst = TranslateDstReg(s, inst.dst);
         SampleStage(s, n, dst, GetTexCoordInput(s, n));
         ApplyStageColorKey(s, n, dst);
         return true;
      }
      // In ps_1_4 the source names the coordinate and the destination names the stage: "texld r2,
      // t0" samples stage 2 at coordinate 0.
      TARGIOperand coord = ConvertSrcReg1x(s, inst.src[0].token);
      const TARGIOperand dst = TranslateDstReg(s, inst.dst);
      const uint32_t mod = (inst.src[0].token >> 24) & 0xF;
      // The projected sample divides by w, so for _dz the z component is first routed into w.
      if (mod == kModDz) {
         coord = WFromZ(coord);
      }
      SampleWith(s, n, mod == kModDz || mod == kModDw, dst, coord);
      ApplyStageColorKey(s, n, dst);
      return true;
   }
   case SHADER_SM3_OP_TEXBEM: {
      if (n > 5) {
         return SHADERTRANS_FAIL();
      }
      const TARGIOperand src = ConvertSrcReg1x(s, inst.src[0].token);
      const TARGIOperand dst = TranslateDstReg(s, inst.dst);
      TARGIOperand t = NewTemp(e);
      TranslateBumpEnv(s, n, t, GetTexCoordInput(s, n), src, t);
      Emit1(e, TARGI_OP_MOV, ShaderTrans_WithMask(t, TARGI_MASK_Z | TARGI_MASK_W), ImmF4(e, 0.0f, 0.0f, 0.0f, 1.0f));
      SampleStage(s, n, dst, AsSource(t));
      TARGIEmit_FreeTemp(e, t);
      ApplyStageColorKey(s, n, dst);
      return true;
   }
   case SHADER_SM3_OP_TEXBEML: return TranslateTEXBEML(s, n, inst);
   case SHADER_SM3_OP_TEXREG2AR:
   case SHADER_SM3_OP_TEXREG2GB:
   case SHADER_SM3_OP_TEXREG2RGB: {  // texreg2ar, texreg2gb, texreg2rgb
      if (n > 5) {
         return SHADERTRANS_FAIL();
      }
      TARGIOperand coord = ConvertSrcReg1x(s, inst.src[0].token);
      const TARGIOperand dst = TranslateDstReg(s, inst.dst);
      // Both swizzles are applied on top of the one from the token. texreg2rgb needs none, as x, y
      // and z are already in place.
      if (opcode == SHADER_SM3_OP_TEXREG2AR) {
         coord = ShaderTrans_Swizzle(coord, 0xE3);  // (w, x, z, w)
      } else if (opcode == SHADER_SM3_OP_TEXREG2GB) {
         coord = ShaderTrans_Swizzle(coord, 0xE9);  // (y, z, z, w)
      }
      SampleStage(s, n, dst, coord);
      return true;
   }
   case SHADER_SM3_OP_TEXM3X2PAD: {
      if (n > 5 || !Empty(s->normalVector)) {
         return SHADERTRANS_FAIL();
      }
      const TARGIOperand src = ConvertSrcReg1x(s, inst.src[0].token);
      s->padStart = (int32_t)s->instructionCount;
      s->normalVector = NewTemp(e);
      // The two rows of this sequence fill x and y alone, so z = 0 and w = 1 must be in place
      // before texm3x2tex samples with the whole vector.
      Emit1(e, TARGI_OP_MOV, s->normalVector, ImmF4(e, 0.0f, 0.0f, 0.0f, 1.0f));
      MatrixRow(s, 0, n, src);
      return true;
   }
   case SHADER_SM3_OP_TEXM3X3PAD: return TranslateTEXM3x3PAD(s, n, inst.src[0].token);
   case SHADER_SM3_OP_TEXM3X2TEX:
   case SHADER_SM3_OP_TEXM3X3TEX:
   case SHADER_SM3_OP_TEXM3X3: {  // texm3x2tex, texm3x3tex, texm3x3
      if (n > 5 || !RetrieveNormalVector(s)) {
         return SHADERTRANS_FAIL();
      }
      const TARGIOperand src = ConvertSrcReg1x(s, inst.src[0].token);
      const TARGIOperand dst = TranslateDstReg(s, inst.dst);
      // The closing instruction supplies the last row: row 1 after one pad, row 2 after two.
      MatrixRow(s, opcode == SHADER_SM3_OP_TEXM3X2TEX ? 1 : 2, n, src);
      // texm3x3 returns the transformed vector itself, with w set to 1, and takes no sample.
      if (opcode == SHADER_SM3_OP_TEXM3X3) {
         Emit1(e, TARGI_OP_MOV, ShaderTrans_WithMask(s->normalVector, TARGI_MASK_W), Imm1(e, 1.0f));
         Emit1(e, TARGI_OP_MOV, dst, AsSource(s->normalVector));
      } else {
         SampleStage(s, n, dst, AsSource(s->normalVector));
      }
      ReleaseMatrixTemp(s);
      return true;
   }
   case SHADER_SM3_OP_TEXM3X3SPEC: {
      // The second source supplies the eye vector here, in contrast to texm3x3vspec, which
      // collects it from the coordinates.
      const TARGIOperand eye = ConvertSrcReg1x(s, inst.src[1].token);
      if (n > 5 || !RetrieveNormalVector(s)) {
         return SHADERTRANS_FAIL();
      }
      const TARGIOperand src = ConvertSrcReg1x(s, inst.src[0].token);
      const TARGIOperand dst = TranslateDstReg(s, inst.dst);
      MatrixRow(s, 2, n, src);
      TARGIOperand r = NewTemp(e);
      EmitReflection(s, r, s->normalVector, eye);
      SampleStage(s, n, dst, AsSource(r));
      TARGIEmit_FreeTemp(e, r);
      ReleaseMatrixTemp(s);
      return true;
   }
   case SHADER_SM3_OP_TEXM3X3VSPEC: return TranslateTEXM3x3VSPEC(s, n, inst);
   case SHADER_SM3_OP_TEXM3X2DEPTH: return TranslateTEXM3x2DEPTH(s, n, inst);
   case SHADER_SM3_OP_TEXDP3TEX: {
      const TARGIOperand dst = TranslateDstReg(s, inst.dst);
      if (n > 5) {
         return SHADERTRANS_FAIL();
      }
      const TARGIOperand src = ConvertSrcReg1x(s, inst.src[0].token);
      TARGIOperand t = NewTemp(e);
      // The dot product fills x alone, so the lookup happens at (dot, 0, 0, 1).
      Emit1(e, TARGI_OP_MOV, t, ImmF4(e, 0.0f, 0.0f, 0.0f, 1.0f));
      Emit2(e, TARGI_OP_DP3, ShaderTrans_WithMask(t, TARGI_MASK_X), GetTexCoordInput(s, n), src);
      SampleStage(s, n, dst, AsSource(t));
      TARGIEmit_FreeTemp(e, t);
      return true;
   }
   case SHADER_SM3_OP_TEXDP3: {
      if (n > 5) {
         return SHADERTRANS_FAIL();
      }
      const TARGIOperand src = ConvertSrcReg1x(s, inst.src[0].token);
      const TARGIOperand dst = TranslateDstReg(s, inst.dst);
      Emit2(e, TARGI_OP_DP3, dst, GetTexCoordInput(s, n), src);
      return true;
   }
   case SHADER_SM3_OP_TEXDEPTH: return TranslateTEXDEPTH(s, inst.dst);
   case SHADER_SM3_OP_BEM: {
      // The stage selects a per-stage constant: only the six stages exist.
      if (n > 5) {
         return SHADERTRANS_FAIL();
      }
      const TARGIOperand a = ConvertSrcReg1x(s, inst.src[0].token);
      const TARGIOperand b = ConvertSrcReg1x(s, inst.src[1].token);
      const TARGIOperand dst = TranslateDstReg(s, inst.dst);
      TARGIOperand t = NewTemp(e);
      // The separate TEMP matters because dst may be the same register as a or b: the first step
      // then leaves both sources intact for the second.
      TranslateBumpEnv(s, n, dst, a, b, t);
      TARGIEmit_FreeTemp(e, t);
      return true;
   }
   default: break;
   }
   // An opcode in the accepted numeric range but without a case. Setting the reader's error flag
   // marks the token stream itself as bad.
   s->reader.flags |= SHADER_READER_SM3_ERROR;
   return SHADERTRANS_FAIL();
}

// ---------------------------------------------------------------- instructions

float ClampDef(uint32_t bits)
{
   float v;
   // Copies the bit pattern of the token into a float, since def stores its values as raw 32-bit
   // words.
   std::memcpy(&v, &bits, sizeof v);
   // NaN needs its own test: both comparisons below are false for it, so it would come out
   // unchanged. Ordinary values are clamped, 2.5 to 1 and -3 to -1, the same range LookupSrcReg
   // enforces for other constants.
   if (std::isnan(v)) {
      return 1.0f;
   }
   return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
}

// Emits the code for one instruction and returns false to stop the translation. Result shifts,
// co-issue copies and the update of texture registers are not finished here; the main loop does
// that after each successful call.
bool TranslateInstruction(ShaderTransPS1xState *s, const ShaderInstructionSM3 &inst)
{
   TARGIEmitContext *e = s->emitter;
   const uint32_t opcode = inst.opcode & 0xFFFF;
   switch (opcode) {
   case SHADER_SM3_OP_NOP:
   case SHADER_SM3_OP_PHASE:
   case SHADER_SM3_OP_COMMENT:
   case SHADER_SM3_OP_END: return true;
   case SHADER_SM3_OP_MOV:
   case SHADER_SM3_OP_ADD:
   case SHADER_SM3_OP_MAD:
   case SHADER_SM3_OP_MUL:
   case SHADER_SM3_OP_DP3:
   case SHADER_SM3_OP_DP4:
   case SHADER_SM3_OP_LRP: {
      // Both tables are indexed by opcode and end at lrp, number 18. Opcode 4, for example, takes
      // three sources and becomes MAD. A new opcode in this case group needs an entry in each
      // table.
      static constexpr uint8_t kSources[19] = {0, 1, 2, 0, 3, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 3};
      static constexpr uint16_t kTARGI[19] = {0, TARGI_OP_MOV, TARGI_OP_ADD, 0, TARGI_OP_MAD, TARGI_OP_MUL, 0, 0,
                                              TARGI_OP_DP3, TARGI_OP_DP4, 0, 0, 0, 0, 0, 0, 0, 0, TARGI_OP_LRP};
      // Has to run before TranslateDstReg, which looks at the pending co-issue write to decide
      // whether to redirect the destination.
      CoissueLookAhead(s, inst);
      const TARGIOperand dst = TranslateDstReg(s, inst.dst);
      TARGIOperand src[3];
      for (uint32_t i = 0; i < kSources[opcode]; i++) {
         src[i] = ConvertSrcReg1x(s, inst.src[i].token);
      }
      Emit(e, kTARGI[opcode], dst, kSources[opcode], src);
      return true;
   }
   case SHADER_SM3_OP_SUB: {
      TARGIOperand b = ConvertSrcReg1x(s, inst.src[1].token);
      const TARGIOperand a = ConvertSrcReg1x(s, inst.src[0].token);
      const TARGIOperand dst = TranslateDstReg(s, inst.dst);
      // Subtraction is emitted as a + (-b). Toggling the flag also handles a second source that is
      // already negated.
      b.negate ^= 1;
      Emit2(e, TARGI_OP_ADD, dst, a, b);
      return true;
   }
   case SHADER_SM3_OP_CND: {  // cnd: source 1 where source 0 > 0.5, else source 2
      const TARGIOperand c = ConvertSrcReg1x(s, inst.src[2].token);
      const TARGIOperand b = ConvertSrcReg1x(s, inst.src[1].token);
      const TARGIOperand a = ConvertSrcReg1x(s, inst.src[0].token);
      const TARGIOperand dst = TranslateDstReg(s, inst.dst);
      TARGIOperand t = NewTemp(e);
      // The comparison is inverted, 0.5 >= a, and so the selection order is swapped. A value of
      // exactly 0.5 makes the test true and selects source 2, as the strict "greater than"
      // demands.
      Emit2(e, TARGI_OP_GE, t, Imm1(e, 0.5f), a);
      Emit3(e, TARGI_OP_MOVC, dst, AsSource(t), c, b);
      TARGIEmit_FreeTemp(e, t);
      return true;
   }
   case SHADER_SM3_OP_DEF: {
      const uint32_t n = ShaderTrans_RegisterNumber(inst.dst);
      if (ShaderTrans_RegisterType(inst.dst) != kRegConst || n > 7) {
         return SHADERTRANS_FAIL();
      }
      // The words after the destination of a def are raw floats, but the reader stores them in the
      // slots of ordinary operands, so the four values are gathered from those fields in stream
      // order.
      const float v[4] = {ClampDef(inst.dstRel), ClampDef(inst.src[0].token), ClampDef(inst.src[0].rel),
                          ClampDef(inst.src[1].token)};
      // No instruction is emitted; later reads of the register use this immediate directly.
      s->defF[n] = TARGIEmit_ImmFloat(e, v, 4);
      return true;
   }
   case SHADER_SM3_OP_CMP: {
      const TARGIOperand c = ConvertSrcReg1x(s, inst.src[2].token);
      const TARGIOperand b = ConvertSrcReg1x(s, inst.src[1].token);
      const TARGIOperand a = ConvertSrcReg1x(s, inst.src[0].token);
      const TARGIOperand dst = TranslateDstReg(s, inst.dst);
      ShaderTrans_CMP(e, dst, a, b, c);
      return true;
   }
   default:
      if ((opcode >= 64 && opcode <= 74) || opcode == SHADER_SM3_OP_TEXM3X3SPEC ||
          opcode == SHADER_SM3_OP_TEXM3X3VSPEC || (opcode >= 82 && opcode <= 87) ||
          opcode == SHADER_SM3_OP_BEM) {
         return TranslateTexture(s, inst);
      }
      s->reader.flags |= SHADER_READER_SM3_ERROR;
      return false;
   }
}

// Turns r0 into the final colour. The order matters: the alpha test sees the shader's own result,
// fog is applied before the sRGB conversion, and the clamp comes last so that it covers what those
// stages produce.
void EmitEpilogue(ShaderTransPS1xState *s)
{
   TARGIEmitContext *e = s->emitter;
   // r0 was neither read nor written, so the output defaults to 1 in all components.
   if (Empty(s->temps[0])) {
      s->temps[0] = NewTemp(e);
      Emit1(e, TARGI_OP_MOV, s->temps[0], Imm1(e, 1.0f));
   }
   const TARGIOperand r0 = s->temps[0];
   StateFFP_EmitAlphaTest(e, s->keyPS, AsSource(r0));
   // The flags are the first 32 bits of the key. The specular bit is cleared so that the shared
   // fog and specular stage runs for fog alone, which fits the empty operand passed to it.
   const uint32_t fogFlags = StateFFPKey_Load32(reinterpret_cast<const uint8_t *>(s->key)) & ~STATEFFP_SPECULAR_ON;
   if (StateFFP_FogSpecularEnabled(fogFlags)) {
      StateFFP_EmitFogSpecular(e, fogFlags, s->caps, r0, TARGIOperand{});
   }
   StateFFP_EmitLinearToSRGB(e, s->keyPS, r0);
   Emit2(e, TARGI_OP_MAX, r0, AsSource(r0), Imm1(e, 0.0f));
   Emit2(e, TARGI_OP_MIN, r0, AsSource(r0), Imm1(e, 1.0f));
   const TARGIOperand out = TARGIEmit_OutputBySemantic(e, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
   Emit1(e, TARGI_OP_MOV, out, AsSource(r0));
}

}  // namespace

// Translates a whole ps_1_x token stream into the emitter, one instruction at a time, and then
// appends the epilogue. On failure it returns false without undoing what was already emitted, so
// the caller must not use the emitter's contents as a finished shader.
bool ShaderTrans_TranslatePS1x(TARGIEmitContext *emitter, const StateFFPKey *key, const StateFFPKeyPS *keyPS,
                               uint32_t tokenCount, const uint32_t *tokens, const Shim3DHostCaps *caps)
{
   ShaderTransPS1xState state{};
   ShaderTransPS1xState *s = &state;
   s->ctx.emitter = emitter;
   s->emitter = emitter;
   s->key = key;
   s->keyPS = keyPS;
   s->caps = caps;
   s->ps2LinkageOption = caps->ps2Linkage != 0;
   s->padStart = -1;
   // The count is tested first so that the version token is not read from an empty stream. The
   // accepted range is 0xFFFF0100 to 0xFFFF0104, and the reader takes its size in bytes, hence the
   // factor of 4.
   if (tokenCount == 0 || tokens[0] < 0xFFFF0100u || tokens[0] > 0xFFFF0104u ||
       !ShaderParse_InitSM3(tokens, (size_t)tokenCount * 4, true, &s->reader)) {
      return false;
   }
   s->ps14 = tokens[0] == 0xFFFF0104u;

   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   while (ShaderParse_NextInstructionSM3(&s->reader, &inst, &info)) {
      if (!ShaderTrans_CheckLimits(&s->ctx) || !TranslateInstruction(s, inst) ||
          (s->reader.flags & SHADER_READER_SM3_ERROR) != 0) {
         return false;
      }
      // The shift comes before the co-issue copy, because its destination can be the co-issue
      // temporary, which must hold the final value when it is copied.
      if (!Empty(s->shiftDst)) {
         ApplyResultShift(s);
      }
      // The bit marks the second instruction of a pair, so the held-back write of the first is
      // released now that the second has read the old register value.
      if ((inst.opcode & kCoissueBit) != 0 && !Empty(s->coissueTemp)) {
         WriteBackCoissue(s);
      }
      if (!Empty(s->texDst)) {
         // Writes to out-of-range texture registers went to the sink and must not be stored past
         // the end of the array.
         if (s->texDstIndex <= 5) {
            s->texRegs[s->texDstIndex] = s->texDst;
         }
         s->texDst = TARGIOperand{};
      }
      // Must come after the steps above, since shiftTemp and the results of source modifiers live
      // in scratch TEMPs.
      ShaderTrans_ResetScratchTemps(&s->ctx);
      s->instructionCount++;
   }
   // The loop ends both at the end of the stream and on a parse error, so the flag has to be
   // checked again to tell them apart.
   if ((s->reader.flags & SHADER_READER_SM3_ERROR) != 0 || !ShaderTrans_CheckLimits(&s->ctx)) {
      return false;
   }
   EmitEpilogue(s);
   TARGIEmit_Instruction(emitter, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   return true;
}
