// The render-op and host-op tables of the renderer, the object handlers and
// the fences with their flush semaphores.
#include <unistd.h>

#include <bit>
#include <cmath>

#include "hostops/shim/shim3d.h"
#include "main/qelAction.h"
#include "main/qelPoll.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/poll.h"
#include "platform/qelbase/util.h"
#include "public/qelRenderOpsML.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderDraw.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

// Two dispatch tables at the end route calls into the Vulkan renderer; the handlers before them
// look up an object by id in VKRenderer or fetch the device's encoder, then pass the call on.
// Several render ops enter Shim3D instead, and the host-op table supplies the Vulkan side of its
// contexts, surfaces, views, shaders and draws. Created objects are stored under their id and the
// entry is cleared at destroy. A fence flush may also take one of a fixed set of slots: its
// semaphore is exported as a descriptor, the poll loop reports when it signals, and the callback
// closes it, frees the slot and asks for fences to be drained.
constexpr uint32_t kActionDrainFences = 1u << QELACTION_DRAIN_FENCES;
// Counts sleeps of 1000 microseconds, so the real wait can run somewhat longer than 100 ms.
constexpr uint32_t kFlushSemaphoreBoundMs = 100;

VKRDevice *Dev()
{
   return VKRenderer.device;
}

// Goes through the device on each call, so it may be used only while VKRenderer.device is set.
VKRCommandEncoder *Enc()
{
   return VKRenderer.device->encoder;
}

// The slot number travels as the callback's client data.
void *SlotData(uint32_t slot)
{
   // FlushSemaphoreDone undoes these casts to get the slot. VKR_FlushSemaphores_CloseAll has to
   // build the same pointer, because it names the registered callback by its function and client
   // data.
   return reinterpret_cast<void *>(static_cast<uintptr_t>(slot));
}

// Marks the slot free and wakes the fence drain. The slot's semaphore is not destroyed here; it
// stays in flushSemaphores until InsertFenceAndFlush takes the slot again.
void GiveSlotBack(VKRDevice *dev, uint32_t slot)
{
   // An atomic OR, since InsertFenceAndFlush may clear another slot's bit at the same moment. Slot
   // 3 sets bit 0x8. The bit is set before the action is posted, so whoever reacts to the action
   // already sees the slot as free.
   dev->flushFreeMask.fetch_or(1u << slot);
   QELThread_PostActions(kActionDrainFences, false);
}

// Handlers of render ops that forward with fixed arguments.
void VKR_RenderOps_DebugMarker(const char *) {}

void VKR_RenderOps_ZeroSurface(uint32_t rendererSid, uint32_t)
{
   if (VKRSurface *s = VKR_LookupSurface(rendererSid)) {
      VKR_Surface_Zero(Dev(), s);
   }
}

void VKR_RenderOps_DebugFill(QELRO_IMG image)
{
   QELRenderOps_DebugFillFallback(&VKRRenderOps, image);
}

void VKR_RenderOps_BasicSurfaceCopy(QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box)
{
   // Both copy ops share this path and differ only in the last argument: true here, false in
   // SurfaceCopy.
   VKR_Surface_CopyBox(Dev(), src, dst, box, true);
}

void VKR_RenderOps_SurfaceCopy(QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box)
{
   VKR_Surface_CopyBox(Dev(), src, dst, box, false);
}

void VKR_RenderOps_BasicStretchBlt(QELRO_IMG src, QELRO_IMG dst,
                                   const QELRenderOpsSignedRect *srcCorners,
                                   const QELRenderOpsSignedRect *dstCorners, uint32_t mode)
{
   QELRenderOps_BasicStretchBltFallback(&VKRRenderOps, src, dst, srcCorners, dstCorners, mode);
}

void VKR_RenderOps_PaletteBlt(QELRO_IMG src, QELRO_IMG palette, QELRO_IMG dst, const void *area)
{
   VKR_Blit_PaletteBlt(src, palette, dst, area);
}

void VKR_RenderOps_BasicBitBlt(QELRO_IMG src, QELRO_IMG dst, uint16_t logicOp, QELRO_CBOX box)
{
   // A basic blit has no rop3 and passes 0 in its place; LogicOpsBitBlt calls the same function
   // with the guest's value.
   VKR_Blit_BitBlt(src, dst, logicOp, 0, box);
}

void VKR_RenderOps_BasicAlphaBlend(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox)
{
   VKR_Blit_BasicAlphaBlend(src, dst, srcBox, dstBox);
}

void VKR_RenderOps_BasicApplyChangeMap(QELRO_IMG ref, QELRO_IMG cur, const void *region,
                                       int32_t kind, void *changeMap, uint32_t changeMapSize,
                                       uint32_t *resultLength, void *image, uint32_t imageSize,
                                       uint32_t pitch)
{
   VKR_ApplyChangeMap(ref, cur, region, kind, changeMap, changeMapSize, resultLength, image,
                      imageSize, pitch);
}

void VKR_RenderOps_MapSurfaceBox(QELRenderOpsMapping *m)
{
   // When the sid names no surface, the mapping is left exactly as the caller filled it, with no
   // error returned.
   if (VKRSurface *s = VKR_LookupSurface(m->image.sid)) {
      VKR_Surface_MapImage(Dev(), s, m, m->flags);
   }
}

void VKR_RenderOps_UnmapSurfaceBox(QELRenderOpsMapping *m)
{
   if (VKRSurface *s = VKR_LookupSurface(m->image.sid)) {
      VKR_Surface_UnmapImage(Dev(), s, m);
   }
}

