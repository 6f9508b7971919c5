// DXBC token emitter: stream sets, operand and instruction constructors,
// and the encoders.
#include "lib/dxbc/dxbcEmit.h"

#include <bit>
#include <cstring>

#include "lib/stateFFP/shaderOpcodesSM4.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/panic.h"

namespace {

// Turns instruction records into 32-bit shader tokens appended to growable word streams. Operand
// constructors take and return operands by value, so calls nest outwards from the register;
// instruction constructors copy the operands into a zeroed record, and setters then fill its
// control fields. Encoding reserves the opcode word, pushes extended tokens, leading words,
// operands and trailing words in that order while adding up their number, and patches the opcode
// word last. Each helper's returned count must equal the words it pushed, or the stored length is
// wrong.
constexpr QELMMPoolId kPool = QELMM_POOL_DX11RENDERER;
constexpr uint32_t kMinCapacity = 16;
constexpr uint32_t kMaxLength = 127;  // the opcode token's 7-bit length field

DXBCTokenStream *StreamOf(DXBCStreamSet *set, uint32_t stream)
{
   // Push, reserve and patch on a set all come through here, so this one check bounds their stream
   // number.
   VERIFY(stream < kDXBCNumStreams);
   return &set->streams[stream];
}

// Called when a stream is full. The buffer may move, so callers keep word positions and not
// pointers into it.
void Grow(DXBCTokenStream *s)
{
   // Capacities are word counts in 32 bits; the byte size is computed in
   // 64 bits so that neither can wrap.
   VERIFY(s->capacity <= UINT32_MAX / 2);
   uint32_t capacity = s->capacity * 2;
   // A fresh stream has capacity 0, and doubling that gives 0; the minimum starts the sequence 16,
   // 32, 64.
   capacity = capacity < kMinCapacity ? kMinCapacity : capacity;
   s->words = static_cast<uint32_t *>(
      QELMM_SafeRealloc(kPool, s->words, uint64_t{capacity} * sizeof(uint32_t)));
   s->capacity = capacity;
}

bool IsImmediate(const SM4Operand &op)
{
   return op.type == SM4_OPERAND_IMMEDIATE32 || op.type == SM4_OPERAND_IMMEDIATE64;
}

uint32_t ImmediateWords(const SM4Operand &op)
{
   // Holds for 32-bit immediates only; the operand encoder writes four words for a 64-bit one.
   return op.numComponents == SM4_COMPONENTS_ONE ? 1 : 4;
}

// The component that lane k of a source reads, whatever its selection.
uint32_t SelectedComponent(const SM4Operand &op, uint32_t k)
{
   if (op.numComponents != SM4_COMPONENTS_FOUR) {
      return k;
   }
   switch (op.selectionMode) {
   case SM4_SELECT_SWIZZLE: return op.swizzle[k] & 3;
   case SM4_SELECT_ONE: return op.swizzle[0] & 3;
   // A mask switches lanes on or off without moving them, so lane k reads component k.
   default: return k;
   }
}

// Stores a flattened copy of the register as the index. Only the values of the register's own
// indices are kept, not their representation, so a register that is itself indexed relatively
// cannot be expressed.
SM4Operand RelativeIndexed(uint32_t slot, uint32_t offset, SM4Operand op, const SM4Operand &reg)
{
   SM4OperandIndex &index = op.index[slot];
   index = {};
   // An offset of 0 drops the immediate word: r2.x + 0 is encoded as purely relative, r2.x + 5 as
   // immediate plus relative.
   index.representation = offset != 0 ? SM4_INDEX_IMMEDIATE_PLUS_RELATIVE : SM4_INDEX_RELATIVE;
   index.value = offset;
   SM4RelativeRegister &rel = index.relative;
   rel.numComponents = reg.numComponents;
   rel.selectionMode = reg.selectionMode;
   std::memcpy(rel.swizzle, reg.swizzle, sizeof(rel.swizzle));
   rel.type = reg.type;
   rel.indexDimension = reg.indexDimension;
   rel.modifier = reg.modifier;
   rel.index0 = reg.index[0].value;
   rel.index1 = reg.indexDimension == 2 ? reg.index[1].value : 0;
   // The dimension is only ever raised, so indexing slot 0 of a two-dimensional operand keeps slot
   // 1.
   if (op.indexDimension < slot + 1) {
      op.indexDimension = slot + 1;
   }
   return op;
}

SM4Instruction NewInstruction(uint32_t opcode, const SM4Operand *dst, uint32_t numDst,
                              const SM4Operand *src, uint32_t numSrc)
{
   SM4Instruction inst;
   // Zeroing the whole record leaves the payload pointers null and the controls, offsets and
   // optional dimension and return type off until something sets them.
   std::memset(&inst, 0, sizeof(inst));
   inst.opcode = opcode;
   inst.numDst = numDst;
   inst.numSrc = numSrc;
   for (uint32_t i = 0; i < numDst; i++) {
      inst.dst[i] = dst[i];
   }
   for (uint32_t i = 0; i < numSrc; i++) {
      inst.src[i] = src[i];
   }
   return inst;
}

// ---- instruction encoding ----------------------------------------------------

// Opcode-token controls (bits 11-23) from the record, where the parser reads
// them back.
uint32_t OpcodeControls(DXBCStreamSet *set, const SM4Instruction &inst, const SM4OpcodeInfo *row)
{
   const uint32_t d0 = inst.opData[0];
   uint32_t bits = 0;
   // opData[0] means different things for different opcodes; the table row decides whether it is a
   // zero/nonzero test, which goes to bit 18.
   if (row->numSrc > 0 && (row->srcFlags[0] & SM4_SRCF_TEST)) {
      bits |= (d0 & 1) << 18;
   }
   // Saturation set on an opcode whose row does not allow it is left out of the token.
   if (row->flags & SM4_OPF_SATURATE) {
      bits |= (inst.saturate & 1u) << 13;
   }
   switch (inst.opcode) {
   case SM4_OP_CUSTOMDATA: bits |= d0 << 11; break;  // customdata class, bits 11-31
   case SM4_OP_RESINFO: case SM4_OP_SAMPLEINFO: bits |= (d0 & 3) << 11; break;
   case SM4_OP_DCL_RESOURCE: bits |= (d0 & 0x1F) << 11 | (inst.opData[1] & 0x7F) << 16; break;
   case SM4_OP_DCL_CONSTANT_BUFFER: case SM4_OP_DCL_INTERFACE: bits |= (d0 & 1) << 11; break;
   case SM4_OP_DCL_SAMPLER:
   case SM4_OP_DCL_INPUT_PS:
   case SM4_OP_DCL_INPUT_PS_SGV:
   case SM4_OP_DCL_INPUT_PS_SIV:
   case kSM4OpcodeExtension:
      bits |= (d0 & 0xF) << 11;
      break;
   case SM4_OP_DCL_OUTPUT_TOPOLOGY: bits |= (d0 & 0x7F) << 11; break;
   case SM4_OP_DCL_INPUT_PRIMITIVE:
   case SM4_OP_DCL_INPUT_CONTROL_POINT_COUNT:
   case SM4_OP_DCL_OUTPUT_CONTROL_POINT_COUNT:
      bits |= (d0 & 0x3F) << 11;
      break;
   case SM4_OP_DCL_GLOBAL_FLAGS: {
      // Each byte of d0 is one flag, and any nonzero value counts as set: bytes 0 to 3 go to bits
      // 11 to 14, so 0x01000100 gives bits 12 and 14.
      bits |= (d0 & 0xFF ? 1u : 0u) << 11 | ((d0 >> 8) & 0xFF ? 1u : 0u) << 12 |
              ((d0 >> 16) & 0xFF ? 1u : 0u) << 13 | ((d0 >> 24) & 0xFF ? 1u : 0u) << 14;
      if ((d0 >> 8) & 0xFF) {
         // Encoding thus also changes the set: the flag is added here and stays for the
         // instructions that follow.
         set->featureFlags |= kDXBCFeatureDoubles;
      }
      break;
   }
   case SM4_OP_DCL_TESS_DOMAIN: bits |= (d0 & 3) << 11; break;
   case SM4_OP_DCL_TESS_PARTITIONING:
   case SM4_OP_DCL_TESS_OUTPUT_PRIMITIVE:
      bits |= (d0 & 7) << 11;
      break;
   case SM4_OP_DCL_UAV_TYPED: bits |= (d0 & 0x1F) << 11 | (inst.opData[1] & 1) << 16; break;
   case SM4_OP_DCL_UAV_RAW: bits |= (d0 & 1) << 16; break;
   case SM4_OP_DCL_UAV_STRUCTURED: bits |= (d0 & 1) << 16 | ((d0 >> 8) & 1) << 23; break;
   case SM4_OP_DCL_RESOURCE_RAW: bits |= (d0 & 0x1F) << 11; break;
   case SM4_OP_SYNC:
      // The bytes are swapped in pairs, unlike the global flags: byte 1 goes to bit 11, byte 0 to
      // bit 12, byte 3 to bit 13 and byte 2 to bit 14.
      bits |= ((d0 >> 8) & 0xFF ? 1u : 0u) << 11 | (d0 & 0xFF ? 1u : 0u) << 12 |
              ((d0 >> 24) & 0xFF ? 1u : 0u) << 13 | ((d0 >> 16) & 0xFF ? 1u : 0u) << 14;
      break;
   default: break;
   }
   return bits;
}

// Extended opcode tokens: sample controls, resource dimension, return type.
uint32_t ExtendedTokens(const SM4Instruction &inst, const SM4OpcodeInfo *row, uint32_t out[3])
{
   // The words after these opcodes are raw data pushed by WordsBeforeOperands, so no extended
   // token may come between.
   if (inst.opcode == SM4_OP_CUSTOMDATA || inst.opcode == SM4_OP_DCL_FUNCTION_TABLE ||
       inst.opcode == SM4_OP_DCL_INTERFACE) {
      return 0;
   }
   uint32_t n = 0;
   if ((row->flags & SM4_OPF_TEXEL_OFFSET) &&
       (inst.texelOffset[0] != 0 || inst.texelOffset[1] != 0 || inst.texelOffset[2] != 0)) {
      // Each offset keeps its low four bits in two's complement, so -8 to 7 survive. Offsets 1,
      // -1, 0 give 1 | 0x200 | 0x1E000 = 0x1E201.
      out[n++] = 1 | (static_cast<uint32_t>(inst.texelOffset[0]) & 0xF) << 9 |
                 (static_cast<uint32_t>(inst.texelOffset[1]) & 0xF) << 13 |
                 (static_cast<uint32_t>(inst.texelOffset[2]) & 0xF) << 17;
   }
   if (inst.hasResourceDim) {
      out[n++] = 2 | (inst.resourceDim & 0x1F) << 6;
   }
   if (inst.hasReturnType) {
      out[n++] = 3 | (inst.returnType[0] & 0xF) << 6 | (inst.returnType[1] & 0xF) << 10 |
                 (inst.returnType[2] & 0xF) << 14 | (inst.returnType[3] & 0xF) << 18;
   }
   // Bit 31 says that another extended token follows, so all but the last get it. Writing the test
   // as i + 1 < n keeps it from wrapping when n is 0.
   for (uint32_t i = 0; i + 1 < n; i++) {
      out[i] |= 1u << 31;
   }
   return n;
}

// Words that the parser reads between the extended tokens and the operands.
uint32_t WordsBeforeOperands(DXBCStreamSet *set, uint32_t stream, const SM4Instruction &inst)
{
   const uint32_t *d = inst.opData;
   uint32_t n = 0;
   switch (inst.opcode) {
   case SM4_OP_CUSTOMDATA:
      // Only class 3 brings payload words, d[4] of them; another class ends after its two header
      // words.
      if (d[0] == 3) {
         VERIFY(d[4] == 0 || inst.payload != nullptr);
         for (uint32_t i = 0; i < d[4]; i++) {
            DXBCStreams_Push(set, stream, inst.payload[i]);
         }
         n = d[4];
      }
      break;
   case SM4_OP_DCL_MAX_OUTPUT_VERTEX_COUNT:
   case SM4_OP_DCL_TEMPS:
   case SM4_OP_INTERFACE_CALL:
   case SM4_OP_DCL_FUNCTION_BODY:
   case SM4_OP_DCL_HS_MAX_TESSFACTOR:
   case SM4_OP_DCL_HS_FORK_PHASE_INSTANCE_COUNT:
   case SM4_OP_DCL_HS_JOIN_PHASE_INSTANCE_COUNT:
   case SM4_OP_DCL_GS_INSTANCE_COUNT:
      DXBCStreams_Push(set, stream, d[0]);
      n = 1;
      break;
   case SM4_OP_DCL_INDEXABLE_TEMP: case SM4_OP_DCL_THREAD_GROUP:
      for (uint32_t k = 0; k < 3; k++) {
         DXBCStreams_Push(set, stream, d[k]);
      }
      n = 3;
      break;
   case SM4_OP_DCL_FUNCTION_TABLE:
      DXBCStreams_Push(set, stream, d[0]);
      DXBCStreams_Push(set, stream, d[1]);
      VERIFY(d[1] == 0 || inst.payload != nullptr);
      for (uint32_t i = 0; i < d[1]; i++) {
         DXBCStreams_Push(set, stream, inst.payload[i]);
      }
      // The two leading words count as well: a table with four entries adds 6 to the length.
      n = 2 + d[1];
      break;
   case SM4_OP_DCL_INTERFACE: {
      DXBCStreams_Push(set, stream, d[1]);
      DXBCStreams_Push(set, stream, d[2]);
      DXBCStreams_Push(set, stream, d[3]);
      // The low half of d[3] is the number of table words, though d[3] is written whole:
      // 0x00020003 brings 3 table words and a count of 6.
      const uint32_t tables = d[3] & 0xFFFF;
      VERIFY(tables == 0 || inst.interfaceTable != nullptr);
      for (uint32_t i = 0; i < tables; i++) {
         DXBCStreams_Push(set, stream, inst.interfaceTable[i]);
      }
      n = 3 + tables;
      break;
   }
   default: break;
   }
   return n;
}

// Words that the parser reads after the operands.
uint32_t WordsAfterOperands(DXBCStreamSet *set, uint32_t stream, const SM4Instruction &inst)
{
   const uint32_t *d = inst.opData;
   switch (inst.opcode) {
   case SM4_OP_DCL_RESOURCE:
      // Packs four 4-bit values into one word, lowest first: 1, 2, 3, 4 become 0x4321.
      DXBCStreams_Push(set, stream, (d[2] & 0xF) | (d[3] & 0xF) << 4 | (d[4] & 0xF) << 8 |
                                       (d[5] & 0xF) << 12);
      return 1;
   case SM4_OP_DCL_INPUT_SGV:
   case SM4_OP_DCL_INPUT_SIV:
   case SM4_OP_DCL_INPUT_PS_SGV:
   case SM4_OP_DCL_INPUT_PS_SIV:
   case SM4_OP_DCL_OUTPUT_SGV:
   case SM4_OP_DCL_OUTPUT_SIV:
      DXBCStreams_Push(set, stream, d[6] & 0xFFFF);
      return 1;
   case SM4_OP_DCL_INDEX_RANGE: case SM4_OP_DCL_TGSM_RAW: case SM4_OP_DCL_RESOURCE_STRUCTURED:
      DXBCStreams_Push(set, stream, d[0]);
      return 1;
   case SM4_OP_DCL_UAV_TYPED:
      // The multiplication copies one 4-bit value into all four places: 5 becomes 0x5555.
      DXBCStreams_Push(set, stream, (d[2] & 0xF) * 0x1111u);
      return 1;
   case SM4_OP_DCL_UAV_STRUCTURED:
      // d[1] and not d[0], because this opcode's d[0] has already gone into the opcode token.
      DXBCStreams_Push(set, stream, d[1]);
      return 1;
   case SM4_OP_DCL_TGSM_STRUCTURED:
      DXBCStreams_Push(set, stream, d[0]);
      DXBCStreams_Push(set, stream, d[1]);
      return 2;
   default: return 0;
   }
}

}  // namespace

