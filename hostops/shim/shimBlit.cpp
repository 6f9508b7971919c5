// Shim3D's quad blits: quad geometry, packed colours, the video blitter, the
// video box clear and the quad stretch blit. Every blit draws on the default
// context: the internal quad vertex shader, a quad-blit or conversion pixel
// shader, views and samplers from the caches and four vertices from the
// vertex ring.
#include "hostops/shim/shimBlit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "hostops/shim/shimInt.h"
#include "lib/svga/sDraw.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "lib/targi/targiShaders.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"

QELSTAT_DEFINE_COUNTER(SHIM_QuadBlit_StretchBlt);
QELSTAT_DEFINE_COUNTER(SHIM_VideoBlt_Draw);
QELSTAT_DEFINE_COUNTER(SHIM_VideoBlt_Copy);
// Also counts box clears dropped because the image lies outside its surface. Calls that return
// because the video blitter is off are counted nowhere.
QELSTAT_DEFINE_COUNTER(SHIM_VideoBlt_Skipped);
QELSTAT_DEFINE_COUNTER(SHIM_ClearVideoBox);

namespace {

// Marks an empty buffer binding wherever a surface id is stored.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kLegacyClamp = 3;
constexpr uint32_t kFilterPoint = 1;
constexpr uint32_t kFilterLinear = 2;
// Key value that stands for an AYUV source. Its view format is R8G8B8A8_UNORM, so keying on the
// view alone would select the same shader as for a plain RGBA source.
constexpr uint8_t kAYUVKeyFormat = 152;

// Boxes in 64 bits: aligned and halved boxes of 32-bit guest boxes can
// exceed 32 bits.
struct Box64 {
   uint64_t x, y, z, w, h, d;
};

Box64 Widen(const QELRenderOpsBox &b)
{
   return {b.x, b.y, b.z, b.w, b.h, b.d};
}

// `block` must not be zero; AlignToBlocks raises each block size to at least 1 before calling.
uint64_t AlignDown(uint64_t v, uint64_t block)
{
   return v / block * block;
}

uint64_t AlignUp(uint64_t v, uint64_t block)
{
   return (v + block - 1) / block * block;
}

// Outward to whole blocks of the format.
Box64 AlignToBlocks(const QELRenderOpsBox &box, uint32_t format)
{
   // An unknown format counts as blocks of 1x1x1, which leaves the box unchanged.
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   const uint64_t bw = desc != nullptr ? std::max(desc->blockWidth, 1u) : 1;
   const uint64_t bh = desc != nullptr ? std::max(desc->blockHeight, 1u) : 1;
   const uint64_t bd = desc != nullptr ? std::max(desc->blockDepth, 1u) : 1;
   const Box64 b = Widen(box);
   Box64 out;
   // Both ends are rounded before the size is taken, so the result covers the whole original box.
   // With 2-wide blocks, x = 3 and w = 2 give a start of 2 and an end of 6, so w becomes 4. An
   // empty box at an unaligned position grows too: x = 3, w = 0 becomes x = 2, w = 2.
   out.x = AlignDown(b.x, bw);
   out.y = AlignDown(b.y, bh);
   out.z = AlignDown(b.z, bd);
   out.w = AlignUp(b.x + b.w, bw) - out.x;
   out.h = AlignUp(b.y + b.h, bh) - out.y;
   out.d = AlignUp(b.z + b.d, bd) - out.z;
   return out;
}

// The part of a box inside an extent, as a 32-bit box; false when empty.
bool ClipToExtent(const Box64 &b, uint64_t width, uint64_t height, uint64_t depth, QELRenderOpsBox *out)
{
   // The sums are made in 64 bits, so a box near the 32-bit limit cannot wrap back inside the
   // extent. With width 64, x = 60 and w = 10 end at 64 and leave 4 texels; x = 64 leaves none.
   // The casts below lose nothing as long as the extent itself fits 32 bits, as it does for
   // ClearBox.
   const uint64_t x1 = std::min(b.x + b.w, width);
   const uint64_t y1 = std::min(b.y + b.h, height);
   const uint64_t z1 = std::min(b.z + b.d, depth);
   if (b.x >= x1 || b.y >= y1 || b.z >= z1) {
      return false;
   }
   *out = {uint32_t(b.x), uint32_t(b.y), uint32_t(b.z), uint32_t(x1 - b.x), uint32_t(y1 - b.y),
           uint32_t(z1 - b.z)};
   return true;
}

// Size in texels of one mip level.
struct Extent {
   uint32_t w, h, d;
};

Extent MipExtent(const QELRenderOpsSurface &row, uint32_t mip)
{
   return {SVGA3dSurface_MipDim(row.width, mip), SVGA3dSurface_MipDim(row.height, mip),
           SVGA3dSurface_MipDim(row.depth, mip)};
}

// Quad corners in the order top-left, top-right, bottom-left, bottom-right.
void FillQuad(double x, double y, double w, double h, double width, double height, float (&corners)[4][2])
{
   // Gives coordinates as fractions of the surface, so 0..1 spans it. Width and height must not be
   // zero; ComputeQuad raises both to at least 1.
   const double left = x / width;
   const double right = (x + w) / width;
   const double top = y / height;
   const double bottom = (y + h) / height;
   corners[0][0] = float(left), corners[0][1] = float(top);
   corners[1][0] = float(right), corners[1][1] = float(top);
   corners[2][0] = float(left), corners[2][1] = float(bottom);
   corners[3][0] = float(right), corners[3][1] = float(bottom);
}

// Builds four vertices that place `dst` on the render target and map `src` onto it. tex0 carries
// the source coordinates and tex1, if `second` is set, the destination's own; whichever is not
// asked for stays zero from the memset. The corner order is the one a triangle strip needs, and
// the swaps and rotations made by callers rely on it.
void ComputeQuad(const Box64 &dst, uint64_t dstWidth, uint64_t dstHeight, const Box64 *src,
                 uint64_t srcWidth, uint64_t srcHeight, bool second, Shim3DQuadVertex out[4], float z)
{
   memset(out, 0, sizeof(Shim3DQuadVertex) * 4);
   const double W = double(std::max<uint64_t>(dstWidth, 1));
   const double H = double(std::max<uint64_t>(dstHeight, 1));
   // Texels become clip space, where x runs from -1 to 1 and y points up, hence the flipped sign
   // for top and bottom. On a 64x64 target, x = 16 and w = 32 give left -0.5 and right 0.5, while
   // y = 16 and h = 16 give top 0.5 and bottom 0.
   const double left = double(dst.x) * 2.0 / W - 1.0;
   const double right = left + double(dst.w) * 2.0 / W;
   const double top = 1.0 - double(dst.y) * 2.0 / H;
   const double bottom = top - double(dst.h) * 2.0 / H;
   const double pos[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
   float dcoord[4][2];
   FillQuad(double(dst.x), double(dst.y), double(dst.w), double(dst.h), W, H, dcoord);
   float scoord[4][2] = {};
   if (src != nullptr) {
      FillQuad(double(src->x), double(src->y), double(src->w), double(src->h),
               double(std::max<uint64_t>(srcWidth, 1)), double(std::max<uint64_t>(srcHeight, 1)), scoord);
   }
   for (uint32_t i = 0; i < 4; i++) {
      out[i].position[0] = float(pos[i][0]);
      out[i].position[1] = float(pos[i][1]);
      out[i].position[2] = z;
      out[i].position[3] = 1.0f;
      if (src != nullptr) {
         out[i].tex0[0] = scoord[i][0];
         out[i].tex0[1] = scoord[i][1];
      }
      if (second) {
         out[i].tex1[0] = dcoord[i][0];
         out[i].tex1[1] = dcoord[i][1];
      }
   }
}

bool VideoBlitterOn(void)
{
   // The conversion cache exists exactly when start saw the setting.
   return gShim3D.conversionCache != nullptr;
}

bool IsYUV(uint32_t format)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   return d != nullptr && (d->blockDesc & SVGA3D_FMTDESC_YUV) != 0;
}

// True when the host keeps surfaces of the format as RGB converted at upload.
bool KeptAsRGB(uint32_t format)
{
   const uint8_t bits = gShim3D.hostCaps.videoAsRGB;
   switch (format) {
   case SVGA3D_NV12: return (bits & SHIM3D_VIDEO_AS_RGB_NV12) != 0;
   case SVGA3D_YUY2: return (bits & SHIM3D_VIDEO_AS_RGB_YUY2) != 0;
   case SVGA3D_UYVY: return (bits & SHIM3D_VIDEO_AS_RGB_UYVY) != 0;
   case SVGA3D_YV12: return (bits & SHIM3D_VIDEO_AS_RGB_YV12) != 0;
   default: return false;
   }
}

// A video clear colour (Y, U, V, alpha as 0..255 each) as the RGB colour
// the upload's conversion makes of those components.
void VideoColorToRGB(float rgba[4])
{
   // The texel bytes run V, U, Y, A, the reverse of the first three inputs. The inputs must
   // already lie in 0..255, because converting an out-of-range float to a byte is undefined; the
   // caller normalizes the colour first.
   const uint8_t ayuv[4] = {uint8_t(rgba[2]), uint8_t(rgba[1]), uint8_t(rgba[0]), 0xFF};
   const SDrawColor c = SDraw_GetRaw(ayuv, SVGA3dSurface_LookupDesc(SVGA3D_AYUV));
   rgba[0] = std::clamp(c.r, 0.0f, 1.0f);
   rgba[1] = std::clamp(c.g, 0.0f, 1.0f);
   rgba[2] = std::clamp(c.b, 0.0f, 1.0f);
   rgba[3] = 1.0f;
}

bool IsPlanar(uint32_t format)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   return d != nullptr && (d->blockDesc & SVGA3D_FMTDESC_PLANAR_YUV) != 0;
}

