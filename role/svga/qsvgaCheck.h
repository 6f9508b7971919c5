// The rules that decide whether a guest surface definition is acceptable on
// this device, the normalisation that gives a pre-DX definition DX bind
// flags, and the legacy shader and context checks. Every rejection counts
// SVGA_ErrorDriver.
//
// Capabilities come from the replay's host capabilities and usable
// capabilities (gReplayFifoCaps).
#pragma once

#include <cstdint>

#include "role/svga/qsvgaSurface.h"

struct SVGA3dContext;
struct SVGA3dShader;

// ---- surfaces ----

// True when the definition is acceptable for surface `sid`.
bool QSVGASurface_CheckDefinition(uint32_t sid, const QSVGASurfaceDef *def);
// The same, and the inactive flag (bit 13) is refused.
bool QSVGASurface_CheckDefinitionActive(uint32_t sid, const QSVGASurfaceDef *def);
// Gives a pre-DX definition bind flags and array size (unless
// keepBindFlags), the volume flag for a depth above 1 (unless keepVolume),
// and drops a sample count without the multisample flag (unless keepSamples,
// counted).
void QSVGASurface_NormalizeDefinition(QSVGASurfaceDef *def, bool keepBindFlags, bool keepVolume, bool keepSamples);

struct QSVGARange {
   uint32_t offset;
   uint32_t size;
};
// True when offset + size lies within `limit` and is a multiple of 4. With
// `repair`, a range outside is counted and becomes size 0 at the limit
// rounded down to a multiple of 4 (true). An offset or size of -1 is refused.
bool QSVGASurface_CheckRange(QSVGARange *range, uint32_t limit, bool repair);

// A single-image surface of a plain scan-out format with no bind, mipmap,
// volume, cube or multisample flags.
bool QSVGASurface_IsPlainScanoutSurface(const QSVGASurface *surface);

// Destroys the surface without unbinding it; counts a driver error when the
// surface had a minimum LOD applied.
void QSVGASurface_DestroyById(uint32_t sid);

// Surfaces are never fetched from guest memory: counted, 0.
uint32_t QSVGA_FetchSurface(uint32_t sid);

void QSVGASurface_MarkFullyRendered(QSVGASurface *surface);

// ---- legacy shaders and contexts ----

// Type 1 or 2, size 1..0x40000 and a multiple of 4, cid not -1.
bool SVGA_CheckDefineShader(uint32_t cid, uint32_t type, uint32_t size);
// The fixed-function layer's translation check of the byte code.
bool SVGA_ValidateShaderCode(uint32_t type, const uint32_t *tokens, uint32_t size);
// Refused when some legacy context binds the shader's key at the stage of the
// other type.
bool SVGA_CheckDestroyShader(const SVGA3dShader *shader);

// Repairs a legacy context's state (each repair counted); on any repair the
// validity words are cleared and everything is marked dirty. True when
// nothing needed repair.
bool SVGA_ValidateContextState(SVGA3dContext *context);
// Every legacy and DX context; a driver error per context that needed repair.
// True when none did.
bool SVGA_ValidateAllContexts(void);

// The fixed-function layer's shader validation: shader kind 0 vertex, 1
// pixel; true when the stream translates.
bool StateFFP_ValidateShader(uint32_t kind, const uint32_t *tokens, uint32_t byteSize);