// ---- streams ---------------------------------------------------------------

void DXBCStreams_Init(DXBCStreamSet *set)
{
   // All zero is the valid empty state: no buffer, and a capacity of 0 that makes the first push
   // allocate. A set that already owns buffers must be freed first, or they are lost.
   std::memset(set, 0, sizeof(*set));
}

void DXBCStreams_Free(DXBCStreamSet *set)
{
   for (DXBCTokenStream &s : set->streams) {
      QELMM_Free(kPool, s.words);
      // Clearing the stream leaves it empty and usable again; the set's program type and feature
      // flags are not touched.
      s = {};
   }
}

void DXBCStreams_SetProgramType(DXBCStreamSet *set, uint32_t type)
{
   set->programType = type;
}

uint32_t DXBCStream_Push(DXBCTokenStream *stream, uint32_t word)
{
   if (stream->count == stream->capacity) {
      Grow(stream);
   }
   stream->words[stream->count] = word;
   // Returns the position of the word just written, which is what a later patch needs.
   return stream->count++;
}

uint32_t DXBCStreams_Push(DXBCStreamSet *set, uint32_t stream, uint32_t word)
{
   return DXBCStream_Push(StreamOf(set, stream), word);
}

uint32_t DXBCStreams_Reserve(DXBCStreamSet *set, uint32_t stream)
{
   // The zero is a placeholder; the caller keeps the position and patches the real word in once it
   // is known.
   return DXBCStreams_Push(set, stream, 0);
}

