// Private state of the SM4/5 parser, shared by its source files.
#pragma once

#include <cstdint>

#include "lib/stateFFP/shaderOpcodesSM4.h"
#include "public/shaderSM4.h"

inline constexpr uint32_t kSM4MaxNesting = 64;
inline constexpr uint32_t kSM4MaxCases = 1000;
inline constexpr uint32_t kSM4MaxTemps = 4096;
inline constexpr uint32_t kSM4MaxTgsmBytes = 32768;
inline constexpr uint32_t kSM4MaxFunctionIds = 256;   // function bodies and tables
inline constexpr uint32_t kSM4MaxInterfaceIds = 253;

// The indexable-temp sizes live in the parse state's tables, which are not
// cleared up front: only entries below `sizesCleared` have been written or
// zeroed, and every entry at or above it reads 0 (undeclared).
struct SM4TempInfo {
   uint16_t *indexableTempSize;
   uint32_t sizesCleared;
   uint32_t numTemps;
   uint8_t tempsDeclared;
};

// The declared size of x#index, 0 when undeclared (index below kSM4MaxTemps).
inline uint16_t SM4_IndexableTempSize(const SM4TempInfo *t, uint32_t index)
{
   return index < t->sizesCleared ? t->indexableTempSize[index] : 0;
}

// Records the size of x#index, zeroing the entries between the cleared
// part and it.
inline void SM4_SetIndexableTempSize(SM4TempInfo *t, uint32_t index, uint16_t size)
{
   for (; t->sizesCleared <= index; t->sizesCleared++) {
      t->indexableTempSize[t->sizesCleared] = 0;
   }
   t->indexableTempSize[index] = size;
}

// Starts a temp scope over its table: nothing declared.
inline void SM4_ResetTemps(SM4TempInfo *t, uint16_t *table)
{
   t->indexableTempSize = table;
   t->sizesCleared = 0;
   t->numTemps = 0;
   t->tempsDeclared = 0;
}

struct SM4SwitchCases {
   uint32_t values[kSM4MaxCases];
   uint32_t count;
   uint8_t sawDefault;
};

enum : uint32_t { SM4_NEST_LOOP = 0, SM4_NEST_SWITCH = 1, SM4_NEST_IF = 2, SM4_NEST_ELSE = 3 };

struct SM4NestEntry {
   uint32_t kind;
   SM4SwitchCases *cases;
};

// A growable array in the parse pool.
struct SM4Array {
   void *data;
   uint32_t count;
   uint32_t capacity;
};

// Open-addressing map from 64-bit keys to 32-bit values, in the parse pool.
struct SM4IdMap {
   uint64_t *keys;
   uint32_t *values;  // kSM4NoNode: empty slot
   uint32_t capacity; // a power of two, or 0
   uint32_t count;
};
inline constexpr uint32_t kSM4NoNode = 0xFFFFFFFFu;

struct SM4LabelNode {
   uint32_t id;
   uint8_t defined;
   uint8_t called;
   uint8_t visited;  // walk colour: 0 new, 1 on the path, 2 done
};

struct SM4CallEdge {
   uint32_t from, to;  // label node indices
};

enum : uint32_t {
   SM4_HS_NONE = 0, SM4_HS_DECLS = 1, SM4_HS_CONTROL_POINT = 2, SM4_HS_FORK = 3,
   SM4_HS_JOIN = 4, SM4_HS_AFTER_RET = 5,
};

struct SM4ParseState {
   SM4Program *program;
   uint32_t capacity;  // records allocated in program->instructions
   uint32_t firstCapacity;  // the records the first allocation makes room for

   SM4TempInfo tempsMain;
   SM4TempInfo tempsPhase;
   SM4TempInfo *currentTemps;

   uint32_t maxInputs, maxPatchConstants, maxOutputs, maxStreams;

   uint16_t samplerMask;
   uint16_t cbSize[15];
   uint64_t uavMask;
   uint8_t streamMask;
   uint8_t implicitStream;
   uint32_t icbSize;
   uint8_t sawIcb;
   uint64_t resourceMask[2];
   uint64_t tgsmMask[8192 / 64];
   uint32_t tgsmTotal;

