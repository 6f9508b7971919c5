// Init, mark-all-dirty and clear-dirty of the context state records.
#include <cstddef>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "public/qel3dContext.h"

namespace {

// States are stored as 32-bit words, so float values go in as their bit pattern: 1.0f becomes
// 0x3F800000.
constexpr uint32_t ROFloatBits(float f)
{
   return __builtin_bit_cast(uint32_t, f);
}

struct RODefault {
   uint32_t index;
   uint32_t value;
};

// Only non-zero defaults are listed; QEL3dContext_Init zeroes the rest beforehand.
constexpr RODefault kRenderStateDefaults[] = {
   {1, 1},           {2, 1},           {9, 1},           {14, 0xFFFFFFFF},
   {15, 0xFFFFFFFF}, {17, ROFloatBits(1.0f)}, {18, ROFloatBits(1.0f)}, {19, ROFloatBits(1.0f)},
   {20, ROFloatBits(1.0f)}, {21, ROFloatBits(64.0f)}, {22, ROFloatBits(1.0f)}, {28, 0x01010003},
   {29, 0x00020003}, {30, 2},          {32, 2},          {33, 1},
   {34, 1},          {35, 3},          {36, 4},          {37, 8},
   {38, 8},          {39, 1},          {40, 1},          {41, 1},
   {43, 1},          {44, 1},          {47, 0xF},        {48, 1},
   {49, 1},          {50, 2},          {53, 0xFFFFFFFF}, {54, 1},
   {56, 0xFFFFFFFF}, {58, 8},          {59, 1},          {60, 1},
   {61, 1},          {65, ROFloatBits(1.0f)}, {66, 1},   {67, 1},
   {68, 1},          {85, 1},          {86, 0xFFFFFFFF}, {90, 0xF},
   {91, 0xF},        {92, 0xF},        {94, 2},          {95, 1},
   {96, 1},          {98, ROFloatBits(1.0f)},
};

constexpr RODefault kTextureStateDefaults[] = {
   {1, 0xFFFFFFFF}, {2, 1},  {3, 4},  {4, 4},  {5, 1},  {6, 4},
   {7, 4},          {8, 3},  {9, 3},  {11, 2}, {12, 2}, {23, 1},
   {24, 3},         {25, ROFloatBits(1.0f)}, {26, ROFloatBits(1.0f)}, {28, 4}, {29, 4},
   {30, 0xFFFFFFFF},
};

// QEL3dContext_Init writes through these indices unchecked, so the check is made at compile time.
// Index 0 is refused as well, which also catches a row left empty.
template <size_t N> constexpr bool RODefaultsFit(const RODefault (&rows)[N], uint32_t extent)
{
   for (const RODefault &r : rows) {
      if (r.index == 0 || r.index >= extent) {
         return false;
      }
   }
   return true;
}
static_assert(RODefaultsFit(kRenderStateDefaults, QEL3D_MAX_RENDER_STATES));
static_assert(RODefaultsFit(kTextureStateDefaults, QEL3D_MAX_TEXTURE_STATE_NAMES));

// Sets each range to empty, with the first index at the top and the last at 0. Widening by minimum
// and maximum then works from the first constant on: adding constant 5 gives {5, 5}.
void ROResetConstRanges(QEL3dContextDirty *dirty)
{
   for (auto &shader : dirty->constRanges) {
      shader[QEL3D_CONST_FLOAT] = {QEL3D_MAX_FLOAT_CONSTS - 1, 0};
      shader[QEL3D_CONST_INT] = {QEL3D_MAX_INT_CONSTS - 1, 0};
      shader[QEL3D_CONST_BOOL] = {QEL3D_MAX_BOOL_CONSTS - 1, 0};
   }
}

} // namespace

