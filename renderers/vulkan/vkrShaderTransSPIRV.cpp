// The SPIR-V specialiser (see vkrShaderTransSPIRV.h).
//
// One call walks the base module twice: the declarations (from the header
// to the entry function's OpFunction) and then every remaining instruction.
// Copied instructions keep their ids; new ids start at the base module's
// bound. The builder keeps the logical layout: capabilities are collected
// and written first when the module is assembled, so that capabilities the
// rewrite needs can still be added.
//
// This file holds the entry, the shared helpers, the seeding and the
// assembly; the passes are in vkrShaderTransSPIRVDecl.cpp,
// vkrShaderTransSPIRVBody.cpp and vkrShaderTransSPIRVStreamOut.cpp, their
// shared state in vkrShaderTransSPIRVInt.h.
#define SPV_ENABLE_UTILITY_CODE 1
#include "renderers/vulkan/vkrShaderTransSPIRV.h"

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <array>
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
#include "renderers/vulkan/vkrShaderTransSPIRVInt.h"

// The block for n samples starts at index n, so sample s of n is entry n + s: sample 3 of 4 is
// entry 7, (0.125, 0.375). The two leading zero pairs fill indices 0 and 1, which makes the rule
// hold for n = 1 too. Offsets are measured from the pixel centre, so 0 is the middle and -0.5 an
// edge.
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

// Takes the dimension the shader declared and bends it to what the key says is bound.
// Multisampling is settled first, since a 2D kind that changes sample type gets its array form in
// the same step; the rest only gain or lose layers. A declared 2D with both flags set gives
// 2DMSARRAY; a declared CUBEARRAY without the array flag gives CUBE.
uint32_t VKR_TransSPIRV_BoundResourceDim(uint32_t d, bool ms, bool arrayed)
{
   if (ms && (d == TARGI_DIM_2D || d == TARGI_DIM_2DARRAY)) {
      return arrayed ? TARGI_DIM_2DMSARRAY : TARGI_DIM_2DMS;
   }
   if (!ms && (d == TARGI_DIM_2DMS || d == TARGI_DIM_2DMSARRAY)) {
      return arrayed ? TARGI_DIM_2DARRAY : TARGI_DIM_2D;
   }
   // A 1D resource bound as an array becomes 2DARRAY, not 1DARRAY, and below a 1DARRAY bound
   // without layers becomes 2D. Kinds without an array form, such as 3D and buffers, fall to the
   // default and stay as declared.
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

// The index is the SPIR-V Dim number, whose first six values run in the order of kNames.
// SeedResourceVariable calls this just for the stop on larger values and drops the name.
const char *VKR_TransSPIRV_DimName(uint32_t dim)
{
   static const char *const kNames[] = {"1D", "2D", "3D", "cube", "rect", "buffer"};
   if (dim >= 6) {
      NOT_IMPLEMENTED();
   }
   return kNames[dim];
}

namespace {

// Picks the row of the context's pointers table. Storage classes without a row, such as
// UniformConstant or StorageBuffer, give PTR_NONE, which callers have to test before they index
// with it.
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

}  // namespace

// Returns false so that a pass can write "return VKR_TransSPIRV_Fail(c)". Helpers that return an
// id or nothing just raise the flag and carry on; Specialize tests it before it assembles the
// module, so such a failure still ends in an empty result.
bool VKR_TransSPIRV_Fail(VKRTransSPIRVContext *c)
{
   c->failed = true;
   return false;
}

// The class must already have a type id, either seeded from the module or made by
// DeclareBaseTypes. Asking earlier, or for a class the module lacks and the builder does not
// declare, trips the VERIFY.
uint32_t VKR_TransSPIRV_Type(VKRTransSPIRVContext *c, uint32_t cls)
{
   VERIFY(cls < SPIRV_CLASS_COUNT && c->emit.typeIds[cls] != 0);
   return c->emit.typeIds[cls];
}

uint32_t VKR_TransSPIRV_NewId(VKRTransSPIRVContext *c)
{
   return SPIRVEmit_NewId(&c->emit);
}

const SPIRVParseDecoration *VKR_TransSPIRV_Decoration(VKRTransSPIRVContext *c, uint32_t id)
{
   return SPIRVParse_Decoration(&c->parse, id);
}

uint32_t VKR_TransSPIRV_BuiltInOf(VKRTransSPIRVContext *c, uint32_t id)
{
   const SPIRVParseDecoration *d = VKR_TransSPIRV_Decoration(c, id);
   return d != nullptr ? d->builtIn : SPIRV_BUILTIN_NONE;
}

// Gives -1 for a variable without decorations and for a built-in, so a caller can test for a
// generic variable with one comparison. Despite the name nothing here looks at the storage class:
// IsUnreadInput uses it for vertex inputs.
int32_t VKR_TransSPIRV_OutputLocation(VKRTransSPIRVContext *c, uint32_t id)
{
   const SPIRVParseDecoration *d = VKR_TransSPIRV_Decoration(c, id);
   if (d == nullptr || d->builtIn != SPIRV_BUILTIN_NONE) {
      return -1;
   }
   return d->location;
}

// The component sits in the low bits of the packed field. An undecorated id counts as component 0,
// which is also what SPIR-V assumes when the decoration is absent.
uint32_t VKR_TransSPIRV_ComponentOf(VKRTransSPIRVContext *c, uint32_t id)
{
   const SPIRVParseDecoration *d = VKR_TransSPIRV_Decoration(c, id);
   return d != nullptr ? (d->packed & SPIRV_DECO_COMPONENT_MASK) : 0;
}

// Bit 37, for example, is bit 5 of word 1. Indices from 128 on read as clear, so a slot number can
// be passed without a range check.
bool VKR_TransSPIRV_Bit128(const uint32_t (&mask)[4], uint32_t i)
{
   return i < 128 && ((mask[i / 32] >> (i % 32)) & 1) != 0;
}

// The variable a loaded image, sampled image, texel pointer or counter
// element comes from.
VKRTransSPIRVVar *VKR_TransSPIRV_TracedVar(VKRTransSPIRVContext *c, uint32_t id)
{
   // A missing entry and a stored 0 both mean that the id was not traced to a variable; 0 is not a
   // valid SPIR-V id, so it can serve as that mark.
   const uint32_t *var = c->loaded.Find(id);
   return var != nullptr && *var != 0 ? VKR_TransSPIRV_VarOf(c, *var) : nullptr;
}

// Here n counts the operand words without the leading opcode word, and the result points at the
// first operand. Callers fill all n words before they emit anything else.
uint32_t *VKR_TransSPIRV_EmitInstr(VKRTransSPIRVContext *c, uint32_t section, uint32_t op,
                                   uint32_t n)
{
   return SPIRVEmit_AppendInstruction(&c->emit, section, op, n);
}

uint32_t *VKR_TransSPIRV_Code(VKRTransSPIRVContext *c, uint32_t op, uint32_t n)
{
   return VKR_TransSPIRV_EmitInstr(c, SPIRV_SECTION_CODE, op, n);
}

// A result of 0 takes a new id. Passing the id of the instruction being replaced keeps the
// module's later uses of it valid without touching them. The type is noted either way, so that
// rewritten code can look up operands made here just like copied ones.
uint32_t VKR_TransSPIRV_Unary(VKRTransSPIRVContext *c, uint32_t op, uint32_t type, uint32_t a,
                              uint32_t result)
{
   uint32_t id = result != 0 ? result : VKR_TransSPIRV_NewId(c);
   SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_CODE, op, type, id, a);
   c->typeOf[id] = type;
   return id;
}

