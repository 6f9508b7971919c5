// Shim3D's internal shaders: programs of the built-in shader library defined
// with the host under internal shader ids, the quad layout in the element-layout
// table, the quad vertex buffer, and the conversion cache of the video blit.
#include "hostops/shim/shimShaders.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "hostops/shim/shimInt.h"
#include "lib/lrucache/lrucache.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/targi/targiShaders.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/cityhash.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"

namespace {

// Marks an id or surface that does not exist. Zero cannot serve, because the shader-id slab starts
// at 0 and so 0 is a real shader id.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// ---- conversion cache: 16-byte keys, a shader id per entry ----

uint64_t HashConvertKey(const void *key)
{
   return CityHash64(key, sizeof(TARGIShadersConvertKey));
}

// Compares the same raw bytes that the hash reads, so equal keys hash alike. Whoever fills a key
// must set all 16 bytes, or the same conversion is built twice.
bool EqualConvertKey(const void *a, const void *b)
{
   uint64_t x[2], y[2];
   memcpy(x, a, 16);
   memcpy(y, b, 16);
   return x[0] == y[0] && x[1] == y[1];
}

// The cache's release callback. It owns both heap blocks that Shim3DShaders_BindConversion
// allocated, and it gives the shader id back to the host and the slab before the value holding it
// is freed.
void ReleaseConversion(void *key, void *value)
{
   uint32_t id = *static_cast<uint32_t *>(value);
   if (id < SHIM3D_NUM_SHADER_IDS) {
      Shim3D_ReleaseShaderId(id);
   }
   QELMM_Free(QELMM_POOL_SHIM3D, key);
   QELMM_Free(QELMM_POOL_SHIM3D, value);
}

// ---- program definition ----

uint32_t DefineInternal(uint32_t type, TARGIProgram *program)
{
   // Takes ownership of the program and frees it once the host has defined it. The host op is
   // called directly, so internal shaders stay TARGI programs even when the host caps ask for
   // SPIR-V.
   uint32_t id = Shim3D_TakeInternalShaderId();
   gShim3D.hostOps.DefineShader(type, id, program, nullptr);
   TARGIEmit_FreeProgram(program);
   return id;
}

// Makes the vertex shader and its layout together on first use. quadVSId stands for both: while it
// is kNone there is no layout either, and Shim3DShaders_DestroyInternal relies on that.
void EnsureQuadVertexShader(Shim3DInternalShaders *s)
{
   if (s->quadVSId != kNone) {
      return;
   }
   s->quadVSId = DefineInternal(SHIM3D_STAGE_VS, TARGIShaders_BuildBlitVS());
   s->quadLayout = TARGIShaders_CreateBlitVertexLayout();
   // A guest that holds every layout handle leaves the quad layout outside
   // the table; draws bind layouts by pointer, so the blit still works.
   int32_t handle = gShim3D.elementLayoutMap.Lowest();
   // A negative handle is kept too, since it tells DestroyQuadLayout that the table does not hold
   // the layout and that it must be freed directly.
   s->quadLayoutHandle = handle;
   if (handle >= 0) {
      gShim3D.elementLayouts[handle] = s->quadLayout;
      gShim3D.elementLayoutMap.Take(uint32_t(handle));
   }
}

// A layout in the table goes through the ordinary destroy by handle, and one outside it is freed
// here. Both fields are reset so that a second call does nothing.
void DestroyQuadLayout(Shim3DInternalShaders *s)
{
   if (s->quadLayoutHandle >= 0) {
      Shim3D_DXDestroyElementLayout(s->quadLayoutHandle);
   } else if (s->quadLayout != nullptr) {
      Shim3D_ElementLayoutGone(s->quadLayout);
      QELMM_Free(QELMM_POOL_SHIM3DCONTEXT, s->quadLayout);
   }
   s->quadLayout = nullptr;
   s->quadLayoutHandle = -1;
}

// ---- binding ----

void MarkRenderState(Shim3DDirtyState *dirty, uint32_t id)
{
   // Changes are recorded at two levels, one bit per state and one flag for the whole group, and
   // both must be set. The shift needs an id below 64.
   dirty->renderStates |= uint64_t(1) << id;
   dirty->flags |= SHIM3D_DIRTY_RENDER_STATES;
}

// The render-state record is packed: fields are written through their offset.
template <typename T>
void SetRenderState(Shim3DDrawState *st, Shim3DDirtyState *dirty, size_t offset, T value, uint32_t id)
{
   // Copying by memcpy avoids unaligned access to the packed record. A value that is already there
   // marks nothing dirty.
   uint8_t *p = reinterpret_cast<uint8_t *>(&st->renderStates) + offset;
   T old;
   memcpy(&old, p, sizeof old);
   if (old != value) {
      memcpy(p, &value, sizeof value);
      MarkRenderState(dirty, id);
   }
}

// Takes the type from the field itself, so exactly the field's bytes are written. Passing a
// uint32_t constant straight to the template would overwrite the neighbours of a narrower field.
#define SHIM_SET_RS(st, dirty, field, value, id)                                                   \
   SetRenderState<decltype(Shim3DRenderStates::field)>(                                           \
      st, dirty, offsetof(Shim3DRenderStates, field),                                             \
      static_cast<decltype(Shim3DRenderStates::field)>(value), id)

// Marks only the stage that changed. The stage mask is 8 bits wide, so a stage number must stay
// below 8.
void BindShader(Shim3DDrawState *st, Shim3DDirtyState *dirty, uint32_t stage, uint32_t id)
{
   if (st->shaders[stage].shaderId != id) {
      st->shaders[stage].shaderId = id;
      dirty->flags |= SHIM3D_DIRTY_SHADERS;
      dirty->shaderStages |= uint8_t(1u << stage);
   }
}

void SetTopology(Shim3DDrawState *st, Shim3DDirtyState *dirty)
{
   if (st->topology != SHIM3D_TOPOLOGY_TRIANGLESTRIP) {
      st->topology = SHIM3D_TOPOLOGY_TRIANGLESTRIP;
      dirty->flags |= SHIM3D_DIRTY_TOPOLOGY;
   }
}

// Counts only grow here: a smaller count would drop changes still pending
// for the slots above it.
uint8_t AtLeast(uint8_t count, uint32_t n)
{
   return uint8_t(std::max<uint32_t>(count, n));
}

// Shared by the quad blits and the conversions. EnsureQuadVertexShader must have run before, since
// the shader id and layout are read here unchecked. The old values in the state record are
// overwritten and not saved, so a later draw from the same record has to set its own.
void BindQuadPipeline(Shim3DDrawState *st, Shim3DDirtyState *dirty, uint32_t psId,
                      uint32_t renderTargets)
{
   const Shim3DInternalShaders &s = gShim3D.internalShaders;
   BindShader(st, dirty, SHIM3D_STAGE_VS, s.quadVSId);
   // The layout and the stride of slot 0 change together, but the buffer itself is left alone:
   // unless Shim3DShaders_BindQuadVertexBuffer follows, the vertices come from whatever the caller
   // binds there.
   if (st->elementLayout != s.quadLayout) {
      st->elementLayout = s.quadLayout;
      st->vertexBuffers[0].stride = SHIM3D_QUAD_VERTEX_STRIDE;
      dirty->flags |= SHIM3D_DIRTY_INPUT_LAYOUT | SHIM3D_DIRTY_INPUT_BUFFERS;
      dirty->vertexBufferCount = AtLeast(dirty->vertexBufferCount, 1);
   }
   if (st->shaders[SHIM3D_STAGE_PS].shaderId != psId) {
      BindShader(st, dirty, SHIM3D_STAGE_PS, psId);
      dirty->renderTargetCount = AtLeast(dirty->renderTargetCount, renderTargets);
   }
   SetTopology(st, dirty);
   SHIM_SET_RS(st, dirty, pixelAtHalfInteger, 1, SHIM3D_RS_PIXELATHALFINTEGER);
   SHIM_SET_RS(st, dirty, fillMode, 3, SHIM3D_RS_FILLMODE);
   SHIM_SET_RS(st, dirty, cullMode, 1, SHIM3D_RS_CULLMODE);
   SHIM_SET_RS(st, dirty, frontWinding, 2, SHIM3D_RS_FRONTWINDING);
   SHIM_SET_RS(st, dirty, multiSampleMask, 0xFFFFFFFFu, SHIM3D_RS_MULTISAMPLEMASK);
   SHIM_SET_RS(st, dirty, multiSampleAA, 1, SHIM3D_RS_MULTISAMPLEAA);
}

constexpr uint32_t kAlways = 8;
constexpr uint32_t kKeep = 1;
constexpr uint32_t kReplace = 3;

// The depth test is switched on although it always passes, because depth is not written while the
// test is disabled.
void SetDepthCopyStates(Shim3DDrawState *st, Shim3DDirtyState *dirty)
{
   SHIM_SET_RS(st, dirty, zEnable, 1, SHIM3D_RS_ZENABLE);
   SHIM_SET_RS(st, dirty, zWriteEnable, 1, SHIM3D_RS_ZWRITEENABLE);
   SHIM_SET_RS(st, dirty, zFunc, kAlways, SHIM3D_RS_ZFUNC);
}

// With reference 255, replace on pass and a write mask of 255, each pixel that passes gets all
// eight stencil bits set. Both windings get the same operations, so the facing of the quad's
// triangles does not matter.
void SetStencilCopyStates(Shim3DDrawState *st, Shim3DDirtyState *dirty)
{
   SHIM_SET_RS(st, dirty, stencilEnable, 1, SHIM3D_RS_STENCILENABLE);
   SHIM_SET_RS(st, dirty, stencilMask, 255, SHIM3D_RS_STENCILMASK);
   SHIM_SET_RS(st, dirty, stencilWriteMask, 255, SHIM3D_RS_STENCILWRITEMASK);
   SHIM_SET_RS(st, dirty, stencilFail, kKeep, SHIM3D_RS_STENCILFAIL);
   SHIM_SET_RS(st, dirty, stencilZFail, kKeep, SHIM3D_RS_STENCILZFAIL);
   SHIM_SET_RS(st, dirty, stencilPass, kReplace, SHIM3D_RS_STENCILPASS);
   SHIM_SET_RS(st, dirty, stencilFunc, kAlways, SHIM3D_RS_STENCILFUNC);
   SHIM_SET_RS(st, dirty, ccwStencilFail, kKeep, SHIM3D_RS_CCWSTENCILFAIL);
   SHIM_SET_RS(st, dirty, ccwStencilZFail, kKeep, SHIM3D_RS_CCWSTENCILZFAIL);
   SHIM_SET_RS(st, dirty, ccwStencilPass, kReplace, SHIM3D_RS_CCWSTENCILPASS);
   SHIM_SET_RS(st, dirty, ccwStencilFunc, kAlways, SHIM3D_RS_CCWSTENCILFUNC);
   SHIM_SET_RS(st, dirty, stencilRef, 255, SHIM3D_RS_STENCILREF);
}

#undef SHIM_SET_RS

// These numbers index TARGIShaders_QuadBlitTable, so they must move with its entries. They share
// no value with IsStencilCopy, hence one blit never sets both groups of states, and all of them
// are at least 8, so they draw from the static quad buffer.
bool IsDepthCopy(uint32_t type)
{
   return type == 14 || type == 15 || type == 24 || type == 25;
}

bool IsStencilCopy(uint32_t type)
{
   return type == 16 || type == 17 || type == 26 || type == 27;
}

// Four vertices of 48 bytes: position (x, y, 0, 1), then 32 zero bytes.
void WriteQuadVertices(void *data)
{
   // Corners in triangle-strip order: top left, top right, bottom left, bottom right. Vertices
   // 0-1-2 and 1-2-3 together cover the whole viewport. Four vertices of 12 floats make 192 bytes.
   static constexpr float kCorners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
   float v[4][12] = {};
   for (uint32_t i = 0; i < 4; i++) {
      v[i][0] = kCorners[i][0];
      v[i][1] = kCorners[i][1];
      v[i][3] = 1.0f;
   }
   static_assert(sizeof v == SHIM3D_QUAD_VB_BYTES);
   memcpy(data, v, sizeof v);
}

} // namespace

