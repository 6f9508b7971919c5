// The render-ops interface: the one table of 124 operation pointers through
// which everything above the renderer reaches it.
//
// The slot list below is the single source of the table: it yields the
// struct, the slot names used in logs and statistics, and the per-slot
// calling kind used by the call functions (public/qelRenderOpsCall.h).
// A NULL slot means the renderer has no such operation; callers that may meet
// a renderer without it test the entry first, all others call it unchecked.
//
// Argument conventions:
//  - a surface image is {renderer surface id, face, mip level};
//  - operations that take a context record receive the renderer context id,
//    the state record and the dirty record, in that order, ahead of the
//    command's own values; the renderer keeps no pointer to them;
//  - DX define operations of views, layouts, state objects, shaders and
//    stream output return the new renderer id, -1 when it could not be made.
// Where the command's field order decided a slot's arguments, the note beside
// the slot says so; "assumed" marks a slot whose argument list no caller of
// this layer fixes yet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/svga/svga3dFormatTypes.h"
#include "public/qel3dContext.h"

struct QELRenderOpsCaps; // filled by Start; defined with the basic renderer
struct QELRenderOpsSurface; // a surface row of the layer (public/qelRenderOpsState.h)

struct QELRenderOpsImage {
   uint32_t sid;
   uint32_t face;
   uint32_t mip;
};
static_assert(sizeof(QELRenderOpsImage) == 12);

// Boxes are the SVGA3D box {x, y, z, w, h, d} and copy box (destination box,
// then source origin).
using QELRenderOpsBox = SVGA3dBox;
using QELRenderOpsCopyBox = SVGA3dBltBox;
static_assert(sizeof(QELRenderOpsBox) == 24 && sizeof(QELRenderOpsCopyBox) == 36);

struct QELRenderOpsRect {
   uint32_t x, y, w, h;
};

struct QELRenderOpsSignedRect {
   int32_t left, top, right, bottom;
};

// Host-memory side of an upload or download. The memory holds the box at its
// origin with the given pitches; sizeInBytes is the size the caller vouches
// for, which the layer checks against what the box needs.
struct QELRenderOpsTransfer {
   QELRenderOpsBox box;
   void *memory;
   uint32_t sizeInBytes;
   uint32_t rowPitch;
   uint32_t slicePitch;
   uint32_t format; // format of the host data (may differ from the surface's)
};
static_assert(offsetof(QELRenderOpsTransfer, memory) == 24);
static_assert(sizeof(QELRenderOpsTransfer) == 48);

// Map flags.
enum : uint32_t {
   QELRO_MAP_READ = 0x1,
   QELRO_MAP_WRITE = 0x2,
   QELRO_MAP_NOWAIT = 0x4, // "Unsync" in the statistics
   QELRO_MAP_DISCARD = 0x8,
};

// Filled by the layer, completed by the renderer's MapSurfaceBox. Owned by the
// caller, normally on its stack.
struct QELRenderOpsMapping {
   QELRenderOpsImage image;
   QELRenderOpsBox box;
   int32_t asyncBufferId; // -1 for a surface mapping
   uint32_t flags;
   uint32_t format;
   uint32_t width, height, depth;
   uint32_t rowPitch;
   uint32_t slicePitch;
   void *data;
};

// Video-blit descriptors in renderer form (the wire forms and their
// conversions are in public/svga3dVideoBlt.h and public/qelRenderOpsUtil.h).
struct QELRenderOpsVideoImage {
   uint32_t sid;
   uint32_t mipLevel;
   uint32_t firstLayer;
   uint32_t layerCount;
};

struct QELRenderOpsVideoBltOutput {
   uint8_t pointSample; // the first byte
   uint8_t secondByte;
   float background[4];
   uint32_t optionWord;
   QELRenderOpsBox targetRect;
   uint32_t field32;
   uint8_t fieldByte;
   uint64_t field64;
   uint32_t finalField;
};

struct QELRenderOpsVideoBltStream {
   uint32_t word0, word1; // filled by the command handler, not read by the renderer
   QELRenderOpsVideoImage source;
   QELRenderOpsBox srcRect;
   QELRenderOpsBox dstRect;
   uint8_t rotation; // quarter turns 0..3
   uint8_t option;
   uint32_t optionWord;
   uint8_t params[16];
   uint16_t field16;
   uint8_t lastByte;
};

