// The registry of the test peer's scenes. A scene is one row of
// testPeerSceneList.h and one file under scenes/<group>/ that defines its
// TestPeerSceneDef: its name, what it checks and with what tolerance, the
// settings the peer writes for it, the data buffers it downloads into, the
// guest command stream, and the check of the downloads against the CPU
// reference computed from the scene's own numbers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/testpeer/scenes/testPeerSceneStream.h"

// An R8G8B8A8 image.
struct TestPeerSceneImage {
   uint32_t width = 0, height = 0;
   std::vector<uint8_t> rgba;
};

// What a check finds: the image shown for the scene (what was drawn), its
// reference, the differences on a mismatch, and the first mismatch in words.
struct TestPeerSceneOutcome {
   TestPeerSceneImage image;
   TestPeerSceneImage reference;
   TestPeerSceneImage diff;  // empty on a match
   bool matched = false;
   std::string detail;
};

inline constexpr uint32_t kTestPeerSceneMaxDownloads = 4;

struct TestPeerSceneDef {
   const char *name;       // "--scene" name
   const char *checks;     // what it draws and checks
   const char *tolerance;  // how far the result may be from the reference
   // Settings the peer writes for the scene, "key=value" lines (nullptr: none).
   const char *settings;
   // Sizes of the data buffers the scene downloads into, 0 after the last.
   std::array<uint32_t, kTestPeerSceneMaxDownloads> downloadBytes;
   // The guest command stream; `handles` names the data buffers, one per
   // download size. It ends with fence kTestPeerSceneLastFence.
   std::vector<TestPeerCommand> (*stream)(std::span<const uint64_t> handles);
   // Compares the downloads (one span per download size) with the reference.
   void (*check)(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out);
   // DX query ids 0 .. queries - 1 whose published results the peer reads
   // from the region's query-result table once the last fence has passed:
   // one more span after the downloads, kTestPeerQuerySlotBytes per query.
   uint32_t queries = 0;
};

// A query-result slot of the region: u32 state (3: ready) at 0, the result
// from 8.
inline constexpr uint32_t kTestPeerQuerySlotBytes = 96;
inline constexpr uint32_t kTestPeerQueryReady = 3;

// Every scene, in the list's order.
std::span<const TestPeerSceneDef *const> TestPeerScene_All(void);
// The scene of a name; nullptr for any other.
const TestPeerSceneDef *TestPeerScene_Find(std::string_view name);
// The number of data buffers a scene downloads into.
uint32_t TestPeerScene_DownloadCount(const TestPeerSceneDef &scene);

// Helpers of the checks.
//
// Compares an R8G8B8A8 image with its reference: each channel within
// `tolerance` codes, except pixels whose `anyValue` byte is set (may be
// null). Fills image, reference, diff (when they differ), matched and detail.
void TestPeerScene_CompareRGBA8(const TestPeerSceneImage &image, const TestPeerSceneImage &reference,
                                uint32_t tolerance, const std::vector<uint8_t> *anyValue,
                                TestPeerSceneOutcome *out);
// A unorm8 code of a float (clamped, rounded to nearest).
uint8_t TestPeerScene_Unorm8(float v);