void Shim3DShaders_InitInternal(Shim3DInternalShaders *shaders)
{
   // Filling with 0xFF turns every id into kNone and the layout handle into -1 at once; the
   // pointer then needs its own null. No shader is made here, as each one is built at its first
   // bind.
   memset(shaders, 0xFF, sizeof *shaders);
   shaders->quadLayout = nullptr;
}

void Shim3DShaders_CreateConversionCache(LRUCache **cache)
{
   *cache = LRUCache_Create(SHIM3D_CONVERSION_CACHE_SIZE, HashConvertKey, EqualConvertKey,
                            ReleaseConversion);
}

// Needs the host-ops table, the id slab and the renderer still working, so Shim3D_Stop calls it
// before it tears those down. The cache may be null, as it exists only when the video blitter is
// enabled.
void Shim3DShaders_DestroyInternal(Shim3DInternalShaders *s, LRUCache **conversionCache)
{
   if (s->quadVBSid != kNone) {
      QELRenderOps_DestroySurfaceInternal(QELRenderOps_Renderer(), s->quadVBSid);
      s->quadVBSid = kNone;
   }
   if (*conversionCache != nullptr) {
      LRUCache_Destroy(*conversionCache); // releases each conversion shader's id
      *conversionCache = nullptr;
   }
   // The vertex shader is always made before the first quad pixel shader, so without it there are
   // no pixel shaders to release.
   if (s->quadVSId != kNone) {
      for (uint32_t &id : s->quadPSIds) {
         if (id != kNone) {
            Shim3D_ReleaseShaderId(id);
            id = kNone;
         }
      }
      DestroyQuadLayout(s);
      Shim3D_ReleaseShaderId(s->quadVSId);
      s->quadVSId = kNone;
   }
}

