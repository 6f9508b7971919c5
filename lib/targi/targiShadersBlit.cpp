// The quad vertex shader, and the palette-lookup, filtered-blit and
// colour-key-mask pixel shaders.
#include "lib/stateFFP/stateFFPTransColorKey.h"
#include "lib/targi/targiShaders.h"
#include "lib/targi/targiShadersInt.h"

using namespace targishaders;

namespace {

TARGIOperand TexCoord(TARGIEmitContext *ctx, uint32_t index)
{
   return TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_GENERIC, index, 1 + index, TARGI_INTERP_PERSPECTIVE,
                                              TARGI_MASK_XYZW);
}

TARGIOperand Color0(TARGIEmitContext *ctx)
{
   return TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
}

// Tap offsets of the filtered blit, in units of CONST[0]: each x and each y
// value occurs once.
constexpr float kFilterTaps[8][2] = {
   {0.25f, -0.5f}, {-0.375f, -0.375f}, {0.0f, -0.25f}, {0.375f, -0.125f},
   {-0.25f, 0.0f}, {0.125f, 0.125f},   {-0.5f, 0.25f}, {-0.125f, 0.375f},
};

}  // namespace

TARGIProgram *TARGIShaders_BuildBlitVS(void)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_VERT);
   TARGIOperand in[3] = {
      TARGIEmit_InputRegister(ctx, 0, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW),
      TARGIEmit_InputRegister(ctx, 1, TARGI_SEM_GENERIC, 0, TARGI_MASK_XYZW),
      TARGIEmit_InputRegister(ctx, 2, TARGI_SEM_GENERIC, 1, TARGI_MASK_XYZW),
   };
   TARGIOperand out[3] = {
      TARGIEmit_OutputAtRegister(ctx, TARGI_SEM_POSITION, 0, 0, TARGI_MASK_XYZW),
      TARGIEmit_OutputAtRegister(ctx, TARGI_SEM_GENERIC, 0, 1, TARGI_MASK_XYZW),
      TARGIEmit_OutputAtRegister(ctx, TARGI_SEM_GENERIC, 1, 2, TARGI_MASK_XYZW),
   };
   // Callers write clip-space positions: nothing is transformed.
   for (uint32_t i = 0; i < 3; i++) {
      Op(ctx, TARGI_OP_MOV, out[i], {in[i]});
   }
   return End(ctx);
}

TARGIProgram *TARGIShaders_BuildPaletteLookupPS(void)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand in = TexCoord(ctx, 0);
   TARGIOperand out = Color0(ctx);
   TARGIOperand samp0 = TARGIEmit_Sampler(ctx, 0);
   TARGIOperand samp1 = TARGIEmit_Sampler(ctx, 1);
   TARGIOperand t = Temp(ctx);
   TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, t, in, samp0);
   // (index, 0.5, 0, 0): the index is the palette's u, its row's middle the v.
   TARGIOperand half = FloatImm(ctx, {0.5f, 0.5f, 0.0f, 0.0f});
   Op(ctx, TARGI_OP_MOV, Mask(t, TARGI_MASK_Y | TARGI_MASK_Z | TARGI_MASK_W), {half});
   TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, out, t, samp1);
   return End(ctx);
}

TARGIProgram *TARGIShaders_BuildFilteredBlitPS(void)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand scale = TARGIEmit_ConstRegister(ctx, 0);
   TARGIOperand in = TexCoord(ctx, 0);
   TARGIOperand out = Color0(ctx);
   TARGIOperand samp = TARGIEmit_Sampler(ctx, 0);
   TARGIOperand coord = Temp(ctx);
   TARGIOperand tap = Temp(ctx);
   TARGIOperand sum = Temp(ctx);
   Op(ctx, TARGI_OP_MOV, sum, {FloatImm(ctx, {0.0f, 0.0f, 0.0f, 0.0f})});
   for (const auto &offset : kFilterTaps) {
      TARGIOperand o = FloatImm(ctx, {offset[0], offset[1], 0.0f, 0.0f});
      Op(ctx, TARGI_OP_MAD, coord, {scale, o, in});
      TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, tap, coord, samp);
      Op(ctx, TARGI_OP_ADD, sum, {sum, tap});
   }
   Op(ctx, TARGI_OP_MUL, sum, {sum, FloatImm(ctx, {0.125f})});
   Op(ctx, TARGI_OP_MOV, Mask(out, TARGI_MASK_XYZ), {sum});
   // Opaque whatever the source alpha.
   Op(ctx, TARGI_OP_MOV, Mask(out, TARGI_MASK_W), {FloatImm(ctx, {1.0f})});
   return End(ctx);
}

TARGIProgram *TARGIShaders_BuildColorKeyMaskPS(void)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand key = TARGIEmit_ConstRegister(ctx, 0);
   TARGIOperand tolerance = TARGIEmit_ConstRegister(ctx, 1);
   TARGIOperand in0 = TexCoord(ctx, 0);
   TARGIOperand in1 = TexCoord(ctx, 1);
   TARGIOperand out = Color0(ctx);
   TARGIOperand samp0 = TARGIEmit_Sampler(ctx, 0);
   TARGIOperand samp1 = TARGIEmit_Sampler(ctx, 1);
   TARGIOperand mask = Temp(ctx);
   // The mask texture is sampled first, so RES[1] is declared before RES[0].
   TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, mask, in1, samp1);
   // Only pixels whose mask texel matches the key in all four components survive.
   StateFFP_EmitColorKeyDiscard(ctx, 0, mask, key, tolerance);
   TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, out, in0, samp0);
   return End(ctx);
}
