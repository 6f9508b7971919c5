// SPIR-V builder: base types, array, struct and image types, constant buffers.
#include <spirv/unified1/spirv.hpp>

#include <cstring>

#include "public/spirvEmit.h"

namespace {

// Makes room for one more record at index `count`. Growing may move the array, so a pointer to a
// record must be taken after this call and not kept across the next one.
template <typename T>
void GrowRecords(T **records, uint32_t count, uint32_t *capacity)
{
   if (count < *capacity) {
      return;
   }
   // The capacity goes 0, 8, 16 and so on; stopping at 1 << 20 keeps the doubling well inside 32
   // bits.
   VERIFY(*capacity < (1u << 20));
   uint32_t cap = *capacity ? *capacity * 2 : 8;
   *records = static_cast<T *>(QELMM_SafeRealloc(QELMM_POOL_SHIM3DEMIT, *records, cap * sizeof(T)));
   // Clears just the added tail: going from 8 to 16 zeroes records 8 to 15 and leaves the first
   // eight as they were.
   std::memset(*records + *capacity, 0, (cap - *capacity) * sizeof(T));
   *capacity = cap;
}

// Zero means that the class has no id yet. An id already stored is kept, so code that reserved one
// early refers to the same type that is declared later.
uint32_t TakeTypeId(SPIRVEmitContext *ctx, uint32_t typeClass)
{
   if (ctx->typeIds[typeClass] == 0) {
      ctx->typeIds[typeClass] = SPIRVEmit_NewId(ctx);
   }
   return ctx->typeIds[typeClass];
}

// The map is optional; with null nothing is recorded. The entry has the layout the parser uses for
// its own ids, with info and extra left zero.
void Record(HashMap *idMap, uint32_t id, uint32_t typeClass)
{
   if (idMap != nullptr) {
      const SPIRVParseIdRecord rec = {typeClass, 0, 0};
      VERIFY(HashMap_Put(idMap, &id, &rec));
   }
}

}  // namespace

// Call once per module: the declarations are written unconditionally, and a second call would
// define the same ids again. Scalars come first because a vector declaration must follow the
// scalar it names.
void SPIRVEmit_DeclareBaseTypes(SPIRVEmitContext *ctx, bool declare64, HashMap *idMap)
{
   constexpr uint32_t s = SPIRV_SECTION_BASE_TYPES;
   uint32_t id = TakeTypeId(ctx, SPIRV_CLASS_BOOL);
   SPIRVEmit_Op1(ctx, s, spv::OpTypeBool, id);
   Record(idMap, id, SPIRV_CLASS_BOOL);
   id = TakeTypeId(ctx, SPIRV_CLASS_FLOAT);
   SPIRVEmit_Op2(ctx, s, spv::OpTypeFloat, id, 32);
   Record(idMap, id, SPIRV_CLASS_FLOAT);
   id = TakeTypeId(ctx, SPIRV_CLASS_INT);
   // The last operand is the signedness: 1 here for signed, 0 for the unsigned type below.
   SPIRVEmit_Op3(ctx, s, spv::OpTypeInt, id, 32, 1);
   Record(idMap, id, SPIRV_CLASS_INT);
   id = TakeTypeId(ctx, SPIRV_CLASS_UINT);
   SPIRVEmit_Op3(ctx, s, spv::OpTypeInt, id, 32, 0);
   Record(idMap, id, SPIRV_CLASS_UINT);
   // A 64-bit scalar exists only when its caller reserved the id.
   if (declare64 && ctx->typeIds[SPIRV_CLASS_DOUBLE] != 0) {
      SPIRVEmit_Op2(ctx, s, spv::OpTypeFloat, ctx->typeIds[SPIRV_CLASS_DOUBLE], 64);
      Record(idMap, ctx->typeIds[SPIRV_CLASS_DOUBLE], SPIRV_CLASS_DOUBLE);
   }
   if (declare64 && ctx->typeIds[SPIRV_CLASS_UINT64] != 0) {
      SPIRVEmit_Op3(ctx, s, spv::OpTypeInt, ctx->typeIds[SPIRV_CLASS_UINT64], 64, 0);
      Record(idMap, ctx->typeIds[SPIRV_CLASS_UINT64], SPIRV_CLASS_UINT64);
   }
   // Classes lie in groups of four: the scalar at `base`, then its vectors of 2, 3 and 4
   // components. With n = 3 the vector's class is base + 2. Reordering the class constants would
   // break this loop.
   for (uint32_t base = 0; base < SPIRV_CLASS_COUNT; base += 4) {
      uint32_t scalar = ctx->typeIds[base];
      // No scalar id, as for a 64-bit class that was not reserved, means no vectors of it either.
      if (scalar == 0) {
         continue;
      }
      for (uint32_t n = 2; n <= 4; n++) {
         uint32_t vec = TakeTypeId(ctx, base + n - 1);
         SPIRVEmit_Op3(ctx, s, spv::OpTypeVector, vec, scalar, n);
         Record(idMap, vec, base + n - 1);
      }
   }
}

