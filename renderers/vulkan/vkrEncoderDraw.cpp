// Checks and clear values of the draw and clear operations.
#include "renderers/vulkan/vkrEncoderDraw.h"

#include <cmath>
#include <cstring>

#include <vector>

#include "lib/svga/svga3dSurface.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderEmulated.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceMap.h"
#include "renderers/vulkan/vkrEncoderPrepare.h"
#include "renderers/vulkan/vkrEncoderVertex.h"
#include "platform/qelbase/log.h"

// Turns guest clear requests into Vulkan attachment clears and checks guest draw ranges before the
// GPU uses them. The pure helpers work on plain values, and the two encoder functions at the end
// feed them from the encoder's current state. A clear collects its attachments and clipped
// rectangles first, and only then prepares the attachments, opens the render pass and records one
// command. An indirect draw has its arguments read back to the CPU, then goes through the same
// kind of bounds check as a direct draw.
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumClears);

namespace {

float LinearToSRGB(float c)
{
   // Written as a negated test so that NaN, which fails every comparison, also gives 0.
   if (!(c > 0.0f)) {
      return 0.0f;
   }
   if (c >= 1.0f) {
      return 1.0f;
   }
   return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Converting a float outside the target's range to an integer is undefined in C++, so the value is
// cut to [lo, hi] first. The limits are doubles because a float cannot hold 4294967295 exactly.
int64_t SaturateToInt(float v, double lo, double hi)
{
   if (std::isnan(v)) {
      return 0;
   }
   double d = v;
   return static_cast<int64_t>(d < lo ? lo : (d > hi ? hi : d));
}

}  // namespace

// The range follows from the bit count: 8 unsigned bits give 0..255, so 300 becomes 255 and -5
// becomes 0; 8 signed bits give -128..127. With 32 unsigned bits the upper limit rounds up to
// 4294967296 as a float, which is why the caller saturates again when it converts to an integer.
float VKR_ClampClearValue(uint32_t signedness, uint32_t bits, float value)
{
   if (bits == 0) {
      return value;
   }
   if (std::isnan(value) || std::fpclassify(value) == FP_SUBNORMAL) {
      return 0.0f;
   }
   const double v = value;
   if (signedness == 3) {
      const double hi = std::ldexp(1.0, static_cast<int>(bits)) - 1.0;
      return static_cast<float>(v < 0.0 ? 0.0 : (v > hi ? hi : v));
   }
   const double lo = -std::ldexp(1.0, static_cast<int>(bits) - 1);
   const double hi = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
   return static_cast<float>(v < lo ? lo : (v > hi ? hi : v));
}

// The steps run in a fixed order: swizzle, sRGB encoding, then conversion to the channel type. The
// union member written must match the format, since Vulkan reads uint32, int32 or float32
// according to the attachment's format.
VkClearColorValue VKR_ClearColorValue(const VKRClearColorInputs &in, const uint32_t rgba[4])
{
   VkClearColorValue out;
   if (in.raw) {
      memcpy(out.uint32, rgba, sizeof out.uint32);
      return out;
   }
   float c[4];
   memcpy(c, rgba, sizeof c);
   float v[4];
   // Moves the guest's channels to where the view's format stores them. Code 9, for instance, puts
   // red in the first channel and alpha in the second, so (0.1, 0.2, 0.3, 0.4) becomes (0.1, 0.4,
   // 0, 0). Codes without a case keep their order.
   switch (in.swizzle) {
   case 1: v[0] = c[0], v[1] = c[1], v[2] = c[2], v[3] = 1.0f; break;
   case 2: v[0] = c[0], v[1] = 0.0f, v[2] = 0.0f, v[3] = 1.0f; break;
   case 3: v[0] = c[0], v[1] = c[1], v[2] = 0.0f, v[3] = 1.0f; break;
   case 9: v[0] = c[0], v[1] = c[3], v[2] = 0.0f, v[3] = 0.0f; break;
   case 10: v[0] = c[3], v[1] = 0.0f, v[2] = 0.0f, v[3] = 0.0f; break;
   case 11: v[0] = c[0], v[1] = c[1], v[2] = 1.0f, v[3] = c[3]; break;
   case 5:
   case 12:
   case 13: NOT_REACHED();
   default: memcpy(v, c, sizeof v); break;
   }
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(in.viewFormat);
   const uint32_t flags = d != nullptr ? d->blockDesc : 0;
   const uint32_t surfaceFlags = SVGA3dSurface_BlockDesc(in.surfaceFormat);
   // Encodes by hand only when the view is sRGB and the surface beneath it is not. Alpha is left
   // out because sRGB formats store it linearly.
   if (in.convertSRGB && (flags & SVGA3D_FMTDESC_SRGB) && !(surfaceFlags & SVGA3D_FMTDESC_SRGB)) {
      for (int i = 0; i < 3; i++) {
         v[i] = LinearToSRGB(v[i]);
      }
   }
   if (d != nullptr && (SVGA3dSurface_IsPureUint(flags) || SVGA3dSurface_IsPureSint(flags))) {
      const uint32_t s = SVGA3dSurface_IsPureUint(flags) ? 3 : 2;
      const uint8_t bits[4] = {d->bitDepth.red, d->bitDepth.green, d->bitDepth.blue,
                               d->bitDepth.alpha};
      for (int i = 0; i < 4; i++) {
         v[i] = VKR_ClampClearValue(s, bits[i], v[i]);
         // Integer targets take the value as an integer; a channel the
         // format lacks keeps any value, converted without overflow.
         if (s == 3) {
            out.uint32[i] = static_cast<uint32_t>(SaturateToInt(v[i], 0.0, 4294967295.0));
         } else {
            out.int32[i] = static_cast<int32_t>(SaturateToInt(v[i], -2147483648.0, 2147483647.0));
         }
      }
      return out;
   }
   // Only NaN is replaced here; values outside the normalized range are passed on as they are.
   if (flags & SVGA3D_FMTDESC_NORM) {
      for (float &x : v) {
         if (std::isnan(x)) {
            x = 0.0f;
         }
      }
   }
   memcpy(out.float32, v, sizeof v);
   return out;
}

// With both clear flags set, view flags 0xC give depth and stencil, while 0xE give depth alone
// because stencil is read-only there.
VkImageAspectFlags VKR_ClearDepthStencilAspects(uint32_t clearFlags, uint32_t viewFlags)
{
   const bool depth = (clearFlags & 0x2) != 0;
   const bool stencil = (clearFlags & 0x4) != 0;
   // One masked compare tests two things: the stencil bit is present and its read-only bit is
   // clear.
   const bool stencilWritable = (viewFlags & 0xA) == 0x8;
   const bool depthWritable = (viewFlags & 0x1) == 0;
   VkImageAspectFlags a = 0;
   if (depth && depthWritable) {
      a |= VK_IMAGE_ASPECT_DEPTH_BIT;
   }
   if (stencil && stencilWritable) {
      a |= VK_IMAGE_ASPECT_STENCIL_BIT;
   }
   return a;
}

// The far edges are computed before the origin is clamped, so a negative origin shortens the
// rectangle instead of shifting it: x = -10 with width 30 leaves 0..20.
bool VKR_ClipClearRect(const VKRGuestRect &in, uint32_t fbWidth, uint32_t fbHeight, VkRect2D *out)
{
   // Ends in 64 bits: x + width near 2^32 is cut, never wrapped.
   int64_t x0 = in.x, y0 = in.y;
   int64_t x1 = x0 + in.width, y1 = y0 + in.height;
   if (x0 >= static_cast<int64_t>(fbWidth) || y0 >= static_cast<int64_t>(fbHeight)) {
      return false;
   }
   x0 = x0 < 0 ? 0 : x0;
   y0 = y0 < 0 ? 0 : y0;
   x1 = x1 > fbWidth ? fbWidth : x1;
   y1 = y1 > fbHeight ? fbHeight : y1;
   if (x1 <= x0 || y1 <= y0) {
      return false;
   }
   out->offset = {static_cast<int32_t>(x0), static_cast<int32_t>(y0)};
   out->extent = {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)};
   return true;
}

