// Register declarations: inputs, outputs, control points, patch constants,
// system values, constant ranges, constant buffers and indexable temporaries.
#include <cstring>

#include "lib/stateFFP/targiEmitInt.h"
#include "platform/qelbase/panic.h"

// Records the register declarations of a shader section in a TARGIEmitContext and hands back
// operands that name them. No tokens are written here: the records, flags and masks stay in the
// context until TARGIEmit_FlushDeclarations turns them into words. Most declaring functions first
// look for a matching record and either widen its component mask or reject an overlap, and append
// a new record only when nothing matches. Inputs and outputs can be numbered automatically through
// nextInput and nextOutput, or placed at a register the caller picks. Constant registers are
// gathered into inclusive ranges, one list for each constant file.
static TARGIRegisterDecl MakeDecl(uint32_t semantic, uint32_t index, uint32_t reg, uint32_t arraySize,
                                  uint32_t interpolation, uint32_t mask, uint32_t stream)
{
   TARGIRegisterDecl d{};
   d.semantic = semantic;
   d.semanticIndex = index;
   d.reg = reg;
   d.arraySize = arraySize;
   d.interpolation = interpolation;
   d.mask = (uint8_t)(mask & 0xF);
   d.stream = (uint8_t)stream;
   return d;
}

// Pixel shader input registers have to stay below 16384. For the other shader types the condition
// holds for any register.
static void CheckPixelInputRegister(const TARGIEmitContext *ctx, uint32_t reg)
{
   ASSERT(ctx->shaderType != TARGI_SHADER_FRAG || reg < 16384);
   (void)ctx;
   (void)reg;
}

// ---------------------------------------------------------------- inputs

TARGIOperand TARGIEmit_InputBySemantic(TARGIEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                                       uint32_t interpolation, uint32_t mask)
{
   // A semantic and index pair owns one register, so asking again only adds components. A first
   // call with mask 1 and a second with mask 6 leave one record with mask 7, and both return the
   // same register. The interpolation given by the first call stays.
   for (uint32_t i = 0; i < ctx->numInputs; i++) {
      TARGIRegisterDecl &d = ctx->inputs[i];
      if (d.semantic == semantic && d.semanticIndex == semanticIndex) {
         d.mask |= mask & 0xF;
         return TARGIEmit_MakeOperand(TARGI_FILE_IN, 1, (int32_t)d.reg);
      }
   }
   VERIFY(ctx->numInputs < TARGI_MAX_INPUTS);
   // The register number comes from nextInput and not from numInputs, because
   // TARGIEmit_InputBySemanticAtRegister can leave gaps and the two counters then differ.
   uint32_t reg = ctx->nextInput++;
   CheckPixelInputRegister(ctx, reg);
   ctx->inputs[ctx->numInputs++] = MakeDecl(semantic, semanticIndex, reg, 0, interpolation, mask, 0);
   return TARGIEmit_MakeOperand(TARGI_FILE_IN, 1, (int32_t)reg);
}

TARGIOperand TARGIEmit_InputBySemanticAtRegister(TARGIEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                                                 uint32_t reg, uint32_t interpolation, uint32_t mask)
{
   // If the pair is already declared, its existing register wins and the reg argument is not used.
   // Callers must therefore address the input through the returned operand and not through the
   // number they passed in.
   for (uint32_t i = 0; i < ctx->numInputs; i++) {
      TARGIRegisterDecl &d = ctx->inputs[i];
      if (d.semantic == semantic && d.semanticIndex == semanticIndex) {
         d.mask |= mask & 0xF;
         return TARGIEmit_MakeOperand(TARGI_FILE_IN, 1, (int32_t)d.reg);
      }
   }
   VERIFY(ctx->numInputs < TARGI_MAX_INPUTS);
   CheckPixelInputRegister(ctx, reg);
   ctx->inputs[ctx->numInputs++] = MakeDecl(semantic, semanticIndex, reg, 0, interpolation, mask, 0);
   // Automatic numbering has to continue above every register placed here, or a later
   // TARGIEmit_InputBySemantic could hand out the same one. With nextInput at 2, placing register
   // 5 moves it to 6; with nextInput at 4, placing register 1 leaves it at 4.
   if (ctx->nextInput < reg + 1) {
      ctx->nextInput = reg + 1;
   }
   return TARGIEmit_MakeOperand(TARGI_FILE_IN, 1, (int32_t)reg);
}