// Calling kinds (the fourth column of the slot list).
enum : uint32_t {
   QELRO_KIND_PLAIN = 0,
   QELRO_KIND_DRAW = 0x1,  // counts DrawWithoutUpload and sets draw-since-upload
   QELRO_KIND_PREDX = 0x2, // pre-DX records: count dirty bits before, clear after
   QELRO_KIND_DX = 0x4,    // DX records: clear the dirty record after
};

#define QELRO_CTX int32_t cid, QEL3dContext *ctx, QEL3dContextDirty *dirty
#define QELRO_DXCTX int32_t cid, QEL3dDXContext *ctx, QEL3dDXContextDirty *dirty
#define QELRO_IMG const QELRenderOpsImage *
#define QELRO_BOX const QELRenderOpsBox *
#define QELRO_CBOX const QELRenderOpsCopyBox *

// X(slot, Name, Result, Kind, (parameters))
#define QELRENDEROPS_SLOTS(X)                                                                      \
   X(0, Start, bool, QELRO_KIND_PLAIN, (QELRenderOpsCaps * caps))                                 \
   X(1, Stop, void, QELRO_KIND_PLAIN, (void))                                                     \
   X(2, QueryQELCap, bool, QELRO_KIND_PLAIN, (uint32_t cap))                                      \
   X(3, DebugMarker, void, QELRO_KIND_PLAIN, (const char *text))                                  \
   X(4, InsertFenceAndFlush, uint64_t, QELRO_KIND_PLAIN, (void))                                  \
   X(5, SyncToFence, void, QELRO_KIND_PLAIN, (uint64_t fence))                                    \
   X(6, HasFencePassed, bool, QELRO_KIND_PLAIN, (uint64_t fence))                                 \
   X(7, Reserved7, void, QELRO_KIND_PLAIN, (void))                                                \
   /* width and height travel as one value, width in the low half */                              \
   X(8, DefineSurface, void, QELRO_KIND_PLAIN,                                                    \
     (uint32_t sid, uint16_t bindFlags, uint32_t usage, uint32_t dimension, uint16_t miscFlags,   \
      uint32_t surfaceType, uint32_t format, uint32_t mipLevels, uint32_t sampleCount,            \
      uint32_t msPattern, uint32_t qualityLevel, uint64_t widthHeight, uint32_t depth,            \
      uint32_t arraySize, uint32_t bufferByteStride))                                             \
   X(9, DestroySurface, void, QELRO_KIND_PLAIN,                                                   \
     (uint32_t sid, uint32_t sidAgain, uint32_t surfaceType, uint32_t format))                    \
   X(10, InitSurfaceContent, void, QELRO_KIND_PLAIN, (uint32_t rendererSid, uint32_t guestSid))   \
   X(11, ZeroSurface, void, QELRO_KIND_PLAIN, (uint32_t rendererSid, uint32_t guestSid))          \
   /* assumed: the image to fill */                                                               \
   X(12, DebugFill, void, QELRO_KIND_PLAIN, (QELRO_IMG image))                                    \
   X(13, BasicSurfaceCopy, void, QELRO_KIND_PLAIN, (QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box)) \
   X(14, SurfaceCopy, void, QELRO_KIND_PLAIN, (QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box))     \
   X(15, IntraSurfaceCopy, void, QELRO_KIND_PLAIN, (QELRO_IMG image, QELRO_CBOX box))             \
   /* rectangles as corners {x, y, x + w, y + h} */                                               \
   X(16, BasicStretchBlt, void, QELRO_KIND_PLAIN,                                                 \
     (QELRO_IMG src, QELRO_IMG dst, const QELRenderOpsSignedRect *srcCorners,                    \
      const QELRenderOpsSignedRect *dstCorners, uint32_t mode))                                   \
   /* assumed: boxes and the filter mode */                                                       \
   X(17, StretchBlt, void, QELRO_KIND_PLAIN,                                                      \
     (QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox, uint32_t mode))           \
   X(18, WindowScale, void, QELRO_KIND_PLAIN,                                                     \
     (QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox,                           \
      const QELRenderOpsSignedRect *scissor))                                                     \
   /* area: the command's 24-byte area description */                                            \
   X(19, PaletteBlt, void, QELRO_KIND_PLAIN,                                                      \
     (QELRO_IMG src, QELRO_IMG palette, QELRO_IMG dst, const void *area))                         \
   X(20, BasicBitBlt, void, QELRO_KIND_PLAIN,                                                     \
     (QELRO_IMG src, QELRO_IMG dst, uint16_t logicOp, QELRO_CBOX box))                            \
   X(21, BasicColorFill, void, QELRO_KIND_PLAIN,                                                  \
     (QELRO_IMG dst, uint32_t color, const QELRenderOpsRect *rect, uint32_t arg3, uint32_t arg4)) \
   X(22, BasicAlphaBlend, void, QELRO_KIND_PLAIN,                                                 \
     (QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox))                          \
   X(23, BasicApplyColorKey, void, QELRO_KIND_PLAIN,                                              \
     (QELRO_IMG a, QELRO_IMG b, QELRO_IMG c, uint32_t value, uint64_t field8,                     \
      const uint8_t *field16))                                                                    \
   X(24, BasicApplyChangeMap, void, QELRO_KIND_PLAIN,                                             \
     (QELRO_IMG ref, QELRO_IMG cur, const void *region, int32_t kind, void *changeMap,            \
      uint32_t changeMapSize, uint32_t *resultLength, void *image, uint32_t imageSize,            \
      uint32_t pitch))                                                                            \
   X(25, UploadSysMemToSurface, void, QELRO_KIND_PLAIN,                                           \
     (QELRO_IMG image, uint32_t flags, const QELRenderOpsTransfer *transfer))                     \
   X(26, DownloadSurfaceToSysMem, void, QELRO_KIND_PLAIN,                                         \
     (QELRO_IMG image, const QELRenderOpsTransfer *transfer))                                     \
   /* multisample transfers move all samples of one image: (memory, size, image) */              \
   X(27, UploadSysMemToSurfaceMS, void, QELRO_KIND_PLAIN,                                         \
     (const void *memory, uint32_t size, QELRO_IMG image))                                        \
   X(28, DownloadSurfaceToSysMemMS, void, QELRO_KIND_PLAIN,                                       \
     (QELRO_IMG image, void *memory, uint32_t size))                                              \
   X(29, MapSurfaceBox, void, QELRO_KIND_PLAIN, (QELRenderOpsMapping * mapping))                  \
   X(30, UnmapSurfaceBox, void, QELRO_KIND_PLAIN, (QELRenderOpsMapping * mapping))                \
   X(31, BeginRawUpload, void, QELRO_KIND_PLAIN, (QELRenderOpsMapping * mapping))                 \
   X(32, EndRawUpload, void, QELRO_KIND_PLAIN, (QELRenderOpsMapping * mapping, uint64_t value))   \
   /* assumed: the handle is taken from this layer's surface id slab by the renderer */          \
   X(33, DefineSharedSurfaceHandle, int32_t, QELRO_KIND_PLAIN,                                    \
     (uint32_t width, uint32_t height, uint32_t format))                                          \
   X(34, DestroySharedSurfaceHandle, void, QELRO_KIND_PLAIN, (uint32_t sharedId))                 \
   X(35, BlitSharedSurfaceToSurface, void, QELRO_KIND_PLAIN,                                      \
     (uint32_t sharedId, uint32_t rendererSid))                                                   \
   X(36, BlitSurfaceToSharedSurface, void, QELRO_KIND_PLAIN,                                      \
     (uint32_t rendererSid, uint32_t sharedId))                                                   \
   X(37, IsSharedSurfaceReady, bool, QELRO_KIND_PLAIN, (uint32_t sharedId))                       \
   X(38, SyncToSharedSurfaceReady, void, QELRO_KIND_PLAIN, (uint32_t sharedId))                   \
   X(39, DefineContext, int32_t, QELRO_KIND_PLAIN, (bool dx))                                     \
   X(40, DestroyContext, void, QELRO_KIND_PLAIN, (int32_t cid))                                   \
   X(41, DefineShader, void, QELRO_KIND_PLAIN,                                                    \
     (int32_t cid, uint32_t shaderId, uint32_t typeMinus1, uint32_t tokenBytes,                   \
      const uint32_t *tokens))                                                                    \
   X(42, DestroyShader, void, QELRO_KIND_PLAIN,                                                   \
     (int32_t cid, uint32_t shaderId, uint32_t typeMinus1))                                       \
   /* assumed: surface and filter */                                                              \
   X(43, GenerateMipmaps, void, QELRO_KIND_PLAIN, (uint32_t rendererSid, uint32_t filter))        \
   X(44, DrawPrimitives, void, QELRO_KIND_DRAW | QELRO_KIND_PREDX,                                \
     (QELRO_CTX, uint32_t numDecls, const void *decls, bool transformed,                          \
      const uint32_t *divisors, uint32_t numRanges, const void *ranges))                          \
   X(45, Clear, void, QELRO_KIND_PREDX,                                                           \
     (QELRO_CTX, uint32_t flags, uint32_t color, float depth, uint32_t stencil,                   \
      uint32_t numRects, const QELRenderOpsRect *rects))                                          \
   X(46, DefineQuery, int32_t, QELRO_KIND_PLAIN,                                                  \
     (int32_t cid, uint32_t type, uint32_t flags, void *result))                                  \
   X(47, BeginQuery, void, QELRO_KIND_PLAIN, (int32_t queryId))                                   \
   X(48, EndQuery, void, QELRO_KIND_PLAIN, (int32_t queryId))                                     \
   X(49, GetQueryResult, void, QELRO_KIND_PLAIN, (int32_t queryId, void *result))                 \
   X(50, DestroyQuery, void, QELRO_KIND_PLAIN, (int32_t queryId))                                 \
   /* the command's 16-bit logic op and 16-bit ROP3 code */                                     \
   X(51, LogicOpsBitBlt, void, QELRO_KIND_PLAIN,                                                  \
     (QELRO_IMG src, QELRO_IMG dst, uint16_t logicOp, uint16_t rop3, QELRO_CBOX box))             \
   /* the clip box may be NULL (the command passes none) */                                      \
   X(52, LogicOpsTransBlt, void, QELRO_KIND_PLAIN,                                                \
     (QELRO_IMG src, QELRO_IMG dst, uint32_t color, uint32_t flags, QELRO_BOX srcBox,             \
      QELRO_BOX dstBox, QELRO_BOX clip))                                                          \
   /* mode: the command's logic-op word */                                                        \
   X(53, LogicOpsStretchBlt, void, QELRO_KIND_PLAIN,                                              \
     (QELRO_IMG src, QELRO_IMG dst, uint32_t mode, QELRO_BOX srcBox, QELRO_BOX dstBox,            \
      QELRO_BOX clip))                                                                            \
   X(54, LogicOpsColorFill, void, QELRO_KIND_PLAIN,                                               \
     (QELRO_IMG dst, uint32_t color, uint16_t logicOp, uint16_t rop3,                            \
      const QELRenderOpsRect *rect))                                                              \
   X(55, LogicOpsAlphaBlend, void, QELRO_KIND_PLAIN,                                              \
     (QELRO_IMG src, QELRO_IMG dst, uint32_t alpha, uint32_t flags, QELRO_BOX srcBox,             \
      QELRO_BOX dstBox, QELRO_BOX clipBox))                                                       \
   /* the command's fields in order, with one box; gamma -1 for none */                          \
   X(56, LogicOpsClearTypeBlend, void, QELRO_KIND_PLAIN,                                          \
     (QELRO_IMG tmp, QELRO_IMG dst, QELRO_IMG gammaImage, QELRO_IMG alphaImage, int32_t gamma,   \
      uint32_t color, uint32_t color2, int32_t alphaOffsetX, int32_t alphaOffsetY,                \
      QELRO_BOX box))                                                                             \
   X(57, DXDraw, void, QELRO_KIND_DRAW | QELRO_KIND_DX,                                           \
     (QELRO_DXCTX, uint32_t vertexCount, uint32_t startVertex))                                   \
   X(58, DXDrawIndexed, void, QELRO_KIND_DRAW | QELRO_KIND_DX,                                    \
     (QELRO_DXCTX, uint32_t indexCount, uint32_t startIndex, int32_t baseVertex))                 \
   X(59, DXDrawInstanced, void, QELRO_KIND_DRAW | QELRO_KIND_DX,                                  \
     (QELRO_DXCTX, uint32_t vertexCountPerInstance, uint32_t instanceCount,                       \
      uint32_t startVertex, uint32_t startInstance))                                              \
   X(60, DXDrawInstancedIndirect, void, QELRO_KIND_DRAW | QELRO_KIND_DX,                          \
     (QELRO_DXCTX, uint32_t argsSid, uint32_t byteOffset))                                        \
   X(61, DXDrawIndexedInstanced, void, QELRO_KIND_DRAW | QELRO_KIND_DX,                           \
     (QELRO_DXCTX, uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndex,   \
      int32_t baseVertex, uint32_t startInstance))                                                \
   X(62, DXDrawIndexedInstancedIndirect, void, QELRO_KIND_DRAW | QELRO_KIND_DX,                   \
     (QELRO_DXCTX, uint32_t argsSid, uint32_t byteOffset))                                        \
   X(63, DXDrawAuto, void, QELRO_KIND_DRAW | QELRO_KIND_DX, (QELRO_DXCTX))                        \
   X(64, DXDispatch, void, QELRO_KIND_DX,                                                         \
     (QELRO_DXCTX, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ))                         \
   X(65, DXDispatchIndirect, void, QELRO_KIND_DX,                                                 \
     (QELRO_DXCTX, uint32_t argsSid, uint32_t byteOffset))                                        \
   X(66, DXSetMinLOD, void, QELRO_KIND_PLAIN,                                                     \
     (uint32_t rendererSid, uint32_t guestSid, float minLOD))                                     \
   X(67, DXClearRenderTargetView, void, QELRO_KIND_DX,                                            \
     (QELRO_DXCTX, int32_t viewId, const float *rgba))                                            \
   X(68, DXClearRenderTargetViewBox, void, QELRO_KIND_DX,                                         \
     (QELRO_DXCTX, int32_t viewId, QELRO_BOX box, const float *rgba))                             \
   X(69, DXClearDepthStencilView, void, QELRO_KIND_DX,                                            \
     (QELRO_DXCTX, uint16_t flags, uint16_t stencil, int32_t viewId, float depth))                \
   X(70, DXClearUAViewUint, void, QELRO_KIND_DX,                                                  \
     (QELRO_DXCTX, int32_t viewId, const uint32_t *value))                                        \
   X(71, DXClearUAViewFloat, void, QELRO_KIND_DX,                                                 \
     (QELRO_DXCTX, int32_t viewId, const float *value))                                           \
   X(72, DXClearUAViewBox, void, QELRO_KIND_DX,                                                   \
     (QELRO_DXCTX, int32_t viewId, QELRO_BOX box, const uint32_t *value))                         \
   X(73, DXSetStructureCount, void, QELRO_KIND_PLAIN, (int32_t viewId, uint32_t count))           \
   X(74, DXCopyStructureCount, void, QELRO_KIND_PLAIN,                                            \
     (int32_t viewId, uint32_t destSid, uint32_t destByteOffset))                                 \
   /* assumed: view and the word that receives the count */                                      \
   X(75, DXReadbackStructureCount, void, QELRO_KIND_PLAIN, (int32_t viewId, uint32_t *count))     \
   X(76, DXPredCopyRegion, void, QELRO_KIND_PLAIN,                                                \
     (QELRO_DXCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box, bool overlap))                   \
   X(77, DXCopyRegion, void, QELRO_KIND_PLAIN, (QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box))    \
   X(78, DXPredCopy, void, QELRO_KIND_PLAIN, (QELRO_DXCTX, uint32_t srcSid, uint32_t dstSid))     \
   X(79, DXPredConvertRegion, void, QELRO_KIND_PLAIN,                                             \
     (QELRO_DXCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox))             \
   X(80, DXPredConvert, void, QELRO_KIND_PLAIN, (QELRO_DXCTX, uint32_t srcSid, uint32_t dstSid))  \
   X(81, DXResolveCopy, void, QELRO_KIND_PLAIN,                                                   \
     (QELRO_IMG src, QELRO_IMG dst, uint32_t copyFormat))                                         \
   X(82, DXPredResolveCopy, void, QELRO_KIND_PLAIN,                                               \
     (QELRO_DXCTX, QELRO_IMG src, QELRO_IMG dst, uint32_t copyFormat))                            \
   /* no context: the present blit belongs to no DX context */                                    \
   X(83, DXPresentBlt, void, QELRO_KIND_PLAIN,                                                    \
     (QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox, uint32_t mode))           \
   X(84, DXGenMips, void, QELRO_KIND_PLAIN, (QELRO_DXCTX, int32_t shaderResourceViewId))          \
   X(85, DXTransferFromBuffer, void, QELRO_KIND_PLAIN,                                            \
     (uint32_t srcSid, uint32_t srcOffset, uint32_t srcPitch, uint32_t srcSlicePitch,             \
      QELRO_IMG dst, QELRO_BOX box))                                                              \
   X(86, DXPredTransferFromBuffer, void, QELRO_KIND_DX,                                           \
     (QELRO_DXCTX, uint32_t srcSid, uint32_t srcOffset, uint32_t srcPitch,                        \
      uint32_t srcSlicePitch, QELRO_IMG dst, QELRO_BOX box))                                      \
   /* views: the renderer id of the surface and the view description */                          \
   X(87, DXDefineShaderResourceView, int32_t, QELRO_KIND_PLAIN,                                   \
     (uint32_t rendererSid, const void *desc))                                                    \
   X(88, DXDestroyShaderResourceView, void, QELRO_KIND_PLAIN, (int32_t id))                       \
   X(89, DXDefineRenderTargetView, int32_t, QELRO_KIND_PLAIN,                                     \
     (uint32_t rendererSid, const void *desc))                                                    \
   X(90, DXDestroyRenderTargetView, void, QELRO_KIND_PLAIN, (int32_t id))                         \
   X(91, DXDefineDepthStencilView, int32_t, QELRO_KIND_PLAIN,                                     \
     (uint32_t rendererSid, const void *desc))                                                    \
   X(92, DXDestroyDepthStencilView, void, QELRO_KIND_PLAIN, (int32_t id))                         \
   X(93, DXDefineUAView, int32_t, QELRO_KIND_PLAIN, (uint32_t rendererSid, const void *desc))     \
   X(94, DXDestroyUAView, void, QELRO_KIND_PLAIN, (int32_t id))                                   \
   X(95, DXDefineElementLayout, int32_t, QELRO_KIND_PLAIN,                                        \
     (uint32_t numElements, const void *elements))                                                \
   X(96, DXDestroyElementLayout, void, QELRO_KIND_PLAIN, (int32_t id))                            \
   X(97, DXDefineBlendState, int32_t, QELRO_KIND_PLAIN, (const void *desc))                       \
   X(98, DXDestroyBlendState, void, QELRO_KIND_PLAIN, (int32_t id))                               \
   X(99, DXDefineDepthStencilState, int32_t, QELRO_KIND_PLAIN, (const void *desc))                \
   X(100, DXDestroyDepthStencilState, void, QELRO_KIND_PLAIN, (int32_t id))                       \
   X(101, DXDefineRasterizerState, int32_t, QELRO_KIND_PLAIN, (const void *desc))                 \
   X(102, DXDestroyRasterizerState, void, QELRO_KIND_PLAIN, (int32_t id))                         \
   X(103, DXDefineSamplerState, int32_t, QELRO_KIND_PLAIN, (const void *desc))                    \
   X(104, DXDestroySamplerState, void, QELRO_KIND_PLAIN, (int32_t id))                            \
   X(105, DXDefineShader, int32_t, QELRO_KIND_PLAIN,                                              \
     (uint32_t typeMinus1, uint32_t byteCodeLength, const uint32_t *byteCode))                    \
   X(106, DXDestroyShader, void, QELRO_KIND_PLAIN, (int32_t id))                                  \
   X(107, DXDefineStreamOutput, int32_t, QELRO_KIND_PLAIN, (const void *desc))                    \
   X(108, DXDestroyStreamOutput, void, QELRO_KIND_PLAIN, (int32_t id))                            \
   /* assumed: the surface and its stream-output offset */                                       \
   X(109, DXSOSetOffset, void, QELRO_KIND_PLAIN, (uint32_t rendererSid, uint32_t offset))         \
   X(110, DXSOGetOffset, uint32_t, QELRO_KIND_PLAIN, (uint32_t rendererSid))                      \
   X(111, VideoBlt, void, QELRO_KIND_PLAIN,                                                       \
     (const QELRenderOpsVideoImage *dst, uint32_t passOn, const QELRenderOpsVideoBltOutput *out,  \
      uint32_t streamCount, const QELRenderOpsVideoBltStream *streams))                           \
   /* the command handler's order (image, box, colour) */                                        \
   X(112, ClearVideoBox, void, QELRO_KIND_PLAIN,                                                  \
     (const QELRenderOpsVideoImage *dst, QELRO_BOX box, uint32_t color))                          \
   /* mode: the staging surface's type (the replay passes QEL3D_SURFACE_TYPE_REPLAY); spec: the  */ \
   /* source surface's row                                                                       */ \
   X(113, DefineAsyncBuffer, void, QELRO_KIND_PLAIN,                                              \
     (uint32_t asyncId, uint32_t rendererSid, uint32_t mode, const QELRenderOpsSurface *spec)) \
   X(114, DestroyAsyncBuffer, void, QELRO_KIND_PLAIN, (uint32_t asyncId, uint32_t rendererSid))   \
   /* assumed: the box; the layer passes NULL (the whole surface) */                              \
   X(115, AsyncReadback, void, QELRO_KIND_PLAIN,                                                  \
     (uint32_t asyncId, uint32_t rendererSid, QELRO_BOX box))                                     \
   X(116, MapAsyncBuffer, void, QELRO_KIND_PLAIN,                                                 \
     (uint32_t asyncId, uint32_t rendererSid, QELRenderOpsMapping * mapping))                     \
   X(117, UnmapAsyncBuffer, void, QELRO_KIND_PLAIN,                                               \
     (uint32_t asyncId, uint32_t rendererSid, QELRenderOpsMapping * mapping))                     \
   X(118, InvalidateAsyncBuffer, void, QELRO_KIND_PLAIN, (uint32_t asyncId, uint32_t rendererSid)) \
   /* assumed: the machine-learning slots stop the process in every table */                     \
   X(119, MLDefineTensorView, int32_t, QELRO_KIND_PLAIN, (const void *desc))                      \
   X(120, MLDestroyTensorView, void, QELRO_KIND_PLAIN, (int32_t id))                              \
   X(121, MLDefineGraph, int32_t, QELRO_KIND_PLAIN, (const void *graph, uint32_t size))           \
   X(122, MLDestroyGraph, void, QELRO_KIND_PLAIN, (int32_t id))                                   \
   X(123, MLRunGraph, void, QELRO_KIND_PLAIN, (int32_t graphId, const void *bindings))