void DXBCStreams_Patch(DXBCStreamSet *set, uint32_t stream, uint32_t position, uint32_t word)
{
   DXBCTokenStream *s = StreamOf(set, stream);
   // Only words already pushed can be replaced; patching never extends a stream.
   VERIFY(position < s->count);
   s->words[position] = word;
}

// Moves stream 3 to the end of stream 2 and empties it. A word at position p in stream 3 ends up
// at stream 2's former count plus p, so positions reserved in stream 3 must be patched before the
// merge.
void DXBCStreams_MergeLast(DXBCStreamSet *set)
{
   DXBCTokenStream &last = set->streams[3];
   for (uint32_t i = 0; i < last.count; i++) {
      DXBCStream_Push(&set->streams[2], last.words[i]);
   }
   QELMM_Free(kPool, last.words);
   last = {};
}

uint64_t DXBCStreams_MaxBytes(const DXBCStreamSet *set)
{
   // The 4096 words are headroom on top of the streams, so an empty set gives 16384 bytes. The sum
   // is kept in 64 bits because each count may use all 32.
   uint64_t words = 4096;
   for (const DXBCTokenStream &s : set->streams) {
      words += s.count;
   }
   return words * 4;
}

// ---- operand constructors --------------------------------------------------

SM4Operand DXBCEmit_Operand(uint32_t type)
{
   SM4Operand op;
   // Component count, index dimension and modifier start at 0, so the wrapping constructors add
   // only what the operand needs.
   std::memset(&op, 0, sizeof(op));
   op.type = type;
   return op;
}

