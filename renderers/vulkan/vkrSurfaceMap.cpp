// Maps and unmaps of surfaces: staged surfaces in place, host-visible
// buffers directly, everything else through staging memory with the
// conversions between the guest's texel layout and the stored one. A
// surface without storage maps to zeroed scratch memory whose writes are
// dropped.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceMap.h"

// Gives the CPU a pointer to a box of a surface and, on unmap, carries its writes back.
// VKR_Surface_MapImage clamps the box, picks one of four kinds of map and keeps the details in a
// private record in gMaps, which unmap looks up by the address of the caller's mapping, so both
// calls must get the same object. On the staging path an image is read back, its depth and stencil
// are merged, and then its layout is converted. Unmap undoes these steps in reverse order and
// uploads, but only when the map was made for writing or discarding.
QELSTAT_DEFINE_TIMER(VKR_Surface_MapImage);
QELSTAT_DEFINE_TIMER(VKR_Surface_UnmapImage);
QELSTAT_DEFINE_TIMER(VKR_Surface_ReadbackConversion);
QELSTAT_DEFINE_TIMER(VKR_Surface_WritebackConversion);

namespace {

// The kind decides what unmap owes: nothing for staged and scratch maps, a flush and an unmap for
// direct ones, and an upload or a release of the staging memory for the rest.
enum MapKind : uint8_t { MAP_STAGED, MAP_DIRECT, MAP_STAGING, MAP_SCRATCH };

// Allocated zero-filled, so a null conversion pointer means that the caller works on the staging
// bytes themselves. The box is filled in for direct and staging maps only.
struct MapPrivate {
   MapKind kind;
   uint32_t flags;
   VKRStagingAllocation staging;
   uint8_t *conversion; // guest layout, when it differs from the stored one
   uint8_t *scratch;
   VKRUtilBox box;      // clamped, in texels (bytes for buffers)
   uint64_t guestRowPitch, guestSlicePitch, guestSize;
   uint64_t storedRowPitch, storedSlicePitch, storedSize;
   uint64_t stencilOffset; // 0: no stencil plane
   uint8_t *directBase;
};

// Holds one record for each open map. The key is the mapping's address, so a mapping must not be
// moved or copied to another object before it is unmapped.
std::unordered_map<const QELRenderOpsMapping *, MapPrivate *> gMaps;

bool IsD24S8Family(uint32_t f)
{
   return f == SVGA3D_Z_D24S8 || f == SVGA3D_Z_D24S8_INT;
}
bool IsD24X8Family(uint32_t f)
{
   return f == SVGA3D_Z_D24X8 || f == SVGA3D_Z_DF24;
}
bool IsR32G8X24Family(uint32_t f)
{
   // A range test, right only while the family's enum values stay consecutive; IsR24G8Family
   // depends on the same.
   return f >= SVGA3D_R32G8X24_TYPELESS && f <= SVGA3D_X32_G8X24_UINT;
}
bool IsR24G8Family(uint32_t f)
{
   return f >= SVGA3D_R24G8_TYPELESS && f <= SVGA3D_X24_G8_UINT;
}
// In these formats one 32-bit guest word covers two texels, while the stored image holds a whole
// word for each texel. ConvertLayout handles them itself instead of using the blit.
bool IsPairFormat(uint32_t f)
{
   return f == SVGA3D_R8G8_B8G8_UNORM || f == SVGA3D_G8R8_G8B8_UNORM;
}

uint64_t CeilDiv(uint64_t a, uint64_t b)
{
   return (a + b - 1) / b;
}

const SVGA3dFormatDesc &DescOf(uint32_t format)
{
   // Unknown formats, and those without a byte size, share this descriptor, so callers can use the
   // result without a null check.
   static constexpr SVGA3dFormatDesc kNone{0, 0, 1, 1, 1, 1, 1, {}, {}};
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   return d != nullptr && d->bytesPerBlock != 0 ? *d : kNone;
}

// Pitches of a tightly packed box of a format (64 bits).
void TightLayout(uint32_t format, const VKRUtilBox &b, uint64_t *row, uint64_t *slice,
                 uint64_t *size)
{
   const SVGA3dFormatDesc &d = DescOf(format);
   *row = CeilDiv(b.w, d.blockWidth) * d.pitchBytesPerBlock;
   // Rows are counted in blocks: a 10 x 6 box of 16-byte 4 x 4 blocks has 2 rows of 48 bytes, 96
   // bytes a slice.
   uint64_t rows = CeilDiv(b.h, d.blockHeight);
   *slice = *row * rows;
   if (SVGA3dSurface_IsPlanar(d.blockDesc)) {
      // A block row holds two luma rows; the chroma planes after the luma
      // plane take one more row of the same bytes: three per block row.
      *slice = *slice * 3;
   }
   *size = *slice * b.d;
}

// The box clamped to the mip, widened to whole blocks of the guest format.
VKRUtilBox ClampBox(const VKRSurface *s, uint32_t mip, const QELRenderOpsBox &box)
{
   uint64_t mw, mh, md;
   // A buffer is treated as a single row of bytes, so its box is not widened to blocks.
   if (VKR_Surface_IsBuffer(s)) {
      mw = s->width;
      mh = md = 1;
   } else {
      mw = VKR_Surface_MipWidth(s, mip);
      mh = VKR_Surface_MipHeight(s, mip);
      md = VKR_Surface_MipDepth(s, mip);
   }
   const SVGA3dFormatDesc &d = DescOf(s->format);
   auto axis = [](uint64_t o, uint64_t e, uint64_t limit, uint64_t block, int32_t *outO,
                  uint32_t *outE) {
      // The start rounds down to a block and the end rounds up, but not past the mip. With blocks
      // of 4 and a limit of 10, offset 5 and extent 6 become offset 4 and extent 6. The sums are
      // 64 bits wide, so an extent of 0xFFFFFFFF, meaning the whole mip, does not wrap.
      uint64_t lo = std::min(o, limit) / block * block;
      uint64_t hi = std::min(CeilDiv(std::min(o + e, limit), block) * block, limit);
      *outO = static_cast<int32_t>(lo);
      *outE = static_cast<uint32_t>(hi > lo ? hi - lo : 0);
   };
   VKRUtilBox b{};
   uint64_t bw = VKR_Surface_IsBuffer(s) ? 1 : d.blockWidth;
   uint64_t bh = VKR_Surface_IsBuffer(s) ? 1 : d.blockHeight;
   axis(box.x, box.w, mw, bw, &b.x, &b.w);
   axis(box.y, box.h, mh, bh, &b.y, &b.h);
   axis(box.z, box.d, md, 1, &b.z, &b.d);
   return b;
}

}  // namespace

