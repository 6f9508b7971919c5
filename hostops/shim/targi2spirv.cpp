// TARGI-to-SPIR-V translator: the entry, the token walk (properties,
// sections and hull-shader phases), the module header, the common types,
// the entry point and execution modes, and the final assembly.
#include <spirv/unified1/spirv.hpp>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostops/shim/targi2spirvInt.h"
#include "lib/targi/targiOpcodes.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"
#include "public/qelConfig.h"
#include "public/spirvDebug.h"

namespace {

// Turns one TARGI program into a SPIR-V module. TARGI2SPIRV_Translate fills a state from the scan
// and the variant key, PreWalk checks the tokens and looks for doubles, the common types and the
// main function are opened, and Walk hands each token to the declaration, property, section or
// instruction code. Capabilities and the interface wait for the first instruction, because they
// depend on the properties read before it. Errors set st->failed, which stops the walk and gives
// an empty result. The entry point and execution modes come last, as they need what the walk
// collected.
constexpr uint32_t kCode = SPIRV_SECTION_CODE;
constexpr uint32_t kHeader = SPIRV_SECTION_HEADER;
constexpr uint32_t kModes = SPIRV_SECTION_EXECUTION_MODE;

// Indexed by the stage number, in the same order as kStageNames; a change to the stage numbering
// has to be made in both tables.
constexpr uint32_t kExecutionModels[6] = {
   spv::ExecutionModelVertex,
   spv::ExecutionModelFragment,
   spv::ExecutionModelGeometry,
   spv::ExecutionModelTessellationControl,
   spv::ExecutionModelTessellationEvaluation,
   spv::ExecutionModelGLCompute,
};
// Each name is exactly four characters, because TARGI2SPIRV_Translate passes a fixed length of 4
// when it writes the string.
constexpr const char *kStageNames[6] = {"VERT", "FRAG", "GEOM", "HULL", "DOMA", "COMP"};

// GS input primitive (TARGI) to execution mode.
uint32_t InputPrimitiveMode(uint32_t prim)
{
   // Entries 5 to 10 are the patch primitives with 1 to 6 control points, which get the mode with
   // the same vertex count. SPIR-V has no five-vertex input primitive, so entry 9 uses Triangles.
   // Larger patches fall through to Triangles below.
   static constexpr uint32_t kModesByPrim[11] = {
      spv::ExecutionModeInputPoints,        spv::ExecutionModeInputLines,
      spv::ExecutionModeTriangles,          spv::ExecutionModeInputLinesAdjacency,
      spv::ExecutionModeInputTrianglesAdjacency,
      spv::ExecutionModeInputPoints,        spv::ExecutionModeInputLines,
      spv::ExecutionModeTriangles,          spv::ExecutionModeInputLinesAdjacency,
      spv::ExecutionModeTriangles,          spv::ExecutionModeInputTrianglesAdjacency,
   };
   return prim < 11 ? kModesByPrim[prim] : (uint32_t)spv::ExecutionModeTriangles;
}

// These flags are process-wide, so each message appears once and not once per shader.
bool gDynamicLinkingLogged = false;
bool gValidationSkipLogged = false;
T2SValidateFn gValidate = SPIRVDebug_Validate;

void Capability(TARGI2SPIRVState *st, uint32_t cap)
{
   SPIRVEmit_Op1(&st->emit, kHeader, spv::OpCapability, cap);
}

// Modes name the entry function by id, so they can be written although the OpEntryPoint itself is
// emitted only at the end of the translation.
void Mode(TARGI2SPIRVState *st, uint32_t mode)
{
   SPIRVEmit_Op2(&st->emit, kModes, spv::OpExecutionMode, st->emit.entryFunctionId, mode);
}

void Mode1(TARGI2SPIRVState *st, uint32_t mode, uint32_t value)
{
   SPIRVEmit_Op3(&st->emit, kModes, spv::OpExecutionMode, st->emit.entryFunctionId, mode, value);
}

// One translation state per thread is kept between translations (general
// heap), with its builder's section buffers and constant slots: a state and
// a builder made for every program cost more than translating a small one.
// A translation that finds it taken (one that stopped half-way) makes its
// own and frees it.
struct KeptState {
   // Created by the first translation on the thread and then reused. It stays null until TakeState
   // has run once.
   TARGI2SPIRVState *state = nullptr;
   bool busy = false;
   // Runs at thread exit. The builder's own buffers have to go before the block that holds the
   // builder.
   ~KeptState()
   {
      if (state != nullptr) {
         SPIRVEmit_Destroy(&state->emit);
         std::free(state);
      }
   }
};
thread_local KeptState tKept;

// A state whose fields up to the lists are zero and whose builder is empty.
TARGI2SPIRVState *TakeState()
{
   TARGI2SPIRVState *st;
   // The kept state is reused only when no translation on this thread holds it. If it is busy, the
   // branch below makes a private one, which FreeState recognises because its address differs from
   // tKept.state.
   if (!tKept.busy && tKept.state != nullptr) {
      st = tKept.state;
      SPIRVEmit_Reset(&st->emit, true);
   } else {
      st = static_cast<TARGI2SPIRVState *>(std::malloc(sizeof(TARGI2SPIRVState)));
      if (st == nullptr) {
         Panic("targi2spirv: out of memory for the translation state\n");
      }
      SPIRVEmit_Init(&st->emit, true);
      // Only an idle slot adopts the new state. With the slot busy, overwriting it would lose the
      // state that is still held there.
      if (!tKept.busy) {
         tKept.state = st;
      }
   }
   if (st == tKept.state) {
      tKept.busy = true;
   }
   // Clears the fields before `phases` only. This runs after the builder was set up, so the
   // builder must lie at or behind `phases` in the struct, or its buffers would be wiped here. A
   // new field that must start at zero belongs before `phases`.
   std::memset(st, 0, offsetof(TARGI2SPIRVState, phases));
   return st;
}

// Ends what TakeState began and must run once on each way out of a translation. The tables go back
// to their pool in both cases; only the state and builder are treated differently. The kept state
// is emptied and marked free again, a private one is destroyed.
void FreeState(TARGI2SPIRVState *st)
{
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, st->tgsmTable);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, st->tempxTable);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, st->immediates);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, st->soTable);
   if (st == tKept.state) {
      // Nothing stays in pool Shim3DEmit.
      SPIRVEmit_Reset(&st->emit, false);
      tKept.busy = false;
   } else {
      SPIRVEmit_Destroy(&st->emit);
      std::free(st);
   }
}

