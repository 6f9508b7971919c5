// blend: five stripes drawn into two render targets at once, each with its
// own blend state: alpha blending on target 0 with additive on target 1
// (independent blending), additive on both (target 0's description for
// both), blend-factor constants, write masks per target, and a state id
// destroyed and defined again as reverse subtraction before the last draw.
// The pixel shader writes the colour to target 0 and its red and blue
// swapped to target 1. The image is target 0 beside target 1.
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

// Draws five stripes into two render targets and checks them against a blend computed on the CPU.
// The kDraws table drives both sides: Stream turns its entries into vertices, blend states and
// draws, while Reference applies the same entries to the clear colours pixel by pixel. Check joins
// the two downloads side by side and compares them with that reference. A change to the shader,
// the stripe geometry or the choice of blend description must therefore be made on both sides.
constexpr uint32_t N = kTestPeerSceneSize;
constexpr uint32_t kTarget0 = 10, kTarget1 = 11, kVertices = 12;
// These ids can share the value 1 because each kind of object has its own id space within the
// context.
constexpr uint32_t kLayout = 1, kState = 1, kVS = 1, kPS = 2;
constexpr uint32_t kShaderVertex = 1, kShaderPixel = 2, kTopologyTriangleList = 1;
// Blend factors and operations.
constexpr uint8_t kZero = 1, kOne = 2, kSrcAlpha = 5, kInvSrcAlpha = 6, kBlendFactor = 12,
                  kInvBlendFactor = 13;
constexpr uint8_t kAdd = 1, kRevSubtract = 3;

// Colour and alpha have separate factors and operations. Bits 0 to 3 of the mask enable red,
// green, blue and alpha.
struct Target {
   bool enable;
   uint8_t src, dst, op, srcA, dstA, opA, mask;
};
struct Draw {
   uint32_t stateId;
   bool independent;
   Target t0, t1;  // t1 unused unless independent
   float factor[4];
   float colour[4];
};
// Fills t1 where one description serves both targets; neither BlendBody nor Reference reads it
// then.
constexpr Target kNone = {false, kOne, kZero, kAdd, kOne, kZero, kAdd, 0xF};
// The index is also the stripe number and the vertex range, and the first four entries are defined
// up front, so the entry that reuses id 1 has to stay last. For red on target 0, stripe 0 gives
// 1.0 * 0.25 + 0.2 * 0.75 = 0.4, and stripe 2 gives 1.0 * 0.25 + 0.2 * 0.75 = 0.4 through the
// blend constant.
constexpr Draw kDraws[] = {
   {1, true, {true, kSrcAlpha, kInvSrcAlpha, kAdd, kOne, kZero, kAdd, 0xF},
    {true, kOne, kOne, kAdd, kOne, kOne, kAdd, 0xF}, {0, 0, 0, 0}, {1.0f, 0.2f, 0.0f, 0.25f}},
   {2, false, {true, kOne, kOne, kAdd, kOne, kOne, kAdd, 0xF}, kNone, {0, 0, 0, 0}, {0.2f, 0.2f, 0.4f, 0.2f}},
   {3, false, {true, kBlendFactor, kInvBlendFactor, kAdd, kBlendFactor, kInvBlendFactor, kAdd, 0xF},
    kNone, {0.25f, 0.5f, 0.75f, 0.5f}, {1.0f, 1.0f, 1.0f, 1.0f}},
   {4, true, {false, kOne, kZero, kAdd, kOne, kZero, kAdd, 0xA}, {false, kOne, kZero, kAdd, kOne, kZero, kAdd, 0x1},
    {0, 0, 0, 0}, {0.8f, 0.6f, 0.4f, 0.2f}},
   // Id 1 again, destroyed and defined anew.
   {1, false, {true, kOne, kOne, kRevSubtract, kOne, kOne, kRevSubtract, 0xF}, kNone, {0, 0, 0, 0},
    {0.2f, 0.1f, 0.3f, 0.0f}},
};
constexpr float kClear0[4] = {0.2f, 0.4f, 0.6f, 1.0f};
constexpr float kClear1[4] = {0.5f, 0.25f, 0.125f, 0.5f};

// Stripes are 10 pixels wide with gaps of 2, so they never overlap: stripe 0 covers x from 2 to
// 12, stripe 4 from 50 to 60.
float StripeX0(int i) { return 2.0f + 12.0f * i; }

// Target 1 receives the colour with red and blue swapped.
void Target1Colour(const float in[4], float out[4])
{
   // Has to agree with the "zyxw" swizzle in PixelShader, or the reference for target 1 no longer
   // describes what is drawn.
   out[0] = in[2];
   out[1] = in[1];
   out[2] = in[0];
   out[3] = in[3];
}

std::vector<uint32_t> PixelShader()
{
   constexpr uint32_t kPosition = 1, kLinear = 2;
   Signature sig;
   // Input register 0 carries the position, which the program never reads; the colour it uses is
   // in register 1.
   sig.in = {{0, kPosition, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   sig.out = {{0, 0, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   return Program(kPixel, 0x40,
                  {I(kDclInputPs, {Dst(SM4_OPERAND_INPUT, 1)}, kLinear),
                   I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 0)}), I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 1)}),
                   I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0), Src(SM4_OPERAND_INPUT, 1)}),
                   I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1), Src(SM4_OPERAND_INPUT, 1, "zyxw")}), Ret()},
                  &sig);
}

