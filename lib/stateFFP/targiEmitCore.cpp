// Emitter context, word streams, instructions, operands, labels, sections
// and the temporary-register allocator.
#include <cstddef>
#include <cstring>

#include "lib/stateFFP/targiEmitInt.h"
#include "lib/targi/targiOpcodes.h"
#include "main/qelMemMgr.h"
#include "public/qelBuild.h"
#include "platform/qelbase/panic.h"

// ---------------------------------------------------------------- streams

void TARGIEmit_GrowStream(TARGIWordStream *s, uint32_t needed)
{
   uint64_t want = (uint64_t)s->length + needed;
   // A stream's first block holds 256 words, which most programs' streams
   // never outgrow, rather than doubling up from two.
   uint32_t log2 = s->capacity == 0 ? 8 : s->log2Capacity + 1;
   // One doubling may not be enough for a large request: with 256 words of capacity, 250 in use
   // and 300 needed, 512 is still below 550, so the stream goes to 1024.
   while ((1ull << log2) < want) {
      log2++;
   }
   VERIFY(log2 < 31);
   s->log2Capacity = log2;
   s->capacity = 1u << log2;
   // Words past the length are never read: the first block comes from
   // QELMM_Alloc, which does not clear it as the Safe allocators do.
   const size_t bytes = (size_t)s->capacity * 4;
   s->words = static_cast<uint32_t *>(s->words == nullptr ? QELMM_Alloc(QELMM_POOL_SHIM3DEMIT, bytes)
                                                          : QELMM_SafeRealloc(QELMM_POOL_SHIM3DEMIT, s->words, bytes));
   VERIFY(s->words != nullptr);
}

// The returned words are not cleared, and the caller must fill them all. The pointer lasts only
// until the next reservation on the same stream, which may move the block; code that needs a place
// for longer keeps a word position instead.
uint32_t *TARGIEmit_Reserve(TARGIWordStream *s, uint32_t count)
{
   if ((uint64_t)s->length + count > s->capacity) {
      TARGIEmit_GrowStream(s, count);
   }
   uint32_t *p = s->words + s->length;
   s->length += count;
   return p;
}

void TARGIEmit_Append(TARGIWordStream *s, uint32_t word)
{
   *TARGIEmit_Reserve(s, 1) = word;
}

// The stream is usable again afterwards: with no block and zero capacity, the next reservation
// starts afresh. TARGIEmit_FlushInstructions relies on this.
void TARGIEmit_FreeStream(TARGIWordStream *s)
{
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, s->words);
   *s = TARGIWordStream{};
}

// ---------------------------------------------------------------- lifecycle

TARGIEmitContext *TARGIEmit_Create(uint32_t shaderType)
{
   VERIFY(shaderType < TARGI_SHADER_COUNT);
   // Not zero-filled as a whole: only the part before the large tables
   // (the safe allocators hand out zeroed blocks, which would clear them all).
   auto *ctx = static_cast<TARGIEmitContext *>(QELMM_Alloc(QELMM_POOL_SHIM3DEMIT, sizeof(TARGIEmitContext)));
   VERIFY(ctx != nullptr);
   // Streams, label list and counters have to start at zero, so a field that needs this must be
   // declared ahead of inputCPs.
   std::memset(ctx, 0, offsetof(TARGIEmitContext, inputCPs));
   if (QEL_BUILD_DEBUG) {
      // The counted tables after the head are read below their counts only:
      // a read past one shows in the debug build's programs as this pattern
      // rather than as whatever the block held before.
      std::memset(&ctx->inputCPs, 0xA5, offsetof(TARGIEmitContext, tempx) - offsetof(TARGIEmitContext, inputCPs));
   }
   ctx->shaderType = shaderType;
   // The zeroed head is a reset section but for these.
   TARGIEmit_SetSectionDefaults(ctx);
   StateRef_Init(&ctx->constRefs);
   // The program's two header words always lead the main stream; TARGIEmit_GetNumWords leaves them
   // out of its count.
   uint32_t *h = TARGIEmit_Reserve(&ctx->main, 2);
   h[0] = TARGIFormat_EncodeHeader0(0);
   h[1] = TARGIFormat_EncodeHeader1(shaderType);
   return ctx;
}

