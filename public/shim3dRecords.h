// Records shared between Shim3D and the host back end under it: the host
// capability record, the per-context draw state and dirty state handed to
// every context-bound host op, the description records of views, samplers and
// blend objects, the vertex element layout, and the cache keys.
//
// Glossary: some documents call the draw state `Shim3DRenderState` and the
// dirty state `Shim3DRenderStateChanges`; others use `Shim3DRenderState` for
// the packed render-state block, which is `Shim3DRenderStates` here.
//
// Every array extent is a named constant; layouts that other code copies
// byte-wise are asserted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "public/qelDXDesc.h"

struct QEL3dContext;

// ---- Extents ----
inline constexpr uint32_t SHIM3D_NUM_STAGES = 6; // VS, PS, GS, HS, DS, CS
inline constexpr uint32_t SHIM3D_LEGACY_STAGES = 3; // VS, PS, GS
inline constexpr uint32_t SHIM3D_MAX_VIEWPORTS = 16;
inline constexpr uint32_t SHIM3D_MAX_SCISSORS = 16;
inline constexpr uint32_t SHIM3D_MAX_RENDER_TARGETS = 8;
inline constexpr uint32_t SHIM3D_MAX_UAVS = 64;
inline constexpr uint32_t SHIM3D_MAX_SRVS = 128; // per stage
inline constexpr uint32_t SHIM3D_MAX_SAMPLERS = 16; // per stage
inline constexpr uint32_t SHIM3D_FF_CONSTANTS = 184; // vec4 per stage
inline constexpr uint32_t SHIM3D_MAX_VERTEX_BUFFERS = 32;
inline constexpr uint32_t SHIM3D_MAX_CONSTANT_BUFFERS = 16; // per stage
inline constexpr uint32_t SHIM3D_MAX_SO_TARGETS = 4;
inline constexpr uint32_t SHIM3D_MAX_INTERFACES = 253;
inline constexpr uint32_t SHIM3D_MAX_ELEMENTS = QELDX_MAX_ELEMENTS; // 32
inline constexpr uint32_t SHIM3D_NUM_RENDER_STATES = 37;
inline constexpr uint32_t SHIM3D_CONST_KINDS = 3; // float, int, bool
inline constexpr uint32_t SHIM3D_NUM_BLEND_TARGETS = QELDX_MAX_RENDER_TARGETS; // 8
inline constexpr uint32_t SHIM3D_KEY_WRITE_MASKS = 4; // targets 0..3 in the blend key

enum Shim3DStage : uint32_t {
   SHIM3D_STAGE_VS = 0,
   SHIM3D_STAGE_PS = 1,
   SHIM3D_STAGE_GS = 2,
   SHIM3D_STAGE_HS = 3,
   SHIM3D_STAGE_DS = 4,
   SHIM3D_STAGE_CS = 5,
};

