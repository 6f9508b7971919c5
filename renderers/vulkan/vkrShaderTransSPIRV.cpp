// The SPIR-V specialiser (see vkrShaderTransSPIRV.h).
//
// One call walks the base module twice: the declarations (from the header
// to the entry function's OpFunction) and then every remaining instruction.
// Copied instructions keep their ids; new ids start at the base module's
// bound. The builder keeps the logical layout: capabilities are collected
// and written first when the module is assembled, so that capabilities the
// rewrite needs can still be added.
#define SPV_ENABLE_UTILITY_CODE 1
#include "renderers/vulkan/vkrShaderTransSPIRV.h"

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/qelbase/log.h"
#include "public/qelBuild.h"
#include "platform/qelbase/panic.h"
#include "public/spirvEmit.h"
#include "public/spirvParse.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrShader.h"

const float VKR_SamplePositions[VKR_SAMPLE_POSITION_ENTRIES][2] = {
   {0, 0}, {0, 0},
   // 2 samples
   {0.25f, 0.25f}, {-0.25f, -0.25f},
   // 4 samples
   {-0.125f, -0.375f}, {0.375f, -0.125f}, {-0.375f, 0.125f}, {0.125f, 0.375f},
   // 8 samples
   {0.0625f, -0.1875f}, {-0.0625f, 0.1875f}, {0.3125f, 0.0625f}, {-0.1875f, -0.3125f},
   {-0.3125f, 0.3125f}, {-0.4375f, -0.0625f}, {0.1875f, 0.4375f}, {0.4375f, -0.4375f},
   // 16 samples
   {0.0625f, 0.0625f}, {-0.0625f, -0.1875f}, {-0.1875f, 0.125f}, {0.25f, -0.0625f},
   {-0.3125f, -0.125f}, {0.125f, 0.3125f}, {0.3125f, 0.1875f}, {0.1875f, -0.3125f},
   {-0.125f, 0.375f}, {0.0f, -0.4375f}, {-0.25f, -0.375f}, {-0.375f, 0.25f},
   {-0.5f, 0.0f}, {0.4375f, -0.25f}, {0.375f, 0.4375f}, {-0.4375f, -0.5f},
};

uint32_t VKR_TransSPIRV_BoundResourceDim(uint32_t d, bool ms, bool arrayed)
{
   if (ms && (d == TARGI_DIM_2D || d == TARGI_DIM_2DARRAY)) {
      return arrayed ? TARGI_DIM_2DMSARRAY : TARGI_DIM_2DMS;
   }
   if (!ms && (d == TARGI_DIM_2DMS || d == TARGI_DIM_2DMSARRAY)) {
      return arrayed ? TARGI_DIM_2DARRAY : TARGI_DIM_2D;
   }
   if (arrayed) {
      switch (d) {
      case TARGI_DIM_1D:
      case TARGI_DIM_2D: return TARGI_DIM_2DARRAY;
      case TARGI_DIM_2DMS: return TARGI_DIM_2DMSARRAY;
      case TARGI_DIM_CUBE: return TARGI_DIM_CUBEARRAY;
      default: return d;
      }
   }
   switch (d) {
   case TARGI_DIM_1DARRAY:
   case TARGI_DIM_2DARRAY: return TARGI_DIM_2D;
   case TARGI_DIM_2DMSARRAY: return TARGI_DIM_2DMS;
   case TARGI_DIM_CUBEARRAY: return TARGI_DIM_CUBE;
   default: return d;
   }
}

const char *VKR_TransSPIRV_DimName(uint32_t dim)
{
   static const char *const kNames[] = {"1D", "2D", "3D", "cube", "rect", "buffer"};
   if (dim >= 6) {
      NOT_IMPLEMENTED();
   }
   return kNames[dim];
}

#if QEL_BUILD_DEBUG
namespace {

// The text of stream-output entry i, its length without the terminator.
uint32_t StreamOutputEntryText(uint32_t i, const SPIRVStreamOutEntry &e, char (&text)[1000])
{
   static const char *const kMasks[16] = {"",  "x",  "y",  "xy",  "z",  "xz",  "yz",  "xyz",
                                          "w", "xw", "yw", "xyw", "zw", "xzw", "yzw", "xyzw"};
   char mask[16];
   if (e.mask < 16) {
      snprintf(mask, sizeof mask, "%s", kMasks[e.mask]);
   } else {
      snprintf(mask, sizeof mask, "0x%x", e.mask);
   }
   int n;
   if (e.reg == 255) {
      n = snprintf(text, sizeof text, "soEntry[%u] = GAP.%s, buffer %u, stream %u", i, mask, e.buffer, e.stream);
   } else {
      n = snprintf(text, sizeof text, "soEntry[%u] = OUT[%u].%s, buffer %u, stream %u", i, e.reg, mask, e.buffer,
                   e.stream);
   }
   return n < 0 ? 0 : std::min<uint32_t>(uint32_t(n), sizeof text - 1);
}

}  // namespace
#endif

void VKR_DumpStreamOutputDecl(SPIRVEmitContext *builder, const SPIRVStreamOutEntry *entries,
                              uint32_t count)
{
#if QEL_BUILD_DEBUG
   VERIFY(count <= SPIRV_SO_MAX_ENTRIES);
   for (uint32_t i = 0; i < count; i++) {
      char text[1000];
      const uint32_t length = StreamOutputEntryText(i, entries[i], text);
      SPIRVEmit_String(builder, text, length);
   }
#else
   (void)builder;
   (void)entries;
   (void)count;
#endif
}

bool VKR_TransSPIRV_AddStreamOutputStrings(SPIRVWords *module, const SPIRVStreamOutEntry *entries, uint32_t count)
{
#if QEL_BUILD_DEBUG
   if (count == 0) {
      return true;
   }
   if (count > SPIRV_SO_MAX_ENTRIES || module->words == nullptr || module->sizeBytes % 4 != 0) {
      return false;
   }
   const uint32_t *w = module->words;
   const size_t n = module->sizeBytes / 4;
   if (n < 5 || w[0] != spv::MagicNumber) {
      return false;
   }
   // The strings open the debug section: after the capabilities,
   // extensions, imports, memory model, entry points and execution modes.
   size_t at = 5;
   while (at < n) {
      const uint32_t op = w[at] & 0xFFFFu;
      const uint32_t wc = w[at] >> 16;
      if (wc == 0 || at + wc > n) {
         return false;
      }
      if (op != spv::OpCapability && op != spv::OpExtension && op != spv::OpExtInstImport &&
          op != spv::OpMemoryModel && op != spv::OpEntryPoint && op != spv::OpExecutionMode &&
          op != spv::OpExecutionModeId) {
         break;
      }
      at += wc;
   }
   std::vector<uint32_t> strings;
   uint32_t bound = w[3];
   for (uint32_t i = 0; i < count; i++) {
      char text[1000];
      const uint32_t length = StreamOutputEntryText(i, entries[i], text);
      const uint32_t textWords = length / 4 + 1;  // with the terminator
      strings.push_back(((2 + textWords) << 16) | spv::OpString);
      strings.push_back(bound++);
      const size_t first = strings.size();
      strings.resize(first + textWords, 0);
      memcpy(strings.data() + first, text, length);
   }
   auto *out = static_cast<uint32_t *>(malloc((n + strings.size()) * 4));
   if (out == nullptr) {
      return false;
   }
   memcpy(out, w, at * 4);
   memcpy(out + at, strings.data(), strings.size() * 4);
   memcpy(out + at + strings.size(), w + at, (n - at) * 4);
   out[3] = bound;
   free(module->words);
   module->words = out;
   module->sizeBytes = uint32_t((n + strings.size()) * 4);
   return true;
#else
   (void)module;
   (void)entries;
   (void)count;
   return true;
#endif
}

namespace {

constexpr uint32_t kNoClass = 255;
constexpr uint8_t kUnchanged = 96;
constexpr uint32_t kSamplerSlots = 16;
constexpr uint32_t kMaxBound = 1u << 22;

// Image operand bits in mask order.
constexpr uint32_t kImageOperandWords[8] = {1, 1, 2, 1, 1, 1, 1, 1};  // Bias Lod Grad ConstOffset Offset ConstOffsets Sample MinLod

// A map from ids to values, dense over the module's ids (absent ids read as
// a value-initialised T). An id at or past `*limit` (the next id the
// builder would hand out) names nothing: it reads and writes a scratch
// value, so that a bad id in the words never grows the table.
template <typename T>
struct IdMap {
   std::vector<T> v;
   const uint32_t *limit = nullptr;
   T scratch{};
   T &operator[](uint32_t id)
   {
      if (limit == nullptr || id >= *limit) {
         scratch = T{};
         return scratch;
      }
      if (id >= v.size()) {
         v.resize(std::max<size_t>(size_t(id) + 1, v.size() * 2));
      }
      return v[id];
   }
   const T *Find(uint32_t id) const { return id < v.size() ? &v[id] : nullptr; }
   T *Find(uint32_t id) { return id < v.size() ? &v[id] : nullptr; }
};

enum ChainKind : uint8_t { CHAIN_CB = 0, CHAIN_OUTPUT = 1, CHAIN_INPUT = 2 };

struct Chain {
   uint8_t kind;
   uint32_t var;
   uint32_t index;     // CHAIN_CB: the element index
   uint32_t cb;        // CHAIN_CB: entry in the constant-buffer table
   uint32_t origType;  // CHAIN_INPUT: the pointee the base module gave the element
   bool present;
};

struct Var {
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
   uint32_t record = 255;     // variant image record in the builder
   bool sampledImageVar = false;  // the variable holds a sampled image
   bool chained = false;          // an access chain has it as its base
   uint8_t widenedFrom = 0;       // a narrower position output made a float4: its class + 1
};

struct ConstantBuffer {
   uint32_t var;
   uint32_t binding;
   uint32_t length;
   int32_t slot;  // guest slot, -1 for a register file
};

struct Ctx {
   const VKRTransSPIRVInput *in;
   const SPIRVVariantKey *key;
   SPIRVParseContext parse;
   SPIRVEmitContext emit;
   bool failed;

   uint32_t privateSet;
   uint32_t entryFunction;
   uint32_t execModel;
   std::vector<uint32_t> entryWords;  // the OpEntryPoint, rewritten at the end
   std::vector<uint32_t> capabilities;
   std::vector<uint32_t> headerTail;  // extensions, imports, memory model
   size_t entryPointAt = SIZE_MAX;    // its position in headerTail
   size_t floatControlsAt = SIZE_MAX; // the float-controls extension in headerTail
   uint32_t floatControlsWords = 0;

   IdMap<Var> vars;
   std::unordered_set<uint32_t> droppedIds;
   IdMap<uint32_t> typeOf;  // value id -> type id
   std::unordered_map<uint32_t, uint32_t> nulls;   // type id -> OpConstantNull
   uint32_t pointers[5][SPIRV_CLASS_COUNT];  // Input Output Private Uniform Function
   uint32_t counterPointer;
   uint8_t outClass[8];
   bool retypedOutputs;
   bool imagesDeclared;
   std::vector<ConstantBuffer> cbs;
   SPIRVConstantBuffer extra;
   bool hasExtra;
   uint32_t sampleTable;
   IdMap<Chain> chains;
   IdMap<uint32_t> loaded;  // value id -> variable
   IdMap<uint32_t> msImages;  // sampled image of a multisampled view -> its image
   uint32_t bindingCounters[6];
   std::vector<uint32_t> variables;  // every global variable of the base module, by id
   bool emitStarted;

   // Stream output.
   bool streamOut;
   std::vector<uint32_t> soOffsets;  // byte offset of each entry in its buffer
   uint8_t declaredMask[4][32];      // components of the declared outputs per stream and location
   uint32_t wholeMask;               // locations captured whole
   uint32_t splitMask;               // locations split into several variables
   struct Split {
      uint32_t var;    // 0: none
      uint8_t index;   // component inside it, 255 when it is a scalar
   } split[4][32][4];
   std::vector<uint32_t> splitVars;  // made variables, for the entry point
   uint32_t pointSizeVar;            // made for point-size mode 1, or 0
   bool inEntryFunction;
   std::unordered_set<uint32_t> keptSplitBases;  // split outputs whose variable stays
   IdMap<uint32_t> shadowChains;
   bool geometryStreams;
   bool hasXfbMode;
   uint32_t captureLocations;  // locations given to captured parts of built-ins
   std::vector<uint32_t> widenedPositions;  // outputs widened into the Position built-in
   struct Repeat {
      uint32_t var;     // the second capture's own output
      uint32_t source;  // the whole output it copies before each emit, or 0: the split parts
      uint32_t type;
      uint32_t stream;
      uint32_t location, first, count, scalar;  // the split parts' location and components
   };
   std::vector<Repeat> repeats;  // entries naming an output captured whole already

   ~Ctx()
   {
      if (emitStarted) {
         SPIRVEmit_Destroy(&emit);
      }
      SPIRVParse_Destroy(&parse);
   }
};

enum : uint32_t { PTR_INPUT, PTR_OUTPUT, PTR_PRIVATE, PTR_UNIFORM, PTR_FUNCTION, PTR_NONE };

uint32_t PointerTable(uint32_t storage)
{
   switch (storage) {
   case spv::StorageClassInput: return PTR_INPUT;
   case spv::StorageClassOutput: return PTR_OUTPUT;
   case spv::StorageClassPrivate: return PTR_PRIVATE;
   case spv::StorageClassUniform: return PTR_UNIFORM;
   case spv::StorageClassFunction: return PTR_FUNCTION;
   default: return PTR_NONE;
   }
}

bool Fail(Ctx *c)
{
   c->failed = true;
   return false;
}

const SPIRVParseIdRecord *Record(Ctx *c, uint32_t id)
{
   return SPIRVParse_LookupId(&c->parse, id).record;
}

// Builder class of a scalar or vector type id, kNoClass otherwise.
uint32_t ClassOf(Ctx *c, uint32_t typeId)
{
   const SPIRVParseIdRecord *r = Record(c, typeId);
   return r != nullptr && r->kind < SPIRV_CLASS_COUNT ? r->kind : kNoClass;
}

uint32_t Components(uint32_t cls)
{
   return cls % 4 + 1;
}

uint32_t Type(Ctx *c, uint32_t cls)
{
   VERIFY(cls < SPIRV_CLASS_COUNT && c->emit.typeIds[cls] != 0);
   return c->emit.typeIds[cls];
}

uint32_t NewId(Ctx *c)
{
   return SPIRVEmit_NewId(&c->emit);
}

const SPIRVParseDecoration *Decoration(Ctx *c, uint32_t id)
{
   return static_cast<const SPIRVParseDecoration *>(HashMap_Get(c->parse.decorations, &id));
}

uint32_t BuiltInOf(Ctx *c, uint32_t id)
{
   const SPIRVParseDecoration *d = Decoration(c, id);
   return d != nullptr ? d->builtIn : SPIRV_BUILTIN_NONE;
}

int32_t LocationOf(Ctx *c, uint32_t id)
{
   const SPIRVParseDecoration *d = Decoration(c, id);
   if (d == nullptr || d->builtIn != SPIRV_BUILTIN_NONE) {
      return -1;
   }
   return d->location;
}

uint32_t ComponentOf(Ctx *c, uint32_t id)
{
   const SPIRVParseDecoration *d = Decoration(c, id);
   return d != nullptr ? (d->packed & SPIRV_DECO_COMPONENT_MASK) : 0;
}

bool Bit128(const uint32_t (&mask)[4], uint32_t i)
{
   return i < 128 && ((mask[i / 32] >> (i % 32)) & 1) != 0;
}

Var *VarOf(Ctx *c, uint32_t id)
{
   Var *v = c->vars.Find(id);
   return v != nullptr && v->present ? v : nullptr;
}

// The variable a loaded image, sampled image, texel pointer or counter
// element comes from.
Var *TracedVar(Ctx *c, uint32_t id)
{
   const uint32_t *var = c->loaded.Find(id);
   return var != nullptr && *var != 0 ? VarOf(c, *var) : nullptr;
}

uint32_t *Emit(Ctx *c, uint32_t section, uint32_t op, uint32_t n)
{
   return SPIRVEmit_AppendInstruction(&c->emit, section, op, n);
}

uint32_t *Code(Ctx *c, uint32_t op, uint32_t n)
{
   return Emit(c, SPIRV_SECTION_CODE, op, n);
}

uint32_t Unary(Ctx *c, uint32_t op, uint32_t type, uint32_t a, uint32_t result = 0)
{
   uint32_t id = result != 0 ? result : NewId(c);
   SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_CODE, op, type, id, a);
   c->typeOf[id] = type;
   return id;
}

