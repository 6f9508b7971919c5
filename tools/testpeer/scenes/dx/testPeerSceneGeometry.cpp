// geometry: eight points drawn through a geometry shader that expands each
// into a 6 x 6 pixel quad (a strip of four vertices) coloured by its
// primitive id: red = id / 8, green 0.5, blue 1 - id / 8.
#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/svga/svga3dFormatTable.h"
#include "role/replay/testsupport/replayBodies.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

using namespace sm4enc;

// Tests point expansion and the primitive id in a geometry shader. Stream uploads eight white
// points and draws them through the shader built by GeometryShader, which replaces their colour
// and offsets their position to form quads. Check paints the same squares on the CPU from PointX,
// PointY, kHalf and Colour. The positions and the half size are shared by both sides, but the
// colour formula exists twice, once as shader instructions and once in Colour.
constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr uint32_t kTarget = 10, kVertices = 11;
constexpr uint32_t kView = 1, kLayout = 1, kState = 1, kVS = 1, kPS = 2, kGS = 3;
constexpr uint32_t kShaderVertex = 1, kShaderPixel = 2, kShaderGeometry = 3;
constexpr uint32_t kTopologyPointList = 2;
constexpr uint32_t kPoints = 8;
constexpr float kHalf = 3.0f;  // pixels
constexpr float kClear[4] = {0, 0, 0, 1};
constexpr uint32_t kMul = 56, kUtof = 86, kEmit = 19;

// Four columns at x = 8, 24, 40 and 56; the integer division in PointY gives two rows at y = 16
// and 40. The spacing exceeds the quad size of 6, so quads do not overlap.
float PointX(uint32_t i) { return 8.0f + 16.0f * (i % 4); }
float PointY(uint32_t i) { return 16.0f + 24.0f * (i / 4); }

// CPU counterpart of the shader's r0: id 5 gives (0.625, 0.5, 0.375, 1).
void Colour(uint32_t id, float c[4])
{
   c[0] = id / 8.0f;
   c[1] = 0.5f;
   c[2] = 1.0f - id / 8.0f;
   c[3] = 1.0f;
}

