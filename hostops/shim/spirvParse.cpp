// SPIR-V parser: header, global part and lookups.
#include "public/spirvParse.h"

#include <spirv/unified1/spirv.hpp>

#include <cstring>

#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

namespace {

// These two flags are shared by all contexts: after the first failed lookup of a kind, later ones
// return null without a log line.
bool gIdLookupLogged = false;
bool gDecorationLookupLogged = false;

constexpr QELMMPoolId kPool = QELMM_POOL_SHIM3DPARSE;

// One instruction of the global part: its words, bounds already checked.
struct Inst {
   // w[0] holds the opcode and the word count, so operands start at w[1].
   const uint32_t *w;
   uint32_t count;
   uint32_t offset;  // word index in the module, for the log
};

// Next goes on to the following instruction, Stop ends the parse successfully, and Fail makes
// ParseGlobals discard the whole context.
enum class Step { Next, Stop, Fail };

// ------------------------------------------------------------ storage
//
// A map context keeps the records in the five hash maps; a dense one in
// chunks of ids, each slot with the records of every map and a byte of
// flags saying which it has. Slots are filled when their flag is set, so
// only the flags are cleared when a chunk is made.

constexpr uint32_t kChunkShift = SPIRV_PARSE_CHUNK_SHIFT;
// Must be a power of two equal to 1 << kChunkShift: an id is split by shifting and by masking with
// kChunkIds - 1.
constexpr uint32_t kChunkIds = SPIRV_PARSE_CHUNK_IDS;
// Caps how far the chunk table can grow. During a parse the bound already limits ids, so this
// matters for ids added later through SPIRVParse_PutId.
constexpr uint32_t kDenseIdLimit = 1u << 26;

// One bit per record in a slot. A record may be read only when its bit is set, since slots are not
// cleared.
constexpr uint8_t HAS_ID = SPIRV_PARSE_HAS_ID;
constexpr uint8_t HAS_CONSTANT = SPIRV_PARSE_HAS_CONSTANT;
constexpr uint8_t HAS_DECORATION = SPIRV_PARSE_HAS_DECORATION;
constexpr uint8_t HAS_BINDING = SPIRV_PARSE_HAS_BINDING;
constexpr uint8_t HAS_STRIDE = SPIRV_PARSE_HAS_STRIDE;

using Slot = SPIRVParseSlot;

// The slot of `id` when it has the record `bit`, else null.
Slot *DenseFind(const SPIRVParseContext *ctx, uint32_t id, uint8_t bit)
{
   return SPIRVParse_DenseSlot(ctx, id, bit);
}

// Makes the chunk of `id` (and room in the chunk table for it); null for
// an id the table cannot hold.
__attribute__((noinline)) SPIRVParseChunk *MakeChunk(SPIRVParseContext *ctx, uint32_t id)
{
   if (id >= kDenseIdLimit) {
      return nullptr;
   }
   const uint32_t c = id >> kChunkShift;
   if (c >= ctx->chunkCount) {
      uint32_t count = ctx->chunkCount != 0 ? ctx->chunkCount : 1;
      // Doubles until index c fits: with 3 chunks and c = 6 the count goes 3, 6, 12. Repeated
      // growth by small steps then seldom copies the table.
      while (count <= c) {
         count *= 2;
      }
      auto *chunks = static_cast<SPIRVParseChunk **>(
         QELMM_Alloc(kPool, size_t(count) * sizeof(SPIRVParseChunk *)));
      if (chunks == nullptr) {
         Panic("SPIRVParse: out of memory for %u chunks\n", count);
      }
      // The first growth has no old table to copy from.
      if (ctx->chunkCount != 0) {
         std::memcpy(chunks, ctx->chunks, size_t(ctx->chunkCount) * sizeof(SPIRVParseChunk *));
      }
      // A null entry means that no chunk exists there; DenseMake and DenseWalk both test for it.
      std::memset(chunks + ctx->chunkCount, 0, size_t(count - ctx->chunkCount) * sizeof(SPIRVParseChunk *));
      // Only the table of pointers is replaced. The chunks stay where they are, so record pointers
      // handed out earlier remain valid.
      QELMM_Free(kPool, ctx->chunks);
      ctx->chunks = chunks;
      ctx->chunkCount = count;
   }
   // QELMM_Alloc: only the flags need clearing.
   auto *chunk = static_cast<SPIRVParseChunk *>(QELMM_Alloc(kPool, sizeof(SPIRVParseChunk)));
   if (chunk == nullptr) {
      Panic("SPIRVParse: out of memory for an id chunk\n");
   }
   std::memset(chunk->has, 0, sizeof chunk->has);
   ctx->chunks[c] = chunk;
   return chunk;
}

// The slot of `id`, made when missing; `*fresh` says whether it had no
// record `bit` before (it has one now). Null for an id the table cannot
// hold.
inline Slot *DenseMake(SPIRVParseContext *ctx, uint32_t id, uint8_t bit, bool *fresh)
{
   const uint32_t c = id >> kChunkShift;
   SPIRVParseChunk *chunk = c < ctx->chunkCount ? ctx->chunks[c] : nullptr;
   if (__builtin_expect(chunk == nullptr, 0)) {
      chunk = MakeChunk(ctx, id);
      if (chunk == nullptr) {
         return nullptr;
      }
   }
   const uint32_t i = id & (kChunkIds - 1);
   *fresh = (chunk->has[i] & bit) == 0;
   // The bit is set before the record has content, so the caller must write the record whenever
   // `*fresh` is true; otherwise a later lookup would return uninitialized memory.
   chunk->has[i] |= bit;
   return &chunk->slots[i];
}

// While parsing, a dense context holds ids below the bound only.
bool DenseRefuses(const SPIRVParseContext *ctx, uint32_t id)
{
   // A map context accepts ids of any value. SPIRVParse_PutId doesn't come through here, so ids at
   // or above the bound can still be added after the parse.
   return ctx->dense && id >= ctx->bound;
}

// Finds without creating: an id that hasn't been defined yet gives null in both storage forms.
const SPIRVParseIdRecord *RecordOf(SPIRVParseContext *ctx, uint32_t id)
{
   if (ctx->dense) {
      Slot *s = DenseFind(ctx, id, HAS_ID);
      return s != nullptr ? &s->record : nullptr;
   }
   return static_cast<const SPIRVParseIdRecord *>(HashMap_Get(ctx->ids, &id));
}

// An undefined id yields SPIRV_KIND_UNKNOWN instead of an error, so most handlers accept
// references they can't resolve. The mask keeps the result within the 6-bit kind fields of packed
// `info` values.
uint32_t KindOf(SPIRVParseContext *ctx, uint32_t id)
{
   const SPIRVParseIdRecord *r = RecordOf(ctx, id);
   return r ? (r->kind & 63) : SPIRV_KIND_UNKNOWN;
}

// Fails only in a dense context, for an id the chunk table cannot hold. A repeated id in a dense
// context overwrites the earlier record.
bool PutRecord(SPIRVParseContext *ctx, uint32_t id, const SPIRVParseIdRecord &rec)
{
   if (ctx->dense) {
      bool fresh = false;
      Slot *s = DenseMake(ctx, id, HAS_ID, &fresh);
      if (s == nullptr) {
         return false;
      }
      s->record = rec;
      return true;
   }
   VERIFY(HashMap_Put(ctx->ids, &id, &rec));
   return true;
}

// What the instruction handlers use to define an id; it adds the bound check that PutRecord leaves
// out.
bool PutId(SPIRVParseContext *ctx, uint32_t id, uint32_t kind, uint32_t info, uint32_t extra)
{
   if (DenseRefuses(ctx, id)) {
      return false;
   }
   return PutRecord(ctx, id, {kind, info, extra});
}

const SPIRVParseConstant *ConstantOf(SPIRVParseContext *ctx, uint32_t id)
{
   if (ctx->dense) {
      Slot *s = DenseFind(ctx, id, HAS_CONSTANT);
      return s != nullptr ? &s->constant : nullptr;
   }
   return static_cast<const SPIRVParseConstant *>(HashMap_Get(ctx->constants, &id));
}

// Values are kept apart from id records, so a handler that defines a constant must also call
// PutId, or the id would have a value but no kind.
bool PutConstant(SPIRVParseContext *ctx, uint32_t id, const SPIRVParseConstant &c)
{
   if (DenseRefuses(ctx, id)) {
      return false;
   }
   if (ctx->dense) {
      bool fresh = false;
      Slot *s = DenseMake(ctx, id, HAS_CONSTANT, &fresh);
      if (s == nullptr) {
         return false;
      }
      s->constant = c;
      return true;
   }
   VERIFY(HashMap_Put(ctx->constants, &id, &c));
   return true;
}

// The record under `key`, added as a copy of `initial` when missing.
void *GetOrPut(HashMap *map, uint32_t key, const void *initial)
{
   void *v = HashMap_Get(map, &key);
   if (v == nullptr) {
      VERIFY(HashMap_Put(map, &key, initial));
      // Looked up again so that the caller gets the map's own entry and can modify it, not the
      // `initial` it passed.
      v = HashMap_Get(map, &key);
   }
   return v;
}

// `initial` counts only when the id has no decoration record yet; later calls return the record as
// it stands, so decorations accumulate.
SPIRVParseDecoration *DecorationOf(SPIRVParseContext *ctx, uint32_t id, const SPIRVParseDecoration &initial)
{
   if (DenseRefuses(ctx, id)) {
      return nullptr;
   }
   if (ctx->dense) {
      bool fresh = false;
      Slot *s = DenseMake(ctx, id, HAS_DECORATION, &fresh);
      if (s == nullptr) {
         return nullptr;
      }
      // A slot's memory isn't cleared, so the starting values must be written here before the
      // caller changes single fields.
      if (fresh) {
         s->decoration = initial;
      }
      return &s->decoration;
   }
   return static_cast<SPIRVParseDecoration *>(GetOrPut(ctx->decorations, id, &initial));
}

// Binding and DescriptorSet arrive as separate instructions in either order. Both use this one
// record, which starts at zero, and each fills in its own field.
SPIRVParseBinding *BindingOf(SPIRVParseContext *ctx, uint32_t id)
{
   if (DenseRefuses(ctx, id)) {
      return nullptr;
   }
   const SPIRVParseBinding initial = {0, 0};
   if (ctx->dense) {
      bool fresh = false;
      Slot *s = DenseMake(ctx, id, HAS_BINDING, &fresh);
      if (s == nullptr) {
         return nullptr;
      }
      if (fresh) {
         s->binding = initial;
      }
      return &s->binding;
   }
   return static_cast<SPIRVParseBinding *>(GetOrPut(ctx->bindings, id, &initial));
}

bool PutStride(SPIRVParseContext *ctx, uint32_t id, uint32_t value)
{
   if (DenseRefuses(ctx, id)) {
      return false;
   }
   if (ctx->dense) {
      bool fresh = false;
      Slot *s = DenseMake(ctx, id, HAS_STRIDE, &fresh);
      if (s == nullptr) {
         return false;
      }
      s->arrayStride = value;
      return true;
   }
   VERIFY(HashMap_Put(ctx->arrayStrides, &id, &value));
   return true;
}

// Null means that the id had no ArrayStride decoration, which differs from a stored stride of
// zero.
uint32_t *StrideOf(SPIRVParseContext *ctx, uint32_t id)
{
   if (ctx->dense) {
      Slot *s = DenseFind(ctx, id, HAS_STRIDE);
      return s != nullptr ? &s->arrayStride : nullptr;
   }
   return static_cast<uint32_t *>(HashMap_Get(ctx->arrayStrides, &id));
}

// A literal string starting at word `at`; false when it has no terminating
// zero inside the instruction. `*after` is the first word after it.
bool SkipLiteral(const Inst &in, uint32_t at, uint32_t *after)
{
   // Strings are packed four bytes to a word, and the first word with a zero byte ends one. "main"
   // fills a word by itself, so its terminator takes another and `*after` is at + 2.
   for (uint32_t i = at; i < in.count; i++) {
      uint32_t word = in.w[i];
      if ((word & 0xFF) == 0 || (word & 0xFF00) == 0 || (word & 0xFF0000) == 0 ||
          (word & 0xFF000000) == 0) {
         *after = i + 1;
         return true;
      }
   }
   return false;
}

bool LiteralEquals(const Inst &in, uint32_t at, const char *s)
{
   size_t len = std::strlen(s);
   // The terminating zero is always counted: 7 characters need 2 words, 8 characters need 3.
   size_t words = len / 4 + 1;
   if (at + words > in.count) {
      return false;
   }
   char buf[64] = {};
   // Limits the comparison to strings of 63 characters; a longer `s` never matches.
   if (words * 4 > sizeof buf) {
      return false;
   }
   std::memcpy(buf, in.w + at, words * 4);
   // Comparing len + 1 bytes includes the terminator, so a longer string that merely begins with
   // `s` doesn't match.
   return std::memcmp(buf, s, len + 1) == 0;
}

// The context owns the copy and FreeAll releases it. An empty list is null with a count of zero,
// without an allocation.
uint32_t *CopyWords(const uint32_t *src, uint32_t count)
{
   if (count == 0) {
      return nullptr;
   }
   // QELMM_Alloc: the Safe allocators would clear what the copy overwrites.
   uint32_t *dst = static_cast<uint32_t *>(QELMM_Alloc(kPool, size_t(count) * 4));
   if (dst == nullptr) {
      Panic("SPIRVParse: out of memory for %u words\n", count);
   }
   std::memcpy(dst, src, size_t(count) * 4);
   return dst;
}

// A length too large for its packed field becomes 0, the same as an unknown length, so that it
// can't spill into the neighbouring bits.
uint32_t ArrayLengthField(uint32_t length)
{
   return length > SPIRV_ARRAY_LENGTH_MAX ? 0 : length;
}

// Fixed operand words (after the first word) each handled opcode needs.
uint32_t MinWords(uint32_t opcode)
{
   // The numbers count the whole instruction with its first word, as `in.count` does: OpTypeVoid
   // is 2, the opcode word and the result id. The handlers index fixed operands without further
   // checks, so a handler that reads more needs a larger number here.
   switch (opcode) {
   case spv::OpExtInstImport: return 3;
   case spv::OpEntryPoint: return 4;
   case spv::OpFunction: return 5;
   case spv::OpTypeVoid:
   case spv::OpTypeBool:
   case spv::OpTypeSampler:
   case spv::OpTypeStruct: return 2;
   case spv::OpTypeFloat:
   case spv::OpTypeSampledImage:
   case spv::OpTypeFunction:
   case spv::OpConstantComposite: return 3;
   case spv::OpTypeInt:
   case spv::OpTypeVector:
   case spv::OpTypeArray:
   case spv::OpTypePointer:
   case spv::OpConstant:
   case spv::OpVariable: return 4;
   case spv::OpTypeImage: return 9;
   // Covers target and decoration; whether a literal must follow depends on the decoration, so
   // ParseDecorate checks that itself.
   case spv::OpDecorate: return 3;
   case spv::OpExtInst: return 5;
   default: return 1;
   }
}

// Binding, DescriptorSet and ArrayStride go to their own records and return early, so they alone
// don't give the target a decoration record. Everything else lands in the SPIRVParseDecoration.
Step ParseDecorate(SPIRVParseContext *ctx, const Inst &in)
{
   uint32_t target = in.w[1];
   uint32_t decoration = in.w[2];
   bool hasValue = in.count >= 4;
   uint32_t value = hasValue ? in.w[3] : 0;
   switch (decoration) {
   case spv::DecorationBinding:
   case spv::DecorationDescriptorSet: {
      if (!hasValue) {
         return Step::Fail;
      }
      SPIRVParseBinding *b = BindingOf(ctx, target);
      if (b == nullptr) {
         return Step::Fail;
      }
      if (decoration == spv::DecorationBinding) {
         // The record keeps 16 bits of the binding and, below, 8 bits of the descriptor set;
         // higher bits are dropped.
         b->binding = static_cast<uint16_t>(value);
      } else {
         b->descriptorSet = static_cast<uint8_t>(value);
      }
      return Step::Next;
   }
   case spv::DecorationArrayStride:
      if (!hasValue) {
         return Step::Fail;
      }
      return PutStride(ctx, target, value) ? Step::Next : Step::Fail;
   default:
      break;
   }
   SPIRVParseDecoration *d = DecorationOf(ctx, target, {0, 0, SPIRV_BUILTIN_NONE});
   if (d == nullptr) {
      return Step::Fail;
   }
   // These four carry a literal that is read below, so an instruction without it fails the parse
   // instead of recording a zero.
   switch (decoration) {
   case spv::DecorationBuiltIn:
   case spv::DecorationStream:
   case spv::DecorationLocation:
   case spv::DecorationComponent:
      if (!hasValue) {
         return Step::Fail;
      }
      break;
   default:
      break;
   }
   // By the masks, `packed` holds the component in bits 0-1, the stream in 2-3, interpolation in
   // 4-5 and sampling in 6-7. Every case clears its own field first, so a later decoration
   // replaces an earlier one of the same group: Sample after Centroid leaves Sample.
   switch (decoration) {
   case spv::DecorationBuiltIn: d->builtIn = static_cast<uint16_t>(value); break;
   case spv::DecorationNoPerspective: d->packed = (d->packed & ~0x30) | (1 << SPIRV_DECO_INTERP_SHIFT); break;
   case spv::DecorationFlat: d->packed = (d->packed & ~0x30) | (2 << SPIRV_DECO_INTERP_SHIFT); break;
   case spv::DecorationPatch: d->packed = (d->packed & ~0xC0) | (1 << SPIRV_DECO_SAMPLING_SHIFT); break;
   case spv::DecorationCentroid: d->packed = (d->packed & ~0xC0) | (2 << SPIRV_DECO_SAMPLING_SHIFT); break;
   case spv::DecorationSample: d->packed = (d->packed & ~0xC0) | (3 << SPIRV_DECO_SAMPLING_SHIFT); break;
   case spv::DecorationStream: d->packed = (d->packed & ~0x0C) | ((value & 3) << SPIRV_DECO_STREAM_SHIFT); break;
   case spv::DecorationLocation: d->location = static_cast<uint8_t>(value); break;
   case spv::DecorationComponent: d->packed = (d->packed & ~0x03) | (value & 3); break;
   default:
      // SpecId, Block, NonWritable, NonReadable, NoContraction, Coherent,
      // Index, XfbBuffer, XfbStride, Offset and anything else: the record
      // exists and carries nothing more.
      break;
   }
   return Step::Next;
}

// Instructions from other sets, or with other operations, are skipped without error. With no
// matching import privateSetId is 0 and nothing is handled here.
Step ParsePrivate(SPIRVParseContext *ctx, const Inst &in)
{
   // OpExtInst result-type result set instruction target [value]
   if (ctx->privateSetId == 0 || in.w[3] != ctx->privateSetId) {
      return Step::Next;
   }
   uint32_t op = in.w[4];
   if (op != SPIRV_PRIVATE_LOCATION && op != SPIRV_PRIVATE_COMPONENT &&
       op != SPIRV_PRIVATE_NO_LOCATION) {
      return Step::Next;
   }
   // Six words reach the target id in w[5]; the location and component operations also read a
   // value from w[6].
   if (in.count < (op == SPIRV_PRIVATE_NO_LOCATION ? 6u : 7u)) {
      return Step::Fail;
   }
   // This is the same record that ParseDecorate writes, so for a field set by both, the
   // instruction parsed last wins.
   SPIRVParseDecoration *d = DecorationOf(ctx, in.w[5], {0, 0, 0});
   if (d == nullptr) {
      return Step::Fail;
   }
   if (op == SPIRV_PRIVATE_LOCATION) {
      d->location = static_cast<uint8_t>(in.w[6]);
   } else if (op == SPIRV_PRIVATE_COMPONENT) {
      d->packed = (d->packed & ~SPIRV_DECO_COMPONENT_MASK) | (in.w[6] & 3);
   } else {
      d->builtIn = SPIRV_BUILTIN_PRIVATE;
   }
   return Step::Next;
}

// The record keeps the pointee's type id in `info` and the storage class in `extra`. ParseOne
// copies that `info` into variables, and SPIRVParse_LookupId follows it.
Step ParsePointer(SPIRVParseContext *ctx, const Inst &in)
{
   uint32_t id = in.w[1];
   uint32_t storage = in.w[2];
   uint32_t pointee = in.w[3];
   uint32_t pk = KindOf(ctx, pointee);
   uint32_t kind = SPIRV_KIND_POINTER;
   // Storage class Image is tested first because it marks a pointer to a single texel, whose kind
   // depends on the component type. The remaining tests look at the pointee's kind; a pointee not
   // yet defined gives a plain pointer.
   if (storage == spv::StorageClassImage) {
      kind = pk == SPIRV_CLASS_FLOAT ? SPIRV_KIND_TEXEL_POINTER_FLOAT
           : pk == SPIRV_CLASS_INT   ? SPIRV_KIND_TEXEL_POINTER_INT
                                     : SPIRV_KIND_TEXEL_POINTER_OTHER;
   } else if (pk == SPIRV_KIND_IMAGE) {
      kind = SPIRV_KIND_IMAGE_POINTER;
   } else if (pk == SPIRV_KIND_SAMPLER) {
      kind = SPIRV_KIND_SAMPLER_POINTER;
   } else if (pk == SPIRV_KIND_SAMPLED_IMAGE) {
      kind = SPIRV_KIND_SAMPLED_IMAGE_POINTER;
   }
   return PutId(ctx, id, kind, pointee, storage) ? Step::Next : Step::Fail;
}

// `info` packs the element kind in bits 0-5, the length in bits 6-18 and an outer length from bit
// 19. Ten elements of kind k give k + 640; an array of 3 of those adds 3 << 19.
Step ParseArray(SPIRVParseContext *ctx, const Inst &in)
{
   uint32_t id = in.w[1];
   const SPIRVParseIdRecord *element = RecordOf(ctx, in.w[2]);
   // The length operand is the id of a constant. A specialization constant has no constant record
   // here, so its array gets length 0.
   const SPIRVParseConstant *len = ConstantOf(ctx, in.w[3]);
   uint32_t length = ArrayLengthField(len ? len->value[0] : 0);
   uint32_t info;
   if (element != nullptr && element->kind == SPIRV_KIND_ARRAY) {
      // Keep the inner element kind and length; the outer length goes above.
      info = (element->info & ((1u << 19) - 1)) | (length << 19);
   } else {
      uint32_t ek = element ? (element->kind & 63) : SPIRV_KIND_UNKNOWN;
      info = ek | (length << 6);
   }
   return PutId(ctx, id, SPIRV_KIND_ARRAY, info, 0) ? Step::Next : Step::Fail;
}

Step ParseConstantComposite(SPIRVParseContext *ctx, const Inst &in)
{
   uint32_t type = in.w[1];
   uint32_t id = in.w[2];
   // Cannot wrap, since MinWords demands at least 3 words; an empty composite gives n = 0.
   uint32_t n = in.count - 3;
   // An array constant's elements are kept as a list of constituent ids, not values. The context
   // has room for one such list, so a later array constant replaces it, while the id records of
   // both remain. `info` keeps the type for finding the stride.
   if (KindOf(ctx, type) == SPIRV_KIND_ARRAY) {
      QELMM_Free(kPool, ctx->arrayConstantWords);
      ctx->arrayConstantWords = CopyWords(in.w + 3, n);
      ctx->arrayConstantCount = n;
      return PutId(ctx, id, SPIRV_KIND_ARRAY_CONSTANT, type, 0) ? Step::Next : Step::Fail;
   }
   SPIRVParseConstant c = {};
   c.kind = static_cast<uint8_t>(KindOf(ctx, type));
   // Flattens up to four constituents by taking the first value word of each; one without a
   // constant record contributes 0.
   for (uint32_t i = 0; i < n && i < 4; i++) {
      const SPIRVParseConstant *part = ConstantOf(ctx, in.w[3 + i]);
      c.value[i] = part ? part->value[0] : 0;
   }
   return PutConstant(ctx, id, c) && PutId(ctx, id, SPIRV_KIND_CONSTANT, 0, 0) ? Step::Next
                                                                             : Step::Fail;
}

Step Put(bool kept)
{
   return kept ? Step::Next : Step::Fail;
}

// Handles one instruction. Types refer to earlier ids through KindOf and RecordOf, so instructions
// must be passed in module order.
Step ParseOne(SPIRVParseContext *ctx, const Inst &in)
{
   uint32_t opcode = in.w[0] & 0xFFFF;
   if (in.count < MinWords(opcode)) {
      return Step::Fail;
   }
   const uint32_t *w = in.w;
   switch (opcode) {
   case spv::OpExtInstImport: {
      uint32_t after;
      if (!SkipLiteral(in, 2, &after)) {
         return Step::Fail;
      }
      // The name's seven characters and its zero fill words 2 and 3, which puts the end at word 4.
      if (LiteralEquals(in, 2, "TSN.001") && after == 4) {
         ctx->privateSetId = w[1];
      }
      return Step::Next;
   }
   case spv::OpEntryPoint: {
      uint32_t after;
      if (!SkipLiteral(in, 3, &after)) {
         return Step::Fail;
      }
      ctx->entryFunctionId = w[2];
      // A later OpEntryPoint replaces an earlier one, so the old interface list is released first.
      QELMM_Free(kPool, ctx->interfaceIds);
      // The words after the name are the interface ids. In an 8-word instruction named "main" the
      // name takes words 3 and 4, `after` is 5 and 3 ids remain.
      ctx->interfaceCount = in.count - after;
      ctx->interfaceIds = CopyWords(w + after, ctx->interfaceCount);
      return Step::Next;
   }
   case spv::OpFunction:
      // The global part ends at the entry function. Functions placed before it are walked through
      // by the same switch. If none matches, the parse runs to the end of the module and still
      // succeeds.
      return (ctx->entryFunctionId != 0 && w[2] == ctx->entryFunctionId) ? Step::Stop : Step::Next;
   case spv::OpTypeVoid: return Put(PutId(ctx, w[1], SPIRV_KIND_VOID, 0, 0));
   case spv::OpTypeBool: return Put(PutId(ctx, w[1], SPIRV_CLASS_BOOL, 0, 0));
   case spv::OpTypeInt:
      // Any width but 64 is classed as 32-bit, and a 64-bit integer is UINT64 whatever its
      // signedness.
      return Put(PutId(ctx, w[1],
                       w[2] == 64 ? SPIRV_CLASS_UINT64 : (w[3] ? SPIRV_CLASS_INT : SPIRV_CLASS_UINT), 0, 0));
   case spv::OpTypeFloat:
      return Put(PutId(ctx, w[1], w[2] == 64 ? SPIRV_CLASS_DOUBLE : SPIRV_CLASS_FLOAT, 0, 0));
   case spv::OpTypeVector: {
      uint32_t ck = KindOf(ctx, w[2]);
      uint32_t n = w[3];
      // The component must be a scalar, which is a class divisible by 4 and not above
      // SPIRV_CLASS_BOOL. The class for n components is then ck + n - 1, the grouping
      // SPIRVEmit_DeclareBaseTypes uses. An undefined component type fails the parse here.
      if (ck > SPIRV_CLASS_BOOL || ck % 4 != 0 || n < 2 || n > 4) {
         return Step::Fail;
      }
      return Put(PutId(ctx, w[1], ck + n - 1, 0, 0));
   }
   case spv::OpTypeImage: {
      // Packs the operands from bit 0 up: sampled kind (6 bits), dim (3), depth (2), arrayed (1),
      // multisampled (1), sampled (2), format (6). A 2D image with depth 2, sampled 1 and the rest
      // zero gives 64 + 1024 + 8192 = 9280 plus the kind.
      uint32_t info = (KindOf(ctx, w[2]) & 63) | ((w[3] & 7) << 6) | ((w[4] & 3) << 9) |
                      ((w[5] & 1) << 11) | ((w[6] & 1) << 12) | ((w[7] & 3) << 13) |
                      ((w[8] & 63) << 15);
      return Put(PutId(ctx, w[1], SPIRV_KIND_IMAGE, info, 0));
   }
   case spv::OpTypeSampler: return Put(PutId(ctx, w[1], SPIRV_KIND_SAMPLER, 0, 0));
   case spv::OpTypeSampledImage: return Put(PutId(ctx, w[1], SPIRV_KIND_SAMPLED_IMAGE, w[2], 0));
   case spv::OpTypeArray: return ParseArray(ctx, in);
   case spv::OpTypeStruct: {
      // Only the first member is examined. `extra` gets its kind, and `info` its type id if it is
      // an array, so a lookup of a block can reach the array inside. Zero in `info` means there is
      // no such array.
      uint32_t info = 0;
      uint32_t extra = SPIRV_KIND_UNKNOWN;
      if (in.count >= 3) {
         extra = KindOf(ctx, w[2]);
         if (extra == SPIRV_KIND_ARRAY) {
            info = w[2];
         }
      }
      return Put(PutId(ctx, w[1], SPIRV_KIND_STRUCT, info, extra));
   }
   case spv::OpTypePointer: return ParsePointer(ctx, in);
   case spv::OpTypeFunction: {
      uint32_t info = KindOf(ctx, w[2]);
      // Four words mean exactly one parameter, whose kind goes above the 6-bit return kind. With
      // more parameters or none, just the return kind is kept.
      if (in.count == 4) {
         info |= KindOf(ctx, w[3]) << 6;
      }
      return Put(PutId(ctx, w[1], SPIRV_KIND_FUNCTION_TYPE, info, 0));
   }
   case spv::OpConstant: {
      SPIRVParseConstant c = {};
      c.kind = static_cast<uint8_t>(KindOf(ctx, w[1]));
      c.value[0] = w[3];
      if (in.count >= 5) {
         c.value[1] = w[4];  // high word of a 64-bit constant
      }
      return Put(PutConstant(ctx, w[2], c) && PutId(ctx, w[2], SPIRV_KIND_CONSTANT, 0, 0));
   }
   case spv::OpConstantComposite: return ParseConstantComposite(ctx, in);
   case spv::OpVariable: {
      // The pointer kinds are consecutive, so a range check covers them all. If the type isn't a
      // known pointer, the pointee is recorded as 0.
      const SPIRVParseIdRecord *ptr = RecordOf(ctx, w[1]);
      uint32_t pointee = (ptr && ptr->kind >= SPIRV_KIND_POINTER && ptr->kind <= SPIRV_KIND_TEXEL_POINTER_OTHER)
                            ? ptr->info : 0;
      return Put(PutId(ctx, w[2], SPIRV_KIND_VARIABLE, pointee, w[3]));
   }
   case spv::OpDecorate: return ParseDecorate(ctx, in);
   case spv::OpExtInst: return ParsePrivate(ctx, in);
   // Other opcodes need nothing but their word count, which ParseGlobals has already used to step
   // past them.
   default: return Step::Next;
   }
}

// Leaves the pointers null and the counts zero, so a second call finds nothing to release. It is
// used both for a failed parse and for SPIRVParse_Destroy.
void FreeAll(SPIRVParseContext *ctx)
{
   HashMap **maps[] = {&ctx->ids, &ctx->constants, &ctx->decorations, &ctx->bindings,
                       &ctx->arrayStrides};
   for (HashMap **m : maps) {
      if (*m != nullptr) {
         HashMap_DestroyMap(*m);
         *m = nullptr;
      }
   }
   // The chunks of the ids below the bound are one block, made with the table.
   for (uint32_t c = ctx->blockChunks; c < ctx->chunkCount; c++) {
      QELMM_Free(kPool, ctx->chunks[c]);
   }
   // Freed as a whole, after the separately made chunks, whose pointers are in the table and must
   // be read before that is released.
   QELMM_Free(kPool, ctx->block);
   ctx->block = nullptr;
   ctx->blockChunks = 0;
   QELMM_Free(kPool, ctx->chunks);
   ctx->chunks = nullptr;
   ctx->chunkCount = 0;
   // With the maps null and this false, Live reports that the context holds no parse.
   ctx->dense = false;
   QELMM_Free(kPool, ctx->arrayConstantWords);
   QELMM_Free(kPool, ctx->interfaceIds);
   ctx->arrayConstantWords = nullptr;
   ctx->arrayConstantCount = 0;
   ctx->interfaceIds = nullptr;
   ctx->interfaceCount = 0;
}

}  // namespace