// Returns the existing record when all five properties match, otherwise declares the type and adds
// one. The pointer leads into a growing array, so use it before asking for another array type.
const SPIRVArrayTypeRecord *SPIRVEmit_ArrayTypeRecord(SPIRVEmitContext *ctx,
                                                      uint32_t elementTypeId, uint32_t stride,
                                                      uint32_t length, uint32_t secondLength,
                                                      uint32_t storageClass)
{
   ASSERT(elementTypeId != 0 && length != 0);
   for (uint32_t i = 0; i < ctx->arrayTypeCount; i++) {
      const SPIRVArrayTypeRecord *r = &ctx->arrayTypes[i];
      if (r->elementTypeId == elementTypeId && r->stride == stride && r->length == length &&
          r->secondLength == secondLength && r->storageClass == storageClass) {
         return r;
      }
   }
   uint32_t arrayId = SPIRVEmit_NewId(ctx);
   // OpTypeArray takes its length as the id of a constant, not as a literal, so the constant is
   // obtained before the type that names it is written.
   uint32_t lengthId = SPIRVEmit_ConstantInt(ctx, static_cast<int32_t>(length));
   SPIRVEmit_Op3(ctx, SPIRV_SECTION_GLOBALS, spv::OpTypeArray, arrayId, elementTypeId, lengthId);
   // A stride of 0 means no explicit layout, and no ArrayStride decoration is written.
   if (stride != 0) {
      SPIRVEmit_Op3(ctx, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, arrayId,
                    spv::DecorationArrayStride, stride);
   }
   // `secondLength` is the outer dimension: length 4 with secondLength 3 gives an array of 3
   // arrays of 4 elements. The inner type is written first because the outer one refers to it.
   if (secondLength != 0) {
      uint32_t outerId = SPIRVEmit_NewId(ctx);
      uint32_t secondId = SPIRVEmit_ConstantInt(ctx, static_cast<int32_t>(secondLength));
      SPIRVEmit_Op3(ctx, SPIRV_SECTION_GLOBALS, spv::OpTypeArray, outerId, arrayId, secondId);
      arrayId = outerId;
   }
   uint32_t resultId = arrayId;
   // Uniform and PushConstant arrays are returned as the bare type, to become a member of a block
   // struct, as SPIRVEmit_DeclareConstantBuffer does. Other storage classes get a pointer type for
   // declaring a variable directly.
   if (storageClass != spv::StorageClassUniform && storageClass != spv::StorageClassPushConstant) {
      resultId = SPIRVEmit_NewId(ctx);
      SPIRVEmit_Op3(ctx, SPIRV_SECTION_GLOBALS, spv::OpTypePointer, resultId, storageClass, arrayId);
   }
   GrowRecords(&ctx->arrayTypes, ctx->arrayTypeCount, &ctx->arrayTypeCapacity);
   SPIRVArrayTypeRecord *r = &ctx->arrayTypes[ctx->arrayTypeCount++];
   *r = SPIRVArrayTypeRecord{arrayId, resultId, elementTypeId, stride, length, secondLength,
                             storageClass};
   return r;
}

