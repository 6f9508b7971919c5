// Constant-reference table: the fixed-function constants a shader reads
// (addressed through CONSTSCRATCH slots) and the ranges of guest constant
// registers it reads. A plain value that travels with its program; only the
// list of shader-defined constants is a heap block, owned by one copy.
#pragma once

#include <cstdint>

#include "public/qelBuild.h"

enum StateRefKind : uint32_t {
   STATEREF_DERIVED = 0,
   STATEREF_COMBINER = 1,
   STATEREF_MATRIX = 2,
   STATEREF_LIGHT = 3,
   STATEREF_VSCONST = 4,
   STATEREF_PSCONST = 5,
};

// Ids of guest-constant references.
enum : uint32_t { STATEREF_CONST_FLOAT = 0, STATEREF_CONST_BOOL = 1, STATEREF_CONST_INT = 2 };

enum : uint32_t {
   STATEREF_MAX_REFS = 184,
   STATEREF_MAX_DEFS = 256,
   STATEREF_NUM_FLOAT_REGS = 256,
   STATEREF_NUM_INT_REGS = 16,
   STATEREF_NUM_BOOL_REGS = 16,
};

// State categories of `stateMask` (the pre-DX dirty flags).
enum : uint32_t {
   STATEREF_DEP_VIEWPORT = 0x1,
   STATEREF_DEP_RENDERSTATE = 0x10,
   STATEREF_DEP_TEXSTAGE = 0x20,
   STATEREF_DEP_MATERIAL = 0x40,
   STATEREF_DEP_CLIPPLANE = 0x80,
   STATEREF_DEP_MATRIX = 0x100,
   STATEREF_DEP_LIGHT = 0x200,
   STATEREF_DEP_SHADERCONST = 0x1000,
};

struct StateRef {
   uint32_t kind;
   uint32_t id;
   uint32_t index;
};

struct StateRefDefConst {
   uint32_t reg;
   uint32_t value[4];
};

struct StateRefTable {
   StateRef refs[STATEREF_MAX_REFS];
   uint32_t numRefs;
   uint32_t nextSlot;
   uint32_t floatMin;
   uint32_t floatMax;
   uint32_t slotMin;
   uint32_t slotMax;
   uint32_t intMin;
   uint32_t intMax;
   uint32_t boolMin;
   uint32_t boolMax;
#if QEL_BUILD_TYPE == 5
   uint8_t floatUsed[STATEREF_NUM_FLOAT_REGS];
   uint8_t intUsed[STATEREF_NUM_INT_REGS];
   uint8_t boolUsed[STATEREF_NUM_BOOL_REGS];
#endif
   uint32_t stateMask;
   uint32_t numDefs;
   StateRefDefConst *defs;
};

void StateRef_Init(StateRefTable *table);
void StateRef_FreeDefConstants(StateRefTable *table);
void StateRef_Move(StateRefTable *table, StateRefTable *dest);
uint32_t StateRef_Add(StateRefTable *table, StateRef ref);
uint32_t StateRef_UseFloatConst(StateRefTable *table, StateRef ref);
uint32_t StateRef_UseIntConst(StateRefTable *table, StateRef ref);
uint32_t StateRef_UseBoolConst(StateRefTable *table, StateRef ref);
void StateRef_AddDefConstant(StateRefTable *table, uint32_t reg, const uint32_t value[4]);