// The end index and the byte length must each fit in 32 bits. First 6 and count 3 with 2-byte
// indices need 18 bytes, so at offset 4 the buffer must hold at least 22. A count of 0 gets no
// exemption here; a caller that wants one tests for it beforehand.
bool VKR_IndexedDrawInBounds(uint32_t first, uint32_t count, uint32_t indexSize, uint64_t offset,
                             uint64_t bufferSize)
{
   const uint64_t end = static_cast<uint64_t>(first) + count;
   if (end > UINT32_MAX) {
      return false;
   }
   const uint64_t bytes = end * indexSize;
   if (bytes > UINT32_MAX) {
      return false;
   }
   return offset + bytes <= bufferSize;
}

bool VKR_VertexDrawInBounds(const VKRVertexBoundsInputs &in, uint32_t firstVertex,
                            uint32_t vertexCount, uint32_t firstInstance, uint32_t instanceCount)
{
   const VKRPipelineKey &k = *in.key;
   for (uint32_t a = 0; a < k.vertexAttributeCount; a++) {
      const uint32_t b = k.vertexAttributes[a].binding;
      // The range test must come first, as it guards the array read. Bindings without a buffer are
      // skipped, not failed.
      if (b >= VKR_MAX_VERTEX_BINDINGS || in.bufferSizes[b] == 0) {
         continue;
      }
      // For stride 16, base offset 12 and a 4-byte format, vertices 2 to 4 need 4 * 16 + 12 + 4 =
      // 80 bytes when the binding's own offset is 0.
      if (!VKR_VertexAttributeInBounds(k, a, in.bufferSizes[b], in.appOffsets[b],
                                       in.baseOffsets[a], in.formatSizes[a], firstVertex,
                                       vertexCount, firstInstance, instanceCount)) {
         return false;
      }
   }
   return true;
}