uint32_t Binary(Ctx *c, uint32_t op, uint32_t type, uint32_t a, uint32_t b, uint32_t result = 0)
{
   uint32_t id = result != 0 ? result : NewId(c);
   SPIRVEmit_Op4(&c->emit, SPIRV_SECTION_CODE, op, type, id, a, b);
   c->typeOf[id] = type;
   return id;
}

uint32_t Extract(Ctx *c, uint32_t cls, uint32_t v, uint32_t component)
{
   return Binary(c, spv::OpCompositeExtract, Type(c, cls), v, component);
}

uint32_t Construct(Ctx *c, uint32_t type, const uint32_t *parts, uint32_t n, uint32_t result = 0)
{
   uint32_t id = result != 0 ? result : NewId(c);
   uint32_t *w = Code(c, spv::OpCompositeConstruct, 2 + n);
   w[0] = type;
   w[1] = id;
   for (uint32_t i = 0; i < n; i++) {
      w[2 + i] = parts[i];
   }
   c->typeOf[id] = type;
   return id;
}

uint32_t Null(Ctx *c, uint32_t type)
{
   auto it = c->nulls.find(type);
   if (it != c->nulls.end()) {
      return it->second;
   }
   uint32_t id = NewId(c);
   SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_GLOBALS, spv::OpConstantNull, type, id);
   c->nulls[type] = id;
   return id;
}

void CopyObject(Ctx *c, uint32_t type, uint32_t id, uint32_t value)
{
   Unary(c, spv::OpCopyObject, type, value, id);
}

void RequireCapability(Ctx *c, uint32_t cap)
{
   if (std::find(c->capabilities.begin(), c->capabilities.end(), cap) == c->capabilities.end()) {
      c->capabilities.push_back(cap);
   }
}

// A pointer of a storage class to a builder class, declared on first use.
uint32_t PointerType(Ctx *c, uint32_t storage, uint32_t cls)
{
   uint32_t t = PointerTable(storage);
   VERIFY(t != PTR_NONE && cls < SPIRV_CLASS_COUNT);
   if (c->pointers[t][cls] == 0) {
      uint32_t id = NewId(c);
      SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_GLOBALS, spv::OpTypePointer, id, storage, Type(c, cls));
      c->pointers[t][cls] = id;
      const SPIRVParseIdRecord rec = {SPIRV_KIND_POINTER, Type(c, cls), storage};
      VERIFY(HashMap_Put(c->parse.ids, &id, &rec));
   }
   return c->pointers[t][cls];
}

uint32_t InputPointerType(Ctx *c, uint32_t cls)
{
   return PointerType(c, spv::StorageClassInput, cls);
}

uint32_t OutputPointerType(Ctx *c, uint32_t cls)
{
   return PointerType(c, spv::StorageClassOutput, cls);
}

uint32_t BaseOfRegisterClass(uint32_t c)
{
   // 0 counts as float; 1 float, 2 signed, 3 unsigned
   return c == SPIRV_REG_SINT ? SPIRV_CLASS_INT : c == SPIRV_REG_UINT ? SPIRV_CLASS_UINT : SPIRV_CLASS_FLOAT;
}

uint32_t StageSet(uint32_t stage)
{
   switch (stage) {
   case TARGI_SHADER_VERT: return 0;
   case TARGI_SHADER_FRAG: return 1;
   case TARGI_SHADER_GEOM: return 2;
   case TARGI_SHADER_HULL: return 3;
   case TARGI_SHADER_DOMA: return 4;
   case TARGI_SHADER_COMP: return 0;
   default: NOT_IMPLEMENTED();
   }
}

bool IsPixel(Ctx *c)
{
   return c->in->stage == TARGI_SHADER_FRAG;
}

uint32_t ExecutionModelOf(uint32_t stage)
{
   switch (stage) {
   case TARGI_SHADER_VERT: return spv::ExecutionModelVertex;
   case TARGI_SHADER_FRAG: return spv::ExecutionModelFragment;
   case TARGI_SHADER_GEOM: return spv::ExecutionModelGeometry;
   case TARGI_SHADER_HULL: return spv::ExecutionModelTessellationControl;
   case TARGI_SHADER_DOMA: return spv::ExecutionModelTessellationEvaluation;
   default: return spv::ExecutionModelGLCompute;
   }
}

bool IsVertex(Ctx *c)
{
   return c->in->stage == TARGI_SHADER_VERT;
}

// The slot a Binding value names; false for a value past the map or a slot
// past the register file.
bool SlotOf(Ctx *c, uint32_t binding, uint32_t limit, uint32_t *slot)
{
   uint32_t s = binding;
   if (c->in->bindingMap != nullptr) {
      if (binding >= c->in->bindingMapBytes) {
         return false;
      }
      s = c->in->bindingMap[binding];
   }
   if (s >= limit) {
      return false;
   }
   *slot = s;
   return true;
}

// ------------------------------------------------------------ seeding

struct SeedWalk {
   Ctx *c;
   std::vector<uint32_t> variables;
   std::vector<std::pair<uint32_t, SPIRVParseIdRecord>> pointers;
};

void SeedIdCallback(void *key, void *value, void *data)
{
   auto *walk = static_cast<SeedWalk *>(data);
   const uint32_t id = *static_cast<uint32_t *>(key);
   const auto *r = static_cast<const SPIRVParseIdRecord *>(value);
   if (r->kind < SPIRV_CLASS_COUNT) {
      uint32_t &slot = walk->c->emit.typeIds[r->kind];
      // Two types of one class: keep the lower id; the declarations pass
      // refuses the module when it meets the other one.
      if (slot == 0 || id < slot) {
         slot = id;
      }
   } else if (r->kind == SPIRV_KIND_VARIABLE) {
      walk->variables.push_back(id);
   } else if (r->kind == SPIRV_KIND_POINTER) {
      walk->pointers.push_back({id, *r});
   }
}

void SeedConstantCallback(void *key, void *value, void *data)
{
   auto *c = static_cast<Ctx *>(data);
   const uint32_t id = *static_cast<uint32_t *>(key);
   const auto *k = static_cast<const SPIRVParseConstant *>(value);
   if (k->kind < SPIRV_CLASS_BOOL) {
      SPIRVEmit_SeedConstant(&c->emit, k->kind, k->value, id);
   }
}

// Image, sampler and counter variables: slot, binding state and the image
// type the variant needs.
bool SeedResourceVariable(Ctx *c, uint32_t id)
{
   const SPIRVParseIdRecord *r = Record(c, id);
   Var v;
   v.present = true;
   v.storage = r->extra;
   v.pointee = v.basePointee = r->info;
   const SPIRVParseBinding *b =
      static_cast<const SPIRVParseBinding *>(HashMap_Get(c->parse.bindings, &id));
   const SPIRVParseIdRecord *p = Record(c, r->info);
   const uint32_t pk = p != nullptr ? p->kind : SPIRV_KIND_UNKNOWN;
   if (v.storage == spv::StorageClassUniformConstant &&
       (pk == SPIRV_KIND_IMAGE || pk == SPIRV_KIND_SAMPLED_IMAGE)) {
      const SPIRVParseIdRecord *img = p;
      if (pk == SPIRV_KIND_SAMPLED_IMAGE) {
         img = Record(c, p->info);
         v.sampledImageVar = true;
         if (img == nullptr || img->kind != SPIRV_KIND_IMAGE) {
            return Fail(c);
         }
      }
      if (b == nullptr) {
         return Fail(c);
      }
      const uint32_t info = img->info;
      const uint32_t sampledClass = info & 63;
      const uint32_t dim = (info >> 6) & 7;
      const bool arrayed = ((info >> 11) & 1) != 0;
      const bool ms = ((info >> 12) & 1) != 0;
      const uint32_t sampled = (info >> 13) & 3;
      const uint32_t format = (info >> 15) & 63;
      if (sampledClass != SPIRV_CLASS_FLOAT && sampledClass != SPIRV_CLASS_INT &&
          sampledClass != SPIRV_CLASS_UINT) {
         return Fail(c);
      }
      if (dim > spv::DimBuffer) {
         VKR_TransSPIRV_DimName(dim);
      }
      v.image = true;
      v.storageImage = sampled == 2;
      const SPIRVVariantKey &k = *c->key;
      uint32_t recDim = dim;
      uint32_t recFormat = format;
      bool recArrayed = arrayed;
      bool recMs = ms;
      if (v.storageImage) {
         if (!SlotOf(c, b->binding, VKR_SHADER_MAX_UAVS, &v.slot)) {
            return Fail(c);
         }
         v.targiDim = c->in->scan->viewDims[v.slot];
         const uint8_t f = k.uavFormats[v.slot];
         v.unbound = f == 0;
         if (f != 0 && SPIRVEmit_HasStorageImageFormat(f)) {
            recFormat = SPIRVEmit_ImageFormatFromSurfaceFormat(f, c->in->maintenance5);
         }
      } else {
         if (!SlotOf(c, b->binding, VKR_SHADER_MAX_RESOURCES, &v.slot)) {
            return Fail(c);
         }
         v.targiDim = c->in->scan->resourceDims[v.slot];
         const uint32_t d = VKR_TransSPIRV_BoundResourceDim(v.targiDim, Bit128(k.msMask, v.slot),
                                                            Bit128(k.arrayMask, v.slot));
         recArrayed = d == TARGI_DIM_1DARRAY || d == TARGI_DIM_2DARRAY ||
                      d == TARGI_DIM_2DMSARRAY || d == TARGI_DIM_CUBEARRAY;
         recMs = d == TARGI_DIM_2DMS || d == TARGI_DIM_2DMSARRAY;
         recFormat = (d == TARGI_DIM_RAW_BUFFER || d == TARGI_DIM_STRUCTURED_BUFFER)
                        ? uint32_t(spv::ImageFormatR32ui)
                        : uint32_t(spv::ImageFormatUnknown);
         if (dim == spv::DimBuffer || dim == spv::Dim3D) {
            // Neither a buffer nor a volume has layers or samples.
            recArrayed = false;
            recMs = false;
         }
         if (dim != spv::Dim2D) {
            recMs = false;
         }
      }
      if (!v.unbound) {
         v.record = SPIRVEmit_DeclareImageType(&c->emit, recDim, recFormat, recArrayed,
                                               sampledClass, recMs, !v.storageImage);
      }
      c->vars[id] = v;
      return true;
   }
   if (v.storage == spv::StorageClassUniformConstant && pk == SPIRV_KIND_SAMPLER) {
      if (b == nullptr || !SlotOf(c, b->binding, kSamplerSlots, &v.slot)) {
         return Fail(c);
      }
      c->vars[id] = v;
      return true;
   }
   if (v.storage == spv::StorageClassStorageBuffer || v.storage == spv::StorageClassAtomicCounter) {
      if (b == nullptr || !SlotOf(c, b->binding, VKR_SHADER_MAX_UAVS, &v.slot)) {
         return Fail(c);
      }
      v.counter = true;
      v.unbound = ((c->key->counterUavMask >> v.slot) & 1) == 0;
      c->vars[id] = v;
      return true;
   }
   return true;
}

// The seeding: base types under the module's ids, constants into the
// builder's table, pointer tables, the resource variables, and PointCoord
// inputs of point sprites.
bool Seed(Ctx *c)
{
   SeedWalk walk{c, {}, {}};
   HashMap_Iterate(c->parse.ids, SeedIdCallback, false, &walk);
   HashMap_Iterate(c->parse.constants, SeedConstantCallback, false, c);
   // Pointers to scalar and vector types, so that pointers made later reuse
   // the module's own.
   std::sort(walk.pointers.begin(), walk.pointers.end(),
             [](const auto &a, const auto &b) { return a.first < b.first; });
   for (const auto &[id, rec] : walk.pointers) {
      const uint32_t t = PointerTable(rec.extra);
      const uint32_t cls = ClassOf(c, rec.info);
      if (t != PTR_NONE && cls != kNoClass && c->pointers[t][cls] == 0) {
         c->pointers[t][cls] = id;
      }
      if ((rec.extra == spv::StorageClassStorageBuffer || rec.extra == spv::StorageClassAtomicCounter) &&
          cls == SPIRV_CLASS_UINT && c->counterPointer == 0) {
         c->counterPointer = id;
      }
   }
   std::sort(walk.variables.begin(), walk.variables.end());
   c->variables = walk.variables;
   return true;
}

bool SeedResources(Ctx *c)
{
   for (uint32_t id : c->variables) {
      if (!SeedResourceVariable(c, id)) {
         return false;
      }
   }
   // Point sprites: the generic inputs the key names read PointCoord.
   if (IsPixel(c) && c->key->registerMask != 0) {
      for (uint32_t id : c->variables) {
         const SPIRVParseIdRecord *r = Record(c, id);
         SPIRVParseDecoration *d = SPIRVParse_LookupDecoration(&c->parse, id);
         if (r->extra == spv::StorageClassInput && d != nullptr &&
             d->builtIn == SPIRV_BUILTIN_NONE && d->location < 32 &&
             ((c->key->registerMask >> d->location) & 1) != 0) {
            d->builtIn = spv::BuiltInPointCoord;
         }
      }
   }
   return true;
}

// ------------------------------------------------------------ instructions

struct Inst {
   const uint32_t *w;
   uint32_t count;
   uint32_t op;
};

// The instruction at word `at`; false for a word count of 0 or one that
// runs past the end.
bool ReadInst(Ctx *c, size_t at, Inst *in)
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

void Copy(Ctx *c, uint32_t section, const Inst &in)
{
   SPIRVEmit_AppendWords(&c->emit, section, in.w, in.count);
}

void NoteType(Ctx *c, const Inst &in)
{
   bool hasResult = false;
   bool hasType = false;
   spv::HasResultAndType(spv::Op(in.op), &hasResult, &hasType);
   if (hasResult && hasType && in.count >= 3) {
      c->typeOf[in.w[2]] = in.w[1];
   }
}

void CopyCode(Ctx *c, const Inst &in)
{
   NoteType(c, in);
   Copy(c, SPIRV_SECTION_CODE, in);
}

void Redeclare(Ctx *c, uint32_t id, uint32_t storage, uint32_t pointerType, uint32_t pointee)
{
   SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_GLOBALS, spv::OpVariable, pointerType, id, storage);
   c->typeOf[id] = pointerType;
   Var &v = c->vars[id];
   v.present = true;
   v.pointee = pointee;
   v.retyped = true;
   SPIRVParseIdRecord *r = SPIRVParse_LookupId(&c->parse, id).record;
   if (r != nullptr) {
      r->info = pointee;
   }
}

// ------------------------------------------------------------ stream output

uint32_t Int(Ctx *c, int32_t v);
uint32_t AccessChain(Ctx *c, uint32_t ptrType, uint32_t base, const uint32_t *idx, uint32_t n);
uint32_t ConstantValue(Ctx *c, uint32_t id, bool *known);
void EmitReplaced(Ctx *c, const Inst &in, uint32_t at, uint32_t word);

