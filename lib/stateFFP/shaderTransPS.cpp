// The ps_2_0, ps_2_x and ps_3_0 translator: one pass over a guest pixel
// shader with the SM1-3 reader, every register a TARGI operand made the first
// time it is needed, and after the shader the fixed-function stages Direct3D 9
// applies to its colour (alpha test, fog, sRGB output).
#include <cstring>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/stateFFPTransAlphaTest.h"
#include "lib/stateFFP/stateFFPTransColorKey.h"
#include "lib/stateFFP/stateFFPTransFogSpecular.h"
#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiScan.h"
#include "public/shaderTransSM4.h"

namespace {

// Register types as they come out of a token; ConvertSrcReg, ConvertDstReg and TranslateDcl switch
// on them. The two converters fail on a type they have no case for, so reading a colour or depth
// output is an error.
enum : uint32_t {
   kRegTemp = 0,
   kRegInput = 1,
   kRegConst = 2,
   kRegTexture = 3,
   kRegConstInt = 7,
   kRegColorOut = 8,
   kRegDepthOut = 9,
   kRegSampler = 10,
   kRegConstBool = 14,
   kRegLoop = 15,
   kRegMisc = 17,
   kRegLabel = 18,
   kRegPredicate = 19,
};

// Source modifiers, held in bits 24..27 of a source token. ApplyModifiers lets other values
// through with nothing but the swizzle applied.
enum : uint32_t {
   kModNegate = 1,
   kModAbs = 11,
   kModAbsNegate = 12,
   kModNot = 13,
};

// Set in a source token when the register number is an offset from aL; the token naming the
// address register is then in the source's rel field.
constexpr uint32_t kRelativeBit = 1u << 13;
// Set in the opcode token of a predicated instruction, whose predicate token is in inst.predicate.
constexpr uint32_t kPredicatedBit = 1u << 28;

// Everything one translation remembers. An operand whose file is TARGI_FILE_NULL has not been made
// yet, which is what Empty tests, so the state must start value-initialised.
struct ShaderTransPSState {
   ShaderTransContext ctx;  // leads, as in every SM1-3 translator state
   TARGIEmitContext *emitter;
   const StateFFPKeyPS *keyPS;
   ShaderReaderSM3 reader;
   bool ps3;
   TARGIOperand inputs[SHADERTRANS_PS3_INPUTS];  // ps_3_0 v0..v9; before: v0, v1, t0..t7
   TARGIOperand face;
   TARGIOperand position;
   // Entry 0 is set before the first guest instruction and may be a temporary; entries 1 to 3 are
   // made at their first write.
   TARGIOperand colorOut[4];
   TARGIOperand constF[256];
   // Values from def, kept apart from constF because ConvertSrcReg looks here first. defb and defi
   // have no such pair: they overwrite constB and constI.
   TARGIOperand defF[256];
   TARGIOperand constB[16];
   TARGIOperand constI[16];
   TARGIOperand temps[32];
   TARGIOperand samplers[16];
   TARGIOperand depthOut;
   TARGIOperand predicate;
   bool faceSignOption;
   bool ps2LinkageOption;
   uint32_t fogFlags;
   // This and samplerCompare are set when the sampler is declared and handed to ShaderTrans_TEX by
   // each texture instruction on it.
   uint32_t samplerDim[16];
   uint32_t samplerCompare[16];
   const Shim3DHostCaps *caps;
   bool epilogueDone;  // the fix-ups went before the main program's ret
};

bool Empty(const TARGIOperand &op) { return op.file == TARGI_FILE_NULL; }

TARGIOperand NewTemp(TARGIEmitContext *e) { return TARGIEmit_Temp(TARGIEmit_AllocTemps(e, 1)); }

TARGIOperand ImmF4(TARGIEmitContext *e, float x, float y, float z, float w)
{
   const float v[4] = {x, y, z, w};
   return TARGIEmit_ImmFloat(e, v, 4);
}

void Emit(TARGIEmitContext *e, uint32_t opcode, uint32_t numDst, const TARGIOperand *dst, uint32_t numSrc,
          const TARGIOperand *src)
{
   TARGIEmit_Instruction(e, opcode, numDst, dst, numSrc, src, TARGIInstrExtras{});
}
void Emit0(TARGIEmitContext *e, uint32_t opcode) { Emit(e, opcode, 0, nullptr, 0, nullptr); }
void Emit1(TARGIEmitContext *e, uint32_t opcode, TARGIOperand dst, TARGIOperand a) { Emit(e, opcode, 1, &dst, 1, &a); }
void Emit2(TARGIEmitContext *e, uint32_t opcode, TARGIOperand dst, TARGIOperand a, TARGIOperand b)
{
   const TARGIOperand src[2] = {a, b};
   Emit(e, opcode, 1, &dst, 2, src);
}

// The operand as a source: the whole register, no write flags.
TARGIOperand AsSource(TARGIOperand op)
{
   // A destination operand may carry a narrowed mask and a saturate flag from its token; negate,
   // absolute and swizzle are left as they are.
   op.mask = TARGI_MASK_XYZW;
   op.saturate = 0;
   return op;
}

// Says whether ps3Linkage really holds a PS3InputRegLayout. Layout3 casts the bytes without
// asking, so nothing read through it may be used unless this holds; LinkedInput ignores the
// register it is given when told there is no layout.
bool LayoutValid(const ShaderTransPSState *s) { return s->keyPS->linkageKind == 1; }
const PS3InputRegLayout *Layout3(const ShaderTransPSState *s)
{
   static_assert(sizeof(PS3InputRegLayout) == sizeof s->keyPS->ps3Linkage);
   return reinterpret_cast<const PS3InputRegLayout *>(s->keyPS->ps3Linkage);
}

uint32_t SamplerKind(const ShaderTransPSState *s, uint32_t n)
{
   // Three bits per sampler: sampler 5 sits 15 bits above the base shift. Sixteen samplers need 48
   // bits, so the shift has to happen on the 64-bit value before it is narrowed.
   return (uint32_t)(StateFFPKey_PSState(s->keyPS) >> (STATEFFPKEY_PSS_TEXKIND_SHIFT + 3 * n)) & 7;
}

// ---------------------------------------------------------------- operands

bool ConvertSrcReg(ShaderTransPSState *s, uint32_t type, uint32_t n, TARGIOperand *out)
{
   // Gives the operand for a register type and number, or fails when the number is out of range.
   // Temporaries, constants and the predicate are made at first use and reused afterwards. Inputs,
   // samplers, position and face must already be there, because TranslateDcl alone fills them.
   TARGIEmitContext *e = s->emitter;
   switch (type) {
   case kRegTemp:
      if (n > 31) {
         return SHADERTRANS_FAIL();
      }
      // A read may come before any write, so the temporary is made here just as in ConvertDstReg;
      // both share the one cached operand.
      if (Empty(s->temps[n])) {
         s->temps[n] = NewTemp(e);
      }
      *out = s->temps[n];
      return true;
   case kRegInput:
      // Before ps_3_0 only v0 and v1 are legal here, since the slots from 2 on belong to t#;
      // without the limit v2 would read t0.
      if (n > (s->ps3 ? 9u : 1u) || Empty(s->inputs[n])) {
         return SHADERTRANS_FAIL();
      }
      *out = s->inputs[n];
      return true;
   case kRegConst:
      if (n > 255) {
         return SHADERTRANS_FAIL();
      }
      // A def hides the constant of the same number for the reads translated after it, so it has
      // to be looked up before constF.
      if (!Empty(s->defF[n])) {
         *out = s->defF[n];
         return true;
      }
      if (Empty(s->constF[n])) {
         s->constF[n] = TARGIEmit_PSConstRef(e, STATEREF_CONST_FLOAT, n);
      }
      *out = s->constF[n];
      return true;
   case kRegTexture:
      // t# shares the input array from slot 2, so t3 is inputs[5]. In ps_3_0 those slots are v2
      // and up, hence the refusal.
      if (s->ps3 || n > 7 || Empty(s->inputs[2 + n])) {
         return SHADERTRANS_FAIL();
      }
      *out = s->inputs[2 + n];
      return true;
   case kRegConstInt:
      if (n > 15) {
         return SHADERTRANS_FAIL();
      }
      if (Empty(s->constI[n])) {
         s->constI[n] = TARGIEmit_PSConstRef(e, STATEREF_CONST_INT, n);
      }
      *out = s->constI[n];
      return true;
   case kRegSampler:
      if (n > 15 || Empty(s->samplers[n])) {
         return SHADERTRANS_FAIL();
      }
      *out = s->samplers[n];
      return true;
   case kRegConstBool:
      if (n > 15) {
         return SHADERTRANS_FAIL();
      }
      if (Empty(s->constB[n])) {
         s->constB[n] = TARGIEmit_PSConstRef(e, STATEREF_CONST_BOOL, n);
      }
      *out = s->constB[n];
      return true;
   case kRegLoop:
      // There is a single aL. Reading it can emit a MOV from the innermost loop's counter, so it
      // must be converted before the instruction that uses it is emitted.
      if (n != 0) {
         return SHADERTRANS_FAIL();
      }
      *out = ShaderTrans_ReadLoopRegister(&s->ctx.loops, e);
      return true;
   case kRegMisc:
      if (n == 0 && !Empty(s->position)) {
         *out = s->position;
         return true;
      }
      // The face operand may be an input with nothing but an x component, so x is spread over all
      // four before the guest swizzle is applied.
      if (n == 1 && !Empty(s->face)) {
         *out = ShaderTrans_Replicate(s->face, 0);
         return true;
      }
      return SHADERTRANS_FAIL();
   case kRegLabel: {
      // call and callnz take the label from the raw token, not from this operand. The zero is
      // there so that the general source loop in TranslateInstruction gets through.
      const float zero = 0.0f;
      *out = TARGIEmit_ImmFloat(e, &zero, 1);
      return true;
   }
   case kRegPredicate:
      if (Empty(s->predicate)) {
         s->predicate = NewTemp(e);
      }
      *out = s->predicate;
      // Tests for non-zero by default; the not modifier turns this to 0 in ApplyModifiers.
      out->condNonZero = 1;
      return true;
   default: return SHADERTRANS_FAIL();
   }
}

// The swizzle and the source modifier of `token` on a converted register.
TARGIOperand ApplyModifiers(ShaderTransPSState *s, uint32_t token, TARGIOperand op)
{
   // Bits 16..23 hold the swizzle, two bits per component. It goes on first, so the modifiers
   // below act on the components already selected.
   op = ShaderTrans_Swizzle(op, (token >> 16) & 0xFF);
   switch ((token >> 24) & 0xF) {
   // Toggled rather than set, so an operand that arrives negated comes out positive.
   case kModNegate: op.negate ^= 1; break;
   case kModAbs:
      op.absolute = 1;
      op.negate = 0;
      break;
   case kModAbsNegate:
      op.absolute = 1;
      op.negate = 1;
      break;
   case kModNot: {
      // What not means depends on the register: a bool constant flips its negate flag and a
      // predicate flips its test, both without an instruction. Other types need arithmetic.
      uint32_t type = ShaderTrans_RegisterType(token);
      if (type == kRegConstBool) {
         op.negate ^= 1;
      } else if (type == kRegPredicate) {
         op.condNonZero = 0;
      } else {
         // Computes 1 - x, so 0.25 becomes 0.75. The scratch temporary is given back after the
         // current guest instruction, so the operand must not be cached.
         TARGIOperand t = ShaderTrans_GetScratchTemp(&s->ctx);
         TARGIOperand negated = op;
         negated.negate ^= 1;
         Emit2(s->emitter, TARGI_OP_ADD, t, ImmF4(s->emitter, 1.0f, 1.0f, 1.0f, 1.0f), negated);
         op = AsSource(t);
      }
      break;
   }
   default: break;
   }
   return op;
}

// Converts the register first and modifies a copy, so the cached operand in the state stays free
// of this token's swizzle and sign. On failure *out is not written.
bool ApplySrcModifiers(ShaderTransPSState *s, uint32_t token, TARGIOperand *out)
{
   TARGIOperand op;
   if (!ConvertSrcReg(s, ShaderTrans_RegisterType(token), ShaderTrans_RegisterNumber(token), &op)) {
      return false;
   }
   *out = ApplyModifiers(s, token, op);
   return true;
}

bool TranslateSrcReg(ShaderTransPSState *s, uint32_t token, uint32_t rel, TARGIOperand *out)
{
   if ((token & kRelativeBit) == 0) {
      return ApplySrcModifiers(s, token, out);
   }
   // Relative addressing: only inputs, only through aL.
   uint32_t n = ShaderTrans_RegisterNumber(token);
   // Other register files, and any address register but aL, are refused, so c#[aL] fails the
   // translation.
   if (ShaderTrans_RegisterType(token) != kRegInput || ShaderTrans_RegisterType(rel) != kRegLoop ||
       ShaderTrans_RegisterNumber(rel) != 0) {
      return SHADERTRANS_FAIL();
   }
   TARGIOperand aL;
   TARGIOperand op;
   // Converting the base register also checks it: it must be declared and its number in range,
   // even though the valid-layout path below then replaces the operand.
   if (!ApplySrcModifiers(s, rel, &aL) || !ConvertSrcReg(s, kRegInput, n, &op)) {
      return false;
   }
   if (LayoutValid(s)) {
      // The inputs were copied to the indexable array in the prologue, which
      // exists only when the layout says v#[aL] occurs.
      if (!Layout3(s)->relativeAddressing) {
         return SHADERTRANS_FAIL();
      }
      // The array is indexed by guest register number, not by host register, so v2[aL] with aL = 3
      // reads element 5, which is v5. The operand has the same form as the one the prologue wrote
      // with.
      op = TARGIEmit_MakeOperand(TARGI_FILE_TEMPX, 2, (int32_t)n);
      op.index1 = 0;
   } else if (op.file != TARGI_FILE_IN) {
      return SHADERTRANS_FAIL();  // an input the layout left unfed is an immediate
   }
   // The address is the file and index of aL plus one component, taken from the low two swizzle
   // bits. The source token's own swizzle and modifiers follow afterwards and act on the fetched
   // value.
   op.rel0.relative = 1;
   op.rel0.file = aL.file;
   op.rel0.comp = aL.swizzle & 3;
   op.rel0.indexCount = 1;
   op.addrIndex0 = aL.index0;
   *out = ApplyModifiers(s, token, op);
   return true;
}

// Gives the operand an instruction writes, making it at first use. The types that can be written
// are temporaries, colours, depth and the predicate; others fail. The token's mask and saturate
// bit go on a copy, so the cached operand keeps its full mask.
bool ConvertDstReg(ShaderTransPSState *s, uint32_t token, TARGIOperand *out)
{
   TARGIEmitContext *e = s->emitter;
   uint32_t type = ShaderTrans_RegisterType(token);
   uint32_t n = ShaderTrans_RegisterNumber(token);
   TARGIOperand op;
   switch (type) {
   case kRegDepthOut:
      if (n != 0) {
         return SHADERTRANS_FAIL();
      }
      if (Empty(s->depthOut)) {
         s->depthOut = TARGIEmit_SpecialOutput(e, TARGI_FILE_OUTDEPTH);
      }
      op = s->depthOut;
      // Depth is clamped to 0..1 whether or not the guest asked for saturation; the token bit
      // below can set the flag but not clear it.
      op.saturate = 1;
      break;
   case kRegPredicate:
      if (Empty(s->predicate)) {
         s->predicate = NewTemp(e);
      }
      op = s->predicate;
      break;
   case kRegColorOut:
      if (n > 3) {
         return SHADERTRANS_FAIL();
      }
      // Colour 0 has had its operand since before the first instruction, so this makes outputs 1
      // to 3. A shader that does not write one of them does not declare it.
      if (Empty(s->colorOut[n])) {
         s->colorOut[n] = TARGIEmit_OutputAtRegister(e, TARGI_SEM_COLOR, n, n, TARGI_MASK_XYZW);
      }
      op = s->colorOut[n];
      break;
   case kRegTemp:
      if (n > 31) {
         return SHADERTRANS_FAIL();
      }
      if (Empty(s->temps[n])) {
         s->temps[n] = NewTemp(e);
      }
      op = s->temps[n];
      break;
   default: return SHADERTRANS_FAIL();
   }
   uint32_t mask = (token >> 16) & 0xF;
   // Combined with AND because the operand may have fewer components than the token asks for, as a
   // depth output can. A token mask of 0 keeps the operand's own mask.
   if (mask != 0) {
      op.mask &= mask;
   }
   if ((token >> 20) & 1) {
      op.saturate = 1;
   }
   *out = op;
   return true;
}

// ---------------------------------------------------------------- declarations

TARGIOperand LinkedInput(ShaderTransPSState *s, uint8_t reg, uint32_t semantic, uint32_t index, uint32_t interp,
                         bool useLayout)
{
   // Without a layout the input is found by semantic alone. With one it is placed at the register
   // the layout gives. An unfed input becomes an immediate, which has no register to index, and
   // TranslateSrcReg relies on that difference.
   if (!useLayout) {
      return TARGIEmit_InputBySemantic(s->emitter, semantic, index, interp, TARGI_MASK_XYZW);
   }
   if (reg == SHADERTRANS_LINK_NONE) {
      return ImmF4(s->emitter, 0.0f, 0.0f, 0.0f, 1.0f);  // the vertex stage feeds nothing
   }
   return TARGIEmit_InputBySemanticAtRegister(s->emitter, semantic, index, reg, interp, TARGI_MASK_XYZW);
}

bool TranslateDcl(ShaderTransPSState *s, const ShaderInstructionSM3 &inst)
{
   TARGIEmitContext *e = s->emitter;
   // In a dcl the usage token comes first and the register token second, so the register is in
   // dstRel, while dst holds the usage in bits 0..4 and its index in bits 16..19.
   const uint32_t reg = inst.dstRel;
   const uint32_t type = ShaderTrans_RegisterType(reg);
   const uint32_t n = ShaderTrans_RegisterNumber(reg);
   const uint32_t usage = inst.dst & 0x1F;
   const uint32_t usageIndex = (inst.dst >> 16) & 0xF;
   const bool centroid = ((reg >> 22) & 1) != 0;
   const bool flat = (StateFFPKey_PSState(s->keyPS) & STATEFFPKEY_PSS_FLAT) != 0;
   switch (type) {
   case kRegInput:
      if (s->ps3) {
         // Declaring the same input twice is an error, unlike samplers, where a repeat is skipped.
         if (n > 9 || !Empty(s->inputs[n]) || usage > SHADERTRANS_USAGE_MAX) {
            return SHADERTRANS_FAIL();
         }
         uint32_t semantic, semanticIndex;
         TARGISemantic_FromUsage(usage, usageIndex, &semantic, &semanticIndex);
         // Colours are interpolated at the centroid whatever the declaration says, or held
         // constant under flat shading. Other usages follow the declaration's centroid bit and
         // ignore flat shading.
         uint32_t interp = usage == SHADERTRANS_USAGE_COLOR
                              ? (flat ? TARGI_INTERP_CONSTANT : TARGI_INTERP_PERSPECTIVE_CENTROID)
                              : (centroid ? TARGI_INTERP_PERSPECTIVE_CENTROID : TARGI_INTERP_PERSPECTIVE);
         s->inputs[n] = LinkedInput(s, Layout3(s)->inputs[n], semantic, semanticIndex, interp, LayoutValid(s));
         return true;
      }
      if (n > 1 || !Empty(s->inputs[n])) {
         return SHADERTRANS_FAIL();
      }
      // Before ps_3_0 the register number fixes the semantic: v0 and v1 are COLOR 0 and 1. The
      // layout applies when the host option is on; linkageKind plays no part here.
      s->inputs[n] = LinkedInput(s, s->keyPS->ps2Linkage[n], TARGI_SEM_COLOR, n,
                                 flat ? TARGI_INTERP_CONSTANT : TARGI_INTERP_PERSPECTIVE_CENTROID,
                                 s->ps2LinkageOption);
      return true;
   case kRegTexture:
      if (s->ps3 || n > 7 || !Empty(s->inputs[2 + n])) {
         return SHADERTRANS_FAIL();
      }
      // t# is GENERIC of the same index and shares the linkage table with v#, shifted by 2: t3
      // uses ps2Linkage[5].
      s->inputs[2 + n] = LinkedInput(s, s->keyPS->ps2Linkage[2 + n], TARGI_SEM_GENERIC, n,
                                     centroid ? TARGI_INTERP_PERSPECTIVE_CENTROID : TARGI_INTERP_PERSPECTIVE,
                                     s->ps2LinkageOption);
      return true;
   case kRegSampler: {
      // The first declaration of a sampler wins, and a number above 15 is dropped. Such a sampler
      // stays empty, so using it fails later in ConvertSrcReg.
      if (n > 15 || !Empty(s->samplers[n])) {
         return true;  // ignored
      }
      // The bound texture decides the dimension, not the declaration.
      uint32_t kind = SamplerKind(s, n);
      // Whatever is neither volume nor cube is sampled as 2D, depth textures included; those also
      // get the compare flag below.
      s->samplerDim[n] = kind == STATEFFP_TEXKIND_VOLUME ? TARGI_DIM_3D
                         : kind == STATEFFP_TEXKIND_CUBE ? TARGI_DIM_CUBE
                                                         : TARGI_DIM_2D;
      s->samplerCompare[n] = kind == STATEFFP_TEXKIND_DEPTH ? 1 : 0;
      s->samplers[n] = TARGIEmit_SamplerEx(e, n, kind == STATEFFP_TEXKIND_DEPTH);
      return true;
   }
   case kRegMisc: {
      if (!s->ps3 || n > 1) {
         return SHADERTRANS_FAIL();
      }
      const bool valid = LayoutValid(s);
      if (n == 0) {
         if (!Empty(s->position)) {
            return SHADERTRANS_FAIL();
         }
         uint8_t at = Layout3(s)->position;
         if (valid && at == SHADERTRANS_LINK_NONE) {
            return SHADERTRANS_FAIL();  // a layout that does not match the shader
         }
         TARGIOperand pos = valid ? TARGIEmit_InputBySemanticAtRegister(e, TARGI_SEM_POSITION, 0, at,
                                                                          TARGI_INTERP_LINEAR, TARGI_MASK_XYZW)
                                  : TARGIEmit_InputBySemantic(e, TARGI_SEM_POSITION, 0, TARGI_INTERP_LINEAR,
                                                              TARGI_MASK_XYZW);
         // Takes half a pixel off x and y, so 10.5 becomes 10.0, the whole-number position a
         // Direct3D 9 shader expects; z and w pass unchanged. Done once at the declaration, so
         // every read shares the temporary.
         TARGIOperand t = NewTemp(e);
         Emit2(e, TARGI_OP_ADD, t, pos, ImmF4(e, -0.5f, -0.5f, 0.0f, 0.0f));
         s->position = t;
         return true;
      }
      if (!Empty(s->face)) {
         return SHADERTRANS_FAIL();
      }
      uint8_t at = Layout3(s)->face;
      if (valid && at == SHADERTRANS_LINK_NONE) {
         return SHADERTRANS_FAIL();
      }
      TARGIOperand face = valid ? TARGIEmit_InputBySemanticAtRegister(e, TARGI_SEM_IS_FRONTFACE, 0, at,
                                                                        TARGI_INTERP_CONSTANT, TARGI_MASK_X)
                                : TARGIEmit_InputBySemantic(e, TARGI_SEM_IS_FRONTFACE, 0, TARGI_INTERP_CONSTANT,
                                                            TARGI_MASK_X);
      // Direct3D 9 shaders test the sign of the face register. With the option on, a non-zero
      // input becomes 1.0 and zero becomes -1.0; otherwise the input is used as it comes.
      if (s->faceSignOption) {
         TARGIOperand t = NewTemp(e);
         const TARGIOperand src[3] = {ShaderTrans_Replicate(face, 0), ImmF4(e, 1.0f, 1.0f, 1.0f, 1.0f),
                                      ImmF4(e, -1.0f, -1.0f, -1.0f, -1.0f)};
         Emit(e, TARGI_OP_MOVC, 1, &t, 3, src);
         s->face = t;
      } else {
         s->face = face;
      }
      return true;
   }
   default: return true;  // other declarations are ignored
   }
}

// ---------------------------------------------------------------- fix-ups

// Alpha test, fog, sRGB and the copy of the colour result to COLOR 0.
void EmitFixups(ShaderTransPSState *s)
{
   // The order matters: the alpha test must see the alpha the shader wrote, fog has to be mixed in
   // before the sRGB conversion, and the copy to the output comes last because the earlier steps
   // work on colorOut[0] in place.
   TARGIEmitContext *e = s->emitter;
   const TARGIOperand color = s->colorOut[0];
   StateFFP_EmitAlphaTest(e, s->keyPS, AsSource(color));
   // The last argument is an empty operand: a pixel shader has no separate specular colour, and
   // TranslatePS has already cleared the specular flag.
   if (StateFFP_FogSpecularEnabled(s->fogFlags)) {
      StateFFP_EmitFogSpecular(e, s->fogFlags, s->caps, color, TARGIOperand{});
   }
   StateFFP_EmitLinearToSRGB(e, s->keyPS, color);
   // Colour 0 is a temporary when TranslatePS found a stage that needs to work on it. Otherwise
   // the shader has written the output directly and there is nothing to copy.
   if (color.file == TARGI_FILE_TEMP) {
      TARGIOperand out = TARGIEmit_OutputAtRegister(e, TARGI_SEM_COLOR, 0, 0, TARGI_MASK_XYZW);
      Emit1(e, TARGI_OP_MOV, out, AsSource(color));
   }
   // Stops a later ret, or the end of ShaderTrans_TranslatePS, from emitting the stages a second
   // time.
   s->epilogueDone = true;
}

// ---------------------------------------------------------------- instructions

// One guest instruction whose sources are converted; dst is the operand it
// writes (the predicated instruction's temporary).
bool Dispatch(ShaderTransPSState *s, const ShaderInstructionSM3 &inst, const ShaderOpcodeInfoSM3 &info,
              TARGIOperand dst, const TARGIOperand *src)
{
   ShaderTransContext *ctx = &s->ctx;
   TARGIEmitContext *e = s->emitter;
   // The low 16 bits are the opcode. The bits above carry per-instruction controls, which is why
   // some helpers below are given the whole inst.opcode.
   const uint32_t opcode = inst.opcode & 0xFFFF;
   const uint32_t nsrc = ShaderOpcodeInfoSM3_SrcCount(info);
   switch (opcode) {
   case SHADER_SM3_OP_NOP:
   case SHADER_SM3_OP_COMMENT:
   case SHADER_SM3_OP_END: return true;
   case SHADER_SM3_OP_MOV:
   case SHADER_SM3_OP_ADD:
   case SHADER_SM3_OP_MAD:
   case SHADER_SM3_OP_MUL:
   case SHADER_SM3_OP_DP3:
   case SHADER_SM3_OP_DP4:
   case SHADER_SM3_OP_MIN:
   case SHADER_SM3_OP_MAX:
   case SHADER_SM3_OP_EXP:
   case SHADER_SM3_OP_LRP:
   case SHADER_SM3_OP_FRC:
   case SHADER_SM3_OP_POW:
   case SHADER_SM3_OP_ELSE: case SHADER_SM3_OP_DSX: case SHADER_SM3_OP_DSY: {
      // These map to one host instruction named by the opcode table. The sources are copied
      // because pow has to change the flags of its first one, and src is const.
      TARGIOperand srcs[4] = {};
      for (uint32_t i = 0; i < nsrc && i < 4; i++) {
         srcs[i] = src[i];
      }
      if (opcode == SHADER_SM3_OP_POW) {  // pow: |a|^b
         srcs[0].absolute = 1;
         srcs[0].negate = 0;
      }
      uint32_t ndst = ShaderOpcodeInfoSM3_DstCount(info);
      Emit(e, ShaderOpcodeInfoSM3_TARGIOpcode(info), ndst, &dst, nsrc, srcs);
      return true;
   }
   case SHADER_SM3_OP_SUB: {
      TARGIOperand b = src[1];
      // Toggling keeps a negated operand right: a - (-b) turns into a + b.
      b.negate ^= 1;
      Emit2(e, TARGI_OP_ADD, dst, src[0], b);
      return true;
   }
   case SHADER_SM3_OP_RCP: ShaderTrans_RCP(e, false, dst, src[0]); return true;
   case SHADER_SM3_OP_RSQ: ShaderTrans_RSQ(e, false, dst, src[0]); return true;
   case SHADER_SM3_OP_LOG: ShaderTrans_LOG(e, false, dst, src[0]); return true;
   case SHADER_SM3_OP_M4X4:
   case SHADER_SM3_OP_M4X3:
   case SHADER_SM3_OP_M3X4:
   case SHADER_SM3_OP_M3X3:
   case SHADER_SM3_OP_M3X2: {
      // Width of the vector and number of rows, in opcode order from 20, so m4x3 is three dot
      // products of four components. The row count must agree with kRows in TranslateInstruction,
      // which fills src[1] onwards with the rows.
      static constexpr uint32_t kShape[5][2] = {{4, 4}, {4, 3}, {3, 4}, {3, 3}, {3, 2}};
      ShaderTrans_MATRIX(e, kShape[opcode - 20][0], kShape[opcode - 20][1], src + 1, dst, src[0]);
      return true;
   }
   case SHADER_SM3_OP_CALL: return ShaderTrans_CALL(ctx, inst.src[0].token);
   case SHADER_SM3_OP_CALLNZ: return ShaderTrans_CALLNZ(ctx, inst.src[0].token, inst.src[1].token, src[1]);
   case SHADER_SM3_OP_LOOP:
      // For loop, source 0 is aL and source 1 the integer constant. The register type and number
      // go along so that BeginLoop can insist on aL itself.
      if (!ShaderTrans_OpenConditional(&ctx->cond, opcode)) {
         return false;
      }
      return ShaderTrans_BeginLoop(&ctx->loops, e, ShaderTrans_RegisterType(inst.src[0].token),
                                   ShaderTrans_RegisterNumber(inst.src[0].token), 1, src[1]);
   case SHADER_SM3_OP_RET:
      // The first ret outside a subroutine ends the main program, and subroutine bodies may follow
      // it, so the fix-ups have to go here and not after the last token. In a subroutine, ret also
      // closes the body and leaves subroutine mode.
      if (!ctx->inSubroutine && !s->epilogueDone) {
         if (!ShaderTrans_CheckLimits(ctx)) {
            return false;
         }
         EmitFixups(s);  // before the main program returns
      }
      Emit0(e, TARGI_OP_RET);
      if (ctx->inSubroutine) {
         Emit0(e, TARGI_OP_ENDSUB);
         ctx->inSubroutine = 0;
      }
      return true;
   case SHADER_SM3_OP_ENDLOOP:
   case SHADER_SM3_OP_ENDREP:
      if (!ShaderTrans_CloseConditional(&ctx->cond, opcode)) {
         return false;
      }
      // The kind tells EndLoop which statement is closing; it fails when an endrep meets a loop
      // level or an endloop meets a rep level.
      return ShaderTrans_EndLoop(&ctx->loops, e, opcode == SHADER_SM3_OP_ENDLOOP ? 1 : 0);
   case SHADER_SM3_OP_LABEL: return ShaderTrans_LABEL(ctx, inst);
   case SHADER_SM3_OP_DCL: return TranslateDcl(s, inst);
   case SHADER_SM3_OP_CRS: ShaderTrans_CRS(e, src, dst); return true;
   case SHADER_SM3_OP_ABS: {
      TARGIOperand a = src[0];
      a.absolute = 1;
      a.negate = 0;
      Emit1(e, TARGI_OP_MOV, dst, a);
      return true;
   }
   case SHADER_SM3_OP_NRM: ShaderTrans_NRM(e, dst, src[0]); return true;
   case SHADER_SM3_OP_SINCOS: ShaderTrans_SINCOS(e, dst, src[0]); return true;
   case SHADER_SM3_OP_CMP: ShaderTrans_CMP(e, dst, src[0], src[1], src[2]); return true;
   case SHADER_SM3_OP_REP:
      if (!ShaderTrans_OpenConditional(&ctx->cond, opcode)) {
         return false;
      }
      // rep has no aL, so type and number are passed as 0; BeginLoop looks at them for loop alone.
      return ShaderTrans_BeginLoop(&ctx->loops, e, 0, 0, 0, src[0]);
   case SHADER_SM3_OP_IF:
      if (!ShaderTrans_OpenConditional(&ctx->cond, opcode)) {
         return false;
      }
      ShaderTrans_IF(e, inst.src[0].token, src[0]);
      return true;
   case SHADER_SM3_OP_IFC:
      if (!ShaderTrans_OpenConditional(&ctx->cond, opcode)) {
         return false;
      }
      ShaderTrans_IFC(e, inst.opcode, src);
      return true;
   case SHADER_SM3_OP_ENDIF:
      if (!ShaderTrans_CloseConditional(&ctx->cond, opcode)) {
         return false;
      }
      Emit0(e, TARGI_OP_ENDIF);
      return true;
   case SHADER_SM3_OP_BREAK: Emit0(e, TARGI_OP_BRK); return true;
   case SHADER_SM3_OP_BREAKC: ShaderTrans_BREAKC(e, inst.opcode, src); return true;
   case SHADER_SM3_OP_SETP: ShaderTrans_SETP(e, inst.opcode, src, dst); return true;
   case SHADER_SM3_OP_BREAKP: ShaderTrans_BREAKP(e, src[0]); return true;
   case SHADER_SM3_OP_DEFB: {
      uint32_t n = ShaderTrans_RegisterNumber(inst.dst);
      if (n > 15) {
         return SHADERTRANS_FAIL();
      }
      // Replaces any reference to the constant buffer already cached for this register, so later
      // reads get the literal.
      s->constB[n] = TARGIEmit_ImmBool(e, inst.dstRel != 0);
      return true;
   }
   case SHADER_SM3_OP_DEFI: {
      uint32_t n = ShaderTrans_RegisterNumber(inst.dst);
      if (n > 15) {
         return SHADERTRANS_FAIL();
      }
      // The reader files the four literal words as if they were operands: they lie, in order, in
      // dstRel, src[0].token, src[0].rel and src[1].token. def below uses the same places.
      const int32_t v[4] = {(int32_t)inst.dstRel, (int32_t)inst.src[0].token, (int32_t)inst.src[0].rel,
                            (int32_t)inst.src[1].token};
      s->constI[n] = TARGIEmit_ImmInt(e, v, 4);
      return true;
   }
   case SHADER_SM3_OP_DEF: {
      uint32_t n = ShaderTrans_RegisterNumber(inst.dst);
      if (n > 255) {
         return SHADERTRANS_FAIL();
      }
      const uint32_t bits[4] = {inst.dstRel, inst.src[0].token, inst.src[0].rel, inst.src[1].token};
      float v[4];
      // The words are float bit patterns, so they are copied rather than converted: 0x3F800000
      // becomes 1.0.
      std::memcpy(v, bits, sizeof v);
      s->defF[n] = TARGIEmit_ImmFloat(e, v, 4);
      return true;
   }
   case SHADER_SM3_OP_TEXKILL: {  // texkill on the register its destination token names
      // TranslateInstruction skips the destination of texkill, because its register is read, not
      // written, and may be a t# that ConvertDstReg would refuse. The token's write mask picks the
      // components to test.
      TARGIOperand op;
      if (ConvertSrcReg(s, ShaderTrans_RegisterType(inst.dst), ShaderTrans_RegisterNumber(inst.dst), &op)) {
         if (op.file == TARGI_FILE_SAMP) {
            return SHADERTRANS_FAIL();  // no value to test
         }
         ShaderTrans_TEXKILL(e, (inst.dst >> 16) & 0xF, op);
      }
      return true;
   }
   case SHADER_SM3_OP_TEX:
   case SHADER_SM3_OP_TEXLDD:
   case SHADER_SM3_OP_TEXLDL: {
      if (src[1].file != TARGI_FILE_SAMP) {
         return SHADERTRANS_FAIL();
      }
      // ConvertSrcReg only gives declared samplers s0..s15.
      const uint32_t n = ShaderTrans_RegisterNumber(inst.src[1].token);
      const StateFFPKeyTexStage *stage = &s->keyPS->samplers[n];
      const uint32_t bits = StateFFPKey_Load32(stage->bits);
      const uint32_t format = (bits >> STATEFFPKEY_TS_FORMAT_SHIFT) & 0xFF;
      // Without a colour key, or with format 0, the sample goes straight to the destination.
      if ((bits & STATEFFPKEY_TS_COLORKEY) == 0 || format == 0) {
         ShaderTrans_TEX(e, opcode, (inst.opcode >> 16) & 7, s->samplerDim[n], s->samplerCompare[n], stage, dst, src);
         return true;
      }
      // The colour key tests the whole texel: it is sampled into a
      // temporary, tested there, and the destination (a colour output may
      // not be read back) is written once from it.
      TARGIOperand texel = NewTemp(e);
      ShaderTrans_TEX(e, opcode, (inst.opcode >> 16) & 7, s->samplerDim[n], s->samplerCompare[n], stage, texel, src);
      const TARGIOperand key = TARGIEmit_FFPCombiner(e, COMBINER_COLORKEY, n);
      StateFFP_EmitColorKey(e, format, AsSource(texel), key);
      Emit1(e, TARGI_OP_MOV, dst, AsSource(texel));
      TARGIEmit_FreeTemp(e, texel);
      return true;
   }
   case SHADER_SM3_OP_DP2ADD: {
      // The dot product goes to a temporary of its own, so the destination may be the same
      // register as the addend. For (1,2), (3,4) and 5 it gives 11, then 16 in every written
      // component.
      TARGIOperand t = NewTemp(e);
      Emit2(e, TARGI_OP_DP2, ShaderTrans_WithMask(t, TARGI_MASK_X), src[0], src[1]);
      const TARGIOperand add[2] = {ShaderTrans_Replicate(AsSource(t), 0), ShaderTrans_Replicate(src[2], 0)};
      Emit(e, TARGI_OP_ADD, 1, &dst, 2, add);
      TARGIEmit_FreeTemp(e, t);
      return true;
   }
   default: return SHADERTRANS_FAIL();
   }
}

// The predicated write-back: component k of the kept destination takes the
// temporary's value where the predicate component its selector names holds.
void PredicatedWriteBack(ShaderTransPSState *s, uint32_t predToken, TARGIOperand kept, TARGIOperand temp)
{
   TARGIEmitContext *e = s->emitter;
   if (Empty(s->predicate)) {
      s->predicate = NewTemp(e);
   }
   const bool isNot = ((predToken >> 24) & 0xF) == kModNot;
   // Groups the destination components by the predicate component that controls them, to emit one
   // UIF per group. With selector xxyy, j = 0 collects mask 3 (x, y) and j = 1 collects mask 12
   // (z, w); j = 2 and 3 find nothing and emit nothing.
   for (uint32_t j = 0; j < 4; j++) {
      uint32_t c = 0;
      for (uint32_t k = 0; k < 4; k++) {
         if (((predToken >> (16 + 2 * k)) & 3) == j) {
            c |= 1u << k;
         }
      }
      if ((c & kept.mask) == 0) {
         continue;
      }
      TARGIOperand test = ShaderTrans_Replicate(AsSource(s->predicate), j);
      test.condNonZero = isNot ? 0 : 1;
      Emit(e, TARGI_OP_UIF, 0, nullptr, 1, &test);
      TARGIOperand d = kept;
      d.mask = c & kept.mask;
      // kept still has the saturate flag of the guest token, which the temporary was not given, so
      // clamping happens in this move.
      Emit1(e, TARGI_OP_MOV, d, AsSource(temp));
      Emit0(e, TARGI_OP_ENDIF);
   }
   TARGIEmit_FreeTemp(e, temp);
}

// Converts the destination, then the sources, then emits through Dispatch. Each step may emit
// helper instructions or make registers, so nothing is undone when a later step fails; the caller
// gives up on the whole shader.
bool TranslateInstruction(ShaderTransPSState *s, const ShaderInstructionSM3 &inst, const ShaderOpcodeInfoSM3 &info)
{
   const uint32_t opcode = inst.opcode & 0xFFFF;
   const bool predicated = (inst.opcode & kPredicatedBit) != 0;
   TARGIOperand dst{};
   TARGIOperand kept{};
   bool hasDst = ShaderOpcodeInfoSM3_DstCount(info) == 1 && opcode != SHADER_SM3_OP_TEXKILL;
   if (hasDst) {
      if (!ConvertDstReg(s, inst.dst, &dst)) {
         return false;
      }
      if (predicated) {
         kept = dst;
         // The instruction runs unconditionally into a temporary with the same mask, and
         // PredicatedWriteBack then copies the components whose predicate holds and frees it.
         dst = NewTemp(s->emitter);
         dst.mask = kept.mask;
      }
   }
   // Sources; a matrix's second source once more per row after the first.
   TARGIOperand src[8] = {};
   const uint32_t nsrc = ShaderOpcodeInfoSM3_SrcCount(info);
   for (uint32_t i = 0; i < nsrc && i < 4; i++) {
      if (!TranslateSrcReg(s, inst.src[i].token, inst.src[i].rel, &src[i])) {
         return false;
      }
      if (src[i].file == TARGI_FILE_SAMP && !ShaderTrans_SamplerSourceAllowed(opcode, i)) {
         return SHADERTRANS_FAIL();
      }
   }
   // A matrix names its first row and the others are the registers after it: m4x3 with c4 puts c4,
   // c5 and c6 in src[1] to src[3]. Each row is translated from a token with a new number, so
   // swizzle, modifiers and relative addressing carry over.
   if (opcode >= 20 && opcode <= 24) {
      static constexpr uint32_t kRows[5] = {4, 3, 4, 3, 2};
      const uint32_t token = inst.src[1].token;
      for (uint32_t row = 0; row < kRows[opcode - 20]; row++) {
         uint32_t n = ShaderTrans_RegisterNumber(token) + row;
         TARGIOperand r;
         // The register number has 11 bits here; a larger one would spill into the token's other
         // fields once it is ORed in.
         if (n > 0x7FF) {
            return SHADERTRANS_FAIL();
         }
         if (!TranslateSrcReg(s, (token & ~0x7FFu) | n, inst.src[1].rel, &r)) {
            return false;
         }
         if (r.file == TARGI_FILE_SAMP) {
            return SHADERTRANS_FAIL();
         }
         src[1 + row] = r;
      }
   }
   if (!Dispatch(s, inst, info, dst, src)) {
      return false;
   }
   if (hasDst && predicated) {
      PredicatedWriteBack(s, inst.predicate, kept, dst);
   }
   return true;
}

}  // namespace

