// Test support: pixel keys of guest SM1-3 streams.
#include "lib/stateFFP/tests/sm13Keys.h"

#include <cstring>

#include "lib/svga/shaderSM3.h"

namespace {

// The next `bits` bits of a hash, which is stirred for the following pick.
uint32_t TakeBits(uint64_t *hash, uint32_t bits)
{
   // Needs bits from 1 to 31: the mask is a 32-bit shift, and with zero bits the rotation below
   // would shift by 64. The multiplier is odd, so no state is lost between picks, but a hash of
   // zero stays zero and gives 0 for every pick.
   uint32_t v = (uint32_t)(*hash & ((1u << bits) - 1));
   *hash = *hash >> bits | *hash << (64 - bits);
   *hash *= 0x9E3779B97F4A7C15ull;
   return v;
}

constexpr uint32_t kFilterLinear = 2;
constexpr uint32_t kAddressWrap = 1;

// Sampler kinds from the stream's sampler declarations (texture type 2 2D,
// 3 cube, 4 volume); 0 for a stream the reader refuses.
uint64_t SamplerKinds(const uint32_t *tokens, uint32_t count, uint16_t *declared)
{
   *declared = 0;
   uint64_t kinds = 0;
   ShaderReaderSM3 r;
   // The reader takes a size in bytes, widened before the multiply so that a large count can't
   // wrap. The flag asks for a pixel stream; Sm13Keys_MakeVS passes false.
   if (!ShaderParse_InitSM3(tokens, (size_t)count * 4, true, &r)) {
      return 0;
   }
   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   while (ShaderParse_NextInstructionSM3(&r, &inst, &info)) {
      // Inputs are declared with the same opcode, so the register type decides: 10 is the sampler
      // file.
      if ((inst.opcode & 0xFFFF) != SHADER_SM3_OP_DCL || ShaderTrans_RegisterType(inst.dstRel) != 10) {
         continue;
      }
      uint32_t s = ShaderTrans_RegisterNumber(inst.dstRel);
      // The kinds are packed three bits per sampler for sixteen samplers, and the declared mask
      // has sixteen bits, so a higher number has no place in either.
      if (s > 15) {
         continue;
      }
      // The texture type sits in bits 27 to 30 of the declaration token. Types other than 3 and 4
      // count as 2D. A cube on sampler 1 gives kind 3 shifted by 3, which is 0x18.
      uint32_t type = (inst.dst >> 27) & 0xF;
      uint64_t kind = type == 3 ? STATEFFP_TEXKIND_CUBE : type == 4 ? STATEFFP_TEXKIND_VOLUME : STATEFFP_TEXKIND_2D;
      kinds |= kind << (3 * s);
      *declared |= (uint16_t)(1u << s);
   }
   return kinds;
}

// Replaces the whole record word, so a caller passes everything beyond filters and addressing in
// extraBits. The five fields are three bits each in the low 15 bits; linear and wrap alone give
// 0x1252.
void SetSampler(StateFFPKeyTexStage *st, uint32_t extraBits)
{
   uint32_t bits = kFilterLinear << STATEFFPKEY_TS_MAGFILTER_SHIFT | kFilterLinear << STATEFFPKEY_TS_MINFILTER_SHIFT |
                   kAddressWrap << STATEFFPKEY_TS_ADDRESSU_SHIFT | kAddressWrap << STATEFFPKEY_TS_ADDRESSV_SHIFT |
                   kAddressWrap << STATEFFPKEY_TS_ADDRESSW_SHIFT | extraBits;
   StateFFPKey_Store32(st->bits, bits);
}

// Vertex outputs that feed every declared input: the clip position in slot
// 0, then each declared input's usage and index in the next free slot.
void FeedingOutputs(const PS3InputSignature &sig, ShaderTransSemantic out[SHADERTRANS_VS_OUTPUTS])
{
   for (uint32_t r = 0; r < SHADERTRANS_VS_OUTPUTS; r++) {
      out[r] = {SHADERTRANS_USAGE_UNUSED, 0};
   }
   out[0] = {SHADERTRANS_USAGE_POSITION, 0};
   uint32_t next = 1;
   for (const ShaderTransSemantic &in : sig.inputs) {
      if (in.usage == SHADERTRANS_USAGE_UNUSED) {
         continue;
      }
      // Inputs with the same usage and index share one slot, and a declared POSITION0 is fed by
      // slot 0. TEXCOORD0 in v0 and COLOR1 in v3 land in slots 1 and 2.
      bool present = false;
      for (uint32_t r = 0; r < next; r++) {
         present |= out[r].usage == in.usage && out[r].usageIndex == in.usageIndex;
      }
      if (!present && next < SHADERTRANS_VS_OUTPUTS) {
         out[next++] = in;
      }
   }
}

}  // namespace

