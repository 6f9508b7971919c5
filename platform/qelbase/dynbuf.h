// A growable byte buffer.
//
//    DynBuf b;
//    DynBuf_Init(&b);
//    DynBuf_Append(&b, "abc", 3);
//    char *text = DynBuf_DetachString(&b);  // "abc", caller frees; b is empty again
//    DynBuf_Destroy(&b);
#pragma once

#include <cstddef>

struct DynBuf {
   char *data;
   size_t size;      // bytes in use
   size_t allocated; // bytes owned
};

extern "C" {
void DynBuf_Init(DynBuf *b);
void DynBuf_Destroy(DynBuf *b); // frees the data; b is empty and usable again
// False when the size would overflow or memory is exhausted (b unchanged).
bool DynBuf_Append(DynBuf *b, const void *data, size_t length);
bool DynBuf_AppendString(DynBuf *b, const char *s);                 // without its terminator
void DynBuf_SafeAppend(DynBuf *b, const void *data, size_t length); // panics on failure
// Makes room for at least minSize bytes in all.
bool DynBuf_Enlarge(DynBuf *b, size_t minSize);
// Sets the bytes in use (grows with zeros; never more than allocated after Enlarge).
bool DynBuf_SetSize(DynBuf *b, size_t size);
bool DynBuf_Trim(DynBuf *b); // allocated becomes size
void *DynBuf_Get(const DynBuf *b);
size_t DynBuf_GetSize(const DynBuf *b);
// Hands the data to the caller (free with free) and empties b. NULL when empty.
void *DynBuf_Detach(DynBuf *b);
// The contents plus a terminator as a heap string; never NULL ("" when empty).
char *DynBuf_DetachString(DynBuf *b);
}
