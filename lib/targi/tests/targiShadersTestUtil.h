// Small helpers of the built-in shader tests: a built program kept as its
// words and its decoded view (the program itself is freed at once), and the
// value an immediate operand selects.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/targi/targiShaders.h"
#include "lib/targi/tests/targiDecoded.h"
#include "lib/targi/tests/targiTestPools.h"

struct BuiltProgram {
   std::vector<uint32_t> words;
   DecodedProgram d;
};

inline BuiltProgram Keep(TARGIProgram *p)
{
   BuiltProgram b;
   if (p == nullptr) {
      return b;
   }
   b.words = TARGIWords(p);
   TARGIEmit_FreeProgram(p);
   b.d = TARGIDecode(b.words.data(), (uint32_t)b.words.size());
   return b;
}

// The bits an immediate source operand reads in component c.
inline uint32_t ImmBits(const DecodedProgram &d, const DecodedOperand &op, uint32_t c)
{
   EXPECT_EQ(op.file, (uint32_t)TARGI_FILE_IMM);
   uint32_t slot = (uint32_t)op.index;
   if (op.file != TARGI_FILE_IMM || slot >= d.imms.size()) {
      return 0xDEADBEEF;
   }
   return d.imms[slot].values[(op.swizzle >> (2 * c)) & 3];
}

inline float ImmValue(const DecodedProgram &d, const DecodedOperand &op, uint32_t c)
{
   return std::bit_cast<float>(ImmBits(d, op, c));
}

inline uint32_t Bits(float f)
{
   return std::bit_cast<uint32_t>(f);
}

// The listing up to, not including, END.
inline std::vector<std::string> BodyBeforeEnd(const DecodedProgram &d)
{
   std::vector<std::string> v = d.Listing();
   if (!v.empty() && v.back() == "END") {
      v.pop_back();
   }
   return v;
}
