// The pre-DX scenes of the fixed-function pipeline: each is a frame of
// several draws that a pre-DX context sends with the legacy commands
// (transforms, lights, material, render and texture states), and its CPU
// reference: the vertices lit, fogged and clipped with the Direct3D 9
// formulas in double precision, rasterised with pixel centres on integer
// coordinates, then the pixel operations (specular add, fog blend, alpha
// test). The target is A8R8G8B8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/testpeer/scenes/testPeerSceneStream.h"

enum TestPeerLegacySceneId : uint32_t {
   TESTPEER_LEGACY_FFP_LIGHTING = 0,
   TESTPEER_LEGACY_FFP_FOG = 1,
   TESTPEER_LEGACY_FFP_ALPHA_CLIP = 2,
   TESTPEER_LEGACY_FFP_STAGES = 3,
   TESTPEER_LEGACY_SM2_SM3 = 4,
   TESTPEER_LEGACY_SM1_PIXEL = 5,
   TESTPEER_LEGACY_FFP_POINT_SPRITES = 6,
   TESTPEER_LEGACY_MIXED = 7,
   TESTPEER_LEGACY_FFP_COLOUR_KEY = 8,
   TESTPEER_LEGACY_FFP_DECLARATIONS = 9,
   TESTPEER_LEGACY_SCENE_COUNT = 10,
};

struct TestPeerLegacySceneInfo {
   const char *name;
   const char *checks;     // what it draws and checks
   float toleranceCodes;   // per channel, in steps of 255
};
// Each frame is a scene of the test peer's list (testPeerSceneList.h):
// kTestPeerSceneFfpLighting, kTestPeerSceneFfpFog, kTestPeerSceneFfpAlphaClip,
// kTestPeerSceneFfpStages, kTestPeerSceneSm2Sm3, kTestPeerSceneSm1Pixel
// (guest shaders on the same road), kTestPeerSceneFfpPointSprites,
// kTestPeerSceneLegacyMixed, kTestPeerSceneFfpColourKey,
// kTestPeerSceneFfpDeclarations.
const TestPeerLegacySceneInfo &TestPeerLegacyScene_Info(TestPeerLegacySceneId id);
// The scene of a name; false for any other.
bool TestPeerLegacyScene_Parse(const std::string &name, TestPeerLegacySceneId *id);

// The commands of the frame; the target is downloaded into the data buffer of
// `downloadHandle` (64 x 64 x 4 bytes).
std::vector<TestPeerCommand> TestPeerLegacyScene_Stream(TestPeerLegacySceneId id, uint64_t downloadHandle);

// The reference, R8G8B8A8, and per pixel whether the background is accepted
// as well (a pixel centre within 1/256 pixel of a primitive's outer edge, or
// an alpha within half a step of the alpha test's reference).
struct TestPeerLegacyReference {
   std::vector<uint8_t> rgba;
   std::vector<uint8_t> background; // the colour beneath the pixel, R8G8B8A8
   std::vector<uint8_t> eitherSide;
};
TestPeerLegacyReference TestPeerLegacyScene_Reference(TestPeerLegacySceneId id);

// Compares a downloaded target (already R8G8B8A8) with the reference within
// the scene's tolerance; edge pixels may take the background instead. On a
// mismatch `diff` (when given) receives an R8G8B8A8 image: the per-channel
// differences scaled up, red where a pixel is out of tolerance.
bool TestPeerLegacyScene_Matches(TestPeerLegacySceneId id, const uint8_t *rgba, std::vector<uint8_t> *diff,
                                 uint32_t *mismatches);
