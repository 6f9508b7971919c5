// A parsed Direct3D 10/11 (shader model 4.0, 4.1, 5.0) program.
//
// ShaderParse_ParseSM4 fills these records from a guest token stream that it
// has validated in the same pass; the SM4 translator, the token emitter and
// the disassembler read them. Arrays belong to the Shim3DParse pool and are
// released with ShaderParse_FreeSM4.
//
// What a program that parsed guarantees to its readers:
//  - operand types are 0..40; `v` and `o` registers are below 32, `t` below
//    128, `u` below 64, `s` below 16, constant buffers at most 14 (for a
//    relative index, its immediate part);
//  - a relative index is an `r` or `x` register with immediate indices only;
//  - each output register component is declared at most once per stream
//    and per hull fork/join phase (not once per program): a geometry shader
//    may declare o0.x in stream 0 and again in stream 1, and each fork or
//    join phase starts with no outputs declared. A table of pending outputs
//    must be sized for every stream and phase, not for 32 x 4 components.
//  - missing geometry output topology or tessellator declarations are not
//    rejected here; the translator decides what to do without them.
#pragma once

#include <cstddef>
#include <cstdint>

// Operand types of the token format.
enum SM4OperandType : uint32_t {
   SM4_OPERAND_TEMP = 0,               // r
   SM4_OPERAND_INPUT = 1,              // v
   SM4_OPERAND_OUTPUT = 2,             // o
   SM4_OPERAND_INDEXABLE_TEMP = 3,     // x
   SM4_OPERAND_IMMEDIATE32 = 4,
   SM4_OPERAND_IMMEDIATE64 = 5,
   SM4_OPERAND_SAMPLER = 6,            // s
   SM4_OPERAND_RESOURCE = 7,           // t
   SM4_OPERAND_CONSTANT_BUFFER = 8,    // cb
   SM4_OPERAND_IMMEDIATE_CB = 9,       // icb
   SM4_OPERAND_LABEL = 10,
   SM4_OPERAND_INPUT_PRIMITIVEID = 11, // vPrim
   SM4_OPERAND_OUTPUT_DEPTH = 12,      // oDepth
   SM4_OPERAND_NULL = 13,
   SM4_OPERAND_RASTERIZER = 14,
   SM4_OPERAND_OUTPUT_COVERAGE_MASK = 15, // oMask
   SM4_OPERAND_STREAM = 16,
   SM4_OPERAND_FUNCTION_BODY = 17,
   SM4_OPERAND_FUNCTION_TABLE = 18,
   SM4_OPERAND_INTERFACE = 19,         // fp
   SM4_OPERAND_FUNCTION_INPUT = 20,
   SM4_OPERAND_FUNCTION_OUTPUT = 21,
   SM4_OPERAND_OUTPUT_CONTROL_POINT_ID = 22,
   SM4_OPERAND_INPUT_FORK_INSTANCE_ID = 23,
   SM4_OPERAND_INPUT_JOIN_INSTANCE_ID = 24,
   SM4_OPERAND_INPUT_CONTROL_POINT = 25,  // vicp
   SM4_OPERAND_OUTPUT_CONTROL_POINT = 26, // vocp
   SM4_OPERAND_INPUT_PATCH_CONSTANT = 27, // vpc
   SM4_OPERAND_INPUT_DOMAIN_POINT = 28,   // vDomain
   SM4_OPERAND_THIS_POINTER = 29,
   SM4_OPERAND_UAV = 30,                  // u
   SM4_OPERAND_TGSM = 31,                 // g
   SM4_OPERAND_INPUT_THREAD_ID = 32,
   SM4_OPERAND_INPUT_THREAD_GROUP_ID = 33,
   SM4_OPERAND_INPUT_THREAD_ID_IN_GROUP = 34,
   SM4_OPERAND_INPUT_COVERAGE_MASK = 35,
   SM4_OPERAND_INPUT_THREAD_ID_IN_GROUP_FLATTENED = 36,
   SM4_OPERAND_INPUT_GS_INSTANCE_ID = 37, // vInstanceId
   SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL = 38,
   SM4_OPERAND_OUTPUT_DEPTH_LESS_EQUAL = 39,
   SM4_OPERAND_CYCLE_COUNTER = 40,
   SM4_OPERAND_TYPE_LAST = 40,
};

// Program types as stored in SM4Program::type (not the token's field order).
enum SM4ProgramType : uint32_t {
   SM4_PROGRAM_VERTEX = 0,
   SM4_PROGRAM_PIXEL = 1,
   SM4_PROGRAM_GEOMETRY = 2,
   SM4_PROGRAM_HULL = 3,
   SM4_PROGRAM_DOMAIN = 4,
   SM4_PROGRAM_COMPUTE = 5,
};

