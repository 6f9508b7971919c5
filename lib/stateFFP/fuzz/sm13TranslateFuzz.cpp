// Fuzz target: a raw SM1-3 token stream through the vertex-shader semantic
// scan, the ps_3_0 input scan, the linkage layouts built from them and the
// pixel translator, under a key and host caps that the input's CityHash64
// picks from those the test harness makes. A stop, a sanitizer report, a
// block left in the emitter's pool, a layout that leaves a declared vPos or
// vFace without a register, a translated program that does not read back,
// gets no SPIR-V module or gets one that fails spirv-val is a finding; a
// refused stream is not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/tests/sm13Keys.h"
#include "lib/stateFFP/tests/sm13Spirv.h"
#include "lib/stateFFP/tests/sm13Translate.h"
#include "lib/targi/targiParse.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/cityhash.h"

// The vertex-shader translator's part (sm13TranslateVSFuzz.cpp).
void SM13Fuzz_TranslateVS(const std::vector<uint32_t> &tokens);

namespace {

[[noreturn]] void Finding(const char *what)
{
   std::fprintf(stderr, "fuzz_sm13_translate: %s\n", what);
   std::abort();
}

void CheckLayout(const PS3InputSignature &sig, const PS3InputRegLayout &layout)
{
   if ((sig.faceDeclared != 0) != (layout.face != SHADERTRANS_LINK_NONE) ||
       (sig.positionDeclared != 0) != (layout.position != SHADERTRANS_LINK_NONE)) {
      Finding("declared vPos or vFace without a register");
   }
   if (layout.relativeAddressing != (sig.relativeAddressing ? 1 : 0)) {
      Finding("relative-addressing byte differs from the signature");
   }
   for (uint32_t i = 0; i < SHADERTRANS_PS3_INPUTS; i++) {
      if (sig.inputs[i].usage == SHADERTRANS_USAGE_UNUSED && layout.inputs[i] != SHADERTRANS_LINK_NONE) {
         Finding("an undeclared input has a register");
      }
   }
}

void Translate(const uint8_t *data, size_t size, const std::vector<uint32_t> &tokens)
{
   Sm13Key key;
   Sm13Keys_FromHash(CityHash64(data, size), tokens.data(), (uint32_t)tokens.size(), &key);
   const uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   {
      Sm13PSResult r = Sm13_TranslatePS(tokens, key);
      if (r.ok) {
         if (!TARGIParse_Validate(r.words.data(), (uint32_t)r.words.size())) {
            Finding("translated program does not read back");
         }
         Sm13SpirvResult s = Sm13_ToSpirv(r.words, SpirvProfile::Lavapipe);
         if (!s.problem.empty()) {
            std::fprintf(stderr, "%s\n", s.problem.c_str());
            Finding("returned SPIR-V module is invalid");
         }
         if (s.words.empty()) {
            Finding("accepted program gets no SPIR-V module");
         }
      }
   }
   if (QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT) != before) {
      Finding("pool blocks left behind");
   }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const bool init = (QELMemMgr_Init(), true);
   (void)init;
   if (size > (1u << 18)) {
      return 0;
   }
   std::vector<uint32_t> tokens(size / 4);
   if (!tokens.empty()) {
      std::memcpy(tokens.data(), data, tokens.size() * 4);
   }
   uint32_t count = (uint32_t)tokens.size();
   ShaderTransSemantic outputs[SHADERTRANS_VS_OUTPUTS];
   ShaderTransSemantic inputs[SHADERTRANS_VS_INPUTS];
   bool vsOk = ShaderTrans_ScanVSSemantics(count, tokens.data(), false, outputs, inputs);
   bool vsOkPSize = ShaderTrans_ScanVSSemantics(count, tokens.data(), true, outputs, inputs);
   if (vsOk != vsOkPSize) {
      Finding("the PSIZE request changed the scan's result");
   }
   PS2InputRegLayout ps2;
   PS2InputRegLayoutForVS(outputs, &ps2);
   uint16_t mask = 0;
   // The stream's own words stand in for a vertex declaration.
   VSInputRegMaskForVertexDecl(inputs, count / 9, tokens.data(), &mask);

   PS3InputSignature sig;
   if (ShaderTrans_ScanPS3Inputs(count, tokens.data(), &sig)) {
      PS3InputRegLayout layout;
      PS3InputRegLayoutForFFP(&sig, &layout);
      CheckLayout(sig, layout);
      PS3InputRegLayoutForVS(&sig, outputs, &layout);
      CheckLayout(sig, layout);
   }
   if (count != 0) {
      Translate(data, size, tokens);
   }
   SM13Fuzz_TranslateVS(tokens);
   return 0;
}