// ---- Host capabilities ----
// Twelve numbered one-byte flags, then two limits and two more flags. The
// byte number is what the code and the settings refer to; the names say what
// each byte means.
struct Shim3DHostCaps {
   uint8_t hostAlphaTest;      // 0: the host does the legacy alpha test itself
   uint8_t flag1;              // 1: native point sprites
   uint8_t flag2;              // 2: native point fill mode
   uint8_t flag3;              // 3: depth bias for point fill
   uint8_t ffpFlag4;           // 4: read by the fixed-function pixel-shader builder
   uint8_t wantsBlitRings;     // 5: create the quad-blit ring buffers
   uint8_t matchKnownShaders;  // 6: tag guest DX shaders from the known-shader table
   uint8_t splitRegisterDecls; // 7: split register declarations in translated DX shaders
   uint8_t ps2Linkage;         // 8: pre-DX PS link with the 10-byte PS2 key
   uint8_t flag9;              // 9: no meaning
   uint8_t yuy2AsRGBA;         // 10: video blit views YUY2 as R8G8B8A8_UNORM
   uint8_t emitSPIRV;          // 11: Shim3D translates to SPIR-V itself
   float maxLineWidth;
   float maxSmoothLineWidth;
   uint8_t borderColorFormatFix; // 20: border colours of fixed-up formats in the key
   uint8_t vsIntegerInputs;      // 21: the VS translation converts integer inputs
   uint8_t videoAsRGB;           // 22: video formats the host keeps as RGB (SHIM3D_VIDEO_AS_RGB_*)
   uint8_t reserved;
};
// Bits of videoAsRGB: the host keeps surfaces of the format as RGB texels
// converted at upload, so video blits sample them as RGB and video clears
// write RGB.
enum : uint8_t {
   SHIM3D_VIDEO_AS_RGB_NV12 = 0x1,
   SHIM3D_VIDEO_AS_RGB_YUY2 = 0x2,
   SHIM3D_VIDEO_AS_RGB_UYVY = 0x4,
   SHIM3D_VIDEO_AS_RGB_YV12 = 0x8,
};
static_assert(offsetof(Shim3DHostCaps, hostAlphaTest) == 0);
static_assert(offsetof(Shim3DHostCaps, wantsBlitRings) == 5);
static_assert(offsetof(Shim3DHostCaps, ps2Linkage) == 8);
static_assert(offsetof(Shim3DHostCaps, emitSPIRV) == 11);
static_assert(offsetof(Shim3DHostCaps, maxLineWidth) == 12);
static_assert(offsetof(Shim3DHostCaps, borderColorFormatFix) == 20);
static_assert(offsetof(Shim3DHostCaps, vsIntegerInputs) == 21);
static_assert(offsetof(Shim3DHostCaps, videoAsRGB) == 22);
static_assert(sizeof(Shim3DHostCaps) == 24);

// ---- Render states ----
// Ids: the bit in the render-state dirty mask and the index of the dump.
enum Shim3DRenderStateId : uint32_t {
   SHIM3D_RS_ZENABLE = 0,
   SHIM3D_RS_ZWRITEENABLE = 1,
   SHIM3D_RS_ALPHATESTENABLE = 2,
   SHIM3D_RS_STENCILENABLE = 3,
   SHIM3D_RS_POINTSPRITEENABLE = 4,
   SHIM3D_RS_STENCILREF = 5,
   SHIM3D_RS_STENCILMASK = 6,
   SHIM3D_RS_STENCILWRITEMASK = 7,
   SHIM3D_RS_FILLMODE = 8,
   SHIM3D_RS_LINEPATTERN = 9,
   SHIM3D_RS_CULLMODE = 10,
   SHIM3D_RS_ZFUNC = 11,
   SHIM3D_RS_ALPHAFUNC = 12,
   SHIM3D_RS_STENCILFUNC = 13,
   SHIM3D_RS_STENCILFAIL = 14,
   SHIM3D_RS_STENCILZFAIL = 15,
   SHIM3D_RS_STENCILPASS = 16,
   SHIM3D_RS_ALPHAREF = 17,
   SHIM3D_RS_FRONTWINDING = 18,
   SHIM3D_RS_SCISSORTESTENABLE = 19,
   SHIM3D_RS_CCWSTENCILFUNC = 20,
   SHIM3D_RS_CCWSTENCILFAIL = 21,
   SHIM3D_RS_CCWSTENCILZFAIL = 22,
   SHIM3D_RS_CCWSTENCILPASS = 23,
   SHIM3D_RS_SLOPESCALEDEPTHBIAS = 24,
   SHIM3D_RS_DEPTHBIAS = 25,
   SHIM3D_RS_MULTISAMPLEAA = 26,
   SHIM3D_RS_MULTISAMPLEMASK = 27,
   SHIM3D_RS_LINEWIDTH = 28,
   SHIM3D_RS_DEPTHCLIPENABLE = 29,
   SHIM3D_RS_PIXELATHALFINTEGER = 30,
   SHIM3D_RS_PRIMITIVERESTARTENABLE = 31,
   SHIM3D_RS_PRIMITIVERESTARTINDEX = 32,
   SHIM3D_RS_DEPTHBIASCLAMP = 33,
   SHIM3D_RS_PROVOKINGVERTEXLAST = 34,
   SHIM3D_RS_LINEMODE = 35,
   SHIM3D_RS_FORCEDSAMPLECOUNT = 36,
};
inline constexpr uint64_t SHIM3D_RS_ALL = (uint64_t(1) << SHIM3D_NUM_RENDER_STATES) - 1;

