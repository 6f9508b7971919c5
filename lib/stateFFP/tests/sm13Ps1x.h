// Test support: one ps_1_x stream through ShaderTrans_TranslatePS1x and the
// emitter's finish, with the finished program's words and its plain text.
#pragma once

#include <vector>

#include "lib/stateFFP/shaderTransPS1x.h"
#include "lib/stateFFP/tests/sm13Translate.h"

inline Sm13PSResult Sm13_TranslatePS1x(const std::vector<uint32_t> &tokens, const Sm13Key &k)
{
   return Sm13_RunPS(ShaderTrans_TranslatePS1x, tokens, k);
}
