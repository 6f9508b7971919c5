// Guest surfaces (see qsvgaSurface.h).
#include "role/svga/qsvgaSurface.h"

#include <cstring>

#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsStats.h"
#include "public/qelRenderOpsUtil.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDXHooks.h"
#include "role/svga/qsvgaRoleHooks.h"
#include "role/svga/replayFifoCaps.h"
#include "role/svga/svgaObjectCache.h"
#include "role/svga/svgaSDirtyCache.h"

// Keeps guest surfaces by sid and ties each to a renderer surface that can come and go. Define
// checks and stores a record without touching the renderer. Load creates the renderer surface and
// writes its handle into the bindings that name the sid; Unload writes -1 there and destroys it.
// Contexts keep the guest sid beside the renderer handle, so bindings survive an unload or a
// redefinition. Each record also caches in bindState whether legacy render-target slots use it,
// which saves walking the contexts.
QELSTAT_DEFINE_COUNTER(QSVGA_OverheadSurfaceBytesLoaded);
QELSTAT_DEFINE_COUNTER(QSVGA_OverheadSurfaceBytesUnloaded);
QELSTAT_DEFINE_COUNTER(QSVGA_SurfaceDestroyWork);
QELSTAT_DEFINE_COUNTER(QSVGASurface_UnloadAll);
QELSTAT_DEFINE_COUNTER(QSVGASurface_Invalidate);
QELSTAT_DEFINE_COUNTER(QSVGA_SurfaceClearRTValidBits);
QELSTAT_DEFINE_COUNTER(QSVGA_SurfaceClearRTValidBitsDX);
QELSTAT_DEFINE_COUNTER(QSVGA_SurfaceClearRTValidBitsDXRT);
QELSTAT_DEFINE_COUNTER(QSVGA_SurfaceClearRTValidBitsDXDS);
QELSTAT_DEFINE_COUNTER(QSVGA_SurfaceClearRTValidBitsDXUA);
QELSTAT_DEFINE_COUNTER(QSVGA_SurfaceClearRTValidBitsDXSO);
QELSTAT_DEFINE_COUNTER(QSVGA_SurfaceClearRTValidBitsPreDX);
QELSTAT_DEFINE_COUNTER(QSVGASurface_LoadStaging);
QELSTAT_DEFINE_COUNTER(QSVGASurface_LoadStagingCopy);
QELSTAT_DEFINE_COUNTER(QSVGASurface_LoadStagingNonCopy);
QELSTAT_DEFINE_COUNTER(QSVGASurface_LoadLOStaging);
QELSTAT_DEFINE_COUNTER(QELRenderOps_SurfaceBytesDefined);
QELSTAT_DEFINE_COUNTER(QELRenderOps_BufferBytesDefined);
QELSTAT_DEFINE_COUNTER(QELRenderOps_TextureBytesDefined);
QELSTAT_DECLARE_COUNTER(QELRenderOps_SurfaceBytesDestroyed);
QELSTAT_DECLARE_COUNTER(QELRenderOps_BufferBytesDestroyed);
QELSTAT_DECLARE_COUNTER(QELRenderOps_TextureBytesDestroyed);
QELSTAT_DEFINE_TIMER(QSVGASurface_Load);
QELSTAT_DEFINE_TIMER(QSVGASurface_DefineBacking);
QELSTAT_DEFINE_TIMER(QSVGASurface_Unload);

