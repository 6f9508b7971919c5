// TARGI program format: the codes of every token field, and encode/decode
// helpers for each word layout. Header-only; it needs no library.
//
// A program is an array of 32-bit words: a header (word 0: header length in
// bits 0-7, body length in bits 8-31; word 1: shader type in bits 0-3), then
// a body of tokens. Each token starts with a word whose bits 0-2 give its kind.
#pragma once

#include <cstddef>
#include <cstdint>

// Packs and unpacks the 32-bit words of a program with pure constexpr functions that hold no
// state. A token is read by taking its kind from the first word, decoding that word with the
// matching helper, and then using its flags to tell which optional words follow. Most encoders
// mask each field to its width, so an oversized value loses its high bits instead of spilling into
// the neighbouring field, and nothing reports the loss. Decoders do not check kinds or ranges, so
// a caller tests the kind first and compares codes with the matching COUNT value.
typedef uint32_t TARGIProgram;  // a program is addressed as `const TARGIProgram *`

// ---------------------------------------------------------------- codes

enum TARGIShaderType : uint32_t {
   TARGI_SHADER_VERT = 0,
   TARGI_SHADER_FRAG = 1,
   TARGI_SHADER_GEOM = 2,
   TARGI_SHADER_HULL = 3,
   TARGI_SHADER_DOMA = 4,
   TARGI_SHADER_COMP = 5,
   // The header field is 4 bits wide, so a decoded type can be 6 to 15, which has no name here.
   // Compare with this count before using it as an index.
   TARGI_SHADER_COUNT = 6,
};

// The kind takes 3 bits, so 5, 6 and 7 can also come out of TARGIFormat_TokenKind and need a
// default case.
enum TARGITokenKind : uint32_t {
   TARGI_TOKEN_DCL = 0,
   TARGI_TOKEN_IMM = 1,
   TARGI_TOKEN_INSTR = 2,
   TARGI_TOKEN_PROPERTY = 3,
   TARGI_TOKEN_SECTION = 4,
};

enum TARGISection : uint32_t {
   TARGI_SECTION_DEFAULT = 0,
   TARGI_SECTION_HS_DECLS = 1,
   TARGI_SECTION_HS_CONTROL_POINT_PHASE = 2,
   TARGI_SECTION_HS_FORK_PHASE = 3,
   TARGI_SECTION_HS_JOIN_PHASE = 4,
   TARGI_SECTION_COUNT = 5,
};

enum TARGIImmType : uint32_t {
   TARGI_IMM_FLT32 = 0,
   TARGI_IMM_UINT32 = 1,
   TARGI_IMM_INT32 = 2,
   TARGI_IMM_BOOL = 3,
   TARGI_IMM_ARRAY32 = 4,
   TARGI_IMM_DOUBLE = 5,
   TARGI_IMM_COUNT = 6,
};

enum TARGIPropertyId : uint32_t {
   TARGI_PROP_GS_INPUT_PRIMITIVE = 0,
   TARGI_PROP_GS_OUTPUT_PRIMITIVE = 1,
   TARGI_PROP_GS_MAX_OUTPUT_VERTICES = 2,
   TARGI_PROP_INDEX_RANGE = 3,
   TARGI_PROP_FS_KIND = 4,
   TARGI_PROP_INPUT_CONTROL_POINT_COUNT = 5,
   TARGI_PROP_OUTPUT_CONTROL_POINT_COUNT = 6,
   TARGI_PROP_TESS_DOMAIN = 7,
   TARGI_PROP_TESS_PARTITIONING = 8,
   TARGI_PROP_TESS_OUTPUT_PRIMITIVE = 9,
   TARGI_PROP_HS_MAX_TESS_FACTOR = 10,
   TARGI_PROP_HS_FORK_INSTANCE_COUNT = 11,
   TARGI_PROP_HS_JOIN_INSTANCE_COUNT = 12,
   TARGI_PROP_GS_INSTANCE_COUNT = 13,
   TARGI_PROP_REFACTORING_ALLOWED = 14,
   TARGI_PROP_ENABLE_RAW_AND_STRUCTURED_BUFFERS = 15,
   TARGI_PROP_ENABLE_DOUBLE_PRECISION_FLOAT_OPS = 16,
   TARGI_PROP_FORCE_EARLY_DEPTH_STENCIL = 17,
   TARGI_PROP_THREAD_GROUP_COUNT = 18,
   TARGI_PROP_COUNT = 19,
};

