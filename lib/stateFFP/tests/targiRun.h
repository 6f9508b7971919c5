// A small TARGI interpreter for tests: runs a finished program once, for one
// invocation, over the instructions the texture-read paths emit (float,
// integer and comparison arithmetic, MOVC, LRP, and SAMPLE, GATHER4, LOAD,
// RESINFO and LOD of one texture). Registers hold raw 32-bit words as on the GPU. It stands in
// for the GPU where the SPIR-V back end does not translate an instruction
// yet; anything it does not know fails the run.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiParse.h"

using TargiRunVec = std::array<uint32_t, 4>;

// The one texture a program can read. A test fills in the callbacks its program needs: SAMPLE and
// GATHER4 report an error when theirs is empty, while LOAD calls load as soon as there is a
// texture, so a program with LOAD needs it set.
struct TargiRunTexture {
   // Returned by RESINFO as plain integers, not as float bits.
   uint32_t width = 1, height = 1, depth = 1;
   // LOAD at integer (x, y, z); coordinates outside return zeroes.
   std::function<TargiRunVec(int32_t, int32_t, int32_t)> load;
   float lod = 0.0f;  // what LOD reports (clamped and unclamped alike)
   // SAMPLE at the coordinate (words as the texture view returns them).
   std::function<TargiRunVec(float, float, float)> sample;
   // GATHER4 of channel 0..3: the four texels' words of that channel.
   std::function<TargiRunVec(uint32_t)> gather;
};

// The machine state during a run and also its result: tests read the final temporaries and the
// error from it.
struct TargiRun {
   // Keyed by register number. Reading a register that nothing has written inserts it with all
   // four words zero.
   std::map<int32_t, TargiRunVec> temps;
   // In the order of the program's IMM tokens, so IMM[n] is the n-th one met. An immediate has to
   // come before the instruction that reads it.
   std::vector<TargiRunVec> imms;
   const TargiRunTexture *texture = nullptr;
   std::string error;  // "" when the program ran to END
};