bool VKR_IndirectArgsFit(uint64_t offset, uint32_t argBytes, uint64_t size)
{
   // The subtraction cannot wrap because offset <= size is tested before it. With 64 bytes, 20
   // bytes of arguments fit at offset 44 but not at 48.
   return offset % 4 == 0 && offset <= size && size - offset >= argBytes;
}

// A null rgba skips the colour targets. When numRects is not 0, rects must point to that many
// rectangles.
void VKR_CommandEncoder_ClearAttachments(VKRCommandEncoder *enc, uint32_t flags,
                                         const uint32_t *rgba, uint32_t stencil,
                                         uint32_t numRects, const VKRGuestRect *rects,
                                         float depth)
{
   VKR_CommandEncoder_GetCommandBuffer(enc);
   enc->shimDirty |= VKR_SHIMDIRTY_RENDER_TARGETS;
   // The clear moves the attachments and the feedback marks: the next draw
   // prepares in full.
   enc->drawPrepared = false;
   VKREncoderState *st = &enc->current;
   const VKRDevice *dev = enc->dev;
   // Room for every colour target plus one combined depth-stencil entry.
   VkClearAttachment att[VKR_MAX_COLOR_TARGETS + 1];
   uint32_t numAtt = 0;
   if ((flags & VKR_CLEAR_COLOR) && rgba != nullptr) {
      const bool convert = dev->vendor.amdDriver && dev->props.driverVersion <= 8388902 &&
                           VKR_CommandEncoder_UsesDynamicRendering(enc);
      for (uint32_t i = 0; i < st->numRenderTargets; i++) {
         const VKRResourceView *v = st->renderTargets[i];
         if (v == nullptr) {
            continue;
         }
         VKRClearColorInputs in{v->swizzle, v->format, v->surface->format, convert,
                                (flags & VKR_CLEAR_RAW_COLOR) != 0};
         VkClearAttachment &a = att[numAtt++];
         a.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
         // The slot number, not the position in att: with slot 0 empty, att[0] refers to slot 1.
         a.colorAttachment = i;
         a.clearValue.color = VKR_ClearColorValue(in, rgba);
      }
   }
   if ((flags & (VKR_CLEAR_DEPTH | VKR_CLEAR_STENCIL)) && st->depthStencilView != nullptr) {
      VkImageAspectFlags aspects = VKR_ClearDepthStencilAspects(flags, st->dsReadOnlyFlags);
      if (aspects != 0) {
         VkClearAttachment &a = att[numAtt++];
         a.aspectMask = aspects;
         a.colorAttachment = 0;
         // Clamps to 0..1, and NaN ends up as 0 because the first comparison fails.
         a.clearValue.depthStencil.depth = depth > 0.0f ? (depth < 1.0f ? depth : 1.0f) : 0.0f;
         a.clearValue.depthStencil.stencil = stencil & 0xFF;
      }
   }
   if (numAtt == 0) {
      return;
   }
   QELSTAT_INC(VKR_CommandEncoder_NumClears);
   VkClearRect fixed[8];
   std::vector<VkClearRect> more;
   VkClearRect *out = fixed;
   const VKRGuestRect whole{0, 0, st->fbWidth, st->fbHeight};
   if (numRects == 0) {
      rects = &whole;
      numRects = 1;
   }
   // Up to eight rectangles stay on the stack. The vector is declared outside this block because
   // out points into it until the command is recorded.
   if (numRects > 8) {
      more.resize(numRects);
      out = more.data();
   }
   uint32_t kept = 0;
   for (uint32_t i = 0; i < numRects; i++) {
      VkRect2D r;
      if (VKR_ClipClearRect(rects[i], st->fbWidth, st->fbHeight, &r)) {
         // Clipped-away rectangles leave no gap, and each kept one covers all framebuffer layers
         // from layer 0.
         out[kept++] = {r, 0, st->fbLayers};
      }
   }
   if (kept == 0) {
      return;
   }
   st->feedbackTargets = 0;
   // Preparation and the emulated-view copies come before the render pass begins, since Vulkan
   // forbids copy commands inside one. The clear itself must be recorded inside.
   VKR_CommandEncoder_PrepareAttachments(enc);
   if (st->emulatedViewPending) {
      VKR_CommandEncoder_CopyToEmulatedViews(enc, true);
   }
   VKR_CommandEncoder_BeginRenderingForDraw(enc, true);
   if (!enc->renderPassActive) {
      return; // no render pass for these attachments (warned)
   }
   VK.CmdClearAttachments(enc->activeBuffer->cmdBuffer, numAtt, att, kept, out);
}

