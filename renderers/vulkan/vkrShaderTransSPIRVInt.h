// Private state and operations of the SPIR-V specialiser. One call walks
// the base module twice; the files split it by part:
//   vkrShaderTransSPIRV.cpp           entry, shared helpers, seeding, assembly
//   vkrShaderTransSPIRVDecl.cpp       the declarations pass
//   vkrShaderTransSPIRVBody.cpp       the body pass
//   vkrShaderTransSPIRVStreamOut.cpp  stream output: split outputs, decorations
//
// The base module and the key come from the guest: a value the rewrite
// cannot go on with calls `VKR_TransSPIRV_Fail`, which makes the whole call
// return an empty result.
#pragma once

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "public/spirvEmit.h"
#include "public/spirvParse.h"
#include "renderers/vulkan/vkrShaderTransSPIRV.h"

constexpr uint32_t kNoClass = 255;
constexpr uint8_t kUnchanged = 96;
constexpr uint32_t kSamplerSlots = 16;
constexpr uint32_t kMaxBound = 1u << 22;

// Image operand bits in mask order.
constexpr uint32_t kImageOperandWords[8] = {1, 1, 2, 1, 1, 1, 1, 1};  // Bias Lod Grad ConstOffset Offset ConstOffsets Sample MinLod

// A map from ids to values, dense over the module's ids (absent ids read as
// a value-initialised T). An id at or past `*limit` (the next id the
// builder would hand out) names nothing: it reads and writes a scratch
// value, so that a bad id in the words never grows the table. The values
// are plain records whose value-initialised state is all zero bytes: new
// room is cleared with memset.
template <typename T>
struct VKRTransSPIRVIdMap {
   static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
   T *data = nullptr;
   size_t size = 0;
   size_t room = 0;
   const uint32_t *limit = nullptr;
   T scratch{};

   VKRTransSPIRVIdMap() = default;
   VKRTransSPIRVIdMap(const VKRTransSPIRVIdMap &) = delete;
   VKRTransSPIRVIdMap &operator=(const VKRTransSPIRVIdMap &) = delete;
   ~VKRTransSPIRVIdMap() { std::free(data); }

   T &operator[](uint32_t id)
   {
      if (limit == nullptr || id >= *limit) {
         scratch = T{};
         return scratch;
      }
      if (id >= size) {
         Grow(std::max<size_t>(size_t(id) + 1, size * 2));
      }
      return data[id];
   }
   // Room for every id below `n` at once, so that the module's own ids
   // never grow the table.
   void Reserve(uint32_t n)
   {
      if (n > size) {
         Grow(n);
      }
   }
   // Empty, its room kept up to `kept` ids.
   void Clear(size_t kept)
   {
      if (room > kept) {
         std::free(data);
         data = nullptr;
         room = 0;
      }
      size = 0;
      limit = nullptr;
      scratch = T{};
   }
   const T *Find(uint32_t id) const { return id < size ? &data[id] : nullptr; }
   T *Find(uint32_t id) { return id < size ? &data[id] : nullptr; }

private:
   void Grow(size_t n)
   {
      if (n > room) {
         T *to = static_cast<T *>(std::realloc(data, n * sizeof(T)));
         if (to == nullptr) {
            std::abort();
         }
         data = to;
         room = n;
      }
      std::memset(static_cast<void *>(data + size), 0, (n - size) * sizeof(T));
      size = n;
   }
};

enum ChainKind : uint8_t { CHAIN_CB = 0, CHAIN_OUTPUT = 1, CHAIN_INPUT = 2 };

struct VKRTransSPIRVChain {
   uint8_t kind;
   uint32_t var;
   uint32_t index;     // CHAIN_CB: the element index
   uint32_t cb;        // CHAIN_CB: entry in the constant-buffer table
   uint32_t origType;  // CHAIN_INPUT: the pointee the base module gave the element
   bool present;
};

struct VKRTransSPIRVVar {
   bool present = false;
   uint32_t storage = 0;
   uint32_t pointee = 0;      // as declared now
   uint32_t basePointee = 0;  // as the base module declared it
   bool dropped = false;
   bool retyped = false;
   // Images, samplers and counters.
   bool image = false;
   bool storageImage = false;
   bool counter = false;
   bool unbound = false;  // unbound UAV or counter
   uint32_t slot = 0;
   uint32_t targiDim = 0;     // declared TARGI dimension of the slot
   // The variant image record in the builder, 255 when none (kept as its
   // difference from 255, so that a new record is all zero bytes).
   uint32_t recordFrom255 = 0;
   uint32_t Record() const { return recordFrom255 ^ 255u; }
   void SetRecord(uint32_t r) { recordFrom255 = r ^ 255u; }
   bool sampledImageVar = false;  // the variable holds a sampled image
   bool chained = false;          // an access chain has it as its base
   uint8_t widenedFrom = 0;       // a narrower position output made a float4: its class + 1
};

