// SM4/5 parser: operand tokens, their indices and the register checks.
#include <cstring>

#include "lib/stateFFP/shaderOpcodesSM4.h"
#include "lib/stateFFP/shaderParseSM4Int.h"
#include "platform/qelbase/panic.h"

namespace {

// Turns the operand tokens of one instruction into destination and source records, rejecting
// malformed operands and registers that the declarations so far do not cover. For each operand the
// token is split and its type checked, then the destination or source decoder settles dimension,
// components and stage, and last the immediate or index words are read and the register numbers
// validated. Words come from the bounded reader in the instruction context, so reads must follow
// stream order. The masks, sizes and temp counts in the parse state are only read here and must
// already reflect the earlier declarations. A failed check returns false at once, leaving the
// record partly filled.
bool Between(uint32_t v, uint32_t lo, uint32_t hi)
{
   return v >= lo && v <= hi;
}

// Declarations are exempt from the input mask test, since the register they name need not be in
// the mask yet.
bool IsInputDecl(uint32_t opcode)
{
   return Between(opcode, 95, 100);
}

bool IsOutputDecl(uint32_t opcode)
{
   return Between(opcode, 101, 103);
}

// The index-free types that need a bit in declaredRegisters before they are used;
// ValidateOperand0D shifts that 64-bit mask by the type number.
bool IsSystemValue0D(uint32_t type)
{
   return type == SM4_OPERAND_INPUT_PRIMITIVEID || Between(type, 22, 24) ||
          type == SM4_OPERAND_INPUT_DOMAIN_POINT || Between(type, 32, 37) ||
          type == SM4_OPERAND_CYCLE_COUNTER;
}

// Types an operand token may carry in this version and configuration.
bool CheckTypeForVersion(const SM4ParseState &st, uint32_t type)
{
   const uint32_t version = st.program->version;
   // Compute programs of a version other than 50 skip the ceiling below, so a 4.0 compute program
   // is not held to type 13 as other 4.0 programs are.
   bool compute4x = st.program->type == SM4_PROGRAM_COMPUTE && version != 50;
   if (!compute4x) {
      uint32_t last = version == 40 ? 13u : version == 41 ? 15u : uint32_t{SM4_OPERAND_TYPE_LAST};
      SM4_CHECK(type <= last);
   }
   if (!st.shaderInterfaces) {
      SM4_CHECK(!Between(type, 17, 21) && type != SM4_OPERAND_THIS_POINTER);
   }
   return true;
}

// The raw token fields that the decoders need beside the operand record. Both representations are
// extracted whatever the dimension, so only the first indexDimension entries carry meaning.
struct OperandToken {
   uint32_t token;
   uint32_t modifierBits;  // extended token bits 6-30, 0 without one
   uint32_t rep[2];        // index representations
};

// Accepting just these three forms lets ReadIndex assume that an immediate part is exactly one
// word.
bool CheckRepresentations(const SM4ParseState &st, const SM4InstCtx &c, const OperandToken &t,
                          uint32_t dims, bool sampler)
{
   for (uint32_t d = 0; d < dims; d++) {
      uint32_t rep = t.rep[d];
      SM4_CHECK(rep == SM4_INDEX_IMMEDIATE || rep == SM4_INDEX_RELATIVE ||
                rep == SM4_INDEX_IMMEDIATE_PLUS_RELATIVE);
      if (rep != SM4_INDEX_IMMEDIATE) {
         SM4_CHECK(!ShaderOpcodes_IsImmediateIndexOnlySM4(c.inst->opcode));
         SM4_CHECK(!sampler || st.program->version == 50);
      }
   }
   return true;
}

// Destination operands: type, dimension, components and where the type
// may be written.
bool DecodeDst(SM4ParseState &st, const SM4InstCtx &c, const OperandToken &t, SM4Operand *op)
{
   const uint32_t tok = t.token;
   const uint32_t type = op->type;
   const uint32_t opcode = c.inst->opcode;
   const uint32_t stage = st.program->type;
   const bool gsOrHs = stage == SM4_PROGRAM_GEOMETRY || stage == SM4_PROGRAM_HULL;
   // Bits 2 and 3 must be zero: a destination selects components by mask and by no other mode.
   SM4_CHECK(((tok >> 2) & 3) == 0);
   op->selectionMode = SM4_SELECT_MASK;
   // The write mask is kept in swizzle[0], one bit per component: token bits 4 to 7 holding 3 mean
   // the first two components.
   op->swizzle[0] = (tok >> 4) & 0xF;

   uint32_t dims;
   bool immediateFirst = false;
   switch (type) {
   case SM4_OPERAND_TEMP: case SM4_OPERAND_OUTPUT: case SM4_OPERAND_INPUT_PATCH_CONSTANT:
   case SM4_OPERAND_UAV: case SM4_OPERAND_TGSM:
      dims = 1;
      break;
   case SM4_OPERAND_INPUT:
      if (stage == SM4_PROGRAM_VERTEX || stage == SM4_PROGRAM_PIXEL) {
         dims = 1;
      } else {
         // In these two stages an input register is addressed by vertex first and register second.
         // Stages other than the four named here cannot use the type as a destination.
         SM4_CHECK(gsOrHs);
         dims = 2;
         immediateFirst = true;
      }
      break;
   case SM4_OPERAND_INDEXABLE_TEMP: case SM4_OPERAND_INPUT_CONTROL_POINT:
   case SM4_OPERAND_OUTPUT_CONTROL_POINT:
      dims = 2;
      immediateFirst = true;
      break;
   default:
      // Whatever is not listed here or above is refused as a destination; the listed types take no
      // index.
      SM4_CHECK(type == SM4_OPERAND_INPUT_PRIMITIVEID || type == SM4_OPERAND_OUTPUT_DEPTH ||
                type == SM4_OPERAND_NULL || type == SM4_OPERAND_OUTPUT_COVERAGE_MASK ||
                Between(type, 22, 24) || type == SM4_OPERAND_INPUT_DOMAIN_POINT ||
                Between(type, 32, 40));
      dims = 0;
      break;
   }
   SM4_CHECK(op->indexDimension == dims);
   // The first index, the vertex or array number, has to be a constant on these destinations,
   // while the second may still be relative.
   SM4_CHECK(!immediateFirst || t.rep[0] == SM4_INDEX_IMMEDIATE);
   SM4_CHECK(CheckRepresentations(st, c, t, dims, false));

   if (st.extensions &&
       (type == SM4_OPERAND_INPUT_PRIMITIVEID || type == SM4_OPERAND_OUTPUT_DEPTH)) {
      // With the extensions on, stray mask bits on these two types are dropped, so the zero-mask
      // tests below pass.
      op->swizzle[0] = 0;
   }
   const uint32_t n = op->numComponents;
   const uint32_t mask = op->swizzle[0];
   if (type == SM4_OPERAND_OUTPUT_DEPTH || type == SM4_OPERAND_INPUT_COVERAGE_MASK ||
       type == 38 || type == 39) {
      SM4_CHECK(n == SM4_COMPONENTS_ONE && mask == 0);
   } else if (type == SM4_OPERAND_OUTPUT_COVERAGE_MASK) {
      // The coverage mask has no components in its declaration but exactly one where it is
      // written.
      SM4_CHECK(n == (opcode == SM4_OP_DCL_OUTPUT ? SM4_COMPONENTS_NONE : SM4_COMPONENTS_ONE) &&
                mask == 0);
   } else if ((type == SM4_OPERAND_UAV || type == SM4_OPERAND_TGSM) && Between(opcode, 169, 189)) {
      // This test comes before the general one, so a UAV or TGSM destination of opcodes 169 to 189
      // names the whole resource, while under other opcodes it falls through to the four-component
      // rule.
      SM4_CHECK(n == SM4_COMPONENTS_NONE && mask == 0);
   } else if (type == SM4_OPERAND_INPUT_PRIMITIVEID || type == SM4_OPERAND_NULL ||
              Between(type, 22, 24) || type == 36 || type == 37) {
      SM4_CHECK(n == SM4_COMPONENTS_NONE && mask == 0);
   } else {
      // An empty mask would write nothing and is refused.
      SM4_CHECK(n == SM4_COMPONENTS_FOUR && mask != 0);
   }

   // Where each input-side type may be a destination: only in its own
   // declarations. System values that a shader reads (vDomain, thread ids,
   // the input coverage mask, the cycle counter) are never written.
   const bool dclInput = opcode == SM4_OP_DCL_INPUT;
   switch (type) {
   case SM4_OPERAND_INPUT:
      if (stage == SM4_PROGRAM_PIXEL) {
         // Pixel inputs start at 96, so opcode 95, which the last branch admits for other stages,
         // is refused here.
         SM4_CHECK(opcode == SM4_OP_DCL_INDEX_RANGE || Between(opcode, 96, 100));
      } else if (stage == SM4_PROGRAM_HULL) {
         SM4_CHECK(opcode == SM4_OP_DCL_INDEX_RANGE || opcode == SM4_OP_DCL_INPUT);
      } else {
         SM4_CHECK(opcode == SM4_OP_DCL_INDEX_RANGE || Between(opcode, 95, 97));
      }
      break;
   case SM4_OPERAND_INPUT_PRIMITIVEID:
      SM4_CHECK(dclInput && (stage == SM4_PROGRAM_GEOMETRY || stage == SM4_PROGRAM_HULL ||
                             stage == SM4_PROGRAM_DOMAIN));
      break;
   case SM4_OPERAND_OUTPUT_CONTROL_POINT_ID:
   case SM4_OPERAND_INPUT_FORK_INSTANCE_ID:
   case SM4_OPERAND_INPUT_JOIN_INSTANCE_ID:
   case SM4_OPERAND_OUTPUT_CONTROL_POINT:
      SM4_CHECK(dclInput && stage == SM4_PROGRAM_HULL);
      break;
   case SM4_OPERAND_INPUT_CONTROL_POINT:
      SM4_CHECK((opcode == SM4_OP_DCL_INDEX_RANGE || dclInput) &&
                (stage == SM4_PROGRAM_HULL || stage == SM4_PROGRAM_DOMAIN));
      break;
   case SM4_OPERAND_INPUT_PATCH_CONSTANT:
      SM4_CHECK((stage == SM4_PROGRAM_HULL && dclInput) ||
                (stage == SM4_PROGRAM_DOMAIN &&
                 (opcode == SM4_OP_DCL_INDEX_RANGE || dclInput || opcode == SM4_OP_DCL_INPUT_SIV)));
      break;
   case SM4_OPERAND_INPUT_DOMAIN_POINT: SM4_CHECK(dclInput && stage == SM4_PROGRAM_DOMAIN); break;
   case SM4_OPERAND_INPUT_THREAD_ID:
   case SM4_OPERAND_INPUT_THREAD_GROUP_ID:
   case SM4_OPERAND_INPUT_THREAD_ID_IN_GROUP:
   case SM4_OPERAND_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
      SM4_CHECK(dclInput && stage == SM4_PROGRAM_COMPUTE);
      break;
   case SM4_OPERAND_INPUT_COVERAGE_MASK: SM4_CHECK(dclInput && stage == SM4_PROGRAM_PIXEL); break;
   case SM4_OPERAND_INPUT_GS_INSTANCE_ID: SM4_CHECK(dclInput && stage == SM4_PROGRAM_GEOMETRY); break;
   case SM4_OPERAND_CYCLE_COUNTER: SM4_CHECK(dclInput); break;
   case SM4_OPERAND_OUTPUT_DEPTH:
   case SM4_OPERAND_OUTPUT_COVERAGE_MASK:
   case SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL:
   case SM4_OPERAND_OUTPUT_DEPTH_LESS_EQUAL:
      // Only the stage is tested for these outputs; the opcode is left to the operand-type table
      // that ParseOperand consults beforehand.
      SM4_CHECK(stage == SM4_PROGRAM_PIXEL);
      break;
   default: break;
   }
   // Modifiers belong to sources. An extended token on a destination passes only if its modifier
   // bits are all zero.
   SM4_CHECK(t.modifierBits == 0);
   return true;
}

// Source operands: type, dimension, components, selection and availability.
bool DecodeSrc(SM4ParseState &st, const SM4InstCtx &c, const OperandToken &t, SM4Operand *op)
{
   const uint32_t tok = t.token;
   const uint32_t type = op->type;
   const uint32_t opcode = c.inst->opcode;
   const uint32_t stage = st.program->type;
   // Gather opcodes need a component choice on their sampler operand, which changes its expected
   // component count below.
   const bool gather = opcode == SM4_OP_GATHER4 || Between(opcode, 126, 128);

   uint32_t dims;
   switch (type) {
   case SM4_OPERAND_TEMP: case SM4_OPERAND_SAMPLER: case SM4_OPERAND_RESOURCE:
   case SM4_OPERAND_IMMEDIATE_CB: case SM4_OPERAND_LABEL: case SM4_OPERAND_STREAM:
   case SM4_OPERAND_FUNCTION_BODY: case SM4_OPERAND_INPUT_PATCH_CONSTANT:
   case SM4_OPERAND_THIS_POINTER: case SM4_OPERAND_UAV: case SM4_OPERAND_TGSM:
      dims = 1;
      break;
   case SM4_OPERAND_INPUT:
      if (stage == SM4_PROGRAM_VERTEX || stage == SM4_PROGRAM_PIXEL) {
         dims = 1;
      } else {
         SM4_CHECK(stage == SM4_PROGRAM_GEOMETRY || stage == SM4_PROGRAM_HULL);
         // Unlike on a destination, the vertex index may be relative here.
         dims = 2;
      }
      break;
   case SM4_OPERAND_INDEXABLE_TEMP: case SM4_OPERAND_CONSTANT_BUFFER: case SM4_OPERAND_INTERFACE:
   case SM4_OPERAND_INPUT_CONTROL_POINT: case SM4_OPERAND_OUTPUT_CONTROL_POINT:
      dims = 2;
      break;
   case SM4_OPERAND_IMMEDIATE32: case SM4_OPERAND_IMMEDIATE64: case SM4_OPERAND_INPUT_PRIMITIVEID:
   case SM4_OPERAND_RASTERIZER:
   case SM4_OPERAND_OUTPUT_CONTROL_POINT_ID:
   case SM4_OPERAND_INPUT_FORK_INSTANCE_ID:
   case SM4_OPERAND_INPUT_JOIN_INSTANCE_ID:
   case SM4_OPERAND_INPUT_DOMAIN_POINT:
   case SM4_OPERAND_INPUT_THREAD_ID:
   case SM4_OPERAND_INPUT_THREAD_GROUP_ID:
   case SM4_OPERAND_INPUT_THREAD_ID_IN_GROUP:
   case SM4_OPERAND_INPUT_COVERAGE_MASK:
   case SM4_OPERAND_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
   case SM4_OPERAND_INPUT_GS_INSTANCE_ID:
   case SM4_OPERAND_CYCLE_COUNTER:
      dims = 0;
      break;
   default: return SM4Parse_Reject(__func__, __LINE__);  // o, oDepth, null, oMask, 18, 20, 21, 38, 39
   }
   // The token's own dimension must match what the type and stage call for, so the index loop in
   // ParseOperand reads the right number of indices.
   SM4_CHECK(op->indexDimension == dims);
   // An indexable temporary is always addressed by an immediate array number.
   SM4_CHECK(type != SM4_OPERAND_INDEXABLE_TEMP || t.rep[0] == SM4_INDEX_IMMEDIATE);
   SM4_CHECK(CheckRepresentations(st, c, t, dims, type == SM4_OPERAND_SAMPLER));

   uint32_t n = op->numComponents;
   bool allowed;
   switch (type) {
   case SM4_OPERAND_IMMEDIATE32: allowed = n == SM4_COMPONENTS_ONE || n == SM4_COMPONENTS_FOUR; break;
   case SM4_OPERAND_OUTPUT_CONTROL_POINT_ID: allowed = n == SM4_COMPONENTS_ONE; break;
   case SM4_OPERAND_SAMPLER:
      // A gather sampler normally carries four components and other samplers none. The extensions
      // also admit a gather sampler without components, which is rewritten further down.
      allowed = n == (gather ? SM4_COMPONENTS_FOUR : SM4_COMPONENTS_NONE) ||
                (gather && st.extensions && n == SM4_COMPONENTS_NONE);
      break;
   case SM4_OPERAND_LABEL: case SM4_OPERAND_FUNCTION_BODY: case SM4_OPERAND_INTERFACE:
      allowed = n == SM4_COMPONENTS_NONE;
      break;
   case SM4_OPERAND_STREAM:
   case SM4_OPERAND_INPUT_FORK_INSTANCE_ID:
   case SM4_OPERAND_INPUT_JOIN_INSTANCE_ID:
      allowed = n == SM4_COMPONENTS_NONE || n == SM4_COMPONENTS_FOUR;
      break;
   case SM4_OPERAND_RESOURCE:
      // Declarations only name the resource, so they carry no components; other uses carry four
      // and a selection.
      allowed = n == ((opcode == SM4_OP_DCL_RESOURCE || opcode == SM4_OP_DCL_RESOURCE_RAW ||
                       opcode == SM4_OP_DCL_RESOURCE_STRUCTURED)
                          ? SM4_COMPONENTS_NONE
                          : SM4_COMPONENTS_FOUR);
      break;
   case SM4_OPERAND_INPUT_PRIMITIVEID:
      allowed = n == SM4_COMPONENTS_ONE || (st.extensions && n == SM4_COMPONENTS_NONE);
      break;
   case SM4_OPERAND_UAV:
      // Declarations and the alloc and consume opcodes address the UAV as a whole, with no
      // component selection.
      allowed = n == ((Between(opcode, 156, 158) || opcode == SM4_OP_IMM_ATOMIC_ALLOC ||
                       opcode == SM4_OP_IMM_ATOMIC_CONSUME)
                          ? SM4_COMPONENTS_NONE
                          : SM4_COMPONENTS_FOUR);
      break;
   case SM4_OPERAND_TGSM:
      allowed = n == ((opcode == SM4_OP_DCL_TGSM_RAW || opcode == SM4_OP_DCL_TGSM_STRUCTURED)
                          ? SM4_COMPONENTS_NONE
                          : SM4_COMPONENTS_FOUR);
      break;
   default: allowed = n == SM4_COMPONENTS_FOUR; break;
   }
   SM4_CHECK(allowed);

   const bool immediate = type == SM4_OPERAND_IMMEDIATE32 || type == SM4_OPERAND_IMMEDIATE64;
   if (n != SM4_COMPONENTS_FOUR || immediate) {
      // With no selection to make, bits 2 to 7 must be zero. The selection fields of the record
      // are left untouched in this case.
      SM4_CHECK(((tok >> 2) & 0x3F) == 0);
   } else {
      op->selectionMode = (tok >> 2) & 3;
      if (op->selectionMode == SM4_SELECT_SWIZZLE) {
         for (uint32_t k = 0; k < 4; k++) {
            // Two bits per component from bit 4 up: the byte 0xE4 decodes to 0, 1, 2, 3, the
            // identity swizzle.
            op->swizzle[k] = (tok >> (4 + 2 * k)) & 3;
         }
      } else if (op->selectionMode == SM4_SELECT_ONE) {
         // Holds a component number from 0 to 3, not a mask; ComponentsUsed converts it when a
         // mask is needed.
         op->swizzle[0] = (tok >> 4) & 3;
      } else {
         // A mask on a source is legal only for a geometry stream, and only with all four bits
         // set. An unknown mode value also ends here and is rejected.
         SM4_CHECK(op->selectionMode == SM4_SELECT_MASK && type == SM4_OPERAND_STREAM);
         SM4_CHECK(((tok >> 4) & 0xF) == 0xF && stage == SM4_PROGRAM_GEOMETRY);
         op->swizzle[0] = 0xF;
      }
   }
   // Component-less forms that the extensions read as the usual ones.
   if (st.extensions && n == SM4_COMPONENTS_NONE) {
      // The rewrite happens before ParseOperand applies the row's component flags, so those tests
      // see the filled-in form. A gather sampler gets the identity swizzle.
      if (type == SM4_OPERAND_SAMPLER && gather) {
         op->numComponents = SM4_COMPONENTS_FOUR;
         op->selectionMode = SM4_SELECT_SWIZZLE;
         for (uint32_t k = 0; k < 4; k++) {
            op->swizzle[k] = k;
         }
      } else if (type == SM4_OPERAND_INPUT_PRIMITIVEID) {
         op->numComponents = SM4_COMPONENTS_ONE;
      }
   }

   // Stage limits for reading. Types not listed, such as temps and constant buffers, are accepted
   // in any stage by this step.
   switch (type) {
   case SM4_OPERAND_INPUT_PRIMITIVEID:
      SM4_CHECK(stage == SM4_PROGRAM_GEOMETRY || stage == SM4_PROGRAM_HULL || stage == SM4_PROGRAM_DOMAIN);
      break;
   case SM4_OPERAND_STREAM: case SM4_OPERAND_INPUT_GS_INSTANCE_ID:
      SM4_CHECK(stage == SM4_PROGRAM_GEOMETRY);
      break;
   case SM4_OPERAND_OUTPUT_CONTROL_POINT_ID:
   case SM4_OPERAND_INPUT_FORK_INSTANCE_ID:
   case SM4_OPERAND_INPUT_JOIN_INSTANCE_ID:
   case SM4_OPERAND_OUTPUT_CONTROL_POINT:
      SM4_CHECK(stage == SM4_PROGRAM_HULL);
      break;
   case SM4_OPERAND_INPUT_CONTROL_POINT: case SM4_OPERAND_INPUT_PATCH_CONSTANT:
      SM4_CHECK(stage == SM4_PROGRAM_HULL || stage == SM4_PROGRAM_DOMAIN);
      break;
   case SM4_OPERAND_INPUT_DOMAIN_POINT: SM4_CHECK(stage == SM4_PROGRAM_DOMAIN); break;
   case SM4_OPERAND_TGSM:
   case SM4_OPERAND_INPUT_THREAD_ID:
   case SM4_OPERAND_INPUT_THREAD_GROUP_ID:
   case SM4_OPERAND_INPUT_THREAD_ID_IN_GROUP:
   case SM4_OPERAND_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
      SM4_CHECK(stage == SM4_PROGRAM_COMPUTE);
      break;
   case SM4_OPERAND_INPUT_COVERAGE_MASK: SM4_CHECK(stage == SM4_PROGRAM_PIXEL); break;
   default: break;
   }
   // Of the 25 modifier bits only the lowest two may be set, so an extended token that uses a
   // higher bit is rejected.
   SM4_CHECK(t.modifierBits <= 3);
   op->modifier = t.modifierBits;
   return true;
}

// A relative index register: an `r` or an `x` element, selecting one
// component, with immediate indices only (a relative index never nests).
bool ReadRelative(SM4ParseState &st, SM4InstCtx &c, SM4RelativeRegister *rel)
{
   uint32_t tok;
   SM4_CHECK(SM4_ReadWord(c, &tok));
   uint32_t modifier = 0;
   // Bit 31 announces one extended token after this one.
   if (tok >> 31) {
      uint32_t ext;
      SM4_CHECK(SM4_ReadWord(c, &ext));
      // The extended token must be of type 1 with its own bit 31 clear, so a chain of further
      // tokens is not accepted.
      SM4_CHECK((ext & 0x3F) == 1 && (ext >> 31) == 0);
      modifier = (ext >> 6) & 0x1FFFFFF;
      SM4_CHECK(modifier <= 3);
   }
   rel->type = (tok >> 12) & 0xFF;
   rel->numComponents = tok & 3;
   rel->selectionMode = (tok >> 2) & 3;
   rel->indexDimension = (tok >> 20) & 3;
   rel->modifier = modifier;
   // An index is a single number, so exactly one of the four components has to be selected.
   SM4_CHECK(rel->numComponents == SM4_COMPONENTS_FOUR && rel->selectionMode == SM4_SELECT_ONE);
   rel->swizzle[0] = (tok >> 4) & 3;
   SM4_CHECK(((tok >> 22) & 0x3F) == 0);  // immediate index representations
   // The scope in force now, which is either the main program's or the current hull-shader
   // phase's.
   const SM4TempInfo *temps = st.currentTemps;
   if (rel->type == SM4_OPERAND_TEMP) {
      SM4_CHECK(rel->indexDimension == 1);
      SM4_CHECK(SM4_ReadWord(c, &rel->index0));
      // With 4 temps declared, r0 to r3 pass and r4 fails.
      SM4_CHECK(rel->index0 < temps->numTemps);
   } else {
      SM4_CHECK(rel->type == SM4_OPERAND_INDEXABLE_TEMP && rel->indexDimension == 2);
      SM4_CHECK(SM4_ReadWord(c, &rel->index0));
      SM4_CHECK(SM4_ReadWord(c, &rel->index1));
      // The array number is bounded first. An undeclared array has size 0, so no element of it
      // passes; an array of size 4 admits elements 0 to 3.
      SM4_CHECK(rel->index0 <= 4095 && rel->index1 < SM4_IndexableTempSize(temps, rel->index0));
   }
   return true;
}

// When both parts are present, the immediate word comes before the register token, and reading
// them the other way round would misparse the stream. A purely relative index has no immediate
// word and leaves index->value as it was.
bool ReadIndex(SM4ParseState &st, SM4InstCtx &c, uint32_t representation, SM4OperandIndex *index)
{
   index->representation = representation;
   if (representation != SM4_INDEX_RELATIVE) {
      SM4_CHECK(SM4_ReadWord(c, &index->value));
   }
   if (representation != SM4_INDEX_IMMEDIATE) {
      SM4_CHECK(ReadRelative(st, c, &index->relative));
   }
   return true;
}

// The components an operand of the v file reads or writes, as a mask.
uint32_t ComponentsUsed(const SM4Operand *op, bool dst)
{
   // In both cases swizzle[0] already is a mask.
   if (dst || op->selectionMode == SM4_SELECT_MASK) {
      return op->swizzle[0];
   }
   if (op->selectionMode == SM4_SELECT_ONE) {
      // A component number becomes a bit: 2 gives mask 4.
      return 1u << op->swizzle[0];
   }
   uint32_t mask = 0;
   for (uint32_t k = 0; k < 4; k++) {
      // Repeated components merge, so the swizzle 0, 0, 1, 1 uses mask 3.
      mask |= 1u << op->swizzle[k];
   }
   return mask;
}

// True when the instruction is the one declaring this very register, whose declared bit cannot be
// required yet. Inputs and outputs are absent because their opcode ranges are tested separately.
bool OwnDeclaration(uint32_t type, uint32_t opcode)
{
   switch (type) {
   case SM4_OPERAND_SAMPLER: return opcode == SM4_OP_DCL_SAMPLER;
   case SM4_OPERAND_RESOURCE:
      return opcode == SM4_OP_DCL_RESOURCE || opcode == SM4_OP_DCL_RESOURCE_RAW ||
             opcode == SM4_OP_DCL_RESOURCE_STRUCTURED;
   case SM4_OPERAND_UAV: return Between(opcode, 156, 158);
   case SM4_OPERAND_TGSM:
      return opcode == SM4_OP_DCL_TGSM_RAW || opcode == SM4_OP_DCL_TGSM_STRUCTURED;
   case SM4_OPERAND_STREAM: return opcode == SM4_OP_DCL_STREAM;
   default: return false;
   }
}

// No bounds check: callers compare n with the file's limit first. For n = 70 it reads bit 6 of
// word 1.
bool BitSet(const uint64_t *bits, uint32_t n)
{
   return (bits[n / 64] >> (n % 64)) & 1;
}

bool ValidateImmediateIndex1D(SM4ParseState &st, const SM4InstCtx &c, const SM4Operand *op, bool dst)
{
   const uint32_t r = op->index[0].value;
   const uint32_t opcode = c.inst->opcode;
   const bool own = OwnDeclaration(op->type, opcode);
   switch (op->type) {
   case SM4_OPERAND_TEMP: SM4_CHECK(r < st.currentTemps->numTemps); break;
   case SM4_OPERAND_INPUT:
      // inputMask has 32 entries and inputRangeMask 32 bits, so maxInputs must not exceed 32.
      SM4_CHECK(r < st.maxInputs);
      if (!IsInputDecl(opcode) && opcode != SM4_OP_DCL_INDEX_RANGE) {
         SM4_CHECK(dst || op->selectionMode != SM4_SELECT_MASK);
         uint32_t used = ComponentsUsed(op, dst);
         // Every component used must have been declared. If the register's mask is 3, reading the
         // third component uses bit 4 and fails.
         SM4_CHECK((used & ~st.inputMask[r]) == 0);
      }
      break;
   case SM4_OPERAND_OUTPUT:
      SM4_CHECK(r < st.maxOutputs);
      if (!IsOutputDecl(opcode) && opcode != SM4_OP_DCL_INDEX_RANGE) {
         // DecodeSrc refuses plain outputs, so the operand is a destination and swizzle[0] is its
         // write mask.
         SM4_CHECK((op->swizzle[0] & ~st.outputMask[r]) == 0);
      }
      break;
   case SM4_OPERAND_SAMPLER: SM4_CHECK(r <= 15 && (own || ((st.samplerMask >> r) & 1))); break;
   // The limit stands first in the condition so that the bit lookup stays inside the mask array;
   // the same order protects the shifts and lookups for the other register files.
   case SM4_OPERAND_RESOURCE: SM4_CHECK(r <= 127 && (own || BitSet(st.resourceMask, r))); break;
   case SM4_OPERAND_UAV: SM4_CHECK(r <= 63 && (own || ((st.uavMask >> r) & 1))); break;
   case SM4_OPERAND_TGSM: SM4_CHECK(r <= 8191 && (own || BitSet(st.tgsmMask, r))); break;
   // Without an immediate constant buffer the size is 0 and every index fails.
   case SM4_OPERAND_IMMEDIATE_CB: SM4_CHECK(r < st.icbSize); break;
   case SM4_OPERAND_STREAM: SM4_CHECK(r < st.maxStreams && (own || ((st.streamMask >> r) & 1))); break;
   case SM4_OPERAND_INPUT_PATCH_CONSTANT: SM4_CHECK(r < st.maxPatchConstants); break;
   default: break;
   }
   return true;
}

// Only the constant part of the index is known while parsing, so it is checked as a base register;
// the value added at run time is not.
bool ValidateRelativeIndex1D(SM4ParseState &st, const SM4Operand *op)
{
   const uint32_t r = op->index[0].value;
   // With the extensions, programs before version 50 may index without a declared range; a
   // declared base register is then enough.
   const bool relaxed = st.extensions && st.program->version < 50;
   switch (op->type) {
   case SM4_OPERAND_INPUT:
      SM4_CHECK(r < st.maxInputs);
      if (relaxed && st.inputRangeMask == 0) {
         SM4_CHECK(st.inputMask[r] != 0);
      } else {
         // Otherwise the base has to lie in a declared index range, not merely be a declared
         // register.
         SM4_CHECK((st.inputRangeMask >> r) & 1);
      }
      break;
   case SM4_OPERAND_OUTPUT:
      SM4_CHECK(r < st.maxOutputs);
      if (relaxed && !st.outputRangeDeclared) {
         SM4_CHECK((op->swizzle[0] & ~st.outputMask[r]) == 0);
      } else {
         // Output ranges are kept per component. Writing the first two components with base 2
         // needs bit 2 in masks 0 and 1.
         for (uint32_t k = 0; k < 4; k++) {
            if ((op->swizzle[0] >> k) & 1) {
               SM4_CHECK((st.outputRangeMask[k] >> r) & 1);
            }
         }
      }
      break;
   // The base of any other relatively indexed register stays inside its file.
   case SM4_OPERAND_TEMP: SM4_CHECK(r < st.currentTemps->numTemps); break;
   // A relative read needs the buffer to exist; where the index lands inside
   // it is the shader's business.
   case SM4_OPERAND_IMMEDIATE_CB: SM4_CHECK(st.icbSize > 0); break;
   case SM4_OPERAND_SAMPLER: SM4_CHECK(r <= 15); break;
   case SM4_OPERAND_RESOURCE: SM4_CHECK(r <= 127); break;
   case SM4_OPERAND_UAV: SM4_CHECK(r <= 63); break;
   case SM4_OPERAND_TGSM: SM4_CHECK(r <= 8191); break;
   case SM4_OPERAND_STREAM: SM4_CHECK(r < st.maxStreams); break;
   case SM4_OPERAND_INPUT_PATCH_CONSTANT: SM4_CHECK(r < st.maxPatchConstants); break;
   default: break;
   }
   return true;
}

bool ValidateIndex2D(SM4ParseState &st, const SM4InstCtx &c, const SM4Operand *op)
{
   const uint32_t opcode = c.inst->opcode;
   const SM4OperandIndex &i0 = op->index[0];
   const SM4OperandIndex &i1 = op->index[1];
   const bool rel0 = i0.representation != SM4_INDEX_IMMEDIATE;
   const bool rel1 = i1.representation != SM4_INDEX_IMMEDIATE;
   // Tied to inputRangeMask being 0: once any input range is declared, relative register indices
   // must fall in one.
   const bool relaxed = st.extensions && st.program->version < 50 && st.inputRangeMask == 0;
   switch (op->type) {
   case SM4_OPERAND_INPUT:
   case SM4_OPERAND_INPUT_CONTROL_POINT:
      // These opcodes are exempt because their operand describes registers rather than accessing
      // them.
      if (opcode == SM4_OP_DCL_INDEX_RANGE || opcode == SM4_OP_DCL_INPUT ||
          opcode == SM4_OP_DCL_INPUT_SIV) {
         break;
      }
      // Index 0 is the vertex, index 1 the register. A relative vertex is not bounded here.
      SM4_CHECK(rel0 || i0.value < st.inputVertexCount);
      SM4_CHECK(i1.value < st.maxInputs);
      if (!rel1) {
         // Looser than the one-index case: some declared component is enough, and the components
         // actually used are not compared.
         SM4_CHECK(st.inputMask[i1.value] != 0);
      } else if (relaxed) {
         SM4_CHECK(st.inputMask[i1.value] != 0);
      } else {
         SM4_CHECK((st.inputRangeMask >> i1.value) & 1);
      }
      break;
   case SM4_OPERAND_INDEXABLE_TEMP:
      SM4_CHECK(!rel0 && i0.value <= 4095);
      if (!rel1) {
         // The element must lie below the declared size, so an undeclared array, size 0, fails for
         // any constant element.
         SM4_CHECK(i1.value < SM4_IndexableTempSize(st.currentTemps, i0.value));
      } else {
         // A relative element cannot be bounded while parsing, so it is enough that the array was
         // declared.
         SM4_CHECK(SM4_IndexableTempSize(st.currentTemps, i0.value) != 0);
      }
      break;
   case SM4_OPERAND_CONSTANT_BUFFER:
      if (opcode == SM4_OP_DCL_CONSTANT_BUFFER) {
         break;
      }
      // cbSize has 15 entries, so the slot is bounded before it is used as a subscript. For a
      // relative slot the limit applies to its constant part.
      SM4_CHECK(i0.value <= 14);
      if (rel0) {
         // With a relative slot the buffer and its declared size are unknown, so a constant offset
         // is held to 4096 instead.
         SM4_CHECK(rel1 || i1.value < 4096);
      } else if (!rel1) {
         SM4_CHECK(i1.value < st.cbSize[i0.value]);
      } else {
         // A relative offset only needs the buffer to be declared, meaning a nonzero size.
         SM4_CHECK(st.cbSize[i0.value] != 0);
      }
      break;
   case SM4_OPERAND_OUTPUT_CONTROL_POINT:
      if (opcode == SM4_OP_DCL_INDEX_RANGE || Between(opcode, 95, 97)) {
         break;
      }
      SM4_CHECK(rel0 || i0.value < st.outputCpVertexCount);
      // outputCpMask has 32 entries, hence the bound in front of the lookup. It applies to the
      // constant part of a relative register index as well.
      SM4_CHECK(i1.value <= 31 && st.outputCpMask[i1.value] != 0);
      break;
   default: break;
   }
   return true;
}

// The declaring opcode is exempt, as it is the one introducing the value. Other types without an
// index pass unchecked.
bool ValidateOperand0D(SM4ParseState &st, const SM4InstCtx &c, const SM4Operand *op)
{
   if (IsSystemValue0D(op->type) && c.inst->opcode != SM4_OP_DCL_INPUT) {
      SM4_CHECK((st.declaredRegisters >> op->type) & 1);
   }
   return true;
}

// `position` counts destinations first and then sources, as the operand-type table and the flag
// lookup below expect.
bool ParseOperand(SM4ParseState &st, SM4InstCtx &c, uint32_t position, bool dst, SM4Operand *op)
{
   OperandToken t{};
   SM4_CHECK(SM4_ReadWord(c, &t.token));
   if (t.token >> 31) {
      uint32_t ext;
      SM4_CHECK(SM4_ReadWord(c, &ext));
      SM4_CHECK((ext & 0x3F) == 1 && (ext >> 31) == 0);
      t.modifierBits = (ext >> 6) & 0x1FFFFFF;
   }
   // For example, 0x00100012 splits into component code 2, type 0, one index and representation 0;
   // DecodeDst then reads mask 1 from it.
   const uint32_t tok = t.token;
   op->type = (tok >> 12) & 0xFF;
   op->numComponents = tok & 3;
   op->indexDimension = (tok >> 20) & 3;
   t.rep[0] = (tok >> 22) & 7;
   t.rep[1] = (tok >> 25) & 7;
   SM4_CHECK(CheckTypeForVersion(st, op->type));
   // The lookup depends on opData[0], so the caller must have filled that in before operands are
   // parsed.
   SM4_CHECK(ShaderOpcodes_IsOperandTypeAllowedSM4(op->type, position, c.inst->opcode,
                                                   c.inst->opData[0], st.tokenProgramType));
   if (dst) {
      SM4_CHECK(DecodeDst(st, c, t, op));
   } else {
      SM4_CHECK(DecodeSrc(st, c, t, op));
   }

   // All destinations share the row's flags, whereas each source has its own entry, found by
   // taking the destinations off the position.
   const uint32_t w = dst ? c.row->flags : c.row->srcFlags[position - c.row->numDst];
   if (w & SM4_SRCF_ONE_COMPONENT) {
      SM4_CHECK(op->numComponents == SM4_COMPONENTS_ONE);
   }
   // A scalar source may come as a single component or as four with one selected; a swizzle is
   // refused.
   if ((w & SM4_SRCF_SCALAR) && op->numComponents == SM4_COMPONENTS_FOUR) {
      SM4_CHECK(op->selectionMode == SM4_SELECT_ONE);
   }

   const uint32_t dataType = c.row->dataType;
   if (op->type == SM4_OPERAND_IMMEDIATE32) {
      // An immediate is only accepted when the row's data type lies in this range.
      SM4_CHECK(!dst && dataType >= kSM4TypeFloat && dataType <= kSM4TypeInt);
      uint32_t words = op->numComponents == SM4_COMPONENTS_ONE ? 1 : 4;
      for (uint32_t k = 0; k < words; k++) {
         SM4_CHECK(SM4_ReadWord(c, &op->immediate[k]));
      }
      // The data words follow the token directly and there is no index, so the register checks are
      // skipped.
      return true;
   }
   if (op->type == SM4_OPERAND_IMMEDIATE64) {
      SM4_CHECK(!dst && dataType >= kSM4TypeFloat && dataType <= kSM4TypeDouble);
      SM4_CHECK(op->numComponents == SM4_COMPONENTS_FOUR);
      // Four words are read in every case, as the single-component form has been refused.
      for (uint32_t k = 0; k < 4; k++) {
         SM4_CHECK(SM4_ReadWord(c, &op->immediate[k]));
      }
      return true;
   }

   // The two-bit dimension field could hold 3, but the decoders have already matched it to 0, 1 or
   // 2, so t.rep stays in bounds.
   for (uint32_t d = 0; d < op->indexDimension; d++) {
      SM4_CHECK(ReadIndex(st, c, t.rep[d], &op->index[d]));
   }
   // Runs after all index words are read, because the two-index rules look at both indices
   // together.
   switch (op->indexDimension) {
   case 0: SM4_CHECK(ValidateOperand0D(st, c, op)); break;
   case 1:
      if (op->index[0].representation == SM4_INDEX_IMMEDIATE) {
         SM4_CHECK(ValidateImmediateIndex1D(st, c, op, dst));
      } else {
         SM4_CHECK(ValidateRelativeIndex1D(st, op));
      }
      break;
   default: SM4_CHECK(ValidateIndex2D(st, c, op)); break;
   }
   return true;
}

}  // namespace

// Must be called with c.pos at the first operand token; on success it is left just past the last
// operand. Destinations come first, which is also their order in the stream.
bool SM4Parse_Operands(SM4ParseState &st, SM4InstCtx &c)
{
   SM4Instruction *inst = c.inst;
   const SM4OpcodeInfo *row = c.row;
   for (uint32_t i = 0; i < row->numDst; i++) {
      // The count is raised before parsing, so after a rejection it includes the operand that
      // failed.
      inst->numDst = i + 1;
      SM4_CHECK(ParseOperand(st, c, i, true, &inst->dst[i]));
   }
   for (uint32_t i = 0; i < row->numSrc; i++) {
      inst->numSrc = i + 1;
      SM4_CHECK(ParseOperand(st, c, row->numDst + i, false, &inst->src[i]));
   }
   // This extension shares its opcode with others and is told apart by opData[0]. Its second
   // destination has to be the null register, so only the first can receive a result.
   if (inst->opcode == kSM4OpcodeExtension && inst->opData[0] == kSM4ExtIdiv) {
      SM4_CHECK(inst->dst[1].type == SM4_OPERAND_NULL);
   }
   return true;
}