enum TARGIInputPrimitive : uint32_t {
   TARGI_PRIM_POINT = 0,
   TARGI_PRIM_LINE = 1,
   TARGI_PRIM_TRIANGLE = 2,
   TARGI_PRIM_LINE_ADJACENCY = 3,
   TARGI_PRIM_TRIANGLE_ADJACENCY = 4,
   TARGI_PRIM_PATCH_1 = 5,  // patch with n control points = 4 + n
   // The last patch code, from n = 32: 4 + 32 = 36.
   TARGI_PRIM_PATCH_32 = 36,
   TARGI_PRIM_COUNT = 37,
};

enum TARGIOutputTopology : uint32_t {
   TARGI_TOPO_POINTS = 0,
   TARGI_TOPO_LINE_STRIP = 1,
   TARGI_TOPO_TRIANGLE_STRIP = 2,
   TARGI_TOPO_COUNT = 3,
};

// Matches the 2-bit stream field of the semantic word, which holds exactly 0 to 3. A larger count
// would need a wider field there.
enum : uint32_t { TARGI_STREAM_COUNT = 4 };

enum TARGITessDomain : uint32_t {
   TARGI_DOMAIN_ISOLINE = 0,
   TARGI_DOMAIN_TRI = 1,
   TARGI_DOMAIN_QUAD = 2,
   TARGI_DOMAIN_COUNT = 3,
};

enum TARGITessPartitioning : uint32_t {
   TARGI_PARTITION_INTEGER = 0,
   TARGI_PARTITION_POW2 = 1,
   TARGI_PARTITION_FRACTIONAL_ODD = 2,
   TARGI_PARTITION_FRACTIONAL_EVEN = 3,
   TARGI_PARTITION_COUNT = 4,
};

enum TARGITessOutputPrimitive : uint32_t {
   TARGI_TESSOUT_POINT = 0,
   TARGI_TESSOUT_LINE = 1,
   TARGI_TESSOUT_TRIANGLE_CW = 2,
   TARGI_TESSOUT_TRIANGLE_CCW = 3,
   TARGI_TESSOUT_COUNT = 4,
};

enum TARGIFile : uint32_t {
   TARGI_FILE_NULL = 0,
   TARGI_FILE_CONST = 1,
   TARGI_FILE_IN = 2,
   TARGI_FILE_OUT = 3,
   TARGI_FILE_TEMP = 4,
   TARGI_FILE_SAMP = 5,
   TARGI_FILE_IMM = 6,
   TARGI_FILE_IMMX = 7,
   TARGI_FILE_TEMPX = 8,
   TARGI_FILE_RES = 9,
   TARGI_FILE_CONSTINT = 10,
   TARGI_FILE_CONSTBOOL = 11,
   TARGI_FILE_CB = 12,
   TARGI_FILE_PRIMID = 13,
   TARGI_FILE_CONSTSCRATCH = 14,
   TARGI_FILE_OUTDEPTH = 15,
   TARGI_FILE_RASTERIZER = 16,
   TARGI_FILE_OUTPUT_COVERAGE_MASK = 17,
   TARGI_FILE_OUTPUT_CONTROL_POINT_ID = 18,
   TARGI_FILE_INPUT_FORK_INSTANCE_ID = 19,
   TARGI_FILE_INPUT_DOMAIN_POINT = 20,
   TARGI_FILE_INPUT_CONTROL_POINT = 21,
   TARGI_FILE_STREAM = 22,
   TARGI_FILE_INPUT_GS_INSTANCE_ID = 23,
   TARGI_FILE_INPUT_PATCH_CONSTANT = 24,
   TARGI_FILE_UAV = 25,
   TARGI_FILE_INPUT_COVERAGE_MASK = 26,
   TARGI_FILE_INPUT_JOIN_INSTANCE_ID = 27,
   TARGI_FILE_OUTPUT_CONTROL_POINT = 28,
   TARGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL = 29,
   TARGI_FILE_OUTPUT_DEPTH_LESS_EQUAL = 30,
   TARGI_FILE_INPUT_THREAD_ID = 31,
   TARGI_FILE_INPUT_THREAD_GROUP_ID = 32,
   TARGI_FILE_INPUT_THREAD_ID_IN_GROUP = 33,
   TARGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED = 34,
   TARGI_FILE_THREAD_GROUP_SHARED_MEMORY = 35,
   TARGI_FILE_FUNCTION_BODY = 36,
   TARGI_FILE_FUNCTION_TABLE = 37,
   TARGI_FILE_INTERFACE = 38,
   TARGI_FILE_THIS_POINTER = 39,
   // File fields in operands and declarations are 6 bits, so 40 to 63 can be decoded without
   // having a name. TARGIScanInfo::highestIndex has this many elements, so a file code must be
   // below the count before it indexes that array.
   TARGI_FILE_COUNT = 40,
};

