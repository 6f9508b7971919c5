// TARGI emitter: the builder through which every producer writes a program.
// Producers ask for operands (registers, immediates, resources), emit
// instructions with them, define labels and finish the context into a
// program; the emitter records what must be declared and owns the encoding.
#pragma once

#include <cstdint>

#include "lib/stateFFP/stateRef.h"
#include "public/targiFormat.h"

struct TARGIEmitContext;

// Relative-address descriptor of one index (11 bits used).
struct TARGIRelAddr {
   uint16_t file : 6;        // address register file
   uint16_t comp : 2;        // address component
   uint16_t relative : 1;    // the index is relative
   uint16_t indexCount : 2;  // 0 none, 1 one index, 2 or 3 two indices
   uint16_t spare : 5;
};

struct TARGIOperand {
   uint32_t swizzle : 8;
   uint32_t file : 6;
   uint32_t indexCount : 2;  // 0 no index, 1 index 0, 2 index 0 and index 1
   uint32_t mask : 4;
   uint32_t saturate : 1;
   uint32_t absolute : 1;
   uint32_t negate : 1;
   uint32_t condNonZero : 1;
   uint32_t singleComp : 1;
   uint32_t spare : 7;
   TARGIRelAddr rel0;
   TARGIRelAddr rel1;
   int32_t index0;
   int32_t addrIndex0;
   int32_t addrSecond0;
   int32_t index1;
   int32_t addrIndex1;
   int32_t addrSecond1;
};
static_assert(sizeof(TARGIOperand) <= 32, "operands are passed by value");

// Extension words of an instruction. A value-initialised record asks for none.
struct TARGIInstrExtras {
   int8_t offsets[3];  // u, v, w: signed 4-bit; all zero = no texel-offset word
   bool hasResourceDim;
   uint8_t resourceDim;
   bool hasReturnTypes;
   uint8_t returnTypes[4];
   bool hasSyncFlags;
   uint8_t syncFlags;   // TARGI_SYNC_*
   bool functionBody;   // BGNSUB only
};

struct TARGIEmitOutput {
   TARGIProgram *program;   // pool "Shim3DEmit"; free with TARGIEmit_FreeProgram
   uint32_t bufferWords;    // capacity of the program's buffer
   StateRefTable constRefs; // owns its list of shader-defined constants
};

struct TARGIOutputSignatureEntry {
   uint8_t reg;
   uint8_t semantic;
   uint8_t semanticIndex;
   uint8_t mask;
};

enum : uint32_t {
   TARGI_MAX_OUTPUTS = 128,
   TARGI_MAX_IMMEDIATE_VECTORS = 4096,  // per program
   TARGI_MAX_SECTION_INDEX_RANGES = 16, // per section
};

// Room for every output the emitter can declare.
struct TARGIOutputSignature {
   uint32_t count;
   TARGIOutputSignatureEntry entries[TARGI_MAX_OUTPUTS];
};

// ---------------------------------------------------------------- lifecycle
TARGIEmitContext *TARGIEmit_Create(uint32_t shaderType);
void TARGIEmit_Destroy(TARGIEmitContext *ctx);
void TARGIEmit_FreeProgram(TARGIProgram *program);
void TARGIEmit_Finish(TARGIEmitContext *ctx, TARGIEmitOutput *out, TARGIOutputSignature *signature);
uint32_t TARGIEmit_GetShaderType(const TARGIEmitContext *ctx);
// Body words written so far (declarations and immediates still pending at
// Finish not counted).
uint32_t TARGIEmit_GetNumWords(const TARGIEmitContext *ctx);

// The highest TEMP index an operand can carry (a source operand has a
// 15-bit signed index).
enum : uint32_t { TARGI_EMIT_MAX_TEMP_INDEX = 0x3FFF };

// ---------------------------------------------------------------- instructions
uint32_t TARGIEmit_BeginInstruction(TARGIEmitContext *ctx, uint32_t opcode, bool saturate, bool condNonZero,
                                    uint32_t numDst, uint32_t numSrc, const TARGIInstrExtras &extras);
void TARGIEmit_DstOperand(TARGIEmitContext *ctx, const TARGIOperand &op);
void TARGIEmit_SrcOperand(TARGIEmitContext *ctx, const TARGIOperand &op);
void TARGIEmit_EndInstruction(TARGIEmitContext *ctx, uint32_t position);
void TARGIEmit_Instruction(TARGIEmitContext *ctx, uint32_t opcode, uint32_t numDst, const TARGIOperand *dst,
                           uint32_t numSrc, const TARGIOperand *src, const TARGIInstrExtras &extras);

