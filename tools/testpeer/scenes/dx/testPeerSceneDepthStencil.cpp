// depth-stencil: three overlapping rectangles on a D24S8 target. The first
// writes depth 0.5 and stencil 1; the second, at the same depth but with a
// negative depth bias, draws only where the stencil is 1 and passes the LESS
// test only through the bias; the third draws only where the stencil is not
// 1, tests depth without writing it and increments the stencil. Colour,
// depth and stencil are read back.
#include <cmath>
#include <cstdio>

#include "lib/svga/svga3dFormatTable.h"
#include "public/qelDXDesc.h"
#include "role/replay/testsupport/replayBodies.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

// Draws three rectangles whose depth and stencil tests depend on what the earlier ones left
// behind, and compares the result with a CPU model. Stream uploads the vertices of kRects, defines
// one depth-stencil and one rasterizer state per rectangle and issues the draws in order.
// Reference replays the same three draws for each pixel. Check compares colour exactly, then
// unpacks the depth-stencil words and compares those. The state settings appear both in Stream
// and, written out as conditions, in Reference, so they must be changed together.
constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kTarget = 10, kDepth = 11, kVertices = 12;
constexpr uint32_t kView = 1, kLayout = 1, kVS = 1, kPS = 2;
constexpr uint32_t kShaderVertex = 1, kShaderPixel = 2, kTexture2D = 3, kTopologyTriangleList = 1;
// Comparison functions and stencil operations.
constexpr uint8_t kLess = 2, kEqual = 3, kNotEqual = 6, kAlways = 8;
constexpr uint8_t kKeep = 1, kReplace = 3, kIncrSat = 4;
// -4096 / 2^24 is about -0.000244, which moves the second rectangle from 0.5 to about 0.499756.
constexpr int32_t kBias = -4096;  // in units of 2^-24
constexpr uint32_t kStencilRef = 1;

// Corners are in pixels with y downwards; z is the depth written or tested.
struct Rect {
   float x0, y0, x1, y1, z;
   float colour[4];
   uint32_t state;  // depth-stencil and rasterizer state ids
};
// The second rectangle shows only in the square 24 to 40 it shares with the first, where the
// stencil is 1. The third shows only outside the first, for example at (50, 36), where depth is
// still 1.0 and the stencil goes from 0 to 1.
constexpr Rect kRects[] = {
   {8, 8, 40, 40, 0.5f, {1, 0, 0, 1}, 1},
   {24, 24, 56, 56, 0.5f, {0, 1, 0, 1}, 2},
   {4, 32, 60, 48, 0.75f, {0, 0, 1, 1}, 3},
};
constexpr float kClear[4] = {0, 0, 0, 1};

// Builds a state whose depth test is LESS in all three uses; only depth writing, the stencil
// comparison and the pass operation vary. Both faces get the same settings, so the winding of the
// triangles does not matter. The fail operations keep the stencil, so it changes only where both
// tests pass.
QELDXDepthStencilStateDesc DepthStencil(bool write, uint8_t func, uint8_t pass)
{
   QELDXDepthStencilStateDesc d{};
   d.depthEnable = 1;
   d.depthWriteMask = write ? 1 : 0;
   d.depthFunc = kLess;
   d.stencilEnable = 1;
   d.frontEnable = d.backEnable = 1;
   d.stencilReadMask = d.stencilWriteMask = 0xFF;
   d.frontStencilFailOp = d.backStencilFailOp = kKeep;
   d.frontStencilDepthFailOp = d.backStencilDepthFailOp = kKeep;
   d.frontStencilPassOp = d.backStencilPassOp = pass;
   d.frontStencilFunc = d.backStencilFunc = func;
   return d;
}

