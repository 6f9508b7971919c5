// Fixed-function state key: the legacy state that the variant generators and
// translators read, condensed into one packed 440-byte record that the three
// variant caches of a context hash and compare as raw bytes.
//
// Three consecutive parts: VS (184 bytes), GS (16) and PS (240); the PS part
// is also handed on its own to the pixel-side builders. Every multi-byte field
// is a little-endian byte array read and written through the memcpy accessors
// below, so the records have alignment 1 and no padding. Reserved bytes stay
// zero. Bit 0 is the least significant bit of the field named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "public/shim3dRecords.h"

// ---- Host capabilities the key reads ----
// One accessor per meaning; bytes 1-3 and 8 of the host caps, and the two
// bytes after the line-width limits.
inline bool StateFFPHostCaps_hostAlphaTest(const Shim3DHostCaps *c) { return c->hostAlphaTest != 0; }
inline bool StateFFPHostCaps_nativePointSprites(const Shim3DHostCaps *c) { return c->flag1 != 0; }
inline bool StateFFPHostCaps_nativePointFill(const Shim3DHostCaps *c) { return c->flag2 != 0; }
inline bool StateFFPHostCaps_pointFillDepthBias(const Shim3DHostCaps *c) { return c->flag3 != 0; }
// Fixed output registers and the PS linkage in the key.
inline bool StateFFPHostCaps_vsPsLinkage(const Shim3DHostCaps *c) { return c->ps2Linkage != 0; }
inline bool StateFFPHostCaps_borderColorFormatFix(const Shim3DHostCaps *c) { return c->borderColorFormatFix != 0; }
inline bool StateFFPHostCaps_vsIntegerInputs(const Shim3DHostCaps *c) { return c->vsIntegerInputs != 0; }

// ---- Little-endian field access ----
inline uint16_t StateFFPKey_Load16(const uint8_t *p)
{
   uint16_t v;
   memcpy(&v, p, sizeof v);
   return v;
}
inline uint32_t StateFFPKey_Load32(const uint8_t *p)
{
   uint32_t v;
   memcpy(&v, p, sizeof v);
   return v;
}
inline uint64_t StateFFPKey_Load64(const uint8_t *p)
{
   uint64_t v;
   memcpy(&v, p, sizeof v);
   return v;
}
inline void StateFFPKey_Store16(uint8_t *p, uint16_t v) { memcpy(p, &v, sizeof v); }
inline void StateFFPKey_Store32(uint8_t *p, uint32_t v) { memcpy(p, &v, sizeof v); }
inline void StateFFPKey_Store64(uint8_t *p, uint64_t v) { memcpy(p, &v, sizeof v); }

enum : uint32_t {
   STATEFFPKEY_NUM_TEXCOORDS = 8,
   STATEFFPKEY_NUM_ELEMENTS = 32,
   STATEFFPKEY_NUM_STAGES = 8,
   STATEFFPKEY_NUM_SAMPLERS = 16,
   STATEFFPKEY_PS2_LINKAGE_BYTES = 10,
   STATEFFPKEY_PS3_LINKAGE_BYTES = 13,
   STATEFFPKEY_NO_SHADER = 0xFFFFFFFFu, // vsId / psId: fixed-function processing
};

// ---- VS part (184 bytes) ----
// vsFlags
enum : uint8_t {
   STATEFFPKEY_VSF_FIXED_FOG = 0x01,
   STATEFFPKEY_VSF_SPECULAR = 0x02,
   STATEFFPKEY_VSF_PROJ_NOT_AFFINE = 0x04, // fog from w
   STATEFFPKEY_VSF_PIXEL_FOG_SHIFT = 3,    // 2 bits: fog code
};
// vsState
enum : uint32_t {
   STATEFFPKEY_VSS_ELEMENTS_MASK = 0x1F,    // low five bits of the element count
   STATEFFPKEY_VSS_VERTEX_FOG_SHIFT = 5,    // 2 bits: fog code
   STATEFFPKEY_VSS_VERTEXBLEND_SHIFT = 7,   // 2 bits
   STATEFFPKEY_VSS_LIGHTING = 1u << 9,
   STATEFFPKEY_VSS_NORMALIZE = 1u << 10,
   STATEFFPKEY_VSS_LOCAL_VIEWER = 1u << 11,
   STATEFFPKEY_VSS_POINT_SCALE = 1u << 12,
   STATEFFPKEY_VSS_NUM_LIGHTS_SHIFT = 13,   // 4 bits
   STATEFFPKEY_VSS_AMBIENT_SRC_SHIFT = 17,  // 2 bits each
   STATEFFPKEY_VSS_DIFFUSE_SRC_SHIFT = 19,
   STATEFFPKEY_VSS_SPECULAR_SRC_SHIFT = 21,
   STATEFFPKEY_VSS_EMISSIVE_SRC_SHIFT = 23,
   STATEFFPKEY_VSS_ELEMENTS_BIT5 = 1u << 25, // sixth bit of the element count (32 elements)
};
// vsOptions
enum : uint8_t {
   STATEFFPKEY_VSO_PRETRANSFORMED = 0x01,
   STATEFFPKEY_VSO_CLIPPLANES_SHIFT = 1, // 6 bits
   STATEFFPKEY_VSO_POINT_SIZE = 0x80,
};
// texCoords[i]
enum : uint32_t {
   STATEFFPKEY_TC_INDEX_MASK = 0x7,
   STATEFFPKEY_TC_TRANSFORM_SHIFT = 3, // 4 bits: S 1, T 2, R 4, Q 8
   STATEFFPKEY_TC_GEN_SHIFT = 7,       // 3 bits
};
// A packed vertex element.
enum : uint32_t {
   STATEFFPKEY_EL_COUNT_SHIFT = 0,
   STATEFFPKEY_EL_USAGE_SHIFT = 8,
   STATEFFPKEY_EL_INDEX_SHIFT = 16,
   STATEFFPKEY_EL_CONV_SHIFT = 24, // 3 bits: integer conversion code
};