// Needs ctx->words and ctx->wordCount to be set. On success the cursor stands at the first
// instruction after the five header words; the two outputs are optional and written only then.
bool SPIRVParse_ReadHeader(SPIRVParseContext *ctx, uint32_t *version, uint32_t *generator)
{
   if (ctx->words == nullptr || ctx->wordCount < 5) {
      Log("SPIRVParse: Module of %u words is too short.\n", ctx->words ? ctx->wordCount : 0);
      return false;
   }
   const uint32_t *w = ctx->words;
   if (w[0] != spv::MagicNumber) {
      Log("SPIRVParse: Invalid SPIRV magic number.\n");
      return false;
   }
   // The version word has one byte per part: 0x00010300 reads as 1.3.0, the one version accepted.
   ctx->versionLow = w[1] & 0xFF;
   ctx->versionMinor = (w[1] >> 8) & 0xFF;
   ctx->versionMajor = (w[1] >> 16) & 0xFF;
   if (ctx->versionMajor != 1 || ctx->versionMinor != 3 || ctx->versionLow != 0) {
      Log("SPIRVParse: SPIRV version (%d.%d.%d) not supported.\n", ctx->versionMajor,
          ctx->versionMinor, ctx->versionLow);
      return false;
   }
   ctx->bound = w[3];
   if (version) {
      *version = w[1];
   }
   if (generator) {
      *generator = w[2];
   }
   ctx->cursor = w + 5;
   ctx->wordsLeft = ctx->wordCount - 5;
   return true;
}

