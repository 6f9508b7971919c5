// SPIR-V builder: context lifetime, module frame, scratch assembler, code-slot
// redirection and module assembly.
#include "public/spirvEmit.h"

#include <spirv/unified1/spirv.hpp>

#include <cstdlib>
#include <cstring>

#include "platform/qelbase/log.h"

namespace {

// One flag for the whole process: every context and instruction share it.
bool gTruncationWarned = false;

}  // namespace

namespace {

// A section buffer larger than this is freed by a reset rather than kept.
constexpr size_t kKeptSectionBytes = 32 * 1024;

// Everything but the sections, the scratch words and the constant table.
void ClearFields(SPIRVEmitContext *ctx, bool reserveEntryId)
{
   ctx->nextId = 0;
   // Zero means no instruction is open; PutWord, PutStringN and EndInstruction all verify against
   // it.
   ctx->scratchWords = 0;
   ctx->entryFunctionId = 0;
   std::memset(ctx->codeStack, 0, sizeof ctx->codeStack);
   ctx->currentCodeSection = SPIRV_SECTION_CODE;
   ctx->codeStackDepth = 0;
   // The record pointers are dropped here, not freed, so Reset has to call FreeRecords first.
   ctx->controlStack = nullptr;
   ctx->controlDepth = 0;
   ctx->controlCapacity = 0;
   ctx->blockOpen = 0;
   ctx->truncated = 0;
   ctx->arrayTypes = nullptr;
   ctx->arrayTypeCount = 0;
   ctx->arrayTypeCapacity = 0;
   ctx->imageTypes = nullptr;
   ctx->imageTypeCount = 0;
   ctx->imageTypeCapacity = 0;
   std::memset(ctx->typeIds, 0, sizeof ctx->typeIds);
   ctx->voidTypeId = 0;
   ctx->glslStd450Id = 0;
   ctx->privateSetId = 0;
   // The entry function takes id 1 before anything else is numbered, so EntryPoint can name it
   // before the function itself is emitted.
   if (reserveEntryId) {
      ctx->entryFunctionId = 1;
      ctx->nextId = 2;
   }
}

// Frees the records (pool Shim3DEmit) and any buffer a redirection holds.
void FreeRecords(SPIRVEmitContext *ctx)
{
   // A redirection still active holds a section's buffer in the code stack.
   for (uint32_t i = 0; i < ctx->codeStackDepth; i++) {
      DynBuf_Destroy(&ctx->codeStack[i].buffer);
   }
   // Each open construct owns its own `cases` array, which must go before the stack that points to
   // it.
   for (uint32_t i = 0; i < ctx->controlDepth; i++) {
      QELMM_Free(QELMM_POOL_SHIM3DEMIT, ctx->controlStack[i].cases);
   }
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, ctx->controlStack);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, ctx->arrayTypes);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, ctx->imageTypes);
}

}  // namespace

// For a context that holds nothing yet: buffers and constants are overwritten without being freed.
// Use Reset to start another module in a used context.
void SPIRVEmit_Init(SPIRVEmitContext *ctx, bool reserveEntryId)
{
   // The records and the section buffers are made on first use; the scratch
   // words are written before they are read.
   for (DynBuf &b : ctx->sections) {
      DynBuf_Init(&b);
   }
   ctx->constants = {};
   ClearFields(ctx, reserveEntryId);
}

// Prepares for the next module while keeping modest buffers for reuse. FreeRecords must run before
// ClearFields, which zeroes the depths and pointers it walks.
void SPIRVEmit_Reset(SPIRVEmitContext *ctx, bool reserveEntryId)
{
   FreeRecords(ctx);
   for (DynBuf &b : ctx->sections) {
      // A buffer of exactly 32768 bytes is still kept.
      if (b.allocated > kKeptSectionBytes) {
         DynBuf_Destroy(&b);
      }
      b.size = 0;
   }
   SPIRVEmit_ClearConstants(ctx);
   ClearFields(ctx, reserveEntryId);
}