// Tells whether the guest needs a buffer of its own beside the staging data. Depth-stencil
// repacking is separate: it happens in place in the staging data, whatever the answer here.
bool VKR_Surface_MapNeedsConversion(const VKRSurface *s)
{
   if (s->format == s->storedAs || s->storedAs == SVGA3D_R8_UNORM) {
      return false;
   }
   // These two typeless formats, when held in a 32-bit integer image, are mapped with their stored
   // bytes unchanged.
   return !((s->format == SVGA3D_B8G8R8A8_TYPELESS || s->format == SVGA3D_B8G8R8X8_TYPELESS) &&
            s->vkFormat == VK_FORMAT_R32_UINT);
}

namespace {

bool NeedsConversion(const VKRSurface *s) { return VKR_Surface_MapNeedsConversion(s); }

uint32_t Typed(uint32_t format)
{
   return SVGA3dSurface_TypelessToTyped(format, true);
}

// In place in the staging data, stored layout to guest words.
void ReadbackDepthStencil(const VKRSurface *s, uint8_t *data, uint64_t texels,
                          uint64_t stencilOffset)
{
   // The stored format is tested, not the guest's, because this runs before ConvertLayout and sees
   // the data as the image holds it.
   uint32_t f = s->storedAs;
   auto *words = reinterpret_cast<uint32_t *>(data);
   const uint8_t *stencil = data + stencilOffset;
   if (IsD24S8Family(f) && stencilOffset != 0) {
      for (uint64_t i = 0; i < texels; i++) {
         // The guest keeps depth in the upper 24 bits: depth 0x123456 with stencil 0x7F becomes
         // 0x1234567F.
         words[i] = (words[i] << 8) | stencil[i];
      }
   } else if (IsD24X8Family(f)) {
      for (uint64_t i = 0; i < texels; i++) {
         words[i] <<= 8;
      }
   } else if (IsR24G8Family(f) && stencilOffset != 0) {
      for (uint64_t i = 0; i < texels; i++) {
         // Here stencil is the top byte, giving 0x7F123456 for the same values. The mask clears
         // that byte first, since Vulkan leaves it undefined in a copy of 24-bit depth.
         words[i] = (words[i] & 0xFFFFFFu) | (uint32_t{stencil[i]} << 24);
      }
   } else if (IsR32G8X24Family(f) && stencilOffset != 0) {
      // The texels grow from 4 to 8 bytes and run over the stencil plane, so it is saved first.
      // With 4 texels, stencil sits at bytes 16 to 19 and the guest words end up filling bytes 0
      // to 31.
      std::vector<uint8_t> plane(stencil, stencil + texels);
      // Walks from the last texel down, because texel i expands into words 2i and 2i + 1. Going
      // up, texel 1 would overwrite the depths of texels 2 and 3 before they were read.
      for (uint64_t i = texels; i-- > 0;) {
         uint32_t depth = words[i];
         words[2 * i] = depth;
         words[2 * i + 1] = plane[i];
      }
   }
}

// The inverse, in place: guest words to the stored depth plane and stencil plane.
void WritebackDepthStencil(const VKRSurface *s, uint8_t *data, uint64_t texels,
                           uint64_t stencilOffset)
{
   uint32_t f = s->storedAs;
   auto *words = reinterpret_cast<uint32_t *>(data);
   uint8_t *stencil = data + stencilOffset;
   if (IsD24S8Family(f) && stencilOffset != 0) {
      for (uint64_t i = 0; i < texels; i++) {
         // Stencil has to be taken before the shift, which drops the low byte.
         stencil[i] = static_cast<uint8_t>(words[i]);
         words[i] >>= 8;
      }
   } else if (IsD24X8Family(f)) {
      for (uint64_t i = 0; i < texels; i++) {
         words[i] >>= 8;
      }
   } else if (IsR24G8Family(f) && stencilOffset != 0) {
      for (uint64_t i = 0; i < texels; i++) {
         stencil[i] = static_cast<uint8_t>(words[i] >> 24);
         words[i] &= 0xFFFFFFu;
      }
   } else if (IsR32G8X24Family(f) && stencilOffset != 0) {
      // The stencil plane's place still holds guest words not yet read, so the bytes are gathered
      // aside and copied in last. Going up is right here: word i is written only once word 2i has
      // been read.
      std::vector<uint8_t> plane(texels);
      for (uint64_t i = 0; i < texels; i++) {
         plane[i] = static_cast<uint8_t>(words[2 * i + 1]);
         words[i] = words[2 * i];
      }
      memcpy(stencil, plane.data(), texels);
   }
}

uint32_t SwapHalves(uint32_t w)
{
   // Swaps the two bytes within each 16-bit half, not the halves themselves: 0x11223344 becomes
   // 0x22114433. Applying it twice gives the word back, so one function serves both directions.
   return ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
}

// Stored (staging) to guest (conversion buffer) and back.
void ConvertLayout(const VKRSurface *s, const MapPrivate &p, bool toGuest)
{
   const VKRUtilBox &b = p.box;
   uint8_t *stored = p.staging.cpu;
   uint8_t *guest = p.conversion;
   if (IsPairFormat(s->format)) {
      bool swap = s->format == SVGA3D_G8R8_G8B8_UNORM;
      // An odd width still needs a word for its last texel: 3 texels make 2 pairs.
      uint64_t pairs = CeilDiv(b.w, 2);
      for (uint64_t z = 0; z < b.d; z++) {
         for (uint64_t y = 0; y < b.h; y++) {
            auto *g = reinterpret_cast<uint32_t *>(guest + z * p.guestSlicePitch +
                                                   y * p.guestRowPitch);
            auto *t = reinterpret_cast<uint32_t *>(stored + z * p.storedSlicePitch +
                                                   y * p.storedRowPitch);
            for (uint64_t i = 0; i < pairs; i++) {
               if (toGuest) {
                  // The first texel of a pair supplies the guest word; the second is not read.
                  g[i] = swap ? SwapHalves(t[2 * i]) : t[2 * i];
               } else {
                  uint32_t w = swap ? SwapHalves(g[i]) : g[i];
                  t[2 * i] = w;
                  // Both texels of a pair receive the same word. At width 3 the last pair has only
                  // texel 2, and the test keeps the write inside the box.
                  if (2 * i + 1 < b.w) {
                     t[2 * i + 1] = w;
                  }
               }
            }
         }
      }
      return;
   }
   // P8 goes to the blit as R8_UNORM on either side, so its bytes are handled as plain 8-bit
   // values. Other typeless formats are first given a typed form.
   SVGA3dBltImage storedImg{Typed(s->storedAs == SVGA3D_P8 ? SVGA3D_R8_UNORM : s->storedAs),
                            b.w,
                            b.h,
                            b.d,
                            static_cast<uint32_t>(p.storedRowPitch),
                            static_cast<uint32_t>(p.storedSlicePitch),
                            stored};
   SVGA3dBltImage guestImg{Typed(s->format == SVGA3D_P8 ? SVGA3D_R8_UNORM : s->format),
                           b.w,
                           b.h,
                           b.d,
                           static_cast<uint32_t>(p.guestRowPitch),
                           static_cast<uint32_t>(p.guestSlicePitch),
                           guest};
   SVGA3dBltBox box{0, 0, 0, b.w, b.h, b.d, 0, 0, 0};
   if (toGuest) {
      SVGA3dBlt_Image(&storedImg, &guestImg, &box);
   } else {
      SVGA3dBlt_Image(&guestImg, &storedImg, &box);
   }
}

void Fill(QELRenderOpsMapping *m, const VKRSurface *s, const VKRUtilBox &b, uint64_t rowPitch,
          uint64_t slicePitch, void *data)
{
   m->format = s->format;
   // The caller gets the clamped box back, which can differ from the one requested, and the data
   // pointer addresses its first texel.
   m->box = {static_cast<uint32_t>(b.x), static_cast<uint32_t>(b.y), static_cast<uint32_t>(b.z),
             b.w, b.h, b.d};
   m->width = b.w;
   m->height = b.h;
   m->depth = b.d;
   m->rowPitch = static_cast<uint32_t>(rowPitch);
   m->slicePitch = static_cast<uint32_t>(slicePitch);
   m->data = data;
}

MapPrivate *NewPrivate(QELRenderOpsMapping *m, MapKind kind, uint32_t flags)
{
   auto *p = static_cast<MapPrivate *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANBUFFERS, 1, sizeof(MapPrivate)));
   p->kind = kind;
   p->flags = flags;
   gMaps[m] = p;
   return p;
}