SM4Operand DXBCEmit_ImmUint(uint32_t value)
{
   SM4Operand op = DXBCEmit_Operand(SM4_OPERAND_IMMEDIATE32);
   op.numComponents = SM4_COMPONENTS_ONE;
   op.immediate[0] = value;
   return op;
}

SM4Operand DXBCEmit_ImmFloat(float value)
{
   // The float's bits are stored unchanged: 1.0 becomes 0x3F800000.
   return DXBCEmit_ImmUint(std::bit_cast<uint32_t>(value));
}

SM4Operand DXBCEmit_ImmUint4(uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   SM4Operand op = DXBCEmit_Operand(SM4_OPERAND_IMMEDIATE32);
   op.numComponents = SM4_COMPONENTS_FOUR;
   op.selectionMode = SM4_SELECT_MASK;
   op.immediate[0] = x;
   op.immediate[1] = y;
   op.immediate[2] = z;
   op.immediate[3] = w;
   return op;
}

SM4Operand DXBCEmit_ImmFloat4(float x, float y, float z, float w)
{
   return DXBCEmit_ImmUint4(std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y),
                            std::bit_cast<uint32_t>(z), std::bit_cast<uint32_t>(w));
}

SM4Operand DXBCEmit_Imm64(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
   SM4Operand op = DXBCEmit_ImmUint4(w0, w1, w2, w3);
   op.type = SM4_OPERAND_IMMEDIATE64;
   return op;
}

