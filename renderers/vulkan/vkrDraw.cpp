// Draw and dispatch host operations and their two preparations.
#include "renderers/vulkan/vkrDraw.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#include "hostops/shim/shim3d.h"
#include "main/qelStats.h"
#include "public/qelSameBytes.h"
#include "platform/qelbase/log.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDeviceBuffers.h"
#include "renderers/vulkan/vkrEncoderConstants.h"
#include "renderers/vulkan/vkrEncoderDraw.h"
#include "renderers/vulkan/vkrEncoderPrepare.h"
#include "renderers/vulkan/vkrEncoderResources.h"
#include "renderers/vulkan/vkrEncoderShaders.h"
#include "renderers/vulkan/vkrEncoderState.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderVertex.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/vkrTransformFeedback.h"

QELSTAT_DEFINE_TIMER(VKR_Draw_PrepareDrawState);
QELSTAT_DEFINE_TIMER(VKR_Draw_PrepareDispatchState);
QELSTAT_DEFINE_TIMER(VKR_Draw_PrepareTexturesAndSamplers);
QELSTAT_DEFINE_TIMER(VKR_Draw_PrepareUAViews);

const VKRDrawEncoderOps VKRDrawEncoder = {
   .MergeShimDirty = VKR_CommandEncoder_MergeShimDirty,
   .ClearShimDirty = VKR_CommandEncoder_ClearShimDirty,
   .AddShimDirty = VKR_CommandEncoder_AddShimDirty,
   .SetFramebuffer = VKR_CommandEncoder_SetFramebuffer,
   .SetViewports = VKR_CommandEncoder_SetViewports,
   .SetScissor = VKR_CommandEncoder_SetScissor,
   .SetBlendState = VKR_CommandEncoder_SetBlendState,
   .SetBlendConstants = VKR_CommandEncoder_SetBlendConstants,
   .SetRasterizationState = VKR_CommandEncoder_SetRasterizationState,
   .SetDepthStencilState = VKR_CommandEncoder_SetDepthStencilState,
   .SetStencilReference = VKR_CommandEncoder_SetStencilReference,
   .SetStencilWriteMask = VKR_CommandEncoder_SetStencilWriteMask,
   .SetStencilCompareMask = VKR_CommandEncoder_SetStencilCompareMask,
   .SetDepthBias = VKR_CommandEncoder_SetDepthBias,
   .SetLineWidth = VKR_CommandEncoder_SetLineWidth,
   .SetLineStipple = VKR_CommandEncoder_SetLineStipple,
   .SetSampleState = VKR_CommandEncoder_SetSampleState,
   .SetVertexLayout = VKR_CommandEncoder_SetVertexLayout,
   .SetVertexBuffers = VKR_CommandEncoder_SetVertexBuffers,
   .SetStreamOutput = VKR_CommandEncoder_SetStreamOutput,
   .SetShaderResources = VKR_CommandEncoder_SetShaderResources,
   .SetUAVs = VKR_CommandEncoder_SetUAVs,
   .SetShaders = VKR_CommandEncoder_SetShaders,
   .SetPrimitiveTopology = VKR_CommandEncoder_SetPrimitiveTopology,
   .SetShimConstants = VKR_CommandEncoder_SetShimConstants,
   .SetDispatchShader = VKR_CommandEncoder_SetDispatchShader,
   .SetIndexBuffer = VKR_CommandEncoder_SetIndexBuffer,
   .SetDrawIndirectBuffer = VKR_CommandEncoder_SetDrawIndirectBuffer,
   .SetDispatchIndirectBuffer = VKR_CommandEncoder_SetDispatchIndirectBuffer,
   .Draw = VKR_CommandEncoder_Draw,
   .DrawAuto = VKR_CommandEncoder_DrawAuto,
   .Dispatch = VKR_CommandEncoder_Dispatch,
   .ClearAttachments = VKR_CommandEncoder_ClearAttachments,
   .NullVertexBuffer = VKRDevice_GetNullVertexBuffer,
};