struct StateFFPKeyVS {
   uint8_t vsFlags;
   uint8_t projectedMask;
   uint8_t reserved0[2];
   uint8_t vsState[4];
   uint8_t texCoordReadMask;
   uint8_t lightGroups; // bits 0-3 point lights, 4-7 point or spot lights
   uint8_t vsOptions;
   uint8_t reserved1;
   uint8_t vsId[4];
   uint8_t contextId[4];
   uint8_t texCoords[STATEFFPKEY_NUM_TEXCOORDS][4];
   uint8_t elements[STATEFFPKEY_NUM_ELEMENTS][4];
   uint8_t inputMask[2];
   uint8_t reserved2[2];
};

// ---- GS part (16 bytes) ----
enum : uint16_t {
   STATEFFPKEY_GSS_PRIM_MASK = 0x3, // 0 none, 1 point, 2 line, 3 triangle
   STATEFFPKEY_GSS_SPRITE_COORDS = 1u << 2,
   STATEFFPKEY_GSS_EXPAND_POINTS = 1u << 3,
   STATEFFPKEY_GSS_SPRITE_SLOT_SHIFT = 4, // 5 bits
};

struct StateFFPKeyGS {
   uint8_t wrapModes[8]; // nibble i: wrap flags of render state WRAP0 + i
   uint8_t gsState[2];
   uint8_t reserved[2];
   uint8_t contextId[4];
};

// ---- PS part (240 bytes) ----
// psState (64 bits)
enum : uint32_t {
   STATEFFPKEY_PSS_ALPHAFUNC_MASK = 0x7,
   STATEFFPKEY_PSS_SRGB_OUT = 1u << 3,
   STATEFFPKEY_PSS_FLAT = 1u << 4,
   STATEFFPKEY_PSS_TEXKIND_SHIFT = 5, // 3 bits per sampler
   STATEFFPKEY_PSS_NUM_STAGES_SHIFT = 53, // 4 bits
};
enum StateFFPTexKind : uint32_t {
   STATEFFP_TEXKIND_NONE = 0,
   STATEFFP_TEXKIND_2D = 1, // 1D, 2D or buffer
   STATEFFP_TEXKIND_VOLUME = 2,
   STATEFFP_TEXKIND_CUBE = 3,
   STATEFFP_TEXKIND_DEPTH = 4, // 2D of a depth format
};
// stages[i] (64 bits)
enum : uint32_t {
   STATEFFPKEY_ST_COLOROP_SHIFT = 0,   // 5 bits
   STATEFFPKEY_ST_COLORARG0_SHIFT = 5, // 6 bits each
   STATEFFPKEY_ST_COLORARG1_SHIFT = 11,
   STATEFFPKEY_ST_COLORARG2_SHIFT = 17,
   STATEFFPKEY_ST_ALPHAOP_SHIFT = 23, // 5 bits
   STATEFFPKEY_ST_ALPHAARG0_SHIFT = 32,
   STATEFFPKEY_ST_ALPHAARG1_SHIFT = 38,
   STATEFFPKEY_ST_ALPHAARG2_SHIFT = 44,
};

