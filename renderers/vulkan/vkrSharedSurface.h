// Shared surfaces: 2D images whose memory the peer hands over as a memory
// file descriptor, the blits into and out of them, and the ready protocol
// (a shared surface is not ready from a blit into it until the command
// buffer holding the blit is submitted). Peer ids go through a checked
// lookup: an id that names no shared surface does nothing.
#pragma once

#include <cstdint>

struct VKRCommandEncoder;
struct VKRSurface;

// The define with the peer's descriptor (0: none); returns the id, or -1.
int32_t VKR_SharedSurface_Define(uint32_t format, uint32_t width, uint32_t height,
                                 uint32_t depth, int32_t fd);
int32_t VKR_SharedSurface_DefineSharedSurfaceHandle(uint32_t width, uint32_t height,
                                                    uint32_t format);
void VKR_SharedSurface_DestroySharedSurfaceHandle(uint32_t sharedId);
void VKR_SharedSurface_BlitSharedSurfaceToSurface(uint32_t sharedId, uint32_t rendererSid);
void VKR_SharedSurface_BlitSurfaceToSharedSurface(uint32_t rendererSid, uint32_t sharedId);
bool VKR_SharedSurface_IsSharedSurfaceReady(uint32_t sharedId);
void VKR_SharedSurface_SyncToSharedSurfaceReady(uint32_t sharedId);
bool VKR_SharedSurface_IsSupported(void);
// The shared surface of a peer id, or NULL.
VKRSurface *VKR_SharedSurface_Lookup(uint32_t sharedId);
// A surface is being freed: it is no longer waiting to be made ready.
void VKR_SharedSurface_Forget(VKRSurface *surface);
// Shared surfaces written and not yet submitted, for the tests.
uint32_t VKR_SharedSurface_NumPending(void);
// After a submission: the shared surfaces written by it are ready (action
// SharedSurfaceReady is posted when there were any).
void VKR_SharedSurface_Submitted(VKRCommandEncoder *enc);
