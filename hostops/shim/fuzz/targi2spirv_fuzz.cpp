// Feeds arbitrary TARGI programs to the translator: the words are scanned
// as the renderer does, and what the scan accepts is translated with the
// generic key under one of the three device profiles (picked by the last
// byte). A refusal is fine; a stop, a hang or a bad access is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostops/shim/tests/spirvVariantFixture.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiScan.h"
#include "main/qelMemMgr.h"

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
   if (!TARGIScan_ScanProgram(words.data(), stage, &scan, nullptr, &resources)) {
      return 0;
   }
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
   free(w.words);
   return 0;
}