namespace targirun {

// Reinterprets the bits of a register word as a float; nothing is converted, so 0x3F800000 gives
// 1.0.
inline float F(uint32_t u)
{
   float f;
   std::memcpy(&f, &u, 4);
   return f;
}

// The inverse of F: the register word that holds this float.
inline uint32_t U(float f)
{
   uint32_t u;
   std::memcpy(&u, &f, 4);
   return u;
}

// Fetches a source as raw words with its swizzle applied. Negate and absolute are left to ReadF,
// so integer and bitwise operations see the bits unchanged. On an error it returns zeroes and sets
// run.error, which keeps the instruction's result from being written.
inline TargiRunVec ReadSrc(TargiRun &run, const uint32_t *rec)
{
   TARGISrcWords s = TARGIFormat_DecodeSrc(rec[TARGI_SRC_S0], rec[TARGI_SRC_S1]);
   TargiRunVec raw{};
   if (s.relative || s.hasIndex1) {
      run.error = "relative or two-index source";
      return raw;
   }
   switch (s.file) {
   case TARGI_FILE_TEMP: raw = run.temps[s.index]; break;
   case TARGI_FILE_IMM:
      // The sign is tested first because the cast to size_t would turn a negative index into a
      // huge one.
      if (s.index < 0 || (size_t)s.index >= run.imms.size()) {
         run.error = "immediate out of range";
         return raw;
      }
      raw = run.imms[(size_t)s.index];
      break;
   default: run.error = "source file " + std::to_string(s.file); return raw;
   }
   TargiRunVec out;
   for (uint32_t i = 0; i < 4; i++) {
      // A single-component source repeats the component named by the low two bits. Otherwise there
      // are two bits per component, x lowest: 0x1B reads as 3, 2, 1, 0, which is .wzyx.
      uint32_t sel = s.singleComp ? (s.swizzle & 3) : (s.swizzle >> (2 * i)) & 3;
      out[i] = raw[sel];
   }
   return out;
}

// Float view of a source with its modifiers.
inline std::array<float, 4> ReadF(TargiRun &run, const uint32_t *rec)
{
   // Decoded again here for the modifier flags, which ReadSrc does not hand back.
   TARGISrcWords s = TARGIFormat_DecodeSrc(rec[TARGI_SRC_S0], rec[TARGI_SRC_S1]);
   TargiRunVec v = ReadSrc(run, rec);
   std::array<float, 4> f;
   for (int i = 0; i < 4; i++) {
      f[i] = F(v[i]);
      // Absolute goes before negate, so a source with both gives -|x|; the other order would lose
      // the sign.
      if (s.absolute) {
         f[i] = std::fabs(f[i]);
      }
      if (s.negate) {
         f[i] = -f[i];
      }
   }
   return f;
}

// For resource operands, where only the swizzle matters. They cannot go through ReadSrc, which
// ends the run for any file but TEMP and IMM.
inline uint32_t SrcSwizzle(const uint32_t *rec)
{
   return TARGIFormat_DecodeSrc(rec[TARGI_SRC_S0], rec[TARGI_SRC_S1]).swizzle;
}

// Stores a result through the write mask; components outside the mask keep their old words. A NULL
// destination drops the result without an error, and anything else but a plain TEMP register ends
// the run.
inline void Write(TargiRun &run, const uint32_t *rec, const TargiRunVec &v, bool saturate)
{
   TARGIDstWord d = TARGIFormat_DecodeDst(rec[TARGI_DST_D0]);
   if (d.file == TARGI_FILE_NULL) {
      return;
   }
   if (d.file != TARGI_FILE_TEMP || d.relative || d.hasIndex1) {
      run.error = "destination file " + std::to_string(d.file);
      return;
   }
   TargiRunVec &r = run.temps[d.index];
   for (uint32_t i = 0; i < 4; i++) {
      if ((d.mask >> i) & 1) {
         uint32_t w = v[i];
         if (saturate) {
            float f = F(w);
            // The comparisons are arranged so that NaN fails the first one and becomes 0. The
            // clamp treats the word as a float, so it is meant for float results.
            w = U(f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f);
         }
         r[i] = w;
      }
   }
}

}  // namespace targirun

