// Test support: bodies of the DX state-object and element-layout defines
// that pass the definition rules, for the tests, the fuzzer's prologue and
// the benchmark. Each is the command's words, the object id first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Every target: no blending, ONE/ZERO with ADD for colour and alpha, all
// channels written.
inline std::vector<uint32_t> ReplayBody_Blend(uint32_t id)
{
   std::vector<uint32_t> w = {id, 0};
   for (int t = 0; t < 8; t++) {
      w.insert(w.end(), {0x01010200, 0x0F010102, 0});
   }
   return w;
}

// Depth test LESS with writes, stencil off with KEEP ops and ALWAYS.
inline std::vector<uint32_t> ReplayBody_DepthStencil(uint32_t id)
{
   return {id, 0x00020101, 0xFFFF0000, 0x08010101, 0x08010101};
}

// Solid fill, back-face culling, depth clip, line width 1.
inline std::vector<uint32_t> ReplayBody_Rasterizer(uint32_t id)
{
   return {id, 0x00000203, 0, 0, 0, 0x01000001, 0x3F800000, 0};
}

// Wrap addressing, comparison ALWAYS, LODs 0..FLT_MAX.
inline std::vector<uint32_t> ReplayBody_Sampler(uint32_t id)
{
   return {id, 0, 0x010101, 0, 0x0800, 0, 0, 0, 0, 0, 0x7F7FFFFF};
}

// One R32G32B32A32_FLOAT element in slot 0, register 0.
inline constexpr uint32_t kReplayBodyVertexFormat = 122;
inline std::vector<uint32_t> ReplayBody_ElementLayout(uint32_t id, uint32_t elements = 1)
{
   std::vector<uint32_t> w = {id};
   for (uint32_t i = 0; i < elements; i++) {
      w.insert(w.end(), {0, 0, kReplayBodyVertexFormat, 0, 0, 0});
   }
   return w;
}

// The smallest byte code the SM4/5 front end accepts for a DX shader type:
// a version token, the length and ret (compute shaders also declare their
// thread group). Types 1 (vertex), 2 (pixel) and 6 (compute).
inline std::vector<uint8_t> ReplayBody_ShaderCode(uint32_t type)
{
   std::vector<uint32_t> w;
   switch (type) {
   case 1: w = {0x00010040, 3, 0x0100003E}; break;
   case 2: w = {0x00000040, 3, 0x0100003E}; break;
   default: w = {0x00050050, 7, 0x0400009B, 1, 1, 1, 0x0100003E}; break;
   }
   std::vector<uint8_t> b(w.size() * 4);
   for (size_t i = 0; i < b.size(); i++) {
      b[i] = uint8_t(w[i / 4] >> (8 * (i % 4)));
   }
   return b;
}