bool IsSRGB(uint32_t format)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   return d != nullptr && (d->blockDesc & SVGA3D_FMTDESC_SRGB) != 0;
}

// The surface row of an image when it exists and the image's mip and layers
// lie inside it.
const QELRenderOpsSurface *ImageRow(uint32_t sid, uint32_t mip, uint64_t firstLayer, uint64_t layers)
{
   // The id is range-checked before it is used for the lookup, and a row whose format is 0 counts
   // as no surface.
   if (sid >= QELRO_MAX_SURFACES) {
      return nullptr;
   }
   const QELRenderOpsSurface *row = QELRenderOps_GetSurfaceSpec(sid);
   if (row == nullptr || row->format == 0) {
      return nullptr;
   }
   // An array size or mip count of 0 is treated as 1. The layer sum is 64-bit, so a huge first
   // layer taken from a 32-bit field cannot wrap past the test.
   const uint64_t arraySize = std::max(row->arraySize, 1u);
   if (mip >= std::max(row->mipLevels, 1u) || firstLayer >= arraySize || firstLayer + layers > arraySize) {
      return nullptr;
   }
   return row;
}

// Destination formats for which Shim3D_VideoBlt may hand a full-surface blit to Shim3D_StretchBlt
// instead of running a conversion shader.
bool IsPlainCopyFormat(uint32_t format)
{
   switch (format) {
   case SVGA3D_A8R8G8B8:
   case SVGA3D_R8G8B8A8_UNORM:
   case SVGA3D_R8G8B8A8_UNORM_SRGB:
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM:
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8X8_UNORM_SRGB:
   case SVGA3D_R16G16B16A16_FLOAT:
   case SVGA3D_R10G10B10A2_UNORM:
   case SVGA3D_B8G8R8A8_UNORM:
   case SVGA3D_B8G8R8X8_UNORM:
      return true;
   default:
      return false;
   }
}

