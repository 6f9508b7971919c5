// Private state and operations of the TARGI-to-SPIR-V translator. The
// translator walks the program once and writes every instruction straight
// into the builder's sections; the files split it by concern:
//   targi2spirv.cpp           entry, token walk, module header, execution modes
//   targi2spirvGlobals.cpp    declarations, immediates, descriptor-bound globals
//   targi2spirvInterface.cpp  inputs, outputs, built-ins and their access
//   targi2spirvStreamOut.cpp  transform-feedback locations and variables
//   targi2spirvOperand.cpp    source and destination operands
//   targi2spirvInstr.cpp      instruction dispatch
//   targi2spirvHelpers.cpp    shared instruction helpers, double helpers
//   targi2spirvEpilogue.cpp   end of the main function
//
// Guest values reach every part (the program, the scan, the key and the
// linkage). A value the translation cannot go on with calls `T2S_Fail`,
// which makes the whole call return {null, 0}; code after a failure may
// keep emitting, but never reads or writes outside a table.
#pragma once

#include <cstdint>

#include "lib/targi/targiParse.h"
#include "public/spirvEmit.h"
#include "public/spirvShader.h"

constexpr uint32_t T2S_MAX_PHASES = 128;
constexpr uint32_t T2S_MAX_SUBROUTINES = 128;
constexpr uint32_t T2S_MAX_INTERFACE_IDS = 665;
constexpr uint32_t T2S_MAX_BUFFER_ATTRIBS = 32;
constexpr uint32_t T2S_IO_COMPONENTS = 128;
constexpr uint32_t T2S_NO_CLASS = 96;
constexpr uint32_t T2S_SEM_UNUSED = 33;

enum T2SStage : uint32_t {
   T2S_VERT = 0,
   T2S_FRAG = 1,
   T2S_GEOM = 2,
   T2S_HULL = 3,
   T2S_DOMA = 4,
   T2S_COMP = 5,
};

enum T2STable : uint32_t {
   T2S_TABLE_IN = 0,
   T2S_TABLE_OUT = 1,
   T2S_TABLE_PATCH = 2,
   T2S_TABLE_COUNT = 3,
};

// SPIR-V numbers used throughout.
enum : uint32_t {
   T2S_SC_UNIFORM_CONSTANT = 0,
   T2S_SC_INPUT = 1,
   T2S_SC_UNIFORM = 2,
   T2S_SC_OUTPUT = 3,
   T2S_SC_WORKGROUP = 4,
   T2S_SC_PRIVATE = 6,
   T2S_SC_FUNCTION = 7,
   T2S_SC_PUSH_CONSTANT = 9,
   T2S_SC_IMAGE = 11,
   T2S_SC_STORAGE_BUFFER = 12,
};

struct T2SIOTable {
   uint32_t registerCount;
   uint32_t arraySize;  // 0 = not arrayed
   uint32_t componentLimit;
   uint32_t storageClass;
   uint8_t captureAll;
   uint8_t rangeAll;
   uint8_t rangeFirst;
   uint8_t rangeEnd;
   uint8_t rangeMask;
   uint32_t rangeVar;
   uint32_t clipVar;
   uint32_t cullVar;
   uint32_t clipMask[4];
   uint32_t cullMask[4];
   uint32_t clipCount;
   uint32_t cullCount;
   uint32_t semantics[T2S_IO_COMPONENTS];
   uint32_t classes[T2S_IO_COMPONENTS];
   uint32_t vars[T2S_IO_COMPONENTS];
   uint32_t locations[T2S_IO_COMPONENTS];  // for per-control-point patch arrays
};

struct T2SPhase {
   uint32_t firstInstruction;
   uint32_t functionId;
   uint32_t instanceCount;
};

struct T2SSubroutine {
   uint32_t label;
   uint32_t functionId;
   uint32_t phase;
};

struct T2SImmediate {
   uint32_t typeClass;
   uint32_t constantId;
   uint32_t words[4];
};

struct T2STGSM {
   int32_t lengthWords;
   int32_t strideWords;
   uint32_t variable;
};

