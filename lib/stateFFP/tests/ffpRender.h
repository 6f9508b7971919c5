// Test support: draws fixed-function pixel programs on the GPU runner. The
// translator gives locations to GENERIC registers only, so the programs
// drawn here read their colour as GENERIC[0] and a second value (texel,
// fog input) as GENERIC[1], and write GENERIC[0]; a vertex program made for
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

#include "hostops/shim/tests/gpurun/gpuRun.h"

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
