// Test support: a CPU interpreter of Direct3D 9 ps_1_0 to ps_1_4 token
// streams, written from the instruction set's published semantics (never
// from the TARGI the translator makes), for the ps_1_x GPU rows; the ps_1_x
// part of the SM1-3 reference interpreter.
//
// Registers r0-r5, t0-t5, v0-v1 and c0-c7; constants (the caller's and
// def's) read clamped to [-1, 1]; the source modifiers (negate, bias, bx2,
// complement, x2, and in ps_1_4 _dz/_dw on texld and texcrd), the result
// shifts and saturate; co-issued pairs read the registers as they were
// before the pair; texture registers of ps_1_0 to ps_1_3 start as their
// stage's coordinates. Instructions: mov, add, sub, mad, mul, dp3, dp4, lrp,
// cnd, cmp, def, nop, phase and every texture-addressing instruction with
// the bump-environment matrix and luminance of each stage. The colour is r0
// clamped to [0, 1]. Other opcodes end the run with an error.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/stateFFP/tests/d3d9Ref.h"

struct D3D9RefPS1xInputs {
   std::array<D3D9RefVec, 2> v{};   // v0, v1
   std::array<D3D9RefVec, 6> t{};   // the coordinates of stages 0-5
   std::array<D3D9RefVec, 8> c{};   // guest constants before the clamp
   std::array<D3D9RefVec, 6> bumpMat{};  // per stage (m00, m01, m10, m11)
   std::array<D3D9RefVec, 6> bumpLum{};  // per stage (scale, offset, -, -)
   uint8_t projected = 0;           // bit n: stage n divides by the coordinate's w (ps_1_0 to ps_1_3)
   // Stage s at coord (after any projection).
   std::function<D3D9RefVec(uint32_t s, const D3D9RefVec &coord)> sample;
};

struct D3D9RefPS1xResult {
   std::string error;  // "" when the run reached the end
   bool killed = false;
   D3D9RefVec color{};  // r0 clamped to [0, 1]
   float depth = 0.0f;
   bool depthWritten = false;
};

D3D9RefPS1xResult D3D9Ref_RunPS1x(const std::vector<uint32_t> &tokens, const D3D9RefPS1xInputs &in);