struct T2STempx {
   uint32_t length;
   uint32_t variable;
};

// A stream-output record per (stream, register).
struct T2SSoRecord {
   uint8_t location[4];   // location + 1, 0 = none
   uint8_t component[4];  // component + 1
   uint8_t groupWidth;
   uint8_t capturedMask;
   uint8_t buffer[4];  // buffer + 1
   uint16_t offset[4];  // words
};

// A capture of a component that an earlier entry already captures: it
// gets its own output variable, written from the register before each emit.
struct T2SSoDuplicate {
   uint8_t stream, reg, component;
   uint8_t buffer;
   uint16_t offset;     // words
   uint8_t location;    // location + 1, 0 = none
   uint8_t locComponent;
};

struct T2SSoTable {
   T2SSoRecord records[4][32];
   T2SSoDuplicate duplicates[4 * SPIRV_SO_MAX_ENTRIES];
   uint32_t duplicateCount;
   uint32_t freeLocations[4];     // 128 bits
   uint32_t freeComponents[16];   // 512 bits: 4 per location
};

struct T2SSoVar {
   uint32_t variable;
   uint32_t width;
};

struct T2SBufferAttrib {
   uint32_t variable;
   uint32_t imageType;  // record index of the builder's image types
   uint32_t typeClass;  // base class 0, 4 or 8
};

