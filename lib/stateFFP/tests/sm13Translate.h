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

// A pixel translator's entry point (ps_1_x and ps_2_0 to ps_3_0 share it).
using Sm13PSTranslateFn = bool (*)(TARGIEmitContext *, const StateFFPKey *, const StateFFPKeyPS *,
                                   uint32_t, const uint32_t *, const Shim3DHostCaps *);

inline Sm13PSResult Sm13_RunPS(Sm13PSTranslateFn translate, const std::vector<uint32_t> &tokens,
                               const Sm13Key &k)
{
   Sm13PSResult res;
   TARGIEmitContext *e = TARGIEmit_Create(TARGI_SHADER_FRAG);
   res.ok = !tokens.empty() &&
            translate(e, &k.key, &k.key.ps, (uint32_t)tokens.size(), tokens.data(), &k.caps);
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

inline Sm13PSResult Sm13_TranslatePS(const std::vector<uint32_t> &tokens, const Sm13Key &k)
{
   return Sm13_RunPS(ShaderTrans_TranslatePS, tokens, k);
}