enum : uint32_t {
   // One bit per component, so masks combine with OR: XY is 1 | 2 = 3 and XYZW is 1 | 2 | 4 | 8 =
   // 15.
   TARGI_MASK_X = 1,
   TARGI_MASK_Y = 2,
   TARGI_MASK_Z = 4,
   TARGI_MASK_W = 8,
   TARGI_MASK_XY = 3,
   TARGI_MASK_XYZ = 7,
   TARGI_MASK_XYZW = 15,
   // The identity swizzle in the packing of TARGI_Swizzle: 0 | 1 << 2 | 2 << 4 | 3 << 6 = 0xE4.
   TARGI_SWIZZLE_XYZW = 0xE4,
};

// Packs four component selectors, two bits each, with the one for x lowest. Selecting w
// everywhere, (3, 3, 3, 3), gives 0xFF.
constexpr uint32_t TARGI_Swizzle(uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   return (x & 3) | (y & 3) << 2 | (z & 3) << 4 | (w & 3) << 6;
}

enum TARGIResourceDim : uint32_t {
   TARGI_DIM_UNKNOWN = 0,
   TARGI_DIM_1D = 1,
   TARGI_DIM_2D = 2,
   TARGI_DIM_3D = 3,
   TARGI_DIM_CUBE = 4,
   TARGI_DIM_1DARRAY = 5,
   TARGI_DIM_2DARRAY = 6,
   TARGI_DIM_BUFFER = 7,
   TARGI_DIM_2DMS = 8,
   TARGI_DIM_2DMSARRAY = 9,
   TARGI_DIM_CUBEARRAY = 10,
   TARGI_DIM_RAW_BUFFER = 11,
   TARGI_DIM_STRUCTURED_BUFFER = 12,
   TARGI_DIM_COUNT = 13,
};

enum TARGIReturnType : uint32_t {
   TARGI_RET_UNORM = 0,
   TARGI_RET_SNORM = 1,
   TARGI_RET_SINT = 2,
   TARGI_RET_UINT = 3,
   TARGI_RET_FLOAT = 4,
   TARGI_RET_MIXED = 5,
   TARGI_RET_DOUBLE = 6,
   TARGI_RET_CONTINUED = 7,
   TARGI_RET_UNUSED = 8,
   TARGI_RET_COUNT = 9,
};

enum TARGIInterpolation : uint32_t {
   TARGI_INTERP_CONSTANT = 0,
   TARGI_INTERP_LINEAR = 1,
   TARGI_INTERP_PERSPECTIVE = 2,
   TARGI_INTERP_LINEAR_CENTROID = 3,
   TARGI_INTERP_LINEAR_SAMPLE = 4,
   TARGI_INTERP_PERSPECTIVE_CENTROID = 5,
   TARGI_INTERP_PERSPECTIVE_SAMPLE = 6,
   TARGI_INTERP_COUNT = 7,
};

enum TARGISemantic : uint32_t {
   TARGI_SEM_POSITION = 0,
   TARGI_SEM_COLOR = 1,
   TARGI_SEM_FOG = 2,
   TARGI_SEM_PSIZE = 3,
   TARGI_SEM_GENERIC = 4,
   TARGI_SEM_NORMAL = 5,
   TARGI_SEM_PRIM_ID = 6,
   TARGI_SEM_INSTANCEID = 7,
   TARGI_SEM_BLENDWEIGHT = 8,
   TARGI_SEM_BLENDINDICES = 9,
   TARGI_SEM_TANGENT = 10,
   TARGI_SEM_BINORMAL = 11,
   TARGI_SEM_TESSFACTOR = 12,
   TARGI_SEM_DEPTH = 13,
   TARGI_SEM_SAMPLE = 14,
   TARGI_SEM_VIEWPORTINDEX = 15,
   TARGI_SEM_VERTEXID = 16,
   TARGI_SEM_LAYER = 17,
   TARGI_SEM_CLIP_DISTANCE = 18,
   TARGI_SEM_CULL_DISTANCE = 19,
   TARGI_SEM_IS_FRONTFACE = 20,
   TARGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR = 21,
   // The codes jump from 21 to 32. Values 22 to 31 are below the count and so pass a range check,
   // although they have no enumerator.
   TARGI_SEM_FINAL_LINE_DENSITY_TESSFACTOR = 32,
   TARGI_SEM_COUNT = 33,
   // Shares the value 33 with the count, so a "below COUNT" test rejects it.
   // TARGI_SCAN_NO_SEMANTIC is 33 as well; a new semantic with that code would collide with both
   // markers.
   TARGI_SEM_NONE = 33,  // emitter only: a patch constant without semantic
};

enum TARGISysValue : uint32_t {
   TARGI_SV_UNDEFINED = 0,
   TARGI_SV_POSITION = 1,
   TARGI_SV_CLIP_DISTANCE = 2,
   TARGI_SV_CULL_DISTANCE = 3,
   // Far above the last named value: 4 to 22 are in range but unnamed, so a switch over the names
   // does not cover the range.
   TARGI_SV_COUNT = 23,
};

