// stream-output: two rectangles (two triangles each) through a geometry
// shader that halves x about the centre; stream output captures the
// positions into buffer A (from offset 0) and the colours into buffer B
// (from offset 48) while the triangles are also drawn into target 1. Then,
// without geometry shader or stream output, DrawAuto draws the captured
// vertices (A as slot 0, B from 48 as slot 1) into target 2. Both buffers
// and both targets are read back; the image is target 1 beside target 2.
#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/svga/svga3dFormatTable.h"
#include "public/qelDXDesc.h"
#include "role/replay/testsupport/replayBodies.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

using namespace sm4enc;

// The rectangles in kRects and the literal centre 32 in Check are written for a 64-pixel target,
// so they have to change together with this size.
constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr uint32_t kTarget1 = 10, kTarget2 = 11, kVertices = 12, kBufferA = 13, kBufferB = 14;
constexpr uint32_t kLayout = 1, kLayout2 = 2, kState = 1, kVS = 1, kPS = 2, kGS = 3, kSO = 1;
constexpr uint32_t kShaderVertex = 1, kShaderPixel = 2, kShaderGeometry = 3;
constexpr uint32_t kTopologyTriangleList = 1;
// 12 is six vertices for each of the two rectangles. 48 is a whole number of 4-byte words, which
// lets the gap before B's data be filled and checked as 12 marker words.
constexpr uint32_t kVertexCount = 12, kOffsetB = 48, kMarker = 0xA5A5A5A5u;
constexpr float kClear[4] = {0, 0, 0, 1};
constexpr uint32_t kMul = 56, kEmit = 19;

struct Rect {
   float x0, y0, x1, y1;
   float colour[4];
};
// x in pixels before the halving about 32; after it the edges stay on pixel edges.
constexpr Rect kRects[] = {{4, 6, 60, 26, {1, 0.5f, 0, 1}}, {12, 34, 44, 58, {0, 0.5f, 1, 1}}};

// Runs once per input triangle and emits one strip of exactly three vertices, so no strip cut is
// needed. Stream output stores strips as separate triangles, so the 4 input triangles give 12
// captured vertices in input order.
std::vector<uint32_t> GeometryShader()
{
   constexpr uint32_t kPosition = 1, kTriangle = 3, kTriangleStrip = 5;
   Signature sig;
   sig.in = {{0, kPosition, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   sig.out = {{0, kPosition, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   std::vector<Words> code = {
      I(kDclInput, {Dst2(SM4_OPERAND_INPUT, 3, 0)}),
      I(kDclInput, {Dst2(SM4_OPERAND_INPUT, 3, 1)}),
      I(kDclInputPrimitive, {}, kTriangle),
      I(kDclOutputTopology, {}, kTriangleStrip),
      IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, 0)}, {kPosition}),
      I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 1)}),
      IW(kDclMaxOutputVertexCount, {3}),
   };
   for (uint32_t k = 0; k < 3; k++) {
      // The scaling is in clip space, where x = 0 is the middle of the viewport, so x shrinks
      // towards the centre while y, z and w stay as they were.
      code.push_back(I(kMul, {Dst(SM4_OPERAND_OUTPUT, 0), Src2(SM4_OPERAND_INPUT, k, 0),
                              Imm4(F(0.5f), F(1.0f), F(1.0f), F(1.0f))}));
      code.push_back(I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1), Src2(SM4_OPERAND_INPUT, k, 1)}));
      // An emit leaves the output registers undefined, so position and colour are both written
      // again for each vertex.
      code.push_back(I(kEmit));
   }
   code.push_back(Ret());
   return TestPeerBuild_Program(kGeometry, 0x40, code, sig);
}

