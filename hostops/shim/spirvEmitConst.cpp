// SPIR-V builder: deduplicated constants and the storage-image format table.
#include <spirv/unified1/spirv.hpp>

#include <cstdlib>
#include <cstring>

#include "public/spirvEmit.h"

namespace {

// Identity of a constant: equal keys share one id. The class is part of it, so int 1 and uint 1
// stay separate constants.
struct ConstantKey {
   uint32_t words[6];  // class, 0, value words 0..3, unused words 0
};

// `count` is at most 4. The words left at zero matter, because SameKey compares all six and
// SmallScalar requires the upper value words to be 0.
ConstantKey MakeKey(uint32_t typeClass, const uint32_t *value, uint32_t count)
{
   ConstantKey key = {};
   key.words[0] = typeClass;
   for (uint32_t i = 0; i < count; i++) {
      key.words[2 + i] = value[i];
   }
   return key;
}

// `capacity` must be a power of two for the mask to work; tables start at 64 and double.
uint32_t Home(const ConstantKey &key, uint32_t capacity)
{
   // Three independent products of the key words (word 1 is always 0).
   const uint64_t a = key.words[0] | uint64_t(key.words[2]) << 32;
   const uint64_t b = key.words[3] | uint64_t(key.words[4]) << 32;
   uint64_t h = a * 0x9E3779B97F4A7C15ull ^ b * 0xC2B2AE3D27D4EB4Full ^
                key.words[5] * 0x165667B19E3779F9ull;
   // The first value word is in the upper half of `a`, so it changes only the top 32 bits of that
   // product. This fold brings them down to the bits the mask keeps; without it, all 32-bit
   // scalars of one class would start at the same slot.
   h ^= h >> 32;
   h ^= h >> 15;
   return uint32_t(h) & (capacity - 1);
}

// The differences are ORed together, so the result is 0 only when all six words match.
bool SameKey(const uint32_t *a, const uint32_t *b)
{
   return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]) | (a[4] ^ b[4]) |
           (a[5] ^ b[5])) == 0;
}

// The slot holding `key`, or the free slot where it goes.
SPIRVConstantSlot *Probe(const SPIRVConstantTable &t, const ConstantKey &key)
{
   // Linear probing with wraparound. It ends because the table is at most 3/4 full, and it needs a
   // nonzero capacity. Entries are never removed singly, so a free slot proves the key is absent.
   for (uint32_t i = Home(key, t.capacity);; i = (i + 1) & (t.capacity - 1)) {
      SPIRVConstantSlot *s = &t.slots[i];
      if (s->id == 0 || SameKey(s->key, key.words)) {
         return s;
      }
   }
}

// The memo slot of a small scalar key, or null.
uint32_t *SmallScalar(SPIRVConstantTable *t, const ConstantKey &key)
{
   const uint32_t cls = key.words[0];
   // The test is on raw bits, so for floats it admits 0.0f (bits 0) but not -0.0f, whose sign bit
   // makes the word large.
   if ((cls == SPIRV_CLASS_FLOAT || cls == SPIRV_CLASS_INT || cls == SPIRV_CLASS_UINT) &&
       key.words[2] < SPIRV_SMALL_SCALARS && (key.words[3] | key.words[4] | key.words[5]) == 0) {
      // Scalar classes are four apart, so dividing by 4 gives the row: float, class 0, uses row 0.
      return &t->smallScalars[cls / 4][key.words[2]];
   }
   return nullptr;
}

bool FindConstant(const SPIRVEmitContext *ctx, const ConstantKey &key, uint32_t *id)
{
   // Also keeps Probe away from a table that has no slots yet.
   if (ctx->constants.count == 0) {
      return false;
   }
   // For a small scalar the memo alone decides, since KeepConstant writes it along with the table;
   // 0 means not made yet. The cast is only for sharing SmallScalar, and nothing is written
   // through it.
   if (const uint32_t *small = SmallScalar(const_cast<SPIRVConstantTable *>(&ctx->constants), key)) {
      *id = *small;
      return *small != 0;
   }
   const SPIRVConstantSlot *s = Probe(ctx->constants, key);
   if (s->id == 0) {
      return false;
   }
   *id = s->id;
   return true;
}