void SPIRVEmit_Destroy(SPIRVEmitContext *ctx)
{
   FreeRecords(ctx);
   for (uint32_t s = 0; s < SPIRV_SECTION_COUNT; s++) {
      DynBuf_Destroy(&ctx->sections[s]);
   }
   SPIRVEmit_FreeConstants(ctx);
   // Clears what FreeRecords walks, so a later call finds no freed record or saved buffer to
   // release again.
   ctx->controlStack = nullptr;
   ctx->arrayTypes = nullptr;
   ctx->imageTypes = nullptr;
   ctx->codeStackDepth = 0;
   ctx->controlDepth = 0;
}

// Must be the first write to the header section, because BuildModule expects the magic number in
// word 0. The fourth word, the id bound, is a placeholder until then; the fifth is the schema, 0.
void SPIRVEmit_WriteHeader(SPIRVEmitContext *ctx, uint32_t version, uint32_t generator)
{
   const uint32_t header[5] = {spv::MagicNumber, version, generator, 0, 0};
   SPIRVEmit_AppendWords(ctx, SPIRV_SECTION_HEADER, header, 5);
}

// Joins the sections in index order into one malloc'd block that the caller owns. The size
// returned with it is in bytes, not words. The sections themselves stay in the context.
SPIRVModule SPIRVEmit_BuildModule(SPIRVEmitContext *ctx, bool omitPrivateImports)
{
   VERIFY(ctx->controlDepth == 0);
   // During a redirection the code slot holds another section's words, which would be copied to
   // the wrong place.
   VERIFY(ctx->codeStackDepth == 0);
   DynBuf *header = &ctx->sections[SPIRV_SECTION_HEADER];
   VERIFY(header->size >= 20);
   uint32_t *words = reinterpret_cast<uint32_t *>(header->data);
   VERIFY(words[0] == spv::MagicNumber);
   // SPIR-V requires the bound to be greater than every id in the module. With just the reserved
   // id 1 in use, nextId and so the bound are 2.
   words[3] = ctx->nextId;

   size_t total = 0;
   // This pass and the copying pass must skip the same section, or the copy would no longer match
   // the allocated size.
   for (uint32_t s = 0; s < SPIRV_SECTION_COUNT; s++) {
      if (s == SPIRV_SECTION_PRIVATE_IMPORT && omitPrivateImports) {
         continue;
      }
      ASSERT(ctx->sections[s].size % 4 == 0);
      total += ctx->sections[s].size;
   }
   VERIFY(total <= UINT32_MAX);
   uint8_t *out = static_cast<uint8_t *>(std::malloc(total));
   VERIFY(out != nullptr);
   size_t at = 0;
   for (uint32_t s = 0; s < SPIRV_SECTION_COUNT; s++) {
      if (s == SPIRV_SECTION_PRIVATE_IMPORT && omitPrivateImports) {
         continue;
      }
      if (ctx->sections[s].size != 0) {
         std::memcpy(out + at, ctx->sections[s].data, ctx->sections[s].size);
         at += ctx->sections[s].size;
      }
   }
   return SPIRVModule{reinterpret_cast<uint32_t *>(out), static_cast<uint32_t>(total)};
}

// `bytes` is the extra room wanted beyond the current size. The check subtracts instead of adding,
// so the sum below can't wrap. The size is left for the caller to advance.
void SPIRVEmit_GrowBuffer(DynBuf *buf, size_t bytes)
{
   VERIFY(bytes <= SIZE_MAX / 4 - buf->size);
   // A section's first buffer holds 1 KB at least.
   const size_t need = buf->size + bytes;
   // An unallocated buffer asked for 20 bytes gets 1024; one asked for 1500 gets 1500.
   VERIFY(DynBuf_Enlarge(buf, buf->allocated == 0 && need < 1024 ? 1024 : need));
}

void SPIRVEmit_AppendWords(SPIRVEmitContext *ctx, uint32_t section, const uint32_t *words,
                           uint32_t count)
{
   if (count != 0) {
      std::memcpy(SPIRVEmit_Extend(SPIRVEmit_SectionBuf(ctx, section), size_t(count) * 4), words,
                  size_t(count) * 4);
   }
}

// --- Scratch assembler -------------------------------------------------------

