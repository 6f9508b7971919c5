// The table of scenes and the checks' comparison helpers.
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

// The scene list is expanded twice with different meanings of the macro: first to declare each
// variable, then to take its address for the table that lookup and enumeration share. A row added
// to the list therefore needs a matching definition elsewhere, or linking fails.
#define TESTPEER_SCENE(variable, name) extern const TestPeerSceneDef variable;
#include "tools/testpeer/scenes/testPeerSceneList.h"
#undef TESTPEER_SCENE

namespace {

#define TESTPEER_SCENE(variable, name) &variable,
// Holding only addresses, which are constant expressions, the table is ready before any dynamic
// initialisation and keeps the list's order.
constexpr const TestPeerSceneDef *kScenes[] = {
#include "tools/testpeer/scenes/testPeerSceneList.h"
};
#undef TESTPEER_SCENE

}  // namespace

std::span<const TestPeerSceneDef *const> TestPeerScene_All(void)
{
   return kScenes;
}

// Exact, case-sensitive match by linear search; null for an unknown name, and the earlier row wins
// if two share one.
const TestPeerSceneDef *TestPeerScene_Find(std::string_view name)
{
   for (const TestPeerSceneDef *s : kScenes) {
      if (name == s->name) {
         return s;
      }
   }
   return nullptr;
}

uint32_t TestPeerScene_DownloadCount(const TestPeerSceneDef &scene)
{
   uint32_t n = 0;
   // Zero ends the list, so sizes {16384, 0, 64} count as 1. The bound is tested before the entry
   // is read.
   while (n < kTestPeerSceneMaxDownloads && scene.downloadBytes[n] != 0) {
      n++;
   }
   return n;
}

uint8_t TestPeerScene_Unorm8(float v)
{
   v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
   // Rounds to nearest, halves upwards: 0.5 gives 127.5 and so 128.
   return static_cast<uint8_t>(std::lround(v * 255.0f));
}

void TestPeerScene_CompareRGBA8(const TestPeerSceneImage &image, const TestPeerSceneImage &reference,
                                uint32_t tolerance, const std::vector<uint8_t> *anyValue,
                                TestPeerSceneOutcome *out)
{
   out->image = image;
   out->reference = reference;
   out->diff = {};
   out->detail.clear();
   const size_t pixels = size_t{image.width} * image.height;
   // Checked before any indexing, since the loop trusts one pixel count for all the buffers.
   if (image.width != reference.width || image.height != reference.height ||
       image.rgba.size() != pixels * 4 || reference.rgba.size() != pixels * 4 ||
       (anyValue != nullptr && anyValue->size() != pixels)) {
      out->matched = false;
      out->detail = "the image and its reference differ in size";
      return;
   }
   TestPeerSceneImage diff{image.width, image.height, std::vector<uint8_t>(pixels * 4, 0)};
   uint32_t bad = 0;
   for (size_t i = 0; i < pixels; i++) {
      uint32_t worst = 0;
      for (int c = 0; c < 4; c++) {
         // Subtracted as int, so 3 against 5 gives 2 instead of wrapping. Alpha counts like the
         // colours.
         const uint32_t d = static_cast<uint32_t>(std::abs(int{image.rgba[i * 4 + c]} - reference.rgba[i * 4 + c]));
         worst = d > worst ? d : worst;
      }
      const bool free = anyValue != nullptr && (*anyValue)[i] != 0;
      uint8_t *p = &diff.rgba[i * 4];
      p[3] = 255;
      // A difference of 10 gives red 138; from 127 on it stays at 255.
      if (worst > tolerance && !free) {
         // Red: out of tolerance, brighter the further.
         p[0] = static_cast<uint8_t>(128 + (worst > 127 ? 127 : worst));
         // Only the first bad pixel in row order is described; the total is appended after the
         // loop.
         if (bad++ == 0) {
            char text[160];
            const uint8_t *g = &image.rgba[i * 4], *r = &reference.rgba[i * 4];
            snprintf(text, sizeof text,
                     "pixel (%zu, %zu) is %u %u %u %u, the reference %u %u %u %u (tolerance %u)",
                     i % image.width, i / image.width, g[0], g[1], g[2], g[3], r[0], r[1], r[2], r[3],
                     tolerance);
            out->detail = text;
         }
      } else if (worst != 0) {
         p[2] = static_cast<uint8_t>(64 + worst);  // blue: within tolerance
      }
   }
   out->matched = bad == 0;
   if (!out->matched) {
      out->detail += "; " + std::to_string(bad) + " pixels out of tolerance";
      out->diff = std::move(diff);
   }
}