uint32_t VKR_TransSPIRV_Binary(VKRTransSPIRVContext *c, uint32_t op, uint32_t type, uint32_t a,
                               uint32_t b, uint32_t result)
{
   uint32_t id = result != 0 ? result : VKR_TransSPIRV_NewId(c);
   SPIRVEmit_Op4(&c->emit, SPIRV_SECTION_CODE, op, type, id, a, b);
   c->typeOf[id] = type;
   return id;
}

uint32_t VKR_TransSPIRV_EmitExtract(VKRTransSPIRVContext *c, uint32_t cls, uint32_t v,
                                    uint32_t component)
{
   // The component goes out as the plain word b of the binary form. That is right for
   // OpCompositeExtract, whose indices are literals, whereas the operands of an arithmetic
   // instruction would be ids.
   return VKR_TransSPIRV_Binary(c, spv::OpCompositeExtract, VKR_TransSPIRV_Type(c, cls), v,
                                component);
}

uint32_t VKR_TransSPIRV_Construct(VKRTransSPIRVContext *c, uint32_t type, const uint32_t *parts,
                                  uint32_t n, uint32_t result)
{
   uint32_t id = result != 0 ? result : VKR_TransSPIRV_NewId(c);
   // Two words for type and result, then one for each part: a float4 built from four scalars has 6
   // operand words.
   uint32_t *w = VKR_TransSPIRV_Code(c, spv::OpCompositeConstruct, 2 + n);
   w[0] = type;
   w[1] = id;
   for (uint32_t i = 0; i < n; i++) {
      w[2 + i] = parts[i];
   }
   c->typeOf[id] = type;
   return id;
}

// One null constant per type id, shared by all users. It goes to the globals section, so the body
// pass can ask for it in the middle of a function and still have it declared ahead of the code.
uint32_t VKR_TransSPIRV_Null(VKRTransSPIRVContext *c, uint32_t type)
{
   auto it = c->nulls.find(type);
   if (it != c->nulls.end()) {
      return it->second;
   }
   uint32_t id = VKR_TransSPIRV_NewId(c);
   SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_GLOBALS, spv::OpConstantNull, type, id);
   c->nulls[type] = id;
   return id;
}

// Note the order: id is the result being defined and value the source. It serves to give an id the
// module already uses a value computed under another id.
void VKR_TransSPIRV_CopyObject(VKRTransSPIRVContext *c, uint32_t type, uint32_t id, uint32_t value)
{
   VKR_TransSPIRV_Unary(c, spv::OpCopyObject, type, value, id);
}

// A linear search is enough for the handful of entries. Nothing is written here: Specialize emits
// the list when it assembles the module, so any pass can call this up to that point.
void VKR_TransSPIRV_RequireCapability(VKRTransSPIRVContext *c, uint32_t cap)
{
   if (std::find(c->capabilities.begin(), c->capabilities.end(), cap) == c->capabilities.end()) {
      c->capabilities.push_back(cap);
   }
}

// A pointer of a storage class to a builder class, declared on first use.
uint32_t VKR_TransSPIRV_PointerType(VKRTransSPIRVContext *c, uint32_t storage, uint32_t cls)
{
   uint32_t t = PointerTable(storage);
   VERIFY(t != PTR_NONE && cls < SPIRV_CLASS_COUNT);
   if (c->pointers[t][cls] == 0) {
      uint32_t id = VKR_TransSPIRV_NewId(c);
      SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_GLOBALS, spv::OpTypePointer, id, storage,
                    VKR_TransSPIRV_Type(c, cls));
      c->pointers[t][cls] = id;
      // The new pointer type is also entered in the parse's records, in the same form as the
      // module's own, so that later lookups of its pointee and storage class work for both. If the
      // record cannot be stored the id is still returned, and the failure flag makes Specialize
      // refuse the module.
      if (!SPIRVParse_PutId(&c->parse, id, {SPIRV_KIND_POINTER, VKR_TransSPIRV_Type(c, cls), storage})) {
         VKR_TransSPIRV_Fail(c);
      }
   }
   return c->pointers[t][cls];
}

uint32_t VKR_TransSPIRV_InputPointerType(VKRTransSPIRVContext *c, uint32_t cls)
{
   return VKR_TransSPIRV_PointerType(c, spv::StorageClassInput, cls);
}

uint32_t VKR_TransSPIRV_OutputPointerType(VKRTransSPIRVContext *c, uint32_t cls)
{
   return VKR_TransSPIRV_PointerType(c, spv::StorageClassOutput, cls);
}

uint32_t VKR_TransSPIRV_BaseOfRegisterClass(uint32_t c)
{
   // 0 counts as float; 1 float, 2 signed, 3 unsigned
   return c == SPIRV_REG_SINT   ? SPIRV_CLASS_INT
          : c == SPIRV_REG_UINT ? SPIRV_CLASS_UINT
                                : SPIRV_CLASS_FLOAT;
}

// The descriptor set each stage's resources live in. The numbers do not follow pipeline order:
// fragment comes before geometry, hull and domain. Compute shares set 0 with vertex, which cannot
// clash because a Vulkan pipeline is either compute or graphics.
uint32_t VKR_TransSPIRV_StageSet(uint32_t stage)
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

uint32_t VKR_TransSPIRV_ExecutionModelOf(uint32_t stage)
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

