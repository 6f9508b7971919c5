// TARGI-to-SPIR-V translator: instruction dispatch. Moves, returns, the
// end of the program and geometry-shader emission are translated here;
// an opcode without a translation refuses the program.
#include <spirv/unified1/spirv.hpp>

#include "hostops/shim/targi2spirvInt.h"
#include "lib/targi/targiOpcodes.h"

namespace {

// Turns one guest instruction at a time into SPIR-V through T2S_TranslateInstruction, which sees
// to an open block and then picks the handler. What carries over between instructions is kept in
// st: whether the main function has ended, whether a subroutine is open, the table of subroutine
// labels, and the emitter's stack of open constructs. Errors set st->failed, which handlers test
// after steps that can fail. The main function must end before the first subroutine starts.
// T2S_SubroutinesComplete gives its final answer once the last instruction is through.
constexpr uint32_t kCode = SPIRV_SECTION_CODE;
constexpr uint32_t kOpDMOV = 154;

bool Saturate(const TARGIToken *t)
{
   return (t->first & TARGI_INSTR_SATURATE) != 0;
}

// The double flag matters at the store alone. A failed load leaves nothing to store, hence the
// early return.
void Mov(TARGI2SPIRVState *st, const TARGIToken *t, bool isDouble)
{
   uint32_t v = T2S_LoadSrcOperand(st, t, 0);
   if (st->failed) {
      return;
   }
   T2S_StoreDstOperand(st, t, 0, v, Saturate(t), isDouble);
}

// A return inside a construct or a subroutine is a plain OpReturn. At the top level it closes the
// main function or, in a hull shader, the phase being written.
void Ret(TARGI2SPIRVState *st)
{
   SPIRVEmitContext *e = &st->emit;
   if (SPIRVEmit_ControlDepth(e) > 0 || st->inSubroutine) {
      if (e->blockOpen) {
         SPIRVEmit_AppendInstruction(e, kCode, spv::OpReturn, 0);
         e->blockOpen = 0;
      }
      // At depth 0 the subroutine is over, while a return inside an IF leaves code after it that
      // can still be reached.
      if (SPIRVEmit_ControlDepth(e) == 0) {
         st->functionReturned = true;
      }
      // What follows (up to ENDSUB or the end of the construct) is
      // unreachable but needs a block.
      SPIRVEmit_Label(e, SPIRVEmit_NewId(e));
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

// The main function may be closed already, by a RET at the top level or by the first BGNSUB, so it
// is ended here just when neither has happened.
void End(TARGI2SPIRVState *st)
{
   if (st->stage == T2S_HULL && st->inPhaseFunction) {
      T2S_EndPhaseFunction(st);
   }
   if (!st->subroutineStarted && !st->functionReturned && !st->mainEnded) {
      T2S_EndMainFunction(st);
   }
}

// The function of a subroutine label, allocated on first reference.
uint32_t SubroutineFunction(TARGI2SPIRVState *st, uint32_t label, uint32_t *index)
{
   // A call may come before the definition, as SPIR-V permits calls to an id defined later.
   // Whichever names the label first creates the entry; the other finds it and gets the same id.
   for (uint32_t i = 0; i < st->subroutineCount; i++) {
      if (st->subroutines[i].label == label) {
         *index = i;
         return st->subroutines[i].functionId;
      }
   }
   if (st->subroutineCount >= T2S_MAX_SUBROUTINES) {
      return T2S_Fail(st);  // a 129th subroutine: nothing is written past the table
   }
   *index = st->subroutineCount;
   st->subroutines[st->subroutineCount++] = {label, SPIRVEmit_NewId(&st->emit), st->currentPhase};
   return st->subroutines[*index].functionId;
}

void CallSubroutine(TARGI2SPIRVState *st, const TARGIToken *t)
{
   if (!(t->first & TARGI_INSTR_HAS_LABEL)) {
      T2S_Fail(st);
      return;
   }
   uint32_t index;
   uint32_t fn = SubroutineFunction(st, TARGIFormat_LabelValue(t->label), &index);
   if (fn == 0) {
      return;
   }
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   // SPIR-V gives even a void call a result id, which goes unused here.
   SPIRVEmit_Op3(&st->emit, kCode, spv::OpFunctionCall, st->emit.voidTypeId, id, fn);
}

void BeginSub(TARGI2SPIRVState *st)
{
   SPIRVEmitContext *e = &st->emit;
   // Functions cannot nest, so a BGNSUB before the previous ENDSUB fails.
   if (st->inSubroutine) {
      T2S_Fail(st);
      return;
   }
   // In a hull shader the subroutines follow the phases: the open phase
   // function ends here, and the main function (which runs the phases)
   // after it.
   if (st->stage == T2S_HULL && st->inPhaseFunction) {
      T2S_EndPhaseFunction(st);
      if (st->failed) {
         return;
      }
   }
   uint32_t index;
   // The label is the number of the BGNSUB instruction itself: a call with label 40 reaches the
   // subroutine that starts at instruction 40. One that has not been called yet gets its entry
   // here.
   uint32_t fn = SubroutineFunction(st, st->instructionNumber, &index);
   // A label defined twice would give two functions with the same id.
   if (fn == 0 || st->subroutineDefined[index]) {
      T2S_Fail(st);
      return;
   }
   if (!st->mainEnded) {
      T2S_EndMainFunction(st);
      if (st->failed) {
         return;
      }
   }
   st->subroutineDefined[index] = true;
   // The main function's type fits because calls to a subroutine pass no arguments and expect
   // void.
   SPIRVEmit_Op4(e, kCode, spv::OpFunction, e->voidTypeId, fn, spv::FunctionControlMaskNone,
                 st->mainFunctionType);
   SPIRVEmit_Label(e, SPIRVEmit_NewId(e));
   st->inSubroutine = true;
   // This stays set after ENDSUB and tells End that the main function is done. functionReturned is
   // cleared so that it speaks for the new subroutine alone.
   st->subroutineStarted = true;
   st->functionReturned = false;
   if (st->stage == T2S_HULL) {
      // Its outputs are those of the phase that first called it.
      st->currentPhase = st->subroutines[index].phase;
   }
}

void EndSub(TARGI2SPIRVState *st)
{
   SPIRVEmitContext *e = &st->emit;
   // A construct still open here would leave its blocks unfinished when the function ends.
   if (!st->inSubroutine || SPIRVEmit_ControlDepth(e) != 0) {
      T2S_Fail(st);
      return;
   }
   // The guest program may simply run into ENDSUB, but a SPIR-V block needs a closing instruction.
   if (e->blockOpen) {
      SPIRVEmit_AppendInstruction(e, kCode, spv::OpReturn, 0);
      e->blockOpen = 0;
   }
   SPIRVEmit_AppendInstruction(e, kCode, spv::OpFunctionEnd, 0);
   st->inSubroutine = false;
   st->currentPhase = 0;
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

// The outputs must be complete before the emit, since OpEmitVertex takes their values at that
// moment and leaves them undefined afterwards. So the point size, the stream copies, the range
// array and the duplicates come first.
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
   T2S_EmitDuplicateCopies(st, s);
   // With fewer than two streams the plain instruction does. The stream form takes the number as
   // the id of a constant, not as a literal.
   if (st->streamCount < 2) {
      SPIRVEmit_AppendInstruction(&st->emit, kCode, spv::OpEmitVertex, 0);
   } else {
      SPIRVEmit_Op1(&st->emit, kCode, spv::OpEmitStreamVertex,
                    SPIRVEmit_ConstantInt(&st->emit, (int32_t)s));
   }
}

// Tests streamCount as EmitStream does, so that vertices and cuts use matching forms.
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

// The innermost construct when it is of `kind` and was opened in the code
// section being written; null otherwise (a guest program can nest wrongly).
SPIRVControlRecord *Top(TARGI2SPIRVState *st, uint32_t kind)
{
   SPIRVEmitContext *e = &st->emit;
   if (e->controlDepth == 0) {
      return nullptr;
   }
   SPIRVControlRecord *r = &e->controlStack[e->controlDepth - 1];
   return r->kind == kind && r->codeDepth == e->codeStackDepth ? r : nullptr;
}

// A loop or switch that a break may leave, in this code section.
bool Breakable(TARGI2SPIRVState *st, bool loopOnly)
{
   SPIRVEmitContext *e = &st->emit;
   // Looks outward past IFs, so a BRK inside an IF inside a loop finds the loop. With loopOnly it
   // passes switches too, as a CONT in a switch belongs to the loop around it. A construct of
   // another section stops the search, because a branch cannot leave its function.
   for (uint32_t i = e->controlDepth; i > 0; i--) {
      const SPIRVControlRecord &r = e->controlStack[i - 1];
      if (r.codeDepth != e->codeStackDepth) {
         return false;
      }
      if (r.kind == SPIRV_CONTROL_LOOP || (!loopOnly && r.kind == SPIRV_CONTROL_SWITCH)) {
         return true;
      }
   }
   return false;
}

// The float test takes -0.0 as false and, being ordered, a NaN too. The integer test looks at the
// bits, so -0.0, or 0x80000000, counts as non-zero; the NZ flag chooses whether non-zero or zero
// makes the condition true.
uint32_t ConditionX(TARGI2SPIRVState *st, const TARGIToken *t, bool floatTest)
{
   uint32_t v = T2S_LoadSrcOperand(st, t, 0);
   if (st->failed) {
      return 0;
   }
   uint32_t x = T2S_Extract(st, SPIRV_CLASS_FLOAT, v, 0);
   if (floatTest) {
      return T2S_Binary(st, spv::OpFOrdNotEqual, SPIRV_CLASS_BOOL, x,
                        SPIRVEmit_ConstantFloat(&st->emit, 0.0f));
   }
   uint32_t i = T2S_Bitcast(st, SPIRV_CLASS_INT, x);
   bool nz = (t->first & TARGI_INSTR_COND_NZ) != 0;
   return T2S_Binary(st, nz ? spv::OpINotEqual : spv::OpIEqual, SPIRV_CLASS_BOOL, i,
                     SPIRVEmit_ConstantInt(&st->emit, 0));
}

void Sync(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t f = t->extra;
   // The widest scope asked for wins, while the semantics add up: G with UGLOBAL gives the device
   // scope and 0x108 or-ed with 0x848, that is 0x948.
   uint32_t scope = (f & TARGI_SYNC_UGLOBAL)                    ? spv::ScopeDevice
                    : (f & (TARGI_SYNC_UGROUP | TARGI_SYNC_G)) ? spv::ScopeWorkgroup
                                                               : spv::ScopeInvocation;
   uint32_t sem = 0;
   if (f & TARGI_SYNC_G) {
      sem |= 0x108;
   }
   if (f & (TARGI_SYNC_UGROUP | TARGI_SYNC_UGLOBAL)) {
      sem |= 0x848;
   }
   SPIRVEmitContext *e = &st->emit;
   uint32_t scopeId = SPIRVEmit_ConstantUint(e, scope);
   uint32_t semId = SPIRVEmit_ConstantUint(e, sem);
   // Threads must wait for each other even when no memory is named, so this branch does not test
   // sem.
   if (f & TARGI_SYNC_T) {
      SPIRVEmit_Op3(e, kCode, spv::OpControlBarrier, SPIRVEmit_ConstantUint(e, spv::ScopeWorkgroup),
                    scopeId, semId);
   } else if (sem != 0) {
      // A memory barrier over no memory orders nothing (and Vulkan has no
      // such barrier): without flags SYNC is dropped.
      SPIRVEmit_Op2(e, kCode, spv::OpMemoryBarrier, scopeId, semId);
   }
}

// Instructions that divide, close or leave a loop, switch or IF are checked against the open
// constructs before the emitter is called, since a guest program may hold them in the wrong order.
void Flow(TARGI2SPIRVState *st, const TARGIToken *t)
{
   SPIRVEmitContext *e = &st->emit;
   uint32_t op = TARGIFormat_InstrOpcode(t->first);
   switch (op) {
   case TARGI_OP_IF:
   case TARGI_OP_UIF: {
      uint32_t c = ConditionX(st, t, op == TARGI_OP_IF);
      if (!st->failed) {
         SPIRVEmit_If(e, c, true);
      }
      return;
   }
   case TARGI_OP_ELSE: {
      SPIRVControlRecord *r = Top(st, SPIRV_CONTROL_IF);
      // An IF takes a single ELSE, and an else label of 0 means the construct has no place for
      // one.
      if (r == nullptr || r->elseLabel == 0 || r->elseEmitted) {
         T2S_Fail(st);
         return;
      }
      if (!e->blockOpen) {
         SPIRVEmit_Label(e, SPIRVEmit_NewId(e));
      }
      SPIRVEmit_Else(e);
      return;
   }
   case TARGI_OP_ENDIF:
      if (Top(st, SPIRV_CONTROL_IF) == nullptr) {
         T2S_Fail(st);
         return;
      }
      SPIRVEmit_EndIf(e);
      return;
   case TARGI_OP_BGNLOOP:
      SPIRVEmit_Loop(e);
      return;
   case TARGI_OP_ENDLOOP:
      if (Top(st, SPIRV_CONTROL_LOOP) == nullptr) {
         T2S_Fail(st);
         return;
      }
      if (!e->blockOpen) {
         SPIRVEmit_Label(e, SPIRVEmit_NewId(e));
      }
      SPIRVEmit_EndLoop(e);
      return;
   case TARGI_OP_BRK:
   case TARGI_OP_CONT:
      if (!Breakable(st, op == TARGI_OP_CONT)) {
         T2S_Fail(st);
         return;
      }
      if (!e->blockOpen) {
         SPIRVEmit_Label(e, SPIRVEmit_NewId(e));
      }
      if (op == TARGI_OP_BRK) {
         SPIRVEmit_Break(e);
      } else {
         SPIRVEmit_Continue(e);
      }
      return;
   case TARGI_OP_CALLC: {
      // The call goes into an if without an else. When the call fails, the if is still closed, so
      // the control stack stays balanced.
      uint32_t c = ConditionX(st, t, false);
      if (st->failed) {
         return;
      }
      SPIRVEmit_If(e, c, false);
      CallSubroutine(st, t);
      SPIRVEmit_EndIf(e);
      return;
   }
   case TARGI_OP_BREAKC:
   case TARGI_OP_CONTC:
   case TARGI_OP_RETC:
   case TARGI_OP_DISCARDC: {
      // Checked before the condition is loaded, so that a misplaced jump does not open an if.
      if ((op == TARGI_OP_BREAKC && !Breakable(st, false)) ||
          (op == TARGI_OP_CONTC && !Breakable(st, true)) ||
          (op == TARGI_OP_DISCARDC && st->stage != T2S_FRAG)) {
         T2S_Fail(st);
         return;
      }
      uint32_t c = ConditionX(st, t, false);
      if (st->failed) {
         return;
      }
      // The jump stands alone in its if; what follows EndIf is the code that runs when the
      // condition does not hold.
      SPIRVEmit_If(e, c, false);
      if (op == TARGI_OP_BREAKC) {
         SPIRVEmit_Break(e);
      } else if (op == TARGI_OP_CONTC) {
         SPIRVEmit_Continue(e);
      } else if (op == TARGI_OP_RETC) {
         SPIRVEmit_AppendInstruction(e, kCode, spv::OpReturn, 0);
         e->blockOpen = 0;
      } else if (st->options->hasDemoteToHelper) {
         // Demotion does not end the block, as the invocation runs on as a helper, so blockOpen is
         // left alone. OpKill ends it.
         SPIRVEmit_AppendInstruction(e, kCode, spv::OpDemoteToHelperInvocationEXT, 0);
      } else {
         SPIRVEmit_AppendInstruction(e, kCode, spv::OpKill, 0);
         e->blockOpen = 0;
      }
      SPIRVEmit_EndIf(e);
      return;
   }
   case TARGI_OP_SWITCH: {
      uint32_t v = T2S_LoadSrcOperand(st, t, 0);
      if (st->failed) {
         return;
      }
      // The operand is loaded as a float4, so the selector is x with its bits read as an integer.
      uint32_t sel = T2S_Bitcast(st, SPIRV_CLASS_INT, T2S_Extract(st, SPIRV_CLASS_FLOAT, v, 0));
      SPIRVEmit_Switch(e, sel);
      return;
   }
   case TARGI_OP_CASE: {
      SPIRVControlRecord *r = Top(st, SPIRV_CONTROL_SWITCH);
      TARGISrcWords s = TARGIFormat_DecodeSrc(t->src[0][TARGI_SRC_S0], t->src[0][TARGI_SRC_S1]);
      // A case value must be known now, so it has to be an immediate with a fixed index inside the
      // table.
      if (r == nullptr || TARGIToken_NumSrc(*t) < 1 || s.file != TARGI_FILE_IMM || s.relative ||
          s.index < 0 || (uint32_t)s.index >= st->immediateCount) {
         T2S_Fail(st);
         return;
      }
      // The two lowest swizzle bits pick the component: 0xE6 gives 2, the third word of the
      // immediate.
      uint32_t literal = st->immediates[s.index].words[s.swizzle & 3];
      for (uint32_t i = 0; i < r->caseCount; i++) {
         if (r->cases[i].literal == literal) {
            T2S_Fail(st);  // a literal twice makes no valid switch
            return;
         }
      }
      SPIRVEmit_Case(e, (int32_t)literal);
      return;
   }
   case TARGI_OP_DEFAULT: {
      SPIRVControlRecord *r = Top(st, SPIRV_CONTROL_SWITCH);
      // A label other than 0 means this switch has its default already.
      if (r == nullptr || r->defaultLabel != 0) {
         T2S_Fail(st);
         return;
      }
      SPIRVEmit_Default(e);
      return;
   }
   case TARGI_OP_ENDSWITCH:
      if (Top(st, SPIRV_CONTROL_SWITCH) == nullptr) {
         T2S_Fail(st);
         return;
      }
      SPIRVEmit_EndSwitch(e);
      return;
   case TARGI_OP_SYNC:
      Sync(st, t);
      return;
   default:
      T2S_Fail(st);
      return;
   }
}

}  // namespace

// A call to a label that no BGNSUB defines would leave a function id without a function and make
// the module invalid. Ask after the whole program is translated, since definitions may follow
// their calls. With no subroutines the answer is true.
bool T2S_SubroutinesComplete(const TARGI2SPIRVState *st)
{
   for (uint32_t i = 0; i < st->subroutineCount; i++) {
      if (!st->subroutineDefined[i]) {
         return false;
      }
   }
   return true;
}

void T2S_TranslateInstruction(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t op = TARGIFormat_InstrOpcode(t->first);
   // Nothing may follow the end of the main function outside a subroutine.
   if (st->mainEnded && !st->inSubroutine && op != TARGI_OP_BGNSUB && op != TARGI_OP_END) {
      T2S_Fail(st);
      return;
   }
   // These go ahead with the block closed: a label in front of them would start an extra block
   // that has to be ended in turn.
   bool opensNothing = op == TARGI_OP_CASE || op == TARGI_OP_DEFAULT || op == TARGI_OP_ENDSWITCH ||
                       op == TARGI_OP_ENDIF || op == TARGI_OP_END;
   if (!st->emit.blockOpen && !opensNothing && (!st->mainEnded || st->inSubroutine) &&
       op != TARGI_OP_BGNSUB) {
      // After a switch's break, before its first case: code nobody reaches
      // still needs a block.
      SPIRVEmit_Label(&st->emit, SPIRVEmit_NewId(&st->emit));
   }
   switch (op) {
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
   case TARGI_OP_CAL:
      CallSubroutine(st, t);
      break;
   case TARGI_OP_BGNSUB:
      BeginSub(st);
      break;
   case TARGI_OP_ENDSUB:
      EndSub(st);
      break;
   case TARGI_OP_CALLC:
   case TARGI_OP_IF:
   case TARGI_OP_UIF:
   case TARGI_OP_ELSE:
   case TARGI_OP_ENDIF:
   case TARGI_OP_BGNLOOP:
   case TARGI_OP_ENDLOOP:
   case TARGI_OP_BRK:
   case TARGI_OP_CONT:
   case TARGI_OP_BREAKC:
   case TARGI_OP_CONTC:
   case TARGI_OP_RETC:
   case TARGI_OP_DISCARDC:
   case TARGI_OP_SWITCH:
   case TARGI_OP_CASE:
   case TARGI_OP_DEFAULT:
   case TARGI_OP_ENDSWITCH:
   case TARGI_OP_SYNC:
      Flow(st, t);
      break;
   default:
      // A translator answers false to pass the opcode on, and the first one that accepts it ends
      // the search.
      if (!T2S_TranslateArithmetic(st, t) && !T2S_TranslateDouble(st, t) &&
          !T2S_TranslateResource(st, t)) {
         T2S_Fail(st);  // no such opcode (96 is refused too: interfaces are not supported)
      }
      break;
   }
}
