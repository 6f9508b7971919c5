// Coverage-blend (glyph coverage per colour channel, optionally through a
// gamma table) and multisample resolve pixel shaders of the blitter.
#include "lib/targi/targiShaders.h"
#include "lib/targi/targiShadersInt.h"

using namespace targishaders;

// Blends a constant colour over the old destination with a coverage weight per channel, and
// averages the samples of a multisample texture. The coverage builder reads the old destination
// through sampler 0 and coverage through sampler 1, and blends in the shader itself. Its
// two-texture path blends the values directly; the three-texture path passes them through a table
// before and after blending. Both keep the destination's alpha. The resolve builder loops over the
// samples of one texel inside the shader.
TARGIProgram *TARGIShaders_BuildMultiPlanePS(bool threeTexture, uint32_t tableComponent)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand in = TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_GENERIC, 0, 1, TARGI_INTERP_PERSPECTIVE,
                                                         TARGI_MASK_XYZW);
   TARGIOperand out = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
   TARGIOperand samp0 = TARGIEmit_Sampler(ctx, 0);
   TARGIOperand samp1 = TARGIEmit_Sampler(ctx, 1);
   TARGIOperand color = TARGIEmit_PSConstRef(ctx, 0, 0);
   TARGIOperand coverageXform = TARGIEmit_PSConstRef(ctx, 0, 1);

   if (!threeTexture) {
      TARGIOperand t[7];
      for (TARGIOperand &r : t) {
         r = Temp(ctx);
      }
      TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, t[0], in, samp0);  // old destination colour d
      // The transform holds the scale in xy and the offset in zw. A coordinate of 0.5 with scale 2
      // and offset -0.25 samples coverage at 0.75.
      Op(ctx, TARGI_OP_MAD, t[1], {in, coverageXform, Swz(coverageXform, 2, 3, 2, 3)});
      TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, t[2], t[1], samp1);  // coverage c
      // The comparison runs per channel, so one pixel can use coverage x for red and coverage y
      // for blue.
      Op(ctx, TARGI_OP_LT, t[3], {t[0], color});
      // Coverage x where d is below the text colour, coverage y elsewhere.
      Op(ctx, TARGI_OP_MOVC, t[5], {t[3], Rep(t[2], 0), Rep(t[2], 1)});
      Op(ctx, TARGI_OP_ADD, t[6], {color, Neg(t[0])});
      // Computes d + (colour - d) × c: with d 0.2, colour 0.8 and c 0.5 the result is 0.5. Zero
      // coverage leaves d and full coverage gives the colour.
      Op(ctx, TARGI_OP_MAD, t[4], {t[6], t[5], t[0]});
      Op(ctx, TARGI_OP_MOV, Mask(out, TARGI_MASK_XYZ), {t[4]});
      Op(ctx, TARGI_OP_MOV, Mask(out, TARGI_MASK_W), {t[0]});
      return End(ctx);
   }

   // The third sampler and the two further constants serve this path only, so they are set up
   // after the early return.
   TARGIOperand samp2 = TARGIEmit_Sampler(ctx, 2);
   TARGIOperand second = TARGIEmit_PSConstRef(ctx, 0, 2);
   TARGIOperand gammaRow = TARGIEmit_PSConstRef(ctx, 0, 3);
   // The gamma table is declared first among the resources.
   TARGIOperand table = TARGIEmit_ResourceTyped(ctx, 2, TARGI_DIM_2D, TARGI_RET_FLOAT, TARGI_RET_FLOAT,
                                                TARGI_RET_FLOAT, TARGI_RET_FLOAT, 0);
   TARGIOperand t[12];
   for (TARGIOperand &r : t) {
      r = Temp(ctx);
   }
   TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, t[0], in, samp0);
   Op(ctx, TARGI_OP_MAD, t[1], {in, coverageXform, Swz(coverageXform, 2, 3, 2, 3)});
   TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, t[2], t[1], samp1);
   TARGIOperand linear, blended;
   TARGIShaders_EmitPlaneSample(&linear, ctx, 0, tableComponent, t[0], gammaRow, table, samp2);
   Op(ctx, TARGI_OP_ADD, t[8], {color, Neg(linear)});
   // Here the coverage texel weights each channel with its own component, and the blend works on
   // table output rather than on the stored destination.
   Op(ctx, TARGI_OP_MAD, t[7], {t[8], t[2], linear});
   TARGIShaders_EmitPlaneSample(&blended, ctx, 1, tableComponent, t[7], gammaRow, table, samp2);
   // Full coverage takes the second colour, no coverage keeps the old destination.
   Op(ctx, TARGI_OP_EQ, t[9], {t[2], FloatImm(ctx, {1.0f})});
   // The second colour skips the table, so it must already be in the form the target stores.
   Op(ctx, TARGI_OP_MOVC, t[11], {t[9], second, blended});
   Op(ctx, TARGI_OP_EQ, t[10], {t[2], FloatImm(ctx, {0.0f})});
   // Zero coverage selects the texel as first sampled, so untouched pixels avoid any rounding from
   // two table passes.
   Op(ctx, TARGI_OP_MOVC, Mask(out, TARGI_MASK_XYZ), {t[10], t[0], t[11]});
   Op(ctx, TARGI_OP_MOV, Mask(out, TARGI_MASK_W), {t[0]});
   return End(ctx);
}