// Replaces whatever selection the operand had. In mask mode swizzle[0] holds the four mask bits,
// so 0x3 means x and y, and the encoder ignores the other entries.
SM4Operand DXBCEmit_WithMask(uint32_t mask, SM4Operand op)
{
   op.numComponents = SM4_COMPONENTS_FOUR;
   op.selectionMode = SM4_SELECT_MASK;
   op.swizzle[0] = mask;
   return op;
}

// Meant for an operand already in mask mode; in the other modes swizzle[0] holds a component
// number, not mask bits.
SM4Operand DXBCEmit_AndMask(uint32_t mask, SM4Operand op)
{
   op.swizzle[0] &= mask;
   return op;
}

SM4Operand DXBCEmit_Select(uint32_t component, SM4Operand op)
{
   VERIFY(component < 4);
   // The chosen value is folded into a one-component immediate: component 2 of (1, 2, 3, 4)
   // becomes the single value 3. A one-component immediate gives its only value whatever is asked
   // for.
   if (op.type == SM4_OPERAND_IMMEDIATE32) {
      const uint32_t value = op.immediate[op.numComponents == SM4_COMPONENTS_FOUR ? component : 0];
      std::memset(op.immediate, 0, sizeof(op.immediate));
      op.immediate[0] = value;
      op.numComponents = SM4_COMPONENTS_ONE;
      op.selectionMode = SM4_SELECT_MASK;
      return op;
   }
   // Resolved through the present selection: selecting x from an operand swizzled w, z, y, x
   // yields w.
   const uint32_t c = SelectedComponent(op, component);
   op.numComponents = SM4_COMPONENTS_FOUR;
   op.selectionMode = SM4_SELECT_ONE;
   op.swizzle[0] = c;
   op.swizzle[1] = op.swizzle[2] = op.swizzle[3] = 0;
   return op;
}

SM4Operand DXBCEmit_Swizzle(uint32_t x, uint32_t y, uint32_t z, uint32_t w, SM4Operand op)
{
   const uint32_t lanes[4] = {x, y, z, w};
   for (uint32_t k : lanes) {
      VERIFY(k < 4);
   }
   // An immediate's values are reordered directly instead of being given a swizzle. The copy is
   // needed because writing in place would overwrite lanes still to be read.
   if (IsImmediate(op)) {
      uint32_t old[4];
      std::memcpy(old, op.immediate, sizeof(old));
      for (uint32_t k = 0; k < 4; k++) {
         op.immediate[k] = old[lanes[k]];
      }
      return op;
   }
   uint32_t composed[4];
   for (uint32_t k = 0; k < 4; k++) {
      // New lanes are looked up through the old selection, so swizzles compose: taking y first
      // from an operand swizzled w, z, y, x reads z.
      composed[k] = SelectedComponent(op, lanes[k]);
   }
   op.numComponents = SM4_COMPONENTS_FOUR;
   op.selectionMode = SM4_SELECT_SWIZZLE;
   std::memcpy(op.swizzle, composed, sizeof(composed));
   return op;
}