void TARGIEmit_Destroy(TARGIEmitContext *ctx)
{
   if (ctx == nullptr) {
      return;
   }
   TARGIEmit_FreeStream(&ctx->main);
   TARGIEmit_FreeStream(&ctx->instr);
   for (TARGILabelRef *r = ctx->labelRefs; r != nullptr;) {
      // The link is read before the node that holds it is freed.
      TARGILabelRef *next = r->next;
      QELMM_Free(QELMM_POOL_SHIM3DEMIT, r);
      r = next;
   }
   StateRef_FreeDefConstants(&ctx->constRefs);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, ctx);
}

void TARGIEmit_FreeProgram(TARGIProgram *program)
{
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, program);
}

uint32_t TARGIEmit_GetShaderType(const TARGIEmitContext *ctx)
{
   return ctx->shaderType;
}

const StateRefTable *TARGIEmit_GetConstRefs(const TARGIEmitContext *ctx)
{
   return &ctx->constRefs;
}

// ---------------------------------------------------------------- instructions

uint32_t TARGIEmit_BeginInstruction(TARGIEmitContext *ctx, uint32_t opcode, bool saturate, bool condNonZero,
                                    uint32_t numDst, uint32_t numSrc, const TARGIInstrExtras &extras)
{
   VERIFY(opcode < TARGI_OP_COUNT);
   VERIFY(numDst <= 2 && numSrc <= 5);
   // BGNSUB carries its own extra word; sync flags on it would need a second
   // one that no flag bit announces.
   VERIFY(!(opcode == TARGI_OP_BGNSUB && extras.hasSyncFlags));
   bool hasOffsets = extras.offsets[0] != 0 || extras.offsets[1] != 0 || extras.offsets[2] != 0;
   bool hasExtra = extras.hasSyncFlags || opcode == TARGI_OP_BGNSUB;
   // The flags add up as 0 or 1, so an instruction with offsets and return types but nothing else
   // takes 1 + 1 + 1 = 3 words. This sum must agree with the writes below, as each flag announces
   // one word.
   uint32_t n = 1 + hasOffsets + extras.hasResourceDim + extras.hasReturnTypes + hasExtra;

   uint32_t position = ctx->instr.length;
   uint32_t *w = TARGIEmit_Reserve(&ctx->instr, n);
   std::memset(w, 0, n * 4);
   TARGIInstrWord iw{};
   iw.opcode = opcode;
   iw.saturate = saturate;
   iw.condNonZero = condNonZero;
   iw.numDst = numDst;
   iw.numSrc = numSrc;
   iw.hasOffsets = hasOffsets;
   iw.hasResourceDim = extras.hasResourceDim;
   iw.hasReturnTypes = extras.hasReturnTypes;
   iw.hasExtra = hasExtra;
   uint32_t k = 0;
   w[k++] = TARGIFormat_EncodeInstr(iw);
   if (hasOffsets) {
      // Offsets of zero in all three directions take no word at all. The order here is fixed:
      // offsets, resource dimension, return types, extra word.
      w[k++] = TARGIFormat_EncodeOffsets(extras.offsets[0], extras.offsets[1], extras.offsets[2]);
   }
   if (extras.hasResourceDim) {
      w[k++] = extras.resourceDim & 0xFF;
   }
   if (extras.hasReturnTypes) {
      w[k++] = TARGIFormat_EncodeReturnTypes(extras.returnTypes[0], extras.returnTypes[1], extras.returnTypes[2],
                                             extras.returnTypes[3]);
   }
   if (hasExtra) {
      w[k++] = opcode == TARGI_OP_BGNSUB ? (extras.functionBody ? TARGI_EXTRA_FUNCTION_BODY : 0)
                                         : (extras.syncFlags & 0xFu);
   }
   // Counted at the start, so that a label defined after this call refers to the instruction that
   // follows.
   ctx->instrCount++;
   return position;
}