uint32_t StreamOf(Ctx *c, uint32_t id)
{
   const SPIRVParseDecoration *d = Decoration(c, id);
   return d != nullptr ? (d->packed >> SPIRV_DECO_STREAM_SHIFT) & 3 : 0;
}

// The location an output variable had in the base module (built-ins made
// from a location keep it in the parse record).
int32_t OutputRegister(Ctx *c, uint32_t id)
{
   const SPIRVParseDecoration *d = Decoration(c, id);
   if (d == nullptr || d->builtIn == SPIRV_BUILTIN_PRIVATE || d->location >= 32) {
      return -1;
   }
   if (d->builtIn != SPIRV_BUILTIN_NONE && d->builtIn != spv::BuiltInPosition) {
      return -1;
   }
   return d->location;
}

bool IsSplitOutput(Ctx *c, uint32_t id)
{
   if (!c->streamOut) {
      return false;
   }
   const SPIRVParseIdRecord *r = Record(c, id);
   if (r == nullptr || r->kind != SPIRV_KIND_VARIABLE || r->extra != spv::StorageClassOutput) {
      return false;
   }
   const int32_t L = OutputRegister(c, id);
   return L >= 0 && ((c->splitMask >> L) & 1) != 0;
}

// The entry offsets and, per stream and location, the declared components.
void PrepareStreamOutput(Ctx *c)
{
   const SPIRVStreamOutLinkage *so = c->key->linkage;
   c->streamOut = c->key->streamOutCount != 0 && so != nullptr && so->entryCount != 0;
   if (!c->streamOut) {
      return;
   }
   VERIFY(so->entryCount <= SPIRV_SO_MAX_ENTRIES);
   uint32_t running[4] = {};
   for (uint32_t i = 0; i < so->entryCount; i++) {
      const SPIRVStreamOutEntry &e = so->entries[i];
      VERIFY(e.buffer < 4 && e.stream < 4 && (e.reg < 32 || e.reg == 255));
      c->soOffsets.push_back(running[e.buffer]);
      running[e.buffer] += 4 * uint32_t(std::popcount(uint32_t(e.mask & 15)));
   }
   for (uint32_t id : c->variables) {
      const SPIRVParseIdRecord *r = Record(c, id);
      if (r->extra != spv::StorageClassOutput) {
         continue;
      }
      const int32_t L = OutputRegister(c, id);
      const uint32_t cls = ClassOf(c, r->info);
      if (L < 0 || cls == kNoClass) {
         continue;
      }
      const uint32_t comp = ComponentOf(c, id);
      c->declaredMask[StreamOf(c, id)][L] |= uint8_t(((1u << Components(cls)) - 1) << comp);
   }
}

void ClassifyStreamOutput(Ctx *c)
{
   const SPIRVStreamOutLinkage *so = c->key->linkage;
   for (uint32_t i = 0; i < so->entryCount; i++) {
      const SPIRVStreamOutEntry &e = so->entries[i];
      if (e.reg == 255) {
         continue;
      }
      if (c->declaredMask[e.stream][e.reg] == (e.mask & 15)) {
         c->wholeMask |= 1u << e.reg;
      } else {
         c->splitMask |= 1u << e.reg;
      }
   }
   // A location both captured whole by one entry and split by another is split.
   c->wholeMask &= ~c->splitMask;
}

void RecordSplitOutput(Ctx *c, uint32_t L, uint32_t mask, uint32_t count, uint32_t stream, uint32_t var)
{
   uint32_t k = 0;
   for (uint32_t comp = 0; comp < 4; comp++) {
      if ((mask >> comp) & 1) {
         c->split[stream][L][comp] = {var, uint8_t(count == 1 ? 255 : k)};
         k++;
      }
   }
   c->declaredMask[stream][L] |= uint8_t(mask);
   if (var != 0) {
      c->splitVars.push_back(var);
   }
}

void DecorateXfb(Ctx *c, uint32_t var, uint32_t entry)
{
   const SPIRVStreamOutLinkage *so = c->key->linkage;
   const SPIRVStreamOutEntry &e = so->entries[entry];
   constexpr uint32_t A = SPIRV_SECTION_ANNOTATIONS;
   SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, var, spv::DecorationXfbBuffer, e.buffer);
   SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, var, spv::DecorationXfbStride, so->strides[e.buffer]);
   SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, var, spv::DecorationOffset, c->soOffsets[entry]);
}

// A new output of `count` components of the base's scalar class.
uint32_t SplitVariable(Ctx *c, uint32_t baseScalar, uint32_t count, uint32_t L, uint32_t component,
                       uint32_t stream, bool located)
{
   const uint32_t cls = baseScalar + count - 1;
   const uint32_t id = NewId(c);
   SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_GLOBALS, spv::OpVariable, OutputPointerType(c, cls), id,
                 spv::StorageClassOutput);
   constexpr uint32_t A = SPIRV_SECTION_ANNOTATIONS;
   if (located) {
      SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, id, spv::DecorationLocation, L);
      if (component != 0) {
         SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, id, spv::DecorationComponent, component);
      }
   }
   if (c->geometryStreams) {
      SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, id, spv::DecorationStream, stream);
   }
   Var &v = c->vars[id];
   v.present = true;
   v.storage = spv::StorageClassOutput;
   v.pointee = v.basePointee = Type(c, cls);
   c->typeOf[id] = OutputPointerType(c, cls);
   return id;
}

// A location no declared or captured output uses, taken; 32 when none is left.
uint32_t FreeCaptureLocation(Ctx *c)
{
   for (uint32_t l = 0; l < 32; l++) {
      bool used = (((c->wholeMask | c->splitMask | c->captureLocations) >> l) & 1) != 0;
      for (uint32_t st = 0; st < 4; st++) {
         used |= c->declaredMask[st][l] != 0;
      }
      if (!used) {
         c->captureLocations |= 1u << l;
         return l;
      }
   }
   return 32;
}

// An output variable at a captured location; true when it was handled
// (copied with decorations, or replaced by split variables).
bool StreamOutputVariable(Ctx *c, const Inst &in)
{
   const uint32_t id = in.w[2];
   const int32_t L = OutputRegister(c, id);
   if (L < 0 || (((c->wholeMask | c->splitMask) >> L) & 1) == 0) {
      return false;
   }
   const SPIRVParseIdRecord *r = Record(c, id);
   const uint32_t cls = ClassOf(c, r->info);
   if (cls == kNoClass || cls >= SPIRV_CLASS_DOUBLE) {
      return Fail(c);
   }
   const uint32_t s = StreamOf(c, id);
   const bool builtIn = BuiltInOf(c, id) != SPIRV_BUILTIN_NONE;
   const bool whole = ((c->wholeMask >> L) & 1) != 0;
   // The captured parts of a built-in go to a location no declared output
   // uses (the next stage reads nothing there).
   uint32_t location = uint32_t(L);
   if (builtIn && !whole) {
      location = FreeCaptureLocation(c);
      if (location == 32) {
         return Fail(c);
      }
   }
   const SPIRVStreamOutLinkage *so = c->key->linkage;
   const uint8_t declared = c->declaredMask[s][L];
   uint8_t captured = 0;
   for (uint32_t i = 0; i < so->entryCount; i++) {
      const SPIRVStreamOutEntry &e = so->entries[i];
      if (e.reg != uint32_t(L) || e.stream != s) {
         continue;
      }
      const uint32_t mask = e.mask & 15;
      if (whole && captured != 0) {
         // Named again: a copy of its own, at a location nothing reads.
         const uint32_t at = FreeCaptureLocation(c);
         if (at == 32) {
            return Fail(c);
         }
         const uint32_t var = SplitVariable(c, cls - cls % 4, Components(cls), at, 0, s, true);
         c->splitVars.push_back(var);
         c->repeats.push_back({var, id, Type(c, cls), s, 0, 0, 0, 0});
         DecorateXfb(c, var, i);
      } else if (whole) {
         DecorateXfb(c, id, i);
      } else if (mask != 0) {
         const uint32_t n = uint32_t(std::popcount(mask));
         const uint32_t first = uint32_t(std::countr_zero(mask));
         if ((mask >> first) != (1u << n) - 1) {
            return Fail(c);  // a capture of components that are not consecutive
         }
         if ((mask & captured) != 0) {
            // Components an earlier entry captures: a copy of their parts
            // of its own, at a location nothing reads.
            const uint32_t at = FreeCaptureLocation(c);
            if (at == 32) {
               return Fail(c);
            }
            const uint32_t scalar = cls - cls % 4;
            const uint32_t var = SplitVariable(c, scalar, n, at, 0, s, true);
            c->splitVars.push_back(var);
            c->repeats.push_back({var, 0, Type(c, scalar + n - 1), s, uint32_t(L), first, n, scalar});
            DecorateXfb(c, var, i);
            continue;
         }
         const uint32_t var = SplitVariable(c, cls - cls % 4, n, location, first, s, true);
         RecordSplitOutput(c, uint32_t(L), mask, n, s, var);
         DecorateXfb(c, var, i);
      }
      captured |= uint8_t(mask);
   }
   if (whole || builtIn || (captured & declared) == declared) {
      // Whole, a built-in that still feeds the rasterizer, or every
      // component captured: the base variable stays.
      Copy(c, SPIRV_SECTION_GLOBALS, in);
      if (!whole) {
         c->keptSplitBases.insert(id);
      }
      return true;
   }
   const uint32_t comp0 = ComponentOf(c, id);
   const uint32_t own = ((1u << Components(cls)) - 1) << comp0;
   uint32_t rest = own & ~captured;
   while (rest != 0) {
      const uint32_t first = uint32_t(std::countr_zero(rest));
      uint32_t n = 0;
      while (first + n < 4 && ((rest >> (first + n)) & 1)) {
         n++;
      }
      const uint32_t mask = ((1u << n) - 1) << first;
      const uint32_t var = SplitVariable(c, cls - cls % 4, n, uint32_t(L), first, s, true);
      RecordSplitOutput(c, uint32_t(L), mask, n, s, var);
      rest &= ~mask;
   }
   c->vars[id].dropped = true;
   c->droppedIds.insert(id);
   return true;
}

// A store to a split output, component by component.
bool StoreSplit(Ctx *c, const Inst &in)
{
   const uint32_t ptr = in.w[1];
   const uint32_t value = in.w[2];
   const Var *v = VarOf(c, ptr);
   const int32_t L = OutputRegister(c, ptr);
   const uint32_t cls = ClassOf(c, v->basePointee);
   if (cls == kNoClass || L < 0) {
      return Fail(c);
   }
   if (c->keptSplitBases.count(ptr) != 0 && BuiltInOf(c, ptr) != SPIRV_BUILTIN_NONE) {
      CopyCode(c, in);  // still feeds the rasterizer
   }
   const uint32_t s = StreamOf(c, ptr);
   const uint32_t comp0 = ComponentOf(c, ptr);
   const uint32_t base = cls - cls % 4;
   for (uint32_t i = 0; i < Components(cls) && comp0 + i < 4; i++) {
      const Ctx::Split &t = c->split[s][L][comp0 + i];
      if (t.var == 0) {
         continue;
      }
      const uint32_t x = Components(cls) == 1 ? value : Extract(c, base, value, i);
      uint32_t target = t.var;
      if (t.index != 255) {
         const uint32_t idx = Int(c, t.index);
         target = AccessChain(c, OutputPointerType(c, base), t.var, &idx, 1);
      }
      SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_CODE, spv::OpStore, target, x);
   }
   return true;
}

// An access chain into a split output with a constant component.
bool ChainSplit(Ctx *c, const Inst &in)
{
   const uint32_t rt = in.w[1];
   const uint32_t id = in.w[2];
   const uint32_t base = in.w[3];
   const int32_t L = OutputRegister(c, base);
   bool known = false;
   const uint32_t k = in.count == 5 ? ConstantValue(c, in.w[4], &known) : 0;
   if (!known || L < 0 || k > 3) {
      return Fail(c);  // only constant components can be redirected
   }
   const uint32_t comp = k + ComponentOf(c, base);
   if (comp > 3) {
      return Fail(c);
   }
   const Ctx::Split &t = c->split[StreamOf(c, base)][L][comp];
   if (t.var == 0) {
      return Fail(c);
   }
   if (t.index == 255) {
      CopyObject(c, rt, id, t.var);
   } else {
      uint32_t *w = Code(c, in.op, 4);
      w[0] = rt;
      w[1] = id;
      w[2] = t.var;
      w[3] = Int(c, t.index);
      c->typeOf[id] = rt;
   }
   if (c->keptSplitBases.count(base) != 0 && BuiltInOf(c, base) != SPIRV_BUILTIN_NONE) {
      // The built-in still feeds the rasterizer: the same element of it
      // is written beside the split copy.
      const uint32_t shadow = NewId(c);
      EmitReplaced(c, in, 2, shadow);
      c->shadowChains[id] = shadow;
   }
   return true;
}

// ------------------------------------------------------------ declarations

uint32_t BuiltInForSemantic(Ctx *c, uint32_t storage, uint32_t semantic)
{
   const uint32_t stage = c->in->stage;
   if (semantic == TARGI_SEM_POSITION && stage != TARGI_SHADER_FRAG && stage != TARGI_SHADER_COMP &&
       !(stage == TARGI_SHADER_VERT && storage == spv::StorageClassInput)) {
      return spv::BuiltInPosition;
   }
   if (stage == TARGI_SHADER_VERT && storage == spv::StorageClassInput) {
      if (semantic == TARGI_SEM_VERTEXID) {
         return spv::BuiltInVertexIndex;
      }
      if (semantic == TARGI_SEM_INSTANCEID) {
         return spv::BuiltInInstanceIndex;
      }
   }
   return SPIRV_BUILTIN_NONE;
}

bool PointSpriteBuiltIn(Ctx *c, uint32_t id)
{
   return IsPixel(c) && c->key->registerMask != 0 && BuiltInOf(c, id) == spv::BuiltInPointCoord;
}

uint32_t ConstantBufferLength(Ctx *c, uint32_t var)
{
   const SPIRVParseIdRecord *v = Record(c, var);
   const SPIRVParseIdRecord *s = v != nullptr ? Record(c, v->info) : nullptr;
   if (s == nullptr || s->kind != SPIRV_KIND_STRUCT || s->info == 0) {
      return 0;
   }
   const SPIRVParseIdRecord *a = Record(c, s->info);
   return a != nullptr && a->kind == SPIRV_KIND_ARRAY ? SPIRVParse_ArrayLength(a->info) : 0;
}

enum BindingClass : uint32_t { BIND_TEXTURE, BIND_TEXEL_BUFFER, BIND_SAMPLER, BIND_STORAGE_IMAGE,
                               BIND_STORAGE_BUFFER, BIND_COUNTER };

uint32_t FirstBinding(Ctx *c, uint32_t cls)
{
   const SPIRVBindingLayout &l = *c->in->layout;
   switch (cls) {
   case BIND_TEXTURE: return l.firstTextureBinding;
   case BIND_TEXEL_BUFFER: return l.firstTexelBufferBinding;
   case BIND_SAMPLER: return l.firstSamplerBinding;
   case BIND_STORAGE_IMAGE: return l.firstStorageImageBinding;
   case BIND_STORAGE_BUFFER: return l.firstStorageBufferBinding;
   default: return l.firstCounterBinding;
   }
}

bool IsDroppedVar(Ctx *c, uint32_t id)
{
   const Var *v = VarOf(c, id);
   return v != nullptr && (v->dropped || ((v->storageImage || v->counter) && v->unbound));
}