// The slot a Binding value names; false for a value past the map or a slot
// past the register file.
bool VKR_TransSPIRV_SlotOf(VKRTransSPIRVContext *c, uint32_t binding, uint32_t limit,
                           uint32_t *slot)
{
   uint32_t s = binding;
   // Without a map the binding number is the slot itself. With one, the binding is only an index
   // into it and has to be checked before the read.
   if (c->in->bindingMap != nullptr) {
      if (binding >= c->in->bindingMapBytes) {
         return false;
      }
      s = c->in->bindingMap[binding];
   }
   // The check covers mapped and unmapped slots alike. Callers go on to index tables such as
   // viewDims and resourceDims with the slot, so limit has to be the size of the register file
   // they address. On failure the output is left unwritten.
   if (s >= limit) {
      return false;
   }
   *slot = s;
   return true;
}

namespace {

// ------------------------------------------------------------ seeding

// The dense parse walks ids lowest first: the first type of a class, the
// first pointer of a storage class and class, and the variables in id
// order come out as they are met.
void SeedIdCallback(void *data, uint32_t id, SPIRVParseIdRecord *r)
{
   auto *c = static_cast<VKRTransSPIRVContext *>(data);
   if (r->kind < SPIRV_CLASS_COUNT) {
      // The kinds below SPIRV_CLASS_COUNT are the builder's own type classes. Entering the
      // module's ids here makes the builder use those types instead of declaring the same type
      // twice, which SPIR-V forbids for scalars and vectors.
      uint32_t &slot = c->emit.typeIds[r->kind];
      // Two types of one class: keep the lower id; the declarations pass
      // refuses the module when it meets the other one.
      if (slot == 0) {
         slot = id;
      }
   } else if (r->kind == SPIRV_KIND_VARIABLE) {
      c->variables.push_back(id);
   } else if (r->kind == SPIRV_KIND_POINTER) {
      // Pointers to scalar and vector types, so that pointers made later
      // reuse the module's own.
      const uint32_t t = PointerTable(r->extra);
      // In a pointer's record, extra is the storage class and info the pointee type. Only the
      // first, lowest id is kept for a pair of storage and class; a further pointer type of the
      // same kind stays usable under its own id.
      const uint32_t cls = VKR_TransSPIRV_ClassOf(c, r->info);
      if (t != PTR_NONE && cls != kNoClass && c->pointers[t][cls] == 0) {
         c->pointers[t][cls] = id;
      }
      // These two storage classes have no row in the pointer table, so the first pointer to a uint
      // in either is kept in a field of its own.
      if ((r->extra == spv::StorageClassStorageBuffer ||
           r->extra == spv::StorageClassAtomicCounter) &&
          cls == SPIRV_CLASS_UINT && c->counterPointer == 0) {
         c->counterPointer = id;
      }
   }
}

void SeedConstantCallback(void *data, uint32_t id, SPIRVParseConstant *k)
{
   auto *c = static_cast<VKRTransSPIRVContext *>(data);
   // Classes from bool upward are left out. For the others the builder then finds the module's
   // constant by kind and value and can use its id instead of making another.
   if (k->kind < SPIRV_CLASS_BOOL) {
      SPIRVEmit_SeedConstant(&c->emit, k->kind, k->value, id);
   }
}

// Image, sampler and counter variables: slot, binding state and the image
// type the variant needs.
bool SeedResourceVariable(VKRTransSPIRVContext *c, uint32_t id)
{
   // Looks at the pointee's kind and the storage class to tell images, samplers and counters
   // apart, and fills one VKRTransSPIRVVar for each. Returning false refuses the module: it
   // happens for a resource without a binding, for a slot out of range and for an image type that
   // cannot be handled.
   const SPIRVParseIdRecord *r = VKR_TransSPIRV_Record(c, id);
   VKRTransSPIRVVar v;
   v.present = true;
   v.storage = r->extra;
   v.pointee = v.basePointee = r->info;
   const SPIRVParseBinding *b = SPIRVParse_Binding(&c->parse, id);
   const SPIRVParseIdRecord *p = VKR_TransSPIRV_Record(c, r->info);
   const uint32_t pk = p != nullptr ? p->kind : SPIRV_KIND_UNKNOWN;
   if (v.storage == spv::StorageClassUniformConstant &&
       (pk == SPIRV_KIND_IMAGE || pk == SPIRV_KIND_SAMPLED_IMAGE)) {
      const SPIRVParseIdRecord *img = p;
      // A combined image sampler wraps its image type, so one more lookup is needed to reach the
      // image record.
      if (pk == SPIRV_KIND_SAMPLED_IMAGE) {
         img = VKR_TransSPIRV_Record(c, p->info);
         v.sampledImageVar = true;
         if (img == nullptr || img->kind != SPIRV_KIND_IMAGE) {
            return VKR_TransSPIRV_Fail(c);
         }
      }
      if (b == nullptr) {
         return VKR_TransSPIRV_Fail(c);
      }
      // The image type packed into one word: bits 0 to 5 the sampled class, 6 to 8 the dimension,
      // 11 arrayed, 12 multisampled, 13 and 14 the Sampled operand, 15 to 20 the format. A sampled
      // 2D array of unknown format is 10304 plus its class: 1 << 6, 1 << 11 and 1 << 13. This must
      // match how the parse packs it.
      const uint32_t info = img->info;
      const uint32_t sampledClass = info & 63;
      const uint32_t dim = (info >> 6) & 7;
      const bool arrayed = ((info >> 11) & 1) != 0;
      const bool ms = ((info >> 12) & 1) != 0;
      const uint32_t sampled = (info >> 13) & 3;
      const uint32_t format = (info >> 15) & 63;
      if (sampledClass != SPIRV_CLASS_FLOAT && sampledClass != SPIRV_CLASS_INT &&
          sampledClass != SPIRV_CLASS_UINT) {
         return VKR_TransSPIRV_Fail(c);
      }
      // Called for its stop: dimensions past Buffer are not handled, and the name itself is not
      // used.
      if (dim > spv::DimBuffer) {
         VKR_TransSPIRV_DimName(dim);
      }
      v.image = true;
      // A Sampled operand of 2 is SPIR-V's mark for an image used without a sampler, that is, a
      // storage image.
      v.storageImage = sampled == 2;
      const SPIRVVariantKey &k = *c->key;
      uint32_t recDim = dim;
      uint32_t recFormat = format;
      bool recArrayed = arrayed;
      bool recMs = ms;
      if (v.storageImage) {
         if (!VKR_TransSPIRV_SlotOf(c, b->binding, VKR_SHADER_MAX_UAVS, &v.slot)) {
            return VKR_TransSPIRV_Fail(c);
         }
         v.targiDim = c->in->scan->viewDims[v.slot];
         // The key holds the bound surface format for each slot, with 0 for nothing bound. A
         // format the builder has no storage format for leaves the module's declared one in place.
         // Dimension, layers and samples of a storage image stay as declared; only the format
         // follows the key.
         const uint8_t f = k.uavFormats[v.slot];
         v.unbound = f == 0;
         if (f != 0 && SPIRVEmit_HasStorageImageFormat(f)) {
            recFormat = SPIRVEmit_ImageFormatFromSurfaceFormat(f, c->in->maintenance5);
         }
      } else {
         if (!VKR_TransSPIRV_SlotOf(c, b->binding, VKR_SHADER_MAX_RESOURCES, &v.slot)) {
            return VKR_TransSPIRV_Fail(c);
         }
         v.targiDim = c->in->scan->resourceDims[v.slot];
         // The dimension from the scan, corrected by the key's masks, decides layers and samples
         // in place of the module's own flags. A 2D texture whose slot is set in both masks
         // becomes 2DMSARRAY, so recArrayed and recMs are both true. The SPIR-V dimension itself
         // stays the module's.
         const uint32_t d =
             VKR_TransSPIRV_BoundResourceDim(v.targiDim, VKR_TransSPIRV_Bit128(k.msMask, v.slot),
                                             VKR_TransSPIRV_Bit128(k.arrayMask, v.slot));
         recArrayed = d == TARGI_DIM_1DARRAY || d == TARGI_DIM_2DARRAY ||
                      d == TARGI_DIM_2DMSARRAY || d == TARGI_DIM_CUBEARRAY;
         recMs = d == TARGI_DIM_2DMS || d == TARGI_DIM_2DMSARRAY;
         // Raw and structured buffers are read as plain 32-bit words, hence R32ui; other sampled
         // resources need no format in the type.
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
      // An unbound storage image gets no type, so whatever uses the variable has to test unbound
      // before relying on its image type. The last argument tells the builder sampled from
      // storage, as the two differ in the Sampled operand.
      if (!v.unbound) {
         v.SetRecord(SPIRVEmit_DeclareImageType(&c->emit, recDim, recFormat, recArrayed,
                                                sampledClass, recMs, !v.storageImage));
      }
      c->vars[id] = v;
      return true;
   }
   if (v.storage == spv::StorageClassUniformConstant && pk == SPIRV_KIND_SAMPLER) {
      if (b == nullptr || !VKR_TransSPIRV_SlotOf(c, b->binding, kSamplerSlots, &v.slot)) {
         return VKR_TransSPIRV_Fail(c);
      }
      c->vars[id] = v;
      return true;
   }
   if (v.storage == spv::StorageClassStorageBuffer || v.storage == spv::StorageClassAtomicCounter) {
      if (b == nullptr || !VKR_TransSPIRV_SlotOf(c, b->binding, VKR_SHADER_MAX_UAVS, &v.slot)) {
         return VKR_TransSPIRV_Fail(c);
      }
      v.counter = true;
      // A counter counts as bound only if the key's mask has the bit of its slot: mask 0x5 binds
      // the counters of slots 0 and 2 and leaves slot 1 unbound.
      v.unbound = ((c->key->counterUavMask >> v.slot) & 1) == 0;
      c->vars[id] = v;
      return true;
   }
   // Variables of the remaining kinds, inputs, outputs and private ones among them, are no error
   // here; they just get no entry from the seeding.
   return true;
}

// The seeding: base types under the module's ids, constants into the
// builder's table, pointer tables, the resource variables, and PointCoord
// inputs of point sprites.
bool Seed(VKRTransSPIRVContext *c)
{
   VERIFY(c->parse.dense);  // the walk below counts on id order
   c->variables.reserve(32);
   SPIRVParse_ForEachId(&c->parse, SeedIdCallback, c);
   SPIRVParse_ForEachConstant(&c->parse, SeedConstantCallback, c);
   return true;
}

// Has to run after DeclareBaseTypes, because the image types declared here name a scalar type, and
// SPIR-V wants that type declared first. It stops at the first variable that is refused.
bool SeedResources(VKRTransSPIRVContext *c)
{
   for (uint32_t id : c->variables) {
      if (!SeedResourceVariable(c, id)) {
         return false;
      }
   }
   // Point sprites: the generic inputs the key names read PointCoord.
   if (VKR_TransSPIRV_IsPixel(c) && c->key->registerMask != 0) {
      for (uint32_t id : c->variables) {
         const SPIRVParseIdRecord *r = VKR_TransSPIRV_Record(c, id);
         SPIRVParseDecoration *d = SPIRVParse_LookupDecoration(&c->parse, id);
         if (r->extra == spv::StorageClassInput && d != nullptr &&
             d->builtIn == SPIRV_BUILTIN_NONE && d->location < 32 &&
             ((c->key->registerMask >> d->location) & 1) != 0) {
            // Changing the parse's own record is what carries the decision on: from here BuiltInOf
            // reports PointCoord for this id and OutputLocation gives -1, so later code no longer
            // takes it for a generic input.
            d->builtIn = spv::BuiltInPointCoord;
         }
      }
   }
   return true;
}

}  // namespace

// Appends the whole instruction with its leading opcode word, since count includes that word. It
// does not note the result type; body code goes through VKR_TransSPIRV_CopyCode for that.
void VKR_TransSPIRV_Copy(VKRTransSPIRVContext *c, uint32_t section, const VKRTransSPIRVInst &in)
{
   // Most instructions are a few words: a loop beats a call to memcpy.
   const uint32_t n = in.count;
   const uint32_t *__restrict from = in.w;
   uint32_t *__restrict to = reinterpret_cast<uint32_t *>(
      SPIRVEmit_Extend(SPIRVEmit_SectionBuf(&c->emit, section), size_t(n) * 4));
   for (uint32_t i = 0; i < n; i++) {
      to[i] = from[i];
   }
}

namespace {

// Whether an opcode has a result id and a result type (bit 0 result, bit 1
// type), for the opcodes below kResultTypeOps; others ask the grammar.
constexpr uint32_t kResultTypeOps = 1024;

// OpStore gets 0, OpTypeVoid 1 and OpLoad 3. Filled once during static initialisation, so that
// noting a type costs one table read per instruction instead of a walk through the grammar's large
// switch.
std::array<uint8_t, kResultTypeOps> ResultTypeTable()
{
   std::array<uint8_t, kResultTypeOps> t{};
   for (uint32_t op = 0; op < kResultTypeOps; op++) {
      bool hasResult = false;
      bool hasType = false;
      spv::HasResultAndType(spv::Op(op), &hasResult, &hasType);
      t[op] = uint8_t((hasResult ? 1 : 0) | (hasType ? 2 : 0));
   }
   return t;
}

// Extension opcodes mostly lie beyond the table, and NoteType asks the grammar for those directly.
const std::array<uint8_t, kResultTypeOps> kResultTypeTable = ResultTypeTable();

}  // namespace

void VKR_TransSPIRV_NoteType(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   bool both;
   if (in.op < kResultTypeOps) {
      both = kResultTypeTable[in.op] == 3;
   } else {
      bool hasResult = false;
      bool hasType = false;
      spv::HasResultAndType(spv::Op(in.op), &hasResult, &hasType);
      both = hasResult && hasType;
   }
   // With both present, SPIR-V puts the result type in word 1 and the result id in word 2. The
   // count check keeps a truncated instruction from being read past its end.
   if (both && in.count >= 3) {
      c->typeOf[in.w[2]] = in.w[1];
   }
}

void VKR_TransSPIRV_CopyCode(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   VKR_TransSPIRV_NoteType(c, in);
   VKR_TransSPIRV_Copy(c, SPIRV_SECTION_CODE, in);
}

// Declares the variable again under its old id, so the module's loads, stores and chains still
// name it, but with another pointer type. Code that uses it must then be adapted to the new
// pointee, which is what the retyped flag records.
void VKR_TransSPIRV_Redeclare(VKRTransSPIRVContext *c, uint32_t id, uint32_t storage,
                              uint32_t pointerType, uint32_t pointee)
{
   SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_GLOBALS, spv::OpVariable, pointerType, id, storage);
   c->typeOf[id] = pointerType;
   VKRTransSPIRVVar &v = c->vars[id];
   v.present = true;
   v.pointee = pointee;
   v.retyped = true;
   // The parse's record is changed as well; otherwise lookups through the parse would still find
   // the old pointee while vars holds the new one.
   SPIRVParseIdRecord *r = SPIRVParse_LookupId(&c->parse, id).record;
   if (r != nullptr) {
      r->info = pointee;
   }
}

