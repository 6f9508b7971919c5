// Declarations of a ps_3_0 stream for the vertex-to-pixel linkage, read
// before the pixel variant's key is complete.
#include <cstring>

#include "lib/stateFFP/shaderTrans.h"

namespace {

constexpr uint32_t kRegInput = 1;
constexpr uint32_t kRegMisc = 17;
constexpr uint32_t kRelativeBit = 1u << 13;

}  // namespace

bool ShaderTrans_ScanPS3Inputs(uint32_t tokenCount, const uint32_t *tokens, PS3InputSignature *signature)
{
   // The unused marker has to follow the clear, because the loop below takes every other usage
   // value, zero included, as a register that is already declared.
   std::memset(signature, 0, sizeof *signature);
   for (ShaderTransSemantic &e : signature->inputs) {
      e.usage = SHADERTRANS_USAGE_UNUSED;
   }
   ShaderReaderSM3 reader;
   if (!ShaderParse_InitSM3(tokens, (size_t)tokenCount * 4, true, &reader)) {
      return false;
   }
   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   while (ShaderParse_NextInstructionSM3(&reader, &inst, &info)) {
      if ((inst.opcode & 0xFFFF) == SHADER_SM3_OP_DCL) {
         uint32_t type = ShaderTrans_RegisterType(inst.dstRel);
         uint32_t num = ShaderTrans_RegisterNumber(inst.dstRel);
         if (type == kRegInput) {
            uint32_t usage = inst.dst & 0x1F;
            // The range test comes first, since the next one indexes the array with num. A
            // register declared twice refuses the stream, even if both declarations agree.
            if (num >= SHADERTRANS_PS3_INPUTS || signature->inputs[num].usage != SHADERTRANS_USAGE_UNUSED ||
                usage > SHADERTRANS_USAGE_MAX) {
               return false;
            }
            signature->inputs[num].usage = usage;
            // Usage sits in bits 0 to 4 and its index in bits 16 to 19, so a token of 0x80030005
            // gives usage 5, index 3.
            signature->inputs[num].usageIndex = (uint8_t)((inst.dst >> 16) & 0xF);
         } else if (type == kRegMisc) {
            uint8_t *flag = num == 0 ? &signature->positionDeclared : num == 1 ? &signature->faceDeclared : nullptr;
            if (flag == nullptr || *flag != 0) {
               return false;
            }
            *flag = 1;
         }
         continue;
      }
      // Once set, the flag stays set, so later instructions skip the operand scan. Declarations do
      // not reach this test.
      if (signature->relativeAddressing == 0) {
         uint32_t n = ShaderOpcodeInfoSM3_SrcCount(info);
         for (uint32_t i = 0; i < n && i < 4; i++) {
            if ((inst.src[i].token & kRelativeBit) != 0) {
               signature->relativeAddressing = 1;
            }
         }
      }
   }
   // The loop ends in the same way at the end of the stream and at a reader error, so the flag
   // tells them apart.
   return (reader.flags & SHADER_READER_SM3_ERROR) == 0;
}
