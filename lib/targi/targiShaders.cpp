// Built-in shader library: the frame every constructor shares, sampled reads
// and the table lookup through rows of a 2D texture.
#include "lib/targi/targiShaders.h"

#include "lib/targi/targiShadersInt.h"
#include "platform/qelbase/panic.h"

using namespace targishaders;

TARGIEmitContext *targishaders::Begin(uint32_t shaderType)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(shaderType);
   VERIFY(ctx != nullptr);
   return ctx;
}

TARGIProgram *TARGIShaders_Finish(TARGIEmitContext *ctx)
{
   TARGIEmitOutput out{};
   TARGIEmit_Finish(ctx, &out, nullptr);
   TARGIEmit_Destroy(ctx);
   // Built-in shaders define no constants of their own; the table is dropped.
   StateRef_FreeDefConstants(&out.constRefs);
   VERIFY(out.program != nullptr);
   return out.program;
}

void TARGIShaders_EmitSample(TARGIEmitContext *ctx, uint32_t dim, const TARGIOperand &dst, const TARGIOperand &coord,
                             const TARGIOperand &sampler)
{
   TARGIOperand res = TARGIEmit_ResourceTyped(ctx, (uint32_t)sampler.index0, dim, TARGI_RET_FLOAT, TARGI_RET_FLOAT,
                                              TARGI_RET_FLOAT, TARGI_RET_FLOAT, 0);
   Op(ctx, TARGI_OP_SAMPLE, dst, {coord, res, sampler});
}

void TARGIShaders_EmitPlaneSample(TARGIOperand *result, TARGIEmitContext *ctx, uint32_t a, uint32_t b,
                                  const TARGIOperand &value, const TARGIOperand &row, const TARGIOperand &table,
                                  const TARGIOperand &tableSampler)
{
   // a = 2 would take the zero component as the bias.
   VERIFY(a <= 1 && b <= 3);
   // Texel k of the forward half and 256 + k of the inverse half, for value k / 255.
   TARGIOperand k = FloatImm(ctx, {255.0f / 512.0f, 1.0f / 1024.0f, 513.0f / 1024.0f, 0.0f});
   TARGIOperand t0 = Temp(ctx);
   TARGIOperand t1 = Temp(ctx);
   TARGIOperand t2 = Temp(ctx);
   TARGIOperand t3 = Temp(ctx);
   Op(ctx, TARGI_OP_MAD, Mask(t0, TARGI_MASK_XYZ), {value, Rep(k, 0), Rep(k, a + 1)});
   Op(ctx, TARGI_OP_MOV, Mask(t1, TARGI_MASK_Y), {Rep(row, 0)});
   for (uint32_t c = 0; c < 3; c++) {
      Op(ctx, TARGI_OP_MOV, Mask(t1, TARGI_MASK_X), {Rep(t0, c)});
      Op(ctx, TARGI_OP_SAMPLE, t2, {t1, table, tableSampler});
      Op(ctx, TARGI_OP_MOV, Mask(t3, 1u << c), {Rep(t2, b)});
   }
   *result = t3;
}
