// Test support: draws fixed-function programs on the GPU runner. Every
// program is scanned and its scan merged with no neighbour signature before
// translation, as the renderer does: COLOR, FOG and the other semantics
// without a variable of their own then live at their registers as GENERIC.
// FFPRender_DrawPixels draws pixel programs that read their colour as
// GENERIC[0] and a second value (texel, fog input) as GENERIC[1], and write
// GENERIC[0]; a vertex program made for
// each pixel program passes those from per-vertex attributes to the same
// registers, and the clip position's z reaches the pixel position input.
// The pixel program is translated with its CONSTSCRATCH values bound as a
// uniform buffer; each pixel of the 4 x 4 RGBA32F target gets a small
// triangle of its own whose three vertices carry the same values, so no
// interpolation enters the comparison.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hostops/shim/testsupport/gpurun/gpuRun.h"

struct FFPRenderPixel {
   std::array<float, 4> color{};  // GENERIC[0]
   std::array<float, 4> extra{};  // GENERIC[1]
   float z = 0.5f;                // clip-space z (w is 1): the pixel position's z
};

struct FFPRenderResult {
   std::string error;              // "" when translation and draw succeeded
   std::vector<std::array<float, 4>> pixels;  // 16, row by row
   std::vector<uint32_t> psWords;  // the pixel module (spirv-val passed)
};

// pixels: up to 16, pixel i at (i % 4, i / 4); pixels not listed stay at
// the clear colour (0, 0, 0, 0).
FFPRenderResult FFPRender_DrawPixels(const std::vector<uint32_t> &psProgram, const float (*scratch)[4],
                                     uint32_t numScratch, const std::vector<FFPRenderPixel> &pixels);

// The same with a vertex program of the caller's instead of the made one:
// it reads the clip position at IN[0], the colour at IN[1] and the second
// value at IN[2], and its CONSTSCRATCH values are bound in its own set.
struct FFPRenderStage {
   std::vector<uint32_t> program;
   const float (*scratch)[4] = nullptr;
   uint32_t numScratch = 0;
};
FFPRenderResult FFPRender_Draw(const FFPRenderStage &vs, const FFPRenderStage &ps,
                               const std::vector<FFPRenderPixel> &pixels);

// A vertex program on a list of primitives (points unless topology says
// otherwise), every output component of the last stage before the
// rasterizer (the vertex program, or the geometry program when there is
// one) captured by transform feedback into one buffer (register order).
// inputs holds, per input register j, one value per vertex. With a pixel
// program the primitives (points of size 1 unless PSIZE is written) are
// drawn on the 4 x 4 target as well; without one nothing is rasterized.
// A texture of the pixel program: bound to resource and sampler register
// `sampler`.
struct FFPRenderTexture {
   uint32_t sampler = 0;
   uint32_t format = 109;  // VkFormat (109 = R32G32B32A32_SFLOAT)
   GpuImage image{};
   GpuSampler filter{};
   std::vector<uint8_t> data;
};
struct FFPRenderVertexDraw {
   FFPRenderStage vs;
   std::vector<std::vector<std::array<float, 4>>> inputs;
   uint32_t vertexCount = 0;
   std::vector<uint32_t> psProgram;
   const float (*psScratch)[4] = nullptr;  // the pixel program's CONSTSCRATCH values
   uint32_t numPsScratch = 0;
   std::vector<FFPRenderTexture> textures;
   uint32_t topology = 0;  // VkPrimitiveTopology (0 = point list)
   std::vector<uint32_t> gsProgram;
   const float (*gsScratch)[4] = nullptr;
   uint32_t numGsScratch = 0;
   uint32_t capturedVertices = 0;  // with a geometry program: vertices captured
   // False: the point size and clip distances are not captured (their
   // capture copies are outputs that no pixel program reads).
   bool captureBuiltins = true;
   // True: the validation layer's performance warning about a vertex-stage
   // output that the pixel stage does not read is not an error (every other
   // message still is).
   bool allowUnreadOutputs = false;
};
struct FFPRenderVertexResult {
   std::string error;
   std::vector<uint32_t> vsWords;  // the vertex module (spirv-val passed)
   std::vector<uint32_t> psWords;  // the pixel module, with a pixel program
   std::vector<uint32_t> gsWords;  // the geometry module, with a geometry program
   uint32_t outputMasks[32] = {};  // declared components per output register
   // outputs[v][r]: register r of captured vertex v (components not
   // declared: 0); a strip is captured as its separate primitives
   std::vector<std::array<std::array<float, 4>, 32>> outputs;
   std::vector<std::array<float, 4>> pixels;  // 16 with a pixel program
};
FFPRenderVertexResult FFPRender_DrawVertices(const FFPRenderVertexDraw &draw);