// Returns the low word only, so a 64-bit constant is cut. The known flag is what separates a
// constant 0 from an id that is no constant, since both return 0.
uint32_t VKR_TransSPIRV_ConstantValue(VKRTransSPIRVContext *c, uint32_t id, bool *known)
{
   const SPIRVParseConstant *k = SPIRVParse_Constant(&c->parse, id);
   *known = k != nullptr;
   return k != nullptr ? k->value[0] : 0;
}

uint32_t VKR_TransSPIRV_Int(VKRTransSPIRVContext *c, int32_t v)
{
   return SPIRVEmit_ConstantInt(&c->emit, v);
}

uint32_t VKR_TransSPIRV_Load(VKRTransSPIRVContext *c, uint32_t type, uint32_t ptr, uint32_t result)
{
   return VKR_TransSPIRV_Unary(c, spv::OpLoad, type, ptr, result);
}

// The indices are ids, not literals: a fixed member index goes through VKR_TransSPIRV_Int first.
// The caller supplies the pointer type, which has to match the element reached and the storage
// class of base.
uint32_t VKR_TransSPIRV_AccessChain(VKRTransSPIRVContext *c, uint32_t ptrType, uint32_t base,
                                    const uint32_t *idx, uint32_t n)
{
   uint32_t id = VKR_TransSPIRV_NewId(c);
   uint32_t *w = VKR_TransSPIRV_Code(c, spv::OpAccessChain, 3 + n);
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
void VKR_TransSPIRV_EmitReplaced(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in, uint32_t at,
                                 uint32_t word)
{
   // Positions count the opcode word as 0, while w starts at the first operand, hence at - 1.
   // Replacing the pointer of an OpLoad means at = 3, which writes w[2]. A value of 0 for at is
   // not allowed.
   uint32_t *w = VKR_TransSPIRV_Code(c, in.op, in.count - 1);
   memcpy(w, in.w + 1, size_t(in.count - 1) * 4);
   w[at - 1] = word;
   VKR_TransSPIRV_NoteType(c, in);
   // NoteType read the old type from the unchanged input, so a replaced result type has to be
   // noted over it.
   if (at == 1 && in.count >= 3) {
      c->typeOf[in.w[2]] = word;
   }
}

namespace {

// A vertex input without an attribute whose loads all became zeros: no
// longer used, it leaves the interface, so the pipeline need not feed it.
bool IsUnreadInput(VKRTransSPIRVContext *c, uint32_t id)
{
   // Only a vertex shader's input qualifies, and one marked chained stays in the interface
   // whatever the mask says.
   const VKRTransSPIRVVar *v = VKR_TransSPIRV_VarOf(c, id);
   if (!VKR_TransSPIRV_IsVertex(c) || v == nullptr || v->storage != spv::StorageClassInput ||
       v->chained) {
      return false;
   }
   const int32_t L = VKR_TransSPIRV_OutputLocation(c, id);
   // Built-ins give -1 and stay, as do locations from 32 up, which the mask cannot describe. With
   // an enabledAttribMask of 0x5, an input at location 1 is dropped and those at 0 and 2 stay.
   return L >= 0 && L < 32 && ((c->key->enabledAttribMask >> L) & 1) == 0;
}

// Rebuilds the saved OpEntryPoint with an interface list that fits the rewritten variables, and
// puts it back into the header. It must run after the body pass, because only then is it settled
// which variables were dropped, split or left unread.
bool EmitEntryPoint(VKRTransSPIRVContext *c)
{
   if (c->entryWords.empty()) {
      return true;
   }
   const std::vector<uint32_t> &e = c->entryWords;
   // Words 0 to 2 are the opcode, the execution model and the function id; the name follows. A
   // SPIR-V string ends in the first word whose top byte is zero. For "main" the four letters fill
   // word 3, word 4 is all zero, and the interface ids start at 5.
   size_t after = 3;
   while (after < e.size()) {
      const uint32_t word = e[after++];
      if ((word & 0xFF000000u) == 0) {
         break;
      }
   }
   std::vector<uint32_t> out(e.begin(), e.begin() + long(after));
   for (size_t i = after; i < e.size(); i++) {
      // A split output that is not a built-in leaves the list, as the variables that replace it
      // are appended from splitVars. A split built-in keeps its place.
      const bool splitAway = VKR_TransSPIRV_IsSplitOutput(c, e[i]) &&
                             VKR_TransSPIRV_BuiltInOf(c, e[i]) == SPIRV_BUILTIN_NONE;
      if (!VKR_TransSPIRV_IsDroppedVar(c, e[i]) && !VKR_TransSPIRV_IsDroppedId(c, e[i]) && !splitAway &&
          !IsUnreadInput(c, e[i])) {
         out.push_back(e[i]);
      }
   }
   out.insert(out.end(), c->splitVars.begin(), c->splitVars.end());
   // The word count has only 16 bits in the first word, so a longer list cannot be encoded.
   if (out.size() >= 0xFFFF) {
      return VKR_TransSPIRV_Fail(c);
   }
   // The saved count no longer fits once ids were removed or added. An entry point of 7 words gets
   // 0x0007000F: 7 in the high half, opcode 15 in the low one.
   out[0] = uint32_t(out.size() << 16) | spv::OpEntryPoint;
   c->headerTail.insert(c->headerTail.begin() + long(c->entryPointAt), out.begin(), out.end());
   return true;
}

// Declares the uniform block for the extra constants as an array of float4, sized and bound by the
// variant's layout. A count of 0 means that the variant has none, and hasExtra is then not set.
void DeclareExtraBlock(VKRTransSPIRVContext *c)
{
   const uint32_t length = c->in->layout->extraCounts[SPIRV_EXTRA_EXTRA];
   if (length == 0) {
      return;
   }
   SPIRVEmit_DeclareConstantBuffer(
       &c->emit, &c->extra, "extra", SPIRV_CLASS_FLOAT4,
       VKR_TransSPIRV_PointerType(c, spv::StorageClassUniform, SPIRV_CLASS_FLOAT4),
       SPIRV_EXTRA_EXTRA, length, VKR_TransSPIRV_StageSet(c->in->stage),
       c->in->layout->extraBindings[SPIRV_EXTRA_EXTRA]);
   // A debug name only; it has no effect on how the shader runs.
   SPIRVEmit_BeginInstruction(&c->emit, spv::OpName);
   SPIRVEmit_PutWord(&c->emit, c->extra.variableId);
   SPIRVEmit_PutString(&c->emit, "extra");
   SPIRVEmit_EndInstruction(&c->emit, SPIRV_SECTION_NAMES);
   c->hasExtra = true;
}

// Works from the image types the builder has declared, not from the module's capability list. It
// therefore has to wait until the body is done, as a type declared after it would go without its
// capability.
void AddImageCapabilities(VKRTransSPIRVContext *c)
{
   for (uint32_t i = 0; i < c->emit.imageTypeCount; i++) {
      const SPIRVImageTypeRecord &r = c->emit.imageTypes[i];
      if (r.dim == spv::DimCube && r.arrayed) {
         VKR_TransSPIRV_RequireCapability(c, r.sampled ? spv::CapabilitySampledCubeArray
                                                       : spv::CapabilityImageCubeArray);
      }
      if (r.dim == spv::Dim1D) {
         VKR_TransSPIRV_RequireCapability(c, r.sampled ? spv::CapabilitySampled1D
                                                       : spv::CapabilityImage1D);
      }
      if (r.dim == spv::DimBuffer) {
         VKR_TransSPIRV_RequireCapability(c, r.sampled ? spv::CapabilitySampledBuffer
                                                       : spv::CapabilityImageBuffer);
      }
      if (!r.sampled && r.multisampled) {
         VKR_TransSPIRV_RequireCapability(c, spv::CapabilityStorageImageMultisample);
         if (r.arrayed) {
            VKR_TransSPIRV_RequireCapability(c, spv::CapabilityImageMSArray);
         }
      }
      // The formats listed need no capability beyond Shader, and Unknown adds none here. Others,
      // such as Rg32f, need the extended formats capability. Sampled images are left out, since
      // the format rule concerns storage images.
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
         default:
            VKR_TransSPIRV_RequireCapability(c, spv::CapabilityStorageImageExtendedFormats);
            break;
         }
      }
   }
}

}  // namespace