// Stream uploads these vertices and Check derives the expected captures from them. Check indexes
// the result up to kVertexCount, so the count must follow kRects.
std::vector<TestPeerColourVertex> Input()
{
   std::vector<TestPeerColourVertex> v;
   for (const Rect &r : kRects) {
      TestPeerBuild_Rect(&v, r.x0, r.y0, r.x1, r.y1, 0.5f, r.colour);
   }
   return v;
}

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kTarget1, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   b.Surface(kTarget2, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   const std::vector<uint8_t> bytes = TestPeerBuild_Bytes(Input());
   b.VertexBuffer(kVertices, bytes);
   // A is 12 x 16 = 192 bytes and B 48 + 192 = 240. Both start full of the marker, so bytes the
   // capture fails to write, or writes ahead of B's offset, show up in Check.
   for (auto [sid, size] : {std::pair{kBufferA, kVertexCount * 16}, std::pair{kBufferB, kOffsetB + kVertexCount * 16}}) {
      b.Surface(sid, kTestPeerFlagVertexBuffer | kTestPeerFlagStreamOutput, SVGA3D_BUFFER, size, 1);
      b.Upload(sid, TestPeerBuild_Bytes(std::vector<uint32_t>(size / 4, kMarker)));
   }
   b.RenderTargetView(1, kTarget1, SVGA3D_R8G8B8A8_UNORM);
   b.RenderTargetView(2, kTarget2, SVGA3D_R8G8B8A8_UNORM);
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, TestPeerBuild_ColourLayout(kLayout));
   // The captured vertices: positions from slot 0, colours from slot 1.
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT,
         {kLayout2, 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0, 1, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1});
   b.DefineStates(kState, 0x00000001);
   // Output slot 0 takes register 0 (position), slot 1 register 1 (colour).
   ReplayDXDefineStreamOutput so{};
   so.soid = kSO;
   so.numEntries = 2;
   const QELDXStreamOutputDecl decls[2] = {{0, 0, 0xF, 0}, {1, 1, 0xF, 0}};
   memcpy(so.decl, decls, sizeof decls);
   // Each slot receives one four-float register per vertex, hence 16 bytes, the same stride the
   // buffers are later read with.
   so.stride[0] = so.stride[1] = 16;
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_STREAMOUTPUT, TestPeerBuild_Words(so));
   b.Shader(kVS, kShaderVertex, TestPeerBuild_ColourVertexShader());
   b.Shader(kGS, kShaderGeometry, GeometryShader());
   b.Shader(kPS, kShaderPixel, TestPeerScene_ColorPixelShader());
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kVS, kShaderVertex});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kGS, kShaderGeometry});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kPS, kShaderPixel});
   b.ColourInput(kLayout, kVertices, kTopologyTriangleList);
   b.Viewport(N);
   b.BindStates(kState);
   for (uint32_t view : {1u, 2u}) {
      b.ClearView(view, kClear);
   }
   // The capturing draw into target 1.
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {kNoId, 1});
   b.Cmd(SVGA_3D_CMD_DX_SET_STREAMOUTPUT, {kSO});
   // Slots 2 and 3 stay empty (-1). Where writing starts in each buffer is set by the two state
   // commands that follow, which must come before the draw.
   b.Control(REPLAY_CONTROL_DX_SET_SO_TARGETS,
             TestPeerBuild_Fixed(ReplayDXSetSOTargets{{int32_t(kBufferA), int32_t(kBufferB), -1, -1}}));
   b.Control(REPLAY_CONTROL_SET_SO_STATE, TestPeerBuild_Fixed(ReplaySetSOState{kBufferA, {0, 0, 0, 0}}));
   b.Control(REPLAY_CONTROL_SET_SO_STATE, TestPeerBuild_Fixed(ReplaySetSOState{kBufferB, {kOffsetB, 0, 0, 0}}));
   b.Cmd(SVGA_3D_CMD_DX_DRAW, {kVertexCount, 0});
   // DrawAuto of what was captured, into target 2.
   b.Control(REPLAY_CONTROL_DX_SET_SO_TARGETS, TestPeerBuild_Fixed(ReplayDXSetSOTargets{{-1, -1, -1, -1}}));
   b.Cmd(SVGA_3D_CMD_DX_SET_STREAMOUTPUT, {kNoId});
   // With the geometry shader still bound, x would be halved a second time and the right image
   // would no longer match the left.
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kNoId, kShaderGeometry});
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {kNoId, 2});
   b.Cmd(SVGA_3D_CMD_DX_SET_INPUT_LAYOUT, {kLayout2});
   b.Cmd(SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS, {0, kBufferA, 16, 0, kBufferB, 16, kOffsetB});
   // No vertex count is passed: it follows from what was captured into the buffer in slot 0, here
   // 192 bytes / 16 = 12 vertices. The triangle list topology set earlier still applies and suits
   // the captured layout.
   b.Cmd(SVGA_3D_CMD_DX_DRAW_AUTO, {});
   // The order of the handles is the order in which Check indexes its downloads and in which the
   // scene definition lists the sizes.
   b.Finish([&] {
      b.Download(kBufferA, handles[0], kVertexCount * 16);
      b.Download(kBufferB, handles[1], kOffsetB + kVertexCount * 16);
      b.Download(kTarget1, handles[2], N * N * 4);
      b.Download(kTarget2, handles[3], N * N * 4);
   });
   return b.out;
}

