// samplers: sixteen 16 x 16 cells, each a quad drawn with its own sampler
// state and view. Row 0 and the first two of row 1 pick mips of an 8 x 8
// texture whose four mips are solid colours, through the derivatives (a
// texture-coordinate span of 2, 4 or 8 over the cell is LOD 0, 1 or 2), LOD
// bias, minimum LOD and maximum LOD. The last two of row 1 read slices of a
// three-slice array through a view that starts at slice 1. Row 2 samples an
// 8 x 8 pattern over coordinates -1..2 with wrap, mirror, clamp and border;
// row 3 magnifies it with point, linear and anisotropic filters.
#include <algorithm>
#include <cmath>

#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/svga/svga3dFormatTable.h"
#include "public/qelDXDesc.h"
#include "role/replay/testsupport/replayBodies.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

using namespace sm4enc;

// Draws a 4 x 4 grid of textured quads from one table, kCells, and predicts each pixel from the
// same table with a small software sampler. Stream uploads the textures, defines one sampler state
// per cell and then draws cell by cell, switching shader, view and sampler between draws. Check
// finds a pixel's cell, interpolates its coordinates at the pixel centre and follows the mip,
// array or pattern path; the pattern path goes through Fetch, which applies Address and reads
// PatternTexel, the function that also filled the uploaded texture.
constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr uint32_t kTarget = 10, kVertices = 11, kMips = 12, kArray = 13, kPattern = 14;
constexpr uint32_t kView = 1, kLayout = 1, kState = 1, kVS = 1, kPS2D = 2, kPSArray = 3;
constexpr uint32_t kViewMips = 1, kViewArray = 2, kViewPattern = 3;
constexpr uint32_t kShaderVertex = 1, kShaderPixel = 2, kTexture2D = 3, kTopologyTriangleList = 1;
constexpr uint32_t kWrap = 1, kMirror = 2, kClamp = 3, kBorder = 4;
constexpr uint32_t kPoint = 0, kLinear = 0x15, kAnisotropic = 0x55;
constexpr float kMipColours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
// No cell expects slice 0. If the view's first slice were not applied, the cell with slice
// coordinate 0 would show cyan instead of magenta.
constexpr float kSliceColours[3][4] = {{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}};
// No pattern texel has this colour, since the pattern's red stops at 240 and its green starts at
// 16, so border pixels cannot be mistaken for texels.
constexpr float kBorderColour[4] = {1, 0, 1, 1};

struct Cell {
   uint32_t view;      // kViewMips, kViewArray or kViewPattern
   float u0, u1;       // texture coordinates over the cell (v the same)
   float slice;        // array cells: the coordinate's third component
   uint32_t filter, address;
   float bias, minLOD, maxLOD;
   uint32_t anisotropy;
};
constexpr float kMaxLOD = 3.4e38f;
// Cell i sits at column i % 4, row i / 4. A span S puts 8 S texels over 16 pixels, so the LOD is
// log2(S / 2). Cell 3 has span 2 and bias 1, LOD 0 + 1, mip 1; cell 4 is raised from 0 to mip 3 by
// its minimum; cell 5 has span 8, LOD 2, lowered to 1 by its maximum. The mip cells' coordinates
// run past 1, but each mip is one solid colour, so clamping does not change what they show.
constexpr Cell kCells[16] = {
   {kViewMips, 0, 2, 0, kPoint, kClamp, 0, 0, kMaxLOD, 1},
   {kViewMips, 0, 4, 0, kPoint, kClamp, 0, 0, kMaxLOD, 1},
   {kViewMips, 0, 8, 0, kPoint, kClamp, 0, 0, kMaxLOD, 1},
   {kViewMips, 0, 2, 0, kPoint, kClamp, 1, 0, kMaxLOD, 1},
   {kViewMips, 0, 2, 0, kPoint, kClamp, 0, 3, kMaxLOD, 1},
   {kViewMips, 0, 8, 0, kPoint, kClamp, 0, 0, 1, 1},
   {kViewArray, 0, 1, 0, kPoint, kClamp, 0, 0, kMaxLOD, 1},
   {kViewArray, 0, 1, 1, kPoint, kClamp, 0, 0, kMaxLOD, 1},
   {kViewPattern, -1, 2, 0, kPoint, kWrap, 0, 0, kMaxLOD, 1},
   {kViewPattern, -1, 2, 0, kPoint, kMirror, 0, 0, kMaxLOD, 1},
   {kViewPattern, -1, 2, 0, kPoint, kClamp, 0, 0, kMaxLOD, 1},
   {kViewPattern, -1, 2, 0, kPoint, kBorder, 0, 0, kMaxLOD, 1},
   {kViewPattern, 0, 1, 0, kPoint, kClamp, 0, 0, kMaxLOD, 1},
   {kViewPattern, 0, 1, 0, kLinear, kClamp, 0, 0, kMaxLOD, 1},
   {kViewPattern, 0, 1, 0, kAnisotropic, kClamp, 0, 0, kMaxLOD, 16},
   {kViewPattern, 0, 0.5f, 0, kLinear, kClamp, 0, 0, kMaxLOD, 1},
};

