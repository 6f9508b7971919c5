// The GPU change map: the size-keyed entries, the compare and reduce draws,
// the map and pixel readbacks, the run walk and the routing to the software fallback.
#include "renderers/vulkan/vkrChangeMap.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "lib/svga/svga3dFormatTable.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/rect.h"
#include "platform/qelbase/region.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsFallback.h"
#include "public/qelRenderOpsUtil.h"
#include "lib/targi/targiShaders.h"
#include "public/shim3dRecords.h"
#include "public/targiEmit.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrStage.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceCopy.h"
#include "renderers/vulkan/vkrSurfaceMap.h"

// Finds which parts of a screen image differ from the previous one and brings the caller's map,
// the caller's raster and the previous image up to date. VKR_ApplyChangeMap picks a size-keyed
// entry, records a half-resolution compare draw and a reduce draw, then maps the result for the
// CPU. The same run walk is then made twice over that map: once to pack the changed blocks into a
// readback buffer, once to unpack them into the raster. The previous image is updated last, since
// the compare draw needs its old contents. A call that cannot take this path goes whole to the
// software fallback.
QELSTAT_DEFINE_COUNTER(VKR_ApplyChangeMap);
QELSTAT_DEFINE_COUNTER(VKR_ApplyChangeMapFallback);

namespace {

// gCalls counts entries to VKR_ApplyChangeMap and gFallbacks those that ended in Fallback, so
// their difference is the number of calls finished on the GPU path.
std::atomic<uint64_t> gCalls, gFallbacks;

// One vertex of the passes' quad: position, texture coordinate.
struct PassVertex {
   float position[4];
   float texCoord[4];
};
// PassQuad hands sizeof(PassVertex) to the draw as its stride, so a change of size here must be
// matched in the vertex layout made by TARGIShaders_CreateChangeMapVertexLayout.
static_assert(sizeof(PassVertex) == 32);
// Strip order: top-left, top-right, bottom-left, bottom-right. The corners span the whole target
// and the texture coordinates run from 0 to 1 across it; the constants of each pass scale these to
// texels. Depth 0.5 lies inside the 0 to 1 depth range.
constexpr PassVertex kQuad[4] = {
   {{-1.0f, 1.0f, 0.5f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
   {{1.0f, 1.0f, 0.5f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}},
   {{-1.0f, -1.0f, 0.5f, 1.0f}, {0.0f, 1.0f, 0.0f, 0.0f}},
   {{1.0f, -1.0f, 0.5f, 1.0f}, {1.0f, 1.0f, 0.0f, 0.0f}},
};

VKRSurface *MakeBuffer(VKRDevice *dev, uint64_t bytes, uint16_t bind)
{
   // The surface description holds the size as a 32-bit width, so a larger request must fail here
   // rather than be cut short by the cast below.
   if (bytes == 0 || bytes > UINT32_MAX) {
      return nullptr;
   }
   VKRSurfaceDesc d{};
   d.sid = 0xFFFFFFFFu;
   d.format = SVGA3D_BUFFER;
   d.dimension = QEL3D_SURFACE_DIM_BUFFER;
   d.bindFlags = bind;
   d.mipLevels = d.sampleCount = d.height = d.depth = d.arraySize = 1;
   d.width = static_cast<uint32_t>(bytes);
   VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
   // A surface can come back without its Vulkan buffer. It is destroyed here so that callers need
   // only test for null.
   if (s != nullptr && s->buffer == VK_NULL_HANDLE) {
      VKR_Surface_Destroy(dev, s);
      return nullptr;
   }
   return s;
}

// An R8_UNORM image the passes render into and sample.
VKRSurface *MakeImage(VKRDevice *dev, uint32_t width, uint32_t height)
{
   VKRSurfaceDesc d{};
   d.sid = 0xFFFFFFFFu;
   d.format = SVGA3D_R8_UNORM;
   d.dimension = QEL3D_SURFACE_DIM_TEXTURE2D;
   d.bindFlags = QEL3D_SURFACE_BIND_SHADER_RESOURCE | QEL3D_SURFACE_BIND_RENDER_TARGET;
   d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
   d.width = width;
   d.height = height;
   VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
   // As in MakeBuffer, a surface without its Vulkan object counts as a failure and is not handed
   // out.
   if (s != nullptr && s->image == VK_NULL_HANDLE) {
      VKR_Surface_Destroy(dev, s);
      return nullptr;
   }
   return s;
}

// Fills an empty slot; an entry already there would be leaked, so callers destroy it first. Any of
// the three surfaces may end up null and the entry is still kept. VKR_ApplyChangeMap tests for
// that and falls back, and later calls of the same size find this entry again without retrying the
// allocation.
void CreateEntry(VKRChangeMap *cm, uint32_t slot, uint32_t height, uint32_t width)
{
   auto *e = static_cast<VKRChangeMapEntry *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRChangeMapEntry)));
   e->width = width;
   e->height = height;
   e->sizes = VKR_ChangeMap_EntrySizes(width, height);
   e->diff = MakeImage(cm->device, e->sizes.halfWidth, e->sizes.halfHeight);
   e->map = MakeImage(cm->device, e->sizes.rowBytes, e->sizes.tileRows);
   e->readback = MakeBuffer(cm->device, e->sizes.readbackBytes, QEL3D_SURFACE_BIND_TRANSFER_BUFFER);
   e->stamp = cm->nextStamp++;
   cm->entries[slot] = e;
}

