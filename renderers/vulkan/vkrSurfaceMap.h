// Maps and unmaps of surface subresources for the CPU (map flags are the
// render-ops layer's: write, do not wait, discard). The mapping describes
// the data in the guest's format; writes reach the surface at unmap.
#pragma once

#include <cstdint>

#include "public/qelRenderOps.h"

struct VKRDevice;
struct VKRSurface;

// A host-visible buffer whose last use has passed is mapped in place.
bool VKR_Surface_CanMapDirectly(VKRDevice *dev, const VKRSurface *surface);
void VKR_Surface_MapImage(VKRDevice *dev, VKRSurface *surface, QELRenderOpsMapping *mapping,
                          uint32_t flags);
void VKR_Surface_UnmapImage(VKRDevice *dev, VKRSurface *surface, QELRenderOpsMapping *mapping);
// The whole mip of an array slice.
void VKR_Surface_MapMip(VKRDevice *dev, VKRSurface *surface, uint32_t face, uint32_t mip,
                        uint32_t flags, QELRenderOpsMapping *mapping);
void VKR_Surface_Unmap(VKRDevice *dev, VKRSurface *surface, QELRenderOpsMapping *mapping);
// Whether a map of the image converts between its stored layout and the
// guest's (so its bytes cannot be copied to or from the guest's layout as they are).
bool VKR_Surface_MapNeedsConversion(const VKRSurface *surface);
// Mappings made and not yet unmapped.
uint32_t VKR_Surface_NumOpenMaps(void);
