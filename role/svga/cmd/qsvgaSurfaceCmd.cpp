// The surface copy, the stretch and present blits, mipmap generation, the
// logic operations and the pre-DX draw and clear.
#include <algorithm>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "role/replay/qelReplayDebug.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifo.h"
#include "role/svga/cmd/qsvgaLegacyCmd.h"
#include "role/svga/cmd/replayCmdInt.h"
#include "role/svga/qsvga3d.h"

// The counters ending in HW step once per renderer call, so a bit blit of five boxes adds five,
// while SVGA_LogicOpsColorFill steps once per command on arrival, even if that command is then
// refused.
QELSTAT_DEFINE_COUNTER(SVGA_LogicOpsBitBlt_HW);
QELSTAT_DEFINE_COUNTER(SVGA_LogicOpsTransBlt_HW);
QELSTAT_DEFINE_COUNTER(SVGA_LogicOpsAlphaBlend_HW);
QELSTAT_DEFINE_COUNTER(SVGA_LogicOpsClearTypeBlend_HW);
QELSTAT_DEFINE_COUNTER(SVGA_LogicOpsColorFill);
QELSTAT_DEFINE_COUNTER(SVGA_LogicOpsColorFill_Rop3);
QELSTAT_DEFINE_COUNTER(SVGA_LogicOpsColorFill_LoadedDest);
QELSTAT_DEFINE_COUNTER(SVGA_LogicOpsColorFill_Box);
QELSTAT_DEFINE_COUNTER(SVGA_LogicOpsColorFill_HW);
QELSTAT_DEFINE_COUNTER(SVGA_LogicOpsColorFill_Bytes);
QELSTAT_DEFINE_COUNTER(SVGA_LogicOpsColorFill_NoSW);

