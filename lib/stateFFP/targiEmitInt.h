// Private state of the emitter, shared by its source files.
#pragma once

#include <cstdint>

#include "public/targiEmit.h"

struct TARGIWordStream {
   uint32_t *words;  // pool "Shim3DEmit"
   uint32_t capacity;
   uint32_t length;
   uint32_t log2Capacity;
};

struct TARGILabelRef {
   uint8_t inInstrStream;
   uint8_t patched;
   uint16_t section;
   uint32_t position;
   uint32_t label;
   TARGILabelRef *next;
};

struct TARGIRegisterDecl {
   uint32_t semantic;
   uint32_t semanticIndex;
   uint32_t reg;
   uint32_t arraySize;
   uint32_t interpolation;
   uint8_t mask;
   uint8_t stream;
};

struct TARGIRange {
   uint32_t first;
   uint32_t last;
};

struct TARGIRangeList {
   uint32_t count;
   TARGIRange ranges[32];
};

struct TARGIImmSlot {
   uint32_t values[4];
   uint32_t used;
   uint32_t type;
};

struct TARGISamplerDecl {
   TARGIOperand op;
   uint32_t index;
   bool comparison;
};

struct TARGIResourceDecl {
   TARGIOperand op;
   uint32_t index;
   uint32_t word;
   uint32_t stride;
};

struct TARGITGSMDecl {
   uint32_t declared : 1;
   uint32_t raw : 1;
   uint32_t reg : 14;
   uint32_t strideOrBytes : 16;
   uint32_t count : 16;
};

struct TARGIFunctionTable {
   uint32_t number;
   uint32_t count;
   uint32_t bodies[256];
};

struct TARGIInterfaceDecl {
   bool dynamicallyIndexed;
   uint32_t number;
   uint32_t callSites;
   uint16_t tableCount;
   uint16_t arrayLength;
   uint32_t tables[256];
};

enum : uint32_t {
   TARGI_TEMP_MAP_SIZE = 4160,
   TARGI_MAX_INPUTS = 32,
   TARGI_MAX_CONTROL_POINTS = 128,
   TARGI_MAX_PATCH_CONSTANTS = 128,
   TARGI_MAX_CB_SLOTS = 15,
   TARGI_MAX_TEMPX = 4096,
   TARGI_MAX_IMM_SLOTS = 4096,
   TARGI_MAX_IMM_ARRAY = 4096,
   TARGI_MAX_SAMPLERS = 16,
   TARGI_MAX_RESOURCES = 128,
   TARGI_MAX_UAVS = 64,
   TARGI_MAX_TGSM = 8192,
   TARGI_MAX_FUNCTION_BODIES = 256,
   TARGI_MAX_FUNCTION_TABLES = 256,
   TARGI_MAX_INTERFACES = 253,
   TARGI_MAX_INDEX_RANGES = 16,
};

// Stage properties a program has declared.
enum : uint32_t {
   TARGI_EMIT_SAW_GS_INPUT = 1u << 0,
   TARGI_EMIT_SAW_GS_OUTPUT = 1u << 1,
   TARGI_EMIT_SAW_GS_VERTICES = 1u << 2,
   TARGI_EMIT_SAW_OUTPUT_CPS = 1u << 3,
   TARGI_EMIT_SAW_DOMAIN = 1u << 4,
   TARGI_EMIT_SAW_PARTITIONING = 1u << 5,
   TARGI_EMIT_SAW_TESS_OUTPUT = 1u << 6,
};

enum TARGISysFlag : uint32_t {
   TARGI_SYS_PRIMID = 1u << 0,
   TARGI_SYS_INPUT_COVERAGE_MASK = 1u << 1,
   TARGI_SYS_GS_INSTANCE_ID = 1u << 2,
   TARGI_SYS_OUTPUT_COVERAGE_MASK = 1u << 3,
   TARGI_SYS_OUTPUT_CONTROL_POINT_ID = 1u << 4,
   TARGI_SYS_FORK_INSTANCE_ID = 1u << 5,
   TARGI_SYS_JOIN_INSTANCE_ID = 1u << 6,
   TARGI_SYS_THREAD_ID_IN_GROUP_FLATTENED = 1u << 7,
};

struct TARGIEmitContext {
   uint32_t shaderType;
   // The stage properties any section of the program has declared
   // (TARGI_EMIT_SAW_*): kept across sections.
   uint32_t stagePropertiesSeen;
   uint32_t instrCount;
   TARGIWordStream main;
   TARGIWordStream instr;
   uint32_t section;
   TARGILabelRef *labelRefs;
   bool splitDecls;
   uint64_t tempMap[(TARGI_TEMP_MAP_SIZE + 63) / 64];
   uint32_t tempCount;