// Point-size mode 1: points are rasterized and the shader writes no size
// of its own. The vertex shader stores 1.0 before it returns, the geometry
// shader before each vertex it emits on the rasterized stream.
// The widened positions, float4 outputs that start as (0, 0, 0, 1).
void VKR_TransSPIRV_DeclareWidenedPositions(VKRTransSPIRVContext *c)
{
   for (uint32_t id : c->widenedPositions) {
      // The pointer type and the constant are made while the arguments are evaluated, so any
      // declaration they add comes before the variable that uses it. The initialiser supplies the
      // components the shader does not write: one that stores only x and y leaves z at 0 and w at
      // 1.
      SPIRVEmit_Op4(&c->emit, SPIRV_SECTION_GLOBALS, spv::OpVariable,
                    VKR_TransSPIRV_OutputPointerType(c, SPIRV_CLASS_FLOAT4), id,
                    spv::StorageClassOutput,
                    SPIRVEmit_ConstantFloat4(&c->emit, 0.0f, 0.0f, 0.0f, 1.0f));
   }
}

namespace {

void DeclarePointSize(VKRTransSPIRVContext *c)
{
   const uint32_t stage = c->in->stage;
   if (c->key->pointSizeMode != 1 || (stage != TARGI_SHADER_VERT && stage != TARGI_SHADER_GEOM)) {
      return;
   }
   // A shader that declares a PointSize output of its own is left as it is; a second variable with
   // the same built-in would be invalid.
   for (uint32_t id : c->variables) {
      const SPIRVParseIdRecord *r = VKR_TransSPIRV_Record(c, id);
      if (r != nullptr && r->extra == spv::StorageClassOutput &&
          VKR_TransSPIRV_BuiltInOf(c, id) == spv::BuiltInPointSize) {
         return;
      }
   }
   const uint32_t id = VKR_TransSPIRV_NewId(c);
   SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_GLOBALS, spv::OpVariable,
                 VKR_TransSPIRV_OutputPointerType(c, SPIRV_CLASS_FLOAT), id,
                 spv::StorageClassOutput);
   SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, id, spv::DecorationBuiltIn,
                 spv::BuiltInPointSize);
   if (stage == TARGI_SHADER_GEOM) {
      VKR_TransSPIRV_RequireCapability(c, spv::CapabilityGeometryPointSize);
      const uint32_t rasterized = VKR_TransSPIRV_RasterizedStream(c);
      // Only a shader with streams needs the decoration. A rasterized stream of 4 or more is
      // outside the four that exist and gets none.
      if (c->geometryStreams && rasterized < 4) {
         SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, id,
                       spv::DecorationStream, rasterized);
      }
   }
   // The variable id is kept for the body pass, which does the stores. Adding it to splitVars as
   // well is what brings it into the entry point's interface, through EmitEntryPoint.
   c->pointSizeVar = id;
   c->splitVars.push_back(id);
}

