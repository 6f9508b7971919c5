// The device model across a renderer backend switch, and the whole-surface
// content save and restore that carries surfaces across it.
#include <cstring>

#include "lib/svga/svga3dSurface.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsState.h"
#include "role/replay/replayFifoAsync.h"
#include "role/replay/replayFifoState.h"
#include "role/svga/cmd/qsvgaLegacyCmd.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"
#include "role/svga/svgaSDirtyCache.h"

QELSTAT_DECLARE_COUNTER(ReplayFifo_Error);
QELSTAT_DEFINE_COUNTER(ReplayFifo_SwitchBindingLost);
QELSTAT_DECLARE_COUNTER(ReplayFifo_SwitchViewWithoutSurface);

namespace {

// One image of the renderer surface: every sample, back to back.
struct ImageLayout {
   QELRenderOpsImage image;
   uint32_t bytes;      // all samples
   // Both pitches describe a single sample; the sample count goes into bytes alone.
   uint32_t pitch;
   uint32_t slicePitch;
   QELRenderOpsBox box;
};

// Walks the surface's images face-major, mip-minor; FALSE when the format
// is unknown or a size does not fit 32 bits.
template <typename F> bool ForEachImage(const QELRenderOpsSurface &row, uint32_t handle, F fn)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(row.format);
   if (desc == nullptr) {
      return false;
   }
   // Counts of 0 and 1 both mean one sample.
   uint32_t samples = row.sampleCount > 1 ? row.sampleCount : 1;
   // Callers add up l.bytes to place each image, so this order defines the layout of a saved
   // buffer. With 2 faces, 2 mips, a 4x4 base and tightly packed 4-byte pixels, the images take
   // 64, 16, 64 and 16 bytes and start at 0, 64, 80 and 144.
   for (uint32_t face = 0; face < row.arraySize; face++) {
      for (uint32_t mip = 0; mip < row.mipLevels; mip++) {
         SVGA3dSize size = SVGA3dSurface_MipSize({row.width, row.height, row.depth}, mip);
         ImageLayout l{};
         l.image = {handle, face, mip};
         l.pitch = SVGA3dSurface_CalculatePitch(desc, size);
         l.slicePitch = SVGA3dSurface_GetSlicePitch(desc, size, l.pitch);
         // Multiplied in 64 bits so that a size beyond 32 bits shows up in the test below instead
         // of wrapping.
         uint64_t bytes = uint64_t(SVGA3dSurface_GetImageSize(desc, size, l.pitch)) * samples;
         if (bytes > 0xFFFFFFFFu) {
            return false;
         }
         l.bytes = uint32_t(bytes);
         l.box = {0, 0, 0, size.width, size.height, size.depth};
         // The callback can end the walk early; the caller then sees the same FALSE as for an
         // unknown format.
         if (!fn(l)) {
            return false;
         }
      }
   }
   return true;
}

// Gives UINT64_MAX when the format is unknown, an image does not fit 32 bits or the sum passes the
// surface limit. The caller has to test for that before using the value as a size.
uint64_t TotalBytes(const QELRenderOpsSurface &row, uint32_t handle)
{
   uint64_t total = 0;
   if (!ForEachImage(row, handle, [&](const ImageLayout &l) {
          total += l.bytes;
          // Tested after each image, so the walk stops at the first one that passes the limit; a
          // total equal to the limit is accepted.
          return total <= QSVGA_MAX_SURFACE_BYTES;
       })) {
      return UINT64_MAX;
   }
   return total;
}

// Moves one image between the renderer and memory, which must hold l.bytes. Multisampled images
// have their own calls, which take the byte count without pitches.
void Transfer(const QELRenderOpsSurface &row, const ImageLayout &l, uint8_t *memory, bool upload)
{
   bool ms = row.sampleCount > 1;
   if (upload) {
      if (ms) {
         QELRenderOps_UploadSysMemToSurfaceMS(memory, l.bytes, &l.image);
      } else {
         QELRenderOpsTransfer t{};
         t.box = l.box;
         t.memory = memory;
         t.sizeInBytes = l.bytes;
         t.rowPitch = l.pitch;
         t.slicePitch = l.slicePitch;
         t.format = row.format;
         QELRenderOps_UploadSysMemToSurface(memory, &l.image, 0, &t);
      }
   } else if (ms) {
      QELRenderOps_DownloadSurfaceToSysMemMS(&l.image, memory, l.bytes);
   } else {
      QELRenderOps_DownloadSurfaceLevelToSysMem(&l.image, memory, l.bytes);
   }
}

}  // namespace