// The per-sampler record that texture sampling reads. bits: 0-2 mag filter,
// 3-5 min filter, 6-8 / 9-11 / 12-14 address U / V / W, 15 colour key on,
// 16 format fix-up, 17 sRGB decode, 18-25 low 8 bits of the surface format
// (only with bit 15 or 16); borderColor: A8R8G8B8, blue in the low byte, only
// with the format fix-up and a border address mode.
struct StateFFPKeyTexStage {
   uint8_t bits[4];
   uint8_t borderColor[4];
};
enum : uint32_t {
   STATEFFPKEY_TS_MAGFILTER_SHIFT = 0, // 3 bits each
   STATEFFPKEY_TS_MINFILTER_SHIFT = 3,
   STATEFFPKEY_TS_ADDRESSU_SHIFT = 6,
   STATEFFPKEY_TS_ADDRESSV_SHIFT = 9,
   STATEFFPKEY_TS_ADDRESSW_SHIFT = 12,
   STATEFFPKEY_TS_COLORKEY = 1u << 15,
   STATEFFPKEY_TS_FORMAT_FIX = 1u << 16,
   STATEFFPKEY_TS_SRGB = 1u << 17,
   STATEFFPKEY_TS_FORMAT_SHIFT = 18, // 8 bits
};

struct StateFFPKeyPS {
   uint8_t psState[8];
   uint8_t psId[4];
   uint8_t contextId[4];
   uint8_t vsFlagsCopy[4]; // the first four bytes of the VS part
   uint8_t stages[STATEFFPKEY_NUM_STAGES][8];
   uint8_t reserved[4];
   StateFFPKeyTexStage samplers[STATEFFPKEY_NUM_SAMPLERS];
   uint8_t ps2Linkage[STATEFFPKEY_PS2_LINKAGE_BYTES];
   uint8_t ps3Linkage[STATEFFPKEY_PS3_LINKAGE_BYTES];
   uint8_t linkageKind; // 1: ps3Linkage in force
};

struct StateFFPKey {
   StateFFPKeyVS vs;
   StateFFPKeyGS gs;
   StateFFPKeyPS ps;
};

static_assert(sizeof(StateFFPKeyTexStage) == 8);
static_assert(sizeof(StateFFPKeyVS) == 184);
static_assert(sizeof(StateFFPKeyGS) == 16);
static_assert(sizeof(StateFFPKeyPS) == 240);
static_assert(sizeof(StateFFPKey) == 440);
static_assert(alignof(StateFFPKey) == 1);
static_assert(offsetof(StateFFPKey, vs.vsState) == 4);
static_assert(offsetof(StateFFPKey, vs.texCoordReadMask) == 8);
static_assert(offsetof(StateFFPKey, vs.vsId) == 12);
static_assert(offsetof(StateFFPKey, vs.contextId) == 16);
static_assert(offsetof(StateFFPKey, vs.texCoords) == 20);
static_assert(offsetof(StateFFPKey, vs.elements) == 52);
static_assert(offsetof(StateFFPKey, vs.inputMask) == 180);
static_assert(offsetof(StateFFPKey, gs.wrapModes) == 184);
static_assert(offsetof(StateFFPKey, gs.gsState) == 192);
static_assert(offsetof(StateFFPKey, gs.contextId) == 196);
static_assert(offsetof(StateFFPKey, ps.psState) == 200);
static_assert(offsetof(StateFFPKey, ps.psId) == 208);
static_assert(offsetof(StateFFPKey, ps.contextId) == 212);
static_assert(offsetof(StateFFPKey, ps.vsFlagsCopy) == 216);
static_assert(offsetof(StateFFPKey, ps.stages) == 220);
static_assert(offsetof(StateFFPKey, ps.samplers) == 288);
static_assert(offsetof(StateFFPKey, ps.ps2Linkage) == 416);
static_assert(offsetof(StateFFPKey, ps.ps3Linkage) == 426);
static_assert(offsetof(StateFFPKey, ps.linkageKind) == 439);

// One entry of a draw's vertex declaration as the draw command carries it
// (36 bytes). The key reads only type, usage and usageIndex.
struct StateFFPVertexElement {
   uint32_t type;
   uint32_t method;
   uint32_t usage;
   uint32_t usageIndex;
   uint32_t surfaceId;
   uint32_t offset;
   uint32_t stride;
   uint32_t rangeFirst;
   uint32_t rangeLast;
};
static_assert(sizeof(StateFFPVertexElement) == 36);

// Declaration types and usages the packing tests for.
enum : uint32_t {
   STATEFFP_DECLTYPE_FLOAT1 = 0,
   STATEFFP_DECLTYPE_FLOAT4 = 3,
   STATEFFP_DECLTYPE_UBYTE4 = 5,
   STATEFFP_DECLTYPE_SHORT2 = 6,
   STATEFFP_DECLTYPE_SHORT4 = 7,
   STATEFFP_DECLTYPE_UDEC3 = 13,
   STATEFFP_DECLUSAGE_TEXCOORD = 5,
};

