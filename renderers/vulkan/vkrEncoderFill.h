// The encoder's UAV fills: a buffer UAV filled element by element through
// the meta fill pipeline, with the view's fill texel view made on first use.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrMeta.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRCommandEncoder;
struct VKRResourceView;

// The key word of the fill's set layout: compute, no YCbCr, one storage
// texel buffer.
inline constexpr uint32_t VKR_META_SET_LAYOUT_WORD = 0x406D;

// Fills `fill.count` elements from `fill.first` (both relative to the view's
// first element) with `fill.value` stored as `fillFormat`. Nothing is
// recorded when the fill view or the pipeline cannot be made.
void VKR_CommandEncoder_FillUAV(VKRCommandEncoder *enc, VKRResourceView *view, VkFormat fillFormat,
                                const VKRMetaFillConstants &fill);
// A view holding a fill view is gone: the last one takes the pipeline along.
void VKR_CommandEncoder_ReleaseMetaViews(VKRCommandEncoder *enc);