// Creates the query and returns its id, or -1 when none could be created. The other query ops find
// the query only through the table entry written here.
int32_t VKR_RenderOps_DefineQuery(int32_t cid, uint32_t type, uint32_t flags, void *result)
{
   uint32_t id = 0;
   VKRQuery *q = VKR_Query_Create(Dev(), type, cid, flags, result, &id);
   if (q == nullptr) {
      return -1;
   }
   // Checked before the id is used as an index, so an id past the table stops here instead of
   // writing beyond it.
   VERIFY(id < VKR_MAX_QUERIES);
   VKRenderer.queries[id] = q;
   return static_cast<int32_t>(id);
}

VKRQuery *Query(int32_t id)
{
   return VKR_LookupQuery(static_cast<uint32_t>(id));
}

void VKR_RenderOps_BeginQuery(int32_t id)
{
   if (VKRQuery *q = Query(id)) {
      VKR_CommandEncoder_BeginQuery(Enc(), q);
   }
}

void VKR_RenderOps_EndQuery(int32_t id)
{
   if (VKRQuery *q = Query(id)) {
      VKR_CommandEncoder_EndQuery(Enc(), q);
   }
}

void VKR_RenderOps_GetQueryResult(int32_t id, void *result)
{
   // For an id without a query the result memory is not written, so the caller keeps whatever it
   // held before.
   if (VKRQuery *q = Query(id)) {
      VKR_CommandEncoder_GetQueryResult(Enc(), q, result);
   }
}

void VKR_RenderOps_DestroyQuery(int32_t id)
{
   VKRQuery *q = Query(id);
   // The entry is cleared before the encoder gets the query, so a later lookup of this id cannot
   // return a query that is being destroyed.
   VKRenderer.queries[static_cast<uint32_t>(id)] = nullptr;
   if (q != nullptr) {
      VKR_CommandEncoder_DestroyQuery(Enc(), q);
   }
}

void VKR_RenderOps_LogicOpsBitBlt(QELRO_IMG src, QELRO_IMG dst, uint16_t logicOp, uint16_t rop3,
                                  QELRO_CBOX box)
{
   VKR_Blit_BitBlt(src, dst, logicOp, rop3, box);
}

void VKR_RenderOps_LogicOpsAlphaBlend(QELRO_IMG src, QELRO_IMG dst, uint32_t alpha, uint32_t flags,
                        QELRO_BOX srcBox, QELRO_BOX dstBox, QELRO_BOX clip)
{
   VKR_Blit_LogicOpsAlphaBlend(src, dst, alpha, flags, srcBox, dstBox, clip);
}

void VKR_RenderOps_DXSOSetOffset(uint32_t rendererSid, uint32_t offset)
{
   if (VKRSurface *s = VKR_LookupSurface(rendererSid)) {
      VKR_CommandEncoder_SetStreamOutputOffset(s, offset);
   }
}

uint32_t VKR_RenderOps_DXSOGetOffset(uint32_t rendererSid)
{
   VKRSurface *s = VKR_LookupSurface(rendererSid);
   // An unknown surface reads as offset 0, which the caller cannot tell from a real offset of 0.
   return s != nullptr ? VKR_CommandEncoder_ReadStreamOutputOffset(s) : 0;
}

// The async-buffer slots are the layer's staging-surface emulation; the
// mode is the staging surface's type.
void VKR_RenderOps_DefineAsyncBuffer(uint32_t asyncId, uint32_t sid, uint32_t mode,
                                     const QELRenderOpsSurface *)
{
   QELRenderOps_DefineAsyncBufferFallback(&VKRRenderOps, asyncId, sid, mode);
}
void VKR_RenderOps_DestroyAsyncBuffer(uint32_t asyncId, uint32_t)
{
   QELRenderOps_DestroyAsyncBufferFallback(&VKRRenderOps, asyncId);
}
void VKR_RenderOps_AsyncReadback(uint32_t asyncId, uint32_t sid, QELRO_BOX)
{
   QELRenderOps_AsyncReadbackFallback(&VKRRenderOps, asyncId, sid);
}
void VKR_RenderOps_MapAsyncBuffer(uint32_t, uint32_t, QELRenderOpsMapping *m)
{
   QELRenderOps_MapAsyncBufferFallback(&VKRRenderOps, m);
}
void VKR_RenderOps_UnmapAsyncBuffer(uint32_t, uint32_t, QELRenderOpsMapping *m)
{
   QELRenderOps_UnmapAsyncBufferFallback(&VKRRenderOps, m);
}
void VKR_RenderOps_InvalidateAsyncBuffer(uint32_t, uint32_t) {}

// Host-op handlers that forward.
void VKR_HostOps_DestroyView(void *view)
{
   // Handed to the encoder instead of being freed here: Vulkan forbids destroying an object that
   // pending commands still use, and the encoder is what tracks submissions.
   VKR_CommandEncoder_ReleaseView(Enc(), static_cast<VKRResourceView *>(view));
}

// A view of a surface id that names no surface is refused: Shim3D keeps no
// handle for it.
void *VKR_HostOps_DefineView(const Shim3DViewDesc *desc)
{
   // The range test comes first, so a sid beyond the surface table never reaches the lookup.
   VKRSurface *surface = desc->sid < VKR_MAX_SURFACES ? VKR_LookupSurface(desc->sid) : nullptr;
   if (surface == nullptr) {
      return nullptr;
   }
   return VKR_ResourceView_Define(Dev(), surface, desc);
}

void *VKR_HostOps_DefineSampler(const Shim3DSamplerDesc *desc)
{
   return VKR_Sampler_Create(Dev(), desc);
}

void VKR_HostOps_DestroySampler(void *sampler)
{
   VKR_CommandEncoder_ReleaseSampler(Enc(), static_cast<VKRSampler *>(sampler));
}

void VKR_HostOps_DestroyStreamOutput(void *so)
{
   // Unbind first, so that the encoder no longer holds the object as a binding when the next line
   // releases it.
   VKR_CommandEncoder_UnbindStreamOutput(so);
   VKR_TransformFeedback_ReleaseStreamOutput(so);
}