namespace {

bool ParseGlobals(SPIRVParseContext *ctx)
{
   while (ctx->wordsLeft != 0) {
      uint32_t offset = static_cast<uint32_t>(ctx->cursor - ctx->words);
      uint32_t count = ctx->cursor[0] >> 16;
      // A count of zero would never advance the cursor, and one beyond the remaining words would
      // read past the module.
      if (count == 0 || count > ctx->wordsLeft) {
         Log("SPIRVParse: Malformed instruction (opcode %u, %u words) at word %u.\n",
             ctx->cursor[0] & 0xFFFF, count, offset);
         FreeAll(ctx);
         return false;
      }
      Inst in = {ctx->cursor, count, offset};
      // Advanced before the instruction is handled, so after Stop the cursor stands just behind
      // the entry function's OpFunction, at the start of its contents.
      ctx->cursor += count;
      ctx->wordsLeft -= count;
      Step step = ParseOne(ctx, in);
      if (step == Step::Stop) {
         break;
      }
      if (step == Step::Fail) {
         Log("SPIRVParse: Malformed instruction (opcode %u, %u words) at word %u.\n",
             in.w[0] & 0xFFFF, count, offset);
         FreeAll(ctx);
         return false;
      }
   }
   return true;
}

// Whether the context holds a parse (a failed or destroyed one does not).
bool Live(const SPIRVParseContext *ctx)
{
   return ctx->dense || ctx->ids != nullptr;
}

}  // namespace

