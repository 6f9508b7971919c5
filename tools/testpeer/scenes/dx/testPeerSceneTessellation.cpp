// tessellation: two triangle patches through hull and domain shaders. The
// hull shaders pass the control points on; the left patch's patch-constant
// phase writes fixed tessellation factors (8), the right one's computes them
// from control point 0 (16 x its alpha of 0.375: 6). The domain shader
// places each point at u cp0 + v cp1 + w cp2 and colours it (u^2, v, 0, 1):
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
constexpr uint32_t kShaderVertex = 1, kShaderPixel = 2, kShaderHull = 4, kShaderDomain = 5;
constexpr uint32_t kTexture2D = 3, kTopologyPatch3 = 13;
constexpr float kClear[4] = {0, 0, 0, 1};
constexpr float kAlpha = 0.375f;
constexpr uint32_t kMul = 56, kMad = 50;
constexpr uint32_t kEdgeFactor = 13, kInsideFactor = 14, kPosition = 1;

// Pixel positions of the two patches' control points.
constexpr float kPatches[2][3][2] = {{{2, 6}, {30, 10}, {8, 60}}, {{34, 4}, {62, 30}, {40, 58}}};

Signature ControlPoints()
{
   Signature s;
   s.in = {{0, 0, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   s.out = s.in;
   s.pc = {{0, kEdgeFactor, 0x1, 0, 0}, {1, kEdgeFactor, 0x1, 0, 0}, {2, kEdgeFactor, 0x1, 0, 0},
           {3, kInsideFactor, 0x1, 0, 0}};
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

std::vector<uint32_t> HullShader(bool computed)
{
   const Signature sig = ControlPoints();
   std::vector<Words> code = {
      I(kHsDecls), I(kDclInputControlPointCount, {}, 3), I(kDclOutputControlPointCount, {}, 3),
      I(kDclTessDomain, {}, 2), I(kDclTessPartitioning, {}, 1), I(kDclTessOutputPrimitive, {}, 3),
      // The control points passed on: o[n] = v[vOutputControlPointID][n].
      I(kHsControlPointPhase),
      I(kDclInput, {Dst2(SM4_OPERAND_INPUT, 3, 0)}),
      I(kDclInput, {Dst2(SM4_OPERAND_INPUT, 3, 1)}),
      I(kDclInput, {Dst0(SM4_OPERAND_OUTPUT_CONTROL_POINT_ID, 0)}),
      I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 0)}),
      I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 1)}),
      IW(kDclTemps, {1}),
      I(kMov, {Dst(SM4_OPERAND_TEMP, 0, "x"), CpId()}),
      I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0), CpSource(0)}),
      I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1), CpSource(1)}),
      Ret(),
      I(kHsForkPhase), IW(153, {1}),
      I(kDclInput, {Dst2(SM4_OPERAND_INPUT_CONTROL_POINT, 3, 0)}),
      I(kDclInput, {Dst2(SM4_OPERAND_INPUT_CONTROL_POINT, 3, 1)}),
   };
   for (uint32_t r = 0; r < 4; r++) {
      code.push_back(IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, r, "x")}, {r < 3 ? kEdgeFactor : kInsideFactor}));
   }
   code.push_back(IW(kDclTemps, {1}));
   if (computed) {
      code.push_back(I(kMul, {Dst(SM4_OPERAND_TEMP, 0, "x"), Src2(SM4_OPERAND_INPUT_CONTROL_POINT, 0, 1, "wwww"), Imm(F(16.0f))}));
   } else {
      code.push_back(I(kMov, {Dst(SM4_OPERAND_TEMP, 0, "x"), Imm(F(8.0f))}));
   }
   for (uint32_t r = 0; r < 4; r++) {
      code.push_back(I(kMov, {Dst(SM4_OPERAND_OUTPUT, r, "x"), Sel(SM4_OPERAND_TEMP, 0, 'x')}));
   }
   code.push_back(Ret());
   Words w{0x50 | kHull << 16, 0};
   for (const Words &i : code) {
      Append(w, i);
   }
   w[1] = static_cast<uint32_t>(w.size());
   const Words withSig = Program(kHull, 0x50, {}, &sig);
   w.insert(w.end(), withSig.begin() + 2, withSig.end());
   return w;
}

