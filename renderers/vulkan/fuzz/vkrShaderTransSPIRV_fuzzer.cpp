// Arbitrary words as a base module, specialised against a key and layout
// made from the first bytes. Findings: crashes, sanitizer reports, and a
// returned module that the SPIR-V validator refuses while the base itself
// (its private instructions standing as undefined values) is valid. A
// documented stop (a Panic this target turns into an exception) is not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostops/shim/tests/spirvTestUtil.h"
#include "lib/targi/fuzz/targiFuzzPanic.h"
#include "public/qelConfig.h"
#include "public/spirvDebug.h"
#include "renderers/vulkan/vkrShaderTransSPIRV.h"

// Turns one input into a module, a scan record, a variant key and a binding layout, then runs the
// specialiser on them. The first 16 bytes pick the settings and the rest become the module's
// words. A TARGIFuzzStop ends the run quietly. Otherwise a non-empty result goes to the validator,
// and only if it is refused is the base validated as well, so the run aborts just when the base
// passes and the result does not.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   constexpr size_t kHead = 16;
   // Room for the 16 setting bytes plus five words, the length of a SPIR-V module header. The
   // fixed reads of data[0] to data[15] below rely on this test.
   if (size < kHead + 20) {
      return 0;
   }
   // Static storage outlives the call, so it is cleared on each run; otherwise one input's result
   // could depend on the input before it.
   static TARGIScanInfo scan;
   memset(&scan, 0, sizeof scan);
   memset(scan.inputSemantics, TARGI_SCAN_NO_SEMANTIC, sizeof scan.inputSemantics);
   memset(scan.outputSemantics, TARGI_SCAN_NO_SEMANTIC, sizeof scan.outputSemantics);
   scan.inputSemantics[0][0] = TARGI_SEM_POSITION;
   scan.outputSemantics[0][0] = TARGI_SEM_POSITION;
   scan.inputSemantics[1][0] = TARGI_SEM_VERTEXID;
   memset(scan.resourceDims, data[9] % TARGI_DIM_COUNT, sizeof scan.resourceDims);
   memset(scan.viewDims, data[10] % TARGI_DIM_COUNT, sizeof scan.viewDims);
   scan.samplePosition = data[11] & 1;
   SPIRVVariantKey key{};
   for (uint32_t i = 0; i < 32; i++) {
      // Each of the first eight bytes holds four 2-bit types. Register 19, for example, reads byte
      // 3 (19 % 8) at shift 4 (19 / 8 * 2).
      key.registerTypes[i] = uint8_t((data[i % 8] >> (i / 8 * 2)) & 3);
   }
   key.dualSourceBlend = data[8] & 1;
   key.registerMask = (data[8] & 2) ? 1 : 0;
   key.alphaReplicateMask = data[12];
   key.msMask[0] = key.arrayMask[0] = data[13];
   key.resourceBoundMask[0] = 0xFFFFFFFFu;
   // Gives 1, 2, 4, 8 or 16: a byte of 7 leaves 2, hence 4 samples.
   key.samplePositionCount = uint8_t(1u << (data[14] % 5));
   key.rasterizerSampleCount = key.samplePositionCount;
   // Bits 4 to 31 are already set, so only the low four bits of the byte change this mask.
   key.enabledAttribMask = 0xFFFFFFF0u | data[15];
   key.attribWOneMask = data[15];
   for (uint32_t u = 0; u < 64; u++) {
      key.uavFormats[u] = ((data[12] >> (u % 8)) & 1) ? 0 : 77;  // R32_UINT
   }
   key.counterUavMask = data[13];
   key.uavSliceMask = data[14];
   SPIRVBindingLayout layout{};
   layout.extraCounts[SPIRV_EXTRA_EXTRA] = data[15] & 7;
   layout.extraBindings[SPIRV_EXTRA_EXTRA] = 30;
   layout.firstTextureBinding = 1;
   layout.firstSamplerBinding = 10;
   layout.firstStorageImageBinding = 20;
   uint8_t map[40];
   for (uint32_t i = 0; i < sizeof map; i++) {
      map[i] = uint8_t(i);
   }
   // The division drops a tail of one to three bytes, and the copy gives the words an alignment
   // that the raw input may lack.
   std::vector<uint32_t> words((size - kHead) / 4);
   memcpy(words.data(), data + kHead, words.size() * 4);
   VKRTransSPIRVInput in{};
   in.words = words.data();
   in.sizeBytes = uint32_t(words.size() * 4);
   in.bindingMap = (data[11] & 2) ? map : nullptr;
   in.bindingMapBytes = sizeof map;
   in.scan = &scan;
   in.stage = data[9] % 6;
   in.dynamicCBMask = data[10];
   in.key = &key;
   in.layout = &layout;
   for (int32_t &b : in.bases) {
      b = (data[11] & 4) ? 0 : -1;
   }
   SPIRVWords out{};
   try {
      out = VKR_TransSPIRV_SpecializeInput(&in);
   } catch (const TARGIFuzzStop &) {
      return 0;
   }
   QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(SPIRV_TOOLS_LIB);
   if (out.sizeBytes != 0 && !SPIRVDebug_Validate(out.words, out.sizeBytes / 4, kSPIRVDebugVersion1_3)) {
      const std::vector<uint32_t> base = SpirvTest_WithoutPrivateSet(words);
      if (SPIRVDebug_Validate(base.data(), uint32_t(base.size()), kSPIRVDebugVersion1_3)) {
         fprintf(stderr, "a valid base gave an invalid module (%u words)\n", out.sizeBytes / 4);
         abort();
      }
   }
   // The result's words belong to this caller. When there are none the pointer is still null from
   // the initialiser or as returned, and free accepts null.
   free(out.words);
   return 0;
}