bool SPIRVParse_Init(SPIRVParseContext *ctx, const uint32_t *words, uint32_t wordCount)
{
   // Clears without releasing anything, so a context that holds a parse must go through
   // SPIRVParse_Destroy first. The module words are not copied; the cursor points into the
   // caller's array.
   std::memset(ctx, 0, sizeof *ctx);
   ctx->words = words;
   ctx->wordCount = wordCount;
   if (!SPIRVParse_ReadHeader(ctx, nullptr, nullptr)) {
      return false;
   }
   // Sizes the id map by what the words could define, at two words per id at least: 1000 words
   // with a bound of 10000 give 500. An inflated bound then doesn't inflate the map.
   uint32_t idEntries = ctx->bound < wordCount / 2 ? ctx->bound : wordCount / 2;
   ctx->ids = HashMap_AllocMap(idEntries, sizeof(uint32_t), sizeof(SPIRVParseIdRecord));
   ctx->constants = HashMap_AllocMap(20, sizeof(uint32_t), sizeof(SPIRVParseConstant));
   ctx->decorations = HashMap_AllocMap(20, sizeof(uint32_t), sizeof(SPIRVParseDecoration));
   ctx->bindings = HashMap_AllocMap(50, sizeof(uint32_t), sizeof(SPIRVParseBinding));
   ctx->arrayStrides = HashMap_AllocMap(10, sizeof(uint32_t), sizeof(uint32_t));
   VERIFY(ctx->ids && ctx->constants && ctx->decorations && ctx->bindings && ctx->arrayStrides);
   return ParseGlobals(ctx);
}