TARGIOperand TARGIEmit_InputRegisterArray(TARGIEmitContext *ctx, uint32_t reg, uint32_t semantic,
                                          uint32_t semanticIndex, uint32_t mask, uint32_t arraySize)
{
   VERIFY(reg < TARGI_MAX_INPUTS);
   // Here the register number is the key, unlike in the functions that look up a semantic. A
   // repeated register only gains components; its first semantic and array size are kept.
   for (uint32_t i = 0; i < ctx->numInputs; i++) {
      TARGIRegisterDecl &d = ctx->inputs[i];
      if (d.reg == reg) {
         // One register cannot serve two semantic indices. The semantic itself is not compared.
         VERIFY(d.semanticIndex == semanticIndex);
         d.mask |= mask & 0xF;
         return TARGIEmit_MakeOperand(TARGI_FILE_IN, 1, (int32_t)reg);
      }
   }
   VERIFY(ctx->numInputs < TARGI_MAX_INPUTS);
   // Only the low 8 bits of the array size are stored. TARGIEmit_InputRegister passes 0 for an
   // input that is not an array.
   ctx->inputs[ctx->numInputs++] = MakeDecl(semantic, semanticIndex, reg, arraySize & 0xFF, 0, mask, 0);
   return TARGIEmit_MakeOperand(TARGI_FILE_IN, 1, (int32_t)reg);
}

TARGIOperand TARGIEmit_InputRegister(TARGIEmitContext *ctx, uint32_t reg, uint32_t semantic,
                                     uint32_t semanticIndex, uint32_t mask)
{
   return TARGIEmit_InputRegisterArray(ctx, reg, semantic, semanticIndex, mask, 0);
}

void TARGIEmit_DeclareInput(TARGIEmitContext *ctx, uint32_t arraySize, uint32_t reg, uint32_t semantic,
                            uint32_t semanticIndex, uint32_t mask)
{
   VERIFY(reg < TARGI_MAX_INPUTS);
   // Without split declarations a register has a single record whose mask grows. With them, one
   // register may have several records, each for its own components.
   if (!ctx->splitDecls) {
      for (uint32_t i = 0; i < ctx->numInputs; i++) {
         TARGIRegisterDecl &d = ctx->inputs[i];
         if (d.reg == reg) {
            VERIFY(d.semanticIndex == semanticIndex);
            d.mask |= mask & 0xF;
            return;
         }
      }
   } else {
      for (uint32_t i = 0; i < ctx->numInputs; i++) {
         const TARGIRegisterDecl &d = ctx->inputs[i];
         // Split records of one register must not share a component. After mask 3 on register 2,
         // mask 12 gives a second record, while mask 6 trips the check because both contain
         // component 2.
         VERIFY(d.reg != reg || (d.mask & mask) == 0);
      }
   }
   VERIFY(ctx->numInputs < TARGI_MAX_INPUTS);
   ctx->inputs[ctx->numInputs++] = MakeDecl(semantic, semanticIndex, reg, arraySize, 0, mask, 0);
}

void TARGIEmit_DeclareInputControlPoint(TARGIEmitContext *ctx, uint32_t arraySize, uint32_t reg, uint32_t mask)
{
   VERIFY(reg < TARGI_MAX_CONTROL_POINTS);
   for (uint32_t i = 0; i < ctx->numInputCPs; i++) {
      TARGIRegisterDecl &d = ctx->inputCPs[i];
      // In split mode a record is widened only if it shares a component with the request;
      // otherwise the register gets another record. With mask 3 recorded, a request for 6 turns it
      // into 7, and a request for 12 is appended separately. Without split mode both would merge
      // into the one record.
      if (d.reg == reg && (!ctx->splitDecls || (d.mask & mask) != 0)) {
         d.mask |= mask & 0xF;
         return;
      }
   }
   VERIFY(ctx->numInputCPs < TARGI_MAX_CONTROL_POINTS);
   // Control points carry no semantic of their own, so the register number doubles as the index of
   // a generic one.
   ctx->inputCPs[ctx->numInputCPs++] = MakeDecl(TARGI_SEM_GENERIC, reg, reg, arraySize, 0, mask, 0);
}

