// A small Vulkan runner for translated shaders (tests only): one draw with
// the given SPIR-V stages into a 4x4 target, read back with its depth,
// transform-feedback buffers and storage texel buffers.
//
// It runs on the device the loader offers first (CTest points
// VK_ICD_FILENAMES at lavapipe), with the Khronos validation layer on: any
// validation message fails the run. Descriptor set n holds the bindings of
// stage n (vertex 0, pixel 1, geometry 2, hull 3, domain 4), as the
// translator numbers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class GpuTarget { Rgba32Float, Rgba32Uint };

enum class GpuBindingKind { UniformBuffer, UniformTexelBuffer, StorageTexelBuffer };

struct GpuBinding {
   GpuBindingKind kind;
   uint32_t set;
   uint32_t binding;
   uint32_t format;            // VkFormat of texel buffers
   std::vector<uint8_t> data;  // initial contents (storage buffers: also their size)
};

struct GpuShader {
   uint32_t stage;  // 0 vertex, 1 pixel, 2 geometry, 3 hull, 4 domain
   std::vector<uint32_t> words;
};

struct GpuDraw {
   std::vector<GpuShader> shaders;
   std::vector<GpuBinding> bindings;
   std::vector<uint8_t> pushConstants;
   uint32_t topology = 3;  // VkPrimitiveTopology (3 = triangle list)
   uint32_t patchControlPoints = 0;
   uint32_t vertexCount = 3;
   uint32_t instanceCount = 1;
   uint32_t firstVertex = 0;
   uint32_t firstInstance = 0;
   GpuTarget target = GpuTarget::Rgba32Float;
   bool depth = false;             // a D32 attachment, cleared to 1.0, test ALWAYS, write on
   bool rasterizerDiscard = false;
   bool frontFaceClockwise = false;
   std::vector<uint32_t> xfbBufferSizes;  // bytes per transform-feedback buffer
};

struct GpuResult {
   std::string error;               // "" when the draw ran without any message
   std::vector<uint32_t> pixels;    // 4 x 4 x 4 words, row by row
   std::vector<float> depth;        // 4 x 4
   std::vector<std::vector<uint8_t>> xfb;
   std::vector<std::vector<uint8_t>> storage;  // per StorageTexelBuffer binding, in order
};

// Whether a device is there to run on; tests skip when it is not.
bool GpuRun_Available(std::string *why);
GpuResult GpuRun_Draw(const GpuDraw &draw);

// A full-target triangle: clip-space vertices as float4 for vertex index
// 0..2 (the vertex shader reads them from a texel buffer or builds them).
float GpuRun_PixelFloat(const GpuResult &r, uint32_t x, uint32_t y, uint32_t c);
