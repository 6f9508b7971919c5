// Test helper: the token a reader decoded last, decoded again on its own (in
// a program holding only that token), and the two compared field by field.
// A reader reuses its token record from token to token; what it decodes must
// not depend on the tokens before: every field a token does not set reads 0.
// In-program pointers (a declaration's list, an immediate's values) compare
// by their offset from the token's first word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/targi/targiParse.h"

// Empty when the two agree, else the first field that differs.
inline std::string TARGITokenAlone_Difference(const TARGIReader &reader)
{
   const uint32_t start = reader.tokenStart;
   const uint32_t n = reader.tokenWords;
   std::vector<uint32_t> alone = {TARGIFormat_EncodeHeader0(n), reader.header1};
   alone.insert(alone.end(), reader.words + start, reader.words + start + n);
   TARGIReader r;
   if (!TARGIParse_InitBounded(&r, alone.data(), uint32_t(alone.size())) || !TARGIParse_Next(&r)) {
      return "the token alone does not decode";
   }
   const TARGIToken &a = reader.token;
   const TARGIToken &b = r.token;
   auto pointer = [](const uint32_t *p, const uint32_t *first) -> ptrdiff_t {
      return p == nullptr ? -1 : p - first;
   };
   if (pointer(a.dclList, reader.words + start) != pointer(b.dclList, alone.data() + 2)) {
      return "dclList";
   }
   if (pointer(a.immValues, reader.words + start) != pointer(b.immValues, alone.data() + 2)) {
      return "immValues";
   }
#define TARGI_TOKEN_ALONE_FIELD(f)                                \
   if (std::memcmp(&a.f, &b.f, sizeof a.f) != 0) {                \
      return #f;                                                  \
   }
   TARGI_TOKEN_ALONE_FIELD(first)
   TARGI_TOKEN_ALONE_FIELD(dclRange)
   TARGI_TOKEN_ALONE_FIELD(dclWordA)
   TARGI_TOKEN_ALONE_FIELD(dclSemantic)
   TARGI_TOKEN_ALONE_FIELD(dclResource)
   TARGI_TOKEN_ALONE_FIELD(dclView)
   TARGI_TOKEN_ALONE_FIELD(dclTGSMKind)
   TARGI_TOKEN_ALONE_FIELD(dclValue0)
   TARGI_TOKEN_ALONE_FIELD(dclValue1)
   TARGI_TOKEN_ALONE_FIELD(dclIfaceDynamic)
   TARGI_TOKEN_ALONE_FIELD(dclIfaceCallSites)
   TARGI_TOKEN_ALONE_FIELD(dclIfaceArrayLength)
   TARGI_TOKEN_ALONE_FIELD(immCount)
   TARGI_TOKEN_ALONE_FIELD(label)
   TARGI_TOKEN_ALONE_FIELD(offsets)
   TARGI_TOKEN_ALONE_FIELD(resourceDim)
   TARGI_TOKEN_ALONE_FIELD(returnTypes)
   TARGI_TOKEN_ALONE_FIELD(extra)
   TARGI_TOKEN_ALONE_FIELD(dst)
   TARGI_TOKEN_ALONE_FIELD(src)
   TARGI_TOKEN_ALONE_FIELD(propValues)
   TARGI_TOKEN_ALONE_FIELD(propCount)
#undef TARGI_TOKEN_ALONE_FIELD
   return {};
}
