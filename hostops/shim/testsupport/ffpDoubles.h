// Scriptable doubles of the fixed-function key build, the vertex translator
// and the variant builders, for tests and fuzz targets of the pre-DX draws.
// Compiled into each executable that uses them (they replace weak stand-ins).
//
// The key holds the guest vertex and pixel shader ids of the legacy context,
// the primitive class and the sRGB-output bit; the builders write small real
// programs (two returns) and record what they were given.
#pragma once

#include <cstdint>

struct ShimFFPDoubles {
   bool translateOk = true;
   bool buildOk = true;
   uint32_t dependencies = 0; // the vertex variant's dependency mask
   bool srgbOut = false;
   uint32_t updates = 0;
   uint32_t translations = 0;
   uint32_t psBuilds = 0;
   uint32_t gsBuilds = 0;
   const uint32_t *psTokens = nullptr;
   // Translated vertex shaders define c[defReg] = defValue when set.
   bool addDef = false;
   uint32_t defReg = 0;
   uint32_t defValue[4] = {};
};

extern ShimFFPDoubles gShimFFPDoubles;
