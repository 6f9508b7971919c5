// SPIR-V builder: structured control flow in the code slot.
//
// The code slot always holds the current block and `blockOpen` says whether
// it is open. A terminator needs an open block; where a construct has to
// branch while no block is open (after a switch break, for example), a fresh
// unreachable block is opened first so that the module stays valid.
#include <spirv/unified1/spirv.hpp>

#include <cstring>

#include "public/spirvEmit.h"

namespace {

constexpr uint32_t kCode = SPIRV_SECTION_CODE;

void EnsureBlock(SPIRVEmitContext *ctx)
{
   if (!ctx->blockOpen) {
      SPIRVEmit_Label(ctx, SPIRVEmit_NewId(ctx));
   }
}

// The innermost construct, which must be of `kind` and belong to the code
// section being written.
SPIRVControlRecord *Top(SPIRVEmitContext *ctx, uint32_t kind)
{
   VERIFY(ctx->controlDepth != 0);
   SPIRVControlRecord *top = &ctx->controlStack[ctx->controlDepth - 1];
   VERIFY(top->kind == kind);
   VERIFY(top->codeDepth == ctx->codeStackDepth);
   return top;
}

void PopControl(SPIRVEmitContext *ctx)
{
   SPIRVControlRecord *top = &ctx->controlStack[--ctx->controlDepth];
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, top->cases);
   std::memset(top, 0, sizeof *top);
}

// Opens `length` bytes at `offset`, moving what follows up, and returns them.
uint8_t *InsertGap(DynBuf *buf, size_t offset, size_t length)
{
   if (length > SIZE_MAX / 4 - buf->size || !DynBuf_Enlarge(buf, buf->size + length)) {
      Panic("spirvEmit%s: out of memory.\n", "DynBufInsertGap");
   }
   uint8_t *base = reinterpret_cast<uint8_t *>(buf->data);
   std::memmove(base + offset + length, base + offset, buf->size - offset);
   buf->size += length;
   return base + offset;
}

void BreakLoop(SPIRVEmitContext *ctx, const SPIRVControlRecord *loop)
{
   VERIFY(loop->codeDepth == ctx->codeStackDepth);
   uint32_t merge = loop->mergeLabel;
   EnsureBlock(ctx);
   SPIRVEmit_Branch(ctx, merge);
   SPIRVEmit_Label(ctx, SPIRVEmit_NewId(ctx));
}

void BreakSwitch(SPIRVEmitContext *ctx, const SPIRVControlRecord *sw)
{
   VERIFY(sw->codeDepth == ctx->codeStackDepth);
   uint32_t merge = sw->mergeLabel;
   EnsureBlock(ctx);
   SPIRVEmit_Branch(ctx, merge);
}

}  // namespace

void SPIRVEmit_Label(SPIRVEmitContext *ctx, uint32_t label)
{
   ASSERT(!ctx->blockOpen);
   ASSERT(label != 0);
   SPIRVEmit_Op1(ctx, kCode, spv::OpLabel, label);
   ctx->blockOpen = 1;
}

void SPIRVEmit_Branch(SPIRVEmitContext *ctx, uint32_t target)
{
   ASSERT(ctx->blockOpen);
   ASSERT(target != 0);
   SPIRVEmit_Op1(ctx, kCode, spv::OpBranch, target);
   ctx->blockOpen = 0;
}

SPIRVControlRecord *SPIRVEmit_PushControl(SPIRVEmitContext *ctx, uint32_t kind)
{
   VERIFY(kind <= SPIRV_CONTROL_SWITCH);
   if (ctx->controlDepth == ctx->controlCapacity) {
      VERIFY(ctx->controlCapacity < (1u << 20));
      uint32_t cap = ctx->controlCapacity ? ctx->controlCapacity * 2 : 4;
      ctx->controlStack = static_cast<SPIRVControlRecord *>(QELMM_SafeRealloc(
         QELMM_POOL_SHIM3DEMIT, ctx->controlStack, cap * sizeof(SPIRVControlRecord)));
      ctx->controlCapacity = cap;
   }
   SPIRVControlRecord *r = &ctx->controlStack[ctx->controlDepth++];
   std::memset(r, 0, sizeof *r);
   r->kind = kind;
   r->codeDepth = ctx->codeStackDepth;
   return r;
}

uint32_t SPIRVEmit_ControlDepth(const SPIRVEmitContext *ctx)
{
   return ctx->controlDepth;
}