// ---------------------------------------------------------------- labels, sections
void TARGIEmit_AppendLabel(TARGIEmitContext *ctx, uint32_t position, uint32_t label);
void TARGIEmit_AddLabelRef(TARGIEmitContext *ctx, uint32_t position, uint32_t label);
bool TARGIEmit_DefineLabel(TARGIEmitContext *ctx, uint32_t label);
bool TARGIEmit_AllLabelsResolved(const TARGIEmitContext *ctx);
// Whether the stage's program declares what its pipeline stage needs: a
// geometry program its input primitive, an output topology and at least
// one output vertex; a hull program its domain, partitioning, output
// primitive and output control-point count; a domain program its domain.
bool TARGIEmit_StagePropertiesComplete(const TARGIEmitContext *ctx);
// Instructions emitted so far: the value a label defined now would take.
uint32_t TARGIEmit_GetInstructionCount(const TARGIEmitContext *ctx);
uint32_t TARGIEmit_GetLabelSection(const TARGIEmitContext *ctx, uint32_t label);
void TARGIEmit_BeginSub(TARGIEmitContext *ctx, bool functionBody, uint32_t label);
void TARGIEmit_BeginSection(TARGIEmitContext *ctx, uint32_t section);
uint32_t TARGIEmit_GetSection(const TARGIEmitContext *ctx);

// ---------------------------------------------------------------- temporaries
int32_t TARGIEmit_AllocTemps(TARGIEmitContext *ctx, uint32_t count);
// One past the highest TEMP index handed out so far.
uint32_t TARGIEmit_GetTempHighWater(const TARGIEmitContext *ctx);
void TARGIEmit_FreeTemp(TARGIEmitContext *ctx, const TARGIOperand &op);
TARGIOperand TARGIEmit_Temp(int32_t index);  // a TEMP operand (no declaration)

// ---------------------------------------------------------------- operands
// Fills the defaults of an emitted operand: swizzle xyzw, mask xyzw.
TARGIOperand TARGIEmit_MakeOperand(uint32_t file, uint32_t indexCount, int32_t index0);

// ---------------------------------------------------------------- register declarations
TARGIOperand TARGIEmit_InputBySemantic(TARGIEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                                       uint32_t interpolation, uint32_t mask);
TARGIOperand TARGIEmit_InputBySemanticAtRegister(TARGIEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                                                 uint32_t reg, uint32_t interpolation, uint32_t mask);
TARGIOperand TARGIEmit_InputRegister(TARGIEmitContext *ctx, uint32_t reg, uint32_t semantic,
                                     uint32_t semanticIndex, uint32_t mask);
TARGIOperand TARGIEmit_InputRegisterArray(TARGIEmitContext *ctx, uint32_t reg, uint32_t semantic,
                                          uint32_t semanticIndex, uint32_t mask, uint32_t arraySize);
void TARGIEmit_DeclareInput(TARGIEmitContext *ctx, uint32_t arraySize, uint32_t reg, uint32_t semantic,
                            uint32_t semanticIndex, uint32_t mask);
void TARGIEmit_DeclareInputControlPoint(TARGIEmitContext *ctx, uint32_t arraySize, uint32_t reg, uint32_t mask);
void TARGIEmit_DeclareOutputControlPoint(TARGIEmitContext *ctx, uint32_t arraySize, uint32_t reg, uint32_t mask);
void TARGIEmit_DeclarePatchConstant(TARGIEmitContext *ctx, uint32_t reg, uint32_t semantic, uint32_t semanticIndex,
                                    uint32_t mask);
void TARGIEmit_DeclarePatchConstantRegister(TARGIEmitContext *ctx, uint32_t reg, uint32_t mask);
TARGIOperand TARGIEmit_OutputBySemantic(TARGIEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                                        uint32_t mask);
TARGIOperand TARGIEmit_OutputAtRegister(TARGIEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                                        uint32_t reg, uint32_t mask);
TARGIOperand TARGIEmit_OutputAtRegisterStream(TARGIEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                                              uint32_t reg, uint32_t mask, uint32_t stream);
TARGIOperand TARGIEmit_SpecialOutput(TARGIEmitContext *ctx, uint32_t file);
uint32_t TARGIEmit_GetNumOutputs(const TARGIEmitContext *ctx);
bool TARGIEmit_GetOutputsPositionLast(const TARGIEmitContext *ctx, TARGIOutputSignatureEntry *entries, uint32_t n);