// Vulkan's Position is a float4 (an array of them per vertex): only a
// variable of that type at component 0 becomes the built-in. Any other
// variable with the semantic keeps its location.
bool FitsBuiltIn(Ctx *c, uint32_t id, uint32_t builtIn)
{
   if (builtIn != spv::BuiltInPosition) {
      return true;
   }
   const SPIRVParseIdRecord *r = Record(c, id);
   if (r == nullptr || r->kind != SPIRV_KIND_VARIABLE || ComponentOf(c, id) != 0) {
      return false;
   }
   if (ClassOf(c, r->info) == SPIRV_CLASS_FLOAT4) {
      return true;
   }
   const SPIRVParseIdRecord *a = Record(c, r->info);
   return a != nullptr && a->kind == SPIRV_KIND_ARRAY && SPIRVParse_ArrayOuterLength(a->info) == 0 &&
          SPIRVParse_ArrayElementKind(a->info) == SPIRV_CLASS_FLOAT4;
}

// A float output narrower than four components at component 0, outside a
// pixel shader, that the TARGI route gives the Position built-in: it is
// widened into a float4 whose missing components hold (0, 0, 0, 1). Hull
// shaders' single outputs are patch constants, and captured locations keep
// their layout: those keep their locations.
bool WidensToPosition(Ctx *c, uint32_t id, uint32_t location)
{
   const SPIRVParseIdRecord *r = Record(c, id);
   if (r == nullptr || r->kind != SPIRV_KIND_VARIABLE || r->extra != spv::StorageClassOutput ||
       ComponentOf(c, id) != 0 || c->in->stage == TARGI_SHADER_HULL || location >= 32) {
      return false;
   }
   const uint32_t cls = ClassOf(c, r->info);
   if (cls == kNoClass || cls >= SPIRV_CLASS_FLOAT4) {
      return false;
   }
   if (c->streamOut && (((c->wholeMask | c->splitMask) >> location) & 1) != 0) {
      return false;
   }
   c->vars[id].widenedFrom = uint8_t(cls + 1);
   return true;
}

// A hull shader's output or a domain shader's input that is no per-vertex
// array: a patch constant (the generic key makes none per control point).
bool IsPatchConstant(Ctx *c, uint32_t id, uint32_t storage)
{
   const uint32_t stage = c->in->stage;
   if (!(stage == TARGI_SHADER_HULL && storage == spv::StorageClassOutput) &&
       !(stage == TARGI_SHADER_DOMA && storage == spv::StorageClassInput)) {
      return false;
   }
   const SPIRVParseIdRecord *r = Record(c, id);
   const SPIRVParseIdRecord *t = r != nullptr ? Record(c, r->info) : nullptr;
   return t != nullptr && t->kind != SPIRV_KIND_ARRAY;
}

bool Decorate(Ctx *c, const Inst &in)
{
   if (in.count < 3) {
      return Fail(c);
   }
   const uint32_t target = in.w[1];
   const uint32_t deco = in.w[2];
   if (IsDroppedVar(c, target) || c->droppedIds.count(target) != 0) {
      return true;
   }
   const SPIRVParseIdRecord *r = Record(c, target);
   const bool isVar = r != nullptr && r->kind == SPIRV_KIND_VARIABLE;
   const uint32_t storage = isVar ? r->extra : 0;
   if (IsSplitOutput(c, target)) {
      if (deco == spv::DecorationLocation || deco == spv::DecorationComponent) {
         // Built-ins made from a location keep their built-in.
         if (deco == spv::DecorationLocation && in.count >= 4) {
            const uint32_t comp = ComponentOf(c, target);
            const uint32_t sem = in.w[3] < 32 ? c->in->scan->outputSemantics[in.w[3]][comp]
                                              : uint32_t(TARGI_SCAN_NO_SEMANTIC);
            const uint32_t b = BuiltInForSemantic(c, storage, sem);
            if (b != SPIRV_BUILTIN_NONE && FitsBuiltIn(c, target, b)) {
               SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, target,
                             spv::DecorationBuiltIn, b);
               SPIRVParseDecoration *d = SPIRVParse_LookupDecoration(&c->parse, target);
               if (d != nullptr) {
                  d->builtIn = uint16_t(b);
               }
            }
         }
         return true;
      }
   }
   const bool io = storage == spv::StorageClassInput || storage == spv::StorageClassOutput;
   const uint32_t value = in.count >= 4 ? in.w[3] : 0;
   constexpr uint32_t A = SPIRV_SECTION_ANNOTATIONS;
   switch (deco) {
   case spv::DecorationLocation: {
      if (!isVar || in.count < 4) {
         break;
      }
      if (IsPixel(c) && storage == spv::StorageClassOutput && c->key->dualSourceBlend &&
          BuiltInOf(c, target) == SPIRV_BUILTIN_NONE && value <= 1) {
         SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, target, spv::DecorationLocation, 0);
         SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, target, spv::DecorationIndex, value);
         return true;
      }
      if (PointSpriteBuiltIn(c, target)) {
         return true;
      }
      if (io && BuiltInOf(c, target) == SPIRV_BUILTIN_NONE) {
         const uint32_t comp = ComponentOf(c, target);
         uint32_t sem = TARGI_SCAN_NO_SEMANTIC;
         if (value < 32) {
            sem = storage == spv::StorageClassInput ? c->in->scan->inputSemantics[value][comp]
                                                    : c->in->scan->outputSemantics[value][comp];
         }
         const uint32_t b = BuiltInForSemantic(c, storage, sem);
         if (b != SPIRV_BUILTIN_NONE && (FitsBuiltIn(c, target, b) || WidensToPosition(c, target, value))) {
            SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, target, spv::DecorationBuiltIn, b);
            SPIRVParseDecoration *d = SPIRVParse_LookupDecoration(&c->parse, target);
            if (d != nullptr) {
               d->builtIn = uint16_t(b);
               d->location = uint8_t(value);
            }
            return true;
         }
      }
      if (io && BuiltInOf(c, target) == SPIRV_BUILTIN_NONE && IsPatchConstant(c, target, storage)) {
         // Patch constants move from the generic module's first location
         // to the variant's, where the other stage of the draw has them.
         const TARGIScanInfo &sc = *c->in->scan;
         const uint32_t from = SPIRV_GenericPatchLocationBase(
            c->in->stage == TARGI_SHADER_HULL ? sc.controlPointOutputs : sc.domainControlPoints);
         if (value < from || value - from >= 32 || value - from + c->key->patchLocationBase >= 64 ||
             ((c->key->perControlPointPatchMask >> (value - from)) & 1) != 0) {
            // A patch constant passed per control point is an array the
            // generic module does not have; Shim3D defines programs with
            // such registers as TARGI programs.
            return Fail(c);
         }
         SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, target, spv::DecorationLocation,
                       value - from + c->key->patchLocationBase);
         return true;
      }
      break;
   }
   case spv::DecorationComponent:
      if (isVar && io) {
         const uint32_t b = BuiltInOf(c, target);
         if (b != SPIRV_BUILTIN_NONE && b != SPIRV_BUILTIN_PRIVATE) {
            // A built-in made from a location (or PointCoord) takes no component.
            return true;
         }
      }
      break;
   case spv::DecorationBinding: {
      if (!isVar || in.count < 4) {
         return Fail(c);
      }
      const Var *v = VarOf(c, target);
      uint32_t cls;
      if (v != nullptr && v->image) {
         const uint32_t dim = c->emit.imageTypes[v->record].dim;
         cls = v->storageImage ? (dim == spv::DimBuffer ? BIND_STORAGE_BUFFER : BIND_STORAGE_IMAGE)
                               : (dim == spv::DimBuffer ? BIND_TEXEL_BUFFER : BIND_TEXTURE);
      } else if (v != nullptr && v->counter) {
         cls = BIND_COUNTER;
      } else if (v != nullptr && storage == spv::StorageClassUniformConstant) {
         cls = BIND_SAMPLER;
      } else if (storage == spv::StorageClassUniform) {
         ConstantBuffer cb{target, value, ConstantBufferLength(c, target), -1};
         bool registerFile = false;
         for (uint32_t k = 0; k < 4; k++) {
            registerFile |= c->in->layout->extraCounts[k] != 0 &&
                            c->in->layout->extraBindings[k] == value;
         }
         uint32_t slot;
         if (!registerFile) {
            if (!SlotOf(c, value, VKR_SHADER_MAX_CONSTANT_BUFFERS, &slot)) {
               return Fail(c);
            }
            cb.slot = int32_t(slot);
         }
         c->cbs.push_back(cb);
         break;
      } else {
         // A binding on anything else is no resource this renderer binds.
         return Fail(c);
      }
      const uint32_t n = FirstBinding(c, cls) + c->bindingCounters[cls]++;
      SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, target, spv::DecorationBinding, n);
      return true;
   }
   case spv::DecorationDescriptorSet:
      if (in.count < 4) {
         return Fail(c);
      }
      SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, target, spv::DecorationDescriptorSet,
                    StageSet(c->in->stage));
      return true;
   default:
      break;
   }
   Copy(c, A, in);
   return true;
}

bool IsIndexBuiltIn(uint32_t builtIn)
{
   return builtIn == spv::BuiltInVertexIndex || builtIn == spv::BuiltInInstanceIndex ||
          builtIn == spv::BuiltInPrimitiveId;
}

// An index built-in input that is not a 32-bit integer scalar becomes one,
// keeping its shape: a per-vertex array (geometry, hull and domain inputs)
// stays an array of the same length, of uint elements; an integer array is
// already what Vulkan reads. A float array is retyped and its element
// chains are converted back in the body (CHAIN_INPUT); any other shape
// gives no module.
bool RetypeIndexBuiltIn(Ctx *c, uint32_t id, uint32_t storage)
{
   Var &v = c->vars[id];
   const SPIRVParseIdRecord *a = Record(c, v.pointee);
   if (a == nullptr || a->kind != SPIRV_KIND_ARRAY) {
      Redeclare(c, id, storage, InputPointerType(c, SPIRV_CLASS_UINT), Type(c, SPIRV_CLASS_UINT));
      return true;
   }
   const uint32_t ek = SPIRVParse_ArrayElementKind(a->info);
   const uint32_t length = SPIRVParse_ArrayLength(a->info);
   if (SPIRVParse_ArrayOuterLength(a->info) != 0 || length == 0) {
      return Fail(c);
   }
   if (ek == SPIRV_CLASS_INT || ek == SPIRV_CLASS_UINT) {
      return false;  // copied as it is
   }
   if (ek != SPIRV_CLASS_FLOAT) {
      return Fail(c);
   }
   const SPIRVArrayTypeRecord *ar =
      SPIRVEmit_ArrayTypeRecord(&c->emit, Type(c, SPIRV_CLASS_UINT), 0, length, 0, spv::StorageClassInput);
   const uint32_t arrayType = ar->arrayTypeId;
   Redeclare(c, id, storage, ar->resultId, arrayType);
   const SPIRVParseIdRecord rec = {SPIRV_KIND_ARRAY, SPIRV_CLASS_UINT | (length << 6), 0};
   VERIFY(HashMap_Put(c->parse.ids, &arrayType, &rec));
   return true;
}

bool Variable(Ctx *c, const Inst &in)
{
   if (in.count < 4) {
      return Fail(c);
   }
   const uint32_t id = in.w[2];
   const uint32_t storage = in.w[3];
   const SPIRVParseIdRecord *r = Record(c, id);
   Var &v = c->vars[id];
   v.present = true;
   v.storage = storage;
   if (v.basePointee == 0 && r != nullptr) {
      v.pointee = v.basePointee = r->info;
   }
   c->typeOf[id] = in.w[1];
   if (IsDroppedVar(c, id)) {
      v.dropped = true;
      c->droppedIds.insert(id);
      return true;
   }
   const uint32_t builtIn = BuiltInOf(c, id);
   const uint32_t cls = ClassOf(c, v.pointee);
   const SPIRVVariantKey &k = *c->key;
   if (v.widenedFrom != 0 && storage == spv::StorageClassOutput && builtIn == spv::BuiltInPosition) {
      // Declared after every constant (DeclareWidenedPositions): its
      // initializer may reuse one that the module defines further on.
      c->typeOf[id] = OutputPointerType(c, SPIRV_CLASS_FLOAT4);
      v.pointee = Type(c, SPIRV_CLASS_FLOAT4);
      v.retyped = true;
      if (SPIRVParseIdRecord *pr = SPIRVParse_LookupId(&c->parse, id).record) {
         pr->info = v.pointee;
      }
      c->widenedPositions.push_back(id);
      return true;
   }
   if (c->streamOut && storage == spv::StorageClassOutput && !IsPixel(c)) {
      if (StreamOutputVariable(c, in)) {
         return !c->failed;
      }
      if (c->failed) {
         return false;
      }
   }
   if (IsPixel(c) && storage == spv::StorageClassOutput && builtIn == SPIRV_BUILTIN_NONE) {
      const int32_t L = LocationOf(c, id);
      if (L < 0 || L >= 8) {
         return Fail(c);
      }
      const uint8_t rc = k.registerTypes[L];
      if (rc > SPIRV_REG_UINT) {
         NOT_IMPLEMENTED();
      }
      c->outClass[L] = kUnchanged;
      if (rc != SPIRV_REG_ABSENT && cls != kNoClass && cls < SPIRV_CLASS_DOUBLE) {
         const uint32_t want = BaseOfRegisterClass(rc) + Components(cls) - 1;
         if (want != cls) {
            Redeclare(c, id, storage, OutputPointerType(c, want), Type(c, want));
            c->outClass[L] = uint8_t(want);
            c->retypedOutputs = true;
            return true;
         }
      }
   } else if (IsPixel(c) && storage == spv::StorageClassInput && builtIn == spv::BuiltInPointCoord &&
              k.registerMask != 0) {
      Redeclare(c, id, storage, InputPointerType(c, SPIRV_CLASS_FLOAT2), Type(c, SPIRV_CLASS_FLOAT2));
      SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, id, spv::DecorationBuiltIn,
                    spv::BuiltInPointCoord);
      return true;
   } else if (IsVertex(c) && storage == spv::StorageClassInput && builtIn == SPIRV_BUILTIN_NONE) {
      const int32_t L = LocationOf(c, id);
      if (L < 0 || L >= 32) {
         return Fail(c);
      }
      const uint8_t rc = k.registerTypes[L];
      if (rc > SPIRV_REG_UINT) {
         NOT_IMPLEMENTED();
      }
      const uint32_t base = BaseOfRegisterClass(rc);
      if (cls != kNoClass && cls < SPIRV_CLASS_DOUBLE) {
         const uint32_t want = base + Components(cls) - 1;
         if (want != cls) {
            Redeclare(c, id, storage, InputPointerType(c, want), Type(c, want));
            return true;
         }
      } else if (r != nullptr) {
         const SPIRVParseIdRecord *a = Record(c, v.pointee);
         if (a != nullptr && a->kind == SPIRV_KIND_ARRAY && SPIRVParse_ArrayOuterLength(a->info) == 0) {
            const uint32_t ek = SPIRVParse_ArrayElementKind(a->info);
            const uint32_t length = SPIRVParse_ArrayLength(a->info);
            if (ek < SPIRV_CLASS_DOUBLE && length != 0 && base + Components(ek) - 1 != ek) {
               const SPIRVArrayTypeRecord *ar = SPIRVEmit_ArrayTypeRecord(
                  &c->emit, Type(c, base + Components(ek) - 1), 0, length, 0, spv::StorageClassInput);
               const uint32_t arrayType = ar->arrayTypeId;
               Redeclare(c, id, storage, ar->resultId, arrayType);
               const SPIRVParseIdRecord rec = {SPIRV_KIND_ARRAY, (base + Components(ek) - 1) | (length << 6), 0};
               VERIFY(HashMap_Put(c->parse.ids, &arrayType, &rec));
               return true;
            }
         }
      }
   }
   if (storage == spv::StorageClassInput && IsIndexBuiltIn(builtIn) && !(IsPixel(c) && k.registerMask != 0) &&
       cls != SPIRV_CLASS_INT && cls != SPIRV_CLASS_UINT) {
      if (RetypeIndexBuiltIn(c, id, storage)) {
         return true;
      }
      if (c->failed) {
         return false;
      }
   }
   if (v.image) {
      const SPIRVImageTypeRecord &rec = c->emit.imageTypes[v.record];
      const uint32_t ptr = v.sampledImageVar ? rec.sampledImagePointerId : rec.imagePointerId;
      const uint32_t pointee = v.sampledImageVar ? rec.sampledImageTypeId : rec.imageTypeId;
      if (ptr == 0) {
         return Fail(c);
      }
      Redeclare(c, id, storage, ptr, pointee);
      return true;
   }
   Copy(c, SPIRV_SECTION_GLOBALS, in);
   return true;
}

