// The command encoder's state shadow: every setter compares the new value
// with what was bound, stores it and marks only what changed (the pipeline
// key, the 11 dynamic-state bits, the per-stage descriptor bits); the draw
// preparation turns the marks into commands.
#pragma once

#include <bit>
#include <cstdint>

#include "public/qelSameBytes.h"
#include "renderers/vulkan/vkrEncoderConstants.h"
#include "renderers/vulkan/vkrEncoderStreamOut.h"
#include "renderers/vulkan/vkrEncoderVertex.h"
#include "renderers/vulkan/vkrPipelineKey.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRCommandEncoder;
struct VKRDevice;
struct VKRSurface;
struct VKRSampler;
struct VKRShaderVariant;
struct VKRResourceView;
struct VKRBlendState;
struct Shim3DDirtyState;

inline constexpr uint32_t VKR_NUM_STAGES = 6; // the five graphics stages and compute

// The stages first..end-1 (end capped at VKR_NUM_STAGES) as bits.
inline constexpr uint32_t VKR_StageRange(uint32_t first, uint32_t end)
{
   end = end < VKR_NUM_STAGES ? end : VKR_NUM_STAGES;
   return first >= end ? 0u : ((1u << end) - 1u) & ~((1u << first) - 1u);
}
inline constexpr uint32_t VKR_STAGE_COMPUTE = 5;
inline constexpr uint32_t VKR_MAX_VIEWPORTS = 16;
inline constexpr uint32_t VKR_MAX_SAMPLERS = 16;
inline constexpr uint32_t VKR_MAX_SHADER_RESOURCES = 128;
inline constexpr uint32_t VKR_MAX_UAVS = 64;
inline constexpr uint32_t VKR_MAX_CONSTANT_BUFFERS = 16;
inline constexpr uint32_t VKR_MAX_SO_TARGETS = 4;

// Dynamic-state dirty bits, listed in the order they are emitted.
enum : uint32_t {
   VKR_DYN_VIEWPORT = 0x1,
   VKR_DYN_SCISSOR = 0x2,
   VKR_DYN_STENCIL_REFERENCE = 0x4,
   VKR_DYN_STENCIL_WRITE_MASK = 0x8,
   VKR_DYN_STENCIL_COMPARE_MASK = 0x10,
   VKR_DYN_BLEND_CONSTANTS = 0x20,
   VKR_DYN_DEPTH_BIAS = 0x40,
   VKR_DYN_LINE_WIDTH = 0x80,
   VKR_DYN_LINE_STIPPLE = 0x100,
   VKR_DYN_CULL_MODE = 0x200,
   VKR_DYN_FRONT_FACE = 0x400,
   VKR_DYN_ALL = 0x7FF,
};

// Bits of Shim3D's change-record groups the encoder hands back.
enum : uint32_t {
   VKR_SHIMDIRTY_RENDER_TARGETS = 0x4,
   VKR_SHIMDIRTY_SHADERS = 0x10,
   VKR_SHIMDIRTY_STREAM_OUT = 0x400,
   VKR_SHIMDIRTY_REINIT = 0x40000,
   VKR_SHIMDIRTY_INTERNAL_DRAW = 0x477FF,
};

struct VKRViewportDesc {
   float x, y, width, height, minDepth, maxDepth;
};

// What the draw operations hand over of Shim3D's rasterizer description.
struct VKRRasterizerDesc {
   uint32_t fillMode;  // SVGA: 1 point, 2 line, 3 solid
   uint32_t cullMode;  // SVGA: 1 none, 2 front, 3 back
   uint32_t frontCounterClockwise; // 2: counter-clockwise
   bool provokingVertexLast;
   bool depthClipEnable;
   float depthBias;
   float slopeScaledDepthBias;
   float lineWidth;
   bool lineStippleEnable;
   uint32_t lineStippleFactor;
   uint32_t lineStipplePattern;
   uint32_t forcedSampleCount;
   uint32_t lineRasterizationMode; // 0 aliased, 1 rectangular, 2 smooth
};

struct VKRDepthStencilDesc {
   bool depthEnable;
   bool depthWriteEnable;
   uint32_t depthFunc; // SVGA compare function
   bool stencilEnable;
   uint32_t frontFail, frontDepthFail, frontPass, frontFunc; // SVGA stencil ops, compare
   uint32_t backFail, backDepthFail, backPass, backFunc;
};

// Read-only flags of the depth-stencil state.
enum : uint32_t {
   VKR_DS_DEPTH_READ_ONLY = 0x1,
   VKR_DS_STENCIL_READ_ONLY = 0x2,
   VKR_DS_DEPTH_PRESENT = 0x4,
   VKR_DS_STENCIL_PRESENT = 0x8,
};

