// Legacy (pre-DX) contexts and shaders, the three legacy tables, and the pass
// that unloads every device object from the renderer.
//
// The surface table always exists; the shader and context tables only when
// the host reports 3D. Everything here runs under glLock.
#pragma once

#include <cstdint>

#include "public/qel3dContext.h"
#include "role/svga/svgaCacheHT.h"

inline constexpr uint32_t SVGA3D_RT_SLOTS = 10;       // depth 0, stencil 1, colour 2..9
inline constexpr uint32_t SVGA3D_TEXTURE_STAGES = 32;
inline constexpr uint32_t SVGA3D_VERTEX_STREAMS = 32;
inline constexpr uint32_t SVGA3D_NO_ID = 0xFFFFFFFF;
inline constexpr uint32_t SVGA3D_QUERY_RESULT_BYTES = 88;

// Number of allowed values of a legacy render state (0: any value): the
// set-render-state command and the context repair both bound states by it.
inline constexpr uint8_t SVGA3D_RENDER_STATE_BOUNDS[QEL3D_MAX_RENDER_STATES] = {
   0,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  0,  0,  0,  0,  0,  0,  0,  // 0-19
   0,  0,  0,  0,  0,  0,  0,  64, 0,  0,  4,  0,  20, 20, 6,  5,  9,  9,  9,  9,  // 20-39
   9,  9,  0,  3,  2,  0,  2,  16, 2,  3,  3,  3,  3,  0,  2,  2,  0,  2,  9,  9,  // 40-59
   9,  9,  4,  0,  0,  0,  2,  2,  2,  16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, // 60-79
   16, 16, 16, 16, 16, 2,  0,  2,  0,  2,  16, 16, 16, 2,  20, 20, 6,  3,  0,      // 80-98
};

// Legacy validity bits.
enum : uint32_t {
   SVGA3D_VALID_2 = 0x2,            // clearing it zeroes the second validity word
   SVGA3D_VALID_RENDERTARGETS = 0x4,
   SVGA3D_VALID_SHADERS = 0x8,
};

// Shader types.
enum : uint32_t { SVGA3D_SHADERTYPE_VS = 1, SVGA3D_SHADERTYPE_PS = 2 };

struct SVGA3dContext {
   uint32_t cid;
   int32_t rendererId; // -1 while not loaded
   uint32_t validBits;
   uint32_t rtValidMask;
   uint32_t validBits2;
   QEL3dContextDirty dirty;
   QEL3dContext state;
   uint32_t renderTargetSids[SVGA3D_RT_SLOTS];
   uint32_t loadedShaderCount;
   uint32_t unusedMinusOne;
   uint32_t vertexShaderId;
   uint32_t pixelShaderId;
   uint32_t textureSids[SVGA3D_TEXTURE_STAGES];
   uint8_t queryActive;
   uint32_t lastQueryResult;
   int32_t queryRendererId;
   uint32_t streamSids[SVGA3D_VERTEX_STREAMS];
   uint8_t validityError; // read by the validity-clearing step
};

struct SVGA3dShader {
   uint32_t key;
   uint32_t shaderId;   // the guest id, also the renderer shader id
   int32_t rendererId;  // -1 while not loaded
   uint32_t type;       // 1 vertex, 2 pixel
   int32_t loadedCid;   // the context it is loaded for, -1
   uint32_t byteSize;
   uint32_t *tokens;    // pool SVGAShaderText, owned by the record
};

// The legacy block.
struct SVGA3dState {
   SVGACacheHT surfaces;
   SVGACacheHT shaders;
   SVGACacheHT contexts;
   uint8_t surfacesMade;
   uint8_t shadersMade;
   uint8_t contextsMade;
   uint32_t shadersPerType[3]; // by type
   uint32_t shaderBytes;
   uint32_t contextsLoaded;
   uint32_t shadersLoaded;
   uint64_t surfaceBytesLoaded;
   SVGA3dContext *current; // no command selects one
   uint8_t allContexts;    // no command sets it
};

extern SVGA3dState gSVGA3d;

void SVGA3d_InitTables(bool legacy3D);
void SVGA3d_ExitTables(void);

// ---- contexts ----
SVGA3dContext *SVGA_DefineContext(uint32_t cid);
SVGA3dContext *SVGA_LookupContext(uint32_t cid);
void SVGA_LoadContext(SVGA3dContext *context);
void SVGA_UnloadContext(SVGA3dContext *context);
void SVGA_DestroyContext(SVGA3dContext *context);
void SVGA_UnloadAllContexts(void);
void SVGA_ClearCurContextValidBits(uint32_t mask);

// ---- shaders ----
// Copies `byteSize` bytes of byte code, rounded down to whole words, into a
// block the record owns. NULL (nothing allocated) when a key part does not
// fit its field or the table is full.
SVGA3dShader *SVGA_DefineShader(uint32_t cid, uint32_t shaderId, uint32_t type,
                                const void *byteCode, uint32_t byteSize);
SVGA3dShader *SVGA_LookupShader(uint32_t cid, uint32_t type, uint32_t shaderId);
// `context` may be NULL (a context that does not exist): the shader then
// stays as it is and no render op is made.
void SVGA_LoadShader(SVGA3dShader *shader, SVGA3dContext *context);
void SVGA_UnloadShader(SVGA3dShader *shader);
void SVGA_DestroyShader(SVGA3dShader *shader, bool unbind);
void SVGA_UnloadAllShaders(void);

// A context's binding key for shader type t and bound id s; -1 when unbound.
uint32_t SVGA_ContextShaderKey(const SVGA3dContext *context, uint32_t type);

// ---- every object ----
void QSVGA_UnloadAll(void);

// Iterates a legacy table's records (the table must exist).
template <typename T, typename F> void SVGA3d_ForEach(SVGACacheHT *table, F fn)
{
   SVGACacheHTIter it;
   SVGACacheHT_IterFirst(&it, table);
   while (it.left != 0) {
      T *record = static_cast<T *>(SVGACacheHT_IterNext(&it, table));
      if (record == nullptr) {
         break;
      }
      fn(record);
   }
}
