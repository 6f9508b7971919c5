// The blitter: the raster-operation, epsilon and flag rules as pure
// functions, the blitter's objects on lavapipe, and the blits' pixels read
// back and compared with the CPU image engine (logic ops, blends, keyed
// blits, coverage blends) or with the sampling rule, under validation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "hostops/shim/shim3d.h"
#include "lib/stateFFP/stateFFPTransColorKey.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dLogicOps.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrBlitFixture.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceMap.h"

namespace {

constexpr uint8_t Logic(uint32_t n)
{
   return static_cast<uint8_t>(VKR_BLIT_BLEND_LOGIC + n);
}

// ---- pure rules ----

struct RopRow {
   uint16_t logicOp, rop3;
   uint8_t blend;
   VkLogicOp vkOp;  // for the logic-op objects
};
// The lookup table as the blitter documents it.
constexpr RopRow kRopRows[] = {
   {1, 0, VKR_BLIT_BLEND_OPAQUE, VK_LOGIC_OP_COPY},
   {2, 0, Logic(5), VK_LOGIC_OP_INVERT},
   {3, 0, Logic(6), VK_LOGIC_OP_AND},
   {4, 0, Logic(8), VK_LOGIC_OP_OR},
   {5, 0, Logic(10), VK_LOGIC_OP_XOR},
   {6, 0, Logic(11), VK_LOGIC_OP_EQUIVALENT},
   {7, 0x00, Logic(0), VK_LOGIC_OP_CLEAR},
   {7, 0x11, Logic(9), VK_LOGIC_OP_NOR},
   {7, 0x22, Logic(13), VK_LOGIC_OP_AND_INVERTED},
   {7, 0x33, Logic(3), VK_LOGIC_OP_COPY_INVERTED},
   {7, 0x44, Logic(12), VK_LOGIC_OP_AND_REVERSE},
   {7, 0x55, Logic(5), VK_LOGIC_OP_INVERT},
   {7, 0x66, Logic(10), VK_LOGIC_OP_XOR},
   {7, 0x77, Logic(7), VK_LOGIC_OP_NAND},
   {7, 0x88, Logic(6), VK_LOGIC_OP_AND},
   {7, 0x99, Logic(11), VK_LOGIC_OP_EQUIVALENT},
   {7, 0xAA, Logic(4), VK_LOGIC_OP_NO_OP},
   {7, 0xBB, Logic(15), VK_LOGIC_OP_OR_INVERTED},
   {7, 0xCC, VKR_BLIT_BLEND_OPAQUE, VK_LOGIC_OP_COPY},
   {7, 0xDD, Logic(14), VK_LOGIC_OP_OR_REVERSE},
   {7, 0xEE, Logic(8), VK_LOGIC_OP_OR},
   {7, 0xFF, Logic(1), VK_LOGIC_OP_SET},
};

TEST(VkrBlitRules, RopTable)
{
   for (const RopRow &r : kRopRows) {
      const VKRRopChoice c = VKR_Blit_RopChoice(r.logicOp, r.rop3);
      EXPECT_EQ(c.blend, r.blend) << r.logicOp << " " << r.rop3;
      EXPECT_FALSE(c.unsupportedRop3) << r.logicOp << " " << r.rop3;
   }
   // ROP3 0xCC is opaque, like logic op COPY.
   EXPECT_EQ(VKR_Blit_RopChoice(7, 0xCC).blend, VKR_Blit_RopChoice(1, 0).blend);
   struct None {
      uint16_t logicOp, rop3;
      bool warns;
   } none[] = {
      {7, 0x5A, true}, {7, 0x01, true}, {7, 0x1CC, true},  // codes compared as 16 bits
      {0, 0, false},   {8, 0, false},   {0xFFFF, 0xCC, false},
   };
   for (const None &n : none) {
      const VKRRopChoice c = VKR_Blit_RopChoice(n.logicOp, n.rop3);
      EXPECT_EQ(c.blend, VKR_BLIT_BLEND_NONE) << n.logicOp << " " << n.rop3;
      EXPECT_EQ(c.unsupportedRop3, n.warns) << n.logicOp << " " << n.rop3;
   }
}

TEST(VkrBlitRules, EpsilonTable)
{
   struct Row {
      uint32_t format;
      float e[4];
   } rows[] = {
      {SVGA3D_X8R8G8B8, {1 / 512.f, 1 / 512.f, 1 / 512.f, 1 / 512.f}},
      {SVGA3D_A8R8G8B8, {1 / 512.f, 1 / 512.f, 1 / 512.f, 1 / 512.f}},
      {SVGA3D_LUMINANCE8, {1 / 512.f, 1 / 512.f, 1 / 512.f, 1 / 512.f}},
      {SVGA3D_LUMINANCE8_ALPHA8, {1 / 512.f, 1 / 512.f, 1 / 512.f, 1 / 512.f}},
      {SVGA3D_B8G8R8X8_UNORM, {1 / 512.f, 1 / 512.f, 1 / 512.f, 1 / 512.f}},
      {SVGA3D_R5G6B5, {1 / 64.f, 1 / 128.f, 1 / 64.f, 1 / 64.f}},
      {SVGA3D_X1R5G5B5, {1 / 64.f, 1 / 64.f, 1 / 64.f, 1 / 64.f}},
      {SVGA3D_A1R5G5B5, {1 / 64.f, 1 / 64.f, 1 / 64.f, 1 / 4.f}},
      {SVGA3D_A4R4G4B4, {1 / 32.f, 1 / 32.f, 1 / 32.f, 1 / 32.f}},
   };
   for (const Row &r : rows) {
      float e[4];
      EXPECT_TRUE(VKR_Blit_Epsilon(r.format, e)) << r.format;
      for (int i = 0; i < 4; i++) {
         EXPECT_EQ(e[i], r.e[i]) << r.format << " " << i;
      }
   }
   // Every other format has no tolerance; the fixed-function colour key keys
   // with the same rule.
   LogCapture capture;
   for (uint32_t f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      float e[4] = {9, 9, 9, 9}, ffp[4];
      const bool known = VKR_Blit_Epsilon(f, e);
      SVGA3dGetEpsilonForFormat(f, ffp);
      for (int i = 0; i < 4; i++) {
         EXPECT_EQ(e[i], ffp[i]) << f << " " << i;
         if (!known) {
            EXPECT_EQ(e[i], 0.0f) << f;
         }
      }
   }
}

TEST(VkrBlitRules, FlagsEachKindTakes)
{
   struct Row {
      uint32_t kind, flags;
      bool allowed;
   } rows[] = {
      {0, 0xFFFFFFFF, true}, {1, 0x1, true},    {1, 0x80, true},  {2, 0x7, true},
      {2, 0x8, false},       {2, 0x10, false},  {3, 0x1, true},   {3, 0x2, false},
      {4, 0x19, true},       {4, 0x2, false},   {4, 0x4, false},  {5, 0xFF, true},
      {6, 0xFF, true},       {7, 0, false},     {0xFFFFFFFF, 0, false},
   };
   for (const Row &r : rows) {
      EXPECT_EQ(VKR_Blit_FlagsAllowed(r.kind, r.flags), r.allowed) << r.kind << " " << r.flags;
   }
}

TEST(VkrBlitRules, MirrorsExchangeTextureCoordinates)
{
   const QELRenderOpsBox box{0, 0, 0, 4, 4, 1};
   struct Row {
      uint32_t flags;
      float u[4], v[4];  // top-left, top-right, bottom-left, bottom-right
   } rows[] = {
      {0, {0, 1, 0, 1}, {0, 0, 1, 1}},
      {VKR_BLIT_FLAG_MIRROR_X, {1, 0, 1, 0}, {0, 0, 1, 1}},
      {VKR_BLIT_FLAG_MIRROR_Y, {0, 1, 0, 1}, {1, 1, 0, 0}},
      {VKR_BLIT_FLAG_MIRROR_X | VKR_BLIT_FLAG_MIRROR_Y, {1, 0, 1, 0}, {1, 1, 0, 0}},
   };
   for (const Row &r : rows) {
      Shim3DQuadVertex v[4];
      Shim3D_ComputeBlitQuad(&box, 4, 4, &box, 4, 4, false, v, 0.0f);
      VKR_Blit_ApplyMirrors(r.flags, v);
      for (int i = 0; i < 4; i++) {
         EXPECT_EQ(v[i].tex0[0], r.u[i]) << r.flags << " " << i;
         EXPECT_EQ(v[i].tex0[1], r.v[i]) << r.flags << " " << i;
      }
   }
}

TEST(VkrBlitRules, QuadHelpers)
{
   // A whole-target box reaches the clip-space corners.
   const QELRenderOpsBox whole{0, 0, 0, 64, 32, 1};
   Shim3DQuadVertex v[4];
   Shim3D_ComputeBlitQuad(&whole, 64, 32, &whole, 64, 32, false, v, 0.25f);
   const float x[4] = {-1, 1, -1, 1}, y[4] = {1, 1, -1, -1}, u[4] = {0, 1, 0, 1};
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(v[i].position[0], x[i]) << i;
      EXPECT_EQ(v[i].position[1], y[i]) << i;
      EXPECT_EQ(v[i].position[3], 1.0f) << i;
      EXPECT_EQ(v[i].tex0[0], u[i]) << i;
   }
   // A 16-byte format decodes one word into the first channel and reads no
   // further (ASan sees a read past the argument).
   float out[4] = {7, 7, 7, 7};
   Shim3D_ColorToFloat4(SVGA3D_R32G32B32A32_FLOAT, 0x3F800000u, out);
   EXPECT_EQ(out[0], 1.0f);
   EXPECT_EQ(out[1], 0.0f);
   EXPECT_EQ(out[2], 0.0f);
}