// `capacity` must be a power of two with room for the present entries. Each entry is probed again,
// because its home depends on the capacity.
void Rehash(SPIRVConstantTable *t, uint32_t capacity)
{
   // calloc leaves every id at 0, which is how Probe recognizes a free slot.
   auto *slots = static_cast<SPIRVConstantSlot *>(std::calloc(capacity, sizeof(SPIRVConstantSlot)));
   VERIFY(slots != nullptr);
   SPIRVConstantTable grown{};
   grown.slots = slots;
   grown.capacity = capacity;
   for (uint32_t i = 0; i < t->capacity; i++) {
      if (t->slots[i].id != 0) {
         ConstantKey key;
         std::memcpy(key.words, t->slots[i].key, sizeof key.words);
         *Probe(grown, key) = t->slots[i];
      }
   }
   std::free(t->slots);
   t->slots = slots;
   t->capacity = capacity;  // the count and the small scalars stay
}

// Records `key` (a key already there takes the new id).
void KeepConstant(SPIRVEmitContext *ctx, const ConstantKey &key, uint32_t id)
{
   VERIFY(id != 0);
   SPIRVConstantTable *t = &ctx->constants;
   // At most 3/4 full.
   if ((t->count + 1) * 4 > t->capacity * 3) {
      // Capacity therefore stops at 0x40000000, where the 32-bit products in the load test still
      // fit.
      VERIFY(t->capacity < 0x40000000u);
      Rehash(t, t->capacity == 0 ? 64 : t->capacity * 2);
   }
   // Probed after the possible Rehash, which frees the old slots.
   SPIRVConstantSlot *s = Probe(*t, key);
   // Only a new key raises the count; replacing an id does not.
   if (s->id == 0) {
      std::memcpy(s->key, key.words, sizeof key.words);
      t->count++;
   }
   s->id = id;
   if (uint32_t *small = SmallScalar(t, key)) {
      *small = id;
   }
}

// The type must have been declared before a constant of its class is requested; it is not created
// here.
uint32_t TypeOf(const SPIRVEmitContext *ctx, uint32_t typeClass)
{
   uint32_t type = ctx->typeIds[typeClass];
   ASSERT(type != 0);
   return type;
}

// A 64-bit scalar of class 12 or 16: value words low first.
uint32_t Constant64(SPIRVEmitContext *ctx, uint32_t typeClass, uint64_t bits)
{
   // The double 1.0 has bits 0x3FF0000000000000 and becomes the words 0 and 0x3FF00000, the order
   // OpConstant needs.
   const uint32_t value[2] = {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
   ConstantKey key = MakeKey(typeClass, value, 2);
   uint32_t id;
   if (FindConstant(ctx, key, &id)) {
      return id;
   }
   id = SPIRVEmit_NewId(ctx);
   SPIRVEmit_Op4(ctx, SPIRV_SECTION_CONSTANTS, spv::OpConstant, TypeOf(ctx, typeClass), id,
                 value[0], value[1]);
   KeepConstant(ctx, key, id);
   return id;
}

// The component ids must be complete before the call: creating one appends to this same section,
// and SPIR-V needs constituents defined before the composite.
void Composite(SPIRVEmitContext *ctx, uint32_t typeClass, uint32_t id, const uint32_t *components,
               uint32_t count)
{
   uint32_t *w =
      SPIRVEmit_AppendInstruction(ctx, SPIRV_SECTION_CONSTANTS, spv::OpConstantComposite, count + 2);
   w[0] = TypeOf(ctx, typeClass);
   w[1] = id;
   std::memcpy(w + 2, components, count * 4);
}

// Float vectors: the composite's id first, then the components last first.
uint32_t FloatVector(SPIRVEmitContext *ctx, const float *v, uint32_t count)
{
   uint32_t bits[4];
   std::memcpy(bits, v, count * 4);
   // Float vector classes are the component count minus one, so a float2 has class 1. `count` is 2
   // to 4.
   ConstantKey key = MakeKey(count - 1, bits, count);
   uint32_t id;
   if (FindConstant(ctx, key, &id)) {
      return id;
   }
   // Taking the id first affects numbering only; the composite is still written after its
   // components. If ids run upward from 10, a new float2(1, 2) gets 10, its y gets 11 and its x
   // gets 12.
   id = SPIRVEmit_NewId(ctx);
   uint32_t components[4];
   // Decrementing in the condition lets the unsigned index reach 0 and stop. Equal components
   // resolve to one shared scalar id.
   for (uint32_t i = count; i-- > 0;) {
      components[i] = SPIRVEmit_ConstantScalar(ctx, SPIRV_CLASS_FLOAT, bits[i]);
   }
   Composite(ctx, count - 1, id, components, count);
   KeepConstant(ctx, key, id);
   return id;
}

// Two-component 64-bit vectors (13 double2, 17 uint64x2), same order.
uint32_t Vector64x2(SPIRVEmitContext *ctx, uint32_t typeClass, uint64_t x, uint64_t y)
{
   const uint32_t value[4] = {static_cast<uint32_t>(x), static_cast<uint32_t>(x >> 32),
                              static_cast<uint32_t>(y), static_cast<uint32_t>(y >> 32)};
   ConstantKey key = MakeKey(typeClass, value, 4);
   uint32_t id;
   if (FindConstant(ctx, key, &id)) {
      return id;
   }
   id = SPIRVEmit_NewId(ctx);
   uint32_t components[2];
   // `typeClass - 1` is the matching scalar class, 13 to 12 or 17 to 16. y comes before x to keep
   // the last-first numbering.
   components[1] = Constant64(ctx, typeClass - 1, y);
   components[0] = Constant64(ctx, typeClass - 1, x);
   Composite(ctx, typeClass, id, components, 2);
   KeepConstant(ctx, key, id);
   return id;
}

uint64_t DoubleBits(double d)
{
   uint64_t bits;
   std::memcpy(&bits, &d, sizeof bits);
   return bits;
}

}  // namespace