TARGIOperand TARGIEmit_PrimitiveId(TARGIEmitContext *ctx);
TARGIOperand TARGIEmit_InputCoverageMask(TARGIEmitContext *ctx);
TARGIOperand TARGIEmit_GSInstanceId(TARGIEmitContext *ctx);
TARGIOperand TARGIEmit_OutputControlPointId(TARGIEmitContext *ctx);
TARGIOperand TARGIEmit_ForkInstanceId(TARGIEmitContext *ctx);
TARGIOperand TARGIEmit_JoinInstanceId(TARGIEmitContext *ctx);
TARGIOperand TARGIEmit_DomainPoint(TARGIEmitContext *ctx, uint32_t mask);
TARGIOperand TARGIEmit_ThreadId(TARGIEmitContext *ctx, uint32_t mask);
TARGIOperand TARGIEmit_ThreadGroupId(TARGIEmitContext *ctx, uint32_t mask);
TARGIOperand TARGIEmit_ThreadIdInGroup(TARGIEmitContext *ctx, uint32_t mask);
TARGIOperand TARGIEmit_ThreadIdInGroupFlattened(TARGIEmitContext *ctx);

TARGIOperand TARGIEmit_ConstRegister(TARGIEmitContext *ctx, uint32_t index);
TARGIOperand TARGIEmit_ConstScratchRegister(TARGIEmitContext *ctx, uint32_t index);
TARGIOperand TARGIEmit_ConstIntRegister(TARGIEmitContext *ctx, uint32_t index);
TARGIOperand TARGIEmit_ConstBoolRegister(TARGIEmitContext *ctx, uint32_t index);
void TARGIEmit_DeclareConstantBuffer(TARGIEmitContext *ctx, uint32_t slot, uint32_t size);
void TARGIEmit_DeclareIndexableTemp(TARGIEmitContext *ctx, uint32_t array, uint32_t size, uint32_t mask);
void TARGIEmit_SetSplitRegisterDecls(TARGIEmitContext *ctx);

// ---------------------------------------------------------------- immediates
TARGIOperand TARGIEmit_ImmFloat(TARGIEmitContext *ctx, const float *values, uint32_t count);
TARGIOperand TARGIEmit_ImmInt(TARGIEmitContext *ctx, const int32_t *values, uint32_t count);
TARGIOperand TARGIEmit_ImmBool(TARGIEmitContext *ctx, bool flag);
TARGIOperand TARGIEmit_Immediate(TARGIEmitContext *ctx, const uint32_t *values, uint32_t count, uint32_t type);
TARGIOperand TARGIEmit_ImmDouble2(TARGIEmitContext *ctx, double a, double b);
void TARGIEmit_SetImmediateArray(TARGIEmitContext *ctx, const uint32_t *words, uint32_t count);
// Immediate vectors stored so far (at most TARGI_MAX_IMMEDIATE_VECTORS).
uint32_t TARGIEmit_GetNumImmediates(const TARGIEmitContext *ctx);

// ---------------------------------------------------------------- samplers, resources, views
// A sampler is declared once, with or without depth comparison; asking again
// returns that declaration. A producer whose input may ask for both kinds
// checks TARGIEmit_SamplerDeclaredOtherwise first and refuses the shader:
// a program cannot sample one sampler both ways.
TARGIOperand TARGIEmit_SamplerEx(TARGIEmitContext *ctx, uint32_t index, bool comparison);
bool TARGIEmit_SamplerDeclaredOtherwise(const TARGIEmitContext *ctx, uint32_t index, bool comparison);
TARGIOperand TARGIEmit_Sampler(TARGIEmitContext *ctx, uint32_t index);
TARGIOperand TARGIEmit_ResourceEx(TARGIEmitContext *ctx, uint32_t kind, uint32_t index, uint32_t dim,
                                  uint32_t retX, uint32_t retY, uint32_t retZ, uint32_t retW, uint32_t samples,
                                  uint32_t stride);
TARGIOperand TARGIEmit_ResourceTyped(TARGIEmitContext *ctx, uint32_t index, uint32_t dim, uint32_t retX,
                                     uint32_t retY, uint32_t retZ, uint32_t retW, uint32_t samples);
TARGIOperand TARGIEmit_ResourceStructured(TARGIEmitContext *ctx, uint32_t index, uint32_t stride);
TARGIOperand TARGIEmit_ResourceRaw(TARGIEmitContext *ctx, uint32_t index);
TARGIOperand TARGIEmit_UAVTyped(TARGIEmitContext *ctx, uint32_t index, uint32_t dim, uint32_t retType, bool glc);
TARGIOperand TARGIEmit_UAVRaw(TARGIEmitContext *ctx, uint32_t index, bool glc);
TARGIOperand TARGIEmit_UAVStructured(TARGIEmitContext *ctx, uint32_t index, uint32_t stride, bool glc, bool opc);
TARGIOperand TARGIEmit_DeclareTGSMRaw(TARGIEmitContext *ctx, uint32_t reg, uint32_t byteCount);
TARGIOperand TARGIEmit_DeclareTGSMStructured(TARGIEmitContext *ctx, uint32_t reg, uint32_t stride, uint32_t count);
void TARGIEmit_DeclareFunctionBody(TARGIEmitContext *ctx, uint32_t number);
void TARGIEmit_DeclareFunctionTable(TARGIEmitContext *ctx, uint32_t table, uint32_t count, const uint32_t *bodies);
void TARGIEmit_DeclareInterface(TARGIEmitContext *ctx, bool dynamicallyIndexed, uint32_t number,
                                uint32_t callSites, uint32_t tableCount, uint32_t arrayLength, const uint32_t *tables);

