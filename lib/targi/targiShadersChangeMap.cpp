// Shaders of the GPU change map: a compare pass that marks each 2 x 2 block
// whose colour differs between two textures, and a reduce pass that folds
// eight 8 x 8-pixel tiles into the bits of one byte.
#include "lib/targi/targiShaders.h"
#include "lib/targi/targiShadersInt.h"

using namespace targishaders;

namespace {

TARGIOperand TexCoord0(TARGIEmitContext *ctx)
{
   return TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_GENERIC, 0, 1, TARGI_INTERP_PERSPECTIVE,
                                              TARGI_MASK_XYZW);
}

}  // namespace

TARGIProgram *TARGIShaders_BuildChangeMapVS(void)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_VERT);
   // The whole position is read: a two-component input would leave w at 0.
   TARGIOperand pos = TARGIEmit_InputRegister(ctx, 0, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW);
   TARGIOperand uv = TARGIEmit_InputRegister(ctx, 1, TARGI_SEM_GENERIC, 0, TARGI_MASK_XY);
   TARGIOperand outPos = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW);
   TARGIOperand outUV = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_GENERIC, 0, TARGI_MASK_XY);
   TARGIOperand scale = TARGIEmit_ConstRegister(ctx, 0);
   TARGIOperand offset = TARGIEmit_ConstRegister(ctx, 1);
   TARGIOperand t = Temp(ctx);
   Op(ctx, TARGI_OP_MOV, outPos, {pos});
   // ((u * scale + offset) * texel size) for both coordinates.
   Op(ctx, TARGI_OP_MAD, Mask(t, TARGI_MASK_XY), {uv, scale, offset});
   Op(ctx, TARGI_OP_MUL, Mask(outUV, TARGI_MASK_XY), {t, Swz(scale, 2, 3, 0, 0)});
   TARGIEmit_FreeTemp(ctx, t);
   return End(ctx);
}

TARGIProgram *TARGIShaders_BuildChangeMapComparePS(void)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand in = TexCoord0(ctx);
   TARGIOperand out = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
   TARGIOperand samp0 = TARGIEmit_Sampler(ctx, 0);
   TARGIOperand samp1 = TARGIEmit_Sampler(ctx, 1);
   TARGIOperand texel = TARGIEmit_ConstRegister(ctx, 0);
   TARGIOperand t[6];
   for (TARGIOperand &r : t) {
      r = Temp(ctx);
   }
   TARGIOperand zeroOne = FloatImm(ctx, {0.0f, 1.0f});
   Op(ctx, TARGI_OP_MOV, t[5], {Rep(zeroOne, 0)});
   constexpr float kOffsets[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
   for (uint32_t k = 0; k < 4; k++) {
      TARGIOperand o = FloatImm(ctx, {kOffsets[k][0], kOffsets[k][1], 0.0f, 0.0f});
      Op(ctx, TARGI_OP_MAD, Mask(t[0], TARGI_MASK_XY), {Swz(texel, 2, 3, 0, 0), o, in});
      TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, Mask(t[1], TARGI_MASK_XYZ), t[0], samp0);
      TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, Mask(t[2], TARGI_MASK_XYZ), t[0], samp1);
      Op(ctx, TARGI_OP_NE, Mask(t[3], TARGI_MASK_XYZ), {t[1], t[2]});
      if (k == 0) {
         Op(ctx, TARGI_OP_MOV, t[4], {t[3]});
      } else {
         Op(ctx, TARGI_OP_OR, t[4], {t[4], t[3]});
      }
   }
   Op(ctx, TARGI_OP_OR, t[5], {Rep(t[4], 0), Rep(t[4], 1)});
   Op(ctx, TARGI_OP_OR, Mask(t[5], TARGI_MASK_X), {Rep(t[5], 0), Rep(t[4], 2)});
   // The all-ones of NE becomes the bits of 1.0; alpha is not compared.
   Op(ctx, TARGI_OP_AND, out, {t[5], Rep(zeroOne, 1)});
   return End(ctx);
}

TARGIProgram *TARGIShaders_BuildChangeMapReducePS(void)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand in = TexCoord0(ctx);
   TARGIOperand out = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
   TARGIOperand samp = TARGIEmit_Sampler(ctx, 0);
   TARGIOperand texel = TARGIEmit_ConstRegister(ctx, 0);
   TARGIOperand t0 = Temp(ctx), t1 = Temp(ctx), t2 = Temp(ctx), t3 = Temp(ctx);
   Op(ctx, TARGI_OP_MOV, t1, {FloatImm(ctx, {0.0f})});
   Op(ctx, TARGI_OP_MOV, t3, {FloatImm(ctx, {0.0f})});
   Op(ctx, TARGI_OP_MOV, t2, {FloatImm(ctx, {0.0f})});
   for (uint32_t b = 0; b < 8; b++) {
      // Four bilinear samples at texel corners cover the 4 x 4 texels of tile b.
      const float x = 4.0f * (float)b;
      const float offsets[4][2] = {{x, 0}, {x, 2}, {x + 2, 0}, {x + 2, 2}};
      for (const auto &o : offsets) {
         Op(ctx, TARGI_OP_MAD, Mask(t1, TARGI_MASK_XY), {FloatImm(ctx, {o[0], o[1]}), Swz(texel, 2, 3, 0, 0), in});
         TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, Mask(t0, TARGI_MASK_X), t1, samp);
         Op(ctx, TARGI_OP_MAD, Mask(t2, TARGI_MASK_X), {Rep(t0, 0), FloatImm(ctx, {256.0f}), t2});
      }
      Op(ctx, TARGI_OP_MIN, Mask(t2, TARGI_MASK_X), {Rep(t2, 0), FloatImm(ctx, {1.0f})});
      Op(ctx, TARGI_OP_MAD, Mask(t3, TARGI_MASK_X), {Rep(t2, 0), FloatImm(ctx, {(float)(1u << b) / 255.0f}), t3});
      if (b < 7) {
         Op(ctx, TARGI_OP_MOV, t2, {FloatImm(ctx, {0.0f})});
      }
   }
   // Stored in an R8_UNORM target: bit b is set for changed tile b.
   Op(ctx, TARGI_OP_MOV, out, {FloatImm(ctx, {0.0f})});
   Op(ctx, TARGI_OP_MOV, Mask(out, TARGI_MASK_X), {t3});
   return End(ctx);
}
