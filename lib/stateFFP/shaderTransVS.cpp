// The semantics a vertex shader gives its inputs and output slots, read
// without translating it.
#include "lib/stateFFP/shaderTrans.h"
#include "platform/qelbase/panic.h"

namespace {

constexpr uint32_t kRegInput = 1;
constexpr uint32_t kRegRastOut = 4;
constexpr uint32_t kRegAttrOut = 5;
constexpr uint32_t kRegOutput = 6;  // o# in vs_3_0, oT# before
constexpr uint32_t kRegColorOut = 8;
constexpr uint32_t kVS30Output = 11;

// The index is narrowed to a byte. It stays small, since callers pass a 4-bit field of a dcl token
// or a register number of at most 7.
void Set(ShaderTransSemantic *e, uint32_t usage, uint32_t index)
{
   e->usage = usage;
   e->usageIndex = (uint8_t)index;
}

// A write to an output register of a shader before vs_3_0.
bool RecordLegacyOutput(uint32_t dst, ShaderTransSemantic *outputs)
{
   // Slots are fixed: 0 position, 1 and 2 colors, 3 to 10 texture coordinates, 11 fog, 12 point
   // size. A write to oT4 thus marks slot 7. Writing a register again stores the same pair, so
   // repeats need no check.
   uint32_t type = ShaderTrans_RegisterType(dst);
   uint32_t n = ShaderTrans_RegisterNumber(dst);
   switch (type) {
   case kRegRastOut:
      if (n == 0) {
         Set(&outputs[0], SHADERTRANS_USAGE_POSITION, 0);
      } else if (n == 1) {
         Set(&outputs[11], SHADERTRANS_USAGE_FOG, 0);
      } else if (n == 2) {
         Set(&outputs[12], SHADERTRANS_USAGE_PSIZE, 0);
      } else {
         return false;
      }
      return true;
   case kRegAttrOut:
   case kRegColorOut:
      if (n > 1) {
         return false;
      }
      Set(&outputs[n + 1], SHADERTRANS_USAGE_COLOR, n);
      return true;
   case kRegOutput:
      if (n > 7) {
         return false;
      }
      Set(&outputs[n + 3], SHADERTRANS_USAGE_TEXCOORD, n);
      return true;
   // Temporaries and other register files carry no semantic, so writing them is accepted and
   // records nothing.
   default:
      return true;
   }
}

}  // namespace

// Inputs come from dcl instructions in each version; outputs come from dcl in vs_3_0 and from the
// registers written in older shaders. When this returns false, both tables may be partly filled.
bool ShaderTrans_ScanVSSemantics(uint32_t tokenCount, const uint32_t *tokens, bool addPSize,
                                 ShaderTransSemantic outputs[SHADERTRANS_VS_OUTPUTS],
                                 ShaderTransSemantic inputs[SHADERTRANS_VS_INPUTS])
{
   for (uint32_t i = 0; i < SHADERTRANS_VS_OUTPUTS; i++) {
      Set(&outputs[i], SHADERTRANS_USAGE_UNUSED, 0);
   }
   for (uint32_t i = 0; i < SHADERTRANS_VS_INPUTS; i++) {
      Set(&inputs[i], SHADERTRANS_USAGE_UNUSED, 0);
   }
   ShaderReaderSM3 reader;
   if (!ShaderParse_InitSM3(tokens, (size_t)tokenCount * 4, false, &reader)) {
      return false;
   }
   bool vs30 = reader.version > 0xFFFE02FFu;
   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   while (ShaderParse_NextInstructionSM3(&reader, &inst, &info)) {
      if ((inst.opcode & 0xFFFF) == SHADER_SM3_OP_DCL) {
         // For a dcl the reader leaves the usage token in dst and the register token in dstRel.
         uint32_t type = ShaderTrans_RegisterType(inst.dstRel);
         uint32_t n = ShaderTrans_RegisterNumber(inst.dstRel);
         ShaderTransSemantic *entry = nullptr;
         if (type == kRegInput) {
            if (n >= SHADERTRANS_VS_INPUTS) {
               return false;
            }
            entry = &inputs[n];
         } else if (type == kRegOutput) {
            if (!vs30 || n > kVS30Output) {
               return false;
            }
            entry = &outputs[n];
         } else {
            continue;
         }
         uint32_t usage = inst.dst & 0x1F;
         // The UNUSED fill at the top is what exposes a second declaration of the same register
         // here.
         if (entry->usage != SHADERTRANS_USAGE_UNUSED || usage > SHADERTRANS_USAGE_MAX) {
            return false;
         }
         Set(entry, usage, (inst.dst >> 16) & 0xF);
         continue;
      }
      if (!vs30 && ShaderOpcodeInfoSM3_DstCount(info) != 0 && !RecordLegacyOutput(inst.dst, outputs)) {
         return false;
      }
   }
   // The loop also stops on a malformed stream, so only this flag tells an error from a normal
   // end.
   if ((reader.flags & SHADER_READER_SM3_ERROR) != 0) {
      return false;
   }
   if (addPSize) {
      ShaderTransSemantic *freeEntry = nullptr;
      // The scan goes on past the first free slot, because a point size may sit in a later one,
      // such as slot 12.
      for (uint32_t i = 0; i < SHADERTRANS_VS_OUTPUTS; i++) {
         if (outputs[i].usage == SHADERTRANS_USAGE_PSIZE && outputs[i].usageIndex == 0) {
            return true;
         }
         if (freeEntry == nullptr && outputs[i].usage == SHADERTRANS_USAGE_UNUSED) {
            freeEntry = &outputs[i];
         }
      }
      // vs_3_0 declares at most slots 0..11, older shaders fill at most 0..12.
      VERIFY(freeEntry != nullptr);
      Set(freeEntry, SHADERTRANS_USAGE_PSIZE, 0);
   }
   return true;
}