// Same result as SPIRVParse_Init but with direct indexing instead of hashing. Unlike that one, it
// fails when an instruction defines or decorates an id at or above the bound.
bool SPIRVParse_InitDense(SPIRVParseContext *ctx, const uint32_t *words, uint32_t wordCount)
{
   std::memset(ctx, 0, sizeof *ctx);
   ctx->words = words;
   ctx->wordCount = wordCount;
   if (!SPIRVParse_ReadHeader(ctx, nullptr, nullptr)) {
      return false;
   }
   // Ids below the bound index the table: a bound the words cannot use
   // (an id is defined by an instruction of at least two words) is refused
   // rather than paid for.
   if (ctx->bound > 2 * uint64_t(wordCount) + 1024) {
      Log("SPIRVParse: Bound %u is too large for a module of %u words.\n", ctx->bound, wordCount);
      return false;
   }
   // Set before ParseGlobals because every store and lookup picks its storage by this flag.
   ctx->dense = true;
   // Rounds up, so a last, partly used chunk is counted. With a bound of 0 no table is made and
   // any id defined is refused.
   const uint32_t chunks = (ctx->bound + kChunkIds - 1) >> kChunkShift;
   if (chunks != 0) {
      ctx->chunks = static_cast<SPIRVParseChunk **>(
         QELMM_Alloc(kPool, size_t(chunks) * sizeof(SPIRVParseChunk *)));
      ctx->block = static_cast<SPIRVParseChunk *>(
         QELMM_Alloc(kPool, size_t(chunks) * sizeof(SPIRVParseChunk)));
      if (ctx->chunks == nullptr || ctx->block == nullptr) {
         Panic("SPIRVParse: out of memory for %u chunks\n", chunks);
      }
      for (uint32_t c = 0; c < chunks; c++) {
         ctx->chunks[c] = ctx->block + c;
         std::memset(ctx->block[c].has, 0, sizeof ctx->block[c].has);
      }
      // Chunks below blockChunks belong to the single block; those MakeChunk adds later come after
      // them and are freed one by one.
      ctx->chunkCount = ctx->blockChunks = chunks;
   }
   return ParseGlobals(ctx);
}