// The builder's base types, recorded under their ids as the builder
// records them into a map: the scalars it always declares, the 64-bit ones
// the module has, and the vectors of every declared scalar.
void DeclareBaseTypes(VKRTransSPIRVContext *c)
{
   // Seeded ids are already in typeIds at this point, so the builder fills the gaps around the
   // module's own types.
   SPIRVEmit_DeclareBaseTypes(&c->emit, true, nullptr);
   const uint32_t *t = c->emit.typeIds;
   // Classes come in groups of four: the scalar at base, then its vectors, so base + 2 is the
   // vector with three components. A scalar without an id means that its whole group is absent and
   // is skipped.
   for (uint32_t base = 0; base < SPIRV_CLASS_COUNT; base += 4) {
      if (t[base] == 0) {
         continue;
      }
      for (uint32_t n = 0; n < 4; n++) {
         if (t[base + n] != 0 && !SPIRVParse_PutId(&c->parse, t[base + n], {base + n, 0, 0})) {
            VKR_TransSPIRV_Fail(c);
         }
      }
   }
}

// Runs the whole rewrite in a fixed order: parse, seed, declarations, extra variables, body, then
// capabilities and entry point, and last the assembly. A refusal anywhere gives a null result and
// leaves the context half filled, so the kept one has to be reset before its next use.
SPIRVWords Specialize(VKRTransSPIRVContext *c)
{
   const VKRTransSPIRVInput *in = c->in;
   if (in->words == nullptr || in->sizeBytes % 4 != 0) {
      return {nullptr, 0};
   }
   // Ids index dense tables, the parse's too: a bound far past any
   // shader's is refused before the parse makes room for it.
   if (in->sizeBytes >= 20 && in->words[3] > kMaxBound) {
      return {nullptr, 0};
   }
   if (!SPIRVParse_InitDense(&c->parse, in->words, in->sizeBytes / 4)) {
      return {nullptr, 0};
   }
   c->privateSet = c->parse.privateSetId;
   c->entryFunction = c->parse.entryFunctionId;
   // A context used before keeps its builder; Reset readies it for the next module without setting
   // it up from nothing.
   if (c->emitMade) {
      SPIRVEmit_Reset(&c->emit, false);
   } else {
      SPIRVEmit_Init(&c->emit, false);
      c->emitMade = true;
   }
   // The module's ids are all below its bound, so new ids cannot meet copied ones. A bound of 0
   // starts at 1, because SPIR-V has no id 0.
   c->emit.nextId = c->parse.bound == 0 ? 1 : c->parse.bound;
   // The tables point at the builder's counter itself, not at a copy, so their limit moves along
   // with each id the rewrite makes.
   c->vars.limit = c->typeOf.limit = c->chains.limit = c->loaded.limit = &c->emit.nextId;
   c->msImages.limit = c->shadowChains.limit = c->droppedIds.limit = &c->emit.nextId;
   c->droppedIds.Reserve(c->emit.nextId);
   c->vars.Reserve(c->emit.nextId);
   c->typeOf.Reserve(c->emit.nextId);
   c->chains.Reserve(c->emit.nextId);
   c->loaded.Reserve(c->emit.nextId);
   memset(c->outClass, kUnchanged, sizeof c->outClass);
   c->capabilities.reserve(16);
   c->headerTail.reserve(64);
   // The order matters: the module's types go in first so that the builder takes them over, then
   // the missing ones are declared, and only then the resource variables, which need both.
   Seed(c);
   DeclareBaseTypes(c);
   if (!SeedResources(c)) {
      return {nullptr, 0};
   }
   VKR_TransSPIRV_PrepareStreamOutput(c);
   size_t at = 0;
   // Leaves at on the first word the body loop has to handle.
   if (!VKR_TransSPIRV_RewriteDeclarations(c, &at)) {
      return {nullptr, 0};
   }
   DeclareExtraBlock(c);
   DeclarePointSize(c);
   VKR_TransSPIRV_DeclareWidenedPositions(c);
   if (c->streamOut) {
      VKR_DumpStreamOutputDecl(&c->emit, c->key->linkage->entries, c->key->linkage->entryCount);
   }
   if (in->scan->samplePosition) {
      VKR_TransSPIRV_SampleTable(c);
   }
   const size_t end = in->sizeBytes / 4;
   // The body is mostly copied: room for it and a quarter more at once.
   DynBuf *code = SPIRVEmit_SectionBuf(&c->emit, SPIRV_SECTION_CODE);
   // The size is in bytes: 1000 remaining words ask for 4000 bytes, a quarter more and 256 spare,
   // 5256 beyond what the section holds.
   if (at < end) {
      VERIFY(DynBuf_Enlarge(code, code->size + (end - at) * 5 + 256));
   }
   // Runs of instructions the pass copies as they stand go in one copy,
   // before the next one it may rewrite.
   const uint32_t *run = nullptr;
   size_t runWords = 0;
   // Appends the pending run. It must be called before a rewritten instruction emits anything and
   // once more after the loop, or the code would come out in the wrong order or lose its tail. A
   // run is one contiguous stretch of the input, because any instruction that is not plain ends
   // it.
   const auto flush = [&] {
      if (runWords != 0) {
         memcpy(SPIRVEmit_Extend(SPIRVEmit_SectionBuf(&c->emit, SPIRV_SECTION_CODE), runWords * 4),
                run, runWords * 4);
         runWords = 0;
      }
   };
   while (at < end) {
      VKRTransSPIRVInst inst;
      if (!VKR_TransSPIRV_ReadInst(c, at, &inst)) {
         return {nullptr, 0};
      }
      if (VKR_TransSPIRV_IsPlainBodyOp(inst.op)) {
         // Copied in bulk or not, the result types are needed later, when a rewritten instruction
         // asks for the type of its operands.
         VKR_TransSPIRV_NoteType(c, inst);
         if (runWords == 0) {
            run = inst.w;
         }
         runWords += inst.count;
      } else {
         flush();
         if (!VKR_TransSPIRV_RewriteBody(c, inst)) {
            return {nullptr, 0};
         }
      }
      at += inst.count;
   }
   flush();
   AddImageCapabilities(c);
   // Word 2 of the saved entry point is the function id, which the execution mode has to name.
   if (c->streamOut && !c->hasXfbMode && !c->entryWords.empty()) {
      // Capture needs the mode; the generic base module was made without.
      SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_EXECUTION_MODE, spv::OpExecutionMode, c->entryWords[2],
                    spv::ExecutionModeXfb);
   }
   // Without the signed-zero mode the float-controls extension may be unused.
   if (c->floatControlsAt != SIZE_MAX && c->floatControlsAt < c->entryPointAt) {
      bool used = false;
      for (uint32_t cap : c->capabilities) {
         // The five float-controls capabilities have consecutive numbers, so a range test finds
         // any of them. If none is declared, the extension's words can go.
         used |= cap >= spv::CapabilityDenormPreserve && cap <= spv::CapabilityRoundingModeRTZ;
      }
      if (!used) {
         c->headerTail.erase(c->headerTail.begin() + long(c->floatControlsAt),
                             c->headerTail.begin() +
                                 long(c->floatControlsAt + c->floatControlsWords));
         // The entry point's place lies behind the removed words and moves down with them. With
         // the extension at word 2 taking 8 words, a place of 12 becomes 4; left alone, the entry
         // point would be inserted in the middle of another instruction.
         if (c->entryPointAt != SIZE_MAX) {
            c->entryPointAt -= c->floatControlsWords;
         }
      }
   }
   // A module without entry point or memory model is no shader.
   if (c->entryWords.empty() || c->headerTail.empty() || !EmitEntryPoint(c) || c->failed) {
      return {nullptr, 0};
   }
   // Capabilities have to open a SPIR-V module, so they are written only now, when no pass can add
   // another, and the saved rest of the header follows them.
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

