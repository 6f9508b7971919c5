// Known-shader matcher: recognises a guest pixel shader by exact comparison
// of its token stream with reference streams and returns its kind.
//
// The reference streams are data of the shaders to recognise, supplied by
// whoever wants them recognised; the tables ship empty. Nothing calls the
// matcher unless the back end asks for it in its host capabilities.
#include <cstring>

#include "public/shaderTransSM4.h"

namespace {

constexpr KnownShaderTables kTables = {{nullptr, 0}, {nullptr, 0}};

}  // namespace

uint32_t KnownShader_MatchIn(const KnownShaderTables &tables, const uint32_t *tokens, uint32_t count, bool sm2)
{
   const KnownShaderTable &t = sm2 ? tables.sm2 : tables.sm4;
   for (uint32_t i = 0; i < t.count; i++) {
      const KnownShaderEntry &e = t.entries[i];
      // Lengths first: a stream is never read past the length it was given.
      if (e.length == count && (count == 0 || std::memcmp(e.tokens, tokens, (size_t)count * 4) == 0)) {
         return e.kind;
      }
   }
   return 0;
}

uint32_t KnownShader_Match(const uint32_t *tokens, uint32_t count, bool sm2)
{
   return KnownShader_MatchIn(kTables, tokens, count, sm2);
}