struct VKRTransSPIRVConstantBuffer {
   uint32_t var;
   uint32_t binding;
   uint32_t length;
   int32_t slot;  // guest slot, -1 for a register file
};

// The fields a variant starts from value-initialised: one assignment of
// an empty record resets them all.
struct VKRTransSPIRVPlain {
   const VKRTransSPIRVInput *in;
   const SPIRVVariantKey *key;
   bool failed;

   uint32_t privateSet;
   uint32_t entryFunction;
   uint32_t execModel;
   size_t entryPointAt = SIZE_MAX;    // its position in headerTail
   size_t floatControlsAt = SIZE_MAX; // the float-controls extension in headerTail
   uint32_t floatControlsWords = 0;

   uint32_t pointers[5][SPIRV_CLASS_COUNT];  // Input Output Private Uniform Function
   uint32_t counterPointer;
   uint8_t outClass[8];
   bool retypedOutputs;
   bool imagesDeclared;
   SPIRVConstantBuffer extra;
   bool hasExtra;
   uint32_t sampleTable;
   uint32_t bindingCounters[6];

   // Stream output.
   bool streamOut;
   uint8_t declaredMask[4][32];      // components of the declared outputs per stream and location
   uint32_t wholeMask;               // locations captured whole
   uint32_t splitMask;               // locations split into several variables
   struct Split {
      uint32_t var;    // 0: none
      uint8_t index;   // component inside it, 255 when it is a scalar
   } split[4][32][4];
   uint32_t pointSizeVar;            // made for point-size mode 1, or 0
   bool inEntryFunction;
   bool geometryStreams;
   bool hasXfbMode;
   uint32_t captureLocations;  // locations given to captured parts of built-ins
};

// One context per thread is kept between variants (see
// VKR_TransSPIRV_SpecializeInput): the parse is made per variant, the
// builder is reset, the lists and id tables are emptied and keep their
// room; every other field lives in VKRTransSPIRVPlain.
struct VKRTransSPIRVContext : VKRTransSPIRVPlain {
   SPIRVParseContext parse;
   SPIRVEmitContext emit;

   std::vector<uint32_t> entryWords;  // the OpEntryPoint, rewritten at the end
   std::vector<uint32_t> capabilities;
   std::vector<uint32_t> headerTail;  // extensions, imports, memory model

   VKRTransSPIRVIdMap<VKRTransSPIRVVar> vars;
   VKRTransSPIRVIdMap<uint8_t> droppedIds;  // ids (of the module) left out of the variant
   VKRTransSPIRVIdMap<uint32_t> typeOf;  // value id -> type id
   std::unordered_map<uint32_t, uint32_t> nulls;   // type id -> OpConstantNull
   std::vector<VKRTransSPIRVConstantBuffer> cbs;
   VKRTransSPIRVIdMap<VKRTransSPIRVChain> chains;
   VKRTransSPIRVIdMap<uint32_t> loaded;  // value id -> variable
   VKRTransSPIRVIdMap<uint32_t> msImages;  // sampled image of a multisampled view -> its image
   std::vector<uint32_t> variables;  // every global variable of the base module, by id

   // Stream output.
   std::vector<uint32_t> soOffsets;  // byte offset of each entry in its buffer
   std::vector<uint32_t> splitVars;  // made variables, for the entry point
   std::unordered_set<uint32_t> keptSplitBases;  // split outputs whose variable stays
   VKRTransSPIRVIdMap<uint32_t> shadowChains;
   std::vector<uint32_t> widenedPositions;  // outputs widened into the Position built-in
   struct Repeat {
      uint32_t var;     // the second capture's own output
      uint32_t source;  // the whole output it copies before each emit, or 0: the split parts
      uint32_t type;
      uint32_t stream;
      uint32_t location, first, count, scalar;  // the split parts' location and components
   };
   std::vector<Repeat> repeats;  // entries naming an output captured whole already

   bool emitMade = false;  // `emit` was initialised (its buffers are kept)

   // Back to the state of a new context, the builder's buffers and the
   // lists' room kept; the parse and the builder's records freed.
   void Reset();

   ~VKRTransSPIRVContext()
   {
      if (emitMade) {
         SPIRVEmit_Destroy(&emit);
      }
      SPIRVParse_Destroy(&parse);
   }
};

enum : uint32_t { PTR_INPUT, PTR_OUTPUT, PTR_PRIVATE, PTR_UNIFORM, PTR_FUNCTION, PTR_NONE };

