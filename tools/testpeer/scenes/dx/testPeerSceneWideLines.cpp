// wide-lines: a line list with rasterizer line width 4 (horizontal and
// vertical lines with endpoints and centres on pixel edges) and one line of
// width 1, with the wide-line emulation switched on. The emulation only
// takes over on a host whose widest line is below 10 pixels; lavapipe draws
// lines up to 255 pixels wide, so here the renderer's own wide lines draw
// them. Each wide line covers the rectangle of its width around it.
#include "lib/svga/svga3dFormatTable.h"
#include "role/replay/testsupport/replayBodies.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr uint32_t kTarget = 10, kVertices = 11;
constexpr uint32_t kView = 1, kLayout = 1, kVS = 1, kPS = 2;
constexpr uint32_t kShaderVertex = 1, kShaderPixel = 2, kTopologyLineList = 3;
constexpr float kClear[4] = {0, 0, 0, 1};

struct Line {
   float x0, y0, x1, y1;
   float width;
   float colour[4];
};
constexpr Line kLines[] = {
   {8, 12, 56, 12, 4, {1, 0, 0, 1}},
   {8, 30, 40, 30, 4, {0, 1, 0, 1}},
   {50, 20, 50, 60, 4, {0, 0, 1, 1}},
   {8, 50.5f, 40, 50.5f, 1, {1, 1, 0, 1}},  // one pixel row, centred in it
};
constexpr uint32_t kLineCount = sizeof kLines / sizeof kLines[0];

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kTarget, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   std::vector<TestPeerColourVertex> v;
   for (const Line &l : kLines) {
      for (auto [x, y] : {std::pair{l.x0, l.y0}, std::pair{l.x1, l.y1}}) {
         v.push_back({x / N * 2 - 1, 1 - y / N * 2, 0.5f, 1, l.colour[0], l.colour[1], l.colour[2], l.colour[3]});
      }
   }
   const std::vector<uint8_t> bytes = TestPeerBuild_Bytes(v);
   b.VertexBuffer(kVertices, bytes);
   b.RenderTargetView(kView, kTarget, SVGA3D_R8G8B8A8_UNORM);
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, TestPeerBuild_ColourLayout(kLayout));
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_BLEND_STATE, ReplayBody_Blend(1));
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE, {1, 0x00020000, 0xFFFF0000, 0x08010101, 0x08010101});
   // Solid fill, no culling, depth clip, no line antialiasing; widths 4 and 1.
   for (uint32_t id : {1u, 2u}) {
      b.Cmd(SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE,
            {id, 0x00000103, 0, 0, 0, 0x00000001, TestPeerBuild_Bits(id == 1 ? 4.0f : 1.0f), 0});
   }
   b.Shader(kVS, kShaderVertex, TestPeerBuild_ColourVertexShader());
   b.Shader(kPS, kShaderPixel, TestPeerScene_ColorPixelShader());
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kVS, kShaderVertex});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kPS, kShaderPixel});
   b.ColourInput(kLayout, kVertices, kTopologyLineList);
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {kNoId, kView});
   b.Viewport(N);
   b.Cmd(SVGA_3D_CMD_DX_SET_BLEND_STATE, {1, 0, 0, 0, 0, 0xFFFFFFFFu});
   b.Cmd(SVGA_3D_CMD_DX_SET_DEPTHSTENCIL_STATE, {1, 0});
   b.ClearView(kView, kClear);
   b.Cmd(SVGA_3D_CMD_DX_SET_RASTERIZER_STATE, {1});
   b.Cmd(SVGA_3D_CMD_DX_DRAW, {2 * (kLineCount - 1), 0});
   b.Cmd(SVGA_3D_CMD_DX_SET_RASTERIZER_STATE, {2});
   b.Cmd(SVGA_3D_CMD_DX_DRAW, {2, 2 * (kLineCount - 1)});
   b.Finish([&] { b.Download(kTarget, handles[0], N * N * 4); });
   return b.out;
}

void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   TestPeerSceneImage ref{N, N, std::vector<uint8_t>(N * N * 4)};
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         const float cx = x + 0.5f, cy = y + 0.5f;
         const float *c = kClear;
         for (const Line &l : kLines) {
            const float h = l.width / 2;
            const float x0 = std::min(l.x0, l.x1), x1 = std::max(l.x0, l.x1);
            const float y0 = std::min(l.y0, l.y1), y1 = std::max(l.y0, l.y1);
            const bool horizontal = l.y0 == l.y1;
            const bool in = horizontal ? cx > x0 && cx < x1 && cy > y0 - h && cy < y0 + h
                                       : cy > y0 && cy < y1 && cx > x0 - h && cx < x0 + h;
            if (in) {
               c = l.colour;
            }
         }
         for (int k = 0; k < 4; k++) {
            ref.rgba[(y * N + x) * 4 + k] = TestPeerScene_Unorm8(c[k]);
         }
      }
   }
   const TestPeerSceneImage image{N, N, {downloads[0].begin(), downloads[0].end()}};
   TestPeerScene_CompareRGBA8(image, ref, 0, nullptr, out);
}

}  // namespace

extern const TestPeerSceneDef kTestPeerSceneWideLines = {
   "wide-lines",
   "a line list of width 4 (horizontal and vertical) and a line of width 1 with the wide-line "
   "emulation switched on (lavapipe's own wide lines draw them: its widest line is above the "
   "emulation's limit)",
   "exact (endpoints and line centres on pixel edges)", "qel.shim.wideLines=TRUE", {N * N * 4}, Stream,
   Check};
