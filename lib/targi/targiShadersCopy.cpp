// Solid-colour fill, sampled blits and the texel-exact colour, depth and
// stencil copies of single-sample and multisample textures.
#include "lib/targi/targiShaders.h"
#include "lib/targi/targiShadersInt.h"
#include "platform/qelbase/panic.h"

using namespace targishaders;

namespace {

// Builds pixel shader programs for colour fills, filtered blits and unfiltered copies of colour,
// depth and stencil. A builder opens a context with Begin, declares its inputs, resources and
// outputs, emits instructions into that context and returns the program that End finishes. The
// sampled blits read through sampler 0 at an interpolated coordinate; the copies turn the pixel
// position into an integer texel address and load from resource 0 without a sampler. Constant
// element 0 carries the per-draw parameter, and its meaning depends on the program, so the caller
// must fill it to match. The builders without parameters only fix the dimension, variant, return
// type or output count.
TARGIOperand TexCoord0(TARGIEmitContext *ctx)
{
   // The coordinate is pinned to register 1, leaving register 0 free for the position, which the
   // stencil builder pins there. All four components are declared because cube, 3D and array
   // sampling need more than x and y.
   return TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_GENERIC, 0, 1, TARGI_INTERP_PERSPECTIVE,
                                              TARGI_MASK_XYZW);
}

TARGIOperand Color0(TARGIEmitContext *ctx)
{
   return TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
}

TARGIOperand PixelPosition(TARGIEmitContext *ctx)
{
   return TARGIEmit_InputBySemantic(ctx, TARGI_SEM_POSITION, 0, TARGI_INTERP_PERSPECTIVE, TARGI_MASK_XYZW);
}

// One return type serves all four components. It has to agree with the kind of data in the bound
// view: float, signed or unsigned integer.
TARGIOperand Resource0(TARGIEmitContext *ctx, uint32_t dim, uint32_t ret)
{
   return TARGIEmit_ResourceTyped(ctx, 0, dim, ret, ret, ret, ret, 0);
}

// F2I address, position; MOV address.zw, 0 (mip level 0, layer 0).
void EmitTexelAddress(TARGIEmitContext *ctx, const TARGIOperand &address, const TARGIOperand &position)
{
   // Pixel centres lie at half coordinates, so position (5.5, 2.5) gives texel (5, 2). This
   // conversion also writes z and w from the position, so the move that zeroes them has to come
   // second.
   Op(ctx, TARGI_OP_F2I, address, {position});
   Op(ctx, TARGI_OP_MOV, Mask(address, TARGI_MASK_Z | TARGI_MASK_W), {IntImm(ctx, {0})});
}

// Drops the pixels whose texel matches the key in constant register 0 and passes the others
// through unchanged. The RGB variant compares x, y and z; the RGBA variant compares w as well.
void EmitColorKeyVariant(TARGIEmitContext *ctx, uint32_t dim, uint32_t variant, const TARGIOperand &in,
                         const TARGIOperand &out, const TARGIOperand &samp)
{
   TARGIOperand texel = Temp(ctx);
   TARGIOperand test = Temp(ctx);
   TARGIOperand diff = Temp(ctx);
   TARGIOperand key = TARGIEmit_ConstRegister(ctx, 0);
   TARGIShaders_EmitSample(ctx, dim, texel, in, samp);
   // The difference is signed; the comparison below takes its absolute value. With a key of
   // 128/255, a texel of 128/255 differs by 0 and matches, while 129/255 differs by about 0.0039,
   // above the tolerance of about 0.00196, and does not.
   Op(ctx, TARGI_OP_ADD, diff, {key, Neg(texel)});
   TARGIOperand tolerance = FloatBitsImm(ctx, 0x3B008081);  // 1/510, half of one 8-bit step
   Op(ctx, TARGI_OP_LT, test, {Abs(diff), tolerance});
   // The comparison leaves a bit mask in each component, so a bitwise AND acts as a logical one.
   // Only x is written, which keeps the z and w results intact for the steps below.
   Op(ctx, TARGI_OP_AND, Mask(test, TARGI_MASK_X), {Rep(test, 0), Rep(test, 1)});
   if (variant == TARGI_BLIT_COLORKEY_RGBA) {
      // The y component can be reused as scratch here because its own result has already been
      // folded into x.
      Op(ctx, TARGI_OP_AND, Mask(test, TARGI_MASK_Y), {Rep(test, 2), Rep(test, 3)});
      Op(ctx, TARGI_OP_AND, Mask(test, TARGI_MASK_X), {Rep(test, 0), Rep(test, 1)});
   } else {
      Op(ctx, TARGI_OP_AND, Mask(test, TARGI_MASK_X), {Rep(test, 0), Rep(test, 2)});
   }
   // The condition is true on non-zero: a match in all tested channels discards the pixel.
   Op0(ctx, TARGI_OP_DISCARDC, {CondNonZero(Rep(test, 0), true)});
   Op(ctx, TARGI_OP_MOV, out, {texel});
   TARGIEmit_FreeTemp(ctx, diff);
   TARGIEmit_FreeTemp(ctx, test);
   TARGIEmit_FreeTemp(ctx, texel);
}

}  // namespace

