// Test support for the generated texture-stage pixel program: keys under
// construction, the generated program with its tables, small point-sampled
// textures and the values the constant references read. Shared by the CPU
// evaluator tests and the lavapipe tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTransTSS.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/stateFFP/tests/ffpReference.h"
#include "lib/targi/targiDump.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiText.h"
#include "lib/targi/tests/targiDecoded.h"
#include "lib/targi/tests/targiTestPools.h"

namespace TSSTestSupport {

using FFPRef::Vec4;

// Builds texture-stage keys, generates the pixel program from them and works out the colour that
// program should produce. PsKey records each stage twice, packed in the key and unpacked for the
// reference. GeneratePS turns the key into program words and a table of constant references,
// checking the words on the way. PsScene then serves both sides: Values fills the constants in
// table order, and Expected runs the reference on the same numbers. A comparison holds only if the
// same scene and the same Texel pattern feed both.
enum : uint32_t {
   TF = STATEFFP_TA_TFACTOR,
   CUR = STATEFFP_TA_PREVIOUS,
   DIF = STATEFFP_TA_DIFFUSE,
   TEX = STATEFFP_TA_TEXTURE,
   SPE = STATEFFP_TA_SPECULAR,
   CON = STATEFFP_TA_CONSTANT,
   REP = STATEFFP_TA_ALPHAREPLICATE,
   INV = STATEFFP_TA_COMPLEMENT,
};

// Colour fields fill bits 0-22, the alpha operation bits 23-27 and the alpha arguments bits 32-49;
// bits 28-31 stay zero. Each field is widened to 64 bits before its shift, since shifting a 32-bit
// value by 32 or more is undefined.
inline uint64_t StageWord(uint32_t colorOp, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t alphaOp, uint32_t a0,
                          uint32_t a1, uint32_t a2)
{
   return uint64_t(colorOp & 31) | uint64_t(c0 & 63) << 5 | uint64_t(c1 & 63) << 11 | uint64_t(c2 & 63) << 17 |
          uint64_t(alphaOp & 31) << 23 | uint64_t(a0 & 63) << 32 | uint64_t(a1 & 63) << 38 |
          uint64_t(a2 & 63) << 44;
}

// A key under construction, with the reference's view of its stages.
struct PsKey {
   // The generator reads key and Expected reads ref, so a stage changed in only one of them makes
   // the two sides disagree.
   StateFFPKey key{};
   FFPRef::TexStage ref[8]{};
   uint32_t kinds[8] = {};

   // Every stage starts disabled, as the key build leaves unused stages.
   PsKey()
   {
      for (uint32_t i = 0; i < 8; i++) {
         Stage(i, STATEFFP_TC_DISABLE, 0, 0, 0, STATEFFP_TC_DISABLE, 0, 0, 0);
      }
   }