// Builds the pixel shader of this type at its first use and then only binds it. State is changed
// in the caller's record and noted in the dirty record; nothing is drawn here.
void Shim3DShaders_BindQuad(uint32_t type, Shim3DDrawState *state, Shim3DDirtyState *dirty)
{
   VERIFY(type < SHIM3D_QUAD_PS_COUNT);
   Shim3DInternalShaders *s = &gShim3D.internalShaders;
   if (s->quadPSIds[type] == kNone) {
      EnsureQuadVertexShader(s);
      s->quadPSIds[type] = DefineInternal(SHIM3D_STAGE_PS, TARGIShaders_QuadBlitTable[type].build());
   }
   // Type 0 marks all render-target slots as changed, the other types only the first.
   BindQuadPipeline(state, dirty, s->quadPSIds[type], type == 0 ? SHIM3D_MAX_RENDER_TARGETS : 1);
   if (type >= 8) {
      Shim3DShaders_BindQuadVertexBuffer(state, dirty);
   }
   if (IsDepthCopy(type)) {
      SetDepthCopyStates(state, dirty);
   }
   if (IsStencilCopy(type)) {
      SetStencilCopyStates(state, dirty);
   }
}

void Shim3DShaders_BindConversion(const TARGIShadersConvertKey *key, Shim3DDrawState *state,
                                  Shim3DDirtyState *dirty)
{
   LRUCache *cache = gShim3D.conversionCache;
   VERIFY(cache != nullptr);
   auto *id = static_cast<uint32_t *>(LRUCache_Lookup(cache, key));
   if (id == nullptr) {
      EnsureQuadVertexShader(&gShim3D.internalShaders);
      // The cache keeps the key pointer until ReleaseConversion frees it, so it gets a heap copy
      // and the caller's key may be short-lived.
      auto *keyCopy = static_cast<TARGIShadersConvertKey *>(
         QELMM_SafeMalloc(QELMM_POOL_SHIM3D, sizeof(TARGIShadersConvertKey)));
      memcpy(keyCopy, key, sizeof *keyCopy);
      id = static_cast<uint32_t *>(QELMM_SafeMalloc(QELMM_POOL_SHIM3D, sizeof(uint32_t)));
      *id = DefineInternal(SHIM3D_STAGE_PS, TARGIShaders_BuildFormatConvertPS(key));
      LRUCache_Insert(cache, keyCopy, id);
   }
   BindQuadPipeline(state, dirty, *id, 1);
}