// Releases the CPU buffers and the record only. Staging memory must already have been uploaded or
// released by the caller.
void FreePrivate(QELRenderOpsMapping *m, MapPrivate *p)
{
   gMaps.erase(m);
   QELMM_Free(QELMM_POOL_VULKANBUFFERS, p->conversion);
   QELMM_Free(QELMM_POOL_VULKANBUFFERS, p->scratch);
   QELMM_Free(QELMM_POOL_VULKANBUFFERS, p);
}

void MapScratch(QELRenderOpsMapping *m, const VKRSurface *s, const VKRUtilBox &b, uint32_t flags)
{
   static LogThrottle throttle;
   WarningThrottled(&throttle, "Vulkan Renderer: Map of surface %u, which has no storage.\n",
                    s->id);
   uint64_t row, slice, size;
   TightLayout(s->format, b, &row, &slice, &size);
   MapPrivate *p = NewPrivate(m, MAP_SCRATCH, flags);
   // Zero-filled so that reads see zeros, and at least 16 bytes so that an empty box does not ask
   // for an allocation of size 0.
   p->scratch = static_cast<uint8_t *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANBUFFERS, 1, std::max<uint64_t>(size, 16)));
   Fill(m, s, b, row, slice, p->scratch);
}

}  // namespace

bool VKR_Surface_CanMapDirectly(VKRDevice *dev, const VKRSurface *s)
{
   // The GPU must have finished the buffer's last use, because a direct map neither waits nor
   // copies. When any of these tests fails, a buffer with storage goes through staging instead.
   return VKR_Surface_IsBuffer(s) && s->buffer != VK_NULL_HANDLE &&
          (s->memoryFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) &&
          QELConfig.qel_vk_enableDirectBufferMapping &&
          VKR_CommandEncoder_HasSequencePassed(dev->encoder, s->lastUseSequence, true);
}

