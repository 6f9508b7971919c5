// Test support: a translated vertex program run on the GPU runner. Each
// vertex of a triangle list gets its own inputs; every output register of the
// program is captured by transform feedback (no stream is rasterized, so
// the position is captured like the others) and read back per vertex.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hostops/shim/testsupport/gpurun/gpuRun.h"
#include "lib/stateFFP/tests/shaderTransVSTestUtil.h"
#include "lib/stateFFP/tests/sm13Spirv.h"
#include "lib/targi/targiScan.h"

using VSGpuVec = std::array<float, 4>;

struct VSGpuInputs {
   std::vector<std::array<VSGpuVec, 16>> vertices =
       std::vector<std::array<VSGpuVec, 16>>(1); // v# per vertex
   std::array<VSGpuVec, 256> c{};
   std::array<std::array<int32_t, 4>, 16> i{};
   std::array<bool, 16> b{};
   // The value of each fixed-function reference (DERIVED ids; others 0).
   std::map<uint32_t, VSGpuVec> derived;
   // A texture for texldl: RGBA32F, 4 x 4, bound as resource 0 with a
   // sampler (linear or point, clamp), level 0 only.
   std::vector<float> texture;
   bool linear = false;
};

struct VSGpuResult {
   std::string error;                                 // "" when translated and drawn
   std::vector<std::map<uint32_t, VSGpuVec>> outputs; // per vertex: output register -> value
   VSResult translation;
};

inline std::vector<uint8_t> VSGpu_Bytes(const void *p, size_t n)
{
   const uint8_t *b = static_cast<const uint8_t *>(p);
   return std::vector<uint8_t>(b, b + n);
}

