// queries: an occlusion count around a 16 x 8 rectangle, an occlusion
// predicate around a rectangle outside the viewport (no sample: false) and
// one around a 4 x 4 rectangle (true); then four rectangles, each predicated
// on one of the predicates with predicate value false or true. A predicated
// draw runs only when the predicate differs from the value. The target and
// the three published query results are read back.
#include <cstdio>

#include "lib/svga/svga3dFormatTable.h"
#include "role/replay/testsupport/replayBodies.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr uint32_t kTarget = 10, kVertices = 11;
constexpr uint32_t kView = 1, kLayout = 1, kState = 1, kVS = 1, kPS = 2;
constexpr uint32_t kShaderVertex = 1, kShaderPixel = 2, kTopologyTriangleList = 1;
constexpr uint32_t kOcclusion = 0, kOcclusionPredicate = 4;
constexpr uint32_t kCount = 0, kHidden = 1, kSeen = 2;  // query ids

struct Rect {
   float x0, y0, x1, y1;
   float colour[4];
   uint32_t query;      // the query that measures it, or kNoId
   uint32_t predicate;  // the predicate it draws under, or kNoId
   uint32_t value;      // the predicate value
};
constexpr Rect kRects[] = {
   {4, 4, 20, 12, {1, 1, 0, 1}, kCount, kNoId, 0},
   {-40, -40, -8, -8, {1, 0, 1, 1}, kHidden, kNoId, 0},  // outside the target
   {24, 4, 28, 8, {0, 1, 1, 1}, kSeen, kNoId, 0},
   {4, 24, 28, 44, {1, 0, 0, 1}, kNoId, kSeen, 0},    // true, value false: drawn
   {36, 24, 60, 44, {0, 1, 0, 1}, kNoId, kHidden, 0}, // false, value false: skipped
   {4, 48, 28, 60, {0, 0, 1, 1}, kNoId, kSeen, 1},    // true, value true: skipped
   {36, 48, 60, 60, {1, 1, 1, 1}, kNoId, kHidden, 1}, // false, value true: drawn
};
constexpr uint32_t kRectCount = sizeof kRects / sizeof kRects[0];
constexpr float kClear[4] = {0, 0, 0, 1};

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kTarget, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   std::vector<TestPeerColourVertex> v;
   for (const Rect &r : kRects) {
      TestPeerBuild_Rect(&v, r.x0, r.y0, r.x1, r.y1, 0.5f, r.colour);
   }
   const std::vector<uint8_t> bytes = TestPeerBuild_Bytes(v);
   b.VertexBuffer(kVertices, bytes);
   // The queries with a zero initial result.
   for (auto [id, type] : {std::pair{kCount, kOcclusion}, std::pair{kHidden, kOcclusionPredicate},
                           std::pair{kSeen, kOcclusionPredicate}}) {
      ReplayDefineDXQuery q{kTestPeerSceneContext, id, type, 0};
      b.Control(REPLAY_CONTROL_DEFINE_DX_QUERY, TestPeerBuild_Fixed(q, std::vector<uint8_t>(4, 0)));
   }
   b.RenderTargetView(kView, kTarget, SVGA3D_R8G8B8A8_UNORM);
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, TestPeerBuild_ColourLayout(kLayout));
   b.DefineStates(kState, 0x01000001);
   b.Shader(kVS, kShaderVertex, TestPeerBuild_ColourVertexShader());
   b.Shader(kPS, kShaderPixel, TestPeerScene_ColorPixelShader());
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kVS, kShaderVertex});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kPS, kShaderPixel});
   b.ColourInput(kLayout, kVertices, kTopologyTriangleList);
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {kNoId, kView});
   b.Viewport(N);
   b.BindStates(kState);
   b.ClearView(kView, kClear);
   for (uint32_t i = 0; i < kRectCount; i++) {
      const Rect &r = kRects[i];
      if (r.query != kNoId) {
         b.Cmd(1169, {r.query});
      }
      b.Cmd(1172, {r.predicate, r.value});
      b.Cmd(SVGA_3D_CMD_DX_DRAW, {6, 6 * i});
      if (r.query != kNoId) {
         b.Cmd(1170, {r.query});
      }
   }
   b.Cmd(1172, {kNoId, 0});
   b.Finish([&] { b.Download(kTarget, handles[0], N * N * 4); });
   return b.out;
}

bool Inside(const Rect &r, uint32_t x, uint32_t y)
{
   return x + 0.5 > r.x0 && x + 0.5 < r.x1 && y + 0.5 > r.y0 && y + 0.5 < r.y1;
}

// Samples inside the target of the rectangle that query `id` measures.
uint32_t Samples(uint32_t id)
{
   uint32_t n = 0;
   for (const Rect &r : kRects) {
      for (uint32_t y = 0; r.query == id && y < N; y++) {
         for (uint32_t x = 0; x < N; x++) {
            n += Inside(r, x, y) ? 1 : 0;
         }
      }
   }
   return n;
}

void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   TestPeerSceneImage ref{N, N, std::vector<uint8_t>(N * N * 4)};
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         const float *c = kClear;
         for (const Rect &r : kRects) {
            const bool runs = r.predicate == kNoId || ((Samples(r.predicate) != 0 ? 1u : 0u) != r.value);
            if (runs && Inside(r, x, y)) {
               c = r.colour;
            }
         }
         for (int k = 0; k < 4; k++) {
            ref.rgba[(y * N + x) * 4 + k] = TestPeerScene_Unorm8(c[k]);
         }
      }
   }
   const TestPeerSceneImage image{N, N, {downloads[0].begin(), downloads[0].end()}};
   TestPeerScene_CompareRGBA8(image, ref, 0, nullptr, out);
   // The published results: a count, then two predicates (0 or 1).
   const std::span<const uint8_t> slots = downloads[1];
   for (uint32_t id : {kCount, kHidden, kSeen}) {
      uint32_t state, value;
      memcpy(&state, &slots[id * kTestPeerQuerySlotBytes], 4);
      memcpy(&value, &slots[id * kTestPeerQuerySlotBytes + 8], 4);
      const uint32_t want = id == kCount ? Samples(id) : Samples(id) != 0 ? 1 : 0;
      if (state != kTestPeerQueryReady || value != want) {
         char text[128];
         snprintf(text, sizeof text, "query %u: state %u result %u, the reference state %u result %u", id, state,
                  value, kTestPeerQueryReady, want);
         out->detail += (out->detail.empty() ? "" : "; ") + std::string(text);
         out->matched = false;
      }
   }
}

}  // namespace

extern const TestPeerSceneDef kTestPeerSceneQueries = {
   "queries",
   "an occlusion count and two occlusion predicates (no sample, some samples), then draws predicated "
   "on both outcomes with predicate value false and true; the target and the published query "
   "results read back",
   "exact", nullptr, {N * N * 4}, Stream, Check, 3};