void Sm13Keys_ValidationKey(Sm13Key *out)
{
   std::memset(out, 0, sizeof *out);
   // Usage 0 is POSITION, so the zeroed semantics have to be marked unused or they would read as
   // declarations.
   for (ShaderTransSemantic &s : out->vsOutputs) {
      s.usage = SHADERTRANS_USAGE_UNUSED;
   }
   for (ShaderTransSemantic &s : out->signature.inputs) {
      s.usage = SHADERTRANS_USAGE_UNUSED;
   }
}

bool Sm13Keys_MakePS(const uint32_t *tokens, uint32_t count, Sm13Linkage linkage, Sm13Key *out)
{
   Sm13Keys_ValidationKey(out);
   // The count is checked before the first token is read. A high half of 0xFFFF marks a pixel
   // shader version token; vertex streams have 0xFFFE.
   if (count == 0 || (tokens[0] >> 16) != 0xFFFF) {
      return false;
   }
   StateFFPKeyPS &ps = out->key.ps;
   uint16_t declared = 0;
   uint64_t kinds = SamplerKinds(tokens, count, &declared);
   StateFFPKey_Store64(ps.psState, kinds << STATEFFPKEY_PSS_TEXKIND_SHIFT);
   // Samplers the stream doesn't declare keep the zero record from the reset.
   for (uint32_t s = 0; s < 16; s++) {
      if ((declared >> s) & 1) {
         SetSampler(&ps.samplers[s], 0);
      }
   }
   // The version token of ps_3_0 is 0xFFFF0300, so 2.0 and 2.1 take the other branch, where the
   // linkage argument has no effect.
   if (tokens[0] >= 0xFFFF0300u) {
      out->ps3 = true;
      if (!ShaderTrans_ScanPS3Inputs(count, tokens, &out->signature)) {
         return false;
      }
      PS3InputRegLayout layout;
      // The linkage decides which slot feeds a register. With TEXCOORD0 in v0 and COLOR1 in v3,
      // the vertex-shader layout reads slots 1 and 2, the fixed-function one slots 3 and 2.
      if (linkage == Sm13Linkage::VertexShader) {
         FeedingOutputs(out->signature, out->vsOutputs);
         PS3InputRegLayoutForVS(&out->signature, out->vsOutputs, &layout);
      } else {
         PS3InputRegLayoutForFFP(&out->signature, &layout);
      }
      std::memcpy(ps.ps3Linkage, &layout, sizeof layout);
      // Marks the ps_3_0 layout as the one in use; the ps_2 branch leaves the 0 of the reset.
      ps.linkageKind = 1;
   } else {
      PS2InputRegLayout layout;
      PS2InputRegLayoutForFFP(&layout);
      std::memcpy(ps.ps2Linkage, &layout, sizeof layout);
   }
   out->caps.ps2Linkage = 1;
   return true;
}

