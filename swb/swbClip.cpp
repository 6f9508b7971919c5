// SWB clip objects: reference-counted rectangle lists, also built from text.
#include <cctype>
#include <cstddef>

#include "main/qelMemMgr.h"
#include "platform/qelbase/panic.h"
#include "swb/swbInt.h"

// Builds and reference-counts lists of rectangles, either sized by the caller or parsed from text.
// Parsing walks the text twice with the same walker: the first pass validates and counts, the
// second fills an object allocated for exactly that count. An object starts with one reference,
// owned by whoever created it, and goes back to its pool when the last one is released.
extern "C" SWBClipObject *SWBClipObject_Alloc(uint32_t n)
{
   if (n > SWB_MAX_CLIP_RECTS) {
      return nullptr;
   }
   size_t bytes = offsetof(SWBClipObject, rects) + (size_t)n * sizeof(QRect);
   auto *c = static_cast<SWBClipObject *>(QELMM_Alloc(QELMM_POOL_SWBCLIP, bytes));
   if (c == nullptr) {
      return nullptr;
   }
   c->refCount = 1;
   c->count = n;
   return c;
}

extern "C" SWBClipObject *SWBClipObject_AddRef(SWBClipObject *clip)
{
   if (clip != nullptr) {
      clip->refCount++;
   }
   return clip;
}

// Null is accepted. The count is a plain integer, so callers must serialise AddRef and Release
// themselves.
extern "C" void SWBClipObject_Release(SWBClipObject *clip)
{
   if (clip == nullptr) {
      return;
   }
   ASSERT(clip->refCount >= 1);
   if (clip->refCount <= 1) {
      QELMM_Free(QELMM_POOL_SWBCLIP, clip);
      return;
   }
   clip->refCount--;
}

namespace {

// One "%d" conversion, without its undefined cases: leading white space, an
// optional sign and at least one digit; false outside the int range.
bool ReadInt(const char *&p, int32_t *out)
{
   const char *s = p;
   while (std::isspace((unsigned char)*s)) {
      s++;
   }
   bool negative = false;
   if (*s == '+' || *s == '-') {
      negative = *s == '-';
      s++;
   }
   if (!std::isdigit((unsigned char)*s)) {
      return false;
   }
   int64_t v = 0;
   while (std::isdigit((unsigned char)*s)) {
      v = v * 10 + (*s - '0');
      // Lets 2147483648 through so that -2147483648 can be read; the check after the sign is
      // applied refuses the positive one. Stopping here also keeps v far from 64-bit overflow on
      // long digit runs.
      if (v > (int64_t)INT32_MAX + 1) {
         return false;
      }
      s++;
   }
   v = negative ? -v : v;
   if (v > INT32_MAX || v < INT32_MIN) {
      return false;
   }
   *out = (int32_t)v;
   // The caller's position moves only on success.
   p = s;
   return true;
}

// One rectangle of four numbers.
bool ReadRect(const char *&p, QRect *out)
{
   const char *s = p;
   int32_t v[4];
   for (int i = 0; i < 4; i++) {
      if (!ReadInt(s, &v[i])) {
         return false;
      }
   }
   *out = QRect{v[0], v[1], v[2], v[3]};
   p = s;
   return true;
}

// Walks the text's rectangles; false on any malformed one.
template <typename Fn>
bool ForEachRect(const char *text, Fn fn)
{
   const char *p = text;
   while (*p != '\0') {
      // Only plain spaces are skipped here, so a newline after the last rectangle makes the whole
      // text malformed.
      if (*p == ' ') {
         p++;
         continue;
      }
      QRect r;
      if (!ReadRect(p, &r)) {
         return false;
      }
      // A callback that stops the walk still yields true, so the caller must check its own count
      // for the limit.
      if (!fn(r)) {
         return true;
      }
   }
   return true;
}

}  // namespace

extern "C" SWBClipObject *SWBClipObject_CreateFromString(const char *text)
{
   uint64_t count = 0;
   if (!ForEachRect(text, [&](const QRect &) {
          count++;
          return count <= SWB_MAX_CLIP_RECTS;
       })) {
      return nullptr;
   }
   if (count == 0 || count > SWB_MAX_CLIP_RECTS) {
      return nullptr;
   }
   SWBClipObject *c = SWBClipObject_Alloc((uint32_t)count);
   if (c == nullptr) {
      return nullptr;
   }
   uint32_t i = 0;
   ForEachRect(text, [&](const QRect &r) {
      c->rects[i++] = r;
      return i < c->count;
   });
   return c;
}
