// Fog, specular add and linear-to-sRGB output.
#include "lib/stateFFP/stateFFPTransFogSpecular.h"

#include <cmath>

#include "lib/stateFFP/stateFFPTransInt.h"
#include "lib/stateFFP/stateRef.h"
#include "platform/qelbase/panic.h"

using namespace stateffp;

// Emits the last steps of a legacy pixel colour: specular add, fog blend and linear-to-sRGB
// encoding, and offers the encoding on the CPU as well. The fog step takes its factor either from
// StateFFP_EmitFogFactor, which computes it from the pixel position, or from the interpolated fog
// input, and then blends towards the fog colour. The emitters change the colour register in place,
// so their order matters: StateFFP_GenerateTSS applies specular and fog before the encoding.
bool StateFFP_FogSpecularEnabled(uint32_t flags)
{
   return (flags & (STATEFFP_FOG_ON | STATEFFP_SPECULAR_ON)) != 0;
}

void StateFFP_EmitFogFactor(TARGIEmitContext *ctx, uint32_t code, bool fromW, const TARGIOperand &dst,
                            const TARGIOperand &src)
{
   // Code 0 means vertex fog and has no formula here; StateFFP_EmitFogSpecular handles it without
   // this call.
   VERIFY(code >= STATEFFP_FOG_LINEAR && code <= STATEFFP_FOG_EXP2);
   if (code == STATEFFP_FOG_LINEAR) {
      const TARGIOperand k = TARGIEmit_FFPDerived(ctx, DERIVED_FOG_LINEAR);
      // The MAD computes k.x * d + k.y. To match the header's formula for start 20 and end 100
      // these are -0.0125 and 1.25, so d = 60 gives 0.5.
      if (!fromW) {
         Emit(ctx, TARGI_OP_MAD, Sat(dst), Rep(k, 0), Abs(Rep(src, 2)), Rep(k, 1));
         return;
      }
      const TARGIOperand t = NewTemp(ctx);
      Emit(ctx, TARGI_OP_MOV, Masked(t, TARGI_MASK_X), Rep(src, 3));
      Emit(ctx, TARGI_OP_MAD, Sat(dst), Rep(k, 0), Rep(t, 0), Rep(k, 1));
      TARGIEmit_FreeTemp(ctx, t);
      return;
   }
   const TARGIOperand k = TARGIEmit_FFPDerived(ctx, code == STATEFFP_FOG_EXP ? DERIVED_FOG_EXP : DERIVED_FOG_EXP2);
   const TARGIOperand t = NewTemp(ctx);
   const TARGIOperand tx = Masked(t, TARGI_MASK_X);
   if (fromW) {
      Emit(ctx, TARGI_OP_MOV, tx, Rep(src, 3));
      Emit(ctx, TARGI_OP_MUL, tx, Rep(t, 0), k);
   } else {
      Emit(ctx, TARGI_OP_MUL, tx, Abs(Rep(src, 2)), k);
   }
   if (code == STATEFFP_FOG_EXP2) {
      Emit(ctx, TARGI_OP_MUL, tx, Rep(t, 0), Rep(t, 0));
   }
   // The base is 2, so the derived constant has to carry the conversion from e. With EXP the clamp
   // also catches a negative w, which would give a factor above 1.
   Emit(ctx, TARGI_OP_EX2, Sat(dst), Neg(Rep(t, 0)));
   TARGIEmit_FreeTemp(ctx, t);
}

