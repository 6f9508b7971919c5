// Fuzz target: a raw SM1-3 token stream through the vertex-shader semantic
// scan, the ps_3_0 input scan and the linkage layouts built from them. A
// stop, a sanitizer report or a layout that leaves a declared vPos or vFace
// without a register is a finding; a refused stream is not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/stateFFP/shaderTrans.h"
#include "main/qelMemMgr.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const bool init = (QELMemMgr_Init(), true);
   (void)init;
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
   SM13Fuzz_TranslateVS(tokens);
   return 0;
}
