// UAV clears (host operations ClearUAViewUint, ClearUAViewFloat and
// ClearUAViewBox): the clear value turned into the bits of the view's format
// by Direct3D's integer and float rules, then the cheapest command with that
// effect: a buffer fill or the meta compute fill for buffer views, a colour
// clear of the image, or an attachment clear (video surfaces, partial-3D
// views, box clears of images). The value rules are pure functions here.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrEncoderDraw.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRResourceView;

// Value class of an SVGA3D format (from its block-description flags).
enum VKRClearClass : uint32_t {
   VKR_CLEAR_CLASS_FLOAT = 0,
   VKR_CLEAR_CLASS_SINT = 1,
   VKR_CLEAR_CLASS_UINT = 2,
};
VKRClearClass VKR_ClearUAV_FormatClass(uint32_t svgaFormat);
// The widest channel of the format, in bits (0 for formats out of range).
uint32_t VKR_ClearUAV_ChannelBits(uint32_t svgaFormat);

// A box clear's floats as the integers of an integer view format: NaN is 0,
// values are clamped to the channel range and truncated toward zero
// (R10G10B10A2_UINT alpha: 0..3). Float formats copy the bits.
void VKR_ClearUAV_FloatsToIntegers(uint32_t viewFormat, const float in[4], uint32_t out[4]);

// Up to 16 bytes in the layout of one element of a format.
struct VKRClearTexel {
   uint32_t words[4];
};
// Four integers packed into one element of the view format.
VKRClearTexel VKR_ClearUAV_PackUint(uint32_t viewFormat, const uint32_t values[4]);

// The SVGA3D format a packed texel of an image with this VkFormat is read
// in; 0 for the formats without one.
uint32_t VKR_ClearUAV_ImageFormat(VkFormat format);
// The clear colour of an image of SVGA3D format `imageFormat` holding the
// packed texel. False when the format cannot be read.
bool VKR_ClearUAV_UnpackForImage(uint32_t imageFormat, const VKRClearTexel &texel,
                                 VkClearColorValue *out);

// A range of elements of a buffer view.
struct VKRClearRange {
   uint32_t first, count;
};
// The range cut to the view's elements (64-bit ends): an empty result
// clears nothing.
VKRClearRange VKR_ClearUAV_ClampRange(uint32_t viewElements, uint64_t first, uint64_t count);

// How a buffer range is cleared.
enum VKRBufferClearKind : uint32_t {
   VKR_BUFFER_CLEAR_FILL = 0,    // vkCmdFillBuffer of `word`
   VKR_BUFFER_CLEAR_COMPUTE = 1, // the meta fill with `computeFormat`
   VKR_BUFFER_CLEAR_SKIP = 2,    // an element size the clears do not serve
};
struct VKRBufferClear {
   VKRBufferClearKind kind;
   uint64_t offset, size; // bytes (fill)
   uint32_t word;
   VkFormat computeFormat;
};
// `elementSize`: the structure stride for SVGA3D_BUFFER views, else the view
// format's bytes per element; `first` is the absolute first element.
VKRBufferClear VKR_ClearUAV_PlanBufferClear(uint32_t elementSize, bool bufferFormat,
                                            const VKRClearTexel &texel, uint64_t first,
                                            uint64_t count);

// The rectangle a UAV of a video surface clears: the whole surface, halved
// for the chroma plane's view formats (R8G8_UNORM, R8G8_UINT).
VKRGuestRect VKR_ClearUAV_VideoRect(uint32_t surfaceWidth, uint32_t surfaceHeight,
                                    uint32_t viewFormat);

// The common clear of a packed texel (`range` null for image views).
void VKR_ClearUAV_ClearPacked(VKRResourceView *view, const VKRClearTexel &texel,
                              const VKRClearRange *range);
void VKR_ClearUAV_ClearFloat(VKRResourceView *view, const float values[4],
                             const VKRClearRange *range);
void VKR_ClearUAV_ClearPartial3D(VKRResourceView *view, const uint32_t value[4]);
void VKR_ClearUAV_ClearVideoView(VKRResourceView *view, const uint32_t value[4]);