struct TARGI2SPIRVState {
   const SPIRVBindingLayout *layout;
   const SPIRVVariantKey *key;
   const SPIRVTranslateOptions *options;
   const TARGIScanInfo *scan;
   bool failed;
   uint32_t tempCount;
   uint32_t tgsmCount;
   uint32_t immCount;   // IMM registers the scan counted
   uint32_t tempxCount;  // indexable-temp arrays the scan counted
   uint32_t resourceCount;
   uint32_t uavCount;
   uint32_t samplerCount;
   uint8_t depthReplacing;
   uint32_t depthMode;
   int32_t cbSizeBase;
   int32_t minLodBase;
   int32_t uavSliceBase;
   uint32_t stage;
   uint32_t shaderId;
   uint32_t linkedOutputMask[4];
   uint32_t gsInputPrimitive;
   uint32_t gsOutputPrimitive;
   uint32_t gsMaxOutputVertices;
   uint32_t gsInstanceCount;
   bool gsHasInputPrimitive;
   bool gsHasOutputPrimitive;
   uint8_t streamCount;
   uint8_t streamMask;
   uint8_t activeStreams;
   uint32_t currentSection;
   uint32_t currentPhase;  // hull: 0 none, else the phase section
   uint32_t tessPartitioning;
   uint32_t tessOutputPrimitive;
   bool hasTessPartitioning;
   bool hasTessOutputPrimitive;
   bool hasTessDomain;
   uint32_t outputControlPoints;
   bool hasOutputControlPointCount;
   uint32_t phaseInstanceCount;  // fork and join counts reach 4096
   uint32_t hullInvocationIdVar;
   uint32_t hullControlPointVar;
   uint32_t phaseCount;
   uint8_t inPhaseFunction;
   uint8_t hasOutputControlPointDecl;
   uint32_t tessDomain;
   uint8_t forceEarlyTests;
   uint32_t samplePositionsVar;
   uint32_t samplePositionsConst;
   uint32_t localSize[3];
   T2SImmediate *immediates;  // pool Shim3DEmit, `immCapacity` entries
   uint32_t immediateCount;
   uint32_t immCapacity;
   uint32_t instructionNumber;
   uint32_t privatePtr[SPIRV_CLASS_COUNT];
   uint32_t storageCounterPtr;
   uint32_t workgroupUintPtr;
   uint32_t counterBlockPtr;
   uint32_t mainFunctionType;
   uint32_t helperFunctionType;
   uint32_t inputBoolPtr;
   uint32_t inputPtr[12];
   uint32_t outputPtr[12];
   uint32_t int4PairType;
   uint32_t uint4PairType;
   SPIRVConstantBuffer constantBuffers[16];
   SPIRVConstantBuffer extraConstants[SPIRV_EXTRA_CLASS_COUNT];
   uint32_t uniformFloat4Ptr;
   uint32_t uniformInt4Ptr;
   uint32_t pushFloat4Ptr;
   uint32_t pushInt4Ptr;
   uint32_t imageFloatPtr;
   uint32_t imageIntPtr;
   uint32_t imageUintPtr;
   uint32_t inputVertexCount;
   bool firstInstructionDone;
   bool mainEnded;
   bool functionReturned;
   bool subroutineStarted;
   bool inSubroutine;
   bool subroutineDefined[T2S_MAX_SUBROUTINES];
   // Interface (targi2spirvInterface.cpp).
   T2SIOTable io[T2S_TABLE_COUNT];
   uint8_t rasterizedStream;
   uint8_t noRasterizedStream;
   int32_t positionInputReg;
   uint32_t pointSizeVar;
   uint32_t pointCoordMask;
   uint32_t pointCoordVar;
   uint32_t tessOuterVar;
   uint32_t tessInnerVar;
   uint8_t tessLevelFlags;
   uint32_t vertexIdVar;
   uint32_t baseVertexVar;
   uint32_t instanceIdVar;
   uint32_t baseInstanceVar;
   uint32_t vertexIndexVar;     // raw VertexIndex for attribute fetch and capture
   uint32_t instanceIndexVar;   // raw InstanceIndex for attribute fetch
   uint32_t primitiveIdVar;
   uint32_t gsInvocationIdVar;
   uint32_t tessCoordVar;
   uint32_t sampleMaskInVar;
   uint32_t sampleMaskOutVar;
   uint32_t fragDepthVar;
   uint32_t globalInvocationIdVar;
   uint32_t workgroupIdVar;
   uint32_t localInvocationIdVar;
   uint32_t localInvocationIndexVar;
   uint32_t bufferAttribMask;
   uint8_t centerSampleInterpolation;
   uint32_t soRegisterMask;
   uint32_t wOneMask;
   uint8_t fragCoordCenter;
   uint8_t interpolation[32];
   uint32_t streamOutputMasks[4][4];
   uint8_t rasterizedSemantics[T2S_IO_COMPONENTS];
   uint32_t inputControlPointMask[4];
   uint32_t soRegisterMaskPerStream[4];
   uint32_t soDuplicateCount;  // entries of soDuplicates
   T2SSoTable *soTable;  // only during DeclareInterface
   uint32_t gsComponentsPerVertex;
   T2SBufferAttrib bufferAttribs[T2S_MAX_BUFFER_ATTRIBS];
   int8_t bufferAttribOfReg[32];  // entry index per input register, -1 none
   // Globals (targi2spirvGlobals.cpp).
   uint32_t samplerType;
   uint32_t samplerPtr;
   uint32_t samplerVars[16];
   uint32_t resourceImageVars[128];
   uint32_t resourceSampledVars[128];
   uint32_t resourceClass[128];
   uint8_t resourceImageType[128];
   uint16_t resourceStride[128];
   uint32_t uavVars[64];
   uint8_t uavImageType[64];
   uint32_t uavCounterVars[64];
   uint32_t uavClass[64];
   uint16_t uavStride[64];
   uint64_t coherentUavMask;
   T2STGSM *tgsmTable;  // pool Shim3DEmit, `tgsmCount` entries
   uint32_t tempArrayVar;
   T2STempx *tempxTable;  // pool Shim3DEmit, `tempxCount` entries
   uint32_t icbConst;
   uint32_t icbVar;
   uint32_t icbLength;
   uint32_t interfaceIdCount;
   uint32_t subroutineCount;
   uint8_t xfbEnabled;
   uint8_t usesDoubles;
   uint32_t floatToDoubleFn;
   uint32_t doubleToFloatFn;