// "Tarsin TARGI Translator (shader <id>)" into `out`; returns its length.
uint32_t GeneratorName(uint32_t shaderId, char (&out)[64])
{
   static constexpr char kPrefix[] = "Tarsin TARGI Translator (shader ";
   uint32_t n = sizeof kPrefix - 1;
   std::memcpy(out, kPrefix, n);
   // Ten digits are enough for the largest 32-bit id, 4294967295. With the 32 characters of the
   // prefix, the bracket and the terminator that makes 44 bytes at most, inside the 64 of `out`.
   char digits[10];
   uint32_t count = 0;
   // Digits come out lowest first, so 305 is stored as 5, 0, 3 and copied backwards below. The
   // do-while makes id 0 print as "0" and not as nothing.
   do {
      digits[count++] = char('0' + shaderId % 10);
      shaderId /= 10;
   } while (shaderId != 0);
   while (count > 0) {
      out[n++] = digits[--count];
   }
   out[n++] = ')';
   out[n] = '\0';
   return n;
}

// Turns the highest index used in a register file into a count: a negative value means the file is
// unused and gives 0, index 3 gives 4. Gaps below the highest index are counted too.
uint32_t HighestPlusOne(const TARGIScanInfo *scan, uint32_t file)
{
   int32_t h = scan->highestIndex[file];
   return h < 0 ? 0 : (uint32_t)h + 1;
}

// A first walk: every token decodes within the program, there is at least
// one instruction, and whether any double-precision work occurs.
bool PreWalk(TARGI2SPIRVState *st, const TARGIProgram *program)
{
   TARGIReader r;
   if (!TARGIParse_InitBounded(&r, program, TARGIFormat_ProgramLength(program))) {
      return false;
   }
   uint32_t instructions = 0;
   while (!TARGIParse_AtEnd(&r)) {
      if (!TARGIParse_Next(&r)) {
         return false;
      }
      const TARGIToken &t = r.token;
      switch (TARGIToken_Kind(t)) {
      case TARGI_TOKEN_INSTR: {
         uint32_t op = TARGIFormat_InstrOpcode(t.first);
         // Refusing unknown opcodes here means that the opcode lookups made later in the real walk
         // stay within the known range.
         if (op >= TARGI_OP_COUNT) {
            return false;
         }
         if (TARGIOpcodes_IsDouble(op)) {
            // Has to be known before DeclareCommonTypes and WriteModuleHeader run, since both
            // decide on the 64-bit types and capabilities from it, long before the walk reaches
            // the double instruction itself.
            st->usesDoubles = 1;
         }
         instructions++;
         break;
      }
      case TARGI_TOKEN_IMM:
         if (TARGIFormat_ImmType(t.first) == TARGI_IMM_DOUBLE) {
            st->usesDoubles = 1;
         }
         break;
      case TARGI_TOKEN_DCL:
      case TARGI_TOKEN_PROPERTY:
      case TARGI_TOKEN_SECTION:
         break;
      // Any other token kind refuses the program, which is why the default case in Walk cannot be
      // reached.
      default:
         return false;
      }
   }
   TARGIParse_Cleanup(&r);
   // A program without instructions would never trigger FirstInstruction, so it would have no
   // capabilities and no interface; it is refused here.
   return instructions != 0;
}