struct VKRBoundConstantBuffer {
   VKRSurface *surface;
   uint32_t offset;
   uint32_t size;
};

// What a graphics pipeline layout is made from: the stages' set layouts and
// push-constant ranges of its key.
struct VKRLayoutShape {
   VkDescriptorSetLayout setLayouts[VKR_NUM_GRAPHICS_STAGES];
   VKRPushConstantRange pushConstantRanges[VKR_NUM_GRAPHICS_STAGES];
   uint8_t pushConstantStages;
};

// Equal: the same set layouts and push-constant stages, and the same range
// for each stage with push constants (the ranges of the others do not count).
inline bool VKR_LayoutShape_Equal(const VKRLayoutShape &a, const VKRLayoutShape &b)
{
   constexpr uint32_t kStages = (1u << VKR_NUM_GRAPHICS_STAGES) - 1;
   const uint32_t stages = a.pushConstantStages & kStages;
   if (stages != (b.pushConstantStages & kStages) ||
       !QEL_SameBytes(a.setLayouts, b.setLayouts, sizeof a.setLayouts)) {
      return false;
   }
   for (uint32_t m = stages; m != 0; m &= m - 1) {
      const uint32_t s = static_cast<uint32_t>(std::countr_zero(m));
      if (a.pushConstantRanges[s].offset != b.pushConstantRanges[s].offset ||
          a.pushConstantRanges[s].size != b.pushConstantRanges[s].size) {
         return false;
      }
   }
   return true;
}

// The encoder's `current` record.
struct VKREncoderState {
   uint8_t cullFrontKeyMask; // 0xFF without extended dynamic state, 0 with it
   uint16_t blendConstMask;  // VKR_DYN_BLEND_CONSTANTS when the blend state uses them
   uint16_t extDynMask;      // cull mode and front face bits with extended dynamic state

   VKRVertexInput vertex;
   VKRInternalBuffers internal;

   // Index and indirect buffers.
   bool indexBufferDirty;
   VKRSurface *indexBuffer;
   uint32_t indexOffset;
   uint32_t indexType; // VkIndexType
   VKRSurface *drawIndirectBuffer;
   uint32_t drawIndirectOffset;
   VKRSurface *dispatchIndirectBuffer;
   uint32_t dispatchIndirectOffset;

   VKRBoundConstantBuffer constantBuffers[VKR_NUM_STAGES][VKR_MAX_CONSTANT_BUFFERS];
   uint8_t shimConstants[1024]; // the push-constant source
   VKRSurface *soTargets[VKR_MAX_SO_TARGETS];

   VKRPipelineKey key;
   bool pipelineKeyDirty;
   // The blend state changed (the blend part of the key follows at the
   // draw); without pipelineKeyDirty nothing else of the key was written
   // since its last lookup.
   bool blendKeyDirty;
   bool framebufferDirty;
   VkPipeline pipeline;
   VkPipelineLayout pipelineLayout;
   VkViewport viewports[VKR_MAX_VIEWPORTS];
   VkRect2D scissors[VKR_MAX_VIEWPORTS];
   uint32_t frontFace;
   uint8_t cullMode;
   uint8_t stencilReference;
   uint8_t stencilWriteMask;
   uint8_t stencilCompareMask;
   float blendConstants[4];
   uint32_t lineStipple;
   float lineWidth;
   float depthBias[3]; // constant, clamp, slope
   const VKRBlendState *blendState;
   uint32_t depthStencilFlags;

   VKRShaderVariant *variants[VKR_NUM_GRAPHICS_STAGES];
   VKRShaderVariant *computeVariant;
   uint8_t shimConstStages;
   // The graphics stages whose bound variant has UAVs (key.spirv.uavMask),
   // kept with variants[] by VKR_CommandEncoder_BindStageVariant.
   uint8_t uavStages;

   VKRResourceView *shaderResources[VKR_NUM_STAGES][VKR_MAX_SHADER_RESOURCES];
   VKRResourceView *resolvedResources[VKR_NUM_STAGES][VKR_MAX_SHADER_RESOURCES];
   uint8_t numShaderResources[VKR_NUM_STAGES];
   VKRResourceView *uavs[VKR_MAX_UAVS];
   uint8_t uavStartSlot;
   uint8_t uavSlotEnd;
   uint8_t ycbcrIndex[VKR_NUM_STAGES];
   VKRSampler *samplers[VKR_NUM_STAGES][VKR_MAX_SAMPLERS];
   uint16_t numSamplers[VKR_NUM_STAGES];