std::vector<uint32_t> DomainShader()
{
   Signature sig = ControlPoints();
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
   domainDcl.bits4to11 = Mask("xyz");
   std::vector<Words> code = {
      I(kDclTessDomain, {}, 2),
      I(kDclInputControlPointCount, {}, 3),
      I(kDclInput, {domainDcl}),
      I(kDclInput, {Dst2(SM4_OPERAND_INPUT_CONTROL_POINT, 3, 0)}),
      IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, 0)}, {kPosition}),
      I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 1)}),
      IW(kDclTemps, {1}),
      I(kMul, {Dst(SM4_OPERAND_TEMP, 0), D("xxxx"), Src2(SM4_OPERAND_INPUT_CONTROL_POINT, 0, 0)}),
      I(kMad, {Dst(SM4_OPERAND_TEMP, 0), D("yyyy"), Src2(SM4_OPERAND_INPUT_CONTROL_POINT, 1, 0), Src(SM4_OPERAND_TEMP, 0)}),
      I(kMad, {Dst(SM4_OPERAND_OUTPUT, 0), D("zzzz"), Src2(SM4_OPERAND_INPUT_CONTROL_POINT, 2, 0), Src(SM4_OPERAND_TEMP, 0)}),
      I(kMul, {Dst(SM4_OPERAND_OUTPUT, 1, "x"), D("xxxx"), D("xxxx")}),
      I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1, "y"), D("yyyy")}),
      I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1, "zw"), Imm4(0, 0, 0, F(1.0f))}),
      Ret(),
   };
   Words w{0x50 | kDomain << 16, 0};
   for (const Words &i : code) {
      Append(w, i);
   }
   w[1] = static_cast<uint32_t>(w.size());
   const Words withSig = Program(kDomain, 0x50, {}, &sig);
   w.insert(w.end(), withSig.begin() + 2, withSig.end());
   return w;
}

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kTarget, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   std::vector<TestPeerColourVertex> v;
   for (const auto &p : kPatches) {
      for (const auto &cp : p) {
         v.push_back({cp[0] / N * 2 - 1, 1 - cp[1] / N * 2, 0.5f, 1, 1, 1, 1, kAlpha});
      }
   }
   const std::vector<uint8_t> bytes = TestPeerBuild_Bytes(v);
   b.Surface(kVertices, kTestPeerFlagVertexBuffer, SVGA3D_BUFFER, static_cast<uint32_t>(bytes.size()), 1);
   b.Upload(kVertices, bytes);
   b.Cmd(1187, {kView, kTarget, SVGA3D_R8G8B8A8_UNORM, kTexture2D, 0, 0, 1});
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, TestPeerBuild_ColourLayout(kLayout));
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_BLEND_STATE, ReplayBody_Blend(kState));
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE, {kState, 0x00020000, 0xFFFF0000, 0x08010101, 0x08010101});
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE,
         {kState, 0x00000103, 0, 0, 0, 0x00000001, TestPeerBuild_Bits(1.0f), 0});
   b.Shader(kVS, kShaderVertex, TestPeerBuild_ColourVertexShader());
   b.Shader(kHSFixed, kShaderHull, HullShader(false));
   b.Shader(kHSComputed, kShaderHull, HullShader(true));
   b.Shader(kDS, kShaderDomain, DomainShader());
   b.Shader(kPS, kShaderPixel, TestPeerScene_ColorPixelShader());
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kVS, kShaderVertex});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kDS, kShaderDomain});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kPS, kShaderPixel});
   b.Cmd(SVGA_3D_CMD_DX_SET_INPUT_LAYOUT, {kLayout});
   b.Cmd(SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS, {0, kVertices, sizeof(TestPeerColourVertex), 0});
   b.Cmd(SVGA_3D_CMD_DX_SET_TOPOLOGY, {kTopologyPatch3});
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {kNoId, kView});
   b.Cmd(SVGA_3D_CMD_DX_SET_VIEWPORTS,
         {0, 0, 0, TestPeerBuild_Bits(float(N)), TestPeerBuild_Bits(float(N)), 0, TestPeerBuild_Bits(1.0f)});
   b.Cmd(SVGA_3D_CMD_DX_SET_BLEND_STATE, {kState, 0, 0, 0, 0, 0xFFFFFFFFu});
   b.Cmd(SVGA_3D_CMD_DX_SET_DEPTHSTENCIL_STATE, {kState, 0});
   b.Cmd(SVGA_3D_CMD_DX_SET_RASTERIZER_STATE, {kState});
   b.Cmd(1176, {kView, TestPeerBuild_Bits(kClear[0]), TestPeerBuild_Bits(kClear[1]),
                TestPeerBuild_Bits(kClear[2]), TestPeerBuild_Bits(kClear[3])});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kHSFixed, kShaderHull});
   b.Cmd(SVGA_3D_CMD_DX_DRAW, {3, 0});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kHSComputed, kShaderHull});
   b.Cmd(SVGA_3D_CMD_DX_DRAW, {3, 3});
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
   "two triangle patches through hull and domain shaders, tessellation factors fixed (8) and "
   "computed from a control point (6); the domain shader colours by (u^2, v), which only a "
   "tessellated patch approximates",
   "three codes per channel; either side within 1/64 pixel of a patch edge", nullptr, {N * N * 4}, Stream,
   Check};
