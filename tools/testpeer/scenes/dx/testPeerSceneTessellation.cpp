// tessellation: two triangle patches and two quad patches through hull and
// domain shaders. The hull shaders pass the control points on (the last one
// without a control-point phase); one patch of each domain gets fixed
// tessellation factors (8) from its patch-constant phase, the other computes
// them from control point 0 (16 x its alpha of 0.375: 6). The triangle
// domain shader places each point at u cp0 + v cp1 + w cp2, the quad one at
// the bilinear blend of its four corners, and both colour it (u^2, v, 0, 1):
// the square is not linear, so only a tessellated patch comes within the
// tolerance of the exact colour (a factor of 2 would be 16 codes off).
#include <cmath>

#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/svga/svga3dFormatTable.h"
#include "role/replay/testsupport/replayBodies.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

using namespace sm4enc;

constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr uint32_t kTarget = 10, kVertices = 11;
constexpr uint32_t kView = 1, kLayout = 1, kState = 1, kVS = 1, kPS = 2, kHSFixed = 3, kHSComputed = 4, kDS = 5;
constexpr uint32_t kQuadHSFixed = 6, kQuadHSComputed = 7, kQuadDS = 8;
constexpr uint32_t kShaderVertex = 1, kShaderPixel = 2, kShaderHull = 4, kShaderDomain = 5;
constexpr uint32_t kTopologyPatch3 = 13, kTopologyPatch4 = 14;
constexpr float kClear[4] = {0, 0, 0, 1};
constexpr float kAlpha = 0.375f;
constexpr uint32_t kMul = 56, kMad = 50;
// System values of the factors: quad edges 11-14 and insides 15-16,
// triangle edges 17-19 and inside 20.
constexpr uint32_t kQuadEdge = 11, kTriEdge = 17, kPosition = 1;

struct Domain {
   uint32_t controlPoints;  // 3: triangle, 4: quad
   uint32_t factors;        // edge and inside factors, each in register n .x
   uint32_t firstFactor;    // system value of factor 0; the others follow
};
constexpr Domain kTri = {3, 4, kTriEdge};
constexpr Domain kQuad = {4, 6, kQuadEdge};

// Pixel positions of the triangle patches' control points, and the corners
// (x0, y0, x1, y1) of the quad patches, whose control points run
// (x0, y0), (x1, y0), (x1, y1), (x0, y1).
constexpr float kPatches[2][3][2] = {{{2, 3}, {30, 6}, {5, 29}}, {{34, 2}, {62, 28}, {38, 30}}};
constexpr float kQuads[2][4] = {{3, 35, 29, 61}, {36, 34, 61, 62}};

Signature ControlPoints(const Domain &d)
{
   Signature s;
   // The vertex shader's position arrives as a position; the control points
   // carry it on as a plain value.
   s.in = {{0, kPosition, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   s.out = {{0, 0, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   for (uint32_t r = 0; r < d.factors; r++) {
      s.pc.push_back({r, d.firstFactor + r, 0x1, 0, 0});
   }
   return s;
}

Op CpId()
{
   Op id;
   id.type = SM4_OPERAND_OUTPUT_CONTROL_POINT_ID;
   id.components = 1;
   return id;
}

// v[r0.x][reg], r0.x holding vOutputControlPointID
Op CpSource(uint32_t reg)
{
   return WithRelative(Src2(SM4_OPERAND_INPUT, 0, reg), 0, SM4_INDEX_RELATIVE, RelR(0));
}

// explicitPhase: a control-point phase copies the control points; without
// one they are passed on as they came.
std::vector<uint32_t> HullShader(const Domain &d, bool computed, bool explicitPhase)
{
   const Signature sig = ControlPoints(d);
   const uint32_t n = d.controlPoints;
   std::vector<Words> code = {
      I(kHsDecls), I(kDclInputControlPointCount, {}, n), I(kDclOutputControlPointCount, {}, n),
      I(kDclTessDomain, {}, n == 3 ? 2u : 3u), I(kDclTessPartitioning, {}, 1), I(kDclTessOutputPrimitive, {}, 3),
   };
   if (explicitPhase) {
      // o[n] = v[vOutputControlPointID][n]
      for (Words i : std::initializer_list<Words>{
              I(kHsControlPointPhase),
              I(kDclInput, {Dst2(SM4_OPERAND_INPUT, n, 0)}),
              I(kDclInput, {Dst2(SM4_OPERAND_INPUT, n, 1)}),
              I(kDclInput, {Dst0(SM4_OPERAND_OUTPUT_CONTROL_POINT_ID, 0)}),
              I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 0)}),
              I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 1)}),
              IW(kDclTemps, {1}),
              I(kMov, {Dst(SM4_OPERAND_TEMP, 0, "x"), CpId()}),
              I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0), CpSource(0)}),
              I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1), CpSource(1)}),
              Ret(),
           }) {
         code.push_back(i);
      }
   }
   for (Words i : std::initializer_list<Words>{
           I(kHsForkPhase), IW(153, {1}),
           I(kDclInput, {Dst2(SM4_OPERAND_INPUT_CONTROL_POINT, n, 0)}),
           I(kDclInput, {Dst2(SM4_OPERAND_INPUT_CONTROL_POINT, n, 1)}),
        }) {
      code.push_back(i);
   }
   for (uint32_t r = 0; r < d.factors; r++) {
      code.push_back(IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, r, "x")}, {d.firstFactor + r}));
   }
   code.push_back(IW(kDclTemps, {1}));
   if (computed) {
      code.push_back(I(kMul, {Dst(SM4_OPERAND_TEMP, 0, "x"), Src2(SM4_OPERAND_INPUT_CONTROL_POINT, 0, 1, "wwww"), Imm(F(16.0f))}));
   } else {
      code.push_back(I(kMov, {Dst(SM4_OPERAND_TEMP, 0, "x"), Imm(F(8.0f))}));
   }
   for (uint32_t r = 0; r < d.factors; r++) {
      code.push_back(I(kMov, {Dst(SM4_OPERAND_OUTPUT, r, "x"), Sel(SM4_OPERAND_TEMP, 0, 'x')}));
   }
   code.push_back(Ret());
   return TestPeerBuild_Program(kHull, 0x50, code, sig);
}