   // Attachments (the render-target part of the shadow).
   VKRResourceView *renderTargets[VKR_MAX_COLOR_TARGETS];
   VKRResourceView *depthStencilView;
   uint8_t targetClasses[VKR_MAX_COLOR_TARGETS];
   uint8_t noAlphaTargets;
   uint8_t alphaOnlyTargets;
   uint8_t srgbEmulatedTargets;
   uint32_t framebufferSamples; // sample count of the bound framebuffer
   uint8_t centrePatternTargets;
   uint32_t numRenderTargets;
   uint32_t fbWidth, fbHeight;
   uint16_t fbLayers;
   bool emulatedViewPending;
   uint8_t feedbackTargets;
   uint8_t dsReadOnlyFlags;
   VkRenderPass renderPass;

   uint16_t boundDirty;
   uint8_t descSetDirty;
   uint8_t descSetRebind;
   uint8_t dynOffsetDirty;
   bool lastWasDraw;
   bool lineStateActive;
   bool gsPatchEmulation;
   VkDescriptorSet descriptorSets[VKR_NUM_STAGES];

   // Emulated views: the targets rendered into since rendering began (their
   // images are copied back when it ends) and the emulated UAVs of the
   // preparation.
   VKRResourceView *copyBackViews[VKR_MAX_COLOR_TARGETS];
   uint8_t numCopyBackViews;
   VKRResourceView *emulatedUAVs[VKR_MAX_UAVS];
   uint8_t numEmulatedUAVs;

   // What the stages' sets were written from: the usage state of each
   // resolved view's surface, and the range of each constant buffer (0: the
   // null or dummy buffer); the layout the graphics sets were bound with,
   // and what that layout and the bound pipeline's were made from (two
   // layouts made alike are compatible: the sets stay bound).
   uint8_t resolvedStates[VKR_NUM_STAGES][VKR_MAX_SHADER_RESOURCES];
   uint32_t cbRanges[VKR_NUM_STAGES][VKR_MAX_CONSTANT_BUFFERS];
   VkPipelineLayout boundGraphicsLayout;
   VKRLayoutShape boundLayoutShape;
   VKRLayoutShape pipelineLayoutShape;
   VKRStreamOutShadow so;
};

// Change and no-change counts of the setters (the private copies of the
// statistics counters).
struct VKREncoderCounts {
   uint32_t viewportChanges, viewportNoChanges;
   uint32_t scissorChanges, scissorNoChanges;
   uint32_t blendChanges, blendNoChanges;
   uint32_t depthStencilChanges, depthStencilNoChanges;
   uint32_t rasterizationChanges, rasterizationNoChanges;
   uint32_t shaderChanges, shaderNoChanges;
   uint32_t pipelineCacheHits, pipelineCacheMisses;
   uint32_t descriptorPoolResets;
   uint32_t draws, dispatches;
   uint32_t drawsWithoutModule;  // skipped: a bound stage's variant has no module
};

// Fills the shadow of a new encoder: the pipeline key, the line width, the
// extended-dynamic-state masks from the device, the per-stage YCbCr indices.
void VKR_EncoderState_Init(VKREncoderState *st, const VKRDevice *dev);

// SVGA compare function (0..8) to Vulkan; above 8 stops.
VkCompareOp VKR_SVGACompareToVkOp(uint32_t func);

// The topology part of the key for an SVGA primitive type (1..42).
struct VKRTopologyChoice {
   VkPrimitiveTopology topology;
   uint8_t patchControlPoints;
   bool primitiveRestart;
};
struct VKRTopologyInputs {
   bool hullShader;
   bool geometryShader;
   bool listRestart;      // primitiveTopologyListRestart
   bool patchListRestart; // primitiveTopologyPatchListRestart
};
VKRTopologyChoice VKR_EncoderState_ChooseTopology(uint32_t svgaType, bool restart,
                                                  const VKRTopologyInputs &in);

// The descriptor-set layout key of a stage's variant, from its figures.
struct VKRSetLayoutInputs {
   uint32_t stage;
   uint32_t ycbcrIndex;
   uint32_t uniformBuffers;
   uint32_t sampledImages;
   uint32_t samplers;
   uint32_t uniformTexelBuffers;
   uint32_t imageUAVs;
   uint32_t bufferUAVs;
   uint32_t counterUAVs;
   uint32_t excessVertexBuffers;
   bool dynamicUniformBuffers;
};
struct VKRSetLayoutKey {
   uint8_t uniformBuffers;
   uint8_t sampledImages;
   uint8_t uniformTexelBuffers;
   uint8_t samplers;
   uint32_t word;
};
VKRSetLayoutKey VKR_EncoderState_SetLayoutKey(const VKRSetLayoutInputs &in);