// Writes the colour of constant register 0 to n colour outputs. All targets get the same value, so
// different colours need separate draws.
TARGIProgram *TARGIShaders_BuildSolidColorPS(uint32_t n)
{
   // A pixel shader has eight colour outputs.
   VERIFY(n >= 1 && n <= 8);
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand color = TARGIEmit_ConstRegister(ctx, 0);
   for (uint32_t i = 0; i < n; i++) {
      // The semantic index ties output i to colour target i, so each target needs its own
      // declaration.
      TARGIOperand out = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_COLOR, i, TARGI_MASK_XYZW);
      Op(ctx, TARGI_OP_MOV, out, {color});
   }
   return End(ctx);
}

TARGIProgram *TARGIShaders_BuildSolidColorPS1(void) { return TARGIShaders_BuildSolidColorPS(1); }
TARGIProgram *TARGIShaders_BuildSolidColorPS8(void) { return TARGIShaders_BuildSolidColorPS(8); }

// Emits the sampling shader for one texture dimension and one variant. The coordinate, output and
// sampler are declared the same way for every variant; the switch decides only what happens to the
// texel on its way out.
TARGIProgram *TARGIShaders_BuildSampleBlitPS(uint32_t dim, uint32_t variant)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand in = TexCoord0(ctx);
   TARGIOperand out = Color0(ctx);
   TARGIOperand samp = TARGIEmit_Sampler(ctx, 0);
   switch (variant) {
   case TARGI_BLIT_SCALE_BIAS: {
      TARGIOperand t = Temp(ctx);
      TARGIShaders_EmitSample(ctx, dim, t, in, samp);
      TARGIOperand bias = FloatBitsImm(ctx, 0xBF40C0C1);   // -0.7529412
      TARGIOperand scale = FloatBitsImm(ctx, 0x40006060);  // 2.0058823
      // Colour becomes texel × scale + bias: 0.5 gives about 0.25 and 1.0 gives about 1.253. No
      // clamp is emitted here, so results can leave the 0 to 1 range. Alpha bypasses the scaling
      // in the next instruction.
      Op(ctx, TARGI_OP_MAD, Mask(out, TARGI_MASK_XYZ), {t, scale, bias});
      Op(ctx, TARGI_OP_MOV, Mask(out, TARGI_MASK_W), {t});
      break;
   }
   case TARGI_BLIT_SWAP_RB: {
      TARGIOperand t = Temp(ctx);
      TARGIShaders_EmitSample(ctx, dim, t, in, samp);
      // The swizzle turns (r, g, b, a) into (b, g, r, a).
      Op(ctx, TARGI_OP_MOV, out, {Swz(t, 2, 1, 0, 3)});
      break;
   }
   case TARGI_BLIT_COLORKEY_RGB:
   case TARGI_BLIT_COLORKEY_RGBA:
      EmitColorKeyVariant(ctx, dim, variant, in, out, samp);
      break;
   case TARGI_BLIT_OPAQUE:
      // The sample writes only x, y and z and the move supplies w, so the texture's own alpha does
      // not reach the target.
      TARGIShaders_EmitSample(ctx, dim, Mask(out, TARGI_MASK_XYZ), in, samp);
      Op(ctx, TARGI_OP_MOV, Mask(out, TARGI_MASK_W), {FloatImm(ctx, {1.0f})});
      break;
   case TARGI_BLIT_MODULATE: {
      TARGIOperand t = Temp(ctx);
      // The factor applies per component, alpha included. It occupies the same constant register
      // as the colour key of the key variants.
      TARGIOperand factor = TARGIEmit_ConstRegister(ctx, 0);
      TARGIShaders_EmitSample(ctx, dim, t, in, samp);
      Op(ctx, TARGI_OP_MUL, out, {t, factor});
      break;
   }
   // The plain copy variant lands here, as does any value without a case, and samples straight
   // into the output.
   default:
      TARGIShaders_EmitSample(ctx, dim, out, in, samp);
      break;
   }
   return End(ctx);
}