SM4Operand DXBCEmit_Replicate(uint32_t component, SM4Operand op)
{
   return DXBCEmit_Swizzle(component, component, component, component, op);
}

SM4Operand DXBCEmit_Abs(SM4Operand op)
{
   if (op.type == SM4_OPERAND_IMMEDIATE32) {
      for (uint32_t k = 0; k < ImmediateWords(op); k++) {
         // Clears the sign bit, so the value is treated as a float.
         op.immediate[k] &= 0x7FFFFFFFu;
      }
      return op;
   }
   // Overwrites an earlier negate, which is correct since the absolute value of -x is that of x.
   op.modifier = 2;
   return op;
}

SM4Operand DXBCEmit_Neg(SM4Operand op)
{
   if (op.type == SM4_OPERAND_IMMEDIATE32) {
      for (uint32_t k = 0; k < ImmediateWords(op); k++) {
         // Flips the float sign bit; this is not integer negation, as an integer 1 would become
         // 0x80000001.
         op.immediate[k] ^= 0x80000000u;
      }
      return op;
   }
   op.modifier ^= 1;  // 0 <-> 1 (negate), 2 <-> 3 (abs, then negate)
   return op;
}

SM4Operand DXBCEmit_Index0(uint32_t value, SM4Operand op)
{
   // Clearing the slot first removes any relative register left from an earlier index.
   op.index[0] = {};
   op.index[0].representation = SM4_INDEX_IMMEDIATE;
   op.index[0].value = value;
   if (op.indexDimension < 1) {
      op.indexDimension = 1;
   }
   return op;
}

SM4Operand DXBCEmit_Index1(uint32_t value, SM4Operand op)
{
   op.index[1] = {};
   op.index[1].representation = SM4_INDEX_IMMEDIATE;
   op.index[1].value = value;
   if (op.indexDimension < 2) {
      op.indexDimension = 2;
   }
   return op;
}

SM4Operand DXBCEmit_Index0Relative(uint32_t offset, SM4Operand op, const SM4Operand &reg)
{
   return RelativeIndexed(0, offset, op, reg);
}

SM4Operand DXBCEmit_Index1Relative(uint32_t offset, SM4Operand op, const SM4Operand &reg)
{
   return RelativeIndexed(1, offset, op, reg);
}

// ---- instruction constructors ----------------------------------------------

DXBCEmitDst DXBCEmit_Dst(const SM4Operand &d0)
{
   DXBCEmitDst d;
   std::memset(&d, 0, sizeof(d));
   d.op[0] = d0;
   d.count = 1;
   return d;
}

DXBCEmitDst DXBCEmit_Dst(const SM4Operand &d0, const SM4Operand &d1)
{
   DXBCEmitDst d = DXBCEmit_Dst(d0);
   d.op[1] = d1;
   d.count = 2;
   return d;
}

SM4Instruction DXBCEmit_Instr(uint32_t opcode)
{
   return NewInstruction(opcode, nullptr, 0, nullptr, 0);
}

SM4Instruction DXBCEmit_Instr(uint32_t opcode, const SM4Operand &s0)
{
   return NewInstruction(opcode, nullptr, 0, &s0, 1);
}

SM4Instruction DXBCEmit_Instr(uint32_t opcode, const SM4Operand &s0, const SM4Operand &s1)
{
   // Gathers the operands into one array, since NewInstruction copies from consecutive elements.
   const SM4Operand src[] = {s0, s1};
   return NewInstruction(opcode, nullptr, 0, src, 2);
}

SM4Instruction DXBCEmit_Instr(uint32_t opcode, const DXBCEmitDst &dst)
{
   return NewInstruction(opcode, dst.op, dst.count, nullptr, 0);
}

SM4Instruction DXBCEmit_Instr(uint32_t opcode, const DXBCEmitDst &dst, const SM4Operand &s0)
{
   return NewInstruction(opcode, dst.op, dst.count, &s0, 1);
}

SM4Instruction DXBCEmit_Instr(uint32_t opcode, const DXBCEmitDst &dst, const SM4Operand &s0,
                              const SM4Operand &s1)
{
   const SM4Operand src[] = {s0, s1};
   return NewInstruction(opcode, dst.op, dst.count, src, 2);
}

SM4Instruction DXBCEmit_Instr(uint32_t opcode, const DXBCEmitDst &dst, const SM4Operand &s0,
                              const SM4Operand &s1, const SM4Operand &s2)
{
   const SM4Operand src[] = {s0, s1, s2};
   return NewInstruction(opcode, dst.op, dst.count, src, 3);
}

