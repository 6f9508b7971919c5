// indexed-instanced: one indexed, instanced draw of a square from two vertex
// streams, the corners per vertex and an offset, depth and colour per
// instance, with base vertex, start index and start instance past junk
// entries, and the depth test on. The squares' edges lie on pixel edges,
// so every pixel is one instance's colour or the clear colour.
#include <cmath>

#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/svga/svga3dFormatTable.h"
#include "role/replay/testsupport/replayBodies.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

using namespace sm4enc;

constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kTarget = 10, kDepth = 11, kCorners = 12, kInstances = 13, kIndices = 14;
constexpr uint32_t kView = 1, kLayout = 1, kState = 1, kVS = 1, kPS = 2;
constexpr uint32_t kShaderVertex = 1, kShaderPixel = 2;
constexpr uint32_t kTexture2D = 3, kTopologyTriangleList = 1;
constexpr uint32_t kBaseVertex = 3, kStartIndex = 2, kStartInstance = 2, kInstanceCount = 3;

struct Instance {
   float x, y, depth, w;  // offset of the square's top-left corner in clip space
   float r, g, b, a;
};

constexpr float kSide = 0.75f;  // 24 pixels
// Junk first: drawn only when the base vertex is not applied.
constexpr float kCornerData[] = {0.9f, 0.9f, -0.9f, 0.9f, 0.9f, -0.9f,
                                 0, 0, kSide, 0, 0, -kSide, kSide, -kSide};
// Junk first: drawn only when the start index is not applied.
constexpr uint16_t kIndexData[] = {6, 5, 0, 1, 2, 2, 1, 3};
// Magenta junk first: drawn only when the start instance is not applied.
// Then red, green nearer and drawn second, blue farther and drawn last.
constexpr Instance kInstanceData[] = {
   {-0.5f, 0.5f, 0.0f, 1, 1, 0, 1, 1},
   {-0.25f, 0.25f, 0.0f, 1, 1, 0, 1, 1},
   {-0.75f, 0.75f, 0.5f, 1, 1, 0, 0, 1},
   {-0.375f, 0.375f, 0.25f, 1, 0, 1, 0, 1},
   {0.0f, 0.0f, 0.75f, 1, 0, 0, 1, 1},
};
constexpr float kClear[4] = {0.0f, 0.0f, 0.0f, 1.0f};

SM4SignatureEntry Entry(uint32_t reg, uint32_t name, uint32_t mask)
{
   return {reg, name, mask, 0, 0};
}