   // Replaces the whole stage, so a later call wins. The key keeps 5 bits of an operation and 6 of
   // an argument while ref keeps the full value, so pass operations below 32 and arguments below
   // 64.
   PsKey &Stage(uint32_t i, uint32_t colorOp, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t alphaOp, uint32_t a0,
                uint32_t a1, uint32_t a2)
   {
      StateFFPKey_Store64(key.ps.stages[i], StageWord(colorOp, c0, c1, c2, alphaOp, a0, a1, a2));
      ref[i].colorOp = colorOp;
      ref[i].colorArg[0] = c0;
      ref[i].colorArg[1] = c1;
      ref[i].colorArg[2] = c2;
      ref[i].alphaOp = alphaOp;
      ref[i].alphaArg[0] = a0;
      ref[i].alphaArg[1] = a1;
      ref[i].alphaArg[2] = a2;
      return *this;
   }
   PsKey &Tex(uint32_t i, uint32_t kind = STATEFFP_TEXKIND_2D)
   {
      kinds[i] = kind;
      uint64_t s = StateFFPKey_PSState(&key.ps);
      // The stage's 3-bit field is cleared first so that a second call replaces the kind; or-ing 2
      // over an earlier 1 would leave 3.
      s &= ~(uint64_t(7) << (STATEFFPKEY_PSS_TEXKIND_SHIFT + 3 * i));
      s |= uint64_t(kind & 7) << (STATEFFPKEY_PSS_TEXKIND_SHIFT + 3 * i);
      StateFFPKey_Store64(key.ps.psState, s);
      return *this;
   }
   PsKey &PSState(uint64_t bits)
   {
      // Bits are only added here, never cleared, and the texture kinds written by Tex share this
      // word.
      StateFFPKey_Store64(key.ps.psState, StateFFPKey_PSState(&key.ps) | bits);
      return *this;
   }
   PsKey &Projected(uint32_t i)
   {
      // The shift binds before the or, so stage 2 adds 4 to the mask. Expected reads the same mask
      // to decide which coordinates to divide.
      key.vs.projectedMask = uint8_t(key.vs.projectedMask | 1u << i);
      return *this;
   }
   PsKey &ColorKey(uint32_t i, uint32_t format)
   {
      // Stores the sampler word whole, dropping whatever bits it held before.
      StateFFPKey_Store32(key.ps.samplers[i].bits, STATEFFPKEY_TS_COLORKEY | format << STATEFFPKEY_TS_FORMAT_SHIFT);
      return *this;
   }
   // Linkage slots: colours 1 and 2, coordinates 3 + i.
   PsKey &Linkage()
   {
      // Fills slots 0 to 9 with 1 to 10. This sets only the key; the matching host capability
      // comes from the linkage argument of GeneratePS.
      key.ps.ps2Linkage[0] = 1;
      key.ps.ps2Linkage[1] = 2;
      for (uint32_t i = 0; i < 8; i++) {
         key.ps.ps2Linkage[2 + i] = uint8_t(3 + i);
      }
      return *this;
   }
};

// Owns the reference table. It is initialised in the constructor so that the destructor can free
// it even when generation failed, and copying is deleted because two copies would free the same
// constants.
struct PsProgram {
   bool ok = false;
   std::vector<uint32_t> words;
   StateRefTable refs;
   PsProgram() { StateRef_Init(&refs); }
   ~PsProgram() { StateRef_FreeDefConstants(&refs); }
   PsProgram(const PsProgram &) = delete;
   PsProgram &operator=(const PsProgram &) = delete;
   DecodedProgram Decoded() const { return TARGIDecode(words.data(), uint32_t(words.size())); }
   // Register of the input with that semantic and index, -1 when none.
   int32_t In(uint32_t semantic, uint32_t index) const
   {
      const DecodedProgram dp = Decoded();
      for (const DecodedDcl *d : dp.DclsOf(TARGI_FILE_IN)) {
         if (d->hasSemantic && d->semantic == semantic && d->semanticIndex == index) {
            return int32_t(d->first);
         }
      }
      return -1;
   }
};

// Validates the program and round-trips it through the printer and the
// parser word for word. The text form has no syntax for a comparison
// sampler: a depth-compare stage's SAMP declaration comes back without its
// comparison flag, and only that flag may differ.
inline void ExpectWellFormedPS(const std::vector<uint32_t> &words, bool comparisonSamplers = false)
{
   // A failed assertion returns from this function only, before the printer sees invalid words;
   // the caller carries on.
   ASSERT_TRUE(TARGIParse_Validate(words.data(), uint32_t(words.size())));
   char *text = TARGIDump_ToStringPlain(words.data());
   ASSERT_NE(text, nullptr);
   TARGIProgram *back = TARGIText_Parse(text);
   // A non-fatal check, so that a parse failure still reaches the free of the text below.
   EXPECT_NE(back, nullptr) << text;
   if (back != nullptr) {
      std::vector<uint32_t> got = TARGIWords(back);
      if (comparisonSamplers && got.size() == words.size()) {
         constexpr uint32_t kComparisonBit = 1u << 24;
         for (size_t i = 0; i < got.size(); i++) {
            // The exclusive or equals the flag only when the two words differ in that bit and no
            // other, so 0x03000000 against 0x02000000 is accepted, while a further differing bit
            // still fails the comparison.
            if ((got[i] ^ words[i]) == kComparisonBit) {
               got[i] = words[i];
            }
         }
      }
      EXPECT_EQ(got, words) << text;
      TARGIEmit_FreeProgram(back);
   }
   std::free(text);
}

// When generation fails, ok is false and the words and references stay as they were, so callers
// check ok first. The context is destroyed on both paths.
inline void GeneratePS(PsProgram *p, const StateFFPKey &key, bool linkage = false)
{
   Shim3DHostCaps caps{};
   caps.ps2Linkage = linkage ? 1 : 0;
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
   p->ok = StateFFP_GenerateTSS(ctx, &key, &key.ps, &caps);
   if (p->ok) {
      TARGIEmitOutput out{};
      TARGIEmit_Finish(ctx, &out, nullptr);
      // The words are copied out before the program is freed, and the references move to p, whose
      // destructor then releases them.
      p->words = TARGIWords(out.program);
      TARGIEmit_FreeProgram(out.program);
      StateRef_Move(&out.constRefs, &p->refs);
      bool comparison = false;
      for (uint32_t i = 0; i < 8; i++) {
         // One depth stage among the eight is enough to allow the flag difference in the round
         // trip.
         comparison |= ((StateFFPKey_PSState(&key.ps) >> (STATEFFPKEY_PSS_TEXKIND_SHIFT + 3 * i)) & 7) ==
                       STATEFFP_TEXKIND_DEPTH;
      }
      ExpectWellFormedPS(p->words, comparison);
   }
   TARGIEmit_Destroy(ctx);
}

// 4 x 4 textures, one per stage, point sampled with clamped coordinates.
constexpr uint32_t kTexSize = 4;
inline Vec4 Texel(uint32_t stage, uint32_t x, uint32_t y)
{
   // The offset per stage makes a read from the wrong stage visible, and fmod keeps the channels
   // below 1. Stage 1 at x 2, y 3 gives red 0.81 and green 1.16, which wraps to 0.16.
   const double s = 0.11 * stage;
   return {std::fmod(0.15 + s + 0.2 * x + 0.05 * y, 1.0), std::fmod(0.8 - 0.1 * x + 0.15 * y + s, 1.0),
           std::fmod(0.3 + 0.07 * x * y + s, 1.0), std::fmod(0.6 + 0.1 * y - 0.05 * x + s, 1.0)};
}
inline uint32_t TexIndex(double c)
{
   const double i = std::floor(c * kTexSize);
   // Clamping comes before the conversion because a negative double has no defined unsigned value.
   // 0.6 gives 2.4 and so texel 2, 1.0 gives 4 and so texel 3, and -0.1 gives texel 0.
   return uint32_t(std::clamp(i, 0.0, double(kTexSize - 1)));
}
inline Vec4 SampleAt(uint32_t stage, double u, double v)
{
   return Texel(stage, TexIndex(u), TexIndex(v));
}

// The values the references and inputs read.
struct PsScene {
   Vec4 diffuse{0.75, 0.6, 0.9, 0.75}, specular{0.3, 0.2, 0.65, 0.4}, tfactor{0.4, 0.7, 0.1, 0.55};
   Vec4 constant[8], bumpMat[8], coords[8], colorKey[8];
   double lumScale[8], lumOffset[8];
   PsScene()
   {
      for (uint32_t i = 0; i < 8; i++) {
         constant[i] = {0.2 + 0.05 * i, 0.9 - 0.05 * i, 0.5, 0.35 + 0.04 * i};
         bumpMat[i] = {1, 0, 0, 1};
         // The last component is 1, so projecting a stage changes nothing until a test sets
         // another divisor.
         coords[i] = {0.3 + 0.02 * i, 0.6 - 0.03 * i, 0.45, 1.0};
         // Texel stays below 1 in each channel, so 2 cannot equal a sampled value.
         colorKey[i] = {2, 2, 2, 2};  // matches nothing
         lumScale[i] = 0.8;
         lumOffset[i] = 0.1;
      }
   }
   Vec4 Value(const StateRef &r) const
   {
      if (r.kind == STATEREF_COMBINER) {
         switch (r.id) {
         case COMBINER_BUMPENVMAT: return bumpMat[r.index];
         case COMBINER_BUMPENVL: return {lumScale[r.index], lumOffset[r.index], 0, 0};
         case COMBINER_COLORKEY: return colorKey[r.index];
         // Any other combiner id is answered with the stage constant and raises no failure.
         default: return constant[r.index];
         }
      }
      // Records a failure for another kind but does not stop, so the id is still examined below.
      EXPECT_EQ(r.kind, STATEREF_DERIVED);
      if (r.id == DERIVED_TEXTUREFACTOR) {
         return tfactor;
      }
      ADD_FAILURE() << "unexpected reference " << r.kind << " " << r.id;
      return {};
   }
   std::vector<std::array<float, 4>> Values(const StateRefTable &refs) const
   {
      // The extra zero row keeps the array non-empty when the program has no references.
      std::vector<std::array<float, 4>> v(refs.numRefs + 1, {0, 0, 0, 0});
      for (uint32_t i = 0; i < refs.numRefs; i++) {
         const Vec4 x = Value(refs.refs[i]);
         for (int c = 0; c < 4; c++) {
            v[i][c] = float(x[c]);
         }
      }
      return v;
   }
   // The reference colour of the first count stages of k.
   Vec4 Expected(PsKey &k, uint32_t count) const
   {
      for (uint32_t i = 0; i < 8; i++) {
         k.ref[i].constant = constant[i];
         k.ref[i].bumpMat = bumpMat[i];
         k.ref[i].lumScale = lumScale[i];
         k.ref[i].lumOffset = lumOffset[i];
      }
      const uint8_t projected = k.key.vs.projectedMask;
      return FFPRef::TextureStages(k.ref, count, FFPRef::StageColors{diffuse, specular, tfactor},
                                   [&](uint32_t stage, double du, double dv) {
                                      Vec4 c = coords[stage];
                                      if ((projected >> stage) & 1) {
                                         // The divide comes before the offsets du and dv are
                                         // added, so the offsets are not scaled by it. Coordinates
                                         // 0.6 and 1.2 with divisor 2 sample at 0.3 and 0.6 plus
                                         // the offsets; the divisor must not be zero.
                                         c = {c[0] / c[3], c[1] / c[3], c[2] / c[3], 1};
                                      }
                                      return SampleAt(stage, c[0] + du, c[1] + dv);
                                   });
   }
};

}  // namespace TSSTestSupport
