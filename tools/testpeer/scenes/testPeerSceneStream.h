// The guest DX command stream of a scene: context, surfaces and their
// uploads, views, element layout, state objects, shaders, bindings, the clear
// and the draw, then a fence, the download of the render target into a data
// buffer the peer reserved, and a second fence.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/testpeer/scenes/testPeerScenes.h"

struct TestPeerCommand {
   uint32_t id;                // 0: a control command
   uint32_t control;           // its index (control commands only)
   std::vector<uint8_t> body;  // for a control command, the fixed part and its trailing data
};

inline constexpr uint32_t kTestPeerSceneContext = 1;
inline constexpr uint32_t kTestPeerSceneTarget = 10;     // surface ids
inline constexpr uint32_t kTestPeerSceneVertices = 11;
inline constexpr uint32_t kTestPeerSceneTexture = 12;
inline constexpr uint32_t kTestPeerSceneFirstFence = 0x37;
inline constexpr uint32_t kTestPeerSceneLastFence = 0x38;
inline constexpr uint32_t kTestPeerSceneVertexStride = 24; // float2 position, float4 attribute

// The vertices of a scene at kTestPeerSceneVertexStride: the triangle's three,
// or for the quad a strip of four with texture coordinates in the
// attribute's first two components.
std::vector<uint8_t> TestPeerScene_VertexData(TestPeerSceneKind kind);

// The shader byte code (SM4 tokens with the device's signature block):
// the vertex shader passes a float2 position and a float4 attribute on, the
// pixel shaders write the attribute or sample texture 0 at it.
std::vector<uint32_t> TestPeerScene_VertexShader(void);
std::vector<uint32_t> TestPeerScene_ColorPixelShader(void);
std::vector<uint32_t> TestPeerScene_TexturePixelShader(void);
// The textured legacy scene's SM2 byte code: the vertex shader passes
// position and texture coordinate 0 on, the pixel shader samples sampler 0.
std::vector<uint32_t> TestPeerScene_LegacyVertexShader(void);
std::vector<uint32_t> TestPeerScene_LegacyPixelShader(void);

// The commands of a scene; the target is downloaded into the data buffer of
// `downloadHandle` (64 x 64 x 4 bytes).
std::vector<TestPeerCommand> TestPeerScene_Stream(TestPeerSceneKind kind, uint64_t downloadHandle);