// Magic word that opens the signature block after the code.
inline constexpr uint32_t kSM4SignatureMagic = 0x08A92D12u;
inline constexpr uint32_t kSM4NoRegister = 0xFFFFFFFFu;
inline constexpr uint32_t kSM4MaxInstructions = 31775;

// Flags of ShaderParse_ParseSM4 / ShaderParse_ValidateSM4.
enum : uint32_t {
   SM4_PARSE_ALLOW_SM5 = 1u << 0,    // version 5.0 and compute shaders
   SM4_PARSE_EXTENSIONS = 1u << 1,   // opcode 107, sample/sample_c everywhere, relaxations
   SM4_PARSE_SYNTHESISE = 1u << 2,   // build signatures from declarations when none came
   SM4_PARSE_KEEP = 1u << 3,         // ShaderParse_ValidateSM4 only: keep the program (below)
};

// Five words, the same layout in the token stream and in memory.
struct SM4SignatureEntry {
   uint32_t registerIndex;  // kSM4NoRegister: not in a register
   uint32_t semanticName;   // system-value name 0..22
   uint32_t mask;
   uint32_t componentType;  // 1 unsigned, 3 float; 0 in entries from the guest
   uint32_t minPrecision;
};
static_assert(sizeof(SM4SignatureEntry) == 20);

struct SM4RelativeRegister {
   uint32_t numComponents;
   uint32_t selectionMode;
   uint32_t swizzle[4];  // element 0: the selected component
   uint32_t type;        // SM4_OPERAND_TEMP or SM4_OPERAND_INDEXABLE_TEMP
   uint32_t indexDimension;
   uint32_t modifier;
   uint32_t index0;
   uint32_t index1;
};

enum : uint32_t {
   SM4_INDEX_IMMEDIATE = 0,
   SM4_INDEX_RELATIVE = 2,
   SM4_INDEX_IMMEDIATE_PLUS_RELATIVE = 3,
};

struct SM4OperandIndex {
   uint32_t representation;
   uint32_t value;  // the immediate; 0 for a pure relative index
   SM4RelativeRegister relative;
};

enum : uint32_t {
   SM4_COMPONENTS_NONE = 0,
   SM4_COMPONENTS_ONE = 1,
   SM4_COMPONENTS_FOUR = 2,
};
enum : uint32_t {
   SM4_SELECT_MASK = 0,
   SM4_SELECT_SWIZZLE = 1,
   SM4_SELECT_ONE = 2,
};

// Operand modifiers (SM4Operand::modifier).
enum : uint32_t {
   SM4_MODIFIER_NONE = 0,
   SM4_MODIFIER_NEGATE = 1,
   SM4_MODIFIER_ABSOLUTE = 2,
   SM4_MODIFIER_ABSOLUTE_NEGATE = 3,
};

// Resource dimensions of resource and UA-view declarations.
enum : uint32_t {
   SM4_RESOURCE_BUFFER = 1,
   SM4_RESOURCE_TEXTURE1D = 2,
   SM4_RESOURCE_TEXTURE2D = 3,
   SM4_RESOURCE_TEXTURE2DMS = 4,
   SM4_RESOURCE_TEXTURE3D = 5,
   SM4_RESOURCE_TEXTURECUBE = 6,
   SM4_RESOURCE_TEXTURE1DARRAY = 7,
   SM4_RESOURCE_TEXTURE2DARRAY = 8,
   SM4_RESOURCE_TEXTURE2DMSARRAY = 9,
   SM4_RESOURCE_TEXTURECUBEARRAY = 10,
   SM4_RESOURCE_RAW_BUFFER = 11,
   SM4_RESOURCE_STRUCTURED_BUFFER = 12,
};

// Input primitives of a geometry shader (8 + n - 1: a patch of n points).
enum : uint32_t {
   SM4_PRIMITIVE_UNDEFINED = 0,
   SM4_PRIMITIVE_POINT = 1,
   SM4_PRIMITIVE_LINE = 2,
   SM4_PRIMITIVE_TRIANGLE = 3,
   SM4_PRIMITIVE_LINE_ADJ = 6,
   SM4_PRIMITIVE_TRIANGLE_ADJ = 7,
   SM4_PRIMITIVE_PATCH1 = 8,
};

// Output topologies of a geometry shader.
enum : uint32_t {
   SM4_TOPOLOGY_UNDEFINED = 0,
   SM4_TOPOLOGY_POINTLIST = 1,
   SM4_TOPOLOGY_LINELIST = 2,
   SM4_TOPOLOGY_LINESTRIP = 3,
   SM4_TOPOLOGY_TRIANGLELIST = 4,
   SM4_TOPOLOGY_TRIANGLESTRIP = 5,
};

