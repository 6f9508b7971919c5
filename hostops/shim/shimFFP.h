// What Shim3D uses of the fixed-function pipeline emulation: the variant key
// of a context (lib/stateFFP/stateFFPKey.h), the DX depth-stencil and
// rasterizer state tables (lib/stateFFP/stateFFPDX.h) and the constant
// references with their draw-time values and derived-matrix cache
// (lib/stateFFP/stateRef.h).
#pragma once

#include <cstdint>

#include "lib/stateFFP/stateFFPDX.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateRef.h"