// Packed: naturally aligned fields with explicit padding, except the blend
// factor, which follows multiSampleAA directly. The DX state tables copy the
// depth-stencil block (bytes 0-19) and the rasterizer block (20-51) whole.
// The blend factor is read and written through the accessors below: never
// take a pointer to a member of this record.
#pragma pack(push, 1)
struct Shim3DRenderStates {
   // depth-stencil block
   uint8_t zEnable;
   uint8_t zWriteEnable;
   uint8_t zFunc;
   uint8_t stencilEnable;
   uint32_t stencilMask;
   uint32_t stencilWriteMask;
   uint8_t stencilFail;
   uint8_t stencilZFail;
   uint8_t stencilPass;
   uint8_t stencilFunc;
   uint8_t ccwStencilFail;
   uint8_t ccwStencilZFail;
   uint8_t ccwStencilPass;
   uint8_t ccwStencilFunc;
   // rasterizer block
   uint8_t fillMode;
   uint8_t cullMode;
   uint8_t frontWinding;
   uint8_t provokingVertexLast;
   uint8_t depthClipEnable;
   uint8_t scissorTestEnable;
   uint8_t pad26[2];
   float depthBias;
   float depthBiasClamp;
   float slopeScaleDepthBias;
   float lineWidth;
   uint8_t linePatternEnable;
   uint8_t linePatternRepeatMinus1;
   uint16_t linePattern;
   uint8_t forcedSampleCount;
   uint8_t lineMode; // 2 = smooth lines
   uint8_t alphaTestEnable;
   uint8_t pointSpriteEnable;
   // the rest
   uint32_t stencilRef;
   uint8_t alphaFunc;
   uint8_t pad57[3];
   float alphaRef;
   uint32_t multiSampleMask;
   uint8_t pixelAtHalfInteger;
   uint8_t primitiveRestartEnable;
   uint8_t pad70[2];
   uint32_t primitiveRestartIndex;
   uint8_t multiSampleAA;
   uint8_t blendFactor[16]; // 4 x f32, unaligned
};
#pragma pack(pop)
static_assert(offsetof(Shim3DRenderStates, stencilMask) == 4);
static_assert(offsetof(Shim3DRenderStates, ccwStencilFunc) == 19);
static_assert(offsetof(Shim3DRenderStates, fillMode) == 20);
static_assert(offsetof(Shim3DRenderStates, scissorTestEnable) == 25);
static_assert(offsetof(Shim3DRenderStates, depthBias) == 28);
static_assert(offsetof(Shim3DRenderStates, lineWidth) == 40);
static_assert(offsetof(Shim3DRenderStates, linePatternEnable) == 44);
static_assert(offsetof(Shim3DRenderStates, linePattern) == 46);
static_assert(offsetof(Shim3DRenderStates, pointSpriteEnable) == 51);
static_assert(offsetof(Shim3DRenderStates, stencilRef) == 52);
static_assert(offsetof(Shim3DRenderStates, alphaRef) == 60);
static_assert(offsetof(Shim3DRenderStates, primitiveRestartIndex) == 72);
static_assert(offsetof(Shim3DRenderStates, multiSampleAA) == 76);
static_assert(offsetof(Shim3DRenderStates, blendFactor) == 77);
static_assert(sizeof(Shim3DRenderStates) == 93);
inline constexpr uint32_t SHIM3D_RS_DEPTHSTENCIL_BLOCK = 0;  // 20 bytes
inline constexpr uint32_t SHIM3D_RS_RASTERIZER_BLOCK = 20;   // 32 bytes

