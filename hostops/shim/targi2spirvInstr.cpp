// TARGI-to-SPIR-V translator: instruction dispatch. Moves, returns, the
// end of the program and geometry-shader emission are translated here;
// an opcode without a translation refuses the program.
#include <spirv/unified1/spirv.hpp>

#include "hostops/shim/targi2spirvInt.h"
#include "lib/targi/targiOpcodes.h"

namespace {

constexpr uint32_t kCode = SPIRV_SECTION_CODE;
constexpr uint32_t kOpDMOV = 154;

bool Saturate(const TARGIToken *t)
{
   return (t->first & TARGI_INSTR_SATURATE) != 0;
}

void Mov(TARGI2SPIRVState *st, const TARGIToken *t, bool isDouble)
{
   uint32_t v = T2S_LoadSrcOperand(st, t, 0);
   if (st->failed) {
      return;
   }
   T2S_StoreDstOperand(st, t, 0, v, Saturate(t), isDouble);
}

void Ret(TARGI2SPIRVState *st)
{
   SPIRVEmitContext *e = &st->emit;
   if (SPIRVEmit_ControlDepth(e) > 0 || st->subroutineStarted) {
      if (e->blockOpen) {
         SPIRVEmit_AppendInstruction(e, kCode, spv::OpReturn, 0);
         e->blockOpen = 0;
      }
      if (SPIRVEmit_ControlDepth(e) > 0) {
         SPIRVEmit_Label(e, SPIRVEmit_NewId(e));
      } else {
         st->functionReturned = true;
      }
      return;
   }
   if (st->stage == T2S_HULL) {
      if (st->inPhaseFunction) {
         T2S_EndPhaseFunction(st);
      }
      return;
   }
   T2S_EndMainFunction(st);
}

void End(TARGI2SPIRVState *st)
{
   if (st->stage == T2S_HULL && st->inPhaseFunction) {
      T2S_EndPhaseFunction(st);
   }
   if (!st->subroutineStarted && !st->functionReturned && !st->mainEnded) {
      T2S_EndMainFunction(st);
   }
}

// The stream number of EMIT_STREAM and CUT_STREAM: the register index of
// their source.
bool StreamOf(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t *stream)
{
   if (st->stage != T2S_GEOM || TARGIToken_NumSrc(*t) < 1) {
      T2S_Fail(st);
      return false;
   }
   TARGISrcWords s = TARGIFormat_DecodeSrc(t->src[0][TARGI_SRC_S0], t->src[0][TARGI_SRC_S1]);
   if (s.index < 0 || s.index > 3) {
      T2S_Fail(st);
      return false;
   }
   *stream = (uint32_t)s.index;
   return true;
}

void EmitStream(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t s;
   if (!StreamOf(st, t, &s)) {
      return;
   }
   bool rasterized = s == st->rasterizedStream;
   if (rasterized && st->key->pointSizeMode == 1) {
      T2S_StorePointSizeOne(st);
   }
   if (!rasterized && st->activeStreams >= 2) {
      T2S_EmitStreamCopies(st, s);
   }
   if (rasterized && st->io[T2S_TABLE_OUT].rangeVar != 0) {
      T2S_FlushRangeArrayToOutputs(st, T2S_TABLE_OUT, 0);
   }
   if (st->streamCount < 2) {
      SPIRVEmit_AppendInstruction(&st->emit, kCode, spv::OpEmitVertex, 0);
   } else {
      SPIRVEmit_Op1(&st->emit, kCode, spv::OpEmitStreamVertex,
                    SPIRVEmit_ConstantInt(&st->emit, (int32_t)s));
   }
}

void CutStream(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t s;
   if (!StreamOf(st, t, &s)) {
      return;
   }
   if (st->streamCount < 2) {
      SPIRVEmit_AppendInstruction(&st->emit, kCode, spv::OpEndPrimitive, 0);
   } else {
      SPIRVEmit_Op1(&st->emit, kCode, spv::OpEndStreamPrimitive,
                    SPIRVEmit_ConstantInt(&st->emit, (int32_t)s));
   }
}

}  // namespace

void T2S_TranslateInstruction(TARGI2SPIRVState *st, const TARGIToken *t)
{
   // Nothing may follow the end of the main function outside a subroutine.
   if (st->mainEnded && !st->subroutineStarted) {
      T2S_Fail(st);
      return;
   }
   switch (TARGIFormat_InstrOpcode(t->first)) {
   case TARGI_OP_MOV:
      Mov(st, t, false);
      break;
   case kOpDMOV:
      Mov(st, t, true);
      break;
   case TARGI_OP_RET:
      Ret(st);
      break;
   case TARGI_OP_END:
      End(st);
      break;
   case TARGI_OP_EMIT_STREAM:
      EmitStream(st, t);
      break;
   case TARGI_OP_CUT_STREAM:
      CutStream(st, t);
      break;
   default:
      T2S_Fail(st);  // not translated yet
      break;
   }
}