std::vector<uint32_t> DomainShader(const Domain &d)
{
   Signature sig = ControlPoints(d);
   sig.out = {{0, kPosition, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   sig.pc.clear();
   Op domain;
   domain.type = SM4_OPERAND_INPUT_DOMAIN_POINT;
   domain.components = 2;
   auto D = [&](const char *swz) {
      Op o = domain;
      o.selection = 1;
      o.bits4to11 = Swz(swz);
      return o;
   };
   Op domainDcl = domain;
   domainDcl.bits4to11 = Mask(d.controlPoints == 3 ? "xyz" : "xy");
   const uint32_t n = d.controlPoints;
   auto Cp = [](uint32_t i) { return Src2(SM4_OPERAND_INPUT_CONTROL_POINT, i, 0); };
   std::vector<Words> code = {
      I(kDclTessDomain, {}, n == 3 ? 2u : 3u),
      I(kDclInputControlPointCount, {}, n),
      I(kDclInput, {domainDcl}),
      I(kDclInput, {Dst2(SM4_OPERAND_INPUT_CONTROL_POINT, n, 0)}),
      IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, 0)}, {kPosition}),
      I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 1)}),
      IW(kDclTemps, {3}),
   };
   if (n == 3) {
      // u cp0 + v cp1 + w cp2
      code.push_back(I(kMul, {Dst(SM4_OPERAND_TEMP, 0), D("xxxx"), Cp(0)}));
      code.push_back(I(kMad, {Dst(SM4_OPERAND_TEMP, 0), D("yyyy"), Cp(1), Src(SM4_OPERAND_TEMP, 0)}));
      code.push_back(I(kMad, {Dst(SM4_OPERAND_OUTPUT, 0), D("zzzz"), Cp(2), Src(SM4_OPERAND_TEMP, 0)}));
   } else {
      // (1 - v) ((1 - u) cp0 + u cp1) + v ((1 - u) cp3 + u cp2)
      code.push_back(I(kMad, {Dst(SM4_OPERAND_TEMP, 0, "xy"), D("xyxx"), Imm(F(-1.0f)), Imm(F(1.0f))}));
      code.push_back(I(kMul, {Dst(SM4_OPERAND_TEMP, 1), Sel(SM4_OPERAND_TEMP, 0, 'x'), Cp(0)}));
      code.push_back(I(kMad, {Dst(SM4_OPERAND_TEMP, 1), D("xxxx"), Cp(1), Src(SM4_OPERAND_TEMP, 1)}));
      code.push_back(I(kMul, {Dst(SM4_OPERAND_TEMP, 2), Sel(SM4_OPERAND_TEMP, 0, 'x'), Cp(3)}));
      code.push_back(I(kMad, {Dst(SM4_OPERAND_TEMP, 2), D("xxxx"), Cp(2), Src(SM4_OPERAND_TEMP, 2)}));
      code.push_back(I(kMul, {Dst(SM4_OPERAND_TEMP, 1), Sel(SM4_OPERAND_TEMP, 0, 'y'), Src(SM4_OPERAND_TEMP, 1)}));
      code.push_back(I(kMad, {Dst(SM4_OPERAND_OUTPUT, 0), D("yyyy"), Src(SM4_OPERAND_TEMP, 2), Src(SM4_OPERAND_TEMP, 1)}));
   }
   for (Words i : std::initializer_list<Words>{
      I(kMul, {Dst(SM4_OPERAND_OUTPUT, 1, "x"), D("xxxx"), D("xxxx")}),
      I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1, "y"), D("yyyy")}),
      I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1, "zw"), Imm4(0, 0, 0, F(1.0f))}),
      Ret(),
   }) {
      code.push_back(i);
   }
   return TestPeerBuild_Program(kDomain, 0x50, code, sig);
}

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kTarget, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   std::vector<TestPeerColourVertex> v;
   auto Add = [&](float x, float y) { v.push_back({x / N * 2 - 1, 1 - y / N * 2, 0.5f, 1, 1, 1, 1, kAlpha}); };
   for (const auto &p : kPatches) {
      for (const auto &cp : p) {
         Add(cp[0], cp[1]);
      }
   }
   for (const auto &q : kQuads) {
      Add(q[0], q[1]);
      Add(q[2], q[1]);
      Add(q[2], q[3]);
      Add(q[0], q[3]);
   }
   const std::vector<uint8_t> bytes = TestPeerBuild_Bytes(v);
   b.VertexBuffer(kVertices, bytes);
   b.RenderTargetView(kView, kTarget, SVGA3D_R8G8B8A8_UNORM);
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, TestPeerBuild_ColourLayout(kLayout));
   b.DefineStates(kState, 0x00000001);
   b.Shader(kVS, kShaderVertex, TestPeerBuild_ColourVertexShader());
   b.Shader(kHSFixed, kShaderHull, HullShader(kTri, false, true));
   b.Shader(kHSComputed, kShaderHull, HullShader(kTri, true, true));
   b.Shader(kDS, kShaderDomain, DomainShader(kTri));
   b.Shader(kQuadHSFixed, kShaderHull, HullShader(kQuad, false, true));
   b.Shader(kQuadHSComputed, kShaderHull, HullShader(kQuad, true, false));
   b.Shader(kQuadDS, kShaderDomain, DomainShader(kQuad));
   b.Shader(kPS, kShaderPixel, TestPeerScene_ColorPixelShader());
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kVS, kShaderVertex});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kDS, kShaderDomain});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kPS, kShaderPixel});
   b.ColourInput(kLayout, kVertices, kTopologyPatch3);
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {kNoId, kView});
   b.Viewport(N);
   b.BindStates(kState);
   b.ClearView(kView, kClear);
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kHSFixed, kShaderHull});
   b.Cmd(SVGA_3D_CMD_DX_DRAW, {3, 0});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kHSComputed, kShaderHull});
   b.Cmd(SVGA_3D_CMD_DX_DRAW, {3, 3});
   b.Cmd(SVGA_3D_CMD_DX_SET_TOPOLOGY, {kTopologyPatch4});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kQuadDS, kShaderDomain});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kQuadHSFixed, kShaderHull});
   b.Cmd(SVGA_3D_CMD_DX_DRAW, {4, 6});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kQuadHSComputed, kShaderHull});
   b.Cmd(SVGA_3D_CMD_DX_DRAW, {4, 10});
   b.Finish([&] { b.Download(kTarget, handles[0], N * N * 4); });
   return b.out;
}

