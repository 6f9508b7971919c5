// The SPIR-V specialiser: the body pass. Every instruction after the
// declarations is copied or rewritten to follow the re-declared types and
// bindings, and the private extended instructions are lowered.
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
#include "renderers/vulkan/vkrShaderTransSPIRVInt.h"

// The sample-position table: a Private array of 32 vec4 initialised with
// the positions.
uint32_t VKR_TransSPIRV_SampleTable(VKRTransSPIRVContext *c)
{
   // Built at the first call and remembered in the context, so later reads of the table share one
   // variable.
   if (c->sampleTable != 0) {
      return c->sampleTable;
   }
   uint32_t ids[VKR_SAMPLE_POSITION_ENTRIES];
   for (uint32_t i = 0; i < VKR_SAMPLE_POSITION_ENTRIES; i++) {
      ids[i] = SPIRVEmit_ConstantFloat4(&c->emit, VKR_SamplePositions[i][0],
                                        VKR_SamplePositions[i][1], 0.0f, 0.0f);
   }
   const uint32_t f4 = VKR_TransSPIRV_Type(c, SPIRV_CLASS_FLOAT4);
   const uint32_t value = SPIRVEmit_ConstantArray(&c->emit, f4, spv::StorageClassPrivate,
                                                  VKR_SAMPLE_POSITION_ENTRIES, ids);
   // An OpVariable initialiser must have the type its pointer points to, so the array constant and
   // the array pointer are requested with the same element type, length and storage class.
   const uint32_t ptr = SPIRVEmit_ArrayType(&c->emit, f4, 16, VKR_SAMPLE_POSITION_ENTRIES, 0,
                                            spv::StorageClassPrivate);
   c->sampleTable = VKR_TransSPIRV_NewId(c);
   SPIRVEmit_Op4(&c->emit, SPIRV_SECTION_ARRAY_CONSTANTS, spv::OpVariable, ptr, c->sampleTable,
                 spv::StorageClassPrivate, value);
   return c->sampleTable;
}

namespace {

// The sample index: component 0 of the operand, as a signed integer.
bool SampleIndex(VKRTransSPIRVContext *c, uint32_t operand, uint32_t *index)
{
   const uint32_t *t = c->typeOf.Find(operand);
   const uint32_t cls = t == nullptr ? kNoClass : VKR_TransSPIRV_ClassOf(c, *t);
   // An operand with no recorded type, or one of a class from double upwards, cannot be turned
   // into an integer index here and fails the module.
   if (cls == kNoClass || cls >= SPIRV_CLASS_DOUBLE) {
      return VKR_TransSPIRV_Fail(c);
   }
   // Classes of one base type are consecutive, from one to four components, so cls % 4 is the
   // component count less one. SPIRV_CLASS_INT3 is SPIRV_CLASS_INT + 2, and taking away the
   // remainder gives the scalar class again.
   const uint32_t base = cls - cls % 4;
   uint32_t x = VKR_TransSPIRV_Components(cls) > 1 ? VKR_TransSPIRV_EmitExtract(c, base, operand, 0)
                                                   : operand;
   *index =
       base == SPIRV_CLASS_INT
           ? x
           : VKR_TransSPIRV_Unary(c, spv::OpBitcast, VKR_TransSPIRV_Type(c, SPIRV_CLASS_INT), x);
   return true;
}

// Entry n + s of the table when s is below n (unsigned, so a negative index
// fails) and, for counts read from an image, n fits the table; entry 0 else.
bool SamplePosition(VKRTransSPIRVContext *c, uint32_t resultType, uint32_t id, uint32_t n,
                    uint32_t operand, bool checkCount)
{
   uint32_t s = 0;
   if (!SampleIndex(c, operand, &s)) {
      return false;
   }
   const uint32_t intType = VKR_TransSPIRV_Type(c, SPIRV_CLASS_INT);
   const uint32_t boolType = VKR_TransSPIRV_Type(c, SPIRV_CLASS_BOOL);
   // With n = 4 and s = 2 the sum is entry 6, sample 2 of the 4-sample pattern. With s = 4, or s =
   // -1 (4294967295 when compared unsigned), the test fails and entry 0, the centre, is read.
   const uint32_t t = VKR_TransSPIRV_Binary(c, spv::OpIAdd, intType, n, s);
   uint32_t ok = VKR_TransSPIRV_Binary(c, spv::OpULessThan, boolType, s, n);
   // A count known when the variant is made was bounded by the caller. One queried from an image
   // is known only when the shader runs, so the test against 16 goes into the emitted code.
   if (checkCount) {
      const uint32_t fits =
          VKR_TransSPIRV_Binary(c, spv::OpULessThanEqual, boolType, n, VKR_TransSPIRV_Int(c, 16));
      ok = VKR_TransSPIRV_Binary(c, spv::OpLogicalAnd, boolType, ok, fits);
   }
   // The select picks the index before the table is addressed, which keeps the access chain within
   // 0 to 31: the largest sum that passes is 16 + 15.
   uint32_t *w = VKR_TransSPIRV_Code(c, spv::OpSelect, 5);
   const uint32_t i = VKR_TransSPIRV_NewId(c);
   w[0] = intType;
   w[1] = i;
   w[2] = ok;
   w[3] = t;
   w[4] = VKR_TransSPIRV_Int(c, 0);
   const uint32_t p = VKR_TransSPIRV_AccessChain(
       c, VKR_TransSPIRV_PointerType(c, spv::StorageClassPrivate, SPIRV_CLASS_FLOAT4),
       VKR_TransSPIRV_SampleTable(c), &i, 1);
   // The load takes the result id of the lowered instruction, so later instructions that name it
   // need no patching.
   VKR_TransSPIRV_Load(c, resultType, p, id);
   return true;
}

// The re-declared image type of a variable. Null means that the variable is unknown, is no image,
// or has a record index past the type table; most rewrites below then leave their instruction as
// it is.
const SPIRVImageTypeRecord *ImageRecord(VKRTransSPIRVContext *c, const VKRTransSPIRVVar *v)
{
   return v != nullptr && v->image && v->Record() < c->emit.imageTypeCount
              ? &c->emit.imageTypes[v->Record()]
              : nullptr;
}

// Replaces one private extended instruction with ordinary code that defines the same result id.
// Word 1 is the result type, word 2 the result id, word 4 the instruction number, and the operands
// start at word 5; in.count includes the opcode word, hence the separate length check of each case
// with operands.
bool LowerPrivate(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   if (in.count < 5) {
      return VKR_TransSPIRV_Fail(c);
   }
   const uint32_t rt = in.w[1];
   const uint32_t id = in.w[2];
   const SPIRVVariantKey &k = *c->key;
   switch (in.w[4]) {
   // Sample position for the count held in the key. The count is a constant of the variant, so
   // only the index in word 5 is tested at run time.
   case 1: {
      if (in.count < 6) {
         return VKR_TransSPIRV_Fail(c);
      }
      const uint32_t n = k.samplePositionCount;
      // With fewer than two samples the position is the null constant, whatever the index.
      if (n < 2) {
         VKR_TransSPIRV_CopyObject(c, rt, id, VKR_TransSPIRV_Null(c, rt));
         return true;
      }
      // The emitted code does not test this count (checkCount is false below), and above 16 the
      // index could run past the 32 entries.
      VERIFY(n <= 16);
      return SamplePosition(c, rt, id, VKR_TransSPIRV_Int(c, int32_t(n)), in.w[5], false);
   }
   // Sample position of an image: word 5 is the image, word 6 the sample index.
   case 2: {
      if (in.count < 7) {
         return VKR_TransSPIRV_Fail(c);
      }
      const VKRTransSPIRVVar *v = VKR_TransSPIRV_TracedVar(c, in.w[5]);
      const SPIRVImageTypeRecord *rec = ImageRecord(c, v);
      // The image is asked for its count only when it is a bound, multisampled sampled image whose
      // slot is not in samplePosZeroMask. Otherwise the result is null, and no query is emitted
      // against an image that could not answer it.
      if (rec != nullptr && !v->storageImage &&
          VKR_TransSPIRV_Bit128(k.resourceBoundMask, v->slot) &&
          !VKR_TransSPIRV_Bit128(k.samplePosZeroMask, v->slot) && rec->multisampled) {
         const uint32_t d =
             VKR_TransSPIRV_BoundResourceDim(v->targiDim, VKR_TransSPIRV_Bit128(k.msMask, v->slot),
                                             VKR_TransSPIRV_Bit128(k.arrayMask, v->slot));
         if (d == TARGI_DIM_2DMS || d == TARGI_DIM_2DMSARRAY) {
            VKR_TransSPIRV_RequireCapability(c, spv::CapabilityImageQuery);
            uint32_t image = in.w[5];
            // The operand may be a sampled image, while OpImageQuerySamples takes the image alone,
            // so OpImage extracts it first when the types differ.
            if (c->typeOf[image] != rec->imageTypeId) {
               image = VKR_TransSPIRV_Unary(c, spv::OpImage, rec->imageTypeId, image);
            }
            const uint32_t n = VKR_TransSPIRV_Unary(c, spv::OpImageQuerySamples,
                                                    VKR_TransSPIRV_Type(c, SPIRV_CLASS_INT), image);
            return SamplePosition(c, rt, id, n, in.w[6], true);
         }
      }
      VKR_TransSPIRV_CopyObject(c, rt, id, VKR_TransSPIRV_Null(c, rt));
      return true;
   }
   // The rasterizer's sample count is fixed for the variant, so the instruction becomes a copy of
   // a constant.
   case 3:
      VKR_TransSPIRV_CopyObject(c, rt, id, VKR_TransSPIRV_Int(c, int32_t(k.rasterizerSampleCount)));
      return true;
   default:
      // The set is left out of the module: nothing may still name it.
      return VKR_TransSPIRV_Fail(c);
   }
}

// A value of `type` from a scalar of its base class: the scalar in
// component 0, zeros after it.
uint32_t Widen(VKRTransSPIRVContext *c, uint32_t type, uint32_t scalar, uint32_t result)
{
   // The type must have a class of one to four components; the index built-in load, which calls
   // this, has already rejected other types.
   const uint32_t cls = VKR_TransSPIRV_ClassOf(c, type);
   const uint32_t n = VKR_TransSPIRV_Components(cls);
   if (n == 1) {
      VKR_TransSPIRV_CopyObject(c, type, result, scalar);
      return result;
   }
   uint32_t parts[4] = {scalar, 0, 0, 0};
   for (uint32_t i = 1; i < n; i++) {
      parts[i] = SPIRVEmit_ConstantZero(&c->emit, cls - cls % 4);
   }
   return VKR_TransSPIRV_Construct(c, type, parts, n, result);
}

// Index in c->cbs of the constant buffer declared as `var`, or -1 when the variable is not one of
// them.
int32_t ConstantBufferOf(VKRTransSPIRVContext *c, uint32_t var)
{
   for (size_t i = 0; i < c->cbs.size(); i++) {
      if (c->cbs[i].var == var) {
         return int32_t(i);
      }
   }
   return -1;
}

}  // namespace