namespace {

const VKRDrawEncoderOps *gOps = &VKRDrawEncoder;

constexpr uint32_t kFormatR32Uint = 77;
constexpr uint32_t kFormatR16Uint = 89;
constexpr uint32_t kFormatD32Float = 76;
constexpr uint32_t kFormatD32FloatS8X24 = 61;
constexpr uint32_t kFillWireframe = 2;
constexpr uint32_t kLineTopologies = 0x198; // SVGA types 3, 4, 7, 8
constexpr uint32_t kMaxTopology = 42;
constexpr uint32_t kFirstPatchTopology = 11;

constexpr uint64_t Field(uint32_t id)
{
   return uint64_t{1} << id;
}

// Fields of the 64-bit mask (bits of the render-state ids).
constexpr uint64_t kDerivedFields = 0x109;         // depth, stencil, fill mode
constexpr uint64_t kDepthStencilFields = 0xF1E88B;
constexpr uint64_t kStencilRefField = 0x20;
constexpr uint64_t kStencilWriteFields = 0x8B;
constexpr uint64_t kStencilCompareField = 0x40;
constexpr uint64_t kDepthBiasFields = 0x203000000;
constexpr uint64_t kLineWidthFields = 0x810000000;
constexpr uint64_t kSampleFields = 0x100C000000;
constexpr uint64_t kRasterizerFields = 0xC33040700;
constexpr uint64_t kViewportField = 0x40000000;
constexpr uint64_t kScissorFields = 0x40080000;
constexpr uint64_t kShaderFields = 0x119;
constexpr uint64_t kRasterizerDerivedFields = 0x800000100;
constexpr uint64_t kTopologyField = Field(SHIM3D_RS_PRIMITIVERESTARTENABLE);
static_assert(kStencilRefField == Field(SHIM3D_RS_STENCILREF));
static_assert(kDepthBiasFields == (Field(SHIM3D_RS_DEPTHBIAS) | Field(SHIM3D_RS_SLOPESCALEDEPTHBIAS) |
                                   Field(SHIM3D_RS_DEPTHBIASCLAMP)));

// Shader-mask bits whose change re-derives the values (pixel, geometry,
// domain) and re-sends the topology (every graphics stage: a hull or domain
// change alone turns a patch list on or off).
constexpr uint32_t kDerivedStages = 0x16;
constexpr uint32_t kTopologyStages = 0x1F;

VKRSurface *Surface(uint32_t sid)
{
   return sid < VKR_MAX_SURFACES ? VKRenderer.surfaces[sid] : nullptr;
}

VKRShader *Shader(const Shim3DDrawState *state, uint32_t stage)
{
   const uint32_t id = state->shaders[stage].shaderId;
   return id < VKR_MAX_SHADERS ? VKRenderer.shaders[id] : nullptr;
}

bool IsDX(uint32_t cid)
{
   if (cid >= VKR_MAX_CONTEXTS) {
      return false;
   }
   const VKRContext *c = VKRenderer.contexts[cid];
   return c != nullptr && c->dx != 0;
}

// What the preparation reads of a shader (inlined into the per-draw compares).
inline VKRDrawShaderInfo DrawInfo(const VKRShader *shader)
{
   VKRDrawShaderInfo i{};
   i.resourceCount = shader->fig.resourceCount;
   i.samplerCount = shader->fig.samplerCount;
   i.uavCount = shader->fig.uavCount;
   i.psOutputMask = shader->fig.psColorMask;
   i.writesViewportIndex = shader->fig.writesViewportIndex != 0;
   i.primitiveClass = shader->fig.primitiveClass;
   return i;
}

VKRDrawShaderInfo InfoOf(const VKRShader *shader)
{
   return shader != nullptr ? DrawInfo(shader) : VKRDrawShaderInfo{};
}

bool RasterizationOff(const Shim3DDrawState *state, const VKRShader *ps)
{
   if (state->streamOutput != nullptr &&
       VKR_TransformFeedback_RasterizedStream(state->streamOutput) > 3) {
      return true;
   }
   const Shim3DRenderStates &rs = state->renderStates;
   return ps == nullptr && rs.zEnable == 0 && rs.stencilEnable == 0;
}

bool LinePrimitives(const Shim3DDrawState *state, const VKRShader *gs, const VKRShader *ds)
{
   if (state->renderStates.fillMode == kFillWireframe) {
      return true;
   }
   if (gs != nullptr) {
      return InfoOf(gs).primitiveClass == 1;
   }
   if (ds != nullptr) {
      return InfoOf(ds).primitiveClass == 1;
   }
   return state->topology < 32 && ((kLineTopologies >> state->topology) & 1) != 0;
}

VKRRasterizerDesc RasterizerOf(const Shim3DRenderStates &rs)
{
   VKRRasterizerDesc d{};
   d.fillMode = rs.fillMode;
   d.cullMode = rs.cullMode;
   d.frontCounterClockwise = rs.frontWinding;
   d.provokingVertexLast = rs.provokingVertexLast != 0;
   d.depthClipEnable = rs.depthClipEnable != 0;
   d.depthBias = rs.depthBias;
   d.slopeScaledDepthBias = rs.slopeScaleDepthBias;
   d.lineWidth = rs.lineWidth;
   d.lineStippleEnable = rs.linePatternEnable != 0;
   d.lineStippleFactor = uint32_t{rs.linePatternRepeatMinus1} + 1;
   d.lineStipplePattern = rs.linePattern;
   d.forcedSampleCount = rs.forcedSampleCount;
   d.lineRasterizationMode = rs.lineMode;
   return d;
}

VKRDepthStencilDesc DepthStencilOf(const Shim3DRenderStates &rs)
{
   VKRDepthStencilDesc d{};
   d.depthEnable = rs.zEnable != 0;
   d.depthWriteEnable = rs.zWriteEnable != 0;
   d.depthFunc = rs.zFunc;
   d.stencilEnable = rs.stencilEnable != 0;
   d.frontFail = rs.stencilFail;
   d.frontDepthFail = rs.stencilZFail;
   d.frontPass = rs.stencilPass;
   d.frontFunc = rs.stencilFunc;
   d.backFail = rs.ccwStencilFail;
   d.backDepthFail = rs.ccwStencilZFail;
   d.backPass = rs.ccwStencilPass;
   d.backFunc = rs.ccwStencilFunc;
   return d;
}

VKRResourceView *View(void *v)
{
   return static_cast<VKRResourceView *>(v);
}

void SetTopology(VKRDevice *dev, VKRCommandEncoder *enc, const Shim3DDrawState *state)
{
   dev->lastTopology = static_cast<uint8_t>(state->topology);
   gOps->SetPrimitiveTopology(enc, state->topology,
                              state->renderStates.primitiveRestartEnable != 0);
}

void PrepareScissors(VKRDevice *dev, VKRCommandEncoder *enc, const Shim3DDrawState *state)
{
   for (uint32_t i = 0; i < dev->viewportCount && i < SHIM3D_MAX_VIEWPORTS; i++) {
      const Shim3DViewport &v = state->viewports[i];
      const VKRViewportRect r{v.x, v.y, v.width, v.height};
      const VKRViewportCorners c = VKRDevice_ClampViewport(dev, &r);
      VKRScissorInputs in{c.x0, c.y0, c.x1, c.y1, state->renderStates.scissorTestEnable != 0,
                          state->scissorRects[i]};
      const Shim3DScissorRect s = VKR_Draw_ScissorFor(in);
      gOps->SetScissor(enc, i, s.left, s.top, s.right, s.bottom);
   }
}

// The blend state and its constants (the blend factor of the render states).
[[gnu::always_inline]] inline void PrepareBlend(VKRCommandEncoder *enc, const Shim3DDrawState *state)
{
   const auto *blend = static_cast<const VKRBlendState *>(state->blendState);
   gOps->SetBlendState(enc, blend, blend != nullptr && blend->usesBlendConstants != 0);
   float rgba[4];
   Shim3DRenderStates_GetBlendFactor(&state->renderStates, rgba);
   gOps->SetBlendConstants(enc, rgba);
}

void PrepareRenderStates(VKRDevice *dev, VKRCommandEncoder *enc, const Shim3DDrawState *state,
                         uint64_t fields, bool renderTargets, bool dx)
{
   const Shim3DRenderStates &rs = state->renderStates;
   if (fields & kRasterizerFields) {
      const VKRRasterizerDesc d = RasterizerOf(rs);
      gOps->SetRasterizationState(enc, &d, dev->rasterizationOff != 0, dev->linePrimitives != 0);
   }
   uint32_t flags = dev->dsvReadOnlyFlags;
   if (!dx && (rs.zEnable == 0 || rs.zWriteEnable == 0)) {
      flags |= VKR_DS_DEPTH_READ_ONLY;
      if (!((flags & VKR_DS_STENCIL_PRESENT) && rs.stencilEnable != 0 &&
            rs.stencilWriteMask != 0)) {
         flags |= VKR_DS_STENCIL_READ_ONLY;
      }
   }
   if (fields & kDepthStencilFields) {
      const VKRDepthStencilDesc d = DepthStencilOf(rs);
      gOps->SetDepthStencilState(enc, &d, flags);
   }
   if (fields & kStencilRefField) {
      gOps->SetStencilReference(enc, static_cast<uint8_t>(rs.stencilRef));
   }
   if (fields & kStencilWriteFields) {
      gOps->SetStencilWriteMask(
         enc, (flags & VKR_DS_STENCIL_READ_ONLY) ? 0 : static_cast<uint8_t>(rs.stencilWriteMask));
   }
   if (fields & kStencilCompareField) {
      gOps->SetStencilCompareMask(enc, static_cast<uint8_t>(rs.stencilMask));
   }
   if (fields & kDepthBiasFields) {
      gOps->SetDepthBias(enc, rs.depthBias * dev->derived.depthBiasScale[dev->floatDepthView ? 1 : 0],
                         rs.depthBiasClamp, rs.slopeScaleDepthBias);
   }
   if (fields & kLineWidthFields) {
      gOps->SetLineWidth(enc, rs.lineWidth);
   }
   if (rs.linePatternEnable != 0) {
      gOps->SetLineStipple(enc, uint32_t{rs.linePatternRepeatMinus1} + 1, rs.linePattern);
   }
   if (renderTargets || (fields & kSampleFields)) {
      gOps->SetSampleState(enc, rs.multiSampleAA != 0, rs.multiSampleMask, rs.forcedSampleCount);
   }
}

// (Inlined: the vertex-buffer road passes its groups as a constant.)
[[gnu::always_inline]] inline void PrepareVertexInput(VKRDevice *dev, VKRCommandEncoder *enc,
                                                      const Shim3DDrawState *state, uint32_t *groups)
{
   if (*groups & SHIM3D_DIRTY_INPUT_LAYOUT) {
      const Shim3DElementLayout *l = state->elementLayout;
      VKRInputLayout layout{l != nullptr ? l->elements : nullptr,
                            l != nullptr ? std::min<uint32_t>(l->numElements, SHIM3D_MAX_ELEMENTS)
                                         : 0,
                            false};
      const uint32_t mode = gOps->SetVertexLayout(enc, l != nullptr ? &layout : nullptr);
      if (mode != dev->vertexTexelMode) {
         dev->vertexTexelMode = mode;
         *groups |= SHIM3D_DIRTY_INPUT_BUFFERS;
      }
   }
   if (*groups & SHIM3D_DIRTY_INPUT_BUFFERS) {
      VKRVertexBufferBinding vbs[SHIM3D_MAX_VERTEX_BUFFERS];
      const uint32_t n = std::min<uint32_t>(dev->vertexTexelMode, SHIM3D_MAX_VERTEX_BUFFERS);
      for (uint32_t i = 0; i < n; i++) {
         const Shim3DBufferBinding &b = state->vertexBuffers[i];
         VKRSurface *s = Surface(b.sid);
         // The usual answer without the call; the call warns of the others.
         if (s != nullptr && (s->bindFlags & QEL3D_SURFACE_BIND_VERTEX_BUFFER) == 0 &&
             !VKR_Surface_UsableAs(s, QEL3D_SURFACE_BIND_VERTEX_BUFFER, 0, "vertex buffer")) {
            s = nullptr;
         }
         vbs[i] = {s, b.stride, b.offset};
      }
      gOps->SetVertexBuffers(enc, vbs, n);
   }
}

void ClearPerStageMasks(Shim3DDirtyState *dirty, uint32_t groups)
{
   for (Shim3DStageDirty &s : dirty->stages) {
      if (groups & SHIM3D_DIRTY_SHADER_RESOURCES) {
         s.srvMask[0] = s.srvMask[1] = 0;
      }
      if (groups & SHIM3D_DIRTY_SAMPLERS) {
         s.samplerMask = 0;
      }
      if (groups & SHIM3D_DIRTY_CONST_BUFFERS) {
         s.constantBufferMask = 0;
      }
   }
}

// What the draw preparations applied of DX contexts' draw states: the
// slices a draw preparation reads (the shader resources and samplers up to
// the counts the bound shaders declare), taken after each preparation that
// applied anything, when every slice it did not apply is known to be as
// applied. A draw whose marked slices (all of them, after a context switch)
// equal it finds the encoder set as it needs and applies nothing. Draw
// states refer to objects by pointer and id: a release of any such object
// ends it, as does a legacy context's draw or a field applied without its
// group.
struct AppliedDraw {
   bool valid;
   // Bumped at every change of the record (taken or ended): a context whose
   // draw left the generation it sees finds its state as applied.
   uint64_t generation;
   uint64_t releases;
   Shim3DDrawState state;
   bool hasLayout;
   Shim3DElementLayout layout;
   // What the applied shaders declare (taken with the shaders; a release
   // of any shader ends the record): the view and sampler slots each graphics
   // stage reads, and the most UAVs of any.
   uint8_t viewCounts[SHIM3D_STAGE_CS];
   uint8_t samplerCounts[SHIM3D_STAGE_CS];
   uint8_t uavCount;
   // The stages with a view or sampler slot in those counts.
   uint8_t viewStages;
};
AppliedDraw gApplied;

void EndApplied()
{
   gApplied.valid = false;
   gApplied.generation++;
}

// How much of a slice the preparation reads: all of it, or the entries up
// to a count the last preparation derived (viewports and scissors up to the
// viewport count, vertex buffers up to the slots the layout uses, UAVs up
// to the most any bound shader declares).
enum SliceExtent : uint8_t {
   kWhole,
   kViewportEntries,
   kScissorEntries,
   kVertexBufferEntries,
   kUAVEntries,
   kNumExtents,
};
struct Slice {
   uint32_t group;   // the change-record groups the slice belongs to
   uint32_t applied; // the groups whose steps set the encoder from it
   uint32_t offset, size;
   SliceExtent extent;
   uint32_t entrySize; // with an extent other than kWhole
};
#define VKR_SLICE(g, a, member)                                                      \
   Slice{g, a, uint32_t(offsetof(Shim3DDrawState, member)),                          \
         uint32_t(sizeof(Shim3DDrawState::member)), kWhole, 0}
#define VKR_SLICE_N(g, a, member, extent)                                            \
   Slice{g, a, uint32_t(offsetof(Shim3DDrawState, member)),                          \
         uint32_t(sizeof(Shim3DDrawState::member)), extent,                          \
         uint32_t(sizeof(Shim3DDrawState::member[0]))}
constexpr uint32_t kEveryGroup = SHIM3D_DIRTY_ALL;
// The groups that set the constant buffers (a DX context's shader constants
// are its constant buffers): they are compared with what the encoder has
// bound, not kept here. No draw
// preparation reads the slices of the other groups (the predicate is tested
// at every draw; compute UAVs and interfaces are not the draw's), and the
// topology is compared with the device's last one. The render states are
// read by most steps: any of them sets the encoder from all of it.
constexpr Slice kSlices[] = {
   VKR_SLICE_N(SHIM3D_DIRTY_VIEWPORTS, SHIM3D_DIRTY_VIEWPORTS, viewports, kViewportEntries),
   VKR_SLICE_N(SHIM3D_DIRTY_SCISSORS, SHIM3D_DIRTY_SCISSORS | SHIM3D_DIRTY_VIEWPORTS, scissorRects,
               kScissorEntries),
   VKR_SLICE(SHIM3D_DIRTY_RENDER_TARGETS, SHIM3D_DIRTY_RENDER_TARGETS, renderTargetViews),
   VKR_SLICE(SHIM3D_DIRTY_RENDER_TARGETS, SHIM3D_DIRTY_RENDER_TARGETS, depthStencilView),
   VKR_SLICE(SHIM3D_DIRTY_RENDER_STATES, kEveryGroup, renderStates),
   VKR_SLICE(SHIM3D_DIRTY_SHADERS, SHIM3D_DIRTY_SHADERS, shaders),
   VKR_SLICE_N(SHIM3D_DIRTY_INPUT_BUFFERS, SHIM3D_DIRTY_INPUT_BUFFERS, vertexBuffers,
               kVertexBufferEntries),
   VKR_SLICE(SHIM3D_DIRTY_INPUT_LAYOUT, SHIM3D_DIRTY_INPUT_LAYOUT, elementLayout),
   VKR_SLICE(SHIM3D_DIRTY_STREAM_OUT, SHIM3D_DIRTY_STREAM_OUT, soTargets),
   VKR_SLICE(SHIM3D_DIRTY_STREAM_OUT, SHIM3D_DIRTY_STREAM_OUT, streamOutput),
   VKR_SLICE(SHIM3D_DIRTY_BLEND, SHIM3D_DIRTY_BLEND, blendState),
   VKR_SLICE_N(SHIM3D_DIRTY_UAVS, SHIM3D_DIRTY_UAVS | SHIM3D_DIRTY_SHADERS, uaViews, kUAVEntries),
   VKR_SLICE(SHIM3D_DIRTY_UAVS, SHIM3D_DIRTY_UAVS | SHIM3D_DIRTY_SHADERS, uavSpliceIndex),
};
constexpr uint32_t kViewGroups =
   SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS;
// The entries the record holds of each counted slice (those up to the count
// when it was taken): a compare that would read more finds it differs.
uint32_t gTakenEntries[kNumExtents];
#undef VKR_SLICE
#undef VKR_SLICE_N
const uint8_t *Bytes(const Shim3DDrawState *s)
{
   return reinterpret_cast<const uint8_t *>(s);
}

// Counted slices whose entries are one 16-byte word each, compared and
// copied a word at a time.
using WideWord = uint64_t __attribute__((vector_size(16)));
constexpr uint32_t kWideEntry = sizeof(WideWord);

[[gnu::always_inline]] inline bool SameWideEntries(const uint8_t *a, const uint8_t *b, uint32_t n)
{
   WideWord d = {0, 0};
   for (uint32_t i = 0; i < n; i++) {
      d |= QEL_LoadUnaligned<WideWord>(a + size_t{i} * kWideEntry) ^
           QEL_LoadUnaligned<WideWord>(b + size_t{i} * kWideEntry);
   }
   return (d[0] | d[1]) == 0;
}

[[gnu::always_inline]] inline void CopyWideEntries(uint8_t *to, const uint8_t *from, uint32_t n)
{
   for (uint32_t i = 0; i < n; i++) {
      const WideWord w = QEL_LoadUnaligned<WideWord>(from + size_t{i} * kWideEntry);
      memcpy(to + size_t{i} * kWideEntry, &w, sizeof w);
   }
}

bool SameLayout(const Shim3DDrawState *state)
{
   const Shim3DElementLayout *l = state->elementLayout;
   if ((l != nullptr) != gApplied.hasLayout) {
      return false;
   }
   if (l == nullptr) {
      return true;
   }
   // What the layout step reads: the element count and the elements below it.
   if (l->numElements != gApplied.layout.numElements) {
      return false;
   }
   const uint32_t n = std::min<uint32_t>(l->numElements, SHIM3D_MAX_ELEMENTS);
   return QEL_SameBytes(l->elements, gApplied.layout.elements, n * sizeof l->elements[0]);
}

// The views and samplers of stages 0..4 the preparation hands over (the
// counts of the applied shaders: the state's are the same unless its shader
// slice differs, which is compared too).
bool SameViews(const Shim3DDrawState *state, bool views, bool samplers)
{
   // The counts are a shader's few slots: a word a pointer, the differences
   // gathered, one branch at the end.
   uintptr_t d = 0;
   for (uint32_t stages = gApplied.viewStages; stages != 0; stages &= stages - 1) {
      const uint32_t s = uint32_t(std::countr_zero(stages));
      const uint32_t n = views ? gApplied.viewCounts[s] : 0;
      const uint32_t m = samplers ? gApplied.samplerCounts[s] : 0;
      for (uint32_t i = 0; i < n; i++) {
         d |= reinterpret_cast<uintptr_t>(state->shaderResourceViews[s][i]) ^
              reinterpret_cast<uintptr_t>(gApplied.state.shaderResourceViews[s][i]);
      }
      for (uint32_t i = 0; i < m; i++) {
         d |= reinterpret_cast<uintptr_t>(state->samplers[s][i]) ^
              reinterpret_cast<uintptr_t>(gApplied.state.samplers[s][i]);
      }
   }
   return d == 0;
}

// Only the renderer's encoder is known to keep what it was set to.
[[gnu::always_inline]] inline bool AppliedHolds()
{
   return gApplied.valid && gOps == &VKRDrawEncoder &&
          gApplied.releases == VKR_SurfaceUsage_Releases() &&
          VKRenderer.lastContextId >= 0 && !QELConfig.qel_vk_forceDirtyState;
}

// The entries of each counted slice the preparation reads, by the counts it
// derived last (the UAVs: the most of the applied shaders).
[[gnu::always_inline]] inline void SliceEntries(const VKRDevice *dev,
                                                uint32_t entries[kNumExtents])
{
   entries[kWhole] = 0;
   entries[kViewportEntries] = std::clamp<uint32_t>(dev->viewportCount, 1, SHIM3D_MAX_VIEWPORTS);
   entries[kScissorEntries] = std::min<uint32_t>(dev->viewportCount, SHIM3D_MAX_SCISSORS);
   entries[kVertexBufferEntries] = std::min<uint32_t>(dev->vertexTexelMode, SHIM3D_MAX_VERTEX_BUFFERS);
   entries[kUAVEntries] = std::min<uint32_t>(gApplied.uavCount, SHIM3D_MAX_UAVS);
}

// Whether slice I of the table, when marked in `groups`, equals what was
// applied (one instance per slice: its offset and size are constants).
template <size_t I>
bool SliceAsApplied(const Shim3DDrawState *state, uint32_t groups, const uint32_t *entries)
{
   constexpr Slice sl = kSlices[I];
   if ((groups & sl.group) == 0) {
      return true;
   }
   if (sl.extent != kWhole && entries[sl.extent] > gTakenEntries[sl.extent]) {
      return false;
   }
   if constexpr (sl.extent != kWhole && sl.entrySize == kWideEntry) {
      // Entries of one wide word each (vertex buffers, scissors): a load
      // per entry, no tail.
      return SameWideEntries(Bytes(state) + sl.offset, Bytes(&gApplied.state) + sl.offset,
                             entries[sl.extent]);
   }
   const size_t size = sl.extent == kWhole ? sl.size : size_t{entries[sl.extent]} * sl.entrySize;
   return QEL_SameBytes(Bytes(state) + sl.offset, Bytes(&gApplied.state) + sl.offset, size);
}

template <size_t... I>
bool SlicesAsApplied(const Shim3DDrawState *state, uint32_t groups, const uint32_t *entries,
                     std::index_sequence<I...>)
{
   return (SliceAsApplied<I>(state, groups, entries) && ...);
}

// The groups of every slice: a record that marks them all compares every
// slice, in one pass.
constexpr uint32_t SliceGroups()
{
   uint32_t g = 0;
   for (const Slice &sl : kSlices) {
      g |= sl.group;
   }
   return g;
}
constexpr uint32_t kSliceGroups = SliceGroups();

// The differences of two runs of n bytes, gathered into d (wide words) and
// e (a word), the last word of each run overlapping the one before it; no
// branch but those on n, which fold where n is a constant.
[[gnu::always_inline]] inline void GatherDifferences(const uint8_t *a, const uint8_t *b, size_t n,
                                                     WideWord *d, uint64_t *e)
{
   if (n >= 16) {
      *d |= QEL_LoadUnaligned<WideWord>(a + n - 16) ^ QEL_LoadUnaligned<WideWord>(b + n - 16);
      for (size_t i = 0; i + 16 <= n; i += 16) {
         *d |= QEL_LoadUnaligned<WideWord>(a + i) ^ QEL_LoadUnaligned<WideWord>(b + i);
      }
   } else if (n >= 8) {
      *e |= (QEL_LoadUnaligned<uint64_t>(a) ^ QEL_LoadUnaligned<uint64_t>(b)) |
            (QEL_LoadUnaligned<uint64_t>(a + n - 8) ^ QEL_LoadUnaligned<uint64_t>(b + n - 8));
   } else if (n >= 4) {
      *e |= (QEL_LoadUnaligned<uint32_t>(a) ^ QEL_LoadUnaligned<uint32_t>(b)) |
            (QEL_LoadUnaligned<uint32_t>(a + n - 4) ^ QEL_LoadUnaligned<uint32_t>(b + n - 4));
   } else {
      for (size_t i = 0; i < n; i++) {
         *e |= uint64_t(a[i] ^ b[i]);
      }
   }
}

// GatherDifferences for a run of a constant N bytes, spelled out.
template <size_t N>
[[gnu::always_inline]] inline void GatherFixed(const uint8_t *a, const uint8_t *b, WideWord *d,
                                               uint64_t *e)
{
   if constexpr (N >= 16) {
      [&]<size_t... K>(std::index_sequence<K...>) {
         ((*d |= QEL_LoadUnaligned<WideWord>(a + 16 * K) ^ QEL_LoadUnaligned<WideWord>(b + 16 * K)),
          ...);
      }(std::make_index_sequence<N / 16>());
      if constexpr (N % 16 != 0) {
         *d |= QEL_LoadUnaligned<WideWord>(a + N - 16) ^ QEL_LoadUnaligned<WideWord>(b + N - 16);
      }
   } else {
      GatherDifferences(a, b, N, d, e);
   }
}

// Slice I's differences from what was applied, into d and e; a counted
// slice that would read more entries than the record holds sets `over`.
template <size_t I>
[[gnu::always_inline]] inline void GatherSlice(const Shim3DDrawState *state,
                                               const uint32_t *entries, WideWord *d, uint64_t *e,
                                               bool *over)
{
   constexpr Slice sl = kSlices[I];
   const uint8_t *a = Bytes(state) + sl.offset;
   const uint8_t *b = Bytes(&gApplied.state) + sl.offset;
   if constexpr (sl.extent == kWhole) {
      GatherFixed<sl.size>(a, b, d, e);
   } else {
      *over |= entries[sl.extent] > gTakenEntries[sl.extent];
      GatherDifferences(a, b, size_t{entries[sl.extent]} * sl.entrySize, d, e);
   }
}

// SlicesAsApplied with every slice's group marked: the differences of all
// slices gathered, one branch at the end.
template <size_t... I>
bool EverySliceAsApplied(const Shim3DDrawState *state, const uint32_t *entries,
                         std::index_sequence<I...>)
{
   WideWord d = {0, 0};
   uint64_t e = 0;
   bool over = false;
   (GatherSlice<I>(state, entries, &d, &e, &over), ...);
   return !over && (d[0] | d[1] | e) == 0;
}

// Whether every slice of the groups marked equals what was applied.
bool MarkedAsApplied(const VKRCommandEncoder *enc, const Shim3DDrawState *state,
                     const Shim3DDirtyState *dirty)
{
   const VKRDevice *dev = enc->dev;
   uint32_t groups = dirty->flags;
   if ((groups & ~SHIM3D_DIRTY_ALL) != 0 || state->topology != dev->lastTopology) {
      return false;
   }
   if (dirty->renderStates != 0) {
      groups |= SHIM3D_DIRTY_RENDER_STATES;
   }
   if (dirty->shaderStages != 0) {
      groups |= SHIM3D_DIRTY_SHADERS;
   }
   // The counts are those of the state applied: a slice whose count would
   // differ differs in the shaders or the layout, which are compared too.
   uint32_t entries[kNumExtents];
   SliceEntries(dev, entries);
   if ((groups & kSliceGroups) == kSliceGroups
          ? !EverySliceAsApplied(state, entries, std::make_index_sequence<std::size(kSlices)>())
          : !SlicesAsApplied(state, groups, entries,
                             std::make_index_sequence<std::size(kSlices)>())) {
      return false;
   }
   if ((groups & SHIM3D_DIRTY_INPUT_LAYOUT) && !SameLayout(state)) {
      return false;
   }
   if ((groups & (SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SHADER_CONSTS | SHIM3D_DIRTY_CONST_BUFFERS)) &&
       !VKR_CommandEncoder_ConstantBuffersMatch(enc, state, 0, SHIM3D_STAGE_CS)) {
      return false;
   }
   // Another shader's counts: the shader slice differed above.
   const bool views = (groups & (SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SHADER_RESOURCES)) != 0;
   const bool samplers = (groups & (SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SAMPLERS)) != 0;
   return (!views && !samplers) || SameViews(state, views, samplers);
}

// The slice of the vertex buffers, the only one of their group: a draw
// that marks nothing else compares it alone.
constexpr size_t SliceAt(uint32_t offset)
{
   size_t i = 0;
   while (i < std::size(kSlices) && kSlices[i].offset != offset) {
      i++;
   }
   return i;
}
constexpr size_t SlicesOfGroup(uint32_t group)
{
   size_t n = 0;
   for (const Slice &sl : kSlices) {
      n += (sl.group & group) != 0 ? 1 : 0;
   }
   return n;
}
constexpr size_t kVertexBufferSlice = SliceAt(uint32_t(offsetof(Shim3DDrawState, vertexBuffers)));
static_assert(kVertexBufferSlice < std::size(kSlices) &&
              kSlices[kVertexBufferSlice].group == SHIM3D_DIRTY_INPUT_BUFFERS &&
              SlicesOfGroup(SHIM3D_DIRTY_INPUT_BUFFERS) == 1);

// MarkedAsApplied for a record that marks the vertex buffers alone.
bool VertexBuffersAsApplied(const VKRDevice *dev, const Shim3DDrawState *state)
{
   uint32_t entries[kNumExtents] = {};
   entries[kVertexBufferEntries] = std::min<uint32_t>(dev->vertexTexelMode, SHIM3D_MAX_VERTEX_BUFFERS);
   return state->topology == dev->lastTopology &&
          SliceAsApplied<kVertexBufferSlice>(state, SHIM3D_DIRTY_INPUT_BUFFERS, entries);
}

// A copy of a short run of bytes in wide moves, the last one overlapping
// the one before it (a string move, which the compiler picks for a memcpy
// of some sizes, costs more to start than such a slice takes to copy).
[[gnu::always_inline]] inline void CopyBytes(void *to, const void *from, size_t n)
{
   auto *d = static_cast<uint8_t *>(to);
   const auto *s = static_cast<const uint8_t *>(from);
   if (n >= 16) {
      const WideWord last = QEL_LoadUnaligned<WideWord>(s + n - 16);
      for (size_t i = 0; i + 16 <= n; i += 16) {
         const WideWord w = QEL_LoadUnaligned<WideWord>(s + i);
         memcpy(d + i, &w, sizeof w);
      }
      memcpy(d + n - 16, &last, sizeof last);
      return;
   }
   if (n >= 8) {
      const uint64_t a = QEL_LoadUnaligned<uint64_t>(s);
      const uint64_t b = QEL_LoadUnaligned<uint64_t>(s + n - 8);
      memcpy(d, &a, sizeof a);
      memcpy(d + n - 8, &b, sizeof b);
      return;
   }
   for (size_t i = 0; i < n; i++) {
      d[i] = s[i];
   }
}

// The slices of the blend state and the render states, the only ones of
// their groups: a draw that marks nothing else compares these two alone.
constexpr size_t kRenderStateSlice = SliceAt(uint32_t(offsetof(Shim3DDrawState, renderStates)));
constexpr size_t kBlendSlice = SliceAt(uint32_t(offsetof(Shim3DDrawState, blendState)));
static_assert(kRenderStateSlice < std::size(kSlices) && kBlendSlice < std::size(kSlices) &&
              kSlices[kRenderStateSlice].group == SHIM3D_DIRTY_RENDER_STATES &&
              kSlices[kBlendSlice].group == SHIM3D_DIRTY_BLEND &&
              kSlices[kRenderStateSlice].extent == kWhole && kSlices[kBlendSlice].extent == kWhole &&
              SlicesOfGroup(SHIM3D_DIRTY_RENDER_STATES) == 1 &&
              SlicesOfGroup(SHIM3D_DIRTY_BLEND) == 1);

// Whether the render states equal the record's: their slice's compare in
// 16-byte words, spelled out (the last one overlapping the one before it).
[[gnu::always_inline]] inline bool RenderStatesAsApplied(const Shim3DDrawState *state)
{
   constexpr Slice sl = kSlices[kRenderStateSlice];
   WideWord d = {0, 0};
   uint64_t e = 0;
   GatherFixed<sl.size>(Bytes(state) + sl.offset, Bytes(&gApplied.state) + sl.offset, &d, &e);
   return (d[0] | d[1] | e) == 0;
}

// The blend state's and render states' groups: of the slices, only their
// two are taken with these groups alone.
constexpr uint32_t kBlendAndStateGroups = SHIM3D_DIRTY_BLEND | SHIM3D_DIRTY_RENDER_STATES;
constexpr bool OnlyTheirSlicesTaken()
{
   for (size_t i = 0; i < std::size(kSlices); i++) {
      if (i != kRenderStateSlice && i != kBlendSlice &&
          (kSlices[i].applied & kBlendAndStateGroups) != 0) {
         return false;
      }
   }
   return true;
}
static_assert(OnlyTheirSlicesTaken());

// The groups of the slices whose extent is counted: only their takes read
// the counts.
constexpr uint32_t CountedGroups()
{
   uint32_t g = 0;
   for (const Slice &sl : kSlices) {
      g |= sl.extent != kWhole ? sl.applied : 0u;
   }
   return g;
}

// Takes slice I of the table when the steps of `groups` set the encoder
// from it (one instance per slice, as for the compare).
template <size_t I>
[[gnu::always_inline]] inline void TakeSlice(const Shim3DDrawState *state, uint32_t groups,
                                             const uint32_t *entries)
{
   constexpr Slice sl = kSlices[I];
   if ((groups & sl.applied) == 0) {
      return;
   }
   uint8_t *to = reinterpret_cast<uint8_t *>(&gApplied.state) + sl.offset;
   if constexpr (sl.extent == kWhole) {
      CopyBytes(to, Bytes(state) + sl.offset, sl.size);
   } else if constexpr (sl.entrySize == kWideEntry) {
      CopyWideEntries(to, Bytes(state) + sl.offset, entries[sl.extent]);
      gTakenEntries[sl.extent] = entries[sl.extent];
   } else {
      CopyBytes(to, Bytes(state) + sl.offset, size_t{entries[sl.extent]} * sl.entrySize);
      gTakenEntries[sl.extent] = entries[sl.extent];
   }
}

template <size_t... I>
[[gnu::always_inline]] inline void TakeSlices(const Shim3DDrawState *state, uint32_t groups,
                                              const uint32_t *entries, std::index_sequence<I...>)
{
   (TakeSlice<I>(state, groups, entries), ...);
}

// Takes the slices the steps of `groups` set the encoder from (every slice
// with all groups), the counted ones up to their counts. Inlined, so that
// the draws whose groups are known take only their slices.
// With `statesAsApplied` the render states equal the record's already (a
// blend-only draw compared them): their slice is not copied again.
[[gnu::always_inline]] inline void TakeApplied(const VKRDevice *dev, const Shim3DDrawState *state,
                                               uint32_t groups, bool statesAsApplied = false)
{
   if (groups & SHIM3D_DIRTY_SHADERS) {
      uint32_t uavs = 0;
      uint32_t viewStages = 0;
      for (uint32_t s = 0; s < SHIM3D_STAGE_CS; s++) {
         const VKRDrawShaderInfo info = InfoOf(Shader(state, s));
         gApplied.viewCounts[s] = uint8_t(std::min<uint32_t>(info.resourceCount, SHIM3D_MAX_SRVS));
         gApplied.samplerCounts[s] =
            uint8_t(std::min<uint32_t>(info.samplerCount, SHIM3D_MAX_SAMPLERS));
         viewStages |= (gApplied.viewCounts[s] | gApplied.samplerCounts[s]) != 0 ? 1u << s : 0u;
         uavs = std::max(uavs, info.uavCount);
      }
      gApplied.uavCount = uint8_t(std::min<uint32_t>(uavs, SHIM3D_MAX_UAVS));
      gApplied.viewStages = uint8_t(viewStages);
   }
   uint32_t entries[kNumExtents] = {};
   if (groups & CountedGroups()) {
      SliceEntries(dev, entries);
   }
   if ((groups & ~kBlendAndStateGroups) == 0) {
      // No other slice is taken with these groups alone.
      if (!statesAsApplied) {
         TakeSlice<kRenderStateSlice>(state, groups, entries);
      }
      TakeSlice<kBlendSlice>(state, groups, entries);
   } else {
      TakeSlices(state, groups, entries, std::make_index_sequence<std::size(kSlices)>());
   }
   if (groups & SHIM3D_DIRTY_INPUT_LAYOUT) {
      gApplied.hasLayout = state->elementLayout != nullptr;
      if (gApplied.hasLayout) {
         memcpy(static_cast<void *>(&gApplied.layout), state->elementLayout,
                sizeof gApplied.layout);
      }
   }
   for (uint32_t s = 0; s < SHIM3D_STAGE_CS && (groups & kViewGroups) != 0; s++) {
      const uint32_t n = gApplied.viewCounts[s];
      const uint32_t m = gApplied.samplerCounts[s];
      memcpy(static_cast<void *>(gApplied.state.shaderResourceViews[s]),
             state->shaderResourceViews[s], n * sizeof(void *));
      memcpy(static_cast<void *>(gApplied.state.samplers[s]), state->samplers[s],
             m * sizeof(void *));
   }
   gApplied.releases = VKR_SurfaceUsage_Releases();
   gApplied.valid = true;
   gApplied.generation++;
}

// After a preparation that applied something: after one that applied
// everything, or one that applied its groups while the rest was as
// applied, the slices are what the encoder was set from. True when the
// record was taken (it holds now), false when it ended.
[[gnu::always_inline]] inline bool NoteApplied(const VKRCommandEncoder *enc,
                                               const Shim3DDrawState *state, uint32_t groups,
                                               uint64_t fields, bool everything, bool dx,
                                               bool statesAsApplied = false)
{
   if (!dx || QELConfig.qel_vk_forceDirtyState || gOps != &VKRDrawEncoder ||
       (!everything && (!AppliedHolds() || (fields != 0 && !(groups & SHIM3D_DIRTY_RENDER_STATES))))) {
      EndApplied();
      return false;
   }
   // (The renderer's encoder: the counts are its device's, as for the compare.)
   TakeApplied(enc->dev, state, everything ? kEveryGroup : groups, statesAsApplied && !everything);
   return true;
}

// Starts every preparation: a context switch (or the setting) marks all
// dirty; for a draw of a DX context, marks whose slices all equal what was
// applied are dropped; then the encoder's pending bits are merged. True
// when the record came to have everything marked.
bool BeginPrepare(VKRCommandEncoder *enc, uint32_t cid, const Shim3DDrawState *state,
                  Shim3DDirtyState *dirty, bool isDraw, bool dx)
{
   const bool holds = isDraw && dx && AppliedHolds();
   bool everything = false;
   if (static_cast<int32_t>(cid) != VKRenderer.lastContextId || QELConfig.qel_vk_forceDirtyState) {
      VKRenderer.lastContextId = static_cast<int32_t>(cid);
      // Back to a context whose last draw left its state as applied, with
      // the record not moved on since: as for a draw in the same context,
      // what its marks name is all that may differ.
      const VKRContext *c = holds && cid < VKR_MAX_CONTEXTS ? VKRenderer.contexts[cid] : nullptr;
      if (c == nullptr || c->appliedGeneration != gApplied.generation || c->appliedState != state) {
         Shim3D_InitRenderState(dirty);
         everything = true;
      }
   }
   if (holds && (everything || dirty->flags != 0 || dirty->renderStates != 0 ||
                 dirty->shaderStages != 0) &&
       MarkedAsApplied(enc, state, dirty)) {
      Shim3D_ResetRenderStateChanges(dirty);
      everything = false;
   }
   if (gOps->MergeShimDirty(enc, isDraw, dirty)) {
      Shim3D_InitRenderState(dirty);
      everything = true;
   }
   return everything;
}

VKRCommandEncoder *Encoder()
{
   return VKRenderer.device != nullptr ? VKRenderer.device->encoder : nullptr;
}

// The argument surface of an indirect form: a buffer, else none.
VKRSurface *ArgumentBuffer(uint32_t sid)
{
   VKRSurface *s = Surface(sid);
   if (s == nullptr || s->dimension != QEL3D_SURFACE_DIM_BUFFER || s->buffer == VK_NULL_HANDLE) {
      static LogThrottle throttle;
      WarningThrottled(&throttle, "Vulkan Renderer: indirect arguments in surface %u, which is "
                                  "no buffer; operation skipped.\n", sid);
      return nullptr;
   }
   if (!VKR_Surface_UsableAs(s, 0, QEL3D_SURFACE_MISC_DRAWINDIRECT_ARGS, "indirect arguments")) {
      return nullptr;
   }
   return s;
}

[[gnu::always_inline]] inline bool CanDraw(const Shim3DDrawState *state);
[[gnu::always_inline]] inline bool PrepareSettled(VKRCommandEncoder *enc, uint32_t cid,
                                                  Shim3DDrawState *state, Shim3DDirtyState *dirty,
                                                  bool dx);
[[gnu::noinline]] bool PrepareMarked(VKRDevice *dev, VKRCommandEncoder *enc, uint32_t cid,
                                     Shim3DDrawState *state, Shim3DDirtyState *dirty, bool dx);

// The checks of every draw and its preparation (inlined into the draws: a
// settled draw makes no call before the encoder's draw).
[[gnu::always_inline]] inline bool PrepareDraw(uint32_t cid, Shim3DDrawState *state,
                                               Shim3DDirtyState *dirty)
{
   VKRCommandEncoder *enc = Encoder();
   // (No predicate query passes without the call.)
   if (enc == nullptr ||
       (state->predication.queryId != 0xFFFFFFFFu && !VKR_CheckPredication(state))) {
      return false;
   }
   if (!CanDraw(state)) {
      static LogThrottle throttle;
      WarningThrottled(&throttle, "Vulkan Renderer: draw with topology %u and shaders %u/%u/%u "
                                  "(vertex/hull/domain) makes no pipeline; draw skipped.\n",
                       state->topology, state->shaders[SHIM3D_STAGE_VS].shaderId,
                       state->shaders[SHIM3D_STAGE_HS].shaderId,
                       state->shaders[SHIM3D_STAGE_DS].shaderId);
      return false;
   }
   QELSTAT_SCOPED_TIMER(VKR_Draw_PrepareDrawState);
   const bool dx = IsDX(cid);
   return PrepareSettled(enc, cid, state, dirty, dx) ||
          PrepareMarked(VKRenderer.device, enc, cid, state, dirty, dx);
}

void BindIndexBuffer(VKRCommandEncoder *enc, const Shim3DDrawState *state, uint32_t *startIndex)
{
   if (state->indexFormat == kFormatR32Uint || state->indexFormat == kFormatR16Uint) {
      VKRSurface *s = Surface(state->indexBuffer.sid);
      if (s != nullptr && !VKR_Surface_UsableAs(s, QEL3D_SURFACE_BIND_INDEX_BUFFER, 0, "index buffer")) {
         s = nullptr;
      }
      gOps->SetIndexBuffer(enc, s,
                           state->indexFormat == kFormatR32Uint ? VK_INDEX_TYPE_UINT32
                                                                : VK_INDEX_TYPE_UINT16,
                           state->indexBuffer.offset);
      return;
   }
   gOps->SetIndexBuffer(enc, gOps->NullVertexBuffer(VKRenderer.device),
                        VK_INDEX_TYPE_UINT16, 0);
   *startIndex = 0;
}

}  // namespace

