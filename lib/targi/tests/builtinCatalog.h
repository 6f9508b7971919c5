// Every built-in shader with the arguments that change its program: the
// quad-blit slots, the blitter's wrappers, the conversion keys, the wide-line
// and pass-through geometry shaders over a few output lists, the patch pair,
// the change-map shaders and the coverage blends. Shared by the library's own
// tests and by the translator's, which run every entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/targi/targiShaders.h"

struct BuiltinShader {
   std::string name;
   uint32_t shaderType;
   std::function<TARGIProgram *()> build;  // a new program; free with TARGIEmit_FreeProgram
};

const std::vector<BuiltinShader> &TARGIBuiltins_Catalog();

// Output lists of the wide-line entries: 0 {COLOR 0 at 1, GENERIC 0 .xy at 2,
// POSITION at 0}; 1 POSITION alone; 2 forty entries over sixteen registers
// (eight registers split per component), POSITION last.
inline constexpr uint32_t TARGI_BUILTINS_OUTPUT_LISTS = 3;
std::vector<TARGIShadersOutputEntry> TARGIBuiltins_OutputList(uint32_t which);

// A vertex program with outputs POSITION, GENERIC 0 and GENERIC 1, the source
// of the pass-through entries.
std::vector<uint32_t> TARGIBuiltins_PassthroughSource();

// The source formats and the destinations that the conversion shader takes.
std::vector<uint8_t> TARGIBuiltins_ConvertSources();
std::vector<uint8_t> TARGIBuiltins_ConvertDestinations();
