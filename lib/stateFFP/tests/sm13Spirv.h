// Test support: a finished SM1-3 program through the scan and the
// TARGI-to-SPIR-V translator with the fixture's generic key and dense
// bindings, the legacy constant files (float, scratch, boolean, integer)
// bound one after the other after the dense ones, each module checked by
// spirv-val (vulkan1.1) as the fixture does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/targi/targiScan.h"

struct Sm13SpirvResult {
   bool scanned = false;
   SPIRVVariantKey key{};
   SPIRVBindingLayout layout{};
   std::vector<uint32_t> words;  // empty when refused
   std::string problem;          // "" or why the module failed its checks
};

// The dense layout with the legacy constant files bound after it.
inline SPIRVBindingLayout Sm13_SpirvLayout(const SpirvProgram &p, const SPIRVVariantKey &key)
{
   SPIRVBindingLayout layout = SpirvVariant_DenseLayout(p.scan, key);
   uint32_t next = layout.firstVertexBufferBinding;
   const struct {
      uint32_t file;
      uint32_t extra;
   } legacy[] = {{TARGI_FILE_CONSTSCRATCH, SPIRV_EXTRA_SCRATCH},
                 {TARGI_FILE_CONSTBOOL, SPIRV_EXTRA_BOOL},
                 {TARGI_FILE_CONSTINT, SPIRV_EXTRA_INT}};
   for (const auto &l : legacy) {
      if (p.scan.highestIndex[l.file] >= 0) {
         layout.extraCounts[l.extra] = (uint16_t)(p.scan.highestIndex[l.file] + 1);
         layout.extraBindings[l.extra] = (uint8_t)next++;
      }
   }
   layout.firstVertexBufferBinding = (uint16_t)next;
   return layout;
}

inline Sm13SpirvResult Sm13_ToSpirv(const std::vector<uint32_t> &program, SpirvProfile profile,
                                    uint32_t stage = TARGI_SHADER_FRAG)
{
   Sm13SpirvResult res;
   SpirvProgram p;
   p.program = program;
   TARGIScanInterfaceInfo ifaces{};
   p.scanned = TARGIScan_ScanProgram(p.program.data(), stage, &p.scan, &ifaces, &p.resources);
   res.scanned = p.scanned;
   if (!p.scanned) {
      return res;
   }
   res.key = SpirvVariant_GenericKey(stage, p.scan, p.resources);
   res.layout = Sm13_SpirvLayout(p, res.key);
   SpirvCall call;
   call.profile = profile;
   call.key = &res.key;
   call.layout = &res.layout;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   res.words = t.words;
   res.problem = t.problem;
   return res;
}
