// "Not available" forms of the fixed-function key build and the variant
// builders until their modules land: the key
// never changes and every build fails, so a pre-DX draw draws nothing (logged
// once). Weak, so the real functions and the tests' doubles take their place.
#include "hostops/shim/shimLegacyFFP.h"
#include "hostops/shim/shimStandinLog.h"
#include "platform/qelbase/log.h"

namespace {
void NotAvailable(const char *name)
{
   static bool logged;
   ShimStandin_Log(name);
   if (!logged) {
      logged = true;
      Log("Shim3D: fixed-function variants are not available; pre-DX draws draw nothing\n");
   }
}
} // namespace

__attribute__((weak)) bool StateFFPKey_Update(const QEL3dContext *, uint32_t, const StateFFPVertexElement *, bool,
                                              const QEL3dContextDirty *, StateFFPSurfaceFn, StateFFPSurfaceFn,
                                              uint32_t, const Shim3DHostCaps *, StateFFPKey *)
{
   ShimStandin_Log("StateFFPKey_Update");
   return false;
}

__attribute__((weak)) void StateFFP_FinishVS(TARGIEmitContext *emitter, const StateFFPKey *, TARGIEmitOutput *out,
                                             Shim3DVSLinkage *linkage)
{
   ShimStandin_Log("StateFFP_FinishVS");
   TARGIEmit_Finish(emitter, out, &linkage->outputs);
}

__attribute__((weak)) bool StateFFP_BuildGS(const StateFFPKey *, const Shim3DVSLinkage *, TARGIEmitOutput *)
{
   NotAvailable("StateFFP_BuildGS");
   return false;
}

__attribute__((weak)) bool StateFFP_BuildPS(const StateFFPKey *, const uint32_t *, uint32_t,
                                            const Shim3DVSLinkage *, TARGIEmitOutput *)
{
   NotAvailable("StateFFP_BuildPS");
   return false;
}

__attribute__((weak)) void StateFFP_FreeVS(TARGIEmitOutput *out)
{
   TARGIEmit_FreeProgram(out->program);
   out->program = nullptr;
}

__attribute__((weak)) void StateFFP_FreeGS(TARGIEmitOutput *out)
{
   TARGIEmit_FreeProgram(out->program);
   out->program = nullptr;
}

__attribute__((weak)) void StateFFP_FreePS(TARGIEmitOutput *out)
{
   TARGIEmit_FreeProgram(out->program);
   out->program = nullptr;
}
