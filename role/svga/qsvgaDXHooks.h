// The DX side of the surface and unload passes (role/svga/qsvgaDX.cpp), as
// the surface and legacy code call it.
#pragma once

#include <cstdint>

// Every DX binding of the sid gets renderer handle `handle` (-1 before an
// unload), and every view on the surface is unloaded.
void QSVGASurface_PropagateDXHandle(uint32_t sid, int32_t handle);
// Every DX binding of the sid is removed (surface destruction with unbinding).
void QSVGASurface_RemoveDXBindings(uint32_t sid);
// Unloads every DX object: views, element layouts, state objects, samplers,
// DX shaders, stream-output declarations, queries, DX contexts.
void SVGADX_UnloadAll(void);
// Clears validity bits on the current DX context.
void SVGA_ClearCurDXContextValidBits(uint32_t mask);