bool CoversWhole(const Box64 &b, const Extent &e)
{
   return b.x == 0 && b.y == 0 && b.z == 0 && b.w == e.w && b.h == e.h && b.d == e.d;
}

float Clamp(float v, double lo, double hi)
{
   // NaN has to be caught first: it compares false with both bounds, so std::clamp would hand it
   // back unchanged.
   if (std::isnan(v)) {
      return 0.0f;
   }
   return float(std::clamp(double(v), lo, hi));
}

// The largest float not above `v` (integer clear values must stay in range
// once the host converts them).
double FloatAtMost(double v)
{
   // The cast rounds to nearest and can land above `v`: 4294967295 becomes 4294967296, and one
   // step toward zero gives 4294967040. Stepping toward zero lowers the value only for a positive
   // `v`, which is what the callers pass.
   float f = float(v);
   if (double(f) > v) {
      f = std::nextafter(f, 0.0f);
   }
   return double(f);
}

uint32_t ChannelBits(const SVGA3dFormatDesc &d, uint32_t channel)
{
   switch (channel) {
   case 0:
      return d.bitDepth.red;
   case 1:
      return d.bitDepth.green;
   case 2:
      return d.bitDepth.blue;
   default:
      return d.bitDepth.alpha;
   }
}

// A render-target view of exactly one mip and one layer.
void *DefaultContextViewRT(uint32_t sid, uint32_t format, uint32_t mip, uint32_t layer)
{
   return Shim3D_LookupView(SHIM3D_VIEW_RT, sid, format, 0, mip, 1, layer, 1);
}

// Clears the part of `box` inside the view's extent; an empty part makes no
// host call (not even the view).
void ClearBox(uint32_t cid, Shim3DContext *ctx, uint32_t sid, uint32_t format, uint32_t mip, uint32_t layer,
              const Box64 &box, const Extent &e, const float *rgba)
{
   // `e` must be the extent of the plane that `format` views, so the chroma plane of an NV12
   // surface needs its halved size here.
   QELRenderOpsBox clipped;
   if (!ClipToExtent(box, e.w, e.h, e.d, &clipped)) {
      return;
   }
   void *view = DefaultContextViewRT(sid, format, mip, layer);
   if (view != nullptr) {
      gShim3D.hostOps.ClearRenderTargetViewBox(cid, &ctx->drawState, &ctx->dirtyState, view, &clipped, rgba);
   }
}

} // namespace

// ---- geometry and colours ----

void Shim3D_ComputeBlitQuad(QELRO_BOX dstBox, uint32_t dstWidth, uint32_t dstHeight, QELRO_BOX srcBox,
                            uint32_t srcWidth, uint32_t srcHeight, bool secondCoordinate,
                            Shim3DQuadVertex out[4], float z)
{
   const Box64 dst = Widen(*dstBox);
   Box64 src;
   // A null source box is allowed and leaves tex0 zero in all four vertices.
   if (srcBox != nullptr) {
      src = Widen(*srcBox);
   }
   ComputeQuad(dst, dstWidth, dstHeight, srcBox != nullptr ? &src : nullptr, srcWidth, srcHeight,
               secondCoordinate, out, z);
}

void Shim3D_ColorToFloat4(uint32_t format, uint32_t color, float out[4])
{
   // A zeroed 16-byte texel holds the packed value.
   uint8_t texel[16] = {};
   // Formats with texels wider than 32 bits read zeros for the bytes after the packed word.
   memcpy(texel, &color, sizeof color);
   if (!SDraw_ReadViewColor(SVGA3dSurface_LookupDesc(format), texel, out)) {
      static LogThrottle throttle;
      WarningThrottled(&throttle, "Shim3D: no colour decoding for format %u\n", format);
   }
}

// Turns a position on a cube face, with u and v in 0..1, into the direction that samples it. Both
// are first spread to -1..1: on face 4, u = 1 and v = 0 give s = 1 and t = -1, hence the direction
// (1, 1, 1). The result is not unit length. Faces past 5 wrap, so a layer index of a cube array
// works too.
void Shim3D_CubeDirection(uint32_t face, float u, float v, float out[3])
{
   const float s = 2.0f * u - 1.0f;
   const float t = 2.0f * v - 1.0f;
   const float dirs[6][3] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t}, {s, -1, -t}, {s, -t, 1}, {-s, -t, -1}};
   memcpy(out, dirs[face % 6], sizeof dirs[0]);
}

void Shim3D_RotateQuad(Shim3DQuadVertex vertices[4], uint32_t quarterTurns)
{
   // Row = quarter turns, column = corner, entry = the corner whose texture coordinate it takes.
   // For one turn the top-left corner takes the bottom-left coordinate and the top-right takes the
   // top-left one, so the picture turns clockwise while the quad stays in place.
   static constexpr uint8_t kFrom[4][4] = {{0, 1, 2, 3}, {2, 0, 3, 1}, {3, 2, 1, 0}, {1, 3, 0, 2}};
   if (quarterTurns == 0 || quarterTurns > 3) {
      return;
   }
   // All four coordinates are saved first, since writing them in place would overwrite values that
   // a later corner still needs.
   float tex[4][4];
   for (uint32_t i = 0; i < 4; i++) {
      memcpy(tex[i], vertices[i].tex0, sizeof tex[i]);
   }
   for (uint32_t i = 0; i < 4; i++) {
      memcpy(vertices[i].tex0, tex[kFrom[quarterTurns][i]], sizeof tex[i]);
   }
}