// Setters.
void VKR_CommandEncoder_SetViewports(VKRCommandEncoder *enc, uint32_t count,
                                     const VKRViewportDesc *viewports, bool noHalfPixel);
void VKR_CommandEncoder_SetScissor(VKRCommandEncoder *enc, uint32_t index, int32_t left,
                                   int32_t top, int32_t right, int32_t bottom);
void VKR_CommandEncoder_SetBlendState(VKRCommandEncoder *enc, const VKRBlendState *blend,
                                      bool usesBlendConstants);
void VKR_CommandEncoder_SetBlendConstants(VKRCommandEncoder *enc, const float *rgba);
void VKR_CommandEncoder_SetDepthStencilState(VKRCommandEncoder *enc,
                                             const VKRDepthStencilDesc *desc, uint32_t flags);
void VKR_CommandEncoder_SetStencilReference(VKRCommandEncoder *enc, uint8_t value);
void VKR_CommandEncoder_SetStencilWriteMask(VKRCommandEncoder *enc, uint8_t value);
void VKR_CommandEncoder_SetStencilCompareMask(VKRCommandEncoder *enc, uint8_t value);
void VKR_CommandEncoder_SetDepthBias(VKRCommandEncoder *enc, float constant, float clamp,
                                     float slope);
void VKR_CommandEncoder_SetLineWidth(VKRCommandEncoder *enc, float width);
void VKR_CommandEncoder_SetLineStipple(VKRCommandEncoder *enc, uint32_t factor, uint32_t pattern);
void VKR_CommandEncoder_SetRasterizationState(VKRCommandEncoder *enc,
                                              const VKRRasterizerDesc *desc, bool rasterizationOff,
                                              bool linePrimitives);
void VKR_CommandEncoder_SetPrimitiveTopology(VKRCommandEncoder *enc, uint32_t svgaType,
                                             bool primitiveRestart);
void VKR_CommandEncoder_SetSampleState(VKRCommandEncoder *enc, bool multisample,
                                       uint32_t sampleMask, uint32_t forcedSampleCount);
void VKR_CommandEncoder_SetIndexBuffer(VKRCommandEncoder *enc, VKRSurface *surface,
                                       uint32_t indexType, uint32_t offset);
void VKR_CommandEncoder_SetDrawIndirectBuffer(VKRCommandEncoder *enc, VKRSurface *surface,
                                              uint32_t offset);
void VKR_CommandEncoder_SetDispatchIndirectBuffer(VKRCommandEncoder *enc, VKRSurface *surface,
                                                  uint32_t offset);

// Shader variants: a graphics stage 0..4, and the dispatch shader.
void VKR_CommandEncoder_BindStageVariant(VKRCommandEncoder *enc, uint32_t stage,
                                         VKRShaderVariant *variant);
void VKR_CommandEncoder_BindComputeVariant(VKRCommandEncoder *enc, VKRShaderVariant *variant);
// Binds vertex and pixel, unbinds geometry, hull and domain.
void VKR_CommandEncoder_BindInternalShaders(VKRCommandEncoder *enc, VKRShaderVariant *vs,
                                            VKRShaderVariant *ps);

// A surface written by a transfer that is bound as vertex or index buffer
// is moved into its usage again at the next draw.
void VKR_CommandEncoder_AddBoundDirty(VKRCommandEncoder *enc, uint16_t bindFlags);

// Shim-dirty handshake.
void VKR_CommandEncoder_RemoveShimDirty(VKRCommandEncoder *enc, uint32_t bits);
void VKR_CommandEncoder_ClearShimDirty(VKRCommandEncoder *enc);
// Start of every draw and dispatch preparation; returns whether Shim3D must
// reinitialise its render state (the caller does it before merging).
bool VKR_CommandEncoder_MergeShimDirty(VKRCommandEncoder *enc, bool isDraw,
                                       Shim3DDirtyState *dirty);

// Records the dirty dynamic states in their order into `cmd` and keeps the
// bits whose condition is not met.
void VKR_CommandEncoder_EmitDynamicState(VKRCommandEncoder *enc, VkCommandBuffer cmd);
// Whether VKR_CommandEncoder_EmitDynamicState would emit any of the bits it
// holds back (those whose condition in the pipeline key now holds). With
// nothing else dirty, the call emits and changes nothing when this is false.
bool VKR_CommandEncoder_HeldStateDue(const VKRCommandEncoder *enc);