// Clears everything, then sets what must not be zero. Surface and shader ids become -1, since 0
// could be a real id. The memset has to come first, as the tables list only non-zero values.
void QEL3dContext_Init(QEL3dContext *ctx)
{
   memset(static_cast<void *>(ctx), 0, sizeof(*ctx));
   for (QEL3dSurfaceRef &rt : ctx->renderTargets) {
      rt.sid = -1;
   }
   for (const RODefault &d : kRenderStateDefaults) {
      ctx->renderStates[d.index] = d.value;
   }
   for (uint32_t stage = 0; stage < QEL3D_MAX_TEXTURE_STAGES; stage++) {
      for (const RODefault &d : kTextureStateDefaults) {
         ctx->textureStages[stage][d.index] = d.value;
      }
      // The one default that differs by stage, stage 3 getting 3, so it cannot sit in the shared
      // table.
      ctx->textureStages[stage][QEL3D_TS_TEXCOORDINDEX] = stage;
   }
   ctx->material.face = 2;
   for (auto &m : ctx->transforms) {
      // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix; with the zeros from the memset
      // each transform is the identity.
      m[0] = m[5] = m[10] = m[15] = 1.0f;
   }
   for (QEL3dLight &l : ctx->lights) {
      l.data.type = 1;
      l.data.attenuation0 = 1.0f;
   }
   for (QEL3dShaderBinding &s : ctx->shaders) {
      s.shaderId = -1;
   }
   for (QEL3dVertexStream &s : ctx->vertexInput.streams) {
      s.sid = -1;
   }
}

void QEL3dContext_Reset(QEL3dContext *ctx)
{
   QEL3dContext_Init(ctx);
}

// Marks the whole state as changed, group flags and details alike, so that nothing is taken as
// already known to the renderer.
void QEL3dContext_MarkAllDirty(QEL3dContextDirty *dirty)
{
   dirty->flags = 0xFFFF;
   dirty->lightsEnabled = 0xFF;
   dirty->lightsData = 0xFF;
   dirty->textureStages = 0xFFFFFFFF;
   dirty->shaderTypes = 0xFF;
   dirty->renderStates[0] = ~uint64_t(0);
   // The first word covers states 0 to 63 and the low 35 bits here the remaining ones. A new state
   // past 98 needs a wider mask.
   dirty->renderStates[1] = 0x7FFFFFFFFull; // states 64..98
   for (uint64_t &w : dirty->stageNames) {
      w = 0x1FFFFFFFFull; // names 0..32
   }
   for (auto &shader : dirty->constRanges) {
      // Ranges include both ends, so this covers every constant, the reverse of what
      // ROResetConstRanges sets.
      shader[QEL3D_CONST_FLOAT] = {0, QEL3D_MAX_FLOAT_CONSTS - 1};
      shader[QEL3D_CONST_INT] = {0, QEL3D_MAX_INT_CONSTS - 1};
      shader[QEL3D_CONST_BOOL] = {0, QEL3D_MAX_BOOL_CONSTS - 1};
   }
   // QEL3dContext_ClearDirty resets the ranges only under this flag, so it has to accompany them.
   dirty->flags |= QEL3D_DIRTY_SHADERCONSTS;
}

// Clears the small masks always and the larger arrays only if their group flag was set. Code that
// marks a render state, stage name or constant must therefore set the group flag too, or the mark
// outlives the clear.
void QEL3dContext_ClearDirty(QEL3dContextDirty *dirty)
{
   // Kept aside because the tests below need the flags after they are zeroed.
   uint16_t flags = dirty->flags;
   dirty->flags = 0;
   dirty->lightsEnabled = 0;
   dirty->lightsData = 0;
   dirty->textureStages = 0;
   dirty->shaderTypes = 0;
   if (flags & QEL3D_DIRTY_RENDERSTATES) {
      dirty->renderStates[0] = dirty->renderStates[1] = 0;
   }
   if (flags & QEL3D_DIRTY_TEXTURESTAGES) {
      memset(dirty->stageNames, 0, sizeof(dirty->stageNames));
   }
   if (flags & QEL3D_DIRTY_SHADERCONSTS) {
      // Zeroing would not do here: {0, 0} is a range that holds constant 0.
      ROResetConstRanges(dirty);
   }
}