// Gives a modifiable record, or null when the id is unknown. A context without a parse also gives
// null, but without using up the one log line.
SPIRVParseIdRecord *SPIRVParse_RecordOther(SPIRVParseContext *ctx, uint32_t id)
{
   if (!Live(ctx)) {
      return nullptr;
   }
   auto *r = const_cast<SPIRVParseIdRecord *>(RecordOf(ctx, id));
   if (r == nullptr && !gIdLookupLogged) {
      gIdLookupLogged = true;
      Log("SPIRVParse: ID lookup failed for id = %u.\n", id);
   }
   return r;
}

// Returns the record together with one related item, whose type depends on the record's kind:
// constant value, array stride or another id record. The caller must check the kind before reading
// `related`, which may be null.
SPIRVParseLookup SPIRVParse_LookupId(SPIRVParseContext *ctx, uint32_t id)
{
   SPIRVParseLookup out = {};
   out.record = SPIRVParse_Record(ctx, id);
   if (out.record == nullptr) {
      return out;
   }
   uint32_t kind = out.record->kind;
   if (kind == SPIRV_KIND_CONSTANT) {
      out.related.any = ConstantOf(ctx, id);
   } else if (kind == SPIRV_KIND_STRUCT) {
      // ParseOne stores 0 here unless the first member is an array.
      if (out.record->info != 0) {
         out.related.any = RecordOf(ctx, out.record->info);
      }
   } else if (kind == SPIRV_KIND_ARRAY) {
      out.related.any = StrideOf(ctx, id);
   } else if (kind == SPIRV_KIND_ARRAY_CONSTANT) {
      // The stride is the array type's, which the record keeps in `info`.
      out.related.any = StrideOf(ctx, out.record->info);
   } else if (kind >= SPIRV_KIND_POINTER && kind <= SPIRV_KIND_VARIABLE) {
      out.related.any = RecordOf(ctx, out.record->info);
   }
   return out;
}