// Judges the two images first and the buffers afterwards, so one run can report both kinds of
// difference.
void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   // The rectangles with x halved about the centre, in both targets.
   TestPeerSceneImage ref{2 * N, N, std::vector<uint8_t>(2 * N * N * 4)};
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         const float *c = kClear;
         for (const Rect &r : kRects) {
            // The first rectangle's 4..60 becomes 18..46 and the second's 12..44 becomes 22..38.
            // These are whole numbers, so no pixel centre lies on an edge and the strict
            // comparisons are unambiguous.
            const float x0 = 32 + (r.x0 - 32) / 2, x1 = 32 + (r.x1 - 32) / 2;
            if (x + 0.5f > x0 && x + 0.5f < x1 && y + 0.5f > r.y0 && y + 0.5f < r.y1) {
               c = r.colour;
            }
         }
         for (int k = 0; k < 4; k++) {
            // One colour goes to both halves: pixel (20, 10) lies in the first rectangle and fills
            // columns 20 and 84 of row 10.
            ref.rgba[(y * 2 * N + x) * 4 + k] = ref.rgba[(y * 2 * N + N + x) * 4 + k] = TestPeerScene_Unorm8(c[k]);
         }
      }
   }
   TestPeerSceneImage image{2 * N, N, std::vector<uint8_t>(2 * N * N * 4)};
   // The halves sit side by side, so the targets are joined row by row: each output row is N
   // pixels of target 1, then N of target 2.
   for (uint32_t y = 0; y < N; y++) {
      memcpy(&image.rgba[y * 2 * N * 4], &downloads[2][y * N * 4], N * 4);
      memcpy(&image.rgba[(y * 2 * N + N) * 4], &downloads[3][y * N * 4], N * 4);
   }
   // The tolerance of one code covers channels such as 0.5, which scales to 127.5 and may round to
   // 127 or 128.
   TestPeerScene_CompareRGBA8(image, ref, 1, nullptr, out);
   // The captured buffers: positions with x halved; the marker, then colours.
   const std::vector<TestPeerColourVertex> in = Input();
   std::vector<float> a(kVertexCount * 4), b((kOffsetB + kVertexCount * 16) / 4);
   memcpy(a.data(), downloads[0].data(), a.size() * 4);
   memcpy(b.data(), downloads[1].data(), b.size() * 4);
   bool ok = true;
   for (uint32_t i = 0; i < kVertexCount; i++) {
      // Halving a float of this size only lowers its exponent, so the shader's result is exact and
      // can be compared bit for bit.
      const float pos[4] = {in[i].x * 0.5f, in[i].y, in[i].z, in[i].w};
      // B's colours begin at float 48 / 4 = 12, so vertex 2 is at float 20. The comparison reads
      // 16 bytes from r, which relies on the four colour channels being adjacent in the vertex.
      ok = ok && memcmp(&a[i * 4], pos, 16) == 0 && memcmp(&b[kOffsetB / 4 + i * 4], &in[i].r, 16) == 0;
   }
   for (uint32_t i = 0; i < kOffsetB / 4; i++) {
      uint32_t u;
      // The marker is compared as raw bits; the float vector is only storage for these words.
      memcpy(&u, &b[i], 4);
      ok = ok && u == kMarker;
   }
   if (!ok) {
      out->matched = false;
      // The image comparison may already have left a message, so this one is appended after a
      // separator.
      out->detail += (out->detail.empty() ? "" : "; ") + std::string("the captured buffers differ from the halved input");
   }
}

}  // namespace

// Without extern a const at namespace scope has internal linkage, and other source files could not
// refer to the scene.
extern const TestPeerSceneDef kTestPeerSceneStreamOutput = {
   "stream-output",
   "a geometry shader's output captured into two buffers (positions from offset 0, colours from "
   "offset 48) while drawn, then DrawAuto of the captured vertices; both buffers read back (left: "
   "the capturing draw, right: DrawAuto)",
   "targets one code per channel; buffers exact", nullptr,
   {kVertexCount * 16, kOffsetB + kVertexCount * 16, N * N * 4, N * N * 4}, Stream, Check};