TEST(VkrBlitRulesDeathTest, KindAndFlagStops)
{
   const QELRenderOpsImage img{1, 0, 0};
   const QELRenderOpsBox box{0, 0, 0, 1, 1, 1};
   EXPECT_DEATH(VKR_Blit_QuadBlit(nullptr, &img, &img, nullptr, VKR_BLIT_KIND_FILTERED,
                                  VKR_BLIT_FLAG_MIRROR_X, 0, 255, 1, 0, &box, &box, nullptr),
                "NOT_IMPLEMENTED renderers/vulkan/vkrBlit");
   EXPECT_DEATH(VKR_Blit_QuadBlit(nullptr, &img, &img, nullptr, 7, 0, 0, 0, 1, 0, &box, &box,
                                  nullptr),
                "NOT_IMPLEMENTED renderers/vulkan/vkrBlit");
}

// ---- on lavapipe ----

// ---- on lavapipe ----

TEST_F(VkrBlit, BlitterObjects)
{
   VKRBlitter *b = VKRDevice_GetBlitter(dev);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(VKRDevice_GetBlitter(dev), b);
   EXPECT_EQ(b->device, dev);
   // The vertex layout: three float4 elements at 0, 16 and 32.
   ASSERT_EQ(b->vertexLayout->numElements, 3u);
   for (uint32_t i = 0; i < 3; i++) {
      EXPECT_EQ(b->vertexLayout->elements[i].alignedByteOffset, 16 * i);
   }
   // Every variant has a module and is its shader's only variant.
   ASSERT_NE(b->vs, nullptr);
   EXPECT_NE(b->vs->module, VK_NULL_HANDLE);
   for (uint32_t i = 0; i < VKR_BLIT_PS_COUNT; i++) {
      ASSERT_NE(b->ps[i], nullptr) << i;
      EXPECT_NE(b->ps[i]->module, VK_NULL_HANDLE) << i;
      EXPECT_EQ(b->ps[i]->shader->variants, b->ps[i]) << i;
      EXPECT_EQ(b->ps[i]->next, nullptr) << i;
      EXPECT_EQ(b->ps[i]->shader->type, uint32_t{TARGI_SHADER_FRAG}) << i;
   }
   EXPECT_EQ(b->ps[VKR_BLIT_PS_COPY_SRGB]->key.spirv.srgbOutputMask, 1u);
   EXPECT_EQ(b->ps[VKR_BLIT_PS_COPY_COMBINED]->key.spirv.combinedSamplerMask, 1u);
   EXPECT_EQ(b->ps[VKR_BLIT_PS_ARRAY]->key.spirv.arrayMask[0], 1u);
   EXPECT_EQ(b->resolvePS, nullptr);
   // Eighteen blend objects, none for COPY.
   uint32_t blends = 0;
   for (const VKRBlendState *s : b->blend) {
      blends += s != nullptr;
   }
   EXPECT_EQ(blends, 18u);
   EXPECT_EQ(b->blend[Logic(VKR_BLIT_D3D_LOGIC_COPY)], nullptr);
   EXPECT_EQ(b->blend[VKR_BLIT_BLEND_OPAQUE]->targets[0].enable, 0u);
   EXPECT_EQ(b->blend[VKR_BLIT_BLEND_PREMULTIPLIED]->targets[0].dstColor,
             VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
   EXPECT_EQ(b->blend[VKR_BLIT_BLEND_CONSTANT_ALPHA]->targets[0].dstColor,
             VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA);
   EXPECT_NE(b->blend[VKR_BLIT_BLEND_CONSTANT_ALPHA]->usesBlendConstants, 0u);
   // The lookup gives the objects with the Vulkan logic op of each row.
   for (const RopRow &r : kRopRows) {
      const VKRBlendState *s = VKR_Blit_GetRopBlendState(b, r.logicOp, r.rop3);
      ASSERT_NE(s, nullptr) << r.logicOp << " " << r.rop3;
      if (r.blend == VKR_BLIT_BLEND_OPAQUE) {
         EXPECT_EQ(s, b->blend[VKR_BLIT_BLEND_OPAQUE]);
      } else {
         EXPECT_EQ(s->logicOpEnable, 1u) << r.rop3;
         EXPECT_EQ(s->logicOp, uint32_t(r.vkOp)) << r.logicOp << " " << r.rop3;
      }
   }
   LogCapture capture;
   EXPECT_EQ(VKR_Blit_GetRopBlendState(b, 7, 0x5A), nullptr);
   EXPECT_EQ(capture.Count("Vulkan Renderer: ROP3 command 0x5a not supported."), 1u);
   EXPECT_EQ(VKR_Blit_GetRopBlendState(b, 0, 0), nullptr);
   EXPECT_EQ(VKR_Blit_GetRopBlendState(b, 8, 0), nullptr);
   EXPECT_EQ(capture.Lines().size(), 1u);
   // Point and linear samplers.
   ASSERT_NE(b->pointSampler, nullptr);
   ASSERT_NE(b->linearSampler, nullptr);
   EXPECT_NE(b->pointSampler->sampler, b->linearSampler->sampler);
}

// Guest images the blit cannot use: nothing is drawn, the encoder's state
// is not touched, and a throttled warning names the surface.
TEST_F(VkrBlit, MissingOrImagelessSurfacesDrawNothing)
{
   Define(1, SVGA3D_A8R8G8B8, 8, 8);
   Define(2, SVGA3D_A8R8G8B8, 8, 8);
   Define(3, SVGA3D_A8R8G8B8, 0, 8);  // refused extent: no image
   ASSERT_EQ(S(3)->image, VK_NULL_HANDLE);
   const QELRenderOpsBox box{0, 0, 0, 4, 4, 1};
   struct Row {
      const char *name;
      QELRenderOpsImage src, dst, palette;
      uint32_t kind;
   } rows[] = {
      {"undefined source", {40, 0, 0}, {2, 0, 0}, {}, 0},
      {"undefined destination", {1, 0, 0}, {41, 0, 0}, {}, 2},
      {"image-less source", {3, 0, 0}, {2, 0, 0}, {}, 1},
      {"image-less destination", {1, 0, 0}, {3, 0, 0}, {}, 4},
      {"source mip past the surface", {1, 0, 1}, {2, 0, 0}, {}, 0},
      {"destination slice past the surface", {1, 0, 0}, {2, 1, 0}, {}, 3},
      {"missing palette", {1, 0, 0}, {2, 0, 0}, {42, 0, 0}, 5},
      {"image-less palette", {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, 5},
      {"sid past the table", {0xFFFFFFFFu, 0, 0}, {2, 0, 0}, {}, 6},
   };
   LogCapture capture;
   VKR_CommandEncoder_ClearShimDirty(enc);
   const uint32_t draws = Draws();
   for (const Row &r : rows) {
      VKR_Blit_QuadBlit(dev, &r.src, &r.dst, &r.palette, r.kind, 0, 0, 255, 1, 0, &box, &box,
                        nullptr);
      EXPECT_EQ(Draws(), draws) << r.name;
      EXPECT_EQ(enc->shimDirty, 0u) << r.name;
   }
   EXPECT_GE(capture.Count("Vulkan Renderer: blit skipped: source surface 40 is missing"), 1u);
   // The 2D operations on top take the same path.
   const QELRenderOpsImage missing{43, 0, 0}, good{2, 0, 0};
   const QELRenderOpsCopyBox cb{0, 0, 0, 4, 4, 1, 0, 0, 0};
   VKR_Blit_BitBlt(&missing, &good, 5, 0, &cb);
   VKR_Blit_LogicOpsStretchBlt(&good, &missing, 3, &box, &box, nullptr);
   const uint8_t corners[16] = {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0};
   VKR_Blit_BasicApplyColorKey(&good, &missing, &good, 0, 0, corners);
   VKR_Blit_LogicOpsClearTypeBlend(&good, &good, &missing, &missing, -1, 0, 0, 0, 0, &box);
   EXPECT_EQ(Draws(), draws);
   EXPECT_EQ(enc->shimDirty, 0u);
}

}  // namespace