// Returns false when no argument buffer is bound or the arguments do not fit in it, before
// anything is mapped.
bool VKR_CommandEncoder_CheckIndirectBounds(VKRCommandEncoder *enc, bool indexed,
                                            uint64_t indexOffset, uint64_t indexBufferSize)
{
   VKREncoderState *st = &enc->current;
   VKRSurface *args = st->drawIndirectBuffer;
   const uint32_t bytes = indexed ? VKR_INDIRECT_DRAW_INDEXED_BYTES : VKR_INDIRECT_DRAW_BYTES;
   if (args == nullptr || !VKR_IndirectArgsFit(st->drawIndirectOffset, bytes, args->width)) {
      return false;
   }
   // The arguments as the GPU will read them: the map waits for its writes.
   QELRenderOpsMapping m{};
   m.image = {args->id, 0, 0};
   m.box = {st->drawIndirectOffset, 0, 0, bytes, 1, 1};
   m.asyncBufferId = -1;
   VKR_Surface_MapImage(enc->dev, args, &m, 0);
   uint32_t a[5] = {};
   if (m.data != nullptr) {
      // Copied out so that the surface can be unmapped before the checks. For a non-indexed draw
      // only four of the five words are filled.
      memcpy(a, m.data, bytes);
   }
   VKR_Surface_UnmapImage(enc->dev, args, &m);
   bool ok;
   if (indexed) {
      // {index count, instance count, first index, vertex offset, first instance}
      const uint32_t indexSize = st->indexType == VK_INDEX_TYPE_UINT32 ? 4 : 2;
      // An index count of 0 reads no indices, so it passes whatever the first index is.
      ok = a[0] == 0 || VKR_IndexedDrawInBounds(a[2], a[0], indexSize, indexOffset, indexBufferSize);
      if (!ok) {
         Warning("Vulkan Renderer: Indirect indexed draw out of bounds (first=%u, count=%u, "
                 "indexBufferSize=%u)\n",
                 a[2], a[0], static_cast<uint32_t>(indexBufferSize));
      }
   } else {
      // {vertex count, instance count, first vertex, first instance}
      ok = VKR_CommandEncoder_CheckVertexBounds(enc, a[2], a[0], a[3], a[1]);
      if (!ok) {
         Warning("Vulkan Renderer: Indirect draw command out of bounds (first=%u, count=%u)\n",
                 a[2], a[0]);
         VKR_CommandEncoder_DumpVertexInput(enc);
      }
   }
   return ok;
}