void Shim3D_NormalizeClearColor(uint32_t format, float rgba[4])
{
   // Brings each channel into the range the format can hold, with NaN becoming 0. An unknown
   // format has no flags, so it falls to the last branch and only loses its NaNs. The descriptor
   // is dereferenced only where a flag is set, which means it exists.
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   const uint32_t bd = desc != nullptr ? desc->blockDesc : 0;
   for (uint32_t c = 0; c < 4; c++) {
      float &v = rgba[c];
      if (bd & SVGA3D_FMTDESC_FLOAT) {
         v = std::isnan(v) ? 0.0f : v;
      } else if (bd & SVGA3D_FMTDESC_YUV) {
         v = std::trunc(Clamp(v, 0.0, 255.0));
      } else if ((bd & SVGA3D_FMTDESC_NORM) == 0 && (bd & (SVGA3D_FMTDESC_SINT | SVGA3D_FMTDESC_UINT))) {
         // Clamped in float first: converting an out-of-range float to an
         // integer is undefined.
         const uint32_t bits = std::min(ChannelBits(*desc, c), 32u);
         // A channel with no bits keeps lo = hi = 0 and is therefore cleared to 0. An 8-bit signed
         // channel gets -128..127, so 300.7 becomes 127 and -3.9 becomes -3. A 32-bit unsigned
         // channel tops out at 4294967040, the largest float below 2^32.
         double lo = 0.0;
         double hi = 0.0;
         if (bits > 0 && (bd & SVGA3D_FMTDESC_SINT)) {
            lo = -std::ldexp(1.0, int(bits) - 1);
            hi = FloatAtMost(std::ldexp(1.0, int(bits) - 1) - 1.0);
         } else if (bits > 0) {
            hi = FloatAtMost(std::ldexp(1.0, int(bits)) - 1.0);
         }
         v = std::trunc(Clamp(v, lo, hi));
      } else if ((bd & SVGA3D_FMTDESC_SNORM) == SVGA3D_FMTDESC_SNORM) {
         v = Clamp(v, -1.0, 1.0);
      } else if ((bd & SVGA3D_FMTDESC_UNORM) == SVGA3D_FMTDESC_UNORM) {
         v = Clamp(v, 0.0, 1.0);
      } else {
         v = std::isnan(v) ? 0.0f : v;
      }
   }
}

// ---- binding helpers ----

void ShimBlit_SetViewport(Shim3DDrawState *st, Shim3DDirtyState *dirty, float width, float height, float maxDepth)
{
   // Marks the viewport dirty only when it differs. The count is raised and never lowered, so
   // viewports already waiting to be sent stay covered.
   const Shim3DViewport vp = {0.0f, 0.0f, width, height, 0.0f, maxDepth};
   if (memcmp(&st->viewports[0], &vp, sizeof vp) != 0) {
      st->viewports[0] = vp;
      dirty->flags |= SHIM3D_DIRTY_VIEWPORTS;
      dirty->viewportCount = std::max<uint8_t>(dirty->viewportCount, 1);
   }
}

void ShimBlit_BindRenderTarget(Shim3DDrawState *st, Shim3DDirtyState *dirty, void *view)
{
   // Unlike the viewport, the target is marked dirty on every call, even if the view is the same.
   st->renderTargetViews[0] = view;
   dirty->flags |= SHIM3D_DIRTY_RENDER_TARGETS;
   dirty->renderTargetCount = std::max<uint8_t>(dirty->renderTargetCount, 1);
}

// `slot` must be below 64, because only the first word of the view mask is written.
void ShimBlit_BindPSView(Shim3DDrawState *st, Shim3DDirtyState *dirty, uint32_t slot, void *view)
{
   st->shaderResourceViews[SHIM3D_STAGE_PS][slot] = view;
   dirty->flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
   dirty->stages[SHIM3D_STAGE_PS].srvMask[0] |= uint64_t(1) << slot;
}

void ShimBlit_BindPSSampler(Shim3DDrawState *st, Shim3DDirtyState *dirty, uint32_t slot, void *sampler)
{
   st->samplers[SHIM3D_STAGE_PS][slot] = sampler;
   dirty->flags |= SHIM3D_DIRTY_SAMPLERS;
   // The mask is 16 bits wide, so `slot` must be below 16.
   dirty->stages[SHIM3D_STAGE_PS].samplerMask |= uint16_t(1u << slot);
}

void *ShimBlit_LookupSampler(Shim3DContext *ctx, bool linear, uint32_t format)
{
   Shim3DLegacySampler s = {};
   // Clamping keeps a linear filter at the edge of the surface from blending in texels of the
   // opposite edge.
   s.addressU = kLegacyClamp;
   s.addressV = kLegacyClamp;
   s.addressW = kLegacyClamp;
   s.magFilter = linear ? kFilterLinear : kFilterPoint;
   s.minFilter = s.magFilter;
   // No mip filter is needed, since the source views bound here expose a single mip.
   s.mipFilter = 0;
   return Shim3D_LookupSampler(Shim3DContext_SamplerCache(ctx), &s, format, SHIM3D_DIM_2D, 0);
}

