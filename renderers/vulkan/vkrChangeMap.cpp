// The GPU change map: the size-keyed entries, the compute pass, the map and
// pixel readbacks, the run walk and the routing to the software fallback.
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
#include "public/shim3dRecords.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrPipeline.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrStage.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceCopy.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

QELSTAT_DEFINE_COUNTER(VKR_ApplyChangeMap);
QELSTAT_DEFINE_COUNTER(VKR_ApplyChangeMapFallback);

// Generated from meta/changeMap.comp.
extern const uint32_t VKR_ChangeMapPassWords[];
extern const uint32_t VKR_ChangeMapPassWordCount;

namespace {

std::atomic<uint64_t> gCalls, gFallbacks;

struct PassConstants {
   uint32_t width, height;
   uint32_t halfWidth, halfHeight;
   uint32_t rowBytes, tileRows;
};
static_assert(sizeof(PassConstants) == 24);
constexpr uint32_t kGroupSize = 8;

VKRSurface *MakeBuffer(VKRDevice *dev, uint64_t bytes, uint16_t bind)
{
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
   if (s != nullptr && s->buffer == VK_NULL_HANDLE) {
      VKR_Surface_Destroy(dev, s);
      return nullptr;
   }
   return s;
}

void CreateEntry(VKRChangeMap *cm, uint32_t slot, uint32_t height, uint32_t width)
{
   auto *e = static_cast<VKRChangeMapEntry *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRChangeMapEntry)));
   e->width = width;
   e->height = height;
   e->sizes = VKR_ChangeMap_EntrySizes(width, height);
   e->map = MakeBuffer(cm->device, uint64_t(e->sizes.mapSize) * 4, QEL3D_SURFACE_BIND_UAVIEW);
   e->readback = MakeBuffer(cm->device, e->sizes.readbackBytes, QEL3D_SURFACE_BIND_TRANSFER_BUFFER);
   e->stamp = cm->nextStamp++;
   cm->entries[slot] = e;
}

bool CreatePass(VKRChangeMap *cm)
{
   VKRDevice *dev = cm->device;
   VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
   si.magFilter = si.minFilter = VK_FILTER_NEAREST;
   si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
   if (VK.CreateSampler(dev->device, &si, VK.allocator, &cm->sampler) != VK_SUCCESS) {
      cm->sampler = VK_NULL_HANDLE;
      return false;
   }
   const VkDescriptorSetLayoutBinding bindings[3] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
   };
   VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
   li.bindingCount = 3;
   li.pBindings = bindings;
   if (VK.CreateDescriptorSetLayout(dev->device, &li, VK.allocator, &cm->setLayout) != VK_SUCCESS) {
      cm->setLayout = VK_NULL_HANDLE;
      return false;
   }
   const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
   VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
   pi.maxSets = 1;
   pi.poolSizeCount = 2;
   pi.pPoolSizes = sizes;
   if (VK.CreateDescriptorPool(dev->device, &pi, VK.allocator, &cm->pool) != VK_SUCCESS) {
      cm->pool = VK_NULL_HANDLE;
      return false;
   }
   VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
   ai.descriptorPool = cm->pool;
   ai.descriptorSetCount = 1;
   ai.pSetLayouts = &cm->setLayout;
   if (VK.AllocateDescriptorSets(dev->device, &ai, &cm->set) != VK_SUCCESS) {
      cm->set = VK_NULL_HANDLE;
      return false;
   }
   VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   mi.codeSize = VKR_ChangeMapPassWordCount * sizeof(uint32_t);
   mi.pCode = VKR_ChangeMapPassWords;
   VkShaderModule module = VK_NULL_HANDLE;
   if (VK.CreateShaderModule(dev->device, &mi, VK.allocator, &module) != VK_SUCCESS) {
      return false;
   }
   const bool ok = VKR_ComputePipeline_Create(dev, module, cm->setLayout, sizeof(PassConstants),
                                              &cm->pipeline, &cm->layout);
   VK.DestroyShaderModule(dev->device, module, VK.allocator);
   return ok;
}

VKRSurface *Lookup(QELRO_IMG img)
{
   return img != nullptr ? VKR_LookupSurface(img->sid) : nullptr;
}

// A screen image the pass reads: mip 0 of face 0 of a 2D image of 4-byte
// texels with a shader-resource view.
VKRResourceView *ScreenView(VKRDevice *dev, VKRSurface *s, QELRO_IMG img)
{
   if (s == nullptr || s->image == VK_NULL_HANDLE || s->dimension != QEL3D_SURFACE_DIM_TEXTURE2D ||
       img->face != 0 || img->mip != 0 || s->bytesPerBlock != 4 || s->numSamples > 1) {
      return nullptr;
   }
   VKRResourceView *v = VKR_ResourceView_GetCachedView(dev, dev->viewCache, VKR_VIEW_SR, s,
                                                       s->format, SHIM3D_DIM_2D, 0, 0, 0);
   return v != nullptr && v->vkView != VK_NULL_HANDLE ? v : nullptr;
}

