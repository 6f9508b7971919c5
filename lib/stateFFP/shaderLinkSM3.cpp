// Vertex-to-pixel linkage for ps_3_0 shaders, which name their inputs by
// declared usage: which vertex-stage output register feeds each input.
#include "lib/stateFFP/shaderTrans.h"
#include "platform/qelbase/log.h"

namespace {

// Indexed by the usage value, so the names must stay in the numeric order of the usages. Raising
// SHADERTRANS_USAGE_MAX without adding a name would leave a null entry to be printed.
constexpr const char *kUsageNames[SHADERTRANS_USAGE_MAX + 1] = {
   "POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE", "TEXCOORD", "TANGENT",
   "BINORMAL", "TESSFACTOR", "POSITIONT", "COLOR", "FOG", "DEPTH", "SAMPLE",
};

const char *UsageName(uint32_t usage)
{
   // The bound is inclusive because the table has one entry more than the maximum usage.
   return usage <= SHADERTRANS_USAGE_MAX ? kUsageNames[usage] : "UNKNOWN";
}

// The lowest matching register wins, as the scan runs upward and stops at the first hit.
uint8_t FirstOutput(const ShaderTransSemantic *outputs, uint32_t usage, uint32_t index)
{
   for (uint32_t r = 0; r < SHADERTRANS_VS_OUTPUTS; r++) {
      if (outputs[r].usage == usage && outputs[r].usageIndex == index) {
         return (uint8_t)r;
      }
   }
   return SHADERTRANS_LINK_NONE;
}

// The lowest register not in `used`, which it then joins. Ten inputs, vPos
// and vFace mark at most twelve of the 32 registers, so one is always free.
uint8_t ClaimLowestFree(uint32_t *used)
{
   for (uint32_t r = 0; r < 32; r++) {
      // With registers 0, 1 and 3 taken (0xB) the loop stops at 2 and leaves 0xF in the set.
      if ((*used & 1u << r) == 0) {
         *used |= 1u << r;
         return (uint8_t)r;
      }
   }
   return SHADERTRANS_LINK_NONE;
}

void Mark(uint32_t *used, uint8_t reg)
{
   // Callers also pass registers that may be unassigned. A shift by 32 or more is undefined, so
   // such values are dropped here.
   if (reg < 32) {
      *used |= 1u << reg;
   }
}

void DumpRegister(const char *name, uint8_t reg)
{
   if (reg == SHADERTRANS_LINK_NONE) {
      Warning("  %s --> unassigned\n", name);
   } else {
      Warning("  %s --> %u\n", name, reg);
   }
}

}  // namespace

// Gives each input its fixed register by usage: colour 1 and 2, texcoord 3 to 10, fog 11, point
// size 12. TEXCOORD5 gets 5 + 3 = 8. An input outside these rules stays unassigned without a
// warning.
void PS3InputRegLayoutForFFP(const PS3InputSignature *signature, PS3InputRegLayout *layout)
{
   uint32_t used = 0;
   for (uint32_t i = 0; i < SHADERTRANS_PS3_INPUTS; i++) {
      const ShaderTransSemantic &in = signature->inputs[i];
      uint8_t reg = SHADERTRANS_LINK_NONE;
      if (in.usage == SHADERTRANS_USAGE_COLOR && in.usageIndex <= 1) {
         reg = (uint8_t)(in.usageIndex + 1);
      } else if (in.usage == SHADERTRANS_USAGE_TEXCOORD && in.usageIndex <= 7) {
         reg = (uint8_t)(in.usageIndex + 3);
      } else if (in.usage == SHADERTRANS_USAGE_FOG && in.usageIndex == 0) {
         reg = 11;
      } else if (in.usage == SHADERTRANS_USAGE_PSIZE && in.usageIndex == 0) {
         reg = 12;
      }
      Mark(&used, reg);
      layout->inputs[i] = reg;
   }
   layout->position = SHADERTRANS_LINK_NONE;
   if (signature->positionDeclared) {
      // Register 0 cannot clash, because the rules above hand out 1 to 12.
      layout->position = 0;
      Mark(&used, 0);
   }
   // Must come after the inputs and the position are marked, or vFace could share a register with
   // one of them. With COLOR0, TEXCOORD0 and vPos declared, 0, 1 and 3 are taken and vFace gets 2.
   layout->face = signature->faceDeclared ? ClaimLowestFree(&used) : (uint8_t)SHADERTRANS_LINK_NONE;
   layout->relativeAddressing = signature->relativeAddressing ? 1 : 0;
}