// The result is an array type for Uniform and PushConstant and a pointer type for other storage
// classes; a caller that needs both ids takes the record instead.
uint32_t SPIRVEmit_ArrayType(SPIRVEmitContext *ctx, uint32_t elementTypeId, uint32_t stride,
                             uint32_t length, uint32_t secondLength, uint32_t storageClass)
{
   return SPIRVEmit_ArrayTypeRecord(ctx, elementTypeId, stride, length, secondLength, storageClass)
      ->resultId;
}

// Makes a new type on each call, even for equal members, so decorations put on one struct, such as
// Block or Offset, don't reach another.
uint32_t SPIRVEmit_TypeStruct(SPIRVEmitContext *ctx, uint32_t section, uint32_t count,
                              const uint32_t *memberTypeIds)
{
   // The word count of an instruction has 16 bits, and two of its words go to the opcode and the
   // result id.
   VERIFY(count < 0xFFFF - 2);
   uint32_t id = SPIRVEmit_NewId(ctx);
   // Written in place: a struct may have more members than the scratch holds.
   uint32_t *w = SPIRVEmit_AppendInstruction(ctx, section, spv::OpTypeStruct, count + 1);
   w[0] = id;
   // With no members `memberTypeIds` isn't read, so it may be null.
   if (count != 0) {
      std::memcpy(w + 1, memberTypeIds, size_t(count) * 4);
   }
   return id;
}

// Returns an index into ctx->imageTypes, not a type id; the index stays good when the array grows.
// Equal requests share one entry, because SPIR-V forbids declaring the same image type twice.
uint32_t SPIRVEmit_DeclareImageType(SPIRVEmitContext *ctx, uint32_t dim, uint32_t imageFormat,
                                    bool arrayed, uint32_t componentClass, bool multisampled,
                                    bool sampled)
{
   if (dim > spv::DimBuffer) {
      NOT_IMPLEMENTED();
   }
   VERIFY(componentClass == SPIRV_CLASS_FLOAT || componentClass == SPIRV_CLASS_INT ||
          componentClass == SPIRV_CLASS_UINT);
   for (uint32_t i = 0; i < ctx->imageTypeCount; i++) {
      const SPIRVImageTypeRecord *r = &ctx->imageTypes[i];
      if (r->dim == dim && r->imageFormat == imageFormat && r->arrayed == arrayed &&
          r->componentClass == componentClass && r->multisampled == multisampled &&
          r->sampled == sampled) {
         return i;
      }
   }
   ASSERT(ctx->typeIds[componentClass] != 0);
   // Index 255 is the "not found" answer of SPIRVEmit_FindImageType.
   VERIFY(ctx->imageTypeCount < 255);
   GrowRecords(&ctx->imageTypes, ctx->imageTypeCount, &ctx->imageTypeCapacity);
   uint32_t index = ctx->imageTypeCount++;
   SPIRVImageTypeRecord *r = &ctx->imageTypes[index];
   std::memset(r, 0, sizeof *r);
   r->dim = dim;
   r->imageFormat = imageFormat;
   r->arrayed = arrayed;
   r->componentClass = static_cast<uint8_t>(componentClass);
   r->multisampled = multisampled;
   r->sampled = sampled;
   constexpr uint32_t s = SPIRV_SECTION_GLOBALS;
   r->imageTypeId = SPIRVEmit_NewId(ctx);
   uint32_t *w = SPIRVEmit_AppendInstruction(ctx, s, spv::OpTypeImage, 8);
   w[0] = r->imageTypeId;
   w[1] = ctx->typeIds[componentClass];
   w[2] = dim;
   w[3] = 2;  // depth not known
   w[4] = arrayed;
   w[5] = multisampled;
   // SPIR-V's Sampled operand: 1 for an image used with a sampler, 2 for a storage image.
   w[6] = sampled ? 1 : 2;
   w[7] = imageFormat;
   r->imagePointerId = SPIRVEmit_NewId(ctx);
   SPIRVEmit_Op3(ctx, s, spv::OpTypePointer, r->imagePointerId, spv::StorageClassUniformConstant,
                 r->imageTypeId);
   // A buffer image isn't combined with a sampler and neither is a storage image, so for these
   // both sampled-image ids stay 0 from the memset above.
   if (sampled && dim != spv::DimBuffer) {
      r->sampledImageTypeId = SPIRVEmit_NewId(ctx);
      SPIRVEmit_Op2(ctx, s, spv::OpTypeSampledImage, r->sampledImageTypeId, r->imageTypeId);
      r->sampledImagePointerId = SPIRVEmit_NewId(ctx);
      SPIRVEmit_Op3(ctx, s, spv::OpTypePointer, r->sampledImagePointerId,
                    spv::StorageClassUniformConstant, r->sampledImageTypeId);
   }
   return index;
}