VKRDrawShaderInfo VKR_Shader_DrawInfo(const VKRShader *shader)
{
   return DrawInfo(shader);
}

void VKR_Draw_SetEncoderOps(const VKRDrawEncoderOps *ops)
{
   gOps = ops != nullptr ? ops : &VKRDrawEncoder;
   EndApplied();
}

void VKR_Draw_ResetDerived(VKRDevice *dev)
{
   dev->linePrimitives = 0;
   dev->rasterizationOff = 0;
   dev->floatDepthView = 0;
   dev->lastTopology = 0;
   dev->viewportCount = 0;
   dev->psOutputMask = 0;
   dev->dsvReadOnlyFlags = 0;
   dev->vertexTexelMode = 0;
   EndApplied();
}

namespace {

[[gnu::always_inline]] inline bool CanDraw(const Shim3DDrawState *state)
{
   const uint32_t t = state->topology;
   if (t == 0 || t > kMaxTopology) {
      return false;
   }
   if (Shader(state, SHIM3D_STAGE_VS) == nullptr) {
      return false;
   }
   if (t >= kFirstPatchTopology) {
      const bool hs = Shader(state, SHIM3D_STAGE_HS) != nullptr;
      const bool ds = Shader(state, SHIM3D_STAGE_DS) != nullptr;
      return hs == ds;
   }
   return true;
}

}  // namespace