void StateFFP_EmitFogSpecular(TARGIEmitContext *ctx, uint32_t flags, const Shim3DHostCaps *caps,
                              const TARGIOperand &color, const TARGIOperand &spec)
{
   const TARGIOperand rgb = Masked(color, color.mask & TARGI_MASK_XYZ);
   if (flags & STATEFFP_SPECULAR_ON) {
      VERIFY(spec.file != TARGI_FILE_NULL);
      Emit(ctx, TARGI_OP_ADD, rgb, color, spec);
   }
   if ((flags & STATEFFP_FOG_ON) == 0) {
      return;
   }
   const bool linkage = StateFFPHostCaps_vsPsLinkage(caps);
   const TARGIOperand fogColor = TARGIEmit_FFPDerived(ctx, DERIVED_FOG_COLOR);
   const TARGIOperand t = NewTemp(ctx);
   const uint32_t code = (flags >> STATEFFP_FOG_CODE_SHIFT) & 3;
   if (code != 0) {
      const bool fromW = (flags & STATEFFP_FOG_FROM_W) != 0;
      const uint32_t mask = TARGI_MASK_XYZW;  // the position is declared whole
      const TARGIOperand p =
         linkage ? TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_POSITION, 0, 0, TARGI_INTERP_LINEAR, mask)
                 : TARGIEmit_InputBySemantic(ctx, TARGI_SEM_POSITION, 0, TARGI_INTERP_LINEAR, mask);
      // The chosen component is replicated into all four selectors, so whichever one the callee
      // picks reads it.
      StateFFP_EmitFogFactor(ctx, code, fromW, Masked(t, TARGI_MASK_X), Rep(p, fromW ? 3 : 2));
   } else {
      // Declared whole, as every vertex producer declares its FOG output
      // (only x is read): a narrower input would leave the vertex stage's
      // other components unread across the interface.
      const TARGIOperand g =
         linkage ? TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_FOG, 0, 11, TARGI_INTERP_PERSPECTIVE,
                                                       TARGI_MASK_XYZW)
                 : TARGIEmit_InputBySemantic(ctx, TARGI_SEM_FOG, 0, TARGI_INTERP_PERSPECTIVE, TARGI_MASK_XYZW);
      Emit(ctx, TARGI_OP_MOV, Sat(Masked(t, TARGI_MASK_X)), Rep(g, 0));
   }
   // Factor 1 keeps the colour: with 0.25, a colour of 0.8 and a fog of 0.4 give 0.2 + 0.3 = 0.5.
   Emit(ctx, TARGI_OP_LRP, Sat(rgb), Rep(t, 0), color, fogColor);
   TARGIEmit_FreeTemp(ctx, t);
}

void StateFFP_EmitLinearToSRGB(TARGIEmitContext *ctx, const StateFFPKeyPS *key, const TARGIOperand &color)
{
   if ((StateFFPKey_PSState(key) & STATEFFPKEY_PSS_SRGB_OUT) == 0) {
      return;
   }
   const TARGIOperand t1 = NewTemp(ctx);
   Emit(ctx, TARGI_OP_GE, Masked(t1, TARGI_MASK_XYZ), Imm(ctx, 0.0031308f), color);
   const TARGIOperand t2 = NewTemp(ctx);
   const TARGIOperand exponent = Imm(ctx, 1.0f / 2.4f);
   for (uint32_t c = 0; c < 3; c++) {
      Emit(ctx, TARGI_OP_POW, Masked(t2, 1u << c), Rep(color, c), exponent);
   }
   Emit(ctx, TARGI_OP_MAD, Masked(t2, TARGI_MASK_XYZ), t2, Imm(ctx, 1.055f), Imm(ctx, -0.055f));
   const TARGIOperand t3 = NewTemp(ctx);
   Emit(ctx, TARGI_OP_MUL, Masked(t3, TARGI_MASK_XYZ), color, Imm(ctx, 12.92f));
   // The colour is overwritten last because both branches read it. A negative component passes the
   // GE test, so its linear result is picked and its POW result is dropped.
   Emit(ctx, TARGI_OP_MOVC, Masked(color, color.mask & TARGI_MASK_XYZ), t1, t3, t2);
   TARGIEmit_FreeTemp(ctx, t1);
   TARGIEmit_FreeTemp(ctx, t2);
   TARGIEmit_FreeTemp(ctx, t3);
}

// Works in place; 1.0 maps to 1.055 - 0.055 = 1.0, and negative values take the linear branch, so
// std::pow gets no negative base.
void StateFFP_LinearToSRGB(float *rgb)
{
   for (int i = 0; i < 3; i++) {
      const float v = rgb[i];
      rgb[i] = v < 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
   }
}
