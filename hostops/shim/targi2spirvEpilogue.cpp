// TARGI-to-SPIR-V translator: the end of the main function. Hull shaders
// run their control-point epilogue and call the patch-constant phases,
// vertex shaders may capture every output into a storage texel buffer, and
// outputs collected in an index-range array are written out.
#include <spirv/unified1/spirv.hpp>

#include "hostops/shim/targi2spirvInt.h"

namespace {

// Closes the translated main function: finishes its last block, runs the stage's closing work,
// then emits the return and the function end. A hull shader calls its phase functions from here,
// and the shared variable hullControlPointVar carries the instance id to each patch-constant call.
// A vertex shader may copy its outputs to a capture buffer, which reads the range array. Stages
// other than hull and geometry then flush that array and emit the duplicate copies just ahead of
// the return.
constexpr uint32_t kCode = SPIRV_SECTION_CODE;

uint32_t ConstInt(TARGI2SPIRVState *st, int32_t v)
{
   return SPIRVEmit_ConstantInt(&st->emit, v);
}

uint32_t LoadInt(TARGI2SPIRVState *st, uint32_t var)
{
   return T2S_Load(st, st->emit.typeIds[SPIRV_CLASS_INT], var);
}

void Call(TARGI2SPIRVState *st, uint32_t function)
{
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op3(&st->emit, kCode, spv::OpFunctionCall, st->emit.voidTypeId, id, function);
}

// A loop of its own that runs the phase once per instance id 0..n-1.
void CallPhaseInstances(TARGI2SPIRVState *st, uint32_t function, uint32_t n)
{
   // The test sits at the bottom, so n must be at least 1 and the caller must have zeroed
   // hullControlPointVar. With n = 3 the phase runs with 0, 1 and 2; then next is 3, 3 < 3 fails
   // and the loop ends. One block serves as header, body and continue target.
   SPIRVEmitContext *e = &st->emit;
   uint32_t header = SPIRVEmit_NewId(e);
   uint32_t merge = SPIRVEmit_NewId(e);
   SPIRVEmit_Branch(e, header);
   SPIRVEmit_Label(e, header);
   Call(st, function);
   uint32_t next = T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_INT, LoadInt(st, st->hullControlPointVar),
                              ConstInt(st, 1));
   T2S_Store(st, st->hullControlPointVar, next);
   // The comparison is signed, so an unclamped count above 0x7FFFFFFF would turn negative and end
   // the loop after one pass.
   uint32_t more = T2S_Binary(st, spv::OpSLessThan, SPIRV_CLASS_BOOL, next,
                              ConstInt(st, (int32_t)(n > 0x7FFFFFFF ? 0x7FFFFFFF : n)));
   SPIRVEmit_Op3(e, kCode, spv::OpLoopMerge, merge, header, spv::LoopControlMaskNone);
   SPIRVEmit_Op3(e, kCode, spv::OpBranchConditional, more, header, merge);
   e->blockOpen = 0;
   SPIRVEmit_Label(e, merge);
}

void HullEpilogue(TARGI2SPIRVState *st)
{
   SPIRVEmitContext *e = &st->emit;
   uint32_t id = LoadInt(st, st->hullInvocationIdVar);
   const T2SIOTable *out = &st->io[T2S_TABLE_OUT];
   uint32_t firstPhase = 0;
   if (st->scan->hasControlPointPhase && st->phaseCount > 0) {
      Call(st, st->phases[0].functionId);
      if (out->rangeVar != 0) {
         T2S_FlushRangeArrayToOutputs(st, T2S_TABLE_OUT, id);
      }
      firstPhase = 1;
   } else {
      // With no control-point phase, each output register is copied from the input register of the
      // same number, limited to the components in use. currentPhase is switched for the register
      // helpers' sake and must be restored afterwards.
      uint32_t saved = st->currentPhase;
      st->currentPhase = TARGI_SECTION_HS_CONTROL_POINT_PHASE;
      for (uint32_t r = 0; r < out->registerCount; r++) {
         uint32_t mask = 0;
         for (uint32_t c = 0; c < 4; c++) {
            if (out->semantics[4 * r + c] != T2S_SEM_UNUSED) {
               mask |= 1u << c;
            }
         }
         if (mask == 0) {
            continue;
         }
         uint32_t v = T2S_LoadIORegister(st, T2S_TABLE_IN, id, (int32_t)r, TARGI_SWIZZLE_XYZW, mask);
         T2S_StoreIORegister(st, v, T2S_TABLE_OUT, id, (int32_t)r, mask);
      }
      st->currentPhase = saved;
   }
   // Patch-constant phases that declare output control points may read those of other invocations,
   // so all invocations must get here first.
   if (st->hasOutputControlPointDecl) {
      uint32_t *w = SPIRVEmit_AppendInstruction(e, kCode, spv::OpControlBarrier, 3);
      w[0] = SPIRVEmit_ConstantUint(e, spv::ScopeWorkgroup);
      w[1] = SPIRVEmit_ConstantUint(e, spv::ScopeInvocation);
      w[2] = SPIRVEmit_ConstantUint(e, 0);
      if (out->rangeVar != 0) {
         T2S_CopyRangeArrayFromInputs(st, T2S_TABLE_OUT);
      }
   }
   // Patch constants exist once per patch, so only invocation 0 runs these phases and flushes the
   // patch array.
   uint32_t isFirst = T2S_Binary(st, spv::OpIEqual, SPIRV_CLASS_BOOL, id, ConstInt(st, 0));
   SPIRVEmit_If(e, isFirst, false);
   for (uint32_t p = firstPhase; p < st->phaseCount; p++) {
      // Reset before each phase, because an instanced phase leaves its own count behind.
      T2S_Store(st, st->hullControlPointVar, ConstInt(st, 0));
      uint32_t n = st->phases[p].instanceCount;
      if (n <= 1) {
         Call(st, st->phases[p].functionId);
      } else {
         CallPhaseInstances(st, st->phases[p].functionId, n);
      }
   }
   if (st->io[T2S_TABLE_PATCH].rangeVar != 0) {
      T2S_FlushRangeArrayToOutputs(st, T2S_TABLE_PATCH, 0);
   }
   SPIRVEmit_EndIf(e);
}

