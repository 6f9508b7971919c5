// The first four scenes: the triangle and the textured quad of a DX
// context, and the same two drawn by a pre-DX context.
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

// Defines four scenes as pairs of functions instantiated for one scene kind. Stream takes the
// commands for that kind from the shared scene code, and Check turns the downloaded target into
// RGBA and compares it with the reference for the same kind. The kind is the only link between the
// two, so both must be instantiated with the same one.
constexpr uint32_t N = kTestPeerSceneSize;

template <TestPeerSceneKind kKind> std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   // Only the first handle is used, matching the single download size in each definition below.
   return TestPeerScene_Stream(kKind, handles[0]);
}

template <TestPeerSceneKind kKind>
void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   // The downloads are read-only views and the conversion works in place, so it needs a copy.
   std::vector<uint8_t> target(downloads[0].begin(), downloads[0].end());
   TestPeerScene_ToRGBA(kKind, target.data());
   std::vector<uint8_t> heat;
   out->matched = TestPeerScene_Matches(kKind, target.data(), &heat);
   // The pixels are moved out here, so the comparison has to come first.
   out->image = {N, N, std::move(target)};
   out->reference = {N, N, TestPeerScene_Reference(kKind).rgba};
   if (!out->matched) {
      out->diff = {N, N, std::move(heat)};
      out->detail = "the target differs from the reference";
   }
}

constexpr const char *kTriangleTolerance =
   "one code per channel inside, the clear colour exactly outside, either within 1/256 pixel of an edge";
constexpr const char *kQuadTolerance = "byte for byte";

}  // namespace

// A namespace-scope const has internal linkage by default; extern makes the definition visible to
// other translation units.
extern const TestPeerSceneDef kTestPeerSceneTriangle = {
   "triangle", "a DX context draws a triangle with interpolated vertex colours over a clear",
   kTriangleTolerance, nullptr, {N * N * 4},
   Stream<TESTPEER_SCENE_TRIANGLE>, Check<TESTPEER_SCENE_TRIANGLE>};

extern const TestPeerSceneDef kTestPeerSceneQuad = {
   "quad", "a DX context samples a B8G8R8A8 texture with point filtering over the whole target",
   kQuadTolerance, nullptr, {N * N * 4},
   Stream<TESTPEER_SCENE_QUAD>, Check<TESTPEER_SCENE_QUAD>};

extern const TestPeerSceneDef kTestPeerSceneLegacy = {
   "legacy", "a pre-DX context draws the triangle through the fixed-function pipeline (pixel centres on integer coordinates)",
   kTriangleTolerance, nullptr, {N * N * 4},
   Stream<TESTPEER_SCENE_LEGACY>, Check<TESTPEER_SCENE_LEGACY>};

extern const TestPeerSceneDef kTestPeerSceneLegacyTextured = {
   "legacy-textured", "a pre-DX context draws the quad's texture with vs_2_0 and ps_2_0 shaders",
   kQuadTolerance, nullptr, {N * N * 4},
   Stream<TESTPEER_SCENE_LEGACY_TEXTURED>, Check<TESTPEER_SCENE_LEGACY_TEXTURED>};