inline constexpr uint32_t QELRENDEROPS_NUM_SLOTS = 124;

#define QELRO_DECLARE_TYPE(slot, name, ret, kind, params) using QELRenderOps_##name##Fn = ret(*) params;
QELRENDEROPS_SLOTS(QELRO_DECLARE_TYPE)
#undef QELRO_DECLARE_TYPE

struct QELRenderOps {
#define QELRO_DECLARE_MEMBER(slot, name, ret, kind, params) QELRenderOps_##name##Fn name;
   QELRENDEROPS_SLOTS(QELRO_DECLARE_MEMBER)
#undef QELRO_DECLARE_MEMBER
};

static_assert(sizeof(QELRenderOps) == QELRENDEROPS_NUM_SLOTS * 8);
#define QELRO_CHECK_SLOT(slot, name, ret, kind, params)                                            \
   static_assert(offsetof(QELRenderOps, name) == (slot) * 8, "slot " #slot " " #name);
QELRENDEROPS_SLOTS(QELRO_CHECK_SLOT)
#undef QELRO_CHECK_SLOT

// Slot numbers by name: QELRO_SLOT_DXDraw == 57.
enum QELRenderOpsSlot : uint32_t {
#define QELRO_SLOT_ENUM(slot, name, ret, kind, params) QELRO_SLOT_##name = slot,
   QELRENDEROPS_SLOTS(QELRO_SLOT_ENUM)
#undef QELRO_SLOT_ENUM
};

// Calling kind of each slot, indexed by slot.
inline constexpr uint32_t QELRenderOpsSlotKind[QELRENDEROPS_NUM_SLOTS] = {
#define QELRO_SLOT_KIND(slot, name, ret, kind, params) kind,
   QELRENDEROPS_SLOTS(QELRO_SLOT_KIND)
#undef QELRO_SLOT_KIND
};

// "DXDraw" for slot 57; "UNKNOWN" beyond the table.
const char *QELRenderOps_SlotName(uint32_t slot);