// Extended opcode token types (bits 0-5).
enum : uint32_t {
   SM4_EXTENDED_EMPTY = 0,
   SM4_EXTENDED_SAMPLE_CONTROLS = 1,
   SM4_EXTENDED_RESOURCE_DIM = 2,
   SM4_EXTENDED_RESOURCE_RETURN_TYPE = 3,
};

// Return types of resinfo (the instruction's opData[0]).
enum : uint32_t {
   SM4_RESINFO_FLOAT = 0,
   SM4_RESINFO_RCP_FLOAT = 1,
   SM4_RESINFO_UINT = 2,
};

struct SM4Operand {
   uint32_t numComponents;
   uint32_t selectionMode;
   // Swizzle mode: source component of x, y, z, w; select-1: element 0;
   // destinations: element 0 is the write mask.
   uint32_t swizzle[4];
   uint32_t type;
   uint32_t indexDimension;
   uint32_t modifier;  // 0 none, 1 negate, 2 absolute, 3 absolute then negate
   union {
      SM4OperandIndex index[2];
      // immediate32 (1 or 4 words) and immediate64 (4 words: two doubles).
      uint32_t immediate[4];
   };
};

struct SM4Instruction {
   uint32_t opcode;
   uint32_t numDst;
   uint32_t numSrc;
   union {
      uint32_t opData[7];
      struct {
         uint32_t opDataHead[2];
         // Words of an immediate constant buffer (customdata class 3), or
         // the body ids of dcl_function_table: over opData[2..3].
         uint32_t *payload;
         // Table ids of dcl_interface: over opData[4..5].
         uint32_t *interfaceTable;
      };
   };
   SM4Operand dst[2];
   SM4Operand src[5];
   uint8_t saturate;
   int8_t texelOffset[3];
   uint8_t hasResourceDim;
   uint32_t resourceDim;
   uint8_t hasReturnType;
   uint32_t returnType[4];
};
static_assert(offsetof(SM4Instruction, payload) == offsetof(SM4Instruction, opData) + 8);
static_assert(offsetof(SM4Instruction, interfaceTable) == offsetof(SM4Instruction, opData) + 16);

struct SM4Program {
   uint32_t type;     // SM4ProgramType
   uint32_t version;  // 40, 41 or 50
   SM4Instruction *instructions;
   uint32_t numInstructions;
   uint32_t numInputSignature;
   uint32_t numOutputSignature;
   uint32_t numPatchConstantSignature;
   SM4SignatureEntry *inputSignature;
   SM4SignatureEntry *outputSignature;
   SM4SignatureEntry *patchConstantSignature;
   int32_t numLabels;
};

// Parses byteLength / 4 tokens (code and signature block) into `program`.
// The stream must have passed ShaderParse_ValidateSM4 with the same flag
// bits 0 and 1; the debug build stops on a failure here. On false the
// program holds no instructions or signatures and nothing stays allocated.
bool ShaderParse_ParseSM4(const uint32_t *tokens, uint32_t byteLength, uint32_t flags,
                          SM4Program *program);

// Checks a stream at define time: true when it parses with flags bits 0 and 1
// and its program type is `expectedType`. Without SM4_PARSE_KEEP it keeps
// nothing. With it (and both bits 0 and 1), an accepted stream's program is
// kept, with a copy of the words, until the next ShaderParse_ParseSM4 (which
// takes it when it is asked for the same words with flags 3 and parses
// afresh otherwise), the next check with SM4_PARSE_KEEP, or
// ShaderParse_DropKeptSM4: the define right after the check parses once.
bool ShaderParse_ValidateSM4(uint32_t expectedType, const uint32_t *tokens, uint32_t byteLength,
                             uint32_t flags);

// Releases the program a check kept, if any.
void ShaderParse_DropKeptSM4(void);

// Releases every array of a parsed program and empties it.
void ShaderParse_FreeSM4(SM4Program *program);

// "qel.shim.shaderInterfaces": when on, the dynamic-linking declarations and
// instructions are accepted. Off by default.
bool ShaderParse_ShaderInterfacesSM4(void);
void ShaderParse_SetShaderInterfacesSM4(bool enabled);

// Debug builds call this after logging a rejection, so that a disassembler
// can print the partly parsed program. Null (the default) prints nothing.
typedef void (*ShaderParseDumpHookSM4)(const SM4Program *program);
void ShaderParse_SetDumpHookSM4(ShaderParseDumpHookSM4 hook);
