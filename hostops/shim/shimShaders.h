// Shim3D's internal shaders and the video blit's conversion cache, as start
// and stop use them. (The shader module itself is stubs/shimShadersStandin.cpp
// until it is built.)
#pragma once

#include <cstdint>

struct LRUCache;

inline constexpr uint32_t SHIM3D_QUAD_PS_COUNT = 28;

struct Shim3DInternalShaders {
   uint32_t quadVSId; // -1 = not made
   int32_t quadLayoutHandle;
   uint32_t quadPSIds[SHIM3D_QUAD_PS_COUNT];
   uint32_t quadVBSid;
};

// Marks every internal shader id, the layout handle and the vertex buffer unset (-1).
void Shim3DShaders_InitInternal(Shim3DInternalShaders *shaders);
// Creates the conversion cache of the video blit.
void Shim3DShaders_CreateConversionCache(LRUCache **cache);
// Destroys the internal shaders, the quad vertex buffer and the conversion cache.
void Shim3DShaders_DestroyInternal(Shim3DInternalShaders *shaders, LRUCache **conversionCache);