namespace {

// Binds that Load adds for screen targets and for surfaces with generated mipmaps.
constexpr uint64_t kScreenBinds = QSVGA_SURFACE_BIND_SHADER_RESOURCE | QSVGA_SURFACE_BIND_RENDER_TARGET;

SVGACacheHT &Table(void)
{
   return gSVGA3d.surfaces;
}

// Depends on the current bucket count, so it is worked out afresh for each table call and must not
// be kept.
uint32_t Bucket(uint32_t sid)
{
   return SVGA_SurfaceStartBucket(sid, Table().bucketCount);
}

// Looks at the used buckets, not at the count of live records.
void CheckTrigger(void)
{
   const SVGACacheHT &t = Table();
   if (SVGA_SurfaceTrigger(t.usedBuckets, t.bucketCount, 0)) {
      QSVGA_RequestCacheCheck();
   }
}

// Levels down to 1x1x1, from the largest side: 256x64x1 has 23 leading zeros in 256, giving 32 -
// 23 = 9. Zero is handled apart because __builtin_clz(0) is undefined.
uint32_t FullChain(const SVGA3dSize &size)
{
   uint32_t m = size.width;
   m = size.height > m ? size.height : m;
   m = size.depth > m ? size.depth : m;
   return m == 0 ? 0 : 32 - uint32_t(__builtin_clz(m));
}

// Counts the error and gives false, so that a gate can refuse in one statement.
bool Refuse(void)
{
   QSVGA_CountDriverError();
   return false;
}

// The definition gates: everything must fit the record's fields and the
// sizes must be computable and within the device's limit.
bool DefinitionFits(const QSVGASurfaceDef &d, uint32_t *surfaceBytes, uint32_t *backingBytes)
{
   if (d.format == 0 || d.format > QSVGA_MAX_FORMAT) {
      return Refuse();
   }
   if (d.size.width == 0 || d.size.height == 0 || d.size.depth == 0) {
      return Refuse();
   }
   // These limits are the widths of the record's fields. Without them Define's casts would cut
   // values short: a mip count of 0x100 would be stored as 0.
   if (d.numMipLevels == 0 || d.numMipLevels > 0xFF || d.multisampleCount > 0xFF ||
       d.autogenFilter > 0xFF || d.arraySize > 0xFFFF || d.bufferByteStride > 0xFFFF) {
      return Refuse();
   }
   const uint64_t flags = uint64_t(d.flagsLow) | uint64_t(d.flagsHigh) << 32;
   const bool ms = (flags & QSVGA_SURFACE_MULTISAMPLE) != 0;
   // The sample count matters only with the multisample flag. At quality level 2 the backing is
   // sized for one sample: with a count of 4, the surface is sized for 4 and the backing for 1.
   const uint32_t samples = ms ? d.multisampleCount : 1;
   const uint32_t backingSamples = ms && d.qualityLevel != 2 ? d.multisampleCount : 1;
   *surfaceBytes =
      SVGA3dSurface_GetSurfaceSize(d.format, flags, d.size, d.numMipLevels, d.arraySize, samples);
   *backingBytes = SVGA3dSurface_GetBackingSize(d.format, flags, d.size, d.numMipLevels,
                                                d.arraySize, backingSamples, d.mobPitch);
   // 0xFFFFFFFF from either size function is taken as a size that cannot be computed. The device
   // limit applies to the surface size, not to the backing.
   if (*surfaceBytes == 0xFFFFFFFF || *backingBytes == 0xFFFFFFFF ||
       *surfaceBytes > QSVGA_MAX_SURFACE_BYTES) {
      return Refuse();
   }
   return true;
}

// Every legacy binding of the sid gets renderer handle `handle`.
void PropagateLegacy(uint32_t sid, int32_t handle)
{
   if (!gSVGA3d.contextsMade) {
      return;
   }
   // The search goes by guest sid and the write goes to the renderer state. No loop stops at a
   // hit, since one surface can sit in several slots, stages and streams.
   SVGA3d_ForEach<SVGA3dContext>(&gSVGA3d.contexts, [&](SVGA3dContext *c) {
      for (uint32_t slot = 0; slot < SVGA3D_RT_SLOTS; slot++) {
         if (c->renderTargetSids[slot] == sid) {
            c->state.renderTargets[slot].sid = handle;
            c->dirty.flags |= QEL3D_DIRTY_RENDERTARGETS;
         }
      }
      for (uint32_t stage = 0; stage < SVGA3D_TEXTURE_STAGES; stage++) {
         if (c->textureSids[stage] == sid) {
            // The binding is held as an unsigned state value, so a handle of -1 becomes
            // 0xFFFFFFFF.
            c->state.textureStages[stage][QEL3D_TS_BIND_TEXTURE] = uint32_t(handle);
            // A texture change is marked at three levels: the stage's bit, the state name within
            // the stage, and the overall flag. Stage 3 sets bit 0x8 in the first.
            c->dirty.textureStages |= 1u << stage;
            c->dirty.stageNames[stage] |= uint64_t(1) << QEL3D_TS_BIND_TEXTURE;
            c->dirty.flags |= QEL3D_DIRTY_TEXTURESTAGES;
         }
      }
      for (uint32_t i = 0; i < SVGA3D_VERTEX_STREAMS; i++) {
         if (c->streamSids[i] == sid) {
            c->state.vertexInput.streams[i].sid = handle;
            c->dirty.flags |= QEL3D_DIRTY_VERTEXSTREAMS;
         }
      }
   });
}

void Propagate(uint32_t sid, int32_t handle)
{
   PropagateLegacy(sid, handle);
   QSVGASurface_PropagateDXHandle(sid, handle);
}

// Goes further than Propagate: the guest sid is cleared as well, so a later surface defined under
// the same sid does not inherit these bindings.
void RemoveBindings(QSVGASurface *s)
{
   const uint32_t sid = s->sid;
   if (gSVGA3d.contextsMade) {
      SVGA3d_ForEach<SVGA3dContext>(&gSVGA3d.contexts, [&](SVGA3dContext *c) {
         for (uint32_t slot = 0; slot < SVGA3D_RT_SLOTS; slot++) {
            if (c->renderTargetSids[slot] == sid) {
               c->renderTargetSids[slot] = SVGA3D_NO_ID;
               c->state.renderTargets[slot].sid = -1;
               c->dirty.flags |= QEL3D_DIRTY_RENDERTARGETS;
            }
         }
         for (uint32_t stage = 0; stage < SVGA3D_TEXTURE_STAGES; stage++) {
            if (c->textureSids[stage] == sid) {
               c->textureSids[stage] = SVGA3D_NO_ID;
               c->state.textureStages[stage][QEL3D_TS_BIND_TEXTURE] = SVGA3D_NO_ID;
               c->dirty.textureStages |= 1u << stage;
               c->dirty.stageNames[stage] |= uint64_t(1) << QEL3D_TS_BIND_TEXTURE;
               c->dirty.flags |= QEL3D_DIRTY_TEXTURESTAGES;
            }
         }
         for (uint32_t i = 0; i < SVGA3D_VERTEX_STREAMS; i++) {
            if (c->streamSids[i] == sid) {
               c->streamSids[i] = SVGA3D_NO_ID;
               c->state.vertexInput.streams[i].sid = -1;
               c->dirty.flags |= QEL3D_DIRTY_VERTEXSTREAMS;
            }
         }
      });
      // Runs after the slots are cleared, so the count comes to 0 and both legacy render-target
      // bits drop.
      QSVGASurface_RecountBindState(s);
   }
   QSVGASurface_RemoveDXBindings(sid);
}

// Does nothing before the table exists. DestroyAll relies on the walk allowing fn to remove the
// record it is given.
template <typename F> void ForEachSurface(F fn)
{
   if (gSVGA3d.surfacesMade) {
      SVGA3d_ForEach<QSVGASurface>(&gSVGA3d.surfaces, fn);
   }
}

// Texture-state value limits by name (0 = none).
constexpr uint32_t kTextureStateLimits[33] = {
   0, 0, 27, 39, 39, 27, 39, 39, 7, 7, 8, 8, 8, 0, 32, 0, 5,
   0, 0, 0, 0, 32, 0, 0, 7, 0, 0, 0, 7, 7, 0, 2, 0,
};

} // namespace