// Doesn't create a record, unlike DecorationOf, and doesn't log. A context without a parse has
// neither dense storage nor maps, so it gives null.
SPIRVParseDecoration *SPIRVParse_DecorationOther(SPIRVParseContext *ctx, uint32_t id)
{
   if (ctx->dense) {
      Slot *s = DenseFind(ctx, id, HAS_DECORATION);
      return s != nullptr ? &s->decoration : nullptr;
   }
   return ctx->decorations != nullptr
             ? static_cast<SPIRVParseDecoration *>(HashMap_Get(ctx->decorations, &id))
             : nullptr;
}

// For callers that expect a decoration to exist: a miss is still returned as null, but the first
// one is logged.
SPIRVParseDecoration *SPIRVParse_LookupDecoration(SPIRVParseContext *ctx, uint32_t id)
{
   SPIRVParseDecoration *d = SPIRVParse_Decoration(ctx, id);
   if (d == nullptr && !gDecorationLookupLogged) {
      gDecorationLookupLogged = true;
      Log("SPIRVParse: Decoration lookup failed for id=%u.\n", id);
   }
   return d;
}

SPIRVParseConstant *SPIRVParse_ConstantOther(SPIRVParseContext *ctx, uint32_t id)
{
   if (!Live(ctx)) {
      return nullptr;
   }
   return const_cast<SPIRVParseConstant *>(ConstantOf(ctx, id));
}