void VKR_Surface_MapImage(VKRDevice *dev, VKRSurface *s, QELRenderOpsMapping *m, uint32_t flags)
{
   QELSTAT_SCOPED_TIMER(VKR_Surface_MapImage);
   VKRCommandEncoder *enc = dev->encoder;
   uint32_t mip = m->image.mip, face = m->image.face;
   VKRUtilBox b = ClampBox(s, mip, m->box);
   // Multisampled images cannot be copied to or from memory: their maps
   // are scratch too (their samples move through the multisample transfers).
   if (!VKR_Surface_HasStorage(s) || mip >= std::max<uint32_t>(s->numMips, 1) ||
       face >= std::max<uint32_t>(s->arraySize, 1) || s->numSamples > 1) {
      // The limits above are at least 1, so a surface that records 0 mips or layers can still map
      // its first one.
      MapScratch(m, s, b, flags);
      return;
   }
   if (VKR_Surface_IsStagedSurface(s)) {
      // Waits for the GPU's last use of the surface, since the pointer leads straight into its
      // buffer. With NOWAIT the caller has to keep clear of bytes the GPU may still be using.
      if (!(flags & QELRO_MAP_NOWAIT)) {
         VKR_CommandEncoder_SyncToSequence(enc, s->lastUseSequence,
                                           (flags & QELRO_MAP_WRITE) ? VKR_SYNC_MapSurfaceWrite
                                                                     : VKR_SYNC_MapSurfaceRead);
      }
      SVGA3dBox box{static_cast<uint32_t>(b.x), static_cast<uint32_t>(b.y),
                    static_cast<uint32_t>(b.z), b.w, b.h, b.d};
      uint64_t offset = 0, row = 0, slice = 0;
      VKR_Surface_StagedBoxOffset(s, box, face, mip, &offset, &row, &slice);
      Fill(m, s, b, row, slice, s->stagedAddress + offset);
      NewPrivate(m, MAP_STAGED, flags);
      return;
   }
   if (VKR_Surface_CanMapDirectly(dev, s)) {
      MapPrivate *p = NewPrivate(m, MAP_DIRECT, flags);
      p->box = b;
      p->directBase = static_cast<uint8_t *>(VKR_Memory_Map(dev, &s->allocation));
      // The box is in bytes and has a single row, so its width serves as both pitches.
      Fill(m, s, b, b.w, b.w, p->directBase + b.x);
      return;
   }
   MapPrivate *p = NewPrivate(m, MAP_STAGING, flags);
   p->box = b;
   TightLayout(s->format, b, &p->guestRowPitch, &p->guestSlicePitch, &p->guestSize);
   // Buffers are measured as plain bytes, whatever format the surface carries.
   uint32_t storedFormat = VKR_Surface_IsBuffer(s) ? SVGA3D_BUFFER : s->storedAs;
   TightLayout(storedFormat, b, &p->storedRowPitch, &p->storedSlicePitch, &p->storedSize);
   VkFormat vkFormat = static_cast<VkFormat>(s->vkFormat);
   VkImageAspectFlags aspect =
      VKR_Surface_IsBuffer(s) ? 0 : VKR_Format_AspectMask(vkFormat, s->format);
   uint64_t texels = uint64_t{b.w} * b.h;
   if ((aspect & VK_IMAGE_ASPECT_DEPTH_BIT) && (aspect & VK_IMAGE_ASPECT_STENCIL_BIT)) {
      // The stencil plane follows 4 bytes a texel of depth.
      p->stencilOffset = texels * 4;
      // Room for both planes, 5 bytes a texel. A 4 x 4 box has stencil at 64 and needs at least 80
      // bytes; a format with 8-byte guest texels already asks for 128, which the in-place
      // expansion fills.
      p->storedSize = std::max(p->storedSize, texels * 5);
   }
   if (VKR_Format_PlaneCount(vkFormat) > 1) {
      p->storedSize += 16;
   }
   // The staging allocator takes a 32-bit size. The record is freed before MapScratch makes its
   // own for the same mapping; in the other order, FreePrivate would erase the new entry.
   if (p->storedSize == 0 || p->storedSize > 0xFFFFFFFFu) {
      FreePrivate(m, p);
      MapScratch(m, s, b, flags);
      return;
   }
   // Vulkan wants the buffer offset of an image copy to be a multiple of the texel size, and 16 is
   // not a multiple of 12.
   VKR_CommandEncoder_AllocStaging(enc, s->bytesPerBlock == 12 ? 12 : 16,
                                   static_cast<uint32_t>(p->storedSize), &p->staging);
   bool discard = (flags & QELRO_MAP_DISCARD) != 0;
   // A discarding map skips the readback, yet unmap uploads the whole box, so the caller should
   // write all of it.
   if (!discard) {
      if (VKR_Surface_IsBuffer(s)) {
         VKR_CommandEncoder_ReadbackBuffer(enc, &p->staging, s, b.x, b.w);
      } else {
         VKRImageRegion r{mip, face, b, 0, 0, 0};
         VKR_CommandEncoder_ReadbackImage(enc, &p->staging, s, r);
      }
   }
   void *data = p->staging.cpu;
   uint64_t row = p->storedRowPitch, slice = p->storedSlicePitch;
   if (!VKR_Surface_IsBuffer(s) && NeedsConversion(s)) {
      p->conversion = static_cast<uint8_t *>(
         QELMM_SafeCalloc(QELMM_POOL_VULKANBUFFERS, 1, std::max<uint64_t>(p->guestSize, 16)));
      data = p->conversion;
      row = p->guestRowPitch;
      slice = p->guestSlicePitch;
   }
   if (!discard && !VKR_Surface_IsBuffer(s)) {
      QELSTAT_SCOPED_TIMER(VKR_Surface_ReadbackConversion);
      // Depth and stencil are merged first, because ConvertLayout expects whole texels in the
      // staging data.
      ReadbackDepthStencil(s, p->staging.cpu, texels, p->stencilOffset);
      if (p->conversion != nullptr) {
         ConvertLayout(s, *p, true);
      }
   }
   Fill(m, s, b, row, slice, data);
}