QSVGASurface *QSVGASurface_Lookup(uint32_t sid)
{
   if (!gSVGA3d.surfacesMade) {
      return nullptr;
   }
   return static_cast<QSVGASurface *>(SVGACacheHT_Get(&Table(), sid, Bucket(sid)));
}

QSVGASurface *QSVGASurface_Define(uint32_t sid, const QSVGASurfaceDef *def)
{
   // Defining before the table is made stops the process; it is not counted as a guest error.
   VERIFY(gSVGA3d.surfacesMade);
   uint32_t surfaceBytes = 0, backingBytes = 0;
   // Checked before the old record is touched, so a refused redefinition leaves the existing
   // surface in place.
   if (!QSVGA_DefineIdAllowed(sid) || !DefinitionFits(*def, &surfaceBytes, &backingBytes)) {
      return nullptr;
   }
   QSVGASurface *old = QSVGASurface_Lookup(sid);
   // A full table stops new sids only; a redefinition frees the old record first.
   if (old == nullptr && SVGACacheHT_IsFull(&Table())) {
      QSVGA_CountDriverError();
      return nullptr;
   }
   if (old != nullptr) {
      // The new definition wins; bindings keep the sid and get the new handle
      // when it loads.
      QSVGASurface_Invalidate(old);
      // With false the contexts keep the sid. If the old surface was loaded, the unload inside has
      // set their handles to -1.
      QSVGASurface_Destroy(old, false);
   }
   QSVGASurface *s = static_cast<QSVGASurface *>(SVGACacheHT_Alloc(&Table(), sid, Bucket(sid)));
   // Zeroing also makes savedContents null, which Destroy relies on when it decides whether to
   // free it.
   memset(static_cast<void *>(s), 0, sizeof *s);
   s->sid = sid;
   // -1 means not loaded; the zero left by the memset would pass for a real handle.
   s->rendererHandle = -1;
   s->surfaceFlags = uint64_t(def->flagsLow) | uint64_t(def->flagsHigh) << 32;
   s->format = def->format;
   s->autogenFilter = uint8_t(def->autogenFilter);
   s->numMipLevels = uint8_t(def->numMipLevels);
   s->multisampleCount = uint8_t(def->multisampleCount);
   s->multisamplePattern = def->multisamplePattern;
   s->qualityLevel = def->qualityLevel;
   s->arraySize = uint16_t(def->arraySize);
   s->bufferByteStride = uint16_t(def->bufferByteStride);
   s->imageState = SVGASDIRTY_CLEAN;
   s->size = def->size;
   s->pitchMarker = def->pitchMarker;
   s->mobPitch = def->mobPitch;
   s->surfaceBytes = surfaceBytes;
   s->backingBytes = backingBytes;
   s->minLOD = def->minLOD;
   // Bindings survive a redefinition, so the render-target bits of the fresh record are rebuilt
   // from the contexts.
   QSVGASurface_RecountBindState(s);
   CheckTrigger();
   return s;
}