// Leaves a context with nothing bound: every object id becomes -1, because the 0 left by the
// memset could name a real object. A new id field needs its own line here.
void QEL3dDXContext_Init(QEL3dDXContext *ctx)
{
   memset(static_cast<void *>(ctx), 0, sizeof(*ctx));
   for (QEL3dDXStage &st : ctx->stages) {
      st.shaderId = -1;
      for (QEL3dDXConstantBuffer &cb : st.constantBuffers) {
         cb.sid = -1;
      }
      for (int32_t &v : st.shaderResourceViews) {
         v = -1;
      }
      for (int32_t &v : st.samplers) {
         v = -1;
      }
   }
   ctx->elementLayoutId = -1;
   for (QEL3dDXVertexBuffer &vb : ctx->vertexBuffers) {
      vb.sid = -1;
   }
   ctx->indexBuffer.sid = -1;
   ctx->blendStateId = -1;
   ctx->depthStencilStateId = -1;
   ctx->rasterizerStateId = -1;
   ctx->depthStencilViewId = -1;
   for (int32_t &v : ctx->renderTargetViewIds) {
      v = -1;
   }
   for (int32_t &v : ctx->uaViewIds) {
      v = -1;
   }
   ctx->uaViewSpliceIndex = -1;
   for (int32_t &v : ctx->csUAViewIds) {
      v = -1;
   }
   for (int32_t &v : ctx->soTargets) {
      v = -1;
   }
   ctx->streamOutputId = -1;
   ctx->predicate.queryId = -1;
}

void QEL3dDXContext_MarkAllDirty(QEL3dDXContextDirty *dirty)
{
   dirty->flags = QEL3D_DXDIRTY_ALL;
   // Six bits, one for each shader stage. The counts below go to their maximum, so every slot is
   // covered.
   dirty->shaderStages = 0x3F;
   dirty->interfaceStages = 0x3F;
   dirty->constantBufferStages = 0x3F;
   dirty->samplerStages = 0x3F;
   dirty->shaderResourceStages = 0x3F;
   dirty->vertexBufferCount = QEL3D_DX_MAX_VERTEX_BUFFERS;
   dirty->renderTargetCount = QEL3D_DX_MAX_RENDER_TARGETS;
   dirty->viewportCount = QEL3D_DX_MAX_VIEWPORTS;
   dirty->scissorCount = QEL3D_DX_MAX_SCISSORRECTS;
   dirty->uaViewCount = QEL3D_DX_MAX_UAVIEWS;
   dirty->csUAViewCount = QEL3D_DX_MAX_UAVIEWS;
   dirty->zero = 0;
   for (QEL3dDXStageDirty &st : dirty->stages) {
      // Each 16-bit mask covers 16 slots, and the two 64-bit words cover 128 resource views.
      st.constantBufferBindings = 0xFFFF;
      st.constantBufferOffsets = 0xFFFF;
      st.samplers = 0xFFFF;
      st.zero = 0;
      st.shaderResourceViews[0] = st.shaderResourceViews[1] = ~uint64_t(0);
   }
}

// Clears the head every time and the per-stage masks only if a flag says they were used. Whoever
// sets a bit in stages must also set one of the four group flags, or the bit stays.
void QEL3dDXContext_ClearDirty(QEL3dDXContextDirty *dirty)
{
   constexpr uint32_t kPerStage = QEL3D_DXDIRTY_CONSTANTBUFFERS | QEL3D_DXDIRTY_SRVIEWS |
                                  QEL3D_DXDIRTY_SAMPLERS | QEL3D_DXDIRTY_INTERFACES;
   // The flags, the stage masks and the counts lie together at the head, up
   // to the pad byte: one store of a fixed size each, head and groups.
   static_assert(offsetof(QEL3dDXContextDirty, flags) == 0 &&
                 offsetof(QEL3dDXContextDirty, csUAViewCount) + 1 ==
                    offsetof(QEL3dDXContextDirty, zero));
   // Must be read before the memset, which wipes the flags at offset 0.
   const bool perStage = (dirty->flags & kPerStage) != 0;
   // Stops just before the pad byte. A new mask or count has to be placed ahead of that byte to be
   // cleared here.
   memset(dirty, 0, offsetof(QEL3dDXContextDirty, zero));
   if (perStage) {
      // Nine 16-byte stores, spelled out: the compiler makes a loop of them
      // into rep stos, which costs more to start than this whole clear.
#if defined(__SSE2__)
      static_assert(sizeof(dirty->stages) % 16 == 0);
      auto *p = reinterpret_cast<uint8_t *>(dirty->stages);
      // Expands into one store per 16 bytes: six stages of 24 bytes make 144, so nine stores at
      // offsets 0 to 128. The stores are unaligned ones, so stages needs no 16-byte alignment.
      [p]<size_t... I>(std::index_sequence<I...>) {
         (_mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16 * I), _mm_setzero_si128()), ...);
      }(std::make_index_sequence<sizeof(dirty->stages) / 16>());
#else
      memset(dirty->stages, 0, sizeof(dirty->stages));
#endif
   }
}
