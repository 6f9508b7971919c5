// Emulated views in the command encoder: views whose image is their own
// (render targets of buffers, YUY2 views, NV12 plane targets and UAVs) are
// refreshed from their surface before use and copied back after they were
// written. YUY2 contents go through a ring of four temporary buffers.
#pragma once

#include <cstdint>

struct VKRCommandEncoder;
struct VKRResourceView;

// Moves the view's own image into a usage state.
void VKR_CommandEncoder_TransitionView(VKRCommandEncoder *enc, VKRResourceView *view,
                                       uint32_t usage);
// Copies the surface's image into the view's (toView) or back through a
// temporary buffer of the ring; false when no buffer could be had.
bool VKR_CommandEncoder_CopyEmulatedBuffer(VKRCommandEncoder *enc, VKRResourceView *view,
                                           bool toView);
// Copies one NV12 plane into the view's image (toView) or back.
void VKR_CommandEncoder_CopyEmulatedImage(VKRCommandEncoder *enc, VKRResourceView *view,
                                          bool toView);
// Refreshes the bound emulated targets that rendering has not opened yet
// (with `attachments`) and the emulated UAVs of the preparation.
void VKR_CommandEncoder_CopyToEmulatedViews(VKRCommandEncoder *enc, bool attachments);
// Copies the targets rendered into and the emulated UAVs back to their
// surfaces; the lists are emptied.
void VKR_CommandEncoder_CopyFromEmulatedView(VKRCommandEncoder *enc);
// Rendering began: the bound emulated targets join the copy-back list.
void VKR_CommandEncoder_NoteEmulatedTargets(VKRCommandEncoder *enc);
// An emulated shader resource before a draw or dispatch: refreshed when its
// surface was written since the last refresh, then its image moved into
// `usage`.
void VKR_CommandEncoder_PrepareEmulatedView(VKRCommandEncoder *enc, VKRResourceView *view,
                                            uint32_t usage);