// Builds a program, makes its variant and frees the program, which the variant does not take over.
// Pass `vs` for a pixel shader, so that inputs the vertex shader does not write are removed from
// it.
VKRShaderVariant *MakeVariant(VKRDevice *dev, uint32_t type, uint32_t id,
                              TARGIProgram *(*build)(void), const VKRShaderVariant *vs = nullptr)
{
   TARGIProgram *p = build();
   VKRShaderVariant *v = VKR_Blit_CreateVariant(dev, type, id, p, VKR_BLIT_OPTION_NONE,
                                                vs != nullptr ? vs->shader : nullptr);
   TARGIEmit_FreeProgram(p);
   return v;
}

// A variant can exist without a shader module, so both are tested before it is used in a draw.
bool Drawable(const VKRShaderVariant *v)
{
   return v != nullptr && v->module != VK_NULL_HANDLE;
}

// The id is checked against the table size before the lookup; a null image or an id out of range
// gives null.
VKRSurface *Lookup(QELRO_IMG img)
{
   return img != nullptr && img->sid < VKR_MAX_SURFACES ? VKR_LookupSurface(img->sid) : nullptr;
}

// A screen image the pass reads: mip 0 of face 0 of a 2D image of 4-byte
// texels with a shader-resource view.
VKRResourceView *ScreenView(VKRDevice *dev, VKRSurface *s, QELRO_IMG img)
{
   // Four bytes per texel is required because the run walk and the raster copy count w * 4 bytes
   // per row. An image that fails any of these tests sends the call to the fallback.
   if (s == nullptr || s->image == VK_NULL_HANDLE || s->dimension != QEL3D_SURFACE_DIM_TEXTURE2D ||
       img->face != 0 || img->mip != 0 || s->bytesPerBlock != 4 || s->numSamples > 1) {
      return nullptr;
   }
   VKRResourceView *v = VKR_ResourceView_GetCachedView(dev, dev->viewCache, VKR_VIEW_SR, s,
                                                       s->format, SHIM3D_DIM_2D, 0, 0, 0);
   return v != nullptr && v->vkView != VK_NULL_HANDLE ? v : nullptr;
}

// The view belongs to the device's view cache and is not released here; VKR_ChangeMap_DestroyEntry
// evicts it before its surface goes.
VKRResourceView *PassView(VKRDevice *dev, uint32_t kind, VKRSurface *s)
{
   VKRResourceView *v = VKR_ResourceView_GetCachedView(dev, dev->viewCache, kind, s,
                                                       SVGA3D_R8_UNORM, SHIM3D_DIM_2D, 0, 0, 0);
   return VKR_ResourceView_HasObject(v) ? v : nullptr;
}