// With generated mipmaps the guest's level count is ignored: a 256x256 surface has 9 levels even
// if it was defined with 1.
uint32_t QSVGASurface_MipCount(const QSVGASurface *s)
{
   if ((s->surfaceFlags & QSVGA_SURFACE_AUTOGENMIPMAPS) != 0) {
      return FullChain(s->size);
   }
   return s->numMipLevels;
}

void QSVGASurface_Load(QSVGASurface *s)
{
   // Makes repeated loads cheap, so callers need not test the handle first.
   if (s->rendererHandle != -1) {
      return;
   }
   QELSTAT_SCOPED_TIMER(QSVGASurface_Load);
   // Unload subtracts this same field, which keeps the total balanced.
   gSVGA3d.surfaceBytesLoaded += s->surfaceBytes;
   QELSTAT_ADD(QSVGA_OverheadSurfaceBytesLoaded, s->surfaceBytes);

   // A local copy: the binds added below go to the renderer, while the record keeps the guest's
   // own flags for later checks.
   uint64_t flags = s->surfaceFlags;
   if ((flags & QSVGA_SURFACE_SCREENTARGET) != 0) {
      flags |= kScreenBinds;
   }
   const uint32_t mips = QSVGASurface_MipCount(s);
   if ((flags & QSVGA_SURFACE_AUTOGENMIPMAPS) != 0) {
      flags |= kScreenBinds;
   }
   const uint16_t bind = ROUtil_SVGAFlagsToBindFlags(flags);
   const uint32_t usage = ROUtil_SVGAFlagsToUsage(flags);
   const uint32_t dimension = ROUtil_SVGAFlagsToDimension(flags, s->format);
   const uint16_t misc = ROUtil_SVGAFlagsToMiscFlags(flags);
   const uint32_t samples = (flags & QSVGA_SURFACE_MULTISAMPLE) != 0 ? s->multisampleCount : 1;
   uint32_t handle;
   {
      QELSTAT_SCOPED_TIMER(QSVGASurface_DefineBacking);
      QELRO_SLOT_TIMER(timer, QELRO_SLOT_DefineSurface);
      // Sized with the real level count, so with generated mipmaps it can differ from
      // surfaceBytes.
      const uint32_t total =
         SVGA3dSurface_GetTotalSize(s->format, s->size, mips, s->arraySize, samples, 0);
      QELSTAT_ADD(QELRenderOps_SurfaceBytesDefined, total);
      if (s->format == QSVGA_BUFFER_FORMAT) {
         QELSTAT_ADD(QELRenderOps_BufferBytesDefined, total);
      } else {
         QELSTAT_ADD(QELRenderOps_TextureBytesDefined, total);
      }
      (void)total;
      // Width and height travel in one 64-bit value with width in the low half: 256x128 is
      // 0x0000008000000100.
      handle = QELRenderOps_DefineSurfaceInternal(
         QELRenderOps_Active(), bind, usage, dimension, misc, QEL3D_SURFACE_TYPE_REPLAY, s->format,
         mips, samples, s->multisamplePattern, s->qualityLevel,
         uint64_t(s->size.width) | uint64_t(s->size.height) << 32, s->size.depth, s->arraySize,
         s->bufferByteStride);
   }
   // A renderer that cannot make the surface stops the process; unlike the views, surfaces have no
   // try form here.
   VERIFY(handle != 0xFFFFFFFF);
   s->rendererHandle = int32_t(handle);
   // The minimum LOD is set only on a surface with the shader-resource bind. Otherwise the error
   // is counted and the load still goes through.
   if (s->minLOD > 0) {
      if ((bind & QEL3D_SURFACE_BIND_SHADER_RESOURCE) != 0) {
         s->bindState |= QSVGA_BIND_MINLOD;
         QELRenderOpsCall_DXSetMinLOD(handle, s->sid, s->minLOD);
      } else {
         QSVGA_CountDriverError();
      }
   }
   CheckTrigger();
   // Bindings made while the surface was unloaded get their real handle here.
   Propagate(s->sid, s->rendererHandle);
   if ((flags & QSVGA_SURFACE_AUTOGENMIPMAPS) != 0) {
      QELRenderOpsCall_GenerateMipmaps(handle, s->autogenFilter);
   }
   constexpr uint64_t kStaging = QSVGA_SURFACE_STAGING_UPLOAD | QSVGA_SURFACE_STAGING_DOWNLOAD |
                                 QSVGA_SURFACE_STAGING_COPY | QSVGA_SURFACE_LO_STAGING;
   // From here on only counters change. A surface with the copy flag counts as a copy even if it
   // has other staging flags, and the LO counter is added on top.
   if ((flags & kStaging) != 0) {
      QELSTAT_INC(QSVGASurface_LoadStaging);
      if ((flags & QSVGA_SURFACE_STAGING_COPY) != 0) {
         QELSTAT_INC(QSVGASurface_LoadStagingCopy);
      } else {
         QELSTAT_INC(QSVGASurface_LoadStagingNonCopy);
      }
      if ((flags & QSVGA_SURFACE_LO_STAGING) != 0) {
         QELSTAT_INC(QSVGASurface_LoadLOStaging);
      }
   }
}