namespace {

// Lists and tables past these sizes are let go rather than kept.
constexpr size_t kKeptIds = size_t(1) << 16;
// Counts elements or hash buckets, not bytes: 65536 of them.
constexpr size_t kKeptWords = size_t(1) << 16;

// Clearing a vector keeps its room, which is the point of reusing the context. One that grew past
// the limit is swapped with an empty one instead, so a single huge shader does not hold its memory
// for the life of the thread.
template <typename T>
void Empty(std::vector<T> *v)
{
   if (v->capacity() > kKeptWords) {
      std::vector<T>().swap(*v);
   }
   v->clear();
}

// The same for the hash containers; the compiler prefers the more specialised overload above for
// vectors. Buckets are what counts here, since clear keeps them.
template <typename T>
void Empty(T *hashed)
{
   if (hashed->bucket_count() > kKeptWords) {
      T().swap(*hashed);
   }
   hashed->clear();
}

}  // namespace

// Brings the context back to its starting state but keeps the room of its tables and the builder's
// buffers. A field that is not in VKRTransSPIRVPlain needs a line of its own here, or its content
// would leak into the next variant.
void VKRTransSPIRVContext::Reset()
{
   SPIRVParse_Destroy(&parse);
   if (emitMade) {
      SPIRVEmit_Reset(&emit, false);
   }
   // Assigning a fresh base part sets all its fields back to their defaults in one step.
   static_cast<VKRTransSPIRVPlain &>(*this) = VKRTransSPIRVPlain{};
   Empty(&entryWords);
   Empty(&capabilities);
   Empty(&headerTail);
   vars.Clear(kKeptIds);
   droppedIds.Clear(kKeptIds);
   typeOf.Clear(kKeptIds);
   Empty(&nulls);
   Empty(&cbs);
   chains.Clear(kKeptIds);
   loaded.Clear(kKeptIds);
   msImages.Clear(kKeptIds);
   Empty(&variables);
   Empty(&soOffsets);
   Empty(&splitVars);
   Empty(&keptSplitBases);
   shadowChains.Clear(kKeptIds);
   Empty(&widenedPositions);
   Empty(&repeats);
}