struct VKRTransSPIRVInst {
   const uint32_t *w;
   uint32_t count;
   uint32_t op;
};

// Ids the variant leaves out: dropped variables' ids, image types and
// their pointers, outputs split into parts. Only ids the parser took as
// results (below the bound) are marked.
inline void VKR_TransSPIRV_DropId(VKRTransSPIRVContext *c, uint32_t id)
{
   c->droppedIds[id] = 1;
}

inline bool VKR_TransSPIRV_IsDroppedId(VKRTransSPIRVContext *c, uint32_t id)
{
   const uint8_t *d = c->droppedIds.Find(id);
   return d != nullptr && *d != 0;
}

// Small helpers of every pass, inline.
inline const SPIRVParseIdRecord *VKR_TransSPIRV_Record(VKRTransSPIRVContext *c, uint32_t id)
{
   return SPIRVParse_Record(&c->parse, id);
}

// Builder class of a scalar or vector type id, kNoClass otherwise.
inline uint32_t VKR_TransSPIRV_ClassOf(VKRTransSPIRVContext *c, uint32_t typeId)
{
   const SPIRVParseIdRecord *r = VKR_TransSPIRV_Record(c, typeId);
   return r != nullptr && r->kind < SPIRV_CLASS_COUNT ? r->kind : kNoClass;
}

inline uint32_t VKR_TransSPIRV_Components(uint32_t cls)
{
   return cls % 4 + 1;
}

inline VKRTransSPIRVVar *VKR_TransSPIRV_VarOf(VKRTransSPIRVContext *c, uint32_t id)
{
   VKRTransSPIRVVar *v = c->vars.Find(id);
   return v != nullptr && v->present ? v : nullptr;
}

inline bool VKR_TransSPIRV_IsPixel(VKRTransSPIRVContext *c)
{
   return c->in->stage == TARGI_SHADER_FRAG;
}

inline bool VKR_TransSPIRV_IsVertex(VKRTransSPIRVContext *c)
{
   return c->in->stage == TARGI_SHADER_VERT;
}

// Shared helpers and seeding (vkrShaderTransSPIRV.cpp).
bool VKR_TransSPIRV_Fail(VKRTransSPIRVContext *c);
uint32_t VKR_TransSPIRV_Type(VKRTransSPIRVContext *c, uint32_t cls);
uint32_t VKR_TransSPIRV_NewId(VKRTransSPIRVContext *c);
const SPIRVParseDecoration *VKR_TransSPIRV_Decoration(VKRTransSPIRVContext *c, uint32_t id);
uint32_t VKR_TransSPIRV_BuiltInOf(VKRTransSPIRVContext *c, uint32_t id);
int32_t VKR_TransSPIRV_OutputLocation(VKRTransSPIRVContext *c, uint32_t id);
uint32_t VKR_TransSPIRV_ComponentOf(VKRTransSPIRVContext *c, uint32_t id);
bool VKR_TransSPIRV_Bit128(const uint32_t (&mask)[4], uint32_t i);
VKRTransSPIRVVar *VKR_TransSPIRV_TracedVar(VKRTransSPIRVContext *c, uint32_t id);
uint32_t *VKR_TransSPIRV_EmitInstr(VKRTransSPIRVContext *c, uint32_t section, uint32_t op,
                                   uint32_t n);
uint32_t *VKR_TransSPIRV_Code(VKRTransSPIRVContext *c, uint32_t op, uint32_t n);
uint32_t VKR_TransSPIRV_Unary(VKRTransSPIRVContext *c, uint32_t op, uint32_t type, uint32_t a,
                              uint32_t result = 0);
uint32_t VKR_TransSPIRV_Binary(VKRTransSPIRVContext *c, uint32_t op, uint32_t type, uint32_t a,
                               uint32_t b, uint32_t result = 0);
uint32_t VKR_TransSPIRV_EmitExtract(VKRTransSPIRVContext *c, uint32_t cls, uint32_t v,
                                    uint32_t component);
uint32_t VKR_TransSPIRV_Construct(VKRTransSPIRVContext *c, uint32_t type, const uint32_t *parts,
                                  uint32_t n, uint32_t result = 0);