// Declares the types and pointer types that the rest of the translator looks up in the state by
// class. It runs after PreWalk, which sets usesDoubles, and after the register counts are filled
// in. SPIR-V wants a type defined before it is used, so scalar and vector types come before the
// pointers, structs and function types built on them.
void DeclareCommonTypes(TARGI2SPIRVState *st)
{
   SPIRVEmitContext *e = &st->emit;
   const SPIRVTranslateOptions *o = st->options;
   e->voidTypeId = SPIRVEmit_NewId(e);
   SPIRVEmit_Op1(e, SPIRV_SECTION_BASE_TYPES, spv::OpTypeVoid, e->voidTypeId);
   // The 64-bit types exist only if the program works with doubles and the device has them.
   // Otherwise their ids stay 0, and the loop below then makes no private pointer for them.
   if (st->usesDoubles && o->hasFloat64) {
      e->typeIds[SPIRV_CLASS_DOUBLE] = SPIRVEmit_NewId(e);
      SPIRVEmit_Op2(e, SPIRV_SECTION_BASE_TYPES, spv::OpTypeFloat, e->typeIds[SPIRV_CLASS_DOUBLE],
                    64);
   }
   if (st->usesDoubles && o->hasInt64) {
      e->typeIds[SPIRV_CLASS_UINT64] = SPIRVEmit_NewId(e);
      SPIRVEmit_Op3(e, SPIRV_SECTION_BASE_TYPES, spv::OpTypeInt, e->typeIds[SPIRV_CLASS_UINT64], 64,
                    0);
   }
   SPIRVEmit_DeclareBaseTypes(e, false, nullptr);
   for (uint32_t c = 0; c < SPIRV_CLASS_COUNT; c++) {
      if (e->typeIds[c] != 0) {
         st->privatePtr[c] = T2S_PointerType(st, T2S_SC_PRIVATE, e->typeIds[c]);
      }
   }
   if (st->tgsmCount > 0) {
      st->workgroupUintPtr = T2S_PointerType(st, T2S_SC_WORKGROUP, e->typeIds[SPIRV_CLASS_UINT]);
   }
   // A counter is reached through a struct with a single uint at offset 0. SPIR-V asks for an
   // explicit Offset on the members and a Block decoration on the struct when it is used as a
   // storage buffer.
   if (st->scan->viewCounters != 0) {
      uint32_t member = e->typeIds[SPIRV_CLASS_UINT];
      uint32_t block = SPIRVEmit_TypeStruct(e, SPIRV_SECTION_GLOBALS, 1, &member);
      SPIRVEmit_Op4(e, SPIRV_SECTION_ANNOTATIONS, spv::OpMemberDecorate, block, 0,
                    spv::DecorationOffset, 0);
      T2S_Decorate(st, block, spv::DecorationBlock);
      st->counterBlockPtr = T2S_PointerType(st, T2S_SC_STORAGE_BUFFER, block);
      st->storageCounterPtr = T2S_PointerType(st, T2S_SC_STORAGE_BUFFER, member);
   }
   st->uniformFloat4Ptr = T2S_PointerType(st, T2S_SC_UNIFORM, e->typeIds[SPIRV_CLASS_FLOAT4]);
   st->uniformInt4Ptr = T2S_PointerType(st, T2S_SC_UNIFORM, e->typeIds[SPIRV_CLASS_INT4]);
   st->pushFloat4Ptr = T2S_PointerType(st, T2S_SC_PUSH_CONSTANT, e->typeIds[SPIRV_CLASS_FLOAT4]);
   st->pushInt4Ptr = T2S_PointerType(st, T2S_SC_PUSH_CONSTANT, e->typeIds[SPIRV_CLASS_INT4]);
   if (st->key->uavMask != 0) {
      st->imageFloatPtr = T2S_PointerType(st, T2S_SC_IMAGE, e->typeIds[SPIRV_CLASS_FLOAT]);
      st->imageIntPtr = T2S_PointerType(st, T2S_SC_IMAGE, e->typeIds[SPIRV_CLASS_INT]);
      st->imageUintPtr = T2S_PointerType(st, T2S_SC_IMAGE, e->typeIds[SPIRV_CLASS_UINT]);
   }
   st->mainFunctionType = SPIRVEmit_NewId(e);
   SPIRVEmit_Op2(e, SPIRV_SECTION_BASE_TYPES, spv::OpTypeFunction, st->mainFunctionType,
                 e->voidTypeId);
   // A function that takes one float4 and returns one: the operands after the id are the return
   // type and the parameter type.
   st->helperFunctionType = SPIRVEmit_NewId(e);
   SPIRVEmit_Op3(e, SPIRV_SECTION_BASE_TYPES, spv::OpTypeFunction, st->helperFunctionType,
                 e->typeIds[SPIRV_CLASS_FLOAT4], e->typeIds[SPIRV_CLASS_FLOAT4]);
   // Covers class ids 0 to 11, so the classes with these numbers must all have a type by now. Bool
   // lies outside this loop and gets its own input pointer; there is no output pointer for it.
   for (uint32_t c = 0; c < 12; c++) {
      st->inputPtr[c] = T2S_PointerType(st, T2S_SC_INPUT, e->typeIds[c]);
   }
   st->inputBoolPtr = T2S_PointerType(st, T2S_SC_INPUT, e->typeIds[SPIRV_CLASS_BOOL]);
   for (uint32_t c = 0; c < 12; c++) {
      st->outputPtr[c] = T2S_PointerType(st, T2S_SC_OUTPUT, e->typeIds[c]);
   }
   // Instructions such as OpUMulExtended and OpIAddCarry return a struct of two equal members.
   // These two types are the result types that the arithmetic code names for them.
   uint32_t i4[2] = {e->typeIds[SPIRV_CLASS_INT4], e->typeIds[SPIRV_CLASS_INT4]};
   st->int4PairType = SPIRVEmit_TypeStruct(e, SPIRV_SECTION_BASE_TYPES, 2, i4);
   uint32_t u4[2] = {e->typeIds[SPIRV_CLASS_UINT4], e->typeIds[SPIRV_CLASS_UINT4]};
   st->uint4PairType = SPIRVEmit_TypeStruct(e, SPIRV_SECTION_BASE_TYPES, 2, u4);
}

// One test shared by the capability and the extension, so that neither is declared without the
// other.
bool UsesDemotion(const TARGI2SPIRVState *st)
{
   return st->options->hasDemoteToHelper && st->scan->discard;
}

