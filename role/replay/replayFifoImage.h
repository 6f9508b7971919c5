// The replay's image upload and download commands (control commands): image
// data from the ring or from data buffers of the shared region, moved into and
// out of renderer surfaces, and the data-buffer copy.
#pragma once

#include <span>

#include "role/replay/replayFifoCmdTable.h"

std::span<const ReplayFifoCmdRegistration> ReplayImage_Registrations(void);
