// Test support: a translated vertex program through the SPIR-V back end with
// the generic vertex key and a dense layout that also binds the
// fixed-function constants and the integer and boolean guest constants.
#pragma once

#include <string>

#include "hostops/shim/tests/spirvVariantFixture.h"

inline SPIRVBindingLayout VS_SpirvLayout(const SpirvProgram &p, const SPIRVVariantKey &key)
{
   SPIRVBindingLayout l = SpirvVariant_DenseLayout(p.scan, key);
   uint32_t next = l.firstVertexBufferBinding;
   const struct {
      uint32_t file, cls;
   } extra[] = {{TARGI_FILE_CONSTSCRATCH, SPIRV_EXTRA_SCRATCH},
                {TARGI_FILE_CONSTBOOL, SPIRV_EXTRA_BOOL},
                {TARGI_FILE_CONSTINT, SPIRV_EXTRA_INT}};
   for (const auto &x : extra) {
      if (p.scan.highestIndex[x.file] >= 0) {
         l.extraCounts[x.cls] = uint16_t(p.scan.highestIndex[x.file] + 1);
         l.extraBindings[x.cls] = uint8_t(next++);
      }
   }
   l.firstVertexBufferBinding = uint16_t(next);
   return l;
}

// "" when the module was made and passed spirv-val, else what failed.
inline std::string VS_SpirvProblem(const std::string &text, std::vector<uint32_t> *words = nullptr)
{
   SpirvProgram p = SpirvVariant_Parse(text.c_str());
   if (!p.scanned) {
      return "did not parse";
   }
   SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_VERT, p.scan, p.resources);
   SPIRVBindingLayout layout = VS_SpirvLayout(p, key);
   SpirvCall call;
   call.key = &key;
   call.layout = &layout;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   if (t.words.empty()) {
      return t.problem.empty() ? "refused" : t.problem;
   }
   if (words != nullptr) {
      *words = t.words;
   }
   return t.problem;
}
