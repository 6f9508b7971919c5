// Shim3D: the DX-level state layer under the render-ops table and above a
// host back end (public/shim3dHostOps.h).
//
// The back end's render-ops table holds the Shim3D_ render-op functions below
// in their slots; they keep per-context pipeline state, cache the back end's
// view, sampler and blend objects, and call the back end through the host-ops
// copy that Shim3D_Start protects. No threads, no locks: everything runs on
// the thread that holds the renderer lock; start and stop on the thread that
// starts and stops the renderer.
#pragma once

#include <cstdint>

#include "public/qelBuild.h"
#include "public/qelRenderOps.h"
#include "public/shim3dHostOps.h"
#include "public/shim3dRecords.h"

struct LRUCache;
struct Shim3DContext;

// ---- start and stop ----
// Every failure inside start is fatal. The table must have every slot set but
// GenerateMipmaps (VERIFY).
void Shim3D_Start(const HostOps *hostOps, QELRenderOpsCaps *caps);
void Shim3D_Stop(void);
bool Shim3D_IsStarted(void);
// The protected copy of the host ops (read-only while started).
const HostOps *Shim3D_HostOps(void);
const Shim3DHostCaps *Shim3D_HostCaps(void);
uint32_t Shim3D_DefaultContextId(void);

// ---- contexts (render-op slots 39 and 40) ----
inline constexpr uint32_t SHIM3D_MAX_CONTEXTS = 512;
inline constexpr uint32_t SHIM3D_NO_CONTEXT = 0xFFFFFFFFu;

int32_t Shim3D_DefineContext(bool dx);
void Shim3D_DestroyContext(int32_t cid);
// Returns the live context of `cid` and makes it current; a new current
// context looks its fixed-function variants up again. An id without a
// context is a VERIFY stop.
Shim3DContext *Shim3D_GetContext(uint32_t cid);
// The context record of `cid` without making it current; NULL when none.
Shim3DContext *Shim3D_PeekContext(uint32_t cid);
uint32_t Shim3D_CurrentContextId(void);
uint32_t Shim3D_ContextLimit(void); // highest id in use plus one
Shim3DDrawState *Shim3DContext_DrawState(Shim3DContext *ctx);
Shim3DDirtyState *Shim3DContext_DirtyState(Shim3DContext *ctx);

// ---- dirty state ----
void Shim3D_InitRenderState(Shim3DDirtyState *dirty);
void Shim3D_ResetRenderStateChanges(Shim3DDirtyState *dirty);
void Shim3D_MergeRenderStateChanges(const Shim3DDirtyState *src, Shim3DDirtyState *dst);
// Counts a flushed dirty word (statistics build only; nothing, inline, in
// the others).
#if QEL_BUILD_STATS
void Shim3d_DirtyCount(uint32_t flags);
#else
inline void Shim3d_DirtyCount(uint32_t) {}
#endif
// A render state by id, widened to 32 bits (floats as their bits). Id 37
// reads 0; a larger id is a NOT_REACHED stop.
uint32_t Shim3D_GetRenderState(const Shim3DRenderStates *rs, uint32_t id);
// Diagnostic dump of a context's dirty state (no caller in the system).
void Shim3D_DumpDirtyState(const Shim3DDrawState *state, const Shim3DDirtyState *dirty);

// ---- invalidations: an object died, clear it from every context ----
void Shim3D_ViewGone(void *view, uint32_t kind, bool surfaceDestroyed);
void Shim3D_SamplerGone(void *sampler);
void Shim3D_ElementLayoutGone(const Shim3DElementLayout *layout);

// ---- DX state application and DX operations (render-op slots 57-86) ----
// Copies what the DX dirty record names into the context's draw state and
// marks its dirty state; never clears the DX dirty record.
void Shim3D_ApplyDXState(Shim3DContext *ctx, const QEL3dDXContext *dx,
                         const QEL3dDXContextDirty *dd);
void Shim3D_DXDraw(QELRO_DXCTX, uint32_t vertexCount, uint32_t startVertex);
void Shim3D_DXDrawIndexed(QELRO_DXCTX, uint32_t indexCount, uint32_t startIndex, int32_t baseVertex);
void Shim3D_DXDrawInstanced(QELRO_DXCTX, uint32_t vertexCountPerInstance, uint32_t instanceCount,
                            uint32_t startVertex, uint32_t startInstance);
void Shim3D_DXDrawInstancedIndirect(QELRO_DXCTX, uint32_t argsSid, uint32_t byteOffset);
void Shim3D_DXDrawIndexedInstanced(QELRO_DXCTX, uint32_t indexCountPerInstance,
                                   uint32_t instanceCount, uint32_t startIndex, int32_t baseVertex,
                                   uint32_t startInstance);
