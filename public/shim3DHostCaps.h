// Host capabilities: what the back end tells the host-ops layer about itself
// when it starts. The record reaches the shader translators read only.
#pragma once

#include <cstdint>

enum : uint32_t {
   SHIM3D_HOSTCAP_NATIVE_ALPHA_TEST = 0,
   // The pixel shader's front-facing input arrives as a boolean mask (all
   // bits set when front-facing); the SM4/5 translator then reads it as is.
   SHIM3D_HOSTCAP_FRONT_FACE_MASK = 4,
   SHIM3D_HOSTCAP_QUAD_BLIT_RINGS = 5,
   // Look guest pixel shaders up in the known-shader tables.
   SHIM3D_HOSTCAP_MATCH_KNOWN_SHADERS = 6,
   SHIM3D_HOSTCAP_SPLIT_REGISTER_DECLS = 7,
   SHIM3D_HOSTCAP_PS2_LINKAGE = 8,
   SHIM3D_HOSTCAP_YUY2_AS_RGBA = 10,
   SHIM3D_HOSTCAP_SHIM_SPIRV = 11,
   SHIM3D_HOSTCAP_FLAG_COUNT = 12,
};

struct Shim3DHostCaps {
   uint8_t flags[SHIM3D_HOSTCAP_FLAG_COUNT];
   float maxLineWidth;
   float maxSmoothLineWidth;
};
static_assert(sizeof(Shim3DHostCaps) == 20);