// The passes' common state: the quad, the change-map shaders, both stages'
// constants, opaque blend, the fixed states.
VKRInternalQuad PassQuad(const VKRChangeMap *cm, VKRShaderVariant *ps,
                         const float (*constants)[4])
{
   // The target, its size, the views and the samplers are left zero for RecordPasses to fill in.
   // Only pointers to the constants and fixed states are stored, so the caller's constants must
   // live until the draw has been made.
   VKRInternalQuad q{};
   q.vertices = kQuad;
   q.stride = sizeof(PassVertex);
   q.layout = cm->vertexLayout;
   q.vs = cm->vs;
   q.ps = ps;
   q.constants = constants;
   // Must match the two four-float rows of the `compare` and `reduce` arrays in RecordPasses.
   q.constantCount = 2;
   q.constantStages = (1u << TARGI_SHADER_VERT) | (1u << TARGI_SHADER_FRAG);
   q.blend = cm->blend;
   q.depthStencil = &cm->depthStencil;
   q.rasterizer = &cm->rasterizer;
   q.minDepth = cm->minDepth;
   q.maxDepth = cm->maxDepth;
   return q;
}

// The compare draw into the entry's `diff`, then the reduce draw into its
// `map`; false (nothing drawn) when a view of theirs cannot be made.
bool RecordPasses(VKRChangeMap *cm, VKRChangeMapEntry *e, VKRResourceView *prev,
                  VKRResourceView *cur)
{
   VKRDevice *dev = cm->device;
   // All views are fetched before the first draw, so a failure leaves nothing recorded. `diff`
   // needs two: it is the target of the first pass and the source of the second.
   VKRResourceView *diffTarget = PassView(dev, VKR_VIEW_RT, e->diff);
   VKRResourceView *diffSource = PassView(dev, VKR_VIEW_SR, e->diff);
   VKRResourceView *mapTarget = PassView(dev, VKR_VIEW_RT, e->map);
   if (diffTarget == nullptr || diffSource == nullptr || mapTarget == nullptr) {
      return false;
   }
   const VKRChangeMapSizes &s = e->sizes;
   // The centre of diff texel (i, j) samples the centre of pixel (2i, 2j).
   const float compare[2][4] = {
      {2.0f * float(s.halfWidth), 2.0f * float(s.halfHeight), 1.0f / float(e->width),
       1.0f / float(e->height)},
      {-0.5f, -0.5f, 0.0f, 0.0f},
   };
   // The previous image is resource 0 and the current one resource 1; both are read with the same
   // sampler.
   VKRResourceView *screens[2] = {prev, cur};
   VKRSampler *samplers[2] = {cm->sampler, cm->sampler};
   // Worked for diff column 3: its centre is at (3 + 0.5) / halfWidth, times 2 * halfWidth gives
   // 7, less 0.5 gives 6.5, the centre of pixel 6. The factor 1 / width then makes it a texture
   // coordinate.
   VKRInternalQuad q = PassQuad(cm, cm->comparePS, compare);
   q.target = diffTarget;
   q.targetWidth = s.halfWidth;
   q.targetHeight = s.halfHeight;
   q.numResources = 2;
   q.views = screens;
   q.samplers = samplers;
   VKR_Blit_DrawInternalQuad(dev, q);

   // The centre of map texel (c, r) lands on diff position (32c + 1, 4r + 1).
   const float reduce[2][4] = {
      {32.0f * float(s.rowBytes), 4.0f * float(s.tileRows), 1.0f / float(s.halfWidth),
       1.0f / float(s.halfHeight)},
      {-15.0f, -1.0f, 0.0f, 0.0f},
   };
   // One map texel is a byte for 8 tiles, 64 pixels or 32 diff texels wide, and one tile row, 8
   // pixels or 4 diff texels high. For column 2 the centre gives 2.5 * 32 - 15 = 65 = 32 * 2 + 1.
   // A whole number is a corner shared by four diff texels, which linear filtering weighs equally.
   q = PassQuad(cm, cm->reducePS, reduce);
   q.target = mapTarget;
   q.targetWidth = s.rowBytes;
   q.targetHeight = s.tileRows;
   q.numResources = 1;
   q.views = &diffSource;
   q.samplers = samplers;
   VKR_Blit_DrawInternalQuad(dev, q);
   return true;
}