void TARGIEmit_DeclareOutputControlPoint(TARGIEmitContext *ctx, uint32_t arraySize, uint32_t reg, uint32_t mask)
{
   for (uint32_t i = 0; i < ctx->numOutputCPs; i++) {
      const TARGIRegisterDecl &d = ctx->outputCPs[i];
      // An overlapping request leaves the existing record as it stands. Disjoint masks on one
      // register get separate records here whether or not split mode is on.
      if (d.reg == reg && (d.mask & mask) != 0) {
         return;
      }
   }
   VERIFY(reg < TARGI_MAX_CONTROL_POINTS);
   VERIFY(ctx->numOutputCPs < TARGI_MAX_CONTROL_POINTS);
   ctx->outputCPs[ctx->numOutputCPs++] = MakeDecl(TARGI_SEM_GENERIC, reg, reg, arraySize, 0, mask, 0);
}

void TARGIEmit_DeclarePatchConstant(TARGIEmitContext *ctx, uint32_t reg, uint32_t semantic, uint32_t semanticIndex,
                                    uint32_t mask)
{
   for (uint32_t i = 0; i < ctx->numPatchConsts; i++) {
      const TARGIRegisterDecl &d = ctx->patchConsts[i];
      // Patch constants are never merged: each call adds a record, and declaring a component of a
      // register twice is an error.
      VERIFY(d.reg != reg || (d.mask & mask) == 0);
   }
   VERIFY(ctx->numPatchConsts < TARGI_MAX_PATCH_CONSTANTS);
   ctx->patchConsts[ctx->numPatchConsts++] = MakeDecl(semantic, semanticIndex, reg, 0, 0, mask, 0);
}

void TARGIEmit_DeclarePatchConstantRegister(TARGIEmitContext *ctx, uint32_t reg, uint32_t mask)
{
   // TARGI_SEM_NONE makes the flush of a domain shader write a plain register range without a
   // semantic word.
   TARGIEmit_DeclarePatchConstant(ctx, reg, TARGI_SEM_NONE, 0, mask);
}

// ---------------------------------------------------------------- outputs

TARGIOperand TARGIEmit_OutputBySemantic(TARGIEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                                        uint32_t mask)
{
   // Works like TARGIEmit_InputBySemantic: the same pair shares a register and its mask grows. New
   // outputs go to stream 0.
   for (uint32_t i = 0; i < ctx->numOutputs; i++) {
      TARGIRegisterDecl &d = ctx->outputs[i];
      if (d.semantic == semantic && d.semanticIndex == semanticIndex) {
         d.mask |= mask & 0xF;
         return TARGIEmit_MakeOperand(TARGI_FILE_OUT, 1, (int32_t)d.reg);
      }
   }
   VERIFY(ctx->numOutputs < TARGI_MAX_OUTPUTS);
   uint32_t reg = ctx->nextOutput++;
   ctx->outputs[ctx->numOutputs++] = MakeDecl(semantic, semanticIndex, reg, 0, 0, mask, 0);
   return TARGIEmit_MakeOperand(TARGI_FILE_OUT, 1, (int32_t)reg);
}