// Saving reads the images into a new buffer owned by the surface; restoring uploads that buffer
// and frees it. Both directions use the same walk, so the surface must have the same format, size,
// mips, faces and samples at both times. A surface without a renderer handle is left alone.
void ReplayFifo_SaveSurfaceContents(QSVGASurface *s, bool restore)
{
   if (s->rendererHandle == -1) {
      return;
   }
   uint32_t handle = uint32_t(s->rendererHandle);
   const QELRenderOpsSurface &row = *QELRenderOps_GetSurfaceSpec(handle);
   uint64_t total = TotalBytes(row, handle);
   // The device model defines no surface beyond its size limit.
   VERIFY(total != UINT64_MAX);
   if (!restore) {
      // A buffer from an earlier save is replaced, not leaked.
      if (s->savedContents != nullptr) {
         QELMM_Free(QELMM_POOL_REPLAYFIFO, s->savedContents);
      }
      // At least one byte is requested, so a surface with no image data still ends up with a
      // buffer, and null keeps its meaning of nothing saved.
      uint8_t *buf = static_cast<uint8_t *>(QELMM_SafeMalloc(QELMM_POOL_REPLAYFIFO, total ? total : 1));
      s->savedContents = buf;
      uint64_t at = 0;
      ForEachImage(row, handle, [&](const ImageLayout &l) {
         Transfer(row, l, buf + at, false);
         at += l.bytes;
         return true;
      });
      // The stream-output offset lives in the renderer beside the contents, so it has to be
      // fetched while the handle is still valid.
      if (s->hasSOOffset) {
         SVGA3dSurface_InitSOState(QELRenderOpsCall_DXSOGetOffset(handle), &s->soState);
      }
      return;
   }
   uint8_t *buf = static_cast<uint8_t *>(s->savedContents);
   bool zeroed = buf == nullptr;
   // With nothing saved, zeros are uploaded, which gives the new renderer surface defined
   // contents.
   if (zeroed) {
      buf = static_cast<uint8_t *>(QELMM_SafeMalloc(QELMM_POOL_REPLAYFIFO, total ? total : 1));
      memset(buf, 0, total);
   }
   uint64_t at = 0;
   ForEachImage(row, handle, [&](const ImageLayout &l) {
      Transfer(row, l, buf + at, true);
      at += l.bytes;
      return true;
   });
   // Frees either buffer, the saved one or the zeroed one. The pointer is cleared next, or a later
   // save would free it a second time.
   QELMM_Free(QELMM_POOL_REPLAYFIFO, buf);
   s->savedContents = nullptr;
   if (s->hasSOOffset) {
      QELRenderOpsCall_DXSOSetOffset(handle, SVGA3dSurface_GetSOOffset(&s->soState));
   }
}

// Reached through QELRole_SurfaceUnloading when a surface leaves the renderer. Fully invalidated
// contents are not worth a read-back; if no buffer is held, the later restore uploads zeros.
void ReplayFifo_SaveSurfaceIfNeeded(QSVGASurface *s)
{
   if (!SVGASDirtyCache_IsFully(s, SVGASDIRTY_INVALIDATED)) {
      ReplayFifo_SaveSurfaceContents(s, false);
   }
}

// ---- backend switch ----

