// Shader binding of the command encoder: the point-size mode of a draw and
// the choice of the geometry-shader patch emulation, as pure functions of
// the render state, the shaders' figures and the device flags.
#pragma once

#include <cstdint>

// Point-size modes of the variant keys.
enum : uint8_t {
   VKR_POINTSIZE_NONE = 0,   // no points are rasterized
   VKR_POINTSIZE_ONE = 1,    // the last stage writes a point size of 1.0
   VKR_POINTSIZE_SHADER = 2, // the last stage writes its own point size
};

struct VKRPointSizeInputs {
   uint32_t topology;        // SVGA primitive type
   uint32_t fillMode;        // SVGA: 1 point, 2 line, 3 solid
   bool geometryShader;
   uint32_t gsOutputClass;   // 0 points, 1 lines, 2 triangles
   bool gsWritesPointSize;
   bool vsWritesPointSize;
   bool pixelShader;
   bool depthOrStencilEnabled;
   uint32_t rasterizedStream; // of the stream-output layout; above 3: none
   bool nvidia;
   int32_t emitWhenRasterizationOff; // the tri-state setting
};
uint8_t VKR_PointSizeMode(const VKRPointSizeInputs &in);

// Whether a geometry shader is run through the patch emulation: a GS with
// neither hull nor domain shader and a patch topology of 5 or 7..32 control
// points. `refused` tells that the emulation was needed but no UAV slot is free.
bool VKR_UsePatchEmulation(uint32_t topology, bool geometryShader, bool hullShader,
                           bool domainShader, uint32_t uavSlotEnd, bool *refused);

struct VKRCommandEncoder;
struct VKRShader;
struct VKRResourceView;
struct SPIRVStreamOutLinkage;

// What the shader binding reads of Shim3D's render state.
struct VKRShaderStateInputs {
   uint32_t topology;          // SVGA primitive type
   uint32_t fillMode;          // SVGA: 1 point, 2 line, 3 solid
   bool depthOrStencilEnabled;
   const SPIRVStreamOutLinkage *streamOutput; // null: none
   bool pointSprite;
   bool alphaToCoverage;
   bool dualSource;
   uint16_t emulatedSampleMask;
};

// Fills the variant key of every active stage in pipeline order, gets the
// variants and binds them (an absent shader unbinds its stage); the domain
// shader only counts with a patch topology, the pixel shader is null while
// rasterization is off.
void VKR_CommandEncoder_SetShaders(VKRCommandEncoder *enc, const VKRShaderStateInputs *in,
                                   VKRShader *vs, VKRShader *hs, VKRShader *ds, VKRShader *gs,
                                   VKRShader *ps);
// The compute variant of the dispatch shader (null unbinds) and its pipeline.
void VKR_CommandEncoder_SetDispatchShader(VKRCommandEncoder *enc, VKRShader *cs);
