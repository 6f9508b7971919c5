// Shim3D's internal shaders: the quad vertex shader and its layout, the 28
// quad-blit pixel shaders, the quad vertex buffer and the video blit's
// conversion cache, with the routines that bind them for a blit. Everything is
// made on first use and released at stop.
#pragma once

#include <cstdint>

struct LRUCache;
struct Shim3DDrawState;
struct Shim3DDirtyState;
struct Shim3DElementLayout;
struct TARGIShadersConvertKey;

inline constexpr uint32_t SHIM3D_QUAD_PS_COUNT = 28;
inline constexpr uint32_t SHIM3D_CONVERSION_CACHE_SIZE = 64;
inline constexpr uint32_t SHIM3D_QUAD_VERTEX_STRIDE = 48;
inline constexpr uint32_t SHIM3D_QUAD_VB_BYTES = 4 * SHIM3D_QUAD_VERTEX_STRIDE;
inline constexpr uint32_t SHIM3D_TOPOLOGY_TRIANGLESTRIP = 5;

struct Shim3DInternalShaders {
   uint32_t quadVSId; // -1 = not made
   int32_t quadLayoutHandle; // -1 = not in the element-layout table
   uint32_t quadPSIds[SHIM3D_QUAD_PS_COUNT];
   uint32_t quadVBSid;
   Shim3DElementLayout *quadLayout; // NULL = not made
};

// Marks every internal shader id, the layout handle and the vertex buffer unset (-1).
void Shim3DShaders_InitInternal(Shim3DInternalShaders *shaders);
// Creates the conversion cache of the video blit.
void Shim3DShaders_CreateConversionCache(LRUCache **cache);
// Destroys the internal shaders, the quad vertex buffer and the conversion cache.
void Shim3DShaders_DestroyInternal(Shim3DInternalShaders *shaders, LRUCache **conversionCache);

// Binds the quad vertex shader and layout and the pixel shader of quad-blit
// type 0..27 (made on first use) into a draw state, marking only what changes.
// Types 8..27 also bind the quad vertex buffer; the depth and stencil copies
// set their depth and stencil states.
void Shim3DShaders_BindQuad(uint32_t type, Shim3DDrawState *state, Shim3DDirtyState *dirty);
// The same with the conversion pixel shader of the key (cached; the cache
// exists only with the video blitter).
void Shim3DShaders_BindConversion(const TARGIShadersConvertKey *key, Shim3DDrawState *state,
                                  Shim3DDirtyState *dirty);
// Unbinds the index buffer and binds the quad vertex buffer (made on first use).
void Shim3DShaders_BindQuadVertexBuffer(Shim3DDrawState *state, Shim3DDirtyState *dirty);
