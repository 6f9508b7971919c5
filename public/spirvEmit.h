// SPIR-V module builder.
//
// A module is written into 13 sections that follow the SPIR-V logical
// layout; they may be filled in any order and are joined by
// `SPIRVEmit_BuildModule`. The builder hands out ids, deduplicates constants,
// array types and image types, declares the base types and constant buffers
// and writes structured control flow into the code slot (section 10).
//
// Two callers share this API: the shader translator, which builds every
// module from nothing, and the Vulkan renderer, which parses a module and
// rebuilds it per variant on a context of its own (it continues the parsed
// numbering through `nextId`, presets `typeIds` and seeds the constant map).
//
// Misuse that only a broken caller can produce (unmatched control flow, a
// bad code-section push, building with a construct open, unknown classes)
// stops the process through Panic in every build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/qelbase/dynbuf.h"
#include "platform/qelbase/hashMap.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/panic.h"
#include "public/spirvTypes.h"

enum SPIRVSection : uint32_t {
   SPIRV_SECTION_HEADER = 0,         // header, capabilities, extensions, public imports, memory model, entry points
   SPIRV_SECTION_EXECUTION_MODE = 1,
   SPIRV_SECTION_STRINGS = 2,
   SPIRV_SECTION_NAMES = 3,          // OpName/OpMemberName (only copied ones)
   SPIRV_SECTION_ANNOTATIONS = 4,
   SPIRV_SECTION_PRIVATE_IMPORT = 5,  // OpExtInstImport "TSN.001"
   SPIRV_SECTION_BASE_TYPES = 6,
   SPIRV_SECTION_CONSTANTS = 7,
   SPIRV_SECTION_GLOBALS = 8,         // other types and global variables
   SPIRV_SECTION_ARRAY_CONSTANTS = 9,
   SPIRV_SECTION_CODE = 10,           // the code slot
   SPIRV_SECTION_PHASES = 11,
   SPIRV_SECTION_HELPERS = 12,
   SPIRV_SECTION_COUNT = 13,
};

constexpr uint32_t SPIRV_SCRATCH_WORDS = 512;
constexpr uint32_t SPIRV_CODE_STACK_DEPTH = 2;

struct SPIRVCodeStackEntry {
   DynBuf buffer;
   uint32_t section;
   uint8_t blockOpen;
};

// The deduplicated constants: open addressing over keys of 6 words
// {class, 0, value words 0..3}; an id of 0 marks a free slot.
struct SPIRVConstantSlot {
   uint32_t key[6];
   uint32_t id;
};

constexpr uint32_t SPIRV_SMALL_SCALARS = 32;

struct SPIRVConstantTable {
   SPIRVConstantSlot *slots;  // general heap, null until the first constant
   uint32_t capacity;         // a power of two, or 0
   uint32_t count;
   // The ids of float, int and uint scalars whose word is below 32, as the
   // table holds them (0 = not in the table): most lookups are these.
   uint32_t smallScalars[3][SPIRV_SMALL_SCALARS];
};

struct SPIRVEmitContext {
   DynBuf sections[SPIRV_SECTION_COUNT];
   uint32_t nextId;  // next free result id; the module's bound
   uint32_t scratchWords;  // words assembled in `instructionScratch`
   uint32_t instructionScratch[SPIRV_SCRATCH_WORDS];
   uint32_t entryFunctionId;
   SPIRVCodeStackEntry codeStack[SPIRV_CODE_STACK_DEPTH];
   uint32_t currentCodeSection;  // section whose buffer is in the code slot
   uint32_t codeStackDepth;
   SPIRVControlRecord *controlStack;
   uint32_t controlDepth;
   uint32_t controlCapacity;
   uint8_t blockOpen;  // a basic block is open in the code slot
   uint8_t truncated;  // an instruction was too long for the scratch; the module is invalid
   SPIRVConstantTable constants;
   SPIRVArrayTypeRecord *arrayTypes;
   uint32_t arrayTypeCount;
   uint32_t arrayTypeCapacity;
   SPIRVImageTypeRecord *imageTypes;
   uint32_t imageTypeCount;
   uint32_t imageTypeCapacity;
   uint32_t typeIds[SPIRV_CLASS_COUNT];  // 0 = not declared
   uint32_t voidTypeId;
   uint32_t glslStd450Id;
   uint32_t privateSetId;
};

struct SPIRVModule {
   uint32_t *words;  // from malloc; the caller frees them with free
   uint32_t sizeBytes;
};

// --- Lifetime and module frame -------------------------------------------