// ---- Named field access ----
inline uint32_t StateFFPKey_VSState(const StateFFPKey *k) { return StateFFPKey_Load32(k->vs.vsState); }
inline uint32_t StateFFPKey_VSId(const StateFFPKey *k) { return StateFFPKey_Load32(k->vs.vsId); }
inline uint64_t StateFFPKey_PSState(const StateFFPKeyPS *ps) { return StateFFPKey_Load64(ps->psState); }
inline uint32_t StateFFPKey_PSId(const StateFFPKeyPS *ps) { return StateFFPKey_Load32(ps->psId); }
inline uint16_t StateFFPKey_GSState(const StateFFPKey *k) { return StateFFPKey_Load16(k->gs.gsState); }
// Number of active texture stages of fixed-function pixel processing (0..8:
// the stage array holds eight).
inline uint32_t StateFFPKey_StageCount(const StateFFPKeyPS *ps)
{
   uint32_t n = uint32_t(StateFFPKey_PSState(ps) >> STATEFFPKEY_PSS_NUM_STAGES_SHIFT) & 0xF;
   return n < STATEFFPKEY_NUM_STAGES ? n : STATEFFPKEY_NUM_STAGES;
}

// Vertex elements of the key, 0..32: bits 0-4 of vsState and bit 25 as the
// sixth bit. Every reader of the count goes through this.
uint32_t StateFFPKey_ElementCount(const StateFFPKey *key);
// Writes the count (above 32 keys as 32) into vsState; other bits unchanged.
void StateFFPKey_SetElementCount(StateFFPKey *key, uint32_t count);
// Writes cid into the three contextId fields.
void StateFFPKey_SetContextId(StateFFPKey *key, uint32_t cid);
// Writes the primitive class (0..3) into gsState bits 0-1 only.
void StateFFPKey_SetPrimitiveClass(StateFFPKey *key, uint32_t primClass);
uint32_t StateFFPKey_PackVertexElement(const StateFFPVertexElement *element);
// Coordinates produced by the stage's texture transform (stage 0..7): 4 with
// Q, else 3 with R, else 2 with S, else 1 with T, else 0.
uint32_t StateFFPKey_TexTransformCount(const StateFFPKey *key, uint32_t stage);

// The host's PS linkage flag, which the PS hash and equality read. Stored
// process-wide by the key build from the host caps it is given.
void StateFFPKey_StoreHostCaps(const Shim3DHostCaps *caps);
bool StateFFPKey_HostLinkage(void);

// Hash and equality callbacks of the three variant caches. The VS and GS
// ones take a whole key; the PS ones take the PS part alone.
uint64_t StateFFPKey_HashVS(const StateFFPKey *key);
uint64_t StateFFPKey_HashGSPart(const StateFFPKey *key, uint64_t vsHash);
uint64_t StateFFPKey_HashGS(const StateFFPKey *key);
uint64_t StateFFPKey_HashPS(const StateFFPKeyPS *psKey);
bool StateFFPKey_EqualVS(const StateFFPKey *a, const StateFFPKey *b);
bool StateFFPKey_EqualGS(const StateFFPKey *a, const StateFFPKey *b);
bool StateFFPKey_EqualPS(const StateFFPKeyPS *a, const StateFFPKeyPS *b);

// ---- Key build (library stateffp_build) ----
struct QEL3dContext;
struct QEL3dContextDirty;

// Surface id -> dimension code (0 buffer, 1 1D, 2 2D, 3 3D, 4 cube) or
// SVGA3D surface format.
typedef uint32_t (*StateFFPSurfaceFn)(uint32_t sid);

// Rebuilds the key from the legacy state, the draw's declaration (null and 0
// for a clear), its pre-transformed flag, the primitive type of its first
// range (0 for a clear) and the host caps, when anything the key depends on
// changed; true when it rebuilt. The per-stage, per-sampler and wrap fields
// are refreshed only for the state the dirty record marks. A declaration of
// more than 32 elements keys as its first 32.
bool StateFFPKey_Update(const QEL3dContext *legacy, uint32_t numDecls, const StateFFPVertexElement *decls,
                        bool pretransformed, const QEL3dContextDirty *dirty, StateFFPSurfaceFn surfaceDimension,
                        StateFFPSurfaceFn surfaceFormat, uint32_t primType, const Shim3DHostCaps *caps,
                        StateFFPKey *key);
// The same rebuild, always.
void StateFFPKey_Build(const QEL3dContext *legacy, uint32_t numDecls, const StateFFPVertexElement *decls,
                       bool pretransformed, const QEL3dContextDirty *dirty, StateFFPSurfaceFn surfaceDimension,
                       StateFFPSurfaceFn surfaceFormat, uint32_t primType, const Shim3DHostCaps *caps,
                       StateFFPKey *key);
// Render states whose change rebuilds the key (bit s of the 128-bit mask).
inline constexpr uint64_t STATEFFPKEY_UPDATE_STATES_LO = 0x405F002878081ECAull;
inline constexpr uint64_t STATEFFPKEY_UPDATE_STATES_HI = 0x1FFFE3ull;