// Works in two steps: first every exact match is recorded and marked, then free registers go to
// what is left, in the order texcoord, vPos, vFace. Changing that order changes the numbers handed
// out.
void PS3InputRegLayoutForVS(const PS3InputSignature *signature,
                            const ShaderTransSemantic vsOutputs[SHADERTRANS_VS_OUTPUTS], PS3InputRegLayout *layout)
{
   uint32_t used = 0;
   uint32_t unmatchedTexcoord = 0;
   for (uint32_t i = 0; i < SHADERTRANS_PS3_INPUTS; i++) {
      const ShaderTransSemantic &in = signature->inputs[i];
      layout->inputs[i] = SHADERTRANS_LINK_NONE;
      // Without this test an unused input could match an unused output that has the same index.
      if (in.usage == SHADERTRANS_USAGE_UNUSED) {
         continue;
      }
      // A POSITION input is matched by usage and index like any other.
      uint8_t reg = FirstOutput(vsOutputs, in.usage, in.usageIndex);
      if (reg != SHADERTRANS_LINK_NONE) {
         layout->inputs[i] = reg;
         Mark(&used, reg);
      } else if (in.usage == SHADERTRANS_USAGE_TEXCOORD) {
         // Only remembered here. Claiming a register now could take one that a later input matches
         // exactly.
         unmatchedTexcoord |= 1u << i;
      } else {
         // The input stays unassigned and linking goes on, so a mismatch is reported but does not
         // stop the caller.
         Warning("%s: ps input %u[%u] does not match any vs output!\n", "PS3InputRegLayoutForVS", in.usage,
                 in.usageIndex);
      }
   }
   bool positionMissing = false;
   layout->position = SHADERTRANS_LINK_NONE;
   if (signature->positionDeclared) {
      // vPos looks for POSITION0 and may share its register with an input declared with the same
      // semantic.
      layout->position = FirstOutput(vsOutputs, SHADERTRANS_USAGE_POSITION, 0);
      Mark(&used, layout->position);
      positionMissing = layout->position == SHADERTRANS_LINK_NONE;
   }
   // The zero test is needed because __builtin_ctz is undefined for 0. Only the lowest unmatched
   // texcoord gets a register: with inputs 2 and 4 pending, the mask is 0x14, input 2 is served
   // and input 4 stays unassigned.
   if (unmatchedTexcoord != 0) {
      uint32_t lowest = (uint32_t)__builtin_ctz(unmatchedTexcoord);
      layout->inputs[lowest] = ClaimLowestFree(&used);
   }
   // A declared vPos the vertex shader does not feed still gets a register,
   // as vFace does, so that the pixel translator always finds both.
   if (positionMissing) {
      layout->position = ClaimLowestFree(&used);
   }
   // Claimed last, so it cannot take a register that an input or vPos holds.
   layout->face = signature->faceDeclared ? ClaimLowestFree(&used) : (uint8_t)SHADERTRANS_LINK_NONE;
   layout->relativeAddressing = signature->relativeAddressing ? 1 : 0;
}

void PS3InputSignatureDump(const PS3InputSignature *signature)
{
   Warning("PS3 input signature:\n");
   for (uint32_t i = 0; i < SHADERTRANS_PS3_INPUTS; i++) {
      const ShaderTransSemantic &in = signature->inputs[i];
      if (in.usage != SHADERTRANS_USAGE_UNUSED) {
         Warning("  v%u %s%u\n", i, UsageName(in.usage), in.usageIndex);
      }
   }
   if (signature->faceDeclared) {
      Warning("  vFace\n");
   }
   if (signature->positionDeclared) {
      Warning("  vPos\n");
   }
   Warning("  relAddr %s\n", signature->relativeAddressing ? "yes" : "no");
}

void VS3OutputSignatureDump(const ShaderTransSemantic vsOutputs[SHADERTRANS_VS_OUTPUTS])
{
   Warning("VS3 output signature:\n");
   for (uint32_t r = 0; r < SHADERTRANS_VS_OUTPUTS; r++) {
      if (vsOutputs[r].usage != SHADERTRANS_USAGE_UNUSED) {
         Warning("  o%u %s%u\n", r, UsageName(vsOutputs[r].usage), vsOutputs[r].usageIndex);
      }
   }
}

void PS3InputRegLayoutDump(const PS3InputRegLayout *layout)
{
   // Needs one name per input slot, in slot order, as the loop below indexes both arrays with the
   // same i.
   static constexpr const char *kNames[SHADERTRANS_PS3_INPUTS] = {"v0", "v1", "v2", "v3", "v4",
                                                                  "v5", "v6", "v7", "v8", "v9"};
   Warning("PS3 input register layout:\n");
   for (uint32_t i = 0; i < SHADERTRANS_PS3_INPUTS; i++) {
      DumpRegister(kNames[i], layout->inputs[i]);
   }
   DumpRegister("vFace", layout->face);
   DumpRegister("vPos", layout->position);
   Warning("  relAddr : %u\n", layout->relativeAddressing);
}