// Writes the start of the module in the order SPIR-V prescribes: capabilities, then extensions,
// then the instruction set import, then the memory model. They share one section that is filled by
// appending, so a new capability must go above the first extension.
void WriteModuleHeader(TARGI2SPIRVState *st)
{
   SPIRVEmitContext *e = &st->emit;
   const SPIRVTranslateOptions *o = st->options;
   SPIRVEmit_WriteHeader(e, 0x00010300, 0x1234);
   Capability(st, spv::CapabilityShader);
   Capability(st, spv::CapabilitySampledCubeArray);
   Capability(st, spv::CapabilityImageBuffer);
   Capability(st, spv::CapabilityImageGatherExtended);
   Capability(st, spv::CapabilityImageQuery);
   if (st->uavCount > 0) {
      Capability(st, spv::CapabilityImageCubeArray);
      Capability(st, spv::CapabilityStorageImageExtendedFormats);
   }
   if (st->usesDoubles && o->hasFloat64) {
      Capability(st, spv::CapabilityFloat64);
   }
   if (st->usesDoubles && o->hasInt64) {
      Capability(st, spv::CapabilityInt64);
   }
   if (st->xfbEnabled) {
      Capability(st, spv::CapabilityTransformFeedback);
   }
   if (o->preserveDenorms) {
      Capability(st, spv::CapabilityDenormPreserve);
   }
   switch (st->stage) {
   case T2S_VERT:
      Capability(st, spv::CapabilityClipDistance);
      Capability(st, spv::CapabilityCullDistance);
      Capability(st, spv::CapabilityDrawParameters);
      break;
   case T2S_FRAG:
      // OpDPdxCoarse and its relatives, which the arithmetic part emits, need DerivativeControl;
      // interpolation at a chosen position needs InterpolationFunction. Both are declared for
      // every fragment shader, whether or not it uses them.
      if (UsesDemotion(st)) {
         Capability(st, spv::CapabilityDemoteToHelperInvocationEXT);
      }
      Capability(st, spv::CapabilityDerivativeControl);
      Capability(st, spv::CapabilityGeometry);
      if (st->scan->perSampleInput) {
         Capability(st, spv::CapabilitySampleRateShading);
      }
      Capability(st, spv::CapabilityMultiViewport);
      Capability(st, spv::CapabilityInterpolationFunction);
      break;
   case T2S_GEOM:
      Capability(st, spv::CapabilityClipDistance);
      Capability(st, spv::CapabilityCullDistance);
      Capability(st, spv::CapabilityMultiViewport);
      Capability(st, spv::CapabilityGeometry);
      Capability(st, spv::CapabilityGeometryPointSize);
      if (st->streamCount > 1) {
         Capability(st, spv::CapabilityGeometryStreams);
      }
      break;
   case T2S_HULL:
   case T2S_DOMA:
      Capability(st, spv::CapabilityTessellation);
      break;
   default:
      break;
   }
   // One bit set in any of the four mask words is enough to need the capability.
   const uint32_t *lod = st->key->minLodMask;
   if ((lod[0] | lod[1] | lod[2] | lod[3]) != 0) {
      Capability(st, spv::CapabilityMinLod);
   }
   if (o->signedZeroInfNanPreserve) {
      Capability(st, spv::CapabilitySignedZeroInfNanPreserve);
   }
   if (UsesDemotion(st)) {
      SPIRVEmit_Extension(e, "SPV_EXT_demote_to_helper_invocation");
   }
   if (o->signedZeroInfNanPreserve) {
      SPIRVEmit_Extension(e, "SPV_KHR_float_controls");
   }
   e->glslStd450Id = SPIRVEmit_ExtInstImport(e, "GLSL.std.450", false);
   SPIRVEmit_Op2(e, kHeader, spv::OpMemoryModel, spv::AddressingModelLogical,
                 spv::MemoryModelGLSL450);
}

// The properties the stage needs before anything can be declared.
bool StagePropertiesComplete(const TARGI2SPIRVState *st)
{
   // The values are later used as table indices in WriteExecutionModes. Zero is a valid index, so
   // a property that was left out would silently pick the first entry; the has-flags tell
   // "missing" from "zero". A geometry shader whose vertex limit is 0 is refused too.
   switch (st->stage) {
   case T2S_GEOM:
      return st->gsHasInputPrimitive && st->gsHasOutputPrimitive && st->gsMaxOutputVertices != 0;
   case T2S_HULL:
      return st->hasTessDomain && st->hasTessPartitioning && st->hasTessOutputPrimitive &&
             st->hasOutputControlPointCount;
   case T2S_DOMA:
      return st->hasTessDomain;
   default:
      return true;
   }
}

// Components a geometry shader writes per vertex: its output components
// with a used semantic, over all streams.
uint32_t GSComponentsPerVertex(const TARGI2SPIRVState *st)
{
   uint32_t n = 0;
   for (uint32_t r = 0; r < 32; r++) {
      for (uint32_t c = 0; c < 4; c++) {
         // Counts single components, not registers: an output register with only x and y in use
         // adds 2.
         if (st->scan->outputSemantics[r][c] != TARGI_SCAN_NO_SEMANTIC) {
            n++;
         }
      }
   }
   return n;
}

// Lowers the declared vertex count until the output fits the device's total component limit. It
// must run before WriteExecutionModes, which writes gsMaxOutputVertices as OutputVertices.
void GSOutputBudget(TARGI2SPIRVState *st)
{
   static LogThrottle throttles[3];
   uint32_t perVertex = GSComponentsPerVertex(st);
   st->gsComponentsPerVertex = perVertex;
   uint32_t limit = st->options->maxGeometryTotalOutputComponents;
   // The product is taken in 64 bits so that a large vertex count cannot wrap and pass the test. A
   // shader without outputs leaves here as well, which keeps the divisions below away from zero.
   if (perVertex == 0 || (uint64_t)perVertex * st->gsMaxOutputVertices <= limit) {
      return;
   }
   WarningThrottled(&throttles[0], "Max GS vertices = %u\n", st->gsMaxOutputVertices);
   WarningThrottled(&throttles[1], "Components/vertex = %u\n", perVertex);
   WarningThrottled(&throttles[2], "Max components/invocation = %u\n", limit);
   // With one stream the count is cut to what fits: 32 components, 40 vertices and a limit of 1024
   // give 1280, so 1024 / 32 = 32 vertices remain. With several streams the count is cut only
   // beyond twice the limit, and then to that doubled budget; 40 vertices would stay.
   if (st->streamCount <= 1) {
      st->gsMaxOutputVertices = limit / perVertex;
   } else if ((uint64_t)perVertex * st->gsMaxOutputVertices > 2ull * limit) {
      st->gsMaxOutputVertices = (uint32_t)((2ull * limit) / perVertex);
   }
   if (st->gsMaxOutputVertices == 0) {
      T2S_Fail(st);  // not even one vertex fits
   }
}

// Called by Walk once, just before the first instruction is translated. Everything that depends on
// the properties is settled here in a fixed order: completeness check, geometry budget, header,
// globals, interface. A failure in between ends it at once, so the later steps can count on the
// earlier ones.
void FirstInstruction(TARGI2SPIRVState *st)
{
   st->firstInstructionDone = true;
   if (!StagePropertiesComplete(st)) {
      T2S_Fail(st);
      return;
   }
   if (st->stage == T2S_HULL) {
      st->hullInvocationIdVar =
         T2S_DeclareBuiltInVariable(st, spv::BuiltInInvocationId, SPIRV_CLASS_INT, T2S_SC_INPUT);
      // A private int that starts at 0, next to the real InvocationId input.
      st->hullControlPointVar = T2S_Variable(st, st->privatePtr[SPIRV_CLASS_INT], T2S_SC_PRIVATE,
                                             SPIRVEmit_ConstantInt(&st->emit, 0));
   }
   if (st->stage == T2S_GEOM) {
      GSOutputBudget(st);
   }
   WriteModuleHeader(st);
   T2S_DeclareGlobals(st);
   if (st->failed) {
      return;
   }
   T2S_DeclareInterface(st);
   if (st->failed) {
      return;
   }
   T2S_AfterInterface(st);
}

