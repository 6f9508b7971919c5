// A growable array of fixed-width elements over a DynBuf.
#pragma once

#include "platform/qelbase/dynbuf.h"

#include <cstddef>
#include <cstdint>

struct DynArray {
   DynBuf buf;
   size_t width;
};

extern "C" {
bool DynArray_Init(DynArray *a, size_t count, size_t width); // count zeroed elements
void DynArray_Destroy(DynArray *a);
// Grows with zeroed elements or shrinks; false when the size overflows or
// memory is exhausted (a unchanged).
bool DynArray_SetCount(DynArray *a, size_t count);
size_t DynArray_Count(const DynArray *a);
// Address of element i, NULL when i >= count.
void *DynArray_AddressOf(const DynArray *a, size_t i);
bool DynArray_Push(DynArray *a, const void *element);
bool DynArray_Trim(DynArray *a);
}