namespace replaycmd {
namespace {

constexpr const char *kFile = "role/svga/cmd/qsvgaSurfaceCmd";

// Bit 35 lies beyond a 32-bit word, so the constant and the surface flags it is tested against
// must stay 64 bits wide.
constexpr uint64_t kSurfaceLogicOps = uint64_t(1) << 35;
constexpr uint32_t kMaxVertexDecls = QEL3D_MAX_VERTEX_DECLS;  // the layout holds 32
// The Direct3D 9 usage number for a position that is already transformed; DrawPrimitives looks for
// it at usage index 0.
constexpr uint32_t kUsagePositionT = 9;
// Bounds x and y of a logic-op box in both directions, from -65535 to 65535.
constexpr int64_t kMaxCoordinate = 65535;
constexpr uint32_t kLogicOpCopy = 1;
constexpr uint32_t kLogicOpRop3 = 7;
// Stands for "no raster operation". It lies outside the 0 to 255 range of real codes, so the two
// cannot be confused.
constexpr uint32_t kNoRop3 = 0xFFFF;

// A macro rather than a function so that __LINE__ is the line of the check that refused, not one
// shared line.
#define REFUSE() RefuseDriverAt(kFile, __LINE__)

// Compares the guest's ids, not surfaces. Two mips or two faces of one surface count as different
// images, so a copy between them takes the ordinary path.
bool SameImage(const ReplayImage &a, const ReplayImage &b)
{
   return a.sid == b.sid && a.face == b.face && a.mip == b.mip;
}

// The loaded surface of an image whose face and mip lie within it.
QSVGASurface *ImageSurface(const ReplayImage &img, QELRenderOpsImage *out)
{
   QSVGASurface *s = LoadedSurface(img.sid);
   if (s == nullptr || img.face >= s->arraySize || img.mip >= QSVGASurface_MipCount(s)) {
      return nullptr;
   }
   *out = {uint32_t(s->rendererHandle), img.face, img.mip};
   return s;
}

SVGA3dSize MipExtent(const QSVGASurface *s, uint32_t mip) { return SVGA3dSurface_MipSize(s->size, mip); }

// A rectangle at (x, y) of w x h inside the extent, in 64 bits.
bool RectInside(int64_t x, int64_t y, int64_t w, int64_t h, const SVGA3dSize &extent)
{
   return x >= 0 && y >= 0 && x + w <= extent.width && y + h <= extent.height;
}

// The box rule of the logic operations: one slice, at least one texel, and
// coordinates in range.
bool LogicBoxShape(int64_t x, int64_t y, int64_t z, int64_t w, int64_t h, int64_t d)
{
   return z == 0 && d == 1 && w >= 1 && h >= 1 && x >= -kMaxCoordinate && x <= kMaxCoordinate &&
          y >= -kMaxCoordinate && y <= kMaxCoordinate;
}

// The guest's x and y are read as signed, so 0xFFFFFFFF becomes -1. That passes the coordinate
// range of LogicBoxShape but fails RectInside, which wants a start at zero or above.
bool LogicBoxInside(const ReplayBox &b, const SVGA3dSize &extent)
{
   const int64_t x = int32_t(b.x), y = int32_t(b.y);
   return LogicBoxShape(x, y, b.z, b.w, b.h, b.d) && RectInside(x, y, b.w, b.h, extent);
}

// Logic-op surface kinds: 1 the blits and the colour fill, 2 the ClearType
// blend's surfaces.
bool LogicSurfaceOk(const QSVGASurface *s, uint32_t kind)
{
   if ((s->surfaceFlags & kSurfaceLogicOps) == 0 || (s->surfaceFlags & QSVGA_SURFACE_INACTIVE) != 0) {
      return false;
   }
   switch (s->format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_A8R8G8B8: return true;
   case SVGA3D_R5G6B5:
   case SVGA3D_X1R5G5B5:
   case SVGA3D_A1R5G5B5:
   case SVGA3D_P8:
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8A8_UNORM:
   case SVGA3D_B8G8R8X8_UNORM:
   case SVGA3D_R8G8B8A8_UNORM: return kind == 1;
   default: return false;
   }
}

// Source and destination of a logic-op blit: distinct images of existing,
// acceptable surfaces, faces and mips within them.
bool LogicImages(const ReplayImage &src, const ReplayImage &dst, QSVGASurface **s, QSVGASurface **d,
                 QELRenderOpsImage *si, QELRenderOpsImage *di)
{
   // Tested before the lookups, so a blit onto its own image is refused without loading anything.
   if (SameImage(src, dst)) {
      return false;
   }
   *s = ImageSurface(src, si);
   *d = ImageSurface(dst, di);
   // Both surfaces are judged as kind 1. The ClearType blend has its own image checks because it
   // needs kind 2 and more than two images.
   return *s != nullptr && *d != nullptr && LogicSurfaceOk(*s, 1) && LogicSurfaceOk(*d, 1);
}

// The images of a one-box logic-op blit, with each box inside its level.
bool LogicBlitImages(const ReplayImage &src, const ReplayImage &dst, const ReplayBox &srcBox,
                     const ReplayBox &dstBox, QELRenderOpsImage *si, QELRenderOpsImage *di)
{
   QSVGASurface *s, *d;
   return LogicImages(src, dst, &s, &d, si, di) && LogicBoxInside(srcBox, MipExtent(s, src.mip)) &&
          LogicBoxInside(dstBox, MipExtent(d, dst.mip));
}

QELRenderOpsBox Box(const ReplayBox &b) { return {b.x, b.y, b.z, b.w, b.h, b.d}; }

// ---- surface copy (replay errors) ----

uint32_t SurfaceCopy(const uint8_t *body, uint32_t length)
{
   auto b = Read<ReplaySurfaceCopy>(body);
   QELRenderOpsImage src, dst;
   QSVGASurface *s = ImageSurface(b.src, &src);
   QSVGASurface *d = ImageSurface(b.dst, &dst);
   if (s == nullptr || d == nullptr ||
       !SVGA3dSurface_IsCopySupported(s->format, d->format, &gReplayFifoCaps.useCaps)) {
      return Refuse();
   }
   // The body has no box count that is read here. It is worked out from the length that follows
   // the fixed part, so a body that ends after the header copies nothing and still counts as
   // handled.
   const uint32_t n = ReplayFifo_ElementCount(length, sizeof b, sizeof(ReplayCopyBox));
   const bool intra = SameImage(b.src, b.dst);
   for (uint32_t i = 0; i < n; i++) {
      auto c = Read<ReplayCopyBox>(body + sizeof b + i * sizeof(ReplayCopyBox));
      const QELRenderOpsCopyBox box{c.x, c.y, c.z, c.w, c.h, c.d, c.srcx, c.srcy, c.srcz};
      // Source and destination are one image here, so the renderer gets a single image and the
      // call made for copies within it. Two mips of the same surface go through the other branch.
      if (intra) {
         QELRenderOpsCall_IntraSurfaceCopy(&src, &box);
      } else {
         QELRenderOpsCall_SurfaceCopy(&src, &dst, &box);
      }
   }
   return REPLAY_STATUS_HANDLED;
}

// ---- blits and mipmaps (driver errors) ----

uint32_t SurfaceStretchBlt(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySurfaceStretchBlt>(body);
   QELRenderOpsImage src, dst;
   if (ImageSurface(b.src, &src) == nullptr || ImageSurface(b.dst, &dst) == nullptr) {
      return REFUSE();
   }
   const QELRenderOpsBox srcBox = Box(b.srcBox), dstBox = Box(b.dstBox);
   QELRenderOpsCall_StretchBlt(&src, &dst, &srcBox, &dstBox, b.mode);
   return REPLAY_STATUS_HANDLED;
}

// Names its images by flat subresource number instead of face and mip, so it resolves them through
// SubresourceImage rather than ImageSurface.
uint32_t DXPresentBlt(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDXPresentBlt>(body);
   QSVGASurface *s = LoadedSurface(b.srcSid);
   QSVGASurface *d = LoadedSurface(b.dstSid);
   if (s == nullptr || d == nullptr) {
      return REFUSE();
   }
   const bool sMS = (s->surfaceFlags & QSVGA_SURFACE_MULTISAMPLE) != 0;
   const bool dMS = (d->surfaceFlags & QSVGA_SURFACE_MULTISAMPLE) != 0;
   QELRenderOpsImage src, dst;
   // Both surfaces are multisampled or neither is; a mixed pair is refused. This test comes first,
   // so the images are not worked out for such a pair.
   if (sMS != dMS || !SubresourceImage(s, b.srcSubResource, &src) ||
       !SubresourceImage(d, b.dstSubResource, &dst)) {
      return REFUSE();
   }
   const QELRenderOpsBox srcBox = Box(b.srcBox), dstBox = Box(b.dstBox);
   QELRenderOpsCall_DXPresentBlt(&src, &dst, &srcBox, &dstBox, b.mode);
   return REPLAY_STATUS_HANDLED;
}

// The filter is narrowed to eight bits for the comparison, the record and the renderer call alike,
// so the value kept in the surface is the one the mipmaps were made with.
uint32_t GenerateMipmaps(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayGenerateMipmaps>(body);
   QSVGASurface *s = LoadedSurface(b.sid);
   if (s == nullptr) {
      return REFUSE();
   }
   if (s->autogenFilter != uint8_t(b.filter)) {
      s->autogenFilter = uint8_t(b.filter);
   }
   QELRenderOpsCall_GenerateMipmaps(uint32_t(s->rendererHandle), uint8_t(b.filter));
   return REPLAY_STATUS_HANDLED;
}

// ---- logic operations ----

uint32_t LogicOpsBitBlt(const uint8_t *body, uint32_t length)
{
   auto b = Read<ReplayLogicOpsBitBlt>(body);
   QSVGASurface *s, *d;
   QELRenderOpsImage src, dst;
   if (!LogicImages(b.src, b.dst, &s, &d, &src, &dst)) {
      return REFUSE();
   }
   const uint32_t n = ReplayFifo_ElementCount(length, sizeof b, sizeof(ReplayCopyBox));
   const SVGA3dSize sExtent = MipExtent(s, b.src.mip), dExtent = MipExtent(d, b.dst.mip);
   for (uint32_t i = 0; i < n; i++) {
      auto c = Read<ReplayCopyBox>(body + sizeof b + i * sizeof(ReplayCopyBox));
      const ReplayBox dstBox{c.x, c.y, c.z, c.w, c.h, c.d};
      // A copy box has one size for both sides, so the source box borrows w, h and d and differs
      // from the destination in position alone.
      const ReplayBox srcBox{c.srcx, c.srcy, c.srcz, c.w, c.h, c.d};
      if (!LogicBoxInside(dstBox, dExtent) || !LogicBoxInside(srcBox, sExtent)) {
         return REFUSE();
      }
   }
   for (uint32_t i = 0; i < n; i++) {
      auto c = Read<ReplayCopyBox>(body + sizeof b + i * sizeof(ReplayCopyBox));
      const QELRenderOpsCopyBox box{c.x, c.y, c.z, c.w, c.h, c.d, c.srcx, c.srcy, c.srcz};
      QELSTAT_INC(SVGA_LogicOpsBitBlt_HW);
      QELRenderOpsCall_LogicOpsBitBlt(&src, &dst, b.logicOp, b.rop3, &box);
   }
   return REPLAY_STATUS_HANDLED;
}

// Both boxes have passed LogicBlitImages before the renderer is called. The last argument, where
// the stretch and alpha blits hand over a clip box, is null because this path sets none.
uint32_t LogicOpsTransBlt(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayLogicOpsTransBlt>(body);
   QELRenderOpsImage src, dst;
   if (!LogicBlitImages(b.src, b.dst, b.srcBox, b.dstBox, &src, &dst)) {
      return REFUSE();
   }
   const QELRenderOpsBox srcBox = Box(b.srcBox), dstBox = Box(b.dstBox);
   QELSTAT_INC(SVGA_LogicOpsTransBlt_HW);
   QELRenderOpsCall_LogicOpsTransBlt(&src, &dst, b.color, 1, &srcBox, &dstBox, nullptr);
   return REPLAY_STATUS_HANDLED;
}

// Source and destination boxes are held to their mip levels, but may differ in size, since each is
// tested on its own. The clip box is handed to the renderer as the guest gave it.
uint32_t LogicOpsStretchBlt(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayLogicOpsStretchBlt>(body);
   QELRenderOpsImage src, dst;
   if (!LogicBlitImages(b.src, b.dst, b.srcBox, b.dstBox, &src, &dst)) {
      return REFUSE();
   }
   const QELRenderOpsBox srcBox = Box(b.srcBox), dstBox = Box(b.dstBox), clip = Box(b.clip);
   QELRenderOpsCall_LogicOpsStretchBlt(&src, &dst, b.mode, &srcBox, &dstBox, &clip);
   return REPLAY_STATUS_HANDLED;
}

// Works in stages: check the operation, resolve the destination, drop empty rectangles while
// checking the others, then fill. No fill starts until the whole list has passed.
uint32_t LogicOpsColorFill(const uint8_t *body, uint32_t length)
{
   auto b = Read<ReplayLogicOpsColorFill>(body);
   QELSTAT_INC(SVGA_LogicOpsColorFill);
   if (b.logicOp == kLogicOpRop3) {
      QELSTAT_INC(SVGA_LogicOpsColorFill_Rop3);
   }
   // Operations 1 to 6 must carry kNoRop3; 7 must carry a code whose two hex digits are equal. The
   // high digit covers the cases where the pattern bit is set and the low digit those where it is
   // clear, so equal digits mean the pattern has no effect. 0xCC passes (12 and 12); 0xF0, a plain
   // pattern copy, does not (15 and 0).
   const bool opOk = b.logicOp >= kLogicOpCopy && b.logicOp <= kLogicOpRop3 &&
                     (b.logicOp == kLogicOpRop3 ? b.rop3 < 256 && (b.rop3 >> 4) == (b.rop3 & 0xF)
                                                : b.rop3 == kNoRop3);
   QELRenderOpsImage dst;
   // With a bad operation the lookup is skipped, so such a command does not load its surface.
   QSVGASurface *d = opOk ? ImageSurface(b.dst, &dst) : nullptr;
   if (d == nullptr || !LogicSurfaceOk(d, 1)) {
      return REFUSE();
   }
   QELSTAT_INC(SVGA_LogicOpsColorFill_LoadedDest);
   // The rectangles are copied out of the body into a vector because the next loop reorders and
   // drops entries, and the guest's body is read-only.
   const uint32_t given = ReplayFifo_ElementCount(length, sizeof b, sizeof(ReplayRect));
   std::vector<QELRenderOpsRect> rects(given);
   for (uint32_t i = 0; i < given; i++) {
      auto r = Read<ReplayRect>(body + sizeof b + i * sizeof(ReplayRect));
      rects[i] = {r.x, r.y, r.w, r.h};
   }
   // Empty rectangles make room for the last one.
   const SVGA3dSize extent = MipExtent(d, b.dst.mip);
   // n is the number of rectangles still in use; entries from n onwards are dead. It can fall to
   // zero, and then the command is handled without a fill.
   size_t n = rects.size();
   for (size_t i = 0; i < n;) {
      const QELRenderOpsRect &r = rects[i];
      if (r.w == 0 || r.h == 0) {
         // The last live entry moves into the gap and i stays put, so the moved one is tested
         // next. With A, empty, C the list becomes A, C and n goes from 3 to 2. If the empty entry
         // is itself the last, it is copied onto itself and the loop ends. The order of the
         // rectangles is not kept.
         rects[i] = rects[--n];
         continue;
      }
      // Tested after the empty check, so an empty rectangle outside the surface is dropped and
      // does not refuse the command.
      if (!RectInside(r.x, r.y, r.w, r.h, extent)) {
         return REFUSE();
      }
      i++;
   }
   const uint32_t bpp = SVGA3dSurface_GetBytesPerPixel(d->format);
   for (size_t i = 0; i < n; i++) {
      QELSTAT_INC(SVGA_LogicOpsColorFill_Box);
      QELSTAT_INC(SVGA_LogicOpsColorFill_HW);
      // The width is widened before the product, so large fills do not wrap: 100 by 50 at 4 bytes
      // per pixel adds 20000.
      QELSTAT_ADD(SVGA_LogicOpsColorFill_Bytes, uint64_t(rects[i].w) * rects[i].h * bpp);
      QELSTAT_INC(SVGA_LogicOpsColorFill_NoSW);
      QELRenderOpsCall_LogicOpsColorFill(&dst, b.color, b.logicOp, b.rop3, &rects[i]);
   }
   (void)bpp;
   return REPLAY_STATUS_HANDLED;
}

uint32_t LogicOpsAlphaBlend(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayLogicOpsAlphaBlend>(body);
   QELRenderOpsImage src, dst;
   if (ImageSurface(b.src, &src) == nullptr || ImageSurface(b.dst, &dst) == nullptr) {
      return REFUSE();
   }
   const QELRenderOpsBox srcBox = Box(b.srcBox), dstBox = Box(b.dstBox), clip = Box(b.clip);
   QELSTAT_INC(SVGA_LogicOpsAlphaBlend_HW);
   QELRenderOpsCall_LogicOpsAlphaBlend(&src, &dst, b.alpha, 1, &srcBox, &dstBox, &clip);
   return REPLAY_STATUS_HANDLED;
}

// Blends a list of boxes using up to four images. The order of checks matters: images distinct,
// surfaces usable, gamma table consistent, then every box, and only after that the drawing.
uint32_t LogicOpsClearTypeBlend(const uint8_t *body, uint32_t length)
{
   auto b = Read<ReplayLogicOpsClearTypeBlend>(body);
   const ReplayImage *images[4] = {&b.tmp, &b.dst, &b.gammaSurf, &b.alphaSurf};
   // Compares each of the six pairs once, since j starts after i. An unused gamma surface takes
   // part too, but its id of -1 cannot match an image that passes the lookups below.
   for (uint32_t i = 0; i < 4; i++) {
      for (uint32_t j = i + 1; j < 4; j++) {
         if (SameImage(*images[i], *images[j])) {
            return REFUSE();
         }
      }
   }
   QELRenderOpsImage tmp, dst, gamma, alpha;
   QSVGASurface *t = ImageSurface(b.tmp, &tmp);
   QSVGASurface *d = ImageSurface(b.dst, &dst);
   QSVGASurface *a = ImageSurface(b.alphaSurf, &alpha);
   if (t == nullptr || d == nullptr || a == nullptr || !LogicSurfaceOk(t, 2) || !LogicSurfaceOk(d, 2) ||
       !LogicSurfaceOk(a, 2)) {
      return REFUSE();
   }
   // A gamma of -1 means no table, and then the guest must also send the empty image: id -1, face
   // 0, mip 0. Anything else would be a contradiction and is refused.
   if (b.gamma == -1) {
      if (b.gammaSurf.sid != kNoId || b.gammaSurf.face != 0 || b.gammaSurf.mip != 0) {
         return REFUSE();
      }
      gamma = {kNoId, 0, 0};
   } else {
      // The range is tested before the lookup, so a gamma of 16 is refused without loading the
      // table. The 512 by 16 by 1 size is that of the surface itself, not of the mip the image
      // names.
      QSVGASurface *g = b.gamma >= 0 && b.gamma <= 15 ? ImageSurface(b.gammaSurf, &gamma) : nullptr;
      if (g == nullptr || g->size.width != 512 || g->size.height != 16 || g->size.depth != 1) {
         return REFUSE();
      }
   }
   const SVGA3dSize tExtent = MipExtent(t, b.tmp.mip), dExtent = MipExtent(d, b.dst.mip),
                    aExtent = MipExtent(a, b.alphaSurf.mip);
   const uint32_t n = ReplayFifo_ElementCount(length, sizeof b, sizeof(ReplayBox));
   for (uint32_t i = 0; i < n; i++) {
      auto box = Read<ReplayBox>(body + sizeof b + i * sizeof(ReplayBox));
      const int64_t x = int32_t(box.x), y = int32_t(box.y);
      // The box must lie inside the destination, but for tmp only its size counts, not its
      // position: with a tmp 64 wide, w = 64 passes at any x the destination allows. The alpha
      // area is the box moved by the offsets: x = 3 with an offset of -5 gives -2 and is refused.
      if (!LogicBoxInside(box, dExtent) || box.w > tExtent.width || box.h > tExtent.height ||
          !RectInside(x + b.alphaOffsetX, y + b.alphaOffsetY, box.w, box.h, aExtent)) {
         return REFUSE();
      }
   }
   for (uint32_t i = 0; i < n; i++) {
      auto box = Read<ReplayBox>(body + sizeof b + i * sizeof(ReplayBox));
      const QELRenderOpsBox rbox = Box(box);
      QELSTAT_INC(SVGA_LogicOpsClearTypeBlend_HW);
      QELRenderOpsCall_LogicOpsClearTypeBlend(&tmp, &dst, &gamma, &alpha, b.gamma, b.color, b.color2,
                                              b.alphaOffsetX, b.alphaOffsetY, &rbox);
   }
   return REPLAY_STATUS_HANDLED;
}

// ---- pre-DX draw and clear ----

SVGA3dContext *DrawTarget(uint32_t cid)
{
   SVGA3dContext *c = SVGA_LookupContext(cid);
   if (c != nullptr && c->rendererId == -1) {
      SVGA_LoadContext(c);
   }
   return c;
}

// The renderer id of a buffer surface named by the guest (-1 stays -1);
// FALSE when the surface is missing.
bool RendererSid(uint32_t *sid)
{
   if (*sid == kNoId) {
      return true;
   }
   QSVGASurface *s = LoadedSurface(*sid);
   if (s == nullptr) {
      return false;
   }
   *sid = uint32_t(s->rendererHandle);
   return true;
}

// The body holds the fixed part, then the vertex declarations, the ranges and optionally one
// divisor per declaration. A single pointer walks these parts in that order, so the loops cannot
// be swapped. The ids are translated in local copies; the guest's body stays as it was.
uint32_t DrawPrimitives(const uint8_t *body, uint32_t length)
{
   auto b = Read<ReplayDrawPrimitives>(body);
   const uint64_t declBytes = uint64_t(b.numVertexDecls) * sizeof(ReplayVertexDecl);
   const uint64_t rangeBytes = uint64_t(b.numRanges) * sizeof(ReplayPrimitiveRange);
   // The declaration limit protects the two fixed arrays of 32. The products are made in 64 bits,
   // so a huge range count cannot wrap to a small size, and the length test bounds the count
   // before the vector is allocated.
   if (b.numVertexDecls > kMaxVertexDecls || sizeof b + declBytes + rangeBytes > length) {
      return REFUSE();
   }
   // Divisors count as present if there is room for the full set: three declarations need 12 more
   // bytes. With 8 bytes left over, they are ignored and the renderer gets null.
   const bool hasDivisors = sizeof b + declBytes + rangeBytes + uint64_t(b.numVertexDecls) * 4 <= length;
   ReplayVertexDecl decls[kMaxVertexDecls];
   uint32_t divisors[kMaxVertexDecls];
   std::vector<ReplayPrimitiveRange> ranges(b.numRanges);
   const uint8_t *at = body + sizeof b;
   bool transformed = false;
   for (uint32_t i = 0; i < b.numVertexDecls; i++, at += sizeof(ReplayVertexDecl)) {
      decls[i] = Read<ReplayVertexDecl>(at);
      // One matching declaration is enough to mark the whole draw as transformed.
      if (decls[i].usage == kUsagePositionT && decls[i].usageIndex == 0) {
         transformed = true;
      }
      if (!RendererSid(&decls[i].sid)) {
         return REFUSE();
      }
   }
   for (uint32_t i = 0; i < b.numRanges; i++, at += sizeof(ReplayPrimitiveRange)) {
      ranges[i] = Read<ReplayPrimitiveRange>(at);
      if (!RendererSid(&ranges[i].indexSid) || ranges[i].primType < 1 || ranges[i].primType > 6) {
         return REFUSE();
      }
   }
   if (hasDivisors) {
      for (uint32_t i = 0; i < b.numVertexDecls; i++, at += 4) {
         divisors[i] = Read<uint32_t>(at);
      }
   }
   SVGA3dContext *c = DrawTarget(b.cid);
   if (c == nullptr || c->rendererId == -1) {
      return REFUSE();
   }
   // Reached after the last check, so a refused draw is not counted and asks for no flush.
   ReplayFence_EnsureFlushPending();
   ReplayFence_CountDraw();
   QELReplay_DebugMarkerCommand();
   QELRenderOpsCall_DrawPrimitives(c->rendererId, &c->state, &c->dirty, b.numVertexDecls, decls,
                                   transformed, hasDivisors ? divisors : nullptr, b.numRanges,
                                   ranges.data());
   return REPLAY_STATUS_HANDLED;
}

// The context is checked before the flags, so a clear with no flags is still refused when its
// context is missing or cannot be loaded.
uint32_t Clear(const uint8_t *body, uint32_t length)
{
   auto b = Read<ReplayClear>(body);
   SVGA3dContext *c = DrawTarget(b.cid);
   if (c == nullptr || c->rendererId == -1) {
      return REFUSE();
   }
   if (b.flags == 0) {
      return REPLAY_STATUS_HANDLED;
   }
   const uint32_t n = ReplayFifo_ElementCount(length, sizeof b, sizeof(ReplayRect));
   std::vector<QELRenderOpsRect> rects(n);
   for (uint32_t i = 0; i < n; i++) {
      auto r = Read<ReplayRect>(body + sizeof b + i * sizeof(ReplayRect));
      rects[i] = {r.x, r.y, r.w, r.h};
   }
   QELRenderOpsCall_Clear(c->rendererId, &c->state, &c->dirty, b.flags, b.color, b.depth, b.stencil, n,
                          rects.data());
   return REPLAY_STATUS_HANDLED;
}

// A second command slot with the same body layout and the same effect as the ClearType blend; a
// change to that handler changes both.
uint32_t DeadClearTypeBlend(const uint8_t *body, uint32_t length)
{
   return LogicOpsClearTypeBlend(body, length);
}

// The third field is the minimum body length. The handlers read their fixed struct without testing
// the length themselves, so it must stay the size of the struct that the handler reads.
constexpr ReplayFifoCmdRegistration kLegacySurface[] = {
   {ReplayCmd_Slot(SVGA_3D_CMD_SURFACE_COPY), SurfaceCopy, sizeof(ReplaySurfaceCopy)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SURFACE_STRETCHBLT), SurfaceStretchBlt, sizeof(ReplaySurfaceStretchBlt)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_PRESENTBLT), DXPresentBlt, sizeof(ReplayDXPresentBlt)},
   {ReplayCmd_Slot(SVGA_3D_CMD_GENERATE_MIPMAPS), GenerateMipmaps, sizeof(ReplayGenerateMipmaps)},
   {ReplayCmd_Slot(SVGA_3D_CMD_LOGICOPS_BITBLT), LogicOpsBitBlt, sizeof(ReplayLogicOpsBitBlt)},
   {ReplayCmd_Slot(SVGA_3D_CMD_LOGICOPS_TRANSBLT), LogicOpsTransBlt, sizeof(ReplayLogicOpsTransBlt)},
   {ReplayCmd_Slot(SVGA_3D_CMD_LOGICOPS_STRETCHBLT), LogicOpsStretchBlt, sizeof(ReplayLogicOpsStretchBlt)},
   {ReplayCmd_Slot(SVGA_3D_CMD_LOGICOPS_COLORFILL), LogicOpsColorFill, sizeof(ReplayLogicOpsColorFill)},
   {ReplayCmd_Slot(SVGA_3D_CMD_LOGICOPS_ALPHABLEND), LogicOpsAlphaBlend, sizeof(ReplayLogicOpsAlphaBlend)},
   {ReplayCmd_Slot(SVGA_3D_CMD_LOGICOPS_CLEARTYPEBLEND), LogicOpsClearTypeBlend,
    sizeof(ReplayLogicOpsClearTypeBlend)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DEAD17), DeadClearTypeBlend, sizeof(ReplayLogicOpsClearTypeBlend)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DRAW_PRIMITIVES), DrawPrimitives, sizeof(ReplayDrawPrimitives)},
   {ReplayCmd_Slot(SVGA_3D_CMD_CLEAR), Clear, sizeof(ReplayClear)},
};

}  // namespace