   // Register declarations of the section.
   TARGIRegisterDecl inputs[TARGI_MAX_INPUTS];
   uint32_t numInputs;
   uint32_t nextInput;
   uint32_t numInputCPs;
   uint32_t numOutputCPs;
   uint32_t numPatchConsts;
   uint32_t numOutputs;
   uint32_t nextOutput;
   uint32_t sysFlags;
   uint32_t domainPointMask;
   uint32_t threadIdMask;
   uint32_t threadGroupIdMask;
   uint32_t threadIdInGroupMask;
   uint32_t depthKind;
   TARGIRangeList constRanges[4];  // CONST, CONSTSCRATCH, CONSTINT, CONSTBOOL
   struct {
      bool declared;
      uint32_t size;
   } cbs[TARGI_MAX_CB_SLOTS];
   uint32_t tempxHigh;  // one past the highest indexable temp declared in the section

   // Immediates (program-wide) and the section's immediate array.
   uint32_t numImms;
   uint32_t immsWritten;
   uint32_t immArrayCount;

   uint32_t numSamplers;
   uint32_t numResources;
   uint32_t numUAVs;
   uint32_t tgsmHigh;  // one past the highest shared-memory register declared

   uint32_t numFunctionBodies;
   uint32_t numFunctionTables;
   uint32_t numInterfaces;

   // Properties of the section.
   int32_t gsInputPrimitive;
   uint32_t gsOutputPrimitive[4];
   int32_t gsMaxOutputVertices;
   uint32_t fsKind;
   int32_t inputCPCount;
   int32_t outputCPCount;
   uint32_t tessDomain;
   uint32_t tessPartitioning;
   uint32_t tessOutputPrimitive;
   float hsMaxTessFactor;
   int32_t hsForkInstanceCount;
   int32_t hsJoinInstanceCount;
   int32_t gsInstanceCount;
   uint32_t indexRanges[TARGI_MAX_INDEX_RANGES][4];
   uint32_t numIndexRanges;

   StateRefTable constRefs;

   // The tables stay uninitialised when the context is made (most programs
   // use little or none of them): the counted ones are read below their
   // counts only, tempx and tgsm below their high-water marks, and the
   // entries a declaration skips over are zeroed as the mark rises.
   TARGIRegisterDecl inputCPs[TARGI_MAX_CONTROL_POINTS];
   TARGIRegisterDecl outputCPs[TARGI_MAX_CONTROL_POINTS];
   TARGIRegisterDecl patchConsts[TARGI_MAX_PATCH_CONSTANTS];
   TARGIRegisterDecl outputs[TARGI_MAX_OUTPUTS];
   TARGISamplerDecl samplers[TARGI_MAX_SAMPLERS];
   TARGIResourceDecl resources[TARGI_MAX_RESOURCES];
   TARGIResourceDecl uavs[TARGI_MAX_UAVS];
   uint32_t functionBodies[TARGI_MAX_FUNCTION_BODIES];
   struct {
      bool declared;
      uint32_t size;
      uint32_t mask;
   } tempx[TARGI_MAX_TEMPX];
   TARGIImmSlot imms[TARGI_MAX_IMM_SLOTS];
   uint32_t immArray[TARGI_MAX_IMM_ARRAY];
   TARGITGSMDecl tgsm[TARGI_MAX_TGSM];
   TARGIFunctionTable functionTables[TARGI_MAX_FUNCTION_TABLES];
   TARGIInterfaceDecl interfaces[TARGI_MAX_INTERFACES];
};

// Stream helpers.
uint32_t *TARGIEmit_Reserve(TARGIWordStream *s, uint32_t count);
void TARGIEmit_Append(TARGIWordStream *s, uint32_t word);
void TARGIEmit_GrowStream(TARGIWordStream *s, uint32_t needed);
void TARGIEmit_FreeStream(TARGIWordStream *s);
void TARGIEmit_FlushInstructions(TARGIEmitContext *ctx);
// The section properties that do not start at zero; the rest of a section's
// state is what TARGIEmit_ResetDeclarations clears.
void TARGIEmit_SetSectionDefaults(TARGIEmitContext *ctx);
void TARGIEmit_AddRegisterToRanges(TARGIRangeList *list, uint32_t index);
