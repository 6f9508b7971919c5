// Test support for the fixed-function geometry program: signatures and keys,
// the generated program, and the values its constant references read.
// Shared by the CPU evaluator tests and the lavapipe tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTransGS.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/stateFFP/tests/ffpReference.h"
#include "lib/targi/targiDump.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiText.h"
#include "lib/targi/tests/targiDecoded.h"
#include "lib/targi/tests/targiTestPools.h"

namespace GSTestSupport {

using FFPRef::Vec4;

// Builds an output signature by chained Add calls. Entries keep the order of the calls, and count
// is both the next free slot and the final length.
struct Sig {
   TARGIOutputSignature sig{};
   // Narrows each argument to 8 bits and checks neither the capacity of entries nor duplicates, so
   // callers keep registers and semantic indices below 256.
   Sig &Add(uint32_t reg, uint32_t semantic, uint32_t index, uint32_t mask = TARGI_MASK_XYZW)
   {
      sig.entries[sig.count++] = {uint8_t(reg), uint8_t(semantic), uint8_t(index), uint8_t(mask)};
      return *this;
   }
};

inline StateFFPKey GSKey(uint32_t primClass, uint16_t bits = 0)
{
   StateFFPKey k{};
   // The primitive class and the flag bits share one 16-bit word, so bits must not overlap the
   // class; the rest of the key stays zero.
   StateFFPKey_Store16(k.gs.gsState, uint16_t(primClass | bits));
   return k;
}
inline void SetWrap(StateFFPKey *k, uint32_t set, uint32_t nibble)
{
   uint8_t &b = k->gs.wrapModes[set / 2];
   const uint32_t shift = 4 * (set % 2);
   // Two sets share a byte, the even one in the low nibble. Set 3 with nibble 5 goes to byte 1
   // with shift 4: the high nibble becomes 5 and set 2 in the low nibble is kept.
   b = uint8_t((b & ~(0xF << shift)) | (nibble & 0xF) << shift);
}

struct GSProgram {
   bool ok = false;
   std::vector<uint32_t> words;
   StateRefTable refs;
   TARGIOutputSignature out{};
   GSProgram() { StateRef_Init(&refs); }
   ~GSProgram() { StateRef_FreeDefConstants(&refs); }
   // The destructor frees the constants that refs holds, so a copy would free them a second time.
   GSProgram(const GSProgram &) = delete;
   GSProgram &operator=(const GSProgram &) = delete;
   DecodedProgram Decoded() const { return TARGIDecode(words.data(), uint32_t(words.size())); }
   int32_t Out(uint32_t semantic, uint32_t index) const
   {
      for (uint32_t i = 0; i < out.count; i++) {
         if (out.entries[i].semantic == semantic && out.entries[i].semanticIndex == index) {
            return out.entries[i].reg;
         }
      }
      // Registers are not negative, so -1 tells an absent semantic from register 0.
      return -1;
   }
   uint32_t Property(uint32_t id) const
   {
      const DecodedProgram d = Decoded();
      for (const DecodedProperty &p : d.props) {
         if (p.id == id && !p.values.empty()) {
            return p.values[0];
         }
      }
      // Returned both when the property is absent and when it has no values; each call decodes the
      // whole program again.
      return ~0u;
   }
};

inline void GenerateGSProgram(GSProgram *p, const StateFFPKey &key, const TARGIOutputSignature &sig,
                              bool linkage = false)
{
   Shim3DHostCaps caps{};
   caps.ps2Linkage = linkage ? 1 : 0;
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_GEOM);
   p->ok = StateFFP_GenerateGS(ctx, &key, &key, &sig, &caps);
   if (p->ok) {
      TARGIEmitOutput o{};
      TARGIEmit_Finish(ctx, &o, &p->out);
      p->words = TARGIWords(o.program);
      TARGIEmit_FreeProgram(o.program);
      // The references must leave the local output before it goes out of scope; from here on the
      // destructor of p releases them.
      StateRef_Move(&o.constRefs, &p->refs);
      EXPECT_TRUE(TARGIParse_Validate(p->words.data(), uint32_t(p->words.size())));
      // Round trip: the program is dumped to text and parsed back, and must give the same words. A
      // failed dump or parse is reported by the EXPECT_NE and skips the comparison.
      char *text = TARGIDump_ToStringPlain(p->words.data());
      TARGIProgram *back = text ? TARGIText_Parse(text) : nullptr;
      EXPECT_NE(back, nullptr) << (text ? text : "");
      if (back != nullptr) {
         EXPECT_EQ(TARGIWords(back), p->words) << text;
         TARGIEmit_FreeProgram(back);
      }
      std::free(text);
   }
   TARGIEmit_Destroy(ctx);
}

// The point and viewport state the references read.
struct GSScene {
   double pointSize = 6.0, minSize = 2.0, maxSize = 10.0;
   Vec4 rendering{1, 1, 1, 0};  // DERIVED_POINT_RENDERING
   double width = 32, height = 32;
   Vec4 Value(const StateRef &r) const
   {
      EXPECT_EQ(r.kind, STATEREF_DERIVED);
      switch (r.id) {
      case DERIVED_POINT_SIZE: return {pointSize, 0, 0, 0};
      case DERIVED_POINT_SIZE_MINMAX: return {minSize, maxSize, 0, 0};
      case DERIVED_POINT_RENDERING: return rendering;
      // Scale in x and y, offset in z and w, from window to clip space. With width 32 the x scale
      // is 0.0625, so x = 0 gives -1 and x = 32 gives 1; y is flipped.
      case DERIVED_SCREEN_INV: return {2 / width, -2 / height, -1, 1};
      default: ADD_FAILURE() << "unexpected reference " << r.id; return {};
      }
   }
   std::vector<std::array<float, 4>> Values(const StateRefTable &refs) const
   {
      // One zero row more than there are references, so the data pointer is usable even when the
      // program has none.
      std::vector<std::array<float, 4>> v(refs.numRefs + 1, {0, 0, 0, 0});
      for (uint32_t i = 0; i < refs.numRefs; i++) {
         const Vec4 x = Value(refs.refs[i]);
         for (int c = 0; c < 4; c++) {
            v[i][c] = float(x[c]);
         }
      }
      return v;
   }
};

// The z of (q2 - q0) x (q1 - q0) for the projected positions: +1 when it
// is negative, else -1 (the orientation of a point-filled triangle).
inline double Orientation(const Vec4 p[3])
{
   Vec4 q[3];
   for (int v = 0; v < 3; v++) {
      // Divides by w, which must not be zero.
      q[v] = {p[v][0] / p[v][3], p[v][1] / p[v][3], p[v][2] / p[v][3], 1};
   }
   const double ax = q[2][0] - q[0][0], ay = q[2][1] - q[0][1];
   const double bx = q[1][0] - q[0][0], by = q[1][1] - q[0][1];
   // For q0 = (0, 0), q1 = (1, 0), q2 = (0, 1) the z is 0 * 0 - 1 * 1 = -1, so the result is 1. A
   // degenerate triangle has z = 0 and gives -1.
   return ax * by - ay * bx < 0 ? 1.0 : -1.0;
}

}  // namespace GSTestSupport
