// Context state records handed to the draw, clear and dispatch render ops.
//
// `QEL3dContext` holds the complete pipeline state of a pre-DX context and
// `QEL3dDXContext` that of a DX context; beside each lies a dirty record in
// which the command handlers mark what changed since the last draw. The
// records hold renderer ids (-1 = none), never guest ids. Every array extent
// is a named constant so that the command handlers bound their indices with
// the same numbers the layout uses.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- pre-DX extents ----
inline constexpr uint32_t QEL3D_MAX_RENDER_TARGETS = 10;    // depth, stencil, colour 0..7
// States 0 to 98 also have to fit the 128-bit renderStates mask of QEL3dContextDirty, so raising
// this past 128 means widening that mask as well.
inline constexpr uint32_t QEL3D_MAX_RENDER_STATES = 99;     // indexed by render-state number
inline constexpr uint32_t QEL3D_MAX_TEXTURE_STAGES = 32;
// With 33 names a stage's dirty mask no longer fits 32 bits, which is why stageNames holds 64-bit
// words.
inline constexpr uint32_t QEL3D_MAX_TEXTURE_STATE_NAMES = 33; // indexed by texture-state name
inline constexpr uint32_t QEL3D_MAX_CLIP_PLANES = 6;
inline constexpr uint32_t QEL3D_MAX_TRANSFORMS = 15;        // indexed by transform type
inline constexpr uint32_t QEL3D_MAX_LIGHTS = 8;
// Types start at 1 while the shaders array starts at 0, so type t belongs at index t - 1; type 3
// used directly would land one past the end.
inline constexpr uint32_t QEL3D_MAX_SHADER_TYPES = 3;       // shader types 1..3
inline constexpr uint32_t QEL3D_MAX_FLOAT_CONSTS = 256;
inline constexpr uint32_t QEL3D_MAX_INT_CONSTS = 16;
inline constexpr uint32_t QEL3D_MAX_BOOL_CONSTS = 16;
inline constexpr uint32_t QEL3D_MAX_VERTEX_DECLS = 32;
inline constexpr uint32_t QEL3D_MAX_VERTEX_STREAMS = 32;
inline constexpr uint32_t QEL3D_CONST_KINDS = 3;            // float, int, bool
// Constants exist for two shader types although three can be bound, so an index into constRanges
// has to be bounded by this number and not by QEL3D_MAX_SHADER_TYPES.
inline constexpr uint32_t QEL3D_CONST_SHADER_TYPES = 2;     // vertex, pixel

// Texture-state name 1 holds the bound texture's surface id; name 14 the
// texture-coordinate index (defaults to the stage number).
inline constexpr uint32_t QEL3D_TS_BIND_TEXTURE = 1;
inline constexpr uint32_t QEL3D_TS_TEXCOORDINDEX = 14;

// Origin and size, unlike the edges in QEL3dDXSignedRect. The fields are unsigned, so x + w can
// wrap: x = 0xFFFFFFFF with w = 2 gives 1. Bounds checks should compare w with limit - x after
// checking x.
struct QEL3dRect32 {
   uint32_t x, y, w, h;
};

struct QEL3dSurfaceRef {
   int32_t sid; // -1 = none
   uint32_t face;
   uint32_t mip;
};

struct QEL3dMaterial {
   uint32_t face;
   float diffuse[4];
   float ambient[4];
   float specular[4];
   float emissive[4];
   float shininess;
};

// The light data of the light-data command, 116 bytes.
struct QEL3dLightData {
   uint32_t type;
   uint32_t inWorldSpace;
   float diffuse[4];
   float specular[4];
   float ambient[4];
   float position[4];
   float direction[4];
   float range;
   float falloff;
   float attenuation0;
   float attenuation1;
   float attenuation2;
   float theta;
   float phi;
};
// Two words, five 4-float vectors and seven floats: 8 + 80 + 28 = 116, with no padding.
static_assert(sizeof(QEL3dLightData) == 116);

// The enable word stays outside the 116 data bytes, matching the separate lightsEnabled and
// lightsData masks in the dirty record.
struct QEL3dLight {
   uint32_t enabled;
   QEL3dLightData data;
};

// The length is in bytes but the tokens are 32-bit words, so a tokenBytes of 12 covers three
// tokens.
struct QEL3dShaderBinding {
   int32_t shaderId; // -1 = none
   uint32_t tokenBytes;
   const uint32_t *tokens;
};

