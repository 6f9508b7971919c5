// The test peer's scenes: small frames the peer sends as a guest DX command
// stream, each with the CPU reference the downloaded render target is
// compared with, and the PNG files the peer writes them to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kTestPeerSceneSize = 64; // width and height of every target

struct TestPeerVertex {
   float x, y;       // clip space
   float r, g, b, a; // colour
};

enum TestPeerSceneKind : uint32_t {
   TESTPEER_SCENE_TRIANGLE = 0,
   TESTPEER_SCENE_QUAD = 1,
   // The triangle drawn by a pre-DX context with the fixed-function
   // pipeline into an A8R8G8B8 target.
   TESTPEER_SCENE_LEGACY = 2,
   // The quad's texture drawn by a pre-DX context with guest vs_2_0 and
   // ps_2_0 shaders (point sampling) into an A8R8G8B8 target.
   TESTPEER_SCENE_LEGACY_TEXTURED = 3,
};

// Whether the scene draws the quad's texture (compared byte for byte).
inline bool TestPeerScene_IsTextured(TestPeerSceneKind kind)
{
   return kind == TESTPEER_SCENE_QUAD || kind == TESTPEER_SCENE_LEGACY_TEXTURED;
}
// Whether a pre-DX context draws the scene (an A8R8G8B8 target).
inline bool TestPeerScene_IsLegacy(TestPeerSceneKind kind)
{
   return kind == TESTPEER_SCENE_LEGACY || kind == TESTPEER_SCENE_LEGACY_TEXTURED;
}

// The scene of a name ("triangle", "quad", "legacy", "legacy-textured"); false
// for any other.
bool TestPeerScene_Parse(const std::string &name, TestPeerSceneKind *kind);

// The triangle: {float2 position, float4 colour} vertices, apex off centre.
const TestPeerVertex *TestPeerScene_TriangleVertices(void);
// The clear colour of the triangle scene (RGBA floats).
const float *TestPeerScene_ClearColor(void);
// The quad's B8G8R8A8 texture, 64 x 64, an asymmetric pattern.
std::vector<uint8_t> TestPeerScene_QuadTexture(void);

// Reference pixels (R8G8B8A8, 64 x 64) and, per pixel, whether either side
// of an edge is accepted (a centre within 1/256 pixel of an edge).
struct TestPeerReference {
   std::vector<uint8_t> rgba;
   std::vector<uint8_t> eitherSide;
};
TestPeerReference TestPeerScene_Reference(TestPeerSceneKind kind);

// Turns the downloaded target of a scene into R8G8B8A8 in place (the legacy
// scenes' targets are B8G8R8A8 in memory).
void TestPeerScene_ToRGBA(TestPeerSceneKind kind, uint8_t *pixels);

// Compares a downloaded R8G8B8A8 target with the reference: pixels inside
// within one code per channel (the quad byte for byte), outside pixels equal
// to the clear colour, edge pixels either. On a mismatch `heatMap` (when
// given) receives the differences as an R8G8B8A8 image.
bool TestPeerScene_Matches(TestPeerSceneKind kind, const uint8_t *rgba,
                           std::vector<uint8_t> *heatMap);

// PNG files of R8G8B8A8 pixels.
bool TestPeerPng_Write(const std::string &path, uint32_t width, uint32_t height,
                       const uint8_t *rgba);
bool TestPeerPng_Read(const std::string &path, uint32_t *width, uint32_t *height,
                      std::vector<uint8_t> *rgba);
