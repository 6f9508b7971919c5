// DX views: render-target, depth-stencil, shader-resource and unordered-access
// views, each kind in its own table under DX object keys. A view's renderer
// object hangs on its surface's renderer surface: loading a view loads the
// surface first, and a change of the surface's renderer handle unloads the
// views on it. Unloading a view clears the matching validity bits of the
// context that owns it (key >> 16): RT 0x2, DS 0x4, SR 0x10, UA 0x20 | 0x20000.
//
// A view may outlive its surface (only views a context binds go with the
// surface); loading such a view makes no renderer view and counts
// SVGA_ErrorDriver until the sid is defined again.
#pragma once

#include <cstdint>

#include "public/qelDXDesc.h"

struct QSVGASurface;
struct SVGADXContext;

// Every view record: key, renderer id, viewed surface, then the description
// (which begins with the view's format and resource dimension).
template <typename Desc> struct SVGADXView {
   uint32_t key;
   int32_t rendererId; // -1 while not loaded
   uint32_t sid;
   Desc desc;
};

using SVGADXRTView = SVGADXView<QELDXRTViewDesc>;
using SVGADXDSView = SVGADXView<QELDXDSViewDesc>;
using SVGADXSRView = SVGADXView<QELDXSRViewDesc>;
using SVGADXUAView = SVGADXView<QELDXUAViewDesc>;

// Creates the four view tables (called by SVGADX_InitTables).
void SVGADX_InitViewTables(void);

// Define: a define that fails a gate returns NULL, counts SVGA_ErrorDriver and
// allocates nothing; a live key is destroyed first. Load: the surface first,
// then the kind's define render op (a renderer failure stops the process;
// the try forms below return it instead).
// Fetch and evict are not part of this device model: they stop the process
// (evict-all only when the table holds a view).
#define SVGADX_DECLARE_VIEW(K, Record, Desc)                                                     \
   Record *SVGA_DefineDX##K##View(uint32_t key, uint32_t sid, const Desc *desc);                 \
   Record *SVGA_LookupDX##K##View(uint32_t key);                                                 \
   void SVGA_UnloadDX##K##View(Record *view);                                                    \
   void SVGA_DestroyDX##K##View(Record *view);                                                   \
   void SVGA_UnloadAllDX##K##View(void);                                                         \
   void SVGA_FetchDX##K##View(uint32_t key);                                                     \
   void SVGA_EvictDX##K##View(Record *view);                                                     \
   void SVGA_EvictAllDX##K##View(void);

SVGADX_DECLARE_VIEW(RT, SVGADXRTView, QELDXRTViewDesc)
SVGADX_DECLARE_VIEW(DS, SVGADXDSView, QELDXDSViewDesc)
SVGADX_DECLARE_VIEW(SR, SVGADXSRView, QELDXSRViewDesc)
SVGADX_DECLARE_VIEW(UA, SVGADXUAView, QELDXUAViewDesc)
#undef SVGADX_DECLARE_VIEW

void SVGA_LoadDXRTView(SVGADXRTView *view);
void SVGA_LoadDXDSView(SVGADXDSView *view);
// True when this call created the renderer view.
bool SVGA_LoadDXSRView(SVGADXSRView *view);
void SVGA_LoadDXUAView(SVGADXUAView *view);
// The same loads for guest commands: a renderer that cannot make the view
// (or a surface that went away) gives false and leaves the view unloaded.
bool SVGA_TryLoadDXRTView(SVGADXRTView *view);
bool SVGA_TryLoadDXDSView(SVGADXDSView *view);
bool SVGA_TryLoadDXSRView(SVGADXSRView *view);
bool SVGA_TryLoadDXUAView(SVGADXUAView *view);

// Loads the view and gives its renderer id to the context's shader-resource
// slot (stage 1..6, slot 0..127; internal callers only), unless the view was
// loaded already and the slot holds its id.
void SVGA_LoadAndBindDXSRView(SVGADXSRView *view, SVGADXContext *context, uint32_t stage,
                              uint32_t slot);

// The resource dimension a view of the surface must have (QELDX_RESOURCE_*).
uint32_t SVGA_DXViewResourceType(const QSVGASurface *surface);

// The surface passes: every view of the sid in the view tables is unloaded
// (UA views only when the usable capabilities have shader model 5's word bit).
void SVGADX_UnloadViewsOnSurface(uint32_t sid);