// Each pick stirs the hash for the next, so adding, removing or moving one changes the key that a
// given hash yields from there on.
void Sm13Keys_FromHash(uint64_t hash, const uint32_t *tokens, uint32_t count, Sm13Key *out)
{
   auto take = [&hash](uint32_t bits) { return TakeBits(&hash, bits); };
   uint32_t base = take(2);
   // Pick 0 takes the validation key, 1 the vertex-shader linkage, 2 and 3 the fixed-function one.
   // A stream that can't be keyed also ends on the validation key, so the variations below have a
   // defined start.
   if (base == 0 || !Sm13Keys_MakePS(tokens, count, base == 1 ? Sm13Linkage::VertexShader : Sm13Linkage::FixedFunction, out)) {
      Sm13Keys_ValidationKey(out);
   }
   StateFFPKeyPS &ps = out->key.ps;
   uint64_t state = StateFFPKey_PSState(&ps);
   state |= take(3);                                  // alpha function
   state |= take(1) ? uint32_t(STATEFFPKEY_PSS_SRGB_OUT) : 0u;
   state |= take(1) ? uint32_t(STATEFFPKEY_PSS_FLAT) : 0u;
   if (take(1)) {  // re-pick the sampler kinds, including the depth kind
      // Clears all 48 kind bits first, as the new kinds are ORed in. Picks 5 to 7 become 2D, which
      // makes 2D half of the picks.
      state &= ~(0xFFFFFFFFFFFFull << STATEFFPKEY_PSS_TEXKIND_SHIFT);
      for (uint32_t s = 0; s < 16; s++) {
         uint32_t k = take(3);
         state |= (uint64_t)(k <= 4 ? k : 1) << (STATEFFPKEY_PSS_TEXKIND_SHIFT + 3 * s);
      }
   }
   StateFFPKey_Store64(ps.psState, state);
   // Fog: the first word of the key, read with bit 1 cleared.
   uint32_t fog = take(1) ? STATEFFP_FOG_ON | take(1) * STATEFFP_FOG_FROM_W | take(2) << STATEFFP_FOG_CODE_SHIFT : 0;
   fog |= take(1) * STATEFFP_SPECULAR_ON;
   out->key.vs.vsFlags = (uint8_t)fog;
   out->caps.ffpFlag4 = (uint8_t)take(1);
   // One key in four flips the linkage cap, so built keys also run without it and the validation
   // key also runs with it.
   if (take(2) == 0) {
      out->caps.ps2Linkage ^= 1;
   }
   static constexpr uint32_t kFormats[] = {0, 2, 3, 22, 29, 30, 31, 139};
   for (uint32_t s = 0; s < 16; s++) {
      // About a quarter of the samplers are varied, whether or not the stream declares them.
      if (take(2) != 0) {
         continue;
      }
      uint32_t format = kFormats[take(3)];
      uint32_t extra = format << STATEFFPKEY_TS_FORMAT_SHIFT;
      extra |= take(1) ? uint32_t(STATEFFPKEY_TS_COLORKEY) : 0u;
      extra |= take(1) ? uint32_t(STATEFFPKEY_TS_SRGB) : 0u;
      bool bump = format == 22 || format == 29 || format == 30 || format == 31;
      // The pick is made only for the four bump formats; for others the hash isn't advanced here.
      extra |= bump && take(1) ? uint32_t(STATEFFPKEY_TS_FORMAT_FIX) : 0u;
      SetSampler(&ps.samplers[s], extra);
      if (take(1)) {  // point filters and mixed addressing
         uint32_t bits = StateFFPKey_Load32(ps.samplers[s].bits);
         // Clears just the five 3-bit filter and address fields, keeping the format and flags
         // SetSampler stored.
         bits = (bits & ~0x7FFFu) | (take(3) << STATEFFPKEY_TS_MAGFILTER_SHIFT) | (take(3) << STATEFFPKEY_TS_MINFILTER_SHIFT) |
                (take(3) << STATEFFPKEY_TS_ADDRESSU_SHIFT) | (take(3) << STATEFFPKEY_TS_ADDRESSV_SHIFT) |
                (take(3) << STATEFFPKEY_TS_ADDRESSW_SHIFT);
         StateFFPKey_Store32(ps.samplers[s].bits, bits);
      }
      // The multiply repeats the 16-bit pick in both halves: 0x1234 becomes 0x12341234.
      StateFFPKey_Store32(ps.samplers[s].borderColor, take(16) * 0x10001u);
   }
}