// Stores a property in the state for later use; nothing is emitted here. The range checks matter
// beyond this function, because WriteExecutionModes uses the stored values as table indices
// without testing them again.
void TranslateProperty(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t id = TARGIFormat_PropertyId(t->first);
   // A property without a value counts as 0, which several cases below then turn into 1.
   uint32_t v = t->propCount > 0 ? t->propValues[0] : 0;
   const SPIRVTranslateOptions *o = st->options;
   switch (id) {
   case TARGI_PROP_GS_INPUT_PRIMITIVE:
      if (v >= TARGI_PRIM_COUNT) {
         T2S_Fail(st);
         return;
      }
      st->gsInputPrimitive = v;
      st->gsHasInputPrimitive = true;
      // Patch primitives start at 5 and carry their control point count in the number: 5 - 4 = 1
      // point, 10 - 4 = 6 points. The five values below them have fixed vertex counts in the
      // table.
      if (v >= TARGI_PRIM_PATCH_1) {
         st->inputVertexCount = v - 4;
      } else {
         static constexpr uint32_t kCounts[5] = {1, 2, 3, 4, 6};
         st->inputVertexCount = kCounts[v];
      }
      break;
   case TARGI_PROP_GS_OUTPUT_PRIMITIVE: {
      // The stream is an optional second value. streamCount ends up as the highest stream plus
      // one, whatever the order: streams 2 and then 0 leave it at 3. The primitive is shared by
      // all streams, so the last one given stays.
      uint32_t stream = t->propCount > 1 ? t->propValues[1] : 0;
      if (v >= TARGI_TOPO_COUNT || stream >= TARGI_STREAM_COUNT) {
         T2S_Fail(st);
         return;
      }
      st->gsOutputPrimitive = v;
      st->gsHasOutputPrimitive = true;
      if (stream + 1 > st->streamCount) {
         st->streamCount = (uint8_t)(stream + 1);
      }
      break;
   }
   case TARGI_PROP_GS_MAX_OUTPUT_VERTICES:
      st->gsMaxOutputVertices = v;
      // A count above the device limit is lowered with a warning and does not refuse the shader.
      // GSOutputBudget may lower it further.
      if (v > o->maxGeometryOutputVertices) {
         Warning("targi2spirv: Geometry output vertices (%u) are greater than device limits allow "
                 "for geometry output vertices (%u)\n",
                 v, o->maxGeometryOutputVertices);
         st->gsMaxOutputVertices = o->maxGeometryOutputVertices;
      }
      break;
   case TARGI_PROP_INPUT_CONTROL_POINT_COUNT:
      if (v > 32) {
         T2S_Fail(st);
         return;
      }
      st->inputVertexCount = v == 0 ? 1 : v;
      break;
   case TARGI_PROP_OUTPUT_CONTROL_POINT_COUNT:
      if (v > 32) {
         T2S_Fail(st);
         return;
      }
      st->outputControlPoints = v == 0 ? 1 : v;
      st->hasOutputControlPointCount = true;
      break;
   case TARGI_PROP_TESS_DOMAIN:
      if (v >= TARGI_DOMAIN_COUNT) {
         T2S_Fail(st);
         return;
      }
      st->tessDomain = v;
      st->hasTessDomain = true;
      break;
   case TARGI_PROP_TESS_PARTITIONING:
      if (v >= TARGI_PARTITION_COUNT) {
         T2S_Fail(st);
         return;
      }
      st->tessPartitioning = v;
      st->hasTessPartitioning = true;
      break;
   case TARGI_PROP_TESS_OUTPUT_PRIMITIVE:
      if (v >= TARGI_TESSOUT_COUNT) {
         T2S_Fail(st);
         return;
      }
      st->tessOutputPrimitive = v;
      st->hasTessOutputPrimitive = true;
      break;
   case TARGI_PROP_HS_FORK_INSTANCE_COUNT:
   case TARGI_PROP_HS_JOIN_INSTANCE_COUNT:
      // Belongs to the phase that is open now. T2S_EndPhaseFunction reads it when that phase
      // closes.
      st->phaseInstanceCount = v;
      break;
   case TARGI_PROP_GS_INSTANCE_COUNT:
      st->gsInstanceCount = v == 0 ? 1 : v;
      break;
   case TARGI_PROP_FORCE_EARLY_DEPTH_STENCIL:
      st->forceEarlyTests = 1;
      break;
   case TARGI_PROP_THREAD_GROUP_COUNT:
      for (uint32_t i = 0; i < 3; i++) {
         // Dimensions that the token leaves out are 1.
         st->localSize[i] = i < t->propCount ? t->propValues[i] : 1;
      }
      break;
   // Accepted without effect, so that programs carrying them are not refused by the default case.
   case TARGI_PROP_HS_MAX_TESS_FACTOR:
   case TARGI_PROP_INDEX_RANGE:
   case TARGI_PROP_FS_KIND:
   case TARGI_PROP_REFACTORING_ALLOWED:
   case TARGI_PROP_ENABLE_RAW_AND_STRUCTURED_BUFFERS:
   case TARGI_PROP_ENABLE_DOUBLE_PRECISION_FLOAT_OPS:
      break;
   default:
      T2S_Fail(st);  // property 19 or above
      break;
   }
}

