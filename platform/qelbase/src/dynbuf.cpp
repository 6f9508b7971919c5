/*
 * A growable byte buffer in which size bytes are in use out of allocated. Appending and enlarging
 * go through DynBuf_Enlarge, which at least doubles the capacity, so repeated appends stay cheap.
 * The buffer owns its block until one of the detach calls hands it to the caller and leaves the
 * buffer empty and reusable.
 */
#include "platform/qelbase/dynbuf.h"

#include "platform/qelbase/panic.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" void DynBuf_Init(DynBuf *b)
{
   b->data = nullptr;
   b->size = 0;
   b->allocated = 0;
}

extern "C" void DynBuf_Destroy(DynBuf *b)
{
   free(b->data);
   DynBuf_Init(b);
}

extern "C" bool DynBuf_Enlarge(DynBuf *b, size_t minSize)
{
   if (minSize <= b->allocated) {
      return true;
   }
   size_t cap = b->allocated < 128 ? 128 : b->allocated;
   // Doubles from at least 128: a first request for 300 bytes gives 128, 256, 512. Near the top of
   // the range doubling would overflow, so the exact size is taken.
   while (cap < minSize) {
      if (cap > SIZE_MAX / 2) {
         cap = minSize;
         break;
      }
      cap *= 2;
   }
   char *grown = static_cast<char *>(realloc(b->data, cap));
   // A failed realloc keeps the old block, so b is still valid with its content.
   if (grown == nullptr) {
      return false;
   }
   b->data = grown;
   b->allocated = cap;
   return true;
}

extern "C" bool DynBuf_Append(DynBuf *b, const void *data, size_t length)
{
   if (length == 0) {
      return true;
   }
   size_t need;
   if (__builtin_add_overflow(b->size, length, &need) || !DynBuf_Enlarge(b, need)) {
      return false;
   }
   memcpy(b->data + b->size, data, length);
   b->size = need;
   return true;
}

extern "C" bool DynBuf_AppendString(DynBuf *b, const char *s)
{
   return DynBuf_Append(b, s, strlen(s));
}

extern "C" void DynBuf_SafeAppend(DynBuf *b, const void *data, size_t length)
{
   if (!DynBuf_Append(b, data, length)) {
      Panic("DynBuf_SafeAppend: cannot grow to %zu + %zu bytes\n", b->size, length);
   }
}

extern "C" bool DynBuf_SetSize(DynBuf *b, size_t size)
{
   if (size > b->size) {
      if (!DynBuf_Enlarge(b, size)) {
         return false;
      }
      // The fill also covers bytes left over from before an earlier shrink, which keeps its memory
      // and only lowers size.
      memset(b->data + b->size, 0, size - b->size);
   }
   b->size = size;
   return true;
}

extern "C" bool DynBuf_Trim(DynBuf *b)
{
   if (b->size == b->allocated) {
      return true;
   }
   // Handled apart because realloc with size 0 does not behave the same everywhere.
   if (b->size == 0) {
      free(b->data);
      b->data = nullptr;
      b->allocated = 0;
      return true;
   }
   char *p = static_cast<char *>(realloc(b->data, b->size));
   if (p == nullptr) {
      return false;
   }
   b->data = p;
   b->allocated = b->size;
   return true;
}

extern "C" void *DynBuf_Get(const DynBuf *b)
{
   return b->data;
}

extern "C" size_t DynBuf_GetSize(const DynBuf *b)
{
   return b->size;
}

extern "C" void *DynBuf_Detach(DynBuf *b)
{
   // An empty buffer yields null even if it has capacity, and that block is freed here.
   void *p = b->size == 0 ? nullptr : b->data;
   if (p == nullptr) {
      free(b->data);
   }
   DynBuf_Init(b);
   return p;
}

extern "C" char *DynBuf_DetachString(DynBuf *b)
{
   // Appends the terminator first, so an empty buffer gives an empty string and not null.
   if (!DynBuf_Append(b, "", 1)) {
      Panic("DynBuf_DetachString: cannot grow to %zu bytes\n", b->size);
   }
   char *p = b->data;
   DynBuf_Init(b);
   return p;
}
