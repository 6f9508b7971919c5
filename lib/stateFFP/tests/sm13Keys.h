// Test support: the fixed-function state key and host caps of a guest SM1-3
// pixel stream as the key build makes them, for the translators' tests, the
// corpus run, the fuzz target and the benchmark.
//
//   - sampler kinds from the stream's sampler declarations (2D 1, volume 2,
//     cube 3), linear filters and wrap addressing in the sampler records;
//   - ps_3_0: linkage kind 1 with the layout that ShaderTrans_ScanPS3Inputs
//     and PS3InputRegLayoutForVS make over vertex outputs that feed every
//     declared input (or, with the fixed-function linkage, the layout of
//     PS3InputRegLayoutForFFP);
//   - before ps_3_0: the fixed-function ps_2 layout with host caps byte 8 set.
//
// The key and caps the debug build's validation translates with are
// StateFFP_ValidateShader's: 240 zero bytes of pixel key, zero caps.
#pragma once

#include <cstdint>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTransFogSpecular.h"
#include "public/shim3dRecords.h"

enum class Sm13Linkage : uint8_t {
   VertexShader,   // a guest vertex shader feeds every declared input
   FixedFunction,  // the generated vertex shader's fixed outputs
};

struct Sm13Key {
   StateFFPKey key;
   Shim3DHostCaps caps;
   // ps_3_0: the declarations and, with the vertex-shader linkage, the
   // vertex outputs the layout was made from (slot r feeds register r).
   bool ps3;
   PS3InputSignature signature;
   ShaderTransSemantic vsOutputs[SHADERTRANS_VS_OUTPUTS];
};

// False when the stream is not a pixel stream the reader accepts, or (ps_3_0)
// its input scan fails; `out` is then the validation key.
bool Sm13Keys_MakePS(const uint32_t *tokens, uint32_t count, Sm13Linkage linkage, Sm13Key *out);

// StateFFP_ValidateShader's zero key and caps.
void Sm13Keys_ValidationKey(Sm13Key *out);

// Variations for the fuzz target, picked by a hash of the input: the
// linkage (or the zero key), the alpha function, sRGB output, flat shading,
// fog with its code and source, host caps bytes 4 and 8, and per sampler
// the kind, colour key, sRGB decode and format. The format fix-up (the
// emulated bump path) is set only with formats 22, 29, 30 and 31, as the
// key build sets it.
void Sm13Keys_FromHash(uint64_t hash, const uint32_t *tokens, uint32_t count, Sm13Key *out);

// ---- Vertex streams ----
// The key and caps of a vertex stream as the key build makes them on the
// Vulkan host: linkage on (caps byte 8), integer inputs off, one FLOAT4
// element per declared input so the input mask (VSInputRegMaskForVertexDecl)
// has a bit for every declared input, and the given vsOptions (user clip
// planes in bits 1-6, the point size in bit 7). A stream without input
// declarations gets a mask of all sixteen registers. False when the stream
// is not a vertex stream the reader accepts; `out` is then the validation
// key.
bool Sm13Keys_MakeVS(const uint32_t *tokens, uint32_t count, uint8_t vsOptions, Sm13Key *out);

// Variations for the fuzz target, picked by a hash of the input: the key
// above or the zero key, linkage on or off, integer inputs with elements of
// every conversion code, the input mask, the clip planes and the point size.
void Sm13Keys_VSFromHash(uint64_t hash, const uint32_t *tokens, uint32_t count, Sm13Key *out);
