/*
 * An array that may have gaps: the elements lie in a DynArray, and a bit vector of the same count
 * records which of them are present. DimArray_SetCount is the one place that resizes the two, and
 * the other calls reach it to grow or trim. Removing an element clears only its bit and leaves the
 * bytes, which DimArray_Put zeroes when the place is taken again.
 */
#include "platform/qelbase/dimArray.h"

#include <cstring>

namespace {

// A bit vector of numBits holding the first bits of old.
BitVector *Resized(const BitVector *old, uint32_t numBits)
{
   BitVector *bv = BitVector_Alloc(numBits);
   if (bv != nullptr && old != nullptr) {
      uint32_t keep = old->numBits < numBits ? old->numBits : numBits;
      for (uint32_t i = 0; i < keep; i++) {
         if (BitVector_Test(old, i)) {
            BitVector_Set(bv, i);
         }
      }
   }
   return bv;
}

} // namespace

extern "C" bool DimArray_Init(DimArray *a, size_t width)
{
   a->present = nullptr;
   return DynArray_Init(&a->elements, 0, width);
}

extern "C" void DimArray_Destroy(DimArray *a)
{
   DynArray_Destroy(&a->elements);
   BitVector_Free(a->present);
   a->present = nullptr;
}

extern "C" size_t DimArray_Count(const DimArray *a)
{
   return DynArray_Count(&a->elements);
}

extern "C" bool DimArray_SetCount(DimArray *a, size_t count)
{
   // The bit vector counts in 32 bits, so a larger count could not be represented.
   if (count > UINT32_MAX) {
      return false;
   }
   // The new bits are built before the elements are resized, and the old ones are freed last. A
   // failure at either step therefore leaves count and presence as they were.
   BitVector *bits = nullptr;
   if (count != 0) {
      bits = Resized(a->present, static_cast<uint32_t>(count));
      if (bits == nullptr) {
         return false;
      }
   }
   if (!DynArray_SetCount(&a->elements, count)) {
      BitVector_Free(bits);
      return false;
   }
   BitVector_Free(a->present);
   a->present = bits;
   return true;
}

extern "C" bool DimArray_IsPresent(const DimArray *a, size_t i)
{
   return a->present != nullptr && i < a->present->numBits &&
          BitVector_Test(a->present, static_cast<uint32_t>(i));
}

extern "C" void *DimArray_Get(const DimArray *a, size_t i)
{
   return DimArray_IsPresent(a, i) ? DynArray_AddressOf(&a->elements, i) : nullptr;
}

extern "C" void *DimArray_Put(DimArray *a, size_t i)
{
   // The SIZE_MAX test keeps i + 1 from wrapping to 0, which would empty the array instead of
   // growing it.
   if (i >= DimArray_Count(a) && (i == SIZE_MAX || !DimArray_SetCount(a, i + 1))) {
      return nullptr;
   }
   // The address holds only until the array is next resized, since growth may move the storage.
   void *p = DynArray_AddressOf(&a->elements, i);
   if (!DimArray_IsPresent(a, i)) {
      memset(p, 0, a->elements.width);
      BitVector_Set(a->present, static_cast<uint32_t>(i));
   }
   return p;
}

extern "C" void DimArray_Remove(DimArray *a, size_t i)
{
   if (DimArray_IsPresent(a, i)) {
      BitVector_Clear(a->present, static_cast<uint32_t>(i));
   }
}

extern "C" bool DimArray_Trim(DimArray *a)
{
   size_t count = 0;
   uint32_t i = 0, at;
   // Walks to the last present element: with 2 and 5 present, count ends at 6. With none present
   // it stays 0 and the array is emptied.
   while (a->present != nullptr && BitVector_NextBit(a->present, i, true, &at)) {
      count = static_cast<size_t>(at) + 1;
      i = at + 1;
   }
   return DimArray_SetCount(a, count) && DynArray_Trim(&a->elements);
}