void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   TestPeerSceneImage ref{N, N, std::vector<uint8_t>(N * N * 4)};
   std::vector<uint8_t> nearEdge(N * N, 0);
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         const double cx = x + 0.5, cy = y + 0.5;
         float c[4] = {kClear[0], kClear[1], kClear[2], kClear[3]};
         for (const auto &p : kPatches) {
            const double area = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
            double w[3];
            for (int e = 0; e < 3; e++) {
               const int a = (e + 1) % 3, bi = (e + 2) % 3;
               const double f = (p[bi][0] - p[a][0]) * (cy - p[a][1]) - (p[bi][1] - p[a][1]) * (cx - p[a][0]);
               w[e] = f / area;
               const double len = std::hypot(p[bi][0] - p[a][0], p[bi][1] - p[a][1]);
               nearEdge[y * N + x] |= std::fabs(f) / len < 1.0 / 64 ? 1 : 0;
            }
            if (w[0] >= 0 && w[1] >= 0 && w[2] >= 0) {
               c[0] = float(w[0] * w[0]);
               c[1] = float(w[1]);
               c[2] = 0;
               c[3] = 1;
            }
         }
         for (const auto &q : kQuads) {
            if (cx > q[0] && cx < q[2] && cy > q[1] && cy < q[3]) {
               const double u = (cx - q[0]) / (q[2] - q[0]), vv = (cy - q[1]) / (q[3] - q[1]);
               c[0] = float(u * u);
               c[1] = float(vv);
               c[2] = 0;
               c[3] = 1;
            }
         }
         for (int k = 0; k < 4; k++) {
            ref.rgba[(y * N + x) * 4 + k] = TestPeerScene_Unorm8(c[k]);
         }
      }
   }
   const TestPeerSceneImage image{N, N, {downloads[0].begin(), downloads[0].end()}};
   TestPeerScene_CompareRGBA8(image, ref, 3, &nearEdge, out);
}

}  // namespace

extern const TestPeerSceneDef kTestPeerSceneTessellation = {
   "tessellation",
   "two triangle and two quad patches through hull and domain shaders, tessellation factors "
   "fixed (8) and computed from a control point (6); the domain shaders colour by (u^2, v), "
   "which only a tessellated patch approximates",
   "three codes per channel; either side within 1/64 pixel of a patch edge", nullptr, {N * N * 4}, Stream,
   Check};
