// Test support: a CPU interpreter of Direct3D 9 shader-model 1-3 token
// streams, written from the instruction set's published semantics (never
// from the TARGI the translators make), for the translators' GPU rows.
//
// One run executes one vertex or one pixel invocation. Registers hold
// floats; integer constants hold four ints; the predicate holds four
// booleans. Instructions: the arithmetic, matrix, comparison and flow
// instructions of vs_1_1 to vs_3_0 and ps_2_0 to ps_3_0 (if, ifc, else,
// loop, rep, break, breakc, breakp, call, callnz, label, ret), expp and logp
// (the partial-precision forms before vs_2_0), setp and
// predication, texld (texldp, texldb), texldl, texldd and texkill through a
// sampling callback, def, defi and defb (a shader's definitions win over the
// constants the caller sets, for the whole run, as Direct3D 9 applies
// them). Derivatives (dsx, dsy) read as 0: one invocation has no
// neighbours. Relative reads outside a register file read 0. Anything else
// (the ps_1_x texture-addressing instructions among them) ends the run with
// an error.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using D3D9RefVec = std::array<float, 4>;

struct D3D9RefInputs {
   std::array<D3D9RefVec, 16> v{};  // v# (vertex inputs; ps_3_0 v0..v9; ps_2 v0, v1)
   std::array<D3D9RefVec, 8> t{};   // ps_2 t0..t7
   D3D9RefVec vPos{};               // ps_3_0 vPos (pixel coordinates of the pixel's corner)
   float vFace = 1.0f;              // ps_3_0 vFace: positive front, negative back
   std::array<D3D9RefVec, 256> c{};
   std::array<std::array<int32_t, 4>, 16> i{};
   std::array<bool, 16> b{};
   // Sampler s at coordinate coord (after texldp's division); opcode 66, 93
   // or 95; lod the bias (texldb) or level (texldl), else 0.
   std::function<D3D9RefVec(uint32_t s, const D3D9RefVec &coord, uint32_t opcode, float lod)> sample;
};

struct D3D9RefResult {
   std::string error;  // "" when the run reached the end of the main program
   bool killed = false;
   std::array<D3D9RefVec, 4> oC{};
   std::array<bool, 4> oCWritten{};
   float depth = 0.0f;
   bool depthWritten = false;
   // Vertex outputs: oPos, oFog, oPts; oD0, oD1; oT0..oT7 or vs_3_0 o0..o11.
   std::array<D3D9RefVec, 3> rastOut{};
   std::array<D3D9RefVec, 2> attrOut{};
   std::array<D3D9RefVec, 12> output{};
   std::array<D3D9RefVec, 32> r{};  // the temporaries at the end
};

D3D9RefResult D3D9Ref_Run(const std::vector<uint32_t> &tokens, const D3D9RefInputs &in);
