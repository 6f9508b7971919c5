// SM1-3 translator core: block nesting, scratch temporaries, the flow rules
// of the guest stream and the emitter's limits.
#include "lib/stateFFP/shaderTrans.h"

#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

#if QEL_BUILD_DEBUG
void ShaderTrans_LogFailure(const char *function, int line)
{
   Warning("Shim3D: %s:%d Shader translation error.\n", function, line);
}
#endif

// Depth stays at most 64, so a block's index also fits as a bit number in the 64-bit elseSeen
// mask.
bool ShaderTrans_OpenConditional(ShaderTransCondStack *cond, uint32_t opcode)
{
   if (cond->depth >= SHADERTRANS_MAX_NESTING) {
      return SHADERTRANS_FAIL();
   }
   cond->entries[cond->depth++] = opcode;
   return true;
}

bool ShaderTrans_CloseConditional(ShaderTransCondStack *cond, uint32_t opcode)
{
   if (cond->depth == 0) {
      return SHADERTRANS_FAIL();
   }
   // The entry is popped before the closer is compared, so a mismatch leaves the stack one
   // shorter. After false the stack no longer describes the stream and translation can't resume.
   // With IFC on top, ENDLOOP is compared with ENDIF and refused.
   uint32_t opener = cond->entries[--cond->depth];
   uint32_t closer;
   switch (opener) {
   case SHADER_SM3_OP_LOOP: closer = SHADER_SM3_OP_ENDLOOP; break;
   case SHADER_SM3_OP_REP: closer = SHADER_SM3_OP_ENDREP; break;
   case SHADER_SM3_OP_IF:
   case SHADER_SM3_OP_IFC: closer = SHADER_SM3_OP_ENDIF; break;
   default:
      // Only the four openers are ever pushed.
      NOT_REACHED();
   }
   if (opcode != closer) {
      return SHADERTRANS_FAIL();
   }
   return true;
}

bool ShaderTrans_AllConditionalsClosed(const ShaderTransCondStack *cond)
{
   return cond->depth == 0;
}

bool ShaderTrans_AllLabelRefsResolved(const TARGIEmitContext *emitter)
{
   return TARGIEmit_AllLabelsResolved(emitter);
}

TARGIOperand ShaderTrans_GetScratchTemp(ShaderTransContext *ctx)
{
   uint32_t n = ctx->scratchUsed;
   if (n >= SHADERTRANS_MAX_SCRATCH) {
      // No helper takes more than 16 in one instruction.
      ASSERT(n < SHADERTRANS_MAX_SCRATCH);
      return ctx->scratch[SHADERTRANS_MAX_SCRATCH - 1];
   }
   // A slot gets its TEMP on first use and keeps it, so later instructions reuse the same
   // registers and the pool adds at most 16 TEMPs per translation. The test relies on unused slots
   // starting with a file other than TEMP.
   if (ctx->scratch[n].file != TARGI_FILE_TEMP) {
      ctx->scratch[n] = TARGIEmit_Temp(TARGIEmit_AllocTemps(ctx->emitter, 1));
   }
   ctx->scratchUsed = n + 1;
   return ctx->scratch[n];
}

void ShaderTrans_ResetScratchTemps(ShaderTransContext *ctx)
{
   // Only the count is rewound. An operand taken before the reset shares its register with whoever
   // takes that slot next, so none may be held across this call.
   ctx->scratchUsed = 0;
}

uint32_t ShaderTrans_SamplerTypeToDimension(uint32_t samplerType)
{
   switch (samplerType) {
   case SHADER_SM3_SAMPLER_2D: return TARGI_DIM_2D;
   case SHADER_SM3_SAMPLER_CUBE: return TARGI_DIM_CUBE;
   case SHADER_SM3_SAMPLER_VOLUME: return TARGI_DIM_3D;
   case SHADER_SM3_SAMPLER_2D_DEPTH: return TARGI_DIM_2D;
   default: return TARGI_DIM_UNKNOWN;
   }
}

// ---------------------------------------------------------------- flow rules