bool RequiredTypeIsSeeded(Ctx *c, const Inst &in)
{
   if (in.count < 2) {
      return false;
   }
   const uint32_t id = in.w[1];
   const uint32_t cls = ClassOf(c, id);
   if (cls == kNoClass || c->emit.typeIds[cls] != id) {
      return false;
   }
   if (in.op == spv::OpTypeInt) {
      return in.count >= 4 && (in.w[2] == 32 || (in.w[2] == 64 && in.w[3] == 0));
   }
   if (in.op == spv::OpTypeFloat) {
      return in.count >= 3 && (in.w[2] == 32 || in.w[2] == 64);
   }
   return true;
}

// From the header to the entry function's OpFunction; `*at` is left on it.
bool RewriteDeclarations(Ctx *c, size_t *at)
{
   uint32_t version = 0;
   uint32_t generator = 0;
   if (!SPIRVParse_ReadHeader(&c->parse, &version, &generator)) {
      NOT_REACHED();
   }
   SPIRVEmit_WriteHeader(&c->emit, version, generator);
   if (c->streamOut) {
      ClassifyStreamOutput(c);
      RequireCapability(c, spv::CapabilityTransformFeedback);
   }
   size_t pos = 5;
   const size_t end = c->in->sizeBytes / 4;
   while (pos < end) {
      Inst in;
      if (!ReadInst(c, pos, &in)) {
         return Fail(c);
      }
      switch (in.op) {
      case spv::OpCapability:
         if (in.count < 2) {
            return Fail(c);
         }
         if (in.w[1] != spv::CapabilitySignedZeroInfNanPreserve || c->in->signedZeroInfNanPreserve) {
            RequireCapability(c, in.w[1]);
         }
         c->geometryStreams |= in.w[1] == spv::CapabilityGeometryStreams;
         break;
      case spv::OpExtension:
         if (!c->in->signedZeroInfNanPreserve && in.count * 4 >= 4 + 23 &&
             memcmp(in.w + 1, "SPV_KHR_float_controls", 23) == 0) {
            c->floatControlsAt = c->headerTail.size();
            c->floatControlsWords = in.count;
         }
         c->headerTail.insert(c->headerTail.end(), in.w, in.w + in.count);
         break;
      case spv::OpMemoryModel:
         c->headerTail.insert(c->headerTail.end(), in.w, in.w + in.count);
         break;
      case spv::OpExtInstImport:
         if (in.count >= 2 && in.w[1] != c->privateSet) {
            c->headerTail.insert(c->headerTail.end(), in.w, in.w + in.count);
         }
         break;
      case spv::OpEntryPoint:
         if (!c->entryWords.empty() || in.count < 4) {
            return Fail(c);  // one entry point a module
         }
         if (in.w[1] != ExecutionModelOf(c->in->stage)) {
            return Fail(c);  // the rules of one stage applied to another's module
         }
         c->execModel = in.w[1];
         c->entryWords.assign(in.w, in.w + in.count);
         c->entryPointAt = c->headerTail.size();
         break;
      case spv::OpExecutionMode:
      case spv::OpExecutionModeId:
         // Shim3D asks for signed zeros everywhere; a device without them
         // gets the mode left out.
         if (in.count >= 3 && in.w[2] == spv::ExecutionModeSignedZeroInfNanPreserve &&
             !c->in->signedZeroInfNanPreserve) {
            break;
         }
         c->hasXfbMode |= in.count >= 3 && in.w[2] == spv::ExecutionModeXfb;
         Copy(c, SPIRV_SECTION_EXECUTION_MODE, in);
         break;
      case spv::OpString:
      case spv::OpSource:
      case spv::OpSourceExtension:
      case spv::OpSourceContinued:
      case spv::OpModuleProcessed:
         Copy(c, SPIRV_SECTION_STRINGS, in);
         break;
      case spv::OpName:
         if (in.count >= 2 && !IsDroppedVar(c, in.w[1]) && c->droppedIds.count(in.w[1]) == 0 &&
             !IsSplitOutput(c, in.w[1])) {
            Copy(c, SPIRV_SECTION_NAMES, in);
         }
         break;
      case spv::OpMemberName:
         Copy(c, SPIRV_SECTION_NAMES, in);
         break;
      case spv::OpDecorate:
         if (!Decorate(c, in)) {
            return false;
         }
         break;
      case spv::OpMemberDecorate:
      case spv::OpDecorateString:
         Copy(c, SPIRV_SECTION_ANNOTATIONS, in);
         break;
      case spv::OpDecorationGroup:
      case spv::OpGroupDecorate:
      case spv::OpGroupMemberDecorate:
      case spv::OpDecorateId:
         return Fail(c);  // never made by the translator; ids could hide dropped variables
      case spv::OpTypeBool:
      case spv::OpTypeInt:
      case spv::OpTypeFloat:
      case spv::OpTypeVector:
         if (!RequiredTypeIsSeeded(c, in)) {
            return Fail(c);
         }
         break;
      case spv::OpTypeImage:
      case spv::OpTypeSampledImage:
         if (in.count >= 2) {
            c->droppedIds.insert(in.w[1]);
         }
         break;
      case spv::OpTypePointer: {
         if (in.count < 4) {
            return Fail(c);
         }
         const SPIRVParseIdRecord *p = Record(c, in.w[3]);
         if (in.w[2] == spv::StorageClassUniformConstant && p != nullptr &&
             (p->kind == SPIRV_KIND_IMAGE || p->kind == SPIRV_KIND_SAMPLED_IMAGE)) {
            c->droppedIds.insert(in.w[1]);
            break;
         }
         Copy(c, SPIRV_SECTION_GLOBALS, in);
         break;
      }
      case spv::OpConstant:
      case spv::OpConstantTrue:
      case spv::OpConstantFalse:
         NoteType(c, in);
         Copy(c, SPIRV_SECTION_CONSTANTS, in);
         break;
      case spv::OpVariable:
         if (!Variable(c, in)) {
            return false;
         }
         break;
      case spv::OpExtInst:
         if (in.count >= 4 && in.w[3] == c->privateSet && c->privateSet != 0) {
            break;  // applied by the parser
         }
         NoteType(c, in);
         Copy(c, SPIRV_SECTION_GLOBALS, in);
         break;
      case spv::OpLine:
      case spv::OpNoLine:
         break;
      case spv::OpFunction:
         *at = pos;
         return true;
      default:
         NoteType(c, in);
         Copy(c, SPIRV_SECTION_GLOBALS, in);
         break;
      }
      pos += in.count;
   }
   *at = pos;
   return true;
}

// ------------------------------------------------------------ body

uint32_t ConstantValue(Ctx *c, uint32_t id, bool *known)
{
   const SPIRVParseConstant *k =
      static_cast<const SPIRVParseConstant *>(HashMap_Get(c->parse.constants, &id));
   *known = k != nullptr;
   return k != nullptr ? k->value[0] : 0;
}

uint32_t Int(Ctx *c, int32_t v)
{
   return SPIRVEmit_ConstantInt(&c->emit, v);
}

uint32_t Load(Ctx *c, uint32_t type, uint32_t ptr, uint32_t result = 0)
{
   return Unary(c, spv::OpLoad, type, ptr, result);
}

uint32_t AccessChain(Ctx *c, uint32_t ptrType, uint32_t base, const uint32_t *idx, uint32_t n)
{
   uint32_t id = NewId(c);
   uint32_t *w = Code(c, spv::OpAccessChain, 3 + n);
   w[0] = ptrType;
   w[1] = id;
   w[2] = base;
   for (uint32_t i = 0; i < n; i++) {
      w[3 + i] = idx[i];
   }
   c->typeOf[id] = ptrType;
   return id;
}

// Emits `in` with word `at` replaced (result type at 1, an operand anywhere).
void EmitReplaced(Ctx *c, const Inst &in, uint32_t at, uint32_t word)
{
   uint32_t *w = Code(c, in.op, in.count - 1);
   memcpy(w, in.w + 1, size_t(in.count - 1) * 4);
   w[at - 1] = word;
   NoteType(c, in);
   if (at == 1 && in.count >= 3) {
      c->typeOf[in.w[2]] = word;
   }
}

// The sample-position table: a Private array of 32 vec4 initialised with
// the positions.
uint32_t SampleTable(Ctx *c)
{
   if (c->sampleTable != 0) {
      return c->sampleTable;
   }
   uint32_t ids[VKR_SAMPLE_POSITION_ENTRIES];
   for (uint32_t i = 0; i < VKR_SAMPLE_POSITION_ENTRIES; i++) {
      ids[i] = SPIRVEmit_ConstantFloat4(&c->emit, VKR_SamplePositions[i][0], VKR_SamplePositions[i][1],
                                        0.0f, 0.0f);
   }
   const uint32_t f4 = Type(c, SPIRV_CLASS_FLOAT4);
   const uint32_t value = SPIRVEmit_ConstantArray(&c->emit, f4, spv::StorageClassPrivate,
                                                  VKR_SAMPLE_POSITION_ENTRIES, ids);
   const uint32_t ptr = SPIRVEmit_ArrayType(&c->emit, f4, 16, VKR_SAMPLE_POSITION_ENTRIES, 0,
                                            spv::StorageClassPrivate);
   c->sampleTable = NewId(c);
   SPIRVEmit_Op4(&c->emit, SPIRV_SECTION_ARRAY_CONSTANTS, spv::OpVariable, ptr, c->sampleTable,
                 spv::StorageClassPrivate, value);
   return c->sampleTable;
}

// The sample index: component 0 of the operand, as a signed integer.
bool SampleIndex(Ctx *c, uint32_t operand, uint32_t *index)
{
   const uint32_t *t = c->typeOf.Find(operand);
   const uint32_t cls = t == nullptr ? kNoClass : ClassOf(c, *t);
   if (cls == kNoClass || cls >= SPIRV_CLASS_DOUBLE) {
      return Fail(c);
   }
   const uint32_t base = cls - cls % 4;
   uint32_t x = Components(cls) > 1 ? Extract(c, base, operand, 0) : operand;
   *index = base == SPIRV_CLASS_INT ? x : Unary(c, spv::OpBitcast, Type(c, SPIRV_CLASS_INT), x);
   return true;
}

// Entry n + s of the table when s is below n (unsigned, so a negative index
// fails) and, for counts read from an image, n fits the table; entry 0 else.
bool SamplePosition(Ctx *c, uint32_t resultType, uint32_t id, uint32_t n, uint32_t operand,
                    bool checkCount)
{
   uint32_t s;
   if (!SampleIndex(c, operand, &s)) {
      return false;
   }
   const uint32_t intType = Type(c, SPIRV_CLASS_INT);
   const uint32_t boolType = Type(c, SPIRV_CLASS_BOOL);
   const uint32_t t = Binary(c, spv::OpIAdd, intType, n, s);
   uint32_t ok = Binary(c, spv::OpULessThan, boolType, s, n);
   if (checkCount) {
      const uint32_t fits = Binary(c, spv::OpULessThanEqual, boolType, n, Int(c, 16));
      ok = Binary(c, spv::OpLogicalAnd, boolType, ok, fits);
   }
   uint32_t *w = Code(c, spv::OpSelect, 5);
   const uint32_t i = NewId(c);
   w[0] = intType;
   w[1] = i;
   w[2] = ok;
   w[3] = t;
   w[4] = Int(c, 0);
   const uint32_t p = AccessChain(c, PointerType(c, spv::StorageClassPrivate, SPIRV_CLASS_FLOAT4),
                                  SampleTable(c), &i, 1);
   Load(c, resultType, p, id);
   return true;
}

const SPIRVImageTypeRecord *ImageRecord(Ctx *c, const Var *v)
{
   return v != nullptr && v->image && v->record < c->emit.imageTypeCount ? &c->emit.imageTypes[v->record]
                                                                        : nullptr;
}

bool LowerPrivate(Ctx *c, const Inst &in)
{
   if (in.count < 5) {
      return Fail(c);
   }
   const uint32_t rt = in.w[1];
   const uint32_t id = in.w[2];
   const SPIRVVariantKey &k = *c->key;
   switch (in.w[4]) {
   case 1: {
      if (in.count < 6) {
         return Fail(c);
      }
      const uint32_t n = k.samplePositionCount;
      if (n < 2) {
         CopyObject(c, rt, id, Null(c, rt));
         return true;
      }
      VERIFY(n <= 16);
      return SamplePosition(c, rt, id, Int(c, int32_t(n)), in.w[5], false);
   }
   case 2: {
      if (in.count < 7) {
         return Fail(c);
      }
      const Var *v = TracedVar(c, in.w[5]);
      const SPIRVImageTypeRecord *rec = ImageRecord(c, v);
      if (rec != nullptr && !v->storageImage && Bit128(k.resourceBoundMask, v->slot) &&
          !Bit128(k.samplePosZeroMask, v->slot) && rec->multisampled) {
         const uint32_t d = VKR_TransSPIRV_BoundResourceDim(v->targiDim, Bit128(k.msMask, v->slot),
                                                            Bit128(k.arrayMask, v->slot));
         if (d == TARGI_DIM_2DMS || d == TARGI_DIM_2DMSARRAY) {
            RequireCapability(c, spv::CapabilityImageQuery);
            uint32_t image = in.w[5];
            if (c->typeOf[image] != rec->imageTypeId) {
               image = Unary(c, spv::OpImage, rec->imageTypeId, image);
            }
            const uint32_t n = Unary(c, spv::OpImageQuerySamples, Type(c, SPIRV_CLASS_INT), image);
            return SamplePosition(c, rt, id, n, in.w[6], true);
         }
      }
      CopyObject(c, rt, id, Null(c, rt));
      return true;
   }
   case 3:
      CopyObject(c, rt, id, Int(c, int32_t(k.rasterizerSampleCount)));
      return true;
   default:
      // The set is left out of the module: nothing may still name it.
      return Fail(c);
   }
}

// A value of `type` from a scalar of its base class: the scalar in
// component 0, zeros after it.
uint32_t Widen(Ctx *c, uint32_t type, uint32_t scalar, uint32_t result)
{
   const uint32_t cls = ClassOf(c, type);
   const uint32_t n = Components(cls);
   if (n == 1) {
      CopyObject(c, type, result, scalar);
      return result;
   }
   uint32_t parts[4] = {scalar, 0, 0, 0};
   for (uint32_t i = 1; i < n; i++) {
      parts[i] = SPIRVEmit_ConstantZero(&c->emit, cls - cls % 4);
   }
   return Construct(c, type, parts, n, result);
}

int32_t ConstantBufferOf(Ctx *c, uint32_t var)
{
   for (size_t i = 0; i < c->cbs.size(); i++) {
      if (c->cbs[i].var == var) {
         return int32_t(i);
      }
   }
   return -1;
}

