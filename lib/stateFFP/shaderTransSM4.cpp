// SM4/5 to TARGI translation: the frame (passes and hull-shader phases), the
// declaration pass, the output declaration, the front-face conversion, the
// call-depth counters and the operand helpers the instruction pass shares.
#include <algorithm>
#include <cstring>
#include <cstddef>

#include "lib/stateFFP/shaderOpcodesSM4.h"
#include "lib/stateFFP/shaderTransSM4Int.h"
#include "lib/targi/targiOpcodes.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelBuild.h"
#include "public/shaderTransSM4.h"

namespace {

// SM4 operand type -> TARGI file; kSM4TransSpecialFile for types converted
// by code of their own.
constexpr uint32_t S = kSM4TransSpecialFile;
constexpr uint8_t kOperandFile[41] = {
   TARGI_FILE_TEMP, TARGI_FILE_IN, TARGI_FILE_OUT, TARGI_FILE_TEMPX, S, S, TARGI_FILE_SAMP, TARGI_FILE_RES,
   TARGI_FILE_CB, TARGI_FILE_IMMX, TARGI_FILE_NULL, S, TARGI_FILE_OUTDEPTH, TARGI_FILE_NULL,
   TARGI_FILE_RASTERIZER, TARGI_FILE_OUTPUT_COVERAGE_MASK, TARGI_FILE_STREAM, TARGI_FILE_NULL, S,
   TARGI_FILE_INTERFACE, S, S, S, S, S, TARGI_FILE_INPUT_CONTROL_POINT, TARGI_FILE_OUTPUT_CONTROL_POINT,
   TARGI_FILE_INPUT_PATCH_CONSTANT, S, TARGI_FILE_THIS_POINTER, TARGI_FILE_UAV,
   TARGI_FILE_THREAD_GROUP_SHARED_MEMORY, S, S, S, S, S, TARGI_FILE_INPUT_GS_INSTANCE_ID,
   TARGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL, TARGI_FILE_OUTPUT_DEPTH_LESS_EQUAL, S,
};
// Ties the table length to the operand enumeration, so that the bound checked in
// ShaderTransSM4_OperandFile matches the last entry.
static_assert(sizeof kOperandFile == SM4_OPERAND_TYPE_LAST + 1);

// Pairs a TARGI semantic with the rule for its index: the register number when indexIsRegister is
// set, otherwise 0. System value 2 at register 5 becomes CLIP_DISTANCE 5, while system value 1 at
// the same register becomes POSITION 0.
struct SemanticRow {
   uint8_t semantic;
   bool indexIsRegister;
};
// System-value name 0..22 -> TARGI semantic.
constexpr SemanticRow kSemantics[23] = {
   {TARGI_SEM_NONE, true},       {TARGI_SEM_POSITION, false},      {TARGI_SEM_CLIP_DISTANCE, true},
   {TARGI_SEM_CULL_DISTANCE, true}, {TARGI_SEM_LAYER, false},      {TARGI_SEM_VIEWPORTINDEX, false},
   {TARGI_SEM_VERTEXID, false},  {TARGI_SEM_PRIM_ID, false},       {TARGI_SEM_INSTANCEID, false},
   {TARGI_SEM_IS_FRONTFACE, false}, {TARGI_SEM_SAMPLE, true},      {21, true}, {22, true}, {23, true},
   {24, true}, {25, true}, {26, true}, {27, true}, {28, true}, {29, true}, {30, true}, {31, true}, {32, true},
};
// Rows 11 to 22 are written as the plain numbers 21 to 32. These two asserts pin both ends of that
// run to the TARGI enumeration, so renumbering either end stops the build.
static_assert(kSemantics[22].semantic == TARGI_SEM_FINAL_LINE_DENSITY_TESSFACTOR);
static_assert(kSemantics[11].semantic == TARGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR);

constexpr uint8_t kResourceDim[13] = {
   TARGI_DIM_UNKNOWN, TARGI_DIM_BUFFER,    TARGI_DIM_1D,        TARGI_DIM_2D,        TARGI_DIM_2DMS,
   TARGI_DIM_3D,      TARGI_DIM_CUBE,      TARGI_DIM_1DARRAY,   TARGI_DIM_2DARRAY,   TARGI_DIM_2DMSARRAY,
   TARGI_DIM_CUBEARRAY, TARGI_DIM_RAW_BUFFER, TARGI_DIM_STRUCTURED_BUFFER,
};
// Result for a return type of 0. Callers get it as an ordinary value, not as a failure.
constexpr uint8_t kNoReturnType = 9;
constexpr uint8_t kReturnType[10] = {
   kNoReturnType,   TARGI_RET_UNORM,  TARGI_RET_SNORM,     TARGI_RET_SINT,   TARGI_RET_UINT,
   TARGI_RET_FLOAT, TARGI_RET_MIXED,  TARGI_RET_DOUBLE,    TARGI_RET_CONTINUED, TARGI_RET_UNUSED,
};
constexpr uint8_t kNoInterpolation = 7;
constexpr uint8_t kInterpolation[8] = {
   kNoInterpolation, TARGI_INTERP_CONSTANT, TARGI_INTERP_PERSPECTIVE, TARGI_INTERP_PERSPECTIVE_CENTROID,
   TARGI_INTERP_LINEAR, TARGI_INTERP_LINEAR_CENTROID, TARGI_INTERP_PERSPECTIVE_SAMPLE, TARGI_INTERP_LINEAR_SAMPLE,
};
// One past the last real primitive, so it cannot be mistaken for a valid one.
constexpr uint8_t kNoPrimitive = TARGI_PRIM_COUNT;

// Patch sizes are mapped by offset, which needs both enumerations to list them in the same
// consecutive order: SM4_PRIMITIVE_PATCH1 + 2 becomes TARGI_PRIM_PATCH_1 + 2. Values above 39
// become points, while undefined values below the patches become kNoPrimitive.
uint32_t MapInputPrimitive(uint32_t p)
{
   switch (p) {
   case SM4_PRIMITIVE_POINT: return TARGI_PRIM_POINT;
   case SM4_PRIMITIVE_LINE: return TARGI_PRIM_LINE;
   case SM4_PRIMITIVE_TRIANGLE: return TARGI_PRIM_TRIANGLE;
   case SM4_PRIMITIVE_LINE_ADJ: return TARGI_PRIM_LINE_ADJACENCY;
   case SM4_PRIMITIVE_TRIANGLE_ADJ: return TARGI_PRIM_TRIANGLE_ADJACENCY;
   default:
      if (p < SM4_PRIMITIVE_PATCH1) {
         return kNoPrimitive;  // undefined, and the unused 4 and 5
      }
      return p <= 39 ? TARGI_PRIM_PATCH_1 + (p - SM4_PRIMITIVE_PATCH1) : TARGI_PRIM_POINT;
   }
}

// Values up to 13 without a case of their own give TARGI_TOPO_COUNT, which stands for no topology.
// Larger values become a point list. Neither fails the translation here.
uint32_t MapOutputTopology(uint32_t t)
{
   switch (t) {
   case SM4_TOPOLOGY_POINTLIST: return TARGI_TOPO_POINTS;
   case SM4_TOPOLOGY_LINESTRIP: return TARGI_TOPO_LINE_STRIP;
   case SM4_TOPOLOGY_TRIANGLESTRIP: return TARGI_TOPO_TRIANGLE_STRIP;
   default: return t <= 13 ? TARGI_TOPO_COUNT : TARGI_TOPO_POINTS;
   }
}

// The guest numbering keeps 0 for undefined, so the defined values 1 to 3 shift down by one and 3
// becomes 2. Zero maps to the count, which is outside the valid range, and anything above 3 is
// treated as isolines.
uint32_t MapTessDomain(uint32_t d)
{
   return d == 0 ? TARGI_DOMAIN_COUNT : d <= 3 ? d - 1 : TARGI_DOMAIN_ISOLINE;
}

// Same shift as for the domain: 1 to 4 become 0 to 3, zero gives the out-of-range count, and
// larger values fall back to integer partitioning.
uint32_t MapTessPartitioning(uint32_t p)
{
   return p == 0 ? TARGI_PARTITION_COUNT : p <= 4 ? p - 1 : TARGI_PARTITION_INTEGER;
}

uint32_t MapTessOutputPrimitive(uint32_t p)
{
   return p == 0 ? TARGI_TESSOUT_COUNT : p <= 4 ? p - 1 : TARGI_TESSOUT_POINT;
}

// Modes 0 to 7 come from the table, where 0 gives kNoInterpolation. Anything larger falls back to
// perspective interpolation.
uint32_t MapInterpolation(uint32_t mode)
{
   return mode < 8 ? kInterpolation[mode] : (uint32_t)TARGI_INTERP_PERSPECTIVE;
}

// Asks whether demand more vectors fit, without reserving them. Callers test this before emitting,
// so that a program with too many immediates is refused as a failed translation before the emitter
// has to add one.
bool EmitterHasImmediates(const ShaderTransSM4State *st, uint32_t demand)
{
   return TARGIEmit_GetNumImmediates(st->emitter) + demand <= TARGI_MAX_IMMEDIATE_VECTORS;
}

// With two indices the register is the second one and the first selects the vertex or control
// point, so v[3][2] gives 2. With one index it is the first.
uint32_t DstRegister(const SM4Operand &op)
{
   return op.index[op.indexDimension == 2 ? 1 : 0].value;
}

// A destination operand keeps its component mask in the low four bits of swizzle[0]. A source
// operand uses the same array for component selectors, so this must not be applied to one.
uint32_t DstMask(const SM4Operand &op)
{
   return op.swizzle[0] & 0xF;
}

// The emitter merges a pending output into an earlier declaration of the
// section when the semantic, its index and the stream agree (hull shaders
// declare every entry, at most 128 per phase).
bool MergesWithEarlierOutput(const ShaderTransSM4State *st, uint32_t i)
{
   if (st->shaderType == SM4_PROGRAM_HULL) {
      return false;
   }
   const SM4PendingOutput &p = st->pending[i];
   // Looks at earlier entries only, so the first entry of a group counts as new and the later ones
   // as merged. Register and mask play no part in the match.
   for (uint32_t j = 0; j < i; j++) {
      const SM4PendingOutput &q = st->pending[j];
      if (q.semantic == p.semantic && q.semanticIndex == p.semanticIndex && q.stream == p.stream) {
         return true;
      }
   }
   return false;
}

// Outputs are collected here and handed to the emitter later by ShaderTransSM4_DeclareOutputs. The
// entry takes the stream current at this moment, so a dcl_stream affects the outputs declared
// after it and not those before.
void AddPendingOutput(ShaderTransSM4State *st, uint32_t semantic, uint32_t semanticIndex, uint32_t reg,
                      uint32_t mask)
{
   VERIFY(st->pendingCount < SM4TRANS_MAX_PENDING_OUTPUTS);
   st->pending[st->pendingCount++] =
      SM4PendingOutput{semantic, semanticIndex, reg, (uint8_t)mask, st->currentStream};
}

// An input register declared once by number keeps the semantic index of its
// first declaration; the emitter cannot merge a second one with another index.
bool ClaimInputRegister(ShaderTransSM4State *st, uint32_t reg, uint32_t semanticIndex)
{
   VERIFY(reg < SM4TRANS_MAX_INPUTS);
   // Repeating a register with the same index is accepted, for example to declare further
   // components. Register 3 declared first as a generic input has index 3, so declaring it again
   // as position, with index 0, fails the translation.
   if (st->inputSemanticIndexSet[reg]) {
      return st->inputSemanticIndex[reg] == semanticIndex || SM4TRANS_FAIL(st);
   }
   st->inputSemanticIndexSet[reg] = true;
   st->inputSemanticIndex[reg] = semanticIndex;
   return true;
}

// A pixel input found or declared by semantic: at most 32 distinct pairs.
bool ClaimPixelInput(ShaderTransSM4State *st, uint32_t semantic, uint32_t semanticIndex)
{
   // A pair already in the list takes no new slot, so repeated declarations of one semantic do not
   // count towards the limit.
   for (uint32_t i = 0; i < st->numPixelInputs; i++) {
      if (st->pixelInputs[i].semantic == semantic && st->pixelInputs[i].semanticIndex == semanticIndex) {
         return true;
      }
   }
   if (st->numPixelInputs >= SM4TRANS_MAX_INPUTS) {
      return SM4TRANS_FAIL(st);
   }
   st->pixelInputs[st->numPixelInputs++] = {semantic, semanticIndex};
   return true;
}

// Files the emitter's operand under the guest register number. A later declaration of the register
// replaces it, and ShaderTransSM4_ConvertFrontFace swaps in a temporary through the same slot.
void SaveInput(ShaderTransSM4State *st, uint32_t reg, const TARGIOperand &op)
{
   VERIFY(reg < SM4TRANS_MAX_INPUTS);
   st->inputs[reg] = op;
}

// Handles inputs that have no register number. The component count picks the group first: scalars
// without components, then the one-component coverage mask, then vectors that carry a mask.
// Operands are kept in the state, and a type in the wrong group fails the translation.
void DeclareInputNoIndex(ShaderTransSM4State *st, const SM4Operand &op)
{
   TARGIEmitContext *e = st->emitter;
   const uint32_t mask = DstMask(op);
   // Accepted without declaring anything. The test must stay ahead of the component switches,
   // which would refuse this type.
   if (op.type == SM4_OPERAND_CYCLE_COUNTER) {
      return;
   }
   if (op.numComponents == SM4_COMPONENTS_NONE) {
      switch (op.type) {
      case SM4_OPERAND_INPUT_PRIMITIVEID: st->primitiveId = TARGIEmit_PrimitiveId(e); return;
      case SM4_OPERAND_OUTPUT_CONTROL_POINT_ID: st->outputControlPointId = TARGIEmit_OutputControlPointId(e); return;
      case SM4_OPERAND_INPUT_FORK_INSTANCE_ID: st->forkInstanceId = TARGIEmit_ForkInstanceId(e); return;
      case SM4_OPERAND_INPUT_JOIN_INSTANCE_ID: st->joinInstanceId = TARGIEmit_JoinInstanceId(e); return;
      case SM4_OPERAND_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
         st->threadIdInGroupFlattened = TARGIEmit_ThreadIdInGroupFlattened(e);
         return;
      case SM4_OPERAND_INPUT_GS_INSTANCE_ID: st->gsInstanceId = TARGIEmit_GSInstanceId(e); return;
      default: SM4TRANS_FAIL(st); return;  // no such scalar input
      }
   }
   if (op.numComponents == SM4_COMPONENTS_ONE) {
      if (op.type != SM4_OPERAND_INPUT_COVERAGE_MASK) {
         SM4TRANS_FAIL(st);
         return;
      }
      st->inputCoverage = TARGIEmit_InputCoverageMask(e);
      return;
   }
   switch (op.type) {
   case SM4_OPERAND_INPUT_DOMAIN_POINT: st->domainPoint = TARGIEmit_DomainPoint(e, mask); return;
   case SM4_OPERAND_INPUT_THREAD_ID: st->threadId = TARGIEmit_ThreadId(e, mask); return;
   case SM4_OPERAND_INPUT_THREAD_GROUP_ID: st->threadGroupId = TARGIEmit_ThreadGroupId(e, mask); return;
   case SM4_OPERAND_INPUT_THREAD_ID_IN_GROUP: st->threadIdInGroup = TARGIEmit_ThreadIdInGroup(e, mask); return;
   default: SM4TRANS_FAIL(st); return;  // an operand form no input declaration takes
   }
}

// Sorts a plain dcl_input by its number of indices. Inputs from the INPUT file become GENERIC with
// the register number as semantic index, so r4 is GENERIC 4, and they must pass ClaimInputRegister
// before the emitter sees them.
void DeclareInput(ShaderTransSM4State *st, const SM4Operand &op)
{
   TARGIEmitContext *e = st->emitter;
   const uint32_t mask = DstMask(op);
   if (op.indexDimension == 2) {
      // For v[3][1], n is 3 and r is 1. Such inputs are declared to the emitter but leave no
      // operand in st->inputs, because one register stands for several vertices.
      const uint32_t n = op.index[0].value, r = op.index[1].value;
      switch (op.type) {
      case SM4_OPERAND_INPUT:
         if (ClaimInputRegister(st, r, r)) {
            TARGIEmit_DeclareInput(e, n, r, TARGI_SEM_GENERIC, r, mask);
         }
         return;
      case SM4_OPERAND_INPUT_CONTROL_POINT: TARGIEmit_DeclareInputControlPoint(e, n, r, mask); return;
      case SM4_OPERAND_OUTPUT_CONTROL_POINT: TARGIEmit_DeclareOutputControlPoint(e, n, r, mask); return;
      default: SM4TRANS_FAIL(st); return;
      }
   }
   if (op.indexDimension == 1) {
      const uint32_t r = op.index[0].value;
      switch (op.type) {
      case SM4_OPERAND_INPUT:
         if (ClaimInputRegister(st, r, r)) {
            SaveInput(st, r, TARGIEmit_InputRegister(e, r, TARGI_SEM_GENERIC, r, mask));
         }
         return;
      case SM4_OPERAND_INPUT_PATCH_CONSTANT: TARGIEmit_DeclarePatchConstantRegister(e, r, mask); return;
      default: SM4TRANS_FAIL(st); return;
      }
   }
   DeclareInputNoIndex(st, op);
}

void DeclareInputSystemValue(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   TARGIEmitContext *e = st->emitter;
   const SM4Operand &op = inst.dst[0];
   const uint32_t mask = DstMask(op);
   const uint32_t r = DstRegister(op);
   uint32_t semantic, index;
   ShaderTransSM4_SystemValueSemantic(inst.opData[6], r, &semantic, &index);
   // Three cases share the semantic lookup: per-vertex inputs with two indices, ordinary inputs,
   // and everything else as patch constants. The first two use the register claim table. Patch
   // constants stay out of it, so they cannot clash with an input of the same number.
   if (op.indexDimension == 2) {
      if (ClaimInputRegister(st, r, index)) {
         TARGIEmit_DeclareInput(e, op.index[0].value, r, semantic, index, mask);
      }
   } else if (op.type == SM4_OPERAND_INPUT) {
      if (ClaimInputRegister(st, r, index)) {
         SaveInput(st, r, TARGIEmit_InputRegister(e, r, semantic, index, mask));
      }
   } else {
      TARGIEmit_DeclarePatchConstant(e, r, semantic, index, mask);
   }
}

// Pixel inputs are matched by semantic rather than by register. A plain input is GENERIC with its
// register as index, while the system-value forms take both from
// ShaderTransSM4_SystemValueSemantic.
void DeclarePixelInput(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   const SM4Operand &op = inst.dst[0];
   const uint32_t r = op.index[0].value;
   const uint32_t mask = DstMask(op);
   uint32_t semantic = TARGI_SEM_GENERIC, index = r;
   uint32_t interpolation = MapInterpolation(inst.opData[0]);
   if (inst.opcode != SM4_OP_DCL_INPUT_PS) {
      const uint32_t sv = inst.opData[6];
      ShaderTransSM4_SystemValueSemantic(sv, r, &semantic, &index);
      // Generated values other than position (system value 1) are forced to constant
      // interpolation, whatever mode the declaration carries, as they do not vary smoothly across
      // a primitive.
      if (inst.opcode == SM4_OP_DCL_INPUT_PS_SGV && sv != 1) {
         interpolation = TARGI_INTERP_CONSTANT;
      }
      // Only remembers where the front-face value lives. TranslatePiece later reads a non-zero
      // mask as the sign that a conversion is due, once the declarations are finished.
      if (inst.opcode == SM4_OP_DCL_INPUT_PS_SGV && sv == 9) {
         st->frontFaceReg = r;
         st->frontFaceMask = mask;
      }
   }
   if (ClaimPixelInput(st, semantic, index)) {
      SaveInput(st, r, TARGIEmit_InputBySemanticAtRegister(st->emitter, semantic, index, r, interpolation, mask));
   }
}

void DeclareOutput(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   const SM4Operand &op = inst.dst[0];
   // Depth and coverage have no register number, so they go to the emitter at once and their
   // operands are kept in the state. Everything else goes through the pending list.
   switch (op.type) {
   case SM4_OPERAND_OUTPUT_DEPTH:
   case SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL:
   case SM4_OPERAND_OUTPUT_DEPTH_LESS_EQUAL:
      st->depthOutput = TARGIEmit_SpecialOutput(st->emitter, ShaderTransSM4_OperandFile(op.type));
      return;
   case SM4_OPERAND_OUTPUT_COVERAGE_MASK:
      st->coverageOutput = TARGIEmit_SpecialOutput(st->emitter, TARGI_FILE_OUTPUT_COVERAGE_MASK);
      return;
   default: break;
   }
   const uint32_t r = DstRegister(op);
   if (inst.opcode == SM4_OP_DCL_OUTPUT) {
      // A plain pixel output is a render target, so o2 becomes COLOR 2. In other stages the same
      // declaration becomes GENERIC 2.
      AddPendingOutput(st, st->shaderType == SM4_PROGRAM_PIXEL ? TARGI_SEM_COLOR : TARGI_SEM_GENERIC, r, r,
                       DstMask(op));
      return;
   }
   uint32_t semantic, index;
   ShaderTransSM4_SystemValueSemantic(inst.opData[6], r, &semantic, &index);
   AddPendingOutput(st, semantic, index, r, DstMask(op));
}

void DeclareIndexRange(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   // The limit counts the ranges of the current section, and the check comes before the emitter is
   // asked to add one more.
   if (TARGIEmit_GetNumIndexRanges(st->emitter) >= TARGI_MAX_SECTION_INDEX_RANGES) {
      SM4TRANS_FAIL(st);
      return;
   }
   const SM4Operand &op = inst.dst[0];
   const uint32_t file = ShaderTransSM4_OperandFile(op.type);
   const uint32_t count = inst.opData[0];
   if (op.indexDimension == 2) {
      TARGIEmit_DeclareIndexRange2D(st->emitter, file, DstMask(op), op.index[0].value, op.index[1].value, count);
      return;
   }
   const uint32_t first = op.index[0].value;
   TARGIEmit_DeclareIndexRange(st->emitter, file, DstMask(op), first, count);
   // One-dimensional input ranges are also kept in the state, as first register and count. Ranges
   // of other files, or with two indices, go to the emitter alone.
   if (op.type == SM4_OPERAND_INPUT && st->numInputRanges < SM4TRANS_MAX_INPUT_RANGES) {
      st->inputRanges[st->numInputRanges++] = SM4InputRange{first, count};
   }
}

float FloatOfBits(uint32_t bits)
{
   float f;
   // Copies the bit pattern, since converting the integer would change the value and a pointer
   // cast would break the aliasing rules. 0x42800000 becomes 64.0.
   std::memcpy(&f, &bits, 4);
   return f;
}

// Resource, sampler, buffer and UAV declarations carry their register in src[0], whereas input and
// output declarations carry it in dst[0].
uint32_t SrcRegister(const SM4Instruction &inst)
{
   return inst.src[0].index[0].value;
}

// Frees the label table on every return of the translation.
struct LabelTableOwner {
   ShaderTransSM4State *st;
   ~LabelTableOwner()
   {
      QELMM_Free(QELMM_POOL_SHIM3DEMIT, st->labels);
      st->labels = nullptr;
   }
};

// Counts the labels, allocates exactly that many slots and fills them from a second walk. The
// slots must be in their final order before translation starts, because ShaderTransSM4_FindLabel
// hands out pointers into the table.
void BuildLabelTable(ShaderTransSM4State *st, const SM4Program &p)
{
   uint32_t n = 0;
   for (uint32_t i = 0; i < p.numInstructions; i++) {
      n += p.instructions[i].opcode == SM4_OP_LABEL ? 1 : 0;
   }
   if (n == 0) {
      return;
   }
   st->labels = static_cast<SM4LabelSlot *>(QELMM_SafeCalloc(QELMM_POOL_SHIM3DEMIT, n, sizeof(SM4LabelSlot)));
   for (uint32_t i = 0; i < p.numInstructions; i++) {
      const SM4Instruction &inst = p.instructions[i];
      if (inst.opcode == SM4_OP_LABEL) {
         st->labels[st->numLabelSlots++].id = inst.src[0].index[0].value;
      }
   }
   // Ascending ids are what the binary search in ShaderTransSM4_FindLabel depends on.
   std::sort(st->labels, st->labels + n, [](const SM4LabelSlot &a, const SM4LabelSlot &b) { return a.id < b.id; });
}

bool RunDeclarations(ShaderTransSM4State *st, const SM4Instruction *begin, const SM4Instruction *end)
{
   for (const SM4Instruction *i = begin; i != end && !st->failed; i++) {
      // The result is dropped on purpose: false also means that the instruction is no declaration.
      // Errors are picked up from st->failed in the loop condition.
      ShaderTransSM4_Declaration(st, *i);
   }
   return !st->failed;
}

bool RunInstructions(ShaderTransSM4State *st, const SM4Instruction *begin, const SM4Instruction *end)
{
   for (const SM4Instruction *i = begin; i != end && !st->failed; i++) {
      // Room is checked per instruction, just before it is emitted. The range is the one
      // RunDeclarations walked, so ShaderTransSM4_TranslateOne is handed the declarations too.
      if (!EmitterHasImmediates(st, ShaderTransSM4_ImmediateDemand(st, *i))) {
         return SM4TRANS_FAIL(st);
      }
      ShaderTransSM4_TranslateOne(st, *i);
   }
   return !st->failed;
}

// Declarations, outputs, front face and call-depth counter, then the
// instructions of one piece of the program.
bool TranslatePiece(ShaderTransSM4State *st, const SM4Instruction *begin, const SM4Instruction *end)
{
   // The whole range is scanned for declarations before any code is emitted, so registers,
   // temporaries and outputs are known when the first instruction is translated.
   if (!RunDeclarations(st, begin, end)) {
      return false;
   }
   if (st->pendingCount != 0) {
      ShaderTransSM4_DeclareOutputs(st);
      if (st->failed) {
         return false;
      }
   }
   // Runs once per program, guarded by frontFaceConverted, and needs one immediate for the zero it
   // compares with. It has to precede the instructions, which would otherwise read the unconverted
   // input.
   if (!st->skipFrontFace && st->frontFaceMask != 0 && !st->frontFaceConverted) {
      if (!EmitterHasImmediates(st, 1)) {
         return SM4TRANS_FAIL(st);
      }
      ShaderTransSM4_ConvertFrontFace(st);
   }
   // Room for one vector is required here even if ShaderTransSM4_InitCallDepth then returns
   // without using it.
   if (!EmitterHasImmediates(st, 1)) {
      return SM4TRANS_FAIL(st);
   }
   ShaderTransSM4_InitCallDepth(st);
   return RunInstructions(st, begin, end);
}

// The four opcodes that open a hull-shader phase. They act as separators and are not translated as
// instructions themselves.
bool IsHullPhase(uint32_t opcode)
{
   return opcode >= 113 && opcode <= 116;
}

// Cuts the program at the phase markers and translates what lies between them, each phase in an
// emitter section of its own. The part before the first marker is a piece too, and is empty when
// the program starts with a marker. The caller makes sure there is at least one instruction.
bool TranslateHull(ShaderTransSM4State *st, const SM4Program &p)
{
   const SM4Instruction *all = p.instructions;
   uint32_t start = 0;
   while (true) {
      uint32_t end = start;
      while (end < p.numInstructions && !IsHullPhase(all[end].opcode)) {
         end++;
      }
      if (!TranslatePiece(st, all + start, all + end)) {
         return false;
      }
      // Each phase declares its registers afresh. Without this reset, outputs of the previous
      // phase would be declared again, and its input claims could refuse valid declarations in the
      // next one.
      st->pendingCount = 0;
      std::memset(st->pending, 0, sizeof st->pending);
      st->numInputRanges = 0;
      std::memset(st->inputSemanticIndexSet, 0, sizeof st->inputSemanticIndexSet);
      st->numPixelInputs = 0;
      st->tempBase = 0;
      if (end == p.numInstructions) {
         return true;
      }
      // Marker opcodes 113 to 116 become sections 1 to 4. The section is opened only after the
      // previous piece is complete, since what the emitter receives next belongs to the new phase.
      TARGIEmit_BeginSection(st->emitter, all[end].opcode - 112);
      start = end + 1;
      // A marker at the very end still opens its section but has no instructions to translate.
      if (start >= p.numInstructions) {
         return true;
      }
   }
}

}  // namespace