// The reverse of SPIRVEmit_DeclareImageType: from type id to index, with 255 when the id isn't a
// declared image type.
uint32_t SPIRVEmit_FindImageType(const SPIRVEmitContext *ctx, uint32_t imageTypeId)
{
   for (uint32_t i = 0; i < ctx->imageTypeCount; i++) {
      if (ctx->imageTypes[i].imageTypeId == imageTypeId) {
         return i;
      }
   }
   return 255;
}

// Builds the chain a uniform block needs: element array, struct around it, pointer to the struct,
// variable. The base types must be declared first, since the element type comes from ctx->typeIds.
// Earlier contents of `cb` are overwritten.
void SPIRVEmit_DeclareConstantBuffer(SPIRVEmitContext *ctx, SPIRVConstantBuffer *cb,
                                     const char *name, uint32_t elementClass,
                                     uint32_t elementPointerTypeId, uint32_t slot,
                                     uint32_t length, uint32_t descriptorSet, uint32_t binding)
{
   ASSERT(name != nullptr);
   (void)name;
   VERIFY(elementClass == SPIRV_CLASS_FLOAT4 || elementClass == SPIRV_CLASS_INT4);
   VERIFY(length != 0);
   std::memset(cb, 0, sizeof *cb);
   cb->length = length;
   cb->zeroId = SPIRVEmit_ConstantInt(ctx, 0);
   cb->elementTypeId = ctx->typeIds[elementClass];
   ASSERT(cb->elementTypeId != 0);
   // The stride is 16 because an element is four 32-bit components: length 4 covers 64 bytes. For
   // Uniform the call returns the array type itself, and buffers of equal element class and length
   // share it.
   cb->arrayTypeId =
      SPIRVEmit_ArrayType(ctx, cb->elementTypeId, 16, length, 0, spv::StorageClassUniform);
   // The struct is new for each buffer, so its decorations are written once per struct id even
   // when the array type is shared.
   cb->structTypeId = SPIRVEmit_TypeStruct(ctx, SPIRV_SECTION_GLOBALS, 1, &cb->arrayTypeId);
   SPIRVEmit_Op4(ctx, SPIRV_SECTION_ANNOTATIONS, spv::OpMemberDecorate, cb->structTypeId, 0,
                 spv::DecorationOffset, 0);
   SPIRVEmit_Op2(ctx, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, cb->structTypeId,
                 spv::DecorationBlock);
   cb->pointerTypeId = SPIRVEmit_NewId(ctx);
   SPIRVEmit_Op3(ctx, SPIRV_SECTION_GLOBALS, spv::OpTypePointer, cb->pointerTypeId,
                 spv::StorageClassUniform, cb->structTypeId);
   cb->variableId = SPIRVEmit_NewId(ctx);
   SPIRVEmit_Op3(ctx, SPIRV_SECTION_GLOBALS, spv::OpVariable, cb->pointerTypeId, cb->variableId,
                 spv::StorageClassUniform);
   // The caller supplies this pointer type; it is stored and not declared here.
   cb->elementPointerTypeId = elementPointerTypeId;
   cb->slot = slot;
   SPIRVEmit_Op3(ctx, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, cb->variableId,
                 spv::DecorationDescriptorSet, descriptorSet);
   SPIRVEmit_Op3(ctx, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, cb->variableId,
                 spv::DecorationBinding, binding);
}