// Rewrites a load so that the id in word 2 still has the type the shader expects, although the
// variable behind the pointer may have been re-declared. Pointers that are variables are handled
// first, then pointers that RewriteAccessChain recorded in c->chains; what matches no case is
// copied. The first matching case wins, so the order of the tests matters.
bool VKR_TransSPIRV_RewriteLoad(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   if (in.count < 4) {
      return VKR_TransSPIRV_Fail(c);
   }
   const uint32_t rt = in.w[1];
   const uint32_t id = in.w[2];
   const uint32_t ptr = in.w[3];
   const SPIRVVariantKey &k = *c->key;
   const uint32_t rcls = VKR_TransSPIRV_ClassOf(c, rt);
   if (VKRTransSPIRVVar *v = VKR_TransSPIRV_VarOf(c, ptr)) {
      const uint32_t builtIn = VKR_TransSPIRV_BuiltInOf(c, ptr);
      // widenedFrom is the class before widening plus one, which leaves zero to mean that the
      // variable was not widened.
      if (v->widenedFrom != 0) {
         // A read-back of a widened position: its first components.
         const uint32_t cls = v->widenedFrom - 1u;
         if (rcls != cls) {
            return VKR_TransSPIRV_Fail(c);
         }
         const uint32_t full =
             VKR_TransSPIRV_Load(c, VKR_TransSPIRV_Type(c, SPIRV_CLASS_FLOAT4), ptr);
         if (VKR_TransSPIRV_Components(cls) == 1) {
            VKR_TransSPIRV_Binary(c, spv::OpCompositeExtract, rt, full, 0, id);
            return true;
         }
         // For a float2 this is a six-operand shuffle: type, id, the float4 twice, then components
         // 0 and 1. OpVectorShuffle needs two source vectors, so the same one is named twice.
         uint32_t *w =
             VKR_TransSPIRV_Code(c, spv::OpVectorShuffle, 4 + VKR_TransSPIRV_Components(cls));
         w[0] = rt;
         w[1] = id;
         w[2] = full;
         w[3] = full;
         for (uint32_t i = 0; i < VKR_TransSPIRV_Components(cls); i++) {
            w[4 + i] = i;
         }
         // Later rewrites look up the class of their operands in typeOf, so a result written word
         // by word is recorded by hand.
         c->typeOf[id] = rt;
         return true;
      }
      // The point coordinate built-in has two components but may stand in for a wider shader
      // input. It is loaded as a float2 and filled up to (x, y, 0, 1): a float3 load gets (x, y,
      // 0), a float load x alone.
      if (v->storage == spv::StorageClassInput && builtIn == spv::BuiltInPointCoord &&
          VKR_TransSPIRV_IsPixel(c) && k.registerMask != 0) {
         if (rcls == kNoClass || rcls - rcls % 4 != SPIRV_CLASS_FLOAT) {
            return VKR_TransSPIRV_Fail(c);
         }
         const uint32_t p = VKR_TransSPIRV_Load(c, VKR_TransSPIRV_Type(c, SPIRV_CLASS_FLOAT2), ptr);
         uint32_t parts[4] = {VKR_TransSPIRV_EmitExtract(c, SPIRV_CLASS_FLOAT, p, 0),
                              VKR_TransSPIRV_EmitExtract(c, SPIRV_CLASS_FLOAT, p, 1),
                              SPIRVEmit_ConstantFloat(&c->emit, 0.0f),
                              SPIRVEmit_ConstantFloat(&c->emit, 1.0f)};
         if (VKR_TransSPIRV_Components(rcls) == 1) {
            VKR_TransSPIRV_CopyObject(c, rt, id, parts[0]);
         } else {
            VKR_TransSPIRV_Construct(c, rt, parts, VKR_TransSPIRV_Components(rcls), id);
         }
         return true;
      }
      // Index built-ins that were re-declared as uint are loaded as uint, bitcast to the base type
      // of the load and widened. An int4 load of index 7 gives (7, 0, 0, 0).
      if (v->storage == spv::StorageClassInput && v->retyped &&
          VKR_TransSPIRV_IsIndexBuiltIn(builtIn)) {
         // The variable itself must be a plain uint here. Elements of a per-vertex array arrive
         // through an access chain, and a load of the whole array fails.
         if (rcls == kNoClass || rcls >= SPIRV_CLASS_DOUBLE ||
             VKR_TransSPIRV_ClassOf(c, v->pointee) != SPIRV_CLASS_UINT) {
            return VKR_TransSPIRV_Fail(c);
         }
         uint32_t u = VKR_TransSPIRV_Load(c, VKR_TransSPIRV_Type(c, SPIRV_CLASS_UINT), ptr);
         const uint32_t base = rcls - rcls % 4;
         if (base != SPIRV_CLASS_UINT) {
            u = VKR_TransSPIRV_Unary(c, spv::OpBitcast, VKR_TransSPIRV_Type(c, base), u);
         }
         Widen(c, rt, u, id);
         return true;
      }
      if (VKR_TransSPIRV_IsVertex(c) && v->storage == spv::StorageClassInput &&
          builtIn == SPIRV_BUILTIN_NONE) {
         const int32_t L = VKR_TransSPIRV_OutputLocation(c, ptr);
         // The attribute masks are tested by location, so a location outside 0 to 31 skips these
         // cases and the load is copied.
         if (L >= 0 && L < 32) {
            // An attribute that the key does not enable reads as zero in every component, without
            // touching the variable.
            if (((k.enabledAttribMask >> L) & 1) == 0) {
               VKR_TransSPIRV_CopyObject(c, rt, id, VKR_TransSPIRV_Null(c, rt));
               return true;
            }
            // The variable now has the type the key asks for. It is loaded in that type and its
            // bits are reinterpreted as the type the shader declared; no numeric conversion takes
            // place.
            if (v->retyped) {
               if (VKR_TransSPIRV_ClassOf(c, v->pointee) == kNoClass) {
                  return VKR_TransSPIRV_Fail(c);
               }
               const uint32_t t = VKR_TransSPIRV_Load(c, v->pointee, ptr);
               VKR_TransSPIRV_Unary(c, spv::OpBitcast, rt, t, id);
               return true;
            }
            // Component 3 is replaced with one in the base type of the load: 1.0 for a float4, 1
            // for an int4. For a four-component class, rcls - 3 is the scalar class. Narrower
            // loads have no w to replace.
            if (((k.attribWOneMask >> L) & 1) != 0 && rcls != kNoClass &&
                VKR_TransSPIRV_Components(rcls) == 4 && rcls < SPIRV_CLASS_DOUBLE) {
               const uint32_t t = VKR_TransSPIRV_Load(c, rt, ptr);
               uint32_t *w = VKR_TransSPIRV_Code(c, spv::OpCompositeInsert, 5);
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
         // Remembers the variable that the handle came from. OpSampledImage and OpImage hand this
         // entry on to their own results, and the image cases need it to find the declaration.
         c->loaded[id] = ptr;
         // The load of an unbound storage image is left out. Its reads, writes and size or level
         // queries are in turn dropped or answered with null, so they do not need the id.
         if (v->image && v->storageImage && v->unbound) {
            return true;
         }
         if (v->retyped) {
            // Word 1 is the result type, which must follow the re-declared variable.
            VKR_TransSPIRV_EmitReplaced(c, in, 1, v->pointee);
            return true;
         }
      }
      VKR_TransSPIRV_CopyCode(c, in);
      return true;
   }
   const VKRTransSPIRVChain *found = c->chains.Find(ptr);
   if (found != nullptr && found->present) {
      const VKRTransSPIRVChain ch = *found;
      if (ch.kind == CHAIN_INPUT) {
         // For CHAIN_INPUT the index field holds the type id to load with, not an index; the
         // bitcast then gives the type the shader expects.
         const uint32_t t = VKR_TransSPIRV_Load(c, ch.index, ptr);
         VKR_TransSPIRV_Unary(c, spv::OpBitcast, rt, t, id);
         return true;
      }
      if (ch.kind == CHAIN_CB) {
         const VKRTransSPIRVConstantBuffer &cb = c->cbs[ch.cb];
         // In a buffer that is read with a dynamic index, an element at or past the end must read
         // as zero, so the index is compared with the buffer's length n. Buffers outside
         // dynamicCBMask are loaded as they are.
         if (cb.slot >= 0 && ((c->in->dynamicCBMask >> cb.slot) & 1) != 0 && rcls != kNoClass) {
            uint32_t n;
            const int32_t base0 = c->in->bases[SPIRV_BASE_CB_SIZE];
            if (c->hasExtra && base0 >= 0 &&
                uint32_t(base0) + uint32_t(cb.slot) / 4 < c->extra.length) {
               // Four buffer lengths share one vec4 of the extra constants. Slot 6 is found in
               // element base0 + 6 / 4 = base0 + 1, component 6 % 4 = 2.
               const uint32_t idx[2] = {c->extra.zeroId,
                                        VKR_TransSPIRV_Int(c, base0 + cb.slot / 4)};
               const uint32_t p = VKR_TransSPIRV_AccessChain(c, c->extra.elementPointerTypeId,
                                                             c->extra.variableId, idx, 2);
               const uint32_t e =
                   VKR_TransSPIRV_Load(c, VKR_TransSPIRV_Type(c, SPIRV_CLASS_FLOAT4), p);
               const uint32_t x =
                   VKR_TransSPIRV_EmitExtract(c, SPIRV_CLASS_FLOAT, e, uint32_t(cb.slot) % 4);
               // The length is an integer stored in a float component, so its bits are
               // reinterpreted and not converted.
               n = VKR_TransSPIRV_Unary(c, spv::OpBitcast, VKR_TransSPIRV_Type(c, SPIRV_CLASS_INT),
                                        x);
            } else {
               // Without a length in the extra constants, the declared length of the buffer is the
               // limit.
               n = VKR_TransSPIRV_Int(c, int32_t(cb.length));
            }
            const uint32_t value = VKR_TransSPIRV_Load(c, rt, ptr);
            const uint32_t boolType = VKR_TransSPIRV_Type(c, SPIRV_CLASS_BOOL);
            // The comparison is unsigned, so a negative index fails too: with n = 16, an index of
            // -1 counts as 4294967295 and the result is null.
            const uint32_t inside =
                VKR_TransSPIRV_Binary(c, spv::OpULessThan, boolType, ch.index, n);
            uint32_t cond = inside;
            // Before SPIR-V 1.4, OpSelect on vectors needs a bool vector with as many components
            // as the values, so the single test is repeated.
            if (VKR_TransSPIRV_Components(rcls) > 1) {
               const uint32_t parts[4] = {inside, inside, inside, inside};
               cond = VKR_TransSPIRV_Construct(
                   c,
                   VKR_TransSPIRV_Type(c, SPIRV_CLASS_BOOL + VKR_TransSPIRV_Components(rcls) - 1),
                   parts, VKR_TransSPIRV_Components(rcls));
            }
            uint32_t *w = VKR_TransSPIRV_Code(c, spv::OpSelect, 5);
            w[0] = rt;
            w[1] = id;
            w[2] = cond;
            w[3] = value;
            w[4] = VKR_TransSPIRV_Null(c, rt);
            c->typeOf[id] = rt;
            return true;
         }
      }
   }
   VKR_TransSPIRV_CopyCode(c, in);
   return true;
}

namespace {

// Tells whether pixel output stores and chains need any work; when false they take the plain copy
// path.
bool PixelOutputsRewritten(VKRTransSPIRVContext *c)
{
   return VKR_TransSPIRV_IsPixel(c) && (c->retypedOutputs || c->key->alphaReplicateMask != 0);
}

// The output variable behind `id` when its location is 0 to 7, else null. The callers index
// registerTypes and outClass with the location, so they may use it only when the result is not
// null.
VKRTransSPIRVVar *PixelOutput(VKRTransSPIRVContext *c, uint32_t id, int32_t *location)
{
   VKRTransSPIRVVar *v = VKR_TransSPIRV_VarOf(c, id);
   if (v == nullptr || v->storage != spv::StorageClassOutput) {
      return nullptr;
   }
   *location = VKR_TransSPIRV_OutputLocation(c, id);
   return *location >= 0 && *location < 8 ? v : nullptr;
}

// Rewrites a store to match a re-declared output. Split outputs and widened positions are complete
// in themselves and return; a shadowed built-in gets an extra store and then goes on to the normal
// one; pixel outputs may have their value replaced or their store dropped.
bool RewriteStore(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   if (in.count < 3) {
      return VKR_TransSPIRV_Fail(c);
   }
   const uint32_t ptr = in.w[1];
   const uint32_t value = in.w[2];
   if (VKR_TransSPIRV_IsSplitOutput(c, ptr) && VKR_TransSPIRV_VarOf(c, ptr) != nullptr) {
      return VKR_TransSPIRV_StoreSplit(c, in);
   }
   if (const VKRTransSPIRVVar *wv = VKR_TransSPIRV_VarOf(c, ptr);
       wv != nullptr && wv->widenedFrom != 0) {
      // The narrower value fills the float4 from x; the rest are defaults.
      const uint32_t n = VKR_TransSPIRV_Components(wv->widenedFrom - 1u);
      const float defaults[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      uint32_t parts[4];
      // A float2 (x, y) is stored as (x, y, 0, 1). A scalar is used directly, because
      // OpCompositeExtract cannot be applied to it.
      for (uint32_t i = 0; i < 4; i++) {
         parts[i] = i >= n ? SPIRVEmit_ConstantFloat(&c->emit, defaults[i])
                    : n == 1 ? value
                             : VKR_TransSPIRV_EmitExtract(c, SPIRV_CLASS_FLOAT, value, i);
      }
      const uint32_t full =
          VKR_TransSPIRV_Construct(c, VKR_TransSPIRV_Type(c, SPIRV_CLASS_FLOAT4), parts, 4);
      SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_CODE, spv::OpStore, ptr, full);
      return true;
   }
   // This store is added to the one written further down, so the function does not return here.
   const uint32_t *shadow = c->shadowChains.Find(ptr);
   if (shadow != nullptr && *shadow != 0) {
      // The split copy of a built-in component: the built-in is written too.
      VKR_TransSPIRV_EmitReplaced(c, in, 1, *shadow);
   }
   if (PixelOutputsRewritten(c)) {
      const SPIRVVariantKey &k = *c->key;
      int32_t L = -1;
      uint32_t stored = value;
      bool handled = false;
      if (VKRTransSPIRVVar *v = PixelOutput(c, ptr, &L)) {
         handled = true;
         // No target is bound at this location, so the store is left out.
         if (k.registerTypes[L] == SPIRV_REG_ABSENT) {
            return true;
         }
         const uint32_t baseCls = VKR_TransSPIRV_ClassOf(c, v->basePointee);
         // Writes the alpha value to the four components: (r, g, b, a) becomes (a, a, a, a). The
         // shuffle uses the type the shader declared, so it must come before the bitcast below.
         if (((k.alphaReplicateMask >> L) & 1) != 0 && baseCls != kNoClass &&
             VKR_TransSPIRV_Components(baseCls) == 4) {
            const uint32_t id = VKR_TransSPIRV_NewId(c);
            uint32_t *w = VKR_TransSPIRV_Code(c, spv::OpVectorShuffle, 8);
            w[0] = v->basePointee;
            w[1] = id;
            w[2] = stored;
            w[3] = stored;
            w[4] = w[5] = w[6] = w[7] = 3;
            c->typeOf[id] = v->basePointee;
            stored = id;
         }
         // The output was re-declared with the class of its target, so the bits of the value are
         // passed on in that class.
         if (c->outClass[L] != kUnchanged) {
            stored = VKR_TransSPIRV_Unary(c, spv::OpBitcast, VKR_TransSPIRV_Type(c, c->outClass[L]),
                                          stored);
         }
      } else {
         // A store to one component, through a pointer that RewriteAccessChain recorded.
         const VKRTransSPIRVChain *it = c->chains.Find(ptr);
         if (it != nullptr && it->present && it->kind == CHAIN_OUTPUT) {
            handled = true;
            // The chain was recorded only after PixelOutput accepted its base, so the location is
            // again within 0 to 7 and can index the tables.
            L = VKR_TransSPIRV_OutputLocation(c, it->var);
            if (k.registerTypes[L] == SPIRV_REG_ABSENT) {
               return true;
            }
            if (c->outClass[L] != kUnchanged) {
               const uint32_t cls = c->outClass[L];
               // The pointer addresses one component, so the cast goes to the scalar class: cls -
               // cls % 4 turns SPIRV_CLASS_UINT4 into SPIRV_CLASS_UINT. Alpha replication needs
               // nothing here, as the access chain has already changed the component index.
               stored = VKR_TransSPIRV_Unary(c, spv::OpBitcast,
                                             VKR_TransSPIRV_Type(c, cls - cls % 4), stored);
            }
         }
      }
      // Word 2 is the stored value. When it has not changed, the original instruction is copied.
      if (handled && stored != value) {
         VKR_TransSPIRV_EmitReplaced(c, in, 2, stored);
         return true;
      }
   }
   VKR_TransSPIRV_CopyCode(c, in);
   return true;
}

// Re-types an access chain to follow its base variable and records in c->chains what a later load
// or store through the pointer must know, since those see nothing but the pointer id. A chain
// therefore has to pass here before the instructions that use it.
bool RewriteAccessChain(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   if (in.count < 4) {
      return VKR_TransSPIRV_Fail(c);
   }
   const uint32_t rt = in.w[1];
   const uint32_t id = in.w[2];
   const uint32_t base = in.w[3];
   const SPIRVVariantKey &k = *c->key;
   const SPIRVParseIdRecord *rp = VKR_TransSPIRV_Record(c, rt);
   c->typeOf[id] = rt;
   if (VKR_TransSPIRV_IsSplitOutput(c, base) && VKR_TransSPIRV_VarOf(c, base) != nullptr) {
      return VKR_TransSPIRV_ChainSplit(c, in);
   }
   // Uniform chains are copied unchanged. For a float4 or int4 element of a known constant buffer,
   // the last index is recorded, so that RewriteLoad can compare it with the buffer's length.
   if (rp != nullptr && rp->kind == SPIRV_KIND_POINTER && rp->extra == spv::StorageClassUniform &&
       in.count >= 5) {
      const uint32_t cls = VKR_TransSPIRV_ClassOf(c, rp->info);
      const int32_t cb = ConstantBufferOf(c, base);
      if ((cls == SPIRV_CLASS_FLOAT4 || cls == SPIRV_CLASS_INT4) && cb >= 0) {
         c->chains[id] = {CHAIN_CB, base, in.w[in.count - 1], uint32_t(cb), 0, true};
      }
      VKR_TransSPIRV_CopyCode(c, in);
      return true;
   }
   int32_t L = -1;
   if (PixelOutputsRewritten(c) && PixelOutput(c, base, &L) != nullptr && in.count == 5) {
      uint32_t index = in.w[4];
      // A store to one component cannot be shuffled like a whole vector, so the constant indices 0
      // and 3 change places instead. The write of alpha goes to 3 - 3 = 0, and the write of x to 3
      // - 0 = 3, where it cannot overwrite alpha. Other indices stay as they are.
      if (((k.alphaReplicateMask >> L) & 1) != 0) {
         bool known = false;
         const uint32_t value = VKR_TransSPIRV_ConstantValue(c, index, &known);
         const SPIRVParseConstant *kc = SPIRVParse_Constant(&c->parse, index);
         if (known && (value == 0 || value == 3)) {
            // The new index keeps the signedness of the old constant.
            index = SPIRVEmit_ConstantScalar(&c->emit, kc->kind, 3 - value);
         }
      }
      c->chains[id] = {CHAIN_OUTPUT, base, 0, 0, 0, true};
      uint32_t type = rt;
      // The pointer must name the component type of the re-declared output. An absent target keeps
      // the old type, and stores through the pointer are dropped.
      if (c->outClass[L] != kUnchanged && k.registerTypes[L] != SPIRV_REG_ABSENT) {
         const uint32_t cls = c->outClass[L];
         type = VKR_TransSPIRV_OutputPointerType(c, cls - cls % 4);
      }
      uint32_t *w = VKR_TransSPIRV_Code(c, in.op, 4);
      w[0] = type;
      w[1] = id;
      w[2] = base;
      w[3] = index;
      // Replaces the type noted at the top of the function, which no longer holds when the output
      // was re-declared.
      c->typeOf[id] = type;
      return true;
   }
   VKRTransSPIRVVar *bv = VKR_TransSPIRV_VarOf(c, base);
   if (bv != nullptr) {
      bv->chained = true;
   }
   if (bv != nullptr && bv->storage == spv::StorageClassInput && bv->retyped &&
       VKR_TransSPIRV_IsIndexBuiltIn(VKR_TransSPIRV_BuiltInOf(c, base))) {
      // An element of a retyped per-vertex index array: read as uint.
      const uint32_t ocls = rp != nullptr ? VKR_TransSPIRV_ClassOf(c, rp->info) : kNoClass;
      // The chain must have one index and lead to a scalar, and the variable must be an array,
      // which is why its pointee may not have a class of its own.
      if (in.count != 5 || ocls == kNoClass || ocls >= SPIRV_CLASS_DOUBLE ||
          VKR_TransSPIRV_Components(ocls) != 1 ||
          VKR_TransSPIRV_ClassOf(c, bv->pointee) != kNoClass) {
         return VKR_TransSPIRV_Fail(c);
      }
      // The third field is the type that RewriteLoad loads with before it bitcasts to the type the
      // shader asked for.
      c->chains[id] = {CHAIN_INPUT, base,     VKR_TransSPIRV_Type(c, SPIRV_CLASS_UINT),
                       0,           rp->info, true};
      VKR_TransSPIRV_EmitReplaced(c, in, 1, VKR_TransSPIRV_InputPointerType(c, SPIRV_CLASS_UINT));
      return true;
   }
   if (VKR_TransSPIRV_IsVertex(c) && bv != nullptr && bv->storage == spv::StorageClassInput &&
       bv->retyped && VKR_TransSPIRV_BuiltInOf(c, base) == SPIRV_BUILTIN_NONE) {
      const uint32_t ocls = rp != nullptr ? VKR_TransSPIRV_ClassOf(c, rp->info) : kNoClass;
      uint32_t vcls = VKR_TransSPIRV_ClassOf(c, bv->pointee);
      // A pointee without a class may be an array of attributes; the class of its elements is used
      // then.
      if (vcls == kNoClass) {
         const SPIRVParseIdRecord *a = VKR_TransSPIRV_Record(c, bv->pointee);
         vcls = a != nullptr && a->kind == SPIRV_KIND_ARRAY ? SPIRVParse_ArrayElementKind(a->info)
                                                            : kNoClass;
      }
      if (ocls == kNoClass || vcls >= SPIRV_CLASS_DOUBLE || ocls >= SPIRV_CLASS_DOUBLE) {
         return VKR_TransSPIRV_Fail(c);
      }
      // Takes the base type from the variable and the component count from the pointer. When the
      // variable became an int4, a chain to a float gives SPIRV_CLASS_INT + 1 - 1, an int, and a
      // chain to a float4 gives an int4.
      const uint32_t ncls = (vcls - vcls % 4) + VKR_TransSPIRV_Components(ocls) - 1;
      const uint32_t type = VKR_TransSPIRV_InputPointerType(c, ncls);
      c->chains[id] = {CHAIN_INPUT, base, VKR_TransSPIRV_Type(c, ncls), 0, rp->info, true};
      VKR_TransSPIRV_EmitReplaced(c, in, 1, type);
      return true;
   }
   // A pointer into a counter is traced back to its variable through c->loaded. When the counter
   // is unbound the chain is left out, since the atomics on it are dropped or answered with null.
   if (rt == c->counterPointer && rt != 0 && bv != nullptr && bv->counter) {
      c->loaded[id] = base;
      if (bv->unbound) {
         return true;
      }
   }
   VKR_TransSPIRV_CopyCode(c, in);
   return true;
}

}  // namespace

// Adds the slice offset of a 3D storage image view to z of the coordinate at word `coordAt` and
// emits the instruction with it. Unlike elsewhere in the body pass, false is no failure: nothing
// has been emitted, and the caller must write the instruction itself. After true it must not write
// it again.
bool VKR_TransSPIRV_OffsetSlice3D(VKRTransSPIRVContext *c, const VKRTransSPIRVVar *v,
                                  const VKRTransSPIRVInst &in, uint32_t coordAt)
{
   const SPIRVVariantKey &k = *c->key;
   const int32_t base2 = c->in->bases[SPIRV_BASE_UAV_SLICE];
   if (v == nullptr || !v->storageImage || v->targiDim != TARGI_DIM_3D ||
       ((k.uavSliceMask >> v->slot) & 1) == 0 || base2 < 0 || !c->hasExtra || coordAt >= in.count) {
      return false;
   }
   // The offsets are packed, one element for each set bit of the mask, so the element is the
   // number of set bits below the slot. With mask 1011 in binary and slot 3, the lower bits are
   // 011, two are set, and the offset is at base2 + 2.
   const uint32_t below = uint32_t(std::popcount(k.uavSliceMask & ((uint64_t(1) << v->slot) - 1)));
   const uint32_t element = uint32_t(base2) + below;
   if (element >= c->extra.length) {
      return false;
   }
   const uint32_t coord = in.w[coordAt];
   const uint32_t cc = VKR_TransSPIRV_ClassOf(c, c->typeOf[coord]);
   // Other coordinate types have no integer z to move, so the instruction is left to the caller.
   if (cc != SPIRV_CLASS_INT3 && cc != SPIRV_CLASS_UINT3) {
      return false;
   }
   const uint32_t idx[2] = {c->extra.zeroId, VKR_TransSPIRV_Int(c, int32_t(element))};
   const uint32_t p =
       VKR_TransSPIRV_AccessChain(c, c->extra.elementPointerTypeId, c->extra.variableId, idx, 2);
   const uint32_t e = VKR_TransSPIRV_Load(c, VKR_TransSPIRV_Type(c, SPIRV_CLASS_FLOAT4), p);
   // The offset is an integer held as bits in component x of a float4.
   const uint32_t s =
       VKR_TransSPIRV_Unary(c, spv::OpBitcast, VKR_TransSPIRV_Type(c, SPIRV_CLASS_INT4), e);
   const uint32_t ci = cc == SPIRV_CLASS_INT3
                           ? coord
                           : VKR_TransSPIRV_Unary(c, spv::OpBitcast,
                                                  VKR_TransSPIRV_Type(c, SPIRV_CLASS_INT3), coord);
   uint32_t parts[3] = {VKR_TransSPIRV_EmitExtract(c, SPIRV_CLASS_INT, ci, 0),
                        VKR_TransSPIRV_EmitExtract(c, SPIRV_CLASS_INT, ci, 1),
                        VKR_TransSPIRV_EmitExtract(c, SPIRV_CLASS_INT, ci, 2)};
   // With an offset of 5, a coordinate of (10, 20, 2) becomes (10, 20, 7).
   parts[2] = VKR_TransSPIRV_Binary(c, spv::OpIAdd, VKR_TransSPIRV_Type(c, SPIRV_CLASS_INT),
                                    parts[2], VKR_TransSPIRV_EmitExtract(c, SPIRV_CLASS_INT, s, 0));
   const uint32_t nc =
       VKR_TransSPIRV_Construct(c, VKR_TransSPIRV_Type(c, SPIRV_CLASS_INT3), parts, 3);
   VKR_TransSPIRV_EmitReplaced(c, in, coordAt, nc);
   return true;
}

namespace {

// Image operands after word `at`: {mask bit, first word, word count}.
struct Operands {
   // The mask word as the instruction has it, zero when it has none.
   uint32_t mask;
   // A row is filled in only when its bit is set in the mask; the other rows hold no value and
   // must not be read.
   uint32_t words[8][2];  // start, count per bit
};

// Finds the words that belong to each image operand. They follow the mask in the order of its
// bits: with the mask at word 5 holding Lod (bit 1) and Sample (bit 6), Lod is word 6 and Sample
// word 7. False means that the instruction is too short for its mask or sets a bit above 7.
bool ReadOperands(const VKRTransSPIRVInst &in, uint32_t at, Operands *o)
{
   o->mask = 0;
   // The mask is optional, and an instruction without one simply has no operands.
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
   // The start positions were taken before they were compared with the length, so the caller must
   // not use them when this is false.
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
   // The layer is one more component: a 2D array needs 3, a cube array 4.
   return n + rec->arrayed;
}

// The coordinate at word `at` with the components the bound view needs (a
// declaration made arrayed by its view reads layer 0); 0 when it already
// has them.
uint32_t WidenCoordinate(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in, uint32_t at,
                         const SPIRVImageTypeRecord *rec)
{
   if (rec == nullptr || at >= in.count) {
      return 0;
   }
   const uint32_t coord = in.w[at];
   const uint32_t cc = VKR_TransSPIRV_ClassOf(c, c->typeOf[coord]);
   const uint32_t need = CoordinateComponents(rec);
   // Coordinates are never narrowed: one with enough components is left as it is.
   if (cc == kNoClass || cc >= SPIRV_CLASS_DOUBLE || VKR_TransSPIRV_Components(cc) >= need ||
       need > 4) {
      return 0;
   }
   const uint32_t base = cc - cc % 4;
   uint32_t parts[4];
   // For a view that became a 2D array, (x, y) turns into (x, y, 0). The zero has the base type of
   // the coordinate, so this works for float sampling and for integer fetches.
   for (uint32_t i = 0; i < need; i++) {
      parts[i] =
          i < VKR_TransSPIRV_Components(cc)
              ? (VKR_TransSPIRV_Components(cc) == 1 ? coord
                                                    : VKR_TransSPIRV_EmitExtract(c, base, coord, i))
              : SPIRVEmit_ConstantZero(&c->emit, base);
   }
   return VKR_TransSPIRV_Construct(c, VKR_TransSPIRV_Type(c, base + need - 1), parts, need);
}

// Copies `in`, with the coordinate at word `at` widened when needed.
void CopyWithCoordinate(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in, uint32_t at,
                        const SPIRVImageTypeRecord *rec)
{
   const uint32_t wide = WidenCoordinate(c, in, at, rec);
   if (wide != 0) {
      VKR_TransSPIRV_EmitReplaced(c, in, at, wide);
   } else {
      VKR_TransSPIRV_CopyCode(c, in);
   }
}

// Makes a fetch fit the image type as re-declared. A multisampled image needs the Sample operand
// and takes no Lod, while other images take no Sample, so a change of view type means that the
// operand list is rebuilt.
bool RewriteFetch(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   if (in.count < 5) {
      return VKR_TransSPIRV_Fail(c);
   }
   const VKRTransSPIRVVar *v = VKR_TransSPIRV_TracedVar(c, in.w[3]);
   // A storage image has no level or sample choice to repair; only its slice may need an offset.
   if (v != nullptr && v->storageImage) {
      if (!VKR_TransSPIRV_OffsetSlice3D(c, v, in, 4)) {
         VKR_TransSPIRV_CopyCode(c, in);
      }
      return true;
   }
   const SPIRVImageTypeRecord *rec = ImageRecord(c, v);
   Operands o;
   if (rec == nullptr || !ReadOperands(in, 5, &o)) {
      // Operands that cannot be read fail the module only when the image is known. A fetch from an
      // unknown image is copied without looking at them.
      if (rec != nullptr) {
         return VKR_TransSPIRV_Fail(c);
      }
      VKR_TransSPIRV_CopyCode(c, in);
      return true;
   }
   uint32_t mask = o.mask;
   uint32_t lod = 0;
   uint32_t sample = 0;
   // The level is dropped, and sample 0 is read unless the shader already named a sample.
   if (rec->multisampled) {
      mask &= ~uint32_t(spv::ImageOperandsLodMask);
      if ((mask & spv::ImageOperandsSampleMask) == 0) {
         mask |= spv::ImageOperandsSampleMask;
         sample = VKR_TransSPIRV_Int(c, 0);
      }
   } else if ((mask & spv::ImageOperandsSampleMask) != 0) {
      mask &= ~uint32_t(spv::ImageOperandsSampleMask);
      if (rec->dim != spv::DimBuffer && (mask & spv::ImageOperandsLodMask) == 0) {
         mask |= spv::ImageOperandsLodMask;
         lod = VKR_TransSPIRV_Int(c, 0);
      }
   }
   const uint32_t wide = WidenCoordinate(c, in, 4, rec);
   if (mask == o.mask) {
      if (wide != 0) {
         VKR_TransSPIRV_EmitReplaced(c, in, 4, wide);
      } else {
         VKR_TransSPIRV_CopyCode(c, in);
      }
      return true;
   }
   // Words 1 to 4 without the opcode word, so the coordinate, word 4 of the instruction, is w[3]
   // here.
   std::vector<uint32_t> w(in.w + 1, in.w + 5);
   if (wide != 0) {
      w[3] = wide;
   }
   // When the last operand was removed, the mask word is left out as well.
   if (mask != 0) {
      w.push_back(mask);
   }
   // The operands must follow in the order of the mask bits, so an added one is inserted at its
   // place. A mask of Sample alone on a 2D view becomes a mask of Lod alone, followed by the
   // constant 0.
   for (uint32_t b = 0; b < 8; b++) {
      if (((mask >> b) & 1) == 0) {
         continue;
      }
      if (((o.mask >> b) & 1) != 0) {
         w.insert(w.end(), in.w + o.words[b][0], in.w + o.words[b][0] + o.words[b][1]);
      } else {
         // Lod (bit 1) and Sample (bit 6) are the only bits the code above can add.
         w.push_back(b == 1 ? lod : sample);
      }
   }
   uint32_t *out = VKR_TransSPIRV_Code(c, in.op, uint32_t(w.size()));
   memcpy(out, w.data(), w.size() * 4);
   VKR_TransSPIRV_NoteType(c, in);
   return true;
}

// Sampling a texture whose bound view is multisampled: sample 0 of the
// texel under the coordinate.
bool SampleMultisampled(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in,
                        const SPIRVImageTypeRecord *rec, uint32_t image)
{
   const uint32_t coord = in.w[4];
   const uint32_t cc = VKR_TransSPIRV_ClassOf(c, c->typeOf[coord]);
   // The coordinate must be float: it is normalised and gets multiplied by the size of the image.
   if (cc == kNoClass || cc > SPIRV_CLASS_FLOAT4) {
      return VKR_TransSPIRV_Fail(c);
   }
   VKR_TransSPIRV_RequireCapability(c, spv::CapabilityImageQuery);
   const uint32_t m = VKR_TransSPIRV_Components(cc);
   // An arrayed image reports width, height and layers, so the size query must have three
   // components.
   const uint32_t n = rec->arrayed ? 3 : 2;
   const uint32_t size = VKR_TransSPIRV_Unary(
       c, spv::OpImageQuerySize, VKR_TransSPIRV_Type(c, SPIRV_CLASS_INT + n - 1), image);
   const uint32_t one = VKR_TransSPIRV_Int(c, 1);
   // Only x and y are normalised. A layer is multiplied by one: on a 1280 x 720 image, (0.5, 0.25,
   // 2) becomes (640, 180, 2).
   uint32_t scale[4] = {VKR_TransSPIRV_EmitExtract(c, SPIRV_CLASS_INT, size, 0),
                        VKR_TransSPIRV_EmitExtract(c, SPIRV_CLASS_INT, size, 1), one, one};
   uint32_t f = coord;
   if (m > 1) {
      const uint32_t s =
          VKR_TransSPIRV_Construct(c, VKR_TransSPIRV_Type(c, SPIRV_CLASS_INT + m - 1), scale, m);
      const uint32_t sf =
          VKR_TransSPIRV_Unary(c, spv::OpConvertSToF, VKR_TransSPIRV_Type(c, cc), s);
      f = VKR_TransSPIRV_Binary(c, spv::OpFMul, VKR_TransSPIRV_Type(c, cc), sf, coord);
   } else {
      f = VKR_TransSPIRV_Binary(
          c, spv::OpFMul, VKR_TransSPIRV_Type(c, cc),
          VKR_TransSPIRV_Unary(c, spv::OpConvertSToF, VKR_TransSPIRV_Type(c, cc), scale[0]), coord);
   }
   // OpConvertFToS rounds toward zero, so 640.7 is texel 640.
   const uint32_t ic = VKR_TransSPIRV_Unary(c, spv::OpConvertFToS,
                                            VKR_TransSPIRV_Type(c, SPIRV_CLASS_INT + m - 1), f);
   uint32_t parts[3];
   // The fetch takes exactly n components: a missing one becomes 0, and any beyond n are ignored.
   for (uint32_t i = 0; i < n; i++) {
      parts[i] = i < m ? (m == 1 ? ic : VKR_TransSPIRV_EmitExtract(c, SPIRV_CLASS_INT, ic, i))
                       : VKR_TransSPIRV_Int(c, 0);
   }
   const uint32_t at =
       VKR_TransSPIRV_Construct(c, VKR_TransSPIRV_Type(c, SPIRV_CLASS_INT + n - 1), parts, n);
   // The image operands of the sampling instruction, such as a bias or a level, do not apply to a
   // multisampled fetch and are left out.
   uint32_t *w = VKR_TransSPIRV_Code(c, spv::OpImageFetch, 6);
   w[0] = in.w[1];
   w[1] = in.w[2];
   w[2] = image;
   w[3] = at;
   w[4] = spv::ImageOperandsSampleMask;
   w[5] = VKR_TransSPIRV_Int(c, 0);
   c->typeOf[in.w[2]] = in.w[1];
   return true;
}

// The number of components of a size query depends on the image as re-declared, which may differ
// from what the shader expects. The query is emitted with the type the image needs, and its result
// is then cut or filled up to the type of the original instruction.
bool RewriteQuerySize(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   if (in.count < 4 || (in.op == spv::OpImageQuerySizeLod && in.count < 5)) {
      return VKR_TransSPIRV_Fail(c);
   }
   const uint32_t rt = in.w[1];
   const uint32_t id = in.w[2];
   const VKRTransSPIRVVar *v = VKR_TransSPIRV_TracedVar(c, in.w[3]);
   // An unbound storage image has size zero.
   if (v != nullptr && v->storageImage && v->unbound) {
      VKR_TransSPIRV_CopyObject(c, rt, id, VKR_TransSPIRV_Null(c, rt));
      return true;
   }
   const SPIRVImageTypeRecord *rec = ImageRecord(c, v);
   const uint32_t rcls = VKR_TransSPIRV_ClassOf(c, rt);
   if (rec == nullptr || rcls == kNoClass || rcls < SPIRV_CLASS_INT || rcls > SPIRV_CLASS_UINT4) {
      VKR_TransSPIRV_CopyCode(c, in);
      return true;
   }
   // The size of a cube has two components, unlike its coordinate with three. The layer count is
   // added after the switch.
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
   // Multisampled images are queried without a level. Other sampled images need one, so a plain
   // query of them gets level 0 below; storage images and buffers keep the plain form.
   if (rec->multisampled) {
      op = spv::OpImageQuerySize;
   } else if (op == spv::OpImageQuerySize && rec->sampled && rec->dim != spv::DimBuffer) {
      op = spv::OpImageQuerySizeLod;
   }
   // When the types agree, the query can define the original id itself; otherwise it gets a new
   // id, and the code below defines the original one.
   const uint32_t q = vcls == rcls ? id : VKR_TransSPIRV_NewId(c);
   if (op == spv::OpImageQuerySizeLod) {
      SPIRVEmit_Op4(&c->emit, SPIRV_SECTION_CODE, op, VKR_TransSPIRV_Type(c, vcls), q, in.w[3],
                    in.op == spv::OpImageQuerySizeLod ? in.w[4] : VKR_TransSPIRV_Int(c, 0));
   } else {
      SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_CODE, op, VKR_TransSPIRV_Type(c, vcls), q, in.w[3]);
   }
   c->typeOf[q] = VKR_TransSPIRV_Type(c, vcls);
   if (q == id) {
      return true;
   }
   const uint32_t bn = VKR_TransSPIRV_Components(rcls);
   // A shader that expects an int2 from a view that became a 2D array gets components 0 and 1 of
   // the int3, and the layer count is dropped.
   if (n > bn) {
      if (bn == 1) {
         VKR_TransSPIRV_Binary(c, spv::OpCompositeExtract, rt, q, 0, id);
      } else {
         uint32_t *w = VKR_TransSPIRV_Code(c, spv::OpVectorShuffle, 4 + bn);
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
      // The opposite case: an int3 result from a plain 2D view is (width, height, 0).
      uint32_t parts[4];
      for (uint32_t i = 0; i < bn; i++) {
         parts[i] = i < n ? (n == 1 ? q : VKR_TransSPIRV_EmitExtract(c, base, q, i))
                          : SPIRVEmit_ConstantZero(&c->emit, base);
      }
      VKR_TransSPIRV_Construct(c, rt, parts, bn, id);
   }
   return true;
}

// Atomics that have a result and their pointer in word 3. OpAtomicStore has neither and gets its
// own case in the switch. The range test relies on the consecutive opcode numbers from
// OpAtomicIIncrement to OpAtomicXor.
bool IsAtomic(uint32_t op)
{
   return op == spv::OpAtomicLoad || op == spv::OpAtomicExchange ||
          op == spv::OpAtomicCompareExchange ||
          (op >= spv::OpAtomicIIncrement && op <= spv::OpAtomicXor);
}

// The caller must have checked that pointSizeVar is not zero.
void StorePointSizeOne(VKRTransSPIRVContext *c)
{
   uint32_t *w = VKR_TransSPIRV_Code(c, spv::OpStore, 2);
   w[0] = c->pointSizeVar;
   w[1] = SPIRVEmit_ConstantFloat(&c->emit, 1.0f);
}

}  // namespace

// The stream that is rasterized: the capture's, else stream 0 (4 or
// above: none).
uint32_t VKR_TransSPIRV_RasterizedStream(VKRTransSPIRVContext *c)
{
   const SPIRVStreamOutLinkage *so = c->key->linkage;
   return c->key->streamOutCount != 0 && so != nullptr ? so->rasterizedStream : 0;
}

namespace {

// Outputs are undefined after a vertex is emitted: a widened position
// takes its defaults again, for writes of its first components only.
bool EmitAndResetWidened(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in, uint32_t stream)
{
   // Repeats are written before the emit, because the vertex takes the outputs as they stand at
   // that moment. The defaults follow it, ready for the next vertex.
   VKR_TransSPIRV_CopyRepeats(c, stream);
   VKR_TransSPIRV_CopyCode(c, in);
   for (uint32_t id : c->widenedPositions) {
      SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_CODE, spv::OpStore, id,
                    SPIRVEmit_ConstantFloat4(&c->emit, 0.0f, 0.0f, 0.0f, 1.0f));
   }
   return true;
}

}  // namespace

namespace {

// The opcodes the body pass may rewrite: every case of the switch in
// VKR_TransSPIRV_RewriteBody (an op given a case there is listed here too).
// The atomics are rewritten as well (IsAtomic).
constexpr uint32_t kRewrittenBodyOps[] = {
   spv::OpFunction, spv::OpReturn, spv::OpEmitVertex, spv::OpEmitStreamVertex, spv::OpExtInst,
   spv::OpLoad, spv::OpStore, spv::OpAccessChain, spv::OpInBoundsAccessChain, spv::OpSampledImage,
   spv::OpImage, spv::OpImageSampleImplicitLod, spv::OpImageSampleExplicitLod,
   spv::OpImageSampleDrefImplicitLod, spv::OpImageSampleDrefExplicitLod, spv::OpImageGather,
   spv::OpImageDrefGather, spv::OpImageQueryLod, spv::OpImageFetch, spv::OpImageTexelPointer,
   spv::OpImageRead, spv::OpImageWrite, spv::OpImageQuerySizeLod, spv::OpImageQuerySize,
   spv::OpImageQueryLevels, spv::OpImageQuerySamples, spv::OpAtomicStore,
};

// True marks an opcode that VKR_TransSPIRV_RewriteBody would merely copy. The table starts with
// everything but the atomics set and then clears the listed opcodes, so a case missing from the
// list would be marked as plain although the switch handles it.
std::array<bool, kPlainBodyOps> PlainBodyOpTable()
{
   std::array<bool, kPlainBodyOps> t{};
   for (uint32_t op = 0; op < kPlainBodyOps; op++) {
      t[op] = !IsAtomic(op);
   }
   for (uint32_t op : kRewrittenBodyOps) {
      // Opcodes from kPlainBodyOps upwards have no entry in the table.
      if (op < kPlainBodyOps) {
         t[op] = false;
      }
   }
   return t;
}

}  // namespace

const std::array<bool, kPlainBodyOps> kPlainBodyOpTable = PlainBodyOpTable();

// Handles one body instruction. A case that returns has written, or deliberately left out, its own
// code; one that breaks lets the original be copied at the end. Instructions must come in module
// order, since the entry function flag, c->loaded, c->chains and c->msImages are set by earlier
// instructions for later ones. False means that the module cannot be specialised.
bool VKR_TransSPIRV_RewriteBody(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   // A new case is added to kRewrittenBodyOps too.
   switch (in.op) {
   case spv::OpFunction:
      // Returns of helper functions must not write the final outputs, so the flag follows the
      // function being read.
      c->inEntryFunction = in.count >= 3 && in.w[2] == c->entryFunction;
      break;
   case spv::OpReturn:
      // The store goes in front of each return of the entry function, the last point at which a
      // vertex shader can write its outputs.
      if (c->pointSizeVar != 0 && c->inEntryFunction && VKR_TransSPIRV_IsVertex(c)) {
         StorePointSizeOne(c);
      }
      // A geometry shader hands over its outputs when it emits a vertex, so its repeats are
      // written there and not at the return.
      if (c->inEntryFunction && c->in->stage != TARGI_SHADER_GEOM) {
         VKR_TransSPIRV_CopyRepeats(c, 0);
      }
      break;
   case spv::OpEmitVertex:
      // OpEmitVertex emits to stream 0, so the size is needed only when that stream is rasterized.
      if (c->pointSizeVar != 0 && VKR_TransSPIRV_RasterizedStream(c) == 0) {
         StorePointSizeOne(c);
      }
      return EmitAndResetWidened(c, in, 0);
   case spv::OpEmitStreamVertex: {
      bool known = false;
      const uint32_t stream = in.count >= 2 ? VKR_TransSPIRV_ConstantValue(c, in.w[1], &known) : 0;
      if (c->pointSizeVar != 0 && known && stream == VKR_TransSPIRV_RasterizedStream(c)) {
         StorePointSizeOne(c);
      }
      // Valid streams are 0 to 3, so 4 stands for a stream that could not be read as a constant.
      return EmitAndResetWidened(c, in, known ? stream : 4);
   }
   case spv::OpExtInst:
      // Instructions of other sets, such as the GLSL ones, are copied.
      if (in.count >= 5 && c->privateSet != 0 && in.w[3] == c->privateSet) {
         return LowerPrivate(c, in);
      }
      break;
   case spv::OpLoad: return VKR_TransSPIRV_RewriteLoad(c, in);
   case spv::OpStore: return RewriteStore(c, in);
   case spv::OpAccessChain:
   case spv::OpInBoundsAccessChain: return RewriteAccessChain(c, in);
   case spv::OpSampledImage: {
      if (in.count < 5) {
         return VKR_TransSPIRV_Fail(c);
      }
      const VKRTransSPIRVVar *v = VKR_TransSPIRV_TracedVar(c, in.w[3]);
      const SPIRVImageTypeRecord *rec = ImageRecord(c, v);
      if (rec == nullptr) {
         break;
      }
      // Hands the origin of the image on to the combined id, so that the sampling cases can trace
      // it to the variable.
      c->loaded[in.w[2]] = c->loaded[in.w[3]];
      if (rec->multisampled) {
         // No sampled image of a multisampled view: its samples become
         // fetches of the image itself.
         c->typeOf[in.w[2]] = c->typeOf[in.w[3]];
         // OpImageSampleImplicitLod and OpImageSampleExplicitLod look up this entry and turn into
         // fetches from the image id kept here.
         c->msImages[in.w[2]] = in.w[3];
         return true;
      }
      // The image type has no sampled form declared, so there is no valid result type for the
      // combination.
      if (rec->sampledImageTypeId == 0) {
         return VKR_TransSPIRV_Fail(c);
      }
      if (in.w[1] != rec->sampledImageTypeId) {
         VKR_TransSPIRV_EmitReplaced(c, in, 1, rec->sampledImageTypeId);
         return true;
      }
      break;
   }
   case spv::OpImage: {
      if (in.count < 4) {
         return VKR_TransSPIRV_Fail(c);
      }
      const VKRTransSPIRVVar *v = VKR_TransSPIRV_TracedVar(c, in.w[3]);
      const SPIRVImageTypeRecord *rec = ImageRecord(c, v);
      if (rec == nullptr) {
         break;
      }
      c->loaded[in.w[2]] = c->loaded[in.w[3]];
      VKR_TransSPIRV_EmitReplaced(c, in, 1, rec->imageTypeId);
      return true;
   }
   case spv::OpImageSampleImplicitLod:
   case spv::OpImageSampleExplicitLod: {
      if (in.count < 5) {
         return VKR_TransSPIRV_Fail(c);
      }
      const uint32_t *ms = c->msImages.Find(in.w[3]);
      if (ms != nullptr && *ms != 0) {
         return SampleMultisampled(c, in, ImageRecord(c, VKR_TransSPIRV_TracedVar(c, in.w[3])),
                                   *ms);
      }
      CopyWithCoordinate(c, in, 4, ImageRecord(c, VKR_TransSPIRV_TracedVar(c, in.w[3])));
      return true;
   }
   case spv::OpImageSampleDrefImplicitLod:
   case spv::OpImageSampleDrefExplicitLod:
   case spv::OpImageGather:
   case spv::OpImageDrefGather:
   case spv::OpImageQueryLod:
      if (in.count < 5) {
         return VKR_TransSPIRV_Fail(c);
      }
      // The coordinate at word 4 is the one operand that may need more components; what follows it
      // is copied.
      CopyWithCoordinate(c, in, 4, ImageRecord(c, VKR_TransSPIRV_TracedVar(c, in.w[3])));
      return true;
   case spv::OpImageFetch: return RewriteFetch(c, in);
   case spv::OpImageTexelPointer: {
      if (in.count < 6) {
         return VKR_TransSPIRV_Fail(c);
      }
      // Word 3 is the image variable itself and not a loaded handle. Recording it lets an atomic
      // on this pointer find the variable later.
      c->loaded[in.w[2]] = in.w[3];
      c->typeOf[in.w[2]] = in.w[1];
      const VKRTransSPIRVVar *v = VKR_TransSPIRV_VarOf(c, in.w[3]);
      // The atomics on this pointer are dropped or answered with null, so the pointer is not
      // needed.
      if (v != nullptr && v->storageImage && v->unbound) {
         return true;
      }
      if (VKR_TransSPIRV_OffsetSlice3D(c, v, in, 4)) {
         return true;
      }
      CopyWithCoordinate(c, in, 4, ImageRecord(c, v));
      return true;
   }
   case spv::OpImageRead: {
      if (in.count < 5) {
         return VKR_TransSPIRV_Fail(c);
      }
      const VKRTransSPIRVVar *v = VKR_TransSPIRV_TracedVar(c, in.w[3]);
      // Reading an unbound storage image gives zero.
      if (v != nullptr && v->storageImage && v->unbound) {
         VKR_TransSPIRV_CopyObject(c, in.w[1], in.w[2], VKR_TransSPIRV_Null(c, in.w[1]));
         return true;
      }
      if (VKR_TransSPIRV_OffsetSlice3D(c, v, in, 4)) {
         return true;
      }
      CopyWithCoordinate(c, in, 4, ImageRecord(c, v));
      return true;
   }
   case spv::OpImageWrite: {
      if (in.count < 4) {
         return VKR_TransSPIRV_Fail(c);
      }
      // A write has no result, so the image is word 1 and the coordinate word 2, not 3 and 4 as
      // for a read.
      const VKRTransSPIRVVar *v = VKR_TransSPIRV_TracedVar(c, in.w[1]);
      if (v != nullptr && v->storageImage && v->unbound) {
         return true;
      }
      if (VKR_TransSPIRV_OffsetSlice3D(c, v, in, 2)) {
         return true;
      }
      CopyWithCoordinate(c, in, 2, ImageRecord(c, v));
      return true;
   }
   case spv::OpImageQuerySizeLod:
   case spv::OpImageQuerySize: return RewriteQuerySize(c, in);
   case spv::OpImageQueryLevels: {
      if (in.count < 4) {
         return VKR_TransSPIRV_Fail(c);
      }
      const VKRTransSPIRVVar *v = VKR_TransSPIRV_TracedVar(c, in.w[3]);
      if (v != nullptr && v->storageImage && v->unbound) {
         VKR_TransSPIRV_CopyObject(c, in.w[1], in.w[2], VKR_TransSPIRV_Null(c, in.w[1]));
         return true;
      }
      break;
   }
   case spv::OpImageQuerySamples: {
      if (in.count < 4) {
         return VKR_TransSPIRV_Fail(c);
      }
      const SPIRVImageTypeRecord *rec = ImageRecord(c, VKR_TransSPIRV_TracedVar(c, in.w[3]));
      const uint32_t cls = VKR_TransSPIRV_ClassOf(c, in.w[1]);
      // OpImageQuerySamples is valid on multisampled images only. When the view is not
      // multisampled, the answer is the constant 1.
      if (rec != nullptr && !rec->multisampled &&
          (cls == SPIRV_CLASS_INT || cls == SPIRV_CLASS_UINT)) {
         VKR_TransSPIRV_CopyObject(c, in.w[1], in.w[2], SPIRVEmit_ConstantScalar(&c->emit, cls, 1));
         return true;
      }
      break;
   }
   case spv::OpAtomicStore: {
      if (in.count < 5) {
         return VKR_TransSPIRV_Fail(c);
      }
      const VKRTransSPIRVVar *v = VKR_TransSPIRV_TracedVar(c, in.w[1]);
      // A store has no result to replace, so for an unbound image or counter it just disappears.
      if (v != nullptr && v->unbound && (v->storageImage || v->counter)) {
         return true;
      }
      break;
   }
   default:
      if (IsAtomic(in.op)) {
         if (in.count < 4) {
            return VKR_TransSPIRV_Fail(c);
         }
         const VKRTransSPIRVVar *v = VKR_TransSPIRV_TracedVar(c, in.w[3]);
         // The result of an atomic on an unbound image or counter is used by later code, so its id
         // must still be defined; it becomes zero.
         if (v != nullptr && v->unbound && (v->storageImage || v->counter)) {
            VKR_TransSPIRV_CopyObject(c, in.w[1], in.w[2], VKR_TransSPIRV_Null(c, in.w[1]));
            return true;
         }
      }
      break;
   }
   VKR_TransSPIRV_CopyCode(c, in);
   return true;
}
