// DX contexts and the DX table block of the device model.
//
// A DX context keeps the guest's binding ids beside the records the renderer
// reads (`QEL3dDXContext` with its dirty record). DX is enabled when the
// replay's host capabilities have DXCONTEXT; the walks over DX contexts do
// nothing otherwise. DX object keys are (owning DX context id << 16) | object id.
//
// Everything here runs under glLock.
#pragma once

#include <cstdint>

#include "public/qel3dContext.h"
#include "role/svga/svgaObjectCache.h"

inline constexpr uint32_t SVGADX_STAGE_SLOTS = 7; // index = shader type 1..6, 0 unused
inline constexpr uint32_t SVGADX_CONSTANT_BUFFERS = 16;
inline constexpr uint32_t SVGADX_SAMPLERS = 16;
inline constexpr uint32_t SVGADX_SRVIEWS = 128;
inline constexpr uint32_t SVGADX_VERTEX_BUFFERS = 32;
inline constexpr uint32_t SVGADX_RENDER_TARGETS = 8;
inline constexpr uint32_t SVGADX_UAVIEWS = 64;
inline constexpr uint32_t SVGADX_SOTARGETS = 4;
inline constexpr uint32_t SVGADX_MAX_ACTIVE_QUERIES = 64;
inline constexpr uint32_t SVGADX_COTABLES = 12;
inline constexpr uint32_t SVGADX_NO_ID = 0xFFFFFFFF;

// validBits: one bit per preparation step.
enum : uint32_t {
   SVGADX_VALID_CONTEXT = 0x1,
   SVGADX_VALID_RTVIEWS = 0x2,
   SVGADX_VALID_DSVIEW = 0x4,
   SVGADX_VALID_MULTISAMPLE = 0x8,
   SVGADX_VALID_SRVIEWS = 0x10,
   SVGADX_VALID_UAVIEWS = 0x20,
   SVGADX_VALID_INPUT = 0x40,
   SVGADX_VALID_BLEND = 0x80,
   SVGADX_VALID_DEPTHSTENCIL = 0x100,
   SVGADX_VALID_RASTERIZER = 0x200,
   SVGADX_VALID_SAMPLERS = 0x400,
   SVGADX_VALID_SHADERS = 0x800,
   SVGADX_VALID_STREAMOUT = 0x1000,
   SVGADX_VALID_QUERIES = 0x2000,
   SVGADX_VALID_PREDICATE = 0x4000,
   SVGADX_VALID_CONSTANTS = 0x8000,
   SVGADX_VALID_TOPOLOGY = 0x10000,
   SVGADX_VALID_CSUAVIEWS = 0x20000,
   SVGADX_VALID_CSSHADER = 0x40000,
};

struct SVGADXStageBindings {
   uint32_t shaderId;
   uint32_t constantBufferSids[SVGADX_CONSTANT_BUFFERS];
   uint32_t samplerIds[SVGADX_SAMPLERS];
   uint32_t shaderResourceViewIds[SVGADX_SRVIEWS];
};

struct SVGADXContext {
   uint32_t cid;
   int32_t rendererId; // -1 while not loaded
   uint32_t validBits;
   uint32_t shaderCheckStages;    // bit s: stage s must have its shader checked
   uint32_t constantBufferStages; // bit s: stage s has constant-buffer slots to resolve
   uint32_t constantBufferSlots[SVGADX_STAGE_SLOTS];
   QEL3dDXContextDirty dirty;
   QEL3dDXContext state;
   SVGADXStageBindings stages[SVGADX_STAGE_SLOTS];
   uint32_t shaderIfaceMobId;
   uint32_t shaderIfaceOffset;
   uint32_t elementLayoutId;
   uint32_t vertexBufferSids[SVGADX_VERTEX_BUFFERS];
   uint32_t indexBufferSid;
   uint32_t blendStateId;
   uint32_t depthStencilStateId;
   uint32_t rasterizerStateId;
   uint32_t depthStencilViewId;
   uint32_t renderTargetViewIds[SVGADX_RENDER_TARGETS];
   uint32_t uaViewIds[SVGADX_UAVIEWS];
   uint32_t csUAViewIds[SVGADX_UAVIEWS];
   uint32_t streamOutTargetSids[SVGADX_SOTARGETS];
   uint32_t streamOutId;
   uint32_t activeQueryCount;
   uint32_t activeQueryIds[SVGADX_MAX_ACTIVE_QUERIES];
   uint32_t predicationQueryId;
   uint8_t nonD16DepthBound;
   uint32_t cotableMobIds[SVGADX_COTABLES];
};