// Must give the same number of words as WriteAddress writes, because operands are reserved in one
// piece from this count.
static uint32_t AddressWords(const TARGIRelAddr &rel)
{
   return rel.indexCount >= 2 ? 2 : 1;
}

static uint32_t *WriteAddress(uint32_t *w, const TARGIRelAddr &rel, int32_t index, int32_t second)
{
   TARGIAddrWord a{};
   a.file = rel.file;
   a.comp = rel.comp;
   // An address register without an index of its own gets 0, whatever the operand carries.
   a.index = rel.indexCount != 0 ? index : 0;
   a.hasSecond = rel.indexCount >= 2;
   *w++ = TARGIFormat_EncodeAddr(a);
   if (rel.indexCount >= 2) {
      *w++ = TARGIFormat_EncodeAddrSecond(second);
   }
   return w;
}

// Index words that follow D0 or S1.
static uint32_t IndexWordCount(const TARGIOperand &op)
{
   // Has to follow the same conditions as WriteIndexWords; a difference would leave unset words or
   // write past the reservation. Two indices, both relative, the first through a one-index and the
   // second through a two-index address, take 1 + 1 + 2 = 4 words.
   uint32_t n = 0;
   if (op.indexCount > 0 && op.rel0.relative) {
      n += AddressWords(op.rel0);
   }
   if (op.indexCount == 2) {
      n += 1;
      if (op.rel1.relative) {
         n += AddressWords(op.rel1);
      }
   }
   return n;
}

static void WriteIndexWords(uint32_t *w, const TARGIOperand &op)
{
   // The first index itself already sits in the operand's leading words, so only its address
   // follows here. The second index has a word of its own, with its address after it.
   if (op.indexCount > 0 && op.rel0.relative) {
      w = WriteAddress(w, op.rel0, op.addrIndex0, op.addrSecond0);
   }
   if (op.indexCount == 2) {
      *w++ = TARGIFormat_EncodeIndex1(op.index1, op.rel1.relative);
      if (op.rel1.relative) {
         WriteAddress(w, op.rel1, op.addrIndex1, op.addrSecond1);
      }
   }
}

void TARGIEmit_DstOperand(TARGIEmitContext *ctx, const TARGIOperand &op)
{
   // Everything is reserved at once, so w stays valid while the index words are written.
   uint32_t *w = TARGIEmit_Reserve(&ctx->instr, 1 + IndexWordCount(op));
   TARGIDstWord d{};
   d.file = op.file;
   d.mask = op.mask;
   if (op.indexCount > 0) {
      d.index = op.index0;
      d.relative = op.rel0.relative;
      d.hasIndex1 = op.indexCount == 2;
   }
   w[0] = TARGIFormat_EncodeDst(d);
   WriteIndexWords(w + 1, op);
}

void TARGIEmit_SrcOperand(TARGIEmitContext *ctx, const TARGIOperand &op)
{
   uint32_t *w = TARGIEmit_Reserve(&ctx->instr, 2 + IndexWordCount(op));
   TARGISrcWords s{};
   s.file = op.file;
   s.swizzle = op.swizzle;
   if (op.singleComp) {
      // A single-component operand reads the same component in all four places. Component 2 gives
      // 2 | 8 | 32 | 128, or 0xAA.
      uint32_t x = op.swizzle & 3;
      s.swizzle = x | x << 2 | x << 4 | x << 6;
   }
   s.absolute = op.absolute;
   s.negate = op.negate;
   s.singleComp = op.singleComp;
   if (op.indexCount > 0) {
      s.index = op.index0;
      s.relative = op.rel0.relative;
      s.hasIndex1 = op.indexCount == 2;
   }
   w[0] = TARGIFormat_EncodeSrc0(s);
   w[1] = TARGIFormat_EncodeSrc1(s);
   WriteIndexWords(w + 2, op);
}

// The length is measured to the current end of the stream, so this must come after the last
// operand and before another instruction begins or the stream is flushed. A label word is counted
// only if it was inserted earlier.
void TARGIEmit_EndInstruction(TARGIEmitContext *ctx, uint32_t position)
{
   VERIFY(position < ctx->instr.length);
   uint32_t &w = ctx->instr.words[position];
   w = TARGIFormat_SetInstrLength(w, ctx->instr.length - position);
}