// ---------------------------------------------------------------- properties
void TARGIEmit_SetGSInputPrimitive(TARGIEmitContext *ctx, uint32_t primitive);
void TARGIEmit_SetGSOutputPrimitive(TARGIEmitContext *ctx, uint32_t topology, uint32_t stream);
void TARGIEmit_SetGSMaxOutputVertices(TARGIEmitContext *ctx, uint32_t count);
void TARGIEmit_SetGSInstanceCount(TARGIEmitContext *ctx, uint32_t count);
void TARGIEmit_SetFSKind(TARGIEmitContext *ctx, uint32_t kind);
void TARGIEmit_SetInputControlPointCount(TARGIEmitContext *ctx, uint32_t count);
void TARGIEmit_SetOutputControlPointCount(TARGIEmitContext *ctx, uint32_t count);
void TARGIEmit_SetTessDomain(TARGIEmitContext *ctx, uint32_t domain);
void TARGIEmit_SetTessPartitioning(TARGIEmitContext *ctx, uint32_t partitioning);
void TARGIEmit_SetTessOutputPrimitive(TARGIEmitContext *ctx, uint32_t primitive);
void TARGIEmit_SetHSMaxTessFactor(TARGIEmitContext *ctx, float factor);
void TARGIEmit_SetHSForkInstanceCount(TARGIEmitContext *ctx, uint32_t count);
void TARGIEmit_SetHSJoinInstanceCount(TARGIEmitContext *ctx, uint32_t count);
void TARGIEmit_PropertyRefactoringAllowed(TARGIEmitContext *ctx);
void TARGIEmit_PropertyEnableRawAndStructuredBuffers(TARGIEmitContext *ctx);
void TARGIEmit_PropertyEnableDoublePrecisionFloatOps(TARGIEmitContext *ctx);
void TARGIEmit_PropertyForceEarlyDepthStencil(TARGIEmitContext *ctx);
void TARGIEmit_PropertyThreadGroupCount(TARGIEmitContext *ctx, uint32_t x, uint32_t y, uint32_t z);
void TARGIEmit_DeclareIndexRange(TARGIEmitContext *ctx, uint32_t file, uint32_t mask, uint32_t first,
                                 uint32_t count);
void TARGIEmit_DeclareIndexRange2D(TARGIEmitContext *ctx, uint32_t file, uint32_t mask, uint32_t outer,
                                   uint32_t first, uint32_t count);
// Index ranges of the current section (at most TARGI_MAX_SECTION_INDEX_RANGES).
uint32_t TARGIEmit_GetNumIndexRanges(const TARGIEmitContext *ctx);

// ---------------------------------------------------------------- section state
void TARGIEmit_ResetDeclarations(TARGIEmitContext *ctx);
void TARGIEmit_FlushDeclarations(TARGIEmitContext *ctx);

// ---------------------------------------------------------------- fixed-function constants
TARGIOperand TARGIEmit_FFPDerived(TARGIEmitContext *ctx, uint32_t id);
TARGIOperand TARGIEmit_FFPCombiner(TARGIEmitContext *ctx, uint32_t id, uint32_t stage);
TARGIOperand TARGIEmit_FFPMatrix(TARGIEmitContext *ctx, uint32_t id, uint32_t part);
TARGIOperand TARGIEmit_FFPLight(TARGIEmitContext *ctx, uint32_t id, uint32_t light);
TARGIOperand TARGIEmit_VSConstRef(TARGIEmitContext *ctx, uint32_t type, uint32_t index);
TARGIOperand TARGIEmit_PSConstRef(TARGIEmitContext *ctx, uint32_t type, uint32_t index);
void TARGIEmit_DeclareVSConstRange(TARGIEmitContext *ctx, uint32_t first, uint32_t count);
void TARGIEmit_AddDefConst(TARGIEmitContext *ctx, uint32_t reg, const uint32_t value[4]);
// Read access to the table being built (tests, dumps).
const StateRefTable *TARGIEmit_GetConstRefs(const TARGIEmitContext *ctx);