   // Lists appended to and read only below their counts (interfaceIdCount,
   // subroutineCount, soDuplicateCount, phaseCount: a phase is cleared when
   // it is added): everything above is zeroed when the state is made, these
   // are not.
   T2SPhase phases[T2S_MAX_PHASES];
   uint32_t interfaceIds[T2S_MAX_INTERFACE_IDS];
   T2SSubroutine subroutines[T2S_MAX_SUBROUTINES];
   struct {
      uint32_t variable;
      uint8_t stream, reg, component;
   } soDuplicates[4 * SPIRV_SO_MAX_ENTRIES];
   // Written and read only with transform feedback on, which clears it first.
   T2SSoVar soVars[4][32][4];

   // The builder: initialised, or reset when a state is reused, apart from
   // the clearing above.
   SPIRVEmitContext emit;
};

// Records the failure; the call returns {null, 0}. Returns 0 so callers can
// `return T2S_Fail(st);` from id-returning functions.
uint32_t T2S_Fail(TARGI2SPIRVState *st);

// ------------------------------------------------------------ helpers

uint32_t T2S_Unary(TARGI2SPIRVState *st, uint32_t code, uint32_t cls, uint32_t a);
uint32_t T2S_Binary(TARGI2SPIRVState *st, uint32_t code, uint32_t cls, uint32_t a, uint32_t b);
uint32_t T2S_Ternary(TARGI2SPIRVState *st, uint32_t code, uint32_t cls, uint32_t a, uint32_t b,
                     uint32_t c);
uint32_t T2S_Quaternary(TARGI2SPIRVState *st, uint32_t op, uint32_t cls, uint32_t a, uint32_t b,
                        uint32_t c, uint32_t d);
uint32_t T2S_Shuffle(TARGI2SPIRVState *st, uint32_t cls, uint32_t v1, uint32_t v2, uint32_t s0,
                     uint32_t s1, uint32_t s2, uint32_t s3);
uint32_t T2S_SwizzleFloat4(TARGI2SPIRVState *st, uint32_t value, uint32_t swizzle);
uint32_t T2S_SwizzleFloat4IfNeeded(TARGI2SPIRVState *st, uint32_t value, uint32_t s0, uint32_t s1,
                                   uint32_t s2, uint32_t s3);
uint32_t T2S_ExtractComponents(TARGI2SPIRVState *st, uint32_t cls, uint32_t value, uint32_t first);
uint32_t T2S_Extract(TARGI2SPIRVState *st, uint32_t cls, uint32_t value, uint32_t component);
uint32_t T2S_Insert(TARGI2SPIRVState *st, uint32_t cls, uint32_t object, uint32_t composite,
                    uint32_t component);
uint32_t T2S_AccessChain(TARGI2SPIRVState *st, uint32_t pointerType, uint32_t base, uint32_t index1,
                         uint32_t index2);
uint32_t T2S_Load(TARGI2SPIRVState *st, uint32_t typeId, uint32_t pointer);
void T2S_Store(TARGI2SPIRVState *st, uint32_t pointer, uint32_t value);
uint32_t T2S_Bitcast(TARGI2SPIRVState *st, uint32_t cls, uint32_t value);
uint32_t T2S_Construct4(TARGI2SPIRVState *st, uint32_t cls, uint32_t a, uint32_t b, uint32_t c,
                        uint32_t d);
uint32_t T2S_Splat4(TARGI2SPIRVState *st, uint32_t cls, uint32_t scalar);
uint32_t T2S_SplatFloatBits(TARGI2SPIRVState *st, uint32_t scalarId);
uint32_t T2S_LoadUint3AsFloat4(TARGI2SPIRVState *st, uint32_t pointer);
uint32_t T2S_Select(TARGI2SPIRVState *st, uint32_t cls, uint32_t cond, uint32_t a, uint32_t b);
// A global variable in section 8 (initializer 0 = none).
uint32_t T2S_Variable(TARGI2SPIRVState *st, uint32_t pointerType, uint32_t storageClass,
                      uint32_t initializer);