void *VKR_HostOps_DefineShader(uint32_t type, uint32_t id, const TARGIProgram *program,
                   const SM4Program *signature)
{
   VKRShader *s = VKR_Shader_CreateFromTARGI(Dev(), type, id, program, signature);
   // On failure the table entry keeps its old value and the caller gets NULL.
   if (s != nullptr) {
      VERIFY(id < VKR_MAX_SHADERS);
      VKRenderer.shaders[id] = s;
   }
   return s;
}

void *VKR_HostOps_DefineSPIRVShader(uint32_t type, uint32_t id, const SPIRVShader *module,
                        const SM4Program *signature)
{
   // Types 0 to 5 are the ones handled for SPIR-V modules; DefineShader has no such test.
   if (type > 5) {
      NOT_IMPLEMENTED();
   }
   VKRShader *s = VKR_Shader_CreateFromSPIRV(Dev(), type, id, module, signature);
   if (s != nullptr) {
      VERIFY(id < VKR_MAX_SHADERS);
      VKRenderer.shaders[id] = s;
   }
   return s;
}

void VKR_HostOps_DestroyShader(uint32_t id)
{
   VKRShader *s = VKR_LookupShader(id);
   if (s != nullptr) {
      VKR_CommandEncoder_ReleaseShader(Enc(), s);
   }
   VKRenderer.shaders[id] = nullptr;
}

// SHIM3D_HOSTCTX declares the parameters cid, state and dirty, which the body then uses by name.
// The handlers below that need only the state cast the other two to void to avoid unused-parameter
// warnings.
void VKR_HostOps_Clear(SHIM3D_HOSTCTX, uint32_t flags, const float *rgba, float depth,
                       uint32_t stencil, uint32_t numRects, const QELRenderOpsRect *rects)
{
   VKR_Draw_Clear(cid, state, dirty, flags, rgba, depth, stencil, numRects, rects);
}

void VKR_HostOps_ColorFill(void *rtView, uint32_t argb, uint16_t p0, uint16_t p1,
                           const QELRenderOpsRect *rect)
{
   VKR_Draw_ColorFill(Dev(), rtView, argb, p0, p1, rect);
}

// Clears a whole view by making it the only colour target, with no depth target, and then clearing
// the bound attachments. The encoder's framebuffer is therefore changed afterwards, but only if
// the predicate let the clear run.
void VKR_HostOps_ClearRenderTargetView(SHIM3D_HOSTCTX, void *view, const float *rgba)
{
   (void)cid;
   (void)dirty;
   if (!VKR_CheckPredication(state)) {
      return;
   }
   auto *v = static_cast<VKRResourceView *>(view);
   uint32_t bits[4];
   // The encoder takes the colour as raw 32-bit words, so the floats are copied bit for bit and
   // not converted: 1.0f arrives as 0x3F800000.
   memcpy(bits, rgba, sizeof bits);
   // Must precede the clear, because ClearAttachments is given no view and works on the
   // framebuffer that is bound.
   VKR_CommandEncoder_SetFramebuffer(Enc(), 1, &v, nullptr);
   // A count of 0 with no rectangle list stands for the full view; the box variant below passes
   // one rectangle.
   VKR_CommandEncoder_ClearAttachments(Enc(), VKR_CLEAR_COLOR, bits, 0, 0, nullptr, 0.0f);
}

// Like ClearRenderTargetView, but limited to one rectangle. x and y are capped at INT32_MAX before
// the signed cast, so x = 0x80000000 becomes 0x7FFFFFFF rather than a negative start, while w and
// h are passed on unchanged. Only the two-dimensional part of the box is used.
void VKR_HostOps_ClearRenderTargetViewBox(SHIM3D_HOSTCTX, void *view, QELRO_BOX box,
                                          const float *rgba)
{
   (void)cid;
   (void)dirty;
   // Tested before anything else, so a clear that is predicated away leaves the bound framebuffer
   // alone.
   if (!VKR_CheckPredication(state)) {
      return;
   }
   auto *v = static_cast<VKRResourceView *>(view);
   uint32_t bits[4];
   memcpy(bits, rgba, sizeof bits);
   // Box ends in 64 bits: a guest width near 2^32 is cut at the render area.
   VKRGuestRect r{static_cast<int32_t>(std::min<uint32_t>(box->x, INT32_MAX)),
                  static_cast<int32_t>(std::min<uint32_t>(box->y, INT32_MAX)), box->w, box->h};
   VKR_CommandEncoder_SetFramebuffer(Enc(), 1, &v, nullptr);
   VKR_CommandEncoder_ClearAttachments(Enc(), VKR_CLEAR_COLOR, bits, 0, 1, &r, 0.0f);
}

// Binds the view as the depth-stencil target with no colour targets, then clears the aspects named
// in flags over the full view.
void VKR_HostOps_ClearDepthStencilView(SHIM3D_HOSTCTX, void *view, uint16_t flags, uint16_t stencil,
                           float depth)
{
   (void)cid;
   (void)dirty;
   if (!VKR_CheckPredication(state)) {
      return;
   }
   // The guest's flags: bit 0 depth, bit 1 stencil.
   VKR_CommandEncoder_SetFramebuffer(Enc(), 0, nullptr, static_cast<VKRResourceView *>(view));
   // The shift moves the guest's bits 0 and 1 to the encoder's bits 1 and 2: depth alone 0x1 gives
   // 0x2, stencil alone 0x2 gives 0x4, both 0x3 gives 0x6. The mask drops higher guest bits first,
   // so they cannot turn into other clear flags.
   VKR_CommandEncoder_ClearAttachments(Enc(), (flags & 0x3u) << 1, nullptr, stencil, 0, nullptr,
                                       depth);
}