SM4Instruction DXBCEmit_Instr(uint32_t opcode, const DXBCEmitDst &dst, const SM4Operand &s0,
                              const SM4Operand &s1, const SM4Operand &s2, const SM4Operand &s3)
{
   VERIFY(dst.count == 1);
   const SM4Operand src[] = {s0, s1, s2, s3};
   return NewInstruction(opcode, dst.op, dst.count, src, 4);
}

SM4Instruction DXBCEmit_Instr(uint32_t opcode, const DXBCEmitDst &dst, const SM4Operand &s0,
                              const SM4Operand &s1, const SM4Operand &s2, const SM4Operand &s3,
                              const SM4Operand &s4)
{
   VERIFY(dst.count == 1);
   const SM4Operand src[] = {s0, s1, s2, s3, s4};
   return NewInstruction(opcode, dst.op, dst.count, src, 5);
}

void DXBCEmit_SetControl(SM4Instruction *inst, uint32_t control)
{
   inst->opData[0] = control;
}

void DXBCEmit_SetTest(SM4Instruction *inst, bool nonZero)
{
   // Shares opData[0] with DXBCEmit_SetControl, so the later of the two calls wins.
   inst->opData[0] = nonZero ? 1 : 0;
}

void DXBCEmit_SetSaturate(SM4Instruction *inst, bool saturate)
{
   inst->saturate = saturate ? 1 : 0;
}

void DXBCEmit_SetSystemValue(SM4Instruction *inst, uint32_t name)
{
   // Written out only by the declarations that carry a system value, as the low 16 bits of the
   // word after their operands.
   inst->opData[6] = name;
}

void DXBCEmit_SetTexelOffsets(SM4Instruction *inst, int8_t u, int8_t v, int8_t w)
{
   inst->texelOffset[0] = u;
   inst->texelOffset[1] = v;
   inst->texelOffset[2] = w;
}

// ---- encoders ----------------------------------------------------------------

uint32_t DXBCEmit_EncodeOperandToken(DXBCStreamSet *set, uint32_t stream, uint32_t rep0,
                                     uint32_t rep1, const SM4Operand &op)
{
   uint32_t tok = op.numComponents & 3;
   if (op.numComponents == SM4_COMPONENTS_FOUR) {
      tok |= (op.selectionMode & 3) << 2;
      switch (op.selectionMode) {
      case SM4_SELECT_MASK: tok |= (op.swizzle[0] & 0xF) << 4; break;
      case SM4_SELECT_SWIZZLE:
         for (uint32_t k = 0; k < 4; k++) {
            // Two bits per lane from bit 4 up: the identity swizzle 0, 1, 2, 3 gives 0xE4 in bits
            // 4 to 11.
            tok |= (op.swizzle[k] & 3) << (4 + 2 * k);
         }
         break;
      case SM4_SELECT_ONE: tok |= (op.swizzle[0] & 3) << 4; break;
      default: break;
      }
   }
   tok |= (op.type & 0xFF) << 12;
   tok |= (op.indexDimension & 3) << 20;
   // A representation is written only for a dimension in use, so callers may pass both every time.
   if (op.indexDimension >= 1) {
      tok |= (rep0 & 7) << 22;
   }
   if (op.indexDimension >= 2) {
      tok |= (rep1 & 7) << 25;
   }
   if (op.modifier == 0) {
      DXBCStreams_Push(set, stream, tok);
      return 1;
   }
   // Bit 31 announces the extended operand token that holds the modifier. A plain negate, modifier
   // 1, makes that second token 0x41.
   DXBCStreams_Push(set, stream, tok | 1u << 31);
   DXBCStreams_Push(set, stream, 1 | (op.modifier & 0xFF) << 6);
   return 2;
}

uint32_t DXBCEmit_EncodeIndex(DXBCStreamSet *set, uint32_t stream, const SM4OperandIndex &index)
{
   // The 64-bit representations (1, 4) would need words that no record
   // holds: a stream written without them would contradict its own token.
   VERIFY(index.representation == SM4_INDEX_IMMEDIATE ||
          index.representation == SM4_INDEX_RELATIVE ||
          index.representation == SM4_INDEX_IMMEDIATE_PLUS_RELATIVE);
   uint32_t n = 0;
   // The immediate part comes before the register. An offset of 5 plus r2.y takes three words: 5,
   // the register's token, and 2.
   if (index.representation != SM4_INDEX_RELATIVE) {
      DXBCStreams_Push(set, stream, index.value);
      n++;
   }
   if (index.representation != SM4_INDEX_IMMEDIATE) {
      const SM4RelativeRegister &rel = index.relative;
      SM4Operand reg = DXBCEmit_Operand(rel.type);
      reg.numComponents = rel.numComponents;
      reg.selectionMode = rel.selectionMode;
      std::memcpy(reg.swizzle, rel.swizzle, sizeof(reg.swizzle));
      reg.indexDimension = rel.indexDimension;
      reg.modifier = rel.modifier;
      n += DXBCEmit_EncodeOperandToken(set, stream, SM4_INDEX_IMMEDIATE, SM4_INDEX_IMMEDIATE, reg);
      // Written whatever the dimension, so the register needs at least one index for its token to
      // agree with the words.
      DXBCStreams_Push(set, stream, rel.index0);
      n++;
      if (rel.indexDimension == 2) {
         DXBCStreams_Push(set, stream, rel.index1);
         n++;
      }
   }
   return n;
}