namespace {

// The warning appears once per process, but `truncated` is set on each affected context, so it is
// the flag that tells which module lost words.
void ScratchOverflow(SPIRVEmitContext *ctx)
{
   ctx->truncated = 1;
   if (!gTruncationWarned) {
      gTruncationWarned = true;
      Warning("SPIR-V instruction is too long.  Truncating it.\n");
   }
}

}  // namespace

// Starts over at word 0, dropping an instruction that was begun but not ended. The high half of
// the word stays 0 until EndInstruction knows the length.
void SPIRVEmit_BeginInstruction(SPIRVEmitContext *ctx, uint32_t opcode)
{
   ctx->instructionScratch[0] = opcode & 0xFFFF;
   ctx->scratchWords = 1;
}

// Once the scratch is full, further words are dropped and the instruction is still emitted,
// shortened, with a word count that matches what was stored.
void SPIRVEmit_PutWord(SPIRVEmitContext *ctx, uint32_t word)
{
   VERIFY(ctx->scratchWords != 0);
   if (ctx->scratchWords >= SPIRV_SCRATCH_WORDS) {
      ScratchOverflow(ctx);
      return;
   }
   ctx->instructionScratch[ctx->scratchWords++] = word;
}

void SPIRVEmit_PutStringN(SPIRVEmitContext *ctx, const char *s, size_t length)
{
   // The bytes, a terminating zero and zero padding: length / 4 + 1 words.
   size_t words = length / 4 + 1;
   VERIFY(ctx->scratchWords != 0);
   if (words <= SPIRV_SCRATCH_WORDS - ctx->scratchWords) {
      uint32_t *w = ctx->instructionScratch + ctx->scratchWords;
      // The last word is zeroed before the copy, which then covers 0 to 3 of its bytes; the rest
      // is terminator and padding. "main" has length 4 and takes 2 words, the second all zero.
      w[words - 1] = 0;
      std::memcpy(w, s, length);
      ctx->scratchWords += uint32_t(words);
      return;
   }
   // The string does not fit: going word by word stores what still fits and lets PutWord flag the
   // rest as truncated.
   for (size_t i = 0; i < words; i++) {
      uint32_t w = 0;
      size_t take = i * 4 < length ? length - i * 4 : 0;
      if (take > 4) {
         take = 4;
      }
      std::memcpy(&w, s + i * 4, take);
      SPIRVEmit_PutWord(ctx, w);
   }
}

void SPIRVEmit_PutString(SPIRVEmitContext *ctx, const char *s)
{
   SPIRVEmit_PutStringN(ctx, s, std::strlen(s));
}

// The total word count, opcode word included, goes into the high 16 bits. An OpEntryPoint (opcode
// 15) for "main" with no interface ids has 5 words and begins with 0x0005000F.
void SPIRVEmit_EndInstruction(SPIRVEmitContext *ctx, uint32_t section)
{
   uint32_t n = ctx->scratchWords;
   VERIFY(n != 0);
   ctx->instructionScratch[0] |= n << 16;
   SPIRVEmit_AppendWords(ctx, section, ctx->instructionScratch, n);
   ctx->scratchWords = 0;
}

// Shares the header section with the public imports and the entry point, and words land in call
// order. SPIR-V wants extensions before imports and imports before entry points, so call in that
// order.
void SPIRVEmit_Extension(SPIRVEmitContext *ctx, const char *name)
{
   SPIRVEmit_BeginInstruction(ctx, spv::OpExtension);
   SPIRVEmit_PutString(ctx, name);
   SPIRVEmit_EndInstruction(ctx, SPIRV_SECTION_HEADER);
}

// A private import gets its own section so that BuildModule can leave it out without touching the
// header.
uint32_t SPIRVEmit_ExtInstImport(SPIRVEmitContext *ctx, const char *name, bool isPrivate)
{
   uint32_t id = SPIRVEmit_NewId(ctx);
   SPIRVEmit_BeginInstruction(ctx, spv::OpExtInstImport);
   SPIRVEmit_PutWord(ctx, id);
   SPIRVEmit_PutString(ctx, name);
   SPIRVEmit_EndInstruction(ctx, isPrivate ? SPIRV_SECTION_PRIVATE_IMPORT : SPIRV_SECTION_HEADER);
   return id;
}

