// Surface dirty cache: what is known about the contents of every image (array
// slice, mip level) of every surface. A uniform surface keeps its state in its
// own `imageState` (0 clean, 1 rendered, 2 invalidated, 3 renamed, 4 zero);
// only a surface whose images differ takes one of 16384 tracking entries
// (indices above 4), or a deferred-update rectangle.
//
// Per-image state is kept for images with mip < 16, mip below the surface's
// mip count (`QSVGASurface_MipCount`) and slice below its array size; other
// images are refused and counted. A full table runs the cleanup once; when no
// entry frees up the surface stays as it was and the mark is counted as
// skipped.
#pragma once

#include <cstdint>

#include "lib/svga/svga3dFormatTypes.h"

struct QSVGASurface;

inline constexpr uint32_t SVGASDIRTY_ENTRIES = 16384;
inline constexpr uint32_t SVGASDIRTY_RESERVED = 5; // entries 0..4 stand for the uniform states
inline constexpr uint32_t SVGASDIRTY_MAX_MIPS = 16;
inline constexpr uint32_t SVGASDIRTY_UNKNOWN = 5;  // GetImageState of an untracked image

enum : uint32_t {
   SVGASDIRTY_CLEAN = 0,
   SVGASDIRTY_RENDERED = 1,
   SVGASDIRTY_INVALIDATED = 2,
   SVGASDIRTY_RENAMED = 3,
   SVGASDIRTY_ZERO = 4,
};

enum : uint8_t {
   SVGASDIRTY_KIND_FREE = 0,
   SVGASDIRTY_KIND_INLINE = 1, // up to two slices inline
   SVGASDIRTY_KIND_ARRAY = 2,  // one word per slice, pool SVGASDirtyCache
   SVGASDIRTY_KIND_DEFERRED = 3,
};

// Cache modes: 0 no per-image tracking kept at cleanup, 1 normal, 2 rendered
// marks whole surfaces.
enum : uint32_t { SVGASDIRTY_MODE_NOTRACKING = 0, SVGASDIRTY_MODE_NORMAL = 1, SVGASDIRTY_MODE_WHOLE = 2 };

struct SVGASDirtyRect {
   uint32_t x, y, width, height;
};

void SVGASDirtyCache_Init(void);
void SVGASDirtyCache_Exit(void);
void SVGASDirtyCache_SetMode(uint32_t mode);
uint32_t SVGASDirtyCache_GetImageState(const QSVGASurface *surface, uint32_t slice, uint32_t mip);
void SVGASDirtyCache_SetFully(QSVGASurface *surface, uint32_t state);
void SVGASDirtyCache_Untrack(QSVGASurface *surface);
bool SVGASDirtyCache_IsFully(const QSVGASurface *surface, uint32_t state);
bool SVGASDirtyCache_HasImageIn(const QSVGASurface *surface, uint32_t state);
bool SVGASDirtyCache_IsFullyClean(const QSVGASurface *surface);
// FALSE when the image is refused or the mark had to be skipped.
bool SVGASDirtyCache_SetImageState(QSVGASurface *surface, uint32_t slice, uint32_t mip,
                                   uint32_t state);
// FALSE when the update had to be skipped (full table).
bool SVGASDirtyCache_DeferUpdate(QSVGASurface *surface, const SVGASDirtyRect &rect);
void SVGASDirtyCache_ClearRenamed(QSVGASurface *surface);
bool SVGASDirtyCache_IsDeferred(const QSVGASurface *surface);
void SVGASDirtyCache_GetDeferredBox(SVGA3dBox *box, const QSVGASurface *surface);
bool SVGASDirtyCache_TooFull(void);
void SVGASDirtyCache_Cleanup(void);

// Tracked surfaces in index order: FALSE when there are no more.
bool SVGASDirtyCache_FirstTracked(uint32_t *sid, uint32_t *cursor);
bool SVGASDirtyCache_NextTracked(uint32_t *sid, uint32_t *cursor);

// Figures for tests and statistics.
uint32_t SVGASDirtyCache_EntryCount(void);
uint32_t SVGASDirtyCache_ArrayBytes(void);
uint32_t SVGASDirtyCache_Mode(void);
bool SVGASDirtyCache_IsInitialised(void);