// Puts the object id in front of the description's words, the layout the state definition commands
// take here.
std::vector<uint32_t> WithId(uint32_t id, std::vector<uint32_t> words)
{
   words.insert(words.begin(), id);
   return words;
}

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kTarget, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   b.Surface(kDepth, kTestPeerFlagDepthStencil, SVGA3D_D24_UNORM_S8_UINT, N, N);
   std::vector<TestPeerColourVertex> v;
   for (const Rect &r : kRects) {
      TestPeerBuild_Rect(&v, r.x0, r.y0, r.x1, r.y1, r.z, r.colour);
   }
   const std::vector<uint8_t> bytes = TestPeerBuild_Bytes(v);
   b.VertexBuffer(kVertices, bytes);
   b.RenderTargetView(kView, kTarget, SVGA3D_R8G8B8A8_UNORM);
   b.Cmd(1189, {kView, kDepth, SVGA3D_D24_UNORM_S8_UINT, kTexture2D, 0, 0, 1});
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, TestPeerBuild_ColourLayout(kLayout));
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_BLEND_STATE, ReplayBody_Blend(1));
   // Entry i becomes state id i + 1, which is what the state field of kRects refers to.
   const QELDXDepthStencilStateDesc states[] = {DepthStencil(true, kAlways, kReplace),
                                                DepthStencil(true, kEqual, kKeep),
                                                DepthStencil(false, kNotEqual, kIncrSat)};
   for (uint32_t i = 0; i < 3; i++) {
      b.Cmd(SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE, WithId(i + 1, TestPeerBuild_Words(states[i])));
      // Solid fill, no culling, depth clip; the second rectangle's has the bias.
      QELDXRasterizerStateDesc r{};
      r.fillMode = 3;
      r.cullMode = 1;
      r.depthBias = i == 1 ? kBias : 0;
      r.depthClipEnable = 1;
      r.lineWidth = 1.0f;
      std::vector<uint32_t> words = WithId(i + 1, TestPeerBuild_Words(r));
      // Eight words are the id plus seven words of the description, 7 * 4 = 28 bytes.
      words.resize(8);  // the command carries the first 28 bytes
      b.Cmd(SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE, words);
   }
   b.Shader(kVS, kShaderVertex, TestPeerBuild_ColourVertexShader());
   b.Shader(kPS, kShaderPixel, TestPeerScene_ColorPixelShader());
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kVS, kShaderVertex});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kPS, kShaderPixel});
   b.ColourInput(kLayout, kVertices, kTopologyTriangleList);
   // The depth-stencil view comes first, then the colour view. Both ids are 1 but they name
   // different kinds of view.
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {kView, kView});
   b.Viewport(N);
   // After the state id come four blend factors and a sample mask; the mask has all bits set so
   // that no sample is dropped.
   b.Cmd(SVGA_3D_CMD_DX_SET_BLEND_STATE, {1, 0, 0, 0, 0, 0xFFFFFFFFu});
   b.ClearView(kView, kClear);
   // Depth 1.0 and stencil 0 are also the values each pixel starts from in Reference.
   b.Cmd(1177, {3u /* depth and stencil, stencil 0 */, kView, TestPeerBuild_Bits(1.0f)});
   // The order matters: the second and third draws test the stencil written by the first. Each
   // rectangle is two triangles, so draw i reads six vertices from 6 * i.
   for (uint32_t i = 0; i < 3; i++) {
      b.Cmd(SVGA_3D_CMD_DX_SET_DEPTHSTENCIL_STATE, {kRects[i].state, kStencilRef});
      b.Cmd(SVGA_3D_CMD_DX_SET_RASTERIZER_STATE, {kRects[i].state});
      b.Cmd(SVGA_3D_CMD_DX_DRAW, {6, 6 * i});
   }
   b.Finish([&] {
      b.Download(kTarget, handles[0], N * N * 4);
      b.Download(kDepth, handles[1], N * N * 4);
   });
   return b.out;
}

// Depth stays an unrounded fraction here; Check converts it to 24 bits.
struct Pixel {
   uint8_t rgba[4];
   double depth;
   uint32_t stencil;
};

