// Bounded string functions. Every function that writes into a caller's buffer
// takes the buffer's size in bytes and always leaves it NUL-terminated (when
// the size is not 0); text that does not fit is cut, never written past the end.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {
// Formatting. Return the number of characters written (without terminator), or
// -1 when the text was cut to fit (the buffer then holds size - 1 characters).
int Str_Snprintf(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int Str_Vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
    __attribute__((format(printf, 3, 0)));
// Like Str_Snprintf, but answers the number of characters kept even when cut.
int Str_Sprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Heap-formatted text (free with free); never NULL (exhaustion panics).
// length may be NULL.
char *Str_SafeAsprintf(size_t *length, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
char *Str_SafeVasprintf(size_t *length, const char *fmt, va_list args)
    __attribute__((format(printf, 2, 0)));

// Copy src into dst (size bytes); returns dst.
char *Str_Strcpy(char *dst, const char *src, size_t size);
// Append src to the text in dst (size bytes in all); returns dst. A dst
// without a terminator within size is cut to size - 1 first.
char *Str_Strcat(char *dst, const char *src, size_t size);
// Copy at most n characters of src into dst (size bytes); returns dst.
char *Str_Strncpy(char *dst, size_t size, const char *src, size_t n);
// Length of s, at most maxLen (s need not be terminated within maxLen).
size_t Str_Strlen(const char *s, size_t maxLen);
int Str_Strcasecmp(const char *a, const char *b);
int Str_Strncasecmp(const char *a, const char *b, size_t n);
// Heap copy (free with free); NULL for NULL; never NULL otherwise.
char *Str_SafeStrdup(const char *s);

// True when the whole text is an unsigned decimal number that fits in 32 bits
// (no sign, no blanks, at least one digit); *out is then that number.
bool StrUtil_StrToUint(uint32_t *out, const char *text);
// Same for signed decimal numbers (an optional leading '-' or '+').
bool StrUtil_StrToInt(int32_t *out, const char *text);
bool StrUtil_StrToInt64(int64_t *out, const char *text);
}
