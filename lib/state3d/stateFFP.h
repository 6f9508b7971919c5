// Fixed-function state snapshot of a legacy 3D context, with its two guest
// shaders, and its JSON-like text (one member per line).
#pragma once

#include <cstdint>

#include "public/qel3dContext.h"

inline constexpr uint32_t kStateFFPRenderStates = 100;
inline constexpr uint32_t kStateFFPTextureStages = 8;
inline constexpr uint32_t kStateFFPTextureStateNames = 33;
inline constexpr uint32_t kStateFFPMatrices = 15;
inline constexpr uint32_t kStateFFPLights = 8;
inline constexpr uint32_t kStateFFPNoShader = 0xFFFFFFFFu;

struct StateFFPMaterial {
   float diffuse[4];
   float ambient[4];
   float specular[4];
   float emissive[4];
   float shininess;
};

struct StateFFPLight {
   uint32_t enabled;
   uint32_t type;
   uint32_t inWorldSpace;
   float diffuse[4];
   float specular[4];
   float ambient[4];
   float position[4];
   float direction[4];
   float range;
   float falloff;
   float attenuation0;
   float attenuation1;
   float attenuation2;
   float theta;
   float phi;
};

struct StateFFPShaderConsts {
   float f[256][4];
   int32_t i[16][4];
   uint32_t b[16];
};

struct StateFFPShader {
   uint32_t id;         // kStateFFPNoShader: none
   uint32_t numTokens;
   uint32_t *tokens;    // heap copy owned by the snapshot
};

struct StateFFPSnapshot {
   int32_t viewport[4];
   int32_t scissorRect[4];
   float zRange[2];
   uint32_t renderStates[kStateFFPRenderStates];  // by render-state number, 1..98 used
   uint32_t numTextureStages;
   uint32_t textureStages[kStateFFPTextureStages][kStateFFPTextureStateNames];
   uint32_t face;
   StateFFPMaterial material;
   float clipPlanes[6][4];
   float matrices[kStateFFPMatrices][16];  // by transform type, 1..14 used
   uint32_t numLights;
   StateFFPLight lights[kStateFFPLights];
   // Vertex, fragment, and a third block that the record of a legacy
   // context does not hold: it stays zero and is not printed.
   StateFFPShaderConsts shaderConsts[3];
   StateFFPShader vertexShader;
   StateFFPShader pixelShader;
};

// Zeroes the snapshot and copies the state, with a heap copy of each bound
// guest shader's tokens. True on success.
bool StateFFPDump_TakeSnapshot(const QEL3dContext *state, StateFFPSnapshot *snapshot);
// Frees both token copies and zeroes the snapshot.
void StateFFPDump_FreeSnapshot(StateFFPSnapshot *snapshot);
// The snapshot as text; the caller frees it with free.
char *StateFFPDump_ToText(const StateFFPSnapshot *snapshot);