// With `reserveEntryId`, the entry function gets id 1 and new ids start at 2;
// without it both stay 0 and the caller sets `nextId` first.
void SPIRVEmit_Init(SPIRVEmitContext *ctx, bool reserveEntryId);
void SPIRVEmit_Destroy(SPIRVEmitContext *ctx);
// Empties an initialised context for a new module, as a destroy and an init
// would, but keeps the section buffers (up to 32 KB each) and the constant
// table's slots for it; the records (pool Shim3DEmit) are freed.
void SPIRVEmit_Reset(SPIRVEmitContext *ctx, bool reserveEntryId);
// Appends the 5-word header to section 0.
void SPIRVEmit_WriteHeader(SPIRVEmitContext *ctx, uint32_t version, uint32_t generator);
// Writes the bound and joins the sections (section 5 left out when asked).
// No construct may be open and no redirection active. The context is unchanged.
SPIRVModule SPIRVEmit_BuildModule(SPIRVEmitContext *ctx, bool omitPrivateImports);
void SPIRVEmit_Extension(SPIRVEmitContext *ctx, const char *name);
uint32_t SPIRVEmit_ExtInstImport(SPIRVEmitContext *ctx, const char *name, bool isPrivate);
uint32_t SPIRVEmit_String(SPIRVEmitContext *ctx, const char *chars, uint32_t length);
void SPIRVEmit_EntryPoint(SPIRVEmitContext *ctx, uint32_t executionModel, uint32_t count,
                          const uint32_t *interfaceIds);
// True once any instruction of this context was truncated; the module it
// builds is invalid and callers must fail.
static inline bool SPIRVEmit_Truncated(const SPIRVEmitContext *ctx)
{
   return ctx->truncated != 0;
}

static inline uint32_t SPIRVEmit_NewId(SPIRVEmitContext *ctx)
{
   VERIFY(ctx->nextId != 0 && ctx->nextId != UINT32_MAX);
   return ctx->nextId++;
}

// --- Scratch assembler for variable-length instructions ------------------
// At most 512 words; words beyond are dropped, the first time in the process
// with a Warning, and the context's truncated flag is set.
void SPIRVEmit_BeginInstruction(SPIRVEmitContext *ctx, uint32_t opcode);
void SPIRVEmit_PutWord(SPIRVEmitContext *ctx, uint32_t word);
void SPIRVEmit_PutString(SPIRVEmitContext *ctx, const char *s);
void SPIRVEmit_PutStringN(SPIRVEmitContext *ctx, const char *s, size_t length);
void SPIRVEmit_EndInstruction(SPIRVEmitContext *ctx, uint32_t section);

// --- Fixed-size appends ---------------------------------------------------

// The buffer that receives writes to `section`: section 10, and the section
// that is currently redirected into it, both mean the code slot.
static inline DynBuf *SPIRVEmit_SectionBuf(SPIRVEmitContext *ctx, uint32_t section)
{
   VERIFY(section < SPIRV_SECTION_COUNT);
   if (section == ctx->currentCodeSection) {
      section = SPIRV_SECTION_CODE;
   }
   return &ctx->sections[section];
}

// Makes room for `bytes` more bytes; a buffer that cannot grow stops the
// process.
void SPIRVEmit_GrowBuffer(DynBuf *buf, size_t bytes);

// Grows a section by `bytes` and returns the new bytes for the caller to fill.
static inline uint8_t *SPIRVEmit_Extend(DynBuf *buf, size_t bytes)
{
   if (__builtin_expect(buf->allocated - buf->size < bytes, 0)) {
      SPIRVEmit_GrowBuffer(buf, bytes);
   }
   uint8_t *p = reinterpret_cast<uint8_t *>(buf->data) + buf->size;
   buf->size += bytes;
   return p;
}

// Appends an instruction of `n` operand words to `section` and returns the
// operand words for the caller to fill.
static inline uint32_t *SPIRVEmit_AppendInstruction(SPIRVEmitContext *ctx, uint32_t section,
                                                    uint32_t opcode, uint32_t n)
{
   VERIFY(n < 0xFFFF);
   uint32_t *w = reinterpret_cast<uint32_t *>(
      SPIRVEmit_Extend(SPIRVEmit_SectionBuf(ctx, section), (size_t(n) + 1) * 4));
   w[0] = ((n + 1) << 16) | (opcode & 0xFFFF);
   return w + 1;
}

// Appends whole words (for example a copied instruction) to `section`.
void SPIRVEmit_AppendWords(SPIRVEmitContext *ctx, uint32_t section, const uint32_t *words,
                           uint32_t count);