// Takes an explicit length, so `chars` needs no terminating zero.
uint32_t SPIRVEmit_String(SPIRVEmitContext *ctx, const char *chars, uint32_t length)
{
   uint32_t id = SPIRVEmit_NewId(ctx);
   SPIRVEmit_BeginInstruction(ctx, spv::OpString);
   SPIRVEmit_PutWord(ctx, id);
   SPIRVEmit_PutStringN(ctx, chars, length);
   SPIRVEmit_EndInstruction(ctx, SPIRV_SECTION_STRINGS);
   return id;
}

// entryFunctionId must be set already, as reserveEntryId does. The instruction takes 5 + count
// words of scratch, and interface ids beyond its end are dropped.
void SPIRVEmit_EntryPoint(SPIRVEmitContext *ctx, uint32_t executionModel, uint32_t count,
                          const uint32_t *interfaceIds)
{
   SPIRVEmit_BeginInstruction(ctx, spv::OpEntryPoint);
   SPIRVEmit_PutWord(ctx, executionModel);
   SPIRVEmit_PutWord(ctx, ctx->entryFunctionId);
   SPIRVEmit_PutString(ctx, "main");
   for (uint32_t i = 0; i < count; i++) {
      SPIRVEmit_PutWord(ctx, interfaceIds[i]);
   }
   SPIRVEmit_EndInstruction(ctx, SPIRV_SECTION_HEADER);
}

// --- Code-slot redirection ---------------------------------------------------

void SPIRVEmit_PushCodeSection(SPIRVEmitContext *ctx, uint32_t section)
{
   VERIFY(section == SPIRV_SECTION_PHASES || section == SPIRV_SECTION_HELPERS);
   VERIFY(ctx->codeStackDepth < SPIRV_CODE_STACK_DEPTH);
   // The section must not already be in the slot or saved below it.
   VERIFY(section != ctx->currentCodeSection);
   for (uint32_t i = 0; i < ctx->codeStackDepth; i++) {
      VERIFY(ctx->codeStack[i].section != section);
   }
   // Writers keep using the code slot; only the buffer behind it changes. Pushing PHASES and then
   // HELPERS saves the code buffer in entry 0 and the phases buffer in entry 1.
   SPIRVCodeStackEntry *e = &ctx->codeStack[ctx->codeStackDepth++];
   e->buffer = ctx->sections[SPIRV_SECTION_CODE];
   e->section = ctx->currentCodeSection;
   e->blockOpen = ctx->blockOpen;
   ctx->sections[SPIRV_SECTION_CODE] = ctx->sections[section];
   // The buffer now belongs to the slot; resetting the source keeps two sections from owning the
   // same storage.
   DynBuf_Init(&ctx->sections[section]);
   ctx->currentCodeSection = section;
   // The redirected section starts outside a block; the interrupted section's state returns with
   // the pop.
   ctx->blockOpen = 0;
}

void SPIRVEmit_PopCodeSection(SPIRVEmitContext *ctx)
{
   VERIFY(ctx->codeStackDepth != 0);
   // Constructs opened in the redirected section must be closed there.
   VERIFY(ctx->controlDepth == 0 ||
          ctx->controlStack[ctx->controlDepth - 1].codeDepth < ctx->codeStackDepth);
   SPIRVCodeStackEntry *e = &ctx->codeStack[--ctx->codeStackDepth];
   // The section's placeholder is empty: writes to it went to the slot.
   DynBuf_Destroy(&ctx->sections[ctx->currentCodeSection]);
   // The slot's words go home before the slot is refilled; in the reverse order the redirected
   // code would be lost.
   ctx->sections[ctx->currentCodeSection] = ctx->sections[SPIRV_SECTION_CODE];
   ctx->sections[SPIRV_SECTION_CODE] = e->buffer;
   ctx->currentCodeSection = e->section;
   ctx->blockOpen = e->blockOpen;
   // The buffer is owned by the slot again, so the saved copy must not linger as a second owner.
   std::memset(e, 0, sizeof *e);
}
