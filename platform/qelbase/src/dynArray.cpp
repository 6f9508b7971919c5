/*
 * Views a DynBuf as equal elements of a given width, with the count derived from the byte size
 * instead of being stored. Growing through DynArray_SetCount therefore zero-fills the new
 * elements, and any growth may move the storage and outdate addresses from DynArray_AddressOf.
 */
#include "platform/qelbase/dynArray.h"

#include <cstring>

extern "C" bool DynArray_Init(DynArray *a, size_t count, size_t width)
{
   DynBuf_Init(&a->buf);
   a->width = width;
   return DynArray_SetCount(a, count);
}

extern "C" void DynArray_Destroy(DynArray *a)
{
   DynBuf_Destroy(&a->buf);
}

extern "C" bool DynArray_SetCount(DynArray *a, size_t count)
{
   size_t bytes;
   // A product that wrapped would pass as a small size and leave the array shorter than requested.
   if (__builtin_mul_overflow(count, a->width, &bytes)) {
      return false;
   }
   return DynBuf_SetSize(&a->buf, bytes);
}

extern "C" size_t DynArray_Count(const DynArray *a)
{
   return a->width == 0 ? 0 : a->buf.size / a->width;
}

extern "C" void *DynArray_AddressOf(const DynArray *a, size_t i)
{
   if (i >= DynArray_Count(a)) {
      return nullptr;
   }
   return a->buf.data + i * a->width;
}

extern "C" bool DynArray_Push(DynArray *a, const void *element)
{
   return DynBuf_Append(&a->buf, element, a->width);
}

extern "C" bool DynArray_Trim(DynArray *a)
{
   return DynBuf_Trim(&a->buf);
}
