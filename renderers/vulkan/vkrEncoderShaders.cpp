// Point-size mode and patch-emulation choice.
#include "renderers/vulkan/vkrEncoderShaders.h"

#include <algorithm>
#include <cstring>

#include "lib/targi/targiShaders.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "public/targiEmit.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderState.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrShader.h"

// Chooses the shader variant of each stage from the draw's state and binds it.
// `VKR_CommandEncoder_SetShaders` first settles the point-size mode and whether patches are
// emulated, then gathers the draw state and fills one key per stage, in the order vertex, hull,
// domain, geometry, pixel. Each key is turned into a variant that is bound at once, and a stage
// without shader is bound to null. The vertex layout, views and target state are read from
// `enc->current`, so they must be up to date beforehand. Compute goes its own way and also gets
// its pipeline here.
uint8_t VKR_PointSizeMode(const VKRPointSizeInputs &in)
{
   bool points;
   bool writes;
   if (in.geometryShader) {
      points = in.gsOutputClass == 0 || (in.gsOutputClass == 2 && in.fillMode == 1);
      writes = in.gsWritesPointSize;
   } else {
      const uint32_t t = in.topology;
      // Topologies 2 and 11 to 42 count as points whatever the fill mode; 1, 5 and 6 do so only
      // with fill mode 1. Topology 5 with another fill mode thus ends in `VKR_POINTSIZE_NONE`.
      points = t == 2 || (t >= 11 && t <= 42) || (in.fillMode == 1 && (t == 1 || t == 5 || t == 6));
      writes = in.vsWritesPointSize;
   }
   if (!points) {
      return VKR_POINTSIZE_NONE;
   }
   // Nothing is rasterized when the chosen stream is above 3, or when there is neither a pixel
   // shader nor a depth or stencil test to feed.
   const bool rasterizationOff =
      in.rasterizedStream > 3 || (!in.pixelShader && !in.depthOrStencilEnabled);
   if (rasterizationOff) {
      // A negative setting leaves the choice to the vendor, 0 turns the write off and a positive
      // value turns it on. Whether the shader writes a size itself plays no part in this branch.
      int32_t s = in.emitWhenRasterizationOff;
      if (s < 0) {
         return in.nvidia ? VKR_POINTSIZE_NONE : VKR_POINTSIZE_ONE;
      }
      return s == 0 ? VKR_POINTSIZE_NONE : VKR_POINTSIZE_ONE;
   }
   return writes ? VKR_POINTSIZE_SHADER : VKR_POINTSIZE_ONE;
}

// Applies only to a geometry shader without tessellation stages, for topology 15 and 17 to 42; 16
// is left out. `refused` is set only when everything else fits but no UAV slot is free, so the
// caller can tell that from a draw that needs no emulation.
bool VKR_UsePatchEmulation(uint32_t topology, bool geometryShader, bool hullShader,
                           bool domainShader, uint32_t uavSlotEnd, bool *refused)
{
   *refused = false;
   if (!geometryShader || hullShader || domainShader) {
      return false;
   }
   if (topology != 15 && !(topology >= 17 && topology <= 42)) {
      return false;
   }
   // The emulation takes slot `uavSlotEnd` for itself, so that number must still be below the
   // limit.
   if (uavSlotEnd >= VKR_MAX_UAVS) {
      *refused = true;
      return false;
   }
   return true;
}

// ------------------------------------------------------------ shader binding

namespace {

QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_SetShaders);
QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_SetDispatchShader);

// The built-in pass-through hull (0) or domain (1) shader, made once.
VKRShader *PatchShader(VKRCommandEncoder *enc, uint32_t which)
{
   // A reference to the encoder's entry, so the assignment below also fills the cache and later
   // calls return the same shader.
   VKRShader *&s = enc->patchShaders[which];
   if (s == nullptr) {
      TARGIProgram *p = which == 0 ? TARGIShaders_BuildTrianglePatchHS()
                                   : TARGIShaders_BuildTrianglePatchDS();
      s = VKR_Shader_CreateFromTARGI(enc->dev, which == 0 ? TARGI_SHADER_HULL : TARGI_SHADER_DOMA,
                                     0xFFFFFFFFu, p, nullptr);
      // The program is needed only to create the shader and is released here on each first build.
      TARGIEmit_FreeProgram(p);
      VERIFY(s != nullptr);
   }
   return s;
}

// Collects what the keys of all graphics stages read from the draw, so that every fill works from
// the same picture.
VKRKeyDrawState DrawState(VKRCommandEncoder *enc, const VKRShaderStateInputs *in)
{
   VKREncoderState *st = &enc->current;
   VKRKeyDrawState d{};
   for (uint32_t s = 0; s < VKR_NUM_STAGES; s++) {
      d.views[s] = st->shaderResources[s];
   }
   d.uavs = st->uavs;
   d.uavFirst = st->uavStartSlot;
   d.streamOutput = in->streamOutput;
   d.topology = in->topology;
   d.fillMode = in->fillMode;
   d.pointSprite = in->pointSprite;
   d.alphaToCoverage = in->alphaToCoverage;
   d.dualSource = in->dualSource;
   // Needs both a YCbCr index for the pixel stage and a view in its slot 0.
   d.ycbcrTexture0 = st->ycbcrIndex[TARGI_SHADER_FRAG] != VKR_YCBCR_NONE &&
                     st->shaderResources[TARGI_SHADER_FRAG][0] != nullptr;
   d.rasterizerSamples = st->key.sampleCount;
   d.emulatedSampleMask = in->emulatedSampleMask;
   return d;
}

}  // namespace