// Map mip 0 of the entry's `map` (waiting for the passes) into the caller's
// buffer, rows of rowBytes; false when it cannot be mapped.
bool ReadMap(VKRDevice *dev, const VKRChangeMapEntry *e, uint8_t *out)
{
   QELRenderOpsMapping m{};
   VKR_Surface_MapMip(dev, e->map, 0, 0, QELRO_MAP_READ, &m);
   if (m.data == nullptr) {
      return false;
   }
   const VKRChangeMapSizes &s = e->sizes;
   // The mapping's row pitch may exceed rowBytes, so rows are copied one by one into a tightly
   // packed map. If the mapping is smaller than expected nothing is written, but it is still
   // unmapped below.
   const bool fits = m.width >= s.rowBytes && m.height >= s.tileRows && m.rowPitch >= s.rowBytes;
   for (uint32_t r = 0; fits && r < s.tileRows; r++) {
      memcpy(out + uint64_t(r) * s.rowBytes,
             static_cast<const uint8_t *>(m.data) + uint64_t(r) * m.rowPitch, s.rowBytes);
   }
   VKR_Surface_Unmap(dev, e->map, &m);
   return fits;
}

// What CopyRunToBuffer needs besides the run itself, passed through the walk's first context
// pointer.
struct CopyContext {
   VKRDevice *dev;
   QELRO_IMG image;
   VKRSurface *readback;
};

// Records the copy of one run from the image into the readback buffer at the run's packed offset.
// The raster's pitch is ignored because the rows lie tightly packed there.
void CopyRunToBuffer(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint64_t offset, uint32_t,
                     void *context1, void *)
{
   auto *c = static_cast<CopyContext *>(context1);
   const SVGA3dBox box{x, y, 0, w, h, 1};
   VKR_Surface_CopyImageToBufferSurface(c->dev, c->image, box, c->readback, offset);
}

// The box {x0, y0} .. {x1, y1} cut to both surfaces, in 64 bits.
bool ClipToSurfaces(const QRect &r, const VKRSurface *a, const VKRSurface *b, SVGA3dBltBox *out)
{
   // The rectangle's edges can be negative while the surface sizes are unsigned, so both are
   // widened to signed 64 bits before comparing. For example, left -10 and right 50 on surfaces 40
   // wide become 0 and 40. An empty result returns false and leaves `out` untouched.
   const int64_t right = std::min<int64_t>({r.right, a->width, b->width});
   const int64_t bottom = std::min<int64_t>({r.bottom, a->height, b->height});
   const int64_t left = std::max<int64_t>(r.left, 0);
   const int64_t top = std::max<int64_t>(r.top, 0);
   if (left >= right || top >= bottom) {
      return false;
   }
   *out = {};
   out->x = out->srcx = static_cast<uint32_t>(left);
   out->y = out->srcy = static_cast<uint32_t>(top);
   out->w = static_cast<uint32_t>(right - left);
   out->h = static_cast<uint32_t>(bottom - top);
   out->d = 1;
   return true;
}

// Counts the call and hands all its arguments on unchanged, so the software path does the whole
// operation from the start.
void Fallback(QELRO_IMG ref, QELRO_IMG cur, const void *region, int32_t kind, void *changeMap,
              uint32_t changeMapSize, uint32_t *resultLength, void *image, uint32_t imageSize,
              uint32_t pitch)
{
   QELSTAT_INC(VKR_ApplyChangeMapFallback);
   gFallbacks++;
   QELRenderOps_BasicApplyChangeMapFallback(&VKRRenderOps, ref, cur, region, kind, changeMap,
                                            changeMapSize, resultLength, image, imageSize, pitch);
}

}  // namespace

// Every division rounds up, so a partial tile or byte at an edge is still covered. 1920 x 1080
// gives a 960 x 540 diff, 240 x 135 tiles, 30 bytes per row, a map of 4050 bytes and 8294400
// readback bytes. A width of 1366 gives 171 tiles and 22 bytes per row. The sums are made in 64
// bits so that a width near the 32-bit limit does not wrap.
VKRChangeMapSizes VKR_ChangeMap_EntrySizes(uint32_t width, uint32_t height)
{
   VKRChangeMapSizes s{};
   s.halfWidth = static_cast<uint32_t>((uint64_t(width) + 1) / 2);
   s.halfHeight = static_cast<uint32_t>((uint64_t(height) + 1) / 2);
   s.tileCols = static_cast<uint32_t>((uint64_t(width) + 7) / 8);
   s.tileRows = static_cast<uint32_t>((uint64_t(height) + 7) / 8);
   // One bit per tile, eight tiles to a byte; the `map` image has one R8 texel for each such byte.
   s.rowBytes = (s.tileCols + 7) / 8;
   s.mapSize = s.rowBytes * s.tileRows;
   // Room for every pixel of the image at 4 bytes each, the most the run walk can pack when
   // everything has changed.
   s.readbackBytes = uint64_t(width) * height * 4;
   return s;
}