struct QEL3dShaderConsts {
   float f[QEL3D_MAX_FLOAT_CONSTS][4];
   int32_t i[QEL3D_MAX_INT_CONSTS][4];
   uint32_t b[QEL3D_MAX_BOOL_CONSTS]; // 0 or 1
};

// Vertex input: no command of this system writes the declarations or the
// divisors; the streams carry surface ids that the device model rewrites.
struct QEL3dVertexDecl {
   uint32_t stream;
   uint32_t offset;
   uint32_t type;
   uint32_t method;
   uint32_t usage;
   uint32_t usageIndex;
};

struct QEL3dVertexStream {
   int32_t sid; // -1 = none
   uint32_t offset;
   uint32_t stride;
};

// divisors is indexed by stream number, like streams, and not by declaration. numDecls may not
// exceed the extent of decls, since nothing in the record itself enforces that.
struct QEL3dVertexInput {
   uint32_t numDecls;
   QEL3dVertexDecl decls[QEL3D_MAX_VERTEX_DECLS];
   uint32_t divisors[QEL3D_MAX_VERTEX_STREAMS];
   QEL3dVertexStream streams[QEL3D_MAX_VERTEX_STREAMS];
};

// An all-zero record is not an empty one, because "none" is -1 and 0 is an id like another.
// Members cannot be reordered or resized freely: the offset assertions below fix the layout.
struct QEL3dContext {
   QEL3dRect32 viewport;
   QEL3dRect32 scissorRect;
   float zRange[2]; // min, max
   QEL3dSurfaceRef renderTargets[QEL3D_MAX_RENDER_TARGETS];
   uint32_t renderStates[QEL3D_MAX_RENDER_STATES];
   // The slots are unsigned, so a bound texture of "none" (-1) reads as 0xFFFFFFFF under
   // QEL3D_TS_BIND_TEXTURE and has to be converted to a signed id before a test for negative
   // values.
   uint32_t textureStages[QEL3D_MAX_TEXTURE_STAGES][QEL3D_MAX_TEXTURE_STATE_NAMES];
   QEL3dMaterial material;
   float clipPlanes[QEL3D_MAX_CLIP_PLANES][4];
   float transforms[QEL3D_MAX_TRANSFORMS][16];
   QEL3dLight lights[QEL3D_MAX_LIGHTS];
   QEL3dShaderBinding shaders[QEL3D_MAX_SHADER_TYPES];
   QEL3dShaderConsts vsConsts;
   QEL3dShaderConsts psConsts;
   QEL3dVertexInput vertexInput;
};

// Dirty flags of QEL3dContextDirty::flags.
enum : uint16_t {
   QEL3D_DIRTY_VIEWPORT = 0x1,
   QEL3D_DIRTY_SCISSORRECT = 0x2,
   QEL3D_DIRTY_ZRANGE = 0x4,
   QEL3D_DIRTY_RENDERTARGETS = 0x8,
   QEL3D_DIRTY_RENDERSTATES = 0x10,
   QEL3D_DIRTY_TEXTURESTAGES = 0x20,
   QEL3D_DIRTY_MATERIAL = 0x40,
   QEL3D_DIRTY_CLIPPLANES = 0x80,
   QEL3D_DIRTY_MATRICES = 0x100,
   QEL3D_DIRTY_LIGHTS = 0x200,
   QEL3D_DIRTY_SHADERS = 0x400,
   QEL3D_DIRTY_0x800 = 0x800,
   QEL3D_DIRTY_SHADERCONSTS = 0x1000,
   QEL3D_DIRTY_VERTEXDECLS = 0x2000,
   QEL3D_DIRTY_VERTEXSTREAMS = 0x4000,
   // This takes the last bit of the 16-bit flags field. One more flag would need a wider field,
   // which would move lightsEnabled away from its asserted offset 2.
   QEL3D_DIRTY_VERTEXDIVISORS = 0x8000,
};

enum : uint32_t { QEL3D_CONST_FLOAT = 0, QEL3D_CONST_INT = 1, QEL3D_CONST_BOOL = 2 };

// One range is kept per shader type and kind, so scattered changes merge: if registers 3 and 200
// change, the range has to span everything between them too.
struct QEL3dConstRange {
   uint32_t first;
   uint32_t last;
};