// Fills the view's levels below its first one, either through the surface's own mipmap generator
// or, for a view whose format differs from the surface's, by drawing each level in the view's
// format.
void VKR_HostOps_GenMips(SHIM3D_HOSTCTX, void *view, uint32_t)
{
   (void)cid;
   (void)dirty;
   auto *v = static_cast<VKRResourceView *>(view);
   // The order matters: the null test guards the member access and the mip count after it. A view
   // with a single level has nothing to generate, and the predicate is looked at last.
   if (v == nullptr || v->surface == nullptr || VKR_ResourceView_MipCount(view) <= 1 ||
       !VKR_CheckPredication(state)) {
      return;
   }
   VKRSurface *s = v->surface;
   constexpr uint32_t kDim3D = 3;
   // The drawing loop below handles one slice, v->firstSlice, at depth 1. So 3D views and surfaces
   // with more than one array slice take this path even when the view's format differs from the
   // surface's.
   if (v->vkFormat == static_cast<VkFormat>(s->vkFormat) || v->dimension == kDim3D ||
       s->arraySize > 1) {
      // Limited to the view's own slices and levels, whereas the GenerateMipmaps render op covers
      // the whole surface.
      VKR_Surface_GenerateMipmaps(Dev(), s, v->firstSlice, v->sliceCount, v->firstMip,
                                  v->mipCount, true);
      return;
   }
   // A view in another format: each level drawn from the one above it.
   for (uint32_t level = v->firstMip + 1; level < v->firstMip + v->mipCount; level++) {
      // Levels must go upward, since each one reads what the previous pass wrote. With firstMip 2
      // and mipCount 3, level 3 is drawn from 2 and then 4 from 3; level 2 is only read.
      const QELRenderOpsImage from{s->id, v->firstSlice, level - 1},
          to{s->id, v->firstSlice, level};
      // Both boxes span their whole level, so the blit scales the complete source level down to
      // the complete target level.
      const QELRenderOpsBox sb{0, 0, 0, VKR_Surface_MipWidth(s, level - 1),
                               VKR_Surface_MipHeight(s, level - 1), 1};
      const QELRenderOpsBox db{0, 0, 0, VKR_Surface_MipWidth(s, level),
                               VKR_Surface_MipHeight(s, level), 1};
      // Passes the view's format, not the surface's, which is the reason for drawing here instead
      // of using the surface's generator.
      VKR_Blit_QuadBlit(Dev(), &from, &to, nullptr, VKR_BLIT_KIND_FILTERED, VKR_BLIT_FLAG_LINEAR,
                        v->format, 255, 1, 0, &sb, &db, nullptr);
   }
}

}  // namespace

// ---- contexts and surfaces ----

uint32_t VKR_HostOps_DefineContext(bool dx)
{
   uint64_t id = SVGASlab_Alloc(&VKRenderer.contextIds);
   // Compared as the full 64-bit value before it is narrowed, so an id too large for the table
   // cannot be truncated into one that looks valid.
   VERIFY(id < VKR_MAX_CONTEXTS);
   VKRenderer.contexts[id] = VKR_Context_Create(static_cast<uint32_t>(id), dx ? 1 : 0);
   return static_cast<uint32_t>(id);
}

void VKR_HostOps_DestroyContext(uint32_t cid)
{
   // An id without a context returns early, so a second destroy does not give the same id back to
   // the slab twice.
   VKRContext *c = VKR_LookupContext(cid);
   if (c == nullptr) {
      return;
   }
   VKR_Context_Free(c);
   VKRenderer.contexts[cid] = nullptr;
   // The id goes back last. If it were free before the table entry is cleared, a new context could
   // receive the id and then lose its entry.
   SVGASlab_Free(&VKRenderer.contextIds, cid);
   // Ids are reused, so a new context with this number would otherwise be taken for the one used
   // last. The value -1 matches no context id.
   if (static_cast<int32_t>(cid) == VKRenderer.lastContextId) {
      VKRenderer.lastContextId = -1;
   }
}

uint32_t VKR_HostOps_GetSurfaceDimension(uint32_t sid)
{
   VKRSurface *s = VKR_LookupSurface(sid);
   return s != nullptr ? VKR_Surface_Dimension(s) : 0;
}

// Creates the surface and stores it under the sid chosen by the caller. The old table entry is
// overwritten without being released, so a sid that is in use has to be destroyed first.
void VKR_HostOps_DefineSurface(uint32_t sid, uint32_t format, uint32_t dimension, uint32_t usage,
                               uint16_t bindFlags, uint16_t miscFlags, uint32_t mipLevels,
                               uint32_t sampleCount, uint32_t msPattern, uint32_t,
                               uint32_t width, uint32_t height, uint32_t depth, uint32_t arraySize,
                               uint32_t bufferByteStride)
{
   VERIFY(sid < VKR_MAX_SURFACES);
   // Filled by position, so the order must follow the struct's declaration; two neighbouring
   // integers swapped by mistake would still compile.
   VKRSurfaceDesc d{sid,       format,     dimension, usage, bindFlags, miscFlags,
                    mipLevels, sampleCount, msPattern, width, height,   depth,
                    arraySize, bufferByteStride};
   VKRenderer.surfaces[sid] = VKR_Surface_Create(Dev(), &d, nullptr);
   // A high-water mark: DestroySurface does not lower it, so ids up to it may have no surface.
   if (sid > VKRenderer.maxSurfaceId) {
      VKRenderer.maxSurfaceId = sid;
   }
}

void VKR_HostOps_DestroySurface(uint32_t sid)
{
   VKRSurface *s = VKR_LookupSurface(sid);
   if (s != nullptr) {
      // Released through the encoder while the table still holds the surface; the entry is cleared
      // afterwards, whether or not a surface was found.
      VKR_CommandEncoder_ReleaseSurface(Enc(), s);
   }
   VKRenderer.surfaces[sid] = nullptr;
}