std::vector<uint32_t> BlendBody(const Draw &d)
{
   QELDXBlendStateDesc desc{};
   desc.independentBlendEnable = d.independent ? 1 : 0;
   // Every slot is filled, not just the two in use. Without independent blending target 1 also
   // gets t0, and slots from 2 upwards repeat t0 in either case.
   for (uint32_t t = 0; t < QELDX_MAX_RENDER_TARGETS; t++) {
      const Target &s = t == 1 && d.independent ? d.t1 : d.t0;
      QELDXBlendTarget &o = desc.targets[t];
      o.blendEnable = s.enable ? 1 : 0;
      o.srcBlend = s.src;
      o.destBlend = s.dst;
      o.blendOp = s.op;
      o.srcBlendAlpha = s.srcA;
      o.destBlendAlpha = s.dstA;
      o.blendOpAlpha = s.opA;
      o.renderTargetWriteMask = s.mask;
   }
   std::vector<uint32_t> w = TestPeerBuild_Words(desc);
   // The command body starts with the state id, followed by the description.
   w.insert(w.begin(), d.stateId);
   return w;
}

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kTarget0, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   b.Surface(kTarget1, kTestPeerFlagRenderTarget, SVGA3D_R8G8B8A8_UNORM, N, N);
   std::vector<TestPeerColourVertex> v;
   for (int i = 0; i < 5; i++) {
      // The draws below use six vertices per stripe starting at 6 * i, so the rectangles must be
      // appended in table order.
      TestPeerBuild_Rect(&v, StripeX0(i), 4, StripeX0(i) + 10, 60, 0.5f, kDraws[i].colour);
   }
   const std::vector<uint8_t> bytes = TestPeerBuild_Bytes(v);
   b.VertexBuffer(kVertices, bytes);
   b.RenderTargetView(1, kTarget0, SVGA3D_R8G8B8A8_UNORM);
   b.RenderTargetView(2, kTarget1, SVGA3D_R8G8B8A8_UNORM);
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, TestPeerBuild_ColourLayout(kLayout));
   // Stops before the fifth entry, whose id 1 is still taken by the first.
   for (int i = 0; i < 4; i++) {
      b.Cmd(SVGA_3D_CMD_DX_DEFINE_BLEND_STATE, BlendBody(kDraws[i]));
   }
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE, {kState, 0x00020000, 0xFFFF0000, 0x08010101, 0x08010101});
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE,
         {kState, 0x00000103, 0, 0, 0, 0x01000001, TestPeerBuild_Bits(1.0f), 0});
   b.Shader(kVS, kShaderVertex, TestPeerBuild_ColourVertexShader());
   b.Shader(kPS, kShaderPixel, PixelShader());
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kVS, kShaderVertex});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kPS, kShaderPixel});
   b.ColourInput(kLayout, kVertices, kTopologyTriangleList);
   // The first word is the invalid id, meaning no depth view. Views 1 and 2 then land in slots 0
   // and 1, matching the pixel shader's outputs.
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {0xFFFFFFFFu, 1, 2});
   b.Viewport(N);
   b.Cmd(SVGA_3D_CMD_DX_SET_DEPTHSTENCIL_STATE, {kState, 0});
   b.Cmd(SVGA_3D_CMD_DX_SET_RASTERIZER_STATE, {kState});
   // The blends read the destination, so both views need their starting colours before the first
   // draw. Reference starts from the same two arrays.
   for (uint32_t view : {1u, 2u}) {
      const float *c = view == 1 ? kClear0 : kClear1;
      b.Cmd(1176, {view, TestPeerBuild_Bits(c[0]), TestPeerBuild_Bits(c[1]), TestPeerBuild_Bits(c[2]),
                   TestPeerBuild_Bits(c[3])});
   }
   for (uint32_t i = 0; i < 5; i++) {
      const Draw &d = kDraws[i];
      // Stripe 0 has been drawn with the old id 1 by now, so redefining it affects the last stripe
      // only. A replay that kept the old state would show: the source alpha is 0, so alpha
      // blending would leave target 0's red at 0.2, while reverse subtraction gives 0.2 - 0.2 = 0.
      if (i == 4) {
         b.Cmd(SVGA_3D_CMD_DX_DESTROY_BLEND_STATE, {d.stateId});
         b.Cmd(SVGA_3D_CMD_DX_DEFINE_BLEND_STATE, BlendBody(d));
      }
      // The blend constants travel with the bind, not with the state definition. The last word is
      // the sample mask, with all samples enabled.
      b.Cmd(SVGA_3D_CMD_DX_SET_BLEND_STATE,
            {d.stateId, TestPeerBuild_Bits(d.factor[0]), TestPeerBuild_Bits(d.factor[1]),
             TestPeerBuild_Bits(d.factor[2]), TestPeerBuild_Bits(d.factor[3]), 0xFFFFFFFFu});
      b.Cmd(SVGA_3D_CMD_DX_DRAW, {6, 6 * i});
   }
   // Check takes the downloads by position, so target 0 must come first; the stream needs two
   // handles.
   b.Finish([&] {
      b.Download(kTarget0, handles[0], N * N * 4);
      b.Download(kTarget1, handles[1], N * N * 4);
   });
   return b.out;
}