// Marks the translation as failed and returns false, so that a caller can fail and return in one
// statement. The flag is not cleared again, which lets helpers without a result report errors
// through it. Debug builds log the first failure and stay quiet about those that follow from it.
bool ShaderTransSM4_Fail(ShaderTransSM4State *st, const char *func, int line)
{
   if (QEL_BUILD_DEBUG && !st->failed) {
      Log("Shim3D: %s:%d Shader translation error.\n", func, line);
   }
   st->failed = true;
   return false;
}

// Types past the table give the null file. A result of kSM4TransSpecialFile is not a real file, so
// callers must deal with such types themselves.
uint32_t ShaderTransSM4_OperandFile(uint32_t type)
{
   return type <= SM4_OPERAND_TYPE_LAST ? kOperandFile[type] : (uint32_t)TARGI_FILE_NULL;
}

TARGIOperand ShaderTransSM4_RegisterOperand(uint32_t tempBase, uint32_t type, uint32_t reg)
{
   const uint32_t file = ShaderTransSM4_OperandFile(type);
   // Guest temporaries start at the base returned by the emitter's allocation: with a base of 4,
   // r2 becomes temporary 6. Registers of other files keep their number.
   const int32_t index = (int32_t)(type == SM4_OPERAND_TEMP ? reg + tempBase : reg);
   return TARGIEmit_MakeOperand(file, 1, index);
}