bool VKR_Draw_CanDraw(const Shim3DDrawState *state)
{
   return CanDraw(state);
}

Shim3DScissorRect VKR_Draw_ScissorFor(const VKRScissorInputs &in)
{
   int64_t l = in.x0, t = in.y0, r = in.x1, b = in.y1;
   if (in.scissorTest) {
      l = std::max<int64_t>(l, in.scissor.left);
      t = std::max<int64_t>(t, in.scissor.top);
      r = std::min<int64_t>(r, in.scissor.right);
      b = std::min<int64_t>(b, in.scissor.bottom);
   }
   l = std::max<int64_t>(l, 0);
   t = std::max<int64_t>(t, 0);
   if (r <= l || b <= t) {
      return {0, 0, 0, 0};
   }
   return {static_cast<int32_t>(l), static_cast<int32_t>(t),
           static_cast<int32_t>(std::min<int64_t>(r, 32768)),
           static_cast<int32_t>(std::min<int64_t>(b, 32768))};
}

bool VKR_Draw_PrepareTexturesAndSamplers(VKRCommandEncoder *enc, const Shim3DDrawState *state,
                                         uint32_t firstStage, uint32_t endStage)
{
   QELSTAT_SCOPED_TIMER(VKR_Draw_PrepareTexturesAndSamplers);
   bool changed = false;
   for (uint32_t s = firstStage; s < endStage && s < SHIM3D_NUM_STAGES; s++) {
      const VKRShader *shader = Shader(state, s);
      if (shader == nullptr) {
         continue;
      }
      const VKRDrawShaderInfo info = DrawInfo(shader);
      const uint32_t n = std::min<uint32_t>(info.resourceCount, SHIM3D_MAX_SRVS);
      const uint32_t m = std::min<uint32_t>(info.samplerCount, SHIM3D_MAX_SAMPLERS);
      changed |= gOps->SetShaderResources(
         enc, s, n, reinterpret_cast<VKRResourceView *const *>(state->shaderResourceViews[s]), m,
         reinterpret_cast<VKRSampler *const *>(state->samplers[s]));
   }
   return changed;
}

