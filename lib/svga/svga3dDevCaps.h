// Device capabilities: the 262 capabilities of the virtual GPU, their names,
// value kinds, per-capability satisfies and intersect rules, caps-record
// parsing, legacy defaults, logging, and the format-to-capability lookups.
//
// `SVGA3dDevCaps_Get` and `SVGA3dDevCaps_Set` stop the process
// ("NOT_IMPLEMENTED") for an index above 261: every index that comes from
// outside (caps records, saved state) is filtered before it reaches them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/svga/svga3dDevCapIndex.h"
#include "platform/qelbase/bitvector.h"

inline constexpr uint32_t SVGA3D_DEVCAP_COUNT = 262;

inline constexpr uint32_t SVGA3D_DEVCAP_BOOL_COUNT = 22;
inline constexpr uint32_t SVGA3D_DEVCAP_FLOAT_COUNT = 3;
inline constexpr uint32_t SVGA3D_DEVCAP_WORD_COUNT = 237;

// The record: one typed field per capability, a byte for the booleans (0 or
// 1), a float for the three float capabilities, a u32 for the rest. The
// layout is private: use Get and Set; whole records are copied by value.
struct SVGA3dDevCaps {
   uint8_t bools_[SVGA3D_DEVCAP_BOOL_COUNT];
   float floats_[SVGA3D_DEVCAP_FLOAT_COUNT];
   uint32_t words_[SVGA3D_DEVCAP_WORD_COUNT];
};

// Format-operation bits (legacy surface-format capabilities).
enum : uint32_t {
   SVGA3D_FORMAT_OP_TEXTURE = 1u << 0,
   SVGA3D_FORMAT_OP_VOLUMETEXTURE = 1u << 1,
   SVGA3D_FORMAT_OP_CUBETEXTURE = 1u << 2,
   SVGA3D_FORMAT_OP_OFFSCREEN_RENDERTARGET = 1u << 3,
   SVGA3D_FORMAT_OP_SAME_FORMAT_RENDERTARGET = 1u << 4,
   SVGA3D_FORMAT_OP_ZSTENCIL = 1u << 6,
   SVGA3D_FORMAT_OP_ZSTENCIL_WITH_ARBITRARY_COLOR_DEPTH = 1u << 7,
   SVGA3D_FORMAT_OP_SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET = 1u << 8,
   SVGA3D_FORMAT_OP_DISPLAYMODE = 1u << 10,
   SVGA3D_FORMAT_OP_3DACCELERATION = 1u << 11,
   SVGA3D_FORMAT_OP_PIXELSIZE = 1u << 12,
   SVGA3D_FORMAT_OP_CONVERT_TO_ARGB = 1u << 13,
   SVGA3D_FORMAT_OP_OFFSCREENPLAIN = 1u << 14,
   SVGA3D_FORMAT_OP_SRGBREAD = 1u << 15,
   SVGA3D_FORMAT_OP_BUMPMAP = 1u << 16,
   SVGA3D_FORMAT_OP_DMAP = 1u << 17,
   SVGA3D_FORMAT_OP_NOFILTER = 1u << 18,
   SVGA3D_FORMAT_OP_MEMBEROFGROUP_ARGB = 1u << 19,
   SVGA3D_FORMAT_OP_SRGBWRITE = 1u << 20,
   SVGA3D_FORMAT_OP_NOALPHABLEND = 1u << 21,
   SVGA3D_FORMAT_OP_AUTOGENMIPMAP = 1u << 22,
   SVGA3D_FORMAT_OP_VERTEXTEXTURE = 1u << 23,
   SVGA3D_FORMAT_OP_NOTEXCOORDWRAPNORMIP = 1u << 24,
   SVGA3D_FORMAT_OP_RT_MASK = 0x118,
   SVGA3D_FORMAT_OP_NEG_MASK = 0x1240000,
   SVGA3D_FORMAT_OP_POS_MASK = 0xDBFDDF,
};

// DX format-support bits (DX format capabilities).
enum : uint32_t {
   SVGA3D_DXFMT_SUPPORTED = 1u << 0,
   SVGA3D_DXFMT_SHADER_SAMPLE = 1u << 1,
   SVGA3D_DXFMT_COLOR_RENDERTARGET = 1u << 2,
   SVGA3D_DXFMT_DEPTH_RENDERTARGET = 1u << 3,
   SVGA3D_DXFMT_BLENDABLE = 1u << 4,
   SVGA3D_DXFMT_MIPS = 1u << 5,
   SVGA3D_DXFMT_ARRAY = 1u << 6,
   SVGA3D_DXFMT_VOLUME = 1u << 7,
   SVGA3D_DXFMT_DX_VERTEX_BUFFER = 1u << 8,
   SVGA3D_DXFMT_MULTISAMPLE = 1u << 9,
};