TARGIOperand TARGIEmit_OutputAtRegisterStream(TARGIEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                                              uint32_t reg, uint32_t mask, uint32_t stream)
{
   // The shader type decides what counts as the same output. Outside hull shaders it is semantic,
   // index and stream, and the recorded register is returned even if reg differs. In a hull shader
   // it is register, semantic and stream. In a hull shader with split declarations nothing is
   // merged, and overlapping components on one register and stream are an error.
   bool hull = ctx->shaderType == TARGI_SHADER_HULL;
   for (uint32_t i = 0; i < ctx->numOutputs; i++) {
      TARGIRegisterDecl &d = ctx->outputs[i];
      if (!hull) {
         if (d.semantic == semantic && d.semanticIndex == semanticIndex && d.stream == stream) {
            d.mask |= mask & 0xF;
            return TARGIEmit_MakeOperand(TARGI_FILE_OUT, 1, (int32_t)d.reg);
         }
      } else if (!ctx->splitDecls) {
         if (d.reg == reg && d.semantic == semantic && d.stream == stream) {
            d.mask |= mask & 0xF;
            return TARGIEmit_MakeOperand(TARGI_FILE_OUT, 1, (int32_t)d.reg);
         }
      } else {
         VERIFY(!(d.reg == reg && d.stream == stream && (d.mask & mask) != 0));
      }
   }
   VERIFY(reg < 32);
   VERIFY(ctx->numOutputs < TARGI_MAX_OUTPUTS);
   ctx->outputs[ctx->numOutputs++] = MakeDecl(semantic, semanticIndex, reg, 0, 0, mask, stream & 3);
   // Keeps automatic output numbering above the placed register, as is done for inputs.
   if (ctx->nextOutput < reg + 1) {
      ctx->nextOutput = reg + 1;
   }
   return TARGIEmit_MakeOperand(TARGI_FILE_OUT, 1, (int32_t)reg);
}

TARGIOperand TARGIEmit_OutputAtRegister(TARGIEmitContext *ctx, uint32_t semantic, uint32_t semanticIndex,
                                        uint32_t reg, uint32_t mask)
{
   return TARGIEmit_OutputAtRegisterStream(ctx, semantic, semanticIndex, reg, mask, 0);
}

TARGIOperand TARGIEmit_SpecialOutput(TARGIEmitContext *ctx, uint32_t file)
{
   switch (file) {
   case TARGI_FILE_OUTDEPTH:
   case TARGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case TARGI_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      // There is room for one depth output file, so a later depth request replaces an earlier one.
      // Coverage is a separate flag and can be combined with depth.
      ctx->depthKind = file;
      break;
   case TARGI_FILE_OUTPUT_COVERAGE_MASK:
      ctx->sysFlags |= TARGI_SYS_OUTPUT_COVERAGE_MASK;
      break;
   default:
      NOT_REACHED();
   }
   TARGIOperand op = TARGIEmit_MakeOperand(file, 0, 0);
   // These outputs are single values, so just the first component is written.
   op.mask = TARGI_MASK_X;
   return op;
}

uint32_t TARGIEmit_GetNumOutputs(const TARGIEmitContext *ctx)
{
   // Counts records and not registers: placed outputs can leave gaps, and split hull outputs can
   // share a register.
   return ctx->numOutputs;
}

// ---------------------------------------------------------------- system values

static TARGIOperand UseFlag(TARGIEmitContext *ctx, uint32_t flag, uint32_t file)
{
   // Setting a bit is repeatable, so however often a shader reads the value, the flush declares it
   // once.
   ctx->sysFlags |= flag;
   return TARGIEmit_MakeOperand(file, 0, 0);
}