static inline void SPIRVEmit_Op1(SPIRVEmitContext *ctx, uint32_t section, uint32_t op, uint32_t a)
{
   SPIRVEmit_AppendInstruction(ctx, section, op, 1)[0] = a;
}
static inline void SPIRVEmit_Op2(SPIRVEmitContext *ctx, uint32_t section, uint32_t op, uint32_t a,
                                 uint32_t b)
{
   uint32_t *w = SPIRVEmit_AppendInstruction(ctx, section, op, 2);
   w[0] = a;
   w[1] = b;
}
static inline void SPIRVEmit_Op3(SPIRVEmitContext *ctx, uint32_t section, uint32_t op, uint32_t a,
                                 uint32_t b, uint32_t c)
{
   uint32_t *w = SPIRVEmit_AppendInstruction(ctx, section, op, 3);
   w[0] = a;
   w[1] = b;
   w[2] = c;
}
static inline void SPIRVEmit_Op4(SPIRVEmitContext *ctx, uint32_t section, uint32_t op, uint32_t a,
                                 uint32_t b, uint32_t c, uint32_t d)
{
   uint32_t *w = SPIRVEmit_AppendInstruction(ctx, section, op, 4);
   w[0] = a;
   w[1] = b;
   w[2] = c;
   w[3] = d;
}

// --- Types ------------------------------------------------------------------

// Declares bool, float, int and uint (ids kept where preset), the 64-bit
// scalars whose ids are preset (only with `declare64`), and the vectors of
// every declared scalar, into section 6. With `idMap` (a parser's `ids` map),
// each type declared here is recorded there as {class, 0, 0}.
void SPIRVEmit_DeclareBaseTypes(SPIRVEmitContext *ctx, bool declare64, HashMap *idMap);
uint32_t SPIRVEmit_ArrayType(SPIRVEmitContext *ctx, uint32_t elementTypeId, uint32_t stride,
                             uint32_t length, uint32_t secondLength, uint32_t storageClass);
// The record itself, valid until the next array type is added.
const SPIRVArrayTypeRecord *SPIRVEmit_ArrayTypeRecord(SPIRVEmitContext *ctx,
                                                      uint32_t elementTypeId, uint32_t stride,
                                                      uint32_t length, uint32_t secondLength,
                                                      uint32_t storageClass);
uint32_t SPIRVEmit_TypeStruct(SPIRVEmitContext *ctx, uint32_t section, uint32_t count,
                              const uint32_t *memberTypeIds);
uint32_t SPIRVEmit_DeclareImageType(SPIRVEmitContext *ctx, uint32_t dim, uint32_t imageFormat,
                                    bool arrayed, uint32_t componentClass, bool multisampled,
                                    bool sampled);
// Index of the record with that image type id, 255 when there is none.
uint32_t SPIRVEmit_FindImageType(const SPIRVEmitContext *ctx, uint32_t imageTypeId);
// SPIR-V ImageFormat of a storage image of an SVGA3D surface format.
// `alphaAsFourChannels` only affects SVGA3D_A8_UNORM: set gives Rgba8, clear
// gives R8. The Vulkan renderer passes its maintenance5 flag here, because
// without that extension A8 surfaces fall back to an R8 image.
// Any format outside the table stops the process.
uint32_t SPIRVEmit_ImageFormatFromSurfaceFormat(uint32_t surfaceFormat, bool alphaAsFourChannels);
// Whether the table above maps the format (callers holding a guest format
// check it first).
bool SPIRVEmit_HasStorageImageFormat(uint32_t surfaceFormat);

// --- Constants (section 7, deduplicated) -----------------------------------

uint32_t SPIRVEmit_ConstantScalar(SPIRVEmitContext *ctx, uint32_t typeClass, uint32_t word);
uint32_t SPIRVEmit_ConstantFloat(SPIRVEmitContext *ctx, float value);
uint32_t SPIRVEmit_ConstantInt(SPIRVEmitContext *ctx, int32_t value);
uint32_t SPIRVEmit_ConstantUint(SPIRVEmitContext *ctx, uint32_t value);
uint32_t SPIRVEmit_ConstantDouble(SPIRVEmitContext *ctx, double value);
uint32_t SPIRVEmit_ConstantUint64(SPIRVEmitContext *ctx, uint64_t value);
uint32_t SPIRVEmit_ConstantVector(SPIRVEmitContext *ctx, uint32_t typeClass,
                                  const uint32_t words[4]);