// One context per thread is kept between variants, with its builder's
// buffers and the room of its lists and id tables: a context made for every
// variant costs more than specialising a small module. A call that finds it
// taken makes its own.
struct KeptContext {
   std::unique_ptr<VKRTransSPIRVContext> context;
   bool busy = false;
};
// Being per thread, the context needs no lock. The busy flag only has to catch a call that starts
// while another on the same thread is still running.
thread_local KeptContext tKept;

SPIRVWords VKR_TransSPIRV_SpecializeInput(const VKRTransSPIRVInput *in)
{
   std::unique_ptr<VKRTransSPIRVContext> own;
   VKRTransSPIRVContext *c;
   if (!tKept.busy) {
      if (tKept.context == nullptr) {
         tKept.context = std::make_unique<VKRTransSPIRVContext>();
      }
      c = tKept.context.get();
      tKept.busy = true;
   } else {
      // This one lives in own and goes away on return, so it needs no Reset and does not touch the
      // busy flag.
      own = std::make_unique<VKRTransSPIRVContext>();
      c = own.get();
   }
   c->in = in;
   c->key = in->key;
   SPIRVWords out = Specialize(c);
   // Failure has one form for the caller: null words with size 0. A result that succeeds is heap
   // memory that the caller releases with free.
   if (out.sizeBytes == 0) {
      free(out.words);
      out = {nullptr, 0};
   }
   if (c == tKept.context.get()) {
      // Nothing of this variant stays in the pools.
      c->Reset();
      // Cleared only after the Reset, so the context is not marked as available while it still
      // holds this variant's state.
      tKept.busy = false;
   }
   return out;
}

// Gathers what the rewrite needs from the shader, the variant and the device into one input. Most
// of it is borrowed by pointer, so shader and variant have to stay alive and unchanged during the
// call.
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
   // Without a device the optional features count as absent, so a module can be specialised with
   // dev null.
   in.maintenance5 = dev != nullptr && dev->ext.maintenance5 != 0;
   in.signedZeroInfNanPreserve = dev != nullptr && dev->spirvOptions != nullptr &&
                                 dev->spirvOptions->signedZeroInfNanPreserve != 0;
   for (uint32_t p = 0; p < SPIRV_BASE_COUNT; p++) {
      // A null array stands for no bases at all, written as -1 in each entry.
      in.bases[p] = extraBases != nullptr ? extraBases[p] : -1;
   }
   return VKR_TransSPIRV_SpecializeInput(&in);
}
