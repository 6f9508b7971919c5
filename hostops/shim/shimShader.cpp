// Guest DX shaders and the shader-id lifecycle: each guest shader is parsed,
// translated into a TARGI program and defined with the host under an id of
// Shim3D's own slab. Guest shaders take ids only while more than
// SHIM3D_GUEST_ID_RESERVE are free, so the internal shaders (which take
// theirs with the panicking allocation) always find one.
#include "hostops/shim/shimInt.h"
#include "hostops/shim/shimSPIRV.h"
#include "hostops/shim/shimVariants.h"
#include "lib/stateFFP/stateRef.h"
#include "platform/qelbase/panic.h"
#include "public/shaderSM4.h"
#include "public/shaderTransSM4.h"
#include "public/targiEmit.h"

bool Shim3D_TakeGuestShaderId(uint32_t *id)
{
   if (gShim3D.idSlab.freeObjects <= SHIM3D_GUEST_ID_RESERVE) {
      return false;
   }
   uint64_t v;
   if (!SVGASlab_TryAlloc(&gShim3D.idSlab, &v)) {
      return false;
   }
   *id = uint32_t(v);
   return true;
}

uint32_t Shim3D_TakeInternalShaderId(void)
{
   return uint32_t(SVGASlab_Alloc(&gShim3D.idSlab));
}

void Shim3D_ReleaseShaderId(uint32_t id)
{
   if (gShim3D.wideLines.enabled) {
      ShimWideLines_ForgetProgram(&gShim3D.wideLines, id);
   }
   gShim3D.hostOps.DestroyShader(id);
   SVGASlab_Free(&gShim3D.idSlab, id);
}

bool Shim3D_DefineProgram(uint32_t type, uint32_t id, const TARGIProgram *program,
                          const SM4Program *signature)
{
   if (gShim3D.hostCaps.emitSPIRV) {
      return Shim3D_DefineSPIRVProgram(type, id, program, signature);
   }
   gShim3D.hostOps.DefineShader(type, id, program, signature);
   return true;
}

int32_t Shim3D_DXDefineShader(uint32_t, uint32_t byteCodeLength, const uint32_t *byteCode)
{
   const Shim3DHostCaps &caps = gShim3D.hostCaps;
   SM4Program program;
   if (!ShaderParse_ParseSM4(byteCode, byteCodeLength, SHIM3D_SM4_PARSE_FLAGS, &program)) {
      return -1;
   }
   TARGIEmitContext *emitter = TARGIEmit_Create(program.type);
   if (caps.matchKnownShaders) {
      uint32_t kind = KnownShader_Match(byteCode, byteCodeLength / 4, false);
      if (kind != 0) {
         TARGIEmit_SetFSKind(emitter, kind);
      }
   }
   if (caps.splitRegisterDecls) {
      TARGIEmit_SetSplitRegisterDecls(emitter);
   }
   int32_t result = -1;
   if (ShaderTrans_TranslateSM4(&program, &caps, emitter)) {
      TARGIEmitOutput out = {};
      TARGIOutputSignature outputs;
      outputs.count = 0;
      TARGIEmit_Finish(emitter, &out, &outputs);
      uint32_t id;
      if (Shim3D_TakeGuestShaderId(&id)) {
         if (Shim3D_DefineProgram(program.type, id, out.program, &program)) {
            result = int32_t(id);
            if (program.type == SM4_PROGRAM_VERTEX && gShim3D.wideLines.enabled) {
               ShimWideLines_KeepOutputs(&gShim3D.wideLines, id, &outputs);
            }
         } else {
            SVGASlab_Free(&gShim3D.idSlab, id); // no host shader behind it
         }
      }
      TARGIEmit_FreeProgram(out.program);
      StateRef_FreeDefConstants(&out.constRefs);
   }
   TARGIEmit_Destroy(emitter);
   ShaderParse_FreeSM4(&program);
   return result;
}

void Shim3D_DXDestroyShader(int32_t id)
{
   // -1 is the handle of a failed define.
   if (uint32_t(id) < SHIM3D_NUM_SHADER_IDS) {
      Shim3D_ReleaseShaderId(uint32_t(id));
   }
}

void Shim3D_DefineShader(int32_t, uint32_t, uint32_t, uint32_t, const uint32_t *)
{
   // Pre-DX shaders are translated per fixed-function variant at draw time.
}

void Shim3D_DestroyShader(int32_t cid, uint32_t shaderId, uint32_t typeMinus1)
{
   Shim3DContext *ctx = Shim3D_GetContext(uint32_t(cid));
   Shim3DVariants_DropGuestShader(ctx, shaderId, typeMinus1 != 0);
}