// Returns the existing id for a known class and word; otherwise emits an OpConstant and records it
// under its key. The other 32-bit scalar and vector helpers end up here for their scalars.
uint32_t SPIRVEmit_ConstantScalar(SPIRVEmitContext *ctx, uint32_t typeClass, uint32_t word)
{
   VERIFY(typeClass == SPIRV_CLASS_FLOAT || typeClass == SPIRV_CLASS_INT ||
          typeClass == SPIRV_CLASS_UINT);
   if (word < SPIRV_SMALL_SCALARS) {
      // Most requests: the memo holds the table's id (0 when not yet made).
      const uint32_t small = ctx->constants.smallScalars[typeClass / 4][word];
      if (small != 0) {
         return small;
      }
   }
   ConstantKey key = MakeKey(typeClass, &word, 1);
   uint32_t id;
   if (FindConstant(ctx, key, &id)) {
      return id;
   }
   id = SPIRVEmit_NewId(ctx);
   SPIRVEmit_Op3(ctx, SPIRV_SECTION_CONSTANTS, spv::OpConstant, TypeOf(ctx, typeClass), id, word);
   KeepConstant(ctx, key, id);
   return id;
}

// Floats are compared by bit pattern: 0.0f and -0.0f are different constants, while a NaN matches
// another with the same bits.
uint32_t SPIRVEmit_ConstantFloat(SPIRVEmitContext *ctx, float value)
{
   uint32_t bits;
   std::memcpy(&bits, &value, 4);
   return SPIRVEmit_ConstantScalar(ctx, SPIRV_CLASS_FLOAT, bits);
}

// -1 is stored as 0xFFFFFFFF under the int class, apart from the uint constant with the same word.
uint32_t SPIRVEmit_ConstantInt(SPIRVEmitContext *ctx, int32_t value)
{
   return SPIRVEmit_ConstantScalar(ctx, SPIRV_CLASS_INT, static_cast<uint32_t>(value));
}

uint32_t SPIRVEmit_ConstantUint(SPIRVEmitContext *ctx, uint32_t value)
{
   return SPIRVEmit_ConstantScalar(ctx, SPIRV_CLASS_UINT, value);
}

uint32_t SPIRVEmit_ConstantDouble(SPIRVEmitContext *ctx, double value)
{
   return Constant64(ctx, SPIRV_CLASS_DOUBLE, DoubleBits(value));
}

uint32_t SPIRVEmit_ConstantUint64(SPIRVEmitContext *ctx, uint64_t value)
{
   return Constant64(ctx, SPIRV_CLASS_UINT64, value);
}

