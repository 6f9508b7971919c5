// Render-op utilities: SVGA surface flags <-> renderer surface description,
// enumerator names, flags to text, and the video-blit conversions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "public/qelRenderOps.h"
#include "public/svga3dVideoBlt.h"

enum : uint16_t {
   QEL3D_SURFACE_BIND_NONE = 0,
   QEL3D_SURFACE_BIND_VERTEX_BUFFER = 0x1,
   QEL3D_SURFACE_BIND_INDEX_BUFFER = 0x2,
   QEL3D_SURFACE_BIND_CONSTANT_BUFFER = 0x4,
   QEL3D_SURFACE_BIND_SHADER_RESOURCE = 0x8,
   QEL3D_SURFACE_BIND_STREAM_OUTPUT = 0x10,
   QEL3D_SURFACE_BIND_RENDER_TARGET = 0x20,
   QEL3D_SURFACE_BIND_DEPTH_STENCIL = 0x40,
   QEL3D_SURFACE_BIND_TRANSFER_BUFFER = 0x80,
   QEL3D_SURFACE_BIND_UAVIEW = 0x100,
   QEL3D_SURFACE_BIND_LOGICOPS = 0x200,
};

enum : uint16_t {
   QEL3D_SURFACE_MISC_NONE = 0,
   QEL3D_SURFACE_MISC_AUTOGEN_MIPMAP = 0x1,
   QEL3D_SURFACE_MISC_SWB_SCREEN = 0x2,
   QEL3D_SURFACE_MISC_SWB_WINDOW = 0x4,
   QEL3D_SURFACE_MISC_MULTISAMPLE = 0x8,
   QEL3D_SURFACE_MISC_SHIM_MS = 0x10,
   QEL3D_SURFACE_MISC_ALLOW_RAW_VIEWS = 0x20,
   QEL3D_SURFACE_MISC_BUFFER_STRUCTURED = 0x40,
   QEL3D_SURFACE_MISC_ATOMIC_COUNTER = 0x80,
   QEL3D_SURFACE_MISC_DRAWINDIRECT_ARGS = 0x100,
   QEL3D_SURFACE_MISC_RESOURCE_CLAMP = 0x200,
};

enum : uint32_t {
   QEL3D_SURFACE_USAGE_DEFAULT = 0,
   QEL3D_SURFACE_USAGE_STATIC = 1,
   QEL3D_SURFACE_USAGE_DYNAMIC = 2,
   QEL3D_SURFACE_USAGE_INDIRECT = 3,
   QEL3D_SURFACE_USAGE_STAGING_COPY = 4,
};

enum : uint32_t {
   QEL3D_SURFACE_DIM_BUFFER = 0,
   QEL3D_SURFACE_DIM_TEXTURE1D = 1,
   QEL3D_SURFACE_DIM_TEXTURE2D = 2,
   QEL3D_SURFACE_DIM_TEXTURE3D = 3,
   QEL3D_SURFACE_DIM_TEXTURECUBE = 4,
   QEL3D_SURFACE_DIM_BUFFEREX = 5,
};

inline constexpr uint32_t ROUTIL_SVGA3D_BUFFER_FORMAT = 37;

uint16_t ROUtil_SVGAFlagsToBindFlags(uint64_t flags);
uint32_t ROUtil_SVGAFlagsToUsage(uint64_t flags);
uint32_t ROUtil_SVGAFlagsToDimension(uint64_t flags, uint32_t format);
uint16_t ROUtil_SVGAFlagsToMiscFlags(uint64_t flags);

uint64_t ROUtil_BindFlagsToSVGAFlags(uint16_t bind);
uint64_t ROUtil_MiscFlagsToSVGAFlags(uint16_t misc);
uint64_t ROUtil_UsageToSVGAFlags(uint32_t usage);
uint64_t ROUtil_DimensionToSVGAFlags(uint32_t dimension);

const char *ROUtil_BindFlagName(uint16_t bind);
const char *ROUtil_MiscFlagName(uint16_t misc);
const char *ROUtil_UsageName(uint32_t usage);
const char *ROUtil_DimensionName(uint32_t dimension);
const char *ROUtil_SurfaceTypeName(uint32_t type);

// The names of the set bits, lowest first, joined by " | "; 0 gives the NONE name.
void ROUtil_BindFlagsToText(uint16_t bind, std::string *out);
void ROUtil_MiscFlagsToText(uint16_t misc, std::string *out);

// Reads one wire structure from a span of exactly its size (any alignment).
bool ROUtil_ReadVideoBltEntry(std::span<const uint8_t> bytes, SVGA3dVideoBltEntry *entry);
bool ROUtil_ReadVideoBltDesc(std::span<const uint8_t> bytes, SVGA3dVideoBltDesc *desc);

// Wire -> renderer form. Rectangles go through the signed-rectangle clipper;
// the source image's sid is the handler's to fill.
void ROUtil_VideoBltStreamToOp(const SVGA3dVideoBltEntry *entry, QELRenderOpsVideoBltStream *op);
void ROUtil_VideoBltOutputToOp(const SVGA3dVideoBltDesc *desc, QELRenderOpsVideoBltOutput *op);
// Renderer form -> wire (rectangles as {left, top, left + w, top + h}).
void ROUtil_VideoBltOpToStream(const QELRenderOpsVideoBltStream *op, SVGA3dVideoBltEntry *entry);
void ROUtil_VideoBltOpToOutput(const QELRenderOpsVideoBltOutput *op, SVGA3dVideoBltDesc *desc);

// The signed-rectangle clipper: w = right - left, h = bottom - top (0 when
// negative, computed in 64 bits); a negative left or top becomes 0 and
// shortens the extent; FALSE when an origin had to be clipped.
bool ROUtil_ClipSignedRect(const SVGA3dVideoSignedRect &r, QELRenderOpsBox *out);