uint32_t VKR_TransSPIRV_Null(VKRTransSPIRVContext *c, uint32_t type);
void VKR_TransSPIRV_CopyObject(VKRTransSPIRVContext *c, uint32_t type, uint32_t id, uint32_t value);
void VKR_TransSPIRV_RequireCapability(VKRTransSPIRVContext *c, uint32_t cap);
uint32_t VKR_TransSPIRV_PointerType(VKRTransSPIRVContext *c, uint32_t storage, uint32_t cls);
uint32_t VKR_TransSPIRV_InputPointerType(VKRTransSPIRVContext *c, uint32_t cls);
uint32_t VKR_TransSPIRV_OutputPointerType(VKRTransSPIRVContext *c, uint32_t cls);
uint32_t VKR_TransSPIRV_BaseOfRegisterClass(uint32_t c);
uint32_t VKR_TransSPIRV_StageSet(uint32_t stage);
uint32_t VKR_TransSPIRV_ExecutionModelOf(uint32_t stage);
bool VKR_TransSPIRV_SlotOf(VKRTransSPIRVContext *c, uint32_t binding, uint32_t limit,
                           uint32_t *slot);
// The instruction at word `at`; false for a word count of 0 or one that
// runs past the end.
inline bool VKR_TransSPIRV_ReadInst(VKRTransSPIRVContext *c, size_t at, VKRTransSPIRVInst *in)
{
   const uint32_t n = c->in->sizeBytes / 4;
   if (at >= n) {
      return false;
   }
   const uint32_t count = c->in->words[at] >> 16;
   if (count == 0 || count > n - at) {
      return false;
   }
   in->w = c->in->words + at;
   in->count = count;
   in->op = in->w[0] & 0xFFFF;
   return true;
}
void VKR_TransSPIRV_Copy(VKRTransSPIRVContext *c, uint32_t section, const VKRTransSPIRVInst &in);
void VKR_TransSPIRV_NoteType(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in);
void VKR_TransSPIRV_CopyCode(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in);
void VKR_TransSPIRV_Redeclare(VKRTransSPIRVContext *c, uint32_t id, uint32_t storage,
                              uint32_t pointerType, uint32_t pointee);
uint32_t VKR_TransSPIRV_ConstantValue(VKRTransSPIRVContext *c, uint32_t id, bool *known);
uint32_t VKR_TransSPIRV_Int(VKRTransSPIRVContext *c, int32_t v);
uint32_t VKR_TransSPIRV_Load(VKRTransSPIRVContext *c, uint32_t type, uint32_t ptr,
                             uint32_t result = 0);
uint32_t VKR_TransSPIRV_AccessChain(VKRTransSPIRVContext *c, uint32_t ptrType, uint32_t base,
                                    const uint32_t *idx, uint32_t n);
void VKR_TransSPIRV_EmitReplaced(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in, uint32_t at,
                                 uint32_t word);
void VKR_TransSPIRV_DeclareWidenedPositions(VKRTransSPIRVContext *c);

// Stream output (vkrShaderTransSPIRVStreamOut.cpp).
bool VKR_TransSPIRV_IsSplitOutput(VKRTransSPIRVContext *c, uint32_t id);
void VKR_TransSPIRV_PrepareStreamOutput(VKRTransSPIRVContext *c);
void VKR_TransSPIRV_ClassifyStreamOutput(VKRTransSPIRVContext *c);
bool VKR_TransSPIRV_StreamOutputVariable(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in);
void VKR_TransSPIRV_CopyRepeats(VKRTransSPIRVContext *c, uint32_t stream);
bool VKR_TransSPIRV_StoreSplit(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in);
bool VKR_TransSPIRV_ChainSplit(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in);

// Declarations pass (vkrShaderTransSPIRVDecl.cpp).
bool VKR_TransSPIRV_IsDroppedVar(VKRTransSPIRVContext *c, uint32_t id);
bool VKR_TransSPIRV_IsIndexBuiltIn(uint32_t builtIn);
bool VKR_TransSPIRV_RewriteDeclarations(VKRTransSPIRVContext *c, size_t *at);

// Body pass (vkrShaderTransSPIRVBody.cpp).
uint32_t VKR_TransSPIRV_SampleTable(VKRTransSPIRVContext *c);
bool VKR_TransSPIRV_RewriteLoad(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in);
bool VKR_TransSPIRV_OffsetSlice3D(VKRTransSPIRVContext *c, const VKRTransSPIRVVar *v,
                                  const VKRTransSPIRVInst &in, uint32_t coordAt);
uint32_t VKR_TransSPIRV_RasterizedStream(VKRTransSPIRVContext *c);
bool VKR_TransSPIRV_RewriteBody(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in);
// Opcodes below kPlainBodyOps that the body pass copies as they stand (with
// their result type noted), which is all VKR_TransSPIRV_RewriteBody would do
// with them: runs of them are copied at once.
constexpr uint32_t kPlainBodyOps = 1024;
extern const std::array<bool, kPlainBodyOps> kPlainBodyOpTable;
inline bool VKR_TransSPIRV_IsPlainBodyOp(uint32_t op)
{
   return op < kPlainBodyOps && kPlainBodyOpTable[op];
}
