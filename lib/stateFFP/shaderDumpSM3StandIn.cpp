// Stand-in for the SM1-3 listing of the debug dumps until the SM1-3
// disassembler is built: the tokens as hex words, eight to a line. Weak, so
// the disassembler's definition replaces it.
#include <cstdio>

#include "lib/stateFFP/shaderTransVS.h"
#include "platform/qelbase/log.h"

__attribute__((weak)) void ShaderDumpSM3_Log(const uint32_t *tokens, uint32_t tokenCount)
{
   if (tokens == nullptr) {
      return;
   }
   char line[8 * 11 + 2];
   for (uint32_t i = 0; i < tokenCount; i += 8) {
      int at = 0;
      for (uint32_t k = i; k < tokenCount && k < i + 8; k++) {
         at += std::snprintf(line + at, sizeof line - size_t(at), "%s0x%08x", k == i ? "" : " ",
                             tokens[k]);
      }
      Log("%s\n", line);
   }
}