   uint8_t inputMask[32];
   uint8_t inputVertexCount;
   uint8_t outputCpVertexCount;
   uint32_t interpolationMode[32];
   uint32_t inputRangeMask;
   uint8_t patchConstantMask[32];
   uint8_t outputMask[32];
   uint8_t phaseOutputMask[32];
   uint8_t outputCpMask[32];
   uint32_t outputRangeMask[4];
   uint8_t outputRangeDeclared;
   uint64_t declaredRegisters;

   SM4NestEntry nesting[kSM4MaxNesting + 1];  // entries 1..64
   uint32_t depth;
   uint8_t loopDepth;
   uint8_t switchDepth;
   uint32_t lastRetIndex;  // kSM4NoNode until a top-level ret
   uint32_t prevOpcode;    // kSM4NoNode before the first instruction

   uint8_t sawHsDecls;
   uint8_t sawControlPointPhase;
   uint8_t inputControlPoints;
   uint8_t outputControlPoints;
   uint32_t hsPhase;

   // Subroutines: label nodes (SM4LabelNode), their ids, and the call graph
   // edges (SM4CallEdge) with a set that keeps each edge once.
   SM4Array labels;
   SM4IdMap labelIds;
   SM4Array edges;
   SM4IdMap edgeSet;
   uint32_t currentLabel;  // node index, kSM4NoNode outside a subroutine

   uint8_t functionBodyDeclared[kSM4MaxFunctionIds];
   uint8_t functionBodyDefined[kSM4MaxFunctionIds];
   uint16_t functionTableCount[kSM4MaxFunctionIds];  // 0: undeclared
   uint8_t interfaceClaimed[kSM4MaxInterfaceIds];
   uint8_t interfaceFirst[kSM4MaxInterfaceIds];

   uint8_t allowSM5;
   uint8_t shaderInterfaces;
   uint8_t extensions;
   uint8_t synthesiseSignatures;

   uint32_t tokenProgramType;  // version-token field
   uint32_t stageBit;          // the program's bit of SM4OpcodeInfo::stageMask
   uint8_t threadGroupDeclared;
   uint32_t tempTotal;

   // Everything above is zeroed when the state is made; these tables are
   // not (SM4TempInfo keeps how far each is valid): main program, then the
   // current hull-shader phase.
   uint16_t indexableTempSizes[2][kSM4MaxTemps];
};

// What one instruction's checks work on: its record, its row and a reader
// over its body that never goes past the instruction's end.
struct SM4InstCtx {
   SM4Instruction *inst;
   const SM4OpcodeInfo *row;
   const uint32_t *tokens;
   uint32_t pos;  // next body token
   uint32_t end;  // one past the last body token
   uint32_t index;
   uint32_t opcodeToken;
};

inline bool SM4_ReadWord(SM4InstCtx &c, uint32_t *word)
{
   if (c.pos >= c.end) {
      return false;
   }
   *word = c.tokens[c.pos++];
   return true;
}

// Rejections: the debug build logs the failing check group and line.
bool SM4Parse_Reject(const char *check, int line);
#define SM4_CHECK(cond)                                                                            \
   do {                                                                                            \
      if (!(cond)) {                                                                               \
         return SM4Parse_Reject(__func__, __LINE__);                                               \
      }                                                                                            \
   } while (0)

// Lists and maps (shaderParseSM4Lists.cpp).
void *SM4Array_Push(SM4Array *a, uint32_t elemSize);
void SM4Array_Free(SM4Array *a);
// Finds key; when absent and `insert` is set, stores `value` for it. Returns
// the stored value, or kSM4NoNode when absent and not inserted.
uint32_t SM4IdMap_Lookup(SM4IdMap *m, uint64_t key, uint32_t value, bool insert);
void SM4IdMap_Free(SM4IdMap *m);
uint32_t SM4Parse_LabelNode(SM4ParseState &st, uint32_t id);
void SM4Parse_AddCallEdge(SM4ParseState &st, uint32_t from, uint32_t to);
bool SM4Parse_ValidateSubroutines(SM4ParseState &st);
void SM4Parse_FreeState(SM4ParseState &st);

// Operands (shaderParseSM4Operand.cpp).
bool SM4Parse_Operands(SM4ParseState &st, SM4InstCtx &c);

// Per-opcode checks after the operands (shaderParseSM4Decl.cpp).
bool SM4Parse_AfterOperands(SM4ParseState &st, SM4InstCtx &c);
bool SM4Parse_AppendSignature(SM4ParseState &st, bool output, uint32_t registerIndex,
                              uint32_t semanticName, uint32_t mask, uint32_t componentType);

