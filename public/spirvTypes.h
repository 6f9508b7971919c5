// Types shared by the SPIR-V module builder (spirvEmit.h) and the SPIR-V
// parser (spirvParse.h).
#pragma once

#include <cstdint>

// Builder type classes: base + number of components - 1. They index
// `SPIRVEmitContext::typeIds`, and the parser's kinds 0..23 use the same
// numbers, so a parsed type can be declared again under its class.
enum SPIRVTypeClass : uint32_t {
   SPIRV_CLASS_FLOAT = 0,
   SPIRV_CLASS_FLOAT2 = 1,
   SPIRV_CLASS_FLOAT3 = 2,
   SPIRV_CLASS_FLOAT4 = 3,
   SPIRV_CLASS_INT = 4,
   SPIRV_CLASS_INT2 = 5,
   SPIRV_CLASS_INT3 = 6,
   SPIRV_CLASS_INT4 = 7,
   SPIRV_CLASS_UINT = 8,
   SPIRV_CLASS_UINT2 = 9,
   SPIRV_CLASS_UINT3 = 10,
   SPIRV_CLASS_UINT4 = 11,
   SPIRV_CLASS_DOUBLE = 12,
   SPIRV_CLASS_DOUBLE2 = 13,
   SPIRV_CLASS_DOUBLE3 = 14,
   SPIRV_CLASS_DOUBLE4 = 15,
   SPIRV_CLASS_UINT64 = 16,
   SPIRV_CLASS_UINT64X2 = 17,
   SPIRV_CLASS_UINT64X3 = 18,
   SPIRV_CLASS_UINT64X4 = 19,
   SPIRV_CLASS_BOOL = 20,
   SPIRV_CLASS_BOOL2 = 21,
   SPIRV_CLASS_BOOL3 = 22,
   SPIRV_CLASS_BOOL4 = 23,
   SPIRV_CLASS_COUNT = 24,
};

// Kinds of parsed ids. 0..23 are the type classes above.
enum SPIRVParseKind : uint32_t {
   SPIRV_KIND_VOID = 24,
   SPIRV_KIND_CONSTANT = 25,        // scalar/vector constant, values in `constants`
   SPIRV_KIND_STRUCT = 26,          // info: first member's type id when it is an array; extra bits 0-5: its kind
   SPIRV_KIND_ARRAY = 27,           // info: element kind, length(s), see SPIRVParse_ArrayInfo
   SPIRV_KIND_ARRAY_CONSTANT = 28,  // constituents in `arrayConstantWords`; info: its array type id
   SPIRV_KIND_IMAGE = 29,           // info: packed, see SPIRVParse_ImageInfo
   SPIRV_KIND_SAMPLER = 30,
   SPIRV_KIND_SAMPLED_IMAGE = 31,     // info: image type id
   SPIRV_KIND_POINTER = 32,           // pointers 32..38: info pointee type id, extra storage class
   SPIRV_KIND_IMAGE_POINTER = 33,
   SPIRV_KIND_SAMPLER_POINTER = 34,
   SPIRV_KIND_SAMPLED_IMAGE_POINTER = 35,
   SPIRV_KIND_TEXEL_POINTER_FLOAT = 36,  // storage class Image, float scalar
   SPIRV_KIND_TEXEL_POINTER_INT = 37,    // storage class Image, int scalar
   SPIRV_KIND_TEXEL_POINTER_OTHER = 38,  // storage class Image, anything else
   SPIRV_KIND_VARIABLE = 39,             // info: pointee type id, extra: storage class
   SPIRV_KIND_FUNCTION_TYPE = 40,        // info bits 0-5 return kind, 6-11 single parameter kind
   // A referenced id that the parser does not know, in the 6-bit kind fields.
   SPIRV_KIND_UNKNOWN = 63,
};

// One record of the parser's `ids` map. `SPIRVEmit_DeclareBaseTypes` writes
// {class, 0, 0} records into such a map for the types it declares.
struct SPIRVParseIdRecord {
   uint32_t kind;  // SPIRVParseKind
   uint32_t info;
   uint32_t extra;
};
static_assert(sizeof(SPIRVParseIdRecord) == 12);