void VKR_Draw_PrepareUAViews(VKRCommandEncoder *enc, const Shim3DDrawState *state, bool draw)
{
   QELSTAT_SCOPED_TIMER(VKR_Draw_PrepareUAViews);
   uint32_t n = 0;
   if (draw) {
      for (uint32_t s = 0; s < SHIM3D_STAGE_CS; s++) {
         n = std::max(n, InfoOf(Shader(state, s)).uavCount);
      }
   } else {
      n = InfoOf(Shader(state, SHIM3D_STAGE_CS)).uavCount;
   }
   n = std::min<uint32_t>(n, SHIM3D_MAX_UAVS);
   if (n == 0) {
      return;
   }
   if (!draw) {
      gOps->SetUAVs(enc, n, 0, reinterpret_cast<VKRResourceView *const *>(state->csUAViews));
      return;
   }
   const uint32_t s = state->uavSpliceIndex;
   if (s > 7) {
      return; // no draw UAVs from this slot
   }
   // Slots s..n-1; a first slot above the count binds none.
   const uint32_t end = std::max(n, s);
   gOps->SetUAVs(enc, end, s, reinterpret_cast<VKRResourceView *const *>(state->uaViews));
}

namespace {

// Steps 17 and 18 of a draw preparation, and what the applied record and the
// context learn from it (inlined: the settled and vertex-buffer draws pass
// constant groups, which leave only their own steps).
[[gnu::always_inline]] inline void FinishDrawPrepare(VKRCommandEncoder *enc, uint32_t cid,
                                                    Shim3DDrawState *state, Shim3DDirtyState *dirty,
                                                    uint32_t groups, uint32_t appliedGroups,
                                                    uint64_t fields, bool everything, bool dx,
                                                    bool statesAsApplied = false,
                                                    bool marksReset = false)
{
   // 17 (the renderer's setter does nothing without its groups marked or a
   // stage with shim constants)
   dirty->flags = groups;
   constexpr uint32_t kShimConstantGroups =
      SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SHADER_CONSTS | SHIM3D_DIRTY_CONST_BUFFERS;
   if (gOps != &VKRDrawEncoder || (groups & kShimConstantGroups) != 0 ||
       (enc->current.shimConstStages & ((1u << SHIM3D_STAGE_CS) - 1)) != 0) {
      gOps->SetShimConstants(enc, state, dirty, 0, SHIM3D_STAGE_CS, dx);
   }
   // 18 (the renderer's encoder: nothing to clear without a pending bit).
   // `marksReset`: the caller reset the record's marks just before and step
   // 17 moved none of them (it marked no group: `groups` is 0).
   if (!marksReset || groups != 0) {
      Shim3D_ResetRenderStateChanges(dirty);
   }
   if (gOps != &VKRDrawEncoder || enc->shimDirty != 0) {
      gOps->ClearShimDirty(enc);
   }
   // Whether the record holds: as NoteApplied left it (taken now with the
   // encoder, the device's releases and the settings as they are: only the
   // context id is left to test), or as it was.
   int holds = -1;
   if (everything || appliedGroups != 0 || fields != 0) {
      holds =
         NoteApplied(enc, state, appliedGroups, fields, everything, dx, statesAsApplied) ? 1 : 0;
   }
   // The context's state is now as the record has it (while it holds).
   if (VKRContext *c = dx && cid < VKR_MAX_CONTEXTS ? VKRenderer.contexts[cid] : nullptr) {
      const bool as = holds >= 0 ? holds == 1 && VKRenderer.lastContextId >= 0
                                 : gApplied.valid && AppliedHolds();
      c->appliedGeneration = as ? gApplied.generation : 0;
      c->appliedState = as ? state : nullptr;
   }
}

}  // namespace

