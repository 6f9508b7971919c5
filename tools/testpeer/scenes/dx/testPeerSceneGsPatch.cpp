// gs-patch: three 5-control-point patches drawn with a geometry shader and
// no hull or domain shader (the renderer's geometry-shader patch emulation).
// The geometry shader emits a quad from control points 0-3 (top left, top
// right, bottom left, bottom right) coloured with control point 4's colour;
// the other control points carry other colours.
#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/svga/svga3dFormatTable.h"
#include "role/replay/testsupport/replayBodies.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

using namespace sm4enc;

// Checks that a geometry shader receives all control points of a patch, in order, when no
// tessellation stages are bound. Stream turns each entry of kPatches into five vertices, four
// white corners and one that carries the patch colour, and draws them as a patch list. The shader
// takes positions from the first four and the colour from the last. Check fills the same
// rectangles on the CPU and expects an exact match. The vertex order in Stream and the input
// indices in GeometryShader must agree.
constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr uint32_t kTarget = 10, kVertices = 11;
constexpr uint32_t kView = 1, kLayout = 1, kState = 1, kVS = 1, kPS = 2, kGS = 3;
constexpr uint32_t kShaderVertex = 1, kShaderPixel = 2, kShaderGeometry = 3;
// Topology 15 for the draw command; the shader declares the same five-point patch as 7 + 5 = 12 in
// its own numbering. Both derive from kControlPoints, so they change together.
constexpr uint32_t kControlPoints = 5, kTopologyPatch5 = 10 + kControlPoints;
constexpr float kClear[4] = {0, 0, 0, 1};
constexpr uint32_t kEmit = 19;

// A rectangle in pixels with y downwards, and the colour expected inside it.
struct Patch {
   float x0, y0, x1, y1;
   float colour[4];
};
// The rectangles do not overlap, so the order of drawing has no effect on the result.
constexpr Patch kPatches[] = {
   {4, 4, 30, 28, {1, 0, 0, 1}}, {34, 4, 60, 28, {0, 1, 0, 1}}, {10, 36, 54, 60, {0, 0, 1, 1}}};
// White is no patch's colour, so a shader that read the colour from a wrong control point would be
// noticed.
constexpr float kOther[4] = {1, 1, 1, 1};

// Both inputs are declared as arrays of five vertices, indexed by control point and then by
// register. The position comes from control point k, while the colour comes from control point 4
// for each emitted vertex, so interpolation across the quad leaves it constant.
std::vector<uint32_t> GeometryShader()
{
   constexpr uint32_t kPosition = 1, kPatch5 = 7 + kControlPoints, kTriangleStrip = 5;
   Signature sig;
   sig.in = {{0, kPosition, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   sig.out = {{0, kPosition, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   std::vector<Words> code = {
      I(kDclInput, {Dst2(SM4_OPERAND_INPUT, kControlPoints, 0)}),
      I(kDclInput, {Dst2(SM4_OPERAND_INPUT, kControlPoints, 1)}),
      I(kDclInputPrimitive, {}, kPatch5),
      I(kDclOutputTopology, {}, kTriangleStrip),
      IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, 0)}, {kPosition}),
      I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 1)}),
      IW(kDclMaxOutputVertexCount, {4}),
   };
   for (uint32_t k = 0; k < 4; k++) {
      code.push_back(I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0), Src2(SM4_OPERAND_INPUT, k, 0)}));
      code.push_back(I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1), Src2(SM4_OPERAND_INPUT, 4, 1)}));
      code.push_back(I(kEmit));
   }
   code.push_back(Ret());
   // 0x50 stands for shader model 5.0, which accepts control point patches as geometry shader
   // input.
   return TestPeerBuild_Program(kGeometry, 0x50, code, sig);
}

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kTarget, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   std::vector<TestPeerColourVertex> v;
   for (const Patch &p : kPatches) {
      // Pixel to clip space with y flipped: with N = 64, the first patch has x0 = -0.875 and y0 =
      // 0.875.
      const float x0 = p.x0 / N * 2 - 1, x1 = p.x1 / N * 2 - 1, y0 = 1 - p.y0 / N * 2, y1 = 1 - p.y1 / N * 2;
      // Top left, top right, bottom left, bottom right: the shader emits the points in this order
      // as a strip, and another order could fold the quad.
      for (auto [x, y] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x0, y1}, std::pair{x1, y1}}) {
         v.push_back({x, y, 0.5f, 1, kOther[0], kOther[1], kOther[2], kOther[3]});
      }
      // Control point 4. Its position is a filler, since the shader reads only its colour.
      v.push_back({0, 0, 0.5f, 1, p.colour[0], p.colour[1], p.colour[2], p.colour[3]});
   }
   const std::vector<uint8_t> bytes = TestPeerBuild_Bytes(v);
   b.VertexBuffer(kVertices, bytes);
   b.RenderTargetView(kView, kTarget, SVGA3D_R8G8B8A8_UNORM);
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, TestPeerBuild_ColourLayout(kLayout));
   b.DefineStates(kState, 0x00000001);
   b.Shader(kVS, kShaderVertex, TestPeerBuild_ColourVertexShader());
   b.Shader(kGS, kShaderGeometry, GeometryShader());
   b.Shader(kPS, kShaderPixel, TestPeerScene_ColorPixelShader());
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kVS, kShaderVertex});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kGS, kShaderGeometry});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kPS, kShaderPixel});
   b.ColourInput(kLayout, kVertices, kTopologyPatch5);
   // No depth view is bound, so the first word is kNoId.
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {kNoId, kView});
   b.Viewport(N);
   b.BindStates(kState);
   b.ClearView(kView, kClear);
   // 3 patches * 5 points = 15 vertices; the count must stay a multiple of five for every patch to
   // be complete.
   b.Cmd(SVGA_3D_CMD_DX_DRAW, {static_cast<uint32_t>(v.size()), 0});
   b.Finish([&] { b.Download(kTarget, handles[0], N * N * 4); });
   return b.out;
}

void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   TestPeerSceneImage ref{N, N, std::vector<uint8_t>(N * N * 4)};
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         const float *c = kClear;
         for (const Patch &p : kPatches) {
            // Edges are whole numbers, so no pixel centre lies on one. The first patch covers x =
            // 4 to 29 and y = 4 to 27.
            if (x + 0.5f > p.x0 && x + 0.5f < p.x1 && y + 0.5f > p.y0 && y + 0.5f < p.y1) {
               c = p.colour;
            }
         }
         for (int k = 0; k < 4; k++) {
            ref.rgba[(y * N + x) * 4 + k] = TestPeerScene_Unorm8(c[k]);
         }
      }
   }
   const TestPeerSceneImage image{N, N, {downloads[0].begin(), downloads[0].end()}};
   // A tolerance of 0 works because each channel is 0 or 1, which convert to 0 and 255 without
   // rounding.
   TestPeerScene_CompareRGBA8(image, ref, 0, nullptr, out);
}

}  // namespace

// One download of four bytes per pixel, matching the single handle used in Stream.
extern const TestPeerSceneDef kTestPeerSceneGsPatch = {
   "gs-patch",
   "three 5-control-point patches drawn with a geometry shader and no hull or domain shader (the "
   "geometry-shader patch emulation): a quad from control points 0-3 in control point 4's colour",
   "exact", nullptr, {N * N * 4}, Stream, Check};
