// Test support: one ps_1_x stream through ShaderTrans_TranslatePS1x and the
// emitter's finish, with the finished program's words and its plain text.
#pragma once

#include <cstdlib>
#include <vector>

#include "lib/stateFFP/shaderTransPS1x.h"
#include "lib/stateFFP/tests/sm13Translate.h"

inline Sm13PSResult Sm13_TranslatePS1x(const std::vector<uint32_t> &tokens, const Sm13Key &k)
{
   Sm13PSResult res;
   TARGIEmitContext *e = TARGIEmit_Create(TARGI_SHADER_FRAG);
   res.ok = !tokens.empty() &&
            ShaderTrans_TranslatePS1x(e, &k.key, &k.key.ps, (uint32_t)tokens.size(), tokens.data(), &k.caps);
   if (res.ok) {
      TARGIEmitOutput out{};
      TARGIEmit_Finish(e, &out, nullptr);
      res.words.assign(out.program, out.program + TARGIFormat_ProgramLength(out.program));
      char *text = TARGIDump_ToStringPlain(out.program);
      res.text = text != nullptr ? text : "";
      std::free(text);
      TARGIEmit_FreeProgram(out.program);
      StateRef_FreeDefConstants(&out.constRefs);
   }
   TARGIEmit_Destroy(e);
   return res;
}