void Shim3D_DXDrawIndexedInstancedIndirect(QELRO_DXCTX, uint32_t argsSid, uint32_t byteOffset);
void Shim3D_DXDrawAuto(QELRO_DXCTX);
void Shim3D_DXDispatch(QELRO_DXCTX, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ);
void Shim3D_DXDispatchIndirect(QELRO_DXCTX, uint32_t argsSid, uint32_t byteOffset);
void Shim3D_DXClearRenderTargetView(QELRO_DXCTX, int32_t viewId, const float *rgba);
void Shim3D_DXClearRenderTargetViewBox(QELRO_DXCTX, int32_t viewId, QELRO_BOX box, const float *rgba);
void Shim3D_DXClearDepthStencilView(QELRO_DXCTX, uint16_t flags, uint16_t stencil, int32_t viewId,
                                    float depth);
void Shim3D_DXClearUAViewUint(QELRO_DXCTX, int32_t viewId, const uint32_t *value);
void Shim3D_DXClearUAViewFloat(QELRO_DXCTX, int32_t viewId, const float *value);
void Shim3D_DXClearUAViewBox(QELRO_DXCTX, int32_t viewId, QELRO_BOX box, const uint32_t *value);
void Shim3D_DXPredCopyRegion(QELRO_DXCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box, bool overlap);
void Shim3D_DXPredCopy(QELRO_DXCTX, uint32_t srcSid, uint32_t dstSid);
void Shim3D_DXPredConvertRegion(QELRO_DXCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox,
                                QELRO_BOX dstBox);
void Shim3D_DXPredConvert(QELRO_DXCTX, uint32_t srcSid, uint32_t dstSid);
void Shim3D_DXPredResolveCopy(QELRO_DXCTX, QELRO_IMG src, QELRO_IMG dst, uint32_t copyFormat);
void Shim3D_DXGenMips(QELRO_DXCTX, int32_t shaderResourceViewId);
void Shim3D_DXPredTransferFromBuffer(QELRO_DXCTX, uint32_t srcSid, uint32_t srcOffset,
                                     uint32_t srcPitch, uint32_t srcSlicePitch, QELRO_IMG dst,
                                     QELRO_BOX box);
void Shim3D_DXTransferFromBuffer(uint32_t srcSid, uint32_t srcOffset, uint32_t srcPitch,
                                 uint32_t srcSlicePitch, QELRO_IMG dst, QELRO_BOX box);
void Shim3D_DXSetStructureCount(int32_t viewId, uint32_t count);
void Shim3D_DXCopyStructureCount(int32_t viewId, uint32_t destSid, uint32_t destByteOffset);
void Shim3D_DXReadbackStructureCount(int32_t viewId, uint32_t *count);

// ---- context-free operations (render-op slots 8, 9, 17, 21, 54, 83) ----
void Shim3D_DefineSurface(uint32_t sid, uint16_t bindFlags, uint32_t usage, uint32_t dimension,
                          uint16_t miscFlags, uint32_t surfaceType, uint32_t format,
                          uint32_t mipLevels, uint32_t sampleCount, uint32_t msPattern,
                          uint32_t qualityLevel, uint64_t widthHeight, uint32_t depth,
                          uint32_t arraySize, uint32_t bufferByteStride);
void Shim3D_DestroySurface(uint32_t sid, uint32_t sidAgain, uint32_t surfaceType, uint32_t format);
void Shim3D_StretchBlt(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox,
                       uint32_t mode);
void Shim3D_DXPresentBlt(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox,
                         uint32_t mode);
void Shim3D_BasicColorFill(QELRO_IMG dst, uint32_t color, const QELRenderOpsRect *rect,
                           uint32_t arg3, uint32_t arg4);
void Shim3D_LogicOpsColorFill(QELRO_IMG dst, uint32_t color, uint16_t logicOp, uint16_t rop3,
                              const QELRenderOpsRect *rect);

// ---- quad geometry, colours, video blits and multisample copies ----
// (render-op slots 27, 28, 111, 112)
// One quad vertex: position (x, y, z, 1) and two texture coordinates.
struct Shim3DQuadVertex {
   float position[4];
   float tex0[4];
   float tex1[4];
};
static_assert(sizeof(Shim3DQuadVertex) == 48);
// The four vertices (top-left, top-right, bottom-left, bottom-right) of a quad
// covering `dstBox` in a dstWidth x dstHeight target; with `srcBox`, texture
// coordinate 0 is that box normalised to srcWidth x srcHeight; with
// `secondCoordinate`, texture coordinate 1 is the destination box normalised.
// Extents of 0 count as 1.
void Shim3D_ComputeBlitQuad(QELRO_BOX dstBox, uint32_t dstWidth, uint32_t dstHeight, QELRO_BOX srcBox,
                            uint32_t srcWidth, uint32_t srcHeight, bool secondCoordinate,
                            Shim3DQuadVertex out[4], float z);