SPIRVControlRecord *SPIRVEmit_InnermostLoop(SPIRVEmitContext *ctx)
{
   for (uint32_t i = ctx->controlDepth; i-- > 0;) {
      if (ctx->controlStack[i].kind == SPIRV_CONTROL_LOOP) {
         return &ctx->controlStack[i];
      }
   }
   return nullptr;
}

void SPIRVEmit_If(SPIRVEmitContext *ctx, uint32_t conditionId, bool hasElse)
{
   EnsureBlock(ctx);
   SPIRVControlRecord *r = SPIRVEmit_PushControl(ctx, SPIRV_CONTROL_IF);
   r->mergeLabel = SPIRVEmit_NewId(ctx);
   SPIRVEmit_Op2(ctx, kCode, spv::OpSelectionMerge, r->mergeLabel, spv::SelectionControlMaskNone);
   uint32_t trueLabel = SPIRVEmit_NewId(ctx);
   uint32_t falseTarget = r->mergeLabel;
   if (hasElse) {
      r->elseLabel = SPIRVEmit_NewId(ctx);
      falseTarget = r->elseLabel;
   }
   SPIRVEmit_Op3(ctx, kCode, spv::OpBranchConditional, conditionId, trueLabel, falseTarget);
   ctx->blockOpen = 0;
   SPIRVEmit_Label(ctx, trueLabel);
}

void SPIRVEmit_Else(SPIRVEmitContext *ctx)
{
   SPIRVControlRecord *r = Top(ctx, SPIRV_CONTROL_IF);
   VERIFY(r->elseLabel != 0 && !r->elseEmitted);
   EnsureBlock(ctx);
   SPIRVEmit_Branch(ctx, r->mergeLabel);
   SPIRVEmit_Label(ctx, r->elseLabel);
   r->elseEmitted = 1;
}

void SPIRVEmit_EndIf(SPIRVEmitContext *ctx)
{
   SPIRVControlRecord *r = Top(ctx, SPIRV_CONTROL_IF);
   if (r->elseLabel != 0 && !r->elseEmitted) {
      SPIRVEmit_Else(ctx);
   }
   if (ctx->blockOpen) {
      SPIRVEmit_Branch(ctx, r->mergeLabel);
   }
   SPIRVEmit_Label(ctx, r->mergeLabel);
   PopControl(ctx);
}

void SPIRVEmit_Loop(SPIRVEmitContext *ctx)
{
   EnsureBlock(ctx);
   SPIRVControlRecord *r = SPIRVEmit_PushControl(ctx, SPIRV_CONTROL_LOOP);
   r->headerLabel = SPIRVEmit_NewId(ctx);
   r->continueLabel = SPIRVEmit_NewId(ctx);
   r->mergeLabel = SPIRVEmit_NewId(ctx);
   SPIRVEmit_Branch(ctx, r->headerLabel);
   SPIRVEmit_Label(ctx, r->headerLabel);
   SPIRVEmit_Op3(ctx, kCode, spv::OpLoopMerge, r->mergeLabel, r->continueLabel,
                 spv::LoopControlMaskNone);
   uint32_t body = SPIRVEmit_NewId(ctx);
   SPIRVEmit_Branch(ctx, body);
   SPIRVEmit_Label(ctx, body);
}

void SPIRVEmit_EndLoop(SPIRVEmitContext *ctx)
{
   SPIRVControlRecord *r = Top(ctx, SPIRV_CONTROL_LOOP);
   // With no block open (the body ended in a return or kill) the branch is
   // dead, and from a fresh unreachable block it would be invalid (see
   // SPIRVEmit_Continue); the continue block simply stays unreachable.
   if (ctx->blockOpen) {
      SPIRVEmit_Branch(ctx, r->brokenAtTop ? r->mergeLabel : r->continueLabel);
   }
   SPIRVEmit_Label(ctx, r->continueLabel);
   SPIRVEmit_Branch(ctx, r->headerLabel);
   SPIRVEmit_Label(ctx, r->mergeLabel);
   PopControl(ctx);
}

void SPIRVEmit_Break(SPIRVEmitContext *ctx)
{
   VERIFY(ctx->controlDepth != 0);
   SPIRVControlRecord *top = &ctx->controlStack[ctx->controlDepth - 1];
   if (top->kind == SPIRV_CONTROL_LOOP) {
      top->brokenAtTop = 1;
      BreakLoop(ctx, top);
      return;
   }
   if (top->kind == SPIRV_CONTROL_SWITCH) {
      BreakSwitch(ctx, top);
      return;
   }
   for (uint32_t i = ctx->controlDepth - 1; i-- > 0;) {
      SPIRVControlRecord *r = &ctx->controlStack[i];
      if (r->kind == SPIRV_CONTROL_LOOP) {
         BreakLoop(ctx, r);
         return;
      }
      if (r->kind == SPIRV_CONTROL_SWITCH) {
         BreakSwitch(ctx, r);
         return;
      }
   }
   // A break with no enclosing loop or switch.
   VERIFY(false);
}

