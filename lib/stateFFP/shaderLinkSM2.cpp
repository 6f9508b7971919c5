// Vertex-to-pixel linkage for pixel shaders that name their inputs by
// register (ps_1_x, ps_2_0, ps_2_x), and the vertex-declaration input mask.
#include "lib/stateFFP/shaderTrans.h"
#include "platform/qelbase/log.h"

namespace {

// Scans upward from register 0, so when two outputs share a usage and index the lower register
// wins. A miss returns the unassigned value, which callers store as it is.
uint8_t FirstOutput(const ShaderTransSemantic *outputs, uint32_t usage, uint32_t index)
{
   for (uint32_t r = 0; r < SHADERTRANS_VS_OUTPUTS; r++) {
      if (outputs[r].usage == usage && outputs[r].usageIndex == index) {
         return (uint8_t)r;
      }
   }
   return SHADERTRANS_LINK_NONE;
}

// Words of one vertex declaration element, and those the mask reads.
constexpr uint32_t kDeclElementWords = 9;
// Word offsets inside one nine-word element. Element 2 starts at word 18, so its usage is word 20
// and its usage index word 21.
constexpr uint32_t kDeclUsageWord = 2;
constexpr uint32_t kDeclUsageIndexWord = 3;

void DumpRegister(const char *prefix, uint32_t n, uint8_t reg)
{
   if (reg == SHADERTRANS_LINK_NONE) {
      Warning("  %s%u --> unassigned\n", prefix, n);
   } else {
      Warning("  %s%u --> %u\n", prefix, n, reg);
   }
}

}  // namespace

void PS2InputRegLayoutForFFP(PS2InputRegLayout *layout)
{
   // Fixed numbering: colours take 1 and 2, texcoords 3 to 10. PS3InputRegLayoutForFFP uses the
   // same numbers, so the two must change together.
   layout->color[0] = 1;
   layout->color[1] = 2;
   for (uint32_t n = 0; n < 8; n++) {
      layout->texcoord[n] = (uint8_t)(3 + n);
   }
}

void PS2InputRegLayoutForVS(const ShaderTransSemantic vsOutputs[SHADERTRANS_VS_OUTPUTS], PS2InputRegLayout *layout)
{
   layout->color[0] = FirstOutput(vsOutputs, SHADERTRANS_USAGE_COLOR, 0);
   layout->color[1] = FirstOutput(vsOutputs, SHADERTRANS_USAGE_COLOR, 1);
   for (uint32_t n = 0; n < 8; n++) {
      layout->texcoord[n] = FirstOutput(vsOutputs, SHADERTRANS_USAGE_TEXCOORD, n);
   }
}

// Bit r is set when some element has the usage and index of input register r. A zero count gives
// an empty mask, and an input without an element just keeps its bit clear, with no warning.
void VSInputRegMaskForVertexDecl(const ShaderTransSemantic vsInputs[SHADERTRANS_VS_INPUTS], uint32_t count,
                                 const uint32_t *elements, uint16_t *mask)
{
   *mask = 0;
   for (uint32_t r = 0; r < SHADERTRANS_VS_INPUTS; r++) {
      // Skipped before the search, so the usageIndex of an unused slot is not compared.
      if (vsInputs[r].usage == SHADERTRANS_USAGE_UNUSED) {
         continue;
      }
      for (uint32_t e = 0; e < count; e++) {
         const uint32_t *element = elements + (size_t)e * kDeclElementWords;
         if (element[kDeclUsageWord] == vsInputs[r].usage && element[kDeclUsageIndexWord] == vsInputs[r].usageIndex) {
            *mask = (uint16_t)(*mask | 1u << r);
            // One match settles the bit, so duplicate elements change nothing.
            break;
         }
      }
   }
}

void PS2InputRegLayoutDump(const PS2InputRegLayout *layout)
{
   Warning("PS2 input register layout:\n");
   for (uint32_t n = 0; n < 2; n++) {
      DumpRegister("v", n, layout->color[n]);
   }
   for (uint32_t n = 0; n < 8; n++) {
      DumpRegister("t", n, layout->texcoord[n]);
   }
}
