// Test support: a CPU evaluator of finished TARGI programs, one invocation
// at a time, for the instructions the fixed-function fix-ups and generators
// rely on, with their semantics: comparisons give all ones or 0 per
// component; MOVC selects where its first source is non-zero; DISCARDC
// discards where its source's first component is non-zero (non-zero test)
// or zero; IF and UIF test their source's first component the same way;
// RCP, RSQ, EX2 and LG2 act on the first component; ROUND rounds to nearest
// even; saturate clamps float results to [0, 1] (NaN to 0); swizzles,
// masks, absolute and negate apply to float sources. SAMPLE goes through a
// callback; EMIT_STREAM and CUT_STREAM append to a vertex log. The program
// is read with the bounded reader; an opcode, register file or relative
// index that the evaluator does not know ends the run with an error (the one
// relative index it follows is a geometry input's vertex index taken from a
// TEMP component).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "public/targiFormat.h"

struct QEL3dContext;

using TARGIEvalVec = std::array<float, 4>;

struct TARGIEvalInputs {
   // IN[r] (vertex and pixel programs); a geometry program reads
   // IN[v][r] from vertices[v][r].
   std::array<TARGIEvalVec, 32> in{};
   std::vector<std::array<TARGIEvalVec, 32>> vertices;
   // CONST, CONSTINT, CONSTBOOL: the guest constants of the program's
   // stage (vertex block for vertex and geometry programs, pixel block for
   // pixel programs); NULL: reading them is an error.
   const QEL3dContext *guest = nullptr;
   // CONSTSCRATCH[slot]: the draw-time values (StateRef_ComputeValues).
   const float (*constScratch)[4] = nullptr;
   uint32_t numConstScratch = 0;
   // SAMPLE dst, coord, RES[r], SAMP[s]: the texel.
   std::function<TARGIEvalVec(uint32_t resource, uint32_t sampler, const TARGIEvalVec &coord)> sample;
};

struct TARGIEvalVertex {
   bool cut = false; // a CUT_STREAM marker
   uint32_t stream = 0;
   std::array<std::array<uint32_t, 4>, 32> out{};
};

struct TARGIEvalResult {
   bool ok = false;
   std::string error;
   bool discarded = false;
   std::array<std::array<uint32_t, 4>, 32> out{}; // raw bits of OUT[r]
   std::array<uint32_t, 32> written{};            // mask of the components written
   std::vector<TARGIEvalVertex> vertices;

   TARGIEvalVec OutFloat(uint32_t reg) const;
};

TARGIEvalResult TARGIEval_Run(const TARGIProgram *program, const TARGIEvalInputs &inputs);
TARGIEvalResult TARGIEval_RunWords(const uint32_t *words, uint32_t count, const TARGIEvalInputs &inputs);