void SPIRVEmit_Continue(SPIRVEmitContext *ctx)
{
   SPIRVControlRecord *loop = SPIRVEmit_InnermostLoop(ctx);
   VERIFY(loop != nullptr);
   VERIFY(loop->codeDepth == ctx->codeStackDepth);
   // With no block open (after a switch break) the continue is dead code: a
   // fresh block would be unreachable, and an unreachable block may not
   // branch to a continue target, so only the block for what follows opens.
   if (ctx->blockOpen) {
      SPIRVEmit_Branch(ctx, loop->continueLabel);
   }
   SPIRVEmit_Label(ctx, SPIRVEmit_NewId(ctx));
}

void SPIRVEmit_Switch(SPIRVEmitContext *ctx, uint32_t selectorId)
{
   EnsureBlock(ctx);
   SPIRVControlRecord *r = SPIRVEmit_PushControl(ctx, SPIRV_CONTROL_SWITCH);
   r->mergeLabel = SPIRVEmit_NewId(ctx);
   r->selectorId = selectorId;
   SPIRVEmit_Op2(ctx, kCode, spv::OpSelectionMerge, r->mergeLabel, spv::SelectionControlMaskNone);
   r->insertionPoint = ctx->sections[kCode].size / 4;
   // The OpSwitch that ends this block is inserted by SPIRVEmit_EndSwitch.
   ctx->blockOpen = 0;
}

void SPIRVEmit_Case(SPIRVEmitContext *ctx, int32_t literal)
{
   SPIRVControlRecord *r = Top(ctx, SPIRV_CONTROL_SWITCH);
   uint32_t label = SPIRVEmit_NewId(ctx);
   if (r->caseCount == r->caseCapacity) {
      VERIFY(r->caseCapacity < 0x7FFF);
      uint32_t cap = r->caseCapacity ? r->caseCapacity * 2 : 8;
      r->cases = static_cast<SPIRVCasePair *>(
         QELMM_SafeRealloc(QELMM_POOL_SHIM3DEMIT, r->cases, cap * sizeof(SPIRVCasePair)));
      r->caseCapacity = cap;
   }
   r->cases[r->caseCount++] = SPIRVCasePair{static_cast<uint32_t>(literal), label};
   if (ctx->blockOpen) {
      SPIRVEmit_Branch(ctx, label);  // fall through from the previous case
   }
   SPIRVEmit_Label(ctx, label);
}

void SPIRVEmit_Default(SPIRVEmitContext *ctx)
{
   SPIRVControlRecord *r = Top(ctx, SPIRV_CONTROL_SWITCH);
   VERIFY(r->defaultLabel == 0);
   r->defaultLabel = SPIRVEmit_NewId(ctx);
   if (ctx->blockOpen) {
      SPIRVEmit_Branch(ctx, r->defaultLabel);
   }
   SPIRVEmit_Label(ctx, r->defaultLabel);
}

void SPIRVEmit_EndSwitch(SPIRVEmitContext *ctx)
{
   SPIRVControlRecord *r = Top(ctx, SPIRV_CONTROL_SWITCH);
   if (r->defaultLabel == 0) {
      r->defaultLabel = r->mergeLabel;
   }
   DynBuf *code = &ctx->sections[kCode];
   VERIFY(r->insertionPoint <= code->size / 4);
   uint32_t words = 3 + 2 * r->caseCount;
   VERIFY(words <= 0xFFFF);
   // Written in place at the insertion point: the case list can be long.
   uint32_t *w = reinterpret_cast<uint32_t *>(
      InsertGap(code, size_t(r->insertionPoint) * 4, size_t(words) * 4));
   w[0] = (words << 16) | spv::OpSwitch;
   w[1] = r->selectorId;
   w[2] = r->defaultLabel;
   for (uint32_t i = 0; i < r->caseCount; i++) {
      w[3 + 2 * i] = r->cases[i].literal;
      w[4 + 2 * i] = r->cases[i].label;
   }
   if (ctx->blockOpen) {
      SPIRVEmit_Branch(ctx, r->mergeLabel);
   }
   SPIRVEmit_Label(ctx, r->mergeLabel);
   PopControl(ctx);
}