void RecordPass(VKRChangeMap *cm, VKRChangeMapEntry *e, VKRResourceView *prev,
                VKRResourceView *cur)
{
   VKRDevice *dev = cm->device;
   VKRCommandEncoder *enc = dev->encoder;
   VKR_CommandEncoder_EndRenderPass(enc);
   VKR_CommandEncoder_UseSurface(enc, prev->surface, VKR_USAGE_SHADER_READ);
   VKR_CommandEncoder_UseSurface(enc, cur->surface, VKR_USAGE_SHADER_READ);
   VKR_CommandEncoder_UseSurface(enc, e->map, VKR_USAGE_STORAGE);
   // The set of the previous call: its pass was waited for by its readback.
   const VkDescriptorImageInfo images[2] = {
      {cm->sampler, prev->vkView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {cm->sampler, cur->vkView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
   };
   const VkDescriptorBufferInfo buffer{e->map->buffer, 0, uint64_t(e->sizes.mapSize) * 4};
   VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
   w[0].dstSet = cm->set;
   w[0].dstBinding = 0;
   w[0].descriptorCount = 2;
   w[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
   w[0].pImageInfo = images;
   w[1].dstSet = cm->set;
   w[1].dstBinding = 2;
   w[1].descriptorCount = 1;
   w[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
   w[1].pBufferInfo = &buffer;
   VK.UpdateDescriptorSets(dev->device, 2, w, 0, nullptr);
   VkCommandBuffer cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   enc->rebindComputePipeline = true;
   VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, cm->pipeline);
   VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, cm->layout, 0, 1, &cm->set, 0,
                            nullptr);
   const PassConstants pc{e->width, e->height, e->sizes.halfWidth, e->sizes.halfHeight,
                          e->sizes.rowBytes, e->sizes.tileRows};
   VK.CmdPushConstants(cmd, cm->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof pc, &pc);
   VK.CmdDispatch(cmd, (e->sizes.rowBytes + kGroupSize - 1) / kGroupSize,
                  (e->sizes.tileRows + kGroupSize - 1) / kGroupSize, 1);
}

struct CopyContext {
   VKRDevice *dev;
   QELRO_IMG image;
   VKRSurface *readback;
};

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

VKRChangeMapSizes VKR_ChangeMap_EntrySizes(uint32_t width, uint32_t height)
{
   VKRChangeMapSizes s{};
   s.halfWidth = static_cast<uint32_t>((uint64_t(width) + 1) / 2);
   s.halfHeight = static_cast<uint32_t>((uint64_t(height) + 1) / 2);
   s.tileCols = static_cast<uint32_t>((uint64_t(width) + 7) / 8);
   s.tileRows = static_cast<uint32_t>((uint64_t(height) + 7) / 8);
   s.rowBytes = (s.tileCols + 7) / 8;
   s.mapSize = s.rowBytes * s.tileRows;
   s.readbackBytes = uint64_t(width) * height * 4;
   return s;
}

VKRChangeMap *VKR_ChangeMap_Create(VKRDevice *dev)
{
   auto *cm = static_cast<VKRChangeMap *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRChangeMap)));
   cm->device = dev;
   if (!CreatePass(cm)) {
      Warning("Vulkan Renderer: the change map's pass could not be made; screen updates use the "
              "software path.\n");
   }
   return cm;
}