enum TARGIResKind : uint32_t { TARGI_RES_TYPED = 0, TARGI_RES_RAW = 1, TARGI_RES_STRUCTURED = 2 };
enum TARGIUAVKind : uint32_t { TARGI_UAV_TYPED = 0, TARGI_UAV_RAW = 1, TARGI_UAV_STRUCTURED = 2, TARGI_UAV_KIND_COUNT = 3 };

// Extra-word bits.
inline constexpr uint32_t TARGI_SYNC_UGLOBAL = 1;
// Each TARGI_SYNC_ value is a separate bit, so they can be ORed together; all four give 15.
inline constexpr uint32_t TARGI_SYNC_UGROUP = 2;
inline constexpr uint32_t TARGI_SYNC_G = 4;
inline constexpr uint32_t TARGI_SYNC_T = 8;
// The first bit above the four sync bits, so it can share a word with them.
inline constexpr uint32_t TARGI_EXTRA_FUNCTION_BODY = 0x10;

// ---------------------------------------------------------------- helpers

namespace targi_detail {
// Returns n bits of w starting at bit lo, moved down to bit 0. lo must be at most 31, since a
// shift by 32 is undefined. Example: Bits(0x502, 8, 24) is 5.
constexpr uint32_t Bits(uint32_t w, unsigned lo, unsigned n)
{
   // A width of 32 is handled apart because 1u << 32 is undefined.
   return (w >> lo) & ((n >= 32) ? 0xFFFFFFFFu : ((1u << n) - 1));
}
// Reads the low n bits of v as a two's complement number; n must be 1 to 32. With n = 4, 0xD gives
// (0xD ^ 8) - 8 = -3, while 5 gives (5 ^ 8) - 8 = 5.
constexpr int32_t SignExtend(uint32_t v, unsigned n)
{
   uint32_t m = 1u << (n - 1);
   // Clears everything above the field first, so callers may pass a shifted word that still
   // carries higher fields, as TARGIFormat_OffsetV does.
   v &= (n >= 32) ? 0xFFFFFFFFu : ((1u << n) - 1);
   // The subtraction stays unsigned, where wrapping is defined; the cast then turns 0xFFFFFFFD
   // into -3.
   return (int32_t)((v ^ m) - m);
}
}  // namespace targi_detail

// ---------------------------------------------------------------- header

constexpr uint32_t TARGIFormat_HeaderLength(const TARGIProgram *p) { return p[0] & 0xFF; }
constexpr uint32_t TARGIFormat_BodyLength(const TARGIProgram *p) { return p[0] >> 8; }
// Reads the second word, so at least two words must be readable, whatever length word 0 gives.
constexpr uint32_t TARGIFormat_ShaderType(const TARGIProgram *p) { return p[1] & 0xF; }
// Header length + body length: the words of the program proper.
constexpr uint32_t TARGIFormat_ProgramLength(const TARGIProgram *p)
{
   // Cannot overflow: the largest sum is 255 + 0xFFFFFF. It is only what word 0 states, as the
   // size of the array is not known here.
   return TARGIFormat_HeaderLength(p) + TARGIFormat_BodyLength(p);
}
// The header length is fixed at 2 words. bodyLength is not masked, and bits above its low 24 are
// shifted out, so keep it within TARGI_MAX_BODY_LENGTH. A body of 5 words gives 0x502, which reads
// back as 2 and 5, a program of 7 words.
constexpr uint32_t TARGIFormat_EncodeHeader0(uint32_t bodyLength) { return 2u | bodyLength << 8; }
constexpr uint32_t TARGIFormat_EncodeHeader1(uint32_t shaderType) { return shaderType & 0xF; }
constexpr uint32_t TARGI_MAX_BODY_LENGTH = 0xFFFFFF;

constexpr uint32_t TARGIFormat_TokenKind(uint32_t w) { return w & 7; }

// ---------------------------------------------------------------- SECTION

constexpr uint32_t TARGIFormat_EncodeSection(uint32_t section) { return section << 3 | TARGI_TOKEN_SECTION; }
// The number fills the remaining 29 bits, so it can be far above TARGI_SECTION_COUNT. Section 3 is
// stored as 3 << 3 | 4 = 0x1C.
constexpr uint32_t TARGIFormat_SectionNumber(uint32_t w) { return w >> 3; }

// ---------------------------------------------------------------- IMM

