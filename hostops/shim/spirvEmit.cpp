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

constexpr uint32_t kConstantKeyBytes = 6 * sizeof(uint32_t);

}  // namespace

void SPIRVEmit_Init(SPIRVEmitContext *ctx, bool reserveEntryId)
{
   std::memset(ctx, 0, sizeof *ctx);
   for (uint32_t s = 0; s < SPIRV_SECTION_COUNT; s++) {
      size_t cap = (s == SPIRV_SECTION_GLOBALS || s == SPIRV_SECTION_CODE) ? 8192 : 1024;
      DynBuf_Init(&ctx->sections[s]);
      VERIFY(DynBuf_Enlarge(&ctx->sections[s], cap));
   }
   ctx->currentCodeSection = SPIRV_SECTION_CODE;
   ctx->controlCapacity = 4;
   ctx->controlStack = static_cast<SPIRVControlRecord *>(
      QELMM_SafeCalloc(QELMM_POOL_SHIM3DEMIT, ctx->controlCapacity, sizeof(SPIRVControlRecord)));
   ctx->arrayTypeCapacity = 8;
   ctx->arrayTypes = static_cast<SPIRVArrayTypeRecord *>(QELMM_SafeCalloc(
      QELMM_POOL_SHIM3DEMIT, ctx->arrayTypeCapacity, sizeof(SPIRVArrayTypeRecord)));
   ctx->imageTypeCapacity = 16;
   ctx->imageTypes = static_cast<SPIRVImageTypeRecord *>(QELMM_SafeCalloc(
      QELMM_POOL_SHIM3DEMIT, ctx->imageTypeCapacity, sizeof(SPIRVImageTypeRecord)));
   ctx->constantMap = HashMap_AllocMap(100, kConstantKeyBytes, sizeof(uint32_t));
   VERIFY(ctx->constantMap != nullptr);
   if (reserveEntryId) {
      ctx->entryFunctionId = 1;
      ctx->nextId = 2;
   }
}

void SPIRVEmit_Destroy(SPIRVEmitContext *ctx)
{
   // A redirection still active holds a section's buffer in the code stack.
   for (uint32_t i = 0; i < ctx->codeStackDepth; i++) {
      DynBuf_Destroy(&ctx->codeStack[i].buffer);
   }
   for (uint32_t s = 0; s < SPIRV_SECTION_COUNT; s++) {
      DynBuf_Destroy(&ctx->sections[s]);
   }
   for (uint32_t i = 0; i < ctx->controlDepth; i++) {
      QELMM_Free(QELMM_POOL_SHIM3DEMIT, ctx->controlStack[i].cases);
   }
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, ctx->controlStack);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, ctx->arrayTypes);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, ctx->imageTypes);
   if (ctx->constantMap != nullptr) {
      HashMap_DestroyMap(ctx->constantMap);
   }
   ctx->constantMap = nullptr;
   ctx->controlStack = nullptr;
   ctx->arrayTypes = nullptr;
   ctx->imageTypes = nullptr;
   ctx->codeStackDepth = 0;
   ctx->controlDepth = 0;
}

void SPIRVEmit_WriteHeader(SPIRVEmitContext *ctx, uint32_t version, uint32_t generator)
{
   const uint32_t header[5] = {spv::MagicNumber, version, generator, 0, 0};
   SPIRVEmit_AppendWords(ctx, SPIRV_SECTION_HEADER, header, 5);
}

SPIRVModule SPIRVEmit_BuildModule(SPIRVEmitContext *ctx, bool omitPrivateImports)
{
   VERIFY(ctx->controlDepth == 0);
   VERIFY(ctx->codeStackDepth == 0);
   DynBuf *header = &ctx->sections[SPIRV_SECTION_HEADER];
   VERIFY(header->size >= 20);
   uint32_t *words = reinterpret_cast<uint32_t *>(header->data);
   VERIFY(words[0] == spv::MagicNumber);
   words[3] = ctx->nextId;

   size_t total = 0;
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

void SPIRVEmit_GrowBuffer(DynBuf *buf, size_t bytes)
{
   VERIFY(bytes <= SIZE_MAX / 4 - buf->size);
   VERIFY(DynBuf_Enlarge(buf, buf->size + bytes));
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

void ScratchOverflow(SPIRVEmitContext *ctx)
{
   ctx->truncated = 1;
   if (!gTruncationWarned) {
      gTruncationWarned = true;
      Warning("SPIR-V instruction is too long.  Truncating it.\n");
   }
}

}  // namespace

void SPIRVEmit_BeginInstruction(SPIRVEmitContext *ctx, uint32_t opcode)
{
   ctx->instructionScratch[0] = opcode & 0xFFFF;
   ctx->scratchWords = 1;
}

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

void SPIRVEmit_EndInstruction(SPIRVEmitContext *ctx, uint32_t section)
{
   uint32_t n = ctx->scratchWords;
   VERIFY(n != 0);
   ctx->instructionScratch[0] |= n << 16;
   SPIRVEmit_AppendWords(ctx, section, ctx->instructionScratch, n);
   ctx->scratchWords = 0;
}

void SPIRVEmit_Extension(SPIRVEmitContext *ctx, const char *name)
{
   SPIRVEmit_BeginInstruction(ctx, spv::OpExtension);
   SPIRVEmit_PutString(ctx, name);
   SPIRVEmit_EndInstruction(ctx, SPIRV_SECTION_HEADER);
}

uint32_t SPIRVEmit_ExtInstImport(SPIRVEmitContext *ctx, const char *name, bool isPrivate)
{
   uint32_t id = SPIRVEmit_NewId(ctx);
   SPIRVEmit_BeginInstruction(ctx, spv::OpExtInstImport);
   SPIRVEmit_PutWord(ctx, id);
   SPIRVEmit_PutString(ctx, name);
   SPIRVEmit_EndInstruction(ctx, isPrivate ? SPIRV_SECTION_PRIVATE_IMPORT : SPIRV_SECTION_HEADER);
   return id;
}

uint32_t SPIRVEmit_String(SPIRVEmitContext *ctx, const char *chars, uint32_t length)
{
   uint32_t id = SPIRVEmit_NewId(ctx);
   SPIRVEmit_BeginInstruction(ctx, spv::OpString);
   SPIRVEmit_PutWord(ctx, id);
   SPIRVEmit_PutStringN(ctx, chars, length);
   SPIRVEmit_EndInstruction(ctx, SPIRV_SECTION_STRINGS);
   return id;
}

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
   SPIRVCodeStackEntry *e = &ctx->codeStack[ctx->codeStackDepth++];
   e->buffer = ctx->sections[SPIRV_SECTION_CODE];
   e->section = ctx->currentCodeSection;
   e->blockOpen = ctx->blockOpen;
   ctx->sections[SPIRV_SECTION_CODE] = ctx->sections[section];
   DynBuf_Init(&ctx->sections[section]);
   ctx->currentCodeSection = section;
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
   ctx->sections[ctx->currentCodeSection] = ctx->sections[SPIRV_SECTION_CODE];
   ctx->sections[SPIRV_SECTION_CODE] = e->buffer;
   ctx->currentCodeSection = e->section;
   ctx->blockOpen = e->blockOpen;
   std::memset(e, 0, sizeof *e);
}
