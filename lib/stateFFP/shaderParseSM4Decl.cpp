// SM4/5 parser: the checks that follow an instruction's operands, mostly
// declarations, and signature synthesis.
#include <bit>
#include <cstring>

#include "lib/stateFFP/shaderOpcodesSM4.h"
#include "lib/stateFFP/shaderParseSM4Int.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/panic.h"

namespace {

constexpr QELMMPoolId kPool = QELMM_POOL_SHIM3DPARSE;

bool Between(uint32_t v, uint32_t lo, uint32_t hi)
{
   return v >= lo && v <= hi;
}

// Bit n lives in word n / 64 at position n % 64, so n = 70 lands in word 1, bit 6. There is no
// bounds check: callers must pass an n that the mask array covers. The constant has to be 64 bits
// wide, because shifting a plain int by 32 or more is undefined.
void SetBit(uint64_t *bits, uint32_t n)
{
   bits[n / 64] |= 1ull << (n % 64);
}

bool TestBit(const uint64_t *bits, uint32_t n)
{
   return (bits[n / 64] >> (n % 64)) & 1;
}

// Restricts the write mask of instructions that deal in doubles, using the first destination. A
// double fills two 32-bit components, so a double result must cover xy (0x3), zw (0xC) or both
// (0xF); 0x6 would straddle two doubles and is rejected. Opcodes in neither group pass untouched.
bool ValidateDestMask(const SM4InstCtx &c)
{
   const SM4Instruction *inst = c.inst;
   const uint32_t op = inst->opcode;
   const bool doublePairs = Between(op, 191, 194) || op == 199 || op == 200 || op == 202 ||
                            Between(op, 210, 212) || op == 216 || op == 217 ||
                            (op == kSM4OpcodeExtension && inst->opData[0] != kSM4ExtIdiv);
   const bool doubleToSingle = Between(op, 195, 198) || op == 201 || op == 214 || op == 215;
   if (!doublePairs && !doubleToSingle) {
      return true;
   }
   const uint32_t mask = inst->dst[0].swizzle[0];
   if (doublePairs) {
      SM4_CHECK(mask == 0x3 || mask == 0xC || mask == 0xF);
   } else {
      // Here the results are single components, and four source components hold at most two
      // doubles, so one or two bits may be set in any position: 0x5 passes, 0x7 does not.
      const int n = std::popcount(mask);
      SM4_CHECK(n == 1 || n == 2);
   }
   return true;
}

// Compares the new value with each one recorded for the innermost switch, then appends it. The
// nesting entry at the current depth must already have its case list, since the pointer is used
// untested. Nested switches may repeat a value as long as each has a list of its own.
bool ValidateCase(SM4ParseState &st, const SM4InstCtx &c)
{
   SM4SwitchCases *cases = st.nesting[st.depth].cases;
   const uint32_t value = c.inst->src[0].immediate[0];
   for (uint32_t i = 0; i < cases->count; i++) {
      SM4_CHECK(cases->values[i] != value);
   }
   // Must precede the append: the values array has a fixed capacity.
   SM4_CHECK(cases->count < kSM4MaxCases);
   cases->values[cases->count++] = value;
   return true;
}

// Marks the label as called and, when the call sits inside another label's body, adds an edge to
// the call graph. Calls made outside a label body only set the mark.
bool ValidateLabelRef(SM4ParseState &st, const SM4Operand &label)
{
   uint32_t node = SM4Parse_LabelNode(st, label.index[0].value);
   // The node is held as an index and the array pointer is fetched after the lookup, so this stays
   // valid even if adding a node moves the array.
   static_cast<SM4LabelNode *>(st.labels.data)[node].called = 1;
   if (st.currentLabel != kSM4NoNode) {
      SM4Parse_AddCallEdge(st, st.currentLabel, node);
   }
   return true;
}

// Opens a body, which is either a plain label or a function body. Each may be defined once. A
// label becomes the caller for the edges that ValidateLabelRef adds from here on.
bool ValidateLabelDecl(SM4ParseState &st, const SM4Operand &label)
{
   const uint32_t id = label.index[0].value;
   if (label.type == SM4_OPERAND_LABEL) {
      uint32_t node = SM4Parse_LabelNode(st, id);
      SM4LabelNode &n = static_cast<SM4LabelNode *>(st.labels.data)[node];
      SM4_CHECK(!n.defined);
      n.defined = 1;
      st.currentLabel = node;
   } else {
      // A function body, unlike a label, must have been declared before it is defined. The id
      // bound is tested first because it guards both array reads.
      SM4_CHECK(id < kSM4MaxFunctionIds && st.functionBodyDeclared[id]);
      SM4_CHECK(!st.functionBodyDefined[id]);
      st.functionBodyDefined[id] = 1;
      // Function bodies are not nodes of the label graph, so calls inside one must not be charged
      // to the label that came before it.
      st.currentLabel = kSM4NoNode;
   }
   st.program->numLabels++;
   return true;
}

// Reads the trailing word of four 4-bit component types into opData[2] to opData[5], lowest nibble
// first, then claims the register and checks the dimension against the sample count. For example,
// 0x9987 gives 7, 8, 9, 9, which passes in version 50 and fails in earlier ones, where the limit
// is 6.
bool ValidateResourceDecl(SM4ParseState &st, SM4InstCtx &c)
{
   SM4Instruction *inst = c.inst;
   uint32_t word;
   SM4_CHECK(SM4_ReadWord(c, &word));
   const uint32_t maxType = st.program->version == 50 ? 9 : 6;
   for (uint32_t k = 0; k < 4; k++) {
      inst->opData[2 + k] = (word >> (4 * k)) & 0xF;
      SM4_CHECK(Between(inst->opData[2 + k], 1, maxType));
   }
   // The first component carries the resource's type: "continued" and
   // "unused" only describe the ones after it.
   SM4_CHECK(inst->opData[2] <= 7);
   const uint32_t t = inst->src[0].index[0].value;
   // Raw and structured resources claim bits in this same mask, so a register can be declared once
   // across all three kinds.
   SM4_CHECK(!TestBit(st.resourceMask, t));
   SetBit(st.resourceMask, t);
   const uint32_t dim = inst->opData[0];
   const uint32_t samples = inst->opData[1] & 0xFF;
   SM4_CHECK(Between(dim, 1, 12));
   // Only these two dimensions may carry a sample count; for the rest it must be zero.
   if (dim == 4 || dim == 9) {
      SM4_CHECK(samples <= 8);
   } else if (dim == 11 || dim == 12) {
      SM4_CHECK(samples == 0 && st.program->version == 50);
   } else {
      SM4_CHECK(samples == 0);
   }
   return true;
}

bool ValidateConstBufDecl(SM4ParseState &st, SM4InstCtx &c)
{
   SM4Instruction *inst = c.inst;
   inst->opData[0] = (c.opcodeToken >> 11) & 1;
   const uint32_t slot = inst->src[0].index[0].value;
   const uint32_t size = inst->src[0].index[1].value;
   SM4_CHECK(slot <= 14 && size <= 4096 && st.cbSize[slot] == 0);
   // Zero in cbSize means "not declared", so a declared size of 0 is stored as the maximum, 4096.
   // Storing it unchanged would let the same slot be declared twice.
   st.cbSize[slot] = static_cast<uint16_t>(size == 0 ? 4096 : size);
   return true;
}

bool ValidateSamplerDecl(SM4ParseState &st, const SM4InstCtx &c)
{
   const uint32_t s = c.inst->src[0].index[0].value;
   SM4_CHECK(c.inst->opData[0] <= 1);
   SM4_CHECK(((st.samplerMask >> s) & 1) == 0);
   // The mask has 16 bits, so the slot must already be known to be below 16; a higher bit would be
   // lost in the cast and duplicates would go unnoticed.
   st.samplerMask |= static_cast<uint16_t>(1u << s);
   return true;
}

// Claims registers [first, first + count) of a 32-register range mask.
bool ClaimRange(uint32_t *rangeMask, uint32_t first, uint32_t count, uint32_t limit)
{
   // The sum is taken in 64 bits because 32 would wrap: first = 1 with count = 0xFFFFFFFF would
   // give 0 and pass. The limit must not exceed 32, or the shifts below would leave the mask. A
   // count of 0 claims nothing.
   SM4_CHECK(static_cast<uint64_t>(first) + count <= limit);
   for (uint32_t r = first; r < first + count; r++) {
      SM4_CHECK(((*rangeMask >> r) & 1) == 0);
      *rangeMask |= 1u << r;
   }
   return true;
}

// Reads the register count that follows the operand and reserves that run of registers, so that
// index ranges of the same kind can't overlap. One-dimensional operands name the register in
// index[0], two-dimensional ones in index[1].
bool ValidateIndexRange(SM4ParseState &st, SM4InstCtx &c)
{
   SM4Instruction *inst = c.inst;
   SM4_CHECK(SM4_ReadWord(c, &inst->opData[0]));
   const uint32_t count = inst->opData[0];
   const SM4Operand &op = inst->dst[0];
   const uint32_t stage = st.program->type;
   if (op.indexDimension == 1) {
      const uint32_t first = op.index[0].value;
      switch (op.type) {
      case SM4_OPERAND_OUTPUT:
         SM4_CHECK(static_cast<uint64_t>(first) + count <= st.maxOutputs);
         // Output ranges are tracked per component: a mask of 0x5 claims the run in
         // outputRangeMask[0] and [2] only. Two ranges may therefore share registers if their
         // components differ.
         for (uint32_t k = 0; k < 4; k++) {
            if ((op.swizzle[0] >> k) & 1) {
               SM4_CHECK(ClaimRange(&st.outputRangeMask[k], first, count, st.maxOutputs));
            }
         }
         st.outputRangeDeclared = 1;
         return true;
      case SM4_OPERAND_INPUT_PATCH_CONSTANT:
         SM4_CHECK(stage == SM4_PROGRAM_DOMAIN ||
                   (stage == SM4_PROGRAM_HULL && st.hsPhase == SM4_HS_JOIN));
         // Patch constant ranges are only bounded; no mask records them, so overlaps are accepted.
         SM4_CHECK(static_cast<uint64_t>(first) + count <= st.maxPatchConstants);
         return true;
      case SM4_OPERAND_INPUT:
         return ClaimRange(&st.inputRangeMask, first, count, st.maxInputs);
      default: return SM4Parse_Reject(__func__, __LINE__);
      }
   }
   if (op.type == SM4_OPERAND_INPUT || op.type == SM4_OPERAND_INPUT_CONTROL_POINT) {
      // Shares one mask with the one-dimensional input case. It has no component split, so two
      // input ranges touching the same register clash whatever their write masks.
      return ClaimRange(&st.inputRangeMask, op.index[1].value, count, st.maxInputs);
   }
   return true;
}

// Lets one register be declared in pieces, provided no component is declared twice: 0x3 followed
// by 0xC is fine, and a later 0x4 is then rejected.
bool ClaimMask(uint8_t *declared, uint32_t mask)
{
   SM4_CHECK((*declared & mask) == 0);
   *declared = static_cast<uint8_t>(*declared | mask);
   return true;
}

// Handles operands indexed by register alone: ordinary inputs and patch constants. The register
// bound is checked before the mask array is indexed, an order to keep when adding cases.
bool ValidateInputDecl1D(SM4ParseState &st, const SM4Operand &op)
{
   const uint32_t stage = st.program->type;
   const uint32_t r = op.index[0].value;
   const uint32_t mask = op.swizzle[0];
   if (op.type == SM4_OPERAND_INPUT) {
      SM4_CHECK(stage != SM4_PROGRAM_DOMAIN);
      // In a hull shader, ordinary inputs belong to the control point phase; the fork and join
      // phases read control points through the two-dimensional form instead.
      SM4_CHECK(stage != SM4_PROGRAM_HULL || st.hsPhase == SM4_HS_CONTROL_POINT);
      SM4_CHECK(r < st.maxInputs);
      return ClaimMask(&st.inputMask[r], mask);
   }
   SM4_CHECK(op.type == SM4_OPERAND_INPUT_PATCH_CONSTANT);
   SM4_CHECK(stage == SM4_PROGRAM_DOMAIN || (stage == SM4_PROGRAM_HULL && st.hsPhase == SM4_HS_JOIN));
   SM4_CHECK(r < st.maxPatchConstants);
   return ClaimMask(&st.patchConstantMask[r], mask);
}

// Records the vertex count of 2-D declarations: non-zero, at most 32 (it is
// kept in 8 bits), and the same in every declaration.
bool RecordVertexCount(uint8_t *recorded, uint32_t count, uint32_t limit)
{
   SM4_CHECK(count != 0 && count <= limit && count <= 32);
   // Zero stands for "nothing recorded yet", which is why a count of zero is refused above.
   SM4_CHECK(*recorded == 0 || *recorded == count);
   *recorded = static_cast<uint8_t>(count);
   return true;
}

// Handles operands indexed by vertex and register: index[0] is the number of vertices, index[1]
// the register. Control point inputs and plain inputs share both inputVertexCount and inputMask,
// whereas output control points have their own pair.
bool ValidateInputDecl2D(SM4ParseState &st, const SM4Operand &op)
{
   const uint32_t stage = st.program->type;
   const uint32_t count = op.index[0].value;
   const uint32_t r = op.index[1].value;
   const uint32_t mask = op.swizzle[0];
   const bool forkOrJoin = st.hsPhase == SM4_HS_FORK || st.hsPhase == SM4_HS_JOIN;
   switch (op.type) {
   case SM4_OPERAND_INPUT_CONTROL_POINT:
      SM4_CHECK(stage == SM4_PROGRAM_DOMAIN || (stage == SM4_PROGRAM_HULL && forkOrJoin));
      // The limit comes from state that must be set before this declaration: while
      // inputControlPoints is 0, every count is refused.
      SM4_CHECK(RecordVertexCount(&st.inputVertexCount, count, st.inputControlPoints));
      SM4_CHECK(r < st.maxInputs);
      return ClaimMask(&st.inputMask[r], mask);
   case SM4_OPERAND_OUTPUT_CONTROL_POINT:
      SM4_CHECK(stage == SM4_PROGRAM_HULL && forkOrJoin);
      SM4_CHECK(RecordVertexCount(&st.outputCpVertexCount, count, st.outputControlPoints));
      SM4_CHECK(r <= 31);
      return ClaimMask(&st.outputCpMask[r], mask);
   case SM4_OPERAND_INPUT:
      SM4_CHECK(stage != SM4_PROGRAM_DOMAIN);
      SM4_CHECK(stage != SM4_PROGRAM_HULL || st.hsPhase == SM4_HS_CONTROL_POINT);
      SM4_CHECK(RecordVertexCount(&st.inputVertexCount, count, 32));
      SM4_CHECK(r < st.maxInputs);
      return ClaimMask(&st.inputMask[r], mask);
   default: return SM4Parse_Reject(__func__, __LINE__);
   }
}

// Handles operands without an index, which are identified by their type alone. The type list is
// checked first, so only listed types reach the shift. Each may be declared once, tracked in the
// same declaredRegisters bits that ValidateOutputDecl uses for depth and coverage.
bool ValidateInputDecl0D(SM4ParseState &st, const SM4Operand &op)
{
   const uint32_t type = op.type;
   SM4_CHECK(type == SM4_OPERAND_INPUT_PRIMITIVEID || Between(type, 22, 24) ||
             type == SM4_OPERAND_INPUT_DOMAIN_POINT || Between(type, 32, 37) ||
             type == SM4_OPERAND_CYCLE_COUNTER);
   SM4_CHECK(((st.declaredRegisters >> type) & 1) == 0);
   st.declaredRegisters |= 1ull << type;
   return true;
}

// Builds an input signature entry from a declaration that has already been validated. The register
// is taken from index[1] where inputs are per vertex and from index[0] otherwise. Outside geometry
// and hull shaders, operands matching no branch, such as patch constants, add no entry.
void SynthesiseInput(SM4ParseState &st, const SM4Operand &op)
{
   const uint32_t stage = st.program->type;
   const uint32_t mask = op.swizzle[0];
   if (op.type == SM4_OPERAND_INPUT_PRIMITIVEID) {
      if (stage == SM4_PROGRAM_HULL) {
         SM4Parse_AppendSignature(st, false, op.index[1].value, 0, mask, 3);
      } else if (stage != SM4_PROGRAM_DOMAIN) {
         SM4Parse_AppendSignature(st, false, kSM4NoRegister, 7, mask, 3);
      }
   } else if (op.type == SM4_OPERAND_INPUT_CONTROL_POINT || stage == SM4_PROGRAM_GEOMETRY ||
              stage == SM4_PROGRAM_HULL) {
      SM4Parse_AppendSignature(st, false, op.index[1].value, 0, mask, 3);
   } else if (op.type == SM4_OPERAND_INPUT) {
      SM4Parse_AppendSignature(st, false, op.index[0].value, 0, mask, 3);
   }
}

// Picks the check by the number of indices, then applies what the forms share: interpolation mode
// and signature synthesis. Synthesis comes last so that rejected declarations add no entry.
bool ValidateInputDecl(SM4ParseState &st, const SM4InstCtx &c)
{
   const SM4Instruction *inst = c.inst;
   const SM4Operand &op = inst->dst[0];
   switch (op.indexDimension) {
   case 0:
      SM4_CHECK(inst->opcode == SM4_OP_DCL_INPUT);
      SM4_CHECK(ValidateInputDecl0D(st, op));
      break;
   case 1:
      SM4_CHECK(ValidateInputDecl1D(st, op));
      break;
   default:
      // Opcodes 98 to 100 carry an interpolation mode, which is stored per register below, so they
      // are kept away from the per-vertex form.
      SM4_CHECK(inst->opcode <= 97);
      SM4_CHECK(ValidateInputDecl2D(st, op));
      break;
   }
   if (Between(inst->opcode, 98, 100) && op.type == SM4_OPERAND_INPUT) {
      // Only one-dimensional operands get here, as the other two forms refuse these opcodes, so
      // index[0] is a register already checked against maxInputs. A register declared in pieces
      // must use one mode throughout: xy with mode 2 and then zw with mode 3 is rejected. Zero
      // means no mode is set yet.
      uint32_t &mode = st.interpolationMode[op.index[0].value];
      SM4_CHECK(mode == 0 || mode == inst->opData[0]);
      mode = inst->opData[0];
   }
   if (st.synthesiseSignatures) {
      SynthesiseInput(st, op);
   }
   return true;
}

bool ValidateOutputDecl(SM4ParseState &st, const SM4InstCtx &c)
{
   const SM4Instruction *inst = c.inst;
   const SM4Operand &op = inst->dst[0];
   const uint32_t stage = st.program->type;
   const bool pixel = stage == SM4_PROGRAM_PIXEL;
   switch (op.type) {
   case SM4_OPERAND_OUTPUT: {
      SM4_CHECK(inst->opcode != SM4_OP_DCL_OUTPUT_SGV || stage == SM4_PROGRAM_GEOMETRY);
      const uint32_t r = op.index[0].value;
      SM4_CHECK(r < st.maxOutputs);
      // Two masks are kept. phaseOutputMask catches overlaps and is cleared by each stream
      // declaration, so two streams may both declare the same components; outputMask gathers
      // everything declared and is not used for rejection here.
      SM4_CHECK(ClaimMask(&st.phaseOutputMask[r], op.swizzle[0]));
      st.outputMask[r] = static_cast<uint8_t>(st.outputMask[r] | op.swizzle[0]);
      if (st.synthesiseSignatures) {
         SM4Parse_AppendSignature(st, true, r, 0, op.swizzle[0], 3);
      }
      break;
   }
   case SM4_OPERAND_OUTPUT_COVERAGE_MASK:
      SM4_CHECK(st.program->version > 40 && inst->opcode == SM4_OP_DCL_OUTPUT && pixel);
      SM4_CHECK(((st.declaredRegisters >> SM4_OPERAND_OUTPUT_COVERAGE_MASK) & 1) == 0);
      st.declaredRegisters |= 1ull << SM4_OPERAND_OUTPUT_COVERAGE_MASK;
      if (st.synthesiseSignatures) {
         SM4Parse_AppendSignature(st, true, kSM4NoRegister, 0, 1, 1);
      }
      break;
   case SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL: case SM4_OPERAND_OUTPUT_DEPTH_LESS_EQUAL:
      SM4_CHECK(st.program->version == 50);
      [[fallthrough]];
   case SM4_OPERAND_OUTPUT_DEPTH:
      SM4_CHECK(inst->opcode == SM4_OP_DCL_OUTPUT && pixel);
      // The three depth types share the plain depth bit, so a shader can declare just one of them.
      // Testing the bit of op.type instead would let them be combined.
      SM4_CHECK(((st.declaredRegisters >> SM4_OPERAND_OUTPUT_DEPTH) & 1) == 0);
      st.declaredRegisters |= 1ull << SM4_OPERAND_OUTPUT_DEPTH;
      if (st.synthesiseSignatures) {
         SM4Parse_AppendSignature(st, true, kSM4NoRegister, 0, 1, 3);
      }
      break;
   default: return SM4Parse_Reject(__func__, __LINE__);
   }
   // An output declared before any stream commits the shader to the implicit one.
   // ValidateStreamDecl refuses explicit streams from then on.
   if (st.streamMask == 0) {
      st.implicitStream = 1;
   }
   return true;
}

// Charges registers to the total shared by plain and indexable temps. Testing count by itself
// first keeps the sum from wrapping, given that tempTotal never passes the limit.
bool AddTemps(SM4ParseState &st, uint32_t count)
{
   SM4_CHECK(count <= kSM4MaxTemps && st.tempTotal + count <= kSM4MaxTemps);
   st.tempTotal += count;
   return true;
}

bool ValidateTemps(SM4ParseState &st, const SM4InstCtx &c)
{
   SM4TempInfo *temps = st.currentTemps;
   const uint32_t count = c.inst->opData[0];
   // A separate flag is needed because a declaration of 0 temps is valid, so numTemps can't show
   // whether one was seen.
   SM4_CHECK(!temps->tempsDeclared);
   SM4_CHECK(AddTemps(st, count));
   temps->tempsDeclared = 1;
   temps->numTemps = count;
   return true;
}

bool ValidateIndexableTemp(SM4ParseState &st, const SM4InstCtx &c)
{
   const uint32_t *d = c.inst->opData;
   SM4TempInfo *temps = st.currentTemps;
   // A stored size of 0 means the array is undeclared. That works because the next check demands
   // at least one register.
   SM4_CHECK(d[0] <= 4095 && SM4_IndexableTempSize(temps, d[0]) == 0);
   SM4_CHECK(Between(d[1], 1, 4096) && Between(d[2], 1, 4));
   // The charge is in whole registers, whatever the component count in d[2]: an array of 100
   // registers with 2 components still costs 100.
   SM4_CHECK(AddTemps(st, d[1]));
   SM4_SetIndexableTempSize(temps, d[0], static_cast<uint16_t>(d[1]));
   return true;
}

bool ValidateInterfaceCall(SM4ParseState &st, const SM4InstCtx &c)
{
   const uint32_t id = c.inst->opData[0];
   // The bound test has to stay first, as it guards the table read. An id whose entry is zero
   // can't be called.
   SM4_CHECK(id < kSM4MaxInterfaceIds && st.interfaceFirst[id]);
   return true;
}

bool ValidateStreamDecl(SM4ParseState &st, const SM4InstCtx &c)
{
   const uint32_t s = c.inst->src[0].index[0].value;
   // Outputs are declared per stream: each stream starts with none.
   std::memset(st.phaseOutputMask, 0, sizeof(st.phaseOutputMask));
   // A stream may be declared once, and not after an output has been declared without one.
   SM4_CHECK(((st.streamMask >> s) & 1) == 0 && !st.implicitStream);
   st.streamMask = static_cast<uint8_t>(st.streamMask | (1u << s));
   return true;
}

// Typed, raw and structured views all claim from this one mask, so they share a single set of
// register numbers. The register must be below 64 for the shift to be valid.
bool ClaimUav(SM4ParseState &st, const SM4InstCtx &c)
{
   const uint32_t u = c.inst->src[0].index[0].value;
   SM4_CHECK(((st.uavMask >> u) & 1) == 0);
   st.uavMask |= 1ull << u;
   return true;
}

bool ValidateUavDecl(SM4ParseState &st, SM4InstCtx &c)
{
   SM4Instruction *inst = c.inst;
   const uint32_t opcode = inst->opcode;
   if (opcode == SM4_OP_DCL_UAV_TYPED) {
      uint32_t word;
      SM4_CHECK(SM4_ReadWord(c, &word));
      const uint32_t type = word & 0xF;
      // All four nibbles must name the same type and the upper half of the word must be zero.
      // 0x5555 passes with type 5; 0x5554 yields type 4, whose pattern 0x4444 doesn't match. One
      // value in opData[2] is therefore enough, where ValidateResourceDecl stores four.
      SM4_CHECK(word == type * 0x1111u && Between(type, 1, 9));
      inst->opData[2] = type;
      const uint32_t dim = inst->opData[0];
      SM4_CHECK(dim == 1 || dim == 2 || dim == 3 || dim == 5 || dim == 7 || dim == 8);
   } else if (opcode == SM4_OP_DCL_UAV_STRUCTURED) {
      SM4_CHECK(SM4_ReadWord(c, &inst->opData[1]));
      // The stride divides byte addresses: a whole number of words.
      const uint32_t stride = inst->opData[1];
      SM4_CHECK(Between(stride, 4, 2048) && stride % 4 == 0);
   }
   return ClaimUav(st, c);
}

bool ClaimTgsm(SM4ParseState &st, uint32_t g, uint64_t bytes)
{
   SM4_CHECK(!TestBit(st.tgsmMask, g));
   SetBit(st.tgsmMask, g);
   // All shared memory together must fit the group's 32 KB.
   SM4_CHECK(st.tgsmTotal + bytes <= kSM4MaxTgsmBytes);
   // The cast loses nothing, since the check above has bounded bytes by the shared memory limit.
   st.tgsmTotal += static_cast<uint32_t>(bytes);
   return true;
}

// Raw memory is followed by one word, its size in bytes; structured memory by two, the stride and
// the element count. A stride of 16 with 256 elements is charged as 4096 bytes. The product is
// formed in 64 bits before ClaimTgsm compares it with the limit.
bool ValidateTgsmDecl(SM4ParseState &st, SM4InstCtx &c)
{
   SM4Instruction *inst = c.inst;
   const uint32_t g = inst->src[0].index[0].value;
   SM4_CHECK(SM4_ReadWord(c, &inst->opData[0]));
   const uint32_t strideOrBytes = inst->opData[0];
   SM4_CHECK(strideOrBytes % 4 == 0 && strideOrBytes <= kSM4MaxTgsmBytes);
   uint64_t bytes = strideOrBytes;
   if (inst->opcode == SM4_OP_DCL_TGSM_STRUCTURED) {
      SM4_CHECK(SM4_ReadWord(c, &inst->opData[1]));
      SM4_CHECK(inst->opData[1] <= 8192);
      bytes *= inst->opData[1];
   }
   return ClaimTgsm(st, g, bytes);
}

bool ValidateRawStructuredResource(SM4ParseState &st, SM4InstCtx &c)
{
   SM4Instruction *inst = c.inst;
   const uint32_t t = inst->src[0].index[0].value;
   if (inst->opcode == SM4_OP_DCL_RESOURCE_RAW) {
      // Raw resources have no type word, so the slots that ValidateResourceDecl would fill from it
      // get a fixed value.
      for (uint32_t k = 2; k <= 5; k++) {
         inst->opData[k] = 6;
      }
      SM4_CHECK(inst->opData[0] == 0);
   } else {
      SM4_CHECK(SM4_ReadWord(c, &inst->opData[0]));
      SM4_CHECK(Between(inst->opData[0], 4, 2048) && inst->opData[0] % 4 == 0);
   }
   SM4_CHECK(!TestBit(st.resourceMask, t));
   SetBit(st.resourceMask, t);
   return true;
}

// Reads the system value name that trails the operand and keeps it in opData[6]. The highest name
// accepted depends on the version: 22 for 50, otherwise 10. The upper half of the word is ignored.
bool ReadSystemValue(SM4ParseState &st, SM4InstCtx &c)
{
   uint32_t word;
   SM4_CHECK(SM4_ReadWord(c, &word));
   const uint32_t name = word & 0xFFFF;
   SM4_CHECK(Between(name, 1, st.program->version == 50 ? 22 : 10));
   // Slot 6 leaves opData[0] alone, which ValidateInputDecl still needs for the interpolation
   // mode.
   c.inst->opData[6] = name;
   return true;
}

}  // namespace

