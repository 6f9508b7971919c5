// The three fixed-function variant caches, as contexts use them.
#pragma once

#include <cstdint>

struct Shim3DContext;

void Shim3DVariants_CreateCaches(void);
void Shim3DVariants_DestroyCaches(void);
// The context became current: look its current VS, GS and PS variants up.
void Shim3DVariants_LookupCurrent(Shim3DContext *ctx);
// The context is being destroyed: drop every variant whose key carries its id.
void Shim3DVariants_ForgetContext(uint32_t cid);
// A guest pre-DX shader is destroyed: drop the pixel (or vertex) variants that use it.
void Shim3DVariants_DropGuestShader(Shim3DContext *ctx, uint32_t shaderId, bool pixel);
// Variants held by a stage's cache (VS 0, PS 1, GS 2).
uint32_t Shim3DVariants_Count(uint32_t stage);