// Sets up the input side of a four-vertex draw: vertices in the ring, no index buffer, strip
// topology. It also unbinds pixel constant buffer 0. Each pass with a new quad has to call it
// again, since the offset is that of its own upload.
void ShimBlit_BindVertices(Shim3DDrawState *st, Shim3DDirtyState *dirty, const Shim3DQuadVertex vertices[4])
{
   const uint32_t offset = SHIM_RingBuffer_Upload(&gShim3D.vertexRing, vertices, SHIM3D_QUAD_VB_BYTES);
   st->vertexBuffers[0] = {gShim3D.vertexRing.sid, SHIM3D_QUAD_VERTEX_STRIDE, offset, SHIM3D_QUAD_VB_BYTES};
   st->indexBuffer.sid = kNone;
   st->indexBuffer.offset = 0;
   st->indexFormat = 0;
   dirty->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
   dirty->vertexBufferCount = std::max<uint8_t>(dirty->vertexBufferCount, 1);
   // The topology is marked dirty only on a change, whereas the buffer bindings always are,
   // because the ring offset can differ on each call.
   if (st->topology != SHIM3D_TOPOLOGY_TRIANGLESTRIP) {
      st->topology = SHIM3D_TOPOLOGY_TRIANGLESTRIP;
      dirty->flags |= SHIM3D_DIRTY_TOPOLOGY;
   }
   st->constantBuffers[SHIM3D_STAGE_PS][0] = {kNone, 0, 0};
   dirty->flags |= SHIM3D_DIRTY_SHADER_CONSTS | SHIM3D_DIRTY_CONST_BUFFERS;
   dirty->stages[SHIM3D_STAGE_PS].constantBufferMask |= 1;
}

// ---- the quad stretch blit ----

void Shim3D_QuadStretchBlt(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox,
                           const QELRenderOpsSignedRect *clip, uint32_t flags)
{
   // 1
   QELSTAT_INC(SHIM_QuadBlit_StretchBlt);
   // Both surfaces must exist, as the rows are dereferenced here; the caller has to see to that.
   const QELRenderOpsSurface &srow = *QELRenderOps_GetSurfaceSpec(src->sid);
   const QELRenderOpsSurface &drow = *QELRenderOps_GetSurfaceSpec(dst->sid);
   const Extent se = MipExtent(srow, src->mip);
   const Extent de = MipExtent(drow, dst->mip);
   // 2
   Shim3DQuadVertex v[4];
   // The coordinates are normalized by the size of the chosen mips, not of the whole surfaces,
   // because each view bound below shows one mip as its full 0..1 range.
   Shim3D_ComputeBlitQuad(dstBox, de.w, de.h, srcBox, se.w, se.h, false, v, 0.5f);
   if (srow.format != drow.format && (IsPlanar(srow.format) || IsPlanar(drow.format))) {
      NOT_IMPLEMENTED();
   }
   // 3
   if (flags & SHIM3D_QUADBLT_MIRROR_X) {
      // Only texture coordinates trade places, so the quad still covers the destination box.
      // Swapping left with right mirrors in x; with both flags set the picture turns by 180
      // degrees.
      std::swap(v[0].tex0, v[1].tex0);
      std::swap(v[2].tex0, v[3].tex0);
   }
   if (flags & SHIM3D_QUADBLT_MIRROR_Y) {
      std::swap(v[0].tex0, v[2].tex0);
      std::swap(v[1].tex0, v[3].tex0);
   }
   // 4
   const bool cube = gShim3D.hostOps.GetSurfaceDimension(src->sid) == SHIM3D_DIM_CUBE;
   // Selects the quad pixel shader. A cube source wins over the opaque and scale-bias flags, and
   // opaque wins over scale-bias.
   uint32_t type = 1;
   if (cube) {
      type = 4;
      for (Shim3DQuadVertex &q : v) {
         float dir[3];
         // Replaces u and v by a direction, since a cube view is sampled by direction. The face
         // within the cube goes into the direction and the cube itself into the view below: layer
         // 8 samples face 2 of the view over layers 6 to 11.
         Shim3D_CubeDirection(src->face % 6, q.tex0[0], q.tex0[1], dir);
         q.tex0[0] = dir[0];
         q.tex0[1] = dir[1];
         q.tex0[2] = dir[2];
         q.tex0[3] = 0.0f;
      }
   } else if (flags & SHIM3D_QUADBLT_OPAQUE) {
      type = 2;
   } else if (flags & SHIM3D_QUADBLT_SCALE_BIAS) {
      type = 3;
   }
   // 5
   uint32_t dstFormat = drow.format;
   // Sampling an sRGB view yields linear values. Writing them through the destination's sRGB twin
   // encodes them again; through the plain view they would be stored linear and look too dark. The
   // flag asks for the same encoding whatever the source is.
   if ((IsSRGB(srow.format) && !IsSRGB(drow.format)) || (flags & SHIM3D_QUADBLT_SRGB)) {
      if (dstFormat == SVGA3D_FORMAT_DEAD1 || dstFormat == SVGA3D_BUFFER) {
         NOT_REACHED();
      }
      dstFormat = Shim3D_SRGBTwinFormat(dstFormat);
   }
   // 6
   const uint32_t cid = gShim3D.defaultContextId;
   Shim3DContext *ctx = Shim3D_GetContext(cid);
   Shim3DDrawState *st = &ctx->drawState;
   Shim3DDirtyState *dirty = &ctx->dirtyState;
   Shim3DShaders_BindQuad(type, st, dirty);
   ShimBlit_SetViewport(st, dirty, float(de.w), float(de.h), float(de.d));
   ShimBlit_BindRenderTarget(st, dirty, DefaultContextViewRT(dst->sid, dstFormat, dst->mip, dst->face));
   // A cube view needs all six faces, so the layer is rounded down to the first face of its cube.
   // Other sources get a view of just the one layer.
   void *srv = cube ? Shim3D_LookupView(SHIM3D_VIEW_SR, src->sid, srow.format, 0, src->mip, 1, src->face / 6 * 6, 6)
                    : Shim3D_LookupView(SHIM3D_VIEW_SR, src->sid, srow.format, 0, src->mip, 1, src->face, 1);
   ShimBlit_BindPSView(st, dirty, 0, srv);
   Shim3DContext_ForgetNullViews(ctx);
   ShimBlit_BindPSSampler(st, dirty, 0, ShimBlit_LookupSampler(ctx, (flags & SHIM3D_QUADBLT_LINEAR) != 0, srow.format));
   ShimBlit_BindVertices(st, dirty, v);
   if (clip != nullptr) {
      // The clip limits the drawn pixels without changing the quad, so the scaling stays the same
      // as for the unclipped blit.
      st->renderStates.scissorTestEnable = 1;
      st->scissorRects[0] = {clip->left, clip->top, clip->right, clip->bottom};
      dirty->flags |= SHIM3D_DIRTY_SCISSORS | SHIM3D_DIRTY_RENDER_STATES;
      dirty->scissorRectCount = std::max<uint8_t>(dirty->scissorRectCount, 1);
   } else {
      // The default context keeps its state between blits, so a scissor left on by an earlier one
      // would cut this quad.
      st->renderStates.scissorTestEnable = 0;
      dirty->flags |= SHIM3D_DIRTY_RENDER_STATES;
   }
   dirty->renderStates |= uint64_t(1) << SHIM3D_RS_SCISSORTESTENABLE;
   // 7
   gShim3D.hostOps.Draw(cid, st, dirty, 4, 0);
}