void QSVGASurface_Unload(QSVGASurface *s)
{
   if (s->rendererHandle == -1) {
      return;
   }
   QELSTAT_SCOPED_TIMER(QSVGASurface_Unload);
   // Must come first, while the renderer surface still exists and its contents can be read.
   QELRole_SurfaceUnloading(s);
   SVGASDirtyCache_Untrack(s);
   // Done before the destroy, so that no binding still names a handle that is gone.
   Propagate(s->sid, -1);
   {
      QELRO_SLOT_TIMER(timer, QELRO_SLOT_DestroySurface);
      const uint32_t handle = uint32_t(s->rendererHandle);
#if QEL_BUILD_STATS
      // The size comes from the renderer's own row, which has to be read before the surface is
      // destroyed.
      const QELRenderOpsSurface *row = QELRenderOps_GetSurfaceSpec(handle);
      const uint32_t total =
         SVGA3dSurface_GetTotalSize(row->format, {row->width, row->height, row->depth},
                                    row->mipLevels, row->arraySize, row->sampleCount, 0);
      QELSTAT_ADD(QELRenderOps_SurfaceBytesDestroyed, total);
      if (row->format == QSVGA_BUFFER_FORMAT) {
         QELSTAT_ADD(QELRenderOps_BufferBytesDestroyed, total);
      } else {
         QELSTAT_ADD(QELRenderOps_TextureBytesDestroyed, total);
      }
#endif
      QELRenderOps_DestroySurfaceInternal(QELRenderOps_Active(), handle);
   }
   s->rendererHandle = -1;
   gSVGA3d.surfaceBytesLoaded -= s->surfaceBytes;
   QELSTAT_ADD(QSVGA_OverheadSurfaceBytesUnloaded, s->surfaceBytes);
   SVGA_ClearCurContextValidBits(39);
   // The mask includes the bits of the four view kinds (0x2, 0x4, 0x10, 0x20 and 0x20000) and the
   // 0x1000 used for stream output.
   SVGA_ClearCurDXContextValidBits(0x29076);
}