// Makes the shaders and states shared by all sizes; entries are made later by
// VKR_ChangeMap_GetEntry. The object is returned even when a shader failed, and VKR_ApplyChangeMap
// tests the shaders on each call and falls back.
VKRChangeMap *VKR_ChangeMap_Create(VKRDevice *dev)
{
   auto *cm = static_cast<VKRChangeMap *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRChangeMap)));
   cm->device = dev;
   constexpr uint32_t kClamp = 3, kLinear = 2;
   Shim3DSamplerDesc sd{};
   sd.addressU = sd.addressV = sd.addressW = kClamp;
   sd.magFilter = sd.minFilter = kLinear;
   sd.maxAnisotropy = 1;
   cm->sampler = VKR_Sampler_Create(dev, &sd);
   // The vertex shader must be made before the two pixel shaders, which are fitted to its outputs.
   cm->vs = MakeVariant(dev, TARGI_SHADER_VERT, 0, TARGIShaders_BuildChangeMapVS);
   // The vertex shader writes two components of the texture coordinate the
   // pixel shaders declare four of.
   cm->comparePS =
      MakeVariant(dev, TARGI_SHADER_FRAG, 0, TARGIShaders_BuildChangeMapComparePS, cm->vs);
   cm->reducePS =
      MakeVariant(dev, TARGI_SHADER_FRAG, 1, TARGIShaders_BuildChangeMapReducePS, cm->vs);
   // SVGA3D blend factors ONE 2, ZERO 1.
   cm->blend = VKR_Blit_CreateBlend(0, 2, 1, 0, 0);
   cm->minDepth = 0.0f;
   cm->maxDepth = 1.0f;
   cm->depthStencil = {};
   cm->depthStencil.depthFunc = 8;  // ALWAYS
   cm->rasterizer = {};
   cm->rasterizer.fillMode = 3;  // solid
   cm->rasterizer.cullMode = 1;  // none
   cm->rasterizer.frontCounterClockwise = 2;
   cm->vertexLayout = TARGIShaders_CreateChangeMapVertexLayout();
   if (!Drawable(cm->vs) || !Drawable(cm->comparePS) || !Drawable(cm->reducePS)) {
      Warning("Vulkan Renderer: the change map's shaders could not be made; screen updates use "
              "the software path.\n");
   }
   return cm;
}

// Empties one slot; an index out of range or an empty slot does nothing. It leaves `count` alone,
// so the caller either refills the slot, as VKR_ChangeMap_GetEntry does, or is tearing the whole
// map down.
void VKR_ChangeMap_DestroyEntry(VKRChangeMap *cm, uint32_t slot)
{
   VKRChangeMapEntry *e = slot < VKR_CHANGEMAP_ENTRIES ? cm->entries[slot] : nullptr;
   if (e == nullptr) {
      return;
   }
   VKRDevice *dev = cm->device;
   for (VKRSurface *s : {e->diff, e->map, e->readback}) {
      if (s != nullptr) {
         // Cached views refer to the surface, so they are evicted while it still exists.
         VKR_ResourceView_EvictSurface(dev->viewCache, s);
         // Vulkan forbids destroying an image or buffer that pending commands still use. With an
         // encoder alive the surface is therefore given to it to release, and is destroyed
         // directly only when there is none.
         if (dev->encoder != nullptr) {
            VKR_CommandEncoder_ReleaseSurface(dev->encoder, s);
         } else {
            VKR_Surface_Destroy(dev, s);
         }
      }
   }
   e->stamp = 0;
   QELMM_Free(QELMM_POOL_VULKANRENDERER, e);
   cm->entries[slot] = nullptr;
}

