// The tessellation pair that emulates patch input for geometry shaders:
// three-control-point patches pass through with every factor 1.0.
#include "lib/targi/targiShaders.h"
#include "lib/targi/targiShadersInt.h"

using namespace targishaders;

TARGIProgram *TARGIShaders_BuildTrianglePatchHS(void)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_HULL);
   TARGIEmit_BeginSection(ctx, TARGI_SECTION_HS_DECLS);
   TARGIEmit_SetInputControlPointCount(ctx, 3);
   TARGIEmit_SetOutputControlPointCount(ctx, 3);
   TARGIEmit_SetTessDomain(ctx, TARGI_DOMAIN_TRI);
   TARGIEmit_SetTessPartitioning(ctx, TARGI_PARTITION_INTEGER);
   TARGIEmit_SetTessOutputPrimitive(ctx, TARGI_TESSOUT_TRIANGLE_CW);
   // No control-point phase: the control points pass through unchanged.
   TARGIEmit_BeginSection(ctx, TARGI_SECTION_HS_FORK_PHASE);
   TARGIOperand one = FloatImm(ctx, {1.0f});
   // Semantic numbers of the triangle-domain factors, in declaration order.
   enum : uint32_t { TRI_U_EQ_0 = 27, TRI_V_EQ_0 = 28, TRI_W_EQ_0 = 29, TRI_INSIDE = 30 };
   static_assert(TARGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR + 6 == TRI_U_EQ_0);
   constexpr uint32_t kFactors[4] = {TRI_INSIDE, TRI_U_EQ_0, TRI_V_EQ_0, TRI_W_EQ_0};
   TARGIOperand out[4];
   for (uint32_t i = 0; i < 4; i++) {
      out[i] = TARGIEmit_OutputBySemantic(ctx, kFactors[i], i, TARGI_MASK_X);
   }
   for (uint32_t i = 0; i < 4; i++) {
      Op(ctx, TARGI_OP_MOV, Mask(out[i], TARGI_MASK_X), {one});
   }
   Op0(ctx, TARGI_OP_RET);
   return End(ctx);
}

TARGIProgram *TARGIShaders_BuildTrianglePatchDS(void)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_DOMA);
   TARGIEmit_SetTessDomain(ctx, TARGI_DOMAIN_TRI);
   return End(ctx);
}