bool RewriteLoad(Ctx *c, const Inst &in)
{
   if (in.count < 4) {
      return Fail(c);
   }
   const uint32_t rt = in.w[1];
   const uint32_t id = in.w[2];
   const uint32_t ptr = in.w[3];
   const SPIRVVariantKey &k = *c->key;
   const uint32_t rcls = ClassOf(c, rt);
   if (Var *v = VarOf(c, ptr)) {
      const uint32_t builtIn = BuiltInOf(c, ptr);
      if (v->widenedFrom != 0) {
         // A read-back of a widened position: its first components.
         const uint32_t cls = v->widenedFrom - 1u;
         if (rcls != cls) {
            return Fail(c);
         }
         const uint32_t full = Load(c, Type(c, SPIRV_CLASS_FLOAT4), ptr);
         if (Components(cls) == 1) {
            Binary(c, spv::OpCompositeExtract, rt, full, 0, id);
            return true;
         }
         uint32_t *w = Code(c, spv::OpVectorShuffle, 4 + Components(cls));
         w[0] = rt;
         w[1] = id;
         w[2] = full;
         w[3] = full;
         for (uint32_t i = 0; i < Components(cls); i++) {
            w[4 + i] = i;
         }
         c->typeOf[id] = rt;
         return true;
      }
      if (v->storage == spv::StorageClassInput && builtIn == spv::BuiltInPointCoord && IsPixel(c) &&
          k.registerMask != 0) {
         if (rcls == kNoClass || rcls - rcls % 4 != SPIRV_CLASS_FLOAT) {
            return Fail(c);
         }
         const uint32_t p = Load(c, Type(c, SPIRV_CLASS_FLOAT2), ptr);
         uint32_t parts[4] = {Extract(c, SPIRV_CLASS_FLOAT, p, 0), Extract(c, SPIRV_CLASS_FLOAT, p, 1),
                              SPIRVEmit_ConstantFloat(&c->emit, 0.0f),
                              SPIRVEmit_ConstantFloat(&c->emit, 1.0f)};
         if (Components(rcls) == 1) {
            CopyObject(c, rt, id, parts[0]);
         } else {
            Construct(c, rt, parts, Components(rcls), id);
         }
         return true;
      }
      if (v->storage == spv::StorageClassInput && v->retyped && IsIndexBuiltIn(builtIn)) {
         if (rcls == kNoClass || rcls >= SPIRV_CLASS_DOUBLE || ClassOf(c, v->pointee) != SPIRV_CLASS_UINT) {
            return Fail(c);
         }
         uint32_t u = Load(c, Type(c, SPIRV_CLASS_UINT), ptr);
         const uint32_t base = rcls - rcls % 4;
         if (base != SPIRV_CLASS_UINT) {
            u = Unary(c, spv::OpBitcast, Type(c, base), u);
         }
         Widen(c, rt, u, id);
         return true;
      }
      if (IsVertex(c) && v->storage == spv::StorageClassInput && builtIn == SPIRV_BUILTIN_NONE) {
         const int32_t L = LocationOf(c, ptr);
         if (L >= 0 && L < 32) {
            if (((k.enabledAttribMask >> L) & 1) == 0) {
               CopyObject(c, rt, id, Null(c, rt));
               return true;
            }
            if (v->retyped) {
               if (ClassOf(c, v->pointee) == kNoClass) {
                  return Fail(c);
               }
               const uint32_t t = Load(c, v->pointee, ptr);
               Unary(c, spv::OpBitcast, rt, t, id);
               return true;
            }
            if (((k.attribWOneMask >> L) & 1) != 0 && rcls != kNoClass && Components(rcls) == 4 &&
                rcls < SPIRV_CLASS_DOUBLE) {
               const uint32_t t = Load(c, rt, ptr);
               uint32_t *w = Code(c, spv::OpCompositeInsert, 5);
               w[0] = rt;
               w[1] = id;
               w[2] = SPIRVEmit_ConstantOne(&c->emit, rcls - 3);
               w[3] = t;
               w[4] = 3;
               c->typeOf[id] = rt;
               return true;
            }
         }
      }
      if (v->storage == spv::StorageClassUniformConstant) {
         c->loaded[id] = ptr;
         if (v->image && v->storageImage && v->unbound) {
            return true;
         }
         if (v->retyped) {
            EmitReplaced(c, in, 1, v->pointee);
            return true;
         }
      }
      CopyCode(c, in);
      return true;
   }
   const Chain *found = c->chains.Find(ptr);
   if (found != nullptr && found->present) {
      const Chain ch = *found;
      if (ch.kind == CHAIN_INPUT) {
         const uint32_t t = Load(c, ch.index, ptr);
         Unary(c, spv::OpBitcast, rt, t, id);
         return true;
      }
      if (ch.kind == CHAIN_CB) {
         const ConstantBuffer &cb = c->cbs[ch.cb];
         if (cb.slot >= 0 && ((c->in->dynamicCBMask >> cb.slot) & 1) != 0 && rcls != kNoClass) {
            uint32_t n;
            const int32_t base0 = c->in->bases[SPIRV_BASE_CB_SIZE];
            if (c->hasExtra && base0 >= 0 && uint32_t(base0) + uint32_t(cb.slot) / 4 < c->extra.length) {
               const uint32_t idx[2] = {c->extra.zeroId, Int(c, base0 + cb.slot / 4)};
               const uint32_t p = AccessChain(c, c->extra.elementPointerTypeId, c->extra.variableId, idx, 2);
               const uint32_t e = Load(c, Type(c, SPIRV_CLASS_FLOAT4), p);
               const uint32_t x = Extract(c, SPIRV_CLASS_FLOAT, e, uint32_t(cb.slot) % 4);
               n = Unary(c, spv::OpBitcast, Type(c, SPIRV_CLASS_INT), x);
            } else {
               n = Int(c, int32_t(cb.length));
            }
            const uint32_t value = Load(c, rt, ptr);
            const uint32_t boolType = Type(c, SPIRV_CLASS_BOOL);
            const uint32_t inside = Binary(c, spv::OpULessThan, boolType, ch.index, n);
            uint32_t cond = inside;
            if (Components(rcls) > 1) {
               const uint32_t parts[4] = {inside, inside, inside, inside};
               cond = Construct(c, Type(c, SPIRV_CLASS_BOOL + Components(rcls) - 1), parts, Components(rcls));
            }
            uint32_t *w = Code(c, spv::OpSelect, 5);
            w[0] = rt;
            w[1] = id;
            w[2] = cond;
            w[3] = value;
            w[4] = Null(c, rt);
            c->typeOf[id] = rt;
            return true;
         }
      }
   }
   CopyCode(c, in);
   return true;
}

bool PixelOutputsRewritten(Ctx *c)
{
   return IsPixel(c) && (c->retypedOutputs || c->key->alphaReplicateMask != 0);
}

Var *PixelOutput(Ctx *c, uint32_t id, int32_t *location)
{
   Var *v = VarOf(c, id);
   if (v == nullptr || v->storage != spv::StorageClassOutput) {
      return nullptr;
   }
   *location = LocationOf(c, id);
   return *location >= 0 && *location < 8 ? v : nullptr;
}

bool RewriteStore(Ctx *c, const Inst &in)
{
   if (in.count < 3) {
      return Fail(c);
   }
   const uint32_t ptr = in.w[1];
   const uint32_t value = in.w[2];
   if (IsSplitOutput(c, ptr) && VarOf(c, ptr) != nullptr) {
      return StoreSplit(c, in);
   }
   if (const Var *wv = VarOf(c, ptr); wv != nullptr && wv->widenedFrom != 0) {
      // The narrower value fills the float4 from x; the rest are defaults.
      const uint32_t n = Components(wv->widenedFrom - 1u);
      const float defaults[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      uint32_t parts[4];
      for (uint32_t i = 0; i < 4; i++) {
         parts[i] = i >= n ? SPIRVEmit_ConstantFloat(&c->emit, defaults[i])
                    : n == 1 ? value
                             : Extract(c, SPIRV_CLASS_FLOAT, value, i);
      }
      const uint32_t full = Construct(c, Type(c, SPIRV_CLASS_FLOAT4), parts, 4);
      SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_CODE, spv::OpStore, ptr, full);
      return true;
   }
   const uint32_t *shadow = c->shadowChains.Find(ptr);
   if (shadow != nullptr && *shadow != 0) {
      // The split copy of a built-in component: the built-in is written too.
      EmitReplaced(c, in, 1, *shadow);
   }
   if (PixelOutputsRewritten(c)) {
      const SPIRVVariantKey &k = *c->key;
      int32_t L = -1;
      uint32_t stored = value;
      bool handled = false;
      if (Var *v = PixelOutput(c, ptr, &L)) {
         handled = true;
         if (k.registerTypes[L] == SPIRV_REG_ABSENT) {
            return true;
         }
         const uint32_t baseCls = ClassOf(c, v->basePointee);
         if (((k.alphaReplicateMask >> L) & 1) != 0 && baseCls != kNoClass && Components(baseCls) == 4) {
            const uint32_t id = NewId(c);
            uint32_t *w = Code(c, spv::OpVectorShuffle, 8);
            w[0] = v->basePointee;
            w[1] = id;
            w[2] = stored;
            w[3] = stored;
            w[4] = w[5] = w[6] = w[7] = 3;
            c->typeOf[id] = v->basePointee;
            stored = id;
         }
         if (c->outClass[L] != kUnchanged) {
            stored = Unary(c, spv::OpBitcast, Type(c, c->outClass[L]), stored);
         }
      } else {
         const Chain *it = c->chains.Find(ptr);
         if (it != nullptr && it->present && it->kind == CHAIN_OUTPUT) {
            handled = true;
            L = LocationOf(c, it->var);
            if (k.registerTypes[L] == SPIRV_REG_ABSENT) {
               return true;
            }
            if (c->outClass[L] != kUnchanged) {
               const uint32_t cls = c->outClass[L];
               stored = Unary(c, spv::OpBitcast, Type(c, cls - cls % 4), stored);
            }
         }
      }
      if (handled && stored != value) {
         EmitReplaced(c, in, 2, stored);
         return true;
      }
   }
   CopyCode(c, in);
   return true;
}

bool RewriteAccessChain(Ctx *c, const Inst &in)
{
   if (in.count < 4) {
      return Fail(c);
   }
   const uint32_t rt = in.w[1];
   const uint32_t id = in.w[2];
   const uint32_t base = in.w[3];
   const SPIRVVariantKey &k = *c->key;
   const SPIRVParseIdRecord *rp = Record(c, rt);
   c->typeOf[id] = rt;
   if (IsSplitOutput(c, base) && VarOf(c, base) != nullptr) {
      return ChainSplit(c, in);
   }
   if (rp != nullptr && rp->kind == SPIRV_KIND_POINTER && rp->extra == spv::StorageClassUniform &&
       in.count >= 5) {
      const uint32_t cls = ClassOf(c, rp->info);
      const int32_t cb = ConstantBufferOf(c, base);
      if ((cls == SPIRV_CLASS_FLOAT4 || cls == SPIRV_CLASS_INT4) && cb >= 0) {
         c->chains[id] = {CHAIN_CB, base, in.w[in.count - 1], uint32_t(cb), 0, true};
      }
      CopyCode(c, in);
      return true;
   }
   int32_t L = -1;
   if (PixelOutputsRewritten(c) && PixelOutput(c, base, &L) != nullptr && in.count == 5) {
      uint32_t index = in.w[4];
      if (((k.alphaReplicateMask >> L) & 1) != 0) {
         bool known = false;
         const uint32_t value = ConstantValue(c, index, &known);
         const SPIRVParseConstant *kc =
            static_cast<const SPIRVParseConstant *>(HashMap_Get(c->parse.constants, &index));
         if (known && (value == 0 || value == 3)) {
            index = SPIRVEmit_ConstantScalar(&c->emit, kc->kind, 3 - value);
         }
      }
      c->chains[id] = {CHAIN_OUTPUT, base, 0, 0, 0, true};
      uint32_t type = rt;
      if (c->outClass[L] != kUnchanged && k.registerTypes[L] != SPIRV_REG_ABSENT) {
         const uint32_t cls = c->outClass[L];
         type = OutputPointerType(c, cls - cls % 4);
      }
      uint32_t *w = Code(c, in.op, 4);
      w[0] = type;
      w[1] = id;
      w[2] = base;
      w[3] = index;
      c->typeOf[id] = type;
      return true;
   }
   Var *bv = VarOf(c, base);
   if (bv != nullptr) {
      bv->chained = true;
   }
   if (bv != nullptr && bv->storage == spv::StorageClassInput && bv->retyped && IsIndexBuiltIn(BuiltInOf(c, base))) {
      // An element of a retyped per-vertex index array: read as uint.
      const uint32_t ocls = rp != nullptr ? ClassOf(c, rp->info) : kNoClass;
      if (in.count != 5 || ocls == kNoClass || ocls >= SPIRV_CLASS_DOUBLE || Components(ocls) != 1 ||
          ClassOf(c, bv->pointee) != kNoClass) {
         return Fail(c);
      }
      c->chains[id] = {CHAIN_INPUT, base, Type(c, SPIRV_CLASS_UINT), 0, rp->info, true};
      EmitReplaced(c, in, 1, InputPointerType(c, SPIRV_CLASS_UINT));
      return true;
   }
   if (IsVertex(c) && bv != nullptr && bv->storage == spv::StorageClassInput && bv->retyped &&
       BuiltInOf(c, base) == SPIRV_BUILTIN_NONE) {
      const uint32_t ocls = rp != nullptr ? ClassOf(c, rp->info) : kNoClass;
      uint32_t vcls = ClassOf(c, bv->pointee);
      if (vcls == kNoClass) {
         const SPIRVParseIdRecord *a = Record(c, bv->pointee);
         vcls = a != nullptr && a->kind == SPIRV_KIND_ARRAY ? SPIRVParse_ArrayElementKind(a->info) : kNoClass;
      }
      if (ocls == kNoClass || vcls >= SPIRV_CLASS_DOUBLE || ocls >= SPIRV_CLASS_DOUBLE) {
         return Fail(c);
      }
      const uint32_t ncls = (vcls - vcls % 4) + Components(ocls) - 1;
      const uint32_t type = InputPointerType(c, ncls);
      c->chains[id] = {CHAIN_INPUT, base, Type(c, ncls), 0, rp->info, true};
      EmitReplaced(c, in, 1, type);
      return true;
   }
   if (rt == c->counterPointer && rt != 0 && bv != nullptr && bv->counter) {
      c->loaded[id] = base;
      if (bv->unbound) {
         return true;
      }
   }
   CopyCode(c, in);
   return true;
}

bool OffsetSlice3D(Ctx *c, const Var *v, const Inst &in, uint32_t coordAt)
{
   const SPIRVVariantKey &k = *c->key;
   const int32_t base2 = c->in->bases[SPIRV_BASE_UAV_SLICE];
   if (v == nullptr || !v->storageImage || v->targiDim != TARGI_DIM_3D ||
       ((k.uavSliceMask >> v->slot) & 1) == 0 || base2 < 0 || !c->hasExtra || coordAt >= in.count) {
      return false;
   }
   const uint32_t below = uint32_t(std::popcount(k.uavSliceMask & ((uint64_t(1) << v->slot) - 1)));
   const uint32_t element = uint32_t(base2) + below;
   if (element >= c->extra.length) {
      return false;
   }
   const uint32_t coord = in.w[coordAt];
   const uint32_t cc = ClassOf(c, c->typeOf[coord]);
   if (cc != SPIRV_CLASS_INT3 && cc != SPIRV_CLASS_UINT3) {
      return false;
   }
   const uint32_t idx[2] = {c->extra.zeroId, Int(c, int32_t(element))};
   const uint32_t p = AccessChain(c, c->extra.elementPointerTypeId, c->extra.variableId, idx, 2);
   const uint32_t e = Load(c, Type(c, SPIRV_CLASS_FLOAT4), p);
   const uint32_t s = Unary(c, spv::OpBitcast, Type(c, SPIRV_CLASS_INT4), e);
   const uint32_t ci = cc == SPIRV_CLASS_INT3 ? coord : Unary(c, spv::OpBitcast, Type(c, SPIRV_CLASS_INT3), coord);
   uint32_t parts[3] = {Extract(c, SPIRV_CLASS_INT, ci, 0), Extract(c, SPIRV_CLASS_INT, ci, 1),
                        Extract(c, SPIRV_CLASS_INT, ci, 2)};
   parts[2] = Binary(c, spv::OpIAdd, Type(c, SPIRV_CLASS_INT), parts[2], Extract(c, SPIRV_CLASS_INT, s, 0));
   const uint32_t nc = Construct(c, Type(c, SPIRV_CLASS_INT3), parts, 3);
   EmitReplaced(c, in, coordAt, nc);
   return true;
}