TARGIProgram *TARGIShaders_BuildBlitPS2D(void) { return TARGIShaders_BuildSampleBlitPS(TARGI_DIM_2D, TARGI_BLIT_COPY); }
TARGIProgram *TARGIShaders_BuildBlitPS2DOpaque(void)
{
   return TARGIShaders_BuildSampleBlitPS(TARGI_DIM_2D, TARGI_BLIT_OPAQUE);
}
TARGIProgram *TARGIShaders_BuildBlitPS2DScaleBias(void)
{
   return TARGIShaders_BuildSampleBlitPS(TARGI_DIM_2D, TARGI_BLIT_SCALE_BIAS);
}
TARGIProgram *TARGIShaders_BuildBlitPSCube(void)
{
   return TARGIShaders_BuildSampleBlitPS(TARGI_DIM_CUBE, TARGI_BLIT_COPY);
}
TARGIProgram *TARGIShaders_BuildBlitPS3D(void) { return TARGIShaders_BuildSampleBlitPS(TARGI_DIM_3D, TARGI_BLIT_COPY); }
TARGIProgram *TARGIShaders_BuildBlitPS2DArray(void)
{
   return TARGIShaders_BuildSampleBlitPS(TARGI_DIM_2DARRAY, TARGI_BLIT_COPY);
}
TARGIProgram *TARGIShaders_BuildBlitPS2DModulate(void)
{
   return TARGIShaders_BuildSampleBlitPS(TARGI_DIM_2D, TARGI_BLIT_MODULATE);
}
TARGIProgram *TARGIShaders_BuildBlitPS2DColorKeyRGB(void)
{
   return TARGIShaders_BuildSampleBlitPS(TARGI_DIM_2D, TARGI_BLIT_COLORKEY_RGB);
}
TARGIProgram *TARGIShaders_BuildBlitPS2DColorKeyRGBA(void)
{
   return TARGIShaders_BuildSampleBlitPS(TARGI_DIM_2D, TARGI_BLIT_COLORKEY_RGBA);
}
TARGIProgram *TARGIShaders_BuildBlitPS2DSwapRB(void)
{
   return TARGIShaders_BuildSampleBlitPS(TARGI_DIM_2D, TARGI_BLIT_SWAP_RB);
}

// Copies the texel at the pixel's own coordinates, without scaling or offset, so source and
// destination regions must line up. The load does no filtering, which integer formats require.
TARGIProgram *TARGIShaders_BuildTexelCopyPS(uint32_t returnType)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand pos = PixelPosition(ctx);
   TARGIOperand address = Temp(ctx);
   TARGIOperand res = Resource0(ctx, TARGI_DIM_2D, returnType);
   TARGIOperand out = Color0(ctx);
   EmitTexelAddress(ctx, address, pos);
   Op(ctx, TARGI_OP_LOAD, out, {address, res});
   return End(ctx);
}

TARGIProgram *TARGIShaders_BuildDepthCopyPS(void)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand pos = PixelPosition(ctx);
   TARGIOperand value = Temp(ctx);
   TARGIOperand address = Temp(ctx);
   TARGIOperand res = Resource0(ctx, TARGI_DIM_2D, TARGI_RET_FLOAT);
   TARGIOperand depth = TARGIEmit_SpecialOutput(ctx, TARGI_FILE_OUTDEPTH);
   EmitTexelAddress(ctx, address, pos);
   // Depth is the first component of the texel; replicating it puts the same value in every
   // component of the temporary.
   Op(ctx, TARGI_OP_LOAD, value, {address, Rep(res, 0)});
   Op(ctx, TARGI_OP_MOV, Mask(depth, TARGI_MASK_X), {Rep(value, 0)});
   return End(ctx);
}

