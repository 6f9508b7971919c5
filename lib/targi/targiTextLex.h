// Lexer of the TARGI text parser: the parser's state, error reporting,
// words, names, numbers, masks and swizzles. Private to targiText.cpp.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>

#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiText.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"

namespace targi_text {

inline constexpr int64_t kInt32Min = -2147483648LL;
inline constexpr int64_t kInt32Max = 2147483647LL;
inline constexpr int64_t kUint32Max = 4294967295LL;

inline bool IsSpace(char c)
{
   return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
inline bool IsLetter(char c)
{
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool IsDigit(char c)
{
   return c >= '0' && c <= '9';
}

// Points into the parsed text and is not zero-terminated, so it is usable only while that text
// lives. Is compares the length first, so "MO" does not match "MOV".
struct Span {
   const char *p;
   uint32_t n;
   bool Is(const char *s) const { return std::strlen(s) == n && std::memcmp(s, p, n) == 0; }
};

// Owns what the parser builds, so that every exit (a thrown stop included)
// releases it.
struct Owned {
   // The destructor releases both members, so an Owned, and with it a Parser, must not be copied:
   // two copies would release the same pointers.
   TARGIEmitContext *ctx = nullptr;
   uint32_t *rows = nullptr;  // pool "Shim3D"
   ~Owned()
   {
      TARGIEmit_Destroy(ctx);
      QELMM_Free(QELMM_POOL_SHIM3D, rows);
   }
};

struct Parser {
   const char *text;
   // Offset from the start of text. Reading text[pos] needs no length check because the scanning
   // loops stop at the terminating zero, which is neither space, letter nor digit.
   uint32_t pos;
   bool failed;
   Owned own;
   TARGILinkageSignature sig;
   uint32_t shaderType;

   char Cur() const { return text[pos]; }

   // Returns false so that a caller can log and leave in one return statement. Nothing in this
   // struct clears failed again, so the flag outlives the call that set it.
   bool Error(int32_t code, uint32_t at)
   {
      Warning("TARGI text parser error #%d at %d\n", code, (int)at);
      failed = true;
      return false;
   }

   void SkipWs()
   {
      while (IsSpace(text[pos])) {
         pos++;
      }
   }

   // Moves past whitespace even when the answer is false, so pos may change. Callers that need the
   // position of the next token can rely on it afterwards, as Expect does for its error.
   bool Peek(char c)
   {
      SkipWs();
      return text[pos] == c;
   }

   // c must not be the zero character: it would match at the end of the text and move pos beyond
   // the terminator.
   bool Accept(char c)
   {
      if (Peek(c)) {
         pos++;
         return true;
      }
      return false;
   }

   bool Expect(char c)
   {
      if (Accept(c)) {
         return true;
      }
      return Error(TARGI_TEXT_ERR_PUNCT, pos);
   }

   // Accepts up to 255 characters; the 256th is reported at its own offset. The first must be a
   // letter or underscore, digits may follow.
   bool Identifier(Span *out)
   {
      SkipWs();
      uint32_t start = pos;
      if (!IsLetter(text[pos])) {
         return Error(TARGI_TEXT_ERR_IDENT_START, pos);
      }
      while (IsLetter(text[pos]) || IsDigit(text[pos])) {
         if (pos - start >= 255) {
            return Error(TARGI_TEXT_ERR_IDENT_LONG, pos);
         }
         pos++;
      }
      *out = {text + start, pos - start};
      return true;
   }

   // Differs from Identifier in that a digit may come first, so names beginning with a digit can
   // be read too.
   bool Word(Span *out)
   {
      SkipWs();
      uint32_t start = pos;
      if (!IsLetter(text[pos]) && !IsDigit(text[pos])) {
         return Error(TARGI_TEXT_ERR_WORD_START, pos);
      }
      while (IsLetter(text[pos]) || IsDigit(text[pos])) {
         if (pos - start >= 255) {
            return Error(TARGI_TEXT_ERR_WORD_LONG, pos);
         }
         pos++;
      }
      *out = {text + start, pos - start};
      return true;
   }

   bool Name(TARGINameTableId table, uint32_t *code)
   {
      Span w;
      SkipWs();
      // Taken after the whitespace and before Word moves pos, so an unknown name is reported where
      // it starts, not where it ends.
      uint32_t at = pos;
      if (!Word(&w)) {
         return false;
      }
      int32_t c = TARGINames_Find(table, w.p, w.n);
      if (c < 0) {
         return Error(TARGI_TEXT_ERR_NAME, at);
      }
      *code = (uint32_t)c;
      return true;
   }

   // Digits into a 64-bit value that stops growing past 2^40.
   bool Digits(int64_t *value)
   {
      if (!IsDigit(text[pos])) {
         return Error(TARGI_TEXT_ERR_DIGIT, pos);
      }
      int64_t v = 0;
      while (IsDigit(text[pos])) {
         // Keeps v far from 64-bit overflow while the remaining digits are still consumed. Twenty
         // nines stop growing at 9999999999999, which is above every 32-bit limit, so the range
         // check in Number still rejects them.
         if (v < (1LL << 40)) {
            v = v * 10 + (text[pos] - '0');
         }
         pos++;
      }
      *value = v;
      return true;
   }

   // Without allowSign a leading '-' reaches Digits and gives the digit error, not the range
   // error. A range error points at the sign, and out is written only on success.
   bool Number(int64_t min, int64_t max, bool allowSign, int64_t *out)
   {
      SkipWs();
      uint32_t at = pos;
      bool negative = false;
      if (allowSign && (text[pos] == '-' || text[pos] == '+')) {
         negative = text[pos] == '-';
         pos++;
      }
      int64_t v;
      if (!Digits(&v)) {
         return false;
      }
      // Negating in 64 bits is what lets -2147483648 through: its magnitude does not fit an
      // int32_t.
      v = negative ? -v : v;
      if (v < min || v > max) {
         return Error(TARGI_TEXT_ERR_NUMBER_RANGE, at);
      }
      *out = v;
      return true;
   }

   // max must not exceed kUint32Max, or the cast would drop high bits.
   bool Unsigned(int64_t max, uint32_t *out)
   {
      int64_t v;
      if (!Number(0, max, false, &v)) {
         return false;
      }
      *out = (uint32_t)v;
      return true;
   }

   // Both limits must lie within the int32_t range for the cast to keep the value.
   bool Signed(int64_t min, int64_t max, int32_t *out)
   {
      int64_t v;
      if (!Number(min, max, true, &v)) {
         return false;
      }
      *out = (int32_t)v;
      return true;
   }

   // The sign and the 0x prefix are taken off by hand because std::from_chars accepts neither a
   // leading '+' nor "0x". For "-0x1.8p1" it sees "1.8p1", gives 3, and the result is -3. The
   // error code is passed in, so float and double can report different numbers.
   template <typename T>
   bool Float(T *out, int32_t error)
   {
      SkipWs();
      uint32_t at = pos;
      bool negative = false;
      if (text[pos] == '-' || text[pos] == '+') {
         negative = text[pos] == '-';
         pos++;
      }
      const char *begin = text + pos;
      const char *end = begin + std::strlen(begin);
      std::chars_format fmt = std::chars_format::general;
      if (begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
         begin += 2;
         fmt = std::chars_format::hex;
      }
      T v{};
      auto r = std::from_chars(begin, end, v, fmt);
      if (r.ec != std::errc()) {  // not a number, or outside the type's range
         return Error(error, at);
      }
      pos = (uint32_t)(r.ptr - text);
      *out = negative ? -v : v;
      return true;
   }

   bool Mask(uint32_t *mask)
   {
      *mask = TARGI_MASK_XYZW;
      if (text[pos] != '.') {  // a mask follows its register directly
         return true;
      }
      pos++;
      uint32_t at = pos;
      *mask = 0;
      if (!IsLetter(text[pos])) {
         return true;  // "." alone: the empty mask
      }
      Span s;
      if (!Identifier(&s)) {
         return false;
      }
      int last = -1;
      for (uint32_t i = 0; i < s.n; i++) {
         const char *c = std::strchr("xyzw", s.p[i]);
         int k = c != nullptr && s.p[i] != '\0' ? (int)(c - "xyzw") : -1;
         // k has to rise with each letter. As last starts at -1, this one test rejects an unknown
         // letter (-1), a repeat and a wrong order, and keeps the shift below from getting a
         // negative count. With k of 0 and then 2 the mask becomes 1 | 4 = 5.
         if (k <= last) {
            return Error(TARGI_TEXT_ERR_MASK, at);
         }
         last = k;
         *mask |= 1u << k;
      }
      return true;
   }

   static int Component(char c)
   {
      switch (c) {
      case 'x': return 0;
      case 'y': return 1;
      case 'z': return 2;
      case 'w': return 3;
      default: return -1;
      }
   }

   // A selector packs two bits per component, x lowest. One letter is repeated by multiplying with
   // 0x55: y gives 0x55, w gives 0xFF. single tells ".x" from ".xxxx", which pack to the same
   // value.
   bool Swizzle(uint32_t *swizzle, bool *single)
   {
      *swizzle = TARGI_SWIZZLE_XYZW;
      *single = false;
      if (text[pos] != '.') {
         return true;
      }
      pos++;
      uint32_t at = pos;
      Span s;
      if (!Identifier(&s)) {
         return false;
      }
      int sel[4] = {};
      // Letters are checked over the whole identifier before the count is, so ".xyq" reports the
      // letter q and not the length. The guard on i keeps longer identifiers from writing past
      // sel.
      for (uint32_t i = 0; i < s.n; i++) {
         int k = Component(s.p[i]);
         if (k < 0) {
            return Error(TARGI_TEXT_ERR_SWIZZLE_LETTER, at + i);
         }
         if (i < 4) {
            sel[i] = k;
         }
      }
      if (s.n == 1) {
         *single = true;
         *swizzle = (uint32_t)sel[0] * 0x55;
      } else if (s.n == 4) {
         *swizzle = TARGI_Swizzle(sel[0], sel[1], sel[2], sel[3]);
      } else {
         return Error(TARGI_TEXT_ERR_SWIZZLE_COUNT, at);
      }
      return true;
   }
};

}  // namespace targi_text
