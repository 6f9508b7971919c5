// SM1-3 loops: loop aL, i# and rep i# become BGNLOOP blocks with a count-down
// counter per level; aL is one TEMP per translation into which the innermost
// loop's value is copied at the first read after anything changed it.
#include "lib/stateFFP/shaderTrans.h"

#include "lib/targi/targiOpcodes.h"

namespace {

TARGIOperand NullOperand()
{
   return TARGIEmit_MakeOperand(TARGI_FILE_NULL, 0, 0);
}

void Emit(TARGIEmitContext *e, uint32_t opcode, uint32_t numDst, const TARGIOperand *dst, uint32_t numSrc,
          const TARGIOperand *src)
{
   TARGIEmit_Instruction(e, opcode, numDst, dst, numSrc, src, TARGIInstrExtras{});
}

void Emit0(TARGIEmitContext *e, uint32_t opcode)
{
   Emit(e, opcode, 0, nullptr, 0, nullptr);
}

}  // namespace

bool ShaderTrans_BeginLoop(ShaderTransLoopState *loops, TARGIEmitContext *emitter, uint32_t regType,
                           uint32_t regNum, uint32_t kind, TARGIOperand source)
{
   if (loops->loopDepth >= SHADERTRANS_MAX_LOOPS) {
      return SHADERTRANS_FAIL();
   }
   ShaderTransLoopLevel *level = &loops->levels[loops->loopDepth++];
   if (level->counter.file == TARGI_FILE_NULL) {
      level->counter = TARGIEmit_Temp(TARGIEmit_AllocTemps(emitter, 1));
   }
   level->source = source;
   level->isLoop = kind == 1 ? 1 : 0;

   TARGIOperand head = level->counter;
   if (level->isLoop) {
      if (regType != SHADER_SM3_REG_LOOP || regNum != 0) {
         return SHADERTRANS_FAIL();
      }
      head.mask = TARGI_MASK_XY;  // x: iterations, y: first aL
   } else {
      head.mask = TARGI_MASK_X;
   }
   Emit(emitter, TARGI_OP_MOV, 1, &head, 1, &source);
   Emit0(emitter, TARGI_OP_BGNLOOP);

   // Leave as soon as no iteration is left: a count of 0 never runs the body.
   TARGIOperand left = ShaderTrans_Replicate(level->counter, 0);
   left.condNonZero = 0;
   Emit(emitter, TARGI_OP_UIF, 0, nullptr, 1, &left);
   Emit0(emitter, TARGI_OP_BRK);
   Emit0(emitter, TARGI_OP_ENDIF);

   TARGIOperand dec = ShaderTrans_WithMask(level->counter, TARGI_MASK_X);
   int32_t minusOne = -1;
   TARGIOperand src[2] = {level->counter, TARGIEmit_ImmInt(emitter, &minusOne, 1)};
   Emit(emitter, TARGI_OP_UADD, 1, &dec, 2, src);

   loops->loopRegCurrent = 0;
   return true;
}

bool ShaderTrans_EndLoop(ShaderTransLoopState *loops, TARGIEmitContext *emitter, uint32_t kind)
{
   if (loops->loopDepth == 0) {
      return SHADERTRANS_FAIL();
   }
   ShaderTransLoopLevel *level = &loops->levels[--loops->loopDepth];
   uint8_t isLoop = kind == 1 ? 1 : 0;
   if (level->isLoop != isLoop) {
      return SHADERTRANS_FAIL();
   }
   if (isLoop) {
      // aL advances by the step i#.z (a negative step counts down).
      TARGIOperand step = ShaderTrans_WithMask(level->counter, TARGI_MASK_Y);
      TARGIOperand src[2] = {level->counter, ShaderTrans_Replicate(level->source, 2)};
      Emit(emitter, TARGI_OP_UADD, 1, &step, 2, src);
   }
   Emit0(emitter, TARGI_OP_ENDLOOP);
   loops->loopRegCurrent = 0;
   // The register stays reserved; the next loop at this depth takes a new one.
   level->counter = NullOperand();
   return true;
}

TARGIOperand ShaderTrans_GetLoopRegister(ShaderTransLoopState *loops, TARGIEmitContext *emitter)
{
   if (loops->loopReg.file == TARGI_FILE_NULL) {
      loops->loopReg = TARGIEmit_Temp(TARGIEmit_AllocTemps(emitter, 1));
   }
   TARGIOperand r = loops->loopReg;
   r.mask &= TARGI_MASK_X;
   return r;
}

TARGIOperand ShaderTrans_ReadLoopRegister(ShaderTransLoopState *loops, TARGIEmitContext *emitter)
{
   if (!loops->loopRegCurrent) {
      // The innermost loop statement; rep levels hold no aL.
      for (uint32_t d = loops->loopDepth; d-- > 0;) {
         const ShaderTransLoopLevel &level = loops->levels[d];
         if (!level.isLoop) {
            continue;
         }
         TARGIOperand dst = ShaderTrans_GetLoopRegister(loops, emitter);
         TARGIOperand src = ShaderTrans_Replicate(level.counter, 1);
         Emit(emitter, TARGI_OP_MOV, 1, &dst, 1, &src);
         loops->loopRegCurrent = 1;
         break;
      }
   }
   return ShaderTrans_Replicate(ShaderTrans_GetLoopRegister(loops, emitter), 0);
}

void ShaderTrans_InvalidateLoopRegister(ShaderTransLoopState *loops)
{
   loops->loopRegCurrent = 0;
}