// A packed 32-bit colour in a surface format as four floats (P8: index / 255,
// 0, 0, 1); a format the texel reader cannot decode gives zeros.
void Shim3D_ColorToFloat4(uint32_t format, uint32_t color, float out[4]);
void Shim3D_VideoBlt(const QELRenderOpsVideoImage *dst, uint32_t passOn,
                     const QELRenderOpsVideoBltOutput *out, uint32_t streamCount,
                     const QELRenderOpsVideoBltStream *streams);
void Shim3D_ClearVideoBox(const QELRenderOpsVideoImage *dst, QELRO_BOX box, uint32_t color);
// Every sample of one image: `memory` holds one image per sample, back to back.
void Shim3D_UploadSysMemToSurfaceMS(const void *memory, uint32_t size, QELRO_IMG image);
void Shim3D_DownloadSurfaceToSysMemMS(QELRO_IMG image, void *memory, uint32_t size);

// ---- pre-DX draws and clears (render-op slots 44 and 45) ----
// decls: StateFFPVertexElement[numDecls] (numDecls <= 32); ranges: 28-byte
// primitive ranges; divisors NULL or one per declaration.
void Shim3D_DrawPrimitives(QELRO_CTX, uint32_t numDecls, const void *decls, bool transformed,
                           const uint32_t *divisors, uint32_t numRanges, const void *ranges);
void Shim3D_Clear(QELRO_CTX, uint32_t flags, uint32_t color, float depth, uint32_t stencil,
                  uint32_t numRects, const QELRenderOpsRect *rects);
// The sRGB twin of a format (the format itself when it has none).
uint32_t Shim3D_SRGBTwinFormat(uint32_t format);

// ---- shaders (render-op slots 41, 42, 105, 106) ----
struct SM4Program;
// The shader id of a guest DX shader, or -1 when it does not parse or
// translate or no guest id is left.
int32_t Shim3D_DXDefineShader(uint32_t typeMinus1, uint32_t byteCodeLength, const uint32_t *byteCode);
// Ids of 16384 and more (the -1 of a failed define) are ignored.
void Shim3D_DXDestroyShader(int32_t id);
void Shim3D_DefineShader(int32_t cid, uint32_t shaderId, uint32_t typeMinus1, uint32_t tokenBytes,
                         const uint32_t *tokens);
void Shim3D_DestroyShader(int32_t cid, uint32_t shaderId, uint32_t typeMinus1);
// A guest id while more than the internal reserve is free.
bool Shim3D_TakeGuestShaderId(uint32_t *id);
// An internal id (the slab stops the process when none is left).
uint32_t Shim3D_TakeInternalShaderId(void);
void Shim3D_ReleaseShaderId(uint32_t id);
// Defines a program with the host; false when nothing was defined.
bool Shim3D_DefineProgram(uint32_t type, uint32_t id, const TARGIProgram *program,
                          const SM4Program *signature);
uint32_t Shim3D_FreeShaderIds(void);

// ---- DX objects (render-op slots 87-104, 107, 108) ----
// Defines return the handle, -1 when none is free, the description is not
// acceptable, or the back end refused the object.
int32_t Shim3D_DXDefineShaderResourceView(uint32_t rendererSid, const void *desc);
void Shim3D_DXDestroyShaderResourceView(int32_t id);
int32_t Shim3D_DXDefineRenderTargetView(uint32_t rendererSid, const void *desc);
void Shim3D_DXDestroyRenderTargetView(int32_t id);
int32_t Shim3D_DXDefineDepthStencilView(uint32_t rendererSid, const void *desc);
void Shim3D_DXDestroyDepthStencilView(int32_t id);
int32_t Shim3D_DXDefineUAView(uint32_t rendererSid, const void *desc);
void Shim3D_DXDestroyUAView(int32_t id);
int32_t Shim3D_DXDefineElementLayout(uint32_t numElements, const void *elements);
void Shim3D_DXDestroyElementLayout(int32_t id);
int32_t Shim3D_DXDefineBlendState(const void *desc);
void Shim3D_DXDestroyBlendState(int32_t id);
int32_t Shim3D_DXDefineDepthStencilState(const void *desc);
void Shim3D_DXDestroyDepthStencilState(int32_t id);
int32_t Shim3D_DXDefineRasterizerState(const void *desc);
void Shim3D_DXDestroyRasterizerState(int32_t id);
int32_t Shim3D_DXDefineSamplerState(const void *desc);
void Shim3D_DXDestroySamplerState(int32_t id);
int32_t Shim3D_DXDefineStreamOutput(const void *desc);
void Shim3D_DXDestroyStreamOutput(int32_t id);