void VKR_CommandEncoder_SetShaders(VKRCommandEncoder *enc, const VKRShaderStateInputs *in,
                                   VKRShader *vs, VKRShader *hs, VKRShader *ds, VKRShader *gs,
                                   VKRShader *ps)
{
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_SetShaders);
   VKRDevice *dev = enc->dev;
   VKREncoderState *st = &enc->current;
   VKRPointSizeInputs p{};
   p.topology = in->topology;
   p.fillMode = in->fillMode;
   p.geometryShader = gs != nullptr;
   p.gsOutputClass = gs != nullptr ? gs->fig.primitiveClass : 0;
   p.gsWritesPointSize = gs != nullptr && gs->fig.writesPointSize;
   p.vsWritesPointSize = vs != nullptr && vs->fig.writesPointSize;
   p.pixelShader = ps != nullptr;
   p.depthOrStencilEnabled = in->depthOrStencilEnabled;
   // Without stream output stream 0 is taken, which never counts as rasterization switched off.
   p.rasterizedStream = in->streamOutput != nullptr ? in->streamOutput->rasterizedStream : 0;
   p.nvidia = dev->vendor.nvidia;
   p.emitWhenRasterizationOff = QELConfig.qel_vk_emitPtSizeWhenRastDisabled;
   const uint8_t pointSize = VKR_PointSizeMode(p);
   bool refused = false;
   const bool emulate = VKR_UsePatchEmulation(in->topology, gs != nullptr, hs != nullptr,
                                              ds != nullptr, st->uavSlotEnd, &refused);
   if (refused) {
      static LogOnce logged;
      if (Log_FirstTime(&logged)) {
         Log("Vulkan Renderer: No slot left for GS patch primitive emulation.\n");
      }
   }
   // Both the vertex and the geometry key are given this slot, so the two stages agree on where
   // the patch data lies. With `uavSlotEnd` 3 it is slot 3; -1 means no emulation.
   const int32_t reserved = emulate ? int32_t(st->uavSlotEnd) : -1;
   const VKRKeyDrawState draw = DrawState(enc, in);
   // One budget is passed by address through the fills of the application's stages instead of a
   // fresh one for each.
   VKRKeyBudget budget{};
   VKRShaderKey key;

   VKRShaderVariant *vsVariant = nullptr;
   if (vs != nullptr) {
      VKRKeyVertexInput input{};
      const VKRVertexInput &vi = st->vertex;
      for (uint32_t r = 0; r < 32; r++) {
         input.classes[r] = static_cast<uint8_t>(vi.attribClasses[r]);
      }
      input.boundMask = vi.attribMask;
      input.alphaOneMask = vi.alphaOneMask;
      VKRKeyFetch fetch{};
      const VKRExcessVertexData &x = vi.excess;
      // Both counts are clamped to the key's array sizes, which keeps the loops below in bounds.
      fetch.count = std::min<uint8_t>(x.count, VKR_MAX_EXCESS_ELEMENTS);
      for (uint32_t e = 0; e < fetch.count; e++) {
         fetch.registers[e] = static_cast<uint8_t>(x.elements[e].inputRegister);
         fetch.slots[e] = static_cast<uint8_t>(x.elements[e].slot);
      }
      fetch.slotCount = std::min<uint8_t>(x.numSlots, VKR_MAX_EXCESS_SLOTS);
      for (uint32_t t = 0; t < fetch.slotCount; t++) {
         fetch.slotTable[t] = static_cast<uint8_t>(x.slots[t].slot);
         fetch.perVertex[t] = x.slots[t].perVertex ? 1 : 0;
         fetch.stepRates[t] = x.slots[t].stepRate;
      }
      // The stage that consumes the vertex outputs: hull first, then geometry, then pixel. Under
      // patch emulation this is the geometry shader, not the built-in hull shader.
      VKRShader *next = hs != nullptr ? hs : (gs != nullptr ? gs : ps);
      // With a geometry shader the point-size mode goes into that shader's key, and this one gets
      // 0.
      VKR_ShaderKey_FillVS(dev, vs, next, &draw, &input, gs != nullptr ? 0 : pointSize, &budget,
                           reserved, &fetch, &key);
      vsVariant = VKR_NewShaderVariant(dev, vs, &key);
   }
   VKR_CommandEncoder_BindStageVariant(enc, TARGI_SHADER_VERT, vsVariant);

   VKRShaderVariant *hsVariant = nullptr;
   if (hs != nullptr) {
      VKR_ShaderKey_FillHS(dev, hs, ds, vs, &draw, &budget, &key);
      hsVariant = VKR_NewShaderVariant(dev, hs, &key);
   } else if (emulate) {
      // Emulation implies that neither a hull nor a domain shader was given, so the built-in pair
      // is always chosen together.
      VKR_ShaderKey_FillPatchHS(&key);
      hsVariant = VKR_NewShaderVariant(dev, PatchShader(enc, 0), &key);
   }
   VKR_CommandEncoder_BindStageVariant(enc, TARGI_SHADER_HULL, hsVariant);

   VKRShaderVariant *dsVariant = nullptr;
   if (ds != nullptr) {
      // This key is filled from the hull variant, not the hull shader, so the hull stage has to be
      // finished first.
      VKR_ShaderKey_FillDS(dev, ds, hsVariant, gs != nullptr ? gs : ps, &draw,
                           gs != nullptr ? 0 : pointSize, &budget, &key);
      dsVariant = VKR_NewShaderVariant(dev, ds, &key);
   } else if (emulate) {
      VKR_ShaderKey_FillPatchDS(&key);
      dsVariant = VKR_NewShaderVariant(dev, PatchShader(enc, 1), &key);
   }
   VKR_CommandEncoder_BindStageVariant(enc, TARGI_SHADER_DOMA, dsVariant);

   VKRShaderVariant *gsVariant = nullptr;
   if (gs != nullptr) {
      // The producer named here is the application's own domain or vertex shader; the built-in
      // domain shader is not passed.
      VKR_ShaderKey_FillGS(dev, gs, ds != nullptr ? ds : vs, ps, &draw, pointSize, &budget,
                           reserved, &key);
      gsVariant = VKR_NewShaderVariant(dev, gs, &key);
   }
   VKR_CommandEncoder_BindStageVariant(enc, TARGI_SHADER_GEOM, gsVariant);

   VKRShaderVariant *psVariant = nullptr;
   if (ps != nullptr) {
      VKRKeyFramebuffer fb{};
      memcpy(fb.classes, st->targetClasses, sizeof fb.classes);
      fb.targetMask = st->srgbEmulatedTargets;
      fb.alphaOnlyMask = st->alphaOnlyTargets;
      fb.samples = st->framebufferSamples;
      fb.centrePattern = st->centrePatternTargets != 0;
      // The last stage before rasterization, whose outputs the pixel shader reads.
      VKRShader *prev = gs != nullptr ? gs : (ds != nullptr ? ds : vs);
      VKR_ShaderKey_FillPS(dev, ps, prev, &draw, &fb, &budget, &key);
      psVariant = VKR_NewShaderVariant(dev, ps, &key);
   }
   VKR_CommandEncoder_BindStageVariant(enc, TARGI_SHADER_FRAG, psVariant);
   st->gsPatchEmulation = emulate;
}

