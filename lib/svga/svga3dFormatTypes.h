// Plain records shared by the format table, the size helpers, the box
// arithmetic and the blitter: format rows, extents, boxes and images.
#pragma once

#include <cstdint>

inline constexpr uint32_t SVGA3D_FORMAT_COUNT = 154;  // ids 0..153

// Block-description flags of a format row.
enum : uint32_t {
   SVGA3D_FMTDESC_BLUE = 0x1,
   SVGA3D_FMTDESC_GREEN = 0x2,
   SVGA3D_FMTDESC_RED = 0x4,
   SVGA3D_FMTDESC_ALPHA = 0x8,
   SVGA3D_FMTDESC_BUFFER = 0x10,
   SVGA3D_FMTDESC_COMPRESSED = 0x20,
   SVGA3D_FMTDESC_FLOAT = 0x40,
   SVGA3D_FMTDESC_PLANAR_YUV = 0x80,
   SVGA3D_FMTDESC_2PLANE = 0x100,
   SVGA3D_FMTDESC_3PLANE = 0x200,
   SVGA3D_FMTDESC_STENCIL = 0x800,
   SVGA3D_FMTDESC_TYPELESS = 0x1000,
   SVGA3D_FMTDESC_SINT = 0x2000,
   SVGA3D_FMTDESC_UINT = 0x4000,
   SVGA3D_FMTDESC_NORM = 0x8000,
   SVGA3D_FMTDESC_UNORM = 0xC000,
   SVGA3D_FMTDESC_SNORM = 0xA000,
   SVGA3D_FMTDESC_SRGB = 0x10000,
   SVGA3D_FMTDESC_EXP = 0x20000,
   SVGA3D_FMTDESC_COLOR = 0x40000,
   SVGA3D_FMTDESC_DEPTH = 0x80000,
   SVGA3D_FMTDESC_BUMP = 0x100000,
   SVGA3D_FMTDESC_YUV = 0x200000,
   SVGA3D_FMTDESC_MIXED = 0x400000,
   SVGA3D_FMTDESC_CX = 0x800000,
   SVGA3D_FMTDESC_BC1 = 0x1000000,
   SVGA3D_FMTDESC_BC2 = 0x2000000,
   SVGA3D_FMTDESC_BC3 = 0x4000000,
   SVGA3D_FMTDESC_BC4 = 0x8000000,
   SVGA3D_FMTDESC_BC5 = 0x10000000,
   SVGA3D_FMTDESC_BC6H = 0x20000000,
   SVGA3D_FMTDESC_BC7 = 0x40000000,
   SVGA3D_FMTDESC_BC_MASK = 0x7f000000,
};

struct SVGA3dChannelBytes {
   uint8_t blue;
   uint8_t green;
   uint8_t red;
   uint8_t alpha;
};

struct SVGA3dFormatDesc {
   uint32_t format;
   uint32_t blockDesc;
   uint32_t blockWidth;
   uint32_t blockHeight;
   uint32_t blockDepth;
   uint32_t bytesPerBlock;
   uint32_t pitchBytesPerBlock;
   SVGA3dChannelBytes bitDepth;
   SVGA3dChannelBytes bitOffset;
};
static_assert(sizeof(SVGA3dFormatDesc) == 36);

struct SVGA3dSize {
   uint32_t width;
   uint32_t height;
   uint32_t depth;
};

struct SVGA3dBox {
   uint32_t x, y, z;
   uint32_t w, h, d;
};

// Copy box: destination origin, extent, source origin (texels; bytes for buffers).
struct SVGA3dBltBox {
   uint32_t x, y, z;
   uint32_t w, h, d;
   uint32_t srcx, srcy, srcz;
};

// A CPU-visible image; the caller owns the memory.
struct SVGA3dBltImage {
   uint32_t format;
   uint32_t width, height, depth;
   uint32_t rowPitch;
   uint32_t slicePitch;
   void *data;
};

// A surface as the format predicates see it: flags, format and base extent.
struct SVGA3dSurfaceShape {
   uint64_t flags;
   uint32_t format;
   SVGA3dSize size;
};

inline constexpr uint32_t SVGA3D_SIZE_SATURATED = 0xFFFFFFFFu;

// Surface flags the size helpers read.
inline constexpr uint64_t SVGA3D_SURFACE_AUTOGENMIPMAPS = 0x400;
inline constexpr uint64_t SVGA3D_SURFACE_MOB_PITCH = 0x1000;
inline constexpr uint64_t SVGA3D_SURFACE_VOLUME = 0x8000;
inline constexpr uint64_t SVGA3D_SURFACE_ALIGN16 = 0x20000;
inline constexpr uint64_t SVGA3D_SURFACE_1D = 0x40000;
inline constexpr uint64_t SVGA3D_SURFACE_BIND_STREAM_OUTPUT = 0x4000000;
inline constexpr uint64_t SVGA3D_SURFACE_MULTISAMPLE = 0x100000000ull;
