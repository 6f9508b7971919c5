// Release of a variant builder's output record. Its own file: tests that
// replace the builders with doubles still link these.
#include "lib/stateFFP/stateFFPTrans.h"

namespace {

void FreeOutput(TARGIEmitOutput *out)
{
   if (out->program != nullptr) {
      TARGIEmit_FreeProgram(out->program);
      out->program = nullptr;
   }
   out->bufferWords = 0;
   StateRef_FreeDefConstants(&out->constRefs);
   out->constRefs.numDefs = 0;
}

} // namespace

void StateFFP_FreeVS(TARGIEmitOutput *out) { FreeOutput(out); }
void StateFFP_FreeGS(TARGIEmitOutput *out) { FreeOutput(out); }
void StateFFP_FreePS(TARGIEmitOutput *out) { FreeOutput(out); }