// flags has one bit per group of state, and the later fields narrow some groups down to single
// lights, stages, states or constants. Groups without such a field, such as the viewport or the
// material, can only be marked as a whole.
struct QEL3dContextDirty {
   uint16_t flags;
   uint8_t lightsEnabled;
   uint8_t lightsData;
   uint32_t textureStages;
   uint8_t shaderTypes;
   // State 70 is bit 6 of word 1 (70 - 64). Bits 99 to 127 have no state behind them, so a walk
   // over the mask must stop at QEL3D_MAX_RENDER_STATES.
   uint64_t renderStates[2]; // bit s of the 128-bit mask: render state s
   QEL3dConstRange constRanges[QEL3D_CONST_SHADER_TYPES][QEL3D_CONST_KINDS];
   // Name 32 needs a 64-bit shift; shifting a 32-bit one by 32 is undefined.
   uint64_t stageNames[QEL3D_MAX_TEXTURE_STAGES]; // bit n: texture-state name n
};

// ---- DX extents ----
inline constexpr uint32_t QEL3D_DX_NUM_STAGES = 6; // shader types 1..6
inline constexpr uint32_t QEL3D_DX_MAX_CONSTANT_BUFFERS = 16;
inline constexpr uint32_t QEL3D_DX_MAX_SRVIEWS = 128;
inline constexpr uint32_t QEL3D_DX_MAX_SAMPLERS = 16;
inline constexpr uint32_t QEL3D_DX_MAX_INTERFACES = 253;
inline constexpr uint32_t QEL3D_DX_MAX_VERTEX_BUFFERS = 32;
inline constexpr uint32_t QEL3D_DX_MAX_RENDER_TARGETS = 8;
inline constexpr uint32_t QEL3D_DX_MAX_UAVIEWS = 64;
inline constexpr uint32_t QEL3D_DX_MAX_SOTARGETS = 4;
inline constexpr uint32_t QEL3D_DX_MAX_VIEWPORTS = 16;
inline constexpr uint32_t QEL3D_DX_MAX_SCISSORRECTS = 16;

struct QEL3dDXConstantBuffer {
   int32_t sid;
   uint32_t offsetInBytes;
   uint32_t sizeInBytes;
};

struct QEL3dDXStage {
   int32_t shaderId;
   QEL3dDXConstantBuffer constantBuffers[QEL3D_DX_MAX_CONSTANT_BUFFERS];
   int32_t shaderResourceViews[QEL3D_DX_MAX_SRVIEWS];
   int32_t samplers[QEL3D_DX_MAX_SAMPLERS];
   uint32_t shaderFlags;
   const void *shaderData;
   // Both arrays follow the count without gaps here, whereas QELDXInterfaceImage puts three zero
   // words after each list of 253. The two forms must therefore be copied list by list and not as
   // one block.
   uint32_t interfaceCount;
   uint32_t interfaceTypes[QEL3D_DX_MAX_INTERFACES];
   uint32_t interfaceData[QEL3D_DX_MAX_INTERFACES];
};

// QELDXImageVertexBuffer has no size, so a context image alone cannot fill this record.
struct QEL3dDXVertexBuffer {
   int32_t sid;
   uint32_t stride;
   uint32_t offset;
   uint32_t size;
};

struct QEL3dDXIndexBuffer {
   int32_t sid;
   uint32_t rendererIndexFormat;
   uint32_t offset;
   uint32_t size;
   uint32_t format;
};

struct QEL3dDXViewport {
   float x, y, width, height, minDepth, maxDepth;
};

// Edges may be negative: left = -5 and right = 10 give a width of 15. Equal or crossed edges give
// a width of zero or less, so the difference must not be taken as unsigned unchecked.
struct QEL3dDXSignedRect {
   int32_t left, top, right, bottom;
};

struct QEL3dDXPredicate {
   int32_t queryId;
   uint32_t value;
};