void ShaderTransSM4_SystemValueSemantic(uint32_t systemValue, uint32_t reg, uint32_t *semantic,
                                        uint32_t *semanticIndex)
{
   // Names past the table become POSITION indexed by the register, unlike name 1, whose index is
   // 0.
   if (systemValue >= 23) {
      *semantic = TARGI_SEM_POSITION;
      *semanticIndex = reg;
      return;
   }
   *semantic = kSemantics[systemValue].semantic;
   *semanticIndex = kSemantics[systemValue].indexIsRegister ? reg : 0;
}

// Dimensions past the table are treated as 2D textures.
uint32_t ShaderTransSM4_MapResourceDim(uint32_t dim)
{
   return dim < 13 ? kResourceDim[dim] : (uint32_t)TARGI_DIM_2D;
}

uint32_t ShaderTransSM4_MapReturnType(uint32_t type)
{
   return type < 10 ? kReturnType[type] : (uint32_t)TARGI_RET_FLOAT;
}

// Applies the guest's component selection on top of the swizzle the base already has, so both take
// effect. With a base of .yzwx, a guest .xxzy gives .yywz: x picks the base's first entry y, z its
// third entry w, and y its second entry z.
TARGIOperand ShaderTransSM4_ApplySwizzle(const SM4Operand &op, const TARGIOperand &base)
{
   TARGIOperand out = base;
   // Selectors are packed two bits apiece with the first one lowest, so slot 2 is found by
   // shifting right by 4.
   auto component = [&](uint32_t slot) { return (base.swizzle >> (2 * (slot & 3))) & 3; };
   switch (op.selectionMode) {
   case SM4_SELECT_SWIZZLE:
      out.swizzle = TARGI_Swizzle(component(op.swizzle[0]), component(op.swizzle[1]), component(op.swizzle[2]),
                                  component(op.swizzle[3]));
      break;
   case SM4_SELECT_ONE:
      // Only the first selector is replaced. The other three keep the base's values, and
      // singleComp marks the operand as a scalar.
      out.swizzle = (base.swizzle & ~3u) | component(op.swizzle[0]);
      out.singleComp = 1;
      break;
   default:
      break;  // mask mode reads the register as it stands; sources check the mode first
   }
   return out;
}