namespace {

// Settled: nothing marked, nothing pending in the renderer's encoder, and
// the context of the last draw, or one whose state is as applied (as steps
// 1 and 2 find it): they would change nothing but the context, and steps 3
// to 16 set nothing. True when the draw was settled (and is prepared).
// Inlined into the draws, apart from the rest of the preparation, so that
// a settled draw pays for none of it.
[[gnu::always_inline]] inline bool PrepareSettled(VKRCommandEncoder *enc, uint32_t cid,
                                                  Shim3DDrawState *state, Shim3DDirtyState *dirty,
                                                  bool dx)
{
   if ((dirty->flags | dirty->shaderStages) == 0 && dirty->renderStates == 0 &&
       !QELConfig.qel_vk_forceDirtyState && gOps == &VKRDrawEncoder && enc->shimDirty == 0 &&
       enc->current.lastWasDraw) {
      bool settled = static_cast<int32_t>(cid) == VKRenderer.lastContextId;
      if (!settled) {
         const VKRContext *c = dx && cid < VKR_MAX_CONTEXTS ? VKRenderer.contexts[cid] : nullptr;
         settled = c != nullptr && AppliedHolds() && c->appliedGeneration == gApplied.generation &&
                   c->appliedState == state;
         if (settled) {
            VKRenderer.lastContextId = static_cast<int32_t>(cid);
         }
      }
      if (settled) {
         FinishDrawPrepare(enc, cid, state, dirty, 0, 0, 0, false, dx);
         return true;
      }
   }
   return false;
}

// Whether a draw may take one of the narrow roads below: a DX draw in the
// context of the last draw, through the renderer's encoder with nothing of
// its own pending, the applied record holding.
[[gnu::always_inline]] inline bool InTheLastDrawsContext(const VKRCommandEncoder *enc, uint32_t cid,
                                                         bool dx)
{
   return dx && enc->shimDirty == 0 && enc->current.lastWasDraw &&
          static_cast<int32_t>(cid) == VKRenderer.lastContextId && AppliedHolds();
}

// The preparation of a draw that is not settled.
[[gnu::noinline]] bool PrepareMarked(VKRDevice *dev, VKRCommandEncoder *enc, uint32_t cid,
                                     Shim3DDrawState *state, Shim3DDirtyState *dirty, bool dx)
{
   // The vertex buffers alone marked in the context of the last draw, with
   // the record holding: steps 1 and 2 compare their slice alone and steps
   // 3 to 16 set nothing but the buffers.
   if (dirty->flags == SHIM3D_DIRTY_INPUT_BUFFERS && (dirty->shaderStages | dirty->renderStates) == 0 &&
       InTheLastDrawsContext(enc, cid, dx)) {
      if (VertexBuffersAsApplied(enc->dev, state)) {
         Shim3D_ResetRenderStateChanges(dirty);
         FinishDrawPrepare(enc, cid, state, dirty, 0, 0, 0, false, dx);
         return true;
      }
      // (With the layout unmarked the step marks no other group.)
      uint32_t groups = SHIM3D_DIRTY_INPUT_BUFFERS;
      PrepareVertexInput(dev, enc, state, &groups);
      FinishDrawPrepare(enc, cid, state, dirty, SHIM3D_DIRTY_INPUT_BUFFERS,
                        SHIM3D_DIRTY_INPUT_BUFFERS, 0, false, dx);
      return true;
   }
   // The blend state and the render states alone marked, no field of them
   // that moves a step other than 9, in the context of the last draw with
   // the record holding: steps 1 and 2 compare their two slices alone, and
   // of steps 3 to 16 only 8 and 9 may set anything.
   constexpr uint32_t kBlendAndStates = SHIM3D_DIRTY_BLEND | SHIM3D_DIRTY_RENDER_STATES;
   constexpr uint64_t kOtherStepFields =
      kDerivedFields | kViewportField | kScissorFields | kShaderFields | kTopologyField;
   static_assert((kBlendAndStates & (uint32_t{VKR_DRAW_SHADER_GROUPS} | SHIM3D_DIRTY_TOPOLOGY |
                                     SHIM3D_DIRTY_STREAM_OUT | SHIM3D_DIRTY_RENDER_TARGETS)) == 0);
   if (dirty->flags != 0 && (dirty->flags & ~kBlendAndStates) == 0 && dirty->shaderStages == 0 &&
       (dirty->renderStates & kOtherStepFields) == 0 && InTheLastDrawsContext(enc, cid, dx)) {
      uint32_t groups = dirty->flags;
      uint64_t fields = dirty->renderStates;
      // Render states marked (a blend change marks the sample mask with
      // them) that equal what was applied: the encoder holds what step 9
      // would set from them, and the record holds them already. The marks
      // are dropped only when both slices are as applied (MarkedAsApplied
      // for these two groups).
      const uint32_t marked = groups | (fields != 0 ? uint32_t{SHIM3D_DIRTY_RENDER_STATES} : 0u);
      const bool statesMarked = (marked & SHIM3D_DIRTY_RENDER_STATES) != 0;
      const bool statesSame = statesMarked && RenderStatesAsApplied(state);
      const bool statesAsApplied = statesSame && (groups & SHIM3D_DIRTY_RENDER_STATES) != 0;
      if (state->topology == enc->dev->lastTopology && statesSame == statesMarked &&
          SliceAsApplied<kBlendSlice>(state, marked, nullptr)) {
         Shim3D_ResetRenderStateChanges(dirty);
         groups = 0;
         fields = 0;
      }
      // 8
      if (groups & SHIM3D_DIRTY_BLEND) {
         PrepareBlend(enc, state);
      }
      // 9
      if ((groups & SHIM3D_DIRTY_RENDER_STATES) && !statesAsApplied) {
         PrepareRenderStates(dev, enc, state, fields, false, dx);
      }
      FinishDrawPrepare(enc, cid, state, dirty, groups, groups, fields, false, dx, statesAsApplied);
      return true;
   }
   // Constant buffers or shader constants alone marked in the context of
   // the last draw, with the record holding: steps 1 and 2 would compare the
   // marked bindings with the encoder's (no slice holds them) and steps 3 to
   // 16 test neither group, so the bindings are set at once. Found alike
   // (as step 2 would find them, every bound slot compared), the marks are
   // dropped as step 2 drops them, and nothing is applied.
   constexpr uint32_t kConstantGroups = SHIM3D_DIRTY_CONST_BUFFERS | SHIM3D_DIRTY_SHADER_CONSTS;
   if (dirty->flags != 0 && (dirty->flags & ~kConstantGroups) == 0 &&
       (dirty->shaderStages | dirty->renderStates) == 0 && InTheLastDrawsContext(enc, cid, dx)) {
      const uint32_t groups = dirty->flags;
      const bool alike = !VKR_CommandEncoder_SetMarkedConstantBuffers(enc, state, dirty) &&
                         state->topology == dev->lastTopology &&
                         VKR_CommandEncoder_ConstantBuffersMatch(enc, state, 0, SHIM3D_STAGE_CS);
      // (Step 17 finds nothing marked: it refreshes the shim constants alone.)
      Shim3D_ResetRenderStateChanges(dirty);
      FinishDrawPrepare(enc, cid, state, dirty, 0, alike ? 0 : groups, 0, false, dx, false, true);
      return true;
   }
   // 1, 2
   const bool everything = BeginPrepare(enc, cid, state, dirty, true, dx);
   uint32_t groups = dirty->flags;
   uint64_t fields = dirty->renderStates;
   const uint32_t stages = dirty->shaderStages;
   if ((groups | fields | stages) == 0) {
      // Nothing marked: steps 3 to 16 would set nothing.
      FinishDrawPrepare(enc, cid, state, dirty, 0, 0, 0, everything, dx);
      return true;
   }
   // Constant buffers or shader constants alone: no step from 3 to 16 tests
   // their groups; step 17 sets them.
   if ((groups & ~kConstantGroups) == 0 && (fields | stages) == 0) {
      FinishDrawPrepare(enc, cid, state, dirty, groups, groups, 0, everything, dx);
      return true;
   }
   // 3
   if (state->topology == dev->lastTopology) {
      groups &= ~SHIM3D_DIRTY_TOPOLOGY;
   }
   VKRShader *vs = Shader(state, SHIM3D_STAGE_VS);
   VKRShader *ps = Shader(state, SHIM3D_STAGE_PS);
   VKRShader *gs = Shader(state, SHIM3D_STAGE_GS);
   VKRShader *hs = Shader(state, SHIM3D_STAGE_HS);
   VKRShader *ds = Shader(state, SHIM3D_STAGE_DS);
   // 4: derived values
   if ((fields & kDerivedFields) || (stages & kDerivedStages) ||
       (groups & (SHIM3D_DIRTY_TOPOLOGY | SHIM3D_DIRTY_STREAM_OUT))) {
      const uint8_t viewportCount = gs != nullptr && InfoOf(gs).writesViewportIndex ? 16 : 1;
      if (viewportCount != dev->viewportCount) {
         dev->viewportCount = viewportCount;
         groups |= SHIM3D_DIRTY_VIEWPORTS | SHIM3D_DIRTY_SCISSORS;
      }
      const uint8_t rasterizationOff = RasterizationOff(state, ps) ? 1 : 0;
      const uint8_t outputMask = ps != nullptr && !rasterizationOff ? InfoOf(ps).psOutputMask : 0;
      if (outputMask != dev->psOutputMask) {
         dev->psOutputMask = outputMask;
         groups |= SHIM3D_DIRTY_RENDER_TARGETS;
      }
      const uint8_t linePrimitives = LinePrimitives(state, gs, ds) ? 1 : 0;
      if (linePrimitives != dev->linePrimitives || rasterizationOff != dev->rasterizationOff) {
         dev->linePrimitives = linePrimitives;
         dev->rasterizationOff = rasterizationOff;
         groups |= SHIM3D_DIRTY_RENDER_STATES;
         fields |= kRasterizerDerivedFields;
      }
   }
   // 5
   if (groups & SHIM3D_DIRTY_RENDER_TARGETS) {
      VKRResourceView *rtvs[SHIM3D_MAX_RENDER_TARGETS];
      for (uint32_t i = 0; i < SHIM3D_MAX_RENDER_TARGETS; i++) {
         rtvs[i] = View(state->renderTargetViews[i]);
      }
      VKRResourceView *dsv = View(state->depthStencilView);
      gOps->SetFramebuffer(enc, dev->psOutputMask, rtvs, dsv);
      if (dsv != nullptr) {
         if (dsv->dsReadOnlyFlags != dev->dsvReadOnlyFlags) {
            dev->dsvReadOnlyFlags = dsv->dsReadOnlyFlags;
            fields |= kDepthStencilFields;
         }
         const uint8_t floatDepth =
            dsv->format == kFormatD32Float || dsv->format == kFormatD32FloatS8X24 ? 1 : 0;
         if (floatDepth != dev->floatDepthView) {
            dev->floatDepthView = floatDepth;
            fields |= Field(SHIM3D_RS_DEPTHBIAS);
         }
      }
   }
   // 6
   const bool halfPixel = state->renderStates.pixelAtHalfInteger != 0;
   if ((groups & SHIM3D_DIRTY_VIEWPORTS) || (fields & kViewportField)) {
      VKRViewportDesc vps[SHIM3D_MAX_VIEWPORTS];
      const uint32_t n = std::clamp<uint32_t>(dev->viewportCount, 1, SHIM3D_MAX_VIEWPORTS);
      for (uint32_t i = 0; i < n; i++) {
         const Shim3DViewport &v = state->viewports[i];
         vps[i] = {v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth};
      }
      gOps->SetViewports(enc, n, vps, halfPixel);
   }
   // 7
   if ((groups & (SHIM3D_DIRTY_VIEWPORTS | SHIM3D_DIRTY_SCISSORS)) || (fields & kScissorFields)) {
      PrepareScissors(dev, enc, state);
   }
   // 8
   if (groups & SHIM3D_DIRTY_BLEND) {
      PrepareBlend(enc, state);
   }
   // 9
   if (groups & (SHIM3D_DIRTY_RENDER_STATES | SHIM3D_DIRTY_RENDER_TARGETS)) {
      PrepareRenderStates(dev, enc, state, fields,
                          (groups & SHIM3D_DIRTY_RENDER_TARGETS) != 0, dx);
   }
   // 10, 11
   PrepareVertexInput(dev, enc, state, &groups);
   // 12
   if (groups & SHIM3D_DIRTY_STREAM_OUT) {
      gOps->SetStreamOutput(enc, state->streamOutput, state->soTargets);
   }
   const uint32_t appliedGroups = groups | (stages != 0 ? uint32_t{SHIM3D_DIRTY_SHADERS} : 0u);
   // 13
   if (groups & (SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS)) {
      if (!VKR_Draw_PrepareTexturesAndSamplers(enc, state, 0, SHIM3D_STAGE_CS)) {
         groups &= ~SHIM3D_DIRTY_SHADER_RESOURCES;
      }
   }
   // 14
   if (groups & (SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_UAVS)) {
      VKR_Draw_PrepareUAViews(enc, state, true);
   }
   // 15
   if ((groups & VKR_DRAW_SHADER_GROUPS) ||
       ((groups & SHIM3D_DIRTY_RENDER_STATES) && (fields & kShaderFields))) {
      const bool patches = state->topology >= kFirstPatchTopology;
      const Shim3DRenderStates &rs = state->renderStates;
      VKRShaderStateInputs in{};
      in.topology = state->topology;
      in.fillMode = rs.fillMode;
      in.depthOrStencilEnabled = rs.zEnable != 0 || rs.stencilEnable != 0;
      // The stream-output object extends the translator's linkage record.
      in.streamOutput = static_cast<const VKRStreamOutput *>(state->streamOutput);
      in.pointSprite = rs.pointSpriteEnable != 0;
      gOps->SetShaders(enc, &in, vs, patches ? hs : nullptr, patches ? ds : nullptr, gs,
                       dev->rasterizationOff ? nullptr : ps);
   }
   // 16
   if ((groups & SHIM3D_DIRTY_TOPOLOGY) || (fields & kTopologyField) ||
       (stages & kTopologyStages)) {
      SetTopology(dev, enc, state);
   }
   FinishDrawPrepare(enc, cid, state, dirty, groups, appliedGroups, fields, everything, dx);
   return true;
}

}  // namespace

