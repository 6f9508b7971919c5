// DX shaders, element layouts, blend, depth-stencil, rasterizer and sampler
// states and stream-output declarations: the DX objects a context binds by
// key without further surface references. All kinds share one lifecycle:
// define (the guest's description kept in the record), load (the kind's
// define render op), unload, destroy, unload-all and the eviction stops.
//
// Keys are DX object keys ((context id << 16) | object id). A define that
// fails a gate returns NULL, counts SVGA_ErrorDriver, allocates nothing and
// makes no render op; a define of a live key destroys the old object first.
#pragma once

#include <cstdint>

#include "public/qelDXDesc.h"
#include "role/svga/svgaObjectCache.h"

template <typename Desc> struct SVGADXStateObject {
   uint32_t key;
   uint32_t id;        // the key again
   int32_t rendererId; // -1 while not loaded
   Desc desc;
};

using SVGADXElementLayout = SVGADXStateObject<QELDXElementLayoutDesc>;
using SVGADXBlendState = SVGADXStateObject<QELDXBlendStateDesc>;
using SVGADXDepthStencil = SVGADXStateObject<QELDXDepthStencilStateDesc>;
using SVGADXRasterizerState = SVGADXStateObject<QELDXRasterizerStateDesc>;
using SVGADXSampler = SVGADXStateObject<QELDXSamplerStateDesc>;
using SVGADXStreamOut = SVGADXStateObject<QELDXStreamOutputDesc>;

struct SVGADXShader {
   uint32_t cid;       // the owning DX context id
   uint32_t key;
   int32_t rendererId; // -1 while not loaded
   uint32_t type;      // 1 vertex .. 6 compute
   uint32_t byteSize;
   uint32_t *byteCode; // pool SVGADXShaderText, owned by the record
};

// Creates the seven tables (called by SVGADX_InitTables); before the tables
// go, the blocks that records still own are given back.
void SVGADX_InitObjectTables(void);
void SVGADX_ReleaseObjectBlocks(void);

#define SVGADX_DECLARE_KIND(K, Record, DescArg)                                                  \
   Record *SVGA_DefineDX##K(uint32_t key, DescArg);                                              \
   Record *SVGA_LookupDX##K(uint32_t key);                                                       \
   void SVGA_LoadDX##K(Record *object);                                                          \
   bool SVGA_TryLoadDX##K(Record *object);                                                       \
   void SVGA_UnloadDX##K(Record *object);                                                        \
   void SVGA_DestroyDX##K(Record *object);                                                       \
   void SVGA_UnloadAllDX##K(void);                                                               \
   void SVGA_EvictAllDX##K(void);

SVGADX_DECLARE_KIND(ElementLayout, SVGADXElementLayout, const QELDXElementLayoutDesc *desc)
SVGADX_DECLARE_KIND(BlendState, SVGADXBlendState, const QELDXBlendStateDesc *desc)
SVGADX_DECLARE_KIND(DepthStencil, SVGADXDepthStencil, const QELDXDepthStencilStateDesc *desc)
SVGADX_DECLARE_KIND(RasterizerState, SVGADXRasterizerState, const QELDXRasterizerStateDesc *desc)
SVGADX_DECLARE_KIND(Sampler, SVGADXSampler, const QELDXSamplerStateDesc *desc)
SVGADX_DECLARE_KIND(StreamOut, SVGADXStreamOut, const QELDXStreamOutputDesc *desc)
#undef SVGADX_DECLARE_KIND

// DX shaders: the byte code (size > 0) is copied into a block the record owns.
SVGADXShader *SVGA_DefineDXShader(uint32_t cid, uint32_t key, uint32_t type, const void *byteCode,
                                  uint32_t byteSize);
SVGADXShader *SVGA_LookupDXShader(uint32_t key);
void SVGA_LoadDXShader(SVGADXShader *shader);
// The load of a define command: FALSE when the renderer gives -1 (the record
// stays unloaded). The plain loads stop the process on -1: a renderer that
// cannot make again what it made before has failed.
bool SVGA_TryLoadDXShader(SVGADXShader *shader);
void SVGA_UnloadDXShader(SVGADXShader *shader);
void SVGA_DestroyDXShader(SVGADXShader *shader);
void SVGA_UnloadAllDXShader(void);
void SVGA_EvictAllDXShader(void);
// Stops the process when any shader of the context exists.
void SVGA_EvictAllDXShadersOnContext(uint32_t cid);