void VKR_ChangeMap_DestroyEntry(VKRChangeMap *cm, uint32_t slot)
{
   VKRChangeMapEntry *e = slot < VKR_CHANGEMAP_ENTRIES ? cm->entries[slot] : nullptr;
   if (e == nullptr) {
      return;
   }
   VKRDevice *dev = cm->device;
   for (VKRSurface *s : {e->map, e->readback}) {
      if (s != nullptr) {
         VKR_ResourceView_EvictSurface(dev->viewCache, s);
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
   for (uint32_t i = 0; i < VKR_CHANGEMAP_ENTRIES; i++) {
      VKR_ChangeMap_DestroyEntry(cm, i);
   }
   if (cm->pipeline != VK_NULL_HANDLE) {
      VK.DestroyPipeline(dev->device, cm->pipeline, VK.allocator);
   }
   if (cm->layout != VK_NULL_HANDLE) {
      VK.DestroyPipelineLayout(dev->device, cm->layout, VK.allocator);
   }
   if (cm->pool != VK_NULL_HANDLE) {
      VK.DestroyDescriptorPool(dev->device, cm->pool, VK.allocator);
   }
   if (cm->setLayout != VK_NULL_HANDLE) {
      VK.DestroyDescriptorSetLayout(dev->device, cm->setLayout, VK.allocator);
   }
   if (cm->sampler != VK_NULL_HANDLE) {
      VK.DestroySampler(dev->device, cm->sampler, VK.allocator);
   }
   QELMM_Free(QELMM_POOL_VULKANRENDERER, cm);
}

VKRChangeMapEntry *VKR_ChangeMap_GetEntry(VKRChangeMap *cm, uint32_t height, uint32_t width)
{
   for (uint32_t i = 0; i < cm->count; i++) {
      VKRChangeMapEntry *e = cm->entries[i];
      if (e != nullptr && e->width == width && e->height == height) {
         e->stamp = cm->nextStamp++;
         return e;
      }
   }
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
   auto changed = [&](uint32_t x, uint32_t r0) {
      const uint32_t c = x / 64;
      if (c >= rowBytes) {
         return false;
      }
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
         const uint32_t w = static_cast<uint32_t>(std::min<uint64_t>(e - x, width - x));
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
         x = e + 64;
      }
   }
   if (pending) {
      fn(px, py, pw, ph, offset, pitch, context1, context2);
      offset += uint64_t(pw) * ph * 4;
   }
   return offset;
}

void VKR_ChangeMap_CopyRunToRaster(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                   uint64_t offset, uint32_t pitch, void *packed, void *rasterPtr)
{
   const auto *src = static_cast<const uint8_t *>(packed) + offset;
   const auto *raster = static_cast<const VKRChangeMapRaster *>(rasterPtr);
   const uint64_t rowBytes = uint64_t(w) * 4;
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
   if (pitch == rowBytes) {
      const uint64_t bytes = uint64_t(h) * pitch;
      if (fits(start, bytes)) {
         memcpy(raster->data + start, src, bytes);
         return;
      }
   }
   for (uint32_t row = 0; row < h; row++) {
      const uint64_t step = uint64_t(row) * pitch;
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
   if (region != nullptr) {
      TarRegion_GetBoundingBox(static_cast<const TarRegion *>(region), &box);
   }
   VKRDevice *dev = VKRenderer.device;
   VKRChangeMap *cm = dev != nullptr ? VKRDevice_GetChangeMap(dev) : nullptr;
   VKRSurface *prevSurface = ref != nullptr && ref->sid != 0xFFFFFFFFu ? Lookup(ref) : nullptr;
   VKRSurface *curSurface = Lookup(cur);
   VKRResourceView *prevView = nullptr, *curView = nullptr;
   VKRChangeMapSizes sizes{};
   bool gpu = cm != nullptr && cm->pipeline != VK_NULL_HANDLE && kind == VKR_CHANGEMAP_TILE_BITMAP &&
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
   VKRChangeMapEntry *e = gpu ? VKR_ChangeMap_GetEntry(cm, prevSurface->height, prevSurface->width)
                              : nullptr;
   if (e == nullptr || e->map == nullptr || e->readback == nullptr) {
      Fallback(ref, cur, region, kind, changeMap, changeMapSize, resultLength, image, imageSize,
               pitch);
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   RecordPass(cm, e, prevView, curView);
   *resultLength = sizes.mapSize;

   // The map: one word per byte, read back (this waits for the pass).
   auto *out = static_cast<uint8_t *>(changeMap);
   {
      const uint32_t words = sizes.mapSize;
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, words * 4, &a);
      VKR_CommandEncoder_ReadbackBuffer(enc, &a, e->map, 0, uint64_t(words) * 4);
      for (uint32_t i = 0; i < words; i++) {
         uint32_t v;
         memcpy(&v, a.cpu + uint64_t(i) * 4, 4);
         out[i] = static_cast<uint8_t>(v);
      }
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
   }

   // The changed blocks' pixels into the raster.
   CopyContext copy{dev, cur, e->readback};
   const uint64_t n = VKR_ChangeMap_ForEachChangedRun(CopyRunToBuffer, e->height, e->width, pitch,
                                                      sizes.tileRows, sizes.rowBytes, out, &copy,
                                                      nullptr);
   if (n != 0 && n <= e->sizes.readbackBytes && image != nullptr) {
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, static_cast<uint32_t>(n), &a);
      VKR_CommandEncoder_ReadbackBuffer(enc, &a, e->readback, 0, n);
      VKRChangeMapRaster raster{static_cast<uint8_t *>(image), imageSize};
      VKR_ChangeMap_ForEachChangedRun(VKR_ChangeMap_CopyRunToRaster, e->height, e->width, pitch,
                                      sizes.tileRows, sizes.rowBytes, out, a.cpu, &raster);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
   }

   // The previous image brought up to date over the update's bounding box.
   SVGA3dBltBox copyBox;
   if (ClipToSurfaces(box, prevSurface, curSurface, &copyBox)) {
      VKR_Surface_CopyBox(dev, cur, ref, &copyBox, true);
   }
}

VKRChangeMapCounts VKR_ChangeMap_Counts(void)
{
   return {gCalls.load(), gFallbacks.load()};
}
