// CPU reference of the texture sampling the SM1-3 translators emit for the
// emulated bump formats and the sRGB decode (tests only): texel-centre
// weights, the Direct3D 9 address modes wrap, mirror, clamp and border, mip
// level 0, bilinear and trilinear filtering with the third axis always
// wrapping, the nearest texel of point filtering, the three texel decoders
// and the sRGB curve.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

enum : uint32_t {
   REF_ADDRESS_WRAP = 1,
   REF_ADDRESS_MIRROR = 2,
   REF_ADDRESS_CLAMP = 3,  // and every value but 1, 2 and 4
   REF_ADDRESS_BORDER = 4,
};

// Formats the decoders know (SVGA3D numbers).
enum : uint32_t {
   REF_FORMAT_BUMPX8L8V8U8 = 22,
   REF_FORMAT_CXV8U8 = 29,
   REF_FORMAT_X8L8V8U8 = 30,
   REF_FORMAT_A2W10V10U10 = 31,
};

using RefVec = std::array<float, 4>;
using RefTexel = std::array<uint32_t, 4>;  // as a LOAD returns it: raw channel words (29: float bits)

// The two texels of one axis and the weight of the second.
struct RefAxis {
   int32_t first;
   int32_t second;
   float weight;
   bool firstOutside;  // border mode: the texel lies outside the texture
   bool secondOutside;
};

// Texel coordinate i taken into [0, size) by wrapping or mirroring.
int32_t RefSampler_Wrap(int32_t i, uint32_t size);
int32_t RefSampler_Mirror(int32_t i, uint32_t size);
// The axis of normalised coordinate c over `size` texels in address mode `mode`.
RefAxis RefSampler_Axis(float c, uint32_t size, uint32_t mode);

// A raw texel of `format` to its values.
RefVec RefSampler_Decode(uint32_t format, const RefTexel &raw);

// sRGB to linear with the six-digit constants the translators use.
float RefSampler_SRGBToLinear(float c);

struct RefTexture {
   uint32_t width = 1, height = 1, depth = 1;
   uint32_t format = REF_FORMAT_X8L8V8U8;
   std::vector<RefTexel> texels;  // x fastest, then y, then slice
   const RefTexel &At(int32_t x, int32_t y, int32_t z) const;
};

struct RefSamplerState {
   uint32_t addressU = REF_ADDRESS_CLAMP;
   uint32_t addressV = REF_ADDRESS_CLAMP;
   RefVec border{};  // red, green, blue, alpha
   bool volume = false;
};

// Bilinear at mip 0 (trilinear across two wrapped slices for a volume).
RefVec RefSampler_Linear(const RefTexture &t, const RefSamplerState &s, float u, float v, float w);
// The texel nearest to (u, v, w): per axis the second of the pair when its
// weight is at least 0.5; outside along a border axis it is the border colour.
RefVec RefSampler_Nearest(const RefTexture &t, const RefSamplerState &s, float u, float v, float w);