std::span<const ReplayFifoCmdRegistration> LegacySurfaceRegistrations(void) { return kLegacySurface; }

}  // namespace replaycmd

bool QSVGASurface_CheckCopyStrict(const QSVGASurface *src, const QSVGASurface *dst,
                                  bool allowMultisampledDest, bool strict)
{
   const uint32_t sf = src->format, df = dst->format;
   if (sf == SVGA3D_BUFFER || df == SVGA3D_BUFFER || !SVGA3dSurface_IsCopyCompatible(sf, df)) {
      return false;
   }
   // Refused in either direction, even though the pair may have passed the compatibility test
   // above.
   if ((sf == SVGA3D_Z_D16 && df == SVGA3D_LUMINANCE16) || (sf == SVGA3D_LUMINANCE16 && df == SVGA3D_Z_D16)) {
      return false;
   }
   if ((src->surfaceFlags & QSVGA_SURFACE_MULTISAMPLE) != 0 ||
       (!allowMultisampledDest && (dst->surfaceFlags & QSVGA_SURFACE_MULTISAMPLE) != 0)) {
      return false;
   }
   // Callers that are not strict stop here; what follows narrows the answer further.
   if (!strict) {
      return true;
   }
   constexpr uint32_t kSpecial = SVGA3D_FMTDESC_COMPRESSED | SVGA3D_FMTDESC_PLANAR_YUV | SVGA3D_FMTDESC_2PLANE |
                                 SVGA3D_FMTDESC_3PLANE | SVGA3D_FMTDESC_YUV | SVGA3D_FMTDESC_MIXED |
                                 SVGA3D_FMTDESC_CX;
   if ((SVGA3dSurface_BlockDesc(sf) & kSpecial) != 0 || (SVGA3dSurface_BlockDesc(df) & kSpecial) != 0) {
      return false;
   }
   // The two lists differ on purpose of direction: format 20 is refused as a source but passes
   // this step as a destination, and 44 is the reverse.
   constexpr uint32_t kSignedSources[] = {20, 21, 27, 30, 31, 39, 55, 90, 95, 127, 130, 132};
   constexpr uint32_t kSignedDests[] = {44, 55, 90, 95, 127, 130, 132};
   if (std::find(std::begin(kSignedSources), std::end(kSignedSources), sf) != std::end(kSignedSources) ||
       std::find(std::begin(kSignedDests), std::end(kSignedDests), df) != std::end(kSignedDests)) {
      return false;
   }
   // Compares the surfaces, so a copy between two mips of one surface is refused as well.
   if (src == dst) {
      return false;
   }
   // Must come before the last test: a P8 pair is accepted whatever the destination is bound as.
   if (sf == SVGA3D_P8 && df == SVGA3D_P8) {
      return true;
   }
   return (dst->surfaceFlags & (QSVGA_SURFACE_BIND_RENDER_TARGET | QSVGA_SURFACE_BIND_DEPTH_STENCIL)) != 0;
}