bool Sm13Keys_MakeVS(const uint32_t *tokens, uint32_t count, uint8_t vsOptions, Sm13Key *out)
{
   Sm13Keys_ValidationKey(out);
   ShaderReaderSM3 reader;
   if (tokens == nullptr || !ShaderParse_InitSM3(tokens, (size_t)count * 4, false, &reader)) {
      return false;
   }
   ShaderTransSemantic outputs[SHADERTRANS_VS_OUTPUTS], inputs[SHADERTRANS_VS_INPUTS];
   (void)ShaderTrans_ScanVSSemantics(count, tokens, false, outputs, inputs);
   StateFFPVertexElement elements[SHADERTRANS_VS_INPUTS] = {};
   uint32_t n = 0;
   // Elements are packed without gaps in register order, so an element's index isn't its register.
   // Inputs v0 and v3 become elements 0 and 1, and the mask comes out as 0x9.
   for (const ShaderTransSemantic &in : inputs) {
      if (in.usage != SHADERTRANS_USAGE_UNUSED) {
         elements[n].type = STATEFFP_DECLTYPE_FLOAT4;
         elements[n].usage = in.usage;
         elements[n].usageIndex = in.usageIndex;
         StateFFPKey_Store32(out->key.vs.elements[n], StateFFPKey_PackVertexElement(&elements[n]));
         n++;
      }
   }
   StateFFPKey_SetElementCount(&out->key, n);
   uint16_t mask = 0;
   VSInputRegMaskForVertexDecl(inputs, n, reinterpret_cast<const uint32_t *>(elements), &mask);
   // Without declarations there are no elements to derive a mask from, so all sixteen registers
   // count as supplied.
   StateFFPKey_Store16(out->key.vs.inputMask, n == 0 ? 0xFFFF : mask);
   out->key.vs.vsOptions = vsOptions;
   out->caps.ps2Linkage = 1;
   return true;
}

void Sm13Keys_VSFromHash(uint64_t hash, const uint32_t *tokens, uint32_t count, Sm13Key *out)
{
   auto take = [&hash](uint32_t bits) { return TakeBits(&hash, bits); };
   if (take(2) == 0 || !Sm13Keys_MakeVS(tokens, count, 0, out)) {
      Sm13Keys_ValidationKey(out);
   }
   StateFFPKeyVS &vs = out->key.vs;
   // Half of the keys get no options. Bit 0 is masked off because guest shaders never come with
   // the pretransformed flag.
   vs.vsOptions = (uint8_t)(take(1) ? take(8) & 0xFE : 0);
   if (take(2) == 0) {
      out->caps.ps2Linkage ^= 1;
   }
   // This mask is independent of the elements, so it can leave out a declared input or supply an
   // undeclared one.
   if (take(2) == 0) {
      StateFFPKey_Store16(vs.inputMask, (uint16_t)take(16));
   }
   if (take(1)) {
      // Integer inputs: each element gets a conversion code as the key
      // build packs them (0 none, 5 UDEC3, 2 SHORT2/4, 4 UBYTE4), and
      // further elements may follow.
      out->caps.vsIntegerInputs = 1;
      static constexpr uint32_t kCodes[4] = {0, 5, 2, 4};
      uint32_t n = StateFFPKey_ElementCount(&out->key);
      for (uint32_t i = 0; i < n; i++) {
         // The old conversion code is cleared before the new one is ORed in, or the two would mix.
         uint32_t el = StateFFPKey_Load32(vs.elements[i]) & ~(7u << STATEFFPKEY_EL_CONV_SHIFT);
         StateFFPKey_Store32(vs.elements[i], el | kCodes[take(2)] << STATEFFPKEY_EL_CONV_SHIFT);
      }
      // Adds up to three elements, stopping at the end of the array. The count is stored after the
      // loop because only the local n grows here.
      for (uint32_t extra = take(2); extra > 0 && n < STATEFFPKEY_NUM_ELEMENTS; extra--, n++) {
         StateFFPKey_Store32(vs.elements[n], 4u | take(4) << STATEFFPKEY_EL_USAGE_SHIFT |
                                                take(4) << STATEFFPKEY_EL_INDEX_SHIFT |
                                                kCodes[take(2)] << STATEFFPKEY_EL_CONV_SHIFT);
      }
      StateFFPKey_SetElementCount(&out->key, n);
   }
}