void Shim3DShaders_BindQuadVertexBuffer(Shim3DDrawState *state, Shim3DDirtyState *dirty)
{
   Shim3DInternalShaders *s = &gShim3D.internalShaders;
   // The quad is drawn without indices, so an index buffer left by an earlier draw is unbound.
   if (state->indexBuffer.sid != kNone) {
      state->indexBuffer.sid = kNone;
      state->indexBuffer.offset = 0;
      state->indexFormat = 0;
      dirty->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
   }
   SetTopology(state, dirty);
   if (s->quadVBSid == kNone) {
      uint32_t sid = QELRenderOps_DefineSurfaceInternal(
         QELRenderOps_Renderer(), SHIM_RING_BIND_VERTEX, 0, QEL3D_SURFACE_DIM_BUFFER, 0,
         QEL3D_SURFACE_TYPE_SHIM, SVGA3D_BUFFER, 1, 1, 0, 0,
         uint64_t(SHIM3D_QUAD_VB_BYTES) | uint64_t(1) << 32, 1, 1, 0);
      if (sid >= QELRO_MAX_SURFACES) {
         // The id is not kept, so that a later blit tries again and stop
         // destroys no surface that does not exist.
         Warning("Unable to create quad blit vertex buffer!\n");
         // The failed id still replaces the earlier binding, so that the quad is not drawn from
         // another draw's vertices.
         state->vertexBuffers[0].sid = sid;
         state->vertexBuffers[0].stride = 0;
         state->vertexBuffers[0].offset = 0;
         dirty->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
         dirty->vertexBufferCount = AtLeast(dirty->vertexBufferCount, 1);
         return;
      }
      s->quadVBSid = sid;
      QELRenderOpsImage image = {sid, 0, 0};
      QELRenderOpsMapping mapping;
      QELRenderOps_MapSurfaceBasic(&image, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &mapping);
      if (mapping.data != nullptr) {
         WriteQuadVertices(mapping.data);
      }
      QELRenderOps_UnmapSurfaceBasic(&mapping);
   }
   Shim3DBufferBinding &vb = state->vertexBuffers[0];
   // All three fields are compared, because BindQuadPipeline may already have set the stride while
   // the surface or offset still belongs to an earlier draw.
   if (vb.sid != s->quadVBSid || vb.stride != SHIM3D_QUAD_VERTEX_STRIDE || vb.offset != 0) {
      vb.sid = s->quadVBSid;
      vb.stride = SHIM3D_QUAD_VERTEX_STRIDE;
      vb.offset = 0;
      dirty->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
      dirty->vertexBufferCount = AtLeast(dirty->vertexBufferCount, 1);
   }
}
