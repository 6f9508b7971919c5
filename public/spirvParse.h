// SPIR-V parser: indexes the global part of a SPIR-V 1.3 module (types,
// constants, pointers, variables, decorations, bindings, array strides, the
// entry point's interface, the array constant and the private "TSN.001"
// decorations) for the Vulkan renderer, which rewrites the module per variant.
//
// The words are untrusted as far as their shape goes: the parser never reads
// outside them, and a malformed module makes `SPIRVParse_Init` fail with one
// log line. An id that is referenced but not known is not an error: the kind
// fields that would name it hold SPIRV_KIND_UNKNOWN, id fields hold 0.
//
// `SPIRVParse_Init` keeps the records in base-library hash maps keyed by the
// 32-bit id: callers look them up, update them and walk them with
// HashMap_Iterate, and may change their records in place. A record pointer
// (also one returned by the lookups) stays valid until the next put into the
// same map; SPIRVEmit_DeclareBaseTypes puts into `ids`.
//
// `SPIRVParse_InitDense` keeps the same records in tables indexed by id
// instead (the maps stay null), for the renderer, which parses a module per
// variant. It refuses what the maps would take but a table cannot hold
// cheaply: a bound above twice the word count plus 1024, and a result,
// constant or decoration target at or past the bound. Callers use the
// accessors below (they work on both kinds of context); record pointers stay
// valid until SPIRVParse_Destroy, puts included.
#pragma once

#include <cstdint>

#include "main/qelMemMgr.h"
#include "platform/qelbase/hashMap.h"
#include "public/spirvTypes.h"

struct SPIRVParseConstant {
   uint8_t kind;  // kind of the constant's type
   // OpConstant: its literal words (a 64-bit scalar keeps its high word in
   // value[1]); OpConstantComposite: value word 0 of each constituent.
   uint32_t value[4];
};

struct SPIRVParseDecoration {
   uint8_t location;
   uint8_t packed;  // bits 0-1 component, 2-3 stream, 4-5 interpolation, 6-7 sampling
   uint16_t builtIn;  // SPIR-V BuiltIn, SPIRV_BUILTIN_NONE or SPIRV_BUILTIN_PRIVATE
};

struct SPIRVParseBinding {
   uint8_t descriptorSet;
   uint16_t binding;
};

// The dense parse's storage: chunks of SPIRV_PARSE_CHUNK_IDS ids, each id a
// slot with the records of every map and a byte of flags saying which it
// has (a slot's records are filled when their flag is set).
constexpr uint32_t SPIRV_PARSE_CHUNK_SHIFT = 7;
constexpr uint32_t SPIRV_PARSE_CHUNK_IDS = 1u << SPIRV_PARSE_CHUNK_SHIFT;

enum : uint8_t {
   SPIRV_PARSE_HAS_ID = 1,
   SPIRV_PARSE_HAS_CONSTANT = 2,
   SPIRV_PARSE_HAS_DECORATION = 4,
   SPIRV_PARSE_HAS_BINDING = 8,
   SPIRV_PARSE_HAS_STRIDE = 16,
};

struct SPIRVParseSlot {
   SPIRVParseIdRecord record;
   SPIRVParseConstant constant;
   SPIRVParseDecoration decoration;
   SPIRVParseBinding binding;
   uint32_t arrayStride;
};

struct SPIRVParseChunk {
   uint8_t has[SPIRV_PARSE_CHUNK_IDS];
   SPIRVParseSlot slots[SPIRV_PARSE_CHUNK_IDS];
};

struct SPIRVParseContext {
   uint8_t versionMajor;
   uint8_t versionMinor;
   uint8_t versionLow;
   const uint32_t *words;  // the module, from its first word
   uint32_t wordCount;
   const uint32_t *cursor;  // next instruction word
   uint32_t wordsLeft;
   uint32_t bound;
   HashMap *ids;           // id -> SPIRVParseIdRecord
   HashMap *constants;     // id -> SPIRVParseConstant
   HashMap *decorations;   // id -> SPIRVParseDecoration
   HashMap *bindings;      // id -> SPIRVParseBinding
   HashMap *arrayStrides;  // id -> uint32_t
   uint32_t *arrayConstantWords;  // constituents of the (last) array constant
   uint32_t arrayConstantCount;
   uint32_t interfaceCount;
   uint32_t *interfaceIds;  // the entry point's interface ids in module order
   uint32_t privateSetId;     // the "TSN.001" import, 0 when none
   uint32_t entryFunctionId;  // the OpEntryPoint's function, 0 when none
   // SPIRVParse_InitDense: the records, kSPIRVParseChunkIds ids a chunk,
   // chunks made on their first put.
   bool dense;
   SPIRVParseChunk **chunks;
   uint32_t chunkCount;
   SPIRVParseChunk *block;  // chunks[0 .. blockChunks), made at once
   uint32_t blockChunks;
};

union SPIRVParseRelated {
   const void *any;
   SPIRVParseConstant *constant;  // constants (25)
   SPIRVParseIdRecord *type;      // structs with an array first member (26), pointers and variables (32-39)
   uint32_t *arrayStride;         // array types and array constants (27, 28)
};

