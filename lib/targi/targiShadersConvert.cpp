// Keyed format-conversion pixel shader of the video blit: rebuilds a YUV or
// RGB vector from the source layout, optionally snaps to every other texel
// row, converts YUV to RGB with one of four matrices, encodes sRGB, or
// extracts a plane.
#include "lib/svga/svga3dSurface.h"
#include "lib/targi/targiShaders.h"
#include "lib/targi/targiShadersInt.h"
#include "platform/qelbase/panic.h"

using namespace targishaders;

namespace {

enum : uint32_t {
   FMT_A8R8G8B8 = 2,
   FMT_R8G8B8A8_UNORM = 68,  // as a source: a packed pair Y0 U Y1 V per texel
   FMT_R8G8B8A8_UNORM_SRGB = 69,
   FMT_R8G8_UNORM = 84,
   FMT_R8_UNORM = 93,        // as a source: the luma plane, chroma in texture 1
   FMT_G8R8_G8B8_UNORM = 100,
   FMT_R10G10B10_XR_BIAS_A2_UNORM = 113,
   FMT_B8G8R8A8_UNORM_SRGB = 115,
   FMT_B8G8R8X8_UNORM_SRGB = 117,
   FMT_R16G16B16A16_FLOAT = 123,
   FMT_R10G10B10A2_UNORM = 126,
   FMT_B8G8R8A8_UNORM = 141,
   FMT_B8G8R8X8_UNORM = 142,
   FMT_AYUV = 152,
};

bool IsYUVSource(uint32_t f)
{
   return f == FMT_R8G8B8A8_UNORM || f == FMT_G8R8_G8B8_UNORM || f == FMT_R8_UNORM || f == FMT_AYUV;
}

bool IsRGBSource(uint32_t f)
{
   return f == FMT_B8G8R8A8_UNORM || f == FMT_B8G8R8X8_UNORM || f == FMT_B8G8R8A8_UNORM_SRGB ||
          f == FMT_B8G8R8X8_UNORM_SRGB;
}

// Destinations the shader converts into; 84 and 93 take planes instead.
bool IsConversionTarget(uint32_t f)
{
   switch (f) {
   case FMT_A8R8G8B8:
   case FMT_R8G8B8A8_UNORM:
   case FMT_R8G8B8A8_UNORM_SRGB:
   case FMT_R10G10B10_XR_BIAS_A2_UNORM:
   case FMT_B8G8R8A8_UNORM_SRGB:
   case FMT_B8G8R8X8_UNORM_SRGB:
   case FMT_R16G16B16A16_FLOAT:
   case FMT_R10G10B10A2_UNORM:
   case FMT_B8G8R8A8_UNORM:
   case FMT_B8G8R8X8_UNORM:
      return true;
   default:
      return false;
   }
}

bool IsPlaneTarget(uint32_t f)
{
   return f == FMT_R8G8_UNORM || f == FMT_R8_UNORM;
}

// Rows R, G, B; columns the coefficients of Y, U, V after the offsets.
// Index: colour-space bit 2 × 2 + range bit 1.
constexpr float kYUVMatrices[4][3][3] = {
   {{1.16436303f, 0.0f, 1.59602702f}, {1.16436303f, -0.391761988f, -0.812968016f}, {1.16436303f, 2.01723194f, 0.0f}},
   {{1.0f, 0.0f, 1.402f}, {1.0f, -0.344f, -0.714f}, {1.0f, 1.772f, 0.0f}},
   {{1.164f, 0.0f, 1.596f}, {1.164f, -0.204f, -0.161f}, {1.164f, 2.017f, 0.0f}},
   {{1.0f, 0.0f, 1.57f}, {1.0f, -0.187f, -0.467f}, {1.0f, 1.856f, 0.0f}},
};

// Q = ((floor-to-int(coord × N − 0.5) with bit 0 of the row cleared or set) + 0.5) / N.
TARGIOperand EmitFieldSnap(TARGIEmitContext *ctx, const TARGIShadersConvertKey &key, const TARGIOperand &coord)
{
   TARGIOperand t2 = Temp(ctx);
   TARGIOperand t3 = Temp(ctx);
   float n = (float)key.rowScale;
   float inv = 1.0f / n;
   Op(ctx, TARGI_OP_MOV, t2, {coord});
   Op(ctx, TARGI_OP_MUL, t2, {t2, FloatImm(ctx, {n, n, 1.0f, 1.0f})});
   Op(ctx, TARGI_OP_ADD, t2, {t2, FloatImm(ctx, {-0.5f, -0.5f, 0.0f, 0.0f})});
   Op(ctx, TARGI_OP_F2I, t2, {t2});
   if (key.fieldParity == 1) {
      Op(ctx, TARGI_OP_AND, t2, {t2, IntImm(ctx, {-1, -2, -1, -1})});
   } else {
      Op(ctx, TARGI_OP_OR, t2, {t2, IntImm(ctx, {0, 1, 0, 0})});
   }
   Op(ctx, TARGI_OP_I2F, t3, {t2});
   Op(ctx, TARGI_OP_ADD, t3, {t3, FloatImm(ctx, {0.5f, 0.5f, 0.0f, 0.0f})});
   Op(ctx, TARGI_OP_MUL, t3, {t3, FloatImm(ctx, {inv, inv, 1.0f, 1.0f})});
   return t3;
}

void EmitSRGBEncode(TARGIEmitContext *ctx, const TARGIOperand &m)
{
   TARGIOperand s = Temp(ctx);
   TARGIOperand l = Temp(ctx);
   TARGIOperand e = Temp(ctx);
   TARGIOperand threshold = FloatBitsImm(ctx, 0x3B4D2E1C);  // 0.0031308
   Op(ctx, TARGI_OP_GE, Mask(s, TARGI_MASK_XYZ), {threshold, m});
   TARGIOperand exponent = FloatBitsImm(ctx, 0x3ED55476);  // 0.41666, just below 1/2.4
   Op(ctx, TARGI_OP_POW, Mask(e, TARGI_MASK_XYZ), {m, exponent});
   TARGIOperand offset = FloatImm(ctx, {-0.055f});
   TARGIOperand scale = FloatImm(ctx, {1.055f});
   Op(ctx, TARGI_OP_MAD, Mask(e, TARGI_MASK_XYZ), {e, scale, offset});
   Op(ctx, TARGI_OP_MUL, Mask(l, TARGI_MASK_XYZ), {m, FloatImm(ctx, {12.92f})});
   Op(ctx, TARGI_OP_MOVC, Mask(m, TARGI_MASK_XYZ), {s, l, e});
}

}  // namespace