TARGIOperand TARGIEmit_PrimitiveId(TARGIEmitContext *ctx)
{
   return UseFlag(ctx, TARGI_SYS_PRIMID, TARGI_FILE_PRIMID);
}
TARGIOperand TARGIEmit_InputCoverageMask(TARGIEmitContext *ctx)
{
   return UseFlag(ctx, TARGI_SYS_INPUT_COVERAGE_MASK, TARGI_FILE_INPUT_COVERAGE_MASK);
}
TARGIOperand TARGIEmit_GSInstanceId(TARGIEmitContext *ctx)
{
   return UseFlag(ctx, TARGI_SYS_GS_INSTANCE_ID, TARGI_FILE_INPUT_GS_INSTANCE_ID);
}
TARGIOperand TARGIEmit_OutputControlPointId(TARGIEmitContext *ctx)
{
   return UseFlag(ctx, TARGI_SYS_OUTPUT_CONTROL_POINT_ID, TARGI_FILE_OUTPUT_CONTROL_POINT_ID);
}
TARGIOperand TARGIEmit_ForkInstanceId(TARGIEmitContext *ctx)
{
   return UseFlag(ctx, TARGI_SYS_FORK_INSTANCE_ID, TARGI_FILE_INPUT_FORK_INSTANCE_ID);
}
TARGIOperand TARGIEmit_JoinInstanceId(TARGIEmitContext *ctx)
{
   return UseFlag(ctx, TARGI_SYS_JOIN_INSTANCE_ID, TARGI_FILE_INPUT_JOIN_INSTANCE_ID);
}
TARGIOperand TARGIEmit_ThreadIdInGroupFlattened(TARGIEmitContext *ctx)
{
   return UseFlag(ctx, TARGI_SYS_THREAD_ID_IN_GROUP_FLATTENED, TARGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED);
}
TARGIOperand TARGIEmit_DomainPoint(TARGIEmitContext *ctx, uint32_t mask)
{
   // The mask is replaced and not merged, so the last call must name all the components needed. A
   // mask of 0 makes the flush leave the declaration out. The three thread id functions with a
   // mask work the same way.
   ctx->domainPointMask = mask & 0xF;
   return TARGIEmit_MakeOperand(TARGI_FILE_INPUT_DOMAIN_POINT, 0, 0);
}
TARGIOperand TARGIEmit_ThreadId(TARGIEmitContext *ctx, uint32_t mask)
{
   ctx->threadIdMask = mask & 0xF;
   return TARGIEmit_MakeOperand(TARGI_FILE_INPUT_THREAD_ID, 0, 0);
}
TARGIOperand TARGIEmit_ThreadGroupId(TARGIEmitContext *ctx, uint32_t mask)
{
   ctx->threadGroupIdMask = mask & 0xF;
   return TARGIEmit_MakeOperand(TARGI_FILE_INPUT_THREAD_GROUP_ID, 0, 0);
}
TARGIOperand TARGIEmit_ThreadIdInGroup(TARGIEmitContext *ctx, uint32_t mask)
{
   ctx->threadIdInGroupMask = mask & 0xF;
   return TARGIEmit_MakeOperand(TARGI_FILE_INPUT_THREAD_ID_IN_GROUP, 0, 0);
}

// ---------------------------------------------------------------- constants

void TARGIEmit_AddRegisterToRanges(TARGIRangeList *list, uint32_t index)
{
   // The list holds inclusive ranges in no particular order, which neither overlap nor touch once
   // this function returns. A zeroed list is a valid empty one.
   if (list->count == 0) {
      list->ranges[0] = {index, index};
      list->count = 1;
      return;
   }
   for (uint32_t i = 0; i < list->count; i++) {
      if (index >= list->ranges[i].first && index <= list->ranges[i].last) {
         return;
      }
   }
   bool extended = false;
   for (uint32_t i = 0; i < list->count && !extended; i++) {
      TARGIRange &r = list->ranges[i];
      // The sums are taken in 64 bits so that a range ending at 0xFFFFFFFF does not wrap to 0 and
      // appear to be adjacent to register 0.
      if ((uint64_t)r.last + 1 == index) {
         r.last = index;
         extended = true;
      } else if ((uint64_t)index + 1 == r.first) {
         r.first = index;
         extended = true;
      }
   }
   if (!extended) {
      if (list->count < 32) {
         list->ranges[list->count++] = {index, index};
      } else {
         // With all 32 slots taken, the list collapses to one range spanning everything. Registers
         // in the gaps become declared too, but none in use is lost: ranges 0, 2, 4 up to 62 plus
         // index 100 become 0 to 100.
         uint32_t lo = index, hi = index;
         for (uint32_t i = 0; i < list->count; i++) {
            lo = list->ranges[i].first < lo ? list->ranges[i].first : lo;
            hi = list->ranges[i].last > hi ? list->ranges[i].last : hi;
         }
         list->ranges[0] = {lo, hi};
         list->count = 1;
         return;
      }
   }
   // Merge adjacent ranges until none are.
   bool merged = true;
   // One new index can close the gap between two ranges. With 0 to 3 and 5 to 7, adding 4 first
   // gives 0 to 4, which now touches 5, so the pair becomes 0 to 7.
   while (merged) {
      merged = false;
      for (uint32_t k = 0; k < list->count && !merged; k++) {
         for (uint32_t l = k + 1; l < list->count && !merged; l++) {
            TARGIRange &a = list->ranges[k];
            TARGIRange &b = list->ranges[l];
            if ((uint64_t)a.last + 1 == b.first || (uint64_t)b.last + 1 == a.first) {
               a.first = a.first < b.first ? a.first : b.first;
               a.last = a.last > b.last ? a.last : b.last;
               // The last range fills the freed slot, which is why order is not kept and why the
               // scan starts over after each merge.
               list->ranges[l] = list->ranges[list->count - 1];
               list->count--;
               merged = true;
            }
         }
      }
   }
}