void VKR_Surface_UnmapImage(VKRDevice *dev, VKRSurface *s, QELRenderOpsMapping *m)
{
   auto it = gMaps.find(m);
   // A mapping that is not open, such as one already unmapped, is ignored.
   if (it == gMaps.end()) {
      return;
   }
   QELSTAT_SCOPED_TIMER(VKR_Surface_UnmapImage);
   MapPrivate *p = it->second;
   VKRCommandEncoder *enc = dev->encoder;
   // Discard counts as a write even when the write flag is absent.
   bool write = (p->flags & (QELRO_MAP_WRITE | QELRO_MAP_DISCARD)) != 0;
   switch (p->kind) {
   case MAP_STAGED:
   case MAP_SCRATCH:
      break;
   case MAP_DIRECT:
      if (write && !(s->memoryFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
         uint64_t atom = std::max<uint64_t>(dev->props.limits.nonCoherentAtomSize, 1);
         // Vulkan requires flushed ranges in whole atoms, measured from the start of the memory
         // object, so the allocation's offset is added before rounding. With atoms of 64, an
         // allocation at 256 and bytes 100 to 119 written, the range is 320 to 384.
         uint64_t begin = (s->allocation.offset + p->box.x) / atom * atom;
         uint64_t end = CeilDiv(s->allocation.offset + p->box.x + p->box.w, atom) * atom;
         VkMappedMemoryRange r{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
         r.memory = s->allocation.memory;
         r.offset = begin;
         r.size = end - begin;
         // The flush must come before the unmap below, as Vulkan only flushes memory that is
         // mapped.
         VK.FlushMappedMemoryRanges(dev->device, 1, &r);
      }
      VKR_Memory_Unmap(dev, &s->allocation);
      break;
   case MAP_STAGING:
      if (!write) {
         VKR_CommandEncoder_ReleaseStaging(enc, &p->staging);
         break;
      }
      if (VKR_Surface_IsBuffer(s)) {
         VKR_CommandEncoder_UploadBuffer(enc, &p->staging, s, p->box.x, p->box.w);
         break;
      }
      {
         QELSTAT_SCOPED_TIMER(VKR_Surface_WritebackConversion);
         if (p->conversion != nullptr) {
            // The guest layout goes back into the staging data first; only then can depth and
            // stencil be split into the planes that the upload reads.
            ConvertLayout(s, *p, false);
         }
         WritebackDepthStencil(s, p->staging.cpu, uint64_t{p->box.w} * p->box.h,
                               p->stencilOffset);
      }
      // The box comes from the record but the mip and face from the caller's mapping, so the
      // caller must leave its image field unchanged while it is mapped.
      VKR_CommandEncoder_UploadImage(enc, &p->staging, s,
                                     VKRImageRegion{m->image.mip, m->image.face, p->box, 0, 0, 0});
      break;
   }
   FreePrivate(m, p);
}

void VKR_Surface_MapMip(VKRDevice *dev, VKRSurface *s, uint32_t face, uint32_t mip,
                        uint32_t flags, QELRenderOpsMapping *m)
{
   *m = QELRenderOpsMapping{};
   m->image = {s->id, face, mip};
   // The largest extents ask for everything; ClampBox cuts them down to the mip's real size.
   m->box = {0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
   m->asyncBufferId = -1;
   m->flags = flags;
   VKR_Surface_MapImage(dev, s, m, flags);
}

void VKR_Surface_Unmap(VKRDevice *dev, VKRSurface *s, QELRenderOpsMapping *m)
{
   VKR_Surface_UnmapImage(dev, s, m);
}

uint32_t VKR_Surface_NumOpenMaps(void)
{
   // Scratch maps count too, as each path through VKR_Surface_MapImage leaves a record until
   // unmap.
   return static_cast<uint32_t>(gMaps.size());
}