// Starts a new program section. Each hull-shader phase becomes a function of its own, and a phase
// has no end token that this function relies on: the start of the next section closes the one
// still open.
void TranslateSection(TARGI2SPIRVState *st, uint32_t section)
{
   SPIRVEmitContext *e = &st->emit;
   // Must come before currentSection changes, because T2S_EndPhaseFunction reads the old section
   // to choose the instance count.
   if (st->inPhaseFunction) {
      T2S_EndPhaseFunction(st);
      if (st->failed) {
         return;  // a construct left open in the phase: its section stays in the slot
      }
   }
   st->currentSection = section;
   if (section == TARGI_SECTION_HS_CONTROL_POINT_PHASE || section == TARGI_SECTION_HS_FORK_PHASE ||
       section == TARGI_SECTION_HS_JOIN_PHASE) {
      if (st->phaseCount >= T2S_MAX_PHASES || st->mainEnded) {
         T2S_Fail(st);
         return;
      }
      // The clearing in TakeState stops short of this list, so an entry can hold data from an
      // earlier translation and is emptied when taken.
      T2SPhase *p = &st->phases[st->phaseCount++];
      *p = {};
      p->firstInstruction = st->instructionNumber;
      p->functionId = SPIRVEmit_NewId(e);
      // The main function is already open in the code section and SPIR-V functions cannot nest.
      // After the push, writes to the code section collect in the phases section until
      // T2S_EndPhaseFunction pops it.
      SPIRVEmit_PushCodeSection(e, SPIRV_SECTION_PHASES);
      SPIRVEmit_Op4(e, kCode, spv::OpFunction, e->voidTypeId, p->functionId,
                    spv::FunctionControlMaskNone, st->mainFunctionType);
      SPIRVEmit_Label(e, SPIRVEmit_NewId(e));
      st->inPhaseFunction = 1;
      st->currentPhase = section;
   }
   switch (section) {
   case TARGI_SECTION_HS_DECLS:
   case TARGI_SECTION_HS_CONTROL_POINT_PHASE:
      break;
   case TARGI_SECTION_HS_FORK_PHASE:
   case TARGI_SECTION_HS_JOIN_PHASE:
      // Back to one instance, so that a count given for an earlier fork or join phase does not
      // carry over. The property that changes it follows the section token.
      st->phaseInstanceCount = 1;
      break;
   default:
      // An unknown section is logged and passed over; it does not fail the translation.
      Log("targi2spirv: Unimplemented TARGI section %u\n", section);
      break;
   }
}

// Runs after the walk, once the properties have reached their final values and the budget has been
// applied.
void WriteExecutionModes(TARGI2SPIRVState *st)
{
   switch (st->stage) {
   case T2S_VERT:
      if (st->xfbEnabled) {
         Mode(st, spv::ExecutionModeXfb);
      }
      break;
   case T2S_FRAG:
      Mode(st, spv::ExecutionModeOriginUpperLeft);
      if (st->forceEarlyTests) {
         Mode(st, spv::ExecutionModeEarlyFragmentTests);
      }
      if (st->depthReplacing) {
         Mode(st, spv::ExecutionModeDepthReplacing);
      }
      if (st->depthMode == 1) {
         Mode(st, spv::ExecutionModeDepthGreater);
      } else if (st->depthMode == 2) {
         Mode(st, spv::ExecutionModeDepthLess);
      }
      break;
   case T2S_GEOM: {
      static constexpr uint32_t kOut[3] = {spv::ExecutionModeOutputPoints,
                                           spv::ExecutionModeOutputLineStrip,
                                           spv::ExecutionModeOutputTriangleStrip};
      Mode(st, InputPrimitiveMode(st->gsInputPrimitive));
      Mode1(st, spv::ExecutionModeInvocations, st->gsInstanceCount);
      Mode(st, kOut[st->gsOutputPrimitive]);
      Mode1(st, spv::ExecutionModeOutputVertices, st->gsMaxOutputVertices);
      if (st->xfbEnabled) {
         Mode(st, spv::ExecutionModeXfb);
      }
      break;
   }
   case T2S_HULL: {
      // The first two partitioning values both map to equal spacing.
      static constexpr uint32_t kSpacing[4] = {
         spv::ExecutionModeSpacingEqual, spv::ExecutionModeSpacingEqual,
         spv::ExecutionModeSpacingFractionalOdd, spv::ExecutionModeSpacingFractionalEven};
      static constexpr uint32_t kPrim[4] = {spv::ExecutionModePointMode, spv::ExecutionModeIsolines,
                                            spv::ExecutionModeVertexOrderCw,
                                            spv::ExecutionModeVertexOrderCcw};
      Mode(st, kSpacing[st->tessPartitioning]);
      Mode(st, kPrim[st->tessOutputPrimitive]);
      Mode1(st, spv::ExecutionModeOutputVertices, st->outputControlPoints);
      break;
   }
   case T2S_DOMA: {
      static constexpr uint32_t kDomain[3] = {spv::ExecutionModeIsolines,
                                              spv::ExecutionModeTriangles, spv::ExecutionModeQuads};
      Mode(st, kDomain[st->tessDomain]);
      if (st->xfbEnabled) {
         Mode(st, spv::ExecutionModeXfb);  // a domain shader can feed stream output too
      }
      break;
   }
   case T2S_COMP: {
      // LocalSize takes three values, more than Mode1 can write, so the instruction is built by
      // hand: function id, mode, then x, y and z.
      uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kModes, spv::OpExecutionMode, 5);
      w[0] = st->emit.entryFunctionId;
      w[1] = spv::ExecutionModeLocalSize;
      w[2] = st->localSize[0];
      w[3] = st->localSize[1];
      w[4] = st->localSize[2];
      break;
   }
   default:
      NOT_IMPLEMENTED();
   }
   if (st->options->signedZeroInfNanPreserve) {
      // The 32 is the float width that the mode applies to, so 64-bit floats are not covered.
      Mode1(st, spv::ExecutionModeSignedZeroInfNanPreserve, 32);
      if (st->options->preserveDenorms) {
         Mode1(st, spv::ExecutionModeDenormPreserve, 32);
      }
   }
}