void VKR_RenderOps_GenerateMipmaps(uint32_t rendererSid, uint32_t filter)
{
   VKRSurface *s = VKR_LookupSurface(rendererSid);
   // Fewer than two levels leaves nothing to generate, and filter values outside 1 to 3 are
   // ignored without an error.
   if (s == nullptr || VKR_Surface_NumMips(s) < 2 || filter < 1 || filter > 3) {
      return;
   }
   // Covers all slices and the whole mip chain. The last argument is false for filter 1 and true
   // for 2 and 3; GenMips passes true.
   VKR_Surface_GenerateMipmaps(Dev(), s, 0, VKR_Surface_ArraySize(s), 0, VKR_Surface_NumMips(s),
                               filter != 1);
}

// Stores a surface's minimum LOD. Values below 0.00390625 (1/256) are stored as 0, so 0.003 turns
// the limit off while 0.5 is kept as it is.
void VKR_RenderOps_DXSetMinLOD(uint32_t rendererSid, uint32_t, float minLOD)
{
   VKRDevice *dev = Dev();
   if (!dev->shaderResourceMinLod) {
      // Static, so the warning appears once per process however often the guest issues the op.
      static LogOnce warned;
      if (Log_FirstTime(&warned)) {
         Warning("VKRenderer: SetResourceMinLOD is not supported on this device.\n");
      }
      return;
   }
   VKRSurface *s = VKR_LookupSurface(rendererSid);
   if (s == nullptr) {
      return;
   }
   // Yields a pointer to the stored value, or null for a surface that has none, in which case the
   // op does nothing.
   float *stored = VKR_Surface_MinLOD(s);
   if (stored == nullptr) {
      return;
   }
   // NaN compares false and counts as 0.
   float value = minLOD >= 0.00390625f ? minLOD : 0.0f;
   // Shim state is marked dirty only when the limit switches between zero and non-zero: 0 to 0.5
   // marks it, 0.5 to 2 does not. The comparison needs the old value and so must come before the
   // store.
   if ((value > 0.0f) != (*stored > 0.0f)) {
      VKR_CommandEncoder_AddShimDirty(dev->encoder, 0x10);
   }
   if (value != *stored) {
      *stored = value;
   }
}

// ---- fences and flush semaphores ----

uint64_t VKR_RenderOps_InsertFenceAndFlush(void)
{
   VKRDevice *dev = Dev();
   VKRCommandEncoder *enc = dev->encoder;
   // With no open encode buffer there is nothing to submit, and the last sequence already covers
   // all earlier work.
   if (!VKR_CommandEncoder_IsEncoding(enc)) {
      return VKR_CommandEncoder_LastSequence(enc);
   }
   // Without fence notification no descriptor is needed, so this is a plain flush; the caller
   // learns of completion through HasFencePassed or SyncToFence.
   if (!dev->fenceNotify) {
      return VKR_CommandEncoder_Flush(enc);
   }
   // A mask of 0 means that each slot still belongs to a flush whose callback has not run yet.
   if (dev->flushFreeMask.load() == 0) {
      static LogOnce logged;
      if (Log_FirstTime(&logged)) {
         Log("Vulkan Renderer: No flush semaphore available, syncing.\n");
      }
      // Done before waiting, because slots come back only as the GPU finishes earlier batches. It
      // may also end the current encode buffer, which is why IsEncoding is tested again further
      // down.
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL_FLUSH_SEMAPHORE);
      // The qel thread frees slots as their descriptors signal; it does not
      // need the renderer lock that this thread holds, but it may be the
      // thread waiting for that lock. Wait a bounded time, then let the
      // replay role drain its fences now.
      for (uint32_t ms = 0; ms < kFlushSemaphoreBoundMs && dev->flushFreeMask.load() == 0; ms++) {
         Util_Usleep(1000);
      }
      if (dev->flushFreeMask.load() == 0) {
         // Still no slot, so no callback will announce this fence. The drain is posted directly,
         // and the returned sequence stands for the work that went out with the sync above.
         QELThread_PostActions(kActionDrainFences, false);
         return VKR_CommandEncoder_LastSequence(enc);
      }
   }
   // If the sync above already submitted the buffer, its sequence is the fence and no slot is
   // taken.
   if (!VKR_CommandEncoder_IsEncoding(enc)) {
      return VKR_CommandEncoder_LastSequence(enc);
   }
   // Only this thread takes slots; the main-loop callback only gives them
   // back, so the lowest free slot stays free until it is taken here.
   uint32_t slot = static_cast<uint32_t>(std::countr_zero(dev->flushFreeMask.load()));
   // Clears just this bit atomically, so slots given back by the callback in the meantime are not
   // lost. A mask of 0b1100 yields slot 2 and leaves 0b1000. The mask cannot be 0 here, as the
   // checks above return in that case.
   dev->flushFreeMask.fetch_and(~(1u << slot));
   // Non-null from the second use of a slot onward, since giving a slot back leaves its old
   // semaphore in place.
   if (dev->flushSemaphores[slot] != VK_NULL_HANDLE) {
      // The descriptor signalled, so the batch that signals this semaphore
      // has completed; retiring it first keeps the destroy after its end
      // also as far as the queue's bookkeeping knows.
      VKR_CommandEncoder_WaitForSequence(enc, dev->flushSequences[slot],
                                         VKR_SYNC_QEL_FLUSH_SEMAPHORE);
      VK.DestroySemaphore(dev->device, dev->flushSemaphores[slot], VK.allocator);
      dev->flushSemaphores[slot] = VK_NULL_HANDLE;
   }
   // Vulkan requires the export handle type to be declared when the semaphore is created; without
   // this struct in the pNext chain the later vkGetSemaphoreFdKHR call would be invalid.
   VkExportSemaphoreCreateInfo exportInfo{VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO};
   exportInfo.handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
   VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &exportInfo};
   VK.CreateSemaphore(dev->device, &info, VK.allocator, &dev->flushSemaphores[slot]);
   VERIFY(dev->flushSemaphores[slot] != VK_NULL_HANDLE);
   uint64_t fence =
      VKR_CommandEncoder_FlushWithSemaphores(enc, 0, VK_NULL_HANDLE, dev->flushSemaphores[slot]);
   // Kept for the slot's next use, which waits for this sequence before it destroys the semaphore.
   dev->flushSequences[slot] = fence;
   if (fence == 0) {
      // The device is lost: nothing was submitted, so nothing will signal.
      dev->flushFreeMask.fetch_or(1u << slot);
      return 0;
   }
   // The export has to follow the flush: a sync descriptor can be taken only from a semaphore that
   // is signalled or has a signal operation pending.
   VkSemaphoreGetFdInfoKHR get{VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR};
   get.semaphore = dev->flushSemaphores[slot];
   get.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
   int fd = -1;
   if (VK.GetSemaphoreFdKHR(dev->device, &get, &fd) != VK_SUCCESS) {
      fd = -1;
   }
   // Covers a failed export and also a successful one that returns -1, which Vulkan permits when
   // the semaphore has already signalled. There is nothing to poll either way, so the slot goes
   // back at once; its next use still waits for the stored sequence.
   if (fd < 0) {
      GiveSlotBack(dev, slot);
   } else {
      // Stored before the callback is registered, because the callback may run on the qel thread
      // straight away. If it found -1 there, the descriptor would never be closed.
      dev->flushFds[slot].store(fd);
      QELPoll_Callback(POLL_FLAG_READ, VKR_RenderOps_FlushSemaphoreDone, SlotData(slot),
                       POLL_DEVICE, static_cast<uint64_t>(fd));
   }
   return fence;
}

