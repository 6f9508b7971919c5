// Helpers of the emitter tests: finish a context into an owned program and
// list its tokens with the reader.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/targi/targiParse.h"
#include "lib/targi/tests/targiTestPools.h"
#include "public/targiEmit.h"

// A finished program that frees itself.
struct FinishedProgram {
   TARGIEmitOutput out{};
   TARGIOutputSignature sig{};

   // The reader and the accessors work on the program that Finish stores in out. Passing destroy
   // as false leaves the context alive, and the caller then has to destroy it.
   explicit FinishedProgram(TARGIEmitContext *ctx, bool destroy = true)
   {
      TARGIEmit_Finish(ctx, &out, &sig);
      if (destroy) {
         TARGIEmit_Destroy(ctx);
      }
   }
   ~FinishedProgram()
   {
      TARGIEmit_FreeProgram(out.program);
      StateRef_FreeDefConstants(&out.constRefs);
   }
   // The destructor frees the program and its constant references, so a copied object would free
   // both a second time.
   FinishedProgram(const FinishedProgram &) = delete;
   FinishedProgram &operator=(const FinishedProgram &) = delete;

   const uint32_t *words() const { return out.program; }
   uint32_t length() const { return TARGIFormat_ProgramLength(out.program); }
   // Skips the first two words, which the length counts as well: a length of 10 gives the 8 words
   // at 2 to 9. The vector is a copy and stays valid after this object is gone, unlike the pointer
   // from words().
   std::vector<uint32_t> body() const { return std::vector<uint32_t>(words() + 2, words() + length()); }
};

// One token as (kind, file or property id or section or imm type, start word).
struct TokenInfo {
   uint32_t kind;
   uint32_t code;
   TARGIToken token;
   uint32_t start;
   uint32_t words;
};

inline std::vector<TokenInfo> ListTokens(const uint32_t *program)
{
   // The checks are EXPECT and not ASSERT, because gtest allows ASSERT only in functions that
   // return void. A bad token therefore has to leave the loop by hand, and the tokens read before
   // it are still returned.
   std::vector<TokenInfo> list;
   TARGIReader r;
   EXPECT_TRUE(TARGIParse_InitBounded(&r, program, TARGIFormat_ProgramLength(program)));
   while (!TARGIParse_AtEnd(&r)) {
      bool ok = TARGIParse_Next(&r);
      EXPECT_TRUE(ok);
      if (!ok) {
         break;
      }
      const TARGIToken &t = r.token;
      // Stays 0 for a token kind that the switch does not list.
      uint32_t code = 0;
      switch (TARGIToken_Kind(t)) {
      case TARGI_TOKEN_DCL: code = TARGIFormat_DclFile(t.first); break;
      case TARGI_TOKEN_IMM: code = TARGIFormat_ImmType(t.first); break;
      case TARGI_TOKEN_INSTR: code = TARGIFormat_InstrOpcode(t.first); break;
      case TARGI_TOKEN_PROPERTY: code = TARGIFormat_PropertyId(t.first); break;
      case TARGI_TOKEN_SECTION: code = TARGIFormat_SectionNumber(t.first); break;
      }
      list.push_back({TARGIToken_Kind(t), code, t, r.tokenStart, r.tokenWords});
   }
   return list;
}

inline std::vector<std::pair<uint32_t, uint32_t>> KindsAndCodes(const uint32_t *program)
{
   std::vector<std::pair<uint32_t, uint32_t>> v;
   for (const TokenInfo &t : ListTokens(program)) {
      v.push_back({t.kind, t.code});
   }
   return v;
}

constexpr uint32_t D = TARGI_TOKEN_DCL, I = TARGI_TOKEN_IMM, N = TARGI_TOKEN_INSTR, P = TARGI_TOKEN_PROPERTY,
                   S = TARGI_TOKEN_SECTION;