// Built-in values of `SPIRVParseDecoration::builtIn` that are not SPIR-V
// built-ins.
constexpr uint16_t SPIRV_BUILTIN_NONE = 0xFFFF;
constexpr uint16_t SPIRV_BUILTIN_PRIVATE = 0xFFFE;  // "TSN.001" instruction 6: no location

// Packed bits of `SPIRVParseDecoration::packed`.
constexpr uint8_t SPIRV_DECO_COMPONENT_MASK = 0x03;
constexpr uint8_t SPIRV_DECO_STREAM_SHIFT = 2;
constexpr uint8_t SPIRV_DECO_INTERP_SHIFT = 4;  // 1 NoPerspective, 2 Flat
constexpr uint8_t SPIRV_DECO_SAMPLING_SHIFT = 6;  // 1 Patch, 2 Centroid, 3 Sample

// Instructions of the private set "TSN.001" that the parser reads as
// decorations: OpExtInst void id set N target [value].
constexpr uint32_t SPIRV_PRIVATE_LOCATION = 4;
constexpr uint32_t SPIRV_PRIVATE_COMPONENT = 5;
constexpr uint32_t SPIRV_PRIVATE_NO_LOCATION = 6;

struct SPIRVArrayTypeRecord {
   uint32_t arrayTypeId;  // the outer array when there are two dimensions
   uint32_t resultId;     // pointer type id, or the array type id for Uniform/PushConstant
   uint32_t elementTypeId;
   uint32_t stride;  // 0 = no ArrayStride decoration
   uint32_t length;
   uint32_t secondLength;  // 0 = one dimension
   uint32_t storageClass;
};

struct SPIRVImageTypeRecord {
   uint32_t dim;          // SPIR-V Dim 0..5
   uint32_t imageFormat;  // SPIR-V ImageFormat
   uint8_t arrayed;
   uint8_t componentClass;  // 0 float, 4 int, 8 uint
   uint8_t multisampled;
   uint8_t sampled;  // 1 sampled image, 0 storage image
   uint32_t imageTypeId;
   uint32_t imagePointerId;
   uint32_t sampledImageTypeId;     // 0 when none
   uint32_t sampledImagePointerId;  // 0 when none
};

enum SPIRVControlKind : uint32_t {
   SPIRV_CONTROL_LOOP = 0,
   SPIRV_CONTROL_IF = 1,
   SPIRV_CONTROL_SWITCH = 2,
};

struct SPIRVCasePair {
   uint32_t literal;
   uint32_t label;
};

// An open structured construct. The fields of the other kinds stay zero.
struct SPIRVControlRecord {
   uint32_t kind;  // SPIRVControlKind
   uint32_t codeDepth;  // code-section stack depth when it was opened
   // if
   uint32_t elseLabel;  // 0 = no else
   uint8_t elseEmitted;
   // loop
   uint32_t headerLabel;
   uint32_t continueLabel;
   uint8_t brokenAtTop;  // a break was emitted while this loop was innermost
   // switch
   uint64_t insertionPoint;  // word index in the code slot where OpSwitch goes
   uint32_t selectorId;
   SPIRVCasePair *cases;
   uint32_t caseCount;
   uint32_t caseCapacity;
   uint32_t defaultLabel;  // 0 = none
   // all
   uint32_t mergeLabel;
};

// Filled by `SPIRVEmit_DeclareConstantBuffer`, owned by the caller.
struct SPIRVConstantBuffer {
   uint32_t structTypeId;
   uint32_t arrayTypeId;
   uint32_t pointerTypeId;         // Uniform pointer to the struct
   uint32_t elementTypeId;         // float4 or int4
   uint32_t elementPointerTypeId;  // Uniform pointer to one element, for access chains (caller's)
   uint32_t slot;                  // the caller's number, kept for the caller
   uint32_t variableId;
   uint32_t zeroId;  // int constant 0: the member index of access chains
   uint32_t length;
};