// The walk; false when the program is refused.
bool Walk(TARGI2SPIRVState *st, const TARGIProgram *program)
{
   TARGIReader r;
   if (!TARGIParse_InitBounded(&r, program, TARGIFormat_ProgramLength(program))) {
      return false;
   }
   // Stops at the first token that sets st->failed, since later tokens could rest on ids that were
   // never made.
   while (!TARGIParse_AtEnd(&r) && !st->failed) {
      if (!TARGIParse_Next(&r)) {
         return false;
      }
      const TARGIToken *t = &r.token;
      switch (TARGIToken_Kind(*t)) {
      case TARGI_TOKEN_DCL:
         T2S_TranslateDeclaration(st, t);
         break;
      case TARGI_TOKEN_IMM:
         T2S_TranslateImmediates(st, t);
         break;
      case TARGI_TOKEN_PROPERTY:
         TranslateProperty(st, t);
         break;
      case TARGI_TOKEN_SECTION:
         TranslateSection(st, TARGIFormat_SectionNumber(t->first));
         break;
      case TARGI_TOKEN_INSTR:
         // Declarations and properties come before the instructions, so the first instruction is
         // the moment when all of them are known.
         if (!st->firstInstructionDone) {
            FirstInstruction(st);
            if (st->failed) {
               // Leaves only the switch; the loop condition then sees st->failed and ends the
               // walk.
               break;
            }
         }
         T2S_TranslateInstruction(st, t);
         st->instructionNumber++;
         break;
      default:
         NOT_REACHED();
      }
   }
   TARGIParse_Cleanup(&r);
   return !st->failed;
}

}  // namespace

// Reads as false until the configuration has been loaded, so an early translation runs without
// validation.
bool T2S_SettingValidate(void)
{
   return QELConfig.loaded && QELConfig.qel_shim_validateSpirv != 0;
}

bool T2S_SettingAvoidLocationConflict(void)
{
   return QELConfig.loaded && QELConfig.qel_shim_avoidSpirvLocationConflict != 0;
}

const char *T2S_SettingLibrary(void)
{
   return QELConfig.loaded ? QELConfig.qel_spirv_libSPIRVTools : nullptr;
}

// Replaces the validation function for the whole process; null brings back the default.
void TARGI2SPIRV_SetValidateHook(T2SValidateFn fn)
{
   gValidate = fn != nullptr ? fn : SPIRVDebug_Validate;
}

// Closes the function of the current hull phase and records how often it is to run: a control
// point phase once per output control point, a fork or join phase as often as its instance
// property says. Call it only while a phase function is open, since it takes the last entry of the
// list.
void T2S_EndPhaseFunction(TARGI2SPIRVState *st)
{
   SPIRVEmitContext *e = &st->emit;
   T2SPhase *p = &st->phases[st->phaseCount - 1];
   p->instanceCount = st->currentSection == TARGI_SECTION_HS_CONTROL_POINT_PHASE
                         ? st->outputControlPoints
                         : st->phaseInstanceCount;
   // SPIR-V wants every block to end in a terminator. If the phase's code already ended its last
   // block, a second return would stand outside any block.
   if (e->blockOpen) {
      SPIRVEmit_AppendInstruction(e, kCode, spv::OpReturn, 0);
      e->blockOpen = 0;
   }
   SPIRVEmit_AppendInstruction(e, kCode, spv::OpFunctionEnd, 0);
   if (SPIRVEmit_ControlDepth(e) != 0) {
      // An unclosed construct cannot leave its function.
      T2S_Fail(st);
      st->inPhaseFunction = 0;
      return;
   }
   SPIRVEmit_PopCodeSection(e);
   st->inPhaseFunction = 0;
   st->currentPhase = 0;
}