uint32_t T2S_PointerType(TARGI2SPIRVState *st, uint32_t storageClass, uint32_t typeId);
void T2S_AddInterfaceId(TARGI2SPIRVState *st, uint32_t variable);
void T2S_Decorate(TARGI2SPIRVState *st, uint32_t target, uint32_t decoration);
void T2S_Decorate1(TARGI2SPIRVState *st, uint32_t target, uint32_t decoration, uint32_t value);
void T2S_DecorateBinding(TARGI2SPIRVState *st, uint32_t variable, uint32_t set, uint32_t binding);
void T2S_DecorateLocation(TARGI2SPIRVState *st, uint32_t variable, uint32_t location,
                          uint32_t component);
uint32_t T2S_CallDoubleToFloatHelper(TARGI2SPIRVState *st, uint32_t value);
uint32_t T2S_CallFloatToDoubleHelper(TARGI2SPIRVState *st, uint32_t value);
void T2S_StorePointSizeOne(TARGI2SPIRVState *st);
uint32_t T2S_ResourceDimensionForKey(const SPIRVVariantKey *key, const TARGIScanInfo *scan,
                                     uint32_t resource);
// A relative index checked against `length` (unsigned, so negative indices
// fail): `safe` is the index, or 0 when it is out of bounds; `inBounds` the
// bool test. Loads through `safe` and select zero unless `inBounds`; stores
// run inside a selection on `inBounds`.
struct T2SCheckedIndex {
   uint32_t safe;
   uint32_t inBounds;  // 0 when the index is a constant in bounds
};
T2SCheckedIndex T2S_CheckIndex(TARGI2SPIRVState *st, uint32_t index, uint32_t length);
uint32_t T2S_AndBool(TARGI2SPIRVState *st, uint32_t a, uint32_t b);
// float4(0) unless `inBounds` (0 = always in bounds).
uint32_t T2S_ZeroUnless(TARGI2SPIRVState *st, uint32_t inBounds, uint32_t value);
uint32_t T2S_NClamp01(TARGI2SPIRVState *st, uint32_t cls, uint32_t value);
uint32_t T2S_DescriptorSet(const TARGI2SPIRVState *st);
bool T2S_NvidiaClampWorkaround(void);

// Whether a register file exists in the stage (system values, depth and
// coverage outputs, control points); a guest program naming it elsewhere is
// refused.
bool T2S_FileAllowed(uint32_t stage, uint32_t file);

// ------------------------------------------------------------ settings

bool T2S_SettingValidate(void);
bool T2S_SettingAvoidLocationConflict(void);
const char *T2S_SettingLibrary(void);

// The validation of step 14: SPIRVDebug_Validate. Tests may replace it;
// null restores it.
typedef bool (*T2SValidateFn)(const uint32_t *words, uint32_t wordCount, uint32_t targetVersion);
void TARGI2SPIRV_SetValidateHook(T2SValidateFn fn);

// ------------------------------------------------------------ frame

void T2S_EndPhaseFunction(TARGI2SPIRVState *st);

// ------------------------------------------------------------ globals

void T2S_TranslateDeclaration(TARGI2SPIRVState *st, const TARGIToken *t);
void T2S_TranslateImmediates(TARGI2SPIRVState *st, const TARGIToken *t);
void T2S_DeclareGlobals(TARGI2SPIRVState *st);
uint32_t T2S_ReturnTypeClass(uint32_t returnType);  // base class, T2S_NO_CLASS for 7 and 8

// ------------------------------------------------------------ interface

void T2S_ResetInterface(TARGI2SPIRVState *st);
void T2S_DeclareInterface(TARGI2SPIRVState *st);
void T2S_AfterInterface(TARGI2SPIRVState *st);
uint32_t T2S_DeclareBuiltInVariable(TARGI2SPIRVState *st, uint32_t builtIn, uint32_t cls,
                                    uint32_t storageClass);
uint32_t T2S_VertexIndexVar(TARGI2SPIRVState *st);
uint32_t T2S_BaseVertexVar(TARGI2SPIRVState *st);
uint32_t T2S_PrimitiveIdVar(TARGI2SPIRVState *st);
uint32_t T2S_IndexValue(TARGI2SPIRVState *st, int32_t offset, bool relative, uint32_t addrWord,
                        uint32_t addrSecond);

