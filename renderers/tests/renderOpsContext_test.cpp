// Context records: initial values, mark-all-dirty and clear-dirty.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>

#include "public/qel3dContext.h"

namespace {

// Fills context and dirty records with known bytes, runs the init, mark-all and clear calls on
// them, and checks the fields or raw bytes left behind. The fill differs from the expected result,
// so a field that a call skips keeps a wrong value and fails. The clear tests start from full or
// hand-set masks and change the flags, because the flags decide which of the larger groups are
// wiped. The last test repeats this byte by byte against an expected copy built by hand.
uint32_t Bits(float f)
{
   // Comparing bit patterns lets float and integer fields share one uint32_t table: 1.0f becomes
   // 0x3F800000. The match is exact, so -0.0f would not pass for 0.
   return std::bit_cast<uint32_t>(f);
}

TEST(QEL3dContextTest, InitialValues)
{
   auto ctx = std::make_unique<QEL3dContext>();
   // make_unique has already zeroed the record, so without this fill a field that init forgot
   // would still pass wherever 0 is expected.
   memset(static_cast<void *>(ctx.get()), 0xAB, sizeof(*ctx));
   QEL3dContext_Init(ctx.get());
   // Ids are cast to uint32_t, so an id of -1 is listed as 0xFFFFFFFF.
   struct Case {
      const char *what;
      uint32_t got;
      uint32_t want;
   } cases[] = {
      {"render state 0 never set", ctx->renderStates[0], 0},
      {"render state 1", ctx->renderStates[1], 1},
      {"render state 14", ctx->renderStates[14], 0xFFFFFFFF},
      {"render state 17 = 1.0f", ctx->renderStates[17], Bits(1.0f)},
      {"render state 21 = 64.0f", ctx->renderStates[21], Bits(64.0f)},
      {"render state 28", ctx->renderStates[28], 0x01010003},
      {"render state 29", ctx->renderStates[29], 0x00020003},
      {"render state 3 (unlisted)", ctx->renderStates[3], 0},
      {"render state 98 = 1.0f", ctx->renderStates[98], Bits(1.0f)},
      {"stage 0 name 1 no texture", ctx->textureStages[0][1], 0xFFFFFFFF},
      {"stage 5 name 14 = stage", ctx->textureStages[5][14], 5},
      {"stage 31 name 14 = stage", ctx->textureStages[31][14], 31},
      {"stage 7 name 25 = 1.0f", ctx->textureStages[7][25], Bits(1.0f)},
      {"stage 7 name 32", ctx->textureStages[7][32], 0},
      {"stage 2 name 30", ctx->textureStages[2][30], 0xFFFFFFFF},
      {"render target 3 sid", uint32_t(ctx->renderTargets[3].sid), 0xFFFFFFFF},
      {"render target 3 mip", ctx->renderTargets[3].mip, 0},
      {"material face", ctx->material.face, 2},
      {"transform 4 [0]", Bits(ctx->transforms[4][0]), Bits(1.0f)},
      {"transform 4 [1]", Bits(ctx->transforms[4][1]), 0},
      {"transform 4 [15]", Bits(ctx->transforms[4][15]), Bits(1.0f)},
      {"light 6 type", ctx->lights[6].data.type, 1},
      {"light 6 attenuation0", Bits(ctx->lights[6].data.attenuation0), Bits(1.0f)},
      {"light 6 enabled", ctx->lights[6].enabled, 0},
      {"shader 2 id", uint32_t(ctx->shaders[2].shaderId), 0xFFFFFFFF},
      {"stream 31 sid", uint32_t(ctx->vertexInput.streams[31].sid), 0xFFFFFFFF},
      {"vs float const", Bits(ctx->vsConsts.f[255][3]), 0},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(c.got, c.want) << c.what;
   }
   // A pointer does not fit the uint32_t columns of the table, so it is checked apart.
   EXPECT_EQ(ctx->shaders[0].tokens, nullptr);
}

TEST(QEL3dContextTest, MarkAllThenClearLeavesEmptyRangesAndZeroMasks)
{
   QEL3dContextDirty d;
   memset(&d, 0, sizeof(d));
   QEL3dContext_MarkAllDirty(&d);
   uint8_t first8[8];
   // The head of the record is read as raw bytes, so this check depends on the field layout:
   // moving another field into the first eight bytes changes what it covers.
   memcpy(first8, &d, 8);
   for (uint8_t b : first8) {
      EXPECT_EQ(b, 0xFF);
   }
   EXPECT_EQ(d.shaderTypes, 0xFF);
   EXPECT_EQ(d.renderStates[0], ~uint64_t(0));
   // 35 low bits: with the 64 of the first word that makes 99 render states, 0 to 98. The bits
   // above stay clear.
   EXPECT_EQ(d.renderStates[1], 0x7FFFFFFFFull);
   for (uint64_t w : d.stageNames) {
      // 33 bits, one for each stage name from 0 to 32.
      EXPECT_EQ(w, 0x1FFFFFFFFull);
   }
   EXPECT_EQ(d.constRanges[1][QEL3D_CONST_FLOAT].first, 0u);
   EXPECT_EQ(d.constRanges[1][QEL3D_CONST_FLOAT].last, 255u);

   QEL3dContext_ClearDirty(&d);
   for (uint32_t t = 0; t < 2; t++) {
      // An empty range has first above last, since 0 to 0 would mean that constant 0 is dirty.
      // Starting from 255 and 0, widening by index 7 with min and max gives exactly 7 to 7.
      EXPECT_EQ(d.constRanges[t][QEL3D_CONST_FLOAT].first, 255u);
      EXPECT_EQ(d.constRanges[t][QEL3D_CONST_FLOAT].last, 0u);
      EXPECT_EQ(d.constRanges[t][QEL3D_CONST_INT].first, 15u);
      EXPECT_EQ(d.constRanges[t][QEL3D_CONST_INT].last, 0u);
      EXPECT_EQ(d.constRanges[t][QEL3D_CONST_BOOL].first, 15u);
      EXPECT_EQ(d.constRanges[t][QEL3D_CONST_BOOL].last, 0u);
   }
   EXPECT_EQ(d.flags, 0);
   EXPECT_EQ(d.lightsEnabled | d.lightsData | d.shaderTypes, 0);
   EXPECT_EQ(d.textureStages, 0u);
   EXPECT_EQ(d.renderStates[0] | d.renderStates[1], 0u);
   for (uint64_t w : d.stageNames) {
      EXPECT_EQ(w, 0u);
   }
}

TEST(QEL3dContextTest, ClearKeepsMasksWhoseFlagWasNotSet)
{
   QEL3dContextDirty d{};
   // The viewport flag is the one flag set, while the masks below hold bits whose own flags are
   // clear. The clear goes by the flags, so it must leave those masks as they are.
   d.flags = QEL3D_DIRTY_VIEWPORT;
   d.renderStates[0] = 0x10;
   d.stageNames[3] = 0x4;
   d.constRanges[0][0] = {2, 9};
   QEL3dContext_ClearDirty(&d);
   EXPECT_EQ(d.flags, 0);
   EXPECT_EQ(d.renderStates[0], 0x10u);
   EXPECT_EQ(d.stageNames[3], 0x4u);
   EXPECT_EQ(d.constRanges[0][0].first, 2u);
}

TEST(QEL3dDXContextTest, InitSetsEveryIdToNone)
{
   auto ctx = std::make_unique<QEL3dDXContext>();
   // 0x5A bytes are neither 0 nor -1, the values expected below, so a skipped field shows.
   memset(static_cast<void *>(ctx.get()), 0x5A, sizeof(*ctx));
   QEL3dDXContext_Init(ctx.get());
   for (const QEL3dDXStage &st : ctx->stages) {
      EXPECT_EQ(st.shaderId, -1);
      // High indices are probed because a loop that ends too early would leave the fill there.
      EXPECT_EQ(st.constantBuffers[15].sid, -1);
      EXPECT_EQ(st.constantBuffers[15].sizeInBytes, 0u);
      EXPECT_EQ(st.shaderResourceViews[127], -1);
      EXPECT_EQ(st.samplers[15], -1);
      EXPECT_EQ(st.interfaceData[252], 0u);
      EXPECT_EQ(st.shaderData, nullptr);
   }
   EXPECT_EQ(ctx->elementLayoutId, -1);
   EXPECT_EQ(ctx->vertexBuffers[31].sid, -1);
   EXPECT_EQ(ctx->indexBuffer.sid, -1);
   EXPECT_EQ(ctx->blendStateId, -1);
   EXPECT_EQ(ctx->depthStencilStateId, -1);
   EXPECT_EQ(ctx->rasterizerStateId, -1);
   EXPECT_EQ(ctx->depthStencilViewId, -1);
   EXPECT_EQ(ctx->renderTargetViewIds[7], -1);
   EXPECT_EQ(ctx->uaViewIds[63], -1);
   EXPECT_EQ(ctx->uaViewSpliceIndex, -1);
   EXPECT_EQ(ctx->csUAViewIds[63], -1);
   EXPECT_EQ(ctx->soTargets[3], -1);
   EXPECT_EQ(ctx->streamOutputId, -1);
   EXPECT_EQ(ctx->predicate.queryId, -1);
   EXPECT_EQ(ctx->stencilRef, 0u);
   EXPECT_EQ(ctx->blendFactor[2], 0.0f);
   EXPECT_EQ(ctx->viewportCount, 0);
}

TEST(QEL3dDXContextTest, MarkAllDirtySetsFlagsCountsAndEveryStageMask)
{
   QEL3dDXContextDirty d{};
   QEL3dDXContext_MarkAllDirty(&d);
   // 18 flag bits, 0 to 17; the highest is 0x20000.
   EXPECT_EQ(d.flags, 0x3FFFFu);
   // The AND is 0x3F when all five masks have their six low bits set, one bit for each stage.
   EXPECT_EQ(d.shaderStages & d.interfaceStages & d.constantBufferStages & d.samplerStages &
                d.shaderResourceStages,
             0x3F);
   EXPECT_EQ(d.vertexBufferCount, 32);
   EXPECT_EQ(d.renderTargetCount, 8);
   EXPECT_EQ(d.viewportCount, 16);
   EXPECT_EQ(d.scissorCount, 16);
   EXPECT_EQ(d.uaViewCount, 64);
   EXPECT_EQ(d.csUAViewCount, 64);
   for (const QEL3dDXStageDirty &st : d.stages) {
      EXPECT_EQ(st.constantBufferBindings & st.constantBufferOffsets & st.samplers, 0xFFFF);
      EXPECT_EQ(st.shaderResourceViews[0] & st.shaderResourceViews[1], ~uint64_t(0));
   }
}

// ClearDirty keeps the per-stage groups unless a per-stage kind was dirty.
TEST(QEL3dDXContextTest, ClearDirtyPerStageGroupsTable)
{
   struct Case {
      uint32_t flags;
      bool stagesCleared;
   } cases[] = {
      {0x10, false}, {0x1, false}, {0x2, true}, {0x4, true}, {0x8, true}, {0x20000, true},
   };
   for (const Case &c : cases) {
      QEL3dDXContextDirty d{};
      QEL3dDXContext_MarkAllDirty(&d);
      // Everything is marked first and the flags are then narrowed to one kind, so the masks are
      // full and the result depends on the flag alone.
      d.flags = c.flags;
      QEL3dDXContext_ClearDirty(&d);
      EXPECT_EQ(d.flags, 0u) << c.flags;
      // These masks and counts go to zero in each row, even where the stage groups stay.
      EXPECT_EQ(d.shaderStages | d.samplerStages | d.vertexBufferCount | d.csUAViewCount, 0)
         << c.flags;
      QEL3dDXStageDirty zero{};
      // Stage 4 stands for the stages here; one nonzero byte in it makes this false.
      bool cleared = memcmp(&d.stages[4], &zero, sizeof(zero)) == 0;
      EXPECT_EQ(cleared, c.stagesCleared) << std::hex << c.flags;
   }
}

// After a clear every byte reads as the clearing rule leaves it: the flags,
// the five stage masks and the six counts zero, the six per-stage groups zero
// only when a per-stage kind was marked, every other byte (the head's pad
// byte among them) as it was.
TEST(QEL3dDXContextTest, ClearDirtyLeavesEveryByte)
{
   constexpr uint32_t kPerStage = 0x2 | 0x4 | 0x8 | 0x20000;
   // 0x1FFFD lacks 0x2 and 0x20000 but still holds 0x4 and 0x8, so the stages are cleared. 0x3FFFF
   // & ~kPerStage is 0x1FFF1 and keeps them. 0x80000000 lies outside the 18 known flags, yet the
   // flags word must still become zero.
   const uint32_t cases[] = {0x0,    0x1,     0x10,    0x2,        0x4,       0x8,
                             0x20000, 0x3FFFF, 0x1FFFD, 0x3FFFF & ~kPerStage, 0x80000000};
   uint32_t seed = 0x9E3779B9u;
   for (uint32_t flags : cases) {
      QEL3dDXContextDirty d;
      auto *bytes = reinterpret_cast<uint8_t *>(&d);
      for (size_t i = 0; i < sizeof d; i++) {
         // The multiply and add wrap modulo 2^32. The top byte is used because the low bits of
         // such a generator repeat quickly. The fixed seed gives the same bytes in each run.
         seed = seed * 1664525u + 1013904223u;
         bytes[i] = uint8_t((seed >> 24) | 1); // never zero, so a stray clear shows
      }
      d.flags = flags;
      QEL3dDXContextDirty want;
      // memcpy also carries padding bytes, which a plain assignment need not do; the byte
      // comparison below covers them.
      memcpy(&want, &d, sizeof want);
      want.flags = 0;
      want.shaderStages = want.interfaceStages = want.constantBufferStages = 0;
      want.samplerStages = want.shaderResourceStages = 0;
      want.vertexBufferCount = want.renderTargetCount = want.viewportCount = 0;
      want.scissorCount = want.uaViewCount = want.csUAViewCount = 0;
      if (flags & kPerStage) {
         for (QEL3dDXStageDirty &st : want.stages) {
            st.constantBufferBindings = st.constantBufferOffsets = st.samplers = st.zero = 0;
            st.shaderResourceViews[0] = st.shaderResourceViews[1] = 0;
         }
      }
      QEL3dDXContext_ClearDirty(&d);
      const auto *got = reinterpret_cast<const uint8_t *>(&d);
      const auto *exp = reinterpret_cast<const uint8_t *>(&want);
      for (size_t i = 0; i < sizeof d; i++) {
         EXPECT_EQ(got[i], exp[i]) << "byte " << i << " flags 0x" << std::hex << flags;
      }
   }
}

} // namespace