void VKR_RenderOps_SyncToFence(uint64_t fence)
{
   VKR_CommandEncoder_WaitForSequence(Enc(), fence, VKR_SYNC_QEL);
}

bool VKR_RenderOps_HasFencePassed(uint64_t fence)
{
   return VKR_CommandEncoder_HasSequencePassed(Enc(), fence, true);
}

// Poll callback for a signalled descriptor. It runs without the renderer lock, so it works on the
// atomic descriptor and mask and leaves the semaphore to the thread that next takes the slot.
void VKR_RenderOps_FlushSemaphoreDone(void *data)
{
   uint32_t slot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
   VKRDevice *dev = Dev();
   VERIFY(slot < VKR_NUM_FLUSH_SEMAPHORES && dev != nullptr);
   // The exchange takes ownership of the descriptor, so it is closed once only. It must happen
   // before the slot is given back, or it could pick up the descriptor of the slot's next flush.
   int fd = dev->flushFds[slot].exchange(-1);
   if (fd >= 0) {
      close(fd);
   }
   GiveSlotBack(dev, slot);
}

// Teardown step for flushes whose callback has not fired: removes each callback and closes its
// descriptor. Semaphores and the free mask are not touched here.
void VKR_FlushSemaphores_CloseAll(VKRDevice *dev)
{
   for (uint32_t slot = 0; slot < VKR_NUM_FLUSH_SEMAPHORES; slot++) {
      int fd = dev->flushFds[slot].load();
      // -1 marks a slot with no open descriptor, either because its callback has run or because
      // nothing was exported for it.
      if (fd == -1) {
         continue;
      }
      // The one-shot callback would otherwise fire later on a closed (or
      // reused) descriptor against a device that no longer exists.
      QELPoll_CallbackRemove(POLL_FLAG_READ, VKR_RenderOps_FlushSemaphoreDone, SlotData(slot),
                             POLL_DEVICE);
      Log("Vulkan Renderer: semaphore Fd not closed, slot = %d.\n", slot);
      close(fd);
      // Restores the empty marker, so a second call skips this slot and does not close a
      // descriptor number that may since have been reused.
      dev->flushFds[slot].store(-1);
   }
}

// ---- the tables ----

