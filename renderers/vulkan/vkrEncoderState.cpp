// The state shadow's setters of fixed-function state, the shim-dirty
// handshake and the emission of the dynamic states.
#include "renderers/vulkan/vkrEncoderState.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsUtil.h"
#include "public/shim3dRecords.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrShader.h"

QELSTAT_DEFINE_TIMER(VKR_CommandEncoder_SetRasterizationState);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumViewportChanges);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumViewportNoChanges);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumScissorChanges);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumScissorNoChanges);
// Both VKR_CommandEncoder_SetBlendState and VKR_CommandEncoder_SetBlendConstants count into this
// pair, so one draw can add two to it.
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumBlendChanges);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumBlendNoChanges);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumDepthStencilChanges);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumDepthStencilNoChanges);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumRasterizationChanges);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumRasterizationNoChanges);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumShaderChanges);
QELSTAT_DEFINE_COUNTER(VKR_CommandEncoder_NumShaderNoChanges);

// Each setter counts into the statistics counter and the encoder's copy.
#define VKR_COUNT(enc, field, stat)                                                                \
   do {                                                                                            \
      QELSTAT_INC(stat);                                                                           \
      (enc)->counts.field++;                                                                       \
   } while (0)

namespace {

// A message logged once per process.
void LogFirstTime(LogOnce *once, const char *text)
{
   if (Log_FirstTime(once)) {
      Log("%s", text);
   }
}

LogOnce gVpXLogged, gVpYLogged, gVpRightLogged, gVpBottomLogged;
LogOnce gVpNaNLogged, gIndexOffsetLogged;

// A NaN from the guest reaches no viewport: it reads as 0.
float NoNaN(float v)
{
   // A NaN is the one float that differs from itself. It has to be caught here because comparisons
   // with it are false: Clamp01 would hand it straight through.
   if (v != v) {
      LogFirstTime(&gVpNaNLogged, "Vulkan Renderer: NaN in a viewport read as 0\n");
      return 0.0f;
   }
   return v;
}
LogOnce gMinDepthLogged, gMaxDepthLogged, gAALinesLogged, gStippleLogged, gTIRLogged;

// Limits a depth to Vulkan's 0..1 range, which holds unless an extension lifts it. Callers pass
// values that already went through NoNaN.
float Clamp01(float v)
{
   return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

void EndRenderPassIfActive(VKRCommandEncoder *enc)
{
   if (enc->renderPassActive) {
      VKR_CommandEncoder_EndRenderPass(enc);
   }
}

}  // namespace

// Sets the start values of a state shadow and decides, once per device, whether cull mode and
// front face are dynamic or part of the pipeline key. Fields not named here keep what the caller
// put in them.
void VKR_EncoderState_Init(VKREncoderState *st, const VKRDevice *dev)
{
   VKR_Pipeline_InitKey(&st->key);
   st->lineWidth = 1.0f;
   bool extDyn = dev->ext.extendedDynamicState && dev->extDynamicStateFeatures.extendedDynamicState;
   // The two masks are opposites. With the extension the key mask is 0, so cull mode and front
   // face read 0 in the key and pipelines are shared across them; without it they stay in the key
   // and the emission of both commands is switched off. Setting both or neither would send the
   // state twice or lose it.
   st->cullFrontKeyMask = extDyn ? 0 : 0xFF;
   st->extDynMask = extDyn ? (VKR_DYN_CULL_MODE | VKR_DYN_FRONT_FACE) : 0;
   st->framebufferSamples = 1;
   st->internal.constInUse = -1;
   // VKR_EncoderState_SetLayoutKey compares with this value to tell whether a stage has ordinary
   // sampled images and samplers.
   for (uint8_t &y : st->ycbcrIndex) {
      y = VKR_YCBCR_NONE;
   }
}

// Translates by table: 1..8 follow Vulkan's own order one higher, so 2 gives LESS (1) and 8 gives
// ALWAYS (7). A 0 also reads as ALWAYS, which lets every fragment pass.
VkCompareOp VKR_SVGACompareToVkOp(uint32_t func)
{
   static constexpr VkCompareOp kOps[9] = {
      VK_COMPARE_OP_ALWAYS,        VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_LESS,
      VK_COMPARE_OP_EQUAL,         VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER,
      VK_COMPARE_OP_NOT_EQUAL,     VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_ALWAYS,
   };
   // Guards the table, which has entries for 0..8 alone.
   if (func > 8) {
      NOT_REACHED();
   }
   return kOps[func];
}

// Maps a primitive type to a Vulkan topology. Types 1..10 are looked up directly; types 11..42 are
// patches of 1..32 control points whose meaning depends on the bound shaders. The result depends
// on the arguments alone, so the caller must pass the shaders that the draw will really use.
VKRTopologyChoice VKR_EncoderState_ChooseTopology(uint32_t svgaType, bool restart,
                                                  const VKRTopologyInputs &in)
{
   static constexpr VkPrimitiveTopology kLists[11] = {
      VK_PRIMITIVE_TOPOLOGY_MAX_ENUM,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
      VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
      VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN,
      VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY,
   };
   VKRTopologyChoice c{};
   if (svgaType == 0 || svgaType > 42) {
      NOT_REACHED();
   }
   if (svgaType <= 10) {
      c.topology = kLists[svgaType];
   } else {
      // Type 11 is a patch of one control point, so type 14 gives 4 and type 42 gives 32.
      uint32_t points = svgaType - 10;
      // The hull shader is asked first: with one bound the input must be a patch list, even if a
      // geometry shader runs later in the pipeline.
      if (in.hullShader) {
         c.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
         c.patchControlPoints = static_cast<uint8_t>(points);
      } else if (in.geometryShader) {
         // Without a hull shader the geometry shader takes the control points as the vertices of
         // one primitive, so the count picks the list type: 4 is a line with adjacency, 6 a
         // triangle with adjacency. The counts 5 and 7..32 match no Vulkan primitive and must not
         // get here.
         switch (points) {
         case 1: c.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST; break;
         case 2: c.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST; break;
         case 3: c.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST; break;
         case 4: c.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY; break;
         case 6: c.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY; break;
         default: NOT_REACHED();
         }
      } else {
         c.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
      }
   }
   // Patch lists have a restart feature of their own, separate from the one for the other lists,
   // so they are decided apart.
   if (c.topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST) {
      c.primitiveRestart = restart && in.patchListRestart;
   } else {
      // Bit n of the constant is set if topology n is a strip or fan, which can restart without
      // any feature. Triangle strip is 4, and 0xFEB4 >> 4 is odd: restart is allowed. Triangle
      // list is 3, and 0xFEB4 >> 3 is even: it needs listRestart.
      bool strip = ((0xFEB4u >> c.topology) & 1u) != 0;
      c.primitiveRestart = restart && (strip || in.listRestart);
   }
   return c;
}

// Packs the binding counts of one stage into a compact key, so that equal counts give equal keys.
// The counts must fit their fields, since higher bits are cut off.
VKRSetLayoutKey VKR_EncoderState_SetLayoutKey(const VKRSetLayoutInputs &in)
{
   VKRSetLayoutKey k{};
   k.uniformBuffers = static_cast<uint8_t>(in.uniformBuffers);
   // With a YCbCr index the image and sampler counts stay 0 and the index in the word stands for
   // them.
   if (in.ycbcrIndex == VKR_YCBCR_NONE) {
      k.sampledImages = static_cast<uint8_t>(in.sampledImages);
      k.samplers = static_cast<uint8_t>(in.samplers);
   }
   k.uniformTexelBuffers = static_cast<uint8_t>(in.uniformTexelBuffers);
   // From the low end: stage in bits 0..2, YCbCr index in 3..6, image UAVs in 7..13, buffer UAVs
   // in 14..20, counter UAVs in 21..27, excess vertex buffers in 28..30 and the dynamic flag in
   // 31. Stage 1 with index 2 and 3 image UAVs gives 1 + 16 + 384 = 0x191.
   k.word = (in.stage & 0x7u) | ((in.ycbcrIndex & 0xFu) << 3) | ((in.imageUAVs & 0x7Fu) << 7) |
            ((in.bufferUAVs & 0x7Fu) << 14) | ((in.counterUAVs & 0x7Fu) << 21) |
            ((in.excessVertexBuffers & 0x7u) << 28) | (in.dynamicUniformBuffers ? 1u << 31 : 0u);
   return k;
}

// Brings each viewport within the device limits, shifts it by half a pixel unless told not to, and
// flips it upright with a negative height. Only a viewport whose final bytes differ from the
// shadow marks the dynamic state dirty.
void VKR_CommandEncoder_SetViewports(VKRCommandEncoder *enc, uint32_t count,
                                     const VKRViewportDesc *viewports, bool noHalfPixel)
{
   VERIFY(count >= 1 && count <= VKR_MAX_VIEWPORTS);
   VKREncoderState *st = &enc->current;
   const VkPhysicalDeviceLimits &lim = enc->dev->props.limits;
   // The count is part of the pipeline key, and the emission sends as many scissors as viewports.
   // Both must therefore go out again when it changes, even if no rectangle did.
   if (count != st->key.viewportCount) {
      st->key.viewportCount = static_cast<uint8_t>(count);
      st->pipelineKeyDirty = true;
      enc->dynamicDirty |= VKR_DYN_VIEWPORT | VKR_DYN_SCISSOR;
   }
   const float b = noHalfPixel ? 0.0f : 0.5f;
   const float minB = lim.viewportBoundsRange[0];
   const float maxB = lim.viewportBoundsRange[1];
   bool changed = false;
   for (uint32_t i = 0; i < count; i++) {
      const VKRViewportDesc in = {NoNaN(viewports[i].x),        NoNaN(viewports[i].y),
                                  NoNaN(viewports[i].width),    NoNaN(viewports[i].height),
                                  NoNaN(viewports[i].minDepth), NoNaN(viewports[i].maxDepth)};
      float x = in.x, y = in.y;
      if (x < minB) {
         x = minB;
         LogFirstTime(&gVpXLogged, "Vulkan Renderer:  vp.x below vk limit\n");
      }
      if (y < minB) {
         y = minB;
         LogFirstTime(&gVpYLogged, "Vulkan Renderer:  vp.y below vk limit\n");
      }
      float w = std::max(in.width, 0.0f);
      // The width may reach from the shifted left edge to the upper bound and no further. With a
      // bound of 32767, x of 32000 and the half pixel, 766.5 remain. An x beyond the bound makes
      // this negative, and the viewport then counts as empty below.
      float wMax = std::min(maxB - (x + b), static_cast<float>(lim.maxViewportDimensions[0]));
      if (w > wMax) {
         w = wMax;
         LogFirstTime(&gVpRightLogged, "Vulkan Renderer:  vp right would exceed vk limit\n");
      }
      float h = std::max(in.height, 0.0f);
      float hMax = std::min(maxB - (y + b), static_cast<float>(lim.maxViewportDimensions[1]));
      if (h > hMax) {
         h = hMax;
         LogFirstTime(&gVpBottomLogged, "Vulkan Renderer:  vp bottom would exceed vk limit\n");
      }
      VkViewport vp;
      if (w > 0.0f && h > 0.0f) {
         // Vulkan's y axis points down in clip space, so the origin is put at the bottom edge and
         // the height negated. A viewport of 640 by 480 at 0,0 becomes x 0.5, y 480.5, width 640,
         // height -480 with the half pixel.
         vp = {x + b, y + b + h, w, -h, Clamp01(in.minDepth), Clamp01(in.maxDepth)};
         if (!(in.minDepth >= 0.0f && in.minDepth <= 1.0f) && Log_FirstTime(&gMinDepthLogged)) {
            Log("Vulkan Renderer: Viewport minDepth = %g\n", in.minDepth);
         }
         if (!(in.maxDepth >= 0.0f && in.maxDepth <= 1.0f) && Log_FirstTime(&gMaxDepthLogged)) {
            Log("Vulkan Renderer: Viewport maxDepth = %g\n", in.maxDepth);
         }
      } else {
         // Vulkan forbids a width of 0, so an empty viewport becomes one of a single pixel that
         // covers x from -1 to 0 and y from -1 to 0. It lies outside the render area, and nothing
         // drawn through it shows.
         vp = {-1.0f, 0.0f, 1.0f, -1.0f, 0.0f, 1.0f};
      }
      // A byte comparison works because the struct is six floats without padding. At worst 0.0 and
      // -0.0 count as different, which costs one more emission.
      if (memcmp(&vp, &st->viewports[i], sizeof vp) != 0) {
         st->viewports[i] = vp;
         enc->dynamicDirty |= VKR_DYN_VIEWPORT;
         changed = true;
      }
   }
   // Counted once per call, however many of the viewports changed.
   if (changed) {
      VKR_COUNT(enc, viewportChanges, VKR_CommandEncoder_NumViewportChanges);
   } else {
      VKR_COUNT(enc, viewportNoChanges, VKR_CommandEncoder_NumViewportNoChanges);
   }
}

// Turns the edges into offset and extent for one slot. The number of scissors in use is not set
// here: it follows the viewport count at emission.
void VKR_CommandEncoder_SetScissor(VKRCommandEncoder *enc, uint32_t index, int32_t left,
                                   int32_t top, int32_t right, int32_t bottom)
{
   VERIFY(index < VKR_MAX_VIEWPORTS);
   VkRect2D r;
   r.offset = {left, top};
   // The subtraction is unsigned because edges far apart could overflow a signed one. The caller
   // must keep right and bottom at or beyond left and top, since a negative extent would wrap to a
   // huge one.
   r.extent = {static_cast<uint32_t>(right) - static_cast<uint32_t>(left),
               static_cast<uint32_t>(bottom) - static_cast<uint32_t>(top)};
   VkRect2D &cur = enc->current.scissors[index];
   if (memcmp(&r, &cur, sizeof r) != 0) {
      cur = r;
      enc->dynamicDirty |= VKR_DYN_SCISSOR;
      VKR_COUNT(enc, scissorChanges, VKR_CommandEncoder_NumScissorChanges);
   } else {
      VKR_COUNT(enc, scissorNoChanges, VKR_CommandEncoder_NumScissorNoChanges);
   }
}

// Compares blend states by address and keeps the pointer, so the object must stay alive and
// unchanged while it is bound. If the address is the same, usesBlendConstants is not looked at
// again.
void VKR_CommandEncoder_SetBlendState(VKRCommandEncoder *enc, const VKRBlendState *blend,
                                      bool usesBlendConstants)
{
   VKREncoderState *st = &enc->current;
   if (blend != st->blendState) {
      st->blendState = blend;
      // The emission sends the blend constants only while this mask has the bit; until then a
      // changed value is held back.
      st->blendConstMask = usesBlendConstants ? uint16_t(VKR_DYN_BLEND_CONSTANTS) : uint16_t(0);
      st->blendKeyDirty = true;
      VKR_COUNT(enc, blendChanges, VKR_CommandEncoder_NumBlendChanges);
   } else {
      VKR_COUNT(enc, blendNoChanges, VKR_CommandEncoder_NumBlendNoChanges);
   }
}

void VKR_CommandEncoder_SetBlendConstants(VKRCommandEncoder *enc, const float *rgba)
{
   VKREncoderState *st = &enc->current;
   if (memcmp(rgba, st->blendConstants, sizeof st->blendConstants) != 0) {
      memcpy(st->blendConstants, rgba, sizeof st->blendConstants);
      // Marked dirty even if the current blend state ignores the constants:
      // VKR_CommandEncoder_EmitDynamicState holds the bit until a blend state needs them.
      enc->dynamicDirty |= VKR_DYN_BLEND_CONSTANTS;
      VKR_COUNT(enc, blendChanges, VKR_CommandEncoder_NumBlendChanges);
   } else {
      VKR_COUNT(enc, blendNoChanges, VKR_CommandEncoder_NumBlendNoChanges);
   }
}

namespace {

// Vulkan numbers its stencil operations from 0, so 1 reads as KEEP and 3 as REPLACE. A 0 has no
// counterpart and becomes KEEP, which leaves the stencil value alone.
VkStencilOp StencilOp(uint32_t svgaOp)
{
   return svgaOp >= 1 && svgaOp <= 9 ? static_cast<VkStencilOp>(svgaOp - 1) : VK_STENCIL_OP_KEEP;
}

}  // namespace

// Builds the complete Vulkan structure from the description and from what the bound depth-stencil
// view offers, then compares it with the one in the pipeline key. The flags must describe that
// view. The description is read only if the depth or stencil flag is present.
void VKR_CommandEncoder_SetDepthStencilState(VKRCommandEncoder *enc,
                                             const VKRDepthStencilDesc *desc, uint32_t flags)
{
   VKREncoderState *st = &enc->current;
   // The flags bear on the attachments too, so a change asks for the framebuffer to be looked at
   // again, whether or not the pipeline key changes.
   if (flags != st->depthStencilFlags) {
      st->depthStencilFlags = flags;
      st->framebufferDirty = true;
   }
   VkPipelineDepthStencilStateCreateInfo ds;
   // Clears the padding as well as the fields, since the structure is compared by bytes below. The
   // stencil masks and the reference stay 0 in the key because they are sent as dynamic state.
   memset(&ds, 0, sizeof ds);
   ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
   // A disabled test leaves its other fields 0, so descriptions that differ just in unused fields
   // share one pipeline.
   if ((flags & VKR_DS_DEPTH_PRESENT) != 0 && desc->depthEnable) {
      ds.depthTestEnable = VK_TRUE;
      // A read-only depth attachment must not be written, so the flag overrides the description.
      ds.depthWriteEnable =
         desc->depthWriteEnable && (flags & VKR_DS_DEPTH_READ_ONLY) == 0 ? VK_TRUE : VK_FALSE;
      ds.depthCompareOp = VKR_SVGACompareToVkOp(desc->depthFunc);
   }
   if ((flags & VKR_DS_STENCIL_PRESENT) != 0 && desc->stencilEnable) {
      ds.stencilTestEnable = VK_TRUE;
      ds.front.failOp = StencilOp(desc->frontFail);
      ds.front.passOp = StencilOp(desc->frontPass);
      ds.front.depthFailOp = StencilOp(desc->frontDepthFail);
      ds.front.compareOp = VKR_SVGACompareToVkOp(desc->frontFunc);
      ds.back.failOp = StencilOp(desc->backFail);
      ds.back.passOp = StencilOp(desc->backPass);
      ds.back.depthFailOp = StencilOp(desc->backDepthFail);
      ds.back.compareOp = VKR_SVGACompareToVkOp(desc->backFunc);
   }
   if (memcmp(&ds, &st->key.depthStencil, sizeof ds) != 0) {
      st->key.depthStencil = ds;
      st->pipelineKeyDirty = true;
      VKR_COUNT(enc, depthStencilChanges, VKR_CommandEncoder_NumDepthStencilChanges);
   } else {
      VKR_COUNT(enc, depthStencilNoChanges, VKR_CommandEncoder_NumDepthStencilNoChanges);
   }
}

// Like the two mask setters below, this records the value and marks it even when the stencil test
// is off. The emission then holds the bit until a pipeline with the test enabled is in use.
void VKR_CommandEncoder_SetStencilReference(VKRCommandEncoder *enc, uint8_t value)
{
   if (value != enc->current.stencilReference) {
      enc->current.stencilReference = value;
      enc->dynamicDirty |= VKR_DYN_STENCIL_REFERENCE;
   }
}

void VKR_CommandEncoder_SetStencilWriteMask(VKRCommandEncoder *enc, uint8_t value)
{
   if (value != enc->current.stencilWriteMask) {
      enc->current.stencilWriteMask = value;
      enc->dynamicDirty |= VKR_DYN_STENCIL_WRITE_MASK;
   }
}

void VKR_CommandEncoder_SetStencilCompareMask(VKRCommandEncoder *enc, uint8_t value)
{
   if (value != enc->current.stencilCompareMask) {
      enc->current.stencilCompareMask = value;
      enc->dynamicDirty |= VKR_DYN_STENCIL_COMPARE_MASK;
   }
}

// Stores the values in the order vkCmdSetDepthBias takes them: constant, clamp, slope. Whether the
// bias applies at all is a matter of the pipeline key, set by
// VKR_CommandEncoder_SetRasterizationState.
void VKR_CommandEncoder_SetDepthBias(VKRCommandEncoder *enc, float constant, float clamp,
                                     float slope)
{
   float *b = enc->current.depthBias;
   if (b[0] != constant || b[1] != clamp || b[2] != slope) {
      b[0] = constant;
      b[1] = clamp;
      b[2] = slope;
      enc->dynamicDirty |= VKR_DYN_DEPTH_BIAS;
   }
}

// Fits a line width to the device. The rule depends on the line mode in the pipeline key, so
// VKR_CommandEncoder_SetRasterizationState must run first; a later change of mode does not
// recompute the width stored here.
void VKR_CommandEncoder_SetLineWidth(VKRCommandEncoder *enc, float width)
{
   const VKRDevice *dev = enc->dev;
   const float lo = dev->props.limits.lineWidthRange[0];
   const float hi = dev->props.limits.lineWidthRange[1];
   const float g = dev->props.limits.lineWidthGranularity;
   float w;
   if (enc->current.key.lineRasterizationMode == VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT) {
      w = std::clamp(width + dev->derived.lineWidthOffset, lo, hi);
   } else if (lo == 0.0f && dev->vendor.intel) {
      // On Intel devices whose range starts at 0, a width under one pixel plus one step is sent as
      // 0. With a granularity of 0.125 a width of 1.0 becomes 0.0, while 2.0 stays 2.0.
      w = width < 1.0f + g ? 0.0f : std::clamp(width, 0.0f, hi);
   } else {
      w = std::clamp(width, 1.0f, hi);
   }
   if (w != enc->current.lineWidth) {
      enc->current.lineWidth = w;
      enc->dynamicDirty |= VKR_DYN_LINE_WIDTH;
   }
}

// Packs both values into one word for a single comparison: the factor in the upper 16 bits, the
// pattern in the lower. The factor counts from 0, and the emission adds the 1 that Vulkan expects:
// factor 1 with pattern 0xF0F0 is kept as 0x1F0F0 and sent as factor 2.
void VKR_CommandEncoder_SetLineStipple(VKRCommandEncoder *enc, uint32_t factor, uint32_t pattern)
{
   uint32_t v = factor * 65536u + (pattern & 0xFFFFu);
   if (v != enc->current.lineStipple) {
      enc->current.lineStipple = v;
      enc->dynamicDirty |= VKR_DYN_LINE_STIPPLE;
   }
}

// Works out the rasterizer part of the pipeline key on a copy and writes it back only if it
// differs, so the pipeline is not looked up again without need. The line settings are decided
// here, but the width itself comes from VKR_CommandEncoder_SetLineWidth, which reads the mode
// chosen here.
void VKR_CommandEncoder_SetRasterizationState(VKRCommandEncoder *enc,
                                              const VKRRasterizerDesc *desc, bool rasterizationOff,
                                              bool linePrimitives)
{
   QELSTAT_SCOPED_TIMER(VKR_CommandEncoder_SetRasterizationState);
   VKREncoderState *st = &enc->current;
   const VKRDevice *dev = enc->dev;
   uint8_t bytes[8];
   // The first eight bytes of the key are these eight fields, in the order of the names bound
   // below. Reordering the key's members without changing the names would mix up the states.
   memcpy(bytes, &st->key, sizeof bytes);
   uint8_t &discard = bytes[0], &biasEnable = bytes[1], &clip = bytes[2], &stipple = bytes[3];
   uint8_t &lineMode = bytes[4], &polygon = bytes[5], &cull = bytes[6], &front = bytes[7];

   switch (desc->fillMode) {
   case 3: polygon = VK_POLYGON_MODE_FILL; break;
   case 2: polygon = VK_POLYGON_MODE_LINE; break;
   case 1: polygon = VK_POLYGON_MODE_POINT; break;
   default:
      Warning("Vulkan Renderer: Invalid SVGA3dFillModeType %u\n", desc->fillMode);
      polygon = VK_POLYGON_MODE_FILL;
      break;
   }
   // The clamp alone does not enable the bias: with constant and slope both 0 there is nothing to
   // limit.
   biasEnable = desc->depthBias != 0.0f || desc->slopeScaledDepthBias != 0.0f;
   clip = desc->depthClipEnable;
   discard = rasterizationOff;

   // Subtracting one turns the guest's 1, 2 and 3 into Vulkan's NONE (0), FRONT (1) and BACK (2).
   uint8_t cullMode = static_cast<uint8_t>((desc->cullMode - 1u) & 3u);
   uint32_t frontFace = desc->frontCounterClockwise == 2 ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                         : VK_FRONT_FACE_CLOCKWISE;
   // The dirty bit is set on devices without the dynamic state too. The emission then drops it,
   // and the change reaches the pipeline through the key below.
   if (cullMode != st->cullMode) {
      st->cullMode = cullMode;
      enc->dynamicDirty |= VKR_DYN_CULL_MODE;
   }
   if (frontFace != st->frontFace) {
      st->frontFace = frontFace;
      enc->dynamicDirty |= VKR_DYN_FRONT_FACE;
   }
   // The mask is 0 when the state is dynamic, so a change of cull mode or front face then leaves
   // the key equal.
   cull = cullMode & st->cullFrontKeyMask;
   front = static_cast<uint8_t>(frontFace) & st->cullFrontKeyMask;

   // Both start at 0 and stay so for draws without lines, which keeps line settings from splitting
   // the pipelines of triangles.
   lineMode = 0;
   stipple = 0;
   st->lineStateActive = linePrimitives;
   if (linePrimitives) {
      uint32_t req = desc->lineRasterizationMode <= 2 ? desc->lineRasterizationMode : 0;
      if (dev->ext.lineRasterization) {
         // The table holds three modes without stipple followed by three with it, so mode 2 with
         // stipple reads entry 5.
         int32_t t = dev->derived.lineModes[(desc->lineStippleEnable ? 3 : 0) + req];
         const float g = dev->props.limits.lineWidthGranularity;
         // In the default mode a stipple works only if the device draws strict, rectangular lines
         // and can stipple those.
         bool strict = dev->props.limits.strictLines && dev->lineFeatures.stippledRectangularLines;
         // Thin, unstippled lines that are not smooth keep the default mode on devices that apply
         // the width offset. With a granularity of 0.125 that covers widths below 1.125.
         if (dev->derived.applyLineWidthOffset &&
             t != VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT && !desc->lineStippleEnable &&
             desc->lineWidth < 1.0f + g) {
            // mode and stipple stay 0
         } else if (t != 0 || (desc->lineStippleEnable && strict)) {
            lineMode = static_cast<uint8_t>(t);
            stipple = desc->lineStippleEnable;
            // Both go out again with the next emission, even if their values are the same as
            // before.
            enc->dynamicDirty |= VKR_DYN_LINE_WIDTH | VKR_DYN_LINE_STIPPLE;
         }
      } else {
         if (req == 2) {
            LogFirstTime(&gAALinesLogged,
                    "Vulkan Renderer: AA lines not supported without VK_EXT_line_rasterization.\n");
         }
         if (desc->lineStippleEnable) {
            LogFirstTime(&gStippleLogged, "Vulkan Renderer: Stippled lines not supported without "
                                     "VK_EXT_line_rasterization.\n");
         }
      }
   }

   bool provokingChanged = false;
   uint8_t provoking = desc->provokingVertexLast ? 1 : 0;
   if (provoking != st->key.provokingVertex && dev->ext.provokingVertex) {
      // Without the per-pipeline property, Vulkan requires all pipelines of one render pass to
      // agree on the provoking vertex. The pass must end before a pipeline with the other mode is
      // used.
      if (!dev->provokingProps.provokingVertexModePerPipeline) {
         EndRenderPassIfActive(enc);
      }
      st->key.provokingVertex = provoking;
      // The provoking vertex lies outside the eight compared bytes, so its change needs a flag of
      // its own to mark the key dirty.
      provokingChanged = true;
   }

   if (memcmp(bytes, &st->key, sizeof bytes) != 0 || provokingChanged) {
      // Must be tested before the copy below overwrites the old value. Turning rasterization on or
      // off affects which attachments are used, so the framebuffer is looked at again.
      if (discard != st->key.rasterizerDiscard) {
         st->framebufferDirty = true;
      }
      memcpy(&st->key, bytes, sizeof bytes);
      st->pipelineKeyDirty = true;
      VKR_COUNT(enc, rasterizationChanges, VKR_CommandEncoder_NumRasterizationChanges);
   } else {
      VKR_COUNT(enc, rasterizationNoChanges, VKR_CommandEncoder_NumRasterizationNoChanges);
   }
}

// Reads from the key whether a geometry (slot 2) or hull shader (slot 3) is bound, so the shaders
// of a draw must be bound before its topology is set. Otherwise a patch type could be mapped for
// the shaders of the draw before.
void VKR_CommandEncoder_SetPrimitiveTopology(VKRCommandEncoder *enc, uint32_t svgaType,
                                             bool primitiveRestart)
{
   VKREncoderState *st = &enc->current;
   const VKRDevice *dev = enc->dev;
   VKRTopologyInputs in{};
   in.hullShader = st->key.shaderModules[3] != VK_NULL_HANDLE;
   in.geometryShader = st->key.shaderModules[2] != VK_NULL_HANDLE;
   in.listRestart = dev->ext.primitiveTopologyListRestart &&
                    dev->listRestartFeatures.primitiveTopologyListRestart;
   in.patchListRestart = dev->ext.primitiveTopologyListRestart &&
                         dev->listRestartFeatures.primitiveTopologyPatchListRestart;
   VKRTopologyChoice c = VKR_EncoderState_ChooseTopology(svgaType, primitiveRestart, in);
   auto topology = static_cast<uint8_t>(c.topology);
   auto restart = static_cast<uint8_t>(c.primitiveRestart);
   if (topology != st->key.topology || c.patchControlPoints != st->key.patchControlPoints ||
       restart != st->key.primitiveRestart) {
      st->key.topology = topology;
      st->key.patchControlPoints = c.patchControlPoints;
      st->key.primitiveRestart = restart;
      st->pipelineKeyDirty = true;
   }
}

// Chooses the sample count, mask and position mode of the pipeline from the attachments and the
// forced count. The views and the framebuffer's sample count must be set first. The mask is cut to
// the samples in use, so unused bits do not make separate pipelines.
void VKR_CommandEncoder_SetSampleState(VKRCommandEncoder *enc, bool multisample,
                                       uint32_t sampleMask, uint32_t forcedSampleCount)
{
   VKREncoderState *st = &enc->current;
   const uint32_t s = st->framebufferSamples != 0 ? st->framebufferSamples : 1;
   // A shift by 32 is undefined in C++, so 32 and above give the full mask directly. Four samples
   // give 0xF.
   auto bits = [](uint32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; };
   uint8_t standard = multisample || s < 2;
   uint32_t count, mask;
   // With a depth-stencil view the count must match the attachment, so the forced count is
   // ignored.
   if (st->depthStencilView != nullptr) {
      count = s;
      // With no attachment nothing dictates a count: the forced one is used, or 1 if there is
      // none. The mask passed in is ignored and every sample is covered.
      mask = sampleMask & bits(s);
   } else if (st->numRenderTargets == 0) {
      count = forcedSampleCount != 0 ? forcedSampleCount : 1;
      // The multisampled targets still need their own count, so a forced count of 1 is expressed
      // by giving up the standard sample positions.
      mask = bits(count);
   } else if (s > 1 && forcedSampleCount == 1) {
      count = s;
      mask = sampleMask & bits(s);
      standard = 0;
   } else if (s == 1 && forcedSampleCount > 1) {
      const VKRDevice *dev = enc->dev;
      // More raster samples than the color target holds need one of these extensions. With a
      // forced count of 4 and a full mask they give count 4 and mask 0xF; without them it falls
      // back to count 1 and mask 1.
      if (dev->ext.nvFramebufferMixedSamples || dev->ext.amdMixedAttachmentSamples) {
         count = forcedSampleCount;
         mask = sampleMask & bits(forcedSampleCount);
      } else {
         count = 1;
         mask = sampleMask & 1u;
         if (Log_FirstTime(&gTIRLogged)) {
            Log("Vulkan Renderer: TIR unsupported, ForcedSampleCount=%d.\n",
                static_cast<int>(forcedSampleCount));
         }
      }
   } else {
      count = s;
      mask = sampleMask & bits(s);
   }
   if (count != st->key.sampleCount || mask != st->key.sampleMask ||
       standard != st->key.standardSamplePositions) {
      st->key.sampleCount = static_cast<uint8_t>(count);
      st->key.sampleMask = mask;
      st->key.standardSamplePositions = standard;
      st->pipelineKeyDirty = true;
   }
}

void VKR_CommandEncoder_SetIndexBuffer(VKRCommandEncoder *enc, VKRSurface *surface,
                                       uint32_t indexType, uint32_t offset)
{
   VKREncoderState *st = &enc->current;
   // The offset must be a multiple of the index size: a guest's other offset
   // is taken down to the index before it.
   const uint32_t size = indexType == VK_INDEX_TYPE_UINT32 ? 4u : 2u;
   if (offset % size != 0) {
      LogFirstTime(&gIndexOffsetLogged, "Vulkan Renderer: index buffer offset not a multiple of the "
                                   "index size; taken down to one\n");
      offset -= offset % size;
   }
   // Compared after the rounding: with 32-bit indices offsets 4 and 6 both end as 4 and cause no
   // second bind.
   if (surface != st->indexBuffer || indexType != st->indexType || offset != st->indexOffset) {
      st->indexBuffer = surface;
      st->indexType = indexType;
      st->indexOffset = offset;
      st->indexBufferDirty = true;
   }
}

// No dirty bit is needed here or for the dispatch buffer, since Vulkan takes the indirect buffer
// as an argument of the draw or dispatch command and has no bind for it.
void VKR_CommandEncoder_SetDrawIndirectBuffer(VKRCommandEncoder *enc, VKRSurface *surface,
                                              uint32_t offset)
{
   enc->current.drawIndirectBuffer = surface;
   enc->current.drawIndirectOffset = offset;
}

void VKR_CommandEncoder_SetDispatchIndirectBuffer(VKRCommandEncoder *enc, VKRSurface *surface,
                                                  uint32_t offset)
{
   enc->current.dispatchIndirectBuffer = surface;
   enc->current.dispatchIndirectOffset = offset;
}

// Puts a variant, or null for none, into one graphics stage and brings everything derived from it
// in line: the module in the key, the shim constants, the push constants and the UAV mask.
void VKR_CommandEncoder_BindStageVariant(VKRCommandEncoder *enc, uint32_t stage,
                                         VKRShaderVariant *variant)
{
   VERIFY(stage < VKR_NUM_GRAPHICS_STAGES);
   VKREncoderState *st = &enc->current;
   if (variant == st->variants[stage]) {
      VKR_COUNT(enc, shaderNoChanges, VKR_CommandEncoder_NumShaderNoChanges);
      return;
   }
   const auto bit = static_cast<uint8_t>(1u << stage);
   // A new variant can change the pipeline layout, and Vulkan does not keep sets bound under an
   // incompatible one. All sets are thus marked for binding again, but only this stage's is marked
   // for new contents.
   st->descSetRebind = 0x3F;
   st->descSetDirty |= bit;
   // Cleared first, so that nothing of the former variant remains if the new one is null or reads
   // no shim constants.
   st->key.pushConstantStages &= static_cast<uint8_t>(~bit);
   st->shimConstStages &= static_cast<uint8_t>(~bit);
   VkShaderModule module = VK_NULL_HANDLE;
   if (variant != nullptr) {
      VKRVariantBinding b = VKR_ShaderVariant_Binding(variant);
      module = b.module;
      if (b.readsShimConstants) {
         st->shimConstStages |= bit;
         if (b.shimConstantsAsPushConstants) {
            st->key.pushConstantStages |= bit;
            st->key.pushConstantRanges[stage] = {b.pushOffset, b.pushSize};
         }
      }
   }
   st->key.shaderModules[stage] = module;
   st->variants[stage] = variant;
   // Shows which stages write through UAVs; the bit is taken out again when the new variant has
   // none.
   st->uavStages = static_cast<uint8_t>(
      variant != nullptr && variant->key.spirv.uavMask != 0 ? st->uavStages | bit
                                                            : st->uavStages & ~bit);
   st->pipelineKeyDirty = true;
   VKR_COUNT(enc, shaderChanges, VKR_CommandEncoder_NumShaderChanges);
}

// The compute counterpart of VKR_CommandEncoder_BindStageVariant. It leaves the graphics pipeline
// key alone and asks for a new compute pipeline through its own flag.
void VKR_CommandEncoder_BindComputeVariant(VKRCommandEncoder *enc, VKRShaderVariant *variant)
{
   VKREncoderState *st = &enc->current;
   if (variant == st->computeVariant) {
      VKR_COUNT(enc, shaderNoChanges, VKR_CommandEncoder_NumShaderNoChanges);
      return;
   }
   const auto bit = static_cast<uint8_t>(1u << VKR_STAGE_COMPUTE);
   bool reads = variant != nullptr && VKR_ShaderVariant_Binding(variant).readsShimConstants;
   st->shimConstStages = static_cast<uint8_t>(reads ? st->shimConstStages | bit
                                                    : st->shimConstStages & ~bit);
   st->descSetDirty |= bit;
   st->computeVariant = variant;
   enc->rebindComputePipeline = true;
   VKR_COUNT(enc, shaderChanges, VKR_CommandEncoder_NumShaderChanges);
}

// Unbinds the geometry, hull and domain stages as well, since a shader left there from a guest's
// draw would run in the internal one. The guest's variants are replaced in the shadow, so its next
// draw must bind them again.
void VKR_CommandEncoder_BindInternalShaders(VKRCommandEncoder *enc, VKRShaderVariant *vs,
                                            VKRShaderVariant *ps)
{
   VKR_CommandEncoder_BindStageVariant(enc, 0, vs);
   VKR_CommandEncoder_BindStageVariant(enc, 1, ps);
   VKR_CommandEncoder_BindStageVariant(enc, 2, nullptr);
   VKR_CommandEncoder_BindStageVariant(enc, 3, nullptr);
   VKR_CommandEncoder_BindStageVariant(enc, 4, nullptr);
}

// Bit 0 stands for vertex buffers and bit 1 for the index buffer. Other bind flags have no effect,
// and bits already set stay.
void VKR_CommandEncoder_AddBoundDirty(VKRCommandEncoder *enc, uint16_t bindFlags)
{
   if (bindFlags & QEL3D_SURFACE_BIND_VERTEX_BUFFER) {
      enc->current.boundDirty |= 0x1;
   }
   if (bindFlags & QEL3D_SURFACE_BIND_INDEX_BUFFER) {
      enc->current.boundDirty |= 0x2;
   }
}

void VKR_CommandEncoder_RemoveShimDirty(VKRCommandEncoder *enc, uint32_t bits)
{
   enc->shimDirty &= ~bits;
}

void VKR_CommandEncoder_ClearShimDirty(VKRCommandEncoder *enc)
{
   enc->shimDirty = 0;
}

// Adds the encoder's own dirty flags to the caller's and returns whether a reinitialization was
// asked for. That request is cleared here and so reported once; the other flags stay until
// VKR_CommandEncoder_RemoveShimDirty or VKR_CommandEncoder_ClearShimDirty takes them out.
bool VKR_CommandEncoder_MergeShimDirty(VKRCommandEncoder *enc, bool isDraw,
                                       Shim3DDirtyState *dirty)
{
   bool reinit = (enc->shimDirty & VKR_SHIMDIRTY_REINIT) != 0;
   enc->shimDirty &= ~VKR_SHIMDIRTY_REINIT;
   dirty->flags |= enc->shimDirty;
   // On a switch between draws and dispatches all six shader stages and a fixed group of flags are
   // marked, even if the guest changed nothing. A run of draws alone does not pay for this.
   if (isDraw != enc->current.lastWasDraw) {
      dirty->shaderStages |= 0x3F;
      dirty->flags |= 0x1EA10;
      enc->current.lastWasDraw = isDraw;
   }
   return reinit;
}

// Tells whether a state held back by the last emission is now needed. A pipeline change can make
// it so without any setter marking something new. The conditions must stay in step with the
// emission, or a held value would be missed.
bool VKR_CommandEncoder_HeldStateDue(const VKRCommandEncoder *enc)
{
   // The conditions of VKR_CommandEncoder_EmitDynamicState for the bits it keeps.
   const VKREncoderState *st = &enc->current;
   const uint32_t h = enc->dynamicHeld;
   const uint32_t stencilBits =
      VKR_DYN_STENCIL_REFERENCE | VKR_DYN_STENCIL_WRITE_MASK | VKR_DYN_STENCIL_COMPARE_MASK;
   return ((h & VKR_DYN_BLEND_CONSTANTS) && (st->blendConstMask & VKR_DYN_BLEND_CONSTANTS)) ||
          ((h & stencilBits) && st->key.depthStencil.stencilTestEnable) ||
          ((h & VKR_DYN_LINE_STIPPLE) && st->key.stippledLineEnable);
}

// Records the dirty dynamic states into the command buffer. A state that the current pipeline key
// does not use is kept for later, so the key and the blend state must be final for the draw before
// this is called.
void VKR_CommandEncoder_EmitDynamicState(VKRCommandEncoder *enc, VkCommandBuffer cmd)
{
   VKREncoderState *st = &enc->current;
   uint32_t d = enc->dynamicDirty;
   uint32_t keep = 0;
   // Vulkan requires at least one viewport and scissor, so a count not yet set is taken as 1.
   const uint32_t n = st->key.viewportCount != 0 ? st->key.viewportCount : 1;
   if (d & VKR_DYN_VIEWPORT) {
      VK.CmdSetViewport(cmd, 0, n, st->viewports);
   }
   if (d & VKR_DYN_SCISSOR) {
      VK.CmdSetScissor(cmd, 0, n, st->scissors);
   }
   if (d & VKR_DYN_DEPTH_BIAS) {
      VK.CmdSetDepthBias(cmd, st->depthBias[0], st->depthBias[1], st->depthBias[2]);
   }
   if (d & VKR_DYN_BLEND_CONSTANTS) {
      if (st->blendConstMask & VKR_DYN_BLEND_CONSTANTS) {
         VK.CmdSetBlendConstants(cmd, st->blendConstants);
      } else {
         // For example, constants set under a blend state that ignores them wait here; once one
         // that uses them is bound, VKR_CommandEncoder_HeldStateDue returns true and the next
         // emission sends them.
         keep |= VKR_DYN_BLEND_CONSTANTS;
      }
   }
   // Unlike the held states, this bit is dropped when the extension is absent, because the value
   // is then part of the pipeline.
   if ((d & VKR_DYN_CULL_MODE) && (st->extDynMask & VKR_DYN_CULL_MODE)) {
      VK.CmdSetCullModeEXT(cmd, st->cullMode);
   }
   if ((d & VKR_DYN_FRONT_FACE) && (st->extDynMask & VKR_DYN_FRONT_FACE)) {
      VK.CmdSetFrontFaceEXT(cmd, static_cast<VkFrontFace>(st->frontFace));
   }
   const uint32_t stencilBits =
      VKR_DYN_STENCIL_REFERENCE | VKR_DYN_STENCIL_WRITE_MASK | VKR_DYN_STENCIL_COMPARE_MASK;
   if (d & stencilBits) {
      if (st->key.depthStencil.stencilTestEnable) {
         if (d & VKR_DYN_STENCIL_REFERENCE) {
            VK.CmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, st->stencilReference);
         }
         if (d & VKR_DYN_STENCIL_WRITE_MASK) {
            VK.CmdSetStencilWriteMask(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, st->stencilWriteMask);
         }
         if (d & VKR_DYN_STENCIL_COMPARE_MASK) {
            VK.CmdSetStencilCompareMask(cmd, VK_STENCIL_FACE_FRONT_AND_BACK,
                                        st->stencilCompareMask);
         }
      } else {
         // Keeps only those of the three stencil bits that were dirty, so the later emission does
         // not repeat the others.
         keep |= d & stencilBits;
      }
   }
   if (d & VKR_DYN_LINE_WIDTH) {
      VK.CmdSetLineWidth(cmd, st->lineWidth);
   }
   if (d & VKR_DYN_LINE_STIPPLE) {
      if (st->key.stippledLineEnable) {
         VK.CmdSetLineStippleEXT(cmd, (st->lineStipple >> 16) + 1,
                                 static_cast<uint16_t>(st->lineStipple & 0xFFFFu));
      } else {
         keep |= VKR_DYN_LINE_STIPPLE;
      }
   }
   // The held copy stays fixed until the next emission, while setters go on adding bits to the
   // dirty mask.
   enc->dynamicDirty = keep;
   enc->dynamicHeld = keep;
}