uint32_t SPIRVEmit_ConstantVector(SPIRVEmitContext *ctx, uint32_t typeClass,
                                  const uint32_t words[4])
{
   // The low two bits of a 32-bit class hold the component count minus one, so 0 there means a
   // scalar, which belongs in ConstantScalar.
   if ((typeClass & 3) == 0) {
      NOT_REACHED();
   }
   // The 64-bit vector classes also have nonzero low bits, so they are stopped here; their
   // components need two words each.
   VERIFY(typeClass <= SPIRV_CLASS_UINT4);
   uint32_t count = (typeClass & 3) + 1;
   ConstantKey key = MakeKey(typeClass, words, count);
   uint32_t id;
   if (FindConstant(ctx, key, &id)) {
      return id;
   }
   uint32_t components[4];
   // Components are numbered first and in order, unlike in FloatVector. Both build the same key,
   // so a float vector made by one is found by the other and keeps its first id.
   for (uint32_t i = 0; i < count; i++) {
      // Clearing the low two bits gives the scalar class: class 3, a float4, becomes class 0.
      components[i] = SPIRVEmit_ConstantScalar(ctx, typeClass & ~3u, words[i]);
   }
   id = SPIRVEmit_NewId(ctx);
   Composite(ctx, typeClass, id, components, count);
   KeepConstant(ctx, key, id);
   return id;
}

uint32_t SPIRVEmit_ConstantFloat2(SPIRVEmitContext *ctx, float x, float y)
{
   const float v[2] = {x, y};
   return FloatVector(ctx, v, 2);
}

uint32_t SPIRVEmit_ConstantFloat3(SPIRVEmitContext *ctx, float x, float y, float z)
{
   const float v[3] = {x, y, z};
   return FloatVector(ctx, v, 3);
}

uint32_t SPIRVEmit_ConstantFloat4(SPIRVEmitContext *ctx, float x, float y, float z, float w)
{
   const float v[4] = {x, y, z, w};
   return FloatVector(ctx, v, 4);
}

uint32_t SPIRVEmit_ConstantInt2(SPIRVEmitContext *ctx, int32_t x, int32_t y)
{
   // A two-component class reads just the first two words; the zeros fill the four-word parameter.
   const uint32_t v[4] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0};
   return SPIRVEmit_ConstantVector(ctx, SPIRV_CLASS_INT2, v);
}

uint32_t SPIRVEmit_ConstantInt4(SPIRVEmitContext *ctx, int32_t x, int32_t y, int32_t z, int32_t w)
{
   const uint32_t v[4] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                          static_cast<uint32_t>(z), static_cast<uint32_t>(w)};
   return SPIRVEmit_ConstantVector(ctx, SPIRV_CLASS_INT4, v);
}

uint32_t SPIRVEmit_ConstantDouble2(SPIRVEmitContext *ctx, double x, double y)
{
   return Vector64x2(ctx, SPIRV_CLASS_DOUBLE2, DoubleBits(x), DoubleBits(y));
}

uint32_t SPIRVEmit_ConstantUint64x2(SPIRVEmitContext *ctx, uint64_t x, uint64_t y)
{
   return Vector64x2(ctx, SPIRV_CLASS_UINT64X2, x, y);
}

uint32_t SPIRVEmit_ConstantZero(SPIRVEmitContext *ctx, uint32_t typeClass)
{
   static const uint32_t zero[4] = {};
   switch (typeClass) {
   case SPIRV_CLASS_FLOAT:
   case SPIRV_CLASS_INT:
   case SPIRV_CLASS_UINT:
      return SPIRVEmit_ConstantScalar(ctx, typeClass, 0);
   case SPIRV_CLASS_DOUBLE:
      return SPIRVEmit_ConstantDouble(ctx, 0.0);
   case SPIRV_CLASS_DOUBLE2:
      return SPIRVEmit_ConstantDouble2(ctx, 0.0, 0.0);
   default:
      // The scalar classes up to double have their own cases, so what passes this test is a 32-bit
      // vector, for which zero bits mean zero in float and integer alike.
      if (typeClass > SPIRV_CLASS_DOUBLE2) {
         NOT_IMPLEMENTED();
      }
      return SPIRVEmit_ConstantVector(ctx, typeClass, zero);
   }
}

// Covers only the classes listed. Floats go through a typed helper because the integer word 1 is
// not the bit pattern of 1.0f.
uint32_t SPIRVEmit_ConstantOne(SPIRVEmitContext *ctx, uint32_t typeClass)
{
   switch (typeClass) {
   case SPIRV_CLASS_FLOAT:
      return SPIRVEmit_ConstantFloat(ctx, 1.0f);
   case SPIRV_CLASS_FLOAT4:
      return SPIRVEmit_ConstantFloat4(ctx, 1.0f, 1.0f, 1.0f, 1.0f);
   case SPIRV_CLASS_INT:
   case SPIRV_CLASS_UINT:
      return SPIRVEmit_ConstantScalar(ctx, typeClass, 1);
   case SPIRV_CLASS_INT4:
   case SPIRV_CLASS_UINT4: {
      static const uint32_t one[4] = {1, 1, 1, 1};
      return SPIRVEmit_ConstantVector(ctx, typeClass, one);
   }
   case SPIRV_CLASS_DOUBLE:
      return SPIRVEmit_ConstantDouble(ctx, 1.0);
   case SPIRV_CLASS_DOUBLE2:
      return SPIRVEmit_ConstantDouble2(ctx, 1.0, 1.0);
   default:
      NOT_IMPLEMENTED();
   }
}