constexpr uint32_t TARGIFormat_EncodeImm(uint32_t length, uint32_t type)
{
   // Length 5 with type 2 gives 1 | 0x28 | 0x80000 = 0x80029.
   return TARGI_TOKEN_IMM | (length & 0x7FFF) << 3 | (type & 0xF) << 18;
}
constexpr uint32_t TARGIFormat_ImmLength(uint32_t w) { return targi_detail::Bits(w, 3, 15); }
constexpr uint32_t TARGIFormat_ImmType(uint32_t w) { return targi_detail::Bits(w, 18, 4); }
// The largest value the 15-bit length field holds. One more, 0x8000, would be stored as 0, so
// check before encoding.
constexpr uint32_t TARGI_MAX_IMM_LENGTH = 0x7FFF;

// ---------------------------------------------------------------- PROPERTY

constexpr uint32_t TARGIFormat_EncodeProperty(uint32_t length, uint32_t id)
{
   // Length 2 with id 18 gives 3 | 0x10 | 0x9000 = 0x9013. The length stops at 255, much lower
   // than for an immediate.
   return TARGI_TOKEN_PROPERTY | (length & 0xFF) << 3 | (id & 0xFF) << 11;
}
constexpr uint32_t TARGIFormat_PropertyLength(uint32_t w) { return targi_detail::Bits(w, 3, 8); }
constexpr uint32_t TARGIFormat_PropertyId(uint32_t w) { return targi_detail::Bits(w, 11, 8); }

// INDEX_RANGE value 0.
constexpr uint32_t TARGIFormat_EncodeIndexRange0(uint32_t file, uint32_t mask, bool twoD)
{
   // The file has 27 bits here, not the 6 it gets in operand words, so operand decoders cannot
   // read this value. File 2 with mask 15 and no second dimension gives 0x78000002.
   return (file & 0x7FFFFFF) | (mask & 0xF) << 27 | (twoD ? 1u : 0u) << 31;
}
constexpr uint32_t TARGIFormat_IndexRangeFile(uint32_t v) { return v & 0x7FFFFFF; }
constexpr uint32_t TARGIFormat_IndexRangeMask(uint32_t v) { return targi_detail::Bits(v, 27, 4); }
constexpr bool TARGIFormat_IndexRange2D(uint32_t v) { return (v >> 31) != 0; }

// ---------------------------------------------------------------- INSTR

struct TARGIInstrWord {
   // TARGIFormat_DecodeInstr fills this struct by position, so swapping two members of the same
   // type would silently swap their values.
   uint32_t length;  // 8 bits
   uint32_t opcode;  // 8 bits
   bool saturate;
   uint32_t numDst;  // 2 bits
   uint32_t numSrc;  // 4 bits
   bool hasLabel;
   bool hasOffsets;
   bool condNonZero;
   bool hasReturnTypes;
   bool hasResourceDim;
   bool hasExtra;
};

// These masks repeat the bit positions that TARGIFormat_DecodeInstr spells out as numbers; change
// both together. The gap between bits 19 and 26 holds the two operand counts.
inline constexpr uint32_t TARGI_INSTR_SATURATE = 1u << 19;
inline constexpr uint32_t TARGI_INSTR_HAS_LABEL = 1u << 26;
inline constexpr uint32_t TARGI_INSTR_HAS_OFFSETS = 1u << 27;
inline constexpr uint32_t TARGI_INSTR_COND_NZ = 1u << 28;
inline constexpr uint32_t TARGI_INSTR_HAS_RETTYPES = 1u << 29;
inline constexpr uint32_t TARGI_INSTR_HAS_RESDIM = 1u << 30;
inline constexpr uint32_t TARGI_INSTR_HAS_EXTRA = 1u << 31;

