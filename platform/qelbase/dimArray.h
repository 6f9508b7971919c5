// A sparse array: fixed-width elements over a DynArray, with a bit vector
// that says which slots hold an element.
//
//    DimArray a;
//    DimArray_Init(&a, sizeof(Screen));
//    DimArray_SetCount(&a, 16);                // slots 0..15, all absent
//    Screen *s = (Screen *)DimArray_Put(&a, 3); // present, zeroed
//    DimArray_Remove(&a, 3);
//    DimArray_Trim(&a);                        // count = last present slot + 1
//    DimArray_Destroy(&a);
#pragma once

#include "platform/qelbase/bitvector.h"
#include "platform/qelbase/dynArray.h"

#include <cstddef>
#include <cstdint>

struct DimArray {
   DynArray elements;
   BitVector *present; // NULL while the count is 0
};

extern "C" {
bool DimArray_Init(DimArray *a, size_t width);
void DimArray_Destroy(DimArray *a);
// Grows with absent slots or drops the slots from count on; false when the
// count exceeds 2^32 - 1 or memory is exhausted (a unchanged).
bool DimArray_SetCount(DimArray *a, size_t count);
size_t DimArray_Count(const DimArray *a);
// Makes the count the last present slot + 1.
bool DimArray_Trim(DimArray *a);
bool DimArray_IsPresent(const DimArray *a, size_t i);
// The element of a present slot, NULL for an absent slot or one out of range.
void *DimArray_Get(const DimArray *a, size_t i);
// Marks slot i present (zeroing it when it was absent), growing the count
// when i is beyond it; NULL when that fails.
void *DimArray_Put(DimArray *a, size_t i);
void DimArray_Remove(DimArray *a, size_t i);
}
