// TARGI token reader and visitor. The reader decodes one token at a time
// into a `TARGIToken` holding its raw words at fixed places; the fields a
// token does not carry read 0.
//
// Two entries: `TARGIParse_Init` trusts the program (producers of this
// system), `TARGIParse_InitBounded` reads untrusted words: every word is
// checked against the count given, and a malformed token makes
// `TARGIParse_Next` return false.
#pragma once

#include <cstdint>

#include "public/targiFormat.h"

enum : uint32_t {
   TARGI_TOKEN_MAX_DST = 2,
   TARGI_TOKEN_MAX_SRC = 5,
   TARGI_TOKEN_MAX_PROPERTY_VALUES = 8,
};

// Operand record words: D0 (or S0, S1), address, address second index,
// index-1 word, address, address second index.
enum : uint32_t {
   TARGI_DST_D0 = 0,
   TARGI_DST_ADDR0 = 1,
   TARGI_DST_ADDR0_SECOND = 2,
   TARGI_DST_INDEX1 = 3,
   TARGI_DST_ADDR1 = 4,
   TARGI_DST_ADDR1_SECOND = 5,
   TARGI_SRC_S0 = 0,
   TARGI_SRC_S1 = 1,
   TARGI_SRC_ADDR0 = 2,
   TARGI_SRC_ADDR0_SECOND = 3,
   TARGI_SRC_INDEX1 = 4,
   TARGI_SRC_ADDR1 = 5,
   TARGI_SRC_ADDR1_SECOND = 6,
};

struct TARGIToken {
   uint32_t first;  // raw first word; its kind in bits 0-2

   // DCL
   uint32_t dclRange;
   uint32_t dclWordA;
   uint32_t dclSemantic;
   uint32_t dclResource;  // RES word
   uint32_t dclView;      // UAV view word
   uint32_t dclTGSMKind;
   uint32_t dclValue0;    // stride or byte count; FUNCTION_TABLE and INTERFACE: the count n
   uint32_t dclValue1;    // element count
   const uint32_t *dclList;  // n list entries inside the program
   uint32_t dclIfaceDynamic;
   uint32_t dclIfaceCallSites;
   uint32_t dclIfaceArrayLength;

   // IMM
   const uint32_t *immValues;
   uint32_t immCount;

   // INSTR
   uint32_t label;
   uint32_t offsets;
   uint32_t resourceDim;
   uint32_t returnTypes;
   uint32_t extra;
   uint32_t dst[TARGI_TOKEN_MAX_DST][6];
   uint32_t src[TARGI_TOKEN_MAX_SRC][7];

   // PROPERTY
   uint32_t propValues[TARGI_TOKEN_MAX_PROPERTY_VALUES];
   uint32_t propCount;
};

struct TARGIReader {
   const uint32_t *words;
   uint32_t position;
   uint32_t header0;
   uint32_t header1;
   uint32_t end;       // header length + body length
   bool bounded;       // untrusted words: malformed tokens are refused
   uint32_t tokenStart;
   uint32_t tokenWords;  // words of the token decoded last
   TARGIToken token;
};

bool TARGIParse_Init(TARGIReader *reader, const TARGIProgram *program);
bool TARGIParse_InitBounded(TARGIReader *reader, const uint32_t *words, uint32_t count);
bool TARGIParse_Next(TARGIReader *reader);
bool TARGIParse_AtEnd(const TARGIReader *reader);
uint32_t TARGIParse_EndPosition(const TARGIReader *reader);
uint32_t TARGIParse_GetShaderType(const TARGIReader *reader);
void TARGIParse_Cleanup(TARGIReader *reader);
// True when the words hold a well-formed program (every token decodes).
bool TARGIParse_Validate(const uint32_t *words, uint32_t count);

// Decoded views of a token's operand records.
inline uint32_t TARGIToken_Kind(const TARGIToken &t) { return t.first & 7; }
inline uint32_t TARGIToken_NumDst(const TARGIToken &t)
{
   uint32_t n = TARGIFormat_InstrNumDst(t.first);
   return n > TARGI_TOKEN_MAX_DST ? TARGI_TOKEN_MAX_DST : n;
}
inline uint32_t TARGIToken_NumSrc(const TARGIToken &t)
{
   uint32_t n = TARGIFormat_InstrNumSrc(t.first);
   return n > TARGI_TOKEN_MAX_SRC ? TARGI_TOKEN_MAX_SRC : n;
}

// ------------------------------------------------------------- visitor

struct TARGIIterateOps;
typedef bool (*TARGIIterateBeginFn)(TARGIIterateOps *ops, const TARGIProgram *program);
typedef bool (*TARGIIterateTokenFn)(TARGIIterateOps *ops, const TARGIToken *token);
typedef bool (*TARGIIterateEndFn)(TARGIIterateOps *ops);

// Callbacks of a walk; any may be null (a null token callback skips the token).
struct TARGIIterateOps {
   TARGIIterateBeginFn begin;
   TARGIIterateTokenFn instruction;
   TARGIIterateTokenFn declaration;
   TARGIIterateTokenFn immediate;
   TARGIIterateTokenFn property;
   TARGIIterateTokenFn section;
   TARGIIterateEndFn end;
   uint32_t shaderType;  // set by the walk before begin
   void *clientData;
};

bool TARGIIterate_Walk(const TARGIProgram *program, TARGIIterateOps *ops);
