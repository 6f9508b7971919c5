// Fuzz target: token streams (or DXBC containers) through the validator
// with the disassembler as the parser's dump hook, so that every rejected,
// partly parsed program is printed too (in the debug build half of them
// through the logged listing of rejections); accepted streams are parsed
// and printed whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/stateFFP/shaderDumpSM4.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "public/shaderSM4.h"

namespace {

void RenderAndDrop(const SM4Program *program)
{
   std::free(ShaderDumpSM4_Program(program));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
   // An exact-size heap copy, so that a read past the stream is caught.
   std::vector<uint32_t> exact(tokens);
   const uint32_t bytes = static_cast<uint32_t>(exact.size() * 4);
   const uint32_t *t = exact.empty() ? nullptr : exact.data();
#if QEL_BUILD_DEBUG
   ShaderParse_SetDumpHookSM4((size & 2) != 0 ? ShaderParseSM4_DumpOnError : RenderAndDrop);
#else
   ShaderParse_SetDumpHookSM4(RenderAndDrop);
#endif
   ShaderParse_SetShaderInterfacesSM4(size % 2 == 1);
   for (uint32_t type = SM4_PROGRAM_VERTEX; type <= SM4_PROGRAM_COMPUTE; type++) {
      if (!ShaderParse_ValidateSM4(type, t, bytes, 3)) {
         continue;
      }
      SM4Program program;
      if (ShaderParse_ParseSM4(t, bytes, 3, &program)) {
         RenderAndDrop(&program);
         ShaderParse_FreeSM4(&program);
      }
      break;
   }
   return 0;
}