// Translates one program for one variant. On success the caller receives the module words and owns
// them; when the program is refused the result is {nullptr, 0} and nothing is left allocated. The
// pointer arguments are kept in the state during the call only, and linkedOutputs and extraBases
// may be null.
SPIRVWords TARGI2SPIRV_Translate(uint32_t shaderId, uint32_t stage, const TARGIProgram *program,
                                 const TARGIScanInfo *scan, const SPIRVBindingLayout *layout,
                                 const SPIRVVariantKey *key, const uint32_t *linkedOutputs,
                                 const int32_t *extraBases, const SPIRVTranslateOptions *options)
{
   VERIFY(stage < TARGI_SHADER_COUNT);
   VERIFY(program != nullptr && scan != nullptr && layout != nullptr && key != nullptr &&
          options != nullptr);
   if (scan->interfaces) {
      if (!gDynamicLinkingLogged) {
         gDynamicLinkingLogged = true;
         Log("targi2spirv: Dynamic shader linking is not supported.\n");
      }
      return {nullptr, 0};
   }

   TARGI2SPIRVState *st = TakeState();
   st->layout = layout;
   st->key = key;
   st->options = options;
   st->scan = scan;
   st->stage = stage;
   st->shaderId = shaderId;
   if (linkedOutputs != nullptr) {
      std::memcpy(st->linkedOutputMask, linkedOutputs, sizeof st->linkedOutputMask);
   }
   if (key->extraConstantCount != 0 && extraBases != nullptr) {
      st->cbSizeBase = extraBases[SPIRV_BASE_CB_SIZE];
      st->minLodBase = extraBases[SPIRV_BASE_MIN_LOD];
      st->uavSliceBase = extraBases[SPIRV_BASE_UAV_SLICE];
   } else {
      // -1 marks the bases as absent; 0 could not, being a usable position.
      st->cbSizeBase = st->minLodBase = st->uavSliceBase = -1;
   }
   // The state starts at zero, but these properties mean 1 when the program leaves them out.
   st->localSize[0] = st->localSize[1] = st->localSize[2] = 1;
   st->gsInstanceCount = 1;
   st->streamCount = 1;
   st->inputVertexCount = 1;

   if (stage != T2S_FRAG) {
      st->xfbEnabled = key->streamOutCount != 0;
   }
   if (key->linkage != nullptr && key->linkage->rasterizedStream > 3) {
      st->noRasterizedStream = 1;
   }
   if (stage == T2S_GEOM) {
      st->streamMask = scan->streams & 15;
      st->activeStreams = (uint8_t)__builtin_popcount(st->streamMask);
      // Without linkage, 255 stands for "no choice". The wanted stream is taken only if the shader
      // writes it; otherwise the lowest written stream is used. For a stream mask of 6 (streams 1
      // and 2) and a wanted stream 0, bit 0 is clear and the lowest set bit gives stream 1.
      uint32_t ls = key->linkage != nullptr ? key->linkage->rasterizedStream : 255;
      if (ls <= 3 && ((st->streamMask >> ls) & 1)) {
         st->rasterizedStream = (uint8_t)ls;
      } else if (st->streamMask != 0) {
         st->rasterizedStream = (uint8_t)__builtin_ctz(st->streamMask);
      } else {
         st->rasterizedStream = 255;
      }
   }
   T2S_ResetInterface(st);

   st->tempCount = HighestPlusOne(scan, TARGI_FILE_TEMP);
   st->tgsmCount = HighestPlusOne(scan, TARGI_FILE_THREAD_GROUP_SHARED_MEMORY);
   st->resourceCount = HighestPlusOne(scan, TARGI_FILE_RES);
   st->uavCount = HighestPlusOne(scan, TARGI_FILE_UAV);
   st->samplerCount = HighestPlusOne(scan, TARGI_FILE_SAMP);
   st->immCount = HighestPlusOne(scan, TARGI_FILE_IMM);
   st->tempxCount = scan->tempxArrays;
   // The limits are tested before anything is sized from these counts. The refusal itself waits
   // until the PreWalk test below, so that there is one way out that frees the state.
   bool countsOk = st->resourceCount <= 128 && st->uavCount <= 64 && st->samplerCount <= 16 &&
                   st->tempxCount <= 4096 && st->immCount <= 4096;
   if (stage == T2S_FRAG) {
      bool ge = scan->highestIndex[TARGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL] >= 0;
      bool le = scan->highestIndex[TARGI_FILE_OUTPUT_DEPTH_LESS_EQUAL] >= 0;
      // Any of the three depth outputs makes the shader replace depth. If both one-sided forms
      // occur, greater-equal wins.
      st->depthReplacing = scan->highestIndex[TARGI_FILE_OUTDEPTH] >= 0 || ge || le;
      st->depthMode = ge ? 1 : (le ? 2 : 0);
   }
   if (countsOk && st->immCount > 0) {
      st->immCapacity = st->immCount;
      st->immediates = static_cast<T2SImmediate *>(
         QELMM_SafeCalloc(QELMM_POOL_SHIM3DEMIT, st->immCount, sizeof(T2SImmediate)));
   }

   SPIRVWords result = {nullptr, 0};
   if (!countsOk || !PreWalk(st, program)) {
      FreeState(st);
      return result;
   }

   char name[64];
   SPIRVEmit_String(&st->emit, name, GeneratorName(shaderId, name));
   SPIRVEmit_String(&st->emit, kStageNames[stage], 4);

   DeclareCommonTypes(st);
   SPIRVEmitContext *e = &st->emit;
   // The main function opens before the walk, so instructions go straight into it. Its matching
   // end comes from the walk, which is why mainEnded is checked afterwards.
   SPIRVEmit_Op4(e, kCode, spv::OpFunction, e->voidTypeId, e->entryFunctionId,
                 spv::FunctionControlMaskNone, st->mainFunctionType);
   SPIRVEmit_Label(e, SPIRVEmit_NewId(e));
   if (options->usePrivateExtInst) {
      e->privateSetId = SPIRVEmit_ExtInstImport(e, "TSN.001", true);
   }

   bool ok = Walk(st, program);
   // A module is whole only when the main function ended and nothing is
   // left open.
   ok = ok && st->mainEnded && !st->inPhaseFunction && !st->inSubroutine &&
        T2S_SubroutinesComplete(st) && e->codeStackDepth == 0 &&
        SPIRVEmit_ControlDepth(e) == 0 && !e->blockOpen;
   if (ok) {
      // The list of interface variables is complete only after the walk, so the entry point cannot
      // be written earlier.
      SPIRVEmit_EntryPoint(e, kExecutionModels[stage], st->interfaceIdCount, st->interfaceIds);
      WriteExecutionModes(st);
      // Checked after the last write, since the entry point and the modes can themselves overflow
      // a section or fail.
      ok = !SPIRVEmit_Truncated(e) && !st->failed;
   }
   if (ok) {
      SPIRVModule m = SPIRVEmit_BuildModule(e, !options->usePrivateExtInst);
      result = {m.words, m.sizeBytes};
      // Programs that use the sample position or the rasterizer's sample info are not validated.
      if (T2S_SettingValidate() && !scan->samplePosition && !scan->rasterizerSampleInfo) {
         const char *lib = T2S_SettingLibrary();
         if (lib != nullptr && lib[0] != '\0') {
            // The checker gets a separate build, made with the flag set to true whatever the
            // options say, so it can differ from the module that is returned. The copy is freed
            // here. The last argument of the check is the same value as in WriteModuleHeader;
            // change the two together.
            SPIRVModule v = SPIRVEmit_BuildModule(e, true);
            bool valid = gValidate(v.words, v.sizeBytes / 4, 0x00010300);
            free(v.words);
            if (!valid) {
               Panic("targi2spirv: Invalid SPIR-V shader\n");
            }
         } else if (!gValidationSkipLogged) {
            gValidationSkipLogged = true;
            Log("targi2spirv: qel.spirv.libSPIRVTools unset, skipping SPIR-V validation\n");
         }
      }
   }
   // Safe for the result, because the module words are a block of their own and not part of the
   // builder.
   FreeState(st);
   return result;
}
