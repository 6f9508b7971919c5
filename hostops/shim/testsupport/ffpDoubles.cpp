/*
 * Links fixed answers in place of the real key update, vertex translation and variant builds, so
 * that a test can steer a draw and count what it asked for. gShimFFPDoubles is the shared state: a
 * test sets the result flags before the draw and reads the counters after it. The translator fills
 * the caller's emitter, which StateFFP_FinishVS then closes, while the geometry and pixel builders
 * create, finish and destroy an emitter of their own.
 */
#include "hostops/shim/testsupport/ffpDoubles.h"

#include <cstring>

#include "hostops/shim/shimLegacyFFP.h"
#include "lib/targi/targiOpcodes.h"
#include "public/targiEmit.h"

ShimFFPDoubles gShimFFPDoubles;

namespace {


// A small program: two returns and the end.
void EmitBody(TARGIEmitContext *e)
{
   for (int i = 0; i < 2; i++) {
      TARGIEmit_Instruction(e, TARGI_OP_RET, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   }
}

void FinishEmpty(uint32_t type, TARGIEmitOutput *out)
{
   TARGIEmitContext *e = TARGIEmit_Create(type);
   EmitBody(e);
   TARGIEmit_Finish(e, out, nullptr);
   TARGIEmit_Destroy(e);
}
} // namespace

// The key: guest shader ids, the primitive class and the sRGB bit.
bool StateFFPKey_Update(const QEL3dContext *legacy, uint32_t, const StateFFPVertexElement *, bool,
                        const QEL3dContextDirty *, StateFFPSurfaceFn, StateFFPSurfaceFn, uint32_t primType,
                        const Shim3DHostCaps *, StateFFPKey *key)
{
   gShimFFPDoubles.updates++;
   // The old key is kept whole so that the result can tell whether any byte changed; a repeated
   // call with the same inputs and flags returns false.
   StateFFPKey before = *key;
   const int32_t vs = legacy->shaders[0].shaderId, ps = legacy->shaders[1].shaderId;
   // A shader id of -1 in the context means none is bound and is stored as the key's own marker.
   StateFFPKey_Store32(key->vs.vsId, vs == -1 ? uint32_t(STATEFFPKEY_NO_SHADER) : uint32_t(vs));
   StateFFPKey_Store32(key->ps.psId, ps == -1 ? uint32_t(STATEFFPKEY_NO_SHADER) : uint32_t(ps));
   // SVGA3D primitive types: 2 point list, 3 line list, 4 line strip.
   const uint32_t primClass = primType == 2 ? 1 : primType == 3 || primType == 4 ? 2 : 3;
   StateFFPKey_SetPrimitiveClass(key, primClass);
   StateFFPKey_Store64(key->ps.psState, gShimFFPDoubles.srgbOut ? uint64_t(STATEFFPKEY_PSS_SRGB_OUT) : 0);
   return memcmp(&before, key, sizeof before) != 0;
}

bool ShaderTrans_TranslateVS(TARGIEmitContext *emitter, uint32_t, const uint32_t *, const StateFFPKey *,
                             const Shim3DHostCaps *, uint8_t inputUsage[SHADERTRANS_VS_INPUTS][2])
{
   gShimFFPDoubles.translations++;
   if (gShimFFPDoubles.addDef) {
      TARGIEmit_AddDefConst(emitter, gShimFFPDoubles.defReg, gShimFFPDoubles.defValue);
   }
   EmitBody(emitter);
   inputUsage[0][0] = 0; // POSITION 0 in register 0
   inputUsage[0][1] = 0;
   inputUsage[3][0] = 5; // TEXCOORD 1 in register 3
   inputUsage[3][1] = 1;
   // The body and the input usage are written even when the scripted result is a failure.
   return gShimFFPDoubles.translateOk;
}

void StateFFP_FinishVS(TARGIEmitContext *emitter, TARGIEmitOutput *out, TARGIOutputSignature *signature)
{
   TARGIEmit_Finish(emitter, out, signature);
   // Set after the finish, so the scripted mask replaces whatever that call left there.
   out->constRefs.stateMask = gShimFFPDoubles.dependencies;
}

bool StateFFP_BuildGS(const StateFFPKey *, const StateFFPKey *, const Shim3DHostCaps *, TARGIEmitOutput *out,
                      const TARGIOutputSignature *)
{
   gShimFFPDoubles.gsBuilds++;
   if (gShimFFPDoubles.buildOk) {
      // On a scripted refusal `out` is left untouched.
      FinishEmpty(2, out);
   }
   return gShimFFPDoubles.buildOk;
}

bool StateFFP_BuildPS(const StateFFPKey *, const StateFFPKeyPS *, uint32_t, const uint32_t *psTokens,
                      TARGIEmitOutput *out, const Shim3DHostCaps *)
{
   gShimFFPDoubles.psBuilds++;
   // The pointer is kept, not the tokens, so it is good for as long as the caller's array lives.
   gShimFFPDoubles.psTokens = psTokens;
   if (gShimFFPDoubles.buildOk) {
      FinishEmpty(1, out);
   }
   return gShimFFPDoubles.buildOk;
}