// Redefinition passes false for unbind to keep the bindings for the new surface; DestroyAll passes
// true.
void QSVGASurface_Destroy(QSVGASurface *s, bool unbind)
{
   QELSTAT_INC(QSVGA_SurfaceDestroyWork);
   QSVGASurface_Unload(s);
   if (unbind) {
      RemoveBindings(s);
   }
   // The record owns this buffer. It is freed after the unload because the role's hook may save
   // contents during it.
   if (s->savedContents != nullptr) {
      QELMM_Free(QELMM_POOL_REPLAYFIFO, s->savedContents);
      s->savedContents = nullptr;
   }
   // Needed although Unload does it too: Unload returns early for a surface that is not loaded,
   // and a removed record must not stay tracked.
   SVGASDirtyCache_Untrack(s);
   const uint32_t sid = s->sid;
   SVGACacheHT_Remove(&Table(), sid, Bucket(sid));
   CheckTrigger();
}

// The records and bindings stay, so each surface can be loaded again later.
void QSVGASurface_UnloadAll(void)
{
   QELSTAT_INC(QSVGASurface_UnloadAll);
   ForEachSurface(QSVGASurface_Unload);
}

void QSVGASurface_DestroyAll(void)
{
   ForEachSurface([](QSVGASurface *s) {
      // Marks the contents as not worth keeping before the unload inside Destroy tells the role
      // about the surface.
      QSVGASurface_Invalidate(s);
      QSVGASurface_Destroy(s, true);
   });
}