inline void Shim3DRenderStates_GetBlendFactor(const Shim3DRenderStates *rs, float out[4])
{
   std::memcpy(out, reinterpret_cast<const uint8_t *>(rs) + offsetof(Shim3DRenderStates, blendFactor),
               16);
}
inline void Shim3DRenderStates_SetBlendFactor(Shim3DRenderStates *rs, const float in[4])
{
   std::memcpy(reinterpret_cast<uint8_t *>(rs) + offsetof(Shim3DRenderStates, blendFactor), in, 16);
}

// ---- Draw state ----
struct Shim3DViewport {
   float x, y, width, height, minDepth, maxDepth;
};
struct Shim3DScissorRect {
   int32_t left, top, right, bottom;
};
struct Shim3DShaderBinding {
   uint32_t shaderId; // -1 = none
   uint32_t hostWords[3]; // the back end's; Shim3D never writes them
};
struct Shim3DBufferBinding {
   uint32_t sid; // -1 = none
   uint32_t stride;
   uint32_t offset;
   uint32_t size; // 0 = to the end
};
struct Shim3DConstantBufferBinding {
   uint32_t sid; // -1 = none
   uint32_t offset;
   uint32_t size;
};
struct Shim3DPredication {
   uint32_t queryId; // -1 = none
   uint32_t value;
};
struct Shim3DShaderInterfaces {
   uint32_t count;
   uint32_t first[SHIM3D_MAX_INTERFACES];
   uint32_t second[SHIM3D_MAX_INTERFACES];
};

struct Shim3DElementLayout;
struct StateRefTable;

// Everything a host op needs to draw; views, samplers, blend and stream
// output are the back end's objects (NULL = none).
struct Shim3DDrawState {
   Shim3DViewport viewports[SHIM3D_MAX_VIEWPORTS];
   Shim3DScissorRect scissorRects[SHIM3D_MAX_SCISSORS];
   void *renderTargetViews[SHIM3D_MAX_RENDER_TARGETS];
   void *depthStencilView;
   void *uaViews[SHIM3D_MAX_UAVS];
   uint32_t uavSpliceIndex; // -1 at reset
   void *csUAViews[SHIM3D_MAX_UAVS];
   Shim3DRenderStates renderStates;
   void *shaderResourceViews[SHIM3D_NUM_STAGES][SHIM3D_MAX_SRVS];
   void *samplers[SHIM3D_NUM_STAGES][SHIM3D_MAX_SAMPLERS];
   Shim3DShaderBinding shaders[SHIM3D_NUM_STAGES];
   float ffConstants[SHIM3D_NUM_STAGES][SHIM3D_FF_CONSTANTS][4];
   QEL3dContext *legacyContext;
   Shim3DElementLayout *elementLayout;
   Shim3DBufferBinding vertexBuffers[SHIM3D_MAX_VERTEX_BUFFERS];
   Shim3DBufferBinding indexBuffer;
   uint32_t indexFormat; // SVGA3D_R16_UINT (89) or SVGA3D_R32_UINT (77)
   uint32_t topology;    // SVGA3D primitive type
   Shim3DConstantBufferBinding constantBuffers[SHIM3D_NUM_STAGES][SHIM3D_MAX_CONSTANT_BUFFERS];
   uint32_t soTargets[SHIM3D_MAX_SO_TARGETS]; // -1 = none
   void *streamOutput;
   void *blendState;
   Shim3DPredication predication;
   Shim3DShaderInterfaces shaderInterfaces[SHIM3D_NUM_STAGES];
   // Pre-DX draws: the constant-reference table of the vertex variant bound
   // (its shader-defined constants overlay the float file); NULL otherwise.
   const StateRefTable *vsConstRefs;
};