void TARGIEmit_Instruction(TARGIEmitContext *ctx, uint32_t opcode, uint32_t numDst, const TARGIOperand *dst,
                           uint32_t numSrc, const TARGIOperand *src, const TARGIInstrExtras &extras)
{
   // Saturation is a property of the whole instruction and is taken from the first destination;
   // the condition test likewise comes from the first source.
   bool saturate = numDst > 0 && dst[0].saturate;
   bool condNonZero = numSrc > 0 && src[0].condNonZero;
   uint32_t pos = TARGIEmit_BeginInstruction(ctx, opcode, saturate, condNonZero, numDst, numSrc, extras);
   for (uint32_t i = 0; i < numDst; i++) {
      TARGIEmit_DstOperand(ctx, dst[i]);
   }
   for (uint32_t i = 0; i < numSrc; i++) {
      TARGIEmit_SrcOperand(ctx, src[i]);
   }
   TARGIEmit_EndInstruction(ctx, pos);
}

// ---------------------------------------------------------------- operands

TARGIOperand TARGIEmit_MakeOperand(uint32_t file, uint32_t indexCount, int32_t index0)
{
   TARGIOperand op{};
   op.swizzle = TARGI_SWIZZLE_XYZW;
   op.mask = TARGI_MASK_XYZW;
   op.file = file;
   op.indexCount = indexCount;
   op.index0 = index0;
   return op;
}

TARGIOperand TARGIEmit_Temp(int32_t index)
{
   return TARGIEmit_MakeOperand(TARGI_FILE_TEMP, 1, index);
}

// ---------------------------------------------------------------- labels

// The label word stands right after the instruction's first word, ahead of
// the other extension words, wherever the caller asks for it.
static uint32_t InsertLabelWord(TARGIEmitContext *ctx, uint32_t position, uint32_t word)
{
   TARGIWordStream *s = &ctx->instr;
   VERIFY(position < s->length);
   // An instruction has room for one label, so a second insertion at the same place is refused.
   VERIFY((s->words[position] & TARGI_INSTR_HAS_LABEL) == 0);
   uint32_t at = position + 1;
   TARGIEmit_Reserve(s, 1);
   // The length already includes the new word, hence the extra 1 subtracted. With position 10 and
   // 13 words before the insertion, words 11 and 12 move to 12 and 13.
   std::memmove(s->words + at + 1, s->words + at, (size_t)(s->length - 1 - at) * 4);
   s->words[at] = word;
   s->words[position] |= TARGI_INSTR_HAS_LABEL;
   // References recorded at or behind the gap have moved by one word and must follow, or
   // TARGIEmit_DefineLabel would patch the wrong words. Those already in the main stream are
   // unaffected.
   for (TARGILabelRef *r = ctx->labelRefs; r != nullptr; r = r->next) {
      if (r->inInstrStream && r->position >= at) {
         r->position++;
      }
   }
   return at;
}

void TARGIEmit_AppendLabel(TARGIEmitContext *ctx, uint32_t position, uint32_t label)
{
   InsertLabelWord(ctx, position, TARGIFormat_EncodeLabel(label));
}

void TARGIEmit_AddLabelRef(TARGIEmitContext *ctx, uint32_t position, uint32_t label)
{
   // The label's target is not known yet, so a zero word holds the place until
   // TARGIEmit_DefineLabel fills it. The new reference joins the list only after the insertion, so
   // it is not shifted by its own word.
   uint32_t at = InsertLabelWord(ctx, position, 0);
   auto *r = static_cast<TARGILabelRef *>(QELMM_SafeCalloc(QELMM_POOL_SHIM3DEMIT, 1, sizeof(TARGILabelRef)));
   r->inInstrStream = 1;
   r->patched = 0;
   r->section = (uint16_t)ctx->section;
   r->position = at;
   r->label = label;
   r->next = ctx->labelRefs;
   ctx->labelRefs = r;
}