void QSVGASurface_Invalidate(QSVGASurface *s)
{
   QELSTAT_INC(QSVGASurface_Invalidate);
   // Read before the next call, which overwrites the image states. Validity bits need clearing
   // only if some image had been rendered to.
   const bool rendered = SVGASDirtyCache_HasImageIn(s, SVGASDIRTY_RENDERED);
   SVGASDirtyCache_SetFully(s, SVGASDIRTY_INVALIDATED);
   if (rendered) {
      QSVGA_SurfaceClearRTValidBits(s);
   }
}

// Marks the images only; unlike Invalidate, it leaves the render-target validity bits alone.
void QSVGASurface_InvalidateAll(void)
{
   ForEachSurface([](QSVGASurface *s) { SVGASDirtyCache_SetFully(s, SVGASDIRTY_INVALIDATED); });
}

void QSVGA_SurfaceClearRTValidBits(QSVGASurface *s)
{
   QELSTAT_INC(QSVGA_SurfaceClearRTValidBits);
   const uint64_t f = s->surfaceFlags;
   // Gathers one DX mask from the surface's bind flags. A surface with both render-target and
   // unordered-access binds gives 0x2 | 0x20 | 0x20000 = 0x20022.
   uint32_t mask = 0;
   if ((f & QSVGA_SURFACE_BIND_RENDER_TARGET) != 0) {
      mask |= 0x2;
      QELSTAT_INC(QSVGA_SurfaceClearRTValidBitsDXRT);
   }
   if ((f & QSVGA_SURFACE_BIND_DEPTH_STENCIL) != 0) {
      mask |= 0x4;
      QELSTAT_INC(QSVGA_SurfaceClearRTValidBitsDXDS);
   }
   if ((f & QSVGA_SURFACE_BIND_UAVIEW) != 0) {
      mask |= 0x20 | 0x20000;
      QELSTAT_INC(QSVGA_SurfaceClearRTValidBitsDXUA);
   }
   if ((f & QSVGA_SURFACE_BIND_STREAM_OUTPUT) != 0) {
      mask |= 0x1000;
      QELSTAT_INC(QSVGA_SurfaceClearRTValidBitsDXSO);
   }
   if (mask != 0) {
      QELSTAT_INC(QSVGA_SurfaceClearRTValidBitsDX);
      SVGA_ClearCurDXContextValidBits(mask);
   }
   // The cached bit saves the walk over the contexts when no legacy slot holds the surface.
   if ((s->bindState & QSVGA_BIND_LEGACY_RT) == 0 || !gSVGA3d.contextsMade) {
      return;
   }
   // With a single binding the search ends at the first hit; with several, each slot of each
   // context is checked.
   const bool multi = (s->bindState & QSVGA_BIND_LEGACY_RT_MULTI) != 0;
   bool done = false;
   SVGA3d_ForEach<SVGA3dContext>(&gSVGA3d.contexts, [&](SVGA3dContext *c) {
      for (uint32_t slot = 0; slot < SVGA3D_RT_SLOTS && !done; slot++) {
         if (c->renderTargetSids[slot] == s->sid) {
            c->validBits &= ~SVGA3D_VALID_RENDERTARGETS;
            // Drops the bit of this slot alone: slot 2 clears 0x4.
            c->rtValidMask &= ~(1u << slot);
            QELSTAT_INC(QSVGA_SurfaceClearRTValidBitsPreDX);
            done = !multi;
         }
      }
   });
}

// Inactive and missing surfaces look the same to the caller, and both count an error, which a
// plain lookup does not.
QSVGASurface *QSVGASurface_GetActive(uint32_t sid)
{
   QSVGASurface *s = QSVGASurface_Lookup(sid);
   if (s == nullptr || (s->surfaceFlags & QSVGA_SURFACE_INACTIVE) != 0) {
      QSVGA_CountDriverError();
      return nullptr;
   }
   return s;
}