// The three draws per pixel centre: depth LESS (with the bias on the
// second), the stencil tests and operations of each state.
std::vector<Pixel> Reference()
{
   std::vector<Pixel> px(N * N);
   // Same unit as the D24 target: the bias counts steps of 2^-24.
   const double bias = kBias / double(1u << 24);
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         Pixel p{{0, 0, 0, 255}, 1.0, 0};
         const double cx = x + 0.5, cy = y + 0.5;
         for (int i = 0; i < 3; i++) {
            const Rect &r = kRects[i];
            // Edges are whole numbers and centres end in .5, so no centre lies on an edge and no
            // fill rule is needed. The first rectangle covers x = 8 to 39.
            if (!(cx > r.x0 && cx < r.x1 && cy > r.y0 && cy < r.y1)) {
               continue;
            }
            // These are the ALWAYS, EQUAL and NOT_EQUAL comparisons of the three states, in draw
            // order.
            const bool stencilPass = i == 0 ? true : i == 1 ? p.stencil == kStencilRef : p.stencil != kStencilRef;
            const double z = r.z + (i == 1 ? bias : 0.0);
            if (!stencilPass) {
               continue;
            }
            // Without the bias the second draw would compare 0.5 with 0.5 and fail LESS.
            if (!(z < p.depth)) {
               continue;
            }
            for (int k = 0; k < 4; k++) {
               p.rgba[k] = TestPeerScene_Unorm8(r.colour[k]);
            }
            if (i != 2) {
               p.depth = z;
            }
            // Reached only when both tests passed, matching the pass operations REPLACE, KEEP and
            // INCR_SAT; the last one stops at 255.
            p.stencil = i == 0 ? kStencilRef : i == 2 ? std::min<uint32_t>(p.stencil + 1, 255) : p.stencil;
         }
         px[y * N + x] = p;
      }
   }
   return px;
}

// Leaves room for rounding in the rasterizer while staying far below the bias of 4096 units, so a
// wrong bias cannot hide in it.
constexpr uint32_t kDepthTolerance = 64;  // in units of 2^-24

void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   const std::vector<Pixel> ref = Reference();
   TestPeerSceneImage colourRef{N, N, std::vector<uint8_t>(N * N * 4)};
   for (uint32_t i = 0; i < N * N; i++) {
      memcpy(&colourRef.rgba[i * 4], ref[i].rgba, 4);
   }
   const TestPeerSceneImage image{N, N, {downloads[0].begin(), downloads[0].end()}};
   TestPeerScene_CompareRGBA8(image, colourRef, 0, nullptr, out);
   // Depth in the low 24 bits, stencil in the high 8.
   TestPeerSceneImage diff{N, N, std::vector<uint8_t>(N * N * 4, 0)};
   uint32_t bad = 0;
   for (uint32_t i = 0; i < N * N; i++) {
      uint32_t word;
      memcpy(&word, &downloads[1][i * 4], 4);
      const uint32_t depth = word & 0xFFFFFF, stencil = word >> 24;
      // 0.5 becomes 0x800000, the biased depth 0x7ff000 and the cleared depth 0xffffff.
      const int64_t want = std::llround(ref[i].depth * 0xFFFFFF);
      // The signed 64-bit difference keeps a depth below the reference from wrapping round.
      const bool ok = std::llabs(int64_t{depth} - want) <= kDepthTolerance && stencil == ref[i].stencil;
      diff.rgba[i * 4 + 3] = 255;
      if (!ok) {
         diff.rgba[i * 4 + 1] = 255;  // green: depth or stencil
         // All bad pixels are marked and counted, but only the first is described, to keep the
         // message short.
         if (bad++ == 0) {
            char text[160];
            snprintf(text, sizeof text, "depth-stencil (%u, %u) is depth 0x%06x stencil %u, the reference 0x%06llx %u",
                     i % N, i / N, depth, stencil, static_cast<unsigned long long>(want), ref[i].stencil);
            out->detail += (out->detail.empty() ? "" : "; ") + std::string(text);
         }
      }
   }
   if (bad != 0) {
      // A colour mismatch has already set matched to false, and its difference picture is kept.
      // The test must therefore come before matched is cleared below.
      if (out->matched) {
         out->diff = std::move(diff);
      }
      out->matched = false;
   }
}

}  // namespace

// Both targets use four bytes per pixel, hence two equal sizes.
extern const TestPeerSceneDef kTestPeerSceneDepthStencil = {
   "depth-stencil",
   "overlapping rectangles on a D24S8 target: depth writes with stencil REPLACE, a stencil EQUAL "
   "draw that passes the depth test only through its negative depth bias, a stencil NOT_EQUAL draw "
   "without depth writes and with INCR_SAT; colour, depth and stencil read back",
   "colour exact; depth within 64 units of 2^-24; stencil exact", nullptr, {N * N * 4, N * N * 4},
   Stream, Check};