inline VSGpuResult VSGpu_Run(const std::vector<uint32_t> &tokens, const VSOptions &options,
                             const VSGpuInputs &in)
{
   VSGpuResult res;
   res.translation = VS_Translate(tokens, options);
   const VSResult &tr = res.translation;
   if (!tr.ok) {
      res.error = "translation refused";
      return res;
   }
   SpirvProgram p;
   p.program = tr.words;
   p.scanned =
       TARGIScan_ScanProgram(p.program.data(), TARGI_SHADER_VERT, &p.scan, nullptr, &p.resources);
   if (!p.scanned) {
      res.error = "program does not scan";
      return res;
   }
   SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_VERT, p.scan, p.resources);
   SPIRVBindingLayout layout = Sm13_SpirvLayout(p, key);
   // Inputs: register r from texel-buffer slot r (at most 8), per vertex.
   const int32_t highestIn = p.scan.highestIndex[TARGI_FILE_IN];
   if (highestIn >= 8) {
      res.error = "more inputs than the runner feeds";
      return res;
   }
   key.vertexBufferAttribCount = uint8_t(highestIn + 1);
   for (int32_t r = 0; r <= highestIn; r++) {
      key.vertexBufferAttribs[r] = uint8_t(r);
      key.vertexBufferSlots[r] = uint8_t(r);
      key.perVertexSlots[r] = 1;
   }
   // Every output register, in register order, into buffer 0.
   static SPIRVStreamOutLinkage link;
   std::memset(&link, 0, sizeof link);
   link.rasterizedStream = SPIRV_SO_NO_RASTERIZED_STREAM;
   std::vector<std::pair<uint32_t, uint32_t>> captured; // register, mask
   uint32_t stride = 0;
   for (uint32_t e = 0; e < tr.signature.count; e++) {
      const TARGIOutputSignatureEntry &o = tr.signature.entries[e];
      link.entries[link.entryCount++] = {0, o.reg, o.mask, 0};
      captured.push_back({o.reg, o.mask});
      stride += 4 * uint32_t(__builtin_popcount(o.mask));
   }
   link.strides[0] = uint16_t(stride);
   key.linkage = &link;
   key.streamOutCount = 1;

   SpirvCall call;
   call.key = &key;
   call.layout = &layout;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   if (t.words.empty() || !t.problem.empty()) {
      res.error = "SPIR-V: " + (t.problem.empty() ? std::string("refused") : t.problem);
      return res;
   }

   GpuDraw d;
   d.shaders = {{TARGI_SHADER_VERT, t.words}};
   // A triangle list (a point list would need a point size from every
   // program): the last vertex repeats up to a whole triangle.
   const size_t n = in.vertices.size();
   const size_t drawn = (n + 2) / 3 * 3;
   for (int32_t r = 0; r <= highestIn; r++) {
      std::vector<float> v;
      for (size_t k = 0; k < drawn; k++) {
         const VSGpuVec &x = in.vertices[k < n ? k : n - 1][size_t(r)];
         v.insert(v.end(), x.begin(), x.end());
      }
      d.bindings.push_back({GpuBindingKind::UniformTexelBuffer, 0,
                            uint32_t(layout.firstVertexBufferBinding + r),
                            VK_FORMAT_R32G32B32A32_SFLOAT, VSGpu_Bytes(v.data(), v.size() * 4)});
   }
   auto uniform = [&](uint32_t cls, const void *data, size_t bytes) {
      if (layout.extraCounts[cls] != 0) {
         std::vector<uint8_t> b(size_t(layout.extraCounts[cls]) * 16, 0);
         std::memcpy(b.data(), data, std::min(bytes, b.size()));
         d.bindings.push_back({GpuBindingKind::UniformBuffer, 0, layout.extraBindings[cls], 0, b});
      }
   };
   uniform(SPIRV_EXTRA_FLOAT, in.c.data(), sizeof in.c);
   uniform(SPIRV_EXTRA_INT, in.i.data(), sizeof in.i);
   std::array<std::array<uint32_t, 4>, 16> bools{};
   for (size_t k = 0; k < 16; k++) {
      bools[k].fill(in.b[k] ? 1u : 0u);
   }
   uniform(SPIRV_EXTRA_BOOL, bools.data(), sizeof bools);
   std::vector<VSGpuVec> scratch;
   for (const StateRef &r : tr.refs) {
      auto it = r.kind == STATEREF_DERIVED ? in.derived.find(r.id) : in.derived.end();
      scratch.push_back(it != in.derived.end() ? it->second : VSGpuVec{});
   }
   uniform(SPIRV_EXTRA_SCRATCH, scratch.data(), scratch.size() * 16);
   if (!in.texture.empty()) {
      GpuBinding tex{GpuBindingKind::SampledImage, 0, layout.firstTextureBinding,
                     VK_FORMAT_R32G32B32A32_SFLOAT,
                     VSGpu_Bytes(in.texture.data(), in.texture.size() * 4)};
      d.bindings.push_back(tex);
      GpuBinding smp{GpuBindingKind::Sampler, 0, layout.firstSamplerBinding, 0, {}};
      smp.sampler.linear = in.linear;
      d.bindings.push_back(smp);
   }
   d.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
   d.vertexCount = uint32_t(drawn);
   d.rasterizerDiscard = true;
   d.xfbBufferSizes = {uint32_t(drawn) * stride};
   GpuResult r = GpuRun_Draw(d);
   if (!r.error.empty()) {
      res.error = r.error;
      return res;
   }
   if (r.xfb.size() != 1 || r.xfb[0].size() < size_t(n) * stride) {
      res.error = "no transform-feedback data";
      return res;
   }
   const float *f = reinterpret_cast<const float *>(r.xfb[0].data());
   for (size_t k = 0; k < n; k++) {
      std::map<uint32_t, VSGpuVec> out;
      const float *at = f + k * (stride / 4);
      for (const auto &[reg, mask] : captured) {
         VSGpuVec v{};
         for (uint32_t c = 0; c < 4; c++) {
            if (mask >> c & 1) {
               v[c] = *at++;
            }
         }
         out[reg] = v;
      }
      res.outputs.push_back(out);
   }
   return res;
}