bool VKR_Draw_PrepareDrawState(VKRDevice *dev, VKRCommandEncoder *enc, uint32_t cid,
                               Shim3DDrawState *state, Shim3DDirtyState *dirty, bool dx)
{
   QELSTAT_SCOPED_TIMER(VKR_Draw_PrepareDrawState);
   return PrepareSettled(enc, cid, state, dirty, dx) ||
          PrepareMarked(dev, enc, cid, state, dirty, dx);
}

bool VKR_Draw_PrepareDispatchState(VKRCommandEncoder *enc, uint32_t cid, Shim3DDrawState *state,
                                   Shim3DDirtyState *dirty)
{
   QELSTAT_SCOPED_TIMER(VKR_Draw_PrepareDispatchState);
   BeginPrepare(enc, cid, state, dirty, false, true);
   VKRShader *cs = Shader(state, SHIM3D_STAGE_CS);
   if (cs == nullptr) {
      return false;
   }
   uint32_t groups = dirty->flags;
   if (groups & (SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS)) {
      if (!VKR_Draw_PrepareTexturesAndSamplers(enc, state, SHIM3D_STAGE_CS, SHIM3D_NUM_STAGES)) {
         groups &= ~SHIM3D_DIRTY_SHADER_RESOURCES;
      }
   }
   if (groups & (SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_CS_UAVS)) {
      VKR_Draw_PrepareUAViews(enc, state, false);
   }
   if (groups & (SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_CS_UAVS)) {
      gOps->SetDispatchShader(enc, cs);
   }
   dirty->flags = groups;
   gOps->SetShimConstants(enc, state, dirty, SHIM3D_STAGE_CS, SHIM3D_NUM_STAGES, true);
   // The graphics state the dispatch displaced is re-applied at the next draw.
   const uint32_t cleared = dirty->flags & VKR_DRAW_OTHER_KIND_GROUPS;
   dirty->flags &= ~VKR_DRAW_OTHER_KIND_GROUPS;
   if (cleared & SHIM3D_DIRTY_SHADERS) {
      dirty->shaderStages = 0;
   }
   ClearPerStageMasks(dirty, cleared);
   if (cleared & SHIM3D_DIRTY_UAVS) {
      dirty->uavCount = 0;
   }
   if (cleared & SHIM3D_DIRTY_CS_UAVS) {
      dirty->csUAVCount = 0;
   }
   gOps->AddShimDirty(enc, VKR_DRAW_OTHER_KIND_GROUPS);
   return true;
}

