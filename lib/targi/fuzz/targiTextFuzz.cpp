// Bytes -> a zero-terminated text -> the parser. Any program it returns must
// validate and print.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/targi/fuzz/targiFuzzPanic.h"
#include "lib/targi/targiDump.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiText.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::vector<char> text(size + 1, '\0');
   if (size > 0) {
      std::memcpy(text.data(), data, size);
   }
   uint64_t emitBefore = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   uint64_t shimBefore = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D);
   auto *out = new TARGIOutputSignature;
   auto *sig = new TARGILinkageSignature;
   TARGIProgram *p = nullptr;
   try {
      p = TARGIText_ParseEx(text.data(), out, sig);
   } catch (const TARGIFuzzStop &) {
      // A documented stop (an emitter limit or an unsupported statement).
   }
   if (p != nullptr) {
      // Outside the handler: a stop here would be a finding.
      if (!TARGIParse_Validate(p, TARGIFormat_ProgramLength(p))) {
         __builtin_trap();  // the parser built a program its own reader refuses
      }
      char *s = TARGIDump_ToString(p, sig);
      if (s == nullptr) {
         __builtin_trap();
      }
      std::free(s);
      TARGIEmit_FreeProgram(p);
   }
   delete out;
   delete sig;
   if (QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT) != emitBefore ||
       QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D) != shimBefore) {
      __builtin_trap();  // a block left behind
   }
   return 0;
}
