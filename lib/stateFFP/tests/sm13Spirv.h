// Test support: a finished SM1-3 program through the scan and the
// TARGI-to-SPIR-V translator with the fixture's generic key and dense
// bindings, the legacy constant files (float, scratch, boolean, integer)
// bound one after the other after the dense ones, each module checked by
// spirv-val (vulkan1.1) as the fixture does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostops/shim/tests/spirvVariantFixture.h"
#include "lib/targi/targiScan.h"

struct Sm13SpirvResult {
   bool scanned = false;
   SPIRVVariantKey key{};
   SPIRVBindingLayout layout{};
   std::vector<uint32_t> words;  // empty when refused
   std::string problem;          // "" or why the module failed its checks
};

inline Sm13SpirvResult Sm13_ToSpirv(const std::vector<uint32_t> &program, SpirvProfile profile)
{
   Sm13SpirvResult res;
   SpirvProgram p;
   p.program = program;
   TARGIScanInterfaceInfo ifaces{};
   p.scanned = TARGIScan_ScanProgram(p.program.data(), TARGI_SHADER_FRAG, &p.scan, &ifaces, &p.resources);
   res.scanned = p.scanned;
   if (!p.scanned) {
      return res;
   }
   res.key = SpirvVariant_GenericKey(TARGI_SHADER_FRAG, p.scan, p.resources);
   res.layout = SpirvVariant_DenseLayout(p.scan, res.key);
   uint32_t next = res.layout.firstVertexBufferBinding;
   const struct {
      uint32_t file;
      uint32_t extra;
   } legacy[] = {{TARGI_FILE_CONSTSCRATCH, SPIRV_EXTRA_SCRATCH},
                 {TARGI_FILE_CONSTBOOL, SPIRV_EXTRA_BOOL},
                 {TARGI_FILE_CONSTINT, SPIRV_EXTRA_INT}};
   for (const auto &l : legacy) {
      if (p.scan.highestIndex[l.file] >= 0) {
         res.layout.extraCounts[l.extra] = (uint16_t)(p.scan.highestIndex[l.file] + 1);
         res.layout.extraBindings[l.extra] = (uint8_t)next++;
      }
   }
   res.layout.firstVertexBufferBinding = (uint16_t)next;
   SpirvCall call;
   call.profile = profile;
   call.key = &res.key;
   call.layout = &res.layout;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   res.words = t.words;
   res.problem = t.problem;
   return res;
}