// Null means that neither Binding nor DescriptorSet was seen. If just one was, the other field is
// 0.
SPIRVParseBinding *SPIRVParse_Binding(SPIRVParseContext *ctx, uint32_t id)
{
   if (ctx->dense) {
      Slot *s = DenseFind(ctx, id, HAS_BINDING);
      return s != nullptr ? &s->binding : nullptr;
   }
   return ctx->bindings != nullptr
             ? static_cast<SPIRVParseBinding *>(HashMap_Get(ctx->bindings, &id))
             : nullptr;
}

// Adds or replaces a record after the parse, and the id may lie beyond the module's bound. A dense
// context makes a chunk for it when needed and returns false from 1 << 26 upwards; a context
// without a parse is a failed VERIFY.
bool SPIRVParse_PutId(SPIRVParseContext *ctx, uint32_t id, const SPIRVParseIdRecord &record)
{
   VERIFY(Live(ctx));
   return PutRecord(ctx, id, record);
}

namespace {

// HashMap_Iterate passes on a single client pointer, so the visitor and its data travel together
// in one struct.
struct IdWalk {
   SPIRVParseIdVisitor visit;
   void *data;
};

struct ConstantWalk {
   SPIRVParseConstantVisitor visit;
   void *data;
};

void VisitIdEntry(void *key, void *value, void *clientData)
{
   auto *w = static_cast<IdWalk *>(clientData);
   uint32_t id;
   // The key arrives as an untyped pointer; copying it makes no assumption about its alignment.
   std::memcpy(&id, key, 4);
   w->visit(w->data, id, static_cast<SPIRVParseIdRecord *>(value));
}

void VisitConstantEntry(void *key, void *value, void *clientData)
{
   auto *w = static_cast<ConstantWalk *>(clientData);
   uint32_t id;
   std::memcpy(&id, key, 4);
   w->visit(w->data, id, static_cast<SPIRVParseConstant *>(value));
}

// Every slot with record `bit`, lowest id first.
template <typename Fn>
void DenseWalk(SPIRVParseContext *ctx, uint8_t bit, Fn fn)
{
   for (uint32_t c = 0; c < ctx->chunkCount; c++) {
      SPIRVParseChunk *chunk = ctx->chunks[c];
      // Growing the table by doubling can leave entries without a chunk.
      if (chunk == nullptr) {
         continue;
      }
      for (uint32_t i = 0; i < kChunkIds; i++) {
         if ((chunk->has[i] & bit) != 0) {
            // Rebuilds the id from the chunk number and the slot index, the reverse of the split
            // in DenseMake.
            fn((c << kChunkShift) | i, &chunk->slots[i]);
         }
      }
   }
}

}  // namespace

// A dense context visits ids in ascending order, while a map context follows the hash map's order,
// so a visitor must not depend on either. Without a parse nothing is visited.
void SPIRVParse_ForEachId(SPIRVParseContext *ctx, SPIRVParseIdVisitor visit, void *data)
{
   if (ctx->dense) {
      DenseWalk(ctx, HAS_ID, [&](uint32_t id, Slot *s) { visit(data, id, &s->record); });
   } else if (ctx->ids != nullptr) {
      IdWalk w = {visit, data};
      HashMap_Iterate(ctx->ids, VisitIdEntry, false, &w);
   }
}

void SPIRVParse_ForEachConstant(SPIRVParseContext *ctx, SPIRVParseConstantVisitor visit, void *data)
{
   if (ctx->dense) {
      DenseWalk(ctx, HAS_CONSTANT, [&](uint32_t id, Slot *s) { visit(data, id, &s->constant); });
   } else if (ctx->constants != nullptr) {
      ConstantWalk w = {visit, data};
      HashMap_Iterate(ctx->constants, VisitConstantEntry, false, &w);
   }
}

// Also fine after a failed parse, which has already released its storage, and the context can then
// be initialized again.
void SPIRVParse_Destroy(SPIRVParseContext *ctx)
{
   FreeAll(ctx);
}
