// Fuzz target: arbitrary token streams (or DXBC containers, laid out as the
// device hands them over) past the SM4/5 validator and parser, through the
// translation to TARGI with the front-face input both as a mask and as a
// value, the finished program's reader and scan, and TARGI2SPIRV_Translate
// with both lavapipe profiles. A stop, a sanitizer report, a block left in
// a pool, a program that does not read back, a program without
// interfaces that gets no module, or a returned module that fails
// spirv-val is a finding; a refusal is not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <string>

#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiScan.h"
#include "main/qelMemMgr.h"
#include "public/shaderTransSM4.h"

namespace {

[[noreturn]] void Finding(const char *what)
{
   std::fprintf(stderr, "fuzz_sm4_translate: %s\n", what);
   std::abort();
}

void CheckProgram(const TARGIProgram *p, uint32_t type)
{
   if (!TARGIParse_Validate(p, TARGIFormat_ProgramLength(p))) {
      Finding("translated program does not read back");
   }
   SpirvProgram sp;
   TARGIScanInterfaceInfo interfaces;
   // The scan may refuse a program (too many resource-sampler pairs); it
   // must not stop.
   if (!TARGIScan_ScanProgram(p, type, &sp.scan, &interfaces, &sp.resources)) {
      return;
   }
   sp.program.assign(p, p + TARGIFormat_ProgramLength(p));
   sp.scanned = true;
   for (SpirvProfile profile : {SpirvProfile::Lavapipe, SpirvProfile::LavapipeNo64}) {
      SpirvCall call;
      call.profile = profile;
      const SpirvTranslation t = SpirvVariant_Translate(sp, call);
      if (!t.problem.empty()) {
         std::fprintf(stderr, "%s\n", t.problem.c_str());
         Finding("returned SPIR-V module is invalid");
      }
      // Interfaces are the one form the SPIR-V translator refuses by design.
      if (t.words.empty() && interfaces.count == 0 && interfaces.functionTableCount == 0) {
         Finding("accepted program gets no SPIR-V module");
      }
   }
}

void Translate(const SM4Program &program, bool frontFaceMask)
{
   Shim3DHostCaps caps{};
   caps.ffpFlag4 = frontFaceMask ? 1 : 0;
   TARGIEmitContext *e = TARGIEmit_Create(program.type);
   if (ShaderTrans_TranslateSM4(&program, &caps, e)) {
      TARGIEmitOutput out{};
      TARGIOutputSignature sig{};
      TARGIEmit_Finish(e, &out, &sig);
      CheckProgram(out.program, program.type);
      TARGIEmit_FreeProgram(out.program);
      StateRef_FreeDefConstants(&out.constRefs);
   }
   TARGIEmit_Destroy(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const bool init = (QELMemMgr_Init(), true);
   (void)init;
   if (size > (1u << 20)) {
      return 0;
   }
   std::vector<uint32_t> tokens;
   if (size >= 4 && std::memcmp(data, "DXBC", 4) == 0) {
      auto shader = sm4test::ReadDxbc(std::vector<uint8_t>(data, data + size));
      if (!shader) {
         return 0;
      }
      tokens = std::move(shader->stream);
   } else {
      tokens.resize(size / 4);
      if (!tokens.empty()) {
         std::memcpy(tokens.data(), data, tokens.size() * 4);
      }
   }
   const uint32_t bytes = static_cast<uint32_t>(tokens.size() * 4);
   const uint32_t *t = tokens.empty() ? nullptr : tokens.data();
   const uint64_t emitBefore = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   const uint64_t parseBefore = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE);
   for (uint32_t type = SM4_PROGRAM_VERTEX; type <= SM4_PROGRAM_COMPUTE; type++) {
      if (!ShaderParse_ValidateSM4(type, t, bytes, 3)) {
         continue;
      }
      SM4Program program;
      if (!ShaderParse_ParseSM4(t, bytes, 3, &program)) {
         Finding("validated stream fails to parse");
      }
      Translate(program, true);
      Translate(program, false);
      ShaderParse_FreeSM4(&program);
   }
   if (QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT) != emitBefore ||
       QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE) != parseBefore) {
      Finding("pool blocks left behind");
   }
   return 0;
}