void VKR_ChangeMap_Destroy(VKRChangeMap *cm)
{
   if (cm == nullptr) {
      return;
   }
   VKRDevice *dev = cm->device;
   // The entries go first because destroying them needs the device pointer held in `cm`.
   for (uint32_t i = 0; i < VKR_CHANGEMAP_ENTRIES; i++) {
      VKR_ChangeMap_DestroyEntry(cm, i);
   }
   // The layout comes from a different memory pool than the change map itself and must be freed to
   // that pool.
   QELMM_Free(QELMM_POOL_SHIM3DCONTEXT, cm->vertexLayout);
   for (VKRShaderVariant *v : {cm->vs, cm->comparePS, cm->reducePS}) {
      if (v != nullptr) {
         // A variant is given up through the shader that owns it, not freed on its own.
         VKR_Shader_Release(dev, v->shader);
      }
   }
   VKR_Sampler_Release(dev, cm->sampler);
   if (cm->blend != nullptr) {
      VKR_Blend_DestroyBlendState(cm->blend);
   }
   QELMM_Free(QELMM_POOL_VULKANRENDERER, cm);
}

// Finds the entry of exactly this size and renews its stamp, or makes one. Note the argument
// order: height before width. The pointer holds only until a later call replaces that slot.
VKRChangeMapEntry *VKR_ChangeMap_GetEntry(VKRChangeMap *cm, uint32_t height, uint32_t width)
{
   for (uint32_t i = 0; i < cm->count; i++) {
      VKRChangeMapEntry *e = cm->entries[i];
      if (e != nullptr && e->width == width && e->height == height) {
         e->stamp = cm->nextStamp++;
         return e;
      }
   }
   // Slots are filled from 0 upwards, which is why the search above can stop at `count`.
   if (cm->count < VKR_CHANGEMAP_ENTRIES) {
      const uint32_t slot = cm->count++;
      CreateEntry(cm, slot, height, width);
      return cm->entries[slot];
   }
   // Every slot in use: the most recently used entry makes way (ties: the
   // lowest slot).
   uint32_t victim = 0;
   for (uint32_t i = 1; i < VKR_CHANGEMAP_ENTRIES; i++) {
      if (cm->entries[i]->stamp > cm->entries[victim]->stamp) {
         victim = i;
      }
   }
   VKR_ChangeMap_DestroyEntry(cm, victim);
   CreateEntry(cm, victim, height, width);
   return cm->entries[victim];
}

// Walks the image in blocks of 64 x 64 pixels and calls `fn` for each rectangle of changed ones.
// Neighbouring changed blocks in a band form one run, and a run with the same x and width directly
// below the pending one extends it. Runs are packed one after another at 4 bytes per pixel, and
// the total size is returned. The result depends only on the map and sizes, so a second walk with
// the same arguments yields the same offsets.
uint64_t VKR_ChangeMap_ForEachChangedRun(VKRChangeRunFn fn, uint32_t height, uint32_t width,
                                         uint32_t pitch, uint32_t tileRows, uint32_t rowBytes,
                                         const uint8_t *map, void *context1, void *context2)
{
   if (height == 0) {
      return 0;
   }
   uint64_t offset = 0;
   bool pending = false;
   uint32_t px = 0, py = 0, pw = 0, ph = 0;
   // A block is one map byte wide (8 tiles of 8 pixels) and eight map rows high. Only zero or
   // non-zero matters, so the order of bits within a byte plays no part.
   auto changed = [&](uint32_t x, uint32_t r0) {
      const uint32_t c = x / 64;
      if (c >= rowBytes) {
         return false;
      }
      // The last band may have fewer than eight tile rows: a height of 100 gives 13, so the band
      // at y = 64 reads rows 8 to 12.
      for (uint32_t r = r0; r < r0 + 8 && r < tileRows; r++) {
         if (map[uint64_t(r) * rowBytes + c] != 0) {
            return true;
         }
      }
      return false;
   };
   for (uint64_t y = 0; y < height; y += 64) {
      const uint32_t bh = static_cast<uint32_t>(std::min<uint64_t>(64, height - y));
      const uint32_t r0 = static_cast<uint32_t>(y / 8);
      for (uint64_t x = 0; x < width;) {
         if (!changed(static_cast<uint32_t>(x), r0)) {
            x += 64;
            continue;
         }
         uint64_t e = x + 64;
         while (e < width && changed(static_cast<uint32_t>(e), r0)) {
            e += 64;
         }
         // The run is counted in whole blocks and then cut at the right edge. At width 200 with
         // the blocks at 64, 128 and 192 changed, e is 256 and w is min(192, 136) = 136.
         const uint32_t w = static_cast<uint32_t>(std::min<uint64_t>(e - x, width - x));
         // A run is held back until the next one is known, since `fn` must see its final height.
         // Only the latest run can grow, so a band with two separate runs does not merge with a
         // like band below it.
         if (pending && px == x && pw == w && uint64_t(py) + ph == y) {
            ph += bh;
         } else {
            if (pending) {
               fn(px, py, pw, ph, offset, pitch, context1, context2);
               offset += uint64_t(pw) * ph * 4;
            }
            pending = true;
            px = static_cast<uint32_t>(x);
            py = static_cast<uint32_t>(y);
            pw = w;
            ph = bh;
         }
         // The block at `e` was either found unchanged or lies past the right edge, so it need not
         // be tested again.
         x = e + 64;
      }
   }
   // The last run has had no successor to push it out, so it is delivered here.
   if (pending) {
      fn(px, py, pw, ph, offset, pitch, context1, context2);
      offset += uint64_t(pw) * ph * 4;
   }
   return offset;
}