// ---- the video blitter ----

void Shim3D_VideoBltStretch(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox, uint32_t mode)
{
   // The whole stretch blit as one stream into the destination box.
   QELRenderOpsVideoImage d = {dst->sid, dst->mip, dst->face, 1};
   QELRenderOpsVideoBltOutput out = {};
   // Mode 1 filters linearly; any other mode samples points. The remaining output and stream
   // fields stay zero, so there is no rotation.
   out.pointSample = mode == 1 ? 0 : 1;
   out.targetRect = *dstBox;
   QELRenderOpsVideoBltStream stream = {};
   stream.source = {src->sid, src->mip, src->face, 1};
   stream.srcRect = *srcBox;
   stream.dstRect = *dstBox;
   Shim3D_VideoBlt(&d, 0, &out, 1, &stream);
}

namespace {

void SkipVideoBlt(const char *why)
{
   static LogThrottle throttle;
   QELSTAT_INC(SHIM_VideoBlt_Skipped);
   WarningThrottled(&throttle, "Shim3D: video blit skipped: %s\n", why);
}

// One draw into one plane of the destination. The view is filled in by the pass loop, and maxDepth
// is read only for the second pass, since the first uses the viewport set before the loop.
struct VideoPass {
   void *view;
   Extent extent;
   Box64 streamRect;
   Box64 targetRect;
   uint32_t viewFormat;
   float maxDepth;
};

} // namespace