struct QEL3dDXContext {
   QEL3dDXStage stages[QEL3D_DX_NUM_STAGES];
   int32_t elementLayoutId;
   QEL3dDXVertexBuffer vertexBuffers[QEL3D_DX_MAX_VERTEX_BUFFERS];
   QEL3dDXIndexBuffer indexBuffer;
   uint32_t topology;
   int32_t blendStateId;
   float blendFactor[4];
   uint32_t sampleMask;
   int32_t depthStencilStateId;
   uint32_t stencilRef;
   int32_t rasterizerStateId;
   int32_t depthStencilViewId;
   int32_t renderTargetViewIds[QEL3D_DX_MAX_RENDER_TARGETS];
   int32_t uaViewIds[QEL3D_DX_MAX_UAVIEWS];
   int32_t uaViewSpliceIndex;
   // A second list beside uaViewIds, with its own dirty flag and count; QELDXContextImage has room
   // for one UA view list only.
   int32_t csUAViewIds[QEL3D_DX_MAX_UAVIEWS];
   int32_t soTargets[QEL3D_DX_MAX_SOTARGETS];
   int32_t streamOutputId;
   QEL3dDXViewport viewports[QEL3D_DX_MAX_VIEWPORTS];
   uint8_t viewportCount;
   uint8_t scissorCount;
   QEL3dDXSignedRect scissorRects[QEL3D_DX_MAX_SCISSORRECTS];
   QEL3dDXPredicate predicate;
};

enum : uint32_t {
   QEL3D_DXDIRTY_SHADERS = 0x1,
   QEL3D_DXDIRTY_CONSTANTBUFFERS = 0x2,
   QEL3D_DXDIRTY_SRVIEWS = 0x4,
   QEL3D_DXDIRTY_SAMPLERS = 0x8,
   QEL3D_DXDIRTY_VERTEXINDEX = 0x10,
   QEL3D_DXDIRTY_ELEMENTLAYOUT = 0x20,
   QEL3D_DXDIRTY_TOPOLOGY = 0x40,
   QEL3D_DXDIRTY_BLENDSTATE = 0x80,
   QEL3D_DXDIRTY_DEPTHSTENCILSTATE = 0x100,
   QEL3D_DXDIRTY_RASTERIZERSTATE = 0x200,
   QEL3D_DXDIRTY_RENDERTARGETS = 0x400,
   QEL3D_DXDIRTY_SOTARGETS = 0x800,
   QEL3D_DXDIRTY_VIEWPORTS = 0x1000,
   QEL3D_DXDIRTY_SCISSORRECTS = 0x2000,
   QEL3D_DXDIRTY_PREDICATION = 0x4000,
   QEL3D_DXDIRTY_UAVIEWS = 0x8000,
   QEL3D_DXDIRTY_CSUAVIEWS = 0x10000,
   QEL3D_DXDIRTY_INTERFACES = 0x20000,
   // The union of the 18 flags above. A new flag, 0x40000, would have to be added here too, making
   // 0x7FFFF.
   QEL3D_DXDIRTY_ALL = 0x3FFFF,
};

// Each 16-bit mask has exactly one bit per slot for 16 constant buffers or samplers, and the two
// 64-bit words cover 128 resource views: view 100 is bit 36 of word 1.
struct QEL3dDXStageDirty {
   uint16_t constantBufferBindings; // surface or size changed
   uint16_t constantBufferOffsets;
   uint16_t samplers;
   uint16_t zero;
   uint64_t shaderResourceViews[2];
};
static_assert(sizeof(QEL3dDXStageDirty) == 24);

// The stage bytes have room for a bit for each of the six stages. Vertex buffers and UA views are
// tracked by count, since 32 or 64 slots would not fit a byte as a mask.
struct QEL3dDXContextDirty {
   uint32_t flags;
   uint8_t shaderStages;
   uint8_t interfaceStages;
   uint8_t constantBufferStages;
   uint8_t samplerStages;
   uint8_t shaderResourceStages;
   uint8_t vertexBufferCount;
   uint8_t renderTargetCount;
   uint8_t viewportCount;
   uint8_t scissorCount;
   uint8_t uaViewCount;
   uint8_t csUAViewCount;
   // Fills byte 15, so the 8-byte aligned stages start at 16 with no hidden padding.
   uint8_t zero;
   QEL3dDXStageDirty stages[QEL3D_DX_NUM_STAGES];
};