namespace {

template <typename T, typename F> void ForEachDX(SVGATableId id, F fn)
{
   SVGAObjectCache *c = SVGADX_Cache(id);
   if (c->initialised) {
      SVGA3d_ForEach<T>(&c->table, fn);
   }
}

// The legacy shader and context tables are used together or not at all. The surface table does not
// depend on this test.
bool LegacyTables(void) { return gReplayFifoCaps.has3D && gSVGA3d.shadersMade && gSVGA3d.contextsMade; }

// A binding whose object is gone becomes -1 and is counted.
template <typename Record> int32_t Rebind(uint32_t id, Record *(*lookup)(uint32_t))
{
   // An empty binding is normal and is not counted as lost.
   if (id == SVGADX_NO_ID) {
      return -1;
   }
   Record *o = lookup(id);
   if (o == nullptr) {
      QELSTAT_INC(ReplayFifo_Error);
      QELSTAT_INC(ReplayFifo_SwitchBindingLost);
      return -1;
   }
   // The object can exist and still be unloaded, as with a view skipped for its missing surface;
   // its rendererId is passed on as it stands.
   return o->rendererId;
}

// Rebuilds the renderer state of a context from the device ids it keeps, and sets the dirty flags
// so that the new ids are sent. Every bound object must already be loaded, since the ids are read
// from the object records.
void RebindDXContext(SVGADXContext *c)
{
   QEL3dDXContextDirty &d = c->dirty;
   for (uint32_t type = 1; type < SVGADX_STAGE_SLOTS; type++) {
      SVGADXStageBindings &g = c->stages[type];
      // Stage types count from 1, the state's stages from 0: type 3 uses index 2 and sets bit 0x4
      // in the stage masks.
      QEL3dDXStage &st = c->state.stages[type - 1];
      for (uint32_t slot = 0; slot < SVGADX_CONSTANT_BUFFERS; slot++) {
         uint32_t sid = g.constantBufferSids[slot];
         // Offset and size are kept from the current state; the switch changes just the buffer's
         // handle.
         QEL3dDXConstantBuffer cb = st.constantBuffers[slot];
         QSVGASurface *s = sid == SVGADX_NO_ID ? nullptr : QSVGASurface_Lookup(sid);
         if (sid != SVGADX_NO_ID && s == nullptr) {
            QELSTAT_INC(ReplayFifo_Error);
            QELSTAT_INC(ReplayFifo_SwitchBindingLost);
            // A lost constant buffer is also removed from the context's own ids. Rebind works
            // differently: it yields -1 but leaves the context's id as it was.
            g.constantBufferSids[slot] = SVGADX_NO_ID;
         }
         SVGADX_SetConstantBuffer(c, type, slot, s != nullptr ? s->rendererHandle : -1, cb.offsetInBytes,
                                  cb.sizeInBytes);
      }
      int32_t id = -1;
      uint32_t bytes = 0;
      const void *code = nullptr;
      if (g.shaderId != SVGADX_NO_ID) {
         SVGADXShader *sh = SVGA_LookupDXShader(g.shaderId);
         // A shader of another type is counted as an error, yet its id is still used below; a
         // missing shader gives -1.
         if (sh == nullptr || sh->type != type) {
            QELSTAT_INC(ReplayFifo_Error);
         }
         if (sh != nullptr) {
            id = sh->rendererId;
            bytes = sh->byteSize;
            code = sh->byteCode;
         } else {
            QELSTAT_INC(ReplayFifo_SwitchBindingLost);
         }
      }
      // Here shaderFlags carries the byte size and shaderData the byte code. The stage is marked
      // dirty only when one of the three values changed.
      if (st.shaderId != id || st.shaderFlags != bytes || st.shaderData != code) {
         st.shaderId = id;
         st.shaderFlags = bytes;
         st.shaderData = code;
         d.flags |= QEL3D_DXDIRTY_SHADERS;
         d.shaderStages |= uint8_t(1u << (type - 1));
      }
      for (uint32_t slot = 0; slot < SVGADX_SRVIEWS; slot++) {
         // Empty view slots are passed over, while the sampler loop below rewrites each slot and
         // marks it dirty.
         if (g.shaderResourceViewIds[slot] != SVGADX_NO_ID) {
            SVGADX_SetShaderResourceHandle(c, type, slot, Rebind(g.shaderResourceViewIds[slot], SVGA_LookupDXSRView));
         }
      }
      for (uint32_t slot = 0; slot < SVGADX_SAMPLERS; slot++) {
         st.samplers[slot] = Rebind(g.samplerIds[slot], SVGA_LookupDXSampler);
         d.stages[type - 1].samplers |= uint16_t(1u << slot);
      }
      d.samplerStages |= uint8_t(1u << (type - 1));
      d.flags |= QEL3D_DXDIRTY_SAMPLERS;
   }
   // Vertex and index buffers took their new ids when their surfaces loaded.
   d.flags |= QEL3D_DXDIRTY_VERTEXINDEX;
   c->state.elementLayoutId = Rebind(c->elementLayoutId, SVGA_LookupDXElementLayout);
   d.flags |= QEL3D_DXDIRTY_ELEMENTLAYOUT;
   c->state.blendStateId = Rebind(c->blendStateId, SVGA_LookupDXBlendState);
   d.flags |= QEL3D_DXDIRTY_BLENDSTATE;
   c->state.depthStencilStateId = Rebind(c->depthStencilStateId, SVGA_LookupDXDepthStencil);
   d.flags |= QEL3D_DXDIRTY_DEPTHSTENCILSTATE;
   c->state.rasterizerStateId = Rebind(c->rasterizerStateId, SVGA_LookupDXRasterizerState);
   d.flags |= QEL3D_DXDIRTY_RASTERIZERSTATE;
   c->state.depthStencilViewId = Rebind(c->depthStencilViewId, SVGA_LookupDXDSView);
   for (uint32_t i = 0; i < SVGADX_RENDER_TARGETS; i++) {
      c->state.renderTargetViewIds[i] = Rebind(c->renderTargetViewIds[i], SVGA_LookupDXRTView);
      // Raises the dirty count to one past the highest bound slot and never lowers it. With
      // targets in slots 0 and 2 it goes from 0 to 1, stays there for slot 1 and ends at 3. A lost
      // target still counts, because its id remains in the context, so the -1 reaches the
      // renderer.
      if (c->renderTargetViewIds[i] != SVGADX_NO_ID && d.renderTargetCount < i + 1) {
         d.renderTargetCount = uint8_t(i + 1);
      }
   }
   d.flags |= QEL3D_DXDIRTY_RENDERTARGETS;
   for (uint32_t i = 0; i < SVGADX_UAVIEWS; i++) {
      c->state.uaViewIds[i] = Rebind(c->uaViewIds[i], SVGA_LookupDXUAView);
      if (c->uaViewIds[i] != SVGADX_NO_ID && d.uaViewCount < i + 1) {
         d.uaViewCount = uint8_t(i + 1);
      }
   }
   d.flags |= QEL3D_DXDIRTY_UAVIEWS;
   c->state.streamOutputId = Rebind(c->streamOutId, SVGA_LookupDXStreamOut);
   d.flags |= QEL3D_DXDIRTY_SOTARGETS;
   c->state.predicate.queryId = Rebind(c->predicationQueryId, SVGA_LookupDXQuery);
   d.flags |= QEL3D_DXDIRTY_PREDICATION;
}

}  // namespace