// o0 = float4(corner + offset, depth, 1); o1 = the instance's colour.
std::vector<uint32_t> VertexShader()
{
   constexpr uint32_t kPosition = 1;
   Signature sig;
   sig.in = {Entry(0, 0, 0x3), Entry(1, 0, 0xF), Entry(2, 0, 0xF)};
   sig.out = {Entry(0, kPosition, 0xF), Entry(1, 0, 0xF)};
   return Program(kVertex, 0x40,
                  {I(kDclInput, {Dst(SM4_OPERAND_INPUT, 0, "xy")}),
                   I(kDclInput, {Dst(SM4_OPERAND_INPUT, 1)}),
                   I(kDclInput, {Dst(SM4_OPERAND_INPUT, 2)}),
                   IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, 0)}, {kPosition}),
                   I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 1)}),
                   I(kAdd, {Dst(SM4_OPERAND_OUTPUT, 0, "xy"), Src(SM4_OPERAND_INPUT, 0, "xyxx"),
                            Src(SM4_OPERAND_INPUT, 1, "xyxx")}),
                   I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0, "zw"), Src(SM4_OPERAND_INPUT, 1)}),
                   I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1), Src(SM4_OPERAND_INPUT, 2)}), Ret()},
                  &sig);
}

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kTarget, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   b.Surface(kDepth, kTestPeerFlagDepthStencil, SVGA3D_D32_FLOAT, N, N);
   const std::vector<float> corners(std::begin(kCornerData), std::end(kCornerData));
   const std::vector<Instance> instances(std::begin(kInstanceData), std::end(kInstanceData));
   const std::vector<uint16_t> indices(std::begin(kIndexData), std::end(kIndexData));
   struct Buffer {
      uint32_t sid, flags;
      std::vector<uint8_t> bytes;
   };
   const Buffer buffers[] = {{kCorners, kTestPeerFlagVertexBuffer, TestPeerBuild_Bytes(corners)},
                             {kInstances, kTestPeerFlagVertexBuffer, TestPeerBuild_Bytes(instances)},
                             {kIndices, kTestPeerFlagIndexBuffer, TestPeerBuild_Bytes(indices)}};
   for (const Buffer &buf : buffers) {
      b.Surface(buf.sid, buf.flags, SVGA3D_BUFFER, static_cast<uint32_t>(buf.bytes.size()), 1);
      b.Upload(buf.sid, buf.bytes);
   }
   b.RenderTargetView(kView, kTarget, SVGA3D_R8G8B8A8_UNORM);
   b.Cmd(1189, {kView, kDepth, SVGA3D_D32_FLOAT, kTexture2D, 0, 0, 1});
   // Corners per vertex (slot 0), offset and colour per instance (slot 1).
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT,
         {kLayout, 0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0, 1, 0, SVGA3D_R32G32B32A32_FLOAT, 1, 1, 1, 1, 16,
          SVGA3D_R32G32B32A32_FLOAT, 1, 1, 2});
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_BLEND_STATE, ReplayBody_Blend(kState));
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE, ReplayBody_DepthStencil(kState));
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE,
         {kState, 0x00000103, 0, 0, 0, 0x01000001, TestPeerBuild_Bits(1.0f), 0});
   b.Shader(kVS, kShaderVertex, VertexShader());
   b.Shader(kPS, kShaderPixel, TestPeerScene_ColorPixelShader());
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kVS, kShaderVertex});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kPS, kShaderPixel});
   b.Cmd(SVGA_3D_CMD_DX_SET_INPUT_LAYOUT, {kLayout});
   b.Cmd(SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS,
         {0, kCorners, 8, 0, kInstances, static_cast<uint32_t>(sizeof(Instance)), 0});
   b.Cmd(SVGA_3D_CMD_DX_SET_INDEX_BUFFER, {kIndices, SVGA3D_R16_UINT, 0});
   b.Cmd(SVGA_3D_CMD_DX_SET_TOPOLOGY, {kTopologyTriangleList});
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {kView, kView});
   b.Viewport(N);
   b.BindStates(kState);
   b.ClearView(kView, kClear);
   b.Cmd(1177, {1u /* depth */, kView, TestPeerBuild_Bits(1.0f)});
   b.Cmd(SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED, {6, kInstanceCount, kStartIndex, kBaseVertex, kStartInstance});
   b.Finish([&] { b.Download(kTarget, handles[0], N * N * 4); });
   return b.out;
}

// Per pixel centre, the instances in draw order through a LESS depth test
// from a depth of 1.
TestPeerSceneImage Reference()
{
   TestPeerSceneImage ref{N, N, std::vector<uint8_t>(N * N * 4)};
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         const double cx = (x + 0.5) / N * 2 - 1, cy = 1 - (y + 0.5) / N * 2;
         const float *c = kClear;
         float depth = 1.0f;
         for (uint32_t i = kStartInstance; i < kStartInstance + kInstanceCount; i++) {
            const Instance &in = kInstanceData[i];
            const bool inside = cx > in.x && cx < in.x + kSide && cy < in.y && cy > in.y - kSide;
            if (inside && in.depth < depth) {
               depth = in.depth;
               c = &in.r;
            }
         }
         for (int k = 0; k < 4; k++) {
            ref.rgba[(y * N + x) * 4 + k] = TestPeerScene_Unorm8(c[k]);
         }
      }
   }
   return ref;
}

void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   const TestPeerSceneImage image{N, N, {downloads[0].begin(), downloads[0].end()}};
   TestPeerScene_CompareRGBA8(image, Reference(), 0, nullptr, out);
}

}  // namespace

extern const TestPeerSceneDef kTestPeerSceneIndexedInstanced = {
   "indexed-instanced",
   "an indexed, instanced draw from a per-vertex and a per-instance stream, base vertex 3, start "
   "index 2 and start instance 2 past junk entries, with the depth test on: the nearer square "
   "covers the farther one drawn after it",
   "exact (square edges on pixel edges, flat colours)", nullptr, {N * N * 4}, Stream, Check};
