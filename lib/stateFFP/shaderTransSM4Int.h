// Private state of the SM4/5 to TARGI translator, shared by its frame and
// declaration pass (shaderTransSM4.cpp) and its instruction pass
// (shaderTransSM4Inst.cpp).
#pragma once

#include <cstdint>

#include "public/shaderSM4.h"
#include "public/targiEmit.h"

enum : uint32_t {
   SM4TRANS_MAX_INPUTS = 32,
   SM4TRANS_MAX_RESOURCES = 128,
   SM4TRANS_MAX_UAVS = 64,
   // Each output component once per stream (or per hull phase): 4 x 128.
   SM4TRANS_MAX_PENDING_OUTPUTS = 4 * 128,
   SM4TRANS_MAX_INPUT_RANGES = 32,
   // Programs with at least this many labels guard their calls.
   SM4TRANS_CALL_GUARD_LABELS = 32,
   SM4TRANS_CALL_DEPTH = 32,
};

// The TARGI file of an SM4 operand type that needs code of its own.
inline constexpr uint32_t kSM4TransSpecialFile = 40;

struct SM4PendingOutput {
   uint32_t semantic;
   uint32_t semanticIndex;
   uint32_t reg;
   uint8_t mask;
   uint8_t stream;
};

// A label's id and, once defined, the instruction number of its BGNSUB.
struct SM4LabelSlot {
   uint32_t id;
   uint32_t value;
   bool defined;
};

struct SM4InputRange {
   uint32_t first;
   uint32_t count;
};

struct ShaderTransSM4State {
   TARGIEmitContext *emitter;
   uint32_t shaderType;
   TARGIOperand inputs[SM4TRANS_MAX_INPUTS];
   TARGIOperand inputCoverage;
   TARGIOperand primitiveId;
   TARGIOperand gsInstanceId;
   TARGIOperand outputControlPointId;
   TARGIOperand forkInstanceId;
   TARGIOperand joinInstanceId;
   TARGIOperand domainPoint;
   TARGIOperand threadId;
   TARGIOperand threadGroupId;
   TARGIOperand threadIdInGroup;
   TARGIOperand threadIdInGroupFlattened;
   TARGIOperand callDepth[TARGI_SECTION_COUNT];
   uint32_t frontFaceReg;
   uint32_t frontFaceMask;
   bool frontFaceConverted;  // reads of frontFaceReg go to a TEMP
   TARGIOperand depthOutput;
   TARGIOperand coverageOutput;
   uint32_t pendingCount;
   uint32_t resourceDims[SM4TRANS_MAX_RESOURCES];
   uint32_t uavDims[SM4TRANS_MAX_UAVS];
   uint32_t tempBase;
   bool subroutineOpen;
   uint8_t currentStream;
   bool skipFrontFace;
   uint32_t labelCount;

   // Labels sorted by id (pool Shim3DEmit), for calls to a defined label.
   SM4LabelSlot *labels;
   uint32_t numLabelSlots;
   // Index ranges over `v` declared in the current section.
   SM4InputRange inputRanges[SM4TRANS_MAX_INPUT_RANGES];
   uint32_t numInputRanges;
   // Input registers declared by number in the current section, with the
   // semantic index of their first declaration.
   bool inputSemanticIndexSet[SM4TRANS_MAX_INPUTS];
   uint32_t inputSemanticIndex[SM4TRANS_MAX_INPUTS];
   // Pixel inputs declared by semantic in the current section.
   struct {
      uint32_t semantic;
      uint32_t semanticIndex;
   } pixelInputs[SM4TRANS_MAX_INPUTS];
   uint32_t numPixelInputs;
   // Sticky: a guest value asked for something the program cannot hold.
   bool failed;

   // Everything above is zeroed when the state is made; the outputs waiting
   // for their declarations are read below pendingCount only.
   SM4PendingOutput pending[SM4TRANS_MAX_PENDING_OUTPUTS];
};

// Frame and declaration pass (shaderTransSM4.cpp).
bool ShaderTransSM4_Declaration(ShaderTransSM4State *st, const SM4Instruction &inst);
void ShaderTransSM4_DeclareOutputs(ShaderTransSM4State *st);
void ShaderTransSM4_ConvertFrontFace(ShaderTransSM4State *st);
void ShaderTransSM4_InitCallDepth(ShaderTransSM4State *st);
TARGIOperand ShaderTransSM4_RegisterOperand(uint32_t tempBase, uint32_t type, uint32_t reg);
uint32_t ShaderTransSM4_OperandFile(uint32_t type);
void ShaderTransSM4_SystemValueSemantic(uint32_t systemValue, uint32_t reg, uint32_t *semantic,
                                        uint32_t *semanticIndex);
TARGIOperand ShaderTransSM4_ApplySwizzle(const SM4Operand &op, const TARGIOperand &base);
uint32_t ShaderTransSM4_MapResourceDim(uint32_t dim);
uint32_t ShaderTransSM4_MapReturnType(uint32_t type);
SM4LabelSlot *ShaderTransSM4_FindLabel(ShaderTransSM4State *st, uint32_t id);
// Refuses the program; the frame returns false at the next check.
bool ShaderTransSM4_Fail(ShaderTransSM4State *st, const char *func, int line);
#define SM4TRANS_FAIL(st) ShaderTransSM4_Fail((st), __func__, __LINE__)

// Instruction pass (shaderTransSM4Inst.cpp).
bool ShaderTransSM4_TranslateOne(ShaderTransSM4State *st, const SM4Instruction &inst);
// The TARGI opcode of an SM4 opcode; 171 not an instruction, 172 expanded.
uint32_t ShaderTransSM4_MapOpcode(uint32_t sm4Opcode);
// Immediate vectors that translating `inst` may add at most.
uint32_t ShaderTransSM4_ImmediateDemand(const ShaderTransSM4State *st, const SM4Instruction &inst);