static TARGIOperand ConstOperand(TARGIEmitContext *ctx, uint32_t list, uint32_t file, uint32_t index)
{
   // The list number has to agree with the order of kConstFiles in the flush: float, scratch, int,
   // bool.
   TARGIEmit_AddRegisterToRanges(&ctx->constRanges[list], index);
   return TARGIEmit_MakeOperand(file, 1, (int32_t)index);
}

TARGIOperand TARGIEmit_ConstRegister(TARGIEmitContext *ctx, uint32_t index)
{
   return ConstOperand(ctx, 0, TARGI_FILE_CONST, index);
}
TARGIOperand TARGIEmit_ConstScratchRegister(TARGIEmitContext *ctx, uint32_t index)
{
   return ConstOperand(ctx, 1, TARGI_FILE_CONSTSCRATCH, index);
}
TARGIOperand TARGIEmit_ConstIntRegister(TARGIEmitContext *ctx, uint32_t index)
{
   return ConstOperand(ctx, 2, TARGI_FILE_CONSTINT, index);
}
TARGIOperand TARGIEmit_ConstBoolRegister(TARGIEmitContext *ctx, uint32_t index)
{
   return ConstOperand(ctx, 3, TARGI_FILE_CONSTBOOL, index);
}

void TARGIEmit_DeclareConstantBuffer(TARGIEmitContext *ctx, uint32_t slot, uint32_t size)
{
   VERIFY(slot < TARGI_MAX_CB_SLOTS);
   // Declaring a slot again replaces its size.
   ctx->cbs[slot].declared = true;
   ctx->cbs[slot].size = size;
}

void TARGIEmit_DeclareIndexableTemp(TARGIEmitContext *ctx, uint32_t array, uint32_t size, uint32_t mask)
{
   VERIFY(array < TARGI_MAX_TEMPX);
   if (array >= ctx->tempxHigh) {
      // The reset only sets tempxHigh back to 0, so old entries must be cleared as the mark rises.
      // With the mark at 1, declaring array 3 clears entries 1 to 3; 1 and 2 then read as
      // undeclared and the flush skips them.
      std::memset(&ctx->tempx[ctx->tempxHigh], 0, (array + 1 - ctx->tempxHigh) * sizeof ctx->tempx[0]);
      ctx->tempxHigh = array + 1;
   }
   ctx->tempx[array].declared = true;
   ctx->tempx[array].size = size;
   ctx->tempx[array].mask = mask & 0xF;
}

void TARGIEmit_SetSplitRegisterDecls(TARGIEmitContext *ctx)
{
   // Changes how later declarations are matched, so it belongs before the first of them.
   // TARGIEmit_ResetDeclarations does not clear it.
   ctx->splitDecls = true;
}