// Assembles the shader from declarations, a colour computed once into r0, and four copies of the
// code that emits a vertex. Register 0 carries the position and register 1 the colour, as in both
// signatures. The input colour is not read, so a white quad would mean the shader's colour was not
// used.
std::vector<uint32_t> GeometryShader()
{
   constexpr uint32_t kPosition = 1, kPoint = 1, kTriangleStrip = 5;
   Signature sig;
   sig.in = {{0, kPosition, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   sig.out = {{0, kPosition, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   Op prim;
   prim.type = SM4_OPERAND_INPUT_PRIMITIVEID;
   prim.components = 1;
   // Clip space is 2 units across N pixels, so 3 pixels are 3 * 2 / N.
   const float hx = kHalf * 2 / N, hy = kHalf * 2 / N;
   // The id is an integer and is converted to float first. For id 5 the multiply gives x = 0.625
   // and z = -0.625, and the add then turns z into 0.375.
   std::vector<Words> code = {
      I(kDclInput, {Dst2(SM4_OPERAND_INPUT, 1, 0)}),
      I(kDclInput, {Dst0(SM4_OPERAND_INPUT_PRIMITIVEID, 0)}),
      IW(kDclTemps, {1}),
      I(kDclInputPrimitive, {}, kPoint),
      I(kDclOutputTopology, {}, kTriangleStrip),
      IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, 0)}, {kPosition}),
      I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 1)}),
      IW(kDclMaxOutputVertexCount, {4}),
      // r0 = (id / 8, 0.5, 1 - id / 8, 1)
      I(kUtof, {Dst(SM4_OPERAND_TEMP, 0, "x"), prim}),
      I(kMul, {Dst(SM4_OPERAND_TEMP, 0, "xz"), Src(SM4_OPERAND_TEMP, 0, "xxxx"),
               Imm4(F(0.125f), 0, F(-0.125f), 0)}),
      I(kAdd, {Dst(SM4_OPERAND_TEMP, 0, "z"), Imm(F(1.0f)), Sel(SM4_OPERAND_TEMP, 0, 'z')}),
      I(kMov, {Dst(SM4_OPERAND_TEMP, 0, "yw"), Imm4(F(0.5f), F(0.5f), F(1.0f), F(1.0f))}),
   };
   // Top left, top right, bottom left, bottom right.
   const float corners[4][2] = {{-hx, hy}, {hx, hy}, {-hx, -hy}, {hx, -hy}};
   // This corner order makes the strip two triangles sharing the top right to bottom left
   // diagonal.
   for (const auto &c : corners) {
      // The points have w = 1, so an offset added in clip space is not scaled by the perspective
      // division; z and w get 0 added.
      code.push_back(I(kAdd, {Dst(SM4_OPERAND_OUTPUT, 0), Src2(SM4_OPERAND_INPUT, 0, 0),
                              Imm4(F(c[0]), F(c[1]), 0, 0)}));
      // Output registers are undefined after an emit, so the colour is written again for each
      // vertex.
      code.push_back(I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1), Src(SM4_OPERAND_TEMP, 0)}));
      code.push_back(I(kEmit));
   }
   // One invocation emits a single strip, which ends with the invocation, so no cut is needed.
   code.push_back(Ret());
   return TestPeerBuild_Program(kGeometry, 0x40, code, sig);
}

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kTarget, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   std::vector<TestPeerColourVertex> v;
   for (uint32_t i = 0; i < kPoints; i++) {
      // Pixel to clip space, with y flipped because pixel rows run downwards: with N = 64, point 0
      // at (8, 16) becomes (-0.75, 0.5).
      v.push_back({PointX(i) / N * 2 - 1, 1 - PointY(i) / N * 2, 0.5f, 1, 1, 1, 1, 1});
   }
   const std::vector<uint8_t> bytes = TestPeerBuild_Bytes(v);
   b.VertexBuffer(kVertices, bytes);
   b.RenderTargetView(kView, kTarget, SVGA3D_R8G8B8A8_UNORM);
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, TestPeerBuild_ColourLayout(kLayout));
   b.DefineStates(kState, 0x01000001);
   b.Shader(kVS, kShaderVertex, TestPeerBuild_ColourVertexShader());
   b.Shader(kGS, kShaderGeometry, GeometryShader());
   b.Shader(kPS, kShaderPixel, TestPeerScene_ColorPixelShader());
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kVS, kShaderVertex});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kGS, kShaderGeometry});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kPS, kShaderPixel});
   b.ColourInput(kLayout, kVertices, kTopologyPointList);
   // No depth view is bound; only the colour target takes part.
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {kNoId, kView});
   b.Viewport(N);
   b.BindStates(kState);
   b.ClearView(kView, kClear);
   // The primitive id counts points from 0 within this draw, so it equals the index i that Check
   // passes to Colour.
   b.Cmd(SVGA_3D_CMD_DX_DRAW, {kPoints, 0});
   b.Finish([&] { b.Download(kTarget, handles[0], N * N * 4); });
   return b.out;
}

void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   TestPeerSceneImage ref{N, N, std::vector<uint8_t>(N * N * 4)};
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         float c[4] = {kClear[0], kClear[1], kClear[2], kClear[3]};
         for (uint32_t i = 0; i < kPoints; i++) {
            // Strict comparison with centres ending in .5 gives six pixels per side: around x = 8,
            // pixels 5 to 10.
            if (std::abs(x + 0.5f - PointX(i)) < kHalf && std::abs(y + 0.5f - PointY(i)) < kHalf) {
               Colour(i, c);
            }
         }
         for (int k = 0; k < 4; k++) {
            ref.rgba[(y * N + x) * 4 + k] = TestPeerScene_Unorm8(c[k]);
         }
      }
   }
   const TestPeerSceneImage image{N, N, {downloads[0].begin(), downloads[0].end()}};
   // One code of difference is allowed because id / 8 and 0.5 do not fall on whole 8-bit codes:
   // 0.5 * 255 is 127.5.
   TestPeerScene_CompareRGBA8(image, ref, 1, nullptr, out);
}

}  // namespace

extern const TestPeerSceneDef kTestPeerSceneGeometry = {
   "geometry",
   "a geometry shader expands eight points into 6 x 6 pixel quads (triangle strips) coloured by the "
   "primitive id",
   "one code per channel", nullptr, {N * N * 4}, Stream, Check};
