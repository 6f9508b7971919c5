/*
 * Bounded string formatting, copying and strict number parsing for C callers. The writing
 * functions take the full buffer size including the terminator, and leave terminated text whenever
 * there is room for at least one byte. The formatters share Str_Vsnprintf, the copies share
 * Str_Strncpy, and the signed parsers share StrUtil_StrToInt64. Number parsing accepts the whole
 * text or fails without touching the output.
 */
#include "platform/qelbase/str.h"

#include "platform/qelbase/panic.h"
#include "platform/qelbase/util.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Truncation counts as failure, although the shortened text stays in the buffer. Size 4 and
// "hello" leave "hel" and return -1.
extern "C" int Str_Vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
   if (buf == nullptr || size == 0) {
      return -1;
   }
   int n = vsnprintf(buf, size, fmt, args);
   if (n < 0) {
      buf[0] = '\0';
      return -1;
   }
   if (static_cast<size_t>(n) >= size) {
      return -1;
   }
   return n;
}

extern "C" int Str_Snprintf(char *buf, size_t size, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   int n = Str_Vsnprintf(buf, size, fmt, ap);
   va_end(ap);
   return n;
}

// Unlike Str_Snprintf it returns the length actually stored, so truncating "hello" to size 4 gives
// 3. That makes the result usable as an offset for appending.
extern "C" int Str_Sprintf(char *buf, size_t size, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   int n = Str_Vsnprintf(buf, size, fmt, ap);
   va_end(ap);
   if (n < 0) {
      return size == 0 || buf == nullptr ? 0 : static_cast<int>(strlen(buf));
   }
   return n;
}

extern "C" char *Str_SafeVasprintf(size_t *length, const char *fmt, va_list args)
{
   // Formatting uses up a va_list, so the measuring pass works on a copy and args is left for the
   // real one.
   va_list copy;
   va_copy(copy, args);
   int n = vsnprintf(nullptr, 0, fmt, copy);
   va_end(copy);
   if (n < 0) {
      Panic("Str_SafeVasprintf: bad format\n");
   }
   char *s = static_cast<char *>(UtilSafeMalloc0(static_cast<size_t>(n) + 1));
   vsnprintf(s, static_cast<size_t>(n) + 1, fmt, args);
   if (length != nullptr) {
      *length = static_cast<size_t>(n);
   }
   return s;
}

extern "C" char *Str_SafeAsprintf(size_t *length, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   char *s = Str_SafeVasprintf(length, fmt, ap);
   va_end(ap);
   return s;
}

// Reads at most maxLen bytes, so s needs no terminator within them; maxLen is returned if none is
// found.
extern "C" size_t Str_Strlen(const char *s, size_t maxLen)
{
   if (s == nullptr) {
      return 0;
   }
   const void *end = memchr(s, '\0', maxLen);
   return end == nullptr ? maxLen : static_cast<size_t>(static_cast<const char *>(end) - s);
}

// Copies at most n characters and at most size - 1, then terminates. A null src gives an empty
// string. memmove lets the two buffers overlap.
extern "C" char *Str_Strncpy(char *dst, size_t size, const char *src, size_t n)
{
   if (dst == nullptr || size == 0) {
      return dst;
   }
   size_t len = src == nullptr ? 0 : Str_Strlen(src, n);
   if (len > size - 1) {
      len = size - 1;
   }
   memmove(dst, src, len);
   dst[len] = '\0';
   return dst;
}

extern "C" char *Str_Strcpy(char *dst, const char *src, size_t size)
{
   return Str_Strncpy(dst, size, src, SIZE_MAX);
}

// size is the capacity of dst as a whole, not the room left: with size 6, "abc" and "defg" give
// "abcde".
extern "C" char *Str_Strcat(char *dst, const char *src, size_t size)
{
   if (dst == nullptr || size == 0) {
      return dst;
   }
   size_t have = Str_Strlen(dst, size);
   // No terminator within the buffer: the last byte becomes one, and the one byte of room left
   // means nothing is appended.
   if (have == size) {
      have = size - 1;
      dst[have] = '\0';
   }
   Str_Strncpy(dst + have, size - have, src, SIZE_MAX);
   return dst;
}

extern "C" int Str_Strcasecmp(const char *a, const char *b)
{
   return strcasecmp(a, b);
}

extern "C" int Str_Strncasecmp(const char *a, const char *b, size_t n)
{
   return strncasecmp(a, b, n);
}

extern "C" char *Str_SafeStrdup(const char *s)
{
   return UtilSafeStrdup0(s);
}

namespace {

bool AllDigits(const char *p)
{
   // Rejecting the empty string here makes both "" and a lone "-" fail to parse.
   if (*p == '\0') {
      return false;
   }
   for (; *p != '\0'; p++) {
      if (*p < '0' || *p > '9') {
         return false;
      }
   }
   return true;
}

} // namespace

extern "C" bool StrUtil_StrToUint(uint32_t *out, const char *text)
{
   if (text == nullptr || !AllDigits(text)) {
      return false;
   }
   uint64_t v = 0;
   for (const char *p = text; *p != '\0'; p++) {
      v = v * 10 + static_cast<uint64_t>(*p - '0');
      // Checking after each digit keeps v within 32 bits before the next multiplication, so the
      // 64-bit value cannot wrap.
      if (v > UINT32_MAX) {
         return false;
      }
   }
   if (out != nullptr) {
      *out = static_cast<uint32_t>(v);
   }
   return true;
}

extern "C" bool StrUtil_StrToInt64(int64_t *out, const char *text)
{
   if (text == nullptr) {
      return false;
   }
   bool negative = false;
   const char *p = text;
   if (*p == '-' || *p == '+') {
      negative = *p == '-';
      p++;
   }
   if (!AllDigits(p)) {
      return false;
   }
   // The negative side reaches one further, so that INT64_MIN can be parsed.
   uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : INT64_MAX;
   uint64_t v = 0;
   for (; *p != '\0'; p++) {
      uint64_t digit = static_cast<uint64_t>(*p - '0');
      // Same as v * 10 + digit > limit, but without overflowing. At v 922337203685477580 a final 8
      // is refused for a positive number and accepted for a negative one.
      if (v > (limit - digit) / 10) {
         return false;
      }
      v = v * 10 + digit;
   }
   // A null out only validates the text. Negating while still unsigned avoids overflow for the
   // magnitude of INT64_MIN.
   if (out != nullptr) {
      *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
   }
   return true;
}

extern "C" bool StrUtil_StrToInt(int32_t *out, const char *text)
{
   int64_t v;
   if (!StrUtil_StrToInt64(&v, text) || v < INT32_MIN || v > INT32_MAX) {
      return false;
   }
   if (out != nullptr) {
      *out = static_cast<int32_t>(v);
   }
   return true;
}
