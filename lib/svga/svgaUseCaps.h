// Usable capabilities: what the guest may create, condensed from the host's
// capabilities and three device option words into eight feature flags and
// fifteen bitmaps over the surface formats 0..153, plus the view-format and
// unordered-access rules.
//
// Formats come from the guest: every lookup tests the range first; a format
// without a capability index gives no capability bits.
#pragma once

#include <cstdint>

#include "lib/svga/svga3dDevCaps.h"

struct SVGAUseCapsFormats {
   uint64_t words[3];  // bit f = format f
};

struct SVGAUseCaps {
   uint8_t has3D;
   uint8_t optionA;
   uint8_t optionB;
   uint8_t dx;
   uint8_t sm41;
   uint8_t sm5;
   uint8_t video;
   uint8_t gl43;
   SVGAUseCapsFormats defined;
   SVGAUseCapsFormats texture;
   SVGAUseCapsFormats dxMipGen;
   SVGAUseCapsFormats autoMipGen;
   SVGAUseCapsFormats listed;
   SVGAUseCapsFormats cube;
   SVGAUseCapsFormats volume;
   SVGAUseCapsFormats offscreenPlain;
   SVGAUseCapsFormats vertexBuffer;
   SVGAUseCapsFormats renderTarget;
   SVGAUseCapsFormats depthStencil;
   SVGAUseCapsFormats rtView;
   SVGAUseCapsFormats depthStencilFamily;
   SVGAUseCapsFormats multisample;
   SVGAUseCapsFormats array;
   uint32_t deviceWord;
   uint32_t deviceWord2;
   uint32_t optionWord;
   SVGA3dDevCaps caps;
};

// View kinds.
enum : uint32_t {
   SVGA_VIEW_RENDER_TARGET = 0,
   SVGA_VIEW_DEPTH_STENCIL = 1,
   SVGA_VIEW_SHADER_RESOURCE = 2,
   SVGA_VIEW_UNORDERED_ACCESS = 11,
};

// Surface flags the view rule reads.
inline constexpr uint64_t SVGA3D_SURFACE_BIND_SHADER_RESOURCE = 1ull << 23;
inline constexpr uint64_t SVGA3D_SURFACE_BIND_RENDER_TARGET = 1ull << 24;
inline constexpr uint64_t SVGA3D_SURFACE_BIND_DEPTH_STENCIL = 1ull << 25;
inline constexpr uint64_t SVGA3D_SURFACE_BIND_UAVIEW = 1ull << 33;
inline constexpr uint64_t SVGA3D_SURFACE_BIND_RAW_VIEWS = 1ull << 36;
inline constexpr uint64_t SVGA3D_SURFACE_BUFFER_STRUCTURED = 1ull << 37;

inline bool SVGAUseCaps_Has(const SVGAUseCapsFormats &set, uint32_t format)
{
   return format < 192 && ((set.words[format / 64] >> (format % 64)) & 1) != 0;
}

void SVGAUseCaps_Init(SVGAUseCaps *use, const SVGA3dDevCaps *host, uint32_t deviceWord,
                      uint32_t deviceWord2, uint32_t optionWord);
uint32_t SVGAUseCaps_GetDXFormatCaps(const SVGAUseCaps *use, uint32_t format);
bool SVGAUseCaps_IsUAVFormat(const SVGAUseCaps *use, uint32_t format);
// Kind: one of the SVGA_VIEW_ kinds (internal); any other stops the process.
bool SVGAUseCaps_IsViewFormatValid(const SVGAUseCaps *use, uint32_t surfaceFormat,
                                   uint32_t viewFormat, uint64_t surfaceFlags, uint32_t kind);
// Legacy formats map to their DX equivalents; every other format to itself.
uint32_t SVGAUseCaps_LegacyToDXFormat(uint32_t format);
bool SVGAUseCaps_IsNonDXFormat(uint32_t format);
