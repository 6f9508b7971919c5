// The device's legacy state numbers that the fixed-function emulation reads:
// render-state numbers (the index of QEL3dContext::renderStates), texture-state
// names (the index of a QEL3dContext::textureStages row), transform types and
// the enumerations stored in those states. Only the numbers in use are named.
#pragma once

#include <cstdint>

enum SVGA3dRenderStateName : uint32_t {
   SVGA3D_RS_FOGSTART = 16,      // float
   SVGA3D_RS_FOGEND = 17,        // float
   SVGA3D_RS_FOGDENSITY = 18,    // float
   SVGA3D_RS_POINTSIZE = 19,     // float
   SVGA3D_RS_POINTSIZEMIN = 20,  // float
   SVGA3D_RS_POINTSIZEMAX = 21,  // float
   SVGA3D_RS_POINTSCALE_A = 22,  // float
   SVGA3D_RS_POINTSCALE_B = 23,  // float
   SVGA3D_RS_POINTSCALE_C = 24,  // float
   SVGA3D_RS_FOGCOLOR = 25,      // ARGB word
   SVGA3D_RS_AMBIENT = 26,       // ARGB word
   SVGA3D_RS_SHADEMODE = 30,     // SVGA3dShadeMode
   SVGA3D_RS_CULLMODE = 35,      // SVGA3dFace
   SVGA3D_RS_ALPHAREF = 42,      // float
   SVGA3D_RS_FRONTWINDING = 43,  // SVGA3dFrontWinding
   SVGA3D_RS_TEXTUREFACTOR = 53, // ARGB word
};

enum SVGA3dTextureStateName : uint32_t {
   SVGA3D_TS_BUMPENVMAT00 = 17,   // float
   SVGA3D_TS_BUMPENVMAT01 = 18,   // float
   SVGA3D_TS_BUMPENVMAT10 = 19,   // float
   SVGA3D_TS_BUMPENVMAT11 = 20,   // float
   SVGA3D_TS_BUMPENVLSCALE = 26,  // float
   SVGA3D_TS_BUMPENVLOFFSET = 27, // float
   SVGA3D_TS_COLOR_KEY = 32,      // colour word in the stage texture's format
};

enum SVGA3dTransformType : uint32_t {
   SVGA3D_TRANSFORM_WORLD = 1,
   SVGA3D_TRANSFORM_VIEW = 2,
   SVGA3D_TRANSFORM_PROJECTION = 3,
   SVGA3D_TRANSFORM_TEXTURE0 = 4, // TEXTURE0 + s for stage s, 0..7
   SVGA3D_TRANSFORM_WORLD1 = 12,
   SVGA3D_TRANSFORM_WORLD2 = 13,
   SVGA3D_TRANSFORM_WORLD3 = 14,
};

enum SVGA3dLightType : uint32_t {
   SVGA3D_LIGHTTYPE_POINT = 1,
   SVGA3D_LIGHTTYPE_SPOT1 = 2,
   SVGA3D_LIGHTTYPE_SPOT2 = 3,
   SVGA3D_LIGHTTYPE_DIRECTIONAL = 4,
};

enum : uint32_t {
   SVGA3D_SHADEMODE_FLAT = 1,
   SVGA3D_SHADEMODE_SMOOTH = 2,
   SVGA3D_FACE_NONE = 1,
   SVGA3D_FACE_FRONT = 2,
   SVGA3D_FACE_BACK = 3,
   SVGA3D_FRONTWINDING_CW = 1,
   SVGA3D_FRONTWINDING_CCW = 2,
};