// Red encodes the column and green the row, from 16 to 240 in steps of 32, so a wrong texel shows
// which one was read; blue is a checkerboard.
uint8_t PatternTexel(uint32_t x, uint32_t y, int k)
{
   const uint8_t t[4] = {uint8_t(x * 32 + 16), uint8_t(y * 32 + 16), uint8_t((x + y) % 2 * 255), 255};
   return t[k];
}

std::vector<uint8_t> Solid(uint32_t side, const float c[4])
{
   std::vector<uint8_t> d(side * side * 4);
   for (uint32_t i = 0; i < side * side; i++) {
      for (int k = 0; k < 4; k++) {
         d[i * 4 + k] = TestPeerScene_Unorm8(c[k]);
      }
   }
   return d;
}

// Samples resource 0 with sampler 0 at the coordinates in input register 1 and writes the result
// unchanged. The array variant also declares and reads the z component, which picks the slice
// within the view.
std::vector<uint32_t> PixelShader(bool array)
{
   constexpr uint32_t kPosition = 1, kLinearInterp = 2, kTex2DToken = 3, kTex2DArrayToken = 8;
   Signature sig;
   sig.in = {{0, kPosition, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   sig.out = {{0, 0, 0xF, 0, 0}};
   return Program(kPixel, 0x40,
                  {I(kDclSampler, {Bare(SM4_OPERAND_SAMPLER, 0)}),
                   IW(kDclResource, {}, {Bare(SM4_OPERAND_RESOURCE, 0)}, {0x5555},
                      array ? kTex2DArrayToken : kTex2DToken),
                   I(kDclInputPs, {Dst(SM4_OPERAND_INPUT, 1, array ? "xyz" : "xy")}, kLinearInterp),
                   I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 0)}),
                   I(kSample, {Dst(SM4_OPERAND_OUTPUT, 0), Src(SM4_OPERAND_INPUT, 1, array ? "xyzx" : "xyxx"),
                               Src(SM4_OPERAND_RESOURCE, 0), Bare(SM4_OPERAND_SAMPLER, 0)}),
                   Ret()},
                  &sig);
}

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kTarget, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   b.Surface(kMips, kTestPeerFlagShaderResource, SVGA3D_R8G8B8A8_UNORM, 8, 8, 4);
   for (uint32_t m = 0; m < 4; m++) {
      // Each mip's data has to match its own size: sides 8, 4, 2 and 1 for m = 0 to 3.
      b.Upload(kMips, Solid(8 >> m, kMipColours[m]), 0, m);
   }
   b.Surface(kArray, kTestPeerFlagShaderResource, SVGA3D_R8G8B8A8_UNORM, 4, 4, 1, 3);
   for (uint32_t s = 0; s < 3; s++) {
      b.Upload(kArray, Solid(4, kSliceColours[s]), s, 0);
   }
   b.Surface(kPattern, kTestPeerFlagShaderResource, SVGA3D_R8G8B8A8_UNORM, 8, 8);
   std::vector<uint8_t> pattern(8 * 8 * 4);
   for (uint32_t i = 0; i < 64; i++) {
      for (int k = 0; k < 4; k++) {
         pattern[i * 4 + k] = PatternTexel(i % 8, i / 8, k);
      }
   }
   b.Upload(kPattern, pattern);
   // Quads with the texture coordinates in the attribute.
   std::vector<TestPeerColourVertex> v;
   for (uint32_t i = 0; i < 16; i++) {
      const Cell &c = kCells[i];
      // Pixels to clip space, with y pointing up: cell 5 is column 1, row 1, so with a 64-pixel
      // target it spans x from -0.5 to 0 and y from 0.5 down to 0.
      const float x0 = (i % 4) * 16.0f / N * 2 - 1, x1 = x0 + 16.0f / N * 2;
      const float y0 = 1 - (i / 4) * 16.0f / N * 2, y1 = y0 - 16.0f / N * 2;
      // The second four floats, a colour in the shared vertex layout, carry u, v and the slice
      // here. The slice is equal at all four corners, so interpolation keeps it constant, and w =
      // 1 keeps u and v linear across the cell.
      const TestPeerColourVertex q[4] = {{x0, y0, 0.5f, 1, c.u0, c.u0, c.slice, 0},
                                         {x1, y0, 0.5f, 1, c.u1, c.u0, c.slice, 0},
                                         {x0, y1, 0.5f, 1, c.u0, c.u1, c.slice, 0},
                                         {x1, y1, 0.5f, 1, c.u1, c.u1, c.slice, 0}};
      for (int k : {0, 1, 2, 2, 1, 3}) {
         v.push_back(q[k]);
      }
   }
   const std::vector<uint8_t> bytes = TestPeerBuild_Bytes(v);
   b.VertexBuffer(kVertices, bytes);
   b.RenderTargetView(kView, kTarget, SVGA3D_R8G8B8A8_UNORM);
   // Shader-resource views: {id, sid, format, dimension, first mip, mips, first slice, slices}.
   b.Cmd(1185, {kViewMips, kMips, SVGA3D_R8G8B8A8_UNORM, kTexture2D, 0, 4, 0, 1});
   b.Cmd(1185, {kViewArray, kArray, SVGA3D_R8G8B8A8_UNORM, kTexture2D, 0, 1, 1, 2});
   b.Cmd(1185, {kViewPattern, kPattern, SVGA3D_R8G8B8A8_UNORM, kTexture2D, 0, 1, 0, 1});
   for (uint32_t i = 0; i < 16; i++) {
      const Cell &c = kCells[i];
      QELDXSamplerStateDesc d{};
      d.filter = c.filter;
      d.addressU = d.addressV = d.addressW = uint8_t(c.address);
      d.mipLODBias = c.bias;
      d.maxAnisotropy = uint8_t(c.anisotropy);
      d.comparisonFunc = 8;
      memcpy(d.borderColor, kBorderColour, sizeof d.borderColor);
      d.minLOD = c.minLOD;
      d.maxLOD = c.maxLOD;
      // The word order is the command's layout: id, filter, one address mode per byte, bias,
      // anisotropy with the comparison in the next byte, four border floats, then minimum and
      // maximum LOD. Clamp on all three axes packs to 0x00030303. Ids are the cell index plus one,
      // and the draw loop binds them by the same rule.
      std::vector<uint32_t> w = {i + 1, d.filter,
                                 uint32_t(d.addressU) | uint32_t(d.addressV) << 8 | uint32_t(d.addressW) << 16,
                                 TestPeerBuild_Bits(d.mipLODBias), uint32_t(d.maxAnisotropy) | uint32_t(d.comparisonFunc) << 8};
      for (float f : kBorderColour) {
         w.push_back(TestPeerBuild_Bits(f));
      }
      w.push_back(TestPeerBuild_Bits(d.minLOD));
      w.push_back(TestPeerBuild_Bits(d.maxLOD));
      b.Cmd(SVGA_3D_CMD_DX_DEFINE_SAMPLER_STATE, w);
   }
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, TestPeerBuild_ColourLayout(kLayout));
   b.DefineStates(kState, 0x00000001);
   b.Shader(kVS, kShaderVertex, TestPeerBuild_ColourVertexShader());
   b.Shader(kPS2D, kShaderPixel, PixelShader(false));
   b.Shader(kPSArray, kShaderPixel, PixelShader(true));
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kVS, kShaderVertex});
   b.ColourInput(kLayout, kVertices, kTopologyTriangleList);
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {kNoId, kView});
   b.Viewport(N);
   b.BindStates(kState);
   // The target is not cleared first, because the sixteen cells cover all of it. The shader has to
   // match the view's kind, so it is chosen anew for each cell, and the vertices start at 6 * i
   // because each quad was written as two whole triangles.
   for (uint32_t i = 0; i < 16; i++) {
      const Cell &c = kCells[i];
      b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {c.view == kViewArray ? kPSArray : kPS2D, kShaderPixel});
      b.Cmd(SVGA_3D_CMD_DX_SET_SHADER_RESOURCES, {0, kShaderPixel, c.view});
      b.Cmd(SVGA_3D_CMD_DX_SET_SAMPLERS, {0, kShaderPixel, i + 1});
      b.Cmd(SVGA_3D_CMD_DX_DRAW, {6, 6 * i});
   }
   b.Finish([&] { b.Download(kTarget, handles[0], N * N * 4); });
   return b.out;
}

