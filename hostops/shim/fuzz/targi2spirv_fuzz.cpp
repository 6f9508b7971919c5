// Feeds arbitrary TARGI programs to the translator: the words are scanned
// as the renderer does, and what the scan accepts is translated with the
// generic key under one of the three device profiles (picked by the last
// byte). A refusal and the scan's documented stops are fine (`Panic`
// throws here); any other stop, a hang, a bad access or a returned module
// that the SPIR-V validator refuses is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/fuzz/targiFuzzPanic.h"
#include "main/qelMemMgr.h"

#include <spirv-tools/libspirv.h>

namespace {

// The module without the private "TSN.001" import, which the renderer
// lowers; the validator does not know that set, so each of its
// instructions stands as an OpUndef of its result type.
std::vector<uint32_t> WithoutPrivateImport(const uint32_t *w, size_t n)
{
   std::vector<uint32_t> out(w, w + (n < 5 ? n : 5));
   uint32_t privateSet = 0;
   for (size_t i = 5; i < n;) {
      uint32_t len = w[i] >> 16;
      if (len == 0 || i + len > n) {
         break;
      }
      uint32_t op = w[i] & 0xFFFF;
      bool privateImport = op == 11 && len >= 3 && std::memcmp(&w[i + 2], "TSN.001", 8) == 0;
      if (privateImport) {
         privateSet = w[i + 1];
      } else if (op == 12 && len >= 5 && privateSet != 0 && w[i + 3] == privateSet) {
         out.insert(out.end(), {3u << 16 | 1u, w[i + 1], w[i + 2]});  // OpUndef
      } else {
         out.insert(out.end(), w + i, w + i + len);
      }
      i += len;
   }
   return out;
}

void CheckValid(const uint32_t *words, uint32_t bytes)
{
   static spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
   std::vector<uint32_t> w = WithoutPrivateImport(words, bytes / 4);
   spv_const_binary_t binary = {w.data(), w.size()};
   spv_diagnostic diagnostic = nullptr;
   spv_result_t r = spvValidate(context, &binary, &diagnostic);
   if (r != SPV_SUCCESS) {
      std::fprintf(stderr, "invalid module: %s\n", diagnostic ? diagnostic->error : "?");
      std::abort();
   }
   spvDiagnosticDestroy(diagnostic);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool started = [] {
      QELMemMgr_Init();
      return true;
   }();
   (void)started;
   if (size < 8) {
      return 0;
   }
   uint8_t choice = data[size - 1];
   std::vector<uint32_t> words((size - 1) / 4);
   std::memcpy(words.data(), data, words.size() * 4);
   if (words.size() < 2) {
      return 0;
   }
   // The header must describe words that exist (the callers own the buffer).
   uint64_t length = (uint64_t)(words[0] & 0xFF) + (words[0] >> 8);
   if (length > words.size() || (words[1] & 0xF) >= TARGI_SHADER_COUNT) {
      return 0;
   }
   uint32_t stage = words[1] & 0xF;
   // The scan reads programs this system made; only well-formed ones reach it.
   if (!TARGIParse_Validate(words.data(), (uint32_t)words.size())) {
      return 0;
   }
   TARGIScanInfo scan{};
   TARGIScanResourceInfo resources{};
   try {
      if (!TARGIScan_ScanProgram(words.data(), stage, &scan, nullptr, &resources)) {
         return 0;
      }
   } catch (const TARGIFuzzStop &) {
      return 0;  // a documented stop of the scan (an INDEX_RANGE of another file)
   }
   // From here on a stop is a finding: the throw ends the run.
   SPIRVVariantKey key = SpirvVariant_GenericKey(stage, scan, resources);
   if (choice & 4) {
      key.captureUav = 0;
      key.uavMask |= 1;
   }
   SPIRVBindingLayout layout = SpirvVariant_DenseLayout(scan, key);
   static constexpr SpirvProfile kProfiles[3] = {SpirvProfile::Lavapipe, SpirvProfile::LavapipeNo64,
                                                 SpirvProfile::Shim3D};
   SPIRVTranslateOptions options = SpirvVariant_Options(kProfiles[choice % 3]);
   uint32_t linked[4] = {~0u, ~0u, ~0u, ~0u};
   SPIRVWords w = TARGI2SPIRV_Translate(1, stage, words.data(), &scan, &layout, &key, linked,
                                        nullptr, &options);
   if (w.words != nullptr) {
      CheckValid(w.words, w.sizeBytes);
   }
   free(w.words);
   return 0;
}
