// SM4/5 to TARGI translation and the known-shader matcher.
//
// The caller parses the guest stream (ShaderParse_ParseSM4), creates an
// emitter for the program's type, optionally tags a known shader
// (KnownShader_Match, then TARGIEmit_SetFSKind), calls
// ShaderTrans_TranslateSM4 and finishes the emitter on true. On false the
// program is refused and the caller destroys the emitter: the guest stream
// asks for more than a TARGI program can hold, or for an access that the
// translation could not express safely.
#pragma once

#include <cstdint>

#include "public/shaderSM4.h"
#include "public/shim3dRecords.h"
#include "public/targiEmit.h"

// Byte 4 of the host caps (ffpFlag4) set: the front-facing input of a pixel
// shader arrives as a boolean mask and is read as is; clear: it is converted
// with a comparison against 0.0 first.
bool ShaderTrans_TranslateSM4(const SM4Program *program, const Shim3DHostCaps *caps, TARGIEmitContext *emitter);

// One reference shader: its exact token stream and the kind it is tagged with.
struct KnownShaderEntry {
   const uint32_t *tokens;
   uint32_t length;  // in 32-bit words
   uint32_t kind;    // 1..7
};

struct KnownShaderTable {
   const KnownShaderEntry *entries;
   uint32_t count;
};

// The two tables searched: [0] SM4 streams, [1] ps_2_0 streams.
struct KnownShaderTables {
   KnownShaderTable sm4;
   KnownShaderTable sm2;
};

// Kind 1..7 of the first reference equal to the stream word for word, or 0.
// `sm2` false searches the SM4 table, true the ps_2_0 table.
uint32_t KnownShader_Match(const uint32_t *tokens, uint32_t count, bool sm2);
uint32_t KnownShader_MatchIn(const KnownShaderTables &tables, const uint32_t *tokens, uint32_t count, bool sm2);