// Unpacks one run from the packed pixels to its place in the raster, whose rows are `pitch` bytes
// apart. Nothing is written past raster->size: rows that would not fit whole are dropped.
void VKR_ChangeMap_CopyRunToRaster(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                   uint64_t offset, uint32_t pitch, void *packed, void *rasterPtr)
{
   const auto *src = static_cast<const uint8_t *>(packed) + offset;
   const auto *raster = static_cast<const VKRChangeMapRaster *>(rasterPtr);
   const uint64_t rowBytes = uint64_t(w) * 4;
   // Compares against the space left instead of adding, so the test itself cannot overflow.
   auto fits = [&](uint64_t at, uint64_t bytes) {
      return at <= raster->size && bytes <= raster->size - at;
   };
   if (uint64_t(y) * pitch > raster->size) {
      return;
   }
   const uint64_t start = uint64_t(y) * pitch + uint64_t(x) * 4;
   if (start > raster->size) {
      return;
   }
   // When a run's row fills the whole pitch, source and target are both contiguous and one copy
   // does. If the block does not fit as a whole, the row loop below still writes the leading rows
   // that do.
   if (pitch == rowBytes) {
      const uint64_t bytes = uint64_t(h) * pitch;
      if (fits(start, bytes)) {
         memcpy(raster->data + start, src, bytes);
         return;
      }
   }
   for (uint32_t row = 0; row < h; row++) {
      const uint64_t step = uint64_t(row) * pitch;
      // `start` is known to be at most raster->size, so the subtraction cannot wrap. Offsets only
      // grow with the row, so the first one that does not fit ends the loop.
      if (step > raster->size - start || !fits(start + step, rowBytes)) {
         break;
      }
      const uint64_t at = start + step;
      memcpy(raster->data + at, src + uint64_t(row) * rowBytes, rowBytes);
   }
}