// Copies one sample per pixel, with the sample index taken from CB[0][0].x. The index is constant
// during a draw, so copying several samples takes one draw for each.
TARGIProgram *TARGIShaders_BuildSampleCopyMSPS(uint32_t dim, uint32_t returnType)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand pos = PixelPosition(ctx);
   TARGIOperand address = Temp(ctx);
   TARGIOperand res = Resource0(ctx, dim, returnType);
   TARGIOperand out = Color0(ctx);
   // CB() only builds an operand and never touches the context, so the buffer must be declared
   // explicitly. One element is enough because only element 0 is read.
   TARGIEmit_DeclareConstantBuffer(ctx, 0, 1);
   EmitTexelAddress(ctx, address, pos);
   Op(ctx, OP_LOAD_MS, out, {address, res, Rep(CB(0, 0), 0)});
   return End(ctx);
}

// Multisample form of the depth copy: the sample index comes from CB[0][0].x, and the loaded depth
// goes to the depth output instead of a colour.
TARGIProgram *TARGIShaders_BuildDepthCopyMSPS(uint32_t dim)
{
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand pos = PixelPosition(ctx);
   TARGIOperand value = Temp(ctx);
   TARGIOperand address = Temp(ctx);
   TARGIOperand res = Resource0(ctx, dim, TARGI_RET_FLOAT);
   TARGIOperand depth = TARGIEmit_SpecialOutput(ctx, TARGI_FILE_OUTDEPTH);
   TARGIEmit_DeclareConstantBuffer(ctx, 0, 1);
   EmitTexelAddress(ctx, address, pos);
   Op(ctx, OP_LOAD_MS, value, {address, Rep(res, 0), Rep(CB(0, 0), 0)});
   Op(ctx, TARGI_OP_MOV, Mask(depth, TARGI_MASK_X), {Rep(value, 0)});
   return End(ctx);
}

namespace {

// The stencil value is the .y of the texel; the pixel is kept where the bit
// of CB[0][0].y is set. There is no colour output.
TARGIProgram *BuildStencilBit(bool multisample, uint32_t dim)
{
   // One draw tests one bit, so a full stencil value takes a draw per bit, with the draw's stencil
   // state doing the writing. With a constant of 4, stencil value 6 keeps the pixel (6 & 4 = 4)
   // and 3 discards it (3 & 4 = 0).
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand pos = TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_POSITION, 0, 0, TARGI_INTERP_PERSPECTIVE,
                                                          TARGI_MASK_XYZW);
   TARGIOperand address = Temp(ctx);
   TARGIOperand res = Resource0(ctx, dim, TARGI_RET_UINT);
   TARGIOperand value = Temp(ctx);
   TARGIEmit_DeclareConstantBuffer(ctx, 0, multisample ? 1 : 2);
   EmitTexelAddress(ctx, address, pos);
   if (multisample) {
      // This load replicates the stencil component everywhere, while the single-sample load keeps
      // component order and writes x and y. Both leave the stencil value in y, where the AND reads
      // it.
      Op(ctx, OP_LOAD_MS, value, {address, Rep(res, 1), Rep(CB(0, 0), 0)});
   } else {
      Op(ctx, TARGI_OP_LOAD, Mask(value, TARGI_MASK_XY), {address, res});
   }
   Op(ctx, TARGI_OP_AND, value, {Rep(CB(0, 0), 1), Rep(value, 1)});
   // The condition is true on zero, the opposite of the colour key test: a clear bit discards the
   // pixel.
   Op0(ctx, TARGI_OP_DISCARDC, {CondNonZero(Rep(value, 0), false)});
   return End(ctx);
}

}  // namespace

TARGIProgram *TARGIShaders_BuildStencilBitPS(void) { return BuildStencilBit(false, TARGI_DIM_2D); }
TARGIProgram *TARGIShaders_BuildStencilBitMSPS(uint32_t dim) { return BuildStencilBit(true, dim); }