enum SVGA3dDevCapValueKind : uint8_t {
   SVGA3D_DEVCAP_KIND_U32 = 0,
   SVGA3D_DEVCAP_KIND_BOOL = 1,
   SVGA3D_DEVCAP_KIND_FLOAT = 2,
};

// One row per index: satisfies(wanted, had) and intersect(a, b).
typedef bool (*SVGA3dDevCapSatisfiesFn)(uint32_t wanted, uint32_t had);
typedef uint32_t (*SVGA3dDevCapIntersectFn)(uint32_t a, uint32_t b);
struct SVGA3dDevCapsRule {
   uint32_t index;
   SVGA3dDevCapSatisfiesFn satisfies;
   SVGA3dDevCapIntersectFn intersect;
};
extern const SVGA3dDevCapsRule (&SVGA3dDevCapsRuleTable)[SVGA3D_DEVCAP_COUNT];

SVGA3dDevCapValueKind SVGA3dDevCaps_ValueKind(uint32_t index);
bool SVGA3dDevCaps_IsLegacyFormatCap(uint32_t index);
bool SVGA3dDevCaps_IsDXFormatCap(uint32_t index);

uint32_t SVGA3dDevCaps_Get(const SVGA3dDevCaps *caps, uint32_t index);
void SVGA3dDevCaps_Set(SVGA3dDevCaps *caps, uint32_t index, uint32_t value);
float SVGA3dDevCaps_GetFloat(const SVGA3dDevCaps *caps, uint32_t index);
void SVGA3dDevCaps_SetFloat(SVGA3dDevCaps *caps, uint32_t index, float value);
void SVGA3dDevCaps_SetArray(SVGA3dDevCaps *caps, const uint32_t *values, uint32_t count);
void SVGA3dDevCaps_Clear(SVGA3dDevCaps *caps);
void SVGA3dDevCaps_Copy(SVGA3dDevCaps *dst, const SVGA3dDevCaps *src);
void SVGA3dDevCaps_Intersect(SVGA3dDevCaps *caps, const SVGA3dDevCaps *other);
bool SVGA3dDevCaps_UnsatisfiedMasked(const SVGA3dDevCaps *wanted, const SVGA3dDevCaps *had,
                                     const BitVector *mask);
bool SVGA3dDevCaps_Unsatisfied(const SVGA3dDevCaps *wanted, const SVGA3dDevCaps *had);
// Index above 261: not satisfied (there is no such capability to provide).
bool SVGA3dDevCaps_CapUnsatisfied(uint32_t wanted, uint32_t had, uint32_t index);

// Builds a record from a caps record of `wordCount` words: word 0 its length
// in words (header included), word 1 its type, then {index, value} pairs.
// Only pairs inside the buffer are read. False when an index is above 261
// (the valid pairs are still applied) or the length word claims more words
// than the buffer holds (the pairs present are applied). `mask` (262 bits)
// receives the indices set.
bool SVGA3dDevCaps_ParseRecord(SVGA3dDevCaps *caps, const uint32_t *words, size_t wordCount,
                               BitVector *mask);
uint32_t SVGA3dDevCaps_DefaultValue(uint32_t index);
void SVGA3dDevCaps_FillDefaults(SVGA3dDevCaps *caps, const BitVector *mask);

const char *SVGA3dDevCaps_CapName(uint32_t index);
const char *SVGA3dDevCaps_FormatOpName(uint32_t bit);
const char *SVGA3dDevCaps_DXFormatBitName(uint32_t bit);

inline constexpr size_t SVGA3D_DEVCAP_VALUE_TEXT = 1024;
// "%10f" for the float capabilities, "0x%08x" otherwise; returns buf.
const char *SVGA3dDevCaps_FormatValue(uint32_t index, uint32_t value, char *buf);
void SVGA3dDevCaps_LogCapBits(uint32_t index, uint32_t value);
void SVGA3dDevCaps_Log(const SVGA3dDevCaps *caps, const BitVector *mask, uint32_t verbosity);
void SVGA3dDevCaps_LogDiff(const SVGA3dDevCaps *wanted, const SVGA3dDevCaps *had);

// Lookups: -1 (index) or 0 (format) when there is none.
int32_t SVGA3dDevCaps_FormatToLegacyCap(uint32_t format);
uint32_t SVGA3dDevCaps_LegacyCapToFormat(uint32_t index);
int32_t SVGA3dDevCaps_FormatToDXCap(uint32_t format);
uint32_t SVGA3dDevCaps_DXCapToFormat(uint32_t index);