// ---- Dirty state ----
enum : uint32_t {
   SHIM3D_DIRTY_VIEWPORTS = 0x1,
   SHIM3D_DIRTY_SCISSORS = 0x2,
   SHIM3D_DIRTY_RENDER_TARGETS = 0x4,
   SHIM3D_DIRTY_RENDER_STATES = 0x8,
   SHIM3D_DIRTY_SHADERS = 0x10,
   SHIM3D_DIRTY_SHADER_CONSTS = 0x20,
   SHIM3D_DIRTY_INPUT_BUFFERS = 0x40,
   SHIM3D_DIRTY_INPUT_LAYOUT = 0x80,
   SHIM3D_DIRTY_TOPOLOGY = 0x100,
   SHIM3D_DIRTY_SHADER_RESOURCES = 0x200,
   SHIM3D_DIRTY_STREAM_OUT = 0x400,
   SHIM3D_DIRTY_PREDICATION = 0x800,
   SHIM3D_DIRTY_BLEND = 0x1000,
   SHIM3D_DIRTY_SAMPLERS = 0x2000,
   SHIM3D_DIRTY_CONST_BUFFERS = 0x4000,
   SHIM3D_DIRTY_UAVS = 0x8000,
   SHIM3D_DIRTY_CS_UAVS = 0x10000,
   SHIM3D_DIRTY_INTERFACES = 0x20000,
   SHIM3D_DIRTY_ALL = 0x3FFFF,
   // the categories whose per-stage masks say which slots changed
   SHIM3D_DIRTY_PER_STAGE = SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS |
                            SHIM3D_DIRTY_CONST_BUFFERS,
};

// Empty constant ranges are {last + 1 of the full range, 0}.
inline constexpr uint32_t SHIM3D_FLOAT_CONST_LAST = 255;
inline constexpr uint32_t SHIM3D_INT_CONST_LAST = 15;
inline constexpr uint32_t SHIM3D_BOOL_CONST_LAST = 15;
inline constexpr uint32_t SHIM3D_REF_CONST_LAST = 183;

struct Shim3DRange {
   uint32_t first;
   uint32_t last;
};

struct Shim3DStageDirty {
   uint16_t constantBufferMask;
   uint16_t samplerMask;
   uint8_t flags; // bit 0: shader interfaces changed
   uint64_t srvMask[2]; // slots 0..63, 64..127
};

struct Shim3DDirtyState {
   uint32_t flags; // SHIM3D_DIRTY_*
   uint8_t shaderStages; // bit per stage
   uint8_t vertexBufferCount;
   uint8_t renderTargetCount;
   uint8_t uavCount;
   uint8_t viewportCount;
   uint8_t scissorRectCount;
   uint8_t csUAVCount;
   uint64_t renderStates; // bit per Shim3DRenderStateId
   Shim3DRange legacyConsts[SHIM3D_LEGACY_STAGES][SHIM3D_CONST_KINDS];
   Shim3DRange refConsts[SHIM3D_LEGACY_STAGES];
   Shim3DStageDirty stages[SHIM3D_NUM_STAGES];
};

// ---- Element layout ----
// The vertex element layout of a draw: guest DX layouts, each context's own
// layout built from its legacy vertex declaration, and the built-in layouts.
// Allocated zeroed from memory pool "Shim3DContext".
struct Shim3DElementLayout {
   QELDXInputElement elements[SHIM3D_MAX_ELEMENTS];
   uint32_t slotMask;        // bit (input slot mod 32) per slot used
   uint8_t numElements;
   uint8_t highestRegister;  // highest input register
   uint8_t dxFlag;           // 1 for guest DX layouts, 0 otherwise
};
static_assert(offsetof(Shim3DElementLayout, slotMask) == 768);
static_assert(offsetof(Shim3DElementLayout, numElements) == 772);
static_assert(offsetof(Shim3DElementLayout, highestRegister) == 773);
static_assert(offsetof(Shim3DElementLayout, dxFlag) == 774);
static_assert(sizeof(Shim3DElementLayout) == 776);