bool TARGIShaders_IsFormatConvertSupported(const TARGIShadersConvertKey *key)
{
   uint32_t src = key->srcFormat, dst = key->dstFormat;
   return (IsYUVSource(src) || IsRGBSource(src)) && (IsConversionTarget(dst) || IsPlaneTarget(dst));
}

TARGIProgram *TARGIShaders_BuildFormatConvertPS(const TARGIShadersConvertKey *keyIn)
{
   const TARGIShadersConvertKey key = *keyIn;
   bool yuv = IsYUVSource(key.srcFormat);
   bool converts = IsConversionTarget(key.dstFormat);

   TARGIEmitContext *ctx = Begin(TARGI_SHADER_FRAG);
   TARGIOperand in = TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_GENERIC, 0, 1, TARGI_INTERP_PERSPECTIVE,
                                                         TARGI_MASK_XYZW);
   TARGIOperand pos{};
   if (key.srcFormat == FMT_R8G8B8A8_UNORM) {
      pos = TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_POSITION, 0, 0, TARGI_INTERP_PERSPECTIVE,
                                                TARGI_MASK_XYZW);
   }
   TARGIOperand out = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
   TARGIOperand samp0 = TARGIEmit_Sampler(ctx, 0);
   TARGIOperand texel = Temp(ctx);
   TARGIOperand w = Temp(ctx);
   TARGIOperand q = key.fieldSnap != 0 ? EmitFieldSnap(ctx, key, in) : in;

   switch (key.srcFormat) {
   case FMT_AYUV:
      TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, texel, q, samp0);
      Op(ctx, TARGI_OP_MOV, w, {Swz(texel, 2, 1, 0, 3)});
      break;
   case FMT_G8R8_G8B8_UNORM:
      TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, texel, q, samp0);
      Op(ctx, TARGI_OP_MOV, w, {Swz(texel, 1, 0, 2, 3)});
      break;
   case FMT_R8G8B8A8_UNORM: {
      TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, texel, q, samp0);
      TARGIOperand p = Temp(ctx);
      Op(ctx, TARGI_OP_MOV, Mask(w, TARGI_MASK_Y | TARGI_MASK_Z), {Swz(texel, 0, 1, 3, 2)});
      // Column parity of the destination pixel: even columns take Y0 (T.x),
      // odd ones Y1 (T.z).
      Op(ctx, TARGI_OP_F2I, p, {pos});
      Op(ctx, TARGI_OP_AND, p, {p, IntImm(ctx, {1})});
      Op(ctx, OP_USEQ, p, {p, IntImm(ctx, {0})});
      Op(ctx, TARGI_OP_MOVC, Mask(w, TARGI_MASK_X), {p, texel, Swz(texel, 2, 0, 1, 3)});
      break;
   }
   case FMT_R8_UNORM: {
      TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, texel, q, samp0);
      Op(ctx, TARGI_OP_MOV, w, {texel});
      TARGIOperand samp1 = TARGIEmit_Sampler(ctx, 1);
      // The chroma plane is read at the unsnapped coordinate.
      TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, texel, in, samp1);
      Op(ctx, TARGI_OP_MOV, Mask(w, TARGI_MASK_Y | TARGI_MASK_Z), {Swz(texel, 2, 0, 1, 3)});
      break;
   }
   case FMT_B8G8R8A8_UNORM:
   case FMT_B8G8R8X8_UNORM:
   case FMT_B8G8R8A8_UNORM_SRGB:
   case FMT_B8G8R8X8_UNORM_SRGB:
      TARGIShaders_EmitSample(ctx, TARGI_DIM_2D, texel, q, samp0);
      Op(ctx, TARGI_OP_MOV, w, {texel});
      break;
   default:
      // Guest formats reach here only past TARGIShaders_IsFormatConvertSupported.
      NOT_IMPLEMENTED();
   }

   if (converts && !yuv) {
      // RGB sources go unchanged into every conversion target, sRGB ones included.
      Op(ctx, TARGI_OP_MOV, out, {w});
      return End(ctx);
   }
   if (converts) {
      const auto &mat = kYUVMatrices[((key.colorSpace >> 2) & 1) * 2 + ((key.range >> 1) & 1)];
      TARGIOperand a = FloatImm(ctx, {mat[0][0], mat[1][0], mat[2][0], 0.0f});
      TARGIOperand b = FloatImm(ctx, {mat[0][1], mat[1][1], mat[2][1], 0.0f});
      TARGIOperand d = FloatImm(ctx, {mat[0][2], mat[1][2], mat[2][2], 0.0f});
      TARGIOperand m = Temp(ctx);
      TARGIOperand offsets = FloatImm(ctx, {16.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f, 0.0f});
      Op(ctx, TARGI_OP_ADD, w, {w, Neg(offsets)});
      Op(ctx, TARGI_OP_MUL, m, {a, Rep(w, 0)});
      Op(ctx, TARGI_OP_MAD, m, {b, Rep(w, 1), m});
      Op(ctx, TARGI_OP_MAD, m, {d, Rep(w, 2), m});
      if (SVGA3dSurface_BlockDesc(key.dstFormat) & SVGA3D_FMTDESC_SRGB) {
         EmitSRGBEncode(ctx, m);
      }
      if (key.srcFormat == FMT_AYUV) {
         Op(ctx, TARGI_OP_MOV, Mask(out, TARGI_MASK_XYZ), {m});
         Op(ctx, TARGI_OP_MOV, Mask(out, TARGI_MASK_W), {w});
      } else {
         // M.w is 0: alpha becomes 1.0.
         Op(ctx, TARGI_OP_ADD, out, {m, FloatImm(ctx, {0.0f, 0.0f, 0.0f, 1.0f})});
      }
      return End(ctx);
   }
   switch (key.dstFormat) {
   case FMT_R8G8_UNORM:
      Op(ctx, TARGI_OP_MOV, out, {Swz(w, 1, 2, 0, 3)});  // the chroma pair in .xy
      break;
   case FMT_R8_UNORM:
      Op(ctx, TARGI_OP_MOV, out, {w});  // luma in .x
      break;
   default:
      NOT_IMPLEMENTED();
   }
   return End(ctx);
}