// The DX table block: the thirteen wrappers in the order of the DX rows of
// kSVGATables, the DX shader totals and the loaded-context count.
struct SVGADXTables {
   SVGAObjectCache caches[SVGA_NUM_DX_TABLES];
   uint32_t shaderCount[SVGADX_STAGE_SLOTS];
   uint32_t shaderBytes;
   uint32_t loadedContexts;
   uint8_t tablesMade;
};

extern SVGADXTables gSVGADX;

bool SVGADX_Enabled(void);
SVGAObjectCache *SVGADX_Cache(SVGATableId id);

// Creates the thirteen DX tables.
void SVGADX_InitTables(void);
void SVGADX_ExitTables(void);

SVGADXContext *SVGA_DefineDXContext(uint32_t cid);
SVGADXContext *SVGA_LookupDXContext(uint32_t cid);
void SVGA_LoadDXContext(SVGADXContext *context);
void SVGA_UnloadDXContext(SVGADXContext *context);
void SVGA_DestroyDXContext(SVGADXContext *context);
void SVGA_UnloadAllDXContexts(void);
// Contexts are never evicted to or fetched from guest memory: both stop the
// process when they would have work to do.
void SVGA_EvictAllDXContext(void);
void SVGA_FetchDXContext(uint32_t cid);

void SVGA_ClearAllDXContextValidBits(uint32_t mask);
// (SVGA_ClearCurDXContextValidBits: role/svga/qsvgaDXHooks.h)
bool SVGADX_NoContextHasValidBits(uint32_t mask);
// Clears validity bits on one context (with the stage and slot marks that
// the shader and constant-buffer bits carry).
void SVGADX_ClearContextValidBits(SVGADXContext *context, uint32_t mask);
// Marks every stage for its shader check and every constant-buffer slot.
void SVGADX_MarkAllForChecking(SVGADXContext *context);
// A new record of a table's kind took `key`: every context that still binds
// the key (redefined, or destroyed and defined again before a preparation
// saw it gone) marks those bindings changed and clears the step's validity
// bit, so its next preparation takes the new record to the draw.
void SVGADX_MarkRebound(SVGATableId table, uint32_t key);
// The renderer object `rendererId` of the table's kind was destroyed: every
// context whose renderer-side bindings still name it reads them as unbound
// (-1, marked changed), so no clear or draw hands the freed object on. The
// guest binding ids are left for the next preparation to find absent.
void SVGADX_ForgetRendererObject(SVGATableId table, int32_t rendererId);

// Binding setters; type is the shader type 1..6 (internal callers only).
void SVGADX_SetConstantBuffer(SVGADXContext *context, uint32_t type, uint32_t slot, int32_t handle,
                              uint32_t offset, uint32_t size);
void SVGADX_SetConstantBufferHandle(SVGADXContext *context, uint32_t type, uint32_t slot,
                                    int32_t handle);
void SVGADX_SetConstantBufferOffset(SVGADXContext *context, uint32_t type, uint32_t slot,
                                    uint32_t offset);
void SVGADX_SetShaderResourceHandle(SVGADXContext *context, uint32_t type, uint32_t slot,
                                    int32_t handle);

// The context's list of active queries, by query key.
bool SVGADX_AddActiveQuery(SVGADXContext *context, uint32_t key);
void SVGADX_RemoveActiveQuery(SVGADXContext *context, uint32_t key);
bool SVGADX_IsActiveQuery(uint32_t key, const SVGADXContext *context);

// Bytes per index of an index-buffer format; 0 for formats that are none.
uint32_t SVGADX_IndexSize(uint32_t format);

// Iterates the DX contexts (the table must exist).
template <typename F> void SVGADX_ForEachContext(F fn)
{
   SVGACacheHT *t = &SVGADX_Cache(SVGA_TABLE_DX_CONTEXT)->table;
   SVGACacheHTIter it;
   SVGACacheHT_IterFirst(&it, t);
   while (it.left != 0) {
      SVGADXContext *c = static_cast<SVGADXContext *>(SVGACacheHT_IterNext(&it, t));
      if (c == nullptr) {
         break;
      }
      fn(c);
   }
}