// Grows the chosen array by one entry per call, so entries stay in declaration order. Reallocation
// may move the array: don't hold a pointer to an entry across calls.
bool SM4Parse_AppendSignature(SM4ParseState &st, bool output, uint32_t registerIndex,
                              uint32_t semanticName, uint32_t mask, uint32_t componentType)
{
   SM4Program *p = st.program;
   SM4SignatureEntry **array = output ? &p->outputSignature : &p->inputSignature;
   uint32_t *count = output ? &p->numOutputSignature : &p->numInputSignature;
   *array = static_cast<SM4SignatureEntry *>(
      QELMM_SafeRealloc(kPool, *array, sizeof(SM4SignatureEntry) * (*count + 1)));
   (*array)[*count] = {registerIndex, semanticName, mask, componentType, 0};
   (*count)++;
   return true;
}

// Runs once an instruction's operands are decoded. The write mask is checked first, then any
// trailing system value is read, then the opcode's own check runs. Those checks may read further
// words and update the parse state, so calling this twice for one declaration would typically fail
// as a duplicate. Opcodes without a case are accepted.
bool SM4Parse_AfterOperands(SM4ParseState &st, SM4InstCtx &c)
{
   SM4Instruction *inst = c.inst;
   const uint32_t opcode = inst->opcode;
   SM4_CHECK(ValidateDestMask(c));
   // Done ahead of the main switch so that the input and output checks, shared with opcodes that
   // have no such word, needn't read it themselves.
   switch (opcode) {
   case SM4_OP_DCL_INPUT_SGV:
   case SM4_OP_DCL_INPUT_SIV:
   case SM4_OP_DCL_INPUT_PS_SGV:
   case SM4_OP_DCL_INPUT_PS_SIV:
   case SM4_OP_DCL_OUTPUT_SGV:
   case SM4_OP_DCL_OUTPUT_SIV:
      SM4_CHECK(ReadSystemValue(st, c));
      break;
   default: break;
   }
   switch (opcode) {
   case SM4_OP_CASE: return ValidateCase(st, c);
   case SM4_OP_CALL: return ValidateLabelRef(st, inst->src[0]);
   // The label is the second operand here, because the first is the condition.
   case SM4_OP_CALLC: return ValidateLabelRef(st, inst->src[1]);
   case SM4_OP_IF: {
      const SM4Operand &cond = inst->src[0];
      // The condition must come down to a single value: either a one-component operand or a
      // four-component one that selects one component.
      SM4_CHECK(cond.numComponents == SM4_COMPONENTS_ONE ||
                (cond.numComponents == SM4_COMPONENTS_FOUR && cond.selectionMode == SM4_SELECT_ONE));
      return true;
   }
   case SM4_OP_LABEL: return ValidateLabelDecl(st, inst->src[0]);
   case SM4_OP_DCL_RESOURCE: return ValidateResourceDecl(st, c);
   case SM4_OP_DCL_CONSTANT_BUFFER: return ValidateConstBufDecl(st, c);
   case SM4_OP_DCL_SAMPLER: return ValidateSamplerDecl(st, c);
   case SM4_OP_DCL_INDEX_RANGE: return ValidateIndexRange(st, c);
   case SM4_OP_DCL_INPUT:
   case SM4_OP_DCL_INPUT_SGV:
   case SM4_OP_DCL_INPUT_SIV:
   case SM4_OP_DCL_INPUT_PS:
   case SM4_OP_DCL_INPUT_PS_SGV:
   case SM4_OP_DCL_INPUT_PS_SIV:
      return ValidateInputDecl(st, c);
   case SM4_OP_DCL_OUTPUT:
   case SM4_OP_DCL_OUTPUT_SGV:
   case SM4_OP_DCL_OUTPUT_SIV:
      return ValidateOutputDecl(st, c);
   case SM4_OP_DCL_TEMPS: return ValidateTemps(st, c);
   case SM4_OP_DCL_INDEXABLE_TEMP: return ValidateIndexableTemp(st, c);
   case SM4_OP_INTERFACE_CALL: return ValidateInterfaceCall(st, c);
   case SM4_OP_DCL_STREAM: return ValidateStreamDecl(st, c);
   case SM4_OP_DCL_UAV_TYPED:
   case SM4_OP_DCL_UAV_RAW:
   case SM4_OP_DCL_UAV_STRUCTURED:
      return ValidateUavDecl(st, c);
   case SM4_OP_DCL_TGSM_RAW: case SM4_OP_DCL_TGSM_STRUCTURED: return ValidateTgsmDecl(st, c);
   case SM4_OP_DCL_RESOURCE_RAW:
   case SM4_OP_DCL_RESOURCE_STRUCTURED:
      return ValidateRawStructuredResource(st, c);
   default: return true;
   }
}