// The kind and the fields use all 32 bits, so no field can grow without taking space from another.
constexpr uint32_t TARGIFormat_EncodeInstr(const TARGIInstrWord &i)
{
   // Length 4, opcode 1, one destination and one source without flags give 2 | 0x20 | 0x800 |
   // 0x100000 | 0x400000 = 0x500822.
   return TARGI_TOKEN_INSTR | (i.length & 0xFF) << 3 | (i.opcode & 0xFF) << 11 | (i.saturate ? TARGI_INSTR_SATURATE : 0) |
          (i.numDst & 3) << 20 | (i.numSrc & 0xF) << 22 | (i.hasLabel ? TARGI_INSTR_HAS_LABEL : 0) |
          (i.hasOffsets ? TARGI_INSTR_HAS_OFFSETS : 0) | (i.condNonZero ? TARGI_INSTR_COND_NZ : 0) |
          (i.hasReturnTypes ? TARGI_INSTR_HAS_RETTYPES : 0) | (i.hasResourceDim ? TARGI_INSTR_HAS_RESDIM : 0) |
          (i.hasExtra ? TARGI_INSTR_HAS_EXTRA : 0);
}
// Ignores the kind bits, so any word decodes to something; check for TARGI_TOKEN_INSTR first.
constexpr TARGIInstrWord TARGIFormat_DecodeInstr(uint32_t w)
{
   using targi_detail::Bits;
   return TARGIInstrWord{Bits(w, 3, 8), Bits(w, 11, 8), Bits(w, 19, 1) != 0, Bits(w, 20, 2), Bits(w, 22, 4),
                         Bits(w, 26, 1) != 0, Bits(w, 27, 1) != 0, Bits(w, 28, 1) != 0, Bits(w, 29, 1) != 0,
                         Bits(w, 30, 1) != 0, Bits(w, 31, 1) != 0};
}
constexpr uint32_t TARGIFormat_InstrLength(uint32_t w) { return targi_detail::Bits(w, 3, 8); }
constexpr uint32_t TARGIFormat_InstrOpcode(uint32_t w) { return targi_detail::Bits(w, 11, 8); }
constexpr uint32_t TARGIFormat_InstrNumDst(uint32_t w) { return targi_detail::Bits(w, 20, 2); }
constexpr uint32_t TARGIFormat_InstrNumSrc(uint32_t w) { return targi_detail::Bits(w, 22, 4); }
// Replaces the length of an already encoded instruction word and keeps its other bits. Do not use
// it on IMM or DCL words, whose length fields are 15 and 7 bits wide.
constexpr uint32_t TARGIFormat_SetInstrLength(uint32_t w, uint32_t length)
{
   // The old length must be cleared before the OR: putting 3 over 4 would otherwise give 7.
   return (w & ~(0xFFu << 3)) | (length & 0xFF) << 3;
}

// Label word: 24-bit label value.
constexpr uint32_t TARGIFormat_EncodeLabel(uint32_t label) { return label & 0xFFFFFF; }
constexpr uint32_t TARGIFormat_LabelValue(uint32_t w) { return w & 0xFFFFFF; }

// Texel-offset word: three signed 4-bit offsets.
constexpr uint32_t TARGIFormat_EncodeOffsets(int32_t u, int32_t v, int32_t w)
{
   // Each offset keeps its low 4 bits, so the range is -8 to 7 and 8 would come back as -8.
   // Offsets (-1, 2, 0) give 0x2F.
   return ((uint32_t)u & 0xF) | ((uint32_t)v & 0xF) << 4 | ((uint32_t)w & 0xF) << 8;
}
constexpr int32_t TARGIFormat_OffsetU(uint32_t word) { return targi_detail::SignExtend(word, 4); }
constexpr int32_t TARGIFormat_OffsetV(uint32_t word) { return targi_detail::SignExtend(word >> 4, 4); }
constexpr int32_t TARGIFormat_OffsetW(uint32_t word) { return targi_detail::SignExtend(word >> 8, 4); }

// Return-type word: four 4-bit types, x lowest.
constexpr uint32_t TARGIFormat_EncodeReturnTypes(uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   return (x & 0xF) | (y & 0xF) << 4 | (z & 0xF) << 8 | (w & 0xF) << 12;
}
// comp runs from 0 for x to 3 for w. Four TARGI_RET_FLOAT entries make 0x4444, and each component
// then reads back as 4.
constexpr uint32_t TARGIFormat_ReturnType(uint32_t word, unsigned comp) { return (word >> (4 * comp)) & 0xF; }

// ---------------------------------------------------------------- operands

// D0 of a destination operand.
struct TARGIDstWord {
   // Filled by position in TARGIFormat_DecodeDst, so keep the member order.
   uint32_t file;  // 6 bits
   uint32_t mask;  // 4 bits
   bool relative;
   bool hasIndex1;
   int32_t index;  // 16 bits signed
};
constexpr uint32_t TARGIFormat_EncodeDst(const TARGIDstWord &d)
{
   // The index is made unsigned before masking so that a negative one shifts as a plain bit
   // pattern. File 4, mask 15 and index 2 give 4 | 0x3C0 | 0x2000 = 0x23C4; bits 28-31 stay zero.
   return (d.file & 0x3F) | (d.mask & 0xF) << 6 | (d.relative ? 1u : 0u) << 10 | (d.hasIndex1 ? 1u : 0u) << 11 |
          ((uint32_t)d.index & 0xFFFF) << 12;
}
constexpr TARGIDstWord TARGIFormat_DecodeDst(uint32_t w)
{
   using namespace targi_detail;
   return TARGIDstWord{Bits(w, 0, 6), Bits(w, 6, 4), Bits(w, 10, 1) != 0, Bits(w, 11, 1) != 0,
                       SignExtend(w >> 12, 16)};
}