// Points all recorded references to the label at the next instruction to be emitted. A label
// without references succeeds and changes nothing.
bool TARGIEmit_DefineLabel(TARGIEmitContext *ctx, uint32_t label)
{
   for (TARGILabelRef *r = ctx->labelRefs; r != nullptr; r = r->next) {
      if (r->label != label) {
         continue;
      }
      // A patched reference means that the label was defined before; the second definition is
      // reported as false and this reference keeps its first target.
      if (r->patched) {
         return false;
      }
      TARGIWordStream *s = r->inInstrStream ? &ctx->instr : &ctx->main;
      VERIFY(r->position < s->length);
      uint32_t &w = s->words[r->position];
      // The target is an instruction number, not a word offset, and takes the low 24 bits; the top
      // byte of the word is kept.
      w = (w & 0xFF000000u) | (ctx->instrCount & 0xFFFFFF);
      r->patched = 1;
   }
   return true;
}

bool TARGIEmit_AllLabelsResolved(const TARGIEmitContext *ctx)
{
   for (const TARGILabelRef *r = ctx->labelRefs; r != nullptr; r = r->next) {
      if (!r->patched) {
         return false;
      }
   }
   return true;
}

bool TARGIEmit_StagePropertiesComplete(const TARGIEmitContext *ctx)
{
   uint32_t needed = 0;
   switch (ctx->shaderType) {
   case TARGI_SHADER_GEOM:
      needed = TARGI_EMIT_SAW_GS_INPUT | TARGI_EMIT_SAW_GS_OUTPUT | TARGI_EMIT_SAW_GS_VERTICES;
      break;
   case TARGI_SHADER_HULL:
      needed = TARGI_EMIT_SAW_OUTPUT_CPS | TARGI_EMIT_SAW_DOMAIN | TARGI_EMIT_SAW_PARTITIONING |
               TARGI_EMIT_SAW_TESS_OUTPUT;
      break;
   case TARGI_SHADER_DOMA:
      needed = TARGI_EMIT_SAW_DOMAIN;
      break;
   default:
      break;
   }
   // Stages with no required properties leave needed at 0, which makes the comparison true.
   return (ctx->stagePropertiesSeen & needed) == needed;
}

uint32_t TARGIEmit_GetInstructionCount(const TARGIEmitContext *ctx)
{
   return ctx->instrCount;
}

// New references are put at the head of the list, so the most recent one decides. A label that was
// never referenced gives section 0.
uint32_t TARGIEmit_GetLabelSection(const TARGIEmitContext *ctx, uint32_t label)
{
   for (const TARGILabelRef *r = ctx->labelRefs; r != nullptr; r = r->next) {
      if (r->label == label) {
         return r->section;
      }
   }
   return 0;
}

void TARGIEmit_BeginSub(TARGIEmitContext *ctx, bool functionBody, uint32_t label)
{
   int32_t value = (int32_t)label;
   TARGIOperand src = TARGIEmit_ImmInt(ctx, &value, 1);
   TARGIInstrExtras extras{};
   extras.functionBody = functionBody;
   TARGIEmit_Instruction(ctx, TARGI_OP_BGNSUB, 0, nullptr, 1, &src, extras);
   // The body continues in the section that was current when the label was referenced, so that
   // lookups by section fit the place of the call. Only the context changes; no section word is
   // written.
   ctx->section = TARGIEmit_GetLabelSection(ctx, label);
}

// ---------------------------------------------------------------- sections

void TARGIEmit_FlushInstructions(TARGIEmitContext *ctx)
{
   // The base is taken before the copy extends the main stream. A reference at word 5 of the
   // instruction stream, flushed behind 40 main words, ends up at 45.
   uint32_t base = ctx->main.length;
   uint32_t n = ctx->instr.length;
   if (n > 0) {
      uint32_t *dst = TARGIEmit_Reserve(&ctx->main, n);
      std::memcpy(dst, ctx->instr.words, (size_t)n * 4);
   }
   for (TARGILabelRef *r = ctx->labelRefs; r != nullptr; r = r->next) {
      // References from earlier flushes have the flag cleared already, so they are not moved
      // twice.
      if (r->inInstrStream && r->position < n) {
         r->inInstrStream = 0;
         r->position += base;
      }
   }
   TARGIEmit_FreeStream(&ctx->instr);
}