TARGIProgram *TARGIShaders_BuildSampleCopy2DMSSintPS(void)
{
   return TARGIShaders_BuildSampleCopyMSPS(TARGI_DIM_2DMS, TARGI_RET_SINT);
}
TARGIProgram *TARGIShaders_BuildSampleCopy2DMSUintPS(void)
{
   return TARGIShaders_BuildSampleCopyMSPS(TARGI_DIM_2DMS, TARGI_RET_UINT);
}
TARGIProgram *TARGIShaders_BuildSampleCopy2DMSFloatPS(void)
{
   return TARGIShaders_BuildSampleCopyMSPS(TARGI_DIM_2DMS, TARGI_RET_FLOAT);
}
// The multisample array builders declare a real array resource, unlike the single-sample array
// twins. The zeroed address still selects layer 0.
TARGIProgram *TARGIShaders_BuildSampleCopy2DMSArraySintPS(void)
{
   return TARGIShaders_BuildSampleCopyMSPS(TARGI_DIM_2DMSARRAY, TARGI_RET_SINT);
}
TARGIProgram *TARGIShaders_BuildSampleCopy2DMSArrayUintPS(void)
{
   return TARGIShaders_BuildSampleCopyMSPS(TARGI_DIM_2DMSARRAY, TARGI_RET_UINT);
}
TARGIProgram *TARGIShaders_BuildSampleCopy2DMSArrayFloatPS(void)
{
   return TARGIShaders_BuildSampleCopyMSPS(TARGI_DIM_2DMSARRAY, TARGI_RET_FLOAT);
}
TARGIProgram *TARGIShaders_BuildDepthCopy2DMSPS(void) { return TARGIShaders_BuildDepthCopyMSPS(TARGI_DIM_2DMS); }
TARGIProgram *TARGIShaders_BuildDepthCopy2DMSArrayPS(void)
{
   return TARGIShaders_BuildDepthCopyMSPS(TARGI_DIM_2DMSARRAY);
}
TARGIProgram *TARGIShaders_BuildStencilBit2DMSPS(void) { return TARGIShaders_BuildStencilBitMSPS(TARGI_DIM_2DMS); }
TARGIProgram *TARGIShaders_BuildStencilBit2DMSArrayPS(void)
{
   return TARGIShaders_BuildStencilBitMSPS(TARGI_DIM_2DMSARRAY);
}
// The array twins declare a 2D resource too: the copies read layer 0.
TARGIProgram *TARGIShaders_BuildTexelCopySintPS(void) { return TARGIShaders_BuildTexelCopyPS(TARGI_RET_SINT); }
TARGIProgram *TARGIShaders_BuildTexelCopyUintPS(void) { return TARGIShaders_BuildTexelCopyPS(TARGI_RET_UINT); }
TARGIProgram *TARGIShaders_BuildTexelCopyFloatPS(void) { return TARGIShaders_BuildTexelCopyPS(TARGI_RET_FLOAT); }
TARGIProgram *TARGIShaders_BuildTexelCopyArraySintPS(void) { return TARGIShaders_BuildTexelCopyPS(TARGI_RET_SINT); }
TARGIProgram *TARGIShaders_BuildTexelCopyArrayUintPS(void) { return TARGIShaders_BuildTexelCopyPS(TARGI_RET_UINT); }
TARGIProgram *TARGIShaders_BuildTexelCopyArrayFloatPS(void) { return TARGIShaders_BuildTexelCopyPS(TARGI_RET_FLOAT); }
TARGIProgram *TARGIShaders_BuildDepthCopy2DPS(void) { return TARGIShaders_BuildDepthCopyPS(); }
TARGIProgram *TARGIShaders_BuildDepthCopy2DArrayPS(void) { return TARGIShaders_BuildDepthCopyPS(); }
TARGIProgram *TARGIShaders_BuildStencilBit2DPS(void) { return TARGIShaders_BuildStencilBitPS(); }
TARGIProgram *TARGIShaders_BuildStencilBit2DArrayPS(void) { return TARGIShaders_BuildStencilBitPS(); }
