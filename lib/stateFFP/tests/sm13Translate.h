// Test support: one pixel stream through ShaderTrans_TranslatePS and the
// emitter's finish, as StateFFP_BuildPS runs them, with the finished program's
// words and its plain text.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/tests/sm13Keys.h"
#include "lib/targi/targiDump.h"
#include "public/targiEmit.h"

struct Sm13PSResult {
   bool ok = false;
   std::vector<uint32_t> words;  // the finished program when ok
   std::string text;             // its plain printer text
};

inline Sm13PSResult Sm13_TranslatePS(const std::vector<uint32_t> &tokens, const Sm13Key &k)
{
   Sm13PSResult res;
   TARGIEmitContext *e = TARGIEmit_Create(TARGI_SHADER_FRAG);
   res.ok = !tokens.empty() &&
            ShaderTrans_TranslatePS(e, &k.key, &k.key.ps, (uint32_t)tokens.size(), tokens.data(), &k.caps);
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
