// Internal buffers of the command encoder: the ring of vertex memory for
// vertices the renderer makes itself, and the 50 shim-constant surfaces that
// constant blocks are uploaded into.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrUploadMgr.h"

struct VKRCommandEncoder;
struct VKRSurface;

inline constexpr uint32_t VKR_INTERNAL_VB_SIZE = 65536;
inline constexpr uint32_t VKR_INTERNAL_VB_QUARTER = 16384;
inline constexpr uint32_t VKR_NUM_SHIM_CONST_SURFACES = 50;
inline constexpr uint32_t VKR_SHIM_CONST_SURFACE_SIZE = 262144;

struct VKRInternalBuffers {
   VKRSurface *vertexRing;
   uint8_t *vertexMap;
   uint32_t quarter;
   uint32_t position;
   uint32_t quarterEnd;
   uint64_t quarterWriter[4]; // sequence of the last buffer that wrote each quarter
   VKRSurface *constSurfaces[VKR_NUM_SHIM_CONST_SURFACES];
   int32_t constInUse; // the entry the upload manager aims at, -1 none
   VKRUploadTarget constTarget;
   VKRUploadManager upload;
};

// An internal buffer surface (BUFFER format, DYNAMIC usage, one mip).
VKRSurface *VKR_CommandEncoder_CreateInternalBuffer(VKRCommandEncoder *enc, uint32_t size,
                                                    uint32_t bindFlags);
// Copies at most 16384 bytes into the ring and binds them as vertex buffer 0.
void VKR_CommandEncoder_SetInternalVertexData(VKRCommandEncoder *enc, const void *data,
                                              uint32_t length, uint32_t stride);
// Uploads one block of `vec4Count` vec4s and binds it as constant buffer
// `slot` of the stage.
void VKR_CommandEncoder_UploadShimConstants(VKRCommandEncoder *enc, uint32_t stage, uint32_t slot,
                                            uint32_t vec4Count, const void *data);
// Destroys the ring and the constant surfaces (encoder teardown).
void VKR_CommandEncoder_DestroyInternalBuffers(VKRCommandEncoder *enc);

struct Shim3DDrawState;
struct Shim3DDirtyState;
struct StateRefTable;

// The legacy constant files of one stage as Shim3D's render state holds
// them (null files are read as zeros).
struct VKRShimConstantFiles {
   const float (*floats)[4];
   uint32_t floatCount;
   const float (*scratch)[4];
   uint32_t scratchCount;
   const uint32_t *bools;
   uint32_t boolCount;
   const int32_t (*ints)[4];
   uint32_t intCount;
   // Vertex stage: the constant-reference table of the fixed-function
   // vertex shader Shim3D selected; its defined constants replace those of
   // the float file (null: none).
   const StateRefTable *defConstants;
};

// The files of each stage of a render state: the legacy context's vertex and
// pixel files with the vertex variant's defined constants, the
// fixed-function constants as scratch files.
void VKR_ShimConstantFiles_FromState(const Shim3DDrawState *state,
                                     VKRShimConstantFiles files[6]);

// Whether the constant buffers the bound variants of the stages read are
// bound as the draw state names them (setting them would change nothing).
bool VKR_CommandEncoder_ConstantBuffersMatch(const VKRCommandEncoder *enc,
                                             const Shim3DDrawState *state, uint32_t first,
                                             uint32_t end);
// The constant buffers of the graphics stages the change record marks (a
// stage's new shader or its marked slots), bound from the render state as
// VKR_CommandEncoder_SetShimConstants binds them; true when a binding moved.
bool VKR_CommandEncoder_SetMarkedConstantBuffers(VKRCommandEncoder *enc,
                                                 const Shim3DDrawState *state,
                                                 const Shim3DDirtyState *dirty);
// Binds the stages' constant buffers from the render state when the change
// record names shaders, shader constants or constant buffers, and refreshes
// the shim constants of the stages [first, end) that read them (the legacy
// files only then and for a non-DX context; else the extra constants alone).
void VKR_CommandEncoder_SetShimConstants(VKRCommandEncoder *enc, const Shim3DDrawState *state,
                                         const Shim3DDirtyState *dirty, uint32_t first,
                                         uint32_t end, bool dxContext);
// Builds the shim constants of the stages [first, end): the legacy files
// (when given) and the extra constants, into push constants or uploaded
// constant buffers as each variant places them.
void VKR_CommandEncoder_UpdateShimConstants(VKRCommandEncoder *enc,
                                            const VKRShimConstantFiles *files, uint32_t first,
                                            uint32_t end);