// Translates in one pass, emitting as it reads. On false the emitter already holds part of the
// program, which must not be used.
bool ShaderTrans_TranslatePS(TARGIEmitContext *emitter, const StateFFPKey *key, const StateFFPKeyPS *keyPS,
                             uint32_t tokenCount, const uint32_t *tokens, const Shim3DHostCaps *caps)
{
   ShaderTransPSState state{};
   ShaderTransPSState *s = &state;
   s->ctx.emitter = emitter;
   s->emitter = emitter;
   s->keyPS = keyPS;
   s->caps = caps;
   s->faceSignOption = caps->ffpFlag4 != 0;
   s->ps2LinkageOption = caps->ps2Linkage != 0;
   // The flags are the first 32 bits of the key. Clearing the specular bit leaves fog as the one
   // thing that can enable the fog and specular stage.
   s->fogFlags = StateFFPKey_Load32(reinterpret_cast<const uint8_t *>(key)) & ~STATEFFP_SPECULAR_ON;

   // The reader wants the size in bytes, so 10 tokens are passed as 40. The version token is read
   // below only after this has succeeded.
   if (!ShaderParse_InitSM3(tokens, (size_t)tokenCount * 4, true, &s->reader)) {
      return false;
   }
   // The major version is in bits 8..15: 0xFFFF0300 gives 3.
   s->ps3 = ((tokens[0] >> 8) & 0xFF) >= 3;

   const uint64_t psState = StateFFPKey_PSState(keyPS);
   const bool srgb = (psState & STATEFFPKEY_PSS_SRGB_OUT) != 0;
   const bool fog = StateFFP_FogSpecularEnabled(s->fogFlags);
   // A later stage that reads or changes the colour needs it in a temporary, as an output may not
   // be read back. Otherwise the shader writes the output directly and the copy is saved.
   if (fog || StateFFP_AlphaTestReadsAlpha(keyPS) || srgb) {
      s->colorOut[0] = NewTemp(emitter);
   } else {
      s->colorOut[0] = TARGIEmit_OutputBySemantic(emitter, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
   }
   // A known shader is reported only when no alpha test, fog or sRGB step is asked for, since
   // those would make the result differ from the shader's own. The translation below runs in full
   // either way.
   if (caps->matchKnownShaders != 0 && (psState & STATEFFPKEY_PSS_ALPHAFUNC_MASK) == 0 &&
       (s->fogFlags & STATEFFP_FOG_ON) == 0 && !srgb) {
      uint32_t kind = KnownShader_Match(tokens, tokenCount, true);
      if (kind != 0) {
         TARGIEmit_SetFSKind(emitter, kind);
      }
   }
   if (LayoutValid(s) && Layout3(s)->relativeAddressing) {
      TARGIEmit_DeclareIndexableTemp(emitter, 0, SHADERTRANS_PS3_INPUTS, TARGI_MASK_XYZW);
      // Fills the array before any guest code can index it. If the layout feeds v3 from host
      // register 5, input 5 goes to element 3. Elements of unfed inputs are skipped and stay
      // unwritten.
      for (uint32_t n = 0; n < SHADERTRANS_PS3_INPUTS; n++) {
         uint8_t r = Layout3(s)->inputs[n];
         if (r == SHADERTRANS_LINK_NONE) {
            continue;
         }
         TARGIOperand element = TARGIEmit_MakeOperand(TARGI_FILE_TEMPX, 2, (int32_t)n);
         element.index1 = 0;
         Emit1(emitter, TARGI_OP_MOV, element, TARGIEmit_MakeOperand(TARGI_FILE_IN, 1, r));
      }
   }

   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   while (ShaderParse_NextInstructionSM3(&s->reader, &inst, &info)) {
      bool ok = ShaderTrans_CheckLimits(&s->ctx) && ShaderTrans_CheckFlow(&s->ctx, inst.opcode & 0xFFFF) &&
                TranslateInstruction(s, inst, info);
      // Runs after each instruction, failed or not, so the scratch temporaries taken by the not
      // modifier can serve the next one.
      ShaderTrans_ResetScratchTemps(&s->ctx);
      if (!ok) {
         return false;
      }
   }
   // The loop also stops when the reader hits an error, so the flag has to be checked to tell that
   // from the normal end. The flow check is then told that the program is over.
   if ((s->reader.flags & SHADER_READER_SM3_ERROR) != 0 || !ShaderTrans_CheckFlow(&s->ctx, SHADER_SM3_OP_END) ||
       !ShaderTrans_CheckLimits(&s->ctx)) {
      return false;
   }
   // Covers a main program that simply ends without a ret.
   if (!s->epilogueDone) {
      EmitFixups(s);
   }
   Emit0(emitter, TARGI_OP_END);
   // Checked last because a call may come before the label it names, so an open reference is an
   // error only once the whole shader has been read.
   return ShaderTrans_AllLabelRefsResolved(emitter) && ShaderTrans_AllConditionalsClosed(&s->ctx.cond);
}