// Runs `program`; temporaries start as `temps`.
inline TargiRun TargiRun_Execute(const std::vector<uint32_t> &program, const TargiRunTexture *texture,
                                 const std::map<int32_t, TargiRunVec> &temps)
{
   using namespace targirun;
   // Works on its own copy of the temporaries; the caller's map stays as it was, and the changed
   // registers come back in the returned state.
   TargiRun run;
   run.temps = temps;
   run.texture = texture;
   TARGIReader r;
   if (!TARGIParse_InitBounded(&r, program.data(), (uint32_t)program.size())) {
      run.error = "program does not read";
      return run;
   }
   // The first error ends the loop, so run.error names the first thing that went wrong and the
   // registers keep what earlier instructions wrote.
   while (run.error.empty() && TARGIParse_Next(&r)) {
      const TARGIToken &t = r.token;
      if (TARGIToken_Kind(t) == TARGI_TOKEN_IMM) {
         TargiRunVec v{};
         // An immediate with fewer than four values leaves the remaining words at zero.
         for (uint32_t i = 0; i < t.immCount && i < 4; i++) {
            v[i] = t.immValues[i];
         }
         run.imms.push_back(v);
         continue;
      }
      // Declarations and other tokens are skipped, so registers are not checked against what the
      // program declares.
      if (TARGIToken_Kind(t) != TARGI_TOKEN_INSTR) {
         continue;
      }
      uint32_t op = TARGIFormat_InstrOpcode(t.first);
      bool sat = (t.first & TARGI_INSTR_SATURATE) != 0;
      if (op == TARGI_OP_END) {
         break;
      }
      // Operands are read on demand, so an opcode touches only the sources it asks for. That
      // matters for the texture instructions, whose resource and sampler operands ReadSrc would
      // reject.
      auto f = [&](int i) { return ReadF(run, t.src[i]); };
      auto u = [&](int i) { return ReadSrc(run, t.src[i]); };
      TargiRunVec out{};
      // Applies a float function to each component. n is the number of sources the instruction
      // has: for a smaller n, b and c repeat a, so operands that are not there are not read.
      auto perF = [&](auto fn, int n) {
         std::array<float, 4> a = f(0), b = n > 1 ? f(1) : a, c = n > 2 ? f(2) : a;
         for (int i = 0; i < 4; i++) {
            out[i] = U(fn(a[i], b[i], c[i]));
         }
      };
      switch (op) {
      // Copies words untouched, so integers and masks survive a MOV. Only a source with negate or
      // absolute takes the float path.
      case TARGI_OP_MOV: out = u(0); {
            std::array<float, 4> a = f(0);
            TARGISrcWords s = TARGIFormat_DecodeSrc(t.src[0][TARGI_SRC_S0], t.src[0][TARGI_SRC_S1]);
            if (s.negate || s.absolute) {
               for (int i = 0; i < 4; i++) out[i] = U(a[i]);
            }
         }
         break;
      case TARGI_OP_ADD: perF([](float a, float b, float) { return a + b; }, 2); break;
      case TARGI_OP_MUL: perF([](float a, float b, float) { return a * b; }, 2); break;
      case TARGI_OP_MAD: perF([](float a, float b, float c) { return a * b + c; }, 3); break;
      case TARGI_OP_DIV: perF([](float a, float b, float) { return a / b; }, 2); break;
      case TARGI_OP_RCP: perF([](float a, float, float) { return 1.0f / a; }, 1); break;
      case TARGI_OP_FRC: perF([](float a, float, float) { return a - std::floor(a); }, 1); break;
      case TARGI_OP_FLR: perF([](float a, float, float) { return std::floor(a); }, 1); break;
      case TARGI_OP_TRUNC: perF([](float a, float, float) { return std::trunc(a); }, 1); break;
      case TARGI_OP_MAX: perF([](float a, float b, float) { return a > b ? a : b; }, 2); break;
      case 87: perF([](float a, float, float) { return std::sqrt(a); }, 1); break;  // SQRT
      case TARGI_OP_POW: perF([](float a, float b, float) { return std::pow(a, b); }, 2); break;
      case TARGI_OP_SAMPLE:
      case TARGI_OP_GATHER4: {
         // Each of the two instructions checks for its own callback, so a test that samples need
         // not supply gather.
         if (texture == nullptr || (op == TARGI_OP_SAMPLE ? !texture->sample : !texture->gather)) {
            run.error = "no texture";
            break;
         }
         std::array<float, 4> c = f(0);
         TargiRunVec v;
         if (op == TARGI_OP_SAMPLE) {
            v = texture->sample(c[0], c[1], c[2]);
         } else {
            // The channel to gather is chosen by the first swizzle component of the sampler
            // operand, not of the resource.
            TARGISrcWords samp = TARGIFormat_DecodeSrc(t.src[2][TARGI_SRC_S0], t.src[2][TARGI_SRC_S1]);
            v = texture->gather(samp.swizzle & 3);
         }
         uint32_t swz = SrcSwizzle(t.src[1]);
         for (uint32_t i = 0; i < 4; i++) {
            // A sampled texel is rearranged by the resource operand's swizzle; .xxxx there copies
            // the first channel to all four. The gathered words are four texels of one channel and
            // are passed on in their order.
            out[i] = op == TARGI_OP_SAMPLE ? v[(swz >> (2 * i)) & 3] : v[i];
         }
         break;
      }
      case TARGI_OP_DP2: {
         std::array<float, 4> a = f(0), b = f(1);
         float d = a[0] * b[0] + a[1] * b[1];
         out = {U(d), U(d), U(d), U(d)};
         break;
      }
      // The first source is the weight of the second: with a = 0.25, b = 8 and c = 4 the result is
      // 2 + 3 = 5.
      case TARGI_OP_LRP: perF([](float a, float b, float c) { return a * b + (1.0f - a) * c; }, 3); break;
      // Gives all ones or zero, the form that MOVC and the bitwise instructions take. A NaN on
      // either side makes both comparisons false.
      case TARGI_OP_LT:
      case TARGI_OP_GE: {
         std::array<float, 4> a = f(0), b = f(1);
         for (int i = 0; i < 4; i++) {
            bool r2 = op == TARGI_OP_LT ? a[i] < b[i] : a[i] >= b[i];
            out[i] = r2 ? 0xFFFFFFFFu : 0u;
         }
         break;
      }
      // The condition is tested as a word, not as a float, so the bits of -0.0 count as non-zero.
      // The chosen operand is copied as raw words.
      case TARGI_OP_MOVC: {
         TargiRunVec c = u(0), a = u(1), b = u(2);
         for (int i = 0; i < 4; i++) {
            out[i] = c[i] != 0 ? a[i] : b[i];
         }
         break;
      }
      case TARGI_OP_XOR:
      case TARGI_OP_OR: {
         TargiRunVec a = u(0), b = u(1);
         for (int i = 0; i < 4; i++) {
            out[i] = op == TARGI_OP_XOR ? a[i] ^ b[i] : a[i] | b[i];
         }
         break;
      }
      // The upper bound 2147483520 is the largest float below 2^31. The largest int32 itself is
      // not a float and would round up to 2^31, which does not fit the conversion.
      case TARGI_OP_F2I: {
         std::array<float, 4> a = f(0);
         for (int i = 0; i < 4; i++) {
            // NaN gives 0 and the range is clamped (components the mask
            // drops are computed too).
            float x = std::isnan(a[i]) ? 0.0f : std::fmax(std::fmin(a[i], 2147483520.0f), -2147483648.0f);
            // Goes through int32_t because converting a negative float straight to an unsigned
            // type is undefined: -2.7 becomes -2 and is stored as 0xFFFFFFFE.
            out[i] = (uint32_t)(int32_t)x;
         }
         break;
      }
      case 53: {  // U2F
         TargiRunVec a = u(0);
         for (int i = 0; i < 4; i++) {
            out[i] = U((float)a[i]);
         }
         break;
      }
      case 78: {  // RESINFO, mip 0: width, height, depth, levels as integers
         if (texture == nullptr) {
            run.error = "no texture";
            break;
         }
         // The level count is fixed at 1; the resource operand's swizzle then picks among the four
         // numbers.
         TargiRunVec info{texture->width, texture->height, texture->depth, 1};
         uint32_t swz = SrcSwizzle(t.src[1]);
         for (uint32_t i = 0; i < 4; i++) {
            out[i] = info[(swz >> (2 * i)) & 3];
         }
         break;
      }
      case TARGI_OP_LOAD: {
         if (texture == nullptr) {
            run.error = "no texture";
            break;
         }
         TargiRunVec a = u(0);
         // Coordinates are signed, so the word 0xFFFFFFFF reaches the callback as -1 and counts as
         // outside. The fourth word of the source is not used.
         TargiRunVec texel = texture->load((int32_t)a[0], (int32_t)a[1], (int32_t)a[2]);
         uint32_t swz = SrcSwizzle(t.src[1]);
         for (uint32_t i = 0; i < 4; i++) {
            out[i] = texel[(swz >> (2 * i)) & 3];
         }
         break;
      }
      case 93: {  // LOD: clamped in x, unclamped in y
         if (texture == nullptr) {
            run.error = "no texture";
            break;
         }
         TargiRunVec lod{U(texture->lod), U(texture->lod), 0, 0};
         uint32_t swz = SrcSwizzle(t.src[1]);
         for (uint32_t i = 0; i < 4; i++) {
            out[i] = lod[(swz >> (2 * i)) & 3];
         }
         break;
      }
      default: run.error = "opcode " + std::to_string(op); break;
      }
      // A failed instruction leaves its destination alone. Write can set the error too, and the
      // loop condition then ends the run.
      if (run.error.empty()) {
         Write(run, t.dst[0], out, sat);
      }
   }
   // Errors inside the loop break out of it rather than return, so the reader is released on every
   // path that initialised it.
   TARGIParse_Cleanup(&r);
   return run;
}