// Returns null for an id that has no label, so the result must be checked. The pointer stays valid
// until LabelTableOwner frees the table at the end of the translation.
SM4LabelSlot *ShaderTransSM4_FindLabel(ShaderTransSM4State *st, uint32_t id)
{
   SM4LabelSlot *end = st->labels + st->numLabelSlots;
   SM4LabelSlot *it =
      std::lower_bound(st->labels, end, id, [](const SM4LabelSlot &s, uint32_t v) { return s.id < v; });
   return it != end && it->id == id ? it : nullptr;
}

// Handles one instruction of the declaration pass. Failure has to be read from st->failed: helpers
// such as DeclareInput record an error there while the case still returns true, and false is also
// the answer for an opcode that is no declaration.
bool ShaderTransSM4_Declaration(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   TARGIEmitContext *e = st->emitter;
   const uint32_t *d = inst.opData;
   switch (inst.opcode) {
   case SM4_OP_CUSTOMDATA:
      // Only custom data of class 3 holds an immediate constant array. Other classes are accepted
      // and passed over.
      if (d[0] == 3) {
         TARGIEmit_SetImmediateArray(e, inst.payload, d[4]);
      }
      return true;
   case SM4_OP_DCL_RESOURCE: {
      const uint32_t r = SrcRegister(inst);
      VERIFY(r < SM4TRANS_MAX_RESOURCES);
      TARGIEmit_ResourceTyped(e, r, ShaderTransSM4_MapResourceDim(d[0]), ShaderTransSM4_MapReturnType(d[2]),
                              ShaderTransSM4_MapReturnType(d[3]), ShaderTransSM4_MapReturnType(d[4]),
                              ShaderTransSM4_MapReturnType(d[5]), d[1] & 0xFF);
      // Keeps the guest's dimension number, not the mapped TARGI one. Raw and structured resources
      // store 0 here, which has no typed dimension.
      st->resourceDims[r] = d[0];
      return true;
   }
   case SM4_OP_DCL_CONSTANT_BUFFER: {
      uint32_t size = inst.src[0].index[1].value;
      // A size of 0 means that none was given. It is declared as 4096, the largest size used here,
      // and bigger values are cut to the same limit.
      TARGIEmit_DeclareConstantBuffer(e, SrcRegister(inst), size == 0 || size > 4096 ? 4096 : size);
      return true;
   }
   case SM4_OP_DCL_SAMPLER:
      // dcl_sampler twice for one register, once in comparison mode: refused.
      if (TARGIEmit_SamplerDeclaredOtherwise(e, SrcRegister(inst), d[0] == 1)) {
         return SM4TRANS_FAIL(st);
      }
      TARGIEmit_SamplerEx(e, SrcRegister(inst), d[0] == 1);
      return true;
   case SM4_OP_DCL_INDEX_RANGE: DeclareIndexRange(st, inst); return true;
   case SM4_OP_DCL_OUTPUT_TOPOLOGY:
      TARGIEmit_SetGSOutputPrimitive(e, MapOutputTopology(d[0]), st->currentStream);
      return true;
   case SM4_OP_DCL_INPUT_PRIMITIVE:
      TARGIEmit_SetGSInputPrimitive(e, MapInputPrimitive(d[0]));
      return true;
   case SM4_OP_DCL_MAX_OUTPUT_VERTEX_COUNT: TARGIEmit_SetGSMaxOutputVertices(e, d[0]); return true;
   case SM4_OP_DCL_INPUT: DeclareInput(st, inst.dst[0]); return true;
   case SM4_OP_DCL_INPUT_SGV:
   case SM4_OP_DCL_INPUT_SIV:
      DeclareInputSystemValue(st, inst);
      return true;
   case SM4_OP_DCL_INPUT_PS:
   case SM4_OP_DCL_INPUT_PS_SGV:
   case SM4_OP_DCL_INPUT_PS_SIV:
      DeclarePixelInput(st, inst);
      return true;
   case SM4_OP_DCL_OUTPUT:
   case SM4_OP_DCL_OUTPUT_SGV:
   case SM4_OP_DCL_OUTPUT_SIV:
      DeclareOutput(st, inst);
      return true;
   case SM4_OP_DCL_TEMPS:
      if (d[0] != 0) {
         // Remembers where the emitter placed the guest's temporaries, for
         // ShaderTransSM4_RegisterOperand to add. A count of zero allocates nothing and leaves the
         // base as it was.
         st->tempBase = (uint32_t)TARGIEmit_AllocTemps(e, d[0]);
      }
      return true;
   case SM4_OP_DCL_INDEXABLE_TEMP:
      // Turns a component count into a mask of the leading components: 3 gives (1 << 3) - 1 = 7,
      // which is xyz, and 4 gives 15.
      TARGIEmit_DeclareIndexableTemp(e, d[0], d[1], (1u << (d[2] & 7)) - 1);
      return true;
   case SM4_OP_DCL_GLOBAL_FLAGS:
      // The flags are independent bits, so one declaration can set several properties.
      if (d[0] & 1) {
         TARGIEmit_PropertyRefactoringAllowed(e);
      }
      if (d[0] & 1u << 8) {
         TARGIEmit_PropertyEnableDoublePrecisionFloatOps(e);
      }
      if (d[0] & 1u << 24) {
         TARGIEmit_PropertyEnableRawAndStructuredBuffers(e);
      }
      if (d[0] & 1u << 16) {
         TARGIEmit_PropertyForceEarlyDepthStencil(e);
      }
      return true;
   // Takes effect for the topology and output declarations that follow, until the next dcl_stream.
   case SM4_OP_DCL_STREAM: st->currentStream = (uint8_t)(SrcRegister(inst) & 0xFF); return true;
   case SM4_OP_DCL_FUNCTION_BODY: TARGIEmit_DeclareFunctionBody(e, d[0]); return true;
   case SM4_OP_DCL_FUNCTION_TABLE:
      TARGIEmit_DeclareFunctionTable(e, d[0], d[1], inst.payload);
      return true;
   case SM4_OP_DCL_INTERFACE:
      // The last word packs two 16-bit counts: 0x00020005 is passed on as 5 and then 2.
      TARGIEmit_DeclareInterface(e, d[0] != 0, d[1], d[2], d[3] & 0xFFFF, d[3] >> 16, inst.interfaceTable);
      return true;
   case SM4_OP_DCL_INPUT_CONTROL_POINT_COUNT:
      TARGIEmit_SetInputControlPointCount(e, d[0]);
      return true;
   case SM4_OP_DCL_OUTPUT_CONTROL_POINT_COUNT:
      TARGIEmit_SetOutputControlPointCount(e, d[0]);
      return true;
   case SM4_OP_DCL_TESS_DOMAIN: TARGIEmit_SetTessDomain(e, MapTessDomain(d[0])); return true;
   case SM4_OP_DCL_TESS_PARTITIONING:
      TARGIEmit_SetTessPartitioning(e, MapTessPartitioning(d[0]));
      return true;
   case SM4_OP_DCL_TESS_OUTPUT_PRIMITIVE:
      TARGIEmit_SetTessOutputPrimitive(e, MapTessOutputPrimitive(d[0]));
      return true;
   case SM4_OP_DCL_HS_MAX_TESSFACTOR:
      TARGIEmit_SetHSMaxTessFactor(e, FloatOfBits(d[0]));
      return true;
   case SM4_OP_DCL_HS_FORK_PHASE_INSTANCE_COUNT:
      TARGIEmit_SetHSForkInstanceCount(e, d[0]);
      return true;
   case SM4_OP_DCL_HS_JOIN_PHASE_INSTANCE_COUNT:
      TARGIEmit_SetHSJoinInstanceCount(e, d[0]);
      return true;
   case SM4_OP_DCL_THREAD_GROUP:
      TARGIEmit_PropertyThreadGroupCount(e, d[0], d[1], d[2]);
      return true;
   case SM4_OP_DCL_UAV_TYPED: {
      const uint32_t r = SrcRegister(inst);
      VERIFY(r < SM4TRANS_MAX_UAVS);
      TARGIEmit_UAVTyped(e, r, ShaderTransSM4_MapResourceDim(d[0]), ShaderTransSM4_MapReturnType(d[2]), d[1] & 1);
      st->uavDims[r] = d[0];
      return true;
   }
   case SM4_OP_DCL_UAV_RAW: TARGIEmit_UAVRaw(e, SrcRegister(inst), d[0] & 1); return true;
   case SM4_OP_DCL_UAV_STRUCTURED:
      // Two flags share d[0], in bits 0 and 8, so 0x101 sets both.
      TARGIEmit_UAVStructured(e, SrcRegister(inst), d[1], d[0] & 1, (d[0] >> 8) & 1);
      return true;
   case SM4_OP_DCL_TGSM_RAW: TARGIEmit_DeclareTGSMRaw(e, SrcRegister(inst), d[0]); return true;
   case SM4_OP_DCL_TGSM_STRUCTURED:
      TARGIEmit_DeclareTGSMStructured(e, SrcRegister(inst), d[0], d[1]);
      return true;
   case SM4_OP_DCL_RESOURCE_RAW: {
      const uint32_t r = SrcRegister(inst);
      VERIFY(r < SM4TRANS_MAX_RESOURCES);
      TARGIEmit_ResourceRaw(e, r);
      st->resourceDims[r] = 0;
      return true;
   }
   case SM4_OP_DCL_RESOURCE_STRUCTURED: {
      const uint32_t r = SrcRegister(inst);
      VERIFY(r < SM4TRANS_MAX_RESOURCES);
      TARGIEmit_ResourceStructured(e, r, d[0]);
      st->resourceDims[r] = 0;
      return true;
   }
   case SM4_OP_DCL_GS_INSTANCE_COUNT: TARGIEmit_SetGSInstanceCount(e, d[0]); return true;
   default: return false;
   }
}

