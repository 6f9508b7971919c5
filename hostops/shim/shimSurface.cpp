// Shim3D's context-free operations: surfaces, stretch and present blits and
// colour fills.
#include "hostops/shim/shimInt.h"
#include "hostops/shim/shimBlit.h"
#include "public/qelRenderOpsFallback.h"
#include "lib/svga/svga3dFormatTable.h"
#include "public/qelRenderOpsState.h"

namespace {

inline constexpr uint16_t SHIM3D_BIND_RENDER_TARGET = 0x20;

// Picks the fill path by the destination's bind flags: without render-target binding no view is
// looked up and the basic fallback does the fill. The host path gets a view in the surface's own
// format, narrowed to dst's mip and face. The fallback takes just the colour and rect, so param0
// and param1 matter to the host path alone.
void ColorFill(QELRO_IMG dst, uint32_t color, const QELRenderOpsRect *rect, uint16_t param0,
               uint16_t param1)
{
   const QELRenderOpsSurface *surface = QELRenderOps_GetSurfaceSpec(dst->sid);
   if (!(surface->bindFlags & SHIM3D_BIND_RENDER_TARGET)) {
      QELRenderOps_BasicColorFillFallback(QELRenderOps_Renderer(), dst, color, rect);
      return;
   }
   void *view = Shim3D_LookupView(SHIM3D_VIEW_RT, dst->sid, surface->format, 0, dst->mip, 1,
                                  dst->face, 1);
   gShim3D.hostOps.ColorFill(view, color, param0, param1, rect);
}

} // namespace

void Shim3D_DefineSurface(uint32_t sid, uint16_t bindFlags, uint32_t usage, uint32_t dimension,
                          uint16_t miscFlags, uint32_t, uint32_t format, uint32_t mipLevels,
                          uint32_t sampleCount, uint32_t msPattern, uint32_t qualityLevel,
                          uint64_t widthHeight, uint32_t depth, uint32_t arraySize,
                          uint32_t bufferByteStride)
{
   // The size arrives packed, with width in the low 32 bits and height in the high 32:
   // 0x0000030000000400 becomes 1024 by 768. The host op takes its arguments in another order, so
   // match them by name when either side changes.
   gShim3D.hostOps.DefineSurface(sid, format, dimension, usage, bindFlags, miscFlags, mipLevels,
                                 sampleCount, msPattern, qualityLevel,
                                 uint32_t(widthHeight & 0xFFFFFFFFu), uint32_t(widthHeight >> 32),
                                 depth, arraySize, bufferByteStride);
}

void Shim3D_DestroySurface(uint32_t sid, uint32_t, uint32_t, uint32_t)
{
   // Views go before their surface, so that no cached view is left for a sid that may be defined
   // again.
   Shim3D_ForgetViewsOfSurface(sid);
   gShim3D.hostOps.DestroySurface(sid);
}

void Shim3D_StretchBlt(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox,
                       uint32_t mode)
{
   if (QELRenderOps_GetSurfaceSpec(src->sid)->format == SVGA3D_AYUV) {
      Shim3D_VideoBltStretch(src, dst, srcBox, dstBox, mode);
      return;
   }
   // Modes other than 1 become 0 here, so mode 2 acts as 0; the AYUV path above passes the mode on
   // unreduced.
   gShim3D.hostOps.StretchBlt(src, dst, srcBox, dstBox, mode == 1 ? 1 : 0, nullptr);
}

void Shim3D_DXPresentBlt(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox,
                         uint32_t mode)
{
   // Keeps the low three mode bits, so 9 acts as 1, and does not divert AYUV sources.
   gShim3D.hostOps.StretchBlt(src, dst, srcBox, dstBox, mode & 7, nullptr);
}

void Shim3D_BasicColorFill(QELRO_IMG dst, uint32_t color, const QELRenderOpsRect *rect, uint32_t,
                           uint32_t)
{
   // The constants 1 and 0xFFFF fill the slots where the logic-op fill passes its logicOp and
   // rop3.
   ColorFill(dst, color, rect, 1, 0xFFFF);
}

void Shim3D_LogicOpsColorFill(QELRO_IMG dst, uint32_t color, uint16_t logicOp, uint16_t rop3,
                              const QELRenderOpsRect *rect)
{
   ColorFill(dst, color, rect, logicOp, rop3);
}