// ---- host operations ----

void VKR_Draw_Draw(SHIM3D_HOSTCTX, uint32_t vertexCount, uint32_t startVertex)
{
   if (PrepareDraw(cid, state, dirty)) {
      gOps->Draw(Encoder(), cid, startVertex, vertexCount, 0, 0, 1, false);
   }
}

void VKR_Draw_DrawIndexed(SHIM3D_HOSTCTX, uint32_t indexCount, uint32_t startIndex,
                          int32_t baseVertex)
{
   VKR_Draw_DrawIndexedInstanced(cid, state, dirty, indexCount, 1, startIndex, baseVertex, 0);
}

void VKR_Draw_DrawInstanced(SHIM3D_HOSTCTX, uint32_t vertexCountPerInstance,
                            uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance)
{
   if (PrepareDraw(cid, state, dirty)) {
      gOps->Draw(Encoder(), cid, startVertex, vertexCountPerInstance, 0, startInstance,
                 instanceCount, false);
   }
}

void VKR_Draw_DrawInstancedIndirect(SHIM3D_HOSTCTX, uint32_t argsSid, uint32_t byteOffset)
{
   VKRSurface *args = ArgumentBuffer(argsSid);
   if (args == nullptr || !PrepareDraw(cid, state, dirty)) {
      return;
   }
   VKRCommandEncoder *enc = Encoder();
   gOps->SetDrawIndirectBuffer(enc, args, byteOffset);
   gOps->Draw(enc, cid, 0, 0, 0, 0, 0, false);
   gOps->SetDrawIndirectBuffer(enc, nullptr, 0);
}

void VKR_Draw_DrawIndexedInstanced(SHIM3D_HOSTCTX, uint32_t indexCountPerInstance,
                                   uint32_t instanceCount, uint32_t startIndex,
                                   int32_t baseVertex, uint32_t startInstance)
{
   if (!PrepareDraw(cid, state, dirty)) {
      return;
   }
   VKRCommandEncoder *enc = Encoder();
   BindIndexBuffer(enc, state, &startIndex);
   gOps->Draw(enc, cid, startIndex, indexCountPerInstance, baseVertex, startInstance,
              instanceCount, true);
}

void VKR_Draw_DrawIndexedInstancedIndirect(SHIM3D_HOSTCTX, uint32_t argsSid,
                                           uint32_t byteOffset)
{
   VKRSurface *args = ArgumentBuffer(argsSid);
   if (args == nullptr || !PrepareDraw(cid, state, dirty)) {
      return;
   }
   VKRCommandEncoder *enc = Encoder();
   uint32_t startIndex = 0;
   BindIndexBuffer(enc, state, &startIndex);
   gOps->SetDrawIndirectBuffer(enc, args, byteOffset);
   gOps->Draw(enc, cid, 0, 0, 0, 0, 0, true);
   gOps->SetDrawIndirectBuffer(enc, nullptr, 0);
}

void VKR_Draw_DrawAuto(SHIM3D_HOSTCTX)
{
   if (PrepareDraw(cid, state, dirty)) {
      gOps->DrawAuto(Encoder(), cid);
   }
}

void VKR_Draw_Dispatch(SHIM3D_HOSTCTX, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ)
{
   VKRCommandEncoder *enc = Encoder();
   if (enc == nullptr || !VKR_CheckPredication(state) ||
       !VKR_Draw_PrepareDispatchState(enc, cid, state, dirty)) {
      return;
   }
   gOps->Dispatch(enc, cid, groupsX, groupsY, groupsZ);
}

void VKR_Draw_DispatchIndirect(SHIM3D_HOSTCTX, uint32_t argsSid, uint32_t byteOffset)
{
   VKRCommandEncoder *enc = Encoder();
   if (enc == nullptr || !VKR_CheckPredication(state)) {
      return;
   }
   VKRSurface *args = ArgumentBuffer(argsSid);
   if (args == nullptr || !VKR_Draw_PrepareDispatchState(enc, cid, state, dirty)) {
      return;
   }
   gOps->SetDispatchIndirectBuffer(enc, args, byteOffset);
   gOps->Dispatch(enc, cid, 0, 0, 0);
   gOps->SetDispatchIndirectBuffer(enc, nullptr, 0);
}

void VKR_Draw_Clear(SHIM3D_HOSTCTX, uint32_t flags, const float *rgba, float depth,
                    uint32_t stencil, uint32_t numRects, const QELRenderOpsRect *rects)
{
   (void)cid;
   (void)dirty;
   VKRCommandEncoder *enc = Encoder();
   if (enc == nullptr) {
      return;
   }
   if (rects == nullptr) {
      numRects = 0;
   }
   VKRResourceView *rtvs[SHIM3D_MAX_RENDER_TARGETS];
   bool any = false;
   for (uint32_t i = 0; i < SHIM3D_MAX_RENDER_TARGETS; i++) {
      rtvs[i] = View(state->renderTargetViews[i]);
      any |= rtvs[i] != nullptr && rtvs[i]->vkView != VK_NULL_HANDLE;
   }
   VKRResourceView *dsv = View(state->depthStencilView);
   any |= dsv != nullptr && dsv->vkView != VK_NULL_HANDLE;
   if (!any) {
      return; // no view with a Vulkan object: nothing to clear
   }
   gOps->SetFramebuffer(enc, 0xFF, rtvs, dsv);
   uint32_t bits[4] = {};
   if (rgba != nullptr) {
      memcpy(bits, rgba, sizeof bits);
   }
   constexpr uint32_t kMaxRects = 64;
   VKRGuestRect r[kMaxRects];
   // Rectangles in batches; x and y beyond the signed range are cut at the render area.
   uint32_t done = 0;
   do {
      const uint32_t n = std::min(numRects - done, kMaxRects);
      for (uint32_t i = 0; i < n; i++) {
         const QELRenderOpsRect &q = rects[done + i];
         r[i] = {static_cast<int32_t>(std::min<uint32_t>(q.x, INT32_MAX)),
                 static_cast<int32_t>(std::min<uint32_t>(q.y, INT32_MAX)), q.w, q.h};
      }
      gOps->ClearAttachments(enc, flags & (VKR_CLEAR_COLOR | VKR_CLEAR_DEPTH | VKR_CLEAR_STENCIL),
                             bits, stencil, n, n != 0 ? r : nullptr, depth);
      done += n;
   } while (done < numRects);
}

void VKR_Draw_ColorFill(VKRDevice *dev, void *rtView, uint32_t argb, uint16_t logicOp,
                        uint16_t rop3, const QELRenderOpsRect *rect)
{
   VKRResourceView *view = View(rtView);
   if (dev == nullptr || view == nullptr || view->vkView == VK_NULL_HANDLE || rect == nullptr) {
      return;
   }
   const float rgba[4] = {static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
                          static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
                          static_cast<float>(argb & 0xFF) / 255.0f,
                          static_cast<float>(argb >> 24) / 255.0f};
   constexpr uint16_t kLogicOpCopy = 1;
   if (logicOp != kLogicOpCopy) {
      VKR_Blit_RopColorFill(dev, view, rgba, logicOp, rop3, rect);
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   gOps->SetFramebuffer(enc, 1, &view, nullptr);
   uint32_t bits[4];
   memcpy(bits, rgba, sizeof bits);
   const VKRGuestRect r{static_cast<int32_t>(std::min<uint32_t>(rect->x, INT32_MAX)),
                        static_cast<int32_t>(std::min<uint32_t>(rect->y, INT32_MAX)), rect->w,
                        rect->h};
   gOps->ClearAttachments(enc, VKR_CLEAR_COLOR, bits, 0, 1, &r, 0.0f);
}