// Not deduplicated: each call emits a new composite, even for identical contents, and the result
// is not entered in the constant table.
uint32_t SPIRVEmit_ConstantArray(SPIRVEmitContext *ctx, uint32_t elementTypeId,
                                 uint32_t storageClass, uint32_t count,
                                 const uint32_t *constituentIds)
{
   // The instruction has count + 3 words and its length field has 16 bits. The largest count
   // allowed, 65531, gives 65534 words.
   VERIFY(count != 0 && count < 0xFFFF - 3);
   uint32_t arrayType =
      SPIRVEmit_ArrayTypeRecord(ctx, elementTypeId, 16, count, 0, storageClass)->arrayTypeId;
   uint32_t id = SPIRVEmit_NewId(ctx);
   // Written in place: large constant arrays do not fit the scratch.
   uint32_t *w = SPIRVEmit_AppendInstruction(ctx, SPIRV_SECTION_ARRAY_CONSTANTS,
                                             spv::OpConstantComposite, count + 2);
   w[0] = arrayType;
   w[1] = id;
   std::memcpy(w + 2, constituentIds, size_t(count) * 4);
   return id;
}

// Enters a constant the module already defines, so later requests reuse its id instead of emitting
// a duplicate. The result tells whether the class can be keyed, not whether an entry was added.
bool SPIRVEmit_SeedConstant(SPIRVEmitContext *ctx, uint32_t typeClass, const uint32_t words[4],
                            uint32_t id)
{
   uint32_t count;
   if (typeClass == SPIRV_CLASS_DOUBLE || typeClass == SPIRV_CLASS_UINT64) {
      count = 2;
   } else if (typeClass <= SPIRV_CLASS_UINT4) {
      count = (typeClass & 3) + 1;
   } else {
      // 64-bit vectors are keyed by both words of every component, which a
      // parsed composite does not keep; bools have no constant operation.
      return false;
   }
   VERIFY(id != 0);
   ConstantKey key = MakeKey(typeClass, words, count);
   uint32_t existing;
   // KeepConstant would overwrite the id of a known key; this check lets the first definition
   // stand.
   if (!FindConstant(ctx, key, &existing)) {
      KeepConstant(ctx, key, id);
   }
   return true;
}

// Counts distinct keys, small scalars included because they are in the table as well as the memo.
// Constant arrays are not counted.
uint32_t SPIRVEmit_ConstantCount(const SPIRVEmitContext *ctx)
{
   return ctx->constants.count;
}

// Forgets the constants between modules, either clearing the table for reuse or freeing it,
// depending on its size and how full it was.
void SPIRVEmit_ClearConstants(SPIRVEmitContext *ctx)
{
   SPIRVConstantTable *t = &ctx->constants;
   if (t->capacity > 1024) {
      SPIRVEmit_FreeConstants(ctx);
      return;
   }
   if (t->count == 0) {
      return;  // clear already
   }
   // A table grown for a larger module is let go when this one used
   // little of it: clearing all of it for every small module that follows
   // costs more than growing a new one.
   if (t->capacity > 64 && size_t(t->count) * 8 < t->capacity) {
      SPIRVEmit_FreeConstants(ctx);
      return;
   }
   std::memset(t->slots, 0, size_t(t->capacity) * sizeof(SPIRVConstantSlot));
   // The memo must be cleared with the slots; otherwise ConstantScalar would return an id from the
   // previous module.
   std::memset(t->smallScalars, 0, sizeof t->smallScalars);
   t->count = 0;
}

// Leaves an empty table that is ready for use: the next constant allocates 64 slots again. Calling
// it twice is harmless, since the pointer is null by then.
void SPIRVEmit_FreeConstants(SPIRVEmitContext *ctx)
{
   std::free(ctx->constants.slots);
   ctx->constants.slots = nullptr;
   ctx->constants.capacity = 0;
   ctx->constants.count = 0;
   std::memset(ctx->constants.smallScalars, 0, sizeof ctx->constants.smallScalars);
}