// The DX sampler description as the host takes it.
void Shim3D_DXSamplerToHost(const QELDXSamplerStateDesc *dx, Shim3DSamplerDesc *out);
// The view description of a DX view define; false when the resource
// dimension is not one the kind accepts.
bool Shim3D_DXViewToHost(uint32_t kind, uint32_t rendererSid, const void *desc,
                         Shim3DViewDesc *out);

// Objects behind DX handles (NULL when the handle is free or out of range).
inline constexpr uint32_t SHIM3D_MAX_RT_VIEWS = 2048;
inline constexpr uint32_t SHIM3D_MAX_DS_VIEWS = 1024;
inline constexpr uint32_t SHIM3D_MAX_SR_VIEWS = 65536;
inline constexpr uint32_t SHIM3D_MAX_UA_VIEWS = 4096;
inline constexpr uint32_t SHIM3D_MAX_DX_SAMPLERS = 4096;
inline constexpr uint32_t SHIM3D_MAX_DX_OBJECTS = 1024; // blend, stream output, layouts
enum Shim3DTable : uint32_t {
   SHIM3D_TABLE_SR_VIEWS,
   SHIM3D_TABLE_RT_VIEWS,
   SHIM3D_TABLE_DS_VIEWS,
   SHIM3D_TABLE_UA_VIEWS,
   SHIM3D_TABLE_SAMPLERS,
   SHIM3D_TABLE_BLEND_STATES,
   SHIM3D_TABLE_STREAM_OUTPUTS,
   SHIM3D_TABLE_ELEMENT_LAYOUTS,
   SHIM3D_NUM_TABLES,
};
void *Shim3D_TableEntry(Shim3DTable table, uint32_t handle);
uint32_t Shim3D_TableUsed(Shim3DTable table);

// ---- caches for pre-DX rendering and blits ----
inline constexpr uint32_t SHIM3D_BLEND_CACHE_SIZE = 512;
inline constexpr uint32_t SHIM3D_VIEW_CACHE_SIZE = 2048;
inline constexpr uint32_t SHIM3D_SAMPLER_CACHE_SIZE = 256;
inline constexpr uint32_t SHIM3D_RESERVE_SAMPLERS = 20;
inline constexpr uint32_t SHIM3D_RESERVE_VIEWS = 29;

// Legacy blend codes used by the blend cache.
inline constexpr uint32_t SHIM3D_BLEND_ZERO = 1;
inline constexpr uint32_t SHIM3D_BLEND_ONE = 2;
inline constexpr uint32_t SHIM3D_BLENDOP_ADD = 1;

void *Shim3D_LookupBlend(bool enable, uint32_t src, uint32_t dst, uint32_t op, bool separateAlpha,
                         uint32_t srcAlpha, uint32_t dstAlpha, uint32_t opAlpha,
                         const uint32_t writeMasks[SHIM3D_KEY_WRITE_MASKS]);
void *Shim3D_LookupView(uint32_t kind, uint32_t sid, uint32_t format, uint32_t callerFlag,
                        uint32_t firstMip, uint32_t mipCount, uint32_t firstLayer,
                        uint32_t layerCount);

// The legacy sampler state of one texture unit, as the sampler cache reads
// it. Filters are legacy codes (0 none, 1 point, 2 linear, 3 anisotropic).
struct Shim3DLegacySampler {
   uint32_t addressU, addressV, addressW;
   uint32_t magFilter, minFilter, mipFilter;
   uint32_t borderColor; // ARGB
   float lodBias;
   uint32_t maxMipLevel;
   uint32_t maxAnisotropy;
};
void Shim3D_BuildSamplerKey(const Shim3DLegacySampler *s, uint32_t surfaceFormat,
                            uint32_t surfaceDimension, uint32_t callerFlag, Shim3DSamplerKey *key);
void Shim3D_SamplerKeyToHost(const Shim3DSamplerKey *key, Shim3DSamplerDesc *out);
void *Shim3D_LookupSampler(LRUCache *samplerCache, const Shim3DLegacySampler *s,
                           uint32_t surfaceFormat, uint32_t surfaceDimension, uint32_t callerFlag);
LRUCache *Shim3DContext_SamplerCache(Shim3DContext *ctx);
// Before a legacy draw or clear: room for the draw's samplers and views.
void Shim3D_ReserveCacheEntries(Shim3DContext *ctx);
// A surface is being destroyed: its cached views go, marked as such.
void Shim3D_ForgetViewsOfSurface(uint32_t sid);
uint32_t Shim3D_BlendCacheCount(void);
uint32_t Shim3D_ViewCacheCount(void);
