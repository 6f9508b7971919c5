// msaa: a 4x multisampled target; one rectangle with edges inside pixels
// (partial coverage at its left and bottom edges), one drawn with sample
// mask 0x3 (two of the four samples), resolved into a single-sample
// surface. The reference is the mean over the four samples at the standard
// 4x sample positions of what covers each.
#include "lib/svga/svga3dFormatTable.h"
#include "role/replay/testsupport/replayBodies.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

// Builds a multisample draw as a command stream and checks the read-back image against a reference
// computed on the CPU. Stream turns kRects into six vertices per rectangle, draws them in table
// order with a sample mask per draw, resolves, and queues one download; Check walks the same table
// for each sample of each pixel, so both sides follow from kRects and kClear. The table's order
// matters: no depth target is bound, so a later rectangle overwrites an earlier one in the samples
// it reaches.
constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr uint32_t kTarget = 10, kResolved = 11, kVertices = 12;
constexpr uint32_t kView = 1, kLayout = 1, kState = 1, kVS = 1, kPS = 2;
constexpr uint32_t kShaderVertex = 1, kShaderPixel = 2, kTopologyTriangleList = 1;
// Offsets from the pixel's top-left corner, indexed by sample number, so entry s has to stay
// matched to bit s of a sample mask. The fractions are odd eighths while the rectangles' edges
// fall on whole, half or quarter pixels, so no sample lies exactly on an edge.
constexpr float kSamples[4][2] = {{0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}};

struct Rect {
   float x0, y0, x1, y1;
   float colour[4];
   uint32_t sampleMask;
};
// In column 8 the edge at 8.5 leaves samples 1 and 3 covered, half red; in row 40 the edge at
// 40.25 leaves only sample 0, a quarter red. Where the two overlap above row 40, samples 0 and 1
// turn green and 2 and 3 stay red, which resolves to (0.5, 0.5, 0, 1).
constexpr Rect kRects[] = {
   {8.5f, 8, 40, 40.25f, {1, 0, 0, 1}, 0xFFFFFFFFu},
   {24, 28, 56, 56, {0, 1, 0, 1}, 0x3},
};
constexpr float kClear[4] = {0, 0, 0, 1};

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kTarget, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N, 1, 1, 4, kTestPeerFlagHighMultisample);
   b.Surface(kResolved, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   std::vector<TestPeerColourVertex> v;
   for (const Rect &r : kRects) {
      TestPeerBuild_Rect(&v, r.x0, r.y0, r.x1, r.y1, 0.5f, r.colour);
   }
   const std::vector<uint8_t> bytes = TestPeerBuild_Bytes(v);
   b.VertexBuffer(kVertices, bytes);
   b.RenderTargetView(kView, kTarget, SVGA3D_R8G8B8A8_UNORM);
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, TestPeerBuild_ColourLayout(kLayout));
   // Solid fill, no culling, depth clip and multisampling on.
   b.DefineStates(kState, 0x00010001);
   b.Shader(kVS, kShaderVertex, TestPeerBuild_ColourVertexShader());
   b.Shader(kPS, kShaderPixel, TestPeerScene_ColorPixelShader());
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kVS, kShaderVertex});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kPS, kShaderPixel});
   b.ColourInput(kLayout, kVertices, kTopologyTriangleList);
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {kNoId, kView});
   b.Viewport(N);
   b.Cmd(SVGA_3D_CMD_DX_SET_DEPTHSTENCIL_STATE, {kState, 0});
   b.Cmd(SVGA_3D_CMD_DX_SET_RASTERIZER_STATE, {kState});
   b.ClearView(kView, kClear);
   for (uint32_t i = 0; i < 2; i++) {
      // The sample mask is an argument of the blend state command, so that state is bound again
      // before each draw while the depth and rasterizer states are bound once.
      b.Cmd(SVGA_3D_CMD_DX_SET_BLEND_STATE, {kState, 0, 0, 0, 0, kRects[i].sampleMask});
      b.Cmd(SVGA_3D_CMD_DX_DRAW, {6, 6 * i});
   }
   b.Cmd(SVGA_3D_CMD_DX_RESOLVE_COPY, {kResolved, 0, kTarget, 0, SVGA3D_R8G8B8A8_UNORM});
   b.Finish([&] { b.Download(kResolved, handles[0], N * N * 4); });
   return b.out;
}

void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   TestPeerSceneImage ref{N, N, std::vector<uint8_t>(N * N * 4)};
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         float sum[4] = {0, 0, 0, 0};
         for (uint32_t s = 0; s < 4; s++) {
            const float sx = x + kSamples[s][0], sy = y + kSamples[s][1];
            const float *c = kClear;
            for (const Rect &r : kRects) {
               // No early exit: the last rectangle in the table that covers the sample wins, as in
               // draw order.
               if ((r.sampleMask >> s & 1) && sx > r.x0 && sx < r.x1 && sy > r.y0 && sy < r.y1) {
                  c = r.colour;
               }
            }
            for (int k = 0; k < 4; k++) {
               sum[k] += c[k] / 4;
            }
         }
         for (int k = 0; k < 4; k++) {
            ref.rgba[(y * N + x) * 4 + k] = TestPeerScene_Unorm8(sum[k]);
         }
      }
   }
   const TestPeerSceneImage image{N, N, {downloads[0].begin(), downloads[0].end()}};
   TestPeerScene_CompareRGBA8(image, ref, 1, nullptr, out);
}

}  // namespace

extern const TestPeerSceneDef kTestPeerSceneMsaa = {
   "msaa",
   "a 4x multisampled target with partial pixel coverage at rectangle edges and a draw with sample "
   "mask 0x3, resolved to a single-sample surface; the reference is the mean of the four samples",
   "one code per channel", nullptr, {N * N * 4}, Stream, Check};
