// Every sm4/ corpus shader that the SM4 translator accepts is translated as
// Shim3D does for the SPIR-V route and specialised for its generic key and
// for a key that changes every class it can (integer targets and
// attributes, arrayed views, every other UAV unbound); each module must
// validate in process, parse, and name no private set. Each thread keeps
// its specialiser's context between variants: every module must come out as
// it does from a thread of its own, after the corpus's modules before it
// and after a module cut short half-way. Skips without CORVEL_CORPUS_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hostops/shim/shimSPIRV.h"
#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "lib/stateFFP/tests/sm4ParseTestUtil.h"
#include "lib/stateFFP/tests/sm4TransTestUtil.h"
#include "lib/targi/targiScan.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelConfig.h"
#include "public/spirvDebug.h"
#include "public/spirvParse.h"
#include "renderers/vulkan/vkrShaderTransSPIRV.h"

namespace {

std::string Problem(const SPIRVWords &w)
{
   if (w.sizeBytes == 0) {
      return "no module";
   }
   const uint32_t n = w.sizeBytes / 4;
   bool valid;
   std::string said;
   {
      LogCapture log;
      valid = SPIRVDebug_Validate(w.words, n, kSPIRVDebugVersion1_3);
      for (const LogCapture::Line &l : log.Lines()) {
         said += l.text;
      }
   }
   if (!valid || said.find("Invalid SPIR-V") != std::string::npos) {
      return "invalid: " + said.substr(0, 300);
   }
   SPIRVParseContext p{};
   if (!SPIRVParse_Init(&p, w.words, n)) {
      return "does not parse";
   }
   SPIRVParse_Destroy(&p);
   const char *name = "TSN.001";
   const auto *bytes = reinterpret_cast<const uint8_t *>(w.words);
   if (std::search(bytes, bytes + w.sizeBytes, name, name + 7) != bytes + w.sizeBytes) {
      return "names the private set";
   }
   return "";
}

TEST(VkrTransSPIRVCorpus, EveryShimModuleSpecialisesToAValidModule)
{
   const std::filesystem::path dir = sm4test::CorpusDir(SM4_CORPUS_DIR);
   if (!std::filesystem::exists(dir / "manifest.tsv")) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(SPIRV_TOOLS_LIB);
   const Shim3DHostCaps caps = sm4test::Caps(true);
   uint32_t specialised = 0;
   std::string failures;
   uint32_t failed = 0;
   for (const sm4test::CorpusEntry &e : sm4test::ReadManifest(dir)) {
      if (e.file.rfind("sm4/", 0) != 0) {
         continue;
      }
      const auto dxbc = sm4test::ReadDxbc(sm4test::ReadBytes(dir / e.file));
      if (!dxbc) {
         continue;
      }
      const sm4test::Translation t = [&] {
         LogCapture quiet;
         return sm4test::TranslateStream(dxbc->stream, caps);
      }();
      if (!t.translated) {
         continue;
      }
      const uint32_t type = TARGIFormat_ShaderType(t.program);
      TARGIScanInfo scan{};
      TARGIScanResourceInfo res{};
      if (!TARGIScan_ScanProgram(t.program, type, &scan, nullptr, &res)) {
         continue;
      }
      uint32_t linked[4];
      TARGIScan_ApplySignature(nullptr, type, &scan, linked);
      auto b = std::make_unique<Shim3DSPIRVBindings>();
      Shim3D_BuildSPIRVBindings(type, &scan, &res, b.get());
      SPIRVWords base;
      {
         LogCapture quiet;
         base = TARGI2SPIRV_Translate(1, type, t.program, &scan, &b->layout, &b->key, linked, nullptr,
                                      &b->options);
      }
      if (base.sizeBytes == 0) {
         continue;  // the translator's own refusals
      }
      for (uint32_t variant = 0; variant < 2; variant++) {
         SPIRVVariantKey key = b->key;
         if (variant == 1) {
            for (uint32_t r = 0; r < 32; r++) {
               if (key.registerTypes[r] == SPIRV_REG_FLOAT) {
                  key.registerTypes[r] = r % 2 ? SPIRV_REG_SINT : SPIRV_REG_UINT;
               }
            }
            for (uint32_t &m : key.arrayMask) {
               m = 0xFFFFFFFFu;
            }
            for (uint32_t u = 1; u < 64; u += 2) {
               key.uavFormats[u] = 0;
            }
            key.counterUavMask &= 0x5555555555555555ull;
         }
         VKRTransSPIRVInput in{};
         in.words = base.words;
         in.sizeBytes = base.sizeBytes;
         in.bindingMap = b->slots;
         in.bindingMapBytes = b->count;
         in.scan = &scan;
         in.stage = type;
         in.dynamicCBMask = scan.dynamicConstantBuffers;
         in.key = &key;
         in.layout = &b->layout;
         in.bases[0] = in.bases[1] = in.bases[2] = -1;
         if (specialised % 7 == 0) {
            // A module cut short in its body leaves the kept context half-way.
            const uint32_t half = base.sizeBytes / 8 * 4;
            std::vector<uint32_t> cut(base.words, base.words + half / 4);
            VKRTransSPIRVInput c = in;
            c.words = cut.data();
            c.sizeBytes = half;
            LogCapture quiet;
            free(VKR_TransSPIRV_SpecializeInput(&c).words);
         }
         SPIRVWords w = VKR_TransSPIRV_SpecializeInput(&in);
         SPIRVWords alone{};
         std::thread([&] { alone = VKR_TransSPIRV_SpecializeInput(&in); }).join();
         std::string p = Problem(w);
         if (p.empty() && (alone.sizeBytes != w.sizeBytes ||
                           memcmp(alone.words, w.words, w.sizeBytes) != 0)) {
            p = "differs from the module a thread of its own makes";
         }
         free(w.words);
         free(alone.words);
         specialised++;
         if (!p.empty()) {
            if (failed++ < 20) {
               failures += e.file + " variant " + std::to_string(variant) + ": " + p + "\n";
            }
         }
      }
      free(base.words);
   }
   EXPECT_GT(specialised, 0u);
   EXPECT_EQ(failed, 0u) << failures;
}

}  // namespace