// Field offsets the renderer's state layer reads directly.
static_assert(offsetof(QEL3dContext, scissorRect) == 16);
static_assert(offsetof(QEL3dContext, zRange) == 32);
static_assert(offsetof(QEL3dContext, renderTargets) == 40);
static_assert(offsetof(QEL3dContext, renderStates) == 160);
static_assert(offsetof(QEL3dContext, textureStages) == 556);
static_assert(offsetof(QEL3dContext, material) == 4780);
static_assert(offsetof(QEL3dContext, clipPlanes) == 4852);
static_assert(offsetof(QEL3dContext, transforms) == 4948);
static_assert(offsetof(QEL3dContext, lights) == 5908);
// The eight lights end at 5908 + 8 * 120 = 6868; four padding bytes follow because the token
// pointer needs 8-byte alignment. This offset and the later ones assume 64-bit pointers.
static_assert(offsetof(QEL3dContext, shaders) == 6872);
static_assert(offsetof(QEL3dContext, vsConsts) == 6920);
static_assert(offsetof(QEL3dContext, psConsts) == 6920 + sizeof(QEL3dShaderConsts));
static_assert(sizeof(QEL3dShaderConsts) == 4096 + 256 + 64);

static_assert(offsetof(QEL3dContextDirty, lightsEnabled) == 2);
static_assert(offsetof(QEL3dContextDirty, textureStages) == 4);
static_assert(offsetof(QEL3dContextDirty, shaderTypes) == 8);
// Seven padding bytes lie between shaderTypes and this mask, so comparing two records bytewise can
// report differences that no field shows.
static_assert(offsetof(QEL3dContextDirty, renderStates) == 16);
static_assert(offsetof(QEL3dContextDirty, constRanges) == 32);
static_assert(offsetof(QEL3dContextDirty, stageNames) == 80);
static_assert(sizeof(QEL3dContextDirty) == 336);

static_assert(offsetof(QEL3dDXStage, constantBuffers) == 4);
static_assert(offsetof(QEL3dDXStage, shaderResourceViews) == 196);
static_assert(offsetof(QEL3dDXStage, samplers) == 708);
static_assert(offsetof(QEL3dDXStage, shaderFlags) == 772);
static_assert(offsetof(QEL3dDXStage, shaderData) == 776);
static_assert(offsetof(QEL3dDXStage, interfaceCount) == 784);
static_assert(offsetof(QEL3dDXStage, interfaceTypes) == 788);
static_assert(offsetof(QEL3dDXStage, interfaceData) == 1800);
// The data words end at 1800 + 253 * 4 = 2812, and the pointer's alignment rounds the stage up to
// 2816.
static_assert(sizeof(QEL3dDXStage) == 2816);
static_assert(offsetof(QEL3dDXContext, elementLayoutId) == 6 * 2816);
static_assert(offsetof(QEL3dDXContext, vertexBuffers) == 6 * 2816 + 4);
static_assert(offsetof(QEL3dDXContext, indexBuffer) == 6 * 2816 + 4 + 512);
static_assert(offsetof(QEL3dDXContext, renderTargetViewIds) == 17476);
static_assert(offsetof(QEL3dDXContext, uaViewIds) == 17508);
static_assert(offsetof(QEL3dDXContext, viewports) == 18044);
static_assert(offsetof(QEL3dDXContext, viewportCount) == 18428);
// The two count bytes at 18428 and 18429 are followed by two padding bytes.
static_assert(offsetof(QEL3dDXContext, scissorRects) == 18432);
static_assert(offsetof(QEL3dDXContext, predicate) == 18688);

static_assert(offsetof(QEL3dDXContextDirty, shaderStages) == 4);
static_assert(offsetof(QEL3dDXContextDirty, vertexBufferCount) == 9);
static_assert(offsetof(QEL3dDXContextDirty, csUAViewCount) == 14);
static_assert(offsetof(QEL3dDXContextDirty, stages) == 16);
static_assert(sizeof(QEL3dDXContextDirty) == 16 + 6 * 24);

// Record functions.
void QEL3dContext_Init(QEL3dContext *ctx);
// Takes no dirty record, so a caller that needs the reset values to reach the renderer has to mark
// them separately, for instance with QEL3dContext_MarkAllDirty.
void QEL3dContext_Reset(QEL3dContext *ctx);
void QEL3dContext_MarkAllDirty(QEL3dContextDirty *dirty);
// Clear only once the marked changes have been consumed; marks dropped earlier leave the renderer
// with old state.
void QEL3dContext_ClearDirty(QEL3dContextDirty *dirty);
void QEL3dDXContext_Init(QEL3dDXContext *ctx);
void QEL3dDXContext_MarkAllDirty(QEL3dDXContextDirty *dirty);
// The same order applies as for the pre-DX record: consume the marks first, then clear.
void QEL3dDXContext_ClearDirty(QEL3dDXContextDirty *dirty);