const QELRenderOps VKRRenderOps = {
   .Start = VKR_RenderOps_Start,
   .Stop = VKR_RenderOps_Stop,
   .QueryQELCap = VKR_RenderOps_QueryQELCap,
   .DebugMarker = VKR_RenderOps_DebugMarker,
   .InsertFenceAndFlush = VKR_RenderOps_InsertFenceAndFlush,
   .SyncToFence = VKR_RenderOps_SyncToFence,
   .HasFencePassed = VKR_RenderOps_HasFencePassed,
   .Reserved7 = nullptr,
   .DefineSurface = Shim3D_DefineSurface,
   .DestroySurface = Shim3D_DestroySurface,
   .InitSurfaceContent = VKR_Surface_InitSurfaceContent,
   .ZeroSurface = VKR_RenderOps_ZeroSurface,
   .DebugFill = VKR_RenderOps_DebugFill,
   .BasicSurfaceCopy = VKR_RenderOps_BasicSurfaceCopy,
   .SurfaceCopy = VKR_RenderOps_SurfaceCopy,
   .IntraSurfaceCopy = VKR_Surface_IntraSurfaceCopy,
   .BasicStretchBlt = VKR_RenderOps_BasicStretchBlt,
   .StretchBlt = Shim3D_StretchBlt,
   .WindowScale = VKR_Blit_WindowScale,
   .PaletteBlt = VKR_RenderOps_PaletteBlt,
   .BasicBitBlt = VKR_RenderOps_BasicBitBlt,
   .BasicColorFill = Shim3D_BasicColorFill,
   .BasicAlphaBlend = VKR_RenderOps_BasicAlphaBlend,
   .BasicApplyColorKey = VKR_Blit_BasicApplyColorKey,
   .BasicApplyChangeMap = VKR_RenderOps_BasicApplyChangeMap,
   .UploadSysMemToSurface = VKR_Surface_UploadSysMemToSurface,
   .DownloadSurfaceToSysMem = VKR_Surface_DownloadSurfaceToSysMem,
   .UploadSysMemToSurfaceMS = Shim3D_UploadSysMemToSurfaceMS,
   .DownloadSurfaceToSysMemMS = Shim3D_DownloadSurfaceToSysMemMS,
   .MapSurfaceBox = VKR_RenderOps_MapSurfaceBox,
   .UnmapSurfaceBox = VKR_RenderOps_UnmapSurfaceBox,
   .BeginRawUpload = nullptr,
   .EndRawUpload = nullptr,
   .DefineSharedSurfaceHandle = VKR_SharedSurface_DefineSharedSurfaceHandle,
   .DestroySharedSurfaceHandle = VKR_SharedSurface_DestroySharedSurfaceHandle,
   .BlitSharedSurfaceToSurface = VKR_SharedSurface_BlitSharedSurfaceToSurface,
   .BlitSurfaceToSharedSurface = VKR_SharedSurface_BlitSurfaceToSharedSurface,
   .IsSharedSurfaceReady = VKR_SharedSurface_IsSharedSurfaceReady,
   .SyncToSharedSurfaceReady = VKR_SharedSurface_SyncToSharedSurfaceReady,
   .DefineContext = Shim3D_DefineContext,
   .DestroyContext = Shim3D_DestroyContext,
   .DefineShader = Shim3D_DefineShader,
   .DestroyShader = Shim3D_DestroyShader,
   .GenerateMipmaps = VKR_RenderOps_GenerateMipmaps,
   .DrawPrimitives = Shim3D_DrawPrimitives,
   .Clear = Shim3D_Clear,
   .DefineQuery = VKR_RenderOps_DefineQuery,
   .BeginQuery = VKR_RenderOps_BeginQuery,
   .EndQuery = VKR_RenderOps_EndQuery,
   .GetQueryResult = VKR_RenderOps_GetQueryResult,
   .DestroyQuery = VKR_RenderOps_DestroyQuery,
   .LogicOpsBitBlt = VKR_RenderOps_LogicOpsBitBlt,
   .LogicOpsTransBlt = VKR_Blit_LogicOpsTransBlt,
   .LogicOpsStretchBlt = VKR_Blit_LogicOpsStretchBlt,
   .LogicOpsColorFill = Shim3D_LogicOpsColorFill,
   .LogicOpsAlphaBlend = VKR_RenderOps_LogicOpsAlphaBlend,
   .LogicOpsClearTypeBlend = VKR_Blit_LogicOpsClearTypeBlend,
   .DXDraw = Shim3D_DXDraw,
   .DXDrawIndexed = Shim3D_DXDrawIndexed,
   .DXDrawInstanced = Shim3D_DXDrawInstanced,
   .DXDrawInstancedIndirect = Shim3D_DXDrawInstancedIndirect,
   .DXDrawIndexedInstanced = Shim3D_DXDrawIndexedInstanced,
   .DXDrawIndexedInstancedIndirect = Shim3D_DXDrawIndexedInstancedIndirect,
   .DXDrawAuto = Shim3D_DXDrawAuto,
   .DXDispatch = Shim3D_DXDispatch,
   .DXDispatchIndirect = Shim3D_DXDispatchIndirect,
   .DXSetMinLOD = VKR_RenderOps_DXSetMinLOD,
   .DXClearRenderTargetView = Shim3D_DXClearRenderTargetView,
   .DXClearRenderTargetViewBox = Shim3D_DXClearRenderTargetViewBox,
   .DXClearDepthStencilView = Shim3D_DXClearDepthStencilView,
   .DXClearUAViewUint = Shim3D_DXClearUAViewUint,
   .DXClearUAViewFloat = Shim3D_DXClearUAViewFloat,
   .DXClearUAViewBox = Shim3D_DXClearUAViewBox,
   .DXSetStructureCount = Shim3D_DXSetStructureCount,
   .DXCopyStructureCount = Shim3D_DXCopyStructureCount,
   .DXReadbackStructureCount = Shim3D_DXReadbackStructureCount,
   .DXPredCopyRegion = Shim3D_DXPredCopyRegion,
   .DXCopyRegion = VKR_Surface_DXCopyRegion,
   .DXPredCopy = Shim3D_DXPredCopy,
   .DXPredConvertRegion = Shim3D_DXPredConvertRegion,
   .DXPredConvert = Shim3D_DXPredConvert,
   .DXResolveCopy = VKR_Surface_DXResolveCopy,
   .DXPredResolveCopy = Shim3D_DXPredResolveCopy,
   .DXPresentBlt = Shim3D_DXPresentBlt,
   .DXGenMips = Shim3D_DXGenMips,
   .DXTransferFromBuffer = Shim3D_DXTransferFromBuffer,
   .DXPredTransferFromBuffer = Shim3D_DXPredTransferFromBuffer,
   .DXDefineShaderResourceView = Shim3D_DXDefineShaderResourceView,
   .DXDestroyShaderResourceView = Shim3D_DXDestroyShaderResourceView,
   .DXDefineRenderTargetView = Shim3D_DXDefineRenderTargetView,
   .DXDestroyRenderTargetView = Shim3D_DXDestroyRenderTargetView,
   .DXDefineDepthStencilView = Shim3D_DXDefineDepthStencilView,
   .DXDestroyDepthStencilView = Shim3D_DXDestroyDepthStencilView,
   .DXDefineUAView = Shim3D_DXDefineUAView,
   .DXDestroyUAView = Shim3D_DXDestroyUAView,
   .DXDefineElementLayout = Shim3D_DXDefineElementLayout,
   .DXDestroyElementLayout = Shim3D_DXDestroyElementLayout,
   .DXDefineBlendState = Shim3D_DXDefineBlendState,
   .DXDestroyBlendState = Shim3D_DXDestroyBlendState,
   .DXDefineDepthStencilState = Shim3D_DXDefineDepthStencilState,
   .DXDestroyDepthStencilState = Shim3D_DXDestroyDepthStencilState,
   .DXDefineRasterizerState = Shim3D_DXDefineRasterizerState,
   .DXDestroyRasterizerState = Shim3D_DXDestroyRasterizerState,
   .DXDefineSamplerState = Shim3D_DXDefineSamplerState,
   .DXDestroySamplerState = Shim3D_DXDestroySamplerState,
   .DXDefineShader = Shim3D_DXDefineShader,
   .DXDestroyShader = Shim3D_DXDestroyShader,
   .DXDefineStreamOutput = Shim3D_DXDefineStreamOutput,
   .DXDestroyStreamOutput = Shim3D_DXDestroyStreamOutput,
   .DXSOSetOffset = VKR_RenderOps_DXSOSetOffset,
   .DXSOGetOffset = VKR_RenderOps_DXSOGetOffset,
   .VideoBlt = Shim3D_VideoBlt,
   .ClearVideoBox = Shim3D_ClearVideoBox,
   .DefineAsyncBuffer = VKR_RenderOps_DefineAsyncBuffer,
   .DestroyAsyncBuffer = VKR_RenderOps_DestroyAsyncBuffer,
   .AsyncReadback = VKR_RenderOps_AsyncReadback,
   .MapAsyncBuffer = VKR_RenderOps_MapAsyncBuffer,
   .UnmapAsyncBuffer = VKR_RenderOps_UnmapAsyncBuffer,
   .InvalidateAsyncBuffer = VKR_RenderOps_InvalidateAsyncBuffer,
   .MLDefineTensorView = MLRenderOps_DefineTensorView,
   .MLDestroyTensorView = MLRenderOps_DestroyTensorView,
   .MLDefineGraph = MLRenderOps_DefineGraph,
   .MLDestroyGraph = MLRenderOps_DestroyGraph,
   .MLRunGraph = MLRenderOps_RunGraph,
};