void VertexCapture(TARGI2SPIRVState *st)
{
   const T2SIOTable *out = &st->io[T2S_TABLE_OUT];
   int32_t u = st->key->captureUav;
   uint32_t m = out->registerCount;
   if (u < 0 || m == 0) {
      return;
   }
   if (u >= 64 || st->uavVars[u] == 0 || out->rangeVar == 0) {
      T2S_Fail(st);
      return;
   }
   const SPIRVImageTypeRecord &img = st->emit.imageTypes[st->uavImageType[u]];
   uint32_t image = T2S_Load(st, img.imageTypeId, st->uavVars[u]);
   // Each vertex owns m consecutive texels, counted from the draw's base vertex. With base vertex
   // 100, vertex index 102 and m = 3, registers 0 to 2 land in texels 6, 7 and 8.
   uint32_t vertex = T2S_Binary(st, spv::OpISub, SPIRV_CLASS_INT, LoadInt(st, T2S_VertexIndexVar(st)),
                                LoadInt(st, T2S_BaseVertexVar(st)));
   uint32_t base = T2S_Binary(st, spv::OpIMul, SPIRV_CLASS_INT, vertex, ConstInt(st, (int32_t)m));
   for (uint32_t r = 0; r < m; r++) {
      uint32_t ptr = T2S_AccessIndexedIORegister(st, T2S_TABLE_OUT, 0, 0, (int32_t)r);
      // A skipped register still keeps its texel, so the layout stays fixed.
      if (ptr == 0) {
         continue;
      }
      uint32_t v = T2S_Load(st, st->emit.typeIds[SPIRV_CLASS_FLOAT4], ptr);
      uint32_t texel =
         r == 0 ? base : T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_INT, base, ConstInt(st, (int32_t)r));
      SPIRVEmit_Op3(&st->emit, kCode, spv::OpImageWrite, image, texel, v);
   }
}

}  // namespace

void T2S_EndMainFunction(TARGI2SPIRVState *st)
{
   SPIRVEmitContext *e = &st->emit;
   if (st->mainEnded || st->inPhaseFunction) {
      T2S_Fail(st);
      return;
   }
   // The body may have ended its last block already, and the instructions below need an open one.
   if (!e->blockOpen) {
      SPIRVEmit_Label(e, SPIRVEmit_NewId(e));
   }
   switch (st->stage) {
   case T2S_HULL:
      HullEpilogue(st);
      break;
   case T2S_VERT:
      if (st->key->pointSizeMode == 1) {
         T2S_StorePointSizeOne(st);
      }
      VertexCapture(st);
      break;
   default:
      break;
   }
   if (st->stage != T2S_HULL && st->stage != T2S_GEOM && st->io[T2S_TABLE_OUT].rangeVar != 0) {
      T2S_FlushRangeArrayToOutputs(st, T2S_TABLE_OUT, 0);
   }
   if (st->stage != T2S_HULL && st->stage != T2S_GEOM) {
      T2S_EmitDuplicateCopies(st, 0);
   }
   SPIRVEmit_AppendInstruction(e, kCode, spv::OpReturn, 0);
   e->blockOpen = 0;
   SPIRVEmit_AppendInstruction(e, kCode, spv::OpFunctionEnd, 0);
   st->mainEnded = true;
   st->functionReturned = true;
}