// A null shader leaves the bound compute variant as it is, whereas a failure further down binds
// null.
void VKR_CommandEncoder_SetDispatchShader(VKRCommandEncoder *enc, VKRShader *cs)
{
   if (cs == nullptr) {
      return;
   }
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_SetDispatchShader);
   VKRDevice *dev = enc->dev;
   VKREncoderState *st = &enc->current;
   VKRShaderKey key;
   VKR_ShaderKey_FillCS(dev, cs, st->shaderResources[VKR_STAGE_COMPUTE], st->uavs, &key);
   VKRShaderVariant *v = VKR_NewShaderVariant(dev, cs, &key);
   // The pipeline is made at the variant's first use and kept on it. A variant with neither
   // pipeline nor module has nothing to build from.
   if (v->computePipeline == VK_NULL_HANDLE) {
      if (v->module == VK_NULL_HANDLE) {
         VKR_CommandEncoder_BindComputeVariant(enc, nullptr);
         return;
      }
      // A variant without bindings shares the device's empty layout, as the pipeline layout is
      // built from a set layout in either case.
      VkDescriptorSetLayout setLayout = v->hasBindings ? VKR_CommandEncoder_GetSetLayout(enc, v)
                                                       : dev->emptyDescriptorSetLayout;
      VkPipeline pipeline = VK_NULL_HANDLE;
      VkPipelineLayout layout = VK_NULL_HANDLE;
      if (setLayout == VK_NULL_HANDLE ||
          !VKR_ComputePipeline_Create(dev, v->module, setLayout, v->key.pushConstantSize,
                                      &pipeline, &layout)) {
         VKR_CommandEncoder_BindComputeVariant(enc, nullptr);
         return;
      }
      v->computePipeline = pipeline;
      v->computeLayout = layout;
      // Vulkan does not need the module once the pipeline exists. After a failed creation it is
      // kept, so the next call can try again.
      VK.DestroyShaderModule(dev->device, v->module, VK.allocator);
      v->module = VK_NULL_HANDLE;
   }
   VKR_CommandEncoder_BindComputeVariant(enc, v);
}