static bool LoopOpen(const ShaderTransCondStack *cond)
{
   // The whole stack is searched, not just the top, because a break may sit in an if inside the
   // loop: with LOOP, IF open, entry 0 matches.
   for (uint32_t d = 0; d < cond->depth; d++) {
      if (cond->entries[d] == SHADER_SM3_OP_LOOP || cond->entries[d] == SHADER_SM3_OP_REP) {
         return true;
      }
   }
   return false;
}

// What may stand between a function's ret and the next label.
static bool AllowedAfterRet(uint32_t opcode)
{
   switch (opcode) {
   case SHADER_SM3_OP_NOP:
   case SHADER_SM3_OP_COMMENT:
   case SHADER_SM3_OP_DEF:
   case SHADER_SM3_OP_DEFI:
   case SHADER_SM3_OP_DEFB:
   case SHADER_SM3_OP_LABEL:
   case SHADER_SM3_OP_END: return true;
   default: return false;
   }
}

bool ShaderTrans_CheckFlow(ShaderTransContext *ctx, uint32_t opcode)
{
   ShaderTransCondStack *cond = &ctx->cond;
   // This function sets functionEnded but doesn't clear it. It has to be cleared when a label
   // starts the next function, or that function's first ordinary instruction fails here.
   if (ctx->functionEnded && !AllowedAfterRet(opcode)) {
      return SHADERTRANS_FAIL();
   }
   switch (opcode) {
   case SHADER_SM3_OP_IF:
   case SHADER_SM3_OP_IFC:
   case SHADER_SM3_OP_LOOP:
   case SHADER_SM3_OP_REP:
      // This runs before the block is pushed, so depth is the index it will get: at depth 2, bit 2
      // is cleared and a later else tests d = 2. Without the clear, an earlier sibling's else
      // would count against this block. At depth 64 the shift would be undefined;
      // ShaderTrans_OpenConditional refuses that block.
      if (cond->depth < SHADERTRANS_MAX_NESTING) {
         ctx->elseSeen &= ~(1ull << cond->depth);
      }
      return true;
   case SHADER_SM3_OP_ELSE: {
      if (cond->depth == 0) {
         return SHADERTRANS_FAIL();
      }
      uint32_t d = cond->depth - 1;
      uint32_t opener = cond->entries[d];
      // Only the innermost block counts, so an else inside a loop is refused even when an if
      // encloses that loop.
      if ((opener != SHADER_SM3_OP_IF && opener != SHADER_SM3_OP_IFC) || (ctx->elseSeen >> d & 1) != 0) {
         return SHADERTRANS_FAIL();
      }
      ctx->elseSeen |= 1ull << d;
      return true;
   }
   case SHADER_SM3_OP_BREAK:
   case SHADER_SM3_OP_BREAKC:
   case SHADER_SM3_OP_BREAKP:
      if (!LoopOpen(cond)) {
         return SHADERTRANS_FAIL();
      }
      return true;
   case SHADER_SM3_OP_RET:
      // The first ret ends its function, so no block may be open around it.
      if (cond->depth != 0) {
         return SHADERTRANS_FAIL();
      }
      ctx->functionEnded = 1;
      return true;
   case SHADER_SM3_OP_END:
      // Main may end without a ret. Blocks still open are not detected here;
      // ShaderTrans_AllConditionalsClosed tells that.
      if (ctx->inSubroutine && !ctx->functionEnded) {
         return SHADERTRANS_FAIL();
      }
      return true;
   default: return true;
   }
}

bool ShaderTrans_CheckLimits(const ShaderTransContext *ctx)
{
   const TARGIEmitContext *e = ctx->emitter;
   if (TARGIEmit_GetNumImmediates(e) + SHADERTRANS_IMM_MARGIN > TARGI_MAX_IMMEDIATE_VECTORS) {
      return SHADERTRANS_FAIL();
   }
   if (TARGIEmit_GetTempHighWater(e) + SHADERTRANS_TEMP_MARGIN > TARGI_EMIT_MAX_TEMP_INDEX + 1) {
      return SHADERTRANS_FAIL();
   }
   // The sum is widened so it can't wrap: in 32 bits, 0xFFFF0000 + 65536 would give 0 and pass.
   if ((uint64_t)TARGIEmit_GetNumWords(e) + SHADERTRANS_WORD_MARGIN > TARGI_MAX_BODY_LENGTH) {
      return SHADERTRANS_FAIL();
   }
   return true;
}
