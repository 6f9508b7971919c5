// Bytes -> words -> Validate. An accepted program is walked (each token also
// decoded on its own and compared), scanned with its own type and both
// optional records, and printed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/targi/fuzz/targiFuzzPanic.h"
#include "lib/targi/targiDump.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/tests/targiTokenAlone.h"

namespace {

bool CountToken(TARGIIterateOps *ops, const TARGIToken *)
{
   (*static_cast<uint32_t *>(ops->clientData))++;
   return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   uint32_t count = (uint32_t)(size / 4);
   // An exact-size block, so that a read past the last word is seen.
   uint32_t *words = new uint32_t[count > 0 ? count : 1];
   if (count > 0) {
      std::memcpy(words, data, (size_t)count * 4);
   }
   if (TARGIParse_Validate(count > 0 ? words : nullptr, count)) {
      // A validated program never stops the walk or the printer: a stop
      // there is not caught, so that it counts as a finding.
      uint32_t tokens = 0;
      TARGIIterateOps ops{};
      ops.instruction = ops.declaration = ops.immediate = ops.property = ops.section = CountToken;
      ops.clientData = &tokens;
      if (!TARGIIterate_Walk(words, &ops)) {
         __builtin_trap();  // validated, yet the walk fails
      }
      // Each token decodes as it would on its own, whatever came before.
      TARGIReader reader;
      TARGIParse_InitBounded(&reader, words, count);
      while (!TARGIParse_AtEnd(&reader)) {
         if (!TARGIParse_Next(&reader) || !TARGITokenAlone_Difference(reader).empty()) {
            __builtin_trap();
         }
      }
      auto *info = new TARGIScanInfo;
      auto *iface = new TARGIScanInterfaceInfo;
      auto *res = new TARGIScanResourceInfo;
      try {
         if (TARGIScan_ScanProgram(words, TARGIFormat_ShaderType(words), info, iface, res)) {
            uint32_t map[4];
            TARGIScan_ApplySignature(nullptr, TARGIFormat_ShaderType(words), info, map);
         }
      } catch (const TARGIFuzzStop &) {
         // A documented stop of the scan (an INDEX_RANGE of another file, more than 128 pairs).
      }
      delete info;
      delete iface;
      delete res;
      char *text = TARGIDump_ToStringPlain(words);
      if (text == nullptr) {
         __builtin_trap();
      }
      std::free(text);
   }
   delete[] words;
   return 0;
}