// The pattern's texel at integer coordinates through an address mode; false
// for the border.
bool Address(uint32_t mode, int i, int *out)
{
   switch (mode) {
   // The remainder of a negative number is negative in C++, so 8 is added before the second
   // remainder: -3 gives -3, then 5.
   case kWrap: *out = ((i % 8) + 8) % 8; return true;
   case kMirror: {
      // The pattern repeats every 16 texels, the second half reversed: -1 becomes 15 and then
      // texel 0, while 8 becomes texel 7, so the edge texel appears twice in a row.
      const int p = ((i % 16) + 16) % 16;
      *out = p < 8 ? p : 15 - p;
      return true;
   }
   case kClamp: *out = std::clamp(i, 0, 7); return true;
   default: *out = i; return i >= 0 && i < 8;
   }
}

// Being outside on either axis is enough for the border colour, and ax and ay are used only when
// both lookups succeed.
float Fetch(uint32_t mode, int x, int y, int k)
{
   int ax, ay;
   if (!Address(mode, x, &ax) || !Address(mode, y, &ay)) {
      return kBorderColour[k];
   }
   return PatternTexel(uint32_t(ax), uint32_t(ay), k) / 255.0f;
}

void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   TestPeerSceneImage ref{N, N, std::vector<uint8_t>(N * N * 4)};
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         // Pixel (40, 20) gives 1 * 4 + 2, cell 6, the first array cell. The index stays below 16
         // only while the target is 64 pixels on a side.
         const uint32_t i = (y / 16) * 4 + x / 16;
         const Cell &c = kCells[i];
         const float u = c.u0 + (c.u1 - c.u0) * ((x % 16) + 0.5f) / 16;
         const float v = c.u0 + (c.u1 - c.u0) * ((y % 16) + 0.5f) / 16;
         float rgba[4];
         if (c.view == kViewMips) {
            // LOD from the span, biased and clamped; nearest mip.
            const float lod = std::clamp(std::log2((c.u1 - c.u0) / 2) + c.bias, c.minLOD, std::min(c.maxLOD, 3.0f));
            // Mips are chosen by rounding to the nearest level. The table's LODs are all whole
            // numbers, so how a tie is rounded plays no part, and the cap of 3 above keeps the
            // index inside the four colours even with kMaxLOD.
            memcpy(rgba, kMipColours[int(std::floor(lod + 0.5f))], sizeof rgba);
         } else if (c.view == kViewArray) {
            // The 1 is the first slice of the array view, so coordinates 0 and 1 mean slices 1 and
            // 2 of the texture.
            memcpy(rgba, kSliceColours[1 + int(c.slice)], sizeof rgba);
         } else {
            const float tu = u * 8, tv = v * 8;
            for (int k = 0; k < 4; k++) {
               if (c.filter == kPoint) {
                  // In the -1..2 cells a pixel advances 1.5 texels and its centre lands on a
                  // quarter or three quarters of a texel, never on a texel boundary.
                  rgba[k] = Fetch(c.address, int(std::floor(tu)), int(std::floor(tv)), k);
               } else {
                  // Texel centres lie at half coordinates, hence the shift before splitting into
                  // index and weight. For the second pixel of cell 13, tu = 0.75 gives index 0 and
                  // weight 0.25, so red is 0.75 * 16 + 0.25 * 48 = 24. The first pixel gives index
                  // -1, which clamps to texel 0. The anisotropic cell takes this path too, as its
                  // footprint is square and magnified.
                  const float fu = tu - 0.5f, fv = tv - 0.5f;
                  const int iu = int(std::floor(fu)), iv = int(std::floor(fv));
                  const float a = fu - iu, bw = fv - iv;
                  rgba[k] = (1 - a) * (1 - bw) * Fetch(c.address, iu, iv, k) + a * (1 - bw) * Fetch(c.address, iu + 1, iv, k) +
                            (1 - a) * bw * Fetch(c.address, iu, iv + 1, k) + a * bw * Fetch(c.address, iu + 1, iv + 1, k);
               }
            }
         }
         for (int k = 0; k < 4; k++) {
            ref.rgba[(y * N + x) * 4 + k] = TestPeerScene_Unorm8(rgba[k]);
         }
      }
   }
   const TestPeerSceneImage image{N, N, {downloads[0].begin(), downloads[0].end()}};
   TestPeerScene_CompareRGBA8(image, ref, 2, nullptr, out);
}

}  // namespace

extern const TestPeerSceneDef kTestPeerSceneSamplers = {
   "samplers",
   "cells with their own sampler and view: mips picked through derivatives, LOD bias, minimum and "
   "maximum LOD; two slices of an array through a view starting at slice 1; wrap, mirror, clamp "
   "and border; point, linear and anisotropic magnification",
   "two codes per channel", nullptr, {N * N * 4}, Stream, Check};
