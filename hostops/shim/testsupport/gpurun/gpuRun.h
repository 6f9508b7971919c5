// A small Vulkan runner for translated shaders (tests only): one draw with
// the given SPIR-V stages into a 4x4 target, or one compute dispatch, read
// back with the target's depth, transform-feedback buffers, storage texel
// buffers, storage buffers and storage images.
//
// It runs on the device the loader offers first (CTest points
// VK_ICD_FILENAMES at lavapipe), with the Khronos validation layer on: any
// validation message fails the run. Descriptor set n holds the bindings of
// stage n (vertex 0, pixel 1, geometry 2, hull 3, domain 4; compute 0), as
// the translator numbers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class GpuTarget { Rgba32Float, Rgba32Uint, Rgba32Sint };

enum class GpuBindingKind {
   UniformBuffer,
   UniformTexelBuffer,
   StorageTexelBuffer,
   StorageBuffer,  // counters
   SampledImage,
   StorageImage,
   Sampler,
};

// The image of a SampledImage or StorageImage binding.
struct GpuImage {
   uint32_t viewType = 1;  // VkImageViewType (1 = 2D)
   uint32_t width = 4, height = 4, depth = 1;
   uint32_t layers = 1;  // cube: 6 per cube
   uint32_t levels = 1;
   uint32_t viewLayers = 0;  // 0: all layers
   uint32_t samples = 1;     // above 1: every sample is cleared to the first texel of data
};

// A Sampler binding.
struct GpuSampler {
   bool linear = false;
   bool compare = false;  // compare op LESS
   uint32_t addressMode = 2;  // VkSamplerAddressMode (2 = clamp to edge)
};

struct GpuBinding {
   GpuBindingKind kind;
   uint32_t set;
   uint32_t binding;
   uint32_t format;            // VkFormat of texel buffers and images
   std::vector<uint8_t> data;  // initial contents (storage buffers: also their size); images:
                               // every level of every layer, tightly packed, level 0 first
   GpuImage image{};
   GpuSampler sampler{};
};

struct GpuShader {
   uint32_t stage;  // 0 vertex, 1 pixel, 2 geometry, 3 hull, 4 domain
   std::vector<uint32_t> words;
};

// An attribute read from vertex buffer 0.
struct GpuVertexAttribute {
   uint32_t location;
   uint32_t format;  // VkFormat
   uint32_t offset;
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
   uint32_t colorTargets = 1;      // targets of `target`'s format, locations 0..7
   uint32_t writtenTargets = 0xFF;  // targets the draw writes (the others keep their clear)
   uint32_t samples = 1;           // above 1: a multisampled target resolved for the read-back
                                   // (float targets only, no depth)
   bool depth = false;             // a D32 attachment, cleared to 1.0, test ALWAYS, write on
   bool rasterizerDiscard = false;
   bool frontFaceClockwise = false;
   std::vector<uint32_t> xfbBufferSizes;  // bytes per transform-feedback buffer
   std::vector<uint8_t> vertexData;       // vertex buffer 0, per vertex; bound when not empty
   uint32_t vertexStride = 0;
   std::vector<GpuVertexAttribute> vertexAttributes;
};

struct GpuResult {
   std::string error;               // "" when the draw ran without any message
   std::vector<uint32_t> pixels;    // 4 x 4 x 4 words, row by row, per colour target
   std::vector<float> depth;        // 4 x 4
   std::vector<std::vector<uint8_t>> xfb;
   std::vector<std::vector<uint8_t>> storage;  // per StorageTexelBuffer, StorageBuffer and
                                               // StorageImage binding (level 0), in order
};

struct GpuDispatch {
   std::vector<uint32_t> words;  // the compute shader
   std::vector<GpuBinding> bindings;
   uint32_t groups[3] = {1, 1, 1};
};

// Whether a device is there to run on; tests skip when it is not.
bool GpuRun_Available(std::string *why);
GpuResult GpuRun_Draw(const GpuDraw &draw);
GpuResult GpuRun_Dispatch(const GpuDispatch &dispatch);

// A full-target triangle: clip-space vertices as float4 for vertex index
// 0..2 (the vertex shader reads them from a texel buffer or builds them).
float GpuRun_PixelFloat(const GpuResult &r, uint32_t x, uint32_t y, uint32_t c);