void Shim3D_VideoBlt(const QELRenderOpsVideoImage *dst, uint32_t, const QELRenderOpsVideoBltOutput *out,
                     uint32_t streamCount, const QELRenderOpsVideoBltStream *streams)
{
   if (!VideoBlitterOn()) {
      return;
   }
   // Has to come before the first stream is read. Further streams are ignored.
   if (streamCount == 0) {
      SkipVideoBlt("no stream");
      return;
   }
   const QELRenderOpsVideoBltStream &s = streams[0];
   if (s.rotation > 3) {
      SkipVideoBlt("rotation above 3");
      return;
   }
   // 1: both images must lie in their surfaces.
   const QELRenderOpsSurface *drow = ImageRow(dst->sid, dst->mipLevel, dst->firstLayer, 1);
   const QELRenderOpsSurface *srow = ImageRow(s.source.sid, s.source.mipLevel, s.source.firstLayer, 1);
   if (drow == nullptr || srow == nullptr) {
      SkipVideoBlt("image outside its surface");
      return;
   }
   const Extent de = MipExtent(*drow, dst->mipLevel);
   const Extent se = MipExtent(*srow, s.source.mipLevel);
   // Destination boxes grow to whole blocks of the destination format; the source box is left
   // unaligned.
   const Box64 target = AlignToBlocks(out->targetRect, drow->format);
   const Box64 streamDst = AlignToBlocks(s.dstRect, drow->format);
   Box64 streamSrc = Widen(s.srcRect);
   // An empty source box becomes one texel, so the quad samples that texel instead of a zero-size
   // area.
   streamSrc.w = std::max<uint64_t>(streamSrc.w, 1);
   streamSrc.h = std::max<uint64_t>(streamSrc.h, 1);
   const bool whole = CoversWhole(target, de);

   // 2
   if (dst->layerCount == 1 && s.source.layerCount == 1 && out->pointSample == 0 && s.rotation == 0 && whole &&
       CoversWhole(streamDst, de) && CoversWhole(streamSrc, se) && srow->format != SVGA3D_AYUV &&
       IsPlainCopyFormat(drow->format)) {
      // Nothing has to be scaled within a larger picture, rotated or filled around: both surfaces
      // are covered completely, so the general stretch blit can do the work. AYUV sources stay out
      // of this path, as they need the conversion shader.
      QELSTAT_INC(SHIM_VideoBlt_Copy);
      const QELRenderOpsImage si = {s.source.sid, s.source.firstLayer, s.source.mipLevel};
      const QELRenderOpsImage di = {dst->sid, dst->firstLayer, dst->mipLevel};
      const QELRenderOpsBox sb = {0, 0, 0, se.w, se.h, se.d};
      const QELRenderOpsBox db = {0, 0, 0, de.w, de.h, de.d};
      Shim3D_StretchBlt(&si, &di, &sb, &db, 1);
      return;
   }

   // 4 (formats first: the keys are checked before any host call)
   const uint32_t srcFormat = srow->format;
   uint32_t srcView = srcFormat;
   uint32_t chromaView = 0;
   // A source the host keeps as RGB is sampled as it stands: its view of its
   // own format reads the stored RGB, which the conversion shader passes on.
   const bool rgbSource = KeptAsRGB(srcFormat);
   if (rgbSource) {
      srcView = srcFormat;
   } else if (srcFormat == SVGA3D_YUY2) {
      // Without the host's RGBA view, YUY2 is read through the packed G8R8_G8B8 format. The choice
      // also enters the conversion key, so view and shader always match.
      srcView = gShim3D.hostCaps.yuy2AsRGBA ? SVGA3D_R8G8B8A8_UNORM : SVGA3D_G8R8_G8B8_UNORM;
   } else if (srcFormat == SVGA3D_NV12) {
      // NV12 is read through two views, luma as one channel in slot 0 and chroma as two channels
      // in slot 1.
      srcView = SVGA3D_R8_UNORM;
      chromaView = SVGA3D_R8G8_UNORM;
   } else if (srcFormat == SVGA3D_AYUV) {
      srcView = SVGA3D_R8G8B8A8_UNORM;
   }
   // 7: the conversion key of each pass
   const bool nv12Dst = drow->format == SVGA3D_NV12;
   TARGIShadersConvertKey key = {};
   // AYUV is tested first because its view format does not tell it apart from RGBA.
   key.srcFormat = srcFormat == SVGA3D_AYUV ? kAYUVKeyFormat
                   : rgbSource              ? uint8_t(SVGA3D_B8G8R8A8_UNORM)
                                            : uint8_t(srcView);
   key.dstFormat = uint8_t(nv12Dst ? SVGA3D_R8_UNORM : drow->format);
   key.fieldParity = s.option;
   key.fieldSnap = out->pointSample != 0 ? 1 : 0;
   key.colorSpace = uint8_t(s.optionWord);
   key.range = uint8_t(out->optionWord);
   key.rowScale = se.h;
   // Copied after all other fields are set, so both passes convert alike and differ only in the
   // format they write.
   TARGIShadersConvertKey chromaKey = key;
   chromaKey.dstFormat = SVGA3D_R8G8_UNORM;
   // Both keys are checked up front, so an NV12 destination never gets a luma plane without its
   // chroma.
   if (!TARGIShaders_IsFormatConvertSupported(&key) ||
       (nv12Dst && !TARGIShaders_IsFormatConvertSupported(&chromaKey))) {
      SkipVideoBlt("no conversion shader for the formats");
      return;
   }
   QELSTAT_INC(SHIM_VideoBlt_Draw);

   const uint32_t cid = gShim3D.defaultContextId;
   Shim3DContext *ctx = Shim3D_GetContext(cid);
   Shim3DDrawState *st = &ctx->drawState;
   Shim3DDirtyState *dirty = &ctx->dirtyState;
   // 3
   ShimBlit_SetViewport(st, dirty, float(de.w), float(de.h), 1.0f);
   // 4: views and samplers of the source
   const bool linear = out->pointSample == 0;
   const uint32_t callerFlag = out->pointSample == 0 ? 1 : 0;
   ShimBlit_BindPSView(st, dirty, 0,
                       Shim3D_LookupView(SHIM3D_VIEW_SR, s.source.sid, srcView, callerFlag, s.source.mipLevel, 1,
                                         s.source.firstLayer, 1));
   Shim3DContext_ForgetNullViews(ctx);
   ShimBlit_BindPSSampler(st, dirty, 0,
                          ShimBlit_LookupSampler(ctx, linear, rgbSource ? uint32_t(SVGA3D_B8G8R8A8_UNORM) : srcView));
   if (chromaView != 0) {
      ShimBlit_BindPSView(st, dirty, 1,
                          Shim3D_LookupView(SHIM3D_VIEW_SR, s.source.sid, chromaView, callerFlag,
                                            s.source.mipLevel, 1, s.source.firstLayer, 1));
      ShimBlit_BindPSSampler(st, dirty, 1, ShimBlit_LookupSampler(ctx, linear, SVGA3D_R8G8_UNORM));
   }

   // 6, 8: the passes (an NV12 destination draws luma, then chroma at half size)
   VideoPass passes[2];
   uint32_t passCount = 1;
   passes[0] = {nullptr, de, streamDst, target, nv12Dst ? uint32_t(SVGA3D_R8_UNORM) : drow->format, 1.0f};
   if (nv12Dst) {
      // Each chroma texel covers 2x2 luma texels: a 1920x1080 mip has a 960x540 chroma plane. The
      // floor of 1 keeps a mip of width or height 1 from getting an empty plane.
      const Extent half = {std::max(de.w / 2, 1u), std::max(de.h / 2, 1u), de.d};
      // The boxes are halved along with the extent, so the chroma quad covers the same part of the
      // picture as the luma quad.
      const Box64 hs = {streamDst.x / 2, streamDst.y / 2, streamDst.z, streamDst.w / 2, streamDst.h / 2, streamDst.d};
      const Box64 ht = {target.x / 2, target.y / 2, target.z, target.w / 2, target.h / 2, 1};
      passes[1] = {nullptr, half, hs, ht, SVGA3D_R8G8_UNORM, float(de.d)};
      passCount = 2;
   }
   // The background is needed where the stream is smaller than the area to fill. With a whole
   // 1920x1080 target and a stream 1440 wide, 1440 < 1920 asks for the clear, and the bars beside
   // the picture take the background colour. The answer is worked out at full size and holds for
   // both passes.
   const bool needClear = whole ? (streamDst.w < de.w || streamDst.h < de.h)
                                : (streamDst.w < target.w || streamDst.h < target.h || streamDst.w < de.w ||
                                   streamDst.h < de.h);
   for (uint32_t p = 0; p < passCount; p++) {
      VideoPass &pass = passes[p];
      pass.view = DefaultContextViewRT(dst->sid, pass.viewFormat, dst->mipLevel, dst->firstLayer);
      if (p == 1) {
         ShimBlit_SetViewport(st, dirty, float(pass.extent.w), float(pass.extent.h), pass.maxDepth);
      }
      // 5
      Shim3DQuadVertex v[4];
      // Only the destination side depends on the pass. The source box is always normalized by the
      // full source size, so both planes sample the same area.
      ComputeQuad(pass.streamRect, pass.extent.w, pass.extent.h, &streamSrc, se.w, se.h, false, v, 0.5f);
      // Must follow ComputeQuad, which rewrites the texture coordinates that this call moves.
      Shim3D_RotateQuad(v, s.rotation);
      Shim3DShaders_BindConversion(p == 0 ? &key : &chromaKey, st, dirty);
      ShimBlit_BindVertices(st, dirty, v);
      // Turns off a scissor left by an earlier quad blit; otherwise it would clip the picture.
      if (st->renderStates.scissorTestEnable != 0) {
         st->renderStates.scissorTestEnable = 0;
         dirty->flags |= SHIM3D_DIRTY_RENDER_STATES;
         dirty->renderStates |= uint64_t(1) << SHIM3D_RS_SCISSORTESTENABLE;
      }
      ShimBlit_BindRenderTarget(st, dirty, pass.view);
      // 8
      if (needClear && pass.view != nullptr) {
         // The chroma plane has two channels, which take the second and third background
         // components; the luma plane keeps the first.
         const float chroma[4] = {out->background[1], out->background[2], 0.0f, 0.0f};
         const float *rgba = p == 0 ? out->background : chroma;
         if (whole) {
            // With the whole surface as target no box is needed. Otherwise the clear must stay
            // inside the target box, so that the pixels around it survive.
            gShim3D.hostOps.ClearRenderTargetView(cid, st, dirty, pass.view, rgba);
         } else {
            ClearBox(cid, ctx, dst->sid, pass.viewFormat, dst->mipLevel, dst->firstLayer, pass.targetRect,
                     pass.extent, rgba);
         }
      }
      // 9
      gShim3D.hostOps.Draw(cid, st, dirty, 4, 0);
   }
}