// S0 and S1 of a source operand.
struct TARGISrcWords {
   uint32_t file;     // 6 bits
   bool relative;
   bool hasIndex1;
   // Holds -16384 to 16383, half the range of a destination index. Register 16384 fits a
   // destination but would read back from a source as -16384.
   int32_t index;     // 15 bits signed
   uint32_t swizzle;  // 8 bits
   bool absolute;
   bool singleComp;   // S1 bit 0
   bool negate;       // S1 bit 1
};
// This word is full, which leaves singleComp and negate to the second word; both words are needed
// to rebuild the operand. File 4, index 2 and swizzle 0xE4 give 0x72000204.
constexpr uint32_t TARGIFormat_EncodeSrc0(const TARGISrcWords &s)
{
   return (s.file & 0x3F) | (s.relative ? 1u : 0u) << 6 | (s.hasIndex1 ? 1u : 0u) << 7 |
          ((uint32_t)s.index & 0x7FFF) << 8 | (s.swizzle & 0xFF) << 23 | (s.absolute ? 1u : 0u) << 31;
}
constexpr uint32_t TARGIFormat_EncodeSrc1(const TARGISrcWords &s)
{
   return (s.singleComp ? 1u : 0u) | (s.negate ? 2u : 0u);
}
constexpr TARGISrcWords TARGIFormat_DecodeSrc(uint32_t s0, uint32_t s1)
{
   using namespace targi_detail;
   return TARGISrcWords{Bits(s0, 0, 6), Bits(s0, 6, 1) != 0, Bits(s0, 7, 1) != 0, SignExtend(s0 >> 8, 15),
                        Bits(s0, 23, 8), Bits(s0, 31, 1) != 0, Bits(s1, 0, 1) != 0, Bits(s1, 1, 1) != 0};
}

// Address word of a relative index.
struct TARGIAddrWord {
   uint32_t file;  // 6 bits
   bool hasSecond; // a second-index word follows
   int32_t index;  // 15 bits signed
   // One selector for the whole address, unlike the four separate selectors of a source swizzle.
   uint32_t comp;  // 2 bits, stored repeated four times
};
// The file, index and swizzle positions match those of a source's first word. Bit 6, the relative
// flag there, stays zero here.
constexpr uint32_t TARGIFormat_EncodeAddr(const TARGIAddrWord &a)
{
   uint32_t c = a.comp & 3;
   // Repeating the selector forms a full replicate swizzle: component 2 becomes 2 | 8 | 32 | 128 =
   // 0xAA.
   return (a.file & 0x3F) | (a.hasSecond ? 1u : 0u) << 7 | ((uint32_t)a.index & 0x7FFF) << 8 |
          (c | c << 2 | c << 4 | c << 6) << 23;
}
constexpr TARGIAddrWord TARGIFormat_DecodeAddr(uint32_t w)
{
   using namespace targi_detail;
   // Reads only the lowest copy of the component and does not compare it with the other three.
   return TARGIAddrWord{Bits(w, 0, 6), Bits(w, 7, 1) != 0, SignExtend(w >> 8, 15), Bits(w, 23, 2)};
}
// Second-index word of an address register: bits 16-31.
constexpr uint32_t TARGIFormat_EncodeAddrSecond(int32_t index) { return ((uint32_t)index & 0xFFFF) << 16; }
constexpr int32_t TARGIFormat_DecodeAddrSecond(uint32_t w) { return targi_detail::SignExtend(w >> 16, 16); }

// Index-1 word: relative flag in bit 0, the 16-bit signed index in bits 16-31.
constexpr uint32_t TARGIFormat_EncodeIndex1(int32_t index, bool relative)
{
   // The index uses the upper half so that bit 0 is free for the flag: -1 with relative set gives
   // 0xFFFF0001.
   return ((uint32_t)index & 0xFFFF) << 16 | (relative ? 1u : 0u);
}
constexpr int32_t TARGIFormat_Index1Value(uint32_t w) { return targi_detail::SignExtend(w >> 16, 16); }
constexpr bool TARGIFormat_Index1Relative(uint32_t w) { return (w & 1) != 0; }

// ---------------------------------------------------------------- DCL