bool QSVGASurface_CheckTextureState(uint32_t name, uint32_t value, bool rejectInactive,
                                    bool colorKeyCheck, bool mustExist)
{
   // Without the colour-key capability, names 30 to 32 are refused.
   uint32_t maxName = 32;
   if (colorKeyCheck && SVGA3dDevCaps_Get(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_TS_COLOR_KEY) == 0) {
      maxName = 29;
   }
   if (name < 1 || name > maxName) {
      return Refuse();
   }
   const uint32_t limit = kTextureStateLimits[name];
   // The limit is exclusive, and 0 means no limit. Name 2 has limit 27, so 26 passes and 27 is
   // refused. The range check above keeps the index inside the table.
   if (limit != 0 && value >= limit) {
      return Refuse();
   }
   // Only a texture binding needs a surface check, and SVGA3D_NO_ID, which unbinds, needs none.
   if (name != QEL3D_TS_BIND_TEXTURE || value == SVGA3D_NO_ID) {
      return true;
   }
   const QSVGASurface *s = QSVGASurface_Lookup(value);
   if (s == nullptr) {
      // Callers that allow it may name a sid that is not defined yet.
      if (!mustExist) {
         return true;
      }
      QSVGA_CountDriverError();
      return Refuse();
   }
   // A surface that does exist must be usable as a texture, whatever mustExist says: no buffers,
   // and the shader-resource bind must be set.
   if ((rejectInactive && (s->surfaceFlags & QSVGA_SURFACE_INACTIVE) != 0) ||
       s->format == QSVGA_BUFFER_FORMAT ||
       (s->surfaceFlags & QSVGA_SURFACE_BIND_SHADER_RESOURCE) == 0) {
      return Refuse();
   }
   return true;
}

// Sums the sizes worked out at define time, not the totals computed for the renderer's counters.
uint64_t QSVGASurface_LoadedBytes(void)
{
   return gSVGA3d.surfaceBytesLoaded;
}

void QSVGASurface_RecountBindState(QSVGASurface *s)
{
   uint32_t n = 0;
   if (gSVGA3d.contextsMade) {
      SVGA3d_ForEach<SVGA3dContext>(&gSVGA3d.contexts, [&](SVGA3dContext *c) {
         for (uint32_t slot = 0; slot < SVGA3D_RT_SLOTS; slot++) {
            // Counts slots, not contexts, so one context with the surface in two slots already
            // makes it multiple.
            n += c->renderTargetSids[slot] == s->sid;
         }
      });
   }
   // Clears just these two bits; others, such as QSVGA_BIND_MINLOD, must survive a recount.
   s->bindState &= ~(QSVGA_BIND_LEGACY_RT | QSVGA_BIND_LEGACY_RT_MULTI);
   if (n > 1) {
      s->bindState |= QSVGA_BIND_LEGACY_RT | QSVGA_BIND_LEGACY_RT_MULTI;
   } else if (n == 1) {
      s->bindState |= QSVGA_BIND_LEGACY_RT;
   }
}

// Call once for each slot that newly takes the surface. The first call sets the plain bit and the
// second adds the multiple bit, without a walk.
void QSVGASurface_BindRenderTarget(QSVGASurface *s)
{
   if ((s->bindState & QSVGA_BIND_LEGACY_RT) != 0) {
      s->bindState |= QSVGA_BIND_LEGACY_RT_MULTI;
   } else {
      s->bindState |= QSVGA_BIND_LEGACY_RT;
   }
}

// The multiple bit does not say how many slots remain, so the contexts are counted again: of three
// bindings two are left and the bit stays, of two one is left and it drops. The caller must have
// cleared the slot's sid first, or the recount still includes it.
void QSVGASurface_UnbindRenderTarget(QSVGASurface *s)
{
   if ((s->bindState & QSVGA_BIND_LEGACY_RT_MULTI) != 0) {
      QSVGASurface_RecountBindState(s);
   } else {
      s->bindState &= ~QSVGA_BIND_LEGACY_RT;
   }
}