struct SPIRVParseLookup {
   SPIRVParseIdRecord *record;  // null when the id is unknown
   SPIRVParseRelated related;   // null when there is none
};

// Packing of the kind-27 info word.
constexpr uint32_t SPIRV_ARRAY_LENGTH_MAX = 8191;  // longer lengths are stored as 0
static inline uint32_t SPIRVParse_ArrayElementKind(uint32_t info)
{
   return info & 63;
}
static inline uint32_t SPIRVParse_ArrayLength(uint32_t info)
{
   return (info >> 6) & 8191;
}
static inline uint32_t SPIRVParse_ArrayOuterLength(uint32_t info)
{
   return info >> 19;
}

// Returns false (after one log line, with nothing left allocated) for a
// refused header or a malformed module. After true, call SPIRVParse_Destroy.
bool SPIRVParse_Init(SPIRVParseContext *ctx, const uint32_t *words, uint32_t wordCount);
// The same parse into tables indexed by id (see the top of this file).
bool SPIRVParse_InitDense(SPIRVParseContext *ctx, const uint32_t *words, uint32_t wordCount);
// Reads the header from the module's first word again and leaves the cursor
// after it.
bool SPIRVParse_ReadHeader(SPIRVParseContext *ctx, uint32_t *version, uint32_t *generator);
SPIRVParseLookup SPIRVParse_LookupId(SPIRVParseContext *ctx, uint32_t id);
SPIRVParseDecoration *SPIRVParse_LookupDecoration(SPIRVParseContext *ctx, uint32_t id);
// Safe on a context whose Init failed.
void SPIRVParse_Destroy(SPIRVParseContext *ctx);

// Accessors of either kind of context; null when the id has no such record.
// SPIRVParse_Record logs a miss as SPIRVParse_LookupId does; the others are
// silent. A dense context's hits are answered inline.
SPIRVParseIdRecord *SPIRVParse_RecordOther(SPIRVParseContext *ctx, uint32_t id);
SPIRVParseConstant *SPIRVParse_ConstantOther(SPIRVParseContext *ctx, uint32_t id);
SPIRVParseDecoration *SPIRVParse_DecorationOther(SPIRVParseContext *ctx, uint32_t id);
SPIRVParseBinding *SPIRVParse_Binding(SPIRVParseContext *ctx, uint32_t id);

// The slot of `id` in a dense context when it has the record `bit`.
inline SPIRVParseSlot *SPIRVParse_DenseSlot(const SPIRVParseContext *ctx, uint32_t id, uint8_t bit)
{
   const uint32_t c = id >> SPIRV_PARSE_CHUNK_SHIFT;
   if (c >= ctx->chunkCount || ctx->chunks[c] == nullptr) {
      return nullptr;
   }
   SPIRVParseChunk *chunk = ctx->chunks[c];
   const uint32_t i = id & (SPIRV_PARSE_CHUNK_IDS - 1);
   return (chunk->has[i] & bit) != 0 ? &chunk->slots[i] : nullptr;
}

inline SPIRVParseIdRecord *SPIRVParse_Record(SPIRVParseContext *ctx, uint32_t id)
{
   if (ctx->dense) {
      if (SPIRVParseSlot *s = SPIRVParse_DenseSlot(ctx, id, SPIRV_PARSE_HAS_ID)) {
         return &s->record;
      }
   }
   return SPIRVParse_RecordOther(ctx, id);
}

inline SPIRVParseConstant *SPIRVParse_Constant(SPIRVParseContext *ctx, uint32_t id)
{
   if (ctx->dense) {
      SPIRVParseSlot *s = SPIRVParse_DenseSlot(ctx, id, SPIRV_PARSE_HAS_CONSTANT);
      return s != nullptr ? &s->constant : nullptr;
   }
   return SPIRVParse_ConstantOther(ctx, id);
}

inline SPIRVParseDecoration *SPIRVParse_Decoration(SPIRVParseContext *ctx, uint32_t id)
{
   if (ctx->dense) {
      SPIRVParseSlot *s = SPIRVParse_DenseSlot(ctx, id, SPIRV_PARSE_HAS_DECORATION);
      return s != nullptr ? &s->decoration : nullptr;
   }
   return SPIRVParse_DecorationOther(ctx, id);
}
// Puts (or replaces) the record of `id`, also one past the bound (a rewrite
// numbers its new ids from there). False only for an id a dense context
// cannot hold (at or past 1 << 26).
bool SPIRVParse_PutId(SPIRVParseContext *ctx, uint32_t id, const SPIRVParseIdRecord &record);
// Every id record, and every constant; a dense context walks them by id,
// lowest first. The visitor may change the record but must not put.
typedef void (*SPIRVParseIdVisitor)(void *data, uint32_t id, SPIRVParseIdRecord *record);
typedef void (*SPIRVParseConstantVisitor)(void *data, uint32_t id, SPIRVParseConstant *constant);
void SPIRVParse_ForEachId(SPIRVParseContext *ctx, SPIRVParseIdVisitor visit, void *data);
void SPIRVParse_ForEachConstant(SPIRVParseContext *ctx, SPIRVParseConstantVisitor visit, void *data);