// Passes the collected outputs on in declaration order, after the declaration pass has seen them
// all.
void ShaderTransSM4_DeclareOutputs(ShaderTransSM4State *st)
{
   for (uint32_t i = 0; i < st->pendingCount; i++) {
      const SM4PendingOutput &p = st->pending[i];
      // A full output table refuses only an entry that would need a new slot. One that merges with
      // an earlier output, such as a second mask for the same semantic, still goes through.
      if (!MergesWithEarlierOutput(st, i) && TARGIEmit_GetNumOutputs(st->emitter) >= TARGI_MAX_OUTPUTS) {
         SM4TRANS_FAIL(st);
         return;
      }
      TARGIEmit_OutputAtRegisterStream(st->emitter, p.semantic, p.semanticIndex, p.reg, p.mask, p.stream);
   }
}

// Replaces the numeric front-face input with the result of comparing it against zero: 1.0 passes
// the test and -1.0 does not. The result goes to a new temporary, limited to the components that
// were declared.
void ShaderTransSM4_ConvertFrontFace(ShaderTransSM4State *st)
{
   VERIFY(st->frontFaceReg < SM4TRANS_MAX_INPUTS);
   const int32_t t = TARGIEmit_AllocTemps(st->emitter, 1);
   TARGIOperand dst = TARGIEmit_Temp(t);
   dst.mask = st->frontFaceMask & 0xF;
   const float zero = 0.0f;
   const TARGIOperand src[2] = {st->inputs[st->frontFaceReg], TARGIEmit_ImmFloat(st->emitter, &zero, 1)};
   TARGIEmit_Instruction(st->emitter, TARGI_OP_GE, 1, &dst, 2, src, TARGIInstrExtras{});
   // Redirects later reads of the register to the temporary. This must come after the comparison
   // is built, which still needs the original input.
   st->inputs[st->frontFaceReg] = TARGIEmit_Temp(t);
   st->frontFaceConverted = true;
}