uint32_t DXBCEmit_EncodeOperand(DXBCStreamSet *set, uint32_t stream, const SM4Operand &op)
{
   if (IsImmediate(op)) {
      // Immediates have no indices, so the representations are passed as 0 and the value words
      // follow the token directly.
      uint32_t n = DXBCEmit_EncodeOperandToken(set, stream, 0, 0, op);
      const uint32_t words = op.type == SM4_OPERAND_IMMEDIATE64 ? 4 : ImmediateWords(op);
      for (uint32_t k = 0; k < words; k++) {
         DXBCStreams_Push(set, stream, op.immediate[k]);
      }
      return n + words;
   }
   uint32_t n = DXBCEmit_EncodeOperandToken(set, stream, op.index[0].representation,
                                            op.index[1].representation, op);
   if (op.indexDimension >= 1) {
      n += DXBCEmit_EncodeIndex(set, stream, op.index[0]);
   }
   if (op.indexDimension >= 2) {
      n += DXBCEmit_EncodeIndex(set, stream, op.index[1]);
   }
   return n;
}

void DXBCEmit_EncodeInstruction(DXBCStreamSet *set, uint32_t stream, const SM4Instruction &inst)
{
   // opData[0] takes part in the lookup as well as in the token, so the controls must be set
   // before encoding.
   const SM4OpcodeInfo *row = ShaderOpcodes_GetInfoSM4(inst.opcode, inst.opData[0]);
   VERIFY(row != nullptr);
   // The record's operand arrays and the row's source flags are indexed by these counts below.
   VERIFY(inst.numDst <= 2 && inst.numSrc <= 5);
   const bool customData = inst.opcode == SM4_OP_CUSTOMDATA;
   // The opcode word comes first but needs the length, known only at the end, so its place is held
   // and its position remembered.
   const uint32_t at = DXBCStreams_Reserve(set, stream);
   // customdata carries its length in the word after the opcode token.
   const uint32_t lengthAt = customData ? DXBCStreams_Reserve(set, stream) : 0;
   uint32_t length = customData ? 2 : 1;
   uint32_t tok = (inst.opcode & 0x7FF) | OpcodeControls(set, inst, row);

   uint32_t ext[3];
   const uint32_t numExt = ExtendedTokens(inst, row, ext);
   for (uint32_t i = 0; i < numExt; i++) {
      DXBCStreams_Push(set, stream, ext[i]);
   }
   if (numExt > 0) {
      tok |= 1u << 31;
   }
   length += numExt;
   length += WordsBeforeOperands(set, stream, inst);
   for (uint32_t i = 0; i < inst.numDst; i++) {
      length += DXBCEmit_EncodeOperand(set, stream, inst.dst[i]);
   }
   for (uint32_t i = 0; i < inst.numSrc; i++) {
      const SM4Operand &src = inst.src[i];
      // A source read as a scalar needs just one value, so a four-component immediate shrinks to
      // its first: (5, 6, 7, 8) takes two words instead of five.
      if ((row->srcFlags[i] & SM4_SRCF_SCALAR) && src.type == SM4_OPERAND_IMMEDIATE32 &&
          src.numComponents == SM4_COMPONENTS_FOUR) {
         length += DXBCEmit_EncodeOperand(set, stream, DXBCEmit_Select(0, src));
      } else {
         length += DXBCEmit_EncodeOperand(set, stream, src);
      }
   }
   length += WordsAfterOperands(set, stream, inst);

   if (customData) {
      DXBCStreams_Patch(set, stream, lengthAt, length);
   } else {
      // A longer instruction cannot be told in 7 bits; the parser would read
      // a different one.
      VERIFY(length <= kMaxLength);
      // The length fills bits 24 to 30 and, being at most 127, cannot reach the extended bit 31. A
      // mov between two plain temporaries is 1 + 2 + 2 = 5 words.
      tok |= length << 24;
   }
   DXBCStreams_Patch(set, stream, at, tok);
}