// Image operands after word `at`: {mask bit, first word, word count}.
struct Operands {
   uint32_t mask;
   uint32_t words[8][2];  // start, count per bit
};

bool ReadOperands(const Inst &in, uint32_t at, Operands *o)
{
   o->mask = 0;
   if (at >= in.count) {
      return true;
   }
   o->mask = in.w[at];
   uint32_t p = at + 1;
   for (uint32_t b = 0; b < 8; b++) {
      if ((o->mask >> b) & 1) {
         o->words[b][0] = p;
         o->words[b][1] = kImageOperandWords[b];
         p += kImageOperandWords[b];
      }
   }
   return p <= in.count && (o->mask >> 8) == 0;
}

// Coordinate components an image of the record is addressed with.
uint32_t CoordinateComponents(const SPIRVImageTypeRecord *rec)
{
   uint32_t n = 1;
   switch (rec->dim) {
   case spv::Dim2D:
   case spv::DimRect: n = 2; break;
   case spv::Dim3D:
   case spv::DimCube: n = 3; break;
   default: break;
   }
   return n + rec->arrayed;
}

// The coordinate at word `at` with the components the bound view needs (a
// declaration made arrayed by its view reads layer 0); 0 when it already
// has them.
uint32_t WidenCoordinate(Ctx *c, const Inst &in, uint32_t at, const SPIRVImageTypeRecord *rec)
{
   if (rec == nullptr || at >= in.count) {
      return 0;
   }
   const uint32_t coord = in.w[at];
   const uint32_t cc = ClassOf(c, c->typeOf[coord]);
   const uint32_t need = CoordinateComponents(rec);
   if (cc == kNoClass || cc >= SPIRV_CLASS_DOUBLE || Components(cc) >= need || need > 4) {
      return 0;
   }
   const uint32_t base = cc - cc % 4;
   uint32_t parts[4];
   for (uint32_t i = 0; i < need; i++) {
      parts[i] = i < Components(cc) ? (Components(cc) == 1 ? coord : Extract(c, base, coord, i))
                                    : SPIRVEmit_ConstantZero(&c->emit, base);
   }
   return Construct(c, Type(c, base + need - 1), parts, need);
}

// Copies `in`, with the coordinate at word `at` widened when needed.
void CopyWithCoordinate(Ctx *c, const Inst &in, uint32_t at, const SPIRVImageTypeRecord *rec)
{
   const uint32_t wide = WidenCoordinate(c, in, at, rec);
   if (wide != 0) {
      EmitReplaced(c, in, at, wide);
   } else {
      CopyCode(c, in);
   }
}

bool RewriteFetch(Ctx *c, const Inst &in)
{
   if (in.count < 5) {
      return Fail(c);
   }
   const Var *v = TracedVar(c, in.w[3]);
   if (v != nullptr && v->storageImage) {
      if (!OffsetSlice3D(c, v, in, 4)) {
         CopyCode(c, in);
      }
      return true;
   }
   const SPIRVImageTypeRecord *rec = ImageRecord(c, v);
   Operands o;
   if (rec == nullptr || !ReadOperands(in, 5, &o)) {
      if (rec != nullptr) {
         return Fail(c);
      }
      CopyCode(c, in);
      return true;
   }
   uint32_t mask = o.mask;
   uint32_t lod = 0;
   uint32_t sample = 0;
   if (rec->multisampled) {
      mask &= ~uint32_t(spv::ImageOperandsLodMask);
      if ((mask & spv::ImageOperandsSampleMask) == 0) {
         mask |= spv::ImageOperandsSampleMask;
         sample = Int(c, 0);
      }
   } else if ((mask & spv::ImageOperandsSampleMask) != 0) {
      mask &= ~uint32_t(spv::ImageOperandsSampleMask);
      if (rec->dim != spv::DimBuffer && (mask & spv::ImageOperandsLodMask) == 0) {
         mask |= spv::ImageOperandsLodMask;
         lod = Int(c, 0);
      }
   }
   const uint32_t wide = WidenCoordinate(c, in, 4, rec);
   if (mask == o.mask) {
      if (wide != 0) {
         EmitReplaced(c, in, 4, wide);
      } else {
         CopyCode(c, in);
      }
      return true;
   }
   std::vector<uint32_t> w(in.w + 1, in.w + 5);
   if (wide != 0) {
      w[3] = wide;
   }
   if (mask != 0) {
      w.push_back(mask);
   }
   for (uint32_t b = 0; b < 8; b++) {
      if (((mask >> b) & 1) == 0) {
         continue;
      }
      if (((o.mask >> b) & 1) != 0) {
         w.insert(w.end(), in.w + o.words[b][0], in.w + o.words[b][0] + o.words[b][1]);
      } else {
         w.push_back(b == 1 ? lod : sample);
      }
   }
   uint32_t *out = Code(c, in.op, uint32_t(w.size()));
   memcpy(out, w.data(), w.size() * 4);
   NoteType(c, in);
   return true;
}

// Sampling a texture whose bound view is multisampled: sample 0 of the
// texel under the coordinate.
bool SampleMultisampled(Ctx *c, const Inst &in, const SPIRVImageTypeRecord *rec, uint32_t image)
{
   const uint32_t coord = in.w[4];
   const uint32_t cc = ClassOf(c, c->typeOf[coord]);
   if (cc == kNoClass || cc > SPIRV_CLASS_FLOAT4) {
      return Fail(c);
   }
   RequireCapability(c, spv::CapabilityImageQuery);
   const uint32_t m = Components(cc);
   const uint32_t n = rec->arrayed ? 3 : 2;
   const uint32_t size = Unary(c, spv::OpImageQuerySize, Type(c, SPIRV_CLASS_INT + n - 1), image);
   const uint32_t one = Int(c, 1);
   uint32_t scale[4] = {Extract(c, SPIRV_CLASS_INT, size, 0), Extract(c, SPIRV_CLASS_INT, size, 1), one, one};
   uint32_t f = coord;
   if (m > 1) {
      const uint32_t s = Construct(c, Type(c, SPIRV_CLASS_INT + m - 1), scale, m);
      const uint32_t sf = Unary(c, spv::OpConvertSToF, Type(c, cc), s);
      f = Binary(c, spv::OpFMul, Type(c, cc), sf, coord);
   } else {
      f = Binary(c, spv::OpFMul, Type(c, cc), Unary(c, spv::OpConvertSToF, Type(c, cc), scale[0]), coord);
   }
   const uint32_t ic = Unary(c, spv::OpConvertFToS, Type(c, SPIRV_CLASS_INT + m - 1), f);
   uint32_t parts[3];
   for (uint32_t i = 0; i < n; i++) {
      parts[i] = i < m ? (m == 1 ? ic : Extract(c, SPIRV_CLASS_INT, ic, i)) : Int(c, 0);
   }
   const uint32_t at = Construct(c, Type(c, SPIRV_CLASS_INT + n - 1), parts, n);
   uint32_t *w = Code(c, spv::OpImageFetch, 6);
   w[0] = in.w[1];
   w[1] = in.w[2];
   w[2] = image;
   w[3] = at;
   w[4] = spv::ImageOperandsSampleMask;
   w[5] = Int(c, 0);
   c->typeOf[in.w[2]] = in.w[1];
   return true;
}

bool RewriteQuerySize(Ctx *c, const Inst &in)
{
   if (in.count < 4 || (in.op == spv::OpImageQuerySizeLod && in.count < 5)) {
      return Fail(c);
   }
   const uint32_t rt = in.w[1];
   const uint32_t id = in.w[2];
   const Var *v = TracedVar(c, in.w[3]);
   if (v != nullptr && v->storageImage && v->unbound) {
      CopyObject(c, rt, id, Null(c, rt));
      return true;
   }
   const SPIRVImageTypeRecord *rec = ImageRecord(c, v);
   const uint32_t rcls = ClassOf(c, rt);
   if (rec == nullptr || rcls == kNoClass || rcls < SPIRV_CLASS_INT || rcls > SPIRV_CLASS_UINT4) {
      CopyCode(c, in);
      return true;
   }
   uint32_t n;
   switch (rec->dim) {
   case spv::Dim1D:
   case spv::DimBuffer: n = 1; break;
   case spv::Dim2D:
   case spv::DimCube: n = 2; break;
   case spv::Dim3D: n = 3; break;
   default: NOT_REACHED();
   }
   n += rec->arrayed;
   const uint32_t base = rcls - rcls % 4;
   const uint32_t vcls = base + n - 1;
   uint32_t op = in.op;
   if (rec->multisampled) {
      op = spv::OpImageQuerySize;
   } else if (op == spv::OpImageQuerySize && rec->sampled && rec->dim != spv::DimBuffer) {
      op = spv::OpImageQuerySizeLod;
   }
   const uint32_t q = vcls == rcls ? id : NewId(c);
   if (op == spv::OpImageQuerySizeLod) {
      SPIRVEmit_Op4(&c->emit, SPIRV_SECTION_CODE, op, Type(c, vcls), q, in.w[3],
                    in.op == spv::OpImageQuerySizeLod ? in.w[4] : Int(c, 0));
   } else {
      SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_CODE, op, Type(c, vcls), q, in.w[3]);
   }
   c->typeOf[q] = Type(c, vcls);
   if (q == id) {
      return true;
   }
   const uint32_t bn = Components(rcls);
   if (n > bn) {
      if (bn == 1) {
         Binary(c, spv::OpCompositeExtract, rt, q, 0, id);
      } else {
         uint32_t *w = Code(c, spv::OpVectorShuffle, 4 + bn);
         w[0] = rt;
         w[1] = id;
         w[2] = q;
         w[3] = q;
         for (uint32_t i = 0; i < bn; i++) {
            w[4 + i] = i;
         }
         c->typeOf[id] = rt;
      }
   } else {
      uint32_t parts[4];
      for (uint32_t i = 0; i < bn; i++) {
         parts[i] = i < n ? (n == 1 ? q : Extract(c, base, q, i)) : SPIRVEmit_ConstantZero(&c->emit, base);
      }
      Construct(c, rt, parts, bn, id);
   }
   return true;
}

bool IsAtomic(uint32_t op)
{
   return op == spv::OpAtomicLoad || op == spv::OpAtomicExchange || op == spv::OpAtomicCompareExchange ||
          (op >= spv::OpAtomicIIncrement && op <= spv::OpAtomicXor);
}

void StorePointSizeOne(Ctx *c)
{
   uint32_t *w = Code(c, spv::OpStore, 2);
   w[0] = c->pointSizeVar;
   w[1] = SPIRVEmit_ConstantFloat(&c->emit, 1.0f);
}

// The stream that is rasterized: the capture's, else stream 0 (4 or
// above: none).
uint32_t RasterizedStream(Ctx *c)
{
   const SPIRVStreamOutLinkage *so = c->key->linkage;
   return c->key->streamOutCount != 0 && so != nullptr ? so->rasterizedStream : 0;
}

// The second captures of an output take its value as it stands.
void CopyRepeats(Ctx *c, uint32_t stream)
{
   for (const Ctx::Repeat &r : c->repeats) {
      if (r.stream != stream) {
         continue;
      }
      if (r.source != 0) {
         SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_CODE, spv::OpStore, r.var, Load(c, r.type, r.source));
         continue;
      }
      uint32_t parts[4];
      for (uint32_t k = 0; k < r.count; k++) {
         const Ctx::Split &t = c->split[r.stream][r.location][r.first + k];
         if (t.var == 0) {
            parts[k] = SPIRVEmit_ConstantScalar(&c->emit, r.scalar, 0);
         } else if (t.index == 255) {
            parts[k] = Load(c, Type(c, r.scalar), t.var);
         } else {
            const uint32_t idx = Int(c, t.index);
            parts[k] = Load(c, Type(c, r.scalar),
                            AccessChain(c, OutputPointerType(c, r.scalar), t.var, &idx, 1));
         }
      }
      const uint32_t value = r.count == 1 ? parts[0] : Construct(c, r.type, parts, r.count);
      SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_CODE, spv::OpStore, r.var, value);
   }
}

// Outputs are undefined after a vertex is emitted: a widened position
// takes its defaults again, for writes of its first components only.
bool EmitAndResetWidened(Ctx *c, const Inst &in, uint32_t stream)
{
   CopyRepeats(c, stream);
   CopyCode(c, in);
   for (uint32_t id : c->widenedPositions) {
      SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_CODE, spv::OpStore, id,
                    SPIRVEmit_ConstantFloat4(&c->emit, 0.0f, 0.0f, 0.0f, 1.0f));
   }
   return true;
}

