// Render targets of the command encoder: the bound attachments, the render
// area, layers and samples derived from them, their usages, and the
// rendering they are drawn in (dynamic rendering, or render-pass and
// framebuffer objects).
#pragma once

#include <cstdint>

struct VKRCommandEncoder;
struct VKRResourceView;

// Binds the colour views of the slots set in `slotMask` (the others are
// unbound) and the depth-stencil view (or none).
void VKR_CommandEncoder_SetFramebuffer(VKRCommandEncoder *enc, uint32_t slotMask,
                                       VKRResourceView *const *colorViews,
                                       VKRResourceView *depthView);
// Moves the bound attachments into their usages.
void VKR_CommandEncoder_PrepareAttachments(VKRCommandEncoder *enc);
// Dynamic rendering: begun when none is open or the framebuffer changed.
void VKR_CommandEncoder_BeginRendering(VKRCommandEncoder *enc, bool includeDepth);
void VKR_PrepareRendering(VKRCommandEncoder *enc, bool includeDepth);
// Render-pass objects: the render pass from the cache, the framebuffer
// object, the begin.
void VKR_CommandEncoder_BeginRenderPass(VKRCommandEncoder *enc);
// Whichever of the two the device uses.
void VKR_CommandEncoder_BeginRenderingForDraw(VKRCommandEncoder *enc, bool includeDepth);
bool VKR_CommandEncoder_UsesDynamicRendering(const VKRCommandEncoder *enc);
