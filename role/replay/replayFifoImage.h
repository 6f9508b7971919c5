// The replay's image upload and download commands (control commands): image
// data from the ring or from data buffers of the shared region, moved into and
// out of renderer surfaces, and the data-buffer copy.
#pragma once

#include <cstdint>
#include <span>

#include "role/replay/replayFifoCmdTable.h"

std::span<const ReplayFifoCmdRegistration> ReplayImage_Registrations(void);

// The whole mip image of a loaded surface at its natural pitch into the data
// buffer of `handle`, resolved for the image size (SandboxDownloadEntireImage's
// transfer). FALSE, with nothing resolved or written, when the surface, face
// or mip is refused or the render-ops layer refuses the transfer.
bool ReplayImage_DownloadWholeImage(uint32_t sid, uint32_t face, uint32_t mip, uint64_t handle);