// Runs while the old renderer is still in place, because unloading reads surface contents back
// from it. The contexts are marked dirty so that their whole state is sent again to the new one.
void ReplayFifo_BeginBackendSwitch(void)
{
   if (!ReplayFifo_IsInitialised()) {
      return;
   }
   if (LegacyTables()) {
      SVGA3d_ForEach<SVGA3dContext>(&gSVGA3d.contexts,
                                    [](SVGA3dContext *c) { QEL3dContext_MarkAllDirty(&c->dirty); });
   }
   if (SVGADX_Enabled()) {
      ForEachDX<SVGADXContext>(SVGA_TABLE_DX_CONTEXT,
                               [](SVGADXContext *c) { QEL3dDXContext_MarkAllDirty(&c->dirty); });
   }
   // Async buffers are given back before their surfaces unload; ReplayFifo_EndBackendSwitch takes
   // them up again after the surfaces are loaded.
   ReplayAsync_BeginBackendSwitch();
   QSVGA_UnloadAll();
}

// Loads in order of dependence: surfaces, then their contents, async buffers, contexts, views and
// the remaining objects. Bindings come last.
void ReplayFifo_EndBackendSwitch(void)
{
   if (!ReplayFifo_IsInitialised()) {
      return;
   }
   SVGA3d_ForEach<QSVGASurface>(&gSVGA3d.surfaces, QSVGASurface_Load);
   // A second walk, since the upload needs the renderer handle that loading assigns. It also frees
   // the buffers saved during the unload.
   SVGA3d_ForEach<QSVGASurface>(&gSVGA3d.surfaces,
                                [](QSVGASurface *s) { ReplayFifo_SaveSurfaceContents(s, true); });
   ReplayAsync_EndBackendSwitch();
   if (LegacyTables()) {
      SVGA3d_ForEach<SVGA3dContext>(&gSVGA3d.contexts, SVGA_LoadContext);
      SVGA3d_ForEach<SVGA3dShader>(&gSVGA3d.shaders, [](SVGA3dShader *sh) {
         // The context id sits in bits 16 to 27 of the shader key: 0x00230005 gives 0x23, context
         // 35. Contexts therefore load before shaders.
         SVGA_LoadShader(sh, SVGA_LookupContext((sh->key >> 16) & 0xFFF));
      });
   }
   // Legacy contexts take the new ids of their textures, targets and shaders.
   auto rebindLegacy = [] {
      if (LegacyTables()) {
         SVGA3d_ForEach<SVGA3dContext>(&gSVGA3d.contexts, ReplayCmd_RebindLegacyContext);
      }
   };
   if (!SVGADX_Enabled()) {
      rebindLegacy();
      return;
   }
   // This creates the contexts alone; their bindings are filled in at the end, when the other
   // objects have renderer ids.
   ForEachDX<SVGADXContext>(SVGA_TABLE_DX_CONTEXT, SVGA_LoadDXContext);
   // A view whose surface is gone stays unloaded (counted).
   auto surfaceKept = [](uint32_t sid) {
      if (QSVGASurface_Lookup(sid) != nullptr) {
         return true;
      }
      QELSTAT_INC(ReplayFifo_SwitchViewWithoutSurface);
      return false;
   };
   // The views need their surfaces loaded, which was done at the top of this function.
   ForEachDX<SVGADXRTView>(SVGA_TABLE_DX_RTVIEW, [&](SVGADXRTView *v) {
      if (surfaceKept(v->sid)) {
         SVGA_LoadDXRTView(v);
      }
   });
   ForEachDX<SVGADXSRView>(SVGA_TABLE_DX_SRVIEW, [&](SVGADXSRView *v) {
      if (surfaceKept(v->sid)) {
         SVGA_LoadDXSRView(v);
      }
   });
   ForEachDX<SVGADXDSView>(SVGA_TABLE_DX_DSVIEW, [&](SVGADXDSView *v) {
      if (surfaceKept(v->sid)) {
         SVGA_LoadDXDSView(v);
      }
   });
   ForEachDX<SVGADXUAView>(SVGA_TABLE_DX_UAVIEW, [&](SVGADXUAView *v) {
      if (surfaceKept(v->sid)) {
         SVGA_LoadDXUAView(v);
      }
   });
   ForEachDX<SVGADXShader>(SVGA_TABLE_DX_SHADER, SVGA_LoadDXShader);
   ForEachDX<SVGADXSampler>(SVGA_TABLE_DX_SAMPLER, SVGA_LoadDXSampler);
   ForEachDX<SVGADXElementLayout>(SVGA_TABLE_DX_ELEMENTLAYOUT, SVGA_LoadDXElementLayout);
   ForEachDX<SVGADXBlendState>(SVGA_TABLE_DX_BLENDSTATE, SVGA_LoadDXBlendState);
   ForEachDX<SVGADXDepthStencil>(SVGA_TABLE_DX_DEPTHSTENCIL, SVGA_LoadDXDepthStencil);
   ForEachDX<SVGADXRasterizerState>(SVGA_TABLE_DX_RASTERIZER, SVGA_LoadDXRasterizerState);
   ForEachDX<SVGADXStreamOut>(SVGA_TABLE_DX_STREAMOUT, SVGA_LoadDXStreamOut);
   ForEachDX<SVGADXQuery>(SVGA_TABLE_DX_QUERY, SVGA_LoadDXQuery);
   rebindLegacy();
   // Must stay last: Rebind copies the rendererId of each object, and before the loads above those
   // ids would not belong to the new renderer.
   ForEachDX<SVGADXContext>(SVGA_TABLE_DX_CONTEXT, RebindDXContext);
}