// ---- Descriptions handed to the host ----
enum : uint32_t {
   SHIM3D_VIEW_SR = 0,
   SHIM3D_VIEW_RT = 1,
   SHIM3D_VIEW_DS = 2,
   SHIM3D_VIEW_UA = 3,
};

// Host dimension codes (also the answer of GetSurfaceDimension, 0..4).
enum : uint32_t {
   SHIM3D_DIM_BUFFER = 0,
   SHIM3D_DIM_1D = 1,
   SHIM3D_DIM_2D = 2,
   SHIM3D_DIM_3D = 3,
   SHIM3D_DIM_CUBE = 4,
   SHIM3D_DIM_RAW_BUFFER = 5,
};

struct Shim3DViewDesc {
   uint32_t kind; // SHIM3D_VIEW_*
   uint32_t sid;
   uint32_t format;
   uint32_t callerFlag; // bit 0; views from the view cache only
   uint32_t dimension;  // SHIM3D_DIM_*
   uint32_t firstMip;
   uint32_t mipCount;
   uint32_t firstLayer;
   uint32_t layerCount;
   uint32_t firstElement;
   uint32_t elementCount;
   uint32_t bufferFlags; // a depth-stencil view's flags byte
   uint32_t uavWord;     // unordered-access views: the define's last word
};
static_assert(sizeof(Shim3DViewDesc) == 13 * 4);

// Filter codes: 0 none (mip only), 1 point, 2 linear.
struct Shim3DSamplerDesc {
   uint32_t addressU;
   uint32_t addressV;
   uint32_t addressW;
   uint8_t mipFilter;
   uint8_t magFilter;
   uint8_t minFilter;
   uint8_t compareEnable;
   uint32_t compareFunc;
   float borderColor[4];
   float minLOD;
   float maxLOD;
   float lodBias;
   uint32_t maxAnisotropy;
   uint8_t callerFlag;
};
static_assert(offsetof(Shim3DSamplerDesc, compareFunc) == 16);
static_assert(offsetof(Shim3DSamplerDesc, minLOD) == 36);
static_assert(offsetof(Shim3DSamplerDesc, maxAnisotropy) == 48);
static_assert(offsetof(Shim3DSamplerDesc, callerFlag) == 52);

// Per-target blend record: the guest's 12-byte target description.
using Shim3DBlendTarget = QELDXBlendTarget;

// ---- Cache keys (hashed whole: built in zeroed records) ----
struct Shim3DBlendKey {
   uint8_t enable;
   uint8_t pad[3];
   uint32_t src, dst, op;
   uint32_t srcAlpha, dstAlpha, opAlpha;
   uint32_t writeMasks[SHIM3D_KEY_WRITE_MASKS];
};
static_assert(sizeof(Shim3DBlendKey) == 44);

struct Shim3DViewKey {
   uint32_t kind; // SHIM3D_VIEW_SR, _RT or _DS
   uint32_t sid;
   uint32_t format;
   uint32_t callerFlag;
   uint32_t firstMip;
   uint32_t mipCount;
   uint32_t firstLayer;
   uint32_t layerCount;
};
static_assert(sizeof(Shim3DViewKey) == 32);

struct Shim3DSamplerKey {
   uint16_t addressModes; // U bits 0-2, V 3-5, W 6-8
   uint8_t callerFlag;    // bit 0: legacy texture unit
   uint8_t filterBits;    // mip 1-2, mag 3-4, min 5-6, bit 7 depth format
   uint32_t borderColor;  // ARGB
   float lodBias;
   uint32_t maxMipLevel;
   uint32_t maxAnisotropy;
};
static_assert(sizeof(Shim3DSamplerKey) == 20);
static_assert(offsetof(Shim3DSamplerKey, borderColor) == 4);