void VKR_ApplyChangeMap(QELRO_IMG ref, QELRO_IMG cur, const void *region, int32_t kind,
                        void *changeMap, uint32_t changeMapSize, uint32_t *resultLength,
                        void *image, uint32_t imageSize, uint32_t pitch)
{
   QELSTAT_INC(VKR_ApplyChangeMap);
   gCalls++;
   QRect box{};
   // Without a region the box stays empty, which fails the test below and sends the call to the
   // fallback.
   if (region != nullptr) {
      TarRegion_GetBoundingBox(static_cast<const TarRegion *>(region), &box);
   }
   VKRDevice *dev = VKRenderer.device;
   VKRChangeMap *cm = dev != nullptr ? VKRDevice_GetChangeMap(dev) : nullptr;
   VKRSurface *prevSurface = ref != nullptr && ref->sid != 0xFFFFFFFFu ? Lookup(ref) : nullptr;
   VKRSurface *curSurface = Lookup(cur);
   VKRResourceView *prevView = nullptr, *curView = nullptr;
   VKRChangeMapSizes sizes{};
   // Each later step narrows `gpu` further, and nothing is drawn or allocated for the sizes until
   // all tests have passed.
   bool gpu = cm != nullptr && Drawable(cm->vs) && Drawable(cm->comparePS) &&
              Drawable(cm->reducePS) && kind == VKR_CHANGEMAP_TILE_BITMAP &&
              QELConfig.qel_vk_cpuChangeMap == 0 && box.left < box.right && box.top < box.bottom &&
              prevSurface != nullptr && curSurface != nullptr && changeMap != nullptr &&
              resultLength != nullptr;
   if (gpu) {
      // The map is made at the previous image's size and walked at the
      // current one's: both must be the same. The caller's buffer must hold
      // the whole map.
      sizes = VKR_ChangeMap_EntrySizes(prevSurface->width, prevSurface->height);
      gpu = prevSurface->width == curSurface->width && prevSurface->height == curSurface->height &&
            changeMapSize >= sizes.mapSize && sizes.mapSize != 0;
   }
   if (gpu) {
      prevView = ScreenView(dev, prevSurface, ref);
      curView = ScreenView(dev, curSurface, cur);
      gpu = prevView != nullptr && curView != nullptr;
   }
   // An entry is fetched only for a call that can use it, so a call bound for the fallback does
   // not push out another size.
   VKRChangeMapEntry *e = gpu ? VKR_ChangeMap_GetEntry(cm, prevSurface->height, prevSurface->width)
                              : nullptr;
   auto *out = static_cast<uint8_t *>(changeMap);
   // The order matters: the null tests guard RecordPasses, and the map can be read only once the
   // passes are recorded. Failure at any point takes the fallback.
   if (e == nullptr || e->diff == nullptr || e->map == nullptr || e->readback == nullptr ||
       !RecordPasses(cm, e, prevView, curView) || !ReadMap(dev, e, out)) {
      Fallback(ref, cur, region, kind, changeMap, changeMapSize, resultLength, image, imageSize,
               pitch);
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   *resultLength = sizes.mapSize;

   // The changed blocks' pixels into the raster.
   CopyContext copy{dev, cur, e->readback};
   // First walk: records a copy of each changed run into the readback buffer and yields the number
   // of bytes packed.
   const uint64_t n = VKR_ChangeMap_ForEachChangedRun(CopyRunToBuffer, e->height, e->width, pitch,
                                                      sizes.tileRows, sizes.rowBytes, out, &copy,
                                                      nullptr);
   // With no changes, or no raster to fill, the readback is skipped. The cast of `n` to 32 bits
   // loses nothing, as MakeBuffer refuses a buffer above that range.
   if (n != 0 && n <= e->sizes.readbackBytes && image != nullptr) {
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, static_cast<uint32_t>(n), &a);
      VKR_CommandEncoder_ReadbackBuffer(enc, &a, e->readback, 0, n);
      VKRChangeMapRaster raster{static_cast<uint8_t *>(image), imageSize};
      // Second walk, with the same map and sizes as the first, so each run finds its pixels at the
      // offset where they were packed. It reads a.cpu, so it must follow the readback and precede
      // the release of the staging memory.
      VKR_ChangeMap_ForEachChangedRun(VKR_ChangeMap_CopyRunToRaster, e->height, e->width, pitch,
                                      sizes.tileRows, sizes.rowBytes, out, a.cpu, &raster);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
   }

   // The previous image brought up to date over the update's bounding box.
   SVGA3dBltBox copyBox;
   // This must come after the passes: had the previous image been updated earlier, the compare
   // draw would have found the two images equal within the box.
   if (ClipToSurfaces(box, prevSurface, curSurface, &copyBox)) {
      VKR_Surface_CopyBox(dev, cur, ref, &copyBox, true);
   }
}

// The two counters are read one after the other, so a call running at the same time may show in
// one and not yet in the other.
VKRChangeMapCounts VKR_ChangeMap_Counts(void)
{
   return {gCalls.load(), gFallbacks.load()};
}