bool RewriteBody(Ctx *c, const Inst &in)
{
   switch (in.op) {
   case spv::OpFunction:
      c->inEntryFunction = in.count >= 3 && in.w[2] == c->entryFunction;
      break;
   case spv::OpReturn:
      if (c->pointSizeVar != 0 && c->inEntryFunction && IsVertex(c)) {
         StorePointSizeOne(c);
      }
      if (c->inEntryFunction && c->in->stage != TARGI_SHADER_GEOM) {
         CopyRepeats(c, 0);
      }
      break;
   case spv::OpEmitVertex:
      if (c->pointSizeVar != 0 && RasterizedStream(c) == 0) {
         StorePointSizeOne(c);
      }
      return EmitAndResetWidened(c, in, 0);
   case spv::OpEmitStreamVertex: {
      bool known = false;
      const uint32_t stream = in.count >= 2 ? ConstantValue(c, in.w[1], &known) : 0;
      if (c->pointSizeVar != 0 && known && stream == RasterizedStream(c)) {
         StorePointSizeOne(c);
      }
      return EmitAndResetWidened(c, in, known ? stream : 4);
   }
   case spv::OpExtInst:
      if (in.count >= 5 && c->privateSet != 0 && in.w[3] == c->privateSet) {
         return LowerPrivate(c, in);
      }
      break;
   case spv::OpLoad: return RewriteLoad(c, in);
   case spv::OpStore: return RewriteStore(c, in);
   case spv::OpAccessChain:
   case spv::OpInBoundsAccessChain: return RewriteAccessChain(c, in);
   case spv::OpSampledImage: {
      if (in.count < 5) {
         return Fail(c);
      }
      const Var *v = TracedVar(c, in.w[3]);
      const SPIRVImageTypeRecord *rec = ImageRecord(c, v);
      if (rec == nullptr) {
         break;
      }
      c->loaded[in.w[2]] = c->loaded[in.w[3]];
      if (rec->multisampled) {
         // No sampled image of a multisampled view: its samples become
         // fetches of the image itself.
         c->typeOf[in.w[2]] = c->typeOf[in.w[3]];
         c->msImages[in.w[2]] = in.w[3];
         return true;
      }
      if (rec->sampledImageTypeId == 0) {
         return Fail(c);
      }
      if (in.w[1] != rec->sampledImageTypeId) {
         EmitReplaced(c, in, 1, rec->sampledImageTypeId);
         return true;
      }
      break;
   }
   case spv::OpImage: {
      if (in.count < 4) {
         return Fail(c);
      }
      const Var *v = TracedVar(c, in.w[3]);
      const SPIRVImageTypeRecord *rec = ImageRecord(c, v);
      if (rec == nullptr) {
         break;
      }
      c->loaded[in.w[2]] = c->loaded[in.w[3]];
      EmitReplaced(c, in, 1, rec->imageTypeId);
      return true;
   }
   case spv::OpImageSampleImplicitLod:
   case spv::OpImageSampleExplicitLod: {
      if (in.count < 5) {
         return Fail(c);
      }
      const uint32_t *ms = c->msImages.Find(in.w[3]);
      if (ms != nullptr && *ms != 0) {
         return SampleMultisampled(c, in, ImageRecord(c, TracedVar(c, in.w[3])), *ms);
      }
      CopyWithCoordinate(c, in, 4, ImageRecord(c, TracedVar(c, in.w[3])));
      return true;
   }
   case spv::OpImageSampleDrefImplicitLod:
   case spv::OpImageSampleDrefExplicitLod:
   case spv::OpImageGather:
   case spv::OpImageDrefGather:
   case spv::OpImageQueryLod:
      if (in.count < 5) {
         return Fail(c);
      }
      CopyWithCoordinate(c, in, 4, ImageRecord(c, TracedVar(c, in.w[3])));
      return true;
   case spv::OpImageFetch: return RewriteFetch(c, in);
   case spv::OpImageTexelPointer: {
      if (in.count < 6) {
         return Fail(c);
      }
      c->loaded[in.w[2]] = in.w[3];
      c->typeOf[in.w[2]] = in.w[1];
      const Var *v = VarOf(c, in.w[3]);
      if (v != nullptr && v->storageImage && v->unbound) {
         return true;
      }
      if (OffsetSlice3D(c, v, in, 4)) {
         return true;
      }
      CopyWithCoordinate(c, in, 4, ImageRecord(c, v));
      return true;
   }
   case spv::OpImageRead: {
      if (in.count < 5) {
         return Fail(c);
      }
      const Var *v = TracedVar(c, in.w[3]);
      if (v != nullptr && v->storageImage && v->unbound) {
         CopyObject(c, in.w[1], in.w[2], Null(c, in.w[1]));
         return true;
      }
      if (OffsetSlice3D(c, v, in, 4)) {
         return true;
      }
      CopyWithCoordinate(c, in, 4, ImageRecord(c, v));
      return true;
   }
   case spv::OpImageWrite: {
      if (in.count < 4) {
         return Fail(c);
      }
      const Var *v = TracedVar(c, in.w[1]);
      if (v != nullptr && v->storageImage && v->unbound) {
         return true;
      }
      if (OffsetSlice3D(c, v, in, 2)) {
         return true;
      }
      CopyWithCoordinate(c, in, 2, ImageRecord(c, v));
      return true;
   }
   case spv::OpImageQuerySizeLod:
   case spv::OpImageQuerySize: return RewriteQuerySize(c, in);
   case spv::OpImageQueryLevels: {
      if (in.count < 4) {
         return Fail(c);
      }
      const Var *v = TracedVar(c, in.w[3]);
      if (v != nullptr && v->storageImage && v->unbound) {
         CopyObject(c, in.w[1], in.w[2], Null(c, in.w[1]));
         return true;
      }
      break;
   }
   case spv::OpImageQuerySamples: {
      if (in.count < 4) {
         return Fail(c);
      }
      const SPIRVImageTypeRecord *rec = ImageRecord(c, TracedVar(c, in.w[3]));
      const uint32_t cls = ClassOf(c, in.w[1]);
      if (rec != nullptr && !rec->multisampled && (cls == SPIRV_CLASS_INT || cls == SPIRV_CLASS_UINT)) {
         CopyObject(c, in.w[1], in.w[2], SPIRVEmit_ConstantScalar(&c->emit, cls, 1));
         return true;
      }
      break;
   }
   case spv::OpAtomicStore: {
      if (in.count < 5) {
         return Fail(c);
      }
      const Var *v = TracedVar(c, in.w[1]);
      if (v != nullptr && v->unbound && (v->storageImage || v->counter)) {
         return true;
      }
      break;
   }
   default:
      if (IsAtomic(in.op)) {
         if (in.count < 4) {
            return Fail(c);
         }
         const Var *v = TracedVar(c, in.w[3]);
         if (v != nullptr && v->unbound && (v->storageImage || v->counter)) {
            CopyObject(c, in.w[1], in.w[2], Null(c, in.w[1]));
            return true;
         }
      }
      break;
   }
   CopyCode(c, in);
   return true;
}

// ------------------------------------------------------------ assembly

// A vertex input without an attribute whose loads all became zeros: no
// longer used, it leaves the interface, so the pipeline need not feed it.
bool IsUnreadInput(Ctx *c, uint32_t id)
{
   const Var *v = VarOf(c, id);
   if (!IsVertex(c) || v == nullptr || v->storage != spv::StorageClassInput || v->chained) {
      return false;
   }
   const int32_t L = LocationOf(c, id);
   return L >= 0 && L < 32 && ((c->key->enabledAttribMask >> L) & 1) == 0;
}

bool EmitEntryPoint(Ctx *c)
{
   if (c->entryWords.empty()) {
      return true;
   }
   const std::vector<uint32_t> &e = c->entryWords;
   size_t after = 3;
   while (after < e.size()) {
      const uint32_t word = e[after++];
      if ((word & 0xFF000000u) == 0) {
         break;
      }
   }
   std::vector<uint32_t> out(e.begin(), e.begin() + long(after));
   for (size_t i = after; i < e.size(); i++) {
      const bool splitAway = IsSplitOutput(c, e[i]) && BuiltInOf(c, e[i]) == SPIRV_BUILTIN_NONE;
      if (!IsDroppedVar(c, e[i]) && c->droppedIds.count(e[i]) == 0 && !splitAway &&
          !IsUnreadInput(c, e[i])) {
         out.push_back(e[i]);
      }
   }
   out.insert(out.end(), c->splitVars.begin(), c->splitVars.end());
   if (out.size() >= 0xFFFF) {
      return Fail(c);
   }
   out[0] = uint32_t(out.size() << 16) | spv::OpEntryPoint;
   c->headerTail.insert(c->headerTail.begin() + long(c->entryPointAt), out.begin(), out.end());
   return true;
}

void DeclareExtraBlock(Ctx *c)
{
   const uint32_t length = c->in->layout->extraCounts[SPIRV_EXTRA_EXTRA];
   if (length == 0) {
      return;
   }
   SPIRVEmit_DeclareConstantBuffer(&c->emit, &c->extra, "extra", SPIRV_CLASS_FLOAT4,
                                   PointerType(c, spv::StorageClassUniform, SPIRV_CLASS_FLOAT4),
                                   SPIRV_EXTRA_EXTRA, length, StageSet(c->in->stage),
                                   c->in->layout->extraBindings[SPIRV_EXTRA_EXTRA]);
   SPIRVEmit_BeginInstruction(&c->emit, spv::OpName);
   SPIRVEmit_PutWord(&c->emit, c->extra.variableId);
   SPIRVEmit_PutString(&c->emit, "extra");
   SPIRVEmit_EndInstruction(&c->emit, SPIRV_SECTION_NAMES);
   c->hasExtra = true;
}

void AddImageCapabilities(Ctx *c)
{
   for (uint32_t i = 0; i < c->emit.imageTypeCount; i++) {
      const SPIRVImageTypeRecord &r = c->emit.imageTypes[i];
      if (r.dim == spv::DimCube && r.arrayed) {
         RequireCapability(c, r.sampled ? spv::CapabilitySampledCubeArray : spv::CapabilityImageCubeArray);
      }
      if (r.dim == spv::Dim1D) {
         RequireCapability(c, r.sampled ? spv::CapabilitySampled1D : spv::CapabilityImage1D);
      }
      if (r.dim == spv::DimBuffer) {
         RequireCapability(c, r.sampled ? spv::CapabilitySampledBuffer : spv::CapabilityImageBuffer);
      }
      if (!r.sampled && r.multisampled) {
         RequireCapability(c, spv::CapabilityStorageImageMultisample);
         if (r.arrayed) {
            RequireCapability(c, spv::CapabilityImageMSArray);
         }
      }
      if (!r.sampled) {
         switch (r.imageFormat) {
         case spv::ImageFormatUnknown:
         case spv::ImageFormatRgba32f:
         case spv::ImageFormatRgba16f:
         case spv::ImageFormatR32f:
         case spv::ImageFormatRgba8:
         case spv::ImageFormatRgba8Snorm:
         case spv::ImageFormatRgba32i:
         case spv::ImageFormatRgba16i:
         case spv::ImageFormatRgba8i:
         case spv::ImageFormatR32i:
         case spv::ImageFormatRgba32ui:
         case spv::ImageFormatRgba16ui:
         case spv::ImageFormatRgba8ui:
         case spv::ImageFormatR32ui: break;
         default: RequireCapability(c, spv::CapabilityStorageImageExtendedFormats); break;
         }
      }
   }
}

// Point-size mode 1: points are rasterized and the shader writes no size
// of its own. The vertex shader stores 1.0 before it returns, the geometry
// shader before each vertex it emits on the rasterized stream.
// The widened positions, float4 outputs that start as (0, 0, 0, 1).
void DeclareWidenedPositions(Ctx *c)
{
   for (uint32_t id : c->widenedPositions) {
      SPIRVEmit_Op4(&c->emit, SPIRV_SECTION_GLOBALS, spv::OpVariable, OutputPointerType(c, SPIRV_CLASS_FLOAT4), id,
                    spv::StorageClassOutput, SPIRVEmit_ConstantFloat4(&c->emit, 0.0f, 0.0f, 0.0f, 1.0f));
   }
}

void DeclarePointSize(Ctx *c)
{
   const uint32_t stage = c->in->stage;
   if (c->key->pointSizeMode != 1 || (stage != TARGI_SHADER_VERT && stage != TARGI_SHADER_GEOM)) {
      return;
   }
   for (uint32_t id : c->variables) {
      const SPIRVParseIdRecord *r = Record(c, id);
      if (r != nullptr && r->extra == spv::StorageClassOutput && BuiltInOf(c, id) == spv::BuiltInPointSize) {
         return;
      }
   }
   const uint32_t id = NewId(c);
   SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_GLOBALS, spv::OpVariable, OutputPointerType(c, SPIRV_CLASS_FLOAT), id,
                 spv::StorageClassOutput);
   SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, id, spv::DecorationBuiltIn,
                 spv::BuiltInPointSize);
   if (stage == TARGI_SHADER_GEOM) {
      RequireCapability(c, spv::CapabilityGeometryPointSize);
      const uint32_t rasterized = RasterizedStream(c);
      if (c->geometryStreams && rasterized < 4) {
         SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, id, spv::DecorationStream,
                       rasterized);
      }
   }
   c->pointSizeVar = id;
   c->splitVars.push_back(id);
}

SPIRVWords Specialize(Ctx *c)
{
   const VKRTransSPIRVInput *in = c->in;
   if (in->words == nullptr || in->sizeBytes % 4 != 0 ||
       !SPIRVParse_Init(&c->parse, in->words, in->sizeBytes / 4)) {
      return {nullptr, 0};
   }
   // Ids index dense tables: a bound far past any shader's is refused.
   if (c->parse.bound > kMaxBound) {
      return {nullptr, 0};
   }
   c->privateSet = c->parse.privateSetId;
   c->entryFunction = c->parse.entryFunctionId;
   SPIRVEmit_Init(&c->emit, false);
   c->emitStarted = true;
   c->emit.nextId = c->parse.bound == 0 ? 1 : c->parse.bound;
   c->vars.limit = c->typeOf.limit = c->chains.limit = c->loaded.limit = &c->emit.nextId;
   c->msImages.limit = c->shadowChains.limit = &c->emit.nextId;
   memset(c->outClass, kUnchanged, sizeof c->outClass);
   Seed(c);
   SPIRVEmit_DeclareBaseTypes(&c->emit, true, c->parse.ids);
   if (!SeedResources(c)) {
      return {nullptr, 0};
   }
   PrepareStreamOutput(c);
   size_t at = 0;
   if (!RewriteDeclarations(c, &at)) {
      return {nullptr, 0};
   }
   DeclareExtraBlock(c);
   DeclarePointSize(c);
   DeclareWidenedPositions(c);
   if (c->streamOut) {
      VKR_DumpStreamOutputDecl(&c->emit, c->key->linkage->entries, c->key->linkage->entryCount);
   }
   if (in->scan->samplePosition) {
      SampleTable(c);
   }
   const size_t end = in->sizeBytes / 4;
   while (at < end) {
      Inst inst;
      if (!ReadInst(c, at, &inst) || !RewriteBody(c, inst)) {
         return {nullptr, 0};
      }
      at += inst.count;
   }
   AddImageCapabilities(c);
   if (c->streamOut && !c->hasXfbMode && !c->entryWords.empty()) {
      // Capture needs the mode; the generic base module was made without.
      SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_EXECUTION_MODE, spv::OpExecutionMode, c->entryWords[2],
                    spv::ExecutionModeXfb);
   }
   // Without the signed-zero mode the float-controls extension may be unused.
   if (c->floatControlsAt != SIZE_MAX && c->floatControlsAt < c->entryPointAt) {
      bool used = false;
      for (uint32_t cap : c->capabilities) {
         used |= cap >= spv::CapabilityDenormPreserve && cap <= spv::CapabilityRoundingModeRTZ;
      }
      if (!used) {
         c->headerTail.erase(c->headerTail.begin() + long(c->floatControlsAt),
                             c->headerTail.begin() + long(c->floatControlsAt + c->floatControlsWords));
         if (c->entryPointAt != SIZE_MAX) {
            c->entryPointAt -= c->floatControlsWords;
         }
      }
   }
   // A module without entry point or memory model is no shader.
   if (c->entryWords.empty() || c->headerTail.empty() || !EmitEntryPoint(c) || c->failed) {
      return {nullptr, 0};
   }
   for (uint32_t cap : c->capabilities) {
      SPIRVEmit_Op1(&c->emit, SPIRV_SECTION_HEADER, spv::OpCapability, cap);
   }
   SPIRVEmit_AppendWords(&c->emit, SPIRV_SECTION_HEADER, c->headerTail.data(),
                         uint32_t(c->headerTail.size()));
   if (SPIRVEmit_Truncated(&c->emit)) {
      return {nullptr, 0};
   }
   SPIRVModule m = SPIRVEmit_BuildModule(&c->emit, true);
   return {m.words, m.sizeBytes};
}

}  // namespace

SPIRVWords VKR_TransSPIRV_SpecializeInput(const VKRTransSPIRVInput *in)
{
   auto c = std::make_unique<Ctx>();
   c->in = in;
   c->key = in->key;
   SPIRVWords out = Specialize(c.get());
   if (out.sizeBytes == 0) {
      free(out.words);
      out = {nullptr, 0};
   }
   return out;
}

SPIRVWords VKR_TransSPIRV_Specialize(VKRDevice *dev, const VKRShader *shader,
                                     const VKRShaderVariant *variant, const int32_t *extraBases)
{
   VKRTransSPIRVInput in{};
   in.words = shader->spirvWords;
   in.sizeBytes = shader->spirvBytes;
   in.bindingMap = shader->bindingMap;
   in.bindingMapBytes = shader->bindingMapBytes;
   in.scan = &shader->scan;
   in.stage = shader->type;
   in.dynamicCBMask = shader->fig.dynamicCBMask;
   in.key = &variant->key.spirv;
   in.layout = &variant->layout;
   in.maintenance5 = dev != nullptr && dev->ext.maintenance5 != 0;
   in.signedZeroInfNanPreserve = dev != nullptr && dev->spirvOptions != nullptr &&
                                 dev->spirvOptions->signedZeroInfNanPreserve != 0;
   for (uint32_t p = 0; p < SPIRV_BASE_COUNT; p++) {
      in.bases[p] = extraBases != nullptr ? extraBases[p] : -1;
   }
   return VKR_TransSPIRV_SpecializeInput(&in);
}