struct T2SResolved {
   uint32_t table;
   uint32_t vertexIndex;  // int id, 0 = none
   uint32_t rangeIndex;   // int id, 0 = none
   bool vertexRelative;   // the vertex index comes from a register
};
// Operand words of a source (`isSrc`) or destination record.
bool T2S_ResolveIORegister(TARGI2SPIRVState *st, const uint32_t *rec, bool isSrc, uint32_t file,
                           int32_t reg, uint32_t component, T2SResolved *out);
uint32_t T2S_AccessIndexedIORegister(TARGI2SPIRVState *st, uint32_t table, uint32_t vertexIndex,
                                     uint32_t rangeIndex, int32_t reg);
uint32_t T2S_LoadIORegister(TARGI2SPIRVState *st, uint32_t table, uint32_t vertexIndex, int32_t reg,
                            uint32_t swizzle, uint32_t mask);
void T2S_StoreIORegister(TARGI2SPIRVState *st, uint32_t value, uint32_t table, uint32_t vertexIndex,
                         int32_t reg, uint32_t mask);
void T2S_CopyRangeArrayFromInputs(TARGI2SPIRVState *st, uint32_t table);
void T2S_FlushRangeArrayToOutputs(TARGI2SPIRVState *st, uint32_t table, uint32_t vertexIndex);
// EVAL_CENTROID (mode 0), EVAL_SAMPLE_INDEX (1, operand: the int sample)
// and EVAL_SNAPPED (2, operand: the float2 offset) of an input register.
uint32_t T2S_EvalInput(TARGI2SPIRVState *st, int32_t reg, uint32_t mode, uint32_t operand);
uint32_t T2S_LoadIndexedArrayElement(TARGI2SPIRVState *st, uint32_t variable, uint32_t length,
                                     uint32_t cls, const uint32_t *rec, bool isSrc);

// ------------------------------------------------------------ stream output

void T2S_FindLocForSoVars(TARGI2SPIRVState *st);
void T2S_DeclareStreamOutOutputs(TARGI2SPIRVState *st, uint32_t capturedMask, uint32_t stream,
                                 uint32_t reg, bool grouped);
void T2S_DecorateXfb(TARGI2SPIRVState *st, uint32_t variable, uint32_t buffer, uint32_t byteOffset,
                     uint32_t stream);
void T2S_DeclareStreamOutDuplicates(TARGI2SPIRVState *st, uint32_t streams);
void T2S_EmitDuplicateCopies(TARGI2SPIRVState *st, uint32_t stream);
const T2SSoRecord *T2S_SoRecord(const TARGI2SPIRVState *st, uint32_t stream, uint32_t reg);
void T2S_EmitStreamCopies(TARGI2SPIRVState *st, uint32_t stream);

// ------------------------------------------------------------ operands

uint32_t T2S_LoadSrcOperand(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t src);
void T2S_StoreDstOperand(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t dst, uint32_t value,
                         bool saturate, bool isDouble);
void T2S_StoreMasked(TARGI2SPIRVState *st, uint32_t pointer, uint32_t mask, uint32_t value);

// ------------------------------------------------------------ instructions

void T2S_TranslateInstruction(TARGI2SPIRVState *st, const TARGIToken *t);
// Arithmetic, comparisons and conversions; false for other opcodes.
bool T2S_TranslateArithmetic(TARGI2SPIRVState *st, const TARGIToken *t);
// Resource, sampler, UAV, shared-memory and sample-query opcodes; false
// for other opcodes.
bool T2S_TranslateResource(TARGI2SPIRVState *st, const TARGIToken *t);
// Double-precision opcodes but DMOV; false for other opcodes.
bool T2S_TranslateDouble(TARGI2SPIRVState *st, const TARGIToken *t);
void T2S_EndMainFunction(TARGI2SPIRVState *st);
// Whether every subroutine that a call names was defined.
bool T2S_SubroutinesComplete(const TARGI2SPIRVState *st);