// Source alpha applies equally to all channels, whereas the blend constant is picked per channel
// by k.
float Factor(uint8_t f, const float src[4], const float factor[4], int k)
{
   switch (f) {
   case kZero: return 0.0f;
   case kOne: return 1.0f;
   case kSrcAlpha: return src[3];
   case kInvSrcAlpha: return 1.0f - src[3];
   case kBlendFactor: return factor[k];
   case kInvBlendFactor: return 1.0f - factor[k];
   }
   // A factor added to the table but not handled above makes the blended result NaN instead of
   // passing for a plausible value.
   return NAN;
}

// One target's pixel after one draw; `dst` holds unorm8 codes.
void BlendPixel(const Target &t, const float factor[4], const float src[4], uint8_t dst[4])
{
   for (int k = 0; k < 4; k++) {
      // A masked channel keeps its old code. Stripe 3's mask 0xA writes only green and alpha on
      // target 0, and 0x1 writes only red on target 1, which is the source's blue, 0.4, after the
      // swap.
      if ((t.mask & (1u << k)) == 0) {
         continue;
      }
      // Starts from the stored 8-bit code, as blending on a unorm target does, so rounding from
      // the clear carries over.
      const float d = dst[k] / 255.0f;
      float r = src[k];
      if (t.enable) {
         const bool alpha = k == 3;
         const float s = src[k] * Factor(alpha ? t.srcA : t.src, src, factor, k);
         const float e = d * Factor(alpha ? t.dstA : t.dst, src, factor, k);
         // Anything other than kAdd counts as destination minus source; the table uses only these
         // two operations. The result may leave 0 to 1: stripe 4 takes target 1's blue to 0.125 -
         // 0.2 = -0.075, which is passed on unclamped.
         r = (alpha ? t.opA : t.op) == kAdd ? s + e : e - s;
      }
      dst[k] = TestPeerScene_Unorm8(r);
   }
}

TestPeerSceneImage Reference()
{
   TestPeerSceneImage ref{2 * N, N, std::vector<uint8_t>(2 * N * N * 4)};
   for (uint32_t y = 0; y < N; y++) {
      for (uint32_t x = 0; x < N; x++) {
         // A row of the joined image is 2 * N pixels, with target 0 in the left half and target 1
         // in the right.
         uint8_t *p0 = &ref.rgba[(y * 2 * N + x) * 4];
         uint8_t *p1 = &ref.rgba[(y * 2 * N + N + x) * 4];
         for (int k = 0; k < 4; k++) {
            p0[k] = TestPeerScene_Unorm8(kClear0[k]);
            p1[k] = TestPeerScene_Unorm8(kClear1[k]);
         }
         for (int i = 0; i < 5; i++) {
            const double cx = x + 0.5, cy = y + 0.5;
            // Coverage is tested at pixel centres. The edges are whole numbers, so no centre falls
            // on one: stripe 0 covers columns 2 to 11 and rows 4 to 59.
            if (!(cx > StripeX0(i) && cx < StripeX0(i) + 10 && cy > 4 && cy < 60)) {
               continue;
            }
            const Draw &d = kDraws[i];
            float c1[4];
            Target1Colour(d.colour, c1);
            BlendPixel(d.t0, d.factor, d.colour, p0);
            // Makes the same choice of description as BlendBody, and blends the swapped colour.
            BlendPixel(d.independent ? d.t1 : d.t0, d.factor, c1, p1);
         }
      }
   }
   return ref;
}

void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   TestPeerSceneImage image{2 * N, N, std::vector<uint8_t>(2 * N * N * 4)};
   for (uint32_t y = 0; y < N; y++) {
      // Rows are interleaved because the downloads are separate, tightly packed images, each N * 4
      // bytes per row.
      memcpy(&image.rgba[y * 2 * N * 4], &downloads[0][y * N * 4], N * 4);
      memcpy(&image.rgba[(y * 2 * N + N) * 4], &downloads[1][y * N * 4], N * 4);
   }
   // The 1 goes with the "one code per channel" tolerance text in the definition below; change
   // them together.
   TestPeerScene_CompareRGBA8(image, Reference(), 1, nullptr, out);
}

}  // namespace

// The two download sizes follow the order of the handles in Stream and of the downloads in Check.
extern const TestPeerSceneDef kTestPeerSceneBlend = {
   "blend",
   "stripes into two render targets with a blend state each: alpha on target 0 with additive on "
   "target 1, additive on both, blend-factor constants, per-target write masks, and a state id "
   "destroyed and defined again as reverse subtraction (left: target 0, right: target 1)",
   "one code per channel", nullptr, {N * N * 4, N * N * 4}, Stream, Check};
