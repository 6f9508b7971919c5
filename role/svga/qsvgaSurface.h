// Guest surfaces of the device model: the record kept per guest surface id in
// the table "SVGA3dSurfaceHT", its definition, loading into and unloading
// from the renderer, destruction, and keeping every context binding of the
// sid on the surface's current renderer handle.
//
// Everything here runs under glLock.
#pragma once

#include <cstdint>

#include "lib/svga/svga3dFormatTypes.h"
#include "lib/svga/svga3dSurface.h"

// SVGA3D surface flag bits read by the device model.
inline constexpr uint64_t QSVGA_SURFACE_CUBEMAP = 1ull << 0;
inline constexpr uint64_t QSVGA_SURFACE_AUTOGENMIPMAPS = 1ull << 10;
inline constexpr uint64_t QSVGA_SURFACE_INACTIVE = 1ull << 13;
inline constexpr uint64_t QSVGA_SURFACE_SCREENTARGET = 1ull << 16;
inline constexpr uint64_t QSVGA_SURFACE_BIND_SHADER_RESOURCE = 1ull << 23;
inline constexpr uint64_t QSVGA_SURFACE_BIND_RENDER_TARGET = 1ull << 24;
inline constexpr uint64_t QSVGA_SURFACE_BIND_DEPTH_STENCIL = 1ull << 25;
inline constexpr uint64_t QSVGA_SURFACE_BIND_STREAM_OUTPUT = 1ull << 26;
inline constexpr uint64_t QSVGA_SURFACE_STAGING_UPLOAD = 1ull << 27;
inline constexpr uint64_t QSVGA_SURFACE_STAGING_DOWNLOAD = 1ull << 28;
inline constexpr uint64_t QSVGA_SURFACE_MULTISAMPLE = 1ull << 32;
inline constexpr uint64_t QSVGA_SURFACE_BIND_UAVIEW = 1ull << 33;
inline constexpr uint64_t QSVGA_SURFACE_STAGING_COPY = 1ull << 40;
inline constexpr uint64_t QSVGA_SURFACE_LO_STAGING = 1ull << 43;

inline constexpr uint32_t QSVGA_BUFFER_FORMAT = 37;
inline constexpr uint32_t QSVGA_MAX_FORMAT = 153;

// bindState bits.
enum : uint32_t {
   QSVGA_BIND_LEGACY_RT = 0x1,       // a render target of at least one legacy context
   QSVGA_BIND_LEGACY_RT_MULTI = 0x2, // ... of more than one slot
   QSVGA_BIND_MINLOD = 0x4,          // a minimum LOD went to the renderer
};

// The definition that the surface-define commands build. The u32 fields of
// counts and sizes are wider than the record's, so that a value that does not
// fit its field is refused rather than truncated.
struct QSVGASurfaceDef {
   uint32_t format;
   uint32_t flagsLow;
   uint32_t numMipLevels;
   uint32_t multisampleCount;
   uint32_t autogenFilter;
   SVGA3dSize size;
   int32_t pitchMarker;      // -1 unless an explicit pitch is supplied
   uint32_t arraySize;
   uint32_t mobPitch;        // 0 from the define commands
   uint32_t flagsHigh;
   uint8_t multisamplePattern;
   uint8_t qualityLevel;
   uint32_t bufferByteStride;
   float minLOD;
};

struct QSVGASurface {
   uint32_t sid;
   int32_t rendererHandle; // -1 while not loaded
   uint64_t surfaceFlags;
   uint32_t bindState;
   uint32_t format;
   uint8_t autogenFilter;
   uint8_t numMipLevels;
   uint8_t multisampleCount;
   uint8_t multisamplePattern;
   uint8_t qualityLevel;
   uint16_t arraySize;
   uint16_t bufferByteStride;
   uint16_t imageState; // dirty-cache state 0..4, or the tracking entry above 4
   SVGA3dSize size;
   int32_t pitchMarker;
   uint32_t mobPitch;
   uint32_t surfaceBytes;
   uint32_t backingBytes;
   float minLOD;
   void *savedContents; // pool ReplayFifo, owned by the content save and restore
   uint8_t hasSOOffset;
   SVGA3dSOOffset soState;
};

QSVGASurface *QSVGASurface_Define(uint32_t sid, const QSVGASurfaceDef *def);
QSVGASurface *QSVGASurface_Lookup(uint32_t sid);
void QSVGASurface_Load(QSVGASurface *surface);
void QSVGASurface_Unload(QSVGASurface *surface);
void QSVGASurface_Destroy(QSVGASurface *surface, bool unbind);
void QSVGASurface_UnloadAll(void);
void QSVGASurface_DestroyAll(void);
void QSVGASurface_Invalidate(QSVGASurface *surface);
void QSVGASurface_InvalidateAll(void);
void QSVGA_SurfaceClearRTValidBits(QSVGASurface *surface);
QSVGASurface *QSVGASurface_GetActive(uint32_t sid);
bool QSVGASurface_CheckTextureState(uint32_t name, uint32_t value, bool rejectInactive,
                                    bool colorKeyCheck, bool mustExist);
uint64_t QSVGASurface_LoadedBytes(void);

// Mip levels the renderer holds: the full chain with automatic mipmaps,
// else the definition's count.
uint32_t QSVGASurface_MipCount(const QSVGASurface *surface);

// Legacy render-target bookkeeping of bindState bits 0 and 1.
void QSVGASurface_RecountBindState(QSVGASurface *surface);
void QSVGASurface_BindRenderTarget(QSVGASurface *surface);
void QSVGASurface_UnbindRenderTarget(QSVGASurface *surface);

// Hooks for every subresource the render and view code writes or reads; no
// effect.
inline void QSVGASurface_MarkRendered(QSVGASurface *, uint32_t, uint32_t) {}
inline void QSVGASurface_MarkRead(QSVGASurface *) {}