// Closes the old section before opening the new one. Declarations are flushed before they are
// reset, and ctx->section changes only after the flushes, which therefore still see the old
// section.
void TARGIEmit_BeginSection(TARGIEmitContext *ctx, uint32_t section)
{
   VERIFY(section < TARGI_SECTION_COUNT);
   TARGIEmit_FlushDeclarations(ctx);
   TARGIEmit_ResetDeclarations(ctx);
   TARGIEmit_FlushInstructions(ctx);
   ctx->section = section;
   TARGIEmit_Append(&ctx->main, TARGIFormat_EncodeSection(section));
}

uint32_t TARGIEmit_GetSection(const TARGIEmitContext *ctx)
{
   return ctx->section;
}

// ---------------------------------------------------------------- temporaries

static bool TempUsed(const TARGIEmitContext *ctx, uint32_t r)
{
   // The map has one bit per register in 64-bit words: register 70 is bit 6 of word 1. Callers
   // must keep r below TARGI_TEMP_MAP_SIZE.
   return (ctx->tempMap[r / 64] >> (r % 64)) & 1;
}

static void MarkTemps(TARGIEmitContext *ctx, uint32_t first, uint32_t count, bool used)
{
   // Registers past the end of the map are skipped without notice, so a run may cross the end or
   // lie wholly beyond it.
   for (uint32_t r = first; r < first + count && r < TARGI_TEMP_MAP_SIZE; r++) {
      if (used) {
         ctx->tempMap[r / 64] |= 1ull << (r % 64);
      } else {
         ctx->tempMap[r / 64] &= ~(1ull << (r % 64));
      }
   }
}

// Returns the first of count consecutive registers, taking the lowest free run in the map. With 0,
// 1 and 4 in use, a request for two gets 2 and 3, and a request for three starts at 5.
int32_t TARGIEmit_AllocTemps(TARGIEmitContext *ctx, uint32_t count)
{
   VERIFY(count <= 0x10000);
   // Nothing is reserved here; the result is merely the current count.
   if (count == 0) {
      return (int32_t)ctx->tempCount;
   }
   uint32_t run = 0;
   for (uint32_t r = 0; r < TARGI_TEMP_MAP_SIZE; r++) {
      if (TempUsed(ctx, r)) {
         run = 0;
         continue;
      }
      if (++run == count) {
         uint32_t first = r + 1 - count;
         MarkTemps(ctx, first, count, true);
         // Reusing freed registers below the count leaves it alone; it grows only when the run
         // ends past it.
         if (r >= ctx->tempCount) {
            ctx->tempCount = r + 1;
         }
         return (int32_t)first;
      }
   }
   // No run in the map: hand out registers past the count. Those that still
   // lie inside the map are marked, so that they are not handed out twice.
   uint32_t first = ctx->tempCount;
   ctx->tempCount += count;
   MarkTemps(ctx, first, count, true);
   return (int32_t)first;
}

// The count covers the highest register ever handed out, as TARGIEmit_FreeTemp clears map bits but
// does not lower it.
uint32_t TARGIEmit_GetTempHighWater(const TARGIEmitContext *ctx)
{
   return ctx->tempCount;
}

// Adds flushed words and those still waiting in the instruction stream, without the program
// header.
uint32_t TARGIEmit_GetNumWords(const TARGIEmitContext *ctx)
{
   uint32_t header = ctx->main.length >= 2 ? 2 : ctx->main.length;
   return ctx->main.length - header + ctx->instr.length;
}

// Releases one register, so a run from TARGIEmit_AllocTemps has to be freed one by one. A register
// past the map has no bit to clear and is not handed out again.
void TARGIEmit_FreeTemp(TARGIEmitContext *ctx, const TARGIOperand &op)
{
   VERIFY(op.index0 >= 0);
   if ((uint32_t)op.index0 < TARGI_TEMP_MAP_SIZE) {
      MarkTemps(ctx, (uint32_t)op.index0, 1, false);
   }
}