void Shim3D_ClearVideoBox(const QELRenderOpsVideoImage *dst, QELRO_BOX box, uint32_t color)
{
   if (!VideoBlitterOn()) {
      return;
   }
   const QELRenderOpsSurface *row = ImageRow(dst->sid, dst->mipLevel, dst->firstLayer, 1);
   if (row == nullptr) {
      static LogThrottle throttle;
      QELSTAT_INC(SHIM_VideoBlt_Skipped);
      WarningThrottled(&throttle, "Shim3D: video box clear skipped: image outside its surface\n");
      return;
   }
   // 1
   if (!(row->bindFlags & QEL3D_SURFACE_BIND_RENDER_TARGET)) {
      // Logged once per process, as a caller may repeat the same request for each frame.
      static bool logged;
      if (!logged) {
         logged = true;
         Log("%s:: Can't do clearvideobox on a surface without QEL3D_SURFACE_BIND_RENDER_TARGET flag.\n",
             "Shim3D_ClearVideoBox");
      }
      return;
   }
   QELSTAT_INC(SHIM_ClearVideoBox);
   // 2: a YUV surface's colour word holds its components as bytes (first
   // component in the low byte); any other is a packed texel of the format.
   float rgba[4];
   if (IsYUV(row->format)) {
      for (uint32_t c = 0; c < 4; c++) {
         // The word 0x00801020 gives 32, 16, 128 and 0.
         rgba[c] = float(color >> (8 * c) & 0xFF);
      }
   } else {
      Shim3D_ColorToFloat4(row->format, color, rgba);
   }
   // Follows the decoding so that the host gets values the format can hold, and so that the byte
   // casts in VideoColorToRGB are in range.
   Shim3D_NormalizeClearColor(row->format, rgba);

   const uint32_t cid = gShim3D.defaultContextId;
   Shim3DContext *ctx = Shim3D_GetContext(cid);
   const Extent e = MipExtent(*row, dst->mipLevel);
   const Box64 b = Widen(*box);
   // A surface the host keeps as RGB takes the colour converted as its
   // upload converts, through a view of its own format.
   if (KeptAsRGB(row->format)) {
      // This case has to come before the NV12 one: an NV12 surface stored as RGB has no separate
      // planes to clear.
      VideoColorToRGB(rgba);
      ClearBox(cid, ctx, dst->sid, row->format, dst->mipLevel, dst->firstLayer, b, e, rgba);
      return;
   }
   // 3
   if (row->format == SVGA3D_NV12) {
      for (float &c : rgba) {
         // Scales 0..255 to the 0..1 that the UNORM plane views expect (the factor is 1/255), so
         // 128 becomes about 0.502.
         c *= 0.003921569f;
      }
      ClearBox(cid, ctx, dst->sid, SVGA3D_R8_UNORM, dst->mipLevel, dst->firstLayer, b, e, rgba);
      // The chroma plane holds the second and third components.
      const float chroma[4] = {rgba[1], rgba[2], 0.0f, 0.0f};
      // The same area in chroma texels: x = 10 and w = 20 become 5 and 10. The extent is halved as
      // well, so ClearBox clips against the chroma plane.
      const Box64 half = {b.x / 2, b.y / 2, b.z, b.w / 2, b.h / 2, b.d};
      const Extent he = {std::max(e.w / 2, 1u), std::max(e.h / 2, 1u), e.d};
      ClearBox(cid, ctx, dst->sid, SVGA3D_R8G8_UNORM, dst->mipLevel, dst->firstLayer, half, he, chroma);
      return;
   }
   // 4
   ClearBox(cid, ctx, dst->sid, row->format, dst->mipLevel, dst->firstLayer, b, e, rgba);
}