struct TARGIDclWord {
   // At most 127, the smallest length limit of the token kinds that carry one. The decoder fills
   // this struct by position too.
   uint32_t length;  // 7 bits
   uint32_t file;    // 6 bits
   uint32_t mask;    // 4 bits
   uint32_t interpolation;  // 4 bits
   bool comparison;
   bool hasWordA;
   bool hasSemantic;
   bool invariant;
   uint32_t cylwrap;  // 4 bits
};
constexpr uint32_t TARGIFormat_EncodeDcl(const TARGIDclWord &d)
{
   // The kind code is 0, so an all-zero word reads as a declaration of length 0 and file NULL.
   // Length 3, file 2, mask 15, interpolation 1 and a semantic give 0x041F0818.
   return TARGI_TOKEN_DCL | (d.length & 0x7F) << 3 | (d.file & 0x3F) << 10 | (d.mask & 0xF) << 16 |
          (d.interpolation & 0xF) << 20 | (d.comparison ? 1u : 0u) << 24 | (d.hasWordA ? 1u : 0u) << 25 |
          (d.hasSemantic ? 1u : 0u) << 26 | (d.invariant ? 1u : 0u) << 27 | (d.cylwrap & 0xF) << 28;
}
constexpr TARGIDclWord TARGIFormat_DecodeDcl(uint32_t w)
{
   using targi_detail::Bits;
   return TARGIDclWord{Bits(w, 3, 7), Bits(w, 10, 6), Bits(w, 16, 4), Bits(w, 20, 4), Bits(w, 24, 1) != 0,
                       Bits(w, 25, 1) != 0, Bits(w, 26, 1) != 0, Bits(w, 27, 1) != 0, Bits(w, 28, 4)};
}
constexpr uint32_t TARGIFormat_DclFile(uint32_t w) { return targi_detail::Bits(w, 10, 6); }

// Range word: first and last register.
constexpr uint32_t TARGIFormat_EncodeRange(uint32_t first, uint32_t last) { return (first & 0xFFFF) | (last & 0xFFFF) << 16; }
constexpr uint32_t TARGIFormat_RangeFirst(uint32_t w) { return w & 0xFFFF; }
// The last register is inclusive, so a single register 5 is stored as 0x00050005. Neither helper
// checks that first is not above last.
constexpr uint32_t TARGIFormat_RangeLast(uint32_t w) { return w >> 16; }

// Semantic word.
constexpr uint32_t TARGIFormat_EncodeSemantic(uint32_t semantic, uint32_t index, uint32_t stream)
{
   // Semantic 4 with index 3 on stream 0 gives 0x304.
   return (semantic & 0xFF) | (index & 0xFFFF) << 8 | (stream & 3) << 24;
}
constexpr uint32_t TARGIFormat_SemanticName(uint32_t w) { return w & 0xFF; }
constexpr uint32_t TARGIFormat_SemanticIndex(uint32_t w) { return targi_detail::Bits(w, 8, 16); }
constexpr uint32_t TARGIFormat_SemanticStream(uint32_t w) { return targi_detail::Bits(w, 24, 2); }

// RES word.
struct TARGIResWord {
   uint32_t dim;     // 8 bits
   // The fourth entry is one bit wider than the others, so a loop over the array cannot use one
   // mask for all.
   uint32_t ret[4];  // 4, 4, 4, 5 bits
   uint32_t samples; // 5 bits
   uint32_t kind;    // 2 bits
};
constexpr uint32_t TARGIFormat_EncodeRes(const TARGIResWord &r)
{
   // Dimension 2 with four TARGI_RET_FLOAT entries gives 0x444402. The fields fill the word, and a
   // sample count of 32 would be stored as 0.
   return (r.dim & 0xFF) | (r.ret[0] & 0xF) << 8 | (r.ret[1] & 0xF) << 12 | (r.ret[2] & 0xF) << 16 |
          (r.ret[3] & 0x1F) << 20 | (r.samples & 0x1F) << 25 | (r.kind & 3) << 30;
}
constexpr TARGIResWord TARGIFormat_DecodeRes(uint32_t w)
{
   using targi_detail::Bits;
   return TARGIResWord{Bits(w, 0, 8), {Bits(w, 8, 4), Bits(w, 12, 4), Bits(w, 16, 4), Bits(w, 20, 5)}, Bits(w, 25, 5),
                       Bits(w, 30, 2)};
}

// UAV view word.
struct TARGIUAVWord {
   uint32_t kind;     // 4 bits
   uint32_t dim;      // 8 bits
   uint32_t retType;  // 4 bits
   bool globallyCoherent;
   bool orderPreservingCounter;
};
constexpr uint32_t TARGIFormat_EncodeUAV(const TARGIUAVWord &u)
{
   // The kind comes first here, while a RES word starts with the dimension, so the two decoders
   // are not interchangeable. Kind 2, dimension 12 and return type 3 give 0x30C2.
   return (u.kind & 0xF) | (u.dim & 0xFF) << 4 | (u.retType & 0xF) << 12 | (u.globallyCoherent ? 1u : 0u) << 16 |
          (u.orderPreservingCounter ? 1u : 0u) << 17;
}
constexpr TARGIUAVWord TARGIFormat_DecodeUAV(uint32_t w)
{
   using targi_detail::Bits;
   return TARGIUAVWord{Bits(w, 0, 4), Bits(w, 4, 8), Bits(w, 12, 4), Bits(w, 16, 1) != 0, Bits(w, 17, 1) != 0};
}