// Gives the current section a counter loaded with SM4TRANS_CALL_DEPTH. Nothing is emitted for hull
// sections up to the declarations, for programs with fewer labels than SM4TRANS_CALL_GUARD_LABELS,
// or where the section already has its counter.
void ShaderTransSM4_InitCallDepth(ShaderTransSM4State *st)
{
   const uint32_t s = TARGIEmit_GetSection(st->emitter);
   if ((st->shaderType == SM4_PROGRAM_HULL && s <= TARGI_SECTION_HS_DECLS) ||
       st->labelCount < SM4TRANS_CALL_GUARD_LABELS || st->callDepth[s].file != TARGI_FILE_NULL) {
      return;
   }
   const int32_t t = TARGIEmit_AllocTemps(st->emitter, 1);
   st->callDepth[s] = TARGIEmit_Temp(t);
   const int32_t depth = SM4TRANS_CALL_DEPTH;
   const TARGIOperand src = TARGIEmit_ImmInt(st->emitter, &depth, 1);
   TARGIEmit_Instruction(st->emitter, TARGI_OP_MOV, 1, &st->callDepth[s], 1, &src, TARGIInstrExtras{});
}

// Translates a parsed program into the emitter and closes it with END. On false the emitter is
// left holding a partial program, which must not be used.
bool ShaderTrans_TranslateSM4(const SM4Program *program, const Shim3DHostCaps *caps, TARGIEmitContext *emitter)
{
   VERIFY(program != nullptr && emitter != nullptr);
   // One state per call: large, so kept off the caller's stack. Cleared up
   // to the pending outputs only (the Safe allocators would clear it all).
   auto *st = static_cast<ShaderTransSM4State *>(QELMM_Alloc(QELMM_POOL_SHIM3DEMIT, sizeof(ShaderTransSM4State)));
   VERIFY(st != nullptr);
   // Members placed after pending would stay uncleared. The pending entries themselves need no
   // clearing, since AddPendingOutput writes each one whole before pendingCount covers it.
   std::memset(st, 0, offsetof(ShaderTransSM4State, pending));
   if (QEL_BUILD_DEBUG) {
      std::memset(st->pending, 0xA5, sizeof st->pending);  // as the emitter's counted tables
   }
   struct StateOwner {
      ShaderTransSM4State *st;
      ~StateOwner() { QELMM_Free(QELMM_POOL_SHIM3DEMIT, st); }
   } stateOwner{st};
   st->emitter = emitter;
   st->shaderType = program->type;
   // Without host caps the front-face conversion stays enabled.
   st->skipFrontFace = caps != nullptr && caps->ffpFlag4 != 0;
   st->labelCount = program->numLabels > 0 ? (uint32_t)program->numLabels : 0;
   // Declared after stateOwner so that it is destroyed first: its destructor still reads the state
   // to find the table.
   LabelTableOwner labelOwner{st};
   BuildLabelTable(st, *program);

   const SM4Instruction *all = program->instructions;
   bool ok;
   if (program->type == SM4_PROGRAM_HULL) {
      // An empty hull program skips the splitting but still receives its END and passes through
      // the checks below.
      ok = program->numInstructions == 0 || TranslateHull(st, *program);
   } else {
      ok = TranslatePiece(st, all, all + program->numInstructions);
   }
   if (!ok) {
      return false;
   }
   // The last subroutine may run to the end of the program without a closing instruction, so it is
   // closed here, before END.
   if (st->subroutineOpen) {
      TARGIEmit_Instruction(emitter, TARGI_OP_ENDSUB, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   }
   TARGIEmit_Instruction(emitter, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   // Can be checked only now, because a call may come before the label it refers to.
   if (!TARGIEmit_AllLabelsResolved(emitter)) {
      return SM4TRANS_FAIL(st);
   }
   // A geometry or tessellation program without its stage's declarations
   // makes no pipeline stage.
   if (!TARGIEmit_StagePropertiesComplete(emitter)) {
      return SM4TRANS_FAIL(st);
   }
   return true;
}