TARGIProgram *TARGIShaders_BuildResolvePS(void)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand pos = TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_POSITION, 0, 0, TARGI_INTERP_PERSPECTIVE,
                                                          TARGI_MASK_XYZW);
   TARGIOperand res = TARGIEmit_ResourceTyped(ctx, 0, TARGI_DIM_2DMS, TARGI_RET_FLOAT, TARGI_RET_FLOAT,
                                              TARGI_RET_FLOAT, TARGI_RET_FLOAT, 0);
   TARGIOperand out = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
   TARGIOperand t[5];
   for (TARGIOperand &r : t) {
      r = Temp(ctx);
   }
   Op(ctx, TARGI_OP_F2I, Mask(t[2], TARGI_MASK_XY), {pos});
   // Reading the count from the resource lets one program serve different sample counts.
   Op(ctx, TARGI_OP_SAMPLE_INFO, Mask(t[0], TARGI_MASK_X), {res});  // sample count n
   Op(ctx, TARGI_OP_MOV, t[3], {FloatImm(ctx, {0.0f})});               // sum
   Op(ctx, TARGI_OP_MOV, Mask(t[1], TARGI_MASK_X), {IntImm(ctx, {0})});  // sample index i
   // The body runs at least once.
   Op0(ctx, TARGI_OP_BGNLOOP);
   Op(ctx, OP_LOAD_MS, t[4], {t[2], res, t[1]});
   Op(ctx, TARGI_OP_ADD, t[3], {t[3], t[4]});
   Op(ctx, TARGI_OP_UADD, Mask(t[1], TARGI_MASK_X), {t[1], IntImm(ctx, {1})});
   // The sample temporary is reused for the test, so its value must already be in the sum. With n
   // = 4 the index becomes 1, 2 and 3 and the loop continues; at 4 it breaks, after loading
   // samples 0 to 3.
   Op(ctx, OP_USLT, Mask(t[4], TARGI_MASK_X), {t[1], t[0]});
   Op0(ctx, TARGI_OP_BREAKC, {CondNonZero(Rep(t[4], 0), false)});
   Op0(ctx, TARGI_OP_ENDLOOP);
   // The count is converted in place, which must wait until the loop no longer compares it as an
   // integer. Samples 1, 1, 0, 0 then average to 2 / 4 = 0.5.
   Op(ctx, TARGI_OP_I2F, Mask(t[0], TARGI_MASK_X), {t[0]});
   Op(ctx, TARGI_OP_DIV, out, {t[3], Rep(t[0], 0)});
   return End(ctx);
}