// Designated initializers in C++ must keep the order in which the struct declares its members, and
// a member left out becomes null. GenerateMipmaps is null because that render op goes straight to
// VKR_RenderOps_GenerateMipmaps in the other table, while GenMips arrives here through Shim3D.
const HostOps VKRHostOps = {
   .DefineContext = VKR_HostOps_DefineContext,
   .DestroyContext = VKR_HostOps_DestroyContext,
   .GetSurfaceDimension = VKR_HostOps_GetSurfaceDimension,
   .CopyRegion = VKR_Surface_CopyRegion,
   .Copy = VKR_Surface_Copy,
   .ConvertRegion = VKR_Surface_ConvertRegion,
   .Convert = VKR_Surface_Convert,
   .ResolveCopy = VKR_Surface_ResolveCopy,
   .StretchBlt = VKR_Surface_StretchBlt,
   .GenerateMipmaps = nullptr,
   .GenMips = VKR_HostOps_GenMips,
   .DestroyShader = VKR_HostOps_DestroyShader,
   .Clear = VKR_HostOps_Clear,
   .ClearRenderTargetView = VKR_HostOps_ClearRenderTargetView,
   .ClearRenderTargetViewBox = VKR_HostOps_ClearRenderTargetViewBox,
   .ClearDepthStencilView = VKR_HostOps_ClearDepthStencilView,
   .ClearUAViewUint = VKR_ClearUAV_ClearUAViewUint,
   .ClearUAViewFloat = VKR_ClearUAV_ClearUAViewFloat,
   .ClearUAViewBox = VKR_ClearUAV_ClearUAViewBox,
   .DefineShader = VKR_HostOps_DefineShader,
   .DefineSPIRVShader = VKR_HostOps_DefineSPIRVShader,
   .DefineSampler = VKR_HostOps_DefineSampler,
   .DestroySampler = VKR_HostOps_DestroySampler,
   .ColorFill = VKR_HostOps_ColorFill,
   .GetCaps = VKR_HostOps_GetCaps,
   .Draw = VKR_Draw_Draw,
   .DrawIndexed = VKR_Draw_DrawIndexed,
   .DrawInstanced = VKR_Draw_DrawInstanced,
   .DrawInstancedIndirect = VKR_Draw_DrawInstancedIndirect,
   .DrawIndexedInstanced = VKR_Draw_DrawIndexedInstanced,
   .DrawIndexedInstancedIndirect = VKR_Draw_DrawIndexedInstancedIndirect,
   .DrawAuto = VKR_Draw_DrawAuto,
   .Dispatch = VKR_Draw_Dispatch,
   .DispatchIndirect = VKR_Draw_DispatchIndirect,
   .DefineSurface = VKR_HostOps_DefineSurface,
   .DestroySurface = VKR_HostOps_DestroySurface,
   .DefineView = VKR_HostOps_DefineView,
   .DestroyView = VKR_HostOps_DestroyView,
   .SetStructureCount = VKR_ResourceView_SetStructureCount,
   .CopyStructureCount = VKR_ResourceView_CopyStructureCount,
   .ReadbackStructureCount = VKR_ResourceView_ReadbackStructureCount,
   .DefineStreamOutput = VKR_TransformFeedback_DefineStreamOutput,
   .DestroyStreamOutput = VKR_HostOps_DestroyStreamOutput,
   .TransferFromBuffer = VKR_Surface_TransferFromBuffer,
   .PredTransferFromBuffer = VKR_Surface_PredTransferFromBuffer,
   .DefineBlendState = VKR_Blend_DefineBlendState,
   .DestroyBlendState = VKR_Blend_DestroyBlendState,
};