uint32_t SPIRVEmit_ConstantFloat2(SPIRVEmitContext *ctx, float x, float y);
uint32_t SPIRVEmit_ConstantFloat3(SPIRVEmitContext *ctx, float x, float y, float z);
uint32_t SPIRVEmit_ConstantFloat4(SPIRVEmitContext *ctx, float x, float y, float z, float w);
uint32_t SPIRVEmit_ConstantInt2(SPIRVEmitContext *ctx, int32_t x, int32_t y);
uint32_t SPIRVEmit_ConstantInt4(SPIRVEmitContext *ctx, int32_t x, int32_t y, int32_t z, int32_t w);
uint32_t SPIRVEmit_ConstantDouble2(SPIRVEmitContext *ctx, double x, double y);
uint32_t SPIRVEmit_ConstantUint64x2(SPIRVEmitContext *ctx, uint64_t x, uint64_t y);
uint32_t SPIRVEmit_ConstantZero(SPIRVEmitContext *ctx, uint32_t typeClass);
uint32_t SPIRVEmit_ConstantOne(SPIRVEmitContext *ctx, uint32_t typeClass);
// OpConstantComposite of an array of `count` elements (stride 16) in section 9.
uint32_t SPIRVEmit_ConstantArray(SPIRVEmitContext *ctx, uint32_t elementTypeId,
                                 uint32_t storageClass, uint32_t count,
                                 const uint32_t *constituentIds);
// Records an existing constant (for a rebuilt module) under the key that the
// constant operations use, so later requests return `id`. The first seed of a
// key wins. `words` holds the value words (two per 64-bit scalar, low word
// first). Returns false, recording nothing, for classes without a key:
// 64-bit vectors (13-15, 17-19), bools and anything above.
bool SPIRVEmit_SeedConstant(SPIRVEmitContext *ctx, uint32_t typeClass, const uint32_t words[4],
                            uint32_t id);
// Constants recorded (made or seeded) so far.
uint32_t SPIRVEmit_ConstantCount(const SPIRVEmitContext *ctx);
// Frees the table (the context's destroy does).
void SPIRVEmit_FreeConstants(SPIRVEmitContext *ctx);
// Forgets every constant, keeping the table's slots (a large table is freed).
void SPIRVEmit_ClearConstants(SPIRVEmitContext *ctx);

// --- Resources --------------------------------------------------------------

// `elementClass` is 3 (float4) or 7 (int4); `elementPointerTypeId` is kept in
// the record for the caller's access chains. The name is not written.
void SPIRVEmit_DeclareConstantBuffer(SPIRVEmitContext *ctx, SPIRVConstantBuffer *cb,
                                     const char *name, uint32_t elementClass,
                                     uint32_t elementPointerTypeId, uint32_t slot,
                                     uint32_t length, uint32_t descriptorSet, uint32_t binding);

// --- Structured control flow (code slot) ---------------------------------

void SPIRVEmit_Label(SPIRVEmitContext *ctx, uint32_t label);
void SPIRVEmit_Branch(SPIRVEmitContext *ctx, uint32_t target);
void SPIRVEmit_If(SPIRVEmitContext *ctx, uint32_t conditionId, bool hasElse);
void SPIRVEmit_Else(SPIRVEmitContext *ctx);
void SPIRVEmit_EndIf(SPIRVEmitContext *ctx);
void SPIRVEmit_Loop(SPIRVEmitContext *ctx);
void SPIRVEmit_EndLoop(SPIRVEmitContext *ctx);
void SPIRVEmit_Break(SPIRVEmitContext *ctx);
void SPIRVEmit_Continue(SPIRVEmitContext *ctx);
void SPIRVEmit_Switch(SPIRVEmitContext *ctx, uint32_t selectorId);
void SPIRVEmit_Case(SPIRVEmitContext *ctx, int32_t literal);
void SPIRVEmit_Default(SPIRVEmitContext *ctx);
void SPIRVEmit_EndSwitch(SPIRVEmitContext *ctx);
SPIRVControlRecord *SPIRVEmit_PushControl(SPIRVEmitContext *ctx, uint32_t kind);
uint32_t SPIRVEmit_ControlDepth(const SPIRVEmitContext *ctx);
// The innermost open loop, or null.
SPIRVControlRecord *SPIRVEmit_InnermostLoop(SPIRVEmitContext *ctx);

// --- Code-slot redirection --------------------------------------------------

// Writes to the code slot go to section 11 or 12 until the matching pop; at
// most two pushes are active.
void SPIRVEmit_PushCodeSection(SPIRVEmitContext *ctx, uint32_t section);
void SPIRVEmit_PopCodeSection(SPIRVEmitContext *ctx);
